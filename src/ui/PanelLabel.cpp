/*
 * makeLabel sets a label's font and its text colour through the palette. alignLeading attaches a
 * helper parented to the label, so it is deleted with the label; the helper rewrites the
 * horizontal alignment now and on each layout direction change.
 */
#include "ui/PanelLabel.h"

#include <QEvent>
#include <QLabel>

namespace {

class LeadingAlignment : public QObject
{
public:
    explicit LeadingAlignment(QLabel *label)
        : QObject(label)
        , m_label(label)
    {
        label->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::LayoutDirectionChange)
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        const Qt::Alignment vertical = m_label->alignment() & Qt::AlignVertical_Mask;
        const Qt::Alignment edge = m_label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
        // AlignAbsolute stops Qt from mirroring AlignLeft or AlignRight a second time; the
        // vertical part of the old alignment is kept.
        m_label->setAlignment(vertical | edge | Qt::AlignAbsolute);
    }

    QLabel *m_label;
};

} // namespace

QLabel *makeLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

void alignLeading(QLabel *label) { new LeadingAlignment(label); }
