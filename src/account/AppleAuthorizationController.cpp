#include "account/AppleAuthorizationController.h"

namespace {
AppleAuthorizationController::Factory &factory()
{
    static AppleAuthorizationController::Factory f;
    return f;
}
} // namespace

std::unique_ptr<AppleAuthorizationController> AppleAuthorizationController::create()
{
    if (factory())
        return factory()();
    return std::make_unique<LinuxAppleAuthorizationController>();
}

void AppleAuthorizationController::setFactory(Factory f) { factory() = std::move(f); }

void LinuxAppleAuthorizationController::performRequests(const QStringList &,
                                                        AppleAuthorizationControllerDelegate *delegate,
                                                        ApplePresentationContextProvider *)
{
    if (delegate)
        delegate->didFail(unavailableCode, QStringLiteral("Sign in with Apple is not available on this system."));
}
