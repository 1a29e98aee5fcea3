#pragma once

#include <QObject>

class QSocketNotifier;

// A connection of its own to the display named by $DISPLAY, for grabs that must not share Qt's
// connection: closing it ends every grab it holds. Auto-repeat is detectable on it, so a held key
// is repeated presses with one release at the end. Opened on first use.
class X11PrivateConnection : public QObject
{
    Q_OBJECT

public:
    explicit X11PrivateConnection(QObject *parent = nullptr);
    ~X11PrivateConnection() override;

    // False when there is no display.
    bool open();
    bool isOpen() const { return m_display != nullptr; }
    // The Display*, kept opaque so Xlib's macros stay out of the headers that hold one.
    void *display() const { return m_display; }
    // Events Xlib already read from the socket (during an XSync) do not wake the socket notifier:
    // announces them on the next turn of the event loop.
    void announceQueuedLater();

Q_SIGNALS:
    // Events may be waiting to be read.
    void eventsPending();

private:
    void *m_display = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};
