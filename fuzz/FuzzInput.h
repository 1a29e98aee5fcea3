#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Helpers shared by the fuzz targets.
namespace FuzzInput {

// The bytes read as UTF-8 when `raw` is false, else as UTF-16 code units as they come, so halves of
// surrogate pairs and every other unit the decoders may meet appear as well.
inline QString text(const uint8_t *data, size_t size, bool raw)
{
    if (!raw)
        return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    return QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
}

// Reports a broken property with the texts that show it, then stops the run so that libFuzzer
// keeps the input.
[[noreturn]] inline void fail(const char *what, const QString &a = {}, const QString &b = {}, const QString &c = {})
{
    std::fprintf(stderr, "\n*** %s\n  [%s]\n  [%s]\n  [%s]\n", what, qUtf8Printable(a), qUtf8Printable(b),
                 qUtf8Printable(c));
    std::abort();
}

} // namespace FuzzInput
