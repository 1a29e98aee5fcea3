#include "panel/StatusItem.h"

#include "platform/x11/X11WindowGeometry.h"
#include "ui/PanelGeometry.h"

#include <QApplication>
#include <QCursor>
#include <QSystemTrayIcon>
#include <QWidget>

#include <typeinfo>

namespace {

// The window Qt embeds into an XEmbed tray host for the icon.
QWidget *embeddedTrayWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->inherits("QSystemTrayIconSys") || QByteArray(typeid(*window).name()).contains("QSystemTrayIconSys"))
            return window;
    }
    return nullptr;
}

} // namespace

TrayStatusItem::TrayStatusItem(QObject *parent)
    : StatusItem(parent)
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A status-notifier host tells where it was clicked, but Qt drops that: the pointer is
        // still on the icon when the host passes the click on, so its place stands for the icon.
        if (reportedGeometry().isEmpty())
            m_clickSpot = QCursor::pos();
        // A second click soon after the first arrives as a double click: it is a click all the same.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT clicked();
        // An embedded icon has popped its menu up already.
        else if (reason == QSystemTrayIcon::Context && !(m_tray->contextMenu() && embeddedTrayWindow()))
            Q_EMIT menuRequested();
    });
}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::setIcon(const QIcon &icon) { m_tray->setIcon(icon); }

void TrayStatusItem::setToolTip(const QString &text) { m_tray->setToolTip(text); }

void TrayStatusItem::show() { m_tray->show(); }

void TrayStatusItem::setMenu(QMenu *menu) { m_tray->setContextMenu(menu); }

bool TrayStatusItem::hasButton() const { return QSystemTrayIcon::isSystemTrayAvailable() && m_tray->isVisible(); }

QRect TrayStatusItem::geometry() const
{
    const QRect reported = reportedGeometry();
    if (!reported.isEmpty() || !m_clickSpot)
        return reported;
    return PanelGeometry::iconAround(*m_clickSpot);
}

QRect TrayStatusItem::reportedGeometry() const
{
    // The tray host reparents the icon's window, so Qt's position for it is stale on X11: ask the
    // server where it is.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (QWidget *window = embeddedTrayWindow()) {
            const QRect onScreen = X11WindowGeometry::rootGeometry(window->winId());
            if (!onScreen.isEmpty())
                return onScreen;
        }
    }
    return m_tray->geometry();
}
