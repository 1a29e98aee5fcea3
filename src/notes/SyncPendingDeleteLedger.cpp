#include "notes/SyncPendingDeleteLedger.h"

#include "notes/PlumetStore.h"
#include "notes/SyncPendingDeletes.h"

QString SyncPendingDeleteLedger::accountFolder(const PlumetStore &store, const QString &scope)
{
    return store.baseDirectory() + QStringLiteral("/Accounts/") + scope;
}

QSet<QUuid> SyncPendingDeleteLedger::ids(const PlumetStore *store, const QString &scope, const char *file) const
{
    QSet<QUuid> ids = m_unsaved.value(scope + u'/' + QLatin1String(file));
    if (store)
        ids.unite(SyncPendingDeletes(accountFolder(*store, scope), file).ids());
    return ids;
}

void SyncPendingDeleteLedger::add(const PlumetStore *store, const QString &scope, const char *file, const QUuid &id)
{
    if (!store || !SyncPendingDeletes(accountFolder(*store, scope), file).add(id))
        m_unsaved[scope + u'/' + QLatin1String(file)].insert(id);
}

void SyncPendingDeleteLedger::remove(const PlumetStore *store, const QString &scope, const char *file, const QUuid &id)
{
    auto it = m_unsaved.find(scope + u'/' + QLatin1String(file));
    if (it != m_unsaved.end()) {
        it->remove(id);
        if (it->isEmpty())
            m_unsaved.erase(it);
    }
    if (store)
        SyncPendingDeletes(accountFolder(*store, scope), file).remove(id);
}
