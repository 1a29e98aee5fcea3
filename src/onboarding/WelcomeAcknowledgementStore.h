#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// The accounts that have passed the welcome step on this machine, so that it is shown once per
// account: a compact JSON array of account ids in one secret-store item, with an older copy in
// the preferences under the same key that is moved over. Only normalised ids (trimmed,
// lower-cased) that begin with "ca_" are stored or returned. No cache: every call reads the
// store again. Any thread; each call may wait on the keyring, so the main thread uses the awaited
// forms, which run on a thread of their own.
class WelcomeAcknowledgementStore
{
public:
    WelcomeAcknowledgementStore() = delete;

    static QString storageKey();

    // Trimmed and lower-cased; nothing when the result does not begin with "ca_".
    static std::optional<QString> normalise(const QString &accountId);

    // The acknowledged ids in stored order. A store that cannot be read (locked, failing) answers
    // empty here, but its list is never overwritten by acknowledge(). A value that was read but
    // is malformed (not UTF-8, not a JSON array of texts) also answers empty, and the next
    // acknowledge() replaces it.
    static QStringList loadIDs();
    // Adds the id (normalised) unless it is listed, of another form, or the store cannot be read.
    static void acknowledge(const QString &accountId);
    // Writes the list; the preference copy is removed only once the secret store holds the list
    // and gives it back unchanged. True on that success.
    static bool saveIDs(const QStringList &ids);
    // The stored text as a normalised list; text that is not a JSON array of strings is empty.
    static QStringList decodeIDs(const QString &text);
    // Whether the normalised id is listed.
    static bool isAcknowledged(const QString &accountId);

    // isAcknowledged() and acknowledge() on the store's own thread, one call at a time in the
    // order given (an acknowledgement is never overtaken by a later look), awaited.
    static QCoro::Task<bool> isAcknowledgedAway(QString accountId);
    static QCoro::Task<void> acknowledgeAway(QString accountId);
};
