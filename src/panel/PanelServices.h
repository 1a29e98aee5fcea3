#pragma once

#include <qcoro/qcorotask.h>

class PlumetEditorFactory;
class PlumetStore;
class SyncService;

// What the end-of-launch refresh asks of Auto Plumet. The application hands its service over
// through this, so the panel needs nothing of that subsystem.
class PanelAutoPlumet
{
public:
    virtual ~PanelAutoPlumet() = default;
    // Registers or releases the global shortcuts for the current account.
    virtual void applyHotkeyState() = 0;
    // Brings the clipboard history up to date; reports its own failures.
    virtual QCoro::Task<void> refreshHistory() = 0;
};

// Whether an account is signed in, as the session service knows it.
class PanelAccount
{
public:
    virtual ~PanelAccount() = default;
    virtual bool isAuthenticated() const = 0;
};

// What the tray panel works with, handed to its controller once by the application. Nothing is
// owned; everything outlives the controller.
struct PanelServices
{
    // The notes; without a store no panel is built.
    PlumetStore *store = nullptr;
    // Pulls and pushes the notes; without it the panel does not pull.
    SyncService *sync = nullptr;
    // Builds the editor of the expanded card; without it the card shows the note's text.
    const PlumetEditorFactory *editors = nullptr;
    // Auto Plumet; without it the end-of-launch refresh ends after the notes.
    PanelAutoPlumet *autoPlumet = nullptr;

    // The session service's view of the account. Without it an account active in the store counts
    // as signed in, and the end-of-launch refresh does nothing at all.
    const PanelAccount *account = nullptr;
};
