#pragma once

#include "notes/Plumet.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

class PlumetCardView;
class PlumetEditorFactory;
class QMenu;

// The panel's scrolling list of note cards. Only the cards in view exist as widgets, and they are
// reused as the list scrolls, so thousands of notes cost no more than a screenful. Every collapsed
// card has the same height; only the expanded one differs, which keeps positions arithmetic. What
// the user does to a note is reported with the note's id; the list changes nothing itself.
class PlumetListView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // `editors` is handed to every card (null: expanded cards show the note's text).
    explicit PlumetListView(const PlumetEditorFactory *editors, QWidget *parent = nullptr);
    // The notes in display order and the expanded one.
    void setPlumets(const QList<Plumet> &plumets, const std::optional<QUuid> &expanded);
    // Scrolls so the note's card is aligned to the top edge.
    void scrollToPlumet(const QUuid &id);

    // The card that shows a note, when it is in view.
    PlumetCardView *cardFor(const QUuid &id) const;
    QList<PlumetCardView *> visibleCards() const;
    // Top of a note's card in list coordinates, or -1 when it is not listed.
    int cardTop(const QUuid &id) const;
    // Tab through the list. Entering it: the first card's header (forward) or the last stop of the
    // last card (backward), scrolled into view. From a widget inside a card: the next or previous
    // stop, in this card or the neighbouring one (scrolled into view, made when it was not);
    // null when Tab leaves the list.
    QWidget *entryFocusStop(bool forward);
    QWidget *nextFocusStop(QWidget *current, bool forward);

    // The context menu of a note's card ("Delete"); the caller owns it.
    QMenu *makeContextMenu(const QUuid &id, QWidget *parent);

Q_SIGNALS:
    // A click on a card's header.
    void toggleRequested(const QUuid &id);
    // The card's context menu or its editor's delete button.
    void deleteRequested(const QUuid &id);
    void pinToggleRequested(const QUuid &id);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    int indexOf(const QUuid &id) const;
    // Scrolls just enough for the card at `index` to be wholly in view and returns it.
    PlumetCardView *revealIndex(int index);
    int expandedHeight() const;
    int topOfIndex(int index) const;
    int contentHeight() const;
    void updateScrollRange();
    void layoutCards();
    // The indexes of the notes whose cards are (partly) in view.
    QList<int> indexesInView(int scroll, int viewHeight) const;
    void retireCardsOutside(const QList<int> &wanted);
    void placeCard(int index, int scroll, int width);
    // The note's card, made or taken from the pool when it has none.
    PlumetCardView *cardOf(const QUuid &id);
    PlumetCardView *takeCard();
    void showContextMenu(const QUuid &id, const QPoint &globalPos);

    QList<Plumet> m_plumets;
    QHash<QUuid, int> m_index;
    std::optional<QUuid> m_expanded;
    int m_expandedIndex = -1;
    const PlumetEditorFactory *m_editors;
    QHash<QUuid, PlumetCardView *> m_cards; // cards in view, by note
    QList<PlumetCardView *> m_pool;         // hidden cards ready for reuse
    PlumetCardView *m_expandedCard = nullptr;
    bool m_laying = false;
};
