#include "autoplumet/HotkeyManager.h"

#include "autoplumet/HotkeyKeys.h"
#include "platform/GlobalHotkeyBackend.h"
#include "platform/Preferences.h"

#include <QPointer>

QString HotkeyManager::unavailableMessage()
{
    return QStringLiteral("Shortcut unavailable \u2014 it may be in use by another app.");
}

HotkeyManager::HotkeyManager(QObject *parent)
    : HotkeyManager(GlobalHotkeyBackend::createDefault(), parent)
{
}

HotkeyManager::HotkeyManager(std::unique_ptr<GlobalHotkeyBackend> backend, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{
}

// The backend goes with the manager, and its grabs with it.
HotkeyManager::~HotkeyManager() = default;

void HotkeyManager::start()
{
    if (!m_handlerInstalled && m_backend) {
        // Delivery waits for a later turn of the main loop, and looks the id up only then: an
        // action unregistered in between is not delivered.
        connect(m_backend.get(), &GlobalHotkeyBackend::activated, this, [this](quint32 id, quint64 focus) {
            QMetaObject::invokeMethod(
                this, [this, id, focus] { deliver(id, focus); }, Qt::QueuedConnection);
        });
        m_handlerInstalled = true;
    }
    for (HotkeyAction action : allHotkeyActions) {
        unregisterAction(action);
        registerAction(action);
    }
    m_isActive = true;
}

void HotkeyManager::stop()
{
    for (HotkeyAction action : allHotkeyActions)
        unregisterAction(action);
    m_isActive = false;
}

void HotkeyManager::suspend()
{
    if (m_suspended)
        return;
    for (HotkeyAction action : allHotkeyActions)
        unregisterAction(action);
    m_suspended = true;
}

void HotkeyManager::resume()
{
    if (!m_suspended)
        return;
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
    if (stored.isValid()) {
        if (const auto hotkey = Hotkey::fromJson(stored.toByteArray()))
            return *hotkey;
    }
    return defaultHotkey(action);
}

bool HotkeyManager::setBinding(const Hotkey &hotkey, HotkeyAction action)
{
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
    const quint32 id = hotkeyId(action);
    // A key outside the table cannot be bound on this desktop.
    const auto chord = HotkeyKeys::x11Chord(binding(action));
    if (chord && m_backend && m_backend->grab(id, *chord)) {
        m_registered.insert(action);
        m_idToAction.insert(id, action);
        m_lastRegistrationError.remove(action);
        return true;
    }
    m_lastRegistrationError.insert(action, unavailableMessage());
    return false;
}

void HotkeyManager::unregisterAction(HotkeyAction action)
{
    const quint32 id = hotkeyId(action);
    if (m_registered.remove(action))
        m_backend->ungrab(id);
    m_idToAction.remove(id);
}

void HotkeyManager::deliver(quint32 id, quint64 focus)
{
    const auto it = m_idToAction.constFind(id);
    if (it == m_idToAction.constEnd() || !onAction)
        return;
    const QPointer<HotkeyManager> self(this);
    m_chordFocus = focus;
    const HotkeyAction action = *it;
    onAction(action);
    if (self)
        m_chordFocus = 0;
}
