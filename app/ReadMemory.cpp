#include "app/ReadMemory.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/RowReducer.h"
#include "imaging/model/PxMemoryCharge.h"

namespace album {

namespace {

constexpr int64_t kProcessMemory = int64_t{1024} << 20;
// A wait looks at its stop request at least this often: stop requests are
// plain flags that no one signals.
constexpr auto kStopLook = std::chrono::milliseconds(20);
// What a parameter read holds besides file bytes (headers, tables).
constexpr int64_t kParamsOverhead = int64_t{1} << 20;
// The file bytes a parameter read may buffer at most.
constexpr int64_t kParamsFileBytes = int64_t{4} << 20;

int64_t ProcessLimit()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return kProcessMemory;
    return std::min<int64_t>(kProcessMemory, static_cast<int64_t>(status.ullTotalPhys / 4));
}

// Bytes of a Width x Height picture of BytesPerPixel, saturating instead of
// overflowing (the sides come from a file).
int64_t AreaBytes(int64_t Width, int64_t Height, int64_t BytesPerPixel)
{
    constexpr int64_t kMost = int64_t{1} << 60;
    if (Width <= 0 || Height <= 0) return 0;
    if (Width > kMost / Height) return kMost;
    const int64_t area = Width * Height;
    return area > kMost / BytesPerPixel ? kMost : area * BytesPerPixel;
}

// The side of a picture of the larger side Side reduced to MaxSide.
int64_t Reduced(int64_t Side, int64_t Larger, int64_t MaxSide)
{
    if (MaxSide <= 0 || Larger <= MaxSide) return Side;
    return std::max<int64_t>(1, Side * MaxSide / Larger + 1);
}

}  // namespace

// ---- TReadCharge ------------------------------------------------------------

// A charge's state, shared by its TReadCharge and the blocks taken from it
// (the imaging layer's TPxChargedBytes keep it alive). Guarded by the
// budget's lock.
class TReadCharge::TState : public imaging::TPxMemoryCharge {
public:
    TState(TReadMemory* Budget, TReadHolder Holder) : budget(Budget), holder(Holder) {}

    bool Take(int64_t Bytes) override { return Taken(Bytes, true); }
    // Refused, what the read would have held is not kept: the caller does
    // without the block.
    bool TryTake(int64_t Bytes) override { return Taken(Bytes, false); }

    bool Taken(int64_t Bytes, bool KeepRefusal)
    {
        if (Bytes <= 0) return true;
        std::unique_lock<std::mutex> guard(budget->lock_);
        // Released: the memory is no longer the read's (a picture handed to
        // its window).
        if (ended) return true;
        const int64_t after = std::max(floor, taken + Bytes);
        // A take is not held back for the waiters' wants: the read that
        // makes it is under way, and ends sooner for it.
        auto fits = [&](uint64_t) {
            const int64_t before = Held();
            return after <= before || budget->charged_ - before + after <= budget->limit_;
        };
        bool runs = fits(0);
        if (!runs && KeepRefusal && roomWait && after <= budget->limit_) {
            runs = budget->WaitAsWaiter(guard, *this, after, fits, roomStop, whileWaiting);
            if (ended) return true;
        }
        if (!runs) {
            if (KeepRefusal && refused == 0) refused = after;
            return false;
        }
        const int64_t before = Held();
        taken += Bytes;
        takenPeak = std::max(takenPeak, taken);
        budget->Moved(*this, before, Held());
        return true;
    }

    void Give(int64_t Bytes) override
    {
        if (Bytes <= 0) return;
        bool freed = false;
        {
            std::lock_guard<std::mutex> guard(budget->lock_);
            if (ended) return;
            const int64_t before = Held();
            taken = std::max<int64_t>(taken - Bytes, 0);
            budget->Moved(*this, before, Held());
            freed = Held() < before;
        }
        if (freed) budget->changed_.notify_all();
    }

    int64_t Held() const { return std::max(floor, taken); }

    TReadMemory* const budget;
    const TReadHolder holder;
    int64_t floor = 0;      // what the read was admitted with
    int64_t taken = 0;      // what its blocks took
    int64_t takenPeak = 0;  // the most taken at once
    int64_t refused = 0;    // what the first take refused would have held
    bool ended = false;     // released
    // The single reader's takes wait for room (WaitForRoom), until
    // roomStop is set; whileWaiting runs between the looks of a wait.
    bool roomWait = false;
    const std::atomic<bool>* roomStop = nullptr;
    std::function<void()> whileWaiting;
    bool waits = false;  // a take or a Raise of the charge waits now
};

TReadCharge& TReadCharge::operator=(TReadCharge&& Other) noexcept
{
    if (this != &Other) {
        Release();
        state_ = std::move(Other.state_);
    }
    return *this;
}

int64_t TReadCharge::Bytes() const
{
    if (!state_) return 0;
    std::lock_guard<std::mutex> guard(state_->budget->lock_);
    return state_->Held();
}

void TReadCharge::Set(int64_t Bytes)
{
    if (state_) state_->budget->Change(*state_, Bytes, nullptr, false);
}

bool TReadCharge::Raise(int64_t Bytes, const std::atomic<bool>* Stop)
{
    if (!state_) return false;
    return state_->budget->Change(*state_, Bytes, Stop, true);
}

bool TReadCharge::TryRaise(int64_t Bytes)
{
    if (!state_) return false;
    TReadMemory& budget = *state_->budget;
    std::lock_guard<std::mutex> guard(budget.lock_);
    const int64_t floor = std::clamp<int64_t>(Bytes, 0, budget.limit_);
    const int64_t before = state_->Held(), after = std::max(floor, state_->taken);
    if (!budget.FitsLocked(before, after)) return false;
    state_->floor = floor;
    budget.Moved(*state_, before, after);
    return true;
}

void TReadCharge::Release()
{
    if (!state_) return;
    TReadMemory& budget = *state_->budget;
    {
        std::lock_guard<std::mutex> guard(budget.lock_);
        budget.Moved(*state_, state_->Held(), 0);
        state_->ended = true;
        state_->floor = state_->taken = 0;
    }
    budget.changed_.notify_all();
    state_.reset();
}

void TReadCharge::WaitForRoom(const std::atomic<bool>* Stop, std::function<void()> WhileWaiting)
{
    if (!state_) return;
    std::lock_guard<std::mutex> guard(state_->budget->lock_);
    state_->roomWait = true;
    state_->roomStop = Stop;
    state_->whileWaiting = std::move(WhileWaiting);
}

void TReadCharge::StopWaitingForRoom()
{
    if (!state_) return;
    std::function<void()> gone;
    {
        std::lock_guard<std::mutex> guard(state_->budget->lock_);
        state_->roomWait = false;
        state_->roomStop = nullptr;
        gone = std::move(state_->whileWaiting);
        state_->whileWaiting = nullptr;
    }
}

bool TReadCharge::Waits() const
{
    if (!state_) return false;
    std::lock_guard<std::mutex> guard(state_->budget->lock_);
    return state_->waits;
}

std::shared_ptr<imaging::TPxMemoryCharge> TReadCharge::Source() const { return state_; }

int64_t TReadCharge::Refused() const
{
    if (!state_) return 0;
    std::lock_guard<std::mutex> guard(state_->budget->lock_);
    return state_->refused;
}

void TReadCharge::ClearRefused()
{
    if (!state_) return;
    std::lock_guard<std::mutex> guard(state_->budget->lock_);
    state_->refused = 0;
}

int64_t TReadCharge::TakenPeak() const
{
    if (!state_) return 0;
    std::lock_guard<std::mutex> guard(state_->budget->lock_);
    return state_->takenPeak;
}

int64_t TReadCharge::Taken() const
{
    if (!state_) return 0;
    std::lock_guard<std::mutex> guard(state_->budget->lock_);
    return state_->taken;
}

void TReadCharge::ResetTakenPeak()
{
    if (!state_) return;
    std::lock_guard<std::mutex> guard(state_->budget->lock_);
    state_->takenPeak = state_->taken;
}

// ---- TReadMemory ------------------------------------------------------------

TReadMemory::TReadMemory(int64_t Limit) : limit_(std::max<int64_t>(Limit, 1)) {}

TReadMemory& TReadMemory::Process()
{
    static TReadMemory budget(ProcessLimit());
    return budget;
}

void TReadMemory::Moved(const TReadCharge::TState& Charge, int64_t Before, int64_t After)
{
    charged_ += After - Before;
    heldBy_[static_cast<std::size_t>(Charge.holder)] += After - Before;
    peak_ = std::max(peak_, charged_);
}

int64_t TReadMemory::WantedBefore(uint64_t Ticket) const
{
    int64_t wanted = 0;
    for (auto w = waiters_.begin(); w != waiters_.end() && w->first < Ticket; ++w) wanted += w->second;
    return wanted;
}

bool TReadMemory::FitsLocked(int64_t Mine, int64_t Wanted, uint64_t Ticket) const
{
    if (Wanted <= Mine) return true;
    const int64_t others = charged_ - Mine;
    // Alone, any request runs: waiting would never end.
    return others == 0 || others + Wanted + WantedBefore(Ticket) <= limit_;
}

bool TReadMemory::Fits(int64_t Mine, int64_t Wanted) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return FitsLocked(Mine, std::min(Wanted, limit_));
}

bool TReadMemory::WaitAsWaiter(std::unique_lock<std::mutex>& Guard, TReadCharge::TState& Charge, int64_t Wanted,
                               const std::function<bool(uint64_t)>& Fits, const std::atomic<bool>* Stop,
                               const std::function<void()>& WhileWaiting)
{
    // While it waits, what the request holds counts as waiting: when every
    // read that holds memory waits, the longest waiting one runs as if
    // alone (two requests each too large beside the other would otherwise
    // wait for each other).
    const uint64_t ticket = nextTicket_++;
    const int64_t mine = Charge.Held();
    waiters_.emplace(ticket, std::max<int64_t>(Wanted - mine, 0));
    waiting_ += mine;
    Charge.waits = true;
    bool runs = false;
    for (;;) {
        if (Charge.ended) break;
        if (Fits(ticket) || (charged_ - waiting_ <= 0 && waiters_.begin()->first == ticket)) {
            runs = true;
            break;
        }
        if (Stop && Stop->load()) break;
        changed_.wait_for(Guard, kStopLook);
        if (WhileWaiting) {
            Guard.unlock();
            WhileWaiting();
            Guard.lock();
        }
    }
    Charge.waits = false;
    waiters_.erase(ticket);
    waiting_ -= mine;
    // What it lacked is no longer kept free: a later waiter may fit now, or
    // be the longest waiting one.
    changed_.notify_all();
    return runs;
}

bool TReadMemory::Change(TReadCharge::TState& Charge, int64_t Floor, const std::atomic<bool>* Stop, bool Wait)
{
    std::unique_lock<std::mutex> guard(lock_);
    // A floor is at most the whole limit: beyond it only what the read takes
    // decides, and a take never passes the limit.
    const int64_t floor = std::clamp<int64_t>(Floor, 0, limit_);
    const int64_t wanted = std::max(floor, Charge.taken);
    auto fits = [&](uint64_t Ticket) { return FitsLocked(Charge.Held(), wanted, Ticket); };
    // A request that comes now fits only beside what every waiter lacks.
    // A single reader gives back what its owner can while it waits here too.
    if (Wait && !fits(UINT64_MAX) &&
        !WaitAsWaiter(guard, Charge, wanted, fits, Stop,
                      Charge.roomWait ? Charge.whileWaiting : std::function<void()>()))
        return false;
    const int64_t before = Charge.Held();
    Charge.floor = floor;
    Moved(Charge, before, Charge.Held());
    const bool freed = Charge.Held() < before;
    guard.unlock();
    if (freed) changed_.notify_all();
    return true;
}

TReadCharge TReadMemory::Admit(int64_t Bytes, const std::atomic<bool>* Stop, TReadHolder Holder)
{
    TReadCharge charge;
    auto state = std::make_shared<TReadCharge::TState>(this, Holder);
    if (!Change(*state, Bytes, Stop, true)) return charge;
    charge.state_ = std::move(state);
    return charge;
}

TReadCharge TReadMemory::Force(int64_t Bytes, TReadHolder Holder)
{
    TReadCharge charge;
    charge.state_ = std::make_shared<TReadCharge::TState>(this, Holder);
    Change(*charge.state_, Bytes, nullptr, false);
    return charge;
}

void TReadMemory::ReadCharged(TReadCharge& Charge, const std::atomic<bool>* Stop, const std::function<void()>& Read)
{
    for (;;) {
        Charge.ClearRefused();
        {
            const imaging::TPxChargeScope scope(Charge.Source());
            Read();
        }
        // Each run again is admitted with what the refused take would have
        // held, so a take refused in it would hold more still: the runs end,
        // at the latest when what the read would hold passes the limit.
        const int64_t need = Charge.Refused();
        if (need == 0 || !Charge.Admitted() || need > Charge.state_->budget->Limit()) return;
        if (Stop && Stop->load()) return;
        if (!Charge.Raise(need, Stop)) return;
    }
}

void TReadMemory::Wake() { changed_.notify_all(); }

int64_t TReadMemory::Limit() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return limit_;
}

void TReadMemory::SetLimit(int64_t Limit)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        limit_ = std::max<int64_t>(Limit, 1);
    }
    changed_.notify_all();
}

int64_t TReadMemory::Charged() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return charged_;
}

int64_t TReadMemory::HeldBy(TReadHolder Holder) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return heldBy_[static_cast<std::size_t>(Holder)];
}

int64_t TReadMemory::Peak() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return peak_;
}

void TReadMemory::ResetPeak()
{
    std::lock_guard<std::mutex> guard(lock_);
    peak_ = charged_;
}

int64_t TReadMemory::PictureBytes(const imaging::TIOParamsVals& Params, int MaxSide)
{
    const int64_t w = std::max(Params.Width, 0), h = std::max(Params.Height, 0);
    const int64_t larger = std::max(w, h);
    // Decoded pixels are at least 24-bit for most readers; deeper samples
    // take more.
    const int64_t bits = int64_t{std::clamp(Params.BitsPerSample, 1, 16)} * std::clamp(Params.SamplesPerPixel, 1, 5);
    const int64_t pixel = std::max<int64_t>(3, (bits + 7) / 8);
    int64_t decodedW = w, decodedH = h;
    // What a reader that reduces rows while decoding holds beside its
    // reduced picture: the sums of the boxes (of one band, or of all of them
    // when the rows come in passes) and one row of the picture's own width.
    int64_t work = 0;
    auto rowsFitted = [&](bool Passes) {
        const int k = imaging::TPxRowReducer::Factor(w, h, MaxSide);
        if (k < 2) return;
        decodedW = imaging::TPxRowReducer::ReducedSide(w, k);
        decodedH = imaging::TPxRowReducer::ReducedSide(h, k);
        constexpr int64_t kSums = 4 * 4;  // up to four channels of 32 bits
        work = (Passes ? AreaBytes(decodedW, decodedH, kSums) : AreaBytes(decodedW, 1, kSums)) + AreaBytes(w, 1, 8);
    };
    switch (Params.FileFormat) {
    case imaging::ffWMF:
    case imaging::ffEMF:
    case imaging::ffPXV:
        // Drawn at the size kept.
        decodedW = Reduced(w, larger, MaxSide);
        decodedH = Reduced(h, larger, MaxSide);
        break;
    case imaging::ffJPEG:
        // Scaled by 1/2, 1/4 or 1/8 while decoding, never below the size
        // kept.
        if (MaxSide > 0)
            for (int d = 8; d > 1; d /= 2)
                if (larger / d >= MaxSide) {
                    decodedW = (w + d - 1) / d;
                    decodedH = (h + d - 1) / d;
                    break;
                }
        break;
    case imaging::ffJP2:
    case imaging::ffJ2K: {
        // The smallest resolution level, among those the file has, whose
        // larger side keeps MaxSide; the codec holds 32 bits of every
        // component's samples of it (an opacity one besides the colours)
        // beside the picture made of them.
        int r = 0;
        const int levels = std::max(Params.J2000Levels, 0);
        auto side = [](int64_t Side, int R) { return (Side + (int64_t{1} << R) - 1) >> R; };
        while (MaxSide > 0 && r < levels && r < 32 && side(larger, r + 1) >= MaxSide) ++r;
        decodedW = side(w, r) + (r > 0 ? 1 : 0);
        decodedH = side(h, r) + (r > 0 ? 1 : 0);
        work = AreaBytes(decodedW, decodedH, 4 * (std::clamp(Params.SamplesPerPixel, 1, 4) + 1));
        break;
    }
    case imaging::ffPNG:
        // Interlaced rows are whole only after the last pass.
        if (!Params.PNGInterlaced) rowsFitted(false);
        break;
    case imaging::ffGIF:
        // The frames of an animation are drawn over each other whole.
        if (Params.ImageCount == 1) rowsFitted(Params.GIFInterlaced);
        break;
    case imaging::ffTIFF:
        // Strips of rows; tiles and JPEG data are decoded whole.
        if (!Params.TIFFTiled && Params.TIFFCompression != 6 && Params.TIFFCompression != 7) rowsFitted(false);
        break;
    default:
        break;
    }
    const int64_t decoded = AreaBytes(decodedW, decodedH, pixel) + work;
    const int64_t kept = MaxSide > 0 && larger > MaxSide
                             ? AreaBytes(Reduced(w, larger, MaxSide), Reduced(h, larger, MaxSide), pixel)
                             : 0;
    return decoded + kept;
}

int64_t TReadMemory::ParamsBytes(int64_t FileBytes)
{
    return std::clamp<int64_t>(FileBytes, 0, kParamsFileBytes) + kParamsOverhead;
}

}  // namespace album

namespace album {

int64_t TReadMemory::ParamsBytesOf(const std::wstring& Path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(Path.c_str(), GetFileExInfoStandard, &data)) return ParamsBytes(0);
    return ParamsBytes(static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
}

}  // namespace album
