#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <optional>

// One offered version of the application, as listed by the signed update feed.
struct UpdateItem
{
    QVersionNumber version;
    QString versionText;
    QString channel; // empty: the default channel
    QUrl downloadUrl;
    QString notes;

    bool operator==(const UpdateItem &) const = default;
};

// The update feed: a JSON envelope {"payload": base64, "signature": base64} whose payload is
// the UTF-8 JSON text {"items": [{"version", "channel"?, "downloadUrl", "notes"?}, ...]} and
// whose signature is the Ed25519 signature of the payload bytes.
namespace UpdateFeed {

enum class Error { None, Malformed, BadSignature };

struct Contents
{
    Error error = Error::None;
    QList<UpdateItem> items;
};

// A base64 text of a raw 32-byte Ed25519 public key; empty when it is not one.
QByteArray decodePublicKey(const QString &base64);
bool verify(const QByteArray &payload, const QByteArray &signature, const QByteArray &publicKey);
// Reads the items of a verified payload; items without a usable version or download page are
// skipped. std::nullopt when the payload is not a feed at all.
std::optional<QList<UpdateItem>> parseItems(const QByteArray &payload);
// Checks the envelope's signature with the key, then reads its items.
Contents open(const QByteArray &body, const QByteArray &publicKey);
// The newest item above the current version whose channel is the default one or allowed.
std::optional<UpdateItem> bestUpdate(const QList<UpdateItem> &items, const QVersionNumber &current,
                                     const QSet<QString> &allowedChannels);

} // namespace UpdateFeed
