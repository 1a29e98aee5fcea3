#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// A recorded request's header (names stored lower-cased), looked up case-insensitively.
inline std::optional<QByteArray> recordedHeader(const QList<QPair<QByteArray, QByteArray>> &headers,
                                                const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    for (const auto &h : headers) {
        if (h.first == lower)
            return h.second;
    }
    return std::nullopt;
}

// The factories both stand-ins' faults share; `F` has the members status, body, drop, delayMs and
// hold.
template <typename F>
struct StandInFaultFactories
{
    static F withStatus(int status, const QByteArray &body = {})
    {
        F f;
        f.status = status;
        f.body = body;
        return f;
    }
    static F dropped()
    {
        F f;
        f.drop = true;
        return f;
    }
    static F delayed(int ms)
    {
        F f;
        f.delayMs = ms;
        return f;
    }
    static F held()
    {
        F f;
        f.hold = true;
        return f;
    }
};

// The test-facing bookkeeping the stand-in services share: faults queued per endpoint, answers held
// until the test releases them, every request in arrival order, and the protocol violations seen.
// `Record` has a member `endpoint` where requests(endpoint) is used.
template <typename Endpoint, typename Fault, typename Record>
class StandInLedger
{
public:
    // Faults, taken in order by the requests to the endpoint: after `skip` requests pass untouched,
    // the next `times` requests get the fault (-1: every one from then on).
    void injectFault(Endpoint endpoint, const Fault &fault, int times, int skip)
    {
        m_faults[endpoint].append({fault, times, skip});
    }
    void clearFaults() { m_faults.clear(); }

    std::optional<Fault> takeFault(Endpoint endpoint)
    {
        auto it = m_faults.find(endpoint);
        if (it == m_faults.end() || it->isEmpty())
            return std::nullopt;
        auto &front = it->first();
        if (front.skip > 0) {
            --front.skip;
            return std::nullopt;
        }
        const Fault fault = front.fault;
        if (front.times > 0 && --front.times == 0)
            it->removeFirst();
        return fault;
    }

    void hold(std::function<void()> answer) { m_held.append(std::move(answer)); }
    // Answers the held requests (in arrival order); returns how many were released.
    int releaseHeld()
    {
        const auto held = std::exchange(m_held, {});
        for (const auto &answer : held)
            answer();
        return int(held.size());
    }
    int heldCount() const { return int(m_held.size()); }

    // Keeps the request; returns its index.
    int record(const Record &request)
    {
        m_requests.append(request);
        return int(m_requests.size()) - 1;
    }
    Record &request(int index) { return m_requests[index]; }
    const QList<Record> &requests() const { return m_requests; }
    QList<Record> requests(Endpoint endpoint) const
    {
        QList<Record> out;
        for (const auto &r : m_requests) {
            if (r.endpoint == endpoint)
                out.append(r);
        }
        return out;
    }
    void clearRequests() { m_requests.clear(); }

    void addViolation(const QString &reason) { m_violations.append(reason); }
    const QStringList &violations() const { return m_violations; }

private:
    struct QueuedFault {
        Fault fault;
        int times;
        int skip;
    };
    QHash<Endpoint, QList<QueuedFault>> m_faults;
    QList<std::function<void()>> m_held;
    QList<Record> m_requests;
    QStringList m_violations;
};
