#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

// A Wayland desktop for the tests that run the program as a native Wayland client: sway on its
// headless backend, with one output and its sockets in a folder of the test. Windows, focus and
// keys are driven as a user's would be: swaymsg for the compositor's own commands, wtype for keys
// typed into the window that has the focus (sway's virtual-keyboard protocol). sway refuses to run
// as root, so a test running as root starts it as an unprivileged user made for the purpose; its
// clients (the program, wl-clipboard) may stay root. A keyboard stays on the seat throughout.
// Ends with the object.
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
        bool floating = false;
        // Where the compositor shows it, frame and all, in its layout's logical pixels.
        QRect rect;
        // The size the client's content has there.
        QSize content;
        QString output;
    };

    // One output, in the layout's logical pixels.
    struct Output
    {
        QString name;
        QRect rect;
        double scale = 1;
        bool focused = false;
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
    QList<Output> outputs() const;
    // Adds a headless output of that mode and scale beside the others; its name, empty when sway
    // refused it.
    QString addOutput(QSize mode, double scale);
    // Runs a sway command (as swaymsg does); false when sway refused it.
    bool command(const QString &command) const;
    // Types keys into the focused window through wtype, by their keysym names ("Down").
    bool pressKeys(const QStringList &keys) const;
    // Runs a client program of this compositor and waits for it; its standard output.
    QByteArray runClient(const QString &program, const QStringList &arguments, bool *ok = nullptr) const;

private:
    QJsonObject tree() const;
    bool addKeyboard();
    bool fail(const QString &why);

    QTemporaryDir m_dir;
    QString m_runtime;
    QProcess m_sway;
    // A keyboard that stays on the seat, as a user's does: keys typed through wtype come from a
    // virtual keyboard of their own, which would otherwise leave the seat without one when it ends,
    // and the clients without the focus.
    QProcess m_keyboard;
    QString m_socket;
    QString m_ipc;
    QString m_error;
};
