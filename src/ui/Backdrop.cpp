#include "ui/Backdrop.h"

#include <QMouseEvent>
#include <QPainter>

Backdrop::Backdrop(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void Backdrop::present(QWidget *card)
{
    if (QWidget *host = parentWidget())
        setGeometry(host->rect());
    card->adjustSize();
    card->move((width() - card->width()) / 2, (height() - card->height()) / 2);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void Backdrop::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.32f));
}

void Backdrop::mousePressEvent(QMouseEvent *event) { event->accept(); }

void Backdrop::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}
