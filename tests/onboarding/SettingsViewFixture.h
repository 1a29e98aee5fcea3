#pragma once

// The Settings form tests' shared fixture: a fake application side, a recorder of the pages the
// form opens, finders of its widgets, and the set-up each test gets.

#include "onboarding/SettingsBackend.h"
#include "platform/LoginItem.h"
#include "support/FakeLoginItem.h"
#include "support/Handovers.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

// The application's side of the form, answering from fields the test sets and holding the
// account actions and uploads until the test finishes them through the pending* functions.
class FakeSettingsBackend : public SettingsBackend
{
public:
    bool isAuthenticated() const override { return authenticated; }
    bool isAuthenticating() const override { return authenticating; }
    QString accountEmail() const override { return email; }
    QString accountDisplayName() const override { return email.isEmpty() ? u"ca_1234"_s : email; }
    bool signInLastsUntilQuit() const override { return lastsUntilQuit; }
    QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint> provider) override
    {
        signInProviders.append(provider);
        return handovers.wait(pendingSignIn, SignInResult::cancelled());
    }
    void cancelSignIn() override { ++cancelCalls; }
    void signOut() override { ++signOutCalls; }
    QCoro::Task<bool> resetAndClearLocalData() override
    {
        ++resetCalls;
        std::function<void(bool)> give;
        QCoro::Task<bool> reset = handovers.wait(give, false);
        pendingReset = [give] { give(true); };
        return reset;
    }
    void presentPostAuthGateIfNeeded() override { ++gateCalls; }
    void relaunchForReset() override { ++relaunchCalls; } // a failed relaunch: the process goes on
    bool syncEnabled() const override { return sync; }
    void setSyncEnabled(bool enabled) override { syncWrites.append(enabled); }
    QDateTime lastSyncedAt() const override { return lastSync; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool hasUpdateFeed() const override { return updateFeed; }
    std::optional<QString> updateStatusMessage() const override { return std::nullopt; }
    void checkForUpdates() override { ++checkCalls; }
    QCoro::Task<UploadResult> uploadDiagnosticReport() override
    {
        ++uploadCalls;
        return handovers.wait(pendingUpload, UploadResult{std::nullopt, u"The test ended."_s});
    }

    void setAuthenticated(bool value)
    {
        authenticated = value;
        Q_EMIT accountChanged();
    }

    bool authenticated = false;
    bool authenticating = false;
    bool lastsUntilQuit = false;
    QString email;
    bool sync = false;
    QDateTime lastSync;
    bool canCheck = true;
    bool updateFeed = true;
    QList<std::optional<ProviderHint>> signInProviders;
    std::function<void(SignInResult)> pendingSignIn;
    std::function<void()> pendingReset;
    std::function<void(UploadResult)> pendingUpload;
    QList<bool> syncWrites;
    int cancelCalls = 0, signOutCalls = 0, resetCalls = 0, gateCalls = 0, relaunchCalls = 0, checkCalls = 0,
        uploadCalls = 0;
    // Last, so that the tasks still waiting end while the fields above are still there.
    Handovers handovers;
};

// Records the pages the form asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

template <typename T>
inline T *child(const QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning("no child %s", qPrintable(name));
    return found;
}

inline QDialog *openSheet(const QWidget *form, const QString &name)
{
    QDialog *sheet = form->findChild<QDialog *>(name);
    return sheet && sheet->isVisible() ? sheet : nullptr;
}

inline QPushButton *buttonIn(const QWidget *parent, const QString &text)
{
    const auto buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// A private environment, a fake login item, the recorded pages and analytics events.
class SettingsViewFixture
{
protected:
    void setUp()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_loginItem = FakeLoginItem();
        LoginItem::setShared(&m_loginItem);
        m_urls.urls.clear();
        QDesktopServices::setUrlHandler(u"https"_s, &m_urls, "open");
        qputenv("PLUMETTA_WEBSITE_URL", "https://corvane.example");
        m_events.clear();
        TestAnalytics::setTrack([this](const QString &event, const QVariantMap &properties) {
            m_events.append({event, properties});
        });
    }
    void tearDown()
    {
        TestAnalytics::setTrack({});
        QDesktopServices::unsetUrlHandler(u"https"_s);
        LoginItem::setShared(nullptr);
        qunsetenv("PLUMETTA_WEBSITE_URL");
        m_env.reset();
    }

    std::unique_ptr<TestEnvironment> m_env;
    FakeLoginItem m_loginItem;
    UrlRecorder m_urls;
    QList<std::pair<QString, QVariantMap>> m_events;
};
