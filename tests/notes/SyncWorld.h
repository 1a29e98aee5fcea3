/*
 * Builds the sync tests' world. The StandInNotesService is installed as the API with two accounts,
 * a session for account A is stored in the keychain, sync is switched on in the preferences,
 * analytics events are captured into a list, and one Device is made whose store is activated for
 * account A. A Device pairs a store with its SyncService and unhooks them in reverse order on
 * teardown, while restartEngine replaces only the engine. handDrivenTimings puts the debounce and
 * the poll an hour away, so passes run when a test awaits syncAll or listPlumets through
 * QCoro::waitFor, as pushedNoteWithFile and pulledNote do.
 */
#pragma once

// The sync tests' shared world: a stand-in notes service, a stored session and one device (store and
// engine) per test.

#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "notes/NotesServiceWire.h"
#include "notes/PlumetStore.h"
#include "notes/SyncError.h"
#include "notes/SyncService.h"
#include "platform/Preferences.h"
#include "support/FakeClock.h"
#include "support/StandInNotesService.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <memory>

using Endpoint = StandInNotesService::Endpoint;
using Fault = StandInNotesService::Fault;

inline const QString kAccountA = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");
inline const QString kAccountB = QStringLiteral("ca_0190ffff-0000-7000-8000-000000000001");
inline const QString kTokenA = QStringLiteral("cas_alpha-1");
inline const QString kTokenA2 = QStringLiteral("cas_alpha-2");
inline const QString kTokenB = QStringLiteral("cas_bravo-1");
inline const QString kDevice = QStringLiteral("device-1");

inline void storeSession(const QString &token, const QString &accountId)
{
    // The session is stamped at the instant the World's clock starts and expires 3600 s after it,
    // so it stays valid unless a test moves the clock past that hour.
    const QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    const StoredSession session(
        token, QStringLiteral("rt_1"), now.addSecs(3600),
        CorvaneAccount(CorvaneAccountID(accountId), QStringLiteral("someone@example.test"), std::nullopt),
        QStringLiteral("plumetta"), now);
    KeychainStorage(QStringLiteral("plumetta")).setJSON(session, KeychainStorage::Keys::session);
}

// Deletes what storeSession wrote, under the same keychain name and key.
inline void removeSession() { KeychainStorage(QStringLiteral("plumetta")).deleteData(KeychainStorage::Keys::session); }

inline QString wireId(const QUuid &id) { return NotesServiceWire::idForWire(id); }

// The note id an upsert carries.
inline QString upsertedId(const StandInNotesService::RecordedRequest &r)
{
    // Each step yields an empty value when the body is not JSON or lacks that member, so a request
    // without a note id gives an empty string rather than failing.
    return QJsonDocument::fromJson(r.body)
        .object()
        .value(QStringLiteral("plumet"))
        .toObject()
        .value(QStringLiteral("id"))
        .toString();
}

inline QJsonObject wireNote(const QUuid &id, const QString &title, qint64 updatedAt)
{
    // Text is empty and updatedAt is in milliseconds since the epoch, as the service's list
    // carries it.
    return {{QStringLiteral("id"), wireId(id)},
            {QStringLiteral("title"), title},
            {QStringLiteral("text"), QString()},
            {QStringLiteral("updatedAt"), updatedAt}};
}

struct Event
{
    QString name;
    QVariantMap properties;
};

// Passes in these tests are started by hand unless a test shortens the intervals.
inline SyncService::Timings handDrivenTimings(const NotesService::Timeouts &requests = {})
{
    // 3600 * 1000 ms is one hour for both the debounce and the poll, so a pass starts on its own
    // only after an hour of waiting.
    return {.debounceMs = 3600 * 1000, .pollMs = 3600 * 1000, .requests = requests};
}

// What a world's engine is made with.
struct EngineSetup
{
    SyncService::Timings timings = handDrivenTimings();
    // The account manager's refresh after a 401; none by default.
    SyncService::SessionRecovery recovery;
    // How soon the store makes a failed save again.
    PlumetStore::SaveRetry saveRetry = {};
};

// One device: its own store folder and engine, sharing the secret store and the service.
struct Device
{
    Device(const QString &dataHome, const QString &deviceId, const EngineSetup &setup = {})
    {
        // Set before the store is made, which is how each Device gets its own store folder under
        // dataHome.
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        store = std::make_unique<PlumetStore>(setup.saveRetry);
        sync = std::make_unique<SyncService>([deviceId] { return deviceId; }, store.get(), setup.recovery,
                                             setup.timings);
        store->setSyncService(sync.get());
    }
    ~Device()
    {
        // The store lets go of the engine before the engine is destroyed, and the engine goes
        // before the store it was made over.
        store->setSyncService(nullptr);
        sync.reset();
        store.reset();
    }

    std::unique_ptr<PlumetStore> store;
    std::unique_ptr<SyncService> sync;
};

struct World
{
    explicit World(const EngineSetup &setup = {})
        : clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC))
        , scopedClock(&clock)
    {
        // The service is installed and given both accounts before the device exists, and the
        // session and the preference are in place before it too.
        service.installAsApi();
        service.addAccount(kTokenA, kAccountA);
        service.addAccount(kTokenB, kAccountB);
        storeSession(kTokenA, kAccountA);
        Preferences::shared().setValue(QLatin1String(SyncService::enabledKey), true);
        TestAnalytics::setTrack([this](const QString &name, const QVariantMap &properties) {
            events.append({name, properties});
        });
        device = std::make_unique<Device>(env.root() + QStringLiteral("/xdg_data_home"), kDevice, setup);
        device->store->activate(kAccountA);
    }
    ~World()
    {
        // The hook captures `this`; it is cleared before the device is reset, so nothing the
        // device's teardown tracks is appended.
        TestAnalytics::setTrack({});
        device.reset();
    }

    PlumetStore &store() { return *device->store; }
    SyncService &sync() { return *device->sync; }
    std::optional<Plumet> note(const QUuid &id) { return store().plumet(id); }
    QList<Event> eventsNamed(const QString &name) const
    {
        QList<Event> out;
        for (const auto &e : events) {
            if (e.name == name)
                out.append(e);
        }
        return out;
    }
    // A new engine over the device's store, as after a restart of the application.
    void restartEngine(const SyncService::Timings &timings = handDrivenTimings())
    {
        // Same order as ~Device: the store drops the old engine first, and the assignment destroys
        // the old engine only once the new one exists. The new engine always uses kDevice and no
        // session recovery, whatever EngineSetup the world was made with; the store and its save
        // retry are kept.
        device->store->setSyncService(nullptr);
        device->sync = std::make_unique<SyncService>([] { return kDevice; }, device->store.get(),
                                                     SyncService::SessionRecovery(), timings);
        device->store->setSyncService(device->sync.get());
    }
    // A note with a file of `size` bytes, pushed with its file.
    QUuid pushedNoteWithFile(const QString &filename, int size)
    {
        const QString source = env.root() + u'/' + filename;
        QFile f(source);
        // A null QUuid here means the source file could not be opened; nothing is then created or
        // pushed.
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(QByteArray(size, 'f'));
        f.close();
        const QUuid id = store().createPlumet(QStringLiteral("with file"), QString()).id;
        store().attachFile(id, source);
        // Blocks until the pass has ended, so the test goes on after the note has had its push.
        QCoro::waitFor(sync().syncAll());
        return id;
    }
    // A note the service already holds, pulled into the store.
    QUuid pulledNote(const QString &title)
    {
        const QUuid id = QUuid::createUuid();
        // The note's updatedAt is the frozen clock's time in milliseconds; the list call then
        // pulls it into the store.
        service.putNote(kAccountA, wireNote(id, title, clock.now().toMSecsSinceEpoch()));
        QCoro::waitFor(sync().listPlumets());
        return id;
    }

    TestEnvironment env;
    FakeClock clock;
    // Built with the address of clock, so clock must stay declared before it.
    ScopedClock scopedClock;
    StandInNotesService service;
    QList<Event> events;
    std::unique_ptr<Device> device;
};

// Runs a download and reports "path:<path>" or "error:<text>".
inline QCoro::Task<QString> tryDownload(SyncService &sync, Plumet plumet)
{
    // The note is taken by value, so the coroutine frame keeps its own copy while the download
    // runs. SyncError is caught before std::exception so its own description is used, and a
    // download that yields no path reports "path:" with nothing after it.
    try {
        const auto path = co_await sync.downloadAttachment(plumet);
        co_return QStringLiteral("path:") + path.value_or(QString());
    } catch (const SyncError &e) {
        co_return QStringLiteral("error:") + e.errorDescription();
    } catch (const std::exception &e) {
        co_return QStringLiteral("error:") + QString::fromUtf8(e.what());
    }
}
