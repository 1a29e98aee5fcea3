/*
 * Builds the Auto Plumet panel: an optional header, a stacked body that shows one of the
 * unavailable prompt, the empty state or the history list, a paste note under it, and the
 * clear-history confirmation on top. The service's itemsChanged, trust and enabled signals drive
 * rebuildRows and updateContent, which pick the page and fill the list. The list is lazy: each
 * entry first holds a placeholder of estimated height, and buildRowsInView or select swaps it for
 * a real row and divider once it is needed. Copy and paste run as coroutines that guard the view
 * and the service with QPointer across each await. The selection (m_selected), the copied mark
 * (m_copiedItemID) and the keyboard button (m_keyButton) are shared with the key handling and must
 * stay in step with m_slots.
 */
#include "autoplumet/AutoPlumetView.h"

#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetAccessible.h"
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
#include <QHash>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace {

// Width handed to the DialogCard of the clear-history confirmation.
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
    // The draw function is called on every paint, so it must not be null; the widget keeps a fixed
    // square of the given side.
    Glyph(Draw draw, int size, const QColor &color, QWidget *parent)
        : QWidget(parent)
        , m_draw(draw)
        , m_color(color)
    {
        setFixedSize(size, size);
    }

protected:
    // The whole widget rect goes to the draw function, so the glyph fills the square set in the
    // constructor.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_draw(p, QRectF(rect()), m_color);
    }

private:
    Draw m_draw;
    QColor m_color;
};

// A 28 by 28 round button with a faint ink disc and a 13 by 13 glyph centred in it: for r =
// (0,0,28,28) the centre is (14,14) and the glyph gets (7.5,7.5) to (20.5,20.5). The tooltip also
// serves as the accessible name.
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

// An empty Sleep is replaced by QCoro::sleepFor, so runCopy can always await m_sleep. The body
// pages go in as prompt, empty state, then list, and content() tells them apart by comparing the
// current widget.
AutoPlumetView::AutoPlumetView(AutoPlumetService *service, bool showsHeader, Sleep copiedMarkSleep, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_sleep(copiedMarkSleep ? std::move(copiedMarkSleep)
                              : Sleep([](std::chrono::milliseconds ms) { return QCoro::sleepFor(ms); }))
{
    AutoPlumetAccessible::install();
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
    // buildList also sets m_scroll, which updateContent, select and buildRowsInView rely on.
    m_body->addWidget(buildList());
    column->addWidget(bodyHost, 1);
    // Shown only by runCopy in a history-only session and hidden again in hideEvent.
    m_pasteNote = makeLabel(QString(), PanelStyle::font(12, QFont::DemiBold), PlumetTheme::ink(), this);
    m_pasteNote->setObjectName(QStringLiteral("pasteNote"));
    m_pasteNote->setWordWrap(true);
    m_pasteNote->setAlignment(Qt::AlignHCenter);
    m_pasteNote->setContentsMargins(16, 8, 16, 12);
    m_pasteNote->hide();
    column->addWidget(m_pasteNote);
    // Built after the other children, so the overlay stacks above them; resizeEvent keeps it over
    // the whole view.
    buildClearOverlay();

    // Runs only while the view is on screen (started in showEvent, stopped in hideEvent), and only
    // rows already built get their age updated.
    m_ageTimer = new QTimer(this);
    m_ageTimer->setInterval(kAgeRefreshMs);
    connect(m_ageTimer, &QTimer::timeout, this, [this] {
        for (AutoPlumetRow *row : rows())
            row->updateAge();
    });

    // The chosen id and index are read before rebuildRows deletes every row. If index 3 held "b"
    // and "b" is now at 1, 1 is chosen. If "b" is gone and two items remain, min(3, 1) gives 1. If
    // the list is now empty, min(3, -1) gives -1 and nothing is chosen. m_selected is cleared
    // first so that buildRow, run from updateContent, does not mark the row at the old index.
    connect(m_service, &AutoPlumetService::itemsChanged, this, [this] {
        // The choice stays on the same entry where it is still listed, else on the same place.
        const QString chosen = m_selected >= 0 && m_selected < m_slots.size() && m_slots.at(m_selected).row
            ? m_slots.at(m_selected).row->item().id
            : QString();
        const qsizetype place = m_selected;
        rebuildRows();
        qsizetype index = -1;
        if (place >= 0) {
            const QList<ClipboardItem> &items = m_service->items();
            const auto it = std::find_if(items.cbegin(), items.cend(),
                                         [&](const ClipboardItem &item) { return item.id == chosen; });
            index = it != items.cend() ? qsizetype(it - items.cbegin()) : std::min(place, items.size() - 1);
        }
        m_selected = -1;
        updateContent();
        if (index >= 0)
            select(index);
    });
    // A change of trust can switch between the prompt and the list or empty state.
    connect(&m_service->accessibility(), &AccessibilityPermission::isTrustedChanged, this,
            &AutoPlumetView::updateContent);
    // Switching the feature on or off changes the empty state's wording.
    connect(m_service, &AutoPlumetService::enabledChanged, this, &AutoPlumetView::updateContent);
    // Initial fill, with the same order as itemsChanged: the slots must exist before updateContent
    // builds the rows in view.
    rebuildRows();
    updateContent();
}

AutoPlumetView::~AutoPlumetView() = default;

// Only built when showsHeader is set; otherwise m_refreshButton and m_clearButton stay null, and
// updateContent, setShowClearConfirm and moveKeyboard check for that.
QWidget *AutoPlumetView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 14, 16, 10);
    row->setSpacing(10);
    row->addWidget(new Glyph(&AutoPlumetIcons::drawClipboard, 17, PlumetTheme::ink(), header));
    row->addWidget(
        makeLabel(QStringLiteral("Auto Plumet"), PanelStyle::font(16, QFont::Bold), PlumetTheme::ink(), header));
    row->addStretch(1);
    m_refreshButton = headerButton(&PanelIcons::drawArrowClockwise, QStringLiteral("Refresh Auto Plumet"), header);
    connect(m_refreshButton, &QAbstractButton::clicked, this, &AutoPlumetView::refresh);
    row->addWidget(m_refreshButton);
    m_clearButton = headerButton(&PanelIcons::drawTrash, QStringLiteral("Clear Auto Plumet history"), header);
    // The clear button only opens the confirmation; nothing is removed until "Clear all" is
    // pressed.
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
    column->addWidget(new Glyph(&AutoPlumetIcons::drawLockShield, 44, PlumetTheme::brand(), prompt), 0,
                      Qt::AlignHCenter);
    // Linux has no permission to ask for: synthetic keystrokes work where X11 offers XTEST, and
    // nowhere else. The prompt says so and offers nothing to press.
    column->addWidget(makeLabel(QStringLiteral("Auto Plumet is unavailable here"),
                                PanelStyle::font(16, QFont::DemiBold), PlumetTheme::ink(), prompt),
                      0, Qt::AlignHCenter);
    // Uses the same text as the static unavailableReason, so the prompt matches what Settings
    // shows.
    QLabel *blurb = makeLabel(unavailableReason(), PanelStyle::font(12),
                              PanelStyle::withOpacity(PlumetTheme::ink(), 0.65), prompt);
    blurb->setObjectName(QStringLiteral("unavailableReason"));
    blurb->setWordWrap(true);
    blurb->setAlignment(Qt::AlignHCenter);
    blurb->setContentsMargins(28, 0, 28, 0);
    column->addWidget(blurb);
    column->addStretch(1);
    column->addSpacing(16);
    return prompt;
}

// The title and text start empty; updateContent writes them for each empty case before showing
// this page.
QWidget *AutoPlumetView::buildEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addSpacing(24);
    column->addStretch(1);
    column->addWidget(
        new Glyph(&AutoPlumetIcons::drawClipboard, 44, PanelStyle::withOpacity(PlumetTheme::ink(), 0.35), empty), 0,
        Qt::AlignHCenter);
    m_emptyTitle = makeLabel(QString(), PanelStyle::font(15, QFont::DemiBold), PlumetTheme::ink(), empty);
    column->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    m_emptyText = makeLabel(QString(), PanelStyle::font(12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.6), empty);
    m_emptyText->setWordWrap(true);
    m_emptyText->setAlignment(Qt::AlignHCenter);
    m_emptyText->setContentsMargins(28, 0, 28, 0);
    column->addWidget(m_emptyText);
    column->addStretch(1);
    column->addSpacing(16);
    return empty;
}

// m_listContent gets a callback to rows(), so it always sees the rows built at that moment. The
// zero-height tail marks where placeholders and rows are inserted. The stretch after it keeps a
// short list at the top.
QWidget *AutoPlumetView::buildList()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("history"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setWidgetResizable(true);
    m_listContent = new AutoPlumetList([this] { return rows(); }, m_scroll);
    m_listContent->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(0, 2, 0, 2);
    m_listLayout->setSpacing(0);
    // Rows and their places go before it.
    m_listTail = new QWidget(m_listContent);
    m_listTail->setFixedHeight(0);
    m_listLayout->addWidget(m_listTail);
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_listContent);
    // Each scroll step builds whatever placeholders have come into range.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &AutoPlumetView::buildRowsInView);
    return m_scroll;
}

// The backdrop covers the whole view, and a click on it outside the card cancels like the Cancel
// button.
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
    QLabel *message
        = makeLabel(QStringLiteral("This removes every captured item from your account. This can't be undone."),
                    PanelStyle::font(12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.62), card);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    texts->addWidget(message);
    column->addLayout(texts);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_cancelClearButton = PaintedButton::dialogButton(
        QStringLiteral("Cancel"), PanelStyle::withOpacity(PlumetTheme::ink(), 0.08), PlumetTheme::ink(), card);
    m_confirmClearButton
        = PaintedButton::dialogButton(QStringLiteral("Clear all"), QColor(255, 59, 48), Qt::white, card);
    connect(m_cancelClearButton, &QAbstractButton::clicked, this, [this] { setShowClearConfirm(false); });
    // The dialog closes before clearHistory is called; the emptied list arrives later through
    // itemsChanged.
    connect(m_confirmClearButton, &QAbstractButton::clicked, this, [this] {
        setShowClearConfirm(false);
        if (m_service)
            m_service->clearHistory();
    });
    buttons->addWidget(m_cancelClearButton, 1);
    buttons->addWidget(m_confirmClearButton, 1);
    column->addLayout(buttons);
    m_clearCard = card;
    // Hidden until setShowClearConfirm(true) presents it.
    m_clearOverlay->hide();
}

QString AutoPlumetView::unavailableReason()
{
    return QStringLiteral("Auto Plumet needs an X11 session with the XTEST extension.");
}

QString AutoPlumetView::waylandReason()
{
    return QStringLiteral("A Wayland session lets no app copy from or paste into another, so capturing and "
                          "pasting at the cursor need an X11 session. The history works here: choose an entry "
                          "and paste it with Ctrl+V.");
}

QString AutoPlumetView::pasteNote() { return QStringLiteral("On the clipboard \u2014 paste it with Ctrl+V."); }

// False without a service, so the prompt rules of a non-Wayland session then apply.
bool AutoPlumetView::isHistoryOnly() const
{
    return m_service && m_service->hotkeys().desktop() == HotkeyManager::Desktop::wayland;
}

// isVisible also depends on the view itself, so this is empty while the panel is hidden, even if
// the note has text.
QString AutoPlumetView::shownPasteNote() const { return m_pasteNote->isVisible() ? m_pasteNote->text() : QString(); }

AutoPlumetView::Content AutoPlumetView::content() const
{
    if (m_body->currentWidget() == m_prompt)
        return Content::accessibilityPrompt;
    return m_body->currentWidget() == m_emptyState ? Content::emptyState : Content::history;
}

QString AutoPlumetView::emptyStateText() const { return m_emptyText->text(); }

QString AutoPlumetView::emptyStateTitle() const { return m_emptyTitle->text(); }

QString AutoPlumetView::offText()
{
    return QStringLiteral("Turn on \u201cEnable Auto Plumet\u201d in Settings, under Auto Plumet, to copy your "
                          "selections here with its shortcut.");
}

// Searches built rows only: an entry whose row is still a placeholder gives null.
AutoPlumetRow *AutoPlumetView::rowFor(const QString &id) const
{
    for (const Slot &slot : m_slots) {
        if (slot.row && slot.row->item().id == id)
            return slot.row;
    }
    return nullptr;
}

// The checks run in order. Without trust the prompt wins, unless the session is history-only.
// Then, with no items, come the off text, the Wayland text and the shortcut text. Otherwise the
// list shows. The clear button is hidden whenever the history is empty.
void AutoPlumetView::updateContent()
{
    if (!m_service)
        return;
    const bool empty = m_service->items().isEmpty();
    if (m_clearButton)
        m_clearButton->setVisible(!empty);
    // A hidden clear button cannot keep the keys, so they go back to the list.
    if (m_keyButton && m_keyButton == m_clearButton && empty)
        setKeyboardButton(nullptr);
    if (!m_service->accessibility().isTrusted() && !isHistoryOnly()) {
        m_body->setCurrentWidget(m_prompt);
    } else if (empty && !m_service->enabled()) {
        // The shortcuts do nothing while the feature is off: say so, and where it is turned on.
        m_emptyTitle->setText(QStringLiteral("Auto Plumet is off"));
        m_emptyText->setText(offText());
        m_body->setCurrentWidget(m_emptyState);
    } else if (empty && isHistoryOnly()) {
        // Nothing is captured here: the history comes from the user's other computers.
        m_emptyTitle->setText(QStringLiteral("Auto Plumet is empty"));
        m_emptyText->setText(QStringLiteral("What you capture with Auto Plumet on your other computers shows up "
                                            "here, ready to paste with Ctrl+V."));
        m_body->setCurrentWidget(m_emptyState);
    } else if (empty) {
        // The shortcut manager is not observable: its binding is read each time this is shown.
        m_emptyTitle->setText(QStringLiteral("Auto Plumet is empty"));
        m_emptyText->setText(
            QStringLiteral("Press ") + m_service->hotkeys().binding(HotkeyAction::altCopy).displayString()
            + QStringLiteral(" to copy your selection into Auto Plumet. It will be here on every device."));
        m_body->setCurrentWidget(m_emptyState);
    } else {
        m_body->setCurrentWidget(m_scroll);
        // The list page now has its real viewport height, so the rows in view can be built.
        buildRowsInView();
    }
}

// Every placeholder, row and divider is deleted; delete on a null pointer does nothing, so partly
// built slots are fine. Each new placeholder is one estimated row plus its 1-pixel divider, and
// they are inserted before the tail in item order.
void AutoPlumetView::rebuildRows()
{
    for (const Slot &slot : std::as_const(m_slots)) {
        delete slot.placeholder;
        delete slot.row;
        delete slot.divider;
    }
    m_slots.clear();
    if (!m_service)
        return;
    // Every entry holds its place from the start, so the scroll range is about right; a row is
    // built only when its place comes into view.
    const qsizetype count = m_service->items().size();
    m_slots.reserve(count);
    const int at = m_listLayout->indexOf(m_listTail);
    for (qsizetype i = 0; i < count; ++i) {
        auto *placeholder = new QWidget(m_listContent);
        placeholder->setFixedHeight(kEstimatedRowHeight + 1);
        m_listLayout->insertWidget(at + int(i), placeholder);
        m_slots.append(Slot{placeholder, nullptr, nullptr});
    }
    buildRowsInView();
}

// Builds every unbuilt slot that overlaps the visible range widened by kBuildAhead on both sides.
// With value 0 and a 300-pixel viewport the range is -200 to 500. Starting at the top margin of 2
// and stepping 53 per slot, slot 9 starts at 479 and is built, and slot 10 would start at 532,
// which ends the loop. A built row counts its actual size hint, while an unbuilt one counts the
// estimate.
void AutoPlumetView::buildRowsInView()
{
    if (!m_service)
        return;
    const QList<ClipboardItem> &items = m_service->items();
    const int value = m_scroll->verticalScrollBar()->value();
    const int top = value - kBuildAhead;
    // A viewport not laid out yet may report zero height; at least one pixel is assumed.
    const int bottom = value + std::max(m_scroll->viewport()->height(), 1) + kBuildAhead;
    // The places are summed from the top: the layout may not have run yet.
    int y = m_listLayout->contentsMargins().top();
    // Bounded by both lists, since the items can change before the slots are rebuilt.
    for (qsizetype i = 0; i < m_slots.size() && i < items.size() && y < bottom; ++i) {
        Slot &slot = m_slots[i];
        if (!slot.row && y + kEstimatedRowHeight + 1 > top)
            buildRow(i, items.at(i));
        y += slot.row ? slot.row->sizeHint().height() + 1 : kEstimatedRowHeight + 1;
    }
}

// The row reads the copied mark from m_copiedItemID, so a mark set before the row existed still
// shows. The connected lambdas read row->item() at click time, not the item passed here.
void AutoPlumetView::buildRow(qsizetype index, const ClipboardItem &item)
{
    Slot &slot = m_slots[index];
    const bool copied = m_copiedItemID && *m_copiedItemID == item.id;
    auto *row = new AutoPlumetRow(item, copied, m_listContent);
    row->setOffersPaste(!isHistoryOnly());
    connect(row, &AutoPlumetRow::copyRequested, this, [this, row] { copyItem(row->item()); });
    connect(row, &AutoPlumetRow::pasteRequested, this, [this, row] { pasteItem(row->item()); });
    connect(row, &AutoPlumetRow::deleteRequested, this, [this, row] {
        if (m_service)
            m_service->deleteItem(row->item());
    });
    auto *divider = new QFrame(m_listContent);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    // The divider is ink at 4 percent opacity (0.1 times 0.4).
    pal.setColor(QPalette::Window, PanelStyle::withOpacity(PlumetTheme::ink(), 0.1 * 0.4));
    divider->setPalette(pal);
    // The row and its divider take the place that stood for them.
    const int at = m_listLayout->indexOf(slot.placeholder);
    m_listLayout->insertWidget(at, row);
    m_listLayout->insertWidget(at + 1, divider);
    delete slot.placeholder;
    slot.placeholder = nullptr;
    // Widgets added to a parent that is already shown stay hidden until shown explicitly.
    row->show();
    divider->show();
    slot.row = row;
    slot.divider = divider;
    // A row built after it was chosen takes the mark, but only while the keys act on the list.
    if (index == m_selected)
        row->setSelected(!m_keyButton);
}

// Unbuilt slots are skipped, so a position in this list need not equal an entry's index.
QList<AutoPlumetRow *> AutoPlumetView::rows() const
{
    QList<AutoPlumetRow *> built;
    for (const Slot &slot : m_slots) {
        if (slot.row)
            built.append(slot.row);
    }
    return built;
}

// Builds the chosen row at once, even far off screen, so it can be marked and scrolled to. An
// index outside the slots (such as -1) clears the choice. The old row is unmarked and announced
// only if it was marked. The new one is marked only while no button holds the keys.
void AutoPlumetView::select(qsizetype index)
{
    AutoPlumetRow *before = m_selected >= 0 && m_selected < m_slots.size() ? m_slots.at(m_selected).row : nullptr;
    AutoPlumetRow *row = nullptr;
    if (index >= 0 && index < m_slots.size()) {
        if (!m_slots.at(index).row && m_service && index < m_service->items().size())
            buildRow(index, m_service->items().at(index));
        row = m_slots.at(index).row;
    }
    m_selected = index;
    if (before && before != row && before->isSelected()) {
        before->setSelected(false);
        AutoPlumetAccessible::announceChoice(before, false);
    }
    if (!row)
        return;
    if (!m_keyButton && !row->isSelected()) {
        row->setSelected(true);
        AutoPlumetAccessible::announceChoice(row, true);
    }
    // Brings the layout geometry up to date, so ensureWidgetVisible scrolls to where the newly
    // built row really is.
    m_listLayout->activate();
    m_scroll->ensureWidgetVisible(row, 0, 0);
}

void AutoPlumetView::pasteItem(const ClipboardItem &item)
{
    Tasks::start(this, runPaste(item), QStringLiteral("Auto Plumet paste"));
}

// The item is taken by value because the coroutine outlives the caller's reference. While
// m_pastesRunning is above zero, updateKeyboardHold releases the grab. m_attention stays false
// after the paste, so the grab returns only when the user clicks into the panel.
QCoro::Task<void> AutoPlumetView::runPaste(ClipboardItem item)
{
    QPointer<AutoPlumetView> self(this);
    QPointer<AutoPlumetService> service = m_service;
    if (!service)
        co_return;
    // The synthetic Ctrl+V must reach the program with the focus, not this panel's grab; and the
    // user, having pasted there, types there next: the keyboard stays with it.
    ++m_pastesRunning;
    m_attention = false;
    updateKeyboardHold();
    co_await service->paste(item, QStringLiteral("tap"));
    // The view may have been destroyed during the paste; then none of its members are touched.
    if (!self)
        co_return;
    --m_pastesRunning;
    updateKeyboardHold();
}

void AutoPlumetView::copyItem(const ClipboardItem &item)
{
    Tasks::start(this, runCopy(item), QStringLiteral("Auto Plumet copy mark"));
}

// The mark is set only once the copy reports success. A later copy moves the mark on. If A is
// copied, then B 500 ms later, A's timer ends at 1400 ms, finds B marked and leaves it, and B's
// timer clears it at 1900 ms.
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
    // There is no paste at the cursor here: the user pastes, and the panel says how.
    if (isHistoryOnly()) {
        // The note stays up until the panel is hidden; later copies only set the same text again.
        m_pasteNote->setText(pasteNote());
        m_pasteNote->show();
    }
    try {
        co_await m_sleep(copiedMarkDuration);
    } catch (...) {
        // A sleep cut short ends the mark like a finished one.
    }
    // Each mark's timer clears only its own entry: a later click has moved the mark on.
    if (self && m_copiedItemID == item.id)
        setCopiedItemID(std::nullopt);
}

// Updates the rows built so far; rows built later read m_copiedItemID in buildRow.
void AutoPlumetView::setCopiedItemID(const std::optional<QString> &id)
{
    m_copiedItemID = id;
    for (AutoPlumetRow *row : rows())
        row->setCopied(id && row->item().id == *id);
}

// Whether the keys were on a button is read before anything changes. On closing, the keys go back
// to the clear button if it still shows, else to the list. This happens only if they were on one
// of the dialog's buttons.
void AutoPlumetView::setShowClearConfirm(bool show)
{
    const bool fromKeyboard = m_keyButton != nullptr;
    m_showClearConfirm = show;
    if (show) {
        m_clearOverlay->present(m_clearCard);
        // Opened from the keyboard, the keys go to "Cancel": Return then leaves the history as it is.
        setKeyboardButton(fromKeyboard ? m_cancelClearButton : nullptr);
    } else {
        m_clearOverlay->dismiss();
        if (m_keyButton == m_cancelClearButton || m_keyButton == m_confirmClearButton)
            setKeyboardButton(m_clearButton && m_clearButton->isVisibleTo(this) ? m_clearButton : nullptr);
    }
}

// Does nothing without a service; the task is started with the service as its context.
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

// Spontaneous shows come from the window system and do not count as an opening. The keys, the
// choice and the scroll are reset before the refresh and the grab. Ages are brought up to date at
// once, since the timer's first tick is 30 seconds away. updateContent runs last, so it builds the
// rows in view at scroll position zero.
void AutoPlumetView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    AnalyticsHook::track(QStringLiteral("auto_plumet_history_viewed"));
    // Each opening starts at the newest entry with nothing chosen, the keys on the list: the first
    // Down chooses it.
    setKeyboardButton(nullptr);
    select(-1);
    m_scroll->verticalScrollBar()->setValue(0);
    refresh();
    m_attention = true;
    updateKeyboardHold();
    for (AutoPlumetRow *row : rows())
        row->updateAge();
    m_ageTimer->start();
    updateContent();
}

// Non-spontaneous hides undo what showEvent set up: the paste note, the age timer and the keyboard
// grab.
void AutoPlumetView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        m_pasteNote->hide();
        m_ageTimer->stop();
        m_attention = false;
        updateKeyboardHold();
    }
}

// A new size can bring more placeholders into view, and the overlay must keep covering the whole
// view.
void AutoPlumetView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_clearOverlay->setGeometry(rect());
    buildRowsInView();
}
