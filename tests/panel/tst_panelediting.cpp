/*
 * Tests MenuBarView with real note editors, built by PlumetEditorFactory over the store and a
 * PendingEditSaver, inside an active window, so the keyboard moves as it would for a user.
 * Keyboard tests are driven from tables. named() turns short names into the panel's widgets. A
 * start string focuses widgets or presses keys, the keys under test go to the window, and then the
 * focus widget and an effect are checked against a snapshot of the notes taken before the keys.
 * Other tests check where the keyboard goes after the confirmation or the alert closes, and that
 * the expanded card stays in view when pinning re-sorts the list. The rendering checks look for
 * cut texts, contrast under a dark desktop palette and the colour of the error line.
 */
#include "notes/PlumetStore.h"
#include "notes/PlumetTheme.h"
#include "panel/MenuBarView.h"
#include "panel/PlumetCardView.h"
#include "panel/PlumetListView.h"
#include "panel/PlumetPinButton.h"
#include "panel/editor/PendingEditSaver.h"
#include "panel/editor/PlumetAttachmentSection.h"
#include "panel/editor/PlumetEditorFactory.h"
#include "panel/editor/PlumetEditorView.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"
#include "support/WidgetChecks.h"
#include "ui/MenuBarPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QtTest>

namespace {

// The colour of the text in a picture of a label: of the pixels that differ from the background
// (the most frequent one), the one that differs most; anti-aliased edges lie between the two.
QColor drawnColour(const QImage &picture)
{
    // RGB32 makes pixel() return one comparable 32-bit value per pixel, whatever format the grab
    // came in.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    // For an empty picture no colour is counted, so the result is the starting value 0, which
    // gives black.
    QRgb background = 0;
    int most = -1;
    // On a tie for the most frequent colour, the first one met in the hash's order wins.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Sum of the channel differences. With a white background, (230, 120, 40) is at 25 + 135 + 215
    // = 375.
    const auto distance = [background](QRgb c) {
        return std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background))
            + std::abs(qBlue(c) - qBlue(background));
    };
    // Starting at the background means a picture of a single colour returns that colour.
    QRgb farthest = background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (distance(it.key()) > distance(farthest))
            farthest = it.key();
    }
    // QColor from a QRgb ignores the alpha byte, so the result is opaque.
    return QColor(farthest);
}

// Orange, or orange blended into a grey background: red over green over blue, well apart. Grey
// or black text has the three about equal.
bool isOrange(const QColor &c) { return c.red() >= c.green() && c.green() > c.blue() && c.red() - c.blue() > 80; }

} // namespace

// The panel with real note editors, offscreen: where the keyboard goes, which card stays in view,
// how the editor's error line looks inside the list.
class TestPanelEditing : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Declared first, so it is built before everything below it and destroyed last.
        TestEnvironment env;
        FakeClock clock;
        // Declared after clock, so it is destroyed before the clock it points to.
        ScopedClock scopedClock{&clock};
        PlumetStore store;
        // The saver and the editor factory are built over the store above them; declaration order
        // keeps each one created after what it uses.
        PendingEditSaver saver{&store};
        PlumetEditorFactory editors{&store, &saver, PlumetEditorView::downloaderFor(nullptr)};
        // No sync engine here. The view gets the factory, so expanded cards hold PlumetEditorView
        // editors.
        MenuBarView view{&store, nullptr, &editors};

        Fixture()
        {
            view.show();
            // Focus moves between widgets only in the active window, so the constructor waits for
            // activation before any test runs.
            view.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&view));
        }

        // Notes made one second apart, so the newest is listed first.
        QList<QUuid> addNotes(int count)
        {
            QList<QUuid> ids;
            for (int i = 0; i < count; ++i) {
                clock.advance(1000);
                ids << store.createPlumet(QStringLiteral("Note %1").arg(i), QStringLiteral("text %1").arg(i)).id;
            }
            return ids;
        }

        // Null when the card has not been built, or when its editor is not a PlumetEditorView, as
        // with a collapsed card.
        PlumetEditorView *editor(const QUuid &id) const
        {
            PlumetCardView *card = view.list()->cardFor(id);
            return card ? qobject_cast<PlumetEditorView *>(card->editor()) : nullptr;
        }

        // The card lies wholly inside the list's viewport.
        bool inView(const QUuid &id) const
        {
            PlumetCardView *card = view.list()->cardFor(id);
            // Compares the card's geometry with the viewport's own rect, which assumes the card's
            // coordinates are in the viewport's space.
            return card && card->isVisible() && view.list()->viewport()->rect().contains(card->geometry());
        }
    };

    // A widget of the panel by a short name: "new", "refresh", "empty", "menu", "header0",
    // "pin0" (a collapsed card's star), "title0", "text0", "swatch0", "editorPin0", "delete0",
    // "cancel", "confirm"; the digit is the note's place in the list.
    static QWidget *named(Fixture &f, const QString &name)
    {
        if (name == u"new")
            return f.view.newPlumetButton();
        if (name == u"refresh")
            return f.view.refreshButton();
        if (name == u"empty")
            return f.view.emptyStateButton();
        if (name == u"menu")
            return f.view.menuButton();
        if (name == u"cancel")
            return f.view.deleteCancelButton();
        if (name == u"confirm")
            return f.view.deleteConfirmButton();
        // The index is the last character alone, so only the first ten notes can be named. "pin1"
        // gives kind "pin" and index 1.
        const int index = name.right(1).toInt();
        const QString kind = name.chopped(1);
        // The index is the note's place in the store's order, which is also the list's order.
        const QUuid id = f.store.plumets().at(index).id;
        PlumetCardView *card = f.view.list()->cardFor(id);
        // A card that is not built yields nullptr, and the caller's QVERIFY2 reports the name.
        if (!card)
            return nullptr;
        if (kind == u"header")
            return card->headerButton();
        if (kind == u"pin")
            return card->pinButton();
        // The remaining kinds belong to an open editor, so the note's card must be expanded.
        PlumetEditorView *editor = f.editor(id);
        if (!editor)
            return nullptr;
        if (kind == u"title")
            return editor->titleField();
        if (kind == u"text")
            return editor->textField();
        if (kind == u"swatch")
            return editor->swatch(0);
        if (kind == u"editorPin")
            return editor->pinButton();
        if (kind == u"delete")
            return editor->deleteButton();
        return nullptr;
    }

private Q_SLOTS:
    // The panel from the keyboard alone: where Tab, Shift+Tab, Return, Space and Escape lead from
    // a starting point. Keys go to the window, which hands them to its focus widget as a
    // user's keys would be.
    void keyboardPaths_data()
    {
        // notes is how many notes addNotes makes before the start is played.
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("start"); // focused first: "" for the panel itself
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("focus"); // "" when no check of the focus
        QTest::addColumn<QString>("effect");
        QTest::newRow("first Tab: New Plumet") << 2 << ""
                                               << "Tab"
                                               << "new"
                                               << "";
        QTest::newRow("then refresh") << 2 << ""
                                      << "Tab Tab"
                                      << "refresh"
                                      << "";
        QTest::newRow("then the first card's header") << 2 << ""
                                                      << "Tab Tab Tab"
                                                      << "header0"
                                                      << "";
        QTest::newRow("its pin star") << 2 << "header0"
                                      << "Tab"
                                      << "pin0"
                                      << "";
        QTest::newRow("the next card") << 2 << "pin0"
                                       << "Tab"
                                       << "header1"
                                       << "";
        QTest::newRow("after the last card, the menu") << 2 << "pin1"
                                                       << "Tab"
                                                       << "menu"
                                                       << "";
        QTest::newRow("and round to New Plumet") << 2 << "menu"
                                                 << "Tab"
                                                 << "new"
                                                 << "";
        QTest::newRow("Shift+Tab from the menu") << 2 << "menu"
                                                 << "Backtab"
                                                 << "pin1"
                                                 << "";
        QTest::newRow("Shift+Tab from the first header") << 2 << "header0"
                                                         << "Backtab"
                                                         << "refresh"
                                                         << "";
        QTest::newRow("no notes: the empty state's button") << 0 << "refresh"
                                                            << "Tab"
                                                            << "empty"
                                                            << "";
        QTest::newRow("no notes: then the menu") << 0 << "empty"
                                                 << "Tab"
                                                 << "menu"
                                                 << "";
        QTest::newRow("Return on New Plumet") << 2 << "new"
                                              << "Return"
                                              << "title0"
                                              << "created";
        QTest::newRow("Space on the empty state's button") << 0 << "empty"
                                                           << "Space"
                                                           << "title0"
                                                           << "created";
        QTest::newRow("Return expands a card into its title") << 2 << "header1"
                                                              << "Return"
                                                              << "title1"
                                                              << "expanded1";
        QTest::newRow("Space expands a card") << 2 << "header0"
                                              << "Space"
                                              << "title0"
                                              << "expanded0";
        QTest::newRow("title, then text") << 2 << "header0 Return"
                                          << "Tab"
                                          << "text0"
                                          << "expanded0";
        QTest::newRow("text, then the colours") << 2 << "header0 Return"
                                                << "Tab Tab"
                                                << "swatch0"
                                                << "expanded0";
        QTest::newRow("the expanded card's header comes before its title") << 2 << "header0 Return"
                                                                           << "Backtab"
                                                                           << "header0"
                                                                           << "expanded0";
        // From the trash, one Tab reaches the attachment's zone and a second Tab leaves the card
        // for the next header.
        QTest::newRow("after the trash, the file's zone, then the next card") << 2 << "header0 Return delete0"
                                                                              << "Tab Tab"
                                                                              << "header1"
                                                                              << "expanded0";
        // Return expands header0 and puts the keyboard in title0. Focusing header0 again makes the
        // Return under test collapse the card.
        QTest::newRow("Return on the expanded header collapses, keyboard stays") << 2 << "header0 Return header0"
                                                                                 << "Return"
                                                                                 << "header0"
                                                                                 << "collapsed";
        QTest::newRow("Return on the star pins") << 2 << "pin1"
                                                 << "Return"
                                                 << ""
                                                 << "pinned1";
        QTest::newRow("Escape closes the panel") << 2 << "header0"
                                                 << "Escape"
                                                 << ""
                                                 << "closed";
        QTest::newRow("Escape in a note's text closes the panel") << 2 << "header0 Return text0"
                                                                  << "Escape"
                                                                  << ""
                                                                  << "closed";
        // Return on the trash opens the confirmation, which gives its Cancel button the keyboard.
        QTest::newRow("trash: the safe answer has the keyboard") << 2 << "header0 Return delete0"
                                                                 << "Return"
                                                                 << "cancel"
                                                                 << "asking";
        // The start ends with the confirmation open on Cancel. The Return under test presses
        // Cancel, and the keyboard goes back to the trash.
        QTest::newRow("Return keeps the note") << 2 << "header0 Return delete0 Return"
                                               << "Return"
                                               << "delete0"
                                               << "kept";
        QTest::newRow("Escape answers the confirmation, not the panel") << 2 << "header0 Return delete0 Return"
                                                                        << "Escape"
                                                                        << "delete0"
                                                                        << "kept";
        QTest::newRow("Tab stays in the confirmation") << 2 << "header0 Return delete0 Return"
                                                       << "Tab Tab"
                                                       << "cancel"
                                                       << "asking";
        // Tab moves from Cancel to Delete, and Return deletes note 0.
        QTest::newRow("Tab and Return delete") << 2 << "header0 Return delete0 Return"
                                               << "Tab Return"
                                               << ""
                                               << "deleted0";
    }

    void keyboardPaths()
    {
        QFETCH(int, notes);
        QFETCH(QString, start);
        QFETCH(QString, keys);
        QFETCH(QString, focus);
        QFETCH(QString, effect);
        Fixture f;
        f.addNotes(notes);
        QSignalSpy closes(&f.view, &MenuBarView::closeRequested);
        // The view itself holds the keyboard first, which is the starting point for rows with an
        // empty start.
        f.view.setFocus(Qt::OtherFocusReason);
        QWindow *window = f.view.windowHandle();
        const auto press = [&](const QString &key) {
            // Static, so the table is built once and shared by every row and every call of the
            // lambda.
            static const QHash<QString, Qt::Key> keysByName{{QStringLiteral("Tab"), Qt::Key_Tab},
                                                            {QStringLiteral("Backtab"), Qt::Key_Backtab},
                                                            {QStringLiteral("Return"), Qt::Key_Return},
                                                            {QStringLiteral("Space"), Qt::Key_Space},
                                                            {QStringLiteral("Escape"), Qt::Key_Escape}};
            QVERIFY2(keysByName.contains(key), qPrintable(key));
            // Backtab goes with Shift held, as a user's Shift+Tab arrives.
            const Qt::KeyboardModifiers modifiers = key == u"Backtab" ? Qt::ShiftModifier : Qt::NoModifier;
            QTest::keyClick(window, keysByName.value(key), modifiers);
        };
        // The start: widgets to focus, and keys pressed on the way there.
        for (const QString &step : start.split(u' ', Qt::SkipEmptyParts)) {
            // Capitalised steps are key names; the others name widgets. "header0 Return delete0"
            // focuses the header, presses Return, then focuses the trash.
            if (step.front().isUpper()) {
                press(step);
                continue;
            }
            QWidget *w = named(f, step);
            QVERIFY2(w, qPrintable(step));
            w->setFocus(Qt::OtherFocusReason);
        }
        // The notes before the keys run. Effect indexes refer to this snapshot, since a new note
        // would shift the store's order.
        const auto before = f.store.plumets();
        // A note created by the keys is then newer than all the others and is listed first.
        f.clock.advance(1000); // a note made now is the newest
        for (const QString &key : keys.split(u' ', Qt::SkipEmptyParts))
            press(key);

        if (!focus.isEmpty()) {
            QWidget *expected = named(f, focus);
            QVERIFY2(expected, qPrintable(focus));
            QCOMPARE(QApplication::focusWidget(), expected);
            // What has the keyboard shows it (a text field by its caret).
            if (!qobject_cast<QLineEdit *>(expected) && !qobject_cast<QPlainTextEdit *>(expected)) {
                const QImage with = expected->grab().toImage();
                f.view.setFocus(Qt::OtherFocusReason);
                // The second grab is taken after the keyboard has moved away.
                QVERIFY2(with != expected->grab().toImage(), "no focus mark");
            }
        }
        // Whether the note at place i in the snapshot is the selected one.
        const auto expanded = [&](int i) { return f.view.selectedPlumetID() == std::optional<QUuid>(before.at(i).id); };
        // Only the "closed" rows may send closeRequested, and then exactly once.
        QCOMPARE(closes.size(), effect == u"closed" ? 1 : 0);
        if (effect == u"created") {
            QCOMPARE(f.store.plumets().size(), notes + 1);
            QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(f.store.plumets().first().id));
        } else {
            // Every row except "created" and "deleted0" leaves the count unchanged.
            QCOMPARE(f.store.plumets().size(), notes - (effect.startsWith(u"deleted") ? 1 : 0));
        }
        if (effect.startsWith(u"expanded"))
            QVERIFY(expanded(effect.right(1).toInt()));
        if (effect == u"collapsed")
            QCOMPARE(f.view.selectedPlumetID(), std::nullopt);
        if (effect == u"pinned1")
            QVERIFY(f.store.plumet(before.at(1).id)->pinned);
        if (effect == u"asking")
            QVERIFY(f.view.pendingDeleteID().has_value());
        if (effect == u"kept")
            QVERIFY(!f.view.pendingDeleteID().has_value());
        if (effect == u"deleted0")
            QVERIFY(!f.store.plumet(before.at(0).id).has_value());
    }

    // Whatever closes the confirmation or the alert, the keyboard goes back where it was: never to
    // the expanded note's title with its text selected, where the next key would replace it.
    void closingADialogGivesTheKeyboardBack_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("fromTitle");
        QTest::newRow("confirmation, Escape") << QStringLiteral("delete") << QStringLiteral("escape") << false;
        QTest::newRow("confirmation, Cancel") << QStringLiteral("delete") << QStringLiteral("cancel") << false;
        QTest::newRow("confirmation, backdrop") << QStringLiteral("delete") << QStringLiteral("backdrop") << false;
        QTest::newRow("confirmation, Return keeps the note")
            << QStringLiteral("delete") << QStringLiteral("return") << false;
        QTest::newRow("confirmation, Tab and Return delete another note")
            << QStringLiteral("delete") << QStringLiteral("tab return") << false;
        QTest::newRow("confirmation, Escape, from the title")
            << QStringLiteral("delete") << QStringLiteral("escape") << true;
        // Opened with a click on the note's trash, which is not a field to type in.
        QTest::newRow("trash clicked, Escape") << QStringLiteral("trash") << QStringLiteral("escape") << false;
        QTest::newRow("trash clicked, Cancel, from the title")
            << QStringLiteral("trash") << QStringLiteral("cancel") << true;
        QTest::newRow("alert, OK") << QStringLiteral("alert") << QStringLiteral("ok") << false;
        QTest::newRow("alert, Escape") << QStringLiteral("alert") << QStringLiteral("escape") << false;
    }

    void closingADialogGivesTheKeyboardBack()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, answer);
        QFETCH(bool, fromTitle);
        Fixture f;
        const QList<QUuid> ids = f.addNotes(2);
        f.view.toggle(ids[0]);
        PlumetEditorView *editor = f.editor(ids[0]);
        QVERIFY(editor);
        QLineEdit *title = editor->titleField();
        QPlainTextEdit *text = editor->textField();
        // The static_cast gives both branches of the conditional the same type.
        QWidget *before = fromTitle ? static_cast<QWidget *>(title) : text;
        before->setFocus(Qt::MouseFocusReason);
        // The caret sits at 2 inside "Note 0", with nothing selected, so a typed X shows where the
        // keyboard went.
        title->setCursorPosition(2);
        QCOMPARE(QApplication::focusWidget(), before);
        QVERIFY(!title->hasSelectedText());

        QWidget *overlay = nullptr;
        if (dialog == u"delete") {
            // Asks to delete the other note, while ids[0] stays expanded.
            f.view.requestDelete(ids[1]);
            overlay = f.view.deleteOverlay();
        } else if (dialog == u"trash") {
            // The click on the editor's trash opens the confirmation for the expanded note itself.
            QTest::mouseClick(editor->deleteButton(), Qt::LeftButton);
            QCOMPARE(f.view.pendingDeleteID(), std::optional<QUuid>(ids[0]));
            overlay = f.view.deleteOverlay();
        } else {
            // The store is full: creating a note fails with the alert.
            QList<Plumet> notes;
            // With the two notes already there, this makes the store exactly full.
            for (int i = 0; i < PlumetStore::plumetLimit - 2; ++i) {
                Plumet p;
                p.id = QUuid::createUuid();
                p.createdAt = p.updatedAt = f.clock.now().addDays(-1);
                p.syncState = Plumet::SyncState::synced;
                notes << p;
            }
            f.store.mergeFromServer(notes, {}, {});
            // The click on "+" gives the keyboard to the panel itself: that is where it goes back.
            QTest::mouseClick(f.view.newPlumetButton(), Qt::LeftButton);
            QVERIFY(f.view.isAlertShown());
            overlay = f.view.alertOverlay();
            // A click on "+" leaves the keyboard with the view, so the view is where it has to
            // come back.
            before = &f.view;
        }
        QVERIFY(overlay->isVisible());
        // The dialog's safe button has the keyboard.
        QCOMPARE(QApplication::focusWidget(),
                 static_cast<QWidget *>(dialog == u"alert" ? f.view.alertOkButton() : f.view.deleteCancelButton()));

        if (answer == u"escape")
            QTest::keyClick(f.view.windowHandle(), Qt::Key_Escape);
        else if (answer == u"return")
            QTest::keyClick(f.view.windowHandle(), Qt::Key_Return);
        else if (answer == u"tab return") {
            QTest::keyClick(f.view.windowHandle(), Qt::Key_Tab);
            QTest::keyClick(f.view.windowHandle(), Qt::Key_Return);
        } else if (answer == u"cancel")
            QTest::mouseClick(f.view.deleteCancelButton(), Qt::LeftButton);
        else if (answer == u"ok")
            QTest::mouseClick(f.view.alertOkButton(), Qt::LeftButton);
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!overlay->isVisible());
        // Only Tab and Return delete ids[1]; every other answer keeps it, and ids[0] always stays.
        QCOMPARE(f.store.plumet(ids[1]).has_value(), answer != u"tab return");
        QVERIFY(f.store.plumet(ids[0]).has_value());

        // The card's editor is the same object as before, not rebuilt, so focus and caret can
        // return to it.
        QCOMPARE(f.editor(ids[0]), editor);
        QCOMPARE(QApplication::focusWidget(), before);
        QVERIFY(!title->hasSelectedText());
        // The next key goes where the user was, and the title keeps its text.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        // X goes in at the caret, at 2: "No" + "x" + "te 0" gives "Noxte 0". When the keyboard was
        // in the text, the title stays "Note 0".
        QCOMPARE(title->text(), fromTitle ? QStringLiteral("Noxte 0") : QStringLiteral("Note 0"));
        // The text changes exactly when the keyboard was in it before the dialog.
        QCOMPARE(text->toPlainText() != QStringLiteral("text 0"), before == text);
    }

    // Deleting the expanded note takes its editor away: the keyboard goes to the panel itself, not
    // into another note.
    void deletingTheFocusedNoteLeavesTheKeyboardWithThePanel()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(2);
        f.view.toggle(ids[0]);
        f.editor(ids[0])->textField()->setFocus(Qt::MouseFocusReason);
        f.view.requestDelete(ids[0]);
        QTest::mouseClick(f.view.deleteConfirmButton(), Qt::LeftButton);
        QVERIFY(!f.store.plumet(ids[0]).has_value());
        // With its editor gone, the keyboard goes to the view itself.
        QCOMPARE(QApplication::focusWidget(), &f.view);
    }

    // "+" makes a note to type into: the cursor is in its (empty) title.
    void newNoteTakesTheKeyboardInItsTitle()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(3);
        f.view.toggle(ids[0]);
        // The keyboard starts in another note's text, so the test shows that the new note takes it
        // away.
        f.editor(ids[0])->textField()->setFocus(Qt::MouseFocusReason);
        f.clock.advance(1000);
        QTest::mouseClick(f.view.newPlumetButton(), Qt::LeftButton);
        const QUuid created = f.store.plumets().first().id;
        QCOMPARE(f.view.selectedPlumetID(), std::optional<QUuid>(created));
        PlumetEditorView *editor = f.editor(created);
        QVERIFY(editor);
        QCOMPARE(QApplication::focusWidget(), editor->titleField());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Shopping"));
        QCOMPARE(editor->titleField()->text(), QStringLiteral("Shopping"));
        // The new card comes into view after layout, which QTRY waits for.
        QTRY_VERIFY(f.inView(created));
    }

    // Pinning (or unpinning) the expanded note moves it in the list; the list scrolls with it, so
    // the card the user works in stays in view instead of leaving the viewport.
    void reSortKeepsTheExpandedCardInView_data()
    {
        QTest::addColumn<bool>("pin");
        QTest::newRow("pinned from the bottom") << true;
        QTest::newRow("unpinned from the top, below 20 pinned notes") << false;
    }

    void reSortKeepsTheExpandedCardInView()
    {
        QFETCH(bool, pin);
        Fixture f;
        // With ids[0] the oldest, it is the last card in the list.
        const QList<QUuid> ids = f.addNotes(30); // listed newest first: ids[0] last
        if (!pin) {
            // Pins ids[10] to ids[29], twenty notes that then lead the list.
            for (int i = 10; i < 30; ++i)
                f.store.togglePin(ids[i]);
        }
        // Pinning: the last note, ids[0]. Unpinning: the first of the pinned group.
        const QUuid target = pin ? f.store.plumets().last().id : f.store.plumets().first().id;
        f.view.toggle(target);
        // Expanding may scroll the list, which QTRY waits for before the starting offset is read.
        QTRY_VERIFY(f.inView(target));
        PlumetEditorView *editor = f.editor(target);
        QVERIFY(editor);
        const int scrollBefore = f.view.list()->verticalScrollBar()->value();

        QTest::mouseClick(editor->pinButton(), Qt::LeftButton);
        QCOMPARE(f.store.plumet(target)->pinned, pin);
        const qsizetype index = f.store.plumets().indexOf(*f.store.plumet(target));
        // Pinned, the note leads the list. Unpinned, it lands right after the 19 notes still
        // pinned.
        QCOMPARE(index, pin ? 0 : 19);
        // The list must have scrolled for the card to stay in view at its new place.
        QVERIFY(f.view.list()->verticalScrollBar()->value() != scrollBefore);
        QVERIFY(f.inView(target));
        // The same editor, with what the user was doing in it.
        QCOMPARE(f.editor(target), editor);
    }

    // The panel shows its texts whole: rows with long titles, an open card, its error line with a
    // long message, the delete confirmation over the list.
    void textsAreNotCut_data()
    {
        QTest::addColumn<bool>("expand");
        QTest::addColumn<bool>("errorLine");
        QTest::addColumn<bool>("confirmDelete");
        QTest::newRow("a few notes") << false << false << false;
        QTest::newRow("expanded card") << true << false << false;
        QTest::newRow("error line") << true << true << false;
        QTest::newRow("delete confirmation") << true << false << true;
    }
    void textsAreNotCut()
    {
        QFETCH(bool, expand);
        QFETCH(bool, errorLine);
        QFETCH(bool, confirmDelete);
        Fixture f;
        f.clock.advance(1000);
        // Made first, so the two short notes from addNotes are listed above it.
        const QUuid longNote = f.store
                                   .createPlumet(QStringLiteral("A title long enough to be cut at the end of its row"),
                                                 QStringLiteral("A text long enough to be cut at the end of the line "
                                                                "under the title, and then some more"))
                                   .id;
        f.addNotes(2);
        if (expand)
            f.view.toggle(longNote);
        if (errorLine) {
            // Attaching a path that does not exist shows the error line, with a long file name in
            // its message.
            f.editor(longNote)->attachmentSection()->attach(
                QStringLiteral("/nonexistent/plumetta/a-file-with-a-rather-long-name-that-is-not-there.txt"));
            QVERIFY(f.editor(longNote)->attachmentSection()->errorLabel()->isVisible());
        }
        if (confirmDelete)
            f.view.requestDelete(longNote);
        // cutTexts lists the texts drawn shortened. QTRY waits for layout to settle, until the
        // list is empty.
        QTRY_COMPARE(WidgetChecks::cutTexts(&f.view), QStringList());
    }

    // The panel keeps its own colours when the desktop's palette is dark: every text reads on the
    // panel's cream and the notes' papers (4.5:1 for body text, 3:1 for the small captions).
    void readableUnderADarkDesktopPalette_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("family");
        QTest::newRow("no notes") << QStringLiteral("empty") << QString();
        QTest::newRow("notes") << QStringLiteral("list") << QString();
        QTest::newRow("expanded card with a file") << QStringLiteral("expanded") << QString();
        QTest::newRow("delete confirmation") << QStringLiteral("delete") << QString();
        QTest::newRow("alert") << QStringLiteral("alert") << QString();
        // The marks and texts hold in each font a desktop may give.
        for (const QString &family : WidgetChecks::desktopFamilies()) {
            QTest::addRow("notes, %s", qPrintable(family)) << QStringLiteral("list") << family;
            QTest::addRow("expanded card with a file, %s", qPrintable(family)) << QStringLiteral("expanded") << family;
        }
    }
    void readableUnderADarkDesktopPalette()
    {
        QFETCH(QString, state);
        QFETCH(QString, family);
        const WidgetChecks::ScopedFamily font(family);
        // drawn() is false when the family cannot be drawn, and the message points to the
        // bootstrap script.
        QVERIFY2(font.drawn(), qPrintable(family + QStringLiteral(" is not installed (scripts/bootstrap)")));
        const QPalette desktop = QApplication::palette();
        // The dark palette is set for the whole application before the Fixture, so every widget is
        // built under it.
        QApplication::setPalette(WidgetChecks::darkDesktopPalette());
        // The guard restores the desktop palette on any exit, a failed QVERIFY return included.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(desktop); });
        Fixture f;
        // The view is placed in a real panel window, as the app shows it.
        MenuBarPanel window;
        window.setPalette(f.view.palette());
        // The view was shown as its own window by the Fixture, so it is unparented before it
        // becomes the window's content.
        f.view.setParent(nullptr);
        window.setContent(&f.view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // window is destroyed before f, and would delete its child view, which is a Fixture
        // member. This guard is declared after window, so it runs first and takes the view out of
        // the window.
        const auto detach = qScopeGuard([&] {
            f.view.hide();
            f.view.setParent(nullptr);
        });
        if (state != u"empty") {
            const QList<QUuid> ids = f.addNotes(3);
            if (state == u"expanded") {
                f.view.toggle(ids[0]);
                // The file goes under the environment's root, so the attachment refers to a real
                // file.
                const QString file = QDir(f.env.root()).filePath(QStringLiteral("plan.txt"));
                QFile out(file);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write("plan");
                out.close();
                f.editor(ids[0])->attachmentSection()->attach(file);
            }
            if (state == u"delete")
                f.view.requestDelete(ids[0]);
        }
        if (state == u"alert") {
            QList<Plumet> notes;
            // A store filled to the limit, so addPlumet fails and shows the alert.
            for (int i = 0; i < PlumetStore::plumetLimit; ++i) {
                Plumet p;
                p.id = QUuid::createUuid();
                p.createdAt = p.updatedAt = f.clock.now().addDays(-1);
                p.syncState = Plumet::SyncState::synced;
                notes << p;
            }
            f.store.mergeFromServer(notes, {}, {});
            f.view.addPlumet();
            QVERIFY(f.view.isAlertShown());
        }
        // Runs pending layout and paint events before the texts are measured.
        QCoreApplication::processEvents();
        // 4.5:1 for body text and 3:1 for the small captions; the list should be empty.
        QCOMPARE(WidgetChecks::lowContrastTexts(&window, 4.5, 3.0), QStringList());
        // Every control shows the keyboard plainly (those under a confirmation or alert are out of
        // the keyboard's reach).
        if (state != u"delete" && state != u"alert") {
            const QStringList weak = WidgetChecks::weakFocusMarks(&window);
            QVERIFY2(weak.isEmpty(), qPrintable(weak.join(u'\n')));
        }
        // What draws with the palette (the list's scroll bar, the footer menu, the fields) draws in
        // the panel's colours, not the desktop's dark grey.
        const QList<QWidget *> drawn{f.view.list()->verticalScrollBar(), f.view.footerMenu(), &window};
        for (QWidget *w : drawn) {
            // Each keeps the theme's cream as its window colour, and its text colours reach 4.5:1
            // on its own backgrounds.
            QCOMPARE(w->palette().color(QPalette::Window), PlumetTheme::cream());
            QVERIFY(WidgetChecks::contrastRatio(w->palette().color(QPalette::WindowText),
                                                w->palette().color(QPalette::Window))
                    >= 4.5);
            QVERIFY(WidgetChecks::contrastRatio(w->palette().color(QPalette::Text), w->palette().color(QPalette::Base))
                    >= 4.5);
        }
    }

    // The error line is drawn in the theme's orange inside the list too, where the card, the
    // list and the editor each bring their own palette.
    void errorLineIsOrangeInTheList()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(1);
        f.view.toggle(ids[0]);
        PlumetAttachmentSection *section = f.editor(ids[0])->attachmentSection();
        // Attaching a path that does not exist records a drop error and shows the line.
        section->attach(QStringLiteral("/nonexistent/plumetta/file.txt"));
        QVERIFY(section->dropError().has_value());
        QLabel *line = section->errorLabel();
        QVERIFY(line->isVisible());

        // The strongest ink of the grabbed line must read as orange.
        QVERIFY2(isOrange(drawnColour(line->grab().toImage())), qPrintable(drawnColour(line->grab().toImage()).name()));
        // An inactive window draws with the other colour group.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!f.view.isActiveWindow());
        QVERIFY2(isOrange(drawnColour(line->grab().toImage())), qPrintable(drawnColour(line->grab().toImage()).name()));
    }
};

// Creates the QApplication the widgets need and runs each private slot of the class as a test.
QTEST_MAIN(TestPanelEditing)
#include "tst_panelediting.moc"
