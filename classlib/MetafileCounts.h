// The counts a metafile's records state for the player beyond their shapes
// and bitmaps: the entries of palettes (made, set, resized), the palette
// the end record carries, the description and pixel format of the header,
// the data of colour spaces and of OpenGL records. Each lies within its
// record and within what a picture can use: a logical palette holds at most
// 65,535 entries (its count is 16 bits, and so are the indices that name
// them), and the palettes of one metafile together at most
// kMetafilePaletteBudget entries, however often a record resizes one (the
// player allocates each whole, and walks it when it resizes).
//
// A check follows one metafile's records in order; one thread at a time.
#pragma once

#include <cstdint>

namespace classlib {

constexpr uint64_t kMetafilePaletteMostEntries = 0xFFFF;
constexpr uint64_t kMetafilePaletteBudget = uint64_t{1} << 20;

class TMetafileCountCheck {
public:
    // Whether the enhanced-metafile record R of Size bytes (its type and
    // size included, Size inside the file and at least the record's least
    // size) states counts the player can take.
    bool Emf(const uint8_t* R, uint32_t Size);
    // The same for a Windows-metafile record (its 6-byte header included).
    bool Wmf(const uint8_t* R, uint64_t Size);

private:
    bool Spend(uint64_t Entries);
    uint64_t entries_ = 0;
};

}  // namespace classlib
