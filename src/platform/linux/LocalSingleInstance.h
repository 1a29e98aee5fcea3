#pragma once

#include "platform/SingleInstance.h"

#include <QTimer>

class QLocalServer;

// SingleInstance over a QLocalServer whose socket lives in the user's private 0700 runtime
// folder, is created for the owner only, and refuses peers of another user (SO_PEERCRED).
class LocalSingleInstance : public SingleInstance
{
    Q_OBJECT

public:
    // An empty path means <Paths::privateTempDir()>/com.corvane.Plumetta.<uid>.instance.
    // `takeOverIntervalMs`: how often a waiting relaunch looks whether the old copy has gone.
    explicit LocalSingleInstance(const QString &socketPath = {}, int takeOverIntervalMs = 100,
                                 QObject *parent = nullptr);
    ~LocalSingleInstance() override;

    Claim claim() override;
    bool sendToPrimary(const QStringList &messages) override;
    void takeOverWhenFree() override;
    bool isPrimary() const override;

    QString socketPath() const { return m_socketPath; }
    static QString defaultSocketPath();

    // Limits on what one connection may send; larger input is dropped with the connection.
    static constexpr int kMaxMessageBytes = 16 * 1024;
    static constexpr int kMaxMessages = 16;

private:
    void onNewConnection();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    QTimer m_takeOver;
    int m_sendTimeoutMs = 3000;
};
