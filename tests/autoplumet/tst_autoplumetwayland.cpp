#include "autoplumet/AutoPlumetPanelController.h"
#include "autoplumet/AutoPlumetRow.h"
#include "autoplumet/AutoPlumetSettingsSection.h"
#include "autoplumet/AutoPlumetView.h"
#include "autoplumet/HotkeyKeys.h"
#include "foundation/DeviceService.h"
#include "platform/linux/GlobalShortcutsPortal.h"
#include "session/SubscriptionService.h"
#include "support/AutoPlumetRig.h"
#include "support/PrivateSession.h"

#include <QAbstractButton>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QEnterEvent>
#include <QLabel>
#include <QtTest>

using namespace Qt::StringLiterals;
using Endpoint = StandInClipboardService::Endpoint;
using Content = AutoPlumetView::Content;

// Auto Plumet in a Wayland session: no program may grab keys or type into another there. The
// open-panel shortcut is asked of the desktop's GlobalShortcuts portal (a fake one on the test's
// session bus) with the user's keys as the preferred trigger, and opens the panel when the portal
// says it was pressed; where there is no portal, and for the copy and paste shortcuts, Settings
// says why and what the user can do. The history panel lists the entries whatever the trust, and
// an entry chosen goes on the clipboard with the panel saying to paste it with Ctrl+V.
//
// The test runs on a session bus of its own that starts nothing on demand: a desktop portal
// installed on the machine would otherwise be started by the first call and hold the portal's name.
namespace {

const QString kPortalConnection = u"plumetta-test-fake-portal"_s;

// A shortcut in the portal's answers: (sa{sv}).
struct AnsweredShortcut
{
    QString id;
    QVariantMap options;
};

} // namespace

Q_DECLARE_METATYPE(AnsweredShortcut)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const AnsweredShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AnsweredShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

// xdg-desktop-portal's GlobalShortcuts as far as the program uses it: sessions, bindings answered
// with a Response on the request object, Activated sent on demand.
class FakePortal : public QDBusVirtualObject
{
public:
    struct Binding
    {
        QString id;
        QString description;
        QString preferredTrigger;
    };

    // 0 binds; 1 is the user dismissing the portal's dialog.
    uint bindResponse = 0;
    // What a binding's answer holds for each shortcut: its keys, no trigger (the keys are left to
    // the desktop's settings, as KDE Plasma does), or no entry at all.
    enum class Answer { keys, noTrigger, noEntry };
    Answer answer = Answer::keys;
    QString keys = u"Shift+Meta+S"_s;
    // Requests to leave unanswered, as a portal still starting at login does.
    int silentRequests = 0;
    QList<Binding> bindings;
    QString session;
    int sessions = 0;
    int closedSessions = 0;

    bool start()
    {
        qDBusRegisterMetaType<AnsweredShortcut>();
        qDBusRegisterMetaType<QList<AnsweredShortcut>>();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kPortalConnection);
        m_started = true;
        return bus.registerVirtualObject(GlobalShortcutsPortal::path, this, QDBusConnection::SubPath)
            && bus.registerService(GlobalShortcutsPortal::service);
    }
    ~FakePortal() override
    {
        if (!m_started)
            return;
        QDBusConnection bus(kPortalConnection);
        bus.unregisterService(GlobalShortcutsPortal::service);
        bus.unregisterObject(GlobalShortcutsPortal::path, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(kPortalConnection);
    }

    void activate(const QString &sessionPath, const QString &id)
    {
        QDBusMessage signal
            = QDBusMessage::createSignal(GlobalShortcutsPortal::path, GlobalShortcutsPortal::interface, u"Activated"_s);
        signal.setArguments({QVariant::fromValue(QDBusObjectPath(sessionPath)), id, quint64(1), QVariantMap()});
        QDBusConnection(kPortalConnection).send(signal);
    }

    // The portal reports other keys for the session's shortcuts (the user assigned them in the
    // desktop's settings).
    void reportShortcuts(const QString &newKeys)
    {
        keys = newKeys;
        answer = Answer::keys;
        QDBusMessage signal = QDBusMessage::createSignal(GlobalShortcutsPortal::path, GlobalShortcutsPortal::interface,
                                                         u"ShortcutsChanged"_s);
        signal.setArguments({QVariant::fromValue(QDBusObjectPath(session)), shortcutsArgument()});
        QDBusConnection(kPortalConnection).send(signal);
    }

    // The portal's process ends and a new one takes the name.
    bool restart()
    {
        QDBusConnection bus(kPortalConnection);
        return bus.unregisterService(GlobalShortcutsPortal::service)
            && bus.registerService(GlobalShortcutsPortal::service);
    }

    // The session's shortcuts as the portal answers them: a(sa{sv}).
    QVariant shortcutsArgument() const
    {
        QList<AnsweredShortcut> answered;
        for (const Binding &binding : bindings) {
            if (answer == Answer::noEntry)
                continue;
            QVariantMap options{{u"description"_s, binding.description}};
            if (answer == Answer::keys)
                options.insert(u"trigger_description"_s, keys);
            answered.append({binding.id, options});
        }
        return QVariant::fromValue(answered);
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() == u"org.freedesktop.portal.Session" && message.member() == u"Close") {
            ++closedSessions;
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != GlobalShortcutsPortal::interface)
            return false;
        QString sender = message.service();
        sender.remove(0, 1).replace(u'.', u'_');
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().constLast());
        const QString request = u"%1/request/%2/%3"_s.arg(GlobalShortcutsPortal::path, sender,
                                                          options.value(u"handle_token"_s).toString());
        QVariantMap results;
        uint response = 0;
        if (message.member() == u"CreateSession" && silentRequests > 0) {
            // Taken, and never answered: the caller's call times out.
            --silentRequests;
            message.setDelayedReply(true);
            return true;
        }
        if (message.member() == u"CreateSession") {
            session = u"%1/session/%2/s%3"_s.arg(GlobalShortcutsPortal::path, sender).arg(++sessions);
            results.insert(u"session_handle"_s, QVariant::fromValue(QDBusObjectPath(session)));
        } else if (message.member() == u"BindShortcuts") {
            bindings.clear();
            const QDBusArgument shortcuts = message.arguments().at(1).value<QDBusArgument>();
            shortcuts.beginArray();
            while (!shortcuts.atEnd()) {
                QString id;
                QVariantMap shortcutOptions;
                shortcuts.beginStructure();
                shortcuts >> id >> shortcutOptions;
                shortcuts.endStructure();
                bindings.append({id, shortcutOptions.value(u"description"_s).toString(),
                                 shortcutOptions.value(u"preferred_trigger"_s).toString()});
            }
            shortcuts.endArray();
            response = bindResponse;
            results.insert(u"shortcuts"_s, shortcutsArgument());
        } else {
            return false;
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage responded
            = QDBusMessage::createSignal(request, u"org.freedesktop.portal.Request"_s, u"Response"_s);
        responded.setArguments({response, results});
        connection.send(responded);
        return true;
    }

private:
    bool m_started = false;
};

} // namespace

Q_DECLARE_METATYPE(FakePortal::Answer)

namespace {

// The service in a Wayland session: untrusted (no synthetic keys), the shortcuts through the
// portal on the session bus, the panel's controller over it.
struct WaylandRig : AutoPlumetFakes
{
    static inline const QString token = u"cas_wayland"_s;

    TestEnvironment env;
    StandInClipboardService service;
    FakeAutoPlumetSession session;
    std::unique_ptr<AutoPlumetService> autoPlumet;
    DeviceService device;
    SubscriptionService subscription{&device};
    std::unique_ptr<AutoPlumetPanelController> controller;

    // A portal that does not answer: how long a call waits for it, and the first wait before it is
    // asked again.
    struct Patience
    {
        std::chrono::milliseconds callTimeout;
        std::chrono::milliseconds retryWait;
    };

    explicit WaylandRig(bool withPortal = true, std::optional<Patience> patience = std::nullopt)
    {
        service.installAsApi();
        service.addToken(token);
        session.token = token;
        session.account = u"ca_wayland"_s;
        session.signedIn = true;
        trusted = false;
        AutoPlumetService::Parts parts = fakeParts(&session, u"0f0e0d0c-aaaa-4bbb-8ccc-123456789abc"_s, u"desk"_s);
        auto portal = withPortal ? std::make_unique<GlobalShortcutsPortal>() : std::unique_ptr<GlobalShortcutsPortal>();
        if (portal && patience) {
            portal->setCallTimeout(patience->callTimeout);
            portal->setRetryWait(patience->retryWait);
        }
        parts.hotkeys = std::make_unique<HotkeyManager>(std::move(portal));
        autoPlumet = std::make_unique<AutoPlumetService>(std::move(parts));
        // The "Copied" mark ends at once: the note about Ctrl+V stays all the same.
        controller = std::make_unique<AutoPlumetPanelController>(
            &subscription, autoPlumet.get(), [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; });
        QObject::connect(autoPlumet.get(), &AutoPlumetService::panelToggleRequested, controller.get(),
                         &AutoPlumetPanelController::togglePanel);
    }

    void seedText(const QString &id, const QString &text)
    {
        service.seed(token,
                     {{u"id"_s, id},
                      {u"contentType"_s, u"text"_s},
                      {u"preview"_s, text},
                      {u"textContent"_s, text},
                      {u"hasBlob"_s, false},
                      {u"byteSize"_s, text.size()},
                      {u"createdAt"_s, qint64(1767268800000)}});
    }
    QString message(HotkeyAction action) const { return autoPlumet->hotkeys().lastRegistrationError().value(action); }

    // Auto Plumet switched on, and its section of Settings shown.
    std::unique_ptr<AutoPlumetSettingsSection> showSettings()
    {
        autoPlumet->setEnabled(true);
        auto section = std::make_unique<AutoPlumetSettingsSection>(*autoPlumet);
        section->show();
        return section;
    }

    // A press of the shortcut, as the portal reports it for this session.
    static void pressShortcut(FakePortal &portal) { portal.activate(portal.session, HotkeyManager::portalShortcutId); }
};

void hover(QWidget *w)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &enter);
}

} // namespace

class TestAutoPlumetWayland : public QObject
{
    Q_OBJECT

    PrivateSession m_session;

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything here connects to the session bus, which then stays the test's own.
        QVERIFY2(!QDBusConnection(u"qt_default_session_bus"_s).isConnected(),
                 "the session bus was reached before the test's own bus existed");
        QVERIFY2(m_session.startBus(PrivateSession::Activation::nothing), qPrintable(m_session.error()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_session.busAddress().toUtf8());
    }

    // The portal binds the history panel's shortcut with the user's keys as the preferred
    // trigger, and a press the portal reports opens and closes the panel.
    void portalBindsAndOpensThePanel_data()
    {
        QTest::addColumn<std::optional<Hotkey>>("chosen");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("default keys") << std::optional<Hotkey>() << u"SHIFT+LOGO+s"_s;
        QTest::newRow("keys chosen in Settings")
            << std::optional<Hotkey>(Hotkey{HotkeyKeys::codeV, Hotkey::controlMask | Hotkey::optionMask})
            << u"CTRL+ALT+v"_s;
    }

    void portalBindsAndOpensThePanel()
    {
        QFETCH(std::optional<Hotkey>, chosen);
        QFETCH(QString, trigger);
        FakePortal portal;
        QVERIFY(portal.start());
        WaylandRig rig;
        if (chosen)
            rig.autoPlumet->hotkeys().setBinding(*chosen, HotkeyAction::openPanel);
        rig.autoPlumet->setEnabled(true);
        QTRY_COMPARE(portal.bindings.size(), 1);
        QCOMPARE(portal.bindings.constFirst().id, HotkeyManager::portalShortcutId);
        QCOMPARE(portal.bindings.constFirst().preferredTrigger, trigger);
        QVERIFY(!portal.bindings.constFirst().description.isEmpty());
        QCOMPARE(portal.sessions, 1);
        QTRY_VERIFY(rig.message(HotkeyAction::openPanel).isEmpty());
        // Applied again (the launch refresh, an account change): no second request, which would
        // put the portal's dialog before the user once more.
        rig.autoPlumet->applyHotkeyState();
        QTest::qWait(100);
        QCOMPARE(portal.sessions, 1);

        // Another session's shortcut is not ours.
        portal.activate(u"/org/freedesktop/portal/desktop/session/other/s9"_s, HotkeyManager::portalShortcutId);
        QTest::qWait(200);
        QVERIFY(!rig.controller->isPanelVisible());
        WaylandRig::pressShortcut(portal);
        QTRY_VERIFY(rig.controller->isPanelVisible());
        WaylandRig::pressShortcut(portal);
        QTRY_VERIFY(!rig.controller->isPanelVisible());

        // Switched off, the shortcut is given back.
        rig.autoPlumet->setEnabled(false);
        QTRY_COMPARE(portal.closedSessions, 1);
        WaylandRig::pressShortcut(portal);
        QTest::qWait(200);
        QVERIFY(!rig.controller->isPanelVisible());
    }

    // Settings says under each shortcut that the cause is the Wayland session, and what the user
    // can do: where the desktop offers no portal, or did not bind the shortcut, the command.
    void settingsNameTheWaylandReason_data()
    {
        QTest::addColumn<int>("portalAnswer"); // -1: no portal on the bus
        QTest::addColumn<QString>("openPanelMessage");
        QTest::addColumn<FakePortal::Answer>("answer");
        const auto keys = FakePortal::Answer::keys;
        QTest::newRow("no portal") << -1 << HotkeyManager::waylandCommandMessage() << keys;
        QTest::newRow("portal dialog dismissed") << 1 << HotkeyManager::waylandRefusedMessage() << keys;
        QTest::newRow("bound") << 0 << HotkeyManager::waylandBoundMessage(u"Shift+Meta+S"_s) << keys;
        // KDE Plasma's answer: the shortcut is taken, its keys are left to System Settings.
        QTest::newRow("taken without an entry")
            << 0 << HotkeyManager::waylandUnassignedMessage() << FakePortal::Answer::noEntry;
        QTest::newRow("taken without a trigger")
            << 0 << HotkeyManager::waylandUnassignedMessage() << FakePortal::Answer::noTrigger;
    }

    void settingsNameTheWaylandReason()
    {
        QFETCH(int, portalAnswer);
        QFETCH(QString, openPanelMessage);
        QFETCH(FakePortal::Answer, answer);
        FakePortal portal;
        if (portalAnswer >= 0) {
            portal.bindResponse = uint(portalAnswer);
            portal.answer = answer;
            QVERIFY(portal.start());
        }
        WaylandRig rig;
        const std::unique_ptr<AutoPlumetSettingsSection> section = rig.showSettings();
        QTRY_COMPARE(section->errorLabel(HotkeyAction::openPanel)->text(), openPanelMessage);
        QCOMPARE(section->errorLabel(HotkeyAction::openPanel)->isVisible(), !openPanelMessage.isEmpty());
        for (HotkeyAction action : {HotkeyAction::altCopy, HotkeyAction::altPaste}) {
            QCOMPARE(section->errorLabel(action)->text(), HotkeyManager::waylandCaptureMessage());
            QVERIFY(section->errorLabel(action)->isVisible());
        }
        QVERIFY(!section->findChildren<QLabel *>().isEmpty());
        bool namesWayland = false;
        for (const QLabel *label : section->findChildren<QLabel *>())
            namesWayland = namesWayland || (label->isVisible() && label->text() == AutoPlumetView::waylandReason());
        QVERIFY(namesWayland);
        if (portalAnswer != 0 || answer != FakePortal::Answer::keys)
            QVERIFY(openPanelMessage.contains(HotkeyManager::toggleHistoryCommand));
        QVERIFY(HotkeyManager::waylandCaptureMessage().contains(u"Wayland session"_s));
    }

    // A shortcut taken without keys gets them later: reported by the portal (the user assigned them
    // in the desktop's settings), or in the answer to a new binding (other keys chosen in
    // Settings). Settings then shows the keys, and a press opens the panel.
    void keysAssignedLater_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("reported by the portal") << true;
        QTest::newRow("answered to a new binding") << false;
    }

    void keysAssignedLater()
    {
        QFETCH(bool, reported);
        FakePortal portal;
        portal.answer = FakePortal::Answer::noEntry;
        QVERIFY(portal.start());
        WaylandRig rig;
        const std::unique_ptr<AutoPlumetSettingsSection> section = rig.showSettings();
        QLabel *label = section->errorLabel(HotkeyAction::openPanel);
        QTRY_COMPARE(label->text(), HotkeyManager::waylandUnassignedMessage());
        QVERIFY(label->text().contains(HotkeyManager::toggleHistoryCommand));
        QVERIFY(label->isVisible());
        // Not bound: nothing to press yet, and no keys shown as set.
        QVERIFY(rig.autoPlumet->hotkeys().desktopKeys(HotkeyAction::openPanel).isEmpty());

        if (reported) {
            portal.reportShortcuts(u"Ctrl+Alt+V"_s);
        } else {
            portal.answer = FakePortal::Answer::keys;
            portal.keys = u"Ctrl+Alt+V"_s;
            rig.autoPlumet->hotkeys().setBinding(Hotkey{HotkeyKeys::codeV, Hotkey::controlMask | Hotkey::optionMask},
                                                 HotkeyAction::openPanel);
        }
        QTRY_COMPARE(label->text(), HotkeyManager::waylandBoundMessage(u"Ctrl+Alt+V"_s));
        QVERIFY(label->isVisible());
        QCOMPARE(rig.message(HotkeyAction::openPanel), QString());
        WaylandRig::pressShortcut(portal);
        QTRY_VERIFY(rig.controller->isPanelVisible());
    }

    // A portal that does not answer in time (still starting at login) has not refused: Settings
    // says the desktop has not answered yet, and the portal is asked again, after a wait or as soon
    // as its name gets a new owner; once it binds, Settings shows the keys.
    void askedAgainWhenThePortalDidNotAnswer_data()
    {
        QTest::addColumn<bool>("restarts");
        QTest::newRow("after a wait") << false;
        QTest::newRow("when the portal restarts") << true;
    }

    void askedAgainWhenThePortalDidNotAnswer()
    {
        QFETCH(bool, restarts);
        FakePortal portal;
        portal.silentRequests = 1;
        QVERIFY(portal.start());
        using namespace std::chrono_literals;
        // Where the portal restarts, the wait is longer than the test.
        WaylandRig rig(true, WaylandRig::Patience{300ms, restarts ? 1h : 500ms});
        const std::unique_ptr<AutoPlumetSettingsSection> section = rig.showSettings();
        QLabel *label = section->errorLabel(HotkeyAction::openPanel);
        QTRY_COMPARE(label->text(), HotkeyManager::waylandUnansweredMessage());
        QVERIFY(label->text().contains(HotkeyManager::toggleHistoryCommand));
        QCOMPARE(portal.sessions, 0);
        if (restarts)
            QVERIFY(portal.restart());
        QTRY_COMPARE(label->text(), HotkeyManager::waylandBoundMessage(u"Shift+Meta+S"_s));
        QCOMPARE(portal.sessions, 1);
        QCOMPARE(portal.bindings.size(), 1);
        WaylandRig::pressShortcut(portal);
        QTRY_VERIFY(rig.controller->isPanelVisible());
    }

    // The toggle (the bound key, the portal's press, `plumetta --toggle-history`) brings an open
    // panel that lacks the focus (another window over it) to the front with the focus, and closes
    // the panel only when it has the focus.
    void toggleFocusesBeforeItCloses()
    {
        WaylandRig rig(false);
        rig.controller->togglePanel();
        QWidget *window = rig.controller->window();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(rig.controller->hasFocus());
        QWidget other;
        other.setWindowTitle(u"Another window"_s);
        other.resize(300, 300);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_VERIFY(!rig.controller->hasFocus());
        QVERIFY(rig.controller->isPanelVisible());

        rig.controller->togglePanel();
        QVERIFY(rig.controller->isPanelVisible());
        QTRY_VERIFY(rig.controller->hasFocus());
        rig.controller->togglePanel();
        QVERIFY(!rig.controller->isPanelVisible());
    }

    // The history is listed whatever the trust; a click or Return puts an entry on the clipboard
    // and the panel says to paste it with Ctrl+V; nothing offers a paste at the cursor.
    void historyWorksByItself()
    {
        WaylandRig rig(false);
        rig.seedText(u"a"_s, u"first"_s);
        rig.seedText(u"b"_s, u"second"_s);
        const qsizetype before = rig.service.requests(Endpoint::List).size();
        rig.controller->show();
        QTRY_VERIFY(rig.service.requests(Endpoint::List).size() > before);
        AutoPlumetView *view = rig.controller->view();
        QTRY_COMPARE(view->content(), Content::history);
        QVERIFY(view->isHistoryOnly());
        QWidget *window = rig.controller->window();
        QVERIFY(!(window->windowFlags() & Qt::WindowDoesNotAcceptFocus));
        QVERIFY(!window->testAttribute(Qt::WA_ShowWithoutActivating));
        QTRY_COMPARE(view->rows().size(), 2);
        AutoPlumetRow *row = view->rows().constFirst();
        hover(row);
        QVERIFY(row->isHovering());
        QVERIFY(!row->pasteButton()->isVisible());
        QVERIFY(row->deleteButton()->isVisible());
        QCOMPARE(view->shownPasteNote(), QString());

        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_COMPARE(rig.pasteboard->text(), u"second"_s);
        QTRY_COMPARE(view->shownPasteNote(), AutoPlumetView::pasteNote());
        QVERIFY(AutoPlumetView::pasteNote().contains(u"Ctrl+V"_s));

        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(rig.pasteboard->text(), u"first"_s);
        // Return copies here: the panel stays, and nothing was typed anywhere.
        QVERIFY(rig.controller->isPanelVisible());
        QVERIFY(rig.keys->chords.isEmpty());
        rig.controller->closePanel();
        QCOMPARE(view->shownPasteNote(), QString());
    }
};

QTEST_MAIN(TestAutoPlumetWayland)
#include "tst_autoplumetwayland.moc"
