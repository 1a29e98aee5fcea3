/*
 * Keeps at most one pending value per note and field in a hash, each with its own single-shot
 * timer that schedule restarts. When that timer fires, when flush runs or when the application is
 * about to quit, commitNow removes the entry and only then passes the value to the commit
 * function. cancel removes entries without committing them. The store constructor wraps the store
 * in a commit function that sends titles and texts to their own updates.
 */
#include "panel/editor/PendingEditSaver.h"

#include "notes/PlumetStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

PendingEditSaver::PendingEditSaver(Commit commit, QObject *parent)
    : QObject(parent)
    , m_commit(std::move(commit))
{
    // Without an application object there is no quit signal, so only the timers and explicit flush
    // calls write pending values.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &PendingEditSaver::flush);
}

PendingEditSaver::~PendingEditSaver()
{
    for (auto &pending : m_pending)
        delete pending.timer;
}

PendingEditSaver::PendingEditSaver(PlumetStore *store, QObject *parent)
    : PendingEditSaver(
        [guard = QPointer<PlumetStore>(store)](const QUuid &id, Field field, const QString &value) {
            if (!guard)
                return;
            if (field == Field::title)
                guard->updateTitle(id, value);
            else
                guard->updateText(id, value);
        },
        parent)
{
}

void PendingEditSaver::schedule(const QUuid &id, Field field, const QString &value)
{
    const Key key{id, field};
    Pending &pending = m_pending[key];
    pending.value = value;
    if (!pending.timer) {
        pending.timer = new QTimer(this);
        pending.timer->setSingleShot(true);
        // The timer is made once per entry and reused; the lambda captures only the key and looks
        // it up when it fires, so it commits whatever value is latest.
        connect(pending.timer, &QTimer::timeout, this, [this, key] { commitNow(key); });
    }
    pending.timer->start(m_intervalMs);
}

void PendingEditSaver::cancel(const QUuid &id)
{
    for (Field field : {Field::title, Field::text}) {
        const auto it = m_pending.constFind(Key{id, field});
        if (it == m_pending.constEnd())
            continue;
        delete it->timer;
        m_pending.erase(it);
    }
}

bool PendingEditSaver::hasPending(const QUuid &id, Field field) const { return m_pending.contains(Key{id, field}); }

std::optional<QString> PendingEditSaver::pendingValue(const QUuid &id, Field field) const
{
    const auto it = m_pending.constFind(Key{id, field});
    if (it == m_pending.constEnd())
        return std::nullopt;
    return it->value;
}

void PendingEditSaver::flush()
{
    // The keys are copied first because commitNow erases entries from the hash being walked.
    const QList<Key> keys = m_pending.keys();
    for (const Key &key : keys)
        commitNow(key);
}

void PendingEditSaver::commitNow(const Key &key)
{
    const auto it = m_pending.constFind(key);
    if (it == m_pending.constEnd())
        return;
    const QString value = it->value;
    // The entry goes before the store hears of the value: whoever reacts to the change must see
    // no pending save left for this field.
    // A flush may come before the timer: it must never fire for a later edit of the same field.
    it->timer->stop();
    // The entry is removed with deleteLater rather than delete because commitNow may be running
    // inside this same timer's timeout.
    it->timer->deleteLater();
    m_pending.erase(it);
    if (m_commit)
        m_commit(key.id, key.field, value);
}
