#include "notes/SyncPendingDeletes.h"

#include "notes/Plumet.h"
#include "platform/OwnFiles.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

SyncPendingDeletes::SyncPendingDeletes(const QString &accountFolder, const char *name)
    : m_path(accountFolder + u'/' + QLatin1String(name))
{
}

QSet<QUuid> SyncPendingDeletes::ids() const
{
    // A link or a pipe at the path is set aside, never read through.
    const OwnFiles::Read file = OwnFiles::read(m_path);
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

bool SyncPendingDeletes::add(const QUuid &id)
{
    QSet<QUuid> all = ids();
    if (all.contains(id))
        return true;
    all.insert(id);
    return write(all);
}

bool SyncPendingDeletes::remove(const QUuid &id)
{
    QSet<QUuid> all = ids();
    if (!all.remove(id))
        return true;
    return write(all);
}

bool SyncPendingDeletes::write(const QSet<QUuid> &ids) const
{
    if (ids.isEmpty())
        return !OwnFiles::exists(m_path) || QFile::remove(m_path);
    QStringList sorted;
    for (const QUuid &id : ids)
        sorted.append(id.toString(QUuid::WithoutBraces).toLower());
    std::sort(sorted.begin(), sorted.end());
    if (!Paths::ensurePrivateDir(QFileInfo(m_path).absolutePath()))
        return false;
    if (!OwnFiles::prepareForWrite(m_path))
        return false;
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    out.write(QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact));
    return out.commit();
}
