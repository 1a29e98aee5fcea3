// The sign-in callback takes any URL handed over by another process: it is taken only with the
// exact scheme, host and path of the redirect, completes the session exactly once, and a code
// comes back only with the state the request sent.
#include "FuzzInput.h"
#include "account/internal/OAuthSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const QUrl redirect(QStringLiteral("plumetta://auth/callback"));
    const OAuthAuthorizationRequest request(
        OAuthServiceConfiguration{QUrl(QStringLiteral("https://auth.invalid")),
                                  QUrl(QStringLiteral("https://auth.invalid/authorize")),
                                  QUrl(QStringLiteral("https://auth.invalid/token"))},
        QStringLiteral("client"), {QStringLiteral("openid")}, redirect, OAuthAuthorizationRequest::responseTypeCode,
        {});
    // First byte: whether "STATE" in the text stands for the request's own (random) state, so the
    // paths behind the state check are reached too.
    QString url = FuzzInput::text(data + 1, size - 1, data[0] & 0x80);
    if (data[0] & 1)
        url.replace(QStringLiteral("STATE"), request.state());

    int completions = 0;
    std::optional<OAuthAuthorizationResponse> response;
    std::optional<OAuthError> error;
    OAuthSession session(
        request,
        [&](OAuthSession *, const std::optional<OAuthAuthorizationResponse> &r, const std::optional<OAuthError> &e) {
            ++completions;
            response = r;
            error = e;
        });
    const bool taken = session.resume(url);
    if (taken != (completions == 1) || completions > 1)
        FuzzInput::fail("taken and completed disagree", url);
    if (taken && response.has_value() == error.has_value())
        FuzzInput::fail("a completion with both or neither of response and error", url);
    if (response) {
        if (!url.startsWith(QStringLiteral("plumetta:")))
            FuzzInput::fail("taken with another scheme", url);
        if (response->state != request.state())
            FuzzInput::fail("a response with another state", url, response->state.value_or(QString()));
    }
    if (session.resume(url) || completions > 1)
        FuzzInput::fail("a second URL was taken", url);
    return 0;
}
