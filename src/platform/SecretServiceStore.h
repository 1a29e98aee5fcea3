#pragma once

#include "platform/BoundedSecretStore.h"
#include "platform/SecretStore.h"

#include <QMutex>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class SecretServiceBackend;

// The freedesktop Secret Service, the store of the running application. Every call returns within
// a short bound (BoundedSecretStore); locked, missing or silent stores answer "could not", never
// itemNotFound. A prompt a person answers (an unlock, a confirmation) is followed on the worker
// beyond that bound, up to `promptLimit`: the caller is answered "could not" meanwhile, and an
// unlock that goes through is told to the function given to setOnUnlocked().
// When no Secret Service exists at all at the first call (no session bus, nobody
// provides the service), it logs one warning and keeps items in memory for the rest of the run;
// writes then answer keptInMemoryOnly, since nothing lasting holds them, while reads see them.
class SecretServiceStore : public SecretStore
{
public:
    static constexpr std::chrono::milliseconds defaultPromptLimit{180000};

    explicit SecretServiceStore(std::chrono::milliseconds bound = BoundedSecretStore::defaultBound,
                                std::chrono::milliseconds promptLimit = defaultPromptLimit);
    // The same over another blocking backend that speaks these statuses (tests).
    SecretServiceStore(std::unique_ptr<SecretStore> backend, std::chrono::milliseconds bound);
    ~SecretServiceStore() override;

    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int create(const QString &service, const QString &account, const QByteArray &data) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int copy(const QString &service, const QString &account, QByteArray *out) override;
    int remove(const QString &service, const QString &account) override;
    int removeAll(const QString &service) override;
    void keyringChanged() override;
    void offerUnlock(const QString &service, const QString &account) override;
    bool awaitingPerson() const override;
    bool preparing() const override { return m_notices->preparing; }
    std::optional<AllItems> readAll() override;
    bool keptInMemory() const override { return m_fallback.load(); }
    void setPromptParent(const QString &windowId) override;

    // Called on the keyring worker after an unlock this store asked for went through, once the
    // store takes calls again. Any thread.
    void setOnUnlocked(std::function<void()> unlocked);
    // Called on the keyring worker after the person declined an unlock this store asked for, once
    // the store takes calls again. Any thread.
    void setOnDeclined(std::function<void()> declined);
    // Called on the keyring worker when what offerUnlock() started has ended, however it ended.
    // Any thread.
    void setOnOfferSettled(std::function<void()> settled);
    // Called on the keyring worker as the keyring puts up a window for the person (an unlock, an
    // access request). Any thread.
    void setOnWindowUp(std::function<void()> up);

    // True once the store has fallen back to memory; asks the service when nothing has yet.
    bool usingMemoryFallback();

private:
    // Runs `onService`; when that finds no Secret Service, switches to memory and runs `inMemory`.
    template <typename OnService, typename InMemory>
    int withFallback(OnService onService, InMemory inMemory);
    void enterFallback();
    // A Secret Service appeared since the store fell back to memory (another process took its
    // name): the items held in memory are added to it, and the store uses it from then on. A copy
    // the keyring holds already is left as it is. When it does not answer, or a write fails, the
    // store stays in memory until the next change. One at a time: a provider that comes up
    // announces itself several times at once.
    void leaveFallback();

    SecretServiceBackend *m_secretService = nullptr; // owned by m_bounded; null over another backend
    std::unique_ptr<BoundedSecretStore> m_bounded;
    std::atomic<bool> m_fallback{false};
    std::atomic<bool> m_probed{false};
    QMutex m_leaving;
    InMemorySecretStore m_memory;
    // What the worker tells and what it is doing for the user's action: the functions it calls
    // after an unlock that went through and once what offerUnlock() started has ended, and whether
    // that is under way. Shared with the worker, which may outlive this store after a call that did
    // not come back.
    struct WorkerNotices
    {
        QMutex mutex;
        std::function<void()> unlocked;
        std::function<void()> offerSettled;
        std::function<void()> declined;
        std::atomic<bool> preparing{false};
        // An offer came while the worker's call waited on a person: preparing ends with that call.
        std::atomic<bool> settleAfterCall{false};
    };
    // What offerUnlock() started has ended: not preparing, and told.
    static void settle(WorkerNotices &notices);
    const std::shared_ptr<WorkerNotices> m_notices = std::make_shared<WorkerNotices>();
};
