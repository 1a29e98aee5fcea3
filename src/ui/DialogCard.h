#pragma once

#include <QWidget>

class QVBoxLayout;

// The cream card of a dialog inside a panel, on a Backdrop. An outer band around the drawn card
// holds its shadow; the content sits 20 pixels inside the drawn card. It swallows clicks so they
// do not reach the backdrop.
class DialogCard : public QWidget
{
    Q_OBJECT

public:
    // `width`: of the drawn card, without the shadow band.
    DialogCard(int width, QWidget *parent);

    QVBoxLayout *contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QVBoxLayout *m_layout;
};
