// The system memory behind the blocks of the JPEG memory pool
// (TPxJpegMemoryPool), apart from JpegGlue.cpp because that unit may not
// see <windows.h>.
#pragma once

#include <cstddef>

namespace imaging {

// Size bytes of fresh, zeroed, read-write memory whose pages are all made
// present now, in one call to the system, where the system allows it and
// the block is at most 256 MiB; otherwise they come in one fault at a time
// on first use as usual.
// nullptr when the system has no memory for it. Give it back with
// FreePresentPages.
//
// Why: the library writes every byte of such a block (it zeroes a
// progressive image's coefficients before the first scan), and bringing a
// block's pages in with one call, then writing them, takes about 60 % of
// the time that writing them with a fault on each first touch takes
// (measured for blocks of 256 MiB, on one thread and on eight at once).
void* AllocatePresentPages(std::size_t Size);
void FreePresentPages(void* Block);

}  // namespace imaging
