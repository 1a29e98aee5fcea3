#include "autoplumet/AutoPlumetView.h"

#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetIcons.h"
#include "autoplumet/AutoPlumetRow.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/HotkeyManager.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/Tasks.h"
#include "notes/PlumetTheme.h"
#include "ui/Backdrop.h"
#include "ui/DialogCard.h"
#include "ui/PaintedButton.h"
#include "ui/PanelIcons.h"
#include "ui/PanelLabel.h"
#include "ui/PanelStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace {

constexpr int kDialogWidth = 280;
// A row of one preview line, and the guess for a row not built yet.
constexpr int kEstimatedRowHeight = 52;
// Rows are built this far below the visible part, so a scroll step rarely meets an empty space.
constexpr int kBuildAhead = 200;
// The ages in the list are read again this often while the panel is on screen.
constexpr int kAgeRefreshMs = 30 * 1000;

// A symbol drawn by a function, in a fixed square.
class Glyph : public QWidget
{
public:
    using Draw = void (*)(QPainter &, const QRectF &, const QColor &);
    Glyph(Draw draw, int size, const QColor &color, QWidget *parent)
        : QWidget(parent)
        , m_draw(draw)
        , m_color(color)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_draw(p, QRectF(rect()), m_color);
    }

private:
    Draw m_draw;
    QColor m_color;
};

PaintedButton *headerButton(Glyph::Draw draw, const QString &tip, QWidget *parent)
{
    auto *button = new PaintedButton(
        [draw](QPainter &p, const QRectF &r, const QAbstractButton &) {
            p.setPen(Qt::NoPen);
            p.setBrush(PanelStyle::withOpacity(PlumetTheme::ink(), 0.05));
            p.drawEllipse(r);
            draw(p, QRectF(r.center() - QPointF(6.5, 6.5), QSizeF(13, 13)),
                 PanelStyle::withOpacity(PlumetTheme::ink(), 0.65));
        },
        parent);
    button->setFixedSize(28, 28);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

AutoPlumetView::AutoPlumetView(AutoPlumetService *service, bool showsHeader, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_sleep([](std::chrono::milliseconds ms) { return QCoro::sleepFor(ms); })
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (showsHeader)
        column->addWidget(buildHeader());
    auto *bodyHost = new QWidget(this);
    m_body = new QStackedLayout(bodyHost);
    m_prompt = buildPrompt();
    m_emptyState = buildEmptyState();
    m_body->addWidget(m_prompt);
    m_body->addWidget(m_emptyState);
    m_body->addWidget(buildList());
    column->addWidget(bodyHost, 1);
    buildClearOverlay();

    m_ageTimer = new QTimer(this);
    m_ageTimer->setInterval(kAgeRefreshMs);
    connect(m_ageTimer, &QTimer::timeout, this, [this] {
        for (AutoPlumetRow *row : std::as_const(m_rows))
            row->updateAge();
    });

    connect(m_service, &AutoPlumetService::itemsChanged, this, [this] {
        rebuildRows();
        updateContent();
    });
    connect(&m_service->accessibility(), &AccessibilityPermission::isTrustedChanged, this,
            &AutoPlumetView::updateContent);
    rebuildRows();
    updateContent();
}

AutoPlumetView::~AutoPlumetView() = default;

QWidget *AutoPlumetView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 14, 16, 10);
    row->setSpacing(10);
    row->addWidget(new Glyph(&AutoPlumetIcons::drawClipboard, 17, PlumetTheme::ink(), header));
    row->addWidget(makeLabel(QStringLiteral("Auto Plumet"), PanelStyle::font(16, QFont::Bold), PlumetTheme::ink(), header));
    row->addStretch(1);
    m_refreshButton = headerButton(&PanelIcons::drawArrowClockwise, QStringLiteral("Refresh Auto Plumet"), header);
    connect(m_refreshButton, &QAbstractButton::clicked, this, &AutoPlumetView::refresh);
    row->addWidget(m_refreshButton);
    m_clearButton = headerButton(&PanelIcons::drawTrash, QStringLiteral("Clear Auto Plumet history"), header);
    connect(m_clearButton, &QAbstractButton::clicked, this, [this] { setShowClearConfirm(true); });
    row->addWidget(m_clearButton);
    return header;
}

QWidget *AutoPlumetView::buildPrompt()
{
    auto *prompt = new QWidget(this);
    prompt->setObjectName(QStringLiteral("accessibilityPrompt"));
    auto *column = new QVBoxLayout(prompt);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addSpacing(24);
    column->addStretch(1);
    column->addWidget(new Glyph(&AutoPlumetIcons::drawLockShield, 44, PlumetTheme::brand(), prompt), 0, Qt::AlignHCenter);
    column->addWidget(makeLabel(QStringLiteral("Allow Accessibility access"), PanelStyle::font(16, QFont::DemiBold),
                                PlumetTheme::ink(), prompt),
                      0, Qt::AlignHCenter);
    QLabel *blurb = makeLabel(QStringLiteral("Auto Plumet needs Accessibility access so its shortcut can copy your current "
                                             "selection. Your normal copy and paste stay private and untouched."),
                              PanelStyle::font(12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.65), prompt);
    blurb->setWordWrap(true);
    blurb->setAlignment(Qt::AlignHCenter);
    blurb->setContentsMargins(28, 0, 28, 0);
    column->addWidget(blurb);

    auto *button = new PaintedButton(
        [](QPainter &p, const QRectF &r, const QAbstractButton &b) {
            QPainterPath shape;
            shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(shape, PlumetTheme::brand());
            p.setPen(PlumetTheme::ink());
            p.setFont(PanelStyle::font(13, QFont::DemiBold));
            p.drawText(r, Qt::AlignCenter, b.text());
        },
        prompt);
    button->setText(QStringLiteral("Open System Settings"));
    const QFontMetrics metrics(PanelStyle::font(13, QFont::DemiBold));
    button->setFixedSize(metrics.horizontalAdvance(button->text()) + 36, metrics.height() + 18);
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (!m_service)
            return;
        m_service->accessibility().requestPrompt();
        m_service->accessibility().openSystemSettings();
    });
    m_openSettingsButton = button;
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addWidget(makeLabel(QStringLiteral("Plumetta re-checks automatically when you come back."),
                                PanelStyle::font(11), PanelStyle::withOpacity(PlumetTheme::ink(), 0.5), prompt),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addSpacing(16);
    return prompt;
}

QWidget *AutoPlumetView::buildEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addSpacing(24);
    column->addStretch(1);
    column->addWidget(new Glyph(&AutoPlumetIcons::drawClipboard, 44, PanelStyle::withOpacity(PlumetTheme::ink(), 0.35), empty),
                      0, Qt::AlignHCenter);
    column->addWidget(makeLabel(QStringLiteral("Auto Plumet is empty"), PanelStyle::font(15, QFont::DemiBold),
                                PlumetTheme::ink(), empty),
                      0, Qt::AlignHCenter);
    m_emptyText = makeLabel(QString(), PanelStyle::font(12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.6), empty);
    m_emptyText->setWordWrap(true);
    m_emptyText->setAlignment(Qt::AlignHCenter);
    m_emptyText->setContentsMargins(28, 0, 28, 0);
    column->addWidget(m_emptyText);
    column->addStretch(1);
    column->addSpacing(16);
    return empty;
}

QWidget *AutoPlumetView::buildList()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("history"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setWidgetResizable(true);
    m_listContent = new QWidget(m_scroll);
    m_listContent->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(0, 2, 0, 2);
    m_listLayout->setSpacing(0);
    // Stands for the rows not built yet, so the scroll range is about right from the start.
    m_listTail = new QWidget(m_listContent);
    m_listTail->setFixedHeight(0);
    m_listLayout->addWidget(m_listTail);
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_listContent);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &AutoPlumetView::buildRowsInView);
    return m_scroll;
}

void AutoPlumetView::buildClearOverlay()
{
    m_clearOverlay = new Backdrop(this);
    m_clearOverlay->setObjectName(QStringLiteral("clearOverlay"));
    m_clearOverlay->setGeometry(rect());
    connect(m_clearOverlay, &Backdrop::clicked, this, [this] { setShowClearConfirm(false); });

    auto *card = new DialogCard(kDialogWidth, m_clearOverlay);
    QVBoxLayout *column = card->contentLayout();
    column->setSpacing(14);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(6);
    QLabel *title = makeLabel(QStringLiteral("Clear Auto Plumet history?"), PanelStyle::font(15, QFont::Bold),
                              PlumetTheme::ink(), card);
    title->setAlignment(Qt::AlignHCenter);
    texts->addWidget(title);
    QLabel *message = makeLabel(QStringLiteral("This removes every captured item from your account. This can't be undone."),
                                PanelStyle::font(12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.62), card);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    texts->addWidget(message);
    column->addLayout(texts);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_cancelClearButton = PaintedButton::dialogButton(QStringLiteral("Cancel"),
                                                      PanelStyle::withOpacity(PlumetTheme::ink(), 0.08), PlumetTheme::ink(), card);
    m_confirmClearButton = PaintedButton::dialogButton(QStringLiteral("Clear all"), QColor(255, 59, 48), Qt::white, card);
    connect(m_cancelClearButton, &QAbstractButton::clicked, this, [this] { setShowClearConfirm(false); });
    connect(m_confirmClearButton, &QAbstractButton::clicked, this, [this] {
        setShowClearConfirm(false);
        if (m_service)
            m_service->clearHistory();
    });
    buttons->addWidget(m_cancelClearButton, 1);
    buttons->addWidget(m_confirmClearButton, 1);
    column->addLayout(buttons);
    m_clearCard = card;
    m_clearOverlay->hide();
}

AutoPlumetView::Content AutoPlumetView::content() const
{
    if (m_body->currentWidget() == m_prompt)
        return Content::accessibilityPrompt;
    return m_body->currentWidget() == m_emptyState ? Content::emptyState : Content::history;
}

QString AutoPlumetView::emptyStateText() const
{
    return m_emptyText->text();
}

AutoPlumetRow *AutoPlumetView::rowFor(const QString &id) const
{
    for (AutoPlumetRow *row : m_rows) {
        if (row->item().id == id)
            return row;
    }
    return nullptr;
}

void AutoPlumetView::updateContent()
{
    if (!m_service)
        return;
    const bool empty = m_service->items().isEmpty();
    if (m_clearButton)
        m_clearButton->setVisible(!empty);
    if (!m_service->accessibility().isTrusted()) {
        m_body->setCurrentWidget(m_prompt);
    } else if (empty) {
        // The shortcut manager is not observable: its binding is read each time this is shown.
        m_emptyText->setText(QStringLiteral("Press ") + m_service->hotkeys().binding(HotkeyAction::altCopy).displayString()
                             + QStringLiteral(" to copy your selection into Auto Plumet. It will be here on every device."));
        m_body->setCurrentWidget(m_emptyState);
    } else {
        m_body->setCurrentWidget(m_scroll);
        buildRowsInView();
    }
}

void AutoPlumetView::rebuildRows()
{
    for (AutoPlumetRow *row : std::as_const(m_rows))
        delete row;
    for (QWidget *divider : std::as_const(m_dividers))
        delete divider;
    m_rows.clear();
    m_dividers.clear();
    m_builtHeight = 0;
    buildRowsInView();
}

void AutoPlumetView::buildRowsInView()
{
    if (!m_service)
        return;
    const QList<ClipboardItem> &items = m_service->items();
    const int viewHeight = m_scroll->viewport()->height();
    const int wanted = m_scroll->verticalScrollBar()->value() + std::max(viewHeight, 1) + kBuildAhead;
    while (m_rows.size() < items.size() && m_builtHeight < wanted) {
        AutoPlumetRow *row = appendRow(items.at(m_rows.size()));
        m_builtHeight += row->sizeHint().height() + 1;
    }
    m_listTail->setFixedHeight(int(items.size() - m_rows.size()) * kEstimatedRowHeight);
}

AutoPlumetRow *AutoPlumetView::appendRow(const ClipboardItem &item)
{
    const bool copied = m_copiedItemID && *m_copiedItemID == item.id;
    auto *row = new AutoPlumetRow(item, copied, m_listContent);
    const QString id = item.id;
    connect(row, &AutoPlumetRow::copyRequested, this, [this, row] { copyItem(row->item()); });
    connect(row, &AutoPlumetRow::pasteRequested, this, [this, row] {
        if (m_service)
            m_service->pasteItem(row->item(), QStringLiteral("tap"));
    });
    connect(row, &AutoPlumetRow::deleteRequested, this, [this, row] {
        if (m_service)
            m_service->deleteItem(row->item());
    });
    auto *divider = new QFrame(m_listContent);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, PanelStyle::withOpacity(PlumetTheme::ink(), 0.1 * 0.4));
    divider->setPalette(pal);
    // Rows and dividers go before the tail that stands for the rest.
    const int at = m_listLayout->indexOf(m_listTail);
    m_listLayout->insertWidget(at, row);
    m_listLayout->insertWidget(at + 1, divider);
    row->show();
    divider->show();
    m_rows.append(row);
    m_dividers.append(divider);
    return row;
}

void AutoPlumetView::copyItem(const ClipboardItem &item)
{
    Tasks::start(this, runCopy(item), QStringLiteral("Auto Plumet copy mark"));
}

QCoro::Task<void> AutoPlumetView::runCopy(ClipboardItem item)
{
    QPointer<AutoPlumetView> self(this);
    QPointer<AutoPlumetService> service = m_service;
    if (!service)
        co_return;
    const bool copied = co_await service->copyToLocalClipboard(item);
    // A copy that did not reach the clipboard earns no mark.
    if (!self || !copied)
        co_return;
    setCopiedItemID(item.id);
    try {
        co_await m_sleep(copiedMarkDuration);
    } catch (...) {
        // A sleep cut short ends the mark like a finished one.
    }
    // Each mark's timer clears only its own entry: a later click has moved the mark on.
    if (self && m_copiedItemID == item.id)
        setCopiedItemID(std::nullopt);
}

void AutoPlumetView::setCopiedItemID(const std::optional<QString> &id)
{
    m_copiedItemID = id;
    for (AutoPlumetRow *row : std::as_const(m_rows))
        row->setCopied(id && row->item().id == *id);
}

void AutoPlumetView::setShowClearConfirm(bool show)
{
    m_showClearConfirm = show;
    if (show)
        m_clearOverlay->present(m_clearCard);
    else
        m_clearOverlay->dismiss();
}

void AutoPlumetView::refresh()
{
    if (m_service)
        Tasks::start(m_service, m_service->refreshHistory(), QStringLiteral("Auto Plumet history"));
}

void AutoPlumetView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PlumetTheme::cream());
}

void AutoPlumetView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    AnalyticsHook::track(QStringLiteral("auto_plumet_history_viewed"));
    refresh();
    for (AutoPlumetRow *row : std::as_const(m_rows))
        row->updateAge();
    m_ageTimer->start();
    updateContent();
}

void AutoPlumetView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_ageTimer->stop();
}

void AutoPlumetView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_clearOverlay->setGeometry(rect());
    buildRowsInView();
}

void AutoPlumetView::keyPressEvent(QKeyEvent *event)
{
    if (m_showClearConfirm && event->key() == Qt::Key_Escape) {
        setShowClearConfirm(false);
        return;
    }
    QWidget::keyPressEvent(event);
}
