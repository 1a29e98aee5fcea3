/*
 * Animates a spinner as a button's icon. setRunning(true) draws frame 0 and starts a timer that
 * advances the frame every 80 ms, and showFrame() repaints the ring at that step into a pixmap set
 * as the icon. setRunning(false) stops the timer and clears the icon. The object is the button's
 * child, so it is deleted with it.
 */
#include "ui/ButtonSpinner.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QTimer>

namespace {

constexpr int kSize = 12;
constexpr int kFrames = 12;
constexpr int kFrameMs = 80;

} // namespace

ButtonSpinner::ButtonSpinner(QAbstractButton *button)
    : QObject(button)
    , m_button(button)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Wraps after the twelfth frame, so the frame stays within 0..11.
        m_frame = (m_frame + 1) % kFrames;
        showFrame();
    });
}

bool ButtonSpinner::isRunning() const { return m_timer->isActive(); }

void ButtonSpinner::setRunning(bool running)
{
    if (running == isRunning())
        return;
    if (!running) {
        m_timer->stop();
        m_button->setIcon(QIcon());
        return;
    }
    m_frame = 0;
    m_button->setIconSize(QSize(kSize, kSize));
    showFrame();
    m_timer->start();
}

void ButtonSpinner::showFrame()
{
    const qreal ratio = m_button->devicePixelRatioF();
    // A pixmap sized in device pixels: at ratio 2 it is 24×24 but draws as 12 logical pixels.
    QPixmap pixmap(QSize(kSize, kSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_button->palette().color(QPalette::ButtonText), 1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // A three-quarter ring that turns one step clockwise per frame.
    const int start = 90 - m_frame * (360 / kFrames);
    // drawArc takes sixteenths of a degree and turns clockwise for a negative span. Frame 3 starts
    // at 90 − 3·30 = 0°, three o'clock.
    painter.drawArc(QRectF(1.5, 1.5, kSize - 3, kSize - 3), start * 16, -270 * 16);
    painter.end();
    m_button->setIcon(QIcon(pixmap));
}
