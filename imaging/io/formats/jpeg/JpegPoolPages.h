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
// progressive image's coefficients before the first scan), and a page
// faulted in on first touch costs about twice what the same page costs
// when a whole block is brought in at once, the more so while several
// workers fault at once.
void* AllocatePresentPages(std::size_t Size);
void FreePresentPages(void* Block);

}  // namespace imaging
