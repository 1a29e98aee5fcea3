#include "platform/ThreadSignalStack.h"

#include <csignal>

#include <sys/mman.h>

ThreadSignalStack::ThreadSignalStack()
{
    // Mapped rather than allocated: untouched pages cost nothing until a handler runs on them.
    void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return; // the thread goes without, as before
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size);
        return;
    }
    m_memory = memory;
}

ThreadSignalStack::~ThreadSignalStack()
{
    if (!m_memory)
        return;
    // Switched off before the memory goes, so no late signal lands on freed pages.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(m_memory, size);
}
