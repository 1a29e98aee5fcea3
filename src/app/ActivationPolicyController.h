#pragma once

#include <QObject>
#include <QPointer>

class QTimer;

// Switches the application between the regular and the accessory policy while its ordinary
// windows (the first-run gate, Settings) come and go. The switch back is delayed and
// cancellable, so closing one window and opening another does not make the taskbar entry flicker.
class ActivationPolicyController : public QObject
{
    Q_OBJECT

public:
    // `idleDelayMs`: the delay of a non-immediate demotion.
    explicit ActivationPolicyController(int idleDelayMs = 200, QObject *parent = nullptr);

    // Cancels a pending demotion, becomes regular (when not already) and activates, at once.
    void promoteNow();
    // Cancels a pending demotion at once; the promotion itself runs on the next turn of the loop.
    void promoteForWindow();
    // Schedules the demotion: after 0 s when immediately, else after the idle delay. When it runs
    // it turns the application into an accessory unless an ordinary window is still visible.
    void demoteWhenIdle(bool immediately);

    bool hasPendingDemotion() const;

private:
    void cancelPendingDemotion();
    void promote();

    QPointer<QTimer> m_demoteWorkItem;
    const int m_idleDelayMs;
};
