/*
 * Wraps the in-memory store so a test can make every operation answer a chosen status instead of
 * doing its work. The status may be set from another thread than the one running the operations,
 * so it is read and written under one mutex.
 */
#pragma once

#include "platform/SecretStore.h"

#include <QMutex>

#include <optional>

// In-memory items whose operations a test can make fail with a given status.
class FakeSecretStore : public InMemorySecretStore
{
public:
    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        // While a failure is set, the call returns before delegating, so the items stay untouched
        // and a failed add leaves nothing behind. The same guard opens each of the five
        // operations.
        if (const auto status = failure())
            return *status;
        return InMemorySecretStore::add(service, account, data);
    }
    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        if (const auto status = failure())
            return *status;
        return InMemorySecretStore::update(service, account, data);
    }
    int copy(const QString &service, const QString &account, QByteArray *out) override
    {
        if (const auto status = failure())
            return *status;
        return InMemorySecretStore::copy(service, account, out);
    }
    int remove(const QString &service, const QString &account) override
    {
        if (const auto status = failure())
            return *status;
        return InMemorySecretStore::remove(service, account);
    }
    int removeAll(const QString &service) override
    {
        if (const auto status = failure())
            return *status;
        return InMemorySecretStore::removeAll(service);
    }

    // Every following operation answers with this status until cleared (std::nullopt).
    void setFailure(std::optional<int> status)
    {
        QMutexLocker lock(&m_failureMutex);
        m_failure = status;
    }

private:
    // Returns a copy taken under the lock, so an operation never reads the optional while
    // setFailure writes it.
    std::optional<int> failure() const
    {
        QMutexLocker lock(&m_failureMutex);
        return m_failure;
    }

    mutable QMutex m_failureMutex;
    std::optional<int> m_failure;
};
