/*
 * Runs one Sign in with Apple request and turns the controller's callbacks into an awaitable
 * result. authorize makes the controller, a delegate and a presentation provider, and puts all
 * three in the delegate's retained list. It starts the request for full name and email, then waits
 * on a SharedResult. The delegate settles that result on its first callback and releases the three
 * objects through the event loop, so none is destroyed inside the callback still running on it.
 * The presentation maker is one static shared by every driver in the process.
 */
#include "account/SignInWithAppleDriver.h"

#include "account/AppleAuthorizationController.h"
#include "account/CorvaneError.h"
#include "foundation/SharedResult.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringDecoder>

#include <memory>

namespace {

using AppleAuthorization = SignInWithAppleDriver::AppleAuthorization;

// Gives nullopt both for absent bytes and for bytes that are not valid UTF-8, so a garbled code is
// treated as a missing one.
std::optional<QString> utf8Text(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    // hasError reports invalid input seen during the decode; such text is dropped rather than
    // returned with replacement characters.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Resumes the awaiting sign-in once, with the first outcome; later callbacks are dropped.
class SIWADelegate : public AppleAuthorizationControllerDelegate
{
public:
    // The first finish empties this pointer, which is what turns every later callback into a
    // no-op.
    std::shared_ptr<SharedResult<AppleAuthorization>> continuation;
    // Keeps the delegate and the provider alive while the request runs.
    QList<std::shared_ptr<void>> retainCycleBreakers;

    // A credential with a readable authorization code resolves. A missing credential or code fails
    // with authorizationFailed and a short reason tag. An identity token that is not UTF-8 becomes
    // nullopt instead of failing the sign-in.
    void didComplete(const std::optional<AppleIDCredential> &credential) override
    {
        std::exception_ptr error;
        std::optional<AppleAuthorization> value;
        if (!credential) {
            error
                = std::make_exception_ptr(CorvaneError::authorizationFailed(QStringLiteral("siwa_missing_credential")));
        } else if (const std::optional<QString> code = utf8Text(credential->authorizationCode)) {
            value = AppleAuthorization{*code,
                                       utf8Text(credential->identityToken),
                                       credential->user,
                                       credential->givenName,
                                       credential->familyName,
                                       credential->email};
        } else {
            error = std::make_exception_ptr(CorvaneError::authorizationFailed(QStringLiteral("siwa_missing_authcode")));
        }
        finish(std::move(value), error);
    }

    void didFail(int code, const QString &description) override
    {
        // Only the controller's cancel code maps to authorizationCancelled; any other code fails
        // with the controller's own description as the reason.
        const CorvaneError error = code == AppleAuthorizationController::canceledCode
            ? CorvaneError::authorizationCancelled()
            : CorvaneError::authorizationFailed(description);
        finish(std::nullopt, std::make_exception_ptr(error));
    }

private:
    void finish(std::optional<AppleAuthorization> value, std::exception_ptr error)
    {
        // Moving the pointer out and resetting it leaves continuation empty, so a second call to
        // finish skips straight to the release step.
        if (const auto c = std::move(continuation)) {
            continuation.reset();
            // An empty value always comes with an error from both callers, so fail is never given
            // a null exception.
            if (value)
                c->resolve(std::move(*value));
            else
                c->fail(error);
        }
        // Released from the event loop: this object may be among them.
        QList<std::shared_ptr<void>> held = std::move(retainCycleBreakers);
        // Leaves the list in a known empty state after the move, so a later finish has nothing
        // left to release.
        retainCycleBreakers.clear();
        // The queued lambda holds the copies; they drop on the event loop after this callback has
        // returned, possibly destroying this delegate there.
        if (!held.isEmpty())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [held] {}, Qt::QueuedConnection);
    }
};

// Passes the caller's anchor on as it is: a process without widgets has no window to make.
class AnchorAsGiven : public ApplePresentationContextProvider
{
public:
    explicit AnchorAsGiven(QObject *anchor)
        : m_anchor(anchor)
    {
    }
    // Null once the anchor object has been destroyed, since QPointer follows its lifetime.
    QObject *presentationAnchor() override { return m_anchor.data(); }

private:
    QPointer<QObject> m_anchor;
};

// A function-local static: setPresentationFactory writes it and every authorize call reads it.
SignInWithAppleDriver::PresentationFactory &presentationFactory()
{
    static SignInWithAppleDriver::PresentationFactory factory;
    return factory;
}

} // namespace

SignInWithAppleDriver::SignInWithAppleDriver(const CorvaneConfig &config,
                                             AppleAuthorizationController::Factory controllers)
    : m_config(config)
    , m_controllers(std::move(controllers))
{
}

void SignInWithAppleDriver::setPresentationFactory(PresentationFactory factory)
{
    presentationFactory() = std::move(factory);
}

QCoro::Task<AppleAuthorization> SignInWithAppleDriver::authorize(QObject *anchor)
{
    // A fresh controller for each call, taken from the injected factory when one was given.
    std::shared_ptr<AppleAuthorizationController> controller
        = m_controllers ? m_controllers() : AppleAuthorizationController::create();
    auto delegate = std::make_shared<SIWADelegate>();
    std::shared_ptr<ApplePresentationContextProvider> provider
        = presentationFactory() ? presentationFactory()(anchor) : std::make_shared<AnchorAsGiven>(anchor);
    auto result = SharedResult<AppleAuthorization>::create();
    delegate->continuation = result;
    // The delegate holds itself and the others here, so all three outlive the awaiting frame until
    // the first callback releases them.
    delegate->retainCycleBreakers = {delegate, provider, controller};
    // The controller gets only raw pointers; their lifetime rests on the list above.
    controller->performRequests({QStringLiteral("fullName"), QStringLiteral("email")}, delegate.get(), provider.get());
    co_return co_await SharedResult<AppleAuthorization>::wait(result, CancellationToken());
}
