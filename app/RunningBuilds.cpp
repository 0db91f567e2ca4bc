/*
 * Keeps the list of running builds in a text file under the user's application-data folder. The
 * constructor takes a named mutex, then reads and parses every non-empty line of the file into
 * builds_. Add, Remove, RemoveLine and MarkTold change builds_ in memory and call Save only when
 * something changed. Save rewrites the whole list. The mutex is held until the destructor, so
 * every change in between belongs to one process.
 */
#include "app/RunningBuilds.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "app/AlbumFolderFiles.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"

namespace album::staging {

bool IsListablePath(const std::wstring& Path)
{
    // Five characters is the shortest folder below a root ("X:\a\"), so a bare drive root is
    // refused; 32000 keeps the path near the system's longest.
    if (Path.size() < 5 || Path.size() > 32000 || Path.back() != L'\\') return false;
    std::wstring rest;
    // Or-ing 0x20 lower-cases an ASCII letter, so "C:" and "c:" pass alike.
    const wchar_t letter = static_cast<wchar_t>(Path[0] | 0x20);
    if (letter >= L'a' && letter <= L'z' && Path[1] == L':' && Path[2] == L'\\') {
        rest = Path.substr(3);
    } else if (Path.compare(0, 2, L"\\\\") == 0) {
        // The server and the share are the first two parts of the rest.
        rest = Path.substr(2);
        const std::size_t server = rest.find(L'\\');
        // Both the server and the share must be named: for "\\srv\share\" the rest is
        // "srv\share\", server is 3, and a backslash is found after it at 9.
        if (server == 0 || server == std::wstring::npos || rest.find(L'\\', server + 1) == std::wstring::npos) return false;
    } else {
        return false;
    }
    // The closing backslash goes before the character check, so only the parts themselves are
    // tested.
    rest.pop_back();
    for (const wchar_t c : rest)
        if (c < 32 || std::wcschr(L"/:*?\"<>|", c)) return false;
    return IsInsidePath(rest);
}

std::wstring VolumeSerialOf(const std::wstring& Root)
{
    DWORD serial = 0;
    if (!::GetVolumeInformationW(Root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return L"";
    wchar_t text[16] = {};
    // Eight uppercase hex digits, zero-padded: a serial of 0x1A2B gives "00001A2B".
    std::swprintf(text, 16, L"%08lX", static_cast<unsigned long>(serial));
    return text;
}

std::wstring VolumeRootOf(const std::wstring& Album) { return WithBackslash(classlib::ExtractFileDrive(Album)); }

TListedBuild ParseListed(const std::wstring& Line)
{
    TListedBuild build;
    std::size_t at = Line.find(L'|');
    // With no "|" at all, at is npos and the whole line is the album, as in a line of an earlier
    // version.
    build.Album = WithBackslash(Line.substr(0, at));
    while (at != std::wstring::npos) {
        const std::size_t next = Line.find(L'|', at + 1);
        const std::wstring field = Line.substr(at + 1, next == std::wstring::npos ? std::wstring::npos : next - at - 1);
        // The length of 15 is "volume=" (7) plus 8 hex digits; any other field is skipped.
        if (field.size() == 15 && field.compare(0, 7, L"volume=") == 0 &&
            std::all_of(field.begin() + 7, field.end(), [](wchar_t c) { return std::iswxdigit(c) != 0; }))
            build.Volume = Upper(field.substr(7));
        else if (field == L"told")
            build.Told = true;
        at = next;
    }
    // An unreadable entry has only Line set and an empty Album, so Find and Remove never match it.
    if (IsListablePath(build.Album)) return build;
    TListedBuild unreadable;
    unreadable.Line = Line;
    return unreadable;
}

std::wstring ListedLine(const TListedBuild& Build)
{
    // A kept line is written back exactly as it was read.
    if (!Build.Line.empty()) return Build.Line;
    return Build.Album + (Build.Volume.empty() ? L"" : L"|volume=" + Build.Volume) + (Build.Told ? L"|told" : L"");
}

TRunningBuilds::TRunningBuilds(DWORD WaitMs) : mutex_(::CreateMutexW(nullptr, FALSE, L"VelmoMorvaneRunningBuilds"))
{
    if (mutex_) ::WaitForSingleObject(mutex_, WaitMs);
    wchar_t folder[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        file_ = std::wstring(folder) + L"\\Velmo Morvane\\";
        ::CreateDirectoryW(file_.c_str(), nullptr);
        file_ += L"running-builds.txt";
    }
    std::string bytes;
    if (!file_.empty() && ReadWhole(file_, bytes))
        for (const std::wstring& line : Lines(bytes))
            if (!line.empty()) builds_.push_back(ParseListed(line));
}

TRunningBuilds::~TRunningBuilds()
{
    if (mutex_) {
        ::ReleaseMutex(mutex_);
        ::CloseHandle(mutex_);
    }
}

void TRunningBuilds::Add(const std::wstring& Album)
{
    if (!IsListablePath(Album)) return;
    const auto found = Find(Album);
    // An album already listed with a serial is left alone. One listed without a serial (a
    // path-only line) gets it filled in, though the serial may still be "".
    if (found != builds_.end() && !found->Volume.empty()) return;
    const std::wstring volume = VolumeSerialOf(VolumeRootOf(Album));
    if (found != builds_.end()) {
        found->Volume = volume;
    } else {
        TListedBuild build;
        build.Album = Album;
        build.Volume = volume;
        builds_.push_back(build);
    }
    Save();
}

void TRunningBuilds::Remove(const std::wstring& Album)
{
    const auto end = std::remove_if(builds_.begin(), builds_.end(), [&](const TListedBuild& b) {
        // Entries are matched case-insensitively, and unreadable lines are never matched.
        return b.Line.empty() && Upper(b.Album) == Upper(WithBackslash(Album));
    });
    // Nothing matched, so the file is not rewritten.
    if (end == builds_.end()) return;
    builds_.erase(end, builds_.end());
    Save();
}

void TRunningBuilds::RemoveLine(const std::wstring& Line)
{
    const auto end =
        std::remove_if(builds_.begin(), builds_.end(), [&](const TListedBuild& b) { return b.Line == Line; });
    if (end == builds_.end()) return;
    builds_.erase(end, builds_.end());
    Save();
}

void TRunningBuilds::MarkTold(const std::wstring& Album)
{
    const auto found = Find(Album);
    if (found == builds_.end() || found->Told) return;
    found->Told = true;
    Save();
}

std::vector<TListedBuild>::iterator TRunningBuilds::Find(const std::wstring& Album)
{
    return std::find_if(builds_.begin(), builds_.end(), [&](const TListedBuild& b) {
        return b.Line.empty() && Upper(b.Album) == Upper(WithBackslash(Album));
    });
}

void TRunningBuilds::Save()
{
    if (file_.empty()) return;
    std::string text;
    for (const TListedBuild& build : builds_) text += classlib::WideToUtf8(ListedLine(build)) + "\r\n";
    // The rename happens only after the temporary file was written, so a failed write leaves the
    // old list whole.
    if (WriteThrough(file_ + L".tmp", text, false))
        ::MoveFileExW((file_ + L".tmp").c_str(), file_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace album::staging
