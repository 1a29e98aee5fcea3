#include "support/StandInIdentityService.h"

#include "platform/Clock.h"
#include "support/StandInHttp.h"
#include "support/StandInIdentityWire.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QJsonDocument>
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

// Unpadded base64url only: no "=", no characters of the standard alphabet.
std::optional<QByteArray> fromBase64Url(const QByteArray &text)
{
    // Padding and standard-alphabet characters are refused up front so only the unpadded url-safe
    // form passes; AbortOnBase64DecodingErrors then fails on any other stray character.
    if (text.contains('=') || text.contains('+') || text.contains('/'))
        return std::nullopt;
    auto result
        = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// Deleters for unique_ptr, so each OpenSSL object below is freed on every early return.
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
    // P-256 coordinates and the r and s halves are 32 bytes each; other sizes fail before OpenSSL
    // is touched.
    if (x.size() != 32 || y.size() != 32 || signature.size() != 64)
        return false;
    // The 0x04 prefix marks an uncompressed point, the form the public-key parameter takes: 65
    // bytes in all.
    const QByteArray point = QByteArray(1, '\x04') + x + y;
    const std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0)
        || !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                             size_t(point.size())))
        return false;
    const std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    // The key is built from parameters: the group name and public point go to EVP_PKEY_fromdata as
    // a public key only.
    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);

    // JOSE r‖s to the DER that OpenSSL verifies.
    const std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    // r is the first 32 bytes of the JOSE signature and s the last 32, both big-endian.
    BIGNUM *r = BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()), 32, nullptr);
    BIGNUM *s = BN_bin2bn(reinterpret_cast<const unsigned char *>(signature.constData()) + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only on success; on failure they are freed here,
    // and BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char *der = nullptr;
    // With a null output pointer, i2d_ECDSA_SIG allocates the DER buffer itself; it is released
    // with OPENSSL_free below.
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        return false;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    // EVP_DigestVerify hashes the message with SHA-256 and checks the DER signature against it in
    // one call.
    const bool ok = md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
        && EVP_DigestVerify(md.get(), der, size_t(derLength),
                            reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
            == 1;
    OPENSSL_free(der);
    return ok;
}

} // namespace

using namespace StandInIdentityWire;

// ---- set-up ---------------------------------------------------------------------------------------

StandInIdentityService::StandInIdentityService(QObject *parent)
    : QAbstractHttpServer(parent)
    , m_baseUrl(StandInHttp::listenOnLoopback(this))
{
}

// Stores this server's base URL in m_identityUrl, as UTF-8 bytes.
void StandInIdentityService::installAsIdentity() { m_identityUrl.set(m_baseUrl.toString().toUtf8()); }

StandInIdentityService::Session StandInIdentityService::issue(const QString &accountId, const QString &email,
                                                              std::optional<QDateTime> expiresAt)
{
    // The serial makes each token distinct and shows issue order: the third call gives tokens
    // beginning "cas_3_" and "rt_3_", each followed by randomText(16).
    ++m_serial;
    Session s;
    s.accountId = accountId;
    s.email = email;
    s.cas = QStringLiteral("cas_") + QString::number(m_serial) + u'_' + randomText(16);
    s.refreshToken = QStringLiteral("rt_") + QString::number(m_serial) + u'_' + randomText(16);
    // Without an explicit expiry the session lasts m_sessionLifetime seconds from the shared
    // clock, so a test that moves that clock can expire it.
    s.expiresAt = expiresAt ? *expiresAt : Clock::shared().now().addSecs(m_sessionLifetime);
    m_sessions.insert(s.cas, s);
    // The refresh token maps back to the session's cas, which is the key of m_sessions.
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
    // Keyed by code, so registering the same code again replaces the earlier entry; the new-user
    // flag is false for these codes.
    m_codes.insert(code, Code{accountId, email, codeChallenge, redirectUri, false});
}

void StandInIdentityService::registerAppleCode(const QString &code, const QString &accountId, const QString &email,
                                               bool isNewUser)
{
    // These codes carry no challenge and no redirect URI; isNewUser fills the flag that
    // registerCode leaves false.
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
    // Live means known, not revoked and expiring strictly after now; a session that expires
    // exactly now is already dead.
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
    // Unknown, and any value outside the listed enumerators, yields "unknown".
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
    // Errors are compact JSON such as {"error":"no such route"} with no extra headers.
    return {status, QJsonDocument(QJsonObject{{QStringLiteral("error"), code}}).toJson(QJsonDocument::Compact), {}};
}

StandInIdentityService::Answer StandInIdentityService::refuse(const QString &reason)
{
    // Every refusal is a logged violation, unlike error, which answers without logging anything.
    m_ledger.addViolation(reason);
    return error(400, reason);
}

bool StandInIdentityService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest record;
    record.take(request);
    // Path and query are filled in here from the request's URL.
    record.path = request.url().path();
    record.query = request.query();
    // App events return before endpoint matching, fault injection and process; handleAppEvent
    // answers them itself.
    if (record.path == QLatin1String("/api/app-events"))
        return handleAppEvent(record, socket);
    // Each endpoint's path is compared in turn; a path that matches none leaves record.endpoint as
    // it was.
    for (Endpoint e : {Endpoint::Exchange, Endpoint::Refresh, Endpoint::Revoke, Endpoint::AppleAuthcode,
                       Endpoint::AppDataToken, Endpoint::Geo, Endpoint::ErrorEvents, Endpoint::Health,
                       Endpoint::Diagnostics, Endpoint::Whoami, Endpoint::Consents}) {
        if (record.path == pathOf(e))
            record.endpoint = e;
    }
    record.bearer = record.bearerToken();

    // Faults are taken per endpoint, so a request to an unknown path never consumes one.
    const std::optional<Fault> fault
        = record.endpoint == Endpoint::Unknown ? std::nullopt : m_ledger.takeFault(record.endpoint);
    const qint64 junk = fault ? fault->junkBytes : 0;
    // An overriding fault makes process run without effect: checks still run and violations are
    // still logged, but state is not changed. A fault that only adds headers lets the request take
    // effect.
    const bool overridden = fault && (fault->status != 0 || fault->drop || junk > 0);
    Answer answer = process(record, !overridden);
    // A dropped request has no effect, not even on the proofs seen: the HTTP layer may send the
    // very same bytes again on a new connection.
    if (fault && fault->drop)
        m_seenJti.remove(record.proofClaims.value(QStringLiteral("jti")).toString());
    // An injected status replaces the computed answer; without a body of its own the answer
    // becomes {"error":"injected"}.
    if (fault && fault->status != 0) {
        answer = fault->body.isEmpty() ? error(fault->status, QStringLiteral("injected"))
                                       : Answer{fault->status, fault->body, {}};
    }
    // Fault headers are appended after the answer's own headers.
    if (fault)
        answer.headers += fault->headers;
    // An answer to HEAD has no body.
    if (record.method == "HEAD")
        answer.body.clear();

    // Recorded after process, so what is recorded includes the proof claims verifyProof stored in
    // the record.
    const int index = m_ledger.record(record);
    Q_EMIT requestReceived(index);

    // The writer checks target for null before writing and returns the status to report either
    // way; a junk fault always reports 200.
    m_ledger.answer(this, socket, index, fault, [this, answer, junk](QTcpSocket *target) {
        if (junk > 0) {
            *m_junkTaken = 0;
            if (target)
                StandInHttp::sendJunk(target, junk, m_junkTaken);
            return 200;
        }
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
    // Low delay so the answer leaves without waiting for Nagle batching.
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
    // The user agent must be the fixed prefix followed by the client-version header's exact value
    // in parentheses.
    if (record.header("user-agent") != "CorvaneAccount/0.9.2 (" + client + ')')
        return QStringLiteral("User-Agent must be CorvaneAccount/0.9.2 (<client version>), not ")
            + QString::fromUtf8(record.header("user-agent"));

    // The pipeline's headers in the pipeline's order.
    static const QList<QByteArray> order{"content-type",           "accept",        "user-agent", "corvane-lib-version",
                                         "corvane-client-version", "authorization", "dpop"};
    // Only the first occurrence of each listed header counts and unlisted headers are ignored;
    // seen must equal `order` filtered to the headers present, so accept before content-type
    // fails, while a request without authorization or dpop still passes this step.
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

    // Only revoke and app-data token carry credentials; any other endpoint that sends
    // Authorization or DPoP is refused.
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
    // A compact JWS: header, claims and signature, separated by dots.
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
    // Re-serialising and comparing bytes demands the exact compact form with keys in sorted order,
    // which is how QJsonDocument writes objects; any whitespace or other key order fails.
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
    // The signing input is the two base64url segments exactly as sent, joined by a dot.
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
    // iat must be a whole number within 60 seconds of the shared clock: with now at 1000, 940 and
    // 1060 pass, while 1061 and 1000.5 fail.
    if (!iat.isDouble() || iatValue != std::floor(iatValue)
        || std::fabs(iatValue - double(Clock::shared().now().toSecsSinceEpoch())) > kProofWindowSeconds)
        return QStringLiteral("DPoP: iat is not a whole second near now");
    const auto jti = fromBase64Url(claims->value(QStringLiteral("jti")).toString().toLatin1());
    if (!jti || jti->size() != 16)
        return QStringLiteral("DPoP: jti must be 16 bytes in base64url");
    // ath is the unpadded base64url SHA-256 of the bearer token's UTF-8 bytes.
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
    // htu is this server's base URL joined to the request path, so a proof made for another host,
    // port or path fails.
    if (auto why
        = checkProof(record.header("dpop"), record.method, m_baseUrl.toString() + record.path, record.bearer, &claims))
        return why;
    const QString jti = claims.value(QStringLiteral("jti")).toString();
    // A jti is accepted once by this service across all endpoints; handleRequest removes it again
    // when the request is dropped.
    if (m_seenJti.contains(jti))
        return QStringLiteral("DPoP: jti used before");
    m_seenJti.insert(jti);
    record.proofClaims = claims;
    return std::nullopt;
}

StandInIdentityService::Answer StandInIdentityService::process(RecordedRequest &record, bool applyEffect)
{
    // Unknown paths are refused before any other check, so each one is logged as a violation.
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
    // The remaining endpoints are checked for headers, then the proof, then an empty query, in
    // that order.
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
    // app_slug is checked before the key lists, and every value, app_slug included, must be a JSON
    // string.
    if (body->value(QStringLiteral("app_slug")).toString() != m_appSlug)
        return refuse(endpointName(record.endpoint) + QStringLiteral(": app_slug must be ") + m_appSlug);
    for (auto it = body->constBegin(); it != body->constEnd(); ++it) {
        if (!it.value().isString())
            return refuse(endpointName(record.endpoint) + QStringLiteral(": ") + it.key()
                          + QStringLiteral(" must be a string"));
    }

    // Each endpoint lists its required and optional keys; app-data token adds none, so its body
    // may hold only app_slug.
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
    // Any key in neither list is refused, e.g. an install_id sent to refresh.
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
    // Every Endpoint enumerator returns before this point.
    return refuse(QStringLiteral("unreachable"));
}
