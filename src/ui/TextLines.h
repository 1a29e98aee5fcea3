#pragma once

#include <QFont>
#include <QString>

// Text laid out for a label of fixed width that must show it whole: wrapped at word boundaries,
// and inside a word too long for one line, into at most `maxLines` lines joined by line breaks;
// when more would be needed, the last line ends with an ellipsis.
namespace TextLines {

QString fit(const QString &text, const QFont &font, int width, int maxLines);

} // namespace TextLines
