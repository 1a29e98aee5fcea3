/*
 * Tests MenuBarView, the panel's content widget, standing alone, with a real PlumetStore, a fake
 * sync engine and a fake clock. The Fixture records each outgoing request signal of the view as a
 * name in a string list, in emission order. It also answers the view's question of whether deletes
 * reach every device with a flag the test sets. addNotes spaces notes one clock second apart, so
 * the store's newest-first order is known in advance. Tests drive the view by clicks, menu actions
 * and direct calls such as toggle, requestDelete and confirmDelete. They read results back through
 * the view's accessors and the store. Some tests also render the view and check the pixels.
 */
#include "notes/PlumetStore.h"
#include "panel/MenuBarView.h"
#include "panel/PlumetCardView.h"
#include "panel/PlumetListView.h"
#include "panel/PlumetPinButton.h"
#include "panel/PlumetRowView.h"
#include "support/FakeClock.h"
#include "support/FakeSyncEngine.h"
#include "support/TestEnvironment.h"
#include "support/WidgetChecks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

namespace {

// Notes as the notes service lists them.
QList<Plumet> serverNotes(int count, const QDateTime &time)
{
    // Builds count notes with fresh ids, all stamped with the same time and marked synced, so
    // mergeFromServer can take them as a list from the server in one step.
    QList<Plumet> notes;
    // Reserving once avoids regrowing the list when count runs into the thousands.
    notes.reserve(count);
    for (int i = 0; i < count; ++i) {
        Plumet p;
        p.id = QUuid::createUuid();
        p.title = QStringLiteral("Server %1").arg(i);
        p.createdAt = time;
        p.updatedAt = time;
        p.syncState = Plumet::SyncState::synced;
        notes << p;
    }
    return notes;
}

QAction *menuAction(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// The panel's content offscreen: creating, expanding, pinning and deleting notes.
class TestMenuBarView : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Declared first, so it is built before everything below it and destroyed last.
        TestEnvironment env;
        FakeClock clock;
        // Declared after clock, so it is destroyed before the clock it points to.
        ScopedClock scopedClock{&clock};
        // A failed save is made again within milliseconds here.
        PlumetStore store{PlumetStore::SaveRetry{20, 100}};
        // Counts the list requests the view sends through the lists field, which the tests read.
        FakeSyncEngine sync;
        // Built last, from the store and sync above it, so it is destroyed before them.
        MenuBarView view{&store, &sync, nullptr};
        // The names of the view's request signals, one entry per emission, in order.
        QStringList calls;
        // Returned by the callback given to setDeletesEverywhere; a test sets it to true to get
        // the all-devices wording.
        bool everywhere = false;

        Fixture()
        {
            // Each connection gets a slot that appends a fixed name. The view is the context
            // object, so the connections end when the view goes.
            const auto record = [this](const QString &name) { return [this, name] { calls << name; }; };
            QObject::connect(&view, &MenuBarView::closeRequested, &view, record(QStringLiteral("hide")));
            QObject::connect(&view, &MenuBarView::settingsRequested, &view, record(QStringLiteral("settings")));
            QObject::connect(&view, &MenuBarView::updateCheckRequested, &view, record(QStringLiteral("updates")));
            QObject::connect(&view, &MenuBarView::autoPlumetRequested, &view, record(QStringLiteral("autoPlumet")));
            QObject::connect(&view, &MenuBarView::quitRequested, &view, record(QStringLiteral("quit")));
            // The view asks this callback rather than holding a copy of the flag, so a test can
            // change everywhere after the Fixture is built.
            view.setDeletesEverywhere([this] { return everywhere; });
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
        }

        // Notes made one second apart, so the newest is listed first.
        QList<QUuid> addNotes(int count)
        {
            QList<QUuid> ids;
            for (int i = 0; i < count; ++i) {
                // Advancing before each creation gives every note, the first included, a later
                // time than the one before. With three notes, ids[2] is listed first and ids[0]
                // last.
                clock.advance(1000);
                ids << store.createPlumet(QStringLiteral("Note %1").arg(i), QStringLiteral("text %1").arg(i)).id;
            }
            return ids;
        }
    };

private Q_SLOTS:
    void emptyStateInvitesTheFirstNote()
    {
        Fixture f;
        QVERIFY(f.view.isShowingEmptyState());
        QVERIFY(f.view.storageLabelText().startsWith(QStringLiteral("0 Plumets \u00B7 ")));
        // With no notes, the test expects the storage bar at a width of 4.
        QCOMPARE(f.view.storageFillWidth(), 4.0);
        // The view does not pull the list itself: the panel's opening does, once.
        QCOMPARE(f.sync.lists, 0);

        // The empty state's button creates a note, then selects it and expands its card with an
        // editor.
        QTest::mouseClick(f.view.emptyStateButton(), Qt::LeftButton);
        QCOMPARE(f.store.plumets().size(), 1);
        QVERIFY(!f.view.isShowingEmptyState());
        const QUuid id = f.store.plumets().first().id;
        QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(id));
        PlumetCardView *card = f.view.list()->cardFor(id);
        QVERIFY(card);
        QVERIFY(card->isExpanded());
        QVERIFY(card->editor());
        // One note uses the singular wording, where zero used the plural.
        QVERIFY(f.view.storageLabelText().startsWith(QStringLiteral("1 Plumet \u00B7 ")));
    }

    void newNoteIsExpandedAndScrolledToTheTop()
    {
        Fixture f;
        // Thirty notes are enough to make the list scroll. It is scrolled to the bottom, so the
        // jump back to the new card's top can be observed.
        f.addNotes(30);
        QScrollBar *bar = f.view.list()->verticalScrollBar();
        bar->setValue(bar->maximum());
        // The note made by the button is then newer than all thirty, and is listed first.
        f.clock.advance(1000);
        QTest::mouseClick(f.view.newPlumetButton(), Qt::LeftButton);
        QCOMPARE(f.store.plumets().size(), 31);
        const QUuid id = f.store.plumets().first().id;
        QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(id));
        // The scroll happens on the next turn of the event loop, after the layout.
        QTRY_COMPARE(bar->value(), f.view.list()->cardTop(id));
        QVERIFY(f.view.list()->cardFor(id)->isExpanded());
    }

    void oneCardExpandedAtATime()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(3);
        PlumetListView *list = f.view.list();
        // ids[0] is the oldest note, the last card. Selecting a header selects only that card.
        QTest::mouseClick(list->cardFor(ids[0])->headerButton(), Qt::LeftButton);
        QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(ids[0]));
        QTest::mouseClick(list->cardFor(ids[1])->headerButton(), Qt::LeftButton);
        QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(ids[1]));
        QVERIFY(!list->cardFor(ids[0])->isExpanded());
        QVERIFY(list->cardFor(ids[1])->isExpanded());
        // The expanded row drops its title and the pin button; the editor shows below.
        QCOMPARE(list->cardFor(ids[1])->row()->titleText(), QString());
        // Only the collapsed cards carry a pin button in their row.
        QVERIFY(!list->cardFor(ids[1])->pinButton());
        QVERIFY(list->cardFor(ids[0])->pinButton());
        // The expanded card's header collapses it again.
        QTest::mouseClick(list->cardFor(ids[1])->headerButton(), Qt::LeftButton);
        // Clicking the selected card's header again leaves no note selected.
        QCOMPARE(f.view.selectedPlumetID(), std::nullopt);
        for (const QUuid &id : ids)
            QVERIFY(!list->cardFor(id)->isExpanded());
    }

    void pinningResortsAndKeepsTheSelection()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(3); // listed newest first: ids[2], ids[1], ids[0]
        PlumetListView *list = f.view.list();
        // Expands the oldest note, the bottom card. Its star is gone while it is expanded, which
        // is why the pin goes through ids[1].
        f.view.toggle(ids[0]);
        f.clock.advance(1000);
        // The oldest note's star: the card is expanded, so pin through another card first.
        QTest::mouseClick(list->cardFor(ids[1])->pinButton(), Qt::LeftButton);
        QCOMPARE(f.store.plumets().first().id, ids[1]);
        QVERIFY(f.store.plumets().first().pinned);
        // The star shows the pinned state and offers Unpin as its tooltip.
        QVERIFY(list->cardFor(ids[1])->pinButton()->isPinned());
        QCOMPARE(list->cardFor(ids[1])->pinButton()->toolTip(), QStringLiteral("Unpin"));
        // The selection follows the note by id, so re-sorting does not move it to another card.
        QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(ids[0]));
        QVERIFY(list->cardFor(ids[0])->isExpanded());
        // Cards sit in the store's order.
        QVERIFY(list->cardTop(ids[1]) < list->cardTop(ids[2]));
        QVERIFY(list->cardTop(ids[2]) < list->cardTop(ids[0]));
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("Escape") << QStringLiteral("escape") << false;
        QTest::newRow("Cancel") << QStringLiteral("cancel") << false;
        QTest::newRow("backdrop") << QStringLiteral("backdrop") << false;
        // The safe answer is the default: Return keeps the note unless Delete was chosen first.
        QTest::newRow("Return") << QStringLiteral("return") << false;
        QTest::newRow("Tab to Delete, Return") << QStringLiteral("tab return") << true;
        QTest::newRow("Delete") << QStringLiteral("delete") << true;
    }

    void deleteAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        Fixture f;
        const QList<QUuid> ids = f.addNotes(2);
        // Through the card's context menu.
        std::unique_ptr<QMenu> menu(f.view.list()->makeContextMenu(ids[0], &f.view));
        QAction *remove = menuAction(menu.get(), QStringLiteral("Delete"));
        QVERIFY(remove);
        // Triggering Delete only opens the confirmation: both notes remain, and ids[0] waits as
        // the pending delete.
        remove->trigger();
        QCOMPARE(f.store.plumets().size(), 2);
        QCOMPARE(f.view.pendingDeleteID(), std::optional<QUuid>(ids[0]));
        QVERIFY(f.view.deleteOverlay()->isVisible());
        QCOMPARE(f.view.deleteMessageLabel()->text(),
                 QStringLiteral("This removes the note and any attached file from this device."));

        if (answer == u"escape")
            QTest::keyClick(f.view.deleteOverlay(), Qt::Key_Escape);
        else if (answer == u"return")
            QTest::keyClick(f.view.deleteOverlay(), Qt::Key_Return);
        else if (answer == u"tab return") {
            // The confirmation opens with Cancel focused, so one Tab reaches Delete and Return
            // presses it.
            QTest::keyClick(f.view.windowHandle(), Qt::Key_Tab);
            QTest::keyClick(f.view.windowHandle(), Qt::Key_Return);
        } else if (answer == u"cancel")
            QTest::mouseClick(f.view.deleteCancelButton(), Qt::LeftButton);
        else if (answer == u"delete")
            QTest::mouseClick(f.view.deleteConfirmButton(), Qt::LeftButton);
        else
            QTest::mouseClick(f.view.deleteBackdrop(), Qt::LeftButton, {}, QPoint(10, 10));

        // Every answer, keep or delete, clears the pending id and hides the overlay.
        QCOMPARE(f.view.pendingDeleteID(), std::nullopt);
        QVERIFY(!f.view.deleteOverlay()->isVisible());
        QCOMPARE(f.store.plumet(ids[0]).has_value(), !deleted);
        // ids[1] is never touched by any answer.
        QVERIFY(f.store.plumet(ids[1]).has_value());
    }

    void clickOnTheConfirmationCardDoesNotCancel()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(1);
        f.view.requestDelete(ids[0]);
        // The card's own area (its title), not the backdrop.
        QLabel *message = f.view.deleteMessageLabel();
        // A click on the message label lies inside the card, so the request stays pending.
        QTest::mouseClick(message, Qt::LeftButton);
        QCOMPARE(f.view.pendingDeleteID(), std::optional<QUuid>(ids[0]));
    }

    // The confirmation's white "Delete" on red reads: 4.5:1 at least.
    void confirmationDeleteIsReadable()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(1);
        f.view.requestDelete(ids[0]);
        QAbstractButton *confirm = f.view.deleteConfirmButton();
        // Waits for the event loop to show the button before grabbing the view.
        QTRY_VERIFY(confirm->isVisible());
        const QImage image = f.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The grabbed image is in device pixels, so widget coordinates are multiplied by its ratio
        // before they address pixels.
        const qreal scale = image.devicePixelRatio();
        const QRect logical(confirm->mapTo(&f.view, QPoint(0, 0)), confirm->size());
        // The text's middle band: the pill's colour around the letters, not the card's.
        const QRect band
            = logical.adjusted(logical.width() / 4, logical.height() / 4, -logical.width() / 4, -logical.height() / 4);
        const QRect area(QPoint(qRound(band.left() * scale), qRound(band.top() * scale)),
                         QSize(qRound(band.width() * scale), qRound(band.height() * scale)));
        // renderedText gives the ink and background colours found in the area, and the contrast
        // ratio between them.
        const WidgetChecks::RenderedText text = WidgetChecks::renderedText(image, area);
        QVERIFY2(text.ratio >= 4.5,
                 qPrintable(QStringLiteral("%1 on %2: %3:1")
                                .arg(text.ink.name(), text.background.name())
                                .arg(text.ratio, 0, 'f', 2)));
    }

    // Right to left, the storage line mirrors with the panel: its text starts at the right edge.
    void storageLineMirrors()
    {
        Fixture f;
        f.addNotes(1);
        auto *label = f.view.findChild<QLabel *>(QStringLiteral("storageLabel"));
        QVERIFY(label);
        // Grabs the view and returns the ink bounds inside the label's rect, in device pixels.
        const auto inkOf = [&] {
            const QImage image = f.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const qreal scale = image.devicePixelRatio();
            const QRect logical(label->mapTo(&f.view, QPoint(0, 0)), label->size());
            return WidgetChecks::inkBounds(
                image,
                QRect(QPoint(qRound(logical.left() * scale), qRound(logical.top() * scale)),
                      QSize(qRound(logical.width() * scale), qRound(logical.height() * scale))));
        };
        const QRect leftToRight = inkOf();
        f.view.setLayoutDirection(Qt::RightToLeft);
        const QRect rightToLeft = inkOf();
        // The view's width in device pixels, the same units as the ink bounds.
        const int width = qRound(f.view.width() * f.view.devicePixelRatioF());
        // Left to right, the ink starts in the first quarter of the width; right to left, it ends
        // in the last quarter.
        QVERIFY(leftToRight.left() < width / 4);
        QVERIFY2(rightToLeft.right() > width * 3 / 4, qPrintable(QString::number(rightToLeft.right())));
        // Restores the direction, so any later drawing of this view runs left to right again.
        f.view.setLayoutDirection(Qt::LeftToRight);
    }

    // While the notes cannot be saved the panel says so and why; the store's retry saves them once
    // the cause is gone, and the line goes with nothing more done.
    void saveProblemLineWhileSavesFail()
    {
        Fixture f;
        // The store is activated before storeURL() is read below; until a save fails, the problem
        // line stays hidden.
        f.store.activate(QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b"));
        QLabel *line = f.view.saveProblemLabel();
        QVERIFY(!line->isVisible());
        // A folder where the notes file goes: every save fails while it is there.
        QVERIFY(QDir().mkpath(f.store.storeURL()));
        f.addNotes(1);
        // Adding a note starts a save. The line appears once that save has failed, which QTRY
        // waits for.
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("Plumetta can't save your notes: a folder is where its file should be."));
        // The line's accessible description repeats its text, so assistive tools report the same
        // message.
        QCOMPARE(line->accessibleDescription(), line->text());

        // Once the folder is gone, a later retry writes the file, the line hides by itself, and a
        // real file now sits at that path.
        QVERIFY(QDir(f.store.storeURL()).removeRecursively());
        QTRY_VERIFY(!line->isVisible());
        QVERIFY(QFileInfo(f.store.storeURL()).isFile());
    }

    void deletingTheExpandedNoteClearsTheExpansion()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(3);
        // Expands ids[1], then deletes ids[0]; deleting another note leaves the selection in
        // place.
        f.view.toggle(ids[1]);
        f.view.requestDelete(ids[0]);
        f.view.confirmDelete();
        QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(ids[1]));
        // Deleting the selected note itself clears the selection. Three notes minus two deletions
        // leaves one.
        f.view.requestDelete(ids[1]);
        f.view.confirmDelete();
        QCOMPARE(f.view.selectedPlumetID(), std::nullopt);
        QCOMPARE(f.store.plumets().size(), 1);
    }

    void deleteMessageWhenNotesLeaveEveryDevice()
    {
        Fixture f;
        // Set before requestDelete, whose confirmation then carries the all-devices wording.
        f.everywhere = true;
        const QList<QUuid> ids = f.addNotes(1);
        f.view.requestDelete(ids[0]);
        QCOMPARE(f.view.deleteMessageLabel()->text(),
                 QStringLiteral("This removes the note and any attached file from all your devices."));
    }

    void failedCreationShowsTheAlert()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(2);
        f.view.toggle(ids[0]);
        // Fill the store up to its limit in one step, as a large list from the server would.
        f.store.mergeFromServer(serverNotes(PlumetStore::plumetLimit - 2, f.clock.now().addDays(-1)), {}, {});
        QCOMPARE(f.store.plumets().size(), PlumetStore::plumetLimit);
        // With the store full, the button creates nothing and shows the alert instead.
        QTest::mouseClick(f.view.newPlumetButton(), Qt::LeftButton);
        QCOMPARE(f.store.plumets().size(), PlumetStore::plumetLimit);
        QVERIFY(f.view.isAlertShown());
        QVERIFY(f.view.alertOverlay()->isVisible());
        QVERIFY2(f.view.alertMessage().startsWith(QStringLiteral("You've reached the maximum of 9999 Plumets")),
                 qPrintable(f.view.alertMessage()));
        // The failed creation leaves the earlier selection alone.
        QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(ids[0]));
        // OK closes the alert and hides its overlay.
        QTest::mouseClick(f.view.alertOkButton(), Qt::LeftButton);
        QVERIFY(!f.view.isAlertShown());
        QVERIFY(!f.view.alertOverlay()->isVisible());
    }

    void onlyCardsInViewExist()
    {
        Fixture f;
        // Five hundred synced notes, far more than the viewport can show.
        f.store.mergeFromServer(serverNotes(500, f.clock.now()), {}, {});
        PlumetListView *list = f.view.list();
        const int inView = int(list->visibleCards().size());
        // The list builds cards only for the rows in view, so the count is expected to be above 3
        // and below 20.
        QVERIFY2(inView > 3 && inView < 20, qPrintable(QString::number(inView)));
        // Besides the cards in view, at most two more card widgets may exist.
        QCOMPARE(list->findChildren<PlumetCardView *>().size() <= inView + 2, true);
        // Scrolling to the end shows the oldest notes with the same few widgets.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        const QList<PlumetCardView *> cards = list->visibleCards();
        // At the bottom, the last visible card holds the store's last note, while the widget count
        // stays small.
        QCOMPARE(cards.last()->plumet().id, f.store.plumets().last().id);
        QVERIFY(list->findChildren<PlumetCardView *>().size() <= inView + 3);
    }

    void footerMenuHidesThePanelFirst_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Auto Plumet") << QStringLiteral("Auto Plumet\u2026") << QStringList{"hide", "autoPlumet"};
        QTest::newRow("updates") << QStringLiteral("Check for updates\u2026") << QStringList{"hide", "updates"};
        QTest::newRow("Settings") << QStringLiteral("Settings\u2026") << QStringList{"hide", "settings"};
        QTest::newRow("Quit") << QStringLiteral("Quit Plumetta") << QStringList{"quit"};
    }

    void footerMenuHidesThePanelFirst()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, calls);
        Fixture f;
        QAction *action = menuAction(f.view.footerMenu(), item);
        QVERIFY(action);
        action->trigger();
        // The whole list is compared, so closing has to come before the command, and nothing else
        // may be emitted.
        QCOMPARE(f.calls, calls);
    }

    void openSettingsNotificationLeavesThePanel()
    {
        Fixture f;
        // Only settings is requested; no close comes before it.
        f.view.handleOpenSettingsNotification();
        QCOMPARE(f.calls, QStringList{QStringLiteral("settings")});
    }

    void refreshButtonPulls()
    {
        Fixture f;
        // Read first, since the count might not start at zero.
        const int before = f.sync.lists;
        QTest::mouseClick(f.view.refreshButton(), Qt::LeftButton);
        // Each click sends exactly one list request to the sync engine.
        QCOMPARE(f.sync.lists, before + 1);
        QCOMPARE(f.view.refreshButton()->toolTip(), QStringLiteral("Refresh from server"));
        QCOMPARE(f.view.newPlumetButton()->toolTip(), QStringLiteral("New Plumet"));
    }
};

// Creates the QApplication the widgets need and runs each private slot of the class as a test.
QTEST_MAIN(TestMenuBarView)
#include "tst_menubarview.moc"
