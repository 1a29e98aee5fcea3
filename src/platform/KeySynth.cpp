/*
 * Picks the synthetic key sender for the running platform and sorts programs into paste kinds by
 * their WM_CLASS. Under xcb with DISPLAY set the X11 sender is made; anywhere else a sender that
 * posts nothing and knows no window. programOfClass() matches the instance or the class name,
 * ignoring case, against two name tables, the Shift+Insert terminals first and the Ctrl+Shift+V
 * terminals second, and calls anything unlisted other.
 */
#include "platform/KeySynth.h"

#include "platform/x11/X11KeySynth.h"

#include <QGuiApplication>

#include <array>

namespace {

// Wayland and the offscreen platform: no synthetic input.
class NullKeySynth : public KeySynth
{
public:
    // Each answer means "cannot tell" or "nothing posted": window 0, program other, different
    // programs, and sendChord false, the same as an X11 sender without a display.
    quint64 focusedWindow() override { return 0; }
    quint64 windowUnderPointer() override { return 0; }
    Program programOf(quint64) override { return Program::other; }
    bool sameProgram(quint64, quint64) override { return false; }
    bool sendChord(quint32, char32_t, quint64) override { return false; }
};

// Terminal emulators by the WM_CLASS instance or class they set, in lower case. Those of the xterm
// line (and PuTTY's, whose Ctrl+Shift+V is off by default) paste with Shift+Insert and bind nothing
// to Ctrl+Shift+V.
constexpr std::array kPastingPrimary{"xterm", "uxterm",      "rxvt",   "urxvt", "rxvt-unicode",
                                     "st",    "st-256color", "stterm", "aterm", "eterm",
                                     "mrxvt", "xgterm",      "mlterm", "pterm", "putty"};
// Terminals that paste the clipboard with Ctrl+Shift+V; consulted only after kPastingPrimary
// missed.
constexpr std::array kTerminals{"gnome-terminal",
                                "gnome-terminal-server",
                                "org.gnome.terminal",
                                "kgx",
                                "org.gnome.console",
                                "ptyxis",
                                "org.gnome.ptyxis",
                                "xfce4-terminal",
                                "tilix",
                                "com.gexperts.tilix",
                                "terminator",
                                "mate-terminal",
                                "lxterminal",
                                "qterminal",
                                "guake",
                                "tilda",
                                "sakura",
                                "roxterm",
                                "terminology",
                                "termite",
                                "termit",
                                "konsole",
                                "org.kde.konsole",
                                "yakuake",
                                "org.kde.yakuake",
                                "alacritty",
                                "kitty",
                                "foot",
                                "footclient",
                                "wezterm",
                                "org.wezfurlong.wezterm",
                                "deepin-terminal",
                                "cool-retro-term",
                                "zutty",
                                "pangoterm",
                                "terminal",
                                "contour",
                                "blackbox",
                                "com.raggesilver.blackbox",
                                "ghostty",
                                "com.mitchellh.ghostty",
                                "rio",
                                "hyper",
                                "tabby",
                                "x-terminal-emulator"};

// True when either WM_CLASS part equals a listed name, ignoring case: a class "URxvt" matches
// "urxvt". An empty part matches nothing, since no listed name is empty.
template <size_t N>
bool listed(const std::array<const char *, N> &names, const QString &instance, const QString &className)
{
    for (const char *name : names) {
        if (instance.compare(QLatin1String(name), Qt::CaseInsensitive) == 0
            || className.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// Order decides mixed cases: a window with instance "st" and a class found in kTerminals still
// counts as terminalPastingPrimary.
KeySynth::Program KeySynth::programOfClass(const QString &instance, const QString &className)
{
    if (listed(kPastingPrimary, instance, className))
        return Program::terminalPastingPrimary;
    if (listed(kTerminals, instance, className))
        return Program::terminal;
    return Program::other;
}

// The same test as the other platform factories, but the fallback is a sender that posts nothing,
// so the result is never null.
std::unique_ptr<KeySynth> KeySynth::createDefault()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<X11KeySynth>();
    return std::make_unique<NullKeySynth>();
}
