#pragma once

#include "onboarding/GateController.h"

#include <QPointer>
#include <QWidget>

class CorvaneSignInScreen;
class QAbstractButton;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

// The first-run gate's content: one page per step of its controller (sign-in, welcome, first-note
// demonstration). Routes once, on the first show; the host resizes for each step it reports.
class LoginFirstFlowView : public QWidget
{
    Q_OBJECT

public:
    LoginFirstFlowView(GateAccount *account, PlumetStore *store, QNetworkAccessManager &network, QUrl identityUrl,
                       QUrl marketingUrl, QUrl websiteUrl, GateController::Callbacks callbacks,
                       QWidget *parent = nullptr);
    ~LoginFirstFlowView() override;

    GateController *controller() const { return m_controller; }
    CorvaneSignInScreen *signInScreen() const { return m_signInScreen; }

    // The terms sentence as rich text: the first "Terms of Service" and the first "Privacy Policy"
    // link to their pages (when the address is valid); everything else is escaped.
    static QString termsRichText(const QString &sentence, const QUrl &termsUrl, const QUrl &privacyUrl);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    // The page, built on first use.
    QWidget *welcomePage();
    QWidget *demoPage();
    QWidget *makeWelcomePage();
    QWidget *makeDemoPage();
    QWidget *makeComposePage(QWidget *stack);
    QPlainTextEdit *makeDemoEditor();
    QWidget *makeCelebratePage(QWidget *stack);
    QWidget *makePointerCard();
    QAbstractButton *makeGotItButton();
    void showStep(GateController::GateStep step);
    void showSignInPhase();
    void showWelcome();
    void showDemo();
    void leaveDemo();
    bool isWelcomeReturn(const QKeyEvent *event) const;

    GateController *m_controller = nullptr;
    QUrl m_websiteUrl;
    QStackedWidget *m_stack = nullptr;
    CorvaneSignInScreen *m_signInScreen = nullptr;
    QWidget *m_welcomePage = nullptr;
    QCheckBox *m_appBox = nullptr;
    QCheckBox *m_studioBox = nullptr;
    QAbstractButton *m_continueButton = nullptr;
    QWidget *m_demoPage = nullptr;
    QWidget *m_composePage = nullptr;
    QWidget *m_celebratePage = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QAbstractButton *m_postButton = nullptr;
    QWidget *m_checkmark = nullptr;
    QLabel *m_liveTitle = nullptr;
    QLabel *m_notRemembered = nullptr; // the welcome's note on a sign-in no keyring keeps
    QLabel *m_syncingLine = nullptr;
    QAbstractButton *m_gotItButton = nullptr;
    bool m_shown = false;
    bool m_demoShown = false;
    // Return went down on the welcome page since it appeared.
    bool m_welcomeReturnPressed = false;
};
