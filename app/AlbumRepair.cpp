#include "app/AlbumRepair.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <exception>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/AlbumFolderFiles.h"
#include "app/HelperFolders.h"
#include "app/KeptNote.h"
#include "app/RunningBuilds.h"
#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"

namespace album {

using namespace staging;

namespace {

// How the volume and folder of a listed album can be seen now.
enum class TReach {
    Reached,  // the folder that holds it is there, or is missing from the album's
              // own volume (then nothing of the album is left to put right)
    Away,     // its volume is not there: a removable disk taken out, another
              // disk at its drive letter, a network share not connected
    Refused,  // its folder cannot be looked at for another reason (Reason)
};

// Errors that say that a volume or network share is not there now.
bool IsVolumeAway(DWORD Error)
{
    static const DWORD kAway[] = {
        ERROR_NOT_READY,         ERROR_INVALID_DRIVE,       ERROR_BAD_NETPATH,         ERROR_NETWORK_BUSY,
        ERROR_DEV_NOT_EXIST,     ERROR_BAD_NET_RESP,        ERROR_UNEXP_NET_ERR,       ERROR_NETNAME_DELETED,
        ERROR_BAD_NET_NAME,      ERROR_REM_NOT_LIST,        ERROR_SEM_TIMEOUT,         ERROR_NO_MEDIA_IN_DRIVE,
        ERROR_CONNECTION_REFUSED, ERROR_NETWORK_UNREACHABLE, ERROR_HOST_UNREACHABLE,   ERROR_CONNECTION_UNAVAIL,
        ERROR_NO_NET_OR_BAD_PATH, ERROR_NO_NETWORK,          ERROR_NOT_CONNECTED};
    return std::find(std::begin(kAway), std::end(kAway), Error) != std::end(kAway);
}

// Whether what is on disk of Build's album can be seen now. A volume is
// told by its serial where the list has it, not by its drive letter; a
// listed build of an earlier version (no serial) takes the volume at the
// letter for its own. A volume whose serial cannot be read now is taken
// when the album's folder is there (the repair moves and removes only
// files whose stamps show the killed build wrote them), never to drop the
// entry for a missing folder. One look at the folder: an offline network
// share answers after its time-out, once.
TReach Reach(const TListedBuild& Build, std::wstring& Reason)
{
    const std::wstring parent = classlib::ExtractFilePath(WithoutBackslash(Build.Album));
    const std::wstring root = VolumeRootOf(Build.Album);
    enum class TSame { Yes, No, Unknown };
    const auto same = [&] {
        if (Build.Volume.empty()) return TSame::Yes;
        const std::wstring serial = VolumeSerialOf(root);
        if (serial.empty()) return TSame::Unknown;
        return serial == Build.Volume ? TSame::Yes : TSame::No;
    };
    if (::GetFileAttributesW(X(parent).c_str()) != INVALID_FILE_ATTRIBUTES)
        return same() != TSame::No ? TReach::Reached : TReach::Away;
    const DWORD error = ::GetLastError();
    if (IsMissing(error)) return IsFolder(root) && same() == TSame::Yes ? TReach::Reached : TReach::Away;
    if (IsVolumeAway(error)) return TReach::Away;
    Reason = classlib::Trim(classlib::SysErrorMessage(error));
    return TReach::Refused;
}

// The start's wait for the list's lock: beside the window it may wait for
// a copy of the program that holds it long.
constexpr DWORD kRepairListWaitMs = 120000;

// Tells once that Build's album cannot be repaired now, for Reason; later
// starts try again without a word, unless they moved the user's files on
// the way (Users), which are told whenever that happens.
void TellUnreachable(const TListedBuild& Build, const std::wstring& Reason, std::vector<TSwapRepair>& Repairs,
                     const TUsersFiles& Users = {})
{
    if (Build.Told && Users.Empty()) return;
    TSwapRepair repair;
    repair.AlbumPath = Build.Album;
    repair.Outcome = TSwapRepairOutcome::Unreachable;
    repair.Reason = Reason;
    repair.Users = Users;
    Repairs.push_back(std::move(repair));
    if (!Build.Told) TRunningBuilds().MarkTold(Build.Album);
}

// Why Staging's Create answered State: the system's reason, with what has a
// name of the program's when that is why.
std::wstring FailureOf(const TAlbumStaging& Staging, TStagingState State)
{
    if (State != TStagingState::NameTaken) return Staging.Failure();
    return classlib::Trim(classlib::SysErrorMessage(ERROR_ALREADY_EXISTS)) + L" \"" + Staging.Failure() + L"\"";
}

// A build killed before it published left at most its work folder, or,
// killed while making it, the marked numbered folder it is made under:
// Create clears them (unless a build holds the work folder now) and the
// staging object removes the work folder, without a word unless Create
// moved the user's files out of the helper folders beside the album
// (Cleared, naming them). A work folder that is not the program's (a file,
// a folder without its mark) is no build's: it stays, and the album is no
// longer listed.
void ClearUnpublished(const TListedBuild& Build, TAlbumStaging& Staging, std::vector<TSwapRepair>& Repairs)
{
    const std::wstring work = WithoutBackslash(Build.Album) + L".velmo-new";
    const TFolderOwner owner = OwnerOf(work);
    if (owner == TFolderOwner::Held) return;  // a build is making it now
    if (owner == TFolderOwner::User) {
        TRunningBuilds().Remove(Build.Album);
        TSwapRepair repair;
        repair.AlbumPath = Build.Album;
        repair.Outcome = TSwapRepairOutcome::WorkNotOwn;
        repair.Reason = work;
        Repairs.push_back(std::move(repair));
        return;
    }
    if (!Staging.HasWorkFolder()) {
        // Listed until the files kept beside it are told: a start killed
        // before its message leaves them to the next, wherever the album is.
        TRunningBuilds running;
        if (!Staging.HasWorkFolder() && UntoldKept(Build.Album).empty()) running.Remove(Build.Album);
        return;
    }
    TStagingState state = TStagingState::NotWritable;
    std::wstring reason;
    bool raised = false;
    try {
        state = Staging.Create();
        reason = FailureOf(Staging, state);
    } catch (const classlib::Exception& e) {
        raised = true;
        reason = e.Message();
    } catch (const std::exception& e) {
        raised = true;
        reason = classlib::AnsiToWide(e.what());
    }
    if (state == TStagingState::Busy) return;
    if (state != TStagingState::Ready) {
        // A failure raised is left to a later start, without a word but for
        // the user's files moved before it.
        if (!raised || !Staging.UsersFiles().Empty()) TellUnreachable(Build, reason, Repairs, Staging.UsersFiles());
        return;
    }
    if (Staging.UsersFiles().Empty()) return;
    TSwapRepair repair;
    repair.AlbumPath = Build.Album;
    repair.Outcome = TSwapRepairOutcome::Cleared;
    repair.Users = Staging.UsersFiles();
    Repairs.push_back(std::move(repair));
}

// Completes (or puts back) the swap a killed build left of Build's album.
// What has the name of its work folder or journal and is not the program's
// keeps it from being completed, and is named.
void CompleteSwap(const TListedBuild& Build, TAlbumStaging& Staging, std::vector<TSwapRepair>& Repairs)
{
    TSwapRepair repair;
    repair.AlbumPath = Build.Album;
    try {
        const TStagingState state = Staging.Create();
        if (state == TStagingState::Busy) return;
        if (state != TStagingState::Ready) repair.Reason = FailureOf(Staging, state);
    } catch (const EAlbumFilesInTheWay& e) {
        repair.Reason = e.Message();
        for (const std::wstring& name : e.Files) repair.InTheWay.push_back(Build.Album + name);
    } catch (const classlib::Exception& e) {
        repair.Reason = e.Message();
    } catch (const std::exception& e) {
        repair.Reason = classlib::AnsiToWide(e.what());
    }
    // What is on disk decides: a probe that failed after the swap was
    // completed leaves nothing to put right.
    const bool completed = !Staging.HasInterruptedSwap();
    repair.Outcome = completed ? TSwapRepairOutcome::Completed : TSwapRepairOutcome::NotCompleted;
    repair.Users = Staging.UsersFiles();
    if (completed) {
        repair.Reason.clear();
        repair.InTheWay.clear();
    }
    if (!completed && repair.Reason.empty()) repair.Reason = WithoutBackslash(repair.AlbumPath);
    Repairs.push_back(std::move(repair));
}

// The name of the album whose journal or work folder has Name beside it,
// also a numbered name the work folder is made under ("<album>.velmo-new-<n>");
// "" for any other name.
std::wstring AlbumOfName(const std::wstring& Name)
{
    const auto before = [](const std::wstring& Text, const wchar_t* Suffix) {
        const std::size_t length = std::wcslen(Suffix);
        if (Text.size() <= length || Upper(Text.substr(Text.size() - length)) != Upper(Suffix)) return std::wstring();
        return Text.substr(0, Text.size() - length);
    };
    for (const wchar_t* suffix : {L".velmo-swap", L".velmo-new"})
        if (std::wstring album = before(Name, suffix); !album.empty()) return album;
    const std::size_t dash = Name.rfind(L'-');
    if (dash == std::wstring::npos || dash + 1 == Name.size() || Name.size() - dash - 1 > 10 ||
        !AllDigits(Name.substr(dash + 1)))
        return std::wstring();
    return before(Name.substr(0, dash), L".velmo-new");
}

// The name of the album whose kept folder ("<album>.velmo-kept", also with
// "-<n>") is Name; "" for any other name.
std::wstring AlbumOfKeptFolder(const std::wstring& Name)
{
    std::wstring name = Name;
    const std::size_t dash = name.rfind(L'-');
    if (dash != std::wstring::npos && dash + 1 < name.size() && name.size() - dash - 1 <= 10 &&
        AllDigits(name.substr(dash + 1)))
        name.erase(dash);
    const std::wstring suffix = L".VELMO-KEPT";
    if (name.size() <= suffix.size() || Upper(name.substr(name.size() - suffix.size())) != suffix) return {};
    return name.substr(0, name.size() - suffix.size());
}

// Names the files kept beside each of Albums (full paths, with backslash)
// that no message named, each once, in the album's entry of Repairs (a new
// Untold one when it has none). An album a build holds now is that build's
// to tell.
void NameUntoldKept(const std::vector<std::wstring>& Albums, std::vector<TSwapRepair>& Repairs)
{
    std::set<std::wstring> named;
    for (const TSwapRepair& repair : Repairs)
        for (const std::wstring& file : repair.Users.FromWork) named.insert(Upper(file));
    for (const std::wstring& album : Albums) {
        if (OwnerOf(WithoutBackslash(album) + L".velmo-new") == TFolderOwner::Held) continue;
        std::vector<std::wstring> untold;
        for (const std::wstring& file : UntoldKept(album))
            if (named.insert(Upper(file)).second) untold.push_back(file);
        if (untold.empty()) continue;
        auto entry = std::find_if(Repairs.begin(), Repairs.end(),
                                  [&](const TSwapRepair& r) { return Upper(r.AlbumPath) == Upper(album); });
        if (entry == Repairs.end()) {
            TSwapRepair repair;
            repair.AlbumPath = album;
            repair.Outcome = TSwapRepairOutcome::Untold;
            Repairs.push_back(std::move(repair));
            entry = std::prev(Repairs.end());
        }
        entry->Users.FromWork.insert(entry->Users.FromWork.end(), untold.begin(), untold.end());
    }
}

// Line as it can be shown: its control characters as "?".
std::wstring Printable(std::wstring Line)
{
    for (wchar_t& c : Line)
        if (c < 32 || c == 127) c = L'?';
    return Line;
}

}  // namespace

std::vector<TSwapRepair> RepairInterruptedSwaps(const std::wstring& Folder)
{
    std::vector<TSwapRepair> repairs;
    // A drive without its medium answers the looks below with an error,
    // never with the system's box that would hold this thread.
    DWORD previousMode = 0;
    const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    const classlib::TOnExit restoreMode([&] {
        if (quiet) ::SetThreadErrorMode(previousMode, nullptr);
    });
    // The albums whose build never ended, then those named by a journal or
    // a work folder in Folder.
    std::vector<TListedBuild> builds;
    try {
        builds = TRunningBuilds(kRepairListWaitMs).Builds();
    } catch (...) {
    }
    std::set<std::wstring> seen;
    std::vector<TListedBuild> albums;
    for (const TListedBuild& build : builds) {
        if (build.Line.empty()) {
            if (seen.insert(Upper(build.Album)).second) albums.push_back(build);
            continue;
        }
        try {
            TRunningBuilds().RemoveLine(build.Line);
        } catch (...) {
        }
        TSwapRepair repair;
        repair.AlbumPath = Printable(build.Line);
        repair.Outcome = TSwapRepairOutcome::Unreadable;
        repairs.push_back(std::move(repair));
    }
    const std::wstring folder = WithBackslash(Folder);
    // Every album whose kept files are looked for: those listed or found
    // below, and those with a kept folder in Folder.
    std::vector<std::wstring> keptBeside;
    std::set<std::wstring> keptSeen;
    const auto keptToo = [&](const std::wstring& Album) {
        if (keptSeen.insert(Upper(Album)).second) keptBeside.push_back(Album);
    };
    for (const std::wstring& name : Entries(folder)) {
        if (const std::wstring kept = AlbumOfKeptFolder(name); !kept.empty()) keptToo(folder + kept + L"\\");
        const std::wstring album = AlbumOfName(name);
        if (album.empty()) continue;
        TListedBuild build;
        build.Album = folder + album + L"\\";
        // What has a name of the program's but is not the program's (a file,
        // a folder without its mark, an album named so) and that no list
        // names is the user's: it is no build's, and no start speaks of it.
        const TAlbumStaging probe(build.Album);
        if (!probe.HasWorkFolder() && !probe.HasInterruptedSwap()) continue;
        if (seen.insert(Upper(build.Album)).second) albums.push_back(build);
    }

    for (const TListedBuild& build : albums) {
        std::wstring reason;
        const TReach reach = Reach(build, reason);
        if (reach == TReach::Away) continue;  // kept listed for a later start, without a word
        if (reach == TReach::Refused) {
            try {
                TellUnreachable(build, reason, repairs);
            } catch (...) {
            }
            continue;
        }
        keptToo(build.Album);
        TAlbumStaging staging(build.Album);
        try {
            if (staging.HasInterruptedSwap())
                CompleteSwap(build, staging, repairs);
            else
                ClearUnpublished(build, staging, repairs);
        } catch (...) {
        }
    }
    try {
        NameUntoldKept(keptBeside, repairs);
    } catch (...) {
    }
    return repairs;
}

}  // namespace album
