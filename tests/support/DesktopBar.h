#pragma once

#include <QProcess>
#include <QRect>

#include <memory>

// A desktop as a user has it, on the test's X display (DISPLAY): a window manager (openbox or xfwm4) and a
// panel bar docked at one screen edge, which reserves its strip (a strut), so the window manager
// shrinks the work area as under xfce4-panel or tint2. The bar is a plain window of this test, no
// window of the application, so clicks on it are outside clicks for the application.
class DesktopBar
{
public:
    enum class Edge { Top, Bottom };
    enum class WindowManager { Openbox, Xfwm4 };

    DesktopBar();
    ~DesktopBar();

    // Starts the window manager (replacing one this bar started) and waits until it manages the
    // screen; false when it cannot run. The bar, if docked, is docked again under the new one.
    bool startWindowManager(WindowManager manager = WindowManager::Openbox);
    // Stops the window manager (`hold`) or lets it go on, as a busy machine keeps it from handling
    // events for a while: what reaches it meanwhile waits, in its order. False without one.
    bool holdWindowManager(bool hold);
    // Waits until the window manager has handled what reached it before: it answers a request for
    // a frame's extents sent after. False when it does not answer.
    bool settleWindowManager();
    // Puts the bar (`thickness` pixels) along `edge` of the screen, replacing the last one.
    void dock(Edge edge, int thickness);
    // The bar's rectangle in root coordinates.
    QRect geometry() const { return m_geometry; }
    // The bar's X window, where a task list on it takes its clicks; 0 when not docked.
    unsigned long window() const { return m_bar; }

private:
    void removeBar();
    void stopWindowManager();
    // Whether the window manager lists `window` among the windows it manages.
    bool managed(unsigned long window) const;

    void *m_display = nullptr;
    unsigned long m_bar = 0;
    QRect m_geometry;
    Edge m_edge = Edge::Top;
    std::unique_ptr<QProcess> m_windowManager;
};
