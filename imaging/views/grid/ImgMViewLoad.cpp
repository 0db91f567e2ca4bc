// TImgMView: fetching entry images on the calling thread and through the
// pool of asynchronous loaders driven by TPxStarter.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <functional>
#include <optional>

#include "classlib/Bitmap.h"
#include "classlib/ScopeGuard.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIOCounters.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOAsync.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/model/PxVirtualImageList.h"
#include "imaging/proc/PxEffects.h"
#include "imaging/proc/PxFastResample.h"
#include "imaging/proc/PxResample.h"
#include "imaging/views/grid/ImgMIO.h"
#include "imaging/views/grid/ImgMView.h"

namespace imaging {

namespace {

std::wstring LowerExt(const std::wstring& Name)
{
    const size_t dot = Name.find_last_of(L'.');
    const size_t slash = Name.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && slash > dot))
        return std::wstring();
    std::wstring ext = Name.substr(dot);
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(std::towlower(c));
    return ext;
}

bool IsFrameName(const std::wstring& Name) { return Name.find(L"::") != std::wstring::npos; }

// Pool loads left by destroyed grids to end on their own.
std::atomic<int> orphanedLoads{0};

// Runs one call on a thread of its own and frees itself at the end.
class TPxLoadReaper : public classlib::TThread {
public:
    explicit TPxLoadReaper(std::function<void()> Call) : classlib::TThread(true), call_(std::move(Call))
    {
        SetFreeOnTerminate(true);
    }
    std::wstring ClassName() const override { return L"TPxLoadReaper"; }

protected:
    void Execute() override { call_(); }

private:
    std::function<void()> call_;
};

// Runs Free on a reaper thread of its own, or on the calling thread (which
// then waits for what Free waits for) when no thread can be started.
void FreeOnAReaper(std::function<void()> Free)
{
    std::unique_ptr<TPxLoadReaper> reaper;
    try {
        reaper = std::make_unique<TPxLoadReaper>(Free);
        reaper->Start();
        reaper.release();  // frees itself when it ends
    } catch (...) {
        reaper.reset();
        Free();
    }
}

}  // namespace

int TImgMView::OrphanedLoadCount() { return orphanedLoads.load(); }

void TImgMView::FreeWhenWorkersEnd(std::vector<TLoaderRef> Loads)
{
    if (Loads.empty())
        return;
    const int count = static_cast<int>(Loads.size());
    orphanedLoads += count;
    auto held = std::make_shared<std::vector<TLoaderRef>>(std::move(Loads));
    // Each load's I/O object waits in its destructor for its worker to end.
    FreeOnAReaper([held, count] {
        held->clear();
        orphanedLoads -= count;
    });
}

void TImgMView::FreeWorkerWhenEnded(std::unique_ptr<TPxFrameWorker> Worker)
{
    if (!Worker)
        return;
    ++orphanedLoads;
    auto held = std::make_shared<std::unique_ptr<TPxFrameWorker>>(std::move(Worker));
    // The worker's destructor waits for its thread to end.
    FreeOnAReaper([held] {
        held->reset();
        --orphanedLoads;
    });
}

// ---- the grid's helper threads

TPxWakeThread::TPxWakeThread() : classlib::TThread(true) { wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

TPxWakeThread::~TPxWakeThread()
{
    Stop();
    CloseHandle(wake_);
}

void TPxWakeThread::Wake()
{
    if (!started_.exchange(true))
        Start();
    SetEvent(wake_);
}

void TPxWakeThread::Signal()
{
    if (started_)
        SetEvent(wake_);
}

void TPxWakeThread::Stop()
{
    if (!started_ || GetFinished())
        return;
    Terminate();
    SetEvent(wake_);
    WaitFor();
}

void TPxWakeThread::WaitForWake(DWORD Ms) { WaitForSingleObject(wake_, Ms); }

void TPxStarter::Execute()
{
    while (!GetTerminated()) {
        const bool idle = view_->DispatchPass(this);
        if (GetTerminated())
            break;
        WaitForWake(idle ? INFINITE : 50);
    }
}

TPxFrameWorker::TPxFrameWorker(std::shared_ptr<TImgMView::TFrameQueue> Queue) : queue_(std::move(Queue)) {}

TPxFrameWorker::~TPxFrameWorker() { Stop(); }

void TPxFrameWorker::DropReaders()
{
    dropReaders_ = true;
    Signal();
}

TImgIO* TPxFrameWorker::Reader(const std::wstring& File)
{
    for (const auto& reader : readers_)
        if (reader->FileParams->FileName == File)
            return reader.get();
    readers_.push_back(std::make_unique<TImgIO>(nullptr));
    readers_.back()->FileParams->FileName = File;
    return readers_.back().get();
}

bool TPxFrameWorker::EndWithin(DWORD Ms)
{
    Terminate();
    Signal();
    if (!GetHandle() || GetFinished())
        return true;
    const ULONGLONG deadline = GetTickCount64() + Ms;
    // On the window's thread: what the thread hands over meanwhile is
    // served, as TThread::WaitFor serves it.
    const bool mainThread = GetCurrentThreadId() == classlib::MainThreadID;
    for (;;) {
        if (mainThread)
            classlib::CheckSynchronize();
        if (GetFinished() || WaitForSingleObject(GetHandle(), 0) == WAIT_OBJECT_0)
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        HANDLE handles[2] = {GetHandle(), classlib::SyncEvent()};
        MsgWaitForMultipleObjects(mainThread ? 2 : 1, handles, FALSE,
                                  static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10)), QS_SENDMESSAGE);
    }
}

void TPxFrameWorker::Execute()
{
    while (!GetTerminated()) {
        if (dropReaders_.exchange(false))
            readers_.clear();
        TImgMView::TLoaderRef load;
        {
            std::lock_guard<std::mutex> lock(queue_->Lock);
            if (!queue_->Waiting.empty()) {
                load = std::move(queue_->Waiting.front());
                queue_->Waiting.pop_front();
            }
        }
        if (!load) {
            WaitForWake(INFINITE);
            continue;
        }
        TImgMView::RunFrameLoad(*load, load->Stop->load() ? nullptr : Reader(load->FrameFile));
    }
    // The media objects go on the thread that made them.
    readers_.clear();
}

// ---- settings of a thumbnail load

void TImgMView::ApplyThumbSettings(TImgIO* IO, TImgMViewEntry* E)
{
    TIOParamsVals* p = IO->FileParams;
    if (StoreType == pxtThumb) {
        const bool small = thumbWidth_ <= 200 && thumbHeight_ <= 200 && UseEmbeddedThumbnails;
        p->JPEGScale = 0;
        p->SetUseEmbeddedThumbnail(small);
        p->JPEGDCTMethod = 1;
        p->Width = thumbWidth_;
        p->Height = thumbHeight_;
        p->SetRAWUseEmbeddedPreview(small);
        // A reader that can draw smaller (a vector picture) draws for the
        // box, not at the size its file states.
        p->LoadMaxSide = std::max(thumbWidth_, thumbHeight_);
    } else {
        p->JPEGScale = 1;
        p->LoadMaxSide = 0;
    }
    p->SetApplyOrientation(ApplyOrientation);
    IO->SetBackground(E->Background);
}

void TImgMView::StartPlainLoad(TImgIO* IO, const std::wstring& FileName, int MetafileWidth)
{
    // Read as every other view reads the file; a metafile is drawn at the
    // thumbnail's width.
    const std::vector<int32_t> formats = IO->FileReadingFormats(FileName);
    const std::wstring ext = LowerExt(FileName);
    const bool metafile = formats.empty() ? ext == L".emf" || ext == L".wmf"
                                          : formats.front() == ffEMF || formats.front() == ffWMF;
    if (metafile)
        IO->ImportMetafileFromFile(FileName, MetafileWidth, -1, true);
    else
        IO->LoadFromFileFormats(FileName, formats);
}

// The file part of a frame name (the text before the first "::") and the
// frame number after it (0 when that is not a decimal number).
static std::wstring SplitFrameName(const std::wstring& Name, int& Frame)
{
    const size_t sep = Name.find(L"::");
    Frame = 0;
    if (sep != std::wstring::npos) {
        try {
            size_t used = 0;
            const std::wstring digits = Name.substr(sep + 2);
            const int n = std::stoi(digits, &used);
            if (used == digits.size())
                Frame = n;
        } catch (...) {
            Frame = 0;
        }
    }
    return Name.substr(0, sep);
}

TImgIO* TImgMView::GetFrameReader(const std::wstring& Name, int& Frame)
{
    const std::wstring file = SplitFrameName(Name, Frame);
    for (TImgIO* reader : frameReaders_)
        if (reader->FileParams->FileName == file)
            return reader;
    auto* reader = new TImgIO(this);
    reader->FileParams->FileName = file;
    frameReaders_.push_back(reader);
    return reader;
}

int TImgMView::LoadFrame(TImgIO* Reader, int Frame, const std::function<void(int)>& Hook)
{
    if (Hook)
        Hook(Frame);
    const std::wstring file = Reader->FileParams->FileName;
    const TPxFileFormatInfo* row = PxFormatInfoByExtension(LowerExt(file));
    const int32_t type = row ? row->TypeNumber : ffUnknown;
    if (type != ffUnknown && type != ffAVI && type != 22 && type != 23) {
        Reader->FileParams->SetImageIndex(Frame);
        Reader->LoadFromFileAuto(file);
        Reader->FileParams->FileName = file;
        return type == ffGIF ? Reader->FileParams->GIFDelayTime * 10 : 0;
    }
    // Video: the file stays open in the reader for the next frames.
    if (!Reader->IsMediaFileOpen()) {
        Reader->OpenMediaFile(file);
        Reader->FileParams->FileName = file;
        if (Reader->AbortFlag) {
            // Closed again, so that the next frame tries afresh.
            Reader->CloseMediaFile();
            return 0;
        }
    }
    Reader->AbortFlag = false;
    Reader->LoadMediaFrame(Frame);
    Reader->FileParams->FileName = file;
    if (Reader->GetCurrentBitmap()->IsEmpty())
        Reader->AbortFlag = true;
    // The grab gives the frame time in milliseconds.
    return Reader->FileParams->MediaFrameDelay;
}

// ---- loads on the calling thread

void TImgMView::FinishLoad(int Index, TImgIO* IO, TPxBitmap* Bitmap)
{
    TImgMViewEntry* e = Entry(Index);
    if (!e)
        return;
    if (TIOParamsVals* params = GetMIO()->GetParams(Index))
        params->Assign(IO->FileParams);
    e->Background = IO->GetBackground();
    SetImageBitmap(Index, Bitmap);
    const bool failed = IO->AbortFlag;
    const int sw = failed || IO->FileParams->OriginalWidth <= 0 ? Bitmap->GetWidth() : IO->FileParams->OriginalWidth;
    const int sh =
        failed || IO->FileParams->OriginalHeight <= 0 ? Bitmap->GetHeight() : IO->FileParams->OriginalHeight;
    if (e->ImageItem) {
        e->ImageItem->SourceWidth = sw;
        e->ImageItem->SourceHeight = sh;
    }
}

bool TImgMView::LoadImageNow(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    TImgMViewEntry* e = Entry(Index);
    if (!e)
        return false;
    // The handlers below run under StarterLock and may stop the loads,
    // clear the grid, insert or remove entries: the result goes to the entry
    // the load was made for, wherever that stands then, and is dropped when
    // it was removed.
    ++loadsNow_;
    const TEntryMark mark = MarkEntry(Index);
    classlib::TOnExit done([this] {
        if (--loadsNow_ == 0) {
            for (TImgIO* reader : staleReaders_)
                delete reader;
            staleReaders_.clear();
        }
    });
    if (e->ImageID >= 0 && OnImageIDRequest) {
        classlib::TBitmap* bitmap = nullptr;
        OnImageIDRequest(this, e->ImageID, bitmap);
        if (const int at = FindMarked(mark); bitmap && at >= 0)
            SetImageTBitmap(at, bitmap);
        return true;
    }
    if (e->ImageID >= 0 && OnImageIDRequestEx) {
        TPxBitmap* bitmap = nullptr;
        OnImageIDRequestEx(this, e->ImageID, bitmap);
        if (const int at = FindMarked(mark); bitmap && at >= 0)
            SetImageBitmap(at, bitmap);
        return true;
    }
    if (!e->HasFileName)
        return true;
    const std::wstring name = e->FileName;
    int frame = 0;
    TImgIO* reader = IsFrameName(name) ? GetFrameReader(name, frame) : internalIO_;
    auto bitmap = std::make_unique<TPxBitmap>();
    reader->SetAttachedPxBitmap(bitmap.get());
    classlib::TOnExit detach([reader] { reader->SetAttachedImg(nullptr); });
    ApplyThumbSettings(reader, e);
    reader->OnProgress = OnIOProgress;
    if (mio_)
        reader->AutoAdjustDPI = mio_->AutoAdjustDPI;
    // From here on e may be gone: the read's handlers run (see above).
    e = nullptr;
    std::optional<int> delay;  // a frame's, once its read returned
    try {
        if (reader == internalIO_)
            StartPlainLoad(reader, name, thumbWidth_);
        else
            delay = LoadFrame(reader, frame, FrameLoadHook);
    } catch (...) {
        reader->AbortFlag = true;
    }
    const bool ok = !reader->AbortFlag;
    if (const int at = FindMarked(mark); !ok && at >= 0)
        DoWrongImage(bitmap.get(), at);
    // The wrong-image handler may have moved or removed the entry too.
    if (const int at = FindMarked(mark); at >= 0) {
        if (delay)
            Entry(at)->DelayTime = *delay;
        FinishLoad(at, reader, bitmap.get());
    }
    return ok;
}

TPxBitmap* TImgMView::FetchEntryImage(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    TImgMViewEntry* e = Entry(Index);
    if (!e)
        return nullptr;
    // A frame entry is read by the frame worker: the image arrives later.
    if (!e->ImageItem && IsFrameName(e->FileName))
        RequestFrameLoad(Index);
    else if (!e->ImageItem)
        LoadImageNow(Index);
    // The load's handlers may have removed entries.
    e = Entry(Index);
    if (!e || !e->ImageItem)
        return nullptr;
    if (current_ && currentItem_ == e->ImageItem)
        return current_;
    ReleaseCurrent(true);
    current_ = ilist_->GetBitmap(e->ImageItem);
    currentItem_ = current_ ? e->ImageItem : nullptr;
    return current_;
}

void TImgMView::AddFileFramesOnDemand(const std::wstring& FileName)
{
    Clear();
    int n = 1;
    try {
        n = PxCountFileFrames(FileName);
    } catch (...) {
        // A format without a frame counter counts as one frame.
        n = 1;
    }
    if (n < 1)
        n = 1;
    BeginPaintLock();
    for (int i = 0; i < n; ++i) {
        InsertImage(i);
        SetImageFileName(i, FileName + L"::" + std::to_wstring(i));
    }
    EndPaintLock();
}

bool TImgMView::SetImageFromFile(int Index, const std::wstring& FileName, int Frame)
{
    return SetImageFromFileOrStream(Index, nullptr, Frame, FileName);
}

bool TImgMView::SetImageFromFileOrStream(int Index, classlib::TStream* Stream, int Frame,
                                         const std::wstring& FileName)
{
    bool ok = true;
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        TImgMViewEntry* e = Entry(Index);
        if (!e)
            return false;
        // The progress handler runs during the load and may insert or remove
        // entries: the result goes to the entry it was read for, wherever
        // that stands then (e may be gone), and is dropped when it was
        // removed.
        const TEntryMark mark = MarkEntry(Index);
        auto bitmap = std::make_unique<TPxBitmap>();
        internalIO_->SetAttachedPxBitmap(bitmap.get());
        internalIO_->SetBackground(e->Background);
        internalIO_->OnProgress = OnIOProgress;
        internalIO_->AutoAdjustDPI = GetMIO()->AutoAdjustDPI;
        internalIO_->FileParams->SetImageIndex(Frame);
        ApplyThumbSettings(internalIO_, e);
        try {
            if (Stream)
                internalIO_->LoadFromStream(Stream);
            else
                internalIO_->LoadFromFileAuto(FileName);
        } catch (...) {
            internalIO_->AbortFlag = true;
        }
        ok = !internalIO_->AbortFlag;
        if (const int at = FindMarked(mark); !ok && at >= 0)
            DoWrongImage(bitmap.get(), at);
        // The wrong-image handler may have moved or removed the entry too.
        if (const int at = FindMarked(mark); at >= 0) {
            FinishLoad(at, internalIO_, bitmap.get());
            DropDisplayCopy(Entry(at));
        }
        internalIO_->SetAttachedImg(nullptr);
    }
    UpdateLayout(false);
    return ok;
}

// ---- the pool

bool TImgMView::IsImageVisible(int Index)
{
    TImgMViewEntry* e = Entry(Index);
    if (!e)
        return false;
    const int x = e->X - ViewX;
    const int y = e->Y - ViewY;
    const RECT cell{x, y, x + thumbWidth_, y + thumbHeight_};
    const RECT area{0, 0, GetWidth() - 1, GetHeight() - 1};
    RECT out;
    return IntersectRect(&out, &cell, &area) != FALSE;
}

bool TImgMView::IsLookAhead(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    return std::find(lookAheadList_.begin(), lookAheadList_.end(), Index) != lookAheadList_.end();
}

bool TImgMView::CanReloadImage(TImgMViewEntry* E)
{
    return (E->ImageID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) || E->HasFileName;
}

int TImgMView::FindRequest(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    auto it = std::find(requestQueue_.begin(), requestQueue_.end(), Index);
    return it == requestQueue_.end() ? -1 : static_cast<int>(it - requestQueue_.begin());
}

bool TImgMView::LoaderBusy(const TLoader& Loader)
{
    return !Loader.Frame && Loader.State.load() < 2 && Loader.IO->WorkerCount() > 0;
}

bool TImgMView::PurgeLoaders(std::vector<TLoaderRef>& Freed)
{
    bool lost = false;
    for (size_t i = 0; i < runningLoaders_.size();) {
        TLoader& l = *runningLoaders_[i];
        if (!l.Frame && l.State.load() == 0 && l.IO->GetTag() != -1 && l.IO->WorkerCount() == 0) {
            // The worker ended and no finish notification reached this
            // loader (it is the only sign of a lost load): the load failed.
            l.IO->AbortFlag = true;
            l.Finish(false);
            lost = true;
        }
        const int tag = static_cast<int>(l.IO->GetTag());
        const int state = l.State.load();
        // Over: stored (or dropped) by the window's thread, or aborted and
        // no longer run by a worker (a frame load's reader is the frame
        // worker's own, which finds the load gone).
        if ((tag == -1 && state == 3) || (tag == -2 && (l.Frame || state >= 2))) {
            Freed.push_back(std::move(runningLoaders_[i]));
            runningLoaders_.erase(runningLoaders_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // A frame load asked for by a fetch of the selected entry runs even
        // when the entry is out of view: the fetch has no other way to it.
        const bool keep = l.Frame && tag == selectedImage_;
        if (tag >= 0 && state == 0 && !keep && !IsImageVisible(tag) && !IsLookAhead(tag))
            AbortLoader(l);
        ++i;
    }
    return lost;
}

void TImgMView::AbortLoader(TLoader& Loader)
{
    Loader.IO->SetTag(-2);
    Loader.Stop->store(true);
}

void TImgMView::PruneRequests()
{
    if (InvisibleKeepDistance == -1)
        return;
    requestQueue_.erase(std::remove_if(requestQueue_.begin(), requestQueue_.end(),
                                       [this](int i) { return !IsImageVisible(i) && !IsLookAhead(i); }),
                        requestQueue_.end());
}

bool TImgMView::RequestImageLoad(int Index, int Position)
{
    std::vector<TLoaderRef> freed;  // freed after the lock is left
    bool lost = false;
    bool result = false;
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        TImgMViewEntry* e = Entry(Index);
        if (!e)
            return false;
        if (IsFrameName(e->FileName))
            return RequestFrameLoad(Index);
        classlib::TOnExit wake([this] { WakeStarter(); });
        if (e->ImageItem)
            return true;
        PruneRequests();
        if (Position >= 0)
            Position = requestQueue_.empty() ? 0 : std::clamp(Position, 0, static_cast<int>(requestQueue_.size()) - 1);
        const int found = FindRequest(Index);
        if (found >= 0) {
            if (Position >= 0) {
                requestQueue_.erase(requestQueue_.begin() + found);
                requestQueue_.insert(requestQueue_.begin() + std::min<int>(Position, requestQueue_.size()), Index);
            }
            return true;
        }
        for (const TLoaderRef& l : runningLoaders_)
            if (l->IO->GetTag() == Index)
                return true;
        lost = PurgeLoaders(freed);
        if ((e->ImageID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) || !e->HasFileName) {
            result = false;
        } else {
            if (Position < 0)
                requestQueue_.push_back(Index);
            else
                requestQueue_.insert(requestQueue_.begin() + Position, Index);
            result = true;
        }
    }
    if (lost)
        sink_->Post();
    return result;
}

void TImgMView::WakeStarter()
{
    if (starter_ && !destroying_)
        starter_->Wake();
}

bool TImgMView::DispatchPass(TPxStarter* Starter)
{
    std::vector<TLoaderRef> freed;
    bool idle;
    bool post;
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        post = PurgeLoaders(freed);
        PruneRequests();
        while (!Starter->GetTerminated() && !requestQueue_.empty() && stopsPending_.load() == 0 &&
               PoolLoaderCount() < ThreadPoolSize) {
            const int index = requestQueue_.front();
            requestQueue_.erase(requestQueue_.begin());
            TImgMViewEntry* e = Entry(index);
            if (!e || e->ImageItem || !e->HasFileName)
                continue;
            auto l = std::make_shared<TLoader>();
            l->IO = std::make_unique<TImgIO>(nullptr);
            l->Bitmap = std::make_unique<TPxBitmap>();
            l->StoreType = StoreType;
            l->Enlarge = EnlargeSmallImages;
            l->BoxW = thumbWidth_;
            l->BoxH = thumbHeight_;
            l->Filter = ThumbnailResampleFilter;
            l->Sink = sink_;
            l->IO->SetTag(index);
            l->IO->SetStopRequest(l->Stop.get());
            l->IO->SetAttachedPxBitmap(l->Bitmap.get());
            ApplyThumbSettings(l->IO.get(), e);
            l->IO->OnFinishWork = classlib::TNotifyEvent(l.get(), &TLoader::Finished);
            l->IO->AsyncMode = true;
            TImgIO* io = l->IO.get();
            TLoader* load = l.get();
            runningLoaders_.push_back(std::move(l));
            bool raised = false;
            try {
                // The whole load, the look at the file's content included,
                // runs on one worker of the loader's I/O object: also a file
                // the object would read on its calling thread (a layer or
                // vector-object file drawn flat), so that nothing here waits
                // for a file while holding StarterLock. The loader's I/O object
                // is freed only after that worker ended.
                const int width = thumbWidth_;
                TPxIOThread::CreateForFile(io, e->FileName, [io, width](const std::wstring& F) {
                    StartPlainLoad(io, F, width);
                });
            } catch (...) {
                // No worker could be started: the load failed.
                raised = true;
            }
            if (raised) {
                io->AbortFlag = true;
                load->Finish(false);
                post = true;
            }
        }
        idle = requestQueue_.empty() && runningLoaders_.empty();
    }
    if (post)
        sink_->Post();
    return idle;
}

TImgMView::TStopScope::TStopScope(TImgMView& View) : view_(View) { ++view_.stopsPending_; }

TImgMView::TStopScope::~TStopScope() { --view_.stopsPending_; }

void TImgMView::StoreLocked(int Index, TPxBaseBitmap* Image, int SourceW, int SourceH)
{
    TImgMViewEntry* e = Entry(Index);
    if (!e)
        return;
    if (e->ImageItem) {
        if (currentItem_ == e->ImageItem) {
            current_ = nullptr;
            currentItem_ = nullptr;
        }
        ilist_->DeleteImage(e->ImageItem);
        e->ImageItem = nullptr;
    }
    DropDisplayCopy(e);
    StoreItem(e, Image, SourceW, SourceH);
}

void TImgMView::TLoader::Finish(bool Post)
{
    int expected = 0;
    if (!State.compare_exchange_strong(expected, 1))
        return;  // reported twice
    // Once State is 2 the load may be freed by another thread (after this
    // worker has left): only the local copy of the sink is used then.
    const std::shared_ptr<TLoadSink> sink = Sink;
    // The reduction reads only the load's own bitmap and settings. A failed
    // or stopped load is not reduced here: a failed one gets its
    // wrong-image picture on the window's thread, a stopped one is dropped.
    if (!IO->AbortFlag && !Stop->load()) {
        try {
            Reduced = MakeStoredImage(Bitmap.get(), StoreType, Enlarge, BoxW, BoxH, Filter, false, true);
        } catch (...) {
            Reduced.reset();
        }
    }
    State.store(2);
    if (Post && sink)
        sink->Post();
}

void TImgMView::TLoadSink::Post()
{
    if (HWND window = Window.load(); window && PostMessageW(window, kLoadsFinishedMessage, 0, 0))
        return;
    std::shared_ptr<TImgMView*> alive = Alive;
    classlib::TThread::Queue(nullptr, std::function<void()>([alive] {
        if (*alive)
            (*alive)->ApplyFinishedLoads();
    }));
}

void TImgMView::QueueFinishedLoads()
{
    // The rest (storing, OnWrongImage, the multi-image parameters, the
    // change notification and the repaint) runs on the window's thread.
    if (GetCurrentThreadId() == classlib::MainThreadID) {
        ApplyFinishedLoads();
        return;
    }
    // The loads are marked finished before the window is read: a window
    // that goes meanwhile clears it first and then hands over what it finds
    // finished (ForgetCompletionWindow), so no load is left unstored.
    sink_->Post();
}

void TImgMView::ForgetCompletionWindow()
{
    sink_->Window = nullptr;
    if (!destroying_)
        QueueFinishedLoadsThroughClasslib();
}

void TImgMView::QueueFinishedLoadsThroughClasslib()
{
    std::shared_ptr<TImgMView*> alive = alive_;
    classlib::TThread::Queue(nullptr, std::function<void()>([alive] {
        if (*alive)
            (*alive)->ApplyFinishedLoads();
    }));
}

void TImgMView::StoreFinishedLoad(TLoader& Load, bool& Notify, std::vector<int>& Corrupted)
{
    TImgIO* io = Load.IO.get();
    int tag = static_cast<int>(io->GetTag());
    TImgMViewEntry* e = Entry(tag);
    // A load whose entry was removed or aborted meanwhile (tag < 0) is
    // dropped; an entry that got its image meanwhile (fetched on this
    // thread) keeps it: that image may be checked out right now.
    if (tag < 0 || !e || e->ImageItem || destroying_)
        return;
    TPxBitmap* bitmap = Load.Bitmap.get();
    const bool failed = io->AbortFlag;
    // A frame entry is fetched by the worker where a plain one is fetched by
    // the paint: the paint's RemoveCorrupted rule is applied here instead.
    if (failed && Load.Frame && removeCorrupted_) {
        Corrupted.push_back(tag);
        return;
    }
    if (failed) {
        DoWrongImage(bitmap, tag);
        // The handler may have stopped the loads, removed entries or stored
        // an image: the load goes on only while it still names its entry.
        tag = static_cast<int>(io->GetTag());
        e = Entry(tag);
        if (tag < 0 || !e || e->ImageItem || destroying_)
            return;
        io->FileParams->FileFormat = 0;
        try {
            Load.Reduced = MakeStoredImage(bitmap, StoreType, EnlargeSmallImages, thumbWidth_, thumbHeight_,
                                           ThumbnailResampleFilter, false, true);
        } catch (...) {
            Load.Reduced.reset();
        }
    }
    if (TIOParamsVals* params = GetMIO()->GetParams(tag))
        params->Assign(io->FileParams);
    e->Background = io->GetBackground();
    const int sw = failed || io->FileParams->OriginalWidth <= 0 ? bitmap->GetWidth() : io->FileParams->OriginalWidth;
    const int sh =
        failed || io->FileParams->OriginalHeight <= 0 ? bitmap->GetHeight() : io->FileParams->OriginalHeight;
    StoreLocked(tag, Load.Reduced ? static_cast<TPxBaseBitmap*>(Load.Reduced.get()) : bitmap, sw, sh);
    if (Load.Delay >= 0)
        e->DelayTime = Load.Delay;
    if (tag == selectedImage_)
        Notify = true;
}

void TImgMView::ApplyFinishedLoads()
{
    // The loads taken here stay alive while they are stored, whatever a
    // handler does to the list meanwhile (stopping, clearing); they are
    // freed after the lock is left.
    std::vector<TLoaderRef> done;
    bool notify = false;
    // Frame entries whose load failed, to be removed (RemoveCorrupted).
    std::vector<int> corrupted;
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        for (const TLoaderRef& l : runningLoaders_) {
            int expected = 2;
            if (l->State.compare_exchange_strong(expected, 3))
                done.push_back(l);
        }
        for (const TLoaderRef& l : done) {
            StoreFinishedLoad(*l, notify, corrupted);
            l->Reduced.reset();
            l->IO->SetTag(-1);
        }
    }
    if (done.empty())
        return;
    if (!corrupted.empty()) {
        // From the highest index down, so that the ones still to remove
        // keep their places.
        std::sort(corrupted.begin(), corrupted.end(), std::greater<int>());
        for (const int index : corrupted)
            RemoveImage(index);
        UpdateLayout(false);
    }
    WakeStarter();
    if (notify)
        NotifyBitmapChange();
    if (HandleAllocated())
        InvalidateRect(GetHandle(), nullptr, FALSE);
}

void TImgMView::StopLoading()
{
    // No load starts while the running ones are being stopped.
    TStopScope stopping(*this);
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        lookAheadList_.clear();
        requestQueue_.clear();
        for (const TLoaderRef& l : runningLoaders_)
            if (l->IO->GetTag() >= 0)
                AbortLoader(*l);
    }
    // The workers need no lock of the control to end, so this wait holds
    // also when the caller holds StarterLock (a handler). It is bounded: a
    // worker that hangs keeps its load listed, its picture dropped, and the
    // dispatcher or the destructor frees it once the worker has ended.
    const ULONGLONG deadline = GetTickCount64() + kStopWaitMs;
    for (;;) {
        std::vector<TLoaderRef> freed;
        bool busy = false;
        {
            classlib::TCriticalSectionGuard guard(starterLock_);
            PurgeLoaders(freed);
            for (const TLoaderRef& l : runningLoaders_)
                busy = busy || LoaderBusy(*l);
        }
        // Each freed loader's worker has ended its load: its I/O object's
        // destructor waits at most for the worker to leave.
        freed.clear();
        if (!busy || GetTickCount64() >= deadline)
            break;
        ::Sleep(5);
    }
}

bool TImgMView::IsFrameEntry(int Index) const
{
    const TImgMViewEntry* e = Entry(Index);
    return e && IsFrameName(e->FileName);
}

int TImgMView::PoolLoaderCount() const
{
    return static_cast<int>(std::count_if(runningLoaders_.begin(), runningLoaders_.end(),
                                          [](const TLoaderRef& l) { return !l->Frame; }));
}

bool TImgMView::RequestFrameLoad(int Index)
{
    {
        classlib::TCriticalSectionGuard guard(starterLock_);
        TImgMViewEntry* e = Entry(Index);
        if (!e || destroying_)
            return false;
        if (e->ImageItem)
            return true;
        for (const TLoaderRef& l : runningLoaders_)
            if (l->IO->GetTag() == Index)
                return true;
        auto l = std::make_shared<TLoader>();
        l->Frame = true;
        l->Serial = nextFrameSerial_++;
        l->IO = std::make_unique<TImgIO>(nullptr);
        l->Bitmap = std::make_unique<TPxBitmap>();
        l->Sink = sink_;
        l->IO->SetTag(Index);
        // Everything the worker needs, fixed now: it reads nothing of the
        // control.
        ApplyThumbSettings(l->IO.get(), e);
        l->IO->AutoAdjustDPI = mio_ ? mio_->AutoAdjustDPI : l->IO->AutoAdjustDPI;
        l->FrameFile = SplitFrameName(e->FileName, l->FrameNumber);
        l->FrameHook = FrameLoadHook;
        l->StoreType = StoreType;
        l->Enlarge = EnlargeSmallImages;
        l->BoxW = thumbWidth_;
        l->BoxH = thumbHeight_;
        l->Filter = ThumbnailResampleFilter;
        {
            std::lock_guard<std::mutex> lock(frameQueue_->Lock);
            frameQueue_->Waiting.push_back(l);
        }
        runningLoaders_.push_back(std::move(l));
    }
    if (!frameWorker_)
        frameWorker_ = std::make_unique<TPxFrameWorker>(frameQueue_);
    frameWorker_->Wake();
    return true;
}

void TImgMView::RunFrameLoad(TLoader& Load, TImgIO* Reader)
{
    // Stopped before it started (an entry removed, the grid cleared or
    // gone): dropped by ApplyFinishedLoads.
    int expected = 0;
    if (!Reader || !Load.State.compare_exchange_strong(expected, 1)) {
        Load.IO->AbortFlag = true;
        Load.State = 2;
        Load.Sink->Post();
        return;
    }
    TIOParamsVals* p = Reader->FileParams;
    const TIOParamsVals* want = Load.IO->FileParams;
    p->JPEGScale = want->JPEGScale;
    p->SetUseEmbeddedThumbnail(want->UseEmbeddedThumbnail);
    p->JPEGDCTMethod = want->JPEGDCTMethod;
    p->Width = want->Width;
    p->Height = want->Height;
    p->SetRAWUseEmbeddedPreview(want->RAWUseEmbeddedPreview);
    p->LoadMaxSide = want->LoadMaxSide;
    p->SetApplyOrientation(want->ApplyOrientation);
    Reader->SetBackground(Load.IO->GetBackground());
    Reader->AutoAdjustDPI = Load.IO->AutoAdjustDPI;
    Reader->OnProgress = nullptr;  // pool loads report no progress
    auto bitmap = std::make_unique<TPxBitmap>();
    int delay = 0;
    Reader->SetAttachedPxBitmap(bitmap.get());
    Reader->SetStopRequest(Load.Stop.get());
    Reader->AbortFlag = false;
    try {
        delay = LoadFrame(Reader, Load.FrameNumber, Load.FrameHook);
    } catch (...) {
        Reader->AbortFlag = true;
    }
    Reader->SetStopRequest(nullptr);
    Reader->SetAttachedImg(nullptr);
    const bool failed = Reader->AbortFlag;
    std::unique_ptr<TPxBitmap> reduced;
    if (!failed) {
        try {
            reduced = MakeStoredImage(bitmap.get(), Load.StoreType, Load.Enlarge, Load.BoxW, Load.BoxH, Load.Filter,
                                      false, true);
        } catch (...) {
            reduced.reset();
        }
    }
    // The window's thread reads these once it sees State 2.
    Load.IO->FileParams->Assign(Reader->FileParams);
    Load.IO->SetBackground(Reader->GetBackground());
    if (failed)
        Load.IO->AbortFlag = true;
    Load.Bitmap = std::move(bitmap);
    Load.Reduced = std::move(reduced);
    Load.Delay = delay;
    Load.State = 2;
    Load.Sink->Post();
}

int TImgMView::GetPendingCompletionCount()
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    int n = 0;
    for (const TLoaderRef& l : runningLoaders_)
        if (l->State.load() == 2)
            ++n;
    return n;
}

void TImgMView::CancelImageLoad(int Index)
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    requestQueue_.erase(std::remove(requestQueue_.begin(), requestQueue_.end(), Index), requestQueue_.end());
    lookAheadList_.erase(std::remove(lookAheadList_.begin(), lookAheadList_.end(), Index), lookAheadList_.end());
    for (const TLoaderRef& l : runningLoaders_)
        if (l->IO->GetTag() == Index)
            AbortLoader(*l);
}

int TImgMView::GetRequestCount()
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    return static_cast<int>(requestQueue_.size());
}

int TImgMView::GetRunningLoaderCount()
{
    classlib::TCriticalSectionGuard guard(starterLock_);
    return static_cast<int>(runningLoaders_.size());
}

}  // namespace imaging
