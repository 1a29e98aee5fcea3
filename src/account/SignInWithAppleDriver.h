#pragma once

#include "account/AppleAuthorizationController.h"
#include "account/CorvaneConfig.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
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

    // `controllers` makes the system's controller for the request (AppleAuthorizationController::create
    // when empty).
    explicit SignInWithAppleDriver(const CorvaneConfig &config, AppleAuthorizationController::Factory controllers = {});

    const CorvaneConfig &config() const { return m_config; }

    // Makes what answers the window the sheet is attached to, for the caller's anchor. This library
    // has no widgets, so by default the anchor is passed on as it is; the account UI installs the
    // maker that gives an anchor that is no window a window of its own (AppleAnchorWindow).
    using PresentationFactory = std::function<std::shared_ptr<ApplePresentationContextProvider>(QObject *anchor)>;
    // An empty function restores the default.
    static void setPresentationFactory(PresentationFactory factory);

    // Shows the sheet attached to `anchor` (a window; with the account UI's maker installed,
    // anything else gets a new window). Throws
    // authorizationCancelled when the user closes the sheet (code 1001), authorizationFailed
    // otherwise. Resumed exactly once, whatever the controller reports after its first answer.
    QCoro::Task<AppleAuthorization> authorize(QObject *anchor);

private:
    CorvaneConfig m_config;
    AppleAuthorizationController::Factory m_controllers;
};
