#include "platform/linux/DisplayChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

#include <X11/Xlib.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The platform named by the user: the -platform argument (Qt reads it with one or two dashes),
// else QT_QPA_PLATFORM.
QByteArray userPlatform(const QProcessEnvironment &environment, const QStringList &arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == u"-platform" || arguments.at(i) == u"--platform")
            return arguments.at(i + 1).toLocal8Bit();
    }
    return environment.value(u"QT_QPA_PLATFORM"_s).toLocal8Bit();
}

// The X display Qt's X11 client opens: the -display argument, else DISPLAY.
QByteArray x11Display(const QProcessEnvironment &environment, const QStringList &arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == u"-display" || arguments.at(i) == u"--display")
            return arguments.at(i + 1).toLocal8Bit();
    }
    return environment.value(u"DISPLAY"_s).toLocal8Bit();
}

// The socket a Wayland client connects to, as libwayland finds it; empty when it cannot be named.
QString waylandSocket(const QProcessEnvironment &environment)
{
    const QString name = environment.value(u"WAYLAND_DISPLAY"_s, u"wayland-0"_s);
    if (QDir::isAbsolutePath(name))
        return name;
    const QString runtime = environment.value(u"XDG_RUNTIME_DIR"_s);
    return runtime.isEmpty() ? QString() : runtime + u'/' + name;
}

bool connectsTo(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

bool x11Answers(const QByteArray &display)
{
    Display *connection = XOpenDisplay(display.constData());
    if (!connection)
        return false;
    XCloseDisplay(connection);
    return true;
}

bool waylandPluginInstalled()
{
    QStringList folders;
    const QString platformPath = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!platformPath.isEmpty())
        folders.append(platformPath);
    const QStringList pluginPaths = qEnvironmentVariable("QT_PLUGIN_PATH").split(u':', Qt::SkipEmptyParts);
    for (const QString &path : pluginPaths)
        folders.append(path + u"/platforms"_s);
    folders.append(QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms"_s);
    for (const QString &folder : std::as_const(folders)) {
        if (QFileInfo::exists(folder + u"/libqwayland-generic.so"_s))
            return true;
    }
    return false;
}

struct Reach
{
    bool usable = false;
    QString why; // when not usable
};

Reach waylandReach(const QProcessEnvironment &environment, const DisplayChoice::Probes &probes)
{
    // A compositor that started the program hands it a connected socket.
    if (!environment.value(u"WAYLAND_SOCKET"_s).isEmpty())
        return {probes.waylandPlugin(), u"the Wayland platform plugin (qt6-wayland) is not installed"_s};
    const QString name = environment.value(u"WAYLAND_DISPLAY"_s, u"wayland-0"_s);
    const QString socket = waylandSocket(environment);
    if (socket.isEmpty() || !probes.wayland(socket))
        return {false, u"no Wayland compositor answers at WAYLAND_DISPLAY=%1"_s.arg(name)};
    if (!probes.waylandPlugin())
        return {false, u"the Wayland platform plugin (qt6-wayland) is not installed"_s};
    return {true, {}};
}

Reach x11Reach(const QByteArray &display, const DisplayChoice::Probes &probes)
{
    if (display.isEmpty())
        return {false, u"DISPLAY is not set"_s};
    if (!probes.x11(display))
        return {false, u"no X server answers at DISPLAY=%1"_s.arg(QString::fromLocal8Bit(display))};
    return {true, {}};
}

QString refusalLine(const QStringList &reasons)
{
    return u"plumetta: cannot start without a display: %1"_s.arg(reasons.join(u"; "_s));
}

} // namespace

DisplayChoice::Probes DisplayChoice::systemProbes() { return {&x11Answers, &connectsTo, &waylandPluginInstalled}; }

bool DisplayChoice::isWaylandSession(const QProcessEnvironment &environment)
{
    return !environment.value(u"WAYLAND_DISPLAY"_s).isEmpty()
        || environment.value(u"XDG_SESSION_TYPE"_s).compare(u"wayland"_s, Qt::CaseInsensitive) == 0;
}

bool DisplayChoice::isWaylandSession() { return isWaylandSession(QProcessEnvironment::systemEnvironment()); }

DisplayChoice DisplayChoice::decide(const QStringList &arguments)
{
    return decide(QProcessEnvironment::systemEnvironment(), arguments, systemProbes());
}

DisplayChoice DisplayChoice::decide(const QProcessEnvironment &environment, const QStringList &arguments,
                                    const Probes &probes)
{
    DisplayChoice choice;
    const QByteArray display = x11Display(environment, arguments);
    const QByteArray named = userPlatform(environment, arguments);
    if (!named.isEmpty()) {
        // The user's list is tried in its order; it stands when one of its platforms can start.
        QStringList reasons;
        const QList<QByteArray> entries = named.split(';');
        for (const QByteArray &entry : entries) {
            const QByteArray plugin = entry.split(':').constFirst().trimmed();
            Reach reach;
            if (plugin == "xcb")
                reach = x11Reach(display, probes);
            else if (plugin.startsWith("wayland"))
                reach = waylandReach(environment, probes);
            else
                reach.usable = true; // offscreen, vnc, eglfs and the like need no display server
            if (reach.usable)
                return choice;
            reasons.append(u"%1: %2"_s.arg(QString::fromLocal8Bit(plugin), reach.why));
        }
        choice.refusal = refusalLine(reasons);
        return choice;
    }
    QList<QByteArray> platforms;
    QStringList reasons;
    if (isWaylandSession(environment)) {
        const Reach wayland = waylandReach(environment, probes);
        if (wayland.usable) {
            // Not probed: a connection would start XWayland where the compositor starts it on
            // demand. Qt tries it only when the native client fails after all.
            choice.platform = display.isEmpty() ? QByteArray("wayland") : QByteArray("wayland;xcb");
            return choice;
        }
        reasons.append(wayland.why);
    }
    const Reach x11 = x11Reach(display, probes);
    if (x11.usable)
        platforms.append("xcb");
    else if (!display.isEmpty() || reasons.isEmpty())
        reasons.append(x11.why);
    if (platforms.isEmpty()) {
        if (environment.value(u"WAYLAND_DISPLAY"_s).isEmpty() && display.isEmpty() && !isWaylandSession(environment))
            reasons = {u"neither WAYLAND_DISPLAY nor DISPLAY is set"_s};
        choice.refusal = refusalLine(reasons);
        return choice;
    }
    choice.platform = platforms.join(';');
    return choice;
}
