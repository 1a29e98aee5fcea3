#pragma once

#include <QByteArray>
#include <QString>

// The multipart/form-data writer shared by the uploads that send a file with a few text fields:
// text fields in the caller's order, one file part, the closing delimiter. Nothing before the first
// delimiter, nothing after the closing one.
namespace Multipart {

// "Boundary-" and a fresh upper-case UUID: 45 characters, new for every request.
QByteArray makeBoundary();

// A quoted header parameter (name=, filename=): '"', CR and LF become %22, %0D and %0A, so a name can
// neither close its quotes nor start a header or a part of its own; a backslash becomes %5C, because a
// standard parser reads it as the escape of the next character (one at the end would swallow the
// closing quote).
QByteArray escapeHeaderParameter(const QString &value);

// A media type fit for a part header: one without control characters, else
// "application/octet-stream".
QByteArray safeMediaType(const QString &mimeType);

// Appends one text field: "--" boundary CRLF, the disposition with the escaped name, CRLF CRLF, the
// value as UTF-8 (body data, never escaped), CRLF.
void appendMultipartField(QByteArray &body, const QString &name, const QString &value, const QByteArray &boundary);

// Appends one field of bytes with their media type: "--" boundary CRLF, the disposition with the
// escaped name, "Content-Type: " and the type, CRLF CRLF, the bytes unchanged, CRLF.
void appendTypedField(QByteArray &body, const QString &name, const QByteArray &mediaType, const QByteArray &value,
                      const QByteArray &boundary);

// Appends the header of the file part (named "file" unless the service names it otherwise): "--"
// boundary CRLF, the disposition with the escaped part and file names, the media type, CRLF CRLF.
// The file's bytes follow it unchanged, then CRLF.
void appendFilePartHeader(QByteArray &body, const QString &filename, const QString &mimeType,
                          const QByteArray &boundary, const QString &partName = QStringLiteral("file"));

// What follows the file's bytes: CRLF, then the closing delimiter "--" boundary "--" CRLF.
QByteArray fileTailAndClose(const QByteArray &boundary);

} // namespace Multipart
