/*
 * Holds the process-wide AppActivation: shared() returns the installed instance, else a built-in
 * default whose activation and window hooks do nothing.
 */
#include "platform/AppActivation.h"

namespace {

AppActivation g_default;
AppActivation *g_current = &g_default;

} // namespace

AppActivation &AppActivation::shared() { return *g_current; }

void AppActivation::setShared(AppActivation *activation) { g_current = activation ? activation : &g_default; }

ActivationPolicy AppActivation::policy() const { return m_policy; }

void AppActivation::setPolicy(ActivationPolicy policy)
{
    // Setting the current policy again returns early, so applyPolicy runs only on a real change.
    if (policy == m_policy)
        return;
    m_policy = policy;
    applyPolicy(policy);
}

void AppActivation::activateIgnoringOtherApps() {}

bool AppActivation::hasVisibleOrdinaryWindow() const { return false; }

void AppActivation::applyPolicy(ActivationPolicy) {}
