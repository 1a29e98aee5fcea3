#include "autoplumet/ClipboardWire.h"

#include "foundation/Multipart.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace ClipboardWire {

namespace {

using namespace Qt::StringLiterals;

struct Ends
{
    qsizetype content = -1; // -1: the text holds fewer characters than that
    qsizetype preview = -1;
};

// Grapheme ends within the first `length` code units. A boundary before the end of that window
// is a boundary of the whole text too: the rules look at the character after a boundary and
// at what comes before, never further ahead. The end of the window itself is one only when it
// is the end of the text.
Ends findEnds(const QString &text, qsizetype length)
{
    Ends ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), length, nullptr, 0);
    qsizetype count = 0;
    for (qsizetype pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary()) {
        if (pos == length && length < text.size())
            break;
        ++count;
        if (count == previewCharacters)
            ends.preview = pos;
        if (count == maxTextCharacters) {
            ends.content = pos;
            break;
        }
    }
    return ends;
}

} // namespace

TextCut cutText(const QString &text)
{
    // Most characters are one or two code units; the window grows when they are longer.
    qsizetype window = std::min(text.size(), 2 * maxTextCharacters + 16);
    for (;;) {
        const Ends ends = findEnds(text, window);
        if (ends.content >= 0)
            return {text.left(ends.content), text.left(ends.preview)};
        if (window == text.size())
            return {text, ends.preview >= 0 ? text.left(ends.preview) : text};
        window = std::min(text.size(), window * 2);
    }
}

QByteArray textBody(const QString &deviceId, const QString &deviceLabel, const TextCut &cut)
{
    const QJsonObject body{
        {u"deviceId"_s, deviceId},       {u"deviceLabel"_s, deviceLabel}, {u"contentType"_s, u"text"_s},
        {u"textContent"_s, cut.content}, {u"preview"_s, cut.preview},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray makeBoundary()
{
    return Multipart::makeBoundary();
}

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
