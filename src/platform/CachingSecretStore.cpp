#include "platform/CachingSecretStore.h"

CachingSecretStore::CachingSecretStore(SecretStore &backend)
    : m_backend(backend)
{
}

void CachingSecretStore::installShared()
{
    static CachingSecretStore *installed = [] {
        auto *store = new CachingSecretStore(SecretStore::shared());
        SecretStore::setShared(store);
        return store;
    }();
    Q_UNUSED(installed)
}

void CachingSecretStore::remember(const QString &service, const QString &account, Known value)
{
    QMutexLocker lock(&m_mutex);
    m_known[service].insert(account, std::move(value));
}

void CachingSecretStore::forget(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_known.find(service);
    if (it != m_known.end())
        it->remove(account);
}

int CachingSecretStore::copy(const QString &service, const QString &account, QByteArray *out)
{
    {
        QMutexLocker lock(&m_mutex);
        const auto items = m_known.constFind(service);
        if (items != m_known.constEnd()) {
            const auto item = items->constFind(account);
            if (item != items->constEnd()) {
                if (!*item)
                    return SecretStatus::itemNotFound;
                if (out)
                    *out = **item;
                return SecretStatus::success;
            }
        }
    }
    QByteArray data;
    const int status = m_backend.copy(service, account, &data);
    if (status == SecretStatus::success) {
        remember(service, account, data);
        if (out)
            *out = data;
    } else if (status == SecretStatus::itemNotFound) {
        remember(service, account, Known(std::nullopt));
    }
    return status;
}

int CachingSecretStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    const int status = m_backend.add(service, account, data);
    if (status == SecretStatus::success)
        remember(service, account, data);
    else
        forget(service, account);
    return status;
}

int CachingSecretStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    const int status = m_backend.update(service, account, data);
    if (status == SecretStatus::success)
        remember(service, account, data);
    else if (status == SecretStatus::itemNotFound)
        remember(service, account, Known(std::nullopt));
    else
        forget(service, account);
    return status;
}

int CachingSecretStore::remove(const QString &service, const QString &account)
{
    const int status = m_backend.remove(service, account);
    if (status == SecretStatus::success || status == SecretStatus::itemNotFound)
        remember(service, account, Known(std::nullopt));
    else
        forget(service, account);
    return status;
}

int CachingSecretStore::removeAll(const QString &service)
{
    const int status = m_backend.removeAll(service);
    QMutexLocker lock(&m_mutex);
    // Which accounts existed is not known here: the next read of each asks again.
    m_known.remove(service);
    return status;
}
