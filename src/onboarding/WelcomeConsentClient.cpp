/*
 * Sends the welcome step's requests to the identity and marketing hosts and keeps unrecorded
 * consents in the preferences until the identity service takes them. submitWelcomeTerms() queues
 * the terms and privacy bodies under the account's id, and resendPendingConsents() posts them
 * oldest first, removing each body once its request succeeds. fetchMarketingVisibility() reads
 * which lists to offer and falls back to both on any failure; submitMarketingConsent() posts one
 * capture per wanted list. Coroutines hold a QPointer to the client and stop touching members once
 * it is gone.
 */
#include "onboarding/WelcomeConsentClient.h"

#include "foundation/AnalyticsHook.h"
#include "foundation/Log.h"
#include "onboarding/WelcomeAcknowledgementStore.h"
#include "platform/Network.h"
#include "platform/Preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrlQuery>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Passed to Network::request for every request here, the lookup, the consents and the captures
// alike.
constexpr int kTimeoutMs = 8000;
// The body limit given to every Network::finish call, here 1048576 bytes.
constexpr qint64 kBodyLimit = 1024 * 1024;

// Written into each consent body as "version". Kept bodies are stored as text, so changing this
// leaves already-kept consents with the version they were made with.
const QString kConsentVersion = u"v1-2026-06"_s;
// The identity service records consents by this surface name, "mac" in it included: it stays.
const QString kConsentSurface = u"plumetta_mac_welcome"_s;
// Sent as "consent_version" in each marketing capture; consent bodies use kConsentVersion instead.
const QString kCaptureVersion = u"welcome-v2-2026-06"_s;

// Checked in this order: a failed transfer gives its own error text, a non-HTTP answer a fixed
// text, and anything else its status, so a 503 reads "bad server response (HTTP 503)".
QString failureText(const Network::Answer &answer)
{
    if (answer.kind == Network::Answer::Kind::transferFailed)
        return answer.errorText;
    if (answer.kind == Network::Answer::Kind::notHttp)
        return u"the answer is not HTTP"_s;
    return u"bad server response (HTTP "_s + QString::number(answer.status) + u')';
}

QByteArray consentBody(const QString &kind)
{
    // These exact compact bytes are what gets kept and sent again, so a resend carries the same
    // text the user agreed to.
    const QJsonObject body{{u"kind"_s, kind},
                           {u"version"_s, kConsentVersion},
                           {u"surface"_s, kConsentSurface},
                           {u"verbatim_text"_s, WelcomeConsentClient::termsSentence}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Answers an empty string when the body is not a JSON object or has no "kind", so such a body
// matches neither "terms" nor "privacy".
QString kindOf(const QByteArray &body) { return QJsonDocument::fromJson(body).object().value(u"kind"_s).toString(); }

// Kept consents: one JSON object in the preferences, normalised account id -> array of the exact
// body texts.
QJsonObject readPending()
{
    // A missing or unparsable value reads as an empty object, and the next writePending() replaces
    // it.
    return QJsonDocument::fromJson(
               Preferences::shared().stringValue(WelcomeConsentClient::pendingConsentsKey()).toUtf8())
        .object();
}

// Rewrites the whole object on each call. An empty list drops the account, and when no account is
// left the preference key itself is removed.
void writePending(const QString &accountID, const QList<QByteArray> &bodies)
{
    QJsonObject all = readPending();
    if (bodies.isEmpty()) {
        all.remove(accountID);
    } else {
        QJsonArray array;
        for (const QByteArray &b : bodies)
            array.append(QString::fromUtf8(b));
        all.insert(accountID, array);
    }
    if (all.isEmpty())
        Preferences::shared().remove(WelcomeConsentClient::pendingConsentsKey());
    else
        Preferences::shared().setValue(WelcomeConsentClient::pendingConsentsKey(),
                                       QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
}

// Ids that fail normalise() are still trimmed and lower-cased, so " Foo " and "foo" share one
// entry. Applying this twice gives the same key, which pendingConsents() relies on.
QString pendingId(const QString &accountID)
{
    return WelcomeAcknowledgementStore::normalise(accountID).value_or(accountID.trimmed().toLower());
}

} // namespace

WelcomeConsentClient::WelcomeConsentClient(QNetworkAccessManager &network, QUrl identityUrl, QUrl marketingUrl,
                                           ProofMaker proof, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_identityUrl(std::move(identityUrl))
    , m_marketingUrl(std::move(marketingUrl))
    , m_proof(std::move(proof))
{
}

QSet<QString> WelcomeConsentClient::bothLists() { return {appList, studioList}; }

std::optional<QSet<QString>> WelcomeConsentClient::visibleLists(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Any parse error, or a top-level value that is not an object, means the body is not a lookup
    // answer.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue lists = doc.object().value(u"lists"_s);
    if (!lists.isArray())
        return std::nullopt;
    // A slug named twice: the last entry wins.
    QHash<QString, QString> states;
    for (const QJsonValue &entry : lists.toArray()) {
        const QJsonValue slug = entry.toObject().value(u"list_slug"_s);
        const QJsonValue state = entry.toObject().value(u"state"_s);
        // One malformed entry rejects the whole answer, so the caller falls back to offering both
        // lists.
        if (!entry.isObject() || !slug.isString() || !state.isString())
            return std::nullopt;
        states.insert(slug.toString(), state.toString());
    }
    QSet<QString> visible;
    // Slugs other than the two lists are ignored. Example: only plumetta_marketing with state
    // "subscribed" gives {corvane_newsletter}.
    for (const QString &slug : {appList, studioList}) {
        if (!states.contains(slug) || states.value(slug) == "never_asked"_L1)
            visible.insert(slug);
    }
    return visible;
}

QString WelcomeConsentClient::consentMethod(bool isOn, bool touched)
{
    const QLocale locale;
    if (locale.territory() == QLocale::AnyTerritory)
        return u"explicit_checkbox"_s;
    // A default QLocale reads the territory at each call; only a ticked, untouched box in the
    // United States counts as default_checked.
    if (locale.territory() == QLocale::UnitedStates && isOn && !touched)
        return u"default_checked"_s;
    return u"explicit_checkbox"_s;
}

QString WelcomeConsentClient::pendingConsentsKey() { return u"plumetta.onboarding.pendingConsents"_s; }

QList<QByteArray> WelcomeConsentClient::pendingConsents(const QString &accountID)
{
    QList<QByteArray> out;
    for (const QJsonValue &v : readPending().value(pendingId(accountID)).toArray())
        out.append(v.toString().toUtf8());
    return out;
}

std::optional<QString> WelcomeConsentClient::makeProof(const QUrl &url, const QString &method, const QString &token,
                                                       const QString &kind) const
{
    // With no maker the request goes without a DPoP header.
    if (!m_proof)
        return std::nullopt;
    try {
        return m_proof(url, method, token);
    } catch (const std::exception &e) {
        Log(u"auth"_s).warn(u"dpop_generation_failed kind="_s + kind + u" error="_s + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

std::optional<QUrl> WelcomeConsentClient::consentUrl() const
{
    return Network::endpoint(m_identityUrl, u"/api/account/consents"_s);
}

QCoro::Task<QSet<QString>> WelcomeConsentClient::fetchMarketingVisibility(std::optional<Session> session)
{
    // Without a session there is nobody to look up: both lists are offered.
    if (!session)
        co_return bothLists();
    QUrlQuery query;
    query.addQueryItem(u"app"_s, appSlug);
    const std::optional<QUrl> url = Network::endpoint(m_marketingUrl, u"/api/v1/contacts/me"_s, query);
    QString failure;
    if (!url) {
        failure = u"the marketing address is not configured"_s;
    } else {
        QNetworkRequest request = Network::request(*url, kTimeoutMs);
        // The protocol's default cache policy.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
        request.setRawHeader("Accept", "application/json");
        Network::setBearer(request, session->cas);
        // The proof is made for the exact GET address and the same session token sent as the
        // bearer.
        if (const auto proof = makeProof(*url, u"GET"_s, session->cas, u"marketing_me"_s))
            request.setRawHeader("DPoP", proof->toUtf8());
        const Network::Answer answer = co_await Network::finish(m_network.get(request), kBodyLimit);
        if (answer.isSuccess()) {
            if (const auto visible = visibleLists(answer.body))
                co_return *visible;
            failure = u"the answer could not be decoded"_s;
        } else {
            failure = failureText(answer);
        }
    }
    Log(u"onboarding"_s).warn(u"marketing_visibility_fetch_failed error="_s + failure);
    // Every failure path ends here, so a broken lookup offers both lists rather than none.
    co_return bothLists();
}

QCoro::Task<bool> WelcomeConsentClient::postJSON(QUrl url, QByteArray body, QString sessionToken,
                                                 std::optional<QString> proof, QString *error)
{
    QNetworkRequest request = Network::request(url, kTimeoutMs);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + sessionToken.toUtf8());
    if (proof)
        request.setRawHeader("DPoP", proof->toUtf8());
    const Network::Answer answer = co_await Network::finish(m_network.post(request, body), kBodyLimit);
    if (answer.isSuccess())
        co_return true;
    // The marketing captures pass nullptr here and so get no reason back.
    if (error)
        *error = failureText(answer);
    co_return false;
}

QCoro::Task<bool> WelcomeConsentClient::submitWelcomeTerms(Session session)
{
    // Anything already kept for the account goes first: privacy never before terms.
    QList<QByteArray> queue = pendingConsents(session.accountID);
    // A kind already kept is not added again, so retrying never duplicates a body. With nothing
    // kept, the queue is terms then privacy.
    for (const QString &kind : {u"terms"_s, u"privacy"_s}) {
        bool queued = false;
        for (const QByteArray &b : std::as_const(queue))
            queued = queued || kindOf(b) == kind;
        if (!queued)
            queue.append(consentBody(kind));
    }
    // Persisted before any request, so bodies that are never answered stay kept for a later
    // resendPendingConsents().
    writePending(pendingId(session.accountID), queue);
    co_return co_await resendPendingConsents(session);
}

QCoro::Task<bool> WelcomeConsentClient::resendPendingConsents(Session session)
{
    // Guards against the client being deleted while a post is awaited; members are not touched
    // again once it is null.
    const QPointer<WelcomeConsentClient> self(this);
    const QString id = pendingId(session.accountID);
    QList<QByteArray> queue = pendingConsents(id);
    while (!queue.isEmpty()) {
        const std::optional<QUrl> url = consentUrl();
        QString error = u"the identity address is not configured"_s;
        bool ok = false;
        if (url) {
            // The proof is made separately for each body.
            const auto proof = makeProof(*url, u"POST"_s, session.cas, kindOf(queue.first()));
            ok = co_await postJSON(*url, queue.first(), session.cas, proof, &error);
        }
        if (!ok) {
            Log(u"onboarding"_s).error(u"consent_submission_failed error="_s + error);
            // The failed body and everything after it stay kept in order for the next attempt.
            co_return false;
        }
        queue.removeFirst();
        // Written after each success, so a body the service recorded is never sent again.
        writePending(id, queue);
        // The answer that arrived is recorded; the rest stays kept for the next sender.
        if (!self)
            co_return queue.isEmpty();
    }
    co_return true;
}

QCoro::Task<void> WelcomeConsentClient::submitMarketingConsent(Session session, QSet<QString> visible,
                                                               ListChoice choice)
{
    const bool wantApp = visible.contains(appList) && choice.appOptIn;
    const bool wantStudio = visible.contains(studioList) && choice.studioOptIn;
    // Only lists that were both offered and ticked are captured; neither means no request at all.
    if (!wantApp && !wantStudio)
        co_return;
    // A capture is addressed by e-mail, so a blank one is reported to analytics and nothing is
    // sent.
    if (session.email.trimmed().isEmpty()) {
        AnalyticsHook::track(u"welcome_marketing_capture_skipped"_s);
        co_return;
    }
    const std::optional<QUrl> url = Network::endpoint(m_marketingUrl, u"/api/v1/contacts/capture"_s);
    if (!url)
        co_return;
    struct Capture
    {
        bool wanted;
        QString slug;
        QString label;
        bool isOn;
        bool touched;
    };
    const QPointer<WelcomeConsentClient> self(this);
    // The app list comes first, so it is posted before the studio list.
    const Capture captures[] = {
        {wantApp, appList, appListLabel, choice.appOptIn, choice.appOptInTouched},
        {wantStudio, studioList, studioListLabel, choice.studioOptIn, choice.studioOptInTouched},
    };
    for (const Capture &c : captures) {
        if (!c.wanted)
            continue;
        QJsonObject body{{u"email"_s, session.email},     {u"list_slug"_s, c.slug},
                         {u"source_type"_s, u"signup"_s}, {u"consent_method"_s, consentMethod(c.isOn, c.touched)},
                         {u"consent_text"_s, c.label},    {u"consent_version"_s, kCaptureVersion}};
        // Only the app list capture names the app.
        if (c.slug == appList)
            body.insert(u"app_slug"_s, appSlug);
        // The raw session id is sent as it stands, and only when it begins with lower-case "ca_".
        if (session.accountID.startsWith("ca_"_L1))
            body.insert(u"corvane_account_id"_s, session.accountID);
        // Failures are dropped: the list is offered again by the service's own means.
        co_await postJSON(*url, QJsonDocument(body).toJson(QJsonDocument::Compact), session.cas, std::nullopt, nullptr);
        // Stops before the next capture if the client went away during the previous post.
        if (!self)
            co_return;
    }
}
