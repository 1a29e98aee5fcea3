#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetPanelController.h"
#include "autoplumet/AutoPlumetRow.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/AutoPlumetSettingsSection.h"
#include "autoplumet/AutoPlumetView.h"
#include "autoplumet/ClipboardWire.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "autoplumet/HotkeyRecorderButton.h"
#include "foundation/DeviceService.h"
#include "foundation/DiagnosticLogger.h"
#include "foundation/Tasks.h"
#include "platform/GlobalHotkeyBackend.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/DesktopBar.h"
#include "support/FakeAutoPlumetSession.h"
#include "support/StandInClipboardService.h"
#include "support/TestEnvironment.h"
#include "support/X11Input.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>

using namespace Qt::StringLiterals;
using Endpoint = StandInClipboardService::Endpoint;

namespace {

// The account every test here works in: the clipboard stand-in with its token, and a session
// signed in with it.
struct SignedInClipboard
{
    SignedInClipboard()
    {
        service.installAsApi();
        service.addToken(u"cas_x11"_s);
        session.signIn(u"ca_x11"_s, u"cas_x11"_s);
    }
    // A text entry already in the history, as the service lists it.
    void seedText(const QString &id, const QString &text, int byteSize)
    {
        service.seed(u"cas_x11"_s,
                     {{u"id"_s, id},
                      {u"contentType"_s, u"text"_s},
                      {u"preview"_s, text},
                      {u"textContent"_s, text},
                      {u"hasBlob"_s, false},
                      {u"byteSize"_s, byteSize},
                      {u"createdAt"_s, qint64(1767268800000)}});
    }
    // The service's parts on this account; the desktop's own shortcuts unless a test replaces them.
    AutoPlumetService::Parts parts()
    {
        AutoPlumetService::Parts p;
        p.session = &session;
        p.deviceId = [] { return u"device-x11"_s; };
        return p;
    }

    StandInClipboardService service;
    FakeAutoPlumetSession session;
};

// One run of the bare Xlib clipboard owner (clipboard_owner), its lines as they come.
struct OwnerProgram
{
    explicit OwnerProgram(const QStringList &arguments)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine())
                lines.append(QString::fromUtf8(process.readLine()).trimmed());
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(qEnvironmentVariable("PLUMETTA_TEST_BINARY_DIR") + u"/clipboard_owner"_s, arguments);
    }
    ~OwnerProgram()
    {
        process.kill();
        process.waitForFinished();
    }
    bool saw(const QString &line, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return lines.contains(line); }, ms);
    }

    QProcess process;
    QStringList lines;
};

// A window of the process with that title anywhere in the window tree (a window manager puts the
// program's windows into frames of its own); 0 when there is none.
quint64 findClientWindow(Display *display, Window under, qint64 pid, const QString &title)
{
    Window root = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return 0;
    quint64 found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        const Window child = children[i];
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        if (XGetWindowProperty(display, child, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
                == Success
            && data) {
            const long owner = items == 1 ? *reinterpret_cast<long *>(data) : 0;
            XFree(data);
            if (owner == pid && X11Input::windowTitle(child) == title)
                found = child;
        }
        if (!found)
            found = findClientWindow(display, child, pid, title);
    }
    if (children)
        XFree(children);
    return found;
}

// The Tk program (tk_editor.tcl), told what to do line by line.
class TkProgram
{
public:
    TkProgram()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            while (m_process.canReadLine())
                said.append(QString::fromUtf8(m_process.readLine()).trimmed());
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(u"wish"_s, {QFINDTESTDATA("tk_editor.tcl")});
    }
    ~TkProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ready()
    {
        return m_process.waitForStarted() && QTest::qWaitFor([&] { return said.contains(u"ready"_s); }, 10000);
    }
    // Whether the program answered the command so.
    bool tell(const QString &command, const QString &answer)
    {
        const qsizetype from = said.size();
        m_process.write((command + u'\n').toUtf8());
        return QTest::qWaitFor([&] { return said.mid(from).contains(answer); }, 10000);
    }

    QStringList said;

private:
    QProcess m_process;
};

// A terminal emulator that runs a command which records each SIGINT and each character typed into
// it, after printing one word on its first line.
class TerminalProgram
{
public:
    TerminalProgram(const QString &program, const QString &title)
    {
        m_interrupts = m_dir.filePath(u"interrupts"_s);
        m_typed = m_dir.filePath(u"typed"_s);
        m_ready = m_dir.filePath(u"ready"_s);
        const QString script = uR"(trap 'echo INT >> "%1"' INT
stty -icanon min 1
printf 'capturedword and more\n'
: > "%3"
while :; do dd bs=1 count=1 2>/dev/null >> "%2"; done)"_s.arg(m_interrupts, m_typed, m_ready);
        QStringList arguments;
        if (program == u"alacritty")
            arguments = {u"-t"_s, title};
        else
            arguments = {u"-T"_s, title, u"-geometry"_s, u"60x10+300+200"_s};
        arguments += {u"-e"_s, u"sh"_s, u"-c"_s, script};
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        m_title = title;
    }
    ~TerminalProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() { return m_process.waitForStarted(); }
    bool ready() const { return QFile::exists(m_ready); }
    quint64 window(Display *display) const
    {
        return findClientWindow(display, DefaultRootWindow(display), m_process.processId(), m_title);
    }
    QByteArray typed() const
    {
        QFile file(m_typed);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool interrupted() const { return QFile::exists(m_interrupts); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_title;
    QString m_interrupts;
    QString m_typed;
    QString m_ready;
};

// The longest time the event loop went without running a timer, while it lives. Time the main
// thread spent ready but waiting for a processor (a loaded machine, /proc's run delay) is not the
// program's doing and is left out; time it spent blocked, on a read or anything else, counts.
class LoopGapProbe
{
public:
    LoopGapProbe()
    {
        m_total.start();
        m_since.start();
        m_delayAt = runDelayMs();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }
    qint64 longestMs()
    {
        tick();
        return m_longest;
    }
    QString report()
    {
        return u"longest gap %1 ms, ended %2 ms after the probe began"_s.arg(longestMs()).arg(m_longestEndedAt);
    }

private:
    // The main thread's time waiting on a run queue so far.
    static double runDelayMs()
    {
        QFile stat(u"/proc/thread-self/schedstat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = stat.readAll().split(' ');
        return fields.size() >= 2 ? fields.at(1).toDouble() / 1e6 : 0;
    }
    void tick()
    {
        const double delay = runDelayMs();
        const qint64 gap = m_since.restart() - qint64(delay - m_delayAt);
        m_delayAt = delay;
        if (gap > m_longest) {
            m_longest = gap;
            m_longestEndedAt = m_total.elapsed();
        }
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    QElapsedTimer m_total;
    double m_delayAt = 0;
    qint64 m_longest = 0;
    qint64 m_longestEndedAt = 0;
};

bool logged(const QString &needle)
{
    const QList<LogEntry> buffer = DiagnosticLogger::shared().buffer();
    return std::any_of(buffer.cbegin(), buffer.cend(), [&](const LogEntry &e) { return e.msg.contains(needle); });
}

QString logText()
{
    QStringList lines;
    for (const LogEntry &e : DiagnosticLogger::shared().buffer())
        lines.append(e.msg);
    return lines.join(u" | "_s);
}

} // namespace

// Auto Plumet on a real X server (Xvfb from the test session) with the real clipboard and XTest:
// another program (clipboard_peer) has the focus and owns the clipboard; the copy action brings
// its selection into the stand-in history, the paste action pastes the first entry back into it.
class TestAutoPlumetX11 : public QObject
{
    Q_OBJECT

    Display *m_input = nullptr;
    QProcess m_peer;
    QStringList m_lines;

    void key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_input, XKeysymToKeycode(m_input, keysym), down ? True : False, CurrentTime);
        XSync(m_input, False);
    }
    void moveAndClick(QPoint global, bool click)
    {
        XTestFakeMotionEvent(m_input, -1, global.x(), global.y(), CurrentTime);
        XSync(m_input, False);
        if (click) {
            XTestFakeButtonEvent(m_input, 1, True, CurrentTime);
            XTestFakeButtonEvent(m_input, 1, False, CurrentTime);
            XSync(m_input, False);
        }
    }
    void chord(KeyCode code)
    {
        key(XK_Shift_L, true);
        key(XK_Super_L, true);
        XTestFakeKeyEvent(m_input, code, True, CurrentTime);
        XTestFakeKeyEvent(m_input, code, False, CurrentTime);
        XSync(m_input, False);
        key(XK_Super_L, false);
        key(XK_Shift_L, false);
    }
    bool sawLine(const QString &line)
    {
        return QTest::qWaitFor([&] { return m_lines.contains(line); }, 10000);
    }
    void tap(KeySym keysym)
    {
        key(keysym, true);
        key(keysym, false);
    }
    // Gives the keyboard focus back to the peer, as a click into it would.
    bool focusPeer()
    {
        const quint64 window = X11Input::findWindow(m_peer.processId(), u"clipboard_peer"_s);
        return window && X11Input::focus(window);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display: run the tests through scripts/test");
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        m_input = XOpenDisplay(nullptr);
        QVERIFY(m_input);
        connect(&m_peer, &QProcess::readyReadStandardOutput, this, [this] {
            while (m_peer.canReadLine())
                m_lines.append(QString::fromUtf8(m_peer.readLine()).trimmed());
        });
        m_peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_peer.start(qEnvironmentVariable("PLUMETTA_TEST_BINARY_DIR") + u"/clipboard_peer"_s, QStringList());
        QVERIFY(m_peer.waitForStarted());
        QVERIFY2(sawLine(u"focused"_s), qPrintable(m_lines.join(u'|')));
    }

    void cleanupTestCase()
    {
        m_peer.kill();
        m_peer.waitForFinished();
        if (m_input)
            XCloseDisplay(m_input);
    }

    void copyAndPasteWithAnotherProgram()
    {
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService::Parts parts = account.parts();
        parts.deviceLabel = [] { return u"xvfb"_s; };
        // No shortcuts: the actions are called directly.
        parts.hotkeys = std::make_unique<HotkeyManager>(std::unique_ptr<GlobalHotkeyBackend>());
        parts.captureTimeoutMs = 5000;                  // the peer answers within it even on a loaded machine
        AutoPlumetService autoPlumet(std::move(parts)); // the real clipboard, XTest and trust
        QVERIFY(autoPlumet.accessibility().isTrusted());

        // The user still holds the shortcut's Shift and Super: the peer must see plain Ctrl+C.
        key(XK_Shift_L, true);
        key(XK_Super_L, true);
        autoPlumet.altCopy();
        QVERIFY(sawLine(u"copied text"_s));
        QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), 1, 10000);
        QCOMPARE(m_lines.filter(u"key c"_s), QStringList{u"key c Ctrl"_s});
        QCOMPARE(autoPlumet.items().first().textContent, u"selection from the peer ✓"_s);

        autoPlumet.altCopy();
        QVERIFY(sawLine(u"copied image"_s));
        QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), 2, 10000);
        QCOMPARE(account.service.violations(), QStringList());
        const ClipboardItem image = autoPlumet.items().first();
        QCOMPARE(image.contentType, u"image"_s);
        const QImage uploaded = QImage::fromData(*account.service.history(u"cas_x11"_s).first().blob, "PNG");
        QCOMPARE(uploaded.size(), QSize(7, 5));

        // The first entry, the image, is pasted into the peer; then the text.
        autoPlumet.altPaste();
        QVERIFY2(sawLine(u"pasted image 7x5"_s), qPrintable(m_lines.join(u'|')));
        autoPlumet.deleteItem(image);
        QCOMPARE(autoPlumet.items().size(), 1);
        autoPlumet.altPaste();
        QVERIFY2(sawLine(u"pasted text selection from the peer ✓"_s), qPrintable(m_lines.join(u'|')));
        QCOMPARE(m_lines.filter(u"key v"_s), (QStringList{u"key v Ctrl"_s, u"key v Ctrl"_s}));
        QCOMPARE(account.service.violations(), QStringList());
        key(XK_Super_L, false);
        key(XK_Shift_L, false);
    }

    // The history panel on the real display: the open-panel chord shows it and hides it again; a
    // click on a row's "Paste at cursor" leaves the keyboard with the other program, which pastes.
    void panelLeavesTheFocusElsewhere()
    {
        TestEnvironment env;
        SignedInClipboard account;
        account.seedText(u"t1"_s, u"from the panel"_s, 14);
        AutoPlumetService::Parts parts = account.parts();
        AutoPlumetService autoPlumet(std::move(parts)); // the desktop's shortcuts, clipboard and XTest
        DeviceService device;
        SubscriptionService subscription(&device);
        AutoPlumetPanelController panel(&subscription, &autoPlumet);
        QObject::connect(&autoPlumet, &AutoPlumetService::panelToggleRequested, &panel,
                         &AutoPlumetPanelController::togglePanel);
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "Shift+Super+S is held elsewhere");

        const KeyCode open = KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::openPanel))->keyCode);
        chord(open);
        QTRY_VERIFY_WITH_TIMEOUT(panel.isPanelVisible(), 10000);
        chord(open);
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isPanelVisible(), 10000);
        chord(open);
        QTRY_VERIFY_WITH_TIMEOUT(panel.isPanelVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(panel.view()->rowFor(u"t1"_s), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(panel.window()));

        AutoPlumetRow *row = panel.view()->rowFor(u"t1"_s);
        moveAndClick(row->mapToGlobal(QPoint(40, 10)), false);
        QTRY_VERIFY_WITH_TIMEOUT(row->pasteButton()->isVisible(), 10000);
        QTest::qWait(100);
        moveAndClick(row->pasteButton()->mapToGlobal(row->pasteButton()->rect().center()), true);
        QVERIFY2(sawLine(u"pasted text from the panel"_s), qPrintable(m_lines.join(u'|')));
        QVERIFY(QGuiApplication::focusWindow() == nullptr);
        QVERIFY(panel.isPanelVisible());
    }

    // Keys drive the panel while the other program keeps the focus: Down twice and Return paste
    // the second entry into it, and the panel goes with the keyboard: what the user types next
    // reaches that program.
    void panelPastesTheRowChosenWithKeys()
    {
        TestEnvironment env;
        SignedInClipboard account;
        for (const QString &text : {u"second from the keys"_s, u"first from the keys"_s})
            account.seedText(text, text, 20);
        AutoPlumetService::Parts parts = account.parts();
        parts.hotkeys = std::make_unique<HotkeyManager>(std::unique_ptr<GlobalHotkeyBackend>());
        AutoPlumetService autoPlumet(std::move(parts));
        DeviceService device;
        SubscriptionService subscription(&device);
        AutoPlumetPanelController panel(&subscription, &autoPlumet);
        QVERIFY(focusPeer());

        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
        QTRY_VERIFY_WITH_TIMEOUT(panel.view()->rowFor(u"second from the keys"_s), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(panel.view()->holdsKeyboard(), 10000);
        tap(XK_Down);
        tap(XK_Down);
        QTRY_COMPARE(panel.view()->selectedIndex(), 1);
        tap(XK_Return);
        QVERIFY2(sawLine(u"pasted text second from the keys"_s), qPrintable(m_lines.join(u'|')));
        QVERIFY(QGuiApplication::focusWindow() == nullptr);
        QVERIFY(!panel.isPanelVisible());
        QVERIFY(!panel.view()->holdsKeyboard());
        QVERIFY(X11Input::typeText(u"xyz"_s));
        for (const QString &typed : {u"typed x"_s, u"typed y"_s, u"typed z"_s})
            QVERIFY2(sawLine(typed), qPrintable(m_lines.join(u'|')));
    }

    // The panel's keys are read as the layout types them, not by their place: Down moved to
    // another key still chooses the next row.
    void panelReadsKeysByTheirSymbols()
    {
        TestEnvironment env;
        SignedInClipboard account;
        account.seedText(u"s1"_s, u"by symbol"_s, 9);
        AutoPlumetService::Parts parts = account.parts();
        parts.hotkeys = std::make_unique<HotkeyManager>(std::unique_ptr<GlobalHotkeyBackend>());
        AutoPlumetService autoPlumet(std::move(parts));
        DeviceService device;
        SubscriptionService subscription(&device);
        AutoPlumetPanelController panel(&subscription, &autoPlumet);
        QVERIFY(focusPeer());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
        QTRY_VERIFY_WITH_TIMEOUT(panel.view()->rowFor(u"s1"_s), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(panel.view()->holdsKeyboard(), 10000);

        // A key that types nothing in this layout is given Down.
        int first = 0;
        int last = 0;
        XDisplayKeycodes(m_input, &first, &last);
        int perKey = 0;
        KeySym *map = XGetKeyboardMapping(m_input, KeyCode(first), last - first + 1, &perKey);
        KeyCode spare = 0;
        for (int code = last; code >= first && !spare; --code) {
            const KeySym *syms = map + (code - first) * perKey;
            if (std::all_of(syms, syms + perKey, [](KeySym s) { return s == NoSymbol; }))
                spare = KeyCode(code);
        }
        XFree(map);
        QVERIFY(spare);
        KeySym down = XK_Down;
        XChangeKeyboardMapping(m_input, spare, 1, &down, 1);
        XSync(m_input, False);
        const auto restore = qScopeGuard([&] {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(m_input, spare, 1, &none, 1);
            XSync(m_input, False);
        });
        QTest::qWait(200); // the new mapping has reached every client
        XTestFakeKeyEvent(m_input, spare, True, CurrentTime);
        XTestFakeKeyEvent(m_input, spare, False, CurrentTime);
        XSync(m_input, False);
        QTRY_COMPARE_WITH_TIMEOUT(panel.view()->selectedIndex(), 0, 10000);
        tap(XK_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isPanelVisible(), 10000);
    }

    // The panel holds the keyboard only while the user is on it: a click into another window
    // gives the keys back at once (the characters typed then arrive there), a click into the
    // panel takes them again, and so does nothing but the panel's showing; the focus moving to
    // another window gives them back too.
    void panelLetsGoWhenTheUserGoesElsewhere()
    {
        TestEnvironment env;
        SignedInClipboard account;
        account.seedText(u"k1"_s, u"kept in the panel"_s, 17);
        AutoPlumetService::Parts parts = account.parts();
        parts.hotkeys = std::make_unique<HotkeyManager>(std::unique_ptr<GlobalHotkeyBackend>());
        AutoPlumetService autoPlumet(std::move(parts));
        DeviceService device;
        SubscriptionService subscription(&device);
        AutoPlumetPanelController panel(&subscription, &autoPlumet);
        QVERIFY(focusPeer());
        const quint64 peer = X11Input::findWindow(m_peer.processId(), u"clipboard_peer"_s);
        const QRect peerPlace = X11Input::windowGeometry(peer);
        QVERIFY(!peerPlace.isEmpty());

        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
        QTRY_VERIFY_WITH_TIMEOUT(panel.view()->holdsKeyboard(), 10000);
        QVERIFY(!peerPlace.intersects(panel.window()->frameGeometry()));
        QVERIFY(X11Input::click(peerPlace.center()));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.view()->holdsKeyboard(), 10000);
        QVERIFY(panel.isPanelVisible());
        QVERIFY(X11Input::typeText(u"abd"_s));
        for (const QString &typed : {u"typed a"_s, u"typed b"_s, u"typed d"_s})
            QVERIFY2(sawLine(typed), qPrintable(m_lines.join(u'|')));

        QVERIFY(X11Input::click(panel.window()->frameGeometry().center()));
        QTRY_VERIFY_WITH_TIMEOUT(panel.view()->holdsKeyboard(), 10000);
        OwnerProgram other({u"--own-at-start"_s, u"0"_s, u"elsewhere"_s});
        QVERIFY(other.saw(u"copied elsewhere"_s));
        const quint64 otherWindow = X11Input::findWindow(other.process.processId(), u"clipboard_owner"_s);
        QVERIFY(otherWindow && X11Input::focus(otherWindow));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.view()->holdsKeyboard(), 10000);
        panel.closePanel();
        QVERIFY(focusPeer());
    }

    // While a shortcut is being recorded the desktop's shortcuts are suspended: the paste chord
    // reaches the recorder, which refuses it (another action has it), and nothing is pasted. A
    // chord that another program holds reaches the recorder too and is told unavailable.
    void recorderTakesTheChords()
    {
        TestEnvironment env;
        SignedInClipboard account;
        account.seedText(u"h1"_s, u"from the history"_s, 16);
        AutoPlumetService::Parts parts = account.parts();
        AutoPlumetService autoPlumet(std::move(parts)); // the desktop's shortcuts, clipboard and XTest
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "the default chords are held elsewhere");
        Tasks::start(&autoPlumet, autoPlumet.refreshHistory(), u"list"_s);
        QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), 1, 10000);

        // Another program holds Ctrl+Alt+K.
        Display *rival = XOpenDisplay(nullptr);
        QVERIFY(rival);
        const auto closeRival = qScopeGuard([&] { XCloseDisplay(rival); });
        const KeyCode k = XKeysymToKeycode(rival, XK_k);
        XGrabKey(rival, k, ControlMask | Mod1Mask, DefaultRootWindow(rival), False, GrabModeAsync, GrabModeAsync);
        XSync(rival, False);

        QGuiApplication::clipboard()->setText(u"the user's own clipboard"_s);
        const qsizetype pastesBefore = m_lines.filter(u"key v"_s).size();
        QWidget settings;
        auto *section = new AutoPlumetSettingsSection(autoPlumet, &settings);
        (new QVBoxLayout(&settings))->addWidget(section);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        settings.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == settings.windowHandle(), 10000);

        HotkeyRecorderButton *copy = section->recorder(HotkeyAction::altCopy);
        QSignalSpy refused(copy, &HotkeyRecorderButton::refused);
        QTest::mouseClick(copy, Qt::LeftButton);
        QVERIFY(copy->isRecording());
        QVERIFY(autoPlumet.hotkeys().isSuspended());
        QTRY_VERIFY_WITH_TIMEOUT(copy->captureView() && QWidget::keyboardGrabber() == copy->captureView(), 10000);
        chord(KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altPaste))->keyCode));
        QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 10000);
        QVERIFY(copy->isRecording());
        QTest::qWait(300);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"the user's own clipboard"_s);
        QCOMPARE(m_lines.filter(u"key v"_s).size(), pastesBefore);
        tap(XK_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!copy->isRecording(), 10000);
        QVERIFY(!autoPlumet.hotkeys().isSuspended());
        QCOMPARE(autoPlumet.hotkeys().binding(HotkeyAction::altCopy), defaultHotkey(HotkeyAction::altCopy));
        QVERIFY(autoPlumet.hotkeys().lastRegistrationError().isEmpty());

        HotkeyRecorderButton *open = section->recorder(HotkeyAction::openPanel);
        QTest::mouseClick(open, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(open->captureView() && QWidget::keyboardGrabber() == open->captureView(), 10000);
        key(XK_Control_L, true);
        key(XK_Alt_L, true);
        tap(XK_k);
        key(XK_Alt_L, false);
        key(XK_Control_L, false);
        QTRY_VERIFY_WITH_TIMEOUT(!open->isRecording(), 10000);
        QCOMPARE(open->text(), u"Ctrl+Alt+K"_s);
        QVERIFY(section->errorLabel(HotkeyAction::openPanel)->isVisible());
        QCOMPARE(section->errorLabel(HotkeyAction::openPanel)->text(),
                 u"Shortcut unavailable \u2014 it may be in use by another app."_s);

        // Closing Settings while recording gives the shortcuts back.
        QTest::mouseClick(copy, Qt::LeftButton);
        QVERIFY(autoPlumet.hotkeys().isSuspended());
        settings.close();
        QVERIFY(!autoPlumet.hotkeys().isSuspended());
        QVERIFY(QTest::qWaitFor([] { return QWidget::keyboardGrabber() == nullptr; }, 10000));
        QVERIFY(focusPeer());
    }

    // Programs on bare Xlib own the clipboard their own way: each Ctrl+C sets the selection owner
    // again, to the window that already owns it (no change of owner), or only changes what the
    // window answers while it keeps the clipboard (as Tk does: X reports nothing), or answers
    // late. Every copy of something new is captured, once; a copy of what the clipboard already
    // holds from the same owner is nothing new.
    void capturesFromAnOwnerThatKeepsTheClipboard_data()
    {
        QTest::addColumn<bool>("keepsOwner");
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QStringList>("uploads");
        const QStringList three{u"first copy"_s, u"second copy"_s, u"third copy"_s};
        QTest::newRow("sets the owner again, at once") << false << 0 << three << three;
        QTest::newRow("sets the owner again, after half a second") << false << 500 << three << three;
        QTest::newRow("keeps the owner, at once") << true << 0 << three << three;
        QTest::newRow("keeps the owner, after half a second") << true << 500 << three << three;
        QTest::newRow("keeps the owner, the same text again")
            << true << 0 << QStringList{u"first copy"_s, u"first copy"_s, u"second copy"_s}
            << QStringList{u"first copy"_s, u"second copy"_s};
    }
    void capturesFromAnOwnerThatKeepsTheClipboard()
    {
        QFETCH(bool, keepsOwner);
        QFETCH(int, answerDelayMs);
        QFETCH(QStringList, copies);
        QFETCH(QStringList, uploads);
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService::Parts parts = account.parts();
        parts.hotkeys = std::make_unique<HotkeyManager>(std::unique_ptr<GlobalHotkeyBackend>());
        AutoPlumetService autoPlumet(std::move(parts));

        QProcess owner;
        QStringList lines;
        connect(&owner, &QProcess::readyReadStandardOutput, this, [&] {
            while (owner.canReadLine())
                lines.append(QString::fromUtf8(owner.readLine()).trimmed());
        });
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QString::number(answerDelayMs)};
        if (keepsOwner)
            arguments.prepend(u"--keep-owner"_s);
        owner.start(qEnvironmentVariable("PLUMETTA_TEST_BINARY_DIR") + u"/clipboard_owner"_s, arguments + copies);
        QVERIFY(owner.waitForStarted());
        const auto closeOwner = qScopeGuard([&] {
            owner.kill();
            owner.waitForFinished();
        });
        QVERIFY2(QTest::qWaitFor([&] { return lines.contains(u"focused"_s); }, 10000), qPrintable(lines.join(u'|')));

        qsizetype expected = 0;
        for (qsizetype i = 0; i < copies.size(); ++i) {
            autoPlumet.altCopy();
            QVERIFY2(QTest::qWaitFor([&] { return lines.filter(u"copied "_s).size() == i + 1; }, 10000),
                     qPrintable(lines.join(u'|')));
            QCOMPARE(lines.filter(u"copied "_s).constLast(), u"copied "_s + copies.at(i));
            // A copy of the same text goes straight on to the next one, whose wait replaces its own.
            if (i > 0 && copies.at(i) == copies.at(i - 1))
                continue;
            ++expected;
            QTRY_COMPARE_WITH_TIMEOUT(account.service.requests(Endpoint::AddText).size(), expected, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), uploads.size(), 10000);
        QStringList uploaded;
        for (const ClipboardItem &item : autoPlumet.items())
            uploaded.prepend(item.textContent.value_or(QString()));
        QCOMPARE(uploaded, uploads);
        QCOMPARE(account.service.requests(Endpoint::AddText).size(), uploads.size());
        QCOMPARE(account.service.violations(), QStringList());
    }

    // The chord uploads only what its own copy put on the clipboard. Another program's clipboard
    // (a password copied earlier; its owner may even be hung) is neither waited for nor uploaded
    // when the focused program copies nothing, and the log says the capture gave up. The focused
    // program's copy is captured when it is handed over in time, whether late, huge (a large copy
    // is read only as far as the upload keeps it, and its transfer ended there) or in slow pieces
    // (each in time); else nothing is uploaded and the log says why.
    // Throughout, the Ctrl+C reaches the program at once and the event loop never stops for long.
    void captureTakesOnlyWhatTheChordCopied_data()
    {
        QTest::addColumn<QStringList>("holderOptions"); // the program that owns the clipboard before
        QTest::addColumn<QStringList>("editorOptions"); // the focused program's, copying at Ctrl+C
        QTest::addColumn<int>("uploadedLength");        // -1: nothing uploaded
        QTest::addColumn<bool>("timesOut");
        const QStringList copiesNothing{u"600000"_s, u"editor text"_s};
        const QStringList copies{u"0"_s, u"editor text"_s};
        QTest::newRow("another program's clipboard, nothing copied")
            << QStringList{u"--own-at-start"_s, u"0"_s, u"password marker"_s} << copiesNothing << -1 << false;
        QTest::newRow("another program's clipboard, its owner hung, nothing copied")
            << QStringList{u"--own-at-start"_s, u"--answer-after"_s, u"-1"_s, u"0"_s, u"password marker"_s}
            << copiesNothing << -1 << false;
        QTest::newRow("the copy, never handed over")
            << QStringList() << QStringList{u"--answer-after"_s, u"-1"_s} + copies << -1 << true;
        QTest::newRow("the copy, handed over after 1.5 s")
            << QStringList() << QStringList{u"--answer-after"_s, u"1500"_s} + copies << 11 << false;
        QTest::newRow("the copy, 30 MB") << QStringList() << QStringList{u"--size"_s, u"31457280"_s} + copies
                                         << int(ClipboardWire::maxTextCharacters) << false;
        // Each piece comes well within the read's limit, all of them not.
        QTest::newRow("the copy, in slow pieces")
            << QStringList() << QStringList{u"--size"_s, u"200000"_s, u"--pieces"_s, u"10000"_s, u"400"_s} + copies
            << int(ClipboardWire::maxTextCharacters) << false;
    }
    void captureTakesOnlyWhatTheChordCopied()
    {
        QFETCH(QStringList, holderOptions);
        QFETCH(QStringList, editorOptions);
        QFETCH(int, uploadedLength);
        QFETCH(bool, timesOut);
        DiagnosticLogger::shared().resetForTesting();
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService autoPlumet(account.parts()); // the desktop's shortcuts, clipboard and XTest
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "Shift+Super+C is held elsewhere");

        std::optional<OwnerProgram> holder;
        if (!holderOptions.isEmpty()) {
            holder.emplace(holderOptions);
            QVERIFY2(holder->saw(u"copied password marker"_s), qPrintable(holder->lines.join(u'|')));
        }
        OwnerProgram editor(editorOptions);
        QVERIFY2(editor.saw(u"focused"_s), qPrintable(editor.lines.join(u'|')));

        LoopGapProbe probe;
        QElapsedTimer sinceChord;
        chord(KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode));
        sinceChord.start();
        QVERIFY(editor.saw(u"key c"_s));
        const qint64 copyAfter = sinceChord.elapsed();
        QVERIFY2(copyAfter <= 300, qPrintable(QString::number(copyAfter)));

        if (uploadedLength >= 0) {
            QVERIFY2(QTest::qWaitFor([&] { return account.service.requests(Endpoint::AddText).size() == 1; }, 15000),
                     qPrintable(logText()));
            QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), 1, 10000);
            const QString uploaded = autoPlumet.items().first().textContent.value_or(QString());
            QVERIFY2(uploaded.startsWith(u"editor text"_s), qPrintable(uploaded.left(40)));
            QCOMPARE(uploaded.size(), uploadedLength);
            // The rest of a large copy was never asked for.
            QVERIFY2(!editor.lines.contains(u"served 31457280"_s), qPrintable(editor.lines.join(u'|')));
        } else if (timesOut) {
            QTRY_VERIFY_WITH_TIMEOUT(logged(u"did not hand its content over"_s), 15000);
            QTest::qWait(200);
        } else {
            // The capture's wait is over.
            QTRY_VERIFY_WITH_TIMEOUT(logged(u"Capture gave up"_s), 10000);
        }
        if (uploadedLength < 0)
            QCOMPARE(account.service.requests(Endpoint::AddText).size(), 0);
        if (!timesOut)
            QVERIFY2(!logged(u"did not hand its content over"_s), qPrintable(logText()));
        // A capture that waited on the copy would stall for the whole hand-over (a second or more);
        // the X server's own round trips on a loaded machine can take a few tenths of a second.
        QVERIFY2(probe.longestMs() <= 800, qPrintable(probe.report()));
        QCOMPARE(account.service.violations(), QStringList());
    }

    // A program that copies while it holds the clipboard, busy until it takes the clipboard anew:
    // the content look made just after the keys goes unanswered, as a busy LibreOffice may leave
    // it. The capture goes on to the change of owner that follows, and uploads the new content.
    void lookUnansweredWhileTheOwnerCopiesGoesOn()
    {
        DiagnosticLogger::shared().resetForTesting();
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService::Parts parts = account.parts();
        parts.hotkeys = std::make_unique<HotkeyManager>(std::unique_ptr<GlobalHotkeyBackend>());
        // The copy comes within the capture's wait; the look goes out long before it, and runs
        // out after the wait.
        parts.captureTimeoutMs = 1500;
        parts.readLimitMs = 2500;
        AutoPlumetService autoPlumet(std::move(parts));
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        OwnerProgram owner({u"--busy-copying"_s, u"1000"_s, u"first copy"_s, u"second copy"_s});
        QVERIFY2(owner.saw(u"focused"_s), qPrintable(owner.lines.join(u'|')));
        const auto uploads = [&] {
            QStringList texts;
            for (const auto &request : account.service.requests(Endpoint::AddText))
                texts.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
            return texts;
        };

        autoPlumet.altCopy();
        QVERIFY2(owner.saw(u"copied first copy"_s), qPrintable(owner.lines.join(u'|')));
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), QStringList{u"first copy"_s}, 10000);
        autoPlumet.altCopy();
        QVERIFY2(owner.saw(u"copied second copy"_s), qPrintable(owner.lines.join(u'|')));
        QVERIFY2(owner.lines.contains(u"dropped request"_s), qPrintable(owner.lines.join(u'|')));
        QVERIFY2(QTest::qWaitFor([&] { return uploads().size() == 2; }, 10000), qPrintable(logText()));
        QCOMPARE(uploads(), (QStringList{u"first copy"_s, u"second copy"_s}));
        QVERIFY2(!logged(u"Capture dropped"_s), qPrintable(logText()));
    }

    // The chord in a hung program that holds the clipboard: its clipboard is read before the keys
    // until the read's limit. When the history panel opens meanwhile (its chord) and holds the
    // keyboard, or the focus goes to another window, the copy keys are not sent: they would reach
    // the panel or the other window. Nothing is uploaded, and the log says why.
    void copyNotSentWhereItCannotReachTheChordsWindow_data()
    {
        QTest::addColumn<bool>("panelOpens");
        QTest::newRow("the panel opens") << true;
        QTest::newRow("the focus moves") << false;
    }
    void copyNotSentWhereItCannotReachTheChordsWindow()
    {
        QFETCH(bool, panelOpens);
        DiagnosticLogger::shared().resetForTesting();
        TestEnvironment env;
        SignedInClipboard account;
        account.seedText(u"t1"_s, u"from the panel"_s, 14);
        AutoPlumetService::Parts parts = account.parts();
        parts.readLimitMs = 2000;
        AutoPlumetService autoPlumet(std::move(parts)); // the desktop's shortcuts, clipboard and XTest
        DeviceService device;
        SubscriptionService subscription(&device);
        AutoPlumetPanelController panel(&subscription, &autoPlumet);
        QObject::connect(&autoPlumet, &AutoPlumetService::panelToggleRequested, &panel,
                         &AutoPlumetPanelController::togglePanel);
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "the default chords are held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        OwnerProgram other({u"--place"_s, u"700"_s, u"300"_s, u"600000"_s, u"never copied"_s});
        QVERIFY2(other.saw(u"focused"_s), qPrintable(other.lines.join(u'|')));
        OwnerProgram hung(
            {u"--own-at-start"_s, u"--answer-after"_s, u"-1"_s, u"0"_s, u"held long before"_s, u"the copy"_s});
        QVERIFY2(hung.saw(u"copied held long before"_s), qPrintable(hung.lines.join(u'|')));
        const quint64 hungWindow = X11Input::findWindow(hung.process.processId(), u"clipboard_owner"_s);
        const quint64 otherWindow = X11Input::findWindow(other.process.processId(), u"clipboard_owner"_s);
        QVERIFY(hungWindow && otherWindow);
        QVERIFY(X11Input::focus(hungWindow));

        chord(KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode));
        QTest::qWait(300); // the read before the keys is out
        if (panelOpens) {
            chord(KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::openPanel))->keyCode));
            QTRY_VERIFY_WITH_TIMEOUT(panel.view() && panel.view()->holdsKeyboard(), 10000);
        } else {
            QVERIFY(X11Input::focus(otherWindow));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(logged(u"Capture skipped"_s), qPrintable(logText()), 10000);
        QTest::qWait(500);
        QVERIFY2(!hung.lines.contains(u"key c"_s), qPrintable(hung.lines.join(u'|')));
        QVERIFY2(!other.lines.contains(u"key c"_s), qPrintable(other.lines.join(u'|')));
        QVERIFY2(!logged(u"Capture gave up"_s), qPrintable(logText()));
        QCOMPARE(account.service.requests(Endpoint::AddText).size(), 0);
        panel.closePanel();
    }

    // The focused program's clipboard is read before the copy keys for the read's limit in all:
    // a large content handed over in slow pieces, each well in time, holds the keys back no longer
    // (in all its pieces, the part a capture keeps would take 15 s).
    void readBeforeTheKeysIsBoundedInAll()
    {
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService::Parts parts = account.parts();
        parts.hotkeys = std::make_unique<HotkeyManager>(std::unique_ptr<GlobalHotkeyBackend>());
        parts.readLimitMs = 2000;
        AutoPlumetService autoPlumet(std::move(parts));
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        OwnerProgram owner({u"--own-at-start"_s, u"--size"_s, u"400000"_s, u"--pieces"_s, u"2000"_s, u"300"_s, u"0"_s,
                            u"held text"_s, u"copied text"_s});
        QVERIFY2(owner.saw(u"copied held text"_s), qPrintable(owner.lines.join(u'|')));
        const quint64 window = X11Input::findWindow(owner.process.processId(), u"clipboard_owner"_s);
        QVERIFY(window && X11Input::focus(window));

        QElapsedTimer sinceChord;
        sinceChord.start();
        autoPlumet.altCopy();
        QVERIFY2(owner.saw(u"key c"_s, 30000), qPrintable(owner.lines.join(u'|')));
        const qint64 keysAfter = sinceChord.elapsed();
        QVERIFY2(keysAfter < 6000, qPrintable(QString::number(keysAfter)));
    }

    // A PNG image larger than a capture keeps (10 MiB) is not read on once its owner has announced
    // its size: nothing is uploaded, and the log says why, without the content.
    void imagePastTheLimitIsNotRead()
    {
        DiagnosticLogger::shared().resetForTesting();
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService::Parts parts = account.parts();
        parts.hotkeys = std::make_unique<HotkeyManager>(std::unique_ptr<GlobalHotkeyBackend>());
        AutoPlumetService autoPlumet(std::move(parts));
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        OwnerProgram owner({u"--png"_s, u"--size"_s, u"12582912"_s, u"0"_s, u"pixels"_s});
        QVERIFY2(owner.saw(u"focused"_s), qPrintable(owner.lines.join(u'|')));

        autoPlumet.altCopy();
        QVERIFY2(owner.saw(u"copied pixels"_s), qPrintable(owner.lines.join(u'|')));
        QTRY_VERIFY2_WITH_TIMEOUT(logged(u"larger than 10485760 bytes"_s), qPrintable(logText()), 15000);
        QTest::qWait(500);
        QVERIFY2(!owner.lines.contains(u"served 12582912"_s), qPrintable(owner.lines.join(u'|')));
        QVERIFY(!logged(u"pixels"_s));
        QCOMPARE(account.service.requests().size(), 0);
    }

    // The focus moves to another window between the chord's press and its release: the copy is
    // typed into neither window and nothing is captured. Without a window manager the focus may
    // be PointerRoot, following the pointer: the window the keys go to is the one under it.
    void copyOnlyIntoTheWindowOfTheChord_data()
    {
        QTest::addColumn<bool>("focusFollowsPointer");
        QTest::newRow("the focus is given to another window") << false;
        QTest::newRow("the focus follows the pointer to another window") << true;
    }
    void copyOnlyIntoTheWindowOfTheChord()
    {
        QFETCH(bool, focusFollowsPointer);
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService::Parts parts = account.parts();
        parts.captureTimeoutMs = 300;
        AutoPlumetService autoPlumet(std::move(parts));
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "Shift+Super+C is held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        OwnerProgram first({u"--place"_s, u"400"_s, u"300"_s, u"0"_s, u"first window"_s});
        QVERIFY2(first.saw(u"focused"_s), qPrintable(first.lines.join(u'|')));
        OwnerProgram second({u"--own-at-start"_s, u"--place"_s, u"700"_s, u"300"_s, u"0"_s, u"second window"_s});
        QVERIFY2(second.saw(u"copied second window"_s), qPrintable(second.lines.join(u'|')));
        const quint64 firstWindow = X11Input::findWindow(first.process.processId(), u"clipboard_owner"_s);
        const quint64 other = X11Input::findWindow(second.process.processId(), u"clipboard_owner"_s);
        QVERIFY(firstWindow && other);
        if (focusFollowsPointer) {
            moveAndClick(X11Input::windowGeometry(firstWindow).center(), false);
            XSetInputFocus(m_input, PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync(m_input, False);
        }

        const KeyCode c = KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode);
        key(XK_Shift_L, true);
        key(XK_Super_L, true);
        XTestFakeKeyEvent(m_input, c, True, CurrentTime);
        XSync(m_input, False);
        QTest::qWait(200); // the press has been read
        if (focusFollowsPointer)
            moveAndClick(X11Input::windowGeometry(other).center(), false);
        else
            QVERIFY(X11Input::focus(other));
        XTestFakeKeyEvent(m_input, c, False, CurrentTime);
        XSync(m_input, False);
        key(XK_Super_L, false);
        key(XK_Shift_L, false);
        QTest::qWait(600);
        QVERIFY2(!first.lines.contains(u"key c"_s), qPrintable(first.lines.join(u'|')));
        QVERIFY2(!second.lines.contains(u"key c"_s), qPrintable(second.lines.join(u'|')));
        QCOMPARE(account.service.requests(Endpoint::AddText).size(), 0);
    }

    // A real Tk editor, which keeps the clipboard across its copies, beside another program that
    // holds an older clipboard (a password): the chord with nothing selected in Tk uploads
    // nothing; a selection and then a second one, Tk keeping the clipboard, are both uploaded.
    void tkEditorCopiesOnlyWhatItCopied()
    {
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService autoPlumet(account.parts()); // the desktop's shortcuts, clipboard and XTest
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "the default chords are held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        OwnerProgram holder({u"--own-at-start"_s, u"0"_s, u"password marker"_s});
        QVERIFY2(holder.saw(u"copied password marker"_s), qPrintable(holder.lines.join(u'|')));

        TkProgram tk;
        QVERIFY2(tk.ready(), qPrintable(u"wish is missing (scripts/bootstrap installs it): "_s + tk.said.join(u'|')));
        const auto tell = [&](const QString &command, const QString &answer) { return tk.tell(command, answer); };
        QVERIFY2(tell(u"focus"_s, u"focused text"_s), qPrintable(tk.said.join(u'|')));
        const KeyCode copy = KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode);
        const auto uploads = [&] {
            QStringList texts;
            for (const auto &request : account.service.requests(Endpoint::AddText))
                texts.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
            return texts;
        };

        QVERIFY(tell(u"select none"_s, u"selected none"_s));
        chord(copy);
        QTest::qWait(1500); // the capture's wait is over
        QCOMPARE(uploads(), QStringList());

        QVERIFY(tell(u"select 1.0 1.15"_s, u"selected 1.0 1.15"_s));
        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), QStringList{u"first selection"_s}, 10000);
        QVERIFY(tell(u"select 2.0 2.16"_s, u"selected 2.0 2.16"_s));
        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), (QStringList{u"first selection"_s, u"second selection"_s}), 10000);

        QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), 2, 10000);
        // Deleted from the history, the second selection is copied again: Tk keeps the clipboard
        // and serves what it served before the keys, which nothing tells from a copy with nothing
        // selected, and nothing is uploaded. Another selection is.
        autoPlumet.deleteItem(autoPlumet.items().first());
        QTRY_COMPARE_WITH_TIMEOUT(account.service.history(u"cas_x11"_s).size(), 1, 10000);
        chord(copy);
        QTest::qWait(1500); // the capture's wait is over
        QCOMPARE(uploads().size(), 2);
        QVERIFY(tell(u"select 1.0 1.5"_s, u"selected 1.0 1.5"_s));
        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads().size(), 3, 10000);
        QCOMPARE(uploads().constLast(), u"first"_s);
    }

    // Tk keeps the clipboard: copying the same selection again, it serves exactly what it held
    // before the keys and takes nothing anew. When the upload of its capture failed (the service
    // dropped the connection), that selection captured again is uploaded; once stored, the same
    // selection again is nothing new.
    void tkEditorCapturesAgainAfterAFailedUpload()
    {
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService autoPlumet(account.parts()); // the desktop's shortcuts, clipboard and XTest
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "the default chords are held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        TkProgram tk;
        QVERIFY2(tk.ready(), qPrintable(u"wish is missing (scripts/bootstrap installs it): "_s + tk.said.join(u'|')));
        QVERIFY2(tk.tell(u"focus"_s, u"focused text"_s), qPrintable(tk.said.join(u'|')));
        const KeyCode copy = KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode);
        const auto uploads = [&] {
            QStringList texts;
            for (const auto &request : account.service.requests(Endpoint::AddText))
                texts.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
            return texts;
        };

        account.service.injectFault(Endpoint::AddText, {0, false, true, 0});
        QVERIFY(tk.tell(u"select 1.0 1.15"_s, u"selected 1.0 1.15"_s));
        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), QStringList{u"first selection"_s}, 10000);
        QTest::qWait(1500); // the capture's wait and its upload are over
        QVERIFY(account.service.history(u"cas_x11"_s).isEmpty());

        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), (QStringList{u"first selection"_s, u"first selection"_s}), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), 1, 10000);
        QCOMPARE(account.service.history(u"cas_x11"_s).size(), 1);

        chord(copy);
        QTest::qWait(1500); // the capture's wait is over
        QCOMPARE(uploads().size(), 2);
        QCOMPARE(account.service.violations(), QStringList());
    }

    // A Tk password manager copied a password long before and keeps the clipboard. The chord in
    // its own search field, its list and its text, with nothing selected there, uploads nothing;
    // a new selection there is uploaded, exactly that text.
    void tkPasswordManagerUploadsOnlyWhatIsSelected()
    {
        DiagnosticLogger::shared().resetForTesting();
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService autoPlumet(account.parts()); // the desktop's shortcuts, clipboard and XTest
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "the default chords are held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        TkProgram tk;
        QVERIFY2(tk.ready(), qPrintable(u"wish is missing (scripts/bootstrap installs it): "_s + tk.said.join(u'|')));
        QVERIFY(tk.tell(u"copy secret password marker"_s, u"copied secret password marker"_s));
        QVERIFY(tk.tell(u"select none"_s, u"selected none"_s));
        const KeyCode copy = KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode);
        const auto uploads = [&] {
            QStringList texts;
            for (const auto &request : account.service.requests(Endpoint::AddText))
                texts.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
            return texts;
        };

        for (const QString &widget : {u"search"_s, u"list"_s, u"text"_s}) {
            QVERIFY2(tk.tell(u"focus "_s + widget, u"focused "_s + widget), qPrintable(tk.said.join(u'|')));
            chord(copy);
            QTest::qWait(1500); // the capture's wait is over
            QVERIFY2(uploads().isEmpty(), qPrintable(widget + u": "_s + uploads().join(u'|')));
        }
        QVERIFY2(logged(u"Capture gave up"_s), qPrintable(logText()));
        QVERIFY(!logged(u"secret"_s));

        QVERIFY(tk.tell(u"select 1.0 1.15"_s, u"selected 1.0 1.15"_s));
        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), QStringList{u"first selection"_s}, 10000);
    }

    // The chord in a program that copies nothing (a label); another program copies 300 ms later,
    // within the capture's wait: its copy is not the chord's, and nothing is uploaded.
    void anotherProgramsCopyDuringTheWaitIsNotUploaded()
    {
        DiagnosticLogger::shared().resetForTesting();
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService::Parts parts = account.parts();
        parts.captureTimeoutMs = 3000; // the other program's copy falls within it even on a loaded machine
        AutoPlumetService autoPlumet(std::move(parts));
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "Shift+Super+C is held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        OwnerProgram label({u"600000"_s, u"never copied"_s});
        QVERIFY2(label.saw(u"focused"_s), qPrintable(label.lines.join(u'|')));

        QElapsedTimer sinceChord;
        chord(KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode));
        sinceChord.start();
        QVERIFY(label.saw(u"key c"_s));
        OwnerProgram other({u"--own-after"_s, u"300"_s, u"0"_s, u"another program's copy"_s});
        QVERIFY2(other.saw(u"copied another program's copy"_s), qPrintable(other.lines.join(u'|')));
        const qint64 copiedAfter = sinceChord.elapsed();
        QVERIFY2(copiedAfter < 2500, qPrintable(QString::number(copiedAfter)));
        QTRY_VERIFY_WITH_TIMEOUT(logged(u"Capture gave up"_s), 10000);
        QCOMPARE(account.service.requests(Endpoint::AddText).size(), 0);
    }

    // A real terminal runs a command that records SIGINT and each character typed into it. With a
    // word selected in it, the copy chord types no Ctrl+C (no interrupt) and uploads the word; the
    // paste chord pastes the newest entry, that word, with the terminal's own key (not a literal
    // Ctrl+V) once nothing is selected any more. Alacritty owns its selection through a second X
    // connection; pterm is PuTTY's. Under xfwm4 with the focus left at PointerRoot the keys go to
    // the window under the pointer, inside the window manager's frame.
    void terminalIsNeverInterrupted_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("underXfwm4");
        QTest::newRow("xterm") << u"xterm"_s << false;
        QTest::newRow("Alacritty") << u"alacritty"_s << false;
        QTest::newRow("pterm") << u"pterm"_s << false;
        QTest::newRow("xterm under xfwm4, the focus at PointerRoot") << u"xterm"_s << true;
    }
    void terminalIsNeverInterrupted()
    {
        QFETCH(QString, program);
        QFETCH(bool, underXfwm4);
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService autoPlumet(account.parts()); // the desktop's shortcuts, clipboard and XTest
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "the default chords are held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        std::optional<DesktopBar> desktop;
        if (underXfwm4) {
            desktop.emplace();
            QVERIFY2(desktop->startWindowManager(DesktopBar::WindowManager::Xfwm4), "xfwm4 did not start");
        }

        TerminalProgram terminal(program, u"plumetta-term"_s);
        QVERIFY2(terminal.started(), qPrintable(program + u" is missing: scripts/bootstrap installs it"_s));
        QTRY_VERIFY_WITH_TIMEOUT(terminal.ready(), 20000);
        quint64 window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = terminal.window(m_input)), 10000);
        QVERIFY(X11Input::focus(window));

        // A double click on the word selects it: the terminal owns the primary selection.
        const QRect place = X11Input::windowGeometry(window);
        const QPoint word = place.topLeft() + QPoint(20, 8);
        XSetSelectionOwner(m_input, XA_PRIMARY, None, CurrentTime);
        XSync(m_input, False);
        moveAndClick(word, true);
        moveAndClick(word, true);
        QTRY_VERIFY_WITH_TIMEOUT(XGetSelectionOwner(m_input, XA_PRIMARY) != None, 10000);
        const auto focusFollowsPointer = [&] {
            if (!underXfwm4)
                return;
            // As xfwm4 leaves it after some clicks on the desktop; the pointer stays on the terminal.
            XSetInputFocus(m_input, PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync(m_input, False);
        };
        focusFollowsPointer();

        chord(KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode));
        QVERIFY2(QTest::qWaitFor([&] { return account.service.requests(Endpoint::AddText).size() == 1; }, 15000),
                 qPrintable(logText()));
        QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), 1, 10000);
        const QJsonObject sent
            = QJsonDocument::fromJson(account.service.requests(Endpoint::AddText).first().body).object();
        QCOMPARE(sent.value(u"textContent"_s).toString(), u"capturedword"_s);

        // The word is no longer selected: what the terminal pastes can come only from the paste.
        XSetSelectionOwner(m_input, XA_PRIMARY, None, CurrentTime);
        XSync(m_input, False);
        focusFollowsPointer();
        chord(KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altPaste))->keyCode));
        QTRY_COMPARE_WITH_TIMEOUT(terminal.typed(), QByteArray("capturedword"), 10000);
        QVERIFY2(!terminal.interrupted(), "the command was interrupted");
    }

    // Clicks into terminals are watched from the start while Auto Plumet is on, also in one that
    // no capture has read: in an xterm under openbox, started after the program, a word selected
    // by a double click, then a click on an empty line (the highlight goes; xterm keeps the
    // selection). The first chord there uploads nothing and interrupts nothing; a fresh selection
    // is uploaded, exactly.
    void terminalSelectionClickedAwayBeforeAnyCapture()
    {
        DiagnosticLogger::shared().resetForTesting();
        TestEnvironment env;
        SignedInClipboard account;
        AutoPlumetService autoPlumet(account.parts()); // the desktop's shortcuts, clipboard and XTest
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "the default chords are held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        DesktopBar desktop;
        QVERIFY2(desktop.startWindowManager(DesktopBar::WindowManager::Openbox), "openbox did not start");

        TerminalProgram terminal(u"xterm"_s, u"plumetta-term"_s);
        QVERIFY2(terminal.started(), "xterm is missing: scripts/bootstrap installs it");
        QTRY_VERIFY_WITH_TIMEOUT(terminal.ready(), 20000);
        quint64 window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = terminal.window(m_input)), 10000);
        QVERIFY(X11Input::focus(window));
        const QRect place = X11Input::windowGeometry(window);
        const QPoint word = place.topLeft() + QPoint(20, 8);
        const KeyCode copy = KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode);
        const auto uploads = [&] {
            QStringList texts;
            for (const auto &request : account.service.requests(Endpoint::AddText))
                texts.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
            return texts;
        };

        XSetSelectionOwner(m_input, XA_PRIMARY, None, CurrentTime);
        XSync(m_input, False);
        moveAndClick(word, true);
        moveAndClick(word, true);
        QTRY_VERIFY_WITH_TIMEOUT(XGetSelectionOwner(m_input, XA_PRIMARY) != None, 10000);
        // A click on an empty line, apart from the double click by more than its time.
        QTest::qWait(800);
        moveAndClick(place.topLeft() + QPoint(40, place.height() - 20), true);
        QTest::qWait(300);
        QVERIFY(XGetSelectionOwner(m_input, XA_PRIMARY) != None);
        chord(copy);
        QTRY_VERIFY2_WITH_TIMEOUT(logged(u"cleared by a click"_s), qPrintable(logText()), 10000);
        QTest::qWait(300);
        QCOMPARE(uploads(), QStringList());

        QTest::qWait(800);
        moveAndClick(word, true);
        moveAndClick(word, true);
        QTest::qWait(300);
        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), QStringList{u"capturedword"_s}, 15000);
        QVERIFY2(!terminal.interrupted(), "the command was interrupted");
        QCOMPARE(terminal.typed(), QByteArray());
    }

    // xterm keeps owning its selection after a click has cleared the highlight. After its word was
    // captured and something else was put on the clipboard, a click into the terminal clears the
    // word: the chord there uploads nothing. Selecting the same word again is a new selection,
    // which the chord uploads.
    void terminalSelectionClearedByAClick()
    {
        TestEnvironment env;
        SignedInClipboard account;
        account.seedText(u"e1"_s, u"from elsewhere"_s, 14);
        AutoPlumetService autoPlumet(account.parts()); // the desktop's shortcuts, clipboard and XTest
        autoPlumet.setEnabled(true);
        QVERIFY2(autoPlumet.hotkeys().lastRegistrationError().isEmpty(), "the default chords are held elsewhere");
        const auto giveFocusBack = qScopeGuard([this] { QVERIFY(focusPeer()); });
        Tasks::start(&autoPlumet, autoPlumet.refreshHistory(), u"list"_s);
        QTRY_COMPARE_WITH_TIMEOUT(autoPlumet.items().size(), 1, 10000);
        const ClipboardItem elsewhere = autoPlumet.items().first();

        TerminalProgram terminal(u"xterm"_s, u"plumetta-term"_s);
        QVERIFY2(terminal.started(), "xterm is missing: scripts/bootstrap installs it");
        QTRY_VERIFY_WITH_TIMEOUT(terminal.ready(), 20000);
        quint64 window = 0;
        QTRY_VERIFY_WITH_TIMEOUT((window = terminal.window(m_input)), 10000);
        QVERIFY(X11Input::focus(window));
        const QRect place = X11Input::windowGeometry(window);
        const QPoint word = place.topLeft() + QPoint(20, 8);
        const KeyCode copy = KeyCode(HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode);
        const auto uploads = [&] {
            QStringList texts;
            for (const auto &request : account.service.requests(Endpoint::AddText))
                texts.append(QJsonDocument::fromJson(request.body).object().value(u"textContent"_s).toString());
            return texts;
        };
        const auto selectWord = [&] {
            XSetSelectionOwner(m_input, XA_PRIMARY, None, CurrentTime);
            XSync(m_input, False);
            moveAndClick(word, true);
            moveAndClick(word, true);
            return QTest::qWaitFor([&] { return XGetSelectionOwner(m_input, XA_PRIMARY) != None; }, 10000);
        };
        const auto putElsewhereOnTheClipboard = [&] {
            autoPlumet.copyItemToLocalClipboard(elsewhere);
            return QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == u"from elsewhere"_s; }, 10000);
        };

        QVERIFY(selectWord());
        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), QStringList{u"capturedword"_s}, 15000);
        QVERIFY(putElsewhereOnTheClipboard());

        // A click on the terminal's empty lines clears the highlight; xterm keeps the selection.
        // (Apart from the last clicks by more than a double click's time: not a triple click.)
        QTest::qWait(800);
        moveAndClick(place.topLeft() + QPoint(40, place.height() - 20), true);
        QTest::qWait(300);
        const Window kept = XGetSelectionOwner(m_input, XA_PRIMARY);
        QVERIFY(kept != None);
        chord(copy);
        QTest::qWait(1500); // the capture is over
        QVERIFY2(uploads() == QStringList{u"capturedword"_s}, qPrintable(logText()));
        QVERIFY2(logged(u"cleared by a click"_s), qPrintable(logText()));

        // The same word selected again.
        QTest::qWait(800);
        moveAndClick(word, true);
        moveAndClick(word, true);
        QTest::qWait(300);
        chord(copy);
        QTRY_COMPARE_WITH_TIMEOUT(uploads(), (QStringList{u"capturedword"_s, u"capturedword"_s}), 15000);
        QVERIFY2(!terminal.interrupted(), "the command was interrupted");
    }
};

int main(int argc, char *argv[])
{
    // The real window system; without a display the test fails in initTestCase.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestAutoPlumetX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autoplumetx11.moc"
