#pragma once

#include <QWidget>

// The trash glyph heading a delete confirmation, 30 pixels square.
class TrashGlyph : public QWidget
{
    Q_OBJECT

public:
    explicit TrashGlyph(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
