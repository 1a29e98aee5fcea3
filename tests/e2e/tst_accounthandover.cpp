#include "notes/NotesServiceWire.h"
#include "support/PrivateSession.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/X11Input.h"

#include <QtTest>

#include <memory>

// The real program signs in from its gate through the browser: a key press on "Continue with
// email", the stand-in browser fetches the authorization and starts the program with the redirect,
// which the running copy takes over. Later the service refuses that session for good, and the copy
// started again signs itself out at its launch refresh, keeping its notes file. Each copy has its
// own home, XDG and runtime folders, its own bus and unlocked keyring, and runs on the X display
// that scripts/test provides, with the service addresses on the stand-ins of this process.

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

// One copy of the program in its own desktop session.
struct Copy
{
    PrivateSession session;
    QProcess process;

    bool start(const QProcessEnvironment &services)
    {
        if (!session.startBus() || !session.startKeyring(PrivateSession::Keyring::unlocked))
            return false;
        return launch(services);
    }

    bool launch(const QProcessEnvironment &services)
    {
        QProcessEnvironment env = session.environment();
        for (const QString &key : services.keys())
            env.insert(key, services.value(key));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // No desktop environment: xdg-open hands the URL to $BROWSER.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            env.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(PLUMETTA_BINARY), {});
        return process.waitForStarted(20000);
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
    }

    ~Copy() { stop(); }

    // The stored session in this copy's keyring, as the secret-store tool sees it.
    bool hasStoredSession()
    {
        QProcess tool;
        tool.setProcessEnvironment(session.environment());
        tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                                   QStringLiteral("com.corvane.account.plumetta"), QStringLiteral("account"),
                                                   QStringLiteral("corvane_session")});
        tool.waitForFinished(20000);
        return !tool.readAllStandardOutput().isEmpty();
    }

    QString notesFile() const
    {
        return session.root() + QStringLiteral("/home/xdg_data_home/Plumetta/Accounts/") + kAccount
            + QStringLiteral("/plumets.json");
    }
};

} // namespace

class TestAccountHandover : public QObject
{
    Q_OBJECT

    StandInIdentityService m_identity;
    StandInAuthService m_auth{&m_identity};
    StandInNotesService m_notes;

    QProcessEnvironment services() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PLUMETTA_IDENTITY_URL"), m_identity.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_AUTH_URL"), m_auth.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_API_URL"), m_notes.baseUrl().toString());
        env.insert(QStringLiteral("BROWSER"), QStringLiteral(PLUMETTA_STANDIN_BROWSER));
        return env;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        connect(&m_identity, &StandInIdentityService::tokenIssued, &m_notes,
                [this](const QString &cas, const QString &id) { m_notes.addAccount(cas, id); });
        m_auth.setExpectedClient(QStringLiteral("plumetta"), QStringLiteral("plumetta://auth/callback"),
                                 QStringLiteral("plumetta"));
        m_auth.setExpectedScopes({QStringLiteral("corvane.account")});
        m_auth.setAccount(kAccount, QStringLiteral("user@example.com"));
        // A note the account has on the service already.
        m_notes.putNote(kAccount, QJsonObject{{QStringLiteral("id"), NotesServiceWire::idForWire(QUuid::createUuid())},
                                              {QStringLiteral("title"), QStringLiteral("from the service")},
                                              {QStringLiteral("text"), QStringLiteral("synced")},
                                              {QStringLiteral("updatedAt"), QDateTime::currentMSecsSinceEpoch()}});
    }

    void signsInFromTheGateAndOutWhenRefused()
    {
        Copy a;
        QVERIFY2(a.start(services()), qPrintable(a.session.error()));
        const qint64 pid = a.process.processId();

        // The first run shows the gate; a key press on "Continue with email" (apple, google, email).
        quint64 gate = 0;
        QTRY_VERIFY_WITH_TIMEOUT((gate = X11Input::findWindow(pid, QStringLiteral("Plumetta"))) != 0, 30000);
        QVERIFY(X11Input::focus(gate));
        QTest::qWait(300);
        QVERIFY(X11Input::pressKey("Tab"));
        QVERIFY(X11Input::pressKey("Tab"));
        QTest::qWait(100);
        QVERIFY(X11Input::pressKey("space"));

        // The browser fetched the authorization, the second start handed the redirect over, the
        // copy exchanged the code and synced with the new session.
        QTRY_COMPARE_WITH_TIMEOUT(m_auth.authorizations().size(), 1, 30000);
        QVERIFY2(m_auth.violations().isEmpty(), qPrintable(m_auth.violations().join(u'\n')));
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.requests(StandInIdentityService::Endpoint::Exchange).size(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_notes.requests(StandInNotesService::Endpoint::List).isEmpty(), 30000);
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).first().accountId, kAccount);
        QVERIFY(a.hasStoredSession());
        // The account's note arrived in its own notes file.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(a.notesFile()), 10000);
        {
            QFile file(a.notesFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("from the service"));
        }
        // The gate now goes on with the first-run flow (welcome or first note) rather than closing;
        // the first sync is given the time the gate's closing used to give it.
        QTest::qWait(3000);
        QVERIFY(a.process.state() == QProcess::Running);
        a.stop();
        QVERIFY(QFile::exists(a.notesFile()));

        // The service ends the session: the token is refused and its refresh is "invalid_grant".
        const QString cas = QString::fromUtf8(
            m_notes.requests(StandInNotesService::Endpoint::List).first().header("authorization").mid(7));
        QVERIFY(!cas.isEmpty());
        m_notes.revokeToken(cas);
        m_identity.injectFault(StandInIdentityService::Endpoint::Refresh,
                               StandInIdentityService::Fault::withStatus(400, R"({"error":"invalid_grant"})"), 5);
        m_notes.clearRequests();

        QVERIFY(a.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_notes.requests(StandInNotesService::Endpoint::List).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!a.hasStoredSession(), 30000);
        const qsizetype seen = m_notes.requests().size();
        QTest::qWait(1500);
        QCOMPARE(m_notes.requests().size(), seen);
        for (const auto &r : m_notes.requests())
            QCOMPARE(r.status, 401);
        QVERIFY(QFile::exists(a.notesFile()));
        QCOMPARE(a.process.state(), QProcess::Running);
        a.stop();
    }
};

QTEST_GUILESS_MAIN(TestAccountHandover)
#include "tst_accounthandover.moc"
