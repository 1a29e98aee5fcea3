#include "platform/Network.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The shared manager against the end of the application object. The test makes its own
// application objects, so that one can go while a transfer is open.
namespace {

// Takes connections and reads requests, but never answers.
class SilentServer
{
public:
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(m_server.serverPort())); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

// The threads of this process.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QCoro::Task<void> await(QUrl url, std::optional<Network::Answer> *answer)
{
    *answer = co_await Network::finish(Network::shared().get(Network::request(url, 60000)), Network::kSmallAnswerLimit);
}

} // namespace

class TestNetworkShutdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A transfer open when the application object goes ends then, as a failed transfer, and the
    // manager's HTTP thread is gone with it; a new application object gets a manager that works.
    void openTransferEndsWithTheApplication()
    {
        int argc = 1;
        char name[] = "tst_networkshutdown";
        char *argv[] = {name, nullptr};
        const int threadsBefore = threadCount();

        std::optional<Network::Answer> answer;
        {
            QCoreApplication app(argc, argv);
            SilentServer server;
            auto task = await(server.url(), &answer);
            QTRY_COMPARE(server.connections(), 1);
            QVERIFY(threadCount() > threadsBefore); // the manager's HTTP thread
            QVERIFY(!answer);
        }
        QVERIFY(answer.has_value());
        QCOMPARE(answer->kind, Network::Answer::Kind::transferFailed);
        // Joined; the system may take a moment to reap it.
        QTRY_COMPARE(threadCount(), threadsBefore);

        {
            QCoreApplication app(argc, argv);
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
                QTcpSocket *socket = server.nextPendingConnection();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
                });
            });
            std::optional<Network::Answer> second;
            auto task = await(QUrl(QStringLiteral("http://127.0.0.1:%1/y").arg(server.serverPort())), &second);
            QTRY_VERIFY(second.has_value());
            QCOMPARE(second->kind, Network::Answer::Kind::http);
            QCOMPARE(second->status, 204);
        }
        QTRY_COMPARE(threadCount(), threadsBefore);
    }
};

QTEST_APPLESS_MAIN(TestNetworkShutdown)
#include "tst_networkshutdown.moc"
