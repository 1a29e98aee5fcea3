/*
 * Serves a loopback HTTP endpoint in place of an analytics capture API. Each request is checked
 * against the expected shape, recorded in a ledger and answered. installAsAnalytics() publishes
 * the server's URL and key, injectStatus() and injectDrop() queue faults that later requests use
 * up, and events() reads back what was captured. A request that breaks the contract is answered
 * with 400 and also kept as a ledger violation, so a test can assert on it.
 */
#include "support/StandInAnalyticsService.h"

#include "support/StandInHttp.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>

StandInAnalyticsService::StandInAnalyticsService(const QString &apiKey, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_baseUrl(StandInHttp::listenOnLoopback(this))
    , m_apiKey(apiKey)
{
}

void StandInAnalyticsService::installAsAnalytics(const QString &key)
{
    // A null key means the service's own apiKey; an empty but non-null key is installed as given.
    m_analyticsUrl.set(m_baseUrl.toString().toUtf8());
    m_analyticsKey.set((key.isNull() ? m_apiKey : key).toUtf8());
}

void StandInAnalyticsService::injectStatus(int status, int times)
{
    // A count of zero or less queues nothing.
    if (times > 0)
        m_ledger.injectFault(Endpoint::Capture, {status, false}, times, 0);
}

void StandInAnalyticsService::injectDrop(int times)
{
    if (times > 0)
        m_ledger.injectFault(Endpoint::Capture, {0, true}, times, 0);
}

QStringList StandInAnalyticsService::events() const
{
    QStringList out;
    for (const Capture &c : m_ledger.requests())
        out.append(c.event);
    return out;
}

std::optional<QString> StandInAnalyticsService::check(Capture &capture) const
{
    if (capture.method != "POST")
        return QStringLiteral("method must be POST, not ") + QString::fromUtf8(capture.method);
    if (capture.path != u"/capture/")
        return QStringLiteral("path must be /capture/, not ") + capture.path;
    if (capture.header("content-type") != "application/json")
        return QStringLiteral("Content-Type must be application/json");
    if (capture.header("accept") != "application/json")
        return QStringLiteral("Accept must be application/json");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(capture.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("body is not a JSON object");
    const QJsonObject body = doc.object();
    // The sorted keys must match exactly, so an extra field fails, e.g. a body with a timestamp
    // gives "api_key,event,properties,timestamp".
    QStringList keys = body.keys();
    keys.sort();
    if (keys != QStringList{QStringLiteral("api_key"), QStringLiteral("event"), QStringLiteral("properties")})
        return QStringLiteral("body must hold exactly api_key, event, properties; it holds ") + keys.join(u',');
    if (body.value(QStringLiteral("api_key")).toString() != m_apiKey)
        return QStringLiteral("api_key is not the project key");
    if (!body.value(QStringLiteral("event")).isString() || !body.value(QStringLiteral("properties")).isObject())
        return QStringLiteral("event must be text and properties an object");
    // event and properties are filled only for a request that passed every check, so a rejected
    // request is recorded with an empty event.
    capture.event = body.value(QStringLiteral("event")).toString();
    capture.properties = body.value(QStringLiteral("properties")).toObject();
    return std::nullopt;
}

bool StandInAnalyticsService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Capture capture;
    capture.take(request);
    capture.path = request.url().path();

    int status = 200;
    QByteArray body = QByteArrayLiteral("{\"status\":1}");
    if (const auto why = check(capture)) {
        m_ledger.addViolation(*why);
        status = 400;
        body = QJsonDocument(QJsonObject{{QStringLiteral("error"), *why}}).toJson(QJsonDocument::Compact);
    }
    // An injected status overrides the answer even for a request that failed check(), and the
    // violation is still kept; with no fault queued, a default Fault is used.
    const Fault fault = m_ledger.takeFault(Endpoint::Capture).value_or(Fault{});
    if (fault.status != 0) {
        status = fault.status;
        body = QByteArrayLiteral("{\"error\":\"injected\"}");
    }
    // A dropped request is recorded with status 0, since it gets no answer.
    capture.status = fault.drop ? 0 : status;
    // Recorded before the signal, so a listener can already read the capture at that index.
    const int index = m_ledger.record(capture);
    Q_EMIT captured(index);

    if (fault.drop) {
        // Not inside the server's read handler.
        QMetaObject::invokeMethod(
            this,
            [target = QPointer<QTcpSocket>(socket)] {
                // The QPointer covers a socket that was deleted before the queued call runs.
                if (target)
                    target->abort();
            },
            Qt::QueuedConnection);
    } else {
        send(socket, status, body);
    }
    return true;
}

void StandInAnalyticsService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, 404, QByteArrayLiteral("{\"error\":\"no such route\"}"));
}

void StandInAnalyticsService::send(QTcpSocket *socket, int status, const QByteArray &body)
{
    // The head and body go out in one write, with the length taken from the body.
    socket->write(StandInHttp::answerHead(status, "application/json", body.size()) + body);
}
