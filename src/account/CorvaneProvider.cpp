/*
 * Converts each CorvaneProvider case to and from its raw text through one table, so rawValue,
 * allCases and fromRawValue all read the same pairs. fromJson first decodes a string, then looks
 * it up in that table.
 */
#include "account/CorvaneProvider.h"

#include "account/CorvaneJSON.h"
#include "platform/EnumText.h"

namespace {
// These strings are the JSON form that gets stored and sent. Renaming a case leaves them alone,
// but editing a string here changes the wire format.
constexpr auto kRawValues = enumTextTable<CorvaneProvider>({{CorvaneProvider::password, u"password"},
                                                            {CorvaneProvider::emailLink, u"email-link"},
                                                            {CorvaneProvider::google, u"google.com"},
                                                            {CorvaneProvider::apple, u"apple.com"},
                                                            {CorvaneProvider::passkey, u"passkey"}});
} // namespace

namespace CorvaneProviders {

QString rawValue(CorvaneProvider provider) { return kRawValues.text(provider); }

QList<CorvaneProvider> allCases() { return kRawValues.values(); }

std::optional<CorvaneProvider> fromRawValue(const QString &raw) { return kRawValues.value(raw); }

CorvaneProvider fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    // The lookup below is exact, so "Google.com" or "email_link" finds no case and reaches the
    // throw.
    const QString raw = CorvaneJSON::decodeString(value, codingPath);
    if (const auto p = fromRawValue(raw))
        return *p;
    // The message includes the rejected text, so a log shows which value was refused.
    throw CorvaneCodingError(CorvaneCodingError::Kind::dataCorrupted, codingPath,
                             QStringLiteral("Cannot initialize CorvaneProvider from invalid String value ") + raw);
}

} // namespace CorvaneProviders
