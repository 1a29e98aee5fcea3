/*
 * Supplies the default clipboard access as a SystemPasteboard owned by the caller.
 */
#include "platform/Pasteboard.h"

#include "platform/SystemPasteboard.h"

std::unique_ptr<Pasteboard> Pasteboard::createDefault() { return std::make_unique<SystemPasteboard>(); }
