#include "support/StandInAuthService.h"

#include "support/StandInHttp.h"
#include "support/StandInIdentityService.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>

// m_baseUrl is filled by the call that starts listening, so baseUrl() is ready as soon as the
// object exists.
StandInAuthService::StandInAuthService(StandInIdentityService *identity, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_identity(identity)
    , m_baseUrl(StandInHttp::listenOnLoopback(this))
{
}

void StandInAuthService::setAccount(const QString &accountId, const QString &email)
{
    m_accountId = accountId;
    m_email = email;
}

void StandInAuthService::setExpectedClient(const QString &clientID, const QString &redirectUri, const QString &appSlug)
{
    m_clientID = clientID;
    m_redirectUri = redirectUri;
    m_appSlug = appSlug;
}

void StandInAuthService::setDiscoveryFault(int status, const QByteArray &body)
{
    m_discoveryStatus = status;
    m_discoveryBody = body;
}

// Returns the reason for the first rule that fails, or nullopt when all pass, so only one reason
// is reported per request. Every value is fully decoded before it is compared.
std::optional<QString> StandInAuthService::check(const QUrlQuery &query) const
{
    const auto value
        = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    const auto has = [&query](const char *key) { return query.hasQueryItem(QLatin1String(key)); };
    static const QRegularExpression base64url(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (value("response_type") != QLatin1String("code"))
        return QStringLiteral("response_type must be code");
    if (value("client_id") != m_clientID)
        return QStringLiteral("client_id must be ") + m_clientID;
    if (value("redirect_uri") != m_redirectUri)
        return QStringLiteral("redirect_uri must be ") + m_redirectUri;
    // With scopes set, the whole space-joined string must match, so order and count matter:
    // {"openid", "email"} accepts only "openid email". Unset, any space-separated list that holds
    // openid passes.
    if (m_expectedScopes) {
        if (value("scope") != m_expectedScopes->join(u' '))
            return QStringLiteral("scope must be ") + m_expectedScopes->join(u' ');
    } else if (!value("scope").split(QLatin1Char(' ')).contains(QLatin1String("openid"))) {
        return QStringLiteral("scope must hold openid");
    }
    // 32 bytes in unpadded base64url take 43 characters (32 * 4 / 3, rounded up). The pattern also
    // refuses '=' padding, '+' and '/'.
    for (const char *key : {"state", "nonce"}) {
        const QString v = value(key);
        if (v.size() != 43 || !base64url.match(v).hasMatch())
            return QString::fromLatin1(key) + QStringLiteral(" must be 32 random bytes in base64url");
    }
    if (value("code_challenge_method") != QLatin1String("S256"))
        return QStringLiteral("code_challenge_method must be S256");
    const QString challenge = value("code_challenge");
    if (challenge.size() != 43 || !base64url.match(challenge).hasMatch())
        return QStringLiteral("code_challenge must be a SHA-256 in base64url");
    // The parameter's presence alone is refused, even with an empty value.
    if (has("client_secret"))
        return QStringLiteral("no client secret may be sent");
    if (value("corvane_app_slug") != m_appSlug)
        return QStringLiteral("corvane_app_slug must be ") + m_appSlug;
    if (value("corvane_client_version").isEmpty() || value("corvane_lib_version").isEmpty())
        return QStringLiteral("the package's versions are missing");
    // provider may be left out, but when present it must be one of the three names.
    if (has("provider")) {
        static const QStringList providers{QStringLiteral("apple"), QStringLiteral("google"), QStringLiteral("email")};
        if (!providers.contains(value("provider")))
            return QStringLiteral("unknown provider");
    }
    // prompt is allowed only as select_account, and only together with provider=google.
    // prompt=select_account with no provider is refused.
    if (has("prompt")
        && (value("prompt") != QLatin1String("select_account") || value("provider") != QLatin1String("google")))
        return QStringLiteral("prompt is only select_account with google");
    return std::nullopt;
}

bool StandInAuthService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QString path = request.url().path();
    // This check comes before routing, so a POST to an unknown path gets 405 and a violation, not
    // 404.
    if (request.method() != QHttpServerRequest::Method::Get) {
        m_violations.append(QStringLiteral("method must be GET"));
        answer(socket, 405, R"({"error":"method"})");
        return true;
    }
    if (path == QLatin1String("/.well-known/openid-configuration")) {
        // The count rises before the fault check, so faulted fetches are counted too.
        ++m_discoveryCount;
        // A discovery fault is answered as given and records no violation.
        if (m_discoveryStatus != 0) {
            answer(socket, m_discoveryStatus, m_discoveryBody);
            return true;
        }
        const QString base = m_baseUrl.toString();
        QJsonObject document;
        document.insert(QStringLiteral("issuer"), base);
        document.insert(QStringLiteral("authorization_endpoint"), QString(base + QStringLiteral("/authorize")));
        document.insert(QStringLiteral("token_endpoint"), QString(base + QStringLiteral("/token")));
        document.insert(QStringLiteral("response_types_supported"), QJsonArray{QJsonValue(QStringLiteral("code"))});
        document.insert(QStringLiteral("code_challenge_methods_supported"),
                        QJsonArray{QJsonValue(QStringLiteral("S256"))});
        answer(socket, 200, QJsonDocument(document).toJson(QJsonDocument::Compact));
        return true;
    }
    if (path == QLatin1String("/authorize")) {
        Authorization record;
        record.query = QUrlQuery(request.url());
        // A refused request is still recorded, with status 400 and an empty code.
        if (const std::optional<QString> reason = check(record.query)) {
            m_violations.append(*reason);
            record.status = 400;
            m_authorizations.append(record);
            QJsonObject error;
            error.insert(QStringLiteral("error"), *reason);
            answer(socket, 400, QJsonDocument(error).toJson(QJsonDocument::Compact));
            return true;
        }
        QUrlQuery back;
        const QString state = record.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        // A denial still sends state back so the client can match the redirect, and it uses up no
        // serial number.
        if (m_denied) {
            back.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        } else {
            // The serial keeps codes unique; e.g. the first code for a state starting "abcdefgh"
            // is "code_1_abcdefgh".
            record.code = QStringLiteral("code_") + QString::number(++m_serial) + QStringLiteral("_") + state.left(8);
            if (m_identity) {
                m_identity->registerCode(
                    record.code, m_accountId, m_email,
                    record.query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded), m_redirectUri);
            }
            back.addQueryItem(QStringLiteral("code"), record.code);
        }
        back.addQueryItem(QStringLiteral("state"), state);
        // The redirect always goes to m_redirectUri, which check() has already required the
        // request to name.
        QUrl location(m_redirectUri);
        location.setQuery(back);
        record.status = 302;
        m_authorizations.append(record);
        answer(socket, 302, QByteArray(), location.toString(QUrl::FullyEncoded).toUtf8());
        return true;
    }
    // Returning false lets the base class pass the request on to missingHandler, which answers
    // 404.
    return false;
}

void StandInAuthService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    answer(socket, 404, R"({"error":"no such route"})");
}

void StandInAuthService::answer(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &location)
{
    // Only a given location adds a Location header, so only the 302 carries one. Every answer
    // claims application/json, even the empty-bodied redirect.
    QList<QPair<QByteArray, QByteArray>> extra;
    if (!location.isEmpty())
        extra.append({QByteArrayLiteral("Location"), location});
    socket->write(StandInHttp::answerHead(status, "application/json", body.size(), extra) + body);
}
