#include "e2e/ProgramCopy.h"
#include "e2e/SignInStandIns.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/StandInNotesService.h"
#include "support/X11Input.h"

#include <QtTest>

#include <algorithm>

// The real program's first run, tried as a new user would with the keyboard: the gate signs in
// through the browser hand-over, the welcome step records both consents and the e-mail lists, the
// first-note demonstration posts the note the user typed, and "Got it" closes the gate. Started
// again, the copy shows no welcome. A consent the service refused once arrives at the next launch.
// Each copy has its own home, XDG and runtime folders, its own bus and unlocked keyring, and runs
// on the X display that scripts/test provides, with the service addresses on the stand-ins of this
// process.

namespace {

const QString kNewAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-5c6d7e8f9a01");
const QString kRefusedAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-5c6d7e8f9a02");

// One copy of the program in its own desktop session, its account not known to it: a first run.
struct Copy : ProgramCopy
{
    // Counts the first-note demonstration as seen, as an earlier run on this desktop would have.
    bool markDemonstrationSeen() { return writePreferences("plumetta.onboarding.firstPlumetDemoAcknowledged=true\n"); }

    // Starts the program once more in the same session, as the menu entry does while the copy
    // runs; the exit code of that later start (it hands over to the running copy and ends).
    int startAgain(const QProcessEnvironment &services)
    {
        QProcessEnvironment env = process.processEnvironment();
        for (const QString &key : services.keys())
            env.insert(key, services.value(key));
        QProcess later;
        later.setProcessEnvironment(env);
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(QStringLiteral(PLUMETTA_BINARY), {});
        if (!later.waitForFinished(30000)) {
            later.kill();
            later.waitForFinished(5000);
            return -1;
        }
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    }
};

// A live note of the account whose text ends with `text`: a retry types the text again after
// whatever a lost attempt left in the editor.
bool hasLiveNoteEndingWith(const StandInNotesService &notes, const QString &account, const QString &text)
{
    const QList<QJsonObject> live = notes.liveNotes(account);
    return std::any_of(live.cbegin(), live.cend(),
                       [&text](const QJsonObject &note) { return note.value(u"text").toString().endsWith(text); });
}

} // namespace

class TestFirstRun : public SignInStandIns
{
    Q_OBJECT

    StandInMarketingService m_marketing;

    QProcessEnvironment services() const
    {
        QProcessEnvironment env = SignInStandIns::services();
        env.insert(QStringLiteral("PLUMETTA_MARKETING_URL"), m_marketing.baseUrl().toString());
        // A user in the US: both e-mail lists come ticked.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        return env;
    }

    // The consent requests the identity stand-in received for the account (by the session token
    // it gave that account), oldest first.
    QList<StandInIdentityService::RecordedRequest> consentRequests(const QString &account) const
    {
        QList<StandInIdentityService::RecordedRequest> found;
        for (const auto &r : m_identity.requests(StandInIdentityService::Endpoint::Consents)) {
            const auto session = m_identity.session(r.bearer);
            if (session && session->accountId == account)
                found.append(r);
        }
        return found;
    }

    static QStringList kindsOf(const QList<StandInIdentityService::RecordedRequest> &requests)
    {
        QStringList kinds;
        for (const auto &r : requests)
            kinds.append(r.json().value(u"kind").toString() + u':' + QString::number(r.status));
        return kinds;
    }

    // Every consent request carried a proof the identity stand-in verified for it.
    static void verifyProofs(const QList<StandInIdentityService::RecordedRequest> &requests)
    {
        for (const auto &r : requests) {
            QVERIFY2(r.hasHeader("dpop"), qPrintable(r.path));
            QCOMPARE(r.proofClaims.value(u"htm").toString(), QStringLiteral("POST"));
            QVERIFY(r.proofClaims.value(u"htu").toString().endsWith(u"/api/account/consents"));
        }
    }

    // Starts the copy's first run and signs it in from its gate by a key press on "Continue with
    // email"; the browser and the URL hand-over complete the sign-in. The gate's window goes to
    // `gate`.
    void startAndSignIn(Copy &copy, quint64 *gate)
    {
        const qsizetype probes = m_identity.requests(StandInIdentityService::Endpoint::Whoami).size();
        const qsizetype exchanges = m_identity.requests(StandInIdentityService::Endpoint::Exchange).size();
        const qsizetype signIns = m_auth.authorizations().size() + 1;
        QVERIFY2(copy.start(services()), qPrintable(copy.session.error()));
        QTRY_VERIFY_WITH_TIMEOUT((*gate = copy.window()) != 0, 30000);
        // The sign-in step probes the identity host before the user acts.
        QTRY_VERIFY_WITH_TIMEOUT(m_identity.requests(StandInIdentityService::Endpoint::Whoami).size() > probes, 30000);
        // A key press lost to other tests' input on the shared display is made again.
        for (int attempt = 0; attempt < 3 && m_auth.authorizations().size() < signIns; ++attempt) {
            QVERIFY(continueWithEmail(*gate));
            (void)QTest::qWaitFor([&] { return m_auth.authorizations().size() >= signIns; }, 30000);
        }
        QCOMPARE(m_auth.authorizations().size(), signIns);
        QVERIFY2(m_auth.violations().isEmpty(), qPrintable(m_auth.violations().join(u'\n')));
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.requests(StandInIdentityService::Endpoint::Exchange).size(), exchanges + 1,
                                  30000);
    }

    // The welcome step shows (its list lookup reaches the marketing stand-in); Return takes its
    // "Continue". Waits until the consent requests began.
    void continueWelcome(Copy &copy, quint64 gate, const QString &account, qsizetype lookupsBefore)
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size(),
                                  lookupsBefore + 1, 30000);
        QCOMPARE(m_marketing.requests(StandInMarketingService::Endpoint::Lookup).constLast().status, 200);
        QCOMPARE(copy.window(), gate);
        for (int attempt = 0; attempt < 3 && consentRequests(account).isEmpty(); ++attempt) {
            QVERIFY(X11Input::focus(gate));
            QTest::qWait(300);
            QVERIFY(X11Input::pressKey("Return"));
            (void)QTest::qWaitFor([&] { return !consentRequests(account).isEmpty(); }, 20000);
        }
        QVERIFY2(!consentRequests(account).isEmpty(), "Return on the welcome step sent no consent");
    }

    // A copy started signed in: once its launch sync listed the account's notes and the launch
    // had time to open a gate, none is open and no welcome looked the lists up.
    void verifyNoGate(Copy &copy, qsizetype lookups)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_notes.requests(StandInNotesService::Endpoint::List).isEmpty(), 30000);
        QTest::qWait(1500);
        QCOMPARE(copy.window(), quint64(0));
        QCOMPARE(m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), lookups);
    }

    // Both ticked lists were captured since `before`, with no rule broken.
    void verifyCaptures(qsizetype before)
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_marketing.captures().size(), before + 2, 30000);
        QCOMPARE(m_marketing.captures().at(before).value(u"list_slug").toString(),
                 QStringLiteral("plumetta_marketing"));
        QCOMPARE(m_marketing.captures().at(before + 1).value(u"list_slug").toString(),
                 QStringLiteral("corvane_newsletter"));
        for (const QJsonObject &capture : m_marketing.captures().mid(before))
            QCOMPARE(capture.value(u"consent_method").toString(), QStringLiteral("default_checked"));
        QVERIFY2(m_marketing.violations().isEmpty(), qPrintable(m_marketing.violations().join(u'\n')));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        connect(&m_identity, &StandInIdentityService::tokenIssued, this,
                [this](const QString &cas, const QString &) { m_marketing.addToken(cas); });
    }

    void firstRunWelcomesAndPostsTheFirstNoteOnce()
    {
        // A new account with no notes: the welcome and the demonstration both show.
        m_auth.setAccount(kNewAccount, QStringLiteral("new@example.com"));
        const qsizetype lookupsBefore = m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size();
        const qsizetype capturesBefore = m_marketing.captures().size();
        Copy copy;
        quint64 gate = 0;
        startAndSignIn(copy, &gate);
        if (QTest::currentTestFailed())
            return;

        // Welcome: Return on "Continue"; terms, then privacy, each with a proof the service took.
        continueWelcome(copy, gate, kNewAccount, lookupsBefore);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.consentKinds(kNewAccount),
                                  QStringList({QStringLiteral("terms"), QStringLiteral("privacy")}), 30000);
        QCOMPARE(kindsOf(consentRequests(kNewAccount)),
                 QStringList({QStringLiteral("terms:200"), QStringLiteral("privacy:200")}));
        verifyProofs(consentRequests(kNewAccount));
        if (QTest::currentTestFailed())
            return;
        verifyCaptures(capturesBefore);
        if (QTest::currentTestFailed())
            return;

        // The demonstration: the editor has the caret; Tab leads on to "Post it", space presses it.
        const QString text = QStringLiteral("milk and eggs 42");
        for (int attempt = 0; attempt < 3 && !hasLiveNoteEndingWith(m_notes, kNewAccount, text); ++attempt) {
            QCOMPARE(copy.window(), gate);
            QVERIFY(X11Input::focus(gate));
            QTest::qWait(500);
            QVERIFY(X11Input::typeText(text));
            QTest::qWait(100);
            QVERIFY(X11Input::pressKey("Tab"));
            QVERIFY(X11Input::pressKey("space"));
            (void)QTest::qWaitFor([&] { return hasLiveNoteEndingWith(m_notes, kNewAccount, text); }, 30000);
        }
        QVERIFY2(hasLiveNoteEndingWith(m_notes, kNewAccount, text), "the first note did not reach the service");
        QCOMPARE(m_notes.liveNotes(kNewAccount).size(), 1);
        QCOMPARE(m_notes.liveNotes(kNewAccount).constFirst().value(u"title").toString(), QString());
        QVERIFY2(notesViolations().isEmpty(), qPrintable(notesViolations().join(u'\n')));

        // "Got it" takes Return and closes the gate; the tray panel that a first run opens
        // afterwards has the same title.
        for (int attempt = 0; attempt < 3 && copy.window() == gate; ++attempt) {
            QVERIFY(X11Input::focus(gate));
            QTest::qWait(300);
            QVERIFY(X11Input::pressKey("Return"));
            (void)QTest::qWaitFor([&] { return copy.window() != gate; }, 10000);
        }
        QVERIFY(copy.window() != gate);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();

        // Started again: signed in, no gate, no second welcome and no second consent.
        const qsizetype lookups = m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size();
        const qsizetype consents = m_identity.requests(StandInIdentityService::Endpoint::Consents).size();
        m_notes.clearRequests();
        QVERIFY(copy.launch(services()));
        verifyNoGate(copy, lookups);
        QCOMPARE(m_identity.requests(StandInIdentityService::Endpoint::Consents).size(), consents);
        QCOMPARE(m_notes.liveNotes(kNewAccount).size(), 1);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
        QVERIFY2(m_identity.violations().isEmpty(), qPrintable(m_identity.violations().join(u'\n')));
    }

    void refusedConsentArrivesAtTheNextLaunch()
    {
        m_auth.setAccount(kRefusedAccount, QStringLiteral("refused@example.com"));
        const qsizetype lookupsBefore = m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size();
        const qsizetype capturesBefore = m_marketing.captures().size();
        // The service fails the first consent.
        m_identity.injectFault(StandInIdentityService::Endpoint::Consents,
                               StandInIdentityService::Fault::withStatus(500));

        // The demonstration was seen on this desktop before: the gate closes after the welcome.
        Copy copy;
        QVERIFY(copy.markDemonstrationSeen());
        quint64 gate = 0;
        startAndSignIn(copy, &gate);
        if (QTest::currentTestFailed())
            return;
        continueWelcome(copy, gate, kRefusedAccount, lookupsBefore);
        if (QTest::currentTestFailed())
            return;

        // The flow goes on: the lists are captured and the gate closes. The privacy consent waits
        // for its terms.
        verifyCaptures(capturesBefore);
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
        QCOMPARE(kindsOf(consentRequests(kRefusedAccount)), QStringList({QStringLiteral("terms:500")}));
        QVERIFY(m_identity.consentKinds(kRefusedAccount).isEmpty());
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();

        // The next launch sends what was agreed to, terms then privacy, and shows no welcome.
        m_notes.clearRequests();
        QVERIFY(copy.launch(services()));
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.consentKinds(kRefusedAccount),
                                  QStringList({QStringLiteral("terms"), QStringLiteral("privacy")}), 30000);
        const auto requests = consentRequests(kRefusedAccount);
        QCOMPARE(
            kindsOf(requests),
            QStringList({QStringLiteral("terms:500"), QStringLiteral("terms:200"), QStringLiteral("privacy:200")}));
        verifyProofs(requests.mid(1));
        if (QTest::currentTestFailed())
            return;
        // Exactly the body agreed to in the welcome step.
        QCOMPARE(requests.at(1).body, requests.at(0).body);
        verifyNoGate(copy, lookupsBefore + 1);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
        QVERIFY2(m_identity.violations().isEmpty(), qPrintable(m_identity.violations().join(u'\n')));
    }

    // A run that began signed out and signed in through the gate: each later start opens the panel
    // of the running copy, and nothing else: no empty window of a gate that has nothing to show.
    void laterStartsAfterSigningInOpenOnlyThePanel()
    {
        const QString account = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-5c6d7e8f9a03");
        m_auth.setAccount(account, QStringLiteral("later@example.com"));
        m_identity.clearFaults();
        const qsizetype lookupsBefore = m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size();
        Copy copy;
        QVERIFY(copy.markDemonstrationSeen());
        quint64 gate = 0;
        startAndSignIn(copy, &gate);
        if (QTest::currentTestFailed())
            return;
        continueWelcome(copy, gate, account, lookupsBefore);
        if (QTest::currentTestFailed())
            return;
        // The gate closes and the panel drops down.
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
        const qint64 pid = copy.process.processId();
        QTRY_COMPARE_WITH_TIMEOUT(X11Input::windows(pid).size(), 1, 10000);

        for (int start = 0; start < 2; ++start) {
            // A click beside the panel, on the bare desktop, closes it.
            const QList<quint64> before = X11Input::windows(pid);
            const QRect panel = X11Input::windowGeometry(before.constFirst());
            for (int attempt = 0; attempt < 3 && !X11Input::windows(pid).isEmpty(); ++attempt) {
                QVERIFY(X11Input::click(panel.bottomLeft() + QPoint(-200, 100)));
                (void)QTest::qWaitFor([&] { return X11Input::windows(pid).isEmpty(); }, 5000);
            }
            QVERIFY2(X11Input::windows(pid).isEmpty(), "the panel did not close");

            QCOMPARE(copy.startAgain(services()), 0);
            QTRY_VERIFY_WITH_TIMEOUT(!X11Input::windows(pid).isEmpty(), 10000);
            // Time for a window to show that should not.
            QTest::qWait(1500);
            const QList<quint64> after = X11Input::windows(pid);
            QCOMPARE(after.size(), 1);
            QCOMPARE(after.constFirst(), before.constFirst()); // the panel, made once
        }
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // The user closes the first-run window while a request of the welcome step waits for its
    // answer (the stand-in holds it). The answer then arrives for a window that is gone: the
    // program stays up, and a consent the service did not record is sent at the next launch.
    void closingTheWindowWhileARequestWaits_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("consentSkip");        // consents let through before the held one; -1: none held
        QTest::addColumn<bool>("refused");           // the held consent is answered 500, else 200
        QTest::addColumn<int>("captureSkip");        // captures let through before the held one; -1: none held
        QTest::addColumn<QStringList>("firstRun");   // the account's consent requests in the first run
        QTest::addColumn<QStringList>("nextLaunch"); // and those of the next launch
        QTest::addColumn<int>("captures");           // list captures the first run sent

        // The list lookup is held when neither a consent nor a capture is.
        QTest::newRow("list lookup") << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-5c6d7e8f9b01") << -1 << false << -1
                                     << QStringList() << QStringList() << 0;
        // Recorded after the window went: the privacy consent, still kept, goes at the next launch.
        QTest::newRow("terms") << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-5c6d7e8f9b02") << 0 << false << -1
                               << QStringList{QStringLiteral("terms:200")} << QStringList{QStringLiteral("privacy:200")}
                               << 0;
        // Refused after the window went: sent again at the next launch.
        QTest::newRow("privacy") << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-5c6d7e8f9b03") << 1 << true << -1
                                 << QStringList{QStringLiteral("terms:200"), QStringLiteral("privacy:500")}
                                 << QStringList{QStringLiteral("privacy:200")} << 0;
        QTest::newRow("first list capture")
            << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-5c6d7e8f9b04") << -1 << false << 0
            << QStringList{QStringLiteral("terms:200"), QStringLiteral("privacy:200")} << QStringList() << 1;
        QTest::newRow("second list capture")
            << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-5c6d7e8f9b05") << -1 << false << 1
            << QStringList{QStringLiteral("terms:200"), QStringLiteral("privacy:200")} << QStringList() << 2;
    }

    void closingTheWindowWhileARequestWaits()
    {
        QFETCH(QString, account);
        QFETCH(int, consentSkip);
        QFETCH(bool, refused);
        QFETCH(int, captureSkip);
        QFETCH(QStringList, firstRun);
        QFETCH(QStringList, nextLaunch);
        QFETCH(int, captures);
        const bool lookupHeld = consentSkip < 0 && captureSkip < 0;

        m_auth.setAccount(account, QStringLiteral("closer@example.com"));
        const qsizetype lookupsBefore = m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size();
        const qsizetype capturesBefore = m_marketing.requests(StandInMarketingService::Endpoint::Capture).size();
        m_identity.clearFaults();
        if (lookupHeld)
            m_marketing.injectFault(StandInMarketingService::Endpoint::Lookup, StandInMarketingService::Fault::held());
        if (consentSkip >= 0) {
            StandInIdentityService::Fault held = StandInIdentityService::Fault::withStatus(refused ? 500 : 0);
            held.hold = true;
            m_identity.injectFault(StandInIdentityService::Endpoint::Consents, held, 1, consentSkip);
        }
        if (captureSkip >= 0)
            m_marketing.injectFault(StandInMarketingService::Endpoint::Capture, StandInMarketingService::Fault::held(),
                                    1, captureSkip);

        Copy copy;
        QVERIFY(copy.markDemonstrationSeen());
        quint64 gate = 0;
        startAndSignIn(copy, &gate);
        if (QTest::currentTestFailed())
            return;
        if (lookupHeld) {
            QTRY_COMPARE_WITH_TIMEOUT(m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size(),
                                      lookupsBefore + 1, 30000);
        } else {
            continueWelcome(copy, gate, account, lookupsBefore);
            if (QTest::currentTestFailed())
                return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.heldCount() + m_marketing.heldCount(), 1, 30000);
        QCOMPARE(copy.window(), gate);

        // Closed as by the window's close button; then the answer comes.
        QVERIFY(X11Input::closeWindow(gate));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 10000);
        QCOMPARE(m_identity.releaseHeld() + m_marketing.releaseHeld(), 1);
        // The copy keeps answering while the answer reaches it and after.
        for (int probe = 0; probe < 4; ++probe) {
            QTest::qWait(250);
            QVERIFY2(copy.answers(), "the program stopped answering after the window closed");
        }
        QCOMPARE(copy.process.state(), QProcess::Running);
        QCOMPARE(kindsOf(consentRequests(account)), firstRun);
        QCOMPARE(m_marketing.requests(StandInMarketingService::Endpoint::Capture).size(), capturesBefore + captures);
        copy.stop();

        // The next launch sends what the service did not record, and nothing twice.
        m_notes.clearRequests();
        QVERIFY(copy.launch(services()));
        if (!nextLaunch.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(m_identity.consentKinds(account).size(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_notes.requests(StandInNotesService::Endpoint::List).size() > 0, 30000);
        QTest::qWait(500);
        QCOMPARE(kindsOf(consentRequests(account)), firstRun + nextLaunch);
        QCOMPARE(m_identity.consentKinds(account),
                 firstRun.isEmpty() ? QStringList()
                                    : QStringList({QStringLiteral("terms"), QStringLiteral("privacy")}));
        verifyProofs(consentRequests(account));
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
        QVERIFY2(m_identity.violations().isEmpty(), qPrintable(m_identity.violations().join(u'\n')));
        QVERIFY2(m_marketing.violations().isEmpty(), qPrintable(m_marketing.violations().join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
