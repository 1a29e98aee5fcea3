#include "onboarding/LoginFirstFlowView.h"

#include "account/ui/CorvaneProviderButtonStyle.h"
#include "account/ui/CorvaneSignInScreen.h"
#include "notes/PlumetTheme.h"
#include "platform/Network.h"
#include "ui/FixedPalette.h"
#include "ui/FocusMark.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

constexpr int kColumnWidth = 380;
// Text sizes in pixels, as the sign-in page has them.
constexpr int kTitleSize = 22;
constexpr int kBodySize = 13;
constexpr int kEditorSize = 14;
constexpr int kBrandSide = 56;
constexpr int kCheckmarkSide = 52;
const QColor kSuccessGreen = QColor::fromRgbF(0.2f, 0.78f, 0.35f);

QColor inkAt(double opacity)
{
    QColor ink = PlumetTheme::ink();
    ink.setAlphaF(float(opacity));
    return ink;
}

// The logo, drawn from the paths of resources/icons/plumetta.svg (a 64 x 64 view box) at any
// scale: painting them needs neither the SVG module nor the image-format plugins that an image
// reader loads to find one for the file (about 2 MiB of libraries for one small picture).
void drawLogo(QPainter &p, const QRectF &target)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(target.topLeft());
    p.scale(target.width() / 64.0, target.height() / 64.0);
    QPen pen(QColor(0x3a, 0x33, 0x20), 3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    p.setPen(pen);

    QPainterPath sheet;
    sheet.moveTo(14, 6);
    sheet.lineTo(42, 6);
    sheet.lineTo(54, 18);
    sheet.lineTo(54, 56);
    sheet.arcTo(QRectF(50, 54, 4, 4), 0, -90);
    sheet.lineTo(14, 58);
    sheet.arcTo(QRectF(12, 54, 4, 4), -90, -90);
    sheet.lineTo(12, 8);
    sheet.arcTo(QRectF(12, 6, 4, 4), 180, -90);
    sheet.closeSubpath();
    p.setBrush(QColor(0xf6, 0xe2, 0x7a));
    p.drawPath(sheet);

    // The folded corner: filled as if closed, stroked open.
    QPainterPath fold;
    fold.moveTo(42, 6);
    fold.lineTo(42, 18);
    fold.lineTo(54, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0xcf, 0x55));
    p.drawPath(fold);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{{42, 6}, {42, 18}, {54, 18}});

    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QLineF(20, 30, 44, 30));
    p.drawLine(QLineF(20, 38, 44, 38));
    p.drawLine(QLineF(20, 46, 34, 46));
    p.restore();
}

// The logo as a picture of `side` pixels.
QImage logoImage(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    drawLogo(p, QRectF(0, 0, side, side));
    return image;
}

QUrl page(const QUrl &website, const QString &path) { return Network::endpoint(website, path).value_or(QUrl()); }

QLabel *label(QLabel *l, const QString &text, int pixelSize, QFont::Weight weight, double opacity)
{
    l->setText(text);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    l->setFont(f);
    QColor ink = PlumetTheme::ink();
    ink.setAlphaF(float(opacity));
    l->setStyleSheet(u"color: %1;"_s.arg(ink.name(QColor::HexArgb)));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setMaximumWidth(kColumnWidth);
    return l;
}

QLabel *label(const QString &text, int pixelSize, QFont::Weight weight, double opacity, QWidget *parent)
{
    return label(new QLabel(parent), text, pixelSize, weight, opacity);
}

QPushButton *accentButton(const QString &title, QWidget *parent)
{
    auto *b = new QPushButton(title, parent);
    b->setMaximumWidth(kColumnWidth);
    b->setCursor(Qt::PointingHandCursor);
    // The focus mark is the sign-in buttons' one: a 2 px ring in the highlight colour inside the
    // edge (the padding shrinks by as much, so the text does not move).
    b->setStyleSheet(u"QPushButton { background: %1; color: %2; border: none; border-radius: 10px; padding: 12px;"
                     " font-size: 14px; font-weight: 600; } QPushButton:disabled { background: %3; }"
                     " QPushButton:focus { border: 2px solid palette(highlight); padding: 10px; }"_s.arg(
                         PlumetTheme::brand().name(), PlumetTheme::ink().name(), [] {
                             QColor c = PlumetTheme::brand();
                             c.setAlphaF(0.5f);
                             return c.name(QColor::HexArgb);
                         }()));
    // Return on the focused button presses it, as Space does.
    b->setAutoDefault(true);
    return b;
}

// The scrolling page frame: a column at most kColumnWidth wide, centred, with flexible space above
// and below so that short content sits in the middle. Wrapped texts take the column's whole width:
// a wrapped label given only its preferred width is laid out for one width and drawn at another,
// which cuts its lines off.
QVBoxLayout *column(QWidget *page)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Not a stop of its own on the Tab chain: it would take the focus without showing it.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);

    auto *frame = new QWidget(scroll);
    frame->setAutoFillBackground(false);
    scroll->setWidget(frame);
    auto *centring = new QHBoxLayout(frame);
    centring->setContentsMargins(32, 24, 32, 24);
    auto *content = new QWidget(frame);
    content->setMaximumWidth(kColumnWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centring->addStretch(1);
    centring->addWidget(content, 1000);
    centring->addStretch(1);

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addStretch(1);
    return layout;
}

// The terms sentence with its two links. Tab enters it on its first link (Shift+Tab on its last),
// so that the focus it holds always shows on a link.
class TermsLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QLabel::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason)
            QLabel::focusNextPrevChild(true);
        else if (event->reason() == Qt::BacktabFocusReason)
            QLabel::focusNextPrevChild(false);
    }
};

// The brand mark: the logo fitted into 56 x 56, drawn from its paths at the painter's own scale.
class BrandMark : public QWidget
{
public:
    explicit BrandMark(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"brandMark"_s);
        setFixedSize(kBrandSide, kBrandSide);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        drawLogo(p, QRectF(rect()));
    }
};

QWidget *brandMark(QWidget *parent) { return new BrandMark(parent); }

// A white card with a 1 px border in faint ink, under a column of content.
class Card : public QWidget
{
public:
    Card(qreal radius, QWidget *parent)
        : QWidget(parent)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(inkAt(0.10), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius - 0.5, m_radius - 0.5);
    }

private:
    qreal m_radius;
};

// One e-mail list of the consent card: a 20 x 20 box level with the first line of a wrapping label,
// the whole row a tick box. The text stays the check box's own (its accessible name); the label
// only shows it.
class ConsentRow : public QCheckBox
{
public:
    static constexpr int kBox = 20;
    static constexpr int kGap = 12;
    // Room around the box for its focus ring, inside the row: a ring outside it would be cut off.
    static constexpr int kRing = 3;

    ConsentRow(const QString &text, QWidget *parent)
        : QCheckBox(text, parent)
        , m_label(new QLabel(this))
    {
        m_label->setTextFormat(Qt::PlainText);
        m_label->setText(text);
        m_label->setWordWrap(true);
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = m_label->font();
        f.setPixelSize(kBodySize);
        m_label->setFont(f);
        QPalette pal = m_label->palette();
        pal.setColor(QPalette::WindowText, inkAt(0.85));
        m_label->setPalette(pal);
        m_label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setCursor(Qt::PointingHandCursor);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return std::max(boxTop() + kBox + kRing, m_label->heightForWidth(std::max(width - textStart(), 1)));
    }
    QSize sizeHint() const override
    {
        const int width = textStart() + m_label->sizeHint().width();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override
    {
        const int width = textStart() + m_label->fontMetrics().horizontalAdvance(u"Email me"_s);
        return {width, heightForWidth(width)};
    }

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

    void resizeEvent(QResizeEvent *) override
    {
        const QRect text(textStart(), 0, std::max(width() - textStart(), 1), height());
        m_label->setGeometry(QStyle::visualRect(layoutDirection(), rect(), text));
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF box = QStyle::visualRect(layoutDirection(), rect(), QRect(kRing, boxTop(), kBox, kBox));
        const bool on = isChecked();
        const QRectF inner = box.adjusted(0.75, 0.75, -0.75, -0.75);
        p.setPen(QPen(on ? PlumetTheme::brand() : inkAt(0.32), 1.5));
        p.setBrush(on ? PlumetTheme::brand() : QColor(Qt::white));
        p.drawRoundedRect(inner, 3.25, 3.25);
        if (on) {
            QPainterPath tick;
            tick.moveTo(box.left() + 5.5, box.top() + 10.5);
            tick.lineTo(box.left() + 8.5, box.top() + 13.5);
            tick.lineTo(box.left() + 14.5, box.top() + 6.5);
            p.setPen(QPen(PlumetTheme::ink(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        }
        if (hasFocus())
            FocusMark::draw(p, box.adjusted(-kRing, -kRing, kRing, kRing), 6);
    }

private:
    // The box sits level with the first line of the label.
    int boxTop() const { return std::max(kRing, (m_label->fontMetrics().height() - kBox) / 2 + 2); }
    static constexpr int textStart() { return kRing + kBox + kGap; }

    QLabel *m_label;
};

// The success mark: a green disc with a white check that grows from half size as it fades in.
class SuccessCheckmark : public QWidget
{
public:
    explicit SuccessCheckmark(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(kCheckmarkSide + 8, kCheckmarkSide + 8);
        setAccessibleName(u"Done"_s);
    }

    // 0: half size and transparent; 1: full size and opaque. A spring overshoots 1 on the way.
    void setProgress(qreal progress)
    {
        m_progress = progress;
        update();
    }
    qreal progress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal opacity = std::clamp(m_progress, 0.0, 1.0);
        if (opacity <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setOpacity(opacity);
        const qreal scale = 0.5 + 0.5 * m_progress;
        p.translate(QRectF(rect()).center());
        p.scale(scale, scale);
        const qreal r = kCheckmarkSide / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(kSuccessGreen);
        p.drawEllipse(QPointF(0, 0), r, r);
        QPainterPath tick;
        tick.moveTo(-r * 0.42, r * 0.02);
        tick.lineTo(-r * 0.12, r * 0.32);
        tick.lineTo(r * 0.44, -r * 0.30);
        p.setPen(QPen(Qt::white, r * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }

private:
    qreal m_progress = 0;
};

} // namespace

LoginFirstFlowView::LoginFirstFlowView(GateAccount *account, PlumetStore *store, QNetworkAccessManager &network,
                                       QUrl identityUrl, QUrl marketingUrl, QUrl websiteUrl,
                                       GateController::Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_websiteUrl(std::move(websiteUrl))
{
    m_controller = new GateController(account, store, network, std::move(identityUrl), std::move(marketingUrl),
                                      std::move(callbacks), {}, this);
    setAutoFillBackground(true);
    // Ink on cream under any desktop palette; the hosting window takes the palette over.
    setPalette(FixedPalette::light(PlumetTheme::cream()));

    QPointer<GateController> gate(m_controller);
    // The page shows the logo at 96 x 96: drawn for twice that, it stays sharp at scale 2.
    m_signInScreen = new CorvaneSignInScreen(
        logoImage(192), u"Plumetta"_s, u"Sticky notes that follow you to every device."_s,
        CorvaneProviderButtonStyle::light(PlumetTheme::brand()), m_controller->displayedSignInPhase(),
        page(m_websiteUrl, u"/privacy/plumetta"_s), page(m_websiteUrl, u"/terms/plumetta"_s),
        [gate](ProviderHint provider) {
            if (gate)
                gate->startSignIn(provider);
        },
        [gate] {
            if (gate)
                gate->cancelSignIn();
        },
        [gate] {
            if (gate)
                gate->retry();
        },
        this);

    // The welcome and the demonstration are built when they are first shown: a first run signed out
    // may never reach them, and the window it opens then costs the memory of one page.
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_signInScreen);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    connect(m_controller, &GateController::stepChanged, this, &LoginFirstFlowView::showStep);
    connect(m_controller, &GateController::signInPhaseChanged, this, &LoginFirstFlowView::showSignInPhase);
    connect(m_controller, &GateController::welcomeChanged, this, &LoginFirstFlowView::showWelcome);
    connect(m_controller, &GateController::demoChanged, this, &LoginFirstFlowView::showDemo);
}

LoginFirstFlowView::~LoginFirstFlowView()
{
    // Closing the window on the demonstration counts as having seen it.
    leaveDemo();
}

QString LoginFirstFlowView::termsRichText(const QString &sentence, const QUrl &termsUrl, const QUrl &privacyUrl)
{
    struct Link
    {
        QString phrase;
        QUrl url;
        qsizetype at = -1;
    };
    Link links[] = {{u"Terms of Service"_s, termsUrl}, {u"Privacy Policy"_s, privacyUrl}};
    for (Link &l : links) {
        if (l.url.isValid() && !l.url.isEmpty())
            l.at = sentence.indexOf(l.phrase);
    }
    QString html;
    qsizetype pos = 0;
    while (pos < sentence.size()) {
        const Link *next = nullptr;
        for (const Link &l : links) {
            if (l.at >= pos && (!next || l.at < next->at))
                next = &l;
        }
        if (!next) {
            html += sentence.mid(pos).toHtmlEscaped();
            break;
        }
        html += sentence.mid(pos, next->at - pos).toHtmlEscaped();
        html += u"<a href=\""_s + next->url.toString(QUrl::FullyEncoded).toHtmlEscaped() + u"\" style=\"color: "_s
            + PlumetTheme::ink().name() + u"; text-decoration: none;\">"_s + next->phrase.toHtmlEscaped() + u"</a>"_s;
        pos = next->at + next->phrase.size();
    }
    return html;
}

QWidget *LoginFirstFlowView::welcomePage()
{
    if (!m_welcomePage) {
        m_stack->addWidget(makeWelcomePage());
        showWelcome();
    }
    return m_welcomePage;
}

QWidget *LoginFirstFlowView::demoPage()
{
    if (!m_demoPage) {
        m_stack->addWidget(makeDemoPage());
        showDemo();
    }
    return m_demoPage;
}

QWidget *LoginFirstFlowView::makeWelcomePage()
{
    m_welcomePage = new QWidget(this);
    QVBoxLayout *layout = column(m_welcomePage);
    auto *header = new QVBoxLayout;
    header->setSpacing(12);
    header->addWidget(brandMark(m_welcomePage), 0, Qt::AlignHCenter);
    header->addWidget(label(u"Welcome to Plumetta"_s, kTitleSize, QFont::Bold, 1.0, m_welcomePage));
    layout->addLayout(header);
    m_notRemembered = label(u"No keyring was set up to keep your sign-in, so Plumetta will not remember it: you stay "
                            u"signed in until Plumetta quits."_s,
                            kBodySize, QFont::Normal, 0.72, m_welcomePage);
    m_notRemembered->setObjectName(u"signInNotRemembered"_s);
    // The column's whole width: aligned in it, the wrapped text would get the height of a wider
    // line than it is laid out in, and lose its last lines.
    layout->addWidget(m_notRemembered);

    auto *termsCard = new Card(10, m_welcomePage);
    termsCard->setObjectName(u"termsCard"_s);
    termsCard->setMaximumWidth(kColumnWidth);
    auto *termsLayout = new QVBoxLayout(termsCard);
    termsLayout->setContentsMargins(14, 14, 14, 14);
    auto *terms = label(new TermsLabel(termsCard),
                        termsRichText(WelcomeConsentClient::termsSentence, page(m_websiteUrl, u"/terms/plumetta"_s),
                                      page(m_websiteUrl, u"/privacy/plumetta"_s)),
                        kBodySize, QFont::Normal, 0.72);
    terms->setObjectName(u"termsText"_s);
    terms->setTextFormat(Qt::RichText);
    terms->setOpenExternalLinks(true);
    // Its two links are reached with Tab and opened with Return, as with the mouse.
    terms->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    termsLayout->addWidget(terms);
    layout->addWidget(termsCard);

    auto *consentCard = new Card(14, m_welcomePage);
    consentCard->setObjectName(u"consentCard"_s);
    consentCard->setMaximumWidth(kColumnWidth);
    auto *rows = new QVBoxLayout(consentCard);
    rows->setContentsMargins(14, 14, 14, 14);
    rows->setSpacing(12);
    m_appBox = new ConsentRow(WelcomeConsentClient::appListLabel, consentCard);
    m_studioBox = new ConsentRow(WelcomeConsentClient::studioListLabel, consentCard);
    for (QCheckBox *box : {m_appBox, m_studioBox})
        rows->addWidget(box);
    layout->addWidget(consentCard);
    QPointer<GateController> gate(m_controller);
    // Every change of a box counts, not only a click: a screen reader's toggle action, or a
    // script's, changes the state without one. The page setting a box to the gate's own choice
    // changes nothing there.
    connect(m_appBox, &QCheckBox::toggled, this, [gate](bool on) {
        if (gate)
            gate->setAppOptIn(on);
    });
    connect(m_studioBox, &QCheckBox::toggled, this, [gate](bool on) {
        if (gate)
            gate->setStudioOptIn(on);
    });
    auto *cont = accentButton(u"Continue"_s, m_welcomePage);
    cont->setObjectName(u"continueButton"_s);
    // Return is taken by the page (keyPressEvent), so that only a key pressed on it continues.
    cont->setAutoDefault(false);
    m_continueButton = cont;
    connect(cont, &QPushButton::clicked, this, [gate] {
        if (gate)
            gate->continueWelcome();
    });
    layout->addWidget(cont);
    layout->addStretch(1);
    return m_welcomePage;
}

QWidget *LoginFirstFlowView::makeDemoPage()
{
    m_demoPage = new QWidget(this);
    auto *stack = new QStackedWidget(m_demoPage);
    auto *outer = new QVBoxLayout(m_demoPage);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(stack);
    QWidget *compose = makeComposePage(stack);
    QWidget *celebrate = makeCelebratePage(stack);
    stack->addWidget(compose);
    stack->addWidget(celebrate);
    return m_demoPage;
}

QWidget *LoginFirstFlowView::makeComposePage(QWidget *stack)
{
    m_composePage = new QWidget(stack);
    QVBoxLayout *compose = column(m_composePage);
    auto *header = new QVBoxLayout;
    header->setSpacing(12);
    header->addWidget(brandMark(m_composePage), 0, Qt::AlignHCenter);
    header->addWidget(label(u"Create your first Plumet"_s, kTitleSize, QFont::Bold, 1.0, m_composePage));
    header->addWidget(label(u"Type anything you want to keep handy. It follows you to every device."_s, kBodySize,
                            QFont::Normal, 0.72, m_composePage));
    compose->addLayout(header);
    compose->addWidget(makeDemoEditor());
    m_postButton = accentButton(u"Post it"_s, m_composePage);
    m_postButton->setObjectName(u"postButton"_s);
    m_postButton->setEnabled(false);
    compose->addWidget(m_postButton);
    compose->addStretch(1);
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { m_postButton->setEnabled(!m_editor->toPlainText().trimmed().isEmpty()); });
    connect(m_postButton, &QAbstractButton::clicked, this,
            [this] { m_controller->postFirstDemoPlumet(m_editor->toPlainText()); });
    return m_composePage;
}

QPlainTextEdit *LoginFirstFlowView::makeDemoEditor()
{
    m_editor = new QPlainTextEdit(m_composePage);
    m_editor->setObjectName(u"demoEditor"_s);
    m_editor->setPlaceholderText(u"A grocery list, a big idea, a phone number\u2026"_s);
    m_editor->setFixedHeight(140);
    // Tab goes on to "Post it" instead of into the note: otherwise the keyboard cannot leave it.
    m_editor->setTabChangesFocus(true);
    m_editor->setMaximumWidth(kColumnWidth);
    m_editor->setStyleSheet(u"QPlainTextEdit { background: #ffe86b; color: %1; border: 1px solid rgba(224,191,51,115);"
                            " border-radius: 12px; padding: 10px; font-size: %2px; }"_s.arg(PlumetTheme::ink().name())
                                .arg(kEditorSize));
    QPalette editorPalette = m_editor->palette();
    editorPalette.setColor(QPalette::PlaceholderText, inkAt(0.35));
    m_editor->setPalette(editorPalette);
    return m_editor;
}

QWidget *LoginFirstFlowView::makeCelebratePage(QWidget *stack)
{
    m_celebratePage = new QWidget(stack);
    QVBoxLayout *celebrate = column(m_celebratePage);
    m_checkmark = new SuccessCheckmark(m_celebratePage);
    m_checkmark->setObjectName(u"checkmark"_s);
    auto *success = new QVBoxLayout;
    success->setSpacing(12);
    success->addWidget(m_checkmark, 0, Qt::AlignHCenter);
    m_liveTitle = label(u"Your first Plumet is live."_s, kTitleSize, QFont::Bold, 1.0, m_celebratePage);
    success->addWidget(m_liveTitle);
    m_syncingLine
        = label(u"It's already syncing to your other devices."_s, kBodySize, QFont::Normal, 0.72, m_celebratePage);
    success->addWidget(m_syncingLine);
    celebrate->addLayout(success);
    celebrate->addWidget(makePointerCard());
    celebrate->addWidget(makeGotItButton());
    celebrate->addStretch(1);
    return m_celebratePage;
}

QWidget *LoginFirstFlowView::makePointerCard()
{
    auto *card = new QWidget(m_celebratePage);
    card->setObjectName(u"pointerCard"_s);
    card->setMaximumWidth(kColumnWidth);
    card->setStyleSheet(u"#pointerCard { background: rgba(255,217,61,46); border: 1px solid rgba(255,217,61,128);"
                        " border-radius: 14px; }"_s);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(18, 18, 18, 18);
    cardLayout->setSpacing(10);
    cardLayout->addWidget(label(u"\u2191"_s, 22, QFont::Bold, 1.0, card));
    // The last two words are held together: a narrow card never leaves one alone on a line.
    auto *lives = label(u"Plumetta lives in your\u00a0tray"_s, 15, QFont::DemiBold, 1.0, card);
    lives->setObjectName(u"livesInTray"_s);
    cardLayout->addWidget(lives);
    cardLayout->addWidget(label(u"Click the note icon in the tray of your panel to open your Plumets anytime."_s,
                                kBodySize, QFont::Normal, 0.72, card));
    return card;
}

QAbstractButton *LoginFirstFlowView::makeGotItButton()
{
    auto *gotIt = accentButton(u"Got it"_s, m_celebratePage);
    gotIt->setObjectName(u"gotItButton"_s);
    gotIt->setDefault(true);
    m_gotItButton = gotIt;
    connect(gotIt, &QAbstractButton::clicked, this, [this] { m_controller->finishDemo(); });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), m_celebratePage);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, gotIt, &QAbstractButton::click);
    }
    return gotIt;
}

void LoginFirstFlowView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    m_controller->appeared();
    if (m_controller->step() == GateController::GateStep::signIn)
        showStep(GateController::GateStep::signIn);
}

void LoginFirstFlowView::showStep(GateController::GateStep step)
{
    if (step != GateController::GateStep::firstPlumet)
        leaveDemo();
    switch (step) {
    case GateController::GateStep::signIn:
        m_stack->setCurrentWidget(m_signInScreen);
        showSignInPhase();
        m_controller->signInScreenAppeared();
        break;
    case GateController::GateStep::welcome:
        m_stack->setCurrentWidget(welcomePage());
        // No button has the focus: a key still pressed from before cannot answer a page the user
        // has not seen. The page itself takes it (it is no Tab stop), for its Return.
        m_welcomeReturnPressed = false;
        m_welcomePage->setFocus(Qt::OtherFocusReason);
        m_controller->welcomeAppeared();
        break;
    case GateController::GateStep::firstPlumet:
        m_stack->setCurrentWidget(demoPage());
        m_demoShown = true;
        QTimer::singleShot(150, m_editor, [editor = m_editor] { editor->setFocus(); });
        break;
    }
}

bool LoginFirstFlowView::isWelcomeReturn(const QKeyEvent *event) const
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_welcomePage
        && m_stack->currentWidget() == m_welcomePage && m_welcomePage->isVisible();
}

// Return on the welcome page (its own focus, a check box or Continue) continues, but only a
// keystroke that began on the page: a repeat of a key held from before, or the release of a key
// pressed before the page appeared, does nothing.
void LoginFirstFlowView::keyPressEvent(QKeyEvent *event)
{
    if (!isWelcomeReturn(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (!event->isAutoRepeat())
        m_welcomeReturnPressed = true;
    event->accept();
}

void LoginFirstFlowView::keyReleaseEvent(QKeyEvent *event)
{
    if (!isWelcomeReturn(event)) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || !m_welcomeReturnPressed)
        return;
    m_welcomeReturnPressed = false;
    m_continueButton->click();
}

void LoginFirstFlowView::showSignInPhase() { m_signInScreen->setPhase(m_controller->displayedSignInPhase()); }

void LoginFirstFlowView::showWelcome()
{
    if (!m_welcomePage)
        return; // shown as the controller has it when it is built
    m_notRemembered->setVisible(m_controller->signInLastsUntilQuit());
    const QSet<QString> visible = m_controller->visibleMarketingLists();
    m_appBox->setVisible(visible.contains(WelcomeConsentClient::appList));
    m_studioBox->setVisible(visible.contains(WelcomeConsentClient::studioList));
    m_appBox->setChecked(m_controller->appOptIn());
    m_studioBox->setChecked(m_controller->studioOptIn());
}

void LoginFirstFlowView::showDemo()
{
    if (!m_demoPage)
        return; // shown as the controller has it when it is built
    auto *stack = qobject_cast<QStackedWidget *>(m_composePage->parentWidget());
    if (m_controller->demoPhase() == GateController::DemoPhase::compose) {
        stack->setCurrentWidget(m_composePage);
        return;
    }
    stack->setCurrentWidget(m_celebratePage);
    // A note that could not be created is not celebrated: only the pointer card and "Got it".
    const bool created = m_controller->demoPlumetCreated();
    m_checkmark->setVisible(created);
    m_liveTitle->setVisible(created);
    m_syncingLine->setVisible(created);
    m_gotItButton->setFocus();
    if (!created)
        return;
    // Grows from half size and fades in, with a spring's overshoot, a tenth of a second after
    // the page appears.
    auto *mark = static_cast<SuccessCheckmark *>(m_checkmark);
    mark->setProgress(0);
    auto *grow = new QVariantAnimation(mark);
    grow->setStartValue(0.0);
    grow->setEndValue(1.0);
    grow->setDuration(450);
    grow->setEasingCurve(QEasingCurve(QEasingCurve::OutBack));
    connect(grow, &QVariantAnimation::valueChanged, mark, [mark](const QVariant &v) { mark->setProgress(v.toReal()); });
    QTimer::singleShot(100, grow, [grow] { grow->start(QAbstractAnimation::DeleteWhenStopped); });
}

void LoginFirstFlowView::leaveDemo()
{
    if (!m_demoShown)
        return;
    m_demoShown = false;
    m_controller->demoDisappeared();
}
