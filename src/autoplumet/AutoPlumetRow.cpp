#include "autoplumet/AutoPlumetRow.h"

#include "autoplumet/AutoPlumetIcons.h"
#include "autoplumet/RelativeTime.h"
#include "notes/PlumetTheme.h"
#include "platform/Clock.h"
#include "ui/FocusMark.h"
#include "ui/PaintedButton.h"
#include "ui/PanelIcons.h"
#include "ui/PanelLabel.h"
#include "ui/PanelStyle.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// What the preview may use of the row's 360 pixels: the row's margins, the icon and the gaps, and
// room for the two hover buttons.
constexpr int kPreviewWidth = 360 - 2 * 16 - 18 - 10 - 4 - 10 - 46;

QLabel *rowLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *label = makeLabel(text, font, color, parent);
    // Clicks go to the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The text laid out in at most two lines of `width`, the second cut with an ellipsis when more
// would follow. The label does not wrap, so the break is part of the text; a word wider than the
// line is broken inside.
QString twoLines(const QString &text, const QFont &font, int width)
{
    QString flat = text;
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    while (lines.size() < 3) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines.append(line);
    }
    layout.endLayout();
    if (lines.size() <= 1)
        return flat;
    QString first = flat.left(lines.at(0).textLength());
    while (first.endsWith(u' '))
        first.chop(1);
    const QString rest = flat.mid(lines.at(1).textStart());
    return first + u'\n' + (lines.size() == 2 ? rest : QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
}

PaintedButton *iconButton(void (*draw)(QPainter &, const QRectF &, const QColor &), const QString &tip, QWidget *parent)
{
    auto *button = new PaintedButton(
        [draw](QPainter &p, const QRectF &r, const QAbstractButton &) {
            draw(p, QRectF(r.center() - QPointF(6.5, 6.5), QSizeF(13, 13)),
                 PanelStyle::withOpacity(PlumetTheme::ink(), 0.6));
        },
        parent);
    button->setFixedSize(18, 18);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

AutoPlumetRow::AutoPlumetRow(const ClipboardItem &item, bool isCopied, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
    , m_isCopied(isCopied)
{
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 9, 16, 9);
    row->setSpacing(10);

    auto *icon = new QWidget(this);
    icon->setFixedSize(18, 18);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The icon is painted by the row (paintEvent); this only holds its place.
    row->addWidget(icon, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout();
    column->setSpacing(3);
    const QFont previewFont = PanelStyle::font(13);
    const QString preview = item.preview.isEmpty() ? fallbackLabel(item) : item.preview;
    m_preview = rowLabel(twoLines(preview, previewFont, kPreviewWidth), previewFont, PlumetTheme::ink(), this);
    m_preview->setFixedWidth(kPreviewWidth);
    m_preview->setTextFormat(Qt::PlainText);
    column->addWidget(m_preview);

    auto *meta = new QHBoxLayout();
    meta->setSpacing(6);
    const QFont metaFont = PanelStyle::font(10);
    // Ink at 55%: the lightest that still reads (3:1) at this size on cream.
    const QColor metaColor = PanelStyle::withOpacity(PlumetTheme::ink(), 0.55);
    const QString device = item.deviceLabel.value_or(QString());
    m_device = rowLabel(device, metaFont, metaColor, this);
    m_device->setTextFormat(Qt::PlainText);
    m_device->setVisible(!device.isEmpty());
    // Bold: in some fonts (Cantarell) the light dot is too small for its colour to show.
    m_dot = rowLabel(QStringLiteral("\u00B7"), PanelStyle::font(10, QFont::Bold), metaColor, this);
    m_age = rowLabel(QString(), metaFont, metaColor, this);
    meta->addWidget(m_device);
    meta->addWidget(m_dot);
    meta->addWidget(m_age);
    meta->addStretch(1);
    column->addLayout(meta);
    row->addLayout(column, 1);
    row->addSpacing(4);

    m_copied = rowLabel(QStringLiteral("Copied"), PanelStyle::font(11, QFont::DemiBold),
                        PanelStyle::withOpacity(PlumetTheme::ink(), 0.7), this);
    row->addWidget(m_copied, 0, Qt::AlignTop);
    m_pasteButton = iconButton(&AutoPlumetIcons::drawPasteArrow, QStringLiteral("Paste at cursor"), this);
    m_deleteButton = iconButton(&PanelIcons::drawTrash, QStringLiteral("Delete"), this);
    row->addWidget(m_pasteButton, 0, Qt::AlignTop);
    row->addWidget(m_deleteButton, 0, Qt::AlignTop);
    connect(m_pasteButton, &QAbstractButton::clicked, this, &AutoPlumetRow::pasteRequested);
    connect(m_deleteButton, &QAbstractButton::clicked, this, &AutoPlumetRow::deleteRequested);

    updateAge();
    updateTrailing();
}

QString AutoPlumetRow::fallbackLabel(const ClipboardItem &item)
{
    if (item.contentType == u"image")
        return QStringLiteral("Image");
    if (item.contentType == u"file")
        return item.filename.value_or(QStringLiteral("File"));
    return QStringLiteral("(empty)");
}

void AutoPlumetRow::setCopied(bool copied)
{
    if (copied == m_isCopied)
        return;
    m_isCopied = copied;
    updateTrailing();
}

QString AutoPlumetRow::previewText() const { return m_preview->text(); }

QString AutoPlumetRow::metaText() const
{
    QStringList parts;
    if (!m_device->isHidden())
        parts.append(m_device->text());
    parts.append(m_dot->text());
    parts.append(m_age->text());
    return parts.join(u' ');
}

QString AutoPlumetRow::spokenText() const
{
    QStringList parts{m_preview->text().replace(u'\n', u' ')};
    if (m_item.deviceLabel && !m_item.deviceLabel->isEmpty())
        parts.append(*m_item.deviceLabel);
    parts.append(m_age->text());
    return parts.join(QStringLiteral(", "));
}

bool AutoPlumetRow::showsCopiedMark() const { return !m_copied->isHidden(); }

void AutoPlumetRow::updateAge()
{
    m_age->setText(RelativeTime::text(m_item.createdAt, Clock::shared().now()));
    // The device takes what the dot and the age leave of the preview's width, so a long label
    // does not push the age out of the row.
    const QFontMetrics metrics(m_device->font());
    const int spacing = 2 * 6;
    const int room = kPreviewWidth - spacing - QFontMetrics(m_dot->font()).horizontalAdvance(m_dot->text())
        - metrics.horizontalAdvance(m_age->text());
    m_device->setText(metrics.elidedText(m_item.deviceLabel.value_or(QString()), Qt::ElideRight, std::max(room, 0)));
}

void AutoPlumetRow::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    updateTrailing();
    update();
}

void AutoPlumetRow::setOffersPaste(bool offers)
{
    m_offersPaste = offers;
    updateTrailing();
}

void AutoPlumetRow::updateTrailing()
{
    // The mark wins over the buttons, also under the pointer.
    m_copied->setVisible(m_isCopied);
    m_pasteButton->setVisible(!m_isCopied && m_hovering && m_offersPaste);
    m_deleteButton->setVisible(!m_isCopied && m_hovering);
}

void AutoPlumetRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QRect AutoPlumetRow::iconRect() const { return QStyle::visualRect(layoutDirection(), rect(), QRect(16, 9, 18, 18)); }

void AutoPlumetRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_selected) {
        p.fillRect(rect(), PanelStyle::withOpacity(PlumetTheme::ink(), 0.09));
        // The shade alone hardly reads; the ring stands out from the panel by 3:1 or more.
        FocusMark::draw(p, QRectF(rect()).adjusted(2, 1, -2, -1), 6);
    } else if (m_hovering) {
        p.fillRect(rect(), PanelStyle::withOpacity(PlumetTheme::ink(), 0.04));
    }
    const QRectF icon(iconRect());
    const QColor color = PanelStyle::withOpacity(PlumetTheme::ink(), 0.55);
    const QRectF glyph(icon.center() - QPointF(7, 7), QSizeF(14, 14));
    if (m_item.contentType == u"image")
        AutoPlumetIcons::drawPhoto(p, glyph, color);
    else if (m_item.contentType == u"file")
        AutoPlumetIcons::drawDocument(p, glyph, color);
    else
        AutoPlumetIcons::drawTextLines(p, glyph, color);
}

void AutoPlumetRow::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void AutoPlumetRow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void AutoPlumetRow::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void AutoPlumetRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT copyRequested();
}
