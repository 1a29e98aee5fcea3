/*
 * Decides from the stored preferences whether error reports are on, and reports a change from on
 * to off through the shared object's turnedOff() signal. Both writes that can change the outcome,
 * setEnabled and storeRegion, go through changeState, which reads isEnabled() before and after the
 * write under one mutex. The note and opt-in flags are plain reads and writes that never signal.
 */
#include "telemetry/ErrorTelemetryConsent.h"

#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QMutex>

namespace {

// Serialises the writes that can change isEnabled(), so each change is seen exactly once.
QMutex g_changeMutex;

} // namespace

ErrorTelemetryConsent &ErrorTelemetryConsent::shared()
{
    // Lives for the whole process, on the main thread wherever it was first asked for.
    static ErrorTelemetryConsent *instance = [] {
        auto *consent = new ErrorTelemetryConsent;
        // Before a QCoreApplication exists, the object stays on the thread that first asked for
        // it.
        if (QCoreApplication *app = QCoreApplication::instance())
            consent->moveToThread(app->thread());
        return consent;
    }();
    return *instance;
}

template <typename Change>
void ErrorTelemetryConsent::changeState(Change change)
{
    bool turnedOffNow = false;
    {
        QMutexLocker lock(&g_changeMutex);
        // Reading before and after under the same lock means two concurrent writes cannot both see
        // the same true-to-false step.
        const bool before = isEnabled();
        change();
        turnedOffNow = before && !isEnabled();
    }
    // The signal is sent after the lock is released, so a slot that calls setEnabled or
    // storeRegion again does not block on the non-recursive mutex.
    if (turnedOffNow)
        Q_EMIT shared().turnedOff();
}

bool ErrorTelemetryConsent::isEnabled()
{
    const Preferences &prefs = Preferences::shared();
    if (prefs.contains(Keys::enabled))
        return prefs.boolValue(Keys::enabled);
    // With no choice stored, an unknown region (nullopt) or a non-EU answer gives true, and only a
    // stored EU answer gives false.
    return storedRegionIsEU() != std::optional<bool>(true);
}

void ErrorTelemetryConsent::setEnabled(bool enabled)
{
    changeState([enabled] { Preferences::shared().setValue(Keys::enabled, enabled); });
}

bool ErrorTelemetryConsent::shouldShowOptOutNote() { return !Preferences::shared().boolValue(Keys::optOutShown); }

void ErrorTelemetryConsent::markOptOutNoteShown() { Preferences::shared().setValue(Keys::optOutShown, true); }

bool ErrorTelemetryConsent::shouldShowEUOptIn()
{
    const Preferences &prefs = Preferences::shared();
    // The EU prompt is due only while the region is known to be EU and the user has made no
    // choice.
    return storedRegionIsEU() == std::optional<bool>(true) && !prefs.contains(Keys::enabled)
        && !prefs.boolValue(Keys::euOptInShown);
}

void ErrorTelemetryConsent::markEUOptInShown() { Preferences::shared().setValue(Keys::euOptInShown, true); }

void ErrorTelemetryConsent::storeRegion(bool isEU)
{
    changeState([isEU] { Preferences::shared().setValue(Keys::resolvedIsEU, isEU); });
}

std::optional<bool> ErrorTelemetryConsent::storedRegionIsEU()
{
    const Preferences &prefs = Preferences::shared();
    if (!prefs.contains(Keys::resolvedIsEU))
        return std::nullopt;
    return prefs.boolValue(Keys::resolvedIsEU);
}
