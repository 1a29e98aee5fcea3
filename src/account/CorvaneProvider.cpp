#include "account/CorvaneProvider.h"

#include "account/CorvaneJSON.h"

namespace CorvaneProviders {

QString rawValue(CorvaneProvider provider)
{
    switch (provider) {
    case CorvaneProvider::password: return QStringLiteral("password");
    case CorvaneProvider::emailLink: return QStringLiteral("email-link");
    case CorvaneProvider::google: return QStringLiteral("google.com");
    case CorvaneProvider::apple: return QStringLiteral("apple.com");
    case CorvaneProvider::passkey: return QStringLiteral("passkey");
    }
    return {};
}

QList<CorvaneProvider> allCases()
{
    return {CorvaneProvider::password, CorvaneProvider::emailLink, CorvaneProvider::google, CorvaneProvider::apple,
            CorvaneProvider::passkey};
}

std::optional<CorvaneProvider> fromRawValue(const QString &raw)
{
    for (CorvaneProvider p : allCases()) {
        if (rawValue(p) == raw)
            return p;
    }
    return std::nullopt;
}

CorvaneProvider fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    const QString raw = CorvaneJSON::decodeString(value, codingPath);
    if (const auto p = fromRawValue(raw))
        return *p;
    throw CorvaneCodingError(CorvaneCodingError::Kind::dataCorrupted, codingPath,
                             QStringLiteral("Cannot initialize CorvaneProvider from invalid String value ") + raw);
}

} // namespace CorvaneProviders
