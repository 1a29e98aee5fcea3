/*
 * Tests ActivationPolicyController against a RecordingActivation that records each policy it is
 * given and counts activations. promoteNow switches to Regular at once, and promoteForWindow does
 * so one event-loop turn later. demoteWhenIdle schedules a switch to Accessory; a visible ordinary
 * window blocks it, but tool panels, dialogs and windows that bypass the window manager do not. A
 * promotion cancels a pending demotion, and a later demotion request replaces an earlier one.
 */
#include "app/ActivationPolicyController.h"
#include "support/RecordingActivation.h"

#include <QWidget>
#include <QtTest>

// Runs the main loop until the controller's pending work has run.
static void settle(const ActivationPolicyController &controller)
{
    // QTRY_VERIFY spins the event loop until the delayed demotion is no longer pending; the extra
    // processEvents lets anything it posted run too.
    QTRY_VERIFY(!controller.hasPendingDemotion());
    QCoreApplication::processEvents();
}

class TestActivationPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void promoteNowIsImmediate()
    {
        RecordingActivation app;
        // Starts from Accessory so that the promotion has a real policy change to make.
        app.AppActivation::setPolicy(ActivationPolicy::Accessory);
        ActivationPolicyController controller;
        controller.promoteNow();
        QCOMPARE(app.policy(), ActivationPolicy::Regular);
        QCOMPARE(app.activations, 1);
    }

    void promotingWhileRegularOnlyActivates()
    {
        RecordingActivation app;
        ActivationPolicyController controller;
        QCOMPARE(app.policy(), ActivationPolicy::Regular);
        controller.promoteNow();
        // Already Regular: no policy is set, yet the app is still activated once.
        QVERIFY(app.policySets.isEmpty());
        QCOMPARE(app.activations, 1);
    }

    void promoteForWindowWaitsOneTurn()
    {
        RecordingActivation app;
        app.AppActivation::setPolicy(ActivationPolicy::Accessory);
        ActivationPolicyController controller;
        controller.promoteForWindow();
        // Nothing has changed right after the call; QTRY_COMPARE runs the loop until the deferred
        // promotion lands.
        QCOMPARE(app.policy(), ActivationPolicy::Accessory);
        QTRY_COMPARE(app.policy(), ActivationPolicy::Regular);
        QCOMPARE(app.activations, 1);
    }

    void demotionWaitsForTheClosingWindowToGo()
    {
        RecordingActivation app;
        ActivationPolicyController controller;
        QWidget window;
        window.show();
        // As from a will-close handler: the window is still visible during the call.
        controller.demoteWhenIdle(true);
        window.hide();
        // Hiding the window does not demote by itself; the check runs only when the pending
        // demotion fires in settle.
        QCOMPARE(app.policy(), ActivationPolicy::Regular);
        settle(controller);
        QCOMPARE(app.policy(), ActivationPolicy::Accessory);
    }

    void visibleOrdinaryWindowKeepsRegular()
    {
        RecordingActivation app;
        ActivationPolicyController controller;
        QWidget gate;
        gate.show();
        controller.demoteWhenIdle(true);
        settle(controller);
        QCOMPARE(app.policy(), ActivationPolicy::Regular);
        // The demotion ran but, with the window visible, set no policy at all.
        QVERIFY(app.policySets.isEmpty());
    }

    void panelsDoNotKeepRegular_data()
    {
        QTest::addColumn<int>("windowType");
        QTest::newRow("tool panel") << int(Qt::Tool);
        QTest::newRow("dialog") << int(Qt::Dialog);
        // As the tray icon's own window: the tray host embeds it, no window manager sees it.
        QTest::newRow("bypasses the window manager") << int(Qt::Window | Qt::BypassWindowManagerHint);
    }

    void panelsDoNotKeepRegular()
    {
        QFETCH(int, windowType);
        RecordingActivation app;
        ActivationPolicyController controller;
        // The int column is turned back into window flags, so the combined Window and
        // BypassWindowManagerHint bits survive.
        QWidget panel(nullptr, Qt::WindowFlags(QFlag(windowType)));
        panel.show();
        controller.demoteWhenIdle(false);
        settle(controller);
        QCOMPARE(app.policy(), ActivationPolicy::Accessory);
    }

    void promotionCancelsDelayedDemotion()
    {
        RecordingActivation app;
        ActivationPolicyController controller(50);
        controller.demoteWhenIdle(false);
        QVERIFY(controller.hasPendingDemotion());
        controller.promoteNow();
        QVERIFY(!controller.hasPendingDemotion());
        // Waiting 120 ms, well past the 50 given to the constructor, shows that the cancelled
        // demotion never fires.
        QTest::qWait(120);
        QCOMPARE(app.policy(), ActivationPolicy::Regular);
        QVERIFY(app.policySets.isEmpty());
    }

    void laterDemotionReplacesEarlierOne()
    {
        RecordingActivation app;
        ActivationPolicyController controller(30);
        controller.demoteWhenIdle(false);
        controller.demoteWhenIdle(false);
        settle(controller);
        // Two requests give exactly one Accessory entry: the second replaced the first rather than
        // queueing another.
        QCOMPARE(app.policySets, QList<ActivationPolicy>{ActivationPolicy::Accessory});
    }
};

QTEST_MAIN(TestActivationPolicy)
#include "tst_activation.moc"
