/*
 * Draws a 12-pixel star centred in a fixed 24-pixel square, gold and filled when pinned and a
 * half-opaque outline otherwise, with a focus mark while it has focus. setPinned changes tooltip,
 * accessible name and look together.
 */
#include "panel/PlumetPinButton.h"

#include "notes/PlumetTheme.h"
#include "ui/FocusMark.h"
#include "ui/PanelIcons.h"
#include "ui/PanelStyle.h"

#include <QKeyEvent>
#include <QPainter>

PlumetPinButton::PlumetPinButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    // Tab only: a mouse click does not take the keyboard.
    setFocusPolicy(Qt::TabFocus);
    setPinned(false);
}

void PlumetPinButton::setPinned(bool pinned)
{
    m_pinned = pinned;
    setToolTip(pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to top"));
    setAccessibleName(pinned ? QStringLiteral("Unpin Plumet") : QStringLiteral("Pin Plumet to top"));
    update();
}

void PlumetPinButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF glyph(6, 6, 12, 12);
    if (m_pinned)
        PanelIcons::drawStar(p, glyph, PlumetTheme::pinGold(), true);
    else
        PanelIcons::drawStar(p, glyph, PanelStyle::withOpacity(PlumetTheme::ink(), 0.5), false);
    if (hasFocus())
        FocusMark::draw(p, QRectF(rect()));
}

void PlumetPinButton::keyPressEvent(QKeyEvent *event)
{
    // Return or Enter, keypad Enter included, with no other modifier clicks at once; any other key
    // goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
