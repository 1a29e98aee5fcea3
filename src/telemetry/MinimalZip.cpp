#include "telemetry/MinimalZip.h"

#include "platform/Clock.h"

#include <algorithm>

#include <zlib.h>

namespace MinimalZip {

namespace {

void put16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void put32(QByteArray &out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xff));
}

constexpr quint16 kVersion = 20; // 2.0: stored entries only
constexpr qsizetype kMaxName = 65535;

} // namespace

quint32 crc32(const QByteArray &bytes)
{
    // zlib's CRC-32 is the one of ZIP (reflected 0xEDB88320, all ones in, inverted out), without
    // the bit-by-bit loop's cost on a report of several megabytes.
    return quint32(::crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData()), z_size_t(bytes.size())));
}

quint16 dosTime(const QDateTime &date)
{
    const QTime t = date.toLocalTime().time();
    if (!t.isValid())
        return 0;
    return quint16(t.hour() * 2048 + t.minute() * 32 + t.second() / 2);
}

quint16 dosDate(const QDateTime &date)
{
    const QDate d = date.toLocalTime().date();
    const int year = d.isValid() ? d.year() : 1980;
    const int month = d.isValid() ? d.month() : 1;
    const int day = d.isValid() ? d.day() : 1;
    return quint16(std::max(0, year - 1980) * 512 + month * 32 + day);
}

QByteArray archive(const QString &filename, const QByteArray &contents)
{
    const QByteArray name = filename.toUtf8();
    if (name.size() > kMaxName)
        throw ZipError::nameTooLong();
    const quint32 crc = crc32(contents);
    const QDateTime now = Clock::shared().now();
    const quint16 time = dosTime(now);
    const quint16 date = dosDate(now);
    const auto n = quint16(name.size());
    const auto size = quint32(contents.size());

    QByteArray out;
    out.reserve(98 + 2 * name.size() + contents.size());

    // Local file header, the name and the contents.
    out.append("PK\x03\x04", 4);
    put16(out, kVersion);
    put16(out, 0); // flags
    put16(out, 0); // stored
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, n);
    put16(out, 0); // extra field length
    out.append(name);
    out.append(contents);

    // Central directory header.
    const auto centralOffset = quint32(out.size());
    out.append("PK\x01\x02", 4);
    put16(out, kVersion); // made by: format 2.0, DOS host
    put16(out, kVersion);
    put16(out, 0);
    put16(out, 0);
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, n);
    put16(out, 0); // extra field length
    put16(out, 0); // comment length
    put16(out, 0); // disk number start
    put16(out, 0); // internal attributes
    put32(out, 0); // external attributes
    put32(out, 0); // offset of the local header
    out.append(name);
    const auto centralSize = quint32(quint32(out.size()) - centralOffset);

    // End of central directory record.
    out.append("PK\x05\x06", 4);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, centralSize);
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

} // namespace MinimalZip
