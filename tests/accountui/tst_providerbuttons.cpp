/*
 * Checks the provider button row and the glyph painter by rendering them and reading back pixels.
 * The Shown fixture builds a CorvaneProviderButtons 360 pixels wide, records each ProviderHint its
 * tap callback receives, and waits until the window is exposed so that rendering and synthetic
 * clicks take effect. Tests then find single buttons by object name and render each alone with
 * SignInTestHelpers::renderAlone. Each X_data slot adds columns and rows that slot X fetches by
 * the same names and types. GoogleGGlyph::paint is tested on bare images, with the expected
 * colours placed at points of a 24-unit design grid that is scaled by the canvas width.
 */
#include "account/ui/CorvaneProviderButtons.h"
#include "account/ui/GoogleGGlyph.h"
#include "accountui/SignInTestHelpers.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPainter>
#include <QtTest>

#include <memory>

// Needed so the style can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(CorvaneProviderButtonStyle)

namespace {

// Builds a colour from channel fractions from 0 to 1; the tests compare rgba(), which rounds to 8
// bits per channel, so 0.86 reads back as 219.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

// The accent passed to every style in this file; the email button's fill is expected to equal it
// exactly.
const QColor kAccent(232, 120, 60);

// Fixture: a shown button row together with the hints its tap callback delivered, in arrival
// order.
struct Shown
{
    // A busy fixture also gets a cancel callback that does nothing, so a cancel action exists; a
    // non-busy one gets an empty std::function. The tap lambda captures this and appends to taps,
    // which works because taps is declared before buttons and so is constructed first.
    explicit Shown(const CorvaneProviderButtonStyle &style, bool busy = false)
        : buttons(style, busy, busy ? std::function<void()>([] {}) : std::function<void()>(),
                  [this](ProviderHint hint) { taps.append(hint); })
    {
        // The width is fixed and the height comes from the size hint, so every render has a known
        // width and the pixel checks at width / 2 land mid-button.
        buttons.resize(360, buttons.sizeHint().height());
        buttons.show();
        // Rendering and synthetic clicks need a window that is mapped on screen; this waits for
        // the expose event.
        QVERIFY(QTest::qWaitForWindowExposed(&buttons));
    }

    // Searches all descendants by object name and returns null if none matches.
    QWidget *button(const char *name) const { return buttons.findChild<QWidget *>(QLatin1String(name)); }
    // Renders one button by itself onto a transparent image, so the pixels read back are its own
    // and carry no background from the row.
    QImage image(const char *name) const { return SignInTestHelpers::renderAlone(button(name)); }

    // Filled by the tap callback; declared before buttons for the construction order the
    // constructor relies on.
    QList<ProviderHint> taps;
    CorvaneProviderButtons buttons;
};

// A point well inside a button's fill, clear of its rounded corners and of its label.
QPoint fillPoint(const QImage &image) { return {6, image.height() / 2}; }

} // namespace

// QTEST_MAIN runs each private slot as a test, and a slot named X_data supplies the rows for slot
// X.
class TestProviderButtons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected colours per style; the two rows differ only in the colours, never in texts, sizes
    // or order.
    void styles_data()
    {
        QTest::addColumn<CorvaneProviderButtonStyle>("style");
        QTest::addColumn<QColor>("appleFill");
        QTest::addColumn<QColor>("googleFill");
        QTest::addColumn<QColor>("googleBorder");
        // In the light style the first button fills with black and the second with white inside a
        // one-pixel border.
        QTest::newRow("light") << CorvaneProviderButtonStyle::light(kAccent) << QColor(Qt::black) << QColor(Qt::white)
                               << rgb(0.86, 0.87, 0.88);
        QTest::newRow("dark") << CorvaneProviderButtonStyle::dark(kAccent) << QColor(Qt::white)
                              << rgb(0.075, 0.075, 0.08) << rgb(0.235, 0.251, 0.263);
    }

    // Both styles: the same buttons in the same order with the same texts, sizes and hints; only
    // the colours differ.
    void styles()
    {
        QFETCH(CorvaneProviderButtonStyle, style);
        QFETCH(QColor, appleFill);
        QFETCH(QColor, googleFill);
        QFETCH(QColor, googleBorder);

        // Not busy, so every button accepts taps.
        Shown shown(style);
        QStringList texts;
        QList<int> heights;
        // The row's layout is expected to be a QBoxLayout whose first three items are the buttons;
        // any other layout makes the cast null.
        auto *layout = qobject_cast<QBoxLayout *>(shown.buttons.layout());
        // Walks the layout items by index, so the lists record visual order. Each button is
        // clicked, so the taps must come back in that same order.
        for (int i = 0; i < 3; ++i) {
            auto *button = qobject_cast<QAbstractButton *>(layout->itemAt(i)->widget());
            texts.append(button->text());
            heights.append(button->height());
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QCOMPARE(texts,
                 (QStringList{QStringLiteral("Sign in with Apple"), QStringLiteral("Sign in with Google"),
                              QStringLiteral("Continue with email")}));
        // Each button is 48 pixels tall whatever the style.
        QCOMPARE(heights, (QList<int>{48, 48, 48}));
        QCOMPARE(shown.taps, (QList<ProviderHint>{ProviderHint::apple, ProviderHint::google, ProviderHint::email}));
        // The gap between neighbouring buttons.
        QCOMPARE(layout->spacing(), 10);

        // Sampled at fillPoint: 6 pixels from the left edge, at mid-height.
        const QImage apple = shown.image("appleButton");
        QCOMPARE(apple.pixelColor(fillPoint(apple)).rgba(), appleFill.rgba());
        const QImage google = shown.image("googleButton");
        QCOMPARE(google.pixelColor(fillPoint(google)).rgba(), googleFill.rgba());
        // The Google border: one pixel inside the edge, over the fill.
        QCOMPARE(google.pixelColor(google.width() / 2, 0).rgba(), googleBorder.rgba());
        // The bottom row, y = height - 1, is the last pixel row and also carries the border.
        QCOMPARE(google.pixelColor(google.width() / 2, google.height() - 1).rgba(), googleBorder.rgba());
        // Row 1 already shows the fill, so the top border is exactly one pixel thick.
        QCOMPARE(google.pixelColor(google.width() / 2, 1).rgba(), googleFill.rgba());
        const QImage email = shown.image("emailButton");
        // The email fill is the accent itself, exact to 8 bits per channel.
        QCOMPARE(email.pixelColor(fillPoint(email)).rgba(), kAccent.rgba());
        // The Apple and e-mail buttons have no border: their fill reaches the edge.
        QCOMPARE(apple.pixelColor(apple.width() / 2, 0).rgba(), appleFill.rgba());
        QCOMPARE(email.pixelColor(email.width() / 2, 0).rgba(), kAccent.rgba());
    }

    // Another accent changes the e-mail button's fill and nothing else.
    void accentOnlyFillsEmail()
    {
        // Each iteration builds two rows that differ only in accent, first with the light style
        // and then with the dark one.
        for (const bool dark : {false, true}) {
            const QColor other(40, 90, 200);
            // Picks the style factory for this iteration, so both fixtures share the same style.
            auto make = [dark](const QColor &accent) {
                return dark ? CorvaneProviderButtonStyle::dark(accent) : CorvaneProviderButtonStyle::light(accent);
            };
            Shown first(make(kAccent));
            Shown second(make(other));
            // QImage equality compares size, format and every pixel, so the other two buttons must
            // render identically whatever the accent.
            QCOMPARE(second.image("appleButton"), first.image("appleButton"));
            QCOMPARE(second.image("googleButton"), first.image("googleButton"));
            const QImage email = second.image("emailButton");
            QCOMPARE(email.pixelColor(fillPoint(email)).rgba(), other.rgba());
            // Same label: the pixels that differ are only those of the fill.
            const QImage before = first.image("emailButton");
            // The label colour for each style. Only pixels of exactly this colour count as label
            // pixels; antialiased edges blend with the fill and are skipped.
            const QColor textColour = dark ? QColor(Qt::white) : rgb(0.12, 0.10, 0.08);
            int labelPixels = 0;
            for (int y = 0; y < email.height(); ++y) {
                for (int x = 0; x < email.width(); ++x) {
                    // Every pixel in the text colour after the accent change must have had that
                    // colour before too, so the label is unchanged.
                    if (email.pixelColor(x, y).rgba() == textColour.rgba()) {
                        ++labelPixels;
                        QCOMPARE(before.pixelColor(x, y).rgba(), textColour.rgba());
                    }
                }
            }
            // Guards against an empty match: with no pixel in exactly the text colour, the loop
            // would pass without checking anything.
            QVERIFY(labelPixels > 20);
        }
    }

    // Each row gives a canvas and a point on the 24 × 24 grid; glyph() scales the point by canvas
    // width / 24 and expects that pixel's colour.
    void glyph_data()
    {
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QPointF>("grid");  // a point of the 24 × 24 design grid
        QTest::addColumn<QColor>("colour"); // transparent: nothing painted there

        const QColor blue = rgb(0.26, 0.52, 0.96);
        const QColor green = rgb(0.2, 0.66, 0.33);
        const QColor yellow = rgb(0.98, 0.74, 0.02);
        const QColor red = rgb(0.92, 0.26, 0.21);
        const QColor none(0, 0, 0, 0);
        const QSize square(24, 24);
        // On a 24 × 24 canvas the scale is 1, so grid point (20, 12) is pixel (20, 12).
        QTest::newRow("24 blue") << square << QPointF(20, 12) << blue;
        QTest::newRow("24 green") << square << QPointF(12, 21) << green;
        QTest::newRow("24 yellow") << square << QPointF(3, 12) << yellow;
        QTest::newRow("24 red") << square << QPointF(12, 3) << red;
        // The space enclosed by the mark stays unpainted.
        QTest::newRow("24 inside the G") << square << QPointF(9, 12) << none;
        QTest::newRow("24 corner") << square << QPointF(22, 2) << none;
        // Width 36: scale 1.5 on both axes, whatever the height.
        const QSize wide(36, 18);
        // The scale is 36 / 24 = 1.5, so (20, 11) maps to (30, 16.5), which truncates to pixel
        // (30, 16).
        QTest::newRow("36x18 blue") << wide << QPointF(20, 11) << blue;
        // (3, 9.5) maps to (4.5, 14.25), which is pixel (4, 14).
        QTest::newRow("36x18 yellow") << wide << QPointF(3, 9.5) << yellow;
        QTest::newRow("36x18 red") << wide << QPointF(12, 3) << red;
        // (9, 10) maps to (13.5, 15), which is pixel (13, 15).
        QTest::newRow("36x18 inside the G") << wide << QPointF(9, 10) << none;
    }

    // Paints the glyph onto a transparent canvas, checks one sampled pixel, then checks that edges
    // are antialiased.
    void glyph()
    {
        QFETCH(QSize, canvas);
        QFETCH(QPointF, grid);
        QFETCH(QColor, colour);

        QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // The canvas size is passed in, so the glyph is fitted to the whole image.
        GoogleGGlyph::paint(p, QSizeF(canvas));
        p.end();

        // The scale comes from the width alone, as the data rows assume.
        const qreal scale = canvas.width() / 24.0;
        // int() truncates, so a fractional grid point falls in the pixel that contains it.
        const QPoint pixel(int(grid.x() * scale), int(grid.y() * scale));
        // An exact 8-bit comparison, so sample points must lie in solidly covered areas, not on
        // blended edges.
        QCOMPARE(image.pixelColor(pixel).rgba(), colour.rgba());

        // Antialiased edges: some pixels are partly covered.
        bool partial = false;
        // Stops at the first pixel whose alpha is strictly between 0 and 255, which means partial
        // coverage.
        for (int y = 0; y < image.height() && !partial; ++y) {
            for (int x = 0; x < image.width() && !partial; ++x)
                partial = qAlpha(image.pixel(x, y)) > 0 && qAlpha(image.pixel(x, y)) < 255;
        }
        // Fails if every pixel is either fully painted or untouched.
        QVERIFY(partial);
    }

    // On a 36 × 18 canvas the lower part of the mark, the green arc, falls outside.
    void glyphLowerPartCut()
    {
        // An 18-pixel height is half of the 36 that the width implies at scale 1.5, so the lower
        // half of the scaled mark lies below the image.
        QImage image(36, 18, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        GoogleGGlyph::paint(p, QSizeF(36, 18));
        p.end();
        const QColor green = rgb(0.2, 0.66, 0.33);
        // No pixel may match the green exactly. Blended pixels along the cut differ from it, so
        // only solid green fails the check.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                QVERIFY(image.pixelColor(x, y).rgba() != green.rgba());
        }
        // The painter is left as it was given, and nothing is painted beyond the canvas.
        QImage larger(36, 40, QImage::Format_ARGB32_Premultiplied);
        // Rows 18 to 39 lie past the 36 × 18 size given to paint, so any alpha there would be
        // spill.
        larger.fill(Qt::transparent);
        QPainter q(&larger);
        GoogleGGlyph::paint(q, QSizeF(36, 18));
        // Checked before end(): paint must leave the painter's transform at identity.
        QCOMPARE(q.transform(), QTransform());
        q.end();
        // Row 25 is below the 18 requested rows but within the 36 rows the scaled mark would span,
        // so any alpha there means painting was not limited to the given size.
        for (int x = 0; x < larger.width(); ++x)
            QCOMPARE(qAlpha(larger.pixel(x, 25)), 0);
    }

    // While busy the buttons ignore taps; "Cancel sign-in" is there only with a callback and is
    // never disabled.
    void busyButtons()
    {
        // Built directly rather than through Shown, so the cancel callback can count its calls.
        int cancels = 0;
        QList<ProviderHint> taps;
        // Starts not busy but with a cancel callback, to show that the callback alone does not
        // reveal the cancel button.
        CorvaneProviderButtons buttons(
            CorvaneProviderButtonStyle::light(kAccent), false, [&cancels] { ++cancels; },
            [&taps](ProviderHint hint) { taps.append(hint); });
        buttons.resize(360, 240);
        buttons.show();
        QVERIFY(QTest::qWaitForWindowExposed(&buttons));
        auto *cancel = buttons.findChild<QWidget *>(QStringLiteral("cancelButton"));
        QVERIFY(!cancel->isVisibleTo(&buttons)); // not busy: no cancel, even with a callback

        // setBusy takes the callback again on each call; going busy with a non-empty callback
        // shows the cancel button.
        buttons.setBusy(true, [&cancels] { ++cancels; });
        QVERIFY(cancel->isVisibleTo(&buttons));
        QVERIFY(cancel->isEnabled());
        // Both mouse and keyboard activation are tried, and neither may reach the tap callback
        // while busy.
        QTest::mouseClick(buttons.findChild<QWidget *>(QStringLiteral("appleButton")), Qt::LeftButton);
        QTest::keyClick(buttons.findChild<QWidget *>(QStringLiteral("emailButton")), Qt::Key_Space);
        QVERIFY(taps.isEmpty());
        // Cancel stays clickable while busy, and one click calls the callback once.
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancels, 1);

        // Busy with an empty callback hides cancel again while the row stays busy.
        buttons.setBusy(true, {});
        QVERIFY(!cancel->isVisibleTo(&buttons));
        // Leaving busy restores taps; only the next click is recorded, so the taps ignored earlier
        // were not queued.
        buttons.setBusy(false, {});
        QTest::mouseClick(buttons.findChild<QWidget *>(QStringLiteral("appleButton")), Qt::LeftButton);
        QCOMPARE(taps, QList<ProviderHint>{ProviderHint::apple});
    }

    // Right to left, each button's symbol stands on the right of its text, as the text leads there.
    void symbolsMirror_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }
    // Compares the mean x of the glyph's pixels in googleButton with the button's centre.
    void symbolsMirror()
    {
        QFETCH(Qt::LayoutDirection, direction);
        Shown shown(CorvaneProviderButtonStyle::light(kAccent));
        // Set after the row is shown; children inherit the layout direction, and render() draws
        // with the new one.
        shown.buttons.setLayoutDirection(direction);
        // The Google glyph is the only strongly coloured part of its button: where its pixels are.
        const QImage image = shown.image("googleButton");
        qint64 sum = 0;
        qint64 count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Keeps opaque, saturated and bright pixels; white, grey and near-black pixels
                // fall below the saturation or value limit.
                if (c.alpha() == 255 && c.hsvSaturation() > 150 && c.value() > 120) {
                    sum += x;
                    ++count;
                }
            }
        }
        // More than 20 such pixels, so the mean does not rest on a few stray pixels.
        QVERIFY(count > 20);
        // The mean must lie left of centre for left to right and right of centre for right to
        // left; the failure message prints the mean.
        const qint64 middle = image.width() / 2;
        if (direction == Qt::LeftToRight)
            QVERIFY2(sum / count < middle, qPrintable(QString::number(sum / count)));
        else
            QVERIFY2(sum / count > middle, qPrintable(QString::number(sum / count)));
    }
};

// Creates the QApplication that widget tests need and runs each private slot; the moc include
// supplies the Q_OBJECT code for a class defined in a .cpp file.
QTEST_MAIN(TestProviderButtons)
#include "tst_providerbuttons.moc"
