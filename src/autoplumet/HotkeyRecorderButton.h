#pragma once

#include "autoplumet/Hotkey.h"
#include "autoplumet/KeyCaptureView.h"

#include <QPointer>
#include <QPushButton>

#include <functional>

// A shortcut's button in the settings: shows the binding, or "Press keys…" while it records.
// Pressing it asks to start recording; while recording, an invisible KeyCaptureView in it takes
// the next key press. A captured chord that `accepts` refuses beeps and keeps recording.
class HotkeyRecorderButton : public QPushButton
{
    Q_OBJECT

public:
    explicit HotkeyRecorderButton(QWidget *parent = nullptr);

    void setBinding(const Hotkey &binding);
    const Hotkey &binding() const { return m_binding; }
    void setRecording(bool recording);
    bool isRecording() const { return m_capture != nullptr; }
    // Whether a captured chord may be stored; unset, every chord may.
    void setAccepts(std::function<bool(const Hotkey &)> accepts) { m_accepts = std::move(accepts); }
    KeyCaptureView *captureView() const { return m_capture; }

    // The style's size with room around the chord inside the frame.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void startRecordingRequested();
    void captured(const Hotkey &hotkey);
    void cancelled();
    // A chord that cannot be bound was pressed; the beep has sounded and recording goes on.
    void refused();

private:
    void updateLabel();

    Hotkey m_binding;
    std::function<bool(const Hotkey &)> m_accepts;
    QPointer<KeyCaptureView> m_capture;
};
