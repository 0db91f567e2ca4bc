// A watch over memory freed while it lives: the blocks the program gives
// back through operator delete are kept instead (filled with 0xDD), so that
// a write through a pointer that outlived its object shows, and no later
// allocation takes the block over and hides it.
#pragma once

#include <cstddef>

namespace gridtest {

// One watch at a time, on any thread's frees. Its end gives the kept blocks
// back. At most kMaxBlocks are kept; those past it are freed as usual (and
// counted in Missed).
class TFreedMemoryWatch {
public:
    static constexpr size_t kMaxBlocks = 1 << 16;
    TFreedMemoryWatch();
    ~TFreedMemoryWatch();
    TFreedMemoryWatch(const TFreedMemoryWatch&) = delete;
    TFreedMemoryWatch& operator=(const TFreedMemoryWatch&) = delete;

    // Blocks kept so far, and those freed past the limit.
    size_t Blocks() const;
    size_t Missed() const;
    // Bytes of the kept blocks that are no longer 0xDD: written after the
    // free.
    size_t WrittenBytes() const;
};

}  // namespace gridtest
