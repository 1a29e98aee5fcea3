#pragma once

#include "foundation/CorvaneLogLevel.h"
#include "telemetry/BreadcrumbEntry.h"
#include "telemetry/ErrorBatch.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Anonymous error telemetry. Warnings and errors are scrubbed into templates, fingerprinted and
// coalesced per fingerprint in a buffer; a per-fingerprint breaker silences floods. Every tick
// (60 s) the buffer becomes batches of at most 50 entries in a queue of at most 10, and a sender
// posts them as JSON to the identity host's "api/error-events", retrying with growing delays.
//
// observe() runs on any thread. One non-recursive mutex guards all state; scrubbing and hashing
// run outside it, nothing logs while it is held, and delivery logs nothing at all (its own
// failures would come back as events). The flush loop and the senders run as tasks on the
// thread the client lives on (the main thread for shared()).
class ErrorFirehoseClient : public QObject
{
    Q_OBJECT

public:
    using BreadcrumbEntry = ::BreadcrumbEntry;

    // What one batch is sent with, copied when it leaves the queue; every attempt uses it.
    struct ContextSnapshot
    {
        QString appSlug;
        QString platform;
        QString appVersion;
        QString osVersion;
        QString dailyToken;
        QUrl identityURL;
        QNetworkAccessManager *network = nullptr; // nullptr: Network::shared()
    };

    // Waits for the given time; tests give one that they end by hand.
    using Sleeper = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    // Time and chance, injectable so that no test waits for real.
    struct Environment
    {
        std::function<QDateTime()> now; // default: Clock::shared().now()
        Sleeper sleep;                  // default: a timer that stop() ends early
        std::function<double()> jitter; // seconds added to a backoff; default: uniform in [-10, 10]
        std::chrono::milliseconds flushInterval = std::chrono::seconds(60);
    };

    static constexpr double coalescingWindowSeconds = 60.0;
    static constexpr int maxDistinctFingerprints = 50;
    static constexpr int maxBatchSize = 50;
    static constexpr qsizetype maxBatchBytes = 262144;
    static constexpr int circuitBreakerThreshold = 100;
    static constexpr double circuitBreakerWindowSeconds = 10.0;
    static constexpr double circuitBreakerSilenceSeconds = 300.0;
    static constexpr int maxPendingBatches = 10;
    static constexpr std::array<int, 3> backoffSeconds{30, 60, 120};
    static constexpr double backoffJitter = 10.0;
    static constexpr int templateCap = 256;
    static constexpr int frameCap = 3;
    static constexpr int breadcrumbCap = 10;
    static constexpr int requestTimeoutMs = 60000;

    // The process-wide client, made on first use on the application's thread and never destroyed.
    static ErrorFirehoseClient &shared();

    // A client of its own, for tests and benchmarks.
    ErrorFirehoseClient();
    explicit ErrorFirehoseClient(Environment environment, QObject *parent = nullptr);
    ~ErrorFirehoseClient() override;

    // Absent platform and osVersion keep the current values. Recomputes the daily token.
    void configure(const QString &appSlug, const std::optional<QString> &platform, const QString &appVersion,
                   const std::optional<QString> &osVersion, const QString &installId, const QUrl &identityURL,
                   QNetworkAccessManager *network = nullptr);
    // Reaches an entry at its next occurrence; the uptime is floored to a multiple of 30 s.
    void updateContext(bool signedIn, bool online, std::optional<int> sessionUptimeSeconds);
    // Starts the flush loop once; later calls do nothing.
    void start();
    // Ends delivery for good, as the program ends: the request on its way is aborted and the
    // client's own timer waits end at once, so the flush loop and the senders finish; what is
    // buffered or queued is not sent (it is never kept past the process). On the client's thread.
    void stop();
    // Only before start(): the tick of the flush loop.
    void setFlushInterval(std::chrono::milliseconds interval);

    void observe(const QString &severity, const QString &category, const QString &message,
                 const std::exception *error = nullptr, const std::optional<QString> &specId = std::nullopt,
                 const std::optional<QStringList> &topFrames = std::nullopt,
                 const std::optional<QList<BreadcrumbEntry>> &breadcrumbs = std::nullopt);
    // The logging facade's entry: warning and error become "warn" and "error" with the fields
    // appended as sorted key=value pairs; the category is field "class", else "category", else "auth".
    void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                           const std::optional<QString> &specId = std::nullopt);

    // Whether error reports may be collected and sent, asked before every observation and every
    // request (retries included). Default: always. Called on any thread.
    void setConsentReader(std::function<bool()> reader);

    // Queues entries as a drain does: chunks of 50, at most 10 batches, the oldest making room.
    void enqueue(const QList<CoalescedEvent> &entries);

    // What is waiting, for inspection.
    QList<CoalescedEvent> bufferedEntries() const;
    QList<QList<CoalescedEvent>> pendingBatches() const;
    bool isStarted() const;
    QString dailyToken() const;

    // What is sent for a batch: one event per entry, paired with the ids in order.
    static ErrorBatch makeBatch(const QList<CoalescedEvent> &entries, const ContextSnapshot &context,
                                const QString &batchId, const QStringList &eventIds);
    // The request body of a batch: compact JSON, optional keys left out when absent.
    static QByteArray encodeBatch(const QList<CoalescedEvent> &entries, const ContextSnapshot &context,
                                  const QString &batchId, const QStringList &eventIds);

public Q_SLOTS:
    // Error reports were switched off: what waits is forgotten, and a batch waiting for its retry
    // is not sent again.
    void consentWithdrawn();

private:
    struct CircuitBreakerState
    {
        int countInWindow = 0;
        QDateTime windowStart;
        std::optional<QDateTime> silencedUntil;
    };
    using Batch = QList<CoalescedEvent>;
    // One occurrence, scrubbed and fingerprinted before the lock is taken.
    struct Observation;

    std::optional<Observation> prepare(const QString &severity, const QString &category, const QString &message,
                                       const std::exception *error, const std::optional<QString> &specId,
                                       const std::optional<QStringList> &topFrames,
                                       const std::optional<QList<BreadcrumbEntry>> &breadcrumbs) const;

    // Caller holds m_lock.
    bool passesCircuitBreaker(const QString &fingerprint, const QDateTime &now);
    void rollWindowIfDue(const QDateTime &now);
    void coalesce(const Observation &observation);
    void flushIfFull(const QDateTime &now);
    QList<CoalescedEvent> drainBuffer(const QDateTime &now);
    void enqueueBatch(const QList<CoalescedEvent> &entries);

    QCoro::Task<void> scheduleFlush();
    void sendPendingBatches();
    QCoro::Task<void> runSender();
    ContextSnapshot snapshot();
    QCoro::Task<bool> sendBatch(Batch entries, ContextSnapshot context, int retryCount, quint64 epoch);
    QCoro::Task<bool> sendBatchWithIds(Batch entries, ContextSnapshot context, int retryCount, QString batchId,
                                       QStringList eventIds, quint64 epoch);
    bool consentAllows() const;
    bool isCurrent(quint64 epoch) const;
    // Whether a task resuming after a co_await may go on: the client lives and is not going.
    static bool goesOn(const QPointer<ErrorFirehoseClient> &self);
    QDateTime now() const;
    // The default sleep.
    class TimerWait;
    QCoro::Task<void> sleepOnTimer(std::chrono::milliseconds duration);

    Environment m_env;

    // Configuration.
    QString m_appSlug = QStringLiteral("unknown");
    QString m_platform = QStringLiteral("mac");
    QString m_appVersion = QStringLiteral("0.0.0");
    QString m_osVersion;
    QString m_installId;
    QString m_dailyToken;
    QNetworkAccessManager *m_network = nullptr;
    QUrl m_identityURL;
    // Of the summary entry for refused fingerprints; follows slug and platform.
    QString m_overflowFingerprint;

    // State.
    mutable QMutex m_lock;
    // By fingerprint; an event's clientEventId is drawn only when its batch is sent.
    QHash<QString, CoalescedEvent> m_buffer;
    QHash<QString, CircuitBreakerState> m_circuitBreakers;
    QDateTime m_windowStart;
    int m_droppedCount = 0;
    QList<Batch> m_pendingBatches;
    bool m_isStarted = false;
    bool m_signedIn = false;
    bool m_online = true;
    std::optional<int> m_sessionUptimeSeconds;
    std::function<bool()> m_consentReader;
    // Bumped by a withdrawal of consent: a batch taken before it is not sent or put back.
    quint64 m_epoch = 0;

    // Delivery's own, on the client's thread only. The requests on the way, aborted by the
    // destructor so that no sender outlives the client suspended on a reply.
    QList<QPointer<QNetworkReply>> m_transfers;
    // The default sleeps now waiting, ended early by stop() so that no task outlives the client.
    QList<TimerWait *> m_timerWaits;
    bool m_closing = false;
};
