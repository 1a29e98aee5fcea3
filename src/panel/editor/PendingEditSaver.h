#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class PlumetStore;
class QTimer;

// The debounced saves of the note editor's title and text. The application makes one for the
// store; it outlives any one editor (a card destroys its editor when it collapses), so a save that
// is pending when the editor goes still lands, and every pending save is written at once when the
// application quits.
//
// One pending save per note and field: a new value restarts that field's wait and replaces the
// value; the title and the text of a note wait independently.
class PendingEditSaver : public QObject
{
    Q_OBJECT

public:
    enum class Field { title, text };

    static constexpr int kDefaultIntervalMs = 400;

    using Commit = std::function<void(const QUuid &id, Field field, const QString &value)>;

    explicit PendingEditSaver(Commit commit, QObject *parent = nullptr);
    // Writes through the store's title and text updates; nothing once the store is gone.
    explicit PendingEditSaver(PlumetStore *store, QObject *parent = nullptr);
    // Pending saves that never came due are dropped: the application's quit has flushed them.
    ~PendingEditSaver() override;

    // Saves value after the interval unless another value for the same note and field comes first.
    void schedule(const QUuid &id, Field field, const QString &value);
    // Drops both pending saves of a note without saving them.
    void cancel(const QUuid &id);
    bool hasPending(const QUuid &id, Field field) const;
    std::optional<QString> pendingValue(const QUuid &id, Field field) const;
    // Writes every pending save now.
    void flush();

    int interval() const { return m_intervalMs; }
    // Takes effect for saves scheduled afterwards.
    void setInterval(int ms) { m_intervalMs = ms; }

private:
    struct Key
    {
        QUuid id;
        Field field;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed) { return qHashMulti(seed, key.id, int(key.field)); }

    struct Pending
    {
        QString value;
        QTimer *timer = nullptr;
    };

    void commitNow(const Key &key);

    Commit m_commit;
    QHash<Key, Pending> m_pending;
    int m_intervalMs = kDefaultIntervalMs;
};
