#pragma once

#include "account/CorvaneAccountDataStorage.h"

#include <QHash>
#include <QMutex>

// A store that lives only as long as the object. Every access to the map holds the lock; the
// JSON helpers encode before and decode after it.
class InMemoryStorage : public CorvaneAccountDataStorage
{
public:
    InMemoryStorage() = default;

    void setData(const QByteArray &data, const QString &key) override;
    std::optional<QByteArray> getData(const QString &key) override;
    void deleteData(const QString &key) override;
    CorvaneStorageRead<QByteArray> readData(const QString &key) override;

private:
    QMutex m_lock;
    QHash<QString, QByteArray> m_store;
};
