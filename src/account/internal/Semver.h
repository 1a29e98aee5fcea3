#pragma once

#include <QString>

// Comparison of dotted version texts.
namespace Semver {

// -1 when `a` is the lower version, 0 when equal, 1 when higher. Pieces between dots are decimal
// integers (an optional sign allowed); a piece that is not wholly one counts as 0 ("3-beta",
// "rc1"), empty pieces are dropped and missing positions count as 0, so 1.2 equals 1.2.0.
int compare(const QString &a, const QString &b);

} // namespace Semver
