#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xlib.h>

namespace {

X11ErrorTrap *s_innermost = nullptr;

} // namespace

X11ErrorTrap::X11ErrorTrap(void *display)
    : X11ErrorTrap(display, -1, -1)
{
}

X11ErrorTrap::X11ErrorTrap(void *display, int errorCode, int requestCode)
    : m_display(display)
    , m_errorCode(errorCode)
    , m_requestCode(requestCode)
{
    XSync(static_cast<Display *>(m_display), False);
    m_outer = s_innermost;
    s_innermost = this;
    m_previous = reinterpret_cast<void *>(
        XSetErrorHandler([](Display *d, XErrorEvent *error) { return X11ErrorTrap::handle(d, error); }));
}

X11ErrorTrap::~X11ErrorTrap()
{
    XSync(static_cast<Display *>(m_display), False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previous));
    s_innermost = m_outer;
}

int X11ErrorTrap::handle(void *display, void *error)
{
    const auto *event = static_cast<XErrorEvent *>(error);
    // The innermost trap first; one that does not take the error hands it to the handler it replaced
    // (the next trap out, in the end the process's own).
    for (X11ErrorTrap *trap = s_innermost; trap; trap = trap->m_outer) {
        const bool takes = display == trap->m_display
            && (trap->m_errorCode < 0 || event->error_code == trap->m_errorCode)
            && (trap->m_requestCode < 0 || event->request_code == trap->m_requestCode);
        if (takes) {
            trap->m_caught = true;
            return 0;
        }
        if (!trap->m_outer) {
            const auto previous = reinterpret_cast<XErrorHandler>(trap->m_previous);
            return previous ? previous(static_cast<Display *>(display), static_cast<XErrorEvent *>(error)) : 0;
        }
    }
    return 0;
}
