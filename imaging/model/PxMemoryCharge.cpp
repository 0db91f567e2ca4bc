#include "imaging/model/PxMemoryCharge.h"

#include <new>
#include <utility>

namespace imaging {

namespace {
thread_local std::shared_ptr<TPxMemoryCharge> tCharge;
thread_local uint64_t tRefusals = 0;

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
    return tCharge;
}

TPxChargeScope::TPxChargeScope(std::shared_ptr<TPxMemoryCharge> Charge) : before_(std::move(tCharge))
{
    tCharge = std::move(Charge);
}

TPxChargeScope::~TPxChargeScope()
{
    tCharge = std::move(before_);
}

TPxChargedBytes::TPxChargedBytes(TPxChargedBytes&& Other) noexcept
    : charge_(std::move(Other.charge_)), held_(std::exchange(Other.held_, 0))
{
}

TPxChargedBytes& TPxChargedBytes::operator=(TPxChargedBytes&& Other) noexcept
{
    if (this != &Other) {
        Clear();
        charge_ = std::move(Other.charge_);
        held_ = std::exchange(Other.held_, 0);
    }
    return *this;
}

bool TPxChargedBytes::Take(int64_t Bytes)
{
    if (Bytes <= 0)
        return true;
    if (!charge_)
        charge_ = tCharge;
    if (!charge_)
        return true;
    if (!Granted(*charge_, Bytes))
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
    if (!charged.Take(Bytes))
        throw std::bad_alloc();
    return charged;
}

bool PxTakeCharge(int64_t Bytes)
{
    return Bytes <= 0 || !tCharge || Granted(*tCharge, Bytes);
}

void PxGiveCharge(int64_t Bytes)
{
    if (Bytes > 0 && tCharge)
        tCharge->Give(Bytes);
}

}  // namespace imaging
