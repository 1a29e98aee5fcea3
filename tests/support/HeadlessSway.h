#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A Wayland desktop for the tests that run the program as a native Wayland client: sway on its
// headless backend, with one output and its sockets in a folder of the test. Windows, focus and
// keys are driven as a user's would be: swaymsg for the compositor's own commands, wtype for keys
// typed into the window that has the focus (sway's virtual-keyboard protocol). sway refuses to run
// as root, so a test running as root starts it as an unprivileged user made for the purpose; its
// clients (the program, wl-clipboard) may stay root. Ends with the object.
class HeadlessSway
{
public:
    // One window on the compositor.
    struct View
    {
        QString appId;
        QString title;
        qint64 pid = 0;
        bool focused = false;
        QString shell; // "xdg_shell" for a native client, "xwayland" for an X one
    };

    HeadlessSway();
    ~HeadlessSway();

    HeadlessSway(const HeadlessSway &) = delete;
    HeadlessSway &operator=(const HeadlessSway &) = delete;

    bool start();
    QString error() const { return m_error; }

    // The socket's full path, which a client takes as WAYLAND_DISPLAY.
    QString socket() const { return m_socket; }
    // `base` as a client of this compositor in a Wayland session sees it: WAYLAND_DISPLAY and
    // XDG_SESSION_TYPE set, no platform chosen for Qt.
    QProcessEnvironment clientEnvironment(QProcessEnvironment base) const;

    // The windows mapped now.
    QList<View> views() const;
    // Runs a sway command (as swaymsg does); false when sway refused it.
    bool command(const QString &command) const;
    // Types keys into the focused window through wtype, by their keysym names ("Down").
    bool pressKeys(const QStringList &keys) const;
    // Runs a client program of this compositor and waits for it; its standard output.
    QByteArray runClient(const QString &program, const QStringList &arguments, bool *ok = nullptr) const;

private:
    QJsonObject tree() const;
    bool fail(const QString &why);

    QTemporaryDir m_dir;
    QString m_runtime;
    QProcess m_sway;
    QString m_socket;
    QString m_ipc;
    QString m_error;
};
