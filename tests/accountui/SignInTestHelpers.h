#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace SignInTestHelpers {

// The widget alone, painted onto a transparent image, so fills and their opacity can be read back.
inline QImage renderAlone(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A stand-in application icon: a coloured square with a white disc.
inline QImage appIcon()
{
    QImage image(192, 192, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(232, 120, 60));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(56, 56, 80, 80));
    return image;
}

} // namespace SignInTestHelpers
