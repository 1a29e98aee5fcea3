// The memory a pull of a long notes list takes: a valid list answer of about 125 MB (9,999 notes of
// about 12.5 kB of text each, as JSON writes them) is decoded and planned against an empty store as
// the sync engine's worker does, and the program prints the peak resident memory that adds to
// what the answer's bytes already hold, and what the parsed notes alone hold.
//
//   bench_notelist [notes] [characters of text per note]   (default: 9999 12500)
#include "notes/NotesServiceWire.h"
#include "notes/SyncPullPlan.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <cstdio>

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
    const QByteArray body = listBody(notes, characters);
    const long before = statusKiB("VmRSS:");
    resetPeak();
    SyncPullPlan::Outcome outcome = SyncPullPlan::run(body, {}, {}, {});
    const long peak = statusKiB("VmHWM:");
    const long after = statusKiB("VmRSS:");
    const double mib = 1024.0;
    std::printf("list answer: %d notes, %.1f MiB\n", notes, body.size() / mib / mib);
    std::printf("notes planned: %lld (%s)\n", static_cast<long long>(outcome.merge.plumets.size()),
                outcome.decodeError ? qPrintable(*outcome.decodeError) : "read");
    std::printf("resident with the answer: %.1f MiB\n", before / mib);
    std::printf("peak while decoding and planning: %.1f MiB (+%.1f MiB, %.2f times the answer)\n", peak / mib,
                (peak - before) / mib, (peak - before) * 1024.0 / body.size());
    std::printf("resident with the planned notes: %.1f MiB (+%.1f MiB)\n", after / mib, (after - before) / mib);
    return 0;
}
