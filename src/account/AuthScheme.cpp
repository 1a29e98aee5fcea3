#include "account/AuthScheme.h"

namespace AuthSchemes {

QString rawValue(AuthScheme scheme)
{
    switch (scheme) {
    case AuthScheme::aswas: return QStringLiteral("aswas");
    case AuthScheme::loopback: return QStringLiteral("loopback");
    case AuthScheme::systemBrowser: return QStringLiteral("systemBrowser");
    }
    return {};
}

QList<AuthScheme> allCases() { return {AuthScheme::aswas, AuthScheme::loopback, AuthScheme::systemBrowser}; }

std::optional<AuthScheme> fromRawValue(const QString &raw)
{
    for (AuthScheme s : allCases()) {
        if (rawValue(s) == raw)
            return s;
    }
    return std::nullopt;
}

AuthScheme fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    const QString raw = CorvaneJSON::decodeString(value, codingPath);
    if (const auto s = fromRawValue(raw))
        return *s;
    throw CorvaneCodingError(CorvaneCodingError::Kind::dataCorrupted, codingPath,
                             QStringLiteral("Cannot initialize AuthScheme from invalid String value ") + raw);
}

} // namespace AuthSchemes
