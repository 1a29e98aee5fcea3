#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>

#include <memory>

class QSystemTrayIcon;

// The application's item in the desktop's tray (system tray / status notifier area). Kept behind
// this interface because a platform without a tray (offscreen, some Wayland desktops) has none.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~StatusItem() override = default;

    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void show() = 0;
    // Whether a tray host shows the item, so it can be clicked.
    virtual bool hasButton() const = 0;
    // The icon's rectangle on screen in global coordinates; empty when the tray reports none.
    virtual QRect geometry() const = 0;

Q_SIGNALS:
    // The user clicked the item (primary button).
    void clicked();
};

// The tray icon of the running desktop through QSystemTrayIcon.
class TrayStatusItem : public StatusItem
{
    Q_OBJECT

public:
    explicit TrayStatusItem(QObject *parent = nullptr);
    ~TrayStatusItem() override;

    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void show() override;
    bool hasButton() const override;
    QRect geometry() const override;

private:
    std::unique_ptr<QSystemTrayIcon> m_tray;
};
