#pragma once

#include "account/SessionKeyring.h"
#include "notes/NotesService.h"
#include "notes/Plumet.h"
#include "notes/SyncEngineLink.h"
#include "notes/SyncPassGate.h"
#include "notes/SyncPendingDeleteLedger.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PlumetStore;

// Identifiers of notes deleted on this device in the last `ttl` seconds, by the shared clock.
// A pull ignores the service's live entries for them so a deletion is not undone by a pull that
// raced it.
class RecentlyDeletedTombstones
{
public:
    explicit RecentlyDeletedTombstones(int ttlSeconds = 300)
        : m_ttlSeconds(ttlSeconds)
    {
    }
    // Stamps (or restamps) the id with now.
    void record(const QUuid &id);
    QSet<QUuid> snapshot() const;
    // Drops every entry that is not strictly younger than the ttl.
    void purgeExpired();
    int ttlSeconds() const { return m_ttlSeconds; }

private:
    QHash<QUuid, QDateTime> m_entries;
    int m_ttlSeconds;
};

// The cloud sync engine of the notes: pulls the service's list into the store and pushes local
// changes, attachments and deletions, with the token of the stored session. Lives on the main
// thread; network work runs in coroutines that interleave only where they wait.
//
// Passes come from three triggers (a poll, a debounce after local edits, an immediate request after
// sign-in); each pass pulls and then pushes behind two gates that fold concurrent requests into one
// rerun. A pull or push is bound to the account it started for: it keeps that account's scope and
// token throughout and drops its results when the store's account changed meanwhile.
//
// Failures never reach the caller: they show in lastError, analytics events and the notes' states.
// The engine writes no log.
class SyncService : public QObject, public SyncEngineLink
{
    Q_OBJECT
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(QDateTime lastSyncedAt READ lastSyncedAt NOTIFY lastSyncedAtChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    static constexpr auto enabledKey = "plumetta.syncEnabled";

    using DeviceIdProvider = std::function<QString()>;
    // The account manager's forced refresh of the stored session after a 401 (its result is not
    // looked at; only the session stored afterwards matters).
    using SessionRecovery = std::function<QCoro::Task<void>()>;

    // Milliseconds: the wait after an edit before a pass, the poll, and the requests' time-outs.
    struct Timings
    {
        int debounceMs = 1200;
        int pollMs = 60000;
        NotesService::Timeouts requests;
    };

    // With the store it merges into (which the application points back at the engine) and the
    // account manager's refresh of a refused session (empty: a 401 is an ordinary failed answer).
    // Reads `enabled` from the preferences and starts the poll. `deviceId` is asked on every use.
    SyncService(DeviceIdProvider deviceId, PlumetStore *store, SessionRecovery recovery, Timings timings,
                QObject *parent = nullptr);
    ~SyncService() override;

    // --- observable state ----------------------------------------------------------------------
    bool isSyncing() const { return m_isSyncing; }
    // Invalid until the first push finished.
    QDateTime lastSyncedAt() const { return m_lastSyncedAt; }
    // The text of the last failure; a null string when there is none.
    QString lastError() const { return m_lastError; }
    bool enabled() const { return m_enabled; }
    // Every assignment writes the preference; the signal fires only on a change.
    void setEnabled(bool enabled);

    // --- wiring --------------------------------------------------------------------------------
    PlumetStore *plumetStore() const;

    // --- triggers ------------------------------------------------------------------------------
    // A pass once the debounce interval has passed without another call. A new call restarts only
    // the wait; a pass that has begun runs to its end (its gates pick the edit up in a rerun).
    void scheduleSyncSoon() override;
    // A pass now, without touching the pending debounce.
    void requestImmediateSync();
    // A pull through the pass gate (folded into a pull under way), without a push. The launch's.
    QCoro::Task<void> pullThroughGate();
    // A pull and a push that join a pass under way, or take a pull of the same account that
    // brought the list less than `foldWindowMs` ago as this pull, instead of asking the service
    // again; a pull that failed stands for nothing. The end-of-launch refresh uses it, so a launch
    // costs one list request, and a failed launch pull is made again. False when the engine went
    // away meanwhile.
    QCoro::Task<bool> passNowOrJoin();
    static constexpr int foldWindowMs = 10000;
    // Milliseconds, as given at construction.
    int debounceInterval() const { return m_debounce.interval(); }
    int pollInterval() const { return m_poll.interval(); }

    // --- operations (none of them fails towards the caller, except the download) ---------------
    // Pull the list and merge it into the store.
    QCoro::Task<void> listPlumets() override;
    // Push every pending note, and retry the account's unconfirmed deletions.
    QCoro::Task<void> syncAll();
    // Tombstone the note and delete it on the service; an unconfirmed deletion is kept and retried.
    // While an upload of the note is on its way the deletion waits for its answer, so the upload
    // cannot recreate the note after the service deleted it.
    QCoro::Task<void> deleteRemote(QUuid id) override;
    // Delete the note's file on the service; kept, retried and held back the same way, and the
    // service's listed file of that note is left out of merges meanwhile.
    QCoro::Task<void> deleteRemoteAttachment(QUuid id) override;
    // Tombstones the note and keeps its delete pending, without sending anything.
    void recordPendingDelete(QUuid id) override;
    // Keeps the remote delete of the note's file pending, without sending anything.
    void recordPendingAttachmentDelete(QUuid id) override;
    // The note's local file, downloading it first when it is not on disk; nothing when the note has
    // no attachment. Throws SyncError, or the store's error when the file cannot be stored. A
    // download is kept only while the note still holds the file that was asked for; otherwise it
    // is dropped and SyncError::notReady thrown.
    QCoro::Task<std::optional<QString>> downloadAttachment(Plumet plumet);

    // The session token of the stored session ("cas_…"), read now away from the main thread;
    // nothing when there is none or it cannot be read.
    QCoro::Task<std::optional<QString>> casBearerToken();

    // The tombstones (tests read them).
    const RecentlyDeletedTombstones &recentlyDeleted() const { return m_recentlyDeleted; }
    // Identifiers whose deletion the service has not confirmed, for the store's current account:
    // of notes, and of notes whose file was removed.
    QSet<QUuid> pendingDeletes() const override;
    QSet<QUuid> pendingAttachmentDeletes() const override;
    void forgetPendingAttachmentDelete(QUuid id) override;
    std::optional<SaveFailure> savePendingDeletes() override;

Q_SIGNALS:
    void isSyncingChanged();
    void lastSyncedAtChanged();
    void lastErrorChanged();
    void enabledChanged();
    // A gated pass ended; `pulled` and `pushed` say which of its steps ran rather than folded.
    void passFinished(bool pulled, bool pushed);
    // Pushes have kept failing for more than five minutes: worth an automatic diagnostics report
    // for this reason. Emitted on the next turn of the event loop, so the failing push goes on.
    void stallReported(const QString &reason);
    // Internal: a shared session recovery ended.
    void sessionRecoveryFinished();
    // Internal: an upload of this note ended (a null id when the engine goes away).
    void uploadSettled(QUuid id);
    // Internal: a gate went idle, or the engine goes away.
    void gateSettled();

private:
    // What a pull, push or delete is bound to.
    struct Binding
    {
        QString scope;
        QString accountId;
        QString token;
        QString deviceId;
    };
    struct SessionRead
    {
        enum class Outcome { found, none, unreadable };
        Outcome outcome = Outcome::none;
        QString token;
        QString accountId;
    };
    // `gone`: the engine went away while the session was read.
    enum class BindFailure { none, off, noSession, unreadable, noDevice, noStore, otherAccount, gone };
    struct Bound
    {
        std::optional<Binding> binding;
        BindFailure why = BindFailure::none;
    };
    struct UploadResult
    {
        enum class Kind {
            uploaded,
            skipped,        // deleted or edited before its turn
            failed,         // `error` holds the text
            accountChanged, // the store's account changed: the push stops without marks
        };
        Kind kind = Kind::skipped;
        QString error;
    };

    QCoro::Task<void> runGatedPass();
    // The pull's answer into the store, decoded and compared off the main thread.
    QCoro::Task<void> mergePulledList(QByteArray body, Binding binding);
    // Run the step through its gate; false when it folded into a run under way.
    QCoro::Task<bool> gatedPull();
    QCoro::Task<bool> gatedPush();
    // False when the engine went away meanwhile.
    QCoro::Task<bool> waitForIdle(const SyncPassGate &gate);
    // Suspends until a gate settles. Not a queued signal: queued calls to an object that is being
    // destroyed are dropped, which would leave the waiter suspended for ever.
    struct GateSettled
    {
        SyncService *service;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { service->m_gateWaiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    void settleGate();
    void wakeGateWaiters();
    // The stored session, read on the keyring's thread: the keyring may take its whole bound to
    // answer, and the main thread must go on meanwhile.
    QCoro::Task<SessionRead> readSession();
    // Callers check that the engine is still there after awaiting these.
    QCoro::Task<Bound> bind();
    QCoro::Task<std::optional<Binding>> bindForPass();
    bool stillBound(const Binding &binding) const;

    // Sends through `send` with the binding's token; after a 401 asks once for a recovery shared by
    // every 401 of the moment and retries once with the new token of the same account.
    // (Callers pass a named Sender: GCC 12 destroys a converted temporary argument of a coroutine
    // twice.)
    using Sender = std::function<QCoro::Task<NotesService::Answer>(QString)>;
    QCoro::Task<NotesService::Answer> withRecovery(Binding *binding, Sender send);
    QCoro::Task<void> recoverSession();

    QCoro::Task<UploadResult> upload(Plumet copy, Binding *binding);
    struct FileUpload
    {
        std::optional<QString> failure;
        bool accountChanged = false; // the store's account changed: the push stops without marks
    };
    // The file part of an upload, once its metadata was accepted; marks the note's file uploaded
    // when the note still holds it.
    QCoro::Task<FileUpload> uploadFile(QUuid id, Plumet::Attachment attachment, Binding *binding);
    // False when the store's account changed meanwhile.
    QCoro::Task<bool> retryPendingDeletes(Binding *binding);
    QCoro::Task<bool> sendDelete(QUuid id, Binding binding);
    QCoro::Task<bool> sendAttachmentDelete(QUuid id, Binding binding);
    // False when the engine went away meanwhile.
    QCoro::Task<bool> waitWhileUploading(QUuid id);
    void noteSyncFailureForDiagnostics();

    void setIsSyncing(bool value);
    void setLastError(const QString &text);
    void setLastSyncedAt(const QDateTime &at);

    DeviceIdProvider m_deviceId;
    NotesService m_notes;
    SessionKeyring m_keyring{QStringLiteral("plumetta"), std::nullopt, nullptr};
    QPointer<PlumetStore> m_store;
    const SessionRecovery m_sessionRecovery;

    bool m_isSyncing = false;
    QDateTime m_lastSyncedAt;
    QString m_lastError;
    bool m_enabled = false;

    SyncPassGate m_pullGate;
    SyncPassGate m_pushGate;
    // The account scope and the time of the last pull that got an answer from the service.
    QString m_lastPullScope;
    QDateTime m_lastPullAt;
    bool m_goingAway = false;
    std::vector<std::coroutine_handle<>> m_gateWaiters;
    RecentlyDeletedTombstones m_recentlyDeleted;
    QTimer m_debounce;
    QTimer m_poll;
    bool m_recoveryInFlight = false;
    int m_consecutiveSyncFailureCount = 0;
    QDateTime m_consecutiveSyncFailureFirstAt;
    SyncPendingDeleteLedger m_pendingDeleteLedger;
    // Notes whose upload (metadata, then file) is on its way, with the number of such uploads.
    QHash<QUuid, int> m_uploadsInFlight;
};
