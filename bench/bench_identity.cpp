// Figure of the identity client's proof-of-possession signer: the time of one DPoP proof for a
// request with an access token (key already loaded, as on every request after launch).
#include "account/internal/DPoPSigner.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// CPU time of the calling thread in nanoseconds: on a busy shared machine the wall-clock figure
// includes time spent waiting for a core; this one does not.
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestEnvironment env; // the key goes to an in-memory secret store
    const DPoPSigner signer(&env.secrets());
    const QUrl url(QStringLiteral("https://identity.example.com/api/app-data-token?source=bench"));
    const QString token = QStringLiteral("cas_") + QString(40, u'x');

    QString proof;
    for (int i = 0; i < 50; ++i)
        proof = signer.generateProof(url, QStringLiteral("POST"), token);

    const int proofs = 2000;
    std::vector<qint64> samples;
    std::vector<qint64> cpuSamples;
    samples.reserve(proofs);
    cpuSamples.reserve(proofs);
    QElapsedTimer timer;
    for (int i = 0; i < proofs; ++i) {
        const qint64 cpuStart = threadCpuNs();
        timer.start();
        proof = signer.generateProof(url, QStringLiteral("POST"), token);
        samples.push_back(timer.nsecsElapsed());
        cpuSamples.push_back(threadCpuNs() - cpuStart);
    }
    std::printf("DPoP proof with an access token: median %.1f us (target < 1 ms); CPU time median %.1f us; "
                "%lld characters\n",
                median(samples) / 1000.0, median(cpuSamples) / 1000.0, static_cast<long long>(proof.size()));
    return 0;
}
