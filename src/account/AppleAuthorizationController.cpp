#include "account/AppleAuthorizationController.h"

std::unique_ptr<AppleAuthorizationController> AppleAuthorizationController::create()
{
    return std::make_unique<LinuxAppleAuthorizationController>();
}

void LinuxAppleAuthorizationController::performRequests(const QStringList &,
                                                        AppleAuthorizationControllerDelegate *delegate,
                                                        ApplePresentationContextProvider *)
{
    if (delegate)
        delegate->didFail(unavailableCode, QStringLiteral("Sign in with Apple is not available on this system."));
}
