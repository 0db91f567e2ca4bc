#include "classlib/MetafileCounts.h"

#include <windows.h>

#include "classlib/ByteOrder.h"

namespace classlib {

namespace {

// Offset + Count * Unit lies inside a record of Size bytes.
bool Inside(uint64_t Offset, uint64_t Count, uint64_t Unit, uint64_t Size)
{
    return Offset <= Size && Count <= Size && Count * Unit <= Size - Offset;
}

// Record types the system's headers do not name.
constexpr uint32_t kEmrCreateColorSpace = 99, kEmrGlsRecord = 102, kEmrGlsBoundedRecord = 103,
                   kEmrPixelFormat = 104, kEmrCreateColorSpaceW = 122;
// The sizes of a colour space's fields: the ANSI and the wide form, and a
// pixel format's.
constexpr uint64_t kLogColorSpaceA = 328, kLogColorSpaceW = 588, kPixelFormat = 40;

}  // namespace

bool TMetafileCountCheck::Spend(uint64_t Entries)
{
    if (Entries > kMetafilePaletteMostEntries || Entries > kMetafilePaletteBudget - entries_)
        return false;
    entries_ += Entries;
    return true;
}

bool TMetafileCountCheck::Emf(const uint8_t* R, uint32_t Size)
{
    auto at = [&](uint32_t Offset) -> uint64_t { return Offset + 4 <= Size ? GetLE32(R + Offset) : 0; };
    switch (GetLE32(R)) {
    case EMR_HEADER:
        // A description of 16-bit characters; a pixel format in the longer
        // headers.
        if (at(60) != 0 && !Inside(at(64), at(60), 2, Size))
            return false;
        return Size < 100 || at(88) == 0 || Inside(at(92), at(88), 1, Size);
    case EMR_CREATEPALETTE: return Size >= 16 && Spend(GetLE16(R + 14));
    case EMR_SETPALETTEENTRIES: return at(12) + at(16) <= kMetafilePaletteMostEntries;
    case EMR_RESIZEPALETTE: return Size >= 16 && Spend(at(12));
    case EMR_EOF: return at(8) == 0 || (at(8) <= kMetafilePaletteMostEntries && Inside(at(12), at(8), 4, Size));
    case kEmrCreateColorSpace: return Size >= 12 + kLogColorSpaceA;
    case kEmrCreateColorSpaceW: return Size >= 20 + kLogColorSpaceW && Inside(20 + kLogColorSpaceW, at(16 + kLogColorSpaceW), 1, Size);
    case kEmrGlsRecord: return Size >= 12 && Inside(12, at(8), 1, Size);
    case kEmrGlsBoundedRecord: return Size >= 28 && Inside(28, at(24), 1, Size);
    case kEmrPixelFormat: return Size >= 8 + kPixelFormat;
    default: return true;
    }
}

bool TMetafileCountCheck::Wmf(const uint8_t* R, uint64_t Size)
{
    auto word = [&](uint64_t Offset) -> uint64_t { return Offset + 2 <= Size ? GetLE16(R + Offset) : 0; };
    switch (GetLE16(R + 4)) {
    // A palette's version and count; the first entry changed and the count.
    case META_CREATEPALETTE: return Size >= 10 && Spend(word(8));
    case META_SETPALENTRIES: case META_ANIMATEPALETTE:
        return Size >= 10 && word(6) + word(8) <= kMetafilePaletteMostEntries;
    case META_RESIZEPALETTE: return Size >= 8 && Spend(word(6));
    default: return true;
    }
}

}  // namespace classlib
