#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace WidgetChecks {

// The visible texts under `root` that are not shown whole: a wrapped label lower than its lines
// need at the width it got, a one-line label narrower or lower than its text, a label reaching out
// of its parent, or one that a widget between it and `root` cuts at the side (a content wider than
// the scroll area showing it). Leaving at the top or bottom of a scrolled area is not cutting.
inline QStringList cutTexts(const QWidget *root)
{
    QStringList cut;
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (const QLabel *l : labels) {
        if (!l->isVisibleTo(root) || l->text().isEmpty())
            continue;
        bool whole = true;
        if (l->wordWrap()) {
            whole = l->height() >= l->heightForWidth(l->width());
        } else {
            const QSize need = l->minimumSizeHint();
            whole = l->width() >= need.width() && l->height() >= need.height();
        }
        if (const QWidget *parent = l->parentWidget())
            whole = whole && parent->rect().contains(l->geometry());
        for (const QWidget *a = l->parentWidget(); whole && a && a != root->parentWidget(); a = a->parentWidget()) {
            const QRect r(l->mapTo(a, QPoint(0, 0)), l->size());
            whole = r.left() >= 0 && r.right() < a->width();
        }
        if (!whole)
            cut.append(l->text());
    }
    return cut;
}

// Whether `control` shows whole, not cut by a widget between it and `root` (a list scrolled so
// that it is partly out of view).
inline bool wholeInView(const QWidget *control, const QWidget *root)
{
    for (const QWidget *up = control->parentWidget(); up; up = up->parentWidget()) {
        if (!up->rect().contains(QRect(control->mapTo(up, QPoint(0, 0)), control->size())))
            return false;
        if (up == root)
            break;
    }
    return true;
}

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
inline double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a label looks like on screen, read from the rendered window: the colour that fills most of
// its area (the background) and, of its other pixels, the one that stands out most from it (the
// text's ink, at the core of a glyph).
struct RenderedText
{
    QColor background;
    QColor ink;
    double ratio = 21.0;
};

inline RenderedText renderedText(const QImage &window, const QRect &area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(window.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[window.pixel(x, y) | 0xff000000u];
    }
    RenderedText t;
    if (counts.isEmpty())
        return t;
    QRgb background = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > counts.value(background))
            background = it.key();
    }
    t.background = QColor(background);
    t.ink = t.background;
    t.ratio = 1.0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        const double ratio = contrastRatio(QColor(it.key()), t.background);
        if (ratio > t.ratio) {
            t.ratio = ratio;
            t.ink = QColor(it.key());
        }
    }
    return t;
}

// Where the ink is in `area` of a rendered image (physical pixels): the bounding box of the pixels
// that stand out from the area's most common colour by at least `minRatio`; empty when none do.
inline QRect inkBounds(const QImage &image, const QRect &area, double minRatio = 1.5)
{
    const QRect r = area.intersected(image.rect());
    const QColor background = renderedText(image, r).background;
    QRect ink;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (contrastRatio(QColor(image.pixel(x, y)), background) >= minRatio)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// The room between the ink of `widgets`, in their order along a row of `root`: one figure for
// each pair of neighbours, from the end of one's ink to the start of the next one's (in device
// pixels).
inline QList<int> inkGaps(QWidget *root, const QList<QWidget *> &widgets)
{
    const QImage window = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = window.devicePixelRatio();
    QList<QRect> inks;
    for (QWidget *w : widgets) {
        const QRect logical(w->mapTo(root, QPoint(0, 0)), w->size());
        inks.append(inkBounds(window,
                              QRect(QPoint(qRound(logical.left() * scale), qRound(logical.top() * scale)),
                                    QSize(qRound(logical.width() * scale), qRound(logical.height() * scale)))));
    }
    std::sort(inks.begin(), inks.end(), [](const QRect &a, const QRect &b) { return a.left() < b.left(); });
    QList<int> gaps;
    for (qsizetype i = 1; i < inks.size(); ++i)
        gaps.append(inks[i].left() - inks[i - 1].right() - 1);
    return gaps;
}

// The visible label texts under `root` whose rendered ink stands out from their background by less
// than `bodyRatio` (or `captionRatio` for a label whose font is smaller than `captionBelowPixels`
// pixels), each with its figures. `root` is rendered as it is now: show and lay it out first.
inline QStringList lowContrastTexts(QWidget *root, double bodyRatio = 4.5, double captionRatio = 3.0,
                                    int captionBelowPixels = 13)
{
    QStringList low;
    const QImage window = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = window.devicePixelRatio();
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (const QLabel *l : labels) {
        if (!l->isVisibleTo(root) || l->text().trimmed().isEmpty() || !l->pixmap().isNull())
            continue;
        // A label partly scrolled out of its list shows only a slice of its letters: it is judged
        // where it is in view.
        if (!wholeInView(l, root))
            continue;
        const QRect logical(l->mapTo(root, QPoint(0, 0)), l->size());
        const QRect area(QPoint(qRound(logical.left() * scale), qRound(logical.top() * scale)),
                         QPoint(qRound((logical.right() + 1) * scale) - 1, qRound((logical.bottom() + 1) * scale) - 1));
        const RenderedText t = renderedText(window, area);
        const QFontInfo info(l->font());
        const double needed = info.pixelSize() < captionBelowPixels ? captionRatio : bodyRatio;
        if (t.ratio < needed) {
            low.append(QStringLiteral("%1 (%2 on %3, %4:1, needs %5:1)")
                           .arg(l->text().left(60), t.ink.name(), t.background.name())
                           .arg(t.ratio, 0, 'f', 2)
                           .arg(needed, 0, 'f', 1));
        }
    }
    return low;
}

// The mark a control shows while it has the keyboard, read from two pictures of the same place on
// screen, one with the control focused from the keyboard and one without: the pixels the mark
// changes that stand out from the colour round the control (the one filling most of the
// picture's edge) by `minRatio` or more.
struct FocusMarkPixels
{
    QColor around;
    // The strongest contrast of a changed pixel against the colour round the control.
    double best = 1.0;
    // The bounds and number of the changed pixels at `minRatio` or more.
    QRect strong;
    int count = 0;
    // Whether those pixels go all round, as a ring, frame or capsule does.
    bool ring = false;
};

inline FocusMarkPixels focusMarkPixels(const QImage &focused, const QImage &plain, double minRatio = 3.0)
{
    FocusMarkPixels mark;
    QHash<QRgb, int> edge;
    for (int x = 0; x < plain.width(); ++x) {
        ++edge[plain.pixel(x, 0) | 0xff000000u];
        ++edge[plain.pixel(x, plain.height() - 1) | 0xff000000u];
    }
    for (int y = 0; y < plain.height(); ++y) {
        ++edge[plain.pixel(0, y) | 0xff000000u];
        ++edge[plain.pixel(plain.width() - 1, y) | 0xff000000u];
    }
    QRgb around = 0;
    int most = -1;
    for (auto it = edge.cbegin(); it != edge.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            around = it.key();
        }
    }
    mark.around = QColor(around);
    QImage strong(plain.size(), QImage::Format_Mono);
    strong.fill(0);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (focused.pixel(x, y) == plain.pixel(x, y))
                continue;
            const double ratio = contrastRatio(focused.pixelColor(x, y), mark.around);
            mark.best = std::max(mark.best, ratio);
            if (ratio >= minRatio) {
                ++mark.count;
                mark.strong |= QRect(x, y, 1, 1);
                strong.setPixel(x, y, 1);
            }
        }
    }
    if (mark.strong.width() < 6 || mark.strong.height() < 6)
        return mark;
    // Round its centre in every direction, as a ring, a frame or a capsule is: each of sixteen
    // sectors holds some of it.
    const QPointF centre = QRectF(mark.strong).center();
    QList<bool> sectors(16, false);
    for (int y = mark.strong.top(); y <= mark.strong.bottom(); ++y) {
        for (int x = mark.strong.left(); x <= mark.strong.right(); ++x) {
            if (!strong.pixelIndex(x, y))
                continue;
            const double angle = std::atan2(y + 0.5 - centre.y(), x + 0.5 - centre.x());
            const int sector = std::clamp(int((angle + M_PI) / (2 * M_PI) * 16), 0, 15);
            sectors[sector] = true;
        }
    }
    mark.ring = !sectors.contains(false);
    return mark;
}

// The focus mark of `control` as its window shows it: `control` takes the keyboard as Tab gives it
// (from no control), its place is pictured with a margin, then once more after it has let the
// keyboard go.
inline FocusMarkPixels focusMarkOf(QWidget *control, double minRatio = 3.0)
{
    QWidget *window = control->window();
    const QRect place = QRect(control->mapTo(window, QPoint(0, 0)), control->size()).adjusted(-3, -3, 3, 3);
    if (QWidget *focus = window->focusWidget())
        focus->clearFocus();
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    control->setFocus(Qt::TabFocusReason);
    const QImage focused = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
    control->clearFocus();
    const QImage plain = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
    return focusMarkPixels(focused, plain, minRatio);
}

// How many pixels a focus mark changes on its text or right next to it: within the box the ink of
// `textArea` takes in `plain` (the picture without the mark), grown by a pixel. A mark that
// leaves its text room changes none there.
inline int markPixelsOnText(const QImage &focused, const QImage &plain, const QRect &textArea)
{
    const QRect text = inkBounds(plain, textArea, 2.0).adjusted(-1, -1, 1, 1) & plain.rect();
    int on = 0;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            if (focused.pixel(x, y) != plain.pixel(x, y))
                ++on;
        }
    }
    return on;
}

// The controls under `root` that take the keyboard with Tab and show it with no mark that stands
// out by 3:1 all round, each with its strongest contrast. Text fields are left out: their mark is
// the text cursor.
inline QStringList weakFocusMarks(QWidget *root)
{
    QStringList weak;
    for (QWidget *control : root->findChildren<QWidget *>()) {
        if (!control->isVisible() || !control->isEnabled() || !(control->focusPolicy() & Qt::TabFocus)
            || control->inherits("QLineEdit") || control->inherits("QAbstractScrollArea")
            || control->inherits("QAbstractSpinBox"))
            continue;
        // A focus proxy's mark is its target's.
        if (control->focusProxy())
            continue;
        for (QWidget *up = control->parentWidget(); up; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up))
                scroll->ensureWidgetVisible(control, 8, 8);
        }
        // One partly out of a list's view (a list of its own, not a QScrollArea) is brought in as
        // a user brings it: Tab on to the next stop and Shift+Tab back, which the list shows.
        if (!wholeInView(control, root)) {
            control->setFocus(Qt::TabFocusReason);
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(control, &tab);
            if (QWidget *next = control->window()->focusWidget(); next && next != control) {
                QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
                QApplication::sendEvent(next, &back);
            }
        }
        const FocusMarkPixels mark = focusMarkOf(control);
        // A label's mark goes round its focused link, which may break over two lines: a frame in
        // two pieces.
        const bool shown = control->inherits("QLabel") ? mark.count >= 30 : mark.ring;
        if (!shown) {
            QString name = control->accessibleName();
            if (name.isEmpty())
                name = control->property("text").toString();
            weak.append(QStringLiteral("%1 \"%2\": strongest %3:1 on %4")
                            .arg(QString::fromLatin1(control->metaObject()->className()), name)
                            .arg(mark.best, 0, 'f', 2)
                            .arg(mark.around.name()));
        }
    }
    return weak;
}

// The sans-serif families desktops ship as their interface font, which the windows' marks and
// layouts must hold with: Noto Sans (most desktops' default), DejaVu Sans, Liberation Sans and
// Cantarell. scripts/bootstrap installs them all.
inline QStringList desktopFamilies()
{
    return {QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
            QStringLiteral("Cantarell")};
}

// The application's font in another family, at the same size, for the object's lifetime; an
// empty family leaves the font as the desktop gives it.
class ScopedFamily
{
public:
    explicit ScopedFamily(const QString &family)
        : m_before(QApplication::font())
        , m_family(family)
    {
        if (family.isEmpty())
            return;
        QFont font = m_before;
        font.setFamilies({family});
        QApplication::setFont(font);
    }
    ~ScopedFamily() { QApplication::setFont(m_before); }
    ScopedFamily(const ScopedFamily &) = delete;
    ScopedFamily &operator=(const ScopedFamily &) = delete;

    // Whether the family asked for is the one drawn (false: it is not installed).
    bool drawn() const { return m_family.isEmpty() || QFontInfo(QApplication::font()).family() == m_family; }

private:
    QFont m_before;
    QString m_family;
};

// A dark desktop palette, as a dark desktop theme gives the application: light text on dark grey.
inline QPalette darkDesktopPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x44));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, QColor(0x00, 0x00, 0x00));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xb4));
    p.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    p.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Link, QColor(0x6f, 0xa8, 0xff));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

} // namespace WidgetChecks
