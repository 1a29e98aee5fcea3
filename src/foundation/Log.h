#pragma once

#include <QString>

// The application's logging facade: one value per category; every call redacts the message and
// fans it out to the system log (the journal), the diagnostic buffer (and disk log) and, for
// "warn" and "error", the error-telemetry hook. Callable from any thread; never fails towards
// the caller. From a thread other than the main one, the buffer entry is added shortly after, on
// the main thread.
class Log
{
public:
    explicit Log(const QString &category);

    void debug(const QString &message) const;
    void info(const QString &message) const;
    void warn(const QString &message) const;
    void error(const QString &message) const;
    // Any level text; "debug", "info", "warn" and "error" are the ones in use (compared exactly).
    // (The project builds with QT_NO_KEYWORDS, so "emit" is an ordinary name here.)
    void emit(const QString &level, const QString &message) const;

    const QString &category() const { return m_category; }

private:
    void tee(const QString &level, const QString &message) const;

    QString m_category;
};
