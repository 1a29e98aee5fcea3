#pragma once

#include <QCheckBox>

// A check box whose text wraps to the width it is given, so a long sentence fits a narrow form
// instead of widening it. The text stays the check box's own: clicking it toggles, and it is the
// accessible name.
class WrappingCheckBox : public QCheckBox
{
public:
    explicit WrappingCheckBox(const QString &text, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    // Where the text starts, right of the indicator.
    int textLeft() const;
    QRect textRect() const;
    // The height of the first line, the indicator's row, and where its text starts in it.
    int lineHeight() const;
    int textTop() const;
};
