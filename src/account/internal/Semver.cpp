#include "account/internal/Semver.h"

#include <QList>

namespace Semver {

namespace {

QList<qint64> numbers(const QString &version)
{
    QList<qint64> out;
    for (const QString &piece : version.split(u'.', Qt::SkipEmptyParts)) {
        // toLongLong takes an optional sign and nothing else around the digits; a value that
        // does not fit counts like any other unreadable piece.
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok, 10);
        out.append(ok && !piece.at(0).isSpace() && !piece.back().isSpace() ? n : 0);
    }
    return out;
}

} // namespace

int compare(const QString &a, const QString &b)
{
    const QList<qint64> left = numbers(a);
    const QList<qint64> right = numbers(b);
    const qsizetype length = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        const qint64 x = i < left.size() ? left.at(i) : 0;
        const qint64 y = i < right.size() ? right.at(i) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace Semver
