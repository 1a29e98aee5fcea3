/*
 * Builds the sign-in page as a fixed tree. A frameless scroll area holds a column: a bounded top
 * spacer, the main block (header, then width-limited content), an expanding spacer, and the footer
 * links. The content holds the sign-in stack (error row, provider buttons, progress line) and the
 * offline card. setPhase alone decides which of these show, and it stores the phase that the
 * Escape and Retry handlers read when they fire. The helper widgets below paint their symbols
 * themselves instead of holding child widgets for them.
 */
#include "account/ui/CorvaneSignInScreen.h"

#include "account/ui/CorvaneProviderButtons.h"
#include "account/ui/SignInButton.h"
#include "account/ui/SignInSymbols.h"
#include "account/ui/SignInTextButton.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// These are lengths in logical pixels, the unit the style's font sizes use too.
constexpr int kColumnPadding = 32;
constexpr int kSpacerMinimum = 24;
// The top spacer stops growing at this height while the spacer under the main block takes the
// rest, so on a tall window the block sits near the top instead of in the middle.
constexpr int kTopSpacerMaximum = 96;
constexpr int kMainBlockSpacing = 36;
// The content is at most this wide; WidthLimit centres it in wider space.
constexpr int kContentMaxWidth = 360;
constexpr int kHeaderSpacing = 14;
constexpr int kIconSide = 96;
constexpr qreal kIconCornerRadius = 22;
constexpr int kStackSpacing = 14;
constexpr int kCardPadding = 20;
constexpr int kCardSpacing = 12;
constexpr qreal kCardCornerRadius = 16;
constexpr int kRetryHeight = 44;
constexpr int kFooterSpacing = 6;
constexpr int kSpinnerSpacing = 8;

QLabel *makeLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Texts from the host or the service are never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // Word wrap gives the label a height for width, which WidthLimit relies on to keep every line.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // QLabel draws its text in the palette's WindowText role, so this sets only the text colour.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A spacer that grows with the free height, but only up to a maximum.
class BoundedSpacer : public QSpacerItem
{
public:
    // The spacer starts at minimum height and, being MinimumExpanding, grows into free height
    // until maximumSize stops it.
    BoundedSpacer(int minimum, int maximum)
        : QSpacerItem(0, minimum, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding)
        , m_maximum(maximum)
    {
    }

    // Only the height is capped; the width keeps QSpacerItem's own maximum.
    QSize maximumSize() const override { return {QSpacerItem::maximumSize().width(), m_maximum}; }

private:
    int m_maximum;
};

// Holds one widget at most `maximum` wide, centred. Its height follows the held widget's height at
// the width it really gets, so text that wraps within the limit keeps all its lines.
class WidthLimit : public QWidget
{
public:
    WidthLimit(QWidget *inner, int maximum, QWidget *parent)
        : QWidget(parent)
        , m_inner(inner)
        , m_maximum(maximum)
    {
        // Once reparented, the inner widget is deleted along with this one.
        inner->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Setting height for width makes the parent layout call heightForWidth with the width it
        // actually gives.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        // The height is asked at the clamped width: offered 500 with a maximum of 360, the text
        // wraps at 360 and its height at 360 comes back. A widget with no height for width answers
        // -1, and its size hint's height is used instead.
        const int h = m_inner->heightForWidth(std::min(width, m_maximum));
        return h >= 0 ? h : m_inner->sizeHint().height();
    }

    QSize sizeHint() const override { return {m_maximum, heightForWidth(m_maximum)}; }

    QSize minimumSizeHint() const override
    {
        const QSize inner = m_inner->minimumSizeHint();
        // This uses the inner widget's minimum width with the height its text needs at that width,
        // so a narrow window still keeps every line.
        return {inner.width(), heightForWidth(inner.width())};
    }

protected:
    bool event(QEvent *event) override
    {
        // The held widget's layout changed: pass it on to ours, and place it again.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent *) override { place(); }

private:
    void place()
    {
        // Narrower than the maximum, the inner widget fills the width; wider, it is centred. At
        // 400 wide with a maximum of 360, x is (400 - 360) / 2 = 20.
        const int w = std::min(width(), m_maximum);
        m_inner->setGeometry((width() - w) / 2, 0, w, height());
    }

    QWidget *m_inner;
    int m_maximum;
};

// Icon, title and value line. The icon is painted here rather than held by a child widget, so it
// takes no place among the page's accessible elements.
class Header : public QWidget
{
public:
    Header(const QImage &icon, const QString &appName, const QString &valueProp,
           const CorvaneProviderButtonStyle &style, QWidget *parent)
        : QWidget(parent)
        , m_icon(icon)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kHeaderSpacing);
        // Without an icon neither the slot nor the spacing after it is added, so the title moves
        // to the top.
        if (!icon.isNull()) {
            // The slot has a fixed height of kIconSide and spans the layout's width, so its
            // geometry gives the centre to paint at.
            m_iconSlot = new QSpacerItem(kIconSide, kIconSide, QSizePolicy::Minimum, QSizePolicy::Fixed);
            layout->addSpacerItem(m_iconSlot);
            // A spacer takes no spacing of the layout's own.
            layout->addSpacing(kHeaderSpacing);
        }
        QLabel *title
            = makeLabel(appName, CorvaneProviderButtonStyle::font(28, QFont::Bold), style.primaryText(), this);
        title->setObjectName(QStringLiteral("title"));
        layout->addWidget(title);
        QLabel *value
            = makeLabel(valueProp, CorvaneProviderButtonStyle::font(15, QFont::Normal), style.secondaryText(), this);
        value->setObjectName(QStringLiteral("valueLine"));
        layout->addWidget(value);
    }

    // Where the icon is drawn, in this widget's coordinates; empty without an icon.
    QRect iconRect() const
    {
        if (!m_iconSlot)
            return {};
        const QRect slot = m_iconSlot->geometry();
        // The +1 offsets QRect::center, which rounds to the left. For a slot from 0 to 295 (width
        // 296), center().x() is 147, so x = 147 - 48 + 1 = 100, leaving 100 pixels on each side.
        return {slot.center().x() - kIconSide / 2 + 1, slot.top(), kIconSide, kIconSide};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_iconSlot)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // SmoothPixmapTransform filters the image when it is drawn at another size than its own.
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const QRectF frame = iconRect();
        QPainterPath clip;
        // The clip rounds the image's corners to kIconCornerRadius, whatever the image holds.
        clip.addRoundedRect(frame, kIconCornerRadius, kIconCornerRadius);
        p.setClipPath(clip);
        // Scaled to fit, centred in the frame.
        QSizeF size = m_icon.size();
        // KeepAspectRatio fits the whole image inside the frame: a 200×100 icon becomes 96×48,
        // with 24 pixels free above and below.
        size.scale(frame.size(), Qt::KeepAspectRatio);
        const QRectF target(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                            size.height());
        p.drawImage(target, m_icon);
    }

private:
    QImage m_icon;
    QSpacerItem *m_iconSlot = nullptr;
};

// A spinner and "Signing in to …" read as one element: the spinner is painted in the label's left
// margin.
class ProgressLine : public QLabel
{
public:
    ProgressLine(const QString &text, const QColor &colour, QWidget *parent)
        : QLabel(parent)
        , m_colour(colour)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        // The accessible name is the text alone; the painted spinner adds no element.
        setAccessibleName(text);
        setFont(CorvaneProviderButtonStyle::font(13, QFont::Normal));
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, colour);
        setPalette(palette);
        // The left margin leaves room for the spinner plus kSpinnerSpacing before the text. The
        // minimum height keeps the spinner's height plus the 2-pixel top margin.
        setContentsMargins(int(SignInSymbols::kSpinnerSize.width()) + kSpinnerSpacing, 2, 0, 0);
        setMinimumHeight(int(SignInSymbols::kSpinnerSize.height()) + 2);
        // Every 80 ms the step advances through 12 positions, so one turn takes 960 ms.
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % 12;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The label text is painted first, then the spinner over the left margin at x 0, centred
        // vertically on the contents rectangle.
        QLabel::paintEvent(event);
        QPainter p(this);
        const QRect text = contentsRect();
        const QSizeF size = SignInSymbols::kSpinnerSize;
        SignInSymbols::drawSpinner(p, QRectF(QPointF(0, text.center().y() + 0.5 - size.height() / 2), size), m_colour,
                                   m_step);
    }
    void showEvent(QShowEvent *event) override
    {
        // The timer runs only while the line is shown, so a hidden progress line triggers no
        // repaints.
        m_timer.start();
        QLabel::showEvent(event);
    }
    void hideEvent(QHideEvent *event) override
    {
        m_timer.stop();
        QLabel::hideEvent(event);
    }

private:
    QColor m_colour;
    QTimer m_timer;
    int m_step = 0;
};

// The "can't reach" card with its Retry button, framed by a thin rounded border. Its symbol is
// painted, like the header's icon.
class OfflineCard : public QWidget
{
public:
    OfflineCard(const CorvaneProviderButtonStyle &style, QWidget *parent)
        : QWidget(parent)
        , m_style(style)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
        layout->setSpacing(kCardSpacing);
        const QSizeF symbol = SignInSymbols::kWifiSlashSize;
        // The slot reserves the symbol's height; its width comes from the layout, and its centre
        // places the painted symbol.
        m_symbolSlot = new QSpacerItem(0, int(symbol.height()), QSizePolicy::Minimum, QSizePolicy::Fixed);
        layout->addSpacerItem(m_symbolSlot);
        layout->addSpacing(kCardSpacing);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // A 1-pixel border inside the edge, nothing filled.
        p.setPen(QPen(m_style.cardBorder(), 1));
        p.setBrush(Qt::NoBrush);
        // The rectangle is inset by half a pixel and the radius reduced by as much, so the 1-pixel
        // antialiased pen falls wholly inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardCornerRadius - 0.5,
                          kCardCornerRadius - 0.5);
        const QRect slot = m_symbolSlot->geometry();
        const QSizeF size = SignInSymbols::kWifiSlashSize;
        // The symbol is centred horizontally on the slot and aligned to its top.
        SignInSymbols::drawWifiSlash(p, QRectF(QPointF(slot.center().x() + 0.5 - size.width() / 2, slot.top()), size),
                                     m_style.secondaryText());
    }

private:
    CorvaneProviderButtonStyle m_style;
    QSpacerItem *m_symbolSlot = nullptr;
};

} // namespace

CorvaneSignInScreen::CorvaneSignInScreen(const QImage &appIcon, const QString &appName, const QString &valueProp,
                                         const CorvaneProviderButtonStyle &style, const Phase &phase,
                                         const QUrl &privacyURL, const QUrl &termsURL,
                                         std::function<void(ProviderHint)> onTap, std::function<void()> onCancel,
                                         std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
    , m_style(style)
    , m_phase(phase)
    , m_privacyURL(privacyURL)
    , m_termsURL(termsURL)
    , m_onCancel(std::move(onCancel))
    , m_onRetry(std::move(onRetry))
{
    // The order matters: the scroll area and the outer layout come first, the column is built into
    // it, and setPhase runs last. setPhase uses m_signInStack, m_errorRow, m_buttons,
    // m_progressLine and m_offlineCard, which only the make functions set.
    QScrollArea *scroll = makeScrollArea();
    scroll->setWidget(makeColumn(appIcon, appName, valueProp, std::move(onTap)));
    // The shortcut exists from the start but does nothing until the phase is busy.
    installEscapeShortcut();
    setPhase(phase);
}

QScrollArea *CorvaneSignInScreen::makeScrollArea()
{
    // The page scrolls when the window is lower than its content, without showing a scroll bar;
    // the wheel and the keys still scroll it.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With a resizable widget the column is stretched to the viewport, and it scrolls only when
    // its minimum height is larger than the viewport.
    scroll->setWidgetResizable(true);
    // The viewport paints no background, so whatever the host paints behind the page shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    // Not a stop of its own on the Tab chain: it would take the focus without showing it.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    return scroll;
}

QWidget *CorvaneSignInScreen::makeColumn(const QImage &appIcon, const QString &appName, const QString &valueProp,
                                         std::function<void(ProviderHint)> onTap)
{
    // The column fills the viewport's height at least, so the spacers can take what the content
    // leaves free.
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("column"));
    column->setAutoFillBackground(false);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(kColumnPadding, kColumnPadding, kColumnPadding, kColumnPadding);
    // With zero spacing, every vertical gap in the column comes from the spacers.
    columnLayout->setSpacing(0);

    QWidget *mainBlock = makeMainBlock(column, appIcon, appName, valueProp, std::move(onTap));

    columnLayout->addSpacerItem(new BoundedSpacer(kSpacerMinimum, kTopSpacerMaximum));
    columnLayout->addWidget(mainBlock);
    // This spacer has no maximum, so all height beyond the top spacer's cap lands here and pushes
    // the footer to the bottom.
    columnLayout->addSpacerItem(
        new QSpacerItem(0, kSpacerMinimum, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    columnLayout->addWidget(makeFooter());
    return column;
}

QWidget *CorvaneSignInScreen::makeMainBlock(QWidget *column, const QImage &appIcon, const QString &appName,
                                            const QString &valueProp, std::function<void(ProviderHint)> onTap)
{
    auto *mainBlock = new QWidget(column);
    mainBlock->setObjectName(QStringLiteral("mainBlock"));
    auto *mainLayout = new QVBoxLayout(mainBlock);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(kMainBlockSpacing);
    auto *header = new Header(appIcon, appName, valueProp, m_style, mainBlock);
    header->setObjectName(QStringLiteral("header"));
    mainLayout->addWidget(header);
    // Only the content is width-limited; the header spans the column's full width.
    mainLayout->addWidget(new WidthLimit(makeContent(appName, std::move(onTap)), kContentMaxWidth, mainBlock));
    return mainBlock;
}

QWidget *CorvaneSignInScreen::makeContent(const QString &appName, std::function<void(ProviderHint)> onTap)
{
    // The content has no parent here; WidthLimit takes it.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("content"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(makeSignInStack(content, appName, std::move(onTap)));
    // The card is added after the stack in the same layout; setPhase shows one or the other.
    m_offlineCard = makeOfflineCard();
    contentLayout->addWidget(m_offlineCard);
    return content;
}

QWidget *CorvaneSignInScreen::makeSignInStack(QWidget *content, const QString &appName,
                                              std::function<void(ProviderHint)> onTap)
{
    m_signInStack = new QWidget(content);
    auto *stackLayout = new QVBoxLayout(m_signInStack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(kStackSpacing);
    m_errorRow
        = makeLabel(QString(), CorvaneProviderButtonStyle::font(13, QFont::Medium), m_style.errorText(), m_signInStack);
    m_errorRow->setObjectName(QStringLiteral("errorRow"));
    stackLayout->addWidget(m_errorRow);
    // The buttons start idle with no cancel callback; setPhase, called from the constructor, sets
    // the real busy state.
    m_buttons = new CorvaneProviderButtons(m_style, false, {}, std::move(onTap), m_signInStack);
    stackLayout->addWidget(m_buttons);
    m_progressLine
        = new ProgressLine(tr("Signing in to ") + appName + QChar(0x2026), m_style.secondaryText(), m_signInStack);
    m_progressLine->setObjectName(QStringLiteral("progressLine"));
    // Centred at its own width, so the spinner sits just before the text.
    stackLayout->addWidget(m_progressLine, 0, Qt::AlignHCenter);
    return m_signInStack;
}

void CorvaneSignInScreen::installEscapeShortcut()
{
    // Escape cancels a sign-in in progress, wherever the focus is in the window.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // A WindowShortcut fires while any widget of this window has focus, not only this one.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // The callback is copied and the phase checked when Escape fires, so Escape outside the
        // busy phase does nothing.
        const std::function<void()> cancel = m_onCancel;
        if (m_phase.kind() == Phase::Kind::busy && cancel)
            cancel();
    });
}

QWidget *CorvaneSignInScreen::makeOfflineCard()
{
    // The card has no parent yet; makeContent adds it to the content layout, which reparents it.
    auto *card = new OfflineCard(m_style, nullptr);
    card->setObjectName(QStringLiteral("offlineCard"));
    // OfflineCard's constructor installs a QVBoxLayout whose first place is the symbol slot, so
    // the labels and Retry go below the symbol.
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    layout->addWidget(makeLabel(tr("Can't reach Corvane"), CorvaneProviderButtonStyle::font(16, QFont::DemiBold),
                                m_style.primaryText(), card));
    layout->addWidget(makeLabel(tr("Check your connection and try again."),
                                CorvaneProviderButtonStyle::font(13, QFont::Normal), m_style.secondaryText(), card));
    layout->addSpacing(4);
    auto *retry = new SignInButton(tr("Retry"), card);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setFont(CorvaneProviderButtonStyle::font(14, QFont::DemiBold));
    retry->setColours(m_style.accentFill(), m_style.textOnAccent());
    retry->setMinimumButtonHeight(kRetryHeight);
    layout->addWidget(retry);
    connect(retry, &QAbstractButton::clicked, this, [this] {
        // A copy: the host may rebuild the page from inside the callback.
        const std::function<void()> retryCallback = m_onRetry;
        // Retry acts only in the offline phase; a click in any other phase does nothing.
        if (m_phase.kind() == Phase::Kind::offline && retryCallback)
            retryCallback();
    });
    return card;
}

QWidget *CorvaneSignInScreen::makeFooter()
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("footer"));
    auto *layout = new QHBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kFooterSpacing);
    const QFont font = CorvaneProviderButtonStyle::font(12, QFont::Normal);
    const QColor colour = m_style.secondaryText();

    // The links open in the desktop's browser and tell the host nothing.
    auto *privacy = new SignInTextButton(tr("Privacy Policy"), colour, 0, footer);
    privacy->setObjectName(QStringLiteral("privacyLink"));
    privacy->setFont(font);
    connect(privacy, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_privacyURL); });
    auto *terms = new SignInTextButton(tr("Terms of Service"), colour, 0, footer);
    terms->setObjectName(QStringLiteral("termsLink"));
    terms->setFont(font);
    connect(terms, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_termsURL); });
    // The middle dot U+00B7 separates the two links. Wrapping is turned off so it stays on one
    // line.
    QLabel *dot = makeLabel(QString(QChar(0x00B7)), font, colour, footer);
    dot->setWordWrap(false);

    // The stretches on both sides centre the links in the footer.
    layout->addStretch();
    layout->addWidget(privacy);
    layout->addWidget(dot);
    layout->addWidget(terms);
    layout->addStretch();
    // A link without an address would open nothing: it is not shown.
    const bool hasPrivacy = m_privacyURL.isValid() && !m_privacyURL.isEmpty();
    const bool hasTerms = m_termsURL.isValid() && !m_termsURL.isEmpty();
    privacy->setVisible(hasPrivacy);
    terms->setVisible(hasTerms);
    // The dot shows only when both links do; with one link it would stand alone.
    dot->setVisible(hasPrivacy && hasTerms);
    return footer;
}

void CorvaneSignInScreen::setPhase(const Phase &phase)
{
    // The phase is stored first, because the Escape and Retry handlers read m_phase when they
    // fire.
    m_phase = phase;
    const Phase::Kind kind = phase.kind();
    const bool busy = kind == Phase::Kind::busy;
    const bool offline = kind == Phase::Kind::offline;

    // Offline replaces the whole sign-in stack with the card; every other kind keeps the stack.
    m_signInStack->setVisible(!offline);
    m_offlineCard->setVisible(offline);
    // The message is set whatever the kind; the visibility below decides whether it shows.
    m_errorRow->setText(phase.message());
    m_errorRow->setAccessibleName(phase.message());
    // A note while busy is no error: it reads as the progress line does.
    QPalette rowPalette = m_errorRow->palette();
    rowPalette.setColor(QPalette::WindowText, busy ? m_style.secondaryText() : m_style.errorText());
    m_errorRow->setPalette(rowPalette);
    // The row shows for the error kind, and while busy only when there is a message; any other
    // kind hides it even with a message.
    m_errorRow->setVisible(kind == Phase::Kind::error || (busy && !phase.message().isEmpty()));
    // The cancel callback reaches the buttons only while busy, so the cancel button disappears
    // when busy ends. An empty m_onCancel keeps it hidden even while busy.
    m_buttons->setBusy(busy, busy ? m_onCancel : std::function<void()>());
    m_progressLine->setVisible(busy);
}
