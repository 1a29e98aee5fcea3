#pragma once

#include "account/CorvaneAccountDataStorage.h"

#include <QString>

#include <memory>

// The installation's identifier and its one-shot first-open flag, kept in the account package's
// store for one app slug. One process-wide lock makes each operation atomic within the process.
class CorvaneInstallMetrics
{
public:
    struct Keys
    {
        inline static const QString installID = QStringLiteral("corvane_install_id");
        inline static const QString firstOpenFired = QStringLiteral("corvane_first_open_fired");
    };

    // Items in KeychainStorage(appSlug) without an access group.
    explicit CorvaneInstallMetrics(const QString &appSlug);
    // Items in the given store.
    explicit CorvaneInstallMetrics(std::shared_ptr<CorvaneAccountDataStorage> storage);

    const std::shared_ptr<CorvaneAccountDataStorage> &storage() const { return m_storage; }

    // The stored identifier, or a new lower-case UUID that is stored first. Never empty.
    QString installID() const;
    // True while the first-open flag is absent.
    bool shouldFireFirstOpen() const;
    // Stores the flag when absent; true when it is there afterwards, false when storing failed.
    bool markFirstOpenFired() const;

private:
    std::shared_ptr<CorvaneAccountDataStorage> m_storage;
};
