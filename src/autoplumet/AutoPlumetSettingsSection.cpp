/*
 * Builds the Auto Plumet settings group and keeps it in step with the service. The constructor
 * makes the switch, one row per hotkey action, the keystroke-availability row, the clear button
 * and the footnote, then fills them through redrawRows and updateAccessibility. Each row's state
 * comes from the service's HotkeyManager: bindings, the last registration errors and desktop-bound
 * keys. setRecordingAction decides which row records and whether the manager's shortcuts are
 * suspended. m_service is a QPointer, so most service calls are guarded against the service being
 * gone.
 */
#include "autoplumet/AutoPlumetSettingsSection.h"

#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetIcons.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/AutoPlumetView.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "autoplumet/HotkeyRecorderButton.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor kGreen(52, 199, 89);
// Red and green deep enough for text on the form's light grey (over 5:1).
const QColor kRedText(196, 30, 22);
const QColor kGreenText(26, 115, 48);

// Scales the widget's own font by 0.85, so a 13 pt form font gives 11.05 pt footnotes.
QFont footnoteFont(const QWidget *widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

// Sets both text roles so the same call colours labels (WindowText) and buttons (ButtonText).
void setColor(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    widget->setPalette(pal);
}

// The placeholder-text colour serves as the muted colour for footnotes and neutral row messages.
QColor secondary(const QWidget *widget) { return widget->palette().color(QPalette::PlaceholderText); }

// Draws at twice the pixel size with a device pixel ratio of 2, so the painter works in logical
// units. With size 14 the pixmap is 28×28 pixels, and draw gets a 14×14 rectangle.
QIcon drawnIcon(void (*draw)(QPainter &, const QRectF &, const QColor &), const QColor &color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    draw(p, QRectF(0, 0, size, size), color);
    return QIcon(pixmap);
}

// An action outside these three cases gets an empty label.
QString rowLabel(HotkeyAction action)
{
    switch (action) {
    case HotkeyAction::altCopy: return QStringLiteral("Copy to Auto Plumet");
    case HotkeyAction::altPaste: return QStringLiteral("Paste from Auto Plumet");
    case HotkeyAction::openPanel: return QStringLiteral("Open Auto Plumet");
    }
    return QString();
}

} // namespace

// The switch starts unchecked and the details start hidden; showEvent later sets the switch from
// the service.
AutoPlumetSettingsSection::AutoPlumetSettingsSection(AutoPlumetService &service, QWidget *parent)
    : QGroupBox(QStringLiteral("Auto Plumet"), parent)
    , m_service(&service)
{
    auto *column = new QVBoxLayout(this);
    m_switch = new QCheckBox(QStringLiteral("Enable Auto Plumet"), this);
    column->addWidget(m_switch);

    m_details = new QWidget(this);
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    // Row i is given allHotkeyActions[i]. recorder(), resetButton() and errorLabel() look rows up
    // by size_t(action), so that list must be in enum order.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i].action = allHotkeyActions[i];
        details->addWidget(buildRow(m_rows[i], rowLabel(allHotkeyActions[i])));
    }
    details->addWidget(buildAccessibilityRow());
    auto *clear = new QPushButton(QStringLiteral("Clear Auto Plumet history"), m_details);
    setColor(clear, kRedText);
    connect(clear, &QPushButton::clicked, this, &AutoPlumetSettingsSection::confirmClear);
    m_clearButton = clear;
    details->addWidget(clear, 0, Qt::AlignLeft);
    column->addWidget(m_details);

    m_footnote
        = new QLabel(QStringLiteral("Auto Plumet copies whatever you capture with the Auto Plumet shortcut to your "
                                    "Corvane Account so it's available on your other devices. Your normal copy and "
                                    "paste are never touched or read. Captured items are encrypted in transit, "
                                    "stored only for your account, kept to your most recent items, and you can "
                                    "clear them anytime."),
                     this);
    m_footnote->setWordWrap(true);
    m_footnote->setFont(footnoteFont(this));
    setColor(m_footnote, secondary(this));
    column->addWidget(m_footnote);

    // Every change of the switch, the user's and the copy taken when the section is shown.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        // Runs for every toggle, including the one showEvent causes, so the service is told even
        // when the state came from it.
        if (m_service)
            m_service->setEnabled(on);
        updateDetails();
        // Switching on registers the stored shortcuts: a refused one is told in its row now.
        redrawRows();
    });
    // Trust changes reach the row without waiting for the next show.
    connect(&service.accessibility(), &AccessibilityPermission::isTrustedChanged, this,
            &AutoPlumetSettingsSection::updateAccessibility);
    // The desktop's shortcut portal answers later than the registration.
    connect(&service.hotkeys(), &HotkeyManager::registrationChanged, this, &AutoPlumetSettingsSection::redrawRows);
    // Fills the widgets once so the section is consistent before it is first shown.
    updateDetails();
    redrawRows();
    updateAccessibility();
}

QWidget *AutoPlumetSettingsSection::buildRow(Row &row, const QString &label)
{
    auto *line = new QWidget(m_details);
    auto *column = new QVBoxLayout(line);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *layout = new QHBoxLayout();
    column->addLayout(layout);
    layout->addWidget(new QLabel(label, line), 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // The refusal goes under the row, against the recorder, and wraps: beside the recorder it
    // made the row, and with it the whole Settings form, wider than the window.
    row.error = new QLabel(line);
    // The error label sits in the outer column, below the label/recorder/reset line.
    row.error->setFont(footnoteFont(this));
    row.error->setWordWrap(true);
    row.error->setAlignment(Qt::AlignRight | Qt::AlignTop);
    setColor(row.error, kRedText);
    column->addWidget(row.error);
    row.recorder = new HotkeyRecorderButton(line);
    const HotkeyAction action = row.action;
    // action is captured by value, so each recorder's check always refers to its own row.
    row.recorder->setAccepts([this, action](const Hotkey &hotkey) { return accepts(action, hotkey); });
    connect(row.recorder, &HotkeyRecorderButton::startRecordingRequested, this,
            [this, action] { setRecordingAction(action); });
    connect(row.recorder, &HotkeyRecorderButton::captured, this, [this, action](const Hotkey &hotkey) {
        // The shortcuts come back first, so the new binding is tried against the desktop now and
        // a refusal shows in the row as the recording ends.
        if (m_service) {
            // Resuming before setBinding lets the new chord be registered at once.
            // setRecordingAction then resumes again and redraws, which shows any refusal.
            m_service->hotkeys().resume();
            m_service->hotkeys().setBinding(hotkey, action);
        }
        setRecordingAction(std::nullopt);
    });
    connect(row.recorder, &HotkeyRecorderButton::cancelled, this, [this] { setRecordingAction(std::nullopt); });
    layout->addWidget(row.recorder, 0, Qt::AlignVCenter);
    auto *reset = new QToolButton(line);
    reset->setAutoRaise(true);
    // The icon colour is read from the palette once, at build time.
    reset->setIcon(drawnIcon(&AutoPlumetIcons::drawArrowCounterClockwise, palette().color(QPalette::ButtonText), 14));
    reset->setToolTip(QStringLiteral("Reset to default"));
    reset->setAccessibleName(QStringLiteral("Reset to default"));
    connect(reset, &QToolButton::clicked, this, [this, action] {
        if (m_service)
            m_service->hotkeys().resetBinding(action);
        // The manager sends no signal for a reset, so the rows are reread here.
        redrawRows();
    });
    row.reset = reset;
    layout->addWidget(reset, 0, Qt::AlignVCenter);
    return line;
}

QWidget *AutoPlumetSettingsSection::buildAccessibilityRow()
{
    auto *box = new QWidget(m_details);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *line = new QHBoxLayout();
    // Linux asks no permission for synthetic keystrokes: they work in an X11 session with XTEST,
    // and nowhere else. The row tells which, and offers nothing that could change it.
    line->addWidget(new QLabel(QStringLiteral("Keystrokes to other apps"), box));
    line->addStretch(1);

    m_grantedRow = new QWidget(box);
    auto *granted = new QHBoxLayout(m_grantedRow);
    granted->setContentsMargins(0, 0, 0, 0);
    granted->setSpacing(4);
    auto *check = new QLabel(m_grantedRow);
    check->setPixmap(drawnIcon(&AutoPlumetIcons::drawCheckmarkCircle, kGreen, 12).pixmap(12, 12));
    granted->addWidget(check);
    m_granted = new QLabel(QStringLiteral("Available"), m_grantedRow);
    m_granted->setFont(footnoteFont(this));
    setColor(m_granted, kGreenText);
    granted->addWidget(m_granted);
    line->addWidget(m_grantedRow);
    column->addLayout(line);

    // Chosen once, from the desktop found at construction, and never changed afterwards.
    m_explanation = new QLabel(m_service->hotkeys().desktop() == HotkeyManager::Desktop::wayland
                                   ? AutoPlumetView::waylandReason()
                                   : AutoPlumetView::unavailableReason(),
                               box);
    m_explanation->setWordWrap(true);
    m_explanation->setFont(footnoteFont(this));
    setColor(m_explanation, secondary(this));
    column->addWidget(m_explanation);
    return box;
}

HotkeyRecorderButton *AutoPlumetSettingsSection::recorder(HotkeyAction action) const
{
    // Relies on the enum-order rule set up in the constructor; an action whose value is 3 or more
    // would read past the array.
    return m_rows[size_t(action)].recorder;
}

QAbstractButton *AutoPlumetSettingsSection::resetButton(HotkeyAction action) const
{
    return m_rows[size_t(action)].reset;
}

QLabel *AutoPlumetSettingsSection::errorLabel(HotkeyAction action) const { return m_rows[size_t(action)].error; }

bool AutoPlumetSettingsSection::accepts(HotkeyAction action, const Hotkey &hotkey) const
{
    // The synthetic chords are refused before anything else, even when the service is gone.
    if (hotkey == HotkeyKeys::syntheticCopy() || hotkey == HotkeyKeys::syntheticPaste())
        return false;
    if (!m_service)
        return false;
    // The action's own binding is skipped, so re-recording the current chord is accepted.
    for (HotkeyAction other : allHotkeyActions) {
        if (other != action && m_service->hotkeys().binding(other) == hotkey)
            return false;
    }
    return true;
}

void AutoPlumetSettingsSection::setRecordingAction(std::optional<HotkeyAction> action)
{
    // nullopt ends recording for every row; a value starts it for just that row.
    m_recordingAction = action;
    // The desktop's shortcuts would run their actions on a chord meant for the recorder.
    if (m_service) {
        // Suspends on every start and resumes on every end. A second start while one row is
        // recording only moves the recording to the new row.
        if (action)
            m_service->hotkeys().suspend();
        else
            m_service->hotkeys().resume();
    }
    redrawRows();
}

void AutoPlumetSettingsSection::redrawRows()
{
    if (!m_service)
        return;
    const HotkeyManager &hotkeys = m_service->hotkeys();
    for (Row &row : m_rows) {
        row.recorder->setBinding(hotkeys.binding(row.action));
        // Only the matching row shows as recording; all others are shown as idle.
        row.recorder->setRecording(m_recordingAction == row.action);
        // value() gives an empty string for actions with no recorded error.
        const QString message = hotkeys.lastRegistrationError().value(row.action);
        // Where the desktop binds the keys itself, the row says which ones it bound.
        const QString keys = message.isEmpty() ? hotkeys.desktopKeys(row.action) : QString();
        // Three cases. An error is shown in red. With no error but desktop-bound keys, the bound
        // message is shown in the muted colour. With neither, the label ends up empty and is
        // hidden.
        row.error->setText(keys.isEmpty() ? message : HotkeyManager::waylandBoundMessage(keys));
        setColor(row.error, keys.isEmpty() ? kRedText : secondary(this));
        row.error->setVisible(!row.error->text().isEmpty());
    }
}

void AutoPlumetSettingsSection::updateAccessibility()
{
    if (!m_service)
        return;
    const bool trusted = m_service->accessibility().isTrusted();
    // Exactly one of the two is visible: the green "Available" line or the explanation.
    m_grantedRow->setVisible(trusted);
    m_explanation->setVisible(!trusted);
}

void AutoPlumetSettingsSection::updateDetails() { m_details->setVisible(m_switch->isChecked()); }

void AutoPlumetSettingsSection::confirmClear()
{
    // While a confirmation is open, further clicks do nothing. Once it closes it is deleted, the
    // QPointer turns null, and the next click can open a new one.
    if (m_confirmation)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear Auto Plumet history?"),
                                QStringLiteral("Clear Auto Plumet history?"), QMessageBox::NoButton, this);
    box->setInformativeText(
        QStringLiteral("This removes every captured item from your account. This can't be undone."));
    QPushButton *clearAll = box->addButton(QStringLiteral("Clear all"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter and Escape both pick Cancel, so only an explicit click on "Clear all" clears.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, clearAll](QAbstractButton *button) {
        // Any other button, or a service that is gone, leaves the history untouched.
        if (button == clearAll && m_service)
            m_service->clearHistory();
    });
    m_confirmation = box;
    // Window-modal without a nested event loop.
    box->open();
}

AutoPlumetSettingsSection::~AutoPlumetSettingsSection()
{
    // Without this, a section destroyed mid-recording would leave the shortcuts suspended.
    if (m_recordingAction && m_service)
        m_service->hotkeys().resume();
}

void AutoPlumetSettingsSection::hideEvent(QHideEvent *event)
{
    // Spontaneous hides come from the window system, for example minimising, and leave the
    // recording running.
    QGroupBox::hideEvent(event);
    // Settings closed while a shortcut was being recorded: the recording ends, the shortcuts return.
    if (!event->spontaneous() && m_recordingAction)
        setRecordingAction(std::nullopt);
}

void AutoPlumetSettingsSection::showEvent(QShowEvent *event)
{
    QGroupBox::showEvent(event);
    // A spontaneous show, such as restoring a minimised window, does not resync, so a recording
    // that is under way is not disturbed.
    if (event->spontaneous() || !m_service)
        return;
    m_switch->setChecked(m_service->enabled());
    // recheck may emit isTrustedChanged. updateAccessibility is still called below for the case
    // where trust did not change.
    m_service->accessibility().recheck();
    redrawRows();
    updateAccessibility();
}
