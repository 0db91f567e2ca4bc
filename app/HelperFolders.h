// The program's folders beside an album (AlbumFolder.h): the work folder
// "<album>.velmo-new" and the helper folders "<album>.velmo-old" and
// "<album>.velmo-old-<n>", which hold what swaps moved aside until it can be
// removed; the mark that makes a folder of such a name the program's; and
// the mark in a helper folder that names the user's files it holds, which
// are kept, never removed. Any thread; a staging object calls these for its
// own album only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/AlbumFolder.h"
#include "classlib/WinHandles.h"

namespace album::staging {

// The program's own mark in a folder it made beside an album: written into
// the new, empty folder at once (UTF-8: a head line, the folder's name, the
// line kMarkEnd) and never changed. Only a folder that holds it whole and
// naming the folder is the program's; any other folder of the program's
// names (empty, or made by the user, or an album built under such a name
// before the names were refused) is the user's: it is neither emptied,
// moved nor removed, only named when it stands in the way. So every folder
// is marked before it gets its name: a helper folder inside the work folder
// (MakeOwnFolder's Through), the work folder under a numbered name beside
// it (MakeOwnFolderBeside), and a build killed on the way never leaves a
// folder of the program's names without the mark.
inline constexpr wchar_t kFolderMarkName[] = L"velmo-folder.txt";

// Relative (a path inside one of the program's folders) is its folder mark.
bool IsFolderMark(const std::wstring& Relative);

// Who Folder (a path, with or without a trailing backslash) belongs to.
enum class TFolderOwner {
    Nobody,   // nothing has its name
    Program,  // a plain folder that holds the program's whole mark naming it
    User,     // anything else of its name: a file, a link, a folder without the mark
    Held,     // a folder whose mark another program holds shut (one being written)
};
TFolderOwner OwnerOf(const std::wstring& Folder);

// OwnerOf(Folder) is Program.
bool IsOwnFolder(const std::wstring& Folder);

// Makes Folder (nothing may have its name yet) with its mark: 0, or the
// system's error (ERROR_ALREADY_EXISTS when something has its name); a
// folder it made but could not mark is removed again. Through, when given,
// is a path inside a folder of the program's own on the same volume (the
// locked work folder) where the folder is made and marked first and then
// renamed into Folder, so that Folder never is there without its mark;
// whatever a killed build left at Through is removed first.
DWORD MakeOwnFolder(const std::wstring& Folder, const std::wstring& Through = std::wstring());

// Makes Folder (nothing may have its name yet) with its mark as
// MakeOwnFolder does, made and marked first under the first name
// "<Folder>-<n>" (n from 1) that nothing has, then renamed into Folder: 0,
// or the system's error (ERROR_ALREADY_EXISTS when something has Folder's
// name by then); what it made is removed again on failure. A build killed
// on the way may leave the numbered folder: with its whole mark and nothing
// else in it, it is the program's (ClearUnfinishedMakings); without the
// mark it is the user's, as any folder of the program's names is. While it
// is made the numbered folder is held open so that no one else may remove
// or rename it, and a look at it with delete access is refused: another
// copy of the program tells a making that runs from a killed one by that,
// and never clears it. Held, when given, gets that hold once the folder has
// Folder's name (empty on failure): the folder stays held until the caller
// lets it go, which it does once it holds what guards the folder (the work
// folder's lock), so that no one clears it in between (IsHeldByMaker).
// AfterStep (tests), when given, is called after each step: 1 the numbered
// folder is made, 2 its mark is written, 3 it has Folder's name (still held
// for Held's caller); what it raises ends the making there as a kill would,
// nothing removed.
DWORD MakeOwnFolderBeside(const std::wstring& Folder, const std::function<void(int Step)>& AfterStep = {},
                          classlib::TOwnedKernelHandle* Held = nullptr);

// Folder (with or without a trailing backslash) is held by the maker that
// made it (MakeOwnFolderBeside's Held), which has not yet taken what guards
// it: it is no killed build's, and only its maker may use it.
bool IsHeldByMaker(const std::wstring& Folder);

// A killed MakeOwnFolderBeside of Folder left a numbered folder of the
// program's beside it (a making that runs now, held by its maker, is none).
bool HasUnfinishedMaking(const std::wstring& Folder);

// Removes those numbered folders; one that a maker holds is passed over.
// For the holder of what Folder guards (the work folder's lock).
void ClearUnfinishedMakings(const std::wstring& Folder);

// Removes Folder, one of the program's, with everything in it; its mark
// goes last, so that a folder where something stays (a file another program
// holds shut) stays the program's. Failures, when given, gets each file
// that stays, with the system's reason.
void RemoveOwnFolder(const std::wstring& Folder, std::vector<TAlbumLeftover>* Failures = nullptr);

// Removes the empty folders below Folder, one of the program's, and Folder
// itself when then nothing but its mark is left in it.
void RemoveEmptyOwnFolder(const std::wstring& Folder);

// Tests: called with a folder's path (no trailing backslash) when a removal
// of one of the program's folders has just removed its mark; what it raises
// ends the removal there, as a kill would.
extern std::function<void(const std::wstring& Folder)> AfterFolderMarkGone;

// In a helper folder: the user's files a swap could neither put back nor keep
// elsewhere (another program held them), a relative path a line (UTF-8),
// closed by the line kMarkEnd, which no path can be: a mark without it
// (empty, cut) is not whole. A mark is written whole beside its place
// (kUsersFilesNext) and renamed into it in one step; a whole one left
// beside, whose rename failed, names the user's files as well.
inline constexpr wchar_t kUsersFilesName[] = L"velmo-users-files.txt";
inline constexpr wchar_t kUsersFilesNext[] = L"velmo-users-files.next";
inline constexpr char kMarkEnd[] = ":end";

// Relative (a path in a helper folder) is one of the folder's marks.
bool IsUsersFilesMark(const std::wstring& Relative);

enum class TMark {
    None,      // Folder has no mark: nothing in it is the user's
    Whole,     // its marks are whole
    NotWhole,  // a mark is there but cannot be read whole
};

// The user's files Folder's marks name (relative paths, each once, added to
// Names).
TMark ReadMark(const std::wstring& Folder, std::vector<std::wstring>& Names);

// Makes Names (relative paths) Folder's mark, whole, and puts it in place in
// one step. False when it could not: the mark of before then stays as it
// was, and what was written beside it stays too (whole, it names Names; cut,
// it keeps the folder from being cleared).
bool WriteMark(const std::wstring& Folder, const std::vector<std::wstring>& Names);

// The helper folders beside Album (the album folder, with or without a
// trailing backslash) that are the program's (IsOwnFolder), each with a
// trailing backslash.
std::vector<std::wstring> HelperFolders(const std::wstring& Album);

// Name (a name in the album's parent) is one of a helper folder of Album.
bool IsHelperName(const std::wstring& Album, const std::wstring& Name);

// A helper folder name beside Album that nothing has yet (with backslash).
std::wstring FreshHelperFolder(const std::wstring& Album);

// Tries to remove every helper folder of Album but for the user's files
// their marks name, which go into a kept folder (Users.Kept) once they can;
// one whose mark cannot be read whole stays as it is (Users.Unsorted, which
// is cleared first, as is Leftovers). Leftovers gets what stays for another
// reason, with the system's reason.
void ClearHelperFolders(const std::wstring& Album, std::vector<TAlbumLeftover>& Leftovers, TUsersFiles& Users);

}  // namespace album::staging
