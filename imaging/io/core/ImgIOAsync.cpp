/*
 * Runs each deferred I/O call of a TImgIO on its own worker thread and tracks those workers so the
 * owner can query, resume and wait for them. Launch builds a worker, gives it the next ticket from
 * the owner's shared TPxIOWorkers, adds it to the list and starts it. Execute then waits until
 * that ticket is served, runs the bound call with the finish notification held back, ends its turn
 * and removes itself. Tickets use their own mutex and condition variable, while WorkerLock guards
 * the list and keeps the empty event in step with it.
 */
#include "imaging/io/core/ImgIOAsync.h"

#include <algorithm>

#include "imaging/io/core/ImgIO.h"

namespace imaging {

std::function<void(TImgIO* Owner)> PxIOWorkerStartHook;

TPxIOWorkers::TPxIOWorkers() : empty_(true, true) {}

int TPxIOWorkers::Count()
{
    classlib::TCriticalSectionGuard guard(WorkerLock);
    return static_cast<int>(WorkerList.size());
}

bool TPxIOWorkers::ContainsThread(DWORD ThreadId)
{
    classlib::TCriticalSectionGuard guard(WorkerLock);
    // A worker records its id only once Execute begins, so a listed worker that has not run yet
    // holds 0 and matches no real thread.
    for (TPxIOThread* t : WorkerList)
        if (t->GetWorkerThreadId() == ThreadId)
            return true;
    return false;
}

// WaitThreads calls this on every round, so a worker left suspended cannot stall the wait.
void TPxIOWorkers::ResumeAll()
{
    classlib::TCriticalSectionGuard guard(WorkerLock);
    for (TPxIOThread* t : WorkerList)
        if (t->GetSuspended())
            t->Resume();
}

uint64_t TPxIOWorkers::TakeTicket()
{
    std::lock_guard<std::mutex> lock(turnMutex_);
    // Tickets and serving_ both start at 0, so the first worker runs at once. Ticket 2 waits until
    // EndTurn has run twice.
    return nextTicket_++;
}

void TPxIOWorkers::WaitTurn(uint64_t Ticket)
{
    std::unique_lock<std::mutex> lock(turnMutex_);
    // The predicate absorbs spurious wakeups; only the waiter whose ticket equals serving_ goes
    // on.
    turnChanged_.wait(lock, [&] { return serving_ == Ticket; });
}

void TPxIOWorkers::EndTurn()
{
    {
        std::lock_guard<std::mutex> lock(turnMutex_);
        ++serving_;
    }
    // Waiters wait for different tickets, so notify_one could wake the wrong one and leave the
    // next ticket asleep.
    turnChanged_.notify_all();
}

void TPxIOWorkers::Add(TPxIOThread* Thread)
{
    classlib::TCriticalSectionGuard guard(WorkerLock);
    WorkerList.push_back(Thread);
    // Reset under the same lock as the push, so a waiter never sees the event signalled while a
    // worker is listed.
    empty_.ResetEvent();
}

void TPxIOWorkers::Remove(TPxIOThread* Thread)
{
    classlib::TCriticalSectionGuard guard(WorkerLock);
    WorkerList.erase(std::remove(WorkerList.begin(), WorkerList.end(), Thread), WorkerList.end());
    if (WorkerList.empty())
        empty_.SetEvent();
}

TPxIOThread::TPxIOThread(TImgIO* Owner, std::shared_ptr<TPxIOWorkers> Workers, std::function<void()> Call,
                         std::unique_ptr<classlib::TStream> OwnedStream)
    : classlib::TThread(true),
      owner_(Owner),
      workers_(std::move(Workers)),
      call_(std::move(Call)),
      ownedStream_(std::move(OwnedStream))
{
}

void TPxIOThread::Launch(TImgIO* Owner, std::function<void()> Call, std::unique_ptr<classlib::TStream> OwnedStream)
{
    // The worker shares the owner's TPxIOWorkers, so tickets and list are per owner.
    auto* thread = new TPxIOThread(Owner, Owner->workers_, std::move(Call), std::move(OwnedStream));
    // The ticket is taken on the calling thread, so workers run in call order.
    thread->ticket_ = thread->workers_->TakeTicket();
    // Listed before Start, so WaitThreads and WorkerCount see the worker even before it runs.
    thread->workers_->Add(thread);
    thread->Start();
}

void TPxIOThread::CreateForFile(TImgIO* Owner, const std::wstring& FileName, TFileCall Method)
{
    Launch(Owner, [Method = std::move(Method), FileName] { Method(FileName); }, nullptr);
}

void TPxIOThread::CreateForStream(TImgIO* Owner, classlib::TStream* Stream, TStreamCall Method,
                                  std::unique_ptr<classlib::TStream> OwnedStream)
{
    // Only the pointer is captured: the caller's stream must outlive the call unless it is also
    // handed over as OwnedStream.
    Launch(Owner, [Method = std::move(Method), Stream] { Method(Stream); }, std::move(OwnedStream));
}

void TPxIOThread::CreateForFileFunc(TImgIO* Owner, const std::wstring& FileName, TFileFunc Method)
{
    Launch(Owner, [Method = std::move(Method), FileName] { (void)Method(FileName); }, nullptr);
}

void TPxIOThread::CreateForStreamFunc(TImgIO* Owner, classlib::TStream* Stream, TStreamFunc Method)
{
    Launch(Owner, [Method = std::move(Method), Stream] { (void)Method(Stream); }, nullptr);
}

void TPxIOThread::CreateForFileIndex(TImgIO* Owner, const std::wstring& FileName, int32_t Index,
                                     TFileIndexCall Method)
{
    Launch(Owner, [Method = std::move(Method), FileName, Index] { Method(FileName, Index); }, nullptr);
}

void TPxIOThread::CreateForStreamIndex(TImgIO* Owner, classlib::TStream* Stream, int32_t Index,
                                       TStreamIndexCall Method, std::unique_ptr<classlib::TStream> OwnedStream)
{
    Launch(Owner, [Method = std::move(Method), Stream, Index] { Method(Stream, Index); }, std::move(OwnedStream));
}

void TPxIOThread::CreateForIndex(TImgIO* Owner, int32_t Index, TIndexCall Method)
{
    Launch(Owner, [Method = std::move(Method), Index] { Method(Index); }, nullptr);
}

void TPxIOThread::CreateForMetafile(TImgIO* Owner, const std::wstring& FileName, int Width, int Height,
                                    bool WithAlpha, TMetafileCall Method)
{
    Launch(Owner, [Method = std::move(Method), FileName, Width, Height, WithAlpha] {
        Method(FileName, Width, Height, WithAlpha);
    }, nullptr);
}

void TPxIOThread::CreateForURL(TImgIO* Owner, const std::wstring& URL, TURLCall Method)
{
    Launch(Owner, [Method = std::move(Method), URL] { Method(URL); }, nullptr);
}

void TPxIOThread::Execute()
{
    {
        classlib::TCriticalSectionGuard guard(workers_->WorkerLock);
        // Written under WorkerLock because ContainsThread reads it under that lock from other
        // threads.
        workerId_ = GetCurrentThreadId();
    }
    workers_->WaitTurn(ticket_);
    // A call that raises (a file that cannot be opened, a reader's or
    // writer's exception) is a failed operation: the aborting flag and the
    // finish notification, like every other failure. The notification of a
    // call that finished is sent here too, after the call's last write.
    bool raised = false;
    PxHoldFinishWork(owner_);
    try {
        if (PxIOWorkerStartHook)
            PxIOWorkerStartHook(owner_);
        call_();
    } catch (...) {
        owner_->AbortFlag = true;
        raised = true;
    }
    // A raising call never reports that it finished, so raised forces the notification. An
    // exception of the handler is dropped so the turn still ends.
    if (PxReleaseFinishWork() || raised) {
        try {
            owner_->DoFinishWork();
        } catch (...) {
        }
    }
    call_ = nullptr;
    ownedStream_.reset();
    // Must run after every call, raised or not, or all later tickets of this owner wait forever.
    workers_->EndTurn();
    // Set before Remove: once the list is empty the owner may go, and the thread deletes itself
    // after Execute returns.
    SetFreeOnTerminate(true);
    // Keeps the shared state alive past the removal: the owner may be freed as
    // soon as the list is empty.
    std::shared_ptr<TPxIOWorkers> workers = workers_;
    workers->Remove(this);
}

// ---- TImgIO members of the machinery

bool TImgIO::InWorkerThread() const { return workers_->ContainsThread(GetCurrentThreadId()); }

void TImgIO::ResumeThreads() { workers_->ResumeAll(); }

int TImgIO::WorkerCount() const { return workers_->Count(); }

// The InWorkerThread check stops the call a worker re-enters from deferring again.
bool TImgIO::ShouldDefer() const { return AsyncMode && !ownsBitmap_ && !InWorkerThread(); }

void TImgIO::WaitThreads(bool SetAbort)
{
    const bool onMain = GetCurrentThreadId() == classlib::MainThreadID;
    for (;;) {
        ResumeThreads();
        {
            classlib::TCriticalSectionGuard guard(workers_->WorkerLock);
            // Set again on every round because a queued load clears AbortFlag when it begins, so a
            // later worker would otherwise run unstopped.
            if (SetAbort)
                AbortFlag = true;
            if (workers_->WorkerList.empty())
                return;
        }
        if (!onMain) {
            // Off the main thread nothing needs serving: wait up to 50 ms for the empty event,
            // then check again.
            WaitForSingleObject(workers_->EmptyEvent(), 50);
            continue;
        }
        // A worker may wait in a synchronised call for this thread: serve the
        // calls (and sent messages) while waiting.
        HANDLE handles[2] = {workers_->EmptyEvent(), classlib::SyncEvent()};
        DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, 50, QS_SENDMESSAGE);
        // WAIT_OBJECT_0 + 2 means a sent message arrived; the peek dispatches sent messages
        // without removing posted ones.
        if (r == WAIT_OBJECT_0 + 2) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        // Runs calls queued by workers through Synchronize, such as OnViewThread, which would
        // otherwise block the worker the wait is for.
        classlib::CheckSynchronize();
    }
}

}  // namespace imaging
