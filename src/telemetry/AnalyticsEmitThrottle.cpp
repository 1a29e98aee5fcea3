/*
 * Decides whether a product-analytics event may be sent. Events with a leading '$' or on the
 * never-drop list always pass. Any other event is keyed by its name plus configured property
 * values. It is refused while the last allowed event with that key is younger than the window, and
 * is otherwise charged one token from a bucket that refills with elapsed time. The key map and the
 * bucket are shared state under one mutex.
 */
#include "telemetry/AnalyticsEmitThrottle.h"

#include "platform/Clock.h"

#include <QDebug>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Above this many keys, entries older than the window are dropped.
constexpr qsizetype kPruneAbove = 256;

// Signed: negative when `to` lies before `from`. Example: 1500 ms apart gives 1.5.
double secondsBetween(const QDateTime &from, const QDateTime &to) { return double(from.msecsTo(to)) / 1000.0; }

} // namespace

QStringList AnalyticsEmitThrottleOptions::defaultCoalesceDiscriminators()
{
    return {QStringLiteral("slot"),   QStringLiteral("source"), QStringLiteral("surface"), QStringLiteral("variant"),
            QStringLiteral("reason"), QStringLiteral("step"),   QStringLiteral("plan")};
}

QSet<QString> AnalyticsEmitThrottleOptions::defaultNeverDropEvents() { return {QStringLiteral("auth_completed")}; }

const AnalyticsEmitThrottleOptions &AnalyticsEmitThrottleOptions::production()
{
    static const AnalyticsEmitThrottleOptions options(60.0, 200.0, 0.3);
    return options;
}

AnalyticsEmitThrottleOptions::AnalyticsEmitThrottleOptions(double window, double max, double refill,
                                                           QStringList discriminators, QSet<QString> neverDrop)
    : coalesceWindow(window)
    , budgetMax(max)
    , budgetRefill(refill)
    , coalesceDiscriminators(std::move(discriminators))
    , neverDropEvents(std::move(neverDrop))
{
}

AnalyticsEmitThrottle::AnalyticsEmitThrottle(const AnalyticsEmitThrottleOptions &options, ClockFunction clock)
    : m_options(options)
    , m_clock(clock ? std::move(clock) : ClockFunction([] { return Clock::shared().now(); }))
    , m_budgetTokens(options.budgetMax)
    , m_budgetLastRefill(m_clock())
{
}

QString AnalyticsEmitThrottle::keyText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    // Unsigned kinds convert through the unsigned path, so a ULongLong above the signed range is
    // not printed negative.
    case QMetaType::SChar: return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return std::isnan(d) ? QStringLiteral("nan") : (d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
        // Shortest text that reads back to the same value, always with a fraction or an exponent.
        QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
        // Example: 2.0 prints "2" and becomes "2.0", distinct from the Int 2's "2"; "1e+21"
        // already has its exponent and is left alone.
        if (!text.contains(u'.') && !text.contains(u'e'))
            text += QStringLiteral(".0");
        return text;
    }
    default: break;
    }
    if (value.canConvert<QString>() && value.typeId() != QMetaType::QVariantList
        && value.typeId() != QMetaType::QStringList)
        return value.toString();
    // Deterministic for equal values: Qt's debug text of the value.
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

QString AnalyticsEmitThrottle::coalescingKey(const QString &event, const QVariantMap &properties) const
{
    QString key = event;
    if (properties.isEmpty())
        return key;
    // Keys follow the discriminator order, not the map's, and ignore other properties. Example:
    // "paywall_shown" with {source: "menu", slot: 2, x: 1} gives
    // "paywall_shown|slot=2|source=menu".
    for (const QString &name : m_options.coalesceDiscriminators) {
        const auto it = properties.constFind(name);
        if (it != properties.constEnd())
            key += u'|' + name + u'=' + keyText(*it);
    }
    return key;
}

bool AnalyticsEmitThrottle::allowEmit(const QString &event, const QVariantMap &properties)
{
    // These pass without touching the bucket or the key map.
    if (event.startsWith(u'$'))
        return true;
    if (m_options.neverDropEvents.contains(event))
        return true;
    const QString key = coalescingKey(event, properties);

    QMutexLocker locker(&m_lock);
    // Read under the mutex, which is not recursive: a clock calling back into the throttle would
    // deadlock.
    const QDateTime now = m_clock();

    // A clock that went backwards refills nothing and leaves the refill time where it was.
    const double elapsed = secondsBetween(m_budgetLastRefill, now);
    if (elapsed > 0 && m_options.budgetRefill > 0) {
        // Example: with 0.3 s per token, 1.5 s elapsed adds 5 tokens, capped at budgetMax. A
        // refill interval of zero or less never refills.
        m_budgetTokens = std::min(m_budgetTokens + elapsed / m_options.budgetRefill, m_options.budgetMax);
        m_budgetLastRefill = now;
    }

    // The window runs from the last allowed event: a refused one does not move it.
    const auto last = m_lastEmitByKey.constFind(key);
    // Coalescing is checked before the budget, so a duplicate costs no token. Example: window 60,
    // last allowed at 0 s: refused at 59.9 s, allowed at 60 s.
    if (last != m_lastEmitByKey.constEnd() && secondsBetween(*last, now) < m_options.coalesceWindow)
        return false;

    if (m_budgetTokens < 1)
        return false;

    m_budgetTokens -= 1;
    m_lastEmitByKey.insert(key, now);

    // Pruning runs only once the map has grown past kPruneAbove. An entry at least a window old
    // can no longer refuse anything, because the check above is strictly less-than. Entries dated
    // after `now` by a clock that went back stay.
    if (m_lastEmitByKey.size() > kPruneAbove) {
        for (auto it = m_lastEmitByKey.begin(); it != m_lastEmitByKey.end();) {
            if (secondsBetween(*it, now) >= m_options.coalesceWindow)
                it = m_lastEmitByKey.erase(it);
            else
                ++it;
        }
    }
    return true;
}

double AnalyticsEmitThrottle::budgetTokens() const
{
    QMutexLocker locker(&m_lock);
    return m_budgetTokens;
}

QDateTime AnalyticsEmitThrottle::budgetLastRefill() const
{
    QMutexLocker locker(&m_lock);
    return m_budgetLastRefill;
}

qsizetype AnalyticsEmitThrottle::keyCount() const
{
    QMutexLocker locker(&m_lock);
    return m_lastEmitByKey.size();
}
