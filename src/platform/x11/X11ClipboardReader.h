#pragma once

#include "platform/Pasteboard.h"

#include <atomic>
#include <chrono>

// Reads the CLIPBOARD selection of the display named by $DISPLAY over a connection of its own,
// opened and closed for each read: its TARGETS, then its text (UTF-8, else Latin-1), else its PNG
// or TIFF image, large transfers (INCR) included. Blocks the calling thread until the content is
// in, the deadline passes or `cancelled` is set; meant for a worker thread.
namespace X11ClipboardReader {

Pasteboard::Content read(std::chrono::steady_clock::time_point deadline, const std::atomic<bool> &cancelled);

} // namespace X11ClipboardReader
