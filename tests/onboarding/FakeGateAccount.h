#pragma once

#include "onboarding/GateAccount.h"

#include <QList>

#include <qcoro/qcorosignal.h>

// The gate's account side for tests: the test sets the state and finishes each sign-in.
class FakeGateAccount : public GateAccount
{
    Q_OBJECT

public:
    bool authenticated = false;
    bool authenticating = false;
    bool newUser = false;
    bool lastsUntilQuit = false;
    std::optional<WelcomeConsentClient::Session> session;
    int signInCalls = 0;
    int cancelCalls = 0;
    int signInsEnded = 0;
    std::function<std::optional<QString>(const QUrl &, const QString &, const QString &)> proof;

    bool isAuthenticated() const override { return authenticated; }
    bool isAuthenticating() const override { return authenticating; }
    QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint>) override
    {
        ++signInCalls;
        co_await qCoro(this, &FakeGateAccount::signInFinished);
        ++signInsEnded;
        co_return m_result;
    }
    bool lastSignInWasNewUser() const override { return newUser; }
    bool signInLastsUntilQuit() const override { return lastsUntilQuit; }
    std::optional<WelcomeConsentClient::Session> currentSession() const override
    {
        return authenticated ? session : std::nullopt;
    }
    void cancelSignIn() override { ++cancelCalls; }
    std::optional<QString> generateDPoPProof(const QUrl &htu, const QString &htm, const QString &token) const override
    {
        return proof ? proof(htu, htm, token) : std::nullopt;
    }

    // Ends the pending sign-in; a success signs the given account in first.
    void finishSignIn(const SignInResult &result)
    {
        m_result = result;
        Q_EMIT signInFinished();
    }
    void signIn(const WelcomeConsentClient::Session &s, bool isNew)
    {
        session = s;
        newUser = isNew;
        authenticated = true;
        Q_EMIT authenticatedChanged();
    }
    void signOut()
    {
        authenticated = false;
        Q_EMIT authenticatedChanged();
    }

Q_SIGNALS:
    void signInFinished();

private:
    SignInResult m_result;
};
