/*
 * Saves a binding as compact JSON with two whole numbers, reads it back strictly, and renders it
 * for people, taking the modifier order from HotkeyKeys::modifiers() and the key names from
 * keyName.
 */
#include "autoplumet/Hotkey.h"

#include "autoplumet/HotkeyKeys.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

const QString kKeyCode = QStringLiteral("keyCode");
const QString kModifiers = QStringLiteral("modifiers");

// Accepts only a JSON number that is whole and within quint32: 768 passes, while -1, 2.5,
// 4294967296 and the string "8" give nothing.
std::optional<quint32> wholeNumber(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > 4294967295.0 || std::trunc(number) != number)
        return std::nullopt;
    return quint32(number);
}

} // namespace

QString Hotkey::displayString() const
{
    QString text;
    for (const HotkeyKeys::Modifier &modifier : HotkeyKeys::modifiers()) {
        if (modifiers & modifier.mask)
            text += modifier.name + QLatin1Char('+');
    }
    return text + keyName(keyCode);
}

QByteArray Hotkey::toJson() const
{
    // Widened to qint64 so codes above the int range are written as plain non-negative numbers.
    const QJsonObject object{{kKeyCode, qint64(keyCode)}, {kModifiers, qint64(modifiers)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Hotkey> Hotkey::fromJson(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto keyCode = wholeNumber(object, kKeyCode);
    const auto modifiers = wholeNumber(object, kModifiers);
    if (!keyCode || !modifiers)
        return std::nullopt;
    return Hotkey{*keyCode, *modifiers};
}

QString keyName(quint32 keyCode)
{
    // A table entry with an empty name falls through like an unknown code: code 10 shows "Key 10".
    if (const HotkeyKeys::Key *key = HotkeyKeys::find(keyCode); key && !key->name.isEmpty())
        return key->name;
    return QStringLiteral("Key %1").arg(keyCode);
}
