#pragma once

#include "platform/Pasteboard.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <optional>

// A clipboard the test fills and reads. What a write puts there is kept as the written kind and
// value; offer() stands for another program taking the clipboard with some representations, by
// default the program of FakeKeySynth's focused window. A read is answered on a later turn of the
// event loop with what the clipboard holds then; an owner that never answers (hang()) gets the
// read a time-out at its limit. The primary selection holds text only. Each change is counted with
// the window that made it.
class FakePasteboard : public Pasteboard
{
public:
    enum class Kind { none, text, image, file, other };
    // Windows as X numbers them: those of one program share the bits above the lowest 21.
    static constexpr quint64 focusedProgramWindow = 0x400002; // of FakeKeySynth's focused program
    static constexpr quint64 otherProgramWindow = 0x800003;
    static constexpr quint64 ownWindow = 0x200001;

    qint64 changeCount() const override { return qint64(m_owners.size()); }
    qint64 primaryChangeCount() const override { return qint64(m_primaryOwners.size()); }
    QList<quint64> ownersSince(Selection selection, qint64 count) const override
    {
        const QList<quint64> &owners = selection == Selection::primary ? m_primaryOwners : m_owners;
        return owners.mid(std::clamp<qsizetype>(count, 0, owners.size()));
    }
    void catchUp() override {}
    quint64 owner(Selection selection) override { return selection == Selection::primary ? m_primaryOwner : m_owner; }
    bool holdsOwnWrite() const override { return m_kind != Kind::other && m_kind != Kind::none; }
    void read(Selection selection, ReadLimits limits, QObject *context, std::function<void(Content)> done) override
    {
        ++m_reads;
        m_lastLimits = limits;
        const int hangsFor = int(std::min(limits.perPiece, limits.total).count());
        QTimer::singleShot(m_hangs ? hangsFor : 0, context, [this, selection, done = std::move(done)] {
            if (m_hangs) {
                done(Content{Content::Result::timedOut, {}, {}, {}});
                return;
            }
            done(selection == Selection::primary ? primaryContent() : content());
        });
    }
    // What a read gives now, as the system clipboard would hand it over.
    Content content() const
    {
        Content c;
        c.owner = m_owner;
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
    Content primaryContent() const
    {
        Content c;
        c.owner = m_primaryOwner;
        if (!m_primaryText.isEmpty()) {
            c.result = Content::Result::read;
            c.text = m_primaryText;
        }
        return c;
    }
    QString text() const { return m_text; }
    QString primaryText() const { return m_primaryText; }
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
    void writePrimaryText(const QString &text) override { select(text, ownWindow); }
    // A program selects text: it owns the primary selection with it.
    void select(const QString &text, quint64 owner = focusedProgramWindow)
    {
        m_primaryText = text;
        m_primaryOwner = owner;
        m_primaryOwners.append(owner);
    }
    // The program that owns the primary selection answers new text without taking it again.
    void changePrimaryTextKeepingOwner(const QString &text) { m_primaryText = text; }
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
    void offer(const QString &text, const QHash<QString, QByteArray> &data = {}, quint64 owner = focusedProgramWindow)
    {
        replace(Kind::other);
        m_owner = owner;
        m_owners.append(owner);
        m_text = text;
        m_data = data;
    }

    // The program that owns the clipboard takes it again, with this text: a change is reported
    // although the owner stays.
    void setAgain(const QString &text)
    {
        m_owners.append(m_owner);
        m_text = text;
        m_data.clear();
    }

    // The program that owns the clipboard serves new text without taking the clipboard again:
    // nothing reports the change.
    void changeTextKeepingOwner(const QString &text)
    {
        m_text = text;
        m_data.clear();
    }

    Kind kind() const { return m_kind; }
    // How often the content was read, and the limits of the latest read.
    int reads() const { return m_reads; }
    const ReadLimits &lastLimits() const { return m_lastLimits; }
    QString file() const { return m_file; }
    int writes() const { return m_writes; }

private:
    void replace(Kind kind)
    {
        if (kind != Kind::other) {
            ++m_writes;
            m_owner = ownWindow;
            m_owners.append(ownWindow);
        }
        m_kind = kind;
        m_text.clear();
        m_data.clear();
        m_file.clear();
    }

    QList<quint64> m_owners; // of each change of the clipboard
    QList<quint64> m_primaryOwners;
    quint64 m_owner = 0;
    QString m_primaryText;
    quint64 m_primaryOwner = 0;
    Kind m_kind = Kind::none;
    QString m_text;
    QHash<QString, QByteArray> m_data;
    QString m_file;
    int m_writes = 0;
    int m_reads = 0;
    ReadLimits m_lastLimits;
    bool m_hangs = false;
};
