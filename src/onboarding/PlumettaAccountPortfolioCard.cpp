/*
 * Builds the signed-in account card: a faded e-mail line, a note shown when the sign-in is held
 * only in memory, and a link to the web site's account page. refresh re-reads all three from the
 * backend, once at construction and on every accountChanged. The card hides itself while signed
 * out, and paintEvent draws its rounded brand-coloured face behind the children.
 */
#include "onboarding/PlumettaAccountPortfolioCard.h"

#include "notes/PlumetTheme.h"
#include "onboarding/SettingsBackend.h"
#include "onboarding/SettingsLinks.h"
#include "ui/ElidedLabel.h"
#include "ui/LinkButton.h"
#include "ui/PanelLabel.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

PlumettaAccountPortfolioCard::PlumettaAccountPortfolioCard(SettingsBackend *backend, QWidget *parent)
    : QWidget(parent)
    , m_backend(backend)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    QColor faded = PlumetTheme::ink();
    // 0.72 alpha softens the ink. HexArgb below keeps that alpha in the style sheet, because
    // QColor::name() without it drops the alpha channel.
    faded.setAlphaF(0.72);
    auto *email = new ElidedLabel(this);
    // A long address keeps its domain; the whole of it is the tooltip.
    email->setElide(ElidedLabel::Elide::keepingDomain);
    m_email = email;
    m_email->setObjectName(QStringLiteral("signedInAs"));
    alignLeading(m_email);
    QFont emailFont = font();
    emailFont.setPixelSize(12);
    m_email->setFont(emailFont);
    m_email->setStyleSheet(QStringLiteral("color: %1;").arg(faded.name(QColor::HexArgb)));
    layout->addWidget(m_email);

    // Said here, once, where the account is named: without a keyring nothing keeps the sign-in.
    m_lastsUntilQuit = new QLabel(
        QStringLiteral("This sign-in lasts until Plumetta quits, because no keyring is set up to keep it."), this);
    m_lastsUntilQuit->setObjectName(QStringLiteral("signInLastsUntilQuit"));
    m_lastsUntilQuit->setWordWrap(true);
    m_lastsUntilQuit->setFont(emailFont);
    // Reuses the e-mail's colour rule, so both lines share the same faded ink.
    m_lastsUntilQuit->setStyleSheet(m_email->styleSheet());
    layout->addWidget(m_lastsUntilQuit);

    // With no web site configured, page() is an empty QUrl and the host is empty. refresh then
    // hides the link, so that label is never seen.
    const QString host = SettingsLinks::page(QStringLiteral("/account")).host();
    m_manage = new LinkButton(QStringLiteral("Manage at %1/account \u2197").arg(host), this);
    m_manage->setObjectName(QStringLiteral("manageAccount"));
    QFont manageFont = font();
    manageFont.setPixelSize(12);
    manageFont.setWeight(QFont::DemiBold);
    m_manage->setFont(manageFont);
    m_manage->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 2px 4px; }")
            .arg(PlumetTheme::ink().name()));
    // Its focus ring is drawn to read on the card's face, whatever the desktop's palette.
    QPalette onCard = m_manage->palette();
    onCard.setColor(QPalette::Window, PlumetTheme::brand());
    m_manage->setPalette(onCard);
    layout->addSpacing(2);
    layout->addWidget(m_manage, 0, Qt::AlignLeft);
    connect(m_manage, &QPushButton::clicked, this, [] { SettingsLinks::open(QStringLiteral("/account")); });

    if (backend)
        connect(backend, &SettingsBackend::accountChanged, this, &PlumettaAccountPortfolioCard::refresh);
    // Sets the first visibility and texts before any signal arrives. With no backend the card
    // stays hidden for good.
    refresh();
}

void PlumettaAccountPortfolioCard::refresh()
{
    const bool signedIn = m_backend && m_backend->isAuthenticated();
    setVisible(signedIn);
    // An empty e-mail hides the line rather than showing a bare "Signed in as ".
    const QString email = signedIn ? m_backend->accountEmail() : QString();
    m_email->setText(QStringLiteral("Signed in as %1").arg(email));
    m_email->setToolTip(email);
    m_email->setVisible(!email.isEmpty());
    // Without a web site the link would open nothing.
    m_manage->setVisible(SettingsLinks::isAvailable());
    // signedIn comes first so the backend, a QPointer that may be null, is only called when it
    // exists.
    m_lastsUntilQuit->setVisible(signedIn && m_backend->signInLastsUntilQuit());
}

void PlumettaAccountPortfolioCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Radius 10 on the full widget rectangle, antialiased so the corners blend into whatever is
    // behind the card.
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, PlumetTheme::brand());
}
