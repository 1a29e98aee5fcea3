#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

// QCoro tasks cannot be cancelled, so cancellation is explicit: a source that its owner cancels
// (when it gives the work up, at the latest when it is destroyed) and tokens that waits and checks
// look at; either() joins a caller's token to the owner's. A cancelled wait or check throws
// CancellationError. A task that only has to stop when its owner goes needs none of this: it checks
// a QPointer to the owner after each co_await (Tasks.h).

// Never reaches a user: whoever cancels has decided to stop and expects it. The account package,
// where the tokens are used, turns it into a CorvaneError at its edge (cancelled sign-in, no network).
class CancellationError : public std::exception
{
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// A signal without arguments that fires at most once; waits connect to it. (A wait resumes through
// a queued call, and a second emission would reach a wait that has ended.)
class WakeSignal : public QObject
{
    Q_OBJECT

public:
    void fire()
    {
        if (m_fired)
            return;
        m_fired = true;
        Q_EMIT fired();
    }
    bool hasFired() const { return m_fired; }

Q_SIGNALS:
    void fired();

private:
    bool m_fired = false;
};

class CancellationToken
{
public:
    // A token that is never cancelled.
    CancellationToken() = default;

    bool isCancelled() const;
    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;

    // Fires once when the token is cancelled; nullptr for a token that never is.
    WakeSignal *cancelledSignal() const;

    // A token cancelled as soon as either of the two is.
    static CancellationToken either(const CancellationToken &a, const CancellationToken &b);

    // Waits `seconds`; returns at once when the number is not above 0 (NaN included). Throws
    // CancellationError when the token is cancelled before or during the wait.
    QCoro::Task<void> sleep(double seconds) const;

    // Waits until `event` fires or the token is cancelled, whichever comes first; throws nothing.
    // The caller keeps `event` alive for the wait.
    QCoro::Task<void> waitFor(WakeSignal *event) const;

private:
    friend class CancellationSource;
    struct State;
    explicit CancellationToken(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    std::shared_ptr<State> m_state;
};

// The owner's side: cancels its tokens on cancel() and when destroyed.
class CancellationSource
{
public:
    CancellationSource();
    ~CancellationSource();
    CancellationSource(const CancellationSource &) = delete;
    CancellationSource &operator=(const CancellationSource &) = delete;

    CancellationToken token() const { return m_token; }
    void cancel();

private:
    CancellationToken m_token;
};
