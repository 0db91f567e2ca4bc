// The process's working set, and how far it rises while some work runs: what
// a read really made, to set beside what its charge counted.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace iotest {

// The process's working set, in bytes.
inline int64_t WorkingSet()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c) ? int64_t(c.WorkingSetSize) : 0;
}

// The most the working set rose above its level at the start while Work
// ran, looked at by another thread every millisecond.
inline int64_t WorkingSetRise(const std::function<void()>& Work)
{
    const int64_t base = WorkingSet();
    std::atomic<bool> done{false};
    std::atomic<int64_t> most{base};
    std::thread watcher([&] {
        while (!done) {
            const int64_t now = WorkingSet();
            if (now > most)
                most = now;
            ::Sleep(1);
        }
    });
    Work();
    const int64_t after = WorkingSet();
    done = true;
    watcher.join();
    return std::max<int64_t>(std::max<int64_t>(most, after) - base, 0);
}

}  // namespace iotest
