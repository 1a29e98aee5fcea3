#include "notes/NotesService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <optional>

// An attachment upload against the end of the application object. The test makes its own
// application objects, so that one can go while an upload is open.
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
    QByteArray origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()).toUtf8(); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

QCoro::Task<void> upload(Plumet::Attachment attachment, std::optional<NotesService::Answer> *answer)
{
    *answer = co_await NotesService().uploadAttachment(QUuid::createUuid(), attachment, QStringLiteral("cas_t"),
                                                       QStringLiteral("device-1"), QString());
}

} // namespace

class TestUploadShutdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An upload open when the application object goes ends then, as a failed transfer, and no
    // HTTP thread of it outlives the application.
    void openUploadEndsWithTheApplication()
    {
        int argc = 1;
        char name[] = "tst_uploadshutdown";
        char *argv[] = {name, nullptr};
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(256 * 1024, 'x'));
        }
        const Plumet::Attachment attachment{QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"),
                                            256 * 1024, path, std::nullopt};
        const int threadsBefore = threadCount();

        std::optional<NotesService::Answer> answer;
        {
            QCoreApplication app(argc, argv);
            SilentServer server;
            qputenv("PLUMETTA_API_URL", server.origin());
            auto task = upload(attachment, &answer);
            QTRY_COMPARE(server.connections(), 1);
            QVERIFY(!answer);
        }
        qunsetenv("PLUMETTA_API_URL");
        QVERIFY(answer.has_value());
        QCOMPARE(answer->kind, Network::Answer::Kind::transferFailed);
        QTRY_COMPARE(threadCount(), threadsBefore);
    }
};

QTEST_APPLESS_MAIN(TestUploadShutdown)
#include "tst_uploadshutdown.moc"
