#include "autoplumet/AutoPlumetSettingsSection.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyRecorderButton.h"
#include "autoplumet/KeyCaptureView.h"
#include "platform/Preferences.h"
#include "support/AutoPlumetRig.h"
#include "support/WidgetChecks.h"
#include "ui/FixedPalette.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace Qt::StringLiterals;
using Endpoint = StandInClipboardService::Endpoint;

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

// The section shown, over the rig's service.
struct SectionRig : AutoPlumetRig
{
    std::unique_ptr<AutoPlumetSettingsSection> section;

    explicit SectionRig(bool enabled = true)
    {
        autoPlumet->setEnabled(enabled);
        section = std::make_unique<AutoPlumetSettingsSection>(*autoPlumet);
        section->show();
    }
    HotkeyRecorderButton *recorder(HotkeyAction action) const { return section->recorder(action); }
    // Starts recording the action's shortcut and presses one chord into the capture view.
    void record(HotkeyAction action, int key, Qt::KeyboardModifiers modifiers)
    {
        QTest::mouseClick(recorder(action), Qt::LeftButton);
        KeyCaptureView *capture = recorder(action)->captureView();
        QVERIFY(capture);
        QTest::keyClick(capture, Qt::Key(key), modifiers);
    }
};

} // namespace

class TestAutoPlumetSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // While off, only the switch and the footnote; the switch turns the service and its shortcuts
    // on and off.
    void switchFollowsAndDrivesTheService()
    {
        SectionRig rig(false);
        QVERIFY(rig.section->enableSwitch()->isVisible());
        QVERIFY(!rig.section->enableSwitch()->isChecked());
        QVERIFY(!rig.section->details()->isVisible());
        QVERIFY(rig.section->footnote()->isVisible());
        QVERIFY(rig.section->footnote()->text().startsWith(u"Auto Plumet copies whatever you capture"_s));

        rig.section->enableSwitch()->click();
        QVERIFY(rig.autoPlumet->enabled());
        QVERIFY(Preferences::shared().boolValue(AutoPlumetService::enabledPreferenceKey, false));
        QVERIFY(rig.section->details()->isVisible());
        QCOMPARE(rig.backend->grabs().size(), 3);
        rig.section->enableSwitch()->click();
        QVERIFY(!rig.autoPlumet->enabled());
        QVERIFY(rig.backend->grabs().isEmpty());

        // A section built while the feature is on takes the switch from the service when shown.
        rig.autoPlumet->setEnabled(true);
        AutoPlumetSettingsSection again(*rig.autoPlumet);
        QVERIFY(!again.enableSwitch()->isChecked());
        again.show();
        QVERIFY(again.enableSwitch()->isChecked());
        QVERIFY(again.details()->isVisible());
        QCOMPARE(again.recorder(HotkeyAction::altCopy)->text(), u"Shift+Super+C"_s);
        QCOMPARE(again.recorder(HotkeyAction::altPaste)->text(), u"Shift+Super+V"_s);
        QCOMPARE(again.recorder(HotkeyAction::openPanel)->text(), u"Shift+Super+S"_s);
    }

    // One chord pressed while recording the copy shortcut: stored, or refused with a beep while
    // recording goes on.
    void recording_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("stored"); // empty: refused

        QTest::newRow("Ctrl+Alt+C") << int(Qt::Key_C) << (Qt::ControlModifier | Qt::AltModifier) << u"Ctrl+Alt+C"_s;
        QTest::newRow("Super+7") << int(Qt::Key_7) << Qt::KeyboardModifiers(Qt::MetaModifier) << u"Super+7"_s;
        QTest::newRow("Ctrl+Shift+F5") << int(Qt::Key_F5) << (Qt::ControlModifier | Qt::ShiftModifier)
                                       << u"Ctrl+Shift+F5"_s;
        QTest::newRow("Alt+Shift+1 as typed")
            << int(Qt::Key_Exclam) << (Qt::AltModifier | Qt::ShiftModifier) << u"Alt+Shift+1"_s;
        QTest::newRow("its own binding again")
            << int(Qt::Key_C) << (Qt::ShiftModifier | Qt::MetaModifier) << u"Shift+Super+C"_s;
        QTest::newRow("Shift alone") << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ShiftModifier) << QString();
        QTest::newRow("no modifier") << int(Qt::Key_C) << kNone << QString();
        QTest::newRow("key outside the table")
            << int(Qt::Key_Print) << Qt::KeyboardModifiers(Qt::ControlModifier) << QString();
        QTest::newRow("the synthetic copy")
            << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier) << QString();
        QTest::newRow("the synthetic paste")
            << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier) << QString();
        QTest::newRow("the paste shortcut's chord")
            << int(Qt::Key_V) << (Qt::ShiftModifier | Qt::MetaModifier) << QString();
        QTest::newRow("the panel shortcut's chord")
            << int(Qt::Key_S) << (Qt::ShiftModifier | Qt::MetaModifier) << QString();
    }
    void recording()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, stored);
        SectionRig rig;
        HotkeyRecorderButton *button = rig.recorder(HotkeyAction::altCopy);
        QSignalSpy refused(button, &HotkeyRecorderButton::refused);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(button->text(), u"Press keys\u2026"_s);
        QCOMPARE(rig.section->recordingAction(), HotkeyAction::altCopy);
        QVERIFY(button->captureView());
        QCOMPARE(button->captureView()->size(), QSize(0, 0));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button->captureView()));

        // A modifier key on its own is not handled.
        QTest::keyPress(button->captureView(), Qt::Key_Control, Qt::ControlModifier);
        QCOMPARE(refused.size(), 0);
        QTest::keyClick(button->captureView(), Qt::Key(key), modifiers);
        if (stored.isEmpty()) {
            QCOMPARE(refused.size(), 1);
            QCOMPARE(button->text(), u"Press keys\u2026"_s);
            QVERIFY(button->isRecording());
            QVERIFY(!Preferences::shared().value(hotkeyPreferenceKey(HotkeyAction::altCopy)).isValid());
            return;
        }
        QCOMPARE(refused.size(), 0);
        QVERIFY(!button->isRecording());
        QCOMPARE(rig.section->recordingAction(), std::nullopt);
        QCOMPARE(button->text(), stored);
        QCOMPARE(rig.autoPlumet->hotkeys().binding(HotkeyAction::altCopy).displayString(), stored);
        QCOMPARE(rig.autoPlumet->hotkeys().binding(HotkeyAction::altPaste), defaultHotkey(HotkeyAction::altPaste));
    }

    // Recording a chord in a long Settings form leaves the form where it was: the row and its
    // "Shortcut unavailable" message stay in view.
    void recordingKeepsTheFormsPlace()
    {
        AutoPlumetRig rig;
        rig.autoPlumet->setEnabled(true);
        rig.backend->takeElsewhere(
            *HotkeyKeys::x11Chord(Hotkey{HotkeyKeys::codeC, Hotkey::controlMask | Hotkey::optionMask}));
        // As Settings has it: the scroll area is no Tab stop, and scrolls to each control that
        // takes the focus by Tab.
        QScrollArea area;
        area.setFocusPolicy(Qt::NoFocus);
        area.setWidgetResizable(true);
        area.resize(420, 300);
        auto *form = new QWidget;
        auto *column = new QVBoxLayout(form);
        for (const QString &name : {u"above"_s, u"section"_s, u"below"_s}) {
            if (name == u"section") {
                column->addWidget(new AutoPlumetSettingsSection(*rig.autoPlumet, form));
                continue;
            }
            auto *filler = new QPushButton(name, form);
            filler->setMinimumHeight(700);
            column->addWidget(filler);
        }
        area.setWidget(form);
        area.show();
        area.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&area));
        auto *section = form->findChild<AutoPlumetSettingsSection *>();
        HotkeyRecorderButton *button = section->recorder(HotkeyAction::altCopy);
        // The row in the middle of the view.
        area.verticalScrollBar()->setValue(button->mapTo(form, QPoint(0, 0)).y() - 100);
        const int place = area.verticalScrollBar()->value();
        QVERIFY(place > 0);

        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button->captureView()));
        QTest::keyClick(button->captureView(), Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!button->isRecording());
        QApplication::processEvents();
        QCOMPARE(area.verticalScrollBar()->value(), place);
        QLabel *error = section->errorLabel(HotkeyAction::altCopy);
        QVERIFY(error->isVisible());
        QTRY_VERIFY(
            area.viewport()->rect().contains(QRect(error->mapTo(area.viewport(), QPoint(0, 0)), error->size())));
    }

    // Escape ends the recording and stores nothing; pressing another row's button moves the
    // recording there.
    void escapeAndMovingTheRecording()
    {
        SectionRig rig;
        rig.record(HotkeyAction::altPaste, Qt::Key_Escape, Qt::ControlModifier);
        QCOMPARE(rig.recorder(HotkeyAction::altPaste)->text(), u"Shift+Super+V"_s);
        QVERIFY(!rig.recorder(HotkeyAction::altPaste)->isRecording());
        QVERIFY(!Preferences::shared().value(hotkeyPreferenceKey(HotkeyAction::altPaste)).isValid());

        QTest::mouseClick(rig.recorder(HotkeyAction::altCopy), Qt::LeftButton);
        QTest::mouseClick(rig.recorder(HotkeyAction::openPanel), Qt::LeftButton);
        QVERIFY(!rig.recorder(HotkeyAction::altCopy)->isRecording());
        QCOMPARE(rig.recorder(HotkeyAction::altCopy)->text(), u"Shift+Super+C"_s);
        QVERIFY(rig.recorder(HotkeyAction::openPanel)->isRecording());
    }

    // The refusal under a row wraps within the section's width instead of widening it (and with it
    // the Settings form, whose slot is 388 pixels wide).
    void textsAreNotCut_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("Settings form") << 388;
        QTest::newRow("narrow") << 300;
    }
    void textsAreNotCut()
    {
        QFETCH(int, width);
        SectionRig rig;
        rig.backend->takeElsewhere(
            *HotkeyKeys::x11Chord(Hotkey{HotkeyKeys::codeC, Hotkey::controlMask | Hotkey::optionMask}));
        rig.record(HotkeyAction::altCopy, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(rig.section->errorLabel(HotkeyAction::altCopy)->isVisible());
        QVERIFY2(rig.section->minimumSizeHint().width() <= width,
                 qPrintable(QString::number(rig.section->minimumSizeHint().width())));
        rig.section->resize(width, rig.section->heightForWidth(width));
        QTRY_COMPARE(WidgetChecks::cutTexts(rig.section.get()), QStringList());
    }

    // Each shortcut button has room around its text inside its frame, showing a chord or
    // "Press keys…", in the Settings form's width.
    void recorderButtonsHavePadding()
    {
        SectionRig rig;
        rig.section->resize(388, rig.section->heightForWidth(388));
        QTest::mouseClick(rig.recorder(HotkeyAction::openPanel), Qt::LeftButton);
        QVERIFY(rig.recorder(HotkeyAction::openPanel)->isRecording());
        QVERIFY(QTest::qWaitForWindowExposed(rig.section.get()));
        const QImage image = rig.section->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(image.devicePixelRatio(), 1.0);
        for (HotkeyAction action : allHotkeyActions) {
            HotkeyRecorderButton *button = rig.recorder(action);
            const QRect frame(button->mapTo(rig.section.get(), QPoint(0, 0)), button->size());
            // Inside the frame's edge: the text's ink alone.
            const QRect ink = WidgetChecks::inkBounds(image, frame.adjusted(3, 3, -3, -3), 2.0);
            QVERIFY2(!ink.isEmpty(), qPrintable(button->text()));
            const QString figures = u"%1: left %2, right %3, top %4, bottom %5"_s.arg(button->text())
                                        .arg(ink.left() - frame.left())
                                        .arg(frame.right() - ink.right())
                                        .arg(ink.top() - frame.top())
                                        .arg(frame.bottom() - ink.bottom());
            QVERIFY2(ink.left() - frame.left() >= 10 && frame.right() - ink.right() >= 10, qPrintable(figures));
            QVERIFY2(ink.top() - frame.top() >= 5 && frame.bottom() - ink.bottom() >= 5, qPrintable(figures));
        }
    }

    // A chord the desktop refuses shows the red message as soon as the recording ends; a free one
    // recorded afterwards removes it.
    void refusedChordShowsTheMessage()
    {
        SectionRig rig;
        rig.backend->takeElsewhere(
            *HotkeyKeys::x11Chord(Hotkey{HotkeyKeys::codeC, Hotkey::controlMask | Hotkey::optionMask}));
        QLabel *error = rig.section->errorLabel(HotkeyAction::altCopy);
        QVERIFY(!error->isVisible());
        rig.record(HotkeyAction::altCopy, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), u"Shortcut unavailable \u2014 it may be in use by another app."_s);
        QCOMPARE(rig.recorder(HotkeyAction::altCopy)->text(), u"Ctrl+Alt+C"_s);
        rig.record(HotkeyAction::altCopy, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!error->isVisible());
        QCOMPARE(rig.recorder(HotkeyAction::altCopy)->text(), u"Ctrl+Alt+D"_s);
    }

    // A stored shortcut that the desktop refuses when the feature is switched on is told in its
    // row at once.
    void refusedStoredShortcutShownWhenSwitchedOn()
    {
        SectionRig rig(false);
        rig.backend->takeElsewhere(*HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altPaste)));
        rig.section->enableSwitch()->click();
        QLabel *error = rig.section->errorLabel(HotkeyAction::altPaste);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), u"Shortcut unavailable \u2014 it may be in use by another app."_s);
        QVERIFY(!rig.section->errorLabel(HotkeyAction::altCopy)->isVisible());
    }

    // While a shortcut is recorded the desktop's shortcuts are given up, so a chord reaches the
    // recorder and not its action; they come back when the recording ends in any way, Settings
    // closing included.
    void shortcutsSuspendedWhileRecording()
    {
        SectionRig rig;
        QCOMPARE(rig.backend->grabs().size(), 3);
        QTest::mouseClick(rig.recorder(HotkeyAction::altCopy), Qt::LeftButton);
        QVERIFY(rig.backend->grabs().isEmpty());
        QVERIFY(!rig.backend->press(*HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altPaste))));
        // Another action's chord is refused and the recording goes on.
        QTest::keyClick(rig.recorder(HotkeyAction::altCopy)->captureView(), Qt::Key_V,
                        Qt::ShiftModifier | Qt::MetaModifier);
        QVERIFY(rig.recorder(HotkeyAction::altCopy)->isRecording());
        QVERIFY(rig.backend->grabs().isEmpty());
        QTest::keyClick(rig.recorder(HotkeyAction::altCopy)->captureView(), Qt::Key_Escape);
        QCOMPARE(rig.backend->grabs().size(), 3);

        // A capture registers the new chord with the others.
        rig.record(HotkeyAction::openPanel, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(rig.backend->grabs().size(), 3);
        QCOMPARE(rig.backend->grabs().value(hotkeyId(HotkeyAction::openPanel)),
                 *HotkeyKeys::x11Chord(Hotkey{40, Hotkey::controlMask | Hotkey::optionMask}));

        // Settings closing while a recording listens.
        QTest::mouseClick(rig.recorder(HotkeyAction::altPaste), Qt::LeftButton);
        QVERIFY(rig.backend->grabs().isEmpty());
        rig.section->hide();
        QCOMPARE(rig.backend->grabs().size(), 3);
        QVERIFY(!rig.recorder(HotkeyAction::altPaste)->isRecording());
        QTest::mouseClick(rig.recorder(HotkeyAction::altPaste), Qt::LeftButton);
        QVERIFY(rig.backend->grabs().isEmpty());
        rig.section.reset();
        QCOMPARE(rig.backend->grabs().size(), 3);

        // Recording while the feature is off registers nothing at the end.
        rig.autoPlumet->setEnabled(false);
        AutoPlumetSettingsSection off(*rig.autoPlumet);
        off.show();
        QTest::mouseClick(off.recorder(HotkeyAction::altCopy), Qt::LeftButton);
        QTest::keyClick(off.recorder(HotkeyAction::altCopy)->captureView(), Qt::Key_Escape);
        QVERIFY(rig.backend->grabs().isEmpty());
        QVERIFY(!rig.autoPlumet->hotkeys().isSuspended());
    }

    // Reset while the shortcuts are not registered forgets the stored binding; the row shows the
    // default again.
    void resetWhileOff()
    {
        SectionRig rig;
        rig.record(HotkeyAction::openPanel, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(rig.recorder(HotkeyAction::openPanel)->text(), u"Ctrl+Alt+K"_s);
        rig.autoPlumet->hotkeys().stop();
        QCOMPARE(rig.section->resetButton(HotkeyAction::openPanel)->toolTip(), u"Reset to default"_s);
        QTest::mouseClick(rig.section->resetButton(HotkeyAction::openPanel), Qt::LeftButton);
        QVERIFY(!Preferences::shared().value(hotkeyPreferenceKey(HotkeyAction::openPanel)).isValid());
        QCOMPARE(rig.recorder(HotkeyAction::openPanel)->text(), u"Shift+Super+S"_s);
        QVERIFY(!rig.autoPlumet->hotkeys().isActive());
    }

    // Where keystrokes cannot be sent the row says why in one sentence and offers no button (there
    // is nothing to grant); once they can, it says "Available".
    void keystrokesRow()
    {
        SectionRig rig;
        rig.trusted = false;
        rig.accessibility->recheck();
        QVERIFY(rig.section->accessibilityExplanation()->isVisible());
        QCOMPARE(rig.section->accessibilityExplanation()->text(),
                 u"Auto Plumet needs an X11 session with the XTEST extension."_s);
        QVERIFY(!rig.section->grantedLabel()->isVisible());
        const QWidget *row = rig.section->accessibilityExplanation()->parentWidget();
        QCOMPARE(row->findChildren<QAbstractButton *>(), QList<QAbstractButton *>());
        for (const QLabel *label : row->findChildren<QLabel *>()) {
            QVERIFY2(!label->text().contains(u"System Settings"_s), qPrintable(label->text()));
            QVERIFY2(!label->text().contains(u"Accessibility"_s), qPrintable(label->text()));
        }
        rig.trusted = true;
        rig.accessibility->recheck();
        QVERIFY(rig.section->grantedLabel()->isVisible());
        QCOMPARE(rig.section->grantedLabel()->text(), u"Available"_s);
        QVERIFY(!rig.section->accessibilityExplanation()->isVisible());
    }

    // The coloured texts read on the Settings form's grey: "Available" in green and the red
    // "Clear Auto Plumet history" link stand out from it by 4.5:1 at least, as every text does.
    void colouredTextsAreReadable()
    {
        SectionRig rig;
        rig.section->setPalette(FixedPalette::light(QColor(0xef, 0xef, 0xef)));
        rig.trusted = true;
        rig.accessibility->recheck();
        QVERIFY(rig.section->grantedLabel()->isVisible());
        rig.section->resize(388, rig.section->heightForWidth(388));
        const QImage image = rig.section->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal scale = image.devicePixelRatio();
        for (QWidget *text : {static_cast<QWidget *>(rig.section->grantedLabel()),
                              static_cast<QWidget *>(rig.section->clearButton())}) {
            QVERIFY(text->isVisible());
            const QRect logical(text->mapTo(rig.section.get(), QPoint(0, 0)), text->size());
            const QRect area(QPoint(qRound(logical.left() * scale), qRound(logical.top() * scale)),
                             QSize(qRound(logical.width() * scale), qRound(logical.height() * scale)));
            const WidgetChecks::RenderedText t = WidgetChecks::renderedText(image, area);
            QVERIFY2(t.ratio >= 4.5,
                     qPrintable(u"%1: %2 on %3, %4:1"_s.arg(text->objectName(), t.ink.name(), t.background.name())
                                    .arg(t.ratio, 0, 'f', 2)));
        }
    }

    // "Cancel" clears nothing; "Clear all" clears the history once.
    void clearConfirmation()
    {
        SectionRig rig;
        rig.seed(u"a"_s, u"text"_s, u"alpha"_s);
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        auto answer = [&](const QString &text) {
            QTest::mouseClick(rig.section->clearButton(), Qt::LeftButton);
            QMessageBox *box = rig.section->clearConfirmation();
            QVERIFY(box);
            QCOMPARE(box->text(), u"Clear Auto Plumet history?"_s);
            QCOMPARE(box->informativeText(),
                     u"This removes every captured item from your account. This can't be undone."_s);
            QAbstractButton *button = nullptr;
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == text)
                    button = b;
            }
            QVERIFY(button);
            button->click();
            QTRY_VERIFY(!rig.section->clearConfirmation());
        };
        answer(u"Cancel"_s);
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        answer(u"Clear all"_s);
        QVERIFY(rig.autoPlumet->items().isEmpty());
        QTRY_COMPARE(rig.service.requests(Endpoint::Clear).size(), 1);
        QCOMPARE(rig.count(u"auto_plumet_cleared"_s), 1);
    }
};

QTEST_MAIN(TestAutoPlumetSettings)
#include "tst_autoplumetsettings.moc"
