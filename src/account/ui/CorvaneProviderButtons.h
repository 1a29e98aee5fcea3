#pragma once

#include "account/ProviderHint.h"
#include "account/ui/CorvaneProviderButtonStyle.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class SignInButton;
class SignInTextButton;

// The sign-in buttons: "Sign in with Apple", "Sign in with Google" and "Continue with email", in
// that order, and "Cancel sign-in" under them while a sign-in is in progress and the host can
// cancel it. A tap only reports the provider's hint to the host; the buttons start nothing.
// While busy the three buttons are disabled and ignore taps.
class CorvaneProviderButtons : public QWidget
{
    Q_OBJECT

public:
    CorvaneProviderButtons(const CorvaneProviderButtonStyle &style, bool isBusy, std::function<void()> onCancelPending,
                           std::function<void(ProviderHint)> onTap, QWidget *parent = nullptr);

    // The host calls this as a sign-in starts and ends; an empty onCancelPending offers no cancel.
    void setBusy(bool isBusy, std::function<void()> onCancelPending);
    bool isBusy() const { return m_busy; }

private:
    SignInButton *addProviderButton(const QString &text, ProviderHint hint);

    bool m_busy = false;
    std::function<void()> m_onCancelPending;
    std::function<void(ProviderHint)> m_onTap;
    QList<SignInButton *> m_providerButtons;
    SignInTextButton *m_cancel = nullptr;
    // The provider button last chosen from the keyboard.
    QPointer<SignInButton> m_lastChosen;
};
