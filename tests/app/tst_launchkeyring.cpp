#include "account/CorvaneInstallMetrics.h"
#include "account/KeychainStorage.h"
#include "foundation/Constants.h"
#include "foundation/KeychainHelper.h"
#include "onboarding/WelcomeAcknowledgementStore.h"
#include "platform/CachingSecretStore.h"
#include "support/HeldKeyringStore.h"
#include "support/TestApp.h"
#include "support/TestEnvironment.h"
#include "telemetry/Analytics.h"

#include <QScopeGuard>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <optional>

namespace {

const QString kDeviceItem = QStringLiteral("deviceId");

// An item's bytes in the keyring itself, or nothing.
std::optional<QByteArray> stored(HeldKeyringStore &keyring, const QString &service, const QString &account)
{
    const SecretStore::AllItems items = keyring.items();
    if (!items.value(service).contains(account))
        return std::nullopt;
    return items.value(service).value(account);
}

} // namespace

// The launch and what follows it (the analytics events, the welcome step's look at its list and its
// acknowledgement) never wait on the keyring on the main thread: the installed store answers it from what it holds, and
// what it does not hold is read and written away.
class TestLaunchKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchAsksTheKeyringNothingOnTheMainThread_data()
    {
        QTest::addColumn<bool>("readAtLaunch");
        QTest::addColumn<bool>("windowUp");
        QTest::newRow("keyring that hangs from the launch on") << false << false;
        QTest::newRow("keyring read at launch, hanging after") << true << false;
        QTest::newRow("keyring read at launch, hanging once the window is up") << true << true;
    }

    void launchAsksTheKeyringNothingOnTheMainThread()
    {
        QFETCH(bool, readAtLaunch);
        QFETCH(bool, windowUp);
        TestEnvironment env;
        HeldKeyringStore keyring;
        const QString installService = KeychainStorage::servicePrefix + QStringLiteral("plumetta");
        QCOMPARE(keyring.add(Constants::bundleIdentifier(), kDeviceItem, "stored-device"), SecretStatus::success);
        QCOMPARE(keyring.add(installService, CorvaneInstallMetrics::Keys::installID, "stored-install"),
                 SecretStatus::success);

        CachingSecretStore cache(keyring);
        cache.spareCallingThread();
        if (readAtLaunch)
            cache.startPreload().wait();
        if (windowUp)
            cache.writeDeferred();
        SecretStore::setShared(&cache);
        const auto restore = qScopeGuard([&env] { SecretStore::setShared(&env.secrets()); });
        keyring.mainThreadCalls = 0;
        keyring.holding = true;

        auto app = std::make_unique<TestApp>();
        QCoreApplication::processEvents();
        Analytics::track(QStringLiteral("settings_opened"));
        Analytics::track(QStringLiteral("auto_plumet_history_viewed"));
        QCoro::Task<void> acknowledged = WelcomeAcknowledgementStore::acknowledgeAway(QStringLiteral("ca_someone"));
        QCoro::Task<bool> looked = WelcomeAcknowledgementStore::isAcknowledgedAway(QStringLiteral("ca_someone"));
        QCOMPARE(keyring.mainThreadCalls.load(), 0);

        keyring.letGo();
        QCoro::waitFor(std::move(acknowledged));
        // The look given after the acknowledgement sees it.
        QVERIFY(QCoro::waitFor(std::move(looked)));
        cache.awaitSparedWork();
        app.reset();
        cache.awaitSparedWork();
        QCOMPARE(keyring.mainThreadCalls.load(), 0);
        // What the keyring held and could not be read is not written over.
        QCOMPARE(stored(keyring, Constants::bundleIdentifier(), kDeviceItem), QByteArray("stored-device"));
        QCOMPARE(stored(keyring, installService, CorvaneInstallMetrics::Keys::installID), QByteArray("stored-install"));
    }
};

QTEST_MAIN(TestLaunchKeyring)
#include "tst_launchkeyring.moc"
