#include "support/StandInAnalyticsService.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>

namespace {

void restore(const char *name, bool had, const QByteArray &value)
{
    if (had)
        qputenv(name, value);
    else
        qunsetenv(name);
}

} // namespace

QByteArray StandInAnalyticsService::Capture::header(const QByteArray &name) const
{
    return recordedHeader(headers, name).value_or(QByteArray());
}

StandInAnalyticsService::StandInAnalyticsService(const QString &apiKey, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_apiKey(apiKey)
{
    const quint16 port = listen(QHostAddress::LocalHost, 0);
    m_baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

StandInAnalyticsService::~StandInAnalyticsService()
{
    if (m_installed) {
        restore("PLUMETTA_ANALYTICS_URL", m_hadUrl, m_savedUrl);
        restore("PLUMETTA_ANALYTICS_KEY", m_hadKey, m_savedKey);
    }
}

void StandInAnalyticsService::installAsAnalytics(const QString &key)
{
    if (!m_installed) {
        m_hadUrl = qEnvironmentVariableIsSet("PLUMETTA_ANALYTICS_URL");
        m_savedUrl = qgetenv("PLUMETTA_ANALYTICS_URL");
        m_hadKey = qEnvironmentVariableIsSet("PLUMETTA_ANALYTICS_KEY");
        m_savedKey = qgetenv("PLUMETTA_ANALYTICS_KEY");
        m_installed = true;
    }
    qputenv("PLUMETTA_ANALYTICS_URL", m_baseUrl.toString().toUtf8());
    qputenv("PLUMETTA_ANALYTICS_KEY", (key.isNull() ? m_apiKey : key).toUtf8());
}

void StandInAnalyticsService::injectStatus(int status, int times)
{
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
    QStringList keys = body.keys();
    keys.sort();
    if (keys != QStringList{QStringLiteral("api_key"), QStringLiteral("event"), QStringLiteral("properties")})
        return QStringLiteral("body must hold exactly api_key, event, properties; it holds ") + keys.join(u',');
    if (body.value(QStringLiteral("api_key")).toString() != m_apiKey)
        return QStringLiteral("api_key is not the project key");
    if (!body.value(QStringLiteral("event")).isString() || !body.value(QStringLiteral("properties")).isObject())
        return QStringLiteral("event must be text and properties an object");
    capture.event = body.value(QStringLiteral("event")).toString();
    capture.properties = body.value(QStringLiteral("properties")).toObject();
    return std::nullopt;
}

bool StandInAnalyticsService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Capture capture;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: capture.method = "GET"; break;
    case QHttpServerRequest::Method::Post: capture.method = "POST"; break;
    default: capture.method = "OTHER"; break;
    }
    capture.path = request.url().path();
    for (const auto &h : request.headers())
        capture.headers.append({h.first.toLower(), h.second});
    capture.body = request.body();

    int status = 200;
    QByteArray body = QByteArrayLiteral("{\"status\":1}");
    if (const auto why = check(capture)) {
        m_ledger.addViolation(*why);
        status = 400;
        body = QJsonDocument(QJsonObject{{QStringLiteral("error"), *why}}).toJson(QJsonDocument::Compact);
    }
    const Fault fault = m_ledger.takeFault(Endpoint::Capture).value_or(Fault{});
    if (fault.status != 0) {
        status = fault.status;
        body = QByteArrayLiteral("{\"error\":\"injected\"}");
    }
    capture.status = fault.drop ? 0 : status;
    const int index = m_ledger.record(capture);
    Q_EMIT captured(index);

    if (fault.drop) {
        // Not inside the server's read handler.
        QMetaObject::invokeMethod(this, [target = QPointer<QTcpSocket>(socket)] {
            if (target)
                target->abort();
        }, Qt::QueuedConnection);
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
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Status") + "\r\n";
    head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    socket->write(head + body);
}
