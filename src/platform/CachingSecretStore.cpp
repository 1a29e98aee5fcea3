#include "platform/CachingSecretStore.h"

#include "platform/KeyringChanges.h"
#include "platform/PlatformLog.h"
#include "platform/SecretServiceStore.h"
#include "platform/linux/SecretServiceWatcher.h"

#include <QPromise>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <future>

namespace {

// Answers that stay what they are until the keyring changes: asking again only repeats them.
bool lastsUntilChange(int status)
{
    return status == SecretStatus::interactionNotAllowed || status == SecretStatus::noDefaultKeychain
        || status == SecretStatus::sessionRefused || status == SecretStatus::userCanceled;
}

CachingSecretStore *installedStore = nullptr;

} // namespace

CachingSecretStore::CachingSecretStore(SecretStore &backend, std::chrono::milliseconds firstRetry,
                                       std::chrono::milliseconds longestRetry)
    : m_backend(backend)
    , m_firstRetry(firstRetry)
    , m_longestRetry(std::max(longestRetry, firstRetry))
    , m_retryWait(firstRetry)
{
    m_away.setMaxThreadCount(1);
}

CachingSecretStore::~CachingSecretStore()
{
    m_away.waitForDone();
    {
        std::lock_guard lock(m_retryMutex);
        m_retryStop = true;
    }
    m_retryWake.notify_all();
    if (m_retrier.joinable())
        m_retrier.join();
}

void CachingSecretStore::scheduleRetry()
{
    std::lock_guard lock(m_retryMutex);
    if (m_retryStop)
        return;
    m_retryDue = true;
    if (!m_retrier.joinable())
        m_retrier = std::thread(&CachingSecretStore::retryLoop, this);
    m_retryWake.notify_all();
}

void CachingSecretStore::retryLoop()
{
    std::unique_lock lock(m_retryMutex);
    for (;;) {
        m_retryWake.wait(lock, [this] { return m_retryStop || m_retryDue; });
        if (m_retryStop)
            return;
        if (m_retryWake.wait_for(lock, m_retryWait, [this] { return m_retryStop; }))
            return;
        m_retryDue = false;
        lock.unlock();
        int status = SecretStatus::success;
        bool allWritten = false;
        {
            const QMutexLocker writing(&m_writeMutex);
            status = writeHeld();
            allWritten = status == SecretStatus::success && !holdsUnwritten();
        }
        if (allWritten && m_onHeldWritten)
            m_onHeldWritten();
        lock.lock();
        // Only a keyring that did not answer is asked again on a timer; one that answered
        // (locked, declined, none set up) announces its change.
        if (status == SecretStatus::notAvailable) {
            m_retryWait = std::min(m_retryWait * 2, m_longestRetry);
            m_retryDue = true;
        } else {
            m_retryWait = m_firstRetry;
        }
    }
}

void CachingSecretStore::writeHeldOrRetry()
{
    if (writeHeld() == SecretStatus::notAvailable)
        scheduleRetry();
}

namespace {

// The store installShared() puts in front, made on first use (the main thread).
CachingSecretStore &sharedCache()
{
    static auto *store = new CachingSecretStore(SecretStore::shared());
    return *store;
}

} // namespace

void CachingSecretStore::preloadShared()
{
    CachingSecretStore &store = sharedCache();
    if (installedStore || store.m_preloading.valid())
        return;
    store.startPreload();
}

std::shared_future<void> CachingSecretStore::startPreload()
{
    auto through = std::make_shared<QPromise<void>>();
    through->start();
    m_preloaded = through->future();
    m_preloading = std::async(std::launch::async, [this, through] {
        preload();
        // The launch's new items wait until its window is up (writeSharedDeferred).
        deferNewItems();
        through->finish();
    });
    return m_preloading;
}

QFuture<void> CachingSecretStore::sharedPreloaded() { return sharedCache().preloaded(); }

void CachingSecretStore::installShared()
{
    static CachingSecretStore *installed = [] {
        CachingSecretStore *store = &sharedCache();
        SecretStore &keyring = store->m_backend;
        KeyringChanges &changes = KeyringChanges::shared();
        // What a keyring that did not answer took once asked again (a refreshed session) is kept
        // by it now.
        store->setOnHeldWritten([&changes] { changes.announce(); });
        // The main thread draws the windows: it only ever hears the keyring's answers.
        store->spareCallingThread();
        SecretStore::setShared(store);
        // A keyring unlocked (or made, or restarted) answers otherwise now, and takes what is held.
        // The work blocks on the keyring, so it runs off this thread; one signal burst, one run.
        // Then whoever could not read is told.
        static std::atomic<bool> scheduled{false};
        const auto changed = [store, &changes] {
            if (scheduled.exchange(true))
                return;
            QThreadPool::globalInstance()->start([store, &changes] {
                scheduled = false;
                store->keyringChanged();
                changes.announce();
            });
        };
        // Held for the whole run; kept where the leak checker sees it.
        static SecretServiceWatcher *const watcher = new SecretServiceWatcher(changed);
        Q_UNUSED(watcher);
        // Some providers announce nothing when they let a program in (KeePassXC's access request).
        if (auto *service = dynamic_cast<SecretServiceStore *>(&keyring)) {
            service->setOnUnlocked(changed);
            service->setOnOfferSettled([&changes] { changes.announceOfferSettled(); });
            service->setOnWindowUp([&changes] { changes.announceWindowUp(); });
            // Declined, the keyring is as it was; only what it answered meanwhile ("locked", its
            // window up) is asked again, and answers "declined" now.
            service->setOnDeclined([store, &changes] {
                store->forgetCouldNot();
                changes.announce();
            });
        }
        // Not awaited here: the first use of the store waits for the read if it is still on its way.
        preloadShared();
        return store;
    }();
    installedStore = installed;
}

void CachingSecretStore::writeSharedDeferred(bool wait)
{
    CachingSecretStore *store = installedStore;
    if (!store)
        return;
    if (wait) {
        store->awaitSparedWork();
        store->writeDeferred();
    } else
        QThreadPool::globalInstance()->start([store] { store->writeDeferred(); });
}

void CachingSecretStore::awaitPreload() const
{
    if (m_preloading.valid())
        m_preloading.wait();
}

void CachingSecretStore::deferNewItems()
{
    QMutexLocker lock(&m_mutex);
    m_deferring = m_knowsAll;
}

void CachingSecretStore::writeDeferred()
{
    awaitPreload();
    {
        QMutexLocker lock(&m_mutex);
        m_deferring = false;
        // The launch's read found them absent: each is made with one call.
        for (auto items = m_madeInMemory.cbegin(); items != m_madeInMemory.cend(); ++items) {
            for (auto item = items->cbegin(); item != items->cend(); ++item)
                m_heldNew[items.key()].insert(item.key(), true);
        }
        m_madeInMemory.clear();
    }
    // Also after an earlier call: a write of it still in flight ends first (the program may be
    // ending), and what it left is tried once more.
    const QMutexLocker writing(&m_writeMutex);
    writeHeldOrRetry();
}

std::optional<int> CachingSecretStore::writeDeferredItem(const QString &service, const QString &account,
                                                         const QByteArray *data)
{
    QMutexLocker lock(&m_mutex);
    if (!m_deferring)
        return std::nullopt;
    const bool inMemory = m_madeInMemory.value(service).contains(account);
    if (!data) { // a removal
        if (!inMemory)
            return std::nullopt;
        m_madeInMemory[service].remove(account);
        m_held[service].remove(account);
        if (m_held.value(service).isEmpty())
            m_held.remove(service);
        m_known[service].insert(account, Known(std::nullopt));
        return int(SecretStatus::success);
    }
    if (!inMemory && !knownAbsentLocked(service, account))
        return std::nullopt;
    m_madeInMemory[service].insert(account, true);
    m_held[service].insert(account, *data);
    m_known[service].insert(account, *data);
    if (const auto reads = m_couldNot.find(service); reads != m_couldNot.end())
        reads->remove(account);
    return int(SecretStatus::success);
}

void CachingSecretStore::remember(const QString &service, const QString &account, Known value)
{
    QMutexLocker lock(&m_mutex);
    m_known[service].insert(account, std::move(value));
}

bool CachingSecretStore::knownAbsent(const QString &service, const QString &account) const
{
    QMutexLocker lock(&m_mutex);
    return knownAbsentLocked(service, account);
}

bool CachingSecretStore::knownAbsentLocked(const QString &service, const QString &account) const
{
    // Nobody else writes these items: one known to be absent is still absent.
    if (const auto away = m_writingAway.constFind(service); away != m_writingAway.constEnd() && away->contains(account))
        return !away->value(account).data;
    if (m_held.value(service).contains(account))
        return false;
    const auto items = m_known.constFind(service);
    if (items == m_known.constEnd() || !items->contains(account))
        return m_knowsAll;
    return !items->value(account);
}

void CachingSecretStore::forget(const QString &service, const QString &account)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_known.find(service);
    if (it != m_known.end())
        it->remove(account);
}

bool CachingSecretStore::holdUntilWritable(const QString &service, const QString &account, const QByteArray &data)
{
    awaitPreload();
    QMutexLocker lock(&m_mutex);
    m_held[service].insert(account, data);
    m_known[service].insert(account, data);
    // A read that failed before the bytes came is no answer for them.
    if (const auto reads = m_couldNot.find(service); reads != m_couldNot.end())
        reads->remove(account);
    lock.unlock();
    // The keyring did not answer the write these bytes were for: they go once it answers.
    if (m_lastWriteUnanswered.load())
        scheduleRetry();
    return true;
}

bool CachingSecretStore::holdsUnwritten() const
{
    awaitPreload();
    QMutexLocker lock(&m_mutex);
    return !m_held.isEmpty();
}

void CachingSecretStore::keyringChanged()
{
    awaitPreload();
    const bool wasInMemory = m_backend.keptInMemory();
    m_backend.keyringChanged();
    bool readAgain = false;
    {
        QMutexLocker lock(&m_mutex);
        m_couldNot.clear();
        // Another provider may hold other items: one known absent from the last is asked for again.
        m_knowsAll = false;
        for (auto &items : m_known) {
            for (auto item = items.begin(); item != items.end();)
                item = item->has_value() ? std::next(item) : items.erase(item);
        }
        // A keyring took over from memory: what memory answered says nothing of what it holds.
        if (wasInMemory && !m_backend.keptInMemory())
            m_known.clear();
        // What the launch could not read (a locked or silent keyring) is read in one go once it
        // may answer, before anyone is told: a thread that never waits then finds it, the signer's
        // key among it.
        readAgain = !m_everKnewAll || m_known.isEmpty();
    }
    {
        const QMutexLocker writing(&m_writeMutex);
        writeHeldOrRetry();
    }
    if (readAgain)
        preload();
}

void CachingSecretStore::preload()
{
    const std::optional<AllItems> all = m_backend.readAll();
    if (!all)
        return;
    QMutexLocker lock(&m_mutex);
    for (auto service = all->cbegin(); service != all->cend(); ++service) {
        for (auto item = service->cbegin(); item != service->cend(); ++item) {
            // What was written meanwhile is newer.
            if (!m_known.value(service.key()).contains(item.key()))
                m_known[service.key()].insert(item.key(), item.value());
        }
    }
    m_knowsAll = true;
    m_everKnewAll = true;
}

void CachingSecretStore::forgetCouldNot()
{
    QMutexLocker lock(&m_mutex);
    m_couldNot.clear();
}

void CachingSecretStore::offerUnlock(const QString &service, const QString &account)
{
    awaitPreload();
    {
        QMutexLocker lock(&m_mutex);
        m_couldNot.clear();
        // The user acts: what the launch kept back goes with the next write.
        m_deferring = false;
        m_madeInMemory.clear();
    }
    m_backend.offerUnlock(service, account);
}

int CachingSecretStore::writeHeld()
{
    for (;;) {
        QString service, account;
        QByteArray data;
        bool isNew = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_held.isEmpty() || m_deferring)
                break;
            const auto items = m_held.begin();
            service = items.key();
            account = items->begin().key();
            data = items->begin().value();
            isNew = m_heldNew.value(service).contains(account);
        }
        int status = SecretStatus::success;
        if (isNew) {
            status = m_backend.create(service, account, data);
        } else {
            status = m_backend.update(service, account, data);
            if (status == SecretStatus::itemNotFound)
                status = m_backend.add(service, account, data);
        }
        if (status != SecretStatus::success) {
            // Still not writable: the next call or change tries again, and a keyring that did not
            // answer is asked again after a while. Said once per cause.
            if (status != m_loggedFailure) {
                m_loggedFailure = status;
                PlatformLog::warn(QStringLiteral("keychain"),
                                  QStringLiteral("A secret kept in memory was not written to the keyring (status %1); "
                                                 "it is tried again %2")
                                      .arg(status)
                                      .arg(status == SecretStatus::notAvailable
                                               ? QStringLiteral("after a while")
                                               : QStringLiteral("when the keyring changes")));
            }
            return status;
        }
        QMutexLocker lock(&m_mutex);
        const auto items = m_held.find(service);
        // Replaced while it was written: the newer bytes stay held.
        if (items != m_held.end() && items->value(account) == data) {
            items->remove(account);
            if (items->isEmpty())
                m_held.erase(items);
        }
        if (const auto made = m_heldNew.find(service); made != m_heldNew.end()) {
            made->remove(account);
            if (made->isEmpty())
                m_heldNew.erase(made);
        }
        m_couldNot.clear();
        if (m_held.isEmpty() && m_loggedFailure != SecretStatus::success) {
            m_loggedFailure = SecretStatus::success;
            PlatformLog::info(QStringLiteral("keychain"),
                              QStringLiteral("The secrets kept in memory were written to the keyring"));
        }
    }
    return SecretStatus::success;
}

int CachingSecretStore::copy(const QString &service, const QString &account, QByteArray *out)
{
    awaitPreload();
    {
        QMutexLocker lock(&m_mutex);
        // What the spared thread wrote last and is on its way answers first, then held bytes: they
        // are the newest the program has, whatever the keyring said.
        if (const auto away = m_writingAway.constFind(service);
            away != m_writingAway.constEnd() && away->contains(account)) {
            const std::optional<QByteArray> &data = away->value(account).data;
            if (data && out)
                *out = *data;
            return data ? SecretStatus::success : SecretStatus::itemNotFound;
        }
        if (const auto held = m_held.constFind(service); held != m_held.constEnd() && held->contains(account)) {
            if (out)
                *out = held->value(account);
            return SecretStatus::success;
        }
        const int couldNot = m_couldNot.value(service).value(account, SecretStatus::success);
        if (couldNot != SecretStatus::success)
            return couldNot;
        const auto items = m_known.constFind(service);
        if (items != m_known.constEnd()) {
            const auto item = items->constFind(account);
            if (item != items->constEnd()) {
                if (!*item)
                    return SecretStatus::itemNotFound;
                if (out)
                    *out = **item;
                return SecretStatus::success;
            }
        }
        if (m_knowsAll) {
            m_known[service].insert(account, Known(std::nullopt));
            return SecretStatus::itemNotFound;
        }
    }
    if (onSparedThread()) {
        readAway(service, account);
        return SecretStatus::notAvailable;
    }
    // A read that reaches the keyring is a use of it: what is held goes first, unless another
    // thread is writing now (it writes what is held itself).
    if (m_writeMutex.tryLock()) {
        const auto unlock = qScopeGuard([this] { m_writeMutex.unlock(); });
        writeHeldOrRetry();
    }
    QByteArray data;
    const int status = m_backend.copy(service, account, &data);
    if (status == SecretStatus::success) {
        remember(service, account, data);
        if (out)
            *out = data;
    } else if (status == SecretStatus::itemNotFound) {
        remember(service, account, Known(std::nullopt));
    } else if (lastsUntilChange(status)) {
        QMutexLocker lock(&m_mutex);
        m_couldNot[service].insert(account, status);
    }
    return status;
}

void CachingSecretStore::keepAnswer(const QString &service, const QString &account, int status, const QByteArray &data)
{
    QMutexLocker lock(&m_mutex);
    if (m_held.value(service).contains(account) || m_writingAway.value(service).contains(account))
        return;
    if (status == SecretStatus::success || status == SecretStatus::itemNotFound) {
        m_known[service].insert(account, status == SecretStatus::success ? Known(data) : Known(std::nullopt));
        if (const auto reads = m_couldNot.find(service); reads != m_couldNot.end())
            reads->remove(account);
    } else if (lastsUntilChange(status)) {
        m_couldNot[service].insert(account, status);
    }
}

void CachingSecretStore::readAway(const QString &service, const QString &account)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_readingAway.value(service).contains(account))
            return;
        m_readingAway[service].insert(account, true);
    }
    m_away.start([this, service, account] {
        {
            // A read that reaches the keyring is a use of it: what is held goes first.
            const QMutexLocker writing(&m_writeMutex);
            writeHeldOrRetry();
            QByteArray data;
            const int status = m_backend.copy(service, account, &data);
            // "Did not answer" is not kept: the next read asks again.
            if (status != SecretStatus::notAvailable)
                keepAnswer(service, account, status, data);
        }
        QMutexLocker lock(&m_mutex);
        if (const auto reads = m_readingAway.find(service); reads != m_readingAway.end()) {
            reads->remove(account);
            if (reads->isEmpty())
                m_readingAway.erase(reads);
        }
    });
}

int CachingSecretStore::writeAway(const QString &service, const QString &account, std::optional<QByteArray> data)
{
    quint64 order = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (!data && knownAbsentLocked(service, account))
            return SecretStatus::itemNotFound;
        order = ++m_awayWrites;
        m_writingAway[service].insert(account, {order, data});
        if (const auto reads = m_couldNot.find(service); reads != m_couldNot.end())
            reads->remove(account);
    }
    m_away.start([this, service, account, data, order] {
        // As the calling thread's own write would: after what is held, then kept or forgotten.
        const QMutexLocker writing(&m_writeMutex);
        writeHeldOrRetry();
        int status = SecretStatus::success;
        if (data) {
            status = m_backend.update(service, account, *data);
            if (status == SecretStatus::itemNotFound)
                status = m_backend.add(service, account, *data);
            m_lastWriteUnanswered = status == SecretStatus::notAvailable;
        } else {
            status = m_backend.remove(service, account);
        }
        dropHeld(service, account, status == SecretStatus::success);
        QMutexLocker lock(&m_mutex);
        const auto pending = m_writingAway.find(service);
        if (pending != m_writingAway.end() && pending->value(account).order == order) {
            pending->remove(account);
            if (pending->isEmpty())
                m_writingAway.erase(pending);
        }
        if (status == SecretStatus::success || (!data && status == SecretStatus::itemNotFound))
            m_known[service].insert(account, data);
        else if (const auto items = m_known.find(service); items != m_known.end())
            items->remove(account);
    });
    return SecretStatus::keptInMemoryOnly;
}

void CachingSecretStore::awaitSparedWork() { m_away.waitForDone(); }

void CachingSecretStore::dropHeld(const QString &service, const QString &account, bool wroteAny)
{
    QMutexLocker lock(&m_mutex);
    const auto items = m_held.find(service);
    if (items != m_held.end()) {
        items->remove(account);
        if (items->isEmpty())
            m_held.erase(items);
    }
    if (const auto made = m_heldNew.find(service); made != m_heldNew.end())
        made->remove(account);
    if (wroteAny)
        m_couldNot.clear();
    else if (const auto reads = m_couldNot.find(service); reads != m_couldNot.end())
        reads->remove(account);
}

int CachingSecretStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    awaitPreload();
    if (const std::optional<int> kept = writeDeferredItem(service, account, &data))
        return *kept;
    if (onSparedThread()) {
        QMutexLocker lock(&m_mutex);
        const bool present = !knownAbsentLocked(service, account)
            && (m_held.value(service).contains(account) || m_writingAway.value(service).contains(account)
                || m_known.value(service).value(account));
        lock.unlock();
        return present ? int(SecretStatus::duplicateItem) : writeAway(service, account, data);
    }
    // Writes land in the order they were made: a held write in flight finishes before this one.
    const QMutexLocker writing(&m_writeMutex);
    writeHeldOrRetry();
    const int status = m_backend.add(service, account, data);
    m_lastWriteUnanswered = status == SecretStatus::notAvailable;
    dropHeld(service, account, status == SecretStatus::success);
    if (status == SecretStatus::success)
        remember(service, account, data);
    else
        forget(service, account);
    return status;
}

int CachingSecretStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    awaitPreload();
    {
        QMutexLocker lock(&m_mutex);
        if (m_madeInMemory.value(service).contains(account)) {
            lock.unlock();
            if (const std::optional<int> kept = writeDeferredItem(service, account, &data))
                return *kept;
        }
    }
    if (onSparedThread())
        return knownAbsent(service, account) ? int(SecretStatus::itemNotFound) : writeAway(service, account, data);
    // Writes land in the order they were made: a held write in flight finishes before this one.
    const QMutexLocker writing(&m_writeMutex);
    if (knownAbsent(service, account))
        return SecretStatus::itemNotFound;
    writeHeldOrRetry();
    const int status = m_backend.update(service, account, data);
    m_lastWriteUnanswered = status == SecretStatus::notAvailable;
    dropHeld(service, account, status == SecretStatus::success);
    if (status == SecretStatus::success)
        remember(service, account, data);
    else if (status == SecretStatus::itemNotFound)
        remember(service, account, Known(std::nullopt));
    else
        forget(service, account);
    return status;
}

int CachingSecretStore::remove(const QString &service, const QString &account)
{
    awaitPreload();
    if (const std::optional<int> kept = writeDeferredItem(service, account, nullptr))
        return *kept;
    if (onSparedThread())
        return writeAway(service, account, std::nullopt);
    // Writes land in the order they were made: a held write in flight finishes before this one.
    const QMutexLocker writing(&m_writeMutex);
    if (knownAbsent(service, account))
        return SecretStatus::itemNotFound;
    writeHeldOrRetry();
    const int status = m_backend.remove(service, account);
    dropHeld(service, account, status == SecretStatus::success);
    if (status == SecretStatus::success || status == SecretStatus::itemNotFound)
        remember(service, account, Known(std::nullopt));
    else
        forget(service, account);
    return status;
}

int CachingSecretStore::removeAll(const QString &service)
{
    awaitPreload();
    // Writes land in the order they were made: a held write in flight finishes before this one.
    const QMutexLocker writing(&m_writeMutex);
    writeHeldOrRetry();
    const int status = m_backend.removeAll(service);
    QMutexLocker lock(&m_mutex);
    // Which accounts existed is not known here: the next read of each asks again.
    m_known.remove(service);
    m_held.remove(service);
    m_madeInMemory.remove(service);
    m_heldNew.remove(service);
    m_couldNot.remove(service);
    return status;
}
