#pragma once

#include <QString>

// The application's logging facade: one value per category; every call redacts the message and
// fans it out to the system log, the diagnostic buffer (and disk log) and, for warnings and
// errors, the error telemetry. Callable from any thread; never fails towards the caller.
class Log
{
public:
    explicit Log(const QString &category);

    void debug(const QString &message) const;
    void info(const QString &message) const;
    void warn(const QString &message) const;
    void error(const QString &message) const;

    const QString &category() const { return m_category; }

private:
    void emit_(const QString &level, const QString &message) const;

    QString m_category;
};
