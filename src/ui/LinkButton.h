#pragma once

#include <QPushButton>

// A flat button that acts like a link (opens a page, a site, a sheet). Styles draw no focus frame
// around a flat button, so it draws the panel's focus ring itself while it has the keyboard.
class LinkButton : public QPushButton
{
    Q_OBJECT

public:
    explicit LinkButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
