#include "app/BuildFiles.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>

#include "app/AlbumFolderFiles.h"
#include "classlib/ScopeGuard.h"
#include "classlib/TextConv.h"

namespace album::staging {

namespace {

const char kHead[] = "VELMO-BUILD-FILES 1 ";
const wchar_t kPassingHead[] = L"velmo-part-";

// The longest list read back: a line per claim and per file put in place,
// some 150 bytes each, for albums of hundreds of thousands of pictures.
constexpr std::int64_t kMostListBytes = std::int64_t{256} << 20;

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

// The whole of the file Path (a list another build may hold open for its
// lines) into Bytes; false when it cannot be read whole.
bool ReadList(const std::wstring& Path, std::string& Bytes)
{
    HANDLE file = ::CreateFileW(X(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const classlib::TOnExit close([file] { ::CloseHandle(file); });
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart > kMostListBytes) return false;
    Bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < Bytes.size()) {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Bytes.size() - done, 1u << 24));
        if (!::ReadFile(file, Bytes.data() + done, want, &read, nullptr) || read == 0) return false;
        done += read;
    }
    return true;
}

bool WriteAll(HANDLE File, const std::string& Bytes)
{
    DWORD written = 0;
    return ::WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &written, nullptr) &&
           written == Bytes.size();
}

void AddBelow(const std::wstring& Root, const std::wstring& Relative, TIdentities& Out)
{
    HANDLE folder = ::CreateFileW(X(Root + Relative).c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    const classlib::TOnExit close([folder] { ::CloseHandle(folder); });
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder, &info)) return;
    std::vector<std::uint64_t> buffer(8192);  // 64 KB, aligned for the entries
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    std::vector<std::wstring> below;
    while (::GetFileInformationByHandleEx(folder, kind, buffer.data(), DWORD(buffer.size() * sizeof buffer[0]))) {
        kind = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const std::uint8_t*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L".." && !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                if (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    below.push_back(Relative + name + L"\\");
                else
                    Out[Upper(Relative + name)] =
                        TFileIdentity{info.dwVolumeSerialNumber, std::uint64_t(entry->FileId.QuadPart),
                                      std::uint64_t(entry->EndOfFile.QuadPart),
                                      std::uint64_t(entry->LastWriteTime.QuadPart)};
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    for (const std::wstring& sub : below) AddBelow(Root, sub, Out);
}

}  // namespace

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
    return true;
}

TIdentities IdentitiesBelow(const std::wstring& Root)
{
    TIdentities found;
    AddBelow(Root, L"", found);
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
    }
    std::string bytes;
    if (!ReadList(folder_ + kBuildFilesName, bytes)) return;
    Parse(bytes);
    // A cut line at the end is closed first, so that the next line stands
    // on its own.
    if (!Append || !Found()) return;
    file_ = ::CreateFileW(X(folder_ + kBuildFilesName).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ != INVALID_HANDLE_VALUE && !bytes.empty() && bytes.back() != '\n' && !WriteAll(file_, "\r\n")) Close();
}

void TBuildFiles::Parse(const std::string& Bytes)
{
    // Only whole lines count: a kill may have cut the last one.
    std::size_t from = 0;
    bool head = true;
    for (std::size_t to; (to = Bytes.find('\n', from)) != std::string::npos; from = to + 1) {
        std::string line = Bytes.substr(from, to - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (head) {
            const std::size_t length = sizeof kHead - 1;
            if (line.size() <= length || line.compare(0, length, kHead) != 0) return;
            const std::wstring token = classlib::Utf8ToWide(line.substr(length));
            if (token.empty() || token.size() > 64 || token.find_first_not_of(L"0123456789ABCDEF") != std::wstring::npos)
                return;
            token_ = token;
            head = false;
            continue;
        }
        std::wstring relative;
        TFileIdentity identity;
        if (ParseIdentityLine(line, relative, identity)) Remember(relative, identity);
    }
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
    TEntry& entry = entries_[Upper(Relative)];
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
    const std::lock_guard<std::mutex> hold(lock_);
    const auto found = entries_.find(Upper(Relative));
    if (found == entries_.end()) return false;
    for (const TFileIdentity& identity : found->second.Identities)
        if (identity == Now) return true;
    return false;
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
