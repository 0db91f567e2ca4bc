// The memory budget every picture read of the program draws from: the
// facts of files added to the album, both previews and the album build.
// A read is admitted with the memory it will hold (a guess from its file's
// parameters, made before its pixels are decoded) and keeps that charge
// until it ends, also when its window has let it go: an abandoned read that
// goes on still holds its memory, so it stays charged.
//
// Admission never deadlocks: a request that does not fit waits until what
// others hold leaves room for it, or until nothing else is held (a request
// larger than the whole budget then runs alone); when every read holding
// memory waits to grow, the one waiting longest runs as if alone. A wait
// ends when the caller's stop request is set.
//
// Threads: any; the budget's state is guarded by its own lock. A charge is
// used by one thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace imaging {
class TIOParamsVals;
}

namespace album {

class TReadMemory;

// Memory held under a budget; given back when the charge is destroyed or
// released. Movable, not copyable.
class TReadCharge {
public:
    TReadCharge() = default;
    ~TReadCharge() { Release(); }
    TReadCharge(TReadCharge&& Other) noexcept;
    TReadCharge& operator=(TReadCharge&& Other) noexcept;
    TReadCharge(const TReadCharge&) = delete;
    TReadCharge& operator=(const TReadCharge&) = delete;

    // True when the charge was admitted (and not released since).
    bool Admitted() const { return budget_ != nullptr; }
    int64_t Bytes() const { return bytes_; }
    // Changes the charge to Bytes without waiting: for memory already taken
    // (a picture decoded larger than guessed) or given back.
    void Set(int64_t Bytes);
    // Raises the charge to Bytes, waiting as an admission waits; false (the
    // charge unchanged) when Stop was set first.
    bool Raise(int64_t Bytes, const std::atomic<bool>* Stop);
    // Raises the charge to Bytes when that fits now; false (unchanged)
    // otherwise. For callers that wait in their own way.
    bool TryRaise(int64_t Bytes);
    void Release();

private:
    friend class TReadMemory;
    TReadMemory* budget_ = nullptr;
    int64_t bytes_ = 0;
};

class TReadMemory {
public:
    explicit TReadMemory(int64_t Limit);
    TReadMemory(const TReadMemory&) = delete;
    TReadMemory& operator=(const TReadMemory&) = delete;

    // The budget of the process: a gigabyte, or a quarter of the machine's
    // physical memory when that is less.
    static TReadMemory& Process();

    // Waits until Bytes fit (see the file comment) and charges them; a
    // charge that is not Admitted when Stop (may be nullptr) was set first.
    TReadCharge Admit(int64_t Bytes, const std::atomic<bool>* Stop);
    // Charges Bytes at once, whatever the budget holds: for work that must
    // not wait (the picture a window waits for).
    TReadCharge Force(int64_t Bytes);

    // Whether a charge of Mine could become Wanted now.
    bool Fits(int64_t Mine, int64_t Wanted) const;
    // Wakes every wait, so that it looks at its stop request again.
    void Wake();

    int64_t Limit() const;
    // Changes the limit (a test's small budget); waits are looked at again.
    void SetLimit(int64_t Limit);
    int64_t Charged() const;
    // The most charged at once since the last ResetPeak.
    int64_t Peak() const;
    void ResetPeak();

    // The memory a read of a picture whose parameters are Params holds when
    // it keeps at most MaxSide pixels of its larger side (0: all): the
    // decoded picture (at the size its reader makes for MaxSide, where the
    // reader is known to reduce while decoding: a JPEG's scale, the rows of
    // a PNG, a GIF of one frame and TIFF strips averaged in boxes, with the
    // sums and the row such a reader holds beside them), and the reduced
    // copy.
    static int64_t PictureBytes(const imaging::TIOParamsVals& Params, int MaxSide);
    // What a read of the parameters of a file of FileBytes may hold: the
    // file's bytes, at most a few megabytes, and its headers.
    static int64_t ParamsBytes(int64_t FileBytes);
    // The same for the file Path (of no bytes when its size can't be learnt).
    static int64_t ParamsBytesOf(const std::wstring& Path);

private:
    friend class TReadCharge;
    bool FitsLocked(int64_t Mine, int64_t Wanted) const;
    // Waits until Mine may become Wanted; false when stopped first.
    bool Change(int64_t& Mine, int64_t Wanted, const std::atomic<bool>* Stop, bool Wait);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int64_t limit_;
    int64_t charged_ = 0;
    int64_t peak_ = 0;
    // The requests waiting to grow (by arrival) and what they hold already.
    std::set<uint64_t> waiters_;
    uint64_t nextTicket_ = 0;
    int64_t waiting_ = 0;
};

}  // namespace album
