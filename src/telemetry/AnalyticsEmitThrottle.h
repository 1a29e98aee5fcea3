#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// How the product-analytics throttle limits events: per-key coalescing and a token bucket.
struct AnalyticsEmitThrottleOptions
{
    static QStringList defaultCoalesceDiscriminators();
    static QSet<QString> defaultNeverDropEvents();
    // 60 s window, 200 tokens, one token per 0.3 s.
    static const AnalyticsEmitThrottleOptions &production();

    AnalyticsEmitThrottleOptions(double coalesceWindow, double budgetMax, double budgetRefill,
                                 QStringList coalesceDiscriminators = defaultCoalesceDiscriminators(),
                                 QSet<QString> neverDropEvents = defaultNeverDropEvents());

    double coalesceWindow; // seconds between two allowed events with the same key
    double budgetMax;      // capacity of the bucket and its starting fill
    double budgetRefill;   // seconds per token
    QStringList coalesceDiscriminators;
    QSet<QString> neverDropEvents;
};

// Decides whether a product-analytics event may go out. One instance serves every thread: the
// options are fixed, and the key map and bucket are guarded by one mutex.
class AnalyticsEmitThrottle
{
public:
    using ClockFunction = std::function<QDateTime()>;

    // The clock defaults to Clock::shared(); it must not call back into the throttle.
    explicit AnalyticsEmitThrottle(const AnalyticsEmitThrottleOptions &options, ClockFunction clock = {});

    AnalyticsEmitThrottle(const AnalyticsEmitThrottle &) = delete;
    AnalyticsEmitThrottle &operator=(const AnalyticsEmitThrottle &) = delete;

    // True when the event may be sent; an allowed event is counted at once.
    bool allowEmit(const QString &event, const QVariantMap &properties = {});

    const AnalyticsEmitThrottleOptions &options() const { return m_options; }

    // The coalescing key: the event name, then "|name=value" for each discriminator present.
    QString coalescingKey(const QString &event, const QVariantMap &properties) const;
    // A discriminator value as it enters the key.
    static QString keyText(const QVariant &value);

    // For tests: the state the lock guards.
    double budgetTokens() const;
    QDateTime budgetLastRefill() const;
    qsizetype keyCount() const;

private:
    const AnalyticsEmitThrottleOptions m_options;
    const ClockFunction m_clock;
    mutable QMutex m_lock;
    QHash<QString, QDateTime> m_lastEmitByKey;
    double m_budgetTokens;
    QDateTime m_budgetLastRefill;
};
