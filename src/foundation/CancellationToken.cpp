#include "foundation/CancellationToken.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <cmath>

struct CancellationToken::State
{
    bool cancelled = false;
    WakeSignal signal;

    void cancel()
    {
        if (cancelled)
            return;
        cancelled = true;
        signal.fire();
    }
};

namespace {

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

bool CancellationToken::isCancelled() const { return m_state && m_state->cancelled; }

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

WakeSignal *CancellationToken::cancelledSignal() const { return m_state ? &m_state->signal : nullptr; }

CancellationToken CancellationToken::either(const CancellationToken &a, const CancellationToken &b)
{
    if (!a.m_state)
        return b;
    if (!b.m_state)
        return a;
    auto state = std::make_shared<State>();
    state->cancelled = a.isCancelled() || b.isCancelled();
    // The new state's signal is the context, so the connections end with it; the weak pointer keeps
    // a source from holding the combined state alive. A source fires before it goes away (its
    // owner cancels it on destruction), so nothing is missed.
    const std::weak_ptr<State> weak = state;
    for (const CancellationToken *source : {&a, &b}) {
        QObject::connect(&source->m_state->signal, &WakeSignal::fired, &state->signal, [weak] {
            if (const auto s = weak.lock())
                s->cancel();
        });
    }
    return CancellationToken(state);
}

QCoro::Task<void> CancellationToken::sleep(double seconds) const
{
    throwIfCancelled();
    if (!(seconds > 0))
        co_return;
    const CancellationToken self = *this; // the frame keeps the state alive
    const std::unique_ptr<WakeSignal, DeleteLater> done(new WakeSignal);
    const std::unique_ptr<QTimer, DeleteLater> timer(new QTimer);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, done.get(), &WakeSignal::fire);
    // QTimer takes whole milliseconds within int range; longer waits are not asked of it.
    const double ms = std::min(std::ceil(seconds * 1000.0), 2147483647.0);
    timer->start(int(ms));
    co_await self.waitFor(done.get());
    timer->stop();
    self.throwIfCancelled();
}

QCoro::Task<void> CancellationToken::waitFor(WakeSignal *event) const
{
    const CancellationToken self = *this;
    if (self.isCancelled() || event->hasFired())
        co_return;
    const std::unique_ptr<WakeSignal, DeleteLater> wake(new WakeSignal);
    QObject::connect(event, &WakeSignal::fired, wake.get(), &WakeSignal::fire);
    if (self.m_state)
        QObject::connect(&self.m_state->signal, &WakeSignal::fired, wake.get(), &WakeSignal::fire);
    // The awaiter resumes through a queued call, so whoever fires never runs the waiter's code.
    co_await qCoro(wake.get(), &WakeSignal::fired);
}

CancellationSource::CancellationSource()
    : m_token(std::make_shared<CancellationToken::State>())
{
}

CancellationSource::~CancellationSource() { cancel(); }

void CancellationSource::cancel() { m_token.m_state->cancel(); }
