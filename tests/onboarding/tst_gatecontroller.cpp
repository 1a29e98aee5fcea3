#include "GateFixture.h"

#include "FakeGateAccount.h"
#include "account/internal/DPoPSigner.h"
#include "notes/PlumetStore.h"
#include "onboarding/GateController.h"
#include "onboarding/PendingConsentSender.h"
#include "onboarding/WelcomeAcknowledgementStore.h"
#include "onboarding/WelcomeConsentClient.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"
#include "platform/SystemLog.h"
#include "support/EnvironmentSlot.h"
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;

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
        GateController::Timings timings;
        if (status == -4)
            timings.probeTimeoutMs = 200;
        Fixture f(url, timings);
        if (status == -1)
            f.identity.injectFault(StandInIdentityService::Endpoint::Whoami, StandInIdentityService::Fault::dropped(),
                                   -1);
        else if (status > 0)
            f.identity.setWhoamiAnswer(status, body);
        if (status == -4) {
            // The host answers, but only after the probe gave up.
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

    // With no usable address for the sign-in service (none configured, or the one configured
    // refused), the step says so, why a given address is refused, and where the address is set, not
    // that the connection failed; nothing is sent, the log says it once, and a failed sign-in keeps
    // the sentence.
    void probeWithoutAnAddress_data()
    {
        QTest::addColumn<QByteArray>("configured");
        QTest::addColumn<QStringList>("saying");
        QTest::newRow("none") << QByteArray() << QStringList{u"no sign-in service address is configured"_s};
        QTest::newRow("http elsewhere than on loopback")
            << QByteArray("http://example.com")
            << QStringList{u"the sign-in service address given (http://example.com) is refused"_s, u"must be https"_s,
                           u"or http on a loopback host"_s};
        QTest::newRow("with a path") << QByteArray("https://example.com/api")
                                     << QStringList{u"(https://example.com) is refused"_s, u"no path"_s};
        QTest::newRow("user information not shown")
            << QByteArray("http://user:secret@example.com")
            << QStringList{u"(http://example.com) is refused"_s, u"must be https"_s};
        QTest::newRow("no host") << QByteArray("https://") << QStringList{u"is not a valid address"_s};
    }

    void probeWithoutAnAddress()
    {
        QFETCH(QByteArray, configured);
        QFETCH(QStringList, saying);
        Fixture f;
        EnvironmentSlot address("PLUMETTA_IDENTITY_URL");
        address.set(configured);
        QStringList logged;
        SystemLog::setSinkForTesting([&logged](SystemLog::Type, const QString &category, const QString &message) {
            logged << category + u'|' + message;
        });
        const auto unsetSink = qScopeGuard([] { SystemLog::setSinkForTesting({}); });
        const QUrl url = ServiceConfig::url(ServiceConfig::Service::Identity);
        QVERIFY(url.isEmpty());
        f.gate = std::make_unique<GateController>(&f.account, &f.store, Network::shared(), url, f.marketing.baseUrl(),
                                                  GateController::Callbacks{}, GateController::Timings{});
        const QString message = GateController::notConfiguredMessage();
        QVERIFY2(message.startsWith(u"Sign-in isn't set up: "_s)
                     && message.contains(QStringLiteral("PLUMETTA_IDENTITY_URL"))
                     && message.contains(QStringLiteral("/Plumetta/services.ini")),
                 qPrintable(message));
        for (const QString &part : std::as_const(saying))
            QVERIFY2(message.contains(part), qPrintable(message));
        QVERIFY2(!message.contains(u"secret"_s), qPrintable(message));
        QCOMPARE(message.contains(u"refused"_s), !configured.isEmpty());

        f.gate->appeared();
        f.gate->signInScreenAppeared();
        QTRY_COMPARE(f.gate->signInPhase(), Phase::error(message));
        TaskWait::result(f.gate->probeConnectivity());
        QCOMPARE(f.gate->signInPhase(), Phase::error(message));
        f.gate->startSignIn(ProviderHint::email);
        f.account.finishSignIn(SignInResult::failed(QStringLiteral("It did not work.")));
        QTRY_VERIFY(!f.gate->isWorking());
        QCOMPARE(f.gate->signInPhase(), Phase::error(message));
        QCOMPARE(f.identity.requests().size(), 0);

        const QStringList said = logged.filter(QStringLiteral("Sign-in is unavailable"));
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains(QStringLiteral("PLUMETTA_IDENTITY_URL"))
                     && said[0].contains(QStringLiteral("identity_url in services.ini")),
                 qPrintable(said[0]));
        QCOMPARE(logged.filter(QStringLiteral("IDENTITY address")).size(), configured.isEmpty() ? 0 : 1);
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
        // The appearance probes finish first: the last probe to finish sets the phase, so one
        // finishing after the post-failure probe would rightly replace its outcome.
        int probesDone = 0;
        QObject probesWatch;
        QObject::connect(
            &Network::shared(), &QNetworkAccessManager::finished, &probesWatch, [&] { ++probesDone; },
            Qt::QueuedConnection);
        f.gate->appeared();
        f.gate->signInScreenAppeared();
        f.gate->signInScreenAppeared();
        QCOMPARE(f.count(QStringLiteral("login_screen_shown")), 1);
        QTRY_COMPARE(probesDone, 2);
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
};

QTEST_GUILESS_MAIN(TestGateController)
#include "tst_gatecontroller.moc"
