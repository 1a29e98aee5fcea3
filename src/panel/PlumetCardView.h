#pragma once

#include "notes/Plumet.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class PlumetEditorFactory;
class PlumetPinButton;
class QAbstractButton;
class PlumetRowView;
class QVBoxLayout;

// One note in the panel's list, on a card of the note's paper. Collapsed: the note's row with a pin
// button beside it. Expanded: the row without its title, a thin divider and the note's editor. The
// card keeps no state of its own: the list says whether it is expanded and what a click does.
class PlumetCardView : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        std::function<void()> onToggle;    // a click on the header
        std::function<void()> onDelete;    // handed to the editor; the card never calls it
        std::function<void()> onTogglePin; // the pin button; no pin button when empty
    };

    // `editors` builds the note's editor while the card is expanded; without it (or once it
    // builds none) the card shows the note's text in a plain placeholder.
    explicit PlumetCardView(const PlumetEditorFactory *editors = nullptr, QWidget *parent = nullptr);

    void setPlumet(const Plumet &plumet, bool isExpanded, Actions actions);
    const Plumet &plumet() const { return m_plumet; }
    bool isExpanded() const { return m_expanded; }

    PlumetRowView *row() const { return m_row; }
    QAbstractButton *headerButton() const { return m_header; }
    // Null while expanded or without a pin action.
    PlumetPinButton *pinButton() const;
    // The editor (or its placeholder) while expanded, else null.
    QWidget *editor() const { return m_editor; }
    // While expanded: the keyboard cursor goes to the editor's title.
    void focusTitle();
    // What Tab stops at in this card, in order: the header, the pin star while collapsed, then the
    // editor's controls in the editor's own Tab order.
    QList<QWidget *> focusStops() const;

    // Height of a collapsed card, outer spacing included: every collapsed card has it.
    static int collapsedHeight();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildEditor();

    const PlumetEditorFactory *m_editors;
    Plumet m_plumet;
    bool m_expanded = false;
    Actions m_actions;
    QVBoxLayout *m_layout = nullptr;
    QAbstractButton *m_header = nullptr;
    PlumetRowView *m_row = nullptr;
    QWidget *m_pinHolder = nullptr;
    PlumetPinButton *m_pin = nullptr;
    QWidget *m_divider = nullptr;
    QPointer<QWidget> m_editor;
    QUuid m_editorFor;
};
