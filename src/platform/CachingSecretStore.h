#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

// Remembers the answers of another store for the rest of the run, so each item is asked of the
// Secret Service once, however many readers look at it: a launch reads the same few items from
// many places. Definite answers are kept (the bytes, or "no such item"), and so are the answers of
// a keyring that is locked, missing or refuses a session, until keyringChanged() says it may
// answer otherwise; "did not answer" is never kept, so a silent store is asked again next time.
// Writes go through and update what is kept; a write that fails forgets the item, since its state
// is then unknown. Bytes held until writable answer every read at once, and are written at the next
// call that reaches the store and at keyringChanged(); writes reach the store one at a time, in the
// order they were made, so a held write never lands after a newer one. A held write the keyring
// did not answer (it hangs, or another provider is taking its place) is logged and made again on a
// thread of the store's own after a wait that doubles, until the keyring answers it. This is the
// only process that writes these items (one running copy per user), so nothing kept goes stale.
// A spared thread (the main thread of the installed store) never waits on the store behind: what
// is kept answers it, a read that would ask the keyring answers "did not answer" at once and is
// made on the store's own thread, whose answer is kept for the next reader, and its writes and
// deletes are kept at once and made on that thread, in the order they were given.
// Any thread.
class CachingSecretStore : public SecretStore
{
public:
    static constexpr std::chrono::milliseconds defaultFirstRetry{2000};
    static constexpr std::chrono::milliseconds defaultLongestRetry{60000};

    // `backend` must outlive this store. A held write not answered is tried again after
    // `firstRetry`, then after twice as long each time, up to `longestRetry`.
    explicit CachingSecretStore(SecretStore &backend, std::chrono::milliseconds firstRetry = defaultFirstRetry,
                                std::chrono::milliseconds longestRetry = defaultLongestRetry);
    // Ends the tries again and waits for the spared thread's work (one under way finishes first).
    ~CachingSecretStore() override;

    CachingSecretStore(const CachingSecretStore &) = delete;
    CachingSecretStore &operator=(const CachingSecretStore &) = delete;

    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int copy(const QString &service, const QString &account, QByteArray *out) override;
    int remove(const QString &service, const QString &account) override;
    int removeAll(const QString &service) override;
    bool holdUntilWritable(const QString &service, const QString &account, const QByteArray &data) override;

    // The keyring was locked or unlocked, made, or another process provides it now (or the user
    // acts): tells the store behind, forgets the "could not" answers kept, writes what is held, and
    // reads every item in one go while no read of them all went through yet.
    // Blocks on the store; any thread.
    void keyringChanged() override;
    // Forgets the "could not" answers kept (the keyring answers otherwise now, without having
    // changed: the person declined its window). Any thread.
    void forgetCouldNot();
    // Forgets the "could not" answers kept, and passes the offer on.
    void offerUnlock(const QString &service, const QString &account) override;
    bool awaitingPerson() const override { return m_backend.awaitingPerson(); }
    bool preparing() const override { return m_backend.preparing(); }
    void setPromptParent(const QString &windowId) override { m_backend.setPromptParent(windowId); }
    // The store behind keeps items in memory only, or bytes wait here to be written.
    bool keptInMemory() const override { return m_backend.keptInMemory() || holdsUnwritten(); }
    // Reads every item of the program in one go, when the store can (see readAll()): each is
    // kept, and any other reads as absent without asking, until the keyring changes. The launch's
    // many readers then cost one request, not one each.
    void preload();
    // preload() and then deferNewItems() on a thread of their own; until they are through, every
    // use of the store waits for them. Once, before the store is shared with other threads.
    std::shared_future<void> startPreload();
    // Finishes once startPreload()'s work is through (finished already when none was started), so
    // that a thread that may not wait can go on when it is.
    QFuture<void> preloaded() const { return m_preloaded; }
    // True while bytes wait to be written.
    bool holdsUnwritten() const;
    // From now on a new item (one the preload found absent) is kept in memory and answers reads,
    // and nothing held is written, until writeDeferred(): a keyring that confirms each new item
    // asks the person once the launch's window is up, not on the way to it, and the launch's new
    // items go to it together. Only after a preload that read everything (an open keyring): a
    // locked, missing or silent one answers as before.
    void deferNewItems();
    // Ends the deferral and writes what is held, one item after another, after any write in
    // flight; a declined or unanswered creation stops the rest, which stay held (and answer reads)
    // for the run. The user starting a sign-in (offerUnlock) ends the deferral too. Blocks on the
    // store; any thread.
    void writeDeferred();

    // Puts a caching store in front of the process-wide store (once; later calls do nothing),
    // preloaded, told of keyring changes by a watcher on the calling thread's session bus and of
    // unlocks the store asked for; KeyringChanges announces each once it is through. The main
    // thread.
    static void installShared();
    // Starts installShared()'s read of every item on a thread of its own, so that the keyring's
    // answers come while the caller goes on (the tray docks the icon, the services are made).
    // The installed store's first use, on any thread, waits for it. Once, before installShared();
    // the main thread.
    static void preloadShared();
    // preloaded() of the store installShared() puts in front: the launch's services are made once
    // it is through, so they find what the keyring holds while the main thread turns meanwhile.
    static QFuture<void> sharedPreloaded();
    // writeDeferred() of the installed store: `wait`, on the calling thread; else on a worker, and
    // the caller goes on at once.
    static void writeSharedDeferred(bool wait);
    // Called on the store's own thread once a try again has written everything held. Set before
    // the store is shared with other threads.
    void setOnHeldWritten(std::function<void()> written) { m_onHeldWritten = std::move(written); }
    // From now on the calling thread never waits on the store behind (see above). Writes made on
    // it answer keptInMemoryOnly: taken, and lasting only once written. Set before the store is
    // shared with other threads.
    void spareCallingThread() { m_spared = std::this_thread::get_id(); }
    // Returns once the spared thread's reads and writes given so far have been made.
    void awaitSparedWork();

private:
    // nullopt: not known; an empty optional inside: known to be absent.
    using Known = std::optional<QByteArray>;
    void remember(const QString &service, const QString &account, Known value);
    void forget(const QString &service, const QString &account);
    // Read or written as absent: an update or removal need not ask the store.
    bool knownAbsent(const QString &service, const QString &account) const;
    bool knownAbsentLocked(const QString &service, const QString &account) const; // m_mutex held
    // While deferring: a write of an item made only in memory stays there. Its status, or
    // std::nullopt when the write must reach the store.
    std::optional<int> writeDeferredItem(const QString &service, const QString &account, const QByteArray *data);
    // A write of the caller's own replaces what was held for the item; one that took also means
    // the keyring takes writes again.
    void dropHeld(const QString &service, const QString &account, bool wroteAny);
    // Writes what is held; stops at the first write the store does not take, whose status it
    // returns (success when all went, or nothing may go yet), and logs that. Needs m_writeMutex.
    int writeHeld();
    // writeHeld(), and the tries again when the keyring did not answer it. Needs m_writeMutex.
    void writeHeldOrRetry();
    // A held write is tried again after the current wait (the thread started on first need).
    void scheduleRetry();
    void retryLoop();
    bool onSparedThread() const { return m_spared != std::thread::id() && std::this_thread::get_id() == m_spared; }
    // A read the spared thread may not wait for, made on the store's own thread (once at a time
    // per item); its answer is kept.
    void readAway(const QString &service, const QString &account);
    // A write (or, without bytes, a delete) of the spared thread: answers reads at once, and is
    // made on the store's own thread once, as the calling thread's own would be.
    int writeAway(const QString &service, const QString &account, std::optional<QByteArray> data);
    // Keeps the answer of a read unless the item was written meanwhile (that is newer).
    void keepAnswer(const QString &service, const QString &account, int status, const QByteArray &data);
    // Returns once the launch's read (preloadShared) is through, when one was started: until then
    // the store does not yet know what the keyring holds.
    void awaitPreload() const;

    SecretStore &m_backend;
    mutable QMutex m_mutex;
    QHash<QString, QHash<QString, Known>> m_known;
    QHash<QString, QHash<QString, int>> m_couldNot; // kept "could not" answers of reads
    QHash<QString, QHash<QString, QByteArray>> m_held;
    bool m_knowsAll = false;    // m_known holds every item there is
    bool m_everKnewAll = false; // a read of every item went through once
    bool m_deferring = false;
    QHash<QString, QHash<QString, bool>> m_madeInMemory; // new items kept back while deferring
    QHash<QString, QHash<QString, bool>> m_heldNew;      // held items the keyring is known not to have
    QMutex m_writeMutex;                                 // one write to the store at a time, in order
    std::shared_future<void> m_preloading;               // set once, before the store is shared
    // Finishes with m_preloading (set with it).
    QFuture<void> m_preloaded = QtFuture::makeReadyFuture();
    int m_loggedFailure = SecretStatus::success;    // the held writes' failure logged last (m_writeMutex)
    std::atomic<bool> m_lastWriteUnanswered{false}; // the keyring did not answer the last write
    std::function<void()> m_onHeldWritten;
    // The tries again of held writes the keyring did not answer.
    const std::chrono::milliseconds m_firstRetry;
    const std::chrono::milliseconds m_longestRetry;
    std::mutex m_retryMutex;
    std::condition_variable m_retryWake;
    std::chrono::milliseconds m_retryWait; // under m_retryMutex
    bool m_retryDue = false;               // under m_retryMutex
    bool m_retryStop = false;              // under m_retryMutex
    std::thread m_retrier;
    std::thread::id m_spared;                           // set once, before the store is shared
    QHash<QString, QHash<QString, bool>> m_readingAway; // the spared thread's reads under way (m_mutex)
    struct AwayWrite
    {
        quint64 order = 0;
        std::optional<QByteArray> data; // std::nullopt: a delete
    };
    // The spared thread's writes on their way, the last per item (m_mutex).
    QHash<QString, QHash<QString, AwayWrite>> m_writingAway;
    quint64 m_awayWrites = 0; // m_mutex
    // The spared thread's reads and writes, one at a time in the order given. Last: it is ended
    // first, while what its jobs use is still there.
    QThreadPool m_away;
};
