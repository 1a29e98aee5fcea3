#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

// Remembers the answers of another store for the rest of the run, so each item is asked of the
// Secret Service once, however many readers look at it: a launch reads the same few items from
// many places. Only definite answers are kept (the bytes, or "no such item"); "could not" is never
// kept, so a store that was locked or silent is asked again next time. Writes go through and
// update what is kept; a write that fails forgets the item, since its state is then unknown. This
// is the only process that writes these items (one running copy per user), so nothing kept goes
// stale. Any thread.
class CachingSecretStore : public SecretStore
{
public:
    // `backend` must outlive this store.
    explicit CachingSecretStore(SecretStore &backend);

    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int copy(const QString &service, const QString &account, QByteArray *out) override;
    int remove(const QString &service, const QString &account) override;
    int removeAll(const QString &service) override;

    // Puts a caching store in front of the process-wide store (once; later calls do nothing).
    static void installShared();

private:
    // nullopt: not known; an empty optional inside: known to be absent.
    using Known = std::optional<QByteArray>;
    void remember(const QString &service, const QString &account, Known value);
    void forget(const QString &service, const QString &account);

    SecretStore &m_backend;
    QMutex m_mutex;
    QHash<QString, QHash<QString, Known>> m_known;
};
