#pragma once

#include <QAbstractButton>

// The small star that pins a note to the top of the list or unpins it: gold and filled when pinned,
// a faint outline when not. It only reports the click; the caller changes the note. Tab reaches
// it (with a focus ring); Return or Space presses it.
class PlumetPinButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PlumetPinButton(QWidget *parent = nullptr);

    void setPinned(bool pinned);
    bool isPinned() const { return m_pinned; }

    QSize sizeHint() const override { return QSize(24, 24); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_pinned = false;
};
