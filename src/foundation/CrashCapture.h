#pragma once

#include <QString>

// Leaves a short plain-text record in the crash file (Paths::dataDir() + "/last-crash.log") when
// the process dies of an uncaught C++ exception or a fatal signal. The file is truncated at every
// install, so it holds the records of the current or the most recent run. The signal handler uses
// only async-signal-safe calls and runs on an alternate stack, so a stack overflow of the thread
// that installed it is recorded too; afterwards the process dies as it would have without it.
namespace CrashCapture {

// Once per process, early on the main thread; later calls do nothing.
void install();

// Where the crash file lives.
QString crashFilePath();

} // namespace CrashCapture
