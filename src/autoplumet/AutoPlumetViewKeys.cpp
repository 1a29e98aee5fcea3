#include "autoplumet/AutoPlumetView.h"

#include "autoplumet/AutoPlumetAccessible.h"
#include "autoplumet/AutoPlumetRow.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "autoplumet/KeyCaptureView.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/x11/X11KeyboardGrab.h"
#include "ui/PaintedButton.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>

// The panel's keys: the keyboard grab that brings them while the panel is on screen, and what
// each key does.

void AutoPlumetView::setGrabsKeyboard(bool grabs)
{
    m_grabsKeyboard = grabs;
    if (grabs && !m_keyboardGrab && QGuiApplication::platformName() == QLatin1String("xcb")
        && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        m_keyboardGrab = new X11KeyboardGrab(this);
        connect(m_keyboardGrab, &X11KeyboardGrab::keyPressed, this, &AutoPlumetView::grabbedKeyPressed);
        // Another window has the keys now: they are the user's for it.
        connect(m_keyboardGrab, &X11KeyboardGrab::focusMoved, this, [this] { setAttention(false); });
        if (std::unique_ptr<GlobalPointerMonitor> monitor = GlobalPointerMonitor::createDefault()) {
            m_pointer = monitor.release();
            m_pointer->setParent(this);
            connect(m_pointer, &GlobalPointerMonitor::leftButtonPressed, this, &AutoPlumetView::pointerPressed);
            connect(m_pointer, &GlobalPointerMonitor::otherButtonPressed, this, &AutoPlumetView::pointerPressed);
        }
    }
    updateKeyboardHold();
}

bool AutoPlumetView::holdsKeyboard() const { return m_keyboardGrab && m_keyboardGrab->isHeld(); }

void AutoPlumetView::setAttention(bool onPanel)
{
    m_attention = onPanel;
    updateKeyboardHold();
}

void AutoPlumetView::updateKeyboardHold()
{
    const bool shown = isVisible();
    if (m_pointer) {
        if (shown && m_grabsKeyboard)
            m_pointer->start();
        else
            m_pointer->stop();
    }
    if (!m_keyboardGrab)
        return;
    if (m_grabsKeyboard && shown && m_attention && m_pastesRunning == 0)
        m_keyboardGrab->grab();
    else
        m_keyboardGrab->release();
}

void AutoPlumetView::pointerPressed(QPoint globalPos)
{
    // A click elsewhere is the user going to another window, whether or not a window manager
    // moves the focus with it; a click into the panel brings the keys back here.
    setAttention(window()->frameGeometry().contains(globalPos));
}

void AutoPlumetView::grabbedKeyPressed(int key, quint32 keyCode, quint32 state)
{
    Qt::KeyboardModifiers modifiers;
    for (const HotkeyKeys::Modifier &modifier : HotkeyKeys::modifiers()) {
        if (state & modifier.x11Mask)
            modifiers |= modifier.qt;
    }
    // The key as the layout types it; the keycode stays for the open-panel chord, a key position.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, keyCode, 0, state);
    keyPressEvent(&event);
}

bool AutoPlumetView::event(QEvent *event)
{
    // Tab moves among the panel's own stops, whether the keys come by the focus or by the grab.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void AutoPlumetView::moveKeyboard(bool forward)
{
    // The confirmation keeps the keys on its two buttons; else the list (null), then the header's.
    QList<QAbstractButton *> stops;
    if (m_showClearConfirm) {
        stops = {m_cancelClearButton, m_confirmClearButton};
    } else {
        stops.append(nullptr);
        for (QAbstractButton *button : {m_refreshButton, m_clearButton}) {
            if (button && button->isVisibleTo(this))
                stops.append(button);
        }
    }
    const qsizetype at = stops.indexOf(m_keyButton);
    const qsizetype count = stops.size();
    const qsizetype next = at < 0 ? (forward ? 0 : count - 1) : (at + (forward ? 1 : count - 1)) % count;
    setKeyboardButton(stops.at(next));
}

void AutoPlumetView::setKeyboardButton(QAbstractButton *button)
{
    if (auto *before = qobject_cast<PaintedButton *>(m_keyButton))
        before->setKeyboardMark(false);
    m_keyButton = button;
    if (auto *now = qobject_cast<PaintedButton *>(button)) {
        now->setKeyboardMark(true);
        AutoPlumetAccessible::announceFocus(now);
    }
    // The chosen entry is marked only while the keys act on the list: Return does what the mark
    // says.
    if (m_selected >= 0 && m_selected < m_slots.size()) {
        AutoPlumetRow *row = m_slots.at(m_selected).row;
        if (row && row->isSelected() != !button) {
            row->setSelected(!button);
            AutoPlumetAccessible::announceChoice(row, !button);
        }
    }
}

void AutoPlumetView::keyPressEvent(QKeyEvent *event)
{
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    const bool backward = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
    const bool press = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (m_showClearConfirm) {
        if (event->key() == Qt::Key_Escape)
            setShowClearConfirm(false);
        else if (tab)
            moveKeyboard(!backward);
        else if (press && m_keyButton)
            m_keyButton->click();
        event->accept();
        return;
    }
    // The open-panel shortcut reaches the panel, not the desktop, while the panel holds the keyboard.
    if (m_service) {
        const std::optional<Hotkey> chord = KeyCaptureView::hotkeyFor(*event);
        if (chord && *chord == m_service->hotkeys().binding(HotkeyAction::openPanel)) {
            Q_EMIT closeRequested();
            return;
        }
    }
    if (tab) {
        moveKeyboard(!backward);
        return;
    }
    if (press && m_keyButton) {
        m_keyButton->click();
        return;
    }
    const bool list = content() == Content::history && m_service;
    const qsizetype count = list ? m_service->items().size() : 0;
    const bool chosen = m_selected >= 0 && m_selected < count && !m_keyButton;
    switch (event->key()) {
    case Qt::Key_Escape: Q_EMIT closeRequested(); return;
    case Qt::Key_Down:
        setKeyboardButton(nullptr);
        if (count > 0)
            select(std::min(m_selected + 1, count - 1));
        return;
    case Qt::Key_Up:
        setKeyboardButton(nullptr);
        if (count > 0)
            select(std::max<qsizetype>(m_selected - 1, 0));
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!chosen)
            return;
        // Where nothing can be pasted at the cursor, Return puts the entry on the clipboard.
        if ((event->modifiers() & Qt::ShiftModifier) || isHistoryOnly()) {
            copyItem(m_service->items().at(m_selected));
            return;
        }
        // The panel goes, and the keyboard with it, before the paste: the program pasted into is
        // where the user types next.
        m_attention = false;
        updateKeyboardHold();
        Q_EMIT closeRequested();
        pasteItem(m_service->items().at(m_selected));
        return;
    case Qt::Key_Delete:
        if (chosen)
            m_service->deleteItem(m_service->items().at(m_selected));
        return;
    default: QWidget::keyPressEvent(event);
    }
}
