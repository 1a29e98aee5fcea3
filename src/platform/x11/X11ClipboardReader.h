#pragma once

#include "platform/Pasteboard.h"

#include <atomic>
#include <chrono>

// Reads the CLIPBOARD or PRIMARY selection of the display named by $DISPLAY over a connection of
// its own, opened and closed for each read: its TARGETS, then its text (UTF-8, else Latin-1), else
// its PNG or TIFF image, large transfers (INCR) included; a text transfer in pieces ends once
// `enough` (when given) is content with the text so far. Blocks the calling thread until the
// content is in, the owner lets `limit` pass without handing anything over (counted anew from each
// piece it hands over, never past Pasteboard::maxReadTime in all) or `cancelled` is set; meant for
// a worker thread. The end of
// the connection (the X server gone) ends the read as failed, never the process.
namespace X11ClipboardReader {

Pasteboard::Content read(Pasteboard::Selection selection, std::chrono::milliseconds limit,
                         const std::atomic<bool> &cancelled, const Pasteboard::EnoughText &enough = {});

} // namespace X11ClipboardReader
