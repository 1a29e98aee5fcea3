/*
 * Provides the process-wide store and the in-memory store. shared() returns a store installed with
 * setShared when there is one, otherwise a function-local SecretServiceStore built on the first
 * call that finds none. InMemorySecretStore keeps items in a hash by service, then by account,
 * each method under one mutex.
 */
#include "platform/SecretStore.h"

#include "platform/SecretServiceStore.h"

#include <atomic>

// ---- shared instance ----------------------------------------------------------------------------

namespace {
std::atomic<SecretStore *> g_override{nullptr};
} // namespace

SecretStore &SecretStore::shared()
{
    // The acquire load pairs with the release store in setShared, so an installed store is seen
    // fully built.
    if (SecretStore *s = g_override.load(std::memory_order_acquire))
        return *s;
    static SecretServiceStore defaultStore;
    return defaultStore;
}

void SecretStore::setShared(SecretStore *store) { g_override.store(store, std::memory_order_release); }

// ---- memory -------------------------------------------------------------------------------------

int InMemorySecretStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    auto &items = m_items[service];
    if (items.contains(account))
        return SecretStatus::duplicateItem;
    items.insert(account, data);
    return SecretStatus::success;
}

int InMemorySecretStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_items.find(service);
    // find rather than operator[], so an update of an unknown service adds no empty entry.
    if (it == m_items.end() || !it->contains(account))
        return SecretStatus::itemNotFound;
    it->insert(account, data);
    return SecretStatus::success;
}

int InMemorySecretStore::copy(const QString &service, const QString &account, QByteArray *out)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_items.constFind(service);
    if (it == m_items.constEnd() || !it->contains(account))
        return SecretStatus::itemNotFound;
    // A null `out` only tells whether the item exists, as the probes in SecretServiceStore ask.
    if (out)
        *out = it->value(account);
    return SecretStatus::success;
}

int InMemorySecretStore::remove(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_items.find(service);
    // QHash::remove returns how many entries went; zero means there was no such account.
    if (it == m_items.end() || it->remove(account) == 0)
        return SecretStatus::itemNotFound;
    return SecretStatus::success;
}

int InMemorySecretStore::removeAll(const QString &service)
{
    QMutexLocker lock(&m_mutex);
    // A service with no items also answers success.
    m_items.remove(service);
    return SecretStatus::success;
}

SecretStore::AllItems InMemorySecretStore::items() const
{
    QMutexLocker lock(&m_mutex);
    // Returned by value: callers hold a snapshot that later changes do not alter.
    return m_items;
}

int InMemorySecretStore::itemCount() const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const auto &items : m_items)
        n += items.size();
    return n;
}
