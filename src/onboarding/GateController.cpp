/*
 * Drives the first-run gate through its steps: sign-in, the welcome consent, and a first-plumet
 * demonstration, before calling onComplete. appeared() routes once: an authenticated account goes
 * through routeAfterAuth, anything else to the sign-in step. routeAfterAuth shows the welcome step
 * only to a new user whose account id is not yet acknowledged, then hands over to
 * completeOnboarding, which skips the demo when the store already holds plumets or the demo was
 * acknowledged. The flags m_isWorking and m_isCompleting keep sign-ins, submissions and
 * completions from overlapping, and a sign-out clears them and returns the gate to sign-in.
 */
#include "onboarding/GateController.h"

#include "foundation/AnalyticsHook.h"
#include "foundation/Log.h"
#include "foundation/Tasks.h"
#include "notes/PlumetStore.h"
#include "onboarding/GateAccount.h"
#include "onboarding/WelcomeAcknowledgementStore.h"
#include "platform/Network.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"

#include <QDir>
#include <QLocale>
#include <QNetworkAccessManager>

#include <exception>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

bool regionIsUS() { return QLocale().territory() == QLocale::UnitedStates; }

// The file the service addresses are read from, with the home folder written as "~".
QString servicesFile()
{
    const QString path = QDir::cleanPath(Paths::configDir() + u"/services.ini"_s);
    const QString home = QDir::cleanPath(QDir::homePath());
    // With home /home/a and a configuration folder /home/a/.config/app, this gives
    // ~/.config/app/services.ini; a path outside home is returned whole, and the added '/' keeps
    // /home/ab from matching /home/a.
    return path.startsWith(home + u'/') ? u"~"_s + path.mid(home.size()) : path;
}

} // namespace

GateController::GateController(GateAccount *account, PlumetStore *store, QNetworkAccessManager &network,
                               QUrl identityUrl, QUrl marketingUrl, Callbacks callbacks, Timings timings,
                               QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_store(store)
    , m_network(network)
    , m_identityUrl(identityUrl)
    , m_probeTimeoutMs(timings.probeTimeoutMs)
    , m_consent(network, identityUrl, std::move(marketingUrl),
                [account = QPointer<GateAccount>(account)](const QUrl &url, const QString &method,
                                                           const QString &token) -> std::optional<QString> {
                    // The account is held only weakly, so a proof asked for after the account is
                    // gone yields no proof instead of a call into a destroyed object.
                    if (!account)
                        return std::nullopt;
                    return account->generateDPoPProof(url, method, token);
                })
    , m_callbacks(std::move(callbacks))
{
    // Both opt-ins start on only when the default locale's territory is the United States;
    // elsewhere they start off until the user changes them.
    m_choice.appOptIn = regionIsUS();
    m_choice.studioOptIn = regionIsUS();
    // Without an account no signal is connected, so no account change can move the gate.
    if (m_account) {
        connect(m_account, &GateAccount::authenticatedChanged, this, &GateController::onAuthenticatedChanged);
        connect(m_account, &GateAccount::authenticatingChanged, this, &GateController::signInPhaseChanged);
        connect(m_account, &GateAccount::signInWaitNoteChanged, this, &GateController::signInPhaseChanged);
        // The sign-in step says why as it is now (the keyring answered otherwise), unless the
        // user is signing in.
        // The welcome step stops saying the sign-in will not be remembered once a keyring keeps it.
        connect(m_account, &GateAccount::signInLastsUntilQuitChanged, this, &GateController::welcomeChanged);
        connect(m_account, &GateAccount::signInReasonChanged, this, [this] {
            if (m_step == GateStep::signIn && !m_isWorking)
                Tasks::start(this, probeConnectivity(), u"gate probe"_s);
        });
    }
}

bool GateController::signInLastsUntilQuit() const { return m_account && m_account->signInLastsUntilQuit(); }

CorvaneSignInScreen::Phase GateController::displayedSignInPhase() const
{
    // Busy takes over whenever the gate or the account is signing in, with the account's wait note
    // (if any) as its text; the stored phase shows again once both are idle.
    if (m_isWorking || (m_account && m_account->isAuthenticating())) {
        const std::optional<QString> note = m_account ? m_account->signInWaitNote() : std::nullopt;
        return CorvaneSignInScreen::Phase::busy(note.value_or(QString()));
    }
    return m_signInPhase;
}

void GateController::setStep(GateStep step)
{
    // An unchanged step returns early, so neither the window resize nor stepChanged repeats.
    if (step == m_step)
        return;
    m_step = step;
    // Leaving the sign-in step clears the flag, so login_screen_shown is tracked again the next
    // time that step appears.
    if (step != GateStep::signIn)
        m_didTrackSignInAppearance = false;
    if (m_callbacks.resizeHostWindow)
        m_callbacks.resizeHostWindow(step);
    Q_EMIT stepChanged(step);
}

void GateController::setSignInPhase(const CorvaneSignInScreen::Phase &phase)
{
    m_signInPhase = phase;
    Q_EMIT signInPhaseChanged();
}

void GateController::setWorking(bool working)
{
    m_isWorking = working;
    Q_EMIT signInPhaseChanged();
}

// --- routing -----------------------------------------------------------------------------------

void GateController::appeared()
{
    // Every appearance resizes the host window, while routing happens only on the first, as
    // routeOnFirstAppear checks m_didRouteOnAppear.
    if (m_callbacks.resizeHostWindow)
        m_callbacks.resizeHostWindow(m_step);
    Tasks::start(this, routeOnFirstAppear(), u"gate routing"_s);
}

QCoro::Task<void> GateController::routeOnFirstAppear()
{
    if (m_didRouteOnAppear)
        co_return;
    // Set before any await, so a second appeared() during routing does not start another route.
    m_didRouteOnAppear = true;
    if (m_account && m_account->isAuthenticated()) {
        // A new account signed in elsewhere (Settings) still gets its welcome.
        co_await routeAfterAuth(m_account->lastSignInWasNewUser());
        co_return;
    }
    setStep(GateStep::signIn);
}

QCoro::Task<void> GateController::routeAfterAuth(bool isNewUser)
{
    QPointer<GateController> self(this);
    // The list is read and written on a thread of its own: the keyring may take its bound.
    if (isNewUser && m_account) {
        // Only a new user with a session is looked up; a returning user, one with no session, or
        // an acknowledged id goes on to acknowledgement and completion.
        const auto session = m_account->currentSession();
        if (session) {
            // Made apart from the co_await, whose temporaries the compiler may destroy twice.
            QCoro::Task<bool> look = WelcomeAcknowledgementStore::isAcknowledgedAway(session->accountID);
            const bool acknowledged = co_await std::move(look);
            if (!self)
                co_return;
            if (!acknowledged) {
                setStep(GateStep::welcome);
                co_return;
            }
        }
    }
    if (m_account) {
        // acknowledge() adds an id only when it is not listed yet.
        if (const auto session = m_account->currentSession()) {
            // Acknowledging here as well means a later new-user flag for this account finds the id
            // and skips the welcome step.
            QCoro::Task<void> done = WelcomeAcknowledgementStore::acknowledgeAway(session->accountID);
            co_await std::move(done);
        }
        if (!self)
            co_return;
    }
    co_await completeOnboarding();
}

QCoro::Task<void> GateController::completeOnboarding()
{
    // Only a sign-out clears m_isCompleting again, so until then this method reaches onComplete or
    // the demo step once.
    if (m_isCompleting)
        co_return;
    m_isCompleting = true;
    AnalyticsHook::track(u"onboarding_completed"_s, {{u"method"_s, u"login_first"_s}});
    // For example, a store with one plumet, or a demo acknowledged earlier, completes at once; an
    // empty store with no acknowledgement goes to the firstPlumet step, and finishDemo calls
    // onComplete later.
    if ((m_store && !m_store->plumets().isEmpty()) || Preferences::shared().boolValue(demoAcknowledgedKey)) {
        if (m_callbacks.onComplete)
            m_callbacks.onComplete();
        co_return;
    }
    if (m_callbacks.onDemoStepEntered)
        m_callbacks.onDemoStepEntered();
    AnalyticsHook::track(u"onboarding_demo_shown"_s);
    setStep(GateStep::firstPlumet);
}

void GateController::onAuthenticatedChanged()
{
    if (!m_account)
        return;
    if (m_account->isAuthenticated()) {
        // Signed in by something else while the sign-in step shows (a launch restore that outlasted
        // the launch wait): the gate goes on as after its own sign-in, which routes by itself.
        if (m_didRouteOnAppear && m_step == GateStep::signIn && !m_isWorking && !m_isCompleting)
            Tasks::start(this, routeAfterAuth(m_account->lastSignInWasNewUser()), u"gate routing"_s);
        return;
    }
    // On sign-out every in-progress flag is cleared and the phase reset before the step changes,
    // so a gate caught mid-sign-in or mid-completion can start over.
    m_isWorking = false;
    m_isCompleting = false;
    m_isNewUser = false;
    m_signInPhase = readySignInPhase();
    Q_EMIT signInPhaseChanged();
    setStep(GateStep::signIn);
}

// --- sign-in step ------------------------------------------------------------------------------

void GateController::signInScreenAppeared()
{
    // An authenticated account needs neither the tracking nor a probe.
    if (m_account && m_account->isAuthenticated())
        return;
    if (!m_didTrackSignInAppearance) {
        m_didTrackSignInAppearance = true;
        AnalyticsHook::track(u"login_screen_shown"_s);
    }
    Tasks::start(this, probeConnectivity(), u"gate probe"_s);
}

QCoro::Task<void> GateController::probeConnectivity()
{
    // Probes asked for while another step shows do nothing.
    if (m_step != GateStep::signIn)
        co_return;
    QPointer<GateController> self(this);
    const std::optional<QUrl> url = Network::endpoint(m_identityUrl, u"/api/whoami"_s);
    if (!url) {
        // Nothing was configured, or what was is refused (the configuration's log says why): no
        // connection can help, so the step says where the address is set. (The log's redaction
        // would hide the file's path.)
        if (!std::exchange(m_loggedNotConfigured, true))
            Log(u"onboarding"_s)
                .warn(u"Sign-in is unavailable: the sign-in service has no usable address. Set "
                      u"PLUMETTA_IDENTITY_URL, or identity_url in services.ini in the configuration folder "
                      u"(see the README)"_s);
        // The warning is written once per controller through std::exchange, while the error phase
        // is set on every probe.
        setSignInPhase(CorvaneSignInScreen::Phase::error(notConfiguredMessage()));
        co_return;
    }
    QNetworkRequest request = Network::request(*url, m_probeTimeoutMs);
    // The body is capped at 64 KiB; only whether an answer came matters, not what it says.
    const Network::Answer answer = co_await Network::finish(m_network.get(request), 64 * 1024);
    if (!self)
        co_return;
    // Any HTTP answer means the host is there, also one whose body was too large to keep reading.
    const bool answered = answer.isHttp() || answer.tooLarge;
    // An answer gives the ready phase, or an error showing the account's sign-in reason; no answer
    // gives the offline phase.
    setSignInPhase(answered ? readySignInPhase() : CorvaneSignInScreen::Phase::offline());
}

QString GateController::notConfiguredMessage()
{
    const QString where = u"Set PLUMETTA_IDENTITY_URL, or identity_url in %1 (see the README)."_s.arg(servicesFile());
    const std::optional<ServiceConfig::RefusedAddress> refused
        = ServiceConfig::refusedAddress(ServiceConfig::Service::Identity);
    // No refused address means none was given at all; otherwise the message says why the given one
    // was refused.
    if (!refused)
        return u"Sign-in isn't set up: no sign-in service address is configured. "_s + where;
    QString why;
    switch (refused->why) {
    case ServiceConfig::Refusal::invalid: why = u"it is not a valid address"_s; break;
    case ServiceConfig::Refusal::insecure:
        why = u"it must be https, or http on a loopback host (127.0.0.1, ::1, localhost)"_s;
        break;
    case ServiceConfig::Refusal::notOrigin:
        why = u"it must be a scheme, a host and a port only, with no path, query, fragment or user information"_s;
        break;
    }
    // A non-empty shown form goes in parentheses after the word given; an empty one leaves the
    // parentheses out.
    const QString address = refused->shown.isEmpty() ? QString() : u" ("_s + refused->shown + u')';
    return u"Sign-in isn't set up: the sign-in service address given%1 is refused: %2. "_s.arg(address, why) + where;
}

bool GateController::identityServiceConfigured() const
{
    // The same endpoint check as probeConnectivity's, with no request sent.
    return Network::endpoint(m_identityUrl, u"/api/whoami"_s).has_value();
}

CorvaneSignInScreen::Phase GateController::readySignInPhase() const
{
    const std::optional<QString> reason = m_account ? m_account->signInReason() : std::nullopt;
    // A reason from the account turns the ready phase into an error phase showing it, so the user
    // still sees why sign-in is asked.
    return reason ? CorvaneSignInScreen::Phase::error(*reason) : CorvaneSignInScreen::Phase::ready();
}

void GateController::startSignIn(ProviderHint provider)
{
    // m_isWorking blocks a second sign-in while one runs; resetting the phase to ready clears any
    // earlier error, which the busy display would otherwise uncover once the sign-in ends.
    if (m_isWorking)
        return;
    m_isWorking = true;
    setSignInPhase(CorvaneSignInScreen::Phase::ready());
    Tasks::start(this, runSignIn(provider), u"gate sign-in"_s);
}

QCoro::Task<void> GateController::runSignIn(ProviderHint provider)
{
    QPointer<GateController> self(this);
    if (!m_account)
        co_return;
    const SignInResult result = co_await m_account->beginSignIn(provider);
    if (!self)
        co_return;
    // Working ends before routing, so the phase stops showing busy while routeAfterAuth may move
    // the gate elsewhere.
    setWorking(false);
    switch (result.kind) {
    case SignInResult::Kind::success: {
        // m_isNewUser is true only while routeAfterAuth runs and is reset afterwards if the
        // controller still exists.
        m_isNewUser = m_account && m_account->lastSignInWasNewUser();
        co_await routeAfterAuth(m_isNewUser);
        if (self)
            m_isNewUser = false;
        co_return;
    }
    case SignInResult::Kind::cancelled: setSignInPhase(readySignInPhase()); co_return;
    case SignInResult::Kind::failed:
        // The probe runs first: an offline or not-configured phase it sets stays, otherwise the
        // failure's message replaces its ready phase.
        co_await probeConnectivity();
        if (!self)
            co_return;
        // Offline, or not configured at all: the probe's sentence says more than the failure's.
        if (!(m_signInPhase == CorvaneSignInScreen::Phase::offline()) && identityServiceConfigured())
            setSignInPhase(CorvaneSignInScreen::Phase::error(result.message));
        co_return;
    }
}

void GateController::cancelSignIn()
{
    // The working flag is cleared here without waiting for runSignIn; its cancelled result later
    // sets the ready or reason phase again.
    if (m_account)
        m_account->cancelSignIn();
    m_isWorking = false;
    setSignInPhase(CorvaneSignInScreen::Phase::ready());
}

void GateController::retry() { Tasks::start(this, probeConnectivity(), u"gate probe"_s); }

// --- welcome step ------------------------------------------------------------------------------

void GateController::setAppOptIn(bool on)
{
    // An unchanged value returns without marking the choice touched, so only a real change sets
    // the touched flag.
    if (on == m_choice.appOptIn)
        return;
    m_choice.appOptInTouched = true;
    m_choice.appOptIn = on;
    Q_EMIT welcomeChanged();
}

void GateController::setStudioOptIn(bool on)
{
    if (on == m_choice.studioOptIn)
        return;
    m_choice.studioOptInTouched = true;
    m_choice.studioOptIn = on;
    Q_EMIT welcomeChanged();
}

void GateController::welcomeAppeared() { Tasks::start(this, fetchMarketingVisibility(), u"marketing lookup"_s); }

QCoro::Task<void> GateController::fetchMarketingVisibility()
{
    QPointer<GateController> self(this);
    const auto session = m_account ? m_account->currentSession() : std::nullopt;
    // The visible lists are replaced whole; the submission later reports an opt-in as on only for
    // a list in this set.
    const QSet<QString> visible = co_await m_consent.fetchMarketingVisibility(session);
    if (!self)
        co_return;
    m_visibleLists = visible;
    Q_EMIT welcomeChanged();
}

void GateController::continueWelcome()
{
    // Guards against a double submission; the flag is cleared only after completeOnboarding
    // returns, and only if the controller still exists.
    if (m_isWorking)
        return;
    m_isWorking = true;
    Tasks::start(this, submitWelcomeConsent(), u"welcome consent"_s);
}

QCoro::Task<void> GateController::submitWelcomeConsent()
{
    QPointer<GateController> self(this);
    const auto session = m_account ? m_account->currentSession() : std::nullopt;
    // Without a session nothing is sent or acknowledged, and the gate goes straight to completion.
    if (session) {
        const bool recorded = co_await m_consent.submitWelcomeTerms(*session);
        if (!self)
            co_return;
        // A failed terms record is only tracked; the marketing consent and the acknowledgement
        // still go ahead.
        if (!recorded)
            AnalyticsHook::track(u"welcome_terms_capture_failed"_s);
        co_await m_consent.submitMarketingConsent(*session, m_visibleLists, m_choice);
        if (!self)
            co_return;
        AnalyticsHook::track(
            u"welcome_consent_submitted"_s,
            {{u"app_opt_in"_s, m_visibleLists.contains(WelcomeConsentClient::appList) && m_choice.appOptIn},
             {u"studio_opt_in"_s, m_visibleLists.contains(WelcomeConsentClient::studioList) && m_choice.studioOptIn},
             {u"app_slug"_s, WelcomeConsentClient::appSlug}});
        QCoro::Task<void> done = WelcomeAcknowledgementStore::acknowledgeAway(session->accountID);
        co_await std::move(done);
        if (!self)
            co_return;
    }
    co_await completeOnboarding();
    if (self)
        m_isWorking = false;
}

// --- demonstration -----------------------------------------------------------------------------

void GateController::postFirstDemoPlumet(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Blank text, or any phase other than compose, is ignored; the phase then moves to celebrate,
    // so each compose phase creates at most one plumet.
    if (trimmed.isEmpty() || m_demoPhase != DemoPhase::compose)
        return;
    m_demoCreated = false;
    if (m_store) {
        // A failed create is logged, m_demoCreated stays false, and the demo still moves on to
        // celebrate.
        try {
            m_store->createPlumet(QString(), trimmed);
            m_demoCreated = true;
            AnalyticsHook::track(u"onboarding_demo_plumet_created"_s);
        } catch (const std::exception &e) {
            Log(u"onboarding"_s).warn(u"demo_plumet_create_failed error="_s + QString::fromUtf8(e.what()));
        }
    }
    m_demoPhase = DemoPhase::celebrate;
    Q_EMIT demoChanged();
}

void GateController::finishDemo()
{
    // Stored first, so completeOnboarding skips the demo on later runs.
    Preferences::shared().setValue(demoAcknowledgedKey, true);
    AnalyticsHook::track(u"onboarding_demo_completed"_s);
    if (m_callbacks.onComplete)
        m_callbacks.onComplete();
}

// Leaving the demo without finishing it also counts as acknowledged, but onComplete is not called
// here.
void GateController::demoDisappeared() { Preferences::shared().setValue(demoAcknowledgedKey, true); }
