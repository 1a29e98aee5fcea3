#pragma once

#include <QString>

// Lines written by the platform layer. The application's logging facade sits above this layer, so
// it installs itself here; until it does (and in programs without it) lines go to the journal.
// Safe to call from any thread.
namespace PlatformLog {

enum class Level { Info, Warning, Error };

// A plain function, so that a line written while the process winds down never meets a destroyed
// hook.
using Hook = void (*)(Level level, const QString &category, const QString &message);

// nullptr restores the journal.
void setHook(Hook hook);
Hook hook();

void write(Level level, const QString &category, const QString &message);
inline void info(const QString &category, const QString &message) { write(Level::Info, category, message); }
inline void warn(const QString &category, const QString &message) { write(Level::Warning, category, message); }
inline void error(const QString &category, const QString &message) { write(Level::Error, category, message); }

} // namespace PlatformLog
