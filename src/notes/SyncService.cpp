#include "notes/SyncService.h"

#include "account/StoredSession.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/Tasks.h"
#include "notes/NotesServiceWire.h"
#include "notes/PlumetStore.h"
#include "notes/SyncAnswer.h"
#include "notes/SyncError.h"
#include "notes/SyncPendingDeletes.h"
#include "notes/SyncPullPlan.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>

#include <utility>

#include <qcoro/qcorosignal.h>

namespace {

using Answer = NotesService::Answer;

// The fields a user edit can change; the sync state and the upload marker are the engine's own.
bool sameContent(const Plumet &a, const Plumet &b)
{
    if (a.id != b.id || a.title != b.title || a.text != b.text || a.color != b.color || a.pinned != b.pinned
        || a.updatedAt != b.updatedAt || a.createdAt != b.createdAt
        || a.attachment.has_value() != b.attachment.has_value())
        return false;
    if (!a.attachment)
        return true;
    return a.attachment->filename == b.attachment->filename && a.attachment->mimeType == b.attachment->mimeType
        && a.attachment->sizeBytes == b.attachment->sizeBytes && a.attachment->localPath == b.attachment->localPath;
}

bool isPending(const Plumet &p)
{
    if (p.syncState != Plumet::SyncState::synced)
        return true;
    return p.attachment && !p.attachment->remoteKey && p.attachment->localPath
        && QFile::exists(*p.attachment->localPath);
}

// Defers the store's writes of sync marks for as long as it lives.
class SyncMarkDeferral
{
public:
    explicit SyncMarkDeferral(PlumetStore *store)
        : m_store(store)
    {
        if (m_store)
            m_store->beginDeferringSyncMarks();
    }
    ~SyncMarkDeferral()
    {
        if (m_store)
            m_store->endDeferringSyncMarks();
    }
    SyncMarkDeferral(const SyncMarkDeferral &) = delete;
    SyncMarkDeferral &operator=(const SyncMarkDeferral &) = delete;

private:
    QPointer<PlumetStore> m_store;
};

} // namespace

// --- tombstones ----------------------------------------------------------------------------------

void RecentlyDeletedTombstones::record(const QUuid &id) { m_entries.insert(id, Clock::shared().now()); }

QSet<QUuid> RecentlyDeletedTombstones::snapshot() const
{
    QSet<QUuid> ids;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        ids.insert(it.key());
    return ids;
}

void RecentlyDeletedTombstones::purgeExpired()
{
    const QDateTime cutoff = Clock::shared().now().addSecs(-m_ttlSeconds);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it.value() <= cutoff)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

// --- the engine ----------------------------------------------------------------------------------

SyncService::SyncService(DeviceIdProvider deviceId, PlumetStore *store, SessionRecovery recovery, Timings timings,
                         QObject *parent)
    : QObject(parent)
    , m_deviceId(std::move(deviceId))
    , m_notes(timings.requests)
    , m_store(store)
    , m_sessionRecovery(std::move(recovery))
{
    m_enabled = Preferences::shared().boolValue(QLatin1String(enabledKey), false);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(timings.debounceMs);
    connect(&m_debounce, &QTimer::timeout, this,
            [this] { Tasks::start(this, runGatedPass(), QStringLiteral("Sync pass")); });
    m_poll.setInterval(timings.pollMs);
    connect(&m_poll, &QTimer::timeout, this,
            [this] { Tasks::start(this, runGatedPass(), QStringLiteral("Sync pass")); });
    m_poll.start();
}

SyncService::~SyncService()
{
    // What a full disk kept in memory gets one more try, and the store, which may outlive the
    // engine (the application makes it first), is no longer pointed at it.
    if (m_store) {
        m_pendingDeleteLedger.saveUnsaved(m_store);
        if (m_store->syncService() == static_cast<SyncEngineLink *>(this))
            m_store->setSyncService(nullptr);
    }
    // Deletions waiting for an upload wake up, see that the engine is gone and end. Their QPointer
    // is still set while this destructor runs, so the null id is what tells them.
    m_goingAway = true;
    Q_EMIT uploadSettled(QUuid());
    Q_EMIT gateSettled();
    // At once: they see the engine going and end without touching it again.
    wakeGateWaiters();
}

void SyncService::settleGate()
{
    Q_EMIT gateSettled();
    // On a later turn, so a waiter never runs inside the pass that just ended; one that registers
    // meanwhile is woken too and looks at its gate again.
    if (!m_gateWaiters.empty())
        QMetaObject::invokeMethod(this, &SyncService::wakeGateWaiters, Qt::QueuedConnection);
}

void SyncService::wakeGateWaiters()
{
    const auto waiters = std::exchange(m_gateWaiters, {});
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

void SyncService::setEnabled(bool enabled)
{
    Preferences::shared().setValue(QLatin1String(enabledKey), enabled);
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

PlumetStore *SyncService::plumetStore() const { return m_store; }

void SyncService::setIsSyncing(bool value)
{
    if (m_isSyncing == value)
        return;
    m_isSyncing = value;
    Q_EMIT isSyncingChanged();
}

void SyncService::setLastError(const QString &text)
{
    if (m_lastError == text && m_lastError.isNull() == text.isNull())
        return;
    m_lastError = text;
    Q_EMIT lastErrorChanged();
}

void SyncService::setLastSyncedAt(const QDateTime &at)
{
    if (m_lastSyncedAt == at)
        return;
    m_lastSyncedAt = at;
    Q_EMIT lastSyncedAtChanged();
}

void SyncService::scheduleSyncSoon()
{
    // Restarting the timer cancels only the wait; a pass already under way is not touched.
    m_debounce.start();
}

std::optional<SaveFailure> SyncService::savePendingDeletes() { return m_pendingDeleteLedger.saveUnsaved(m_store); }

void SyncService::requestImmediateSync() { Tasks::start(this, runGatedPass(), QStringLiteral("Sync pass")); }

QCoro::Task<void> SyncService::runGatedPass()
{
    const QPointer<SyncService> self(this);
    const bool pulled = co_await gatedPull();
    if (!self)
        co_return;
    const bool pushed = co_await gatedPush();
    if (!self)
        co_return;
    Q_EMIT passFinished(pulled, pushed);
}

QCoro::Task<bool> SyncService::gatedPull()
{
    const QPointer<SyncService> self(this);
    if (!m_pullGate.tryBegin())
        co_return false;
    do {
        co_await listPlumets();
        if (!self)
            co_return true;
    } while (m_pullGate.finishRun());
    settleGate();
    co_return true;
}

QCoro::Task<bool> SyncService::gatedPush()
{
    const QPointer<SyncService> self(this);
    if (!m_pushGate.tryBegin())
        co_return false;
    do {
        co_await syncAll();
        if (!self)
            co_return true;
    } while (m_pushGate.finishRun());
    settleGate();
    co_return true;
}

QCoro::Task<void> SyncService::pullThroughGate() { co_await gatedPull(); }

QCoro::Task<bool> SyncService::waitForIdle(const SyncPassGate &gate)
{
    const QPointer<SyncService> self(this);
    while (gate.isRunning()) {
        co_await GateSettled{this};
        if (!self || m_goingAway)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SyncService::passNowOrJoin()
{
    const QPointer<SyncService> self(this);
    // The pull: one of this account that has just succeeded stands for it; one under way is
    // awaited first, and pulled again after when it failed.
    if (m_pullGate.isRunning() && !co_await waitForIdle(m_pullGate))
        co_return false;
    const auto scope = m_store ? m_store->currentAccountScope() : std::nullopt;
    const bool justPulled = scope && m_lastPullAt.isValid() && *scope == m_lastPullScope
        && m_lastPullAt.msecsTo(Clock::shared().now()) < foldWindowMs;
    if (!justPulled) {
        co_await gatedPull();
        if (!self || m_goingAway)
            co_return false;
    }
    // The push: the one under way, else one now.
    if (m_pushGate.isRunning())
        co_return co_await waitForIdle(m_pushGate);
    co_await gatedPush();
    co_return self && !m_goingAway;
}

// --- session ---------------------------------------------------------------------------------------

QCoro::Task<SyncService::SessionRead> SyncService::readSession()
{
    const SessionKeyring::Job<SessionRead> read = [](KeychainStorage &storage) {
        SessionRead out;
        const auto stored = storage.readJSON<StoredSession>(KeychainStorage::Keys::session);
        if (stored.isUnreadable()) {
            // The keychain did not answer: the session may well exist, so this is not "signed out".
            out.outcome = SessionRead::Outcome::unreadable;
            return out;
        }
        if (!stored.isFound() || !stored.value)
            return out;
        const QString cas = stored.value->cas();
        if (cas.isEmpty() || !cas.startsWith(QLatin1String("cas_")))
            return out;
        out.outcome = SessionRead::Outcome::found;
        out.token = cas;
        out.accountId = stored.value->account().corvaneAccountId().raw();
        return out;
    };
    co_return co_await m_keyring.run(read);
}

QCoro::Task<std::optional<QString>> SyncService::casBearerToken()
{
    const SessionRead s = co_await readSession();
    if (s.outcome != SessionRead::Outcome::found)
        co_return std::nullopt;
    co_return s.token;
}

QCoro::Task<SyncService::Bound> SyncService::bind()
{
    const QPointer<SyncService> self(this);
    if (!m_enabled)
        co_return Bound{std::nullopt, BindFailure::off};
    if (!m_store)
        co_return Bound{std::nullopt, BindFailure::noStore};
    const SessionRead session = co_await readSession();
    if (!self)
        co_return Bound{std::nullopt, BindFailure::gone};
    // Looked at again: either may have changed while the keyring answered.
    if (!m_enabled)
        co_return Bound{std::nullopt, BindFailure::off};
    if (!m_store)
        co_return Bound{std::nullopt, BindFailure::noStore};
    if (session.outcome == SessionRead::Outcome::unreadable)
        co_return Bound{std::nullopt, BindFailure::unreadable};
    if (session.outcome == SessionRead::Outcome::none)
        co_return Bound{std::nullopt, BindFailure::noSession};
    // The notes in the store must belong to the account whose token would carry them.
    const auto storeScope = m_store->currentAccountScope();
    const auto sessionScope = PlumetStore::normalizedScope(session.accountId);
    if (!storeScope || !sessionScope || *storeScope != *sessionScope)
        co_return Bound{std::nullopt, BindFailure::otherAccount};
    Binding b;
    b.scope = *storeScope;
    b.accountId = session.accountId;
    b.token = session.token;
    b.deviceId = m_deviceId ? m_deviceId() : QString();
    co_return Bound{b, BindFailure::none};
}

bool SyncService::stillBound(const Binding &binding) const
{
    return m_store && m_store->currentAccountScope() == binding.scope;
}

QCoro::Task<Answer> SyncService::withRecovery(Binding *binding, Sender send)
{
    const QPointer<SyncService> self(this);
    const QString sent = binding->token;
    Answer first = co_await send(sent);
    if (!self || !first.isHttp() || first.status != 401 || !m_sessionRecovery)
        co_return first;

    // Another request may have refreshed the session since this one was sent: use its token
    // instead of asking for a refresh of our own.
    SessionRead now = co_await readSession();
    if (!self)
        co_return first;
    const bool alreadyFresh
        = now.outcome == SessionRead::Outcome::found && now.accountId == binding->accountId && now.token != sent;
    if (!alreadyFresh) {
        co_await recoverSession();
        if (!self)
            co_return first;
        now = co_await readSession();
        if (!self)
            co_return first;
    }
    // Never retry with a token of another account.
    if (now.outcome != SessionRead::Outcome::found || now.accountId != binding->accountId)
        co_return first;
    if (!sent.isEmpty() && now.token == sent)
        co_return first;
    binding->token = now.token;
    co_return co_await send(now.token);
}

QCoro::Task<void> SyncService::recoverSession()
{
    const QPointer<SyncService> self(this);
    if (m_recoveryInFlight) {
        co_await qCoro(this, &SyncService::sessionRecoveryFinished);
        co_return;
    }
    m_recoveryInFlight = true;
    const SessionRecovery recovery = m_sessionRecovery;
    try {
        co_await recovery();
    } catch (...) {
        // Its outcome is read from the stored session, not from here.
    }
    if (!self)
        co_return;
    m_recoveryInFlight = false;
    Q_EMIT sessionRecoveryFinished();
}

// --- pull ----------------------------------------------------------------------------------------

// The binding of a pull or push; an unreadable secret store is reported, a missing session is not.
QCoro::Task<std::optional<SyncService::Binding>> SyncService::bindForPass()
{
    const Bound bound = co_await bind();
    if (bound.why == BindFailure::unreadable)
        setLastError(SyncError::notReady().errorDescription());
    co_return bound.binding;
}

QCoro::Task<void> SyncService::listPlumets()
{
    const QPointer<SyncService> self(this);
    const auto bound = co_await bindForPass();
    if (!self || !bound)
        co_return;
    Binding binding = *bound;
    if (binding.deviceId.isEmpty())
        co_return;

    const QString deviceId = binding.deviceId;
    const Sender send = [notes = m_notes, deviceId](QString token) { return notes.list(token, deviceId); };
    Answer answer = co_await withRecovery(&binding, send);
    if (!self)
        co_return;
    if (answer.isSuccess()) {
        // Only a pull that brought the list counts as one, for passNowOrJoin().
        m_lastPullScope = binding.scope;
        m_lastPullAt = Clock::shared().now();
    }
    if (answer.kind == Answer::Kind::transferFailed) {
        setLastError(answer.errorText);
        co_return;
    }
    if (!answer.isSuccess()) {
        setLastError(NotesServiceWire::parseErrorMessage(answer.body).value_or(QStringLiteral("Server error")));
        co_return;
    }
    if (!stillBound(binding))
        co_return; // the account changed while the list was on its way: it is not this store's
    // Handed over, so that its bytes are freed once parsed.
    co_await mergePulledList(std::exchange(answer.body, QByteArray()), binding);
}

// Decoding the list and comparing it with the store's notes takes a long list's main thread for a
// fifth of a second: a worker does both against the store's list of this moment, and the main
// thread only puts a change in place. An edit made meanwhile gives the store another list, and the
// work starts again from that one; should edits keep coming, the last try runs here.
QCoro::Task<void> SyncService::mergePulledList(QByteArray body, Binding binding)
{
    const QPointer<SyncService> self(this);
    constexpr int kTries = 3;
    SyncPullPlan::List list;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        const QList<Plumet> basis = m_store->plumets();
        // Taken afresh with the list each try plans against, so a note deleted or a file removed
        // while an earlier try was planned stays out too. A file removed here whose removal the
        // service has not confirmed is not taken back from it.
        const QSet<QUuid> removedFiles
            = m_pendingDeleteLedger.ids(m_store, binding.scope, SyncPendingDeletes::attachmentsFileName);
        m_recentlyDeleted.purgeExpired();
        QSet<QUuid> skipping = m_recentlyDeleted.snapshot();
        skipping.unite(m_pendingDeleteLedger.ids(m_store, binding.scope, SyncPendingDeletes::fileName));
        // The answer's bytes go to the first try; a later one plans the list the first one read.
        SyncPullPlan::Source source;
        if (list)
            source = list;
        else
            source = std::exchange(body, QByteArray());
        SyncPullPlan planned;
        if (attempt < kTries) {
            planned.start(std::move(source), basis, removedFiles, skipping);
            co_await qCoro(&planned, &SyncPullPlan::finished);
        } else {
            planned.outcome() = SyncPullPlan::run(std::move(source), basis, removedFiles, skipping);
        }
        SyncPullPlan::Outcome &outcome = planned.outcome();
        list = outcome.list;
        if (!self)
            co_return;
        for (const QString &entry : std::as_const(outcome.skipped))
            Log(QStringLiteral("sync")).warn(QStringLiteral("notes list: an entry was left out (%1)").arg(entry));
        if (outcome.decodeError) {
            Log(QStringLiteral("sync")).warn(QStringLiteral("notes list refused: %1").arg(*outcome.decodeError));
            setLastError(*outcome.decodeError);
            co_return;
        }
        if (!stillBound(binding))
            co_return;
        if (m_store->applyMergeOf(basis, std::move(outcome.merge)))
            co_return;
    }
}

// --- push ----------------------------------------------------------------------------------------

QCoro::Task<void> SyncService::syncAll()
{
    const QPointer<SyncService> self(this);
    const auto bound = co_await bindForPass();
    if (!self || !bound)
        co_return;
    Binding binding = *bound;
    setIsSyncing(true);
    setLastError(QString());
    // The notes file is written with the marks about once a second rather than twice per note.
    const SyncMarkDeferral deferral(m_store);
    QElapsedTimer sinceFlush;
    sinceFlush.start();

    bool finished = false;
    const bool stillSameAccount = co_await retryPendingDeletes(&binding);
    if (!self)
        co_return;
    if (stillSameAccount && stillBound(binding)) {
        QList<Plumet> pending;
        for (const Plumet &p : m_store->plumets()) {
            if (isPending(p))
                pending.append(p);
        }
        bool accountChanged = false;
        for (qsizetype i = 0; i < pending.size() && !accountChanged; ++i) {
            const UploadResult result = co_await upload(pending.at(i), &binding);
            if (!self)
                co_return;
            switch (result.kind) {
            case UploadResult::Kind::uploaded:
                m_consecutiveSyncFailureCount = 0;
                m_consecutiveSyncFailureFirstAt = QDateTime();
                break;
            case UploadResult::Kind::skipped: break;
            case UploadResult::Kind::failed:
                setLastError(result.error);
                AnalyticsHook::track(QStringLiteral("sync_failed"), {{QStringLiteral("error"), result.error}});
                noteSyncFailureForDiagnostics();
                break;
            case UploadResult::Kind::accountChanged:
                // Nothing more of this account is marked or sent.
                accountChanged = true;
                break;
            }
            if (sinceFlush.elapsed() >= 1000 && m_store) {
                m_store->flushSyncMarks();
                sinceFlush.restart();
            }
        }
        finished = !accountChanged;
    }
    QMetaObject::invokeMethod(
        this,
        [this, finished] {
            setIsSyncing(false);
            if (finished)
                setLastSyncedAt(Clock::shared().now());
        },
        Qt::QueuedConnection);
}

QCoro::Task<SyncService::UploadResult> SyncService::upload(Plumet copy, Binding *binding)
{
    const QPointer<SyncService> self(this);
    using Kind = UploadResult::Kind;
    if (binding->token.isEmpty() || binding->deviceId.isEmpty())
        co_return UploadResult{Kind::failed, SyncError::notAuthenticated().errorDescription()};
    if (!stillBound(*binding))
        co_return UploadResult{Kind::accountChanged, {}};
    const auto before = m_store->plumet(copy.id);
    if (!before)
        co_return UploadResult{Kind::skipped, {}}; // deleted meanwhile: nothing to send
    if (!sameContent(*before, copy)) {
        // Edited since the copy was taken: the next pass sends the new version.
        scheduleSyncSoon();
        co_return UploadResult{Kind::skipped, {}};
    }
    m_store->setSyncState(copy.id, Plumet::SyncState::uploading);
    // A deletion of this note or its file waits until the service answered what is sent here.
    ++m_uploadsInFlight[copy.id];
    const auto settle = qScopeGuard([this, self, id = copy.id] {
        if (!self)
            return;
        if (--m_uploadsInFlight[id] <= 0)
            m_uploadsInFlight.remove(id);
        Q_EMIT uploadSettled(id);
    });

    const QString deviceId = binding->deviceId;
    const Plumet sent = copy;
    std::optional<QString> failure;
    const Sender sendMeta
        = [notes = m_notes, sent, deviceId](QString token) { return notes.upsert(sent, token, deviceId); };
    const Answer meta = co_await withRecovery(binding, sendMeta);
    if (!self)
        co_return UploadResult{Kind::skipped, {}};
    failure = SyncAnswer::errorOf(meta);

    // A note deleted while its metadata was on the way gets no file: its deletion is waiting.
    if (!failure && copy.attachment && copy.attachment->localPath && stillBound(*binding) && m_store->plumet(copy.id)) {
        const FileUpload file = co_await uploadFile(copy.id, *copy.attachment, binding);
        if (!self)
            co_return UploadResult{Kind::skipped, {}};
        if (file.accountChanged)
            co_return UploadResult{Kind::accountChanged, {}};
        failure = file.failure;
    }

    if (!stillBound(*binding))
        co_return UploadResult{Kind::accountChanged, {}};
    const auto after = m_store->plumet(copy.id);
    if (after && sameContent(*after, copy)) {
        m_store->setSyncState(copy.id, failure ? Plumet::SyncState::failed : Plumet::SyncState::synced);
    } else if (after) {
        // Edited while it was on its way: what was sent is not what the store holds.
        if (after->syncState == Plumet::SyncState::uploading)
            m_store->setSyncState(copy.id, Plumet::SyncState::localOnly);
        scheduleSyncSoon();
    }
    if (failure)
        co_return UploadResult{Kind::failed, *failure};
    AnalyticsHook::track(QStringLiteral("sync_uploaded"),
                         {{QStringLiteral("has_attachment"), copy.attachment.has_value()}});
    co_return UploadResult{Kind::uploaded, {}};
}

void SyncService::noteSyncFailureForDiagnostics()
{
    const QDateTime now = Clock::shared().now();
    ++m_consecutiveSyncFailureCount;
    if (!m_consecutiveSyncFailureFirstAt.isValid())
        m_consecutiveSyncFailureFirstAt = now;
    if (m_consecutiveSyncFailureCount < 3)
        return;
    if (m_consecutiveSyncFailureFirstAt.msecsTo(now) > 300 * 1000) {
        // Not waited for: the push goes on at once.
        QTimer::singleShot(0, this, [this] { Q_EMIT stallReported(QStringLiteral("sync_stalled")); });
    }
}
