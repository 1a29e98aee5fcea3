#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The fields of an Apple ID credential as the system sheet hands them over (bytes as received).
struct AppleIDCredential
{
    std::optional<QByteArray> authorizationCode;
    std::optional<QByteArray> identityToken;
    QString user;
    std::optional<QString> givenName;
    std::optional<QString> familyName;
    std::optional<QString> email;
};

// What the sheet reports back: a credential (none when the authorization carried no Apple ID
// credential), or a failure with the platform's code and description. 1001 means the user
// cancelled.
class AppleAuthorizationControllerDelegate
{
public:
    virtual ~AppleAuthorizationControllerDelegate() = default;
    virtual void didComplete(const std::optional<AppleIDCredential> &credential) = 0;
    virtual void didFail(int code, const QString &description) = 0;
};

// Answers the window the sheet is attached to.
class ApplePresentationContextProvider
{
public:
    virtual ~ApplePresentationContextProvider() = default;
    virtual QObject *presentationAnchor() = 0;
};

// The system's Sign in with Apple sheet for one request.
class AppleAuthorizationController
{
public:
    static constexpr int canceledCode = 1001;

    virtual ~AppleAuthorizationController() = default;
    // Shows the sheet asking for `requestedScopes`; the delegate hears of the outcome, perhaps
    // before this returns. Neither pointer is owned.
    virtual void performRequests(const QStringList &requestedScopes, AppleAuthorizationControllerDelegate *delegate,
                                 ApplePresentationContextProvider *presentationContextProvider)
        = 0;

    // Makes the controller of one sign-in.
    using Factory = std::function<std::unique_ptr<AppleAuthorizationController>()>;
    // The system's controller: the Linux one.
    static std::unique_ptr<AppleAuthorizationController> create();
};

// Linux has no native Sign in with Apple: the request fails at once, so Apple users sign in
// through the browser with the provider "apple".
class LinuxAppleAuthorizationController : public AppleAuthorizationController
{
public:
    static constexpr int unavailableCode = 1000;

    void performRequests(const QStringList &requestedScopes, AppleAuthorizationControllerDelegate *delegate,
                         ApplePresentationContextProvider *presentationContextProvider) override;
};
