#include "FakeGateAccount.h"
#include "foundation/AnalyticsHook.h"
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
    QList<Step> resizes;
    int completions = 0;
    int demoEntries = 0;
    std::unique_ptr<GateController> gate;

    explicit Fixture(QUrl identityUrl = {})
    {
        identity.setRequireProof(false);
        AnalyticsHook::setTrack([this](const QString &event, const QVariantMap &) { events.append(event); });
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
        AnalyticsHook::setTrack({});
    }

    WelcomeConsentClient::Session makeSession(const QString &accountId)
    {
        const auto s = identity.createSession(accountId, QStringLiteral("me@example.com"));
        marketing.addToken(s.cas);
        return {s.cas, accountId, s.email};
    }
    int count(const QString &event) const { return int(events.count(event)); }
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

        QTest::newRow("known account, notes") << "ca_a" << false << false << true << true << false << -1
                                              << QStringList{"ca_a"};
        QTest::newRow("known account, no notes") << "ca_a" << false << false << true << false << false
                                                 << int(Step::firstPlumet) << QStringList{"ca_a"};
        QTest::newRow("known account, demo seen") << "CA_A " << true << false << true << false << true << -1
                                                  << QStringList{"ca_a"};
        // A new account signed in from Settings is welcomed.
        QTest::newRow("new account from Settings") << "ca_n" << false << true << true << true << false
                                                   << int(Step::welcome) << QStringList();
        QTest::newRow("new, already acknowledged") << "ca_n" << true << true << true << true << false << -1
                                                   << QStringList{"ca_n"};
        QTest::newRow("new, id without prefix") << "usr_1" << false << true << true << true << false
                                                << int(Step::welcome) << QStringList();
        QTest::newRow("not new, id without prefix") << "usr_1" << false << false << true << true << false << -1
                                                    << QStringList();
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
        if (acknowledged)
            WelcomeAcknowledgementStore::acknowledge(accountId);
        if (hasNotes)
            f.store.createPlumet(QString(), QStringLiteral("kept"));
        Preferences::shared().setValue(GateController::demoAcknowledgedKey, demoSeen);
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

    void finishOnceAndSignOutFromEachStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("welcome") << int(Step::welcome);
        QTest::newRow("demonstration") << int(Step::firstPlumet);
    }

    void finishOnceAndSignOutFromEachStep()
    {
        QFETCH(int, step);
        Fixture f;
        f.gate->appeared();
        QTRY_COMPARE(f.gate->step(), Step::signIn);
        f.gate->startSignIn(ProviderHint::email);
        f.account.signIn(f.makeSession(QStringLiteral("ca_s")), step == int(Step::welcome));
        f.account.finishSignIn(SignInResult::success());
        QTRY_COMPARE(int(f.gate->step()), step);
        TaskWait::result(f.gate->completeOnboarding());
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), step == int(Step::welcome) ? 1 : 1);

        f.account.signOut();
        QCOMPARE(f.gate->step(), Step::signIn);
        QCOMPARE(f.gate->signInPhase(), Phase::ready());
        QVERIFY(!f.gate->isWorking());
        QVERIFY(!f.gate->isCompleting());
        // The finish runs again after a sign-out.
        TaskWait::result(f.gate->completeOnboarding());
        QCOMPARE(f.count(QStringLiteral("onboarding_completed")), 2);
    }

    void probe_data()
    {
        QTest::addColumn<int>("status"); // -1 dropped, -2 refused, -3 unconfigured
        QTest::addColumn<bool>("online");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("302") << 302 << true;
        QTest::newRow("404") << 404 << true;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("dropped") << -1 << false;
        QTest::newRow("refused") << -2 << false;
        QTest::newRow("unconfigured") << -3 << false;
    }

    void probe()
    {
        QFETCH(int, status);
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
            f.identity.injectFault(StandInIdentityService::Endpoint::Whoami, StandInIdentityService::Fault::dropped(), -1);
        else if (status > 0)
            f.identity.setWhoamiAnswer(status, "{}");
        TaskWait::result(f.gate->probeConnectivity());
        QCOMPARE(f.gate->signInPhase(), online ? Phase::ready() : Phase::offline());
        QCOMPARE(f.identity.violations(), QStringList());
        if (status > 0) {
            QCOMPARE(f.identity.requests(StandInIdentityService::Endpoint::Whoami).size(), 1);
            QVERIFY(!f.identity.requests()[0].hasHeader("authorization"));
        }
    }

    void signInStep_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("outcome"); // 0 failed, 1 cancelled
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
            f.identity.injectFault(StandInIdentityService::Endpoint::Whoami, StandInIdentityService::Fault::dropped(), -1);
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
        const Phase expected = phase == QLatin1String("error")     ? Phase::error(QStringLiteral("It did not work."))
                               : phase == QLatin1String("offline") ? Phase::offline()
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

    // A consent refused at the welcome goes out at the next launch of a signed-in account.
    void pendingConsentsAtLaunch()
    {
        Fixture f;
        const auto session = f.makeSession(QStringLiteral("ca_l"));
        f.identity.injectFault(StandInIdentityService::Endpoint::Consents, StandInIdentityService::Fault::withStatus(500));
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
        QTest::newRow("trimmed") << "  word\n" << "word";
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
