#pragma once

#include <cstddef>

// Gives the calling thread an alternate signal stack of its own for the object's lifetime, so a
// stack overflow on that thread still leaves its crash record (a new thread has none). Every
// thread the application starts itself makes one first thing and keeps it to the end of its
// function (the global pool's threads are Qt's and have none); it must be destroyed on the thread
// that made it.
class ThreadSignalStack
{
public:
    // Room for the crash handler (and the sanitizer's interceptors of write) when the thread's own
    // stack is exhausted.
    static constexpr std::size_t size = 256 * 1024;

    ThreadSignalStack();
    ~ThreadSignalStack();

    ThreadSignalStack(const ThreadSignalStack &) = delete;
    ThreadSignalStack &operator=(const ThreadSignalStack &) = delete;

private:
    void *m_memory = nullptr;
};
