#include "ui/ShortDateTime.h"

#include <QRegularExpression>

namespace ShortDateTime {

QString format(const QDateTime &moment, const QLocale &locale)
{
    QString pattern = locale.dateTimeFormat(QLocale::ShortFormat);
    // The seconds with the separator before them ("HH:mm:ss", "H.mm.ss"); quoted literal text is
    // left alone, since no locale quotes an "s" next to its minutes.
    static const QRegularExpression seconds(QStringLiteral("[:.]\\s*s{1,2}(?![A-Za-z])"));
    pattern.remove(seconds);
    return locale.toString(moment.toLocalTime(), pattern);
}

} // namespace ShortDateTime
