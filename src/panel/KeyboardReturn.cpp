#include "panel/KeyboardReturn.h"

#include "panel/KeyboardHandback.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// Longer than any window manager takes to settle the keyboard after a window goes, even on a
// loaded machine; short enough that a user who switches away on purpose is not followed.
constexpr int kReturnMs = 3000;
// Requests at most: a window manager that keeps the keyboard elsewhere is not fought.
constexpr int kMaxRequests = 4;

} // namespace

void KeyboardReturn::start(QWidget *target)
{
    if (!target || !target->window())
        return;
    if (KeyboardReturn *old = running(target->window()))
        old->finish();
    auto *keyboardReturn = new KeyboardReturn(target);
    keyboardReturn->take();
}

KeyboardReturn *KeyboardReturn::running(const QWidget *window)
{
    return window ? window->findChild<KeyboardReturn *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

KeyboardReturn::KeyboardReturn(QWidget *target)
    : QObject(target->window())
    , m_target(target)
    , m_window(target->window())
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kReturnMs);
    connect(&m_deadline, &QTimer::timeout, this, &KeyboardReturn::finish);
    m_deadline.start();
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &KeyboardReturn::focusWindowChanged);
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
    m_lastActive = KeyboardHandback::activeWindow();
}

KeyboardReturn::~KeyboardReturn()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

void KeyboardReturn::take()
{
    if (!m_target || !m_window || !m_target->isVisible()) {
        finish();
        return;
    }
    ++m_requests;
    m_window->activateWindow();
    // Qt may still count the panel's window as the focused one from before the dialog (it settles
    // a lost focus after a delay) and then take the returning focus for no change.
    if (QGuiApplication::focusWindow() == m_window->windowHandle() && QApplication::activeWindow() != m_window)
        QApplication::setActiveWindow(m_window);
    KeyboardHandback::take(m_window);
    m_target->setFocus(Qt::OtherFocusReason);
    if (QGuiApplication::focusWindow() == m_window->windowHandle())
        keyboardBack();
}

void KeyboardReturn::keyboardBack()
{
    if (std::exchange(m_back, true))
        return;
    m_activeWhenBack = KeyboardHandback::activeWindow();
}

bool KeyboardReturn::userWentElsewhere(quint64 active) const
{
    // Before the keyboard is back, the window manager is still placing it after the dialog: that
    // is what the return undoes.
    if (!m_back || !active || active == m_activeWhenBack || KeyboardHandback::isOwnWindow(active, m_window))
        return false;
    // Nor is it the user's choice when the window manager named the closed dialog until now: it
    // settles the dialog's close late.
    if (m_lastActive && KeyboardHandback::isOwnWindow(m_lastActive, m_window)) {
        const QWidget *own = QWidget::find(WId(m_lastActive));
        return own && own->isVisible();
    }
    return true;
}

void KeyboardReturn::focusWindowChanged(QWindow *window)
{
    if (!m_window || !m_target) {
        finish();
        return;
    }
    if (window && window == m_window->windowHandle()) {
        // Back in the panel: on the control, even when the re-laid cards moved the focus meanwhile.
        if (m_target->isVisible() && QApplication::focusWidget() != m_target)
            m_target->setFocus(Qt::OtherFocusReason);
        keyboardBack();
        return;
    }
    // Another window of ours took it (a menu, a dialog): that one has it now.
    if (window) {
        finish();
        return;
    }
    // Gone to another program while the return is under way: asked for again, unless the user
    // chose that program.
    if (m_requests >= kMaxRequests || userWentElsewhere(KeyboardHandback::activeWindow())) {
        finish();
        return;
    }
    take();
}

bool KeyboardReturn::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
        // The user acts: the keyboard is where the user wants it from here on.
        finish();
        break;
    case QEvent::Hide:
        if (watched == m_window)
            finish();
        break;
    default: break;
    }
    return false;
}

bool KeyboardReturn::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result);
    // What the user chooses through the window manager reaches the application as no key or click,
    // only as the active window it names.
    if (!KeyboardHandback::isActiveWindowChange(eventType, message))
        return false;
    const quint64 active = KeyboardHandback::activeWindow();
    if (userWentElsewhere(active))
        QMetaObject::invokeMethod(this, &KeyboardReturn::finish, Qt::QueuedConnection);
    // None for a moment between two windows says nothing of who chose the next.
    if (active)
        m_lastActive = active;
    return false;
}

void KeyboardReturn::finish()
{
    if (m_deadline.isActive())
        m_deadline.stop();
    qApp->removeNativeEventFilter(this);
    qApp->removeEventFilter(this);
    disconnect(qGuiApp, nullptr, this, nullptr);
    setParent(nullptr);
    deleteLater();
}
