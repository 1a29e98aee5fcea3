#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

// The desktop's clipboard (not the primary selection), as Auto Plumet reads and writes it. The
// change count goes up with every change the window system reports, ours included, so a caller can
// tell cheaply whether anything arrived since it last looked; on X11 a program that keeps the
// clipboard can change its content unreported. Each write replaces the whole content with one
// representation. Main thread only.
//
// Reading another program's clipboard is a transfer from that program, which may be hung, slow or
// huge: it never holds the calling thread, and gives up at its time limit.
class Pasteboard
{
public:
    // What a capture takes from the clipboard: its text when it offers some, else its PNG image,
    // else its TIFF image.
    struct Content
    {
        enum class Result {
            read,     // text, or data with its media type
            nothing,  // neither text nor an image on offer
            timedOut, // the owner did not hand it over within the limit
            tooLarge, // more than maxReadBytes
            failed,   // no display, or the owner refused what it offered
        };
        Result result = Result::nothing;
        QString text;
        QByteArray data;
        QString mimeType; // "image/png" or "image/tiff" with data
    };
    static constexpr qsizetype maxReadBytes = 64 * 1024 * 1024;

    virtual ~Pasteboard() = default;

    virtual qint64 changeCount() const = 0;
    // Whether the clipboard still holds this program's own last write (nothing to read then).
    virtual bool holdsOwnWrite() const = 0;
    // Reads the content off the calling thread; `done` runs on the main thread within `limit` of
    // the call (with timedOut when the owner has not answered by then), unless `context` is gone.
    virtual void read(std::chrono::milliseconds limit, QObject *context, std::function<void(Content)> done) = 0;

    virtual void writeText(const QString &text) = 0;
    // PNG bytes, offered as "image/png".
    virtual void writeImage(const QByteArray &png) = 0;
    // A local file, offered as "text/uri-list" and as "x-special/gnome-copied-files" (what file
    // managers paste).
    virtual void writeFile(const QString &path) = 0;

    // The application's clipboard (QClipboard, read on X11 over a connection of its own); needs a
    // QGuiApplication.
    static std::unique_ptr<Pasteboard> createDefault();
};
