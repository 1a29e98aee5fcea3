/*
 * Builds a light palette from one window colour. Each of the Active, Inactive and Disabled groups
 * gets the same roles, with ink text, or grey in Disabled. The field and highlight colours are
 * fixed, and the shades are derived from the window colour with lighter() and darker(). inherit()
 * copies a parent's palette onto a window and sets window propagation on it.
 */
#include "ui/FixedPalette.h"

#include <QWidget>

namespace FixedPalette {

namespace {

const QColor kInk(0x1c, 0x19, 0x17);
const QColor kSecondary(0x5f, 0x5b, 0x57);
const QColor kDisabled(0x8a, 0x86, 0x82);

} // namespace

QPalette light(const QColor &window)
{
    QPalette p;
    // Setting all three groups keeps an inactive window in the same colours as the active one.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? kDisabled : kInk;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, Qt::white);
        // darker(104) divides the brightness by 1.04: a value of 240 becomes about 231.
        p.setColor(group, QPalette::AlternateBase, window.darker(104));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window.lighter(103));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Light, Qt::white);
        p.setColor(group, QPalette::Midlight, window.lighter(102));
        p.setColor(group, QPalette::Mid, window.darker(130));
        p.setColor(group, QPalette::Dark, window.darker(160));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
        p.setColor(group, QPalette::Highlight, QColor(0x2f, 0x6f, 0xd6));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::PlaceholderText, disabled ? kDisabled : kSecondary);
        p.setColor(group, QPalette::ToolTipBase, QColor(0xff, 0xfb, 0xe8));
        p.setColor(group, QPalette::ToolTipText, kInk);
        p.setColor(group, QPalette::Link, QColor(0x1f, 0x5f, 0xc4));
        p.setColor(group, QPalette::LinkVisited, QColor(0x6a, 0x3f, 0xb0));
    }
    return p;
}

QColor destructiveText() { return QColor(0xb4, 0x23, 0x18); }

void inherit(QWidget *window)
{
    // Lets this top-level window take palette and font from its parent as a child widget would.
    window->setAttribute(Qt::WA_WindowPropagation);
    if (QWidget *parent = window->parentWidget())
        window->setPalette(parent->palette());
}

} // namespace FixedPalette
