#include "notes/PlumetStore.h"

#include "foundation/AnalyticsHook.h"
#include "foundation/Tasks.h"
#include "notes/NotesFile.h"
#include "notes/SyncEngineLink.h"
#include "platform/Clock.h"
#include "platform/HeapTrim.h"
#include "platform/OwnFiles.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <utility>

namespace {

// From this many notes a load or a merge frees enough heap to be worth giving back.
constexpr qsizetype kLargeList = 500;

QDateTime now() { return Clock::shared().now(); }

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
// A note's place in a list being sorted for display: its key, taken once, and where it is now.
struct OrderKey
{
    DisplayKey key;
    qsizetype index;
};

void sortForDisplay(std::vector<OrderKey> &keys)
{
    std::stable_sort(keys.begin(), keys.end(),
                     [](const OrderKey &a, const OrderKey &b) { return displayedBefore(a.key, b.key); });
}

QList<Plumet> keptInDisplayOrder(QList<Plumet> plumets, const QList<bool> &drop)
{
    std::vector<OrderKey> keys;
    keys.reserve(plumets.size());
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        if (drop.isEmpty() || !drop[i])
            keys.push_back({DisplayKey(plumets[i]), i});
    }
    sortForDisplay(keys);
    QList<Plumet> sorted;
    sorted.reserve(qsizetype(keys.size()));
    for (const OrderKey &k : keys)
        sorted.append(std::move(plumets[k.index]));
    return sorted;
}

// `list` with the note at `at` replaced by `note` (added when `at` is the list's size), in display
// order. The list is only read: the panel's view shares it, and changing it in place would first
// copy every note (implicit sharing). Each note is copied once, into the new list.
QList<Plumet> withNoteInDisplayOrder(const QList<Plumet> &list, qsizetype at, Plumet note)
{
    std::vector<OrderKey> keys;
    keys.reserve(size_t(list.size()) + 1);
    for (qsizetype i = 0; i < list.size(); ++i)
        keys.push_back({DisplayKey(i == at ? note : list.at(i)), i});
    if (at == list.size())
        keys.push_back({DisplayKey(note), at});
    sortForDisplay(keys);
    QList<Plumet> sorted;
    sorted.reserve(qsizetype(keys.size()));
    for (const OrderKey &k : keys) {
        if (k.index == at)
            sorted.append(std::move(note));
        else
            sorted.append(list.at(k.index));
    }
    return sorted;
}

// A server note about to replace the local one keeps what only this device knows of its
// attachment; an attachment removed on another device leaves its folder to be removed.
void carryLocalAttachment(Plumet &server, Plumet &local, QList<QUuid> &foldersToRemove)
{
    if (!server.attachment) {
        if (local.attachment && !local.attachment->remoteKey)
            server.attachment = std::move(local.attachment); // never uploaded: the next push sends it
        else if (local.attachment)
            foldersToRemove.append(server.id); // removed on another device
    } else if (local.attachment && local.attachment->filename == server.attachment->filename
               && local.attachment->sizeBytes == server.attachment->sizeBytes) {
        server.attachment->localPath = std::move(local.attachment->localPath);
        if (local.attachment->remoteKey)
            server.attachment->remoteKey = std::move(local.attachment->remoteKey);
    }
}

} // namespace

PlumetStore::PlumetStore(QObject *parent)
    : PlumetStore(SaveRetry{}, parent)
{
}

PlumetStore::PlumetStore(SaveRetry retry, QObject *parent)
    : QObject(parent)
    , m_retry(retry)
    , m_retryDelayMs(retry.firstMs)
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
    connect(&m_writer, &NotesFileWriter::written, this,
            [this](const QString &, const QString &error, bool ok, int errorNumber) {
                if (ok)
                    return;
                m_saveFailure = SaveFailure{error, errorNumber};
                // Retried while the disk stays full: a retry that fails for the reason already
                // logged adds nothing; every change the user makes meanwhile is logged again.
                if (m_newestWriteIsRetry && error == m_loggedSaveError)
                    return;
                m_loggedSaveError = error;
                m_log.error(QStringLiteral("save error: ") + error);
            });
    connect(&m_writer, &NotesFileWriter::idle, this, &PlumetStore::onSavesWritten);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &PlumetStore::retrySaves);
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
    // Notes written while signed out go into the account signed in, never from one account into
    // another: leaving an account drops its notes from memory.
    QList<Plumet> carried;
    if (!m_currentAccountScope && scope)
        carried = std::exchange(m_plumets, {});
    m_currentAccountScope = scope;
    m_earlierFileOnService.clear();
    forgetSaveFailures();
    if (scope) {
        const QString accounts = m_baseDirectory + QStringLiteral("/Accounts");
        Paths::ensurePrivateDir(accounts);
        const QString folder = accounts + u'/' + *scope;
        Paths::ensurePrivateDir(folder);
        setPaths(folder + QStringLiteral("/plumets.json"), folder + QStringLiteral("/Attachments"));
        OwnFiles::prepareFolder(m_attachmentsRoot);
        const std::optional<QList<Plumet>> loaded = load();
        // Before the signed-out folders are cleared: the carried notes' files move out of them.
        carried = adoptSignedOutNotes(std::move(carried), loaded.value_or(QList<Plumet>()));
        consumeLegacyFlatStoreIfNeeded();
        m_log.info(QStringLiteral("activated account folder"));
        if (carried.isEmpty())
            setPlumets(loaded.value_or(QList<Plumet>()));
        else
            setPlumets(inDisplayOrder(loaded.value_or(QList<Plumet>()) + carried));
        // Only against a notes file that was read: otherwise no note names anything and every
        // file would look like a leftover.
        if (loaded && finishInterruptedDeletes() && finishInterruptedReplaces())
            clearLeftovers();
        if (m_plumets.size() >= kLargeList)
            HeapTrim::soon(); // the file's bytes and its parse are freed by then
        if (!carried.isEmpty()) {
            m_log.info(QStringLiteral("kept %1 notes written while signed out in the account").arg(carried.size()));
            save();
            scheduleSyncSoon();
        }
    } else {
        setPaths(m_baseDirectory + QStringLiteral("/plumets.json"), m_baseDirectory + QStringLiteral("/Attachments"));
        m_log.info(QStringLiteral("signed out; notes stay in memory"));
        setPlumets({});
    }
    Q_EMIT currentAccountScopeChanged();
}

// The signed-out notes as new notes of the account being activated (its paths are set): each is
// to be sent, and its file moves from the signed-out folder into the account's. An identifier the
// account already holds (it never should) is replaced by a new one.
QList<Plumet> PlumetStore::adoptSignedOutNotes(QList<Plumet> carried, const QList<Plumet> &present)
{
    if (carried.isEmpty())
        return carried;
    QSet<QUuid> taken;
    for (const Plumet &p : present)
        taken.insert(p.id);
    const QString signedOutRoot = m_baseDirectory + QStringLiteral("/Attachments");
    for (Plumet &p : carried) {
        const QUuid signedOutId = p.id;
        while (taken.contains(p.id))
            p.id = QUuid::createUuid();
        taken.insert(p.id);
        p.syncState = Plumet::SyncState::localOnly;
        if (!p.attachment)
            continue;
        p.attachment->remoteKey.reset();
        const QString from = signedOutRoot + u'/' + Plumet::idText(signedOutId);
        const QString path = p.attachment->localPath ? QDir::cleanPath(*p.attachment->localPath) : QString();
        if (!path.startsWith(from + u'/'))
            continue;
        const QString to = attachmentFolder(p.id);
        // Only the store's own folder moves, never a link planted in its place.
        struct stat info
        {};
        const bool ownFolder = ::lstat(QFile::encodeName(from).constData(), &info) == 0 && S_ISDIR(info.st_mode);
        if (!ownFolder || ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            const int error = errno;
            m_log.error(QStringLiteral("the file of a note written while signed out could not be kept: ")
                        + (ownFolder ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("not a folder")));
            p.attachment.reset();
            continue;
        }
        p.attachment->localPath = to + path.mid(from.size());
    }
    return carried;
}

void PlumetStore::consumeLegacyFlatStoreIfNeeded()
{
    if (m_didConsumeLegacyStore)
        return;
    m_didConsumeLegacyStore = true;
    Q_EMIT didConsumeLegacyStoreChanged();
    QFile::remove(m_baseDirectory + QStringLiteral("/plumets.json"));
    OwnFiles::removeFolder(m_baseDirectory + QStringLiteral("/Attachments"));
}

// --- the notes file ----------------------------------------------------------------------------

std::optional<QList<Plumet>> PlumetStore::load()
{
    // A link or a pipe at the path is set aside and counts as no file: never read through, never a
    // wait for a writer that does not come.
    const OwnFiles::Read file = OwnFiles::read(m_storeURL);
    if (file.outcome == OwnFiles::Read::Outcome::missing)
        return std::nullopt;
    if (file.outcome == OwnFiles::Read::Outcome::failed) {
        m_log.error(QStringLiteral("load error: ") + file.error);
        setCorruptFileAside();
        return std::nullopt;
    }
    QString reason;
    std::optional<QList<Plumet>> plumets = NotesFile::decode(file.bytes, &reason);
    if (!plumets) {
        m_log.error(QStringLiteral("load error: ") + reason);
        setCorruptFileAside();
        return std::nullopt;
    }
    dropForeignAttachmentPaths(*plumets);
    return inDisplayOrder(withoutDuplicates(std::move(*plumets)));
}

bool PlumetStore::save()
{
    m_syncMarksPending = false;
    if (!m_currentAccountScope)
        return true;
    if (m_saveSuspended) {
        m_log.error(QStringLiteral("save error: the notes file holds unreadable content that was not moved aside"));
        m_lastSaveFailed = true;
        updateSaveProblem();
        return false;
    }
    if (m_syncService)
        m_pendingDeletesFailure = m_syncService->savePendingDeletes();
    // The list of this moment, shared with the store's until the next edit changes it: the worker
    // serialises and writes it, so a long list does not hold the event loop for either. A failure
    // is logged when it comes, and the list stays in memory for the next save, or the retry.
    m_newestWriteIsRetry = m_retrying;
    m_writer.write(m_storeURL, m_plumets);
    updateSaveProblem();
    scheduleRetry();
    return true;
}

void PlumetStore::finishPendingSaves()
{
    // What the written saves set off (a copy put in place) may save again.
    do {
        m_writer.finish();
    } while (!m_writer.isIdle());
    // Every ending that waits for the saves tries a failed one once more: the disk may have room by
    // now, and the wait for the next retry would not come.
    if (!savesFailing())
        return;
    retrySaves();
    do {
        m_writer.finish();
    } while (!m_writer.isIdle());
}

bool PlumetStore::savesFailing() const
{
    return m_currentAccountScope && !m_saveSuspended && (m_lastSaveFailed || m_pendingDeletesFailure);
}

void PlumetStore::retrySaves()
{
    if (!savesFailing())
        return;
    m_retrying = true;
    if (m_lastSaveFailed) {
        save();
    } else if (m_syncService) {
        m_pendingDeletesFailure = m_syncService->savePendingDeletes();
        updateSaveProblem();
        scheduleRetry();
    } else {
        m_pendingDeletesFailure.reset();
        updateSaveProblem();
    }
    m_retrying = false;
}

void PlumetStore::scheduleRetry()
{
    if (!savesFailing()) {
        m_retryTimer.stop();
        m_retryDelayMs = m_retry.firstMs;
        return;
    }
    if (m_retryTimer.isActive())
        return;
    m_retryTimer.start(m_retryDelayMs);
    m_retryDelayMs = std::min(m_retryDelayMs * 2, std::max(m_retry.longestMs, m_retry.firstMs));
}

void PlumetStore::forgetSaveFailures()
{
    m_saveSuspended = false;
    m_lastSaveFailed = false;
    m_saveFailure.reset();
    m_loggedSaveError.clear();
    m_pendingDeletesFailure.reset();
    scheduleRetry();
    updateSaveProblem();
}

QString PlumetStore::saveProblemText(const SaveFailure &failure)
{
    QString why;
    switch (failure.errorNumber) {
    case ENOSPC: why = QStringLiteral("the disk is full"); break;
    case EDQUOT: why = QStringLiteral("your disk quota is used up"); break;
    case EROFS: why = QStringLiteral("the disk is read-only"); break;
    case EACCES:
    case EPERM: why = QStringLiteral("it may not write to its folder"); break;
    case EIO: why = QStringLiteral("the disk reports an error"); break;
    case EISDIR: why = QStringLiteral("a folder is where its file should be"); break;
    default:
        // The system's own words ("Too many open files"), as a part of the sentence.
        why = failure.reason.trimmed();
        while (why.endsWith(u'.'))
            why.chop(1);
        if (why.size() > 1 && why.at(0).isUpper() && why.at(1).isLower())
            why[0] = why.at(0).toLower();
        if (why.isEmpty())
            why = QStringLiteral("the file could not be written");
        break;
    }
    return QStringLiteral("Plumetta can't save your notes: ") + why + u'.';
}

void PlumetStore::updateSaveProblem()
{
    QString sentence;
    if (m_currentAccountScope && m_lastSaveFailed && m_saveSuspended)
        sentence = QStringLiteral("Plumetta can't save your notes: their file can't be read and couldn't be moved "
                                  "aside.");
    else if (m_currentAccountScope && m_lastSaveFailed)
        sentence = saveProblemText(m_saveFailure.value_or(SaveFailure{}));
    else if (m_currentAccountScope && m_pendingDeletesFailure)
        sentence = saveProblemText(*m_pendingDeletesFailure);
    if (sentence == m_saveProblem)
        return;
    m_saveProblem = sentence;
    Q_EMIT saveProblemChanged();
}

// A file or folder that the last save stopped naming goes once that save is on disk, so a kill in
// between never leaves the notes file naming a file that is gone.
void PlumetStore::removeAfterSave(const QString &path, bool folder)
{
    if (!m_writer.isIdle()) {
        m_removeAfterSave.append({path, folder});
        return;
    }
    if (folder)
        OwnFiles::removeFolder(path);
    else
        QFile::remove(path);
}

void PlumetStore::onSavesWritten(bool lastSucceeded)
{
    m_lastSaveFailed = !lastSucceeded;
    if (lastSucceeded) {
        m_saveFailure.reset();
        m_loggedSaveError.clear();
    }
    updateSaveProblem();
    scheduleRetry();
    // A failed write leaves the older file, which may still name them: they wait for one that works.
    if (!lastSucceeded)
        return;
    if (placeLandedCopies()) {
        Q_EMIT plumetsChanged();
        save();
    }
    if (m_removeAfterSave.isEmpty())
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
            OwnFiles::removeFolder(path);
    }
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
    m_plumets = withNoteInDisplayOrder(m_plumets, m_plumets.size(), p);
    Q_EMIT plumetsChanged();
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
    m_earlierFileOnService.remove(id);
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
    Plumet changed = m_plumets.at(i);
    changed.pinned = pinned;
    touch(changed);
    // The whole list is sorted: notes edited in place since the last sort take their places too.
    m_plumets = withNoteInDisplayOrder(m_plumets, i, std::move(changed));
    Q_EMIT plumetsChanged();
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

// --- server state ------------------------------------------------------------------------------

// A server note replaces the local one only when it is strictly newer. Both times carry
// milliseconds (the notes file keeps them), and a local edit is always dated after the version it
// edited, so an unsent edit loses only to a version made after it.
bool PlumetStore::serverWins(const Plumet &server, const Plumet &local) { return server.updatedAt > local.updatedAt; }

void PlumetStore::mergeFromServer(QList<Plumet> serverPlumets, const QSet<QUuid> &skippingIDs,
                                  const QSet<QUuid> &serverDeletedIDs)
{
    // The list is taken out and put back: when the pull brings nothing new no note is copied.
    applyMerge(planMerge(std::exchange(m_plumets, {}), std::move(serverPlumets), skippingIDs, serverDeletedIDs));
}

PlumetStore::MergePlan PlumetStore::planMerge(QList<Plumet> local, QList<Plumet> serverPlumets,
                                              const QSet<QUuid> &skippingIDs, const QSet<QUuid> &serverDeletedIDs)
{
    MergePlan plan;
    // Nothing below writes to `local` unless the merge changes it: a list shared with the store is
    // then never copied.
    const qsizetype before = local.size();
    QList<Plumet> list = withoutDuplicates(std::move(local));
    bool changed = list.size() != before;
    QList<bool> removed(list.size(), false);
    QHash<QUuid, qsizetype> index;
    index.reserve(list.size() + serverPlumets.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        index.insert(std::as_const(list)[i].id, i);

    for (const QUuid &id : serverDeletedIDs) {
        const auto it = index.constFind(id);
        if (it == index.constEnd())
            continue;
        plan.foldersToRemove.append(id);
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

    for (Plumet &s : serverPlumets) {
        if (!taken(s))
            continue;
        // The store keeps only what it can read back.
        if (!NotesFile::canHold(s.createdAt) || !NotesFile::canHold(s.updatedAt)) {
            ++plan.unstorable;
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
        if (!serverWins(s, std::as_const(list)[*it])) {
            const auto &kept = std::as_const(list)[*it].attachment;
            if (s.attachment && kept && !kept->remoteKey)
                plan.earlierFileOnService.append(s.id);
            continue;
        }
        Plumet &l = list[*it];
        carryLocalAttachment(s, l, plan.foldersToRemove);
        l = std::move(s);
        changed = true;
    }
    plan.largeServerList = serverPlumets.size() >= kLargeList;
    serverPlumets = QList<Plumet>();

    plan.changed = changed || !isInDisplayOrder(list);
    plan.plumets = plan.changed ? keptInDisplayOrder(std::move(list), removed) : std::move(list);
    return plan;
}

void PlumetStore::applyMerge(MergePlan plan)
{
    if (plan.unstorable > 0)
        m_log.error(QStringLiteral("merge: left out %1 server notes with a date outside the years 1-9999")
                        .arg(plan.unstorable));
    if (plan.largeServerList)
        HeapTrim::soon(); // the pulled document and the lists built for the merge are freed by then
    for (const QUuid &id : std::as_const(plan.earlierFileOnService))
        m_earlierFileOnService.insert(id);
    // The notes file already holds an unchanged list, unless its last write failed: a pull that
    // brings nothing new writes nothing (with 9,999 notes the file is several megabytes).
    if (!plan.changed) {
        m_plumets = std::move(plan.plumets); // the same list (put back, or shared with it)
        if (m_lastSaveFailed)
            save();
        return;
    }
    m_plumets = std::move(plan.plumets);
    Q_EMIT plumetsChanged();
    if (save()) {
        for (const QUuid &id : std::as_const(plan.foldersToRemove))
            removeNoteFolder(id);
    }
}

bool PlumetStore::applyMergeOf(const QList<Plumet> &basis, MergePlan plan)
{
    // Planned against this very list (shared, so any change since gave the store another one).
    if (m_plumets.constData() != basis.constData() || m_plumets.size() != basis.size())
        return false;
    applyMerge(std::move(plan));
    return true;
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
    // The service's file of the note is this one now.
    m_earlierFileOnService.remove(id);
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
