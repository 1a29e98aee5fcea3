/*
 * Checks the error type's three renderings and its equality rules, table-driven through Qt Test
 * data functions. Each data function builds rows of errors made by the static factories, and its
 * paired test fetches one row at a time and compares. The rows pair an absent payload with an
 * empty one wherever a factory takes an optional argument, because those must render and compare
 * differently. A last test throws an error and catches it as a plain std::exception, so the type
 * must derive from it and keep its payload when caught by base reference.
 */
#include "account/CorvaneError.h"

#include <QtTest>

// Registering the type with the meta-type system is what lets QTest::addColumn and QFETCH carry it
// as a column value.
Q_DECLARE_METATYPE(CorvaneError)

class TestCorvaneError : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row holds an error, the sentence shown to the user, and the debug-style textual form
    // that names the case and its payload.
    void sentencesAndTextualForm_data()
    {
        QTest::addColumn<CorvaneError>("error");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("textual");
        // With no code at all, the sentence has no dash part and the textual form prints nil.
        QTest::newRow("server, no code") << CorvaneError::serverError(500) << "Server error (500)."
                                         << "serverError(status: 500, code: nil)";
        QTest::newRow("server, code") << CorvaneError::serverError(500, QStringLiteral("invalid_grant"))
                                      << QString::fromUtf8("Server error (500 \u2014 invalid_grant).")
                                      << "serverError(status: 500, code: \"invalid_grant\")";
        // An empty but present code still gets the dash with nothing after it and a quoted empty
        // string, so absent and empty never render alike.
        QTest::newRow("server, empty code")
            << CorvaneError::serverError(502, QString()) << QString::fromUtf8("Server error (502 \u2014 ).")
            << "serverError(status: 502, code: \"\")";
        QTest::newRow("malformed, no field")
            << CorvaneError::malformedResponse() << "Couldn't read the server response."
            << "malformedResponse(field: nil)";
        QTest::newRow("malformed, field") << CorvaneError::malformedResponse(QStringLiteral("response"))
                                          << "Couldn't read the server response (response)."
                                          << "malformedResponse(field: \"response\")";
        QTest::newRow("malformed, empty field")
            << CorvaneError::malformedResponse(QString()) << "Couldn't read the server response ()."
            << "malformedResponse(field: \"\")";
        QTest::newRow("authorization failed")
            << CorvaneError::authorizationFailed(QStringLiteral("discovery_empty")) << "Sign-in failed: discovery_empty"
            << "authorizationFailed(reason: \"discovery_empty\")";
        // With no operation given the failure counts as a read, and a read names only the number
        // in parentheses.
        QTest::newRow("keychain") << CorvaneError::keychainFailure(-25300)
                                  << "Couldn't read your stored sign-in (-25300)."
                                  << "keychainFailure(status: -25300)";
        // A failed save says so, with the keyring's state in a Linux desktop's words.
        using Op = CorvaneError::KeychainOperation;
        // For a write, each status listed here gets its own sentence. The textual form stays the
        // same as for a read and never names the operation.
        QTest::newRow("save, keyring locked")
            << CorvaneError::keychainFailure(-25308, Op::write)
            << "Couldn't save your sign-in: the login keyring is locked. Unlock it and try again."
            << "keychainFailure(status: -25308)";
        QTest::newRow("save, no keyring set up") << CorvaneError::keychainFailure(-25307, Op::write)
                                                 << "Couldn't save your sign-in: no login keyring is set up."
                                                 << "keychainFailure(status: -25307)";
        QTest::newRow("save, keyring silent") << CorvaneError::keychainFailure(-25291, Op::write)
                                              << "Couldn't save your sign-in: the keyring did not answer. Try again."
                                              << "keychainFailure(status: -25291)";
        QTest::newRow("save, confirmation declined")
            << CorvaneError::keychainFailure(-128, Op::write)
            << "Couldn't save your sign-in: the keyring's confirmation was declined. Try again and allow Plumetta to "
               "store it."
            << "keychainFailure(status: -128)";
        QTest::newRow("save, every session refused")
            << CorvaneError::keychainFailure(-25264, Op::write)
            << "Couldn't save your sign-in: the keyring refused a secure session with Plumetta."
            << "keychainFailure(status: -25264)";
        // A write status outside the listed ones falls back to the number in parentheses.
        QTest::newRow("save, other") << CorvaneError::keychainFailure(-34, Op::write)
                                     << "Couldn't save your sign-in (-34)."
                                     << "keychainFailure(status: -34)";
        // The same status that gives the locked-keyring wording on a save gives only the generic
        // read sentence, so that wording applies to writes alone.
        QTest::newRow("read, keyring locked")
            << CorvaneError::keychainFailure(-25308) << "Couldn't read your stored sign-in (-25308)."
            << "keychainFailure(status: -25308)";
        // The replacement URL changes only the textual form; both rows share one sentence.
        QTest::newRow("client killed") << CorvaneError::clientKilled()
                                       << "This version is no longer supported. Please update."
                                       << "clientKilled(replacement: nil)";
        QTest::newRow("client killed, url") << CorvaneError::clientKilled(QUrl(QStringLiteral("https://x.test/dl")))
                                            << "This version is no longer supported. Please update."
                                            << "clientKilled(replacement: \"https://x.test/dl\")";
        QTest::newRow("requires upgrade")
            << CorvaneError::requiresUpgrade(QStringLiteral("2.0.0")) << "Please update to version 2.0.0 or later."
            << "requiresUpgrade(minVersion: \"2.0.0\")";
        QTest::newRow("dpop") << CorvaneError::dpopUnavailable(QStringLiteral("no_existing_key"))
                              << "Device security key unavailable: no_existing_key"
                              << "dpopUnavailable(reason: \"no_existing_key\")";
        // Cases with no payload render their textual form as the bare case name, with no
        // parentheses.
        QTest::newRow("not signed in") << CorvaneError::notSignedIn() << "Sign in to continue."
                                       << "notSignedIn";
        QTest::newRow("session expired") << CorvaneError::sessionExpired()
                                         << "Your session expired. Please sign in again."
                                         << "sessionExpired";
        QTest::newRow("network") << CorvaneError::networkUnavailable() << "Can't reach the network. Try again."
                                 << "networkUnavailable";
        QTest::newRow("cancelled") << CorvaneError::authorizationCancelled() << "Sign-in was cancelled."
                                   << "authorizationCancelled";
    }
    void sentencesAndTextualForm()
    {
        QFETCH(CorvaneError, error);
        QFETCH(QString, sentence);
        QFETCH(QString, textual);
        QCOMPARE(error.errorDescription(), sentence);
        // what() must carry the same sentence as UTF-8 bytes; the dash rows check that the
        // non-ASCII character survives the conversion.
        QCOMPARE(QString::fromUtf8(error.what()), sentence);
        QCOMPARE(error.textualForm(), textual);
        // The textual form must begin with caseName(), and this is checked for every row,
        // including those with a payload.
        QVERIFY(error.textualForm().startsWith(error.caseName()));
    }

    // Rows pair two errors with whether == must hold between them.
    void equalityOverPayloads_data()
    {
        QTest::addColumn<CorvaneError>("a");
        QTest::addColumn<CorvaneError>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same payload-free case")
            << CorvaneError::sessionExpired() << CorvaneError::sessionExpired() << true;
        QTest::newRow("different payload-free cases")
            << CorvaneError::sessionExpired() << CorvaneError::notSignedIn() << false;
        // A server 401 is not folded into sessionExpired; equality goes by case and payload, not
        // by what a status might mean.
        QTest::newRow("401 is not session expired")
            << CorvaneError::serverError(401) << CorvaneError::sessionExpired() << false;
        // An absent code and an empty code are different payloads, as in the rendering rows.
        QTest::newRow("absent versus empty code")
            << CorvaneError::serverError(500) << CorvaneError::serverError(500, QString()) << false;
        QTest::newRow("same server error") << CorvaneError::serverError(500, QStringLiteral("x"))
                                           << CorvaneError::serverError(500, QStringLiteral("x")) << true;
        QTest::newRow("different status") << CorvaneError::serverError(500) << CorvaneError::serverError(503) << false;
        QTest::newRow("replacement URLs differ")
            << CorvaneError::clientKilled(QUrl(QStringLiteral("https://a.test/")))
            << CorvaneError::clientKilled(QUrl(QStringLiteral("https://b.test/"))) << false;
        QTest::newRow("replacement absent versus present")
            << CorvaneError::clientKilled() << CorvaneError::clientKilled(QUrl(QStringLiteral("https://a.test/")))
            << false;
        QTest::newRow("same keychain status")
            << CorvaneError::keychainFailure(-25308) << CorvaneError::keychainFailure(-25308) << true;
        // Both errors print the same textual form, yet they differ in ==, because the operation is
        // part of the payload.
        QTest::newRow("keychain read versus save")
            << CorvaneError::keychainFailure(-25308)
            << CorvaneError::keychainFailure(-25308, CorvaneError::KeychainOperation::write) << false;
        // The reason strings match, but the cases differ, so the errors differ.
        QTest::newRow("same reason, other case") << CorvaneError::authorizationFailed(QStringLiteral("r"))
                                                 << CorvaneError::dpopUnavailable(QStringLiteral("r")) << false;
        // The same number as a keychain status and as a server status still differ, since the case
        // is compared first.
        QTest::newRow("keychain status versus server status")
            << CorvaneError::keychainFailure(500) << CorvaneError::serverError(500) << false;
    }
    // Comparing in both orders checks that == is symmetric for every row.
    void equalityOverPayloads()
    {
        QFETCH(CorvaneError, a);
        QFETCH(CorvaneError, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        QCOMPARE(b == a, equal);
    }

    void travelsAsAnException()
    {
        try {
            throw CorvaneError::keychainFailure(-25291);
        } catch (const std::exception &e) {
            // dynamic_cast yields null if the caught object is not this type, and QVERIFY then
            // fails before the pointer is used.
            const auto *error = dynamic_cast<const CorvaneError *>(&e);
            QVERIFY(error);
            QCOMPARE(error->kind(), CorvaneError::Kind::keychainFailure);
            // The status comes back as qint64, so the expected value is cast to match QCOMPARE's
            // types.
            QCOMPARE(error->status(), qint64(-25291));
        }
    }
};

// A GUI-less main is enough, since nothing here needs widgets or a display.
QTEST_GUILESS_MAIN(TestCorvaneError)
#include "tst_corvaneerror.moc"
