#include "panel/PlumetPinButton.h"

#include "notes/PlumetTheme.h"
#include "ui/PanelIcons.h"
#include "ui/PanelStyle.h"

#include <QPainter>

PlumetPinButton::PlumetPinButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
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
}
