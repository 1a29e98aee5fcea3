#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <stdexcept>

// A note that could not be read from JSON. what() names the offending key. Never reaches a user:
// only the notes file reader decodes notes, and it turns this into the reason of a failed load,
// which is logged while the unreadable file is set aside.
class PlumetDecodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One note: a title, a text, at most one attached file, a paper colour, a pin flag and how far it
// has got towards the notes service, under an identifier that is the same on every device.
struct Plumet
{
    enum class SyncState { localOnly, uploading, synced, failed };

    // The note's single file.
    struct Attachment
    {
        QString filename;
        QString mimeType;
        qint64 sizeBytes = 0;
        // Absolute path of the local copy; absent while the file exists only on the notes service.
        std::optional<QString> localPath;
        // Absent until uploaded; the text "synced" once the notes service holds the file.
        std::optional<QString> remoteKey;

        bool operator==(const Attachment &) const = default;

        QJsonObject toJson() const;
        // Throws PlumetDecodeError.
        static Attachment fromJson(const QJsonValue &value);
    };

    // How dates are written and read; the notes file uses ISO-8601 with whole seconds.
    using DateEncoder = std::function<QJsonValue(const QDateTime &)>;
    using DateDecoder = std::function<std::optional<QDateTime>(const QJsonValue &)>;

    QUuid id;
    QString title;
    QString text;
    std::optional<Attachment> attachment;
    QDateTime createdAt;
    QDateTime updatedAt;
    // Raw name of the note's paper (PlumetTheme::Paper); absent means the default paper of the id.
    std::optional<QString> color;
    bool pinned = false;
    SyncState syncState = SyncState::localOnly;

    // Every field takes part, so two versions of the same note can be told apart.
    bool operator==(const Plumet &) const = default;

    // JSON form of one note; optional members are left out when absent, never written as null.
    QJsonObject toJson(const DateEncoder &encodeDate = encodeIso8601) const;
    // Throws PlumetDecodeError when a required key is missing, has the wrong type, the id is no
    // UUID, a date is not in the decoder's form or the sync state names no case.
    static Plumet fromJson(const QJsonValue &value, const DateDecoder &decodeDate = decodeIso8601);

    // "2026-01-01T12:00:00.123Z": UTC, with milliseconds.
    static QJsonValue encodeIso8601(const QDateTime &date);
    static QString formatIso8601(const QDateTime &date);
    // Internet date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of one to nine digits (kept to
    // the millisecond), then "Z" or "+HH:MM"/"-HH:MM". Files written with whole seconds read as before.
    static std::optional<QDateTime> decodeIso8601(const QJsonValue &value);
    static std::optional<QDateTime> parseIso8601(QStringView text);

    static QString syncStateName(SyncState state);
    static std::optional<SyncState> syncStateFromName(QStringView name);

    // Canonical upper-case, hyphenated 36-character form; names the note's attachment folder.
    static QString idText(const QUuid &id);
    QString idText() const { return idText(id); }
    // Strict: exactly 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits in either case.
    static std::optional<QUuid> parseId(QStringView text);
    // Orders identifiers as their canonical upper-case texts compare.
    static bool idLess(const QUuid &a, const QUuid &b);
};

using Attachment = Plumet::Attachment;
using SyncState = Plumet::SyncState;

size_t qHash(const Plumet::Attachment &attachment, size_t seed = 0);
size_t qHash(const Plumet &plumet, size_t seed = 0);

Q_DECLARE_METATYPE(Plumet)
