/*
 * Provides file, clipboard and temporary-folder helpers for tests, plus, under Wine, a way to act
 * on files through host programs. HostFileName asks kernel32 for wine_get_unix_file_name, and
 * QuotedHostName wraps that name for a command line. MakeLinkLoop, RemoveLinkLoop and
 * RemoveTreeOnHost build host commands from it and give RunHostProgram a predicate that polls the
 * file system until the effect shows. Without a host name they do nothing, except
 * RemoveTreeOnHost, which falls back to RemoveTree.
 */
#include "TestSupport.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>

#include <gtest/gtest.h>

namespace testsupport {

std::wstring FixtureDir(const std::wstring& area)
{
    std::wstring dir = VELMO_FIXTURES_W;
    // Forward slashes in the configured root become backslashes, so the joined path uses one
    // separator throughout.
    for (auto& c : dir)
        if (c == L'/') c = L'\\';
    return dir + L"\\" + area;
}

void Touch(const std::wstring& file)
{
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // On failure ASSERT_NE returns from this function only, so the caller goes on unless it checks
    // for a fatal failure.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
}

void WriteFilled(const std::wstring& file, std::size_t count)
{
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The whole content is written in one WriteFile call.
    std::string bytes(count, 'x');
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), DWORD(count), &written, nullptr);
    ::CloseHandle(h);
}

std::string HostFileName(const std::wstring& Path)
{
    using TUnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<TUnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return std::string();
    char* name = unixName(Path.c_str());
    if (!name) return std::string();
    std::string result = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

bool RunHostProgram(std::wstring Command, const std::function<bool()>& Done)
{
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, Command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &start,
                          &info))
        return false;
    // Both handles are closed at once, because completion is judged by Done and not by the process
    // ending.
    if (info.hThread) ::CloseHandle(info.hThread);
    if (info.hProcess) ::CloseHandle(info.hProcess);
    // The loop polls up to 500 times at 10 ms, about five seconds; Done is checked once more
    // afterwards, so a success at the last moment still counts.
    for (int i = 0; i < 500 && !Done(); ++i) ::Sleep(10);
    return Done();
}

namespace {

// Path's host name as a command line's quoted argument ("" when it has none).
std::wstring QuotedHostName(const std::wstring& Path)
{
    const std::string host = HostFileName(Path);
    std::wstring wide(host.size(), L'\0');
    // UTF-8 never needs more UTF-16 units than it has bytes, so the buffer is large enough; the
    // resize trims it to what was converted, and a failed conversion returns 0, which leaves it
    // empty.
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, host.data(), static_cast<int>(host.size()),
                                                               wide.data(), static_cast<int>(wide.size()))));
    return wide.empty() ? wide : L"\"" + wide + L"\"";
}

// Path cannot be looked at, for the reason Error.
bool FailsWith(const std::wstring& Path, DWORD Error)
{
    // GetLastError is read right after the failing call, before anything else can change it.
    return ::GetFileAttributesW(Path.c_str()) == INVALID_FILE_ATTRIBUTES && ::GetLastError() == Error;
}

}  // namespace

bool MakeLinkLoop(const std::wstring& Path)
{
    const std::wstring host = QuotedHostName(Path);
    // Only the last component is used, so the relative link points at its own name in the same
    // folder; without a backslash, npos + 1 wraps to 0 and the whole Path is used.
    const std::wstring target = Path.substr(Path.find_last_of(L'\\') + 1);
    return !host.empty() && RunHostProgram(L"Z:\\bin\\ln -s \"" + target + L"\" " + host,
                                           [&] { return FailsWith(Path, ERROR_CANT_RESOLVE_FILENAME); });
}

void RemoveLinkLoop(const std::wstring& Path)
{
    const std::wstring host = QuotedHostName(Path);
    if (!host.empty())
        RunHostProgram(L"Z:\\bin\\rm -f " + host, [&] { return FailsWith(Path, ERROR_FILE_NOT_FOUND); });
}

void RemoveTreeOnHost(const std::wstring& Folder)
{
    // Nothing to wait for: a late "rm" would remove a folder made meanwhile.
    if (::GetFileAttributesW(Folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    const std::wstring host = QuotedHostName(Folder);
    if (host.empty()) {
        RemoveTree(Folder);
        return;
    }
    RunHostProgram(L"Z:\\bin\\rm -rf " + host, [&] { return ::GetFileAttributesW(Folder.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

bool SetClipboardText(const std::wstring& Text)
{
    if (!::OpenClipboard(nullptr)) return false;
    ::EmptyClipboard();
    const SIZE_T bytes = (Text.size() + 1) * sizeof(wchar_t);
    // Owner of the block: the clipboard once SetClipboardData succeeds, this code otherwise.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool set = false;
    if (void* at = block ? ::GlobalLock(block) : nullptr) {
        std::memcpy(at, Text.c_str(), bytes);
        ::GlobalUnlock(block);
        set = ::SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    }
    // The block is freed only when the clipboard did not take it.
    if (!set && block) ::GlobalFree(block);
    ::CloseClipboard();
    return set;
}

void RemoveTree(const std::wstring& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            // Skipping these entries keeps the recursion from entering the folder itself or its
            // parent.
            if (name == L"." || name == L"..") continue;
            std::wstring full = dir + L"\\" + name;
            // Subfolders are emptied first so the RemoveDirectoryW at the end can succeed; files
            // drop their attributes first so read-only ones can be deleted.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else {
                ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(full.c_str());
            }
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(dir.c_str());
}

TempDir::TempDir()
{
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH, tmp);
    std::wstring base(tmp, n);
    // The counter is shared by every TempDir in the process, and the process id keeps parallel
    // test programs apart; the loop tries the next number until CreateDirectoryW succeeds.
    static unsigned counter = 0;
    for (;;) {
        path_ = base + L"velmo-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter);
        if (::CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
}

TempDir::~TempDir() { RemoveTree(path_); }

std::wstring TempDir::File(const std::wstring& name) const { return path_ + L"\\" + name; }

}  // namespace testsupport
