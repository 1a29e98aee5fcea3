#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

// Finds a program's windows on the X display (DISPLAY) and types into them through XTest, for the
// end-to-end tests. The test display has no window manager: top-level windows hang off the root.
namespace X11Input {

// The mapped top-level window of the process with that title; 0 when there is none.
quint64 findWindow(qint64 pid, const QString &title);
// Every mapped top-level window of the process.
QList<quint64> windows(qint64 pid);
// The window's title (WM_NAME).
QString windowTitle(quint64 window);
// The window's types (_NET_WM_WINDOW_TYPE), most specific first: "_NET_WM_WINDOW_TYPE_UTILITY"...
QStringList windowTypes(quint64 window);
// Gives the window the keyboard focus.
bool focus(quint64 window);
// Presses and releases one key, named as X names its key symbols ("Tab", "space").
bool pressKey(const char *keysym);
// Types text whose characters each have a key of their own without modifiers (lower-case letters,
// digits, spaces); false, typing nothing, for any other text.
bool typeText(const QString &text);
// Types printable ASCII text key by key, as a user does: each character on its own key, with Shift
// where that key needs it ("/tmp/Receipt_1.txt"); false, typing nothing, when a character has no key.
bool typeKeys(const QString &text);
// The window's place on the screen, in root coordinates; empty when it has none.
QRect windowGeometry(quint64 window);
// Moves the pointer there (root coordinates) and clicks the left button.
bool click(QPoint position);
// Asks the window to close, as a window manager does when the user clicks its close button
// (a WM_DELETE_WINDOW message).
bool closeWindow(quint64 window);

// Pings a window as a window manager does (_NET_WM_PING) and times the answer, which the window's
// program sends from its event loop: how long that loop stood still, seen from outside it.
class WindowPing
{
public:
    explicit WindowPing(quint64 window);
    ~WindowPing();

    WindowPing(const WindowPing &) = delete;
    WindowPing &operator=(const WindowPing &) = delete;

    // Milliseconds from the ping to its answer; -1 when none came within `timeoutMs`. `idle` runs
    // while the answer is awaited (the test's own events).
    qint64 roundTrip(int timeoutMs, const std::function<void()> &idle = {});

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    quint64 m_window = 0;
    long m_serial = 0;
};

} // namespace X11Input
