#include "account/KeychainStorage.h"

#include "platform/SecretStore.h"

KeychainStorage::KeychainStorage(const QString &appSlug, const std::optional<QString> &accessGroup)
    : KeychainStorage(appSlug, accessGroup, nullptr)
{
}

KeychainStorage::KeychainStorage(const QString &appSlug, const std::optional<QString> &accessGroup, SecretStore *store)
    : m_service(servicePrefix + appSlug)
    , m_accessGroup(accessGroup)
    , m_store(store)
{
}

SecretStore &KeychainStorage::store() const { return m_store ? *m_store : SecretStore::shared(); }

void KeychainStorage::set(const QByteArray &data, const QString &account)
{
    // An existing item keeps its identity and only gets new bytes; a missing one is added.
    int status = store().update(m_service, account, data);
    if (status == SecretStatus::itemNotFound)
        status = store().add(m_service, account, data);
    if (status != SecretStatus::success)
        throw CorvaneError::keychainFailure(status, CorvaneError::KeychainOperation::write);
}

QByteArray KeychainStorage::get(const QString &account)
{
    QByteArray bytes;
    const int status = store().copy(m_service, account, &bytes);
    if (status != SecretStatus::success)
        throw CorvaneError::keychainFailure(status);
    return bytes;
}

void KeychainStorage::setData(const QByteArray &data, const QString &key) { set(data, key); }

std::optional<QByteArray> KeychainStorage::getData(const QString &key)
{
    try {
        return get(key);
    } catch (const CorvaneError &) {
        return std::nullopt;
    }
}

void KeychainStorage::deleteData(const QString &key)
{
    // Nobody learns of a failed delete; "not found" is as good as done.
    (void)store().remove(m_service, key);
}

CorvaneStorageRead<QByteArray> KeychainStorage::readData(const QString &key)
{
    QByteArray bytes;
    const int status = store().copy(m_service, key, &bytes);
    if (status == SecretStatus::success)
        return CorvaneStorageRead<QByteArray>::found(bytes);
    if (status == SecretStatus::itemNotFound)
        return CorvaneStorageRead<QByteArray>::missingItem();
    return CorvaneStorageRead<QByteArray>::unreadableItem(status);
}

bool KeychainStorage::holdData(const QByteArray &data, const QString &key)
{
    return store().holdUntilWritable(m_service, key, data);
}
