/*
 * Checks the hotkey model, the mapping of key codes to X11 key codes, the HotkeyManager and the
 * accessibility permission watcher. Model tests call free functions and Hotkey members directly,
 * with expected values taken from a table of key codes and modifier bits (0x100 Super, 0x200
 * Shift, 0x800 Alt, 0x1000 Ctrl, as the display rows show). Manager tests build a ManagerFixture
 * whose FakeHotkeyBackend records grabs and lets a test press chords, and read bindings back
 * through Preferences::shared(). Permission tests inject a trust function and drive rechecks by
 * emitting the application's state change, then let the event loop run the queued check.
 */
#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/Hotkey.h"
#include "autoplumet/HotkeyAction.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "platform/Preferences.h"
#include "support/FakeHotkeyBackend.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QtTest>

#include <X11/X.h>

using namespace Qt::StringLiterals;

// Needed so Hotkey can be a QTest data column (refusedBindingWhileActive_data) and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(HotkeyAction)
Q_DECLARE_METATYPE(Hotkey)

char *toString(const Hotkey &hotkey)
{
    // Lets QCOMPARE print a failing Hotkey as its key code and hex modifiers, e.g. {8, 0x300};
    // QtTest frees the returned string.
    return QTest::toString(QStringLiteral("{%1, 0x%2}").arg(hotkey.keyCode).arg(hotkey.modifiers, 0, 16));
}

char *toString(const KeyChord &chord)
{
    // Same format for the X11 chord that grabOf and x11Chord return, e.g. {54, 0x41}.
    return QTest::toString(QStringLiteral("{%1, 0x%2}").arg(chord.keyCode).arg(chord.modifiers, 0, 16));
}

namespace {

// The X11 mask that Hotkey modifiers 0x300 become: the default bindings are grabbed with it in
// startRegistersDefaultsAndDeliversLater.
constexpr quint32 shiftSuper = ShiftMask | Mod4Mask;

// A manager over a fake backend that records what it delivers.
struct ManagerFixture
{
    // Declared first, so it is constructed before the manager and destroyed after it.
    TestEnvironment env;
    // The manager takes ownership through the unique_ptr on the next line; this raw pointer stays
    // valid only while manager lives. It must be declared before manager so it is set when manager
    // is initialised.
    FakeHotkeyBackend *backend = new FakeHotkeyBackend;
    HotkeyManager manager{std::unique_ptr<GlobalHotkeyBackend>(backend)};
    // Every action the manager hands to onAction, in delivery order.
    QList<HotkeyAction> delivered;

    ManagerFixture()
    {
        // Collects deliveries so tests can compare the exact list and count.
        manager.onAction = [this](HotkeyAction action) { delivered.append(action); };
    }

    // Looks the action up in the fake backend's grabs, which are keyed by hotkeyId. Returns
    // nullopt when the action holds no grab, as after a refused registration or stop.
    std::optional<KeyChord> grabOf(HotkeyAction action) const
    {
        const auto it = backend->grabs().constFind(hotkeyId(action));
        if (it == backend->grabs().constEnd())
            return std::nullopt;
        return *it;
    }
};

} // namespace

class TestHotkeys : public QObject
{
    Q_OBJECT

    // The user leaves the application and comes back to it. The offscreen platform has no other
    // applications to switch to, so the application's own announcement stands for it.
    static void reactivate()
    {
        // Inactive first so the Active that follows is a change of state, which is what a watcher
        // rechecks on.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    }

private Q_SLOTS:
    // --- model ---------------------------------------------------------------------------------

    void actions()
    {
        // Names are exact: hotkeyActionFromName rejects "AltCopy" and the empty string below.
        QCOMPARE(hotkeyActionName(HotkeyAction::altCopy), QStringLiteral("altCopy"));
        QCOMPARE(hotkeyActionName(HotkeyAction::altPaste), QStringLiteral("altPaste"));
        QCOMPARE(hotkeyActionName(HotkeyAction::openPanel), QStringLiteral("openPanel"));
        for (HotkeyAction action : allHotkeyActions)
            QCOMPARE(hotkeyActionFromName(hotkeyActionName(action)), action);
        QCOMPARE(hotkeyActionFromName(u"AltCopy"), std::nullopt);
        QCOMPARE(hotkeyActionFromName(u""), std::nullopt);

        // grabOf finds grabs by these ids, so every backend registration is keyed by them.
        QCOMPARE(hotkeyId(HotkeyAction::altCopy), 0x504D7443u); // "PMtC"
        QCOMPARE(hotkeyId(HotkeyAction::altPaste), 0x504D7456u);
        QCOMPARE(hotkeyId(HotkeyAction::openPanel), 0x504D7453u);
        QCOMPARE(hotkeyPreferenceKey(HotkeyAction::altCopy), QStringLiteral("plumetta.autoPlumet.hotkey.copy"));
        QCOMPARE(hotkeyPreferenceKey(HotkeyAction::altPaste), QStringLiteral("plumetta.autoPlumet.hotkey.paste"));
        QCOMPARE(hotkeyPreferenceKey(HotkeyAction::openPanel), QStringLiteral("plumetta.autoPlumet.hotkey.open"));
        // Defaults share modifiers 0x300, Shift+Super; key codes 8, 9 and 1 show as C, V and S in
        // displayString_data.
        QCOMPARE(defaultHotkey(HotkeyAction::altCopy), (Hotkey{8, 0x300}));
        QCOMPARE(defaultHotkey(HotkeyAction::altPaste), (Hotkey{9, 0x300}));
        QCOMPARE(defaultHotkey(HotkeyAction::openPanel), (Hotkey{1, 0x300}));
    }

    void displayString_data()
    {
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<quint32>("modifiers");
        QTest::addColumn<QString>("shown");
        QTest::newRow("copy default") << 8u << 0x300u << QStringLiteral("Shift+Super+C");
        QTest::newRow("paste default") << 9u << 0x300u << QStringLiteral("Shift+Super+V");
        QTest::newRow("panel default") << 1u << 0x300u << QStringLiteral("Shift+Super+S");
        // 0x1B00 sets all four modifier bits, and the name lists them Ctrl, Alt, Shift, Super
        // whatever their bit order.
        QTest::newRow("all four in order") << 0u << 0x1B00u << QStringLiteral("Ctrl+Alt+Shift+Super+A");
        QTest::newRow("escape") << 53u << 0x100u << QStringLiteral("Super+Escape");
        QTest::newRow("return") << 36u << 0u << QStringLiteral("Return");
        QTest::newRow("space") << 49u << 0u << QStringLiteral("Space");
        QTest::newRow("function key") << 122u << 0x1800u << QStringLiteral("Ctrl+Alt+F1");
        QTest::newRow("punctuation") << 42u << 0x1000u << QStringLiteral("Ctrl+\\");
        QTest::newRow("arrow") << 126u << 0x800u << QStringLiteral("Alt+Up");
        // A code the table has no name for still shows, as "Key N".
        QTest::newRow("key without a name") << 10u << 0x100u << QStringLiteral("Super+Key 10");
        // 0x3FF has the low byte set as well; only the bits from 0x100 up count, so this reads as
        // 0x300.
        QTest::newRow("unused bits ignored") << 8u << 0x3FFu << QStringLiteral("Shift+Super+C");
    }
    void displayString()
    {
        QFETCH(quint32, keyCode);
        QFETCH(quint32, modifiers);
        QFETCH(QString, shown);
        QCOMPARE((Hotkey{keyCode, modifiers}).displayString(), shown);
    }

    void jsonRoundTrip()
    {
        // 768 is 0x300, the defaults' Shift+Super.
        QCOMPARE(Hotkey({8, 768}).toJson(), QByteArray(R"({"keyCode":8,"modifiers":768})"));
        // Includes all-zero and the largest quint32 key code, to check both ends of the range
        // survive the round trip.
        for (const Hotkey &hotkey : {Hotkey{8, 768}, Hotkey{0, 0}, Hotkey{4294967295u, 0x1B00}})
            QCOMPARE(Hotkey::fromJson(hotkey.toJson()), hotkey);
        // Members in any order, extra members ignored.
        QCOMPARE(Hotkey::fromJson(R"({"modifiers":4096,"other":true,"keyCode":9})"), (Hotkey{9, 4096}));
    }

    // Stored data that is no binding reads as the default and is left as it is.
    void malformedBindingGivesDefault_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("Shift+Super+X");
        QTest::newRow("array") << QByteArray("[8,768]");
        QTest::newRow("no modifiers") << QByteArray(R"({"keyCode":7})");
        QTest::newRow("no key code") << QByteArray(R"({"modifiers":256})");
        QTest::newRow("text member") << QByteArray(R"({"keyCode":"7","modifiers":256})");
        QTest::newRow("null member") << QByteArray(R"({"keyCode":null,"modifiers":256})");
        QTest::newRow("negative") << QByteArray(R"({"keyCode":-1,"modifiers":256})");
        QTest::newRow("fraction") << QByteArray(R"({"keyCode":7.5,"modifiers":256})");
        // 4294967296 is 2^32, one past what a quint32 member can hold, so it is rejected rather
        // than wrapped.
        QTest::newRow("too large") << QByteArray(R"({"keyCode":7,"modifiers":4294967296})");
    }
    void malformedBindingGivesDefault()
    {
        QFETCH(QByteArray, stored);
        ManagerFixture f;
        const QString key = hotkeyPreferenceKey(HotkeyAction::altPaste);
        // Written straight to the store before the manager reads, so binding() must parse it.
        Preferences::shared().setValue(key, stored);
        QCOMPARE(f.manager.binding(HotkeyAction::altPaste), defaultHotkey(HotkeyAction::altPaste));
        // Reading a malformed binding does not rewrite or remove it.
        QCOMPARE(Preferences::shared().value(key).toByteArray(), stored);
    }

    // Every key of the table maps to one X key and back, and the known positions are right.
    void keyTable()
    {
        int keys = 0;
        // Only codes 0 to 255 are scanned; a code above that in the table would not be counted.
        for (quint32 code = 0; code < 256; ++code) {
            const HotkeyKeys::Key *key = HotkeyKeys::find(code);
            if (!key)
                continue;
            ++keys;
            // findX11 must return the same entry, so no two table keys share an X11 code.
            QCOMPARE(HotkeyKeys::findX11(key->x11KeyCode), key);
            QCOMPARE(HotkeyKeys::fromX11(key->x11KeyCode, 0), (Hotkey{code, 0}));
        }
        // The groups sum to 110 named keys.
        QCOMPARE(keys, 26 + 10 + 5 + 11 + 12 + 4 + 6 + 8 + 18 + 10);

        const QList<std::pair<quint32, quint32>> positions{
            {0, 38},  {8, 54},  {9, 55}, {1, 39},  {18, 10},  {29, 19},  {36, 36},   {48, 23},
            {49, 65}, {51, 22}, {53, 9}, {50, 49}, {122, 67}, {111, 96}, {123, 113}, {126, 111}};
        for (const auto &[code, x11] : positions)
            QCOMPARE(HotkeyKeys::x11Chord({code, 0}), (KeyChord{x11, 0}));

        // Each Hotkey modifier bit becomes its own X11 mask.
        QCOMPARE(HotkeyKeys::x11Chord({8, 0x1B00}), (KeyChord{54, ControlMask | Mod1Mask | ShiftMask | Mod4Mask}));
        // Keys without a name of their own still have their place: the extra key beside left Shift.
        QCOMPARE(HotkeyKeys::x11Chord({10, 0x100}), (KeyChord{94, Mod4Mask}));
        QCOMPARE(HotkeyKeys::fromX11(94, 0), (Hotkey{10, 0}));
        // LockMask and Mod2Mask on an incoming X11 event are dropped, so the press still matches
        // the stored Shift+Super binding.
        QCOMPARE(HotkeyKeys::fromX11(54, ShiftMask | Mod4Mask | LockMask | Mod2Mask), (Hotkey{8, 0x300}));
        // 127 maps to no X11 key; refusedBindingWhileActive relies on this for its last row.
        QCOMPARE(HotkeyKeys::x11Chord({127, 0x100}), std::nullopt); // no key has that code
        QCOMPARE(HotkeyKeys::fromX11(92, 0), std::nullopt);

        // The synthetic chords use the same X11 keys as the copy and paste defaults, 54 and 55,
        // with Control only.
        QCOMPARE(HotkeyKeys::x11Chord(HotkeyKeys::syntheticCopy()), (KeyChord{54, ControlMask}));
        QCOMPARE(HotkeyKeys::x11Chord(HotkeyKeys::syntheticPaste()), (KeyChord{55, ControlMask}));
    }

    // --- manager -------------------------------------------------------------------------------

    void startRegistersDefaultsAndDeliversLater()
    {
        ManagerFixture f;
        // A fresh manager grabs nothing until start.
        QVERIFY(!f.manager.isActive());
        QVERIFY(f.backend->grabs().isEmpty());
        f.manager.start();
        QVERIFY(f.manager.isActive());
        QCOMPARE(f.grabOf(HotkeyAction::altCopy), (KeyChord{54, shiftSuper}));
        QCOMPARE(f.grabOf(HotkeyAction::altPaste), (KeyChord{55, shiftSuper}));
        QCOMPARE(f.grabOf(HotkeyAction::openPanel), (KeyChord{39, shiftSuper}));
        // No entries means every action registered.
        QVERIFY(f.manager.lastRegistrationError().isEmpty());

        QVERIFY(f.backend->press({55, shiftSuper}));
        // press only queues the delivery; it reaches onAction once the event loop runs, which
        // QTRY_COMPARE does.
        QVERIFY(f.delivered.isEmpty()); // not from inside the backend's event
        QTRY_COMPARE(f.delivered, QList<HotkeyAction>{HotkeyAction::altPaste});
    }

    void startTwiceRegistersOnceAndDeliversOnce()
    {
        ManagerFixture f;
        f.manager.start();
        f.manager.start();
        // A second start adds no grabs: three actions, three grabs.
        QCOMPARE(f.backend->grabs().size(), 3);
        QVERIFY(f.backend->press({54, shiftSuper}));
        QVERIFY(f.backend->press({39, shiftSuper}));
        QTRY_COMPARE(f.delivered.size(), 2);
        // Runs the loop once more so any duplicate delivery would show in the exact compare below.
        QCoreApplication::processEvents();
        QCOMPARE(f.delivered, (QList<HotkeyAction>{HotkeyAction::altCopy, HotkeyAction::openPanel}));
    }

    void setBindingWhileInactiveStoresOnly()
    {
        ManagerFixture f;
        // Key 7 with Ctrl+Alt, 0x1800, which JSON stores as 6144.
        const Hotkey hotkey{7, Hotkey::controlMask | Hotkey::optionMask}; // Ctrl+Alt+X
        QVERIFY(f.manager.setBinding(hotkey, HotkeyAction::altCopy));
        QCOMPARE(f.manager.binding(HotkeyAction::altCopy), hotkey);
        QCOMPARE(Preferences::shared().value(hotkeyPreferenceKey(HotkeyAction::altCopy)).toByteArray(),
                 QByteArray(R"({"keyCode":7,"modifiers":6144})"));
        // While inactive setBinding only stores; nothing is grabbed.
        QVERIFY(f.backend->grabs().isEmpty());
        f.manager.start();
        QCOMPARE(f.grabOf(HotkeyAction::altCopy), (KeyChord{53, ControlMask | Mod1Mask}));
    }

    // A binding the desktop refuses stays stored and leaves the action without a shortcut until a
    // later registration of it succeeds.
    void refusedBindingWhileActive_data()
    {
        QTest::addColumn<Hotkey>("hotkey");
        // Key 7 becomes X11 code 53, the chord taken elsewhere below.
        QTest::newRow("held by another program") << Hotkey{7, 0x300};
        // openPanel's default, already grabbed by that action.
        QTest::newRow("held by another action") << Hotkey{1, 0x300};
        QTest::newRow("code of no key") << Hotkey{127, 0x300};
    }
    void refusedBindingWhileActive()
    {
        QFETCH(Hotkey, hotkey);
        ManagerFixture f;
        // Takes X11 53 with Shift+Super before start, so only the first data row clashes with it.
        f.backend->takeElsewhere({53, shiftSuper});
        f.manager.start();
        // setBinding returns false, yet the binding is stored and the error recorded for that
        // action only.
        QVERIFY(!f.manager.setBinding(hotkey, HotkeyAction::altCopy));
        QCOMPARE(f.manager.binding(HotkeyAction::altCopy), hotkey);
        QCOMPARE(f.manager.lastRegistrationError().value(HotkeyAction::altCopy), HotkeyManager::unavailableMessage());
        QCOMPARE(f.manager.lastRegistrationError().size(), 1);
        QCOMPARE(f.grabOf(HotkeyAction::altCopy), std::nullopt);
        QCOMPARE(f.grabOf(HotkeyAction::openPanel), (KeyChord{39, shiftSuper}));
        // The old chord was released before the new one was tried, so the action has no grab at
        // all.
        QVERIFY(!f.backend->press({54, shiftSuper})); // the old chord is gone too

        // The other actions still deliver.
        QVERIFY(f.backend->press({39, shiftSuper}));
        QTRY_COMPARE(f.delivered, QList<HotkeyAction>{HotkeyAction::openPanel});

        // Key 6 maps to X11 52, which is free; success clears the action's error.
        QVERIFY(f.manager.setBinding({6, 0x300}, HotkeyAction::altCopy));
        QVERIFY(f.manager.lastRegistrationError().isEmpty());
        QCOMPARE(f.grabOf(HotkeyAction::altCopy), (KeyChord{52, shiftSuper}));
    }

    // A stored binding on a key that has no name here is registered all the same and shown
    // "Key N"; keys named since are registered under their own place.
    void storedKeyWithoutNameRegisters_data()
    {
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<quint32>("x11KeyCode");
        QTest::addColumn<QString>("shown");
        // Key codes without a name show "Key N" but still map to an X11 code.
        QTest::newRow("section key") << 10u << 94u << u"Ctrl+Alt+Key 10"_s;
        QTest::newRow("volume up") << 72u << 123u << u"Ctrl+Alt+Key 72"_s;
        QTest::newRow("home") << 115u << 110u << u"Ctrl+Alt+Home"_s;
        QTest::newRow("keypad 5") << 87u << 84u << u"Ctrl+Alt+Keypad 5"_s;
        QTest::newRow("F13") << 105u << 191u << u"Ctrl+Alt+F13"_s;
    }
    void storedKeyWithoutNameRegisters()
    {
        QFETCH(quint32, keyCode);
        QFETCH(quint32, x11KeyCode);
        QFETCH(QString, shown);
        ManagerFixture f;
        const Hotkey stored{keyCode, Hotkey::controlMask | Hotkey::optionMask};
        // Stored before start, so start reads and registers it.
        Preferences::shared().setValue(hotkeyPreferenceKey(HotkeyAction::openPanel), stored.toJson());
        f.manager.start();
        QVERIFY(f.manager.lastRegistrationError().isEmpty());
        QCOMPARE(f.grabOf(HotkeyAction::openPanel), (KeyChord{x11KeyCode, ControlMask | Mod1Mask}));
        QCOMPARE(f.manager.binding(HotkeyAction::openPanel).displayString(), shown);
        // The grab answers presses of that X11 chord, proving registration under its own code.
        QVERIFY(f.backend->press({x11KeyCode, ControlMask | Mod1Mask}));
        QTRY_COMPARE(f.delivered, QList<HotkeyAction>{HotkeyAction::openPanel});
    }

    void resetBinding()
    {
        ManagerFixture f;
        const QString key = hotkeyPreferenceKey(HotkeyAction::openPanel);
        // Key 3 with Ctrl; while inactive this only stores it.
        QVERIFY(f.manager.setBinding({3, 0x1000}, HotkeyAction::openPanel));
        f.manager.resetBinding(HotkeyAction::openPanel);
        // Reset removes the stored entry rather than writing the default.
        QVERIFY(!Preferences::shared().contains(key));
        QCOMPARE(f.manager.binding(HotkeyAction::openPanel), defaultHotkey(HotkeyAction::openPanel));
        QVERIFY(f.backend->grabs().isEmpty());

        QVERIFY(f.manager.setBinding({3, 0x1000}, HotkeyAction::openPanel));
        f.manager.start();
        // Key 3 maps to X11 41.
        QCOMPARE(f.grabOf(HotkeyAction::openPanel), (KeyChord{41, ControlMask}));
        f.manager.resetBinding(HotkeyAction::openPanel);
        QVERIFY(!Preferences::shared().contains(key));
        // Reset while active swaps the grab back to the default chord at once.
        QCOMPARE(f.grabOf(HotkeyAction::openPanel), (KeyChord{39, shiftSuper}));
    }

    void stopKeepsMessagesAndDropsLateEvents()
    {
        ManagerFixture f;
        // Paste's default chord is taken, so start records one error, for altPaste.
        f.backend->takeElsewhere({55, shiftSuper});
        f.manager.start();
        QCOMPARE(f.manager.lastRegistrationError().keys(), QList<HotkeyAction>{HotkeyAction::altPaste});

        // A press whose delivery is still on its way when the manager stops.
        QVERIFY(f.backend->press({54, shiftSuper}));
        // Stopping after a queued press: the pending delivery must be dropped.
        f.manager.stop();
        QVERIFY(!f.manager.isActive());
        // stop releases every grab but keeps the registration errors.
        QVERIFY(f.backend->grabs().isEmpty());
        QCOMPARE(f.manager.lastRegistrationError().keys(), QList<HotkeyAction>{HotkeyAction::altPaste});
        // An event fired at the backend after stop must also be dropped.
        f.backend->fire(hotkeyId(HotkeyAction::openPanel));
        QCoreApplication::processEvents();
        // Two passes of the loop, to flush a delivery queued from within a queued call.
        QCoreApplication::processEvents();
        QVERIFY(f.delivered.isEmpty());

        // Started again, the same events are delivered.
        f.manager.start();
        // After a restart, firing the same id delivers again.
        f.backend->fire(hotkeyId(HotkeyAction::openPanel));
        QTRY_COMPARE(f.delivered, QList<HotkeyAction>{HotkeyAction::openPanel});
    }

    void withoutGlobalShortcutsEveryRegistrationFails()
    {
        TestEnvironment env;
        // An empty backend: the manager still becomes active but registers nothing.
        HotkeyManager manager{std::unique_ptr<GlobalHotkeyBackend>()};
        manager.start();
        QVERIFY(manager.isActive());
        // One error per action, three in all, each with unavailableMessage.
        QCOMPARE(manager.lastRegistrationError().size(), 3);
        for (HotkeyAction action : allHotkeyActions)
            QCOMPARE(manager.lastRegistrationError().value(action), HotkeyManager::unavailableMessage());
        // Without a backend every setBinding fails.
        QVERIFY(!manager.setBinding({7, 0x300}, HotkeyAction::altCopy));
        manager.stop();
        // stop keeps the errors.
        QCOMPARE(manager.lastRegistrationError().size(), 3);

        // The offscreen platform has none.
        HotkeyManager platformManager;
        // A default-built manager on the offscreen platform ends the same way, with all three
        // actions failing.
        platformManager.start();
        QCOMPARE(platformManager.lastRegistrationError().size(), 3);
    }

    // --- permission watcher --------------------------------------------------------------------

    void permissionAlreadyTrustedNeverGrants()
    {
        bool trusted = true;
        // Trust comes from this lambda, so the test decides what each recheck sees.
        AccessibilityPermission permission([&] { return trusted; });
        int granted = 0;
        permission.onGranted = [&] { ++granted; };
        QVERIFY(permission.isTrusted());
        for (int i = 0; i < 3; ++i)
            reactivate();
        QCoreApplication::processEvents();
        // Already trusted at construction, so no later check is a grant.
        QCOMPARE(granted, 0);
        QVERIFY(permission.isTrusted());
    }

    void permissionGrantNoticedOnceOnActivation()
    {
        bool trusted = false;
        AccessibilityPermission permission([&] { return trusted; });
        int granted = 0;
        permission.onGranted = [&] { ++granted; };
        QSignalSpy changed(&permission, &AccessibilityPermission::isTrustedChanged);
        QVERIFY(!permission.isTrusted());

        trusted = true; // granted while in the background
        // A change of trust alone is not noticed; only an activation triggers a recheck.
        QCOMPARE(granted, 0);
        reactivate();
        // The recheck runs later from the event loop, hence QTRY.
        QTRY_COMPARE(granted, 1);
        QVERIFY(permission.isTrusted());
        QCOMPARE(changed.size(), 1);
        // Further activations with unchanged trust neither grant again nor signal a change.
        reactivate();
        reactivate();
        QCoreApplication::processEvents();
        QCOMPARE(granted, 1);
        QCOMPARE(changed.size(), 1);

        // Withdrawn, then granted again.
        trusted = false;
        // Withdrawal updates isTrusted and signals a change but does not call onGranted.
        reactivate();
        QTRY_VERIFY(!permission.isTrusted());
        QCOMPARE(changed.size(), 2);
        trusted = true;
        // A later grant after a withdrawal counts again, so granted reaches 2.
        reactivate();
        QTRY_COMPARE(granted, 2);
        QCOMPARE(changed.size(), 3);
    }

    void permissionRecheckWaitsForTheLoop()
    {
        bool trusted = false;
        AccessibilityPermission permission([&] { return trusted; });
        int granted = 0;
        permission.onGranted = [&] { ++granted; };
        trusted = true;
        // One Active signal is enough; no inactive step is needed.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        // The recheck is queued: nothing changes until the loop runs.
        QCOMPARE(granted, 0);
        QVERIFY(!permission.isTrusted());
        QTRY_COMPARE(granted, 1);

        // Gone before the queued recheck runs: nothing happens.
        trusted = false;
        // A second watcher created while untrusted, so the coming activation would be a grant for
        // it.
        auto *doomed = new AccessibilityPermission([&] { return trusted; });
        doomed->onGranted = [&] { ++granted; };
        trusted = true;
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        // Deleted before its queued recheck runs; its onGranted must never be called.
        delete doomed;
        QCoreApplication::processEvents();
        // The first watcher also rechecks on this activation but was already trusted.
        QCOMPARE(granted, 1); // the first watcher's second look found nothing new
    }

    void permissionPromptNeverGrants()
    {
        bool trusted = false;
        AccessibilityPermission permission([&] { return trusted; });
        int granted = 0;
        permission.onGranted = [&] { ++granted; };
        QSignalSpy changed(&permission, &AccessibilityPermission::isTrustedChanged);
        // requestPrompt returns current trust, false here, and signals nothing.
        QVERIFY(!permission.requestPrompt());
        QCOMPARE(changed.size(), 0);
        trusted = true;
        // Now trusted: requestPrompt returns true and updates isTrusted with one change signal.
        QVERIFY(permission.requestPrompt());
        QVERIFY(permission.isTrusted());
        QCOMPARE(changed.size(), 1);
        reactivate();
        QCoreApplication::processEvents();
        // Trust reached through requestPrompt is not reported through onGranted, even on a later
        // activation.
        QCOMPARE(granted, 0);
        // Does not change the trust state or signal.
        permission.openSystemSettings(); // nothing to open
        QCOMPARE(changed.size(), 1);
    }

    void offscreenIsNotTrusted()
    {
        // The real trust check reports false on the offscreen platform, for the static call and a
        // default-built watcher.
        QVERIFY(!AccessibilityPermission::systemTrust());
        AccessibilityPermission permission;
        QVERIFY(!permission.isTrusted());
    }
};

// Creates a QGuiApplication, which reactivate needs for qGuiApp.
QTEST_MAIN(TestHotkeys)
#include "tst_hotkeys.moc"
