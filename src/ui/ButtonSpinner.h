#pragma once

#include <QObject>

class QAbstractButton;
class QTimer;

// A small spinner that turns as the button's icon, beside its text, while some work runs; the
// button shows no icon otherwise. It belongs to the button.
class ButtonSpinner : public QObject
{
    Q_OBJECT

public:
    explicit ButtonSpinner(QAbstractButton *button);

    void setRunning(bool running);
    bool isRunning() const;

private:
    void showFrame();

    QAbstractButton *m_button;
    QTimer *m_timer;
    int m_frame = 0;
};
