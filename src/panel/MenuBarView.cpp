/*
 * Builds the panel's content and drives it from the store: a header with the logo and the refresh
 * and new-note buttons, a stacked body that shows either the empty state or the note list, and a
 * footer with the save-problem line, the storage label and bar, and the menu button. Two backdrop
 * overlays, one for the delete confirmation and one for alerts, lie over the whole view. The
 * selected note, the pending delete and the alert flag together decide what Escape, Return and Tab
 * do. The store's change signals call reload() and showSaveProblem(), so every edit made anywhere
 * shows up here.
 */
#include "panel/MenuBarView.h"

#include "notes/PlumetStore.h"
#include "notes/PlumetTheme.h"
#include "panel/PanelText.h"
#include "panel/PlumetCardView.h"
#include "panel/PlumetListView.h"
#include "ui/Backdrop.h"
#include "ui/DialogCard.h"
#include "ui/LogoGlyph.h"
#include "ui/PaintedButton.h"
#include "ui/PanelGeometry.h"
#include "ui/PanelIcons.h"
#include "ui/PanelLabel.h"
#include "ui/PanelStyle.h"
#include "ui/SoftShadow.h"
#include "ui/TrashGlyph.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The storage bar: a faint track and a brand-coloured fill of the used share, never under 4 px.
class StorageBar : public QWidget
{
public:
    // `used` is called at each paint, so the bar always shows the store's current byte count;
    // reload() only has to call update() to repaint it.
    StorageBar(std::function<qint64()> used, QWidget *parent)
        : QWidget(parent)
        , m_used(std::move(used))
    {
        // With a height of 5 and a corner radius of 2.5, both ends of the track and of the fill
        // are full half-circles.
        setFixedHeight(5);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Computed from the widget's current width, the used bytes read now and the store's limit;
    // MenuBarView::storageFillWidth() reads the same value.
    qreal fillWidth() const { return PanelText::storageFillWidth(width(), m_used(), PlumetStore::storageLimit); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(PanelStyle::withOpacity(PlumetTheme::ink(), 0.1));
        p.drawRoundedRect(QRectF(rect()), 2.5, 2.5);
        p.setBrush(PlumetTheme::brand());
        // The fill grows from the leading edge.
        const qreal fill = fillWidth();
        // In a right-to-left layout the fill is anchored at the right edge: for a width of 328 and
        // a fill of 100, it starts at x = 228.
        const qreal left = layoutDirection() == Qt::RightToLeft ? width() - fill : 0;
        p.drawRoundedRect(QRectF(left, 0, fill, height()), 2.5, 2.5);
    }

private:
    std::function<qint64()> m_used;
};

// Only the width is held fixed; the 520 height is just the starting size, which the panel may
// shorten.
constexpr QSize kViewSize(360, 520);
// The drawn width of the confirmation and alert cards.
constexpr int kDialogWidth = 280;

} // namespace

MenuBarView::MenuBarView(PlumetStore *store, SyncEngineLink *sync, const PlumetEditorFactory *editors, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_sync(sync)
{
    // 520 tall where the screen has room; the panel shortens it on a small screen, and the list
    // scrolls.
    setFixedWidth(kViewSize.width());
    // The panel can shorten the view down to this height and no further.
    setMinimumHeight(PanelGeometry::minimumSize.height());
    resize(kViewSize);
    // A click on a bare part of the view takes the keyboard away from a field, but Tab never stops
    // on the view itself; focusNextPrevChild() chooses every Tab stop.
    setFocusPolicy(Qt::ClickFocus);
    // The panel's colours are its own: a dark desktop palette must not reach the texts, fields and
    // menus drawn with the palette.
    {
        QPalette fixed = palette();
        const QColor ink = PlumetTheme::ink();
        const QColor cream = PlumetTheme::cream();
        // All three groups get the same colours, so nothing changes when the panel becomes
        // inactive or a control is disabled.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            fixed.setColor(group, QPalette::Window, cream);
            fixed.setColor(group, QPalette::Base, cream);
            fixed.setColor(group, QPalette::AlternateBase, cream);
            fixed.setColor(group, QPalette::Button, cream);
            fixed.setColor(group, QPalette::WindowText, ink);
            fixed.setColor(group, QPalette::Text, ink);
            fixed.setColor(group, QPalette::ButtonText, ink);
            fixed.setColor(group, QPalette::ToolTipBase, cream);
            fixed.setColor(group, QPalette::ToolTipText, ink);
            fixed.setColor(group, QPalette::PlaceholderText, PanelStyle::withOpacity(ink, 0.45));
            fixed.setColor(group, QPalette::Highlight, PlumetTheme::brand());
            fixed.setColor(group, QPalette::HighlightedText, ink);
        }
        // Child widgets inherit this palette; the controller also copies it onto the panel window.
        setPalette(fixed);
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto *bodyHost = new QWidget(this);
    // The stack holds two pages, the empty state and the list; reload() picks one according to
    // whether the store has any notes.
    m_body = new QStackedLayout(bodyHost);
    m_emptyState = buildEmptyState();
    m_body->addWidget(m_emptyState);
    m_list = new PlumetListView(editors, bodyHost);
    m_body->addWidget(m_list);
    // Stretch 1 gives the body all the height left over by the header and footer, so on a shorter
    // panel only the list area shrinks.
    column->addWidget(bodyHost, 1);
    column->addWidget(buildFooter());

    connect(m_list, &PlumetListView::toggleRequested, this, &MenuBarView::toggle);
    connect(m_list, &PlumetListView::deleteRequested, this, &MenuBarView::requestDelete);
    // Pinning goes straight to the store; its plumetsChanged signal then runs reload().
    connect(m_list, &PlumetListView::pinToggleRequested, this, [this](const QUuid &id) { m_store->togglePin(id); });

    // The overlays stay out of the column layout. Created after the header, body and footer, they
    // are stacked above them, and resizeEvent keeps them covering the whole view.
    buildDeleteOverlay();
    buildAlertOverlay();

    connect(m_store, &PlumetStore::plumetsChanged, this, &MenuBarView::reload);
    connect(m_store, &PlumetStore::saveProblemChanged, this, &MenuBarView::showSaveProblem);
    // Both run once here so the first state matches the store without waiting for a signal.
    reload();
    showSaveProblem();
}

MenuBarView::~MenuBarView() { delete m_footerMenu.data(); }

QWidget *MenuBarView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 14, 16, 10);
    row->setSpacing(10);
    row->addWidget(new LogoGlyph(22, false, header));
    row->addWidget(
        makeLabel(QStringLiteral("Plumetta"), PanelStyle::font(17, QFont::Bold), PlumetTheme::ink(), header));
    row->addStretch(1);

    m_refreshButton = new PaintedButton(
        [](QPainter &p, const QRectF &r, const QAbstractButton &) {
            p.setPen(Qt::NoPen);
            p.setBrush(PanelStyle::withOpacity(PlumetTheme::ink(), 0.05));
            p.drawEllipse(r);
            // The 13 px icon is centred in the button: for a 28 px button the centre is (14, 14),
            // so the icon's corner is at (7.5, 7.5).
            PanelIcons::drawArrowClockwise(p, QRectF(r.center() - QPointF(6.5, 6.5), QSizeF(13, 13)),
                                           PanelStyle::withOpacity(PlumetTheme::ink(), 0.65));
        },
        header);
    m_refreshButton->setFixedSize(28, 28);
    m_refreshButton->setToolTip(QStringLiteral("Refresh from server"));
    m_refreshButton->setAccessibleName(QStringLiteral("Refresh from server"));
    // TabFocus: Tab reaches the button, but a click on it does not take the keyboard from an open
    // editor.
    m_refreshButton->setFocusPolicy(Qt::TabFocus);
    connect(m_refreshButton, &QAbstractButton::clicked, this, &MenuBarView::refresh);
    row->addWidget(m_refreshButton);

    m_newButton = new PaintedButton(
        [](QPainter &p, const QRectF &r, const QAbstractButton &) {
            // The circle is inset more at the bottom to leave room for the shadow: in a 31 px
            // button it is 28 px wide and starts at (1.5, 0.5).
            const QRectF circle = r.adjusted(1.5, 0.5, -1.5, -2.5);
            QPainterPath shape;
            shape.addEllipse(circle);
            SoftShadow::draw(p, shape, 0.12, 2, 1);
            p.fillPath(shape, PlumetTheme::brand());
            PanelIcons::drawPlus(p, QRectF(circle.center() - QPointF(6, 6), QSizeF(12, 12)), PlumetTheme::ink());
        },
        header);
    m_newButton->setFixedSize(31, 31);
    m_newButton->setToolTip(QStringLiteral("New Plumet"));
    m_newButton->setAccessibleName(QStringLiteral("New Plumet"));
    m_newButton->setFocusPolicy(Qt::TabFocus);
    connect(m_newButton, &QAbstractButton::clicked, this, &MenuBarView::addPlumet);
    row->addWidget(m_newButton);
    return header;
}

QWidget *MenuBarView::buildEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addStretch(2);
    column->addWidget(new LogoGlyph(72, true, empty), 0, Qt::AlignHCenter);
    column->addWidget(
        makeLabel(QStringLiteral("No Plumets yet"), PanelStyle::font(16, QFont::DemiBold), PlumetTheme::ink(), empty),
        0, Qt::AlignHCenter);
    QLabel *blurb = makeLabel(QStringLiteral("Create as many Plumets as you like \u2014 one note and one file each."),
                              PanelStyle::font(12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.6), empty);
    blurb->setWordWrap(true);
    blurb->setAlignment(Qt::AlignHCenter);
    blurb->setContentsMargins(30, 0, 30, 0);
    column->addWidget(blurb);

    auto *button = new PaintedButton(
        [](QPainter &p, const QRectF &r, const QAbstractButton &b) {
            const QRectF pill = r.adjusted(3, 1, -3, -5);
            QPainterPath shape;
            shape.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
            SoftShadow::draw(p, shape, 0.12, 3, 2);
            p.fillPath(shape, PlumetTheme::brand());
            p.setPen(PlumetTheme::ink());
            p.setFont(PanelStyle::font(13, QFont::DemiBold));
            p.drawText(pill, Qt::AlignCenter, b.text());
        },
        empty);
    button->setText(QStringLiteral("Post your first Plumet"));
    button->setFocusPolicy(Qt::TabFocus);
    button->setFocusMarkRadius(-1);
    const int textWidth = QFontMetrics(PanelStyle::font(13, QFont::DemiBold)).horizontalAdvance(button->text());
    // Text width plus 36 px of padding plus 6 px for the pill's side insets (3 each side); text
    // height plus 18 px plus 6 px for the insets of 1 at the top and 5 at the bottom.
    button->setFixedSize(textWidth + 36 + 6, QFontMetrics(PanelStyle::font(13, QFont::DemiBold)).height() + 18 + 6);
    connect(button, &QAbstractButton::clicked, this, &MenuBarView::addPlumet);
    m_emptyButton = button;
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return empty;
}

// Shared by this view's footer menu and the tray icon's menu. Each action runs in `context` and
// its connection goes away when that object is destroyed.
void MenuBarView::addFooterCommands(QMenu *menu, QObject *context, const FooterCommands &commands)
{
    menu->addAction(QStringLiteral("Auto Plumet\u2026"), context, commands.autoPlumet);
    menu->addAction(QStringLiteral("Check for updates\u2026"), context, commands.checkForUpdates);
    menu->addAction(QStringLiteral("Settings\u2026"), context, commands.settings);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit Plumetta"), context, commands.quit);
}

QWidget *MenuBarView::buildFooter()
{
    auto *footer = new QWidget(this);
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(16, 10, 16, 12);
    column->setSpacing(10);

    // While the notes cannot be saved (a full disk) the user must know before more work is lost;
    // the store retries by itself and the line goes once a save succeeds.
    m_saveProblem = makeLabel(QString(), PanelStyle::font(11, QFont::DemiBold), PlumetTheme::ink(), footer);
    m_saveProblem->setObjectName(QStringLiteral("saveProblemLabel"));
    m_saveProblem->setWordWrap(true);
    m_saveProblem->setAccessibleName(QStringLiteral("Saving"));
    alignLeading(m_saveProblem);
    // It stays hidden until showSaveProblem() finds a non-empty problem text.
    m_saveProblem->hide();
    column->addWidget(m_saveProblem);

    auto *storage = new QVBoxLayout();
    storage->setSpacing(5);
    // The desktop sans-serif fonts draw digits of equal width by default.
    QFont labelFont = PanelStyle::font(10, QFont::Medium);
    m_storageLabel = makeLabel(QString(), labelFont, PanelStyle::withOpacity(PlumetTheme::ink(), 0.55), footer);
    m_storageLabel->setObjectName(QStringLiteral("storageLabel"));
    alignLeading(m_storageLabel);
    storage->addWidget(m_storageLabel);
    // The lambda reads the store's total each time the bar paints.
    m_storageBar = new StorageBar([this] { return m_store->totalUsedBytes(); }, footer);
    m_storageBar->setObjectName(QStringLiteral("storageBar"));
    storage->addWidget(m_storageBar);
    column->addLayout(storage);

    auto *menuRow = new QHBoxLayout();
    auto *menuButton = new PaintedButton(
        [](QPainter &p, const QRectF &r, const QAbstractButton &) {
            p.setPen(Qt::NoPen);
            p.setBrush(PanelStyle::withOpacity(PlumetTheme::ink(), 0.08));
            p.drawEllipse(r);
            PanelIcons::drawEllipsis(p, QRectF(r.center() - QPointF(7, 7), QSizeF(14, 14)), PlumetTheme::ink());
        },
        footer);
    menuButton->setFixedSize(28, 28);
    menuButton->setFocusPolicy(Qt::TabFocus);
    menuButton->setToolTip(QStringLiteral("Settings, updates, quit"));
    menuButton->setAccessibleName(QStringLiteral("Settings, updates, quit"));
    m_menuButton = menuButton;

    // A top-level menu: its parent is only for lifetime, it is deleted with the view. The panel
    // closes before a window opens.
    m_footerMenu = new QMenu();
    // Copied by hand because a window with no parent widget does not inherit the view's palette.
    m_footerMenu->setPalette(palette());
    // Each command except quitting first emits closeRequested, which the controller connects to
    // hidePanel(), so the panel is already closed when the request for another window goes out.
    addFooterCommands(m_footerMenu, this,
                      {[this] {
                           Q_EMIT closeRequested();
                           Q_EMIT autoPlumetRequested();
                       },
                       [this] {
                           Q_EMIT closeRequested();
                           Q_EMIT updateCheckRequested();
                       },
                       [this] {
                           Q_EMIT closeRequested();
                           Q_EMIT settingsRequested();
                       },
                       [this] { Q_EMIT quitRequested(); }});
    connect(menuButton, &QAbstractButton::clicked, this, [this] {
        // Opens upwards from the button: the footer sits at the panel's bottom edge.
        const QSize hint = m_footerMenu->sizeHint();
        // Places the menu's top 4 px plus its own height above the button: with a hinted height of
        // 120, the menu's top is 124 px above the button's top-left corner.
        m_footerMenu->popup(m_menuButton->mapToGlobal(QPoint(0, -hint.height() - 4)));
    });
    menuRow->addWidget(menuButton);
    menuRow->addStretch(1);
    column->addLayout(menuRow);
    return footer;
}

void MenuBarView::buildDeleteOverlay()
{
    auto *overlay = new Backdrop(this);
    overlay->setObjectName(QStringLiteral("deleteOverlay"));
    // This covers the view's size at build time; resizeEvent keeps the overlay matched after that.
    overlay->setGeometry(rect());
    // A click on the backdrop outside the card cancels the delete, just as Cancel does.
    connect(overlay, &Backdrop::clicked, this, &MenuBarView::cancelDelete);

    auto *card = new DialogCard(kDialogWidth, overlay);
    QVBoxLayout *column = card->contentLayout();
    column->setSpacing(14);
    column->addWidget(new TrashGlyph(card), 0, Qt::AlignHCenter);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(6);
    QLabel *title
        = makeLabel(QStringLiteral("Delete this Plumet?"), PanelStyle::font(15, QFont::Bold), PlumetTheme::ink(), card);
    title->setAlignment(Qt::AlignHCenter);
    texts->addWidget(title);
    // The text for a local-only delete is set here; setPendingDelete() replaces it each time the
    // card is presented.
    m_deleteMessage = makeLabel(PanelText::deleteMessage(false), PanelStyle::font(12),
                                PanelStyle::withOpacity(PlumetTheme::ink(), 0.62), card);
    m_deleteMessage->setWordWrap(true);
    m_deleteMessage->setAlignment(Qt::AlignHCenter);
    texts->addWidget(m_deleteMessage);
    column->addLayout(texts);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    m_cancelButton = PaintedButton::dialogButton(
        QStringLiteral("Cancel"), PanelStyle::withOpacity(PlumetTheme::ink(), 0.08), PlumetTheme::ink(), card);
    m_confirmButton = PaintedButton::dialogButton(QStringLiteral("Delete"), PanelStyle::destructive(), Qt::white, card);
    m_cancelButton->setObjectName(QStringLiteral("deleteCancel"));
    m_confirmButton->setObjectName(QStringLiteral("deleteConfirm"));
    m_cancelButton->setFocusPolicy(Qt::TabFocus);
    m_confirmButton->setFocusPolicy(Qt::TabFocus);
    connect(m_cancelButton, &QAbstractButton::clicked, this, &MenuBarView::cancelDelete);
    connect(m_confirmButton, &QAbstractButton::clicked, this, &MenuBarView::confirmDelete);
    buttons->addWidget(m_cancelButton, 1);
    buttons->addWidget(m_confirmButton, 1);
    column->addLayout(buttons);

    m_deleteCard = card;
    m_deleteOverlay = overlay;
    overlay->hide();
}

void MenuBarView::buildAlertOverlay()
{
    auto *overlay = new Backdrop(this);
    overlay->setObjectName(QStringLiteral("alertOverlay"));
    // The alert's backdrop has no click handler: only OK, Return or Escape close it.
    overlay->setGeometry(rect());
    auto *card = new DialogCard(kDialogWidth, overlay);
    QVBoxLayout *column = card->contentLayout();
    column->setSpacing(12);
    QLabel *title = makeLabel(QStringLiteral("Something went wrong"), PanelStyle::font(15, QFont::Bold),
                              PlumetTheme::ink(), card);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    m_alertText = makeLabel(QString(), PanelStyle::font(12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.7), card);
    m_alertText->setWordWrap(true);
    m_alertText->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_alertText);
    m_alertOk = PaintedButton::dialogButton(QStringLiteral("OK"), PanelStyle::withOpacity(PlumetTheme::ink(), 0.08),
                                            PlumetTheme::ink(), card);
    m_alertOk->setFocusPolicy(Qt::TabFocus);
    connect(m_alertOk, &QAbstractButton::clicked, this, &MenuBarView::dismissAlert);
    column->addWidget(m_alertOk);
    m_alertCard = card;
    m_alertOverlay = overlay;
    overlay->hide();
}

bool MenuBarView::isShowingEmptyState() const { return m_body->currentWidget() == m_emptyState; }

QString MenuBarView::storageLabelText() const { return m_storageLabel->text(); }

// m_storageBar is held as a plain widget pointer; this cast relies on buildFooter() having created
// it as a StorageBar.
qreal MenuBarView::storageFillWidth() const { return static_cast<StorageBar *>(m_storageBar)->fillWidth(); }

void MenuBarView::reload()
{
    const QList<Plumet> &plumets = m_store->plumets();
    // The cast gives both branches of the conditional the same type.
    m_body->setCurrentWidget(plumets.isEmpty() ? m_emptyState : static_cast<QWidget *>(m_list));
    // The list receives the selection too, so the selected note comes back expanded after each
    // reload.
    m_list->setPlumets(plumets, m_selectedPlumetID);
    m_storageLabel->setText(
        PanelText::storageLabel(int(plumets.size()), m_store->totalUsedBytes(), PlumetStore::storageLimit));
    m_storageBar->update();
}

void MenuBarView::showSaveProblem()
{
    const QString problem = m_store->saveProblem();
    m_saveProblem->setText(problem);
    m_saveProblem->setAccessibleDescription(problem);
    m_saveProblem->setVisible(!problem.isEmpty());
}

void MenuBarView::setSelected(const std::optional<QUuid> &id)
{
    // Setting the same id again does nothing: no re-layout and no selectionChanged.
    if (m_selectedPlumetID == id)
        return;
    m_selectedPlumetID = id;
    m_list->setPlumets(m_store->plumets(), m_selectedPlumetID);
    // No scroll is queued before the view has been shown once. The queued call runs after pending
    // layout work, and it checks the id again because the selection may have changed in the
    // meantime.
    if (id && m_appeared) {
        // After this change has been laid out: bring the expanded card to the top.
        const QUuid target = *id;
        QTimer::singleShot(0, m_list, [this, target] {
            if (m_selectedPlumetID == target)
                m_list->scrollToPlumet(target);
        });
    }
    Q_EMIT selectionChanged();
}

void MenuBarView::setPendingDelete(const std::optional<QUuid> &id)
{
    m_pendingDeleteID = id;
    if (id) {
        // When no callback has been set, the local-only wording is used. The controller's callback
        // answers true only when sync is enabled and an account is signed in.
        m_deleteMessage->setText(PanelText::deleteMessage(m_deletesEverywhere && m_deletesEverywhere()));
        m_deleteOverlay->present(m_deleteCard);
        // The safe answer has the keyboard: Return keeps the note.
        m_cancelButton->setFocus(Qt::OtherFocusReason);
    } else {
        m_deleteOverlay->dismiss();
    }
}

void MenuBarView::addPlumet()
{
    // A failure in the store becomes an alert instead of leaving the click handler as an
    // exception: store errors show their description, other exceptions their what() text.
    try {
        const Plumet created = m_store->createPlumet(QString(), QString());
        setSelected(created.id);
        // The new note is for typing into: its title takes the keyboard.
        if (PlumetCardView *card = m_list->cardFor(created.id))
            card->focusTitle();
    } catch (const PlumetStoreError &error) {
        showAlert(error.description());
    } catch (const std::exception &error) {
        showAlert(QString::fromUtf8(error.what()));
    }
}

void MenuBarView::toggle(const QUuid &id)
{
    // A copy: `id` may live in the card's action, which the re-layout below replaces.
    const QUuid note = id;
    if (m_selectedPlumetID == note) {
        // The keyboard was in the closing editor: it stays on the card, at its header.
        PlumetCardView *card = m_list->cardFor(note);
        // The view's last focused child; this records whether the keyboard was inside the card
        // before it collapses.
        const QWidget *focused = focusWidget();
        const bool wasInside = card && focused && card->isAncestorOf(focused);
        setSelected(std::nullopt);
        // The card is looked up again because setSelected() rebuilt the list, so the earlier
        // pointer is not reused.
        if (wasInside && (card = m_list->cardFor(note)))
            card->headerButton()->setFocus(Qt::OtherFocusReason);
    } else {
        setSelected(note);
        // An opened note is for editing: the caret goes to its title.
        if (PlumetCardView *card = m_list->cardFor(note))
            card->focusTitle();
    }
}

void MenuBarView::requestDelete(const QUuid &id) { setPendingDelete(id); }

void MenuBarView::confirmDelete()
{
    if (!m_pendingDeleteID)
        return;
    const QUuid id = *m_pendingDeleteID;
    // The selection is cleared first, so the list never holds the deleted note as its expanded
    // card.
    if (m_selectedPlumetID == id)
        setSelected(std::nullopt);
    m_store->deletePlumet(id);
    // The confirmation closes only after the store has been asked to delete the note.
    setPendingDelete(std::nullopt);
}

void MenuBarView::cancelDelete() { setPendingDelete(std::nullopt); }

void MenuBarView::showAlert(const QString &message)
{
    m_limitMessage = message;
    // This flag, not the overlay's visibility, is what keyPressEvent and focusNextPrevChild check.
    m_showLimitAlert = true;
    m_alertText->setText(message);
    m_alertOverlay->present(m_alertCard);
    m_alertOk->setFocus(Qt::OtherFocusReason);
}

void MenuBarView::dismissAlert()
{
    m_showLimitAlert = false;
    m_alertOverlay->dismiss();
}

void MenuBarView::refresh()
{
    if (m_sync)
        m_store->refreshFromServer(m_sync);
}

void MenuBarView::handleOpenSettingsNotification() { Q_EMIT settingsRequested(); }

void MenuBarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The whole view is filled with cream beneath its children, whatever the panel window draws.
    p.fillRect(rect(), PlumetTheme::cream());
}

void MenuBarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The list is pulled by the panel's opening (every one), not here as well.
    m_appeared = true;
}

void MenuBarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlays are outside every layout, so they must be resized here by hand.
    m_deleteOverlay->setGeometry(rect());
    m_alertOverlay->setGeometry(rect());
}

void MenuBarView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool escape = key == Qt::Key_Escape;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // The alert takes Escape and Return before a pending delete does.
    if (m_showLimitAlert && (escape || enter)) {
        dismissAlert();
        return;
    }
    if (m_pendingDeleteID && escape) {
        cancelDelete();
        return;
    }
    // Return with no button focused gives the safe answer; a focused button takes its own keys.
    if (m_pendingDeleteID && enter) {
        cancelDelete();
        return;
    }
    // Escape with neither dialog open asks the controller to close the panel.
    if (escape && !m_pendingDeleteID && !m_showLimitAlert) {
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MenuBarView::focusNextPrevChild(bool next)
{
    // Returning true tells Qt the Tab key has been handled here.
    const auto move = [next](QWidget *target) {
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    };
    // An open dialog keeps Tab among its own buttons.
    if (m_showLimitAlert)
        return move(m_alertOk);
    if (m_pendingDeleteID)
        return move(m_confirmButton->hasFocus() == next ? m_cancelButton : m_confirmButton);

    QWidget *current = focusWidget();
    const bool listShown = !isShowingEmptyState();
    // Inside the list, the list names the next stop itself; past either end of it, the keyboard
    // goes to the menu button when moving forward and to the refresh button when moving back.
    if (listShown && current && m_list->isAncestorOf(current)) {
        if (QWidget *target = m_list->nextFocusStop(current, next))
            return move(target);
        return move(next ? m_menuButton : m_refreshButton);
    }
    // The fixed stops, with the list (or the empty state's button) between refresh and the menu.
    const auto intoBody = [&](bool forward) -> QWidget * {
        if (!listShown)
            return m_emptyButton;
        return m_list->entryFocusStop(forward);
    };
    QWidget *target = nullptr;
    // The forward cycle is New, Refresh, the body, Menu, then New again. When no stop has the
    // keyboard, as on opening with the view focused, the first Tab lands on New Plumet.
    if (current == m_newButton)
        target = next ? m_refreshButton : m_menuButton;
    else if (current == m_refreshButton)
        target = next ? intoBody(true) : m_newButton;
    else if (current == m_emptyButton)
        target = next ? m_menuButton : m_refreshButton;
    else if (current == m_menuButton)
        target = next ? m_newButton : intoBody(false);
    else
        target = next ? m_newButton : m_menuButton;
    // An empty entry from the list skips the body: forward goes to the menu button, backward to
    // refresh.
    if (!target)
        target = next ? m_menuButton : m_refreshButton;
    return move(target);
}
