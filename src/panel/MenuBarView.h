#pragma once

#include <QMenu>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class PlumetListView;
class PlumetStore;
class QAbstractButton;
class QLabel;
class QStackedLayout;
class SyncEngineLink;

// The content of the floating panel: a header (logo, name, refresh and new-note buttons), the list
// of note cards or an empty state, and a footer with the storage use and a menu. It keeps which
// single card is expanded, asks before any note is deleted, and shows an alert when a note cannot
// be created. Notes change only through the store.
class MenuBarView : public QWidget
{
    Q_OBJECT

public:
    // What the footer menu and the open-settings notification reach outside the view.
    struct Hooks
    {
        std::function<void()> hidePanel;
        std::function<void()> showSettings;
        std::function<void()> checkForUpdates;
        std::function<void()> showAutoPlumet;
        std::function<void()> quit;
        // Whether a deletion also removes the note from the user's other devices.
        std::function<bool()> deletesEverywhere;
    };

    // `sync` may be null: the refresh then does nothing.
    MenuBarView(PlumetStore *store, SyncEngineLink *sync, QWidget *parent = nullptr);
    ~MenuBarView() override;

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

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
    // The application's open-settings notification: opens Settings, leaves the panel as it is.
    void handleOpenSettingsNotification();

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

Q_SIGNALS:
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildFooter();
    void buildDeleteOverlay();
    void buildAlertOverlay();
    void reload();
    void setSelected(const std::optional<QUuid> &id);
    void setPendingDelete(const std::optional<QUuid> &id);
    void showAlert(const QString &message);

    PlumetStore *m_store;
    SyncEngineLink *m_sync;
    Hooks m_hooks;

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
    QWidget *m_storageBar = nullptr;
    QWidget *m_deleteOverlay = nullptr;
    QWidget *m_deleteCard = nullptr;
    QLabel *m_deleteMessage = nullptr;
    QAbstractButton *m_cancelButton = nullptr;
    QAbstractButton *m_confirmButton = nullptr;
    QWidget *m_alertOverlay = nullptr;
    QWidget *m_alertCard = nullptr;
    QLabel *m_alertText = nullptr;
    QAbstractButton *m_alertOk = nullptr;
};
