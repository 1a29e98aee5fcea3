#include "FakeGateAccount.h"
#include "foundation/DiagnosticLogger.h"
#include "notes/PlumetStore.h"
#include "notes/PlumetTheme.h"
#include "onboarding/LoginFirstFlowView.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"
#include "support/WidgetChecks.h"
#include "ui/ApplicationStyle.h"
#include "ui/HostWindow.h"
#include "ui/ReturnKeyPolicy.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTextLayout>
#include <QVariantAnimation>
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
        TestAnalytics::setTrack([this](const QString &event, const QVariantMap &) { events.append(event); });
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
        TestAnalytics::setTrack({});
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

    explicit WelcomeFixture(int lookupStatus = 200, const QByteArray &lookupBody = R"({"lists":[]})",
                            bool lastsUntilQuit = false)
    {
        account.lastsUntilQuit = lastsUntilQuit;
        identity.setRequireProof(false);
        marketing.setLookupAnswer(lookupStatus, lookupBody);
        TestAnalytics::setTrack([this](const QString &event, const QVariantMap &) { events.append(event); });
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
        TestAnalytics::setTrack({});
    }
};

// Types `keys` ("tab", "backtab", "space", "return") into the window's focus widget, or the window.
void type(QWidget *window, const QString &keys)
{
    for (const QString &key : keys.split(u' ', Qt::SkipEmptyParts)) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        if (key == u"tab")
            QTest::keyClick(target, Qt::Key_Tab);
        else if (key == u"backtab")
            QTest::keyClick(target, Qt::Key_Backtab, Qt::ShiftModifier);
        else if (key == u"space")
            QTest::keyClick(target, Qt::Key_Space);
        else if (key == u"return")
            QTest::keyClick(target, Qt::Key_Return);
        QWidget *now = QApplication::focusWidget();
        QVERIFY2(!now || now->isVisible(), qPrintable(now ? now->objectName() : QString()));
    }
}

// The name of the widget with the focus: its object name, or its text.
QString focusName()
{
    QWidget *w = QApplication::focusWidget();
    // A page holding the focus for its keys is no stop of the Tab chain: no widget has it.
    if (!w || !(w->focusPolicy() & Qt::TabFocus))
        return QString();
    if (!w->objectName().isEmpty())
        return w->objectName();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    return QString::fromLatin1(w->metaObject()->className());
}

// The page rendered at scale 2 against the logo drawn at that scale: how many pixels differ
// clearly.
double blurredShare(QWidget *mark)
{
    const int side = mark->width() * 2;
    QImage shown(side, side, QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(2);
    shown.fill(Qt::transparent);
    mark->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    QImageReader reader(QStringLiteral(":/icons/plumetta.svg"));
    reader.setScaledSize(QSize(side, side));
    // Over the page's own background, which the rendering brings along.
    QImage sharp(side, side, QImage::Format_ARGB32_Premultiplied);
    sharp.fill(shown.pixelColor(0, 0));
    QPainter(&sharp).drawImage(0, 0, reader.read());
    int differ = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QColor a = shown.pixelColor(x, y);
            const QColor b = sharp.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60)
                ++differ;
        }
    }
    return double(differ) / (side * side);
}

// Records the pages opened in the desktop's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

class TestLoginFirstFlowView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The look the program has: the application's style over the platform's.
    void initTestCase() { ApplicationStyle::install(); }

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
    // A sign-in that no keyring keeps (none was set up, and none made when asked): the welcome
    // says it will not be remembered; one the keyring keeps says nothing of it.
    void welcomeSaysASignInIsNotRemembered_data()
    {
        QTest::addColumn<bool>("lastsUntilQuit");
        QTest::newRow("kept by no keyring") << true;
        QTest::newRow("kept by the keyring") << false;
    }

    void welcomeSaysASignInIsNotRemembered()
    {
        QFETCH(bool, lastsUntilQuit);
        WelcomeFixture f(200, R"({"lists":[]})", lastsUntilQuit);
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QTRY_VERIFY(f.view->findChild<QLabel *>(QStringLiteral("signInNotRemembered")));
        auto *note = f.view->findChild<QLabel *>(QStringLiteral("signInNotRemembered"));
        QCOMPARE(note->isVisible(), lastsUntilQuit);
        QVERIFY(note->text().contains(QStringLiteral("will not remember")));
        if (!lastsUntilQuit)
            return;
        // Laid out whole, however the window is sized: every line of it in the height it has.
        for (const QSize size : {QSize(520, 560), QSize(420, 520)}) {
            f.view->resize(size);
            QCoreApplication::processEvents();
            QTRY_VERIFY(note->width() > 0);
            QVERIFY2(note->height() >= note->heightForWidth(note->width()),
                     qPrintable(QStringLiteral("%1x%2 holds %3 of %4")
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(note->height())
                                    .arg(note->heightForWidth(note->width()))));
        }
    }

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

    // The welcome page from the keyboard. Each row opens a fresh page and types its keys; then
    // the widget named must have the focus (empty: no button has it), and the flow must have
    // continued or not, with the list ticks as given.
    void welcomeKeyboard_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("continued");
        QTest::addColumn<bool>("appTicked");
        QTest::newRow("opens with no button focused") << ""
                                                      << "" << false << true;
        QTest::newRow("Return continues") << "return"
                                          << "" << true << true;
        QTest::newRow("Tab reaches the terms links") << "tab"
                                                     << "termsText" << false << true;
        QTest::newRow("both links, then the lists")
            << "tab tab tab" << WelcomeConsentClient::appListLabel << false << true;
        QTest::newRow("Space toggles a list")
            << "tab tab tab space" << WelcomeConsentClient::appListLabel << false << false;
        QTest::newRow("Return on a list continues") << "tab tab tab return"
                                                    << "" << true << true;
        QTest::newRow("then Continue") << "tab tab tab tab tab"
                                       << "continueButton" << false << true;
        QTest::newRow("Return on Continue") << "tab tab tab tab tab return"
                                            << "" << true << true;
        QTest::newRow("no hidden stop: round to the terms") << "tab tab tab tab tab tab"
                                                            << "termsText" << false << true;
        QTest::newRow("Shift+Tab from the terms goes to Continue") << "tab backtab"
                                                                   << "continueButton" << false << true;
    }
    void welcomeKeyboard()
    {
        QFETCH(QString, keys);
        QFETCH(QString, focus);
        QFETCH(bool, continued);
        QFETCH(bool, appTicked);
        UrlRecorder urls;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        WelcomeFixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QVERIFY(QTest::qWaitForWindowActive(f.view.get()));
        QVERIFY(!qobject_cast<QAbstractButton *>(QApplication::focusWidget()));
        type(f.view.get(), keys);
        if (continued) {
            QTRY_COMPARE(f.completions, 1);
        } else {
            QCOMPARE(focusName(), focus);
            QCOMPARE(f.view->controller()->isWorking(), false);
            QCOMPARE(f.completions, 0);
        }
        QCOMPARE(f.view->controller()->appOptIn(), appTicked);
        QVERIFY(urls.urls.isEmpty());
    }

    // A Return that began before the page appeared (its repeats, its release) does nothing; a
    // new one continues.
    void returnFromBeforeThePageDoesNothing()
    {
        WelcomeFixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QVERIFY(QTest::qWaitForWindowActive(f.view.get()));
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
        QApplication::sendEvent(focus, &repeat);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(focus, &release);
        QCoreApplication::processEvents();
        QCOMPARE(f.completions, 0);
        QVERIFY(!f.view->controller()->isWorking());
        QVERIFY(f.identity.requests(StandInIdentityService::Endpoint::Consents).isEmpty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(f.completions, 1);
    }

    // The two links of the terms sentence open their pages from the keyboard.
    void termsLinksFromTheKeyboard()
    {
        UrlRecorder urls;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        WelcomeFixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QVERIFY(QTest::qWaitForWindowActive(f.view.get()));
        type(f.view.get(), QStringLiteral("tab return tab return"));
        QCOMPARE(urls.urls,
                 (QList<QUrl>{QUrl(QStringLiteral("https://example.com/terms/plumetta")),
                              QUrl(QStringLiteral("https://example.com/privacy/plumetta"))}));
        QCOMPARE(f.completions, 0);
    }

    // The demonstration from the keyboard: the caret starts in the editor, Tab goes to "Post it",
    // Return there posts, and Return on the success page is "Got it".
    void demoKeyboard()
    {
        Fixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::firstPlumet);
        QVERIFY(QTest::qWaitForWindowActive(f.view));
        QTRY_COMPARE(focusName(), QStringLiteral("demoEditor"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("eggs"));
        type(f.view, QStringLiteral("tab"));
        QCOMPARE(focusName(), QStringLiteral("postButton"));
        // The yellow button shows its focus: a ring in the highlight colour inside its edge.
        auto *post = f.child<QAbstractButton>("postButton");
        const QImage focused = post->grab().toImage();
        const QColor ring = focused.pixelColor(1, focused.height() / 2);
        QVERIFY2(WidgetChecks::contrastRatio(ring, PlumetTheme::brand()) > 1.5, qPrintable(ring.name()));
        type(f.view, QStringLiteral("return"));
        QCOMPARE(f.store.plumets().size(), 1);
        QCOMPARE(f.view->controller()->demoPhase(), GateController::DemoPhase::celebrate);
        QCOMPARE(focusName(), QStringLiteral("gotItButton"));
        type(f.view, QStringLiteral("tab"));
        QCOMPARE(focusName(), QStringLiteral("gotItButton")); // the only stop on the page
        type(f.view, QStringLiteral("return"));
        QCOMPARE(f.completions, 1);
    }

    // Under a dark desktop palette every page keeps ink on cream (and on its white cards).
    void readableUnderADarkPalette()
    {
        const QPalette saved = QApplication::palette();
        QApplication::setPalette(WidgetChecks::darkDesktopPalette());
        const auto restore = qScopeGuard([saved] { QApplication::setPalette(saved); });
        const auto lowInkButtons = [](QWidget *root) {
            // Check boxes draw their own text: read it as the labels are read.
            QStringList low = WidgetChecks::lowContrastTexts(root);
            const QImage window = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (QCheckBox *box : root->findChildren<QCheckBox *>()) {
                if (!box->isVisibleTo(root))
                    continue;
                const WidgetChecks::RenderedText t
                    = WidgetChecks::renderedText(window, QRect(box->mapTo(root, QPoint(0, 0)), box->size()));
                if (t.ratio < 4.5)
                    low.append(box->text());
            }
            return low;
        };

        {
            // The sign-in page, signed out.
            TestEnvironment env;
            PlumetStore store;
            FakeGateAccount account;
            LoginFirstFlowView gate(&account, &store, Network::shared(), QUrl(), QUrl(),
                                    QUrl(QStringLiteral("https://example.com")), GateController::Callbacks{});
            gate.resize(520, 640);
            gate.show();
            QVERIFY(QTest::qWaitForWindowExposed(&gate));
            QCOMPARE(gate.controller()->step(), Step::signIn);
            QVERIFY2(lowInkButtons(&gate).isEmpty(), qPrintable(lowInkButtons(&gate).join(u'\n')));
        }

        WelcomeFixture welcome;
        QTRY_COMPARE(welcome.view->controller()->step(), Step::welcome);
        QVERIFY(QTest::qWaitForWindowExposed(welcome.view.get()));
        QVERIFY2(lowInkButtons(welcome.view.get()).isEmpty(),
                 qPrintable(lowInkButtons(welcome.view.get()).join(u'\n')));
        welcome.view.reset();

        Fixture demo;
        QTRY_COMPARE(demo.view->controller()->step(), Step::firstPlumet);
        QVERIFY(QTest::qWaitForWindowExposed(demo.view));
        QVERIFY2(lowInkButtons(demo.view).isEmpty(), qPrintable(lowInkButtons(demo.view).join(u'\n')));
        demo.child<QPlainTextEdit>("demoEditor")->setPlainText(QStringLiteral("milk"));
        QTest::mouseClick(demo.child<QAbstractButton>("postButton"), Qt::LeftButton);
        QTRY_VERIFY(demo.child<QAbstractButton>("gotItButton")->isVisible());
        QVERIFY2(lowInkButtons(demo.view).isEmpty(), qPrintable(lowInkButtons(demo.view).join(u'\n')));
    }

    // On every page, every control reached from the keyboard shows a mark that stands out from
    // what is round it by 3:1 or more all round it, whatever the desktop's palette.
    void everyControlMarksTheKeyboard_data()
    {
        QTest::addColumn<bool>("darkDesktop");
        QTest::newRow("light desktop palette") << false;
        QTest::newRow("dark desktop palette") << true;
    }
    void everyControlMarksTheKeyboard()
    {
        QFETCH(bool, darkDesktop);
        const QPalette saved = QApplication::palette();
        if (darkDesktop)
            QApplication::setPalette(WidgetChecks::darkDesktopPalette());
        const auto restore = qScopeGuard([saved] { QApplication::setPalette(saved); });
        QStringList weak;
        {
            TestEnvironment env;
            PlumetStore store;
            FakeGateAccount account;
            LoginFirstFlowView gate(&account, &store, Network::shared(), QUrl(), QUrl(),
                                    QUrl(QStringLiteral("https://example.com")), GateController::Callbacks{});
            gate.resize(520, 640);
            gate.show();
            QVERIFY(QTest::qWaitForWindowActive(&gate));
            QCOMPARE(gate.controller()->step(), Step::signIn);
            weak += WidgetChecks::weakFocusMarks(&gate);
        }
        {
            WelcomeFixture welcome;
            QTRY_COMPARE(welcome.view->controller()->step(), Step::welcome);
            QVERIFY(QTest::qWaitForWindowActive(welcome.view.get()));
            weak += WidgetChecks::weakFocusMarks(welcome.view.get());
        }
        Fixture demo;
        QTRY_COMPARE(demo.view->controller()->step(), Step::firstPlumet);
        QVERIFY(QTest::qWaitForWindowActive(demo.view));
        demo.child<QPlainTextEdit>("demoEditor")->setPlainText(QStringLiteral("milk"));
        weak += WidgetChecks::weakFocusMarks(demo.view);
        QTest::mouseClick(demo.child<QAbstractButton>("postButton"), Qt::LeftButton);
        QTRY_VERIFY(demo.child<QAbstractButton>("gotItButton")->isVisible());
        weak += WidgetChecks::weakFocusMarks(demo.view);
        QVERIFY2(weak.isEmpty(), qPrintable(weak.join(u'\n')));
    }

    // The brand marks are drawn at the screen's scale: at scale 2 they match the logo drawn at
    // twice the size, not a small picture made larger.
    void brandMarkIsSharpAtScaleTwo()
    {
        WelcomeFixture welcome;
        QTRY_COMPARE(welcome.view->controller()->step(), Step::welcome);
        Fixture demo;
        QTRY_COMPARE(demo.view->controller()->step(), Step::firstPlumet);
        const auto marks = welcome.view->findChildren<QWidget *>(QStringLiteral("brandMark"))
            + demo.view->findChildren<QWidget *>(QStringLiteral("brandMark"));
        QCOMPARE(marks.size(), 2); // the welcome page's and the demonstration's
        for (QWidget *mark : marks) {
            QCOMPARE(mark->size(), QSize(56, 56));
            const double share = blurredShare(mark);
            QVERIFY2(share < 0.01, qPrintable(QString::number(share)));
        }
    }

    // A page is built when it is first shown: signed out, the window holds only the sign-in page
    // (a first run may never go further); the welcome brings its own page, not the demonstration.
    void pagesAreBuiltWhenFirstShown()
    {
        TestEnvironment env;
        PlumetStore store;
        FakeGateAccount account;
        LoginFirstFlowView view(&account, &store, Network::shared(), QUrl(), QUrl(),
                                QUrl(QStringLiteral("https://example.com")), GateController::Callbacks{});
        view.resize(520, 640);
        view.show();
        QTRY_COMPARE(view.controller()->step(), Step::signIn);
        QVERIFY(view.signInScreen()->isVisible());
        QVERIFY(!view.findChild<QWidget *>(QStringLiteral("continueButton")));
        QVERIFY(!view.findChild<QWidget *>(QStringLiteral("demoEditor")));
        QVERIFY(view.findChildren<QWidget *>(QStringLiteral("brandMark")).isEmpty());

        WelcomeFixture welcome;
        QTRY_COMPARE(welcome.view->controller()->step(), Step::welcome);
        QVERIFY(welcome.view->findChild<QWidget *>(QStringLiteral("continueButton"))->isVisible());
        QVERIFY(!welcome.view->findChild<QWidget *>(QStringLiteral("demoEditor")));
    }

    // The success mark starts at half size and transparent, and grows into the whole green disc.
    void checkmarkGrows()
    {
        Fixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::firstPlumet);
        f.child<QPlainTextEdit>("demoEditor")->setPlainText(QStringLiteral("milk"));
        QTest::mouseClick(f.child<QAbstractButton>("postButton"), Qt::LeftButton);
        auto *mark = f.child<QWidget>("checkmark");
        QVERIFY(mark->isVisible());
        const auto greenPixels = [mark] {
            const QImage image = mark->grab().toImage();
            int n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += c.green() > 150 && c.red() < 110 && c.blue() < 140 ? 1 : 0;
                }
            }
            return n;
        };
        QCOMPARE(greenPixels(), 0);
        const auto animation = mark->findChild<QVariantAnimation *>();
        QVERIFY(animation);
        QCOMPARE(animation->startValue().toReal(), 0.0);
        QTRY_VERIFY(!mark->findChild<QVariantAnimation *>());
        // A disc 52 across, less its white check.
        const double disc = 3.14159 * 26 * 26;
        QVERIFY2(greenPixels() > disc * 0.7 && greenPixels() < disc * 1.05, qPrintable(QString::number(greenPixels())));
    }

    // The card's title holds its last two words together: at any width of the gate it never
    // leaves one word alone on a line.
    void trayLineKeepsItsWordsTogether_data()
    {
        QTest::addColumn<int>("width");
        for (int w : {300, 340, 400, 520})
            QTest::newRow(qPrintable(QString::number(w))) << w;
    }
    void trayLineKeepsItsWordsTogether()
    {
        QFETCH(int, width);
        Fixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::firstPlumet);
        f.child<QPlainTextEdit>("demoEditor")->setPlainText(QStringLiteral("milk"));
        QTest::mouseClick(f.child<QAbstractButton>("postButton"), Qt::LeftButton);
        f.view->resize(width, 640);
        auto *line = f.child<QLabel>("livesInTray");
        QTRY_VERIFY(line->isVisible() && line->width() > 0);
        QCoreApplication::processEvents();
        QTextLayout layout(line->text(), line->font());
        layout.beginLayout();
        QStringList lines;
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(line->contentsRect().width());
            lines.append(line->text().mid(l.textStart(), l.textLength()).trimmed());
        }
        layout.endLayout();
        for (const QString &l : std::as_const(lines))
            QVERIFY2(l.contains(u' ') || l.contains(QChar(0x00a0)) || lines.size() == 1, qPrintable(lines.join(u'|')));
        QVERIFY(!line->text().contains(QStringLiteral("menu bar")));
    }

    // The gate's texts are sized in pixels, as the sign-in page's are, whatever the desktop's
    // font size in points.
    void textSizes()
    {
        QFont desktop = QApplication::font();
        const QFont saved = desktop;
        desktop.setPointSize(14);
        QApplication::setFont(desktop);
        const auto restore = qScopeGuard([saved] { QApplication::setFont(saved); });
        const auto pixels = [](QWidget *view, const QString &text) {
            for (QLabel *l : view->findChildren<QLabel *>()) {
                if (l->text() == text || (l->textFormat() == Qt::RichText && l->text().contains(text)))
                    return QFontInfo(l->font()).pixelSize();
            }
            return -1;
        };
        WelcomeFixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QCOMPARE(pixels(f.view.get(), QStringLiteral("Welcome to Plumetta")), 22);
        QCOMPARE(pixels(f.view.get(), QStringLiteral("By creating an account")), 13);
        QCOMPARE(pixels(f.view.get(), WelcomeConsentClient::appListLabel), 13);
        Fixture demo;
        QTRY_COMPARE(demo.view->controller()->step(), Step::firstPlumet);
        QCOMPARE(pixels(demo.view, QStringLiteral("Create your first Plumet")), 22);
        QCOMPARE(
            pixels(demo.view, QStringLiteral("Type anything you want to keep handy. It follows you to every device.")),
            13);
        auto *editor = demo.child<QPlainTextEdit>("demoEditor");
        editor->ensurePolished();
        QCOMPARE(QFontInfo(editor->font()).pixelSize(), 14);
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
        QTRY_VERIFY(f.child<QWidget>("checkmark")->isVisible());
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
        QVERIFY(pointer.contains(QStringLiteral("Plumetta lives in your\u00a0tray")));
        QVERIFY(pointer.contains(
            QStringLiteral("Click the note icon in the tray of your panel to open your Plumets anytime.")));
        QVERIFY(f.child<QAbstractButton>("gotItButton")->isVisible());
        QVERIFY(!f.child<QWidget>("checkmark")->isVisible());
        for (QLabel *l : f.view->findChildren<QLabel *>()) {
            if (l->text() == QLatin1String("Your first Plumet is live.")
                || l->text() == QLatin1String("It's already syncing to your other devices."))
                QVERIFY(!l->isVisible());
        }
        QVERIFY(!f.events.contains(QStringLiteral("onboarding_demo_plumet_created")));
        // The log facade's redaction hides the long event word; the line is found by its parts.
        bool logged = false;
        for (const LogEntry &e : DiagnosticLogger::shared().buffer())
            logged = logged
                || (e.level == QLatin1String("warn") && e.category == QLatin1String("onboarding")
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

    // On a small high-density screen (scale 2 on 1280 x 800) the first-run window is 520 x 345 for
    // its content: the welcome's Continue stays within reach, shown whole once scrolled to.
    void welcomeFitsASmallWindow()
    {
        WelcomeFixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        f.view->hide();
        LoginFirstFlowView *view = f.view.release();
        HostWindow window(QStringLiteral("Plumetta"), view, QSize(520, 345));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *continueButton = view->findChild<QAbstractButton *>(QStringLiteral("continueButton"));
        QVERIFY(continueButton);
        QTRY_VERIFY(continueButton->isVisible());
        for (QWidget *w = continueButton->parentWidget(); w && w != &window; w = w->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(w))
                scroll->ensureWidgetVisible(continueButton, 0, 0);
        }
        const QRect shown(continueButton->mapTo(&window, QPoint(0, 0)), continueButton->size());
        QVERIFY2(window.rect().contains(shown),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(window.width())
                                .arg(window.height())));
        QVERIFY(continueButton->height() >= continueButton->minimumSizeHint().height());
    }

    // A box changed through its accessible action (what a screen reader offers), with no click,
    // is the user's choice: the list it unticks gets no capture, the other one still does.
    void consentToggledThroughItsAccessibleAction_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("captured");
        QTest::newRow("app list") << WelcomeConsentClient::appListLabel
                                  << QStringList{WelcomeConsentClient::studioList};
        QTest::newRow("studio list") << WelcomeConsentClient::studioListLabel
                                     << QStringList{WelcomeConsentClient::appList};
    }

    void consentToggledThroughItsAccessibleAction()
    {
        QFETCH(QString, label);
        QFETCH(QStringList, captured);
        WelcomeFixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QTRY_COMPARE(f.marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), 1);
        QCheckBox *box = nullptr;
        for (QCheckBox *candidate : f.view->findChildren<QCheckBox *>()) {
            if (candidate->text() == label)
                box = candidate;
        }
        QVERIFY(box && box->isChecked());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(box);
        QVERIFY(accessible && accessible->actionInterface());
        const QString toggle = QAccessibleActionInterface::toggleAction();
        QVERIFY(accessible->actionInterface()->actionNames().contains(toggle));
        accessible->actionInterface()->doAction(toggle);
        QTRY_VERIFY(!box->isChecked());
        QVERIFY(accessible->state().checked == 0);

        f.view->findChild<QAbstractButton *>(QStringLiteral("continueButton"))->click();
        QTRY_COMPARE(f.completions, 1);
        QStringList lists;
        for (const auto &request : f.marketing.requests(StandInMarketingService::Endpoint::Capture))
            lists.append(request.json().value(QStringLiteral("list_slug")).toString());
        QCOMPARE(lists, captured);
    }

    // A consent box with the keyboard shows its whole focus ring: the ring lies inside the row,
    // not cut off at its edges.
    void consentFocusRingIsWhole()
    {
        WelcomeFixture f;
        QTRY_COMPARE(f.view->controller()->step(), Step::welcome);
        QCheckBox *app = nullptr;
        for (QCheckBox *box : f.view->findChildren<QCheckBox *>()) {
            if (box->text() == WelcomeConsentClient::appListLabel)
                app = box;
        }
        QVERIFY(app);
        QTRY_VERIFY(app->isVisible());
        app->clearFocus();
        const QImage without = app->grab().toImage().convertToFormat(QImage::Format_RGB32);
        app->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(app->hasFocus());
        const QImage with = app->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QRect ring;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                if (with.pixel(x, y) != without.pixel(x, y))
                    ring |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY(!ring.isEmpty());
        // The whole ring around the 20-pixel box: square, and wider and higher than the box.
        QVERIFY2(ring.width() >= 24 && ring.height() >= 24 && qAbs(ring.width() - ring.height()) <= 2,
                 qPrintable(QStringLiteral("ring %1,%2 %3x%4 in %5x%6")
                                .arg(ring.x())
                                .arg(ring.y())
                                .arg(ring.width())
                                .arg(ring.height())
                                .arg(with.width())
                                .arg(with.height())));
    }

    // "Continue with email" pressed with Return (as the program has it) or Space: the keys land on
    // "Cancel sign-in", which shows its ring as a control reached by Tab does, clear of its text,
    // also once the user is back from the browser the sign-in opened in front.
    void cancelShowsItsRingAfterAKeyboardSignIn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("Return") << QStringLiteral("return");
        QTest::newRow("Space") << QStringLiteral("space");
    }
    void cancelShowsItsRingAfterAKeyboardSignIn()
    {
        QFETCH(QString, key);
        ReturnKeyPolicy::install();
        TestEnvironment env;
        PlumetStore store;
        FakeGateAccount account;
        LoginFirstFlowView gate(&account, &store, Network::shared(), QUrl(), QUrl(),
                                QUrl(QStringLiteral("https://example.com")), GateController::Callbacks{});
        gate.resize(520, 640);
        gate.show();
        QVERIFY(QTest::qWaitForWindowActive(&gate));
        QCOMPARE(gate.controller()->step(), Step::signIn);
        if (QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();
        type(&gate, QStringLiteral("tab tab tab"));
        QCOMPARE(focusName(), QStringLiteral("emailButton"));
        type(&gate, key);
        QTRY_COMPARE(account.signInCalls, 1);
        QTRY_COMPARE(focusName(), QStringLiteral("cancelButton"));
        QWidget *cancel = QApplication::focusWidget();
        // The browser opens in front for the sign-in; the user comes back to the window.
        {
            QWidget browser;
            browser.setWindowTitle(QStringLiteral("Browser"));
            browser.resize(300, 200);
            browser.show();
            browser.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&browser));
        }
        gate.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&gate));
        QCOMPARE(QApplication::focusWidget(), cancel);
        QTest::qWait(50);
        const QRect place = QRect(cancel->mapTo(&gate, QPoint(0, 0)), cancel->size()).adjusted(-3, -3, 3, 3);
        const QImage focused = gate.grab(place).toImage().convertToFormat(QImage::Format_RGB32);
        cancel->clearFocus();
        const QImage plain = gate.grab(place).toImage().convertToFormat(QImage::Format_RGB32);
        const WidgetChecks::FocusMarkPixels mark = WidgetChecks::focusMarkPixels(focused, plain);
        QVERIFY2(mark.ring, qPrintable(QStringLiteral("strongest %1:1").arg(mark.best, 0, 'f', 2)));
        const QRect button(3, 3, cancel->width(), cancel->height());
        QCOMPARE(WidgetChecks::markPixelsOnText(focused, plain, button), 0);
        account.finishSignIn(SignInResult::cancelled());
        QTRY_COMPARE(account.signInsEnded, 1);
    }
};

QTEST_MAIN(TestLoginFirstFlowView)
#include "tst_loginfirstflowview.moc"
