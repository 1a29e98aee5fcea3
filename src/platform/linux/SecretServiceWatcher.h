#pragma once

#include <QDBusObjectPath>
#include <QObject>

#include <functional>

// Tells when the Secret Service may answer otherwise than before: a collection locked or unlocked
// (its Locked property), a collection made, changed or deleted, or another process providing the
// service. Listens on the session bus from the thread it lives on; does nothing without a bus.
class SecretServiceWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SecretServiceWatcher(std::function<void()> changed, QObject *parent = nullptr);
    ~SecretServiceWatcher() override;

    // False when there is no session bus to listen on.
    bool listening() const { return m_listening; }

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void onCollection(const QDBusObjectPath &collection);
    void onOwnerChanged();

private:
    std::function<void()> m_changed;
    bool m_listening = false;
};
