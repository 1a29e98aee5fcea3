#include "support/StandInIdentityService.h"

#include "platform/Clock.h"
#include "support/StandInHttp.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUuid>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cmath>
#include <memory>

namespace {

// How far a proof's "iat" may stand from this service's clock.
constexpr qint64 kProofWindowSeconds = 60;

QString randomText(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

QString isoDate(const QDateTime &t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + u'Z'; }

// Unpadded base64url only: no "=", no characters of the standard alphabet.
std::optional<QByteArray> fromBase64Url(const QByteArray &text)
{
    if (text.contains('=') || text.contains('+') || text.contains('/'))
        return std::nullopt;
    auto result
        = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

QByteArray toBase64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QJsonObject> compactObject(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct ParamBldFree
{
    void operator()(OSSL_PARAM_BLD *bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree
{
    void operator()(OSSL_PARAM *params) const { OSSL_PARAM_free(params); }
};
struct SigFree
{
    void operator()(ECDSA_SIG *sig) const { ECDSA_SIG_free(sig); }
};

// An ES256 check of `signature` (raw r‖s) over `message` with the public point x, y.
bool verifyES256(const QByteArray &x, const QByteArray &y, const QByteArray &message, const QByteArray &signature)
{
    if (x.size() != 32 || y.size() != 32 || signature.size() != 64)
        return false;
    const QByteArray point = QByteArray(1, '\x04') + x + y;
    const std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0)
        || !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                             size_t(point.size())))
        return false;
    const std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);

    // JOSE r‖s to the DER that OpenSSL verifies.
    const std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM *r = BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()), 32, nullptr);
    BIGNUM *s = BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()) + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char *der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        return false;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    const bool ok = md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
        && EVP_DigestVerify(md.get(), der, size_t(derLength),
                            reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
            == 1;
    OPENSSL_free(der);
    return ok;
}

} // namespace

// ---- set-up ---------------------------------------------------------------------------------------

StandInIdentityService::StandInIdentityService(QObject *parent)
    : QAbstractHttpServer(parent)
    , m_baseUrl(StandInHttp::listenOnLoopback(this))
{
}

void StandInIdentityService::installAsIdentity() { m_identityUrl.set(m_baseUrl.toString().toUtf8()); }

StandInIdentityService::Session StandInIdentityService::issue(const QString &accountId, const QString &email,
                                                              std::optional<QDateTime> expiresAt)
{
    ++m_serial;
    Session s;
    s.accountId = accountId;
    s.email = email;
    s.cas = QStringLiteral("cas_") + QString::number(m_serial) + u'_' + randomText(16);
    s.refreshToken = QStringLiteral("rt_") + QString::number(m_serial) + u'_' + randomText(16);
    s.expiresAt = expiresAt ? *expiresAt : Clock::shared().now().addSecs(m_sessionLifetime);
    m_sessions.insert(s.cas, s);
    m_refreshTokens.insert(s.refreshToken, s.cas);
    Q_EMIT tokenIssued(s.cas, accountId);
    return s;
}

StandInIdentityService::Session StandInIdentityService::createSession(const QString &accountId, const QString &email,
                                                                      std::optional<QDateTime> expiresAt)
{
    return issue(accountId, email, expiresAt);
}

void StandInIdentityService::registerCode(const QString &code, const QString &accountId, const QString &email,
                                          const QString &codeChallenge, const QString &redirectUri)
{
    m_codes.insert(code, Code{accountId, email, codeChallenge, redirectUri, false});
}

void StandInIdentityService::registerAppleCode(const QString &code, const QString &accountId, const QString &email,
                                               bool isNewUser)
{
    m_appleCodes.insert(code, Code{accountId, email, QString(), QString(), isNewUser});
}

void StandInIdentityService::expireToken(const QString &cas)
{
    auto it = m_sessions.find(cas);
    if (it != m_sessions.end())
        it->expiresAt = Clock::shared().now().addSecs(-1);
}

std::optional<StandInIdentityService::Session> StandInIdentityService::session(const QString &cas) const
{
    const auto it = m_sessions.constFind(cas);
    if (it == m_sessions.constEnd())
        return std::nullopt;
    return *it;
}

bool StandInIdentityService::isLive(const QString &cas) const
{
    const auto it = m_sessions.constFind(cas);
    return it != m_sessions.constEnd() && !m_revoked.contains(cas) && it->expiresAt > Clock::shared().now();
}

QString StandInIdentityService::endpointName(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::Exchange: return QStringLiteral("exchange");
    case Endpoint::Refresh: return QStringLiteral("refresh");
    case Endpoint::Revoke: return QStringLiteral("revoke");
    case Endpoint::AppleAuthcode: return QStringLiteral("apple authcode");
    case Endpoint::AppDataToken: return QStringLiteral("app-data token");
    case Endpoint::Geo: return QStringLiteral("geo");
    case Endpoint::ErrorEvents: return QStringLiteral("error events");
    case Endpoint::Health: return QStringLiteral("health");
    case Endpoint::Diagnostics: return QStringLiteral("diagnostics");
    case Endpoint::Whoami: return QStringLiteral("whoami");
    case Endpoint::Consents: return QStringLiteral("consents");
    case Endpoint::Unknown: break;
    }
    return QStringLiteral("unknown");
}

QString StandInIdentityService::pathOf(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::Exchange: return QStringLiteral("/api/app-sessions/exchange");
    case Endpoint::Refresh: return QStringLiteral("/api/app-sessions/refresh");
    case Endpoint::Revoke: return QStringLiteral("/api/sessions/revoke");
    case Endpoint::AppleAuthcode: return QStringLiteral("/api/integrations/apple/authcode");
    case Endpoint::AppDataToken: return QStringLiteral("/api/app-data-token");
    case Endpoint::Geo: return QStringLiteral("/api/geo");
    case Endpoint::ErrorEvents: return QStringLiteral("/api/error-events");
    case Endpoint::Health: return QStringLiteral("/health");
    case Endpoint::Diagnostics: return QStringLiteral("/diagnostics");
    case Endpoint::Whoami: return QStringLiteral("/api/whoami");
    case Endpoint::Consents: return QStringLiteral("/api/account/consents");
    case Endpoint::Unknown: break;
    }
    return QString();
}

// ---- answering ------------------------------------------------------------------------------------

StandInIdentityService::Answer StandInIdentityService::error(int status, const QString &code)
{
    return {status, QJsonDocument(QJsonObject{{QStringLiteral("error"), code}}).toJson(QJsonDocument::Compact), {}};
}

StandInIdentityService::Answer StandInIdentityService::refuse(const QString &reason)
{
    m_ledger.addViolation(reason);
    return error(400, reason);
}

bool StandInIdentityService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest record;
    record.take(request);
    record.path = request.url().path();
    record.query = request.query();
    if (record.path == QLatin1String("/api/app-events"))
        return handleAppEvent(record, socket);
    for (Endpoint e : {Endpoint::Exchange, Endpoint::Refresh, Endpoint::Revoke, Endpoint::AppleAuthcode,
                       Endpoint::AppDataToken, Endpoint::Geo, Endpoint::ErrorEvents, Endpoint::Health,
                       Endpoint::Diagnostics, Endpoint::Whoami, Endpoint::Consents}) {
        if (record.path == pathOf(e))
            record.endpoint = e;
    }
    record.bearer = record.bearerToken();

    const std::optional<Fault> fault
        = record.endpoint == Endpoint::Unknown ? std::nullopt : m_ledger.takeFault(record.endpoint);
    const bool overridden = fault && (fault->status != 0 || fault->drop);
    Answer answer = process(record, !overridden);
    // A dropped request has no effect, not even on the proofs seen: the HTTP layer may send the
    // very same bytes again on a new connection.
    if (fault && fault->drop)
        m_seenJti.remove(record.proofClaims.value(QStringLiteral("jti")).toString());
    if (fault && fault->status != 0) {
        answer = fault->body.isEmpty() ? error(fault->status, QStringLiteral("injected"))
                                       : Answer{fault->status, fault->body, {}};
    }
    if (fault)
        answer.headers += fault->headers;
    // An answer to HEAD has no body.
    if (record.method == "HEAD")
        answer.body.clear();

    const int index = m_ledger.record(record);
    Q_EMIT requestReceived(index);

    m_ledger.answer(this, socket, index, fault, [this, answer](QTcpSocket *target) {
        if (target)
            send(target, answer);
        return answer.status;
    });
    return true;
}

void StandInIdentityService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, error(404, QStringLiteral("no such route")));
}

void StandInIdentityService::send(QTcpSocket *socket, const Answer &answer)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write(StandInHttp::answerHead(answer.status, "application/json", answer.body.size(), answer.headers)
                  + answer.body);
}

std::optional<QString> StandInIdentityService::checkHeaders(const RecordedRequest &record) const
{
    if (record.method != "POST")
        return QStringLiteral("method must be POST, not ") + QString::fromUtf8(record.method);
    if (record.header("content-type") != "application/json")
        return QStringLiteral("Content-Type must be application/json");
    if (record.header("accept") != "application/json")
        return QStringLiteral("Accept must be application/json");
    const QByteArray client = record.header("corvane-client-version");
    if (client.isEmpty())
        return QStringLiteral("Corvane-Client-Version is missing");
    if (record.header("corvane-lib-version").isEmpty())
        return QStringLiteral("Corvane-Lib-Version is missing");
    if (record.header("user-agent") != "CorvaneAccount/0.9.2 (" + client + ')')
        return QStringLiteral("User-Agent must be CorvaneAccount/0.9.2 (<client version>), not ")
            + QString::fromUtf8(record.header("user-agent"));

    // The pipeline's headers in the pipeline's order.
    static const QList<QByteArray> order{"content-type",           "accept",        "user-agent", "corvane-lib-version",
                                         "corvane-client-version", "authorization", "dpop"};
    QList<QByteArray> seen;
    for (const auto &h : record.headers) {
        if (order.contains(h.first) && !seen.contains(h.first))
            seen.append(h.first);
    }
    QList<QByteArray> expected;
    for (const QByteArray &name : order) {
        if (seen.contains(name))
            expected.append(name);
    }
    if (seen != expected)
        return QStringLiteral("headers out of order: ") + QString::fromLatin1(seen.join(", "));

    const bool authenticated = record.endpoint == Endpoint::Revoke || record.endpoint == Endpoint::AppDataToken;
    if (!authenticated && (record.hasHeader("authorization") || record.hasHeader("dpop")))
        return endpointName(record.endpoint) + QStringLiteral(": no Authorization or DPoP expected");
    if (authenticated && record.bearer.isEmpty())
        return endpointName(record.endpoint) + QStringLiteral(": a bearer token is required");
    if (authenticated && !record.hasHeader("dpop") && m_requireProof)
        return endpointName(record.endpoint) + QStringLiteral(": a DPoP proof is required");
    return std::nullopt;
}

std::optional<QString> StandInIdentityService::checkProof(const QByteArray &proof, const QByteArray &method,
                                                          const QString &htu, const QString &bearer,
                                                          QJsonObject *claimsOut)
{
    const QList<QByteArray> parts = proof.split('.');
    if (parts.size() != 3)
        return QStringLiteral("DPoP: not three segments");
    const auto headerJson = fromBase64Url(parts.at(0));
    const auto claimsJson = fromBase64Url(parts.at(1));
    const auto signature = fromBase64Url(parts.at(2));
    if (!headerJson || !claimsJson || !signature)
        return QStringLiteral("DPoP: a segment is not unpadded base64url");
    const auto header = compactObject(*headerJson);
    const auto claims = compactObject(*claimsJson);
    if (!header || !claims)
        return QStringLiteral("DPoP: a segment is not a JSON object");
    if (QJsonDocument(*header).toJson(QJsonDocument::Compact) != *headerJson
        || QJsonDocument(*claims).toJson(QJsonDocument::Compact) != *claimsJson)
        return QStringLiteral("DPoP: JSON is not in compact form with sorted keys");

    if (sortedKeys(*header) != QStringList{QStringLiteral("alg"), QStringLiteral("jwk"), QStringLiteral("typ")})
        return QStringLiteral("DPoP: header must hold exactly alg, jwk, typ");
    if (header->value(QStringLiteral("typ")) != QStringLiteral("dpop+jwt"))
        return QStringLiteral("DPoP: typ must be dpop+jwt");
    if (header->value(QStringLiteral("alg")) != QStringLiteral("ES256"))
        return QStringLiteral("DPoP: alg must be ES256");
    const QJsonObject jwk = header->value(QStringLiteral("jwk")).toObject();
    if (sortedKeys(jwk)
            != QStringList{QStringLiteral("crv"), QStringLiteral("kty"), QStringLiteral("x"), QStringLiteral("y")}
        || jwk.value(QStringLiteral("kty")) != QStringLiteral("EC")
        || jwk.value(QStringLiteral("crv")) != QStringLiteral("P-256"))
        return QStringLiteral("DPoP: jwk must be an EC P-256 key with exactly crv, kty, x, y");
    const auto x = fromBase64Url(jwk.value(QStringLiteral("x")).toString().toLatin1());
    const auto y = fromBase64Url(jwk.value(QStringLiteral("y")).toString().toLatin1());
    if (!x || !y || x->size() != 32 || y->size() != 32)
        return QStringLiteral("DPoP: jwk coordinates must be 32 bytes");
    if (!verifyES256(*x, *y, parts.at(0) + '.' + parts.at(1), *signature))
        return QStringLiteral("DPoP: the signature does not verify against the jwk");

    const QStringList expectedClaims{QStringLiteral("ath"), QStringLiteral("htm"), QStringLiteral("htu"),
                                     QStringLiteral("iat"), QStringLiteral("jti")};
    if (sortedKeys(*claims) != expectedClaims)
        return QStringLiteral("DPoP: claims must be exactly ath, htm, htu, iat, jti");
    if (claims->value(QStringLiteral("htm")).toString() != QString::fromLatin1(method))
        return QStringLiteral("DPoP: htm does not name the method");
    if (claims->value(QStringLiteral("htu")).toString() != htu)
        return QStringLiteral("DPoP: htu ") + claims->value(QStringLiteral("htu")).toString()
            + QStringLiteral(" is not ") + htu;
    const QJsonValue iat = claims->value(QStringLiteral("iat"));
    const double iatValue = iat.toDouble();
    if (!iat.isDouble() || iatValue != std::floor(iatValue)
        || std::fabs(iatValue - double(Clock::shared().now().toSecsSinceEpoch())) > kProofWindowSeconds)
        return QStringLiteral("DPoP: iat is not a whole second near now");
    const auto jti = fromBase64Url(claims->value(QStringLiteral("jti")).toString().toLatin1());
    if (!jti || jti->size() != 16)
        return QStringLiteral("DPoP: jti must be 16 bytes in base64url");
    const QByteArray ath = toBase64Url(QCryptographicHash::hash(bearer.toUtf8(), QCryptographicHash::Sha256));
    if (claims->value(QStringLiteral("ath")).toString().toLatin1() != ath)
        return QStringLiteral("DPoP: ath is not the hash of the bearer token");
    if (claimsOut)
        *claimsOut = *claims;
    return std::nullopt;
}

std::optional<QString> StandInIdentityService::verifyProof(RecordedRequest &record)
{
    QJsonObject claims;
    if (auto why
        = checkProof(record.header("dpop"), record.method, m_baseUrl.toString() + record.path, record.bearer, &claims))
        return why;
    const QString jti = claims.value(QStringLiteral("jti")).toString();
    if (m_seenJti.contains(jti))
        return QStringLiteral("DPoP: jti used before");
    m_seenJti.insert(jti);
    record.proofClaims = claims;
    return std::nullopt;
}

StandInIdentityService::Answer StandInIdentityService::process(RecordedRequest &record, bool applyEffect)
{
    if (record.endpoint == Endpoint::Unknown)
        return refuse(QStringLiteral("unknown endpoint: ") + QString::fromUtf8(record.method) + u' ' + record.path);
    if (record.endpoint == Endpoint::Geo) {
        if (record.method != "GET")
            return refuse(QStringLiteral("geo: method must be GET, not ") + QString::fromUtf8(record.method));
        if (!record.body.isEmpty() || !record.query.isEmpty())
            return refuse(QStringLiteral("geo: no body or query expected"));
        return {m_geoStatus, m_geoBody, {}};
    }
    // Error telemetry is no account-package request: its own rules.
    if (record.endpoint == Endpoint::ErrorEvents)
        return handleErrorEvents(record, applyEffect);
    if (record.endpoint == Endpoint::Health || record.endpoint == Endpoint::Diagnostics)
        return processDiagnostics(record, applyEffect);
    if (record.endpoint == Endpoint::Whoami || record.endpoint == Endpoint::Consents)
        return processOnboarding(record, applyEffect);
    if (const auto why = checkHeaders(record))
        return refuse(*why);
    if (record.hasHeader("dpop")) {
        if (const auto why = verifyProof(record))
            return refuse(*why);
    }
    if (!record.query.isEmpty())
        return refuse(endpointName(record.endpoint) + QStringLiteral(": no query expected"));

    if (record.endpoint == Endpoint::Revoke) {
        if (!record.body.isEmpty())
            return refuse(QStringLiteral("revoke: no body expected"));
        return handleRevoke(record, applyEffect);
    }

    const auto body = compactObject(record.body);
    if (!body)
        return refuse(endpointName(record.endpoint) + QStringLiteral(": body is not a JSON object"));
    if (body->value(QStringLiteral("app_slug")).toString() != m_appSlug)
        return refuse(endpointName(record.endpoint) + QStringLiteral(": app_slug must be ") + m_appSlug);
    for (auto it = body->constBegin(); it != body->constEnd(); ++it) {
        if (!it.value().isString())
            return refuse(endpointName(record.endpoint) + QStringLiteral(": ") + it.key()
                          + QStringLiteral(" must be a string"));
    }

    QStringList allowed;
    QStringList required{QStringLiteral("app_slug")};
    switch (record.endpoint) {
    case Endpoint::Exchange:
        required << QStringLiteral("code");
        allowed << QStringLiteral("code_verifier") << QStringLiteral("redirect_uri") << QStringLiteral("client_version")
                << QStringLiteral("install_id");
        break;
    case Endpoint::Refresh:
        required << QStringLiteral("refresh_token");
        allowed << QStringLiteral("client_version");
        break;
    case Endpoint::AppleAuthcode:
        required << QStringLiteral("authorization_code");
        allowed << QStringLiteral("identity_token") << QStringLiteral("install_id");
        break;
    default: break;
    }
    for (const QString &key : required) {
        if (!body->contains(key))
            return refuse(endpointName(record.endpoint) + QStringLiteral(": ") + key + QStringLiteral(" is required"));
    }
    for (const QString &key : body->keys()) {
        if (!required.contains(key) && !allowed.contains(key))
            return refuse(endpointName(record.endpoint) + QStringLiteral(": unexpected key ") + key);
    }

    switch (record.endpoint) {
    case Endpoint::Exchange: return handleExchange(*body, applyEffect);
    case Endpoint::Refresh: return handleRefresh(*body, applyEffect);
    case Endpoint::AppleAuthcode: return handleAppleAuthcode(*body, applyEffect);
    case Endpoint::AppDataToken: return handleAppDataToken(record);
    default: break;
    }
    return refuse(QStringLiteral("unreachable"));
}

StandInIdentityService::Answer StandInIdentityService::sessionAnswer(const Session &s) const
{
    const QJsonObject o{{QStringLiteral("ok"), true},
                        {QStringLiteral("cas"), s.cas},
                        {QStringLiteral("refresh_token"), s.refreshToken},
                        {QStringLiteral("expires_in"), Clock::shared().now().secsTo(s.expiresAt)},
                        {QStringLiteral("expires_at"), isoDate(s.expiresAt)},
                        {QStringLiteral("corvane_account_id"), s.accountId},
                        {QStringLiteral("email"), s.email},
                        {QStringLiteral("app_slug"), m_appSlug}};
    return {200, QJsonDocument(o).toJson(QJsonDocument::Compact), {}};
}

StandInIdentityService::Answer StandInIdentityService::handleExchange(const QJsonObject &body, bool applyEffect)
{
    const QString code = body.value(QStringLiteral("code")).toString();
    const auto it = m_codes.constFind(code);
    if (it == m_codes.constEnd())
        return error(400, QStringLiteral("invalid_grant"));
    const Code registered = *it;
    const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
    const QString challenge
        = QString::fromLatin1(toBase64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
    if (!registered.challenge.isEmpty() && challenge != registered.challenge)
        return error(400, QStringLiteral("invalid_grant"));
    if (!registered.redirectUri.isEmpty()
        && body.value(QStringLiteral("redirect_uri")).toString() != registered.redirectUri)
        return error(400, QStringLiteral("invalid_grant"));
    if (!applyEffect)
        return sessionAnswer(Session{registered.accountId, registered.email, QStringLiteral("cas_unused"),
                                     QStringLiteral("rt_unused"), Clock::shared().now()});
    m_codes.remove(code); // one-time
    return sessionAnswer(issue(registered.accountId, registered.email, std::nullopt));
}

StandInIdentityService::Answer StandInIdentityService::handleRefresh(const QJsonObject &body, bool applyEffect)
{
    const QString token = body.value(QStringLiteral("refresh_token")).toString();
    const auto it = m_refreshTokens.constFind(token);
    if (it == m_refreshTokens.constEnd())
        return error(400, QStringLiteral("invalid_grant"));
    const Session old = m_sessions.value(*it);
    if (!applyEffect)
        return sessionAnswer(old);
    m_refreshTokens.remove(token);
    m_spentRefreshTokens.insert(token);
    return sessionAnswer(issue(old.accountId, old.email, std::nullopt));
}

StandInIdentityService::Answer StandInIdentityService::handleRevoke(const RecordedRequest &record, bool applyEffect)
{
    if (!isLive(record.bearer))
        return error(401, QStringLiteral("unauthorized"));
    if (applyEffect)
        m_revoked.insert(record.bearer);
    return {200, "{\"ok\":true}", {}};
}

StandInIdentityService::Answer StandInIdentityService::handleAppleAuthcode(const QJsonObject &body, bool applyEffect)
{
    const QString code = body.value(QStringLiteral("authorization_code")).toString();
    const auto it = m_appleCodes.constFind(code);
    if (it == m_appleCodes.constEnd())
        return error(400, QStringLiteral("invalid_grant"));
    const Code registered = *it;
    if (!applyEffect)
        return {200, "{\"ok\":true}", {}};
    m_appleCodes.remove(code);
    const Session s = issue(registered.accountId, registered.email, std::nullopt);
    const QJsonObject o{{QStringLiteral("ok"), true},
                        {QStringLiteral("corvane_account_id"), s.accountId},
                        {QStringLiteral("email"), s.email},
                        {QStringLiteral("cas"), s.cas},
                        {QStringLiteral("refresh_token"), s.refreshToken},
                        {QStringLiteral("expires_at"), isoDate(s.expiresAt)},
                        {QStringLiteral("is_new_user"), registered.isNewUser}};
    return {200, QJsonDocument(o).toJson(QJsonDocument::Compact), {}};
}

StandInIdentityService::Answer StandInIdentityService::handleAppDataToken(const RecordedRequest &record)
{
    if (!isLive(record.bearer))
        return error(401, QStringLiteral("unauthorized"));
    const QJsonObject o{{QStringLiteral("ok"), true},
                        {QStringLiteral("app_data_token"), QString(QStringLiteral("adt_") + randomText(12))},
                        {QStringLiteral("expires_at"), isoDate(Clock::shared().now().addSecs(900))}};
    return {200, QJsonDocument(o).toJson(QJsonDocument::Compact), {}};
}

// ---- error telemetry ------------------------------------------------------------------------------

namespace {

bool isLowerHex(const QString &text, qsizetype length)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]+$"));
    return text.size() == length && hex.match(text).hasMatch();
}

bool isLowerUuid(const QString &text)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(text).hasMatch();
}

bool isWireTime(const QString &text)
{
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
    if (!time.match(text).hasMatch())
        return false;
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")).isValid();
}

bool isWholeNumber(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == std::floor(value.toDouble());
}

enum class Type { string, number, boolean, array };

bool hasType(const QJsonValue &value, Type type)
{
    switch (type) {
    case Type::string: return value.isString();
    case Type::number: return isWholeNumber(value);
    case Type::boolean: return value.isBool();
    case Type::array: return value.isArray();
    }
    return false;
}

// Required keys must be there with their type; optional ones may be absent but never null; no other key.
std::optional<QString> checkKeys(const QJsonObject &object, const QList<QPair<QString, Type>> &required,
                                 const QList<QPair<QString, Type>> &optional, const QString &where)
{
    QStringList known;
    for (const auto &[key, type] : required) {
        known.append(key);
        if (!object.contains(key))
            return where + QStringLiteral(": ") + key + QStringLiteral(" is required");
        if (!hasType(object.value(key), type))
            return where + QStringLiteral(": ") + key + QStringLiteral(" has the wrong type");
    }
    for (const auto &[key, type] : optional) {
        known.append(key);
        if (object.contains(key) && !hasType(object.value(key), type))
            return where + QStringLiteral(": ") + key + QStringLiteral(" must be absent or of its type, never null");
    }
    for (const QString &key : object.keys()) {
        if (!known.contains(key))
            return where + QStringLiteral(": unexpected key ") + key;
    }
    return std::nullopt;
}

std::optional<QString> checkErrorEvent(const QJsonObject &event, const QString &where)
{
    if (auto why = checkKeys(event,
                             {{QStringLiteral("client_event_id"), Type::string},
                              {QStringLiteral("severity"), Type::string},
                              {QStringLiteral("category"), Type::string},
                              {QStringLiteral("fingerprint"), Type::string},
                              {QStringLiteral("message_template"), Type::string},
                              {QStringLiteral("count"), Type::number},
                              {QStringLiteral("first_seen"), Type::string},
                              {QStringLiteral("last_seen"), Type::string},
                              {QStringLiteral("signed_in"), Type::boolean},
                              {QStringLiteral("online"), Type::boolean}},
                             {{QStringLiteral("spec_id"), Type::string},
                              {QStringLiteral("exception_type"), Type::string},
                              {QStringLiteral("top_frames"), Type::array},
                              {QStringLiteral("frame_digest"), Type::string},
                              {QStringLiteral("breadcrumbs"), Type::array},
                              {QStringLiteral("session_uptime_seconds"), Type::number}},
                             where))
        return why;
    if (!isLowerUuid(event.value(QStringLiteral("client_event_id")).toString()))
        return where + QStringLiteral(": client_event_id is not a lower-case UUID");
    if (!isLowerHex(event.value(QStringLiteral("fingerprint")).toString(), 16))
        return where + QStringLiteral(": fingerprint is not 16 lower-case hex digits");
    if (event.contains(QStringLiteral("frame_digest"))
        && !isLowerHex(event.value(QStringLiteral("frame_digest")).toString(), 12))
        return where + QStringLiteral(": frame_digest is not 12 lower-case hex digits");
    if (event.value(QStringLiteral("message_template")).toString().size() > 256)
        return where + QStringLiteral(": message_template is longer than 256 characters");
    if (event.value(QStringLiteral("count")).toDouble() < 1)
        return where + QStringLiteral(": count must be at least 1");
    for (const QString &key : {QStringLiteral("first_seen"), QStringLiteral("last_seen")}) {
        if (!isWireTime(event.value(key).toString()))
            return where + QStringLiteral(": ") + key + QStringLiteral(" is not yyyy-MM-ddTHH:mm:ss.SSSZ");
    }
    if (event.contains(QStringLiteral("session_uptime_seconds"))) {
        const double uptime = event.value(QStringLiteral("session_uptime_seconds")).toDouble();
        if (uptime < 0 || std::fmod(uptime, 30) != 0)
            return where + QStringLiteral(": session_uptime_seconds is not a multiple of 30");
    }
    if (event.contains(QStringLiteral("top_frames"))) {
        const QJsonArray frames = event.value(QStringLiteral("top_frames")).toArray();
        if (frames.size() > 3)
            return where + QStringLiteral(": more than 3 top_frames");
        for (const QJsonValue &frame : frames) {
            if (!frame.isString())
                return where + QStringLiteral(": a top frame is not a string");
        }
    }
    if (event.contains(QStringLiteral("breadcrumbs"))) {
        const QJsonArray crumbs = event.value(QStringLiteral("breadcrumbs")).toArray();
        if (crumbs.size() > 10)
            return where + QStringLiteral(": more than 10 breadcrumbs");
        for (const QJsonValue &crumb : crumbs) {
            if (!crumb.isObject())
                return where + QStringLiteral(": a breadcrumb is not an object");
            if (auto why = checkKeys(crumb.toObject(),
                                     {{QStringLiteral("ts"), Type::string},
                                      {QStringLiteral("level"), Type::string},
                                      {QStringLiteral("category"), Type::string},
                                      {QStringLiteral("msg"), Type::string}},
                                     {}, where + QStringLiteral(" breadcrumb")))
                return why;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> StandInIdentityService::checkErrorBatch(const QByteArray &body) const
{
    if (body.size() > 262144)
        return QStringLiteral("error events: body larger than 262144 bytes");
    const auto batch = compactObject(body);
    if (!batch)
        return QStringLiteral("error events: body is not a JSON object");
    const QString where = QStringLiteral("error events");
    if (auto why = checkKeys(*batch,
                             {{QStringLiteral("schema_version"), Type::number},
                              {QStringLiteral("batch_id"), Type::string},
                              {QStringLiteral("daily_token"), Type::string},
                              {QStringLiteral("app_slug"), Type::string},
                              {QStringLiteral("platform"), Type::string},
                              {QStringLiteral("app_version"), Type::string},
                              {QStringLiteral("os_version"), Type::string},
                              {QStringLiteral("events"), Type::array}},
                             {}, where))
        return why;
    if (batch->value(QStringLiteral("schema_version")).toDouble() != 1)
        return where + QStringLiteral(": schema_version must be 1");
    if (!isLowerUuid(batch->value(QStringLiteral("batch_id")).toString()))
        return where + QStringLiteral(": batch_id is not a lower-case UUID");
    if (!isLowerHex(batch->value(QStringLiteral("daily_token")).toString(), 16))
        return where + QStringLiteral(": daily_token is not 16 lower-case hex digits");
    if (batch->value(QStringLiteral("app_slug")).toString() != m_appSlug)
        return where + QStringLiteral(": app_slug must be ") + m_appSlug;
    const QJsonArray events = batch->value(QStringLiteral("events")).toArray();
    if (events.isEmpty() || events.size() > 50)
        return where + QStringLiteral(": 1 to 50 events expected, not ") + QString::number(events.size());
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (!events.at(i).isObject())
            return where + QStringLiteral(": event ") + QString::number(i) + QStringLiteral(" is not an object");
        if (auto why = checkErrorEvent(events.at(i).toObject(), where + QStringLiteral(" event ") + QString::number(i)))
            return why;
    }
    return std::nullopt;
}

StandInIdentityService::Answer StandInIdentityService::handleErrorEvents(const RecordedRequest &record,
                                                                         bool applyEffect)
{
    if (record.method != "POST")
        return refuse(QStringLiteral("error events: method must be POST, not ") + QString::fromUtf8(record.method));
    if (record.header("content-type") != "application/json")
        return refuse(QStringLiteral("error events: Content-Type must be application/json"));
    if (record.hasHeader("authorization"))
        return refuse(QStringLiteral("error events: no Authorization expected"));
    if (!record.query.isEmpty())
        return refuse(QStringLiteral("error events: no query expected"));
    if (auto why = checkErrorBatch(record.body))
        return refuse(*why);
    if (applyEffect)
        m_errorBatches.append(QJsonDocument::fromJson(record.body).object());
    return {200, QByteArrayLiteral("{\"ok\":true}"), {}};
}

// ---- diagnostics ------------------------------------------------------------------------------------

StandInIdentityService::Answer StandInIdentityService::processDiagnostics(RecordedRequest &record, bool applyEffect)
{
    if (!record.query.isEmpty())
        return refuse(endpointName(record.endpoint) + QStringLiteral(": no query expected"));
    if (record.endpoint == Endpoint::Health) {
        if (record.method != "HEAD")
            return refuse(QStringLiteral("health: method must be HEAD, not ") + QString::fromUtf8(record.method));
        return {200, {}, {}};
    }
    if (record.method != "POST")
        return refuse(QStringLiteral("diagnostics: method must be POST, not ") + QString::fromUtf8(record.method));
    if (record.hasHeader("dpop"))
        return refuse(QStringLiteral("diagnostics: no DPoP expected"));
    if (record.bearer.isEmpty())
        return refuse(QStringLiteral("diagnostics: a bearer token is required"));
    if (!isLive(record.bearer))
        return error(401, QStringLiteral("unauthorized"));
    return handleDiagnosticsUpload(record, applyEffect);
}

StandInIdentityService::Answer StandInIdentityService::handleDiagnosticsUpload(const RecordedRequest &record,
                                                                               bool applyEffect)
{
    if (record.header("accept") != "application/json")
        return refuse(QStringLiteral("diagnostics: Accept must be application/json"));
    const QByteArray contentType = record.header("content-type");
    static const QByteArray typePrefix = "multipart/form-data; boundary=";
    const QByteArray boundary = contentType.startsWith(typePrefix) ? contentType.mid(typePrefix.size()) : QByteArray();
    static const QByteArray boundaryPrefix = "plumetta-diag-";
    const QByteArray uuid = boundary.mid(boundaryPrefix.size());
    if (!boundary.startsWith(boundaryPrefix) || uuid.size() != 36 || uuid != uuid.toUpper()
        || QUuid::fromString(QLatin1StringView(uuid)).toString(QUuid::WithoutBraces).toUpper().toLatin1() != uuid)
        return refuse(
            QStringLiteral("diagnostics: Content-Type must be multipart/form-data; boundary=plumetta-diag-<UUID>, not ")
            + QString::fromUtf8(contentType));

    // The two parts, byte for byte as the client frames them.
    const QByteArray &body = record.body;
    const QByteArray metadataHead = "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    const QByteArray separator = "\r\n--" + boundary + "\r\n";
    const QByteArray closing = "\r\n--" + boundary + "--\r\n";
    if (!body.startsWith(metadataHead))
        return refuse(QStringLiteral("diagnostics: the body must open with the metadata part"));
    const qsizetype metadataEnd = body.indexOf(separator, metadataHead.size());
    if (metadataEnd < 0)
        return refuse(QStringLiteral("diagnostics: no second part"));
    const QByteArray metadataText = body.mid(metadataHead.size(), metadataEnd - metadataHead.size());
    const qsizetype blobAt = metadataEnd + separator.size();
    static const QByteArray blobDisposition = "Content-Disposition: form-data; name=\"blob\"; filename=\"";
    if (body.mid(blobAt, blobDisposition.size()) != blobDisposition)
        return refuse(QStringLiteral("diagnostics: the second part must be \"blob\" with a file name"));
    const qsizetype nameAt = blobAt + blobDisposition.size();
    static const QByteArray blobHeadEnd = "\"\r\nContent-Type: application/zip\r\n\r\n";
    const qsizetype nameEnd = body.indexOf(blobHeadEnd, nameAt);
    if (nameEnd < 0)
        return refuse(QStringLiteral("diagnostics: the blob part must be application/zip"));
    const QString filename = QString::fromUtf8(body.mid(nameAt, nameEnd - nameAt));
    static const QRegularExpression namePattern(QStringLiteral("^plumetta-mac-[0-9]+\\.zip$"));
    if (!namePattern.match(filename).hasMatch())
        return refuse(QStringLiteral("diagnostics: file name ") + filename
                      + QStringLiteral(" is not plumetta-mac-<seconds>.zip"));
    const qsizetype archiveAt = nameEnd + blobHeadEnd.size();
    if (!body.endsWith(closing) || body.size() - closing.size() < archiveAt)
        return refuse(QStringLiteral("diagnostics: the body must end with the closing delimiter"));
    const QByteArray archive = body.mid(archiveAt, body.size() - closing.size() - archiveAt);
    if (!archive.startsWith("PK\x03\x04"))
        return refuse(QStringLiteral("diagnostics: the blob is not a ZIP archive"));

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(metadataText, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(QStringLiteral("diagnostics: metadata is not a JSON object"));
    const QJsonObject metadata = doc.object();
    const QStringList keys{
        QStringLiteral("client_kind"), QStringLiteral("client_role"), QStringLiteral("client_version"),
        QStringLiteral("codec"),       QStringLiteral("extra"),       QStringLiteral("kind"),
        QStringLiteral("os_version"),  QStringLiteral("session_id"),  QStringLiteral("terminate_reason")};
    if (sortedKeys(metadata) != keys)
        return refuse(QStringLiteral("diagnostics: metadata keys must be ") + keys.join(QStringLiteral(", ")));
    const QString kind = metadata.value(QStringLiteral("kind")).toString();
    if (kind != QStringLiteral("manual") && kind != QStringLiteral("auto"))
        return refuse(QStringLiteral("diagnostics: kind must be manual or auto"));
    if (metadata.value(QStringLiteral("client_kind")).toString() != QStringLiteral("plumetta-mac"))
        return refuse(QStringLiteral("diagnostics: client_kind must be plumetta-mac"));
    if (!metadata.value(QStringLiteral("extra")).isObject())
        return refuse(QStringLiteral("diagnostics: extra must be an object"));

    if (!applyEffect)
        return {200, {}, {}};
    m_diagnosticReports.append({record.bearer, boundary, filename, metadataText, metadata, archive});
    const QString code
        = m_diagnosticsShortCode.value_or(QStringLiteral("DX-") + QString::number(m_diagnosticReports.size()));
    return {200, QJsonDocument(QJsonObject{{QStringLiteral("short_code"), code}}).toJson(QJsonDocument::Compact), {}};
}

// --- App events ---------------------------------------------------------------------------------

bool StandInIdentityService::handleAppEvent(RecordedRequest record, QTcpSocket *socket)
{
    record.bearer = record.bearerToken();
    QString violation;
    if (record.method != "POST")
        violation = QStringLiteral("app event: method ") + QString::fromUtf8(record.method);
    else if (record.header("content-type") != "application/json" || record.header("accept") != "application/json")
        violation = QStringLiteral("app event: not JSON headers");
    else if (!QJsonDocument::fromJson(record.body).isObject())
        violation = QStringLiteral("app event: body is not a JSON object");
    else if (record.hasHeader("authorization") != record.hasHeader("x-corvane-app-session")
             || (record.hasHeader("authorization") && record.bearer.toUtf8() != record.header("x-corvane-app-session")))
        violation = QStringLiteral("app event: token headers disagree");
    Answer answer{m_appEventStatus, m_appEventBody, {}};
    if (!violation.isEmpty()) {
        m_ledger.addViolation(violation);
        answer = error(400, violation);
    }
    record.status = answer.status;
    m_appEvents.append(record);
    send(socket, answer);
    Q_EMIT appEventReceived();
    return true;
}

// --- Onboarding ---------------------------------------------------------------------------------

StandInIdentityService::Answer StandInIdentityService::processOnboarding(RecordedRequest &record, bool applyEffect)
{
    if (record.endpoint == Endpoint::Whoami) {
        if (record.method != "GET")
            return refuse(QStringLiteral("whoami: method must be GET, not ") + QString::fromUtf8(record.method));
        if (!record.body.isEmpty() || !record.query.isEmpty())
            return refuse(QStringLiteral("whoami: no body or query expected"));
        return {m_whoamiStatus, m_whoamiBody, {}};
    }
    if (record.method != "POST")
        return refuse(QStringLiteral("consents: method must be POST, not ") + QString::fromUtf8(record.method));
    if (record.header("accept") != "application/json" || record.header("content-type") != "application/json")
        return refuse(QStringLiteral("consents: Accept and Content-Type must be application/json"));
    if (!record.query.isEmpty())
        return refuse(QStringLiteral("consents: no query expected"));
    if (record.bearer.isEmpty())
        return refuse(QStringLiteral("consents: a bearer token is required"));
    if (!record.hasHeader("dpop") && m_requireProof)
        return refuse(QStringLiteral("consents: a DPoP proof is required"));
    if (record.hasHeader("dpop")) {
        if (const auto why = verifyProof(record))
            return refuse(*why);
    }
    if (!isLive(record.bearer))
        return error(401, QStringLiteral("unauthorized"));
    const QJsonDocument doc = QJsonDocument::fromJson(record.body);
    const QJsonObject body = doc.object();
    const QString kind = body.value(QStringLiteral("kind")).toString();
    const QJsonObject expected{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("version"), QStringLiteral("v1-2026-06")},
        {QStringLiteral("surface"), QStringLiteral("plumetta_mac_welcome")},
        {QStringLiteral("verbatim_text"),
         QStringLiteral("By creating an account you agree to the Terms of Service and Privacy Policy.")}};
    if (!doc.isObject() || body != expected || (kind != QLatin1String("terms") && kind != QLatin1String("privacy")))
        return refuse(QStringLiteral("consents: unexpected body ") + QString::fromUtf8(record.body));
    const QString accountId = m_sessions.value(record.bearer).accountId;
    if (kind == QLatin1String("privacy") && !consentKinds(accountId).contains(QStringLiteral("terms")))
        return refuse(QStringLiteral("consents: privacy before terms"));
    if (applyEffect)
        m_consents.append({accountId, kind, record.body});
    return {200, QByteArrayLiteral("{\"ok\":true}"), {}};
}

QStringList StandInIdentityService::consentKinds(const QString &accountId) const
{
    QStringList kinds;
    for (const Consent &c : m_consents) {
        if (c.accountId == accountId)
            kinds.append(c.kind);
    }
    return kinds;
}
