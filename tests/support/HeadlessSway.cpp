/*
 * Starts sway on its headless backend in a temporary folder, waits until its Wayland and IPC
 * sockets answer, then keeps a wtype keyboard on the seat. Every later query or command runs a
 * short-lived client (swaymsg or wtype) whose environment points at those sockets, and reads that
 * client's output. start must succeed first, since the other calls use the socket paths it fills
 * in. Under root, sway runs through setpriv as a system user created on demand. The destructor
 * kills the keyboard, then asks sway to end.
 */
#include "support/HeadlessSway.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The unprivileged user sway runs as when the tests run as root.
const char kUser[] = "plumetta-compositor";

// One 1280x800 headless output at the layout's origin; a client's activation request gives its
// window the focus.
const char kConfig[] = "output HEADLESS-1 resolution 1280x800 position 0 0\n"
                       "focus_on_window_activation focus\n";

// Output is merged and left unread. The result is true only for a normal exit with code 0 within
// 30 s, so a timeout, crash or missing program gives false.
bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The user's ids, made first when there is none.
bool compositorUser(uid_t *uid, gid_t *gid)
{
    // useradd's result is ignored; the second lookup decides, so a failed creation returns false.
    const passwd *entry = getpwnam(kUser);
    if (!entry) {
        runQuietly(QStringLiteral("useradd"),
                   {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                    QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(kUser)});
        entry = getpwnam(kUser);
    }
    if (!entry)
        return false;
    *uid = entry->pw_uid;
    *gid = entry->pw_gid;
    return true;
}

QRect rectOf(const QJsonValue &value)
{
    const QJsonObject rect = value.toObject();
    return QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                 rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
}

// Walks sway's layout tree depth first, carrying the nearest enclosing output's name down. A node
// is a window when it has a pid and a type ending in "con" (con or floating_con). Outputs and
// workspaces are not kept but are still descended into. rect is the frame; only the size of
// window_rect, the content, is kept.
void collectViews(const QJsonObject &node, QList<HeadlessSway::View> *views, QString output = QString())
{
    if (node.value(QStringLiteral("type")).toString() == u"output")
        output = node.value(QStringLiteral("name")).toString();
    if (node.contains(QStringLiteral("pid")) && node.value(QStringLiteral("type")).toString().endsWith(u"con")) {
        HeadlessSway::View view;
        view.floating = node.value(QStringLiteral("type")).toString() == u"floating_con";
        view.rect = rectOf(node.value(QStringLiteral("rect")));
        view.content = rectOf(node.value(QStringLiteral("window_rect"))).size();
        view.output = output;
        view.appId = node.value(QStringLiteral("app_id")).toString();
        view.title = node.value(QStringLiteral("name")).toString();
        view.pid = node.value(QStringLiteral("pid")).toInteger();
        view.focused = node.value(QStringLiteral("focused")).toBool();
        view.shell = node.value(QStringLiteral("shell")).toString();
        views->append(view);
    }
    // Floating windows sit under floating_nodes rather than nodes, so both lists are walked.
    for (const char *children : {"nodes", "floating_nodes"}) {
        const QJsonArray array = node.value(QString::fromLatin1(children)).toArray();
        for (const QJsonValue &child : array)
            collectViews(child.toObject(), views, output);
    }
}

} // namespace

HeadlessSway::HeadlessSway() = default;

HeadlessSway::~HeadlessSway()
{
    // The keyboard is killed at once. Sway is first asked to terminate and is killed only if it is
    // still running after 10 s; every wait is bounded.
    if (m_keyboard.state() != QProcess::NotRunning) {
        m_keyboard.kill();
        m_keyboard.waitForFinished(5000);
    }
    if (m_sway.state() != QProcess::NotRunning) {
        m_sway.terminate();
        if (!m_sway.waitForFinished(10000)) {
            m_sway.kill();
            m_sway.waitForFinished(5000);
        }
    }
}

bool HeadlessSway::fail(const QString &why)
{
    m_error = why;
    return false;
}

bool HeadlessSway::start()
{
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // The runtime folder is sway's HOME and XDG_RUNTIME_DIR, where its sockets appear. It is
    // closed to all but its owner once the config is written.
    m_runtime = m_dir.path() + QStringLiteral("/runtime");
    QDir().mkpath(m_runtime);
    QFile config(m_runtime + QStringLiteral("/config"));
    if (!config.open(QIODevice::WriteOnly) || config.write(kConfig) < 0)
        return fail(QStringLiteral("cannot write sway's configuration"));
    config.close();
    QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QStringList argv{QStringLiteral("sway"), QStringLiteral("-c"), config.fileName()};
    if (geteuid() == 0) {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!compositorUser(&uid, &gid))
            return fail(QStringLiteral("cannot make the user %1 that sway runs as").arg(QString::fromLatin1(kUser)));
        // The user reaches its runtime folder through the test's folder, which only it may enter.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        if (chown(QFile::encodeName(m_runtime).constData(), uid, gid) != 0
            || chown(QFile::encodeName(config.fileName()).constData(), uid, gid) != 0)
            return fail(QStringLiteral("cannot give the runtime folder to %1").arg(QString::fromLatin1(kUser)));
        // setpriv switches to the user's real and effective ids and drops supplementary groups
        // before running sway. takeFirst later makes setpriv the program and leaves the sway
        // command as its arguments.
        argv
            = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
                          QStringLiteral("--regid=%1").arg(gid), QStringLiteral("--clear-groups"), QStringLiteral("--")}
            + argv;
    }
    // Starts from an empty environment: only PATH is passed on, so the test's own session
    // variables never reach sway. The WLR_ variables pick the headless backend, no input devices
    // and the pixman software renderer.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), m_runtime);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    m_sway.setProcessEnvironment(env);
    // Both streams go to one log, whose last 2000 bytes become the error if sway never comes up.
    m_sway.setStandardOutputFile(m_dir.path() + QStringLiteral("/sway.log"));
    m_sway.setStandardErrorFile(m_dir.path() + QStringLiteral("/sway.log"));
    const QString program = argv.takeFirst();
    m_sway.start(program, argv);
    if (!m_sway.waitForStarted(10000))
        return fail(QStringLiteral("sway did not start: ") + m_sway.errorString());

    // Polls every 50 ms for up to 20 s and stops early if sway exits. Sway is ready when a wayland
    // socket (not its .lock), an IPC socket and a successful nop through swaymsg all exist; the
    // nop shows the IPC socket answers.
    for (const QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(50)) {
        if (m_sway.state() == QProcess::NotRunning)
            break;
        const QDir runtime(m_runtime);
        // QDir::System is needed because socket files are left out of the default listing.
        const QStringList sockets = runtime.entryList({QStringLiteral("wayland-*")}, QDir::System);
        const QStringList ipc = runtime.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        for (const QString &name : sockets) {
            if (!name.endsWith(u".lock") && !ipc.isEmpty()) {
                m_socket = runtime.filePath(name);
                m_ipc = runtime.filePath(ipc.constFirst());
            }
        }
        if (!m_socket.isEmpty() && command(QStringLiteral("nop")))
            return addKeyboard();
    }
    QFile log(m_dir.path() + QStringLiteral("/sway.log"));
    log.open(QIODevice::ReadOnly);
    return fail(QStringLiteral("sway did not come up: ") + QString::fromLocal8Bit(log.readAll().right(2000)));
}

bool HeadlessSway::addKeyboard()
{
    // wtype's keyboard is on the seat while it waits, for a day, before a key it never gets to.
    QProcessEnvironment env = clientEnvironment(QProcessEnvironment::systemEnvironment());
    // The keyboard gets the Wayland variables but not SWAYSOCK, which only swaymsg needs. Only its
    // start is checked, since it is meant to keep running.
    m_keyboard.setProcessEnvironment(env);
    m_keyboard.setStandardOutputFile(QProcess::nullDevice());
    m_keyboard.setStandardErrorFile(QProcess::nullDevice());
    m_keyboard.start(
        QStringLiteral("wtype"),
        {QStringLiteral("-s"), QStringLiteral("86400000"), QStringLiteral("-k"), QStringLiteral("Shift_L")});
    if (!m_keyboard.waitForStarted(10000))
        return fail(QStringLiteral("wtype did not start: ") + m_keyboard.errorString());
    return true;
}

QProcessEnvironment HeadlessSway::clientEnvironment(QProcessEnvironment base) const
{
    // Removing QT_QPA_PLATFORM lets a Qt client choose its platform from the session type rather
    // than the test's setting.
    base.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    base.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    base.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return base;
}

QByteArray HeadlessSway::runClient(const QString &program, const QStringList &arguments, bool *ok) const
{
    QProcess client;
    QProcessEnvironment env = clientEnvironment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("SWAYSOCK"), m_ipc);
    client.setProcessEnvironment(env);
    client.start(program, arguments);
    // A client still running after 15 s is killed and counted as failed, but whatever it printed
    // is still returned.
    const bool finished = client.waitForFinished(15000);
    if (!finished)
        client.kill();
    if (ok)
        *ok = finished && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    return client.readAllStandardOutput();
}

bool HeadlessSway::command(const QString &command) const
{
    bool ok = false;
    // swaymsg's exit status carries sway's verdict on the command; the printed reply is dropped.
    runClient(QStringLiteral("swaymsg"), {command}, &ok);
    return ok;
}

bool HeadlessSway::pressKeys(const QStringList &keys) const
{
    // A client takes a moment to apply the new keyboard's keymap: a key sent at once is lost.
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("300")};
    // Each key becomes its own -k argument after the pause, so {"Down","Return"} runs wtype -s 300
    // -k Down -k Return.
    for (const QString &key : keys)
        arguments << QStringLiteral("-k") << key;
    bool ok = false;
    runClient(QStringLiteral("wtype"), arguments, &ok);
    return ok;
}

QJsonObject HeadlessSway::tree() const
{
    bool ok = false;
    const QByteArray json
        = runClient(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")}, &ok);
    // A failed swaymsg gives an empty object, so views() then finds no windows.
    return ok ? QJsonDocument::fromJson(json).object() : QJsonObject();
}

QList<HeadlessSway::Output> HeadlessSway::outputs() const
{
    bool ok = false;
    const QByteArray json
        = runClient(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_outputs")}, &ok);
    QList<Output> outputs;
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        // get_outputs also lists disabled outputs; only active ones are returned.
        if (!object.value(QStringLiteral("active")).toBool())
            continue;
        outputs.append({object.value(QStringLiteral("name")).toString(), rectOf(object.value(QStringLiteral("rect"))),
                        object.value(QStringLiteral("scale")).toDouble(),
                        object.value(QStringLiteral("focused")).toBool()});
    }
    return outputs;
}

// Notes the existing names and the rightmost edge, creates an output, then finds it as the one
// unseen name and places it at that edge. Example: one 1280-wide output at x 0 gives right 1280,
// so the new one is set to "position 1280 0". An empty result means creation or setup failed, or
// no new name appeared.
QString HeadlessSway::addOutput(QSize mode, double scale)
{
    QStringList before;
    int right = 0;
    for (const Output &output : outputs()) {
        before.append(output.name);
        right = std::max(right, output.rect.x() + output.rect.width());
    }
    if (!command(QStringLiteral("create_output")))
        return {};
    for (const Output &output : outputs()) {
        if (before.contains(output.name))
            continue;
        const bool set = command(QStringLiteral("output %1 resolution %2x%3 scale %4 position %5 0")
                                     .arg(output.name)
                                     .arg(mode.width())
                                     .arg(mode.height())
                                     .arg(scale)
                                     .arg(right));
        return set ? output.name : QString();
    }
    return {};
}

QList<HeadlessSway::View> HeadlessSway::views() const
{
    QList<View> views;
    // The root is walked with no output yet; each window takes its output's name from the output
    // node above it.
    collectViews(tree(), &views);
    return views;
}
