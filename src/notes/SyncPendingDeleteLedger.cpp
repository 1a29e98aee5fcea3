#include "notes/SyncPendingDeleteLedger.h"

#include "foundation/Log.h"
#include "notes/PlumetStore.h"
#include "notes/SyncPendingDeletes.h"

namespace {

// For example, scope "abc" and the notes list give "abc/pending-deletes.json".
QString keyOf(const QString &scope, const char *file) { return scope + u'/' + QLatin1String(file); }

} // namespace

QString SyncPendingDeleteLedger::accountFolder(const PlumetStore &store, const QString &scope)
{
    return store.baseDirectory() + QStringLiteral("/Accounts/") + scope;
}

bool SyncPendingDeleteLedger::flush(const PlumetStore &store, const QString &key, SaveFailure *failure) const
{
    const auto it = m_unsaved.find(key);
    if (it == m_unsaved.end())
        return true;
    // A scope holds no "/" (normalised), so the key splits at the first one.
    const qsizetype slash = key.indexOf(u'/');
    const QByteArray file = key.mid(slash + 1).toLatin1();
    SaveFailure why;
    // addAll merges with what the file already holds, so ids on disk are kept, and it returns true
    // without writing when nothing is new.
    if (!SyncPendingDeletes(accountFolder(store, key.left(slash)), file.constData()).addAll(*it, &why)) {
        // Tried again and again while the disk is full: said once per reason.
        if (m_logged.value(key) != why.reason) {
            m_logged.insert(key, why.reason);
            Log(QStringLiteral("store")).error(QStringLiteral("save error: ") + why.reason);
        }
        if (failure)
            *failure = why;
        return false;
    }
    m_logged.remove(key);
    m_unsaved.erase(it);
    return true;
}

QSet<QUuid> SyncPendingDeleteLedger::ids(const PlumetStore *store, const QString &scope, const char *file) const
{
    const QString key = keyOf(scope, file);
    // Taken before the flush, so ids that fail to write again are still returned.
    QSet<QUuid> ids = m_unsaved.value(key);
    if (store) {
        flush(*store, key);
        ids.unite(SyncPendingDeletes(accountFolder(*store, scope), file).ids());
    }
    return ids;
}

void SyncPendingDeleteLedger::add(const PlumetStore *store, const QString &scope, const char *file, const QUuid &id)
{
    const QString key = keyOf(scope, file);
    m_unsaved[key].insert(id);
    if (store)
        flush(*store, key);
}

void SyncPendingDeleteLedger::remove(const PlumetStore *store, const QString &scope, const char *file, const QUuid &id)
{
    const QString key = keyOf(scope, file);
    auto it = m_unsaved.find(key);
    if (it != m_unsaved.end()) {
        it->remove(id);
        if (it->isEmpty())
            m_unsaved.erase(it);
    }
    if (!store)
        return;
    // The id has already left memory, so this flush cannot write it back. Its copy in the file is
    // removed after.
    flush(*store, key);
    SaveFailure failure;
    // Left in the file, the delete is only sent once more: the service answers it as done.
    if (!SyncPendingDeletes(accountFolder(*store, scope), file).remove(id, &failure))
        Log(QStringLiteral("store")).error(QStringLiteral("save error: ") + failure.reason);
}

std::optional<SaveFailure> SyncPendingDeleteLedger::saveUnsaved(const PlumetStore *store) const
{
    // With no store nothing can be written, so any held id counts as unsaved, with an empty
    // reason.
    if (!store)
        return m_unsaved.isEmpty() ? std::nullopt : std::optional<SaveFailure>(SaveFailure{});
    std::optional<SaveFailure> first;
    // keys() is a copy, because flush() erases from m_unsaved during the loop.
    for (const QString &key : m_unsaved.keys()) {
        SaveFailure failure;
        // Every key is tried, and only the first failure is reported.
        if (!flush(*store, key, &failure) && !first)
            first = failure;
    }
    return first;
}
