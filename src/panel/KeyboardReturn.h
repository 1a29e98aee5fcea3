#pragma once

#include <QAbstractNativeEventFilter>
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
// hides, when another window of ours takes the keyboard, when, once the keyboard is back, the
// window manager makes another program's window the active one (the user chose it with a task
// list, or with an Alt+Tab whose keys went elsewhere: the application sees neither), or after a
// few seconds.
class KeyboardReturn : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Starts returning the keyboard to `target` (replacing a return under way to its window).
    static void start(QWidget *target);
    // The return under way to `window`, or null.
    static KeyboardReturn *running(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit KeyboardReturn(QWidget *target);
    ~KeyboardReturn() override;
    void take();
    void focusWindowChanged(QWindow *window);
    // The panel has the keyboard again: notes which window the window manager names active now.
    void keyboardBack();
    // Whether the window manager, naming `active` (an X window id) the active window, went to
    // another program at the user's word since the keyboard came back.
    bool userWentElsewhere(quint64 active) const;
    void finish();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_window;
    QTimer m_deadline;
    int m_requests = 0;
    bool m_back = false;
    quint64 m_activeWhenBack = 0;
    // The last window the window manager named active.
    quint64 m_lastActive = 0;
};
