#include "FakeGateAccount.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/DiagnosticLogger.h"
#include "notes/PlumetStore.h"
#include "onboarding/LoginFirstFlowView.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>

using Step = GateController::GateStep;

namespace {

// A signed-in account without notes at the demonstration step, in a window of its own.
struct Fixture
{
    TestEnvironment env;
    PlumetStore store;
    FakeGateAccount account;
    QStringList events;
    int completions = 0;
    QPointer<LoginFirstFlowView> view;

    Fixture()
    {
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

    void closingTheWindowOnTheDemonstration()
    {
        Fixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::firstPlumet);
        QVERIFY(!Preferences::shared().boolValue(GateController::demoAcknowledgedKey));
        f.view->close();
        QTRY_VERIFY(!f.view);
        QVERIFY(Preferences::shared().boolValue(GateController::demoAcknowledgedKey));
        QCOMPARE(f.completions, 0);
        QVERIFY(!f.events.contains(QStringLiteral("onboarding_demo_completed")));
    }
};

QTEST_MAIN(TestLoginFirstFlowView)
#include "tst_loginfirstflowview.moc"
