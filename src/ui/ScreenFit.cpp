/*
 * Keeps a window inside its screen's work area. fit shrinks the fixed size to the room left after
 * the window-manager frame, optionally centres the frame, and moves it back inside. install fits
 * once, centred; later the event filter refits without centring when the screen changes or the
 * frame margins differ from those last used.
 */
#include "ui/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

ScreenFit::ScreenFit(QWidget *window, const QSize &preferred)
    : QObject(window)
    , m_window(window)
    , m_preferred(preferred)
{
    window->installEventFilter(this);
}

ScreenFit *ScreenFit::install(QWidget *window, const QSize &preferred)
{
    auto *fit = new ScreenFit(window, preferred);
    fit->fit(true);
    return fit;
}

QSize ScreenFit::fitted(const QSize &preferred, const QRect &area, const QMargins &frame)
{
    if (area.isEmpty())
        return preferred;
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    // boundedTo takes the smaller of each dimension: 800 × 600 preferred in a 1000 × 500 room
    // gives 800 × 500.
    return preferred.boundedTo(room);
}

QRect ScreenFit::keptInside(QRect outer, const QRect &area)
{
    if (area.isEmpty())
        return outer;
    // Exclusive right and bottom edges: QRect::right() and bottom() are one short of them.
    outer.moveLeft(std::min(outer.left(), area.x() + area.width() - outer.width()));
    // The far edge is clamped first, then the near one, so the top-left wins when the window is
    // larger than the area.
    outer.moveLeft(std::max(outer.left(), area.left()));
    outer.moveTop(std::min(outer.top(), area.y() + area.height() - outer.height()));
    outer.moveTop(std::max(outer.top(), area.top()));
    return outer;
}

QRect ScreenFit::workArea(const QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins ScreenFit::frameOf(const QWidget *window)
{
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

void ScreenFit::fit(bool centre)
{
    const QRect area = workArea(m_window);
    m_frame = frameOf(m_window);
    m_window->setFixedSize(fitted(m_preferred, area, m_frame));
    // The fixed size covers the client area; adding the margins gives the outer frame that has to
    // fit.
    QRect outer = m_window->geometry().marginsAdded(m_frame);
    if (centre && !area.isEmpty())
        outer.moveCenter(area.center());
    // A window's position is its frame's.
    m_window->move(keptInside(outer, area).topLeft());
}

bool ScreenFit::eventFilter(QObject *watched, QEvent *event)
{
    // Shown on another screen than the one it was fitted to (a compositor places it on the output
    // it chooses): fitted to that one.
    if (watched == m_window && event->type() == QEvent::Show && !m_followsScreen && m_window->windowHandle()) {
        m_followsScreen = true;
        // Connected only once, on the first show that has a native window, since windowHandle()
        // can be null before that.
        connect(m_window->windowHandle(), &QWindow::screenChanged, this, [this] { fit(false); });
    }
    if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Show)
        && frameOf(m_window) != m_frame)
        fit(false);
    return QObject::eventFilter(watched, event);
}
