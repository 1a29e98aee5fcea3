// The child process of tst_storekill: edits a note store in rounds and is killed with SIGKILL at a
// chosen point of the last round's operation, right after a chosen file-system call succeeded on a
// chosen path. The calls are caught here, in front of the C library, so the store runs unchanged.
//
// Usage: storekill_child <scenario> <call> <path pattern> <rounds>
//   scenario      remove | replace | delete | download: what each round does to its note;
//                 remove-synced | replace-same: the same with a file already uploaded, replaced
//                 by another file of the same name (the new one longer than the old)
//   call          unlink | rmdir (either also through unlinkat) | place (link, linkat, rename, renameat,
//                 renameat2: the new path)
//   path pattern  an fnmatch(3) pattern for the whole path, such as "*/plumets.json"
//   rounds        the operation of this round (counting from 0) is the one armed
// Before the armed operation it prints "armed <note id>". It exits with 3 when nothing killed it.
// Its folders are those of the XDG variables it inherits; sync is off, so it sends nothing.

#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");

struct Trigger
{
    bool armed = false;
    std::string call;
    std::string pattern;
};
Trigger g_trigger;
// The notes file is put in place late (by its writer thread), so that whatever the store does on
// its own thread right after a save comes first, as it does with a long list.
bool g_slowNotesFile = false;

void afterSuccess(const char *call, const char *path)
{
    if (g_trigger.armed && g_trigger.call == call && ::fnmatch(g_trigger.pattern.c_str(), path, 0) == 0)
        ::kill(::getpid(), SIGKILL);
}

// Calls the C library's own `symbol` and, when it succeeded, checks the trigger against `path`.
template <typename... Args>
int passOn(const char *symbol, const char *call, const char *path, Args... args)
{
    using Function = int (*)(Args...);
    const int result = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol))(args...);
    if (result == 0)
        afterSuccess(call, path);
    return result;
}

void slowIfNotesFile(const char *path)
{
    if (g_slowNotesFile && ::fnmatch("*/plumets.json", path, 0) == 0)
        ::usleep(300 * 1000);
}

// The whole path of `path` taken relative to the open folder `dir` (as the *at() calls take it).
std::string pathAt(int dir, const char *path)
{
    if (path[0] == '/' || dir == AT_FDCWD)
        return path;
    char folder[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dir);
    const ssize_t length = ::readlink(link.c_str(), folder, sizeof folder);
    if (length <= 0)
        return path;
    return std::string(folder, size_t(length)) + '/' + path;
}

// Unbuffered, so that it is out before the kill.
void say(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, bytes.constData(), size_t(bytes.size()));
}

QString sourceFile(const QString &name, const QByteArray &contents = {})
{
    const QString folder
        = Paths::cacheDir() + (contents.isEmpty() ? QStringLiteral("/sources") : QStringLiteral("/new"));
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(contents.isEmpty() ? "contents of " + name.toUtf8() : contents);
    return path;
}

} // namespace

extern "C" {

int unlink(const char *path) noexcept { return passOn("unlink", "unlink", path, path); }
int rmdir(const char *path) noexcept { return passOn("rmdir", "rmdir", path, path); }
int unlinkat(int dir, const char *path, int flags) noexcept
{
    using Function = int (*)(int, const char *, int);
    const int result = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "unlinkat"))(dir, path, flags);
    if (result == 0)
        afterSuccess((flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", pathAt(dir, path).c_str());
    return result;
}
int rename(const char *from, const char *to) noexcept
{
    slowIfNotesFile(to);
    return passOn("rename", "place", to, from, to);
}
int renameat(int fromDir, const char *from, int toDir, const char *to) noexcept
{
    slowIfNotesFile(to);
    return passOn("renameat", "place", to, fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) noexcept
{
    slowIfNotesFile(to);
    return passOn("renameat2", "place", to, fromDir, from, toDir, to, flags);
}
int link(const char *from, const char *to) noexcept { return passOn("link", "place", to, from, to); }
int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) noexcept
{
    return passOn("linkat", "place", to, fromDir, from, toDir, to, flags);
}

} // extern "C"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: storekill_child <scenario> <call> <path pattern> <rounds>\n");
        return 64;
    }
    const QString scenario = args.at(1);
    const int armedRound = args.at(4).toInt();
    if (!QStringList{"remove", "replace", "delete", "download", "remove-synced", "replace-same"}.contains(scenario)) {
        std::fprintf(stderr, "unknown scenario\n");
        return 64;
    }

    PlumetStore store;
    SyncService sync([] { return QStringLiteral("storekill-device"); }, &store, {}, SyncService::Timings());
    store.setSyncService(&sync);
    store.activate(kAccount);

    for (int round = 0; round <= armedRound; ++round) {
        const bool armed = round == armedRound;
        const QString stem = armed ? QStringLiteral("armed") : QStringLiteral("round-%1").arg(round);
        const QString name = stem + QStringLiteral(".txt");
        QUuid id;
        if (scenario == u"download") {
            // A note whose file so far is only on the service.
            Plumet server;
            server.id = QUuid::createUuid();
            server.title = stem;
            server.createdAt = server.updatedAt = QDateTime::currentDateTimeUtc();
            server.syncState = Plumet::SyncState::synced;
            server.attachment
                = Plumet::Attachment{name, QStringLiteral("text/plain"), 8, std::nullopt, QStringLiteral("synced")};
            store.mergeFromServer({server}, {}, {});
            id = server.id;
        } else {
            id = store.createPlumet(stem, QString()).id;
            store.updateText(id, QStringLiteral("text of ") + stem);
            store.attachFile(id, sourceFile(name));
            if (scenario.endsWith(u"-synced") || scenario == u"replace-same") {
                // As a push leaves it: the file is the service's.
                store.markAttachmentUploaded(id);
                store.setSyncState(id, Plumet::SyncState::synced);
            }
        }

        // Saves land on a worker; the event loop reports them. Each step here waits for its own, so
        // the kill falls inside the armed operation, its save and its removals included.
        store.finishPendingSaves();
        if (armed) {
            g_slowNotesFile = scenario == u"remove-synced";
            say(QStringLiteral("armed ") + Plumet::idText(id));
            g_trigger = {true, args.at(2).toStdString(), args.at(3).toStdString()};
        }
        if (scenario.startsWith(u"remove"))
            store.removeAttachment(id);
        else if (scenario == u"replace-same")
            store.attachFile(id, sourceFile(name, "the new, longer contents of " + name.toUtf8()));
        else if (scenario == u"replace")
            store.attachFile(id, sourceFile(stem + QStringLiteral("-new.txt")));
        else if (scenario == u"delete")
            store.deletePlumet(id);
        else if (scenario == u"download")
            store.saveDownloadedAttachment(id, name, "download");
        store.finishPendingSaves();
        g_trigger.armed = false;
    }
    say(QStringLiteral("survived"));
    store.setSyncService(nullptr);
    return 3;
}
