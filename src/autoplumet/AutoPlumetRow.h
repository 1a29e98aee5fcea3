#pragma once

#include "autoplumet/ClipboardItem.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

// One entry of the Auto Plumet history: an icon by content type, the preview (at most two lines)
// and a meta line of device and age; at the right "Copied" while the entry carries the mark, else,
// while the pointer is over the row, "Paste at cursor" and "Delete". A click anywhere else on the
// row asks for a copy. It reports what the user asks; it changes nothing itself.
class AutoPlumetRow : public QWidget
{
    Q_OBJECT

public:
    AutoPlumetRow(const ClipboardItem &item, bool isCopied, QWidget *parent = nullptr);

    // The text shown in place of an empty preview: "Image", the file's name or "File", "(empty)".
    static QString fallbackLabel(const ClipboardItem &item);

    const ClipboardItem &item() const { return m_item; }
    bool isCopied() const { return m_isCopied; }
    void setCopied(bool copied);
    bool isHovering() const { return m_hovering; }
    // The row chosen from the keyboard, the one Return pastes: ringed in the focus mark's blue
    // over a shade a little darker than a row under the pointer.
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // Where the content-type icon is drawn: at the leading edge, mirrored right to left.
    QRect iconRect() const;

    // What the row shows.
    QString previewText() const;
    // The meta line's parts joined by single spaces: "desk · 5 min ago", "· just now".
    QString metaText() const;
    // What a screen reader says for the row: the preview on one line, the device and the age.
    QString spokenText() const;
    QAbstractButton *pasteButton() const { return m_pasteButton; }
    // Whether "Paste at cursor" is offered: not where no program may paste into another (Wayland).
    void setOffersPaste(bool offers);
    QAbstractButton *deleteButton() const { return m_deleteButton; }
    bool showsCopiedMark() const;

    // Reads the age again (the list calls it while it is on screen).
    void updateAge();

Q_SIGNALS:
    void copyRequested();
    void pasteRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setHovering(bool hovering);
    void updateTrailing();

    ClipboardItem m_item;
    bool m_isCopied = false;
    bool m_hovering = false;
    bool m_selected = false;
    bool m_pressed = false;
    bool m_offersPaste = true;
    QLabel *m_preview = nullptr;
    QLabel *m_device = nullptr;
    QLabel *m_dot = nullptr;
    QLabel *m_age = nullptr;
    QLabel *m_copied = nullptr;
    QAbstractButton *m_pasteButton = nullptr;
    QAbstractButton *m_deleteButton = nullptr;
};
