#pragma once

#include <thread>

// What the first window and the first HTTPS request would otherwise set up on the main thread
// at their first use, made ready on a thread of its own while the services are made: the font
// database (fontconfig reads its configuration and lists the installed fonts) and the TLS
// library. Both are guarded by Qt for use from any thread. Made after QApplication; joined when
// it goes out of scope, before QApplication ends.
class LaunchWarmUp
{
public:
    LaunchWarmUp();
    ~LaunchWarmUp();
    LaunchWarmUp(const LaunchWarmUp &) = delete;
    LaunchWarmUp &operator=(const LaunchWarmUp &) = delete;

private:
    std::thread m_thread;
};
