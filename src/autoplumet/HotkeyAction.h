#pragma once

#include "autoplumet/Hotkey.h"

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// The three global shortcuts of Auto Plumet.
enum class HotkeyAction { altCopy, altPaste, openPanel };

// Every action, in the order in which they are registered and listed.
inline constexpr std::array<HotkeyAction, 3> allHotkeyActions{HotkeyAction::altCopy, HotkeyAction::altPaste,
                                                              HotkeyAction::openPanel};

// "altCopy", "altPaste", "openPanel".
QString hotkeyActionName(HotkeyAction action);
// No action for any other text.
std::optional<HotkeyAction> hotkeyActionFromName(QStringView name);

// The action's fixed id: four ASCII characters ("PMtC", "PMtV", "PMtS"), the first in the most
// significant byte.
quint32 hotkeyId(HotkeyAction action);
// The preference key under which the action's binding is stored.
QString hotkeyPreferenceKey(HotkeyAction action);
// Shift+Super with C, V or S.
Hotkey defaultHotkey(HotkeyAction action);

inline size_t qHash(HotkeyAction action, size_t seed = 0) noexcept { return ::qHash(int(action), seed); }
