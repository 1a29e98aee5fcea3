#include "notes/PlumetStore.h"

#include "foundation/AnalyticsHook.h"
#include "foundation/Tasks.h"
#include "notes/LocalFiles.h"
#include "notes/NotesFile.h"
#include "notes/SyncEngineLink.h"
#include "platform/Clock.h"
#include "platform/HeapTrim.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;
// From this many notes a load or a merge frees enough heap to be worth giving back.
constexpr qsizetype kLargeList = 500;

QDateTime now() { return Clock::shared().now(); }

QString quoted(const QString &name) { return u'\u201C' + name + u'\u201D'; }

PlumetFileError fileError(const char *what, const QString &name, const QString &reason)
{
    return PlumetFileError(
        QStringLiteral("The file %1 couldn't be %2: %3").arg(quoted(name), QLatin1String(what), reason));
}

PlumetFileError folderError(const QString &name)
{
    return PlumetFileError(QStringLiteral("The folder for %1 couldn't be created.").arg(quoted(name)));
}

// Puts a finished download in place; rename(2) replaces a file at the target in one step. The
// ".part" file goes whatever happens.
void movePartIntoPlace(const QString &part, const QString &target, const QString &name)
{
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        QFile::remove(part);
        throw fileError("saved", name, QString::fromLocal8Bit(std::strerror(error)));
    }
    Paths::makePrivateFile(target);
}

// The notes whose `drop` entry is false, in their order.
QList<Plumet> withoutDropped(QList<Plumet> plumets, const QList<bool> &drop, qsizetype kept)
{
    QList<Plumet> result;
    result.reserve(kept);
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        if (!drop[i])
            result.append(std::move(plumets[i]));
    }
    return result;
}

// Keeps one note per identifier (the latest change) should the file hold the same one twice.
QList<Plumet> withoutDuplicates(QList<Plumet> plumets)
{
    QHash<QUuid, qsizetype> seen;
    seen.reserve(plumets.size());
    QList<bool> drop(plumets.size(), false);
    bool any = false;
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        const auto it = seen.constFind(plumets[i].id);
        if (it == seen.constEnd()) {
            seen.insert(plumets[i].id, i);
            continue;
        }
        any = true;
        if (plumets[i].updatedAt > plumets[*it].updatedAt) {
            drop[*it] = true;
            seen[plumets[i].id] = i;
        } else {
            drop[i] = true;
        }
    }
    if (!any)
        return plumets;
    return withoutDropped(std::move(plumets), drop, seen.size());
}

// Pinned notes first, then the latest change first; the identifier settles a tie.
struct DisplayKey
{
    bool pinned;
    qint64 updated;
    QUuid id;

    explicit DisplayKey(const Plumet &p)
        : pinned(p.pinned)
        , updated(p.updatedAt.toMSecsSinceEpoch())
        , id(p.id)
    {
    }
};

bool displayedBefore(const DisplayKey &a, const DisplayKey &b)
{
    if (a.pinned != b.pinned)
        return a.pinned;
    if (a.updated != b.updated)
        return a.updated > b.updated;
    return Plumet::idLess(a.id, b.id);
}

bool isInDisplayOrder(const QList<Plumet> &plumets)
{
    for (qsizetype i = 1; i < plumets.size(); ++i) {
        if (displayedBefore(DisplayKey(plumets[i]), DisplayKey(plumets[i - 1])))
            return false;
    }
    return true;
}

// The notes whose `drop` entry is false (all of them when `drop` is empty), in display order, moved
// into one new list: the only list a merge allocates.
QList<Plumet> keptInDisplayOrder(QList<Plumet> plumets, const QList<bool> &drop)
{
    struct Key
    {
        DisplayKey key;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(plumets.size());
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        if (drop.isEmpty() || !drop[i])
            keys.push_back({DisplayKey(plumets[i]), i});
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key &a, const Key &b) { return displayedBefore(a.key, b.key); });
    QList<Plumet> sorted;
    sorted.reserve(qsizetype(keys.size()));
    for (const Key &k : keys)
        sorted.append(std::move(plumets[k.index]));
    return sorted;
}

} // namespace

PlumetStore::PlumetStore(QObject *parent)
    : QObject(parent)
    , m_log(QStringLiteral("store"))
{
    QString base = Paths::dataDir();
    if (!Paths::ensurePrivateDir(base)) {
        // Never a shared temporary folder: the private per-user one.
        m_log.warn(QStringLiteral("data folder unavailable; keeping notes in the private temporary folder"));
        base = Paths::privateTempDir();
        Paths::ensurePrivateDir(base);
    }
    m_baseDirectory = QDir::cleanPath(base);
    m_storeURL = m_baseDirectory + QStringLiteral("/plumets.json");
    m_attachmentsRoot = m_baseDirectory + QStringLiteral("/Attachments");
    connect(&m_writer, &NotesFileWriter::written, this, [this](const QString &, const QString &error, bool ok) {
        if (!ok)
            m_log.error(QStringLiteral("save error: ") + error);
    });
    connect(&m_writer, &NotesFileWriter::idle, this, &PlumetStore::onSavesWritten);
}

PlumetStore::~PlumetStore() { finishPendingSaves(); }

std::optional<Plumet> PlumetStore::plumet(const QUuid &id) const
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return std::nullopt;
    return m_plumets.at(i);
}

QString PlumetStore::attachmentFolder(const QUuid &id) const { return m_attachmentsRoot + u'/' + Plumet::idText(id); }

QString PlumetStore::currentAccountFolder() const
{
    if (!m_currentAccountScope)
        return {};
    return m_baseDirectory + QStringLiteral("/Accounts/") + *m_currentAccountScope;
}

qsizetype PlumetStore::indexOf(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_plumets.size(); ++i) {
        if (m_plumets.at(i).id == id)
            return i;
    }
    return -1;
}

void PlumetStore::setPlumets(QList<Plumet> plumets)
{
    if (plumets == m_plumets)
        return;
    m_plumets = std::move(plumets);
    Q_EMIT plumetsChanged();
}

void PlumetStore::setPaths(const QString &storeURL, const QString &attachmentsRoot)
{
    if (storeURL != m_storeURL) {
        m_storeURL = storeURL;
        Q_EMIT storeURLChanged();
    }
    if (attachmentsRoot != m_attachmentsRoot) {
        m_attachmentsRoot = attachmentsRoot;
        Q_EMIT attachmentsRootChanged();
    }
}

// --- accounts ----------------------------------------------------------------------------------

std::optional<QString> PlumetStore::normalizedScope(const std::optional<QString> &accountId)
{
    if (!accountId)
        return std::nullopt;
    const QString trimmed = accountId->trimmed();
    if (trimmed.isEmpty() || !trimmed.startsWith(QStringLiteral("ca_")))
        return std::nullopt;
    auto allowed = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.'
            || u == u'_' || u == u'-';
    };
    // Whole user-perceived characters: a letter with a combining mark becomes one "_".
    QString result;
    result.reserve(trimmed.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype start = 0;
    while (start < trimmed.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start)
            end = trimmed.size();
        const QStringView cluster = QStringView(trimmed).mid(start, end - start);
        if (cluster.size() == 1 && allowed(cluster.front()))
            result.append(cluster.front());
        else
            result.append(u'_');
        start = end;
    }
    return result;
}

void PlumetStore::activate(const std::optional<QString> &accountId)
{
    const std::optional<QString> scope = normalizedScope(accountId);
    if (scope == m_currentAccountScope)
        return;
    if (m_syncMarksPending)
        save(); // the deferred marks belong to the account being left
    // The account being left is on disk before another one (or the same one again) is read.
    finishPendingSaves();
    m_currentAccountScope = scope;
    m_saveSuspended = false;
    m_lastSaveFailed = false;
    if (scope) {
        const QString accounts = m_baseDirectory + QStringLiteral("/Accounts");
        Paths::ensurePrivateDir(accounts);
        const QString folder = accounts + u'/' + *scope;
        Paths::ensurePrivateDir(folder);
        setPaths(folder + QStringLiteral("/plumets.json"), folder + QStringLiteral("/Attachments"));
        Paths::ensurePrivateDir(m_attachmentsRoot);
        consumeLegacyFlatStoreIfNeeded();
        m_log.info(QStringLiteral("activated account folder"));
        const std::optional<QList<Plumet>> loaded = load();
        setPlumets(loaded.value_or(QList<Plumet>()));
        // Only against a notes file that was read: otherwise no note names anything and every
        // file would look like a leftover.
        if (loaded && finishInterruptedDeletes())
            clearLeftovers();
        if (m_plumets.size() >= kLargeList)
            HeapTrim::soon(); // the file's bytes and its parse are freed by then
    } else {
        setPaths(m_baseDirectory + QStringLiteral("/plumets.json"), m_baseDirectory + QStringLiteral("/Attachments"));
        m_log.info(QStringLiteral("signed out; notes stay in memory"));
        setPlumets({});
    }
    Q_EMIT currentAccountScopeChanged();
}

void PlumetStore::consumeLegacyFlatStoreIfNeeded()
{
    if (m_didConsumeLegacyStore)
        return;
    m_didConsumeLegacyStore = true;
    Q_EMIT didConsumeLegacyStoreChanged();
    QFile::remove(m_baseDirectory + QStringLiteral("/plumets.json"));
    QDir(m_baseDirectory + QStringLiteral("/Attachments")).removeRecursively();
}

// --- the notes file ----------------------------------------------------------------------------

std::optional<QList<Plumet>> PlumetStore::load()
{
    if (!QFileInfo::exists(m_storeURL))
        return std::nullopt;
    QFile file(m_storeURL);
    if (!file.open(QIODevice::ReadOnly)) {
        m_log.error(QStringLiteral("load error: ") + file.errorString());
        setCorruptFileAside();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QString reason;
    std::optional<QList<Plumet>> plumets = NotesFile::decode(bytes, &reason);
    if (!plumets) {
        m_log.error(QStringLiteral("load error: ") + reason);
        setCorruptFileAside();
        return std::nullopt;
    }
    return inDisplayOrder(withoutDuplicates(std::move(*plumets)));
}

void PlumetStore::setCorruptFileAside()
{
    // What cannot be read is kept beside the notes file so the next save cannot destroy it.
    const QString stamp = now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString stem = m_storeURL + QStringLiteral(".corrupt-") + stamp;
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = stem + u'-' + QString::number(n);
    if (QFile::rename(m_storeURL, target)) {
        m_log.error(QStringLiteral("unreadable notes file moved aside as ") + QFileInfo(target).fileName());
        return;
    }
    m_saveSuspended = true;
    m_log.error(QStringLiteral("unreadable notes file could not be moved aside; changes stay in memory only"));
}

bool PlumetStore::save()
{
    m_syncMarksPending = false;
    if (!m_currentAccountScope)
        return true;
    if (m_saveSuspended) {
        m_log.error(QStringLiteral("save error: the notes file holds unreadable content that was not moved aside"));
        m_lastSaveFailed = true;
        return false;
    }
    // Serialised here, so the bytes are the list of this moment; a worker writes them, so a long
    // list does not hold the event loop while it goes to disk. A failure is logged when it comes.
    m_writer.write(m_storeURL, NotesFile::encode(m_plumets));
    return true;
}

void PlumetStore::finishPendingSaves() { m_writer.finish(); }

// A file or folder that the last save stopped naming goes once that save is on disk, so a kill in
// between never leaves the notes file naming a file that is gone.
void PlumetStore::removeAfterSave(const QString &path, bool folder)
{
    if (!m_writer.isIdle()) {
        m_removeAfterSave.append({path, folder});
        return;
    }
    if (folder)
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

void PlumetStore::onSavesWritten(bool lastSucceeded)
{
    m_lastSaveFailed = !lastSucceeded;
    // A failed write leaves the older file, which may still name them: they wait for one that works.
    if (!lastSucceeded || m_removeAfterSave.isEmpty())
        return;
    // What the notes file names now stays, even when an earlier save had dropped it (a file
    // attached again since).
    QSet<QString> named;
    for (const Plumet &p : std::as_const(m_plumets)) {
        if (p.attachment && p.attachment->localPath)
            named.insert(QDir::cleanPath(*p.attachment->localPath));
    }
    const auto waiting = std::exchange(m_removeAfterSave, {});
    for (const auto &[path, folder] : waiting) {
        if (!folder) {
            if (!named.contains(path))
                QFile::remove(path);
            continue;
        }
        const QString prefix = path + u'/';
        const bool stillNamed = std::any_of(named.cbegin(), named.cend(),
                                            [&prefix](const QString &file) { return file.startsWith(prefix); });
        if (!stillNamed)
            QDir(path).removeRecursively();
    }
}

// A note whose delete was recorded while a kill stopped the store before it saved the file
// without it: the user deleted it, so it goes now (its folder goes with the leftovers).
bool PlumetStore::finishInterruptedDeletes()
{
    if (!m_syncService)
        return true;
    const QSet<QUuid> pending = m_syncService->pendingDeletes();
    if (pending.isEmpty())
        return true;
    const qsizetype before = m_plumets.size();
    m_plumets.removeIf([&pending](const Plumet &p) { return pending.contains(p.id); });
    if (m_plumets.size() == before)
        return true;
    m_log.info(QStringLiteral("finished %1 interrupted note deletions").arg(before - m_plumets.size()));
    Q_EMIT plumetsChanged();
    // The leftovers are judged against this list: it must be on disk first.
    return save() && m_writer.finish();
}

// Leftovers of a kill: temporary files of an interrupted atomic write in the account folder (of
// the notes file and of every file of pending deletes beside it, by the writer's pattern), files in
// a note's folder that its note does not name (a copy not yet recorded, a file whose removal was
// not reached, a ".part" download), folders of notes that no longer exist, and empty note folders.
// Anything else in the account folder is left alone.
void PlumetStore::clearLeftovers()
{
    const QString accountFolder = currentAccountFolder();
    for (const QString &name : QDir(accountFolder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (LocalFiles::isInterruptedJsonWrite(name))
            QFile::remove(accountFolder + u'/' + name);
    }

    // What each note may keep in its own folder: the file it names, under its own name. Listed with
    // the system calls directly: with a file for each of 9,999 notes this is several times faster.
    struct Kept
    {
        QString filename;
        QString localName;
    };
    QHash<QUuid, Kept> kept;
    kept.reserve(m_plumets.size());
    QSet<QString> named;
    for (const Plumet &p : std::as_const(m_plumets)) {
        Kept &k = kept[p.id];
        if (!p.attachment)
            continue;
        k.filename = p.attachment->filename;
        if (p.attachment->localPath) {
            k.localName = QFileInfo(*p.attachment->localPath).fileName();
            named.insert(QDir::cleanPath(*p.attachment->localPath));
        }
    }
    DIR *root = ::opendir(QFile::encodeName(m_attachmentsRoot).constData());
    if (!root)
        return;
    while (const dirent *entry = ::readdir(root)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue; // links included: the store never makes them
        const QString name = QFile::decodeName(entry->d_name);
        const auto id = Plumet::parseId(name);
        if (!id)
            continue;
        const QString folder = m_attachmentsRoot + u'/' + name;
        const auto note = kept.constFind(*id);
        if (note == kept.constEnd()) {
            QDir(folder).removeRecursively();
            continue;
        }
        const int fd = ::openat(::dirfd(root), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *files = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!files) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        int remaining = 0;
        while (const dirent *file = ::readdir(files)) {
            if (std::strcmp(file->d_name, ".") == 0 || std::strcmp(file->d_name, "..") == 0)
                continue;
            const QString fileName = QFile::decodeName(file->d_name);
            const bool isNamed
                = fileName == note->filename || fileName == note->localName || named.contains(folder + u'/' + fileName);
            // A folder inside fails to unlink and stays: the store never makes one.
            if (isNamed || file->d_type == DT_DIR || ::unlinkat(fd, file->d_name, 0) != 0)
                ++remaining;
        }
        ::closedir(files);
        if (remaining == 0)
            ::unlinkat(::dirfd(root), entry->d_name, AT_REMOVEDIR);
    }
    ::closedir(root);
}

// --- edits -------------------------------------------------------------------------------------

QList<Plumet> PlumetStore::inDisplayOrder(QList<Plumet> plumets) { return keptInDisplayOrder(std::move(plumets), {}); }

void PlumetStore::scheduleSyncSoon()
{
    if (m_syncService)
        m_syncService->scheduleSyncSoon();
}

void PlumetStore::touch(Plumet &plumet)
{
    // Always later than the version edited, also when that came from a device whose clock runs
    // ahead: otherwise the next pull would take the older version back over this edit.
    const QDateTime current = now();
    const QDateTime after = plumet.updatedAt.isValid() ? plumet.updatedAt.addMSecs(1) : current;
    plumet.updatedAt = after > current ? after : current;
    plumet.syncState = Plumet::SyncState::localOnly;
}

Plumet PlumetStore::createPlumet(const QString &title, const QString &text)
{
    if (m_plumets.size() >= plumetLimit)
        throw PlumetStoreError::plumetLimitReached(int(m_plumets.size()), plumetLimit);
    Plumet p;
    p.id = QUuid::createUuid();
    p.title = title;
    p.text = text;
    p.createdAt = now();
    p.updatedAt = now();
    p.syncState = Plumet::SyncState::localOnly;
    QList<Plumet> list = m_plumets;
    list.append(p);
    setPlumets(inDisplayOrder(std::move(list)));
    save();
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("plumet_created"), {{QStringLiteral("count_after"), int(m_plumets.size())}});
    return p;
}

void PlumetStore::deletePlumet(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    // Recorded before the note leaves the file: a delete that a kill made the store forget would
    // let the next pull bring the note back.
    if (m_syncService)
        m_syncService->recordPendingDelete(id);
    m_plumets.removeAt(i);
    Q_EMIT plumetsChanged();
    // The folder goes only once the file no longer names the note.
    if (save())
        removeNoteFolder(id);
    AnalyticsHook::track(QStringLiteral("plumet_deleted"));
    if (SyncEngineLink *engine = m_syncService)
        Tasks::start(this, engine->deleteRemote(id), QStringLiteral("Remote delete"));
}

void PlumetStore::togglePin(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    setPinned(id, !m_plumets.at(i).pinned);
}

void PlumetStore::setPinned(const QUuid &id, bool pinned)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || m_plumets.at(i).pinned == pinned)
        return;
    QList<Plumet> list = m_plumets;
    list[i].pinned = pinned;
    touch(list[i]);
    setPlumets(inDisplayOrder(std::move(list)));
    save();
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("plumet_pinned"), {{QStringLiteral("pinned"), pinned}});
}

// An edit that keeps the display order: change the note in place, mark it for the next push.
template <typename Change>
void PlumetStore::editInPlace(const QUuid &id, Change change)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    Plumet &p = m_plumets[i];
    change(p);
    touch(p);
    Q_EMIT plumetsChanged();
    save();
    scheduleSyncSoon();
}

void PlumetStore::setColor(const QUuid &id, std::optional<PlumetTheme::Paper> paper)
{
    editInPlace(
        id, [&](Plumet &p) { p.color = paper ? std::optional<QString>(PlumetTheme::rawValue(*paper)) : std::nullopt; });
}

void PlumetStore::updateTitle(const QUuid &id, const QString &title)
{
    editInPlace(id, [&](Plumet &p) { p.title = title; });
}

void PlumetStore::updateText(const QUuid &id, const QString &text)
{
    editInPlace(id, [&](Plumet &p) { p.text = text; });
}

// --- attachments -------------------------------------------------------------------------------

void PlumetStore::removeNoteFolder(const QUuid &id) { removeAfterSave(attachmentFolder(id), true); }

void PlumetStore::removeOwnFile(const QString &path)
{
    // Only files in the store's own folders: a path read from the notes file never makes the
    // store delete something elsewhere.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!absolute.startsWith(m_baseDirectory + u'/'))
        return;
    removeAfterSave(absolute, false);
}

qint64 PlumetStore::totalUsedBytes() const
{
    qint64 total = 0;
    for (const Plumet &p : m_plumets) {
        if (p.attachment)
            total += p.attachment->sizeBytes;
    }
    return total;
}

QString PlumetStore::mimeType(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot marks a hidden file, not an extension.
    const QString ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    static const QHash<QString, QString> types{
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("md"), QStringLiteral("text/plain")},
        {QStringLiteral("markdown"), QStringLiteral("text/plain")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
    };
    return types.value(ext, QStringLiteral("application/octet-stream"));
}

void PlumetStore::checkStorageLimits(qint64 used, qint64 replaced, qint64 adding)
{
    if (adding > fileSizeLimit)
        throw PlumetStoreError::fileTooLarge(adding, fileSizeLimit);
    // The file being replaced does not count against the new one.
    if (used - replaced + adding > storageLimit)
        throw PlumetStoreError::storageQuotaExceeded(used, adding, storageLimit);
}

void PlumetStore::attachFile(const QUuid &id, const QString &sourcePath)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        throw PlumetStoreError::plumetNotFound();
    const QFileInfo source(sourcePath);
    const QString name = source.fileName();
    if (!source.exists())
        throw PlumetFileError(
            QStringLiteral("The file %1 couldn't be opened because there is no such file.").arg(quoted(name)));
    if (!source.isFile())
        throw PlumetFileError(QStringLiteral("The item %1 is not a file.").arg(quoted(name)));

    const std::optional<Attachment> current = m_plumets.at(i).attachment;
    // Attaching the note's own file again changes nothing.
    if (current && current->localPath && LocalFiles::sameFile(*current->localPath, source.absoluteFilePath()))
        return;

    const qint64 size = source.size();
    checkStorageLimits(totalUsedBytes(), current ? current->sizeBytes : 0, size);

    Paths::ensurePrivateDir(m_attachmentsRoot);
    const QString folder = attachmentFolder(id);
    Paths::ensurePrivateDir(folder);
    const QString target = folder + u'/' + name;
    if (const auto failure = LocalFiles::copyReplacing(source.absoluteFilePath(), target, kPrivateFile)) {
        switch (failure->step) {
        case LocalFiles::CopyFailure::Step::openSource: throw fileError("opened", name, failure->reason);
        case LocalFiles::CopyFailure::Step::readSource: throw fileError("read", name, failure->reason);
        case LocalFiles::CopyFailure::Step::writeTarget: break;
        }
        throw fileError("copied", name, failure->reason);
    }

    const QString mime = mimeType(name);
    Plumet &p = m_plumets[i];
    p.attachment = Attachment{name, mime, size, target, std::nullopt};
    touch(p);
    Q_EMIT plumetsChanged();
    // The previous file goes once the file names the new one (unless the copy replaced it).
    if (save() && current && current->localPath
        && QDir::cleanPath(QFileInfo(*current->localPath).absoluteFilePath()) != target)
        removeOwnFile(*current->localPath);
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("attachment_added"),
                         {{QStringLiteral("size_bytes"), size}, {QStringLiteral("mime_type"), mime}});
}

void PlumetStore::removeAttachment(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    Plumet &p = m_plumets[i];
    const bool uploaded = p.attachment && p.attachment->remoteKey.has_value();
    const std::optional<QString> localPath = p.attachment ? p.attachment->localPath : std::nullopt;
    p.attachment.reset();
    touch(p);
    Q_EMIT plumetsChanged();
    // The file goes once the notes file no longer names it.
    if (save() && localPath)
        removeOwnFile(*localPath);
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("attachment_removed"));
    if (SyncEngineLink *engine = m_syncService; uploaded && engine)
        Tasks::start(this, engine->deleteRemoteAttachment(id), QStringLiteral("Remote attachment delete"));
}

QString PlumetStore::saveDownloadedAttachment(const QUuid &id, const QString &filename, const QByteArray &data)
{
    const QString part = downloadPartPath(id, filename);
    const QString name = QFileInfo(part).fileName().chopped(5); // without ".part"
    {
        QSaveFile out(part);
        if (!out.open(QIODevice::WriteOnly))
            throw fileError("saved", name, out.errorString());
        out.setPermissions(kPrivateFile);
        if (out.write(data) != data.size() || !out.commit()) {
            const QString reason = out.errorString();
            QFile::remove(part);
            throw fileError("saved", name, reason);
        }
    }
    return adoptDownloadedAttachment(id, filename);
}

QString PlumetStore::downloadPartPath(const QUuid &id, const QString &filename)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || !m_plumets.at(i).attachment)
        throw PlumetStoreError::plumetNotFound();
    const auto name = LocalFiles::bareFileName(filename.isEmpty() ? m_plumets.at(i).attachment->filename : filename);
    if (!name)
        throw PlumetStoreError::plumetNotFound();
    const QString folder = attachmentFolder(id);
    if (!Paths::ensurePrivateDir(m_attachmentsRoot) || !Paths::ensurePrivateDir(folder))
        throw folderError(*name);
    return folder + u'/' + *name + QStringLiteral(".part");
}

QString PlumetStore::adoptDownloadedAttachment(const QUuid &id, const QString &filename)
{
    const qsizetype i = indexOf(id);
    const auto name = i < 0 || !m_plumets.at(i).attachment
        ? std::nullopt
        : LocalFiles::bareFileName(filename.isEmpty() ? m_plumets.at(i).attachment->filename : filename);
    if (!name)
        throw PlumetStoreError::plumetNotFound();
    const QString target = attachmentFolder(id) + u'/' + *name;
    movePartIntoPlace(target + QStringLiteral(".part"), target, *name);

    Plumet &p = m_plumets[i];
    p.attachment->localPath = target;
    p.attachment->filename = *name;
    Q_EMIT plumetsChanged();
    save();
    return target;
}

// --- server state ------------------------------------------------------------------------------

// A server note replaces the local one only when it is strictly newer. Both times carry
// milliseconds (the notes file keeps them), and a local edit is always dated after the version it
// edited, so an unsent edit loses only to a version made after it.
bool PlumetStore::serverWins(const Plumet &server, const Plumet &local) { return server.updatedAt > local.updatedAt; }

void PlumetStore::mergeFromServer(QList<Plumet> serverPlumets, const QSet<QUuid> &skippingIDs,
                                  const QSet<QUuid> &serverDeletedIDs)
{
    // The list is taken out and put back: when the pull brings nothing new no note is copied and
    // nothing is allocated but the index.
    const qsizetype before = m_plumets.size();
    QList<Plumet> list = withoutDuplicates(std::exchange(m_plumets, {}));
    bool changed = list.size() != before;
    QList<bool> removed(list.size(), false);
    QHash<QUuid, qsizetype> index;
    index.reserve(list.size() + serverPlumets.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        index.insert(list[i].id, i);
    // Deleted only after the save, so that the file never names a file that is gone.
    QList<QUuid> foldersToRemove;

    for (const QUuid &id : serverDeletedIDs) {
        const auto it = index.constFind(id);
        if (it == index.constEnd())
            continue;
        foldersToRemove.append(id);
        removed[*it] = true;
        index.erase(it);
        changed = true;
    }

    const auto taken = [&](const Plumet &s) { return !skippingIDs.contains(s.id) && !serverDeletedIDs.contains(s.id); };
    qsizetype arriving = 0;
    for (const Plumet &s : std::as_const(serverPlumets))
        arriving += taken(s) && !index.contains(s.id) ? 1 : 0;
    if (arriving > 0) {
        list.reserve(list.size() + arriving);
        removed.reserve(list.size() + arriving);
    }

    int unstorable = 0;
    for (Plumet &s : serverPlumets) {
        if (!taken(s))
            continue;
        // The store keeps only what it can read back.
        if (!NotesFile::canHold(s.createdAt) || !NotesFile::canHold(s.updatedAt)) {
            ++unstorable;
            continue;
        }
        const auto it = index.constFind(s.id);
        if (it == index.constEnd()) {
            index.insert(s.id, list.size());
            list.append(std::move(s));
            removed.append(false);
            changed = true;
            continue;
        }
        if (!serverWins(s, std::as_const(list)[*it]))
            continue;
        Plumet &l = list[*it];
        if (!s.attachment) {
            if (l.attachment && !l.attachment->remoteKey)
                s.attachment = std::move(l.attachment); // never uploaded: the next push sends it
            else if (l.attachment)
                foldersToRemove.append(s.id); // removed on another device
        } else if (l.attachment && l.attachment->filename == s.attachment->filename
                   && l.attachment->sizeBytes == s.attachment->sizeBytes) {
            s.attachment->localPath = std::move(l.attachment->localPath);
            if (l.attachment->remoteKey)
                s.attachment->remoteKey = std::move(l.attachment->remoteKey);
        }
        l = std::move(s);
        changed = true;
    }
    if (unstorable > 0)
        m_log.error(
            QStringLiteral("merge: left out %1 server notes with a date outside the years 1-9999").arg(unstorable));
    if (serverPlumets.size() >= kLargeList)
        HeapTrim::soon(); // the pulled document and the lists built here are freed by then
    serverPlumets = QList<Plumet>();

    // The notes file already holds an unchanged list, unless its last write failed: a pull that
    // brings nothing new writes nothing (with 9,999 notes the file is several megabytes).
    if (!changed && isInDisplayOrder(list)) {
        m_plumets = std::move(list);
        if (m_lastSaveFailed)
            save();
        return;
    }
    setPlumets(keptInDisplayOrder(std::move(list), removed));
    if (save()) {
        for (const QUuid &id : std::as_const(foldersToRemove))
            removeNoteFolder(id);
    }
}

void PlumetStore::setSyncState(const QUuid &id, Plumet::SyncState state)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    if (m_plumets[i].syncState != state) {
        m_plumets[i].syncState = state;
        Q_EMIT plumetsChanged();
    }
    saveSyncMark();
}

void PlumetStore::markAttachmentUploaded(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || !m_plumets.at(i).attachment)
        return;
    auto &attachment = *m_plumets[i].attachment;
    if (attachment.remoteKey == QStringLiteral("synced"))
        return;
    attachment.remoteKey = QStringLiteral("synced");
    Q_EMIT plumetsChanged();
    saveSyncMark();
}

void PlumetStore::saveSyncMark()
{
    if (m_syncMarkDeferrals > 0)
        m_syncMarksPending = true;
    else
        save();
}

void PlumetStore::beginDeferringSyncMarks() { ++m_syncMarkDeferrals; }

void PlumetStore::endDeferringSyncMarks()
{
    if (m_syncMarkDeferrals > 0)
        --m_syncMarkDeferrals;
    if (m_syncMarkDeferrals == 0)
        flushSyncMarks();
}

void PlumetStore::flushSyncMarks()
{
    if (m_syncMarksPending)
        save();
}

void PlumetStore::refreshFromServer(SyncEngineLink *sync)
{
    if (!sync)
        return;
    Tasks::start(this, sync->listPlumets(), QStringLiteral("Pull"));
}
