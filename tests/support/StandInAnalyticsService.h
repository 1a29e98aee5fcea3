#pragma once

#include "support/EnvironmentSlot.h"
#include "support/StandInLedger.h"
#include "support/StandInRecordedRequest.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

#include <optional>

class QTcpSocket;

// A stand-in for the product-analytics service, for tests. It listens on 127.0.0.1 on a free port
// and takes one endpoint:
//
//   POST /capture/   Content-Type and Accept "application/json"; a JSON object of exactly
//                    "api_key" (the key this service was given), "event" (text) and "properties"
//                    (an object) -> 200 {"status": 1}
//
// Every request is recorded, in order. One that breaks a rule is answered 400 and its reason is
// appended to violations(). Faults are queued and taken by the next requests: another status, or a
// connection closed without an answer.
class StandInAnalyticsService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Capture : StandInRecordedRequest
    {
        QString path;
        QString event;
        QJsonObject properties;
        int status = 0; // what was answered; 0 for a dropped connection
    };

    explicit StandInAnalyticsService(const QString &apiKey = QStringLiteral("phc_standin_test_key"),
                                     QObject *parent = nullptr);

    // "http://127.0.0.1:<port>".
    QUrl baseUrl() const { return m_baseUrl; }
    QString apiKey() const { return m_apiKey; }
    // Points PLUMETTA_ANALYTICS_URL and PLUMETTA_ANALYTICS_KEY at this service (the key: `key`, or
    // this service's own when null) for the life of the object.
    void installAsAnalytics(const QString &key = QString());

    // The next `times` requests are answered with `status` instead.
    void injectStatus(int status, int times = 1);
    // The next `times` connections are closed without an answer.
    void injectDrop(int times = 1);
    void clearFaults() { m_ledger.clearFaults(); }

    const QList<Capture> &captures() const { return m_ledger.requests(); }
    QStringList events() const;
    void clear() { m_ledger.clearRequests(); }
    const QStringList &violations() const { return m_ledger.violations(); }

Q_SIGNALS:
    void captured(int index);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    // The service has the one endpoint: its faults form a single queue.
    enum class Endpoint { Capture };
    struct Fault
    {
        int status = 0;
        bool drop = false;
    };

    std::optional<QString> check(Capture &capture) const;
    void send(QTcpSocket *socket, int status, const QByteArray &body);

    QUrl m_baseUrl;
    QString m_apiKey;
    EnvironmentSlot m_analyticsUrl{"PLUMETTA_ANALYTICS_URL"};
    EnvironmentSlot m_analyticsKey{"PLUMETTA_ANALYTICS_KEY"};
    StandInLedger<Endpoint, Fault, Capture> m_ledger;
};
