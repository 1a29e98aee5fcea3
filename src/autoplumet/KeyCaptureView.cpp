#include "autoplumet/KeyCaptureView.h"

#include "autoplumet/HotkeyKeys.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace {

constexpr quint32 kEscapeX11KeyCode = 9;

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock: return true;
    default: return false;
    }
}

} // namespace

KeyCaptureView::KeyCaptureView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(0, 0);
}

bool KeyCaptureView::isEscape(const QKeyEvent &event)
{
    return event.key() == Qt::Key_Escape || event.nativeScanCode() == kEscapeX11KeyCode;
}

std::optional<Hotkey> KeyCaptureView::hotkeyFor(const QKeyEvent &event)
{
    if (isModifierKey(event.key()) || isEscape(event))
        return std::nullopt;
    // The key's position from the X keycode where the event has one; else (offscreen, other
    // platforms) from the Qt key as a US layout types it.
    const HotkeyKeys::Key *key = event.nativeScanCode() != 0 ? HotkeyKeys::findX11(event.nativeScanCode())
                                                             : HotkeyKeys::findQtKey(event.key());
    if (!key)
        return std::nullopt;
    return Hotkey{key->code, HotkeyKeys::maskFromQt(event.modifiers())};
}

bool KeyCaptureView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Every key is ours while recording: the window's shortcuts must not take it.
        event->accept();
        return true;
    case QEvent::KeyPress:
        // Tab and Backtab too, which would otherwise move the focus.
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    default: return QWidget::event(event);
    }
}

void KeyCaptureView::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (isModifierKey(event->key()))
        return;
    if (isEscape(*event)) {
        Q_EMIT cancelled();
        return;
    }
    const std::optional<Hotkey> hotkey = hotkeyFor(*event);
    constexpr quint32 needed = Hotkey::commandMask | Hotkey::optionMask | Hotkey::controlMask;
    if (!hotkey || !(hotkey->modifiers & needed)) {
        QApplication::beep();
        Q_EMIT refused();
        return;
    }
    Q_EMIT captured(*hotkey);
}

void KeyCaptureView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // On a later turn, once the window has settled: the next key press comes here.
    QTimer::singleShot(0, this, [self = QPointer<KeyCaptureView>(this)] {
        if (!self || !self->window() || !self->isVisible())
            return;
        self->setFocus(Qt::OtherFocusReason);
        // The keyboard is ours while recording: a chord that another program holds as its
        // shortcut reaches the recorder (and is told unavailable) instead of that program.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            self->grabKeyboard();
    });
}

void KeyCaptureView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (QWidget::keyboardGrabber() == this)
        releaseKeyboard();
}
