#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The desktop's clipboard (not the primary selection), as Auto Plumet reads and writes it. The
// change count goes up with every change the window system reports, ours included, so a caller can
// tell cheaply whether anything arrived since it last looked; on X11 a program that keeps the
// clipboard can change its content unreported. Each write replaces the whole content with one
// representation. Main thread only.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    virtual qint64 changeCount() const = 0;
    // The plain text on the clipboard; empty when there is none.
    virtual QString text() const = 0;
    // The bytes offered under the media type ("image/png", "image/tiff"); nothing when not offered.
    virtual std::optional<QByteArray> data(const QString &mimeType) const = 0;

    virtual void writeText(const QString &text) = 0;
    // PNG bytes, offered as "image/png".
    virtual void writeImage(const QByteArray &png) = 0;
    // A local file, offered as "text/uri-list" and as "x-special/gnome-copied-files" (what file
    // managers paste).
    virtual void writeFile(const QString &path) = 0;

    // The application's clipboard (QClipboard); needs a QGuiApplication.
    static std::unique_ptr<Pasteboard> createDefault();
};
