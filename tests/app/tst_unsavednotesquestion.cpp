// Quit and Sign out while the notes cannot be saved (the data folder on a small file system that
// the test fills): the program asks first, keeping it open is the default and Escape's choice,
// and the store's retries then save the notes once there is room; going on anyway leaves. With
// the notes saved nothing is asked. The file system is a tmpfs in a mount namespace of the test's
// own (entered before any thread starts).

#include "app/SessionSettingsBackend.h"
#include "app/UnsavedNotesQuestion.h"
#include "notes/PlumetStore.h"
#include "support/SmallDisk.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6c");

bool fileHolds(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

// A store signed in on a small data disk, its note saved; then the disk is filled and the note's
// title edited, which the store cannot save.
struct EditOnAFullDisk
{
    explicit EditOnAFullDisk(PlumetStore::SaveRetry saveRetry)
        : disk(qEnvironmentVariable("XDG_DATA_HOME"), "512k")
        , store(saveRetry)
    {
    }

    // Fails the test where the disk cannot be mounted or filled.
    void editWhileFull()
    {
        QVERIFY2(disk.mounted(), qPrintable(disk.error()));
        store.activate(kAccount);
        const QUuid id = store.createPlumet(QStringLiteral("note"), QString()).id;
        store.finishPendingSaves();
        QVERIFY(disk.fill());
        store.updateTitle(id, QStringLiteral("typed on a full disk"));
        QTRY_VERIFY(!store.saveProblem().isEmpty());
    }

    TestEnvironment env;
    SmallDisk disk;
    PlumetStore store;
};

} // namespace

class TestUnsavedNotesQuestion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { REQUIRE_PRIVATE_MOUNT_NAMESPACE(); }

    void asksWhileSavesFail_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<QString>("stay");
        QTest::addColumn<QString>("leave");
        QTest::newRow("Quit, kept open") << false << false << "Keep Plumetta Open"
                                         << "Quit Anyway";
        QTest::newRow("Quit anyway") << false << true << "Keep Plumetta Open"
                                     << "Quit Anyway";
        QTest::newRow("Sign out in Settings, kept signed in") << true << false << "Stay Signed In"
                                                              << "Sign Out Anyway";
        QTest::newRow("Sign out anyway") << true << true << "Stay Signed In"
                                         << "Sign Out Anyway";
    }

    void asksWhileSavesFail()
    {
        QFETCH(bool, signOut);
        QFETCH(bool, goOn);
        QFETCH(QString, stay);
        QFETCH(QString, leave);
        EditOnAFullDisk edit(PlumetStore::SaveRetry{50, 400});
        edit.editWhileFull();
        if (QTest::currentTestFailed())
            return;
        PlumetStore &store = edit.store;

        int left = 0;
        UnsavedNotesQuestion question(&store, [&store] { store.finishPendingSaves(); });
        SessionSettingsBackend backend(nullptr, nullptr, nullptr);
        backend.setUnsavedNotesQuestion(&question);
        const auto ask = [&] {
            if (signOut)
                backend.signOut();
            else
                question.confirm(UnsavedNotesQuestion::Leaving::quit, [&left] { ++left; });
        };
        ask();
        QMessageBox *box = question.question();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY2(box->informativeText().contains(store.saveProblem()), qPrintable(box->informativeText()));
        QVERIFY(box->defaultButton());
        QCOMPARE(box->defaultButton()->text(), stay);
        QCOMPARE(box->escapeButton(), box->defaultButton());
        // Asked again meanwhile: the same question, no second one.
        ask();
        QCOMPARE(question.question(), box);

        QPushButton *going = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == leave)
                going = qobject_cast<QPushButton *>(button);
        }
        QVERIFY(going);
        if (goOn)
            going->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!question.question());
        QCOMPARE(left, goOn && !signOut ? 1 : 0);

        // Kept open, the store's retry saves the title once there is room; nothing is asked then.
        edit.disk.makeRoom();
        QTRY_VERIFY_WITH_TIMEOUT(fileHolds(store.storeURL(), "typed on a full disk"), 5000);
        QTRY_VERIFY(store.saveProblem().isEmpty());
        if (!signOut) {
            question.confirm(UnsavedNotesQuestion::Leaving::quit, [&left] { ++left; });
            QVERIFY(!question.question());
            QCOMPARE(left, goOn ? 2 : 1);
        }
    }

    // The editors' pending edits are handed to the store before it is judged: a save that works
    // again by then asks nothing.
    void lastTryBeforeAsking()
    {
        EditOnAFullDisk edit(PlumetStore::SaveRetry{60000, 60000});
        edit.editWhileFull();
        if (QTest::currentTestFailed())
            return;
        PlumetStore &store = edit.store;
        edit.disk.makeRoom();

        int left = 0;
        UnsavedNotesQuestion question(&store, [&store] { store.finishPendingSaves(); });
        question.confirm(UnsavedNotesQuestion::Leaving::quit, [&left] { ++left; });
        QCOMPARE(left, 1);
        QVERIFY(!question.question());
        QVERIFY(fileHolds(store.storeURL(), "typed on a full disk"));
    }
};

SMALL_DISK_TEST_MAIN(TestUnsavedNotesQuestion, QApplication)

#include "tst_unsavednotesquestion.moc"
