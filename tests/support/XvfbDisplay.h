#pragma once

#include <QSize>
#include <QString>

#include <sys/types.h>

// An X display of its own, of a given size (Xvfb), for a test whose screen must differ from the
// shared test display: started before QApplication, so it cannot use QProcess.
class XvfbDisplay
{
public:
    explicit XvfbDisplay(QSize size);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // ":N", or empty when Xvfb did not start.
    QString name() const { return m_name; }

private:
    pid_t m_pid = -1;
    QString m_name;
};
