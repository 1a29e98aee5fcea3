#pragma once

#include "platform/GlobalPointerMonitor.h"

// A global pointer monitor driven by the test: press(), release(), otherPress() and beginDrag()
// stand for what the user does in other applications. Signals are delivered only while started,
// as with the real monitor.
class FakePointerMonitor : public GlobalPointerMonitor
{
    Q_OBJECT

public:
    using GlobalPointerMonitor::GlobalPointerMonitor;

    bool start() override
    {
        if (m_failStart)
            return false;
        m_active = true;
        ++m_startCount;
        return true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    quint64 dragChangeCount() const override { return m_dragChangeCount; }
    quint64 primaryChangeCount() const override { return m_primaryChangeCount; }

    void press(QPoint pos = {})
    {
        if (m_active)
            Q_EMIT leftButtonPressed(pos);
    }
    void release(QPoint pos = {})
    {
        if (m_active)
            Q_EMIT leftButtonReleased(pos);
    }
    void otherPress(QPoint pos = {})
    {
        if (m_active)
            Q_EMIT otherButtonPressed(pos);
    }
    // Another application took the drag selection.
    void beginDrag() { ++m_dragChangeCount; }
    // A program took the primary selection (text selected in it).
    void takePrimary() { ++m_primaryChangeCount; }

    // start() fails from now on (no display).
    void setFailStart(bool fail) { m_failStart = fail; }
    int startCount() const { return m_startCount; }

private:
    bool m_active = false;
    bool m_failStart = false;
    int m_startCount = 0;
    quint64 m_dragChangeCount = 0;
    quint64 m_primaryChangeCount = 0;
};
