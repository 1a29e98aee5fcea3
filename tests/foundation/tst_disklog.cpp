#include "foundation/DiskLogWriter.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <csignal>

#include <sys/resource.h>

namespace {

LogEntry entry(const QString &msg)
{
    return LogEntry{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc()), QStringLiteral("info"),
                    QStringLiteral("store"), msg};
}

QStringList logNames(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("plumetta-*.log")}, QDir::Files, QDir::Name);
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QList<QByteArray> lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> result = file.readAll().split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Exactly the owner's permissions given, nothing for group and others.
bool isPrivate(const QString &path, QFile::Permissions own)
{
    const QFile::Permissions all = QFileInfo(path).permissions();
    const QFile::Permissions ownerBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther;
    return (all & ownerBits) == own && (all & others) == QFile::Permissions{};
}

// Lowers the largest file size this process may write, the way a disk that fills up half-way
// through a write does: the write stores what fits, then fails.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a dead process
        rlimit limit = m_saved;
        limit.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace

class TestDiskLog : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    QString m_dir;

    std::unique_ptr<DiskLogWriter> writer(qint64 rotationBytes = DiskLogWriter::defaultRotationBytes)
    {
        return std::make_unique<DiskLogWriter>(DiskLogWriter::Options{m_dir, rotationBytes});
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_dir = m_env->root() + QStringLiteral("/state/Plumetta/Logs");
    }
    void cleanup() { m_env.reset(); }

    void firstLaunchWritesJsonLines()
    {
        auto w = writer();
        const QString tricky = QStringLiteral("a/b \"q\" back\\slash\nline\ttab \x01 é ✓");
        w->append(entry(QStringLiteral("first")));
        w->append(entry(tricky));
        w->append(entry(QStringLiteral("third")));
        const QString active = w->activeFilePath();
        QCOMPARE(active, m_dir + QStringLiteral("/plumetta-1.log"));
        QVERIFY(isPrivate(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(isPrivate(QFileInfo(m_dir).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(isPrivate(active, QFile::ReadOwner | QFile::WriteOwner));

        const QList<QByteArray> written = lines(active);
        QCOMPARE(written.size(), 3);
        // Compact, one object per line, "/" escaped as the platform writer of older versions did.
        QVERIFY(written[1].startsWith(R"({"ts":"2026-01-02T03:04:05.006Z","level":"info","cat":"store","msg":"a\/b \"q\")"));
        QStringList messages;
        for (const QByteArray &line : written) {
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(object.keys(), QStringList({"cat", "level", "msg", "ts"}));
            messages << object.value("msg").toString();
        }
        QCOMPARE(messages, QStringList({"first", tricky, "third"}));
    }

    void opensNewestNumberedFile_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("active");
        QTest::newRow("3 and 4") << QStringList{"plumetta-3.log", "plumetta-4.log"} << "plumetta-4.log";
        QTest::newRow("10 is newer than 9") << QStringList{"plumetta-9.log", "plumetta-10.log"} << "plumetta-10.log";
        QTest::newRow("unnumbered is oldest") << QStringList{"plumetta-x.log", "plumetta-2.log"} << "plumetta-2.log";
        QTest::newRow("other files ignored")
            << QStringList{"notes.log", "plumetta-7.txt", ".plumetta-5.log"} << "plumetta-1.log";
    }

    void opensNewestNumberedFile()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, active);
        QVERIFY(QDir().mkpath(m_dir));
        for (const QString &name : existing)
            writeFile(m_dir + u'/' + name, "{\"old\":1}\n");
        auto w = writer();
        w->append(entry(QStringLiteral("new")));
        QCOMPARE(w->activeFilePath(), m_dir + u'/' + active);
        const QList<QByteArray> written = lines(m_dir + u'/' + active);
        QCOMPARE(written.last().contains("\"msg\":\"new\""), true);
        if (existing.contains(active))
            QCOMPARE(written.first(), QByteArray("{\"old\":1}"));
    }

    void rotatesAtThreshold()
    {
        const qint64 lineSize = DiskLogWriter::lineFor(entry(QStringLiteral("0000"))).size();
        auto w = writer(3 * lineSize);
        for (int i = 0; i < 7; ++i)
            w->append(entry(QStringLiteral("%1").arg(i, 4, 10, QChar(u'0'))));
        // Three lines per file: 1 and 2 fill up, the second rotation deletes 1, and 3 is active.
        QCOMPARE(w->activeFilePath(), m_dir + QStringLiteral("/plumetta-3.log"));
        QCOMPARE(logNames(m_dir), QStringList({"plumetta-2.log", "plumetta-3.log"}));
        QCOMPARE(lines(m_dir + QStringLiteral("/plumetta-2.log")).size(), 3);
        QCOMPARE(lines(m_dir + QStringLiteral("/plumetta-3.log")).size(), 1);
        QVERIFY(lines(m_dir + QStringLiteral("/plumetta-3.log")).first().contains("\"msg\":\"0006\""));
    }

    void rotationNumbersPastNine()
    {
        QVERIFY(QDir().mkpath(m_dir));
        writeFile(m_dir + QStringLiteral("/plumetta-8.log"), "x\n");
        writeFile(m_dir + QStringLiteral("/plumetta-9.log"), QByteArray(100, 'x'));
        writeFile(m_dir + QStringLiteral("/plumetta-x.log"), "x\n");
        // The newest file is already over the limit: the first line still goes there, then it rotates.
        auto w = writer(100);
        w->append(entry(QStringLiteral("last in 9")));
        QCOMPARE(w->activeFilePath(), m_dir + QStringLiteral("/plumetta-10.log"));
        QCOMPARE(logNames(m_dir), QStringList({"plumetta-10.log", "plumetta-9.log"}));
        QVERIFY(lines(m_dir + QStringLiteral("/plumetta-9.log")).last().contains("last in 9"));
        QCOMPARE(QFileInfo(m_dir + QStringLiteral("/plumetta-10.log")).size(), 0);

        const qint64 lineSize = DiskLogWriter::lineFor(entry(QStringLiteral("y"))).size();
        for (int i = 0; i < int(100 / lineSize) + 1; ++i)
            w->append(entry(QStringLiteral("y")));
        QCOMPARE(w->activeFilePath(), m_dir + QStringLiteral("/plumetta-11.log"));
        QCOMPARE(logNames(m_dir), QStringList({"plumetta-10.log", "plumetta-11.log"}));
    }

    void prunesByAgeAtStart()
    {
        FakeClock clock(QDateTime::currentDateTimeUtc());
        ScopedClock scope(&clock);
        QVERIFY(QDir().mkpath(m_dir));
        const auto age = [&](const QString &name, int days) {
            const QString path = m_dir + u'/' + name;
            writeFile(path, "x\n");
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(clock.now().addDays(-days), QFileDevice::FileModificationTime));
        };
        age(QStringLiteral("plumetta-3.log"), 8);
        age(QStringLiteral("plumetta-4.log"), 6);
        age(QStringLiteral("notes.log"), 30);
        age(QStringLiteral(".plumetta-1.log"), 30);
        {
            auto w = writer();
            w->waitUntilIdle();
            QCOMPARE(logNames(m_dir), QStringList({"plumetta-4.log"}));
            QVERIFY(QFileInfo::exists(m_dir + QStringLiteral("/notes.log")));
            QVERIFY(QFileInfo::exists(m_dir + QStringLiteral("/.plumetta-1.log")));
            QCOMPARE(w->activeFilePath(), m_dir + QStringLiteral("/plumetta-4.log"));
        }
        // Everything aged out: numbering starts again at 1.
        clock.advance(7LL * 24 * 3600 * 1000);
        auto w = writer();
        w->append(entry(QStringLiteral("again")));
        QCOMPARE(w->activeFilePath(), m_dir + QStringLiteral("/plumetta-1.log"));
        QCOMPARE(logNames(m_dir), QStringList({"plumetta-1.log"}));
    }

    void failedWriteLeavesNoPartialLine()
    {
        auto w = writer();
        w->append(entry(QStringLiteral("before")));
        const QString active = w->activeFilePath();
        const qint64 sizeBefore = QFileInfo(active).size();
        QVERIFY(sizeBefore > 0);
        {
            const FileSizeLimit limit(sizeBefore + 20);
            w->append(entry(QStringLiteral("lost: the disk filled up half-way through this line")));
            w->waitUntilIdle();
        }
        QCOMPARE(QFileInfo(active).size(), sizeBefore);

        // The next line starts on a line of its own, and rotation still counts only whole lines.
        w->append(entry(QStringLiteral("after")));
        QCOMPARE(w->activeFilePath(), active);
        QStringList messages;
        for (const QByteArray &line : lines(active)) {
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            messages << object.value("msg").toString();
        }
        QCOMPARE(messages, QStringList({"before", "after"}));
    }

    void failureDisablesDiskLogging_data()
    {
        QTest::addColumn<QString>("blocker"); // a regular file where a folder is needed, or the reverse
        QTest::addColumn<bool>("blockerIsFolder");
        QTest::newRow("folder cannot be made") << QString() << false;
        QTest::newRow("file cannot be opened") << QStringLiteral("/plumetta-1.log") << true;
    }

    void failureDisablesDiskLogging()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, blockerIsFolder);
        QVERIFY(QDir().mkpath(QFileInfo(m_dir).path()));
        if (blockerIsFolder)
            QVERIFY(QDir().mkpath(m_dir + blocker));
        else
            writeFile(m_dir + blocker, "not a folder");
        auto w = writer();
        for (int i = 0; i < 3; ++i)
            w->append(entry(QStringLiteral("dropped")));
        QCOMPARE(w->activeFilePath(), QString());
        // What was there is left alone.
        if (blockerIsFolder)
            QVERIFY(QFileInfo(m_dir + blocker).isDir());
        else
            QCOMPARE(QFileInfo(m_dir).size(), qint64(12));
    }
};

QTEST_GUILESS_MAIN(TestDiskLog)
#include "tst_disklog.moc"
