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
    // The window's focus widget, also while the window is inactive; a second present() keeps the
    // first one's.
    QWidget *focused = window()->focusWidget();
    if (focused && focused != this && !isAncestorOf(focused))
        m_previousFocus = focused;
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void Backdrop::dismiss()
{
    if (isHidden())
        return;
    QWidget *target = m_previousFocus;
    m_previousFocus.clear();
    if (!target || target->window() != window() || !target->isVisibleTo(window()) || !target->isEnabled())
        target = parentWidget();
    // Move the focus before hiding, so the hide has none to pass on.
    QWidget *current = window()->focusWidget();
    if (target && (current == this || isAncestorOf(current)))
        target->setFocus(Qt::OtherFocusReason);
    hide();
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
