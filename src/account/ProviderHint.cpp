/*
 * Maps each ProviderHint case to a lower-case name through one table;
 * authorizationAdditionalParameters sends these names as the "provider" parameter.
 */
#include "account/ProviderHint.h"

#include "platform/EnumText.h"

namespace ProviderHints {

namespace {
constexpr auto kNames = enumTextTable<ProviderHint>(
    {{ProviderHint::apple, u"apple"}, {ProviderHint::google, u"google"}, {ProviderHint::email, u"email"}});
} // namespace

QString rawValue(ProviderHint hint) { return kNames.text(hint); }

std::optional<ProviderHint> fromRawValue(QStringView raw) { return kNames.value(raw); }

QList<ProviderHint> allCases() { return kNames.values(); }

} // namespace ProviderHints
