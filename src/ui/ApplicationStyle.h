#pragma once

#include <QProxyStyle>

// The application's style: the platform's own, except for the chevron of a menu bar or tool bar
// that has run out of room, which is drawn here (and the few touches below).
// Qt reads its own chevron from an image file, and
// reading any image makes Qt load every image-format plugin and its libraries (about a megabyte),
// at the first window with a menu bar, whether or not the chevron is ever shown.
class ApplicationStyle : public QProxyStyle
{
public:
    // Over the style Qt would choose itself (the desktop's, or the one asked for with -style or
    // QT_STYLE_OVERRIDE), made when first needed.
    ApplicationStyle() = default;

    // Makes it the application's style; before the first window.
    static void install();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    // Right to left, a text written left to right (every text of the application today) keeps its
    // own direction, so a trailing "…" or an elision stays at its end, while its place mirrors as the
    // layout does: a label aligned to the left in its text's direction goes to the right.
    void drawItemText(QPainter *painter, const QRect &rect, int alignment, const QPalette &palette, bool enabled,
                      const QString &text, QPalette::ColorRole textRole = QPalette::NoRole) const override;
    // A control with the keyboard gets the painted panels' focus ring, in a blue that stands out
    // from its window by 3:1 or more: round the text of a check box or radio button, round a push
    // button or tool button. The styles' own marks there are too pale to be seen (a push button's
    // at 2.8:1 on a light window, a default one's not at all, every one on a dark window).
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    // Alt alone reaches a window's menu bar under every style, as F10 does.
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};
