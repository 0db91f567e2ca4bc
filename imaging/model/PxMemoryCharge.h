// The charge a read takes its large blocks from, where they are made.
//
// A caller that reads under a memory budget sets a charge on its thread for
// the read (TPxChargeScope); every large block the read makes on that thread
// (a bitmap's storage, reduced rows and their sums, a decoder's working
// memory) is taken from it before it is allocated (PxTakeCharge, or a
// TPxChargedBytes that gives it back when it goes). A take the charge cannot
// grant fails, and the reader fails the read with TPxReadFailure::OverBudget
// before allocating anything. Without a charge set every take succeeds.
//
// Ownership: the charge is shared; a block taken from it keeps it alive, so a
// picture that outlives its read gives its bytes back safely. A charge whose
// owner has ended it (its budget released) ignores what is given back.
//
// Threads: the current charge is the calling thread's own. An implementation
// of TPxMemoryCharge is called from any thread that holds it and guards its
// own state.
#pragma once

#include <cstdint>
#include <memory>

namespace imaging {

class TPxMemoryCharge {
public:
    virtual ~TPxMemoryCharge() = default;
    // Takes Bytes (> 0) more; false, and nothing taken, when they cannot be
    // had.
    virtual bool Take(int64_t Bytes) = 0;
    // Gives back Bytes taken before.
    virtual void Give(int64_t Bytes) = 0;
    // Takes Bytes as Take does, for a block the caller can do without (it
    // then works another way): refused, nothing is kept of the refusal, which
    // is not the read's.
    virtual bool TryTake(int64_t Bytes) { return Take(Bytes); }
};

// The calling thread's charge (empty: none).
std::shared_ptr<TPxMemoryCharge> PxCurrentCharge();

// Sets the calling thread's charge for the scope's life; the one before comes
// back at its end. Scopes nest.
class TPxChargeScope {
public:
    explicit TPxChargeScope(std::shared_ptr<TPxMemoryCharge> Charge);
    ~TPxChargeScope();
    TPxChargeScope(const TPxChargeScope&) = delete;
    TPxChargeScope& operator=(const TPxChargeScope&) = delete;

private:
    // The thread's current charge is a plain pointer to the innermost
    // scope's charge_: a thread-local with a destructor is run at the
    // thread's end by the runtime, which this platform's runtime does not
    // do safely (it read freed memory).
    std::shared_ptr<TPxMemoryCharge> charge_;
    const std::shared_ptr<TPxMemoryCharge>* before_;
};

// Bytes taken from a charge and given back to that same charge when the
// object goes (or Clear is called). Movable, not copyable.
class TPxChargedBytes {
public:
    TPxChargedBytes() = default;
    ~TPxChargedBytes() { Clear(); }
    TPxChargedBytes(TPxChargedBytes&& Other) noexcept;
    TPxChargedBytes& operator=(TPxChargedBytes&& Other) noexcept;
    TPxChargedBytes(const TPxChargedBytes&) = delete;
    TPxChargedBytes& operator=(const TPxChargedBytes&) = delete;

    // Takes Bytes more from the calling thread's charge (the one taken from
    // before, once something is held); true without a charge or for Bytes
    // <= 0. On false nothing more is held.
    bool Take(int64_t Bytes);
    // Take for a block the caller can do without (TPxMemoryCharge::TryTake):
    // a refusal is not counted as the read's (PxChargeRefusals).
    bool TryTake(int64_t Bytes);
    // Holds at least Total: takes what is missing (nothing when enough is
    // held). For working memory charged at its most in use at once.
    bool Reach(int64_t Total) { return Total <= held_ || Take(Total - held_); }
    // Gives back what is held.
    void Clear();
    int64_t Held() const { return held_; }

private:
    bool TakeFrom(int64_t Bytes, bool CanDoWithout);
    std::shared_ptr<TPxMemoryCharge> charge_;
    int64_t held_ = 0;
};

// Bytes taken from the calling thread's charge for a block the caller makes
// next and keeps while it keeps the result; raises std::bad_alloc, nothing
// taken, when the charge refuses them (for code whose failed allocations
// raise: the read then fails as for memory, OverBudget by its charge).
TPxChargedBytes PxChargeOrRaise(int64_t Bytes);

// Takes Bytes from the calling thread's charge for good (given back with
// PxGiveCharge); true without a charge or for Bytes <= 0.
bool PxTakeCharge(int64_t Bytes);
void PxGiveCharge(int64_t Bytes);

// How many takes the calling thread's charges have refused so far. A read
// notes it when it starts; a later count tells that an allocation it could
// not make was refused by its charge (OverBudget) rather than by the system
// (OutOfMemory).
uint64_t PxChargeRefusals();

}  // namespace imaging
