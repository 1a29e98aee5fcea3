#include "platform/Network.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

// A raw loopback server: each connection gets the bytes the test chose, then (optionally) the
// connection is closed, so cut and endless answers can be produced exactly.
class RawServer : public QObject
{
    Q_OBJECT
public:
    QByteArray response;
    bool closeAfter = true;
    qint64 repeatBody = 0; // extra bytes of filler written after `response`, in 64 KiB pieces

    RawServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write(response);
                const QByteArray chunk(64 * 1024, 'x');
                for (qint64 sent = 0; sent < repeatBody; sent += chunk.size())
                    socket->write(chunk);
                if (closeAfter)
                    socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    QUrl url(const QString &path = QStringLiteral("/x")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    QTcpServer m_server;
};

Network::Answer fetch(const QUrl &url, qint64 limit = Network::kUnlimited, int timeoutMs = 5000)
{
    auto task = Network::finish(Network::shared().get(Network::request(url, timeoutMs)), limit);
    return QCoro::waitFor(task);
}

class TestNetwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        using K = Network::Answer::Kind;
        QTest::newRow("whole 200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Thing: a\r\n\r\nhello")
                                   << Network::kUnlimited << int(K::http) << 200 << QByteArray("hello");
        QTest::newRow("404 is an answer") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno")
                                          << Network::kUnlimited << int(K::http) << 404 << QByteArray("no");
        QTest::newRow("400 is an answer") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\nno")
                                          << Network::kUnlimited << int(K::http) << 400 << QByteArray("no");
        QTest::newRow("407 is an answer")
            << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 2\r\n\r\nno")
            << Network::kUnlimited << int(K::http) << 407 << QByteArray("no");
        QTest::newRow("304 has no body whatever its Content-Length")
            << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 20\r\n\r\n") << Network::kUnlimited
            << int(K::http) << 304 << QByteArray();
        QTest::newRow("500 is an answer") << QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n")
                                          << Network::kUnlimited << int(K::http) << 500 << QByteArray();
        QTest::newRow("302 is not followed")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n")
            << Network::kUnlimited << int(K::http) << 302 << QByteArray();
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly-part")
                                   << Network::kUnlimited << int(K::transferFailed) << 0 << QByteArray();
        QTest::newRow("cut short, limited")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly-part") << qint64(1000)
            << int(K::transferFailed) << 0 << QByteArray();
        QTest::newRow("within limit") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << qint64(5)
                                      << int(K::http) << 200 << QByteArray("hello");
        QTest::newRow("over limit") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello!") << qint64(5)
                                    << int(K::transferFailed) << 0 << QByteArray();
    }
    void answers()
    {
        QFETCH(QByteArray, response);
        QFETCH(qint64, limit);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        RawServer server;
        server.response = response;
        const Network::Answer a = fetch(server.url(), limit);
        QCOMPARE(int(a.kind), kind);
        QCOMPARE(a.status, status);
        QCOMPARE(a.body, body);
        if (a.kind == Network::Answer::Kind::transferFailed)
            QVERIFY(!a.errorText.isEmpty());
    }

    void headersAreCaseInsensitive()
    {
        RawServer server;
        server.response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nRetry-After: 7\r\n\r\n";
        const Network::Answer a = fetch(server.url());
        QCOMPARE(a.header("retry-after"), std::optional<QByteArray>("7"));
        QCOMPARE(a.header("x-missing"), std::nullopt);
    }

    // An endless answer stops being read at the limit instead of filling the memory.
    void endlessAnswerStopsAtLimit()
    {
        RawServer server;
        server.response = "HTTP/1.1 200 OK\r\n\r\n";
        server.repeatBody = qint64(64) * 1024 * 1024;
        server.closeAfter = false;
        const Network::Answer a = fetch(server.url(), 1024 * 1024);
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        QCOMPARE(a.errorText, QStringLiteral("The answer is too large."));
        QVERIFY(a.tooLarge);
    }

    void timeoutSaysSo()
    {
        RawServer server; // answers nothing
        server.response = QByteArray();
        server.closeAfter = false;
        const Network::Answer a = fetch(server.url(), Network::kUnlimited, 200);
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        QCOMPARE(a.errorText, Network::timedOutText());
    }

    void refusedConnectionFails()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const Network::Answer a = fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        QCOMPARE(a.error, QNetworkReply::ConnectionRefusedError);
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absolute path") << "https://id.example" << "/api/geo" << "" << "https://id.example/api/geo";
        QTest::newRow("relative path") << "https://id.example" << "api/geo" << "" << "https://id.example/api/geo";
        QTest::newRow("origin with slash") << "https://id.example/" << "api/geo" << "" << "https://id.example/api/geo";
        QTest::newRow("port and query") << "http://127.0.0.1:8080" << "/v1/x" << "a=1&b=two"
                                        << "http://127.0.0.1:8080/v1/x?a=1&b=two";
        QTest::newRow("empty origin") << "" << "/x" << "" << "";
    }
    void endpoint()
    {
        QFETCH(QString, origin);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        const auto url = Network::endpoint(QUrl(origin), path, QUrlQuery(query));
        QCOMPARE(url ? url->toString() : QString(), expected);
    }

    void requestHelpers()
    {
        QNetworkRequest r = Network::request(QUrl(QStringLiteral("http://127.0.0.1/")), 1500);
        QCOMPARE(r.transferTimeout(), 1500);
        Network::setBearer(r, QString());
        QVERIFY(!r.hasRawHeader("Authorization"));
        Network::setBearer(r, QStringLiteral("cas_abc"));
        QCOMPARE(r.rawHeader("Authorization"), QByteArray("Bearer cas_abc"));
        Network::setJson(r);
        QCOMPARE(r.rawHeader("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.rawHeader("Accept"), QByteArray("application/json"));
        QScopedPointer<QNetworkAccessManager> own(Network::createManager());
        QCOMPARE(own->redirectPolicy(), QNetworkRequest::ManualRedirectPolicy);
        QVERIFY(!own->autoDeleteReplies());
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
