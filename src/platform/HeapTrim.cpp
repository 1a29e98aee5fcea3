#include "platform/HeapTrim.h"

#include <QTimer>

#include <malloc.h>

namespace {
bool g_scheduled = false;
} // namespace

void HeapTrim::now()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void HeapTrim::soon()
{
    // Main thread only, as the store and the sync engine that call it.
    if (g_scheduled)
        return;
    g_scheduled = true;
    // No context object: one that went away first would leave the flag set for good.
    QTimer::singleShot(0, [] {
        g_scheduled = false;
        now();
    });
}
