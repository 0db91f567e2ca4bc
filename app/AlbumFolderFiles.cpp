/*
 * Windows file helpers for album staging: path text utilities, folder listing, removal, folder
 * creation and whole-file reading and writing. Every path handed to a Win32 call first goes
 * through X. Listing produces paths relative to a root folder ending in a backslash, and
 * MakeParents and RemoveEmptyParents take such relative paths back. The removal helpers do not
 * descend through reparse points, and RemoveIfProven deletes a file only after a caller's check on
 * its identity passes on the same handle that deletes it. Failures are collected as TAlbumLeftover
 * entries carrying the trimmed system message.
 */
#include "app/AlbumFolderFiles.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/WinHandles.h"

namespace album::staging {

std::wstring Upper(std::wstring Text)
{
    for (wchar_t& c : Text) c = static_cast<wchar_t>(std::towupper(c));
    return Text;
}

std::wstring WithBackslash(std::wstring Path)
{
    if (Path.empty() || Path.back() != L'\\') Path += L'\\';
    return Path;
}

// Keeps at least one character, so "\\" stays "\\", while "C:\\x\\\\" becomes "C:\\x".
std::wstring WithoutBackslash(std::wstring Path)
{
    while (Path.size() > 1 && Path.back() == L'\\') Path.pop_back();
    return Path;
}

std::wstring X(const std::wstring& Path) { return ExtendedPath(Path); }

bool Exists(const std::wstring& Path) { return ::GetFileAttributesW(X(Path).c_str()) != INVALID_FILE_ATTRIBUTES; }

HANDLE OpenExisting(const std::wstring& Path, DWORD Access, DWORD Share, DWORD Flags)
{
    // FILE_FLAG_OPEN_REPARSE_POINT is always added, so a link or junction is opened itself rather
    // than its target.
    const HANDLE file = ::CreateFileW(X(Path).c_str(), Access, Share, nullptr, OPEN_EXISTING,
                                      Flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Failure is mapped to nullptr, so callers test for null; GetLastError still holds the reason
    // for callers that read it straight away.
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// Returns 0 on success or the Win32 error. ReplaceIfExists is FALSE, so an existing target makes
// the rename fail instead of overwriting it.
DWORD RenameOpen(HANDLE File, const std::wstring& Target)
{
    const std::wstring target = X(Target);
    const std::size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    // FileNameLength is in bytes and the name is not null-terminated. The extra WCHAR already
    // inside FILE_RENAME_INFO only leaves spare room in the buffer.
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, target.data(), bytes);
    return ::SetFileInformationByHandle(File, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))
               ? 0
               : ::GetLastError();
}

bool IsFolder(const std::wstring& Path)
{
    const DWORD attributes = ::GetFileAttributesW(X(Path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Unlike IsFolder, this rejects directory reparse points such as junctions, so callers that
// recurse on it never walk through a link.
bool IsPlainFolder(const std::wstring& Path)
{
    const DWORD attributes = ::GetFileAttributesW(X(Path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Folder must end in a backslash because "*" is appended directly. A folder that cannot be opened
// yields an empty list, just like an empty folder.
std::vector<std::wstring> Entries(const std::wstring& Folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW(X(Folder + L"*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    return names;
}

// Folder ends in a backslash, and Prefix is "" or ends in one. Plain folders are entered and added
// to Folders before their contents, without a trailing slash. A reparse-point folder is not
// entered and is listed in Files with a trailing backslash. For example, junction "j" under "a"
// gives "a\\j\\".
void FilesUnder(const std::wstring& Folder, const std::wstring& Prefix, std::vector<std::wstring>& Files,
                std::vector<std::wstring>* Folders)
{
    for (const std::wstring& name : Entries(Folder + Prefix)) {
        if (IsPlainFolder(Folder + Prefix + name)) {
            if (Folders) Folders->push_back(Prefix + name);
            FilesUnder(Folder, Prefix + name + L"\\", Files, Folders);
        }
        else if (IsFolder(Folder + Prefix + name))
            Files.push_back(Prefix + name + L"\\");
        else
            Files.push_back(Prefix + name);
    }
}

bool IsMissing(DWORD Error) { return Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND; }

// Always returns false, so callers can write "return Failed(...)" on a failure path.
bool Failed(std::vector<TAlbumLeftover>* Failures, const std::wstring& Path, DWORD Error)
{
    if (Failures) Failures->push_back(TAlbumLeftover{Path, classlib::Trim(classlib::SysErrorMessage(Error))});
    return false;
}

// Returns true when the path is gone, including when it was already missing. Any reparse point is
// refused with ERROR_NOT_SUPPORTED instead of being followed or deleted.
bool RemovePath(const std::wstring& Path, std::vector<TAlbumLeftover>* Failures)
{
    const std::wstring path = X(Path);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return IsMissing(error) || Failed(Failures, Path, error);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Failed(Failures, Path, ERROR_NOT_SUPPORTED);
    // cleared is true only if the read-only bit was set and actually removed, so the restore below
    // runs only in that case.
    const bool cleared = (attributes & FILE_ATTRIBUTE_READONLY) &&
                         ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // What stays keeps the attribute it had.
    const auto stays = [&](DWORD Error, bool Named) {
        if (cleared) ::SetFileAttributesW(path.c_str(), attributes);
        return Named ? Failed(Failures, Path, Error) : false;
    };
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (::DeleteFileW(path.c_str())) return true;
        const DWORD error = ::GetLastError();
        // A file that vanished between the attribute check and the delete still counts as removed.
        return IsMissing(error) || stays(error, true);
    }
    const std::wstring folder = WithBackslash(Path);
    bool emptied = true;
    // The recursive call sits on the left of "&&", so every child is still tried after an earlier
    // failure.
    for (const std::wstring& name : Entries(folder)) emptied = RemovePath(folder + name, Failures) && emptied;
    if (::RemoveDirectoryW(path.c_str())) return true;
    // When a child already reported its own failure, the folder's resulting not-empty error is not
    // recorded a second time.
    return stays(::GetLastError(), emptied);
}

// Removes folders from the bottom up, so a folder emptied by its children's removal goes too.
// Failures are ignored, so non-empty folders simply stay. Reparse points are left untouched.
void RemoveEmptyFolders(const std::wstring& Path)
{
    if (!IsPlainFolder(Path)) return;
    const std::wstring folder = WithBackslash(Path);
    for (const std::wstring& name : Entries(folder)) RemoveEmptyFolders(folder + name);
    ::RemoveDirectoryW(X(Path).c_str());
}

// Root ends in a backslash. Only folders up to the last separator of Relative are made. For
// example, "a\\b\\c.jpg" makes Root, Root+"a" and Root+"a\\b", but not the file name. An already
// existing folder counts as success.
DWORD MakeParents(const std::wstring& Root, const std::wstring& Relative, std::wstring* Failed)
{
    const auto make = [&](const std::wstring& Folder) -> DWORD {
        if (::CreateDirectoryW(X(Folder).c_str(), nullptr)) return 0;
        const DWORD error = ::GetLastError();
        if (IsFolder(Folder)) return 0;
        // Reports the failing folder without its trailing backslash.
        if (Failed) *Failed = WithoutBackslash(Folder);
        return error;
    };
    if (const DWORD error = make(Root)) return error;
    for (std::size_t at = Relative.find(L'\\'); at != std::wstring::npos; at = Relative.find(L'\\', at + 1))
        if (const DWORD error = make(Root + Relative.substr(0, at))) return error;
    return 0;
}

// Base has no trailing backslash. If "D:\\x" exists, "D:\\x-1", "D:\\x-2" and so on are tried in
// turn. The result always ends in a backslash.
std::wstring FreshFolder(const std::wstring& Base)
{
    if (!Exists(Base)) return Base + L"\\";
    for (int n = 1; n < 1000000; ++n) {
        const std::wstring folder = Base + L"-" + std::to_wstring(n);
        if (!Exists(folder)) return folder + L"\\";
    }
    return Base + L"\\";  // moving into it fails and says why
}

void RemoveEmptyParents(const std::wstring& Root, const std::vector<std::wstring>& Relatives,
                        std::vector<TAlbumLeftover>& Failures)
{
    // The set removes duplicate ancestors. For example, "a\\b\\1.jpg" and "a\\b\\2.jpg" both add
    // "a" and "a\\b".
    std::set<std::wstring> parents;
    for (const std::wstring& relative : Relatives)
        for (std::size_t at = relative.find(L'\\'); at != std::wstring::npos; at = relative.find(L'\\', at + 1))
            parents.insert(relative.substr(0, at));
    // A folder's path is longer than its parent's: the longest go first.
    std::vector<std::wstring> deepest(parents.begin(), parents.end());
    std::stable_sort(deepest.begin(), deepest.end(),
                     [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const std::wstring& folder : deepest) {
        // Links and already missing folders are skipped. Not-empty and missing errors are expected
        // outcomes and are not recorded.
        if (!IsPlainFolder(Root + folder) || ::RemoveDirectoryW(X(Root + folder).c_str())) continue;
        const DWORD error = ::GetLastError();
        if (error != ERROR_DIR_NOT_EMPTY && !IsMissing(error)) Failed(&Failures, Root + folder, error);
    }
}

bool ReadWhole(const std::wstring& Path, std::string& Bytes)
{
    // Sharing read only makes the open fail while another handle has the file open for writing.
    HANDLE file = ::CreateFileW(X(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // Files of 16 MiB (16 << 20 = 16,777,216 bytes) or more are refused. A single ReadFile then
    // always covers the whole file.
    bool ok = ::GetFileSizeEx(file, &size) && size.QuadPart < (int64_t{16} << 20);
    if (ok) {
        Bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file succeeds with empty Bytes and no read.
        ok = Bytes.empty() || (::ReadFile(file, Bytes.data(), static_cast<DWORD>(Bytes.size()), &read, nullptr) &&
                               read == Bytes.size());
    }
    ::CloseHandle(file);
    return ok;
}

bool WriteThrough(const std::wstring& Path, const std::string& Bytes, bool Append)
{
    // Not shared at all. In append mode the file is created if missing and writes land at its end.
    // Otherwise it is truncated or created.
    HANDLE file = ::CreateFileW(X(Path).c_str(), Append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                                Append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Success also requires FlushFileBuffers to succeed, so a true result means the data was
    // handed to the disk before the handle closed.
    const bool ok = ::WriteFile(file, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr) &&
                    written == Bytes.size() && ::FlushFileBuffers(file);
    ::CloseHandle(file);
    return ok;
}

// Splits on '\n' and drops one trailing '\r' from each line. "a\r\n\nb\n" gives "a", "" and "b";
// the final newline adds no empty line.
std::vector<std::wstring> Lines(const std::string& Bytes)
{
    std::vector<std::wstring> lines;
    std::size_t from = 0;
    while (from < Bytes.size()) {
        std::size_t to = Bytes.find('\n', from);
        if (to == std::string::npos) to = Bytes.size();
        std::string line = Bytes.substr(from, to - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(classlib::Utf8ToWide(line));
        from = to + 1;
    }
    return lines;
}

bool AllDigits(const std::wstring& Text)
{
    return std::all_of(Text.begin(), Text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool IsInsidePath(const std::wstring& Relative)
{
    // Every form the platform reads as something else than a name below the
    // folder is refused: a root, a drive or a stream (":"), "\\?\" and UNC
    // forms (a leading separator), parts split at either separator ("\\"
    // and "/") of which one is empty, is "." or "..", or would be trimmed
    // by the platform (trailing dots or spaces: "...", ".. ", "a." name
    // another file), wildcards, control characters and device names.
    if (Relative.empty() || Relative.size() > 1024) return false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = Relative.find_first_of(L"\\/", from);
        // When no separator is left, this takes the rest of the text as the last part.
        const std::wstring part = Relative.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from);
        if (part.empty() || part.back() == L'.' || part.back() == L' ') return false;
        for (const wchar_t c : part)
            if (c < 32 || c == 127 || std::wcschr(L":*?\"<>|", c)) return false;
        // The device check uses the text before the first dot, with trailing spaces cut. So
        // "con.txt" and "Aux .log" both give a reserved base and are refused.
        std::wstring base = Upper(part.substr(0, part.find(L'.')));
        while (!base.empty() && base.back() == L' ') base.pop_back();
        static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
        for (const wchar_t* device : kDevices)
            if (base == device) return false;
        // Only four-character bases are checked here. "lpt1.txt" is refused, while "COM10" has
        // five characters and passes.
        if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
            ((base[3] >= L'0' && base[3] <= L'9') || base[3] == 0xB9 || base[3] == 0xB2 || base[3] == 0xB3))
            return false;
        if (to == std::wstring::npos) return true;
        from = to + 1;
    }
}

// Returns Missing without recording anything, and Unproven without touching the file. Failed is
// recorded only when the open or the delete request fails. A nonzero Volume selects IdentityOn;
// zero selects IdentityOf.
THeldRemoval RemoveIfProven(const std::wstring& Path, const std::function<bool(const TFileIdentity&)>& Proven,
                            std::vector<TAlbumLeftover>* Failures, DWORD Volume)
{
    // Not shared for writing: nobody writes into it while it is looked at
    // and goes; a rename or removal by another leaves the handle on the
    // file proven, wherever it is.
    classlib::TOwnedKernelHandle held(OpenExisting(Path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_DELETE));
    const HANDLE file = held.Get();
    if (!file) {
        const DWORD error = ::GetLastError();
        if (IsMissing(error)) return THeldRemoval::Missing;
        Failed(Failures, Path, error);
        return THeldRemoval::Failed;
    }
    TFileIdentity identity;
    const bool known = Volume ? IdentityOn(file, Volume, identity) : IdentityOf(file, identity);
    // The identity checked is that of the open handle, so the file proven is the one the
    // disposition below applies to.
    if (!known || !Proven(identity)) return THeldRemoval::Unproven;
    FILE_BASIC_INFO basic{};
    const bool readOnly = ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                          (basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly) {
        FILE_BASIC_INFO writable = basic;
        writable.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        // In FILE_BASIC_INFO a zero time means "leave unchanged", so only the attributes are
        // written.
        writable.CreationTime.QuadPart = writable.LastAccessTime.QuadPart = 0;
        writable.LastWriteTime.QuadPart = writable.ChangeTime.QuadPart = 0;
        // Zero attributes would also mean "leave unchanged", so FILE_ATTRIBUTE_NORMAL stands in
        // when read-only was the only bit set.
        if (!writable.FileAttributes) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(file, FileBasicInfo, &writable, sizeof writable);
    }
    // Marks the file for deletion; it disappears once every handle to it is closed.
    FILE_DISPOSITION_INFO gone{TRUE};
    const bool removed = ::SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    const DWORD error = removed ? 0 : ::GetLastError();
    if (!removed && readOnly) {
        // What stays keeps the attribute it had.
        FILE_BASIC_INFO back = basic;
        back.CreationTime.QuadPart = back.LastAccessTime.QuadPart = 0;
        back.LastWriteTime.QuadPart = back.ChangeTime.QuadPart = 0;
        ::SetFileInformationByHandle(file, FileBasicInfo, &back, sizeof back);
    }
    held.Reset();  // the file goes as its handle closes
    if (removed) return THeldRemoval::Removed;
    Failed(Failures, Path, error);
    return THeldRemoval::Failed;
}

}  // namespace album::staging
