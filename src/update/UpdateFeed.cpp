/*
 * Opens and reads the signed update feed. open caps the body size, parses the JSON envelope,
 * strictly base64-decodes the payload and signature, and checks the Ed25519 signature with
 * OpenSSL. Only then does it parse the payload's items, skipping entries whose version, channel or
 * download address fails. bestUpdate then picks the highest version above the current one among
 * items of the default channel and the allowed channels. decodePublicKey turns the configured key
 * text into the raw bytes that verify expects.
 */
#include "update/UpdateFeed.h"

#include "platform/ServiceConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <memory>

namespace {

// These are the raw Ed25519 sizes: a public key is 32 bytes and a signature is 64.
constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;
// A feed is a short list; anything far larger is not one.
constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

// A missing or non-string value, or any invalid base64, gives nullopt instead of a partial decode.
std::optional<QByteArray> strictBase64(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const auto result
        = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

} // namespace

namespace UpdateFeed {

QByteArray decodePublicKey(const QString &base64)
{
    // Trimming lets the configured key text carry surrounding whitespace or a trailing newline.
    const auto key
        = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Bad base64 and a wrong length both give an empty array, which verify then rejects by its
    // size.
    if (!key || (*key).size() != kKeyBytes)
        return {};
    return *key;
}

bool verify(const QByteArray &payload, const QByteArray &signature, const QByteArray &publicKey)
{
    // These size checks come first, so OpenSSL only ever sees a key and signature of the exact raw
    // lengths.
    if (publicKey.size() != kKeyBytes || signature.size() != kSignatureBytes)
        return false;
    // The unique_ptrs release the key and context through OpenSSL's free functions on every
    // return.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signs the message itself, so no digest is named and one-shot verification runs over
    // the whole payload.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only a result of 1 counts: 0 is a bad signature, and negative values are errors.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(payload.constData()),
                            size_t(payload.size()))
        == 1;
}

std::optional<QList<UpdateItem>> parseItems(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    // Anything other than an object holding an items array is not a feed.
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(u"items").isArray())
        return std::nullopt;

    // A version has one to four dot-separated numeric parts of at most nine digits each; for
    // example "2.10.3" passes, while "2.10.3-beta" and "v2" do not.
    static const QRegularExpression versionPattern(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    QList<UpdateItem> items;
    const QJsonArray array = doc.object().value(u"items").toArray();
    for (const QJsonValue &v : array) {
        // A non-object element reads as an empty object, whose missing version fails the pattern
        // and skips it.
        const QJsonObject o = v.toObject();
        UpdateItem item;
        item.versionText = o.value(u"version").toString();
        if (!versionPattern.match(item.versionText).hasMatch())
            continue;
        item.version = QVersionNumber::fromString(item.versionText);
        const QJsonValue channel = o.value(u"channel");
        // An absent channel gives an empty string, the default channel; a present non-string
        // channel, null included, skips the item.
        if (!channel.isUndefined() && !channel.isString())
            continue;
        item.channel = channel.toString();
        // Only a web page is ever opened from the feed: no other scheme, nothing to run.
        item.downloadUrl = QUrl(o.value(u"downloadUrl").toString(), QUrl::StrictMode);
        if (!ServiceConfig::isAcceptableAddress(item.downloadUrl))
            continue;
        // Notes are empty when absent or not a string.
        item.notes = o.value(u"notes").toString();
        items.append(item);
    }
    return items;
}

Contents open(const QByteArray &body, const QByteArray &publicKey)
{
    // The size is checked before parsing, so an oversized body is never parsed.
    if (body.size() > kMaxBodyBytes)
        return {Error::Malformed, {}};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {Error::Malformed, {}};
    const auto payload = strictBase64(doc.object().value(u"payload"));
    const auto signature = strictBase64(doc.object().value(u"signature"));
    if (!payload || !signature)
        return {Error::Malformed, {}};
    // Nothing of the payload is read before its signature holds.
    if (!verify(*payload, *signature, publicKey))
        return {Error::BadSignature, {}};
    auto items = parseItems(*payload);
    if (!items)
        return {Error::Malformed, {}};
    return {Error::None, *items};
}

std::optional<UpdateItem> bestUpdate(const QList<UpdateItem> &items, const QVersionNumber &current,
                                     const QSet<QString> &allowedChannels)
{
    std::optional<UpdateItem> best;
    for (const UpdateItem &item : items) {
        // An empty channel is always eligible; a named channel only when it is allowed.
        if (!item.channel.isEmpty() && !allowedChannels.contains(item.channel))
            continue;
        if (QVersionNumber::compare(item.version, current) <= 0)
            continue;
        // Ties keep the earlier item; for example, current 1.0 with items 1.1, 2.0 and 1.5 picks
        // 2.0.
        if (!best || QVersionNumber::compare(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace UpdateFeed
