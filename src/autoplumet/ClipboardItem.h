#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// One entry of the Auto Plumet history as the clipboard service lists it.
struct ClipboardItem
{
    QString id;          // the service's identifier; used in request paths
    QString contentType; // "text" and "image" are uploaded here; other clients also add "file"
    QString preview;     // short text for lists
    std::optional<QString> textContent;
    bool hasBlob = false; // bytes of an image or file are stored with the entry
    std::optional<QString> mimeType;
    std::optional<QString> filename;
    qint64 byteSize = 0;
    std::optional<QString> deviceLabel;
    QDateTime createdAt; // UTC

    bool operator==(const ClipboardItem &) const = default;

    // The list answer {"items": [...]}, read strictly: "id", "contentType" and "preview" strings;
    // "hasBlob" a JSON Boolean; "byteSize" and "createdAt" (milliseconds since 1970) whole numbers
    // that fit 64 bits; "textContent", "mimeType", "filename" and "deviceLabel" strings, null or
    // missing. Other keys are ignored. Nothing when any entry breaks a rule.
    static std::optional<QList<ClipboardItem>> decodeList(const QByteArray &body);
};

Q_DECLARE_METATYPE(ClipboardItem)
