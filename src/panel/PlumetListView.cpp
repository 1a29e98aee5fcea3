/*
 * Keeps the notes in display order with an id-to-index hash and places cards by arithmetic: every
 * card is collapsedHeight tall except the expanded one, whose height comes from its sizeHint.
 * setPlumets, scrolling, resizing and the expanded card's layout requests all end in layoutCards,
 * which updates the scroll range, returns cards outside the view to a pool and places the cards in
 * view at their list top minus the scroll value. Cards are only hidden and pooled here, never
 * deleted, and stay children of the viewport. The m_laying flag stops scroll-bar changes made
 * during layout from starting a nested layout.
 */
#include "panel/PlumetListView.h"

#include "notes/PlumetTheme.h"
#include "panel/PlumetCardView.h"
#include "ui/PanelIcons.h"

#include <QEvent>
#include <QMenu>
#include <QScrollBar>

#include <algorithm>

namespace {
// Space above the first card and below the last, in list coordinates: topOfIndex starts from it
// and contentHeight adds it again.
constexpr int kInsetY = 4;
}

PlumetListView::PlumetListView(const PlumetEditorFactory *editors, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_editors(editors)
{
    setFrameShape(QFrame::NoFrame);
    // Tab moves through the cards themselves; a click between them gives the keyboard to the
    // panel, not to a list that does nothing with it.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

// -1 for an id not in the current list; m_index is rebuilt by every setPlumets.
int PlumetListView::indexOf(const QUuid &id) const { return m_index.value(id, -1); }

// Zero when nothing is expanded; before layoutCards has made the expanded card, the collapsed
// height is used, so the cards below are corrected on the next layout.
int PlumetListView::expandedHeight() const
{
    if (m_expandedIndex < 0)
        return 0;
    if (m_expandedCard)
        return m_expandedCard->sizeHint().height();
    return PlumetCardView::collapsedHeight();
}

// Example with collapsed height 60 and index 2 expanded at height 200: index 2 starts at 4 + 120 =
// 124, index 3 at 4 + 180 + 140 = 324, which is 124 + 200. Passing the list's size gives the
// bottom of the last card.
int PlumetListView::topOfIndex(int index) const
{
    const int h = PlumetCardView::collapsedHeight();
    int top = kInsetY + index * h;
    if (m_expandedIndex >= 0 && index > m_expandedIndex)
        top += expandedHeight() - h;
    return top;
}

// An empty list has no height, not even its insets.
int PlumetListView::contentHeight() const
{
    if (m_plumets.isEmpty())
        return 0;
    return topOfIndex(int(m_plumets.size())) + kInsetY;
}

int PlumetListView::cardTop(const QUuid &id) const
{
    const int index = indexOf(id);
    return index < 0 ? -1 : topOfIndex(index);
}

void PlumetListView::setPlumets(const QList<Plumet> &plumets, const std::optional<QUuid> &expanded)
{
    // Where the expanded card sits in the viewport, while it stays expanded.
    std::optional<int> expandedOffset;
    // The viewport offset is kept only when the same note stays expanded and was listed before;
    // expanding or collapsing a note leaves the scroll value alone.
    if (expanded && expanded == m_expanded && m_expandedIndex >= 0)
        expandedOffset = topOfIndex(m_expandedIndex) - verticalScrollBar()->value();
    const int oldIndex = m_expandedIndex;

    m_plumets = plumets;
    m_index.clear();
    m_index.reserve(plumets.size());
    for (int i = 0; i < plumets.size(); ++i)
        m_index.insert(plumets.at(i).id, i);
    m_expanded = expanded;
    m_expandedIndex = expanded ? indexOf(*expanded) : -1;

    // A re-sort (pinning, an edit that makes the note the newest) moves the expanded card, which
    // may hold the keyboard: the list scrolls with it so it stays where the user sees it.
    if (expandedOffset && m_expandedIndex >= 0 && m_expandedIndex != oldIndex) {
        // The range must include the new order first, or setValue would be clamped to the old
        // range.
        updateScrollRange();
        m_laying = true; // one layout below, not one per scroll step
        verticalScrollBar()->setValue(topOfIndex(m_expandedIndex) - *expandedOffset);
        m_laying = false;
    }
    layoutCards();
}

// The maximum is the content height less one viewport and never negative, so a list shorter than
// the viewport does not scroll.
void PlumetListView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

// A pooled card is reused before a new one is made; the context-menu connection is made once per
// card and reads the card's note when the menu is requested, so a reused card reports the note it
// shows now.
PlumetCardView *PlumetListView::takeCard()
{
    if (!m_pool.isEmpty())
        return m_pool.takeLast();
    auto *card = new PlumetCardView(m_editors, viewport());
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(card, &QWidget::customContextMenuRequested, this,
            [this, card](const QPoint &pos) { showContextMenu(card->plumet().id, card->mapToGlobal(pos)); });
    return card;
}

PlumetCardView *PlumetListView::cardOf(const QUuid &id)
{
    PlumetCardView *card = m_cards.value(id);
    if (!card) {
        card = takeCard();
        m_cards.insert(id, card);
    }
    return card;
}

// Returns at once while a layout or a scroll-bar change from setPlumets is under way.
void PlumetListView::layoutCards()
{
    if (m_laying)
        return;
    m_laying = true;

    // The expanded card first: its height moves every card below it.
    m_expandedCard = m_expandedIndex >= 0 ? cardOf(*m_expanded) : nullptr;
    // The range is set before the scroll value is read, since a shorter range can clamp that
    // value.
    updateScrollRange();

    const int scroll = verticalScrollBar()->value();
    const int width = viewport()->width();
    const QList<int> wanted = indexesInView(scroll, viewport()->height());
    // Retiring first puts freed cards in the pool, where cardOf takes them for the indexes newly
    // in view.
    retireCardsOutside(wanted);

    // Placing the expanded card gives it its note and so its real height; the second range update
    // uses that height.
    if (m_expandedIndex >= 0)
        placeCard(m_expandedIndex, scroll, width);
    updateScrollRange();
    for (int i : wanted) {
        if (i != m_expandedIndex)
            placeCard(i, scroll, width);
    }
    m_laying = false;
}

// Arithmetic on the fixed collapsed height, corrected around the expanded card.
QList<int> PlumetListView::indexesInView(int scroll, int viewHeight) const
{
    QList<int> wanted;
    if (m_plumets.isEmpty())
        return wanted;
    const int collapsed = PlumetCardView::collapsedHeight();
    auto indexAt = [&](int y) {
        int i = std::max(0, (y - kInsetY) / collapsed);
        if (m_expandedIndex >= 0 && i > m_expandedIndex) {
            const int below = y - (topOfIndex(m_expandedIndex) + expandedHeight());
            i = below < 0 ? m_expandedIndex : m_expandedIndex + 1 + below / collapsed;
        }
        return std::clamp(i, 0, int(m_plumets.size()) - 1);
    };
    const int first = indexAt(scroll);
    const int last = indexAt(scroll + viewHeight);
    for (int i = first; i <= last; ++i)
        wanted.append(i);
    return wanted;
}

// Cards whose note left the view (or the list) go back to the pool; the expanded one stays alive.
void PlumetListView::retireCardsOutside(const QList<int> &wanted)
{
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        const int i = indexOf(it.key());
        // A card stays when its note is still listed and either in view or expanded.
        const bool keep
            = i >= 0 && (std::find(wanted.begin(), wanted.end(), i) != wanted.end() || i == m_expandedIndex);
        if (!keep) {
            PlumetCardView *card = it.value();
            card->hide();
            // Collapsed and with empty actions, a pooled card carries no expanded state or old
            // note's callbacks into its next use.
            if (card->isExpanded())
                card->setPlumet(card->plumet(), false, {});
            m_pool.append(card);
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
}

void PlumetListView::placeCard(int index, int scroll, int width)
{
    const Plumet &plumet = m_plumets.at(index);
    PlumetCardView *card = cardOf(plumet.id);
    const QUuid id = plumet.id;
    PlumetCardView::Actions actions;
    // The actions capture the note's id, not its index, so they stay right after the list is
    // re-sorted.
    actions.onToggle = [this, id] { Q_EMIT toggleRequested(id); };
    actions.onDelete = [this, id] { Q_EMIT deleteRequested(id); };
    actions.onTogglePin = [this, id] { Q_EMIT pinToggleRequested(id); };
    const bool expanded = index == m_expandedIndex;
    // A card already showing this very value keeps its widgets (and its editor's state).
    if (card->plumet() != plumet || card->isExpanded() != expanded)
        card->setPlumet(plumet, expanded, std::move(actions));
    // Only the expanded card is watched: its LayoutRequest is how a change in its editor's size
    // reaches eventFilter.
    if (expanded)
        card->installEventFilter(this);
    else
        card->removeEventFilter(this);
    const int height = expanded ? card->sizeHint().height() : PlumetCardView::collapsedHeight();
    // Viewport coordinates: the list top less the scroll value.
    card->setGeometry(0, topOfIndex(index) - scroll, width, height);
    card->show();
}

// An unlisted id does nothing. Near the end the scroll bar clamps the value, so a late card may
// not reach the top; layoutCards runs even when the value did not change.
void PlumetListView::scrollToPlumet(const QUuid &id)
{
    const int top = cardTop(id);
    if (top < 0)
        return;
    updateScrollRange();
    verticalScrollBar()->setValue(top);
    layoutCards();
}

// Example with a 300-pixel viewport at scroll 0: a card at 324 of height 60 ends at 384, so the
// scroll becomes min(324, 84) = 84 and its bottom meets the viewport's; a card taller than the
// viewport gets its top shown. After layoutCards the card is in view, so m_cards holds it.
PlumetCardView *PlumetListView::revealIndex(int index)
{
    if (index < 0 || index >= m_plumets.size())
        return nullptr;
    updateScrollRange();
    const int top = topOfIndex(index);
    const int height = index == m_expandedIndex ? expandedHeight() : PlumetCardView::collapsedHeight();
    QScrollBar *bar = verticalScrollBar();
    if (top < bar->value())
        bar->setValue(top);
    else if (top + height > bar->value() + viewport()->height())
        bar->setValue(std::min(top, top + height - viewport()->height()));
    layoutCards();
    return m_cards.value(m_plumets.at(index).id);
}

QWidget *PlumetListView::entryFocusStop(bool forward)
{
    if (m_plumets.isEmpty())
        return nullptr;
    PlumetCardView *card = revealIndex(forward ? 0 : int(m_plumets.size()) - 1);
    if (!card)
        return nullptr;
    const QList<QWidget *> stops = card->focusStops();
    return forward ? stops.first() : stops.last();
}

QWidget *PlumetListView::nextFocusStop(QWidget *current, bool forward)
{
    PlumetCardView *card = nullptr;
    // The enclosing card is found by walking parents up to the viewport.
    for (QWidget *w = current; w && w != viewport(); w = w->parentWidget()) {
        if (auto *c = qobject_cast<PlumetCardView *>(w)) {
            card = c;
            break;
        }
    }
    // Focus outside every card counts as entering the list.
    if (!card)
        return entryFocusStop(forward);
    const int index = indexOf(card->plumet().id);
    if (index < 0)
        return nullptr;
    const QList<QWidget *> stops = card->focusStops();
    // Inside the card: the stop that holds `current` (or one of its ancestors that is a stop).
    qsizetype at = -1;
    for (QWidget *w = current; w && w != card && at < 0; w = w->parentWidget())
        at = stops.indexOf(w);
    // A widget of the card that is no stop starts from the card's first stop (forward) or last
    // (backward).
    const qsizetype next = at < 0 ? (forward ? 0 : stops.size() - 1) : at + (forward ? 1 : -1);
    if (next >= 0 && next < stops.size()) {
        revealIndex(index);
        return stops.at(next);
    }
    // Past this card's stops Tab goes to the neighbour; at either end of the list it returns null
    // so Tab leaves the list.
    const int neighbour = index + (forward ? 1 : -1);
    if (neighbour < 0 || neighbour >= m_plumets.size())
        return nullptr;
    PlumetCardView *other = revealIndex(neighbour);
    if (!other)
        return nullptr;
    const QList<QWidget *> otherStops = other->focusStops();
    return forward ? otherStops.first() : otherStops.last();
}

PlumetCardView *PlumetListView::cardFor(const QUuid &id) const { return m_cards.value(id); }

// m_cards may hold the expanded card out of view; the intersection test drops it, and sorting by y
// undoes the hash's order.
QList<PlumetCardView *> PlumetListView::visibleCards() const
{
    QList<PlumetCardView *> cards;
    for (PlumetCardView *card : m_cards) {
        if (card->isVisible() && card->geometry().intersects(viewport()->rect()))
            cards.append(card);
    }
    std::sort(cards.begin(), cards.end(),
              [](const PlumetCardView *a, const PlumetCardView *b) { return a->y() < b->y(); });
    return cards;
}

QMenu *PlumetListView::makeContextMenu(const QUuid &id, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *remove = menu->addAction(PanelIcons::trashIcon(14, PlumetTheme::ink()), QStringLiteral("Delete"));
    connect(remove, &QAction::triggered, this, [this, id] { Q_EMIT deleteRequested(id); });
    return menu;
}

// Each popup deletes itself once closed.
void PlumetListView::showContextMenu(const QUuid &id, const QPoint &globalPos)
{
    QMenu *menu = makeContextMenu(id, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void PlumetListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutCards();
}

// Nothing is scrolled as pixels: every card's position is computed again from the scroll value, so
// dx and dy are not needed.
void PlumetListView::scrollContentsBy(int, int) { layoutCards(); }

bool PlumetListView::eventFilter(QObject *watched, QEvent *event)
{
    // The expanded card's editor changed its size: everything below moves.
    if (event->type() == QEvent::LayoutRequest && watched == m_expandedCard)
        layoutCards();
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool PlumetListView::viewportEvent(QEvent *event) { return QAbstractScrollArea::viewportEvent(event); }
