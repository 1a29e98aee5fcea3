#pragma once

#include <QString>

#include <exception>

// An error of the OAuth client. Its description is our own fixed text: it never holds a URL, a
// query, a code, a state or a token (the network layer's own messages name the URL). Never
// reaches a user as such: OAuthDriver, the only code that receives one, turns each into a
// CorvaneError (cancelled, or failed with this description as its reason), which views show.
class OAuthError : public std::exception
{
public:
    // Failures of the client itself.
    inline static const QString generalDomain = QStringLiteral("OAuthGeneralErrorDomain");
    // Error answers of the authorization server, carried by the redirect.
    inline static const QString authorizationDomain = QStringLiteral("OAuthAuthorizationErrorDomain");

    // Codes of the general domain.
    enum GeneralCode {
        userCanceledAuthorizationFlow = -3,
        browserUnavailable = -4,
        networkError = -5,
        invalidDiscoveryDocument = -6,
        stateMismatch = -15,
        timedOut = -16, // the browser left the flow pending past its time-out
    };
    // Codes of the authorization domain.
    enum AuthorizationCode {
        accessDenied = -2,
        otherAuthorizationError = -1,
    };

    OAuthError(const QString &domain, int code, const QString &description)
        : m_domain(domain)
        , m_code(code)
        , m_description(description)
        , m_what(description.toUtf8())
    {
    }

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

    bool isCancellation() const { return m_domain == generalDomain && m_code == userCanceledAuthorizationFlow; }

    static OAuthError cancelled()
    {
        return OAuthError(generalDomain, userCanceledAuthorizationFlow, QStringLiteral("The sign-in was cancelled."));
    }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_what;
};
