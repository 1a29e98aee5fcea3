#include "SettingsViewFixture.h"

#include "onboarding/SettingsBackend.h"
#include "onboarding/SettingsView.h"
#include "platform/Preferences.h"
#include "support/FakeLoginItem.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"
#include "support/WidgetChecks.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "ui/ApplicationStyle.h"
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
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;

class TestSettingsView : public QObject, protected SettingsViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    // The look the program has: the application's style over the platform's.
    void initTestCase() { ApplicationStyle::install(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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

    // Every control Tab reaches shows that it has the keyboard (its pixels change when it takes
    // it), the flat links too; and the Auto Plumet section, which the application adds after the
    // form is built, comes in the Tab order where it stands: after General, before Privacy.
    void everyTabStopIsMarkedInVisualOrder()
    {
        FakeSettingsBackend backend;
        backend.authenticated = true;
        backend.email = u"ada@example.com"_s;
        SettingsView form(&backend);
        auto *section = new QWidget;
        auto *sectionLayout = new QVBoxLayout(section);
        auto *enable = new QCheckBox(u"Enable Auto Plumet"_s, section);
        enable->setObjectName(u"autoPlumetEnable"_s);
        sectionLayout->addWidget(enable);
        form.setAutoPlumetSettingsSection(section);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        if (QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();

        QList<QWidget *> stops;
        QList<QImage> focused;
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_Tab);
            QWidget *w = QApplication::focusWidget();
            QVERIFY(w);
            if (!stops.isEmpty() && w == stops.constFirst())
                break;
            stops.append(w);
            focused.append(w->grab().toImage());
        }
        QApplication::focusWidget()->clearFocus();
        QStringList unmarked;
        QStringList names;
        for (qsizetype i = 0; i < stops.size(); ++i) {
            const auto *button = qobject_cast<QAbstractButton *>(stops[i]);
            const QString name = stops[i]->objectName().isEmpty() && button ? button->text() : stops[i]->objectName();
            names.append(name);
            if (stops[i]->grab().toImage() == focused[i])
                unmarked.append(name);
        }
        QVERIFY2(unmarked.isEmpty(), qPrintable(u"no focus mark: "_s + unmarked.join(u", "_s)));
        const qsizetype general = names.indexOf(u"launchAtLogin"_s);
        const qsizetype autoPlumet = names.indexOf(u"autoPlumetEnable"_s);
        const qsizetype privacy = names.indexOf(u"analyticsToggle"_s);
        QVERIFY2(general >= 0 && general < autoPlumet && autoPlumet < privacy, qPrintable(names.join(u", "_s)));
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

    // Every control of the form, reached from the keyboard, shows a mark that stands out from the
    // page by 3:1 or more all round it, whatever the desktop's palette.
    void everyControlMarksTheKeyboard_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("darkDesktop");
        QTest::newRow("signed out") << false << false;
        QTest::newRow("signed in") << true << false;
        QTest::newRow("signed in, dark desktop palette") << true << true;
    }
    void everyControlMarksTheKeyboard()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, darkDesktop);
        const QPalette saved = QApplication::palette();
        if (darkDesktop)
            QApplication::setPalette(WidgetChecks::darkDesktopPalette());
        const auto restore = qScopeGuard([saved] { QApplication::setPalette(saved); });
        FakeSettingsBackend backend;
        backend.authenticated = signedIn;
        backend.email = u"ada@example.com"_s;
        SettingsView form(&backend);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        const QStringList weak = WidgetChecks::weakFocusMarks(&form);
        QVERIFY2(weak.isEmpty(), qPrintable(weak.join(u'\n')));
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
        const QImage image = sheet->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.devicePixelRatio(), 1.0);
        for (const QString &text : {u"Turn off anyway"_s, u"Keep sending"_s}) {
            QPushButton *b = buttonIn(sheet, text);
            QVERIFY(b);
            const int textWidth = b->fontMetrics().horizontalAdvance(text);
            QVERIFY2(b->width() >= textWidth + 24,
                     qPrintable(u"%1: %2 for %3"_s.arg(text).arg(b->width()).arg(textWidth)));
            QVERIFY2(b->height() >= b->fontMetrics().height() + 8, qPrintable(text));
            // The rendered text, inside the frame's edge, keeps its distance from the frame.
            const QRect frame(b->mapTo(sheet, QPoint(0, 0)), b->size());
            const QRect ink = WidgetChecks::inkBounds(image, frame.adjusted(3, 3, -3, -3), 2.0);
            const QString figures = u"%1: left %2, right %3, top %4, bottom %5"_s.arg(text)
                                        .arg(ink.left() - frame.left())
                                        .arg(frame.right() - ink.right())
                                        .arg(ink.top() - frame.top())
                                        .arg(frame.bottom() - ink.bottom());
            QVERIFY2(!ink.isEmpty() && ink.left() - frame.left() >= 12 && frame.right() - ink.right() >= 12,
                     qPrintable(figures));
            QVERIFY2(ink.top() - frame.top() >= 5 && frame.bottom() - ink.bottom() >= 5, qPrintable(figures));
        }
    }

    // The footer's links stand at even distances from the dots between them, whatever the length
    // of their texts, in both directions.
    void footerLinksAreEvenlySpaced_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }
    void footerLinksAreEvenlySpaced()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QApplication::setLayoutDirection(direction);
        const auto restore = qScopeGuard([] { QApplication::setLayoutDirection(Qt::LeftToRight); });
        FakeSettingsBackend backend;
        SettingsView form(&backend);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *scroll = form.findChild<QScrollArea *>();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        auto *footer = child<QWidget>(&form, u"footer"_s);
        const QList<QWidget *> parts = footer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(parts.size(), 5); // three links, two dots
        const QList<int> gaps = WidgetChecks::inkGaps(&form, parts);
        QCOMPARE(gaps.size(), 4);
        const auto [narrowest, widest] = std::minmax_element(gaps.cbegin(), gaps.cend());
        QVERIFY2(*widest - *narrowest <= 1 && *narrowest >= 6,
                 qPrintable(u"gaps %1 %2 %3 %4"_s.arg(gaps[0]).arg(gaps[1]).arg(gaps[2]).arg(gaps[3])));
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
