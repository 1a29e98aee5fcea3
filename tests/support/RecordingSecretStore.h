/*
 * Wraps an InMemorySecretStore so that each SecretStore call is logged before it runs and can be
 * answered with a status chosen in advance. Each call appends "operation account" to one list and
 * its service to a second, in the same order, so one index in takeCalls() and services() describes
 * one call. An injected status replaces the call entirely, leaving the stored items unchanged, and
 * holds for that operation until clearFailures().
 */
#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QStringList>

#include <utility>

// Records every call and can answer a chosen operation with a chosen status; otherwise behaves
// like the in-memory store.
class RecordingSecretStore : public SecretStore
{
public:
    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        return record(QStringLiteral("add"), service, account, [&] { return m_items.add(service, account, data); });
    }
    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        return record(QStringLiteral("update"), service, account,
                      [&] { return m_items.update(service, account, data); });
    }
    int copy(const QString &service, const QString &account, QByteArray *out) override
    {
        return record(QStringLiteral("copy"), service, account, [&] { return m_items.copy(service, account, out); });
    }
    int remove(const QString &service, const QString &account) override
    {
        return record(QStringLiteral("remove"), service, account, [&] { return m_items.remove(service, account); });
    }
    int removeAll(const QString &service) override
    {
        // removeAll has no account, so its entry reads "removeAll " with a trailing space.
        return record(QStringLiteral("removeAll"), service, QString(), [&] { return m_items.removeAll(service); });
    }

    void failWith(const QString &operation, int status) { m_failures.insert(operation, status); }
    void clearFailures() { m_failures.clear(); }
    // Returns the calls recorded so far and starts a new list; services() keeps growing.
    QStringList takeCalls() { return std::exchange(m_calls, {}); }
    QStringList services() const { return m_services; }
    QByteArray item(const QString &service, const QString &account)
    {
        // Reads the in-memory store directly, so the read is neither recorded nor affected by
        // failWith(); a missing item gives an empty array.
        QByteArray out;
        return m_items.copy(service, account, &out) == SecretStatus::success ? out : QByteArray();
    }

private:
    template <typename F>
    int record(const QString &operation, const QString &service, const QString &account, F &&perform)
    {
        m_calls.append(operation + u' ' + account);
        m_services.append(service);
        if (m_failures.contains(operation))
            return m_failures.value(operation);
        return perform();
    }

    InMemorySecretStore m_items;
    QHash<QString, int> m_failures;
    QStringList m_calls;
    QStringList m_services;
};
