/*
 * Shows one note as a rounded card: a header button holding the note's row, an optional pin star,
 * and, while expanded, a divider and the note's editor beneath them. setPlumet drives everything:
 * it stores the note, expanded flag and actions, sets which parts are visible, then rebuilds or
 * updates the editor. The editor survives repeated setPlumet calls for the same note id and is
 * deleted on collapse or when the note changes. The header and star report clicks through the
 * stored actions. focusStops gives the list this card's Tab order, and paintEvent draws the
 * shadow, face, editor wash and border around the laid-out children.
 */
#include "panel/PlumetCardView.h"

#include "notes/PlumetTheme.h"
#include "panel/PanelText.h"
#include "panel/PlumetPinButton.h"
#include "panel/PlumetRowView.h"
#include "panel/editor/PlumetEditorFactory.h"
#include "ui/FocusMark.h"
#include "ui/PanelStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Inset between the widget's rectangle and the drawn card; the layout margins and paintEvent both
// use it, so the children sit inside the painted shape.
constexpr int kOuterX = 10;
constexpr int kOuterY = 4;
constexpr int kRadius = 12;

// The card's header: a plain button (no bezel of its own) whose whole rectangle takes the click.
// Tab reaches it; Return or Space expands or collapses the card. While it has the keyboard a
// focus ring follows the card's rounded edge.
class CardHeaderButton : public QAbstractButton
{
public:
    explicit CardHeaderButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        // Focus by Tab only, so clicking the header does not move the keyboard to it.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Nothing is painted unless focused; the row view inside draws the content.
        if (!hasFocus())
            return;
        QPainter p(this);
        FocusMark::draw(p, QRectF(rect()), kRadius);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // The keypad flag is ignored so both Return keys work, while Shift or Control with Return
        // fall through to the base handler.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
};

// Stand-in shown in an expanded card until an editor is wired in.
class EditorPlaceholder : public QLabel
{
public:
    explicit EditorPlaceholder(const Plumet &plumet, QWidget *parent)
        : QLabel(parent)
    {
        setObjectName(QStringLiteral("editorPlaceholder"));
        setWordWrap(true);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setContentsMargins(14, 12, 14, 12);
        setMinimumHeight(110);
        setFont(PanelStyle::font(13));
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, PlumetTheme::ink());
        setPalette(pal);
        show(plumet);
    }
    // A note with no text shows its title instead.
    void show(const Plumet &plumet) { setText(plumet.text.isEmpty() ? plumet.title : plumet.text); }
};

} // namespace

PlumetCardView::PlumetCardView(const PlumetEditorFactory *editors, QWidget *parent)
    : QWidget(parent)
    , m_editors(editors)
{
    // The height is fixed at the size hint, which changes with the expanded state.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(kOuterX, kOuterY, kOuterX, kOuterY);
    m_layout->setSpacing(0);

    auto *headerRow = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    m_header = new CardHeaderButton(headerRow);
    m_header->setObjectName(QStringLiteral("cardHeader"));
    // The row is laid out inside the button, so it fills the button's whole rectangle.
    auto *buttonLayout = new QHBoxLayout(m_header);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_row = new PlumetRowView(m_header);
    buttonLayout->addWidget(m_row);
    headerLayout->addWidget(m_header, 1);
    // The star and its 6-pixel gap to the card's trailing edge come and go together.
    m_pinHolder = new QWidget(headerRow);
    auto *pinLayout = new QHBoxLayout(m_pinHolder);
    pinLayout->setContentsMargins(0, 0, 6, 0);
    m_pin = new PlumetPinButton(m_pinHolder);
    pinLayout->addWidget(m_pin);
    headerLayout->addWidget(m_pinHolder, 0, Qt::AlignVCenter);
    m_layout->addWidget(headerRow);

    m_divider = new QWidget(this);
    m_divider->setFixedHeight(1);
    m_layout->addWidget(m_divider);

    // The actions are read at click time, so a click always uses those from the latest setPlumet
    // call.
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onToggle)
            m_actions.onToggle();
    });
    connect(m_pin, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onTogglePin)
            m_actions.onTogglePin();
    });
}

// Returns null while the star is hidden; isVisibleTo answers this even before the card itself is
// shown.
PlumetPinButton *PlumetCardView::pinButton() const { return m_pinHolder->isVisibleTo(this) ? m_pin : nullptr; }

// The row's height, at least 24, plus the top and bottom inset: at least 4 + 24 + 4 = 32.
int PlumetCardView::collapsedHeight() { return kOuterY + std::max(PlumetRowView::rowHeight(true), 24) + kOuterY; }

void PlumetCardView::setPlumet(const Plumet &plumet, bool isExpanded, Actions actions)
{
    m_plumet = plumet;
    m_expanded = isExpanded;
    m_actions = std::move(actions);
    m_row->setPlumet(plumet, isExpanded, isExpanded);
    // The header shows no text of its own: a screen reader names it by the note, on one line.
    const QString name = PanelText::displayTitle(plumet).simplified();
    // simplified() folds line breaks into spaces; a title of only spaces gives an empty name and
    // so falls back to "Untitled".
    m_header->setAccessibleName(name.isEmpty() ? QStringLiteral("Untitled") : name);
    m_pin->setPinned(plumet.pinned);
    // The star shows only on a collapsed card whose caller supplied a pin action.
    m_pinHolder->setVisible(!isExpanded && bool(m_actions.onTogglePin));
    m_divider->setVisible(isExpanded);
    // This runs after the expanded flag and the actions are stored, because rebuildEditor reads
    // both.
    rebuildEditor();
    // The size hint depends on the expanded state and the editor, so the layout must ask for it
    // again.
    updateGeometry();
    update();
}

void PlumetCardView::rebuildEditor()
{
    // Collapsing deletes the editor and clears its id, so expanding again builds a new one.
    if (!m_expanded) {
        if (m_editor)
            delete m_editor.data();
        m_editorFor = QUuid();
        return;
    }
    if (m_editor && m_editorFor == m_plumet.id) {
        // Same note: the editor keeps its own editing state and only learns the new values.
        if (auto *placeholder = dynamic_cast<EditorPlaceholder *>(m_editor.data()))
            placeholder->show(m_plumet);
        else if (m_editors)
            m_editors->update(m_editor, m_plumet);
        return;
    }
    if (m_editor)
        delete m_editor.data();
    // The editor's delete asks the list, which asks the user to confirm.
    auto onDelete = m_actions.onDelete;
    QWidget *editor = m_editors ? m_editors->create(m_plumet, onDelete, this) : nullptr;
    // A missing factory, or one that returns null, gives the placeholder instead.
    if (!editor)
        editor = new EditorPlaceholder(m_plumet, this);
    editor->setParent(this);
    // No background of its own, so the wash painted in paintEvent shows through.
    editor->setAutoFillBackground(false);
    // Added after the divider, so the editor is always last in the card's layout.
    m_layout->addWidget(editor);
    editor->show();
    m_editor = editor;
    m_editorFor = m_plumet.id;
}

void PlumetCardView::focusTitle()
{
    // Does nothing while collapsed or without a factory.
    if (m_expanded && m_editor && m_editors)
        m_editors->focusTitle(m_editor);
}

QList<QWidget *> PlumetCardView::focusStops() const
{
    // Order: header, then the star if shown, then the editor and its reachable descendants, with
    // no duplicates.
    QList<QWidget *> stops{m_header};
    if (PlumetPinButton *pin = pinButton())
        stops.append(pin);
    if (m_expanded && m_editor) {
        const auto reachable = [this](const QWidget *w) {
            // A widget counts only if it takes Tab focus, is enabled and is visible within this
            // card.
            return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this);
        };
        if (reachable(m_editor))
            stops.append(m_editor);
        // The window's focus chain holds the editor's own order (see its setTabOrder calls).
        for (QWidget *w = m_editor->nextInFocusChain(); w && w != m_editor; w = w->nextInFocusChain()) {
            if (m_editor->isAncestorOf(w) && reachable(w) && !stops.contains(w))
                stops.append(w);
        }
    }
    return stops;
}

QSize PlumetCardView::sizeHint() const
{
    // The width is a fixed hint; an expanded card is as tall as its layout, editor included.
    if (!m_expanded)
        return QSize(360, collapsedHeight());
    return QSize(360, m_layout->sizeHint().height());
}

void PlumetCardView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PlumetTheme::Paper paper = PlumetTheme::paper(m_plumet);
    const QRectF card = QRectF(rect()).adjusted(kOuterX, kOuterY, -kOuterX, -kOuterY);

    // Shadow: black, stronger and lower while expanded; a few soft layers stand in for the blur.
    const qreal opacity = m_expanded ? 0.18 : 0.10;
    // For an expanded card the four layers spread 7, 5.25, 3.5 and 1.75 pixels, and each is drawn
    // at 0.045 alpha.
    const qreal blur = m_expanded ? 7 : 3;
    const qreal offset = m_expanded ? 4 : 1.5;
    p.setPen(Qt::NoPen);
    const int layers = 4;
    // The widest layer is drawn first; where all four overlap the darkness nears the chosen
    // opacity.
    for (int i = layers; i >= 1; --i) {
        const qreal spread = blur * i / layers;
        QColor c(0, 0, 0);
        c.setAlphaF(float(opacity / layers));
        p.setBrush(c);
        // Each layer grows by half its spread on every side and its corner radius grows with it,
        // so the corners stay concentric.
        p.drawRoundedRect(card.translated(0, offset).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                          kRadius + spread / 2, kRadius + spread / 2);
    }

    QPainterPath shape;
    shape.addRoundedRect(card, kRadius, kRadius);
    p.fillPath(shape, PlumetTheme::face(paper));
    if (m_expanded) {
        p.save();
        // The clip keeps the wash and the divider inside the rounded corners.
        p.setClipPath(shape);
        if (m_editor) {
            // The wash covers everything from the editor's top edge to the bottom of the card.
            const QRectF editorArea(card.left(), m_editor->geometry().top(), card.width(),
                                    card.bottom() - m_editor->geometry().top());
            p.fillRect(editorArea, PanelStyle::withOpacity(PlumetTheme::wash(paper), 0.96));
        }
        const QRect d = m_divider->geometry();
        // The divider is inset 12 pixels from each side of the card.
        p.fillRect(QRectF(card.left() + 12, d.top(), card.width() - 24, 1),
                   PanelStyle::withOpacity(PlumetTheme::edge(paper), 0.28));
        p.restore();
        // Border inside the edge.
        QPen border(PanelStyle::withOpacity(PlumetTheme::edge(paper), 0.58), 1.6);
        p.setPen(border);
        p.setBrush(Qt::NoBrush);
        // The rectangle is inset by 0.8, half the 1.6 pen width, so the stroke lies just inside
        // the card's edge.
        p.drawRoundedRect(card.adjusted(0.8, 0.8, -0.8, -0.8), kRadius - 0.8, kRadius - 0.8);
    }
}
