#pragma once

#include <QString>

#include <optional>

// Short text values of the application in the secret store: generic-password items whose service
// is the bundle identifier and whose account is the key. Stateless; any thread; may block while
// the store answers.
namespace KeychainHelper {

// The item's text; nothing when it is missing, cannot be read or is not valid UTF-8.
std::optional<QString> load(const QString &key);
// Creates or replaces the item. Does nothing when the store cannot even be searched (locked, not
// reachable). True when a lasting store now holds the value: a write that reached only the
// memory fallback is false, so a migration keeps its old copy. Most callers ignore it.
bool save(const QString &value, const QString &key);
// Removes the item when present; reports nothing.
void remove(const QString &key);

} // namespace KeychainHelper
