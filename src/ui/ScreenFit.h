#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps a top-level window of a fixed preferred size inside the work area of its screen, the
// window manager's frame included: smaller where the area is smaller (its content scrolls), moved
// in where it would stick out. The frame is known only once the window is mapped, so it fits the
// window again when the frame appears or changes, and when the window moves to another screen.
class ScreenFit : public QObject
{
    Q_OBJECT

public:
    // Fits and centres `window` now, and keeps it fitted; the fitter is the window's child.
    static ScreenFit *install(QWidget *window, const QSize &preferred);

    // `preferred`, bounded by the room the frame leaves in `area`.
    static QSize fitted(const QSize &preferred, const QRect &area, const QMargins &frame);
    // `outer` moved wholly inside `area`; its top left wins where it is larger.
    static QRect keptInside(QRect outer, const QRect &area);
    // The work area of the window's screen (else the primary screen's); empty without a screen.
    static QRect workArea(const QWidget *window);
    // The window manager's frame around `window`; zero until it is framed.
    static QMargins frameOf(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ScreenFit(QWidget *window, const QSize &preferred);
    void fit(bool centre);

    QWidget *m_window;
    QSize m_preferred;
    QMargins m_frame;
    bool m_followsScreen = false;
};
