#include "platform/LoginItem.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

using namespace Qt::StringLiterals;

// The autostart entry against a private XDG_CONFIG_HOME.
class TestLoginItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void registerWritesEntryAndUnregisterRemovesIt_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << u"/usr/bin/plumetta"_s << u"Exec=\"/usr/bin/plumetta\""_s;
        QTest::newRow("spaces") << u"/opt/My Apps/plumetta"_s << u"Exec=\"/opt/My Apps/plumetta\""_s;
        QTest::newRow("quote, dollar, percent")
            << u"/opt/a\"b$c%d/plumetta"_s << u"Exec=\"/opt/a\\\\\"b\\\\$c%%d/plumetta\""_s;
    }
    void registerWritesEntryAndUnregisterRemovesIt()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        TestEnvironment env;
        LoginItem item;
        item.setExecutablePath(program);
        QVERIFY(!item.isEnabled());
        QVERIFY(LoginItem::entryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart/"_s));

        QVERIFY(item.registerItem());
        QVERIFY(item.isEnabled());
        QFile file(LoginItem::entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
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

    void hiddenEntryCountsAsDisabled_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nHidden=true\n") << false;
        QTest::newRow("hidden with spaces") << QByteArray("[Desktop Entry]\nHidden = true\n") << false;
        QTest::newRow("not hidden") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
        QTest::newRow("no key") << QByteArray("[Desktop Entry]\nType=Application\n") << true;
    }
    void hiddenEntryCountsAsDisabled()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, enabled);
        TestEnvironment env;
        QDir().mkpath(QFileInfo(LoginItem::entryPath()).absolutePath());
        QFile file(LoginItem::entryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();
        QCOMPARE(LoginItem().isEnabled(), enabled);
    }

    void unwritableFolderFailsAndChangesNothing()
    {
        TestEnvironment env;
        // A file where the autostart folder should be: no entry can be written below it, even
        // for a user whom permissions do not stop.
        const QString folder = QFileInfo(LoginItem::entryPath()).absolutePath();
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LoginItem item;
        QString error;
        QVERIFY(!item.registerItem(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!item.isEnabled());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
