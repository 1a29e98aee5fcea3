/*
 * Tests the command-line parser in two ways: directly through CommandLine::parse with table-driven
 * rows, and end to end by starting the built program as a child process. The direct rows check the
 * request kind, review mode, collected URLs, tick value and the notes on ignored values for each
 * argument list. A second table repeats this with Qt's own options still present. The process
 * tests use runProgram in a PrivateSession environment to check the exit code and the exact stdout
 * and stderr. filesUnder snapshots the session's files before and after a refused run, so any file
 * the program wrote shows up as a difference.
 */
#include "app/CommandLine.h"
#include "platform/Version.h"
#include "support/PrivateSession.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Outcome of one child run; output is read only after the child has ended.
struct Run
{
    // Stays -1 when the run timed out or the child did not exit normally, so a check for 0 or 2
    // fails instead of passing by accident.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The real program with `arguments`, in a session of its own, waited for until it ends.
Run runProgram(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess program;
    program.setProcessEnvironment(env);
    // start does not block: a program that cannot be started shows up as waitForFinished returning
    // false below.
    program.start(QStringLiteral(PLUMETTA_BINARY), arguments);
    Run run;
    // A 20 s limit: on timeout the child is killed and briefly waited for, so no process outlives
    // the test, and the returned Run keeps -1 and empty output.
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(5000);
        return run;
    }
    // A crash leaves exitCode at -1, since exitCode() means nothing for an abnormal exit.
    if (program.exitStatus() == QProcess::NormalExit)
        run.exitCode = program.exitCode();
    // The child has ended, so the buffered channels hold all it wrote.
    run.out = program.readAllStandardOutput();
    run.err = program.readAllStandardError();
    return run;
}

// Lists every entry below root, at any depth, including directories and hidden and system files.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // Sorted because the iterator gives no fixed order, and two snapshots must compare equal when
    // nothing changed.
    files.sort();
    return files;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every process test needs the built binary; failing here stops the run and prints its path.
    void initTestCase() { QVERIFY2(QFileInfo(QStringLiteral(PLUMETTA_BINARY)).isExecutable(), PLUMETTA_BINARY); }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("request");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<int>("tickMs"); // 0: none
        QTest::addColumn<QStringList>("ignored");
        // Enums are carried as int so the data table needs no metatype registration; parse casts
        // the results back the same way.
        const int run = int(CommandLine::Request::run);
        const int help = int(CommandLine::Request::help);
        const int version = int(CommandLine::Request::version);
        const int refused = int(CommandLine::Request::refused);
        const int none = int(ReviewLaunchMode::none);
        const int settings = int(ReviewLaunchMode::settings);
        const int signIn = int(ReviewLaunchMode::signIn);
        const int onboarding = int(ReviewLaunchMode::onboarding);
        const QString url = u"plumetta://auth/callback?state=1"_s;

        QTest::newRow("nothing") << QStringList{} << run << none << QStringList{} << 0 << QStringList{};
        QTest::newRow("settings") << QStringList{u"--show-settings"_s} << run << settings << QStringList{} << 0
                                  << QStringList{};
        QTest::newRow("sign-in") << QStringList{u"--show-sign-in"_s} << run << signIn << QStringList{} << 0
                                 << QStringList{};
        QTest::newRow("onboarding") << QStringList{u"--show-onboarding"_s} << run << onboarding << QStringList{} << 0
                                    << QStringList{};
        // Settings outranks the other two flags whatever their order; the launch tests also show
        // sign-in outranking onboarding.
        QTest::newRow("settings wins") << QStringList{u"--show-onboarding"_s, u"--show-sign-in"_s, u"--show-settings"_s}
                                       << run << settings << QStringList{} << 0 << QStringList{};
        // The scheme is matched without regard to case and URLs keep their order; a word without
        // the scheme is neither a URL nor a refusal.
        QTest::newRow("urls among options")
            << QStringList{u"--show-settings"_s, url, u"plain"_s, u"PLUMETTA://x"_s} << run << settings
            << QStringList{url, u"PLUMETTA://x"_s} << 0 << QStringList{};
        // After "--" nothing is read as an option.
        QTest::newRow("url after --") << QStringList{u"--"_s, url} << run << none << QStringList{url} << 0
                                      << QStringList{};
        QTest::newRow("tick") << QStringList{u"--error-telemetry-tick-ms=300"_s} << run << none << QStringList{} << 300
                              << QStringList{};
        QTest::newRow("tick as the next argument") << QStringList{u"--error-telemetry-tick-ms"_s, u"300"_s} << run
                                                   << none << QStringList{} << 300 << QStringList{};
        // The first positive value is taken: abc and 0 come before it and are noted in ignored,
        // while -1, coming after 250 was taken, is not noted.
        QTest::newRow("first positive tick counts")
            << QStringList{u"--error-telemetry-tick-ms=abc"_s, u"--error-telemetry-tick-ms=0"_s,
                           u"--error-telemetry-tick-ms=250"_s, u"--error-telemetry-tick-ms=-1"_s}
            << run << none << QStringList{} << 250
            << QStringList{u"Ignored --error-telemetry-tick-ms=abc: not a positive number"_s,
                           u"Ignored --error-telemetry-tick-ms=0: not a positive number"_s};

        QTest::newRow("help") << QStringList{u"--help"_s} << help << none << QStringList{} << 0 << QStringList{};
        QTest::newRow("-h") << QStringList{u"-h"_s} << help << none << QStringList{} << 0 << QStringList{};
        // Help outranks refusal: the unknown --bogus, and -platform, which is unknown without
        // QtOptions::present, do not stop the usage from being shown.
        QTest::newRow("help among unknown options") << QStringList{u"-platform"_s, u"xcb"_s, u"--bogus"_s, u"--help"_s}
                                                    << help << none << QStringList{} << 0 << QStringList{};
        QTest::newRow("version") << QStringList{u"--version"_s} << version << none << QStringList{} << 0
                                 << QStringList{};
        QTest::newRow("-v") << QStringList{u"-v"_s} << version << none << QStringList{} << 0 << QStringList{};
        // Qt's single-dash words, should one be left, are whole options and not the letters of -v or -h.
        QTest::newRow("-reverse is not -v")
            << QStringList{u"-reverse"_s} << refused << none << QStringList{} << 0 << QStringList{};
        // Without QtOptions::present, Qt's value option is unknown like any other.
        QTest::newRow("-stylesheet is not -h")
            << QStringList{u"-stylesheet"_s, u"a.qss"_s} << refused << none << QStringList{} << 0 << QStringList{};

        // A refused command line asks for nothing, not even what it names rightly.
        QTest::newRow("unknown option") << QStringList{u"--show-settings"_s, url, u"--bogus"_s} << refused << none
                                        << QStringList{} << 0 << QStringList{};
        // Options are matched whole and with case.
        QTest::newRow("whole words only")
            << QStringList{u"--SHOW-SETTINGS"_s} << refused << none << QStringList{} << 0 << QStringList{};
        // A flag that takes no value is refused when given one.
        QTest::newRow("flag with a value")
            << QStringList{u"--show-settings=1"_s} << refused << none << QStringList{} << 0 << QStringList{};
        // An option that needs a value refuses the line when none follows it.
        QTest::newRow("tick without its value")
            << QStringList{u"--error-telemetry-tick-ms"_s} << refused << none << QStringList{} << 0 << QStringList{};
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, request);
        QFETCH(int, mode);
        QFETCH(QStringList, urls);
        QFETCH(int, tickMs);
        QFETCH(QStringList, ignored);
        // parse takes the full argv, so the first element is the program path and is never read as
        // an option.
        const CommandLine line = CommandLine::parse(QStringList{u"/usr/bin/plumetta"_s} + arguments);
        QCOMPARE(int(line.request), request);
        QCOMPARE(int(line.reviewMode), mode);
        QCOMPARE(line.urls, urls);
        // An absent tick reads as 0, matching the table's convention.
        QCOMPARE(line.errorTelemetryTickMs.value_or(0), tickMs);
        QCOMPARE(line.ignored, ignored);
        // Every refusal carries the same two-part shape that the process test checks on stderr.
        if (line.request == CommandLine::Request::refused)
            QVERIFY2(line.message.startsWith(u"plumetta: "_s)
                         && line.message.endsWith(u"\nTry 'plumetta --help' for more information.\n"_s),
                     qPrintable(line.message));
    }

    // Before QApplication exists the arguments still hold Qt's own options: they are let through
    // with their values (which are then no URLs), and anything else unknown is refused there.
    void parseWithQtOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("request");
        QTest::addColumn<QStringList>("urls");
        const int run = int(CommandLine::Request::run);
        const int help = int(CommandLine::Request::help);
        const int refused = int(CommandLine::Request::refused);
        const QString url = u"plumetta://auth/callback?state=1"_s;

        // Qt's value options consume the next argument, so ":99" is not taken as a URL, while the
        // URL after it is kept.
        QTest::newRow("platform and display")
            << QStringList{u"-platform"_s, u"xcb"_s, u"-display"_s, u":99"_s, url} << run << QStringList{url};
        // Qt's options are accepted joined with "=" and with two dashes, as well as with the value
        // as a separate word.
        QTest::newRow("joined values and two dashes")
            << QStringList{u"-style=fusion"_s, u"--platform"_s, u"offscreen"_s, u"-qwindowgeometry=300x200+0+0"_s}
            << run << QStringList{};
        QTest::newRow("X11's own") << QStringList{u"-name"_s,   u"p"_s,  u"-title"_s, u"T"_s,
                                                  u"-visual"_s, u"33"_s, u"-nograb"_s}
                                   << run << QStringList{};
        // Qt's flag options take no value, and one of the program's own flags among them is still
        // parsed.
        QTest::newRow("flags with ours") << QStringList{u"-reverse"_s, u"-widgetcount"_s, u"--show-settings"_s} << run
                                         << QStringList{};
        QTest::newRow("help among them") << QStringList{u"-display"_s, u":1"_s, u"-h"_s} << help << QStringList{};
        QTest::newRow("unknown among them")
            << QStringList{u"-platform"_s, u"xcb"_s, u"--bogus"_s, url} << refused << QStringList{};
        QTest::newRow("unknown single dash") << QStringList{u"-bogus"_s} << refused << QStringList{};
        // Like the tick option, Qt's value option with nothing after it refuses the line.
        QTest::newRow("Qt's option without its value") << QStringList{u"-display"_s} << refused << QStringList{};
    }

    void parseWithQtOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, request);
        QFETCH(QStringList, urls);
        const CommandLine line
            = CommandLine::parse(QStringList{u"/usr/bin/plumetta"_s} + arguments, CommandLine::QtOptions::present);
        QCOMPARE(int(line.request), request);
        QCOMPARE(line.urls, urls);
        // The usage names only the program's own options.
        if (line.request == CommandLine::Request::help)
            QVERIFY2(!line.message.contains(u"display"_s) && !line.message.contains(u"platform"_s),
                     qPrintable(line.message));
    }

    // Both are answered without a display: the program never connects to one for them.
    void helpAndVersion_data()
    {
        // help tells the usage case apart from the version case.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::newRow("--help") << QStringList{u"--help"_s} << true;
        QTest::newRow("-h after Qt's option") << QStringList{u"-style"_s, u"fusion"_s, u"-h"_s} << true;
        QTest::newRow("--version") << QStringList{u"--version"_s} << false;
        QTest::newRow("-v") << QStringList{u"-v"_s} << false;
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        // The session supplies the base environment for the child; the display variables are then
        // taken out of it.
        PrivateSession session;
        QProcessEnvironment env = session.environment();
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
        // The xcb platform cannot start without a display, so exit 0 with empty stderr shows the
        // answer came before Qt tried to connect.
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        const Run run = runProgram(arguments, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
        if (!help) {
            // The version output is exactly one line: the name, a space, kVersion and a newline.
            QCOMPARE(run.out, QByteArray("Plumetta ") + plumetta::kVersion + '\n');
            return;
        }
        const QString text = QString::fromLocal8Bit(run.out);
        // The usage names the program by its argv[0], which here is the full path the test started
        // it with.
        QVERIFY2(text.startsWith(u"Usage: "_s + QStringLiteral(PLUMETTA_BINARY) + u" [options] [url...]\n"_s),
                 qPrintable(text));
        // The tick option is listed with its value placeholder; each of the other options is
        // listed by its bare name.
        for (const char *option : {"--help", "--version", "--show-settings", "--show-sign-in", "--show-onboarding",
                                   "--error-telemetry-tick-ms <ms>"})
            QVERIFY2(text.contains(QLatin1String(option)), option);
    }

    // Refused before anything else, with the usual two lines, with a display and without one;
    // Qt's own options are Qt's business and are neither refused nor named.
    void unknownOptionIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // The error text names the option without its dashes.
        QTest::newRow("unknown") << QStringList{u"--bogus"_s} << u"Unknown option 'bogus'."_s;
        QTest::newRow("among Qt's options")
            << QStringList{u"-style"_s, u"fusion"_s, u"-reverse"_s, u"--bogus"_s, u"plumetta://auth/x"_s}
            << u"Unknown option 'bogus'."_s;
        QTest::newRow("after Qt's display option")
            << QStringList{u"-display"_s, u":99"_s, u"--bogus"_s} << u"Unknown option 'bogus'."_s;
        // Two unknown options give one message with the plural form and both names,
        // comma-separated.
        QTest::newRow("two unknown") << QStringList{u"--bogus"_s, u"-x"_s} << u"Unknown options: bogus, x."_s;
        QTest::newRow("value after a flag")
            << QStringList{u"--show-settings=1"_s} << u"Unexpected value after '--show-settings'."_s;
    }

    void unknownOptionIsRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        // Each row runs twice: offscreen gives a usable platform with no screen, and xcb with no
        // display variables gives none at all.
        for (const bool display : {true, false}) {
            PrivateSession session;
            QProcessEnvironment env = session.environment();
            if (display) {
                env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
            } else {
                env.remove(u"DISPLAY"_s);
                env.remove(u"WAYLAND_DISPLAY"_s);
                env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
            }
            // The snapshot is taken before the run so anything the program creates shows up in the
            // comparison below.
            const QStringList before = filesUnder(session.root());
            const Run run = runProgram(arguments, env);
            const char *where = display ? "with a display" : "without a display";
            // Exit code 2 marks a refused command line; the failure message carries stderr for
            // diagnosis.
            QVERIFY2(run.exitCode == 2,
                     qPrintable(u"%1: exit %2, %3"_s.arg(QLatin1String(where))
                                    .arg(run.exitCode)
                                    .arg(QString::fromLocal8Bit(run.err))));
            QCOMPARE(run.out, QByteArray());
            // The error prefix is the binary's file name, not its full path, unlike the usage
            // line.
            const QString name = QFileInfo(QStringLiteral(PLUMETTA_BINARY)).fileName();
            QCOMPARE(QString::fromLocal8Bit(run.err),
                     u"%1: %2\nTry '%1 --help' for more information.\n"_s.arg(name, error));
            // It ended before it wrote anything: no preferences, no log, no single-instance socket.
            QCOMPARE(filesUnder(session.root()), before);
        }
    }
};

// No QApplication is created, because parse needs none and the process tests run the program in
// its own process.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
