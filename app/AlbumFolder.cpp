#include "app/AlbumFolder.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/AlbumFolderFiles.h"
#include "app/BuildFiles.h"
#include "app/HelperFolders.h"
#include "app/KeptNote.h"
#include "app/RunningBuilds.h"
#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "classlib/WinHandles.h"

namespace album {

using namespace staging;

namespace {

const wchar_t kForbidden[] = L"\\/:*?\"<>|";


bool IsDeviceName(const std::wstring& Name)
{
    // The part before the first dot counts, without trailing spaces: "nul.txt"
    // and "COM1 .jpg" name the device too.
    std::wstring base = Name.substr(0, Name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    base = Upper(base);
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* d : kDevices)
        if (base == d) return true;
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
        const wchar_t n = base[3];
        return (n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
    }
    return false;
}

// index.html, index2.html, index3.html ...
bool IsPageName(const std::wstring& Name)
{
    const std::wstring upper = Upper(Name);
    if (upper == L"INDEX.HTML") return true;
    if (upper.size() > 10 && upper.compare(0, 5, L"INDEX") == 0 && upper.compare(upper.size() - 5, 5, L".HTML") == 0)
        return AllDigits(upper.substr(5, upper.size() - 10));
    return false;
}

// The names a build writes directly into the album folder.
bool IsAlbumItem(const std::wstring& Name)
{
    const std::wstring upper = Upper(Name);
    static const wchar_t* const kItems[] = {
        L"IMAGES",     L"THUMBNAILS", L"VIEWER",    L"FIRST.GIF",  L"PREV.GIF",   L"NEXT.GIF",  L"LAST.GIF",
        L"INDEX.GIF",  L"FIRST_D.GIF", L"PREV_D.GIF", L"NEXT_D.GIF", L"LAST_D.GIF"};
    for (const wchar_t* item : kItems)
        if (upper == item) return true;
    return IsPageName(Name) || upper == Upper(kAlbumManifestName);
}

// ---- the record ------------------------------------------------------------------

// What the record keeps of a file to tell a later change.
struct TFileStamp {
    uint64_t Size = 0;
    uint64_t Time = 0;  // last write, in 100 ns units since 1601 (FILETIME)
    bool operator==(const TFileStamp&) const = default;
};

// "<size> <time>", both decimal.
bool ParseStamp(const std::wstring& Text, TFileStamp& Stamp)
{
    const auto number = [](const std::wstring& Digits, uint64_t& Value) {
        if (Digits.empty() || Digits.size() > 19 || !AllDigits(Digits)) return false;
        Value = std::wcstoull(Digits.c_str(), nullptr, 10);
        return true;
    };
    const std::size_t space = Text.find(L' ');
    return space != std::wstring::npos && number(Text.substr(0, space), Stamp.Size) &&
           number(Text.substr(space + 1), Stamp.Time);
}

// The record's lines: a file's relative path, followed by ":<size> <time>"
// as the build left the file (the record itself has none); a folder the
// build made as its relative path and a backslash. A record of an earlier
// version holds the files' paths alone; readers of that version skip the
// other lines, which are no paths they accept.
struct TRecord {
    std::vector<std::wstring> Files;
    std::map<std::wstring, TFileStamp> Stamps;  // by upper-case path
    std::vector<std::wstring> Folders;
};

TRecord ParseRecord(const std::string& Bytes)
{
    TRecord record;
    std::wstring last;  // the file of the line before, upper case
    for (const std::wstring& line : Lines(Bytes)) {
        TFileStamp stamp;
        if (!line.empty() && line[0] == L':') {
            if (!last.empty() && ParseStamp(line.substr(1), stamp)) record.Stamps[last] = stamp;
        } else if (line.size() > 1 && line.back() == L'\\' && IsInsidePath(line.substr(0, line.size() - 1))) {
            record.Folders.push_back(line.substr(0, line.size() - 1));
        } else if (IsInsidePath(line)) {
            record.Files.push_back(line);
            last = Upper(line);
            continue;
        }
        last.clear();
    }
    return record;
}

[[noreturn]] void RaiseMoveFailure(DWORD Error, const std::wstring& Path)
{
    throw classlib::EInOutError(classlib::Trim(classlib::SysErrorMessage(Error)) + L" \"" + Path + L"\"");
}

const wchar_t kLockName[] = L"velmo-build.lock";
// The journal as it is written in the work folder, before it is renamed
// into its place beside the album: whole there, or not there at all.
const wchar_t kJournalNext[] = L"velmo-swap.next";
// A helper folder as it is made and marked in the work folder, before it
// is renamed into its place beside the album.
const wchar_t kHelperNext[] = L"velmo-helper.next";

// The work folder's own files, never part of an album.
bool IsWorkFolderFile(const std::wstring& Relative)
{
    const std::wstring upper = Upper(Relative);
    // The record's passing name of earlier versions.
    return upper == Upper(kLockName) || upper == Upper(kJournalNext) || IsFolderMark(Relative) ||
           TBuildFiles::IsListFile(Relative) || upper == Upper(std::wstring(kAlbumManifestName) + L".tmp");
}


const char kJournalHead[] = "VELMO-SWAP 2";
// The journal of an earlier version, which holds no sizes and times.
const char kUnstampedJournalHead[] = "VELMO-SWAP 1";
const char kPlanEnd[] = "PLAN-END";
const char kCommit[] = "COMMIT";

// Thrown by a test's stop hook: the swap ends where it is, as if killed.
struct TStopped {};

// One step of a swap: a file of the previous album moves out ('R'), or a
// file of the new album moves in ('P'); 'r' and 'p' move a whole folder.
struct TMove {
    wchar_t Kind;
    std::wstring Relative;
};

bool MovesOut(const TMove& Move) { return Move.Kind == L'R' || Move.Kind == L'r'; }

// A swap's journal as read back: "VELMO-SWAP 2", the helper folder's name
// ("O <name>"; a journal without it means "<album>.velmo-old"), the moves
// ("<kind> <relative path>"), what the folders moved out whole held ("F
// <relative path>" a file, "D <relative path>" a folder), "PLAN-END", and
// "COMMIT" once every move was done. A file moved out ("R" or "F") is
// followed by ":<size> <time>" as the plan found it: the proof, when the
// swap is completed, that a file at that place is the one the plan took for
// the build's. A journal of an earlier version ("VELMO-SWAP 1") has no such
// lines.
struct TJournal {
    bool Planned = false;    // the whole plan is in it
    bool Committed = false;  // every move was done
    bool Listed = false;     // it lists what the folders moved out whole held
    bool Stamped = false;    // it has the sizes and times of the files moved out
    std::wstring Old;        // the helper folder's name, as written
    std::vector<TMove> Moves;
    std::vector<std::wstring> Below;  // those files, and those folders with a backslash
    std::map<std::wstring, TFileStamp> Stamps;  // by upper-case relative path
};

TJournal ReadJournal(const std::wstring& Path)
{
    TJournal journal;
    std::string bytes;
    if (!ReadWhole(Path, bytes)) return journal;
    const std::vector<std::wstring> lines = Lines(bytes);
    if (lines.empty()) return journal;
    journal.Stamped = lines[0] == classlib::Utf8ToWide(kJournalHead);
    if (!journal.Stamped && lines[0] != classlib::Utf8ToWide(kUnstampedJournalHead)) return journal;
    std::vector<TMove> moves;
    std::wstring stamped;  // the file of the line before, upper case, when it may have a stamp
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        if (journal.Planned) {
            if (line == classlib::Utf8ToWide(kCommit)) journal.Committed = true;
            continue;
        }
        std::wstring file;
        TFileStamp stamp;
        if (line == classlib::Utf8ToWide(kPlanEnd)) {
            journal.Planned = true;
        } else if (line.size() > 2 && line[0] == L'O' && line[1] == L' ') {
            journal.Old = line.substr(2);
        } else if (line.size() > 2 && std::wcschr(L"RPrp", line[0]) && line[1] == L' ' &&
                   IsInsidePath(line.substr(2))) {
            moves.push_back(TMove{line[0], line.substr(2)});
            if (line[0] == L'R') file = Upper(line.substr(2));
        } else if (line.size() > 2 && (line[0] == L'F' || line[0] == L'D') && line[1] == L' ' &&
                   IsInsidePath(line.substr(2))) {
            journal.Below.push_back(line.substr(2) + (line[0] == L'D' ? L"\\" : L""));
            journal.Listed = true;
            if (line[0] == L'F') file = Upper(line.substr(2));
        } else if (journal.Stamped && !stamped.empty() && line.size() > 1 && line[0] == L':' &&
                   ParseStamp(line.substr(1), stamp)) {
            journal.Stamps[stamped] = stamp;
        } else {
            return TJournal();
        }
        stamped = file;
    }
    if (journal.Planned) journal.Moves = std::move(moves);
    return journal;
}

// Path is a swap's journal: a plain file (not a link) that begins with a
// journal's head line. Anything else of its name is the user's.
bool IsJournal(const std::wstring& Path)
{
    const DWORD attributes = ::GetFileAttributesW(X(Path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    std::string bytes;
    if (!ReadWhole(Path, bytes)) return false;
    const std::vector<std::wstring> lines = Lines(bytes);
    return !lines.empty() && (lines[0] == classlib::Utf8ToWide(kJournalHead) ||
                              lines[0] == classlib::Utf8ToWide(kUnstampedJournalHead));
}

// The size and last-write time of the plain file Path (not a folder, not a
// link), as a folder listing gives them; false when it is no such file.
bool StampOf(const std::wstring& Path, TFileStamp& Stamp)
{
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW(X(Path).c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(find);
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    Stamp = TFileStamp{(uint64_t{fd.nFileSizeHigh} << 32) | fd.nFileSizeLow,
                       (uint64_t{fd.ftLastWriteTime.dwHighDateTime} << 32) | fd.ftLastWriteTime.dwLowDateTime};
    return true;
}

// The name of File's object when the system gives it as a path of a drive
// ("\\??\C:\..."), as Wine does, in that plain form; "" otherwise (Windows
// names the device, and its GetFinalPathNameByHandleW never needs this).
std::wstring ObjectPath(HANDLE File)
{
    using TNtQueryObject = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<TNtQueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    if (!query) return std::wstring();
    // ObjectNameInformation (1): a UNICODE_STRING and the name after it.
    struct TName {
        USHORT Length, MaximumLength;
        PWSTR Buffer;
    };
    // The header and the longest name (32,767 characters).
    std::vector<TName> buffer(65536 / sizeof(TName) + 1);
    ULONG got = 0;
    if (query(File, 1, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(TName)), &got) < 0 || !buffer[0].Buffer)
        return std::wstring();
    const std::wstring name(buffer[0].Buffer, buffer[0].Length / sizeof(wchar_t));
    if (name.size() < 7 || name.compare(0, 4, L"\\??\\") != 0 || name[5] != L':') return std::wstring();
    return name.substr(4);
}

// Path as the system resolves it when it opens it (links followed, short
// names and case as on disk), without the "\\?\" form; "" when it cannot
// be opened.
std::wstring FinalPath(const std::wstring& Path)
{
    HANDLE file = ::CreateFileW(X(Path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::wstring();
    std::wstring path(512, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    // Wine's answer fits MAX_PATH only: a longer path is asked of the object.
    if (length == 0 && ::GetLastError() == ERROR_MORE_DATA) {
        path = ObjectPath(file);
        length = static_cast<DWORD>(path.size());
        path.push_back(L'\0');
    }
    ::CloseHandle(file);
    if (length == 0 || length >= path.size()) return std::wstring();
    path.resize(length);
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

// The album folder as the file system names what is in it: each folder is
// listed once, and a relative path is looked up part by part as the file
// system would find it (case ignored, a short 8.3 name standing for its long
// one).
class TDiskView {
public:
    explicit TDiskView(const std::wstring& Root) : root_(WithBackslash(Root)), final_(FinalPath(root_)) {}

    struct TFound {
        std::wstring Name;  // the path on disk ("" when nothing is there)
        DWORD Attributes = INVALID_FILE_ATTRIBUTES;
        TFileStamp Stamp;      // its size and last-write time as listed
        std::wstring Blocked;  // a file or linked folder where a folder of the path should be
    };

    TFound Find(const std::wstring& Relative)
    {
        TFound found;
        std::wstring folder;
        std::size_t from = 0;
        for (;;) {
            const std::size_t to = Relative.find(L'\\', from);
            const std::wstring part = Relative.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from);
            const auto& entries = Listing(folder);
            const auto entry = entries.find(Upper(part));
            if (entry == entries.end()) return found;
            const std::wstring onDisk = folder + entry->second.Name;
            const DWORD attributes = entry->second.Attributes;
            if (to == std::wstring::npos) {
                found.Name = onDisk;
                found.Attributes = attributes;
                found.Stamp = entry->second.Stamp;
                return found;
            }
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                found.Blocked = onDisk;
                return found;
            }
            folder = onDisk + L"\\";
            from = to + 1;
        }
    }

    // OnDisk (a path Find gave) is a plain file whose name leads to itself:
    // not a link to a file elsewhere, nor below a linked folder.
    bool IsOwnPlace(const std::wstring& OnDisk) const
    {
        if (final_.empty()) return false;
        const std::wstring found = FinalPath(root_ + OnDisk);
        return !found.empty() && Upper(found) == Upper(WithBackslash(final_) + OnDisk);
    }

    // Path (any full path) lies inside the album folder: its place there
    // as on disk, or "".
    std::wstring PlaceOf(const std::wstring& Path) const
    {
        const std::wstring found = FinalPath(Path), prefix = WithBackslash(final_);
        if (final_.empty() || found.size() <= prefix.size() || Upper(found.substr(0, prefix.size())) != Upper(prefix))
            return std::wstring();
        return found.substr(prefix.size());
    }

    const std::wstring& Root() const { return root_; }

private:
    struct TEntry {
        std::wstring Name;  // the long name
        DWORD Attributes;
        TFileStamp Stamp;
    };
    std::wstring root_, final_;
    // Per folder (as on disk, with backslash, upper case): upper-case long
    // and short names to the entry.
    std::map<std::wstring, std::map<std::wstring, TEntry>> folders_;

    const std::map<std::wstring, TEntry>& Listing(const std::wstring& Folder)
    {
        const std::wstring key = Upper(Folder);
        const auto at = folders_.find(key);
        if (at != folders_.end()) return at->second;
        auto& entries = folders_[key];
        WIN32_FIND_DATAW fd;
        HANDLE find = ::FindFirstFileW(X(root_ + Folder + L"*").c_str(), &fd);
        if (find == INVALID_HANDLE_VALUE) return entries;
        do {
            const std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            const TEntry entry{name, fd.dwFileAttributes,
                               TFileStamp{(uint64_t{fd.nFileSizeHigh} << 32) | fd.nFileSizeLow,
                                          (uint64_t{fd.ftLastWriteTime.dwHighDateTime} << 32) |
                                              fd.ftLastWriteTime.dwLowDateTime}};
            entries[Upper(name)] = entry;
            if (fd.cAlternateFileName[0]) entries.emplace(Upper(fd.cAlternateFileName), entry);
        } while (::FindNextFileW(find, &fd));
        ::FindClose(find);
        return entries;
    }
};

// The album's own files and folders and what a build of Names would meet,
// found in View: the files of the record that are still plain files in their
// place (on-disk names), and the classification of every name.
struct TAlbumFiles {
    bool HasRecord = false;
    std::vector<std::wstring> Own;
    std::set<std::wstring> OwnKeys;  // upper case
    // Of Own: changed since the build (size or time differ from the
    // record's), and those the record holds no size and time of.
    std::vector<std::wstring> Changed, Unverified;
    // The folders the record names or holds files in that are plain folders
    // now (on-disk names, upper case).
    std::set<std::wstring> OwnFolders;
    std::vector<std::wstring> Replaced, InTheWay;
};

// Adds the plain folders on the way to Relative (and Relative itself when
// Whole) to Folders, as View finds them.
void AddFoldersOf(TDiskView& View, const std::wstring& Relative, bool Whole, std::set<std::wstring>& Folders)
{
    for (std::size_t at = Relative.find(L'\\');; at = Relative.find(L'\\', at + 1)) {
        if (at == std::wstring::npos && !Whole) return;
        const TDiskView::TFound found = View.Find(Relative.substr(0, at));
        if (!found.Name.empty() && (found.Attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            Folders.insert(Upper(found.Name));
        if (at == std::wstring::npos) return;
    }
}

// The rule of whose files: a record names the build's own, and only those
// that are still plain files inside the album folder count; an own file
// whose size or time the record does not confirm may hold the user's
// change.
TAlbumFiles ClassifyAlbumFiles(TDiskView& View, const std::vector<std::wstring>& Names)
{
    TAlbumFiles files;
    std::string bytes;
    const TDiskView::TFound recordFile = View.Find(kAlbumManifestName);
    files.HasRecord = !recordFile.Name.empty() && !(recordFile.Attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      ReadWhole(View.Root() + recordFile.Name, bytes);
    if (files.HasRecord) {
        TRecord record = ParseRecord(bytes);
        record.Files.push_back(kAlbumManifestName);
        for (const std::wstring& folder : record.Folders) AddFoldersOf(View, folder, true, files.OwnFolders);
        for (const std::wstring& line : record.Files) {
            AddFoldersOf(View, line, false, files.OwnFolders);
            const TDiskView::TFound found = View.Find(line);
            if (found.Name.empty() || (found.Attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            if (files.OwnKeys.count(Upper(found.Name)) || !View.IsOwnPlace(found.Name)) continue;
            files.OwnKeys.insert(Upper(found.Name));
            files.Own.push_back(found.Name);
            if (Upper(line) == Upper(kAlbumManifestName)) continue;
            const auto recorded = record.Stamps.find(Upper(line));
            if (recorded == record.Stamps.end())
                files.Unverified.push_back(found.Name);
            else if (!(found.Stamp == recorded->second))
                files.Changed.push_back(found.Name);
        }
    }
    std::set<std::wstring> seen;
    for (const std::wstring& name : Names) {
        const TDiskView::TFound found = View.Find(name);
        const std::wstring& onDisk = found.Blocked.empty() ? found.Name : found.Blocked;
        if (onDisk.empty() || !seen.insert(Upper(onDisk)).second) continue;
        if (!found.Blocked.empty() || (found.Attributes & FILE_ATTRIBUTE_DIRECTORY))
            files.InTheWay.push_back(onDisk);
        else if (files.OwnKeys.count(Upper(onDisk)))
            continue;
        else if (!files.HasRecord && View.IsOwnPlace(onDisk))
            files.Replaced.push_back(onDisk);
        else
            files.InTheWay.push_back(onDisk);
    }
    return files;
}

// Intro: what the files are.
// The record of Files and Folders as Work (the work folder) lists them.
std::string RecordText(TDiskView& Work, const std::vector<std::wstring>& Files, const std::vector<std::wstring>& Folders)
{
    std::string text;
    for (const std::wstring& folder : Folders) text += classlib::WideToUtf8(folder) + "\\\r\n";
    for (const std::wstring& file : Files) {
        text += classlib::WideToUtf8(file) + "\r\n";
        const TDiskView::TFound found = Work.Find(file);
        if (Upper(file) == Upper(kAlbumManifestName) || found.Name.empty()) continue;
        (text += ':') += std::to_string(found.Stamp.Size);
        (text += ' ') += std::to_string(found.Stamp.Time);
        text += "\r\n";
    }
    return text;
}

[[noreturn]] void RaiseInTheWay(const std::wstring& Album, const std::vector<std::wstring>& Names, bool Changed)
{
    std::wstring names;
    for (const std::wstring& name : Names) names += (names.empty() ? L"\"" : L", \"") + Album + name + L"\"";
    const wchar_t* intro = Changed ? L"files changed since the album was built" : L"files that no album build wrote";
    throw EAlbumFilesInTheWay(intro + std::wstring(L" are in the way: ") + names, Names, Changed);
}

}  // namespace

namespace {

// Name, as Windows takes it (case ignored, trailing dots and spaces gone),
// ends in a suffix the program gives its own files and folders beside an
// album: ".velmo-new", ".velmo-swap", ".velmo-old", ".velmo-kept", or any of
// them but ".velmo-swap" with "-<n>" (the work folder is made under
// "<album>.velmo-new-<n>", which a start's repair takes for an album's).
bool HasProgramSuffix(const std::wstring& Name)
{
    std::wstring name = Upper(Name);
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    const auto endsWith = [&](const std::wstring& Suffix) {
        return name.size() >= Suffix.size() && name.compare(name.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
    };
    for (const wchar_t* suffix : {L".VELMO-NEW", L".VELMO-SWAP", L".VELMO-OLD", L".VELMO-KEPT"})
        if (endsWith(suffix)) return true;
    const std::size_t dash = name.rfind(L'-');
    if (dash == std::wstring::npos || dash + 1 == name.size() || !AllDigits(name.substr(dash + 1))) return false;
    name.resize(dash);
    return endsWith(L".VELMO-NEW") || endsWith(L".VELMO-OLD") || endsWith(L".VELMO-KEPT");
}

}  // namespace

TAlbumNameRule CheckAlbumName(const std::wstring& Name)
{
    if (Name.empty()) return TAlbumNameRule::Empty;
    for (wchar_t c : Name)
        if (c < 32 || std::wcschr(kForbidden, c)) return TAlbumNameRule::Characters;
    if (Name == L"." || Name == L"..") return TAlbumNameRule::DotName;
    if (HasProgramSuffix(Name)) return TAlbumNameRule::ProgramName;
    if (Name.back() == L'.' || Name.back() == L' ') return TAlbumNameRule::TrailingDot;
    if (IsDeviceName(Name)) return TAlbumNameRule::DeviceName;
    if (Name.size() > kLongestAlbumName) return TAlbumNameRule::TooLong;
    return TAlbumNameRule::Valid;
}

const wchar_t* AlbumNameRuleKey(TAlbumNameRule Rule)
{
    switch (Rule) {
    case TAlbumNameRule::Valid: return L"";
    case TAlbumNameRule::Empty: return L"msgNameEmpty";
    case TAlbumNameRule::Characters: return L"msgNameCharacters";
    case TAlbumNameRule::DotName: return L"msgNameDots";
    case TAlbumNameRule::ProgramName: return L"msgNameProgram";
    case TAlbumNameRule::TrailingDot: return L"msgNameTrailing";
    case TAlbumNameRule::DeviceName: return L"msgNameDevice";
    case TAlbumNameRule::TooLong: return L"msgNameTooLong";
    }
    return L"";
}

// ---- files --------------------------------------------------------------------

std::vector<std::wstring> FilesBelow(const std::wstring& Folder)
{
    std::vector<std::wstring> files;
    FilesUnder(WithBackslash(Folder), L"", files);
    return files;
}

// ---- staging ----------------------------------------------------------------

std::function<bool(int Step)> TAlbumStaging::StopAfterStep;
std::function<bool(int Step)> TAlbumStaging::StopMakingAfterStep;
std::function<void(const std::wstring& Path)> TAlbumStaging::BeforeRemovingForTests;

std::wstring ExtendedPath(const std::wstring& Path)
{
    // Folders must leave room for an 8.3 name: 248 is the shorter limit.
    if (Path.size() < 248 || Path.compare(0, 4, L"\\\\?\\") == 0) return Path;
    const DWORD size = ::GetFullPathNameW(Path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    if (size == 0 || ::GetFullPathNameW(Path.c_str(), size, full.data(), nullptr) == 0) return Path;
    full.resize(std::wcslen(full.c_str()));
    if (!Path.empty() && Path.back() == L'\\' && (full.empty() || full.back() != L'\\')) full += L'\\';
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

TAlbumStaging::TAlbumStaging(const std::wstring& AlbumPath)
    : album_(WithBackslash(AlbumPath)),
      work_(WithoutBackslash(AlbumPath) + L".velmo-new\\"),
      old_(WithoutBackslash(AlbumPath) + L".velmo-old\\"),
      journal_(WithoutBackslash(AlbumPath) + L".velmo-swap")
{
}

TAlbumStaging::~TAlbumStaging()
{
    if (!published_) Discard();
    Unlock();
    // A build that ended (not one the test's stop ended as a kill would)
    // leaves nothing for the next start, but for the files it kept beside
    // the album: listed until a message told them (the notes cleared), so
    // that a kill before that message leaves them to the next start,
    // wherever the album is.
    if (listed_ && !stopped_ && !Exists(WithoutBackslash(work_)) && !HasInterruptedSwap() &&
        UntoldKept(album_).empty()) {
        try {
            TRunningBuilds().Remove(album_);
        } catch (...) {
        }
    }
}

std::wstring TAlbumStaging::WorkPath() const { return X(work_); }

void TAlbumStaging::Unlock()
{
    if (lock_ != INVALID_HANDLE_VALUE) ::CloseHandle(lock_);
    lock_ = INVALID_HANDLE_VALUE;
}

TStagingState TAlbumStaging::Create()
{
    // A file in the album folder's place could never be replaced by it.
    const std::wstring album = WithoutBackslash(album_);
    if (Exists(album) && !IsFolder(album)) return NotWritable(ERROR_FILE_EXISTS);
    // The work folder is the program's only with its mark: anything else of
    // its name is the user's, and stays as it is.
    TFolderOwner owner = OwnerOf(work_);
    // The work folder this build made, held from its making until its lock
    // is taken: no other copy's start repair or build clears it meanwhile.
    classlib::TOwnedKernelHandle made;
    if (owner == TFolderOwner::Nobody) {
        // Listed before the work folder is made, so that the next start finds
        // whatever a kill leaves of it, and what another program put into it.
        TRunningBuilds().Add(album_);
        listed_ = true;
        const DWORD error = MakeOwnFolderBeside(
            work_,
            [](int Step) {
                if (StopMakingAfterStep && StopMakingAfterStep(Step))
                    throw classlib::EAbort(L"The making of the work folder was stopped");
            },
            &made);
        // Another build may have made it just now, taking the name first.
        if (error) {
            owner = OwnerOf(work_);
            if (owner == TFolderOwner::Nobody) return NotWritable(error);
        }
    }
    if (owner == TFolderOwner::Held) return TStagingState::Busy;
    if (owner == TFolderOwner::User) return NameTaken(work_);
    // Made by another build that has not taken its lock yet.
    if (!made.Get() && IsHeldByMaker(work_)) return TStagingState::Busy;
    lock_ = ::CreateFileW(X(work_ + kLockName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    made.Reset();
    if (lock_ == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_SHARING_VIOLATION ? TStagingState::Busy : NotWritable(error);
    }
    // What a build killed while making the work folder left beside it; with
    // the lock no other build is making it now.
    ClearUnfinishedMakings(work_);
    // The list of what the build that left the folder wrote: it alone tells
    // that build's files from the others the folder holds.
    files_.Load(work_, true);
    // So is anything but a journal where the swap writes its journal. The
    // lock stays for the work folder's removal, unless it holds a dead
    // build's finished album, which waits there.
    if (Exists(journal_) && !IsJournal(journal_)) {
        if (ListProves(kAlbumManifestName)) {
            files_.Close();
            Unlock();
        }
        return NameTaken(journal_);
    }
    // Listed before anything else happens, so that the next start finds a
    // work folder or a swap that this build leaves when it is killed.
    TRunningBuilds().Add(album_);
    listed_ = true;

    try {
        Recover();
    } catch (...) {
        // The dead build's finished album stays in the work folder for a
        // later attempt: let go of the lock without removing anything.
        files_.Close();
        Unlock();
        throw;
    }
    if (const TStagingState state = EmptyWorkFolder(); state != TStagingState::Ready) return state;
    // Written under a passing name: a kill leaves nothing of it that is
    // taken for another program's.
    const std::wstring probe = PassingFile();
    HANDLE file = ::CreateFileW(X(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return NotWritable(::GetLastError());
    ::CloseHandle(file);
    return ::DeleteFileW(X(probe).c_str()) ? TStagingState::Ready : NotWritable(::GetLastError());
}

TStagingState TAlbumStaging::NotWritable(unsigned long Code, const std::wstring& Path)
{
    failure_ = (Path.empty() ? WithoutBackslash(album_) : WithoutBackslash(Path)) + L": " +
               classlib::Trim(classlib::SysErrorMessage(Code));
    return TStagingState::NotWritable;
}

TStagingState TAlbumStaging::NameTaken(const std::wstring& Path)
{
    // Named as it is on disk ("Trip.VELMO-NEW" where "Trip.velmo-new" was
    // looked for).
    failure_ = WithoutBackslash(Path);
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW(X(failure_).c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        ::FindClose(find);
        failure_ = classlib::ExtractFilePath(failure_) + fd.cFileName;
    }
    return TStagingState::NameTaken;
}

TStagingState TAlbumStaging::EmptyWorkFolder()
{
    // Of what the build that left the folder wrote, what can go goes; any
    // other file is the user's: kept beside the album and named.
    std::vector<std::wstring> kept;
    SortWorkFolder(kept, nullptr);
    AddFromWork(kept);
    // A folder that cannot be read holds files the list may prove: they
    // stay, with the list, for a later start.
    const auto unread = [this] {
        return NotWritable(unread_.front().Error, WithoutBackslash(work_ + unread_.front().Relative));
    };
    if (!unread_.empty()) return unread();
    // What stays of the build's is moved out of this build's way into a
    // helper folder (every later build tries it again), as a whole entry of
    // the folder when it holds nothing of the user's; the rest stays, and
    // the fresh list goes on naming it.
    const TIdentities now = WorkIdentities();
    if (!unread_.empty()) return unread();
    const auto builds = [&](const std::wstring& File) { return IsOwnName(File) || IsBuildFile(File, now); };
    std::vector<std::wstring> stays;
    for (const std::wstring& name : Entries(work_)) {
        if (Upper(name) == Upper(kLockName) || IsFolderMark(name) || TBuildFiles::IsListFile(name) ||
            Upper(name) == Upper(kHelperNext))
            continue;
        std::vector<std::wstring> below{name};
        if (IsPlainFolder(work_ + name)) {
            below.clear();
            FilesUnder(work_ + name + L"\\", name + L"\\", below);
        }
        if (std::all_of(below.begin(), below.end(), builds)) stays.push_back(name);
    }
    if (!stays.empty()) {
        const std::wstring aside = FreshHelperFolder(album_);
        if (const DWORD error = MakeOwnFolder(aside, work_ + kHelperNext)) return NotWritable(error, aside);
        for (const std::wstring& name : stays) {
            if (BeforeRemovingForTests) BeforeRemovingForTests(work_ + name);
            if (!::MoveFileExW(X(work_ + name).c_str(), X(aside + name).c_str(), MOVEFILE_WRITE_THROUGH))
                return NotWritable(::GetLastError(), work_ + name);
        }
        // Another program may have written into an entry between the look
        // above and its move: each file the helper folder holds goes only
        // when it is proven the build's as it goes (held shut, proven, and
        // deleted through that hold); any other file is kept beside the
        // album and named, and so is one that came after.
        std::vector<std::wstring> moved, unproven;
        for (const std::wstring& name : stays) {
            if (IsPlainFolder(aside + name))
                FilesUnder(aside, name + L"\\", moved);
            else
                moved.push_back(name);
        }
        // A volume that numbers files by place (FAT32, exFAT) gives a moved
        // file another index: a file the look above proved is still the
        // build's when its volume, size and write time are those it had.
        const auto provenBefore = [&](const std::wstring& File, const TFileIdentity& Moved) {
            const auto before = now.find(Upper(File));
            return before != now.end() && files_.Proves(File, before->second) &&
                   SameFile(before->second, TFileIdentity{Moved.Volume, before->second.Index, Moved.Size, Moved.Time});
        };
        std::set<std::wstring> stuck;        // the build's, that could not go yet
        std::vector<std::wstring> heldThere;  // another's, that could not be kept elsewhere
        const auto keep = [&](const std::wstring& File) {
            if (!KeepWorkFile(WithoutBackslash(File), unproven, aside + WithoutBackslash(File)))
                heldThere.push_back(WithoutBackslash(File));
        };
        for (const std::wstring& file : moved) {
            if (IsOwnName(file) || files_.IsPassing(file)) {
                if (!RemovePath(aside + file)) stuck.insert(Upper(file));
                continue;
            }
            const auto proven = [&](const TFileIdentity& Now) {
                return files_.Proves(file, Now) || provenBefore(file, Now);
            };
            if (BeforeRemovingForTests) BeforeRemovingForTests(aside + file);
            const auto listed = now.find(Upper(file));
            const THeldRemoval done =
                RemoveIfProven(aside + file, proven, nullptr, listed != now.end() ? listed->second.Volume : 0);
            TFileIdentity identity;
            if (done == THeldRemoval::Unproven ||
                (done == THeldRemoval::Failed && !(IdentityOf(aside + file, identity) && proven(identity))))
                keep(file);
            else if (done == THeldRemoval::Failed)
                stuck.insert(Upper(file));
        }
        for (const std::wstring& name : Entries(aside)) RemoveEmptyFolders(aside + name);
        std::vector<std::wstring> after;
        FilesUnder(aside, L"", after);
        for (const std::wstring& file : after)
            if (!IsFolderMark(file) && !stuck.count(Upper(file)) &&
                std::find(heldThere.begin(), heldThere.end(), WithoutBackslash(file)) == heldThere.end())
                keep(file);
        AddFromWork(unproven);
        // Another program's file that could not be kept elsewhere (held
        // open) is named in the helper folder's mark: no clearing of the
        // folder removes it, a later one keeps it once it can.
        if (!heldThere.empty()) WriteMark(aside, heldThere);
        // Emptied, the helper folder goes (a file that came meanwhile keeps
        // it, unmarked, out of every later clearing); one that holds the
        // build's files that could not go is tried again with every helper
        // folder, and named when they stay.
        RemoveEmptyOwnFolder(aside);
        ClearHelperFolders(album_, leftovers_, users_);
    }
    TIdentities carried;
    for (const auto& [upper, identity] : WorkIdentities())
        if (files_.Proves(upper, identity)) carried[upper] = identity;
    if (!unread_.empty()) return unread();
    if (const DWORD error = files_.Start(work_, carried)) return NotWritable(error, work_ + kBuildFilesName);
    return TStagingState::Ready;
}


bool TAlbumStaging::HasInterruptedSwap() const
{
    return IsJournal(journal_) || (IsOwnFolder(work_) && ListProves(kAlbumManifestName));
}

bool TAlbumStaging::HasWorkFolder() const
{
    const TFolderOwner owner = OwnerOf(work_);
    return owner == TFolderOwner::Program || (owner == TFolderOwner::Nobody && HasUnfinishedMaking(work_));
}

TAlbumSurvey TAlbumStaging::Survey(const std::vector<std::wstring>& Names, const std::vector<std::wstring>& Sources) const
{
    TAlbumSurvey survey;
    TDiskView view(album_);
    std::vector<std::wstring> names = Names;
    names.push_back(kAlbumManifestName);
    TAlbumFiles files = ClassifyAlbumFiles(view, names);
    survey.HasRecord = files.HasRecord;
    const TDiskView::TFound page = view.Find(L"index.html");
    survey.HasAlbum = !page.Name.empty() && !(page.Attributes & FILE_ATTRIBUTE_DIRECTORY);
    const std::vector<std::wstring> entries = Entries(album_);
    survey.HoldsAlbumItems = std::any_of(entries.begin(), entries.end(), IsAlbumItem);
    // A source that the build removes (its own file) or writes over.
    std::set<std::wstring> replaced = files.OwnKeys;
    for (const std::wstring& file : files.Replaced) replaced.insert(Upper(file));
    for (const std::wstring& source : Sources) {
        const std::wstring place = view.PlaceOf(source);
        if (!place.empty() && replaced.count(Upper(place))) survey.SourcesReplaced.push_back(source);
    }
    survey.Replaced = std::move(files.Replaced);
    survey.InTheWay = std::move(files.InTheWay);
    survey.Changed = std::move(files.Changed);
    survey.Changed.insert(survey.Changed.end(), files.Unverified.begin(), files.Unverified.end());
    survey.ChangeUnknown = !files.Unverified.empty();
    return survey;
}

bool TAlbumStaging::ClaimName(const std::wstring& Relative)
{
    // Made under a passing name, held without sharing, and listed before it
    // takes its own (and again as it is there, ListInPlace), so that no kill
    // leaves it unproven.
    const std::wstring passing = PassingFile();
    if (passing.empty()) return true;
    const HANDLE made = ::CreateFileW(X(passing).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) return true;
    const classlib::TOwnedKernelHandle file(made);
    TFileIdentity identity;
    DWORD error = ERROR_WRITE_FAULT;
    if (IdentityOf(file.Get(), identity) && files_.Add(Relative, identity)) error = RenameOpen(file.Get(), work_ + Relative);
    if (!error && !ListInPlace(file.Get(), Relative, identity)) error = ::GetLastError();
    if (!error) return true;
    if (error == ERROR_WRITE_FAULT) error = ::GetLastError();
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(file.Get(), FileDispositionInfo, &dispose, sizeof(dispose));
    return error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS;
}

std::vector<std::wstring> TAlbumStaging::Missing(const std::vector<std::wstring>& Names)
{
    std::vector<std::wstring> missing;
    const TIdentities now = WorkIdentities();
    RaiseIfUnread();
    for (const std::wstring& name : Names) {
        const auto found = now.find(Upper(name));
        if (found == now.end() || !files_.Publishes(name, found->second)) missing.push_back(name);
    }
    return missing;
}

std::wstring TAlbumStaging::PassingFile() { return X(files_.PassingFile()); }

bool TAlbumStaging::PutInPlace(const std::wstring& Passing, const std::wstring& Relative, bool TakeName)
{
    // Held while it is listed and takes its name: no one else renames or
    // replaces it meanwhile.
    const classlib::TOwnedKernelHandle passing(
        OpenExisting(Passing, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ));
    if (!passing) return false;
    return PutInPlace(passing.Get(), Relative, TakeName);
}

bool TAlbumStaging::PutInPlace(HANDLE Passing, const std::wstring& Relative, bool TakeName)
{
    // Its last-write time set now: a system that would stamp it again as a
    // handle that wrote it closes leaves it so, and its listed identity
    // holds.
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ::SetFileTime(Passing, nullptr, nullptr, &now);
    TFileIdentity identity;
    if (!IdentityOf(Passing, identity)) {
        if (!::GetLastError()) ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // A name the build claimed is cleared first, not tried.
    const bool claimed = files_.Names(Relative);
    // Listed first: the name never leads to a file of the build's that the
    // list does not name.
    if (!files_.Add(Relative, identity)) return false;
    bool cleared = false;
    if (claimed && Exists(work_ + Relative)) {
        if (!ClearName(Relative, TakeName)) return false;
        cleared = true;
    }
    for (;;) {
        const DWORD error = RenameOpen(Passing, work_ + Relative);
        if (!error) return ListInPlace(Passing, Relative, identity);
        ::SetLastError(error);
        if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || cleared) return false;
        if (!ClearName(Relative, TakeName)) return false;
        cleared = true;
    }
}

bool TAlbumStaging::ClearName(const std::wstring& Relative, bool TakeName)
{
    // Held without sharing while it is looked at: the build removes only a
    // file it proved its own, and nothing takes that file's place meanwhile.
    const std::wstring target = work_ + Relative;
    const HANDLE there = OpenExisting(target, DELETE | FILE_READ_ATTRIBUTES, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (!there) {
        ::SetLastError(ERROR_FILE_EXISTS);
        return false;
    }
    TFileIdentity now;
    const bool file = IdentityOf(there, now);
    if (file && files_.Proves(Relative, now)) {
        FILE_DISPOSITION_INFO dispose{TRUE};
        const bool removed = ::SetFileInformationByHandle(there, FileDispositionInfo, &dispose, sizeof(dispose)) != 0;
        ::CloseHandle(there);
        return removed;
    }
    ::CloseHandle(there);
    // Another program's file (or folder) has the name: it keeps it, or, with
    // TakeName, the file goes into the kept folder.
    std::vector<std::wstring> kept;
    const bool moved = file && TakeName && KeepWorkFile(Relative, kept);
    AddFromWork(kept);
    if (!moved) ::SetLastError(ERROR_FILE_EXISTS);
    return moved;
}

void TAlbumStaging::Write(const std::wstring& Relative, const std::string& Bytes)
{
    const std::wstring passing = PassingFile(), target = work_ + Relative;
    const auto raise = [&](DWORD Error) {
        ::DeleteFileW(X(passing).c_str());
        throw classlib::EInOutError(classlib::Format(L"Cannot create file \"%s\". %s", target,
                                                     classlib::SysErrorMessage(Error)));
    };
    if (passing.empty()) raise(ERROR_INVALID_HANDLE);
    if (const DWORD error = MakeParents(work_, Relative)) raise(error);
    if (!WriteThrough(passing, Bytes, false)) raise(::GetLastError());
    if (!PutInPlace(passing, Relative, true)) raise(::GetLastError());
}

bool TAlbumStaging::Copy(const std::wstring& Source, const std::wstring& Relative)
{
    const std::wstring passing = PassingFile();
    if (passing.empty() || MakeParents(work_, Relative) != 0) return false;
    if (::CopyFileW(X(Source).c_str(), X(passing).c_str(), TRUE) && PutInPlace(passing, Relative, true)) return true;
    const DWORD error = ::GetLastError();
    ::DeleteFileW(X(passing).c_str());
    ::SetLastError(error);
    return false;
}

bool TAlbumStaging::CopyFolder(const std::wstring& Source, const std::wstring& Relative, std::wstring& Failed)
{
    const std::wstring from = WithBackslash(Source), to = WithBackslash(Relative);
    if (!IsFolder(from)) {
        Failed = WithoutBackslash(from);
        return false;
    }
    if (!::CreateDirectoryW(X(work_ + to).c_str(), nullptr) && !IsFolder(work_ + to)) {
        Failed = WithoutBackslash(work_ + to);
        return false;
    }
    for (const std::wstring& name : Entries(from)) {
        if (IsFolder(from + name)) {
            if (!CopyFolder(from + name, to + name, Failed)) return false;
        } else if (!Copy(from + name, to + name)) {
            Failed = work_ + to + name;
            return false;
        }
    }
    return true;
}

void TAlbumStaging::GiveUp(const std::wstring& Relative)
{
    files_.GiveUp(Relative);
    // An empty file of the build's at the name is its unused claim.
    TFileIdentity there;
    if (IdentityOf(work_ + Relative, there) && there.Size == 0 && files_.Proves(Relative, there))
        ::DeleteFileW(X(work_ + Relative).c_str());
}

bool TAlbumStaging::ListInPlace(HANDLE File, const std::wstring& Relative, const TFileIdentity& Listed)
{
    // A volume that numbers its files by place gave it another index with
    // its name; held still, nothing else has that name meanwhile.
    TFileIdentity placed = Listed;
    if (!IndexOf(File, placed.Index)) {
        if (!::GetLastError()) ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return placed == Listed || files_.Add(Relative, placed);
}

TIdentities TAlbumStaging::WorkIdentities()
{
    unread_.clear();
    TIdentities now = IdentitiesBelow(work_, &unread_);
    // What the last look could not read, as the road's message names it.
    users_.Unread.clear();
    for (const TUnreadFolder& folder : unread_) users_.Unread.push_back(work_ + folder.Relative);
    return now;
}

bool TAlbumStaging::IsUnread(const std::wstring& Relative) const
{
    const std::wstring upper = Upper(Relative);
    return std::any_of(unread_.begin(), unread_.end(), [&](const TUnreadFolder& Folder) {
        return upper.compare(0, Folder.Relative.size(), Upper(Folder.Relative)) == 0;
    });
}

void TAlbumStaging::RaiseIfUnread() const
{
    if (!unread_.empty()) RaiseMoveFailure(unread_.front().Error, WithoutBackslash(work_ + unread_.front().Relative));
}

bool TAlbumStaging::IsBuildFile(const std::wstring& Relative, const TIdentities& Now) const
{
    if (files_.IsPassing(Relative)) return true;
    const auto now = Now.find(Upper(Relative));
    return now != Now.end() && files_.Proves(Relative, now->second);
}

bool TAlbumStaging::IsOwnName(const std::wstring& Relative) const
{
    // What a killed swap left of a helper folder it was making is the
    // program's as far as it is the folder's mark.
    return IsWorkFolderFile(Relative) || Upper(Relative) == Upper(std::wstring(kHelperNext) + L"\\" + kFolderMarkName);
}

bool TAlbumStaging::ListProves(const std::wstring& Relative) const
{
    TFileIdentity now;
    return IdentityOf(work_ + Relative, now) && TBuildFiles::ListProves(work_, Relative, now);
}

bool TAlbumStaging::KeepWorkFile(const std::wstring& Relative, std::vector<std::wstring>& Kept,
                                 const std::wstring& From)
{
    const std::wstring from = From.empty() ? work_ + Relative : From;
    // A kept folder that has a file of that name already (one kept before
    // under the same name) gives way to a fresh one.
    if (keptFolder_.empty() || Exists(keptFolder_ + Relative))
        keptFolder_ = FreshFolder(WithoutBackslash(album_) + L".velmo-kept");
    MakeParents(keptFolder_, Relative);
    const std::wstring kept = keptFolder_ + Relative;
    // Noted before it moves, so that a kill before the road's message leaves
    // it to the next start to name. A file of the note's own name has a
    // kept folder to itself, without a note.
    const bool ownFolder = IsKeptNote(Relative);
    if (!ownFolder) NoteKept(keptFolder_, Relative);
    const bool moved = ::MoveFileExW(X(from).c_str(), X(kept).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved) {
        ClearTold({kept});  // its line names nothing now
        RemoveEmptyFolders(WithoutBackslash(keptFolder_));
    }
    if (ownFolder) keptFolder_.clear();
    // Where it is now; one that cannot be moved (another program holds it
    // open) is named where it is.
    Kept.push_back(moved ? kept : from);
    return moved;
}

void TAlbumStaging::KeepUsersWorkFiles(std::vector<std::wstring>& Kept)
{
    std::vector<std::wstring> files;
    FilesUnder(work_, L"", files);
    const TIdentities now = WorkIdentities();
    for (const std::wstring& file : files)
        if (!IsOwnName(file) && !IsBuildFile(file, now) && !IsUnread(file)) KeepWorkFile(WithoutBackslash(file), Kept);
}

void TAlbumStaging::AddFromWork(const std::vector<std::wstring>& Kept)
{
    for (const std::wstring& file : Kept)
        if (std::none_of(users_.FromWork.begin(), users_.FromWork.end(),
                         [&](const std::wstring& Named) { return Upper(Named) == Upper(file); }))
            users_.FromWork.push_back(file);
}

void TAlbumStaging::KeepComingIn(const std::vector<std::wstring>& Folders, const std::vector<std::wstring>& Placed)
{
    std::set<std::wstring> placed;
    for (const std::wstring& file : Placed) placed.insert(Upper(file));
    std::vector<std::wstring> kept;
    for (const std::wstring& folder : Folders) {
        std::vector<std::wstring> files;
        FilesUnder(album_, WithBackslash(folder), files);
        for (const std::wstring& file : files)
            if (!placed.count(Upper(WithoutBackslash(file))))
                KeepWorkFile(WithoutBackslash(file), kept, album_ + WithoutBackslash(file));
    }
    AddFromWork(kept);
}

bool TAlbumStaging::SortWorkFolder(std::vector<std::wstring>& Kept, std::vector<TAlbumLeftover>* Failures)
{
    KeepUsersWorkFiles(Kept);
    // What stays is the build's, the program's own, or the user's that could
    // not be moved: only the first two go.
    std::vector<std::wstring> files;
    FilesUnder(work_, L"", files);
    const TIdentities now = WorkIdentities();
    // What a folder that cannot be read holds stays, and the list with it.
    bool ownStays = !unread_.empty();
    for (const std::wstring& file : files) {
        if (Upper(file) == Upper(kLockName) || IsFolderMark(file) || TBuildFiles::IsListFile(file)) continue;
        if (IsOwnName(file)) {
            RemovePath(work_ + file, Failures);
            continue;
        }
        if (!IsBuildFile(file, now)) continue;
        if (BeforeRemovingForTests) BeforeRemovingForTests(work_ + file);
        const auto listed = now.find(Upper(file));
        const DWORD volume = listed != now.end() ? listed->second.Volume : 0;
        if (!RemoveProven(file, Kept, Failures, volume) && Exists(work_ + file)) ownStays = true;
    }
    for (const std::wstring& name : Entries(work_)) RemoveEmptyFolders(work_ + name);
    RemoveEmptyOwnFolder(work_ + kHelperNext);
    return ownStays;
}

bool TAlbumStaging::RemoveProven(const std::wstring& Relative, std::vector<std::wstring>& Kept,
                                 std::vector<TAlbumLeftover>* Failures, DWORD Volume)
{
    const std::wstring path = work_ + Relative;
    // A passing name is the build's whatever file has it: no other program
    // makes it up (a worker may still be writing it).
    if (files_.IsPassing(Relative)) return RemovePath(path, Failures);
    const THeldRemoval done =
        RemoveIfProven(path, [&](const TFileIdentity& Now) { return files_.Proves(Relative, Now); }, Failures, Volume);
    if (done == THeldRemoval::Unproven) {
        // Another program's file took the name since the look: kept, named.
        KeepWorkFile(Relative, Kept);
        return false;
    }
    return done == THeldRemoval::Removed || done == THeldRemoval::Missing;
}

void TAlbumStaging::CloseWorkFolder(bool KeepList)
{
    files_.Close();
    if (!KeepList) ::DeleteFileW(X(work_ + kBuildFilesName).c_str());
    Unlock();
    ::DeleteFileW(X(work_ + kLockName).c_str());
    // Emptied, the folder goes; a file that stays (or came meanwhile) keeps
    // it, for the next Create to sort.
    RemoveEmptyOwnFolder(work_);
}

void TAlbumStaging::KeepUsersFiles()
{
    const std::lock_guard<std::mutex> lock(keep_);
    if (lock_ == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> kept;
    KeepUsersWorkFiles(kept);
    AddFromWork(kept);
}

std::vector<std::wstring> TAlbumStaging::Discard(bool Name)
{
    const std::lock_guard<std::mutex> lock(keep_);
    std::vector<std::wstring> kept;
    // Only the holder of the lock may remove the work folder.
    if (lock_ == INVALID_HANDLE_VALUE) return kept;
    // The build's own files go by the list of what it wrote; everything
    // else is kept, never removed, whatever its name. The list goes last,
    // and stays with any file of the build's that could not be removed.
    const bool ownStays = SortWorkFolder(kept, nullptr);
    if (Name) AddFromWork(kept);
    CloseWorkFolder(ownStays);
    return kept;
}

void TAlbumStaging::LeaveForNextStart()
{
    const std::lock_guard<std::mutex> lock(keep_);
    files_.Close();
    Unlock();
    // As after a kill: nothing more happens, the album stays listed.
    published_ = true;
    stopped_ = true;
}

namespace {

// The first part of a relative path that lies in a folder ("" for a file
// directly in the album folder).
std::wstring TopFolder(const std::wstring& Relative)
{
    const std::size_t at = Relative.find(L'\\');
    return at == std::wstring::npos ? std::wstring() : Relative.substr(0, at);
}

// Carries out a journalled swap. Whether a move was made is read from where
// its file is, so the journal holds only the plan and the commit: a resumed
// swap moves what is still at its source. On a failing move the moves done
// are put back, the journal goes, and EInOutError is raised. Hook: the
// test's stop. Below: what the folders moved out whole held when the plan
// was made (files, and folders with a backslash). Stamps: the size and time
// of every file moved out (of the moves and of Below) as the plan found it,
// by upper-case relative path. A file is the previous album's (Proven) only
// when its size and time are still those: only such files are moved out by
// a resumed swap and removed at the end; any other file found among them is
// the user's and is kept. Users gets where the user's files are then.
class TSwap {
public:
    TSwap(const std::wstring& Album, const std::wstring& Work, const std::wstring& Old, const std::wstring& Journal,
          std::vector<TMove> Moves, std::vector<std::wstring> Below, std::map<std::wstring, TFileStamp> Stamps,
          TUsersFiles& Users, TPublishProgress* Progress = nullptr)
        : album_(Album), work_(Work), old_(Old), journal_(Journal), moves_(std::move(Moves)), below_(std::move(Below)),
          stamps_(std::move(Stamps)), users_(Users), progress_(Progress)
    {
        if (progress_) {
            int removals = 0;
            for (const TMove& move : moves_) removals += move.Kind == L'R';
            for (const std::wstring& path : below_) removals += path.back() != L'\\';
            progress_->Total = static_cast<int>(moves_.size()) + removals;
        }
    }

    // The folders that come in whole from the work folder (relative paths).
    std::vector<std::wstring> WholeIn() const
    {
        std::vector<std::wstring> folders;
        for (const TMove& move : moves_)
            if (move.Kind == L'p') folders.push_back(move.Relative);
        return folders;
    }

    static void Stop(int Step)
    {
        if (TAlbumStaging::StopAfterStep && TAlbumStaging::StopAfterStep(Step)) throw TStopped();
    }

    void Plan()
    {
        std::string text = std::string(kJournalHead) + "\r\n";
        text += "O " + classlib::WideToUtf8(classlib::ExtractFileName(WithoutBackslash(old_))) + "\r\n";
        const auto stamp = [&](const std::wstring& Relative) {
            const auto at = stamps_.find(Upper(Relative));
            if (at == stamps_.end()) return;
            text += ':' + std::to_string(at->second.Size) + ' ' + std::to_string(at->second.Time) + "\r\n";
        };
        for (const TMove& move : moves_) {
            text += std::string(1, static_cast<char>(move.Kind)) + " " + classlib::WideToUtf8(move.Relative) + "\r\n";
            if (move.Kind == L'R') stamp(move.Relative);
        }
        for (const std::wstring& path : below_) {
            if (path.back() == L'\\') {
                text += "D " + classlib::WideToUtf8(WithoutBackslash(path)) + "\r\n";
            } else {
                text += "F " + classlib::WideToUtf8(path) + "\r\n";
                stamp(path);
            }
        }
        text += std::string(kPlanEnd) + "\r\n";
        // The helper folder is made (with its mark) before the journal names
        // it. The journal is renamed into its place whole, and never over
        // anything of its name.
        if (const DWORD error = MakeOwnFolder(old_, work_ + kHelperNext)) RaiseMoveFailure(error, WithoutBackslash(old_));
        const std::wstring next = work_ + kJournalNext;
        if (!WriteThrough(next, text, false) ||
            !::MoveFileExW(X(next).c_str(), X(journal_).c_str(), MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = ::GetLastError();
            ::DeleteFileW(X(next).c_str());
            RemoveEmptyOwnFolder(old_);
            RaiseMoveFailure(error, journal_);
        }
        if (progress_) progress_->Begun = true;
        Stop(0);
    }

    // Resume: a killed swap's moves, some of them made. Every move out
    // comes before every move in, so once a file of the new album is in,
    // the moves out are all done (and their names may hold new files).
    // Anything may have changed since the kill: a resumed swap first takes
    // the moves still to be made from what is found (Prepare).
    void Run(bool Resume)
    {
        bool inStarted = false;
        if (Resume) {
            // Moves out go only into a helper folder of the program's own.
            switch (OwnerOf(old_)) {
            case TFolderOwner::Nobody:
                if (const DWORD error = MakeOwnFolder(old_, work_ + kHelperNext))
                    RaiseMoveFailure(error, WithoutBackslash(old_));
                break;
            case TFolderOwner::Program:
                break;
            default:
                RaiseMoveFailure(ERROR_ALREADY_EXISTS, WithoutBackslash(old_));
            }
            for (const TMove& move : moves_)
                if (!MovesOut(move) && !Exists(From(move)) && Exists(To(move))) inStarted = true;
            Prepare(inStarted);
        }
        for (std::size_t i = 0; i < moves_.size(); ++i) {
            if (inStarted && MovesOut(moves_[i])) continue;
            const std::wstring from = From(moves_[i]), to = To(moves_[i]);
            if (Exists(from)) {
                std::wstring folder;
                const DWORD made = MakeParents(MovesOut(moves_[i]) ? old_ : album_, moves_[i].Relative, &folder);
                if (!::MoveFileExW(X(from).c_str(), X(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
                    // A folder on the way that could not be made tells why
                    // (a full disk), not the move that found no folder.
                    const DWORD error = made ? made : ::GetLastError();
                    Undo(i + 1);
                    RaiseMoveFailure(error, made ? folder : from);
                }
            } else if (!Exists(to) && !MovesOut(moves_[i])) {
                // A file of the new album is lost; one of the previous
                // album that is gone leaves nothing to move out.
                Undo(i + 1);
                RaiseMoveFailure(ERROR_FILE_NOT_FOUND, from);
            }
            Advance();
            Stop(static_cast<int>(i) + 1);
        }
        if (!WriteThrough(journal_, std::string(kCommit) + "\r\n", true)) RaiseMoveFailure(::GetLastError(), journal_);
        Stop(static_cast<int>(moves_.size()) + 1);
    }

    // After the commit: of the helper folder, the previous album's files
    // (Proven) go (Failures gets what stays), then the folders the moves out
    // left empty in the album folder. Anything else found in the helper
    // folder is the user's (it came in with a folder moved out whole, or was
    // put at a planned place): it goes back to its place in the album folder
    // when that is free, else into a fresh "<album>.velmo-kept" folder, and
    // Users gets where it is then. One the plan named (a file of the
    // previous album changed since) is named also when it is back in its
    // place, since the new album does not show it.
    void Finish(std::vector<TAlbumLeftover>& Failures)
    {
        const int step = static_cast<int>(moves_.size()) + 2;
        std::set<std::wstring> ownFolders;
        const auto addFolders = [&](const std::wstring& Relative) {
            for (std::size_t at = Relative.find(L'\\'); at != std::wstring::npos; at = Relative.find(L'\\', at + 1))
                ownFolders.insert(Upper(Relative.substr(0, at)));
        };
        for (const TMove& move : moves_) {
            if (move.Kind == L'R') addFolders(move.Relative);
            if (move.Kind == L'r') ownFolders.insert(Upper(move.Relative));
        }
        for (const std::wstring& path : below_) {
            if (path.back() == L'\\')
                ownFolders.insert(Upper(WithoutBackslash(path)));
            else
                addFolders(path);
        }
        std::vector<std::wstring> files, folders;
        if (IsOwnFolder(old_)) FilesUnder(old_, L"", files, &folders);
        std::wstring kept;  // made when first needed
        for (const std::wstring& file : files) {
            if (IsUsersFilesMark(file) || IsFolderMark(file)) continue;
            if (Proven(old_ + file, file)) {
                RemovePath(old_ + file, &Failures);
                Advance();
            } else if (KeepUsers(WithoutBackslash(file), kept) && stamps_.count(Upper(file))) {
                users_.Returned.push_back(album_ + file);
            }
        }
        // A folder of the user's that the files did not bring back (an
        // empty one) gets its place again.
        for (const std::wstring& folder : folders)
            if (!ownFolders.count(Upper(folder)) && !Exists(album_ + folder)) {
                MakeParents(album_, folder);
                ::CreateDirectoryW(X(album_ + folder).c_str(), nullptr);
            }
        RemoveEmptyOwnFolder(old_);
        Stop(step);
        std::vector<std::wstring> movedOut;
        for (const TMove& move : moves_)
            if (move.Kind == L'R') movedOut.push_back(move.Relative);
        RemoveEmptyParents(album_, movedOut, Failures);
        Stop(step + 1);
    }

private:
    std::wstring album_, work_, old_, journal_;
    std::vector<TMove> moves_;
    std::vector<std::wstring> below_;
    std::map<std::wstring, TFileStamp> stamps_;
    TUsersFiles& users_;
    TPublishProgress* progress_;

    std::wstring From(const TMove& Move) const { return (MovesOut(Move) ? album_ : work_) + Move.Relative; }
    std::wstring To(const TMove& Move) const { return (MovesOut(Move) ? old_ : album_) + Move.Relative; }

    void Advance()
    {
        if (progress_) ++progress_->Done;
    }

    // Path (a full path) is the file the plan found at Relative: a plain
    // file of the size and time the plan took for the previous album's.
    bool Proven(const std::wstring& Path, const std::wstring& Relative) const
    {
        const auto planned = stamps_.find(Upper(Relative));
        TFileStamp now;
        return planned != stamps_.end() && StampOf(Path, now) && now == planned->second;
    }

    // The moves a resumed swap still makes, from what is found now. Unless
    // the moves in have begun (InStarted): a file still to be moved out
    // goes only when it is Proven (another file at its place is the user's
    // and stays), and a folder goes out whole only when everything in it is
    // a Proven file or a folder the plan listed, else its Proven files go
    // one by one. A folder of the new album whose place in the album is
    // taken comes in file by file. Then what stands where a file of the new
    // album goes must be on its way out: else the moves made are put back
    // (the previous album is whole again, the journal gone) and
    // EAlbumFilesInTheWay names it.
    void Prepare(bool InStarted)
    {
        std::set<std::wstring> listed;  // the folders the plan listed, upper case
        for (const std::wstring& path : below_)
            if (path.back() == L'\\') listed.insert(Upper(WithoutBackslash(path)));
        std::vector<TMove> moves;
        std::set<std::wstring> outFiles, outWhole;  // still to go out, upper case
        for (const TMove& move : moves_) {
            if (!MovesOut(move)) continue;
            const std::wstring source = album_ + move.Relative;
            if (InStarted || !Exists(source)) {
                moves.push_back(move);
            } else if (move.Kind == L'R') {
                if (!Proven(source, move.Relative)) continue;
                moves.push_back(move);
                outFiles.insert(Upper(move.Relative));
            } else {
                std::vector<std::wstring> files, folders;
                const bool plain = IsPlainFolder(source);
                if (plain) FilesUnder(WithBackslash(source), L"", files, &folders);
                const auto proven = [&](const std::wstring& f) { return Proven(source + L"\\" + f, move.Relative + L"\\" + f); };
                const auto isListed = [&](const std::wstring& f) { return listed.count(Upper(move.Relative + L"\\" + f)) != 0; };
                if (plain && !Exists(To(move)) && std::all_of(files.begin(), files.end(), proven) &&
                    std::all_of(folders.begin(), folders.end(), isListed)) {
                    moves.push_back(move);
                    outWhole.insert(Upper(move.Relative));
                    continue;
                }
                for (const std::wstring& f : files)
                    if (proven(f)) {
                        moves.push_back(TMove{L'R', move.Relative + L"\\" + f});
                        outFiles.insert(Upper(move.Relative + L"\\" + f));
                    }
            }
        }
        for (const TMove& move : moves_) {
            if (MovesOut(move)) continue;
            if (move.Kind == L'p' && IsFolder(From(move)) && Exists(To(move)) && !outWhole.count(Upper(move.Relative))) {
                std::vector<std::wstring> files;
                FilesUnder(WithBackslash(From(move)), L"", files);
                for (const std::wstring& f : files) moves.push_back(TMove{L'P', move.Relative + L"\\" + f});
            } else {
                moves.push_back(move);
            }
        }
        moves_ = std::move(moves);

        // Relative's place is freed by a move out still to be made.
        const auto leaving = [&](const std::wstring& Relative) {
            const std::wstring top = TopFolder(Relative);
            return outFiles.count(Upper(Relative)) != 0 || outWhole.count(Upper(top.empty() ? Relative : top)) != 0;
        };
        TDiskView view(album_);
        std::vector<std::wstring> inTheWay;
        std::set<std::wstring> named;
        for (const TMove& move : moves_) {
            if (MovesOut(move) || !Exists(From(move)) || leaving(move.Relative)) continue;
            const TDiskView::TFound found = view.Find(move.Relative);
            const std::wstring& onDisk = found.Blocked.empty() ? found.Name : found.Blocked;
            if (onDisk.empty() || leaving(onDisk)) continue;
            if (named.insert(Upper(onDisk)).second) inTheWay.push_back(onDisk);
        }
        if (inTheWay.empty()) return;
        Undo(moves_.size());
        RaiseInTheWay(album_, inTheWay, false);
    }

    // The user's Relative (in the helper folder) goes back to its place in
    // the album folder (true), or, when a file of the new album or anything
    // else has that name, into Folder (a fresh kept folder, chosen on first
    // use); users_.Kept gets where it is kept. One that cannot be moved
    // (another program holds it open) is kept as a copy, since what stays in
    // a helper folder is removed with it later; what cannot even be read
    // stays where it is, named in the helper folder's mark, and is named
    // there (a mark already there but not whole keeps the whole folder).
    bool KeepUsers(const std::wstring& Relative, std::wstring& Folder)
    {
        const std::wstring from = old_ + Relative, back = album_ + Relative;
        if (!Exists(back)) {
            MakeParents(album_, Relative);
            if (::MoveFileExW(X(from).c_str(), X(back).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
        }
        if (Folder.empty()) Folder = FreshFolder(WithoutBackslash(album_) + L".velmo-kept");
        MakeParents(Folder, Relative);
        const std::wstring kept = Folder + Relative;
        if (::MoveFileExW(X(from).c_str(), X(kept).c_str(), MOVEFILE_WRITE_THROUGH) ||
            ::CopyFileW(X(from).c_str(), X(kept).c_str(), TRUE)) {
            users_.Kept.push_back(kept);
            return false;
        }
        // Marked, so that later builds clear only the rest of the helper
        // folder (a mark there but not whole keeps all of it already). When
        // not even a mark can be written there, nothing more can be done
        // for it than to name it where it is.
        std::vector<std::wstring> marked;
        const TMark mark = ReadMark(old_, marked);
        const bool named = std::any_of(marked.begin(), marked.end(),
                                       [&](const std::wstring& m) { return Upper(m) == Upper(Relative); });
        if (mark != TMark::NotWhole && !named) {
            marked.push_back(Relative);
            WriteMark(old_, marked);
        }
        users_.Kept.push_back(from);
        RemoveEmptyFolders(WithoutBackslash(Folder));
        return false;
    }

    // Puts back the first Count moves (those of them done), newest first,
    // and drops the journal: the previous album is whole again. What stays
    // in the helper folder is a file of the previous album whose place was
    // taken since (removed with the helper folder) or the user's, which is
    // put back or kept as at the swap's end.
    void Undo(std::size_t Count)
    {
        for (std::size_t i = Count; i-- > 0;) {
            const std::wstring from = From(moves_[i]), to = To(moves_[i]);
            if (Exists(to) && !Exists(from)) {
                MakeParents(MovesOut(moves_[i]) ? album_ : work_, moves_[i].Relative);
                ::MoveFileExW(X(to).c_str(), X(from).c_str(), MOVEFILE_WRITE_THROUGH);
            }
        }
        std::vector<std::wstring> files;
        if (IsOwnFolder(old_)) FilesUnder(old_, L"", files);
        std::wstring kept;
        for (const std::wstring& file : files)
            if (!IsUsersFilesMark(file) && !IsFolderMark(file) && !Proven(old_ + file, file))
                KeepUsers(WithoutBackslash(file), kept);
        RemoveEmptyOwnFolder(old_);
        ::DeleteFileW(X(journal_).c_str());
    }
};

// What a swap found in the work folder: every file and folder (relative
// paths), and the folders that hold the build's files.
struct TWorkListing {
    std::vector<std::wstring> Files, Folders, BuildFolders;
};

// The moves of a swap: Out (on-disk names in the album folder) go out, In
// (names in the work folder) come in. A folder of the album that is the
// build's own (OwnFolders, upper case) and holds only files going out and
// the build's own folders goes out whole, and a folder of the work folder
// whose place in the album is then free, and that holds nothing but the
// build's files and folders (Work), comes in whole: one rename each instead
// of one per file. Below gets what the folders going out whole
// hold (files, and folders with a backslash), as found now.
std::vector<TMove> PlanMoves(TDiskView& View, const std::vector<std::wstring>& Out, const std::vector<std::wstring>& In,
                             const std::set<std::wstring>& OwnFolders, const TWorkListing& Work,
                             std::vector<std::wstring>& Below)
{
    std::set<std::wstring> out;
    for (const std::wstring& file : Out) out.insert(Upper(file));
    std::vector<TMove> moves;
    std::set<std::wstring> wholeOut, wholeIn, decided;
    for (const std::wstring& file : Out) {
        const std::wstring top = TopFolder(file);
        if (top.empty() || !decided.insert(Upper(top)).second || !IsPlainFolder(View.Root() + top) ||
            !OwnFolders.count(Upper(top)))
            continue;
        std::vector<std::wstring> below, folders;
        FilesUnder(View.Root() + top + L"\\", L"", below, &folders);
        const auto listed = [&](const std::set<std::wstring>& Set) {
            return [&](const std::wstring& f) { return Set.count(Upper(top + L"\\" + f)) != 0; };
        };
        if (std::all_of(below.begin(), below.end(), listed(out)) &&
            std::all_of(folders.begin(), folders.end(), listed(OwnFolders))) {
            wholeOut.insert(Upper(top));
            moves.push_back(TMove{L'r', top});
            for (const std::wstring& f : below) Below.push_back(top + L"\\" + f);
            for (const std::wstring& f : folders) Below.push_back(top + L"\\" + f + L"\\");
        }
    }
    for (const std::wstring& file : Out)
        if (!wholeOut.count(Upper(TopFolder(file)))) moves.push_back(TMove{L'R', file});
    std::set<std::wstring> in, inFolders;
    for (const std::wstring& file : In) in.insert(Upper(file));
    for (const std::wstring& folder : Work.BuildFolders) inFolders.insert(Upper(folder));
    // A folder of the work folder that holds anything but the build's files
    // and folders (another program's file that could not be kept aside)
    // comes in file by file.
    const auto onlyBuilds = [&](const std::wstring& Top) {
        const std::wstring head = Upper(Top + L"\\");
        const auto below = [&](const std::wstring& Path) { return Upper(Path).rfind(head, 0) == 0; };
        return std::none_of(Work.Files.begin(), Work.Files.end(),
                            [&](const std::wstring& f) { return below(f) && !in.count(Upper(f)); }) &&
               std::none_of(Work.Folders.begin(), Work.Folders.end(),
                            [&](const std::wstring& f) { return below(f) && !inFolders.count(Upper(f)); });
    };
    std::set<std::wstring> decidedIn;
    for (const std::wstring& file : In) {
        const std::wstring top = TopFolder(file);
        if (top.empty() || !decidedIn.insert(Upper(top)).second) continue;
        if ((wholeOut.count(Upper(top)) || View.Find(top).Name.empty()) && onlyBuilds(top)) {
            wholeIn.insert(Upper(top));
            moves.push_back(TMove{L'p', top});
        }
    }
    for (const std::wstring& file : In)
        if (!wholeIn.count(Upper(TopFolder(file)))) moves.push_back(TMove{L'P', file});
    return moves;
}

}  // namespace

namespace {

// For the journal of an earlier version, which holds no sizes and times
// (nor, earlier still, what the folders it moved out whole held): the
// previous album's record, moved out into Old or still in Album, names what
// was the build's, as the build left it.
void AddRecordedStamps(const std::wstring& Old, const std::wstring& Album, const TJournal& Journal,
                       std::vector<std::wstring>& Below, std::map<std::wstring, TFileStamp>& Stamps)
{
    std::string bytes;
    for (const std::wstring& folder : {Old, Album}) {
        if (!ReadWhole(folder + kAlbumManifestName, bytes)) continue;
        const TRecord record = ParseRecord(bytes);
        Stamps.insert(record.Stamps.begin(), record.Stamps.end());
        TFileStamp own;
        if (StampOf(folder + kAlbumManifestName, own)) Stamps[Upper(kAlbumManifestName)] = own;
        if (Journal.Listed) return;
        Below.insert(Below.end(), record.Files.begin(), record.Files.end());
        for (const std::wstring& path : record.Folders) Below.push_back(path + L"\\");
        return;
    }
}

}  // namespace

namespace {

// The files Record (a record's bytes) names that are at Folder with the size
// and time it gives them.
std::vector<std::wstring> RecordedHere(const std::wstring& Folder, const std::string& Record)
{
    const TRecord record = ParseRecord(Record);
    std::vector<std::wstring> here;
    for (const std::wstring& file : record.Files) {
        const auto stamp = record.Stamps.find(Upper(file));
        TFileStamp now;
        if (stamp != record.Stamps.end() && StampOf(Folder + file, now) && now == stamp->second) here.push_back(file);
    }
    return here;
}

}  // namespace

void TAlbumStaging::KeepUnplannedWorkFiles(const std::vector<std::wstring>& WholeIn,
                                           const std::set<std::wstring>& Planned, std::vector<std::wstring>& Kept)
{
    const std::set<std::wstring>& planned = Planned;
    std::set<std::wstring> whole;
    for (const std::wstring& folder : WholeIn) whole.insert(Upper(folder));
    // The new album's record, still in the work folder or moved in already.
    std::string bytes;
    if (!ReadWhole(work_ + kAlbumManifestName, bytes)) ReadWhole(album_ + kAlbumManifestName, bytes);
    std::set<std::wstring> recorded;
    for (const std::wstring& file : RecordedHere(work_, bytes)) recorded.insert(Upper(file));
    std::vector<std::wstring> files;
    FilesUnder(work_, L"", files);
    for (const std::wstring& file : files) {
        const std::wstring upper = Upper(file);
        if (IsOwnName(file) || planned.count(upper) || (whole.count(Upper(TopFolder(file))) && recorded.count(upper)))
            continue;
        KeepWorkFile(WithoutBackslash(file), Kept);
    }
}

void TAlbumStaging::Recover()
{
    TJournal journal = ReadJournal(journal_);
    // A resumed swap that files not the build's kept out (put back, its
    // journal gone).
    std::exception_ptr keptOut;
    if (IsJournal(journal_)) {
        // The helper folder the journal names, when it is one of this album's.
        const std::wstring old = IsHelperName(album_, journal.Old)
                                     ? classlib::ExtractFilePath(WithoutBackslash(old_)) + journal.Old + L"\\"
                                     : old_;
        std::vector<std::wstring> below = journal.Below;
        std::map<std::wstring, TFileStamp> stamps = journal.Stamps;
        if (!journal.Stamped) AddRecordedStamps(old, album_, journal, below, stamps);
        TSwap swap(album_, work_, old, journal_, journal.Moves, std::move(below), std::move(stamps), users_);
        // What another program put into the work folder since the kill is no
        // part of the album that moves in (a folder that moves in whole would
        // take it along): kept beside the album, named. Without the list
        // (an earlier version's work folder, a list lost or too long to
        // read) a file is the build's only as the plan names it (a file
        // moved in by itself) or as the new album's record names it with
        // its size and time (a file of a folder that moves in whole).
        const bool listed = files_.Found();
        if (journal.Planned && !journal.Committed) {
            std::vector<std::wstring> kept;
            if (listed) {
                KeepUsersWorkFiles(kept);
            } else {
                std::set<std::wstring> planned;
                for (const TMove& move : journal.Moves)
                    if (move.Kind == L'P') planned.insert(Upper(move.Relative));
                KeepUnplannedWorkFiles(swap.WholeIn(), planned, kept);
            }
            AddFromWork(kept);
        }
        try {
            if (journal.Planned && !journal.Committed) swap.Run(true);
            if (journal.Planned) {
                // The new album's record, in place now, names its files.
                std::string bytes;
                if (ReadWhole(album_ + kAlbumManifestName, bytes))
                    KeepComingIn(swap.WholeIn(), listed ? ParseRecord(bytes).Files : RecordedHere(album_, bytes));
                else if (!listed)
                    KeepComingIn(swap.WholeIn(), {});
            }
            // What stays is found again by ClearHelperFolders below.
            if (journal.Planned) swap.Finish(leftovers_);
        } catch (const EAlbumFilesInTheWay&) {
            keptOut = std::current_exception();
        }
        // A journal without its whole plan was cut off before any move.
        ::DeleteFileW(X(journal_).c_str());
    }
    ClearHelperFolders(album_, leftovers_, users_);
    // A finished album (its record written, as the list proves) that a dead
    // build did not put in place yet goes in now, by the rules of a build,
    // with the files the list proves the dead build's (a swap that was kept
    // out is named with everything in its way); anything else in the work
    // folder was an unfinished build's, or another program's.
    TFileIdentity record;
    if (IdentityOf(work_ + kAlbumManifestName, record) && files_.Proves(kAlbumManifestName, record))
        Swap(true, {});
    else if (keptOut)
        std::rethrow_exception(keptOut);
}

bool TAlbumStaging::Publish(const std::vector<std::wstring>& Replaceable, const std::atomic<bool>* Stop,
                            TPublishProgress* Progress)
{
    return Swap(false, Replaceable, Stop, Progress);
}


bool TAlbumStaging::Swap(bool KeepLock, const std::vector<std::wstring>& Replaceable, const std::atomic<bool>* Stop,
                         TPublishProgress* Progress)
{
    const auto stopped = [Stop] { return Stop && Stop->load(); };
    if (lock_ == INVALID_HANDLE_VALUE) throw classlib::EInOutError(L"The work folder is not locked \"" + work_ + L"\"");
    // The record of this build's files, itself among them; put in place as
    // the build's files are, so that a record, when there, is whole and the
    // list proves it.
    std::vector<std::wstring> placed, folders;
    // What another program put there is the user's, no part of the album:
    // also what it put into a helper folder a killed swap was making there.
    std::vector<std::wstring> kept;
    KeepUsersWorkFiles(kept);
    AddFromWork(kept);
    RemovePath(work_ + kHelperNext);
    FilesUnder(work_, L"", placed, &folders);
    TWorkListing listing{placed, folders, {}};
    const TIdentities now = WorkIdentities();
    // Of a folder that cannot be read nothing is proven: no album without it.
    RaiseIfUnread();
    placed.erase(std::remove_if(placed.begin(), placed.end(),
                                [&](const std::wstring& f) {
                                    const auto found = now.find(Upper(f));
                                    return IsOwnName(f) || Upper(f) == Upper(kAlbumManifestName) ||
                                           found == now.end() || !files_.Publishes(f, found->second);
                                }),
                 placed.end());
    // Only the folders that hold the build's files are the build's.
    std::set<std::wstring> own;
    for (const std::wstring& file : placed)
        for (std::size_t at = file.find(L'\\'); at != std::wstring::npos; at = file.find(L'\\', at + 1))
            own.insert(Upper(file.substr(0, at)));
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [&](const std::wstring& f) { return !own.count(Upper(f)); }),
                  folders.end());
    listing.BuildFolders = folders;
    placed.push_back(kAlbumManifestName);
    if (stopped()) return false;
    TDiskView workView(work_);
    const std::string record = RecordText(workView, placed, folders);
    const std::wstring recordFile = work_ + kAlbumManifestName;
    const std::wstring passing = PassingFile();
    if (!WriteThrough(passing, record, false) || !PutInPlace(passing, kAlbumManifestName, true)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(X(passing).c_str());
        RaiseMoveFailure(error, recordFile);
    }

    // Stopped from here on, the record goes first: a work folder with a
    // record is a finished album that the next start would put in place.
    const auto stop = [&] {
        if (!stopped()) return false;
        ::DeleteFileW(X(recordFile).c_str());
        return true;
    };
    if (stop()) return false;
    if (!::CreateDirectoryW(X(album_).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        RaiseMoveFailure(::GetLastError(), album_);
    TDiskView view(album_);
    TAlbumFiles files = ClassifyAlbumFiles(view, placed);
    // Without a record only the files the user agreed to may be replaced.
    std::set<std::wstring> agreed;
    for (const std::wstring& file : Replaceable) agreed.insert(Upper(file));
    for (const std::wstring& file : files.Replaced)
        if (!agreed.count(Upper(file))) files.InTheWay.push_back(file);
    if (!files.InTheWay.empty()) RaiseInTheWay(album_, files.InTheWay, false);
    // Nor are the build's own files the user changed since, unless agreed.
    // A dead build's album (KeepLock) was asked about before the build
    // went on: its question named every file whose change the record could
    // not rule out, so only a change seen now keeps it out.
    std::vector<std::wstring> changed;
    for (const std::wstring& file : files.Changed)
        if (!agreed.count(Upper(file))) changed.push_back(file);
    for (const std::wstring& file : files.Unverified)
        if (!KeepLock && !agreed.count(Upper(file))) changed.push_back(file);
    if (!changed.empty()) RaiseInTheWay(album_, changed, true);

    std::vector<std::wstring> out = files.Own;
    out.insert(out.end(), files.Replaced.begin(), files.Replaced.end());
    // Earlier leftovers are tried again; the previous album goes into a
    // helper folder of its own, whatever stays of them.
    ClearHelperFolders(album_, leftovers_, users_);
    std::vector<std::wstring> below;
    std::vector<TMove> moves = PlanMoves(view, out, placed, files.OwnFolders, listing, below);
    // The proof, should the swap be completed later, of which files the plan
    // took for the previous album's.
    std::map<std::wstring, TFileStamp> stamps;
    const auto stamp = [&](const std::wstring& Relative) {
        const TDiskView::TFound found = view.Find(Relative);
        if (!found.Name.empty() && !(found.Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            stamps[Upper(Relative)] = found.Stamp;
    };
    for (const TMove& move : moves)
        if (move.Kind == L'R') stamp(move.Relative);
    for (const std::wstring& path : below)
        if (path.back() != L'\\') stamp(path);
    TSwap swap(album_, work_, FreshHelperFolder(album_), journal_, std::move(moves), std::move(below), std::move(stamps),
               users_, Progress);
    try {
        TSwap::Stop(-1);
        // The last moment a stop is heeded: once the journal is written the
        // swap runs to its end.
        if (stop()) return false;
        swap.Plan();
        swap.Run(false);
        KeepComingIn(swap.WholeIn(), placed);
        if (!KeepLock) published_ = true;
        swap.Finish(leftovers_);
    } catch (const TStopped&) {
        // As after a kill: nothing more happens, the lock and the list go
        // with the process.
        files_.Close();
        Unlock();
        published_ = true;
        stopped_ = true;
        throw classlib::EAbort(L"The swap was stopped");
    }
    ::DeleteFileW(X(journal_).c_str());
    // Create empties the work folder for the build that found it.
    if (KeepLock) return true;
    // What stays of it: the build's goes, another program's (one that came
    // since the listing above) is kept beside the album and named; what of
    // the build's cannot go is sorted so by the next Create.
    kept.clear();
    const bool ownStays = SortWorkFolder(kept, &leftovers_);
    AddFromWork(kept);
    CloseWorkFolder(ownStays);
    return true;
}

}  // namespace album
