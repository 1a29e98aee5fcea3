#include "platform/x11/X11PointerMonitor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QtEndian>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/record.h>

#include <cstring>
#include <utility>

namespace {

Display *dpy(void *display) { return static_cast<Display *>(display); }

// Buttons 4 to 7 are the scroll wheel's steps, not presses.
bool isWheelButton(int button) { return button >= 4 && button <= 7; }

// X reports device pixels; Qt's global positions are device independent.
QPoint deviceIndependent(QPoint devicePos)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    return QPoint(qRound(devicePos.x() / ratio), qRound(devicePos.y() / ratio));
}

// Called by XRecordProcessReplies for each piece of the stream; only collects.
void intercepted(XPointer closure, XRecordInterceptData *data)
{
    auto *sink = reinterpret_cast<X11PointerMonitor::RecordSink *>(closure);
    using Recorded = X11PointerMonitor::Recorded;
    const size_t bytes = size_t(data->data_len) * 4;
    if (data->category == XRecordFromServer && bytes >= sizeof(xEvent)) {
        xEvent event;
        std::memcpy(&event, data->data, sizeof(event));
        const int type = event.u.u.type & 0x7f;
        if (type == ButtonPress || type == ButtonRelease) {
            sink->recorded.push_back({type == ButtonPress ? Recorded::Kind::press : Recorded::Kind::release,
                                      int(event.u.u.detail),
                                      QPoint(event.u.keyButtonPointer.rootX, event.u.keyButtonPointer.rootY)});
        }
    } else if (data->category == XRecordFromClient && bytes >= sizeof(xSetSelectionOwnerReq)) {
        xSetSelectionOwnerReq request;
        std::memcpy(&request, data->data, sizeof(request));
        // A request is recorded in the byte order of the client that made it.
        const quint32 selection
            = data->client_swapped ? qbswap(quint32(request.selection)) : quint32(request.selection);
        if (request.reqType == X_SetSelectionOwner && selection == sink->dragAtom)
            sink->recorded.push_back({Recorded::Kind::dragSelection, 0, QPoint()});
        else if (request.reqType == X_SetSelectionOwner && selection == XA_PRIMARY)
            sink->recorded.push_back({Recorded::Kind::primarySelection, 0, QPoint()});
    }
    XRecordFreeData(data);
}

} // namespace

X11PointerMonitor::X11PointerMonitor(QObject *parent)
    : GlobalPointerMonitor(parent)
{
}

X11PointerMonitor::~X11PointerMonitor() { stop(); }

bool X11PointerMonitor::start()
{
    if (m_active)
        return true;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display);
    m_dragAtom = XInternAtom(display, "XdndSelection", False);
    m_sink.dragAtom = m_dragAtom;

    if (startRecording(display)) {
        m_display = display;
        m_root = root;
        m_active = true;
        m_notifier = new QSocketNotifier(ConnectionNumber(dpy(m_recordData)), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &X11PointerMonitor::readRecorded);
        // What came before the notifier existed.
        readRecorded();
        return true;
    }

    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error)
        || XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        XCloseDisplay(display);
        return false;
    }

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISelectEvents(display, root, &mask, 1);

    // Without XFixes a drag cannot be told from a click; every release then counts as a click.
    int fixesError = 0;
    if (XFixesQueryExtension(display, &m_fixesEventBase, &fixesError)) {
        XFixesSelectSelectionInput(display, root, m_dragAtom, XFixesSetSelectionOwnerNotifyMask);
        // On the same connection as the button events: the reports come in the server's order.
        XFixesSelectSelectionInput(display, root, XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);
    } else
        m_fixesEventBase = -1;
    XFlush(display);

    m_display = display;
    m_root = root;
    m_active = true;
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11PointerMonitor::readEvents);
    return true;
}

bool X11PointerMonitor::startRecording(void *controlDisplay)
{
    Display *control = dpy(controlDisplay);
    int major = 0;
    int minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor))
        return false;
    // The stream comes on a connection of its own, which can carry nothing else while it runs.
    Display *data = XOpenDisplay(DisplayString(control));
    if (!data)
        return false;
    XRecordRange *range = XRecordAllocRange();
    if (!range) {
        XCloseDisplay(data);
        return false;
    }
    range->device_events.first = ButtonPress;
    range->device_events.last = ButtonRelease;
    range->core_requests.first = X_SetSelectionOwner;
    range->core_requests.last = X_SetSelectionOwner;
    XRecordClientSpec clients = XRecordAllClients;
    const XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    XFree(range);
    // The context must exist on the server before the other connection enables it.
    XSync(control, False);
    if (!context || !XRecordEnableContextAsync(data, context, &intercepted, reinterpret_cast<XPointer>(&m_sink))) {
        if (context)
            XRecordFreeContext(control, context);
        XCloseDisplay(data);
        return false;
    }
    XFlush(data);
    m_recordData = data;
    m_recordContext = context;
    return true;
}

void X11PointerMonitor::stop()
{
    if (!m_active)
        return;
    m_active = false;
    // stop() may run inside the notifier's own signal (a handler closes the panel).
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    if (m_recordData) {
        XRecordDisableContext(dpy(m_display), m_recordContext);
        XRecordFreeContext(dpy(m_display), m_recordContext);
        XSync(dpy(m_display), False);
        XCloseDisplay(dpy(m_recordData));
        m_recordData = nullptr;
        m_recordContext = 0;
    }
    m_sink.recorded.clear();
    XCloseDisplay(dpy(m_display));
    m_display = nullptr;
}

void X11PointerMonitor::readRecorded()
{
    if (!m_active)
        return;
    XRecordProcessReplies(dpy(m_recordData));
    // Signals may stop the monitor (a handler closes the panel): re-check after every one.
    const std::vector<Recorded> recorded = std::exchange(m_sink.recorded, {});
    for (const Recorded &r : recorded) {
        if (!m_active)
            return;
        if (r.kind == Recorded::Kind::dragSelection)
            ++m_dragChangeCount;
        else if (r.kind == Recorded::Kind::primarySelection)
            ++m_primaryChangeCount;
        else
            deliver(r.kind == Recorded::Kind::press, r.button, r.devicePos);
    }
}

void X11PointerMonitor::deliver(bool press, int button, QPoint devicePos)
{
    if (isWheelButton(button))
        return;
    const QPoint pos = deviceIndependent(devicePos);
    if (press) {
        if (button == 1)
            Q_EMIT leftButtonPressed(pos);
        else
            Q_EMIT otherButtonPressed(pos);
    } else if (button == 1) {
        Q_EMIT leftButtonReleased(pos);
    }
}

QPoint X11PointerMonitor::pointerPosition() const
{
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int buttons = 0;
    XQueryPointer(dpy(m_display), m_root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &buttons);
    return QPoint(rootX, rootY);
}

void X11PointerMonitor::readEvents()
{
    // Signals may stop the monitor (a handler closes the panel): re-check after every event.
    while (m_active && XPending(dpy(m_display)) > 0) {
        XEvent ev;
        XNextEvent(dpy(m_display), &ev);
        if (m_fixesEventBase >= 0 && ev.type == m_fixesEventBase + XFixesSelectionNotify) {
            const auto *notify = reinterpret_cast<const XFixesSelectionNotifyEvent *>(&ev);
            if (notify->selection == m_dragAtom)
                ++m_dragChangeCount;
            else if (notify->selection == XA_PRIMARY)
                ++m_primaryChangeCount;
            continue;
        }
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != m_xiOpcode)
            continue;
        if (!XGetEventData(dpy(m_display), &ev.xcookie))
            continue;
        const int type = ev.xcookie.evtype;
        const auto *raw = static_cast<const XIRawEvent *>(ev.xcookie.data);
        const int button = raw->detail;
        XFreeEventData(dpy(m_display), &ev.xcookie);
        if (isWheelButton(button))
            continue;
        // Raw events carry no place: the pointer's, as soon as the event is read.
        if (type == XI_RawButtonPress)
            deliver(true, button, pointerPosition());
        else if (type == XI_RawButtonRelease)
            deliver(false, button, pointerPosition());
    }
}
