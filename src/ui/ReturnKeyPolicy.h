#pragma once

#include <QObject>

// One meaning for Return on a focused button, whatever the desktop's style and theme: it presses a
// push button (some styles press only a dialog's default button, others every button), and it
// never ticks a check box or a radio button (some themes count Return as a press key): there it
// goes on to the window, as when nothing has the focus. Installed once on the application.
class ReturnKeyPolicy : public QObject
{
    Q_OBJECT

public:
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
