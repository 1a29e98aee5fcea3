/*
 * Writes multipart/form-data bodies by appending to a byte array the caller owns: one boundary per
 * request, then fields in the order appended, one file part header, the file's bytes written by
 * the caller, and fileTailAndClose. Names and media types pass through the escaping and checking
 * helpers before they reach a header line.
 */
#include "foundation/Multipart.h"

#include <QUuid>

namespace Multipart {

QByteArray makeBoundary()
{
    return "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

QByteArray escapeHeaderParameter(const QString &value)
{
    // Converted to UTF-8 first, so the replacements below work on bytes and non-ASCII names pass
    // unchanged; a name a"b becomes a%22b.
    QByteArray out = value.toUtf8();
    // The backslash first, so the escapes written below stay as they are.
    out.replace("\\", "%5C");
    out.replace("\"", "%22");
    out.replace("\r", "%0D");
    out.replace("\n", "%0A");
    return out;
}

QByteArray safeMediaType(const QString &mimeType)
{
    const QByteArray bytes = mimeType.toUtf8();
    bool clean = !bytes.isEmpty();
    for (const char c : bytes) {
        // Any byte below 0x20 or DEL makes the type unclean, while bytes of non-ASCII UTF-8 pass;
        // an empty type also falls back.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            clean = false;
    }
    return clean ? bytes : QByteArrayLiteral("application/octet-stream");
}

void appendMultipartField(QByteArray &body, const QString &name, const QString &value, const QByteArray &boundary)
{
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + escapeHeaderParameter(name) + "\"\r\n\r\n";
    body += value.toUtf8();
    body += "\r\n";
}

void appendTypedField(QByteArray &body, const QString &name, const QByteArray &mediaType, const QByteArray &value,
                      const QByteArray &boundary)
{
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + escapeHeaderParameter(name) + "\"\r\n";
    body += "Content-Type: " + mediaType + "\r\n\r\n";
    // Appended on its own: a string-builder expression copies it byte by byte.
    body.append(value);
    body += "\r\n";
}

void appendFilePartHeader(QByteArray &body, const QString &filename, const QString &mimeType,
                          const QByteArray &boundary, const QString &partName)
{
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + escapeHeaderParameter(partName) + "\"";
    body += "; filename=\"" + escapeHeaderParameter(filename) + "\"\r\n";
    body += "Content-Type: " + safeMediaType(mimeType) + "\r\n\r\n";
}

// The leading CRLF ends the file's bytes, which appendFilePartHeader leaves open.
QByteArray fileTailAndClose(const QByteArray &boundary) { return "\r\n--" + boundary + "--\r\n"; }

} // namespace Multipart
