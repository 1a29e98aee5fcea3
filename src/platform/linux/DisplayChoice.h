#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// Which Qt platform the program starts on, settled before QGuiApplication exists: Qt aborts the
// process when no platform plugin can start, and left to itself it picks XWayland or the native
// Wayland client by whether qt6-wayland happens to be installed.
//
// In a Wayland session (WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland) the program is a native
// Wayland client, with XWayland only as the fallback Qt tries when the native client cannot start
// (the X display is then not probed: a probe would start XWayland on compositors that start it on
// demand); elsewhere it is an X11 client. A platform the user names (QT_QPA_PLATFORM, -platform) stands, so
// QT_QPA_PLATFORM=xcb is how a Wayland user asks for XWayland. When none of the platforms to try
// can reach its display, the start ends with `refusal`, one line for the user.
struct DisplayChoice
{
    // What to hand Qt as QT_QPA_PLATFORM ("wayland;xcb", "xcb"); empty when the user's own choice
    // stands or the start is refused.
    QByteArray platform;
    // Why no display can be used, one line without a newline; empty when the start may go on.
    QString refusal;

    // Looks that reach outside the process, replaceable in tests.
    struct Probes
    {
        // Whether an X server answers at that display name.
        std::function<bool(const QByteArray &display)> x11;
        // Whether a compositor accepts a connection on that socket path.
        std::function<bool(const QString &socket)> wayland;
        // Whether Qt's Wayland platform plugin is installed.
        std::function<bool()> waylandPlugin;
    };
    static Probes systemProbes();

    // `arguments` as main() got them (Qt's own options still among them).
    static DisplayChoice decide(const QProcessEnvironment &environment, const QStringList &arguments,
                                const Probes &probes);
    static DisplayChoice decide(const QStringList &arguments);

    // Whether the session is a Wayland one, whatever platform the program runs on.
    static bool isWaylandSession(const QProcessEnvironment &environment);
    static bool isWaylandSession();
};
