/*
 * Keeps byte values in a hash keyed by string, taking one mutex for every access so concurrent
 * calls see whole writes. Setting an existing key replaces its value, and deleting an absent key
 * does nothing.
 */
#include "account/InMemoryStorage.h"

void InMemoryStorage::setData(const QByteArray &data, const QString &key)
{
    QMutexLocker locker(&m_lock);
    m_store.insert(key, data);
}

std::optional<QByteArray> InMemoryStorage::getData(const QString &key)
{
    QMutexLocker locker(&m_lock);
    const auto it = m_store.constFind(key);
    if (it == m_store.constEnd())
        return std::nullopt;
    return it.value();
}

void InMemoryStorage::deleteData(const QString &key)
{
    QMutexLocker locker(&m_lock);
    m_store.remove(key);
}

// Only found or missing can come out of here: the map cannot fail to read. The lock is taken
// inside getData.
CorvaneStorageRead<QByteArray> InMemoryStorage::readData(const QString &key)
{
    if (std::optional<QByteArray> bytes = getData(key))
        return CorvaneStorageRead<QByteArray>::found(std::move(*bytes));
    return CorvaneStorageRead<QByteArray>::missingItem();
}
