#pragma once

#include "platform/GlobalPointerMonitor.h"

class QSocketNotifier;

// The X11 global pointer monitor: XInput2 raw button events on the root window (delivered whatever
// window the pointer is over, also during grabs) and XFixes owner-change notifications on the drag
// selection "XdndSelection", which every XDND drag source takes when a drag begins. Uses a private
// connection to the display named by $DISPLAY, so Qt's own connection is left alone.
class X11PointerMonitor : public GlobalPointerMonitor
{
    Q_OBJECT

public:
    explicit X11PointerMonitor(QObject *parent = nullptr);
    ~X11PointerMonitor() override;

    bool start() override;
    void stop() override;
    bool isActive() const override { return m_active; }
    quint64 dragChangeCount() const override { return m_dragChangeCount; }

private:
    void readEvents();
    QPoint pointerPosition() const;

    void *m_display = nullptr; // Display*, kept opaque so Xlib's macros stay out of this header
    unsigned long m_root = 0;
    int m_xiOpcode = 0;
    int m_fixesEventBase = 0;
    unsigned long m_dragAtom = 0;
    bool m_active = false;
    quint64 m_dragChangeCount = 0;
    QSocketNotifier *m_notifier = nullptr;
};
