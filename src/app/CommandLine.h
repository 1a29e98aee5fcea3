#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which window the command line asks for at launch.
enum class ReviewLaunchMode { none, onboarding, signIn, settings };

// What one start of the program asks for on its command line, read by a single QCommandLineParser
// that knows every option. Qt's own options (-style, -platform, -display, ...) are not among them
// once QApplication has taken them out of its arguments; before it exists they are let through.
struct CommandLine
{
    // Whether the arguments may still hold Qt's own options (read before QApplication exists).
    enum class QtOptions { takenOut, present };

    enum class Request {
        run,
        // --help or -h: `message` is the usage text.
        help,
        // --version or -v: `message` is the version line.
        version,
        // An unknown option or a malformed one: `message` says which, and how to get the usage.
        refused,
    };

    Request request = Request::run;
    // Ends with a newline.
    QString message;

    // The fields below are left at their defaults unless the request is `run`.
    ReviewLaunchMode reviewMode = ReviewLaunchMode::none;
    // Candidate "plumetta:" URLs: the arguments that are no option and hold a colon.
    QStringList urls;
    // --toggle-history: open the Auto Plumet history, or close it when open (the command a Wayland
    // user binds to a key, where the program may not take the keys itself).
    bool toggleHistory = false;
    // --error-telemetry-tick-ms: the flush tick of error telemetry instead of its 60 s.
    std::optional<int> errorTelemetryTickMs;
    // One warning line for each value given but not used.
    QStringList ignored;

    // `arguments` starts with the program as it was called, as QCoreApplication::arguments() does.
    // --help and --version are answered even when other options are unknown. With Qt's options
    // `present`, those of QGuiApplication, QApplication and the X11 platform are accepted (and their
    // values taken) and only the rest is refused: a start with no display can then refuse an unknown
    // option before QApplication would end it for want of a display.
    static CommandLine parse(const QStringList &arguments, QtOptions qtOptions = QtOptions::takenOut);
};
