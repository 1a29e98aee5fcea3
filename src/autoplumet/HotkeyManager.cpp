/*
 * Registers global shortcuts either as X11 key grabs through a GlobalHotkeyBackend or, in a
 * Wayland session, as one open-panel shortcut asked of a GlobalShortcutsPortal, chosen from the Qt
 * platform name. start() and resume() register every action afresh, stop() and suspend() give them
 * up, and setBinding() and resetBinding() write the preferences but re-register only while active.
 * A press from either source is queued to a later main-loop turn, where deliver() maps its id
 * through m_idToAction and calls onAction. Per-action failure messages live in
 * m_lastRegistrationError; portal answers update them through portalStateChanged(), which emits
 * registrationChanged() only when the message or the reported keys change.
 */
#include "autoplumet/HotkeyManager.h"

#include "autoplumet/HotkeyKeys.h"
#include "platform/GlobalHotkeyBackend.h"
#include "platform/Preferences.h"
#include "platform/linux/GlobalShortcutsPortal.h"

#include <QGuiApplication>
#include <QPointer>

#include <utility>

// What the private constructor takes: the desktop kind and at most one of a backend or a portal,
// filled by systemParts() or by the public constructors.
struct HotkeyManager::Parts
{
    Desktop desktop = Desktop::x11;
    std::unique_ptr<GlobalHotkeyBackend> backend;
    std::unique_ptr<GlobalShortcutsPortal> portal;
};

QString HotkeyManager::unavailableMessage()
{
    return QStringLiteral("Shortcut unavailable \u2014 it may be in use by another app.");
}

QString HotkeyManager::waylandCaptureMessage()
{
    return QStringLiteral("Unavailable in a Wayland session, which lets no app copy from or paste into another. "
                          "Log in to an X11 session to use this shortcut.");
}

QString HotkeyManager::waylandCommandMessage()
{
    return QStringLiteral("This Wayland desktop gives apps no global shortcuts. To open and close Auto Plumet with "
                          "a key, bind the command \u201c%1\u201d to it in the desktop\u2019s keyboard settings.")
        .arg(toggleHistoryCommand);
}

QString HotkeyManager::waylandRefusedMessage()
{
    return QStringLiteral("The desktop did not set this shortcut. Set it in the desktop\u2019s shortcut settings, "
                          "or bind the command \u201c%1\u201d to a key in its keyboard settings.")
        .arg(toggleHistoryCommand);
}

QString HotkeyManager::waylandUnassignedMessage()
{
    return QStringLiteral("The desktop took this shortcut but assigned it no keys. Assign them in the desktop\u2019s "
                          "shortcut settings, or bind the command \u201c%1\u201d to a key in its keyboard settings.")
        .arg(toggleHistoryCommand);
}

QString HotkeyManager::waylandUnansweredMessage()
{
    return QStringLiteral("The desktop has not answered yet; Plumetta asks again. Meanwhile you can bind the "
                          "command \u201c%1\u201d to a key in the desktop\u2019s keyboard settings.")
        .arg(toggleHistoryCommand);
}

QString HotkeyManager::waylandBoundMessage(const QString &keys)
{
    return QStringLiteral("The desktop set this shortcut to %1.").arg(keys);
}

QString HotkeyManager::desktopKeys(HotkeyAction action) const
{
    // Only the open-panel action ever has desktop keys, and only while active with the portal
    // reporting bound; every other case, X11 grabs included, gives an empty string.
    if (action != HotkeyAction::openPanel || !m_portal || !m_isActive
        || m_portal->state() != GlobalShortcutsPortal::State::bound)
        return {};
    return m_portal->triggerDescription(portalShortcutId);
}

HotkeyManager::Parts HotkeyManager::systemParts()
{
    Parts parts;
    // Any platform name beginning with "wayland" selects the portal; every other platform gets
    // whatever backend createDefault() gives.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        parts.desktop = Desktop::wayland;
        parts.portal = std::make_unique<GlobalShortcutsPortal>();
    } else {
        parts.backend = GlobalHotkeyBackend::createDefault();
    }
    return parts;
}

HotkeyManager::HotkeyManager(QObject *parent)
    : HotkeyManager(systemParts(), parent)
{
}

HotkeyManager::HotkeyManager(std::unique_ptr<GlobalHotkeyBackend> backend, QObject *parent)
    : HotkeyManager(Parts{Desktop::x11, std::move(backend), nullptr}, parent)
{
}

HotkeyManager::HotkeyManager(std::unique_ptr<GlobalShortcutsPortal> portal, QObject *parent)
    : HotkeyManager(Parts{Desktop::wayland, nullptr, std::move(portal)}, parent)
{
}

HotkeyManager::HotkeyManager(Parts parts, QObject *parent)
    : QObject(parent)
    , m_desktop(parts.desktop)
    , m_backend(std::move(parts.backend))
    , m_portal(std::move(parts.portal))
{
    // Without a portal nothing is connected here, so X11 presses arrive only through the handler
    // start() installs.
    if (m_portal) {
        connect(m_portal.get(), &GlobalShortcutsPortal::stateChanged, this, &HotkeyManager::portalStateChanged);
        // Delivered like a grab's press: on a later turn, looked up then.
        connect(m_portal.get(), &GlobalShortcutsPortal::activated, this, [this](const QString &id) {
            // Only the shortcut this manager asked for counts; it is delivered under the
            // open-panel action's id with focus 0.
            if (id != portalShortcutId)
                return;
            QMetaObject::invokeMethod(
                this, [this] { deliver(hotkeyId(HotkeyAction::openPanel), 0); }, Qt::QueuedConnection);
        });
    }
}

// The backend goes with the manager, and its grabs with it; so does the portal's session, whose
// closing tells no one here any more.
HotkeyManager::~HotkeyManager()
{
    if (m_portal)
        m_portal->disconnect(this);
}

void HotkeyManager::start()
{
    // The handler is connected once per manager; without the flag a second start() would add
    // another connection and every press would be delivered twice.
    if (!m_handlerInstalled && m_backend) {
        // Delivery waits for a later turn of the main loop, and looks the id up only then: an
        // action unregistered in between is not delivered.
        connect(m_backend.get(), &GlobalHotkeyBackend::activated, this, [this](quint32 id, quint64 focus) {
            QMetaObject::invokeMethod(
                this, [this, id, focus] { deliver(id, focus); }, Qt::QueuedConnection);
        });
        m_handlerInstalled = true;
    }
    // Set before registering: registerOnWayland() calls portalStateChanged(), which ignores the
    // portal while inactive, so the first messages would otherwise be lost.
    m_isActive = true;
    for (HotkeyAction action : allHotkeyActions) {
        // Unregistering first releases a grab still held under the same id, so calling start()
        // while active re-grabs instead of grabbing twice.
        unregisterAction(action);
        registerAction(action);
    }
}

void HotkeyManager::stop()
{
    for (HotkeyAction action : allHotkeyActions)
        unregisterAction(action);
    // Cleared after unregistering; portalStateChanged() then ignores the portal, so the messages
    // stay as they were.
    m_isActive = false;
    if (m_portal) {
        // Closing the session and clearing the asked trigger keep the next start() from treating
        // the keys as already asked.
        m_portal->close();
        m_portalTrigger.clear();
    }
}

void HotkeyManager::suspend()
{
    if (m_suspended)
        return;
    for (HotkeyAction action : allHotkeyActions)
        unregisterAction(action);
    // While the flag is set registerAction() only returns true, so start(), setBinding() and
    // resetBinding() store their state without grabbing.
    m_suspended = true;
}

void HotkeyManager::resume()
{
    if (!m_suspended)
        return;
    // Cleared before re-registering, since registerAction() returns early while it is set; a
    // manager stopped meanwhile stays unregistered.
    m_suspended = false;
    if (!m_isActive)
        return;
    for (HotkeyAction action : allHotkeyActions) {
        unregisterAction(action);
        registerAction(action);
    }
}

Hotkey HotkeyManager::binding(HotkeyAction action) const
{
    const QVariant stored = Preferences::shared().value(hotkeyPreferenceKey(action));
    // A missing key and JSON that Hotkey::fromJson rejects both fall back to the action's default.
    if (stored.isValid()) {
        if (const auto hotkey = Hotkey::fromJson(stored.toByteArray()))
            return *hotkey;
    }
    return defaultHotkey(action);
}

bool HotkeyManager::setBinding(const Hotkey &hotkey, HotkeyAction action)
{
    // Stored before it is tried, so a refused chord stays stored and registerAction() sets its
    // message.
    Preferences::shared().setValue(hotkeyPreferenceKey(action), hotkey.toJson());
    if (!m_isActive)
        return true;
    unregisterAction(action);
    return registerAction(action);
}

void HotkeyManager::resetBinding(HotkeyAction action)
{
    Preferences::shared().remove(hotkeyPreferenceKey(action));
    if (!m_isActive)
        return;
    unregisterAction(action);
    registerAction(action);
}

bool HotkeyManager::registerAction(HotkeyAction action)
{
    // Registered, and its message settled, at resume().
    if (m_suspended)
        return true;
    if (m_desktop == Desktop::wayland)
        return registerOnWayland(action);
    const quint32 id = hotkeyId(action);
    // A key outside the table cannot be bound on this desktop.
    const auto chord = HotkeyKeys::x11Chord(binding(action));
    if (chord && m_backend && m_backend->grab(id, *chord)) {
        // Both maps are filled only on success, so unregisterAction() ungrabs only what was
        // grabbed and deliver() finds only live ids.
        m_registered.insert(action);
        m_idToAction.insert(id, action);
        m_lastRegistrationError.remove(action);
        return true;
    }
    m_lastRegistrationError.insert(action, unavailableMessage());
    return false;
}

bool HotkeyManager::registerOnWayland(HotkeyAction action)
{
    // On Wayland only the open-panel action can be registered; every other action fails with the
    // capture message.
    if (action != HotkeyAction::openPanel) {
        m_lastRegistrationError.insert(action, waylandCaptureMessage());
        return false;
    }
    // Recorded as registered even without a portal or before the desktop answers, so a later
    // portal activation finds its id.
    m_registered.insert(action);
    m_idToAction.insert(hotkeyId(action), action);
    if (!m_portal) {
        m_lastRegistrationError.insert(action, waylandCommandMessage());
        return false;
    }
    // Asked again only for other keys: each request may put the portal's dialog before the user.
    const QString trigger = HotkeyKeys::portalTrigger(binding(action));
    const GlobalShortcutsPortal::State state = m_portal->state();
    const bool asked = state == GlobalShortcutsPortal::State::asking || state == GlobalShortcutsPortal::State::bound
        || state == GlobalShortcutsPortal::State::unassigned || state == GlobalShortcutsPortal::State::unanswered;
    // A request goes out when the portal is idle, unavailable or refused, or the keys differ; e.g.
    // start() again with the same binding while bound sends nothing and only refreshes the
    // message.
    if (!(asked && trigger == m_portalTrigger)) {
        m_portalTrigger = trigger;
        m_lastRegistrationError.remove(action);
        m_portal->bind({{portalShortcutId, QStringLiteral("Open or close the Auto Plumet history"), trigger}});
    }
    // Settles the message from the state the portal is in now, which may already be final.
    portalStateChanged();
    // Only unavailable, refused and unassigned count as failure; asking or unanswered still return
    // true, since the answer may come later through stateChanged.
    return m_portal->state() != GlobalShortcutsPortal::State::unavailable
        && m_portal->state() != GlobalShortcutsPortal::State::refused
        && m_portal->state() != GlobalShortcutsPortal::State::unassigned;
}

void HotkeyManager::portalStateChanged()
{
    // While inactive the portal's reports are ignored, leaving the messages as stop() left them.
    if (!m_portal || !m_isActive)
        return;
    QString message;
    switch (m_portal->state()) {
    case GlobalShortcutsPortal::State::unavailable: message = waylandCommandMessage(); break;
    case GlobalShortcutsPortal::State::refused: message = waylandRefusedMessage(); break;
    case GlobalShortcutsPortal::State::unassigned: message = waylandUnassignedMessage(); break;
    case GlobalShortcutsPortal::State::unanswered: message = waylandUnansweredMessage(); break;
    // Idle, asking and bound carry no message, so the open-panel entry is removed for them.
    case GlobalShortcutsPortal::State::idle:
    case GlobalShortcutsPortal::State::asking:
    case GlobalShortcutsPortal::State::bound: break;
    }
    const QString before = m_lastRegistrationError.value(HotkeyAction::openPanel);
    if (message.isEmpty())
        m_lastRegistrationError.remove(HotkeyAction::openPanel);
    else
        m_lastRegistrationError.insert(HotkeyAction::openPanel, message);
    const QString keys = desktopKeys(HotkeyAction::openPanel);
    // std::exchange stores the new keys and returns the old; e.g. a repeated bound report with the
    // same keys and message emits nothing.
    const bool keysChanged = keys != std::exchange(m_portalKeys, keys);
    if (message != before || keysChanged)
        Q_EMIT registrationChanged();
}

void HotkeyManager::unregisterAction(HotkeyAction action)
{
    const quint32 id = hotkeyId(action);
    // The portal's binding stays through a re-registration; stop() ends it.
    if (m_registered.remove(action) && m_backend)
        m_backend->ungrab(id);
    // The id leaves the map in every case, so a press already queued for it is dropped by
    // deliver().
    m_idToAction.remove(id);
}

void HotkeyManager::deliver(quint32 id, quint64 focus)
{
    const auto it = m_idToAction.constFind(id);
    // A shortcut being recorded in Settings is not pressed for its action (the portal's binding
    // stays while recording).
    if (it == m_idToAction.constEnd() || !onAction || m_suspended)
        return;
    // onAction may destroy this manager; the guard keeps the reset from touching a freed object,
    // and the reset makes chordFocus() read 0 again outside the call.
    const QPointer<HotkeyManager> self(this);
    m_chordFocus = focus;
    const HotkeyAction action = *it;
    onAction(action);
    if (self)
        m_chordFocus = 0;
}
