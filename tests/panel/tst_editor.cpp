/*
 * Tests for the note editor and the saver that delays its writes. Each case builds a Fixture: a
 * fake clock, a store, and a PendingEditSaver bound to that store. It then drives PlumetEditorView
 * widgets with simulated keys and clicks and checks what reaches the store. Typed values go from
 * the editor fields into the saver, which keeps the latest value per note and field until its
 * interval runs out, flush() is called, or the application emits aboutToQuit. Server merges go
 * straight into the store, and the editor then refills only the fields that have no pending edit.
 */
#include <QTimeZone>

#include "notes/PlumetStore.h"
#include "panel/PlumetCardView.h"
#include "panel/PlumetPinButton.h"
#include "panel/editor/PendingEditSaver.h"
#include "panel/editor/PlumetEditorFactory.h"
#include "panel/editor/PlumetEditorView.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using Field = PendingEditSaver::Field;

// Per-test setup. The clock is declared before scopedClock and the store before editSaver, so each
// address taken in a member initializer points at a member that is already built.
struct Fixture
{
    TestEnvironment env;
    FakeClock clock;
    ScopedClock scopedClock{&clock};
    PlumetStore store;
    PendingEditSaver editSaver{&store};
    Plumet note;

    explicit Fixture(const QString &title = QStringLiteral("Groceries"), const QString &text = QStringLiteral("milk"))
    {
        // The note is created first and the clock is then moved 1000 on, so any later timestamp
        // differs from the creation time.
        note = store.createPlumet(title, text);
        clock.advance(1000);
    }
    PendingEditSaver *saver() { return &editSaver; }
    // Dereferences the store lookup without a check, so it may only be called while the note is
    // still in the store.
    Plumet current() { return *store.plumet(note.id); }
    // With no onDelete the editor has no delete button; pinAndDeleteButtons relies on this. The
    // downloader and choosers are left empty.
    std::unique_ptr<PlumetEditorView> editor(std::function<void()> onDelete = {})
    {
        auto view
            = std::make_unique<PlumetEditorView>(&store, &editSaver, PlumetAttachmentSection::Downloader{},
                                                 PlumetAttachmentSection::Choosers{}, note.id, std::move(onDelete));
        view->resize(360, 260);
        return view;
    }
};

// A server version of the note, newer than anything typed so far.
Plumet serverVersion(const Plumet &local, const QString &title, const QString &text, const QDateTime &at)
{
    // Copying the local note keeps its id and every field not set below; the caller passes an `at`
    // later than the local edits.
    Plumet p = local;
    p.title = title;
    p.text = text;
    p.updatedAt = at;
    p.syncState = Plumet::SyncState::synced;
    return p;
}

} // namespace

class TestEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saverDebouncesPerNoteAndField()
    {
        QList<std::tuple<QUuid, Field, QString>> saves;
        // The assertion inside the callback proves that the pending entry is removed before the
        // callback runs, not after.
        PendingEditSaver saver([&](const QUuid &id, Field field, const QString &value) {
            // Whoever hears of a save sees no pending edit left for that field.
            QVERIFY(!saver.hasPending(id, field));
            saves.append({id, field, value});
        });
        saver.setInterval(20);
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();

        // Five schedules cover three keys: a/title, a/text and b/title. Each repeat replaces the
        // waiting value, so exactly three saves follow, with a/title saving "Hey".
        saver.schedule(a, Field::title, QStringLiteral("H"));
        saver.schedule(a, Field::text, QStringLiteral("body"));
        saver.schedule(a, Field::title, QStringLiteral("He"));
        saver.schedule(b, Field::title, QStringLiteral("other"));
        saver.schedule(a, Field::title, QStringLiteral("Hey"));
        QVERIFY(saves.isEmpty());
        QCOMPARE(saver.pendingValue(a, Field::title), std::optional<QString>(QStringLiteral("Hey")));

        // QTRY_COMPARE spins the event loop until the comparison holds, which lets the saver's
        // timers fire.
        QTRY_COMPARE(saves.size(), 3);
        QTest::qWait(60); // nothing more is due
        QCOMPARE(saves.size(), 3);
        QVERIFY(saves.contains(std::tuple(a, Field::title, QStringLiteral("Hey"))));
        QVERIFY(saves.contains(std::tuple(a, Field::text, QStringLiteral("body"))));
        QVERIFY(saves.contains(std::tuple(b, Field::title, QStringLiteral("other"))));

        // Cancelling drops both fields of one note without saving; other notes are untouched.
        saves.clear();
        // An hour-long interval keeps every timer quiet for the rest of this block, so only
        // cancel() and flush() decide what is saved.
        saver.setInterval(60 * 60 * 1000);
        saver.schedule(a, Field::title, QStringLiteral("x"));
        saver.schedule(a, Field::text, QStringLiteral("y"));
        saver.schedule(b, Field::text, QStringLiteral("z"));
        saver.cancel(a);
        QVERIFY(!saver.hasPending(a, Field::title) && !saver.hasPending(a, Field::text));
        // Only b's text is still pending after cancel(a), so the flush saves exactly that one
        // value.
        saver.flush();
        QCOMPARE(saves, (QList<std::tuple<QUuid, Field, QString>>{{b, Field::text, QStringLiteral("z")}}));

        // A flush ends the wait it saved; a later edit of the same field waits its own full time.
        saves.clear();
        // "1" is flushed under a 10 ms interval. "2" then gets an hour, and the 50 ms wait would
        // have caught it if the old 10 ms timer had survived the flush.
        saver.setInterval(10);
        saver.schedule(a, Field::title, QStringLiteral("1"));
        saver.flush();
        saver.setInterval(60 * 60 * 1000);
        saver.schedule(a, Field::title, QStringLiteral("2"));
        QTest::qWait(50);
        QCOMPARE(saves, (QList<std::tuple<QUuid, Field, QString>>{{a, Field::title, QStringLiteral("1")}}));
        QCOMPARE(saver.pendingValue(a, Field::title), std::optional<QString>(QStringLiteral("2")));
    }

    void typingBurstSavesOnce_data()
    {
        QTest::addColumn<bool>("inTitle");
        QTest::newRow("title") << true;
        QTest::newRow("text") << false;
    }

    // Three keystrokes reschedule one field. Exactly one plumetsChanged follows the wait, and the
    // note ends up marked localOnly.
    void typingBurstSavesOnce()
    {
        QFETCH(bool, inTitle);
        Fixture f;
        f.saver()->setInterval(20);
        auto editor = f.editor();
        editor->show();
        QSignalSpy changes(&f.store, &PlumetStore::plumetsChanged);

        QWidget *field = inTitle ? static_cast<QWidget *>(editor->titleField()) : editor->textField();
        field->setFocus();
        // Moves the cursor to the end so that the typed "abc" is appended; end(false) moves
        // without selecting.
        if (inTitle)
            editor->titleField()->end(false);
        else
            editor->textField()->moveCursor(QTextCursor::End);
        QTest::keyClicks(field, QStringLiteral("abc"));
        QCOMPARE(changes.size(), 0); // not before the wait is over

        const QString expected = inTitle ? QStringLiteral("Groceriesabc") : QStringLiteral("milkabc");
        QTRY_COMPARE(inTitle ? f.current().title : f.current().text, expected);
        // 60 ms is three intervals of 20 ms, long enough for a second, unwanted save to show up.
        QTest::qWait(60);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(f.current().syncState, Plumet::SyncState::localOnly);
    }

    void titleAndTextWaitIndependently()
    {
        Fixture f;
        f.saver()->setInterval(20);
        auto editor = f.editor();
        editor->show();
        QSignalSpy changes(&f.store, &PlumetStore::plumetsChanged);

        // No cursor is placed first, so the typing lands at position 0, which gives "!Groceries"
        // and "eggs milk" below.
        QTest::keyClicks(editor->titleField(), QStringLiteral("!"));
        QTest::keyClicks(editor->textField(), QStringLiteral("eggs "));
        QVERIFY(f.saver()->hasPending(f.note.id, Field::title));
        QVERIFY(f.saver()->hasPending(f.note.id, Field::text));

        QTRY_VERIFY(!f.saver()->hasPending(f.note.id, Field::title) && !f.saver()->hasPending(f.note.id, Field::text));
        QCOMPARE(f.current().title, QStringLiteral("!Groceries"));
        QCOMPARE(f.current().text, QStringLiteral("eggs milk"));
        // One plumetsChanged for each field, because each field's wait ends on its own.
        QCOMPARE(changes.size(), 2);
    }

    // Filling the fields from the note on opening must not count as an edit: nothing is pending
    // and the store stays silent.
    void openingTheEditorSavesNothing()
    {
        Fixture f;
        QSignalSpy changes(&f.store, &PlumetStore::plumetsChanged);
        auto editor = f.editor();
        editor->show();
        QCOMPARE(editor->titleField()->text(), QStringLiteral("Groceries"));
        QCOMPARE(editor->textField()->toPlainText(), QStringLiteral("milk"));
        QVERIFY(!f.saver()->hasPending(f.note.id, Field::title));
        QVERIFY(!f.saver()->hasPending(f.note.id, Field::text));
        QCOMPARE(changes.size(), 0);
    }

    void pendingSaveOutlivesTheEditor()
    {
        Fixture f;
        f.saver()->setInterval(30);
        auto editor = f.editor();
        editor->show();
        QTest::keyClicks(editor->textField(), QStringLiteral("bread "));
        // Destroying the editor neither cancels nor flushes. The store still holds "milk" right
        // away, and the save arrives later on its own timer.
        editor.reset(); // the card collapses within the wait
        QCOMPARE(f.current().text, QStringLiteral("milk"));
        QTRY_COMPARE(f.current().text, QStringLiteral("bread milk"));
    }

    void reopeningShowsTheValueStillWaiting()
    {
        Fixture f;
        f.saver()->setInterval(60 * 60 * 1000);
        auto first = f.editor();
        first->titleField()->setFocus();
        first->titleField()->end(false);
        QTest::keyClicks(first->titleField(), QStringLiteral(" list"));
        first.reset();

        // Collapsed and expanded again before the save came due: the typing is not lost, and a
        // further keystroke builds on it.
        auto second = f.editor();
        // The new editor shows the saver's pending value, not the title in the store, so the next
        // keystroke extends " list".
        QCOMPARE(second->titleField()->text(), QStringLiteral("Groceries list"));
        second->titleField()->end(false);
        QTest::keyClicks(second->titleField(), QStringLiteral("!"));
        f.saver()->flush();
        QCOMPARE(f.current().title, QStringLiteral("Groceries list!"));
    }

    void quitWritesPendingSaves()
    {
        Fixture f;
        f.saver()->setInterval(60 * 60 * 1000);
        auto editor = f.editor();
        QTest::keyClicks(editor->titleField(), QStringLiteral("Weekly "));
        QTest::keyClicks(editor->textField(), QStringLiteral("tea "));
        // invokeMethod emits aboutToQuit synchronously. Both values are checked with no waiting,
        // so the saver must write everything pending in response to that signal.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        QCOMPARE(f.current().title, QStringLiteral("Weekly Groceries"));
        QCOMPARE(f.current().text, QStringLiteral("tea milk"));
    }

    void mergeRefillsOnlyFieldsWithoutPendingEdits()
    {
        Fixture f;
        f.saver()->setInterval(60 * 60 * 1000);
        auto editor = f.editor();
        editor->show();
        editor->titleField()->end(false);
        QTest::keyClicks(editor->titleField(), QStringLiteral(" for Sunday"));

        // Another device's newer version arrives while the title edit is still waiting.
        f.clock.advance(5000);
        const Plumet server
            = serverVersion(f.current(), QStringLiteral("Shopping"), QStringLiteral("oat milk"), f.clock.now());
        f.store.mergeFromServer({server}, {}, {});
        // The store takes the server text at once; the editor's pending title is not part of the
        // merge.
        QCOMPARE(f.current().text, QStringLiteral("oat milk"));

        // The title field keeps the typed value because it has a pending edit; the text field,
        // with nothing pending, shows the merged "oat milk".
        QCOMPARE(editor->titleField()->text(), QStringLiteral("Groceries for Sunday"));
        QCOMPARE(editor->textField()->toPlainText(), QStringLiteral("oat milk"));

        // The user's title wins because it is newer; the merged text is what the next keystroke
        // builds on, never the text the editor opened with.
        f.saver()->flush();
        QCOMPARE(f.current().title, QStringLiteral("Groceries for Sunday"));
        editor->textField()->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor->textField(), QStringLiteral(", bananas"));
        f.saver()->flush();
        QCOMPARE(f.current().text, QStringLiteral("oat milk, bananas"));

        // With nothing pending, a later merge refills both fields.
        f.clock.advance(5000);
        f.store.mergeFromServer(
            {serverVersion(f.current(), QStringLiteral("Market"), QStringLiteral("apples"), f.clock.now())}, {}, {});
        QCOMPARE(editor->titleField()->text(), QStringLiteral("Market"));
        QCOMPARE(editor->textField()->toPlainText(), QStringLiteral("apples"));
        QVERIFY(!f.saver()->hasPending(f.note.id, Field::title));
        QVERIFY(!f.saver()->hasPending(f.note.id, Field::text));
    }

    // Columns: the colour stored on the note, the note's id, and the name of the swatch expected
    // to be ringed. The last row shows that names are matched case-sensitively, so "Mint" counts
    // as no colour at all.
    void swatchesShowAndStoreThePaper_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QUuid>("id");
        QTest::addColumn<QString>("ringed");
        // The all-zero identifier defaults to peach.
        const QUuid zero;
        const QUuid other = QUuid::createUuid();
        QTest::newRow("no colour: default paper") << std::optional<QString>() << zero << QStringLiteral("peach");
        QTest::newRow("stored paper") << std::optional<QString>(QStringLiteral("mint")) << other
                                      << QStringLiteral("mint");
        QTest::newRow("capitalised name counts as none")
            << std::optional<QString>(QStringLiteral("Mint")) << zero << QStringLiteral("peach");
    }

    void swatchesShowAndStoreThePaper()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QUuid, id);
        QFETCH(QString, ringed);
        Fixture f;
        // The row's note is merged in as a synced server copy under the row's id, so the store
        // holds it without any local save.
        Plumet note = f.current();
        note.id = id;
        note.color = stored;
        note.updatedAt = f.clock.now();
        note.syncState = Plumet::SyncState::synced;
        f.store.mergeFromServer({note}, {}, {});
        QVERIFY(f.store.plumet(id));

        PlumetEditorView editor(&f.store, f.saver(), PlumetAttachmentSection::Downloader{}, {}, id);
        QStringList ringedNames;
        QStringList tips;
        for (int i = 0; i < 5; ++i) {
            auto *swatch = editor.swatch(i);
            tips << swatch->toolTip();
            // The ringed swatch is the one whose paper the note shows.
            if (swatch->grab().toImage().pixelColor(1, 8) != swatch->grab().toImage().pixelColor(8, 8))
                ringedNames << swatch->objectName();
        }
        // Tooltips follow the swatch order, so index i here matches the list used for the click
        // below.
        QCOMPARE(tips, (QStringList{"Yellow", "Peach", "Mint", "Sky", "Lilac"}));
        QCOMPARE(ringedNames, QStringList{QStringLiteral("swatch-") + ringed});
        // To a screen reader the swatches are a group of radio buttons, the note's paper checked.
        const auto checkedToAScreenReader = [&editor] {
            QStringList checked;
            for (int i = 0; i < 5; ++i) {
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(editor.swatch(i));
                if (accessible->role() != QAccessible::RadioButton || !accessible->state().checkable)
                    return QStringList{QStringLiteral("not a radio button: ") + editor.swatch(i)->objectName()};
                if (accessible->state().checked)
                    checked << editor.swatch(i)->objectName();
            }
            return checked;
        };
        QCOMPARE(checkedToAScreenReader(), QStringList{QStringLiteral("swatch-") + ringed});

        // Clicking the paper the note already shows stores it again, as its raw name.
        QSignalSpy changes(&f.store, &PlumetStore::plumetsChanged);
        // Maps the ringed name to a swatch index, for example "mint" to 2; the names are the
        // lowercase forms of the tooltips.
        const int index = QStringList{"yellow", "peach", "mint", "sky", "lilac"}.indexOf(ringed);
        // The click is counted even when the paper is unchanged. In the capitalised row it
        // replaces "Mint" with "peach".
        QTest::mouseClick(editor.swatch(index), Qt::LeftButton);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(f.store.plumet(id)->color, std::optional<QString>(ringed));
        QCOMPARE(f.store.plumet(id)->syncState, Plumet::SyncState::localOnly);
        QCOMPARE(checkedToAScreenReader(), QStringList{QStringLiteral("swatch-") + ringed});
        // Index 3 is "sky" in the order checked above.
        QTest::mouseClick(editor.swatch(3), Qt::LeftButton);
        QCOMPARE(f.store.plumet(id)->color, std::optional<QString>(QStringLiteral("sky")));
        QCOMPARE(checkedToAScreenReader(), QStringList{QStringLiteral("swatch-sky")});
        // The check follows the note, also when its paper changes elsewhere.
        f.store.setColor(id, PlumetTheme::Paper::lilac);
        QCOMPARE(checkedToAScreenReader(), QStringList{QStringLiteral("swatch-lilac")});
    }

    void pinAndDeleteButtons()
    {
        // Empty title and text, so the title placeholder is what the field shows.
        Fixture f{QString(), QString()};
        int deletes = 0;
        auto editor = f.editor([&] { ++deletes; });
        QCOMPARE(editor->titleField()->placeholderText(), QStringLiteral("Title"));
        QVERIFY(!editor->pinButton()->isPinned());

        QTest::mouseClick(editor->pinButton(), Qt::LeftButton);
        QVERIFY(f.current().pinned);
        QVERIFY(editor->pinButton()->isPinned());

        QVERIFY(editor->deleteButton());
        QCOMPARE(editor->deleteButton()->toolTip(), QStringLiteral("Delete Plumet"));
        QTest::mouseClick(editor->deleteButton(), Qt::LeftButton);
        QCOMPARE(deletes, 1);
        QVERIFY(f.store.plumet(f.note.id)); // confirming and deleting belong to the caller

        // Built without onDelete, this editor returns no delete button.
        auto without = f.editor();
        QVERIFY(!without->deleteButton());
    }

    // A screen reader names every control of the editor that takes the keyboard; the two fields by
    // what their text is, as the title's placeholder says, also once they hold text.
    void controlsHaveAccessibleNames()
    {
        Fixture f{QString(), QString()};
        auto editor = f.editor([] {});
        editor->show();
        // Waits until the window is shown on screen before querying accessibility interfaces.
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        const auto nameOf = [](QWidget *widget) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            return accessible ? accessible->text(QAccessible::Name) : QString();
        };
        QCOMPARE(nameOf(editor->titleField()), QStringLiteral("Title"));
        QCOMPARE(nameOf(editor->textField()), QStringLiteral("Text"));
        editor->titleField()->setText(QStringLiteral("Groceries"));
        editor->textField()->setPlainText(QStringLiteral("milk"));
        QCOMPARE(nameOf(editor->titleField()), QStringLiteral("Title"));
        QCOMPARE(nameOf(editor->textField()), QStringLiteral("Text"));
        QStringList unnamed;
        // Collects each visible, tab-focusable widget that has no accessible name, labelled by
        // class and object name, so that a failure shows which control lacks one.
        for (QWidget *widget : editor->findChildren<QWidget *>()) {
            if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) && nameOf(widget).isEmpty())
                unnamed << QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName();
        }
        QCOMPARE(unnamed, QStringList());
    }

    void expandedCardsEditTheirNote()
    {
        // The fixture lives on the heap so that the test can destroy its store part-way through.
        auto f = std::make_unique<Fixture>();
        const PlumetEditorFactory editors(&f->store, f->saver(), PlumetAttachmentSection::Downloader{});
        int deletes = 0;
        // The second action is the one the delete button invokes, as the count checked below
        // shows.
        const PlumetCardView::Actions actions{[] {}, [&] { ++deletes; }, [] {}};
        PlumetCardView card(&editors);
        card.setPlumet(f->current(), true, actions);
        // With the second argument true the card holds an editor, and here it is a
        // PlumetEditorView for this note.
        auto *editor = qobject_cast<PlumetEditorView *>(card.editor());
        QVERIFY(editor);
        QCOMPARE(editor->plumetId(), f->note.id);
        QCOMPARE(editor->titleField()->text(), QStringLiteral("Groceries"));
        QTest::mouseClick(editor->deleteButton(), Qt::LeftButton);
        QCOMPARE(deletes, 1);

        // The card hands on later values of the note; the editor keeps its place.
        f->store.setPinned(f->note.id, true);
        card.setPlumet(f->current(), true, actions);
        // A second setPlumet for the same note keeps the same editor object, which now shows the
        // pinned state.
        QCOMPARE(card.editor(), editor);
        QVERIFY(editor->pinButton()->isPinned());

        // Without its store an expanded card builds no editor.
        const Plumet last = f->current();
        // The card is collapsed, the store is destroyed, and the card is expanded again; it still
        // has an editor widget, but not a PlumetEditorView.
        card.setPlumet(last, false, actions);
        f.reset();
        card.setPlumet(last, true, actions);
        QVERIFY(card.editor());
        QVERIFY(!qobject_cast<PlumetEditorView *>(card.editor()));
    }
};

QTEST_MAIN(TestEditor)
#include "tst_editor.moc"
