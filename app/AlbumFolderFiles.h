// The file work of the album folder's staging (AlbumFolder.h), shared by
// the staging, the helper folders beside an album and the start's repair:
// paths in the form the file functions accept past 260 characters, listing,
// removal of what the build wrote, and whole reads and write-through
// writes of the program's small text files. Any thread; no state.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/AlbumFolder.h"

namespace album::staging {

// Text in upper case, as names are compared.
std::wstring Upper(std::wstring Text);

// Path with one trailing backslash.
std::wstring WithBackslash(std::wstring Path);

// Path without its trailing backslashes (a root keeps one character).
std::wstring WithoutBackslash(std::wstring Path);

// The file functions take X(Path) wherever a path may pass 260 characters.
std::wstring X(const std::wstring& Path);

// Something (a file or a folder) is at Path.
bool Exists(const std::wstring& Path);

// ::CreateFileW of X(Path) (OPEN_EXISTING, no link followed); nullptr (the
// system's error set) when it cannot be opened, so that an owning handle
// may hold the result.
HANDLE OpenExisting(const std::wstring& Path, DWORD Access, DWORD Share, DWORD Flags = 0);

// Gives the file or folder open as File (with DELETE access) the name
// Target, never over anything of that name: 0, or the system's error
// (ERROR_ALREADY_EXISTS or ERROR_FILE_EXISTS when something has it).
DWORD RenameOpen(HANDLE File, const std::wstring& Target);

// Path is a folder, or a link to one.
bool IsFolder(const std::wstring& Path);

// A folder of its own, not a link to one (which the file functions would
// follow out of the album).
bool IsPlainFolder(const std::wstring& Path);

// The names directly in Folder (without "." and "..").
std::vector<std::wstring> Entries(const std::wstring& Folder);

// The files below Folder (with backslash), as paths relative to it; a
// linked folder is listed as it stands (with a trailing backslash), never
// entered. Folders, when given, gets the plain folders below Folder (without
// a trailing backslash).
void FilesUnder(const std::wstring& Folder, const std::wstring& Prefix, std::vector<std::wstring>& Files,
                std::vector<std::wstring>* Folders = nullptr);

// Error says that a file or a folder on the way is not there.
bool IsMissing(DWORD Error);

// Adds Path with the system's reason for Error to Failures (when given);
// false.
bool Failed(std::vector<TAlbumLeftover>* Failures, const std::wstring& Path, DWORD Error);

// Removes Path (a file, or a folder with everything in it); a missing path
// is no failure. False when something stays; Failures, when given, gets
// each file that stays and each folder that stays for a reason of its own,
// with the system's reason. A read-only file is made writable first (when
// that fails, so does the removal, whose reason is given); one that stays
// all the same gets its attribute back. Only for what the
// build wrote; a linked folder stays as it is (removing it could reach what
// it links to).
bool RemovePath(const std::wstring& Path, std::vector<TAlbumLeftover>* Failures = nullptr);

// What RemoveIfProven did with a file.
enum class THeldRemoval { Removed, Missing, Unproven, Failed };

// Removes the file Path when Proven takes its identity at the moment it
// goes: held shut (no writer, no other deleter) while its identity is read
// and it is deleted through that hold, so a file put in its place since
// any earlier look is never the one removed. A read-only file is made
// writable first and gets its attribute back when it stays. Unproven: the
// file stays as it is. Failures, when given, gets a proven file that could
// not go. Volume: the serial of the volume a listing of the file's folder
// gave, taken for the file's own (IdentityOn); 0 asks the file.
THeldRemoval RemoveIfProven(const std::wstring& Path, const std::function<bool(const TFileIdentity&)>& Proven,
                            std::vector<TAlbumLeftover>* Failures, DWORD Volume = 0);

// Removes the empty folders at and below Path; files (and the folders that
// hold them) stay, and so do linked folders.
void RemoveEmptyFolders(const std::wstring& Path);

// Makes Root and the folders on the way to Root + Relative's parent. 0, or
// the system's error for the first of them that is not a folder then (a
// full disk, a file of its name, no right to make it), whose path Failed
// gets when given; the folders below it are not tried.
DWORD MakeParents(const std::wstring& Root, const std::wstring& Relative, std::wstring* Failed = nullptr);

// A name beside Base (a path without backslash) that nothing has yet:
// Base, else Base + "-<n>"; with a backslash.
std::wstring FreshFolder(const std::wstring& Base);

// Removes those of the folders on the way to Root + each of Relatives'
// parents that are empty, deepest first; Failures gets each that stays for
// another reason than what it holds.
void RemoveEmptyParents(const std::wstring& Root, const std::vector<std::wstring>& Relatives,
                        std::vector<TAlbumLeftover>& Failures);

// The whole of the file Path (up to 16 MB) into Bytes; false when it cannot
// be read whole.
bool ReadWhole(const std::wstring& Path, std::string& Bytes);

// Writes (or appends) Bytes through to the disk before returning.
bool WriteThrough(const std::wstring& Path, const std::string& Bytes, bool Append);

// The lines of UTF-8 Bytes (ended by LF or CR LF), as wide text.
std::vector<std::wstring> Lines(const std::string& Bytes);

// Text holds only the digits 0 to 9.
bool AllDigits(const std::wstring& Text);

// A relative path that stays inside the folder it is relative to.
bool IsInsidePath(const std::wstring& Relative);

}  // namespace album::staging
