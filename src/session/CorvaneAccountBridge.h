#pragma once

#include "account/CorvaneConfig.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CorvaneAccountManager;

// The application's side of the account package: its configuration of the package and the one
// account manager of the process, made once at launch and kept to the end. It keeps no state
// subscription of its own (the session service holds that). Main thread.
class CorvaneAccountBridge : public QObject
{
    Q_OBJECT

public:
    // The session in force: the token as the manager holds it, the account from its state.
    struct Session
    {
        QString cas;
        QString accountID;
        QString email;
    };

    // The application's configuration (configuration()).
    explicit CorvaneAccountBridge(QObject *parent = nullptr);
    // Tests point the manager elsewhere.
    explicit CorvaneAccountBridge(const CorvaneConfig &config, QObject *parent = nullptr);
    ~CorvaneAccountBridge() override;

    // Auth and identity addresses from the service configuration, the shared network manager and
    // the anonymous analytics identifier when analytics provides one (without it the manager takes
    // the install identifier).
    static CorvaneConfig configuration();

    CorvaneAccountManager *manager() const { return m_manager.get(); }

    // What the sync engine runs after a 401 from the notes service: the manager's forced refresh.
    std::function<QCoro::Task<void>()> sessionRecovery() const;

    // Only while the manager is signed in; answered from memory, never waiting on the keyring.
    std::optional<Session> currentSession() const;

private:
    std::unique_ptr<CorvaneAccountManager> m_manager;
};
