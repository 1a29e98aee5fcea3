#pragma once

#include <QString>

// The account package's own version.
namespace CorvaneAccountLibrary {

inline const QString libVersion = QStringLiteral("0.9.2");

// "CorvaneAccount/0.9.2 (<host>)": the identity client's User-Agent with the client version as host.
inline QString versionLine(const QString &host)
{
    return QStringLiteral("CorvaneAccount/") + libVersion + QStringLiteral(" (") + host + u')';
}

} // namespace CorvaneAccountLibrary
