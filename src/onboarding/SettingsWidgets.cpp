/*
 * Builds the small widgets the Settings form is made of: titled group boxes, smaller captions,
 * plain-text alert boxes, title/value rows and link buttons. Each function makes a new widget
 * under the given parent and returns it for the caller to fill or place.
 */
#include "onboarding/SettingsWidgets.h"

#include "ui/FixedPalette.h"
#include "ui/LinkButton.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace SettingsWidgets {

// For example "Privacy & Support" becomes "Privacy && Support".
QString withAmpersands(const QString &text) { return QString(text).replace(u'&', QStringLiteral("&&")); }

QGroupBox *group(const QString &title, QWidget *parent)
{
    auto *box = new QGroupBox(withAmpersands(title), parent);
    // Made with the box as parent, the layout becomes the box's own; callers reach it through
    // box->layout().
    new QVBoxLayout(box);
    return box;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    // A 10-point body font gives an 8.5-point caption.
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    // The secondary text of the form's palette, as the Auto Plumet section's captions have it.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QMessageBox *alertBox(QMessageBox::Icon icon, const QString &title, const QString &message, QWidget *parent)
{
    // NoButton leaves adding the buttons to the caller.
    auto *box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    // The message may come from a service: never read as markup.
    box->setInformativeText(message);
    // setTextFormat covers only the main label, so the informative label is found by its Qt object
    // name; if it is absent, this step is skipped.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QFont bold = box->font();
    bold.setBold(true);
    if (auto *text = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        text->setFont(bold);
    FixedPalette::inherit(box);
    return box;
}

QWidget *labelledRow(const QString &title, QLabel *value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(title, row));
    layout->addStretch();
    // Reparenting the value makes it go away with the row.
    value->setParent(row);
    layout->addWidget(value);
    return row;
}

QPushButton *linkButton(const QString &text, QWidget *parent) { return new LinkButton(text, parent); }

} // namespace SettingsWidgets
