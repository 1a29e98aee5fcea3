#include "onboarding/LoginFirstFlowView.h"

#include "account/ui/CorvaneProviderButtonStyle.h"
#include "account/ui/CorvaneSignInScreen.h"
#include "notes/PlumetTheme.h"
#include "platform/Network.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kColumnWidth = 380;

QUrl page(const QUrl &website, const QString &path)
{
    return Network::endpoint(website, path).value_or(QUrl());
}

QLabel *label(const QString &text, int pointSize, bool bold, double opacity, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    QColor ink = PlumetTheme::ink();
    ink.setAlphaF(float(opacity));
    l->setStyleSheet(u"color: %1;"_s.arg(ink.name(QColor::HexArgb)));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setMaximumWidth(kColumnWidth);
    return l;
}

QPushButton *accentButton(const QString &title, QWidget *parent)
{
    auto *b = new QPushButton(title, parent);
    b->setMaximumWidth(kColumnWidth);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(u"QPushButton { background: %1; color: %2; border: none; border-radius: 10px; padding: 12px;"
                     " font-weight: 600; } QPushButton:disabled { background: %3; }"_s.arg(
                         PlumetTheme::brand().name(), PlumetTheme::ink().name(),
                         [] {
                             QColor c = PlumetTheme::brand();
                             c.setAlphaF(0.5f);
                             return c.name(QColor::HexArgb);
                         }()));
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

// Fixed-size pieces (the logo, the check boxes) sit in the middle of the column.
void addCentred(QVBoxLayout *layout, QWidget *w)
{
    layout->addWidget(w, 0, Qt::AlignHCenter);
}

QLabel *brandMark(QWidget *parent)
{
    auto *logo = new QLabel(parent);
    const QPixmap mark(u":/icons/plumetta.svg"_s);
    if (!mark.isNull())
        logo->setPixmap(mark.scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setFixedSize(56, 56);
    return logo;
}

} // namespace

LoginFirstFlowView::LoginFirstFlowView(GateAccount *account, PlumetStore *store, QNetworkAccessManager &network,
                                       QUrl identityUrl, QUrl marketingUrl, QUrl websiteUrl,
                                       GateController::Callbacks callbacks, QWidget *parent)
    : QWidget(parent), m_websiteUrl(std::move(websiteUrl))
{
    m_controller = new GateController(account, store, network, std::move(identityUrl), std::move(marketingUrl),
                                      std::move(callbacks), this);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PlumetTheme::cream());
    setPalette(pal);

    QPointer<GateController> gate(m_controller);
    m_signInScreen = new CorvaneSignInScreen(
        QImage(u":/icons/plumetta.svg"_s), u"Plumetta"_s, u"Sticky notes that follow you to every device."_s,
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

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_signInScreen);
    m_stack->addWidget(makeWelcomePage());
    m_stack->addWidget(makeDemoPage());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    connect(m_controller, &GateController::stepChanged, this, &LoginFirstFlowView::showStep);
    connect(m_controller, &GateController::signInPhaseChanged, this, &LoginFirstFlowView::showSignInPhase);
    connect(m_controller, &GateController::welcomeChanged, this, &LoginFirstFlowView::showWelcome);
    connect(m_controller, &GateController::demoChanged, this, &LoginFirstFlowView::showDemo);
    showWelcome();
    showDemo();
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

QWidget *LoginFirstFlowView::makeWelcomePage()
{
    m_welcomePage = new QWidget(this);
    QVBoxLayout *layout = column(m_welcomePage);
    addCentred(layout, brandMark(m_welcomePage));
    layout->addWidget(label(u"Welcome to Plumetta"_s, 20, true, 1.0, m_welcomePage));
    auto *terms = label(termsRichText(WelcomeConsentClient::termsSentence, page(m_websiteUrl, u"/terms/plumetta"_s),
                                      page(m_websiteUrl, u"/privacy/plumetta"_s)),
                        13, false, 0.72, m_welcomePage);
    terms->setObjectName(u"termsText"_s);
    terms->setTextFormat(Qt::RichText);
    terms->setOpenExternalLinks(true);
    layout->addWidget(terms);
    m_appBox = new QCheckBox(WelcomeConsentClient::appListLabel, m_welcomePage);
    m_studioBox = new QCheckBox(WelcomeConsentClient::studioListLabel, m_welcomePage);
    for (QCheckBox *box : {m_appBox, m_studioBox}) {
        box->setMaximumWidth(kColumnWidth);
        layout->addWidget(box, 0, Qt::AlignHCenter);
    }
    QPointer<GateController> gate(m_controller);
    connect(m_appBox, &QCheckBox::clicked, this, [gate] {
        if (gate)
            gate->toggleAppOptIn();
    });
    connect(m_studioBox, &QCheckBox::clicked, this, [gate] {
        if (gate)
            gate->toggleStudioOptIn();
    });
    auto *cont = accentButton(u"Continue"_s, m_welcomePage);
    cont->setObjectName(u"continueButton"_s);
    // Return goes on from the page, as it does from the demonstration's success page.
    cont->setDefault(true);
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

    m_composePage = new QWidget(stack);
    QVBoxLayout *compose = column(m_composePage);
    addCentred(compose, brandMark(m_composePage));
    compose->addWidget(label(u"Create your first Plumet"_s, 20, true, 1.0, m_composePage));
    compose->addWidget(label(u"Type anything you want to keep handy. It follows you to every device."_s, 13, false,
                              0.72, m_composePage));
    m_editor = new QPlainTextEdit(m_composePage);
    m_editor->setObjectName(u"demoEditor"_s);
    m_editor->setPlaceholderText(u"A grocery list, a big idea, a phone number\u2026"_s);
    m_editor->setFixedHeight(140);
    // Tab goes on to "Post it" instead of into the note: otherwise the keyboard cannot leave it.
    m_editor->setTabChangesFocus(true);
    m_editor->setMaximumWidth(kColumnWidth);
    m_editor->setStyleSheet(u"QPlainTextEdit { background: #ffe86b; color: %1; border: 1px solid rgba(224,191,51,115);"
                            " border-radius: 12px; padding: 10px; }"_s.arg(PlumetTheme::ink().name()));
    compose->addWidget(m_editor);
    m_postButton = accentButton(u"Post it"_s, m_composePage);
    m_postButton->setObjectName(u"postButton"_s);
    m_postButton->setEnabled(false);
    compose->addWidget(m_postButton);
    compose->addStretch(1);
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { m_postButton->setEnabled(!m_editor->toPlainText().trimmed().isEmpty()); });
    connect(m_postButton, &QAbstractButton::clicked, this, [this] { m_controller->postFirstDemoPlumet(m_editor->toPlainText()); });

    m_celebratePage = new QWidget(stack);
    QVBoxLayout *celebrate = column(m_celebratePage);
    m_checkmark = label(u"\u2714"_s, 40, true, 1.0, m_celebratePage);
    m_checkmark->setObjectName(u"checkmark"_s);
    m_checkmark->setStyleSheet(u"color: #33c759;"_s);
    addCentred(celebrate, m_checkmark);
    m_liveTitle = label(u"Your first Plumet is live."_s, 20, true, 1.0, m_celebratePage);
    celebrate->addWidget(m_liveTitle);
    m_syncingLine = label(u"It's already syncing to your other devices."_s, 13, false, 0.72, m_celebratePage);
    celebrate->addWidget(m_syncingLine);
    auto *card = new QWidget(m_celebratePage);
    card->setObjectName(u"pointerCard"_s);
    card->setMaximumWidth(kColumnWidth);
    card->setStyleSheet(u"#pointerCard { background: rgba(255,217,61,46); border: 1px solid rgba(255,217,61,128);"
                        " border-radius: 14px; }"_s);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(18, 18, 18, 18);
    cardLayout->setSpacing(10);
    cardLayout->addWidget(label(u"\u2191"_s, 22, true, 1.0, card));
    cardLayout->addWidget(label(u"Plumetta lives in your tray"_s, 15, true, 1.0, card));
    cardLayout->addWidget(label(u"Click the note icon in the tray of your panel to open your Plumets anytime."_s,
                                13, false, 0.72, card));
    celebrate->addWidget(card);
    auto *gotIt = accentButton(u"Got it"_s, m_celebratePage);
    gotIt->setObjectName(u"gotItButton"_s);
    gotIt->setDefault(true);
    m_gotItButton = gotIt;
    celebrate->addWidget(gotIt);
    celebrate->addStretch(1);
    connect(gotIt, &QAbstractButton::clicked, this, [this] { m_controller->finishDemo(); });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), m_celebratePage);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, gotIt, &QAbstractButton::click);
    }

    stack->addWidget(m_composePage);
    stack->addWidget(m_celebratePage);
    return m_demoPage;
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
        m_stack->setCurrentWidget(m_welcomePage);
        m_continueButton->setFocus();
        m_controller->welcomeAppeared();
        break;
    case GateController::GateStep::firstPlumet:
        m_stack->setCurrentWidget(m_demoPage);
        m_demoShown = true;
        QTimer::singleShot(150, m_editor, [editor = m_editor] { editor->setFocus(); });
        break;
    }
}

void LoginFirstFlowView::showSignInPhase()
{
    m_signInScreen->setPhase(m_controller->displayedSignInPhase());
}

void LoginFirstFlowView::showWelcome()
{
    const QSet<QString> visible = m_controller->visibleMarketingLists();
    m_appBox->setVisible(visible.contains(WelcomeConsentClient::appList));
    m_studioBox->setVisible(visible.contains(WelcomeConsentClient::studioList));
    m_appBox->setChecked(m_controller->appOptIn());
    m_studioBox->setChecked(m_controller->studioOptIn());
}

void LoginFirstFlowView::showDemo()
{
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
    auto *effect = new QGraphicsOpacityEffect(m_checkmark);
    effect->setOpacity(0);
    m_checkmark->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", m_checkmark);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(450);
    fade->setEasingCurve(QEasingCurve::OutBack);
    QTimer::singleShot(100, fade, [fade] { fade->start(QAbstractAnimation::DeleteWhenStopped); });
}

void LoginFirstFlowView::leaveDemo()
{
    if (!m_demoShown)
        return;
    m_demoShown = false;
    m_controller->demoDisappeared();
}
