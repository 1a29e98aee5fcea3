#pragma once

#include "account/CorvaneJSON.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// How the user can sign in to the account. The JSON form is the raw value.
enum class CorvaneProvider {
    password,  // "password"
    emailLink, // "email-link"
    google,    // "google.com"
    apple,     // "apple.com"
    passkey,   // "passkey"
};

namespace CorvaneProviders {

QString rawValue(CorvaneProvider provider);
// The case whose raw value equals the text exactly (case-sensitive), else nothing.
std::optional<CorvaneProvider> fromRawValue(const QString &raw);
// The five cases in declaration order.
QList<CorvaneProvider> allCases();

// A string that is none of the raw values fails as corrupted data.
CorvaneProvider fromJson(const QJsonValue &value, const QStringList &codingPath);
inline QJsonValue toJson(CorvaneProvider provider) { return rawValue(provider); }

} // namespace CorvaneProviders

template <>
struct CorvaneCoding<CorvaneProvider>
{
    static CorvaneProvider fromJson(const QJsonValue &value, const QStringList &codingPath)
    {
        return CorvaneProviders::fromJson(value, codingPath);
    }
    static QJsonValue toJson(CorvaneProvider value) { return CorvaneProviders::toJson(value); }
};
