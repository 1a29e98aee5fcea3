#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class AutoPlumetRow;

// The history list's content: the rows and the places that stand for rows not built yet. To
// assistive tools it is a list whose items are the rows, in list order.
class AutoPlumetList : public QWidget
{
    Q_OBJECT

public:
    using Rows = std::function<QList<AutoPlumetRow *>()>;
    AutoPlumetList(Rows rows, QWidget *parent);

    QList<AutoPlumetRow *> rows() const { return m_rows(); }

private:
    Rows m_rows;
};

// What a screen reader meets in the history: the list, and each entry as a list item named by its
// preview, device and age, selectable, the chosen one selected and focused.
namespace AutoPlumetAccessible {

// Installs the interfaces of the list and its rows, once per process.
void install();

// Tells assistive tools that `row` became, or stopped being, the chosen entry.
void announceChoice(AutoPlumetRow *row, bool chosen);

// Tells assistive tools that the keyboard is now on `control` (a button of the panel that holds
// the keys by a grab, not by the focus).
void announceFocus(QWidget *control);

} // namespace AutoPlumetAccessible
