#pragma once

#include "platform/Pasteboard.h"

#include <QObject>

// The clipboard through QClipboard in its clipboard mode. The change count is bumped on every
// change signal, which on X11 also comes when another program takes the clipboard over or sets
// itself as its owner again. A program that keeps the clipboard and only changes what it answers
// is not counted: X reports nothing then.
class SystemPasteboard : public Pasteboard
{
public:
    SystemPasteboard();

    qint64 changeCount() const override { return m_changeCount; }
    QString text() const override;
    std::optional<QByteArray> data(const QString &mimeType) const override;
    void writeText(const QString &text) override;
    void writeImage(const QByteArray &png) override;
    void writeFile(const QString &path) override;

private:
    QObject m_context; // ends the change connection with this object
    qint64 m_changeCount = 0;
};
