#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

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

    // Answers the held requests (in arrival order); returns how many were released.
    int releaseHeld()
    {
        const auto held = std::exchange(m_held, {});
        for (const auto &answer : held)
            answer();
        return int(held.size());
    }
    int heldCount() const { return int(m_held.size()); }

    // Answers the recorded request `index` on `socket` as its fault asks: held until releaseHeld()
    // (a Fault with `hold`), after `delayMs`, on the next turn of the event loop for a dropped
    // connection (not inside the server's read handler), or at once. Then `write` gets the socket
    // (null when the connection is gone or is to be dropped), writes the answer and returns its
    // status, which the record keeps; a dropped request keeps 0 and its connection is aborted.
    void answer(QObject *context, QTcpSocket *socket, int index, const std::optional<Fault> &fault,
                std::function<int(QTcpSocket *)> write)
    {
        bool hold = false;
        if constexpr (requires(const Fault &f) { f.hold; })
            hold = fault && fault->hold;
        const int delayMs = fault ? fault->delayMs : 0;
        const bool drop = fault && fault->drop;
        const QPointer<QTcpSocket> target(socket);
        auto deliver = [this, target, index, drop, write = std::move(write)] {
            const int status = write(drop ? nullptr : target.data());
            m_requests[index].status = drop ? 0 : status;
            if (drop && target)
                target->abort();
        };
        if (hold)
            m_held.append(std::move(deliver));
        else if (delayMs > 0)
            QTimer::singleShot(delayMs, context, std::move(deliver));
        else if (drop)
            QMetaObject::invokeMethod(context, std::move(deliver), Qt::QueuedConnection);
        else
            deliver();
    }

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
    struct QueuedFault
    {
        Fault fault;
        int times;
        int skip;
    };
    QHash<Endpoint, QList<QueuedFault>> m_faults;
    QList<std::function<void()>> m_held;
    QList<Record> m_requests;
    QStringList m_violations;
};
