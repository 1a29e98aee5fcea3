/*
 * Builds the three provider buttons and the cancel text button in one vertical layout, and routes
 * their clicks through handlers that read m_busy when the click arrives. setBusy is the only place
 * the busy state changes. It enables or disables the provider buttons, shows cancel only while
 * busy with a callback, and moves keyboard focus between the chosen button and cancel. The
 * constructor ends by calling setBusy, so the initial state goes through the same rules.
 */
#include "account/ui/CorvaneProviderButtons.h"

#include "account/ui/GoogleGGlyph.h"
#include "account/ui/SignInButton.h"
#include "account/ui/SignInSymbols.h"
#include "account/ui/SignInTextButton.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kButtonSpacing = 10;
constexpr int kButtonHeight = 48;
constexpr int kTextSize = 14;
constexpr int kCancelTextSize = 13;
constexpr QSizeF kGoogleGlyphSize{18, 18};
// Only the Apple button fades while busy; the other two keep their colours and only ignore taps.
constexpr qreal kAppleBusyOpacity = 0.55;
} // namespace

CorvaneProviderButtons::CorvaneProviderButtons(const CorvaneProviderButtonStyle &style, bool isBusy,
                                               std::function<void()> onCancelPending,
                                               std::function<void(ProviderHint)> onTap, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kButtonSpacing);

    SignInButton *apple = addProviderButton(tr("Sign in with Apple"), ProviderHint::apple);
    apple->setObjectName(QStringLiteral("appleButton"));
    apple->setColours(style.appleFill(), style.appleForeground());
    apple->setDisabledOpacity(kAppleBusyOpacity);
    // The colour is captured by value, so the painter closure does not depend on the style
    // argument outliving the constructor.
    apple->setSymbol(SignInSymbols::kAppleMarkSize, [colour = style.appleForeground()](QPainter &p, const QRectF &r) {
        SignInSymbols::drawAppleMark(p, r, colour);
    });

    SignInButton *google = addProviderButton(tr("Sign in with Google"), ProviderHint::google);
    google->setObjectName(QStringLiteral("googleButton"));
    google->setColours(style.googleFill(), style.googleText(), style.googleBorder());
    // The glyph paints from its own origin, so the painter is moved to the symbol rectangle and
    // restored afterwards to leave the rest of the button's painting unshifted.
    google->setSymbol(kGoogleGlyphSize, [](QPainter &p, const QRectF &r) {
        p.save();
        p.translate(r.topLeft());
        GoogleGGlyph::paint(p, r.size());
        p.restore();
    });

    SignInButton *email = addProviderButton(tr("Continue with email"), ProviderHint::email);
    email->setObjectName(QStringLiteral("emailButton"));
    email->setColours(style.emailFill(), style.emailForeground());
    email->setSymbol(SignInSymbols::kEnvelopeSize, [colour = style.emailForeground()](QPainter &p, const QRectF &r) {
        SignInSymbols::drawEnvelope(p, r, colour);
    });

    m_cancel = new SignInTextButton(tr("Cancel sign-in"), style.cancelText(), 2, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setFont(CorvaneProviderButtonStyle::font(kCancelTextSize, QFont::Medium));
    // Cancel is added last, below the three provider buttons. AlignHCenter keeps it at its own
    // width instead of stretching it.
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        // A copy: the host may end the busy state, and with it this callback, while it runs.
        const std::function<void()> cancel = m_onCancelPending;
        // The busy state is checked at click time, so a click that arrives after setBusy(false)
        // does nothing.
        if (m_busy && cancel)
            cancel();
    });

    setBusy(isBusy, std::move(onCancelPending));
}

SignInButton *CorvaneProviderButtons::addProviderButton(const QString &text, ProviderHint hint)
{
    auto *button = new SignInButton(text, this);
    button->setFont(CorvaneProviderButtonStyle::font(kTextSize, QFont::DemiBold));
    button->setMinimumButtonHeight(kButtonHeight);
    layout()->addWidget(button);
    m_providerButtons.append(button);
    // hint is captured by value, so each button reports its own provider.
    connect(button, &QAbstractButton::clicked, this, [this, hint] {
        const std::function<void(ProviderHint)> tap = m_onTap;
        // Taps are refused while busy on top of the buttons being disabled. m_onTap is copied for
        // the same reason as the cancel callback.
        if (!m_busy && tap)
            tap(hint);
    });
    return button;
}

void CorvaneProviderButtons::setBusy(bool isBusy, std::function<void()> onCancelPending)
{
    m_busy = isBusy;
    // The callback is stored before the visibility check below, because that check tests the new
    // callback.
    m_onCancelPending = std::move(onCancelPending);
    // A button chosen from the keyboard hands the focus to "Cancel sign-in", and gets it back when
    // the sign-in ends, so the keyboard never lands on a hidden or disabled button.
    SignInButton *focused = nullptr;
    // Focus is read before any button is disabled, since disabling a focused widget moves the
    // focus away.
    for (SignInButton *button : std::as_const(m_providerButtons)) {
        if (button->hasFocus())
            focused = button;
    }
    const bool cancelHadFocus = m_cancel->hasFocus();
    for (SignInButton *button : std::as_const(m_providerButtons))
        button->setEnabled(!isBusy);
    // Never disabled: it exists only while there is something to cancel.
    m_cancel->setVisible(isBusy && m_onCancelPending);
    if (focused) {
        m_lastChosen = focused;
        // isVisibleTo(this) tests cancel against this widget alone, so focus moves to it even
        // while the whole widget is not yet on screen.
        if (m_cancel->isVisibleTo(this))
            m_cancel->setFocus(Qt::TabFocusReason);
    } else if (cancelHadFocus && !isBusy) {
        SignInButton *back = m_lastChosen ? m_lastChosen.data() : m_providerButtons.value(0);
        if (back)
            back->setFocus(Qt::TabFocusReason);
    }
}
