#pragma once

// Folds requests that arrive while a run is under way into one extra run. Main thread only.
class SyncPassGate
{
public:
    // True: the caller runs the work now. False: a run is under way and will run once more.
    bool tryBegin()
    {
        if (m_isRunning) {
            m_rerunRequested = true;
            return false;
        }
        m_isRunning = true;
        return true;
    }

    // True: the caller runs the work once more. False: the gate is idle again.
    bool finishRun()
    {
        if (m_rerunRequested) {
            m_rerunRequested = false;
            return true;
        }
        m_isRunning = false;
        return false;
    }

    bool isRunning() const { return m_isRunning; }

private:
    bool m_isRunning = false;
    bool m_rerunRequested = false;
};
