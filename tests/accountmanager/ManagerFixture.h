#pragma once

#include "account/CorvaneAccountManager.h"
#include "account/CorvaneConfig.h"
#include "account/OAuthDriver.h"
#include "account/internal/AuthClient.h"
#include "support/FakeBrowser.h"
#include "support/FakeClock.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/TaskWait.h"
#include "support/TestEnvironment.h"

#include <QTest>

#include <memory>
#include <vector>

// One account manager against the stand-in auth and identity services, with the scripted browser
// handing each callback URL to the manager's resume, an in-memory secret store and a fake clock.
class ManagerFixture
{
public:
    using Endpoint = StandInIdentityService::Endpoint;
    using Fault = StandInIdentityService::Fault;
    using State = CorvaneAccountManager::State;

    TestEnvironment env;
    FakeClock clock{QDateTime::currentDateTimeUtc()};
    // Declared after clock, so the clock exists when it is installed here and outlives this guard
    // on destruction.
    ScopedClock scopedClock{&clock};
    StandInIdentityService identity;
    // Declared after identity, whose address it is given, so identity is constructed first.
    StandInAuthService auth{&identity};
    FakeBrowser browser;
    std::unique_ptr<CorvaneAccountManager> manager;
    QList<State> seen;
    std::shared_ptr<CorvaneAccountManager::StateSubscription> subscription;

    // `appleControllers`: the native Sign in with Apple controllers the manager gets (the system's
    // by default).
    explicit ManagerFixture(AppleAuthorizationController::Factory appleControllers = {})
    {
        manager = std::make_unique<CorvaneAccountManager>(config(), std::move(appleControllers));
        browser.onCallback = [this](const QString &url) {
            // The manager can be null after a reset while the browser still holds this callback.
            // Otherwise resume goes to whichever manager is current, including one made by
            // useKeyring.
            if (manager)
                manager->resume(url);
        };
        subscription = manager->onStateChange([this](const State &s) { seen.append(s); });
        // The handler is called once on subscribing, so clearing here leaves seen with only later
        // states.
        seen.clear();
    }

    // The manager made again over the given keyring.
    void useKeyring(const CorvaneAccountManager::Keyring &keyring)
    {
        // Released first, so the old subscription is dropped while its manager still exists.
        subscription.reset();
        manager = std::make_unique<CorvaneAccountManager>(config(), keyring);
        subscription = manager->onStateChange([this](const State &s) { seen.append(s); });
        seen.clear();
    }

    CorvaneConfig config()
    {
        return CorvaneConfig(auth.baseUrl(), identity.baseUrl(), QStringLiteral("plumetta"),
                             QStringLiteral("plumetta-mac"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                             QUrl(QStringLiteral("plumetta://auth/callback")), AuthScheme::systemBrowser, std::nullopt,
                             {QStringLiteral("openid"), QStringLiteral("email")}, nullptr, {},
                             QStringLiteral("install-config"));
    }

    std::optional<StoredSession> stored()
    {
        // Reads through the manager's own storage, so it sees whichever keyring the manager was
        // built over.
        return manager->storage().getJSON<StoredSession>(KeychainStorage::Keys::session);
    }

    // A session issued by the identity service and stored as a sign-in leaves it.
    StandInIdentityService::Session storeSession(const QString &accountId, const QDateTime &expiresAt,
                                                 bool withRefreshToken = true)
    {
        const auto s = identity.createSession(accountId, QStringLiteral("a@example.com"), expiresAt);
        // With withRefreshToken false the stored session has no refresh token. The stored time is
        // the fake clock's now.
        manager->storage().setJSON(
            StoredSession(s.cas, withRefreshToken ? std::optional<QString>(s.refreshToken) : std::nullopt, expiresAt,
                          CorvaneAccount(CorvaneAccountID(accountId), QStringLiteral("a@example.com"), std::nullopt),
                          QStringLiteral("plumetta"), clock.now()),
            KeychainStorage::Keys::session);
        return s;
    }

    // Gives the text the tests compare: a CorvaneError's textual form, else what(). An exception
    // of any other type propagates out.
    static QString outcome(std::exception_ptr e)
    {
        try {
            std::rethrow_exception(e);
        } catch (const CorvaneError &error) {
            return error.textualForm();
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
    }
};

// A task the test does not await at once.
template <typename T>
struct Pending
{
    std::optional<T> value;
    std::exception_ptr error;
    // Set last, after value or error, so a test that polls it finds the outcome already recorded.
    bool done = false;
};

template <typename T>
QCoro::Task<void> trackTask(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending)
{
    try {
        // Exceptions are caught, so the tracking coroutine itself never throws. On failure, value
        // stays empty.
        pending->value = co_await std::move(task);
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->done = true;
}

inline QCoro::Task<void> trackVoid(QCoro::Task<void> task, std::shared_ptr<Pending<bool>> pending)
{
    try {
        co_await std::move(task);
        // Marks the success of a task that has no value of its own.
        pending->value = true;
    } catch (...) {
        pending->error = std::current_exception();
    }
    pending->done = true;
}
