#pragma once

#include "notes/Plumet.h"
#include "platform/UserFacingError.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// What crosses the wire to the notes service: the upsert body, the multipart head and tail of an
// attachment upload, the list answer and the error message of a failed answer.

// A list answer that is not what the protocol says. Its sentence becomes the sync engine's last
// error; detail() tells where the answer broke.
class NotesServiceDecodeError : public UserFacingError
{
public:
    explicit NotesServiceDecodeError(const QString &detail);

    const QString &detail() const { return m_detail; }
    // The text shown to the user (also its userMessage() and, in UTF-8, what()).
    QString description() const;
    QString userMessage() const override { return description(); }

private:
    QString m_detail;
};

struct WireAttachment
{
    QString filename;
    std::optional<QString> mime;
    std::optional<qint64> size;
};

// One entry of the list answer.
struct WirePlumet
{
    QUuid id;
    std::optional<QString> title;
    std::optional<QString> text;
    qint64 updatedAt = 0;
    std::optional<qint64> createdAt;
    std::optional<WireAttachment> attachment;
    std::optional<QString> color;
    std::optional<bool> pinned;
    std::optional<bool> deleted;

    // The note as the service holds it: synced, its file (if any) not on this device.
    Plumet toPlumet() const &;
    // The same, taking the texts over instead of copying them.
    Plumet toPlumet() &&;
};

struct PlumetListWireResponse
{
    QList<WirePlumet> plumets;
    // Entries left out, each as where and why ("plumets[3].title: not valid UTF-8"), never what
    // they hold.
    QStringList skipped;

    // Throws NotesServiceDecodeError when the answer is no list (not JSON, no "plumets" array). An
    // entry that cannot be read (a missing required key, a value of the wrong type, an id that is
    // no UUID, a time outside the years 1 to 9999, a file size below 0 or above the store's file
    // limit, a text that is not valid UTF-8) is skipped, and the others are read. Once parsed,
    // the answer's bytes are let go: handed over by move, they are freed before the notes are made.
    static PlumetListWireResponse decode(QByteArray body);

private:
    // One entry; throws NotesServiceDecodeError. `marked`: texts may hold the mark of a byte that
    // was not UTF-8.
    static WirePlumet decodeEntry(const QJsonValue &entry, const QString &path, bool marked);
};

namespace NotesServiceWire {

// {"deviceId": …, "plumet": {"id", "title", "text", "color" (null when none), "pinned", "updatedAt" (ms)}}
QByteArray upsertBody(const Plumet &plumet, const QString &deviceId);

// Everything before the file's bytes: the deviceId and plumetId fields and the file part's header,
// written by the shared multipart writer (foundation/Multipart.h).
QByteArray multipartHead(const QString &deviceId, const QUuid &plumetId, const QString &filename,
                         const QString &mimeType, const QByteArray &boundary);
// Everything after the file's bytes: CRLF and the closing delimiter.
QByteArray multipartTail(const QByteArray &boundary);

// The string member "error" of a JSON object body, as Network::serviceText() keeps it; nothing for
// anything else.
std::optional<QString> parseErrorMessage(const QByteArray &body);

// A note id as written in paths and bodies: lower-case, hyphenated, 36 characters.
QString idForWire(const QUuid &id);

} // namespace NotesServiceWire
