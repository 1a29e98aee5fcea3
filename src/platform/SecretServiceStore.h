#pragma once

#include "platform/BoundedSecretStore.h"
#include "platform/SecretStore.h"

#include <atomic>
#include <chrono>
#include <memory>

class SecretServiceBackend;

// The freedesktop Secret Service, the store of the running application. Every call returns within
// a short bound (BoundedSecretStore); locked, missing or silent stores answer "could not", never
// itemNotFound. When no Secret Service exists at all at the first call (no session bus, nobody
// provides the service), it logs one warning and keeps items in memory for the rest of the run;
// writes then answer keptInMemoryOnly, since nothing lasting holds them, while reads see them.
class SecretServiceStore : public SecretStore
{
public:
    explicit SecretServiceStore(std::chrono::milliseconds bound = BoundedSecretStore::defaultBound);
    // The same over another blocking backend that speaks these statuses (tests).
    SecretServiceStore(std::unique_ptr<SecretStore> backend, std::chrono::milliseconds bound);
    ~SecretServiceStore() override;

    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int copy(const QString &service, const QString &account, QByteArray *out) override;
    int remove(const QString &service, const QString &account) override;
    int removeAll(const QString &service) override;

    // True once the store has fallen back to memory; asks the service when nothing has yet.
    bool usingMemoryFallback();

private:
    // Runs `onService`; when that finds no Secret Service, switches to memory and runs `inMemory`.
    template <typename OnService, typename InMemory>
    int withFallback(OnService onService, InMemory inMemory);
    void enterFallback();

    SecretServiceBackend *m_secretService = nullptr; // owned by m_bounded; null over another backend
    std::unique_ptr<BoundedSecretStore> m_bounded;
    std::atomic<bool> m_fallback{false};
    std::atomic<bool> m_probed{false};
    InMemorySecretStore m_memory;
};
