#include "platform/BoundedSecretStore.h"

#include "platform/PlatformLog.h"
#include "platform/ThreadSignalStack.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Job
{
    std::function<int(SecretStore &)> op;
    int status = SecretStatus::notAvailable;
    bool done = false;
};

} // namespace

// Everything the worker touches; it holds a reference of its own, so a worker that is still stuck
// when the store goes away finds it intact.
struct BoundedSecretStore::Shared
{
    std::mutex mutex;
    std::condition_variable wake;     // the worker waits here for a job or the stop
    std::condition_variable finished; // callers wait here for their job or a free worker
    std::unique_ptr<SecretStore> backend;
    std::function<void()> afterCall;
    std::thread worker;
    std::shared_ptr<Job> pending; // handed over, not started
    std::shared_ptr<Job> running;
    bool runningAbandoned = false; // its caller gave up waiting
    bool stop = false;
    bool workerDone = false;

    static void work(const std::shared_ptr<Shared> &self)
    {
        // A backend that overflows this thread's stack still leaves the crash record.
        const ThreadSignalStack signalStack;
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stop || self->pending; });
            if (self->stop)
                break;
            std::shared_ptr<Job> job = std::move(self->pending);
            self->running = job;
            lock.unlock();
            const int status = job->op(*self->backend);
            lock.lock();
            job->status = status;
            job->done = true;
            self->running.reset();
            self->runningAbandoned = false;
            self->finished.notify_all();
            if (self->afterCall) {
                lock.unlock();
                self->afterCall();
                lock.lock();
            }
        }
        self->workerDone = true;
        self->finished.notify_all();
    }
};

BoundedSecretStore::BoundedSecretStore(std::unique_ptr<SecretStore> backend, std::chrono::milliseconds bound,
                                       std::function<void()> cancel, std::function<void()> afterCall)
    : m_shared(std::make_shared<Shared>())
    , m_bound(bound)
    , m_cancel(std::move(cancel))
{
    m_shared->backend = std::move(backend);
    m_shared->afterCall = std::move(afterCall);
}

BoundedSecretStore::~BoundedSecretStore()
{
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->worker.joinable())
        return;
    m_shared->stop = true;
    m_shared->pending.reset();
    m_shared->wake.notify_all();
    lock.unlock();
    if (m_cancel)
        m_cancel();
    lock.lock();
    // Leaving must not hang on a daemon that does not answer: a worker still stuck after the
    // bound finishes on its own and drops its reference then.
    const bool ended = m_shared->finished.wait_for(lock, m_bound, [&] { return m_shared->workerDone; });
    lock.unlock();
    if (ended)
        m_shared->worker.join();
    else
        m_shared->worker.detach();
}

bool BoundedSecretStore::stalled() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->running && m_shared->runningAbandoned;
}

int BoundedSecretStore::run(std::function<int(SecretStore &)> op)
{
    const auto deadline = std::chrono::steady_clock::now() + m_bound;
    Shared &s = *m_shared;
    std::unique_lock lock(s.mutex);
    if (s.stop)
        return SecretStatus::notAvailable;
    if (!s.worker.joinable())
        s.worker = std::thread(&Shared::work, m_shared);
    // A call out waits on a person's answer (the keyring's window is up), which takes a person's
    // time: answered at once, as locked, since the keyring answers, only not yet.
    if (s.running && s.backend->awaitingPerson())
        return SecretStatus::interactionNotAllowed;

    // Another thread's call goes first, within this call's bound. A call that passed its bound and
    // is still out gets an answer now rather than a second stall behind it.
    const bool free
        = s.finished.wait_until(lock, deadline, [&] { return s.runningAbandoned || (!s.running && !s.pending); });
    if (!free || s.runningAbandoned)
        return SecretStatus::notAvailable;

    auto job = std::make_shared<Job>();
    job->op = std::move(op);
    s.pending = job;
    s.wake.notify_all();
    if (s.finished.wait_until(lock, deadline, [&] { return job->done; }))
        return job->status;

    if (s.pending == job) {
        s.pending.reset();
        return SecretStatus::notAvailable;
    }
    s.runningAbandoned = true;
    const bool person = s.backend->awaitingPerson();
    lock.unlock();
    if (person)
        return SecretStatus::interactionNotAllowed;
    PlatformLog::warn(QStringLiteral("keychain"),
                      QStringLiteral("The Secret Service did not answer within %1 ms; the call reports \"could not\"")
                          .arg(m_bound.count()));
    return SecretStatus::notAvailable;
}

int BoundedSecretStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    return run([service, account, data](SecretStore &store) { return store.add(service, account, data); });
}

int BoundedSecretStore::create(const QString &service, const QString &account, const QByteArray &data)
{
    return run([service, account, data](SecretStore &store) { return store.create(service, account, data); });
}

int BoundedSecretStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    return run([service, account, data](SecretStore &store) { return store.update(service, account, data); });
}

int BoundedSecretStore::copy(const QString &service, const QString &account, QByteArray *out)
{
    // The bytes land in the job's own buffer: a call that passes its bound must not write into the
    // caller's variable later.
    auto bytes = std::make_shared<QByteArray>();
    const int status
        = run([service, account, bytes](SecretStore &store) { return store.copy(service, account, bytes.get()); });
    if (status == SecretStatus::success && out)
        *out = *bytes;
    return status;
}

int BoundedSecretStore::remove(const QString &service, const QString &account)
{
    return run([service, account](SecretStore &store) { return store.remove(service, account); });
}

int BoundedSecretStore::removeAll(const QString &service)
{
    return run([service](SecretStore &store) { return store.removeAll(service); });
}

void BoundedSecretStore::keyringChanged() { m_shared->backend->keyringChanged(); }

bool BoundedSecretStore::startUnawaited(std::function<int(SecretStore &)> op)
{
    Shared &s = *m_shared;
    std::lock_guard lock(s.mutex);
    if (s.stop || s.running || s.pending)
        return false;
    if (!s.worker.joinable())
        s.worker = std::thread(&Shared::work, m_shared);
    auto job = std::make_shared<Job>();
    job->op = std::move(op);
    s.pending = job;
    s.wake.notify_all();
    return true;
}

std::optional<SecretStore::AllItems> BoundedSecretStore::readAll()
{
    // The items land in the job's own value: a call that passes its bound must not write into
    // the caller's later.
    auto all = std::make_shared<std::optional<AllItems>>();
    const int status = run([all](SecretStore &store) {
        *all = store.readAll();
        return int(SecretStatus::success);
    });
    if (status != SecretStatus::success)
        return std::nullopt;
    return *all;
}
