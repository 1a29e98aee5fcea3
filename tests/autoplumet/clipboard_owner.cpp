// Another program on the X display for the capture tests, written on bare Xlib so that it owns the
// clipboard the way older toolkits do: one focused window that answers Ctrl+C by making the next
// of its texts the CLIPBOARD selection. By default it calls SetSelectionOwner again although it
// already owns the clipboard; with --keep-owner it takes the clipboard only when it does not own
// it and otherwise just changes what it answers, as Tk does, so X reports no change at all.
// Arguments: [options], the copy delay in milliseconds, then the texts to copy in turn. Options:
//   --keep-owner          as above
//   --own-at-start        takes the clipboard with the first text at once and leaves the focus
//                         alone: the owner of the clipboard while another program is used
//   --own-after <ms>      the same, that long after it starts: another program copying while the
//                         user is elsewhere
//   --answer-after <ms>   hands the content over that late; -1: never (a hung program)
//   --size <bytes>        the text served is that long (its text repeated), handed over in
//                         pieces (INCR) as toolkits do with large selections; made at the start,
//                         so that a copy takes no longer than a program's own
//   --pieces <bytes> <ms> a transfer in pieces of that size (else 256 kB), each handed over that
//                         long after the requestor asked for it (a slow large copy)
//   --place <x> <y>       the window's place on the screen (else 40, 40)
//   --busy-copying        a request that comes between Ctrl+C and the copy it makes (the delay) is
//                         never answered, as a program busy copying drops it
//   --png                 serves an image/png of --size bytes (else of its text) instead of text
// Each event is one line on standard output:
//   focused          the window has the keyboard focus
//   key c            it received Ctrl+C
//   copied <text>    it owns the clipboard with that text now
//   served <bytes>   a transfer of the text has ended
//   dropped request  a request came while busy copying
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Pieces of a large transfer, and the size above which it goes in pieces, unless told otherwise.
constexpr size_t kChunk = 256 * 1024;

long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void say(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

struct Pending
{
    XSelectionRequestEvent request;
    long long due;
};

// A transfer in pieces: the next piece goes when the requestor deletes the property.
struct Incremental
{
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t offset = 0;
    long long due = -1; // when the next piece goes, once asked for
};

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool keepOwner = false;
    bool ownAtStart = false;
    bool busyCopying = false;
    bool png = false;
    long long ownAfter = -1;
    long long answerAfter = 0;
    size_t chunk = kChunk;
    long long pieceDelay = 0;
    size_t size = 0;
    int placeX = 40;
    int placeY = 40;
    while (!arguments.empty() && arguments.front().rfind("--", 0) == 0) {
        const std::string option = arguments.front();
        arguments.erase(arguments.begin());
        if (option == "--keep-owner") {
            keepOwner = true;
        } else if (option == "--busy-copying") {
            busyCopying = true;
        } else if (option == "--png") {
            png = true;
        } else if (option == "--own-at-start") {
            ownAtStart = true;
        } else if (option == "--own-after" && !arguments.empty()) {
            ownAfter = std::atoll(arguments.front().c_str());
            arguments.erase(arguments.begin());
        } else if (option == "--pieces" && arguments.size() >= 2) {
            chunk = std::max<size_t>(1, size_t(std::atoll(arguments.at(0).c_str())));
            pieceDelay = std::atoll(arguments.at(1).c_str());
            arguments.erase(arguments.begin(), arguments.begin() + 2);
        } else if (option == "--answer-after" && !arguments.empty()) {
            answerAfter = std::atoll(arguments.front().c_str());
            arguments.erase(arguments.begin());
        } else if (option == "--place" && arguments.size() >= 2) {
            placeX = std::atoi(arguments.at(0).c_str());
            placeY = std::atoi(arguments.at(1).c_str());
            arguments.erase(arguments.begin(), arguments.begin() + 2);
        } else if (option == "--size" && !arguments.empty()) {
            size = size_t(std::atoll(arguments.front().c_str()));
            arguments.erase(arguments.begin());
        } else {
            return 2;
        }
    }
    if (arguments.size() < 2)
        return 2;
    const int delayMs = std::atoi(arguments.front().c_str());
    const std::vector<std::string> texts(arguments.begin() + 1, arguments.end());
    // What each copy serves.
    std::vector<std::string> served;
    for (const std::string &text : texts) {
        if (size == 0) {
            served.push_back(text);
            continue;
        }
        std::string big;
        big.reserve(size + text.size() + 1);
        while (big.size() < size) {
            big += text;
            big += ' ';
        }
        big.resize(size);
        served.push_back(std::move(big));
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, placeX, placeY, 200, 100, 0, 0, 0);
    XStoreName(display, window, "clipboard_owner");
    const long pid = long(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    // A requestor that gave up before a late answer has gone with its window: not fatal here.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    XSelectInput(display, window, KeyPressMask | FocusChangeMask | ExposureMask | StructureNotifyMask);
    XMapWindow(display, window);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const Atom image = XInternAtom(display, "image/png", False);
    // The form the content is served in.
    const Atom first = png ? image : utf8;
    const Atom second = png ? image : Atom(XA_STRING);

    for (;;) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == MapNotify)
            break;
    }
    size_t next = 0;
    std::string current;
    bool owns = false;
    long long copyAt = -1;
    auto takeNext = [&] {
        // Moved, not copied: a copy of a large text takes a while under a sanitizer.
        current = std::move(served.at(next++));
        // By default set again while already the owner: no change of owner, a new selection all
        // the same, which X reports. Kept, the new text is simply what the next request gets.
        if (!keepOwner || !owns) {
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            owns = XGetSelectionOwner(display, clipboard) == window;
        }
        XSync(display, False);
        say("copied " + texts.at(next - 1));
    };
    if (ownAtStart) {
        takeNext();
    } else if (ownAfter >= 0) {
        copyAt = nowMs() + ownAfter;
    } else {
        // Focus once the window is mapped (there is no window manager to give it).
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    std::deque<Pending> pending;
    std::list<Incremental> transfers;
    auto answer = [&](const XSelectionRequestEvent &req) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = req.display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        reply.property = None;
        const Atom property = req.property == None ? req.target : req.property;
        const bool served = req.target == first || req.target == second;
        if (req.target == targets) {
            const Atom offered[] = {targets, first, second};
            XChangeProperty(display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(offered), 3);
            reply.property = property;
        } else if (served && current.size() > chunk) {
            // Told by its size first; the pieces follow the requestor's deletions.
            XSelectInput(display, req.requestor, PropertyChangeMask);
            const long total = long(current.size());
            XChangeProperty(display, req.requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&total), 1);
            transfers.push_back(Incremental{req.requestor, property, req.target, current});
            reply.property = property;
        } else if (served) {
            XChangeProperty(display, req.requestor, property, req.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(current.data()), int(current.size()));
            reply.property = property;
            say("served " + std::to_string(current.size()));
        }
        XSendEvent(display, req.requestor, False, 0, reinterpret_cast<XEvent *>(&reply));
        XFlush(display);
    };

    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == FocusIn && ev.xfocus.mode == NotifyNormal) {
                say("focused");
            } else if (ev.type == KeyPress) {
                const KeySym sym = XLookupKeysym(&ev.xkey, 0);
                if (sym == XK_c && (ev.xkey.state & ControlMask)) {
                    say("key c");
                    if (next < texts.size() && copyAt < 0)
                        copyAt = nowMs() + delayMs;
                }
            } else if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard) {
                owns = false;
            } else if (ev.type == SelectionRequest) {
                if (answerAfter < 0)
                    continue; // hung: the request is never answered
                if (busyCopying && copyAt >= 0) {
                    say("dropped request");
                    continue;
                }
                pending.push_back(Pending{ev.xselectionrequest, nowMs() + answerAfter});
            } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
                for (Incremental &transfer : transfers) {
                    if (transfer.requestor == ev.xproperty.window && transfer.property == ev.xproperty.atom)
                        transfer.due = nowMs() + pieceDelay;
                }
            }
        }
        while (!pending.empty() && pending.front().due <= nowMs()) {
            answer(pending.front().request);
            pending.pop_front();
        }
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (it->due < 0 || it->due > nowMs()) {
                ++it;
                continue;
            }
            it->due = -1;
            const size_t piece = std::min(chunk, it->data.size() - it->offset);
            XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(it->data.data() + it->offset), int(piece));
            it->offset += piece;
            XFlush(display);
            if (piece == 0) {
                say("served " + std::to_string(it->data.size()));
                it = transfers.erase(it);
            } else {
                ++it;
            }
        }
        if (copyAt >= 0 && nowMs() >= copyAt) {
            copyAt = -1;
            takeNext();
        }
        long long wakeAt = nowMs() + 1000;
        if (copyAt >= 0)
            wakeAt = std::min(wakeAt, copyAt);
        if (!pending.empty())
            wakeAt = std::min(wakeAt, pending.front().due);
        for (const Incremental &transfer : transfers) {
            if (transfer.due >= 0)
                wakeAt = std::min(wakeAt, transfer.due);
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, int(std::max(0LL, wakeAt - nowMs())));
    }
}
