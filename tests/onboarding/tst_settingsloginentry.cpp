#include "onboarding/SettingsBackend.h"
#include "onboarding/SettingsView.h"
#include "platform/LoginItem.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QtTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A signed-out account with nothing to do: the form only needs answers.
class QuietBackend : public SettingsBackend
{
public:
    bool isAuthenticated() const override { return false; }
    bool isAuthenticating() const override { return false; }
    QString accountEmail() const override { return {}; }
    QString accountDisplayName() const override { return {}; }
    QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint>) override { co_return SignInResult::cancelled(); }
    void cancelSignIn() override {}
    void signOut() override {}
    QCoro::Task<bool> resetAndClearLocalData() override { co_return false; }
    void presentPostAuthGateIfNeeded() override {}
    void relaunchForReset() override {}
    bool syncEnabled() const override { return false; }
    void setSyncEnabled(bool) override {}
    QDateTime lastSyncedAt() const override { return {}; }
    bool canCheckForUpdates() const override { return false; }
    std::optional<QString> updateStatusMessage() const override { return std::nullopt; }
    void checkForUpdates() override {}
    QCoro::Task<UploadResult> uploadDiagnosticReport() override { co_return UploadResult{}; }
};

} // namespace

// The Settings window against the real autostart entry in a private XDG_CONFIG_HOME: opening it
// writes an entry again only when the one there is a file of ours, never through a link.
class TestSettingsLoginEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openingSettingsWritesNothingThroughALink_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("symbolic link") << false;
        QTest::newRow("hard link") << true;
    }
    void openingSettingsWritesNothingThroughALink()
    {
        QFETCH(bool, hardLink);
        TestEnvironment env;
        const QString path = LoginItem::entryPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Another program's file, holding what our own entry would hold.
        const QString victim = env.root() + u"/victim.desktop"_s;
        const QByteArray body = "[Desktop Entry]\nType=Application\nName=Plumetta\nExec="
            + LoginItem::execValue(QCoreApplication::applicationFilePath()).toUtf8() + "\n# mine\n";
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(body);
        }
        if (hardLink)
            QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()), 0);
        else
            QVERIFY(QFile::link(victim, path));

        QuietBackend backend;
        SettingsView form(&backend);
        form.show();
        auto *toggle = form.findChild<QCheckBox *>(u"launchAtLogin"_s);
        QVERIFY(toggle);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(QFileInfo(path).isSymLink(), !hardLink); // nothing was written in its place
        const auto victimBody = [&] {
            QFile file(victim);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QCOMPARE(victimBody(), body);

        // Ticking the box puts an entry of our own in the link's place.
        toggle->click();
        QVERIFY(toggle->isChecked());
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        QVERIFY(LoginItem::shared().isEnabled());
        QCOMPARE(victimBody(), body);
    }
};

QTEST_MAIN(TestSettingsLoginEntry)
#include "tst_settingsloginentry.moc"
