#include "ui/HostWindow.h"

#include "ui/ScreenFit.h"

#include <QActionEvent>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

HostWindow::HostWindow(const QString &title, QWidget *content, const QSize &contentSize)
    : QWidget(nullptr, Qt::Window)
    , m_layout(new QVBoxLayout(this))
    , m_scroll(new QScrollArea(this))
    , m_content(content)
{
    setWindowTitle(title);
    // A content whose look is fixed brings its palette to the whole window (menu bar and all),
    // so a dark desktop palette shows nowhere in it.
    if (content->testAttribute(Qt::WA_SetPalette))
        setPalette(content->palette());
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // No Tab stop of its own: the keyboard would rest on it with no mark; it still scrolls to
    // the control that takes the focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setBackgroundRole(QPalette::Window);
    m_scroll->viewport()->setBackgroundRole(QPalette::Window);
    m_scroll->setWidget(m_content);
    m_layout->addWidget(m_scroll);
    // A step of the content that needs more room than before must not be cut off.
    m_content->installEventFilter(this);
    setContentSize(contentSize);
}

void HostWindow::setContentSize(const QSize &size)
{
    m_contentSize = size;
    updateContentMinimum();
    m_content->resize(m_content->minimumSize().expandedTo(m_contentSize));
    fitToScreen();
}

void HostWindow::setContentScrollsItself(bool scrolls)
{
    m_contentScrolls = scrolls;
    setContentSize(m_contentSize);
}

void HostWindow::setMenuBar(QMenuBar *bar)
{
    if (QWidget *before = m_layout->menuBar())
        before->removeEventFilter(this);
    m_layout->setMenuBar(bar);
    if (bar) {
        bar->installEventFilter(this);
        for (QAction *action : bar->actions())
            watchMenu(action->menu());
    }
    fitToScreen();
}

void HostWindow::watchMenu(QMenu *menu)
{
    if (!menu)
        return;
    // Once: a menu added again is still watched.
    connect(menu, &QMenu::aboutToHide, this, &HostWindow::menuClosed, Qt::UniqueConnection);
}

void HostWindow::menuClosed()
{
    // Looked at once the menu is gone and whatever replaces it (the next menu, on Left or Right) is
    // open.
    QTimer::singleShot(0, this, [this] {
        const QWidget *bar = m_layout->menuBar();
        if (m_menuBarByF10 && bar && bar->hasFocus() && !QApplication::activePopupWidget())
            returnFromMenuBar();
    });
}

void HostWindow::updateContentMinimum()
{
    // A content that scrolls itself keeps its width only: its page scrolls down inside it.
    const QSize kept = m_contentScrolls ? QSize(m_contentSize.width(), 0) : m_contentSize;
    const QSize needed = kept.expandedTo(m_content->minimumSizeHint());
    if (m_content->minimumSize() != needed)
        m_content->setMinimumSize(needed);
}

void HostWindow::fitToScreen()
{
    const QMargins frame = ScreenFit::frameOf(this);
    m_fittedFrame = frame;
    const QWidget *bar = m_layout->menuBar();
    const int barHeight = bar ? bar->sizeHint().height() : 0;
    const QSize least = m_content->minimumSize();
    const QSize content = least.expandedTo(m_contentSize);
    QSize wanted(content.width(), content.height() + barHeight);
    const QRect area = ScreenFit::workArea(this);
    if (!area.isEmpty()) {
        const QSize room = ScreenFit::fitted(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), area, frame);
        const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll);
        // A page that scrolls down gets the scroll bar beside it, not a second one under it.
        if (least.height() + barHeight > room.height())
            wanted.rwidth() += scrollBar;
        if (least.width() > room.width())
            wanted.rheight() += scrollBar;
        wanted = wanted.boundedTo(room);
    }
    setMinimumSize(wanted);
    setMaximumSize(m_keepsItsSize ? wanted : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    resize(wanted);
    m_layout->activate();
}

void HostWindow::setKeepsItsSize(bool keeps)
{
    m_keepsItsSize = keeps;
    fitToScreen();
}

void HostWindow::centre()
{
    const QRect area = ScreenFit::workArea(this);
    if (area.isEmpty())
        return;
    QRect outer = geometry().marginsAdded(ScreenFit::frameOf(this));
    outer.moveCenter(area.center());
    // Wholly inside: the top left wins on an area too small, so the title bar stays reachable.
    move(ScreenFit::keptInside(outer, area).topLeft());
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    Q_EMIT willClose();
    QWidget::closeEvent(event);
}

void HostWindow::keyPressEvent(QKeyEvent *event)
{
    auto *bar = qobject_cast<QMenuBar *>(m_layout->menuBar());
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::NoModifier && bar && !bar->actions().isEmpty()) {
        // Qt's own way in (Alt) remembers where the keyboard was and goes back there on Escape;
        // this one must do so itself, or the keyboard stays on the bare bar, where Escape does
        // nothing.
        if (!bar->hasFocus()) {
            m_menuBarByF10 = true;
            m_focusBeforeMenuBar = focusWidget();
        }
        bar->setFocus(Qt::MenuBarFocusReason);
        bar->setActiveAction(bar->actions().constFirst());
        return;
    }
    if (event->matches(QKeySequence::Close)
        || (m_closesOnEscape && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HostWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // The window manager's frame is known only once it has framed the window: fit again with it.
    if (ScreenFit::frameOf(this) != m_fittedFrame) {
        fitToScreen();
        centre();
    }
}

bool HostWindow::focusNextPrevChild(bool next)
{
    QWidget *before = focusWidget();
    if (QWidget::focusNextPrevChild(next) && focusWidget() != before)
        return true;
    // With one control in the window Tab finds no other, and the focus the window gave it on
    // opening carries no mark: it takes the focus again from the keyboard, so its mark shows.
    if (!before || !before->isVisible() || !before->isEnabled() || !(before->focusPolicy() & Qt::TabFocus))
        return false;
    before->clearFocus();
    before->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool HostWindow::leaveMenuBar(QObject *watched, QEvent *event)
{
    QWidget *bar = m_layout->menuBar();
    if (!m_menuBarByF10 || !bar || watched != bar)
        return false;
    if (event->type() == QEvent::FocusOut) {
        // Its menu opening takes the focus for a while; anything else ends the bar's turn.
        if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
            m_menuBarByF10 = false;
            m_focusBeforeMenuBar = nullptr;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress || !bar->hasFocus() || QApplication::activePopupWidget())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return false;
    returnFromMenuBar();
    return true;
}

void HostWindow::returnFromMenuBar()
{
    QWidget *bar = m_layout->menuBar();
    QPointer<QWidget> back = m_focusBeforeMenuBar;
    m_menuBarByF10 = false;
    m_focusBeforeMenuBar = nullptr;
    // Leaving the bar's focus also ends its keyboard mode; with nowhere to go back to the window
    // itself takes the keys, so the next Escape closes it where it closes on Escape. The control
    // shows its mark, as when Tab brings the keyboard to it, even when it had been clicked.
    if (back && back->isVisible() && back->isEnabled() && back->window() == this) {
        setAttribute(Qt::WA_KeyboardFocusChange);
        back->setFocus(Qt::TabFocusReason);
    } else if (bar) {
        bar->clearFocus();
    }
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_layout->menuBar() && event->type() == QEvent::ActionAdded)
        watchMenu(static_cast<QActionEvent *>(event)->action()->menu());
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        updateContentMinimum();
    if (leaveMenuBar(watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}
