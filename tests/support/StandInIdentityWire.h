#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Small pieces of the identity stand-in's wire format, shared by its endpoint families.
namespace StandInIdentityWire {

// `bytes` random bytes as lower-case hex.
QString randomText(int bytes);
// The service's timestamps: UTC with milliseconds and a "Z".
QString isoDate(const QDateTime &t);
// Unpadded base64url.
QByteArray toBase64Url(const QByteArray &bytes);
// The JSON object of `json`; nothing when it is not one.
std::optional<QJsonObject> compactObject(const QByteArray &json);
QStringList sortedKeys(const QJsonObject &object);

} // namespace StandInIdentityWire
