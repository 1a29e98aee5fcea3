#pragma once

#include <QAbstractHttpServer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

class QTcpSocket;
class StandInIdentityService;

// A stand-in for the maker's auth host (the OpenID Connect issuer), for tests. It listens on
// 127.0.0.1 on a free port and answers two GET requests:
//
//   /.well-known/openid-configuration   the discovery document: issuer, authorization_endpoint,
//                                       token_endpoint, response type "code", method "S256"
//   /authorize                          checks every parameter of the authorization request, then
//                                       answers 302 to "<redirect>?code=…&state=…" (or
//                                       "?error=access_denied&state=…" when the test denies)
//
// The code it hands out is registered with the identity stand-in, for the account the test chose,
// with the request's code challenge and redirect URI, so the exchange that follows works. A
// request that breaks a rule is answered 400 and its reason appended to violations().
class StandInAuthService : public QAbstractHttpServer
{
public:
    struct Authorization
    {
        QUrlQuery query; // the authorization request's parameters
        QString code;    // the code handed out; empty when denied or refused
        int status = 0;  // what was answered
    };

    explicit StandInAuthService(StandInIdentityService *identity, QObject *parent = nullptr);

    // "http://127.0.0.1:<port>": the issuer.
    QUrl baseUrl() const { return m_baseUrl; }

    // The account the next authorizations sign in (default "ca_stand_in", "user@example.com").
    void setAccount(const QString &accountId, const QString &email);
    // What the parameters must name (defaults: "plumetta-mac", "plumetta://auth/callback", "plumetta").
    void setExpectedClient(const QString &clientID, const QString &redirectUri, const QString &appSlug);
    // The exact scopes, in order, the application's configuration asks for (unset: any list that
    // holds "openid").
    void setExpectedScopes(const QStringList &scopes) { m_expectedScopes = scopes; }
    // The next authorizations redirect with "error=access_denied".
    void setDenied(bool denied) { m_denied = denied; }
    // Discovery answers with this status and body instead (0 restores the document).
    void setDiscoveryFault(int status, const QByteArray &body = {});

    const QList<Authorization> &authorizations() const { return m_authorizations; }
    int discoveryCount() const { return m_discoveryCount; }
    const QStringList &violations() const { return m_violations; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &location = {});
    std::optional<QString> check(const QUrlQuery &query) const;

    StandInIdentityService *m_identity;
    QUrl m_baseUrl;
    QString m_accountId = QStringLiteral("ca_stand_in");
    QString m_email = QStringLiteral("user@example.com");
    QString m_clientID = QStringLiteral("plumetta-mac");
    QString m_redirectUri = QStringLiteral("plumetta://auth/callback");
    QString m_appSlug = QStringLiteral("plumetta");
    bool m_denied = false;
    std::optional<QStringList> m_expectedScopes;
    int m_discoveryStatus = 0;
    QByteArray m_discoveryBody;
    int m_serial = 0;
    int m_discoveryCount = 0;
    QList<Authorization> m_authorizations;
    QStringList m_violations;
};
