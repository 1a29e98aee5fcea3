/*
 * Collects warning and error reports into batched uploads. observe() scrubs and fingerprints each
 * report outside the lock. Under m_lock it then passes the report through a per-fingerprint
 * circuit breaker and folds it into a buffer keyed by fingerprint. The buffer moves into a bounded
 * queue of pending batches when the coalescing window ends or the buffer fills. After start(), a
 * flush loop on the object's thread drains the buffer on each interval and launches a sender task,
 * which posts the queued batches one by one with jittered backoff. The epoch, bumped by
 * consentWithdrawn(), and the m_closing flag, set by stop(), end work already in flight.
 */
#include "telemetry/ErrorFirehoseClient.h"

#include "foundation/Constants.h"
#include "foundation/Tasks.h"
#include "platform/Clock.h"
#include "platform/Network.h"
#include "telemetry/ErrorFingerprint.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// This is the template of the summary event that counts fingerprints refused at the buffer limit;
// its fingerprint is computed from it in the constructor and in configure().
const auto kOverflowTemplate = u"client.distinct_fingerprint_overflow"_s;

std::optional<int> flooredUptime(std::optional<int> seconds)
{
    if (!seconds)
        return std::nullopt;
    // Integer division floors the value to a multiple of 30, e.g. 95 seconds becomes 90 and 29
    // becomes 0.
    return *seconds / 30 * 30;
}

// Lower-case UUID text without braces, used for batch ids and per-event ids.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

enum class Outcome { finished, retry };

// Any 2xx is delivered; a 4xx other than 408 and 429 will never succeed, so the batch is dropped.
// Transport failures, 3xx, 408, 429 and 5xx may pass later.
Outcome outcomeOf(const Network::Answer &answer)
{
    switch (answer.kind) {
    case Network::Answer::Kind::transferFailed: return Outcome::retry;
    // A non-HTTP answer counts as final, so the batch is dropped rather than retried.
    case Network::Answer::Kind::notHttp: return Outcome::finished;
    case Network::Answer::Kind::http: break;
    }
    const int status = answer.status;
    if (status >= 200 && status < 300)
        return Outcome::finished;
    // For example, 404 ends the batch, while 429 and 503 lead to a retry.
    if (status >= 400 && status < 500 && status != 408 && status != 429)
        return Outcome::finished;
    return Outcome::retry;
}

} // namespace

ErrorFirehoseClient &ErrorFirehoseClient::shared()
{
    // Built once; static initialization makes the first call thread-safe.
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
    // An Environment may supply its own clock, sleeper or jitter; any that are missing get the
    // defaults below.
    if (!m_env.now)
        m_env.now = [] { return Clock::shared().now(); };
    if (!m_env.sleep)
        m_env.sleep = [this](std::chrono::milliseconds ms) { return sleepOnTimer(ms); };
    if (!m_env.jitter)
        m_env.jitter = [] { return QRandomGenerator::global()->bounded(2 * backoffJitter) - backoffJitter; };
    m_osVersion = Constants::systemVersion();
    // The first coalescing window opens at construction.
    m_windowStart = now();
    // Until configure() runs, the overflow fingerprint uses the default slug and platform.
    m_overflowFingerprint
        = ErrorFingerprint::fingerprint(m_appSlug, m_platform, u"warn"_s, u"client"_s, kOverflowTemplate, QString());
}

// A wait on a timer that also ends when the client stops; it lives in the waiting task's frame.
class ErrorFirehoseClient::TimerWait
{
public:
    TimerWait(QList<TimerWait *> &waits, std::chrono::milliseconds duration)
        : m_waits(waits)
        , m_duration(duration)
    {
        // Single shot: each wait ends once, either on timeout or through end() called from stop().
        m_timer.setSingleShot(true);
    }
    TimerWait(const TimerWait &) = delete;
    TimerWait &operator=(const TimerWait &) = delete;

    // What the waiting task awaits: the wait holds the timer and is not copied.
    struct Awaiter
    {
        TimerWait *wait;
        // Never ready, so every wait suspends until end() resumes it.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { wait->begin(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

    // Resumes the waiting task, which may end and take this wait with it: nothing here touches
    // the wait after the resumption.
    void end()
    {
        m_timer.stop();
        // The wait leaves the client's list before resuming, so stop() sees it gone before the
        // resumed task can destroy it.
        m_waits.removeOne(this);
        // exchange clears the handle before the resume, because the resumed task may destroy this
        // object.
        std::exchange(m_handle, {}).resume();
    }

private:
    void begin(std::coroutine_handle<> handle)
    {
        m_handle = handle;
        m_waits.append(this);
        // The connection has no context object, so it lasts exactly as long as m_timer, which dies
        // with the wait.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { end(); });
        m_timer.start(m_duration);
    }

    QList<TimerWait *> &m_waits;
    std::chrono::milliseconds m_duration;
    QTimer m_timer;
    std::coroutine_handle<> m_handle;
};

QCoro::Task<void> ErrorFirehoseClient::sleepOnTimer(std::chrono::milliseconds duration)
{
    // After stop() no new wait begins; the caller resumes at once and then checks goesOn().
    if (m_closing)
        co_return;
    // The wait lives in this coroutine frame and stays valid until this task resumes.
    TimerWait wait(m_timerWaits, duration);
    co_await wait;
}

ErrorFirehoseClient::~ErrorFirehoseClient()
{
    // Every task of the client ends here rather than later, past this object.
    stop();
}

void ErrorFirehoseClient::stop()
{
    // A sender waiting for a reply would otherwise stay suspended, its request open in a manager
    // that outlives the client. Aborting finishes the reply at once; the sender resumes right
    // here, while its QPointer still holds, so m_closing is what tells it to stop.
    m_closing = true;
    // The list is emptied before the aborts, and resumed senders return at goesOn() without
    // touching it.
    const QList<QPointer<QNetworkReply>> open = std::exchange(m_transfers, {});
    for (const QPointer<QNetworkReply> &reply : open) {
        if (reply && !reply->isFinished())
            reply->abort();
    }
    // The flush loop and a sender waiting for its retry resume and end likewise, instead of
    // staying suspended on a timer until the process is gone.
    while (!m_timerWaits.isEmpty())
        m_timerWaits.constFirst()->end();
}

// A null QPointer means the client was destroyed while the task was suspended.
bool ErrorFirehoseClient::goesOn(const QPointer<ErrorFirehoseClient> &self) { return self && !self->m_closing; }

QDateTime ErrorFirehoseClient::now() const { return m_env.now(); }

void ErrorFirehoseClient::configure(const QString &appSlug, const std::optional<QString> &platform,
                                    const QString &appVersion, const std::optional<QString> &osVersion,
                                    const QString &installId, const QUrl &identityURL, QNetworkAccessManager *network)
{
    QString currentPlatform;
    {
        QMutexLocker lock(&m_lock);
        // Read under the lock only to resolve a missing platform; the lock is released before
        // hashing.
        currentPlatform = m_platform;
    }
    const QString newPlatform = platform.value_or(currentPlatform);
    // Hashing stays outside the lock.
    const QString token = ErrorFingerprint::computeDailyToken(installId, now());
    // Recomputed so that the overflow summary follows the new slug and platform.
    const QString overflow
        = ErrorFingerprint::fingerprint(appSlug, newPlatform, u"warn"_s, u"client"_s, kOverflowTemplate, QString());
    QMutexLocker lock(&m_lock);
    m_appSlug = appSlug;
    // A missing platform or OS version keeps its earlier value; every other field is overwritten.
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
    // After start() the interval no longer changes, because scheduleFlush() reads it once before
    // its loop.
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
        // A second call returns here, so only one flush loop is started.
        if (m_isStarted)
            return;
        m_isStarted = true;
    }
    // The loop runs on this object's thread, whichever thread starts it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked when the queued call runs, since stop() may come between start() and the
            // event loop reaching this call.
            if (!m_closing)
                Tasks::start(this, scheduleFlush(), u"error telemetry flush"_s, Tasks::Failure::quiet);
        },
        Qt::AutoConnection);
}

struct ErrorFirehoseClient::Observation
{
    // Read from the clock hook once; the breaker, the window and the entry times all use this
    // value.
    QDateTime now;
    QString fingerprint;
    QString severity;
    QString category;
    std::optional<QString> specId;
    QString storedTemplate; // capped; the fingerprint covers the whole template
    std::optional<QString> exceptionType;
    std::optional<QStringList> frames;
    std::optional<QString> frameDigest;
    std::optional<QList<BreadcrumbEntry>> breadcrumbs;
};

void ErrorFirehoseClient::observe(const QString &severity, const QString &category, const QString &message,
                                  const std::exception *error, const std::optional<QString> &specId,
                                  const std::optional<QStringList> &topFrames,
                                  const std::optional<QList<BreadcrumbEntry>> &breadcrumbs)
{
    // The consent check, scrubbing and hashing all finish before the lock is taken; an empty
    // result means consent is off.
    const std::optional<Observation> observation
        = prepare(severity, category, message, error, specId, topFrames, breadcrumbs);
    if (!observation)
        return;
    QMutexLocker lock(&m_lock);
    // The breaker runs before the window roll, so a silenced event is not counted and does not
    // roll the window.
    if (!passesCircuitBreaker(observation->fingerprint, observation->now))
        return;
    rollWindowIfDue(observation->now);
    coalesce(*observation);
    flushIfFull(observation->now);
}

// Nothing when consent is off. Scrubbing and hashing happen here, without the lock.
std::optional<ErrorFirehoseClient::Observation>
ErrorFirehoseClient::prepare(const QString &severity, const QString &category, const QString &message,
                             const std::exception *error, const std::optional<QString> &specId,
                             const std::optional<QStringList> &topFrames,
                             const std::optional<QList<BreadcrumbEntry>> &breadcrumbs) const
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
    // A missing reader counts as consent given.
    if (consent && !consent())
        return std::nullopt;
    Observation o;
    o.now = now();
    o.severity = severity;
    o.category = category;
    o.specId = specId;
    if (error)
        o.exceptionType = ErrorFingerprint::typeName(*error);
    const QString messageTemplate = ErrorFingerprint::normalizeMessage(message, o.exceptionType);
    if (topFrames)
        o.frameDigest = ErrorFingerprint::computeFrameDigest(*topFrames);
    // With no frame list, the digest part is empty, which differs from the digest of an empty
    // list, so the two get distinct fingerprints.
    o.fingerprint = ErrorFingerprint::fingerprint(appSlug, platform, severity, category, messageTemplate,
                                                  o.frameDigest.value_or(QString()));
    o.storedTemplate = ErrorFingerprint::leftCharacters(messageTemplate, templateCap);
    if (topFrames)
        o.frames = topFrames->mid(0, frameCap);
    if (breadcrumbs)
        o.breadcrumbs = breadcrumbs->mid(0, breadcrumbCap);
    return o;
}

// False when the event is dropped: its fingerprint is silenced, or this event trips the breaker
// (which also sends the buffer on its way when the fingerprint is in it).
bool ErrorFirehoseClient::passesCircuitBreaker(const QString &fingerprint, const QDateTime &now)
{
    const auto breaker = m_circuitBreakers.constFind(fingerprint);
    // While silencedUntil lies ahead, events with this fingerprint are dropped and not counted.
    if (breaker != m_circuitBreakers.cend() && breaker->silencedUntil && *breaker->silencedUntil > now)
        return false;
    // A first sighting starts with count 0 and its window opening now.
    CircuitBreakerState state = breaker != m_circuitBreakers.cend() ? *breaker : CircuitBreakerState{0, now, {}};
    // Past the window the count restarts; with a 60-second window, an event 61 s after windowStart
    // counts as the first of a new window.
    if (state.windowStart.msecsTo(now) > qint64(circuitBreakerWindowSeconds * 1000)) {
        state.countInWindow = 0;
        state.windowStart = now;
    }
    ++state.countInWindow;
    // With a threshold of 10, the 11th event in one window trips the breaker and is itself
    // dropped.
    if (state.countInWindow > circuitBreakerThreshold) {
        state.silencedUntil = now.addMSecs(qint64(circuitBreakerSilenceSeconds * 1000));
        m_circuitBreakers.insert(fingerprint, state);
        // The whole buffer leaves in a batch, so counts gathered before the silence are still
        // sent.
        if (m_buffer.contains(fingerprint))
            enqueueBatch(drainBuffer(now));
        return false;
    }
    m_circuitBreakers.insert(fingerprint, state);
    return true;
}

// The coalescing window is over: what it gathered goes, and a new one opens.
void ErrorFirehoseClient::rollWindowIfDue(const QDateTime &now)
{
    // Only a strictly longer span rolls the window; an event exactly at its end still joins the
    // current one.
    if (m_windowStart.msecsTo(now) <= qint64(coalescingWindowSeconds * 1000))
        return;
    const QList<CoalescedEvent> drained = drainBuffer(now);
    if (!drained.isEmpty())
        enqueueBatch(drained);
    m_windowStart = now;
    m_droppedCount = 0;
}

// A new fingerprint gets an entry (or is counted as refused at the limit); a known one counts up.
void ErrorFirehoseClient::coalesce(const Observation &o)
{
    const auto entry = m_buffer.find(o.fingerprint);
    if (entry != m_buffer.end()) {
        // A repeat keeps its first-seen time and its template, but takes the latest time, the
        // latest context and any new breadcrumbs.
        ++entry->count;
        entry->lastSeen = o.now;
        entry->signedIn = m_signedIn;
        entry->online = m_online;
        entry->sessionUptimeSeconds = flooredUptime(m_sessionUptimeSeconds);
        if (o.breadcrumbs)
            entry->breadcrumbs = o.breadcrumbs;
        return;
    }
    // At the limit, new fingerprints are only counted; drainBuffer turns that count into a single
    // summary event.
    if (m_buffer.size() >= maxDistinctFingerprints) {
        ++m_droppedCount;
        return;
    }
    CoalescedEvent e;
    e.fingerprint = o.fingerprint;
    e.severity = o.severity;
    e.category = o.category;
    e.specId = o.specId;
    e.messageTemplate = o.storedTemplate;
    e.exceptionType = o.exceptionType;
    e.topFrames = o.frames;
    e.frameDigest = o.frameDigest;
    e.count = 1;
    e.firstSeen = o.now;
    e.lastSeen = o.now;
    e.signedIn = m_signedIn;
    e.online = m_online;
    e.sessionUptimeSeconds = flooredUptime(m_sessionUptimeSeconds);
    e.breadcrumbs = o.breadcrumbs;
    m_buffer.insert(o.fingerprint, e);
}

// A full buffer goes as a batch at once and opens a new window.
void ErrorFirehoseClient::flushIfFull(const QDateTime &now)
{
    // Runs after every coalesce, so the buffer leaves as soon as it holds maxBatchSize entries.
    if (m_buffer.size() < maxBatchSize)
        return;
    enqueueBatch(drainBuffer(now));
    // Resetting the window start keeps rollWindowIfDue from draining the fresh buffer early.
    m_windowStart = now;
}

void ErrorFirehoseClient::observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                                            const std::optional<QString> &specId)
{
    // Only warnings and errors are reported.
    if (level != CorvaneLogLevel::warning && level != CorvaneLogLevel::error)
        return;
    const QString severity = level == CorvaneLogLevel::warning ? u"warn"_s : u"error"_s;
    // QMap iterates in ascending key order.
    QStringList pairs;
    // For example, fields {code: 7, class: db} with event "x" give "x: class=db code=7".
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        pairs.append(it.key() + u'=' + it.value());
    const QString joined = pairs.join(u' ');
    const QString message = joined.isEmpty() ? event : event + u": "_s + joined;
    // The category comes from "class", else from "category", and otherwise falls back to "auth".
    const QString category = fields.contains(u"class"_s) ? fields.value(u"class"_s)
        : fields.contains(u"category"_s)                 ? fields.value(u"category"_s)
                                                         : u"auth"_s;
    observe(severity, category, message, nullptr, specId, std::nullopt, std::nullopt);
}

void ErrorFirehoseClient::consentWithdrawn()
{
    QMutexLocker lock(&m_lock);
    // The epoch bump makes a send in progress give up at its next check and keeps a failed batch
    // from being put back.
    m_buffer.clear();
    m_pendingBatches.clear();
    m_droppedCount = 0;
    ++m_epoch;
}

void ErrorFirehoseClient::enqueue(const QList<CoalescedEvent> &entries)
{
    QMutexLocker lock(&m_lock);
    enqueueBatch(entries);
}

QList<CoalescedEvent> ErrorFirehoseClient::bufferedEntries() const
{
    QMutexLocker lock(&m_lock);
    return m_buffer.values();
}

QList<QList<CoalescedEvent>> ErrorFirehoseClient::pendingBatches() const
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

QList<CoalescedEvent> ErrorFirehoseClient::drainBuffer(const QDateTime &now)
{
    QList<CoalescedEvent> drained = m_buffer.values();
    m_buffer.clear();
    // Refused fingerprints come back as one summary event after the drained entries, e.g. five
    // refused give one summary with count 5.
    if (m_droppedCount > 0) {
        CoalescedEvent summary;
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

void ErrorFirehoseClient::enqueueBatch(const QList<CoalescedEvent> &entries)
{
    if (entries.isEmpty())
        return;
    // At the cap only the oldest batch gives way; chunks of maxBatchSize are then appended while
    // room remains. With a cap of 4 and 3 batches queued, a drain split into 3 chunks keeps only
    // its first.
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
    // The sleeper and the interval are copied once, when the loop begins.
    const Sleeper sleep = m_env.sleep;
    std::chrono::milliseconds interval;
    {
        QMutexLocker lock(&m_lock);
        interval = m_env.flushInterval;
    }
    while (true) {
        co_await sleep(interval);
        // If the client is gone or closing after the sleep, the loop ends without touching it.
        if (!goesOn(self))
            co_return;
        {
            const QDateTime t = now();
            QMutexLocker lock(&m_lock);
            const QList<CoalescedEvent> drained = drainBuffer(t);
            // Every tick opens a new coalescing window, even when the buffer was empty.
            m_windowStart = t;
            if (!drained.isEmpty())
                enqueueBatch(drained);
        }
        // Each tick starts a new sender, which takes batches from the head of the queue until the
        // queue is empty or a send needs a retry.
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
            // The epoch taken with the batch lets a withdrawal during the send discard it.
            epoch = m_epoch;
        }
        // The context is read fresh for each batch.
        const bool finished = co_await sendBatch(batch, snapshot(), 0, epoch);
        if (!goesOn(self))
            co_return;
        if (!finished) {
            // Back at the head for the next tick, unless consent was withdrawn meanwhile.
            QMutexLocker lock(&m_lock);
            // The batch is put back only under the same epoch and while the queue has room;
            // otherwise it is dropped.
            if (epoch == m_epoch && m_pendingBatches.size() < maxPendingBatches)
                m_pendingBatches.prepend(batch);
            // The sender stops after a batch that still needs retrying; the next tick starts
            // another sender.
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
    // Refreshing the stored token here makes dailyToken() report the token that was last sent.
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
    // Each call draws a fresh batch id and one id per event, in entry order.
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
    // An oversized body counts as finished, so it is neither retried nor put back in the queue.
    if (body.size() > maxBatchBytes)
        co_return true;
    // The body is encoded once above, so the ids stay the same across retries.
    for (int retry = retryCount;; ++retry) {
        // Asked again before every attempt: a withdrawal while a retry waited ends the batch.
        if (!isCurrent(epoch) || !consentAllows())
            co_return true;
        const std::optional<QUrl> url = Network::endpoint(context.identityURL, u"api/error-events"_s);
        if (!url)
            co_return true; // no identity address configured: nothing is sent
        QNetworkRequest request = Network::request(*url, requestTimeoutMs);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // Without a configured manager, the shared one sends the request.
        QNetworkAccessManager &manager = context.network ? *context.network : Network::shared();
        QNetworkReply *reply = manager.post(request, body);
        const QPointer<QNetworkReply> transfer(reply);
        // Tracked so that stop() can abort it; the QPointer becomes null if the reply is deleted.
        m_transfers.append(transfer);
        const Network::Answer answer = co_await Network::finish(reply, Network::kSmallAnswerLimit);
        // This check comes before touching m_transfers, because the client may have been destroyed
        // while the reply was awaited.
        if (!goesOn(self))
            co_return true;
        m_transfers.removeAll(transfer);
        if (outcomeOf(answer) == Outcome::finished)
            co_return true;
        // Retries continue while retry is a valid index into backoffSeconds; past the end, the
        // batch returns to runSender as unfinished.
        if (retry >= int(backoffSeconds.size()))
            co_return false;
        // The delay never drops below one second: a 2 s base with jitter -0.4 waits 1.6 s, and 0.5
        // s with -0.7 waits 1 s.
        const double delay = std::max(1.0, backoffSeconds.at(size_t(retry)) + jitter());
        co_await sleep(std::chrono::milliseconds(std::llround(delay * 1000)));
        if (!goesOn(self))
            co_return true;
    }
}

ErrorBatch ErrorFirehoseClient::makeBatch(const QList<CoalescedEvent> &entries, const ContextSnapshot &context,
                                          const QString &batchId, const QStringList &eventIds)
{
    ErrorBatch batch;
    batch.batchId = batchId;
    batch.dailyToken = context.dailyToken;
    batch.appSlug = context.appSlug;
    batch.platform = context.platform;
    batch.appVersion = context.appVersion;
    batch.osVersion = context.osVersion;
    batch.events.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        CoalescedEvent event = entries.at(i);
        // value(i) gives an empty id when eventIds is shorter than entries.
        event.clientEventId = eventIds.value(i);
        batch.events.append(std::move(event));
    }
    return batch;
}

QByteArray ErrorFirehoseClient::encodeBatch(const QList<CoalescedEvent> &entries, const ContextSnapshot &context,
                                            const QString &batchId, const QStringList &eventIds)
{
    return makeBatch(entries, context, batchId, eventIds).encode();
}
