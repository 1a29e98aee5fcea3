#pragma once

#include "platform/ThreadSignalStack.h"

#include <QString>

// Leaves a short plain-text record in the crash file (Paths::dataDir() + "/last-crash.log") when
// the process dies of an uncaught C++ exception or a fatal signal. The file is truncated at every
// install, so it holds the records of the current or the most recent run; anything but a regular
// file of its own in its place (a link, a pipe) is left alone and the run records nothing. The
// signal handler uses only async-signal-safe calls and runs on an alternate stack, so a stack
// overflow of the thread that installed it (or of a thread holding a ThreadSignalStack) is
// recorded too; afterwards the process dies as it would have without it. SIGPIPE is ignored, not
// captured: a closed pipe or socket is an error return.
namespace CrashCapture {

// Once per process, early on the main thread; later calls do nothing.
void install();

// Where the crash file lives.
QString crashFilePath();

// The per-thread alternate stack lives in platform, so threads below foundation get one too.
using ThreadSignalStack = ::ThreadSignalStack;

} // namespace CrashCapture
