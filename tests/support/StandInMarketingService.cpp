/*
 * A test double for the marketing-list service. handleRequest turns the path into an endpoint and
 * takes that endpoint's next queued fault. process then checks the request and applies its effect,
 * the request is recorded and requestReceived is emitted, and the ledger decides when and whether
 * the answer is written. process checks the shared rules first (Accept header, bearer token) and
 * then the per-endpoint rules; each broken rule goes through refuse into the ledger's violations.
 * The accepted tokens, the DPoP jti values already seen and the kept captures live on the object
 * across requests.
 */
#include "support/StandInMarketingService.h"

#include "support/StandInHttp.h"
#include "support/StandInIdentityService.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QTcpSocket>

namespace {

// These are compared exactly with the URL's path, so a query string never affects routing.
const QString kLookupPath = QStringLiteral("/api/v1/contacts/me");
const QString kCapturePath = QStringLiteral("/api/v1/contacts/capture");

} // namespace

// The server starts listening here, so baseUrl() is usable right after construction.
StandInMarketingService::StandInMarketingService(QObject *parent)
    : QAbstractHttpServer(parent)
    , m_baseUrl(StandInHttp::listenOnLoopback(this))
{
}

void StandInMarketingService::installAsMarketing() { m_marketingUrl.set(m_baseUrl.toString().toUtf8()); }

bool StandInMarketingService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest record;
    record.take(request);
    record.path = request.url().path();
    record.query = request.query();
    // Any other path keeps the record's default Endpoint::Unknown.
    if (record.path == kLookupPath)
        record.endpoint = Endpoint::Lookup;
    else if (record.path == kCapturePath)
        record.endpoint = Endpoint::Capture;
    record.bearer = record.bearerToken();

    // An unknown endpoint never consumes a queued fault, so the faults stay for the requests they
    // were meant for.
    const std::optional<Fault> fault
        = record.endpoint == Endpoint::Unknown ? std::nullopt : m_ledger.takeFault(record.endpoint);
    // A status or a drop replaces the normal answer, so the request is still validated (and may
    // add a violation) but its effect is not applied. A delay or a hold only changes timing, so
    // the effect is applied as usual.
    const bool overridden = fault && (fault->status != 0 || fault->drop);
    Answer answer = process(record, !overridden);
    // A dropped request has no effect, not even on the proofs seen: the HTTP layer may send the
    // very same bytes again on a new connection.
    if (fault && fault->drop)
        m_seenJti.remove(record.proofClaims.value(QStringLiteral("jti")).toString());
    // The injected status and body replace whatever process produced, even a 400 refusal; the
    // violation stays recorded.
    if (fault && fault->status != 0)
        answer = {fault->status, fault->body};
    // The record is stored after process so that the DPoP claims process filled in are kept with
    // it.
    const int index = m_ledger.record(record);
    Q_EMIT requestReceived(index);

    // The answer is copied into the callback. The target is null for a vanished or dropped
    // connection; then only the status is returned, and the ledger stores 0 for a drop.
    m_ledger.answer(this, socket, index, fault, [this, answer](QTcpSocket *target) {
        if (target)
            send(target, answer);
        return answer.status;
    });
    // Every request is claimed here, including unknown paths, which process refuses.
    return true;
}

void StandInMarketingService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, {404, R"({"error":"no such route"})"});
}

void StandInMarketingService::send(QTcpSocket *socket, const Answer &answer)
{
    // One write of the status line and headers, with the body length, followed by the body.
    socket->write(StandInHttp::answerHead(answer.status, "application/json", answer.body.size()) + answer.body);
}

StandInMarketingService::Answer StandInMarketingService::refuse(const QString &reason)
{
    m_ledger.addViolation(reason);
    // The refusal body is a compact JSON object with a single "error" member holding the reason.
    return {400, QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact)};
}

StandInMarketingService::Answer StandInMarketingService::process(RecordedRequest &record, bool applyEffect)
{
    if (record.endpoint == Endpoint::Unknown)
        return refuse(QStringLiteral("unknown endpoint: ") + record.path);
    // The checks run in order, and only the first broken rule is reported. The comparison is
    // exact, so "application/json; charset=utf-8" is refused.
    if (record.header("accept") != "application/json")
        return refuse(QStringLiteral("Accept must be application/json"));
    if (record.bearer.isEmpty())
        return refuse(QStringLiteral("a bearer token is required"));

    if (record.endpoint == Endpoint::Lookup) {
        if (record.method != "GET")
            return refuse(QStringLiteral("lookup: method must be GET"));
        if (record.hasHeader("content-type") || !record.body.isEmpty())
            return refuse(QStringLiteral("lookup: no Content-Type or body expected"));
        // The decoded query must be exactly this text, so an extra item such as "app=plumetta&x=1"
        // is refused.
        if (record.query.toString(QUrl::FullyDecoded) != QLatin1String("app=plumetta"))
            return refuse(QStringLiteral("lookup: query must be app=plumetta, not ") + record.query.toString());
        if (record.hasHeader("dpop")) {
            QJsonObject claims;
            // The proof is checked against the method and the base URL plus the path without the
            // query, bound to the bearer token. A returned reason means the proof failed.
            if (const auto why = StandInIdentityService::checkProof(
                    record.header("dpop"), record.method, m_baseUrl.toString() + record.path, record.bearer, &claims))
                return refuse(QStringLiteral("lookup: ") + *why);
            const QString jti = claims.value(QStringLiteral("jti")).toString();
            // A jti seen before is refused as a replay. The jti is remembered even when the effect
            // is not applied; only a drop removes it afterwards.
            if (m_seenJti.contains(jti))
                return refuse(QStringLiteral("lookup: DPoP jti used before"));
            m_seenJti.insert(jti);
            record.proofClaims = claims;
        }
        // The token is checked after validation, so a malformed request with an unknown token gets
        // 400, not 401.
        if (!m_tokens.contains(record.bearer))
            return {401, R"({"error":"unauthorized"})"};
        // A lookup changes nothing; its answer is whatever setLookupAnswer last set.
        return {m_lookupStatus, m_lookupBody};
    }

    if (record.method != "POST")
        return refuse(QStringLiteral("capture: method must be POST"));
    if (record.header("content-type") != "application/json")
        return refuse(QStringLiteral("capture: Content-Type must be application/json"));
    if (record.hasHeader("dpop"))
        return refuse(QStringLiteral("capture: no DPoP expected"));
    if (!record.query.isEmpty())
        return refuse(QStringLiteral("capture: no query expected"));
    const QJsonDocument doc = QJsonDocument::fromJson(record.body);
    if (!doc.isObject())
        return refuse(QStringLiteral("capture: body is not a JSON object"));
    const QJsonObject body = doc.object();
    // Every value must be a string, so a number or null is refused before the key set is checked.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!it.value().isString())
            return refuse(QStringLiteral("capture: ") + it.key() + QStringLiteral(" must be a string"));
    }
    const QString slug = body.value(QStringLiteral("list_slug")).toString();
    QString label;
    if (slug == QLatin1String("plumetta_marketing"))
        label = QStringLiteral("Email me tips and updates for Plumetta.");
    else if (slug == QLatin1String("corvane_newsletter"))
        label = QStringLiteral("Email me when Corvane Studios launches new apps.");
    else
        return refuse(QStringLiteral("capture: unknown list ") + slug);
    // The expected key set depends on the list. For example, a "corvane_newsletter" body that
    // carries app_slug has 7 keys against 6 expected, so it is refused. corvane_account_id is
    // accepted whenever it is present.
    QStringList keys{QStringLiteral("email"),        QStringLiteral("list_slug"),
                     QStringLiteral("source_type"),  QStringLiteral("consent_method"),
                     QStringLiteral("consent_text"), QStringLiteral("consent_version")};
    if (slug == QLatin1String("plumetta_marketing"))
        keys << QStringLiteral("app_slug");
    if (body.contains(QStringLiteral("corvane_account_id")))
        keys << QStringLiteral("corvane_account_id");
    QStringList got = body.keys();
    got.sort();
    // Both lists are sorted so that the order of the body's keys does not matter.
    keys.sort();
    if (got != keys)
        return refuse(QStringLiteral("capture: keys ") + got.join(u','));
    const QString method = body.value(QStringLiteral("consent_method")).toString();
    // Every listed value must match exactly; consent_text must be the label chosen from list_slug.
    if (body.value(QStringLiteral("source_type")).toString() != QLatin1String("signup")
        || body.value(QStringLiteral("consent_text")).toString() != label
        || body.value(QStringLiteral("consent_version")).toString() != QLatin1String("welcome-v2-2026-06")
        || (method != QLatin1String("default_checked") && method != QLatin1String("explicit_checkbox"))
        || (body.contains(QStringLiteral("app_slug"))
            && body.value(QStringLiteral("app_slug")).toString() != QLatin1String("plumetta"))
        || (body.contains(QStringLiteral("corvane_account_id"))
            && !body.value(QStringLiteral("corvane_account_id")).toString().startsWith(QLatin1String("ca_"))))
        return refuse(QStringLiteral("capture: unexpected body ") + QString::fromUtf8(record.body));
    if (!m_tokens.contains(record.bearer))
        return {401, R"({"error":"unauthorized"})"};
    // When a fault replaces the answer, the capture is validated but not kept.
    if (applyEffect)
        m_captures.append(body);
    return {200, R"({"ok":true})"};
}
