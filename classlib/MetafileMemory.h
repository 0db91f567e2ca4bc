// The memory a metafile's load makes, taken from the caller's charge as it
// is made.
//
// A caller that loads under a memory budget hands the load a take/give pair
// (TMetafileMemory, in TMetafile::TLoadOptions). The load takes each large
// block from it before making it: the file's bytes, the records rewritten
// for the player (their bitmaps as rows of 24 bits, fitted or whole), the
// bitmaps held back from the converter, the records the converter made and
// the bytes of the system's metafile the picture keeps. A take refused fails
// the load with TMetafileRefusal::OverBudget before the block is made (the
// converter's own result, whose size is known only once it is made, is
// taken then and let go when refused). Blocks of one record at a time (the
// bitmap being written, the record made of it) are charged at the most any
// record needs, not once per record.
//
// Ownership: what the load made for itself is given back when the load
// ends; what the picture keeps (its system metafile, the file's records
// kept for fitting its bitmaps anew) is given back, to the same pair, when
// the picture lets go of it, which may be long after the caller's load.
// The pair is shared by everything that holds bytes of it.
//
// Threads: a picture may be copied and drawn on another thread; Take and
// Give are then called there, so a pair guards its own state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace classlib {

struct TMetafileMemory {
    // Takes Bytes (> 0) more; false, and nothing taken, when they cannot be
    // had.
    std::function<bool(int64_t)> Take;
    // Gives back Bytes taken before.
    std::function<void(int64_t)> Give;
};

// Bytes taken from a TMetafileMemory and given back to it when the object
// goes (or Clear is called). Without a pair every take succeeds and nothing
// is held. Movable, not copyable.
class TMetafileHeldBytes {
public:
    TMetafileHeldBytes() = default;
    explicit TMetafileHeldBytes(std::shared_ptr<const TMetafileMemory> Memory) : memory_(std::move(Memory)) {}
    ~TMetafileHeldBytes() { Clear(); }
    TMetafileHeldBytes(TMetafileHeldBytes&& Other) noexcept;
    TMetafileHeldBytes& operator=(TMetafileHeldBytes&& Other) noexcept;
    TMetafileHeldBytes(const TMetafileHeldBytes&) = delete;
    TMetafileHeldBytes& operator=(const TMetafileHeldBytes&) = delete;

    // Takes Bytes more; true for 0 or without a pair; on false nothing more
    // is held.
    bool Take(uint64_t Bytes);
    // Holds at least Total (takes what is missing).
    bool Reach(uint64_t Total) { return Total <= held_ || Take(Total - held_); }
    // Moves Bytes of what is held (at most all of it) into a new holder of
    // the same pair.
    TMetafileHeldBytes Split(uint64_t Bytes);
    // Moves all Other holds (of the same pair) into this one.
    void Join(TMetafileHeldBytes&& Other);
    // Gives back what is held.
    void Clear();
    uint64_t Held() const { return held_; }

private:
    std::shared_ptr<const TMetafileMemory> memory_;
    uint64_t held_ = 0;
};

// What one load holds of its pair: the blocks it keeps until it ends, and
// the blocks of one record at a time, each kind charged at its most.
// Without a pair (nullptr) every take succeeds. One thread.
class TMetafileLoadMemory {
public:
    explicit TMetafileLoadMemory(std::shared_ptr<const TMetafileMemory> Memory);

    // The kinds of block made anew for each record (the largest any record
    // needs is held): a bitmap being written, the record made of it, and a
    // record rewritten before its bitmap is (a band of rows, a monochrome
    // bitmap as a device-independent one).
    enum class TScratch { Bitmap, Record, Rewritten };

    // Takes Bytes for a block the load keeps until it ends.
    bool Take(uint64_t Bytes) { return work_.Take(Bytes); }
    // Holds at least Bytes for a block of Kind.
    bool Scratch(TScratch Kind, uint64_t Bytes);
    // An empty holder of the load's pair, for a block that grows (Grow).
    TMetafileHeldBytes Holder() const { return TMetafileHeldBytes(memory_); }
    // Makes room in Bytes for Extra more (its storage grows by half at
    // least, so that appends stay cheap), Held taking its old storage and
    // its new one together, as they are while it moves, and holding the new
    // one after; false, Bytes untouched, when refused.
    static bool Grow(std::vector<uint8_t>& Bytes, uint64_t Extra, TMetafileHeldBytes& Held);
    // Joins what Held holds (of the same pair) to the blocks kept until the
    // load ends.
    void Adopt(TMetafileHeldBytes&& Held);
    // Bytes for a block the picture keeps beyond the load, in a holder of
    // its own; false (nothing taken) when refused.
    bool TakeKept(uint64_t Bytes, TMetafileHeldBytes& Kept);
    // Moves Bytes the load took (Take) into a holder the picture keeps.
    TMetafileHeldBytes Keep(uint64_t Bytes) { return work_.Split(Bytes); }

    const std::shared_ptr<const TMetafileMemory>& Memory() const { return memory_; }

private:
    std::shared_ptr<const TMetafileMemory> memory_;
    TMetafileHeldBytes work_;
    TMetafileHeldBytes scratch_[3];
};

}  // namespace classlib
