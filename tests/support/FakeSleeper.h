#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>

// Sleeps that end only when the test says so: each records its duration and waits until wake().
// Sleeps still waiting when the sleeper goes are ended then, so their tasks can finish.
class FakeSleeper
{
public:
    using Duration = std::chrono::milliseconds;

    FakeSleeper() = default;
    FakeSleeper(const FakeSleeper &) = delete;
    FakeSleeper &operator=(const FakeSleeper &) = delete;
    ~FakeSleeper()
    {
        while (!m_waiting.isEmpty())
            wakeAll();
    }

    std::function<QCoro::Task<void>(Duration)> function()
    {
        return [this](Duration d) { return sleep(d); };
    }

    QCoro::Task<void> sleep(Duration d) { co_await Awaiter{this, d}; }

    // The durations of the sleeps now waiting, oldest first.
    QList<Duration> waiting() const
    {
        QList<Duration> out;
        for (const auto &w : m_waiting)
            out.append(w.duration);
        return out;
    }
    qsizetype count(Duration d) const { return waiting().count(d); }
    // Every sleep ever begun, oldest first.
    const QList<Duration> &history() const { return m_history; }

    // Ends the waiting sleeps of that duration (all of them without one); returns how many. Sleeps
    // begun while they resume wait for the next call.
    int wake(std::optional<Duration> d = std::nullopt)
    {
        QList<Waiting> ready;
        for (qsizetype i = 0; i < m_waiting.size();) {
            if (!d || m_waiting.at(i).duration == *d)
                ready.append(m_waiting.takeAt(i));
            else
                ++i;
        }
        for (const auto &w : ready)
            w.handle.resume();
        return int(ready.size());
    }
    int wakeAll() { return wake(std::nullopt); }

private:
    struct Waiting
    {
        Duration duration;
        std::coroutine_handle<> handle;
    };
    struct Awaiter
    {
        FakeSleeper *sleeper;
        Duration duration;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            sleeper->m_waiting.append({duration, h});
            sleeper->m_history.append(duration);
        }
        void await_resume() const noexcept {}
    };

    QList<Waiting> m_waiting;
    QList<Duration> m_history;
};
