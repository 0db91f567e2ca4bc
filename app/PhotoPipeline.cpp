#include "app/PhotoPipeline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "app/AlbumFolder.h"
#include "app/BackgroundRead.h"
#include "app/FailureTexts.h"
#include "classlib/Threads.h"

namespace album {

namespace {

std::atomic<TPhotoWorkFreedCall> photoWorkFreed{nullptr};
std::atomic<TPhotoWorkCall> photoWorkCall{nullptr};

// Tells the test's hook (SetPhotoWorkCall) a step of the photo work.
void TellWork(TPhotoWorkStep Step, const std::wstring& Path = std::wstring())
{
    if (const TPhotoWorkCall call = photoWorkCall.load()) call(Step, Path);
}

// How often a worker waiting for memory looks again without being woken:
// memory given back by reads outside the build (the previews, the facts of
// files being added, the workers of a stopped build) wakes no worker.
constexpr std::chrono::milliseconds kMemoryLook{50};

}  // namespace

std::shared_ptr<TPhotoPipeline> TPhotoPipeline::Start(std::vector<TPhotoJob> Jobs, const TSettings& Settings,
                                                     const TTranslation& Texts, int Workers, std::size_t Ahead,
                                                     int64_t Memory, const LARGE_INTEGER& Origin)
{
    std::shared_ptr<TPhotoPipeline> pipeline(
        new TPhotoPipeline(std::move(Jobs), Settings, Texts, Workers, Ahead, Memory, Origin));
    // The start holds a share of the workers' count, so that the work does
    // not look ended before every worker is started.
    try {
        for (int w = 0; w < Workers; ++w) {
            {
                std::lock_guard<std::mutex> lock(pipeline->mutex_);
                ++pipeline->workers_;
            }
            try {
                auto counted = std::make_unique<TBackgroundRead::TCounted>();
                // The worker lets go of the pipeline before its count
                // drops: the program's end, which waits for the count,
                // never runs while the last worker still frees the
                // pipeline's memory, passing files and encoders.
                if (!classlib::StartDetachedThread([pipeline, w, counted = std::move(counted)]() mutable {
                        pipeline->Run(w);
                        pipeline.reset();
                        counted.reset();
                    }))
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            } catch (...) {
                pipeline->Leave(std::nullopt);
                throw;
            }
        }
    } catch (...) {
        pipeline->Stop();
        pipeline->Leave(std::nullopt);
        throw;
    }
    pipeline->Leave(std::nullopt);
    return pipeline;
}

TBuildProgressView TPhotoPipeline::Progress()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return View();
}

std::optional<TPhotoResult> TPhotoPipeline::Take(std::size_t Index,
                                                 const std::function<void(const TBuildProgressView&)>& Serve,
                                                 std::chrono::milliseconds Interval)
{
    TSlot& slot = slots_[Index];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return std::nullopt;
        const bool done = slot.Done;
        const TBuildProgressView view = View();
        lock.unlock();
        Serve(view);
        lock.lock();
        if (done) break;
        const std::size_t seen = progress_.DoneCount();
        doneChanged_.wait_for(lock, Interval, [&] { return stop_ || progress_.DoneCount() != seen; });
    }
    TPhotoResult result = std::move(slot.Result);
    taken_ = Index + 1;
    lock.unlock();
    workChanged_.notify_all();
    return result;
}

void TPhotoPipeline::Stop()
{
    stopRequest_.store(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    workChanged_.notify_all();
    doneChanged_.notify_all();
}

bool TPhotoPipeline::Ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

bool TPhotoPipeline::HandOver(std::function<void()> Work)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) return false;
    afterWork_ = std::move(Work);
    return true;
}

void TPhotoPipeline::AddTimes(TAlbumBuildTimes& Times)
{
    if (!Ended()) return;
    Times.Reads = reads_;
    for (TAlbumBuildTimes& t : times_) {
        Times.Decode += t.Decode;
        Times.Fit += t.Fit;
        Times.Rotate += t.Rotate;
        Times.Encode += t.Encode;
        Times.Thumbnail += t.Thumbnail;
        Times.Timeline.insert(Times.Timeline.end(), t.Timeline.begin(), t.Timeline.end());
        Add(Times.ImageBlocks, t.ImageBlocks);
    }
    const imaging::TPxJpegMemoryPool::TCounts jpeg = jpegMemory_.Counts();
    Add(Times.LibraryBlocks,
        TAlbumBlockCounts{jpeg.FreshBlocks, jpeg.FreshBytes, jpeg.ReusedBlocks, jpeg.ReusedBytes});
    Times.Workers = static_cast<int>(times_.size());
}

TPhotoPipeline::TPhotoPipeline(std::vector<TPhotoJob> Jobs, const TSettings& Settings, const TTranslation& Texts,
                               int Workers, std::size_t Ahead, int64_t Memory, const LARGE_INTEGER& Origin)
    : jobs_(std::move(Jobs)), settings_(Settings), texts_(Texts), ahead_(std::max<std::size_t>(Ahead, 1)),
      ownBudget_(Memory > 0 ? std::make_unique<TReadMemory>(Memory) : nullptr),
      budget_(ownBudget_ ? ownBudget_.get() : &TReadMemory::Process()), memoryLimit_(budget_->Limit()),
      origin_(Origin), slots_(jobs_.size()), times_(static_cast<std::size_t>(Workers)),
      started_(jobs_.size()), memoryWaiting_(jobs_.size()), sizes_(jobs_.size()), progress_(jobs_.size()),
      held_(static_cast<std::size_t>(Workers)), library_(static_cast<std::size_t>(Workers)),
      givenBack_(static_cast<std::size_t>(Workers)), charges_(static_cast<std::size_t>(Workers)),
      endedEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    reads_.resize(jobs_.size());
    for (TReadCharge& charge : charges_) charge = budget_->Force(0);
    idleLibrary_ = budget_->Force(0);
    jpegMemory_.SetIdleCharge(idleLibrary_.Source());
    jpegMemory_.SetLimit(memoryLimit_);
}

void TPhotoPipeline::Add(TAlbumBlockCounts& Sum, const TAlbumBlockCounts& Counts)
{
    Sum.FreshBlocks += Counts.FreshBlocks;
    Sum.FreshBytes += Counts.FreshBytes;
    Sum.ReusedBlocks += Counts.ReusedBlocks;
    Sum.ReusedBytes += Counts.ReusedBytes;
}

void TPhotoPipeline::OnProgress(void* Context, int Percent)
{
    auto* c = static_cast<TReportContext*>(Context);
    std::lock_guard<std::mutex> lock(c->Pipeline->mutex_);
    c->Pipeline->progress_.Moved(c->Index, Percent);
}

TBuildProgressView TPhotoPipeline::View() const
{
    TBuildProgressView view{progress_.DoneCount(), progress_.StepPercent()};
    if (single_ && charges_[*single_].Waits()) {
        int64_t ours = idleLibrary_.Bytes();
        for (const TReadCharge& charge : charges_) ours += charge.Bytes();
        view.WaitsOutside = budget_->Charged() > ours;
    }
    return view;
}

bool TPhotoPipeline::Admit(std::size_t Worker, std::size_t Index, const TPhotoMaker::TMemoryNeed& Need,
                           TPhotoMaker& Maker, bool& Single)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const int64_t floor = Need.Images + Need.Library;
    auto fits = [&] { return stop_ || charges_[Worker].TryRaise(floor); };
    if (!Single && !fits()) {
        lock.unlock();
        Maker.ReleaseImages();
        jpegMemory_.FreeIdle();
        const int64_t kept = Maker.KeptBytes();
        lock.lock();
        Hold(Worker, kept, 0);
        memoryWaiting_[Index] = true;
        ++waiting_;
        TellWork(TPhotoWorkStep::WaitsForMemory, jobs_[Index].Path);
        workChanged_.notify_all();
        auto giveBack = [&] {
            return (waiting_ == workers_ && TurnUnstarted()) || (Index != taken_ && TurnWaiting()) ||
                   SingleWaits(Worker);
        };
        // The photo in turn does not poll: it waits in the budget as the
        // single reader, once no other photo is.
        auto single = [&] { return Index == taken_ && !single_; };
        while (!fits() && !giveBack() && !single()) {
            // Blocks a photo's decoder gave back meanwhile are kept idle
            // by the pool, taken from the budget: freed for this photo,
            // which would otherwise wait for them for ever (no other
            // worker need ever wait for memory again to free them).
            if (jpegMemory_.IdleBytes() > 0) {
                lock.unlock();
                jpegMemory_.FreeIdle();
                lock.lock();
                continue;
            }
            workChanged_.wait_for(lock, kMemoryLook);
        }
        --waiting_;
        memoryWaiting_[Index] = false;
        if (!fits()) {
            if (!single()) {
                started_[Index] = false;
                next_ = std::min(next_, Index);
                givenBack_[Worker] = true;
                lock.unlock();
                workChanged_.notify_all();
                return false;
            }
            single_ = Worker;
            Single = true;
        }
    }
    if (Single && !stop_) {
        // The single reader waits in the budget, which knows it among
        // its waiters (while it waits, the other photos waiting for
        // memory give theirs back); its takes wait too, so it is made
        // once.
        memoryWaiting_[Index] = true;
        lock.unlock();
        WaitForRoom(Worker);
        const bool raised = charges_[Worker].Raise(floor, &stopRequest_);
        lock.lock();
        memoryWaiting_[Index] = false;
        if (!raised) return false;
    }
    if (stop_) return false;
    progress_.Started(Index);
    ++reads_[Index];
    Hold(Worker, Need.Images, Need.Library);
    return true;
}

bool TPhotoPipeline::SingleWaits(std::size_t Worker) const
{
    return single_ && *single_ != Worker && charges_[*single_].Waits();
}

bool TPhotoPipeline::BecomeSingle(std::size_t W)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_ && single_) workChanged_.wait_for(lock, kMemoryLook);
    if (stop_) return false;
    single_ = W;
    return true;
}

void TPhotoPipeline::WaitForRoom(std::size_t W)
{
    charges_[W].WaitForRoom(&stopRequest_, [this] {
        if (jpegMemory_.IdleBytes() > 0) jpegMemory_.FreeIdle();
    });
}

void TPhotoPipeline::EndSingle(std::size_t W)
{
    charges_[W].StopWaitingForRoom();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (single_ == W) single_.reset();
    }
    workChanged_.notify_all();
}

void TPhotoPipeline::Hold(std::size_t Worker, int64_t Images, int64_t Library)
{
    memory_ += Images - held_[Worker] + Library - library_[Worker];
    libraryTotal_ += Library - library_[Worker];
    held_[Worker] = Images;
    library_[Worker] = Library;
    charges_[Worker].Set(Images + Library);
    jpegMemory_.SetLimit(memoryLimit_ - (memory_ - libraryTotal_));
}

void TPhotoPipeline::Run(int Worker)
{
    try {
        Work(Worker);
    } catch (...) {
        // Only the photos' work raises, and Work keeps that for the turn.
    }
    Leave(static_cast<std::size_t>(Worker));
}

void TPhotoPipeline::Leave(std::optional<std::size_t> Worker)
{
    std::function<void()> after;
    std::vector<TPhotoResult> untaken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Worker) Hold(*Worker, 0, 0);
        if (--workers_ > 0 || ended_) return;
        // Stopped, the photos no one takes go now with their passing
        // files, before the work counts as ended: whoever then removes
        // the work folder finds only what the build put in place.
        if (stop_)
            for (std::size_t i = taken_; i < slots_.size(); ++i)
                if (slots_[i].Done) untaken.push_back(std::move(slots_[i].Result));
        ended_ = true;
        after = std::move(afterWork_);
        afterWork_ = nullptr;
    }
    untaken.clear();
    if (endedEvent_) ::SetEvent(endedEvent_.Get());
    workChanged_.notify_all();
    if (after) after();
}

void TPhotoPipeline::Work(int Worker)
{
    const std::size_t w = static_cast<std::size_t>(Worker);
    // Every large block the worker's photos make (decoders, images,
    // fitted copies, encoded files, the file's bytes) is taken from its
    // charge where it is made; the images it keeps for the next photo
    // stay taken.
    const imaging::TPxChargeScope scope(charges_[w].Source());
    TReportContext context{this, 0};
    TPhotoMaker maker(settings_, texts_, times_[w], origin_, Worker + 1, &OnProgress, &context, &stopRequest_,
                      &jpegMemory_);
    TPhaseClock clock(times_[w], origin_, Worker + 1);
    for (;;) {
        MeasureLastPhotos();
        std::size_t index = 0;
        if (!WaitForWork(w, maker, index)) return;
        clock.Mark(TAlbumBuildActivity::WaitTurn);
        TPhotoResult result;
        context.Index = index;
        MakeCharged(w, index, maker, result);
        const int64_t kept = maker.KeptBytes();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Hold(w, kept, 0);
            // A photo given back is started again, by this worker or another.
            if (!givenBack_[w]) {
                slots_[index].Result = std::move(result);
                slots_[index].Done = true;
                progress_.Done(index);
            }
        }
        doneChanged_.notify_all();
        workChanged_.notify_all();
        clock.Skip();  // the photo's time line is the maker's
    }
}

bool TPhotoPipeline::WaitForWork(std::size_t W, TPhotoMaker& Maker, std::size_t& Index)
{
    std::unique_lock<std::mutex> lock(mutex_);
    bool released = false;
    for (;;) {
        if (next_ >= jobs_.size()) TellWork(TPhotoWorkStep::NoneToStart);
        const bool may = stop_ || (next_ >= jobs_.size()
                                       ? progress_.DoneCount() >= jobs_.size()
                                       : next_ < taken_ + ahead_ &&
                                             !(givenBack_[W] && (TurnWaiting() || SingleWaits(W))));
        if (may) break;
        if ((waiting_ > 0 || SingleWaits(W)) && !released) {
            released = true;
            lock.unlock();
            Maker.ReleaseKept();
            const int64_t kept = Maker.KeptBytes();
            lock.lock();
            Hold(W, kept, 0);
            workChanged_.notify_all();
            continue;
        }
        workChanged_.wait_for(lock, kMemoryLook);
    }
    if (stop_ || next_ >= jobs_.size()) return false;
    Index = PickNext();
    givenBack_[W] = false;
    return true;
}

void TPhotoPipeline::MakeCharged(std::size_t W, std::size_t Index, TPhotoMaker& Maker, TPhotoResult& Result)
{
    int64_t least = 0;
    bool single = false;
    for (bool again = false;; again = true) {
        charges_[W].ClearRefused();
        Result = TPhotoResult();
        try {
            Maker.Make(jobs_[Index], Result, [&](const TPhotoMaker::TMemoryNeed& Need) {
                TPhotoMaker::TMemoryNeed need = Need;
                need.Images = std::max(need.Images, least - need.Library);
                return Admit(W, Index, need, Maker, single);
            });
        } catch (...) {
            Result.Error = std::current_exception();
        }
        if (single) EndSingle(W);
        const int64_t refused = charges_[W].Refused();
        if (refused == 0 || givenBack_[W] || stopRequest_.load()) return;
        if (again) {
            TPhotoResult left;
            left.ReadStamp = Result.ReadStamp;
            left.SkipReason = ReadFailureText(imaging::TPxReadFailure::OverBudget, texts_);
            Result = std::move(left);
            return;
        }
        Maker.ReleaseKept();
        jpegMemory_.FreeIdle();
        const int64_t kept = Maker.KeptBytes();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Hold(W, kept, 0);
        }
        workChanged_.notify_all();
        least = std::min(refused, memoryLimit_);
        if (!BecomeSingle(W)) return;
        single = true;
        // From the first read of the file on: its parameters' read
        // waits for room as the picture's does.
        WaitForRoom(W);
    }
}

void TPhotoPipeline::MeasureLastPhotos()
{
    std::size_t from = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lastMeasured_ || times_.size() < 2 || taken_ + ahead_ < jobs_.size()) return;
        lastMeasured_ = true;
        from = next_;
    }
    std::vector<int64_t> sizes(jobs_.size() - from, 0);
    for (std::size_t i = from; i < jobs_.size(); ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (::GetFileAttributesExW(ExtendedPath(jobs_[i].Path).c_str(), GetFileExInfoStandard, &data))
            sizes[i - from] = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(sizes.begin(), sizes.end(), sizes_.begin() + static_cast<std::ptrdiff_t>(from));
}

std::size_t TPhotoPipeline::PickNext()
{
    std::size_t pick = next_;
    if (next_ > taken_ && taken_ + ahead_ >= jobs_.size())
        for (std::size_t i = next_ + 1; i < jobs_.size(); ++i)
            if (!started_[i] && sizes_[i] > sizes_[pick]) pick = i;
    started_[pick] = true;
    while (next_ < jobs_.size() && started_[next_]) ++next_;
    return pick;
}

TPhotoPipeline::TFreedNotice::~TFreedNotice()
{
    if (const TPhotoWorkFreedCall hook = photoWorkFreed.load()) hook();
}

// The processors this process may run on.
int UsableProcessors()
{
    DWORD_PTR process = 0, system = 0;
    int count = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1) ++count;
    if (count == 0) count = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(count, 1);
}

TBuildProgress::TBuildProgress(std::size_t Count) : percent_(Count, -1) {}

void TBuildProgress::Started(std::size_t Index)
{
    if (Index >= percent_.size() || percent_[Index] >= 0) return;
    percent_[Index] = 0;
    ++started_;
    if (followed_ == kNone) Follow(Index);
}

void TBuildProgress::Moved(std::size_t Index, int Percent)
{
    if (Index >= percent_.size() || percent_[Index] < 0 || percent_[Index] > 100) return;
    percent_[Index] = std::max(percent_[Index], std::clamp(Percent, 0, 100));
    if (Index == followed_) step_ = percent_[Index];
}

void TBuildProgress::Done(std::size_t Index)
{
    if (Index >= percent_.size() || percent_[Index] > 100) return;
    if (percent_[Index] < 0) ++started_;
    percent_[Index] = 101;
    ++done_;
    if (Index != followed_) return;
    step_ = 100;
    followed_ = kNone;
    // With pictures left to start, the next one started is followed from its
    // start; otherwise the least advanced one in the work.
    if (started_ < percent_.size()) return;
    std::size_t least = kNone;
    for (std::size_t i = 0; i < percent_.size(); ++i)
        if (percent_[i] >= 0 && percent_[i] <= 100 && (least == kNone || percent_[i] < percent_[least])) least = i;
    if (least != kNone) Follow(least);
}

void TBuildProgress::Follow(std::size_t Index)
{
    followed_ = Index;
    step_ = percent_[Index];
}

void SetPhotoWorkFreedCall(TPhotoWorkFreedCall Call) { photoWorkFreed.store(Call); }
void SetPhotoWorkCall(TPhotoWorkCall Call) { photoWorkCall.store(Call); }

}  // namespace album
