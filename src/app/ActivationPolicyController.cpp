/*
 * Keeps at most one pending demotion, as a single-shot timer held through a QPointer. Every
 * promotion and every new demotion first stops and discards it, so the latest request wins. A
 * demotion checks again when it fires and leaves the policy alone while an ordinary window is
 * visible.
 */
#include "app/ActivationPolicyController.h"

#include "platform/AppActivation.h"

#include <QTimer>

ActivationPolicyController::ActivationPolicyController(int idleDelayMs, QObject *parent)
    : QObject(parent)
    , m_idleDelayMs(idleDelayMs)
{
}

bool ActivationPolicyController::hasPendingDemotion() const { return m_demoteWorkItem && m_demoteWorkItem->isActive(); }

void ActivationPolicyController::cancelPendingDemotion()
{
    // The QPointer reads null once a fired timer has been deleted, so only a live timer is stopped
    // and released.
    if (m_demoteWorkItem) {
        m_demoteWorkItem->stop();
        m_demoteWorkItem->deleteLater();
    }
    m_demoteWorkItem.clear();
}

void ActivationPolicyController::promote()
{
    AppActivation &app = AppActivation::shared();
    // The policy is set only when it differs, but activation runs on every call, so a call while
    // already regular still brings the application forward.
    if (app.policy() != ActivationPolicy::Regular)
        app.setPolicy(ActivationPolicy::Regular);
    app.activateIgnoringOtherApps();
}

void ActivationPolicyController::promoteNow()
{
    cancelPendingDemotion();
    promote();
}

void ActivationPolicyController::promoteForWindow()
{
    cancelPendingDemotion();
    QTimer::singleShot(0, this, [this] { promote(); });
}

void ActivationPolicyController::demoteWhenIdle(bool immediately)
{
    cancelPendingDemotion();
    // Even an immediate demotion waits for the next turn: from a will-close handler the closing
    // window is still visible during the call.
    auto *item = new QTimer(this);
    item->setSingleShot(true);
    item->setInterval(immediately ? 0 : m_idleDelayMs);
    // The handler captures only the timer, which frees itself once it has fired.
    connect(item, &QTimer::timeout, this, [item] {
        item->deleteLater();
        AppActivation &app = AppActivation::shared();
        if (app.hasVisibleOrdinaryWindow())
            return;
        app.setPolicy(ActivationPolicy::Accessory);
    });
    m_demoteWorkItem = item;
    item->start();
}
