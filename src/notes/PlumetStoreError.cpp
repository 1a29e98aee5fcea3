/*
 * Builds the note store's user-facing errors. Each named constructor writes the message text and
 * packs its numbers into three generic slots, which the header's accessors read back according to
 * the kind. The private constructor also hands the text to setWhat. formatFileBytes produces the
 * size label used in the quota message.
 */
#include "notes/PlumetStoreError.h"

#include <cmath>

PlumetStoreError::PlumetStoreError(Kind kind, const QString &description, qint64 a, qint64 b, qint64 c)
    : m_kind(kind)
    , m_description(description)
    , m_a(a)
    , m_b(b)
    , m_c(c)
{
    setWhat(description);
}

PlumetStoreError PlumetStoreError::plumetLimitReached(int current, int limit)
{
    return PlumetStoreError(Kind::plumetLimitReached,
                            QStringLiteral("You've reached the maximum of ") + QString::number(limit)
                                + QStringLiteral(" Plumets. Delete one to make room."),
                            current, 0, limit);
}

PlumetStoreError PlumetStoreError::fileTooLarge(qint64 size, qint64 limit)
{
    // The limit is shown in binary megabytes, rounded to a whole number: a limit of 52428800 reads
    // "50 MB".
    return PlumetStoreError(Kind::fileTooLarge,
                            QStringLiteral("File is larger than your remaining storage (")
                                + QString::asprintf("%.0f", double(limit) / 1048576.0) + QStringLiteral(" MB)."),
                            size, 0, limit);
}

PlumetStoreError PlumetStoreError::storageQuotaExceeded(qint64 used, qint64 adding, qint64 limit)
{
    return PlumetStoreError(Kind::storageQuotaExceeded,
                            QStringLiteral("That would push you over your ") + formatFileBytes(limit)
                                + QStringLiteral(" of storage."),
                            used, adding, limit);
}

PlumetStoreError PlumetStoreError::plumetNotFound()
{
    return PlumetStoreError(Kind::plumetNotFound, QStringLiteral("That Plumet no longer exists."), 0, 0, 0);
}

QString PlumetStoreError::formatFileBytes(qint64 bytes)
{
    // Decimal units as file managers show them: whole kilobytes, one decimal for megabytes, two
    // beyond; trailing zeros dropped.
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    // Only the unit choice uses the magnitude; the printed number keeps its sign, so -5 gives "-5
    // bytes".
    const qint64 magnitude = bytes < 0 ? -bytes : bytes;
    if (magnitude == 1)
        return QString::number(bytes) + QStringLiteral(" byte");
    if (magnitude < 1000)
        return QString::number(bytes) + QStringLiteral(" bytes");
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    // The 999.995 threshold moves on any value that would round up to 1000 at two decimals. For
    // example, 999999000 bytes becomes 999999 KB, then 999.999 MB, then 0.999999 GB, which prints
    // as "1 GB". Units stop at EB.
    while (std::fabs(value) >= 999.995 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    QString number = QString::number(value, 'f', decimals);
    // Trimming: 10740000000 bytes gives "10.74 GB", while 2000000 bytes gives "2.0", which becomes
    // "2 MB".
    if (decimals > 0) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return number + u' ' + QLatin1StringView(units[unit]);
}

PlumetFileError::PlumetFileError(const QString &description)
    : m_description(description)
{
    setWhat(description);
}
