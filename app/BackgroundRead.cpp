#include "app/BackgroundRead.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace album {

namespace {

// The reads of the process whose work has not returned.
std::mutex runningLock;
std::condition_variable runningEnded;
int runningCount = 0;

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
        std::lock_guard<std::mutex> guard(runningLock);
        ++runningCount;
    }
    try {
        std::thread([read, work = std::move(Work)] {
            // Below the window's thread, which must keep answering.
            ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
            try {
                work(read->stop_, [&read](int Percent) {
                    read->percent_ = Percent;
                    if (!read->progressPosted_.exchange(true)) read->Post(kProgress);
                });
            } catch (...) {
                // The work's result tells what it got; a raise ends it there.
            }
            read->done_.store(true, std::memory_order_release);
            if (read->doneEvent_) ::SetEvent(read->doneEvent_.Get());
            read->Post(kDone);
            std::lock_guard<std::mutex> guard(runningLock);
            if (--runningCount == 0) runningEnded.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> guard(runningLock);
        if (--runningCount == 0) runningEnded.notify_all();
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
    std::lock_guard<std::mutex> guard(runningLock);
    ++runningCount;
}

TBackgroundRead::TCounted::~TCounted()
{
    std::lock_guard<std::mutex> guard(runningLock);
    if (--runningCount == 0) runningEnded.notify_all();
}

bool TBackgroundRead::WaitForAll(DWORD Ms)
{
    std::unique_lock<std::mutex> guard(runningLock);
    return runningEnded.wait_for(guard, std::chrono::milliseconds(Ms), [] { return runningCount == 0; });
}

int TBackgroundRead::Running()
{
    std::lock_guard<std::mutex> guard(runningLock);
    return runningCount;
}

}  // namespace album
