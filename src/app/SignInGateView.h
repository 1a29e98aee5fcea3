#pragma once

#include "account/ProviderHint.h"
#include "app/AppDelegate.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class CorvaneAccountBridge;
class CorvaneSignInScreen;
class SubscriptionService;

// The first-run gate's content until the onboarding flow exists: the account package's sign-in
// screen. A tap signs in through the browser; success closes the gate, a failure shows its
// message, a cancellation returns to the buttons. Busy while a sign-in runs.
class SignInGateView : public QWidget
{
    Q_OBJECT

public:
    SignInGateView(SubscriptionService *service, CorvaneAccountBridge *bridge, AppDelegate::GateCallbacks callbacks,
                   QWidget *parent = nullptr);

    CorvaneSignInScreen *screen() const { return m_screen; }

private:
    void startSignIn(ProviderHint provider);
    QCoro::Task<void> runSignIn(ProviderHint provider);
    void showPhase();

    QPointer<SubscriptionService> m_service;
    QPointer<CorvaneAccountBridge> m_bridge;
    AppDelegate::GateCallbacks m_callbacks;
    CorvaneSignInScreen *m_screen = nullptr;
    QString m_error;
};
