// The process's working set, and how far a measure of its memory rises while
// some work runs: what a read really made, to set beside what its charge
// counted.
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

// The bytes of private memory the process has committed: every block the
// heap or the system allocated for it and has not yet released, counted from
// the process's own address-space record. Unlike the working set, which the
// system moves as it pages and refreshes on its own schedule (a busy machine
// makes it lag or jump), this moves only when the process itself allocates
// or frees, so a check that memory was freed at a given moment reads it.
// Walks every region of the address space: a few milliseconds.
inline int64_t Committed()
{
    SYSTEM_INFO si{};
    ::GetSystemInfo(&si);
    int64_t total = 0;
    auto* at = static_cast<const char*>(si.lpMinimumApplicationAddress);
    const auto* end = static_cast<const char*>(si.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION m{};
    while (at < end && ::VirtualQuery(at, &m, sizeof m) == sizeof m) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE)
            total += int64_t(m.RegionSize);
        const auto* next = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return total;
}

// The working set beyond what a charge holds (Held), read so that a take
// or a give racing the sample cannot count: memory is taken before it is
// made and freed before it is given back, so the charge is read before and
// after the working set and the larger counts. (Read once before, a take
// and its block made between the two reads counted the whole block.)
inline int64_t WorkingSetAboveHeld(const std::function<int64_t()>& Held)
{
    const int64_t before = Held();
    const int64_t set = WorkingSet();
    return set - std::max(before, Held());
}

// The most Sample() rose above its value at the start while Work ran,
// looked at by another thread every millisecond and once at the end (0 when
// it never rose). Sample is any measure of the process's memory, in bytes.
template <class TSample>
int64_t MostRise(TSample Sample, const std::function<void()>& Work)
{
    const int64_t base = Sample();
    std::atomic<bool> done{false};
    std::atomic<int64_t> most{base};
    std::thread watcher([&] {
        while (!done) {
            const int64_t now = Sample();
            if (now > most)
                most = now;
            ::Sleep(1);
        }
    });
    Work();
    const int64_t after = Sample();
    done = true;
    watcher.join();
    return std::max<int64_t>(most, after) - base;
}

// The most the working set rose above its level at the start while Work
// ran.
inline int64_t WorkingSetRise(const std::function<void()>& Work) { return MostRise(WorkingSet, Work); }

}  // namespace iotest
