/*
 * Guards identity requests with three checks that share one set of counters: a sliding-minute
 * budget of admitted requests, a circuit breaker that counts consecutive failures, and a retry
 * loop for GET requests. run upper-cases the method and hands off to sendGuarded. sendGuarded
 * first asks circuitOpenRemaining, then tryConsumeBudget, and only then sends. Each failed answer
 * or failed transfer goes through recordFailure, and a 2xx answer clears the counters. Retry
 * delays come from the server's Retry-After when it can be read, and otherwise from an exponential
 * backoff with jitter; both are bounded by maxBackoff. The clock, sleep and jitter are injectable
 * functions, so the timing can be driven in tests.
 */
#include "account/internal/IdentityThrottle.h"

#include "platform/Clock.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace {

constexpr qint64 kWindowMs = 60 * 1000;

// Rounds to the nearest millisecond, so the default open duration of 300 s becomes 300000 ms.
qint64 toMs(double seconds) { return qint64(std::llround(seconds * 1000.0)); }

// Negative when `to` lies before `from`. clamp then turns a past date into 0.
double secondsBetween(const QDateTime &from, const QDateTime &to) { return double(from.msecsTo(to)) / 1000.0; }

double clamp(double value, double upper) { return std::min(std::max(value, 0.0), upper); }

} // namespace

IdentityThrottle::IdentityThrottle(const IdentityThrottleOptions &options, CorvaneLogger logger, ClockFunction clock,
                                   SleepFunction sleep, JitterFunction jitter)
    : m_options(options)
    , m_logger(std::move(logger))
    , m_clock(std::move(clock))
    , m_sleep(std::move(sleep))
    , m_jitter(std::move(jitter))
{
    if (!m_clock)
        m_clock = [] { return Clock::shared().now(); };
    if (!m_sleep)
        m_sleep = [](double seconds, CancellationToken cancel) { return cancel.sleep(seconds); };
    if (!m_jitter)
        m_jitter = [](double upper) { return QRandomGenerator::system()->generateDouble() * upper; };
}

IdentityThrottle::~IdentityThrottle() = default;

QCoro::Task<Network::Answer> IdentityThrottle::run(QByteArray method, Send send, CancellationToken cancel)
{
    // Upper-casing first means "get" and "Get" are retried just like "GET".
    return sendGuarded(method.toUpper() == "GET", std::move(send), std::move(cancel));
}

QCoro::Task<Network::Answer> IdentityThrottle::sendGuarded(bool isIdempotent, Send send, CancellationToken cancel)
{
    // `life` ends with the throttle: after every co_await it is checked before any member is touched.
    const CancellationToken life = m_life.token();
    // The sleeps and checks below wait on this combined token, so either the caller's cancel or
    // the end of the throttle's life ends a back-off wait.
    const CancellationToken token = CancellationToken::either(life, cancel);

    // This check comes before the budget, so a request refused by an open circuit uses up no
    // admission.
    const std::optional<double> remaining = circuitOpenRemaining();
    if (remaining && *remaining > 0) {
        log(CorvaneLogLevel::warning, QStringLiteral("identity_throttle_circuit_open"),
            {{QStringLiteral("retry_after_s"), QString::number(qint64(*remaining))}});
        co_return IdentityThrottleShortCircuit::response(503, QStringLiteral("circuit_open"), *remaining);
    }
    if (!tryConsumeBudget()) {
        log(CorvaneLogLevel::warning, QStringLiteral("identity_throttle_budget_exhausted"),
            {{QStringLiteral("limit_per_min"), QString::number(m_options.maxRequestsPerMinute)}});
        // Retry-After of 5 s is a fixed hint. It is not derived from when the oldest admission
        // leaves the window.
        co_return IdentityThrottleShortCircuit::response(429, QStringLiteral("budget_exhausted"), 5);
    }

    int attempt = 0;
    token.throwIfCancelled();
    for (;;) {
        Network::Answer result;
        std::exception_ptr failure;
        bool cancelled = false;
        try {
            result = co_await send();
        } catch (const CancellationError &) {
            cancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancelled send is no failure of the service.
        if (cancelled || life.isCancelled())
            throw CancellationError();

        if (failure) {
            recordFailure();
            if (!isIdempotent || attempt >= m_options.maxRetries)
                std::rethrow_exception(failure);
            co_await m_sleep(backoff(attempt), token);
            life.throwIfCancelled();
            token.throwIfCancelled();
            ++attempt;
            continue; // a transport retry uses no budget
        }

        const int status = result.status;
        if (status >= 200 && status <= 299) {
            // Any success closes an open or half-open circuit and starts the failure count again
            // from zero.
            m_consecutiveFailures = 0;
            m_circuitOpenUntil.reset();
            co_return result;
        }
        if (status != 429 && status < 500)
            co_return result; // neither a failure nor a success

        // A 429 or any 5xx counts toward the breaker, even when it is returned at once because the
        // request is not a GET or has no retries left.
        recordFailure();
        if (!isIdempotent || attempt >= m_options.maxRetries)
            co_return result;
        const std::optional<double> asked = retryAfter(result);
        // With backoffBase 1 and attempt 2, the base is 4 s and the jitter lies in [0, 2], so the
        // wait is 4 to 6 s unless Retry-After names one.
        const double delay = asked ? *asked : backoff(attempt);
        log(status == 429 ? CorvaneLogLevel::warning : CorvaneLogLevel::info,
            QStringLiteral("identity_throttle_server_backoff"),
            {{QStringLiteral("status"), QString::number(status)},
             {QStringLiteral("attempt"), QString::number(attempt)}});
        co_await m_sleep(delay, token);
        life.throwIfCancelled();
        // Every server-driven retry needs a fresh admission. When none is left after the wait, the
        // caller gets the last real answer rather than a synthetic 429.
        if (!tryConsumeBudget())
            co_return result;
        token.throwIfCancelled();
        ++attempt;
    }
}

bool IdentityThrottle::tryConsumeBudget()
{
    const QDateTime now = m_clock();
    const QDateTime windowStart = now.addMSecs(-kWindowMs);
    // An admission exactly 60 s old still counts.
    while (!m_recentRequestTimes.isEmpty() && m_recentRequestTimes.first() < windowStart)
        m_recentRequestTimes.removeFirst();
    // With the default of 30, admissions at 0 s through 29 s block a new one until the first of
    // them is more than 60 s old.
    if (m_recentRequestTimes.size() >= m_options.maxRequestsPerMinute)
        return false;
    m_recentRequestTimes.append(now);
    return true;
}

void IdentityThrottle::recordFailure()
{
    ++m_consecutiveFailures;
    if (m_consecutiveFailures < m_options.circuitBreakerThreshold)
        return;
    // A failure during an open period leaves that period as it is.
    if (m_circuitOpenUntil)
        return;
    // The open period starts from the failure that reaches the threshold. With the defaults, the
    // fifth consecutive failure opens it for 300 s.
    m_circuitOpenUntil = m_clock().addMSecs(toMs(m_options.circuitBreakerOpenDuration));
    log(CorvaneLogLevel::warning, QStringLiteral("identity_throttle_circuit_tripped"),
        {{QStringLiteral("failures"), QString::number(m_consecutiveFailures)}});
}

std::optional<double> IdentityThrottle::circuitOpenRemaining()
{
    if (!m_circuitOpenUntil)
        return std::nullopt;
    const double remaining = secondsBetween(m_clock(), *m_circuitOpenUntil);
    if (remaining > 0)
        return remaining;
    // Half-open: the next request goes out, and one more failure opens the circuit again.
    m_circuitOpenUntil.reset();
    // With threshold 5 the count becomes 4, so a single failure of the probe request reaches 5 and
    // opens the circuit again at once.
    m_consecutiveFailures = m_options.circuitBreakerThreshold - 1;
    return 0.0;
}

double IdentityThrottle::backoff(int attempt) const
{
    // The result is 2^attempt times backoffBase: 1, 2, 4, 8 s for attempts 0 to 3 with the default
    // base. The jitter adds up to half of that, and maxBackoff caps the sum.
    const double base = std::ldexp(1.0, attempt) * m_options.backoffBase;
    const double jitter = m_jitter(base / 2);
    return std::min(m_options.maxBackoff, base + jitter);
}

std::optional<double> IdentityThrottle::retryAfter(const Network::Answer &answer) const
{
    const std::optional<QByteArray> header = answer.header("Retry-After");
    if (!header)
        return std::nullopt;
    QByteArray text = *header;
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;

    // Decimal notation only: "nan" and "inf" name no number of seconds.
    static const QRegularExpression decimal(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?")));
    const QString string = QString::fromLatin1(text);
    if (const QRegularExpressionMatch m = decimal.match(string); m.hasMatch()) {
        bool ok = false;
        double seconds = string.toDouble(&ok);
        if (!ok) {
            // Out of range: a tiny magnitude is 0, a huge one is beyond every bound.
            const bool tiny = m.capturedView(3).contains(u'-');
            seconds = tiny || string.startsWith(u'-') ? 0 : m_options.maxBackoff;
        }
        // Negative values such as "-5" clamp to 0, and "1e9" clamps to maxBackoff.
        return clamp(seconds, m_options.maxBackoff);
    }
    if (const auto date = httpDate(string))
        return clamp(secondsBetween(m_clock(), *date), m_options.maxBackoff);
    return std::nullopt;
}

std::optional<QDateTime> IdentityThrottle::httpDate(const QString &text)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]{2}) "
                       "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9]{4}) "
                       "([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT")));
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // indexOf cannot return -1 here, because the pattern admits only the listed month names.
    const QDate date(m.capturedView(4).toInt(), int(months.indexOf(m.captured(3))) + 1, m.capturedView(2).toInt());
    const QTime time(m.capturedView(5).toInt(), m.capturedView(6).toInt(), m.capturedView(7).toInt());
    // Rejects numbers that match the pattern but name no real time, such as day 31 in April or
    // hour 25.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

void IdentityThrottle::log(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields) const
{
    if (m_logger)
        m_logger(level, event, fields);
}

namespace IdentityThrottleShortCircuit {

Network::Answer response(int status, const QString &reason, double retryAfter)
{
    // Rounds up and never gives less than 1 s: 0.2 gives "1", and 12.3 gives "13".
    const qint64 seconds = std::max<qint64>(1, qint64(std::ceil(retryAfter)));
    Network::Answer answer;
    answer.kind = Network::Answer::Kind::http;
    answer.status = status;
    answer.headers = {{"Content-Type", "application/json"}, {"Retry-After", QByteArray::number(seconds)}};
    answer.body = "{\"error\":\"client_throttled\",\"reason\":\"" + reason.toUtf8() + "\"}";
    return answer;
}

} // namespace IdentityThrottleShortCircuit
