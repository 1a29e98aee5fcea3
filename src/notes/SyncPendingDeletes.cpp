/*
 * Reads and rewrites one account's JSON list of pending-delete ids. add, addAll and remove each
 * read the whole list through ids(), change the set, and call write() only when it changed. An
 * emptied set deletes the file. ids() sets aside a file it cannot read or parse and returns an
 * empty list, so the next write starts afresh.
 */
#include "notes/SyncPendingDeletes.h"

#include "foundation/Log.h"
#include "notes/Plumet.h"
#include "platform/OwnFiles.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

SyncPendingDeletes::SyncPendingDeletes(const QString &accountFolder, const char *name)
    : m_path(accountFolder + u'/' + QLatin1String(name))
{
}

QSet<QUuid> SyncPendingDeletes::ids() const
{
    // A link or a pipe at the path is set aside, never read through.
    const OwnFiles::Read file = OwnFiles::read(m_path);
    if (file.outcome == OwnFiles::Read::Outcome::failed) {
        // A folder in its place, or a file that cannot be read: kept aside, so that the next
        // deletion can be written instead of failing with it for good.
        const bool moved = OwnFiles::setAside(m_path);
        Log(QStringLiteral("store"))
            .error(QStringLiteral("unreadable list of pending deletions (%1) %2")
                       .arg(file.error,
                            moved ? QStringLiteral("moved aside") : QStringLiteral("could not be moved aside")));
        return {};
    }
    // Any outcome other than a read or a failure gives an empty list and leaves the path alone.
    if (file.outcome != OwnFiles::Read::Outcome::read)
        return {};
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &parseError);
    QSet<QUuid> out;
    bool readable = parseError.error == QJsonParseError::NoError && doc.isArray();
    if (readable) {
        for (const QJsonValue &v : doc.array()) {
            const auto id = Plumet::parseId(v.toString());
            if (!id) {
                // A single entry that is not an id makes the whole file unreadable, not just that
                // entry.
                readable = false;
                break;
            }
            out.insert(*id);
        }
    }
    if (!readable) {
        // Kept for inspection; the list starts again empty.
        const QString aside
            = m_path + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        QFile::rename(m_path, aside);
        return {};
    }
    return out;
}

bool SyncPendingDeletes::add(const QUuid &id, SaveFailure *failure) { return addAll({id}, failure); }

bool SyncPendingDeletes::addAll(const QSet<QUuid> &added, SaveFailure *failure)
{
    QSet<QUuid> all = ids();
    const qsizetype before = all.size();
    all.unite(added);
    // An unchanged size means every added id was already listed, so nothing is written and the
    // call succeeds.
    if (all.size() == before)
        return true;
    return write(all, failure);
}

bool SyncPendingDeletes::remove(const QUuid &id, SaveFailure *failure)
{
    QSet<QUuid> all = ids();
    // An id that is not in the list is a success with no write.
    if (!all.remove(id))
        return true;
    return write(all, failure);
}

bool SyncPendingDeletes::write(const QSet<QUuid> &ids, SaveFailure *failure) const
{
    const auto failed = [failure](const QString &why, int errorNumber) {
        if (failure)
            *failure = SaveFailure{why, errorNumber};
        return false;
    };
    if (ids.isEmpty()) {
        // An empty set removes the file instead of writing "[]". A file already gone counts as
        // done.
        if (!OwnFiles::exists(m_path) || QFile::remove(m_path))
            return true;
        return failed(QStringLiteral("the list could not be removed"), 0);
    }
    QStringList sorted;
    // Lower-cased and sorted, so the same set always gives the same bytes.
    for (const QUuid &id : ids)
        sorted.append(id.toString(QUuid::WithoutBraces).toLower());
    std::sort(sorted.begin(), sorted.end());
    if (!Paths::ensurePrivateDir(QFileInfo(m_path).absolutePath()))
        return failed(QStringLiteral("the account folder could not be made"), 0);
    int errorNumber = 0;
    // A returned reason means the write failed. That reason and the error number the call filled
    // in go back through failure.
    if (const auto why = OwnFiles::writeWhole(
            m_path, QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact), &errorNumber))
        return failed(*why, errorNumber);
    return true;
}
