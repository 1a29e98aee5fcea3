#include "FakeGateAccount.h"
#include "account/internal/DPoPSigner.h"
#include "notes/PlumetStore.h"
#include "onboarding/GateController.h"
#include "onboarding/PendingConsentSender.h"
#include "onboarding/WelcomeAcknowledgementStore.h"
#include "onboarding/WelcomeConsentClient.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>
#include <QtTest>

using Step = GateController::GateStep;
using Phase = CorvaneSignInScreen::Phase;

namespace {

struct Fixture
{
    TestEnvironment env;
    StandInIdentityService identity;
    StandInMarketingService marketing;
    PlumetStore store;
    FakeGateAccount account;
    QStringList events;
    QList<QVariantMap> properties; // of each event, in step with `events`
    QList<Step> resizes;
    int completions = 0;
    int demoEntries = 0;
    std::unique_ptr<GateController> gate;

    explicit Fixture(QUrl identityUrl = {})
    {
        identity.setRequireProof(false);
        TestAnalytics::setTrack([this](const QString &event, const QVariantMap &props) {
            events.append(event);
            properties.append(props);
        });
        gate = std::make_unique<GateController>(
            &account, &store, Network::shared(), identityUrl.isEmpty() ? identity.baseUrl() : identityUrl,
            marketing.baseUrl(),
            GateController::Callbacks{[this] { ++completions; }, [this] { ++demoEntries; },
                                      [this](Step s) { resizes.append(s); }});
    }
    ~Fixture()
    {
        // Every sign-in a test started has run to its end before the gate goes.
        if (!QTest::qWaitFor([this] { return account.signInsEnded == account.signInCalls; }, 5000))
            qWarning("a sign-in of the test never ended");
        QCoreApplication::processEvents();
        TestAnalytics::setTrack({});
    }

    WelcomeConsentClient::Session makeSession(const QString &accountId)
    {
        const auto s = identity.createSession(accountId, QStringLiteral("me@example.com"));
        marketing.addToken(s.cas);
        return {s.cas, accountId, s.email};
    }
    int count(const QString &event) const { return int(events.count(event)); }
    // What the finish looks at before the gate opens: the account's welcome, the notes, the flag.
    void arrange(const QString &accountId, bool acknowledged, bool hasNotes, bool demoSeen)
    {
        if (acknowledged)
            WelcomeAcknowledgementStore::acknowledge(accountId);
        if (hasNotes)
            store.createPlumet(QString(), QStringLiteral("kept"));
        Preferences::shared().setValue(GateController::demoAcknowledgedKey, demoSeen);
    }
    // Signs the account in through the gate's sign-in step.
    void signInThroughGate(const WelcomeConsentClient::Session &session, bool isNew, bool sessionReadable = true)
    {
        gate->startSignIn(ProviderHint::email);
        account.signIn(session, isNew);
        if (!sessionReadable)
            account.session.reset();
        account.finishSignIn(SignInResult::success());
    }
    // The identity consents ("terms", "privacy") and the list captures ("capture <slug>") in the
    // order they reached the two services.
    void recordRequestOrder(QStringList *order)
    {
        QObject::connect(&identity, &StandInIdentityService::requestReceived, &identity, [this, order](int i) {
            const auto &r = identity.requests().at(i);
            if (r.endpoint == StandInIdentityService::Endpoint::Consents)
                order->append(r.json().value(QStringLiteral("kind")).toString());
        });
        QObject::connect(&marketing, &StandInMarketingService::requestReceived, &marketing, [this, order](int i) {
            const auto &r = marketing.requests().at(i);
            if (r.endpoint == StandInMarketingService::Endpoint::Capture)
                order->append(QStringLiteral("capture ") + r.json().value(QStringLiteral("list_slug")).toString());
        });
    }
};

} // namespace

class TestGateController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstShowSignedIn_data()
    {
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<bool>("newUser");
        QTest::addColumn<bool>("hasSession");
        QTest::addColumn<bool>("hasNotes");
        QTest::addColumn<bool>("demoSeen");
        QTest::addColumn<int>("step"); // the step shown; -1: the gate completed
        QTest::addColumn<QStringList>("ackAfter");

        QTest::newRow("known account, notes")
            << "ca_a" << false << false << true << true << false << -1 << QStringList{"ca_a"};
        QTest::newRow("known account, no notes")
            << "ca_a" << false << false << true << false << false << int(Step::firstPlumet) << QStringList{"ca_a"};
        QTest::newRow("known account, demo seen")
            << "CA_A " << true << false << true << false << true << -1 << QStringList{"ca_a"};
        // A new account signed in from Settings is welcomed.
        QTest::newRow("new account from Settings")
            << "ca_n" << false << true << true << true << false << int(Step::welcome) << QStringList();
        QTest::newRow("new, already acknowledged")
            << "ca_n" << true << true << true << true << false << -1 << QStringList{"ca_n"};
        QTest::newRow("new, id without prefix")
            << "usr_1" << false << true << true << true << false << int(Step::welcome) << QStringList();
        QTest::newRow("not new, id without prefix")
            << "usr_1" << false << false << true << true << false << -1 << QStringList();
        QTest::newRow("new, no session") << "ca_n" << false << true << false << true << false << -1 << QStringList();
    }

    void firstShowSignedIn()
    {
        QFETCH(QString, accountId);
        QFETCH(bool, acknowledged);
        QFETCH(bool, newUser);
        QFETCH(bool, hasSession);
        QFETCH(bool, hasNotes);
        QFETCH(bool, demoSeen);
        QFETCH(int, step);
        QFETCH(QStringList, ackAfter);

        Fixture f;
        f.arrange(accountId, acknowledged, hasNotes, demoSeen);
        f.account.authenticated = true;
        f.account.newUser = newUser;
        if (hasSession)
            f.account.session = WelcomeConsentClient::Session{QStringLiteral("cas_x"), accountId, QString()};
        f.events.clear();

        f.gate->appeared();
        QTRY_VERIFY(f.completions == 1 || f.gate->step() != Step::signIn);
        QCOMPARE(f.completions, step == -1 ? 1 : 0);
        if (step != -1)
            QCOMPARE(int(f.gate->step()), step);
        QCOMPARE(WelcomeAcknowledgementStore::loadIDs(), ackAfter);
        QCOMPARE(f.count(QStringLiteral("login_screen_shown")), 0);
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), step == int(Step::welcome) ? 0 : 1);
        QCOMPARE(f.count(QStringLiteral("onboarding_demo_shown")), step == int(Step::firstPlumet) ? 1 : 0);
        QCOMPARE(f.demoEntries, step == int(Step::firstPlumet) ? 1 : 0);
        // The first show and each step change resize once, with the step shown.
        QList<Step> resizes{Step::signIn};
        if (step >= 0 && step != int(Step::signIn))
            resizes.append(Step(step));
        QCOMPARE(f.resizes, resizes);
    }

    // Routing after a sign-in on the gate's own sign-in step. A welcome page shown is submitted;
    // the finish then follows the notes and the demonstration flag, and runs once.
    void afterSignIn_data()
    {
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<bool>("newUser");
        QTest::addColumn<bool>("hasSession"); // a session readable after the success
        QTest::addColumn<bool>("hasNotes");
        QTest::addColumn<bool>("demoSeen");
        QTest::addColumn<bool>("welcomed");
        QTest::addColumn<bool>("demonstration");
        QTest::addColumn<QStringList>("ackAfter");

        QTest::newRow("new, notes: welcome, then done without the demonstration")
            << "ca_n" << false << true << true << true << false << true << false << QStringList{"ca_n"};
        QTest::newRow("new, no notes: welcome, then the demonstration")
            << "ca_n" << false << true << true << false << false << true << true << QStringList{"ca_n"};
        QTest::newRow("new, demonstration seen: welcome, then done")
            << "ca_n" << false << true << true << false << true << true << false << QStringList{"ca_n"};
        QTest::newRow("new, listed in another form")
            << " CA_N" << true << true << true << false << false << false << true << QStringList{"ca_n"};
        QTest::newRow("new, id without prefix: welcome, never listed")
            << "usr_1" << false << true << true << true << false << true << false << QStringList();
        QTest::newRow("new, upper-case prefix: welcome, listed lower-case")
            << "CA_Up" << false << true << true << true << false << true << false << QStringList{"ca_up"};
        QTest::newRow("not new, not listed: listed without a welcome")
            << "ca_k" << false << false << true << true << false << false << false << QStringList{"ca_k"};
        QTest::newRow("not new, id without prefix")
            << "usr_2" << false << false << true << false << false << false << true << QStringList();
        QTest::newRow("new, no session after the success")
            << "ca_n" << false << true << false << true << false << false << false << QStringList();
    }

    void afterSignIn()
    {
        QFETCH(QString, accountId);
        QFETCH(bool, acknowledged);
        QFETCH(bool, newUser);
        QFETCH(bool, hasSession);
        QFETCH(bool, hasNotes);
        QFETCH(bool, demoSeen);
        QFETCH(bool, welcomed);
        QFETCH(bool, demonstration);
        QFETCH(QStringList, ackAfter);

        Fixture f;
        f.arrange(accountId, acknowledged, hasNotes, demoSeen);
        f.gate->appeared();
        QTRY_COMPARE(f.gate->step(), Step::signIn);
        f.signInThroughGate(f.makeSession(accountId), newUser, hasSession);

        QList<Step> resizes{Step::signIn};
        if (welcomed) {
            QTRY_COMPARE(f.gate->step(), Step::welcome);
            QCOMPARE(f.count(QStringLiteral("onboarding_completed")), 0);
            QVERIFY(!WelcomeAcknowledgementStore::isAcknowledged(accountId));
            resizes.append(Step::welcome);
            f.gate->continueWelcome();
            QTRY_VERIFY(!f.gate->isWorking());
            QCOMPARE(f.identity.consentKinds(accountId), (QStringList{"terms", "privacy"}));
        }
        QTRY_COMPARE(f.count(QStringLiteral("onboarding_completed")), 1);
        QCOMPARE(f.count(QStringLiteral("welcome_consent_submitted")), welcomed ? 1 : 0);
        QCOMPARE(f.completions, demonstration ? 0 : 1);
        QCOMPARE(f.demoEntries, demonstration ? 1 : 0);
        QCOMPARE(f.count(QStringLiteral("onboarding_demo_shown")), demonstration ? 1 : 0);
        if (demonstration)
            resizes.append(Step::firstPlumet);
        QCOMPARE(f.resizes, resizes);
        QCOMPARE(WelcomeAcknowledgementStore::loadIDs(), ackAfter);

        // A second finish changes nothing.
        TaskWait::result(f.gate->completeOnboarding());
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), 1);
        QCOMPARE(f.completions, demonstration ? 0 : 1);
        QCOMPARE(f.demoEntries, demonstration ? 1 : 0);
        QCOMPARE(f.resizes, resizes);
    }

    // The account is signed in by something other than the gate while its sign-in step shows (a
    // launch restore that outlasted the launch wait): the gate routes on by itself, as after its
    // own sign-in, once.
    void signedInElsewhereWhileSignInShows_data()
    {
        QTest::addColumn<bool>("newUser");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<bool>("hasNotes");
        QTest::addColumn<int>("step"); // the step shown; -1: the gate completed

        QTest::newRow("known account, notes: closes") << false << false << true << -1;
        QTest::newRow("known account, no notes: demonstration") << false << false << false << int(Step::firstPlumet);
        QTest::newRow("new account: welcome") << true << false << true << int(Step::welcome);
        QTest::newRow("new account, acknowledged: closes") << true << true << true << -1;
    }

    void signedInElsewhereWhileSignInShows()
    {
        QFETCH(bool, newUser);
        QFETCH(bool, acknowledged);
        QFETCH(bool, hasNotes);
        QFETCH(int, step);

        Fixture f;
        f.arrange(QStringLiteral("ca_r"), acknowledged, hasNotes, false);
        f.gate->appeared();
        QTRY_COMPARE(f.gate->step(), Step::signIn);
        f.gate->signInScreenAppeared();
        f.events.clear();

        f.account.signIn(f.makeSession(QStringLiteral("ca_r")), newUser);
        if (step == -1) {
            QTRY_COMPARE(f.completions, 1);
        } else {
            QTRY_COMPARE(int(f.gate->step()), step);
            QCOMPARE(f.completions, 0);
        }
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), step == int(Step::welcome) ? 0 : 1);
        QCOMPARE(WelcomeAcknowledgementStore::isAcknowledged(QStringLiteral("ca_r")), step != int(Step::welcome));
        QCOMPARE(f.account.signInCalls, 0);
    }

    // Signed in before the gate was first shown: its first show routes, and only that.
    void signedInBeforeTheFirstShowRoutesOnce()
    {
        Fixture f;
        f.arrange(QStringLiteral("ca_r"), false, true, false);
        f.account.signIn(f.makeSession(QStringLiteral("ca_r")), false);
        QCoreApplication::processEvents();
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), 0);
        f.gate->appeared();
        QTRY_COMPARE(f.completions, 1);
        QCoreApplication::processEvents();
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), 1);
    }

    void regionTicksTheBoxes_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("en_US") << "en_US" << true;
        QTest::newRow("es_US") << "es_US" << true;
        QTest::newRow("en_GB") << "en_GB" << false;
        QTest::newRow("C: no region") << "C" << false;
    }

    void regionTicksTheBoxes()
    {
        QFETCH(QString, locale);
        QFETCH(bool, ticked);
        QLocale::setDefault(QLocale(locale));
        Fixture f;
        QLocale::setDefault(QLocale::c());
        QCOMPARE(f.gate->appOptIn(), ticked);
        QCOMPARE(f.gate->studioOptIn(), ticked);
        QVERIFY(!f.gate->appOptInTouched() && !f.gate->studioOptInTouched());
    }

    void finishOnceAndSignOutFromEachStep_data()
    {
        QTest::addColumn<int>("step");
        // Signed in at the first show with notes: finished at once, the sign-in page still shown.
        QTest::newRow("sign-in") << int(Step::signIn);
        QTest::newRow("welcome") << int(Step::welcome);
        QTest::newRow("demonstration") << int(Step::firstPlumet);
    }

    void finishOnceAndSignOutFromEachStep()
    {
        QFETCH(int, step);
        Fixture f;
        if (step == int(Step::signIn)) {
            f.store.createPlumet(QString(), QStringLiteral("kept"));
            f.account.signIn(f.makeSession(QStringLiteral("ca_s")), false);
            f.gate->appeared();
            QTRY_COMPARE(f.completions, 1);
        } else {
            f.gate->appeared();
            QTRY_COMPARE(f.gate->step(), Step::signIn);
            f.signInThroughGate(f.makeSession(QStringLiteral("ca_s")), step == int(Step::welcome));
        }
        QTRY_COMPARE(int(f.gate->step()), step);
        // The welcome page has not finished yet; the other steps have, and a second finish does
        // nothing.
        const int finishes = step == int(Step::welcome) ? 0 : 1;
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), finishes);
        QCOMPARE(f.gate->isCompleting(), finishes == 1);
        if (finishes == 1) {
            TaskWait::result(f.gate->completeOnboarding());
            QCOMPARE(f.count(QStringLiteral("onboarding_completed")), 1);
            QCOMPARE(f.completions, step == int(Step::signIn) ? 1 : 0);
            QCOMPARE(f.demoEntries, step == int(Step::firstPlumet) ? 1 : 0);
            QCOMPARE(int(f.gate->step()), step);
        }
        QList<Step> resizes = f.resizes;

        f.account.signOut();
        QCOMPARE(f.gate->step(), Step::signIn);
        QCOMPARE(f.gate->signInPhase(), Phase::ready());
        QVERIFY(!f.gate->isWorking());
        QVERIFY(!f.gate->isCompleting());
        // Back to the sign-in page: one resize, none when it was shown already.
        if (step != int(Step::signIn))
            resizes.append(Step::signIn);
        QCOMPARE(f.resizes, resizes);
        // The finish runs again after a sign-out.
        TaskWait::result(f.gate->completeOnboarding());
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), finishes + 1);
    }

    void probe_data()
    {
        QTest::addColumn<int>("status"); // -1 dropped, -2 refused, -3 unconfigured, -4 time-out
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("online");
        QTest::newRow("200") << 200 << QByteArray("{}") << true;
        QTest::newRow("302") << 302 << QByteArray("{}") << true;
        QTest::newRow("404") << 404 << QByteArray("{}") << true;
        QTest::newRow("500") << 500 << QByteArray("{}") << true;
        // Whatever the body: one too large to keep is an answer too.
        QTest::newRow("200, a large body") << 200 << QByteArray(256 * 1024, 'x') << true;
        QTest::newRow("time-out") << -4 << QByteArray() << false;
        QTest::newRow("dropped") << -1 << QByteArray() << false;
        QTest::newRow("refused") << -2 << QByteArray() << false;
        QTest::newRow("unconfigured") << -3 << QByteArray() << false;
    }

    void probe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, online);
        QUrl url;
        if (status == -2) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        } else if (status == -3) {
            url = QUrl(QStringLiteral("not a url"));
        }
        Fixture f(url);
        if (status == -1)
            f.identity.injectFault(StandInIdentityService::Endpoint::Whoami, StandInIdentityService::Fault::dropped(),
                                   -1);
        else if (status > 0)
            f.identity.setWhoamiAnswer(status, body);
        if (status == -4) {
            // The host answers, but only after the probe gave up.
            f.gate->setProbeTimeoutMs(200);
            f.identity.injectFault(StandInIdentityService::Endpoint::Whoami,
                                   StandInIdentityService::Fault::delayed(3000));
        }
        TaskWait::result(f.gate->probeConnectivity());
        QCOMPARE(f.gate->signInPhase(), online ? Phase::ready() : Phase::offline());
        QCOMPARE(f.identity.violations(), QStringList());
        if (status > 0 || status == -4) {
            QCOMPARE(f.identity.requests(StandInIdentityService::Endpoint::Whoami).size(), 1);
            QVERIFY(!f.identity.requests()[0].hasHeader("authorization"));
        }
    }

    // Probes are not cancelled: one that fails after the gate left the sign-in step still sets the
    // phase.
    void probeFinishingAfterTheStepChanged()
    {
        Fixture f;
        using Id = StandInIdentityService;
        Id::Fault heldThenDropped = Id::Fault::held();
        heldThenDropped.drop = true;
        f.identity.injectFault(Id::Endpoint::Whoami, heldThenDropped);
        // The HTTP layer sends a request again once when its connection drops.
        f.identity.injectFault(Id::Endpoint::Whoami, Id::Fault::dropped());
        f.gate->appeared();
        f.gate->signInScreenAppeared();
        QTRY_COMPARE(f.identity.heldCount(), 1);
        f.signInThroughGate(f.makeSession(QStringLiteral("ca_p")), true);
        QTRY_COMPARE(f.gate->step(), Step::welcome);
        QCOMPARE(f.gate->signInPhase(), Phase::ready());

        f.identity.releaseHeld();
        QTRY_COMPARE(f.gate->signInPhase(), Phase::offline());
        QCOMPARE(f.gate->step(), Step::welcome);
    }

    void signInStep_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("outcome");   // 0 failed, 1 cancelled
        QTest::addColumn<QString>("phase"); // "error", "offline", "ready"
        QTest::newRow("failed online") << true << 0 << "error";
        QTest::newRow("failed offline") << false << 0 << "offline";
        QTest::newRow("cancelled") << true << 1 << "ready";
    }

    void signInStep()
    {
        QFETCH(bool, online);
        QFETCH(int, outcome);
        QFETCH(QString, phase);
        Fixture f;
        if (!online)
            f.identity.injectFault(StandInIdentityService::Endpoint::Whoami, StandInIdentityService::Fault::dropped(),
                                   -1);
        f.gate->appeared();
        f.gate->signInScreenAppeared();
        f.gate->signInScreenAppeared();
        QCOMPARE(f.count(QStringLiteral("login_screen_shown")), 1);
        f.gate->startSignIn(ProviderHint::google);
        f.gate->startSignIn(ProviderHint::apple);
        QCOMPARE(f.account.signInCalls, 1);
        QCOMPARE(f.gate->displayedSignInPhase(), Phase::busy());
        f.account.finishSignIn(outcome == 0 ? SignInResult::failed(QStringLiteral("It did not work."))
                                            : SignInResult::cancelled());
        QTRY_VERIFY(!f.gate->isWorking());
        const Phase expected = phase == QLatin1String("error") ? Phase::error(QStringLiteral("It did not work."))
            : phase == QLatin1String("offline")                ? Phase::offline()
                                                               : Phase::ready();
        QTRY_COMPARE(f.gate->signInPhase(), expected);
        // Tapping again clears the message before the new attempt.
        f.gate->startSignIn(ProviderHint::email);
        QCOMPARE(f.gate->signInPhase(), Phase::ready());
        QCOMPARE(f.account.signInCalls, 2);
        f.account.finishSignIn(SignInResult::cancelled());
        QTRY_VERIFY(!f.gate->isWorking());
    }

    void cancelClearsWorkingAtOnce()
    {
        Fixture f;
        f.gate->startSignIn(ProviderHint::email);
        f.account.authenticating = true;
        f.gate->cancelSignIn();
        QCOMPARE(f.account.cancelCalls, 1);
        QVERIFY(!f.gate->isWorking());
        QCOMPARE(f.gate->signInPhase(), Phase::ready());
        // Still busy while the account side reports a sign-in.
        QCOMPARE(f.gate->displayedSignInPhase(), Phase::busy());
        f.account.authenticating = false;
        QCOMPARE(f.gate->displayedSignInPhase(), Phase::ready());
        f.account.finishSignIn(SignInResult::cancelled());
        QTRY_COMPARE(f.gate->signInPhase(), Phase::ready());
    }

    void loginScreenShownOncePerVisit()
    {
        Fixture f;
        f.gate->appeared();
        f.gate->signInScreenAppeared();
        f.gate->startSignIn(ProviderHint::email);
        f.account.signIn(f.makeSession(QStringLiteral("ca_v")), true);
        f.account.finishSignIn(SignInResult::success());
        QTRY_COMPARE(f.gate->step(), Step::welcome);
        f.account.signOut();
        f.gate->signInScreenAppeared();
        f.gate->signInScreenAppeared();
        QCOMPARE(f.count(QStringLiteral("login_screen_shown")), 2);
    }

    // The welcome step against the stand-ins: terms, privacy, captures, the summary event, the
    // acknowledgement and the finish, in that order; a consent refused once is kept and sent again
    // at the next sign-in of that account.
    void welcome_data()
    {
        QTest::addColumn<bool>("termsRefused");
        QTest::newRow("recorded") << false;
        QTest::newRow("terms refused") << true;
    }

    void welcome()
    {
        QFETCH(bool, termsRefused);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        Fixture f;
        QLocale::setDefault(QLocale::c());
        QVERIFY(f.gate->appOptIn() && f.gate->studioOptIn());
        f.gate->appeared();
        f.gate->startSignIn(ProviderHint::email);
        const auto session = f.makeSession(QStringLiteral("ca_w"));
        f.account.signIn(session, true);
        f.account.finishSignIn(SignInResult::success());
        QTRY_COMPARE(f.gate->step(), Step::welcome);
        f.marketing.setLookupAnswer(200, R"({"lists":[{"list_slug":"corvane_newsletter","state":"never_asked"}]})");
        f.gate->welcomeAppeared();
        QTRY_COMPARE(f.marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), 1);
        f.gate->toggleStudioOptIn();
        f.gate->toggleStudioOptIn();
        if (termsRefused)
            f.identity.injectFault(StandInIdentityService::Endpoint::Consents,
                                   StandInIdentityService::Fault::withStatus(500));
        f.events.clear();
        f.gate->continueWelcome();
        f.gate->continueWelcome();
        QTRY_COMPARE(f.gate->step(), Step::firstPlumet);
        QTRY_VERIFY(!f.gate->isWorking());
        QCOMPARE(f.identity.violations(), QStringList());
        QCOMPARE(f.marketing.violations(), QStringList());
        QCOMPARE(f.identity.consentKinds(QStringLiteral("ca_w")),
                 termsRefused ? QStringList() : QStringList({"terms", "privacy"}));
        const auto captures = f.marketing.captures();
        QCOMPARE(captures.size(), 2);
        QCOMPARE(captures[0].value(QStringLiteral("consent_method")).toString(), QStringLiteral("explicit_checkbox"));
        QCOMPARE(captures[1].value(QStringLiteral("consent_method")).toString(), QStringLiteral("explicit_checkbox"));
        QStringList expected{"welcome_consent_submitted", "onboarding_completed", "onboarding_demo_shown"};
        if (termsRefused)
            expected.prepend(QStringLiteral("welcome_terms_capture_failed"));
        QCOMPARE(f.events, expected);
        QCOMPARE(WelcomeAcknowledgementStore::loadIDs(), QStringList{"ca_w"});

        // Next sign-in of the account: the refused consents arrive.
        PendingConsentSender sender(&f.account, Network::shared(), f.identity.baseUrl());
        f.account.signOut();
        f.gate->startSignIn(ProviderHint::email);
        f.account.signIn(session, false);
        f.account.finishSignIn(SignInResult::success());
        QTRY_COMPARE(f.identity.consentKinds(QStringLiteral("ca_w")), (QStringList{"terms", "privacy"}));
        QTRY_VERIFY(WelcomeConsentClient::pendingConsents(QStringLiteral("ca_w")).isEmpty());
    }

    // Continue against the stand-ins, with both boxes ticked by the region: the requests in order,
    // the summary event as the lists stand when the submission reaches it.
    void welcomeSubmission_data()
    {
        QTest::addColumn<QByteArray>("lookup");
        QTest::addColumn<bool>("continueBeforeLookup");
        QTest::addColumn<bool>("hasSession"); // readable when Continue runs
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QVariantMap>("summary"); // empty: no "welcome_consent_submitted"

        const QByteArray bothHidden(R"({"lists":[{"list_slug":"plumetta_marketing","state":"subscribed"},)"
                                    R"({"list_slug":"corvane_newsletter","state":"unsubscribed"}]})");
        auto summary = [](bool app, bool studio) {
            return QVariantMap{{"app_opt_in", app}, {"studio_opt_in", studio}, {"app_slug", "plumetta"}};
        };
        QTest::newRow("both lists offered")
            << QByteArray(R"({"lists":[]})") << false << true
            << QStringList{"terms", "privacy", "capture plumetta_marketing", "capture corvane_newsletter"}
            << summary(true, true);
        QTest::newRow("both lists hidden: no capture")
            << bothHidden << false << true << QStringList{"terms", "privacy"} << summary(false, false);
        QTest::newRow("a hidden, ticked list is not opted in")
            << QByteArray(R"({"lists":[{"list_slug":"plumetta_marketing","state":"subscribed"}]})") << false << true
            << QStringList{"terms", "privacy", "capture corvane_newsletter"} << summary(false, true);
        QTest::newRow("Continue before the lookup answers")
            << bothHidden << true << true
            << QStringList{"terms", "privacy", "capture plumetta_marketing", "capture corvane_newsletter"}
            << summary(true, true);
        QTest::newRow("no readable session")
            << QByteArray(R"({"lists":[]})") << false << false << QStringList() << QVariantMap();
    }

    void welcomeSubmission()
    {
        QFETCH(QByteArray, lookup);
        QFETCH(bool, continueBeforeLookup);
        QFETCH(bool, hasSession);
        QFETCH(QStringList, requests);
        QFETCH(QVariantMap, summary);

        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        Fixture f;
        QLocale::setDefault(QLocale::c());
        f.store.createPlumet(QString(), QStringLiteral("kept"));
        QStringList order;
        f.recordRequestOrder(&order);
        f.gate->appeared();
        f.signInThroughGate(f.makeSession(QStringLiteral("ca_w")), true);
        QTRY_COMPARE(f.gate->step(), Step::welcome);

        f.marketing.setLookupAnswer(200, lookup);
        if (continueBeforeLookup)
            f.marketing.injectFault(StandInMarketingService::Endpoint::Lookup, StandInMarketingService::Fault::held());
        if (!hasSession)
            f.account.session.reset();
        QSignalSpy lookedUp(f.gate.get(), &GateController::welcomeChanged);
        f.gate->welcomeAppeared();
        if (continueBeforeLookup)
            QTRY_COMPARE(f.marketing.heldCount(), 1);
        else
            QTRY_COMPARE(lookedUp.count(), 1);
        f.events.clear();
        f.properties.clear();

        f.gate->continueWelcome();
        QTRY_COMPARE(f.completions, 1);
        QTRY_VERIFY(!f.gate->isWorking());
        if (continueBeforeLookup) {
            QCOMPARE(lookedUp.count(), 0);
            f.marketing.releaseHeld();
            QTRY_COMPARE(lookedUp.count(), 1);
        }
        QCOMPARE(f.identity.violations(), QStringList());
        QCOMPARE(f.marketing.violations(), QStringList());
        QCOMPARE(order, requests);
        QCOMPARE(f.marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), hasSession ? 1 : 0);
        if (summary.isEmpty()) {
            QCOMPARE(f.events, QStringList{"onboarding_completed"});
            QVERIFY(WelcomeAcknowledgementStore::loadIDs().isEmpty());
        } else {
            QCOMPARE(f.events, (QStringList{"welcome_consent_submitted", "onboarding_completed"}));
            QCOMPARE(f.properties[0], summary);
            QCOMPARE(WelcomeAcknowledgementStore::loadIDs(), QStringList{"ca_w"});
        }
    }

    // The gate goes (its window closed) while one of the welcome step's requests waits for its
    // answer. The answer that then arrives is taken without touching the gone gate, nothing more
    // is sent for it, and the consents still kept go out at the next launch.
    void gateGoesWhileARequestWaits_data()
    {
        QTest::addColumn<bool>("lookup");      // the list lookup is held, else a request of Continue
        QTest::addColumn<int>("identitySkip"); // consents let through before the held one; -1: none held
        QTest::addColumn<int>("captureSkip");  // captures let through before the held one; -1: none held
        QTest::addColumn<QStringList>("sent"); // what reached the services, in order
        QTest::addColumn<QStringList>("keptAfter");

        QTest::newRow("list lookup") << true << -1 << -1 << QStringList() << QStringList();
        QTest::newRow("terms") << false << 0 << -1 << QStringList{"terms"} << QStringList{"privacy"};
        QTest::newRow("privacy") << false << 1 << -1 << QStringList{"terms", "privacy"} << QStringList();
        QTest::newRow("first list capture")
            << false << -1 << 0 << QStringList{"terms", "privacy", "capture plumetta_marketing"} << QStringList();
        QTest::newRow("second list capture")
            << false << -1 << 1
            << QStringList{"terms", "privacy", "capture plumetta_marketing", "capture corvane_newsletter"}
            << QStringList();
    }

    void gateGoesWhileARequestWaits()
    {
        QFETCH(bool, lookup);
        QFETCH(int, identitySkip);
        QFETCH(int, captureSkip);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, keptAfter);

        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        Fixture f;
        QLocale::setDefault(QLocale::c());
        // Proofs are required, so a consent sent after the gate went would be refused and counted.
        f.identity.setRequireProof(true);
        DPoPSigner signer;
        f.account.proof = [&signer](const QUrl &url, const QString &method, const QString &token) {
            return std::optional<QString>(signer.generateProof(url, method, token));
        };
        QStringList order;
        f.recordRequestOrder(&order);
        f.gate->appeared();
        const auto session = f.makeSession(QStringLiteral("ca_g"));
        f.signInThroughGate(session, true);
        QTRY_COMPARE(f.gate->step(), Step::welcome);

        if (lookup)
            f.marketing.injectFault(StandInMarketingService::Endpoint::Lookup, StandInMarketingService::Fault::held());
        if (identitySkip >= 0)
            f.identity.injectFault(StandInIdentityService::Endpoint::Consents, StandInIdentityService::Fault::held(), 1,
                                   identitySkip);
        if (captureSkip >= 0)
            f.marketing.injectFault(StandInMarketingService::Endpoint::Capture, StandInMarketingService::Fault::held(),
                                    1, captureSkip);
        f.gate->welcomeAppeared();
        if (!lookup) {
            QTRY_COMPARE(f.marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), 1);
            f.gate->continueWelcome();
        }
        QTRY_COMPARE(f.identity.heldCount() + f.marketing.heldCount(), 1);

        QSignalSpy answered(&Network::shared(), &QNetworkAccessManager::finished);
        f.gate.reset();
        QCOMPARE(f.identity.releaseHeld() + f.marketing.releaseHeld(), 1);
        // The whole delivery of the answer, the awaiting tasks included, is over once it is seen.
        QTRY_COMPARE(answered.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(order, sent);
        QCOMPARE(f.identity.violations(), QStringList());
        QCOMPARE(f.marketing.violations(), QStringList());
        QStringList kept;
        for (const QByteArray &body : WelcomeConsentClient::pendingConsents(QStringLiteral("ca_g")))
            kept.append(QJsonDocument::fromJson(body).object().value(QStringLiteral("kind")).toString());
        QCOMPARE(kept, keptAfter);
        QCOMPARE(f.count(QStringLiteral("welcome_consent_submitted")), 0);
        QVERIFY(!WelcomeAcknowledgementStore::isAcknowledged(QStringLiteral("ca_g")));

        // The next launch sends what is still kept.
        PendingConsentSender sender(&f.account, Network::shared(), f.identity.baseUrl());
        if (!keptAfter.isEmpty())
            QTRY_COMPARE(f.identity.consentKinds(QStringLiteral("ca_g")), (QStringList{"terms", "privacy"}));
        QTRY_VERIFY(WelcomeConsentClient::pendingConsents(QStringLiteral("ca_g")).isEmpty());
        QCOMPARE(f.identity.violations(), QStringList());
    }

    // A consent refused at the welcome goes out at the next launch of a signed-in account.
    void pendingConsentsAtLaunch()
    {
        Fixture f;
        const auto session = f.makeSession(QStringLiteral("ca_l"));
        f.identity.injectFault(StandInIdentityService::Endpoint::Consents,
                               StandInIdentityService::Fault::withStatus(500));
        WelcomeConsentClient client(Network::shared(), f.identity.baseUrl(), QUrl(), {});
        QVERIFY(!TaskWait::result(client.submitWelcomeTerms(session)));
        QVERIFY(f.identity.consentKinds(QStringLiteral("ca_l")).isEmpty());

        f.account.session = session;
        f.account.authenticated = true;
        PendingConsentSender sender(&f.account, Network::shared(), f.identity.baseUrl());
        QTRY_COMPARE(f.identity.consentKinds(QStringLiteral("ca_l")), (QStringList{"terms", "privacy"}));
        QTRY_VERIFY(WelcomeConsentClient::pendingConsents(QStringLiteral("ca_l")).isEmpty());
    }

    void demonstration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("posted"); // null: nothing posted
        QTest::newRow("blank") << " \n\t " << QString();
        QTest::newRow("trimmed") << "  word\n"
                                 << "word";
    }

    void demonstration()
    {
        QFETCH(QString, text);
        QFETCH(QString, posted);
        Fixture f;
        f.gate->postFirstDemoPlumet(text);
        if (posted.isNull()) {
            QCOMPARE(f.gate->demoPhase(), GateController::DemoPhase::compose);
            QVERIFY(f.store.plumets().isEmpty());
            return;
        }
        QCOMPARE(f.gate->demoPhase(), GateController::DemoPhase::celebrate);
        QVERIFY(f.gate->demoPlumetCreated());
        QCOMPARE(f.store.plumets().size(), 1);
        QCOMPARE(f.store.plumets()[0].text, posted);
        QVERIFY(f.store.plumets()[0].title.isEmpty());
        QCOMPARE(f.count(QStringLiteral("onboarding_demo_plumet_created")), 1);
        f.gate->finishDemo();
        QCOMPARE(f.completions, 1);
        QVERIFY(Preferences::shared().boolValue(GateController::demoAcknowledgedKey));
        QCOMPARE(f.count(QStringLiteral("onboarding_demo_completed")), 1);
    }
};

QTEST_GUILESS_MAIN(TestGateController)
#include "tst_gatecontroller.moc"
