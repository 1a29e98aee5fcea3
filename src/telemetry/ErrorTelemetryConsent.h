#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Whether anonymous error reports may be collected. The user's stored choice wins; before any
// choice reporting is on, except on a device the region probe placed in the EU. State lives in the
// preferences, the region answer among it: the probe hands its answer in (storeRegion) and never
// the other way round. Every operation is static and safe on any thread.
//
// shared() exists only for its signal: turnedOff() fires exactly when isEnabled() changes from
// true to false, through setEnabled(false) or a region answer stored while no choice is, so that
// what was collected under the old answer can be dropped.
class ErrorTelemetryConsent : public QObject
{
    Q_OBJECT

public:
    struct Keys
    {
        Keys() = delete;
        inline static const QString enabled = QStringLiteral("corvane.error_telemetry_enabled");
        inline static const QString optOutShown = QStringLiteral("corvane.error_telemetry_opt_out_shown");
        inline static const QString euOptInShown = QStringLiteral("corvane.error_telemetry_eu_optin_shown");
        inline static const QString resolvedIsEU = QStringLiteral("corvane.error_telemetry_eu_region");
    };

    static ErrorTelemetryConsent &shared();

    static bool isEnabled();
    static void setEnabled(bool enabled);
    static bool shouldShowOptOutNote();
    static void markOptOutNoteShown();
    static bool shouldShowEUOptIn();
    static void markEUOptInShown();

    // Stores the region answer (the region probe's only write), signalling when that turns reporting off.
    static void storeRegion(bool isEU);
    // The last stored region answer; nothing before the first.
    static std::optional<bool> storedRegionIsEU();

Q_SIGNALS:
    void turnedOff();

private:
    ErrorTelemetryConsent() = default;
    // Runs `change` and signals when it turned isEnabled() from true to false.
    template <typename Change>
    static void changeState(Change change);
};
