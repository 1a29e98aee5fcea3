/*
 * Wraps the style Qt would choose with QProxyStyle and changes a few narrow cases. It paints the
 * tool bar extension chevron in code, draws a focus ring after the base control so the ring sits
 * on top, suppresses the base focus frame where that ring replaces it, enables Alt navigation of
 * the menu bar, and mirrors the placement of left-to-right text in a right-to-left layout.
 * Anything outside those cases goes to the base style unchanged.
 */
#include "ui/ApplicationStyle.h"

#include "ui/FocusMark.h"
#include "ui/LinkButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>
#include <QToolButton>
#include <QWidget>

namespace {

// Two small chevrons pointing along the bar (right, or down for a vertical bar; left in a
// right-to-left layout), in the text colour, at the sizes Qt's own images come in.
QIcon extensionChevron(bool vertical, bool rightToLeft, const QPalette &palette)
{
    QIcon icon;
    // QIcon picks whichever pixmap is nearest the requested size, so a 32-pixel copy stays sharp
    // on a high-density screen.
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        if (vertical) {
            // Together with the rotation, this maps a point (x, y) to (size − y, x), so a chevron
            // pointing right now points down and stays inside the pixmap.
            p.translate(size, 0);
            p.rotate(90);
        } else if (rightToLeft) {
            // Maps (x, y) to (size − x, y), so the chevrons point left.
            p.translate(size, 0);
            p.scale(-1, 1);
        }
        // The shape is laid out on a 16-unit grid, so u is 1 at 16 px and 2 at 32 px.
        const qreal u = size / 16.0;
        QPainterPath path;
        // Two open chevrons start at x = 4.5 and x = 8.5. Each is 3 units wide, with its tip at y
        // = 8, midway between 4.5 and 11.5.
        for (const qreal x : {4.5, 8.5}) {
            path.moveTo(x * u, 4.5 * u);
            path.lineTo((x + 3) * u, 8 * u);
            path.lineTo(x * u, 11.5 * u);
        }
        // The pen is 1.5 units wide, so 3 px at the 32 px size, with round ends and corners.
        p.setPen(QPen(palette.color(QPalette::WindowText), 1.5 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
        // Painting is finished before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

void ApplicationStyle::install() { QApplication::setStyle(new ApplicationStyle); }

QIcon ApplicationStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                     const QWidget *widget) const
{
    if (standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton) {
        // Direction and palette come from the option if there is one, otherwise from the widget,
        // otherwise from the application.
        const bool rightToLeft = option ? option->direction == Qt::RightToLeft
                                        : (widget ? widget->isRightToLeft() : QApplication::isRightToLeft());
        const QPalette palette = option ? option->palette : (widget ? widget->palette() : QApplication::palette());
        return extensionChevron(standardIcon == SP_ToolBarVerticalExtensionButton, rightToLeft, palette);
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

namespace {

// Shown once the keyboard moved the focus, as the styles do: a click leaves no ring.
bool keyboardFocus(const QStyleOption *option)
{
    // Both flags are needed, so a control focused by a mouse click gets no ring.
    return option && (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// A control whose whole face the ring goes round (not a text inside it). A link button draws its
// own.
bool ringedWhole(const QWidget *widget)
{
    // A LinkButton is left out even when it would also match as a QPushButton.
    return (qobject_cast<const QPushButton *>(widget) && !qobject_cast<const LinkButton *>(widget))
        || qobject_cast<const QToolButton *>(widget);
}

void drawRing(QPainter *painter, const QRect &rect, const QStyleOption *option, qreal radius)
{
    // The ring colour is chosen against the window colour, not the control's own face.
    FocusMark::draw(*painter, QRectF(rect), radius, FocusMark::colourOn(option->palette.color(QPalette::Window)));
}

} // namespace

void ApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                     const QWidget *widget) const
{
    const bool checkable = qobject_cast<const QCheckBox *>(widget) || qobject_cast<const QRadioButton *>(widget);
    // Every other element, and any focus frame outside these controls, is drawn by the base style.
    if (element != PE_FrameFocusRect || !option || !(checkable || ringedWhole(widget))) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // A button's ring goes round its face (drawControl below), not this frame inside it.
    if (!checkable || !(option->state & State_KeyboardFocusChange))
        return;
    // Just outside the style's tight frame round the text, and within the control.
    QRect ring = option->rect.adjusted(-2, -1, 2, 1);
    if (widget)
        ring &= widget->rect();
    drawRing(painter, ring, option, 3);
}

void ApplicationStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    // The base control is drawn first so the ring is painted over its face, not under it.
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton && ringedWhole(widget) && keyboardFocus(option))
        drawRing(painter, option->rect, option, 4);
}

void ApplicationStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                          const QWidget *widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ToolButton && ringedWhole(widget) && keyboardFocus(option))
        drawRing(painter, option->rect, option, 4);
}

int ApplicationStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                                QStyleHintReturn *returnData) const
{
    // A value of 1 turns the hint on whatever the wrapped style would answer.
    if (hint == SH_MenuBar_AltKeyNavigation)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ApplicationStyle::drawItemText(QPainter *painter, const QRect &rect, int alignment, const QPalette &palette,
                                    bool enabled, const QString &text, QPalette::ColorRole textRole) const
{
    // Only left-to-right text in a right-to-left painter takes the path below; everything else is
    // drawn by the base unchanged.
    if (painter->layoutDirection() != Qt::RightToLeft || text.isRightToLeft()) {
        QProxyStyle::drawItemText(painter, rect, alignment, palette, enabled, text, textRole);
        return;
    }
    // visualAlignment swaps left and right for right to left, and AlignAbsolute stops the
    // left-to-right painter from swapping them back. For example, AlignLeft becomes AlignRight, so
    // the text sits at the right edge but still reads left to right.
    const int placed = int(QStyle::visualAlignment(Qt::RightToLeft, Qt::Alignment(alignment))) | Qt::AlignAbsolute;
    // save and restore return the caller's painter to its own layout direction afterwards.
    painter->save();
    painter->setLayoutDirection(Qt::LeftToRight);
    QProxyStyle::drawItemText(painter, rect, placed, palette, enabled, text, textRole);
    painter->restore();
}
