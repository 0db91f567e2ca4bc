// The album build: turns the album list into an album folder holding a JPEG
// copy of every picture ("Images"), a JPEG thumbnail of every picture
// ("Thumbnails\tn_<name>.jpg"), the navigation pictures recoloured to the
// album's colours, a copy of the program's "viewer" folder and the index
// pages (AlbumPages.h).
//
// BuildAlbum runs on the user-interface thread and talks to the main window
// only through TAlbumBuildHost, always from that thread: message boxes, the
// status text, the enabled state of the controls, the two build progress
// bars, message processing (once per image, at every progress report and
// while it waits for a photo), the cancel flag and the opening of the
// finished album. Tests replace the host to answer the questions and to
// look at what the build reported.
//
// Threads: the photos are read, decoded, fitted, turned and encoded by
// worker threads, one photo per worker, a bounded number of photos ahead of
// the one in turn and within a budget of image memory sized from each
// photo's parameters; each photo's file is opened and read once, its format
// found once, and both of its files are made from the one decoded image and
// written by the worker under passing names (TAlbumStaging::PassingFile),
// which are the build's whatever ends it. The user-interface thread takes the photos in list order and
// does everything the user sees: the count of pictures done (by any worker,
// in any order), the progress of one picture's work (TBuildProgress), the
// files moved to their names, the row rewritten, the cancel flag looked at
// between images and while it waits; while it waits for a photo it serves
// messages at least every 15 ms. No wait of the build lasts for ever: the
// photo in turn is always let into the image memory and always in the
// work, whatever the photos after it need. A cancel stops the build at
// once: the photos in the work stop at their next progress report (their
// I/O objects get the build's stop request), the photo in turn is not
// finished, and the passing files of the photos not finished are removed,
// so nothing of them is written. The window thread never waits for a
// worker that goes on with a photo: a worker held by a reader that ignores
// its stop request is left to end on its own (its memory still counted
// against the image memory of later builds, its thread among the reads
// the program's end waits for), and the work folder, locked meanwhile, is
// removed by the last such worker when it ends. Until then that build
// counts as still ending: a build of the same album started meanwhile says
// so in the status text and waits for it, serving messages (a cancel ends
// the wait, with nothing done), and the cancelled build's closing message
// names the work folder that stays until the read ends.
//
// Start: the window is locked (DisableControls) before anything is done on
// disk. The album folder field's folder is made, the work folder created,
// the output names claimed in it and the album folder surveyed on a thread
// of their own while the window thread serves messages (at once when one
// comes, at least every 15 ms), and so is the removal of the work folder of
// a build that puts no album in place; a cancel stops the claiming at its
// next name and leaves nothing of it. The questions come after, on the
// window thread, the window still locked.
//
// End: the pages are written, the work folder checked and the album put in
// place beside the window thread too (RunBesideWindow), the second bar
// showing how far each has come. A cancel is heeded until the swap of the
// album folder begins (the album folder is then as it was); once it has
// begun it runs to its end, and the status text says so.
//
// Album folder: the album is written into a work folder beside it and put in
// its place only when the build finished with at least one picture
// (AlbumFolder.h); a cancelled or failed build, or one of which no picture
// could be read, leaves the album folder as it was and says so. The success
// message names what of the previous album could not be removed beside the
// album folder, and why, and the user's files that the swap found among the
// previous album's and kept beside the album folder, their names in it
// being taken. Whatever ends a build, the user's files it moved, kept or
// put back on its way (also while its start completed a killed build's
// swap or cleared the helper folders beside the album) are named once:
// after the message that ends it, or in a message of their own when none
// does (a question answered No; before a failure raised to the caller).
// The folder of the album folder field is made first
// with every level of it that does not exist; one that can't be made is
// named with the system's reason. An album name that Windows does not
// accept for a folder is refused with a message naming the rule, before
// anything is written.
//
// Output names: every row gets a name of its own (OutputNamesOf,
// AlbumNames.h), the file-name part of its path with the extension ".jpg"
// (made a name Windows holds) and, when an earlier row has that name
// already, a numeric suffix; the pages link to the same names.
//
// Pixels: the album's JPEGs are plain RGB (YCbCr) files whatever the source
// holds: transparent parts are laid onto the page's background colour
// (BckgrCol) before anything is made of the picture, a CMYK JPEG is
// converted (never copied byte for byte), and the copies keep the source's
// colour profile only when it describes RGB pixels (a CMYK or grey one is
// left out; a device link, an abstract or named-colour profile, or one of
// another connection space is left out and named in the row's Incomplete).
//
// Rows: every row's Checked is set at the start of its turn and cleared when
// its image fails; a successful row's sub-items are rewritten as
// [rotation, running number, thumbnail width, thumbnail height, title,
// description]. Only checked rows appear on the pages.
//
// Failure: what the build can survive it handles itself (an unreadable
// image: row unchecked, its SkipReason set, and skipped; an image read only
// in part, such as a file that ends early: written with what was read, its
// row's Incomplete set; a failed "viewer"
// copy: a message, then the build goes on). Anything else raised on the way (a missing navigation
// picture, resampling, rotating, saving a JPEG, writing a page) ends the
// build and passes to the caller; the host's controls are restored and the
// progress bars hidden before it leaves.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/AlbumListFile.h"
#include "app/AlbumNames.h"
#include "app/BuildBasics.h"
#include "classlib/Graphics.h"

namespace imaging {
class TIOParamsVals;
}

namespace classlib {
class TComponent;
}

namespace imaging {
class TImgView;
}

namespace album {

class TSettings;
class TTranslation;

// The caption of every message box of the program.
inline constexpr wchar_t kMessageCaption[] = L"Velmo Morvane";

// The longest the window thread goes without serving messages while the
// build waits (for a photo, for its work beside the window, for a build of
// the same album still ending).
inline constexpr std::chrono::milliseconds kServeInterval{15};

// How the photo the build waits for stands with memory that reads outside
// the build hold (a preview's picture, a read a window started).
enum class TOutsideMemoryWait {
    None,   // it does not wait for such memory
    Begun,  // it has begun to wait for it
    Told,   // it has waited a moment: the status text names what holds it
};

// What the build needs of the main window. The defaults work without a
// window: message boxes with kMessageCaption owned by OwnerWindow(), a plain
// message pump, ShellExecute for the finished album; the control hooks do
// nothing.
class TAlbumBuildHost {
public:
    virtual ~TAlbumBuildHost() = default;

    // Set to 1 (by the window's Exit button or Esc) to stop the running build;
    // it is looked at whenever the build has served messages, and the build
    // puts it back to 0 when it ends.
    uint8_t CancelRequested = 0;

    // A message box with the caption kMessageCaption; Flags are the
    // MessageBoxW flags (buttons, icon). Returns the button pressed.
    virtual int MessageBox(const std::wstring& Text, UINT Flags);
    // The album name field takes the focus (when it can; asked while the
    // controls are disabled, once RestoreControls gave them back).
    virtual void FocusAlbumName() {}
    // The status pane's text (the "press Esc" hint during the build).
    virtual void SetStatusText(const std::wstring& Text) { (void)Text; }
    // The photo the build waits for waits for memory that reads outside the
    // build hold (Begun, then Told once that has lasted a moment), or no
    // longer does (None); called when that changes. A window holding memory
    // the build needs may give it back meanwhile, or come forward so that
    // the user sees what the status text names.
    virtual void MemoryWaitOutside(TOutsideMemoryWait Wait) { (void)Wait; }
    // Disables the controls that could change the album list or the settings
    // (remembering what DisableControls changed) ...
    virtual void DisableControls() {}
    // ... and gives them back their state.
    virtual void RestoreControls() {}
    // Shows or hides both build progress bars (their visibility tells the
    // window that a build runs).
    virtual void ShowBuildProgress(bool Visible) { (void)Visible; }
    // The overall bar: Done of Count pictures are done (read, made and
    // written by the workers, in whatever order they finish, or found
    // unreadable). Called when Done changes; it never falls and ends at
    // Count of Count when every picture is done.
    virtual void SetPicturesDone(int Done, int Count)
    {
        (void)Done;
        (void)Count;
    }
    // The second bar: the load and save progress of one picture (0 .. 100,
    // see TBuildProgress::StepPercent). Called when it changes.
    virtual void SetStepPercent(int Percent) { (void)Percent; }
    // False once the build has begun to put the finished album in place:
    // from then on it runs to its end and a cancel is no longer heeded (the
    // status text says so); true again when the build ends.
    virtual void SetCancellable(bool Cancellable) { (void)Cancellable; }
    // Handles the pending window messages (and synchronised calls).
    virtual void ProcessMessages();
    // Opens FileName with the shell's default action, shown restored.
    virtual void OpenDocument(const std::wstring& FileName);
    // The owner of message boxes and of the shell copy's windows.
    virtual HWND OwnerWindow() { return nullptr; }
};

// Where the build ends.
enum class TAlbumBuildOutcome {
    EmptyList,       // no rows: nothing happened
    NameRefused,     // the album name breaks a rule of folder names (CheckAlbumName)
    Declined,        // the album exists and overwriting was not confirmed
    NotWritable,     // the album folder or the work folder could not be made or written to
    Busy,            // another build of the same album runs; nothing touched
    FilesInTheWay,   // files no build wrote have names this build writes, or what the
                     // program did not make has the name of its work folder or
                     // journal; nothing written
    FilesMissing,    // a file the pages need (viewer, picture) did not arrive; not published
    FoldersMissing,  // "Images" or "Thumbnails" could not be created
    Cancelled,       // stopped by CancelRequested; the album folder as it was
    NotPublished,    // finished, but the new album could not take the old one's place
    Completed        // the image loop ran to its end; the album is in place when ImageCount > 0
};

struct TAlbumBuildResult {
    TAlbumBuildOutcome Outcome = TAlbumBuildOutcome::EmptyList;
    std::wstring AlbumPath;  // with a trailing backslash
    int ImageCount = 0;      // images written
    int PageCount = 0;       // index pages of the album put in place
};

// What the two progress bars show of a build whose pictures are worked on
// by several threads at once and finish in any order. The workers tell it
// when a picture's work starts, moves on and ends; the window thread reads
// it. Not thread-safe: the caller serialises every call.
class TBuildProgress {
public:
    explicit TBuildProgress(std::size_t Count);

    // Picture Index's work begins.
    void Started(std::size_t Index);
    // Picture Index's work has come to Percent (0 .. 100; a lower value
    // than before is ignored).
    void Moved(std::size_t Index, int Percent);
    // Picture Index is done (made and written, or found unreadable).
    void Done(std::size_t Index);

    std::size_t Count() const { return percent_.size(); }
    // The pictures done, in any order: never falls, Count() at the end.
    std::size_t DoneCount() const { return done_; }
    // The progress of the one picture the second bar follows, from the start
    // of its work (0) to its end (100); then it follows the picture started
    // next, or, when none is left to start, the least advanced one still in
    // the work. 0 before any work began.
    int StepPercent() const { return step_; }

private:
    void Follow(std::size_t Index);

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<int> percent_;  // -1 not started, 0 .. 100 in the work, 101 done
    std::size_t started_ = 0;
    std::size_t done_ = 0;
    std::size_t followed_ = kNone;
    int step_ = 0;
};

// The input of one build.
struct TAlbumBuildInput {
    // Colours, sizes, grid, resizing and page label.
    const TSettings* Settings = nullptr;
    // The album folder field and the album name field.
    std::wstring AlbumFolder;
    std::wstring AlbumName;
    // The folder of the program file, holding "GIFs" and "viewer" (with or
    // without a trailing backslash).
    std::wstring ProgramFolder;
    // The interface texts; nullptr uses the English ones.
    const TTranslation* Translation = nullptr;
    // When given, receives the time spent per phase.
    TAlbumBuildTimes* Times = nullptr;
    // The most photos worked on at once; 0: one per processor the process
    // may use, at most 8.
    int MostWorkers = 0;
    // The image memory the workers may hold together, in a budget of the
    // build's own; 0: the process's read memory budget (TReadMemory), which
    // the previews and the facts of files being added share.
    int64_t PhotoMemory = 0;
};

// The album folder: AlbumFolder and AlbumName joined, each followed by a
// backslash when it does not already end with one.
std::wstring AlbumPathOf(const std::wstring& AlbumFolder, const std::wstring& AlbumName);

// True when a reader of the program takes FileName for its own: its content
// is of a format the program knows, or its extension names a format that is
// known only by its extension (and a file that can't be opened is not
// judged). A file no reader takes (a WebP picture, a text file named ".jpg")
// is of a type the program does not read; one a reader takes and fails on
// is damaged.
bool ReaderClaims(const std::wstring& FileName);

// The line that names a skipped row and why: "<path>: <reason>", or the
// path alone when no reason is known.
std::wstring SkippedRowText(const TAlbumRow& Row);

// Loads the GIF Source, sets entries 1 and 2 of its global colour table to
// TextColor and CellColor (system colours resolved) and saves it as Dest,
// its bytes written with the output write call (SetOutputWriteCall); the
// pixels are not touched. Raises when Source cannot be read, when its table
// has fewer than three entries, or when Dest cannot be written (naming
// Shown, the file the user knows of, when given; Dest is then removed).
void CorrectGIF(const std::wstring& Source, const std::wstring& Dest, classlib::TColor TextColor,
                classlib::TColor CellColor, const std::wstring& Shown = std::wstring());

// Resamples the view's image with the fast linear filter to FitSize's size;
// nothing when FitSize says so.
void ResizeToWH(imaging::TImgView* View, int MaxWidth, int MaxHeight);

// Tests only: called on the thread that frees a build's photo work (the
// last of its workers, or the window thread) once all of it is freed: the
// workers' image memory, the passing files and the encoders. nullptr (the
// default) calls nothing. Change it only while no build runs.
using TPhotoWorkFreedCall = void (*)();
void SetPhotoWorkFreedCall(TPhotoWorkFreedCall Call);

// Tests only: called on a worker's thread, under the lock of the build's
// photo work, when a photo begins to wait for memory (WaitsForMemory, with
// the photo's path) and whenever a worker looks for a photo to start while
// every photo is started (NoneToStart, Path empty; a worker that stays may
// look again). It must return at once and must not call into the build.
// nullptr (the default) calls nothing. Change it only while no build runs.
enum class TPhotoWorkStep { WaitsForMemory, NoneToStart };
using TPhotoWorkCall = void (*)(TPhotoWorkStep Step, const std::wstring& Path);
void SetPhotoWorkCall(TPhotoWorkCall Call);

// Tests only: the message naming the user's files that the last worker of a
// cancelled build keeps from its work folder after the build's own message
// was told goes to Call (on that worker's thread) instead of a message box
// queued for the window thread. nullptr: the message box.
using TLateUsersFilesCall = void (*)(const std::wstring& Text);
void SetLateUsersFilesCall(TLateUsersFilesCall Call);

// The whole build (see the header comment). Rows are updated in place.
TAlbumBuildResult BuildAlbum(const TAlbumBuildInput& Input, std::vector<TAlbumRow>& Rows, TAlbumBuildHost& Host);

}  // namespace album
