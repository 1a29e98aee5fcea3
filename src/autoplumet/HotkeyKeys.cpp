#include "autoplumet/HotkeyKeys.h"

#include <X11/X.h>

namespace HotkeyKeys {

namespace {

using namespace Qt::StringLiterals;

// Stored code, X keycode, name.
constexpr Key keyTable[] = {
    // Letters and digits
    {0, 38, "A"_L1},   {1, 39, "S"_L1},   {2, 40, "D"_L1},   {3, 41, "F"_L1},   {4, 43, "H"_L1},
    {5, 42, "G"_L1},   {6, 52, "Z"_L1},   {7, 53, "X"_L1},   {8, 54, "C"_L1},   {9, 55, "V"_L1},
    {11, 56, "B"_L1},  {12, 24, "Q"_L1},  {13, 25, "W"_L1},  {14, 26, "E"_L1},  {15, 27, "R"_L1},
    {16, 29, "Y"_L1},  {17, 28, "T"_L1},  {18, 10, "1"_L1},  {19, 11, "2"_L1},  {20, 12, "3"_L1},
    {21, 13, "4"_L1},  {22, 15, "6"_L1},  {23, 14, "5"_L1},  {25, 18, "9"_L1},  {26, 16, "7"_L1},
    {28, 17, "8"_L1},  {29, 19, "0"_L1},  {31, 32, "O"_L1},  {32, 30, "U"_L1},  {34, 31, "I"_L1},
    {35, 33, "P"_L1},  {37, 46, "L"_L1},  {38, 44, "J"_L1},  {40, 45, "K"_L1},  {45, 57, "N"_L1},
    {46, 58, "M"_L1},
    // Editing and whitespace
    {36, 36, "Return"_L1}, {48, 23, "Tab"_L1}, {49, 65, "Space"_L1}, {51, 22, "Backspace"_L1},
    {53, 9, "Escape"_L1},
    // Punctuation
    {24, 21, "="_L1},  {27, 20, "-"_L1},  {30, 35, "]"_L1},  {33, 34, "["_L1},  {39, 48, "'"_L1},
    {41, 47, ";"_L1},  {42, 51, "\\"_L1}, {43, 59, ","_L1},  {44, 61, "/"_L1},  {47, 60, "."_L1},
    {50, 49, "`"_L1},
    // Function keys
    {122, 67, "F1"_L1}, {120, 68, "F2"_L1}, {99, 69, "F3"_L1},   {118, 70, "F4"_L1},
    {96, 71, "F5"_L1},  {97, 72, "F6"_L1},  {98, 73, "F7"_L1},   {100, 74, "F8"_L1},
    {101, 75, "F9"_L1}, {109, 76, "F10"_L1}, {103, 95, "F11"_L1}, {111, 96, "F12"_L1},
    // Arrows
    {123, 113, "Left"_L1}, {124, 114, "Right"_L1}, {125, 116, "Down"_L1}, {126, 111, "Up"_L1},
};

const std::array<Modifier, 4> modifierTable{{
    {Hotkey::controlMask, ControlMask, "Ctrl"_L1},
    {Hotkey::optionMask, Mod1Mask, "Alt"_L1},
    {Hotkey::shiftMask, ShiftMask, "Shift"_L1},
    {Hotkey::commandMask, Mod4Mask, "Super"_L1},
}};

} // namespace

const Key *find(quint32 code)
{
    for (const Key &key : keyTable) {
        if (key.code == code)
            return &key;
    }
    return nullptr;
}

const Key *findX11(quint32 x11KeyCode)
{
    for (const Key &key : keyTable) {
        if (key.x11KeyCode == x11KeyCode)
            return &key;
    }
    return nullptr;
}

const std::array<Modifier, 4> &modifiers()
{
    return modifierTable;
}

std::optional<KeyChord> x11Chord(const Hotkey &hotkey)
{
    const Key *key = find(hotkey.keyCode);
    if (!key)
        return std::nullopt;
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
    for (const Modifier &modifier : modifierTable) {
        if (x11State & modifier.x11Mask)
            hotkey.modifiers |= modifier.mask;
    }
    return hotkey;
}

Hotkey syntheticCopy()
{
    return {codeC, Hotkey::controlMask};
}

Hotkey syntheticPaste()
{
    return {codeV, Hotkey::controlMask};
}

} // namespace HotkeyKeys
