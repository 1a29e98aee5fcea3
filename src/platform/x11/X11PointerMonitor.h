#pragma once

#include "platform/GlobalPointerMonitor.h"

#include <vector>

class QSocketNotifier;

// The X11 global pointer monitor. Where the server records (the RECORD extension, present in Xorg
// and Xvfb), it reads the button presses and releases of every client's windows as the server
// processes them, each with the place it happened, and in the same stream, in the same order, the
// requests that take the drag selection "XdndSelection", which every XDND drag source takes when a
// drag begins. Elsewhere it falls back to XInput2 raw button events on the root window and XFixes
// owner-change notifications on the drag selection; raw events carry no place, so the pointer is
// read when the event is. The takes of the primary selection are counted the same way, in order
// with the presses. Uses private connections to the display named by $DISPLAY, so Qt's own
// connection is left alone.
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
    quint64 primaryChangeCount() const override { return m_primaryChangeCount; }

    // What the server recorded, collected from its stream by the recording callback before
    // anything is signalled: a handler may stop the monitor, which closes the connection the stream
    // comes on.
    struct Recorded
    {
        enum class Kind { press, release, dragSelection, primarySelection } kind;
        int button = 0;
        QPoint devicePos;
    };
    struct RecordSink
    {
        std::vector<Recorded> recorded;
        unsigned long dragAtom = 0;
    };

private:
    bool startRecording(void *control);
    void readRecorded();
    void readEvents();
    void deliver(bool press, int button, QPoint devicePos);
    QPoint pointerPosition() const;

    void *m_display = nullptr;    // Display*, kept opaque so Xlib's macros stay out of this header
    void *m_recordData = nullptr; // the connection the recorded stream comes on
    unsigned long m_recordContext = 0;
    RecordSink m_sink;
    unsigned long m_root = 0;
    int m_xiOpcode = 0;
    int m_fixesEventBase = 0;
    unsigned long m_dragAtom = 0;
    bool m_active = false;
    quint64 m_dragChangeCount = 0;
    quint64 m_primaryChangeCount = 0;
    QSocketNotifier *m_notifier = nullptr;
};
