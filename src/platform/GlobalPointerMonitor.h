#pragma once

#include <QObject>
#include <QPoint>

#include <memory>

// Watches mouse buttons anywhere on the desktop, not only in this application's windows, and counts
// the drags that begin anywhere (the drag selection changing owner). Used to close floating panels
// on a click elsewhere. Positions are global, in Qt's device-independent pixels. Delivers on the
// main thread while started.
class GlobalPointerMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~GlobalPointerMonitor() override = default;

    // Begins delivering button signals; false when no monitor can be installed (no X server, no
    // XInput2). Calling it while started does nothing and returns true.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Moves each time a drag-and-drop begins anywhere on the display (read at a press and again at
    // the release to tell a click from the start of a drag).
    virtual quint64 dragChangeCount() const = 0;
    // Moves each time a program takes the primary selection (what a terminal does when text is
    // selected in it), counted in the order the server handled the takes and the button presses:
    // read at a press, a larger value later means a take after that press. 0 where not counted.
    virtual quint64 primaryChangeCount() const { return 0; }

    // The monitor for the running platform: X11 under the xcb platform, else nullptr (Wayland and
    // the offscreen platform have no global monitor).
    static std::unique_ptr<GlobalPointerMonitor> createDefault(QObject *parent = nullptr);

Q_SIGNALS:
    void leftButtonPressed(QPoint globalPos);
    void leftButtonReleased(QPoint globalPos);
    // Right, middle and the extra buttons; the scroll wheel does not count.
    void otherButtonPressed(QPoint globalPos);
};
