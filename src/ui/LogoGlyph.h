#pragma once

#include <QWidget>

// The application's glyph in a square of 1.4 × size, optionally on a soft shadow.
class LogoGlyph : public QWidget
{
    Q_OBJECT

public:
    LogoGlyph(qreal size, bool shadow, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_shadow;
};
