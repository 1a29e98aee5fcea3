#pragma once

#include <QLabel>

// A one-line label that, given less width than its text needs, shows the start of the text with
// an ellipsis instead of widening its window or being cut off at the edge. text() stays whole.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
