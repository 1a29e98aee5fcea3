#pragma once

#include <QWidget>

// The floating panel window: frameless, 360 × 520 (less on a small screen), above other windows,
// without a task-bar button or a pager entry.
// Opening it gives it the keyboard, so the notes can be worked from the keys at once; whoever
// opens it hands the keyboard back to the application before it when it closes. It is only ever
// shown and hidden, never closed.
class MenuBarPanel : public QWidget
{
    Q_OBJECT

public:
    explicit MenuBarPanel(QWidget *parent = nullptr);

    // Puts the content in; the panel owns it and keeps it at its own size.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // Shows the panel at a frame (its size too) and makes it the active window.
    void showAt(const QRect &frame);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_content = nullptr;
};
