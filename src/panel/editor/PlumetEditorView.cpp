/*
 * Builds and runs the in-card editor of one note. The constructor copies the note from the store,
 * build() lays out the header, divider, text field and attachment section, and load() fills title
 * and text, preferring values still pending in the saver. User edits go to the saver under the
 * note's id, while swatch and pin clicks go straight to the store. Store changes arrive through
 * refreshFromStore and the card's values through setPlumet; both end in applyPlumet. m_isLoaded
 * and m_filling keep the editor's own writes into the fields from being scheduled as edits.
 */
#include "panel/editor/PlumetEditorView.h"

#include "notes/PlumetStore.h"
#include "notes/PlumetTheme.h"
#include "notes/SyncError.h"
#include "notes/SyncService.h"
#include "panel/PlumetPinButton.h"
#include "panel/editor/PendingEditSaver.h"
#include "ui/ChoiceButton.h"
#include "ui/FocusMark.h"
#include "ui/PanelIcons.h"
#include "ui/PanelStyle.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

using Paper = PlumetTheme::Paper;
using Field = PendingEditSaver::Field;

// Upper-cases the first letter of the paper's raw name for tooltip and accessible name; an empty
// name is returned empty.
QString helpText(Paper paper)
{
    QString name = PlumetTheme::rawValue(paper);
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

// Return presses a focused button, as Space does.
bool pressesButton(const QKeyEvent *event)
{
    // Only Return or Enter with no modifier besides the keypad flag counts, so keypad Enter
    // presses the button while Shift+Return does not.
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// One paper of the picker: a filled circle, ringed when it is the note's paper. To assistive tools
// the picker is a group of radio buttons, the note's paper the checked one.
class Swatch : public ChoiceButton
{
public:
    Swatch(Paper paper, QWidget *parent)
        : ChoiceButton(parent)
        , m_paper(paper)
    {
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(helpText(paper));
        setAccessibleName(helpText(paper));
        setObjectName(QStringLiteral("swatch-") + PlumetTheme::rawValue(paper));
        // The ring follows setChosen, which only applyPlumet calls, so a click alone never toggles
        // it.
        setCheckable(false);
    }
    Paper paper() const { return m_paper; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The circle fills the fixed 16x16 size; the ring is inset by 0.75, half its 1.5 pen
        // width, so the stroke stays inside the widget.
        const QRectF circle(0, 0, 16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(PlumetTheme::face(m_paper));
        p.drawEllipse(circle);
        if (isChosen()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(PanelStyle::withOpacity(PlumetTheme::ink(), 0.7), 1.5));
            p.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
        }
        if (hasFocus())
            FocusMark::draw(p, circle);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (pressesButton(event)) {
            click();
            return;
        }
        // Any other key goes to the QAbstractButton base, which handles Space.
        QAbstractButton::keyPressEvent(event);
    }

private:
    Paper m_paper;
};

// The trash button, built only when the editor was given an onDelete action.
class DeleteButton : public QAbstractButton
{
public:
    explicit DeleteButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(QStringLiteral("Delete Plumet"));
        setAccessibleName(QStringLiteral("Delete Plumet"));
        setObjectName(QStringLiteral("deletePlumet"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // A 12x12 icon at offset 8 sits centred in the 28x28 button: (28 - 12) / 2 = 8.
        PanelIcons::drawTrash(p, QRectF(8, 8, 12, 12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.65));
        if (hasFocus())
            FocusMark::draw(p, QRectF(rect()));
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (pressesButton(event)) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
};

// The thin line between the header and the text.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }
    void setPaper(Paper paper)
    {
        m_paper = paper;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // A half-pixel line along the top of the 1-pixel-high widget, in the paper's edge colour
        // at 35% opacity.
        p.fillRect(QRectF(0, 0, width(), 0.5), PanelStyle::withOpacity(PlumetTheme::edge(m_paper), 0.35));
    }

private:
    // Yellow until applyPlumet hands in the note's paper.
    Paper m_paper = Paper::yellow;
};

// The service comes as a QPointer and the note by value, so the coroutine keeps its own copy of
// the note; a service that is gone throws SyncError::notReady instead of starting a download.
QCoro::Task<std::optional<QString>> downloadThrough(QPointer<SyncService> sync, Plumet plumet)
{
    if (!sync)
        throw SyncError::notReady();
    co_return co_await sync->downloadAttachment(std::move(plumet));
}

} // namespace

PlumetEditorView::PlumetEditorView(PlumetStore *store, PendingEditSaver *saver,
                                   PlumetAttachmentSection::Downloader download,
                                   PlumetAttachmentSection::Choosers choosers, const QUuid &id,
                                   std::function<void()> onDelete, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_id(id)
    , m_onDelete(std::move(onDelete))
    , m_saver(saver)
{
    // With no store, or no such note in it, m_plumet stays a default note.
    if (m_store) {
        if (const auto current = m_store->plumet(m_id))
            m_plumet = *current;
    }
    // Set after the copy so even a default note carries the id the editor was built for.
    m_plumet.id = m_id;
    build(std::move(download), std::move(choosers));
    // Must follow build, which creates the fields it writes into.
    load();
    // From here every change in the store, for any note, reaches refreshFromStore.
    if (m_store)
        connect(m_store, &PlumetStore::plumetsChanged, this, &PlumetEditorView::refreshFromStore);
}

PlumetEditorView::~PlumetEditorView() = default;

// QList::value gives nullptr for an index out of range.
QAbstractButton *PlumetEditorView::swatch(int index) const { return m_swatches.value(index); }

void PlumetEditorView::build(PlumetAttachmentSection::Downloader download, PlumetAttachmentSection::Choosers choosers)
{
    setObjectName(QStringLiteral("plumetEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    layout->addLayout(buildHeader());
    m_divider = new Divider(this);
    layout->addWidget(m_divider);
    layout->addWidget(buildText());
    // The section starts with the note as it stands; later values reach it through applyPlumet.
    m_attachments = new PlumetAttachmentSection(m_store, m_plumet, std::move(download), std::move(choosers), this);
    layout->addWidget(m_attachments);

    // ClickFocus lets a click on free space focus the editor itself, which focusInEvent passes on
    // to a field.
    setFocusPolicy(Qt::ClickFocus);
    // The filters record which of the two fields last had focus, for focusInEvent.
    m_title->installEventFilter(this);
    m_text->installEventFilter(this);
    orderTabStops();

    // Only the user's edits reach textEdited; the text field is guarded by m_filling instead.
    connect(m_title, &QLineEdit::textEdited, this, &PlumetEditorView::titleEdited);
    connect(m_text, &QPlainTextEdit::textChanged, this, &PlumetEditorView::textChanged);

    // Runs while m_isLoaded is still false, so it sets swatches, pin, divider and attachments but
    // leaves the fields for load to fill.
    applyPlumet(m_plumet);
}

// Title, swatches, pin, delete.
QHBoxLayout *PlumetEditorView::buildHeader()
{
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    // Stretch 1 gives the title all free width left by the buttons.
    header->addWidget(buildTitle(), 1);
    header->addLayout(buildPicker());

    m_pin = new PlumetPinButton(this);
    connect(m_pin, &QAbstractButton::clicked, this, [this] {
        if (m_store)
            m_store->togglePin(m_id);
    });
    header->addWidget(m_pin);

    if (m_onDelete) {
        m_delete = new DeleteButton(this);
        connect(m_delete, &QAbstractButton::clicked, this, [this] {
            // Only the caller's action: it asks for confirmation and may destroy this editor.
            const auto action = m_onDelete;
            // A local copy keeps the function alive while it runs, even if it destroys this editor
            // and with it m_onDelete.
            action();
        });
        header->addWidget(m_delete);
    }
    return header;
}

QLineEdit *PlumetEditorView::buildTitle()
{
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("plumetTitle"));
    m_title->setFrame(false);
    m_title->setPlaceholderText(QStringLiteral("Title"));
    // A screen reader reads no placeholder: the field is named as it says.
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_title->setFont(PanelStyle::font(15, QFont::DemiBold));
    m_title->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::Text, PlumetTheme::ink());
    // A transparent base lets the card's paper show behind the title.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, PanelStyle::withOpacity(PlumetTheme::ink(), 0.35));
    m_title->setPalette(palette);
    return m_title;
}

QHBoxLayout *PlumetEditorView::buildPicker()
{
    auto *picker = new QHBoxLayout;
    picker->setSpacing(6);
    // One swatch per paper in allPapers order; swatch(index) and the tab order follow this order.
    for (Paper paper : PlumetTheme::allPapers()) {
        auto *swatch = new Swatch(paper, this);
        // A click stores the paper even when it already is the note's.
        connect(swatch, &QAbstractButton::clicked, this, [this, paper] {
            if (m_store)
                m_store->setColor(m_id, paper);
        });
        m_swatches.append(swatch);
        picker->addWidget(swatch);
    }
    return picker;
}

QPlainTextEdit *PlumetEditorView::buildText()
{
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("plumetText"));
    m_text->setAccessibleName(QStringLiteral("Text"));
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(PanelStyle::font(13));
    m_text->setMinimumHeight(80);
    m_text->setMaximumHeight(100);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the text field instead of typing a tab character, so the chain from orderTabStops
    // works.
    m_text->setTabChangesFocus(true);
    // Without filling, the viewport lets the card's paper show through.
    m_text->viewport()->setAutoFillBackground(false);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Text, PlumetTheme::ink());
    palette.setColor(QPalette::Base, Qt::transparent);
    m_text->setPalette(palette);
    m_text->document()->setDocumentMargin(0);
    return m_text;
}

// Tab goes from the title to the text, then to the header's buttons; the file's come last.
void PlumetEditorView::orderTabStops()
{
    QWidget::setTabOrder(m_title, m_text);
    QWidget *previous = m_text;
    QList<QWidget *> buttons(m_swatches.begin(), m_swatches.end());
    buttons.append(m_pin);
    if (m_delete)
        buttons.append(m_delete);
    // Each setTabOrder places the button right after the previous widget, giving title, text,
    // every swatch in order, pin, then delete if present.
    for (QWidget *button : std::as_const(buttons)) {
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
}

void PlumetEditorView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Before either field has had focus the title is the target; the original reason is passed on
    // with the focus.
    QWidget *field = m_lastField ? m_lastField.data() : static_cast<QWidget *>(m_title);
    field->setFocus(event->reason());
}

bool PlumetEditorView::eventFilter(QObject *watched, QEvent *event)
{
    // Only records; the base result is returned, so the event still reaches the field.
    if (event->type() == QEvent::FocusIn && (watched == m_title || watched == m_text))
        m_lastField = static_cast<QWidget *>(watched);
    return QWidget::eventFilter(watched, event);
}

void PlumetEditorView::load()
{
    // Example: if the saver still holds text from a closed editor of this note, the field shows
    // that text rather than the store's older value.
    m_isLoaded = false;
    // A save still pending from an earlier editor of this note is newer than the store.
    const auto pendingTitle = m_saver ? m_saver->pendingValue(m_id, Field::title) : std::nullopt;
    const auto pendingText = m_saver ? m_saver->pendingValue(m_id, Field::text) : std::nullopt;
    m_filling = true;
    m_title->setText(pendingTitle.value_or(m_plumet.title));
    // A title longer than the field shows its beginning.
    m_title->setCursorPosition(0);
    m_text->setPlainText(pendingText.value_or(m_plumet.text));
    m_filling = false;
    m_isLoaded = true;
}

void PlumetEditorView::setPlumet(const Plumet &plumet)
{
    // A note with another id is ignored, so the editor never switches to a different note.
    if (plumet.id != m_id)
        return;
    applyPlumet(plumet);
}

void PlumetEditorView::refreshFromStore()
{
    if (!m_store)
        return;
    // A note that has gone keeps its last values on screen until the card closes.
    if (const auto current = m_store->plumet(m_id))
        applyPlumet(*current);
}

void PlumetEditorView::applyPlumet(const Plumet &plumet)
{
    // Compared against the previous value before it is replaced; a change of paper or pin alone
    // moves neither field.
    const bool titleMoved = plumet.title != m_plumet.title;
    const bool textMoved = plumet.text != m_plumet.text;
    m_plumet = plumet;

    const Paper paper = PlumetTheme::paper(m_plumet);
    for (auto *button : std::as_const(m_swatches)) {
        // Every entry in m_swatches is a Swatch built by buildPicker.
        auto *swatch = static_cast<Swatch *>(button);
        swatch->setChosen(swatch->paper() == paper);
    }
    m_pin->setPinned(m_plumet.pinned);
    // m_divider is always the Divider created in build.
    static_cast<Divider *>(m_divider)->setPaper(paper);
    m_attachments->setPlumet(m_plumet);

    if (!m_isLoaded)
        return;
    // The note changed under the editor: a field whose edit is still waiting keeps the user's
    // text (that save comes next and is newer); any other field shows the stored value, so a
    // later keystroke never writes an older version back.
    if (titleMoved && !(m_saver && m_saver->hasPending(m_id, Field::title)))
        refill(true, m_plumet.title);
    if (textMoved && !(m_saver && m_saver->hasPending(m_id, Field::text)))
        refill(false, m_plumet.text);
}

// A field already showing the value is not rewritten, so a server echo of the user's own save
// leaves cursor and scroll alone.
void PlumetEditorView::refill(bool title, const QString &value)
{
    m_filling = true;
    if (title) {
        if (m_title->text() != value) {
            const int cursor = m_title->cursorPosition();
            m_title->setText(value);
            // The cursor keeps its index, clamped to the new length: at 12 in a new 5-character
            // title it lands at 5.
            m_title->setCursorPosition(std::min(cursor, int(value.size())));
        }
    } else if (m_text->toPlainText() != value) {
        const int cursor = m_text->textCursor().position();
        const int scroll = m_text->verticalScrollBar()->value();
        m_text->setPlainText(value);
        QTextCursor moved = m_text->textCursor();
        // characterCount includes the document's closing separator, so count - 1 is the last valid
        // position: for "hello" it is 6, and a cursor at 9 lands at 5.
        moved.setPosition(std::min(cursor, int(m_text->document()->characterCount() - 1)));
        m_text->setTextCursor(moved);
        // Restores the scroll position the user had before the text was replaced.
        m_text->verticalScrollBar()->setValue(scroll);
    }
    m_filling = false;
}

void PlumetEditorView::titleEdited(const QString &value)
{
    // Nothing is scheduled while loading or refilling; without a saver edits are not saved.
    if (!m_isLoaded || m_filling || !m_saver)
        return;
    m_saver->schedule(m_id, Field::title, value);
}

void PlumetEditorView::textChanged()
{
    if (!m_isLoaded || m_filling || !m_saver)
        return;
    // The whole current text is scheduled on each change, under the note's id.
    m_saver->schedule(m_id, Field::text, m_text->toPlainText());
}

PlumetAttachmentSection::Downloader PlumetEditorView::downloaderFor(SyncService *sync)
{
    // The QPointer lets the returned function outlive the sync service; each call checks it in
    // downloadThrough.
    const QPointer<SyncService> engine(sync);
    return [engine](const Plumet &plumet) { return downloadThrough(engine, plumet); };
}
