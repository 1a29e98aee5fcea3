/*
 * Paints a dialog card inside a wider widget. The widget spans the drawn card plus the shadow
 * band. The layout margins are that band plus 20 px of padding. The paint draws the shadow, the
 * cream fill and a faint ink border on a rounded rectangle inset by the band. Both mouse handlers
 * accept clicks, so the backdrop never gets them.
 */
#include "ui/DialogCard.h"

#include "notes/PlumetTheme.h"
#include "ui/PanelStyle.h"
#include "ui/SoftShadow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// The shadow band around the drawn card.
constexpr QMargins kShadowBand(18, 10, 18, 26);
constexpr int kPadding = 20;
} // namespace

DialogCard::DialogCard(int width, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(kShadowBand + QMargins(kPadding, kPadding, kPadding, kPadding));
    // A card 300 wide gives 300 + 18 + 18 = 336.
    setFixedWidth(width + kShadowBand.left() + kShadowBand.right());
}

void DialogCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).marginsRemoved(QMarginsF(kShadowBand));
    QPainterPath shape;
    shape.addRoundedRect(card, 16, 16);
    SoftShadow::draw(p, shape, 0.22, 18, 8);
    p.fillPath(shape, PlumetTheme::cream());
    p.setPen(QPen(PanelStyle::withOpacity(PlumetTheme::ink(), 0.1), 1));
    p.setBrush(Qt::NoBrush);
    // Inset half a pixel so the 1 px border falls on whole pixels.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
}

void DialogCard::mousePressEvent(QMouseEvent *event) { event->accept(); }

void DialogCard::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
