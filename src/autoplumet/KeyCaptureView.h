#pragma once

#include "autoplumet/Hotkey.h"

#include <QWidget>

#include <optional>

// The invisible catcher of a shortcut being recorded: a widget of no size that takes the keyboard
// focus, and grabs the keyboard, as soon as it is in a window, and turns the next key press into a
// binding. Escape cancels, whatever the modifiers. A chord without Super, Alt or Ctrl (Shift alone
// is not enough), or a key outside the key table, beeps and keeps listening. Key releases and
// modifier keys on their own are not handled.
class KeyCaptureView : public QWidget
{
    Q_OBJECT

public:
    explicit KeyCaptureView(QWidget *parent = nullptr);

    // The binding of a key press; nothing for one that cannot be bound. Modifier keys on their own
    // and Escape give nothing.
    static std::optional<Hotkey> hotkeyFor(const QKeyEvent &event);
    static bool isEscape(const QKeyEvent &event);

Q_SIGNALS:
    void captured(const Hotkey &hotkey);
    void cancelled();
    // A press that could not be bound; the system beep has sounded.
    void refused();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
};
