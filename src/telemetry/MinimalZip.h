#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <exception>

// One named file as a ZIP archive in memory: a single stored (uncompressed) entry, its central
// directory record and the end record, and nothing else (no data descriptor, ZIP64, extra fields
// or comments), so that any unzip tool opens it.
namespace MinimalZip {

// Never reaches a user: the only archive the application writes is the diagnostic report's, under
// a fixed short name. The limit is kept so that no caller can write a broken archive.
class ZipError : public std::exception
{
public:
    enum class Kind { nameTooLong };

    // The file name is longer than 65,535 UTF-8 bytes.
    static ZipError nameTooLong() { return ZipError(Kind::nameTooLong); }

    Kind kind() const { return m_kind; }
    const char *what() const noexcept override { return "ZIP file name too long"; }

private:
    explicit ZipError(Kind kind)
        : m_kind(kind)
    {
    }
    Kind m_kind;
};

// The archive of `contents` under `filename`, stamped with the shared clock's "now" in local time:
// 98 + 2n + L bytes for an n-byte name and L bytes of contents. Throws ZipError.
QByteArray archive(const QString &filename, const QByteArray &contents);

// The CRC-32 of ZIP (ISO 3309: reflected polynomial 0xEDB88320, register starting at all ones,
// inverted at the end); 0 for no bytes.
quint32 crc32(const QByteArray &bytes);

// The DOS time (hour × 2048 + minute × 32 + second ÷ 2) and date ((year − 1980) × 512 + month × 32 +
// day, year field 0 before 1980) of a moment in the local time zone.
quint16 dosTime(const QDateTime &date);
quint16 dosDate(const QDateTime &date);

} // namespace MinimalZip
