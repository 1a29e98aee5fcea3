#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

// The provider the user picked on the sign-in buttons. It travels with the sign-in into the
// authorization request, where its raw value asks the auth service to open that provider's page.
// Where no button was chosen, callers pass an empty std::optional<ProviderHint>.
enum class ProviderHint {
    apple,  // "apple"
    google, // "google"
    email,  // "email"
};

namespace ProviderHints {

QString rawValue(ProviderHint hint);
// Exact, case-sensitive match of the raw value, else nothing.
std::optional<ProviderHint> fromRawValue(QStringView raw);
// The three cases in declaration order.
QList<ProviderHint> allCases();

} // namespace ProviderHints

inline size_t qHash(ProviderHint hint, size_t seed = 0) noexcept { return ::qHash(static_cast<int>(hint), seed); }
