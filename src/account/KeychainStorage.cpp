/*
 * Adapts the storage interface to KeychainHelper items by turning their status codes into the
 * interface's results. A write throws on any status other than success, getData folds every
 * failure into nothing, and delete ignores the status. readData keeps "missing" and "unreadable"
 * apart.
 */
#include "account/KeychainStorage.h"

#include "platform/SecretStore.h"

KeychainStorage::KeychainStorage(const QString &appSlug, const std::optional<QString> &accessGroup)
    : KeychainStorage(appSlug, accessGroup, nullptr)
{
}

// The service is the prefix plus the slug; slug "notes" gives "com.corvane.account.notes". The
// store pointer is passed to KeychainHelper as it is.
KeychainStorage::KeychainStorage(const QString &appSlug, const std::optional<QString> &accessGroup, SecretStore *store)
    : m_items(servicePrefix + appSlug, store)
    , m_accessGroup(accessGroup)
{
}

void KeychainStorage::setData(const QByteArray &data, const QString &key)
{
    const int status = m_items.write(key, data);
    // There is no retry here; holdData is the separate call for bytes that could not be written.
    if (status != SecretStatus::success)
        throw CorvaneError::keychainFailure(status, CorvaneError::KeychainOperation::write);
}

std::optional<QByteArray> KeychainStorage::getData(const QString &key)
{
    // A missing item and a failed read look the same here; readData tells them apart.
    QByteArray bytes;
    if (m_items.read(key, &bytes) != SecretStatus::success)
        return std::nullopt;
    return bytes;
}

void KeychainStorage::deleteData(const QString &key)
{
    // Nobody learns of a failed delete; "not found" is as good as done.
    (void)m_items.erase(key);
}

CorvaneStorageRead<QByteArray> KeychainStorage::readData(const QString &key)
{
    QByteArray bytes;
    const int status = m_items.read(key, &bytes);
    if (status == SecretStatus::success)
        return CorvaneStorageRead<QByteArray>::found(bytes);
    // "Not found" is the only failure status treated as an absent item.
    if (status == SecretStatus::itemNotFound)
        return CorvaneStorageRead<QByteArray>::missingItem();
    // Every other status is reported as unreadable, with the code kept, so a caller can log it
    // without treating the item as gone.
    return CorvaneStorageRead<QByteArray>::unreadableItem(status);
}

bool KeychainStorage::holdData(const QByteArray &data, const QString &key) { return m_items.hold(key, data); }
