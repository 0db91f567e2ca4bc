// The program's operator delete: plain free, except while a watch lives
// (FreedMemory.h). The runtime's operator new takes its blocks from malloc,
// so _msize gives a kept block's size.
#include "tests/imaging/views/FreedMemory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic_flag busy = ATOMIC_FLAG_INIT;
void* kept[gridtest::TFreedMemoryWatch::kMaxBlocks];
size_t keptCount = 0;
size_t missed = 0;

// Scoped spin lock on busy, taken on construction and released on destruction; taking it again on
// the same thread spins for ever.
struct TSpin {
    TSpin()
    {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TSpin() { busy.clear(std::memory_order_release); }
};

void Release(void* p) noexcept
{
    if (!p)
        return;
    // Read without the lock, so frees outside a watch never touch the spin lock.
    if (watching.load(std::memory_order_acquire)) {
        const TSpin lock;
        if (keptCount < gridtest::TFreedMemoryWatch::kMaxBlocks) {
            // The whole block, as _msize reports it, becomes 0xDD; this is the baseline
            // WrittenBytes compares against.
            std::memset(p, 0xDD, _msize(p));
            kept[keptCount++] = p;
            return;
        }
        // Table full: the block is freed as usual and only counted.
        ++missed;
    }
    std::free(p);
}

}  // namespace

void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace gridtest {

TFreedMemoryWatch::TFreedMemoryWatch()
{
    const TSpin lock;
    keptCount = 0;
    missed = 0;
    watching.store(true, std::memory_order_release);
}

TFreedMemoryWatch::~TFreedMemoryWatch()
{
    // The flag is cleared before the lock is taken, so frees from this point on go straight to
    // free.
    watching.store(false, std::memory_order_release);
    const TSpin lock;
    for (size_t i = 0; i < keptCount; ++i)
        std::free(kept[i]);
    keptCount = 0;
}

size_t TFreedMemoryWatch::Blocks() const
{
    const TSpin lock;
    return keptCount;
}

size_t TFreedMemoryWatch::Missed() const
{
    const TSpin lock;
    return missed;
}

size_t TFreedMemoryWatch::WrittenBytes() const
{
    const TSpin lock;
    size_t written = 0;
    for (size_t i = 0; i < keptCount; ++i) {
        const auto* b = static_cast<const unsigned char*>(kept[i]);
        const size_t n = _msize(kept[i]);
        for (size_t k = 0; k < n; ++k)
            written += b[k] != 0xDD;
    }
    return written;
}

}  // namespace gridtest
