/*
 * Gives each HotkeyAction its name text, fixed id, preference key and default binding. The names
 * come from an enum text table. The other three come from actionTable, indexed by the enum's
 * numeric value, so the rows must stay in enum declaration order.
 */
#include "autoplumet/HotkeyAction.h"

#include "autoplumet/HotkeyKeys.h"
#include "platform/EnumText.h"

namespace {

using namespace Qt::StringLiterals;

constexpr quint32 fourCharCode(const char (&code)[5])
{
    // Packs the four bytes most significant first: in "PMtC" the 'P' fills bits 24 to 31 and the
    // 'C' fills bits 0 to 7.
    return quint32(quint8(code[0])) << 24 | quint32(quint8(code[1])) << 16 | quint32(quint8(code[2])) << 8
        | quint32(quint8(code[3]));
}

constexpr auto kActionNames = enumTextTable<HotkeyAction>({{HotkeyAction::altCopy, u"altCopy"},
                                                           {HotkeyAction::altPaste, u"altPaste"},
                                                           {HotkeyAction::openPanel, u"openPanel"}});

struct ActionRow
{
    quint32 id;
    QLatin1String preferenceKey;
    quint32 defaultKeyCode;
};

// In the order of allHotkeyActions.
constexpr ActionRow actionTable[] = {
    {fourCharCode("PMtC"), "plumetta.autoPlumet.hotkey.copy"_L1, HotkeyKeys::codeC},
    {fourCharCode("PMtV"), "plumetta.autoPlumet.hotkey.paste"_L1, HotkeyKeys::codeV},
    {fourCharCode("PMtS"), "plumetta.autoPlumet.hotkey.open"_L1, HotkeyKeys::codeS},
};
// Checks only the row count, so a reordered row would swap two actions' ids, keys and defaults.
static_assert(std::size(actionTable) == allHotkeyActions.size());

const ActionRow &row(HotkeyAction action) { return actionTable[int(action)]; }

} // namespace

QString hotkeyActionName(HotkeyAction action) { return kActionNames.text(action); }

std::optional<HotkeyAction> hotkeyActionFromName(QStringView name) { return kActionNames.value(name); }

quint32 hotkeyId(HotkeyAction action) { return row(action).id; }

QString hotkeyPreferenceKey(HotkeyAction action) { return row(action).preferenceKey; }

Hotkey defaultHotkey(HotkeyAction action)
{
    // For altPaste this is key code 9 with modifiers 0x300, shown as "Shift+Super+V".
    return {row(action).defaultKeyCode, Hotkey::shiftMask | Hotkey::commandMask};
}
