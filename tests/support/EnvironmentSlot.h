#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// One environment variable a stand-in points at itself for the life of its object: the first set()
// remembers what the variable held (or that it was unset), the destructor puts that back.
class EnvironmentSlot
{
public:
    explicit EnvironmentSlot(const char *name)
        : m_name(name)
    {
    }
    ~EnvironmentSlot()
    {
        if (!m_taken)
            return;
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }
    Q_DISABLE_COPY_MOVE(EnvironmentSlot)

    void set(const QByteArray &value)
    {
        if (!m_taken) {
            if (qEnvironmentVariableIsSet(m_name))
                m_saved = qgetenv(m_name);
            m_taken = true;
        }
        qputenv(m_name, value);
    }

private:
    const char *m_name;
    bool m_taken = false;
    std::optional<QByteArray> m_saved;
};
