#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QDBusMessage;
class QDBusServiceWatcher;

// The desktop's global shortcuts on Wayland, through xdg-desktop-portal's
// org.freedesktop.portal.GlobalShortcuts (KDE Plasma, GNOME 48 and later): one session, in which
// the program asks for its shortcuts with the keys it would like (the portal's own dialog or
// settings page is where the user confirms or changes them), and the portal tells when one is
// pressed. Everything is asynchronous: the portal is another program, started on demand, and
// waits for the user. Only the portal's own signals for this session are taken. Main thread only.
//
// An answer that binds no keys (KDE Plasma leaves them to its System Settings) is not a binding:
// the shortcut is the program's, but nothing presses it until the portal reports keys for it
// (ShortcutsChanged, or a later answer). A portal that does not answer in time (it starts slowly
// at login) is asked again when its name gets a new owner and after a wait that grows each time;
// a late answer to the first request is still taken.
class GlobalShortcutsPortal : public QObject
{
    Q_OBJECT

public:
    struct Shortcut
    {
        QString id;
        QString description;
        // In the portal's notation ("SHIFT+LOGO+s"); empty: none preferred.
        QString preferredTrigger;
    };

    enum class State {
        idle,        // nothing asked yet, or closed
        asking,      // a session or a binding is under way
        bound,       // the portal bound the shortcuts to keys
        unassigned,  // the portal took the shortcuts but assigned no keys to one of them
        unanswered,  // the portal did not answer in time: asked again later
        unavailable, // the desktop offers no GlobalShortcuts portal
        refused,     // the user declined, or the portal failed
    };

    explicit GlobalShortcutsPortal(QObject *parent = nullptr);
    // On `bus` (a test's fake portal sits on it); the portal's name is looked up there.
    explicit GlobalShortcutsPortal(const QDBusConnection &bus, QObject *parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Opens a session (the first time) and binds these shortcuts in it; a later call binds them
    // again in a new session (the preferred keys changed).
    void bind(const QList<Shortcut> &shortcuts);
    // Ends the session: the shortcuts are no longer the program's.
    void close();

    State state() const { return m_state; }
    // How long a call may wait for the portal (D-Bus's own 25 s by default), and the first wait
    // before a portal that did not answer is asked again (doubled each time, up to ten minutes).
    void setCallTimeout(std::chrono::milliseconds timeout) { m_callTimeout = timeout; }
    void setRetryWait(std::chrono::milliseconds first) { m_firstRetryWait = first; }
    // What the portal says the shortcut's keys are, once bound ("Shift+Meta+S"); empty when it
    // said nothing.
    QString triggerDescription(const QString &id) const { return m_triggers.value(id); }

    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

Q_SIGNALS:
    void stateChanged(State state);
    // A bound shortcut was pressed.
    void activated(const QString &id);

private Q_SLOTS:
    void onResponse(const QDBusMessage &message);
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);

private:
    enum class Step { none, createSession, bindShortcuts };
    void setState(State state);
    void createSession();
    void bindShortcuts();
    // Sends a portal request whose answer comes as a Response signal on its request object.
    void request(Step step, const QString &method, QVariantList arguments, const QString &token);
    QString requestPath(const QString &token) const;
    void forgetRequest();
    void failed(const QString &why, State state);
    void unanswered(const QString &why);
    void askAgain();
    // Takes the shortcuts the portal reports for the session: bound when each has keys.
    void takeShortcuts(const QVariant &shortcuts);

    QDBusConnection m_bus;
    State m_state = State::idle;
    QList<Shortcut> m_shortcuts;
    QString m_session; // the session's object path, once created
    Step m_step = Step::none;
    QString m_requestPath;
    quint64 m_generation = 0; // tells a late answer of a closed session
    QHash<QString, QString> m_triggers;
    bool m_listening = false;
    std::chrono::milliseconds m_callTimeout{-1};
    std::chrono::milliseconds m_firstRetryWait{30000};
    std::chrono::milliseconds m_retryWait{0};
    QTimer m_retry;
    QDBusServiceWatcher *m_portalOwner = nullptr;
};
