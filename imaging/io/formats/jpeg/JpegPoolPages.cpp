#include "imaging/io/formats/jpeg/JpegPoolPages.h"

#include <windows.h>

namespace imaging {

namespace {

// Larger blocks come in one fault at a time: bringing in, and briefly
// locking, a block near the size of the machine's memory at once would
// press everything else out of memory in one go.
constexpr std::size_t kMostPresentBytes = std::size_t{256} << 20;

}  // namespace

void* AllocatePresentPages(std::size_t Size)
{
    void* block = ::VirtualAlloc(nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block || Size > kMostPresentBytes) return block;
    // Locking a range brings in all its pages; unlocked at once, they stay
    // present like any page in use. The lock is refused where the process
    // may not lock that much (a small working set or lock limit): then
    // nothing is gained and nothing lost. The unlock is made either way,
    // so no page stays locked after a lock that failed part of the way.
    ::VirtualLock(block, Size);
    ::VirtualUnlock(block, Size);
    return block;
}

void FreePresentPages(void* Block)
{
    if (Block) ::VirtualFree(Block, 0, MEM_RELEASE);
}

}  // namespace imaging
