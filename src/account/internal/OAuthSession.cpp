/*
 * Matches one redirect URL against one pending authorization request and completes the session
 * once. resume compares the raw scheme, then the host and path, against the request's redirect
 * URL, and only then reads the query: state first, then error, then code. cancel and fail complete
 * with an error. complete sets m_done and takes the completion out of the member before calling
 * it, so any later call does nothing.
 */
#include "account/internal/OAuthSession.h"

#include <QUrlQuery>

namespace {

// The scheme exactly as written: QUrl lower-cases it.
QString rawScheme(const QString &text)
{
    // indexOf gives -1 when there is no colon, and a leading colon gives 0; both give the empty
    // text. For "myapp:/cb" the result is "myapp".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon <= 0 ? QString() : text.left(colon);
}

} // namespace

OAuthSession::OAuthSession(const OAuthAuthorizationRequest &request, Completion completion)
    : m_request(request)
    , m_completion(std::move(completion))
{
}

bool OAuthSession::resume(const QString &rawUrl)
{
    if (m_done)
        return false;
    const QUrl &redirect = m_request.redirectURL();
    // In StrictMode isValid is false for text that QUrl would otherwise fix up, so such a URL is
    // refused as not ours.
    const QUrl url(rawUrl, QUrl::StrictMode);
    // The scheme is compared case-sensitively on the raw texts, and the host and path through
    // QUrl. The query and fragment are not compared, since the query carries the answer.
    if (!url.isValid() || rawScheme(rawUrl) != rawScheme(redirect.toString(QUrl::FullyEncoded))
        || url.host() != redirect.host() || url.path() != redirect.path()) {
        return false;
    }

    const QUrlQuery query(url);
    // An absent key gives nullopt, which stays apart from a key that is present with an empty
    // value.
    const auto value = [&query](const QString &key) -> std::optional<QString> {
        if (!query.hasQueryItem(key))
            return std::nullopt;
        return query.queryItemValue(key, QUrl::FullyDecoded);
    };
    const std::optional<QString> state = value(QStringLiteral("state"));
    // State is checked before error and code, so a redirect with a wrong state completes with
    // stateMismatch even when it also carries an error.
    if (state != m_request.state()) {
        complete(std::nullopt,
                 OAuthError(OAuthError::generalDomain, OAuthError::stateMismatch,
                            QStringLiteral("The sign-in answer did not match the request that was sent.")));
        return true;
    }
    if (const std::optional<QString> error = value(QStringLiteral("error"))) {
        if (*error == QLatin1String("access_denied")) {
            complete(std::nullopt,
                     OAuthError(OAuthError::authorizationDomain, OAuthError::accessDenied,
                                QStringLiteral("The sign-in was declined.")));
        } else {
            complete(std::nullopt,
                     OAuthError(OAuthError::authorizationDomain, OAuthError::otherAuthorizationError,
                                QStringLiteral("The sign-in service refused the sign-in.")));
        }
        return true;
    }
    // Success only means there was no error key. The code may still be absent and then reaches the
    // completion as nullopt.
    complete(OAuthAuthorizationResponse{value(QStringLiteral("code")), state}, std::nullopt);
    return true;
}

void OAuthSession::cancel()
{
    if (!m_done)
        complete(std::nullopt, OAuthError::cancelled());
}

void OAuthSession::fail(const OAuthError &error)
{
    if (!m_done)
        complete(std::nullopt, error);
}

void OAuthSession::complete(const std::optional<OAuthAuthorizationResponse> &response,
                            const std::optional<OAuthError> &error)
{
    // This is set before the callback runs, so a resume, cancel or fail reached from inside the
    // completion does nothing.
    m_done = true;
    // Moved out first: the completion may drop the last owner of this session.
    Completion completion = std::move(m_completion);
    // A moved-from std::function has an unspecified state; assigning nullptr makes the member
    // empty for certain.
    m_completion = nullptr;
    if (completion)
        completion(this, response, error);
}
