#pragma once

#include <QPointer>
#include <QWidget>

// The dimmed layer under a dialog card. It covers its parent while shown, takes the keyboard (so
// Escape and Return answer the dialog, not a text field behind it) and reports a click on itself;
// a DialogCard on it keeps its own clicks.
class Backdrop : public QWidget
{
    Q_OBJECT

public:
    explicit Backdrop(QWidget *parent);

    // Covers the parent, centres `card` on it and shows both with the keyboard focus.
    void present(QWidget *card);
    // Hides again and gives the keyboard back to the widget that had it before present(); when
    // that one is gone or hidden, to the parent. Hiding a focused widget would instead pass the
    // focus on as a Tab would, and a line edit reached that way selects all its text.
    void dismiss();

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> m_previousFocus;
};
