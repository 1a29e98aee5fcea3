#include "platform/SecretStore.h"

#include <QtTest>

// Runs against the real Secret Service that scripts/test starts. Outside that environment
// (PLUMETTA_EXPECT_SECRET_SERVICE unset) it still checks that the store works, through whatever
// backend answers.
class TestSecretService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTripThroughTwoStores()
    {
        LibsecretStore first;
        LibsecretStore second;
        if (qEnvironmentVariable("PLUMETTA_EXPECT_SECRET_SERVICE") == u"1")
            QVERIFY2(!first.usingMemoryFallback(), "a Secret Service was expected to answer");
        if (first.usingMemoryFallback())
            QSKIP("no Secret Service in this environment");

        const QString service = QStringLiteral("com.corvane.Plumetta.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString account = QStringLiteral("deviceId");
        QByteArray out;
        QCOMPARE(first.copy(service, account, &out), SecretStatus::itemNotFound);
        QCOMPARE(first.update(service, account, "x"), SecretStatus::itemNotFound);
        QCOMPARE(first.add(service, account, QByteArray("\x00\x01secret", 8)), SecretStatus::success);
        QCOMPARE(first.add(service, account, "again"), SecretStatus::duplicateItem);
        QCOMPARE(second.copy(service, account, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("\x00\x01secret", 8));
        QCOMPARE(second.update(service, account, "new"), SecretStatus::success);
        QCOMPARE(first.copy(service, account, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("new"));
        QCOMPARE(first.remove(service, account), SecretStatus::success);
        QCOMPARE(second.copy(service, account, &out), SecretStatus::itemNotFound);
        QCOMPARE(first.add(service, QStringLiteral("a"), "1"), SecretStatus::success);
        QCOMPARE(first.add(service, QStringLiteral("b"), "2"), SecretStatus::success);
        QCOMPARE(first.removeAll(service), SecretStatus::success);
        QCOMPARE(second.copy(service, QStringLiteral("b"), &out), SecretStatus::itemNotFound);
    }
};

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secretservice.moc"
