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
    QString text() const override { return m_text; }
    std::optional<QByteArray> data(const QString &mimeType) const override
    {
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

    Kind kind() const { return m_kind; }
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
};
