#pragma once

#include <QString>

#include <functional>

// The system log: the systemd journal, with the bundle identifier as subsystem field and the
// caller's category as category field. Safe to call from any thread.
namespace SystemLog {

enum class Type { Debug, Info, Error, Fault };

void write(Type type, const QString &category, const QString &message);

// Tests capture what would be written; an empty function restores the journal.
using Sink = std::function<void(Type type, const QString &category, const QString &message)>;
void setSinkForTesting(Sink sink);

} // namespace SystemLog
