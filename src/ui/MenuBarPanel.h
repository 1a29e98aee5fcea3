#pragma once

#include <QWidget>

// The floating panel window: frameless, 360 × 520, above other windows, without a taskbar entry.
// It opens without taking the keyboard from the application the user is in; the first click into
// it lets it take the keyboard, so typing in a note works from then on. It is only ever shown and
// hidden, never closed.
class MenuBarPanel : public QWidget
{
    Q_OBJECT

public:
    explicit MenuBarPanel(QWidget *parent = nullptr);

    // Puts the content in; the panel owns it and keeps it 360 × 520.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // Shows the panel at a frame without activating it.
    void showAt(const QRect &frame);
    // Whether the panel currently accepts keyboard focus (after a click into it).
    bool acceptsFocus() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setAcceptsFocus(bool accept);

    QWidget *m_content = nullptr;
};
