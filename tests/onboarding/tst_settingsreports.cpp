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

class TestSettingsReports : public QObject, protected SettingsViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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

    // Without an update feed the button still answers: the check it asks for says that updates
    // are unavailable. The beta switch, which would check, stays off.
    void checkForUpdatesWithoutAFeed()
    {
        FakeSettingsBackend backend;
        backend.canCheck = false;
        backend.updateFeed = false;
        SettingsView form(&backend);
        form.show();
        auto *check = child<QPushButton>(&form, u"checkForUpdates"_s);
        QVERIFY(check->isEnabled());
        QVERIFY(!child<QCheckBox>(&form, u"betaToggle"_s)->isEnabled());
        QTest::mouseClick(check, Qt::LeftButton);
        QCOMPARE(backend.checkCalls, 1);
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
        std::function<void()> pendingReset;
        int delayMs = 0;
        SettingsView form(&backend, [&](int ms, QObject *, std::function<void()> action) {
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
};

QTEST_MAIN(TestSettingsReports)
#include "tst_settingsreports.moc"
