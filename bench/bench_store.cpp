// Note store figures with a full list of realistic notes (titles of 30 characters, texts of 300,
// every 20th note with a downloaded file in its folder):
//  - createPlumet with 9,998 notes present, including the atomic save (target: median <= 40 ms);
//  - loading a notes file of 9,999 notes, with the look for leftovers of a kill (target: <= 80 ms);
//  - mergeFromServer of 10,000 server notes into 9,999 local ones, with its save (target: <= 50 ms).
//  - an edit at 9,999 notes (pin, title): time until control returns to the caller (target: <= 30 ms),
//    and, without a target, until its save is on disk;
//  - a merge that changes nothing (the server's list equals the local one): bytes written (target: 0).
// Also printed, without a target of its own: the load when every note has a file on disk.
// Usage: bench_store [runs]

#include <QTimeZone> // FakeClock.h needs it

#include "notes/NotesFile.h"
#include "notes/PlumetStore.h"
#include "platform/Clock.h"
#include "support/FakeClock.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");

QString words(QRandomGenerator &random, int length)
{
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz     ,.éäø");
    QString s(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        s[i] = alphabet.at(int(random.bounded(alphabet.size())));
    return s;
}

// `attachmentsRoot` set: the attached files are downloaded into the notes' folders.
QList<Plumet> makeNotes(int count, const QDateTime &base, QRandomGenerator &random, const QString &attachmentsRoot = {},
                        int attachmentEvery = 20)
{
    QList<Plumet> notes;
    notes.reserve(count);
    for (int i = 0; i < count; ++i) {
        Plumet p;
        p.id = QUuid::createUuid();
        p.title = words(random, 30);
        p.text = words(random, 300);
        p.createdAt = base.addSecs(-i * 60);
        p.updatedAt = base.addSecs(-i * 30);
        p.pinned = i % 50 == 0;
        p.color = i % 3 == 0 ? std::optional<QString>(QStringLiteral("mint")) : std::nullopt;
        p.syncState = SyncState::synced;
        if (i % attachmentEvery == 0) {
            p.attachment = Attachment{QStringLiteral("photo.png"), QStringLiteral("image/png"), 123456, std::nullopt,
                                      QStringLiteral("synced")};
            if (!attachmentsRoot.isEmpty()) {
                const QString folder = attachmentsRoot + u'/' + Plumet::idText(p.id);
                QDir().mkpath(folder);
                QFile file(folder + QStringLiteral("/photo.png"));
                if (file.open(QIODevice::WriteOnly))
                    file.write("png");
                p.attachment->localPath = file.fileName();
            }
        }
        notes.append(p);
    }
    return notes;
}

// Bytes this process has handed to write calls so far (all threads), from /proc.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Identifies the file at a path: an atomic write puts a new one in place.
quint64 inodeOf(const QString &path)
{
    struct stat st
    {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

struct Figures
{
    double median, min, max;
};

Figures summarise(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms.at(ms.size() / 2), ms.first(), ms.last()};
}

void print(const char *name, const Figures &f, double target)
{
    std::printf("%-58s median %7.2f ms  min %7.2f  max %7.2f  (target %.0f ms: %s)\n", name, f.median, f.min, f.max,
                target, f.median <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 15;
    TestEnvironment env;
    FakeClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ScopedClock scopedClock(&clock);
    QRandomGenerator random(42);

    const QString attachmentsRoot = [] {
        PlumetStore store;
        store.activate(kAccount);
        return store.attachmentsRoot();
    }();
    const QList<Plumet> base = makeNotes(9999, clock.now().addSecs(-3600), random, attachmentsRoot);
    const QList<Plumet> nineThousandNineHundredNinetyEight = base.mid(0, 9998);

    // createPlumet with 9,998 notes present.
    QList<double> create;
    {
        PlumetStore store;
        store.activate(kAccount);
        store.mergeFromServer(nineThousandNineHundredNinetyEight, {}, {});
        for (int i = 0; i < runs; ++i) {
            clock.advance(1000);
            QElapsedTimer timer;
            timer.start();
            const Plumet p = store.createPlumet(words(random, 30), words(random, 300));
            create.append(timer.nsecsElapsed() / 1e6);
            store.deletePlumet(p.id);
        }
    }
    const qint64 fileSize = [&] {
        PlumetStore store;
        store.activate(kAccount);
        store.mergeFromServer(base, {}, {});
        return QFileInfo(store.storeURL()).size();
    }();

    // Loading the file of 9,999 notes (creating the store and activating the account).
    auto measureLoad = [&](QList<double> *load) {
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            PlumetStore store;
            store.activate(kAccount);
            load->append(timer.nsecsElapsed() / 1e6);
            if (store.plumets().size() != 9999) {
                std::fprintf(stderr, "load returned %lld notes\n", static_cast<long long>(store.plumets().size()));
                return false;
            }
        }
        return true;
    };
    QList<double> load;
    if (!measureLoad(&load))
        return 1;

    // Merging 10,000 server notes: every local note, a third of them newer, and one new note.
    QList<Plumet> server = base;
    for (int i = 0; i < server.size(); i += 3) {
        server[i].updatedAt = server[i].updatedAt.addSecs(5);
        server[i].text = words(random, 300);
    }
    server.append(makeNotes(1, clock.now(), random));
    QList<double> merge;
    const QString localFile = [] {
        PlumetStore store;
        store.activate(kAccount);
        return store.storeURL();
    }();
    for (int i = 0; i < runs; ++i) {
        // Back to the local state on disk: the previous run left the merged list there, and a
        // merge into it would change nothing.
        if (const auto error = NotesFile::write(localFile, base)) {
            std::fprintf(stderr, "notes file: %s\n", qPrintable(*error));
            return 1;
        }
        PlumetStore store;
        store.activate(kAccount);
        QElapsedTimer timer;
        timer.start();
        store.mergeFromServer(server, {}, {});
        merge.append(timer.nsecsElapsed() / 1e6);
        if (store.plumets().size() != 10000) {
            std::fprintf(stderr, "merge left %lld notes\n", static_cast<long long>(store.plumets().size()));
            return 1;
        }
    }

    // One edit at 9,999 notes: the time until control returns (the save is serialised, then
    // written by a worker), and until that save is on disk. Between edits the writes land, as
    // they do between a user's clicks.
    QList<double> pinReturn, pinOnDisk, titleReturn, titleOnDisk;
    qint64 unchangedMergeBytes = -1;
    bool unchangedMergeRewrote = false;
    {
        PlumetStore store;
        store.activate(kAccount);
        store.mergeFromServer(base, {}, {});
        store.finishPendingSaves();
        for (int i = 0; i < runs; ++i) {
            const QUuid id = store.plumets().at(store.plumets().size() / 2).id;
            clock.advance(1000);
            QElapsedTimer timer;
            timer.start();
            store.togglePin(id);
            pinReturn.append(timer.nsecsElapsed() / 1e6);
            store.finishPendingSaves();
            pinOnDisk.append(timer.nsecsElapsed() / 1e6);

            clock.advance(1000);
            timer.restart();
            store.updateTitle(id, words(random, 30));
            titleReturn.append(timer.nsecsElapsed() / 1e6);
            store.finishPendingSaves();
            titleOnDisk.append(timer.nsecsElapsed() / 1e6);
        }

        // A pass that finds the server's list equal to the local one.
        const QList<Plumet> same = store.plumets();
        const quint64 inodeBefore = inodeOf(store.storeURL());
        const qint64 before = bytesWritten();
        store.mergeFromServer(same, {}, {});
        store.finishPendingSaves();
        unchangedMergeBytes = bytesWritten() - before;
        unchangedMergeRewrote = inodeOf(store.storeURL()) != inodeBefore;
    }

    // The same load with a file on disk for every note (a first load clears the folders of the
    // notes above, which the new file no longer names).
    QList<double> loadAllFiles;
    {
        PlumetStore store;
        store.activate(kAccount);
        const QString notesFile = store.storeURL();
        store.activate(std::nullopt);
        NotesFile::write(notesFile, makeNotes(9999, clock.now().addSecs(-3600), random, attachmentsRoot, 1));
        store.activate(kAccount);
    }
    if (!measureLoad(&loadAllFiles))
        return 1;

    std::printf("note store, %d runs each; notes file of 9,999 notes: %.1f MB\n", runs, fileSize / 1e6);
    print("createPlumet with 9,998 notes present (with atomic save)", summarise(create), 40);
    print("load of a notes file with 9,999 notes", summarise(load), 80);
    print("mergeFromServer 10,000 server into 9,999 local (with save)", summarise(merge), 50);
    print("togglePin at 9,999 notes, until control returns", summarise(pinReturn), 30);
    print("updateTitle at 9,999 notes, until control returns", summarise(titleReturn), 30);
    const Figures pinDisk = summarise(pinOnDisk), titleDisk = summarise(titleOnDisk);
    std::printf("%-58s median %7.2f ms  min %7.2f  max %7.2f\n", "togglePin at 9,999 notes, until on disk",
                pinDisk.median, pinDisk.min, pinDisk.max);
    std::printf("%-58s median %7.2f ms  min %7.2f  max %7.2f\n", "updateTitle at 9,999 notes, until on disk",
                titleDisk.median, titleDisk.min, titleDisk.max);
    std::printf("%-58s %lld bytes, notes file %s  (target 0: %s)\n", "merge that changes nothing, bytes written",
                static_cast<long long>(unchangedMergeBytes), unchangedMergeRewrote ? "rewritten" : "untouched",
                unchangedMergeBytes == 0 && !unchangedMergeRewrote ? "met" : "MISSED");
    const Figures all = summarise(loadAllFiles);
    std::printf("%-58s median %7.2f ms  min %7.2f  max %7.2f\n",
                "load, every one of the 9,999 notes with a file on disk", all.median, all.min, all.max);
    return 0;
}
