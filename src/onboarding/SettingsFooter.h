#pragma once

#include <QWidget>

// The last row of the Settings form: the links "Privacy Policy", "Terms of Service" and
// "Support", centred and separated by dots, each opening its page of the maker's web site.
class SettingsFooter : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsFooter(QWidget *parent = nullptr);
};
