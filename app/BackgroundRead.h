// A read of one file on a thread of its own, for a window thread that must
// go on answering while the file is read (a file on a slow share, or one
// whose decoding takes long, would otherwise hold the window).
//
// The window thread starts the read and learns of its progress and of its
// end through messages posted to one of its windows. It may abandon the read
// at any moment without waiting for it: the read's stop request is set (the
// work gives it to its I/O objects, whose readers stop at their next
// progress report or aborting test) and nothing is posted any more. What the
// work fills (its result) is shared between the work and the window thread
// through a shared_ptr that both hold, so a read that goes on after its
// window went touches nothing of the window's.
//
// Threads: Start, Abandon and the message handling on the window thread;
// the work on the read's own thread. The result is the window's to read once
// Done() is true (or after the done message), and the work's before.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "classlib/WinHandles.h"

namespace album {

class TBackgroundRead {
public:
    // WParam of the posted messages.
    static constexpr WPARAM kProgress = 0;
    static constexpr WPARAM kDone = 1;

    // Stop: the read's stop request (set when the read is abandoned).
    // Progress(Percent): tells the window how far the read got.
    using TWork = std::function<void(const std::atomic<bool>& Stop, const std::function<void(int)>& Progress)>;

    // Runs Work on a thread of its own. Window gets Message with WParam
    // kProgress (at most one waiting at a time; Percent() tells the latest)
    // and, once Work returned (or raised), kDone; LParam is Tag. nullptr when
    // no thread could be started.
    static std::shared_ptr<TBackgroundRead> Start(TWork Work, HWND Window, UINT Message, LPARAM Tag);

    ~TBackgroundRead();
    TBackgroundRead(const TBackgroundRead&) = delete;
    TBackgroundRead& operator=(const TBackgroundRead&) = delete;

    LPARAM Tag() const { return tag_; }
    // Sets the stop request and drops the window: nothing is posted from now
    // on. Never waits for the work.
    void Abandon();
    bool Abandoned() const { return stop_.load(); }
    // True once the work has returned and what it captured is freed.
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Signalled (manual reset) once Done; nullptr when it
    // could not be made (then poll Done).
    HANDLE DoneEvent() const { return doneEvent_.Get(); }
    // The latest progress reported; the next report posts a message again.
    int TakePercent();

    // Abandons every read of the process that has not ended (Abandon): for
    // the program's end, which asks every read to stop before it waits for
    // them. Any thread.
    static void AbandonAll();
    // Waits at most Ms for every read of the process to end, abandoned ones
    // included; false when one still runs. A read ends once its work has
    // returned and what the work captured (its function object, with the
    // I/O objects, bitmaps and shares of results it holds) is freed. For
    // the program's end: the toolkit must not be shut down under a read.
    static bool WaitForAll(DWORD Ms);
    // The number of reads that have not ended.
    static int Running();

    // Counts a thread of the program's own that reads files beside the
    // window and may outlive what started it (an album build's workers,
    // which a cancel does not wait for) among the reads WaitForAll waits
    // for, from its making to its end. Made before the thread is started,
    // ended by the thread as its last act.
    class TCounted {
    public:
        TCounted();
        ~TCounted();
        TCounted(const TCounted&) = delete;
        TCounted& operator=(const TCounted&) = delete;
    };

private:
    TBackgroundRead(HWND Window, UINT Message, LPARAM Tag);
    void Post(WPARAM Kind);

    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<int> percent_{0};
    std::atomic<bool> progressPosted_{false};
    classlib::TOwnedKernelHandle doneEvent_;
    std::mutex lock_;  // guards window_
    HWND window_;
    const UINT message_;
    const LPARAM tag_;
};

}  // namespace album
