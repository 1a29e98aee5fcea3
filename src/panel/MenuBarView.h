#pragma once

#include "ui/Backdrop.h"
#include "ui/DialogCard.h"

#include <QMenu>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class PlumetEditorFactory;
class PlumetListView;
class PlumetStore;
class QAbstractButton;
class QLabel;
class QStackedLayout;
class SyncEngineLink;

// The content of the floating panel: a header (logo, name, refresh and new-note buttons), the list
// of note cards or an empty state, and a footer with the storage use and a menu. It keeps which
// single card is expanded, asks before any note is deleted, and shows an alert when a note cannot
// be created. Notes change only through the store. What reaches beyond the panel (Settings,
// updates, Auto Plumet, quitting) it asks for with its signals.
//
// From the keyboard: Tab goes "New Plumet", refresh, each card (its header, its pin star, the
// expanded card's editor), "Post your first Plumet" when there are no notes, the "…" menu, and
// round again. Escape answers an open confirmation or alert first, else asks to close the panel.
// A confirmation takes the keyboard on its safe answer (Cancel), which Return presses; closing it
// gives the keyboard back to where the user was.
class MenuBarView : public QWidget
{
    Q_OBJECT

public:
    // `sync` may be null: the refresh then does nothing. `editors` builds the editor of the
    // expanded card; without it the card shows the note's text.
    MenuBarView(PlumetStore *store, SyncEngineLink *sync, const PlumetEditorFactory *editors,
                QWidget *parent = nullptr);
    ~MenuBarView() override;

    // Whether a deletion also removes the note from the user's other devices; asked each time the
    // confirmation opens. Unset: from this device only.
    void setDeletesEverywhere(std::function<bool()> answer) { m_deletesEverywhere = std::move(answer); }

    // --- state ---------------------------------------------------------------------------------
    std::optional<QUuid> selectedPlumetID() const { return m_selectedPlumetID; }
    std::optional<QUuid> pendingDeleteID() const { return m_pendingDeleteID; }
    bool isAlertShown() const { return m_showLimitAlert; }
    QString alertMessage() const { return m_limitMessage; }
    bool isShowingEmptyState() const;

    // --- actions -------------------------------------------------------------------------------
    // Creates an empty note and expands it; on failure shows the alert with the error's message.
    void addPlumet();
    // Expands the note's card, or collapses it when it is the expanded one.
    void toggle(const QUuid &id);
    // Asks for confirmation before deleting the note.
    void requestDelete(const QUuid &id);
    void confirmDelete();
    void cancelDelete();
    void dismissAlert();
    // Pulls the note list from the server (returns at once).
    void refresh();
    // The application's open-settings notification: asks for Settings, leaves the panel as it is.
    void handleOpenSettingsNotification();

    // The footer menu's commands, in its order; the tray icon's menu holds the same ones.
    struct FooterCommands
    {
        std::function<void()> autoPlumet;
        std::function<void()> checkForUpdates;
        std::function<void()> settings;
        std::function<void()> quit;
    };
    static void addFooterCommands(QMenu *menu, QObject *context, const FooterCommands &commands);

    // --- parts, for the controller and tests -----------------------------------------------------
    PlumetListView *list() const { return m_list; }
    QAbstractButton *refreshButton() const { return m_refreshButton; }
    QAbstractButton *newPlumetButton() const { return m_newButton; }
    QAbstractButton *emptyStateButton() const { return m_emptyButton; }
    QAbstractButton *menuButton() const { return m_menuButton; }
    QMenu *footerMenu() const { return m_footerMenu; }
    QWidget *deleteOverlay() const { return m_deleteOverlay; }
    QWidget *deleteBackdrop() const { return m_deleteOverlay; }
    QAbstractButton *deleteCancelButton() const { return m_cancelButton; }
    QAbstractButton *deleteConfirmButton() const { return m_confirmButton; }
    QLabel *deleteMessageLabel() const { return m_deleteMessage; }
    QWidget *alertOverlay() const { return m_alertOverlay; }
    QAbstractButton *alertOkButton() const { return m_alertOk; }
    QString storageLabelText() const;
    qreal storageFillWidth() const;
    // The line that says the notes cannot be saved; hidden while they can.
    QLabel *saveProblemLabel() const { return m_saveProblem; }

Q_SIGNALS:
    void selectionChanged();
    // A footer command other than quitting: the panel should close first; the command follows.
    void closeRequested();
    void autoPlumetRequested();
    void updateCheckRequested();
    void settingsRequested();
    void quitRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildFooter();
    void buildDeleteOverlay();
    void buildAlertOverlay();
    void reload();
    void showSaveProblem();
    void setSelected(const std::optional<QUuid> &id);
    void setPendingDelete(const std::optional<QUuid> &id);
    void showAlert(const QString &message);

    PlumetStore *m_store;
    SyncEngineLink *m_sync;
    std::function<bool()> m_deletesEverywhere;

    std::optional<QUuid> m_selectedPlumetID;
    std::optional<QUuid> m_pendingDeleteID;
    bool m_showLimitAlert = false;
    QString m_limitMessage;
    bool m_appeared = false;

    QStackedLayout *m_body = nullptr;
    QWidget *m_emptyState = nullptr;
    PlumetListView *m_list = nullptr;
    QAbstractButton *m_refreshButton = nullptr;
    QAbstractButton *m_newButton = nullptr;
    QAbstractButton *m_emptyButton = nullptr;
    QAbstractButton *m_menuButton = nullptr;
    QPointer<QMenu> m_footerMenu;
    QLabel *m_storageLabel = nullptr;
    QLabel *m_saveProblem = nullptr;
    QWidget *m_storageBar = nullptr;
    Backdrop *m_deleteOverlay = nullptr;
    DialogCard *m_deleteCard = nullptr;
    QLabel *m_deleteMessage = nullptr;
    QAbstractButton *m_cancelButton = nullptr;
    QAbstractButton *m_confirmButton = nullptr;
    Backdrop *m_alertOverlay = nullptr;
    DialogCard *m_alertCard = nullptr;
    QLabel *m_alertText = nullptr;
    QAbstractButton *m_alertOk = nullptr;
};
