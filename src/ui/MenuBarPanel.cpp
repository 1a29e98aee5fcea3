#include "ui/MenuBarPanel.h"

#include "platform/x11/X11WindowState.h"
#include "ui/PanelGeometry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>

namespace {
constexpr int kCornerRadius = 12;
}

MenuBarPanel::MenuBarPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
{
    setObjectName(QStringLiteral("MenuBarPanel"));
    setWindowTitle(QStringLiteral("Plumetta"));
    setFixedSize(PanelGeometry::panelSize);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
}

void MenuBarPanel::setContent(QWidget *content)
{
    delete m_content;
    m_content = content;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
}

void MenuBarPanel::showAt(const QRect &frame)
{
    // The frame is shorter than 360 × 520 on a small screen: the panel follows it.
    setFixedSize(frame.size());
    setGeometry(frame);
    // A panel of the tray icon, not a window of its own: no task-bar button, no pager entry.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (x11)
        X11WindowState::skipTaskbarAndPager(winId());
    show();
    // Asked again once the mapping is: a window manager still busy with the last hiding drops the
    // property written above when it gets to it, and then manages the panel without the states.
    if (x11)
        X11WindowState::requestSkipTaskbarAndPager(winId());
    raise();
    // The panel is opened to be used: it takes the keyboard (once mapped, on X11).
    activateWindow();
    // Opened again right after closing, Qt may still count the panel's window as the focused one
    // (it settles a lost focus after a delay), and then takes the returning focus for no change:
    // the widgets would stay inactive and typing would reach none of them.
    if (QGuiApplication::focusWindow() == windowHandle() && QApplication::activeWindow() != this)
        QApplication::setActiveWindow(this);
}

void MenuBarPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->setGeometry(rect());
    // Rounded corners without relying on a compositor for transparency.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}
