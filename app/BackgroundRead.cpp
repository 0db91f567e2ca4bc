#include "app/BackgroundRead.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

#include "classlib/Threads.h"

namespace album {

namespace {

// The reads of the process that have not ended (their work has not returned,
// or what it captured is not freed yet), and how many they are (a read whose
// thread could not be started is counted for a moment without being listed).
// Guards the list and the count; taken before a read's own lock, never
// after. Never freed: a read left running as the program ends counts itself
// out after the program's statics are gone.
struct TRunning {
    std::mutex Lock;
    std::condition_variable Ended;
    int Count = 0;
    std::vector<TBackgroundRead*> Reads;
};
TRunning& RunningReads()
{
    static TRunning* const running = new TRunning;
    return *running;
}

// Ends one counted read (Read: listed, or nullptr).
void EndRunning(TBackgroundRead* Read)
{
    std::lock_guard<std::mutex> guard(RunningReads().Lock);
    if (Read) RunningReads().Reads.erase(std::remove(RunningReads().Reads.begin(), RunningReads().Reads.end(), Read), RunningReads().Reads.end());
    if (--RunningReads().Count == 0) RunningReads().Ended.notify_all();
}

}  // namespace

TBackgroundRead::TBackgroundRead(HWND Window, UINT Message, LPARAM Tag)
    : doneEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), window_(Window), message_(Message), tag_(Tag)
{
}

TBackgroundRead::~TBackgroundRead() = default;

std::shared_ptr<TBackgroundRead> TBackgroundRead::Start(TWork Work, HWND Window, UINT Message, LPARAM Tag)
{
    std::shared_ptr<TBackgroundRead> read(new TBackgroundRead(Window, Message, Tag));
    {
        std::lock_guard<std::mutex> guard(RunningReads().Lock);
        ++RunningReads().Count;
    }
    try {
        auto owned = std::make_unique<TWork>(std::move(Work));
        {
            std::lock_guard<std::mutex> guard(RunningReads().Lock);
            RunningReads().Reads.push_back(read.get());
        }
        const bool started = classlib::StartDetachedThread([read, work = std::move(owned)]() mutable {
            // Below the window's thread, which must keep answering.
            ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
            try {
                (*work)(read->stop_, [&read](int Percent) {
                    read->percent_ = Percent;
                    if (!read->progressPosted_.exchange(true)) read->Post(kProgress);
                });
            } catch (...) {
                // The work's result tells what it got; a raise ends it there.
            }
            // What the work captured (an I/O object, a bitmap, its share of
            // the result) goes before the read counts as ended: a wait for
            // the reads (WaitForAll) then knows that none of it is left.
            work.reset();
            read->done_.store(true, std::memory_order_release);
            if (read->doneEvent_) ::SetEvent(read->doneEvent_.Get());
            read->Post(kDone);
            EndRunning(read.get());
        });
        if (!started) {
            EndRunning(read.get());
            return nullptr;
        }
    } catch (...) {
        EndRunning(read.get());
        return nullptr;
    }
    return read;
}

void TBackgroundRead::Abandon()
{
    stop_ = true;
    std::lock_guard<std::mutex> guard(lock_);
    window_ = nullptr;
}

int TBackgroundRead::TakePercent()
{
    progressPosted_ = false;
    return percent_;
}

void TBackgroundRead::Post(WPARAM Kind)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (window_ && !::PostMessageW(window_, message_, Kind, tag_) && Kind == kProgress) progressPosted_ = false;
}

TBackgroundRead::TCounted::TCounted()
{
    std::lock_guard<std::mutex> guard(RunningReads().Lock);
    ++RunningReads().Count;
}

TBackgroundRead::TCounted::~TCounted()
{
    std::lock_guard<std::mutex> guard(RunningReads().Lock);
    if (--RunningReads().Count == 0) RunningReads().Ended.notify_all();
}

void TBackgroundRead::AbandonAll()
{
    std::lock_guard<std::mutex> guard(RunningReads().Lock);
    for (TBackgroundRead* read : RunningReads().Reads) read->Abandon();
}

bool TBackgroundRead::WaitForAll(DWORD Ms)
{
    std::unique_lock<std::mutex> guard(RunningReads().Lock);
    return RunningReads().Ended.wait_for(guard, std::chrono::milliseconds(Ms), [] { return RunningReads().Count == 0; });
}

int TBackgroundRead::Running()
{
    std::lock_guard<std::mutex> guard(RunningReads().Lock);
    return RunningReads().Count;
}

}  // namespace album
