#include "SessionFixture.h"

#include "session/SubscriptionError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <thread>

// The app-event mirror to the identity stand-in: bodies and headers signed in and out, the keys it
// sets over the caller's, events JSON cannot carry, error answers, and hand-overs from other threads.

namespace {

// Used both as the account signed in and as the expected distinct id and account id in the posted
// bodies.
const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

// Invalid JSON or a top-level array gives an empty object, so checks on such a body see missing
// values rather than failing here.
QJsonObject bodyOf(const StandInIdentityService::RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class TestAppEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bodyAndHeaders_data();
    void bodyAndHeaders();
    void keysSetOverTheCallers();
    void unsendableEventsAreDropped_data();
    void unsendableEventsAreDropped();
    void errorAnswers_data();
    void errorAnswers();
    void nothingWithoutAnAddress();
    void handedOverFromAnotherThread();
};

void TestAppEvents::bodyAndHeaders_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QVariant>("distinctId");        // invalid: none given
    QTest::addColumn<QString>("expectedDistinctId"); // "dev" for dev_<device>, "account" for the account
    QTest::newRow("signed out") << false << QVariant() << QStringLiteral("dev");
    QTest::newRow("signed out, distinct_id given")
        << false << QVariant(QStringLiteral("dev_given")) << QStringLiteral("dev_given");
    // A distinct_id that is not text is ignored, so the device-based id is used.
    QTest::newRow("signed out, distinct_id not text") << false << QVariant(7) << QStringLiteral("dev");
    QTest::newRow("signed in") << true << QVariant() << QStringLiteral("account");
    // A text distinct_id from the caller wins even over the signed-in account.
    QTest::newRow("signed in, distinct_id given") << true << QVariant(QStringLiteral("x")) << QStringLiteral("x");
}

void TestAppEvents::bodyAndHeaders()
{
    QFETCH(bool, signedIn);
    QFETCH(QVariant, distinctId);
    QFETCH(QString, expectedDistinctId);
    SessionFixture f;
    QVERIFY(f.attach());
    if (signedIn)
        QCOMPARE(f.signIn(kAccount).kind, SignInResult::Kind::success);
    QVariantMap properties{{QStringLiteral("note_count"), 3}};
    if (distinctId.isValid())
        properties.insert(QStringLiteral("distinct_id"), distinctId);
    f.service->mirrorAppEvent(QStringLiteral("plumet_created"), properties);
    QTRY_COMPARE(f.identity.appEvents().size(), 1);
    QVERIFY2(f.identity.violations().isEmpty(), qPrintable(f.identity.violations().join(u'\n')));

    const auto request = f.identity.appEvents().first();
    const QJsonObject body = bodyOf(request);
    const QString device = f.device->currentDeviceId();
    // Turns the row's marker into the real value: with device id d, "dev" gives "dev_d", "account"
    // gives kAccount, anything else is used as given.
    const QString expected = expectedDistinctId == u"dev" ? QStringLiteral("dev_") + device
        : expectedDistinctId == u"account"                ? kAccount
                                                          : expectedDistinctId;
    // The exact set of top-level keys; any extra or missing key fails the comparison.
    QStringList keys{
        QStringLiteral("app_slug"),         QStringLiteral("platform"),    QStringLiteral("event"),
        QStringLiteral("distinct_id"),      QStringLiteral("app_version"), QStringLiteral("install_channel"),
        QStringLiteral("delivery_channel"), QStringLiteral("install_id"),  QStringLiteral("properties")};
    if (signedIn)
        keys.append(QStringLiteral("corvane_account_id"));
    // Sorted because QJsonObject::keys() returns its keys in sorted order.
    keys.sort();
    QCOMPARE(body.keys(), keys);
    QCOMPARE(body.value(QStringLiteral("app_slug")).toString(), QStringLiteral("plumetta"));
    QCOMPARE(body.value(QStringLiteral("platform")).toString(), QStringLiteral("macos"));
    QCOMPARE(body.value(QStringLiteral("event")).toString(), QStringLiteral("plumet_created"));
    QCOMPARE(body.value(QStringLiteral("distinct_id")).toString(), expected);
    QCOMPARE(body.value(QStringLiteral("app_version")).toString(), f.device->appVersion());
    QCOMPARE(body.value(QStringLiteral("install_channel")).toString(), QStringLiteral("direct"));
    QCOMPARE(body.value(QStringLiteral("delivery_channel")).toString(), QStringLiteral("updatechecker"));
    QCOMPARE(body.value(QStringLiteral("install_id")).toString(), SubscriptionService::installID());
    QVERIFY(!SubscriptionService::installID().isEmpty());
    const QJsonObject posted = body.value(QStringLiteral("properties")).toObject();
    QCOMPARE(posted.value(QStringLiteral("note_count")).toInt(), 3);
    QCOMPARE(posted.value(QStringLiteral("auth_state")).toString(),
             signedIn ? QStringLiteral("signed_in") : QStringLiteral("signed_out"));
    // Signed out the key is absent, and toString() of a missing value is empty, so the comparison
    // with an empty string holds.
    QCOMPARE(posted.value(QStringLiteral("corvane_account_id")).toString(), signedIn ? kAccount : QString());
    QCOMPARE(posted.value(QStringLiteral("device_id")).toString(), device);

    if (signedIn) {
        // The same session token is expected both as the bearer token and in the app-session
        // header.
        const QString cas = f.stored()->cas();
        QCOMPARE(body.value(QStringLiteral("corvane_account_id")).toString(), kAccount);
        QCOMPARE(request.header("authorization"), QByteArray("Bearer " + cas.toUtf8()));
        QCOMPARE(request.header("x-corvane-app-session"), cas.toUtf8());
    } else {
        QVERIFY(!request.hasHeader("authorization"));
        QVERIFY(!request.hasHeader("x-corvane-app-session"));
    }
    // The context the analytics facade holds matches.
    const QVariantMap published = f.published.last();
    QCOMPARE(published.keys(),
             (QStringList{QStringLiteral("app"), QStringLiteral("app_slug"), QStringLiteral("auth_state"),
                          QStringLiteral("corvane_account_id"), QStringLiteral("platform")}));
    QCOMPARE(published.value(QStringLiteral("corvane_account_id")).toString(), signedIn ? kAccount : QString());
}

// Caller properties that clash with keys the mirror sets are overwritten with the service's own
// values.
void TestAppEvents::keysSetOverTheCallers()
{
    SessionFixture f;
    QVERIFY(f.attach());
    f.service->mirrorAppEvent(QStringLiteral("settings_opened"),
                              {{QStringLiteral("app"), QStringLiteral("other")},
                               {QStringLiteral("platform"), QStringLiteral("linux")},
                               {QStringLiteral("version"), QStringLiteral("9.9")},
                               {QStringLiteral("device_id"), QStringLiteral("someone-else")},
                               {QStringLiteral("delivery_channel"), QStringLiteral("store")},
                               {QStringLiteral("auth_state"), QStringLiteral("kept")},
                               {QStringLiteral("corvane_account_id"), QStringLiteral("ca_kept")}});
    QTRY_COMPARE(f.identity.appEvents().size(), 1);
    const QJsonObject posted = bodyOf(f.identity.appEvents().first()).value(QStringLiteral("properties")).toObject();
    QCOMPARE(posted.value(QStringLiteral("app")).toString(), QStringLiteral("plumetta"));
    QCOMPARE(posted.value(QStringLiteral("platform")).toString(), QStringLiteral("macos"));
    QCOMPARE(posted.value(QStringLiteral("version")).toString(), f.device->appVersion());
    QCOMPARE(posted.value(QStringLiteral("device_id")).toString(), f.device->currentDeviceId());
    QCOMPARE(posted.value(QStringLiteral("delivery_channel")).toString(), QStringLiteral("updatechecker"));
    // Keys the context has but the mirror does not set keep the caller's value.
    QCOMPARE(posted.value(QStringLiteral("auth_state")).toString(), QStringLiteral("kept"));
    QCOMPARE(posted.value(QStringLiteral("corvane_account_id")).toString(), QStringLiteral("ca_kept"));
}

// Each value is one JSON cannot carry, on its own or nested inside a list or a map.
void TestAppEvents::unsendableEventsAreDropped_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("NaN") << QVariant(std::nan(""));
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity());
    QTest::newRow("date") << QVariant(QDateTime::currentDateTimeUtc());
    QTest::newRow("bytes") << QVariant(QByteArray("raw"));
    QTest::newRow("NaN inside a list") << QVariant(QVariantList{1, std::nan("")});
    QTest::newRow("URL inside a map") << QVariant(
        QVariantMap{{QStringLiteral("u"), QUrl(QStringLiteral("https://x"))}});
}

void TestAppEvents::unsendableEventsAreDropped()
{
    QFETCH(QVariant, value);
    SessionFixture f;
    QVERIFY(f.attach());
    // The bad event goes first, so the single request that arrives also shows that dropping one
    // does not hold back the next.
    f.service->mirrorAppEvent(QStringLiteral("dropped"), {{QStringLiteral("bad"), value}});
    f.service->mirrorAppEvent(QStringLiteral("sent"), {{QStringLiteral("good"), 1.5}});
    QTRY_COMPARE(f.identity.appEvents().size(), 1);
    // Gives a dropped event time to show up as a second request before the count is checked again.
    QTest::qWait(50);
    QCOMPARE(f.identity.appEvents().size(), 1);
    QCOMPARE(bodyOf(f.identity.appEvents().first()).value(QStringLiteral("event")).toString(), QStringLiteral("sent"));
}

void TestAppEvents::errorAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("thrown"); // "" = no error; "unavailable"; else the custom message
    QTest::newRow("200") << 200 << QByteArray(R"({"ok":true})") << QString();
    // A non-empty text error is reported ahead of the message.
    QTest::newRow("error and message") << 400 << QByteArray(R"({"error":"bad_event","message":"ignored"})")
                                       << QStringLiteral("bad_event");
    // The error here is not text, so the message is used instead.
    QTest::newRow("message only") << 500 << QByteArray(R"({"error":5,"message":"try later"})")
                                  << QStringLiteral("try later");
    // An empty error, a body that is not an object and one that is not JSON all come out as the
    // unavailable kind.
    QTest::newRow("empty error") << 400 << QByteArray(R"({"error":""})") << QStringLiteral("unavailable");
    QTest::newRow("array body") << 400 << QByteArray(R"(["error"])") << QStringLiteral("unavailable");
    QTest::newRow("not JSON") << 502 << QByteArray("<html>") << QStringLiteral("unavailable");
}

void TestAppEvents::errorAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, thrown);
    StandInIdentityService identity;
    identity.setAppEventAnswer(status, body);
    QString outcome;
    try {
        const QByteArray answer = TaskWait::result(
            SubscriptionService::postJSON(identity.baseUrl().toString() + QStringLiteral("/api/app-events"),
                                          {{QStringLiteral("event"), QStringLiteral("x")}}, QString()));
        // Reached only on a 2xx answer, whose body must come back unchanged.
        QCOMPARE(answer, body);
    } catch (const SubscriptionError &e) {
        // The unavailable kind is recorded by name; any other error by its description, to compare
        // with the row's custom message.
        outcome
            = e.kind() == SubscriptionError::Kind::unavailable ? QStringLiteral("unavailable") : e.errorDescription();
    }
    QCOMPARE(outcome, thrown);
    // Exactly one request in every row: an error answer is not retried.
    QCOMPARE(identity.appEvents().size(), 1);
    // An empty token sends no token headers at all.
    QVERIFY(!identity.appEvents().first().hasHeader("authorization"));
    QVERIFY(!identity.appEvents().first().hasHeader("x-corvane-app-session"));
}

void TestAppEvents::nothingWithoutAnAddress()
{
    // An empty identity address means the mirror has nowhere to send to.
    SessionFixture f(std::nullopt, QUrl());
    QVERIFY(f.attach());
    f.service->mirrorAppEvent(QStringLiteral("app_relaunched"), {});
    // No request may appear within 100 milliseconds.
    QTest::qWait(100);
    QVERIFY(f.identity.appEvents().isEmpty());
}

void TestAppEvents::handedOverFromAnotherThread()
{
    SessionFixture f;
    // signIn attaches on its own, so no separate attach is needed here.
    QCOMPARE(f.signIn(kAccount).kind, SignInResult::Kind::success);
    std::thread worker([&f] {
        for (int i = 0; i < 5; ++i)
            f.service->mirrorAppEvent(QStringLiteral("from_worker"), {{QStringLiteral("i"), i}});
    });
    // Joined before waiting, so all five events have been handed over before the count is checked.
    worker.join();
    QTRY_COMPARE(f.identity.appEvents().size(), 5);
    // Every event from the worker still carries the signed-in account and the bearer token.
    for (const auto &request : f.identity.appEvents()) {
        QCOMPARE(bodyOf(request).value(QStringLiteral("corvane_account_id")).toString(), kAccount);
        QVERIFY(request.hasHeader("authorization"));
    }
}

QTEST_MAIN(TestAppEvents)
#include "tst_appevents.moc"
