/*
 * Tests the whole sign-in screen: what each Phase shows, where taps, cancels and retries go, the
 * keyboard order, the accessibility names, the footer links, and how the page scrolls, fills and
 * wraps at several window sizes. A Host builds a CorvaneSignInScreen from Options and hands it
 * callbacks that only record what they receive. It then shows the screen and pumps events until
 * the layout settles. Tests find children by object name and judge visibility relative to the
 * screen. Several tests act as the host by calling setPhase in answer to a callback.
 */
#include "account/ui/CorvaneSignInScreen.h"
#include "account/ui/SignInButton.h"
#include "accountui/SignInTestHelpers.h"
#include "support/WidgetChecks.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

using Phase = CorvaneSignInScreen::Phase;

// Lets Phase travel through QTest data columns and QFETCH; QCOMPARE on fetched phases also uses
// Phase's operator==.
Q_DECLARE_METATYPE(CorvaneSignInScreen::Phase)

namespace {

// The one accent for every style built here; these tests check behaviour and layout, not colour.
const QColor kAccent(232, 120, 60);
// The privacy and terms addresses given to every screen; footerLinks compares the opened URLs with
// these exact values.
const QUrl kPrivacy(QStringLiteral("https://corvane.test/privacy"));
const QUrl kTerms(QStringLiteral("https://corvane.test/terms"));
// Long enough to wrap over at least three lines at the widths tested; it is used as an error
// message, a busy note and a value line.
const QString kLongText = QStringLiteral(
    "The identity service answered with an error that takes many words to explain, so it has to wrap over "
    "several lines within the column, and every one of these words must still be readable at the end.");

// Reads the Name text from the accessibility interface Qt builds for the widget, or returns an
// empty string if there is none.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Everything the screen hands to its host, and the screen itself, shown at a size.
class Host
{
public:
    // The defaults give a ready screen with both callbacks, an icon, a value line and a 520 × 640
    // window; tests change only the fields they examine.
    struct Options
    {
        Phase phase = Phase::ready();
        bool withCancel = true;
        bool withRetry = true;
        QImage icon = SignInTestHelpers::appIcon();
        QString valueProp = QStringLiteral("Sticky notes that follow you everywhere.");
        QSize size{520, 640};
    };

    // When a with-flag is false the callback stays an empty std::function rather than a no-op.
    // Each lambda captures this, so the Host must stay at one address while the screen lives.
    explicit Host(const Options &options)
    {
        std::function<void()> onCancel;
        if (options.withCancel)
            onCancel = [this] { ++cancels; };
        std::function<void()> onRetry;
        if (options.withRetry)
            onRetry = [this] { ++retries; };
        // The app name is fixed here; the accessibility and text tests expect it inside the
        // progress line's name.
        screen = std::make_unique<CorvaneSignInScreen>(
            options.icon, QStringLiteral("Plumetta"), options.valueProp, CorvaneProviderButtonStyle::light(kAccent),
            options.phase, kPrivacy, kTerms, [this](ProviderHint hint) { taps.append(hint); }, onCancel, onRetry);
        screen->resize(options.size);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // Lets queued layout work run, so geometry read right after construction is final.
        settle();
    }

    // Defaults to QWidget. It returns null for an unknown name or for a child that is not a T.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return screen->findChild<T *>(name);
    }
    // True only if the widget exists and would be visible whenever the screen is; unlike
    // isVisible, this does not depend on the screen itself being shown.
    bool shows(const QString &name) const
    {
        QWidget *w = find(name);
        return w && w->isVisibleTo(screen.get());
    }
    // The first QScrollArea under the screen; the tests assume the page has exactly one.
    QScrollArea *scrollArea() const { return screen->findChild<QScrollArea *>(); }
    // Settles the layout after a change, the way the event loop does.
    void settle() const
    {
        // Several passes, because one round of events can post more layout events, for example
        // when a child's size change relayouts its parent.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Owned by the Host and destroyed with it.
    std::unique_ptr<CorvaneSignInScreen> screen;
    QList<ProviderHint> taps;
    int cancels = 0;
    int retries = 0;
};

// Shorthand for Options with only the phase and the two callback flags changed.
Host::Options options(Phase phase, bool withCancel = true, bool withRetry = true)
{
    Host::Options o;
    o.phase = phase;
    o.withCancel = withCancel;
    o.withRetry = withRetry;
    return o;
}

// The provider buttons in visual order, which is also the order in which their taps are expected.
const QStringList kProviderButtons{QStringLiteral("appleButton"), QStringLiteral("googleButton"),
                                   QStringLiteral("emailButton")};

} // namespace

// m_opened collects the URLs handed to the https handler; openUrl has to be a slot, because
// setUrlHandler invokes it by name.
class TestSignInScreen : public QObject
{
    Q_OBJECT

    QList<QUrl> m_opened;

public Q_SLOTS:
    // Stands in for the desktop's browser.
    void openUrl(const QUrl &url) { m_opened.append(url); }

private Q_SLOTS:
    // One row per phase, listing what it should show; appleAlpha is the alpha read at that
    // button's fill point.
    void phases_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("withCancel");
        QTest::addColumn<bool>("buttons");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("appleAlpha");

        // phase, onCancel set, buttons, enabled, cancel, progress line, error row, offline card, Apple fill alpha
        QTest::newRow("ready") << Phase::ready() << true << true << true << false << false << false << false << 255;
        // Busy disables the buttons, shows the progress line and, given onCancel, the cancel
        // button.
        QTest::newRow("busy") << Phase::busy() << true << true << false << true << true << false << false << 140;
        // Without onCancel there is no cancel button, even while busy.
        QTest::newRow("busy, no onCancel")
            << Phase::busy() << false << true << false << false << true << false << false << 140;
        // A sign-in waiting on a window elsewhere says so above the buttons, and can be cancelled.
        QTest::newRow("busy, with a note") << Phase::busy(QStringLiteral("Your keyring's window is waiting.")) << true
                                           << true << false << true << true << true << false << 140;
        // An error keeps the buttons enabled and shows its message in the error row.
        QTest::newRow("error") << Phase::error(QStringLiteral("That did not work.")) << true << true << true << false
                               << false << true << false << 255;
        // Offline hides the provider buttons and shows the offline card; the hidden buttons still
        // report enabled.
        QTest::newRow("offline") << Phase::offline() << true << false << true << false << false << false << true << 255;
    }

    // What each phase shows, and that taps reach the host exactly while the buttons are enabled.
    void phases()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, withCancel);
        QFETCH(bool, buttons);
        QFETCH(bool, enabled);
        QFETCH(bool, cancel);
        QFETCH(bool, progress);
        QFETCH(bool, error);
        QFETCH(bool, offline);
        QFETCH(int, appleAlpha);

        // Only withCancel varies here; onRetry is always set.
        Host host(options(phase, withCancel));
        // phase() returns the phase passed in, compared with Phase's operator==.
        QCOMPARE(host.screen->phase(), phase);
        for (const QString &name : kProviderButtons) {
            // shows() checks visibility relative to the screen, so a hidden parent hides the
            // button too.
            QCOMPARE(host.shows(name), buttons);
            QCOMPARE(host.find(name)->isEnabled(), enabled);
        }
        QCOMPARE(host.shows(QStringLiteral("cancelButton")), cancel);
        QCOMPARE(host.shows(QStringLiteral("progressLine")), progress);
        QCOMPARE(host.shows(QStringLiteral("errorRow")), error);
        QCOMPARE(host.shows(QStringLiteral("offlineCard")), offline);
        QVERIFY(host.shows(QStringLiteral("header")));
        QVERIFY(host.shows(QStringLiteral("footer")));
        // The error row holds the message verbatim.
        if (error)
            QCOMPARE(host.find<QLabel>(QStringLiteral("errorRow"))->text(), phase.message());
        if (cancel)
            QVERIFY(host.find(QStringLiteral("cancelButton"))->isEnabled());
        // Offline: the buttons are hidden, so the fill and tap checks are skipped.
        if (!buttons)
            return;

        // Only the Apple button fades while busy; the others keep their full colour.
        auto fillAlpha = [&](const QString &name) {
            QWidget *button = host.find(name);
            // Alpha at x = 6 and mid-height of a transparent render, so a faded fill reads as
            // lower alpha.
            return qAlpha(SignInTestHelpers::renderAlone(button).pixel(6, button->height() / 2));
        };
        // Allows a difference of 2 for rounding; the failure message prints the value actually
        // read.
        QVERIFY2(qAbs(fillAlpha(QStringLiteral("appleButton")) - appleAlpha) <= 2,
                 qPrintable(QString::number(fillAlpha(QStringLiteral("appleButton")))));
        QCOMPARE(fillAlpha(QStringLiteral("googleButton")), 255);
        QCOMPARE(fillAlpha(QStringLiteral("emailButton")), 255);

        // Clicks and the space bar, as a user would press them.
        for (const QString &name : kProviderButtons)
            QTest::mouseClick(host.find(name), Qt::LeftButton);
        // keyClick sends Space straight to the widget, so the button is activated without holding
        // focus first.
        QTest::keyClick(host.find(QStringLiteral("googleButton")), Qt::Key_Space);
        // When enabled: three clicks, then Space on googleButton, giving four taps in that order.
        // Disabled buttons give none.
        const QList<ProviderHint> expected = enabled
            ? QList<ProviderHint>{ProviderHint::apple, ProviderHint::google, ProviderHint::email, ProviderHint::google}
            : QList<ProviderHint>{};
        QCOMPARE(host.taps, expected);
        // Provider taps must never reach cancel or retry.
        QCOMPARE(host.cancels, 0);
        QCOMPARE(host.retries, 0);
    }

    // Acts as the host: a tap, then the host's own setPhase to busy, then cancel, then back to
    // ready.
    void cancelWhileBusy()
    {
        Host host(options(Phase::ready()));
        QTest::mouseClick(host.find(QStringLiteral("emailButton")), Qt::LeftButton);
        QCOMPARE(host.taps, QList<ProviderHint>{ProviderHint::email});

        // The host answers the tap by going busy.
        host.screen->setPhase(Phase::busy());
        // The pointer is used again after a later phase change, so the screen is expected to keep
        // this widget rather than recreate it.
        auto *cancel = host.find<QAbstractButton>(QStringLiteral("cancelButton"));
        QVERIFY(cancel->isVisibleTo(host.screen.get()));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(host.cancels, 1);
        // Back in ready, cancel is hidden again.
        host.screen->setPhase(Phase::ready());
        QVERIFY(!cancel->isVisibleTo(host.screen.get()));
    }

    // A host that leaves the busy phase from inside onCancel takes the cancel action away while
    // its callback runs; the callback must still be whole until it returns.
    void cancelEndsBusyFromInside()
    {
        // The callback calls setPhase from inside the click on cancel and only then reads its
        // captured note, so the callback must stay intact after the phase change removes the
        // cancel action.
        QStringList seen;
        // Declared before construction, so the callback can capture it by reference and reach the
        // screen.
        std::unique_ptr<CorvaneSignInScreen> screen;
        const QString note = QStringLiteral("cancelled by the user");
        screen = std::make_unique<CorvaneSignInScreen>(
            QImage(), QStringLiteral("Plumetta"), QStringLiteral("Notes"), CorvaneProviderButtonStyle::dark(kAccent),
            Phase::busy(), kPrivacy, kTerms, [](ProviderHint) {},
            [&seen, &screen, note] {
                screen->setPhase(Phase::ready());
                seen.append(note);
            },
            std::function<void()>());
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        auto *cancel = screen->findChild<QWidget *>(QStringLiteral("cancelButton"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        // The note arrived whole, and exactly once.
        QCOMPARE(seen, QStringList{note});
        QVERIFY(!cancel->isVisibleTo(screen.get()));
        // The ready phase set from inside the callback took effect: the buttons are enabled again.
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("appleButton"))->isEnabled());
    }

    void retry_data()
    {
        QTest::addColumn<bool>("withRetry");
        QTest::addColumn<int>("retries");
        // The retry button is visible and enabled in the offline phase even without onRetry; in
        // that case the click calls nothing.
        QTest::newRow("with onRetry") << true << 1;
        QTest::newRow("without onRetry") << false << 0;
    }

    void retry()
    {
        QFETCH(bool, withRetry);
        QFETCH(int, retries);
        Host host(options(Phase::offline(), true, withRetry));
        auto *button = host.find<SignInButton>(QStringLiteral("retryButton"));
        QVERIFY(button->isVisibleTo(host.screen.get()));
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(host.retries, retries);
        // Retry stays apart from provider taps and from cancel.
        QVERIFY(host.taps.isEmpty());
        QCOMPARE(host.cancels, 0);
    }

    // Going busy replaces an error: the row is hidden, the progress line is shown and the buttons
    // are disabled.
    void errorThenBusy()
    {
        Host host(options(Phase::error(QStringLiteral("Sign-in failed."))));
        QVERIFY(host.shows(QStringLiteral("errorRow")));
        host.screen->setPhase(Phase::busy());
        QVERIFY(!host.shows(QStringLiteral("errorRow")));
        QVERIFY(host.shows(QStringLiteral("progressLine")));
        for (const QString &name : kProviderButtons)
            QVERIFY(!host.find(name)->isEnabled());
        // Nothing of the old message is left for a screen reader either.
        QCOMPARE(accessibleName(host.find(QStringLiteral("errorRow"))), QString());
    }

    // Phases are equal when their kinds match and, for errors, when their messages match; an error
    // with an empty message still differs from ready.
    void phaseEquality_data()
    {
        QTest::addColumn<Phase>("a");
        QTest::addColumn<Phase>("b");
        QTest::addColumn<bool>("equal");
        const QString x = QStringLiteral("x");
        QTest::newRow("ready, ready") << Phase::ready() << Phase::ready() << true;
        QTest::newRow("busy, busy") << Phase::busy() << Phase::busy() << true;
        QTest::newRow("offline, offline") << Phase::offline() << Phase::offline() << true;
        QTest::newRow("same message") << Phase::error(x) << Phase::error(x) << true;
        QTest::newRow("other message") << Phase::error(x) << Phase::error(QStringLiteral("y")) << false;
        QTest::newRow("empty error, ready") << Phase::error(QString()) << Phase::ready() << false;
        QTest::newRow("ready, busy") << Phase::ready() << Phase::busy() << false;
        QTest::newRow("busy, offline") << Phase::busy() << Phase::offline() << false;
    }

    void phaseEquality()
    {
        QFETCH(Phase, a);
        QFETCH(Phase, b);
        QFETCH(bool, equal);
        // Checked in both directions, so operator== must be symmetric.
        QCOMPARE(a == b, equal);
        QCOMPARE(b == a, equal);
    }

    // Host texts are never read as markup.
    void textsVerbatim()
    {
        // Texts full of markup characters; each must come back from its label unchanged, in plain
        // text format, so nothing is rendered as rich text or as a link.
        const QString name = QStringLiteral("<b>Plumetta</b> & co");
        const QString value = QStringLiteral("Notes <i>everywhere</i> &amp; always");
        const QString message = QStringLiteral("<a href=\"https://evil.test\">Click</a> here");
        auto screen = std::make_unique<CorvaneSignInScreen>(
            QImage(), name, value, CorvaneProviderButtonStyle::light(kAccent), Phase::error(message), kPrivacy, kTerms,
            [](ProviderHint) {}, [] {}, [] {});
        const QList<std::pair<QString, QString>> shown{{QStringLiteral("title"), name},
                                                       {QStringLiteral("valueLine"), value},
                                                       {QStringLiteral("errorRow"), message}};
        for (const auto &[object, text] : shown) {
            auto *label = screen->findChild<QLabel *>(object);
            QCOMPARE(label->text(), text);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        // The error row's accessible name is the raw message as well.
        QCOMPARE(accessibleName(screen->findChild<QWidget *>(QStringLiteral("errorRow"))), message);
        screen->setPhase(Phase::busy());
        // The progress line's name joins a fixed prefix, the app name verbatim and U+2026, the
        // horizontal ellipsis.
        QCOMPARE(accessibleName(screen->findChild<QWidget *>(QStringLiteral("progressLine"))),
                 QStringLiteral("Signing in to ") + name + QChar(0x2026));
    }

    // Built busy so the cancel button and the progress line are present. retryButton is checked
    // while its card is hidden, and its name is still expected.
    void accessibility()
    {
        Host host(options(Phase::busy()));
        const QList<std::pair<QString, QString>> names{
            {QStringLiteral("appleButton"), QStringLiteral("Sign in with Apple")},
            {QStringLiteral("googleButton"), QStringLiteral("Sign in with Google")},
            {QStringLiteral("emailButton"), QStringLiteral("Continue with email")},
            {QStringLiteral("cancelButton"), QStringLiteral("Cancel sign-in")},
            {QStringLiteral("retryButton"), QStringLiteral("Retry")},
            {QStringLiteral("progressLine"), QStringLiteral("Signing in to Plumetta") + QChar(0x2026)},
        };
        for (const auto &[object, name] : names)
            QCOMPARE(accessibleName(host.find(object)), name);

        // The spinner and its text are one element; the icons are not elements at all.
        QCOMPARE(QAccessible::queryAccessibleInterface(host.find(QStringLiteral("progressLine")))->childCount(), 0);
        // The header has exactly two accessible children, so the icon adds none.
        QAccessibleInterface *header = QAccessible::queryAccessibleInterface(host.find(QStringLiteral("header")));
        QCOMPARE(header->childCount(), 2); // title and value line
        QAccessibleInterface *card = QAccessible::queryAccessibleInterface(host.find(QStringLiteral("offlineCard")));
        QCOMPARE(card->childCount(), 3); // two texts and Retry
        // A button exposes no children, so its symbol is not a separate element.
        QCOMPARE(QAccessible::queryAccessibleInterface(host.find(QStringLiteral("appleButton")))->childCount(), 0);
    }

    // The links go to the desktop's browser and call nothing of the host.
    void footerLinks()
    {
        // Routes https URLs opened through QDesktopServices to openUrl on this object, so no
        // browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        // Unregisters the handler whenever the slot returns, including an early return after a
        // failed check.
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        // Cleared because m_opened lives on the test object and outlasts any single slot.
        m_opened.clear();
        Host host(options(Phase::ready()));
        QTest::mouseClick(host.find(QStringLiteral("privacyLink")), Qt::LeftButton);
        // Space activates the terms link just as a click does.
        QTest::keyClick(host.find(QStringLiteral("termsLink")), Qt::Key_Space);
        // Both links opened, in order, with exactly the given addresses.
        QCOMPARE(m_opened, (QList<QUrl>{kPrivacy, kTerms}));
        QVERIFY(host.taps.isEmpty());
        QCOMPARE(host.cancels + host.retries, 0);
    }

    // The two links stand at even distances from the dot between them, in both directions.
    void footerLinksAreEvenlySpaced_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }
    // Uses the application-wide direction, set before the Host is built so the screen starts with
    // it.
    void footerLinksAreEvenlySpaced()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QApplication::setLayoutDirection(direction);
        // Restores left to right on every exit, so later slots are unaffected.
        const auto restore = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        Host host(options(Phase::ready()));
        QWidget *footer = host.find(QStringLiteral("footer"));
        QVERIFY(footer);
        // Direct children only: the footer's two links and its dot label.
        const QList<QWidget *> parts = footer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(parts.size(), 3); // two links, one dot
        // One gap is expected for each pair of neighbouring parts.
        const QList<int> gaps = WidgetChecks::inkGaps(host.screen.get(), parts);
        QCOMPARE(gaps.size(), 2);
        // The two gaps are equal to within one pixel and each is at least 6, in both directions.
        QVERIFY2(std::abs(gaps[0] - gaps[1]) <= 1 && std::min(gaps[0], gaps[1]) >= 6,
                 qPrintable(QStringLiteral("gaps %1 %2").arg(gaps[0]).arg(gaps[1])));
    }

    // Without an address a footer link would open nothing: it is not shown, nor the dot.
    void footerLinksWithoutAddress()
    {
        // An empty privacy URL, while terms is still given.
        CorvaneSignInScreen screen(QImage(), QStringLiteral("Plumetta"), QStringLiteral("Notes"),
                                   CorvaneProviderButtonStyle::light(kAccent), Phase::ready(), QUrl(), kTerms,
                                   [](ProviderHint) {}, {}, {});
        screen.show();
        QVERIFY(!screen.findChild<QWidget *>(QStringLiteral("privacyLink"))->isVisibleTo(&screen));
        QVERIFY(screen.findChild<QWidget *>(QStringLiteral("termsLink"))->isVisibleTo(&screen));
        // Any label whose whole text is a single U+00B7 middle dot must be hidden.
        for (QLabel *l : screen.findChildren<QLabel *>())
            QVERIFY(l->text() != QString(QChar(0x00B7)) || !l->isVisibleTo(&screen));
    }

    // The page from the keyboard. Each row starts on a fresh page with nothing focused and types
    // its keys (a provider chosen with Space is answered by the host going busy); then the focus
    // must be on the named widget, and the host must have seen the cancels given.
    void keyboard_data()
    {
        // Keys are words separated by spaces; an empty focus name skips the focus check.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("cancels");
        QTest::newRow("Tab reaches the first button") << "tab"
                                                      << "appleButton" << 0;
        // Five tabs reach the three buttons, then privacy, then terms.
        QTest::newRow("Tab order to the footer") << "tab tab tab tab tab"
                                                 << "termsLink" << 0;
        // A sixth tab wraps round to appleButton, so the hidden cancel and retry buttons are not
        // tab stops.
        QTest::newRow("no hidden stop: round to the start") << "tab tab tab tab tab tab"
                                                            << "appleButton" << 0;
        // Space on emailButton taps it; the loop then makes the screen busy, and focus is expected
        // to move to cancelButton.
        QTest::newRow("chosen from the keyboard: cancel has the focus") << "tab tab tab space"
                                                                        << "cancelButton" << 0;
        // Tab from cancel goes next to the privacy link.
        QTest::newRow("cancel comes before the footer links") << "tab tab tab space tab"
                                                              << "privacyLink" << 0;
        // Space on appleButton leads to busy; Escape then calls onCancel once, and the loop
        // returns the screen to ready.
        QTest::newRow("Escape cancels the sign-in") << "tab space escape"
                                                    << "" << 1;
        QTest::newRow("Escape without a sign-in does nothing") << "tab escape"
                                                               << "appleButton" << 0;
    }
    void keyboard()
    {
        QFETCH(QString, keys);
        QFETCH(QString, focus);
        QFETCH(int, cancels);
        Host host(options(Phase::ready()));
        // Keyboard focus needs an active window.
        host.screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host.screen.get()));
        // From a page where nothing has the focus yet.
        if (QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();
        // The baseline from which new taps are counted.
        const int tapsBefore = int(host.taps.size());
        for (const QString &key : keys.split(u' ')) {
            // Keys go to the focused widget, or to the screen while nothing has focus.
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : host.screen.get();
            if (key == u"tab")
                QTest::keyClick(target, Qt::Key_Tab);
            else if (key == u"space")
                QTest::keyClick(target, Qt::Key_Space);
            else if (key == u"escape")
                QTest::keyClick(target, Qt::Key_Escape);
            // Acts as the host: a new tap is answered by going busy, once.
            if (host.taps.size() > tapsBefore && host.screen->phase() != Phase::busy())
                host.screen->setPhase(Phase::busy());
            // A cancel is answered by going back to ready.
            if (host.cancels > 0 && host.screen->phase() == Phase::busy())
                host.screen->setPhase(Phase::ready());
            QWidget *now = QApplication::focusWidget();
            // After each key, focus never rests on a hidden widget; the message names the widget.
            QVERIFY2(!now || now->isVisible(), qPrintable(now->objectName()));
        }
        QCOMPARE(host.cancels, cancels);
        if (!focus.isEmpty()) {
            QVERIFY(QApplication::focusWidget());
            QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        }
    }

    // Lower than its content, the page scrolls without a scroll bar and both spacers keep 24.
    void lowWindowScrolls()
    {
        // Busy adds the progress line and cancel, so the content outgrows a 400-pixel window.
        Host::Options o = options(Phase::busy());
        o.size = QSize(520, 400);
        Host host(o);
        QScrollArea *scroll = host.scrollArea();
        QScrollBar *bar = scroll->verticalScrollBar();
        // The scroll bars stay hidden even though there is range to scroll.
        QVERIFY(!bar->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QVERIFY(bar->maximum() > 0);

        QWidget *column = scroll->widget();
        // Measured from a top margin of 32 pixels, the same margin tallWindowFills finds below the
        // footer.
        const int topSpacer = host.find(QStringLiteral("mainBlock"))->y() - 32;
        // geometry().bottom() is the last pixel row, hence the extra - 1: a block ending at row
        // 499 and a footer at y 524 give a gap of 24.
        const int bottomSpacer = host.find(QStringLiteral("footer"))->y()
            - host.find(QStringLiteral("mainBlock"))->geometry().bottom() - 1;
        QCOMPARE(topSpacer, 24);
        QCOMPARE(bottomSpacer, 24);
        // Column height equals the scroll maximum plus the viewport height, so all of the content
        // can be reached.
        QCOMPARE(column->height(), bar->maximum() + scroll->viewport()->height());

        // The wheel scrolls ...
        const QPoint inside(200, 200);
        // A delta of -120, one standard wheel step downward, sent to the viewport at (200, 200).
        QWheelEvent wheel(inside, scroll->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroll->viewport(), &wheel);
        QVERIFY(bar->value() > 0);
        // ... and so do the keys.
        bar->setValue(0);
        // PageDown on the scroll area moves down, and PageUp moves back to 0.
        QTest::keyClick(scroll, Qt::Key_PageDown);
        QVERIFY(bar->value() > 0);
        QTest::keyClick(scroll, Qt::Key_PageUp);
        QCOMPARE(bar->value(), 0);
    }

    // Taller than its content, the column fills the window and the top spacer stops at 96.
    void tallWindowFills()
    {
        // At 1000 pixels high nothing scrolls, and the column is exactly the window's height.
        Host::Options o = options(Phase::ready());
        o.size = QSize(520, 1000);
        Host host(o);
        QScrollArea *scroll = host.scrollArea();
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        QCOMPARE(scroll->widget()->height(), 1000);
        // With spare height, the top spacer stops growing at 96.
        QCOMPARE(host.find(QStringLiteral("mainBlock"))->y() - 32, 96);
        // The footer ends 32 pixels above the window's bottom edge.
        QCOMPARE(host.find(QStringLiteral("footer"))->geometry().bottom() + 1, 1000 - 32);
    }

    void wrapsWithoutCutting_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<int>("width");
        // The error row spans a 360-pixel content width; the value line spans 520 less 32 on each
        // side, which is 456.
        QTest::newRow("error message, content width") << QStringLiteral("errorRow") << 360;
        QTest::newRow("value line, column width") << QStringLiteral("valueLine") << 520 - 64;
    }

    void wrapsWithoutCutting()
    {
        QFETCH(QString, object);
        QFETCH(int, width);
        // The same expectations hold at 640 and at 400 high, where the page scrolls.
        for (const QSize size : {QSize(520, 640), QSize(520, 400)}) {
            Host::Options o = options(Phase::error(kLongText));
            o.valueProp = kLongText;
            o.size = size;
            Host host(o);
            auto *label = host.find<QLabel>(object);
            QCOMPARE(label->text(), kLongText);
            QCOMPARE(label->width(), width);
            // Several lines, and room for all of them.
            QVERIFY(label->height() >= 3 * label->fontMetrics().height());
            // At least the height heightForWidth asks for at the label's width, so the last line
            // is not clipped.
            QVERIFY2(
                label->height() >= label->heightForWidth(label->width()),
                qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
            // And nothing under it overlaps the text.
            QWidget *below = host.find(object == QStringLiteral("errorRow") ? QStringLiteral("appleButton")
                                                                            : QStringLiteral("content"));
            // The top of the widget below, in screen coordinates, is at or under the label's
            // bottom edge.
            QVERIFY(below->mapTo(host.screen.get(), QPoint()).y()
                    >= label->mapTo(host.screen.get(), QPoint(0, label->height())).y());
        }
    }

    // Every phase shows its texts whole, at the window's size and in smaller windows.
    void textsAreNotCut_data()
    {
        // Five phases times three sizes give fifteen rows, named like "ready, 520x640".
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QSize>("size");
        const QList<std::pair<const char *, Phase>> phases{{"ready", Phase::ready()},
                                                           {"busy", Phase::busy()},
                                                           {"busy, with a long note", Phase::busy(kLongText)},
                                                           {"offline", Phase::offline()},
                                                           {"long error", Phase::error(kLongText)}};
        for (const auto &[name, phase] : phases) {
            for (const QSize size : {QSize(520, 640), QSize(400, 520), QSize(320, 480)})
                QTest::addRow("%s, %dx%d", name, size.width(), size.height()) << phase << size;
        }
    }

    void textsAreNotCut()
    {
        QFETCH(Phase, phase);
        QFETCH(QSize, size);
        Host::Options o = options(phase);
        o.size = size;
        Host host(o);
        // An empty list is expected for every row, meaning no text was reported as cut.
        QCOMPARE(WidgetChecks::cutTexts(host.screen.get()), QStringList());
    }

    // Without an icon, the title is the header's first row and no room is kept for the icon.
    void noIcon()
    {
        // With the default icon the title starts 110 pixels down the header, that is 96 + 14.
        Host withIcon(options(Phase::ready()));
        QCOMPARE(withIcon.find(QStringLiteral("title"))->y(), 96 + 14);
        Host::Options o = options(Phase::ready());
        o.icon = QImage();
        Host without(o);
        QCOMPARE(without.find(QStringLiteral("title"))->y(), 0);
        // Removing the icon shortens the header by exactly those 110 pixels, so no room is kept
        // for it.
        QCOMPARE(withIcon.find(QStringLiteral("header"))->height() - without.find(QStringLiteral("header"))->height(),
                 96 + 14);
    }

    // The phase can change at any time; the layout follows it.
    void phaseChangesRelayout()
    {
        Host host(options(Phase::ready()));
        // The ready height, compared after a round trip through the error phase.
        const int readyHeight = host.find(QStringLiteral("content"))->height();
        host.screen->setPhase(Phase::error(kLongText));
        // Settles after each setPhase, so the heights reflect the new layout.
        host.settle();
        QVERIFY(host.find(QStringLiteral("content"))->height() > readyHeight);
        auto *label = host.find<QLabel>(QStringLiteral("errorRow"));
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        host.screen->setPhase(Phase::ready());
        host.settle();
        // Back in ready the height is exactly the original, so nothing of the error's space
        // remains.
        QCOMPARE(host.find(QStringLiteral("content"))->height(), readyHeight);
    }
};

// Runs each private slot in order under a QApplication.
QTEST_MAIN(TestSignInScreen)
#include "tst_signinscreen.moc"
