/*
 * Keeps the calling thread's current charge as a thread-local pointer to the innermost
 * TPxChargeScope's shared_ptr; each scope swaps itself in on construction and puts the previous
 * pointer back on destruction, which relies on scopes ending in reverse order of creation.
 * TPxChargedBytes binds to that charge on its first positive take and gives its whole held amount
 * back to that same charge on Clear, on destruction or when it is move-assigned over. Refused
 * takes made through Take or PxTakeCharge bump a per-thread counter that PxChargeRefusals reports;
 * TryTake refusals bypass Granted and are not counted.
 */
#include "imaging/model/PxMemoryCharge.h"

#include <new>
#include <utility>

namespace imaging {

namespace {
// Trivially destructible on purpose (see TPxChargeScope): the innermost
// scope's charge, or nullptr.
thread_local const std::shared_ptr<TPxMemoryCharge>* tScope = nullptr;

TPxMemoryCharge* Current()
{
    return tScope ? tScope->get() : nullptr;
}
thread_local uint64_t tRefusals = 0;

// The only place refusals are counted, so every counted refusal has left the charge untouched.
bool Granted(TPxMemoryCharge& Charge, int64_t Bytes)
{
    if (Charge.Take(Bytes))
        return true;
    ++tRefusals;
    return false;
}
}

uint64_t PxChargeRefusals()
{
    return tRefusals;
}

std::shared_ptr<TPxMemoryCharge> PxCurrentCharge()
{
    // Returns a copy of the shared_ptr, so a caller keeps the charge alive after the scope ends.
    return tScope ? *tScope : std::shared_ptr<TPxMemoryCharge>();
}

TPxChargeScope::TPxChargeScope(std::shared_ptr<TPxMemoryCharge> Charge) : charge_(std::move(Charge)), before_(tScope)
{
    tScope = &charge_;
}

TPxChargeScope::~TPxChargeScope()
{
    tScope = before_;
}

TPxChargedBytes::TPxChargedBytes(TPxChargedBytes&& Other) noexcept
    : charge_(std::move(Other.charge_)), held_(std::exchange(Other.held_, 0))
{
}

TPxChargedBytes& TPxChargedBytes::operator=(TPxChargedBytes&& Other) noexcept
{
    if (this != &Other) {
        // Gives back what this object held before it takes over the other's charge and amount.
        Clear();
        charge_ = std::move(Other.charge_);
        held_ = std::exchange(Other.held_, 0);
    }
    return *this;
}

bool TPxChargedBytes::Take(int64_t Bytes)
{
    return TakeFrom(Bytes, false);
}

bool TPxChargedBytes::TryTake(int64_t Bytes)
{
    return TakeFrom(Bytes, true);
}

bool TPxChargedBytes::TakeFrom(int64_t Bytes, bool CanDoWithout)
{
    if (Bytes <= 0)
        return true;
    // Bound once: later takes go to the charge first taken from, even when the thread's scope has
    // changed since. After Clear the object binds anew.
    if (!charge_)
        charge_ = PxCurrentCharge();
    if (!charge_)
        return true;
    if (!(CanDoWithout ? charge_->TryTake(Bytes) : Granted(*charge_, Bytes)))
        return false;
    held_ += Bytes;
    return true;
}

void TPxChargedBytes::Clear()
{
    if (charge_ && held_ > 0)
        charge_->Give(held_);
    held_ = 0;
    charge_.reset();
}

TPxChargedBytes PxChargeOrRaise(int64_t Bytes)
{
    TPxChargedBytes charged;
    // On refusal nothing is held, so the throw leaves nothing to give back.
    if (!charged.Take(Bytes))
        throw std::bad_alloc();
    return charged;
}

bool PxTakeCharge(int64_t Bytes)
{
    TPxMemoryCharge* charge = Current();
    return Bytes <= 0 || !charge || Granted(*charge, Bytes);
}

void PxGiveCharge(int64_t Bytes)
{
    TPxMemoryCharge* charge = Current();
    if (Bytes > 0 && charge)
        charge->Give(Bytes);
}

}  // namespace imaging
