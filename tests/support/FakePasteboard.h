#pragma once

#include "platform/Pasteboard.h"

#include <QHash>

// A clipboard the test fills and reads. What a write puts there is kept as the written kind and
// value; offer() stands for another program taking the clipboard with some representations.
class FakePasteboard : public Pasteboard
{
public:
    enum class Kind { none, text, image, file, other };

    qint64 changeCount() const override { return m_changeCount; }
    QString text() const override
    {
        ++m_reads;
        return m_text;
    }
    std::optional<QByteArray> data(const QString &mimeType) const override
    {
        ++m_reads;
        const auto it = m_data.constFind(mimeType);
        return it == m_data.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    void writeText(const QString &text) override
    {
        replace(Kind::text);
        m_text = text;
    }
    void writeImage(const QByteArray &png) override
    {
        replace(Kind::image);
        m_data.insert(QStringLiteral("image/png"), png);
    }
    void writeFile(const QString &path) override
    {
        replace(Kind::file);
        m_file = path;
    }

    // Another program's content: text (may be empty) and data per media type.
    void offer(const QString &text, const QHash<QString, QByteArray> &data = {})
    {
        replace(Kind::other);
        m_text = text;
        m_data = data;
    }

    // The program that owns the clipboard serves new text without taking the clipboard again:
    // nothing reports the change.
    void changeTextKeepingOwner(const QString &text)
    {
        m_text = text;
        m_data.clear();
    }

    Kind kind() const { return m_kind; }
    // How often the content was read (text or data).
    int reads() const { return m_reads; }
    QString file() const { return m_file; }
    int writes() const { return m_writes; }

private:
    void replace(Kind kind)
    {
        ++m_changeCount;
        if (kind != Kind::other)
            ++m_writes;
        m_kind = kind;
        m_text.clear();
        m_data.clear();
        m_file.clear();
    }

    qint64 m_changeCount = 0;
    Kind m_kind = Kind::none;
    QString m_text;
    QHash<QString, QByteArray> m_data;
    QString m_file;
    int m_writes = 0;
    mutable int m_reads = 0;
};
