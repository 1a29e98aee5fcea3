#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/HotkeyAction.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "platform/x11/X11HotkeyBackend.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QtTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

Q_DECLARE_METATYPE(HotkeyAction)

namespace {

// Collects the X errors of the test's own connections. Installed as the process's handler, it is
// also "the previous handler" that the backend must put back after its grabs.
QList<int> g_errors;

int recordError(Display *, XErrorEvent *error)
{
    g_errors.append(error->error_code);
    return 0;
}

} // namespace

// The shortcuts on a real X server (Xvfb from the test session): keys are pressed with XTest from a
// connection of the test's own, as a user's keyboard would, and a second connection plays another
// program that holds chords.
class TestHotkeysX11 : public QObject
{
    Q_OBJECT

    Display *m_input = nullptr;
    Display *m_rival = nullptr;
    KeyCode m_shift = 0;
    KeyCode m_super = 0;
    unsigned int m_numLockMask = 0;

    static constexpr unsigned int shiftSuper = ShiftMask | Mod4Mask;

    static KeyCode keyOf(HotkeyAction action) { return KeyCode(HotkeyKeys::x11Chord(defaultHotkey(action))->keyCode); }

    void key(KeyCode code, bool down)
    {
        XTestFakeKeyEvent(m_input, code, down ? True : False, CurrentTime);
        XSync(m_input, False);
    }
    void pressChord(KeyCode code)
    {
        key(m_shift, true);
        key(m_super, true);
        key(code, true);
    }
    void releaseModifiers()
    {
        key(m_super, false);
        key(m_shift, false);
    }
    // A whole press of Shift+Super with the key; the action is then expected.
    void typeChord(KeyCode code)
    {
        pressChord(code);
        key(code, false);
        releaseModifiers();
    }
    void setLocks(bool capsLock, bool numLock)
    {
        XkbLockModifiers(m_input, XkbUseCoreKbd, LockMask | m_numLockMask,
                         (capsLock ? LockMask : 0) | (numLock ? m_numLockMask : 0));
        XSync(m_input, False);
    }
    QList<unsigned int> lockVariants(unsigned int modifiers) const
    {
        return {modifiers, modifiers | LockMask, modifiers | m_numLockMask, modifiers | LockMask | m_numLockMask};
    }

    // The other program grabs (or releases) chords; answers how many grabs were refused.
    int rivalGrab(KeyCode code, const QList<unsigned int> &masks)
    {
        g_errors.clear();
        const XErrorHandler previous = XSetErrorHandler(&recordError);
        for (unsigned int mask : masks)
            XGrabKey(m_rival, code, mask, DefaultRootWindow(m_rival), False, GrabModeAsync, GrabModeAsync);
        XSync(m_rival, False);
        XSetErrorHandler(previous);
        return int(g_errors.count(BadAccess));
    }
    void rivalUngrab(KeyCode code, const QList<unsigned int> &masks)
    {
        for (unsigned int mask : masks)
            XUngrabKey(m_rival, code, mask, DefaultRootWindow(m_rival));
        XSync(m_rival, False);
    }
    // No client holds the keyboard: a grab that a shortcut started is over.
    bool keyboardFree()
    {
        const int status
            = XGrabKeyboard(m_rival, DefaultRootWindow(m_rival), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess)
            XUngrabKeyboard(m_rival, CurrentTime);
        XSync(m_rival, False);
        return status == GrabSuccess;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display: run the tests through scripts/test");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_input = XOpenDisplay(nullptr);
        m_rival = XOpenDisplay(nullptr);
        QVERIFY(m_input && m_rival);
        int event = 0, error = 0, major = 0, minor = 0;
        QVERIFY(XTestQueryExtension(m_input, &event, &error, &major, &minor));
        m_shift = XKeysymToKeycode(m_input, XK_Shift_L);
        m_super = XKeysymToKeycode(m_input, XK_Super_L);
        QVERIFY(m_shift && m_super);
        QCOMPARE(XkbKeysymToModifiers(m_input, XK_Super_L), unsigned(Mod4Mask));
        m_numLockMask = XkbKeysymToModifiers(m_input, XK_Num_Lock);
        QVERIFY(m_numLockMask != 0);
    }

    void cleanup()
    {
        for (KeyCode code : {m_shift, m_super, keyOf(HotkeyAction::altCopy), keyOf(HotkeyAction::altPaste),
                             keyOf(HotkeyAction::openPanel)})
            key(code, false);
        setLocks(false, false);
    }

    void cleanupTestCase()
    {
        if (m_input)
            XCloseDisplay(m_input);
        if (m_rival)
            XCloseDisplay(m_rival);
    }

    // Each default chord, with the locks in any state, gives its action once, after the key's
    // release, when our grab is over (synthetic keys sent then reach the focused window).
    void defaultChordFiresAfterRelease_data()
    {
        QTest::addColumn<HotkeyAction>("action");
        QTest::addColumn<bool>("capsLock");
        QTest::addColumn<bool>("numLock");
        for (HotkeyAction action : allHotkeyActions) {
            const QByteArray name = hotkeyActionName(action).toLatin1();
            QTest::addRow("%s", name.constData()) << action << false << false;
            QTest::addRow("%s CapsLock", name.constData()) << action << true << false;
            QTest::addRow("%s NumLock", name.constData()) << action << false << true;
            QTest::addRow("%s CapsLock NumLock", name.constData()) << action << true << true;
        }
    }
    void defaultChordFiresAfterRelease()
    {
        QFETCH(HotkeyAction, action);
        QFETCH(bool, capsLock);
        QFETCH(bool, numLock);
        TestEnvironment env;
        HotkeyManager manager; // the desktop's own backend: X11 here
        QList<HotkeyAction> fired;
        bool grabOverAtDelivery = false;
        manager.onAction = [&](HotkeyAction a) {
            fired.append(a);
            grabOverAtDelivery = keyboardFree();
        };
        manager.start();
        QVERIFY(manager.lastRegistrationError().isEmpty());
        setLocks(capsLock, numLock);

        pressChord(keyOf(action));
        QTest::qWait(100);
        QVERIFY(fired.isEmpty());
        key(keyOf(action), false);
        QTRY_COMPARE(fired, QList<HotkeyAction>{action});
        QVERIFY(grabOverAtDelivery);
        releaseModifiers();
        QTest::qWait(50);
        QCOMPARE(fired.size(), 1);
    }

    // A key held down repeats; the action still comes once per press.
    void heldKeyFiresOnce()
    {
        TestEnvironment env;
        HotkeyManager manager;
        QList<HotkeyAction> fired;
        manager.onAction = [&](HotkeyAction a) { fired.append(a); };
        manager.start();

        // The server's auto-repeat, made quick: first repeat after 20 ms, then every 10 ms.
        unsigned int delay = 0;
        unsigned int interval = 0;
        QVERIFY(XkbGetAutoRepeatRate(m_input, XkbUseCoreKbd, &delay, &interval));
        XAutoRepeatOn(m_input);
        QVERIFY(XkbSetAutoRepeatRate(m_input, XkbUseCoreKbd, 20, 10));
        XSync(m_input, False);
        const auto restoreRate = qScopeGuard([&] {
            XkbSetAutoRepeatRate(m_input, XkbUseCoreKbd, delay, interval);
            XSync(m_input, False);
        });

        const KeyCode c = keyOf(HotkeyAction::altCopy);
        pressChord(c);
        QTest::qWait(300); // some 25 repeats
        key(c, false);
        QTRY_COMPARE(fired.size(), 1);
        QTest::qWait(100);
        QCOMPARE(fired.size(), 1);
        key(c, true);
        key(c, false);
        QTRY_COMPARE(fired.size(), 2);
        releaseModifiers();
    }

    // A chord that another program grabbed first, even in one of its lock variants, is refused
    // with the message; the other actions work, nothing of the refused chord stays grabbed, and
    // the error handler in force afterwards is the one that was there before.
    void chordHeldElsewhere_data()
    {
        QTest::addColumn<unsigned int>("rivalLocks");
        QTest::newRow("plain") << 0u;
        QTest::newRow("CapsLock variant") << unsigned(LockMask);
        QTest::newRow("NumLock variant") << unsigned(-1); // the NumLock mask, known only at run time
    }
    void chordHeldElsewhere()
    {
        QFETCH(unsigned int, rivalLocks);
        if (rivalLocks == unsigned(-1))
            rivalLocks = m_numLockMask;
        const KeyCode v = keyOf(HotkeyAction::altPaste);
        QCOMPARE(rivalGrab(v, {shiftSuper | rivalLocks}), 0);

        TestEnvironment env;
        HotkeyManager manager;
        QList<HotkeyAction> fired;
        manager.onAction = [&](HotkeyAction a) { fired.append(a); };
        g_errors.clear();
        const XErrorHandler before = XSetErrorHandler(&recordError);
        manager.start();
        QVERIFY(XSetErrorHandler(before) == &recordError);
        QVERIFY(g_errors.isEmpty()); // the refusal was the backend's to handle

        QCOMPARE(manager.lastRegistrationError().keys(), QList<HotkeyAction>{HotkeyAction::altPaste});
        QCOMPARE(manager.lastRegistrationError().value(HotkeyAction::altPaste), HotkeyManager::unavailableMessage());
        typeChord(keyOf(HotkeyAction::altCopy));
        QTRY_COMPARE(fired, QList<HotkeyAction>{HotkeyAction::altCopy});
        typeChord(keyOf(HotkeyAction::openPanel));
        QTRY_COMPARE(fired, (QList<HotkeyAction>{HotkeyAction::altCopy, HotkeyAction::openPanel}));

        // Released by the other program, every variant of the chord is free again.
        rivalUngrab(v, {shiftSuper | rivalLocks});
        QCOMPARE(rivalGrab(v, lockVariants(shiftSuper)), 0);
        rivalUngrab(v, lockVariants(shiftSuper));

        manager.stop();
        QCOMPARE(manager.lastRegistrationError().keys(), QList<HotkeyAction>{HotkeyAction::altPaste});
    }

    void stopReleasesGrabs()
    {
        TestEnvironment env;
        HotkeyManager manager;
        manager.start();
        QVERIFY(manager.lastRegistrationError().isEmpty());
        QCOMPARE(rivalGrab(keyOf(HotkeyAction::altCopy), {shiftSuper}), 1);
        manager.stop();
        for (HotkeyAction action : allHotkeyActions) {
            QCOMPARE(rivalGrab(keyOf(action), lockVariants(shiftSuper)), 0);
            rivalUngrab(keyOf(action), lockVariants(shiftSuper));
        }
    }

    // X would let us grab one chord twice; the second action is refused instead.
    void twoActionsOnOneChord()
    {
        TestEnvironment env;
        HotkeyManager manager;
        QList<HotkeyAction> fired;
        manager.onAction = [&](HotkeyAction a) { fired.append(a); };
        manager.start();
        QVERIFY(!manager.setBinding(defaultHotkey(HotkeyAction::altCopy), HotkeyAction::altPaste));
        QCOMPARE(manager.lastRegistrationError().keys(), QList<HotkeyAction>{HotkeyAction::altPaste});
        typeChord(keyOf(HotkeyAction::altCopy));
        QTRY_COMPARE(fired, QList<HotkeyAction>{HotkeyAction::altCopy});
        QTest::qWait(50);
        QCOMPARE(fired, QList<HotkeyAction>{HotkeyAction::altCopy});
    }

    void withoutDisplayEveryRegistrationFails()
    {
        TestEnvironment env;
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", "");
        HotkeyManager manager(std::make_unique<X11HotkeyBackend>());
        manager.start();
        qputenv("DISPLAY", display);
        QCOMPARE(manager.lastRegistrationError().size(), 3);
        for (HotkeyAction action : allHotkeyActions)
            QCOMPARE(manager.lastRegistrationError().value(action), HotkeyManager::unavailableMessage());
    }

    void syntheticInputIsTrusted()
    {
        QVERIFY(AccessibilityPermission::systemTrust());
        AccessibilityPermission permission;
        QVERIFY(permission.isTrusted());
    }
};

int main(int argc, char *argv[])
{
    // The real window system; without a display the test fails in initTestCase.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestHotkeysX11 test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkeysx11.moc"
