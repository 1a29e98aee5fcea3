#include "platform/x11/X11Property.h"

#include <X11/Xlib.h>

namespace X11Property {

std::optional<Value> read(void *display, quint64 window, quint64 property, long maxItems, quint64 type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    const int status
        = XGetWindowProperty(static_cast<Display *>(display), Window(window), Atom(property), 0, maxItems, False,
                             type ? Atom(type) : AnyPropertyType, &actualType, &format, &count, &after, &data);
    if (status != Success) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    Value value{actualType, format, {}};
    // A property of another type is named but not handed over.
    if (data && format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        value.items.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return value;
}

std::vector<unsigned long> items32(void *display, quint64 window, quint64 property, long maxItems, quint64 type)
{
    const std::optional<Value> value = read(display, window, property, maxItems, type);
    if (!value || value->type != type || value->format != 32)
        return {};
    return value->items;
}

} // namespace X11Property
