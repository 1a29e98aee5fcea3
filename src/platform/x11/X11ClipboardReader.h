#pragma once

#include "platform/Pasteboard.h"

#include <atomic>
#include <chrono>

// Reads the CLIPBOARD or PRIMARY selection of the display named by $DISPLAY over a connection of
// its own, opened and closed for each read: its TARGETS, then its text (UTF-8, else Latin-1), else
// its PNG or TIFF image, large transfers (INCR) included, within the limits given (see
// Pasteboard::ReadLimits): a text transfer in pieces ends once `enough` is content with the text so
// far, a PNG transfer once its announced size or the bytes handed over pass the image limit.
// Blocks the calling thread until the content is in, a limit of time runs out or `cancelled` is
// set; meant for a worker thread. The end of the connection (the X server gone) ends the read as
// failed, never the process.
namespace X11ClipboardReader {

Pasteboard::Content read(Pasteboard::Selection selection, const Pasteboard::ReadLimits &limits,
                         const std::atomic<bool> &cancelled);

} // namespace X11ClipboardReader
