#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGHUP and SIGINT (a logout, systemd, kill, a closed terminal, Ctrl+C) reported on the
// event loop instead of ending the process where it stands, so the program can end the way Quit
// ends it. The handler only writes the signal's number to a socket pair, which is all a signal
// handler may safely do; a notifier on the other end emits received(), once: once the program is
// ending, a further signal is ignored (a logout sends SIGTERM and SIGHUP one right after the other,
// some supervisors SIGINT as well), and only a SIGINT after an earlier SIGINT (Ctrl+C pressed
// again) ends the process at once, as if nothing handled it.
//
// One object per process: a second one installs nothing. The handlers stay until it is destroyed.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers are in place.
    bool isInstalled() const { return m_installed; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
