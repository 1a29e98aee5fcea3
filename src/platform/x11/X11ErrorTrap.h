#pragma once

// Xlib's error handler is one for the whole process, and the one in force (Xlib's own, or the
// toolkit's) ends the process or complains over an error it did not expect. While a trap lives, the
// errors of its connection that it takes are kept from that handler; every other error goes to the
// handler that was in force before. Errors of requests made before the trap still reach that handler
// (the trap syncs first), and those of requests made under it are collected when it ends (it syncs
// again). Main thread only: the handler in force is process-wide state.
class X11ErrorTrap
{
public:
    // Takes every error of the connection (a Display*, kept opaque so Xlib stays out of the header).
    explicit X11ErrorTrap(void *display);
    // Takes only the errors with this code caused by requests with this major opcode.
    X11ErrorTrap(void *display, int errorCode, int requestCode);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap &) = delete;
    X11ErrorTrap &operator=(const X11ErrorTrap &) = delete;

    // Whether an error was taken so far; sync the connection first to count the latest requests.
    bool caught() const { return m_caught; }

private:
    static int handle(void *display, void *error);

    void *m_display;
    int m_errorCode = -1;
    int m_requestCode = -1;
    bool m_caught = false;
    void *m_previous = nullptr;
    X11ErrorTrap *m_outer = nullptr;
};
