#pragma once

#include "e2e/ProgramCopy.h"
#include "notes/NotesServiceWire.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/TrayIconProbe.h"
#include "support/X11Input.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

// The auth stand-in as the real program's sign-in asks it: its client, callback and scope.
inline void expectTheProgramsSignIn(StandInAuthService &auth)
{
    auth.setExpectedClient(QStringLiteral("plumetta"), QStringLiteral("plumetta://auth/callback"),
                           QStringLiteral("plumetta"));
    auth.setExpectedScopes({QStringLiteral("corvane.account")});
}

// A note the account has on the notes service already, which the first pull brings.
inline void putANoteOfTheService(StandInNotesService &notes, const QString &account)
{
    notes.putNote(account,
                  QJsonObject{{QStringLiteral("id"), NotesServiceWire::idForWire(QUuid::createUuid())},
                              {QStringLiteral("title"), QStringLiteral("from the service")},
                              {QStringLiteral("text"), QStringLiteral("synced")},
                              {QStringLiteral("updatedAt"), QDateTime::currentMSecsSinceEpoch()}});
}

// What a test of copies of the program signing in shares, as the base of its test class: the
// identity, auth and notes stand-ins on loopback in this process, the auth stand-in expecting the
// program's sign-in, and each session the identity stand-in gives out opening its account on the
// notes stand-in; the copies' service addresses; the sign-in from a copy's gate with the keyboard.
class SignInStandIns : public QObject
{
protected:
    StandInIdentityService m_identity;
    StandInAuthService m_auth{&m_identity};
    StandInNotesService m_notes;
    // The machine's applications as a desktop's packages leave them: a web browser installed and
    // the system's default handler of web addresses. It opens nothing, so a sign-in handed to it
    // never ends.
    QTemporaryDir m_machine;

    SignInStandIns()
    {
        QDir().mkpath(m_machine.filePath(QStringLiteral("applications")));
        QFile browser(m_machine.filePath(QStringLiteral("applications/web-browser.desktop")));
        QFile defaults(m_machine.filePath(QStringLiteral("applications/mimeapps.list")));
        if (browser.open(QIODevice::WriteOnly) && defaults.open(QIODevice::WriteOnly)) {
            browser.write("[Desktop Entry]\nType=Application\nName=Web Browser\nExec=true %u\n"
                          "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n");
            defaults.write("[Default Applications]\nx-scheme-handler/http=web-browser.desktop\n"
                           "x-scheme-handler/https=web-browser.desktop\n");
        }
        connect(&m_identity, &StandInIdentityService::tokenIssued, &m_notes,
                [this](const QString &cas, const QString &id) { m_notes.addAccount(cas, id); });
        expectTheProgramsSignIn(m_auth);
    }

    // The account the gate signs in to, with a note on the service that its first pull brings.
    void offerAccountWithANote(const QString &account)
    {
        m_auth.setAccount(account, QStringLiteral("user@example.com"));
        putANoteOfTheService(m_notes, account);
    }

    // The stand-ins' addresses, and the stand-in browser, for a copy's start.
    QProcessEnvironment services() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PLUMETTA_IDENTITY_URL"), m_identity.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_AUTH_URL"), m_auth.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_API_URL"), m_notes.baseUrl().toString());
        env.insert(QStringLiteral("BROWSER"), QStringLiteral(PLUMETTA_STANDIN_BROWSER));
        env.insert(QStringLiteral("XDG_DATA_DIRS"),
                   m_machine.path() + u':'
                       + qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")));
        return env;
    }

    // What the notes stand-in found wrong in the notes requests; the clipboard history shares the
    // address, and its requests are not the notes service's.
    QStringList notesViolations() const
    {
        QStringList found = m_notes.violations();
        found.removeIf([](const QString &v) { return v.contains(u"/api/plumetta/clipboard"); });
        return found;
    }

    // A key press on the gate's "Continue with email" (apple, google, email), which starts the
    // sign-in through the browser; the stand-in browser and the URL hand-over do the rest. False
    // when a key could not be sent.
    static bool continueWithEmail(quint64 gate)
    {
        if (!X11Input::focus(gate))
            return false;
        QTest::qWait(300);
        if (!X11Input::pressKey("Tab") || !X11Input::pressKey("Tab"))
            return false;
        QTest::qWait(100);
        return X11Input::pressKey("space");
    }

    // Signs the copy in from its gate and waits until the account's note from the service is in
    // the copy's notes file and the gate has closed (the copy's account counts its welcome and
    // first-note demonstration as seen).
    void signInAtTheGate(ProgramCopy &copy)
    {
        quint64 gate = 0;
        QTRY_VERIFY_WITH_TIMEOUT((gate = copy.window()) != 0, 30000);
        QVERIFY(continueWithEmail(gate));
        QTRY_VERIFY_WITH_TIMEOUT(copy.notesFileHolds("from the service"), 60000);
        // The gate closes; the tray panel that a first run drops down 0.45 s afterwards has the same
        // title. It is awaited: a click on the tray icon meant to open it, made in that gap, would
        // close it again as it came. (Another test's input on the shared display may close it.)
        QTRY_VERIFY_WITH_TIMEOUT(copy.gateWindow() == 0, 10000);
        (void)QTest::qWaitFor([&] { return copy.window() != 0; }, 10000);
    }

    // The copy's panel window, opened with a click on its tray icon when it is not open; 0 when it
    // does not open.
    static quint64 panelOf(const ProgramCopy &copy)
    {
        const qint64 pid = copy.process.processId();
        if (const quint64 open = copy.window())
            return open;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QRect icon;
            if (!QTest::qWaitFor([&] { return !(icon = TrayIconProbe::iconGeometry(pid)).isEmpty(); }, 30000))
                return 0;
            X11Input::click(icon.center());
            quint64 panel = 0;
            if (QTest::qWaitFor([&] { return (panel = copy.window()) != 0; }, 20000))
                return panel;
        }
        return 0;
    }

    // A new note from the panel's "+" button; true once the new, empty note is pushed (the click
    // landed) and the panel has the keyboard.
    bool newNoteHasTheKeyboard(const ProgramCopy &copy)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const qsizetype upsertsBefore = m_notes.requests(StandInNotesService::Endpoint::Upsert).size();
            const quint64 panel = panelOf(copy);
            const QRect frame = panel ? X11Input::windowGeometry(panel) : QRect();
            if (frame.isEmpty())
                continue;
            X11Input::click(frame.topLeft() + QPoint(frame.width() - 16 - 15, 14 + 15));
            if (QTest::qWaitFor(
                    [&] { return m_notes.requests(StandInNotesService::Endpoint::Upsert).size() > upsertsBefore; },
                    20000)
                && X11Input::focus(panel))
                return true;
        }
        return false;
    }
};
