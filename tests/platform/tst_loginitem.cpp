/*
 * Tests LoginItem's autostart entry inside a private configuration folder that TestEnvironment
 * provides for each test, checked through XDG_CONFIG_HOME. Registering writes a desktop entry with
 * a quoted, escaped Exec line, isEnabled reads it back, and unregistering removes it and succeeds
 * when there is nothing to remove. isEnabled must accept only an entry whose [Desktop Entry] group
 * runs this program and is not hidden. Symlinks, hard links and fifos planted at the entry's path
 * must be replaced by a regular file, never written through or followed, and a file standing where
 * the folder should be makes registering fail with an error text.
 */
#include "platform/LoginItem.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The autostart entry against a private XDG_CONFIG_HOME.
class TestLoginItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a program path with the exact Exec line its entry must hold.
    void registerWritesEntryAndUnregisterRemovesIt_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << u"/usr/bin/plumetta"_s << u"Exec=\"/usr/bin/plumetta\""_s;
        QTest::newRow("spaces") << u"/opt/My Apps/plumetta"_s << u"Exec=\"/opt/My Apps/plumetta\""_s;
        // Worked example: `"` and `$` each get a backslash, the backslash is doubled again by the
        // entry's string escaping, and `%` is doubled, so the file holds
        // Exec="/opt/a\\"b\\$c%%d/plumetta".
        QTest::newRow("quote, dollar, percent")
            << u"/opt/a\"b$c%d/plumetta"_s << u"Exec=\"/opt/a\\\\\"b\\\\$c%%d/plumetta\""_s;
    }
    void registerWritesEntryAndUnregisterRemovesIt()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        // The environment lives for this scope only, so entryPath() below points into this test's
        // own folder.
        TestEnvironment env;
        LoginItem item(program);
        // A fresh folder has no entry, so nothing is enabled yet.
        QVERIFY(!item.isEnabled());
        QVERIFY(LoginItem::entryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart/"_s));

        QVERIFY(item.registerItem());
        QVERIFY(item.isEnabled());
        QFile file(LoginItem::entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Splitting on '\n' makes each check match a whole line, not a part of one.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        QVERIFY(lines.contains(u"[Desktop Entry]"_s));
        QVERIFY(lines.contains(u"Type=Application"_s));
        QVERIFY(lines.contains(u"Name=Plumetta"_s));
        QVERIFY2(lines.contains(exec), qPrintable(lines.join(u'|')));

        QVERIFY(item.unregisterItem());
        QVERIFY(!QFileInfo::exists(LoginItem::entryPath()));
        QVERIFY(!item.isEnabled());
        QVERIFY(item.unregisterItem()); // nothing to remove is no error
    }

    // Only an entry that starts this program and is not hidden counts as registered.
    void entryCountsWhenOursAndNotHidden_data()
    {
        // Each row is the raw text of the entry file and whether it should count as registered.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("enabled");
        const QByteArray exec = "Exec=\"/usr/bin/plumetta\"\n";
        QTest::newRow("hidden") << "[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\n" << false;
        // Spaces around '=' are still read as the Hidden key, so this entry stays hidden.
        QTest::newRow("hidden with spaces") << "[Desktop Entry]\n" + exec + "Hidden = true\n" << false;
        QTest::newRow("not hidden") << "[Desktop Entry]\n" + exec + "Hidden=false\n" << true;
        QTest::newRow("no hidden key") << "[Desktop Entry]\nType=Application\n" + exec << true;
        // Spaces around '=' are accepted for Exec too.
        QTest::newRow("exec with spaces") << QByteArray("[Desktop Entry]\nExec = \"/usr/bin/plumetta\"\n") << true;
        QTest::newRow("no exec") << QByteArray("[Desktop Entry]\nType=Application\n") << false;
        QTest::newRow("another program") << QByteArray("[Desktop Entry]\nExec=\"/usr/bin/other\"\n") << false;
        // Exec appears only under an action group, and that does not count for the main entry.
        QTest::newRow("exec of an action only")
            << QByteArray("[Desktop Entry]\nType=Application\n[Desktop Action x]\n") + exec << false;
        // An empty file counts as not registered.
        QTest::newRow("empty") << QByteArray() << false;
    }
    void entryCountsWhenOursAndNotHidden()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, enabled);
        TestEnvironment env;
        // The autostart folder has to be made by hand here because nothing is registered through
        // LoginItem.
        QDir().mkpath(QFileInfo(LoginItem::entryPath()).absolutePath());
        QFile file(LoginItem::entryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();
        LoginItem item(u"/usr/bin/plumetta"_s);
        QCOMPARE(item.isEnabled(), enabled);
    }

    // Something planted at the entry's path is not ours, even when it leads to our own entry: it
    // counts as not registered, nothing is written through it, and registering puts a file of our
    // own in its place while what it led to stays as it was.
    void plantedPathIsNotOurs_data()
    {
        QTest::addColumn<QString>("kind");
        // addRow formats each row's name from the kind, and the row carries the same text.
        for (const char *kind : {"symlink", "dangling symlink", "hard link", "fifo", "symlink to fifo"})
            QTest::addRow("%s", kind) << QString::fromLatin1(kind);
    }
    void plantedPathIsNotOurs()
    {
        QFETCH(QString, kind);
        TestEnvironment env;
        LoginItem item(u"/usr/bin/plumetta"_s);
        const QString path = LoginItem::entryPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString outside = env.root() + u"/outside"_s;
        QVERIFY(QDir().mkpath(outside));
        // The victim lies outside the autostart folder, so only a link can bring it to the entry's
        // path.
        const QString victim = outside + u"/victim.desktop"_s;
        // What a registered entry holds, so only the kind of file tells it apart.
        const QByteArray victimBody = "[Desktop Entry]\nType=Application\nName=Plumetta\nExec=\"/usr/bin/plumetta\"\n";
        // Symlink and hard link both lead to a regular file holding victimBody.
        if (kind == u"symlink" || kind == u"hard link") {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(victimBody);
            file.close();
            if (kind == u"symlink")
                QVERIFY(QFile::link(victim, path));
            else
                QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
        } else if (kind == u"dangling symlink") {
            // A symlink to a file that does not exist, so it would be created if the link were
            // followed.
            QVERIFY(QFile::link(victim, path));
        } else {
            // "fifo" puts the pipe at the entry's path itself; "symlink to fifo" puts it outside
            // and links to it.
            const QString fifo = kind == u"fifo" ? path : outside + u"/pipe"_s;
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            if (fifo != path)
                QVERIFY(QFile::link(fifo, path));
        }

        QVERIFY(!item.isEnabled()); // a pipe without a writer does not hold this either
        QVERIFY(item.registerItem());
        const QFileInfo entry(path);
        // After registering, the path holds a regular file of its own rather than a link.
        QVERIFY(entry.isFile() && !entry.isSymLink());
        QVERIFY(item.isEnabled());
        // The victim keeps its content and its size, so nothing was written through the link.
        if (kind == u"symlink" || kind == u"hard link") {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), victimBody);
            QCOMPARE(QFileInfo(victim).size(), qint64(victimBody.size()));
        }
        // The dangling link was not followed, so its target is still missing.
        if (kind == u"dangling symlink")
            QVERIFY(!QFileInfo::exists(victim));
        // The pipe outside stays, and only the link to it was replaced.
        if (kind == u"symlink to fifo")
            QVERIFY(QFileInfo(outside + u"/pipe"_s).exists());

        QVERIFY(item.unregisterItem());
        // Both checks are needed: exists() follows links, so a dangling link left behind would
        // still report false.
        QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
        // Unregistering removed our own file and left the victim alone.
        if (kind == u"symlink" || kind == u"hard link")
            QVERIFY(QFileInfo::exists(victim));
    }

    // Unregistering takes away a link itself, never what it leads to.
    void unregisterRemovesALinkItself()
    {
        TestEnvironment env;
        const QString path = LoginItem::entryPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString victim = env.root() + u"/victim.txt"_s;
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious");
        file.close();
        QVERIFY(QFile::link(victim, path));
        // A default-constructed LoginItem is enough to unregister, because the path does not
        // depend on the program.
        QVERIFY(LoginItem().unregisterItem());
        QVERIFY(!QFileInfo(path).isSymLink());
        // 8 is the length of "precious", so the target is untouched.
        QCOMPARE(QFileInfo(victim).size(), qint64(8));
        // A dangling one goes as well.
        QVERIFY(QFile::link(env.root() + u"/nothing"_s, path));
        QVERIFY(LoginItem().unregisterItem());
        QVERIFY(!QFileInfo(path).isSymLink());
    }

    // Registering must fail, report an error text and leave nothing registered.
    void unwritableFolderFailsAndChangesNothing()
    {
        TestEnvironment env;
        // A file where the autostart folder should be: no entry can be written below it, even
        // for a user whom permissions do not stop.
        const QString folder = QFileInfo(LoginItem::entryPath()).absolutePath();
        // Only the parent of the autostart folder is made; the folder's own name is then taken by
        // a plain file.
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LoginItem item;
        QString error;
        // The error text is filled in when registering fails.
        QVERIFY(!item.registerItem(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!item.isEnabled());
    }
};

// A GUI-less main, because LoginItem needs no application object.
QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
