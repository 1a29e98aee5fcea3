/*
 * Turns notes and storage figures into the strings and the bar width the panel shows; the
 * functions keep no state and only read their arguments.
 */
#include "panel/PanelText.h"

#include "notes/Plumet.h"
#include "notes/PlumetStoreError.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace PanelText {

QString leadingCharacters(const QString &text, int count)
{
    if (count <= 0)
        return {};
    // Splits on grapheme boundaries, so "e" followed by a combining acute accent counts as one
    // character and is never cut apart.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // A negative result means the text ended before `count` clusters were found, so a text
        // shorter than `count` comes back whole.
        if (next < 0)
            return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

QString displayTitle(const Plumet &plumet)
{
    if (!plumet.title.isEmpty())
        return plumet.title;
    if (!plumet.text.isEmpty())
        return leadingCharacters(plumet.text, 48);
    if (plumet.attachment)
        return plumet.attachment->filename;
    return QStringLiteral("Untitled");
}

QString subtitle(const Plumet &plumet)
{
    if (plumet.attachment)
        return plumet.attachment->filename + QStringLiteral(" \u00B7 ")
            + PlumetStoreError::formatFileBytes(plumet.attachment->sizeBytes);
    if (plumet.text.isEmpty())
        return QStringLiteral("Empty");
    // Skipping empty parts passes over leading blank lines: "\n\nHi\nThere" gives "Hi".
    const auto lines = QStringView(plumet.text).split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.first().toString();
}

QString storageLabel(int noteCount, qint64 usedBytes, qint64 limitBytes)
{
    return QString::number(noteCount) + (noteCount == 1 ? QStringLiteral(" Plumet") : QStringLiteral(" Plumets"))
        + QStringLiteral(" \u00B7 ") + PlumetStoreError::formatFileBytes(usedBytes) + QStringLiteral(" / ")
        + PlumetStoreError::formatFileBytes(limitBytes);
}

qreal storageFillWidth(qreal trackWidth, qint64 usedBytes, qint64 limitBytes)
{
    // Negative usage counts as zero, and a limit of zero or less fills the whole bar; for example,
    // 5 of 10 bytes on a 200-pixel track gives 0.5, so the fill is 100.
    const qreal fraction
        = limitBytes > 0 ? std::clamp(qreal(std::max<qint64>(usedBytes, 0)) / qreal(limitBytes), 0.0, 1.0) : 1.0;
    // The 4-pixel floor keeps a sliver visible at zero usage: 0 bytes on a 200-pixel track gives
    // 4, not 0.
    return std::min(std::max(4.0, trackWidth * fraction), std::max(trackWidth, 4.0));
}

QString deleteMessage(bool deletesEverywhere)
{
    return deletesEverywhere ? QStringLiteral("This removes the note and any attached file from all your devices.")
                             : QStringLiteral("This removes the note and any attached file from this device.");
}

} // namespace PanelText
