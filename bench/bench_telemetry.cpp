// Figures of error telemetry: the median cost of one Log.error call with the disk log and
// telemetry on (messages that never trip the breaker), of one observe() alone, and the resident
// memory that a burst of 100,000 warnings of one fingerprint adds once the breaker has tripped.
#include "foundation/DiagnosticLogger.h"
#include "foundation/Log.h"
#include "support/TestEnvironment.h"
#include "telemetry/ErrorFirehoseClient.h"
#include "telemetry/ErrorFirehoseSink.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    return double(samples[samples.size() / 2]);
}

// Resident memory in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Letters, not digits: numbers would be scrubbed into one template and trip the breaker.
QString word(int n)
{
    QString w;
    do {
        w += QChar(u'a' + n % 26);
        n /= 26;
    } while (n > 0);
    return w;
}

// 200 characters, a different template for every n.
QString message(int n)
{
    QString text = QStringLiteral("push of note failed while the sync pass ran, case ") + word(n)
        + QStringLiteral(", the service answered with an error and the pass will retry later on ");
    while (text.size() < 200)
        text += QStringLiteral("x");
    return text.left(200);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestEnvironment env; // private files: the disk log goes to a temporary folder
    DiagnosticLogger::shared().resetForTesting();

    ErrorFirehoseClient &client = ErrorFirehoseClient::shared();
    client.configure(QStringLiteral("plumetta"), QStringLiteral("mac"), QStringLiteral("1.0.0"), std::nullopt,
                     QStringLiteral("bench-install"), QUrl());
    ErrorTelemetryHook::install(std::make_shared<ErrorFirehoseSink>(client));

    const int runs = 20000;
    const Log log(QStringLiteral("sync"));
    std::vector<qint64> logSamples;
    logSamples.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const QString text = message(i);
        const qint64 start = threadCpuNs();
        log.error(text);
        logSamples.push_back(threadCpuNs() - start);
    }

    std::vector<qint64> observeSamples;
    observeSamples.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const QString text = message(runs + i);
        const qint64 start = threadCpuNs();
        client.observe(QStringLiteral("error"), QStringLiteral("sync"), text);
        observeSamples.push_back(threadCpuNs() - start);
    }

    // Let the disk writer catch up before the memory figure.
    QCoreApplication::processEvents();
    const qint64 before = residentBytes();
    const Log burst(QStringLiteral("store"));
    for (int i = 0; i < 100000; ++i)
        burst.warn(QStringLiteral("The notes file could not be saved, the disk is full"));
    QCoreApplication::processEvents();
    const qint64 after = residentBytes();

    std::printf("Log.error, 200 characters, disk log and telemetry on: median %.1f us (target <= 50 us)\n",
                median(logSamples) / 1000.0);
    std::printf("observe() alone, 200 characters: median %.1f us\n", median(observeSamples) / 1000.0);
    std::printf("100,000 Log.warn of one fingerprint: resident memory %+.2f MiB (target <= 4 MiB); "
                "%lld batches waiting\n",
                double(after - before) / (1024.0 * 1024.0), static_cast<long long>(client.pendingBatches().size()));
    ErrorTelemetryHook::install(nullptr);
    return 0;
}
