#pragma once

#include "account/CorvaneAccountManager.h"
#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "foundation/DeviceService.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/FakeBrowser.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QMutex>
#include <QTest>

#include <memory>

// The session service with the real bridge, manager, store and sync engine, against the stand-in
// auth, identity and notes services and the scripted browser; analytics calls are recorded.
class SessionFixture
{
public:
    using State = CorvaneAccountManager::State;

    // One recorded track call, kept with the name and properties exactly as the analytics facade
    // passed them.
    struct Event
    {
        QString name;
        QVariantMap properties;
    };

    TestEnvironment env;
    StandInIdentityService identity;
    StandInAuthService auth{&identity};
    StandInNotesService notes;
    FakeBrowser browser;
    // Held by pointer so the constructor decides when each is built and the destructor can reset
    // them in a chosen order.
    std::unique_ptr<DeviceService> device;
    std::unique_ptr<PlumetStore> store;
    std::unique_ptr<SyncService> sync;
    std::unique_ptr<CorvaneAccountBridge> bridge;
    std::unique_ptr<SubscriptionService> service;

    // Taken by every recorder callback and every reader below, so the lists stay consistent when
    // events arrive from a thread other than the test's.
    QMutex recordLock;
    QList<Event> tracked;
    QStringList identified;
    QList<QVariantMap> published;

    // App events go to the configured identity address (the stand-in's) unless `identityUrl` says
    // otherwise.
    explicit SessionFixture(std::optional<AuthScheme> scheme = std::nullopt,
                            std::optional<QUrl> identityUrl = std::nullopt)
    {
        identity.installAsIdentity();
        notes.installAsApi();
        // Removed again in the destructor, so the address never outlives this fixture.
        qputenv("PLUMETTA_AUTH_URL", auth.baseUrl().toString().toUtf8());
        QObject::connect(&identity, &StandInIdentityService::tokenIssued, &notes,
                         [this](const QString &cas, const QString &accountId) { notes.addAccount(cas, accountId); });
        auth.setExpectedClient(QStringLiteral("plumetta"), QStringLiteral("plumetta://auth/callback"),
                               QStringLiteral("plumetta"));

        // These three hooks capture `this`, which is why the destructor resets each of them to an
        // empty function.
        TestAnalytics::setTrack([this](const QString &name, const QVariantMap &properties) {
            QMutexLocker lock(&recordLock);
            tracked.append({name, properties});
        });
        TestAnalytics::setIdentify([this](const QString &id) {
            QMutexLocker lock(&recordLock);
            identified.append(id);
        });
        TestAnalytics::setPublishContext([this](const QVariantMap &context) {
            QMutexLocker lock(&recordLock);
            published.append(context);
        });

        device = std::make_unique<DeviceService>();
        store = std::make_unique<PlumetStore>();

        // The application's configuration, asking for its one scope.
        auth.setExpectedScopes({QStringLiteral("corvane.account")});
        // With a scheme, the default configuration is copied field by field and only the auth
        // scheme is replaced.
        if (scheme) {
            const CorvaneConfig c = CorvaneAccountBridge::configuration();
            bridge = std::make_unique<CorvaneAccountBridge>(
                CorvaneConfig(c.authorityURL(), c.identityURL(), c.appSlug(), c.clientID(), c.clientVersion(),
                              c.libVersion(), c.redirectURI(), *scheme, c.keychainAccessGroup(), c.scopes(),
                              c.urlSession(), c.logger(), c.installID()));
        } else {
            bridge = std::make_unique<CorvaneAccountBridge>();
        }
        // Passes start by hand, or after a sign-in.
        sync = std::make_unique<SyncService>(
            [id = device->currentDeviceId()] { return id; }, store.get(), bridge->sessionRecovery(),
            SyncService::Timings{.debounceMs = 3600 * 1000, .pollMs = 3600 * 1000, .requests = {}});
        // Cleared in the destructor before `sync` is reset, so the store never keeps a pointer to
        // a destroyed sync engine.
        store->setSyncService(sync.get());
        // The scripted browser's redirect is handed to the manager to finish a sign-in; the check
        // makes a callback that arrives once the bridge is gone do nothing.
        browser.onCallback = [this](const QString &url) {
            if (bridge)
                bridge->manager()->resume(url);
        };

        // An explicit address, even an empty QUrl, replaces the configured identity address.
        service = identityUrl
            ? std::make_unique<SubscriptionService>(device.get(), sync.get(), store.get(), *identityUrl)
            : std::make_unique<SubscriptionService>(device.get(), sync.get(), store.get());
    }

    ~SessionFixture()
    {
        // The service goes first because it holds the device, sync, store and bridge pointers.
        service.reset();
        bridge.reset();
        store->setSyncService(nullptr);
        sync.reset();
        store.reset();
        TestAnalytics::setTrack({});
        TestAnalytics::setIdentify({});
        TestAnalytics::setPublishContext({});
        qunsetenv("PLUMETTA_AUTH_URL");
    }

    // Attaches and waits for the launch restore to end.
    bool attach()
    {
        service->attach(bridge.get());
        // Returns false if the launch restore has not completed within 10 seconds.
        return QTest::qWaitFor([this] { return service->didCompleteLaunchRestore(); }, 10000);
    }

    // Attaches, signs in through the browser and waits for the signed-in state to be applied.
    SignInResult signIn(const QString &accountId = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"),
                        const QString &email = QStringLiteral("user@example.com"),
                        std::optional<ProviderHint> provider = ProviderHint::email)
    {
        // Attaches only when no bridge is attached yet; a launch restore that never ends becomes a
        // failed result rather than a hang.
        if (!service->bridge() && !attach())
            return SignInResult::failed(QStringLiteral("launch restore did not end"));
        auth.setAccount(accountId, email);
        // Blocks until the sign-in task finishes.
        const SignInResult result = TaskWait::result(service->beginSignIn(provider));
        // Waits up to 5 seconds for the service to show the new account; a timeout is ignored and
        // the result is returned as it stands.
        if (result.kind == SignInResult::Kind::success)
            (void)QTest::qWaitFor([this, accountId] { return service->corvaneAccountID() == accountId; }, 5000);
        return result;
    }

    // A session issued by the identity stand-in and stored as a sign-in leaves it.
    StandInIdentityService::Session storeSession(const QString &accountId, const QDateTime &expiresAt)
    {
        const auto s = identity.createSession(accountId, QStringLiteral("stored@example.com"), expiresAt);
        // Written under the same keychain service and key the fixture's stored() reads, as if an
        // earlier sign-in had saved it.
        KeychainStorage(QStringLiteral("plumetta"))
            .setJSON(StoredSession(s.cas, s.refreshToken, expiresAt,
                                   CorvaneAccount(CorvaneAccountID(accountId), QStringLiteral("stored@example.com"),
                                                  std::nullopt),
                                   QStringLiteral("plumetta"), QDateTime::currentDateTimeUtc()),
                     KeychainStorage::Keys::session);
        return s;
    }

    std::optional<StoredSession> stored()
    {
        // Empty when no session is stored under that key.
        return KeychainStorage(QStringLiteral("plumetta")).getJSON<StoredSession>(KeychainStorage::Keys::session);
    }

    QStringList trackedNames()
    {
        QMutexLocker lock(&recordLock);
        QStringList names;
        for (const Event &e : std::as_const(tracked))
            names.append(e.name);
        return names;
    }

    std::optional<Event> lastTracked(const QString &name)
    {
        QMutexLocker lock(&recordLock);
        // Searched from the newest entry, so the most recent call with that name wins; empty when
        // none was recorded.
        for (auto it = tracked.crbegin(); it != tracked.crend(); ++it) {
            if (it->name == name)
                return *it;
        }
        return std::nullopt;
    }
};
