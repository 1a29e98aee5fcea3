/*
 * An application-wide filter that handles Return and Enter on a focused button before the button
 * sees them.
 */
#include "ui/ReturnKeyPolicy.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

void ReturnKeyPolicy::install()
{
    static ReturnKeyPolicy *policy = nullptr;
    // The static pointer makes repeat calls do nothing; without an application object nothing is
    // installed.
    if (policy || !qApp)
        return;
    policy = new ReturnKeyPolicy(qApp);
    qApp->installEventFilter(policy);
}

bool ReturnKeyPolicy::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || !button->hasFocus())
        return false;
    if (button->isCheckable()) {
        // Not the button's key: on to its parents, as under styles without Return as a press key.
        event->ignore();
        // Returning true hides the key from the button, while the ignored event still travels up
        // to the parents.
        return true;
    }
    // Only the first press clicks; releases and repeats are swallowed, so the button's own key
    // handling never runs.
    if (event->type() == QEvent::KeyPress && button->isEnabled() && !key->isAutoRepeat())
        button->click();
    return true;
}
