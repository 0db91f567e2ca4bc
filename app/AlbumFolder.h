// The album folder: the rules an album name must keep to be a folder name
// Windows accepts, and the staging of a build, which writes a whole album
// into a fresh folder beside the album and puts it in the album's place only
// once it is finished.
//
// Whose files: the album folder keeps a record (kAlbumManifestName) of every
// file the last build wrote, with its size and last-write time, and of every
// folder it made. A file is the build's own only when the record names it
// and it is still a plain file inside the album folder: a name that now
// leads elsewhere (a link to a file or folder outside, or below a linked
// folder) is not. A folder is the build's own when the record names it or a
// file the record names lies in it; any other folder, empty or not, is the
// user's and stays with everything in it. A build replaces or removes only
// its own files, and of those the ones changed since (size or time differ
// from the record, or a record of an earlier version that cannot tell) only
// once the user agreed to a question that names them; a folder without a
// record proves nothing, so there a build replaces only the files it writes
// over, once the user agreed to a question that names them, and leaves
// everything else. Names are compared as the file system compares them:
// case ignored, short (8.3) names resolved to the long ones.
//
// Staging: the work folder is "<album>.velmo-new" in the album's parent,
// made and marked under a numbered name ("<album>.velmo-new-<n>") and then
// renamed, so that a kill never leaves it without its mark; one
// build at a time holds it (a lock file inside it, opened without sharing).
// While a build holds it, the album is listed in a small file in the user's
// application-data folder, with the serial number of its volume, so that
// the program's next start finds the album wherever it is if the build is
// killed, and tells its disk from another that takes its drive letter. Publishing writes a journal
// "<album>.velmo-swap" (the whole plan, with write-through), moves the
// build's own files into a helper folder "<album>.velmo-old" (or
// "<album>.velmo-old-<n>" while an earlier one is still there; the journal
// names it) and the work folder's files into the album folder (a whole
// folder at once when it holds only the build's files and folders; the
// journal then also lists what the folder held, and it holds the size and
// last-write time of every file moved out as the plan found it), then
// removes from the helper folder the files the plan moved out that still
// have those sizes and times, and the journal. Whatever else the helper
// folder holds (a file another program wrote into a folder, or changed,
// between the listing and the move) is the user's: it goes back to its
// place in the new album when that name is free, else into
// "<album>.velmo-kept" (or "<album>.velmo-kept-<n>"), and Kept() names it;
// it is never removed. A move that fails puts back what was moved, so the
// album folder holds either the previous album or the new one, never a mix.
// A kill mid-way is rolled forward by the next Create from the journal and
// from which files are where; anything may have changed since, so the
// rolled-forward swap moves out only the files the plan found (their sizes
// and times), leaves any other file where it is, and when such a file
// stands where the new album goes it puts back what was moved and the dead
// build's album waits in the work folder (EAlbumFilesInTheWay names the
// files). Nothing is moved or removed through a link, and no existing file
// is written into. A build that does not publish (cancelled, failed,
// nothing to show) leaves only its work folder, from which the staging
// object removes the files the build wrote (by their identity: another
// program's file under one of its names is not one of them), keeping and
// naming every other file.
//
// What the build wrote: from Create on, the work folder holds the list of
// the build's files (BuildFiles.h), written as they are made, each before
// it takes its name. Whoever finds the work folder later goes by that list:
// the build on each of its roads, the next Create (after a kill, or a file
// that came after the build let go of the folder), the program's start, the
// end of a swap. Only the files the list proves the build's (and the
// program's own files of the folder: its lock, mark and list) are removed
// or published; every other file of the work folder goes into
// "<album>.velmo-kept" (or "<album>.velmo-kept-<n>") and is named
// (UsersFiles().FromWork), or, when it cannot be moved (another program
// holds it open), stays where it is and is named there.
//
// The program's own: the work folder and the helper folders carry a mark
// written when the program made them (HelperFolders.h), and the journal is
// renamed into its place whole, beginning with its head line. A folder or
// file of those names without that proof (the user's folder
// "Notes.velmo-new", an album built under such a name) is the user's: it is
// neither emptied, moved nor removed; a helper folder of the user's is
// passed over, and a work folder's or journal's name taken by the user
// keeps the build from starting (NameTaken), which names it.
//
// Leftovers: what cannot be removed (a file the program may neither delete
// nor make writable) stays in its helper folder beside the album, never in
// the way of a later build: every Create and Publish tries the helper
// folders again, what stays of the work folder is moved into a fresh helper
// folder, and Leftovers() names what stays, with the system's reason. A
// user's file that another program holds shut in a helper folder is named
// in that folder's mark (written whole beside it and renamed into place,
// closed by an end line): only the rest of the folder is cleared, and a
// folder whose mark is there but cannot be read whole (empty, cut, held
// shut) is left whole and named (UsersFiles()).
//
// Threads: a staging object is used by one thread at a time (the build
// prepares and discards it beside the window thread), but for KeepUsersFiles
// beside a Discard of a work folder handed over to a worker, and for
// PassingFile, which the workers call; processes and threads exclude each
// other through the work folder's lock and the running-builds list's mutex.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/BuildFiles.h"
#include "classlib/Exceptions.h"

namespace album {

// Raised by TAlbumStaging::Publish when files it may not replace stand
// where the new album writes: files no album build wrote, or (Changed) files
// of the build that the user changed since. Files: their names inside the
// album folder. The message is for programmers; a program tells the user
// in its own words from the names.
class EAlbumFilesInTheWay : public classlib::EInOutError {
public:
    EAlbumFilesInTheWay(std::wstring Message, std::vector<std::wstring> Names, bool ChangedSince)
        : classlib::EInOutError(std::move(Message)), Files(std::move(Names)), Changed(ChangedSince)
    {
    }
    std::vector<std::wstring> Files;
    bool Changed;
};

// Why a name cannot be an album folder's name (Valid: it can).
enum class TAlbumNameRule {
    Valid,
    Empty,          // no name at all
    Characters,     // \ / : * ? " < > | or a control character
    DotName,        // "." or "..": the folder itself or the one above
    ProgramName,    // ends (case ignored, also before trailing dots or spaces)
                    // in ".velmo-new", ".velmo-swap", ".velmo-old",
                    // ".velmo-kept", or any of them but ".velmo-swap"
                    // with "-<n>":
                    // the names of the program's files and folders beside an
                    // album
    TrailingDot,    // ends with a dot or a space
    DeviceName,     // CON, PRN, AUX, NUL, COM0..9, LPT0..9 (also with an extension)
    TooLong,        // more than kLongestAlbumName characters: no room for the
                    // program's folder names beside the album
};

// The longest album name: a folder name holds at most 255 characters, and
// the program's names beside the album add up to 15 (".velmo-kept-999").
constexpr std::size_t kLongestAlbumName = 240;

// The first rule Name breaks, in the order above.
TAlbumNameRule CheckAlbumName(const std::wstring& Name);

// The translation key of the message that explains a rule ("" for Valid);
// the message holds "%f1" where the name goes.
const wchar_t* AlbumNameRuleKey(TAlbumNameRule Rule);

// How far a Publish has come, read by another thread (the window's) while
// it runs: Done of Total steps (the moves and the removals of the previous
// album's files; Total is known once the plan is made), and whether the
// swap has begun (its journal written): from then on it runs to its end,
// whatever is asked.
struct TPublishProgress {
    std::atomic<int> Done{0};
    std::atomic<int> Total{0};
    std::atomic<bool> Begun{false};
};

// How TAlbumStaging::Create went.
enum class TStagingState {
    Ready,        // the work folder is empty, locked and writable
    Busy,         // another build holds the work folder's lock; nothing touched
    NotWritable,  // the work folder cannot be made or written, or a file
                  // stands where the album folder would be
    NameTaken,    // something the program did not make (a file, a folder
                  // without the program's mark) has the name of the work
                  // folder or of the swap's journal; it was left as it is,
                  // and Failure() is its full path
};

// The form of Path the file functions accept past 260 characters: "\\?\"
// (or "\\?\UNC\") before the full path when Path is that long; shorter
// paths come back unchanged, as do paths already in that form.
std::wstring ExtendedPath(const std::wstring& Path);

// The files below Folder (with or without a trailing backslash), as paths
// relative to it, found through ExtendedPath.
std::vector<std::wstring> FilesBelow(const std::wstring& Folder);


// The record a build keeps in the album folder of every file it wrote and
// every folder it made (relative paths, one a line, UTF-8; see
// AlbumFolder.cpp for the lines).
inline constexpr wchar_t kAlbumManifestName[] = L"velmo-album-files.txt";

// What a build would meet in the album folder (TAlbumStaging::Survey).
// Names are relative to the album folder, as they are on disk.
struct TAlbumSurvey {
    bool HasAlbum = false;         // it holds an album (its "index.html")
    bool HasRecord = false;        // it holds an earlier build's record
    bool HoldsAlbumItems = false;  // it holds anything a build writes (a page,
                                   // "Images", "Thumbnails", "viewer", a
                                   // navigation picture or the record)
    // Without a record: the files the build would write over. Publish
    // replaces them only when it is handed them.
    std::vector<std::wstring> Replaced;
    // What stops the build: a file no build wrote (with a record), a link, a
    // folder where a file goes, a file where a folder goes.
    std::vector<std::wstring> InTheWay;
    // Those of the sources (full paths) that are files of the album which
    // the build replaces or removes.
    std::vector<std::wstring> SourcesReplaced;
    // With a record: the build's own files that were changed since it wrote
    // them (their size or last-write time differ from the record's), and
    // those whose change the record cannot rule out. Publish replaces or
    // removes them only when it is handed them.
    std::vector<std::wstring> Changed;
    // Some of Changed are there because the record (an earlier version's)
    // holds no sizes and times, not because a change was seen.
    bool ChangeUnknown = false;
};

// A file or folder beside the album that could not be removed.
struct TAlbumLeftover {
    std::wstring Path;    // full path
    std::wstring Reason;  // the system's reason
};

// The user's files that a swap, or the clearing of the helper folders
// beside the album, came upon and left where the user should look for
// them (full paths), for the message that tells them.
struct TUsersFiles {
    // Files another program wrote or changed among what a swap moved aside
    // that could not go back to their places in the album (the new album
    // took them, or another program held the files shut): in a
    // "<album>.velmo-kept" folder, or still in a helper folder (marked)
    // where another program held them shut; and a marked file that a later
    // clearing of the helper folders moved into a kept folder.
    std::vector<std::wstring> Kept;
    // Files of the previous album that another program changed once the
    // swap had planned to remove them: back in their places in the album
    // folder, where the new album has no file of their names and does not
    // show them.
    std::vector<std::wstring> Returned;
    // Helper folders whose mark of the user's files is there but cannot be
    // read whole (empty, cut, held shut by another program): nothing in
    // them is removed, since they may hold the user's files (with a
    // trailing backslash).
    std::vector<std::wstring> Unsorted;
    // Files another program put into a build's work folder, which are no
    // part of the build's album: in a "<album>.velmo-kept" folder beside
    // the album, or still in the work folder where another program held
    // them shut (full paths).
    std::vector<std::wstring> FromWork;
    // Folders of a build's work folder that could not be read, also when
    // tried again (full paths, with a trailing backslash): the build could
    // not tell its own files in them from another program's, so nothing in
    // them was removed, published or kept elsewhere; they stay, with the
    // build's list, for a later start to sort.
    std::vector<std::wstring> Unread;

    bool Empty() const
    {
        return Kept.empty() && Returned.empty() && Unsorted.empty() && FromWork.empty() && Unread.empty();
    }
};

class TAlbumStaging {
public:
    // AlbumPath: the album folder, with or without a trailing backslash.
    explicit TAlbumStaging(const std::wstring& AlbumPath);
    // Removes the work folder unless it was published (or another build
    // holds it).
    ~TAlbumStaging();
    TAlbumStaging(const TAlbumStaging&) = delete;
    TAlbumStaging& operator=(const TAlbumStaging&) = delete;

    // Takes the work folder's lock (an exclusive handle on a file inside it,
    // held until the object ends or publishes), finishes what a dead build
    // left, by the list of what it wrote (an interrupted swap is rolled
    // forward; a finished album waiting in the work folder is published; of
    // an unfinished one the dead build's files are removed; any other file
    // is kept beside the album and named), starts the list of this build's
    // files and checks that a file can be written into the work folder.
    // Raises classlib::EInOutError when a dead build's album cannot be put in
    // place (EAlbumFilesInTheWay when files that are not its own stand where
    // it goes): the album folder then holds the previous album as far as it
    // was left there, the work folder keeps the dead build's album for a
    // later attempt, and the lock is let go.
    TStagingState Create();
    // After Create answered NotWritable: the album folder and the system's
    // reason, for the message that tells the user why; after NameTaken: the
    // full path of what has the name.
    const std::wstring& Failure() const { return failure_; }
    // The work folder, with a trailing backslash, in the form the file
    // functions accept (ExtendedPath).
    std::wstring WorkPath() const;
    // The album folder, with a trailing backslash.
    const std::wstring& AlbumPath() const { return album_; }
    // What a build that writes Names (relative paths) would meet in the
    // album folder, and which of Sources (full paths of its pictures) it
    // would replace or remove.
    TAlbumSurvey Survey(const std::vector<std::wstring>& Names,
                        const std::vector<std::wstring>& Sources = {}) const;
    // Takes Relative (a path in the work folder whose folder exists) for one
    // of the build's files: makes it as an empty file that only the build's
    // own file may replace. False when the file system already has a file of
    // that name there (another output's, perhaps under its short name); true
    // also when it cannot be made for another reason (the write then fails
    // and says why).
    bool ClaimName(const std::wstring& Relative);
    // Those of Names (relative paths) that are not files the build put in
    // the work folder, or only a claim given up. Raises
    // classlib::EInOutError when a folder of the work folder cannot be read
    // (UsersFiles().Unread names it).
    std::vector<std::wstring> Missing(const std::vector<std::wstring>& Names);

    // A fresh passing name in the work folder (full path): a file the build
    // makes is written there first, then put in place (PutInPlace); a file
    // of such a name is the build's whatever ends the build. Any thread,
    // once Create has made the folder ready ("" before).
    std::wstring PassingFile();
    // Puts Passing (a file the build wrote under a passing name) in place
    // as Relative of the work folder (whose folder exists), listed as the
    // build's before it takes the name: a file of the build's there (its
    // claim) is replaced; a file of another program's there keeps the name
    // (false, ERROR_FILE_EXISTS), or, with TakeName, goes into the kept
    // folder beside the album and is named (UsersFiles().FromWork) first.
    // False (the system's error set) when it could not be done: Passing
    // then stays for its writer to remove (any way the build ends removes
    // it too).
    bool PutInPlace(const std::wstring& Passing, const std::wstring& Relative, bool TakeName = false);
    // The same for a passing file the caller holds open as Passing (with
    // delete access and the right to read and write its attributes):
    // renamed through that handle, which stays the caller's.
    bool PutInPlace(HANDLE Passing, const std::wstring& Relative, bool TakeName = false);
    // Writes Bytes as Relative of the work folder (the folders on the way
    // made), by way of a passing file and TakeName; raises
    // classlib::EInOutError with the system's reason when it cannot.
    void Write(const std::wstring& Relative, const std::string& Bytes);
    // Copies the file Source as Relative, as Write writes. False when it
    // could not.
    bool Copy(const std::wstring& Source, const std::wstring& Relative);
    // Copies the folder Source with everything in it as the folder Relative,
    // file by file as Copy does. False at the first file or folder that
    // could not be made, which Failed then names (its full path).
    bool CopyFolder(const std::wstring& Source, const std::wstring& Relative, std::wstring& Failed);
    // The build gave up the name Relative: its unused claim there is
    // removed, and whatever is there now is not published.
    void GiveUp(const std::wstring& Relative);

    // A dead build left work for Create: a swap journal beside the album,
    // or a finished album (its record written) in the work folder (one of
    // the program's own).
    bool HasInterruptedSwap() const;
    // The work folder is there, the program's own (a build holds it, or one
    // was killed before it published), or, with nothing of its name, a
    // build killed while making it left it marked under a numbered name.
    bool HasWorkFolder() const;

    // Puts the finished work folder in the album's place: the build's own
    // files are replaced or removed (those changed since the build only when
    // Replaceable holds them, and of a folder without a record only the
    // files of Replaceable: the agreed Replaced and Changed of a Survey),
    // every other file and folder of the album folder stays, and the record
    // of the new build's files is written (only the files the list proves
    // the build's; any other file of the work folder is kept beside the
    // album, UsersFiles().FromWork, as is one found there once the album is
    // in place). A journal beside the album holds the plan before anything
    // moves, so that a build killed part-way is completed by the next
    // Create.
    // Raises classlib::EInOutError with the system's reason, or
    // EAlbumFilesInTheWay, when it cannot; the album folder then holds the
    // previous album as it was. Stop, when given, is looked at until the
    // journal is written: once it is set, Publish returns false with the
    // album folder untouched (the work folder stays, for Discard). Progress,
    // when given, follows the steps. May run on any one thread.
    bool Publish(const std::vector<std::wstring>& Replaceable = {}, const std::atomic<bool>* Stop = nullptr,
                 TPublishProgress* Progress = nullptr);
    // Moves the files of the work folder that are not the build's into a kept
    // folder beside the album now and names them in UsersFiles().FromWork;
    // for a build that hands the work folder over to a worker still running
    // (its Discard comes later, on that worker's thread, beside this one).
    void KeepUsersFiles();
    // Removes the build's files (those the list proves the build's, and its
    // passing files), moves every other file into a kept folder beside the
    // album, and removes the emptied work folder (also done by the
    // destructor of an object that did not publish); what stays is sorted
    // so by the next Create. Returns the user's files kept on the way (full
    // paths); Name: they are also named in UsersFiles(); false for a
    // discard on another thread while the build's messages may read them.
    std::vector<std::wstring> Discard(bool Name = true);
    // Lets go of the work folder as a kill would, touching nothing: the
    // build's files, the user's files and the list stay, and the album
    // stays listed as running, for the program's next start to sort and
    // name. For a build whose files can no longer be told to the user in
    // this run (the program's window is gone).
    void LeaveForNextStart();
    // What could not be removed beside the album (of the previous album's
    // files moved aside, of what an earlier build left, of the work folder
    // once published), as found at the end of Create and of Publish, each
    // with the system's reason. The album is in place all the same.
    const std::vector<TAlbumLeftover>& Leftovers() const { return leftovers_; }
    // The user's files that a swap (this object's, or a dead build's that
    // Create completed) found among what it moved aside, and the helper
    // folders kept for the user's sake, as found by Create and Publish.
    const TUsersFiles& UsersFiles() const { return users_; }
    // Of those, the files it could not put back in the album folder, their
    // name being taken there: where they are now (full paths, in a
    // "<album>.velmo-kept" folder beside the album).
    const std::vector<std::wstring>& Kept() const { return users_.Kept; }

    // Tests only: called after each step of a swap with the step's number
    // (-1: the record of the new files is written, 0: the journal is
    // written, then one per move and per clean-up step); returning true
    // ends the swap there as a kill would (nothing further runs, the lock is
    // dropped, the album stays listed as running) and Publish raises
    // classlib::EAbort.
    static std::function<bool(int Step)> StopAfterStep;
    // Tests only: called by Create after each step of making the work folder
    // (1: made under a numbered name, 2: marked there, 3: renamed into
    // place); returning true ends Create there as a kill would (nothing
    // made is removed, nothing listed) and Create raises classlib::EAbort.
    static std::function<bool(int Step)> StopMakingAfterStep;
    // Tests only: called when what is at Path in the work folder (a file, or
    // an entry moved aside whole) was found the build's, just before it is
    // removed or moved aside; and with each file of such an entry in the
    // helper folder, just before it is proven and removed there.
    static std::function<void(const std::wstring& Path)> BeforeRemovingForTests;

private:
    std::wstring album_;    // with backslash
    std::wstring work_;     // with backslash
    std::wstring old_;      // with backslash
    std::wstring journal_;  // "<album>.velmo-swap"
    HANDLE lock_ = INVALID_HANDLE_VALUE;
    bool published_ = false;
    bool listed_ = false;   // this object listed the album as running
    bool stopped_ = false;  // the test's stop ended a swap as a kill would
    std::wstring failure_;
    std::vector<TAlbumLeftover> leftovers_;
    TUsersFiles users_;
    // What the build wrote, as its list in the work folder tells it (of a
    // dead build, once Create found it; then of this build).
    staging::TBuildFiles files_;
    // The kept folder beside the album that this object moves the user's
    // files into (chosen on first use, with a trailing backslash).
    std::wstring keptFolder_;
    // The folders the last look at the work folder could not read.
    std::vector<staging::TUnreadFolder> unread_;
    // Held by Discard and KeepUsersFiles, which may run on two threads when
    // the work folder is handed over.
    std::mutex keep_;

    // The work folder's identities now. A folder that cannot be read is
    // noted (unread_, UsersFiles().Unread).
    staging::TIdentities WorkIdentities();
    // Relative (a path of the work folder) lies in a folder that the last
    // look (WorkIdentities) could not read: whose it is is unknown.
    bool IsUnread(const std::wstring& Relative) const;
    // Raises classlib::EInOutError naming the first folder the last look
    // could not read, if any.
    void RaiseIfUnread() const;
    // Lists the identity that File, put in place as Relative just now and
    // still held, has there when it is not Listed (the one it was listed
    // with before its rename). False (the system's error set) when it could
    // not be done.
    bool ListInPlace(HANDLE File, const std::wstring& Relative, const staging::TFileIdentity& Listed);
    // A file of the work folder (relative path) that the list proves the
    // build's, or one of its passing files; Now: the work folder's
    // identities, read once for many files.
    bool IsBuildFile(const std::wstring& Relative, const staging::TIdentities& Now) const;
    // Relative is one of the program's own files of the work folder, never
    // part of an album nor another program's: its lock, its mark, the list,
    // what a swap writes there before it takes its place beside the album.
    bool IsOwnName(const std::wstring& Relative) const;
    // Moves the work folder's files that are not the build's (nor the
    // program's own) into the kept folder beside the album; each is named
    // in Kept, where it is then.
    void KeepUsersWorkFiles(std::vector<std::wstring>& Kept);
    // Moves the file Relative of the work folder (found at From, when
    // given) into the kept folder beside the album, as Relative there; Kept
    // gets where it is then (where it was, when it cannot be moved). False
    // when it stays.
    bool KeepWorkFile(const std::wstring& Relative, std::vector<std::wstring>& Kept,
                      const std::wstring& From = std::wstring());
    // After a swap's moves: a file of the folders that came in whole from
    // the work folder (Folders, relative paths) that is none of Placed (the
    // new album's files) came with them, written into the work folder once
    // it was listed: kept beside the album and named, not published.
    void KeepComingIn(const std::vector<std::wstring>& Folders, const std::vector<std::wstring>& Placed);
    // For a killed swap whose work folder has no list to read: moves the
    // work folder's files that the plan does not prove into the kept folder
    // (Kept names them). Proven: a file the plan moves in by itself
    // (Planned, upper-case relative paths), or one of a folder that moves in
    // whole (WholeIn) that the new album's record names with its size and
    // time.
    void KeepUnplannedWorkFiles(const std::vector<std::wstring>& WholeIn, const std::set<std::wstring>& Planned,
                                std::vector<std::wstring>& Kept);
    // Makes the name Relative of the work folder free for a file of the
    // build's: a file there that the list proves the build's (its claim)
    // is removed; another program's file keeps the name (false,
    // ERROR_FILE_EXISTS), or, with TakeName, goes into the kept folder and
    // is named.
    bool ClearName(const std::wstring& Relative, bool TakeName);
    // Names Kept (full paths) among the user's files found in the work
    // folder, each once.
    void AddFromWork(const std::vector<std::wstring>& Kept);
    // Lets go of the work folder once sorted: the list (unless KeepList:
    // files of the build's stay, which it proves), the lock, and the folder
    // itself when nothing else is left in it.
    void CloseWorkFolder(bool KeepList);
    // Keeps the user's files (Kept names them) and removes the build's and
    // the program's own but for the lock, the mark and the list (Failures,
    // when given, gets what could not be removed) and the emptied folders.
    // True when a file of the build's stays (the list must stay with it).
    bool SortWorkFolder(std::vector<std::wstring>& Kept, std::vector<TAlbumLeftover>* Failures);
    // Removes the file Relative of the work folder when it is the build's at
    // the moment it goes: held shut while its identity is read again and it
    // is deleted through that hold. Another file found there then is kept
    // (Kept names it). False when a file stays (Failures gets the build's
    // that could not go).
    // Volume: as RemoveIfProven's.
    bool RemoveProven(const std::wstring& Relative, std::vector<std::wstring>& Kept,
                      std::vector<TAlbumLeftover>* Failures, DWORD Volume = 0);
    // The list proves the file Relative of the work folder the build's, as
    // a later look at the folder reads the list (any object, any thread).
    bool ListProves(const std::wstring& Relative) const;

    // Path: what could not be made or written (the album folder when empty).
    TStagingState NotWritable(unsigned long Code, const std::wstring& Path = std::wstring());
    // Path: what has a name of the program's and is not the program's.
    TStagingState NameTaken(const std::wstring& Path);

    // Empties the work folder but for its lock; what cannot be removed
    // goes into a fresh helper folder. NotWritable when it cannot.
    TStagingState EmptyWorkFolder();
    void Recover();
    // Publish; KeepLock: for a dead build's album, keeping the work folder
    // (emptied) and its lock for the build that found it.
    // False when Stop was set before the journal was written.
    bool Swap(bool KeepLock, const std::vector<std::wstring>& Replaceable, const std::atomic<bool>* Stop = nullptr,
              TPublishProgress* Progress = nullptr);
    void Unlock();
};

}  // namespace album
