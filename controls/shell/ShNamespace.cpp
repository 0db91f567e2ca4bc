/*
 * Holds the shell layer's process-wide state and the helpers built on it. ShellStartup and
 * ShellShutdown count their callers. The first start loads Shell32, shlwapi and kernel32, resolves
 * optional entry points into ShellEntryPoints, and takes the desktop folder, which every
 * conversion that needs a folder falls back on. Item lists are walked byte by byte through
 * OffsetOfItem, and the lists these helpers build come from PidlAlloc on the COM task allocator.
 * Special-folder lists are asked once and shared behind a lock until shutdown forgets them. While
 * threads registered with ShellThreadStarted still run, shutdown keeps the state whole for the
 * next startup to take up.
 */
#include "controls/shell/ShNamespace.h"
#include "controls/shell/ShFolderBind.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "classlib/Graphics.h"
#include "classlib/Startup.h"
#include "classlib/StringList.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "controls/shell/ShWideStr.h"

namespace shell {

// Filled by StartUp. A slot stays null when its module or export is absent, and the callers here
// test a slot before calling it.
TShellEntryPoints ShellEntryPoints;
// These flags are set by StartUp from GetVersionExW and keep their defaults when that call fails.
bool IsWinNT = false;
bool IsVistaOrLater = false;
bool IsOldShell = false;
// When true, TRedirectionScope turns WOW64 file-system redirection off around parsing and find
// calls.
bool FsRedirectionSwitch = false;
UINT CF_ShellIDList = 0;

namespace {

// ---- list walking. Items are byte-packed: counts are read unaligned.

USHORT ItemSize(const BYTE* p)
{
    // Each item begins with its own byte count, which includes the count itself. memcpy reads it
    // without assuming alignment, and a count of 0 marks the terminator.
    USHORT cb;
    std::memcpy(&cb, p, sizeof cb);
    return cb;
}

const BYTE* Bytes(LPCITEMIDLIST pidl)
{
    return reinterpret_cast<const BYTE*>(pidl);
}

// Byte offset of the item at index (the terminator when index equals the
// count); stops early at the terminator.
std::size_t OffsetOfItem(LPCITEMIDLIST pidl, int index, int* reached)
{
    // Example: for a list whose items are 10 and 6 bytes long, index 1 gives offset 10 with
    // reached 1. INT_MAX gives offset 16 with reached 2, which is where the terminator sits.
    const BYTE* p = Bytes(pidl);
    std::size_t offset = 0;
    int i = 0;
    while (i < index) {
        const USHORT cb = ItemSize(p + offset);
        if (cb == 0) break;
        offset += cb;
        ++i;
    }
    *reached = i;
    return offset;
}

TPidl CopyBytes(const BYTE* data, std::size_t size)
{
    // Allocates two extra bytes for the terminator. PidlAlloc zeroes the block, so only the items
    // are copied. Size 0 yields an empty two-byte list, and allocation failure yields null.
    TPidl result = PidlAlloc(size + sizeof(USHORT));
    if (!result) return nullptr;
    if (size) std::memcpy(result.get(), data, size);  // the terminator is already zero
    return result;
}

// ---- process-wide state

const USHORT kEmptyList = 0;

// Guards gStartCount, gKept and the building and releasing of the state. ShellStarted also reads
// the count under it.
std::mutex gStateLock;
// The number of ShellStartup calls not yet matched by ShellShutdown.
int gStartCount = 0;
HMODULE gShell32 = nullptr;
HMODULE gShlwapi = nullptr;
HMODULE gKernel32 = nullptr;
// Held with one reference, which ReleaseState releases. DesktopFolder hands it out without adding
// a reference.
IShellFolder* gDesktop = nullptr;
// The Windows folder's drive with a trailing backslash, for example "C:\".
std::wstring gSystemDriveRoot;
// Records whether OleInitialize succeeded, so that OleUninitialize only balances a successful
// call.
bool gOleInitialised = false;
// The shell threads still running (ShellThreadStarted).
std::atomic<int> gThreads{0};
// The state the last ShellShutdown kept for threads still running then.
bool gKept = false;
// Application callbacks. Any of them may be empty, and each use tests it first.
TShellApplicationHooks gHooks;

// Stores the export's address, or null when the module is null or lacks the export. Going through
// void* turns the FARPROC into the slot's typed function pointer. name may also be an ordinal made
// with MAKEINTRESOURCEA.
template <class F>
void Resolve(F& slot, HMODULE module, LPCSTR name)
{
    slot = module ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// Each step tests its own resource, so this also undoes a StartUp that threw partway through.
void ReleaseState()
{
    if (gDesktop) {
        gDesktop->Release();
        gDesktop = nullptr;
    }
    gSystemDriveRoot.clear();
    // The entry points are cleared before FreeLibrary, so that no slot keeps pointing into a
    // module that is then unloaded.
    ShellEntryPoints = TShellEntryPoints{};
    for (HMODULE* m : {&gShell32, &gShlwapi, &gKernel32}) {
        if (*m) ::FreeLibrary(*m);
        *m = nullptr;
    }
    if (gOleInitialised) ::OleUninitialize();
    gOleInitialised = false;
}

// Shell32 and shlwapi are required and raise EShellError when missing. When kernel32 cannot be
// loaded, its slots just stay null. A throw leaves the partial state for ShellStartup to release.
void StartUp()
{
    IsWideApi = true;

    const HRESULT ole = ::OleInitialize(nullptr);
    gOleInitialised = SUCCEEDED(ole);

    gShell32 = ::LoadLibraryW(L"Shell32");
    if (!gShell32) throw EShellError(L"ShFolderObject Components: Cannot open SHELL32.DLL!");
    auto& ep = ShellEntryPoints;
    // These two are resolved by ordinal rather than by name.
    Resolve(ep.SHChangeNotifyRegister, gShell32, MAKEINTRESOURCEA(2));
    Resolve(ep.SHChangeNotifyDeregister, gShell32, MAKEINTRESOURCEA(4));
    Resolve(ep.SHGetPathFromIDListEx, gShell32, "SHGetPathFromIDListEx");
    Resolve(ep.SHCreateItemFromIDList, gShell32, "SHCreateItemFromIDList");

    gShlwapi = ::LoadLibraryW(L"shlwapi");
    if (!gShlwapi) throw EShellError(L"ShFolderObject Components: Cannot open SHLWAPI.DLL!");
    Resolve(ep.PathMatchSpecW, gShlwapi, "PathMatchSpecW");
    Resolve(ep.StrRetToStrW, gShlwapi, "StrRetToStrW");
    Resolve(ep.StrCmpLogicalW, gShlwapi, "StrCmpLogicalW");

    gKernel32 = ::LoadLibraryW(L"kernel32.dll");
    Resolve(ep.Wow64DisableWow64FsRedirection, gKernel32, "Wow64DisableWow64FsRedirection");
    Resolve(ep.Wow64RevertWow64FsRedirection, gKernel32, "Wow64RevertWow64FsRedirection");
    Resolve(ep.GetSystemWindowsDirectoryW, gKernel32, "GetSystemWindowsDirectoryW");
    Resolve(ep.GetLongPathNameW, gKernel32, "GetLongPathNameW");

    // Without the desktop nothing can parse or compare lists, so the application's Terminate hook
    // is called before EShellError is raised.
    if (FAILED(::SHGetDesktopFolder(&gDesktop)) || !gDesktop) {
        gDesktop = nullptr;
        if (gHooks.Terminate) gHooks.Terminate();
        throw EShellError(L"ShFolderObject Components: Cannot open Shell!");
    }

    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (::GetVersionExW(&info)) {
#pragma GCC diagnostic pop
        IsWinNT = info.dwPlatformId == VER_PLATFORM_WIN32_NT;
        IsVistaOrLater = info.dwMajorVersion >= 6;
        IsOldShell = info.dwMajorVersion == 4 && info.dwMinorVersion <= 10;
    }
    // Relies on GetSystemWindowsDirectoryW having been resolved above; GetWindowsFolder falls back
    // without it.
    gSystemDriveRoot = classlib::IncludeTrailingPathDelimiter(classlib::ExtractFileDrive(GetWindowsFolder()));
    CF_ShellIDList = ::RegisterClipboardFormatW(CFSTR_SHELLIDLIST);
}

// Turns the file-system redirection off for its lifetime when
// FsRedirectionSwitch asks for it and the platform offers it.
class TRedirectionScope {
public:
    // Redirection is touched only when the switch is on and both halves were resolved. active_
    // records success, so the destructor reverts only what this scope turned off, using the old_
    // value it was given.
    TRedirectionScope()
    {
        const auto& ep = ShellEntryPoints;
        if (FsRedirectionSwitch && ep.Wow64DisableWow64FsRedirection && ep.Wow64RevertWow64FsRedirection)
            active_ = ep.Wow64DisableWow64FsRedirection(&old_) != FALSE;
    }
    ~TRedirectionScope()
    {
        if (active_) ShellEntryPoints.Wow64RevertWow64FsRedirection(old_);
    }
    TRedirectionScope(const TRedirectionScope&) = delete;
    TRedirectionScope& operator=(const TRedirectionScope&) = delete;

private:
    PVOID old_ = nullptr;
    bool active_ = false;
};

// Finds path and fills data; false when nothing is found.
bool FindOne(const std::wstring& path, WIN32_FIND_DATAW& data)
{
    // Going through FindFirstFileLong gives the long-path prefix and the redirection scope. The
    // handle is closed at once, and only the first match's data is kept.
    HANDLE h = FindFirstFileLong(path, data);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    return true;
}

// Null when the shell has no such folder. Otherwise the shell-allocated list is owned by the
// returned TPidl.
TPidl SystemFolderPidl(int csidl)
{
    LPITEMIDLIST p = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, csidl, &p))) return nullptr;
    return TPidl(p);
}

// DesktopFolder.CompareIDs with column 0 answers "equal". Lists of as
// many items only: the desktop compares level by level, binding each level
// the lists share, and lists of different lengths are never equal.
bool SameIDs(LPCITEMIDLIST a, LPCITEMIDLIST b)
{
    // A null desktop, before startup or after shutdown, answers false. Identical bytes answer true
    // without asking the shell, so CompareIDs runs only for equal-length lists whose bytes differ.
    IShellFolder* desktop = DesktopFolder();
    if (!desktop || PidlItemCount(a) != PidlItemCount(b)) return false;
    if (PidlSameBytes(a, b)) return true;
    return desktop->CompareIDs(0, a, b) == S_OK;
}

// Indexed by TShellFolder value, with ShellFolderCount entries. ShellFolderCsidl and SpecialLists
// read it by that index, so its order must follow the enum.
const int kCsidl[ShellFolderCount] = {
    17, 10, 3, 0, 16, 17, 20, 19, 18, 5, 4, 2, 8, 9, 11, 7, 21, 6, 22, 24,
    25, 26, 27, 31, 32, 33, 34, 23, 29, 35, 46, 1, 28, 39, 38, 37, 43, 36,
};

// The special folders' lists by TShellFolder value (null: the platform has
// none), asked of the shell once a layer's life: each ask parses the
// folder's path, listing every folder of it, and on some platforms one
// lock serves every directory listing of the process, so an ask on the
// window thread would wait for a slow folder listed beside it (a whole
// camera card). Shared: a caller keeps the table it took while the layer
// shuts down.
using TSpecialLists = std::vector<TPidl>;
// Never freed: a read left running as the program ends may still ask after
// the program's statics are gone.
struct TSpecialHolder {
    std::mutex lock;
    // Null until the first SpecialLists call, and again after ForgetSpecialLists.
    std::shared_ptr<const TSpecialLists> lists;
};
TSpecialHolder& Special()
{
    // Built on first use; C++ static initialisation makes that first use thread-safe.
    static TSpecialHolder* const special = new TSpecialHolder;
    return *special;
}

// On first use the table is filled under the lock, one ask per enum value in order, with a null
// entry where the shell has none. The lock is held during the asks, so a second caller waits for
// that table instead of asking again. The shared reference returned keeps the table alive even if
// ForgetSpecialLists runs meanwhile.
std::shared_ptr<const TSpecialLists> SpecialLists()
{
    std::lock_guard<std::mutex> guard(Special().lock);
    if (!Special().lists) {
        auto lists = std::make_shared<TSpecialLists>();
        for (int v = 0; v < ShellFolderCount; ++v) lists->push_back(SystemFolderPidl(kCsidl[v]));
        Special().lists = std::move(lists);
    }
    return Special().lists;
}

// Drops only the holder's reference. A table a caller still holds lives until that caller lets it
// go, and the next SpecialLists call asks afresh.
void ForgetSpecialLists()
{
    std::lock_guard<std::mutex> guard(Special().lock);
    Special().lists.reset();
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists

TPidl PidlAlloc(std::size_t size)
{
    // Zeroing makes any new block already a terminated empty list. Null when the allocator fails.
    void* p = ::CoTaskMemAlloc(size);
    if (!p) return nullptr;
    std::memset(p, 0, size);
    return TPidl(static_cast<ITEMIDLIST*>(p));
}

// Counts the bytes up to and including the two-byte terminator. An empty list gives 2 and null
// gives 0; items of 10 and 6 bytes give 18.
std::size_t PidlGetSize(LPCITEMIDLIST pidl)
{
    if (!pidl) return 0;
    int count = 0;
    return OffsetOfItem(pidl, INT_MAX, &count) + sizeof(USHORT);
}

// Counts the items before the terminator; null gives 0.
int PidlItemCount(LPCITEMIDLIST pidl)
{
    if (!pidl) return 0;
    int count = 0;
    OffsetOfItem(pidl, INT_MAX, &count);
    return count;
}

// Two nulls are equal, and one null never equals a list. Otherwise the whole size, terminator
// included, must match byte for byte.
bool PidlSameBytes(LPCITEMIDLIST a, LPCITEMIDLIST b)
{
    if (!a || !b) return a == b;
    const std::size_t size = PidlGetSize(a);
    return size == PidlGetSize(b) && std::memcmp(a, b, size) == 0;
}

// Copies everything but the terminator, which CopyBytes supplies already zeroed. Any exception
// turns into null.
TPidl PidlClone(LPCITEMIDLIST pidl)
{
    if (!pidl) return nullptr;
    try {
        return CopyBytes(Bytes(pidl), PidlGetSize(pidl) - sizeof(USHORT));
    } catch (...) {
        return nullptr;
    }
}

// Either list may be null and then counts as empty. The terminator comes from the zeroed
// allocation. Example: a 12-byte list holding one 10-byte item plus an 8-byte list holding one
// 6-byte item give 10 + 6 + 2 = 18 bytes.
TPidl PidlCombine(LPCITEMIDLIST first, LPCITEMIDLIST second)
{
    const std::size_t a = first ? PidlGetSize(first) - sizeof(USHORT) : 0;
    const std::size_t b = second ? PidlGetSize(second) - sizeof(USHORT) : 0;
    TPidl result = PidlAlloc(a + b + sizeof(USHORT));
    if (!result) return nullptr;
    BYTE* out = reinterpret_cast<BYTE*>(result.get());
    if (a) std::memcpy(out, first, a);
    if (b) std::memcpy(out + a, second, b);
    return result;
}

// Returns one item as a single-item list. With two items, index 2 lands on the terminator and
// gives an empty list, while index 3 stops with reached 2 and gives null.
TPidl PidlGetItem(LPCITEMIDLIST pidl, int index)
{
    if (!pidl || index < 0) return nullptr;
    int reached = 0;
    const std::size_t offset = OffsetOfItem(pidl, index, &reached);
    if (reached < index) return nullptr;
    const USHORT cb = ItemSize(Bytes(pidl) + offset);
    return CopyBytes(Bytes(pidl) + offset, cb);  // cb 0: the terminator, an empty list
}

// An empty list asks for index 0, which is its terminator, so the answer is an empty list rather
// than null.
TPidl PidlGetLastItem(LPCITEMIDLIST pidl)
{
    if (!pidl) return nullptr;
    const int count = PidlItemCount(pidl);
    return PidlGetItem(pidl, count > 0 ? count - 1 : 0);
}

// Copies the first count items as a new list. A negative count acts as 0 and gives an empty list,
// and a count above the number held copies them all.
TPidl PidlCopyFirst(LPCITEMIDLIST pidl, int count)
{
    if (!pidl) return nullptr;
    int reached = 0;
    const std::size_t offset = OffsetOfItem(pidl, count < 0 ? 0 : count, &reached);
    return CopyBytes(Bytes(pidl), offset);
}

// ---------------------------------------------------------------------------
// State

IShellFolder* DesktopFolder()
{
    // Borrowed, with no reference added. Null before startup and after shutdown.
    return gDesktop;
}

// Swaps without touching reference counts. The caller takes over the old folder's reference, and
// the state takes the new one's, which ReleaseState later releases.
IShellFolder* SwapDesktopFolder(IShellFolder* Folder)
{
    return std::exchange(gDesktop, Folder);
}

// A static two-byte zero, the empty list that stands for the desktop. It is never freed, so it
// must be cloned before an owner receives it.
LPCITEMIDLIST DesktopPidl()
{
    return reinterpret_cast<LPCITEMIDLIST>(&kEmptyList);
}

const std::wstring& SystemDriveRoot()
{
    return gSystemDriveRoot;
}

// Nested calls only raise the count. The first call after a shutdown that kept the state reuses
// that state without running StartUp. Otherwise, if StartUp throws, the partial state is released
// and the error rethrown with the count still 0.
void ShellStartup()
{
    std::lock_guard<std::mutex> lock(gStateLock);
    if (gStartCount > 0) {
        ++gStartCount;
        return;
    }
    if (gKept) {
        // Still whole: taken up as it was left.
        gKept = false;
        gStartCount = 1;
        return;
    }
    try {
        StartUp();
    } catch (...) {
        ReleaseState();
        throw;
    }
    gStartCount = 1;
}

// An unmatched call is ignored. The last one releases everything, unless a registered thread is
// still running. In that case gKept keeps the state for those threads and for the next
// ShellStartup.
void ShellShutdown()
{
    std::lock_guard<std::mutex> lock(gStateLock);
    if (gStartCount == 0) return;
    if (--gStartCount > 0) return;
    if (gThreads.load() > 0) {
        gKept = true;
        return;
    }
    ReleaseState();
    ForgetFolderClasses();
    ForgetSpecialLists();
}

bool ShellStarted()
{
    std::lock_guard<std::mutex> lock(gStateLock);
    return gStartCount > 0;
}

// Each ShellThreadStarted must be matched by ShellThreadEnded, or every later shutdown keeps the
// state.
void ShellThreadStarted() { ++gThreads; }

void ShellThreadEnded() { --gThreads; }

int ShellThreadsRunning() { return gThreads.load(); }

void RegisterShellUnit()
{
    classlib::RegisterUnit(L"shell", 300, ShellStartup, ShellShutdown);
}

void SetShellApplicationHooks(const TShellApplicationHooks& hooks)
{
    // The hooks are copied. They must be set before ShellStartup for StartUp's failure path to
    // reach Terminate.
    gHooks = hooks;
}

// ---------------------------------------------------------------------------
// Special folders

int ShellFolderCsidl(TShellFolder folder)
{
    // A value past the table gives -1.
    return folder < ShellFolderCount ? kCsidl[folder] : -1;
}

// The desktop comes from the static empty list without touching the table. Other values clone the
// cached entry, so the caller owns the copy. A folder the platform lacks, or a value out of range,
// gives null. The first call fills the table and may wait on the shell.
TPidl SpecialFolderPidl(TShellFolder folder)
{
    if (folder == SF_DESKTOP) return PidlClone(DesktopPidl());
    if (folder >= ShellFolderCount) return nullptr;
    const std::shared_ptr<const TSpecialLists> lists = SpecialLists();
    const TPidl& pidl = (*lists)[folder];
    return pidl ? PidlClone(pidl.get()) : nullptr;
}

std::wstring SpecialFolderPath(TShellFolder folder)
{
    TPidl pidl = SpecialFolderPidl(folder);
    return pidl ? PidlToPath(pidl.get()) : std::wstring();
}

// Tries each value from SF_BITBUCKET to SF_WINDOWS in enum order and answers the first equal one,
// so an earlier value wins when two share a list. allowed 0 admits every folder. Null input or no
// match gives SF_FILESYSTEMFOLDER.
TShellFolder PidlToSpecialFolder(LPCITEMIDLIST pidl, TShellFolders allowed)
{
    if (!pidl) return SF_FILESYSTEMFOLDER;
    const std::shared_ptr<const TSpecialLists> lists = SpecialLists();
    for (int v = SF_BITBUCKET; v <= SF_WINDOWS; ++v) {
        const auto folder = static_cast<TShellFolder>(v);
        if (allowed != 0 && (allowed & ShellFolderBit(folder)) == 0) continue;
        try {
            const TPidl& special = (*lists)[std::size_t(v)];
            if (special && SameIDs(pidl, special.get())) return folder;
        } catch (...) {
            // a row that raises is skipped
        }
    }
    return SF_FILESYSTEMFOLDER;
}

// ---------------------------------------------------------------------------
// Conversions and services

TPidl PathToPidl(IShellFolder* folder, const std::wstring& path)
{
    // A null folder means the desktop, and an empty path gives the CSIDL_DRIVES list. On failure
    // the HRESULT is stored with SetLastError and null is returned.
    if (!folder) folder = DesktopFolder();
    if (path.empty()) return SystemFolderPidl(CSIDL_DRIVES);
    if (!folder) {
        ::SetLastError(static_cast<DWORD>(E_UNEXPECTED));
        return nullptr;
    }
    std::wstring text = path;
    // A bare drive such as "C:" becomes "C:\" before parsing.
    if (text.size() == 2 && text[1] == L':') text += L'\\';
    HWND owner = nullptr;
    // Only a UNC parse gets the application window as the owner of any window the shell shows.
    if (IsUncPath(text) && gHooks.ApplicationHandle) owner = gHooks.ApplicationHandle();

    // ParseDisplayName takes a writable buffer, hence the terminated copy.
    std::vector<wchar_t> buffer(text.begin(), text.end());
    buffer.push_back(L'\0');
    LPITEMIDLIST result = nullptr;
    HRESULT hr;
    {
        // Both scopes end right after the parse, so they cover nothing else.
        const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
        TRedirectionScope redirection;
        hr = folder->ParseDisplayName(owner, nullptr, buffer.data(), nullptr, &result, nullptr);
    }
    if (FAILED(hr)) {
        if (result) ::CoTaskMemFree(result);
        ::SetLastError(static_cast<DWORD>(hr));
        return nullptr;
    }
    return TPidl(result);
}

// With the Ex entry point on Vista and later, a 2600-character buffer allows paths beyond
// MAX_PATH. Otherwise SHGetPathFromIDListW fills a MAX_PATH buffer. Null input, a list with no
// file-system path, or any exception gives an empty string.
std::wstring PidlToPath(LPCITEMIDLIST pidl)
{
    if (!pidl) return {};
    try {
        const auto& ep = ShellEntryPoints;
        if (IsVistaOrLater && ep.SHGetPathFromIDListEx) {
            constexpr DWORD kSize = 2600;
            std::vector<wchar_t> buffer(kSize, L'\0');
            if (!ep.SHGetPathFromIDListEx(pidl, buffer.data(), kSize, 0)) return {};
            std::wstring path(buffer.data());
            // Only a short (8.3) name differs from its long one, and every
            // short name the system makes has a tilde. The look-up lists
            // each folder on the way: beside a slow folder being listed it
            // waits for that listing (this platform's emulation lists one
            // folder at a time), so a path that can hold no short name is
            // taken as it is.
            if (ep.GetLongPathNameW && path.find(L'~') != std::wstring::npos) {
                std::vector<wchar_t> longName(kSize, L'\0');
                const DWORD n = ep.GetLongPathNameW(path.c_str(), longName.data(), kSize);
                // An answer of kSize or more is the size needed, not a path.
                if (n != 0 && n < kSize) return std::wstring(longName.data(), n);
            }
            return path;
        }
        wchar_t buffer[MAX_PATH] = {};
        if (!::SHGetPathFromIDListW(pidl, buffer)) return {};
        return buffer;
    } catch (...) {
        return {};
    }
}

// Without StrRetToStrW, every call not made during termination shows the message box and calls
// Terminate, and all such calls return an empty string. On success the task-allocated text is
// copied and then freed.
std::wstring StrRetToWide(LPCITEMIDLIST pidl, STRRET& strRet)
{
    const auto& ep = ShellEntryPoints;
    if (!ep.StrRetToStrW) {
        const bool terminating = gHooks.Terminated && gHooks.Terminated();
        if (!terminating) {
            ::MessageBoxW(MainWindowHandle(),
                          L"A Dll, which is needed to execute this program, is not installed. \r\n"
                          L"Please install Internet Explorer 5.5 or higher to use this program.",
                          nullptr, MB_ICONERROR | MB_OK);
            if (gHooks.Terminate) gHooks.Terminate();
        }
        return {};
    }
    LPWSTR text = nullptr;
    if (FAILED(ep.StrRetToStrW(&strRet, pidl, &text)) || !text) {
        if (text) ::CoTaskMemFree(text);
        return {};
    }
    std::wstring result(text);
    ::CoTaskMemFree(text);
    return result;
}

void FreeStrRet(STRRET& strRet)
{
    // Only the STRRET_WSTR form owns allocated memory. The pointer is nulled, so a second call
    // does nothing.
    if (strRet.uType == STRRET_WSTR && strRet.pOleStr) {
        ::CoTaskMemFree(strRet.pOleStr);
        strRet.pOleStr = nullptr;
    }
}

// FormatMessageW returns 0 on failure, which gives an empty string. Trim removes the line break
// that system messages end with. 1023 leaves room for the terminator.
std::wstring SystemErrorText(DWORD code)
{
    wchar_t buffer[1024] = {};
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                     buffer, 1023, nullptr);
    return classlib::Trim(std::wstring(buffer, n));
}

// Only a domain or server entry yields its remote name. Other display types, a failed call or null
// input give an empty string. The strings live inside block, so the result copies them out.
std::wstring PidlNetResourceName(IShellFolder* folder, LPCITEMIDLIST pidl)
{
    if (!folder || !pidl) return {};
    // The structure followed by room for its strings (the block of 292
    // bytes of 32-bit builds holds 260 bytes of text after the structure).
    union {
        NETRESOURCEW resource;
        BYTE bytes[sizeof(NETRESOURCEW) + 260];
    } block{};
    if (FAILED(::SHGetDataFromIDListW(folder, pidl, SHGDFIL_NETRESOURCE, &block, sizeof block))) return {};
    const DWORD type = block.resource.dwDisplayType;
    if ((type == RESOURCEDISPLAYTYPE_DOMAIN || type == RESOURCEDISPLAYTYPE_SERVER) && block.resource.lpRemoteName)
        return block.resource.lpRemoteName;
    return {};
}

// A null object gives null. When the object offers no CF_HDROP, the error text goes to the
// debugger and an empty list, not null, is returned. Otherwise the caller gets FilenamesFromDrop's
// answer, which may be null. The medium is released on both the normal and the throwing path.
std::unique_ptr<classlib::TStringList> GetFilenamesFromDataObject(IDataObject* dataObject)
{
    if (!dataObject) return nullptr;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    const HRESULT hr = dataObject->GetData(&format, &medium);
    if (FAILED(hr)) {
        const std::wstring line = L"GetFilenamesFromDataObject: " + SystemErrorText(static_cast<DWORD>(hr));
        ::OutputDebugStringW(line.c_str());
        return std::make_unique<classlib::TStringList>();
    }
    std::unique_ptr<classlib::TStringList> result;
    try {
        if (medium.tymed == TYMED_HGLOBAL) result = FilenamesFromDrop(static_cast<HDROP>(medium.hGlobal));
    } catch (...) {
        ::ReleaseStgMedium(&medium);
        throw;
    }
    ::ReleaseStgMedium(&medium);
    return result;
}

// 0xFFFFFFFF asks for the number of files. The answer is null for a null drop or a drop of no
// files. A name that reads back empty ends the loop and keeps the names read before it.
std::unique_ptr<classlib::TStringList> FilenamesFromDrop(HDROP drop)
{
    if (!drop) return nullptr;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (count == 0) return nullptr;
    auto result = std::make_unique<classlib::TStringList>();
    std::vector<wchar_t> buffer;
    for (UINT i = 0; i < count; ++i) {
        // Sized from the name's own length, so that no name is cut short.
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        // The buffer is at least 2601 characters, or the name's length plus its terminator when
        // that is larger. For example, a length of 3000 gives 3001.
        buffer.assign(std::max<std::size_t>(2601, std::size_t(length) + 1), L'\0');
        const UINT n = ::DragQueryFileW(drop, i, buffer.data(), static_cast<UINT>(buffer.size()));
        if (n == 0) break;
        result->Add(std::wstring(buffer.data(), n));
    }
    if (result->GetCount() == 0) return nullptr;  // a malformed drop that names no file
    return result;
}

// Needs COM on the calling thread for CoCreateInstance. Any failed step gives an empty string.
// SLGP_UNCPRIORITY asks for the UNC form of the target where there is one.
std::wstring GetShellLinkTarget(const std::wstring& linkPath)
{
    const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
    TComRef<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.PutVoid())))
        return {};
    TComRef<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.PutVoid()))) return {};
    if (FAILED(file->Load(linkPath.c_str(), STGM_READ))) return {};
    wchar_t buffer[2600] = {};
    if (FAILED(link->GetPath(buffer, 2600, nullptr, SLGP_UNCPRIORITY))) return {};
    return buffer;
}

bool MatchesFilter(const std::wstring& fileName, const std::wstring& mask)
{
    const auto match = ShellEntryPoints.PathMatchSpecW;
    // "*." selects names without an extension. A dotless name matches at once, and a dotted one
    // only if the platform matcher accepts it.
    if (mask == L"*.") {
        if (fileName.find(L'.') == std::wstring::npos) return true;
        return match && match(fileName.c_str(), L"*.");
    }
    // Without the matcher every other mask fails. Example: "*.*" is widened to "*", so "README"
    // matches.
    if (!match) return false;
    if (mask.find(L"*.*") != std::wstring::npos) {
        // "*.*" stands for any name, with any number of dots or none; the
        // platform matcher takes it literally (at least one dot), so it is
        // widened to "*" before matching.
        const std::wstring wide = TntWideStringReplace(mask, L"*.*", L"*", false, wrfReplaceAll | wrfIgnoreCase);
        return match(fileName.c_str(), wide.c_str()) != FALSE;
    }
    return match(fileName.c_str(), mask.c_str()) != FALSE;
}

int CompareNatural(const std::wstring& a, const std::wstring& b)
{
    // StrCmpLogicalW orders runs of digits by value, so "file2" comes before "file10". Without it
    // the comparison is case-insensitive text.
    if (ShellEntryPoints.StrCmpLogicalW) return ShellEntryPoints.StrCmpLogicalW(a.c_str(), b.c_str());
    return classlib::WideCompareText(a, b);
}

std::wstring GetWindowsFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    UINT n = 0;
    if (ShellEntryPoints.GetSystemWindowsDirectoryW)
        n = ShellEntryPoints.GetSystemWindowsDirectoryW(buffer, MAX_PATH);
    // An answer of MAX_PATH or more is the size needed, not a path. The lookup falls back to
    // GetWindowsDirectoryW and then to a fixed default.
    if (n == 0 || n >= MAX_PATH) n = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"C:\\Windows";
    return std::wstring(buffer, n);
}

std::wstring GetTempFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // Keeps the trailing backslash GetTempPathW returns. Failure, or a path that needs more than
    // MAX_PATH characters, gives an empty string.
    if (n == 0 || n > MAX_PATH) return {};
    return std::wstring(buffer, n);
}

HWND MainWindowHandle()
{
    // The main form's window comes first, then the application's, else null.
    if (gHooks.MainFormHandle) {
        if (HWND h = gHooks.MainFormHandle()) return h;
    }
    return gHooks.ApplicationHandle ? gHooks.ApplicationHandle() : nullptr;
}

void GetIconTitleFont(classlib::TFont& font)
{
    LOGFONTW logFont{};
    // When either call fails, font is left unchanged.
    if (::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof logFont, &logFont, 0)) {
        if (HFONT h = ::CreateFontIndirectW(&logFont)) font.SetHandle(h);
    }
}

namespace {

// uxtheme is loaded and freed on each call. When the module or its export is missing, nothing
// happens.
void SetExplorerTheme(HWND window)
{
    using TSetWindowTheme = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    HMODULE theme = ::LoadLibraryW(L"uxtheme.dll");
    if (!theme) return;
    auto setTheme = reinterpret_cast<TSetWindowTheme>(reinterpret_cast<void*>(::GetProcAddress(theme, "SetWindowTheme")));
    if (setTheme) setTheme(window, L"explorer", nullptr);
    ::FreeLibrary(theme);
}

}  // namespace

void ApplyExplorerStyle(TListViewWindow list)
{
    // Does nothing before Vista or without a window. Each extended style is set with itself as the
    // mask, so the list's other extended styles stay.
    if (!IsVistaOrLater || !list.Handle) return;
    ::SendMessageW(list.Handle, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    ::SendMessageW(list.Handle, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
    SetExplorerTheme(list.Handle);
}

void ApplyExplorerStyle(TTreeViewWindow tree)
{
    if (!IsVistaOrLater || !tree.Handle) return;
    SetExplorerTheme(tree.Handle);
    ::SendMessageW(tree.Handle, TVM_SETEXTENDEDSTYLE, 0, TVS_EX_FADEINOUTEXPANDOS);
    const LONG_PTR style = ::GetWindowLongPtrW(tree.Handle, GWL_STYLE);
    // The style is written only when TVS_HASLINES is actually set.
    if (style & TVS_HASLINES) ::SetWindowLongPtrW(tree.Handle, GWL_STYLE, style & ~LONG_PTR(TVS_HASLINES));
}

// ---------------------------------------------------------------------------
// Path tests

bool IsDrivePath(const std::wstring& path)
{
    // Needs a letter, a colon and a backslash. "c:\x" passes, while "C:" and "C:x" do not.
    if (path.size() < 3) return false;
    const wchar_t drive = TntWideUpperCase(path.substr(0, 1))[0];
    return drive >= L'A' && drive <= L'Z' && path[1] == L':' && path[2] == L'\\';
}

bool IsUncPath(const std::wstring& path)
{
    // Example: "\\srv\share" is UNC, but "\\srv" alone is not, because no backslash follows the
    // server name.
    if (path.size() < 3 || path[0] != L'\\' || path[1] != L'\\') return false;
    // Also keeps path[3] below from being read on a three-character string.
    if (path.size() == 3) return false;
    // Long forms count only as "\\?\UNC\" in any case, so "\\?\C:\x" is not UNC.
    if (path[2] == L'?' && path[3] == L'\\') {
        return path.size() > 7 && (path[4] == L'U' || path[4] == L'u') && (path[5] == L'N' || path[5] == L'n') &&
               (path[6] == L'C' || path[6] == L'c') && path[7] == L'\\';
    }
    return path.find(L'\\', 3) != std::wstring::npos;
}

bool IsLocalOrUncPath(const std::wstring& path)
{
    return IsDrivePath(path) || IsUncPath(path);
}

// UNC paths are network paths. A drive letter counts when its root's drive type is remote, and a
// path without a drive gives false.
bool IsNetworkPath(const std::wstring& path)
{
    if (IsUncPath(path)) return true;
    const std::wstring drive = classlib::ExtractFileDrive(path);
    if (drive.empty()) return false;
    return ::GetDriveTypeW(classlib::IncludeTrailingPathDelimiter(drive).c_str()) == DRIVE_REMOTE;
}

bool IsDriveRoot(const std::wstring& path)
{
    if (path.empty()) return false;
    const std::wstring drive = classlib::ExtractFileDrive(path);
    if (path.back() == L'\\') return drive == path.substr(0, path.size() - 1);
    return drive == path;
}

bool IsDriveReady(const std::wstring& path)
{
    // Critical-error boxes are suppressed, so a removable drive with no medium just answers false.
    const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
    const std::wstring root = classlib::IncludeTrailingPathDelimiter(classlib::ExtractFileDrive(path));
    ULARGE_INTEGER avail, total, free;
    return ::GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &free) != FALSE;
}

bool HasExtension(const std::wstring& path, const std::wstring& ext)
{
    std::wstring wanted = ext;
    // ext is compared with its dot, which is added when missing. The trailing delimiter is
    // dropped, so "a.ext\" still has ".ext".
    if (!wanted.empty() && wanted[0] != L'.') wanted.insert(0, 1, L'.');
    const std::wstring actual = classlib::ExtractFileExt(classlib::ExcludeTrailingPathDelimiter(path));
    return classlib::WideSameText(wanted, actual);
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return classlib::WideSameText(classlib::ExcludeTrailingPathDelimiter(a), classlib::ExcludeTrailingPathDelimiter(b));
}

bool StartsWithText(const std::wstring& text, const std::wstring& prefix)
{
    // Pos returning 1 means prefix starts at the first character; both sides are upper-cased
    // first, so case is ignored.
    return classlib::Pos(TntWideUpperCase(prefix), TntWideUpperCase(text)) == 1;
}

bool IsPathBelow(const std::wstring& parent, const std::wstring& path)
{
    if (path.empty()) return false;
    // Example: with parent "C:\A\", the path "C:\A\B" becomes "C:\A\B\" and is below it. "C:\A"
    // becomes "C:\A\", which starts with the parent but is the same path, so it is not below.
    return StartsWithText(classlib::IncludeTrailingPathDelimiter(path), parent) && !SamePath(path, parent);
}

bool IsDotName(const std::wstring& name)
{
    return name == L"." || name == L"..";
}

bool IsNetworkPidl(LPCITEMIDLIST pidl)
{
    // Null gives false at once. Only the first item is compared with the network folder's list.
    if (PidlGetSize(pidl) == 0) return false;
    TPidl first = PidlGetItem(pidl, 0);
    TPidl network = SystemFolderPidl(CSIDL_NETWORK);
    return first && network && SameIDs(first.get(), network.get());
}

bool IsReparsePointAttr(DWORD attr)
{
    // INVALID_FILE_ATTRIBUTES has every bit set, so it is excluded before the bit test.
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::wstring LongPathName(const std::wstring& path)
{
    // Examples: "C:\x" becomes "\\?\C:\x" and "\\srv\s" becomes "\\?\UNC\srv\s". A path that is
    // already prefixed, a relative path, or any path on non-NT platforms is returned unchanged.
    if (!IsWinNT || !IsLocalOrUncPath(path)) return path;
    if (path.compare(0, 2, L"\\\\") != 0) return L"\\\\?\\" + path;
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    return L"\\\\?\\UNC\\" + path.substr(2);
}

HANDLE FindFirstFileLong(const std::wstring& path, WIN32_FIND_DATAW& findData)
{
    const std::wstring name = LongPathName(path);
    // The scope covers only the find call. The caller must close the returned handle with
    // FindClose.
    TRedirectionScope redirection;
    return ::FindFirstFileW(name.c_str(), &findData);
}

bool FileExistsLong(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    // Only a non-directory counts.
    return FindOne(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExistsLong(const std::wstring& path)
{
    // A drive root counts without a look-up. Other paths drop the trailing delimiter first, for
    // the find call.
    if (IsDriveRoot(path)) return true;
    WIN32_FIND_DATAW data;
    return FindOne(classlib::ExcludeTrailingPathDelimiter(path), data) &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::wstring& path)
{
    const classlib::TErrorModeScope errorMode(SEM_FAILCRITICALERRORS);
    WIN32_FIND_DATAW data;
    // A root is tested by listing its entries, so "C:" is looked up as "C:\*".
    if (IsDriveRoot(path)) return FindOne(classlib::IncludeTrailingPathDelimiter(path) + L"*", data);
    const std::wstring name = classlib::ExcludeTrailingPathDelimiter(path);
    {
        // The name's own attributes first: a directory listing may wait
        // for another listing of the process (on some platforms one lock
        // serves them all, held by a slow card's listing for seconds at a
        // time). Only a name whose attributes cannot be read (a file held
        // open without sharing, a pattern) is looked for in its folder.
        const std::wstring longName = LongPathName(name);
        TRedirectionScope redirection;
        if (::GetFileAttributesW(longName.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        const DWORD error = ::GetLastError();
        // Only a plain not-found answers false here. Any other error, such as a sharing violation
        // or a pattern, falls through to the find.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    }
    return FindOne(name, data);
}

std::int64_t GetFileSize64(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    // A path that cannot be found gives -1. The size is the first match's, combined from its high
    // and low halves.
    if (!FindOne(path, data)) return -1;
    return static_cast<std::int64_t>((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::wstring ExtractParentFolder(const std::wstring& path)
{
    // The trailing delimiter is dropped first, so a folder path that ends in one gives its parent
    // rather than itself.
    return classlib::ExtractFilePath(classlib::ExcludeTrailingPathDelimiter(path));
}

}  // namespace shell
