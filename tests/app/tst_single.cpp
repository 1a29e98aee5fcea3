/*
 * Runs as either of two programs, chosen by PLUMETTA_TEST_ROLE. As "app" it runs a small copy of
 * the application's entry, which claims the single-instance channel and appends "pid event" lines
 * to a shared events file. Otherwise it runs the test cases, which start copies of this same
 * executable through Processes, each with private XDG directories under a temporary root, and then
 * read the events file to see which copy became primary, which handed over and what the primary
 * received. Further cases drive LocalSingleInstance directly in-process, for a stale socket file
 * and for the limits on requests.
 */
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/linux/LocalSingleInstance.h"
#include "support/FakeAccountLink.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- the second role of this binary: a small copy of the application's entry ---------------------

void record(const QString &line)
{
    // Append mode lets every copy write to the one file; if the file cannot be opened, the event
    // is dropped without notice.
    QFile file(qEnvironmentVariable("PLUMETTA_TEST_EVENTS"));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(QString(QString::number(QCoreApplication::applicationPid()) + u' ' + line + u'\n').toUtf8());
}

int runAppRole(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments();
    // The flag is read before the channel is claimed, since it decides below whether "primary" is
    // recorded at once or only when becamePrimary fires.
    const bool relaunched = Preferences::shared().boolValue(QStringLiteral("plumetta.reset.relaunchPending"));
    record(QStringLiteral("start"));

    LocalSingleInstance instance({}, 20);
    QObject::connect(&instance, &SingleInstance::becamePrimary, [] { record(QStringLiteral("primary")); });
    // A returned code means this copy handed its arguments over and must stop; the tests expect
    // "handed-over 0" and exit code 0.
    if (const auto code = AppDelegate::ensureSingleInstance(instance, arguments)) {
        record(QStringLiteral("handed-over ") + QString::number(*code));
        return *code;
    }
    // A relaunched copy records "primary" only through becamePrimary, once it has taken the
    // channel over.
    if (!relaunched)
        record(QStringLiteral("primary"));

    FakeAccountLink link;
    AppDelegate::Services services;
    services.accountLink = &link;
    AppDelegate delegate(arguments, services);
    QObject::connect(&instance, &SingleInstance::messageReceived, &delegate, [&delegate, &link](const QString &m) {
        record(QStringLiteral("got ") + m);
        // Only the entries added to link.resumed while this message was handled are logged, so
        // each message is tied to the sign-ins it resumed.
        const qsizetype before = link.resumed.size();
        delegate.handleInstanceMessage(m);
        for (qsizetype i = before; i < link.resumed.size(); ++i)
            record(QStringLiteral("resumed ") + link.resumed.at(i).toString());
    });
    // Only a first copy with PLUMETTA_TEST_RELAUNCH=1 relaunches; the copy it starts finds the
    // pending flag and does not relaunch again.
    if (!relaunched && qEnvironmentVariable("PLUMETTA_TEST_RELAUNCH") == u"1") {
        QTimer::singleShot(100, &delegate, [&delegate] {
            record(QStringLiteral("relaunching"));
            delegate.relaunchForReset();
        });
    }
    // Never outlive the test by much.
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    const int code = app.exec();
    // Recorded after the event loop ends; the Processes destructor takes a pid with "exit" as one
    // that needs no signal.
    record(QStringLiteral("exit"));
    return code;
}

// --- helpers of the test side ---------------------------------------------------------------------

class Processes
{
public:
    // Each XDG variable gets a directory named after it in lower case, such as
    // root/xdg_runtime_dir for XDG_RUNTIME_DIR, with owner-only permissions; the socket test
    // depends on that path and mode.
    explicit Processes(const QString &root)
        : m_root(root)
        , m_events(root + QStringLiteral("/events.txt"))
    {
        for (const char *name :
             {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = root + u'/' + QString::fromLatin1(name).toLower();
            QDir().mkpath(dir);
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            m_env.insert(QString::fromLatin1(name), dir);
        }
        m_env.insert(QStringLiteral("PLUMETTA_TEST_ROLE"), QStringLiteral("app"));
        m_env.insert(QStringLiteral("PLUMETTA_TEST_EVENTS"), m_events);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A started copy must not find a session bus or keyring of the developer's desktop.
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    // A pid with "start" but neither "exit" nor "handed-over 0" is still running and gets SIGTERM;
    // the relaunched copy has no QProcess, so this is the only thing that ends it, and the
    // QProcess objects are then waited on for up to 5 s and deleted.
    ~Processes()
    {
        // Copies that are still running (a relaunched one is not our child) end here.
        for (qint64 pid : pidsOf(QStringLiteral("start"))) {
            if (!pidsOf(QStringLiteral("exit")).contains(pid) && !pidsOf(QStringLiteral("handed-over 0")).contains(pid))
                ::kill(pid_t(pid), SIGTERM);
        }
        for (QProcess *p : std::as_const(m_started)) {
            p->waitForFinished(5000);
            delete p;
        }
    }

    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }

    QProcess *start(const QStringList &arguments = {})
    {
        auto *p = new QProcess;
        p->setProcessEnvironment(m_env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same executable, which the role variable turns into the app copy.
        p->start(QCoreApplication::applicationFilePath(), arguments);
        p->waitForStarted(20000);
        // processId() is 0 again once the process has ended.
        p->setProperty("pid", p->processId());
        m_started.append(p);
        return p;
    }

    QStringList events() const
    {
        QFile f(m_events);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        // A missing file gives no events, and SkipEmptyParts drops the empty piece after the final
        // newline.
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // What one process recorded, without its pid.
    QStringList eventsOf(qint64 pid) const
    {
        QStringList out;
        const QString prefix = QString::number(pid) + u' ';
        for (const QString &e : events()) {
            if (e.startsWith(prefix))
                out << e.mid(prefix.size());
        }
        return out;
    }
    QList<qint64> pidsOf(const QString &event) const
    {
        QList<qint64> out;
        for (const QString &e : events()) {
            const qsizetype space = e.indexOf(u' ');
            // The rest of the line must match exactly: "4711 handed-over 0" counts for
            // "handed-over 0" but not for "handed-over".
            if (e.mid(space + 1) == event)
                out << e.left(space).toLongLong();
        }
        return out;
    }
    QString root() const { return m_root; }

private:
    QString m_root;
    QString m_events;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QList<QProcess *> m_started;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondStartHandsOverAndExits()
    {
        QTemporaryDir dir;
        Processes procs(dir.path());
        QProcess *primary = procs.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            procs.eventsOf(primary->property("pid").toLongLong()).contains(QStringLiteral("primary")), 20000);

        const QString url = QStringLiteral("plumetta://auth/callback?code=abc&state=xyz");
        QProcess *second = procs.start({url});
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The second copy records exactly these two events and never "primary", so it exits
        // without running an event loop.
        QCOMPARE(procs.eventsOf(second->property("pid").toLongLong()), (QStringList{"start", "handed-over 0"}));
        QTRY_VERIFY(procs.eventsOf(primary->property("pid").toLongLong()).contains(QStringLiteral("resumed ") + url));
        QVERIFY(procs.eventsOf(primary->property("pid").toLongLong()).contains(QStringLiteral("got open ") + url));

        QProcess *third = procs.start();
        QVERIFY(third->waitForFinished(20000));
        QCOMPARE(third->exitCode(), 0);
        // A start without arguments reaches the primary as "activate".
        QTRY_VERIFY(procs.eventsOf(primary->property("pid").toLongLong()).contains(QStringLiteral("got activate")));

        // A URL of another scheme is handed over but reaches no sign-in.
        QProcess *fourth = procs.start({QStringLiteral("PLUMETTA://auth/callback?state=1")});
        QVERIFY(fourth->waitForFinished(20000));
        QCOMPARE(fourth->exitCode(), 0);
        QTRY_VERIFY(procs.eventsOf(primary->property("pid").toLongLong())
                        .contains(QStringLiteral("got open PLUMETTA://auth/callback?state=1")));
        // The upper-case scheme is delivered as an open message, yet the resumed count stays at
        // the one from the first URL.
        QCOMPARE(procs.eventsOf(primary->property("pid").toLongLong()).filter(QStringLiteral("resumed")).size(), 1);

        // The channel is the user's alone.
        const QString socket = dir.path() + QStringLiteral("/xdg_runtime_dir/Plumetta/com.corvane.Plumetta.")
            + QString::number(::geteuid()) + QStringLiteral(".instance");
        struct stat st = {};
        QCOMPARE(::stat(socket.toLocal8Bit().constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid());
        // A mask of 077 checks that neither group nor others hold any permission bit, on the
        // socket and then on its directory.
        QCOMPARE(st.st_mode & 077, 0u);
        QCOMPARE(::stat(QFileInfo(socket).absolutePath().toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & 077, 0u);
    }

    void resetRelaunchTakesTheChannelOver()
    {
        QTemporaryDir dir;
        Processes procs(dir.path());
        procs.setEnv(QStringLiteral("PLUMETTA_TEST_RELAUNCH"), QStringLiteral("1"));
        QProcess *old = procs.start();
        QVERIFY(old->waitForFinished(20000));
        QCOMPARE(old->exitCode(), 0);
        QCOMPARE(procs.eventsOf(old->property("pid").toLongLong()),
                 (QStringList{"start", "primary", "relaunching", "exit"}));

        // The new copy started while the old one was quitting, skipped the test, and took over.
        QTRY_COMPARE_WITH_TIMEOUT(procs.pidsOf(QStringLiteral("primary")).size(), 2, 20000);
        // Pids come in file order, so the last "primary" belongs to the relaunched copy.
        const qint64 fresh = procs.pidsOf(QStringLiteral("primary")).last();
        QVERIFY(fresh != old->property("pid").toLongLong());
        QVERIFY(!procs.eventsOf(fresh).contains(QStringLiteral("handed-over 0")));
        // The flag was consumed by the new copy.
        Preferences prefs(dir.path() + QStringLiteral("/xdg_config_home/Plumetta/preferences.ini"));
        QVERIFY(!prefs.contains(QStringLiteral("plumetta.reset.relaunchPending")));

        // Later starts hand over to the new copy.
        QProcess *later = procs.start();
        QVERIFY(later->waitForFinished(20000));
        QCOMPARE(later->exitCode(), 0);
        QTRY_VERIFY(procs.eventsOf(fresh).contains(QStringLiteral("got activate")));
    }

    void staleSocketIsReplaced()
    {
        TestEnvironment env;
        const QString path = LocalSingleInstance::defaultSocketPath();
        QVERIFY(Paths::ensurePrivateDir(QFileInfo(path).absolutePath()));
        // An empty regular file left at the socket path; the first claim still becomes primary
        // despite it, and a second claim then finds a live primary.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        LocalSingleInstance first;
        QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
        LocalSingleInstance second;
        QCOMPARE(second.claim(), SingleInstance::Claim::Secondary);
        QVERIFY(!second.isPrimary());
    }

    void requestsAreLimited_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("delivered");
        // A request ends with an empty line, and the primary answers "ok\n" once its messages are
        // delivered.
        QTest::newRow("two messages") << QByteArray("activate\nopen plumetta://auth/x\n\n")
                                      << QStringList{"activate", "open plumetta://auth/x"};
        // With no closing empty line, nothing is delivered and no answer comes.
        QTest::newRow("unfinished request") << QByteArray("activate\n") << QStringList{};
        // One line over kMaxMessageBytes rejects the whole request, as do a control character and
        // kMaxMessages plus one messages in the rows below.
        QTest::newRow("oversized line") << QByteArray(LocalSingleInstance::kMaxMessageBytes + 10, 'a') + "\n\n"
                                        << QStringList{};
        QTest::newRow("control character") << QByteArray("open plumetta://auth/\x01x\n\n") << QStringList{};
        QTest::newRow("too many messages") << QByteArray("activate\n").repeated(LocalSingleInstance::kMaxMessages + 1)
                + "\n" << QStringList{};
    }

    void requestsAreLimited()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, delivered);
        TestEnvironment env;
        LocalSingleInstance primary;
        QCOMPARE(primary.claim(), SingleInstance::Claim::Primary);
        QStringList received;
        connect(&primary, &SingleInstance::messageReceived, this, [&received](const QString &m) { received << m; });

        QLocalSocket client;
        client.connectToServer(primary.socketPath());
        QVERIFY(client.waitForConnected(2000));
        client.write(request);
        QByteArray answer;
        connect(&client, &QLocalSocket::readyRead, this, [&] { answer += client.readAll(); });
        if (delivered.isEmpty()) {
            // A rejected request produces no signal to wait for, so a fixed 100 ms wait comes
            // before checking that nothing arrived.
            QTest::qWait(100);
            QVERIFY(received.isEmpty());
            QVERIFY(answer.isEmpty());
        } else {
            QTRY_COMPARE(received, delivered);
            QTRY_COMPARE(answer, QByteArray("ok\n"));
        }
    }
};

int main(int argc, char **argv)
{
    // The app role must be chosen before any QApplication exists, since runAppRole builds its own.
    if (qEnvironmentVariable("PLUMETTA_TEST_ROLE") == u"app")
        return runAppRole(argc, argv);
    QApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single.moc"
