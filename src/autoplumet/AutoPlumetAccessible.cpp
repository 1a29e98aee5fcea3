/*
 * Gives the Auto Plumet history list and its rows accessibility interfaces through a factory that
 * Qt consults by class name. It also sends state, selection and focus events when a row's choice
 * changes. The list exposes its rows as children in the order rows() returns them. Each row names
 * itself with its spoken text and exposes only its visible paste and delete buttons as children.
 */
#include "autoplumet/AutoPlumetAccessible.h"

#include "autoplumet/AutoPlumetRow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class RowAccessible : public QAccessibleWidget
{
public:
    explicit RowAccessible(AutoPlumetRow *row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        // Only the name is replaced; other texts come from the widget's default interface.
        return t == QAccessible::Name ? row()->spokenText() : QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.focusable = true;
        // Selected and focused both follow isSelected(), so the chosen row is reported as focused
        // whether or not it holds keyboard focus.
        s.selected = row()->isSelected();
        s.focused = row()->isSelected();
        return s;
    }

    // The row's labels are its name; only the buttons it shows are parts of their own.
    int childCount() const override { return int(buttons().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QAbstractButton *> shown = buttons();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // A child that is not one of the currently shown buttons gives -1.
        return child ? int(buttons().indexOf(qobject_cast<QAbstractButton *>(child->object()))) : -1;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    // As a click on the row: the entry goes on the clipboard.
    void doAction(const QString &name) override
    {
        // Action names other than press are ignored.
        if (name == pressAction())
            Q_EMIT row()->copyRequested();
    }

private:
    AutoPlumetRow *row() const { return static_cast<AutoPlumetRow *>(widget()); }
    QList<QAbstractButton *> buttons() const
    {
        QList<QAbstractButton *> shown;
        // Paste comes before delete, so indexes shift with visibility: with paste hidden, delete
        // is child 0.
        for (QAbstractButton *b : {row()->pasteButton(), row()->deleteButton()}) {
            // Visibility is judged relative to the row, so the buttons count even while the row's
            // window itself is not shown.
            if (b->isVisibleTo(row()))
                shown.append(b);
        }
        return shown;
    }
};

class ListAccessible : public QAccessibleWidget
{
public:
    explicit ListAccessible(AutoPlumetList *list)
        : QAccessibleWidget(list, QAccessible::List)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? QStringLiteral("Auto Plumet history") : QAccessibleWidget::text(t);
    }
    int childCount() const override { return int(list()->rows().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<AutoPlumetRow *> rows = list()->rows();
        return index >= 0 && index < rows.size() ? QAccessible::queryAccessibleInterface(rows.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(list()->rows().indexOf(qobject_cast<AutoPlumetRow *>(child->object()))) : -1;
    }

private:
    AutoPlumetList *list() const { return static_cast<AutoPlumetList *>(widget()); }
};

QAccessibleInterface *interfaceFor(const QString &className, QObject *object)
{
    // Unknown class names return null, so Qt falls back to its other factories and the default
    // interfaces.
    if (className == QLatin1String("AutoPlumetRow"))
        return new RowAccessible(static_cast<AutoPlumetRow *>(object));
    if (className == QLatin1String("AutoPlumetList"))
        return new ListAccessible(static_cast<AutoPlumetList *>(object));
    return nullptr;
}

} // namespace

AutoPlumetList::AutoPlumetList(Rows rows, QWidget *parent)
    : QWidget(parent)
    , m_rows(std::move(rows))
{
}

void AutoPlumetAccessible::install()
{
    // A static local initializer runs only once, so repeated install() calls never register the
    // factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(&interfaceFor);
        return true;
    }();
    Q_UNUSED(installed);
}

void AutoPlumetAccessible::announceChoice(AutoPlumetRow *row, bool chosen)
{
    // Choosing and unchoosing both report selected and focused as changed; only a choice adds the
    // selection and focus events.
    QAccessible::State changed;
    changed.selected = true;
    changed.focused = true;
    QAccessibleStateChangeEvent state(row, changed);
    QAccessible::updateAccessibility(&state);
    if (!chosen)
        return;
    QAccessibleEvent selection(row, QAccessible::Selection);
    QAccessible::updateAccessibility(&selection);
    announceFocus(row);
}

void AutoPlumetAccessible::announceFocus(QWidget *control)
{
    QAccessibleEvent focus(control, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}
