/*
 * Checks that ShortDateTime::format writes a moment in a given locale's short date and time, down
 * to the minute but not the second, and that it shows the moment in local time. The first test
 * runs once for each locale row.
 */
#include "ui/ShortDateTime.h"

#include <QtTest>

// "Last sync" and the like: the locale's short date and time, without seconds.
class TestShortDateTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toTheMinuteInTheLocalesWay_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom);
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("fi_FI") << QLocale(QLocale::Finnish, QLocale::Finland);
        QTest::newRow("ja_JP") << QLocale(QLocale::Japanese, QLocale::Japan);
        QTest::newRow("ar_EG") << QLocale(QLocale::Arabic, QLocale::Egypt);
    }
    void toTheMinuteInTheLocalesWay()
    {
        QFETCH(QLocale, locale);
        // 41 minutes and 37 seconds differ from the date's numbers, so finding one and not the
        // other shows that minutes are printed and seconds are not.
        const QDateTime moment(QDate(2026, 12, 14), QTime(9, 41, 37), Qt::LocalTime);
        const QString text = ShortDateTime::format(moment, locale);
        // The locale's own digits: 41 minutes shows, 37 seconds does not.
        QVERIFY2(text.contains(locale.toString(41)), qPrintable(text));
        QVERIFY2(!text.contains(locale.toString(37)), qPrintable(text));
        // Otherwise the locale's short form: its date and its minutes.
        QVERIFY2(text.startsWith(locale.toString(moment.date(), QLocale::ShortFormat))
                     || text.contains(locale.toString(moment.date(), QLocale::ShortFormat)),
                 qPrintable(text));
    }

    void inLocalTime()
    {
        const QDateTime utc(QDate(2026, 12, 14), QTime(23, 5, 0), Qt::UTC);
        // 23:05 UTC is near the end of the day, so a nonzero local offset changes the hour and may
        // change the date; equal output means format shows a UTC moment in local time.
        QCOMPARE(ShortDateTime::format(utc, QLocale::c()), ShortDateTime::format(utc.toLocalTime(), QLocale::c()));
    }
};

QTEST_APPLESS_MAIN(TestShortDateTime)
#include "tst_shortdatetime.moc"
