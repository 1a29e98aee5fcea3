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

// The Auto Plumet panel's content: a header (title, refresh, clear), then exactly one of the
// Accessibility prompt (while untrusted), the empty state (naming the copy shortcut) or the
// history list, and the clear-history confirmation over it all. It follows the service's trust
// and history as they change. Every time it comes on screen it reports one viewing and starts one
// refresh. Rows are built as they scroll into view.
class AutoPlumetView : public QWidget
{
    Q_OBJECT

public:
    using Sleep = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;
    enum class Content { accessibilityPrompt, emptyState, history };

    // How long a row keeps its "Copied" mark.
    static constexpr std::chrono::milliseconds copiedMarkDuration{1400};

    AutoPlumetView(AutoPlumetService *service, bool showsHeader, QWidget *parent = nullptr);
    ~AutoPlumetView() override;

    // Tests replace the timer of the "Copied" mark.
    void setSleepForTesting(Sleep sleep) { m_sleep = std::move(sleep); }

    Content content() const;
    const std::optional<QString> &copiedItemID() const { return m_copiedItemID; }
    bool isClearConfirmShown() const { return m_showClearConfirm; }
    QString emptyStateText() const;

    QAbstractButton *refreshButton() const { return m_refreshButton; }
    QAbstractButton *clearButton() const { return m_clearButton; }
    QAbstractButton *openSettingsButton() const { return m_openSettingsButton; }
    QAbstractButton *confirmClearButton() const { return m_confirmClearButton; }
    QAbstractButton *cancelClearButton() const { return m_cancelClearButton; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The rows built so far, in list order.
    QList<AutoPlumetRow *> rows() const { return m_rows; }
    AutoPlumetRow *rowFor(const QString &id) const;

    // What a click on a row does: copies the entry to this computer's clipboard and, once that
    // worked, marks it "Copied" for a moment.
    void copyItem(const ClipboardItem &item);

protected:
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
    void rebuildRows();
    void buildRowsInView();
    AutoPlumetRow *appendRow(const ClipboardItem &item);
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
    QAbstractButton *m_openSettingsButton = nullptr;
    QStackedLayout *m_body = nullptr;
    QWidget *m_prompt = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyText = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listContent = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QWidget *m_listTail = nullptr;
    QList<AutoPlumetRow *> m_rows;
    QList<QWidget *> m_dividers;
    int m_builtHeight = 0;
    Backdrop *m_clearOverlay = nullptr;
    QWidget *m_clearCard = nullptr;
    QAbstractButton *m_confirmClearButton = nullptr;
    QAbstractButton *m_cancelClearButton = nullptr;
    QTimer *m_ageTimer = nullptr;
};
