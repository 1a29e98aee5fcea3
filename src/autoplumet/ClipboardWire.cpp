#include "autoplumet/ClipboardWire.h"

#include "foundation/Multipart.h"

#include <QTextBoundaryFinder>
#include <QUrl>

namespace ClipboardWire {

namespace {

using namespace Qt::StringLiterals;

// The text is read in pieces, each from the last boundary found so far: a boundary before the end
// of a piece is a boundary of the whole text too (the rules look at the character after a boundary
// and at what lies before it, within its own cluster), and a cluster that starts at a boundary reads
// the same from there. The end of a piece counts only at the end of the text. So the walk stops as
// soon as the content is complete, whatever follows.
constexpr qsizetype kPiece = 64 * 1024;

} // namespace

TextCut cutText(const QString &text)
{
    qsizetype previewEnd = -1;
    qsizetype count = 0;
    qsizetype start = 0;
    qsizetype piece = kPiece;
    while (start < text.size()) {
        const qsizetype length = std::min(piece, text.size() - start);
        const bool last = start + length == text.size();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + start, length, nullptr, 0);
        qsizetype certain = 0;
        for (qsizetype pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary()) {
            if (pos == length && !last)
                break;
            certain = pos;
            ++count;
            if (count == previewCharacters)
                previewEnd = start + pos;
            if (count == maxTextCharacters)
                return {text.left(start + pos), text.left(previewEnd)};
        }
        if (last)
            break;
        if (certain == 0) {
            // One cluster longer than the piece: read it again with a larger one.
            piece *= 2;
            continue;
        }
        start += certain;
        piece = kPiece;
    }
    return {text, previewEnd >= 0 ? text.left(previewEnd) : text};
}

namespace {

// A JSON string: quotes, backslashes and control characters escaped, everything else as UTF-8.
// Written here rather than through QJsonDocument, which takes several times as long for the
// hundreds of kilobytes a long capture makes.
void appendJsonString(QByteArray &out, const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8.at(i));
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(utf8.constData() + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(utf8.constData() + plainFrom, utf8.size() - plainFrom);
    out += '"';
}

} // namespace

QByteArray textBody(const QString &deviceId, const QString &deviceLabel, const TextCut &cut)
{
    QByteArray body;
    body.reserve(3 * (cut.content.size() + cut.preview.size()) + 256);
    body += "{\"deviceId\":";
    appendJsonString(body, deviceId);
    body += ",\"deviceLabel\":";
    appendJsonString(body, deviceLabel);
    body += ",\"contentType\":\"text\",\"textContent\":";
    appendJsonString(body, cut.content);
    body += ",\"preview\":";
    appendJsonString(body, cut.preview);
    body += '}';
    return body;
}

QByteArray makeBoundary() { return Multipart::makeBoundary(); }

QByteArray blobBody(const QByteArray &boundary, const QString &deviceId, const QString &deviceLabel,
                    const QString &contentType, const QString &mimeType, const QString &filename,
                    const QByteArray &data)
{
    QByteArray body;
    body.reserve(data.size() + 1024);
    Multipart::appendMultipartField(body, u"deviceId"_s, deviceId, boundary);
    Multipart::appendMultipartField(body, u"deviceLabel"_s, deviceLabel, boundary);
    Multipart::appendMultipartField(body, u"contentType"_s, contentType, boundary);
    Multipart::appendMultipartField(body, u"mimeType"_s, mimeType, boundary);
    Multipart::appendMultipartField(body, u"filename"_s, filename, boundary);
    Multipart::appendFilePartHeader(body, filename, mimeType, boundary);
    body += data;
    body += Multipart::fileTailAndClose(boundary);
    return body;
}

std::optional<QByteArray> pathSegment(const QString &id)
{
    if (id.isEmpty() || id == u"." || id == u"..")
        return std::nullopt;
    return QUrl::toPercentEncoding(id);
}

std::optional<QString> bareFileName(const QString &name)
{
    QString bare = name.section(u'/', -1);
    bare.remove(QChar(0));
    if (bare.isEmpty() || bare == u"." || bare == u"..")
        return std::nullopt;
    return bare;
}

} // namespace ClipboardWire
