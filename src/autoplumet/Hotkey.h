#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A key binding as it is stored: a key position code and a modifier mask. The codes are the stored
// ones on every desktop, so a stored binding keeps its meaning; HotkeyKeys turns them into the keys
// of this one.
struct Hotkey
{
    // Modifier bits; no other bits are used.
    static constexpr quint32 commandMask = 0x100; // Super
    static constexpr quint32 shiftMask = 0x200;
    static constexpr quint32 optionMask = 0x800; // Alt
    static constexpr quint32 controlMask = 0x1000;

    quint32 keyCode = 0;
    quint32 modifiers = 0;

    bool operator==(const Hotkey &) const = default;

    // "Ctrl+", "Alt+", "Shift+", "Super+" for the modifiers that are set, in that order, then the
    // key's name: "Shift+Super+C".
    QString displayString() const;

    // {"keyCode": 8, "modifiers": 768}
    QByteArray toJson() const;
    // Nothing unless `data` is a JSON object whose "keyCode" and "modifiers" are both whole
    // numbers from 0 to 4294967295.
    static std::optional<Hotkey> fromJson(const QByteArray &data);
};

// The key's name for display, by position code alone, whatever the keyboard layout: "C", "7",
// "Return", "F5"; "Key 10" for a code that names no key here.
QString keyName(quint32 keyCode);
