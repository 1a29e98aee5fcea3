/*
 * Checks WelcomeConsentClient against StandInIdentityService and StandInMarketingService over the
 * shared Network. Fixture creates a session on the identity service and registers its token with
 * the marketing service. It gives the client a proof callback that can throw, and records
 * analytics events. The tests cover parsing a lookup body into visible list slugs, the visibility
 * lookup and its fallbacks, terms and privacy consents with a per-account queue of bodies kept for
 * resending, and the marketing capture requests built from the user's choices. Checks read the
 * requests each service saw, its violations and the diagnostic log buffer.
 */
#include "account/internal/DPoPSigner.h"
#include "foundation/DiagnosticLogger.h"
#include "onboarding/WelcomeConsentClient.h"
#include "platform/Network.h"
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <stdexcept>

using Client = WelcomeConsentClient;
using IdFault = StandInIdentityService::Fault;
using MkFault = StandInMarketingService::Fault;

namespace {

// Collects each buffered entry whose message starts with prefix as "level category message"; an
// empty prefix matches every entry, which captures uses to assert that nothing was logged.
QStringList logLines(const QString &prefix)
{
    QStringList out;
    for (const LogEntry &e : DiagnosticLogger::shared().buffer()) {
        if (e.msg.startsWith(prefix))
            out.append(e.level + u' ' + e.category + u' ' + e.msg);
    }
    return out;
}

// The redaction of the log facade hides long words such as these event names, so failure lines
// are found by level, category and their "error=" part.
QStringList failureLines(const QString &level, const QString &category)
{
    QStringList out;
    for (const LogEntry &e : DiagnosticLogger::shared().buffer()) {
        if (e.level == level && e.category == category && e.msg.contains(QLatin1String(" error=")))
            out.append(e.msg);
    }
    return out;
}

// Takes the set by value and returns its items sorted, so a set compares with a fixed QStringList
// whatever its hash order.
QStringList sorted(QSet<QString> set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// The two services, a signed-in account and a client over them.
struct Fixture
{
    TestEnvironment env;
    StandInIdentityService identity;
    StandInMarketingService marketing;
    DPoPSigner signer;
    // Read by the proof callback at each call, so a test can set it after construction.
    bool proofFails = false;
    // Names of the events passed to the TestAnalytics hook while this fixture lives.
    QStringList events;
    Client::Session session;
    Client client;

    // The proof callback captures this and checks proofFails at each call; when it is set, the
    // callback throws, and the lookup and consents tests expect the request to go out without a
    // dpop header.
    explicit Fixture(const QString &accountId = QStringLiteral("ca_new1"),
                     const QString &email = QStringLiteral("new@example.com"))
        : client(Network::shared(), identity.baseUrl(), marketing.baseUrl(),
                 [this](const QUrl &url, const QString &method, const QString &token) -> std::optional<QString> {
                     if (proofFails)
                         throw std::runtime_error("key unavailable");
                     return signer.generateProof(url, method, token);
                 })
    {
        // The session's cas token is registered with the marketing service, and the session
        // carries the account id and e-mail given here.
        const auto s = identity.createSession(accountId, email);
        marketing.addToken(s.cas);
        session = {s.cas, accountId, email};
        // The logger is reset after the session is created, so each test sees only the lines its
        // own calls write.
        DiagnosticLogger::shared().resetForTesting();
        TestAnalytics::setTrack([this](const QString &event, const QVariantMap &) { events.append(event); });
    }
    // Clearing the hook keeps later code from calling into a destroyed fixture's events.
    ~Fixture() { TestAnalytics::setTrack({}); }
};

} // namespace

class TestWelcomeConsent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void visibleLists_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("visible"); // {"fail"}: not a lookup answer

        // Every known slug, the result when no entry hides a list.
        const QStringList both{"corvane_newsletter", "plumetta_marketing"};
        QTest::newRow("empty lists") << QByteArray(R"({"lists":[]})") << both;
        // A list is visible when it is absent or its state is exactly never_asked; any other state
        // hides it.
        QTest::newRow("studio asked") << QByteArray(
            R"({"lists":[{"list_slug":"corvane_newsletter","state":"subscribed"}]})")
                                      << QStringList{"plumetta_marketing"};
        QTest::newRow("studio never asked")
            << QByteArray(R"({"lists":[{"list_slug":"corvane_newsletter","state":"never_asked"}]})") << both;
        QTest::newRow("state compared exactly")
            << QByteArray(R"({"lists":[{"list_slug":"plumetta_marketing","state":"Never_Asked"}]})")
            << QStringList{"corvane_newsletter"};
        QTest::newRow("unknown slugs and keys ignored")
            << QByteArray(R"({"lists":[{"list_slug":"other","state":"x","extra":1}],"more":true})") << both;
        // For a repeated slug only the last entry counts, so here never_asked wins and the list
        // shows.
        QTest::newRow("repeated slug: last wins")
            << QByteArray(R"({"lists":[{"list_slug":"plumetta_marketing","state":"subscribed"},)"
                          R"({"list_slug":"plumetta_marketing","state":"never_asked"}]})")
            << both;
        QTest::newRow("repeated slug: last wins, hidden")
            << QByteArray(R"({"lists":[{"list_slug":"plumetta_marketing","state":"never_asked"},)"
                          R"({"list_slug":"plumetta_marketing","state":"declined"}]})")
            << QStringList{"corvane_newsletter"};
        // A missing lists array, an entry without a text state, or a body that is not JSON makes
        // visibleLists return no value rather than an empty set.
        QTest::newRow("no lists") << QByteArray(R"({"items":[]})") << QStringList{"fail"};
        QTest::newRow("entry without state")
            << QByteArray(R"({"lists":[{"list_slug":"corvane_newsletter"}]})") << QStringList{"fail"};
        QTest::newRow("state not text") << QByteArray(R"({"lists":[{"list_slug":"a","state":1}]})")
                                        << QStringList{"fail"};
        QTest::newRow("not JSON") << QByteArray("<html>") << QStringList{"fail"};
    }

    void visibleLists()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, visible);
        // The "fail" rows check that no value came back; the others compare the set in sorted
        // order.
        const auto lists = Client::visibleLists(body);
        if (visible == QStringList{"fail"})
            QVERIFY(!lists);
        else
            QCOMPARE(sorted(lists.value()), visible);
    }

    void lookup_data()
    {
        QTest::addColumn<int>("status"); // 0: the normal answer; -1: dropped connection
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("proofFails");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<bool>("warned");

        const QStringList both{"corvane_newsletter", "plumetta_marketing"};
        // With a failed proof the request still goes out and its answer is used.
        QTest::newRow("answer hides the app list")
            << 200 << QByteArray(R"({"lists":[{"list_slug":"plumetta_marketing","state":"subscribed"}]})") << false
            << QStringList{"corvane_newsletter"} << false;
        QTest::newRow("failed proof: sent without one")
            << 200 << QByteArray(R"({"lists":[{"list_slug":"corvane_newsletter","state":"declined"}]})") << true
            << QStringList{"plumetta_marketing"} << false;
        // Any error status, malformed success body or dropped connection falls back to showing
        // both lists and writes one onboarding warning.
        QTest::newRow("403") << 403 << QByteArray(R"({"lists":[]})") << false << both << true;
        QTest::newRow("malformed 200") << 200 << QByteArray(R"({"lists":[{"list_slug":"x"}]})") << false << both
                                       << true;
        QTest::newRow("dropped") << -1 << QByteArray() << false << both << true;
    }

    void lookup()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, proofFails);
        QFETCH(QStringList, visible);
        QFETCH(bool, warned);

        Fixture f;
        f.proofFails = proofFails;
        if (status == -1)
            f.marketing.injectFault(StandInMarketingService::Endpoint::Lookup, MkFault::dropped(), 2);
        else
            f.marketing.setLookupAnswer(status, body);

        const QSet<QString> lists = TaskWait::result(f.client.fetchMarketingVisibility(f.session));
        QCOMPARE(sorted(lists), visible);
        QCOMPARE(f.marketing.violations(), QStringList());
        const auto requests = f.marketing.requests();
        // One request; a dropped connection is tried once more by the HTTP layer.
        QCOMPARE(requests.size(), status == -1 ? 2 : 1);
        // The session's cas token is sent as the bearer.
        QCOMPARE(requests[0].bearer, f.session.cas);
        QCOMPARE(requests[0].hasHeader("dpop"), !proofFails);
        if (!proofFails) {
            // The proof binds the method and the full lookup URL, the base URL plus
            // /api/v1/contacts/me.
            QCOMPARE(requests[0].proofClaims.value(QStringLiteral("htm")).toString(), QStringLiteral("GET"));
            QCOMPARE(requests[0].proofClaims.value(QStringLiteral("htu")).toString(),
                     f.marketing.baseUrl().toString() + QStringLiteral("/api/v1/contacts/me"));
        }
        // A failed proof writes one warn line in the auth category, with kind marketing_me and the
        // exception text.
        QCOMPARE(logLines(QStringLiteral("dpop_generation_failed")),
                 proofFails ? QStringList{"warn auth dpop_generation_failed kind=marketing_me error=key unavailable"}
                            : QStringList());
        QCOMPARE(failureLines(QStringLiteral("warn"), QStringLiteral("onboarding")).size(), warned ? 1 : 0);
    }

    void lookupWithoutSessionOrAddress()
    {
        Fixture f;
        // With no session both lists come back, with no request and no log line.
        QCOMPARE(sorted(TaskWait::result(f.client.fetchMarketingVisibility(std::nullopt))),
                 (QStringList{"corvane_newsletter", "plumetta_marketing"}));
        QVERIFY(f.marketing.requests().isEmpty());
        QVERIFY(DiagnosticLogger::shared().buffer().isEmpty());

        // A client with empty base URLs and no proof callback still returns both lists, but writes
        // one warning.
        Client unconfigured(Network::shared(), QUrl(), QUrl(), {});
        QCOMPARE(TaskWait::result(unconfigured.fetchMarketingVisibility(f.session)).size(), 2);
        QCOMPARE(failureLines(QStringLiteral("warn"), QStringLiteral("onboarding")).size(), 1);
    }

    // A consent the service did not take is kept with its exact body and sent again, terms first,
    // until it is recorded.
    void consents_data()
    {
        QTest::addColumn<int>("termsStatus"); // 0: accepted; -1: dropped
        QTest::addColumn<int>("privacyStatus");
        QTest::addColumn<bool>("proofFails");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QStringList>("sent");    // kinds the service recorded at first
        QTest::addColumn<QStringList>("pending"); // kinds kept for later

        QTest::newRow("both recorded") << 0 << 0 << false << true << QStringList{"terms", "privacy"} << QStringList();
        // A failing terms request stops the sequence: privacy is never sent and both bodies are
        // kept.
        QTest::newRow("terms 500: privacy not sent")
            << 500 << 0 << false << false << QStringList() << QStringList{"terms", "privacy"};
        QTest::newRow("terms dropped") << -1 << 0 << false << false << QStringList() << QStringList{"terms", "privacy"};
        // A 302 counts as failure: terms stays recorded and only privacy is kept.
        QTest::newRow("privacy 302") << 0 << 302 << false << false << QStringList{"terms"} << QStringList{"privacy"};
        QTest::newRow("failed proofs: sent without")
            << 0 << 0 << true << true << QStringList{"terms", "privacy"} << QStringList();
    }

    void consents()
    {
        QFETCH(int, termsStatus);
        QFETCH(int, privacyStatus);
        QFETCH(bool, proofFails);
        QFETCH(bool, recorded);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, pending);

        Fixture f;
        f.proofFails = proofFails;
        // The identity service requires a proof only in rows where the callback works, so
        // proofless requests are not rejected for that.
        f.identity.setRequireProof(!proofFails);
        auto fault = [](int status) { return status == -1 ? IdFault::dropped() : IdFault::withStatus(status); };
        // The HTTP layer sends a request again once when its connection drops.
        if (termsStatus)
            f.identity.injectFault(StandInIdentityService::Endpoint::Consents, fault(termsStatus),
                                   termsStatus == -1 ? 2 : 1);
        else if (privacyStatus)
            f.identity.injectFault(StandInIdentityService::Endpoint::Consents, fault(privacyStatus), 1, 1);

        QCOMPARE(TaskWait::result(f.client.submitWelcomeTerms(f.session)), recorded);
        QCOMPARE(f.identity.violations(), QStringList());
        QCOMPARE(f.identity.consentKinds(f.session.accountID), sent);
        // A consent left unrecorded writes one error line in the onboarding category.
        QCOMPARE(failureLines(QStringLiteral("error"), QStringLiteral("onboarding")).size(), recorded ? 0 : 1);
        // Each of the two consent requests logs its own failed proof.
        QCOMPARE(logLines(QStringLiteral("dpop_generation_failed")).size(), proofFails ? 2 : 0);
        for (const auto &r : f.identity.requests(StandInIdentityService::Endpoint::Consents)) {
            QCOMPARE(r.hasHeader("dpop"), !proofFails);
            if (!proofFails) {
                QCOMPARE(r.proofClaims.value(QStringLiteral("htm")).toString(), QStringLiteral("POST"));
                QCOMPARE(r.proofClaims.value(QStringLiteral("htu")).toString(),
                         f.identity.baseUrl().toString() + QStringLiteral("/api/account/consents"));
            }
        }

        QStringList kept;
        // Each kept body is JSON with the consent kind and the exact termsSentence as
        // verbatim_text, listed in sending order.
        for (const QByteArray &body : Client::pendingConsents(f.session.accountID)) {
            kept.append(QJsonDocument::fromJson(body).object().value(QStringLiteral("kind")).toString());
            QCOMPARE(QJsonDocument::fromJson(body).object().value(QStringLiteral("verbatim_text")).toString(),
                     Client::termsSentence);
        }
        QCOMPARE(kept, pending);
        // Kept per account: another account has nothing waiting.
        QVERIFY(Client::pendingConsents(QStringLiteral("ca_other")).isEmpty());

        // The next launch or sign-in sends what is left, in order, and nothing more.
        f.identity.clearFaults();
        // resendPendingConsents returns true once the queue is sent, and the service then holds
        // terms and privacy in that order for every row.
        QVERIFY(TaskWait::result(f.client.resendPendingConsents(f.session)));
        QCOMPARE(f.identity.consentKinds(f.session.accountID), (QStringList{"terms", "privacy"}));
        QVERIFY(Client::pendingConsents(f.session.accountID).isEmpty());
        QCOMPARE(f.identity.violations(), QStringList());
    }

    void consentKeptAcrossFailedRetries()
    {
        Fixture f;
        // A 503 for two requests: the first submit fails on terms and the resend fails again, so
        // both bodies stay queued.
        f.identity.injectFault(StandInIdentityService::Endpoint::Consents, IdFault::withStatus(503), 2);
        QVERIFY(!TaskWait::result(f.client.submitWelcomeTerms(f.session)));
        QVERIFY(!TaskWait::result(f.client.resendPendingConsents(f.session)));
        QCOMPARE(Client::pendingConsents(f.session.accountID).size(), 2);
        // A second welcome for the same account queues nothing twice.
        QVERIFY(TaskWait::result(f.client.submitWelcomeTerms(f.session)));
        QCOMPARE(f.identity.consentKinds(f.session.accountID), (QStringList{"terms", "privacy"}));
        QVERIFY(Client::pendingConsents(f.session.accountID).isEmpty());
    }

    void captures_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QList<bool>>("choice"); // appOn, studioOn, appTouched, studioTouched
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QStringList>("captured"); // "<slug> <method>" in order
        QTest::addColumn<bool>("skipped");

        const QStringList both{"plumetta_marketing", "corvane_newsletter"};
        // In en_US a visible list that is on and untouched is captured as default_checked; a
        // touched one as explicit_checkbox.
        QTest::newRow("US, both untouched")
            << "en_US" << both << QList<bool>{true, true, false, false} << "a@example.com"
            << "ca_1" << QStringList{"plumetta_marketing default_checked", "corvane_newsletter default_checked"}
            << false;
        QTest::newRow("US, tapped twice")
            << "en_US" << both << QList<bool>{true, true, true, false} << "a@example.com"
            << "ca_1" << QStringList{"plumetta_marketing explicit_checkbox", "corvane_newsletter default_checked"}
            << false;
        // In en_GB a list that is off is not captured, and the ticked studio list is
        // explicit_checkbox.
        QTest::newRow("GB, ticked by the user")
            << "en_GB" << both << QList<bool>{false, true, false, true} << "a@example.com"
            << "ca_1" << QStringList{"corvane_newsletter explicit_checkbox"} << false;
        // In the C locale a list that is on is explicit_checkbox even when untouched.
        QTest::newRow("C locale") << "C" << both << QList<bool>{true, false, false, false} << "a@example.com"
                                  << "ca_1" << QStringList{"plumetta_marketing explicit_checkbox"} << false;
        // A list missing from visible is never captured, whatever the choice says.
        QTest::newRow("hidden list never captured")
            << "en_US" << QStringList{"corvane_newsletter"} << QList<bool>{true, false, false, false} << "a@example.com"
            << "ca_1" << QStringList() << false;
        // A wanted list with an e-mail that is blank after trimming sends nothing and tracks
        // welcome_marketing_capture_skipped.
        QTest::newRow("blank e-mail") << "en_US" << both << QList<bool>{true, true, false, false} << " \n "
                                      << "ca_1" << QStringList() << true;
        // With nothing wanted, a blank e-mail is not reported as skipped.
        QTest::newRow("nothing wanted, blank e-mail")
            << "en_US" << both << QList<bool>{false, false, false, false} << ""
            << "ca_1" << QStringList() << false;
        // The e-mail is sent untrimmed, and an id that does not start with lower-case ca_ is left
        // out of the body.
        QTest::newRow("spaces kept, id of another form")
            << "en_US" << both << QList<bool>{true, false, false, false} << " a@example.com "
            << "CA_1" << QStringList{"plumetta_marketing default_checked"} << false;
    }

    void captures()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, visible);
        QFETCH(QList<bool>, choice);
        QFETCH(QString, email);
        QFETCH(QString, accountId);
        QFETCH(QStringList, captured);
        QFETCH(bool, skipped);

        // The locale is set before the call and set back to C after it, so later rows start from
        // the C default.
        QLocale::setDefault(QLocale(locale));
        Fixture f(accountId, email);
        // The first capture fails; the second is still tried.
        f.marketing.injectFault(StandInMarketingService::Endpoint::Capture, MkFault::withStatus(500));
        TaskWait::result(f.client.submitMarketingConsent(f.session, QSet<QString>(visible.begin(), visible.end()),
                                                         {choice[0], choice[1], choice[2], choice[3]}));
        QLocale::setDefault(QLocale::c());

        QCOMPARE(f.marketing.violations(), QStringList());
        QStringList got;
        for (const auto &r : f.marketing.requests(StandInMarketingService::Endpoint::Capture)) {
            const QJsonObject body = r.json();
            got.append(body.value(QStringLiteral("list_slug")).toString() + u' '
                       + body.value(QStringLiteral("consent_method")).toString());
            QCOMPARE(body.value(QStringLiteral("email")).toString(), email);
            // corvane_account_id appears only for ids starting with ca_, and app_slug only on the
            // plumetta_marketing capture.
            QCOMPARE(body.contains(QStringLiteral("corvane_account_id")), accountId.startsWith(QLatin1String("ca_")));
            QCOMPARE(body.contains(QStringLiteral("app_slug")),
                     body.value(QStringLiteral("list_slug")).toString() == QLatin1String("plumetta_marketing"));
            // Capture requests carry the cas bearer but no dpop proof.
            QVERIFY(!r.hasHeader("dpop"));
            QCOMPARE(r.bearer, f.session.cas);
        }
        QCOMPARE(got, captured);
        QCOMPARE(f.events.contains(QStringLiteral("welcome_marketing_capture_skipped")), skipped);
        // An empty prefix matches every entry, so not even the failed capture may write a log
        // line.
        QVERIFY(logLines(QString()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWelcomeConsent)
#include "tst_welcomeconsent.moc"
