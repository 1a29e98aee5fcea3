#include "e2e/ProgramCopy.h"
#include "e2e/SignInStandIns.h"
#include "notes/NotesServiceWire.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/TrayIconProbe.h"
#include "support/X11Input.h"

#include <QtTest>

#include <algorithm>
#include <memory>

// The real program signs in from its gate through the browser: a key press on "Continue with
// email", the stand-in browser fetches the authorization and starts the program with the redirect,
// which the running copy takes over. A note made in its panel reaches the service, and a second
// copy signed in to the same account gets it. Later the service refuses the first copy's session
// for good, and that copy started again signs itself out at its launch refresh, keeping its notes
// file. Each copy has its
// own home, XDG and runtime folders, its own bus and unlocked keyring, and runs on the X display
// that scripts/test provides, with the service addresses on the stand-ins of this process.

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

// One copy of the program in its own desktop session. This test is about the hand-over and sync,
// not the first-run flow (tst_firstrun): the account's welcome and the first-note demonstration
// count as seen, so the gate closes once the sign-in is through.
struct Copy : ProgramCopy
{
    Copy() { ownAccount = kAccount; }
};

bool hasLiveNote(const StandInNotesService &notes, const QString &title)
{
    const QList<QJsonObject> live = notes.liveNotes(kAccount);
    return std::any_of(live.cbegin(), live.cend(),
                       [&title](const QJsonObject &note) { return note.value(u"title").toString() == title; });
}

} // namespace

class TestAccountHandover : public SignInStandIns
{
    Q_OBJECT

    // The session tokens the identity stand-in gave out, in order.
    QStringList m_issuedTokens;

    // Signs the copy in from its gate, as the signInNumber-th sign-in of the run, and waits until
    // it has synced with its new session and closed the gate.
    void signInFromGate(Copy &copy, int signInNumber)
    {
        const qsizetype tokensBefore = m_issuedTokens.size();
        // The first run shows the gate; the browser fetched the authorization, the second start
        // handed the redirect over, the copy exchanged the code and synced with the new session, and
        // the gate closed.
        signInAtTheGate(copy);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(m_auth.authorizations().size(), signInNumber, 30000);
        QVERIFY2(m_auth.violations().isEmpty(), qPrintable(m_auth.violations().join(u'\n')));
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.requests(StandInIdentityService::Endpoint::Exchange).size(), signInNumber,
                                  30000);
        // A list with a session given out since this sign-in began (another copy may be polling).
        const auto listedWithNewSession = [this, tokensBefore] {
            const QStringList issued = m_issuedTokens.mid(tokensBefore);
            const auto lists = m_notes.requests(StandInNotesService::Endpoint::List);
            return std::any_of(lists.cbegin(), lists.cend(), [&issued](const StandInNotesService::RecordedRequest &r) {
                return r.status == 200 && r.accountId == kAccount
                    && issued.contains(QString::fromUtf8(r.header("authorization").mid(7)));
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(listedWithNewSession(), 30000);
        QVERIFY(copy.hasStoredSession());
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

    // Opens the copy's panel with a click on its tray icon; returns the panel's window, 0 when it
    // did not open.
    quint64 openPanel(Copy &copy)
    {
        const qint64 pid = copy.process.processId();
        const auto findPanel = [pid] { return X11Input::findWindow(pid, QStringLiteral("Plumetta")); };
        // The panel shares the gate's title; the gate has closed. Other programs' icons come and
        // go in the tray and move this one: a click that may have missed it is made again.
        QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired()) {
            QRect icon;
            if (!QTest::qWaitFor([&] { return !(icon = TrayIconProbe::iconGeometry(pid)).isEmpty(); }, 30000))
                return 0;
            X11Input::click(icon.center());
            // Where the icon stayed put around the click, the click was its own: a second click
            // would close the panel again, so its opening is awaited as long as it takes.
            const bool landed = TrayIconProbe::iconGeometry(pid) == icon;
            quint64 panel = 0;
            if (QTest::qWaitFor([&] { return (panel = findPanel()) != 0; }, landed ? 60000 : 10000))
                return panel;
            if (landed)
                return 0;
        }
        return 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        connect(&m_identity, &StandInIdentityService::tokenIssued, this,
                [this](const QString &cas, const QString &) { m_issuedTokens.append(cas); });
        // A note the account has on the service already.
        offerAccountWithANote(kAccount);
    }

    void signsInFromTheGateSharesANoteAndSignsOutWhenRefused()
    {
        Copy a;
        QVERIFY2(a.start(services()), qPrintable(a.session.error()));
        signInFromGate(a, 1);
        if (QTest::currentTestFailed())
            return;
        const QString cas = QString::fromUtf8(
            m_notes.requests(StandInNotesService::Endpoint::List).first().header("authorization").mid(7));

        // A note made in A's panel: the "+" button in the header's right corner, then its title
        // typed into the new note, which has the keyboard. The display is shared: a late click on
        // the tray icon, the icon's tooltip or other tests' input may close the panel or take a
        // click or keys, and then the whole is done once more. A note too many does no harm.
        const QString title = QStringLiteral("made in copy a");
        for (int attempt = 0; attempt < 4 && !hasLiveNote(m_notes, title); ++attempt) {
            const qsizetype upsertsBefore = m_notes.requests(StandInNotesService::Endpoint::Upsert).size();
            const auto pushed
                = [&] { return m_notes.requests(StandInNotesService::Endpoint::Upsert).size() > upsertsBefore; };
            quint64 panel = X11Input::findWindow(a.process.processId(), QStringLiteral("Plumetta"));
            if (!panel)
                panel = openPanel(a);
            QVERIFY2(panel, "the panel did not open from the tray icon");
            const QRect frame = X11Input::windowGeometry(panel);
            if (frame.isEmpty())
                continue;
            QVERIFY(X11Input::click(frame.topLeft() + QPoint(frame.width() - 16 - 15, 14 + 15)));
            // The new, empty note is pushed: the click landed.
            if (!QTest::qWaitFor(pushed, 20000) || !X11Input::focus(panel))
                continue;
            QVERIFY(X11Input::typeText(title));
            (void)QTest::qWaitFor([&] { return hasLiveNote(m_notes, title); }, 30000);
        }
        QVERIFY2(hasLiveNote(m_notes, title), "no note titled in the panel reached the service");
        QTRY_VERIFY_WITH_TIMEOUT(a.notesFileHolds(title.toUtf8()), 10000);
        QVERIFY2(notesViolations().isEmpty(), qPrintable(notesViolations().join(u'\n')));

        // Copy B, a desktop of its own, signs in to the same account and gets the note.
        {
            Copy b;
            QVERIFY2(b.start(services()), qPrintable(b.session.error()));
            signInFromGate(b, 2);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY_WITH_TIMEOUT(b.notesFileHolds(title.toUtf8()), 30000);
            QCOMPARE(b.process.state(), QProcess::Running);
            b.stop();
        }

        QCOMPARE(a.process.state(), QProcess::Running);
        a.stop();
        QVERIFY(a.notesFileHolds(title.toUtf8()));

        // The service ends A's session: the token is refused and its refresh is "invalid_grant".
        QVERIFY(!cas.isEmpty());
        m_notes.revokeToken(cas);
        m_identity.injectFault(StandInIdentityService::Endpoint::Refresh,
                               StandInIdentityService::Fault::withStatus(400, R"({"error":"invalid_grant"})"), 5);
        m_notes.clearRequests();

        QVERIFY(a.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_notes.requests(StandInNotesService::Endpoint::List).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!a.hasStoredSession(), 30000);
        const qsizetype seen = m_notes.requests().size();
        QTest::qWait(1500);
        QCOMPARE(m_notes.requests().size(), seen);
        // The clipboard history shares the address; its requests are not the notes service's.
        for (const auto &r : m_notes.requests()) {
            if (r.endpoint != StandInNotesService::Endpoint::Unknown)
                QCOMPARE(r.status, 401);
        }
        QVERIFY(QFile::exists(a.notesFile()));
        QCOMPARE(a.process.state(), QProcess::Running);
        a.stop();
    }
};

QTEST_GUILESS_MAIN(TestAccountHandover)
#include "tst_accounthandover.moc"
