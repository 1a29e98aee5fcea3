#pragma once

#include "account/CorvaneLogLevel.h"
#include "foundation/CancellationToken.h"
#include "platform/Network.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

struct IdentityThrottleOptions
{
    int maxRequestsPerMinute = 30;           // admitted within any 60 s window
    int circuitBreakerThreshold = 5;         // consecutive failures that open the circuit
    double circuitBreakerOpenDuration = 300; // seconds the circuit stays open
    double maxBackoff = 300;                 // seconds; bounds every retry delay, Retry-After too
    double backoffBase = 1;                  // seconds
    int maxRetries = 3;                      // retries after the first attempt, GET only
};

// The guard in front of every identity request: a budget of requests per sliding minute, a
// circuit breaker after a run of failures, and retries of GET requests after overload or transport
// errors. A refused request is not sent and not thrown: it gets a synthetic 429 or 503 answer with
// {"error":"client_throttled","reason":…}, which the client maps like any other answer.
//
// Lives on the main thread. Between a check of its state and the update that follows there is no
// co_await, so interleaved requests see each other's effects only at their waits.
class IdentityThrottle
{
public:
    using ClockFunction = std::function<QDateTime()>;
    // Waits the seconds; throws CancellationError when the token is cancelled meanwhile.
    using SleepFunction = std::function<QCoro::Task<void>(double seconds, CancellationToken cancel)>;
    // A number drawn uniformly from [0, upper].
    using JitterFunction = std::function<double(double upper)>;
    // Sends the request once; throws for a failed transfer.
    using Send = std::function<QCoro::Task<Network::Answer>()>;

    // Empty functions take the defaults: the shared Clock, a QTimer sleep that ends early on
    // cancellation, the system random generator.
    explicit IdentityThrottle(const IdentityThrottleOptions &options = {}, CorvaneLogger logger = {},
                              ClockFunction clock = {}, SleepFunction sleep = {}, JitterFunction jitter = {});
    ~IdentityThrottle();
    IdentityThrottle(const IdentityThrottle &) = delete;
    IdentityThrottle &operator=(const IdentityThrottle &) = delete;

    const IdentityThrottleOptions &options() const { return m_options; }

    // One request through the guard. Only "GET" (any case) is retried. `cancel` ends a back-off
    // wait and is checked before every send; a cancelled request throws CancellationError, and so
    // does every request still running when the throttle is destroyed.
    QCoro::Task<Network::Answer> run(QByteArray method, Send send, CancellationToken cancel = {});

    // The delay a Retry-After header asks for, within [0, maxBackoff]: a decimal number of
    // seconds or an HTTP date. Nothing when absent or unreadable ("nan" and "inf" included).
    std::optional<double> retryAfter(const Network::Answer &answer) const;
    // "EEE, dd MMM yyyy HH:mm:ss GMT" in English.
    static std::optional<QDateTime> httpDate(const QString &text);

private:
    QCoro::Task<Network::Answer> sendGuarded(bool isIdempotent, Send send, CancellationToken cancel);
    bool tryConsumeBudget();
    void recordFailure();
    std::optional<double> circuitOpenRemaining();
    double backoff(int attempt) const;
    void log(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields) const;

    IdentityThrottleOptions m_options;
    CorvaneLogger m_logger;
    ClockFunction m_clock;
    SleepFunction m_sleep;
    JitterFunction m_jitter;

    QList<QDateTime> m_recentRequestTimes; // oldest first
    int m_consecutiveFailures = 0;
    std::optional<QDateTime> m_circuitOpenUntil;
    CancellationSource m_life;
};

namespace IdentityThrottleShortCircuit {

// A synthetic answer: the status, "Content-Type: application/json", "Retry-After" = the seconds
// rounded up (at least 1), body {"error":"client_throttled","reason":<reason>}.
Network::Answer response(int status, const QString &reason, double retryAfter);

} // namespace IdentityThrottleShortCircuit
