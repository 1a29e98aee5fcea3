#pragma once

#include "platform/SecretStore.h"

#include <chrono>
#include <functional>
#include <memory>

// Runs a secret store that may block (a Secret Service waiting on a prompt, a daemon that does not
// answer) on one worker thread of its own, and waits for each call at most a fixed bound. A call
// that passes the bound answers notAvailable ("could not") and is left to finish on the worker;
// until it has, further calls answer notAvailable at once instead of queueing behind it, so no
// more than one call is ever stuck and a daemon that hangs costs the bound once, not per call.
// The first call after the stuck one ends tries the store again. While the call out waits on a
// person's answer to the store's prompt (awaitingPerson()), it and the others answer
// interactionNotAllowed (locked, for now) at once. Any
// thread; calls from several threads run one after another, each within its own bound.
class BoundedSecretStore : public SecretStore
{
public:
    static constexpr std::chrono::milliseconds defaultBound{2000};

    // `cancel` (optional) is called from the destroying thread to end a call in flight early;
    // `afterCall` (optional) on the worker after each call, once the next one may start.
    explicit BoundedSecretStore(std::unique_ptr<SecretStore> backend, std::chrono::milliseconds bound = defaultBound,
                                std::function<void()> cancel = {}, std::function<void()> afterCall = {});
    ~BoundedSecretStore() override;

    BoundedSecretStore(const BoundedSecretStore &) = delete;
    BoundedSecretStore &operator=(const BoundedSecretStore &) = delete;

    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int create(const QString &service, const QString &account, const QByteArray &data) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int copy(const QString &service, const QString &account, QByteArray *out) override;
    int remove(const QString &service, const QString &account) override;
    int removeAll(const QString &service) override;
    // Within the bound like any call; std::nullopt past it.
    std::optional<AllItems> readAll() override;
    // Told to the backend at once, not behind a call in flight: its state may be asked again.
    void keyringChanged() override;
    // Starts `op` on the worker when it is free, and waits for nothing; its answer goes nowhere.
    // False when a call is in flight.
    bool startUnawaited(std::function<int(SecretStore &)> op);

    std::chrono::milliseconds bound() const { return m_bound; }
    // True while a call that passed its bound has not come back.
    bool stalled() const;

private:
    struct Shared;

    // Runs `op` against the backend on the worker; its status, or notAvailable past the bound.
    int run(std::function<int(SecretStore &)> op);

    std::shared_ptr<Shared> m_shared;
    const std::chrono::milliseconds m_bound;
    std::function<void()> m_cancel;
};
