#include "notes/PlumetStore.h"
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

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>

namespace {

// The colour of the text in a picture of a label: of the pixels that differ from the background
// (the most frequent one), the one that differs most; anti-aliased edges lie between the two.
QColor drawnColour(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const auto distance = [background](QRgb c) {
        return std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background))
            + std::abs(qBlue(c) - qBlue(background));
    };
    QRgb farthest = background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (distance(it.key()) > distance(farthest))
            farthest = it.key();
    }
    return QColor(farthest);
}

// Orange, or orange blended into a grey background: red over green over blue, well apart. Grey
// or black text has the three about equal.
bool isOrange(const QColor &c)
{
    return c.red() >= c.green() && c.green() > c.blue() && c.red() - c.blue() > 80;
}

} // namespace

// The panel with real note editors, offscreen: where the keyboard goes, which card stays in view,
// how the editor's error line looks inside the list.
class TestPanelEditing : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        TestEnvironment env;
        FakeClock clock;
        ScopedClock scopedClock{&clock};
        PlumetStore store;
        PendingEditSaver saver{&store};
        PlumetEditorFactory editors{&store, &saver, PlumetEditorView::downloaderFor(nullptr)};
        MenuBarView view{&store, nullptr, &editors};

        Fixture()
        {
            view.show();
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

        PlumetEditorView *editor(const QUuid &id) const
        {
            PlumetCardView *card = view.list()->cardFor(id);
            return card ? qobject_cast<PlumetEditorView *>(card->editor()) : nullptr;
        }

        // The card lies wholly inside the list's viewport.
        bool inView(const QUuid &id) const
        {
            PlumetCardView *card = view.list()->cardFor(id);
            return card && card->isVisible() && view.list()->viewport()->rect().contains(card->geometry());
        }
    };

private Q_SLOTS:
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
        QTest::newRow("confirmation, Return deletes another note")
            << QStringLiteral("delete") << QStringLiteral("return") << false;
        QTest::newRow("confirmation, Escape, from the title")
            << QStringLiteral("delete") << QStringLiteral("escape") << true;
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
        QWidget *before = fromTitle ? static_cast<QWidget *>(title) : text;
        before->setFocus(Qt::MouseFocusReason);
        title->setCursorPosition(2);
        QCOMPARE(QApplication::focusWidget(), before);
        QVERIFY(!title->hasSelectedText());

        QWidget *overlay = nullptr;
        if (dialog == u"delete") {
            f.view.requestDelete(ids[1]);
            overlay = f.view.deleteOverlay();
        } else {
            // The store is full: creating a note fails with the alert.
            QList<Plumet> notes;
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
            before = &f.view;
        }
        QVERIFY(overlay->isVisible());
        QCOMPARE(QApplication::focusWidget(), overlay);

        if (answer == u"escape")
            QTest::keyClick(overlay, Qt::Key_Escape);
        else if (answer == u"return")
            QTest::keyClick(overlay, Qt::Key_Return);
        else if (answer == u"cancel")
            QTest::mouseClick(f.view.deleteCancelButton(), Qt::LeftButton);
        else if (answer == u"ok")
            QTest::mouseClick(f.view.alertOkButton(), Qt::LeftButton);
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!overlay->isVisible());
        QCOMPARE(f.store.plumet(ids[1]).has_value(), answer != u"return" || dialog != u"delete");

        QCOMPARE(f.editor(ids[0]), editor);
        QCOMPARE(QApplication::focusWidget(), before);
        QVERIFY(!title->hasSelectedText());
        // The next key goes where the user was, and the title keeps its text.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
        QCOMPARE(title->text(), fromTitle ? QStringLiteral("Noxte 0") : QStringLiteral("Note 0"));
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
        QTest::keyClick(f.view.deleteOverlay(), Qt::Key_Return);
        QVERIFY(!f.store.plumet(ids[0]).has_value());
        QCOMPARE(QApplication::focusWidget(), &f.view);
    }

    // "+" makes a note to type into: the cursor is in its (empty) title.
    void newNoteTakesTheKeyboardInItsTitle()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(3);
        f.view.toggle(ids[0]);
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
        const QList<QUuid> ids = f.addNotes(30); // listed newest first: ids[0] last
        if (!pin) {
            for (int i = 10; i < 30; ++i)
                f.store.togglePin(ids[i]);
        }
        const QUuid target = pin ? f.store.plumets().last().id : f.store.plumets().first().id;
        f.view.toggle(target);
        QTRY_VERIFY(f.inView(target));
        PlumetEditorView *editor = f.editor(target);
        QVERIFY(editor);
        const int scrollBefore = f.view.list()->verticalScrollBar()->value();

        QTest::mouseClick(editor->pinButton(), Qt::LeftButton);
        QCOMPARE(f.store.plumet(target)->pinned, pin);
        const qsizetype index = f.store.plumets().indexOf(*f.store.plumet(target));
        QCOMPARE(index, pin ? 0 : 19);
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
        const QUuid longNote = f.store
                                   .createPlumet(QStringLiteral("A title long enough to be cut at the end of its row"),
                                                 QStringLiteral("A text long enough to be cut at the end of the line "
                                                                "under the title, and then some more"))
                                   .id;
        f.addNotes(2);
        if (expand)
            f.view.toggle(longNote);
        if (errorLine) {
            f.editor(longNote)->attachmentSection()->attach(
                QStringLiteral("/nonexistent/plumetta/a-file-with-a-rather-long-name-that-is-not-there.txt"));
            QVERIFY(f.editor(longNote)->attachmentSection()->errorLabel()->isVisible());
        }
        if (confirmDelete)
            f.view.requestDelete(longNote);
        QTRY_COMPARE(WidgetChecks::cutTexts(&f.view), QStringList());
    }

    // The error line is drawn in the theme's orange inside the list too, where the card, the
    // list and the editor each bring their own palette.
    void errorLineIsOrangeInTheList()
    {
        Fixture f;
        const QList<QUuid> ids = f.addNotes(1);
        f.view.toggle(ids[0]);
        PlumetAttachmentSection *section = f.editor(ids[0])->attachmentSection();
        section->attach(QStringLiteral("/nonexistent/plumetta/file.txt"));
        QVERIFY(section->dropError().has_value());
        QLabel *line = section->errorLabel();
        QVERIFY(line->isVisible());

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

QTEST_MAIN(TestPanelEditing)
#include "tst_panelediting.moc"
