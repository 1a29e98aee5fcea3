// The cut of a captured 20 MiB text into what Auto Plumet uploads: the content (102,400
// characters), the preview (280) and the JSON body of the text upload. Prints the median and the
// worst of the runs for plain text and for text whose characters carry combining marks; the
// target is 10 ms or less.
#include "autoplumet/ClipboardWire.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype kTextBytes = 20 * 1024 * 1024;
constexpr int kRuns = 25;

void measure(const char *label, const QString &text)
{
    std::vector<qint64> samples;
    std::vector<qint64> cutOnly;
    qsizetype bodySize = 0;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const ClipboardWire::TextCut cut = ClipboardWire::cutText(text);
        cutOnly.push_back(timer.nsecsElapsed());
        const QByteArray body = ClipboardWire::textBody(QStringLiteral("0f0e0d0c-aaaa-4bbb-8ccc-123456789abc"),
                                                        QStringLiteral("bench"), cut);
        samples.push_back(timer.nsecsElapsed());
        bodySize = body.size();
    }
    std::sort(samples.begin(), samples.end());
    std::sort(cutOnly.begin(), cutOnly.end());
    std::printf("%-22s median %.2f ms, worst %.2f ms, of which the cut %.2f ms (body %lld bytes, target <= 10 ms)\n",
                label, double(samples[samples.size() / 2]) / 1e6, double(samples.back()) / 1e6,
                double(cutOnly[cutOnly.size() / 2]) / 1e6, qlonglong(bodySize));
}

} // namespace

int main()
{
    // 20 MiB of UTF-16: ten million code units.
    QString plain;
    plain.reserve(kTextBytes / 2);
    while (plain.size() < kTextBytes / 2)
        plain += QStringLiteral("The quick brown fox jumps over the lazy dog. ");
    plain.truncate(kTextBytes / 2);

    QString marked;
    marked.reserve(kTextBytes / 2);
    while (marked.size() < kTextBytes / 2)
        marked += QStringLiteral(u"e\u0301a\u0308\U0001F44D\U0001F3FD ");
    marked.truncate(kTextBytes / 2);

    measure("plain text", plain);
    measure("combining marks, emoji", marked);
    return 0;
}
