// The stand-in services of bench_startup, in a process of their own so that they answer at once
// whatever the benchmark is doing: it polls the X server for the measured program's windows.
// Given a certificate and key (which the benchmark had a certificate authority of its own sign),
// they answer over HTTPS; given "-" for both, over plain HTTP. The first lines say where they listen:
//     identity https://127.0.0.1:<port>
//     api https://127.0.0.1:<port>
//     end

#include <QTimeZone> // FakeClock.h needs it

#include "notes/NotesFile.h"
#include "notes/NotesServiceWire.h"
#include "notes/Plumet.h"
#include "support/StandInClipboardService.h"
#include "support/StandInHttp.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <cstdio>
#include <ctime>
#include <map>

#include <unistd.h>

namespace {

// The path of the clipboard-history list, which the launch refresh asks for after the launch pull.
const QString kHistoryPath = QStringLiteral("/api/plumetta/clipboard");

// The clock bench_startup reads too.
qint64 monotonicNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The clipboard history answers on the notes stand-in's address, as the service does.
struct ClipboardBeside : StandInClipboardService
{
    using StandInClipboardService::handleRequest;
};

QString words(QRandomGenerator &random, int length)
{
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz     ,.");
    QString s(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        s[i] = alphabet.at(int(random.bounded(alphabet.size())));
    return s;
}

// 9,999 realistic notes (titles of 30 characters, texts of 300), synced, with whole-second times
// so the copy in the notes file and the one on the service are the same.
QList<Plumet> makeNotes(int count)
{
    QRandomGenerator random(42);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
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
        notes.append(p);
    }
    return notes;
}

QJsonObject wireNote(const Plumet &p)
{
    QJsonObject o{{QStringLiteral("id"), NotesServiceWire::idForWire(p.id)},
                  {QStringLiteral("title"), p.title},
                  {QStringLiteral("text"), p.text},
                  {QStringLiteral("pinned"), p.pinned},
                  {QStringLiteral("createdAt"), p.createdAt.toMSecsSinceEpoch()},
                  {QStringLiteral("updatedAt"), p.updatedAt.toMSecsSinceEpoch()}};
    if (p.color)
        o.insert(QStringLiteral("color"), *p.color);
    return o;
}

} // namespace

// Serves the identity, notes and clipboard stand-ins over TLS, the account ACCOUNT known to them
// with the session token TOKEN, and takes one command a line on standard input; every answer ends
// with the line "end". Ends when standard input closes.
//   mark                 counts requests from now on, and forgets the last history request
//   history              the monotonic time (ns) of the first history request since the mark, or -1
//   notes COUNT FILE     writes COUNT synced notes to the notes file FILE and the same to the service
//   report               the requests since the mark, by endpoint
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: startup_standins CERTIFICATE|- KEY|- ACCOUNT TOKEN\n");
        return 2;
    }
    const QString &certificateFile = args.at(1), &keyFile = args.at(2), &account = args.at(3), &token = args.at(4);
    if (certificateFile != u"-") {
        QFile certificate(certificateFile), key(keyFile);
        if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "startup_standins: cannot read %s or %s\n", qPrintable(certificateFile),
                         qPrintable(keyFile));
            return 1;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certificate.readAll()));
        tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        StandInHttp::answerOverTls(tls);
    }

    StandInIdentityService identity;
    StandInNotesService notes;
    notes.addAccount(token, account);
    ClipboardBeside clipboard;
    clipboard.addToken(token);
    qint64 historyAt = -1;
    notes.setClipboardNeighbour([&](const QHttpServerRequest &request, QTcpSocket *socket) {
        if (historyAt < 0 && request.method() == QHttpServerRequest::Method::Get
            && request.url().path() == kHistoryPath)
            historyAt = monotonicNs();
        return clipboard.handleRequest(request, socket);
    });
    qsizetype notesMark = 0, clipboardMark = 0, identityMark = 0;

    auto say = [](const QByteArray &line) { std::fwrite(line.constData(), 1, size_t(line.size()), stdout); };
    auto answer = [&](const QByteArray &line) {
        const QList<QByteArray> words = line.split(' ');
        if (words.first() == "mark") {
            notesMark = notes.requests().size();
            clipboardMark = clipboard.requests().size();
            identityMark = identity.requests().size();
            historyAt = -1;
        } else if (words.first() == "history") {
            say(QByteArray::number(historyAt) + '\n');
        } else if (words.first() == "notes" && words.size() == 3) {
            const QList<Plumet> list = makeNotes(words.at(1).toInt());
            const QString file = QString::fromUtf8(words.at(2));
            QDir().mkpath(QFileInfo(file).path());
            if (const auto error = NotesFile::write(file, list))
                say("error " + error->toUtf8() + '\n');
            for (const Plumet &n : list)
                notes.putNote(account, wireNote(n));
        } else if (words.first() == "report") {
            std::map<QString, int> byEndpoint;
            const auto &recorded = notes.requests();
            for (qsizetype i = notesMark; i < recorded.size(); ++i)
                ++byEndpoint[QString::fromLatin1(recorded[i].method) + u' ' + recorded[i].path + u" -> "
                             + QString::number(recorded[i].status)];
            const auto &clipboardRecorded = clipboard.requests();
            for (qsizetype i = clipboardMark; i < clipboardRecorded.size(); ++i)
                ++byEndpoint[QString::fromLatin1(clipboardRecorded[i].method) + u' '
                             + QString::fromLatin1(clipboardRecorded[i].encodedPath) + u" -> "
                             + QString::number(clipboardRecorded[i].status)];
            say(QStringLiteral("requests to the notes and clipboard stand-ins: %1\n")
                    .arg(recorded.size() - notesMark + clipboardRecorded.size() - clipboardMark)
                    .toUtf8());
            for (const auto &[what, count] : byEndpoint)
                say(QStringLiteral("  %1  %2\n").arg(count, 5).arg(what).toUtf8());
            say(QStringLiteral("requests to the identity stand-in: %1\n")
                    .arg(identity.requests().size() - identityMark)
                    .toUtf8());
        } else {
            say("error unknown command " + line + '\n');
        }
        say("end\n");
        std::fflush(stdout);
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            answer(line);
        }
    });
    say("identity " + identity.baseUrl().toEncoded() + "\napi " + notes.baseUrl().toEncoded() + "\nend\n");
    std::fflush(stdout);
    return app.exec();
}
