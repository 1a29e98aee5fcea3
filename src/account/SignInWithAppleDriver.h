#pragma once

#include "account/CorvaneConfig.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// One native Sign in with Apple request through the system's authorization controller, turned
// into an AppleAuthorization or a CorvaneError. One driver serves one request.
class SignInWithAppleDriver
{
public:
    struct AppleAuthorization
    {
        QString authorizationCode;
        std::optional<QString> identityToken;
        QString userIdentifier;
        std::optional<QString> givenName;
        std::optional<QString> familyName;
        std::optional<QString> email;
    };

    explicit SignInWithAppleDriver(const CorvaneConfig &config);

    const CorvaneConfig &config() const { return m_config; }

    // Shows the sheet attached to `anchor` (a window; anything else gets a new window). Throws
    // authorizationCancelled when the user closes the sheet (code 1001), authorizationFailed
    // otherwise. Resumed exactly once, whatever the controller reports after its first answer.
    QCoro::Task<AppleAuthorization> authorize(QObject *anchor);

private:
    CorvaneConfig m_config;
};
