#pragma once

#include "account/internal/OAuthAuthorizationRequest.h"
#include "account/internal/OAuthError.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What the redirect of a successful authorization carries.
struct OAuthAuthorizationResponse
{
    std::optional<QString> authorizationCode;
    std::optional<QString> state;
};

// A presented authorization request waiting for its redirect. It completes exactly once: with
// the response of a redirect it took, or with an error (an error redirect, a wrong state, the
// browser failing to open, a cancel). Lives on the main thread.
class OAuthSession
{
public:
    using Completion
        = std::function<void(OAuthSession *session, const std::optional<OAuthAuthorizationResponse> &response,
                             const std::optional<OAuthError> &error)>;

    OAuthSession(const OAuthAuthorizationRequest &request, Completion completion);

    const OAuthAuthorizationRequest &request() const { return m_request; }
    bool isDone() const { return m_done; }

    // Takes the URL as the answer to this request when its scheme (compared on the raw text), host
    // and path are those of the redirect URL, and completes; otherwise answers false and stays
    // pending. A wrong state or an error answer completes with an error (the URL was still ours).
    bool resume(const QString &rawUrl);
    bool resume(const QUrl &url) { return resume(url.toString(QUrl::FullyEncoded)); }

    // Completes at once with the general error -3; nothing when already done.
    void cancel();
    // Completes with the error; nothing when already done.
    void fail(const OAuthError &error);

private:
    void complete(const std::optional<OAuthAuthorizationResponse> &response, const std::optional<OAuthError> &error);

    OAuthAuthorizationRequest m_request;
    Completion m_completion;
    bool m_done = false;
};
