#include "account/AuthScheme.h"

#include "platform/EnumText.h"

namespace {
constexpr auto kRawValues = enumTextTable<AuthScheme>({{AuthScheme::aswas, u"aswas"},
                                                       {AuthScheme::loopback, u"loopback"},
                                                       {AuthScheme::systemBrowser, u"systemBrowser"}});
} // namespace

namespace AuthSchemes {

QString rawValue(AuthScheme scheme) { return kRawValues.text(scheme); }

QList<AuthScheme> allCases() { return kRawValues.values(); }

std::optional<AuthScheme> fromRawValue(const QString &raw) { return kRawValues.value(raw); }

AuthScheme fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    const QString raw = CorvaneJSON::decodeString(value, codingPath);
    if (const auto s = fromRawValue(raw))
        return *s;
    throw CorvaneCodingError(CorvaneCodingError::Kind::dataCorrupted, codingPath,
                             QStringLiteral("Cannot initialize AuthScheme from invalid String value ") + raw);
}

} // namespace AuthSchemes
