#pragma once

#include "autoplumet/ClipboardItem.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class AutoPlumetRow;
class AutoPlumetService;
class Backdrop;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;
class GlobalPointerMonitor;
class X11KeyboardGrab;

// The Auto Plumet panel's content: a header (title, refresh, clear), then exactly one of the
// unavailable prompt (while synthetic keystrokes cannot be sent), the empty state (naming the copy
// shortcut, or saying where to switch the feature on while it is off) or the
// history list, and the clear-history confirmation over it all. It follows the service's trust
// and history as they change. Every time it comes on screen it reports one viewing and starts one
// refresh. Rows are built as they scroll into view. Up and Down choose an entry (ringed, and the
// selected item of the list to screen readers); Tab moves the keys to the header's buttons and
// back, and within the confirmation between its two.
class AutoPlumetView : public QWidget
{
    Q_OBJECT

public:
    using Sleep = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;
    enum class Content { accessibilityPrompt, emptyState, history };

    // How long a row keeps its "Copied" mark.
    static constexpr std::chrono::milliseconds copiedMarkDuration{1400};

    // `copiedMarkSleep` times the "Copied" mark; empty: a timer.
    AutoPlumetView(AutoPlumetService *service, bool showsHeader, Sleep copiedMarkSleep = {}, QWidget *parent = nullptr);
    ~AutoPlumetView() override;

    // Why the copy and paste shortcuts cannot work here, in the prompt and in Settings.
    static QString unavailableReason();
    // The same in a Wayland session, where the history works by itself.
    static QString waylandReason();
    // What the panel says in a Wayland session once an entry is on the clipboard.
    static QString pasteNote();
    // In a Wayland session: the history is listed whatever the trust (no program may send keys to
    // another there), an entry chosen goes on the clipboard for the user's Ctrl+V, and nothing is
    // pasted at the cursor.
    bool isHistoryOnly() const;
    // The note under the list once an entry went on the clipboard; empty while none shows.
    QString shownPasteNote() const;

    Content content() const;
    const std::optional<QString> &copiedItemID() const { return m_copiedItemID; }
    bool isClearConfirmShown() const { return m_showClearConfirm; }
    QString emptyStateText() const;
    QString emptyStateTitle() const;
    // What the empty state says while Auto Plumet is switched off.
    static QString offText();

    QAbstractButton *refreshButton() const { return m_refreshButton; }
    QAbstractButton *clearButton() const { return m_clearButton; }
    QAbstractButton *confirmClearButton() const { return m_confirmClearButton; }
    QAbstractButton *cancelClearButton() const { return m_cancelClearButton; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The rows built so far, in list order.
    QList<AutoPlumetRow *> rows() const;
    AutoPlumetRow *rowFor(const QString &id) const;
    // The index of the entry chosen with Up and Down; -1 for none.
    qsizetype selectedIndex() const { return m_selected; }
    // The button Tab put the keys on (Refresh, Clear, or one of the confirmation's); null while
    // they act on the list.
    QAbstractButton *keyboardButton() const { return m_keyButton; }

    // Holds the keyboard while on screen and the user's attention is on it (an X11 keyboard grab),
    // so the history is driven by keys without taking the focus from the program the user pastes
    // into. The keyboard goes back at once for a paste (a paste by Return also hides the panel),
    // a click outside the panel, or the focus moving to another window; a click inside takes it
    // again.
    void setGrabsKeyboard(bool grabs);
    bool holdsKeyboard() const;

    // What a click on a row does: copies the entry to this computer's clipboard and, once that
    // worked, marks it "Copied" for a moment.
    void copyItem(const ClipboardItem &item);
    // "Paste at cursor": pastes the entry into the program that has the keyboard focus.
    void pasteItem(const ClipboardItem &item);

Q_SIGNALS:
    // Escape, or the open-panel shortcut while the keyboard is held here.
    void closeRequested();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildPrompt();
    QWidget *buildEmptyState();
    QWidget *buildList();
    void buildClearOverlay();

    void updateContent();
    struct Slot
    {
        QWidget *placeholder = nullptr; // stands for the row until it is built
        AutoPlumetRow *row = nullptr;
        QWidget *divider = nullptr;
    };

    void rebuildRows();
    void buildRowsInView();
    void buildRow(qsizetype index, const ClipboardItem &item);
    void select(qsizetype index);
    void moveKeyboard(bool forward);
    void setKeyboardButton(QAbstractButton *button);
    void updateKeyboardHold();
    void setAttention(bool onPanel);
    void pointerPressed(QPoint globalPos);
    void grabbedKeyPressed(int key, quint32 keyCode, quint32 state);
    QCoro::Task<void> runPaste(ClipboardItem item);
    void setCopiedItemID(const std::optional<QString> &id);
    QCoro::Task<void> runCopy(ClipboardItem item);
    void setShowClearConfirm(bool show);
    void refresh();

    QPointer<AutoPlumetService> m_service;
    Sleep m_sleep;
    std::optional<QString> m_copiedItemID;
    bool m_showClearConfirm = false;

    QAbstractButton *m_refreshButton = nullptr;
    QAbstractButton *m_clearButton = nullptr;
    QStackedLayout *m_body = nullptr;
    QWidget *m_prompt = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyText = nullptr;
    QLabel *m_pasteNote = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QWidget *m_listTail = nullptr;
    QList<Slot> m_slots; // one per entry, in list order
    qsizetype m_selected = -1;
    QAbstractButton *m_keyButton = nullptr;
    bool m_grabsKeyboard = false;
    X11KeyboardGrab *m_keyboardGrab = nullptr; // X11 only
    GlobalPointerMonitor *m_pointer = nullptr; // with the grab, where the platform has one
    // Whether the user's attention is on the panel: from its showing, or a click into it, until a
    // paste, a click elsewhere or the focus moving on.
    bool m_attention = false;
    int m_pastesRunning = 0;
    Backdrop *m_clearOverlay = nullptr;
    QWidget *m_clearCard = nullptr;
    QAbstractButton *m_confirmClearButton = nullptr;
    QAbstractButton *m_cancelClearButton = nullptr;
    QTimer *m_ageTimer = nullptr;
};
