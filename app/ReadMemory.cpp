#include "app/ReadMemory.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/RowReducer.h"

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

TReadCharge::TReadCharge(TReadCharge&& Other) noexcept : budget_(Other.budget_), bytes_(Other.bytes_)
{
    Other.budget_ = nullptr;
    Other.bytes_ = 0;
}

TReadCharge& TReadCharge::operator=(TReadCharge&& Other) noexcept
{
    if (this != &Other) {
        Release();
        budget_ = Other.budget_;
        bytes_ = Other.bytes_;
        Other.budget_ = nullptr;
        Other.bytes_ = 0;
    }
    return *this;
}

void TReadCharge::Set(int64_t Bytes)
{
    if (budget_) budget_->Change(bytes_, std::max<int64_t>(Bytes, 0), nullptr, false);
}

bool TReadCharge::Raise(int64_t Bytes, const std::atomic<bool>* Stop)
{
    if (!budget_) return false;
    return budget_->Change(bytes_, std::max<int64_t>(Bytes, 0), Stop, true);
}

void TReadCharge::Release()
{
    if (!budget_) return;
    budget_->Change(bytes_, 0, nullptr, false);
    budget_ = nullptr;
}

// ---- TReadMemory ------------------------------------------------------------

TReadMemory::TReadMemory(int64_t Limit) : limit_(std::max<int64_t>(Limit, 1)) {}

TReadMemory& TReadMemory::Process()
{
    static TReadMemory budget(ProcessLimit());
    return budget;
}

bool TReadMemory::FitsLocked(int64_t Mine, int64_t Wanted) const
{
    if (Wanted <= Mine) return true;
    const int64_t others = charged_ - Mine;
    // Alone, any request runs: waiting would never end.
    return others == 0 || others + Wanted <= limit_;
}

bool TReadMemory::Fits(int64_t Mine, int64_t Wanted) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return FitsLocked(Mine, Wanted);
}

bool TReadMemory::Change(int64_t& Mine, int64_t Wanted, const std::atomic<bool>* Stop, bool Wait)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (Wait && !FitsLocked(Mine, Wanted)) {
        // While it waits, what the request holds counts as waiting: when
        // every read that holds memory waits, the longest waiting one runs
        // as if alone (two requests each too large beside the other would
        // otherwise wait for each other).
        const uint64_t ticket = nextTicket_++;
        waiters_.insert(ticket);
        waiting_ += Mine;
        auto runs = [&] {
            return FitsLocked(Mine, Wanted) || (charged_ - waiting_ == 0 && *waiters_.begin() == ticket);
        };
        bool stopped = false;
        while (!runs()) {
            if (Stop && Stop->load()) {
                stopped = true;
                break;
            }
            changed_.wait_for(guard, kStopLook);
        }
        waiters_.erase(ticket);
        waiting_ -= Mine;
        if (stopped) {
            guard.unlock();
            // Another waiter may be the longest waiting one now.
            changed_.notify_all();
            return false;
        }
    }
    charged_ += Wanted - Mine;
    const bool freed = Wanted < Mine;
    Mine = Wanted;
    peak_ = std::max(peak_, charged_);
    guard.unlock();
    if (freed) changed_.notify_all();
    return true;
}

bool TReadCharge::TryRaise(int64_t Bytes)
{
    if (!budget_) return false;
    std::lock_guard<std::mutex> guard(budget_->lock_);
    if (!budget_->FitsLocked(bytes_, Bytes)) return false;
    budget_->charged_ += Bytes - bytes_;
    bytes_ = Bytes;
    budget_->peak_ = std::max(budget_->peak_, budget_->charged_);
    return true;
}

TReadCharge TReadMemory::Admit(int64_t Bytes, const std::atomic<bool>* Stop)
{
    TReadCharge charge;
    int64_t mine = 0;
    if (!Change(mine, std::max<int64_t>(Bytes, 0), Stop, true)) return charge;
    charge.budget_ = this;
    charge.bytes_ = mine;
    return charge;
}

TReadCharge TReadMemory::Force(int64_t Bytes)
{
    TReadCharge charge;
    int64_t mine = 0;
    Change(mine, std::max<int64_t>(Bytes, 0), nullptr, false);
    charge.budget_ = this;
    charge.bytes_ = mine;
    return charge;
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
