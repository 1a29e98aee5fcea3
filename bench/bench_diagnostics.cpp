// Figures of the diagnostics report: building the report JSON, zipping it and framing the POST body
// from a full log buffer (200 entries, about 5 MB in all), and the peak memory growth while doing it.
// Target: report, ZIP and body together in 150 ms or less.
#include "foundation/DiagnosticLogger.h"
#include "platform/Clock.h"
#include "support/TestEnvironment.h"
#include "telemetry/DiagnosticUploader.h"
#include "telemetry/MinimalZip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// The process's peak resident memory ("VmHWM") in KiB, or -1.
long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Starts a new peak at the current resident size (Linux: "5" to clear_refs).
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// About 25 kB of ordinary log text that redaction leaves alone.
QString entryText(int i)
{
    QString text = QStringLiteral("entry %1: ").arg(i);
    const QString words = QStringLiteral("sync pass finished with notes=12 pinned=2 attachments=3 in 84 ms; ");
    while (text.size() < 25000)
        text += words;
    return text.left(25000);
}

// CPU time of the calling thread in nanoseconds: on a busy shared machine the wall-clock figures
// include time spent waiting for a core; this one does not.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestEnvironment env;
    DiagnosticLogger::shared().setDiskWriterForTesting(nullptr);
    DiagnosticLogger::shared().resetForTesting();
    for (int i = 0; i < DiagnosticLogger::capacity; ++i)
        DiagnosticLogger::shared().log(QStringLiteral("info"), QStringLiteral("sync"), entryText(i));

    DiagnosticUploader &uploader = DiagnosticUploader::shared();
    const QByteArray boundary
        = "plumetta-diag-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    const QByteArray filename = "plumetta-mac-" + QByteArray::number(Clock::shared().now().toSecsSinceEpoch()) + ".zip";

    std::vector<double> reportMs, zipMs, bodyMs, totalMs, cpuMs;
    qsizetype reportBytes = 0, zipBytes = 0, bodyBytes = 0;
    long peakGrowthKiB = 0;
    for (int run = 0; run < 9; ++run) {
        resetPeak();
        const long before = peakResidentKiB();
        const qint64 cpuStart = threadCpuNs();
        QElapsedTimer t;
        t.start();
        const QByteArray metadata = uploader.buildMetadata(QStringLiteral("manual"), std::nullopt);
        const QByteArray report = uploader.buildReportJson();
        const qint64 a = t.nsecsElapsed();
        const QByteArray zip = MinimalZip::archive(QStringLiteral("diagnostic.json"), report);
        const qint64 b = t.nsecsElapsed();
        const QByteArray body = DiagnosticUploader::buildBody(boundary, filename, metadata, zip);
        const qint64 c = t.nsecsElapsed();
        cpuMs.push_back(double(threadCpuNs() - cpuStart) / 1e6);
        peakGrowthKiB = std::max(peakGrowthKiB, peakResidentKiB() - before);
        reportMs.push_back(double(a) / 1e6);
        zipMs.push_back(double(b - a) / 1e6);
        bodyMs.push_back(double(c - b) / 1e6);
        totalMs.push_back(double(c) / 1e6);
        reportBytes = report.size();
        zipBytes = zip.size();
        bodyBytes = body.size();
    }

    std::printf("diagnostics report from %d log entries (median of %zu runs)\n", DiagnosticLogger::capacity,
                totalMs.size());
    std::printf("  report JSON      %8.1f ms  %9lld bytes\n", median(reportMs), static_cast<long long>(reportBytes));
    std::printf("  ZIP (CRC, copy)  %8.1f ms  %9lld bytes\n", median(zipMs), static_cast<long long>(zipBytes));
    std::printf("  POST body        %8.1f ms  %9lld bytes\n", median(bodyMs), static_cast<long long>(bodyBytes));
    std::printf("  total            %8.1f ms  (target 150 ms or less)\n", median(totalMs));
    std::printf("  total CPU time   %8.1f ms\n", median(cpuMs));
    std::printf("  peak memory growth %6.1f MiB\n", double(peakGrowthKiB) / 1024.0);
    return 0;
}
