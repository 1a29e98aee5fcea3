#pragma once

#include "autoplumet/Hotkey.h"
#include "autoplumet/HotkeyAction.h"

#include <QGroupBox>
#include <QMessageBox>
#include <QPointer>

#include <array>
#include <optional>

class AutoPlumetService;
class HotkeyRecorderButton;
class QAbstractButton;
class QCheckBox;
class QLabel;

// The Auto Plumet section of the Settings window, a titled group: the on/off switch; while on,
// the three shortcuts (each with its failure message, its recorder and a reset button), whether
// keystrokes can be sent to other programs (and, where not, why), and "Clear Auto Plumet history"
// with its confirmation; always, the footnote. Each time it is shown it takes the switch from the
// service and rechecks the trust; every change of the switch goes to the service. The desktop's
// shortcuts are suspended while one is recorded. The shortcut manager is not observable, so the
// rows are read again whenever a recording starts or ends, the switch changes, and after a reset.
class AutoPlumetSettingsSection : public QGroupBox
{
    Q_OBJECT

public:
    explicit AutoPlumetSettingsSection(AutoPlumetService &service, QWidget *parent = nullptr);
    ~AutoPlumetSettingsSection() override;

    // Whether a recorded chord may be bound to the action: not the synthetic copy or paste chord
    // (the shortcut would capture its own keystroke), not another action's binding.
    bool accepts(HotkeyAction action, const Hotkey &hotkey) const;

    QCheckBox *enableSwitch() const { return m_switch; }
    QWidget *details() const { return m_details; }
    QLabel *footnote() const { return m_footnote; }
    HotkeyRecorderButton *recorder(HotkeyAction action) const;
    QAbstractButton *resetButton(HotkeyAction action) const;
    QLabel *errorLabel(HotkeyAction action) const;
    const std::optional<HotkeyAction> &recordingAction() const { return m_recordingAction; }
    QLabel *grantedLabel() const { return m_granted; }
    QLabel *accessibilityExplanation() const { return m_explanation; }
    QAbstractButton *clearButton() const { return m_clearButton; }
    // The clear confirmation while it is open.
    QMessageBox *clearConfirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Row
    {
        HotkeyAction action;
        QLabel *error = nullptr;
        HotkeyRecorderButton *recorder = nullptr;
        QAbstractButton *reset = nullptr;
    };

    QWidget *buildRow(Row &row, const QString &label);
    QWidget *buildAccessibilityRow();
    void setRecordingAction(std::optional<HotkeyAction> action);
    void redrawRows();
    void updateAccessibility();
    void updateDetails();
    void confirmClear();

    QPointer<AutoPlumetService> m_service;
    std::optional<HotkeyAction> m_recordingAction;
    QCheckBox *m_switch = nullptr;
    QWidget *m_details = nullptr;
    QLabel *m_footnote = nullptr;
    std::array<Row, 3> m_rows;
    QLabel *m_granted = nullptr;
    QWidget *m_grantedRow = nullptr;
    QLabel *m_explanation = nullptr;
    QAbstractButton *m_clearButton = nullptr;
    QPointer<QMessageBox> m_confirmation;
};
