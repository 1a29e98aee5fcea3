/*
 * Pins the words that PanelText builds for a note's row and for the panel's footer. Each `_data`
 * slot fills a table with notes made by the two helpers below, and the slot of the same name
 * fetches each row and compares the helper's result. The display title falls back in order from
 * the title, to the first 48 user-visible characters of the text, to the attachment's file name,
 * and finally to "Untitled". The footer checks cover plural wording, decimal gigabytes and a fill
 * bar that is clamped at both ends.
 */
#include "notes/Plumet.h"
#include "panel/PanelText.h"

#include <QtTest>

// The words a note's row and the panel's footer show.
class TestPanelText : public QObject
{
    Q_OBJECT

    static Plumet note(const QString &title, const QString &text, std::optional<Attachment> attachment = {})
    {
        Plumet p;
        // A fresh id per note keeps rows from sharing one.
        p.id = QUuid::createUuid();
        p.title = title;
        p.text = text;
        p.attachment = std::move(attachment);
        return p;
    }

    static Attachment file(const QString &name, qint64 size)
    {
        Attachment a;
        a.filename = name;
        // The MIME type is fixed, so only the name and size vary between rows.
        a.mimeType = QStringLiteral("application/octet-stream");
        a.sizeBytes = size;
        return a;
    }

private Q_SLOTS:
    void displayTitle_data()
    {
        QTest::addColumn<Plumet>("plumet");
        QTest::addColumn<QString>("expected");

        // 100 characters, so the cut at 48 is visible.
        const QString hundred = QString(100, u'x');
        QTest::newRow("title wins") << note(QStringLiteral("Shopping"), QStringLiteral("milk"))
                                    << QStringLiteral("Shopping");
        // A title of only spaces is kept as it is, not treated as missing.
        QTest::newRow("spaces are a title")
            << note(QStringLiteral("   "), QStringLiteral("milk")) << QStringLiteral("   ");
        QTest::newRow("first 48 characters of the text") << note({}, hundred) << QString(48, u'x');
        // The line feeds are kept and counted: 11 + 12 characters for the first two lines leave 25
        // for "third line that goes on a", 48 in all.
        QTest::newRow("several lines: 48 characters of the whole text")
            << note({}, QStringLiteral("first line\nsecond line\nthird line that goes on and on"))
            << QStringLiteral("first line\nsecond line\nthird line that goes on a");
        // 👍🏽 is two code points and four UTF-16 units but one character.
        const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD");
        QString emoji;
        for (int i = 0; i < 50; ++i)
            emoji += thumbs;
        QString emoji48;
        for (int i = 0; i < 48; ++i)
            emoji48 += thumbs;
        // 50 thumbs give 48 in the result, so the cut counts 48 of them, 192 UTF-16 units, rather
        // than 48 units.
        QTest::newRow("emoji count as one") << note({}, emoji) << emoji48;
        // e + combining acute accent, and a family emoji joined with zero-width joiners.
        const QString accented = QStringLiteral("e\u0301");
        // Three emoji and two joiners: 5 code points that make one character.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QString mixed;
        for (int i = 0; i < 30; ++i)
            mixed += accented + family;
        QString mixed48;
        for (int i = 0; i < 24; ++i)
            mixed48 += accented + family;
        // Each pass adds two characters, the accented e and the family, so 24 passes make the
        // expected 48.
        QTest::newRow("combining marks and joined emoji") << note({}, mixed) << mixed48;
        // With no title and no text, the file name is shown; its size plays no part here.
        QTest::newRow("file name") << note({}, {}, file(QStringLiteral("report.pdf"), 12000))
                                   << QStringLiteral("report.pdf");
        QTest::newRow("untitled") << note({}, {}) << QStringLiteral("Untitled");
    }

    void displayTitle()
    {
        QFETCH(Plumet, plumet);
        QFETCH(QString, expected);
        QCOMPARE(PanelText::displayTitle(plumet), expected);
    }

    void subtitle_data()
    {
        QTest::addColumn<Plumet>("plumet");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first line") << note(QStringLiteral("t"), QStringLiteral("one\ntwo")) << QStringLiteral("one");
        // Empty lines are skipped, but a line of two spaces is not empty and is returned as it is.
        QTest::newRow("blank lines skipped") << note({}, QStringLiteral("\n\n  \nfour")) << QStringLiteral("  ");
        QTest::newRow("leading line feeds") << note({}, QStringLiteral("\n\nthird")) << QStringLiteral("third");
        // Text of only line feeds yields an empty string; "Empty" is for text that is empty.
        QTest::newRow("only line feeds") << note({}, QStringLiteral("\n\n\n")) << QString();
        QTest::newRow("empty") << note(QStringLiteral("t"), {}) << QStringLiteral("Empty");
        // An attachment takes the subtitle over text, as its name and size joined by a middle dot.
        QTest::newRow("file wins over text")
            << note({}, QStringLiteral("some text"), file(QStringLiteral("photo.jpg"), 12000))
            << QStringLiteral("photo.jpg \u00B7 12 KB");
    }

    void subtitle()
    {
        QFETCH(Plumet, plumet);
        QFETCH(QString, expected);
        QCOMPARE(PanelText::subtitle(plumet), expected);
    }

    void deleteMessageNamesWhereTheNoteGoes()
    {
        QCOMPARE(PanelText::deleteMessage(false),
                 QStringLiteral("This removes the note and any attached file from this device."));
        QCOMPARE(PanelText::deleteMessage(true),
                 QStringLiteral("This removes the note and any attached file from all your devices."));
    }

    void storageLabel_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("prefix");
        // The plural is used for zero; only one takes the singular.
        QTest::newRow("none") << 0 << qint64(0) << QStringLiteral("0 Plumets \u00B7 ");
        QTest::newRow("one") << 1 << qint64(0) << QStringLiteral("1 Plumet \u00B7 ");
        QTest::newRow("three") << 3 << qint64(12000) << QStringLiteral("3 Plumets \u00B7 ");
    }

    void storageLabel()
    {
        QFETCH(int, notes);
        QFETCH(qint64, used);
        QFETCH(QString, prefix);
        // 10737418240 bytes shows as "10.74 GB", so the limit is divided by 10^9 and given two
        // decimals. The used part in between is not pinned.
        const QString label = PanelText::storageLabel(notes, used, 10737418240LL);
        QVERIFY2(label.startsWith(prefix), qPrintable(label));
        QVERIFY2(label.endsWith(QStringLiteral(" / 10.74 GB")), qPrintable(label));
    }

    void storageFill_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qreal>("width");
        const qint64 limit = 10737418240LL;
        // Both 0 and 1000 bytes get a 4-pixel stub instead of a near-zero width.
        QTest::newRow("empty shows a stub") << qint64(0) << 4.0;
        QTest::newRow("tiny shows a stub") << qint64(1000) << 4.0;
        // Half the limit gives 328 × 0.5 = 164. Three times the limit is clamped at the full 328.
        QTest::newRow("half") << limit / 2 << 164.0;
        QTest::newRow("at the limit") << limit << 328.0;
        QTest::newRow("over the limit") << limit * 3 << 328.0;
    }

    void storageFill()
    {
        QFETCH(qint64, used);
        QFETCH(qreal, width);
        QCOMPARE(PanelText::storageFillWidth(328, used, 10737418240LL), width);
    }
};

QTEST_GUILESS_MAIN(TestPanelText)
#include "tst_paneltext.moc"
