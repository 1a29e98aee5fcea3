/*
 * Checks that the provider hints list as apple, google and email in that order and that each maps
 * to its lowercase raw string and back. Parsing is exact: a capitalized, space-padded, empty or
 * hyphenated spelling yields no hint.
 */
#include "account/ProviderHint.h"

#include <QSet>
#include <QtTest>

// The raw values travel to the auth service as the provider of the authorization request.
class TestProviderHint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rawValues()
    {
        QCOMPARE(ProviderHints::allCases(),
                 (QList<ProviderHint>{ProviderHint::apple, ProviderHint::google, ProviderHint::email}));
        const QStringList raw{QStringLiteral("apple"), QStringLiteral("google"), QStringLiteral("email")};
        QSet<ProviderHint> seen;
        for (int i = 0; i < raw.size(); ++i) {
            const ProviderHint hint = ProviderHints::allCases().at(i);
            QCOMPARE(ProviderHints::rawValue(hint), raw.at(i));
            QCOMPARE(ProviderHints::fromRawValue(raw.at(i)), std::optional<ProviderHint>(hint));
            seen.insert(hint);
        }
        // Three distinct entries in the set show that no two raw strings resolve to the same hint.
        QCOMPARE(seen.size(), 3);
        for (const QString &text :
             {QStringLiteral("Apple"), QStringLiteral("google "), QString(), QStringLiteral("e-mail")})
            QCOMPARE(ProviderHints::fromRawValue(text), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestProviderHint)
#include "tst_providerhint.moc"
