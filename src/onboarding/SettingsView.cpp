/*
 * Builds the Settings form as a fixed-size scrolling column of group boxes: account, sync,
 * general, an empty slot for an auto-plumet section, privacy, updates, help and footer. Refresh
 * methods keep it in step with a SettingsBackend; they run on the backend's signals and on every
 * show the application makes itself. Sign-in, reset and diagnostic upload start through Tasks with
 * the backend as context, so they can finish after the form is gone. Each checks a QPointer before
 * touching the form again. The result sheets are built on first use and reused. Delay is how the
 * "Copied" label gets turned back.
 */
#include "onboarding/SettingsView.h"

#include "account/ui/CorvaneProviderButtons.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/DiagnosticLogger.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"
#include "foundation/Tasks.h"
#include "notes/PlumetTheme.h"
#include "onboarding/PlumettaAccountPortfolioCard.h"
#include "onboarding/SettingsBackend.h"
#include "onboarding/SettingsFooter.h"
#include "onboarding/SettingsLinks.h"
#include "onboarding/SettingsSheet.h"
#include "onboarding/SettingsWidgets.h"
#include "platform/LoginItem.h"
#include "platform/Preferences.h"
#include "telemetry/Analytics.h"
#include "telemetry/DiagnosticUploader.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "ui/ButtonSpinner.h"
#include "ui/ElidedLabel.h"
#include "ui/FixedPalette.h"
#include "ui/ShortDateTime.h"
#include "ui/TextLines.h"
#include "ui/WrappingCheckBox.h"

#include "platform/Version.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace SettingsWidgets;

namespace {

// The beta and diagnostics keys are written here. The analytics key is only read, for its toggle's
// starting state, while changes go through Analytics::setOptedOut.
const QString kBetaKey = QStringLiteral("plumetta.updates.betaEnabled");
const QString kDiagnosticsKey = QStringLiteral("plumetta.diagnosticsEnabled");
const QString kAnalyticsOptOutKey = QStringLiteral("plumetta.analytics.optOut");

const Log &diagnosticsLog()
{
    // A function-local static, created on first use and shared by every view.
    static const Log log(QStringLiteral("diagnostics"));
    return log;
}

// The controls Tab stops at under `container`, in the order they were made.
QList<QWidget *> tabStops(QWidget *container)
{
    QList<QWidget *> stops;
    // findChildren searches recursively, so controls inside nested rows count. StrongFocus
    // includes the TabFocus bit; ClickFocus and NoFocus widgets are skipped. Hidden controls are
    // kept.
    const QList<QWidget *> children = container->findChildren<QWidget *>();
    for (QWidget *w : children) {
        if (w->focusPolicy() & Qt::TabFocus)
            stops.append(w);
    }
    return stops;
}

} // namespace

SettingsView::SettingsView(SettingsBackend *backend, QWidget *parent)
    : SettingsView(
        backend,
        [](int ms, QObject *context, std::function<void()> action) {
            // The context ties the timer to that object: if it is destroyed first, the action
            // never runs.
            QTimer::singleShot(ms, context, std::move(action));
        },
        parent)
{
}

SettingsView::SettingsView(SettingsBackend *backend, Delay delay, QWidget *parent)
    : QWidget(parent)
    , m_backend(backend)
    , m_delay(std::move(delay))
{
    setObjectName(QStringLiteral("SettingsView"));
    // Settings keeps its light look under any desktop palette; the hosting window takes it over.
    setPalette(FixedPalette::light(QColor(0xef, 0xef, 0xef)));
    setAutoFillBackground(true);
    // Content taller than 460 pixels scrolls inside the scroll area.
    setFixedSize(420, 460);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // The form follows the viewport's width, so its texts wrap to the visible width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // No Tab stop of its own, which would show no focus; it scrolls to each control Tab reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *form = new QWidget(scroll);
    // The form's height follows from the width it gets (its texts wrap); its minimum height,
    // the height at its narrowest, would leave empty space under the footer.
    form->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto *layout = new QVBoxLayout(form);
    layout->addWidget(buildAccountSection());
    layout->addWidget(buildSyncSection());
    layout->addWidget(buildGeneralSection());
    // Empty until setAutoPlumetSettingsSection fills it. Zero margins line the added section up
    // with the group boxes around it.
    m_autoPlumetSlot = new QWidget(form);
    m_autoPlumetSlot->setObjectName(QStringLiteral("autoPlumetSettingsSlot"));
    auto *slotLayout = new QVBoxLayout(m_autoPlumetSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_autoPlumetSlot);
    layout->addWidget(buildPrivacySection());
    layout->addWidget(buildUpdatesSection());
    layout->addWidget(buildHelpSection());
    layout->addWidget(buildFooter());
    layout->addStretch();
    scroll->setWidget(form);

    // The starting state lets onAccountChanged tell a real sign-out apart from other account
    // changes.
    m_wasAuthenticated = backend && backend->isAuthenticated();
    if (backend) {
        connect(backend, &SettingsBackend::accountChanged, this, &SettingsView::onAccountChanged);
        connect(backend, &SettingsBackend::lastSyncedAtChanged, this, &SettingsView::refreshSync);
        connect(backend, &SettingsBackend::updatesChanged, this, &SettingsView::refreshUpdates);
    }
    // Error reports switched off elsewhere (a region answer, another window) show here at once.
    connect(&ErrorTelemetryConsent::shared(), &ErrorTelemetryConsent::turnedOff, this,
            &SettingsView::refreshErrorTelemetry);
    // refreshErrorTelemetry is not repeated here: buildHelpSection already ran it.
    refreshAccount();
    refreshSync();
    refreshUpdates();
}

SettingsView::~SettingsView() = default;

void SettingsView::setAutoPlumetSettingsSection(QWidget *section)
{
    section->setParent(m_autoPlumetSlot);
    m_autoPlumetSlot->layout()->addWidget(section);
    // The section arrives after the whole form was built, so its controls would come last in the
    // Tab order, after the footer: they go where the section stands, after the sections above it.
    QLayout *form = m_autoPlumetSlot->parentWidget()->layout();
    QWidget *previous = nullptr;
    // Walks the widgets above the slot and keeps the last Tab stop of the nearest one that has
    // any. With Account, Cloud Sync and General above, previous ends as General's launch-at-login
    // box. The section's first stop is then chained after it, its second after the first, and so
    // on.
    for (int i = 0; i < form->indexOf(m_autoPlumetSlot); ++i) {
        if (QWidget *above = form->itemAt(i)->widget()) {
            const QList<QWidget *> stops = tabStops(above);
            if (!stops.isEmpty())
                previous = stops.last();
        }
    }
    for (QWidget *stop : tabStops(section)) {
        if (previous)
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

QString SettingsView::versionLabel(const QString &buildVersion)
{
    // An empty build version shows as "0.1.0".
    return buildVersion.isEmpty() ? QStringLiteral("0.1.0") : buildVersion;
}

// --- Account ------------------------------------------------------------------------------------

QWidget *SettingsView::buildAccountSection()
{
    QGroupBox *box = group(QStringLiteral("Account"), this);
    box->setObjectName(QStringLiteral("accountSection"));
    auto *layout = box->layout();

    // The card hides itself when signed out through its own refresh, so refreshAccount leaves its
    // visibility alone.
    m_card = new PlumettaAccountPortfolioCard(m_backend, box);
    m_card->setObjectName(QStringLiteral("accountCard"));
    layout->addWidget(m_card);

    m_signOutRow = new QWidget(box);
    auto *signOutLayout = new QHBoxLayout(m_signOutRow);
    signOutLayout->setContentsMargins(0, 0, 0, 0);
    signOutLayout->addStretch();
    auto *signOut = new QPushButton(QStringLiteral("Sign out"), m_signOutRow);
    signOut->setObjectName(QStringLiteral("signOut"));
    signOutLayout->addWidget(signOut);
    connect(signOut, &QPushButton::clicked, this, [this] {
        if (m_backend)
            m_backend->signOut();
    });
    layout->addWidget(m_signOutRow);

    // An e-mail address can be longer than the form is wide.
    auto *accountName = new ElidedLabel;
    accountName->setElide(ElidedLabel::Elide::keepingDomain);
    m_accountName = accountName;
    m_accountName->setObjectName(QStringLiteral("accountName"));
    m_accountRow = labelledRow(QStringLiteral("Account"), m_accountName, box);
    layout->addWidget(m_accountRow);

    // Each provider button starts a sign-in with its provider hint. They are shown only while
    // signed out.
    m_providerButtons = new CorvaneProviderButtons(
        CorvaneProviderButtonStyle::light(PlumetTheme::brand()), false, {},
        [this](ProviderHint hint) { startSignInFromSettings(hint); }, box);
    m_providerButtons->setObjectName(QStringLiteral("providerButtons"));
    layout->addWidget(m_providerButtons);

    // All three rows open the same account page. refreshAccount shows them only when signed in and
    // a web site is configured.
    for (const QString &title :
         {QStringLiteral("Manage devices"), QStringLiteral("Export my data"), QStringLiteral("Delete account")}) {
        QPushButton *row = linkButton(title + QStringLiteral(" \u2197"), box);
        row->setObjectName(title);
        connect(row, &QPushButton::clicked, this, [] { SettingsLinks::open(QStringLiteral("/account")); });
        layout->addWidget(row);
        m_manageRows.append(row);
    }

    m_reset = new QPushButton(withAmpersands(QStringLiteral("Reset & clear local data")), box);
    m_reset->setObjectName(QStringLiteral("reset"));
    connect(m_reset, &QPushButton::clicked, this, &SettingsView::confirmReset);
    layout->addWidget(m_reset);
    return box;
}

void SettingsView::refreshAccount()
{
    const bool signedIn = m_backend && m_backend->isAuthenticated();
    m_signOutRow->setVisible(signedIn);
    m_accountRow->setVisible(signedIn);
    m_accountName->setText(m_backend ? m_backend->accountDisplayName() : QString());
    m_accountName->setToolTip(m_accountName->text());
    m_providerButtons->setVisible(!signedIn);
    const bool busy = m_backend && m_backend->isAuthenticating();
    // While a sign-in runs, the buttons get a cancel action that calls cancelSignIn. Otherwise an
    // empty function clears it.
    m_providerButtons->setBusy(busy,
                               busy ? std::function<void()>([this] {
                                   if (m_backend)
                                       m_backend->cancelSignIn();
                               })
                                    : std::function<void()>());
    // Without a web site the links would open nothing: they are not shown.
    const bool hasSite = SettingsLinks::isAvailable();
    for (QWidget *row : std::as_const(m_manageRows))
        row->setVisible(signedIn && hasSite);
    // The contact link, the error-report link and the whole footer hide together when no site is
    // configured.
    for (QWidget *link : std::as_const(m_siteLinks))
        link->setVisible(hasSite);
    // Once a reset has started, every refresh keeps the button disabled.
    m_reset->setEnabled(!m_isResetting);
    refreshSendButton();
}

void SettingsView::onAccountChanged()
{
    const bool signedIn = m_backend && m_backend->isAuthenticated();
    // True only on a change from signed in to signed out. A sign-in progress change while signed
    // out closes nothing.
    const bool signedOut = m_wasAuthenticated && !signedIn;
    m_wasAuthenticated = signedIn;
    refreshAccount();
    // Signing out, here or anywhere else, closes the window the form is shown in.
    if (signedOut && window() != this)
        window()->close();
}

void SettingsView::startSignInFromSettings(ProviderHint provider)
{
    // With no backend the provider buttons do nothing.
    if (!m_backend)
        return;
    // The sign-in outlives the form: a success still leads to the welcome gate once it has closed.
    Tasks::start(m_backend, signInFromSettings(provider), QStringLiteral("Settings sign-in"));
}

QCoro::Task<void> SettingsView::signInFromSettings(ProviderHint provider)
{
    const QPointer<SettingsView> self(this);
    // The backend pointer is taken before the await, so the success path needs only the backend
    // and not the form.
    const QPointer<SettingsBackend> backend = m_backend;
    const SignInResult result = co_await backend->beginSignIn(provider);
    switch (result.kind) {
    case SignInResult::Kind::success:
        if (backend)
            backend->presentPostAuthGateIfNeeded();
        break;
    // A cancelled sign-in shows nothing.
    case SignInResult::Kind::cancelled: break;
    case SignInResult::Kind::failed:
        // The failure alert is a child of the form, so it is shown only while the form still
        // exists.
        if (self)
            showSignInFailed(result.message);
        break;
    }
}

void SettingsView::showSignInFailed(const QString &message)
{
    QMessageBox *alert = alertBox(QMessageBox::NoIcon, QStringLiteral("Sign-in failed"), message, this);
    alert->setObjectName(QStringLiteral("signInAlert"));
    alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    // open() returns at once, with no nested event loop, and the box deletes itself when closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void SettingsView::confirmReset()
{
    QMessageBox *confirm = alertBox(QMessageBox::Warning, QStringLiteral("Reset & clear local data"),
                                    QStringLiteral("This signs you out and clears local data. You'll need to sign in "
                                                   "again. Continue?"),
                                    this);
    confirm->setObjectName(QStringLiteral("resetConfirm"));
    QPushButton *reset
        = confirm->addButton(withAmpersands(QStringLiteral("Reset & clear local data")), QMessageBox::DestructiveRole);
    reset->setObjectName(QStringLiteral("resetConfirmed"));
    QPushButton *cancel = confirm->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // The safe answer is the default: Return cancels, even with the focus on the destructive
    // button, which only a click or Space presses.
    reset->setAutoDefault(false);
    confirm->setDefaultButton(cancel);
    confirm->setEscapeButton(cancel);
    // Only the Active and Inactive groups turn red; the Disabled group keeps its dimmed text.
    QPalette red = reset->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        red.setColor(group, QPalette::ButtonText, FixedPalette::destructiveText());
    reset->setPalette(red);
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    // Only the destructive button starts the reset. Cancel and Escape just close the box.
    connect(reset, &QPushButton::clicked, this, &SettingsView::resetAndClearLocalData);
    confirm->open();
}

void SettingsView::resetAndClearLocalData()
{
    // A second confirmation while a reset runs does nothing.
    if (m_isResetting || !m_backend)
        return;
    // Never turned back: the application normally ends with the relaunch.
    m_isResetting = true;
    m_reset->setEnabled(false);
    // With the backend as the task's context, the reset carries on even if the form is destroyed.
    Tasks::start(m_backend, resetThenRelaunch(m_backend), QStringLiteral("Settings reset"));
}

QCoro::Task<void> SettingsView::resetThenRelaunch(QPointer<SettingsBackend> backend)
{
    const bool reset = co_await backend->resetAndClearLocalData();
    // On false (nothing to reset with) no relaunch follows, and the form's reset button stays
    // disabled.
    if (reset && backend)
        backend->relaunchForReset();
}

// --- Cloud Sync and General ---------------------------------------------------------------------

QWidget *SettingsView::buildSyncSection()
{
    QGroupBox *box = group(QStringLiteral("Cloud Sync"), this);
    box->setObjectName(QStringLiteral("syncSection"));
    m_syncToggle = new WrappingCheckBox(QStringLiteral("Enable cloud sync"), box);
    m_syncToggle->setObjectName(QStringLiteral("syncToggle"));
    // toggled also fires when code calls setChecked, but only when the state actually changes.
    connect(m_syncToggle, &QCheckBox::toggled, this, [this](bool on) {
        if (m_backend)
            m_backend->setSyncEnabled(on);
    });
    box->layout()->addWidget(m_syncToggle);
    m_lastSync = new QLabel;
    m_lastSync->setObjectName(QStringLiteral("lastSync"));
    m_lastSyncRow = labelledRow(QStringLiteral("Last sync"), m_lastSync, box);
    box->layout()->addWidget(m_lastSyncRow);
    return box;
}

void SettingsView::refreshSync()
{
    const QDateTime last = m_backend ? m_backend->lastSyncedAt() : QDateTime();
    // An invalid time (never synced, or no backend) hides the whole row rather than showing an
    // empty value.
    m_lastSyncRow->setVisible(last.isValid());
    if (last.isValid())
        m_lastSync->setText(ShortDateTime::format(last));
}

QWidget *SettingsView::buildGeneralSection()
{
    QGroupBox *box = group(QStringLiteral("General"), this);
    box->setObjectName(QStringLiteral("generalSection"));
    m_launchAtLogin = new WrappingCheckBox(QStringLiteral("Launch Plumetta at login"), box);
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    // toggled, not clicked, so showEvent's setChecked also reaches setLaunchAtLogin when the box's
    // state changes.
    connect(m_launchAtLogin, &QCheckBox::toggled, this, &SettingsView::setLaunchAtLogin);
    box->layout()->addWidget(m_launchAtLogin);
    return box;
}

void SettingsView::setLaunchAtLogin(bool enabled)
{
    LoginItem &item = LoginItem::shared();
    const bool ok = enabled ? item.registerItem() : item.unregisterItem();
    // On failure the box is reset under a QSignalBlocker, so the revert does not fire toggled and
    // re-enter this method.
    if (!ok) {
        // Silently back to what the system really has.
        const QSignalBlocker blocker(m_launchAtLogin);
        m_launchAtLogin->setChecked(item.isEnabled());
    }
}

// --- Appear and disappear -----------------------------------------------------------------------

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as un-minimising. Only shows the
    // application makes itself reload the form.
    if (event->spontaneous())
        return;
    // Starting from what the services hold; a stored "on" is written again through the toggles.
    if (m_backend)
        m_syncToggle->setChecked(m_backend->syncEnabled());
    m_launchAtLogin->setChecked(LoginItem::shared().isEnabled());
    refreshAccount();
    refreshSync();
    refreshUpdates();
    refreshErrorTelemetry();
    // Counted once per show the application makes.
    AnalyticsHook::track(QStringLiteral("settings_viewed"));
    m_isSettingsVisible = true;
    // A sign-in still in progress is cancelled both when the form is shown and when it is hidden.
    if (m_backend)
        m_backend->cancelSignIn();
}

void SettingsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // While false, a diagnostic upload that finishes opens no result sheet.
    m_isSettingsVisible = false;
    if (m_backend)
        m_backend->cancelSignIn();
}

// --- Privacy & Support --------------------------------------------------------------------------

QWidget *SettingsView::buildPrivacySection()
{
    QGroupBox *box = group(QStringLiteral("Privacy & Support"), this);
    box->setObjectName(QStringLiteral("privacySection"));
    auto *analytics = new WrappingCheckBox(QStringLiteral("Share anonymous usage analytics"), box);
    analytics->setObjectName(QStringLiteral("analyticsToggle"));
    analytics->setChecked(!Preferences::shared().boolValue(kAnalyticsOptOutKey));
    // The preference stores an opt-out, so the box's state is passed inverted.
    connect(analytics, &QCheckBox::toggled, this, [](bool on) { Analytics::setOptedOut(!on); });
    box->layout()->addWidget(analytics);
    box->layout()->addWidget(caption(QStringLiteral("Helps us see how Plumetta is used: app launches, onboarding, "
                                                    "sign-in, sync and update installs. The contents of your plumets "
                                                    "and their attachments are never sent."),
                                     box));
    QPushButton *contact = linkButton(QStringLiteral("Contact support"), box);
    contact->setObjectName(QStringLiteral("contactSupport"));
    connect(contact, &QPushButton::clicked, this,
            [] { SettingsLinks::open(QStringLiteral("/contact"), QStringLiteral("app=plumetta")); });
    box->layout()->addWidget(contact);
    // Hidden with the other site links when no web site is configured.
    m_siteLinks.append(contact);
    auto *version = new QLabel(versionLabel(QString::fromLatin1(plumetta::kVersion)));
    version->setObjectName(QStringLiteral("version"));
    box->layout()->addWidget(labelledRow(QStringLiteral("Version"), version, box));
    return box;
}

// --- Updates ------------------------------------------------------------------------------------

QWidget *SettingsView::buildUpdatesSection()
{
    QGroupBox *box = group(QStringLiteral("Updates"), this);
    box->setObjectName(QStringLiteral("updatesSection"));
    m_checkUpdates = new QPushButton(QStringLiteral("Check for Updates\u2026"), box);
    m_checkUpdates->setObjectName(QStringLiteral("checkForUpdates"));
    connect(m_checkUpdates, &QPushButton::clicked, this, [this] {
        if (m_backend)
            m_backend->checkForUpdates();
    });
    box->layout()->addWidget(m_checkUpdates);
    m_updateStatus = caption(QString(), box);
    m_updateStatus->setObjectName(QStringLiteral("updateStatus"));
    box->layout()->addWidget(m_updateStatus);
    m_beta = new WrappingCheckBox(QStringLiteral("Install beta updates"), box);
    m_beta->setObjectName(QStringLiteral("betaToggle"));
    m_beta->setChecked(Preferences::shared().boolValue(kBetaKey));
    // clicked, not toggled: only a user's click writes the preference and records the change,
    // never a setChecked from code.
    connect(m_beta, &QCheckBox::clicked, this, &SettingsView::setBetaUpdates);
    box->layout()->addWidget(m_beta);
    box->layout()->addWidget(caption(
        QStringLiteral("New features and changes land here first, and things may break occasionally. But if that's "
                       "your jam, hop in. Turning this off keeps any beta you already have until a stable release "
                       "catches up."),
        box));
    return box;
}

void SettingsView::refreshUpdates()
{
    const bool canCheck = m_backend && m_backend->canCheckForUpdates();
    // Without an update feed the button stays usable: the check then says updates are unavailable.
    m_checkUpdates->setEnabled(canCheck || (m_backend && !m_backend->hasUpdateFeed()));
    // Beta stays disabled unless a check is possible right now. With no backend, both controls are
    // disabled.
    m_beta->setEnabled(canCheck);
    const std::optional<QString> status = m_backend ? m_backend->updateStatusMessage() : std::nullopt;
    // A nullopt status hides the caption instead of leaving an empty line.
    m_updateStatus->setVisible(status.has_value());
    m_updateStatus->setText(status.value_or(QString()));
}

void SettingsView::setBetaUpdates(bool enabled)
{
    Preferences::shared().setValue(kBetaKey, enabled);
    AnalyticsHook::track(QStringLiteral("beta_updates_setting_changed"), {{QStringLiteral("enabled"), enabled}});
    // Turning beta on checks at once when possible. Turning it off starts no check.
    if (enabled && m_backend && m_backend->canCheckForUpdates())
        m_backend->checkForUpdates();
}

// --- Help & Diagnostics -------------------------------------------------------------------------

QWidget *SettingsView::buildHelpSection()
{
    QGroupBox *box = group(QStringLiteral("Help & Diagnostics"), this);
    box->setObjectName(QStringLiteral("helpSection"));
    auto *layout = box->layout();
    m_errorReports = new WrappingCheckBox(QStringLiteral("Send anonymous error reports automatically"), box);
    m_errorReports->setObjectName(QStringLiteral("errorReportsToggle"));
    // clicked, so refreshErrorTelemetry's setChecked never re-enters setErrorTelemetry.
    connect(m_errorReports, &QCheckBox::clicked, this, &SettingsView::setErrorTelemetry);
    layout->addWidget(m_errorReports);
    layout->addWidget(caption(
        QStringLiteral("When something goes wrong, a brief technical summary is sent automatically to help us fix it "
                       "faster. It includes only error types, app version, and OS version \u2014 never the contents "
                       "of your plumets, your account details, or any personal information."),
        box));
    QPushButton *learn = linkButton(QStringLiteral("Learn what's included in these reports"), box);
    learn->setObjectName(QStringLiteral("learnErrorReports"));
    connect(learn, &QPushButton::clicked, this,
            [] { SettingsLinks::open(QStringLiteral("/privacy"), {}, QStringLiteral("error-reports")); });
    layout->addWidget(learn);
    m_siteLinks.append(learn);

    m_send = new QPushButton(QStringLiteral("Send Diagnostic Report"), box);
    m_send->setObjectName(QStringLiteral("sendDiagnostic"));
    // The spinner is a child of the button; refreshSendButton finds it by type.
    new ButtonSpinner(m_send);
    connect(m_send, &QPushButton::clicked, this, &SettingsView::sendDiagnosticReport);
    layout->addWidget(m_send);
    m_signInToSend = caption(QStringLiteral("Sign in to send a diagnostic report."), box);
    m_signInToSend->setObjectName(QStringLiteral("signInToSend"));
    layout->addWidget(m_signInToSend);

    auto *diagnostics
        = new WrappingCheckBox(QStringLiteral("Send anonymous diagnostic reports when something goes wrong"), box);
    diagnostics->setObjectName(QStringLiteral("diagnosticsToggle"));
    diagnostics->setChecked(DiagnosticUploader::isDiagnosticsEnabled());
    connect(diagnostics, &QCheckBox::toggled, this,
            [](bool on) { Preferences::shared().setValue(kDiagnosticsKey, on); });
    layout->addWidget(diagnostics);
    layout->addWidget(caption(QStringLiteral("Includes app version and OS version, plus recent app logs when "
                                             "available. Never includes the contents of your plumets."),
                              box));

    auto *verbose = new WrappingCheckBox(QStringLiteral("Verbose diagnostics"), box);
    verbose->setObjectName(QStringLiteral("verboseToggle"));
    // Read once: a lapse while the form stays open shows only when it is made again.
    verbose->setChecked(DiagnosticLogger::isVerboseActive());
    connect(verbose, &QCheckBox::toggled, this, [](bool on) { DiagnosticLogger::setVerbose(on); });
    layout->addWidget(verbose);
    layout->addWidget(caption(QStringLiteral("Captures additional detail for up to 24 hours. Disable once you've sent "
                                             "your report. Turns off automatically."),
                              box));
    // Sets the error-report box as soon as it exists. After that the turnedOff signal and each
    // show keep it current.
    refreshErrorTelemetry();
    return box;
}

// The box is re-read from the stored consent, so a click that only opens the opt-out note springs
// back to checked.
void SettingsView::refreshErrorTelemetry() { m_errorReports->setChecked(ErrorTelemetryConsent::isEnabled()); }

void SettingsView::refreshSendButton()
{
    const bool signedIn = m_backend && m_backend->isAuthenticated();
    m_send->setVisible(signedIn);
    m_signInToSend->setVisible(!signedIn);
    // While sending, the button is disabled, reads "Sending…" and its spinner runs. A missing
    // spinner is simply skipped.
    m_send->setEnabled(!m_isSendingDiagnostic);
    m_send->setText(m_isSendingDiagnostic ? QStringLiteral("Sending\u2026") : QStringLiteral("Send Diagnostic Report"));
    if (auto *spinner = m_send->findChild<ButtonSpinner *>())
        spinner->setRunning(m_isSendingDiagnostic);
}

void SettingsView::setErrorTelemetry(bool enabled)
{
    if (enabled) {
        // Read before setEnabled(true), so it reflects the state before this click.
        const bool euOptInDue = ErrorTelemetryConsent::shouldShowEUOptIn();
        ErrorTelemetryConsent::setEnabled(true);
        if (euOptInDue)
            ErrorTelemetryConsent::markEUOptInShown();
    } else if (ErrorTelemetryConsent::shouldShowOptOutNote()) {
        // The first "off" asks first; reports stay on until the user answers.
        showOptOutNote();
    } else {
        // Once the note has been shown, "off" takes effect at once.
        ErrorTelemetryConsent::setEnabled(false);
        ErrorTelemetryConsent::markOptOutNoteShown();
    }
    // All three branches end with the box matching the stored consent.
    refreshErrorTelemetry();
}

void SettingsView::sendDiagnosticReport()
{
    // A second click during an upload does nothing.
    if (m_isSendingDiagnostic || !m_backend)
        return;
    m_isSendingDiagnostic = true;
    refreshSendButton();
    // With the backend as context, the upload finishes and is logged even if the form is destroyed
    // meanwhile.
    Tasks::start(m_backend, sendDiagnosticReportNow(), QStringLiteral("Manual diagnostic report"));
}

QCoro::Task<void> SettingsView::sendDiagnosticReportNow()
{
    const QPointer<SettingsView> self(this);
    const SettingsBackend::UploadResult result = co_await m_backend->uploadDiagnosticReport();
    // Logged before the self check, so the outcome is recorded even when no sheet can be shown.
    if (result.code)
        diagnosticsLog().info(QStringLiteral("manual diagnostic upload succeeded code=") + *result.code);
    else
        diagnosticsLog().warn(QStringLiteral("manual diagnostic upload failed: ") + result.errorMessage);
    if (!self)
        co_return;
    // A hidden form opens no sheet; it only resets the button below.
    if (m_isSettingsVisible) {
        if (result.code) {
            m_diagnosticResultCode = result.code;
            showDiagnosticSuccess();
        } else {
            m_diagnosticErrorMessage = result.errorMessage;
            showDiagnosticError();
        }
    }
    // Runs on both success and failure, so the button always comes back after a result.
    m_isSendingDiagnostic = false;
    refreshSendButton();
}

// --- Footer -------------------------------------------------------------------------------------

QWidget *SettingsView::buildFooter()
{
    auto *footer = new SettingsFooter(this);
    // The whole footer hides when no site is configured.
    m_siteLinks.append(footer);
    return footer;
}

// --- Sheets -------------------------------------------------------------------------------------

void SettingsView::showDiagnosticSuccess()
{
    // Built on the first success and reused. Later calls only set the code and reset the copy
    // label.
    if (!m_successSheet) {
        m_codeLabel = new QLabel;
        m_codeLabel->setObjectName(QStringLiteral("code"));
        m_codeLabel->setAlignment(Qt::AlignCenter);
        m_codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_codeLabel->setContentsMargins(0, 8, 0, 8);
        QFont codeFont(QStringLiteral("monospace"));
        codeFont.setStyleHint(QFont::Monospace);
        codeFont.setPixelSize(22);
        codeFont.setWeight(QFont::DemiBold);
        m_codeLabel->setFont(codeFont);
        const SettingsSheet::Sheet sheet = SettingsSheet::make(
            this, QStringLiteral("diagnosticSuccessSheet"), QStringLiteral("Diagnostic report sent"),
            QStringLiteral("Share this code with support so we can find your report:"), m_codeLabel,
            QStringLiteral("Done"), QStringLiteral("Copy code"));
        m_successSheet = sheet.dialog;
        QPushButton *done = sheet.secondary;
        m_copyButton = sheet.primary;
        connect(done, &QPushButton::clicked, m_successSheet, &QDialog::accept);
        // As wide as its wider label, so "Copied" takes the place of "Copy code" without moving
        // either button.
        m_copyButton->ensurePolished();
        int copyWidth = 0;
        // ensurePolished above applied the style sheet first, so each sizeHint includes the
        // style's padding.
        for (const QString &label : {QStringLiteral("Copied"), QStringLiteral("Copy code")}) {
            m_copyButton->setText(label);
            copyWidth = std::max(copyWidth, m_copyButton->sizeHint().width());
        }
        m_copyButton->setMinimumWidth(copyWidth);
        connect(m_copyButton, &QPushButton::clicked, this, [this] {
            if (!m_diagnosticResultCode)
                return;
            QClipboard *clipboard = QGuiApplication::clipboard();
            // The clipboard is cleared before the new code is set.
            clipboard->clear();
            clipboard->setText(*m_diagnosticResultCode);
            m_diagnosticCodeCopied = true;
            m_copyButton->setText(QStringLiteral("Copied"));
            // Each copy bumps the generation, and the delayed reset compares against it. With
            // copies at 0 ms and 1000 ms, the first reset at 1500 ms sees 2 ≠ 1 and does nothing;
            // the one at 2500 ms restores the label.
            const int generation = ++m_copyGeneration;
            m_delay(1500, this, [this, generation] {
                // Only the latest copy's reset turns the label back.
                if (generation != m_copyGeneration)
                    return;
                m_diagnosticCodeCopied = false;
                if (m_copyButton)
                    m_copyButton->setText(QStringLiteral("Copy code"));
            });
        });
    }
    m_codeLabel->setText(m_diagnosticResultCode.value_or(QString()));
    m_diagnosticCodeCopied = false;
    // Bumping here makes any reset still pending from an earlier opening do nothing, since the
    // label is reset directly on the next line.
    ++m_copyGeneration;
    m_copyButton->setText(QStringLiteral("Copy code"));
    m_successSheet->open();
}

void SettingsView::showDiagnosticError()
{
    if (!m_errorSheet) {
        const SettingsSheet::Sheet sheet = SettingsSheet::make(
            this, QStringLiteral("diagnosticErrorSheet"), QStringLiteral("Couldn't send diagnostic report"), QString(),
            nullptr, QStringLiteral("Done"), QStringLiteral("Try again"));
        m_errorSheet = sheet.dialog;
        QPushButton *done = sheet.secondary;
        QPushButton *retry = sheet.primary;
        // Found by the "body" name that SettingsSheet::make gives its body label.
        m_errorBody = m_errorSheet->findChild<QLabel *>(QStringLiteral("body"));
        connect(done, &QPushButton::clicked, m_errorSheet, &QDialog::accept);
        connect(retry, &QPushButton::clicked, this, [this] {
            // The sheet closes before the new send, so a later failure can reopen it.
            m_errorSheet->accept();
            sendDiagnosticReport();
        });
    }
    // The service's words, kept as a log line would keep them (no tokens, addresses or paths), as
    // plain text on a few lines that fit the sheet.
    const QString message
        = m_diagnosticErrorMessage ? LogRedaction::redact(*m_diagnosticErrorMessage).simplified() : QString();
    // Plain text, so markup in the service's message is not rendered.
    m_errorBody->setTextFormat(Qt::PlainText);
    m_errorBody->ensurePolished();
    const QMargins margins = m_errorSheet->layout()->contentsMargins();
    // The sheet's minimum width less its layout margins: 360 − 20 − 20 = 320 pixels for the body.
    const int width = m_errorSheet->minimumWidth() - margins.left() - margins.right();
    // An empty message, whether none was stored or it was blank after simplifying, gets the
    // generic text.
    m_errorBody->setText(message.isEmpty() ? QStringLiteral("Something went wrong. Please try again.")
                                           : TextLines::fit(message, m_errorBody->font(), width, 4));
    m_errorSheet->open();
}

void SettingsView::showOptOutNote()
{
    if (!m_optOutSheet) {
        const SettingsSheet::Sheet sheet = SettingsSheet::make(
            this, QStringLiteral("errorTelemetryOptOutSheet"), QStringLiteral("Help us fix issues faster"),
            QStringLiteral("Anonymous error reports help us fix issues before they affect more people. Reports never "
                           "include your plumets or personal information."),
            nullptr, QStringLiteral("Turn off anyway"), QStringLiteral("Keep sending"));
        m_optOutSheet = sheet.dialog;
        QPushButton *turnOff = sheet.secondary;
        QPushButton *keep = sheet.primary;
        // Only "Turn off anyway" disables reports. Both answers mark the note as shown, so the
        // next "off" takes effect at once.
        connect(turnOff, &QPushButton::clicked, this, [this] {
            ErrorTelemetryConsent::setEnabled(false);
            ErrorTelemetryConsent::markOptOutNoteShown();
            m_optOutSheet->accept();
            refreshErrorTelemetry();
        });
        connect(keep, &QPushButton::clicked, this, [this] {
            ErrorTelemetryConsent::markOptOutNoteShown();
            m_optOutSheet->accept();
            refreshErrorTelemetry();
        });
    }
    // open() returns at once; the box stays checked until an answer changes the stored consent.
    m_optOutSheet->open();
}
