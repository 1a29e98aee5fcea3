/*
 * Wraps text with QTextLayout one line at a time, keeping each line's own text. From the last
 * allowed line onwards, all the remaining text goes to font-metric eliding, so any overflow ends
 * in an ellipsis.
 */
#include "ui/TextLines.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

namespace TextLines {

QString fit(const QString &text, const QFont &font, int width, int maxLines)
{
    if (text.isEmpty() || width <= 0 || maxLines <= 0)
        return QString();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    // Stays -1 while the text fits in the allowed lines; otherwise holds the offset where the last
    // line begins.
    qsizetype rest = -1;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With maxLines 1 the very first line hits the limit, so rest is 0 and the whole text is
        // elided into a single line.
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes whatever is left, shortened to fit.
            rest = line.textStart();
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (rest >= 0)
        lines.append(QFontMetrics(font).elidedText(text.mid(rest).trimmed(), Qt::ElideRight, width));
    return lines.join(u'\n');
}

} // namespace TextLines
