#include "account/CorvaneInstallMetrics.h"
#include "account/KeychainStorage.h"
#include "app/SessionSettingsBackend.h"
#include "autoplumet/AutoPlumetPanelController.h"
#include "autoplumet/AutoPlumetService.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "onboarding/SettingsView.h"
#include "panel/MenuBarView.h"
#include "panel/editor/PendingEditSaver.h"
#include "platform/Preferences.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/FakeClock.h"
#include "support/TestAnalytics.h"
#include "support/TestApp.h"
#include "support/TestEnvironment.h"
#include "telemetry/DiagnosticUploader.h"
#include "update/UpdaterService.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <thread>

namespace {

const QString kFirstOpenedAt = QStringLiteral("plumetta.install_first_opened_at");

std::optional<QByteArray> stored(const QString &key)
{
    return KeychainStorage(QStringLiteral("plumetta")).getData(key);
}

bool isLowerUuid(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return re.match(text).hasMatch();
}

} // namespace

class TestApplicationEntry : public QObject
{
    Q_OBJECT

    QStringList m_trace;
    QList<QVariantMap> m_properties;

    // Hooks that write the process-wide steps into the trace.
    PlumettaApp::Hooks tracingHooks()
    {
        PlumettaApp::Hooks h;
        h.installCrashCapture = [this] { m_trace << "crash capture"; };
        h.configureErrorTelemetry = [this](const PlumettaApp::TelemetrySetup &) { m_trace << "error telemetry"; };
        h.readAnonymousAnalyticsId = [this] { m_trace << "anonymous id"; };
        return h;
    }

private Q_SLOTS:
    void init()
    {
        m_trace.clear();
        m_properties.clear();
        TestAnalytics::setTrack([this](const QString &event, const QVariantMap &properties) {
            m_trace << QStringLiteral("track ") + event;
            m_properties << properties;
        });
    }
    void cleanup() { TestAnalytics::setTrack({}); }

    void startUpOrder()
    {
        TestEnvironment env;
        FakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12, 345), Qt::UTC));
        ScopedClock scoped(&clock);
        {
            TestApp app({QStringLiteral("plumetta")}, tracingHooks());
            QCOMPARE(app.app->startedSteps(),
                     (QStringList{"crash capture", "error telemetry", "region probe", "account", "notes", "session",
                                  "updater", "auto plumet", "tray panel", "settings", "onboarding", "app delegate",
                                  "analytics", "launch restore", "diagnostics"}));
            QCOMPARE(m_trace,
                     (QStringList{"crash capture", "error telemetry", "anonymous id", "track app_first_opened",
                                  "track app_relaunched"}));
            // The store, the engine and the session service point at each other; Auto Plumet and
            // the diagnostics uploader are wired to them.
            SyncService *sync = app.app->syncService();
            SubscriptionService *session = app.app->subscriptionService();
            QCOMPARE(session->syncService(), sync);
            QCOMPARE(session->plumetStore(), app.app->plumetStore());
            QCOMPARE(sync->plumetStore(), app.app->plumetStore());
            QCOMPARE(app.app->plumetStore()->syncService(), static_cast<SyncEngineLink *>(sync));
            QVERIFY(app.app->autoPlumetService());
            QCOMPARE(DiagnosticUploader::shared().plumetStore(), app.app->plumetStore());
            // The account side is in place: the bridge attached and the delegate's link set.
            QVERIFY(app.app->subscriptionService()->bridge() == app.app->accountBridge());
            QVERIFY(app.delegate()->accountLink());
            QCOMPARE(m_properties.at(0).value("first_opened_at").toString(), QStringLiteral("2026-03-04T10:11:12Z"));
            QVERIFY(QRegularExpression(QStringLiteral("^Linux \\d+\\.\\d+\\.\\d+$"))
                        .match(m_properties.at(0).value("os_version").toString())
                        .hasMatch());
            QCOMPARE(Preferences::shared().stringValue(kFirstOpenedAt), QStringLiteral("2026-03-04T10:11:12Z"));
            QCOMPARE(app.delegate()->plumetStore(), app.app->plumetStore());
        }

        // The next launch of the same installation only says it relaunched.
        m_trace.clear();
        TestApp again;
        QCOMPARE(m_trace, QStringList{"track app_relaunched"});
    }

    void telemetrySetup()
    {
        TestEnvironment env;
        PlumettaApp::TelemetrySetup setup;
        PlumettaApp::Hooks hooks;
        hooks.configureErrorTelemetry = [&setup](const PlumettaApp::TelemetrySetup &s) { setup = s; };
        TestApp app({QStringLiteral("plumetta")}, std::move(hooks));
        QCOMPARE(setup.appSlug, QStringLiteral("plumetta"));
        QCOMPARE(setup.platform, QStringLiteral("mac"));
        QVERIFY(!setup.appVersion.isEmpty());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(setup.osVersion).hasMatch());
        // The install identifier is made before telemetry is configured and kept.
        QCOMPARE(QString::fromUtf8(stored(CorvaneInstallMetrics::Keys::installID).value_or(QByteArray())),
                 setup.installId);
        QVERIFY(isLowerUuid(setup.installId));
    }

    void firstOpen_data()
    {
        QTest::addColumn<bool>("defaultsKey");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("sent");

        QTest::newRow("new installation") << false << false << true;
        QTest::newRow("defaults key only") << true << false << false;
        QTest::newRow("flag only") << false << true << false;
        QTest::newRow("both") << true << true << false;
    }

    void firstOpen()
    {
        QFETCH(bool, defaultsKey);
        QFETCH(bool, flag);
        QFETCH(bool, sent);
        TestEnvironment env;
        if (defaultsKey)
            Preferences::shared().setValue(kFirstOpenedAt, QStringLiteral("2025-01-01T00:00:00Z"));
        if (flag)
            KeychainStorage(QStringLiteral("plumetta")).setData("1", CorvaneInstallMetrics::Keys::firstOpenFired);

        TestApp app;

        QCOMPARE(m_trace.contains(QStringLiteral("track app_first_opened")), sent);
        QCOMPARE(m_trace.last(), QStringLiteral("track app_relaunched"));
        // The flag is set in every case; the defaults key is written only with the event.
        QCOMPARE(stored(CorvaneInstallMetrics::Keys::firstOpenFired), std::optional<QByteArray>("1"));
        QCOMPARE(Preferences::shared().contains(kFirstOpenedAt), defaultsKey || sent);
        if (defaultsKey)
            QCOMPARE(Preferences::shared().stringValue(kFirstOpenedAt), QStringLiteral("2025-01-01T00:00:00Z"));
    }

    void optedOutUserGetsNoAnalyticsIdentifier()
    {
        TestEnvironment env;
        Preferences::shared().setValue(QStringLiteral("plumetta.analytics.optOut"), true);
        TestApp app({QStringLiteral("plumetta")}, tracingHooks());
        QVERIFY(!m_trace.contains(QStringLiteral("anonymous id")));
        QVERIFY(stored(CorvaneInstallMetrics::Keys::firstOpenFired));
        QVERIFY(Preferences::shared().contains(kFirstOpenedAt));
    }

    void installIdentifierSeededWithRandomUuid()
    {
        TestEnvironment env;
        // The write made for the telemetry set-up fails; the first-open record seeds the identifier.
        PlumettaApp::Hooks hooks;
        hooks.installCrashCapture = [&env] { env.secrets().setFailure(SecretStatus::interactionNotAllowed); };
        hooks.configureErrorTelemetry
            = [&env](const PlumettaApp::TelemetrySetup &) { env.secrets().setFailure(std::nullopt); };
        bool anonymousIdRead = false;
        hooks.readAnonymousAnalyticsId = [&anonymousIdRead] { anonymousIdRead = true; };
        Preferences::shared().setValue(QStringLiteral("plumetta.analytics.optOut"), true);

        TestApp app({QStringLiteral("plumetta")}, std::move(hooks));

        const auto id = stored(CorvaneInstallMetrics::Keys::installID);
        QVERIFY(id);
        QVERIFY(isLowerUuid(QString::fromUtf8(*id)));
        QVERIFY(!anonymousIdRead);
    }

    void servicesReachThePanel()
    {
        TestEnvironment env;
        TestApp app;
        // The panel is built from the services handed over: it can be shown.
        app.panel()->preparePanel();
        QVERIFY(app.panel()->panel());
        // Its commands reach the services that answer them.
        QSignalSpy settings(app.panel(), &MenuBarPanelController::settingsRequested);
        QAction *item = nullptr;
        for (QAction *action : app.panel()->view()->footerMenu()->actions()) {
            if (action->text() == QStringLiteral("Settings\u2026"))
                item = action;
        }
        QVERIFY(item);
        item->trigger();
        QCOMPARE(settings.size(), 1);
        QVERIFY(app.delegate()->settingsWindow());
        // "Settings…" shows the Settings form, signed out: the provider buttons are offered.
        auto *form = qobject_cast<SettingsView *>(app.delegate()->settingsWindow()->content());
        QVERIFY(form);
        QWidget *providers = form->findChild<QWidget *>(QStringLiteral("providerButtons"));
        QVERIFY(providers && providers->isVisibleTo(form));
    }

    // The Settings form's two window actions reach the delegate: signed out, the gate after a
    // sign-in opens; the reset's relaunch starts a new copy.
    void settingsActionsReachTheDelegate()
    {
        TestEnvironment env;
        int relaunches = 0;
        PlumettaApp::Hooks hooks;
        hooks.adjustDelegate = [&relaunches](AppDelegate::Services &services) {
            services.relaunch = [&relaunches](QString *domain, int *code) {
                ++relaunches;
                *domain = QStringLiteral("QProcess");
                *code = 0;
                return false; // this process goes on
            };
        };
        TestApp app({QStringLiteral("plumetta")}, std::move(hooks));
        SettingsBackend *backend = app.app->settingsBackend();
        QVERIFY(!app.delegate()->onboardingWindow());
        backend->presentPostAuthGateIfNeeded();
        QVERIFY(app.delegate()->onboardingWindow());
        QVERIFY(!app.delegate()->onboardingIsFirstRun());
        backend->relaunchForReset();
        QCOMPARE(relaunches, 1);
    }

    // The last edit is on disk however the program ends: at the session manager's logout, and when a
    // library ends the process with exit() (the X server gone), both with the edit still waiting
    // for the editor's save delay and the notes-file writer. Only the application's own thread saves
    // at exit: another thread's exit() must not touch the store under it.
    void lastEditKeptAtEveryEnd_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("kept");
        QTest::newRow("session manager's logout") << "logout" << true;
        QTest::newRow("exit() on the main thread") << "exit" << true;
        QTest::newRow("exit() on another thread") << "exit on another thread" << false;
    }

    void lastEditKeptAtEveryEnd()
    {
        QFETCH(QString, end);
        QFETCH(bool, kept);
        TestEnvironment env;
        TestApp app;
        PlumetStore *store = app.app->plumetStore();
        store->activate(QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b"));
        const Plumet note = store->createPlumet(QString(), QString());
        store->finishPendingSaves();
        app.app->editSaver()->schedule(note.id, PendingEditSaver::Field::title, QStringLiteral("typed just before"));

        if (end == u"logout")
            app.app->keepUnsavedEdits();
        else if (end == u"exit")
            PlumettaApp::keepUnsavedEditsAtExit();
        else
            std::thread(&PlumettaApp::keepUnsavedEditsAtExit).join();

        // What the next launch reads.
        QFile file(store->storeURL());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.contains("typed just before"), kept);
        QCOMPARE(app.app->editSaver()->hasPending(note.id, PendingEditSaver::Field::title), !kept);
    }

    // "Check for updates…" in a copy without an update feed says so in a short alert, its title
    // inside it too, from the tray panel's menu and from Settings' button alike.
    void checkForUpdatesWithoutAFeed_data()
    {
        QTest::addColumn<bool>("fromSettings");
        QTest::newRow("panel menu") << false;
        QTest::newRow("Settings") << true;
    }
    void checkForUpdatesWithoutAFeed()
    {
        QFETCH(bool, fromSettings);
        TestEnvironment env;
        TestApp app;
        QVERIFY(!app.app->updaterService()->controller());
        app.panel()->preparePanel();
        const auto menuItem = [&](const QString &text) -> QAction * {
            for (QAction *action : app.panel()->view()->footerMenu()->actions()) {
                if (action->text() == text)
                    return action;
            }
            return nullptr;
        };
        if (fromSettings) {
            QAction *settings = menuItem(QStringLiteral("Settings\u2026"));
            QVERIFY(settings);
            settings->trigger();
            QVERIFY(app.delegate()->settingsWindow());
            auto *check = app.delegate()->settingsWindow()->content()->findChild<QPushButton *>(
                QStringLiteral("checkForUpdates"));
            QVERIFY(check && check->isEnabled());
            check->click();
        } else {
            QAction *item = menuItem(QStringLiteral("Check for updates\u2026"));
            QVERIFY(item);
            item->trigger();
        }
        QMessageBox *alert = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("updatesUnavailableAlert") && w->isVisible())
                alert = qobject_cast<QMessageBox *>(w);
        }
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Update checks are not available"));
        QVERIFY(alert->informativeText().contains(QStringLiteral("no update feed")));
        alert->close();
    }

    // "Auto Plumet…" in the tray panel's menu opens the history panel, the one the open-panel
    // shortcut toggles.
    void autoPlumetItemOpensTheHistoryPanel()
    {
        TestEnvironment env;
        TestApp app;
        AutoPlumetPanelController *history = app.app->autoPlumetPanelController();
        QVERIFY(history);
        QVERIFY(!history->window());
        app.panel()->show();
        QAction *item = nullptr;
        for (QAction *action : app.panel()->view()->footerMenu()->actions()) {
            if (action->text() == QStringLiteral("Auto Plumet\u2026"))
                item = action;
        }
        QVERIFY(item);
        item->trigger();
        QVERIFY(!app.panel()->isPanelVisible());
        QVERIFY(history->isPanelVisible());
        QCOMPARE(history->window()->windowTitle(), QStringLiteral("Auto Plumet"));
        // Chosen again while open, it stays open.
        item->trigger();
        QVERIFY(history->isPanelVisible());

        // The open-panel shortcut's requests reach the same panel: it closes, and opens again.
        Q_EMIT app.app->autoPlumetService()->panelToggleRequested();
        QVERIFY(!history->isPanelVisible());
        Q_EMIT app.app->autoPlumetService()->panelToggleRequested();
        QVERIFY(history->isPanelVisible());
    }
};

QTEST_MAIN(TestApplicationEntry)
#include "tst_app.moc"
