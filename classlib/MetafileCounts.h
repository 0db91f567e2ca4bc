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
// The palettes' sizes are followed as the records change them: a palette
// resized to no entries is refused as a form the system does not draw (its
// player corrupts its heap on it), and entries set past the size of the
// palette they name as damage (the player writes past the palette).
//
// A check follows one metafile's records in order; one thread at a time.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "classlib/MetafileRefusal.h"

namespace classlib {

constexpr uint64_t kMetafilePaletteMostEntries = 0xFFFF;
constexpr uint64_t kMetafilePaletteBudget = uint64_t{1} << 20;

class TMetafileCountCheck {
public:
    // Objects: the entries of the object table the header declares.
    explicit TMetafileCountCheck(uint32_t Objects = 0) : wmfObjects_(Objects) {}
    // Whether the enhanced-metafile record R of Size bytes (its type and
    // size included, Size inside the file and at least the record's least
    // size) states counts the player can take: None, or why not.
    TMetafileRefusal Emf(const uint8_t* R, uint32_t Size);
    // The same for a Windows-metafile record (its 6-byte header included).
    TMetafileRefusal Wmf(const uint8_t* R, uint64_t Size);

private:
    bool Spend(uint64_t Entries);
    // A palette of Entries resized to Resize (Entries unknown when negative).
    TMetafileRefusal Resize(uint64_t Resize);
    // Entries First .. First + Count - 1 set in a palette of Entries.
    static TMetafileRefusal Set(int64_t Entries, uint64_t First, uint64_t Count);
    uint64_t entries_ = 0;
    // The entries of each palette of an enhanced metafile by its object
    // index.
    std::unordered_map<uint32_t, int64_t> emfPalettes_;
    // A Windows metafile's object table: each created object takes the
    // lowest free entry; for a palette its entries, -1 for any other object,
    // -2 for a free entry. Its palette records act on the selected palette.
    uint32_t wmfObjects_;
    std::vector<int64_t> wmfTable_;
    int64_t wmfSelected_ = -1;
};

}  // namespace classlib
