/*
 * Keeps the three test functions in one process-wide Functions value behind one mutex. Each setter
 * replaces a single slot and then either installs a new Sink or, when all three slots are empty,
 * clears the hook. Each Sink call copies the current functions under the lock and runs the chosen
 * one after releasing it.
 */
#pragma once

#include "foundation/AnalyticsHook.h"

#include <QMutex>

#include <functional>
#include <memory>

// Tests record what the lower layers hand to analytics: each setter installs a sink that calls the
// functions set (any thread); with none set, no sink is installed.
namespace TestAnalytics {

using TrackFunction = std::function<void(const QString &event, const QVariantMap &properties)>;
using IdentifyFunction = std::function<void(const QString &corvaneAccountID)>;
using PublishContextFunction = std::function<void(const QVariantMap &context)>;

namespace detail {

struct Functions
{
    TrackFunction track;
    IdentifyFunction identify;
    PublishContextFunction publishContext;
};

inline QMutex &mutex()
{
    static QMutex m;
    return m;
}

inline Functions &functions()
{
    static Functions f;
    return f;
}

// The copy is taken under the lock and the call runs outside it. A callback may therefore call a
// setter without blocking on the non-recursive mutex, and a callback replaced during a call
// finishes with its old copy.
inline Functions current()
{
    QMutexLocker lock(&mutex());
    return functions();
}

class Sink : public AnalyticsSink
{
public:
    void track(const QString &event, const QVariantMap &properties) override
    {
        if (const TrackFunction f = current().track)
            f(event, properties);
    }
    void identify(const QString &corvaneAccountID) override
    {
        if (const IdentifyFunction f = current().identify)
            f(corvaneAccountID);
    }
    // The test sink has no distinct id of its own, so this is always empty.
    QString anonymousDistinctId() override { return {}; }
    void publishContext(const QVariantMap &context) override
    {
        if (const PublishContextFunction f = current().publishContext)
            f(context);
    }
};

template <typename F>
void set(F Functions::*slot, F function)
{
    bool any = false;
    {
        QMutexLocker lock(&mutex());
        functions().*slot = std::move(function);
        const Functions &f = functions();
        // This is read under the same lock as the write. Clearing the last set function (assigning
        // an empty one) therefore uninstalls the sink.
        any = f.track || f.identify || f.publishContext;
    }
    // Runs after the lock is released. Every setter call installs a new Sink, even when only a
    // function changed.
    AnalyticsHook::install(any ? std::make_shared<Sink>() : nullptr);
}

} // namespace detail

inline void setTrack(TrackFunction function) { detail::set(&detail::Functions::track, std::move(function)); }
inline void setIdentify(IdentifyFunction function) { detail::set(&detail::Functions::identify, std::move(function)); }
inline void setPublishContext(PublishContextFunction function)
{
    detail::set(&detail::Functions::publishContext, std::move(function));
}

} // namespace TestAnalytics
