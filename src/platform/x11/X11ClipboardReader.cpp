#include "platform/x11/X11ClipboardReader.h"

#include <QList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <optional>
#include <set>

namespace {

using Content = Pasteboard::Content;
using Result = Content::Result;
using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds kSlice{25};

enum class Outcome { ok, refused, timedOut, tooLarge, broken };

// Xlib's handler of a broken connection is one for the process, and the one in force (Xlib's own,
// or the toolkit's) ends the process. The readers' connections are kept out of it: for them it
// returns, and the connection's own exit handler ends the read. Every other connection goes to
// the handler that was in force.
class BrokenConnections
{
public:
    static BrokenConnections &instance()
    {
        static BrokenConnections connections;
        return connections;
    }
    void add(Display *display)
    {
        const std::lock_guard lock(m_mutex);
        // Put back on top when someone installed another handler since.
        const XIOErrorHandler previous = XSetIOErrorHandler(&BrokenConnections::handle);
        if (previous != &BrokenConnections::handle)
            m_previous = previous;
        m_readers.insert(display);
    }
    void remove(Display *display)
    {
        const std::lock_guard lock(m_mutex);
        // One entry: a display closed here may already be the address of another reader's.
        if (const auto it = m_readers.find(display); it != m_readers.end())
            m_readers.erase(it);
    }

private:
    static int handle(Display *display)
    {
        BrokenConnections &self = instance();
        XIOErrorHandler previous = nullptr;
        {
            const std::lock_guard lock(self.m_mutex);
            if (self.m_readers.count(display))
                return 0;
            previous = self.m_previous;
        }
        return previous ? previous(display) : 0;
    }

    std::mutex m_mutex;
    std::multiset<Display *> m_readers;
    XIOErrorHandler m_previous = nullptr;
};

struct Transfer
{
    Outcome outcome = Outcome::refused;
    QByteArray bytes;
    Atom type = None;
    int format = 8;
};

class Reader
{
public:
    Reader(Atom selection, const Pasteboard::ReadLimits &limits, const std::atomic<bool> &cancelled)
        : m_selection(selection)
        , m_limit(limits.perPiece)
        , m_end(Clock::now() + std::min(limits.total, Pasteboard::maxReadTime))
        , m_deadline(std::min(Clock::now() + limits.perPiece, m_end))
        , m_cancelled(cancelled)
        , m_enough(limits.enough)
        , m_maxImageBytes(std::min(limits.maxImageBytes, Pasteboard::maxReadBytes))
    {
    }
    ~Reader()
    {
        if (!m_display)
            return;
        XCloseDisplay(m_display);
        BrokenConnections::instance().remove(m_display);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    Content run();

private:
    enum Name { clipboard, targets, incr, property, utf8, plainUtf8, plain, png, tiff, nameCount };
    // The end of the connection: Xlib's default would end the process (on this worker thread,
    // skipping what the main thread does at the end); here it ends this read only.
    static void connectionBroke(Display *, void *reader) { static_cast<Reader *>(reader)->m_broken = true; }

    bool open();
    // The next event of the type for our window; false when the deadline passed or the read was
    // cancelled first.
    bool next(int type, XEvent &event);
    // The owner handed something over: it has the limit again for what follows.
    void progressed() { m_deadline = std::min(Clock::now() + m_limit, m_end); }
    // `text`: the target is a form of text, whose transfer may end early; `cap`: the most bytes
    // taken, a larger transfer is tooLarge.
    Transfer convert(Atom target, bool text, qsizetype cap = Pasteboard::maxReadBytes);
    Transfer incremental(Atom target, bool text, qsizetype cap);
    // Ends a transfer in pieces before its end: the owner, waiting to hand over its next piece,
    // learns that the transfer is over from the end of the window it writes to.
    void abandonTransfer();
    // Whether the text so far is all that is wanted.
    bool enough(const Transfer &transfer, Atom target) const;
    // Appends the property's value, deleting it; false when it would pass `cap` bytes in all.
    bool take(Transfer &transfer, bool &empty, qsizetype cap);
    Content finish(const Transfer &transfer, Result fallback) const;
    Content readContent();
    // The text in this form; failed when the owner has none in it (or only empty text).
    Content readText(Atom target);

    Atom m_selection;
    std::chrono::milliseconds m_limit;
    Clock::time_point m_end;
    Clock::time_point m_deadline;
    const std::atomic<bool> &m_cancelled;
    const Pasteboard::EnoughText &m_enough;
    qsizetype m_maxImageBytes;
    bool m_broken = false;
    Display *m_display = nullptr;
    Window m_window = None;
    std::array<Atom, nameCount> m_atoms{};
};

bool Reader::open()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    BrokenConnections::instance().add(m_display);
    XSetIOErrorExitHandler(m_display, &Reader::connectionBroke, this);
    static const char *names[nameCount]
        = {"CLIPBOARD",  "TARGETS",   "INCR",      "PLUMETTA_CLIPBOARD", "UTF8_STRING", "text/plain;charset=utf-8",
           "text/plain", "image/png", "image/tiff"};
    XInternAtoms(m_display, const_cast<char **>(names), nameCount, False, m_atoms.data());
    if (m_selection != XA_PRIMARY)
        m_selection = m_atoms[clipboard];
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, 0, 0);
    // Property changes drive the incremental transfers; selected before any request.
    XSelectInput(m_display, m_window, PropertyChangeMask);
    return true;
}

bool Reader::next(int type, XEvent &event)
{
    for (;;) {
        if (XCheckTypedWindowEvent(m_display, m_window, type, &event))
            return true;
        if (m_broken || m_cancelled.load())
            return false;
        const auto now = Clock::now();
        if (now >= m_deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now);
        const auto wait = std::min(left + std::chrono::milliseconds(1), kSlice);
        pollfd socket{ConnectionNumber(m_display), POLLIN, 0};
        poll(&socket, 1, int(wait.count()));
    }
}

bool Reader::take(Transfer &transfer, bool &empty, qsizetype cap)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    const long longs = long(std::max<qsizetype>(cap - transfer.bytes.size(), 0) / 4 + 1);
    const int status = XGetWindowProperty(m_display, m_window, m_atoms[property], 0, longs, True, AnyPropertyType,
                                          &type, &format, &count, &after, &data);
    if (status != Success) {
        empty = true;
        return true;
    }
    // Xlib hands 32-bit items over as longs.
    const qsizetype unit = format == 32 ? qsizetype(sizeof(long)) : format / 8;
    const qsizetype size = qsizetype(count) * unit;
    empty = size == 0;
    const bool fits = after == 0 && transfer.bytes.size() + size <= cap;
    if (fits && data)
        transfer.bytes.append(reinterpret_cast<const char *>(data), size);
    if (data)
        XFree(data);
    if (!fits)
        XDeleteProperty(m_display, m_window, m_atoms[property]);
    transfer.type = type;
    transfer.format = format;
    return fits;
}

bool Reader::enough(const Transfer &transfer, Atom target) const
{
    if (!m_enough || transfer.bytes.isEmpty())
        return false;
    return m_enough(target == XA_STRING ? QString::fromLatin1(transfer.bytes) : QString::fromUtf8(transfer.bytes));
}

Transfer Reader::convert(Atom target, bool text, qsizetype cap)
{
    Transfer transfer;
    XDeleteProperty(m_display, m_window, m_atoms[property]);
    XConvertSelection(m_display, m_selection, target, m_atoms[property], m_window, CurrentTime);
    XFlush(m_display);
    XEvent event;
    for (;;) {
        if (!next(SelectionNotify, event)) {
            transfer.outcome = m_broken ? Outcome::broken : Outcome::timedOut;
            return transfer;
        }
        if (event.xselection.selection == m_selection && event.xselection.target == target)
            break;
    }
    if (event.xselection.property == None)
        return transfer;
    progressed();
    // The owner's writing of the answer is queued before its notification: that change is read
    // now, and must not pass later for the first piece of an incremental transfer.
    XEvent stale;
    while (XCheckTypedWindowEvent(m_display, m_window, PropertyNotify, &stale)) {
    }
    bool empty = false;
    if (!take(transfer, empty, cap)) {
        transfer.outcome = Outcome::tooLarge;
        return transfer;
    }
    if (m_broken) {
        transfer.outcome = Outcome::broken;
        return transfer;
    }
    if (transfer.type == m_atoms[incr]) {
        // Its value is the owner's word for the size (at least that much follows).
        if (transfer.format == 32 && transfer.bytes.size() >= qsizetype(sizeof(long))
            && qsizetype(*reinterpret_cast<const unsigned long *>(transfer.bytes.constData())) > cap) {
            abandonTransfer();
            transfer.outcome = Outcome::tooLarge;
            return transfer;
        }
        return incremental(target, text, cap);
    }
    transfer.outcome = Outcome::ok;
    return transfer;
}

Transfer Reader::incremental(Atom target, bool text, qsizetype cap)
{
    // The owner has been told to begin by the deletion of the INCR property; each chunk follows
    // as a new value of the property, the last one empty.
    Transfer transfer;
    for (;;) {
        XEvent event;
        if (!next(PropertyNotify, event)) {
            transfer.outcome = m_broken ? Outcome::broken : Outcome::timedOut;
            return transfer;
        }
        if (event.xproperty.atom != m_atoms[property] || event.xproperty.state != PropertyNewValue)
            continue;
        bool empty = false;
        const Atom type = transfer.type;
        if (!take(transfer, empty, cap)) {
            abandonTransfer();
            transfer.outcome = Outcome::tooLarge;
            return transfer;
        }
        if (m_broken) {
            transfer.outcome = Outcome::broken;
            return transfer;
        }
        if (empty) {
            transfer.type = type;
            transfer.outcome = Outcome::ok;
            return transfer;
        }
        progressed();
        if (text && enough(transfer, target)) {
            // The rest is not wanted.
            abandonTransfer();
            transfer.outcome = Outcome::ok;
            return transfer;
        }
    }
}

void Reader::abandonTransfer()
{
    if (m_window == None)
        return;
    XDestroyWindow(m_display, m_window);
    m_window = None;
    XFlush(m_display);
}

Content Reader::finish(const Transfer &transfer, Result fallback) const
{
    Content content;
    switch (transfer.outcome) {
    case Outcome::ok: break;
    case Outcome::refused: content.result = fallback; return content;
    case Outcome::timedOut: content.result = Result::timedOut; return content;
    case Outcome::tooLarge: content.result = Result::tooLarge; return content;
    case Outcome::broken: content.result = Result::failed; return content;
    }
    content.result = Result::read;
    return content;
}

Content Reader::readText(Atom target)
{
    const Transfer transfer = convert(target, true);
    // Refused: the owner has no text in this form.
    if (transfer.outcome == Outcome::refused)
        return Content{Result::failed, {}, {}, {}};
    Content content = finish(transfer, Result::failed);
    if (content.result != Result::read)
        return content;
    content.text = target == XA_STRING ? QString::fromLatin1(transfer.bytes) : QString::fromUtf8(transfer.bytes);
    // Some owners end their text with a NUL.
    while (content.text.endsWith(QChar(0)))
        content.text.chop(1);
    // Empty text: an image may be on offer instead.
    if (content.text.isEmpty())
        content.result = Result::failed;
    return content;
}

Content Reader::run()
{
    if (!open())
        return Content{Result::failed, {}, {}, {}};
    const Window owner = XGetSelectionOwner(m_display, m_selection);
    if (m_broken)
        return Content{Result::failed, {}, {}, {}};
    if (owner == None)
        return Content{};
    Content content = readContent();
    content.owner = owner;
    return content;
}

Content Reader::readContent()
{
    // Text first, in the form nearly every owner offers: one transfer where the owner is slow.
    Content text = readText(m_atoms[utf8]);
    if (text.result != Result::failed || m_broken)
        return text;

    QList<Atom> offered;
    const Transfer list = convert(m_atoms[targets], false);
    if (list.outcome == Outcome::timedOut || list.outcome == Outcome::tooLarge || list.outcome == Outcome::broken)
        return finish(list, Result::failed);
    if (list.outcome == Outcome::ok && list.format == 32) {
        const auto *atoms = reinterpret_cast<const long *>(list.bytes.constData());
        for (qsizetype i = 0; i < list.bytes.size() / qsizetype(sizeof(long)); ++i)
            offered.append(Atom(atoms[i]));
    } else {
        // An owner without a list of targets may still hand over Latin-1 text.
        offered = {XA_STRING};
    }
    for (const Atom target : {m_atoms[plainUtf8], Atom(XA_STRING), m_atoms[plain]}) {
        if (!offered.contains(target))
            continue;
        text = readText(target);
        if (text.result != Result::failed || m_broken)
            return text;
    }
    for (const Name image : {png, tiff}) {
        if (!offered.contains(m_atoms[image]))
            continue;
        const Transfer data = convert(m_atoms[image], false, image == png ? m_maxImageBytes : Pasteboard::maxReadBytes);
        if (data.outcome == Outcome::refused)
            continue;
        Content content = finish(data, Result::failed);
        content.data = data.bytes;
        content.mimeType = image == png ? QStringLiteral("image/png") : QStringLiteral("image/tiff");
        return content;
    }
    return Content{};
}

} // namespace

namespace X11ClipboardReader {

Content read(Pasteboard::Selection selection, const Pasteboard::ReadLimits &limits, const std::atomic<bool> &cancelled)
{
    // The atom of CLIPBOARD is the reader's to ask for; PRIMARY has a fixed one.
    Reader reader(selection == Pasteboard::Selection::primary ? Atom(XA_PRIMARY) : Atom(None), limits, cancelled);
    return reader.run();
}

} // namespace X11ClipboardReader
