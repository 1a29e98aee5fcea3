#pragma once

#include "platform/UserFacingError.h"

#include <QString>

// The note store's user-facing errors. description() is the text shown to the user (also its
// userMessage()); what() is the same text in UTF-8.
class PlumetStoreError : public UserFacingError
{
public:
    enum class Kind { plumetLimitReached, fileTooLarge, storageQuotaExceeded, plumetNotFound };

    static PlumetStoreError plumetLimitReached(int current, int limit);
    static PlumetStoreError fileTooLarge(qint64 size, qint64 limit);
    static PlumetStoreError storageQuotaExceeded(qint64 used, qint64 adding, qint64 limit);
    static PlumetStoreError plumetNotFound();

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }
    QString userMessage() const override { return m_description; }

    // Payloads; only the ones of the error's kind are meaningful. limit() is shared by the first three.
    int current() const { return int(m_a); }
    qint64 size() const { return m_a; }
    qint64 used() const { return m_a; }
    qint64 adding() const { return m_b; }
    qint64 limit() const { return m_c; }

    // A byte count as a file-size label in decimal units ("10.74 GB", "512 KB", "12 bytes").
    static QString formatFileBytes(qint64 bytes);

private:
    PlumetStoreError(Kind kind, const QString &description, qint64 a, qint64 b, qint64 c);

    Kind m_kind;
    QString m_description;
    qint64 m_a;
    qint64 m_b;
    qint64 m_c;
};

// A file-system failure while the store read, copied, wrote or moved a file.
class PlumetFileError : public UserFacingError
{
public:
    explicit PlumetFileError(const QString &description);
    QString description() const { return m_description; }
    QString userMessage() const override { return m_description; }

private:
    QString m_description;
};
