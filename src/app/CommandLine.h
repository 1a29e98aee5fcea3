#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which window the command line asks for at launch.
enum class ReviewLaunchMode { none, onboarding, signIn, settings };

// What one start of the program asks for on its command line, read by a single QCommandLineParser
// that knows every option. Qt's own options (-style, -platform, -display, ...) are not among them:
// QApplication takes them out of its arguments before these are read.
struct CommandLine
{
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
    // --error-telemetry-tick-ms: the flush tick of error telemetry instead of its 60 s.
    std::optional<int> errorTelemetryTickMs;
    // One warning line for each value given but not used.
    QStringList ignored;

    // `arguments` starts with the program as it was called, as QCoreApplication::arguments() does.
    // --help and --version are answered even when other options are unknown.
    static CommandLine parse(const QStringList &arguments);
};
