#include "account/CorvaneAccount.h"
#include "account/CorvaneJSON.h"
#include "account/StoredSession.h"
#include "e2e/ProgramCopy.h"
#include "support/HeadlessSway.h"
#include "support/PrivateSession.h"
#include "support/StandInClipboardService.h"
#include "support/StatusNotifierHost.h"
#include "support/X11Input.h"

#include <QtTest>

#include <algorithm>

// The real program in a Wayland session, as most Linux desktops start one: sway on its headless
// backend (tests/support/HeadlessSway), the program's own bus and unlocked keyring, the test's X
// display standing in for XWayland. The program is a native Wayland client there; its tray icon
// reaches a status-notifier watcher that comes after it (a panel started later at login); its notes
// panel closes when another window takes the focus; its Auto Plumet history, opened and closed by
// the command a user binds to a key, lists the service's entries and puts the chosen one on the
// Wayland clipboard. A start with no display it can use ends with one line, and no crash.
namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
const QString kToken = QStringLiteral("cas_wayland");
const QString kAppId = QStringLiteral("com.corvane.Plumetta");
const QString kEntryText = QStringLiteral("from the other laptop");
// What the log says where a start finds no tray at all.
const QString kNoTrayLog = QStringLiteral("No tray on this desktop");

QString describe(const QProcess &process)
{
    return QStringLiteral("state %1, exit status %2, exit code %3")
        .arg(int(process.state()))
        .arg(int(process.exitStatus()))
        .arg(process.exitCode());
}

bool mapsWaylandClient(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqwayland");
}

// The program's copy in a desktop session of its own, on the compositor: a ProgramCopy started
// as a Wayland client.
struct WaylandCopy : ProgramCopy
{
    QProcessEnvironment environment(const HeadlessSway &sway, const QProcessEnvironment &extra) const
    {
        QProcessEnvironment env = sway.clientEnvironment(session.environment());
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    // A signed-in account that has seen the first run: no window at the start.
    bool prepare()
    {
        if (!startSession()
            || !writePreferences("plumetta.onboarding.firstPlumetDemoAcknowledged=true\n"
                                 "plumetta.welcome.acknowledgedCaIds="
                                 + kAccount.toUtf8() + '\n'))
            return false;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const StoredSession stored(
            kToken, QStringLiteral("rt_wayland"), now.addDays(30),
            CorvaneAccount(CorvaneAccountID(kAccount), QStringLiteral("someone@example.test"), std::nullopt),
            QStringLiteral("plumetta"), now);
        QProcess tool;
        tool.setProcessEnvironment(session.environment());
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("store"), QStringLiteral("--label=Plumetta session"), QStringLiteral("service"),
                    QStringLiteral("com.corvane.account.plumetta"), QStringLiteral("account"),
                    QStringLiteral("corvane_session"), QStringLiteral("xdg:schema"),
                    QStringLiteral("com.corvane.Plumetta.GenericPassword")});
        tool.waitForStarted(10000);
        tool.write(CorvaneJSON::encoder().encode(stored));
        tool.closeWriteChannel();
        return tool.waitForFinished(20000) && tool.exitCode() == 0;
    }

    bool launch(const HeadlessSway &sway, const QProcessEnvironment &extra = {})
    {
        process.setProcessEnvironment(environment(sway, extra));
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(PLUMETTA_BINARY), {});
        return process.waitForStarted(20000);
    }

    // A second start with the arguments, as a key bound in the desktop runs it; its exit code.
    int runSecond(const HeadlessSway &sway, const QStringList &arguments, const QProcessEnvironment &extra = {})
    {
        QProcess second;
        second.setProcessEnvironment(environment(sway, extra));
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(PLUMETTA_BINARY), arguments);
        if (!second.waitForFinished(60000) || second.exitStatus() != QProcess::NormalExit)
            return -1;
        return second.exitCode();
    }
};

std::optional<HeadlessSway::View> viewOf(const HeadlessSway &sway, qint64 pid, const QString &title)
{
    const QList<HeadlessSway::View> views = sway.views();
    for (const HeadlessSway::View &view : views) {
        if (view.pid == pid && view.title == title)
            return view;
    }
    return std::nullopt;
}

// The view as it is now; where there is none, an empty one (not focused, floating or sized).
HeadlessSway::View viewNow(const HeadlessSway &sway, qint64 pid, const QString &title)
{
    return viewOf(sway, pid, title).value_or(HeadlessSway::View{});
}

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

    std::unique_ptr<HeadlessSway> m_sway;

    // Prepares the copy and starts it under a panel with a tray that is there before it; its icon
    // on the tray, within `iconMs`, tells the copy is up.
    void launchUnderATray(WaylandCopy &copy, StatusNotifierHost &host, int iconMs,
                          const QProcessEnvironment &services = {})
    {
        QVERIFY2(copy.prepare(), qPrintable(copy.session.error()));
        QVERIFY(host.start(copy.session.busAddress()));
        QVERIFY(copy.launch(*m_sway, services));
        QTRY_VERIFY_WITH_TIMEOUT(!host.items().isEmpty(), iconMs);
    }

    // Another program's window comes and takes the focus: the copy's window titled `title` closes
    // within `closeMs`, and the copy runs on.
    void anotherWindowCloses(WaylandCopy &copy, const QString &title, int closeMs)
    {
        QProcess other;
        other.setProcessEnvironment(m_sway->clientEnvironment(QProcessEnvironment::systemEnvironment()));
        other.start(QStringLiteral("weston-flower"), {});
        QVERIFY(other.waitForStarted(10000));
        const auto stopOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished(5000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!viewOf(*m_sway, copy.process.processId(), title).has_value(), closeMs);
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

    // Opens the history panel by the command bound to a key; it comes with the focus.
    void openHistory(WaylandCopy &copy, const QProcessEnvironment &services)
    {
        const qint64 pid = copy.process.processId();
        QCOMPARE(copy.runSecond(*m_sway, {QStringLiteral("--toggle-history")}, services), 0);
        QTRY_VERIFY_WITH_TIMEOUT(viewOf(*m_sway, pid, QStringLiteral("Auto Plumet")).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(viewNow(*m_sway, pid, QStringLiteral("Auto Plumet")).focused, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(QStringLiteral(PLUMETTA_BINARY)).isExecutable(), PLUMETTA_BINARY);
        m_sway = std::make_unique<HeadlessSway>();
        QVERIFY2(m_sway->start(), qPrintable(m_sway->error()));
    }

    void cleanupTestCase() { m_sway.reset(); }

    // No platform Qt could start: Qt would abort (SIGABRT) with lines about plugins.
    void endsWithOneLineWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::newRow("no display at all") << QStringList();
        QTest::newRow("dead Wayland socket and X display")
            << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-gone"), QStringLiteral("DISPLAY=:%1")};
        QTest::newRow("XWayland asked for, no X display") << QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")};
        QTest::newRow("Wayland asked for, no compositor")
            << QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("WAYLAND_DISPLAY=wayland-gone")};
    }

    void endsWithOneLineWithoutADisplay()
    {
        QFETCH(QStringList, variables);
        PrivateSession session;
        QProcessEnvironment env = session.environment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            env.remove(QString::fromLatin1(name));
        for (const QString &variable : std::as_const(variables))
            env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        // A display number no X server on this machine has taken.
        if (env.value(QStringLiteral("DISPLAY")) == u":%1") {
            int number = 97;
            while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
                   || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                ++number;
            env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(number));
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PLUMETTA_BINARY), {});
        QVERIFY(program.waitForFinished(60000));
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(describe(program) + u' ' + errors));
        QCOMPARE(program.exitCode(), 1);
        const QList<QByteArray> lines = errors.trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().startsWith("plumetta: cannot start without a display: "), errors.constData());
    }

    // A Wayland session gets the native client, whether or not the session says so and whatever
    // Qt 6.4 would pick by itself (XWayland on GNOME); XWayland only when asked for.
    void nativeClientInAWaylandSession_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("native");
        QTest::newRow("session type not set") << QStringList{QStringLiteral("XDG_SESSION_TYPE=")} << true;
        QTest::newRow("GNOME") << QStringList{QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")} << true;
        QTest::newRow("XWayland asked for") << QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")} << false;
    }

    void nativeClientInAWaylandSession()
    {
        QFETCH(QStringList, variables);
        QFETCH(bool, native);
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        WaylandCopy copy;
        QVERIFY2(copy.session.startBus(), qPrintable(copy.session.error()));
        QProcessEnvironment extra;
        for (const QString &variable : std::as_const(variables))
            extra.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        QVERIFY(copy.launch(*m_sway, extra));
        const qint64 pid = copy.process.processId();
        // The first run's window shows: natively as the compositor's xdg-shell window, through
        // XWayland as an X window (here on the test's X display).
        if (native) {
            std::optional<HeadlessSway::View> gate;
            QTRY_VERIFY_WITH_TIMEOUT((gate = viewOf(*m_sway, pid, QStringLiteral("Plumetta"))).has_value()
                                         || copy.process.state() != QProcess::Running,
                                     60000);
            QVERIFY2(gate, qPrintable(describe(copy.process)));
            QCOMPARE(gate->shell, QStringLiteral("xdg_shell"));
            QVERIFY(mapsWaylandClient(pid));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(X11Input::findWindow(pid, QStringLiteral("Plumetta")) != 0
                                         || copy.process.state() != QProcess::Running,
                                     60000);
            QVERIFY(!mapsWaylandClient(pid));
            QVERIFY(!viewOf(*m_sway, pid, QStringLiteral("Plumetta")));
        }
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

    // Started at login before the panel, or on a desktop without a tray (GNOME without its
    // AppIndicator extension): with no tray host the start opens the notes panel, and the log says
    // why, once. The icon reaches the watcher that comes later, its menu is read from the bus, a
    // click opens the notes panel, and another window taking the focus closes it.
    void trayIconAndNotesPanelOnWayland()
    {
        WaylandCopy copy;
        QVERIFY2(copy.prepare(), qPrintable(copy.session.error()));
        QVERIFY(copy.launch(*m_sway));
        const qint64 pid = copy.process.processId();
        QTRY_VERIFY_WITH_TIMEOUT(viewOf(*m_sway, pid, QStringLiteral("Plumetta")).has_value()
                                     || copy.process.state() != QProcess::Running,
                                 60000);
        QCOMPARE(copy.process.state(), QProcess::Running);
        QTRY_COMPARE(copy.logText().count(kNoTrayLog), 1);
        auto first = std::make_unique<StatusNotifierHost>();
        QVERIFY(first->start(copy.session.busAddress()));
        QTRY_VERIFY_WITH_TIMEOUT(!first->items().isEmpty(), 20000);
        // The panel restarts: the icon reaches its new watcher too.
        first.reset();
        StatusNotifierHost host;
        QVERIFY(host.start(copy.session.busAddress()));
        QTRY_VERIFY_WITH_TIMEOUT(!host.items().isEmpty(), 20000);
        const QStringList entries = host.menuEntries();
        QVERIFY2(entries.contains(QStringLiteral("Quit Plumetta")), qPrintable(entries.join(u", ")));
        // The icon closes the panel the start opened, and opens it again.
        host.activate(QPoint(1200, 10));
        QTRY_VERIFY_WITH_TIMEOUT(!viewOf(*m_sway, pid, QStringLiteral("Plumetta")).has_value(), 20000);
        QCOMPARE(copy.logText().count(kNoTrayLog), 1);

        host.activate(QPoint(1200, 10));
        std::optional<HeadlessSway::View> panel;
        QTRY_VERIFY_WITH_TIMEOUT((panel = viewOf(*m_sway, pid, QStringLiteral("Plumetta"))).has_value(), 30000);
        QCOMPARE(panel->shell, QStringLiteral("xdg_shell"));
        QTRY_VERIFY_WITH_TIMEOUT(viewNow(*m_sway, pid, QStringLiteral("Plumetta")).focused, 10000);

        anotherWindowCloses(copy, QStringLiteral("Plumetta"), 10000);
    }

    // The history panel, opened and closed by the command bound to a key: it lists the service's
    // entry, and the entry chosen with the keys is on the Wayland clipboard.
    void historyOnWayland()
    {
        StandInClipboardService clipboard;
        clipboard.addToken(kToken);
        clipboard.seed(kToken,
                       {{u"id"_qs, u"clip-laptop"_qs},
                        {u"contentType"_qs, u"text"_qs},
                        {u"preview"_qs, kEntryText},
                        {u"textContent"_qs, kEntryText},
                        {u"hasBlob"_qs, false},
                        {u"byteSize"_qs, kEntryText.size()},
                        {u"deviceLabel"_qs, u"laptop"_qs},
                        {u"createdAt"_qs, QDateTime::currentMSecsSinceEpoch() - 60000}});
        QProcessEnvironment services;
        services.insert(QStringLiteral("PLUMETTA_API_URL"), clipboard.baseUrl().toString());
        WaylandCopy copy;
        // A panel with a tray, there before the program this time.
        StatusNotifierHost host;
        launchUnderATray(copy, host, 30000, services);
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = copy.process.processId();

        openHistory(copy, services);
        if (QTest::currentTestFailed())
            return;
        // Listed once the panel's refresh has come back.
        const auto listed = [&clipboard] {
            const auto lists = clipboard.requests(StandInClipboardService::Endpoint::List);
            return std::any_of(lists.cbegin(), lists.cend(),
                               [](const StandInClipboardService::RecordedRequest &r) { return r.status == 200; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(listed(), 20000);
        QVERIFY2(clipboard.violations().isEmpty(), qPrintable(clipboard.violations().join(u'\n')));
        QTest::qWait(1000);

        QVERIFY(m_sway->pressKeys({QStringLiteral("Down"), QStringLiteral("Return")}));
        // Closed by the command while it has the focus; the entry stays on the clipboard.
        QVERIFY(viewNow(*m_sway, pid, QStringLiteral("Auto Plumet")).focused);
        QCOMPARE(copy.runSecond(*m_sway, {QStringLiteral("--toggle-history")}, services), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!viewOf(*m_sway, pid, QStringLiteral("Auto Plumet")).has_value(), 20000);
        QByteArray pasted;
        QTRY_COMPARE_WITH_TIMEOUT(
            (pasted = m_sway->runClient(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")})),
            kEntryText.toUtf8(), 20000);
        QCOMPARE(copy.process.state(), QProcess::Running);
        // A tray was there: the start opened no notes panel.
        QVERIFY(!viewOf(*m_sway, pid, QStringLiteral("Plumetta")).has_value());
        QVERIFY(!copy.logText().contains(kNoTrayLog));
        // Its icon reached the panel once: none came and went as the launch settled on it.
        QCOMPARE(host.registrations().size(), 1);

        // Opened again, it closes when another window takes the focus, as the notes panel does.
        openHistory(copy, services);
        if (QTest::currentTestFailed())
            return;
        anotherWindowCloses(copy, QStringLiteral("Auto Plumet"), 20000);
    }

    // Settings is a window of its own size, which a tiling compositor floats at that size instead
    // of laying it out as a tile.
    void settingsFloatsAtItsOwnSize()
    {
        WaylandCopy copy;
        StatusNotifierHost host;
        launchUnderATray(copy, host, 60000);
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = copy.process.processId();
        QTRY_VERIFY_WITH_TIMEOUT(host.clickMenuEntry(QStringLiteral("Settings\u2026")), 40000);
        QTRY_VERIFY_WITH_TIMEOUT(viewOf(*m_sway, pid, QStringLiteral("Plumetta Settings")).has_value(), 60000);
        // Mapped, then floated and sized as the window asks.
        QTRY_VERIFY_WITH_TIMEOUT(viewNow(*m_sway, pid, QStringLiteral("Plumetta Settings")).floating, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(viewNow(*m_sway, pid, QStringLiteral("Plumetta Settings")).content.width(), 420,
                                  10000);
        const int height = viewNow(*m_sway, pid, QStringLiteral("Plumetta Settings")).content.height();
        QVERIFY2(height >= 460 && height < 800 - 40, qPrintable(QString::number(height)));
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

    // On a second output at scale 1.5 (910 x 512 logical), the one that has the focus, the notes
    // panel is fitted to that output, not to the first one, and shows wholly inside it.
    void notesPanelFitsItsOutput()
    {
        const QString output = m_sway->addOutput(QSize(1366, 768), 1.5);
        QVERIFY(!output.isEmpty());
        const auto removeOutput = qScopeGuard([this, output] {
            m_sway->command(QStringLiteral("output %1 disable").arg(output));
            m_sway->command(QStringLiteral("focus output HEADLESS-1"));
        });
        QVERIFY(m_sway->command(QStringLiteral("focus output %1").arg(output)));
        QRect area;
        for (const HeadlessSway::Output &each : m_sway->outputs()) {
            if (each.name == output)
                area = each.rect;
        }
        QVERIFY2(area.height() < 520, qPrintable(QStringLiteral("%1x%2").arg(area.width()).arg(area.height())));

        WaylandCopy copy;
        StatusNotifierHost host;
        launchUnderATray(copy, host, 60000);
        if (QTest::currentTestFailed())
            return;
        const qint64 pid = copy.process.processId();
        // A second start opens the panel, as the app grid's entry does.
        QCOMPARE(copy.runSecond(*m_sway, {}), 0);
        // Mapped, then mapped again at the size of the output the compositor put it on: waited for
        // without looking twice, since the view is briefly gone in between.
        std::optional<HeadlessSway::View> panel;
        QVERIFY(QTest::qWaitFor([&] { return (panel = viewOf(*m_sway, pid, QStringLiteral("Plumetta"))).has_value(); },
                                60000));
        const auto inside = [&] {
            panel = viewOf(*m_sway, pid, QStringLiteral("Plumetta"));
            return panel && panel->output == output && area.contains(panel->rect);
        };
        QVERIFY2(QTest::qWaitFor(inside, 40000),
                 qPrintable(panel ? QStringLiteral("%1 %2,%3 %4x%5")
                                        .arg(panel->output)
                                        .arg(panel->rect.x())
                                        .arg(panel->rect.y())
                                        .arg(panel->rect.width())
                                        .arg(panel->rect.height())
                                  : QStringLiteral("gone")));
        QCOMPARE(copy.process.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
