/*
 * Checks how the application delegate handles incoming plumetta links, whether they arrive through
 * an open request, a message handed over from another instance or the command line, and which of
 * them reach sign-in resumption on the account side. Each test builds a Delegate fixture. Its fake
 * account link records every URL it resumes, and its recording activation counts policy changes
 * and activations. The URL table fixes the rules: the scheme must be exactly "plumetta", matched
 * with case, while the host is matched without case against auth, auth-callback and signed-in.
 */
#include "app/AppDelegate.h"
#include "support/FakeAccountLink.h"
#include "support/RecordingActivation.h"
#include "support/TestEnvironment.h"

#include <QtTest>

namespace {

// The application delegate on its own, with an account side whose answers the test sets (or none)
// and the activation recorded.
struct Delegate
{
    // With withAccountSide false, the delegate gets a null account link and so has no account
    // side. The fake link is still built, because it is a member.
    explicit Delegate(bool withAccountSide = true)
        : delegate({QStringLiteral("plumetta")}, services(withAccountSide ? &link : nullptr))
    {
    }
    // Only accountLink is set; every other Services field keeps its default.
    static AppDelegate::Services services(AppDelegate::AccountLink *link)
    {
        AppDelegate::Services s;
        s.accountLink = link;
        return s;
    }

    // Members are built in declaration order, so the environment and the fake link exist before
    // the delegate that is given the link's address. The delegate is destroyed first.
    TestEnvironment env;
    FakeAccountLink link;
    RecordingActivation activation;
    AppDelegate delegate;
};

} // namespace

class TestUrlScheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void incomingUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("reachesSignIn");

        QTest::newRow("auth callback") << "plumetta://auth/callback?code=abc&state=xyz" << true;
        QTest::newRow("auth-callback host") << "plumetta://auth-callback?code=1&state=2" << true;
        QTest::newRow("signed-in host") << "plumetta://signed-in" << true;
        QTest::newRow("host in capitals") << "plumetta://AUTH/callback?state=s" << true;
        QTest::newRow("host in mixed case") << "plumetta://Signed-In/x" << true;
        QTest::newRow("scheme in capitals") << "PLUMETTA://auth/callback?state=s" << false;
        QTest::newRow("scheme in mixed case") << "Plumetta://auth/callback?state=s" << false;
        QTest::newRow("other scheme") << "https://auth/callback" << false;
        QTest::newRow("scheme as prefix") << "plumettax://auth/callback" << false;
        QTest::newRow("no scheme") << "//auth/callback" << false;
        QTest::newRow("not a url") << "auth" << false;
        QTest::newRow("other host") << "plumetta://settings" << false;
        QTest::newRow("host lookalike") << "plumetta://auth.example.com/callback" << false;
        QTest::newRow("no host") << "plumetta:auth" << false;
        QTest::newRow("empty host") << "plumetta:///auth" << false;
        QTest::newRow("invalid") << "plumetta://au th/" << false;
        QTest::newRow("empty") << "" << false;
    }

    void incomingUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, reachesSignIn);
        Delegate f;

        f.delegate.applicationOpen({url});

        QCOMPARE(f.link.resumed.size(), reachesSignIn ? 1 : 0);
        if (reachesSignIn) {
            // The whole URL is handed on, query included: the sign-in checks its own state.
            QCOMPARE(f.link.resumed.constFirst(), QUrl(url));
            // A URL that reaches sign-in sets the activation policy to Regular, once.
            QCOMPARE(f.activation.policySets, QList<ActivationPolicy>{ActivationPolicy::Regular});
        } else {
            QVERIFY(f.activation.policySets.isEmpty());
        }
    }

    void unclaimedRedirectDoesNotActivate()
    {
        Delegate f;
        // With no sign-in pending, the link still receives the URL. Since nothing claims it, the
        // delegate neither changes the policy nor activates.
        f.link.signInPending = false;

        f.delegate.applicationOpen({QStringLiteral("plumetta://auth/callback?state=old")});

        QCOMPARE(f.link.resumed.size(), 1);
        QVERIFY(f.activation.policySets.isEmpty());
        QCOMPARE(f.activation.activations, 0);
    }

    void withoutAccountSideNothingHappens()
    {
        Delegate f(false);
        f.delegate.applicationOpen({QStringLiteral("plumetta://auth/callback?state=s")});
        QVERIFY(f.activation.policySets.isEmpty());
    }

    void severalUrlsInOrder()
    {
        Delegate f;
        f.delegate.applicationOpen({QStringLiteral("plumetta://auth/1"), QStringLiteral("plumetta://other/2"),
                                    QStringLiteral("plumetta://signed-in/3")});
        QCOMPARE(
            f.link.resumed,
            (QList<QUrl>{QUrl(QStringLiteral("plumetta://auth/1")), QUrl(QStringLiteral("plumetta://signed-in/3"))}));
    }

    void handedOverMessages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("resumed");
        QTest::newRow("open") << "open plumetta://auth/callback?state=s" << 1;
        QTest::newRow("open other scheme") << "open https://auth/callback" << 0;
        QTest::newRow("unknown verb") << "run plumetta://auth/callback" << 0;
        QTest::newRow("verb without space") << "openplumetta://auth/x" << 0;
    }

    void handedOverMessages()
    {
        QFETCH(QString, message);
        QFETCH(int, resumed);
        Delegate f;
        f.delegate.handleInstanceMessage(message);
        QCOMPARE(f.link.resumed.size(), resumed);
    }

    void urlArguments()
    {
        const QStringList args{QStringLiteral("/usr/bin/plumetta"), QStringLiteral("--show-settings"),
                               QStringLiteral("plumetta://auth/x"), QStringLiteral("plain")};
        // Only the plumetta link is kept. The program path, the option and the plain word are
        // dropped.
        QCOMPARE(AppDelegate::urlArguments(args), QStringList{QStringLiteral("plumetta://auth/x")});
    }
};

QTEST_MAIN(TestUrlScheme)
#include "tst_url.moc"
