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

// The running system's version as "major.minor.patch": the kernel's on this platform.
QString systemVersion();
// "major.minor.patch" from the leading numbers of `text` ("6.1.0-18-amd64" gives "6.1.0"); a
// missing part is 0, and text that does not start with a number gives "0.0.0".
QString systemVersionFrom(const QString &text);

namespace Analytics {
// Base address (scheme and host) of the analytics ingestion service: configuration, empty when
// none is configured.
QString postHogHost();
} // namespace Analytics

} // namespace Constants
