#include "autoplumet/HotkeyRecorderButton.h"

#include "autoplumet/KeyCaptureView.h"

#include <QApplication>
#include <QFontDatabase>

#include <algorithm>

namespace {

// Added to the style's margins, which leave a chord's text almost touching the frame.
constexpr int kExtraHorizontalPadding = 6;
constexpr int kVerticalPadding = 6;

} // namespace

HotkeyRecorderButton::HotkeyRecorderButton(QWidget *parent)
    : QPushButton(parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    setFont(font);
    setMinimumWidth(64);
    connect(this, &QPushButton::clicked, this, &HotkeyRecorderButton::startRecordingRequested);
    updateLabel();
}

QSize HotkeyRecorderButton::sizeHint() const
{
    const QSize style = QPushButton::sizeHint();
    return {style.width() + 2 * kExtraHorizontalPadding,
            std::max(style.height(), fontMetrics().height() + 2 * kVerticalPadding)};
}

void HotkeyRecorderButton::setBinding(const Hotkey &binding)
{
    m_binding = binding;
    updateLabel();
}

void HotkeyRecorderButton::setRecording(bool recording)
{
    if (recording == isRecording())
        return;
    if (!recording) {
        // The capture view may be the one reporting right now: it goes once its handler returns.
        KeyCaptureView *capture = m_capture;
        m_capture = nullptr;
        capture->disconnect(this);
        // Hiding the focused capture view would pass the focus on to the next widget of the
        // window, and a scroll area around would scroll to it, away from this row and its message:
        // the focus comes back here first.
        if (capture->hasFocus())
            setFocus(Qt::OtherFocusReason);
        capture->hide();
        capture->deleteLater();
        updateLabel();
        return;
    }
    auto *capture = new KeyCaptureView(this);
    m_capture = capture;
    connect(capture, &KeyCaptureView::cancelled, this, &HotkeyRecorderButton::cancelled);
    connect(capture, &KeyCaptureView::refused, this, &HotkeyRecorderButton::refused);
    connect(capture, &KeyCaptureView::captured, this, [this](const Hotkey &hotkey) {
        if (m_accepts && !m_accepts(hotkey)) {
            QApplication::beep();
            Q_EMIT refused();
            return;
        }
        Q_EMIT captured(hotkey);
    });
    capture->show();
    updateLabel();
}

void HotkeyRecorderButton::updateLabel()
{
    setText(isRecording() ? QStringLiteral("Press keys\u2026") : m_binding.displayString());
}
