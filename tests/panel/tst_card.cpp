/*
 * Checks the note card widgets offscreen. PlumetCardView shows a header row when collapsed and
 * holds an editor when expanded. PlumetRowView draws the title, preview, paperclip and sync badge,
 * and PlumetPinButton reports clicks without changing itself. Tests build notes with the static
 * note helper and pass them to setPlumet with an expanded flag and three callbacks: toggle, delete
 * and pin. They then inspect child widgets, accessible names, size hints and grabbed pixels. A
 * RecordingEditorFactory counts creations and updates, showing the card reuses its editor for the
 * same note. Pixel tests compare left-to-right and right-to-left grabs to check mirroring.
 */
#include "notes/PlumetTheme.h"
#include "panel/PlumetCardView.h"
#include "panel/PlumetPinButton.h"
#include "panel/PlumetRowView.h"
#include "panel/editor/PlumetEditorFactory.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QtTest>

#include <algorithm>

namespace {

// An editor factory that builds labels and records what the card asks of it.
class RecordingEditorFactory : public PlumetEditorFactory
{
public:
    // The base is built with nulls and an empty argument; only the overrides below are exercised.
    RecordingEditorFactory()
        : PlumetEditorFactory(nullptr, nullptr, {})
    {
    }
    // Counts each call and returns a label at least 120 pixels tall, so an expanded card's size
    // hint grows. Calls onDelete at once, so the test can see which callback the card passed.
    QWidget *create(const Plumet &, std::function<void()> onDelete, QWidget *parent) const override
    {
        ++created;
        auto *editor = new QLabel(QStringLiteral("editor"), parent);
        editor->setMinimumHeight(120);
        // The card hands its delete action to the editor unchanged.
        if (onDelete)
            onDelete();
        return editor;
    }
    // Records each note the card pushes into an editor it already has, instead of creating a new
    // one.
    void update(QWidget *, const Plumet &plumet) const override { updates << plumet; }

    // mutable because create and update are const overrides.
    mutable int created = 0;
    mutable QList<Plumet> updates;
};

} // namespace

// A note's card, its row and its pin button offscreen.
class TestCard : public QObject
{
    Q_OBJECT

    static Plumet note(std::optional<QString> color = {}, bool pinned = false)
    {
        // Each call gets a new random id, so two calls are different notes to the card and give
        // different fallback papers.
        Plumet p;
        p.id = QUuid::createUuid();
        p.title = QStringLiteral("Groceries");
        p.text = QStringLiteral("milk\neggs");
        p.color = std::move(color);
        p.pinned = pinned;
        return p;
    }

private Q_SLOTS:
    void collapsedCardWithoutPinActionShowsTheRowAlone()
    {
        PlumetCardView card;
        card.resize(360, PlumetCardView::collapsedHeight());
        int toggles = 0;
        // The first callback counts toggles. No pin callback is given, so the collapsed card has
        // no pin button.
        card.setPlumet(note(), false, {[&] { ++toggles; }, {}, {}});
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(!card.pinButton());
        QVERIFY(!card.editor());
        // The row spans the card's width inside its 10-pixel outer spacing.
        QCOMPARE(card.row()->width(), 340);
        QCOMPARE(card.row()->titleText(), QStringLiteral("Groceries"));
        // The subtitle shows only the first line of the text.
        QCOMPARE(card.row()->subtitleText(), QStringLiteral("milk"));
        // A click anywhere on the header (also over the row's empty space) toggles.
        QTest::mouseClick(card.headerButton(), Qt::LeftButton, {}, QPoint(card.headerButton()->width() - 5, 5));
        QCOMPARE(toggles, 1);
    }

    // A screen reader names a card's header by its note, as the row shows it, on one line; an
    // empty note is "Untitled". The name follows the note.
    void headerIsNamedByTheNote_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::newRow("title") << "Groceries"
                               << "milk\neggs"
                               << ""
                               << "Groceries";
        QTest::newRow("no title: its text on one line") << ""
                                                        << "milk\neggs"
                                                        << ""
                                                        << "milk eggs";
        QTest::newRow("no text: its file") << ""
                                           << ""
                                           << "scan.pdf"
                                           << "scan.pdf";
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "Untitled";
        QTest::newRow("blank title") << " \n "
                                     << ""
                                     << ""
                                     << "Untitled";
    }

    void headerIsNamedByTheNote()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, file);
        QFETCH(QString, name);
        Plumet p = note();
        p.title = title;
        p.text = text;
        if (!file.isEmpty()) {
            Plumet::Attachment attachment;
            attachment.filename = file;
            p.attachment = attachment;
        }
        // Each case is checked both collapsed and expanded.
        for (const bool expanded : {false, true}) {
            PlumetCardView card;
            // Setting a different note first shows that the accessible name is updated, not fixed
            // at the first setup.
            card.setPlumet(note(), expanded, {});
            card.setPlumet(p, expanded, {});
            QAccessibleInterface *header = QAccessible::queryAccessibleInterface(card.headerButton());
            QVERIFY(header);
            QCOMPARE(header->role(), QAccessible::Button);
            QCOMPARE(header->text(QAccessible::Name), name);
        }
    }

    void expandedCardShowsEditorNotPin()
    {
        PlumetCardView card;
        int pins = 0;
        // Expanded, no pin button appears even though a pin callback is given, and the row
        // suppresses its title.
        card.setPlumet(note(), true, {[] {}, [] {}, [&] { ++pins; }});
        card.resize(360, card.sizeHint().height());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(!card.pinButton());
        QCOMPARE(card.row()->titleText(), QString());
        QVERIFY(card.row()->suppressTitle());
        QVERIFY(card.editor());
        // The editor makes the expanded hint taller than the collapsed height.
        QVERIFY(card.sizeHint().height() > PlumetCardView::collapsedHeight());
        // Collapsing again brings the pin back and drops the editor.
        card.setPlumet(card.plumet(), false, {[] {}, [] {}, [&] { ++pins; }});
        QVERIFY(card.pinButton());
        // QTRY gives the editor's removal time to complete through the event loop.
        QTRY_VERIFY(!card.editor());
        QCOMPARE(card.sizeHint().height(), PlumetCardView::collapsedHeight());
    }

    void editorFactoryKeepsTheEditorForTheSameNote()
    {
        RecordingEditorFactory editors;
        bool deleteCalled = false;

        PlumetCardView card(&editors);
        Plumet p = note();
        card.setPlumet(p, true, {[] {}, [&] { deleteCalled = true; }, {}});
        QCOMPARE(editors.created, 1);
        // The delete callback reached the editor, since create called it.
        QVERIFY(deleteCalled);
        QWidget *editor = card.editor();
        p.pinned = true;
        // Same id with pinned changed: the card updates its existing editor once instead of
        // building another.
        card.setPlumet(p, true, {[] {}, [] {}, {}});
        QCOMPARE(editors.created, 1);
        QCOMPARE(card.editor(), editor);
        QCOMPARE(editors.updates.size(), 1);
        QVERIFY(editors.updates.first().pinned);
        // Another note in the same card gets its own editor.
        card.setPlumet(note(), true, {[] {}, [] {}, {}});
        QCOMPARE(editors.created, 2);
    }

    void cardIsDrawnOnTheNotesPaper_data()
    {
        QTest::addColumn<std::optional<QString>>("color");
        QTest::addColumn<bool>("stored");
        // Only the exact lowercase name of a paper selects it. Any other string, or no color,
        // falls back to the paper derived from the note's id.
        QTest::newRow("stored paper") << std::optional<QString>(QStringLiteral("mint")) << true;
        QTest::newRow("capitals name no paper") << std::optional<QString>(QStringLiteral("Mint")) << false;
        QTest::newRow("other word") << std::optional<QString>(QStringLiteral("red")) << false;
        QTest::newRow("none") << std::optional<QString>() << false;
    }

    void cardIsDrawnOnTheNotesPaper()
    {
        QFETCH(std::optional<QString>, color);
        QFETCH(bool, stored);
        PlumetCardView card;
        const Plumet p = note(color);
        card.setPlumet(p, false, {[] {}, {}, {}});
        card.resize(360, PlumetCardView::collapsedHeight());
        // grab renders the card without showing it.
        const QImage image = card.grab().toImage();
        const PlumetTheme::Paper expected = stored ? PlumetTheme::Paper::mint : PlumetTheme::paper(p.id);
        // A point on the card's face left of the text.
        const QColor pixel = image.pixelColor(14 * image.devicePixelRatio(), image.height() / 2);
        const QColor face = PlumetTheme::face(expected);
        // Allows a difference of 2 per channel for rendering and rounding.
        QVERIFY2(qAbs(pixel.red() - face.red()) <= 2 && qAbs(pixel.green() - face.green()) <= 2
                     && qAbs(pixel.blue() - face.blue()) <= 2,
                 qPrintable(pixel.name() + QStringLiteral(" vs ") + face.name()));
    }

    void rowBadges_data()
    {
        QTest::addColumn<Plumet::SyncState>("state");
        QTest::addColumn<PlumetRowView::Badge>("badge");
        QTest::newRow("localOnly") << Plumet::SyncState::localOnly << PlumetRowView::Badge::none;
        QTest::newRow("uploading") << Plumet::SyncState::uploading << PlumetRowView::Badge::progress;
        QTest::newRow("synced") << Plumet::SyncState::synced << PlumetRowView::Badge::synced;
        QTest::newRow("failed") << Plumet::SyncState::failed << PlumetRowView::Badge::failed;
    }

    void rowBadges()
    {
        QFETCH(Plumet::SyncState, state);
        QFETCH(PlumetRowView::Badge, badge);
        PlumetRowView row;
        Plumet p = note();
        p.syncState = state;
        row.setPlumet(p, false, false);
        QCOMPARE(row.badge(), badge);
        // Without an attachment, the row shows no paperclip.
        QVERIFY(!row.showsPaperclip());
        // Whether or not the file is on this machine.
        p.attachment = Attachment{QStringLiteral("a.txt"), QStringLiteral("text/plain"), 3, std::nullopt, std::nullopt};
        row.setPlumet(p, false, false);
        QVERIFY(row.showsPaperclip());
        // The subtitle becomes the filename and its size, 3 bytes here, joined by a middle dot.
        QCOMPARE(row.subtitleText(), QStringLiteral("a.txt \u00B7 3 bytes"));
        // Drawing every badge must not fail.
        row.resize(340, row.sizeHint().height());
        QVERIFY(!row.grab().isNull());
    }

    // Right to left, the row is the mirror image of itself: the title and preview at the right,
    // the paperclip and the sync badge at the left.
    void rowMirrorsRightToLeft_data()
    {
        QTest::addColumn<bool>("suppressTitle");
        QTest::newRow("collapsed") << false;
        QTest::newRow("expanded, no title") << true;
    }
    void rowMirrorsRightToLeft()
    {
        QFETCH(bool, suppressTitle);
        Plumet p = note();
        p.title = QStringLiteral("A");
        p.text = QStringLiteral("b");
        p.syncState = Plumet::SyncState::failed;
        p.attachment = Attachment{QStringLiteral("a.txt"), QStringLiteral("text/plain"), 3, std::nullopt, std::nullopt};
        // Renders a fresh row in the given direction and marks each pixel column that has any ink.
        const auto inkColumns = [&](Qt::LayoutDirection direction) {
            PlumetRowView row;
            row.setLayoutDirection(direction);
            row.setPlumet(p, false, suppressTitle);
            row.resize(300, row.sizeHint().height());
            const QImage image = row.grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The top-left pixel is taken as the background.
            const QRgb background = image.pixel(0, 0);
            // Ink means a summed RGB distance above 90 from the background. For example, a grey
            // shift of 31 per channel gives 93 and counts.
            const auto ink = [background](QRgb c) {
                return std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background))
                    + std::abs(qBlue(c) - qBlue(background))
                    > 90;
            };
            QList<bool> columns(image.width(), false);
            for (int x = 0; x < image.width(); ++x) {
                for (int y = 0; y < image.height() && !columns[x]; ++y)
                    columns[x] = ink(image.pixel(x, y));
            }
            return columns;
        };
        const QList<bool> ltr = inkColumns(Qt::LeftToRight);
        const QList<bool> rtl = inkColumns(Qt::RightToLeft);
        QCOMPARE(ltr.size(), rtl.size());
        const int width = int(ltr.size());
        // The first and last inked column within [from, to).
        const auto extent = [](const QList<bool> &c, int from, int to) {
            int first = -1, last = -1;
            for (int x = from; x < to; ++x) {
                if (c[x]) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
            return std::pair(first, last);
        };
        // Reflects a span across the width. With a width of 300, columns 10 to 40 become 259 to
        // 289.
        const auto mirrored
            = [width](std::pair<int, int> e) { return std::pair(width - 1 - e.second, width - 1 - e.first); };
        // Both spans must contain ink and match within 2 pixels at each end.
        const auto near = [](std::pair<int, int> a, std::pair<int, int> b) {
            return a.first >= 0 && b.first >= 0 && std::abs(a.first - b.first) <= 2
                && std::abs(a.second - b.second) <= 2;
        };
        // Left to right: the short texts at the left, the badges in the trailing 60 pixels.
        const auto texts = extent(ltr, 0, width / 2);
        const auto badges = extent(ltr, width / 2, width);
        // The one-letter title and text keep the text span short, ending before column 130.
        QVERIFY(texts.first >= 0 && texts.second < 130);
        QVERIFY(badges.first >= width - 60);
        // Right to left: each at the mirrored place.
        QVERIFY2(near(extent(rtl, width / 2, width), mirrored(texts)), "texts not at the right");
        QVERIFY2(near(extent(rtl, 0, width / 2), mirrored(badges)), "badges not at the left");
    }

    // A file's preview line keeps the file's size in sight however long its name is.
    void attachmentPreviewKeepsItsSize()
    {
        PlumetRowView row;
        Plumet p = note();
        p.attachment = Attachment{QStringLiteral("quarterly-report-with-a-name-far-too-long-for-its-row-final-v2.pdf"),
                                  QStringLiteral("application/pdf"), 2400000, std::nullopt, std::nullopt};
        row.setPlumet(p, false, false);
        // The test supplies the font metrics, so elision is measured with the same font that
        // checks the width.
        const QFontMetrics fm(QFont(QStringLiteral("sans"), 11));
        // At each width the name is cut with an ellipsis, but the size of 2400000 bytes, shown as
        // 2.4 MB, stays whole at the end.
        for (int width : {300, 200, 150}) {
            const QString drawn = row.elidedSubtitle(fm, width);
            QVERIFY2(drawn.endsWith(QStringLiteral(" \u00B7 2.4 MB")), qPrintable(drawn));
            QVERIFY2(drawn.contains(QChar(0x2026)), qPrintable(drawn));
            QVERIFY(fm.horizontalAdvance(drawn) <= width);
        }
        // A name that fits is left whole.
        p.attachment->filename = QStringLiteral("a.pdf");
        row.setPlumet(p, false, false);
        QCOMPARE(row.elidedSubtitle(fm, 300), QStringLiteral("a.pdf \u00B7 2.4 MB"));
    }

    void pinButtonReportsClicksAndShowsWhatItIsGiven()
    {
        PlumetPinButton pin;
        int clicks = 0;
        connect(&pin, &QAbstractButton::clicked, this, [&] { ++clicks; });
        // The button has a fixed 24 by 24 size, with its tooltip and accessible name in their pin
        // forms.
        QCOMPARE(pin.size(), QSize(24, 24));
        QCOMPARE(pin.toolTip(), QStringLiteral("Pin to top"));
        QCOMPARE(pin.accessibleName(), QStringLiteral("Pin Plumet to top"));
        // The whole square takes the click, corners included.
        QTest::mouseClick(&pin, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(clicks, 1);
        // It does not change itself: the caller's change comes back through setPinned.
        QVERIFY(!pin.isPinned());
        // setPinned switches the tooltip and accessible name to their unpin forms.
        pin.setPinned(true);
        QCOMPARE(pin.toolTip(), QStringLiteral("Unpin"));
        QCOMPARE(pin.accessibleName(), QStringLiteral("Unpin Plumet"));
    }
};

QTEST_MAIN(TestCard)
#include "tst_card.moc"
