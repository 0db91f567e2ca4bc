#include "app/AlbumBuild.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/AlbumFolder.h"
#include "app/AlbumPages.h"
#include "app/BuildMessages.h"
#include "app/EndingBuilds.h"
#include "app/MemoryWait.h"
#include "app/PhotoMaker.h"
#include "app/PhotoPipeline.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "app/untReport.h"
#include "classlib/Exceptions.h"
#include "classlib/Forms.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/WinHandles.h"
#include "gif/GIFImage.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/views/view/ImgView.h"

namespace album {

namespace {

// Photos worked on at once at most (each worker holds one decoded photo).
constexpr int kMostWorkers = 8;
// Photos that may be finished ahead of the window thread, per worker: enough
// that the workers go on past a large photo the window thread waits for (a
// progressive photo of 15 megapixels takes as long as eight of 4 megapixels).
constexpr std::size_t kAheadPerWorker = 6;

const wchar_t* const kNavigationPictures[] = {L"first", L"prev", L"next", L"last", L"index"};
const wchar_t* const kDisabledPictures[] = {L"first_d.gif", L"prev_d.gif", L"next_d.gif", L"last_d.gif"};

std::wstring WithBackslash(std::wstring Path)
{
    if (Path.empty() || Path.back() != L'\\') Path += L'\\';
    return Path;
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

// Raises why FileName could not be made, as making it would have (Code: the
// system's error).
[[noreturn]] void RaiseNotCreated(const std::wstring& FileName, DWORD Code)
{
    throw classlib::EFCreateError(
        classlib::Format(L"Cannot create file \"%s\". %s", FileName, classlib::SysErrorMessage(Code)), FileName, Code);
}

// Puts a photo's written file (if any) in place as FileName (a full path in
// Staging's work folder), or raises why it could not be written (Error) or
// put there, as writing it there would have.
void PlaceOutput(TAlbumStaging& Staging, TPartFile& Part, const std::exception_ptr& Error, const std::wstring& FileName)
{
    if (Error) std::rethrow_exception(Error);
    if (!Part.Written()) return;
    if (!Staging.PutInPlace(Part.Handle(), FileName.substr(Staging.WorkPath().size())))
        RaiseNotCreated(FileName, ::GetLastError());
    Part.Placed();
}

// The window thread's part of a row's turn: the files put in place (each
// listed in Staging as the build's before it takes its name; a name given
// up is no longer published) and the row rewritten from the work's result.
// False when the image could not be read.
bool FinishImage(const TPhotoJob& Job, TPhotoResult& Result, TAlbumRow& Row, int Number, TAlbumStaging& Staging)
{
    const std::size_t work = Staging.WorkPath().size();
    const auto drop = [&](const std::wstring& File) { Staging.GiveUp(File.substr(work)); };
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
        if (Result.Image.Written() && Staging.PutInPlace(Result.Image.Handle(), Job.ImageFile.substr(work)))
            Result.Image.Placed();
        else
            drop(Job.ImageFile);
    } else {
        PlaceOutput(Staging, Result.Image, Result.ImageError, Job.ImageFile);
    }
    PlaceOutput(Staging, Result.Thumbnail, Result.ThumbnailError, Job.ThumbnailFile);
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


std::wstring AlbumPathOf(const std::wstring& AlbumFolder, const std::wstring& AlbumName)
{
    return WithBackslash(WithBackslash(AlbumFolder) + AlbumName);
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
                classlib::TColor CellColor, const std::wstring& Shown)
{
    gif::TGIFImage image;
    image.LoadFromFile(Source);
    gif::TGIFColorMap* table = image.GetGlobalColorMap();
    table->SetColor(1, static_cast<gif::TGIFRGB>(classlib::ColorToRGB(TextColor)) & 0xFFFFFF);
    table->SetColor(2, static_cast<gif::TGIFRGB>(classlib::ColorToRGB(CellColor)) & 0xFFFFFF);
    // Encoded whole, then written as the album's other pictures are: a full
    // disk is told with the picture's name, and nothing of it stays.
    classlib::TMemoryStream bytes;
    image.SaveToStream(&bytes);
    const std::wstring named = Shown.empty() ? Dest : Shown;
    const HANDLE made = ::CreateFileW(ExtendedPath(Dest).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) RaiseNotCreated(named, ::GetLastError());
    const classlib::TOwnedKernelHandle file(made);
    if (const DWORD error = WriteOutputBytes(file.Get(), bytes.GetMemory(), bytes.GetSize())) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        ::SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof(dispose));
        RaiseNotCreated(named, error);
    }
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
        Staging.GiveUp(L"Images\\" + Name);
        return false;
    });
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
// there as the build's before it takes its name: the navigation pictures
// recoloured to the album's colours, the disabled ones copied, and the
// viewer folder. False (its message shown, with the user's files Users
// names) when the viewer did not arrive.
bool CopyProgramFiles(const std::wstring& ProgramFolder, TAlbumStaging& Staging, const TSettings& Settings,
                      const TTranslation& Texts, TAlbumBuildHost& Host, TUsersFilesNote& Users)
{
    const std::wstring gifFolder = ProgramFolder + L"GIFs\\";
    for (const wchar_t* picture : kNavigationPictures) {
        // Recoloured under a passing name: what a failure leaves of it is
        // the build's.
        const std::wstring passing = Staging.PassingFile(), name = std::wstring(picture) + L".gif";
        CorrectGIF(gifFolder + name, passing, Settings.TxtCol, Settings.CellCol, Staging.WorkPath() + name);
        if (!Staging.PutInPlace(passing, name, true)) {
            const DWORD code = ::GetLastError();
            ::DeleteFileW(passing.c_str());
            RaiseNotCreated(Staging.WorkPath() + name, code);
        }
    }
    // A failed copy is left out, as the platform's file copy was.
    for (const wchar_t* picture : kDisabledPictures) Staging.Copy(gifFolder + picture, picture);
    std::wstring failed;
    if (Staging.CopyFolder(ProgramFolder + L"viewer", L"viewer", failed)) return true;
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
                                 workPath + L"Thumbnails\\tn_" + Names[i], Staging->PassingFile(),
                                 Staging->PassingFile()});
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
                // (KeepUsersFiles): those that came since are named apart;
                // once the program's window is gone, by its next start.
                std::vector<std::wstring> kept;
                if (BuildMessagesEnded())
                    staging->LeaveForNextStart();
                else
                    kept = staging->Discard(false);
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
    RunBesideWindow(
        Host, stop,
        [&] {
            const auto put = [&](const std::wstring& FileName, const std::wstring& Text) {
                Staging.Write(FileName, classlib::WideToUtf8(Text));
            };
            Result.PageCount = pages.WritePages(put, Input.AlbumName, Result.ImageCount, [&](int Done, int Pages) {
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

}  // namespace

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
