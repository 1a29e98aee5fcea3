#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class SecretStore;

// Generic-password items in the secret store. An item is addressed by its service and its account
// (the key) and nothing else, so any number of helpers for the same service see the same items.
// Statuses are SecretStatus codes. Holds no state beyond the service and the store, and takes no
// lock of its own: the secret store serialises its calls. Any thread; may block while the store
// answers.
class KeychainHelper
{
public:
    // The items of `service` in `store` (the caller keeps ownership); nullptr uses whichever store
    // is shared at each call. Touches no item.
    explicit KeychainHelper(QString service, SecretStore *store = nullptr);

    // The application's own items: the service is the bundle identifier, in the shared store.
    static KeychainHelper application();

    const QString &service() const { return m_service; }

    // Copies the item's bytes into *out (when given); itemNotFound when there is none.
    int read(const QString &account, QByteArray *out) const;
    // Updates the item, then adds it when there is none: an existing item keeps its identity and
    // only gets new bytes. A write that reached only the memory fallback answers keptInMemoryOnly.
    int write(const QString &account, const QByteArray &data) const;
    // Deletes the item; itemNotFound when there was none.
    int erase(const QString &account) const;
    // Keeps bytes a write could not place for the run, and writes them once the store takes writes
    // again. False when the store cannot hold them.
    bool hold(const QString &account, const QByteArray &data) const;

    // Short text values of the application's own items (see application()).
    // The item's text; nothing when it is missing, cannot be read or is not valid UTF-8.
    static std::optional<QString> load(const QString &key);
    // Creates or replaces the item. Does nothing when the store cannot even be searched (locked, not
    // reachable). True when a lasting store now holds the value: a write that reached only the
    // memory fallback is false, so a migration keeps its old copy. Most callers ignore it.
    static bool save(const QString &value, const QString &key);
    // Removes the item when present; reports nothing.
    static void remove(const QString &key);

private:
    SecretStore &store() const;

    QString m_service;
    SecretStore *m_store = nullptr;
};
