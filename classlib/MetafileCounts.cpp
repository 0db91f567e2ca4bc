/*
 * Checks the counts that metafile records state and follows the state they build up while a load
 * hands it each record in order. Enhanced-metafile records go through Emf and Windows-metafile
 * records through Wmf. Both charge palette entries to one running total through Spend, check set
 * and resized entries against the sizes recorded per palette, and count saved device-context
 * states through Save and Restore. Wmf also replays the object table in a TWmfObjectTable, so that
 * palette records act on the selected palette's recorded size and the player's search cost builds
 * up.
 */
#include "classlib/MetafileCounts.h"

#include <windows.h>

#include "classlib/ByteOrder.h"

namespace classlib {

namespace {

// Offset + Count * Unit lies inside a record of Size bytes.
bool Inside(uint64_t Offset, uint64_t Count, uint64_t Unit, uint64_t Size)
{
    // Testing Offset <= Size first keeps Size - Offset from wrapping. Count <= Size keeps the
    // product small for the units of 1, 2 and 4 bytes used here. Example: Offset 92, Count 10,
    // Unit 1 and Size 100 give 10 <= 8, so the data does not fit.
    return Offset <= Size && Count <= Size && Count * Unit <= Size - Offset;
}

// Record types the system's headers do not name.
constexpr uint32_t kEmrCreateColorSpace = 99, kEmrGlsRecord = 102, kEmrGlsBoundedRecord = 103,
                   kEmrPixelFormat = 104, kEmrCreateColorSpaceW = 122;
// The sizes of a colour space's fields: the ANSI and the wide form, and a
// pixel format's.
constexpr uint64_t kLogColorSpaceA = 328, kLogColorSpaceW = 588, kPixelFormat = 40;

}  // namespace

int64_t TWmfObjectTable::Take()
{
    // freed_ is a min-heap, so the lowest freed entry is reused before any never-taken entry at or
    // above next_.
    int64_t entry = -1;
    if (!freed_.empty()) {
        entry = int64_t(freed_.top());
        freed_.pop();
    } else if (next_ < used_.size()) {
        entry = int64_t(next_++);
    }
    // The player looks at every entry up to the one it takes.
    const uint64_t looked = entry < 0 ? used_.size() : uint64_t(entry) + 1;
    // The sum saturates instead of wrapping, so a long run of creations still stays past the
    // budget.
    searched_ = UINT64_MAX - searched_ < looked ? UINT64_MAX : searched_ + looked;
    if (entry >= 0)
        used_[size_t(entry)] = true;
    return entry;
}

void TWmfObjectTable::Free(uint64_t Entry)
{
    // Only a used entry is freed, so each entry sits in freed_ at most once.
    if (!Used(Entry))
        return;
    used_[size_t(Entry)] = false;
    freed_.push(Entry);
}

bool TMetafileCountCheck::Spend(uint64_t Entries)
{
    // The check against the most entries comes first. entries_ only grows here and stays at most
    // the budget, so the subtraction never wraps. Example: 1,040,000 spent leaves 8,576, and 9,000
    // is refused.
    if (Entries > kMetafilePaletteMostEntries || Entries > kMetafilePaletteBudget - entries_)
        return false;
    entries_ += Entries;
    return true;
}

TMetafileRefusal TMetafileCountCheck::Resize(uint64_t Entries)
{
    if (Entries > kMetafilePaletteMostEntries)
        return TMetafileRefusal::Damaged;
    if (!Spend(Entries))
        return TMetafileRefusal::TooLarge;
    // A resize to no entries spends nothing but is still refused.
    return Entries == 0 ? TMetafileRefusal::Unsupported : TMetafileRefusal::None;
}

TMetafileRefusal TMetafileCountCheck::Set(int64_t Entries, uint64_t First, uint64_t Count)
{
    // Both values come from 16-bit or 32-bit fields, so the sum cannot overflow. With Entries
    // negative (size unknown), only the 65,535 bound applies. Example: a palette of 16 with First
    // 10 and Count 7 reaches 17 and is damaged.
    if (First + Count > kMetafilePaletteMostEntries || (Entries >= 0 && First + Count > uint64_t(Entries)))
        return TMetafileRefusal::Damaged;
    return TMetafileRefusal::None;
}

TMetafileRefusal TMetafileCountCheck::Emf(const uint8_t* R, uint32_t Size)
{
    // A field past the record reads as 0, so a short record states an empty count.
    auto at = [&](uint32_t Offset) -> uint64_t { return Offset + 4 <= Size ? GetLE32(R + Offset) : 0; };
    auto sound = [](bool Sound) { return Sound ? TMetafileRefusal::None : TMetafileRefusal::Damaged; };
    // The entries of the palette at object index I (-1: not a palette this
    // check saw made).
    auto palette = [&](uint64_t I) -> int64_t {
        const auto p = emfPalettes_.find(uint32_t(I));
        return p == emfPalettes_.end() ? -1 : p->second;
    };
    switch (GetLE32(R)) {
    case EMR_HEADER:
        // A description of 16-bit characters; a pixel format in the longer
        // headers.
        if (at(60) != 0 && !Inside(at(64), at(60), 2, Size))
            return TMetafileRefusal::Damaged;
        // Headers shorter than 100 bytes carry no pixel-format fields.
        return sound(Size < 100 || at(88) == 0 || Inside(at(92), at(88), 1, Size));
    case EMR_CREATEPALETTE:
        if (Size < 16)
            return TMetafileRefusal::Damaged;
        if (!Spend(GetLE16(R + 14)))
            return TMetafileRefusal::TooLarge;
        // The object index is the key, so a palette made again at the same index replaces the size
        // recorded before.
        emfPalettes_[uint32_t(at(8))] = GetLE16(R + 14);
        return TMetafileRefusal::None;
    case EMR_DELETEOBJECT: emfPalettes_.erase(uint32_t(at(8))); return TMetafileRefusal::None;
    case EMR_SAVEDC: return Save();
    // The cast keeps relative (negative) restores negative.
    case EMR_RESTOREDC: Restore(static_cast<int32_t>(at(8))); return TMetafileRefusal::None;
    case EMR_SETPALETTEENTRIES: return Set(palette(at(8)), at(12), at(16));
    case EMR_RESIZEPALETTE: {
        if (Size < 16)
            return TMetafileRefusal::Damaged;
        const TMetafileRefusal why = Resize(at(12));
        // Only a palette this check saw made gets its new size recorded.
        if (why == TMetafileRefusal::None && palette(at(8)) >= 0)
            emfPalettes_[uint32_t(at(8))] = int64_t(at(12));
        return why;
    }
    case EMR_EOF: return sound(at(8) == 0 || (at(8) <= kMetafilePaletteMostEntries && Inside(at(12), at(8), 4, Size)));
    case kEmrCreateColorSpace: return sound(Size >= 12 + kLogColorSpaceA);
    case kEmrCreateColorSpaceW:
        return sound(Size >= 20 + kLogColorSpaceW && Inside(20 + kLogColorSpaceW, at(16 + kLogColorSpaceW), 1, Size));
    case kEmrGlsRecord: return sound(Size >= 12 && Inside(12, at(8), 1, Size));
    case kEmrGlsBoundedRecord: return sound(Size >= 28 && Inside(28, at(24), 1, Size));
    case kEmrPixelFormat: return sound(Size >= 8 + kPixelFormat);
    default: return TMetafileRefusal::None;
    }
}

TMetafileRefusal TMetafileCountCheck::Wmf(const uint8_t* R, uint64_t Size)
{
    auto word = [&](uint64_t Offset) -> uint64_t { return Offset + 2 <= Size ? GetLE16(R + Offset) : 0; };
    // A new object in the lowest free entry of the table (Entries: a
    // palette's, -1 for any other object).
    auto create = [&](int64_t Entries) {
        const int64_t entry = wmfTable_.Take();
        if (entry >= 0) {
            if (Entries >= 0)
                wmfPalettes_[uint64_t(entry)] = Entries;
            else
                wmfPalettes_.erase(uint64_t(entry));
        }
        // The charge counts even when the table is full and the object is dropped.
        return wmfTable_.Searched() > kWmfObjectSearchBudget ? TMetafileRefusal::TooComplex
                                                             : TMetafileRefusal::None;
    };
    // The selected palette's entries (nullptr for none known).
    auto selected = [&]() -> int64_t* {
        // A selection whose entry was freed names no palette.
        if (wmfSelected_ < 0 || !wmfTable_.Used(uint64_t(wmfSelected_)))
            return nullptr;
        const auto p = wmfPalettes_.find(uint64_t(wmfSelected_));
        return p == wmfPalettes_.end() ? nullptr : &p->second;
    };
    switch (GetLE16(R + 4)) {
    // A palette's version and count; the first entry changed and the count.
    case META_CREATEPALETTE:
        // The count at offset 8 needs the record to reach 10 bytes.
        if (Size < 10)
            return TMetafileRefusal::Damaged;
        if (!Spend(word(8)))
            return TMetafileRefusal::TooLarge;
        return create(int64_t(word(8)));
    case META_CREATEBRUSHINDIRECT: case META_CREATEFONTINDIRECT: case META_CREATEPENINDIRECT: case META_CREATEREGION:
    case META_DIBCREATEPATTERNBRUSH: case META_CREATEPATTERNBRUSH:
        return create(-1);
    case META_DELETEOBJECT:
        wmfTable_.Free(word(6));
        wmfPalettes_.erase(word(6));
        if (int64_t(word(6)) == wmfSelected_)
            wmfSelected_ = -1;
        return TMetafileRefusal::None;
    case META_SELECTPALETTE: wmfSelected_ = int64_t(word(6)); return TMetafileRefusal::None;
    case META_SAVEDC: return Save();
    // The 16-bit field is cast signed so that relative restores come out negative.
    case META_RESTOREDC: Restore(static_cast<int16_t>(word(6))); return TMetafileRefusal::None;
    case META_SETPALENTRIES: case META_ANIMATEPALETTE:
        if (Size < 10)
            return TMetafileRefusal::Damaged;
        return Set(selected() ? *selected() : -1, word(6), word(8));
    case META_RESIZEPALETTE: {
        if (Size < 8)
            return TMetafileRefusal::Damaged;
        const TMetafileRefusal why = Resize(word(6));
        if (why == TMetafileRefusal::None && selected())
            *selected() = int64_t(word(6));
        return why;
    }
    default: return TMetafileRefusal::None;
    }
}

TMetafileRefusal TMetafileCountCheck::Save()
{
    ++saved_;
    // The state counts before the test, so the 4,097th state still open is refused.
    return saved_ > kMetafileMostSavedStates ? TMetafileRefusal::TooComplex : TMetafileRefusal::None;
}

void TMetafileCountCheck::Restore(int64_t Which)
{
    // A state that was never saved is not restored: the count stays.
    if (Which < 0 && uint64_t(-Which) <= saved_)
        saved_ -= uint64_t(-Which);
    else if (Which > 0 && uint64_t(Which) <= saved_)
        saved_ = uint64_t(Which) - 1;
}

}  // namespace classlib
