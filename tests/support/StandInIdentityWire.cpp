#include "support/StandInIdentityWire.h"

#include <QJsonDocument>
#include <QRandomGenerator>

namespace StandInIdentityWire {

QString randomText(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    // The buffer is filled in 32-bit words, bytes / 4 of them; toHex then gives two characters per
    // byte, so 16 bytes become 32 characters.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

QString isoDate(const QDateTime &t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + u'Z'; }

QByteArray toBase64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QJsonObject> compactObject(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A parse error and valid JSON that is an array or a scalar both give nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace StandInIdentityWire
