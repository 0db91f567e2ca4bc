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
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "classlib/MetafileRefusal.h"

namespace classlib {

constexpr uint64_t kMetafilePaletteMostEntries = 0xFFFF;
constexpr uint64_t kMetafilePaletteBudget = uint64_t{1} << 20;

// A Windows metafile's object table as the player fills it: each object a
// record creates takes the lowest free entry; one created while no entry is
// free is not kept. Each step costs at most the logarithm of the table's
// entries (the free entries below the highest ever taken are kept in
// order), whatever the records do. One thread at a time.
class TWmfObjectTable {
public:
    explicit TWmfObjectTable(uint32_t Entries) : used_(Entries, false) {}
    // The entry a new object takes, marked used; -1 when the table is full.
    int64_t Take();
    // Frees Entry; nothing for an entry that is free or outside the table.
    void Free(uint64_t Entry);
    bool Used(uint64_t Entry) const { return Entry < used_.size() && used_[size_t(Entry)]; }
    uint64_t Entries() const { return used_.size(); }
    // The entries the player's search for a free one has looked at so far:
    // it walks the table from its first entry at every creation (the whole
    // table when it is full).
    uint64_t Searched() const { return searched_; }

private:
    std::vector<bool> used_;
    uint64_t next_ = 0;  // entries from here on were never taken
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> freed_;
    uint64_t searched_ = 0;
};

// The most table entries the player may look at to place a Windows
// metafile's objects: about a second of its search (see
// TWmfObjectTable::Searched); a sound drawing deletes the objects it no
// longer needs and looks at a few entries each time.
constexpr uint64_t kWmfObjectSearchBudget = uint64_t{1} << 28;

// The most device-context states saved and not yet restored: the player
// keeps a copy of the whole state for each (over a kilobyte, taken from no
// charge) and slows as they pile up; a sound drawing nests a few.
constexpr uint64_t kMetafileMostSavedStates = 4096;

class TMetafileCountCheck {
public:
    // Objects: the entries of the object table the header declares.
    explicit TMetafileCountCheck(uint32_t Objects = 0) : wmfTable_(Objects) {}
    // Whether the enhanced-metafile record R of Size bytes (its type and
    // size included, Size inside the file and at least the record's least
    // size) states counts the player can take: None, or why not.
    TMetafileRefusal Emf(const uint8_t* R, uint32_t Size);
    // The same for a Windows-metafile record (its 6-byte header included);
    // also TooComplex once placing the objects in the table would keep the
    // player searching past kWmfObjectSearchBudget. Both refuse as
    // TooComplex a save of the device context that leaves more than
    // kMetafileMostSavedStates saved.
    TMetafileRefusal Wmf(const uint8_t* R, uint64_t Size);

private:
    bool Spend(uint64_t Entries);
    // A palette of Entries resized to Resize (Entries unknown when negative).
    TMetafileRefusal Resize(uint64_t Resize);
    // Entries First .. First + Count - 1 set in a palette of Entries.
    static TMetafileRefusal Set(int64_t Entries, uint64_t First, uint64_t Count);
    // A save of the device context, and a restore of state Which (negative:
    // counted back from the last saved; positive: that state, counted from
    // the first), as the player takes them.
    TMetafileRefusal Save();
    void Restore(int64_t Which);
    uint64_t entries_ = 0;
    uint64_t saved_ = 0;  // states saved and not restored
    // The entries of each palette of an enhanced metafile by its object
    // index.
    std::unordered_map<uint32_t, int64_t> emfPalettes_;
    // A Windows metafile's object table, and the entries of each palette in
    // it by its entry (-1 for any other object). Its palette records act on
    // the selected palette.
    TWmfObjectTable wmfTable_;
    std::unordered_map<uint64_t, int64_t> wmfPalettes_;
    int64_t wmfSelected_ = -1;
};

}  // namespace classlib
