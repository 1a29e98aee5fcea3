#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

class PlumetEditorFactory;
class PlumetStore;
class SyncService;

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

    // Stand-ins for services of subsystems not built yet; each goes when its service lands.
    // Whether an account is signed in (the session service). Unset, an account active in the
    // store counts as signed in, and the end-of-launch refresh does nothing at all.
    std::function<bool()> isAuthenticated;
    // The clipboard steps of the end-of-launch refresh (Auto Plumet): the shortcut state, then
    // the history. Unset steps are skipped.
    std::function<void()> applyHotkeyState;
    std::function<QCoro::Task<void>()> refreshClipboardHistory;
};
