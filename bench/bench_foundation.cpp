// Figures of the logging path: the cost of one Log.info call with the disk log on, the lines per
// second the disk writer sustains, and the redaction of a 10 KB text.
#include "foundation/DiagnosticLogger.h"
#include "foundation/DiskLogWriter.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"
#include "platform/Clock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// CPU time of the calling thread in nanoseconds. On a busy shared machine the wall-clock figures
// include time spent waiting for a core; this one does not.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    return double(samples[samples.size() / 2]);
}

QString messageWithTwoSecrets()
{
    QString text = QStringLiteral("sync pass finished after refresh; Authorization: Bearer eyJhbGciOiJFUzI1NiJ9abc "
                                  "and retry with refresh_token=rt_9f8e7d6c5b4a, notes=12 attachments=3 pinned=2 ");
    while (text.size() < 200)
        text += QStringLiteral("ok ");
    return text.left(200);
}

QString tenKilobytes()
{
    const QStringList pieces = {
        QStringLiteral("GET https://api.example.test/v1/notes?cursor=abc&token=secret123 200 in 84 ms. "),
        QStringLiteral("user mail jane.doe@example.com signed in from 10.0.0.12:443. "),
        QStringLiteral("saved /home/jane/.local/share/Plumetta/Accounts/x/plumets.json with 12 notes. "),
        QStringLiteral("note 123e4567-e89b-12d3-a456-426614174000 updated, sync state uploading. "),
        QStringLiteral("{\"cas\":\"cas_abcdef\",\"title\":\"Groceries\",\"pinned\":true} "),
        QStringLiteral("plain progress text without anything to hide, just words and numbers 1 2 3. "),
    };
    QString text;
    for (int i = 0; text.size() < 10 * 1024; ++i)
        text += pieces[i % pieces.size()];
    return text.left(10 * 1024);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestEnvironment env; // logs go to a temporary folder

    // 1. Log.info on the main thread with the disk writer on.
    {
        DiskLogWriter writer(DiskLogWriter::Options{env.root() + QStringLiteral("/logs-info")});
        DiagnosticLogger::shared().setDiskWriterForTesting(&writer);
        const Log log(QStringLiteral("bench"));
        const QString message = messageWithTwoSecrets();
        for (int i = 0; i < 500; ++i)
            log.info(message); // warm-up: compiled expressions, file open
        std::vector<qint64> samples;
        const int calls = 20000;
        samples.reserve(calls);
        QElapsedTimer timer;
        const qint64 cpuStart = threadCpuNs();
        for (int i = 0; i < calls; ++i) {
            timer.start();
            log.info(message);
            samples.push_back(timer.nsecsElapsed());
        }
        const double cpuPerCall = double(threadCpuNs() - cpuStart) / calls;
        writer.waitUntilIdle();
        DiagnosticLogger::shared().setDiskWriterForTesting(nullptr);
        std::printf("Log.info, 200 characters with two secrets, disk log on: median %.2f us per call "
                    "(target <= 20 us); caller's CPU time %.2f us per call\n",
                    median(samples) / 1000.0, cpuPerCall / 1000.0);
    }

    // 2. Lines per second the disk writer sustains.
    {
        DiskLogWriter writer(DiskLogWriter::Options{env.root() + QStringLiteral("/logs-rate")});
        writer.waitUntilIdle();
        const LogEntry entry{Clock::shared().now(), QStringLiteral("info"), QStringLiteral("bench"),
                             LogRedaction::redact(messageWithTwoSecrets())};
        const int lines = 200000;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = processCpuNs();
        for (int i = 0; i < lines; ++i)
            writer.append(entry);
        writer.waitUntilIdle();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const double cpuSeconds = double(processCpuNs() - cpuStart) / 1e9;
        std::printf("Disk writer: %d lines in %.3f s = %.0f lines per second (target >= 50,000); "
                    "%.2f us of CPU time per line, both threads\n",
                    lines, seconds, lines / seconds, cpuSeconds * 1e6 / lines);
    }

    // 3. Redaction of a 10 KB text.
    {
        const QString text = tenKilobytes();
        QString sink;
        for (int i = 0; i < 20; ++i)
            sink = LogRedaction::redact(text);
        std::vector<qint64> samples;
        std::vector<qint64> cpuSamples;
        QElapsedTimer timer;
        for (int i = 0; i < 300; ++i) {
            const qint64 cpuStart = threadCpuNs();
            timer.start();
            sink = LogRedaction::redact(text);
            samples.push_back(timer.nsecsElapsed());
            cpuSamples.push_back(threadCpuNs() - cpuStart);
        }
        std::printf("Redaction of a 10 KB text: median %.3f ms (target <= 1 ms); CPU time median %.3f ms; "
                    "%lld characters out\n",
                    median(samples) / 1e6, median(cpuSamples) / 1e6, static_cast<long long>(sink.size()));
    }
    return 0;
}
