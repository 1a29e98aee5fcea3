#pragma once

#include <QString>

// Fixed facts about the application.
namespace Constants {

// "com.corvane.Plumetta": the secret-store service, the journal's subsystem, the desktop entry.
QString bundleIdentifier();

// The marketing version from the build, or "0.1.25" when the build gives none.
QString version();
// The version with the given build value; exposed so the fallback can be checked.
QString versionFrom(const QString &buildVersion);

namespace Analytics {
// Base address (scheme and host) of the analytics ingestion service: configuration, empty when
// none is configured.
QString postHogHost();
} // namespace Analytics

} // namespace Constants
