/*
 * Holds a login item's enabled state in memory and counts every register and unregister call. When
 * `refuse` is set, both calls fail, report "refused" and leave the state unchanged.
 */
#pragma once

#include "platform/LoginItem.h"

// A login item held in memory that can be told to refuse changes.
class FakeLoginItem : public LoginItem
{
public:
    bool isEnabled() const override { return m_enabled; }
    bool registerItem(QString *error = nullptr) override
    {
        ++registerCalls;
        // Refused calls are still counted. The error text is written only when the caller passed a
        // pointer.
        if (refuse) {
            if (error)
                *error = QStringLiteral("refused");
            return false;
        }
        m_enabled = true;
        return true;
    }
    bool unregisterItem(QString *error = nullptr) override
    {
        ++unregisterCalls;
        if (refuse) {
            if (error)
                *error = QStringLiteral("refused");
            return false;
        }
        m_enabled = false;
        return true;
    }
    // Sets the state directly without counting a call, so a test can model an item that was
    // registered earlier.
    void setEnabled(bool enabled) { m_enabled = enabled; }

    bool refuse = false;
    int registerCalls = 0;
    int unregisterCalls = 0;

private:
    bool m_enabled = false;
};
