/*
 * Translates bindings between stored key codes, X11 keycodes, Qt key events and the shortcut
 * portal's text. keyTable is the single map of key positions, and modifierTable is the single map
 * of modifier bits. find and findX11 scan keyTable by either column, and x11Chord and fromX11
 * convert in the two directions by pairing each Key's columns and each Modifier's masks. findQtKey
 * first turns a Qt key into a display name and then matches that name in keyTable, while
 * portalTrigger turns a key's display name into a keysym.
 */
#include "autoplumet/HotkeyKeys.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <X11/X.h>

namespace HotkeyKeys {

namespace {

using namespace Qt::StringLiterals;

// Stored code, X keycode, name.
constexpr Key keyTable[] = {
    // Letters and digits
    {0, 38, "A"_L1},
    {1, 39, "S"_L1},
    {2, 40, "D"_L1},
    {3, 41, "F"_L1},
    {4, 43, "H"_L1},
    {5, 42, "G"_L1},
    {6, 52, "Z"_L1},
    {7, 53, "X"_L1},
    {8, 54, "C"_L1},
    {9, 55, "V"_L1},
    {11, 56, "B"_L1},
    {12, 24, "Q"_L1},
    {13, 25, "W"_L1},
    {14, 26, "E"_L1},
    {15, 27, "R"_L1},
    {16, 29, "Y"_L1},
    {17, 28, "T"_L1},
    {18, 10, "1"_L1},
    {19, 11, "2"_L1},
    {20, 12, "3"_L1},
    {21, 13, "4"_L1},
    {22, 15, "6"_L1},
    {23, 14, "5"_L1},
    {25, 18, "9"_L1},
    {26, 16, "7"_L1},
    {28, 17, "8"_L1},
    {29, 19, "0"_L1},
    {31, 32, "O"_L1},
    {32, 30, "U"_L1},
    {34, 31, "I"_L1},
    {35, 33, "P"_L1},
    {37, 46, "L"_L1},
    {38, 44, "J"_L1},
    {40, 45, "K"_L1},
    {45, 57, "N"_L1},
    {46, 58, "M"_L1},
    // Editing and whitespace
    {36, 36, "Return"_L1},
    {48, 23, "Tab"_L1},
    {49, 65, "Space"_L1},
    {51, 22, "Backspace"_L1},
    {53, 9, "Escape"_L1},
    // Punctuation
    {24, 21, "="_L1},
    {27, 20, "-"_L1},
    {30, 35, "]"_L1},
    {33, 34, "["_L1},
    {39, 48, "'"_L1},
    {41, 47, ";"_L1},
    {42, 51, "\\"_L1},
    {43, 59, ","_L1},
    {44, 61, "/"_L1},
    {47, 60, "."_L1},
    {50, 49, "`"_L1},
    // Function keys
    {122, 67, "F1"_L1},
    {120, 68, "F2"_L1},
    {99, 69, "F3"_L1},
    {118, 70, "F4"_L1},
    {96, 71, "F5"_L1},
    {97, 72, "F6"_L1},
    {98, 73, "F7"_L1},
    {100, 74, "F8"_L1},
    {101, 75, "F9"_L1},
    {109, 76, "F10"_L1},
    {103, 95, "F11"_L1},
    {111, 96, "F12"_L1},
    // Arrows
    {123, 113, "Left"_L1},
    {124, 114, "Right"_L1},
    {125, 116, "Down"_L1},
    {126, 111, "Up"_L1},
    // Navigation
    {codeInsert, 118, "Insert"_L1},
    {115, 110, "Home"_L1},
    {116, 112, "Page Up"_L1},
    {117, 119, "Delete"_L1},
    {119, 115, "End"_L1},
    {121, 117, "Page Down"_L1},
    // More function keys
    {105, 191, "F13"_L1},
    {107, 192, "F14"_L1},
    {113, 193, "F15"_L1},
    {106, 194, "F16"_L1},
    {64, 195, "F17"_L1},
    {79, 196, "F18"_L1},
    {80, 197, "F19"_L1},
    {90, 198, "F20"_L1},
    // Keypad
    {82, 90, "Keypad 0"_L1},
    {83, 87, "Keypad 1"_L1},
    {84, 88, "Keypad 2"_L1},
    {85, 89, "Keypad 3"_L1},
    {86, 83, "Keypad 4"_L1},
    {87, 84, "Keypad 5"_L1},
    {88, 85, "Keypad 6"_L1},
    {89, 79, "Keypad 7"_L1},
    {91, 80, "Keypad 8"_L1},
    {92, 81, "Keypad 9"_L1},
    {65, 91, "Keypad ."_L1},
    {67, 63, "Keypad *"_L1},
    {69, 86, "Keypad +"_L1},
    {75, 106, "Keypad /"_L1},
    {76, 104, "Keypad Enter"_L1},
    {78, 82, "Keypad -"_L1},
    {81, 125, "Keypad ="_L1},
    {71, 77, "Num Lock"_L1},
    // Keys that have a position but no name of their own here: shown "Key N"
    {10, 94, {}},
    {72, 123, {}},
    {73, 122, {}},
    {74, 121, {}},
    {93, 132, {}},
    {94, 97, {}},
    {95, 103, {}},
    {102, 102, {}},
    {104, 100, {}},
    {110, 135, {}},
};

// The order Ctrl, Alt, Shift, Super sets the display order. Alt maps to X's Mod1Mask and Super to
// Mod4Mask, and the Qt column lets maskFromQt read Qt's Meta as Super.
const std::array<Modifier, 4> modifierTable{{
    {Hotkey::controlMask, ControlMask, "Ctrl"_L1, Qt::ControlModifier},
    {Hotkey::optionMask, Mod1Mask, "Alt"_L1, Qt::AltModifier},
    {Hotkey::shiftMask, ShiftMask, "Shift"_L1, Qt::ShiftModifier},
    {Hotkey::commandMask, Mod4Mask, "Super"_L1, Qt::MetaModifier},
}};

} // namespace

// Linear scan returning the first row whose stored code matches, or nullptr.
const Key *find(quint32 code)
{
    for (const Key &key : keyTable) {
        if (key.code == code)
            return &key;
    }
    return nullptr;
}

// Same scan over the X keycode column; fromX11 relies on it to turn a pressed key back into a
// stored code.
const Key *findX11(quint32 x11KeyCode)
{
    for (const Key &key : keyTable) {
        if (key.x11KeyCode == x11KeyCode)
            return &key;
    }
    return nullptr;
}

const std::array<Modifier, 4> &modifiers() { return modifierTable; }

QString portalTrigger(const Hotkey &hotkey)
{
    const Key *key = find(hotkey.keyCode);
    if (!key)
        return {};
    // Keysym names of the keys whose names here are not theirs; letters are lower case there.
    static const QHash<QString, QString> keysyms{
        {u"Space"_s, u"space"_s},    {u"Backspace"_s, u"BackSpace"_s},
        {u"="_s, u"equal"_s},        {u"-"_s, u"minus"_s},
        {u"]"_s, u"bracketright"_s}, {u"["_s, u"bracketleft"_s},
        {u"'"_s, u"apostrophe"_s},   {u";"_s, u"semicolon"_s},
        {u"\\"_s, u"backslash"_s},   {u","_s, u"comma"_s},
        {u"/"_s, u"slash"_s},        {u"."_s, u"period"_s},
        {u"`"_s, u"grave"_s},        {u"Page Up"_s, u"Prior"_s},
        {u"Page Down"_s, u"Next"_s},
    };
    const QString name = QString(key->name);
    QString keysym;
    // Single letters and digits become lower case ("C" gives "c", "7" stays "7"). Punctuation goes
    // through the map, since isLetterOrNumber is false for it. Names with a space that the map
    // lacks, such as "Keypad 1" or "Num Lock", give an empty trigger.
    if (name.size() == 1 && name.at(0).isLetterOrNumber())
        keysym = name.toLower();
    else if (keysyms.contains(name))
        keysym = keysyms.value(name);
    else if (!name.contains(u' '))
        keysym = name; // Return, Tab, Escape, F1, Left, Insert, Home, Delete, End
    else
        return {};
    QStringList parts;
    // Same Ctrl, Alt, Shift, Super order as modifierTable, so Shift+Super with S becomes
    // "SHIFT+LOGO+s"; bits outside the four masks are ignored.
    const std::pair<quint32, QString> modifierNames[] = {{Hotkey::controlMask, u"CTRL"_s},
                                                         {Hotkey::optionMask, u"ALT"_s},
                                                         {Hotkey::shiftMask, u"SHIFT"_s},
                                                         {Hotkey::commandMask, u"LOGO"_s}};
    for (const auto &[mask, modifierName] : modifierNames) {
        if (hotkey.modifiers & mask)
            parts.append(modifierName);
    }
    parts.append(keysym);
    return parts.join(u'+');
}

std::optional<KeyChord> x11Chord(const Hotkey &hotkey)
{
    const Key *key = find(hotkey.keyCode);
    if (!key)
        return std::nullopt;
    // The chord starts with no modifiers and gains one X mask per set bit: code 8 with 0x300 gives
    // X keycode 54 with ShiftMask | Mod4Mask.
    KeyChord chord{key->x11KeyCode, 0};
    for (const Modifier &modifier : modifierTable) {
        if (hotkey.modifiers & modifier.mask)
            chord.modifiers |= modifier.x11Mask;
    }
    return chord;
}

std::optional<Hotkey> fromX11(quint32 x11KeyCode, quint32 x11State)
{
    const Key *key = findX11(x11KeyCode);
    if (!key)
        return std::nullopt;
    Hotkey hotkey{key->code, 0};
    // Only the four X masks in modifierTable are read, so LockMask and any other bit of the event
    // state leave the binding unchanged: X keycode 54 with ShiftMask gives code 8 with 0x200.
    for (const Modifier &modifier : modifierTable) {
        if (x11State & modifier.x11Mask)
            hotkey.modifiers |= modifier.mask;
    }
    return hotkey;
}

// For example, Ctrl+Shift gives 0x1200; Qt::KeypadModifier and other flags have no row and are
// dropped.
quint32 maskFromQt(Qt::KeyboardModifiers qtModifiers)
{
    quint32 mask = 0;
    for (const Modifier &modifier : modifierTable) {
        if (qtModifiers & modifier.qt)
            mask |= modifier.mask;
    }
    return mask;
}

// Works in two steps: a Qt key becomes a display name, then that name is looked up in keyTable.
// Only rows whose names this code can produce are ever found, so the keypad rows and Num Lock
// never match.
const Key *findQtKey(int qtKey)
{
    // Shifted characters of a US layout, back to their key's unshifted name.
    static const QHash<int, char> shifted{
        {Qt::Key_Exclam, '1'},    {Qt::Key_At, '2'},          {Qt::Key_NumberSign, '3'}, {Qt::Key_Dollar, '4'},
        {Qt::Key_Percent, '5'},   {Qt::Key_AsciiCircum, '6'}, {Qt::Key_Ampersand, '7'},  {Qt::Key_Asterisk, '8'},
        {Qt::Key_ParenLeft, '9'}, {Qt::Key_ParenRight, '0'},  {Qt::Key_Underscore, '-'}, {Qt::Key_Plus, '='},
        {Qt::Key_BraceLeft, '['}, {Qt::Key_BraceRight, ']'},  {Qt::Key_Colon, ';'},      {Qt::Key_QuoteDbl, '\''},
        {Qt::Key_Less, ','},      {Qt::Key_Greater, '.'},     {Qt::Key_Question, '/'},   {Qt::Key_AsciiTilde, '`'},
        {Qt::Key_Bar, '\\'},
    };
    static const QHash<int, QLatin1String> named{
        {Qt::Key_Return, "Return"_L1},
        {Qt::Key_Tab, "Tab"_L1},
        {Qt::Key_Backtab, "Tab"_L1},
        {Qt::Key_Space, "Space"_L1},
        {Qt::Key_Backspace, "Backspace"_L1},
        {Qt::Key_Escape, "Escape"_L1},
        {Qt::Key_Left, "Left"_L1},
        {Qt::Key_Right, "Right"_L1},
        {Qt::Key_Down, "Down"_L1},
        {Qt::Key_Up, "Up"_L1},
        {Qt::Key_Insert, "Insert"_L1},
        {Qt::Key_Home, "Home"_L1},
        {Qt::Key_PageUp, "Page Up"_L1},
        {Qt::Key_Delete, "Delete"_L1},
        {Qt::Key_End, "End"_L1},
        {Qt::Key_PageDown, "Page Down"_L1},
    };
    QString name;
    // The shifted map is tried before the ASCII range because shifted symbols such as Key_Exclam
    // (0x21) fall inside that range and would otherwise look for "!", which no row carries.
    if (const auto it = shifted.constFind(qtKey); it != shifted.constEnd())
        name = QChar::fromLatin1(*it);
    else if (const auto n = named.constFind(qtKey); n != named.constEnd())
        name = *n;
    else if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20)
        name = QStringLiteral("F%1").arg(qtKey - Qt::Key_F1 + 1);
    else if (qtKey > 0x20 && qtKey < 0x7f) // letters (Qt names them upper case), digits, punctuation
        name = QChar::fromLatin1(char(qtKey));
    if (name.isEmpty())
        return nullptr;
    for (const Key &key : keyTable) {
        // Rows with an empty name never match here, because name is not empty at this point.
        if (key.name == name)
            return &key;
    }
    return nullptr;
}

Hotkey syntheticCopy() { return {codeC, Hotkey::controlMask}; }

Hotkey syntheticPaste() { return {codeV, Hotkey::controlMask}; }

// These are built from the same stored codes as user bindings, so they can go through x11Chord
// like any other binding.
Hotkey terminalPaste() { return {codeV, Hotkey::controlMask | Hotkey::shiftMask}; }

Hotkey terminalPastePrimary() { return {codeInsert, Hotkey::shiftMask}; }

} // namespace HotkeyKeys
