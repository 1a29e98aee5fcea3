/*
 * Drives the onboarding gate's welcome step with Qt Test against the fixture's identity and
 * marketing services. Each case builds a Fixture and signs an account in until the gate reaches
 * Step::welcome. It then calls welcomeAppeared, which starts the list lookup, and continueWelcome,
 * and checks the requests the services saw, the analytics events and WelcomeAcknowledgementStore.
 * Consents that were refused, or left unsent when the gate was destroyed, are read back through
 * WelcomeConsentClient::pendingConsents. A PendingConsentSender built afterwards must deliver them
 * and empty that list. The last case covers the demo plumet posted after the welcome.
 */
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
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QTcpServer>
#include <QtTest>

// Each private slot is one Qt Test case, and a slot ending in _data supplies the rows for the slot
// of the same name without that suffix.
class TestGateWelcome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The welcome step against the stand-ins: terms, privacy, captures, the summary event, the
    // acknowledgement and the finish, in that order; a consent refused once is kept and sent again
    // at the next sign-in of that account.
    void welcome_data()
    {
        // When true, the consents endpoint answers 500 during the welcome, so terms and privacy
        // are kept as pending instead of recorded.
        QTest::addColumn<bool>("termsRefused");
        QTest::newRow("recorded") << false;
        QTest::newRow("terms refused") << true;
    }

    void welcome()
    {
        QFETCH(bool, termsRefused);
        // The Fixture is built under an en_US default locale so that anything it reads at
        // construction sees that region, and the default goes back to C right after so later code
        // does not inherit it.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        Fixture f;
        QLocale::setDefault(QLocale::c());
        // Both boxes start ticked under this region.
        QVERIFY(f.gate->appOptIn() && f.gate->studioOptIn());
        f.gate->appeared();
        f.gate->startSignIn(ProviderHint::email);
        const auto session = f.makeSession(QStringLiteral("ca_w"));
        f.account.signIn(session, true);
        f.account.finishSignIn(SignInResult::success());
        QTRY_COMPARE(f.gate->step(), Step::welcome);
        // Only corvane_newsletter is listed, as never_asked, so both lists stay offered and
        // Continue must capture both.
        f.marketing.setLookupAnswer(200, R"({"lists":[{"list_slug":"corvane_newsletter","state":"never_asked"}]})");
        f.gate->welcomeAppeared();
        QTRY_COMPARE(f.marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), 1);
        // Unticking and ticking again leaves the studio box ticked; the two captures checked below
        // show the toggle leaves nothing extra behind.
        f.gate->setStudioOptIn(false);
        f.gate->setStudioOptIn(true);
        if (termsRefused)
            f.identity.injectFault(StandInIdentityService::Endpoint::Consents,
                                   StandInIdentityService::Fault::withStatus(500));
        f.events.clear();
        // Continue is pressed twice in a row; the single pair of consents, the two captures and
        // the single summary event show the second press starts no second submission.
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
        // The capture failure event comes before the summary event, and the finish is still
        // reached.
        if (termsRefused)
            expected.prepend(QStringLiteral("welcome_terms_capture_failed"));
        QCOMPARE(f.events, expected);
        // The acknowledgement is stored even when the consents were refused.
        QCOMPARE(WelcomeAcknowledgementStore::loadIDs(), QStringList{"ca_w"});

        // Next sign-in of the account: the refused consents arrive.
        PendingConsentSender sender(&f.account, Network::shared(), f.identity.baseUrl());
        f.account.signOut();
        f.gate->startSignIn(ProviderHint::email);
        // The same session signs in again, this time with false as the second argument.
        f.account.signIn(session, false);
        f.account.finishSignIn(SignInResult::success());
        QTRY_COMPARE(f.identity.consentKinds(QStringLiteral("ca_w")), (QStringList{"terms", "privacy"}));
        // Once delivered, the kept consents are dropped from the pending list.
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

        // plumetta_marketing is already subscribed and corvane_newsletter unsubscribed, so neither
        // box is shown and neither list is captured.
        const QByteArray bothHidden(R"({"lists":[{"list_slug":"plumetta_marketing","state":"subscribed"},)"
                                    R"({"list_slug":"corvane_newsletter","state":"unsubscribed"}]})");
        // Expected properties of welcome_consent_submitted; for example, summary(false, true)
        // means only the studio list was opted in.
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
        // The lookup is held, so Continue runs while both lists still count as offered; both are
        // captured even though the late answer would hide them.
        QTest::newRow("Continue before the lookup answers")
            << bothHidden << true << true
            << QStringList{"terms", "privacy", "capture plumetta_marketing", "capture corvane_newsletter"}
            << summary(true, true);
        // Without a session nothing is requested, no summary event is sent and no acknowledgement
        // is stored.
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
        // With a plumet already stored, completion raises no onboarding_demo_shown here, unlike in
        // welcome().
        f.store.createPlumet(QString(), QStringLiteral("kept"));
        QStringList order;
        // order receives each request as it reaches a service, as "terms", "privacy" or "capture
        // <slug>".
        f.recordRequestOrder(&order);
        f.gate->appeared();
        f.signInThroughGate(f.makeSession(QStringLiteral("ca_w")), true);
        QTRY_COMPARE(f.gate->step(), Step::welcome);

        f.marketing.setLookupAnswer(200, lookup);
        if (continueBeforeLookup)
            f.marketing.injectFault(StandInMarketingService::Endpoint::Lookup, StandInMarketingService::Fault::held());
        if (!hasSession)
            f.account.session.reset();
        // Each lookup answer that reaches the gate emits welcomeChanged once.
        QSignalSpy lookedUp(f.gate.get(), &GateController::welcomeChanged);
        f.gate->welcomeAppeared();
        // A held lookup is waited for until it reaches the service; otherwise the wait is for its
        // answer.
        if (continueBeforeLookup)
            QTRY_COMPARE(f.marketing.heldCount(), 1);
        else
            QTRY_COMPARE(lookedUp.count(), 1);
        // Cleared so that only the events of Continue are compared.
        f.events.clear();
        f.properties.clear();

        f.gate->continueWelcome();
        QTRY_COMPARE(f.completions, 1);
        QTRY_VERIFY(!f.gate->isWorking());
        if (continueBeforeLookup) {
            // Continue finished while the lookup was still held, so the submission does not wait
            // for the lookup.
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
            // properties[0] holds the properties of the first event, welcome_consent_submitted.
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
        // Every request is signed with a fresh DPoP proof, so consents pass while the proof check
        // is on.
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
        // Exactly one request, the one chosen by the row, is waiting when the gate goes.
        QTRY_COMPARE(f.identity.heldCount() + f.marketing.heldCount(), 1);

        // Counts every reply the shared network manager finishes, including the released one.
        QSignalSpy answered(&Network::shared(), &QNetworkAccessManager::finished);
        // Destroying the gate here is the point of the case; the held answer arrives with no gate
        // left.
        f.gate.reset();
        // Exactly one of the two services had a request to release.
        QCOMPARE(f.identity.releaseHeld() + f.marketing.releaseHeld(), 1);
        // The whole delivery of the answer, the awaiting tasks included, is over once it is seen.
        QTRY_COMPARE(answered.count(), 1);
        // Runs the work queued by that reply before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(order, sent);
        QCOMPARE(f.identity.violations(), QStringList());
        QCOMPARE(f.marketing.violations(), QStringList());
        QStringList kept;
        // Each pending body is a JSON object whose "kind" names the consent still to send; for the
        // "terms" row only "privacy" is left.
        for (const QByteArray &body : WelcomeConsentClient::pendingConsents(QStringLiteral("ca_g")))
            kept.append(QJsonDocument::fromJson(body).object().value(QStringLiteral("kind")).toString());
        QCOMPARE(kept, keptAfter);
        // The submission never completed, so no summary event and no acknowledgement.
        QCOMPARE(f.count(QStringLiteral("welcome_consent_submitted")), 0);
        QVERIFY(!WelcomeAcknowledgementStore::isAcknowledged(QStringLiteral("ca_g")));

        // The next launch sends what is still kept.
        PendingConsentSender sender(&f.account, Network::shared(), f.identity.baseUrl());
        // Only a row that left consents kept has anything new to deliver here.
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
        // A client with an empty second URL and empty last argument, used only to submit the
        // terms.
        WelcomeConsentClient client(Network::shared(), f.identity.baseUrl(), QUrl(), {});
        // The consents endpoint answers 500, so the submission reports failure and keeps the
        // consents.
        QVERIFY(!TaskWait::result(client.submitWelcomeTerms(session)));
        QVERIFY(f.identity.consentKinds(QStringLiteral("ca_l")).isEmpty());

        // The account is made signed in directly, without the gate, as at a launch.
        f.account.session = session;
        f.account.authenticated = true;
        // Constructing the sender for a signed-in account is enough to send what is kept.
        PendingConsentSender sender(&f.account, Network::shared(), f.identity.baseUrl());
        QTRY_COMPARE(f.identity.consentKinds(QStringLiteral("ca_l")), (QStringList{"terms", "privacy"}));
        QTRY_VERIFY(WelcomeConsentClient::pendingConsents(QStringLiteral("ca_l")).isEmpty());
    }

    void demonstration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("posted"); // null: nothing posted
        // Text of whitespace only posts nothing and the demo stays in compose.
        QTest::newRow("blank") << " \n\t " << QString();
        // Surrounding whitespace is trimmed before the plumet is stored.
        QTest::newRow("trimmed") << "  word\n"
                                 << "word";
    }

    void demonstration()
    {
        QFETCH(QString, text);
        QFETCH(QString, posted);
        Fixture f;
        // The demo needs no sign-in; the Fixture's gate is posted to directly.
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
        // The demo plumet is stored with text only and an empty title.
        QVERIFY(f.store.plumets()[0].title.isEmpty());
        QCOMPARE(f.count(QStringLiteral("onboarding_demo_plumet_created")), 1);
        // Finishing the demo counts one completion and stores demoAcknowledgedKey as true in the
        // preferences.
        f.gate->finishDemo();
        QCOMPARE(f.completions, 1);
        QVERIFY(Preferences::shared().boolValue(GateController::demoAcknowledgedKey));
        QCOMPARE(f.count(QStringLiteral("onboarding_demo_completed")), 1);
    }
};

// Runs the cases under a QCoreApplication, whose event loop the QTRY waits and network replies
// need.
QTEST_GUILESS_MAIN(TestGateWelcome)
#include "tst_gatewelcome.moc"
