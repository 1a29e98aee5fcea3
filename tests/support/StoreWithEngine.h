#pragma once

#include "notes/PlumetStore.h"
#include "notes/SyncService.h"

#include <QString>

// A note store and its sync engine pointed at each other, as the application links them; the
// store lets go of the engine before the engine goes.
struct StoreWithEngine
{
    explicit StoreWithEngine(const QString &deviceId, const SyncService::Timings &timings = SyncService::Timings(),
                             PlumetStore::SaveRetry saveRetry = {})
        : store(saveRetry)
        , sync([deviceId] { return deviceId; }, &store, SyncService::SessionRecovery(), timings)
    {
        store.setSyncService(&sync);
    }
    ~StoreWithEngine() { store.setSyncService(nullptr); }

    // Signed in to `account` with sync switched off: the store alone reads and writes the notes.
    void signInWithSyncOff(const QString &account)
    {
        sync.setEnabled(false);
        store.activate(account);
    }
    StoreWithEngine(const StoreWithEngine &) = delete;
    StoreWithEngine &operator=(const StoreWithEngine &) = delete;

    PlumetStore store;
    SyncService sync;
};
