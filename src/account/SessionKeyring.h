#pragma once

#include "account/KeychainStorage.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class SecretStore;

// The account's keyring items, read and written on a thread of their own: the keyring may take its
// whole bound to answer, and the main thread only hears the result. Jobs run one at a time in the
// order they were given, so a later write is never overtaken by an earlier one (a refresh's write,
// then the sign-out's delete), and a job that reads, then writes on what it read, does both before
// the next one starts.
class SessionKeyring
{
public:
    // The items of `appSlug` in `store` (nullptr: whichever store is shared at each job).
    SessionKeyring(const QString &appSlug, const std::optional<QString> &accessGroup, SecretStore *store);
    // Waits for the jobs given: each ends within the keyring's bound.
    ~SessionKeyring();

    SessionKeyring(const SessionKeyring &) = delete;
    SessionKeyring &operator=(const SessionKeyring &) = delete;

    template <typename T>
    using Job = std::function<T(KeychainStorage &)>;

    // Runs `job` on the keyring's thread after every job given before; its value, or what it threw,
    // comes back to the awaiting coroutine. `job` must not touch the caller's objects. Given as a
    // named function, not made in the co_await's own expression: the compiler destroys some
    // temporaries of an awaited expression twice.
    template <typename T>
    QCoro::Task<T> run(const Job<T> &job)
    {
        auto outcome = std::make_shared<Outcome<T>>();
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> done = promise->future();
        promise->start();
        m_thread.start([job, outcome, promise, slug = m_appSlug, group = m_accessGroup, store = m_store] {
            try {
                KeychainStorage storage(slug, group, store);
                outcome->value.emplace(job(storage));
            } catch (...) {
                outcome->error = std::current_exception();
            }
            promise->finish();
        });
        return awaitOutcome<T>(std::move(done), std::move(outcome));
    }

private:
    template <typename T>
    struct Outcome
    {
        std::optional<T> value;
        std::exception_ptr error;
    };

    template <typename T>
    static QCoro::Task<T> awaitOutcome(QFuture<void> done, std::shared_ptr<Outcome<T>> outcome)
    {
        co_await done;
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        co_return std::move(*outcome->value);
    }

    const QString m_appSlug;
    const std::optional<QString> m_accessGroup;
    SecretStore *const m_store;
    QThreadPool m_thread;
};
