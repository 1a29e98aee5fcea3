#pragma once

#include "platform/Pasteboard.h"

#include <QObject>

#include <atomic>
#include <list>
#include <memory>
#include <thread>

// The clipboard through QClipboard in its clipboard mode. The change count is bumped on every
// change signal, which on X11 also comes when another program takes the clipboard over or sets
// itself as its owner again. A program that keeps the clipboard and only changes what it answers
// is not counted: X reports nothing then. On X11 reads run on a thread of their own each, over
// their own connection, so an owner that is hung, slow or huge never holds the main thread.
class SystemPasteboard : public Pasteboard
{
public:
    SystemPasteboard();
    // Cancels the reads still running and waits for them (a moment: they look at the flag often).
    ~SystemPasteboard() override;
    SystemPasteboard(const SystemPasteboard &) = delete;
    SystemPasteboard &operator=(const SystemPasteboard &) = delete;

    qint64 changeCount() const override { return m_changeCount; }
    bool holdsOwnWrite() const override;
    void read(std::chrono::milliseconds limit, QObject *context, std::function<void(Content)> done) override;
    void writeText(const QString &text) override;
    void writeImage(const QByteArray &png) override;
    void writeFile(const QString &path) override;

private:
    struct Reading
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void joinFinished();

    QObject m_context; // ends the change connection and the answers of reads with this object
    qint64 m_changeCount = 0;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::list<Reading> m_readings;
};
