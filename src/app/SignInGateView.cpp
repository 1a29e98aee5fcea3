/*
 * Builds the sign-in gate's content: a sign-in screen whose provider buttons start a sign-in
 * through the subscription service and whose cancel goes to the account bridge's manager. The
 * screen's phase is worked out from the service's authenticating flag and the last failure
 * message. It is worked out again whenever that flag changes, and again after each sign-in ends. A
 * successful sign-in calls the gate's onComplete callback once the phase is shown.
 */
#include "app/SignInGateView.h"

#include "account/CorvaneAccountManager.h"
#include "account/ui/CorvaneProviderButtonStyle.h"
#include "account/ui/CorvaneSignInScreen.h"
#include "foundation/Tasks.h"
#include "notes/PlumetTheme.h"
#include "platform/Network.h"
#include "platform/ServiceConfig.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"

#include <QImage>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QUrl websitePage(const QString &path)
{
    // A website endpoint that cannot be built yields an empty QUrl rather than stopping the screen
    // from being made.
    return Network::endpoint(ServiceConfig::url(ServiceConfig::Service::Website), path).value_or(QUrl());
}

} // namespace

SignInGateView::SignInGateView(SubscriptionService *service, CorvaneAccountBridge *bridge,
                               AppDelegate::GateCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_bridge(bridge)
    , m_callbacks(std::move(callbacks))
{
    // The screen's callbacks hold a guarded pointer, so a tap that arrives after the view is
    // destroyed does nothing.
    QPointer<SignInGateView> self(this);
    m_screen = new CorvaneSignInScreen(
        QImage(u":/icons/plumetta.svg"_s), u"Plumetta"_s, u"Sticky notes that follow you to every device."_s,
        CorvaneProviderButtonStyle::light(PlumetTheme::brand()), CorvaneSignInScreen::Phase::ready(),
        websitePage(u"/privacy/plumetta"_s), websitePage(u"/terms/plumetta"_s),
        [self](ProviderHint provider) {
            if (self)
                self->startSignIn(provider);
        },
        [self] {
            if (self && self->m_bridge)
                self->m_bridge->manager()->cancelSignIn();
        },
        {}, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_screen);
    if (m_service)
        connect(m_service, &SubscriptionService::isAuthenticatingChanged, this, &SignInGateView::showPhase);
    // Sets the starting phase, which is busy if a sign-in is already running when the gate is
    // made.
    showPhase();
}

void SignInGateView::showPhase()
{
    // Busy takes precedence over a stored error, and the error over ready.
    if (m_service && m_service->isAuthenticating())
        m_screen->setPhase(CorvaneSignInScreen::Phase::busy());
    else if (!m_error.isEmpty())
        m_screen->setPhase(CorvaneSignInScreen::Phase::error(m_error));
    else
        m_screen->setPhase(CorvaneSignInScreen::Phase::ready());
}

void SignInGateView::startSignIn(ProviderHint provider)
{
    if (!m_service)
        return;
    // Cleared before the sign-in starts, so the phase shown once it stops being busy never brings
    // back an earlier failure.
    m_error.clear();
    Tasks::start(this, runSignIn(provider), u"gate sign-in"_s);
}

QCoro::Task<void> SignInGateView::runSignIn(ProviderHint provider)
{
    // The coroutine may resume after the view is gone; the guard is checked before any member is
    // touched.
    QPointer<SignInGateView> self(this);
    const SignInResult result = co_await m_service->beginSignIn(provider);
    if (!self)
        co_return;
    switch (result.kind) {
    case SignInResult::Kind::success:
        // Success shows the phase before calling onComplete and returns without reaching the final
        // showPhase().
        showPhase();
        if (m_callbacks.onComplete)
            m_callbacks.onComplete();
        co_return;
    case SignInResult::Kind::failed:
        m_error = result.message;
        break;
    case SignInResult::Kind::cancelled:
        // A cancellation clears any error, so the screen returns to the ready buttons.
        m_error.clear();
        break;
    }
    showPhase();
}
