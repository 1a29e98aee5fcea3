#include "telemetry/ErrorFirehoseClient.h"

#include "foundation/Tasks.h"
#include "platform/Clock.h"
#include "platform/Network.h"
#include "telemetry/ErrorFingerprint.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const auto kOverflowTemplate = u"client.distinct_fingerprint_overflow"_s;

// The running system's version as "major.minor.patch" (the kernel's on this platform).
QString systemVersion()
{
    static const QRegularExpression numbers(uR"re(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)re"_s);
    const QRegularExpressionMatch m = numbers.match(QSysInfo::kernelVersion());
    if (!m.hasMatch())
        return u"0.0.0"_s;
    QStringList parts;
    for (int i = 1; i <= 3; ++i)
        parts.append(m.captured(i).isEmpty() ? u"0"_s : QString::number(m.captured(i).toULongLong()));
    return parts.join(u'.');
}

std::optional<int> flooredUptime(std::optional<int> seconds)
{
    if (!seconds)
        return std::nullopt;
    return *seconds / 30 * 30;
}

// ISO 8601 in UTC with milliseconds and "Z", in ASCII digits whatever the locale.
QString isoTime(const QDateTime &t)
{
    const QDateTime u = t.toUTC();
    const QDate d = u.date();
    const QTime h = u.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(), h.hour(), h.minute(),
                             h.second(), h.msec());
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

enum class Outcome { finished, retry };

// Any 2xx is delivered; a 4xx other than 408 and 429 will never succeed, so the batch is dropped.
// Transport failures, 3xx, 408, 429 and 5xx may pass later.
Outcome outcomeOf(const Network::Answer &answer)
{
    switch (answer.kind) {
    case Network::Answer::Kind::transferFailed: return Outcome::retry;
    case Network::Answer::Kind::notHttp: return Outcome::finished;
    case Network::Answer::Kind::http: break;
    }
    const int status = answer.status;
    if (status >= 200 && status < 300)
        return Outcome::finished;
    if (status >= 400 && status < 500 && status != 408 && status != 429)
        return Outcome::finished;
    return Outcome::retry;
}

} // namespace

ErrorFirehoseClient &ErrorFirehoseClient::shared()
{
    static ErrorFirehoseClient *client = [] {
        auto *c = new ErrorFirehoseClient;
        // The first warning may come from any thread; the flush loop belongs on the main one.
        if (QCoreApplication *app = QCoreApplication::instance(); app && c->thread() != app->thread())
            c->moveToThread(app->thread());
        return c;
    }();
    return *client;
}

ErrorFirehoseClient::ErrorFirehoseClient()
    : ErrorFirehoseClient(Environment{})
{
}

ErrorFirehoseClient::ErrorFirehoseClient(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    if (!m_env.now)
        m_env.now = [] { return Clock::shared().now(); };
    if (!m_env.sleep)
        m_env.sleep = [](std::chrono::milliseconds ms) { return QCoro::sleepFor(ms); };
    if (!m_env.jitter)
        m_env.jitter = [] { return QRandomGenerator::global()->bounded(2 * backoffJitter) - backoffJitter; };
    m_osVersion = systemVersion();
    m_windowStart = now();
    m_overflowFingerprint
        = ErrorFingerprint::fingerprint(m_appSlug, m_platform, u"warn"_s, u"client"_s, kOverflowTemplate, QString());
}

ErrorFirehoseClient::~ErrorFirehoseClient()
{
    // A sender waiting for a reply would otherwise stay suspended past this object, its request
    // open in a manager that outlives it. Aborting finishes the reply at once; the sender may
    // resume right here, while its QPointer still holds, so m_closing is what tells it to stop.
    m_closing = true;
    const QList<QPointer<QNetworkReply>> open = std::exchange(m_transfers, {});
    for (const QPointer<QNetworkReply> &reply : open) {
        if (reply && !reply->isFinished())
            reply->abort();
    }
}

bool ErrorFirehoseClient::goesOn(const QPointer<ErrorFirehoseClient> &self) { return self && !self->m_closing; }

QDateTime ErrorFirehoseClient::now() const { return m_env.now(); }

void ErrorFirehoseClient::configure(const QString &appSlug, const std::optional<QString> &platform,
                                    const QString &appVersion, const std::optional<QString> &osVersion,
                                    const QString &installId, const QUrl &identityURL, QNetworkAccessManager *network)
{
    QString currentPlatform;
    {
        QMutexLocker lock(&m_lock);
        currentPlatform = m_platform;
    }
    const QString newPlatform = platform.value_or(currentPlatform);
    // Hashing stays outside the lock.
    const QString token = ErrorFingerprint::computeDailyToken(installId, now());
    const QString overflow
        = ErrorFingerprint::fingerprint(appSlug, newPlatform, u"warn"_s, u"client"_s, kOverflowTemplate, QString());
    QMutexLocker lock(&m_lock);
    m_appSlug = appSlug;
    if (platform)
        m_platform = *platform;
    m_appVersion = appVersion;
    if (osVersion)
        m_osVersion = *osVersion;
    m_installId = installId;
    m_dailyToken = token;
    m_identityURL = identityURL;
    m_network = network;
    m_overflowFingerprint = overflow;
}

void ErrorFirehoseClient::updateContext(bool signedIn, bool online, std::optional<int> sessionUptimeSeconds)
{
    QMutexLocker lock(&m_lock);
    m_signedIn = signedIn;
    m_online = online;
    m_sessionUptimeSeconds = flooredUptime(sessionUptimeSeconds);
}

void ErrorFirehoseClient::setFlushInterval(std::chrono::milliseconds interval)
{
    QMutexLocker lock(&m_lock);
    if (!m_isStarted)
        m_env.flushInterval = interval;
}

void ErrorFirehoseClient::setConsentReader(std::function<bool()> reader)
{
    QMutexLocker lock(&m_lock);
    m_consentReader = std::move(reader);
}

void ErrorFirehoseClient::start()
{
    {
        QMutexLocker lock(&m_lock);
        if (m_isStarted)
            return;
        m_isStarted = true;
    }
    // The loop runs on this object's thread, whichever thread starts it.
    QMetaObject::invokeMethod(
        this, [this] { Tasks::start(this, scheduleFlush(), u"error telemetry flush"_s, Tasks::Failure::quiet); },
        Qt::AutoConnection);
}

void ErrorFirehoseClient::observe(const QString &severity, const QString &category, const QString &message,
                                  const std::exception *error, const std::optional<QString> &specId,
                                  const std::optional<QStringList> &topFrames,
                                  const std::optional<QList<BreadcrumbEntry>> &breadcrumbs)
{
    QString appSlug;
    QString platform;
    std::function<bool()> consent;
    {
        QMutexLocker lock(&m_lock);
        appSlug = m_appSlug;
        platform = m_platform;
        consent = m_consentReader;
    }
    if (consent && !consent())
        return;
    const QDateTime now = this->now();

    // Scrubbing and hashing, without the lock.
    std::optional<QString> exceptionType;
    if (error)
        exceptionType = ErrorFingerprint::typeName(*error);
    const QString messageTemplate = ErrorFingerprint::normalizeMessage(message, exceptionType);
    std::optional<QString> frameDigest;
    if (topFrames)
        frameDigest = ErrorFingerprint::computeFrameDigest(*topFrames);
    const QString fingerprint = ErrorFingerprint::fingerprint(appSlug, platform, severity, category, messageTemplate,
                                                              frameDigest.value_or(QString()));
    const QString storedTemplate = ErrorFingerprint::leftCharacters(messageTemplate, templateCap);
    std::optional<QStringList> frames;
    if (topFrames)
        frames = topFrames->mid(0, frameCap);
    std::optional<QList<BreadcrumbEntry>> crumbs;
    if (breadcrumbs)
        crumbs = breadcrumbs->mid(0, breadcrumbCap);

    QMutexLocker lock(&m_lock);
    auto breaker = m_circuitBreakers.find(fingerprint);
    if (breaker != m_circuitBreakers.end() && breaker->silencedUntil && *breaker->silencedUntil > now)
        return;
    CircuitBreakerState state = breaker != m_circuitBreakers.end() ? *breaker : CircuitBreakerState{0, now, {}};
    if (state.windowStart.msecsTo(now) > qint64(circuitBreakerWindowSeconds * 1000)) {
        state.countInWindow = 0;
        state.windowStart = now;
    }
    ++state.countInWindow;
    if (state.countInWindow > circuitBreakerThreshold) {
        state.silencedUntil = now.addMSecs(qint64(circuitBreakerSilenceSeconds * 1000));
        m_circuitBreakers.insert(fingerprint, state);
        if (m_buffer.contains(fingerprint))
            enqueueBatch(drainBuffer(now));
        return;
    }
    m_circuitBreakers.insert(fingerprint, state);

    if (m_windowStart.msecsTo(now) > qint64(coalescingWindowSeconds * 1000)) {
        const QList<CoalescedEntry> drained = drainBuffer(now);
        if (!drained.isEmpty())
            enqueueBatch(drained);
        m_windowStart = now;
        m_droppedCount = 0;
    }

    auto entry = m_buffer.find(fingerprint);
    if (entry == m_buffer.end()) {
        if (m_buffer.size() >= maxDistinctFingerprints) {
            ++m_droppedCount;
        } else {
            CoalescedEntry e;
            e.fingerprint = fingerprint;
            e.severity = severity;
            e.category = category;
            e.specId = specId;
            e.messageTemplate = storedTemplate;
            e.exceptionType = exceptionType;
            e.topFrames = frames;
            e.frameDigest = frameDigest;
            e.count = 1;
            e.firstSeen = now;
            e.lastSeen = now;
            e.signedIn = m_signedIn;
            e.online = m_online;
            e.sessionUptimeSeconds = flooredUptime(m_sessionUptimeSeconds);
            e.breadcrumbs = crumbs;
            m_buffer.insert(fingerprint, e);
        }
    } else {
        ++entry->count;
        entry->lastSeen = now;
        entry->signedIn = m_signedIn;
        entry->online = m_online;
        entry->sessionUptimeSeconds = flooredUptime(m_sessionUptimeSeconds);
        if (crumbs)
            entry->breadcrumbs = crumbs;
    }

    if (m_buffer.size() >= maxBatchSize) {
        enqueueBatch(drainBuffer(now));
        m_windowStart = now;
    }
}

void ErrorFirehoseClient::observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                                            const std::optional<QString> &specId)
{
    if (level != CorvaneLogLevel::warning && level != CorvaneLogLevel::error)
        return;
    const QString severity = level == CorvaneLogLevel::warning ? u"warn"_s : u"error"_s;
    // QMap iterates in ascending key order.
    QStringList pairs;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        pairs.append(it.key() + u'=' + it.value());
    const QString joined = pairs.join(u' ');
    const QString message = joined.isEmpty() ? event : event + u": "_s + joined;
    const QString category = fields.contains(u"class"_s) ? fields.value(u"class"_s)
        : fields.contains(u"category"_s)                 ? fields.value(u"category"_s)
                                                         : u"auth"_s;
    observe(severity, category, message, nullptr, specId, std::nullopt, std::nullopt);
}

void ErrorFirehoseClient::consentWithdrawn()
{
    QMutexLocker lock(&m_lock);
    m_buffer.clear();
    m_pendingBatches.clear();
    m_droppedCount = 0;
    ++m_epoch;
}

void ErrorFirehoseClient::enqueue(const QList<CoalescedEntry> &entries)
{
    QMutexLocker lock(&m_lock);
    enqueueBatch(entries);
}

QList<ErrorFirehoseClient::CoalescedEntry> ErrorFirehoseClient::bufferedEntries() const
{
    QMutexLocker lock(&m_lock);
    return m_buffer.values();
}

QList<QList<ErrorFirehoseClient::CoalescedEntry>> ErrorFirehoseClient::pendingBatches() const
{
    QMutexLocker lock(&m_lock);
    return m_pendingBatches;
}

bool ErrorFirehoseClient::isStarted() const
{
    QMutexLocker lock(&m_lock);
    return m_isStarted;
}

QString ErrorFirehoseClient::dailyToken() const
{
    QMutexLocker lock(&m_lock);
    return m_dailyToken;
}

// ---- buffer and queue (caller holds m_lock) ------------------------------------------------------------

QList<ErrorFirehoseClient::CoalescedEntry> ErrorFirehoseClient::drainBuffer(const QDateTime &now)
{
    QList<CoalescedEntry> drained = m_buffer.values();
    m_buffer.clear();
    if (m_droppedCount > 0) {
        CoalescedEntry summary;
        summary.fingerprint = m_overflowFingerprint;
        summary.severity = u"warn"_s;
        summary.category = u"client"_s;
        summary.messageTemplate = kOverflowTemplate;
        summary.count = m_droppedCount;
        summary.firstSeen = now;
        summary.lastSeen = now;
        summary.signedIn = m_signedIn;
        summary.online = m_online;
        drained.append(summary);
        m_droppedCount = 0;
    }
    return drained;
}

void ErrorFirehoseClient::enqueueBatch(const QList<CoalescedEntry> &entries)
{
    if (entries.isEmpty())
        return;
    if (m_pendingBatches.size() >= maxPendingBatches)
        m_pendingBatches.removeFirst();
    for (qsizetype i = 0; i < entries.size(); i += maxBatchSize) {
        if (m_pendingBatches.size() < maxPendingBatches)
            m_pendingBatches.append(entries.mid(i, maxBatchSize));
    }
}

// ---- delivery ---------------------------------------------------------------------------------------

QCoro::Task<void> ErrorFirehoseClient::scheduleFlush()
{
    QPointer<ErrorFirehoseClient> self(this);
    const Sleeper sleep = m_env.sleep;
    std::chrono::milliseconds interval;
    {
        QMutexLocker lock(&m_lock);
        interval = m_env.flushInterval;
    }
    while (true) {
        co_await sleep(interval);
        if (!goesOn(self))
            co_return;
        {
            const QDateTime t = now();
            QMutexLocker lock(&m_lock);
            const QList<CoalescedEntry> drained = drainBuffer(t);
            m_windowStart = t;
            if (!drained.isEmpty())
                enqueueBatch(drained);
        }
        sendPendingBatches();
    }
}

void ErrorFirehoseClient::sendPendingBatches()
{
    Tasks::start(this, runSender(), u"error telemetry sender"_s, Tasks::Failure::quiet);
}

QCoro::Task<void> ErrorFirehoseClient::runSender()
{
    QPointer<ErrorFirehoseClient> self(this);
    while (true) {
        Batch batch;
        quint64 epoch = 0;
        {
            QMutexLocker lock(&m_lock);
            if (m_pendingBatches.isEmpty())
                break;
            batch = m_pendingBatches.takeFirst();
            epoch = m_epoch;
        }
        const bool finished = co_await sendBatch(batch, snapshot(), 0, epoch);
        if (!goesOn(self))
            co_return;
        if (!finished) {
            // Back at the head for the next tick, unless consent was withdrawn meanwhile.
            QMutexLocker lock(&m_lock);
            if (epoch == m_epoch && m_pendingBatches.size() < maxPendingBatches)
                m_pendingBatches.prepend(batch);
            break;
        }
    }
}

ErrorFirehoseClient::ContextSnapshot ErrorFirehoseClient::snapshot()
{
    ContextSnapshot context;
    QString installId;
    {
        QMutexLocker lock(&m_lock);
        context.appSlug = m_appSlug;
        context.platform = m_platform;
        context.appVersion = m_appVersion;
        context.osVersion = m_osVersion;
        context.identityURL = m_identityURL;
        context.network = m_network;
        installId = m_installId;
    }
    // The token of the day on which the batch leaves the queue.
    context.dailyToken = ErrorFingerprint::computeDailyToken(installId, now());
    QMutexLocker lock(&m_lock);
    m_dailyToken = context.dailyToken;
    return context;
}

bool ErrorFirehoseClient::consentAllows() const
{
    std::function<bool()> consent;
    {
        QMutexLocker lock(&m_lock);
        consent = m_consentReader;
    }
    return !consent || consent();
}

bool ErrorFirehoseClient::isCurrent(quint64 epoch) const
{
    QMutexLocker lock(&m_lock);
    return epoch == m_epoch;
}

QCoro::Task<bool> ErrorFirehoseClient::sendBatch(Batch entries, ContextSnapshot context, int retryCount, quint64 epoch)
{
    const QString batchId = newId();
    QStringList eventIds;
    eventIds.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        eventIds.append(newId());
    co_return co_await sendBatchWithIds(std::move(entries), std::move(context), retryCount, batchId, eventIds, epoch);
}

QCoro::Task<bool> ErrorFirehoseClient::sendBatchWithIds(Batch entries, ContextSnapshot context, int retryCount,
                                                        QString batchId, QStringList eventIds, quint64 epoch)
{
    QPointer<ErrorFirehoseClient> self(this);
    const Sleeper sleep = m_env.sleep;
    const std::function<double()> jitter = m_env.jitter;
    const QByteArray body = encodeBatch(entries, context, batchId, eventIds);
    if (body.size() > maxBatchBytes)
        co_return true;
    for (int retry = retryCount;; ++retry) {
        // Asked again before every attempt: a withdrawal while a retry waited ends the batch.
        if (!isCurrent(epoch) || !consentAllows())
            co_return true;
        const std::optional<QUrl> url = Network::endpoint(context.identityURL, u"api/error-events"_s);
        if (!url)
            co_return true; // no identity address configured: nothing is sent
        QNetworkRequest request = Network::request(*url, requestTimeoutMs);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkAccessManager &manager = context.network ? *context.network : Network::shared();
        QNetworkReply *reply = manager.post(request, body);
        const QPointer<QNetworkReply> transfer(reply);
        m_transfers.append(transfer);
        const Network::Answer answer = co_await Network::finish(reply);
        if (!goesOn(self))
            co_return true;
        m_transfers.removeAll(transfer);
        if (outcomeOf(answer) == Outcome::finished)
            co_return true;
        if (retry >= int(backoffSeconds.size()))
            co_return false;
        const double delay = std::max(1.0, backoffSeconds.at(size_t(retry)) + jitter());
        co_await sleep(std::chrono::milliseconds(std::llround(delay * 1000)));
        if (!goesOn(self))
            co_return true;
    }
}

QByteArray ErrorFirehoseClient::encodeBatch(const QList<CoalescedEntry> &entries, const ContextSnapshot &context,
                                            const QString &batchId, const QStringList &eventIds)
{
    QJsonArray events;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const CoalescedEntry &e = entries.at(i);
        QJsonObject event{
            {u"client_event_id"_s, eventIds.value(i)},
            {u"severity"_s, e.severity},
            {u"category"_s, e.category},
            {u"fingerprint"_s, e.fingerprint},
            {u"message_template"_s, e.messageTemplate},
            {u"count"_s, e.count},
            {u"first_seen"_s, isoTime(e.firstSeen)},
            {u"last_seen"_s, isoTime(e.lastSeen)},
            {u"signed_in"_s, e.signedIn},
            {u"online"_s, e.online},
        };
        if (e.specId)
            event.insert(u"spec_id"_s, *e.specId);
        if (e.exceptionType)
            event.insert(u"exception_type"_s, *e.exceptionType);
        if (e.topFrames)
            event.insert(u"top_frames"_s, QJsonArray::fromStringList(*e.topFrames));
        if (e.frameDigest)
            event.insert(u"frame_digest"_s, *e.frameDigest);
        if (e.breadcrumbs) {
            QJsonArray crumbs;
            for (const BreadcrumbEntry &b : *e.breadcrumbs) {
                crumbs.append(QJsonObject{
                    {u"ts"_s, b.ts}, {u"level"_s, b.level}, {u"category"_s, b.category}, {u"msg"_s, b.msg}});
            }
            event.insert(u"breadcrumbs"_s, crumbs);
        }
        if (e.sessionUptimeSeconds)
            event.insert(u"session_uptime_seconds"_s, *e.sessionUptimeSeconds);
        events.append(event);
    }
    const QJsonObject batch{
        {u"schema_version"_s, 1},
        {u"batch_id"_s, batchId},
        {u"daily_token"_s, context.dailyToken},
        {u"app_slug"_s, context.appSlug},
        {u"platform"_s, context.platform},
        {u"app_version"_s, context.appVersion},
        {u"os_version"_s, context.osVersion},
        {u"events"_s, events},
    };
    return QJsonDocument(batch).toJson(QJsonDocument::Compact);
}
