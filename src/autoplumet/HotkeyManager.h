#pragma once

#include "autoplumet/Hotkey.h"
#include "autoplumet/HotkeyAction.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class GlobalHotkeyBackend;
class GlobalShortcutsPortal;

// Registers the three Auto Plumet shortcuts with the desktop and turns a pressed shortcut back into
// its action, on a later turn of the main loop. Keeps one failure message per action for the
// settings. Bindings live in the preferences under each action's key; a missing or unreadable one
// means the default. Main thread only.
//
// In a Wayland session no program may grab keys: the copy and paste shortcuts are unavailable (so
// are the capture and the synthetic paste), and the open-panel shortcut is asked of the desktop's
// GlobalShortcuts portal with the binding as the preferred keys. The portal answers later
// (registrationChanged); where the desktop offers none, the message names the command the user can
// bind instead.
class HotkeyManager : public QObject
{
    Q_OBJECT

public:
    enum class Desktop { x11, wayland };

    // What the settings show beside an action whose shortcut could not be registered.
    static QString unavailableMessage();
    // In a Wayland session: beside the copy and paste shortcuts; beside the open-panel shortcut
    // when the desktop offers no shortcut portal, and when it did not bind the shortcut.
    static QString waylandCaptureMessage();
    static QString waylandCommandMessage();
    static QString waylandRefusedMessage();
    // The portal took the shortcut without keys, or has not answered yet.
    static QString waylandUnassignedMessage();
    static QString waylandUnansweredMessage();
    // What the settings show where the desktop bound the shortcut to `keys`.
    static QString waylandBoundMessage(const QString &keys);
    // What a user binds in the desktop's keyboard settings to open and close the history panel.
    static inline const QString toggleHistoryCommand = QStringLiteral("plumetta --toggle-history");
    // The id of the open-panel shortcut at the portal.
    static inline const QString portalShortcutId = QStringLiteral("open-auto-plumet");

    // On the desktop's own global shortcuts: X11 grabs, the shortcut portal on Wayland, none on
    // other platforms (every registration then fails).
    explicit HotkeyManager(QObject *parent = nullptr);
    // On the given backend, which the manager owns; nullptr means none.
    explicit HotkeyManager(std::unique_ptr<GlobalHotkeyBackend> backend, QObject *parent = nullptr);
    // In a Wayland session, on the given portal client (nullptr: a desktop without the portal).
    explicit HotkeyManager(std::unique_ptr<GlobalShortcutsPortal> portal, QObject *parent = nullptr);
    ~HotkeyManager() override;

    Desktop desktop() const { return m_desktop; }

    // Called with the action of each shortcut pressed while it is registered.
    std::function<void(HotkeyAction)> onAction;
    // While onAction runs: the window that had the keyboard focus when its chord was pressed
    // (0 when it cannot be told).
    quint64 chordFocus() const { return m_chordFocus; }

    bool isActive() const { return m_isActive; }
    // The message of the last failed registration of each action; an action leaves it once it
    // registers again.
    const QHash<HotkeyAction, QString> &lastRegistrationError() const { return m_lastRegistrationError; }
    // The keys the desktop says it bound the action to, as it writes them ("Shift+Meta+S"); empty
    // where the program grabs the keys itself or the desktop said none.
    QString desktopKeys(HotkeyAction action) const;

    // Registers every action afresh under its binding and becomes active, also when some fail.
    // Safe to call again while active.
    void start();
    // Unregisters every action. The messages stay.
    void stop();

    // While a shortcut is being recorded, the grabs would take a chord before the recorder sees
    // it: suspend() gives every grab up, resume() registers every action again when active.
    // start() and setBinding() while suspended store their state and register at resume().
    void suspend();
    void resume();
    bool isSuspended() const { return m_suspended; }

    Hotkey binding(HotkeyAction action) const;
    // Stores the binding. While active the action is registered again under it and the answer is
    // whether that worked (a refused binding stays stored); while inactive the answer is true.
    bool setBinding(const Hotkey &hotkey, HotkeyAction action);
    // Forgets the stored binding so that the default applies; while active, registers again.
    void resetBinding(HotkeyAction action);

Q_SIGNALS:
    // A registration's outcome came later than the call (the portal answered): the messages may
    // have changed.
    void registrationChanged();

private:
    struct Parts;
    HotkeyManager(Parts parts, QObject *parent);
    static Parts systemParts();
    bool registerAction(HotkeyAction action);
    bool registerOnWayland(HotkeyAction action);
    void portalStateChanged();
    void unregisterAction(HotkeyAction action);
    void deliver(quint32 id, quint64 focus);

    Desktop m_desktop = Desktop::x11;
    std::unique_ptr<GlobalHotkeyBackend> m_backend;
    std::unique_ptr<GlobalShortcutsPortal> m_portal;
    // The keys last asked of the portal; empty when nothing is asked.
    QString m_portalTrigger;
    // The keys the portal last reported, to tell a change of them alone.
    QString m_portalKeys;
    bool m_isActive = false;
    bool m_handlerInstalled = false;
    bool m_suspended = false;
    QHash<HotkeyAction, QString> m_lastRegistrationError;
    QSet<HotkeyAction> m_registered;
    QHash<quint32, HotkeyAction> m_idToAction;
    quint64 m_chordFocus = 0;
};
