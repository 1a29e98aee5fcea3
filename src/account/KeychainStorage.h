#pragma once

#include "account/CorvaneAccountDataStorage.h"
#include "foundation/KeychainHelper.h"

#include <QString>

#include <optional>

class SecretStore;

// The account package's storage in secret items: each key is one item (KeychainHelper) whose
// service is the package's prefix plus the app slug and whose account is the key, so any number of
// instances for the same slug see the same items.
class KeychainStorage : public CorvaneAccountDataStorage
{
public:
    struct Keys
    {
        inline static const QString session = QStringLiteral("corvane_session");
        inline static const QString dpopJwkThumbprint = QStringLiteral("corvane_dpop_jkt");
        inline static const QString oidcAuthState = QStringLiteral("corvane_oidc_authstate");
    };

    // The package's service prefix, shared by every store and by the install metrics.
    inline static const QString servicePrefix = QStringLiteral("com.corvane.account.");

    // Touches no item. The access group is kept for callers that pass one; the Secret Service has
    // no such grouping, so items are addressed by service and key alone.
    explicit KeychainStorage(const QString &appSlug, const std::optional<QString> &accessGroup = std::nullopt);
    // The same over a given secret store (the caller keeps ownership); nullptr uses the shared one.
    KeychainStorage(const QString &appSlug, const std::optional<QString> &accessGroup, SecretStore *store);

    const QString &service() const { return m_items.service(); }
    const std::optional<QString> &accessGroup() const { return m_accessGroup; }

    // Update, then add when there is no item; any other status throws a write's
    // keychainFailure(status), keptInMemoryOnly among them when the write reached only the memory
    // fallback (no Secret Service): the bytes are readable for this run, but nothing lasting holds them.
    void setData(const QByteArray &data, const QString &key) override;
    std::optional<QByteArray> getData(const QString &key) override;
    // Status 0 and "not found" count as done; other failures are dropped.
    void deleteData(const QString &key) override;
    CorvaneStorageRead<QByteArray> readData(const QString &key) override;
    // Bytes a write could not place: kept for the run and read back from memory, and written
    // once the keyring takes writes again. False when the secret store cannot hold them.
    bool holdData(const QByteArray &data, const QString &key);

private:
    KeychainHelper m_items;
    std::optional<QString> m_accessGroup;
};
