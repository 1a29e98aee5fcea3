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

namespace {

// The application's side of the form, answering from fields the test sets and holding the
// callbacks of the account actions and uploads until the test finishes them.
class FakeSettingsBackend : public SettingsBackend
{
public:
    bool isAuthenticated() const override { return authenticated; }
    bool isAuthenticating() const override { return authenticating; }
    QString accountEmail() const override { return email; }
    QString accountDisplayName() const override { return email.isEmpty() ? u"ca_1234"_s : email; }
    bool signInLastsUntilQuit() const override { return lastsUntilQuit; }
    void beginSignIn(std::optional<ProviderHint> provider, std::function<void(SignInResult)> done) override
    {
        signInProviders.append(provider);
        pendingSignIn = std::move(done);
    }
    void cancelSignIn() override { ++cancelCalls; }
    void signOut() override { ++signOutCalls; }
    void resetAndClearLocalData(std::function<void()> done) override
    {
        ++resetCalls;
        pendingReset = std::move(done);
    }
    void presentPostAuthGateIfNeeded() override { ++gateCalls; }
    void relaunchForReset() override { ++relaunchCalls; } // a failed relaunch: the process goes on
    bool syncEnabled() const override { return sync; }
    void setSyncEnabled(bool enabled) override { syncWrites.append(enabled); }
    QDateTime lastSyncedAt() const override { return lastSync; }
    bool canCheckForUpdates() const override { return canCheck; }
    std::optional<QString> updateStatusMessage() const override { return std::nullopt; }
    void checkForUpdates() override { ++checkCalls; }
    void uploadDiagnosticReport(std::function<void(UploadResult)> done) override
    {
        ++uploadCalls;
        pendingUpload = std::move(done);
    }

    void setAuthenticated(bool value)
    {
        authenticated = value;
        Q_EMIT accountChanged();
    }

    bool authenticated = false;
    bool authenticating = false;
    bool lastsUntilQuit = false;
    QString email;
    bool sync = false;
    QDateTime lastSync;
    bool canCheck = true;
    QList<std::optional<ProviderHint>> signInProviders;
    std::function<void(SignInResult)> pendingSignIn;
    std::function<void()> pendingReset;
    std::function<void(UploadResult)> pendingUpload;
    QList<bool> syncWrites;
    int cancelCalls = 0, signOutCalls = 0, resetCalls = 0, gateCalls = 0, relaunchCalls = 0, checkCalls = 0,
        uploadCalls = 0;
};

// Records the pages the form asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

template <typename T>
T *child(const QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning("no child %s", qPrintable(name));
    return found;
}

QDialog *openSheet(const QWidget *form, const QString &name)
{
    QDialog *sheet = form->findChild<QDialog *>(name);
    return sheet && sheet->isVisible() ? sheet : nullptr;
}

QPushButton *buttonIn(const QWidget *parent, const QString &text)
{
    const auto buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

class TestSettingsView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    FakeLoginItem m_loginItem;
    UrlRecorder m_urls;
    QList<std::pair<QString, QVariantMap>> m_events;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_loginItem = FakeLoginItem();
        LoginItem::setShared(&m_loginItem);
        m_urls.urls.clear();
        QDesktopServices::setUrlHandler(u"https"_s, &m_urls, "open");
        qputenv("PLUMETTA_WEBSITE_URL", "https://corvane.example");
        m_events.clear();
        TestAnalytics::setTrack([this](const QString &event, const QVariantMap &properties) {
            m_events.append({event, properties});
        });
    }
    void cleanup()
    {
        TestAnalytics::setTrack({});
        QDesktopServices::unsetUrlHandler(u"https"_s);
        LoginItem::setShared(nullptr);
        qunsetenv("PLUMETTA_WEBSITE_URL");
        m_env.reset();
    }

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
        QCOMPARE(form.size(), QSize(420, 460));

        QCOMPARE(child<QWidget>(&form, u"accountCard"_s)->isHidden(), !signedIn);
        QCOMPARE(child<QWidget>(&form, u"signOut"_s)->isVisibleTo(&form), signedIn);
        QCOMPARE(child<QLabel>(&form, u"accountName"_s)->isVisibleTo(&form), signedIn);
        QCOMPARE(child<QWidget>(&form, u"providerButtons"_s)->isVisibleTo(&form), !signedIn);
        for (const QString &row : {u"Manage devices"_s, u"Export my data"_s, u"Delete account"_s})
            QCOMPARE(child<QWidget>(&form, row)->isVisibleTo(&form), signedIn);
        QVERIFY(child<QWidget>(&form, u"reset"_s)->isVisibleTo(&form));
        QCOMPARE(child<QWidget>(&form, u"sendDiagnostic"_s)->isVisibleTo(&form), signedIn);
        QCOMPARE(child<QWidget>(&form, u"signInToSend"_s)->isVisibleTo(&form), !signedIn);
        if (signedIn) {
            QCOMPARE(child<QLabel>(&form, u"accountName"_s)->text(), backend.accountDisplayName());
            auto *signedInAs = child<QLabel>(&form, u"signedInAs"_s);
            QCOMPARE(signedInAs->isVisibleTo(&form), !email.isEmpty());
            if (!email.isEmpty())
                QCOMPARE(signedInAs->text(), u"Signed in as "_s + email);
            // The manage link and the three rows all lead to the same page.
            QTest::mouseClick(child<QPushButton>(&form, u"manageAccount"_s), Qt::LeftButton);
            for (const QString &row : {u"Manage devices"_s, u"Export my data"_s, u"Delete account"_s})
                QTest::mouseClick(child<QPushButton>(&form, row), Qt::LeftButton);
            QCOMPARE(m_urls.urls, QList<QUrl>(4, QUrl(u"https://corvane.example/account"_s)));
        }
    }

    // Without a keyring the card says once that the sign-in lasts until the program quits.
    void signInForThisRunOnlyIsSaid_data()
    {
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
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        backend.setAuthenticated(signedIn);
        auto *note = child<QLabel>(&form, u"signInLastsUntilQuit"_s);
        QCOMPARE(note->isVisibleTo(&form), signedIn && lastsUntilQuit);
        QCOMPARE(note->text(), u"This sign-in lasts until Plumetta quits, because no keyring is running to keep it."_s);
        const QList<QLabel *> labels = form.findChildren<QLabel *>();
        QCOMPARE(std::count_if(labels.cbegin(), labels.cend(),
                               [](const QLabel *l) { return l->text().contains(u"keyring"); }),
                 1);
        QTRY_COMPARE(WidgetChecks::cutTexts(&form), QStringList());
    }

    void signOutClosesTheWindowSignInDoesNot()
    {
        FakeSettingsBackend backend;
        QWidget window;
        auto *form = new SettingsView(&backend, &window);
        window.show();
        QVERIFY(form->isVisible());
        backend.setAuthenticated(true);
        QVERIFY(window.isVisible());
        QVERIFY(child<QWidget>(form, u"signOut"_s)->isVisible());
        QTest::mouseClick(child<QPushButton>(form, u"signOut"_s), Qt::LeftButton);
        QCOMPARE(backend.signOutCalls, 1);
        backend.setAuthenticated(false);
        QVERIFY(!window.isVisible());
    }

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
        const int cancelsAfterShow = backend.cancelCalls;
        QCOMPARE(cancelsAfterShow, 1); // appearing cancels a sign-in left waiting in the browser

        QAbstractButton *email = nullptr;
        const auto buttons = child<QWidget>(&form, u"providerButtons"_s)->findChildren<QAbstractButton *>();
        for (QAbstractButton *b : buttons) {
            if (b->text() == u"Continue with email"_s)
                email = b;
        }
        QVERIFY(email);
        QTest::mouseClick(email, Qt::LeftButton);
        QCOMPARE(backend.signInProviders.size(), 1);
        QCOMPARE(backend.signInProviders.first(), std::optional<ProviderHint>(ProviderHint::email));

        backend.pendingSignIn(SignInResult{SignInResult::Kind(kind), u"The browser went away."_s});
        QCOMPARE(backend.gateCalls, gateCalls);
        auto *box = form.findChild<QMessageBox *>(u"signInAlert"_s);
        QCOMPARE(box != nullptr, alert);
        if (alert) {
            QCOMPARE(box->windowTitle(), u"Sign-in failed"_s);
            // The title shows in the dialog too, for a desktop without title bars.
            QCOMPARE(box->text(), u"Sign-in failed"_s);
            QCOMPARE(box->informativeText(), u"The browser went away."_s);
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->buttons().first()->text(), u"OK"_s);
        }
        form.hide();
        QCOMPARE(backend.cancelCalls, cancelsAfterShow + 1);
    }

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
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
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
        const auto confirms = form->findChildren<QMessageBox *>(u"resetConfirm"_s);
        QCOMPARE(confirms.size(), 2);
        QCOMPARE(confirms.first()->text(), u"Reset & clear local data"_s);
        QCOMPARE(confirms.first()->informativeText(),
                 u"This signs you out and clears local data. You'll need to sign in again. Continue?"_s);
        for (QMessageBox *confirm : confirms) {
            QPushButton *destructive = buttonIn(confirm, u"Reset && clear local data"_s);
            QVERIFY(destructive);
            QTest::mouseClick(destructive, Qt::LeftButton);
        }
        QTest::mouseClick(reset, Qt::LeftButton);
        QVERIFY(!reset->isEnabled());
        QCOMPARE(backend.resetCalls, 1);
        QVERIFY(!reset->isEnabled());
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
        QVERIFY(QTest::qWaitForWindowActive(confirm));
        QPushButton *destructive = child<QPushButton>(confirm, u"resetConfirmed"_s);
        QCOMPARE(confirm->defaultButton(), buttonIn(confirm, u"Cancel"_s));
        QCOMPARE(QApplication::focusWidget(), buttonIn(confirm, u"Cancel"_s));
        // Red text says what it does.
        const QColor text = destructive->palette().color(QPalette::ButtonText);
        QVERIFY2(text.hslHue() <= 10 && text.hslSaturation() > 150, qPrintable(text.name()));
        if (focusDestructive) {
            destructive->setFocus(Qt::TabFocusReason);
            QCOMPARE(QApplication::focusWidget(), destructive);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(backend.resetCalls, resets);
        QTRY_VERIFY(!confirm->isVisible());
    }

    // Tab goes through the form's controls in reading order, each shown (the form scrolls to it),
    // with no stop on anything that is not a control, and comes back round.
    void tabOrder()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        backend.email = u"ada@example.com"_s;
        SettingsView form(&backend);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto *scroll = form.findChild<QScrollArea *>();
        if (QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();
        QStringList seen;
        QWidget *first = nullptr;
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Tab);
            QWidget *w = QApplication::focusWidget();
            QVERIFY(w);
            QVERIFY2(qobject_cast<QAbstractButton *>(w), w->metaObject()->className());
            const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            QVERIFY2(scroll->viewport()->rect().intersects(shown), qPrintable(w->objectName()));
            if (w == first)
                break;
            if (!first)
                first = w;
            seen.append(w->objectName().isEmpty() ? static_cast<QAbstractButton *>(w)->text() : w->objectName());
        }
        QCOMPARE(QApplication::focusWidget(), first);
        const QStringList order{u"signOut"_s,         u"reset"_s,          u"syncToggle"_s, u"launchAtLogin"_s,
                                u"analyticsToggle"_s, u"contactSupport"_s, u"betaToggle"_s, u"errorReportsToggle"_s,
                                u"sendDiagnostic"_s,  u"verboseToggle"_s,  u"Support"_s};
        qsizetype at = -1;
        for (const QString &name : order) {
            const qsizetype next = seen.indexOf(name);
            QVERIFY2(next > at, qPrintable(name + u" in "_s + seen.join(u", ")));
            at = next;
        }
    }

    // Settings keeps its light look under a dark desktop palette: every text, the check boxes'
    // and the captions' too, stands out from its background, and so do its dialogs.
    void readableUnderADarkPalette_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    void readableUnderADarkPalette()
    {
        QFETCH(bool, signedIn);
        const QPalette saved = QApplication::palette();
        QApplication::setPalette(WidgetChecks::darkDesktopPalette());
        const auto restore = qScopeGuard([saved] { QApplication::setPalette(saved); });
        FakeSettingsBackend backend;
        backend.authenticated = signedIn;
        backend.email = u"ada@example.com"_s;
        SettingsView form(&backend);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *scroll = form.findChild<QScrollArea *>();
        QStringList low;
        // Page by page down the form.
        for (int y = 0;; y += scroll->viewport()->height() / 2) {
            scroll->verticalScrollBar()->setValue(y);
            QCoreApplication::processEvents();
            low += WidgetChecks::lowContrastTexts(&form);
            const QImage window = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (QCheckBox *box : form.findChildren<QCheckBox *>()) {
                const QRect area(box->mapTo(&form, QPoint(0, 0)), box->size());
                if (!box->isVisibleTo(&form) || !form.rect().contains(area))
                    continue;
                const WidgetChecks::RenderedText t = WidgetChecks::renderedText(window, area);
                if (t.ratio < 4.5)
                    low.append(box->text() + u" %1:1"_s.arg(t.ratio));
            }
            if (y >= scroll->verticalScrollBar()->maximum())
                break;
        }
        low.removeDuplicates();
        QCOMPARE(low, QStringList());

        // Captions use the form's secondary text colour, the one the Auto Plumet section uses.
        auto *caption = child<QLabel>(&form, u"signInToSend"_s);
        QCOMPARE(caption->palette().color(caption->foregroundRole()), form.palette().color(QPalette::PlaceholderText));

        // And its sheets and confirmations are light too.
        QTest::mouseClick(child<QPushButton>(&form, u"reset"_s), Qt::LeftButton);
        auto *confirm = form.findChild<QMessageBox *>(u"resetConfirm"_s);
        QVERIFY(QTest::qWaitForWindowExposed(confirm));
        QVERIFY2(WidgetChecks::lowContrastTexts(confirm).isEmpty(),
                 qPrintable(WidgetChecks::lowContrastTexts(confirm).join(u'\n')));
        QVERIFY(confirm->palette().color(QPalette::Window).lightness() > 200);
        confirm->reject();
        ErrorTelemetryConsent::setEnabled(true);
        child<QCheckBox>(&form, u"errorReportsToggle"_s)->click();
        QDialog *sheet = openSheet(&form, u"errorTelemetryOptOutSheet"_s);
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QVERIFY2(WidgetChecks::lowContrastTexts(sheet).isEmpty(),
                 qPrintable(WidgetChecks::lowContrastTexts(sheet).join(u'\n')));
    }

    // A sheet's buttons have room around their texts inside their frames.
    void sheetButtonsHavePadding()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        SettingsView form(&backend);
        form.show();
        ErrorTelemetryConsent::setEnabled(true);
        child<QCheckBox>(&form, u"errorReportsToggle"_s)->click();
        QDialog *sheet = openSheet(&form, u"errorTelemetryOptOutSheet"_s);
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        for (const QString &text : {u"Turn off anyway"_s, u"Keep sending"_s}) {
            QPushButton *b = buttonIn(sheet, text);
            QVERIFY(b);
            const int textWidth = b->fontMetrics().horizontalAdvance(text);
            QVERIFY2(b->width() >= textWidth + 24,
                     qPrintable(u"%1: %2 for %3"_s.arg(text).arg(b->width()).arg(textWidth)));
            QVERIFY2(b->height() >= b->fontMetrics().height() + 8, qPrintable(text));
        }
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
            const QString shown = ElidedLabel::elidedText(
                label->text(), label->fontMetrics(), label->contentsRect().width(), ElidedLabel::Elide::keepingDomain);
            QVERIFY2(shown.endsWith(u"\u2026@example.com"_s), qPrintable(shown));
        }
    }

    // Without a web site, nothing offers to open one of its pages.
    void noWebSiteHidesItsLinks()
    {
        qunsetenv("PLUMETTA_WEBSITE_URL");
        FakeSettingsBackend backend;
        backend.authenticated = true;
        backend.email = u"ada@example.com"_s;
        SettingsView form(&backend);
        form.show();
        for (const QString &name : {u"manageAccount"_s, u"Manage devices"_s, u"Export my data"_s, u"Delete account"_s,
                                    u"learnErrorReports"_s, u"contactSupport"_s, u"footer"_s})
            QVERIFY2(!child<QWidget>(&form, name)->isVisibleTo(&form), qPrintable(name));
        QVERIFY(child<QWidget>(&form, u"signedInAs"_s)->isVisibleTo(&form));
    }

    // Right to left, the account card mirrors: its texts stand at the right edge.
    void accountCardMirrors()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        backend.email = u"ada@example.com"_s;
        SettingsView form(&backend);
        form.setLayoutDirection(Qt::RightToLeft);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *card = child<QWidget>(&form, u"accountCard"_s);
        auto *manage = child<QWidget>(&form, u"manageAccount"_s);
        const QString where = u"%1 in %2"_s.arg(QDebug::toString(manage->geometry())).arg(card->width());
        QVERIFY2(manage->geometry().right() >= card->width() - 15, qPrintable(where));
        QVERIFY2(manage->geometry().left() > 14, qPrintable(where));
        auto *email = child<QLabel>(&form, u"signedInAs"_s);
        QVERIFY(QStyle::visualAlignment(email->layoutDirection(), email->alignment()) & Qt::AlignRight);
    }

    void showingWritesStoredValuesAgain()
    {
        FakeSettingsBackend backend;
        backend.sync = true;
        m_loginItem.setEnabled(true);
        SettingsView form(&backend);
        form.show();
        QCOMPARE(backend.syncWrites, QList<bool>{true});
        QCOMPARE(m_loginItem.registerCalls, 1);
        QVERIFY(child<QCheckBox>(&form, u"launchAtLogin"_s)->isChecked());
        QVERIFY(!child<QWidget>(&form, u"lastSync"_s)->isVisibleTo(&form)); // never synced: no row
        QCOMPARE(m_events.first().first, u"settings_viewed"_s);

        child<QCheckBox>(&form, u"syncToggle"_s)->click();
        QCOMPARE(backend.syncWrites, (QList<bool>{true, false}));
    }

    void launchAtLoginFollowsTheRealStatus_data()
    {
        QTest::addColumn<bool>("startsEnabled");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("expected");
        QTest::newRow("turn on") << false << false << true;
        QTest::newRow("turn off") << true << false << false;
        QTest::newRow("turn on, refused") << false << true << false;
        QTest::newRow("turn off, refused") << true << true << true;
    }
    void launchAtLoginFollowsTheRealStatus()
    {
        QFETCH(bool, startsEnabled);
        QFETCH(bool, refuse);
        QFETCH(bool, expected);
        m_loginItem.setEnabled(startsEnabled);
        FakeSettingsBackend backend;
        SettingsView form(&backend);
        form.show();
        m_loginItem.refuse = refuse;
        auto *toggle = child<QCheckBox>(&form, u"launchAtLogin"_s);
        toggle->click();
        QCOMPARE(m_loginItem.isEnabled(), expected);
        QCOMPARE(toggle->isChecked(), expected);
        QVERIFY(!form.findChild<QMessageBox *>());
    }

    void errorReportToggle_data()
    {
        QTest::addColumn<bool>("eu");
        QTest::addColumn<bool>("noteShown");
        QTest::addColumn<QString>("sheetButton");
        QTest::addColumn<bool>("sheetOpens");
        QTest::addColumn<bool>("enabledAfter");
        QTest::addColumn<bool>("noteShownAfter");
        QTest::newRow("first off, keep sending") << false << false << u"Keep sending"_s << true << true << true;
        QTest::newRow("first off, turn off anyway") << false << false << u"Turn off anyway"_s << true << false << true;
        QTest::newRow("later off: at once") << false << true << QString() << false << false << true;
        QTest::newRow("EU, no choice: turn on") << true << false << QString() << false << true << false;
    }
    void errorReportToggle()
    {
        QFETCH(bool, eu);
        QFETCH(bool, noteShown);
        QFETCH(QString, sheetButton);
        QFETCH(bool, sheetOpens);
        QFETCH(bool, enabledAfter);
        QFETCH(bool, noteShownAfter);
        if (eu)
            ErrorTelemetryConsent::storeRegion(true);
        if (noteShown)
            ErrorTelemetryConsent::markOptOutNoteShown();
        FakeSettingsBackend backend;
        SettingsView form(&backend);
        form.show();
        auto *toggle = child<QCheckBox>(&form, u"errorReportsToggle"_s);
        QCOMPARE(toggle->isChecked(), !eu);
        toggle->click();
        QDialog *sheet = openSheet(&form, u"errorTelemetryOptOutSheet"_s);
        QCOMPARE(sheet != nullptr, sheetOpens);
        if (sheet) {
            QCOMPARE(sheet->findChild<QLabel *>(u"title"_s)->text(), u"Help us fix issues faster"_s);
            QCOMPARE(sheet->width(), 360);
            QVERIFY(toggle->isChecked()); // still on while the note asks
            QVERIFY(ErrorTelemetryConsent::isEnabled());
            QTest::mouseClick(buttonIn(sheet, sheetButton), Qt::LeftButton);
            QVERIFY(!sheet->isVisible());
        }
        QCOMPARE(ErrorTelemetryConsent::isEnabled(), enabledAfter);
        QCOMPARE(toggle->isChecked(), enabledAfter);
        QCOMPARE(!ErrorTelemetryConsent::shouldShowOptOutNote(), noteShownAfter);
        if (eu) {
            QVERIFY(Preferences::shared().contains(ErrorTelemetryConsent::Keys::enabled));
            QVERIFY(Preferences::shared().boolValue(ErrorTelemetryConsent::Keys::euOptInShown));
        }
        if (sheetButton == u"Keep sending"_s) {
            // The note has been seen: the next "off" is immediate.
            toggle->click();
            QVERIFY(!openSheet(&form, u"errorTelemetryOptOutSheet"_s));
            QVERIFY(!ErrorTelemetryConsent::isEnabled());
        }
    }

    void betaUpdates_data()
    {
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<bool>("startsOn");
        QTest::addColumn<int>("checks");
        QTest::newRow("on, can check") << true << false << 1;
        QTest::newRow("off, can check") << true << true << 0;
        QTest::newRow("on, cannot check") << false << false << 0;
    }
    void betaUpdates()
    {
        QFETCH(bool, canCheck);
        QFETCH(bool, startsOn);
        QFETCH(int, checks);
        Preferences::shared().setValue(u"plumetta.updates.betaEnabled"_s, startsOn);
        FakeSettingsBackend backend;
        backend.canCheck = canCheck;
        SettingsView form(&backend);
        form.show();
        auto *toggle = child<QCheckBox>(&form, u"betaToggle"_s);
        QCOMPARE(toggle->isEnabled(), canCheck);
        QCOMPARE(child<QPushButton>(&form, u"checkForUpdates"_s)->isEnabled(), canCheck);
        if (!canCheck)
            return;
        m_events.clear();
        toggle->click();
        QCOMPARE(Preferences::shared().boolValue(u"plumetta.updates.betaEnabled"_s), !startsOn);
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(m_events.first().first, u"beta_updates_setting_changed"_s);
        QCOMPARE(m_events.first().second.value(u"enabled"_s), QVariant(!startsOn));
        QCOMPARE(backend.checkCalls, checks);
    }

    void diagnosticReport_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("hiddenBeforeResult");
        QTest::newRow("success") << true << false;
        QTest::newRow("failure") << false << false;
        QTest::newRow("success after closing") << true << true;
    }
    void diagnosticReport()
    {
        QFETCH(bool, succeeds);
        QFETCH(bool, hiddenBeforeResult);
        FakeSettingsBackend backend;
        backend.authenticated = true;
        SettingsView form(&backend);
        form.show();
        auto *send = child<QPushButton>(&form, u"sendDiagnostic"_s);
        QTest::mouseClick(send, Qt::LeftButton);
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(backend.uploadCalls, 1);
        QVERIFY(!send->isEnabled());
        QCOMPARE(send->text(), u"Sending\u2026"_s);
        if (hiddenBeforeResult)
            form.hide();
        SettingsBackend::UploadResult result;
        if (succeeds)
            result.code = u"AB12-CD34"_s;
        else
            result.errorMessage = u"A diagnostic upload is already in progress."_s;
        backend.pendingUpload(result);
        QVERIFY(send->isEnabled());
        QCOMPARE(send->text(), u"Send Diagnostic Report"_s);
        if (hiddenBeforeResult) {
            QVERIFY(!form.findChild<QDialog *>(u"diagnosticSuccessSheet"_s));
            form.show();
            QVERIFY(send->isEnabled());
            return;
        }
        QDialog *sheet = openSheet(&form, succeeds ? u"diagnosticSuccessSheet"_s : u"diagnosticErrorSheet"_s);
        QVERIFY(sheet);
        QCOMPARE(sheet->width(), 360);
        if (!succeeds) {
            QCOMPARE(sheet->findChild<QLabel *>(u"body"_s)->text(), result.errorMessage);
            QTest::mouseClick(buttonIn(sheet, u"Try again"_s), Qt::LeftButton);
            QCOMPARE(backend.uploadCalls, 2);
            QVERIFY(!sheet->isVisible());
        }
    }

    // The service's error text is shown as a log line would keep it (no token, no address), on a
    // few lines that fit the sheet: long words break, a long text ends with an ellipsis.
    void diagnosticFailureText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("hidden"); // parts of the message the sheet must not show
        QTest::addColumn<QString>("shown");      // a part it shows

        QTest::newRow("token and address")
            << u"Upload refused for ada.lovelace@example.com: Authorization: Bearer cas_3f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c"_s
            << QStringList{u"ada.lovelace"_s, u"cas_3f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c"_s} << u"Upload refused"_s;
        // The service's markup is text, never formatting.
        QTest::newRow("markup") << u"<b>Bad gateway</b>"_s << QStringList() << u"<b>Bad gateway</b>"_s;
        QTest::newRow("one long word") << u"Error:"_s + QString(u"segment.of.a.path."_s).repeated(40) << QStringList()
                                       << u"Error:"_s;
        QTest::newRow("a page of text") << QString(u"The service could not take the report right now. "_s).repeated(40)
                + u"\r\n\t<html><body>gateway</body></html>"_s
                                        << QStringList() << u"The service could not take the report"_s;
    }
    void diagnosticFailureText()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, hidden);
        QFETCH(QString, shown);
        FakeSettingsBackend backend;
        backend.authenticated = true;
        SettingsView form(&backend);
        form.show();
        QTest::mouseClick(child<QPushButton>(&form, u"sendDiagnostic"_s), Qt::LeftButton);
        SettingsBackend::UploadResult result;
        result.errorMessage = message;
        backend.pendingUpload(result);
        QDialog *sheet = openSheet(&form, u"diagnosticErrorSheet"_s);
        QVERIFY(sheet);
        sheet->layout()->activate();
        auto *body = sheet->findChild<QLabel *>(u"body"_s);
        QVERIFY(body);
        const QString text = body->text();
        QCOMPARE(body->textFormat(), Qt::PlainText);
        QVERIFY2(text.contains(shown), qPrintable(text));
        for (const QString &part : hidden)
            QVERIFY2(!text.contains(part), qPrintable(text));
        const QStringList lines = text.split(u'\n');
        QVERIFY2(lines.size() <= 4, qPrintable(text));
        for (const QString &line : lines)
            QVERIFY2(body->fontMetrics().horizontalAdvance(line) <= body->contentsRect().width(), qPrintable(line));
        QVERIFY2(sheet->rect().contains(body->geometry()), qPrintable(text));
        QCOMPARE(WidgetChecks::cutTexts(sheet), QStringList());
        if (message.size() > 1000)
            QVERIFY(text.endsWith(u'\u2026'));
    }

    // While a report is sending, a small spinner turns beside "Sending…"; it goes with the result.
    void sendingShowsASpinner()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        SettingsView form(&backend);
        form.show();
        auto *send = child<QPushButton>(&form, u"sendDiagnostic"_s);
        QVERIFY(send->icon().isNull());
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(send->text(), u"Sending\u2026"_s);
        QVERIFY(!send->icon().isNull());
        const QSize size = send->iconSize();
        QVERIFY(size.width() <= 16 && size.height() <= 16);
        const QImage first = send->icon().pixmap(size).toImage();
        QTRY_VERIFY(send->icon().pixmap(size).toImage() != first);
        backend.pendingUpload({u"AB12"_s, {}});
        QVERIFY(send->icon().isNull());
        QCOMPARE(send->text(), u"Send Diagnostic Report"_s);
    }

    void copyCodePutsExactlyTheCodeOnTheClipboard()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        SettingsView form(&backend);
        std::function<void()> pendingReset;
        int delayMs = 0;
        form.setDelay([&](int ms, QObject *, std::function<void()> action) {
            delayMs = ms;
            pendingReset = std::move(action);
        });
        form.show();
        QGuiApplication::clipboard()->setText(u"something else"_s);
        QTest::mouseClick(child<QPushButton>(&form, u"sendDiagnostic"_s), Qt::LeftButton);
        backend.pendingUpload({u"AB12-CD34"_s, {}});
        QDialog *sheet = openSheet(&form, u"diagnosticSuccessSheet"_s);
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<QLabel *>(u"code"_s)->text(), u"AB12-CD34"_s);
        QPushButton *copy = buttonIn(sheet, u"Copy code"_s);
        QVERIFY(copy);
        QPushButton *done = buttonIn(sheet, u"Done"_s);
        QVERIFY(done);
        sheet->layout()->activate();
        const QRect doneAt = done->geometry();
        const QRect copyAt = copy->geometry();
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"AB12-CD34"_s);
        QCOMPARE(copy->text(), u"Copied"_s);
        // Neither button moves when the label changes.
        sheet->layout()->activate();
        QCOMPARE(done->geometry(), doneAt);
        QCOMPARE(copy->geometry(), copyAt);
        QCOMPARE(delayMs, 1500);
        pendingReset();
        QCOMPARE(copy->text(), u"Copy code"_s);

        // Reopened after a copy, the sheet offers the copy again.
        QTest::mouseClick(copy, Qt::LeftButton);
        QTest::mouseClick(buttonIn(sheet, u"Done"_s), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(&form, u"sendDiagnostic"_s), Qt::LeftButton);
        backend.pendingUpload({u"EF56"_s, {}});
        QCOMPARE(copy->text(), u"Copy code"_s);
        pendingReset(); // the first copy's late reset changes nothing now
        QCOMPARE(copy->text(), u"Copy code"_s);
    }

    void footerAndSupportLinks()
    {
        FakeSettingsBackend backend;
        SettingsView form(&backend);
        form.show();
        for (const QString &name :
             {u"Privacy Policy"_s, u"Terms of Service"_s, u"Support"_s, u"contactSupport"_s, u"learnErrorReports"_s})
            QTest::mouseClick(child<QPushButton>(&form, name), Qt::LeftButton);
        QCOMPARE(m_urls.urls,
                 (QList<QUrl>{QUrl(u"https://corvane.example/privacy/plumetta"_s),
                              QUrl(u"https://corvane.example/terms/plumetta"_s),
                              QUrl(u"https://corvane.example/contact?app=plumetta"_s),
                              QUrl(u"https://corvane.example/contact?app=plumetta"_s),
                              QUrl(u"https://corvane.example/privacy#error-reports"_s)}));
        qunsetenv("PLUMETTA_WEBSITE_URL");
        QTest::mouseClick(child<QPushButton>(&form, u"Support"_s), Qt::LeftButton);
        QCOMPARE(m_urls.urls.size(), 5); // no web site: nothing opens
    }

    // The form keeps to its window's width, so it scrolls only up and down and no text runs
    // past the right edge: long check box sentences wrap, a long e-mail address is shortened.
    void textsAreNotCut_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email");
        QTest::newRow("signed out") << false << QString();
        QTest::newRow("signed in") << true << u"ada@example.com"_s;
        QTest::newRow("signed in, long e-mail") << true << u"ada.lovelace.with.a.rather.long.address@example.com"_s;
    }
    void textsAreNotCut()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        FakeSettingsBackend backend;
        backend.authenticated = signedIn;
        backend.email = email;
        SettingsView form(&backend);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *scroll = form.findChild<QScrollArea *>();
        QTRY_COMPARE(WidgetChecks::cutTexts(&form), QStringList());
        QVERIFY2(scroll->widget()->width() <= scroll->viewport()->width(),
                 qPrintable(u"%1 > %2"_s.arg(scroll->widget()->width()).arg(scroll->viewport()->width())));
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        // And it is as high as its content at that width, no empty space under the footer.
        QCOMPARE(scroll->widget()->height(),
                 std::max(scroll->viewport()->height(), scroll->widget()->heightForWidth(scroll->widget()->width())));
        if (signedIn) {
            // Shortened on screen only.
            QCOMPARE(child<QLabel>(&form, u"accountName"_s)->text(), email);
            QCOMPARE(child<QLabel>(&form, u"signedInAs"_s)->text(), u"Signed in as "_s + email);
        }
    }

    // An '&' in a title or on a button is shown, not taken as a shortcut mark and hidden.
    void ampersandsAreShown()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        SettingsView form(&backend);
        form.show();
        QTest::mouseClick(child<QPushButton>(&form, u"reset"_s), Qt::LeftButton);
        QTRY_VERIFY(form.findChild<QMessageBox *>(u"resetConfirm"_s));
        QStringList marked;
        const auto buttons = form.findChildren<QAbstractButton *>();
        for (const QAbstractButton *b : buttons) {
            if (!QKeySequence::mnemonic(b->text()).isEmpty())
                marked.append(b->text());
        }
        const auto boxes = form.findChildren<QGroupBox *>();
        for (const QGroupBox *b : boxes) {
            if (!QKeySequence::mnemonic(b->title()).isEmpty())
                marked.append(b->title());
        }
        QCOMPARE(marked, QStringList());
    }

    void versionLabel()
    {
        QCOMPARE(SettingsView::versionLabel(QString()), u"0.1.0"_s);
        QCOMPARE(SettingsView::versionLabel(u"1.2.3"_s), u"1.2.3"_s);
    }

    void autoPlumetSlotSitsAfterGeneral()
    {
        FakeSettingsBackend backend;
        SettingsView form(&backend);
        auto *section = new QLabel(u"Auto Plumet"_s);
        form.setAutoPlumetSettingsSection(section);
        QCOMPARE(section->parentWidget(), form.autoPlumetSettingsSlot());
        QWidget *general = child<QWidget>(&form, u"generalSection"_s);
        QWidget *privacy = child<QWidget>(&form, u"privacySection"_s);
        QLayout *layout = general->parentWidget()->layout();
        QCOMPARE(layout->indexOf(form.autoPlumetSettingsSlot()), layout->indexOf(general) + 1);
        QCOMPARE(layout->indexOf(privacy), layout->indexOf(general) + 2);
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
