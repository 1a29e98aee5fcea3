#pragma once

#include "account/CorvaneJSON.h"

#include <QList>
#include <QString>

#include <optional>

// The sign-in flow. aswas and loopback both run the window-presented authorization;
// systemBrowser runs it in the default browser with the redirect coming back through the URL scheme.
enum class AuthScheme {
    aswas,         // "aswas"
    loopback,      // "loopback"
    systemBrowser, // "systemBrowser"
};

namespace AuthSchemes {

QString rawValue(AuthScheme scheme);
// Exact, case-sensitive match of the raw value, else nothing.
std::optional<AuthScheme> fromRawValue(const QString &raw);
QList<AuthScheme> allCases();

AuthScheme fromJson(const QJsonValue &value, const QStringList &codingPath);
inline QJsonValue toJson(AuthScheme scheme) { return rawValue(scheme); }

} // namespace AuthSchemes

template <>
struct CorvaneCoding<AuthScheme>
{
    static AuthScheme fromJson(const QJsonValue &value, const QStringList &codingPath)
    {
        return AuthSchemes::fromJson(value, codingPath);
    }
    static QJsonValue toJson(AuthScheme value) { return AuthSchemes::toJson(value); }
};
