#pragma once

#include "platform/Pasteboard.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <optional>

// A clipboard the test fills and reads. What a write puts there is kept as the written kind and
// value; offer() stands for another program taking the clipboard with some representations. A
// read is answered on a later turn of the event loop with what the clipboard holds then; an owner
// that never answers (hang()) gets the read a time-out at its limit.
class FakePasteboard : public Pasteboard
{
public:
    enum class Kind { none, text, image, file, other };

    qint64 changeCount() const override { return m_changeCount; }
    bool holdsOwnWrite() const override { return m_kind != Kind::other && m_kind != Kind::none; }
    void read(std::chrono::milliseconds limit, QObject *context, std::function<void(Content)> done) override
    {
        ++m_reads;
        QTimer::singleShot(m_hangs ? int(limit.count()) : 0, context, [this, done = std::move(done)] {
            if (m_hangs) {
                done(Content{Content::Result::timedOut, {}, {}, {}});
                return;
            }
            done(content());
        });
    }
    // What a read gives now, as the system clipboard would hand it over.
    Content content() const
    {
        Content c;
        if (!m_text.isEmpty()) {
            c.result = Content::Result::read;
            c.text = m_text;
            return c;
        }
        for (const QString &type : {QStringLiteral("image/png"), QStringLiteral("image/tiff")}) {
            if (m_data.contains(type)) {
                c.result = Content::Result::read;
                c.data = m_data.value(type);
                c.mimeType = type;
                return c;
            }
        }
        return c;
    }
    QString text() const { return m_text; }
    std::optional<QByteArray> data(const QString &mimeType) const
    {
        const auto it = m_data.constFind(mimeType);
        return it == m_data.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    // The owner stops answering (or answers again).
    void hang(bool hangs) { m_hangs = hangs; }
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
    // How often the content was read.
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
    int m_reads = 0;
    bool m_hangs = false;
};
