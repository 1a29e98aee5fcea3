#include "ui/PaintedButton.h"

#include "ui/PanelStyle.h"

#include <QPainter>
#include <QPainterPath>

PaintedButton::PaintedButton(PaintFn paint, QWidget *parent)
    : QAbstractButton(parent)
    , m_paint(std::move(paint))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

PaintedButton *PaintedButton::dialogButton(const QString &text, const QColor &fill, const QColor &textColor,
                                           QWidget *parent)
{
    auto *button = new PaintedButton(
        [fill, textColor](QPainter &p, const QRectF &r, const QAbstractButton &b) {
            QPainterPath shape;
            shape.addRoundedRect(r, 9, 9);
            p.fillPath(shape, fill);
            p.setPen(textColor);
            p.setFont(PanelStyle::font(13, QFont::DemiBold));
            p.drawText(r, Qt::AlignCenter, b.text());
        },
        parent);
    button->setText(text);
    button->setMinimumHeight(38);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setHint(QSize(100, 38));
    return button;
}

void PaintedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_paint(p, QRectF(rect()), *this);
    if (isDown()) {
        // Pressed: a light shade over the button's drawing.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(rect(), QColor(0, 0, 0, 24));
    }
}
