#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What Auto Plumet sends to the clipboard service and how it names things there: the cut of a
// captured text, the two upload bodies, entry ids in paths and file names on disk.
namespace ClipboardWire {

// Characters are grapheme clusters (what the user sees as one character).
inline constexpr qsizetype maxTextCharacters = 102400;
inline constexpr qsizetype previewCharacters = 280;
inline constexpr qint64 maxImageBytes = 10485760;
// The listing asks for at most this many entries.
inline constexpr int listLimit = 50;

struct TextCut
{
    QString content; // the first maxTextCharacters characters
    QString preview; // the first previewCharacters characters
};

// Walks the text only as far as the content reaches, so a huge text costs no more than a long one.
TextCut cutText(const QString &text);

// {"deviceId", "deviceLabel", "contentType": "text", "textContent", "preview"}, compact.
QByteArray textBody(const QString &deviceId, const QString &deviceLabel, const TextCut &cut);

// "Boundary-" and a new upper-case UUID.
QByteArray makeBoundary();
// The fields deviceId, deviceLabel, contentType, mimeType and filename in that order, the part
// "file" with the file name, media type and bytes, and the closing delimiter.
QByteArray blobBody(const QByteArray &boundary, const QString &deviceId, const QString &deviceLabel,
                    const QString &contentType, const QString &mimeType, const QString &filename,
                    const QByteArray &data);

// The id percent-encoded as one path segment (everything but A-Z, a-z, 0-9 and "-._~"); nothing
// for "", "." and "..", which would name another path.
std::optional<QByteArray> pathSegment(const QString &id);

// A file name from the service made safe to write: its last "/" component with NUL characters
// removed; nothing when that leaves "", "." or "..".
std::optional<QString> bareFileName(const QString &name);

} // namespace ClipboardWire
