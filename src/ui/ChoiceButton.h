#pragma once

#include <QAbstractButton>

// A painted button that stands for one choice of a group, the chosen one marked by its drawing:
// to assistive tools a radio button, checked while it is the chosen one. The choice is set by its
// owner (from what it shows), never by a click itself; Return and Space press it as any button.
class ChoiceButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ChoiceButton(QWidget *parent = nullptr);

    bool isChosen() const { return m_chosen; }
    void setChosen(bool chosen);

private:
    bool m_chosen = false;
};
