#include "ui/MenuBarPanel.h"

#include "ui/PanelGeometry.h"

#include <QApplication>
#include <QEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

namespace {
constexpr int kCornerRadius = 12;
}

MenuBarPanel::MenuBarPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint)
{
    setObjectName(QStringLiteral("MenuBarPanel"));
    setWindowTitle(QStringLiteral("Plumetta"));
    setFixedSize(PanelGeometry::panelSize);
    // Appearing must not take the keyboard from the application in front.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeUtility);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    // Clicks into the panel reach the filter before any child sees them.
    qApp->installEventFilter(this);
}

void MenuBarPanel::setContent(QWidget *content)
{
    delete m_content;
    m_content = content;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
}

bool MenuBarPanel::acceptsFocus() const
{
    const QWindow *window = windowHandle();
    return window && !(window->flags() & Qt::WindowDoesNotAcceptFocus);
}

void MenuBarPanel::setAcceptsFocus(bool accept)
{
    if (QWindow *window = windowHandle()) {
        // Changing the flag on the native window updates its input hint without re-creating it.
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accept);
    }
}

void MenuBarPanel::showAt(const QRect &frame)
{
    setGeometry(frame);
    if (!isVisible()) {
        create();
        setAcceptsFocus(false);
    }
    show();
    raise();
}

bool MenuBarPanel::event(QEvent *event)
{
    if (event->type() == QEvent::Hide)
        setAcceptsFocus(false);
    return QWidget::event(event);
}

bool MenuBarPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->window() == this && !acceptsFocus()) {
            // The user chose the panel: from now on it may take the keyboard.
            setAcceptsFocus(true);
            activateWindow();
        }
    }
    return QWidget::eventFilter(watched, event);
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
