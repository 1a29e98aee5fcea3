/*
 * Wraps a blocking Secret Service backend in a BoundedSecretStore so that each call returns within
 * a bound, and answers from an in-memory store for the rest of the run once a call reports
 * noSuchKeychain. Every item call goes through withFallback, which tries the bounded store until
 * the fallback is entered and then runs the memory call instead, with a memory write's success
 * reported as keptInMemoryOnly. keyringChanged can leave the fallback: it probes the service, adds
 * every memory item to it, and clears memory only when all were taken. The worker's callbacks live
 * in a WorkerNotices shared by pointer, are copied under its mutex and are called after it is let
 * go.
 */
#include "platform/SecretServiceStore.h"

#include "platform/PlatformLog.h"
#include "platform/linux/SecretServiceBackend.h"

namespace {

// The probe's item is never written; asking for it only tells whether a Secret Service exists.
const QString kProbeService = QStringLiteral("com.corvane.Plumetta.probe");
const QString kProbeAccount = QStringLiteral("probe");

// A write that only reached memory is no lasting write, and says so.
int inMemoryOnly(int status) { return status == SecretStatus::success ? SecretStatus::keptInMemoryOnly : status; }

} // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds bound, std::chrono::milliseconds promptLimit)
{
    // A person answers a prompt in their own time: the caller stops waiting at the bound, and the
    // worker follows the prompt on.
    auto backend = std::make_unique<SecretServiceBackend>(promptLimit);
    // Taken before the move below, which leaves `backend` empty; the bounded store owns the object
    // from then on.
    m_secretService = backend.get();
    // Both functions capture the shared notices and the raw backend pointer, never `this`.
    m_bounded = std::make_unique<BoundedSecretStore>(
        std::move(backend), bound, [service = m_secretService] { service->cancel(); },
        [notices = m_notices, service = m_secretService] {
            // A sign-in that came while the call out waited on a person waits on it too: told
            // once it has ended.
            if (notices->settleAfterCall.exchange(false))
                settle(*notices);
            // takeUnlocked, the left operand, is called on every pass, so both flags are taken
            // each time and neither fires on a later call; when both were set, the declined
            // function is the one told.
            const bool declined = service->takeDeclined();
            if (!service->takeUnlocked() && !declined)
                return;
            std::function<void()> told;
            {
                // The function is copied under the lock and called after it is let go, so a
                // callback that sets another function does not wait on the same mutex.
                QMutexLocker lock(&notices->mutex);
                told = declined ? notices->declined : notices->unlocked;
            }
            if (told)
                told();
        });
}

// m_secretService stays null here: keyringChanged never leaves the fallback, the warning carries
// no reason, and offerUnlock's worker reads the item with copy.
SecretServiceStore::SecretServiceStore(std::unique_ptr<SecretStore> backend, std::chrono::milliseconds bound)
    : m_bounded(std::make_unique<BoundedSecretStore>(std::move(backend), bound))
{
}

SecretServiceStore::~SecretServiceStore() = default;

void SecretServiceStore::enterFallback()
{
    // exchange lets only the first of several calls that found no service log the warning.
    if (m_fallback.exchange(true))
        return;
    // An empty reason adds nothing to the message; a reason "r" adds " (r)".
    const QString reason = m_secretService ? m_secretService->absentReason() : QString();
    PlatformLog::warn(QStringLiteral("keychain"),
                      QStringLiteral("No Secret Service answered%1; secrets are kept in memory for this run")
                          .arg(reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')'));
}

template <typename OnService, typename InMemory>
int SecretServiceStore::withFallback(OnService onService, InMemory inMemory)
{
    // Only noSuchKeychain switches to memory; notAvailable, interactionNotAllowed and the rest are
    // returned as they are, and the next call asks the service again. The call that found no
    // service is then answered from memory, so its write is not lost.
    if (!m_fallback.load()) {
        const int status = onService();
        // Any answer from the service counts as probed, so usingMemoryFallback does not ask again.
        m_probed = true;
        if (status != SecretStatus::noSuchKeychain)
            return status;
        enterFallback();
    }
    return inMemory();
}

// Writes to memory turn success into keptInMemoryOnly; reads and removals return the memory status
// unchanged.
int SecretServiceStore::add(const QString &service, const QString &account, const QByteArray &data)
{
    return withFallback([&] { return m_bounded->add(service, account, data); },
                        [&] { return inMemoryOnly(m_memory.add(service, account, data)); });
}

int SecretServiceStore::create(const QString &service, const QString &account, const QByteArray &data)
{
    return withFallback([&] { return m_bounded->create(service, account, data); },
                        [&] { return inMemoryOnly(m_memory.create(service, account, data)); });
}

int SecretServiceStore::update(const QString &service, const QString &account, const QByteArray &data)
{
    return withFallback([&] { return m_bounded->update(service, account, data); },
                        [&] { return inMemoryOnly(m_memory.update(service, account, data)); });
}

int SecretServiceStore::copy(const QString &service, const QString &account, QByteArray *out)
{
    return withFallback([&] { return m_bounded->copy(service, account, out); },
                        [&] { return m_memory.copy(service, account, out); });
}

int SecretServiceStore::remove(const QString &service, const QString &account)
{
    return withFallback([&] { return m_bounded->remove(service, account); },
                        [&] { return m_memory.remove(service, account); });
}

int SecretServiceStore::removeAll(const QString &service)
{
    return withFallback([&] { return m_bounded->removeAll(service); }, [&] { return m_memory.removeAll(service); });
}

void SecretServiceStore::keyringChanged()
{
    // Runs before leaveFallback, so the probe there meets a store that has asked the keyring's
    // state again.
    m_bounded->keyringChanged();
    if (m_fallback.load() && m_secretService)
        leaveFallback();
}

void SecretServiceStore::leaveFallback()
{
    // A second caller waits here, then sees m_fallback false and returns.
    const QMutexLocker leaving(&m_leaving);
    if (!m_fallback.load())
        return;
    // The probe item is never written, so itemNotFound means the service answered; any other
    // status but success leaves the store in memory.
    const int probe = m_bounded->copy(kProbeService, kProbeAccount, nullptr);
    if (probe != SecretStatus::itemNotFound && probe != SecretStatus::success)
        return;
    // A snapshot: the loop adds from it without holding memory's lock.
    const AllItems held = m_memory.items();
    for (auto service = held.cbegin(); service != held.cend(); ++service) {
        for (auto item = service->cbegin(); item != service->cend(); ++item) {
            const int status = m_bounded->add(service.key(), item.key(), item.value());
            // duplicateItem counts as taken, and the keyring's copy is kept. A failure returns
            // before anything is removed from memory or m_fallback is cleared, so the next change
            // tries again, and items already added come back as duplicateItem.
            if (status != SecretStatus::success && status != SecretStatus::duplicateItem) {
                PlatformLog::warn(QStringLiteral("keychain"),
                                  QStringLiteral("A Secret Service answers now, but did not take a secret kept in "
                                                 "memory (status %1); they stay in memory for now")
                                      .arg(status));
                return;
            }
        }
    }
    for (auto service = held.cbegin(); service != held.cend(); ++service)
        (void)m_memory.removeAll(service.key());
    // Cleared last: calls made while items move still read and write memory.
    m_fallback = false;
    PlatformLog::info(QStringLiteral("keychain"),
                      QStringLiteral("A Secret Service answers now; the secrets kept in memory went to it"));
}

void SecretServiceStore::offerUnlock(const QString &service, const QString &account)
{
    // In memory there is no keyring to unlock, and preparing stays false.
    if (m_fallback.load())
        return;
    // Lets a keyring the person declined to unlock be asked again.
    m_bounded->keyringChanged();
    // Set before the worker starts, so preparing() is true from this call on until settle clears
    // it.
    m_notices->preparing = true;
    const bool started = m_bounded->startUnawaited([keyring = m_secretService, notices = m_notices, service,
                                                    account](SecretStore &store) {
        // With the real backend the write is prepared, which may raise the unlock prompt; over
        // another backend a copy with no output only touches the item.
        const int status = keyring ? keyring->prepareWrite(service, account) : store.copy(service, account, nullptr);
        settle(*notices);
        return status;
    });
    // When the bounded store did not start it, either the constructor's after-call function
    // settles once the call waiting on the person ends, or preparing is cleared here.
    if (started)
        return;
    // The keyring's window asked for earlier is still up: its answer serves this sign-in too, which
    // waits for it rather than fail against a keyring busy with it.
    if (m_secretService && m_secretService->awaitingPerson())
        m_notices->settleAfterCall = true;
    else
        m_notices->preparing = false;
}

void SecretServiceStore::settle(WorkerNotices &notices)
{
    // Cleared before the function runs, so it reads preparing() as false.
    notices.preparing = false;
    std::function<void()> settled;
    {
        QMutexLocker lock(&notices.mutex);
        settled = notices.offerSettled;
    }
    if (settled)
        settled();
}

void SecretServiceStore::setPromptParent(const QString &windowId)
{
    if (m_secretService)
        m_secretService->setPromptParent(windowId);
}

void SecretServiceStore::setOnDeclined(std::function<void()> declined)
{
    QMutexLocker lock(&m_notices->mutex);
    m_notices->declined = std::move(declined);
}

void SecretServiceStore::setOnWindowUp(std::function<void()> up)
{
    if (m_secretService)
        m_secretService->setOnAwaitingPerson(std::move(up));
}

void SecretServiceStore::setOnOfferSettled(std::function<void()> settled)
{
    QMutexLocker lock(&m_notices->mutex);
    m_notices->offerSettled = std::move(settled);
}

std::optional<SecretStore::AllItems> SecretServiceStore::readAll()
{
    // In memory nothing is listed in one go, and callers read item by item through copy, which
    // answers from memory.
    if (m_fallback.load())
        return std::nullopt;
    return m_bounded->readAll();
}

bool SecretServiceStore::awaitingPerson() const { return m_secretService && m_secretService->awaitingPerson(); }

void SecretServiceStore::setOnUnlocked(std::function<void()> unlocked)
{
    QMutexLocker lock(&m_notices->mutex);
    m_notices->unlocked = std::move(unlocked);
}

bool SecretServiceStore::usingMemoryFallback()
{
    // Only before any call reached the service: the probe's noSuchKeychain enters the fallback,
    // and any other answer sets m_probed.
    if (!m_probed.load())
        (void)copy(kProbeService, kProbeAccount, nullptr);
    return m_fallback.load();
}
