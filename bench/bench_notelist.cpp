// The memory a pull of a long notes list takes: a valid list answer of about 125 MB (9,999 notes of
// about 12.5 kB of text each, as JSON writes them) is decoded and planned against an empty store as
// the sync engine's worker does, the answer's bytes handed over as the engine hands them, and the
// program prints the peak resident memory above what it held before the answer came, and that peak
// less what the planned notes' texts hold: the copies of the list held beside the notes.
//
//   bench_notelist [notes] [characters of text per note]   (default: 9999 12500)
#include "notes/NotesServiceWire.h"
#include "notes/SyncPullPlan.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <cstdio>
#include <utility>

namespace {

// The process's resident memory ("VmRSS") or its peak ("VmHWM") in KiB, or -1.
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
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

QByteArray listBody(int notes, int characters)
{
    QByteArray text;
    const QByteArray words = "a note of ordinary words that a person wrote down for later, ";
    while (text.size() < characters)
        text += words;
    text.truncate(characters);
    QByteArray body = "{\"plumets\":[";
    body.reserve(qsizetype(notes) * (characters + 200));
    for (int i = 0; i < notes; ++i) {
        if (i > 0)
            body += ',';
        body += "{\"id\":\"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "\",\"title\":\"Note "
            + QByteArray::number(i) + "\",\"text\":\"" + text
            + "\",\"updatedAt\":" + QByteArray::number(1700000000000LL + i) + "}";
    }
    body += "]}";
    return body;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int notes = argc > 1 ? QByteArray(argv[1]).toInt() : 9999;
    const int characters = argc > 2 ? QByteArray(argv[2]).toInt() : 12500;
    const long base = statusKiB("VmRSS:");
    QByteArray body = listBody(notes, characters);
    const qsizetype size = body.size();
    const long before = statusKiB("VmRSS:");
    resetPeak();
    // Handed over as the sync engine hands over the answer it received.
    SyncPullPlan::Outcome outcome = SyncPullPlan::run(std::move(body), {}, {}, {});
    const long peak = statusKiB("VmHWM:");
    const long after = statusKiB("VmRSS:");
    // What the planned notes' texts hold (UTF-16) and their size on the heap as one block each.
    qint64 texts = 0;
    for (const Plumet &p : outcome.merge.plumets)
        texts += (p.title.size() + p.text.size()) * qint64(sizeof(QChar));
    const double mib = 1024.0 * 1024.0;
    const auto times = [&](double kib) { return kib * 1024.0 / size; };
    std::printf("list answer: %d notes, %.1f MiB\n", notes, size / mib);
    std::printf("notes planned: %lld (%s); their texts: %.1f MiB\n",
                static_cast<long long>(outcome.merge.plumets.size()),
                outcome.decodeError ? qPrintable(*outcome.decodeError) : "read", texts / mib);
    std::printf("resident before the answer: %.1f MiB; with it: %.1f MiB\n", base / 1024.0, before / 1024.0);
    std::printf("peak while decoding and planning: %.1f MiB, %.2f times the answer above the resident before it\n",
                peak / 1024.0, times(peak - base));
    std::printf("peak less the planned notes' texts: %.2f times the answer\n",
                (peak - base) * 1024.0 / size - double(texts) / size);
    std::printf("resident with the planned notes: %.1f MiB (%.2f times the answer above the resident before it)\n",
                after / 1024.0, times(after - base));
    return 0;
}
