#pragma once

#include <QMessageBox>
#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

// The small pieces the Settings form is made of, shared by its sections, footer and sheets.
namespace SettingsWidgets {

// Buttons and group box titles read a single '&' as a shortcut mark and hide it; doubled, it is
// shown as itself.
QString withAmpersands(const QString &text);
// A titled section with a vertical layout.
QGroupBox *group(const QString &title, QWidget *parent);
// A wrapping caption in the form's secondary text colour, a little smaller than the body.
QLabel *caption(const QString &text, QWidget *parent);
// A message box showing its title inside too: without a window manager the title bar is missing.
// The message is plain text, never markup.
QMessageBox *alertBox(QMessageBox::Icon icon, const QString &title, const QString &message, QWidget *parent);
// A row with a title on the left and `value` on the right.
QWidget *labelledRow(const QString &title, QLabel *value, QWidget *parent);
// A flat button that opens a page or acts like a link.
QPushButton *linkButton(const QString &text, QWidget *parent);

} // namespace SettingsWidgets
