/*
 * Tracks bytes charged to a shared take/give pair so they go back to it when their holder goes.
 * TMetafileHeldBytes owns one running charge; Split and Join move charges between holders, and
 * destroying a holder gives back what it holds. TMetafileLoadMemory charges one load: work_ for
 * blocks kept until the load ends, and one scratch holder for each per-record kind that only ever
 * grows to its largest request. Keep and TakeKept hand charges to holders that outlive the load.
 */
#include "classlib/MetafileMemory.h"

#include <algorithm>
#include <utility>

namespace classlib {

TMetafileHeldBytes::TMetafileHeldBytes(TMetafileHeldBytes&& Other) noexcept
    : memory_(std::move(Other.memory_)), held_(std::exchange(Other.held_, 0))
{
}

TMetafileHeldBytes& TMetafileHeldBytes::operator=(TMetafileHeldBytes&& Other) noexcept
{
    if (this != &Other) {
        // Gives back this holder's own bytes before taking Other's, so nothing stays charged with
        // no holder.
        Clear();
        memory_ = std::move(Other.memory_);
        held_ = std::exchange(Other.held_, 0);
    }
    return *this;
}

bool TMetafileHeldBytes::Take(uint64_t Bytes)
{
    if (Bytes == 0 || !memory_ || !memory_->Take)
        return true;
    // No pair grants more than a signed size; more cannot be had.
    if (Bytes > uint64_t(INT64_MAX) - held_ || !memory_->Take(static_cast<int64_t>(Bytes)))
        return false;
    held_ += Bytes;
    return true;
}

TMetafileHeldBytes TMetafileHeldBytes::Split(uint64_t Bytes)
{
    TMetafileHeldBytes part(memory_);
    // Clamped: splitting 10 from a holder of 4 moves 4 and leaves 0.
    part.held_ = std::min(Bytes, held_);
    held_ -= part.held_;
    return part;
}

void TMetafileHeldBytes::Join(TMetafileHeldBytes&& Other)
{
    if (&Other == this || Other.held_ == 0)
        return;
    // A holder without a pair takes Other's, so the joined bytes can still be given back.
    if (!memory_)
        memory_ = Other.memory_;
    held_ += std::exchange(Other.held_, 0);
}

void TMetafileHeldBytes::Clear()
{
    if (held_ > 0 && memory_ && memory_->Give)
        memory_->Give(static_cast<int64_t>(held_));
    held_ = 0;
}

TMetafileLoadMemory::TMetafileLoadMemory(std::shared_ptr<const TMetafileMemory> Memory)
    : memory_(std::move(Memory)),
      work_(memory_),
      scratch_{TMetafileHeldBytes(memory_), TMetafileHeldBytes(memory_), TMetafileHeldBytes(memory_)}
{
}

bool TMetafileLoadMemory::Scratch(TScratch Kind, uint64_t Bytes)
{
    return scratch_[static_cast<size_t>(Kind)].Reach(Bytes);
}

bool TMetafileLoadMemory::Grow(std::vector<uint8_t>& Bytes, uint64_t Extra, TMetafileHeldBytes& Held)
{
    const uint64_t size = Bytes.size(), capacity = Bytes.capacity();
    if (Extra > Bytes.max_size() - size)
        return false;
    if (size + Extra <= capacity)
        return Held.Reach(capacity);
    // Example: size 100, capacity 100, Extra 10 gives target max(110, 150) = 150; Held reaches 250
    // while both storages exist.
    const uint64_t target = std::min<uint64_t>(std::max(size + Extra, capacity + capacity / 2), Bytes.max_size());
    if (!Held.Reach(capacity + target))
        return false;
    Bytes.reserve(static_cast<size_t>(target));
    // The old storage is gone now: only the new one stays held.
    Held.Split(Held.Held() - std::min<uint64_t>(Held.Held(), Bytes.capacity()));
    return true;
}

void TMetafileLoadMemory::Adopt(TMetafileHeldBytes&& Held) { work_.Join(std::move(Held)); }

bool TMetafileLoadMemory::TakeKept(uint64_t Bytes, TMetafileHeldBytes& Kept)
{
    TMetafileHeldBytes taken(memory_);
    if (!taken.Take(Bytes))
        return false;
    // Moving in gives back whatever Kept held before.
    Kept = std::move(taken);
    return true;
}

}  // namespace classlib
