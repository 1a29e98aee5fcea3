#pragma once

#include <QObject>

#include <memory>

// A key chord in the X server's terms: the keycode of a key position (the Linux input code + 8,
// whatever the keyboard layout) and a core modifier mask made of ShiftMask, ControlMask, Mod1Mask
// (Alt) and Mod4Mask (Super).
struct KeyChord
{
    quint32 keyCode = 0;
    quint32 modifiers = 0;

    bool operator==(const KeyChord &) const = default;
};

// System-wide keyboard shortcuts: chords that reach this application whichever window has the
// focus. Each grab carries an id chosen by the caller; activated(id, focus) is emitted on the main
// thread once per press, after the chord's key has been released, with the window that had the
// keyboard focus when the chord was pressed (0 when it cannot be told).
class GlobalHotkeyBackend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~GlobalHotkeyBackend() override = default;

    // Takes the chord for `id`. False when it cannot be had: another program holds it, another id
    // of ours holds it, the key does not exist, or there is no display. A refused grab leaves
    // nothing behind.
    virtual bool grab(quint32 id, KeyChord chord) = 0;
    // Gives up the chord of `id`; nothing happens when `id` holds none.
    virtual void ungrab(quint32 id) = 0;

    // The backend for the running platform: X11 under the xcb platform, else nullptr (Wayland and
    // the offscreen platform offer no global shortcuts).
    static std::unique_ptr<GlobalHotkeyBackend> createDefault(QObject *parent = nullptr);

Q_SIGNALS:
    void activated(quint32 id, quint64 focus);
};
