// Another program on the X display for the capture tests, written on bare Xlib so that it owns the
// clipboard the way older toolkits do: one focused window that answers Ctrl+C by making the next
// of its texts the CLIPBOARD selection. By default it calls SetSelectionOwner again although it
// already owns the clipboard; with --keep-owner it takes the clipboard only when it does not own
// it and otherwise just changes what it answers, as Tk does, so X reports no change at all.
// Arguments: [--keep-owner], the answer delay in milliseconds, then the texts to copy in turn.
// Each event is one line on standard output:
//   focused          the window has the keyboard focus
//   copied <text>    it owns the clipboard with that text now
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool keepOwner = !arguments.empty() && arguments.front() == "--keep-owner";
    if (keepOwner)
        arguments.erase(arguments.begin());
    if (arguments.size() < 2)
        return 2;
    const int delayMs = std::atoi(arguments.front().c_str());
    const std::vector<std::string> texts(arguments.begin() + 1, arguments.end());
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 40, 40, 200, 100, 0, 0, 0);
    XStoreName(display, window, "clipboard_owner");
    XSelectInput(display, window, KeyPressMask | FocusChangeMask | ExposureMask | StructureNotifyMask);
    XMapWindow(display, window);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);

    // Focus once the window is mapped (there is no window manager to give it).
    for (;;) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == MapNotify)
            break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

    size_t next = 0;
    std::string current;
    bool owns = false;
    long long copyAt = -1;
    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == FocusIn && ev.xfocus.mode == NotifyNormal) {
                say("focused");
            } else if (ev.type == KeyPress) {
                const KeySym sym = XLookupKeysym(&ev.xkey, 0);
                if (sym == XK_c && (ev.xkey.state & ControlMask) && next < texts.size() && copyAt < 0)
                    copyAt = nowMs() + delayMs;
            } else if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard) {
                owns = false;
            } else if (ev.type == SelectionRequest) {
                const XSelectionRequestEvent &req = ev.xselectionrequest;
                XSelectionEvent answer{};
                answer.type = SelectionNotify;
                answer.display = req.display;
                answer.requestor = req.requestor;
                answer.selection = req.selection;
                answer.target = req.target;
                answer.time = req.time;
                answer.property = None;
                const Atom property = req.property == None ? req.target : req.property;
                if (req.target == targets) {
                    const Atom offered[] = {targets, utf8, XA_STRING};
                    XChangeProperty(display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(offered), 3);
                    answer.property = property;
                } else if (req.target == utf8 || req.target == XA_STRING) {
                    XChangeProperty(display, req.requestor, property, req.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char *>(current.data()), int(current.size()));
                    answer.property = property;
                }
                XSendEvent(display, req.requestor, False, 0, reinterpret_cast<XEvent *>(&answer));
                XFlush(display);
            }
        }
        if (copyAt >= 0 && nowMs() >= copyAt) {
            copyAt = -1;
            current = texts.at(next++);
            // By default set again while already the owner: no change of owner, a new selection all
            // the same, which X reports. Kept, the new text is simply what the next request gets.
            if (!keepOwner || !owns) {
                XSetSelectionOwner(display, clipboard, window, CurrentTime);
                owns = XGetSelectionOwner(display, clipboard) == window;
            }
            XSync(display, False);
            say("copied " + current);
        }
        pollfd p{fd, POLLIN, 0};
        const int wait = copyAt < 0 ? 1000 : int(std::max(0LL, copyAt - nowMs()));
        poll(&p, 1, wait);
    }
}
