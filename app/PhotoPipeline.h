// The photo work of an album build (AlbumBuild.h): the photos of the album
// list made by worker threads within the image memory budget, each taken by
// the window thread in list order.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AlbumBuild.h"
#include "app/PhotoMaker.h"
#include "app/ReadMemory.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/WinHandles.h"
#include "imaging/io/formats/jpeg/JpegGlue.h"

namespace album {

// What the two progress bars show at one moment (TBuildProgress).
struct TBuildProgressView {
    std::size_t Done = 0;
    int Step = 0;
    // The photo the build waits for waits for memory while reads outside
    // the build (a preview's, the facts of files being added) hold some.
    bool WaitsOutside = false;
};

// The photos of the album list worked on by worker threads, at most Ahead
// photos beyond the last one the window thread has taken, each taken in list
// order. They are started in list order, the last ones of the list with
// several workers largest first (PickNext), but the photo in turn always
// first. The image memory stays within the process's read memory budget
// (TReadMemory), which the previews and the facts of files being added draw
// from too (a test may give the pipeline a budget of its own): every large
// block a worker makes (a decoder's memory, the decoded image, fitted copies,
// turned images, the encoded JPEG, the file's bytes) is taken from the
// worker's charge where it is made, and a take that does not fit the budget
// now is refused (the photo is made once more, as the single reader, or
// left out when it cannot fit even alone: MakeCharged). Besides what is taken, a
// worker's charge has a floor: what it keeps for the next photo
// (TPhotoMaker::KeptBytes) or, while it works on a photo, the memory guessed
// from the photo's size, and the JPEG library's buffers the photo will need;
// those come from a pool the workers share, whose idle blocks are kept only
// within what the workers' own memory leaves free, and only while they are
// taken from the budget (a charge of their own). The floor only decides
// when a photo starts (Admit). A worker that has to wait for memory first
// gives back its kept images and the pool's idle blocks; a worker with
// nothing to do gives back what it keeps once another waits for memory. A
// finished photo waiting for its turn holds no image memory (its files are
// written), so the lookahead costs only work thrown away on a cancel.
//
// Every wait ends: the window thread's (Take) serves messages and ends on
// Stop; a worker waits for the window thread to take photos (which it does
// as they come in list order) or for memory. A worker waiting for memory
// holds no kept images, and while the photo in turn waits for memory every
// worker waiting with a later one gives it back, and the idle ones give back
// what they keep: the photo in turn is let in once the photos being made end
// (at worst alone). When every worker waits for memory and the photo in turn
// is not started, one of them gives its photo back (it is started again
// later) and takes the photo in turn. No worker waits while a take of it is
// refused: a refusal ends its photo's work first.
//
// One photo at a time is the single reader: a photo a take of which was
// refused (made once more, with what the refused take would have held as
// its admission), or the photo in turn when it does not fit. It waits in
// the budget, which knows it among its waiters (and keeps what it lacks
// free from later requests, lets it run as if alone when every read
// holding memory waits, and so lets it in behind reads outside the build
// once they end), and its takes wait for room instead of being refused, so
// that no photo is read more than twice. While it waits, every other photo
// waiting for memory gives its photo back and idle workers give back what
// they keep; the photos being made end without waiting on it. A wait of
// the single reader behind reads outside the build is said on the status
// bar.
//
// Stop (a cancel, or the end of the image work) stops the work: no new photo
// is started, and the photos being worked on stop at their next progress
// report (the I/O objects of the workers get the pipeline's stop request).
// Nobody waits for the workers: each holds the pipeline and ends on its own
// (a worker held by a reader that ignores its stop request ends when the
// reader does), the last one running what HandOver gave it (the removal of
// the build's work folder); the passing files of the photos not taken go with
// the pipeline. Each worker counts among the reads the program's end waits
// for (TBackgroundRead::TCounted).
class TPhotoPipeline {
public:
    // Starts Workers workers; Settings and Texts are copied. Raises when no
    // thread could be started (the workers started meanwhile are stopped).
    static std::shared_ptr<TPhotoPipeline> Start(std::vector<TPhotoJob> Jobs, const TSettings& Settings,
                                                 const TTranslation& Texts, int Workers, std::size_t Ahead,
                                                 int64_t Memory, const LARGE_INTEGER& Origin);
    TPhotoPipeline(const TPhotoPipeline&) = delete;
    TPhotoPipeline& operator=(const TPhotoPipeline&) = delete;

    // What the progress bars show now.
    TBuildProgressView Progress();

    // Photo Index's result, once its work is done (Index is the photo after
    // the last one taken). Meanwhile Serve gets the progress of the whole
    // work at least every Interval, whenever a photo is done, and once more
    // when photo Index is. Nothing when the work was stopped (Stop) before
    // the photo was taken.
    std::optional<TPhotoResult> Take(std::size_t Index, const std::function<void(const TBuildProgressView&)>& Serve,
                                     std::chrono::milliseconds Interval);

    // Stops the work (see the class comment); any thread. The memory the
    // workers hold stays charged to the budget until they end.
    void Stop();

    // Every worker has ended.
    bool Ended();
    // Set (manual reset) once every worker has ended; nullptr when it could
    // not be made (then poll Ended).
    HANDLE EndedEvent() const { return endedEvent_.Get(); }

    // After Stop: Work runs on the thread of the last worker to end, once it
    // has. False (Work dropped) when every worker has ended already.
    bool HandOver(std::function<void()> Work);

    // The phase times and time lines of all workers, once they have ended.
    void AddTimes(TAlbumBuildTimes& Times);

private:
    struct TSlot {
        bool Done = false;
        TPhotoResult Result;
    };

    TPhotoPipeline(std::vector<TPhotoJob> Jobs, const TSettings& Settings, const TTranslation& Texts, int Workers,
                   std::size_t Ahead, int64_t Memory, const LARGE_INTEGER& Origin);

    static void Add(TAlbumBlockCounts& Sum, const TAlbumBlockCounts& Counts);
    struct TReportContext {
        TPhotoPipeline* Pipeline;
        std::size_t Index;
    };

    static void OnProgress(void* Context, int Percent);

    // What the bars show, and whether the single reader waits behind reads
    // outside the build. Under mutex_.
    TBuildProgressView View() const;

    // The photo in turn is not started. Under mutex_.
    bool TurnUnstarted() const { return taken_ < jobs_.size() && !started_[taken_]; }
    // The photo in turn waits for memory (Admit). Looked up by the photo's
    // place, not counted when its worker began to wait: a photo that began
    // to wait before the one ahead of it was taken is in turn from then on.
    // Under mutex_.
    bool TurnWaiting() const { return taken_ < jobs_.size() && memoryWaiting_[taken_]; }

    // Lets photo Index in once the memory allows what it needs (a floor of
    // its charge: what the photo's work makes is taken from the worker's
    // charge where it is made, and the floor only orders the photos). A
    // worker that must wait first gives back its kept images (what the photo
    // needs, it takes fresh). While the photo in turn waits, a worker waiting
    // with a later photo gives it back (GivenBack; it is started again
    // later, after the photo in turn), so that what it holds makes room;
    // when every worker waits here and the photo in turn is not started, the
    // worker gives photo Index back and goes on to take the photo in turn.
    // False when the photo is not let in.
    bool Admit(std::size_t Worker, std::size_t Index, const TPhotoMaker::TMemoryNeed& Need, TPhotoMaker& Maker,
               bool& Single);

    // The single reader is on another worker than Worker and waits for
    // memory now. Under mutex_.
    bool SingleWaits(std::size_t Worker) const;

    // Worker W waits until it may be the single reader, and is; false when
    // the work was stopped first. It holds nothing of the budget meanwhile.
    bool BecomeSingle(std::size_t W);

    // Worker W's takes wait for room from now on: it is the single reader.
    // While it waits, the pool's idle blocks are freed for it.
    void WaitForRoom(std::size_t W);

    // Worker W, the single reader, is one no more.
    void EndSingle(std::size_t W);

    // Worker's share of the image memory: Images of its own, and Library
    // set aside for the JPEG library's buffers of its photo, which come
    // from the pool the workers share; the pool keeps idle blocks only
    // within what the workers' own memory leaves free. Under mutex_.
    void Hold(std::size_t Worker, int64_t Images, int64_t Library);

    // A worker's thread.
    void Run(int Worker);

    // A worker (or, with none, the start's share) leaves the work: its
    // memory is given back and the last one runs what was handed over.
    void Leave(std::optional<std::size_t> Worker);

    void Work(int Worker);

    // Waits until the lookahead lets worker W start a photo, and picks it
    // (Index); false when the work ends: stopped, or every photo done. A
    // worker that gave its photo back waits until the photo in turn no
    // longer waits for memory. Once every photo is started a worker still
    // stays until all are done: a photo being made may yet be given back
    // (Admit) and must find a worker (the workers that had left meanwhile
    // left the build waiting for it for ever). While it waits, a worker
    // gives back what it keeps for the next photo whenever another waits
    // for memory.
    bool WaitForWork(std::size_t W, TPhotoMaker& Maker, std::size_t& Index);

    // Makes photo Index on worker W into Result. A photo whose work had a
    // take refused is made once more, as the single reader (Admit): with
    // nothing kept beside it, let in with what the refused take would have
    // held, its takes waiting for room instead of being refused, so it is
    // never made a third time. Refused again (beyond the whole budget, or
    // stopped), it is left out for its cost, with the reason a read refused
    // so gives. (A first run refused beyond the budget is run once more as
    // well: what the worker kept, or left, may have made it so.)
    void MakeCharged(std::size_t W, std::size_t Index, TPhotoMaker& Maker, TPhotoResult& Result);

    // Once the lookahead reaches the end of the list, the sizes of the files
    // not started yet, taken once, by one worker, outside the lock (a slow
    // drive holds up no other thread). A photo not measured counts as empty.
    void MeasureLastPhotos();

    // The photo to start next, under mutex_ (one is left in the lookahead):
    // the first one not started; but of the last photos of the list (the
    // lookahead reaching its end), once the photo in turn is started, the
    // largest file, the first of equals. Large photos left for the end would
    // keep one worker busy while the others have nothing left to do; the
    // photo in turn left for later would keep the window thread waiting.
    std::size_t PickNext();

    // First, so that it ends last: tells the test's hook once everything
    // else of the pipeline is freed.
    struct TFreedNotice {
        ~TFreedNotice();
    } freed_;
    const std::vector<TPhotoJob> jobs_;
    // Copies: the workers may outlive the build that started them.
    const TSettings settings_;
    const TTranslation texts_;
    const std::size_t ahead_;
    // The budget the workers' images are charged to: the process's, or a
    // test's own (ownBudget_); before charges_, which give back to it.
    const std::unique_ptr<TReadMemory> ownBudget_;
    TReadMemory* const budget_;
    const int64_t memoryLimit_;
    const LARGE_INTEGER origin_;
    std::vector<TSlot> slots_;
    std::vector<TAlbumBuildTimes> times_;
    std::mutex mutex_;
    std::condition_variable workChanged_;  // a photo taken or given back, a worker waiting for memory, or stop
    std::condition_variable doneChanged_;  // a photo done, or stop
    std::atomic<bool> stopRequest_{false};  // stop_, for the workers' I/O objects
    std::size_t next_ = 0;       // the first photo not started
    std::vector<bool> started_;  // per photo
    std::vector<char> memoryWaiting_;  // per photo: its worker waits for memory (Admit)
    std::vector<int64_t> sizes_;  // file bytes per photo, 0 until measured (MeasureLastPhotos)
    bool lastMeasured_ = false;   // MeasureLastPhotos has begun
    std::size_t taken_ = 0;  // photos taken by the window thread
    bool stop_ = false;
    TBuildProgress progress_;    // of all photos
    std::vector<int64_t> held_;     // image memory per worker
    std::vector<int64_t> library_;  // memory set aside for the JPEG library per worker
    std::vector<char> givenBack_;   // per worker: its photo in the work was given back (Admit)
    std::vector<TReadCharge> charges_;  // held_ + library_ per worker, in budget_
    // What the JPEG library's idle blocks (jpegMemory_) hold, in budget_;
    // before jpegMemory_, which gives back to it when it goes.
    TReadCharge idleLibrary_;
    int64_t libraryTotal_ = 0;      // the sum of library_
    int64_t memory_ = 0;            // the sums of held_ and library_
    int workers_ = 1;   // worker threads not ended, and the start's share until it has started them
    int waiting_ = 0;   // workers waiting for memory (Admit)
    // The worker whose photo is the single reader (Admit, MakeCharged): it
    // waits for memory in the budget, its takes too.
    std::optional<std::size_t> single_;
    std::vector<int> reads_;  // per photo: how often its picture was read
    bool ended_ = false;
    std::function<void()> afterWork_;  // HandOver's work
    const classlib::TOwnedKernelHandle endedEvent_;
    // The JPEG library's large buffers of all workers (Hold).
    imaging::TPxJpegMemoryPool jpegMemory_;
};

// The processors this process may run on.
int UsableProcessors();

}  // namespace album
