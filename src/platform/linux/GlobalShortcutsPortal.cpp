/*
 * Drives the desktop portal's GlobalShortcuts interface over D-Bus as a chain of asynchronous
 * requests. bind() starts CreateSession; its Response carries the session path, and
 * bindShortcuts() then sends BindShortcuts in that session. That second Response fills the trigger
 * table and settles the state. Each request answers twice: by the call's reply, which only reports
 * errors or a different request path, and by a Response signal that onResponse() dispatches by
 * m_step. m_generation, bumped by close() and askAgain(), makes replies to abandoned calls be
 * ignored, and Activated and ShortcutsChanged are taken only for the current session once it is
 * bound or unassigned.
 */
#include "platform/linux/GlobalShortcutsPortal.h"

#include "platform/PlatformLog.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// Interfaces of the per-call request objects and of the session object; the portal's own name,
// path and interface are the class's static members.
const QString kRequestInterface = u"org.freedesktop.portal.Request"_s;
const QString kSessionInterface = u"org.freedesktop.portal.Session"_s;

// A shortcut as the portal takes and answers it: (sa{sv}).
struct PortalShortcut
{
    // Matched against Shortcut::id in takeShortcuts() and onActivated().
    QString id;
    // Sent with description and, when set, preferred_trigger; read back for trigger_description.
    QVariantMap options;
};
using PortalShortcuts = QList<PortalShortcut>;

} // namespace

// Lets a QVariant hold a PortalShortcut, which qDBusRegisterMetaType needs before it can marshal
// the type.
Q_DECLARE_METATYPE(PortalShortcut)

namespace {

// The field order here must match operator>> below, or the structure reads back shifted.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

void registerWireTypes()
{
    static std::atomic_bool registered = false;
    // exchange returns the previous value, so only the first caller registers, however many
    // objects are built.
    if (registered.exchange(true))
        return;
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
}

// The token becomes the last element of the request object's path, so it has to be a valid path
// element: a letter prefix followed by a random unsigned 32-bit number in decimal.
QString newToken() { return u"plumetta%1"_s.arg(QRandomGenerator::global()->generate()); }

// The errors of a desktop without the portal, or with a portal that has no GlobalShortcuts.
bool meansUnavailable(const QDBusError &error)
{
    // These errors lead to State::unavailable; any other error from a call leads to
    // State::refused.
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
    case QDBusError::NotSupported: return true;
    // This error is matched by its name.
    default: return error.name() == u"org.freedesktop.DBus.Error.NameHasNoOwner";
    }
}

// The errors of a portal that did not answer in time: it may still be starting.
bool meansNoAnswer(const QDBusError &error)
{
    // These errors lead to unanswered() and a retry rather than to a final state.
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
}

// The longest wait before a portal that did not answer is asked again.
constexpr std::chrono::milliseconds kLongestRetryWait{10 * 60 * 1000};

void warn(const QString &message) { PlatformLog::warn(u"shortcuts"_s, message); }

} // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(QObject *parent)
    : GlobalShortcutsPortal(QDBusConnection::sessionBus(), parent)
{
}

// This constructor lets the portal be reached on a given connection rather than on the session
// bus.
GlobalShortcutsPortal::GlobalShortcutsPortal(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    registerWireTypes();
    // Single-shot: unanswered() restarts it with each new, longer wait.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &GlobalShortcutsPortal::askAgain);
}

// Sends Close for a live session, so the shortcuts stop being the program's.
GlobalShortcutsPortal::~GlobalShortcutsPortal() { close(); }

void GlobalShortcutsPortal::setState(State state)
{
    // stateChanged is emitted only on an actual change; onShortcutsChanged() emits it itself when
    // the state stays the same but the keys changed.
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void GlobalShortcutsPortal::bind(const QList<Shortcut> &shortcuts)
{
    // close() first bumps the generation, so replies for an earlier session are dropped, and ends
    // that session.
    close();
    // The backoff starts over, so the first timeout after a new bind waits m_firstRetryWait.
    m_retryWait = std::chrono::milliseconds(0);
    m_shortcuts = shortcuts;
    if (!m_bus.isConnected()) {
        setState(State::unavailable);
        return;
    }
    // Signal subscriptions are made once per object and kept across sessions; the handlers filter
    // by session.
    if (!m_listening) {
        // Only the portal's own signals: the bus delivers those of the name's owner alone.
        m_listening = m_bus.connect(service, path, interface, u"Activated"_s, this, SLOT(onActivated(QDBusMessage)));
        m_bus.connect(service, path, interface, u"ShortcutsChanged"_s, this, SLOT(onShortcutsChanged(QDBusMessage)));
    }
    if (!m_portalOwner) {
        // A portal that did not answer is asked again as soon as it (re)starts.
        m_portalOwner = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_portalOwner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &newOwner) {
                    // Only an owner that appears (non-empty new owner) triggers a retry, and only
                    // while waiting after a timeout.
                    if (!newOwner.isEmpty() && m_state == State::unanswered)
                        askAgain();
                });
    }
    setState(State::asking);
    createSession();
}

void GlobalShortcutsPortal::askAgain()
{
    // The timer or a new owner may fire after the state moved on; anything other than unanswered
    // is left alone.
    if (m_state != State::unanswered)
        return;
    // A new request in the same state: Settings goes on saying that the desktop has not answered.
    forgetRequest();
    m_retry.stop();
    // Drops the reply still due from the timed-out call; forgetRequest() above already stopped
    // listening on its request object.
    ++m_generation;
    m_session.clear();
    m_triggers.clear();
    createSession();
}

void GlobalShortcutsPortal::close()
{
    forgetRequest();
    m_retry.stop();
    ++m_generation;
    m_triggers.clear();
    // Close is sent without waiting for its reply.
    if (!m_session.isEmpty() && m_bus.isConnected()) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(service, m_session, kSessionInterface, u"Close"_s));
    }
    m_session.clear();
    // unavailable and refused are kept, so listeners still see why binding did not work.
    if (m_state == State::asking || m_state == State::bound || m_state == State::unassigned
        || m_state == State::unanswered)
        setState(State::idle);
}

QString GlobalShortcutsPortal::requestPath(const QString &token) const
{
    // Predicts the request object path: the unique connection name without its colon and with dots
    // as underscores, e.g. :1.42 and token t give /org/freedesktop/portal/desktop/request/1_42/t.
    QString sender = m_bus.baseService();
    sender.remove(0, 1).replace(u'.', u'_');
    return u"%1/request/%2/%3"_s.arg(path, sender, token);
}

void GlobalShortcutsPortal::forgetRequest()
{
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(service, m_requestPath, kRequestInterface, u"Response"_s, this,
                         SLOT(onResponse(QDBusMessage)));
    m_requestPath.clear();
    // With no step, onResponse() ignores any Response that still arrives.
    m_step = Step::none;
}

void GlobalShortcutsPortal::request(Step step, const QString &method, QVariantList arguments, const QString &token)
{
    forgetRequest();
    m_step = step;
    // Listening before asking: the answer may come before the call's reply.
    m_requestPath = requestPath(token);
    m_bus.connect(service, m_requestPath, kRequestInterface, u"Response"_s, this, SLOT(onResponse(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    const quint64 generation = m_generation;
    // An m_callTimeout of -1 ms uses the D-Bus library's default timeout.
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_callTimeout.count())), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *watcher) {
        watcher->deleteLater();
        // A reply to a call made before close() or askAgain() must not touch the new session's
        // state.
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            const QDBusError error = reply.error();
            if (meansNoAnswer(error)) {
                unanswered(u"The desktop's shortcut portal did not answer: %1"_s.arg(error.message()));
                return;
            }
            failed(u"The desktop's shortcut portal answered %1: %2"_s.arg(error.name(), error.message()),
                   meansUnavailable(error) ? State::unavailable : State::refused);
            return;
        }
        // An older portal names a request object of its own choosing.
        const QString handle = reply.value().path();
        if (!handle.isEmpty() && handle != m_requestPath) {
            // The step is saved because forgetRequest() resets it.
            const Step waiting = m_step;
            forgetRequest();
            m_step = waiting;
            m_requestPath = handle;
            m_bus.connect(service, m_requestPath, kRequestInterface, u"Response"_s, this,
                          SLOT(onResponse(QDBusMessage)));
        }
    });
}

void GlobalShortcutsPortal::createSession()
{
    const QString token = newToken();
    // handle_token names the CreateSession request object; session_handle_token is a separate
    // token for the session object.
    const QVariantMap options{{u"handle_token"_s, token}, {u"session_handle_token"_s, newToken()}};
    request(Step::createSession, u"CreateSession"_s, {options}, token);
}

void GlobalShortcutsPortal::bindShortcuts()
{
    PortalShortcuts shortcuts;
    for (const Shortcut &shortcut : std::as_const(m_shortcuts)) {
        QVariantMap options{{u"description"_s, shortcut.description}};
        // An empty preferred key is left out rather than sent as an empty string.
        if (!shortcut.preferredTrigger.isEmpty())
            options.insert(u"preferred_trigger"_s, shortcut.preferredTrigger);
        shortcuts.append({shortcut.id, options});
    }
    const QString token = newToken();
    // Arguments follow the portal's BindShortcuts signature: session handle, shortcut list, parent
    // window identifier (empty here) and options.
    request(Step::bindShortcuts, u"BindShortcuts"_s,
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString(),
             QVariantMap{{u"handle_token"_s, token}}},
            token);
}

void GlobalShortcutsPortal::failed(const QString &why, State state)
{
    // A final state: only a new bind() asks again.
    warn(why);
    forgetRequest();
    m_session.clear();
    setState(state);
}

void GlobalShortcutsPortal::unanswered(const QString &why)
{
    // Still listening on the request: a late answer is taken as any other.
    m_retryWait = m_retryWait.count() <= 0 ? m_firstRetryWait : std::min(m_retryWait * 2, kLongestRetryWait);
    m_retry.start(m_retryWait);
    // The wait is shown in seconds, e.g. 30000 ms as 30.
    warn(u"%1; asking again in %2 s, or when the portal restarts"_s.arg(why).arg(m_retryWait.count() / 1000.0));
    setState(State::unanswered);
}

void GlobalShortcutsPortal::onResponse(const QDBusMessage &message)
{
    // Responses for other request objects, and ones without both the code and the results, are
    // ignored.
    if (message.path() != m_requestPath || message.arguments().size() < 2)
        return;
    const Step step = m_step;
    forgetRequest();
    // A late answer after a timeout is taken as any other, so the pending retry is cancelled.
    m_retry.stop();
    const uint response = message.arguments().at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    if (response != 0) {
        // 1: the user dismissed the portal's dialog; 2: the portal failed.
        failed(u"The desktop's shortcut portal did not bind the shortcuts (response %1)"_s.arg(response),
               State::refused);
        return;
    }
    switch (step) {
    case Step::none: return;
    case Step::createSession: {
        // A string in the portal's first versions, an object path in later ones.
        const QVariant handle = results.value(u"session_handle"_s);
        // The session handle is tried first as an object path and otherwise read as a string.
        m_session = handle.canConvert<QDBusObjectPath>() && !handle.value<QDBusObjectPath>().path().isEmpty()
            ? handle.value<QDBusObjectPath>().path()
            : handle.toString();
        if (m_session.isEmpty()) {
            failed(u"The desktop's shortcut portal gave no session"_s, State::refused);
            return;
        }
        bindShortcuts();
        return;
    }
    case Step::bindShortcuts:
        // A completed binding resets the backoff, so a later timeout starts again at the first
        // wait.
        m_retryWait = std::chrono::milliseconds(0);
        takeShortcuts(results.value(u"shortcuts"_s));
        return;
    }
}

void GlobalShortcutsPortal::takeShortcuts(const QVariant &shortcuts)
{
    m_triggers.clear();
    // A missing shortcuts entry gives an empty list, so every requested shortcut counts as having
    // no keys.
    const PortalShortcuts reported = shortcuts.isValid() ? qdbus_cast<PortalShortcuts>(shortcuts) : PortalShortcuts();
    for (const PortalShortcut &shortcut : reported)
        m_triggers.insert(shortcut.id, shortcut.options.value(u"trigger_description"_s).toString());
    // Taken without keys (no entry, or an empty trigger): nothing presses it yet.
    const bool everyOneHasKeys = std::all_of(m_shortcuts.cbegin(), m_shortcuts.cend(),
                                             [this](const Shortcut &s) { return !m_triggers.value(s.id).isEmpty(); });
    if (!everyOneHasKeys)
        warn(u"The desktop's shortcut portal assigned no keys to the shortcuts: they are set in its own settings"_s);
    setState(everyOneHasKeys ? State::bound : State::unassigned);
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Changes for another session, or arriving before the shortcuts were taken, are ignored.
    if ((m_state != State::bound && m_state != State::unassigned) || arguments.size() < 2
        || arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    const State before = m_state;
    // A copy of the old triggers is kept, because takeShortcuts() clears and refills m_triggers.
    const QHash<QString, QString> triggers = m_triggers;
    takeShortcuts(arguments.at(1));
    // New keys in the same state: the state's signal tells the listeners to look again.
    if (m_state == before && m_triggers != triggers)
        Q_EMIT stateChanged(m_state);
}

void GlobalShortcutsPortal::onActivated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if ((m_state != State::bound && m_state != State::unassigned) || arguments.size() < 2)
        return;
    // Another program's session on the same portal is not ours.
    const QString session = arguments.at(0).value<QDBusObjectPath>().path();
    if (session != m_session)
        return;
    const QString id = arguments.at(1).toString();
    // Only ids that were asked for are forwarded; any other id in this session is dropped.
    for (const Shortcut &shortcut : std::as_const(m_shortcuts)) {
        if (shortcut.id == id) {
            Q_EMIT activated(id);
            return;
        }
    }
}
