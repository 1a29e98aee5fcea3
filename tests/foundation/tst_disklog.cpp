/*
 * Tests DiskLogWriter, which appends log entries as compact JSON lines to numbered files in a
 * private folder under the test environment's state directory. Each test gets a fresh
 * TestEnvironment in init and drops it in cleanup, and writer() builds a writer over that folder
 * with a chosen rotation size. The cases cover the line format and permissions, and which existing
 * file is opened at start. They also cover rotation with deletion of older files, pruning by age,
 * and writes cut short by a full disk. The rest cover a folder that cannot be made and links,
 * pipes or folders planted where a log file goes.
 */
#include "foundation/DiskLogWriter.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

namespace {

// A fixed UTC timestamp with milliseconds, so the "ts" text of every line is known in advance.
LogEntry entry(const QString &msg)
{
    return LogEntry{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc()), QStringLiteral("info"),
                    QStringLiteral("store"), msg};
}

QStringList logNames(const QString &dir)
{
    // Sorted by name as text, so a file numbered 10 lists before one numbered 9; only names
    // matching the pattern count.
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
    // A trailing newline makes split yield an empty last element; dropping it gives one entry per
    // line, so "a\nb\n" gives two.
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
        // Only the soft limit changes, so the destructor can put the saved limits back. Once
        // SIGXFSZ is ignored, a write that crosses the limit stores the bytes up to it and returns
        // short, and one starting at the limit fails with EFBIG.
        limit.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the setup in reverse order, so no write meets the lowered limit once the old handler
    // is back.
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

    // The size a file may reach before the writer moves on to the next number.
    std::unique_ptr<DiskLogWriter> writer(qint64 rotationBytes = DiskLogWriter::defaultRotationBytes)
    {
        return std::make_unique<DiskLogWriter>(DiskLogWriter::Options{m_dir, rotationBytes});
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        // A fresh root for each test, so every test starts with its own empty state tree.
        m_dir = m_env->root() + QStringLiteral("/state/Plumetta/Logs");
    }
    void cleanup() { m_env.reset(); }

    void firstLaunchWritesJsonLines()
    {
        auto w = writer();
        // Covers the characters JSON must escape (quote, backslash, newline, tab, a control
        // character) and non-ASCII text, all of which must come back unchanged.
        const QString tricky = QStringLiteral("a/b \"q\" back\\slash\nline\ttab \x01 é ✓");
        w->append(entry(QStringLiteral("first")));
        w->append(entry(tricky));
        w->append(entry(QStringLiteral("third")));
        const QString active = w->activeFilePath();
        // With no files yet, numbering starts at 1.
        QCOMPARE(active, m_dir + QStringLiteral("/plumetta-1.log"));
        QVERIFY(isPrivate(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The parent folder is checked too, so the writer must also create it private or tighten
        // it.
        QVERIFY(isPrivate(QFileInfo(m_dir).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(isPrivate(active, QFile::ReadOwner | QFile::WriteOwner));

        const QList<QByteArray> written = lines(active);
        QCOMPARE(written.size(), 3);
        // Compact, one object per line, "/" escaped as the platform writer of older versions did.
        QVERIFY(written[1].startsWith(
            R"({"ts":"2026-01-02T03:04:05.006Z","level":"info","cat":"store","msg":"a\/b \"q\")"));
        QStringList messages;
        for (const QByteArray &line : written) {
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            // keys() returns the keys sorted, so this says each line has exactly these four fields
            // and no others.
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
        // Numbers compare as numbers, not as text.
        QTest::newRow("10 is newer than 9") << QStringList{"plumetta-9.log", "plumetta-10.log"} << "plumetta-10.log";
        // A name without a number ranks below every numbered one.
        QTest::newRow("unnumbered is oldest") << QStringList{"plumetta-x.log", "plumetta-2.log"} << "plumetta-2.log";
        // Other extensions, other names and hidden files do not count, so with none left a new
        // file 1 is made.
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
        // When an existing file is chosen, new lines go after its old content.
        if (existing.contains(active))
            QCOMPARE(written.first(), QByteArray("{\"old\":1}"));
    }

    void rotatesAtThreshold()
    {
        // Measured with a four-character message, the same length as every message below, so 3 ×
        // lineSize holds exactly three lines.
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
        // File 9 is exactly 100 bytes, the rotation size; file 8 and the unnumbered file are
        // small.
        writeFile(m_dir + QStringLiteral("/plumetta-8.log"), "x\n");
        writeFile(m_dir + QStringLiteral("/plumetta-9.log"), QByteArray(100, 'x'));
        writeFile(m_dir + QStringLiteral("/plumetta-x.log"), "x\n");
        // The newest file is already over the limit: the first line still goes there, then it rotates.
        auto w = writer(100);
        w->append(entry(QStringLiteral("last in 9")));
        QCOMPARE(w->activeFilePath(), m_dir + QStringLiteral("/plumetta-10.log"));
        // Only two files are left here, so file 8 and the unnumbered file are gone; sorting as
        // text puts 10 first.
        QCOMPARE(logNames(m_dir), QStringList({"plumetta-10.log", "plumetta-9.log"}));
        QVERIFY(lines(m_dir + QStringLiteral("/plumetta-9.log")).last().contains("last in 9"));
        // Rotation happens right after the line that reaches the limit, so file 10 already exists
        // and is empty.
        QCOMPARE(QFileInfo(m_dir + QStringLiteral("/plumetta-10.log")).size(), 0);

        const qint64 lineSize = DiskLogWriter::lineFor(entry(QStringLiteral("y"))).size();
        // int(100 / lineSize) + 1 lines take file 10 past 100 bytes, so it rotates once more. With
        // 90-byte lines, for example, that is 2 lines and 180 bytes.
        for (int i = 0; i < int(100 / lineSize) + 1; ++i)
            w->append(entry(QStringLiteral("y")));
        QCOMPARE(w->activeFilePath(), m_dir + QStringLiteral("/plumetta-11.log"));
        QCOMPARE(logNames(m_dir), QStringList({"plumetta-10.log", "plumetta-11.log"}));
    }

    void prunesByAgeAtStart()
    {
        // The ages below are set relative to this fixed clock, and pruning is expected to measure
        // against it.
        FakeClock clock(QDateTime::currentDateTimeUtc());
        ScopedClock scope(&clock);
        QVERIFY(QDir().mkpath(m_dir));
        const auto age = [&](const QString &name, int days) {
            const QString path = m_dir + u'/' + name;
            writeFile(path, "x\n");
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Sets the modification time back by the given number of days; pruning by age goes by
            // this time.
            QVERIFY(file.setFileTime(clock.now().addDays(-days), QFileDevice::FileModificationTime));
        };
        age(QStringLiteral("plumetta-3.log"), 8);
        age(QStringLiteral("plumetta-4.log"), 6);
        age(QStringLiteral("notes.log"), 30);
        age(QStringLiteral(".plumetta-1.log"), 30);
        {
            auto w = writer();
            w->waitUntilIdle();
            // At 8 days old file 3 is pruned and at 6 days file 4 is kept; names outside the
            // pattern are kept at any age.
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
            // Room for 20 more bytes, less than one line, so the write stores part of the line and
            // then fails.
            const FileSizeLimit limit(sizeBefore + 20);
            w->append(entry(QStringLiteral("lost: the disk filled up half-way through this line")));
            // Waits while the limit is still in force, so the write really meets it; the limit is
            // lifted at the closing brace.
            w->waitUntilIdle();
        }
        // The file is back at its earlier size, so the partial bytes did not stay.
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

    void failureDisablesDiskLogging()
    {
        // A regular file where the folder is needed.
        QVERIFY(QDir().mkpath(QFileInfo(m_dir).path()));
        // The folder's path holds a 12-byte file, so the writer cannot make the folder there.
        writeFile(m_dir, "not a folder");
        auto w = writer();
        for (int i = 0; i < 3; ++i)
            w->append(entry(QStringLiteral("dropped")));
        // An empty path means the writer has no file, and the entries were dropped.
        QCOMPARE(w->activeFilePath(), QString());
        // What was there is left alone.
        QCOMPARE(QFileInfo(m_dir).size(), qint64(12));
    }

    // Something planted at a log file's path is never written through: a symbolic link (to a file,
    // or to one not there yet), a hard link, a pipe with or without a reader, a folder. It is set
    // aside, what it leads to stays as it was, and the lines go to a new file of the writer's own.
    void plantedPathIsSetAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name"); // the log file it stands in for
        for (const char *kind :
             {"symlink", "dangling symlink", "hard link", "fifo", "fifo with reader", "folder", "symlink to fifo"}) {
            QTest::addRow("%s", kind) << QString::fromLatin1(kind) << QStringLiteral("plumetta-1.log");
        }
        // Links to files are listed with the log files, and the newest is the one opened.
        QTest::newRow("symlink, newest file") << QStringLiteral("symlink") << QStringLiteral("plumetta-3.log");
        QTest::newRow("hard link, newest file") << QStringLiteral("hard link") << QStringLiteral("plumetta-3.log");
    }

    void plantedPathIsSetAside()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QVERIFY(QDir().mkpath(m_dir));
        const QString outside = m_env->root() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        const QString target = outside + QStringLiteral("/victim.txt");
        const QString planted = m_dir + u'/' + name;
        // A real older file 2 is written only in the newest-file rows, to check that it is not
        // touched.
        if (name != u"plumetta-1.log")
            writeFile(m_dir + QStringLiteral("/plumetta-2.log"), "{\"old\":1}\n");
        const QByteArray targetBody = "precious\n";
        int reader = -1;
        if (kind == u"symlink" || kind == u"hard link") {
            writeFile(target, targetBody);
            // ReadOther is set so that a chmod made through the link would show below as a lost
            // permission.
            QVERIFY(QFile::setPermissions(target,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
            if (kind == u"symlink")
                QVERIFY(QFile::link(target, planted));
            else
                QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(planted).constData()), 0);
        } else if (kind == u"dangling symlink") {
            QVERIFY(QFile::link(target, planted));
        } else if (kind.startsWith(u"fifo") || kind == u"symlink to fifo") {
            const QString fifo = kind == u"symlink to fifo" ? outside + QStringLiteral("/pipe") : planted;
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            if (kind == u"symlink to fifo")
                QVERIFY(QFile::link(fifo, planted));
            // O_NONBLOCK lets this open return with no writer present; while it is open, a
            // writer's open of the pipe would not block.
            if (kind == u"fifo with reader")
                reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            QVERIFY(QDir().mkpath(planted + QStringLiteral("/inside")));
        }
        const auto cleanupReader = qScopeGuard([&] {
            if (reader >= 0)
                ::close(reader);
        });

        auto w = writer();
        w->append(entry(QStringLiteral("kept")));
        // Once the planted entry is moved away, the writer keeps the planted path as its file
        // name.
        QCOMPARE(w->activeFilePath(), planted);
        QFileInfo written(planted);
        QVERIFY(written.isFile() && !written.isSymLink());
        QVERIFY(isPrivate(planted, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(lines(planted).size(), 1);
        QVERIFY(lines(planted).first().contains("\"msg\":\"kept\""));

        // What was planted is kept beside it under a name that is no log file, and not followed.
        const QStringList aside = QDir(m_dir).entryList({name + QStringLiteral(".aside-*")},
                                                        QDir::AllEntries | QDir::System | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        const QFileInfo asideInfo(m_dir + u'/' + aside.first());
        if (kind.contains(u"symlink"))
            QVERIFY(asideInfo.isSymLink());
        if (kind == u"folder")
            QVERIFY(QFileInfo::exists(asideInfo.filePath() + QStringLiteral("/inside")));
        if (kind == u"symlink" || kind == u"hard link") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), targetBody);
            QVERIFY(QFileInfo(target).permissions().testFlag(QFile::ReadOther)); // no chmod through the link
        }
        if (kind == u"dangling symlink")
            QVERIFY(!QFileInfo::exists(target));
        if (reader >= 0) {
            char buffer[16];
            // A non-blocking read with no data gives -1 while a writer holds the pipe, or 0 once
            // none does; either shows no line went into the pipe.
            QVERIFY(::read(reader, buffer, sizeof buffer) <= 0); // nothing was written into the pipe
        }
        if (name != u"plumetta-1.log")
            QCOMPARE(lines(m_dir + QStringLiteral("/plumetta-2.log")), QList<QByteArray>{"{\"old\":1}"});
    }

    // A link planted where the next file of a rotation goes is not followed either.
    void rotationTargetLinkIsNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("to a file") << true;
        QTest::newRow("to a file not there yet") << false;
    }

    void rotationTargetLinkIsNotFollowed()
    {
        QFETCH(bool, targetExists);
        QVERIFY(QDir().mkpath(m_dir));
        const QString target = m_env->root() + QStringLiteral("/victim.txt");
        if (targetExists)
            writeFile(target, "precious\n");
        // File 1 is already at the 200-byte limit, so the first line ends it and the second must
        // go to the next file.
        writeFile(m_dir + QStringLiteral("/plumetta-1.log"), QByteArray(200, 'x'));
        auto w = writer(200);
        w->waitUntilIdle();
        // Planted after the start-up, which lists only what exists then.
        QVERIFY(QFile::link(target, m_dir + QStringLiteral("/plumetta-2.log")));
        w->append(entry(QStringLiteral("last in 1")));
        w->append(entry(QStringLiteral("first in 2")));
        // A link to a file counts as the newest log file and the rotation goes past its number; one
        // to nothing is set aside when the rotation opens its path.
        const QString active = w->activeFilePath();
        // If the target exists, the link counts as file 2 and the rotation picks 3; if not, the
        // rotation opens 2, finds a link to nothing and sets it aside.
        QCOMPARE(active,
                 m_dir + (targetExists ? QStringLiteral("/plumetta-3.log") : QStringLiteral("/plumetta-2.log")));
        QVERIFY(QFileInfo(active).isFile() && !QFileInfo(active).isSymLink());
        QCOMPARE(lines(active).size(), 1);
        QVERIFY(lines(active).first().contains("first in 2"));
        if (!targetExists) {
            // The link to nothing was set aside without its target being created.
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious\n"));
    }
};

QTEST_GUILESS_MAIN(TestDiskLog)
#include "tst_disklog.moc"
