#include "classlib/TextFile.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"

namespace classlib {

namespace {

constexpr size_t kBufferSize = 0x10000;

// A replacing write's temporary file: the target's name + ".~" + eight
// hexadecimal digits + ".tmp", beside the target. Named after the target so
// that a later write of the same file can tell its leftovers from anyone
// else's files.
const wchar_t kTemporaryMark[] = L".~";
const wchar_t kTemporaryExtension[] = L".tmp";
constexpr size_t kTemporaryDigits = 8;

bool IsHexDigit(wchar_t C) { return (C >= L'0' && C <= L'9') || (C >= L'A' && C <= L'F') || (C >= L'a' && C <= L'f'); }

// True when Name (without folder) is a temporary file of a replacing write
// of Target (without folder). Checked in full because a wildcard search
// also matches short (8.3) names.
bool IsTemporaryOf(const std::wstring& Name, const std::wstring& Target)
{
    const size_t n = Target.size();
    const size_t mark = std::size(kTemporaryMark) - 1, ext = std::size(kTemporaryExtension) - 1;
    if (Name.size() != n + mark + kTemporaryDigits + ext) return false;
    if (!WideSameText(Name.substr(0, n), Target)) return false;
    if (Name.compare(n, mark, kTemporaryMark) != 0) return false;
    for (size_t i = n + mark; i < n + mark + kTemporaryDigits; ++i)
        if (!IsHexDigit(Name[i])) return false;
    return SameText(Name.substr(Name.size() - ext), kTemporaryExtension);
}

std::wstring TemporaryName(const std::wstring& FileName, DWORD Number)
{
    wchar_t digits[kTemporaryDigits + 1] = {};
    ::swprintf(digits, std::size(digits), L"%08X", static_cast<unsigned>(Number));
    return FileName + kTemporaryMark + digits + kTemporaryExtension;
}

// Where the temporary file open as Handle, written as Temporary, is now
// that Temporary no longer leads to it: its folder was renamed while it was
// written (a file system that allows that with the file open). Looked for
// under the same name in the folders beside the old one; "" when not found.
std::wstring RenamedTemporary(HANDLE Handle, const std::wstring& Temporary)
{
    BY_HANDLE_FILE_INFORMATION own{};
    if (!::GetFileInformationByHandle(Handle, &own)) return std::wstring();
    std::wstring folder = ExtractFilePath(Temporary);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    const std::wstring parent = ExtractFilePath(folder);
    if (parent.empty()) return std::wstring();
    const std::wstring name = ExtractFileName(Temporary);
    std::wstring found;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((parent + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return std::wstring();
    do {
        const std::wstring sub = entry.cFileName;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || sub == L"." || sub == L"..") continue;
        const std::wstring candidate = parent + sub + L"\\" + name;
        HANDLE h = ::CreateFileW(candidate.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION other{};
        // The file's number alone: the volume of a handle whose path went
        // stale may not be told (the folders beside one are on its volume).
        if (::GetFileInformationByHandle(h, &other) && other.nFileIndexHigh == own.nFileIndexHigh &&
            other.nFileIndexLow == own.nFileIndexLow)
            found = candidate;
        ::CloseHandle(h);
    } while (found.empty() && ::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
}

}  // namespace

void RemoveLeftTemporaries(const std::wstring& FileName)
{
    const std::wstring folder = ExtractFilePath(FileName);
    const std::wstring target = ExtractFileName(FileName);
    if (target.empty()) return;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((FileName + kTemporaryMark + L"*" + kTemporaryExtension).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // A temporary file that a running write holds open does not share
        // deletion, so this fails for it and it stays.
        if (IsTemporaryOf(found.cFileName, target)) ::DeleteFileW((folder + found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

std::function<std::uint64_t(const std::wstring&)> TTextFile::DiskSpaceForTests;

TTextFile::~TTextFile()
{
    if (!FTemporary.empty()) {
        DiscardTemporary();
        return;
    }
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; writers call Close themselves.
    }
}

void TTextFile::Fail(const wchar_t* What, unsigned long Code) const
{
    throw EInOutError(std::wstring(What) + L" \"" + FFileName + L"\". " + SysErrorMessage(Code), FFileName, Code);
}

void TTextFile::Open(const std::wstring& FileName, TTextFileEncoding Encoding, TMode Mode,
                     unsigned long Disposition)
{
    Close();
    FFileName = FileName;
    HANDLE h = ::CreateFileW(FileName.c_str(), Mode == tmWrite ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ, nullptr, Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        Fail(Disposition == CREATE_ALWAYS ? L"Cannot create file" : L"Cannot open file", ::GetLastError());
    if (Mode == tmWrite && Disposition == OPEN_ALWAYS) {
        LARGE_INTEGER zero{};
        if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) {
            DWORD err = ::GetLastError();
            ::CloseHandle(h);
            Fail(L"Cannot open file", err);
        }
    }
    Adopt(h, Encoding, Mode);
}

void TTextFile::Rewrite(const std::wstring& FileName, TTextFileEncoding Encoding)
{
    Open(FileName, Encoding, tmWrite, CREATE_ALWAYS);
}

void TTextFile::RewriteReplacing(const std::wstring& FileName, TTextFileEncoding Encoding)
{
    Close();
    FFileName = FileName;
    RemoveLeftTemporaries(FileName);
    RefuseReadOnlyTarget();
    // A fresh name: CREATE_NEW never opens another write's file, and the
    // handle stays open from creation on, so no clean-up can remove it.
    DWORD number = ::GetTickCount() ^ (::GetCurrentProcessId() << 16) ^ ::GetCurrentThreadId();
    std::wstring temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD err = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryName(FileName, number);
        h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
        number = number * 1103515245u + 12345u;
    }
    if (h == INVALID_HANDLE_VALUE && (err == ERROR_FILENAME_EXCED_RANGE || err == ERROR_PATH_NOT_FOUND)) {
        // A name near the length limits has no room for the suffix: a short
        // name in the same folder, which a later write cannot tell as this
        // file's.
        std::wstring folder = ExtractFilePath(FileName);
        if (folder.empty()) folder = L".";
        wchar_t shortName[MAX_PATH + 1] = {};
        if (!::GetTempFileNameW(folder.c_str(), L"~wr", 0, shortName)) Fail(L"Cannot create file", ::GetLastError());
        temporary = shortName;
        h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        err = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        if (h == INVALID_HANDLE_VALUE) ::DeleteFileW(temporary.c_str());
    }
    // Failures name the file the user chose, not the temporary one.
    if (h == INVALID_HANDLE_VALUE) Fail(L"Cannot create file", err);
    Adopt(h, Encoding, tmWrite);
    FTemporary = temporary;
}

// Moving over a read-only file is refused by the system on some file
// systems and done on others; it is refused here everywhere, with the
// error such a move gives where the system refuses it (access denied), and
// the file keeps its bytes and its attribute.
void TTextFile::RefuseReadOnlyTarget() const
{
    const DWORD attributes = ::GetFileAttributesW(FFileName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        Fail(L"Cannot replace file", ERROR_ACCESS_DENIED);
}

void TTextFile::Append(const std::wstring& FileName, TTextFileEncoding Encoding)
{
    Open(FileName, Encoding, tmWrite, OPEN_ALWAYS);
}

void TTextFile::Reset(const std::wstring& FileName, TTextFileEncoding Encoding)
{
    Open(FileName, Encoding, tmRead, OPEN_EXISTING);
    if (Encoding == teUtf8) {
        // Gather the first three bytes (a read may return fewer) to test for
        // a byte-order mark.
        while (FBuffer.size() < 3) {
            std::string have = FBuffer;
            if (!FillBuffer()) {
                FBuffer = have;
                break;
            }
            FBuffer.insert(0, have);
        }
        if (FBuffer.compare(0, 3, "\xEF\xBB\xBF") == 0) FReadPos = 3;
    }
}

void TTextFile::Adopt(void* Handle, TTextFileEncoding Encoding, TMode Mode)
{
    FHandle = Handle;
    FEncoding = Encoding;
    FMode = Mode;
    FBuffer.clear();
    FReadPos = 0;
    FWritten = 0;
}

void TTextFile::CloseHandleOnly()
{
    if (FHandle) ::CloseHandle(FHandle);
    FHandle = nullptr;
    FMode = tmClosed;
    FBuffer.clear();
    FReadPos = 0;
}

void TTextFile::DiscardTemporary()
{
    // Found while it is still open: its folder may have been renamed while
    // it was written.
    std::wstring moved;
    if (FHandle && !FTemporary.empty() && ::GetFileAttributesW(FTemporary.c_str()) == INVALID_FILE_ATTRIBUTES)
        moved = RenamedTemporary(FHandle, FTemporary);
    CloseHandleOnly();
    if (!FTemporary.empty()) ::DeleteFileW((moved.empty() ? FTemporary : moved).c_str());
    FTemporary.clear();
}

// Flushes the temporary file to the disk and moves it over the target; on
// failure the target is untouched and the temporary file removed.
void TTextFile::PutInPlace()
{
    Flush();  // discards the temporary file itself when it fails
    if (!::FlushFileBuffers(FHandle)) {
        const DWORD err = ::GetLastError();
        DiscardTemporary();
        Fail(L"Cannot write to file", err);
    }
    // The folder was renamed while the file was written: the move below
    // would fail, and the file must not stay behind in the renamed folder.
    if (::GetFileAttributesW(FTemporary.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        DiscardTemporary();
        Fail(L"Cannot replace file", err == ERROR_SUCCESS ? ERROR_PATH_NOT_FOUND : err);
    }
    CloseHandleOnly();
    try {
        RefuseReadOnlyTarget();  // made read-only while it was written
    } catch (...) {
        DiscardTemporary();
        throw;
    }
    if (!::MoveFileExW(FTemporary.c_str(), FFileName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = ::GetLastError();
        DiscardTemporary();
        Fail(L"Cannot replace file", err);
    }
    FTemporary.clear();
}

void TTextFile::Close()
{
    if (!IsOpen()) return;
    if (!FTemporary.empty()) {
        PutInPlace();
        return;
    }
    try {
        if (FMode == tmWrite) Flush();
    } catch (...) {
        CloseHandleOnly();
        throw;
    }
    CloseHandleOnly();
}

void TTextFile::CheckMode(TMode Mode) const
{
    if (FMode == Mode) return;
    if (FMode == tmClosed) throw EInOutError(L"File not open");
    throw EInOutError(Mode == tmWrite ? L"File not open for output" : L"File not open for input");
}

void TTextFile::Write(const std::wstring& Text)
{
    CheckMode(tmWrite);
    FBuffer += FEncoding == teUtf8 ? WideToUtf8(Text) : WideToAnsi(Text);
    if (FBuffer.size() >= kBufferSize) Flush();
}

void TTextFile::WriteLn(const std::wstring& Text)
{
    Write(Text);
    FBuffer += "\r\n";
    if (FBuffer.size() >= kBufferSize) Flush();
}

void TTextFile::Flush()
{
    CheckMode(tmWrite);
    size_t done = 0;
    while (done < FBuffer.size()) {
        DWORD want = static_cast<DWORD>(std::min<size_t>(FBuffer.size() - done, 1u << 30));
        if (DiskSpaceForTests) {
            const std::uint64_t space = DiskSpaceForTests(FFileName);
            const std::uint64_t room = space > FWritten ? space - FWritten : 0;
            if (room == 0) {
                FBuffer.clear();
                if (!FTemporary.empty()) DiscardTemporary();
                Fail(L"Cannot write to file", ERROR_DISK_FULL);
            }
            want = static_cast<DWORD>(std::min<std::uint64_t>(want, room));
        }
        DWORD put = 0;
        if (!::WriteFile(FHandle, FBuffer.data() + done, want, &put, nullptr) || put == 0) {
            DWORD err = ::GetLastError();
            FBuffer.clear();
            // A replacing file that lost text must never be put in place.
            if (!FTemporary.empty()) DiscardTemporary();
            Fail(L"Cannot write to file", put == 0 && err == 0 ? ERROR_WRITE_FAULT : err);
        }
        done += put;
        FWritten += put;
    }
    FBuffer.clear();
}

// Replaces the consumed buffer with the next block of the file; false at its
// end.
bool TTextFile::FillBuffer()
{
    FBuffer.resize(kBufferSize);
    FReadPos = 0;
    DWORD got = 0;
    if (!::ReadFile(FHandle, FBuffer.data(), static_cast<DWORD>(kBufferSize), &got, nullptr)) {
        DWORD err = ::GetLastError();
        FBuffer.clear();
        Fail(L"Cannot read from file", err);
    }
    FBuffer.resize(got);
    return got > 0;
}

std::wstring TTextFile::Decode(const std::string& Bytes) const
{
    return FEncoding == teUtf8 ? Utf8ToWide(Bytes) : AnsiToWide(Bytes);
}

std::wstring TTextFile::ReadLn()
{
    CheckMode(tmRead);
    std::string line;
    for (;;) {
        if (FReadPos >= FBuffer.size() && !FillBuffer()) break;
        size_t lf = FBuffer.find('\n', FReadPos);
        if (lf == std::string::npos) {
            line.append(FBuffer, FReadPos, std::string::npos);
            FReadPos = FBuffer.size();
            continue;
        }
        line.append(FBuffer, FReadPos, lf - FReadPos);
        FReadPos = lf + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        break;
    }
    return Decode(line);
}

bool TTextFile::Eof()
{
    CheckMode(tmRead);
    return FReadPos >= FBuffer.size() && !FillBuffer();
}

}  // namespace classlib
