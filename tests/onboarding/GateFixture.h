#pragma once

// The gate tests' shared fixture: the identity and marketing stand-ins, a store, the fake account
// side and a gate over them, with the analytics events and the gate's callbacks recorded.

#include "FakeGateAccount.h"
#include "notes/PlumetStore.h"
#include "onboarding/GateController.h"
#include "onboarding/WelcomeAcknowledgementStore.h"
#include "onboarding/WelcomeConsentClient.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <memory>

using Step = GateController::GateStep;
using Phase = CorvaneSignInScreen::Phase;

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

    explicit Fixture(QUrl identityUrl = {}, GateController::Timings timings = {})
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
                                      [this](Step s) { resizes.append(s); }},
            timings);
    }
    ~Fixture()
    {
        // Every sign-in a test started has run to its end before the gate goes.
        if (!QTest::qWaitFor([this] { return account.signInsEnded == account.signInCalls; }, 5000))
            qWarning("a sign-in of the test never ended");
        // The welcome list's thread takes its calls in order: once this look is answered, no
        // write of this test is left to land in the next test's keyring.
        try {
            (void)TaskWait::result(WelcomeAcknowledgementStore::isAcknowledgedAway(QStringLiteral("ca_end")), 10000);
        } catch (const std::exception &) {
            qWarning("the welcome list's thread never answered");
        }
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
