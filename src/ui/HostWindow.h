#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

class QMenu;
class QMenuBar;
class QScrollArea;
class QVBoxLayout;

// An ordinary top-level window that hosts one content view (the first-run gate, Settings) and,
// while it has one, the application's minimal main menu. Tells its owner just before it closes.
// The window never leaves the work area of its screen: on a small screen it is shorter (or
// narrower) than its content, which then scrolls.
class HostWindow : public QWidget
{
    Q_OBJECT

public:
    HostWindow(const QString &title, QWidget *content, const QSize &contentSize);

    QWidget *content() const { return m_content; }
    // The content's size where the screen has room for it.
    QSize contentSize() const { return m_contentSize; }
    // Sets the content's size and minimum size (never below what its own layout needs); the window
    // follows, as far as its screen's work area allows.
    void setContentSize(const QSize &size);
    void setMenuBar(QMenuBar *bar);
    // Centres the window on the visible area of its screen, frame and all, and keeps it inside.
    void centre();
    // Whether the content scrolls its own page (Settings): on a short screen it is made shorter
    // and scrolls there, rather than keeping its height and scrolling in the window as well.
    void setContentScrollsItself(bool scrolls);
    // Whether the window keeps the size it is fitted to, the user resizing it no larger (a content
    // of a fixed size, Settings): tiling compositors (sway) then float it at that size instead of
    // tiling it, as they float a window whose least and most sizes are the same.
    void setKeepsItsSize(bool keeps);
    // Whether Escape closes the window, as Ctrl+W does (a window of settings, not a step of a flow).
    void setClosesOnEscape(bool closes) { m_closesOnEscape = closes; }

Q_SIGNALS:
    // Emitted while the window is still visible, before it hides.
    void willClose();

protected:
    void closeEvent(QCloseEvent *event) override;
    // F10 opens the menu bar's first menu, and Escape, closing it, gives the keyboard back to where
    // it was; Ctrl+W (and Escape, where set) close the window. Keys a control uses itself never get
    // here.
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void moveEvent(QMoveEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateContentMinimum();
    // Escape on the menu bar opened with F10, its menu closed: the keyboard leaves the bar.
    bool leaveMenuBar(QObject *watched, QEvent *event);
    // A menu of the bar closed: when it was opened with F10 and closed with nothing else open (its
    // Escape), the keyboard leaves the bar, where the styles mark nothing without an open menu.
    void watchMenu(QMenu *menu);
    void menuClosed();
    // Gives the keyboard back to where it was before F10, marked as keyboard focus is.
    void returnFromMenuBar();
    // Sizes the window for its content and menu bar, within the work area less the frame.
    void fitToScreen();

    QVBoxLayout *m_layout;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QSize m_contentSize;
    // The window manager's frame the last fitting allowed for (known once the window is mapped).
    QMargins m_fittedFrame;
    bool m_closesOnEscape = false;
    // Set while the menu bar has the keyboard through F10: where the keyboard was before.
    bool m_menuBarByF10 = false;
    QPointer<QWidget> m_focusBeforeMenuBar;
    bool m_contentScrolls = false;
    bool m_keepsItsSize = false;
};
