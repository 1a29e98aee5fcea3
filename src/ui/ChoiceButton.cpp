/*
 * Presents ChoiceButton to assistive tools as a radio button. The first constructor installs a
 * factory that wraps each ChoiceButton in a ChoiceAccessible. Its state reads isChosen(), and its
 * one press action clicks the button. setChosen() repaints and sends a state-change event so tools
 * read the new checked state.
 */
#include "ui/ChoiceButton.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class ChoiceAccessible : public QAccessibleWidget
{
public:
    explicit ChoiceAccessible(ChoiceButton *button)
        : QAccessibleWidget(button, QAccessible::RadioButton)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        // Checked follows isChosen(), not QAbstractButton's own checked flag.
        s.checked = button()->isChosen();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            button()->click();
    }

private:
    ChoiceButton *button() const { return static_cast<ChoiceButton *>(widget()); }
};

QAccessibleInterface *interfaceFor(const QString &className, QObject *object)
{
    // Null for any other class leaves that object to the other factories.
    return className == QLatin1String("ChoiceButton") ? new ChoiceAccessible(static_cast<ChoiceButton *>(object))
                                                      : nullptr;
}

} // namespace

ChoiceButton::ChoiceButton(QWidget *parent)
    : QAbstractButton(parent)
{
    // Once per process, before the first choice is asked for.
    static const bool installed = [] {
        // A static's initializer runs once, so the factory is installed only once however many
        // buttons are built.
        QAccessible::installFactory(&interfaceFor);
        return true;
    }();
    Q_UNUSED(installed);
}

void ChoiceButton::setChosen(bool chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    update();
    QAccessible::State changed;
    // Flags only the checked state as changed; the tool reads the new value through state().
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}
