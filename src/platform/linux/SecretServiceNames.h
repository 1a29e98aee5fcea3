#pragma once

#include <QString>

// The Secret Service's bus name, object path and interfaces, shared by the client and the watcher.
namespace SecretServiceNames {

using namespace Qt::StringLiterals;

inline const QString kBusName = u"org.freedesktop.secrets"_s;
inline const QString kServicePath = u"/org/freedesktop/secrets"_s;
inline const QString kServiceInterface = u"org.freedesktop.Secret.Service"_s;
inline const QString kCollectionInterface = u"org.freedesktop.Secret.Collection"_s;
inline const QString kPropertiesInterface = u"org.freedesktop.DBus.Properties"_s;

} // namespace SecretServiceNames
