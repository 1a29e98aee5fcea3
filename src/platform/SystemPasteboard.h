#pragma once

#include "platform/Pasteboard.h"
#include "platform/x11/X11PrivateConnection.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <thread>

// The clipboard through QClipboard in its clipboard mode. On X11 the change counts are bumped on
// every change of the clipboard's (and the primary selection's) owner that XFixes reports on a
// connection of this object's own (also when a program sets itself as the owner again), with the
// window that took it, so that a round trip on it counts every change made before; elsewhere on
// every change signal of QClipboard, owner unknown. A program that keeps the clipboard and only
// changes what it answers is not counted: X reports nothing then. On X11 reads run on a thread of
// their own each, over their own connection, so an owner that is hung, slow or huge never holds
// the main thread.
class SystemPasteboard : public Pasteboard
{
public:
    SystemPasteboard();
    // Cancels the reads still running and waits for them (a moment: they look at the flag often).
    ~SystemPasteboard() override;
    SystemPasteboard(const SystemPasteboard &) = delete;
    SystemPasteboard &operator=(const SystemPasteboard &) = delete;

    qint64 changeCount() const override { return m_clipboard.count; }
    qint64 primaryChangeCount() const override { return m_primary.count; }
    QList<quint64> ownersSince(Selection selection, qint64 count) const override;
    void catchUp() override;
    quint64 owner(Selection selection) override;
    bool holdsOwnWrite() const override;
    void read(Selection selection, ReadLimits limits, QObject *context, std::function<void(Content)> done) override;
    void writeText(const QString &text) override;
    void writePrimaryText(const QString &text) override;
    void writeImage(const QByteArray &png) override;
    void writeFile(const QString &path) override;

private:
    struct Reading
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    // One selection's changes: how many, and the owners of the latest.
    struct Changes
    {
        qint64 count = 0;
        std::deque<quint64> owners;
        void add(quint64 owner);
    };
    void joinFinished();
    bool watchOwnerChanges();
    void readOwnerChanges();

    QObject m_context; // ends the change connection and the answers of reads with this object
    X11PrivateConnection m_watch;
    int m_fixesEventBase = 0;
    unsigned long m_clipboardAtom = 0;
    Changes m_clipboard;
    Changes m_primary;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::list<Reading> m_readings;
};
