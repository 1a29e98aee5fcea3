#pragma once

#include <QString>

class QDialog;
class QPushButton;
class QWidget;

// The sheets of the Settings form (diagnostic report sent or failed, the error-report opt-out
// note): ink on cream whatever the desktop's palette, a title, a body, an optional widget under
// it, and two padded buttons at the trailing edge, the primary one the default.
namespace SettingsSheet {

struct Sheet
{
    QDialog *dialog = nullptr;
    QPushButton *secondary = nullptr;
    QPushButton *primary = nullptr;
};

// A sheet of `parent` named `name`; `middle` (may be nullptr) is taken over.
Sheet make(QWidget *parent, const QString &name, const QString &title, const QString &body, QWidget *middle,
           const QString &secondary, const QString &primary);

} // namespace SettingsSheet
