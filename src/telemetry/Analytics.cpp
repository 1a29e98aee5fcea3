/*
 * Implements the static analytics channel. Each tracked event passes the opt-out preference and
 * the shared throttle, then has the published account context merged under its own normalized
 * properties and a fixed set of app fields. An event with a canonical name goes to the app-event
 * sink; when an analytics key is configured, the same properties become a capture request that is
 * queued to the application's thread and posted there. The anonymous identifier lives in the
 * secret store.
 */
#include "telemetry/Analytics.h"

#include "account/CorvaneInstallMetrics.h"
#include "foundation/Constants.h"
#include "foundation/KeychainHelper.h"
#include "foundation/Tasks.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"
#include "platform/Version.h"
#include "telemetry/AnalyticsEmitThrottle.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include <cmath>

namespace {

const QString kOptOutKey = QStringLiteral("plumetta.analytics.optOut");
const QString kAnonymousIdItem = QStringLiteral("analytics.anonymousDistinctId");
const QString kLegacyIdItem = QStringLiteral("analytics.distinctId");
const QString kWirePrefix = QStringLiteral("plumetta_");
const QString kIdPrefix = QStringLiteral("dev_");
constexpr int kCaptureTimeoutMs = 60000;

// The published context, the sink and the throttle; the lock is held only to copy them.
struct Shared
{
    QMutex mutex;
    QVariantMap context;
    Analytics::AppEventSink sink;
    std::shared_ptr<AnalyticsEmitThrottle> throttle;
};

// A function-local static, so the shared state is built on first use, and the language guarantees
// that this happens once even with concurrent first callers.
Shared &shared()
{
    static Shared s;
    return s;
}

bool isNumber(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

// Text for a value that normalize has no rule for: its string conversion when QVariant offers one,
// otherwise what QDebug prints for it, with no spaces or quotes added.
QString description(const QVariant &value)
{
    if (value.canConvert<QString>())
        return value.toString();
    QString text;
    QDebug(&text).nospace().noquote() << value;
    return text;
}

// True when every number in the value is finite: JSON has no text for the others.
bool isExpressible(const QVariant &value)
{
    // Only doubles and floats are tested, while maps and lists are walked recursively, so a map
    // holding a list that holds a NaN fails as a whole; every other type passes.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: return std::isfinite(value.toDouble());
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isExpressible(*it))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant &v : list) {
            if (!isExpressible(v))
                return false;
        }
        return true;
    }
    default: return true;
    }
}

// Prefixes an event with plumetta_ unless it already carries that prefix or starts with $:
// auth_started becomes plumetta_auth_started, while $identify and plumetta_x are sent as given.
QString wireName(const QString &event)
{
    if (event.startsWith(u'$') || event.startsWith(kWirePrefix))
        return event;
    return kWirePrefix + event;
}

// An empty key, or one starting with REPLACE_, counts as not configured.
bool isConfiguredKey(const QString &key) { return !key.isEmpty() && !key.startsWith(QStringLiteral("REPLACE_")); }

void post(const Analytics::CaptureRequest &capture)
{
    // Without an application object there is no thread to queue to, so the capture is dropped.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Always queued, also on the main thread: the caller never waits for the network.
    QMetaObject::invokeMethod(
        app,
        [app, capture] {
            // Nobody looks at the answer, but it is read as every other: up to a small answer's
            // size and within the deadline, then the reply goes.
            QNetworkReply *reply = Network::shared().post(capture.request, capture.body);
            Tasks::start(app, Network::finish(reply, Network::kSmallAnswerLimit), QStringLiteral("analytics capture"));
        },
        Qt::QueuedConnection);
}

} // namespace

bool Analytics::isOptedOut() { return Preferences::shared().boolValue(kOptOutKey); }

void Analytics::publishContext(const QVariantMap &context)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    s.context = context;
}

void Analytics::setAppEventSink(AppEventSink sink)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    s.sink = std::move(sink);
}

// Created lazily under the lock, so callers that race on first use all get the same instance.
std::shared_ptr<AnalyticsEmitThrottle> Analytics::emitThrottle()
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    if (!s.throttle)
        s.throttle = std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production());
    return s.throttle;
}

void Analytics::resetForTesting(std::shared_ptr<AnalyticsEmitThrottle> throttle)
{
    Shared &s = shared();
    QMutexLocker lock(&s.mutex);
    s.context.clear();
    s.sink = {};
    s.throttle = std::move(throttle);
}

QString Analytics::cachedInstallID()
{
    // Computed on the first call and kept for the process; the language makes the initialisation
    // of the static thread-safe.
    static const QString id = CorvaneInstallMetrics(QStringLiteral("plumetta")).installID();
    return id;
}

QString Analytics::appVersion()
{
    const QString version = QString::fromLatin1(plumetta::kVersion);
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

std::optional<QString> Analytics::canonicalAppEventName(const QString &event)
{
    // Built once. Most names map to themselves; app_launched is mirrored as app_relaunched, and
    // settings_viewed as settings_opened. Lookup is exact, so plumetta_auth_started and $identify
    // are not mirrored.
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> n;
        const QStringList same = {
            QStringLiteral("app_first_opened"),
            QStringLiteral("app_updated"),
            QStringLiteral("update_installed"),
            QStringLiteral("onboarding_completed"),
            QStringLiteral("login_screen_shown"),
            QStringLiteral("auth_started"),
            QStringLiteral("auth_completed"),
            QStringLiteral("auth_failed"),
            QStringLiteral("sign_in_completed"),
            QStringLiteral("sync_enabled"),
            QStringLiteral("sync_disabled"),
            QStringLiteral("auto_plumet_enabled"),
            QStringLiteral("auto_plumet_copied"),
            QStringLiteral("auto_plumet_pasted"),
            QStringLiteral("auto_plumet_item_selected"),
            QStringLiteral("auto_plumet_history_viewed"),
            QStringLiteral("auto_plumet_cleared"),
            QStringLiteral("auto_plumet_permission_granted"),
        };
        for (const QString &name : same)
            n.insert(name, name);
        n.insert(QStringLiteral("app_relaunched"), QStringLiteral("app_relaunched"));
        n.insert(QStringLiteral("app_launched"), QStringLiteral("app_relaunched"));
        n.insert(QStringLiteral("settings_viewed"), QStringLiteral("settings_opened"));
        n.insert(QStringLiteral("settings_opened"), QStringLiteral("settings_opened"));
        return n;
    }();
    const auto it = names.constFind(event);
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

QVariant Analytics::normalize(const QVariant &value)
{
    const int type = value.typeId();
    // Strings, bools and numbers are already JSON values and pass through untouched.
    if (type == QMetaType::QString || type == QMetaType::Bool || isNumber(type))
        return value;
    if (type == QMetaType::QVariantMap)
        return normalize(value.toMap());
    // A hash becomes a map, with its keys in sorted order, and is then normalized as one.
    if (type == QMetaType::QVariantHash) {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return normalize(map);
    }
    // A string list is read as a variant list, so each of its elements is normalized the same way.
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        QVariantList out;
        const QVariantList list = value.toList();
        out.reserve(list.size());
        for (const QVariant &v : list)
            out.append(normalize(v));
        return out;
    }
    // A valid date-time becomes UTC ISO text; an invalid one falls through to the description
    // below.
    if (type == QMetaType::QDateTime) {
        const QDateTime t = value.toDateTime();
        if (t.isValid())
            return t.toUTC().toString(Qt::ISODate);
    }
    if (type == QMetaType::QUrl)
        return QString::fromUtf8(value.toUrl().toEncoded());
    return description(value);
}

QVariantMap Analytics::normalize(const QVariantMap &properties)
{
    QVariantMap out;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        out.insert(it.key(), normalize(it.value()));
    return out;
}

std::optional<QUrl> Analytics::captureURL()
{
    // Slashes are trimmed at both ends so that exactly one separates host and path: a host ending
    // in a slash still yields host/capture/, and a host made only of slashes yields nothing.
    QString host = Constants::Analytics::postHogHost();
    while (host.startsWith(u'/'))
        host.remove(0, 1);
    while (host.endsWith(u'/'))
        host.chop(1);
    if (host.isEmpty())
        return std::nullopt;
    const QUrl url(host + QStringLiteral("/capture/"), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<Analytics::CaptureRequest> Analytics::captureRequest(const QString &event, const QVariantMap &properties)
{
    const std::optional<QUrl> url = captureURL();
    if (!url)
        return std::nullopt;
    // The whole map is checked, nested values included, so a single non-finite number anywhere
    // drops the capture.
    if (!isExpressible(QVariant(properties)))
        return std::nullopt;
    QJsonObject body;
    body.insert(QStringLiteral("api_key"), ServiceConfig::analyticsKey());
    body.insert(QStringLiteral("event"), event);
    body.insert(QStringLiteral("properties"), QJsonObject::fromVariantMap(properties));
    CaptureRequest capture{Network::request(*url, kCaptureTimeoutMs),
                           QJsonDocument(body).toJson(QJsonDocument::Compact)};
    // The platform's default cache policy; the shared manager keeps no cache anyway.
    capture.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    Network::setJson(capture.request);
    return capture;
}

void Analytics::track(const QString &event, const QVariantMap &properties)
{
    if (isOptedOut())
        return;
    // A throttled event is dropped before any context is read, mirrored or posted.
    if (!emitThrottle()->allowEmit(event, properties))
        return;

    QVariantMap context;
    AppEventSink sink;
    {
        // Only the copies are made under the lock. Normalizing, the sink call and the post all run
        // after it is released, and the copied sink stays in use even if another thread replaces
        // the sink meanwhile.
        Shared &s = shared();
        QMutexLocker lock(&s.mutex);
        context = s.context;
        sink = s.sink;
    }

    // The event's own properties override context keys of the same name.
    QVariantMap merged = normalize(context);
    const QVariantMap own = normalize(properties);
    for (auto it = own.cbegin(); it != own.cend(); ++it)
        merged.insert(it.key(), it.value());

    // An account id counts only when it is a string starting with ca_: a context of
    // corvane_account_id ca_7 gives distinct_id ca_7, while a missing or different id falls back
    // to the anonymous one.
    const QVariant account = merged.value(QStringLiteral("corvane_account_id"));
    const QString distinctId
        = account.typeId() == QMetaType::QString && account.toString().startsWith(QStringLiteral("ca_"))
        ? account.toString()
        : anonymousDistinctID();
    // These fixed fields are written last and overwrite any property of the same name.
    merged.insert(QStringLiteral("distinct_id"), distinctId);
    merged.insert(QStringLiteral("app_name"), QStringLiteral("Plumetta"));
    merged.insert(QStringLiteral("app_version"), appVersion());
    merged.insert(QStringLiteral("platform"), QStringLiteral("macos"));
    merged.insert(QStringLiteral("source"), QStringLiteral("plumetta-mac"));
    merged.insert(QStringLiteral("install_id"), cachedInstallID());

    // The sink receives the canonical name of the raw event, not its wire name.
    if (const std::optional<QString> canonical = canonicalAppEventName(event); canonical && sink)
        sink(*canonical, merged);

    // Without a configured key the mirror above is all that happens.
    if (!isConfiguredKey(ServiceConfig::analyticsKey()))
        return;
    if (const std::optional<CaptureRequest> capture = captureRequest(wireName(event), merged))
        post(*capture);
}

void Analytics::identify(const QString &corvaneAccountID)
{
    if (isOptedOut())
        return;
    // Ids without the ca_ prefix are ignored, so identify only ever links the anonymous id to such
    // an account.
    if (!corvaneAccountID.startsWith(QStringLiteral("ca_")))
        return;
    // Going through track subjects the link to the opt-out check and the throttle; because the
    // properties carry the account id, the event's distinct_id becomes that account id.
    track(QStringLiteral("$identify"),
          {{QStringLiteral("$anon_distinct_id"), anonymousDistinctID()},
           {QStringLiteral("corvane_account_id"), corvaneAccountID}});
}

QString Analytics::anonymousDistinctID()
{
    // A stored current id is used only when it starts with dev_; anything else is replaced below.
    if (const std::optional<QString> current = KeychainHelper::load(kAnonymousIdItem);
        current && current->startsWith(kIdPrefix))
        return *current;

    QString id;
    const std::optional<QString> legacy = KeychainHelper::load(kLegacyIdItem);
    if (legacy && !legacy->isEmpty()) {
        // An unprefixed legacy id is kept, but lower-cased and prefixed: ABC becomes dev_abc.
        id = legacy->startsWith(kIdPrefix) ? *legacy : kIdPrefix + legacy->toLower();
        // The old item goes only once the new one is safely stored, so a failed write loses nothing.
        if (KeychainHelper::save(id, kAnonymousIdItem))
            KeychainHelper::remove(kLegacyIdItem);
        return id;
    }
    id = kIdPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    KeychainHelper::save(id, kAnonymousIdItem);
    return id;
}

void Analytics::setOptedOut(bool optedOut)
{
    Preferences::shared().setValue(kOptOutKey, optedOut);
    // Opting out deletes both the current and the legacy id; opting back in makes sure an id
    // exists at once.
    if (optedOut) {
        KeychainHelper::remove(kLegacyIdItem);
        KeychainHelper::remove(kAnonymousIdItem);
    } else {
        anonymousDistinctID();
    }
}
