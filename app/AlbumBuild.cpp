#include "app/AlbumBuild.h"

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/AlbumFolder.h"
#include "app/AlbumPages.h"
#include "app/BackgroundRead.h"
#include "app/FailureTexts.h"
#include "app/MemoryWait.h"
#include "app/PhotoMaker.h"
#include "app/ReadMemory.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "app/untReport.h"
#include "classlib/Exceptions.h"
#include "classlib/Forms.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/Threads.h"
#include "classlib/WinHandles.h"
#include "gif/GIFImage.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/formats/jpeg/JpegGlue.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/views/view/ImgView.h"

namespace album {

namespace {

std::atomic<TPhotoWorkFreedCall> photoWorkFreed{nullptr};
std::atomic<TPhotoWorkCall> photoWorkCall{nullptr};
std::atomic<TLateUsersFilesCall> lateUsersFilesCall{nullptr};

// Tells the test's hook (SetPhotoWorkCall) a step of the photo work.
void TellWork(TPhotoWorkStep Step, const std::wstring& Path = std::wstring())
{
    if (const TPhotoWorkCall call = photoWorkCall.load()) call(Step, Path);
}

// Photos worked on at once at most (each worker holds one decoded photo).
constexpr int kMostWorkers = 8;
// Photos that may be finished ahead of the window thread, per worker: enough
// that the workers go on past a large photo the window thread waits for (a
// progressive photo of 15 megapixels takes as long as eight of 4 megapixels).
constexpr std::size_t kAheadPerWorker = 6;
// The longest the window thread goes without serving messages while it
// waits for a photo.
constexpr std::chrono::milliseconds kServeInterval{15};

const wchar_t* const kNavigationPictures[] = {L"first", L"prev", L"next", L"last", L"index"};
const wchar_t* const kDisabledPictures[] = {L"first_d.gif", L"prev_d.gif", L"next_d.gif", L"last_d.gif"};

std::wstring WithBackslash(std::wstring Path)
{
    if (Path.empty() || Path.back() != L'\\') Path += L'\\';
    return Path;
}

// Text with Name for its "%f1". A run of Name without a break (a long
// album name) is cut in its middle, as the reports cut it: a message box
// widens to its longest run, past the screen, its question and caption out
// of sight.
std::wstring WithName(const std::wstring& Text, const std::wstring& Name)
{
    return classlib::StringReplace(Text, L"%f1", ReportLine(Name, std::wstring::npos),
                                   classlib::rfReplaceAll | classlib::rfIgnoreCase);
}

// ---- builds of this process still ending ------------------------------------

// The albums (EndingKey) whose build was cancelled, or failed,
// while a worker of it went on reading: the work folder and its lock are
// that worker's until it ends. Each counted once per such build. Any
// thread; never freed, since a worker may end after the program's statics.
std::mutex& EndingLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<std::wstring, int>& EndingAlbums()
{
    static auto* albums = new std::map<std::wstring, int>;
    return *albums;
}

// The album AlbumPath as the folders of the file system tell it, whatever
// spelling reaches it (a short 8.3 name, another drive letter for the same
// folder, another case): the identity of the folder it lies in (its
// volume's serial and its file index) and its own name, long and upper
// case. A folder that cannot be looked at is told by its path's text.
std::wstring EndingKey(const std::wstring& AlbumPath)
{
    const std::wstring album = classlib::ExcludeTrailingPathDelimiter(AlbumPath);
    const std::wstring text = classlib::WideUpperCase(WithBackslash(album));
    const std::size_t slash = album.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == album.size()) return text;
    std::wstring name = album.substr(slash + 1);
    // The album folder itself, when there, gives its long name.
    const std::wstring extended = ExtendedPath(album);
    const DWORD size = ::GetLongPathNameW(extended.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring full(size, L'\0');
        const DWORD got = ::GetLongPathNameW(extended.c_str(), full.data(), size);
        if (got > 0 && got < size) {
            full.resize(got);
            const std::size_t at = full.find_last_of(L'\\');
            if (at != std::wstring::npos && at + 1 < full.size()) name = full.substr(at + 1);
        }
    }
    const HANDLE folder =
        ::CreateFileW(ExtendedPath(album.substr(0, slash + 1)).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return text;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(folder, &info) != 0;
    ::CloseHandle(folder);
    if (!known) return text;
    wchar_t id[32];
    std::swprintf(id, std::size(id), L"%08lX:%08lX%08lX\\", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                  info.nFileIndexLow);
    return id + classlib::WideUpperCase(name);
}

// A build of this process of the album of Key (EndingKey) is still ending.
bool KeyEnding(const std::wstring& Key)
{
    std::lock_guard<std::mutex> lock(EndingLock());
    return EndingAlbums().count(Key) > 0;
}

// A build of this process of AlbumPath is still ending.
bool BuildEnding(const std::wstring& AlbumPath) { return KeyEnding(EndingKey(AlbumPath)); }

// Counts a build of Album as ending from its making to its end; held by
// what the last worker runs once it ends, released after the work folder
// and its lock are gone.
class TEndingBuild {
public:
    explicit TEndingBuild(const std::wstring& Album) : key_(EndingKey(Album))
    {
        std::lock_guard<std::mutex> lock(EndingLock());
        ++EndingAlbums()[key_];
    }
    ~TEndingBuild()
    {
        std::lock_guard<std::mutex> lock(EndingLock());
        if (--EndingAlbums()[key_] <= 0) EndingAlbums().erase(key_);
    }
    TEndingBuild(const TEndingBuild&) = delete;
    TEndingBuild& operator=(const TEndingBuild&) = delete;

private:
    const std::wstring key_;
};

// Before a build of AlbumPath touches anything: while an earlier build of
// this process of the same album still ends (a worker of it reads on, its
// work folder held), the status text says so and the window thread waits,
// serving messages, until it has ended. False when a cancel ended the wait
// (nothing done).
bool WaitForEndingBuild(const std::wstring& AlbumPath, const TTranslation& Texts, TAlbumBuildHost& Host)
{
    const std::wstring key = EndingKey(AlbumPath);
    if (!KeyEnding(key)) return true;
    Host.SetStatusText(Texts.Text(L"msgBuildEndingWait") + L"  " + Texts.Text(L"msgESC"));
    while (KeyEnding(key)) {
        if (Host.CancelRequested == 1) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(kServeInterval.count()), QS_ALLINPUT);
        Host.ProcessMessages();
    }
    Host.SetStatusText(Texts.Text(L"msgESC"));
    return Host.CancelRequested == 0;
}

// An album name Windows would not accept as a folder name is refused with a
// message naming the rule it breaks. True when refused.
bool RefuseAlbumName(const std::wstring& Name, const TTranslation& Texts, TAlbumBuildHost& Host)
{
    const TAlbumNameRule rule = CheckAlbumName(Name);
    if (rule == TAlbumNameRule::Valid) return false;
    // A name too long is not repeated: a line that long would widen the
    // message past the screen. Its length is told instead.
    std::wstring text = WithName(Texts.Text(AlbumNameRuleKey(rule)), Name);
    text = classlib::StringReplace(text, L"%n1", std::to_wstring(Name.size()), classlib::rfReplaceAll);
    text = classlib::StringReplace(text, L"%n2", std::to_wstring(kLongestAlbumName), classlib::rfReplaceAll);
    Host.MessageBox(text, MB_OK | MB_ICONWARNING);
    Host.FocusAlbumName();
    return true;
}

// Makes the album folder field's Folder with every level of it that does
// not exist yet, top down. A level that exists is not touched. False, with
// Failure the message, when one can't be made: a file where Folder or a
// level above it would be is named as a file; otherwise (a drive that does
// not exist, no right to make folders there) the message names the first
// folder that could not be made and the system's reason. Any thread.
bool MakeAlbumFolder(const std::wstring& Folder, const TTranslation& Texts, std::wstring& Failure)
{
    const auto fail = [&](const std::wstring& Level, DWORD Error) {
        // The system has no words of its own for a name that leads nowhere.
        const std::wstring reason = Error == ERROR_CANT_RESOLVE_FILENAME ? Texts.Text(L"strNameLeadsNowhere")
                                                                         : classlib::SysErrorMessage(Error);
        Failure = WithName(
            classlib::StringReplace(Texts.Text(L"msgAlbumFolderNotMade"), L"%f2", reason, classlib::rfReplaceAll),
            Level);
        return false;
    };
    // The levels go without a trailing backslash but for a root ("C:\"):
    // with one, a level that is a file would look missing.
    std::vector<std::wstring> missing;  // the deepest first
    for (std::wstring dir = classlib::ExcludeTrailingPathDelimiter(Folder);;) {
        const bool root = dir.empty() || dir == classlib::ExtractFileDrive(dir);
        const std::wstring level = root ? dir + L"\\" : dir;
        const DWORD attributes = ::GetFileAttributesW(ExtendedPath(level).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            // A file in the place of the folder itself, or of a level above
            // it: no album goes below it. Named as the file it is; the
            // system's own reason ("already exists", "path not found")
            // would contradict the folder's being missing.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                Failure = WithName(Texts.Text(L"msgAlbumFolderIsFile"), level);
                return false;
            }
            break;
        }
        missing.push_back(level);
        const std::wstring parent = classlib::ExcludeTrailingPathDelimiter(classlib::ExtractFileDir(dir));
        if (root || parent.size() >= dir.size()) break;  // a drive or share that is not there
        dir = parent;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (::CreateDirectoryW(ExtendedPath(*level).c_str(), nullptr)) continue;
        DWORD error = ::GetLastError();
        if (classlib::DirectoryExists(ExtendedPath(*level))) continue;  // made meanwhile
        // The name is taken, yet nothing can be found under it: a link that
        // leads in a loop (or to nothing), which no folder can be made in.
        if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) &&
            ::GetFileAttributesW(ExtendedPath(*level).c_str()) == INVALID_FILE_ATTRIBUTES)
            error = ERROR_CANT_RESOLVE_FILENAME;
        return fail(*level, error);
    }
    return true;
}

// Runs Work on a thread of its own while the window thread serves messages
// (at once when one comes, else every kServeInterval), so that the window
// answers however long Work takes; a cancel asked for meanwhile sets Stop,
// which Work may look at to end early. Work must not touch the host or the
// window. Tick, when given, runs on the window thread after each time
// messages were served (to show Work's progress). What Work raised is
// raised here once it is over.
void RunBesideWindow(TAlbumBuildHost& Host, std::atomic<bool>& Stop, const std::function<void()>& Work,
                     const std::function<void()>& Tick = {})
{
    std::exception_ptr error;
    std::atomic<bool> over{false};
    const classlib::TOwnedKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE done = event.Get();
    if (!done) classlib::RaiseLastOSError();
    std::thread worker([&] {
        try {
            Work();
        } catch (...) {
            error = std::current_exception();
        }
        over = true;
        ::SetEvent(done);
    });
    while (!over) {
        const DWORD waited = ::MsgWaitForMultipleObjects(1, &done, FALSE, static_cast<DWORD>(kServeInterval.count()),
                                                         QS_ALLINPUT);
        if (waited == WAIT_OBJECT_0) break;
        Host.ProcessMessages();
        if (Host.CancelRequested == 1) Stop = true;
        if (Tick) Tick();
    }
    worker.join();
    if (Host.CancelRequested == 1) Stop = true;
    if (error) std::rethrow_exception(error);
}

// The user's files that the build's staging moved, kept or put back on its
// way (completing a dead build's swap, clearing the helper folders beside
// the album, its own swap: TAlbumStaging::UsersFiles), told once: after the
// message that ends the build, or in a message of their own when none does
// (a question answered No, a failure raised).
class TUsersFilesNote {
public:
    TUsersFilesNote(const TAlbumStaging& Staging, const TTranslation& Texts) : staging_(Staging), texts_(Texts) {}

    // Sends the message that ends the build, Lead and the lists of Parts
    // (ReportText), with the lists of the user's files after them; Flags'
    // icon becomes a warning when any are named (an error stays one).
    int Tell(TAlbumBuildHost& Host, const std::wstring& Lead, UINT Flags, std::vector<TReportPart> Parts = {})
    {
        told_ = true;
        const TUsersFiles& users = staging_.UsersFiles();
        if (!users.Empty() && (Flags & MB_ICONMASK) != MB_ICONERROR) Flags = (Flags & ~MB_ICONMASK) | MB_ICONWARNING;
        for (TReportPart& part : UsersFilesParts(users, texts_)) Parts.push_back(std::move(part));
        TReportLimits limits;
        limits.Rows = ReportRowsOnScreen();
        return Host.MessageBox(ReportText(Lead, Parts, texts_.Text(L"msgAndMore"), limits), Flags);
    }
    // Names the user's files in a message of their own, unless a message
    // told them already.
    void TellAlone(TAlbumBuildHost& Host)
    {
        if (told_) return;
        told_ = true;
        TReportLimits limits;
        limits.Rows = ReportRowsOnScreen();
        const std::wstring text =
            ReportText(L"", UsersFilesParts(staging_.UsersFiles(), texts_), texts_.Text(L"msgAndMore"), limits);
        if (!text.empty()) Host.MessageBox(text, MB_OK | MB_ICONWARNING);
    }

private:
    const TAlbumStaging& staging_;
    const TTranslation& texts_;
    bool told_ = false;
};

// Names Kept, the user's files that the last worker of a cancelled build
// kept from its work folder once the build's message was told, in a message
// of their own on the window thread (or to the test's hook). Any thread.
void TellLateUsersFiles(const std::vector<std::wstring>& Kept, const TTranslation& Texts)
{
    TUsersFiles users;
    users.FromWork = Kept;
    TReportLimits limits;
    limits.Rows = ReportRowsOnScreen();
    const std::wstring text = ReportText(L"", UsersFilesParts(users, Texts), Texts.Text(L"msgAndMore"), limits);
    if (const TLateUsersFilesCall call = lateUsersFilesCall.load()) {
        call(text);
        return;
    }
    classlib::TThread::Queue(nullptr, [text] {
        ::MessageBoxW(::GetActiveWindow(), text.c_str(), kMessageCaption, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
    });
}

// The closing message of a build that did not put an album in place: a
// cancelled one, or one of which no picture could be read; Users names the
// user's files the build came upon. EndingWork: the work folder that a
// worker of the cancelled build, still reading, holds as the message is
// shown ("" none): the message says that it stays until that read ends.
void ReportNothingPublished(bool Cancelled, bool HadAlbum, const std::wstring& AlbumName,
                            const std::wstring& EndingWork, const std::vector<TAlbumRow>& Rows,
                            TUsersFilesNote& Users, const TTranslation& Texts, TAlbumBuildHost& Host)
{
    if (Cancelled && !EndingWork.empty()) {
        Users.Tell(Host,
                   WithName(classlib::StringReplace(Texts.Text(L"msgCancelledEnding"), L"%f2", EndingWork,
                                                    classlib::rfReplaceAll),
                            AlbumName),
                   MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (Cancelled) {
        Users.Tell(Host, WithName(Texts.Text(HadAlbum ? L"msgCancelledKept" : L"msgCancelledNone"), AlbumName),
                   MB_OK | MB_ICONINFORMATION);
        return;
    }
    TReportPart skipped{Texts.Text(L"msgNothingBuilt"), {}, true};
    for (const TAlbumRow& row : Rows) skipped.Lines.push_back(ReportFileLine(row.Path, row.SkipReason));
    Users.Tell(Host, L"", MB_OK | MB_ICONWARNING, {std::move(skipped)});
}

TAlbumPageOptions PageOptionsOf(const TSettings& Settings)
{
    TAlbumPageOptions options;
    options.BckgrCol = Settings.BckgrCol;
    options.CellCol = Settings.CellCol;
    options.TxtCol = Settings.TxtCol;
    options.FNCol = Settings.FNCol;
    options.MaxTh = Settings.MaxTh;
    options.ColumnsNr = Settings.ColumnsNr;
    options.RowsNr = Settings.RowsNr;
    options.S_indx = Settings.S_indx;
    return options;
}

// Between DisableControls and the end of the build, on every way out
// (including exceptions): progress bars hidden, cancel flag cleared, controls
// and status text restored.
class TRunningScope {
public:
    explicit TRunningScope(TAlbumBuildHost& Host) : host_(Host) { host_.DisableControls(); }
    ~TRunningScope()
    {
        try {
            host_.ShowBuildProgress(false);
            host_.SetCancellable(true);
            host_.CancelRequested = 0;
            host_.RestoreControls();
            host_.SetStatusText(std::wstring());
        } catch (...) {
        }
    }
    TRunningScope(const TRunningScope&) = delete;
    TRunningScope& operator=(const TRunningScope&) = delete;

private:
    TAlbumBuildHost& host_;
};

// What the two progress bars show at one moment (TBuildProgress).
struct TBuildProgressView {
    std::size_t Done = 0;
    int Step = 0;
    // The photo the build waits for waits for memory while reads outside
    // the build (a preview's, the facts of files being added) hold some.
    bool WaitsOutside = false;
};

// How often a worker waiting for memory looks again without being woken:
// memory given back by reads outside the build (the previews, the facts of
// files being added, the workers of a stopped build) wakes no worker.
constexpr std::chrono::milliseconds kMemoryLook{50};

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
                    std::thread([pipeline, w, counted = std::move(counted)]() mutable {
                        pipeline->Run(w);
                        pipeline.reset();
                        counted.reset();
                    }).detach();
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
    TPhotoPipeline(const TPhotoPipeline&) = delete;
    TPhotoPipeline& operator=(const TPhotoPipeline&) = delete;

    // What the progress bars show now.
    TBuildProgressView Progress()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return View();
    }

    // Photo Index's result, once its work is done (Index is the photo after
    // the last one taken). Meanwhile Serve gets the progress of the whole
    // work at least every Interval, whenever a photo is done, and once more
    // when photo Index is. Nothing when the work was stopped (Stop) before
    // the photo was taken.
    std::optional<TPhotoResult> Take(std::size_t Index, const std::function<void(const TBuildProgressView&)>& Serve,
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

    // Stops the work (see the class comment); any thread. The memory the
    // workers hold stays charged to the budget until they end.
    void Stop()
    {
        stopRequest_.store(true);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        workChanged_.notify_all();
        doneChanged_.notify_all();
    }

    // Every worker has ended.
    bool Ended()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    // Set (manual reset) once every worker has ended; nullptr when it could
    // not be made (then poll Ended).
    HANDLE EndedEvent() const { return endedEvent_.Get(); }

    // After Stop: Work runs on the thread of the last worker to end, once it
    // has. False (Work dropped) when every worker has ended already.
    bool HandOver(std::function<void()> Work)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return false;
        afterWork_ = std::move(Work);
        return true;
    }

    // The phase times and time lines of all workers, once they have ended.
    void AddTimes(TAlbumBuildTimes& Times)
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

private:
    struct TSlot {
        bool Done = false;
        TPhotoResult Result;
    };

    TPhotoPipeline(std::vector<TPhotoJob> Jobs, const TSettings& Settings, const TTranslation& Texts, int Workers,
                   std::size_t Ahead, int64_t Memory, const LARGE_INTEGER& Origin)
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

    static void Add(TAlbumBlockCounts& Sum, const TAlbumBlockCounts& Counts)
    {
        Sum.FreshBlocks += Counts.FreshBlocks;
        Sum.FreshBytes += Counts.FreshBytes;
        Sum.ReusedBlocks += Counts.ReusedBlocks;
        Sum.ReusedBytes += Counts.ReusedBytes;
    }
    struct TReportContext {
        TPhotoPipeline* Pipeline;
        std::size_t Index;
    };

    static void OnProgress(void* Context, int Percent)
    {
        auto* c = static_cast<TReportContext*>(Context);
        std::lock_guard<std::mutex> lock(c->Pipeline->mutex_);
        c->Pipeline->progress_.Moved(c->Index, Percent);
    }

    // What the bars show, and whether the single reader waits behind reads
    // outside the build. Under mutex_.
    TBuildProgressView View() const
    {
        TBuildProgressView view{progress_.DoneCount(), progress_.StepPercent()};
        if (single_ && charges_[*single_].Waits()) {
            int64_t ours = idleLibrary_.Bytes();
            for (const TReadCharge& charge : charges_) ours += charge.Bytes();
            view.WaitsOutside = budget_->Charged() > ours;
        }
        return view;
    }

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
               bool& Single)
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

    // The single reader is on another worker than Worker and waits for
    // memory now. Under mutex_.
    bool SingleWaits(std::size_t Worker) const
    {
        return single_ && *single_ != Worker && charges_[*single_].Waits();
    }

    // Worker W waits until it may be the single reader, and is; false when
    // the work was stopped first. It holds nothing of the budget meanwhile.
    bool BecomeSingle(std::size_t W)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && single_) workChanged_.wait_for(lock, kMemoryLook);
        if (stop_) return false;
        single_ = W;
        return true;
    }

    // Worker W's takes wait for room from now on: it is the single reader.
    // While it waits, the pool's idle blocks are freed for it.
    void WaitForRoom(std::size_t W)
    {
        charges_[W].WaitForRoom(&stopRequest_, [this] {
            if (jpegMemory_.IdleBytes() > 0) jpegMemory_.FreeIdle();
        });
    }

    // Worker W, the single reader, is one no more.
    void EndSingle(std::size_t W)
    {
        charges_[W].StopWaitingForRoom();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (single_ == W) single_.reset();
        }
        workChanged_.notify_all();
    }

    // Worker's share of the image memory: Images of its own, and Library
    // set aside for the JPEG library's buffers of its photo, which come
    // from the pool the workers share; the pool keeps idle blocks only
    // within what the workers' own memory leaves free. Under mutex_.
    void Hold(std::size_t Worker, int64_t Images, int64_t Library)
    {
        memory_ += Images - held_[Worker] + Library - library_[Worker];
        libraryTotal_ += Library - library_[Worker];
        held_[Worker] = Images;
        library_[Worker] = Library;
        charges_[Worker].Set(Images + Library);
        jpegMemory_.SetLimit(memoryLimit_ - (memory_ - libraryTotal_));
    }

    // A worker's thread.
    void Run(int Worker)
    {
        try {
            Work(Worker);
        } catch (...) {
            // Only the photos' work raises, and Work keeps that for the turn.
        }
        Leave(static_cast<std::size_t>(Worker));
    }

    // A worker (or, with none, the start's share) leaves the work: its
    // memory is given back and the last one runs what was handed over.
    void Leave(std::optional<std::size_t> Worker)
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

    void Work(int Worker)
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

    // Waits until the lookahead lets worker W start a photo, and picks it
    // (Index); false when the work ends: stopped, or every photo done. A
    // worker that gave its photo back waits until the photo in turn no
    // longer waits for memory. Once every photo is started a worker still
    // stays until all are done: a photo being made may yet be given back
    // (Admit) and must find a worker (the workers that had left meanwhile
    // left the build waiting for it for ever). While it waits, a worker
    // gives back what it keeps for the next photo whenever another waits
    // for memory.
    bool WaitForWork(std::size_t W, TPhotoMaker& Maker, std::size_t& Index)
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

    // Makes photo Index on worker W into Result. A photo whose work had a
    // take refused is made once more, as the single reader (Admit): with
    // nothing kept beside it, let in with what the refused take would have
    // held, its takes waiting for room instead of being refused, so it is
    // never made a third time. Refused again (beyond the whole budget, or
    // stopped), it is left out for its cost, with the reason a read refused
    // so gives. (A first run refused beyond the budget is run once more as
    // well: what the worker kept, or left, may have made it so.)
    void MakeCharged(std::size_t W, std::size_t Index, TPhotoMaker& Maker, TPhotoResult& Result)
    {
        int64_t least = 0;
        bool single = false;
        for (bool again = false;; again = true) {
            charges_[W].ClearRefused();
            Result = TPhotoResult();
            try {
                Maker.Make(jobs_[Index], Index, Result, [&](const TPhotoMaker::TMemoryNeed& Need) {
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

    // Once the lookahead reaches the end of the list, the sizes of the files
    // not started yet, taken once, by one worker, outside the lock (a slow
    // drive holds up no other thread). A photo not measured counts as empty.
    void MeasureLastPhotos()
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

    // The photo to start next, under mutex_ (one is left in the lookahead):
    // the first one not started; but of the last photos of the list (the
    // lookahead reaching its end), once the photo in turn is started, the
    // largest file, the first of equals. Large photos left for the end would
    // keep one worker busy while the others have nothing left to do; the
    // photo in turn left for later would keep the window thread waiting.
    std::size_t PickNext()
    {
        std::size_t pick = next_;
        if (next_ > taken_ && taken_ + ahead_ >= jobs_.size())
            for (std::size_t i = next_ + 1; i < jobs_.size(); ++i)
                if (!started_[i] && sizes_[i] > sizes_[pick]) pick = i;
        started_[pick] = true;
        while (next_ < jobs_.size() && started_[next_]) ++next_;
        return pick;
    }

    // First, so that it ends last: tells the test's hook once everything
    // else of the pipeline is freed.
    struct TFreedNotice {
        ~TFreedNotice()
        {
            if (const TPhotoWorkFreedCall hook = photoWorkFreed.load()) hook();
        }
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
int UsableProcessors()
{
    DWORD_PTR process = 0, system = 0;
    int count = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1) ++count;
    if (count == 0) count = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(count, 1);
}

// Puts a photo's written file in place as FileName, or raises why it could
// not be written (Error) or moved there, as writing it there would have.
// True when it was put there (nothing written: false).
bool PlaceOutput(TPartFile& Part, const std::exception_ptr& Error, const std::wstring& FileName)
{
    if (Error) std::rethrow_exception(Error);
    if (!Part.Written()) return false;
    if (Part.PutInPlace(FileName)) return true;
    const DWORD code = ::GetLastError();
    throw classlib::EFCreateError(
        classlib::Format(L"Cannot create file \"%s\". %s", FileName, classlib::SysErrorMessage(code)), FileName, code);
}

// The window thread's part of a row's turn: the files put in place (each
// listed in Staging as the build's; a name given up leaves its list) and the
// row rewritten from the work's result. False when the image could not be
// read.
bool FinishImage(const TPhotoJob& Job, TPhotoResult& Result, TAlbumRow& Row, int Number, TAlbumStaging& Staging)
{
    const std::size_t work = Staging.WorkPath().size();
    const auto placed = [&](const std::wstring& File) { Staging.Wrote(File.substr(work)); };
    const auto drop = [&](const std::wstring& File) {
        TPartFile::DropClaim(File);
        Staging.Forget(File.substr(work));
    };
    Row.Incomplete = Result.Incomplete;
    Row.ProfileLeftOut = Result.ProfileLeftOut;
    if (!Result.Loaded) {
        Row.Checked = false;
        Row.SkipReason = Result.SkipReason;
        Row.ReadStamp = Result.ReadStamp;
        drop(Job.ImageFile);
        drop(Job.ThumbnailFile);
        return false;
    }
    if (Result.CopySource) {
        // A failed copy is left out, as the platform's file copy was.
        if (Result.Image.Written() && Result.Image.PutInPlace(Job.ImageFile))
            placed(Job.ImageFile);
        else
            drop(Job.ImageFile);
    } else if (PlaceOutput(Result.Image, Result.ImageError, Job.ImageFile)) {
        placed(Job.ImageFile);
    }
    if (PlaceOutput(Result.Thumbnail, Result.ThumbnailError, Job.ThumbnailFile)) placed(Job.ThumbnailFile);
    if (Result.Error) std::rethrow_exception(Result.Error);

    const std::wstring rotation = Row.SubItem(siRotation);
    const std::wstring title = Row.SubItem(siTitle);
    const std::wstring description = Row.SubItem(siDescription);
    Row.SubItems = {rotation,
                    std::to_wstring(Number),
                    std::to_wstring(Result.ThumbnailWidth),
                    std::to_wstring(Result.ThumbnailHeight),
                    title,
                    description};
    return true;
}

}  // namespace

// ---- host defaults ----------------------------------------------------------

int TAlbumBuildHost::MessageBox(const std::wstring& Text, UINT Flags)
{
    return ::MessageBoxW(OwnerWindow(), Text.c_str(), kMessageCaption, Flags);
}

void TAlbumBuildHost::ProcessMessages()
{
    if (classlib::Application) {
        classlib::Application->ProcessMessages();
        return;
    }
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    classlib::CheckSynchronize(0);
}

void TAlbumBuildHost::OpenDocument(const std::wstring& FileName)
{
    ::ShellExecuteW(OwnerWindow(), nullptr, FileName.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- routines ---------------------------------------------------------------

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


std::wstring AlbumPathOf(const std::wstring& AlbumFolder, const std::wstring& AlbumName)
{
    return WithBackslash(WithBackslash(AlbumFolder) + AlbumName);
}

int PictureOrientation(const imaging::TIOParamsVals& Params)
{
    if (!Params.HasEXIF && Params.FileFormat != imaging::ffTIFF) return 1;
    const int orientation = Params.EXIFOrientation;
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

std::wstring RotationOfOrientation(int Orientation)
{
    switch (Orientation) {
    case 3:
    case 4: return L"180";
    case 6:
    case 7: return L"270";
    case 8:
    case 5: return L"90";
    default: return L"0";
    }
}

bool IsMirroredOrientation(int Orientation)
{
    return Orientation == 2 || Orientation == 4 || Orientation == 5 || Orientation == 7;
}

bool ReaderClaims(const std::wstring& FileName)
{
    try {
        imaging::TPxWideFileStream file(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
        if (!imaging::TImgIO::ReadingFormats(&file, std::wstring(), false).empty()) return true;
    } catch (...) {
        return true;
    }
    const imaging::TPxFileFormatInfo* row =
        imaging::PxFormatInfoByExtension(imaging::PxExtractFileExt(FileName, false));
    return row && !imaging::PxFormatKnownByContent(row->TypeNumber);
}

std::wstring SkippedRowText(const TAlbumRow& Row)
{
    return Row.SkipReason.empty() ? Row.Path : Row.Path + L": " + Row.SkipReason;
}

void CorrectGIF(const std::wstring& Source, const std::wstring& Dest, classlib::TColor TextColor,
                classlib::TColor CellColor)
{
    gif::TGIFImage image;
    image.LoadFromFile(Source);
    gif::TGIFColorMap* table = image.GetGlobalColorMap();
    table->SetColor(1, static_cast<gif::TGIFRGB>(classlib::ColorToRGB(TextColor)) & 0xFFFFFF);
    table->SetColor(2, static_cast<gif::TGIFRGB>(classlib::ColorToRGB(CellColor)) & 0xFFFFFF);
    image.SaveToFile(Dest);
}

bool FitSize(int Width, int Height, int MaxWidth, int MaxHeight, int& NewWidth, int& NewHeight)
{
    NewWidth = Width;
    NewHeight = Height;
    if (Width == 0 || Height == 0 || (Width <= MaxWidth && Height <= MaxHeight)) return false;
    const double ratio = static_cast<double>(Width) / Height;
    const double boxRatio = static_cast<double>(MaxWidth) / MaxHeight;
    if (boxRatio > ratio) {
        NewHeight = MaxHeight;
        NewWidth = static_cast<int>(classlib::Round(ratio * MaxHeight));
    } else {
        NewWidth = MaxWidth;
        NewHeight = static_cast<int>(classlib::Round(MaxWidth / ratio));
    }
    // A very long, thin image must not lose a side altogether.
    if (NewWidth < 1) NewWidth = 1;
    if (NewHeight < 1) NewHeight = 1;
    return true;
}

void ResizeToWH(imaging::TImgView* View, int MaxWidth, int MaxHeight)
{
    imaging::TPxBitmap* image = View->GetPxBitmap();
    int width = 0, height = 0;
    if (!FitSize(image->GetWidth(), image->GetHeight(), MaxWidth, MaxHeight, width, height)) return;
    View->GetProc()->Resample(width, height, imaging::rfFastLinear);
}

// ---- the album's files --------------------------------------------------------

namespace {

// The files a build of Rows writes into the album folder (relative paths),
// Names being the rows' output names: Pages index pages, every row's copy
// and thumbnail (WrittenOnly: of the rows marked as written), the
// navigation pictures and the viewer's files.
std::vector<std::wstring> AlbumFileNames(const std::vector<std::wstring>& Names, const std::vector<TAlbumRow>& Rows,
                                         bool WrittenOnly, std::size_t Pages, const std::wstring& ProgramFolder)
{
    std::vector<std::wstring> files = {L"index.html"};
    for (std::size_t page = 2; page <= Pages; ++page)
        files.push_back(L"index" + std::to_wstring(page) + L".html");
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        if (WrittenOnly && !Rows[i].Checked) continue;
        files.push_back(L"Images\\" + Names[i]);
        files.push_back(L"Thumbnails\\tn_" + Names[i]);
    }
    for (const wchar_t* picture : kNavigationPictures) files.push_back(std::wstring(picture) + L".gif");
    for (const wchar_t* picture : kDisabledPictures) files.push_back(picture);
    for (const std::wstring& file : FilesBelow(ProgramFolder + L"viewer")) files.push_back(L"viewer\\" + file);
    return files;
}

// The pages Count rows fill at most.
std::size_t MostPages(std::size_t Count, const TSettings& Settings)
{
    const std::size_t perPage = static_cast<std::size_t>(std::max(1, Settings.ColumnsNr * Settings.RowsNr));
    return (Count + perPage - 1) / perPage;
}

std::wstring NameList(const std::wstring& Folder, const std::vector<std::wstring>& Names)
{
    std::wstring list;
    for (const std::wstring& name : Names) list += L"\r\n" + Folder + name;
    return list;
}

// Thrown by ClaimOutputNames when a cancel stops it.
struct TClaimsStopped {};

// The output names of Rows, each taken in the work folder for its copy and
// its thumbnail, so that no two outputs share a file whatever names the
// file system takes for one. Raises TClaimsStopped once Stop is set; the
// names taken so far stay in the work folder, which the caller discards.
std::vector<std::wstring> ClaimOutputNames(TAlbumStaging& Staging, const std::vector<TAlbumRow>& Rows,
                                           const std::atomic<bool>& Stop)
{
    return OutputNamesOf(Rows, [&](const std::wstring& Name) {
        if (Stop) throw TClaimsStopped();
        if (!Staging.ClaimName(L"Images\\" + Name)) return false;
        if (Staging.ClaimName(L"Thumbnails\\tn_" + Name)) return true;
        TPartFile::DropClaim(Staging.WorkPath() + L"Images\\" + Name);
        Staging.Forget(L"Images\\" + Name);
        return false;
    });
}

// Asks what the album folder needs asked before anything is written into
// it, and refuses what must not be done: the question whether to build into
// a folder holding an album (naming, for a folder without a record, the
// files that would be replaced, and for one with a record, the build's files
// changed since), whether to replace pictures of the list that are the
// album's own files, and the files in the way. Declined or FilesInTheWay
// when the build must end; Completed to go on. A question whose Yes loses
// files the user made or changed has No as its default button, so that
// Enter alone keeps them; the plain rebuild of the program's own album
// keeps Yes.
TAlbumBuildOutcome AskAboutAlbumFolder(const TAlbumSurvey& Survey, const std::wstring& AlbumPath,
                                       const std::wstring& AlbumName, const TTranslation& Texts,
                                       TAlbumBuildHost& Host, TUsersFilesNote& Users)
{
    const auto ask = [&](const std::wstring& Text, UINT Default = MB_DEFBUTTON1) {
        if (Host.MessageBox(Text, MB_YESNO | MB_ICONQUESTION | Default) == IDYES) return true;
        Host.FocusAlbumName();
        return false;
    };
    // The question that names Files of the album folder (Intro holds their
    // count as "%n1"); those files are the user's or unknown, so No is its
    // default.
    const auto askNaming = [&](const wchar_t* Intro, const std::vector<std::wstring>& Files, const wchar_t* Ask) {
        std::vector<std::wstring> lines;
        for (const std::wstring& file : Files) lines.push_back(AlbumPath + file);
        const std::wstring intro = classlib::StringReplace(WithName(Texts.Text(Intro), AlbumName), L"%n1",
                                                           std::to_wstring(lines.size()), classlib::rfReplaceAll);
        return ask(FileReportText(intro, lines, Texts.Text(L"msgAndMore")) + L"\r\n\r\n" + Texts.Text(Ask),
                   MB_DEFBUTTON2);
    };
    if (!Survey.HasRecord && !Survey.Replaced.empty()) {
        if (!askNaming(L"msgReplaceUnrecorded", Survey.Replaced, L"msgReplaceUnrecordedAsk"))
            return TAlbumBuildOutcome::Declined;
    } else if (!Survey.Changed.empty()) {
        if (!askNaming(Survey.ChangeUnknown ? L"msgChangeUnknown" : L"msgChangedSinceBuild", Survey.Changed,
                       L"msgChangedAsk"))
            return TAlbumBuildOutcome::Declined;
    } else if (Survey.HoldsAlbumItems) {
        const wchar_t* key = Survey.HasAlbum ? L"msgAlbumExist" : L"msgAlbumFolderInUse";
        if (!ask(WithName(Texts.Text(key), AlbumName))) return TAlbumBuildOutcome::Declined;
    }
    if (!Survey.SourcesReplaced.empty() &&
        !ask(FileReportText(WithName(Texts.Text(L"msgSourcesInAlbum"), AlbumName), Survey.SourcesReplaced,
                            Texts.Text(L"msgAndMore")) +
                 L"\r\n\r\n" + Texts.Text(L"msgSourcesInAlbumAsk"),
             MB_DEFBUTTON2))
        return TAlbumBuildOutcome::Declined;
    if (!Survey.InTheWay.empty()) {
        Users.Tell(Host, Texts.Text(L"msgFilesInTheWay") + NameList(AlbumPath, Survey.InTheWay),
                   MB_OK | MB_ICONWARNING);
        Host.FocusAlbumName();
        return TAlbumBuildOutcome::FilesInTheWay;
    }
    return TAlbumBuildOutcome::Completed;
}

// A skipped row whose path is a folder, an empty file (0 bytes), or a file
// of a type no reader of the program takes, was skipped for that, whatever
// the reading said of it; the reader's reason stays for a file it took and
// could not read (damage). A file that is no longer the one that was read
// (another program rewrote it meanwhile) is not judged by what it holds
// now: it changed.
void NameSkipReasons(std::vector<TAlbumRow>& Rows, const TTranslation& Texts)
{
    for (TAlbumRow& row : Rows) {
        if (row.Checked || row.SkipReason.empty()) continue;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(row.Path.c_str(), GetFileExInfoStandard, &data)) continue;
        if (row.ReadStamp.Known && TFileStamp::Of(row.Path) != row.ReadStamp) {
            row.SkipReason = Texts.Text(L"strFileChanged");
            continue;
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            row.SkipReason = Texts.Text(L"strFolderNotPicture");
        else if (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0)
            row.SkipReason = Texts.Text(L"strFileEmpty");
        else if (!ReaderClaims(row.Path))
            row.SkipReason = Texts.Text(L"strTypeNotRead");
    }
}

}  // namespace

// ---- the build --------------------------------------------------------------

namespace {

// Makes the album's work folder ready (AlbumFolder.h): the album folder
// field's folder made, the work folder created beside the album folder,
// with "Images" and "Thumbnails", the rows' output names claimed in it, and
// the album folder surveyed, all off the window thread (RunBesideWindow);
// then the album folder is asked about. Completed to go on (Names and
// Survey filled); Cancelled when a cancel stopped it; otherwise the outcome
// that ends the build, its message shown (with the user's files Users
// names). What is made in the work folder stays for the caller to discard.
TAlbumBuildOutcome PrepareWorkFolder(TAlbumStaging& Staging, const TAlbumBuildInput& Input,
                                     const std::vector<TAlbumRow>& Rows, const TTranslation& Texts,
                                     TAlbumBuildHost& Host, TUsersFilesNote& Users, std::vector<std::wstring>& Names,
                                     TAlbumSurvey& Survey)
{
    const std::wstring albumPath = AlbumPathOf(Input.AlbumFolder, Input.AlbumName);
    std::wstring folderFailure;
    TStagingState state = TStagingState::Ready;
    bool folders = false, stopped = false, nameIsFile = false;
    std::atomic<bool> stop{false};
    RunBesideWindow(Host, stop, [&] {
        if (!MakeAlbumFolder(Input.AlbumFolder, Texts, folderFailure) || stop) return;
        // A file with the album's name, where its folder goes: the user's
        // to rename or move, or another album name to choose.
        const DWORD inPlace = ::GetFileAttributesW(ExtendedPath(classlib::ExcludeTrailingPathDelimiter(albumPath)).c_str());
        if (inPlace != INVALID_FILE_ATTRIBUTES && !(inPlace & FILE_ATTRIBUTE_DIRECTORY)) {
            nameIsFile = true;
            return;
        }
        state = Staging.Create();
        if (state != TStagingState::Ready) return;
        const std::wstring workPath = Staging.WorkPath();
        classlib::CreateDir(workPath + L"Images");
        classlib::CreateDir(workPath + L"Thumbnails");
        folders = classlib::DirectoryExists(workPath + L"Images") && classlib::DirectoryExists(workPath + L"Thumbnails");
        if (!folders) return;
        // From the first claim on, a file is the build's only as it wrote it.
        Staging.TrackBuildFiles();
        try {
            Names = ClaimOutputNames(Staging, Rows, stop);
        } catch (const TClaimsStopped&) {
            stopped = true;
            return;
        }
        if (stop) return;
        std::vector<std::wstring> sources;
        for (const TAlbumRow& row : Rows) sources.push_back(row.Path);
        // What the build may write, for what it would meet in the album folder.
        const std::vector<std::wstring> files = AlbumFileNames(
            Names, Rows, false, MostPages(Rows.size(), *Input.Settings), WithBackslash(Input.ProgramFolder));
        Survey = Staging.Survey(files, sources);
    });
    if (!folderFailure.empty()) {
        Host.MessageBox(folderFailure, MB_OK | MB_ICONERROR);
        return TAlbumBuildOutcome::NotWritable;
    }
    if (nameIsFile) {
        Host.MessageBox(WithName(Texts.Text(L"msgAlbumNameIsFile"), classlib::ExcludeTrailingPathDelimiter(albumPath)),
                        MB_OK | MB_ICONERROR);
        Host.FocusAlbumName();
        return TAlbumBuildOutcome::NotWritable;
    }
    if (state == TStagingState::NameTaken) {
        // Not the program's: named, and left as it is.
        Users.Tell(Host, WithName(Texts.Text(L"msgNameTakenBeside"), Staging.Failure()), MB_OK | MB_ICONWARNING);
        Host.FocusAlbumName();
        return TAlbumBuildOutcome::FilesInTheWay;
    }
    if (state != TStagingState::Ready) {
        const bool busy = state == TStagingState::Busy;
        // Past the lock, Create may have moved the user's files before it
        // failed.
        Users.Tell(Host,
                   busy ? WithName(Texts.Text(L"msgAlbumBusy"), albumPath)
                        : Texts.Text(L"msgCouldNotWrite") + L"\n\n" + Staging.Failure(),
                   MB_OK | (busy ? MB_ICONWARNING : MB_ICONERROR));
        return busy ? TAlbumBuildOutcome::Busy : TAlbumBuildOutcome::NotWritable;
    }
    if (stopped || stop) {
        // Nothing was looked at of the album folder yet but its page.
        const DWORD page = ::GetFileAttributesW(ExtendedPath(albumPath + L"index.html").c_str());
        Survey.HasAlbum = page != INVALID_FILE_ATTRIBUTES && !(page & FILE_ATTRIBUTE_DIRECTORY);
        return TAlbumBuildOutcome::Cancelled;
    }
    if (!folders) {
        Users.Tell(Host, Texts.Text(L"msgErrorCreateAlbum"), MB_OK | MB_ICONERROR);
        return TAlbumBuildOutcome::FoldersMissing;
    }
    return AskAboutAlbumFolder(Survey, albumPath, Input.AlbumName, Texts, Host, Users);
}

// The program's files of the album into Staging's work folder, each listed
// there as the build's: the navigation pictures recoloured to the album's
// colours, the disabled ones copied, and the viewer folder. False (its
// message shown, with the user's files Users names) when the viewer did not
// arrive.
bool CopyProgramFiles(const std::wstring& ProgramFolder, TAlbumStaging& Staging, const TSettings& Settings,
                      const TTranslation& Texts, TAlbumBuildHost& Host, TUsersFilesNote& Users)
{
    const std::wstring gifFolder = ProgramFolder + L"GIFs\\", workPath = Staging.WorkPath();
    for (const wchar_t* picture : kNavigationPictures) {
        CorrectGIF(gifFolder + picture + L".gif", workPath + picture + L".gif", Settings.TxtCol, Settings.CellCol);
        Staging.Wrote(std::wstring(picture) + L".gif");
    }
    for (const wchar_t* picture : kDisabledPictures) {
        ::CopyFileW((gifFolder + picture).c_str(), (workPath + picture).c_str(), FALSE);
        Staging.Wrote(picture);
    }
    std::wstring failed;
    const bool copied = CopyFiles(ProgramFolder + L"viewer", workPath + L"viewer", failed);
    Staging.WroteBelow(L"viewer");
    if (copied) return true;
    Users.Tell(Host, WithName(Texts.Text(L"msgViewerNotCopied"), failed), MB_OK | MB_ICONERROR);
    return false;
}

// How long a cancelled build waits, serving messages, for its workers to
// stop before it gives the window back and leaves its work folder to the
// last of them.
constexpr DWORD kStopWaitMs = 300;

// Serves messages (Serve) until every worker of Photos has ended, for at
// most Ms (INFINITE: no bound) and, unless AfterCancel, only until a cancel
// is asked for. True when they have ended.
bool WaitForWorkers(TPhotoPipeline& Photos, TAlbumBuildHost& Host, const std::function<void()>& Serve, DWORD Ms,
                    bool AfterCancel)
{
    const ULONGLONG start = ::GetTickCount64();
    const HANDLE ended = Photos.EndedEvent();
    while (!Photos.Ended()) {
        if (!AfterCancel && Host.CancelRequested == 1) return false;
        const ULONGLONG spent = ::GetTickCount64() - start;
        if (Ms != INFINITE && spent >= Ms) return false;
        const DWORD look = static_cast<DWORD>(kServeInterval.count());
        const DWORD wait = Ms == INFINITE ? look : static_cast<DWORD>(std::min<ULONGLONG>(look, Ms - spent));
        ::MsgWaitForMultipleObjects(ended ? 1 : 0, &ended, FALSE, wait, QS_ALLINPUT);
        Serve();
    }
    return true;
}

// How long the window thread waits for the photo in turn before the status
// text names it.
constexpr ULONGLONG kNameWaitMs = 500;

// The window thread's side of the image work: each row's photo taken from
// Photos in list order, its files put in place and the row rewritten
// (FinishImage), Serve called whenever it waits. A wait for one photo that
// lasts beyond kNameWaitMs names the photo in the status text (the file
// whose making holds the build) until it is taken. False when a cancel
// stopped it; ImageCount counts the images written.
bool TakePhotos(TPhotoPipeline& Photos, const std::vector<TPhotoJob>& Jobs, std::vector<TAlbumRow>& Rows,
                TAlbumStaging& Staging, TAlbumBuildHost& Host, const TTranslation& Texts,
                const std::function<void(const TBuildProgressView&)>& Serve, TPhaseClock& Clock, int& ImageCount)
{
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        Serve(Photos.Progress());
        if (Host.CancelRequested == 1) return false;
        Rows[i].Checked = true;
        Rows[i].SkipReason.clear();
        Rows[i].ReadStamp = {};
        const ULONGLONG waitStart = ::GetTickCount64();
        bool named = false;
        const auto serveNaming = [&](const TBuildProgressView& Now) {
            if (!named && ::GetTickCount64() - waitStart >= kNameWaitMs) {
                named = true;
                Host.SetStatusText(classlib::StringReplace(Texts.Text(L"msgWaitingForPicture"), L"%f",
                                                           classlib::ExtractFileName(Rows[i].Path),
                                                           classlib::rfReplaceAll) +
                                   L"  " + Texts.Text(L"msgESC"));
            }
            Serve(Now);
        };
        std::optional<TPhotoResult> photo = Photos.Take(i, serveNaming, kServeInterval);
        if (named) Host.SetStatusText(Texts.Text(L"msgESC"));
        Clock.Mark(TAlbumBuildActivity::WaitTurn);
        if (!photo) {
            Rows[i].Checked = false;
            return false;
        }
        if (FinishImage(Jobs[i], *photo, Rows[i], ImageCount + 1, Staging)) ++ImageCount;
        Clock.Mark(TAlbumBuildActivity::Finish);
    }
    return true;
}

// The image work: every row's photo made by the workers and its turn taken
// in list order (its files put in place under Names in Staging's work
// folder, the row rewritten, a skipped row's reason told in Texts), the
// progress shown and messages served meanwhile. Returns false when a cancel
// stopped it; ImageCount counts the images written. The window thread never
// waits for a worker that is still on a photo: a cancel stops the workers
// and waits for them only kStopWaitMs, serving messages; workers still
// running then (held by a reader that ignores its stop request) get the
// removal of the work folder to do once the last of them ends, and
// HandedOver is set (the caller must then leave the work folder alone).
bool MakeImages(const TAlbumBuildInput& Input, std::vector<TAlbumRow>& Rows, const std::vector<std::wstring>& Names,
                const std::shared_ptr<TAlbumStaging>& Staging, const TTranslation& Texts, TAlbumBuildHost& Host,
                int& ImageCount, bool& HandedOver)
{
    const std::wstring workPath = Staging->WorkPath();
    const std::size_t count = Rows.size();
    std::vector<TPhotoJob> jobs;
    jobs.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        jobs.push_back(TPhotoJob{Rows[i].Path, Rows[i].Rotation(), workPath + L"Images\\" + Names[i],
                                 workPath + L"Thumbnails\\tn_" + Names[i]});
    // Each worker holds one photo's images; finished photos (their files
    // written) wait for the window thread.
    const int most = Input.MostWorkers > 0 ? std::min(Input.MostWorkers, kMostWorkers) : kMostWorkers;
    const int workers = static_cast<int>(
        std::min<std::size_t>({static_cast<std::size_t>(std::min(UsableProcessors(), most)), count}));
    // The bars are shown and painted before the workers start: once they
    // take every processor, a whole window's paint waits for its turns.
    Host.SetPicturesDone(0, static_cast<int>(count));
    Host.ProcessMessages();
    LARGE_INTEGER origin;
    ::QueryPerformanceCounter(&origin);
    TAlbumBuildTimes windowTimes;
    TPhaseClock clock(windowTimes, origin, 0);
    const std::shared_ptr<TPhotoPipeline> photos =
        TPhotoPipeline::Start(jobs, *Input.Settings, Texts, workers, kAheadPerWorker * static_cast<std::size_t>(workers),
                              Input.PhotoMemory, origin);
    // However the image work ends, its workers are stopped; the work folder
    // is theirs to remove when one of them is still running.
    // Until then the build counts as ending (BuildEnding): a Start of the
    // same album waits for it rather than find its work folder held.
    const classlib::TOnExit stopWork([&] {
        photos->Stop();
        HandedOver = photos->HandOver(
            [staging = Staging, ending = std::make_shared<TEndingBuild>(Staging->AlbumPath()), texts = Texts]() mutable {
                // The build's messages are told by now, or being told on
                // the window thread, which named the user's files it found
                // (KeepUsersFiles): those that came since are named apart.
                const std::vector<std::wstring> kept = staging->Discard(false);
                staging.reset();
                ending.reset();
                if (!kept.empty()) TellLateUsersFiles(kept, texts);
            });
    });
    // The bars show what changed, then messages are served; a cancel stops
    // the photos in the work at once, not only before the next one (a big
    // photo's decoding takes seconds).
    TBuildProgressView shown{0, -1};
    // A wait behind reads outside the build is told to the host at once and
    // on the status bar once it has lasted a moment, until it ends.
    TOutsideMemoryWaitTeller outsideWait(Host, Texts);
    const auto serve = [&](const TBuildProgressView& Now) {
        clock.Mark(TAlbumBuildActivity::WaitTurn);
        if (Now.Done != shown.Done) Host.SetPicturesDone(static_cast<int>(Now.Done), static_cast<int>(count));
        if (Now.Step != shown.Step) Host.SetStepPercent(Now.Step);
        shown = Now;
        outsideWait.Look(Now.WaitsOutside);
        Host.ProcessMessages();
        if (Host.CancelRequested == 1) photos->Stop();
        clock.Mark(TAlbumBuildActivity::Messages);
    };

    const auto serveOnly = [&] { serve(photos->Progress()); };
    bool finished = true;
    try {
        finished = TakePhotos(*photos, jobs, Rows, *Staging, Host, Texts, serve, clock, ImageCount);
    } catch (...) {
        // A photo that failed ends the build: the workers get their moment to
        // stop too, so that a build that ends here leaves its work folder
        // behind only to a worker that does not stop.
        photos->Stop();
        try {
            WaitForWorkers(*photos, Host, serveOnly, kStopWaitMs, true);
        } catch (...) {
        }
        throw;
    }
    // Every photo taken, the workers have nothing left to do and end at
    // once; a cancel asked for meanwhile still stops the build. Stopped,
    // they are given a moment to end.
    photos->Stop();
    if (finished)
        finished = WaitForWorkers(*photos, Host, serveOnly, INFINITE, false);
    else
        WaitForWorkers(*photos, Host, serveOnly, kStopWaitMs, true);
    if (Input.Times && finished) {
        photos->AddTimes(*Input.Times);
        Input.Times->Timeline.insert(Input.Times->Timeline.end(), windowTimes.Timeline.begin(),
                                     windowTimes.Timeline.end());
        Input.Times->Seconds = SecondsSince(origin);
    }
    return finished;
}

// What putting a finished album in place came to; told once the window is
// given back.
struct TPlacing {
    enum TState { NotTried, Stopped, Missing, InTheWay, Failed, Placed };
    TState State = NotTried;
    std::vector<std::wstring> Files;  // Missing: the files that did not arrive; InTheWay: the files in the way
    bool Changed = false;             // InTheWay: they are the build's own, changed during the build
    std::wstring Reason;              // Failed: the system's reason
};

// The end of a finished build with at least one picture, beside the window
// thread (RunBesideWindow) with the second bar following it: the pages are
// written into the work folder, the files they need are checked, and the
// album is put in place. Stopped (nothing of the album folder touched) when
// a cancel came before the swap began; once it has begun it runs to its
// end, the host is told that it can no longer be cancelled and the status
// text says so.
TPlacing PlaceAlbum(TAlbumStaging& Staging, const TAlbumSurvey& Survey, const std::vector<std::wstring>& Names,
                    const TAlbumBuildInput& Input, const std::vector<TAlbumRow>& Rows, TAlbumBuildResult& Result,
                    const TTranslation& Texts, TAlbumBuildHost& Host)
{
    TPlacing placing;
    std::atomic<bool> stop{false};
    std::atomic<int> percent{0};
    int shown = -1;
    const auto show = [&] {
        const int now = percent;
        if (now == shown) return;
        shown = now;
        Host.SetStepPercent(now);
    };
    show();
    const TAlbumPages pages(PageOptionsOf(*Input.Settings), Rows, Names);
    const std::wstring workPath = Staging.WorkPath();
    RunBesideWindow(
        Host, stop,
        [&] {
            Result.PageCount = pages.WritePages(workPath, Input.AlbumName, Result.ImageCount, [&](int Done, int Pages) {
                Staging.Wrote(TAlbumPages::PageFileName(Done));
                percent = static_cast<int>(int64_t{Done} * 100 / Pages);
                return !stop;
            });
        },
        show);
    if (stop) {
        placing.State = TPlacing::Stopped;
        return placing;
    }

    std::vector<std::wstring> agreed = Survey.Replaced;
    agreed.insert(agreed.end(), Survey.Changed.begin(), Survey.Changed.end());
    TPublishProgress progress;
    bool begun = false, placed = false;
    percent = 0;
    const auto follow = [&] {
        if (!begun && progress.Begun) {
            begun = true;
            Host.SetCancellable(false);
            Host.SetStatusText(Texts.Text(L"msgPublishing"));
        }
        const int total = progress.Total;
        percent = total > 0 ? static_cast<int>(int64_t{progress.Done} * 100 / total) : 0;
        show();
    };
    try {
        RunBesideWindow(
            Host, stop,
            [&] {
                placing.Files = Staging.Missing(AlbumFileNames(Names, Rows, true,
                                                               static_cast<std::size_t>(Result.PageCount),
                                                               WithBackslash(Input.ProgramFolder)));
                if (placing.Files.empty() && !stop) placed = Staging.Publish(agreed, &stop, &progress);
            },
            follow);
    } catch (const EAlbumFilesInTheWay& e) {
        // Files that appeared or changed in the album folder while the
        // pictures were made, after the question about the folder.
        placing.State = TPlacing::InTheWay;
        placing.Files = e.Files;
        placing.Changed = e.Changed;
        return placing;
    } catch (const classlib::EInOutError& e) {
        placing.State = TPlacing::Failed;
        placing.Reason = e.Message();
        return placing;
    }
    follow();
    placing.State = !placing.Files.empty() ? TPlacing::Missing : placed ? TPlacing::Placed : TPlacing::Stopped;
    return placing;
}

// The closing message of a build whose image work is over (Result.Outcome
// Completed or Cancelled), once the window is given back: a cancelled
// build, or one of which no picture could be read, says so; a finished one
// says how putting it in place went, and the finished album is opened;
// each message names the user's files Users holds. The outcome, as
// Result.Outcome was or what stopped the publishing.
TAlbumBuildOutcome ReportBuild(const TPlacing& Placing, const TAlbumStaging& Staging, const TAlbumSurvey& Survey,
                               const TAlbumBuildInput& Input, const std::vector<TAlbumRow>& Rows, bool HandedOver,
                               TAlbumBuildResult& Result, const TTranslation& Texts, TAlbumBuildHost& Host,
                               TUsersFilesNote& Users)
{
    const bool cancelled = Result.Outcome == TAlbumBuildOutcome::Cancelled;
    if (cancelled || Result.ImageCount == 0) {
        Result.PageCount = 0;
        // Whether a worker still holds the work folder, as the message shows.
        const std::wstring ending =
            HandedOver && BuildEnding(Result.AlbumPath)
                ? classlib::ExcludeTrailingPathDelimiter(Result.AlbumPath) + L".velmo-new"
                : std::wstring();
        ReportNothingPublished(cancelled, Survey.HasAlbum, Input.AlbumName, ending, Rows, Users, Texts, Host);
        return Result.Outcome;
    }
    switch (Placing.State) {
    case TPlacing::Missing:
        Users.Tell(Host, Texts.Text(L"msgFilesMissing") + NameList(L"", Placing.Files), MB_OK | MB_ICONERROR);
        Result.PageCount = 0;
        return TAlbumBuildOutcome::FilesMissing;
    case TPlacing::InTheWay:
        Users.Tell(Host,
                   Texts.Text(Placing.Changed ? L"msgChangedDuringBuild" : L"msgFilesInTheWay") +
                       NameList(Result.AlbumPath, Placing.Files),
                   MB_OK | MB_ICONWARNING);
        return TAlbumBuildOutcome::NotPublished;
    case TPlacing::Failed:
        // What was moved is back; a file of the user's that went out with a
        // folder and lost its place meanwhile is kept beside the album.
        Users.Tell(Host,
                   WithName(classlib::StringReplace(Texts.Text(L"msgReplaceFailed"), L"%f2", Placing.Reason,
                                                    classlib::rfReplaceAll),
                            Result.AlbumPath),
                   MB_OK | MB_ICONERROR);
        return TAlbumBuildOutcome::NotPublished;
    default:
        break;
    }
    // The album is in place: the closing message names it, then what could
    // not be removed beside it, the pictures left out, those written
    // incomplete (damaged) and those written whole without their colour
    // profiles, and the user's files kept beside it or put back into it,
    // each kind under its own heading: every reason whole, the paths cut,
    // the whole within the screen.
    const std::wstring lead =
        Texts.Text(L"msgAlbumCreated") + L"\r\n" +
        classlib::StringReplace(classlib::StringReplace(Texts.Text(L"msgAlbumCreatedAt"), L"%n1",
                                                        std::to_wstring(Result.ImageCount), classlib::rfReplaceAll),
                                L"%f1", ReportLine(Result.AlbumPath, kReportLineChars), classlib::rfReplaceAll);
    TReportPart leftovers{Texts.Text(L"msgLeftoversStay"), {}, true},
        skipped{Texts.Text(L"msgSkippedPictures"), {}, true},
        incomplete{Texts.Text(L"msgIncompletePictures"), {}, true},
        profiles{Texts.Text(L"msgProfilesLeftOut"), {}, true};
    for (const TAlbumLeftover& left : Staging.Leftovers())
        leftovers.Lines.push_back(ReportFileLine(left.Path, left.Reason));
    // Each picture with what its heading does not say already, both ends of
    // both kept.
    for (const TAlbumRow& row : Rows) {
        if (!row.Checked)
            skipped.Lines.push_back(ReportFileLine(row.Path, row.SkipReason));
        else if (!row.Incomplete.empty())
            (row.ProfileLeftOut ? profiles : incomplete).Lines.push_back(ReportFileLine(row.Path, row.Incomplete));
    }
    const bool warn = !leftovers.Lines.empty() || !skipped.Lines.empty() || !incomplete.Lines.empty() ||
                      !profiles.Lines.empty();
    Users.Tell(Host, lead, MB_OK | (warn ? MB_ICONWARNING : MB_ICONINFORMATION),
               {std::move(leftovers), std::move(skipped), std::move(incomplete), std::move(profiles)});
    Host.OpenDocument(Result.AlbumPath + L"index.html");
    return Result.Outcome;
}

}  // namespace

void SetPhotoWorkFreedCall(TPhotoWorkFreedCall Call) { photoWorkFreed.store(Call); }
void SetPhotoWorkCall(TPhotoWorkCall Call) { photoWorkCall.store(Call); }
void SetLateUsersFilesCall(TLateUsersFilesCall Call) { lateUsersFilesCall.store(Call); }

TAlbumBuildResult BuildAlbum(const TAlbumBuildInput& Input, std::vector<TAlbumRow>& Rows, TAlbumBuildHost& Host)
{
    TAlbumBuildResult result;
    if (Rows.empty()) return result;
    if (!Input.Settings) throw classlib::EInvalidArgument(L"The album build needs the settings");
    const TSettings& settings = *Input.Settings;
    const TTranslation english;
    const TTranslation& texts = Input.Translation ? *Input.Translation : english;

    if (!Input.AlbumName.empty() && RefuseAlbumName(Input.AlbumName, texts, Host)) {
        result.Outcome = TAlbumBuildOutcome::NameRefused;
        return result;
    }
    result.AlbumPath = AlbumPathOf(Input.AlbumFolder, Input.AlbumName);

    // The album is written into a work folder of its own and takes the
    // place of the previous one only when it is finished (AlbumFolder.h).
    // The window is locked from the start on until the album is in place;
    // the work on the folders runs beside the window thread, which serves
    // messages meanwhile.
    // Shared with the workers of the image work: a cancelled build's work
    // folder is removed by the last of them when one is still running as the
    // build ends (MakeImages).
    const std::shared_ptr<TAlbumStaging> staging = std::make_shared<TAlbumStaging>(result.AlbumPath);
    // The user's files the staging moves, keeps or puts back on the way are
    // named once, whatever ends the build.
    TUsersFilesNote users(*staging, texts);
    std::vector<std::wstring> names;
    TAlbumSurvey survey;
    TPlacing placing;
    bool handedOver = false;
    try {
        {
            TRunningScope running(Host);
            Host.SetStatusText(texts.Text(L"msgESC"));
            // A cancelled build of this album whose worker still reads holds
            // its work folder: this one waits for it (Esc ends the wait).
            if (!WaitForEndingBuild(result.AlbumPath, texts, Host)) {
                result.Outcome = TAlbumBuildOutcome::Cancelled;
                return result;
            }
            result.Outcome = PrepareWorkFolder(*staging, Input, Rows, texts, Host, users, names, survey);
            if (result.Outcome == TAlbumBuildOutcome::Completed) {
                if (!CopyProgramFiles(WithBackslash(Input.ProgramFolder), *staging, settings, texts, Host, users)) {
                    result.Outcome = TAlbumBuildOutcome::FilesMissing;
                } else {
                    Host.ShowBuildProgress(true);
                    if (!MakeImages(Input, Rows, names, staging, texts, Host, result.ImageCount, handedOver)) {
                        result.Outcome = TAlbumBuildOutcome::Cancelled;
                    } else if (result.ImageCount > 0) {
                        placing = PlaceAlbum(*staging, survey, names, Input, Rows, result, texts, Host);
                        if (placing.State == TPlacing::Stopped) {
                            result.Outcome = TAlbumBuildOutcome::Cancelled;
                            result.PageCount = 0;
                        }
                    }
                }
            }
            // The skipped rows' reasons are found, and a build that puts no
            // album in place removes its work folder (a claim per output),
            // before the window is given back.
            const bool imagesDone =
                result.Outcome == TAlbumBuildOutcome::Completed || result.Outcome == TAlbumBuildOutcome::Cancelled;
            std::atomic<bool> ignored{false};
            RunBesideWindow(Host, ignored, [&] {
                if (imagesDone) NameSkipReasons(Rows, texts);
                // A worker still reading removes the work folder later; what
                // is not the build's is kept now, to be named with the rest.
                if (placing.State == TPlacing::Placed) return;
                if (handedOver)
                    staging->KeepUsersFiles();
                else
                    staging->Discard();
            });
        }
        if (result.Outcome == TAlbumBuildOutcome::Completed || result.Outcome == TAlbumBuildOutcome::Cancelled)
            result.Outcome =
                ReportBuild(placing, *staging, survey, Input, Rows, handedOver, result, texts, Host, users);
    } catch (...) {
        // The failure is told by the caller; the build's files are removed
        // and what the staging did with the user's files (those found in
        // the work folder among them) is told first.
        try {
            if (handedOver)
                staging->KeepUsersFiles();
            else
                staging->Discard();
        } catch (...) {
        }
        users.TellAlone(Host);
        throw;
    }
    // A question answered No ends the build without a message of its own.
    users.TellAlone(Host);
    return result;
}

}  // namespace album
