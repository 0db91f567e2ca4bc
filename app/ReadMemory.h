// The memory budget every picture read of the program draws from: the
// facts of files added to the album, both previews and the album build.
//
// A read holds a charge (TReadCharge) for its whole life, also when its
// window has let it go: an abandoned read that goes on still holds its
// memory, so it stays charged until it ends. The charge is what the read's
// large blocks are taken from where they are made: it is the imaging
// layer's charge of the read's thread (Source(), set with a TPxChargeScope),
// and a take raises it only when that fits the budget now, never past its
// limit. A take refused fails the read with TPxReadFailure::OverBudget
// before the block is made. The charge also has a floor, the memory the read
// was admitted with (a guess from its file's parameters): what the read
// takes counts within the floor first, so the guess decides when the read
// may start and which read goes first, and what the read makes decides what
// it holds. A charge is max(floor, taken).
//
// A refused take means one of two things (Refused() tells what the read
// would have held): a read that would fit the whole budget was refused
// because others hold memory now, and is run again once that much is free
// or it is alone (ReadCharged); a read that would hold more than the whole
// limit cannot fit even alone, and is refused for its cost, with
// OverBudget's reason.
//
// Admission never deadlocks: a floor that does not fit waits until what
// others hold leaves room for it, or until nothing else is held (a floor is
// at most the whole limit); when every read holding memory waits to grow,
// the one waiting longest runs as if alone. The budget knows every waiter
// and serves them by arrival: what an earlier waiter still lacks is kept
// free for it (a later request fits only beside it), so a small read
// cannot keep a large one out for ever, and a request that does not wait
// (TryRaise) fits only beside every waiter's want. A wait ends when the
// caller's stop request is set. A take does not wait (it runs inside a
// decoder), except on a charge its owner made the single reader
// (WaitForRoom): one read that was refused once, or that must go next, and
// whose owner gives back everything else it holds while it waits, so that
// the read waits only for reads that end without waiting on it.
//
// Waits() tells whether a charge waits for room now; the owner of a waiting
// charge may ask how much of the budget is held by others (a read outside
// its work, which may never end), and by whom: each charge is made for a
// holder (TReadHolder), and the budget keeps what each holder holds.
//
// Threads: any; the budget's state, and every charge's, is guarded by the
// budget's own lock. A TReadCharge is used by one thread at a time; its
// Source() may be taken from and given back to from any thread (a picture
// handed to a window gives its bytes back there; after the charge was
// released what is given back is ignored, and a take succeeds uncharged: the
// memory is no longer the read's).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <string>

namespace imaging {
class TIOParamsVals;
class TPxMemoryCharge;
}

namespace album {

class TReadMemory;

// Who a charge's memory is held for, so that a wait behind memory held
// elsewhere can name what holds it. Other: anything without a window of its
// own (the album build, the facts of files being added, a test).
enum class TReadHolder : uint8_t {
    Other,
    EnlargedPreview,  // the enlarged preview's pictures and reads
    SmallPreview,     // the reads of the main window's two small previews
};
constexpr std::size_t kReadHolders = static_cast<std::size_t>(TReadHolder::SmallPreview) + 1;

// Memory held under a budget; given back when the charge is destroyed or
// released. Movable, not copyable.
class TReadCharge {
public:
    TReadCharge() = default;
    ~TReadCharge() { Release(); }
    TReadCharge(TReadCharge&& Other) noexcept = default;
    TReadCharge& operator=(TReadCharge&& Other) noexcept;
    TReadCharge(const TReadCharge&) = delete;
    TReadCharge& operator=(const TReadCharge&) = delete;

    // True when the charge was admitted (and not released since).
    bool Admitted() const { return state_ != nullptr; }
    // What the charge holds: max(floor, taken).
    int64_t Bytes() const;
    // Changes the floor to Bytes (at most the limit) without waiting: for
    // memory a caller keeps beside what its reads take.
    void Set(int64_t Bytes);
    // Raises the floor to Bytes (at most the limit), waiting as an
    // admission waits; false (the charge unchanged) when Stop was set first.
    bool Raise(int64_t Bytes, const std::atomic<bool>* Stop);
    // Raises the floor to Bytes when that fits now; false (unchanged)
    // otherwise. For callers that wait in their own way.
    bool TryRaise(int64_t Bytes);
    // Gives everything back; the charge is no longer Admitted, and its
    // Source ignores what is given back from now on.
    void Release();

    // Makes the charge the single reader of its owner: from now on a take
    // of it that does not fit beside what others hold waits, as a waiter of
    // the budget, until it fits, or until it is the longest waiting and
    // every read holding memory waits (it then runs as if alone), or until
    // Stop (may be nullptr) is set, when it is refused as for room. A take
    // that would hold more than the whole limit is refused at once (its
    // cost). WhileWaiting (may be empty) runs on the waiting thread, outside
    // the budget's lock, about every 20 ms of a wait: memory the owner can
    // give back (idle blocks) goes back there. A waiting take holds the
    // decoder's blocks taken so far: only one read of an owner may be its
    // single reader, and the owner's other reads must not wait on it.
    void WaitForRoom(const std::atomic<bool>* Stop, std::function<void()> WhileWaiting);
    // Takes refused again as before WaitForRoom.
    void StopWaitingForRoom();
    // The charge waits for room now (a take of a single reader, or Raise).
    bool Waits() const;

    // The imaging layer's charge this one is (for a TPxChargeScope); empty
    // when not Admitted.
    std::shared_ptr<imaging::TPxMemoryCharge> Source() const;
    // What the read would have held at the first take refused since the
    // last ClearRefused (0: none refused).
    int64_t Refused() const;
    void ClearRefused();
    // The most taken at once (not counting the floor) since the charge was
    // made or ResetTakenPeak was called.
    int64_t TakenPeak() const;
    int64_t Taken() const;
    void ResetTakenPeak();

private:
    friend class TReadMemory;
    class TState;
    std::shared_ptr<TState> state_;
};

class TReadMemory {
public:
    explicit TReadMemory(int64_t Limit);
    TReadMemory(const TReadMemory&) = delete;
    TReadMemory& operator=(const TReadMemory&) = delete;

    // The budget of the process: a gigabyte, or a quarter of the machine's
    // physical memory when that is less.
    static TReadMemory& Process();

    // Waits until a floor of Bytes (at most the limit) fits (see the file
    // comment) and charges it, for Holder; a charge that is not Admitted
    // when Stop (may be nullptr) was set first.
    TReadCharge Admit(int64_t Bytes, const std::atomic<bool>* Stop, TReadHolder Holder = TReadHolder::Other);
    // Charges a floor of Bytes at once, whatever the budget holds: for work
    // that must not wait (a parameter read on the window's thread).
    TReadCharge Force(int64_t Bytes, TReadHolder Holder = TReadHolder::Other);

    // Runs Read (which reads with Charge's Source set on the calling
    // thread) until no take of it was refused for want of room: a read
    // refused while others held memory is run again once what it would have
    // held fits beside them, or it is alone (its floor raised to that). Ends
    // with Charge.Refused() set when the read cannot fit even alone (what it
    // would hold is beyond the whole limit: it was refused for its cost), or
    // when Stop was set during a wait. Never waits inside Read.
    static void ReadCharged(TReadCharge& Charge, const std::atomic<bool>* Stop, const std::function<void()>& Read);

    // Whether a charge of Mine could become Wanted now.
    bool Fits(int64_t Mine, int64_t Wanted) const;
    // Wakes every wait, so that it looks at its stop request again.
    void Wake();

    int64_t Limit() const;
    // Changes the limit (a test's small budget); waits are looked at again.
    void SetLimit(int64_t Limit);
    int64_t Charged() const;
    // What the charges made for Holder hold now.
    int64_t HeldBy(TReadHolder Holder) const;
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
    friend class TReadCharge::TState;
    // Under lock_: Charge's holding changes from Before to After.
    void Moved(const TReadCharge::TState& Charge, int64_t Before, int64_t After);
    // Whether a charge holding Mine could hold Wanted now, beside what the
    // waiters that came before Ticket still lack (every waiter's, without
    // a ticket).
    bool FitsLocked(int64_t Mine, int64_t Wanted, uint64_t Ticket = UINT64_MAX) const;
    // What the waiters that came before Ticket lack, under lock_.
    int64_t WantedBefore(uint64_t Ticket) const;
    // Waits, as a waiter of the budget that lacks what Charge needs to hold
    // Wanted, until Fits(its ticket) or it is the longest waiting with every
    // holder waiting (runs as if alone), true; or until Stop is set, or the
    // charge is released meanwhile, false. WhileWaiting (may be empty) runs
    // outside the lock between looks. Under Guard (lock_).
    bool WaitAsWaiter(std::unique_lock<std::mutex>& Guard, TReadCharge::TState& Charge, int64_t Wanted,
                      const std::function<bool(uint64_t)>& Fits, const std::atomic<bool>* Stop,
                      const std::function<void()>& WhileWaiting);
    // Sets Charge's floor to Floor (at most the limit), waiting first (Wait)
    // until that fits; false (unchanged) when stopped first.
    bool Change(TReadCharge::TState& Charge, int64_t Floor, const std::atomic<bool>* Stop, bool Wait);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int64_t limit_;
    int64_t charged_ = 0;
    int64_t peak_ = 0;
    std::array<int64_t, kReadHolders> heldBy_{};
    // The requests waiting to grow, by arrival, with what each lacks; and
    // the sum of what they hold already.
    std::map<uint64_t, int64_t> waiters_;
    uint64_t nextTicket_ = 0;
    int64_t waiting_ = 0;
};

}  // namespace album
