#pragma once

#include "account/ProviderHint.h"
#include "account/ui/CorvaneSignInScreen.h"
#include "onboarding/WelcomeConsentClient.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>

class GateAccount;
class PlumetStore;
class QNetworkAccessManager;

// The first-run gate without its widgets: the step, the routing between sign-in, welcome and the
// first-note demonstration, the finish, and the operations of each step. Main thread.
class GateController : public QObject
{
    Q_OBJECT

public:
    enum class GateStep { signIn, welcome, firstPlumet };
    enum class DemoPhase { compose, celebrate };

    struct Callbacks
    {
        std::function<void()> onComplete;
        std::function<void()> onDemoStepEntered;
        std::function<void(GateStep)> resizeHostWindow;
    };

    inline static const QString demoAcknowledgedKey = QStringLiteral("plumetta.onboarding.firstPlumetDemoAcknowledged");
    static constexpr int defaultProbeTimeoutMs = 5000;

    // The gate's waits; the defaults are the application's.
    struct Timings
    {
        // How long the reachability probe waits for the identity service.
        int probeTimeoutMs = defaultProbeTimeoutMs;
    };

    GateController(GateAccount *account, PlumetStore *store, QNetworkAccessManager &network, QUrl identityUrl,
                   QUrl marketingUrl, Callbacks callbacks, Timings timings, QObject *parent = nullptr);

    GateStep step() const { return m_step; }
    CorvaneSignInScreen::Phase signInPhase() const { return m_signInPhase; }
    // Busy while a sign-in runs (with what it waits on, when the user is to answer elsewhere), else
    // signInPhase().
    CorvaneSignInScreen::Phase displayedSignInPhase() const;
    bool isWorking() const { return m_isWorking; }
    bool isCompleting() const { return m_isCompleting; }

    // Welcome step.
    bool appOptIn() const { return m_choice.appOptIn; }
    bool studioOptIn() const { return m_choice.studioOptIn; }
    bool appOptInTouched() const { return m_choice.appOptInTouched; }
    bool studioOptInTouched() const { return m_choice.studioOptInTouched; }
    QSet<QString> visibleMarketingLists() const { return m_visibleLists; }
    // The user's choice for a list; the same choice again changes nothing.
    void setAppOptIn(bool on);
    void setStudioOptIn(bool on);

    // Demonstration.
    DemoPhase demoPhase() const { return m_demoPhase; }
    // Whether the first note was created (the success page's checkmark and lines need it).
    bool demoPlumetCreated() const { return m_demoCreated; }
    // The sign-in will not be remembered (no keyring was set up to keep it).
    bool signInLastsUntilQuit() const;

    // The first show of the gate: resizes the host and routes once.
    void appeared();
    QCoro::Task<void> routeAfterAuth(bool isNewUser);
    QCoro::Task<void> completeOnboarding();

    // Sign-in step.
    void signInScreenAppeared();
    QCoro::Task<void> probeConnectivity();
    // Ready to sign in, with the reason the user is asked to when there is one.
    CorvaneSignInScreen::Phase readySignInPhase() const;
    // What the sign-in step says while the sign-in service has no usable address.
    static QString notConfiguredMessage();
    void startSignIn(ProviderHint provider);
    void cancelSignIn();
    void retry();

    // Welcome step.
    void welcomeAppeared();
    void continueWelcome();

    // Demonstration step.
    void postFirstDemoPlumet(const QString &text);
    void finishDemo();
    // The page left the stack or its window closed.
    void demoDisappeared();

Q_SIGNALS:
    void stepChanged(GateController::GateStep step);
    void signInPhaseChanged();
    void welcomeChanged();
    void demoChanged();

private:
    QCoro::Task<void> routeOnFirstAppear();
    QCoro::Task<void> runSignIn(ProviderHint provider);
    QCoro::Task<void> fetchMarketingVisibility();
    QCoro::Task<void> submitWelcomeConsent();
    void setStep(GateStep step);
    void setSignInPhase(const CorvaneSignInScreen::Phase &phase);
    void setWorking(bool working);
    void onAuthenticatedChanged();
    bool identityServiceConfigured() const;

    QPointer<GateAccount> m_account;
    QPointer<PlumetStore> m_store;
    QNetworkAccessManager &m_network;
    QUrl m_identityUrl;
    int m_probeTimeoutMs;
    WelcomeConsentClient m_consent;
    Callbacks m_callbacks;

    GateStep m_step = GateStep::signIn;
    CorvaneSignInScreen::Phase m_signInPhase = CorvaneSignInScreen::Phase::ready();
    bool m_didRouteOnAppear = false;
    bool m_didTrackSignInAppearance = false;
    bool m_loggedNotConfigured = false;
    bool m_isWorking = false;
    bool m_isCompleting = false;
    bool m_isNewUser = false;
    DemoPhase m_demoPhase = DemoPhase::compose;
    bool m_demoCreated = false;
    WelcomeConsentClient::ListChoice m_choice;
    QSet<QString> m_visibleLists = WelcomeConsentClient::bothLists();
};
