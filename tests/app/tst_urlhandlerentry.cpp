#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The desktop entry through which the browser hands sign-in back, as scripts/run registers it for
// the program of the checkout, wherever the checkout is.
class TestUrlHandlerEntry : public QObject
{
    Q_OBJECT

    QString script() const { return qEnvironmentVariable("PLUMETTA_SOURCE_DIR") + u"/scripts/register-url-handler"_s; }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFileInfo(script()).isExecutable(), qPrintable(script())); }

    // Under folders whose names hold a space, or the characters a desktop entry must quote, the
    // entry is valid and launching it for a plumetta: link runs that program with the link.
    void entryLaunchesTheProgram_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("a space") << u"my checkouts/plumetta"_s;
        QTest::newRow("quoted characters") << u"we\"ird $HOME `x` back\\slash 'q' (a)&;#"_s;
    }

    void entryLaunchesTheProgram()
    {
        QFETCH(QString, folder);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString home = root.filePath(u"home"_s);
        const QString programDir = root.filePath(folder);
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(programDir));
        // A stand-in for the program: it writes down the arguments it was started with.
        const QString received = root.filePath(u"received"_s);
        const QString program = programDir + u"/plumetta"_s;
        QFile stub(program);
        QVERIFY(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$PLUMETTA_RECEIVED.part\" && mv \"$PLUMETTA_RECEIVED.part\" "
                   "\"$PLUMETTA_RECEIVED\"\n");
        stub.close();
        QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
        env.insert(u"PLUMETTA_RECEIVED"_s, received);
        const Run registered = run(script(), {program}, env);
        QVERIFY2(registered.exitCode == 0, registered.output.constData());

        const QString entry = home + u"/.local/share/applications/com.corvane.Plumetta.desktop"_s;
        const QList<QByteArray> lines = readFile(entry).split('\n');
        QCOMPARE(std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &l) { return l.startsWith("Exec="); }),
                 1);
        const Run validated = run(u"desktop-file-validate"_s, {entry}, env);
        QVERIFY2(validated.exitCode == 0 && validated.output.isEmpty(), validated.output.constData());

        const QString link = u"plumetta://auth/callback?state=1&code=a%20b"_s;
        const Run launched = run(u"gio"_s, {u"launch"_s, entry, link}, env);
        QVERIFY2(launched.exitCode == 0, launched.output.constData());
        QTRY_COMPARE(readFile(received), link.toUtf8() + '\n');
        // The scheme's handler is this entry.
        QVERIFY(readFile(home + u"/.config/mimeapps.list"_s)
                    .contains("x-scheme-handler/plumetta=com.corvane.Plumetta.desktop"));
    }

    // Only an absolute path can be written: anything else is refused and nothing is written.
    void relativePathIsRefused()
    {
        QTemporaryDir root;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_DATA_HOME"_s, root.path());
        const Run refused = run(script(), {u"build/release/src/app/plumetta"_s}, env);
        QCOMPARE(refused.exitCode, 2);
        QVERIFY(QDir(root.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUrlHandlerEntry)
#include "tst_urlhandlerentry.moc"
