/*
 * Wraps a system tray icon as a status item: icon, tool tip and visibility go straight to the tray
 * icon, and primary activations are turned into clicked.
 */
#include "shell/StatusItem.h"

#include <QSystemTrayIcon>

TrayStatusItem::TrayStatusItem(QObject *parent)
    : StatusItem(parent)
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a primary click emits clicked; double, middle and context-menu activations are
        // ignored.
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT clicked();
    });
}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::setIcon(const QIcon &icon)
{
    m_tray->setIcon(icon);
}

void TrayStatusItem::setToolTip(const QString &text)
{
    m_tray->setToolTip(text);
}

void TrayStatusItem::show()
{
    m_tray->show();
}

bool TrayStatusItem::hasButton() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && m_tray->isVisible();
}

QRect TrayStatusItem::geometry() const
{
    return m_tray->geometry();
}
