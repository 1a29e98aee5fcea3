#include "notes/PlumetStore.h"

#include "foundation/AnalyticsHook.h"
#include "foundation/Tasks.h"
#include "notes/PlumetOrder.h"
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
#include <sys/stat.h>
#include <utility>

using namespace PlumetOrder;

namespace {

QDateTime now() { return Clock::shared().now(); }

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
    connect(&m_writer, &NotesFileWriter::changedElsewhere, this, [this] { m_fileChangedElsewhere = true; });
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
    if (m_currentAccountScope && (m_lastSaveFailed || m_pendingDeletesFailure))
        m_log.error(QStringLiteral("left an account whose changes could not be saved; they are lost"));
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
        m_writer.expect(QString(), std::nullopt);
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
