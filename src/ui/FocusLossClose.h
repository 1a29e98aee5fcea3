#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Closes a panel when the keyboard focus leaves the program's windows, as pop-ups close on
// Wayland, where no program sees the clicks outside its own windows. Moving between the program's
// own windows and menus passes through no focus for a moment, so the focus is looked at again a
// little later: a window, a menu or a dialog of the program holding it then keeps the panel open.
// The notes panel and the history panel follow the same rule. Main thread only.
class FocusLossClose : public QObject
{
    Q_OBJECT

public:
    // `close` is called while the panel is shown and the focus has left the program.
    FocusLossClose(QWidget *panel, std::function<void()> close, QObject *parent = nullptr);

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    // Whether the session is one where the panels close so: a native Wayland client, or an X11
    // client in a Wayland session (XWayland), which sees no clicks on the native windows either.
    static bool isWaylandDesktop();

private:
    void look();

    QPointer<QWidget> m_panel;
    std::function<void()> m_close;
    bool m_enabled = false;
};
