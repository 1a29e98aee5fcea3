#pragma once

#include "support/PrivateSession.h"
#include "support/X11Input.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <algorithm>

#include <unistd.h>

// One copy of the real program (PLUMETTA_BINARY) in a desktop session of its own: own home, XDG
// and runtime folders, own bus and unlocked keyring, on the X display that scripts/test provides.
struct ProgramCopy
{
    PrivateSession session;
    QProcess process;
    // The account the copy signs in to, when the test knows it: start() and the account's files.
    // (Not "account": derived copies take parameters of that name.)
    QString ownAccount;

    ProgramCopy() = default;
    ProgramCopy(const ProgramCopy &) = delete;
    ProgramCopy &operator=(const ProgramCopy &) = delete;
    ~ProgramCopy()
    {
        stop();
        // What the copy logged is the only account of what it did: a failed test shows its end.
        if (QTest::currentTestFailed()) {
            const QStringList lines = logText().split(u'\n');
            qInfo().noquote() << "The end of the copy's log:\n"
                              << lines.mid(std::max<qsizetype>(0, lines.size() - 150)).join(u'\n');
        }
    }

    bool startSession() { return session.startBus() && session.startKeyring(PrivateSession::Keyring::unlocked); }

    // Writes the copy's preferences file (its "[General]" lines) before its first start.
    bool writePreferences(const QByteArray &lines)
    {
        const QProcessEnvironment env = session.environment();
        const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME"),
                                         env.value(QStringLiteral("HOME")) + QStringLiteral("/.config"));
        if (!QDir().mkpath(config + QStringLiteral("/Plumetta")))
            return false;
        QFile preferences(config + QStringLiteral("/Plumetta/preferences.ini"));
        if (!preferences.open(QIODevice::WriteOnly))
            return false;
        return preferences.write("[General]\n" + lines) != -1;
    }

    // Starts the session and the program. With an account set, the account's welcome and the
    // first-note demonstration count as seen, as where it was signed in before, so the gate closes
    // once the sign-in is through; `morePreferences` are further "[General]" lines.
    bool start(const QProcessEnvironment &services, const QByteArray &morePreferences = {})
    {
        QByteArray preferences = morePreferences;
        if (!ownAccount.isEmpty()) {
            preferences.prepend("plumetta.onboarding.firstPlumetDemoAcknowledged=true\n"
                                "plumetta.welcome.acknowledgedCaIds="
                                + ownAccount.toUtf8() + '\n');
        }
        return startSession() && (preferences.isEmpty() || writePreferences(preferences)) && launch(services);
    }

    // Starts the program with the session's environment and `services` (the service addresses,
    // BROWSER, anything else the test sets) on the xcb platform, with `arguments`.
    bool launch(const QProcessEnvironment &services, const QStringList &arguments = {})
    {
        QProcessEnvironment env = session.environment();
        for (const QString &key : services.keys())
            env.insert(key, services.value(key));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // No desktop environment: xdg-open asks the home's URL handlers, then $BROWSER.
        for (const char *name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            env.remove(QString::fromLatin1(name));
        if (env.contains(QStringLiteral("BROWSER")) && !makeUrlHandler(env, env.value(QStringLiteral("BROWSER"))))
            return false;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(PLUMETTA_BINARY), arguments);
        return process.waitForStarted(20000);
    }

    // Makes `browser` the home's handler of web addresses (a desktop entry and the home's
    // mimeapps.list), as a user's chosen browser is: xdg-open prefers a handler of the address's
    // scheme to $BROWSER, so a web browser installed on the machine, the system's default, would
    // otherwise get the sign-in.
    static bool makeUrlHandler(const QProcessEnvironment &env, const QString &browser)
    {
        const QString home = env.value(QStringLiteral("HOME"));
        const QString data = env.value(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        const QString name = QStringLiteral("plumetta-test-browser.desktop");
        if (!QDir().mkpath(data + QStringLiteral("/applications")) || !QDir().mkpath(config))
            return false;
        QFile entry(data + QStringLiteral("/applications/") + name);
        QFile list(config + QStringLiteral("/mimeapps.list"));
        if (!entry.open(QIODevice::WriteOnly) || !list.open(QIODevice::WriteOnly))
            return false;
        // xdg-open splits Exec at spaces: the path is written as it is.
        const QByteArray entryText = "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\nExec="
            + browser.toUtf8() + " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        const QByteArray listText = "[Default Applications]\nx-scheme-handler/http=" + name.toUtf8()
            + "\nx-scheme-handler/https=" + name.toUtf8() + '\n';
        return entry.write(entryText) == entryText.size() && list.write(listText) == listText.size();
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        // What the copy sent as it ended waits in the stand-ins' sockets: read it now, so it is
        // not taken for what a later copy sends.
        QTest::qWait(200);
    }

    // Ends the copy as stop() does; whether it ended by itself with code 0. The sanitizer of the
    // build the tests run ends a program that leaks with another code, its report on standard error.
    bool stopsCleanly()
    {
        stop();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // The copy's window titled as the program: the gate, or the panel once the gate has closed; 0
    // while none shows.
    quint64 window() const { return X11Input::findWindow(process.processId(), QStringLiteral("Plumetta")); }
    // The first-run window alone: the tray panel, which a completed first run drops down after it,
    // has the same title but is a utility window.
    quint64 gateWindow() const
    {
        for (const quint64 shown : X11Input::windows(process.processId())) {
            if (X11Input::windowTitle(shown) == u"Plumetta"
                && !X11Input::windowTypes(shown).contains(u"_NET_WM_WINDOW_TYPE_UTILITY"))
                return shown;
        }
        return 0;
    }

    // The account's folder and its notes file in this copy's data folder.
    QString accountFolder() const
    {
        return session.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Plumetta/Accounts/")
            + ownAccount;
    }
    QString notesFile() const { return accountFolder() + QStringLiteral("/plumets.json"); }
    bool notesFileHolds(const QByteArray &text) const
    {
        QFile file(notesFile());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    }

    // Everything the copy wrote to its log files.
    QString logText() const
    {
        QString text;
        const QDir logs(session.environment().value(QStringLiteral("XDG_STATE_HOME"))
                        + QStringLiteral("/Plumetta/Logs"));
        for (const QFileInfo &info : logs.entryInfoList({QStringLiteral("plumetta-*.log")}, QDir::Files)) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    // Whether the running copy still answers on its single-instance channel: a request without
    // messages, which its event loop acknowledges and acts on in no other way. A copy that died,
    // or hangs in a sanitizer's report, does not.
    bool answers()
    {
        const QString runtime = session.environment().value(QStringLiteral("XDG_RUNTIME_DIR"));
        QLocalSocket socket;
        socket.connectToServer(runtime + QStringLiteral("/Plumetta/com.corvane.Plumetta.") + QString::number(geteuid())
                               + QStringLiteral(".instance"));
        if (!socket.waitForConnected(5000))
            return false;
        socket.write("\n");
        if (!socket.waitForBytesWritten(5000))
            return false;
        QByteArray answer;
        while (answer.size() < 3 && (socket.bytesAvailable() || socket.waitForReadyRead(5000)))
            answer += socket.readAll();
        return answer.startsWith("ok\n");
    }

    // A memory figure of the running copy in KiB as the kernel counts it ("VmRSS:" resident,
    // "VmHWM:" its peak), or -1.
    qint64 memoryKiB(const char *field) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

    // Starts a new peak ("VmHWM:") at the copy's resident size of the moment.
    bool resetMemoryPeak() const
    {
        QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(process.processId()));
        return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
    }

    // The stored session in this copy's keyring, as the secret-store tool sees it.
    bool hasStoredSession()
    {
        QProcess tool;
        tool.setProcessEnvironment(session.environment());
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.corvane.account.plumetta"),
                    QStringLiteral("account"), QStringLiteral("corvane_session")});
        tool.waitForFinished(20000);
        return !tool.readAllStandardOutput().isEmpty();
    }
};
