#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;
class QWindow;

// Brings the keyboard back to a control of the panel after a dialog of ours (a file chooser) that
// had it has closed. The window manager decides where the keyboard goes when a window goes, and
// some (xfwm4) hand it to another program's window and refuse the panel's request for it, in
// whichever order the requests reach them. So the request is repeated each time the keyboard
// leaves the application while the return is under way, and the control gets it once the panel
// has it. The return ends at the user's first key or click in the application, when the panel
// hides, when another window of ours takes the keyboard, or after a few seconds.
class KeyboardReturn : public QObject
{
    Q_OBJECT

public:
    // Starts returning the keyboard to `target` (replacing a return under way to its window).
    static void start(QWidget *target);
    // The return under way to `window`, or null.
    static KeyboardReturn *running(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KeyboardReturn(QWidget *target);
    void take();
    void focusWindowChanged(QWindow *window);
    void finish();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_window;
    QTimer m_deadline;
    int m_requests = 0;
};
