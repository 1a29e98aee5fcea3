#include "autoplumet/AutoPlumetPanelController.h"
#include "autoplumet/AutoPlumetRow.h"
#include "autoplumet/AutoPlumetView.h"
#include "autoplumet/HotkeyKeys.h"
#include "foundation/DeviceService.h"
#include "notes/PlumetTheme.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/AutoPlumetRig.h"
#include "support/FakeClock.h"
#include "support/FakeSleeper.h"
#include "support/WidgetChecks.h"
#include "ui/PaintedButton.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QLayout>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <X11/X.h>

using namespace Qt::StringLiterals;
using Endpoint = StandInClipboardService::Endpoint;
using Content = AutoPlumetView::Content;

namespace {

// The rig with the panel's controller over both services. The "Copied" mark's timer is a real
// one until a test points `sleeper` at a sleeper of its own.
struct PanelRig : AutoPlumetRig
{
    DeviceService device;
    SubscriptionService subscription{&device};
    FakeSleeper *sleeper = nullptr;
    AutoPlumetPanelController controller{&subscription, autoPlumet.get(), [this](std::chrono::milliseconds ms) {
                                             return sleeper ? sleeper->sleep(ms) : QCoro::sleepFor(ms);
                                         }};

    AutoPlumetView *view() const { return controller.view(); }
    // Shows the panel and waits for the listing that showing starts.
    void showAndList()
    {
        const qsizetype before = service.requests(Endpoint::List).size();
        controller.show();
        QVERIFY(QTest::qWaitFor([&] { return service.requests(Endpoint::List).size() > before; }));
        QTest::qWait(50);
    }
};

QList<QWidget *> panels()
{
    QList<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"AutoPlumetPanel"_s)
            out.append(w);
    }
    return out;
}

void hover(QWidget *w, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
}

// Drags the scroll bar to the end, as a user would; the end moves as rows replace their places.
void scrollToEnd(AutoPlumetView *view)
{
    QScrollBar *bar = view->scrollArea()->verticalScrollBar();
    for (int settle = 0; settle < 5; ++settle) {
        bar->setValue(bar->maximum());
        QApplication::processEvents();
    }
}

// Whether the row is within the visible part of the list.
bool shownInList(AutoPlumetView *view, QWidget *row)
{
    const QWidget *viewport = view->scrollArea()->viewport();
    const QRect r(row->mapTo(viewport, QPoint(0, 0)), row->size());
    return viewport->rect().intersects(r) && row->isVisible();
}

} // namespace

class TestAutoPlumetPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without both services, show() builds nothing and reports nothing.
    void showWithAnEmptySlot_data()
    {
        QTest::addColumn<bool>("subscription");
        QTest::addColumn<bool>("autoPlumet");
        QTest::newRow("neither") << false << false;
        QTest::newRow("only the session") << true << false;
        QTest::newRow("only Auto Plumet") << false << true;
    }
    void showWithAnEmptySlot()
    {
        QFETCH(bool, subscription);
        QFETCH(bool, autoPlumet);
        PanelRig rig;
        AutoPlumetPanelController controller(subscription ? &rig.subscription : nullptr,
                                             autoPlumet ? rig.autoPlumet.get() : nullptr);
        controller.show();
        QVERIFY(!controller.window());
        QVERIFY(!controller.isPanelVisible());
        QVERIFY(panels().isEmpty());
        QVERIFY(rig.events.isEmpty());
        QTest::qWait(50);
        QVERIFY(rig.service.requests().isEmpty());
    }

    // One window for the whole run: shown twice it is still one, raised; moved and closed, it
    // comes back where the user left it.
    void oneWindowKeptWhereLeft()
    {
        PanelRig rig;
        rig.controller.show();
        QWidget *window = rig.controller.window();
        QVERIFY(window);
        rig.controller.show();
        QCOMPARE(panels(), QList<QWidget *>{window});
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), u"Auto Plumet"_s);
        QCOMPARE(window->size(), QSize(360, 460));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QCOMPARE(window->windowType(), Qt::Tool);
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(window->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(!window->testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(QApplication::activeWindow(), nullptr);

        window->move(37, 41);
        const QPoint moved = window->pos();
        QVERIFY(window->close());
        QVERIFY(!rig.controller.isPanelVisible());
        rig.controller.show();
        QCOMPARE(rig.controller.window(), window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), moved);
    }

    // The open-panel shortcut shows a hidden panel and hides a visible one.
    void shortcutToggles()
    {
        PanelRig rig;
        QObject::connect(rig.autoPlumet.get(), &AutoPlumetService::panelToggleRequested, &rig.controller,
                         &AutoPlumetPanelController::togglePanel);
        rig.autoPlumet->setEnabled(true);
        const KeyChord open = *HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::openPanel));
        QVERIFY(rig.backend->press(open));
        QTRY_VERIFY(rig.controller.isPanelVisible());
        QVERIFY(rig.backend->press(open));
        QTRY_VERIFY(!rig.controller.isPanelVisible());
        QVERIFY(rig.backend->press(open));
        QTRY_VERIFY(rig.controller.isPanelVisible());
        QCOMPARE(panels().size(), 1);
    }

    // Untrusted, the prompt fills the panel whatever the history holds; the header keeps its clear
    // button. Trusted and empty, the empty state names the copy shortcut.
    void promptAndEmptyState()
    {
        PanelRig rig;
        rig.trusted = false;
        rig.accessibility->recheck();
        rig.seed(u"t1"_s, u"text"_s, u"one"_s);
        rig.showAndList();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QCOMPARE(rig.view()->content(), Content::accessibilityPrompt);
        QVERIFY(rig.view()->clearButton()->isVisible());
        // Nothing to grant on Linux: the reason in one sentence, and no button but the header's.
        const QWidget *prompt = rig.view()->findChild<QWidget *>(u"accessibilityPrompt"_s);
        QVERIFY(prompt && prompt->isVisible());
        QCOMPARE(prompt->findChildren<QAbstractButton *>(), QList<QAbstractButton *>());
        QVERIFY(prompt->findChild<QLabel *>(u"unavailableReason"_s)->isVisible());
        QCOMPARE(prompt->findChild<QLabel *>(u"unavailableReason"_s)->text(),
                 u"Auto Plumet needs an X11 session with the XTEST extension."_s);
        QCOMPARE(WidgetChecks::cutTexts(rig.view()->window()), QStringList());

        // A grant noticed by the watcher switches to the list by itself.
        rig.trusted = true;
        rig.accessibility->recheck();
        QCOMPARE(rig.view()->content(), Content::history);

        rig.service.clear(AutoPlumetRig::token);
        rig.controller.closePanel();
        rig.showAndList();
        QTRY_COMPARE(rig.view()->content(), Content::emptyState);
        QVERIFY(!rig.view()->clearButton()->isVisible());
        // Switched off (the default), the chord does nothing: the panel says so, and where to
        // switch it on; switched on, it names the chord.
        QVERIFY(!rig.autoPlumet->enabled());
        QCOMPARE(rig.view()->emptyStateTitle(), u"Auto Plumet is off"_s);
        QCOMPARE(rig.view()->emptyStateText(),
                 u"Turn on \u201cEnable Auto Plumet\u201d in Settings, under Auto Plumet, to copy your selections here "
                 "with its shortcut."_s);
        QCOMPARE(WidgetChecks::cutTexts(rig.view()->window()), QStringList());
        rig.autoPlumet->setEnabled(true);
        QCOMPARE(rig.view()->emptyStateTitle(), u"Auto Plumet is empty"_s);
        QCOMPARE(rig.view()->emptyStateText(),
                 u"Press Shift+Super+C to copy your selection into Auto Plumet. It will be here on every device."_s);
        QTRY_COMPARE(WidgetChecks::cutTexts(rig.view()->window()), QStringList());
    }

    // What a row shows for each kind of entry.
    void rowTexts_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("meta");

        const QJsonObject none;
        const QJsonObject phone{{u"deviceLabel"_s, u"phone"_s}};
        QTest::newRow("text") << u"text"_s << u"hello"_s << phone << u"hello"_s << u"phone · 5 min ago"_s;
        QTest::newRow("empty text") << u"text"_s << QString() << none << u"(empty)"_s << u"· 5 min ago"_s;
        QTest::newRow("other type") << u"link"_s << QString() << none << u"(empty)"_s << u"· 5 min ago"_s;
        QTest::newRow("image") << u"image"_s << QString() << phone << u"Image"_s << u"phone · 5 min ago"_s;
        QTest::newRow("file with name") << u"file"_s << QString() << QJsonObject{{u"filename"_s, u"a.pdf"_s}}
                                        << u"a.pdf"_s << u"· 5 min ago"_s;
        QTest::newRow("file without name") << u"file"_s << QString() << none << u"File"_s << u"· 5 min ago"_s;
        QTest::newRow("empty device label")
            << u"image"_s << u"shot"_s << QJsonObject{{u"deviceLabel"_s, QString()}} << u"shot"_s << u"· 5 min ago"_s;
    }
    void rowTexts()
    {
        QFETCH(QString, contentType);
        QFETCH(QString, preview);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, shown);
        QFETCH(QString, meta);
        FakeClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 5, 30), QTimeZone::utc()));
        ScopedClock scoped(&clock);
        PanelRig rig;
        rig.seed(u"e1"_s, contentType, preview, std::nullopt, extra);
        rig.showAndList();
        QTRY_VERIFY(rig.view()->rowFor(u"e1"_s));
        const AutoPlumetRow *row = rig.view()->rowFor(u"e1"_s);
        QCOMPARE(row->previewText(), shown);
        QCOMPARE(row->metaText(), meta);
    }

    // Long entries keep to the panel's width: a word wider than the preview is broken into the
    // two lines, a text of two lines shows both, a long device label leaves room for the age.
    void textsAreNotCut_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<int>("lines");

        const QJsonObject none;
        QTest::newRow("long file name") << u"file"_s << QString()
                                        << QJsonObject{{u"filename"_s,
                                                        u"a-very-long-file-name-without-any-spaces-in-it-at-all.pdf"_s}}
                                        << 2;
        QTest::newRow("two lines of text")
            << u"text"_s << u"Buy milk, bread, eggs and coffee on the way home tonight"_s << none << 2;
        QTest::newRow("more than two lines")
            << u"text"_s
            << u"A very long entry that goes on and on across many words so that it needs more than two lines"_s << none
            << 2;
        QTest::newRow("long device label")
            << u"image"_s << QString()
            << QJsonObject{{u"deviceLabel"_s, u"A laptop with a remarkably long device label name"_s}} << 1;
    }
    void textsAreNotCut()
    {
        QFETCH(QString, contentType);
        QFETCH(QString, preview);
        QFETCH(QJsonObject, extra);
        QFETCH(int, lines);
        PanelRig rig;
        rig.seed(u"e1"_s, contentType, preview, std::nullopt, extra);
        rig.showAndList();
        QTRY_VERIFY(rig.view()->rowFor(u"e1"_s));
        QTRY_COMPARE(WidgetChecks::cutTexts(rig.view()->window()), QStringList());
        QCOMPARE(rig.view()->rowFor(u"e1"_s)->previewText().count(u'\n') + 1, lines);
    }

    // A click on A and then on B within the mark's time: the mark moves to B at once, A's timer
    // leaves it there, B's own timer clears it.
    void copiedMarkMoves()
    {
        PanelRig rig;
        FakeSleeper sleeper;
        rig.seed(u"a"_s, u"text"_s, u"alpha"_s);
        rig.seed(u"b"_s, u"text"_s, u"beta"_s);
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        rig.sleeper = &sleeper;
        QTRY_VERIFY(view->rowFor(u"a"_s) && view->rowFor(u"b"_s));

        QTest::mouseClick(view->rowFor(u"a"_s), Qt::LeftButton, {}, QPoint(60, 12));
        QCOMPARE(view->copiedItemID(), u"a"_s);
        QVERIFY(view->rowFor(u"a"_s)->showsCopiedMark());
        QCOMPARE(rig.pasteboard->text(), u"alpha"_s);
        QTest::mouseClick(view->rowFor(u"b"_s), Qt::LeftButton, {}, QPoint(60, 12));
        QCOMPARE(view->copiedItemID(), u"b"_s);
        QVERIFY(!view->rowFor(u"a"_s)->showsCopiedMark());
        QVERIFY(view->rowFor(u"b"_s)->showsCopiedMark());
        QCOMPARE(sleeper.waiting(),
                 (QList<FakeSleeper::Duration>{FakeSleeper::Duration(1400), FakeSleeper::Duration(1400)}));

        // Both timers end, A's first.
        QCOMPARE(sleeper.wakeAll(), 2);
        QCOMPARE(view->copiedItemID(), std::nullopt);
        QVERIFY(!view->rowFor(u"b"_s)->showsCopiedMark());
        QCOMPARE(rig.count(u"auto_plumet_item_selected"_s), 2);
    }

    // A's timer ending while B carries the mark leaves it there.
    void earlierTimerLeavesLaterMark()
    {
        PanelRig rig;
        FakeSleeper first, second;
        rig.seed(u"a"_s, u"text"_s, u"alpha"_s);
        rig.seed(u"b"_s, u"text"_s, u"beta"_s);
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        QTRY_VERIFY(view->rowFor(u"b"_s));
        rig.sleeper = &first;
        QTest::mouseClick(view->rowFor(u"a"_s), Qt::LeftButton, {}, QPoint(60, 12));
        rig.sleeper = &second;
        QTest::mouseClick(view->rowFor(u"b"_s), Qt::LeftButton, {}, QPoint(60, 12));
        QCOMPARE(first.wakeAll(), 1);
        QCOMPARE(view->copiedItemID(), u"b"_s);
        QVERIFY(view->rowFor(u"b"_s)->showsCopiedMark());
        QCOMPARE(second.wakeAll(), 1);
        QCOMPARE(view->copiedItemID(), std::nullopt);
    }

    // A copy that does not reach the clipboard (its blob cannot be downloaded) earns no mark.
    void failedCopyShowsNoMark()
    {
        PanelRig rig;
        FakeSleeper sleeper;
        rig.seed(u"img"_s, u"image"_s, u"shot"_s); // listed with a blob the service cannot give
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        rig.sleeper = &sleeper;
        QTRY_VERIFY(view->rowFor(u"img"_s));
        QTest::mouseClick(view->rowFor(u"img"_s), Qt::LeftButton, {}, QPoint(60, 12));
        QTRY_COMPARE(rig.service.requests(Endpoint::FetchBlob).size(), 1);
        QTRY_COMPARE(rig.service.requests(Endpoint::FetchBlob).first().status, 404);
        QTest::qWait(100);
        QCOMPARE(view->copiedItemID(), std::nullopt);
        QVERIFY(!view->rowFor(u"img"_s)->showsCopiedMark());
        QVERIFY(sleeper.history().isEmpty());
        QCOMPARE(rig.pasteboard->writes(), 0);
    }

    // Under the pointer a row offers "Paste at cursor" and "Delete", unless it carries the mark.
    void hoverButtons()
    {
        PanelRig rig;
        FakeSleeper sleeper;
        rig.seed(u"a"_s, u"text"_s, u"alpha"_s);
        rig.seed(u"b"_s, u"text"_s, u"beta"_s);
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        rig.sleeper = &sleeper;
        QTRY_VERIFY(view->rowFor(u"a"_s));
        AutoPlumetRow *a = view->rowFor(u"a"_s);
        QVERIFY(!a->pasteButton()->isVisible());
        hover(a, true);
        QVERIFY(a->isHovering());
        QVERIFY(a->pasteButton()->isVisible());
        QVERIFY(a->deleteButton()->isVisible());
        QCOMPARE(a->pasteButton()->toolTip(), u"Paste at cursor"_s);
        QCOMPARE(a->deleteButton()->toolTip(), u"Delete"_s);

        QTest::mouseClick(a->pasteButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.keys->chords.size(), 1);
        QCOMPARE(rig.keys->chords.first(), (QPair<quint32, char32_t>(ControlMask, U'v')));
        QCOMPARE(rig.pasteboard->text(), u"alpha"_s);
        QVERIFY(view->copiedItemID() == std::nullopt); // a paste is no copy
        hover(a, false);
        QVERIFY(!a->pasteButton()->isVisible());

        QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(60, 12));
        hover(a, true);
        QVERIFY(a->showsCopiedMark());
        QVERIFY(!a->pasteButton()->isVisible());
        QVERIFY(!a->deleteButton()->isVisible());

        AutoPlumetRow *b = view->rowFor(u"b"_s);
        hover(b, true);
        QTest::mouseClick(b->deleteButton(), Qt::LeftButton);
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        QTRY_COMPARE(rig.service.requests(Endpoint::DeleteOne).size(), 1);
        QCOMPARE(rig.service.requests(Endpoint::DeleteOne).first().entryId, u"b"_s);
    }

    // "Cancel" clears nothing; "Clear all" clears once and the clear button goes with the list.
    void clearConfirmation()
    {
        PanelRig rig;
        rig.seed(u"a"_s, u"text"_s, u"alpha"_s);
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        QTRY_COMPARE(view->content(), Content::history);
        QVERIFY(view->clearButton()->isVisible());
        QCOMPARE(view->clearButton()->toolTip(), u"Clear Auto Plumet history"_s);

        QTest::mouseClick(view->clearButton(), Qt::LeftButton);
        QVERIFY(view->isClearConfirmShown());
        QCOMPARE(WidgetChecks::cutTexts(view->window()), QStringList());
        QVERIFY(view->cancelClearButton()->isVisible());
        QTest::mouseClick(view->cancelClearButton(), Qt::LeftButton);
        QVERIFY(!view->isClearConfirmShown());
        QVERIFY(!view->confirmClearButton()->isVisible());
        QCOMPARE(rig.autoPlumet->items().size(), 1);

        QTest::mouseClick(view->clearButton(), Qt::LeftButton);
        QCOMPARE(view->confirmClearButton()->text(), u"Clear all"_s);
        QTest::mouseClick(view->confirmClearButton(), Qt::LeftButton);
        QVERIFY(!view->isClearConfirmShown());
        QVERIFY(rig.autoPlumet->items().isEmpty());
        QVERIFY(!view->clearButton()->isVisible());
        QCOMPARE(view->content(), Content::emptyState);
        QTRY_COMPARE(rig.service.requests(Endpoint::Clear).size(), 1);
        QCOMPARE(rig.count(u"auto_plumet_cleared"_s), 1);
    }

    // Each time the panel comes on screen: one viewing reported and one listing; the refresh button
    // lists once more.
    void onePerShowing()
    {
        PanelRig rig;
        rig.showAndList();
        QCOMPARE(rig.count(u"auto_plumet_history_viewed"_s), 1);
        QCOMPARE(rig.service.requests(Endpoint::List).size(), 1);
        rig.controller.closePanel();
        rig.showAndList();
        QCOMPARE(rig.count(u"auto_plumet_history_viewed"_s), 2);
        QCOMPARE(rig.service.requests(Endpoint::List).size(), 2);
        rig.controller.show(); // already on screen: no new viewing
        QTest::mouseClick(rig.view()->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.service.requests(Endpoint::List).size(), 3);
        QCOMPARE(rig.count(u"auto_plumet_history_viewed"_s), 2);
        QCOMPARE(rig.view()->refreshButton()->toolTip(), u"Refresh Auto Plumet"_s);
    }

    // Rows are built as they come into view, not every row above them.
    void rowsBuiltAsTheyScrollIn()
    {
        PanelRig rig;
        for (int i = 49; i >= 0; --i)
            rig.seed(u"e%1"_s.arg(i), u"text"_s, u"entry %1"_s.arg(i));
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 50);
        QVERIFY(!view->rows().isEmpty());
        QVERIFY2(view->rows().size() < 30, qPrintable(QString::number(view->rows().size())));
        QCOMPARE(view->rows().first()->item().id, u"e0"_s);

        scrollToEnd(view);
        QVERIFY2(view->rows().size() < 30, qPrintable(QString::number(view->rows().size())));
        AutoPlumetRow *last = view->rowFor(u"e49"_s);
        QVERIFY(last);
        QVERIFY(shownInList(view, last));
        QCOMPARE(view->rows().last(), last);
    }

    // A service that ignores "limit" sends 20,000 entries, in no order of time: the newest 50 are
    // kept, newest first, and the panel goes to the end of its list at once.
    void overlongListKeepsTheNewest()
    {
        PanelRig rig;
        rig.service.setIgnoresLimit(true);
        constexpr int total = 20000;
        constexpr qint64 base = 1767268800000;
        for (int i = 0; i < total; ++i) {
            const qint64 second = (qint64(i) * 7919) % total; // a permutation of 0 … 19,999
            rig.seed(u"e%1"_s.arg(second), u"text"_s, u"entry %1"_s.arg(second), std::nullopt,
                     {{u"createdAt"_s, base + second * 1000}});
        }
        rig.showAndList();
        QTRY_COMPARE_WITH_TIMEOUT(rig.service.requests(Endpoint::List).size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.autoPlumet->items().isEmpty(), 20000);
        const QList<ClipboardItem> &items = rig.autoPlumet->items();
        QCOMPARE(items.size(), 50);
        for (int k = 0; k < 50; ++k)
            QCOMPARE(items.at(k).id, u"e%1"_s.arg(total - 1 - k));

        AutoPlumetView *view = rig.view();
        scrollToEnd(view);
        AutoPlumetRow *last = view->rowFor(u"e%1"_s.arg(total - 50));
        QVERIFY(last);
        QVERIFY(shownInList(view, last));
        QVERIFY2(view->rows().size() < 30, qPrintable(QString::number(view->rows().size())));
    }

    // The panel is driven by keys while it never has the focus: Up and Down choose a row, Return
    // pastes it and closes the panel (the user types on in the program pasted into), Shift+Return
    // copies it, Delete removes it, Escape closes the panel.
    void keys()
    {
        PanelRig rig;
        rig.seed(u"t3"_s, u"text"_s, u"three"_s);
        rig.seed(u"t2"_s, u"text"_s, u"two"_s);
        rig.seed(u"t1"_s, u"text"_s, u"one"_s);
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        FakeSleeper sleeper;
        rig.sleeper = &sleeper;
        QTRY_COMPARE(rig.autoPlumet->items().size(), 3);
        QCOMPARE(view->selectedIndex(), -1);
        QTest::keyClick(view, Qt::Key_Return); // nothing chosen yet: nothing pasted
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(view->selectedIndex(), 0);
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down); // stays on the last
        QCOMPARE(view->selectedIndex(), 2);
        QVERIFY(view->rowFor(u"t3"_s)->isSelected());
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(view->selectedIndex(), 1);
        QVERIFY(view->rowFor(u"t2"_s)->isSelected());
        QVERIFY(!view->rowFor(u"t3"_s)->isSelected());
        QCOMPARE(rig.keys->chords.size(), 0);

        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(rig.keys->chords.size(), 1);
        QCOMPARE(rig.pasteboard->text(), u"two"_s);
        QCOMPARE(rig.keys->chords.first().second, U'v');
        QCOMPARE(rig.count(u"auto_plumet_pasted"_s), 1);
        QVERIFY(!rig.controller.isPanelVisible());
        rig.controller.show();

        QCOMPARE(view->selectedIndex(), -1);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE(rig.pasteboard->text(), u"three"_s);
        QTRY_VERIFY(view->rowFor(u"t3"_s)->showsCopiedMark());
        QCOMPARE(rig.keys->chords.size(), 1); // copied, not pasted
        QCOMPARE(rig.count(u"auto_plumet_item_selected"_s), 1);

        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(rig.autoPlumet->items().size(), 2);
        QCOMPARE(rig.autoPlumet->items().last().id, u"t2"_s);
        QCOMPARE(view->selectedIndex(), 1); // the same place, now the last entry
        QVERIFY(view->rowFor(u"t2"_s)->isSelected());
        QTRY_COMPARE(rig.service.requests(Endpoint::DeleteOne).size(), 1);
        QCOMPARE(rig.service.requests(Endpoint::DeleteOne).first().entryId, u"t3"_s);

        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!rig.controller.isPanelVisible());
        QCOMPARE(sleeper.wakeAll(), 1);
    }

    // Each opening starts with no row chosen and the list at its top, whatever was chosen or
    // scrolled to before and whatever arrived since: the first Down chooses the newest entry.
    void eachOpeningStartsAtTheNewest()
    {
        PanelRig rig;
        for (int i = 30; i >= 1; --i)
            rig.seed(u"t%1"_s.arg(i), u"text"_s, u"entry %1"_s.arg(i));
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 30);
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->selectedIndex(), 2);
        view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!rig.controller.isPanelVisible());

        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"the newest"_s); };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 31);
        rig.keys->chords.clear();

        rig.controller.show();
        QCOMPARE(view->selectedIndex(), -1);
        QCOMPARE(view->scrollArea()->verticalScrollBar()->value(), 0);
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(rig.keys->chords.size(), 1);
        QCOMPARE(rig.pasteboard->text(), u"the newest"_s);
    }

    // While the panel holds the keyboard, the open-panel shortcut reaches it instead of the
    // desktop: it closes the panel as the shortcut would. An open confirmation takes Escape first.
    void keysWhileConfirming()
    {
        PanelRig rig;
        rig.seed(u"t1"_s, u"text"_s, u"one"_s);
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QTest::mouseClick(view->clearButton(), Qt::LeftButton);
        QVERIFY(view->isClearConfirmShown());
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!view->isClearConfirmShown());
        QVERIFY(rig.controller.isPanelVisible());
        QTest::keyClick(view, Qt::Key_S, Qt::ShiftModifier | Qt::MetaModifier);
        QVERIFY(!rig.controller.isPanelVisible());
    }

    // The panel keeps its cream and ink under a dark desktop palette, over its whole area.
    void readableUnderADarkPalette_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("family");
        QTest::newRow("history") << true << 12 << QString();
        QTest::newRow("empty state") << true << 0 << QString();
        QTest::newRow("unavailable") << false << 0 << QString();
        // The texts hold in each font a desktop may give.
        for (const QString &family : WidgetChecks::desktopFamilies())
            QTest::addRow("history, %s", qPrintable(family)) << true << 12 << family;
    }
    void readableUnderADarkPalette()
    {
        QFETCH(bool, trusted);
        QFETCH(int, entries);
        QFETCH(QString, family);
        const WidgetChecks::ScopedFamily font(family);
        QVERIFY2(font.drawn(), qPrintable(family + u" is not installed (scripts/bootstrap)"_s));
        const QPalette before = QApplication::palette();
        QApplication::setPalette(WidgetChecks::darkDesktopPalette());
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        PanelRig rig;
        rig.trusted = trusted;
        rig.accessibility->recheck();
        for (int i = 0; i < entries; ++i)
            rig.seed(u"t%1"_s.arg(i), u"text"_s, u"entry number %1"_s.arg(i), std::nullopt,
                     {{u"deviceLabel"_s, u"desk"_s}});
        rig.showAndList();
        QTRY_COMPARE(rig.autoPlumet->items().size(), entries);
        QWidget *window = rig.controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(WidgetChecks::lowContrastTexts(window).join(u"\n"_s), QString());
        QCOMPARE(WidgetChecks::weakFocusMarks(window).join(u"\n"_s), QString());
        // Cream where there is no row: the list's empty end, below the last row.
        const QImage shot = window->grab().toImage();
        const QPoint bottom = rig.view()->mapTo(window, QPoint(rig.view()->width() / 2, rig.view()->height() - 4));
        QCOMPARE(QColor(shot.pixel(bottom * shot.devicePixelRatio())).name(), PlumetTheme::cream().name());
    }

    // The entry Return would paste stands out from the panel by 3:1 or more all round, whatever
    // the desktop's palette: the second entry's picture chosen against the same place not chosen.
    void chosenEntryStandsOut_data()
    {
        QTest::addColumn<bool>("darkDesktop");
        QTest::newRow("light desktop palette") << false;
        QTest::newRow("dark desktop palette") << true;
    }
    void chosenEntryStandsOut()
    {
        QFETCH(bool, darkDesktop);
        const QPalette before = QApplication::palette();
        if (darkDesktop)
            QApplication::setPalette(WidgetChecks::darkDesktopPalette());
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        PanelRig rig;
        for (int i = 0; i < 3; ++i)
            rig.seed(u"t%1"_s.arg(i), u"text"_s, u"entry number %1"_s.arg(i), std::nullopt,
                     {{u"deviceLabel"_s, u"desk"_s}});
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        QTRY_COMPARE(view->rows().size(), 3);
        QWidget *window = rig.controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        AutoPlumetRow *second = view->rowFor(u"t1"_s);
        // The pointer is away from the panel: the keyboard's mark alone.
        QCursor::setPos(window->frameGeometry().bottomRight() + QPoint(40, 40));
        hover(second, false);
        QTRY_VERIFY(!second->isHovering());
        const QRect place(second->mapTo(window, QPoint(0, 0)), second->size());
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        QVERIFY(second->isSelected());
        const QImage chosen = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
        QTest::keyClick(view, Qt::Key_Up);
        QVERIFY(!second->isSelected());
        const QImage plain = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
        const WidgetChecks::FocusMarkPixels mark = WidgetChecks::focusMarkPixels(chosen, plain);
        QCOMPARE(mark.around.name(), PlumetTheme::cream().name());
        QVERIFY2(mark.ring, qPrintable(u"strongest %1:1 on %2"_s.arg(mark.best, 0, 'f', 2).arg(mark.around.name())));
    }

    // To a screen reader the history is a list of items named by their preview, device and age;
    // the chosen one is selected and focused, and the choice moves with Down and Up.
    void entriesAreAListToAScreenReader()
    {
        PanelRig rig;
        for (int i = 0; i < 3; ++i)
            rig.seed(u"t%1"_s.arg(i), u"text"_s, u"entry number %1"_s.arg(i), std::nullopt,
                     {{u"deviceLabel"_s, u"desk"_s}});
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        QTRY_COMPARE(view->rows().size(), 3);
        QWidget *window = rig.controller.window();

        // The list, found from the window as a screen reader walks the tree.
        QAccessibleInterface *list = nullptr;
        QList<QAccessibleInterface *> walk{QAccessible::queryAccessibleInterface(window)};
        while (!walk.isEmpty() && !list) {
            QAccessibleInterface *node = walk.takeFirst();
            if (node->role() == QAccessible::List)
                list = node;
            for (int i = 0; i < node->childCount(); ++i)
                walk.append(node->child(i));
        }
        QVERIFY(list);
        QCOMPARE(list->childCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *item = list->child(i);
            QCOMPARE(item->role(), QAccessible::ListItem);
            AutoPlumetRow *row = view->rows().at(i);
            QCOMPARE(item->object(), static_cast<QObject *>(row));
            QCOMPARE(item->text(QAccessible::Name),
                     row->item().preview + u", desk, "_s + row->metaText().section(u' ', 2));
            QVERIFY(item->state().selectable);
            QVERIFY(!item->state().selected);
            QCOMPARE(item->parent()->object(), list->object());
            QCOMPARE(list->indexOfChild(item), i);
        }

        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        QVERIFY(list->child(1)->state().selected);
        QVERIFY(list->child(1)->state().focused);
        QVERIFY(!list->child(0)->state().selected);
        QVERIFY(!list->child(0)->state().focused);
        QTest::keyClick(view, Qt::Key_Up);
        QVERIFY(list->child(0)->state().selected);
        QVERIFY(list->child(0)->state().focused);
        QVERIFY(!list->child(1)->state().selected);
        // On the header's buttons the keys leave the list: no entry is the one Return pastes.
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(!list->child(0)->state().selected);
    }

    // Tab takes the keys from the list to "Refresh Auto Plumet" and "Clear Auto Plumet history",
    // each ringed while it has them, and Return presses it; the confirmation the clear opens takes
    // the keys on its "Cancel" first. Down goes back to the list.
    void headerButtonsByKeyboard()
    {
        PanelRig rig;
        rig.seed(u"t1"_s, u"text"_s, u"one"_s);
        rig.showAndList();
        AutoPlumetView *view = rig.view();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QWidget *window = rig.controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const auto ringed = [window](QAbstractButton *button, bool shown) {
            const QRect place = QRect(button->mapTo(window, QPoint(0, 0)), button->size()).adjusted(-3, -3, 3, 3);
            const QImage now = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
            auto *painted = static_cast<PaintedButton *>(button);
            painted->setKeyboardMark(!shown);
            const QImage other = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
            painted->setKeyboardMark(shown);
            return WidgetChecks::focusMarkPixels(shown ? now : other, shown ? other : now).ring;
        };
        QVERIFY(!view->keyboardButton());
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(view->keyboardButton(), view->refreshButton());
        QVERIFY(ringed(view->refreshButton(), true));
        const qsizetype lists = rig.service.requests(Endpoint::List).size();
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(rig.service.requests(Endpoint::List).size(), lists + 1);
        QVERIFY(rig.controller.isPanelVisible());

        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(view->keyboardButton(), view->clearButton());
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(!view->keyboardButton());
        QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(view->keyboardButton(), view->clearButton());
        QVERIFY(ringed(view->clearButton(), true));
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(view->isClearConfirmShown());
        QCOMPARE(view->keyboardButton(), view->cancelClearButton());
        QVERIFY(ringed(view->cancelClearButton(), true));
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(!view->isClearConfirmShown());
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        QCOMPARE(view->keyboardButton(), view->clearButton());

        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(view->keyboardButton(), view->confirmClearButton());
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(rig.service.requests(Endpoint::Clear).size(), 1);
        QTRY_VERIFY(!view->keyboardButton());

        // Down takes the keys back to the list, where the chosen entry is marked again.
        rig.seed(u"t2"_s, u"text"_s, u"two"_s);
        QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QTRY_VERIFY(view->rowFor(u"t2"_s));
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(view->keyboardButton(), view->refreshButton());
        QVERIFY(!view->rowFor(u"t2"_s)->isSelected());
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(rig.service.requests(Endpoint::DeleteOne).size(), 0);
        QTest::keyClick(view, Qt::Key_Down);
        QVERIFY(!view->keyboardButton());
        QVERIFY(view->rowFor(u"t2"_s)->isSelected());
    }

    // Right to left, a row mirrors: its icon at the right, where the layout puts its place.
    void rowMirrorsRightToLeft()
    {
        ClipboardItem item;
        item.id = u"t1"_s;
        item.contentType = u"image"_s;
        item.preview = u"mirrored"_s;
        AutoPlumetRow row(item, false);
        row.setLayoutDirection(Qt::RightToLeft);
        row.resize(360, row.sizeHint().height());
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        const QRect place = row.layout()->itemAt(0)->widget()->geometry();
        QVERIFY2(place.left() > row.width() / 2, qPrintable(QString::number(place.left())));
        QCOMPARE(row.iconRect(), place);
        row.setLayoutDirection(Qt::LeftToRight);
        QApplication::processEvents();
        row.layout()->activate();
        QCOMPARE(row.iconRect(), row.layout()->itemAt(0)->widget()->geometry());
        QCOMPARE(row.iconRect().left(), 16);
    }
};

QTEST_MAIN(TestAutoPlumetPanel)
#include "tst_autoplumetpanel.moc"
