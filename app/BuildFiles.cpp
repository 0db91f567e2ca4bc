#include "app/BuildFiles.h"

#include <objbase.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <iterator>

#include "app/AlbumFolderFiles.h"
#include "classlib/ScopeGuard.h"
#include "classlib/TextConv.h"

namespace album::staging {

namespace {

const char kHead[] = "VELMO-BUILD-FILES 1 ";
const wchar_t kPassingHead[] = L"velmo-part-";

// The longest list read back; a longer one counts as missing (nothing of
// the folder proven: every file kept and named, none removed or
// published). A line per claim and per file put in place, some 100 bytes
// each: some 80,000 pictures.
constexpr std::int64_t kMostListBytes = std::int64_t{32} << 20;
// How much of a list is read at a time.
constexpr std::size_t kListPiece = std::size_t{1} << 20;

std::uint64_t Joined(DWORD High, DWORD Low) { return (std::uint64_t{High} << 32) | Low; }

// A token no other program makes up: 128 bits of the system's random
// source, in hex.
std::wstring FreshToken()
{
    GUID guid{};
    if (FAILED(::CoCreateGuid(&guid))) {
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        guid.Data1 = ::GetCurrentProcessId();
        guid.Data2 = static_cast<unsigned short>(::GetCurrentThreadId());
        for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(now.QuadPart >> (8 * i));
    }
    wchar_t text[40];
    std::swprintf(text, std::size(text), L"%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string IdentityLine(const std::wstring& Relative, const TFileIdentity& Identity)
{
    char head[96];
    std::snprintf(head, sizeof head, "F %08lX %016llX %llu %llu ", static_cast<unsigned long>(Identity.Volume),
                  static_cast<unsigned long long>(Identity.Index), static_cast<unsigned long long>(Identity.Size),
                  static_cast<unsigned long long>(Identity.Time));
    return head + classlib::WideToUtf8(Relative) + "\r\n";
}

// Reads a line written by IdentityLine; false for anything else.
bool ParseIdentityLine(const std::string& Line, std::wstring& Relative, TFileIdentity& Identity)
{
    // Four fields after the "F", each ended by one space; the path is the
    // rest of the line, spaces and all.
    std::string fields[4];
    std::size_t at = 2;
    if (Line.size() < 2 || Line[0] != 'F' || Line[1] != ' ') return false;
    for (std::string& field : fields) {
        const std::size_t space = Line.find(' ', at);
        if (space == std::string::npos || space == at || space - at > 20) return false;
        field = Line.substr(at, space - at);
        at = space + 1;
    }
    const auto number = [](const std::string& Text, int Base, std::uint64_t& Value) {
        const char* digits = Base == 16 ? "0123456789ABCDEFabcdef" : "0123456789";
        if (Text.find_first_not_of(digits) != std::string::npos) return false;
        Value = std::strtoull(Text.c_str(), nullptr, Base);
        return true;
    };
    std::uint64_t volume = 0;
    if (!number(fields[0], 16, volume) || volume > 0xFFFFFFFFu || !number(fields[1], 16, Identity.Index) ||
        !number(fields[2], 10, Identity.Size) || !number(fields[3], 10, Identity.Time))
        return false;
    Identity.Volume = static_cast<DWORD>(volume);
    Relative = classlib::Utf8ToWide(Line.substr(at));
    return IsInsidePath(Relative);
}

// Hands the whole lines of the list at Path (another build may hold it open
// for its lines) to Line, without their line breaks, reading a piece at a
// time; Line returns false to stop. False when it cannot be read to its
// end, or is longer than kMostListBytes; EndsWhole (when given): its last
// line has its line break.
bool ReadListLines(const std::wstring& Path, const std::function<bool(const std::string& Line)>& Line,
                   bool* EndsWhole = nullptr)
{
    HANDLE file = ::CreateFileW(X(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const classlib::TOnExit close([file] { ::CloseHandle(file); });
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart > kMostListBytes) return false;
    std::string piece(kListPiece, '\0'), carry;
    std::int64_t left = size.QuadPart;
    while (left > 0) {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::int64_t>(left, kListPiece));
        if (!::ReadFile(file, piece.data(), want, &read, nullptr) || read == 0) return false;
        left -= read;
        std::size_t from = 0;
        for (std::size_t to; (to = piece.find('\n', from)) < read; from = to + 1) {
            std::string line = carry;
            line.append(piece, from, to - from);
            carry.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!Line(line)) return true;
        }
        carry.append(piece, from, read - from);
        if (carry.size() > kListPiece) return false;  // no line of the program's is that long
    }
    if (EndsWhole) *EndsWhole = carry.empty();
    return true;
}

// The token of a list's head line; "" when Line is no such head.
std::wstring HeadToken(const std::string& Line)
{
    const std::size_t length = sizeof kHead - 1;
    if (Line.size() <= length || Line.compare(0, length, kHead) != 0) return std::wstring();
    const std::wstring token = classlib::Utf8ToWide(Line.substr(length));
    if (token.empty() || token.size() > 64 || token.find_first_not_of(L"0123456789ABCDEF") != std::wstring::npos)
        return std::wstring();
    return token;
}

bool WriteAll(HANDLE File, const std::string& Bytes)
{
    DWORD written = 0;
    return ::WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr) &&
           written == Bytes.size();
}

// The path the system gives File by (for the test stand-in's numbers), as
// the same folder and name give it whichever way it is reached.
std::wstring PlaceOf(HANDLE File)
{
    std::wstring path(1024, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(File, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(File, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    path.resize(length < path.size() ? length : 0);
    return Upper(WithBackslash(path));
}

// Identity as a FAT volume gives the file at Place (full path, upper case,
// with a trailing backslash to strip): its index made of its folder and
// name (FNV-1a), its time kept to 2 s.
void NumberByPlace(const std::wstring& Place, TFileIdentity& Identity)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i + 1 < Place.size(); ++i) {
        hash ^= static_cast<std::uint16_t>(Place[i]);
        hash *= 1099511628211ull;
    }
    Identity.Index = hash;
    Identity.Time -= Identity.Time % 20000000;
}

// What a failed attempt at a listing waits before the next (ms): a network
// folder that dropped for a moment, a folder another program held.
constexpr DWORD kListingWaits[] = {50, 250, 1000};

// One folder's plain files into Out, its subfolders (relative, with
// backslash) into Below; 0, or the system's error when the listing failed
// (what it read up to then is in Out and Below all the same). A folder
// that is gone lists nothing, without an error.
DWORD ListFolder(const std::wstring& Root, const std::wstring& Relative, TIdentities& Out,
                 std::vector<std::wstring>& Below)
{
    if (TVolumeForTests::ListingFails && TVolumeForTests::ListingFails(Root + Relative)) return ERROR_NETNAME_DELETED;
    HANDLE folder = ::CreateFileW(X(Root + Relative).c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    }
    const classlib::TOnExit close([folder] { ::CloseHandle(folder); });
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info)) return ::GetLastError();
    const std::wstring place = TVolumeForTests::NumbersByPlace ? PlaceOf(folder) : std::wstring();
    std::vector<std::uint64_t> buffer(8192);  // 64 KB, aligned for the entries
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(folder, kind, buffer.data(), DWORD(buffer.size() * sizeof buffer[0]))) {
        kind = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const std::uint8_t*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L".." && !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                if (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    Below.push_back(Relative + name + L"\\");
                } else {
                    TFileIdentity identity{info.dwVolumeSerialNumber, std::uint64_t(entry->FileId.QuadPart),
                                           std::uint64_t(entry->EndOfFile.QuadPart),
                                           std::uint64_t(entry->LastWriteTime.QuadPart)};
                    if (!place.empty()) NumberByPlace(place + Upper(name) + L"\\", identity);
                    Out[Upper(Relative + name)] = identity;
                }
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    // The end of the entries (an empty folder may say there is none at all).
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND ? 0 : error;
}

void AddBelow(const std::wstring& Root, const std::wstring& Relative, TIdentities& Out,
              std::vector<TUnreadFolder>* Unread)
{
    std::vector<std::wstring> below;
    DWORD error = ListFolder(Root, Relative, Out, below);
    for (const DWORD wait : kListingWaits) {
        if (!error) break;
        ::Sleep(wait);
        below.clear();
        error = ListFolder(Root, Relative, Out, below);
    }
    if (error && Unread) Unread->push_back(TUnreadFolder{Relative, error});
    for (const std::wstring& sub : below) AddBelow(Root, sub, Out, Unread);
}

// Times that differ by less than 2 s, or by whole quarter hours besides (up
// to the widest gap between two zones' offsets), in 100 ns units.
bool SameTime(std::uint64_t Listed, std::uint64_t Now)
{
    constexpr std::uint64_t kGrain = 20000000, kQuarter = 9000000000ull, kWidest = 27 * 4 * kQuarter;
    const std::uint64_t gap = Listed > Now ? Listed - Now : Now - Listed;
    if (gap > kWidest) return false;
    const std::uint64_t off = gap % kQuarter;
    return off < kGrain || kQuarter - off < kGrain;
}

}  // namespace

std::atomic<bool> TVolumeForTests::NumbersByPlace{false};
std::function<bool(const std::wstring& Folder)> TVolumeForTests::ListingFails;

bool SameFile(const TFileIdentity& Listed, const TFileIdentity& Now)
{
    // A serial of 0 is one the system could not read (a removable disk
    // attached again may come back without it for a while): the file's
    // place, index, size and time still tell it.
    const bool sameVolume = Listed.Volume == Now.Volume || Listed.Volume == 0 || Now.Volume == 0;
    return sameVolume && Listed.Index == Now.Index && Listed.Size == Now.Size && SameTime(Listed.Time, Now.Time);
}

bool IdentityOf(const std::wstring& Path, TFileIdentity& Identity)
{
    const HANDLE file = OpenExisting(Path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     FILE_FLAG_BACKUP_SEMANTICS);
    if (!file) return false;
    const bool known = IdentityOf(file, Identity);
    ::CloseHandle(file);
    return known;
}

bool IdentityOf(HANDLE File, TFileIdentity& Identity)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(File, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    Identity = TFileIdentity{info.dwVolumeSerialNumber, Joined(info.nFileIndexHigh, info.nFileIndexLow),
                             Joined(info.nFileSizeHigh, info.nFileSizeLow),
                             Joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)};
    if (TVolumeForTests::NumbersByPlace) NumberByPlace(PlaceOf(File), Identity);
    return true;
}

bool IdentityOn(HANDLE File, DWORD Volume, TFileIdentity& Identity)
{
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    std::uint64_t index = 0;
    if (!::GetFileInformationByHandleEx(File, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(File, FileStandardInfo, &standard, sizeof standard) ||
        (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || standard.Directory ||
        !IndexOf(File, index))
        return false;
    Identity = TFileIdentity{Volume, index, std::uint64_t(standard.EndOfFile.QuadPart),
                             std::uint64_t(basic.LastWriteTime.QuadPart)};
    // A volume that numbers files by place keeps times to 2 s (IndexOf gave
    // the index by place already).
    if (TVolumeForTests::NumbersByPlace) Identity.Time -= Identity.Time % 20000000;
    return true;
}

bool IndexOf(HANDLE File, std::uint64_t& Index)
{
    // FileInternalInformation (6) of the native call: the index alone.
    using TQuery = LONG(NTAPI*)(HANDLE, void*, void*, ULONG, ULONG);
    static const auto query = reinterpret_cast<TQuery>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    struct {
        ULONG_PTR Status;
        ULONG_PTR Information;
    } io{};
    LARGE_INTEGER index{};
    if (!query || query(File, &io, &index, sizeof index, 6) < 0) {
        TFileIdentity identity;
        if (!IdentityOf(File, identity)) return false;
        Index = identity.Index;
        return true;
    }
    Index = std::uint64_t(index.QuadPart);
    if (TVolumeForTests::NumbersByPlace) {
        TFileIdentity identity;
        NumberByPlace(PlaceOf(File), identity);
        Index = identity.Index;
    }
    return true;
}

TIdentities IdentitiesBelow(const std::wstring& Root, std::vector<TUnreadFolder>* Unread)
{
    TIdentities found;
    AddBelow(Root, L"", found, Unread);
    return found;
}

TBuildFiles::~TBuildFiles() { Close(); }

void TBuildFiles::Load(const std::wstring& Folder, bool Append)
{
    Close();
    folder_ = WithBackslash(Folder);
    token_.clear();
    {
        const std::lock_guard<std::mutex> hold(lock_);
        entries_.clear();
        lastPath_.clear();
    }
    // Read once, a piece at a time: only whole lines count (a kill may have
    // cut the last one), and a list that cannot be read to its end proves
    // nothing.
    bool head = true, endsWhole = true;
    std::wstring token;
    const bool read = ReadListLines(
        folder_ + kBuildFilesName,
        [&](const std::string& Line) {
            if (head) {
                token = HeadToken(Line);
                head = false;
                return !token.empty();
            }
            std::wstring relative;
            TFileIdentity identity;
            if (ParseIdentityLine(Line, relative, identity)) Remember(relative, identity);
            return true;
        },
        &endsWhole);
    if (!read || token.empty()) {
        const std::lock_guard<std::mutex> hold(lock_);
        entries_.clear();
        return;
    }
    token_ = token;
    // A cut line at the end is closed first, so that the next line stands
    // on its own.
    if (!Append) return;
    file_ = ::CreateFileW(X(folder_ + kBuildFilesName).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ != INVALID_HANDLE_VALUE && !endsWhole && !WriteAll(file_, "\r\n")) Close();
}

bool TBuildFiles::ListProves(const std::wstring& Folder, const std::wstring& Relative, const TFileIdentity& Now)
{
    // Only the lines that end in Relative's name are taken apart: one pass
    // over the list, nothing of it kept.
    const std::string name = classlib::WideToUtf8(Relative);
    const auto endsInName = [&](const std::string& Line) {
        if (Line.size() <= name.size() || Line[Line.size() - name.size() - 1] != ' ') return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const unsigned char a = static_cast<unsigned char>(Line[Line.size() - name.size() + i]);
            const unsigned char b = static_cast<unsigned char>(name[i]);
            if (a != b && (a >= 0x80 || b >= 0x80 || std::toupper(a) != std::toupper(b))) return false;
        }
        return true;
    };
    // Proven as Proves would: by any of its lines, or by the list's last
    // line, which names the file before its rename.
    bool head = true, proven = false, named = false;
    std::string last;
    const bool read = ReadListLines(WithBackslash(Folder) + kBuildFilesName, [&](const std::string& Line) {
        if (head) {
            head = false;
            return !HeadToken(Line).empty() && (named = true);
        }
        last = Line;
        if (!endsInName(Line)) return true;
        std::wstring relative;
        TFileIdentity identity;
        proven = ParseIdentityLine(Line, relative, identity) && Upper(relative) == Upper(Relative) &&
                 SameFile(identity, Now);
        return !proven;
    });
    if (read && named && !proven && endsInName(last)) {
        std::wstring relative;
        TFileIdentity identity;
        proven = ParseIdentityLine(last, relative, identity) && Upper(relative) == Upper(Relative) &&
                 SameFile(identity, TFileIdentity{Now.Volume, identity.Index, Now.Size, Now.Time});
    }
    return read && named && proven;
}

DWORD TBuildFiles::Start(const std::wstring& Folder, const TIdentities& Carried)
{
    Close();
    folder_ = WithBackslash(Folder);
    const std::wstring token = FreshToken();
    std::string text = kHead + classlib::WideToUtf8(token) + "\r\n";
    std::map<std::wstring, TEntry> entries;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [upper, identity] : Carried) {
            // Carried under the name the old list gave it.
            const auto named = entries_.find(upper);
            const std::wstring relative = named != entries_.end() ? named->second.Relative : upper;
            text += IdentityLine(relative, identity);
            entries[upper] = TEntry{relative, {identity}, named != entries_.end() && named->second.GivenUp};
        }
    }
    // Whole beside its place, then renamed over the list of before.
    const std::wstring next = folder_ + kBuildFilesNext, list = folder_ + kBuildFilesName;
    if (!WriteThrough(next, text, false) ||
        !::MoveFileExW(X(next).c_str(), X(list).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(X(next).c_str());
        return error ? error : ERROR_WRITE_FAULT;
    }
    file_ = ::CreateFileW(X(list).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return ::GetLastError();
    token_ = token;
    passing_ = 0;
    const std::lock_guard<std::mutex> hold(lock_);
    entries_ = std::move(entries);
    lastPath_.clear();
    return 0;
}

void TBuildFiles::Close()
{
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

bool TBuildFiles::Add(const std::wstring& Relative, const TFileIdentity& Identity)
{
    if (file_ == INVALID_HANDLE_VALUE) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!WriteAll(file_, IdentityLine(Relative, Identity))) {
        if (!::GetLastError()) ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    Remember(Relative, Identity);
    return true;
}

void TBuildFiles::Remember(const std::wstring& Relative, const TFileIdentity& Identity)
{
    const std::lock_guard<std::mutex> hold(lock_);
    lastPath_ = Upper(Relative);
    last_ = Identity;
    TEntry& entry = entries_[lastPath_];
    entry.Relative = Relative;
    entry.GivenUp = false;
    entry.Identities.push_back(Identity);
}

void TBuildFiles::GiveUp(const std::wstring& Relative)
{
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = entries_.find(Upper(Relative));
    if (found != entries_.end()) found->second.GivenUp = true;
}

bool TBuildFiles::Proves(const std::wstring& Relative, const TFileIdentity& Now) const
{
    const std::wstring upper = Upper(Relative);
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = entries_.find(upper);
    if (found == entries_.end()) return false;
    for (const TFileIdentity& identity : found->second.Identities)
        if (SameFile(identity, Now)) return true;
    // The file the last line lists before its rename, which a volume that
    // numbers files by place gave another index once it had its name.
    return upper == lastPath_ && SameFile(last_, TFileIdentity{Now.Volume, last_.Index, Now.Size, Now.Time});
}

bool TBuildFiles::Publishes(const std::wstring& Relative, const TFileIdentity& Now) const
{
    if (!Proves(Relative, Now)) return false;
    const std::lock_guard<std::mutex> hold(lock_);
    return !entries_.at(Upper(Relative)).GivenUp;
}

bool TBuildFiles::Names(const std::wstring& Relative) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return entries_.count(Upper(Relative)) != 0;
}

bool TBuildFiles::IsPassing(const std::wstring& Relative) const
{
    if (token_.empty()) return false;
    const std::wstring head = Upper(std::wstring(kPassingHead) + token_ + L"-");
    const std::wstring upper = Upper(Relative);
    return upper.size() > head.size() && upper.compare(0, head.size(), head) == 0 &&
           AllDigits(upper.substr(head.size()));
}

std::wstring TBuildFiles::PassingFile()
{
    if (token_.empty()) return std::wstring();
    return folder_ + kPassingHead + token_ + L"-" + std::to_wstring(++passing_);
}

bool TBuildFiles::IsListFile(const std::wstring& Relative)
{
    const std::wstring upper = Upper(Relative);
    return upper == Upper(kBuildFilesName) || upper == Upper(kBuildFilesNext);
}

}  // namespace album::staging
