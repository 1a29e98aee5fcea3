#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

// The desktop's clipboard, as Auto Plumet reads and writes it, and the primary selection (what a
// terminal holds of its selected text). The change count goes up with every change of the
// clipboard's owner the window system reports, ours included, so a caller can tell cheaply whether
// anything arrived since it last looked; on X11 a program that keeps the clipboard can change its
// content unreported. Each write replaces the whole content with one representation. Main thread
// only.
//
// Reading another program's clipboard is a transfer from that program, which may be hung, slow or
// huge: it never holds the calling thread, and gives up at its time limit.
class Pasteboard
{
public:
    enum class Selection { clipboard, primary };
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
        // The window that owned the selection when the read began; 0 when it cannot be told.
        quint64 owner = 0;
    };
    // Whether the text read so far is all the caller needs; asked on the reading thread.
    using EnoughText = std::function<bool(const QString &text)>;
    static constexpr qsizetype maxReadBytes = 64 * 1024 * 1024;
    static constexpr std::chrono::milliseconds maxReadTime{60000};

    virtual ~Pasteboard() = default;

    virtual qint64 changeCount() const = 0;
    // The same count for the primary selection: every time a program takes it, also again.
    virtual qint64 primaryChangeCount() const = 0;
    // The windows that took the selection in the changes counted after `count` (a value of its
    // count), oldest first; 0 for a change that left it without an owner or whose owner is not
    // known. Only the latest few dozen changes are kept.
    virtual QList<quint64> ownersSince(Selection selection, qint64 count) const = 0;
    // Counts every change the window system made before the call (on X11 a round trip to the
    // server), so a change counted after it happened after it.
    virtual void catchUp() = 0;
    // The window that owns the selection now; 0 when none, or when it cannot be told. Asks the
    // window system, never the owner.
    virtual quint64 owner(Selection selection) = 0;
    // Whether the clipboard still holds this program's own last write (nothing to read then).
    virtual bool holdsOwnWrite() const = 0;
    // How far a read goes.
    struct ReadLimits
    {
        // The owner has this long to begin handing the content over, and again for each further
        // piece of a large transfer (a copy whose pieces keep coming is not given up).
        std::chrono::milliseconds perPiece{0};
        // Never longer than this in all (at most maxReadTime).
        std::chrono::milliseconds total = maxReadTime;
        // A text transfer ends as soon as this (when given) says the text so far is enough: the
        // rest of a huge copy is never waited for, and the text handed over is that beginning.
        EnoughText enough;
        // A PNG image larger than this is not read on: the read ends, tooLarge, once the size the
        // owner announces or the bytes handed over pass it.
        qsizetype maxImageBytes = maxReadBytes;
    };
    // Reads the selection's content off the calling thread; `done` runs on the main thread unless
    // `context` is gone. When a limit of time runs out the result is timedOut.
    virtual void read(Selection selection, ReadLimits limits, QObject *context, std::function<void(Content)> done) = 0;

    virtual void writeText(const QString &text) = 0;
    // Text on the primary selection, what terminals paste with Shift+Insert; the clipboard is left
    // alone.
    virtual void writePrimaryText(const QString &text) = 0;
    // PNG bytes, offered as "image/png".
    virtual void writeImage(const QByteArray &png) = 0;
    // A local file, offered as "text/uri-list" and as "x-special/gnome-copied-files" (what file
    // managers paste).
    virtual void writeFile(const QString &path) = 0;

    // The application's clipboard (QClipboard, read on X11 over a connection of its own); needs a
    // QGuiApplication.
    static std::unique_ptr<Pasteboard> createDefault();
};
