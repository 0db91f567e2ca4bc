// The helper folders beside an album ("<album>.velmo-old" and
// "<album>.velmo-old-<n>", AlbumFolder.h), which hold what swaps moved aside
// until it can be removed, and the mark in such a folder that names the
// user's files it holds, which are kept, never removed. Any thread; a
// staging object calls these for its own album only.
#pragma once

#include <string>
#include <vector>

#include "app/AlbumFolder.h"

namespace album::staging {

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
// trailing backslash), each with a trailing backslash.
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
