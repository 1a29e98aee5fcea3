#pragma once

#include <QAbstractButton>
#include <QColor>

// A button that is only its text in one colour, with optional space above it: the cancel action
// and the footer links of the sign-in views.
class SignInTextButton : public QAbstractButton
{
    Q_OBJECT

public:
    SignInTextButton(const QString &text, const QColor &colour, int topPadding = 0, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
    int m_topPadding;
};
