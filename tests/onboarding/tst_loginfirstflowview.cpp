#include "FakeGateAccount.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/DiagnosticLogger.h"
#include "notes/PlumetStore.h"
#include "onboarding/LoginFirstFlowView.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/TestEnvironment.h"
#include "support/WidgetChecks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QtTest>

using Step = GateController::GateStep;

namespace {

// A signed-in account at the demonstration step (or finished at once, with notes), in a window of
// its own.
struct Fixture
{
    TestEnvironment env;
    PlumetStore store;
    FakeGateAccount account;
    QStringList events;
    int completions = 0;
    QPointer<LoginFirstFlowView> view;

    explicit Fixture(bool withNotes = false)
    {
        if (withNotes)
            store.createPlumet(QString(), QStringLiteral("kept"));
        AnalyticsHook::setTrack([this](const QString &event, const QVariantMap &) { events.append(event); });
        DiagnosticLogger::shared().resetForTesting();
        account.authenticated = true;
        account.session = WelcomeConsentClient::Session{QStringLiteral("cas_1"), QStringLiteral("ca_1"), QString()};
        view = new LoginFirstFlowView(&account, &store, Network::shared(), QUrl(), QUrl(),
                                      QUrl(QStringLiteral("https://example.com")),
                                      GateController::Callbacks{[this] { ++completions; }, {}, {}});
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->resize(520, 640);
        view->show();
    }
    ~Fixture()
    {
        delete view;
        AnalyticsHook::setTrack({});
    }

    template <typename T>
    T *child(const char *name) const
    {
        return view->findChild<T *>(QString::fromLatin1(name));
    }
};

// A new account signed in before the gate opens, welcomed against the two stand-ins, with notes
// so that the welcome ends the flow.
struct WelcomeFixture
{
    TestEnvironment env;
    StandInIdentityService identity;
    StandInMarketingService marketing;
    PlumetStore store;
    FakeGateAccount account;
    QStringList events;
    int completions = 0;
    std::unique_ptr<LoginFirstFlowView> view;

    explicit WelcomeFixture(int lookupStatus = 200, const QByteArray &lookupBody = R"({"lists":[]})")
    {
        identity.setRequireProof(false);
        marketing.setLookupAnswer(lookupStatus, lookupBody);
        AnalyticsHook::setTrack([this](const QString &event, const QVariantMap &) { events.append(event); });
        store.createPlumet(QString(), QStringLiteral("kept"));
        const auto s = identity.createSession(QStringLiteral("ca_d"), QStringLiteral("d@example.com"));
        marketing.addToken(s.cas);
        account.authenticated = true;
        account.newUser = true;
        account.session = WelcomeConsentClient::Session{s.cas, QStringLiteral("ca_d"), s.email};
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        view = std::make_unique<LoginFirstFlowView>(&account, &store, Network::shared(), identity.baseUrl(),
                                                    marketing.baseUrl(), QUrl(QStringLiteral("https://example.com")),
                                                    GateController::Callbacks{[this] { ++completions; }, {}, {}});
        QLocale::setDefault(QLocale::c());
        view->resize(520, 640);
        view->show();
    }
    ~WelcomeFixture()
    {
        view.reset();
        AnalyticsHook::setTrack({});
    }
};

} // namespace

class TestLoginFirstFlowView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void termsText_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("terms");
        QTest::addColumn<QString>("html");

        const QString t = QStringLiteral("https://e.com/terms/plumetta");
        const QString a = QStringLiteral("<a href=\"https://e.com/terms/plumetta\" style=\"color: #1c1917; "
                                         "text-decoration: none;\">Terms of Service</a>");
        QTest::newRow("first occurrence only")
            << "Terms of Service & Terms of Service <b>" << t << a + " &amp; Terms of Service &lt;b&gt;";
        QTest::newRow("phrase missing") << "No <phrases> here." << t << "No &lt;phrases&gt; here.";
        QTest::newRow("no address") << "Terms of Service" << QString() << "Terms of Service";
    }

    void termsText()
    {
        QFETCH(QString, sentence);
        QFETCH(QString, terms);
        QFETCH(QString, html);
        QCOMPARE(LoginFirstFlowView::termsRichText(sentence, QUrl(terms), QUrl()), html);
    }

    // Opened while signed in: the sign-in page is neither reported nor probed (an unconfigured
    // identity address would turn a probe offline at once).
    void openedSignedIn_data()
    {
        QTest::addColumn<bool>("withNotes");
        QTest::newRow("to the demonstration") << false;
        QTest::newRow("finished at once") << true;
    }

    void openedSignedIn()
    {
        QFETCH(bool, withNotes);
        Fixture f(withNotes);
        if (withNotes)
            QTRY_COMPARE(f.completions, 1);
        else
            QTRY_COMPARE(f.view->controller()->step(), Step::firstPlumet);
        QCoreApplication::processEvents();
        QVERIFY(!f.events.contains(QStringLiteral("login_screen_shown")));
        QCOMPARE(f.view->controller()->signInPhase(), CorvaneSignInScreen::Phase::ready());
    }

    // Two clicks in a row on Continue submit once: one terms and one privacy consent, one capture
    // per list, one finish.
    void continueClickedTwice_data()
    {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("double click") << true;
        QTest::newRow("two clicks") << false;
    }

    void continueClickedTwice()
    {
        QFETCH(bool, doubleClick);
        WelcomeFixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QTRY_COMPARE(f.marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), 1);
        auto *cont = f.view->findChild<QAbstractButton *>(QStringLiteral("continueButton"));
        QVERIFY(cont && cont->isVisible());
        QSignalSpy clicks(cont, &QAbstractButton::clicked);
        if (doubleClick) {
            // Through the window, as the window system delivers one: press, release, press,
            // double click, release.
            QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
            QTest::mouseDClick(f.view->windowHandle(), Qt::LeftButton, {},
                               cont->mapTo(f.view.get(), cont->rect().center()));
        } else {
            QTest::mouseClick(cont, Qt::LeftButton);
            QTest::mouseClick(cont, Qt::LeftButton);
        }
        QCOMPARE(clicks.count(), 2);
        QTRY_COMPARE(f.completions, 1);
        QTRY_VERIFY(!f.view->controller()->isWorking());
        QCOMPARE(f.identity.requests(StandInIdentityService::Endpoint::Consents).size(), 2);
        QCOMPARE(f.identity.consentKinds(QStringLiteral("ca_d")), (QStringList{"terms", "privacy"}));
        QCOMPARE(f.marketing.requests(StandInMarketingService::Endpoint::Capture).size(), 2);
        QCOMPARE(f.identity.violations(), QStringList());
        QCOMPARE(f.marketing.violations(), QStringList());
        QCOMPARE(f.events.count(QStringLiteral("welcome_consent_submitted")), 1);
        QCOMPARE(f.events.count(QStringLiteral("onboarding_completed")), 1);
        QVERIFY(!f.events.contains(QStringLiteral("onboarding_demo_shown")));
    }

    // The gate works from the keyboard alone: Return continues the welcome; in the demonstration
    // the caret starts in the editor, Tab leaves it for "Post it" and space posts.
    void keyboardOnly()
    {
        WelcomeFixture welcome;
        QTRY_COMPARE(welcome.view->controller()->step(), Step::welcome);
        QVERIFY(QTest::qWaitForWindowActive(welcome.view.get()));
        QTRY_VERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(welcome.completions, 1);
        QCOMPARE(welcome.identity.consentKinds(QStringLiteral("ca_d")), (QStringList{"terms", "privacy"}));
        welcome.view.reset();

        Fixture demo;
        QTRY_COMPARE(demo.view->controller()->step(), Step::firstPlumet);
        QVERIFY(QTest::qWaitForWindowActive(demo.view));
        auto *editor = demo.child<QPlainTextEdit>("demoEditor");
        QTRY_COMPARE(QApplication::focusWidget(), editor);
        QTest::keyClicks(editor, QStringLiteral("milk"));
        QTest::keyClick(editor, Qt::Key_Tab);
        QCOMPARE(editor->toPlainText(), QStringLiteral("milk"));
        QCOMPARE(QApplication::focusWidget(), demo.child<QAbstractButton>("postButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(demo.store.plumets().size(), 1);
        QCOMPARE(demo.store.plumets()[0].text, QStringLiteral("milk"));
    }

    // Every page shows its texts whole, at the gate's size and in a smaller window.
    void textsAreNotCut_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("gate size") << QSize(520, 640);
        QTest::newRow("small window") << QSize(400, 520);
    }

    void textsAreNotCut()
    {
        QFETCH(QSize, size);
        WelcomeFixture welcome;
        QTRY_COMPARE(welcome.view->controller()->step(), Step::welcome);
        welcome.view->resize(size);
        QTRY_COMPARE(WidgetChecks::cutTexts(welcome.view.get()), QStringList());
        welcome.view.reset();

        Fixture demo;
        QTRY_COMPARE(demo.view->controller()->step(), Step::firstPlumet);
        demo.view->resize(size);
        QTRY_COMPARE(WidgetChecks::cutTexts(demo.view), QStringList());
        demo.child<QPlainTextEdit>("demoEditor")->setPlainText(QStringLiteral("milk"));
        QTest::mouseClick(demo.child<QAbstractButton>("postButton"), Qt::LeftButton);
        QTRY_VERIFY(demo.child<QAbstractButton>("gotItButton")->isVisible());
        QTRY_COMPARE(WidgetChecks::cutTexts(demo.view), QStringList());
    }

    void blankAndTrimmedText()
    {
        Fixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::firstPlumet);
        auto *editor = f.child<QPlainTextEdit>("demoEditor");
        auto *post = f.child<QAbstractButton>("postButton");
        QVERIFY(editor && post);
        QVERIFY(!post->isEnabled());
        editor->setPlainText(QStringLiteral("  \n "));
        QVERIFY(!post->isEnabled());
        editor->setPlainText(QStringLiteral("  word\n"));
        QVERIFY(post->isEnabled());
        QTest::mouseClick(post, Qt::LeftButton);
        QCOMPARE(f.store.plumets().size(), 1);
        QCOMPARE(f.store.plumets()[0].text, QStringLiteral("word"));
        QTRY_VERIFY(f.child<QLabel>("checkmark")->isVisible());
        // Return on the success page is "Got it".
        QTest::keyClick(f.child<QAbstractButton>("gotItButton"), Qt::Key_Return);
        QCOMPARE(f.completions, 1);
        QCOMPARE(f.events.count(QStringLiteral("onboarding_demo_completed")), 1);
    }

    // A note the store refuses is not celebrated: only the pointer card and "Got it".
    void failedCreation()
    {
        Fixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::firstPlumet);
        QList<Plumet> full;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < PlumetStore::plumetLimit; ++i) {
            Plumet p;
            p.id = QUuid::createUuid();
            p.text = QStringLiteral("n");
            p.createdAt = now;
            p.updatedAt = now;
            full.append(p);
        }
        f.store.mergeFromServer(full, {}, {});
        QCOMPARE(f.store.plumets().size(), PlumetStore::plumetLimit);
        f.child<QPlainTextEdit>("demoEditor")->setPlainText(QStringLiteral("one more"));
        QTest::mouseClick(f.child<QAbstractButton>("postButton"), Qt::LeftButton);
        QCOMPARE(f.view->controller()->demoPhase(), GateController::DemoPhase::celebrate);
        QVERIFY(f.child<QWidget>("pointerCard")->isVisible());
        // It tells where the icon is on a Linux desktop: in the tray.
        QStringList pointer;
        for (const QLabel *l : f.child<QWidget>("pointerCard")->findChildren<QLabel *>())
            pointer << l->text();
        QVERIFY(pointer.contains(QStringLiteral("Plumetta lives in your tray")));
        QVERIFY(pointer.contains(QStringLiteral("Click the note icon in the tray of your panel to open your Plumets anytime.")));
        QVERIFY(f.child<QAbstractButton>("gotItButton")->isVisible());
        QVERIFY(!f.child<QLabel>("checkmark")->isVisible());
        for (QLabel *l : f.view->findChildren<QLabel *>()) {
            if (l->text() == QLatin1String("Your first Plumet is live.")
                || l->text() == QLatin1String("It's already syncing to your other devices."))
                QVERIFY(!l->isVisible());
        }
        QVERIFY(!f.events.contains(QStringLiteral("onboarding_demo_plumet_created")));
        // The log facade's redaction hides the long event word; the line is found by its parts.
        bool logged = false;
        for (const LogEntry &e : DiagnosticLogger::shared().buffer())
            logged = logged || (e.level == QLatin1String("warn") && e.category == QLatin1String("onboarding")
                                && e.msg.contains(QLatin1String(" error=")));
        QVERIFY(logged);
    }

    // The demonstration page that disappears, with its window or by a sign-out, counts as seen,
    // without "Got it".
    void leavingTheDemonstration_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("window closed") << false;
        QTest::newRow("signed out") << true;
    }

    void leavingTheDemonstration()
    {
        QFETCH(bool, signOut);
        Fixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::firstPlumet);
        QVERIFY(!Preferences::shared().boolValue(GateController::demoAcknowledgedKey));
        if (signOut) {
            f.account.signOut();
            QCOMPARE(f.view->controller()->step(), Step::signIn);
            QVERIFY(f.view->signInScreen()->isVisible());
        } else {
            f.view->close();
            QTRY_VERIFY(!f.view);
        }
        QVERIFY(Preferences::shared().boolValue(GateController::demoAcknowledgedKey));
        QCOMPARE(f.completions, 0);
        QVERIFY(!f.events.contains(QStringLiteral("onboarding_demo_completed")));
    }

    // The rows follow the lookup; with both lists hidden the card stays, empty.
    void rowsFollowTheLookup_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("appRow");
        QTest::addColumn<bool>("studioRow");
        QTest::newRow("both offered") << 200 << QByteArray(R"({"lists":[]})") << true << true;
        QTest::newRow("app list hidden")
            << 200 << QByteArray(R"({"lists":[{"list_slug":"plumetta_marketing","state":"subscribed"}]})") << false
            << true;
        QTest::newRow("both hidden") << 200
                                     << QByteArray(R"({"lists":[{"list_slug":"plumetta_marketing","state":"x"},)"
                                                   R"({"list_slug":"corvane_newsletter","state":"y"}]})")
                                     << false << false;
        QTest::newRow("lookup refused") << 403 << QByteArray(R"({"lists":[]})") << true << true;
    }

    void rowsFollowTheLookup()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, appRow);
        QFETCH(bool, studioRow);
        WelcomeFixture f(status, body);
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QTRY_COMPARE(f.marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), 1);
        auto row = [&f](const QString &label) {
            for (QCheckBox *box : f.view->findChildren<QCheckBox *>()) {
                if (box->text() == label)
                    return box;
            }
            return static_cast<QCheckBox *>(nullptr);
        };
        QCheckBox *app = row(WelcomeConsentClient::appListLabel);
        QCheckBox *studio = row(WelcomeConsentClient::studioListLabel);
        QVERIFY(app && studio);
        QTRY_COMPARE(app->isVisible(), appRow);
        QTRY_COMPARE(studio->isVisible(), studioRow);
        // Ticked by the region "US", whether shown or not.
        QVERIFY(app->isChecked() && studio->isChecked());
    }
};

QTEST_MAIN(TestLoginFirstFlowView)
#include "tst_loginfirstflowview.moc"
