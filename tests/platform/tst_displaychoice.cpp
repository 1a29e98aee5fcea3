/*
 * Runs DisplayChoice::decide over a table of environment variables, command-line arguments and the
 * display probes that answer, then checks the platform it settles and the refusal line it gives.
 * The three probes are lambdas that answer from the row's "answering" list, and the two display
 * probes also record each look in `looked`. That record backs two further checks on every row: no
 * X display is probed once the native Wayland client is chosen, and Wayland sockets are only
 * looked for below /run/user/. An empty platform with an empty refusal means the choice is left to
 * Qt.
 */
#include "platform/linux/DisplayChoice.h"

#include <QtTest>

// The platform settled before QApplication: the native client in a Wayland session, XWayland as
// Qt's fallback or on request, and one line instead of Qt's abort where no display can be used.
// The looks at the display servers are the test's.
class TestDisplayChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the environment as "NAME=value" strings, extra arguments after the program
    // name, the probes that answer, the expected platform and a piece of the expected refusal.
    void decides_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("answering"); // what answers: "wayland", "x11", "plugin"
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QString>("refusal"); // a part of the line; empty: none

        // Every probe answers: the Wayland compositor, the X server and the Wayland plugin check.
        const QStringList all{QStringLiteral("wayland"), QStringLiteral("x11"), QStringLiteral("plugin")};
        // A Wayland session with an X display and a runtime folder; the rows below use it whole or
        // leave parts out.
        const QStringList session{QStringLiteral("WAYLAND_DISPLAY=wayland-1"), QStringLiteral("DISPLAY=:1"),
                                  QStringLiteral("XDG_RUNTIME_DIR=/run/user/1000")};
        // With DISPLAY set, xcb is kept as Qt's fallback after wayland.
        QTest::newRow("Wayland session with XWayland")
            << session << QStringList() << all << QByteArray("wayland;xcb") << QString();
        // The fallback stays although the X server would not answer, because the X display is
        // never probed when wayland can start.
        QTest::newRow("Wayland session, X display not answering")
            << session << QStringList() << QStringList{QStringLiteral("wayland"), QStringLiteral("plugin")}
            << QByteArray("wayland;xcb") << QString();
        // Without DISPLAY there is no fallback, so the platform is wayland alone.
        QTest::newRow("Wayland session without XWayland")
            << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-1"), QStringLiteral("XDG_RUNTIME_DIR=/run/user/1")}
            << QStringList() << all << QByteArray("wayland") << QString();
        // XDG_SESSION_TYPE=wayland is enough to choose the native client when WAYLAND_DISPLAY is
        // not set.
        QTest::newRow("session type only")
            << QStringList{QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("XDG_RUNTIME_DIR=/run/user/1")}
            << QStringList() << all << QByteArray("wayland") << QString();
        QTest::newRow("X11 session") << QStringList{QStringLiteral("DISPLAY=:0")} << QStringList() << all
                                     << QByteArray("xcb") << QString();
        // The compositor answers but the plugin is absent, so XWayland is used on its own.
        QTest::newRow("no Wayland plugin: XWayland")
            << session << QStringList() << QStringList{QStringLiteral("wayland"), QStringLiteral("x11")}
            << QByteArray("xcb") << QString();
        // No plugin and no X display: the refusal names the package the plugin comes in.
        QTest::newRow("no Wayland plugin, no XWayland")
            << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-1"), QStringLiteral("XDG_RUNTIME_DIR=/run/user/1")}
            << QStringList() << QStringList{QStringLiteral("wayland")} << QByteArray()
            << QStringLiteral("(qt6-wayland) is not installed");
        // The compositor does not answer, so the X server is probed and chosen.
        QTest::newRow("compositor gone, X server answers")
            << session << QStringList() << QStringList{QStringLiteral("x11"), QStringLiteral("plugin")}
            << QByteArray("xcb") << QString();
        // An empty environment is refused before any probe runs.
        QTest::newRow("nothing set") << QStringList() << QStringList() << all << QByteArray()
                                     << QStringLiteral("neither WAYLAND_DISPLAY nor DISPLAY is set");
        // When neither server answers, the refusal names both addresses, joined by "; " on one
        // line.
        QTest::newRow("nothing answers") << session << QStringList() << QStringList{QStringLiteral("plugin")}
                                         << QByteArray()
                                         << QStringLiteral(
                                                "no Wayland compositor answers at WAYLAND_DISPLAY=wayland-1; "
                                                "no X server answers at DISPLAY=:1");
        // An explicit QT_QPA_PLATFORM=xcb is respected: no platform is forced and nothing is
        // refused.
        QTest::newRow("XWayland asked for") << session + QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")}
                                            << QStringList() << all << QByteArray() << QString();
        // An explicit xcb without DISPLAY gets a refusal instead of Qt's abort.
        QTest::newRow("XWayland asked for, no X server")
            << QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")} << QStringList() << all << QByteArray()
            << QStringLiteral("xcb: DISPLAY is not set");
        // A -platform argument is treated like the variable, and -display gives the X display to
        // look at.
        QTest::newRow("-platform xcb, -display answering")
            << QStringList()
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("-display"),
                           QStringLiteral(":3")}
            << all << QByteArray() << QString();
        // offscreen needs no display, so it is accepted even though no probe answers.
        QTest::newRow("offscreen needs no display") << QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")}
                                                    << QStringList() << QStringList() << QByteArray() << QString();
        // For a list such as "wayland;xcb", it is enough that one entry (here the X server)
        // answers; the list is then left to Qt.
        QTest::newRow("a list tried in order")
            << QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland;xcb"), QStringLiteral("DISPLAY=:1")} << QStringList()
            << QStringList{QStringLiteral("x11")} << QByteArray() << QString();
    }

    // The probes capture this row's `answering` and `looked` by reference, so they are used only
    // inside this call.
    void decides()
    {
        QFETCH(QStringList, variables);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, answering);
        QFETCH(QByteArray, platform);
        QFETCH(QString, refusal);
        // section(u'=', 1) keeps everything after the first '=', so a value such as "wayland;xcb"
        // or one holding '=' comes through whole.
        QProcessEnvironment env;
        for (const QString &variable : std::as_const(variables))
            env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        QStringList looked;
        DisplayChoice::Probes probes;
        // Records "x11 <display>" and answers only if the row lists x11.
        probes.x11 = [&](const QByteArray &display) {
            looked.append(QStringLiteral("x11 ") + QString::fromLatin1(display));
            return answering.contains(QStringLiteral("x11"));
        };
        // The socket passed in is the full path decide builds, which the check at the end compares
        // against the runtime folder.
        probes.wayland = [&](const QString &socket) {
            looked.append(QStringLiteral("wayland ") + socket);
            return answering.contains(QStringLiteral("wayland"));
        };
        // The plugin check records nothing, so `looked` holds only looks at display servers.
        probes.waylandPlugin = [&] { return answering.contains(QStringLiteral("plugin")); };
        // "plumetta" stands first as argv[0]; it is also the name at the start of the refusal
        // line.
        const DisplayChoice choice
            = DisplayChoice::decide(env, QStringList{QStringLiteral("plumetta")} + arguments, probes);
        QCOMPARE(choice.platform, platform);
        // An empty expected refusal means there must be none at all.
        if (refusal.isEmpty()) {
            QCOMPARE(choice.refusal, QString());
        } else {
            // A refusal is one line: a fixed prefix, then the row's reason somewhere after it, and
            // no newline.
            QVERIFY2(choice.refusal.startsWith(QStringLiteral("plumetta: cannot start without a display: ")),
                     qPrintable(choice.refusal));
            QVERIFY2(choice.refusal.contains(refusal), qPrintable(choice.refusal));
            QVERIFY(!choice.refusal.contains(u'\n'));
        }
        // Where the native client can start, the X display is left alone: opening it would start
        // XWayland on a compositor that starts it on demand.
        if (platform.startsWith("wayland")) {
            for (const QString &look : std::as_const(looked))
                QVERIFY2(!look.startsWith(QStringLiteral("x11 ")), qPrintable(look));
        }
        // The socket is looked for where libwayland looks: in the runtime folder.
        for (const QString &look : std::as_const(looked)) {
            if (look.startsWith(QStringLiteral("wayland ")))
                QVERIFY2(look.startsWith(QStringLiteral("wayland /run/user/")), qPrintable(look));
        }
    }
};

// A GUI-less main, because decide is meant to run before any QApplication exists.
QTEST_GUILESS_MAIN(TestDisplayChoice)
#include "tst_displaychoice.moc"
