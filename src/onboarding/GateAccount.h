#pragma once

#include "account/ProviderHint.h"
#include "onboarding/WelcomeConsentClient.h"
#include "session/SignInResult.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// What the first-run gate uses of the account side: the signed-in state and its changes, the
// browser sign-in, the session in force and its proofs of possession.
class GateAccount : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isAuthenticated() const = 0;
    virtual bool isAuthenticating() const = 0;
    virtual QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint> provider) = 0;
    // Read right after a successful sign-in.
    virtual bool lastSignInWasNewUser() const = 0;
    virtual std::optional<WelcomeConsentClient::Session> currentSession() const = 0;
    virtual void cancelSignIn() = 0;
    // Why the user is asked to sign in, when it is not a first sign-in: shown on the sign-in step
    // until the user acts.
    virtual std::optional<QString> signInReason() const { return std::nullopt; }
    // The sign-in in force is kept in memory only (no keyring was set up to keep it): it lasts
    // until the program quits and is not remembered.
    virtual bool signInLastsUntilQuit() const { return false; }
    // What the sign-in step says while a sign-in in progress waits on the user elsewhere (the
    // keyring's window it asked for).
    virtual std::optional<QString> signInWaitNote() const { return std::nullopt; }
    // Nothing without a signer; throws (std::exception) when signing fails.
    virtual std::optional<QString> generateDPoPProof(const QUrl &htu, const QString &htm,
                                                     const QString &accessToken) const = 0;

Q_SIGNALS:
    void authenticatedChanged();
    void authenticatingChanged();
    // signInReason() may say something else now.
    void signInReasonChanged();
    // signInLastsUntilQuit() changed (a keyring keeps the sign-in now).
    void signInLastsUntilQuitChanged();
    void signInWaitNoteChanged();
};
