#include "autoplumet/HotkeyAction.h"

#include "autoplumet/HotkeyKeys.h"

namespace {

using namespace Qt::StringLiterals;

constexpr quint32 fourCharCode(const char (&code)[5])
{
    return quint32(quint8(code[0])) << 24 | quint32(quint8(code[1])) << 16 | quint32(quint8(code[2])) << 8
        | quint32(quint8(code[3]));
}

struct ActionRow
{
    QLatin1String name;
    quint32 id;
    QLatin1String preferenceKey;
    quint32 defaultKeyCode;
};

// In the order of allHotkeyActions.
constexpr ActionRow actionTable[] = {
    {"altCopy"_L1, fourCharCode("PMtC"), "plumetta.autoPlumet.hotkey.copy"_L1, HotkeyKeys::codeC},
    {"altPaste"_L1, fourCharCode("PMtV"), "plumetta.autoPlumet.hotkey.paste"_L1, HotkeyKeys::codeV},
    {"openPanel"_L1, fourCharCode("PMtS"), "plumetta.autoPlumet.hotkey.open"_L1, HotkeyKeys::codeS},
};
static_assert(std::size(actionTable) == allHotkeyActions.size());

const ActionRow &row(HotkeyAction action)
{
    return actionTable[int(action)];
}

} // namespace

QString hotkeyActionName(HotkeyAction action)
{
    return row(action).name;
}

std::optional<HotkeyAction> hotkeyActionFromName(QStringView name)
{
    for (HotkeyAction action : allHotkeyActions) {
        if (name == row(action).name)
            return action;
    }
    return std::nullopt;
}

quint32 hotkeyId(HotkeyAction action)
{
    return row(action).id;
}

QString hotkeyPreferenceKey(HotkeyAction action)
{
    return row(action).preferenceKey;
}

Hotkey defaultHotkey(HotkeyAction action)
{
    return {row(action).defaultKeyCode, Hotkey::shiftMask | Hotkey::commandMask};
}
