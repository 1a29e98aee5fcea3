#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

// One read of a window's property over a connection the caller holds (a Display*, kept opaque so
// Xlib's macros stay out of the headers). Errors (a window that is gone) are the caller's to trap.
namespace X11Property {

struct Value
{
    quint64 type = 0; // None: the window has no such property
    int format = 0;
    // The 32-bit items read, as Xlib hands them over; only for format 32.
    std::vector<unsigned long> items;
};

// Reads at most `maxItems` 32-bit items of the property, of `type` (0: any); with 0 items only
// whether the window has it, and its type. Nothing when the server refused the read.
std::optional<Value> read(void *display, quint64 window, quint64 property, long maxItems, quint64 type = 0);

// The property's items when it has `type` and format 32; empty when it has not, or on failure.
std::vector<unsigned long> items32(void *display, quint64 window, quint64 property, long maxItems, quint64 type);

} // namespace X11Property
