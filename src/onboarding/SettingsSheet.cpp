/*
 * Assembles the Settings dialogs: a fixed 360-pixel, cream, light-palette dialog holding a bold
 * title, a faded wrapped body, an optional caller widget, and a trailing row with the secondary
 * then the primary button. make connects nothing and opens nothing. The caller wires the returned
 * buttons and opens the dialog. The dialog is a child of parent, so it is deleted with it.
 */
#include "onboarding/SettingsSheet.h"

#include "notes/PlumetTheme.h"
#include "ui/FixedPalette.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Padding inside a sheet button's frame, the secondary one framed like the primary one.
QString buttonStyle(const QColor &text, const QColor &fill, const QColor &border)
{
    // %1 is the text, %2 the fill, %3 the border (alpha kept), %4 the pressed fill 10% darker. On
    // focus the border grows by 1px and the padding shrinks by 1px, so the outer size stays put:
    // 1+5 = 2+4 vertically, 1+14 = 2+13 horizontally.
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                          " padding: 5px 14px; min-height: 18px; }"
                          " QPushButton:focus { border: 2px solid palette(highlight); padding: 4px 13px; }"
                          " QPushButton:pressed { background: %4; }")
        .arg(text.name(), fill.name(), border.name(QColor::HexArgb), fill.darker(110).name());
}

} // namespace

namespace SettingsSheet {

Sheet make(QWidget *parent, const QString &name, const QString &title, const QString &body, QWidget *middle,
           const QString &secondary, const QString &primary)
{
    auto *sheet = new QDialog(parent);
    sheet->setObjectName(name);
    // Ink on cream, whatever the desktop's palette: a palette, not a style sheet, so that every
    // child inherits it.
    sheet->setPalette(FixedPalette::light(PlumetTheme::cream()));
    sheet->setAutoFillBackground(true);
    sheet->setFixedWidth(360);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    auto *titleLabel = new QLabel(title, sheet);
    titleLabel->setObjectName(QStringLiteral("title"));
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);
    auto *bodyLabel = new QLabel(body, sheet);
    // Named "body" so callers can find the label later and replace its text.
    bodyLabel->setObjectName(QStringLiteral("body"));
    bodyLabel->setWordWrap(true);
    QColor faded = PlumetTheme::ink();
    faded.setAlphaF(0.75);
    bodyLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(faded.name(QColor::HexArgb)));
    layout->addWidget(bodyLabel);
    if (middle) {
        // Reparenting hands the widget to the sheet, which then deletes it.
        middle->setParent(sheet);
        layout->addWidget(middle);
    }
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // The stretch before the buttons pushes them to the trailing edge.
    buttons->addStretch();
    Sheet made{sheet, new QPushButton(secondary, sheet), new QPushButton(primary, sheet)};
    // Return presses the primary button.
    made.primary->setDefault(true);
    made.primary->setStyleSheet(buttonStyle(PlumetTheme::ink(), PlumetTheme::brand(), PlumetTheme::brand()));
    QColor edge = PlumetTheme::ink();
    // A faint 25% ink border frames the white secondary button like the brand-bordered primary.
    edge.setAlphaF(0.25f);
    made.secondary->setStyleSheet(buttonStyle(PlumetTheme::ink(), Qt::white, edge));
    buttons->addWidget(made.secondary);
    buttons->addWidget(made.primary);
    layout->addLayout(buttons);
    return made;
}

} // namespace SettingsSheet
