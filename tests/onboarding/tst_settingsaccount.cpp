/*
 * Qt Test cases for the account part of the settings form, run against a fake backend. Each test
 * builds a FakeSettingsBackend and sets its authenticated, email or lastsUntilQuit fields, or
 * calls setAuthenticated once the form is shown. It then builds a SettingsView over that backend,
 * finds child widgets by name or text with the fixture's helpers, and checks their visibility and
 * text and the counters the backend keeps. Sign-in and reset are asynchronous: a click starts
 * them, and the test finishes them later with pendingSignIn or pendingReset, so each assertion
 * depends on that order.
 */
#include "SettingsViewFixture.h"

#include "onboarding/SettingsBackend.h"
#include "onboarding/SettingsView.h"
#include "platform/Preferences.h"
#include "support/FakeLoginItem.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"
#include "support/WidgetChecks.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "ui/ElidedLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;

// Inherits the fixture protected, which gives each test its child, buttonIn and m_urls helpers
// without exposing them as test slots.
class TestSettingsAccount : public QObject, protected SettingsViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function and every data row, so each row starts from a
    // fresh fixture.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The third row covers an account with no e-mail, where only the line showing the address may
    // disappear.
    void accountRows_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email");
        QTest::newRow("signed out") << false << QString();
        QTest::newRow("signed in with e-mail") << true << u"ada@example.com"_s;
        QTest::newRow("signed in without e-mail") << true << QString();
    }
    void accountRows()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        FakeSettingsBackend backend;
        backend.authenticated = signedIn;
        backend.email = email;
        SettingsView form(&backend);
        form.show();
        // The size is checked in every row, so switching account state must not resize the window.
        QCOMPARE(form.size(), QSize(420, 460));

        // isHidden reads the card's own hidden flag, while the checks below use
        // isVisibleTo(&form), which is also false when the card or another ancestor is hidden.
        QCOMPARE(child<QWidget>(&form, u"accountCard"_s)->isHidden(), !signedIn);
        QCOMPARE(child<QWidget>(&form, u"signOut"_s)->isVisibleTo(&form), signedIn);
        QCOMPARE(child<QLabel>(&form, u"accountName"_s)->isVisibleTo(&form), signedIn);
        QCOMPARE(child<QWidget>(&form, u"providerButtons"_s)->isVisibleTo(&form), !signedIn);
        for (const QString &row : {u"Manage devices"_s, u"Export my data"_s, u"Delete account"_s})
            QCOMPARE(child<QWidget>(&form, row)->isVisibleTo(&form), signedIn);
        // Reset is offered whether or not anyone is signed in.
        QVERIFY(child<QWidget>(&form, u"reset"_s)->isVisibleTo(&form));
        // The diagnostic send button and the sign-in prompt appear in opposite states.
        QCOMPARE(child<QWidget>(&form, u"sendDiagnostic"_s)->isVisibleTo(&form), signedIn);
        QCOMPARE(child<QWidget>(&form, u"signInToSend"_s)->isVisibleTo(&form), !signedIn);
        if (signedIn) {
            QCOMPARE(child<QLabel>(&form, u"accountName"_s)->text(), backend.accountDisplayName());
            auto *signedInAs = child<QLabel>(&form, u"signedInAs"_s);
            // With an empty e-mail the "Signed in as" line is hidden, not shown with an empty
            // address.
            QCOMPARE(signedInAs->isVisibleTo(&form), !email.isEmpty());
            if (!email.isEmpty())
                QCOMPARE(signedInAs->text(), u"Signed in as "_s + email);
            // The manage link and the three rows all lead to the same page.
            QTest::mouseClick(child<QPushButton>(&form, u"manageAccount"_s), Qt::LeftButton);
            for (const QString &row : {u"Manage devices"_s, u"Export my data"_s, u"Delete account"_s})
                QTest::mouseClick(child<QPushButton>(&form, row), Qt::LeftButton);
            // Four clicks, made up of the manage link and three rows, give four identical URLs, so
            // an extra or a missing open changes the list.
            QCOMPARE(m_urls.urls, QList<QUrl>(4, QUrl(u"https://corvane.example/account"_s)));
        }
    }

    // Without a keyring the card says once that the sign-in lasts until the program quits.
    void signInForThisRunOnlyIsSaid_data()
    {
        // The signed-out row keeps lastsUntilQuit true, to prove that the note needs a sign-in as
        // well.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("lastsUntilQuit");
        QTest::newRow("kept in the keyring") << true << false;
        QTest::newRow("kept for this run only") << true << true;
        QTest::newRow("signed out") << false << true;
    }
    void signInForThisRunOnlyIsSaid()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, lastsUntilQuit);
        FakeSettingsBackend backend;
        backend.email = u"ada@example.com"_s;
        backend.lastsUntilQuit = lastsUntilQuit;
        SettingsView form(&backend);
        form.show();
        // The state changes only after the window is exposed, so the form must react to a live
        // change and not just read the backend at construction.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        backend.setAuthenticated(signedIn);
        auto *note = child<QLabel>(&form, u"signInLastsUntilQuit"_s);
        // The note is shown only when both flags hold. Row two (true, true) shows it, and rows one
        // and three hide it.
        QCOMPARE(note->isVisibleTo(&form), signedIn && lastsUntilQuit);
        // The text is checked even when the label is hidden.
        QCOMPARE(note->text(), u"This sign-in lasts until Plumetta quits, because no keyring is set up to keep it."_s);
        const QList<QLabel *> labels = form.findChildren<QLabel *>();
        // findChildren also returns hidden labels, so a count of exactly one means no other label
        // mentions the keyring, visible or not.
        QCOMPARE(std::count_if(labels.cbegin(), labels.cend(),
                               [](const QLabel *l) { return l->text().contains(u"keyring"); }),
                 1);
        // QTRY_COMPARE retries until layout settles and WidgetChecks::cutTexts reports nothing.
        QTRY_COMPARE(WidgetChecks::cutTexts(&form), QStringList());
    }

    // The form sits inside a parent window, and closing is judged on that top-level window.
    void signOutClosesTheWindowSignInDoesNot()
    {
        FakeSettingsBackend backend;
        QWidget window;
        auto *form = new SettingsView(&backend, &window);
        window.show();
        QVERIFY(form->isVisible());
        backend.setAuthenticated(true);
        // Signing in must leave the window open.
        QVERIFY(window.isVisible());
        QVERIFY(child<QWidget>(form, u"signOut"_s)->isVisible());
        // The click only asks the backend to sign out. The window stays open until the backend
        // reports the signed-out state.
        QTest::mouseClick(child<QPushButton>(form, u"signOut"_s), Qt::LeftButton);
        QCOMPARE(backend.signOutCalls, 1);
        backend.setAuthenticated(false);
        // The window closes in reaction to the authentication change, not to the button press.
        QVERIFY(!window.isVisible());
    }

    // The enum is stored as int for the data table. Only success counts a gate call, and only
    // failure raises an alert.
    void signInResults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("gateCalls");
        QTest::addColumn<bool>("alert");
        QTest::newRow("success") << int(SignInResult::Kind::success) << 1 << false;
        QTest::newRow("cancelled") << int(SignInResult::Kind::cancelled) << 0 << false;
        QTest::newRow("failed") << int(SignInResult::Kind::failed) << 0 << true;
    }
    void signInResults()
    {
        QFETCH(int, kind);
        QFETCH(int, gateCalls);
        QFETCH(bool, alert);
        FakeSettingsBackend backend;
        SettingsView form(&backend);
        form.show();
        // The count is taken once after show and asserted to be 1, so the hide at the end can be
        // measured against it.
        const int cancelsAfterShow = backend.cancelCalls;
        QCOMPARE(cancelsAfterShow, 1); // appearing cancels a sign-in left waiting in the browser

        QAbstractButton *email = nullptr;
        const auto buttons = child<QWidget>(&form, u"providerButtons"_s)->findChildren<QAbstractButton *>();
        // The e-mail provider is found by its visible text, not by position.
        for (QAbstractButton *b : buttons) {
            if (b->text() == u"Continue with email"_s)
                email = b;
        }
        QVERIFY(email);
        QTest::mouseClick(email, Qt::LeftButton);
        QCOMPARE(backend.signInProviders.size(), 1);
        // Choosing e-mail passes the hint wrapped in an optional, and exactly one sign-in is
        // started.
        QCOMPARE(backend.signInProviders.first(), std::optional<ProviderHint>(ProviderHint::email));

        // Resolves the pending sign-in. The message reaches the user only through the alert in the
        // failure row.
        backend.pendingSignIn(SignInResult{SignInResult::Kind(kind), u"The browser went away."_s});
        QCOMPARE(backend.gateCalls, gateCalls);
        auto *box = form.findChild<QMessageBox *>(u"signInAlert"_s);
        // The alert is looked up by object name, so its absence means none was created.
        QCOMPARE(box != nullptr, alert);
        if (alert) {
            QCOMPARE(box->windowTitle(), u"Sign-in failed"_s);
            // The title shows in the dialog too, for a desktop without title bars.
            QCOMPARE(box->text(), u"Sign-in failed"_s);
            QCOMPARE(box->informativeText(), u"The browser went away."_s);
            // Only an OK button, with no choice to make.
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->buttons().first()->text(), u"OK"_s);
        }
        form.hide();
        // Hiding cancels one more time, which makes two cancel calls in total.
        QCOMPARE(backend.cancelCalls, cancelsAfterShow + 1);
    }

    // The result arrives after the form is deleted. Success still reaches the backend's gate, and
    // failure has no form to show an alert on.
    void signInResultAfterTheFormIsGone_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("gateCalls");
        QTest::newRow("success still opens the gate") << int(SignInResult::Kind::success) << 1;
        QTest::newRow("failure shows nothing") << int(SignInResult::Kind::failed) << 0;
    }
    void signInResultAfterTheFormIsGone()
    {
        QFETCH(int, kind);
        QFETCH(int, gateCalls);
        FakeSettingsBackend backend;
        auto *form = new SettingsView(&backend);
        form->show();
        const auto buttons = child<QWidget>(form, u"providerButtons"_s)->findChildren<QAbstractButton *>();
        // Any provider will do here; the first button starts the pending sign-in.
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
        // Deleted while the sign-in task is still pending, so completing that task must not touch
        // the form.
        delete form;
        backend.pendingSignIn(SignInResult{SignInResult::Kind(kind), u"late"_s});
        QCOMPARE(backend.gateCalls, gateCalls);
    }

    void resetPressedTwiceStartsOneResetAndAFailedRelaunchLeavesTheFormOpen()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        QWidget window;
        auto *form = new SettingsView(&backend, &window);
        window.show();
        auto *reset = child<QPushButton>(form, u"reset"_s);
        // Two confirmations opened before either is answered: only the first answer resets.
        QTest::mouseClick(reset, Qt::LeftButton);
        QTest::mouseClick(reset, Qt::LeftButton);
        // Both confirmations exist at once, because neither has been answered yet.
        const auto confirms = form->findChildren<QMessageBox *>(u"resetConfirm"_s);
        QCOMPARE(confirms.size(), 2);
        QCOMPARE(confirms.first()->text(), u"Reset & clear local data"_s);
        QCOMPARE(confirms.first()->informativeText(),
                 u"This signs you out and clears local data. You'll need to sign in again. Continue?"_s);
        for (QMessageBox *confirm : confirms) {
            // In button text a single & marks a mnemonic, so a literal & is written &&.
            QPushButton *destructive = buttonIn(confirm, u"Reset && clear local data"_s);
            QVERIFY(destructive);
            QTest::mouseClick(destructive, Qt::LeftButton);
        }
        // By now the reset has started and the button is disabled. A click on a disabled button
        // does nothing, so resetCalls stays 1.
        QTest::mouseClick(reset, Qt::LeftButton);
        QVERIFY(!reset->isEnabled());
        QCOMPARE(backend.resetCalls, 1);
        QVERIFY(!reset->isEnabled());
        // Finishes the reset so the relaunch runs. The fake relaunch returns without quitting, and
        // the window stays open with reset still disabled.
        backend.pendingReset();
        QCOMPARE(backend.relaunchCalls, 1);
        QVERIFY(window.isVisible());
        QVERIFY(!reset->isEnabled());
    }

    // The reset confirmation from the keyboard: Cancel is the default, Return never resets (not
    // even on the focused destructive button), Escape cancels; only a deliberate press of the red
    // button resets.
    void resetConfirmationKeys_data()
    {
        // Space is the only key in the table that clicks the focused destructive button, so only
        // that row resets once.
        QTest::addColumn<bool>("focusDestructive");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("resets");
        QTest::newRow("Return") << false << int(Qt::Key_Return) << 0;
        QTest::newRow("Enter") << false << int(Qt::Key_Enter) << 0;
        QTest::newRow("Escape") << false << int(Qt::Key_Escape) << 0;
        QTest::newRow("Return on the destructive button") << true << int(Qt::Key_Return) << 0;
        QTest::newRow("Space on the destructive button") << true << int(Qt::Key_Space) << 1;
    }
    void resetConfirmationKeys()
    {
        QFETCH(bool, focusDestructive);
        QFETCH(int, key);
        QFETCH(int, resets);
        FakeSettingsBackend backend;
        backend.authenticated = true;
        SettingsView form(&backend);
        form.show();
        QTest::mouseClick(child<QPushButton>(&form, u"reset"_s), Qt::LeftButton);
        auto *confirm = form.findChild<QMessageBox *>(u"resetConfirm"_s);
        QVERIFY(confirm);
        // The dialog must be active before keys are sent, or they would land elsewhere.
        QVERIFY(QTest::qWaitForWindowActive(confirm));
        QPushButton *destructive = child<QPushButton>(confirm, u"resetConfirmed"_s);
        // Cancel is both the default button and the focused one, so Return and Enter activate
        // Cancel.
        QCOMPARE(confirm->defaultButton(), buttonIn(confirm, u"Cancel"_s));
        QCOMPARE(QApplication::focusWidget(), buttonIn(confirm, u"Cancel"_s));
        // Red text says what it does.
        const QColor text = destructive->palette().color(QPalette::ButtonText);
        // Hue at most 10 with saturation above 150 on the 0–255 scale accepts a strong red. A grey
        // has hue -1, which passes, but saturation 0, which fails.
        QVERIFY2(text.hslHue() <= 10 && text.hslSaturation() > 150, qPrintable(text.name()));
        if (focusDestructive) {
            // TabFocusReason moves focus the way a keyboard would.
            destructive->setFocus(Qt::TabFocusReason);
            QCOMPARE(QApplication::focusWidget(), destructive);
        }
        // The key goes to whatever has focus: Cancel in the first three rows, the destructive
        // button in the last two.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(backend.resetCalls, resets);
        // Every row ends with the dialog closed, and QTRY waits for that to happen in the event
        // loop.
        QTRY_VERIFY(!confirm->isVisible());
    }

    // A long address is shortened in its middle, keeping the domain; the tooltip has it whole.
    void longEmailKeepsItsDomain()
    {
        const QString email = u"ada.lovelace.with.a.rather.long.address.indeed@example.com"_s;
        FakeSettingsBackend backend;
        backend.authenticated = true;
        backend.email = email;
        SettingsView form(&backend);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (const QString &name : {u"accountName"_s, u"signedInAs"_s}) {
            auto *label = child<QLabel>(&form, name);
            QCOMPARE(label->toolTip(), email);
            // Recomputes the elision at the label's content width. Keeping the domain means the
            // cut falls in the local part, so the text ends with "…@example.com".
            const QString shown = ElidedLabel::elidedText(
                label->text(), label->fontMetrics(), label->contentsRect().width(), ElidedLabel::Elide::keepingDomain);
            QVERIFY2(shown.endsWith(u"\u2026@example.com"_s), qPrintable(shown));
        }
    }

    // Right to left, the account card mirrors: its texts stand at the right edge.
    void accountCardMirrors()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        backend.email = u"ada@example.com"_s;
        SettingsView form(&backend);
        // The direction is set before show, so the first layout is already mirrored.
        form.setLayoutDirection(Qt::RightToLeft);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *card = child<QWidget>(&form, u"accountCard"_s);
        auto *manage = child<QWidget>(&form, u"manageAccount"_s);
        // The link's geometry and the card's width, printed if the check fails.
        const QString where = u"%1 in %2"_s.arg(QDebug::toString(manage->geometry())).arg(card->width());
        // With a card 400 px wide, the link's right edge must be at least 385, and its left edge
        // must be past 14.
        QVERIFY2(manage->geometry().right() >= card->width() - 15, qPrintable(where));
        QVERIFY2(manage->geometry().left() > 14, qPrintable(where));
        auto *email = child<QLabel>(&form, u"signedInAs"_s);
        // visualAlignment maps leading and trailing alignment through the layout direction. Here
        // the result must be right-aligned.
        QVERIFY(QStyle::visualAlignment(email->layoutDirection(), email->alignment()) & Qt::AlignRight);
        // Drawn there too: a label otherwise aligns by its text's own direction.
        const QImage image = email->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect ink = WidgetChecks::inkBounds(image, image.rect());
        // For an image 300 px wide, the ink must start past 75 and end past 270.
        QVERIFY2(ink.left() > image.width() / 4 && ink.right() > image.width() * 9 / 10,
                 qPrintable(u"ink %1..%2 of %3"_s.arg(ink.left()).arg(ink.right()).arg(image.width())));
    }
};

// QTEST_MAIN creates the application and runs each private slot in turn.
QTEST_MAIN(TestSettingsAccount)
#include "tst_settingsaccount.moc"
