/*
 * Answers the who-am-I and consent requests that process routes here. Who-am-I takes a GET with no
 * body and no query and returns the status and body the test configured. A consent needs a JSON
 * POST with a live bearer token and a valid DPoP proof when one is sent or required, and its body
 * must match a fixed object exactly. Accepted consents go into a per-account list that
 * consentKinds reads back, which is how a privacy consent is refused until terms has been recorded
 * for the same account.
 */
#include "support/StandInIdentityService.h"

#include <QJsonDocument>

// The onboarding family: who-am-I and the consents to the terms and the privacy policy.

StandInIdentityService::Answer StandInIdentityService::processOnboarding(RecordedRequest &record, bool applyEffect)
{
    if (record.endpoint == Endpoint::Whoami) {
        if (record.method != "GET")
            return refuse(QStringLiteral("whoami: method must be GET, not ") + QString::fromUtf8(record.method));
        if (!record.body.isEmpty() || !record.query.isEmpty())
            return refuse(QStringLiteral("whoami: no body or query expected"));
        // Who-am-I has no bearer or proof checks here; the answer is whatever m_whoamiStatus and
        // m_whoamiBody hold.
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
    // A missing proof is refused only when m_requireProof is set; a proof that is present is
    // always checked, and verifyProof records its jti.
    if (!record.hasHeader("dpop") && m_requireProof)
        return refuse(QStringLiteral("consents: a DPoP proof is required"));
    if (record.hasHeader("dpop")) {
        if (const auto why = verifyProof(record))
            return refuse(*why);
    }
    // A well-formed request with a dead token gets a plain 401 rather than refuse, so it is not
    // logged as a violation.
    if (!isLive(record.bearer))
        return error(401, QStringLiteral("unauthorized"));
    const QJsonDocument doc = QJsonDocument::fromJson(record.body);
    const QJsonObject body = doc.object();
    const QString kind = body.value(QStringLiteral("kind")).toString();
    // The expected object copies the request's own kind, so equality settles the other three
    // fields and any extra or missing keys, while the kind itself is limited to terms or privacy
    // by the check below.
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
    // With applyEffect false, which is the case when a fault overrides the answer, the consent is
    // still validated but not stored.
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
