// A folder whose listing takes half a minute (a big folder on a slow card
// or share), left for the next one: the window never waits for the read it
// leaves, and the list says it is reading while it has nothing to show.
#include "controls/shell/ShellControls.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "classlib/SysUtils.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShNamespace.h"
#include "support/RoundTrip.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellFolderStandIns.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"
#include "tests/controls/shell/ShellTestFiles.h"

namespace {

using Names = std::vector<std::wstring>;
using shelltest::PumpUntil;

bool SameFolder(const std::wstring& A, const std::wstring& B)
{
    return ::lstrcmpiW(classlib::ExcludeTrailingPathDelimiter(A).c_str(),
                       classlib::ExcludeTrailingPathDelimiter(B).c_str()) == 0;
}

// On some platforms one lock serves every directory listing of the process
// (a listing that reads a big folder on a slow card holds every other
// listing of the program, whatever its folder, a batch of files at a
// time). Emulated for the program's own listings and the shell's: while
// Hold runs on a thread, every new directory listing made on another
// (FindFirstFile, FindFirstFileEx) waits for its batch.
class TDirectoryLock {
public:
    TDirectoryLock()
    {
        ::InitializeCriticalSection(&lock_);
        gLock = this;
        for (HMODULE module : {::GetModuleHandleW(nullptr), ::GetModuleHandleW(L"shell32.dll")}) Patch(module);
    }
    ~TDirectoryLock()
    {
        Release();
        PumpUntil([this] { return holding == 0; }, 10000);
        for (auto& [slot, original] : patched_) Write(slot, original);
        gLock = nullptr;
        ::DeleteCriticalSection(&lock_);
        ::CloseHandle(go_);
    }
    TDirectoryLock(const TDirectoryLock&) = delete;
    TDirectoryLock& operator=(const TDirectoryLock&) = delete;

    // Holds the lock until Release (two minutes at most), as a listing of a big
    // folder on a slow card does: in batches of 200 ms, letting a listing
    // waiting on another thread in between.
    void Hold()
    {
        ++holding;
        const DWORD start = ::GetTickCount();
        for (bool released = false; !released && ::GetTickCount() - start < 120000;) {
            ::EnterCriticalSection(&lock_);
            released = ::WaitForSingleObject(go_, 200) == WAIT_OBJECT_0;
            ::LeaveCriticalSection(&lock_);
            ::Sleep(2);
        }
        --holding;
    }
    void Release() { ::SetEvent(go_); }
    // Whether any listing was redirected here (the emulation is in place).
    int Patched() const { return static_cast<int>(patched_.size()); }

    std::atomic<int> holding{0};
    // Listings the window thread made while another held the lock.
    std::atomic<int> waitedOnWindow{0};

private:
    using TFindFirst = HANDLE(WINAPI*)(LPCWSTR, LPWIN32_FIND_DATAW);
    using TFindFirstEx = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);
    static inline TDirectoryLock* gLock = nullptr;
    static inline TFindFirst gFindFirst = nullptr;
    static inline TFindFirstEx gFindFirstEx = nullptr;

    void Enter()
    {
        if (holding > 0 && ::GetCurrentThreadId() == window_) ++waitedOnWindow;
        ::EnterCriticalSection(&lock_);
    }
    void Leave() { ::LeaveCriticalSection(&lock_); }
    static HANDLE WINAPI FindFirst(LPCWSTR Name, LPWIN32_FIND_DATAW Data)
    {
        TDirectoryLock* lock = gLock;
        if (lock) lock->Enter();
        const HANDLE h = gFindFirst(Name, Data);
        const DWORD error = ::GetLastError();
        if (lock) lock->Leave();
        ::SetLastError(error);
        return h;
    }
    static HANDLE WINAPI FindFirstEx(LPCWSTR Name, FINDEX_INFO_LEVELS Level, LPVOID Data, FINDEX_SEARCH_OPS Op,
                                     LPVOID Filter, DWORD Flags)
    {
        TDirectoryLock* lock = gLock;
        if (lock) lock->Enter();
        const HANDLE h = gFindFirstEx(Name, Level, Data, Op, Filter, Flags);
        const DWORD error = ::GetLastError();
        if (lock) lock->Leave();
        ::SetLastError(error);
        return h;
    }
    static void Write(void** Slot, void* Value)
    {
        DWORD old = 0;
        ::VirtualProtect(Slot, sizeof(void*), PAGE_READWRITE, &old);
        *Slot = Value;
        ::VirtualProtect(Slot, sizeof(void*), old, &old);
    }
    // Points Module's imports of the two calls here.
    void Patch(HMODULE Module)
    {
        if (!Module) return;
        auto* base = reinterpret_cast<BYTE*>(Module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (!dir.VirtualAddress) return;
        for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
            if (!d->OriginalFirstThunk || !d->FirstThunk) continue;
            auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const char* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
                void** slot = reinterpret_cast<void**>(&slots->u1.Function);
                if (std::strcmp(name, "FindFirstFileW") == 0) {
                    if (!gFindFirst) gFindFirst = reinterpret_cast<TFindFirst>(*slot);
                    patched_.emplace_back(slot, *slot);
                    Write(slot, reinterpret_cast<void*>(&FindFirst));
                } else if (std::strcmp(name, "FindFirstFileExW") == 0) {
                    if (!gFindFirstEx) gFindFirstEx = reinterpret_cast<TFindFirstEx>(*slot);
                    patched_.emplace_back(slot, *slot);
                    Write(slot, reinterpret_cast<void*>(&FindFirstEx));
                }
            }
        }
    }

    const DWORD window_ = ::GetCurrentThreadId();
    CRITICAL_SECTION lock_;
    HANDLE go_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::pair<void**, void*>> patched_;
};

// Every folder object made of the folder at Path lists what it holds in
// one call that lasts, holding Lock in batches, until Lock is released
// (two minutes at most): as a big folder on a slow card, whose listing the shell
// makes in one go.
class TSlowFolders {
public:
    TSlowFolders(std::wstring Path, TDirectoryLock& Lock) : path_(std::move(Path)), lock_(Lock)
    {
        shell::FolderObjectHook = [this](LPCITEMIDLIST Absolute, shell::TComRef<IShellFolder>& Made) {
            wchar_t path[MAX_PATH] = {};
            if (!Made || !::SHGetPathFromIDListW(Absolute, path) || !SameFolder(path, path_)) return;
            IShellFolder* slow = new TSlowFolder(Made.Get(), lock_);
            Made = shell::TComRef<IShellFolder>(slow);
        };
    }
    ~TSlowFolders() { shell::FolderObjectHook = nullptr; }
    TSlowFolders(const TSlowFolders&) = delete;
    TSlowFolders& operator=(const TSlowFolders&) = delete;

private:
    class TSlowFolder : public shelltest::TForwardingFolder {
    public:
        TSlowFolder(IShellFolder* Real, TDirectoryLock& Lock) : TForwardingFolder(Real), lock_(Lock) {}
        HRESULT STDMETHODCALLTYPE EnumObjects(HWND w, SHCONTF f, IEnumIDList** e) override
        {
            lock_.Hold();
            return real_->EnumObjects(w, f, e);
        }

    private:
        TDirectoryLock& lock_;
    };
    const std::wstring path_;
    TDirectoryLock& lock_;
};

// The pixels of a list's client area below its header, as the screen
// shows them, that differ from the list's background colour.
int InkedPixels(HWND List)
{
    ::UpdateWindow(List);
    RECT client{};
    ::GetClientRect(List, &client);
    int top = 0;
    if (HWND header = reinterpret_cast<HWND>(::SendMessageW(List, LVM_GETHEADER, 0, 0)); header && ::IsWindowVisible(header)) {
        RECT r{};
        ::GetWindowRect(header, &r);
        top = r.bottom - r.top;
    }
    const int width = client.right, height = client.bottom - top;
    if (width <= 0 || height <= 0) return 0;
    HDC screen = ::GetDC(List);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, 0, top, SRCCOPY);
    ::GdiFlush();
    const COLORREF background = static_cast<COLORREF>(::SendMessageW(List, LVM_GETBKCOLOR, 0, 0));
    const DWORD want = (GetRValue(background) << 16) | (GetGValue(background) << 8) | GetBValue(background);
    int inked = 0;
    const auto* pixel = static_cast<const DWORD*>(bits);
    for (int i = 0; pixel && i < width * height; ++i) inked += (pixel[i] & 0xFFFFFF) != want;
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(List, screen);
    return inked;
}

// A tree and a list joined as the main window joins them (the program's
// own wait for a read), over a card whose first folder takes half a
// minute to list.
struct SlowCard : ::testing::Test {
    SlowCard()
    {
        for (const wchar_t* name : {L"card", L"card\\100SLOW", L"card\\101NEXT", L"card\\102MORE"})
            ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
        for (int i = 0; i < 40; ++i)
            shelltest::MakeFile(dir.File(L"card\\100SLOW\\IMG_" + std::to_wstring(1000 + i) + L".JPG"));
        for (const wchar_t* name : {L"card\\101NEXT\\A.JPG", L"card\\101NEXT\\B.JPG", L"card\\102MORE\\C.JPG"})
            shelltest::MakeFile(dir.File(name));
        host.form.SetBounds(0, 0, 600, 300);
        host.tree->SetBounds(0, 0, 250, 300);
        host.list->SetBounds(250, 0, 350, 300);
        host.list->SetShowFolders(false);
        host.form.SetVisible(true);
        host.tree->SetRootedAtFileSystemFolder(dir.File(L"card"));
        wnd = host.tree->GetHandle();
    }
    ~SlowCard() override { shell::TShellList::FillReadWaitMs = waitMs; }
    HTREEITEM Node(const wchar_t* Name) const
    {
        return shelltest::TreeNode(wnd, shelltest::TreeRoot(wnd), Name);
    }
    // Pumps for Ms; the longest the window went without answering.
    static DWORD LongestSilence(DWORD Ms)
    {
        DWORD longest = 0;
        const DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < Ms) {
            const DWORD before = ::GetTickCount();
            shelltest::PumpFor(10);
            longest = std::max(longest, ::GetTickCount() - before);
        }
        return longest;
    }
    // Selects the slow folder and waits until it is being listed.
    void SelectSlow()
    {
        ASSERT_NE(Node(L"100SLOW"), nullptr);
        ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Node(L"100SLOW")));
        ASSERT_TRUE(PumpUntil([&] { return lock.holding > 0; }, 10000)) << "the slow folder was not listed";
    }

    // The program's own wait for a read (the tests' is longer).
    const DWORD waitMs = std::exchange(shell::TShellList::FillReadWaitMs, 500);
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    shelltest::LinkedHost host;
    HWND wnd = nullptr;
    TDirectoryLock lock;
    TSlowFolders slow{dir.File(L"card\\100SLOW"), lock};
};

// Down from the slow folder to the next one in the tree while it is
// listed: the window answers at once
// and goes on answering (it lists no folder meanwhile); the list says it
// is reading while it has nothing to show; the next folder comes beside
// the listing left.
TEST_F(SlowCard, LeavingAFolderBeingReadNeverWaitsForItsRead)
{
    ASSERT_GT(lock.Patched(), 0) << "no directory listing could be watched";
    SelectSlow();
    EXPECT_EQ(host.list->GetItems()->GetCount(), 0);
    EXPECT_TRUE(host.list->Reading());
    EXPECT_TRUE(PumpUntil([&] { return InkedPixels(host.list->GetHandle()) > 0; }))
        << "an empty list while the folder is read does not say so";

    const double control = testsupport::RoundTripsMs();
    const DWORD start = ::GetTickCount();
    ::SetFocus(wnd);
    ::SendMessageW(wnd, WM_KEYDOWN, VK_DOWN, 0);
    ::SendMessageW(wnd, WM_KEYUP, VK_DOWN, 0);
    const DWORD key = ::GetTickCount() - start;
    const DWORD silence = LongestSilence(2000);
    const DWORD bound = testsupport::PacedBoundMs(1500, testsupport::ControlAfter(control));
    EXPECT_LT(key, bound) << "the key waited for the listing it left";
    EXPECT_LT(silence, bound) << "the window waited for the listing it left";
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(host.list) == Names{L"A.JPG", L"B.JPG"}; }, 20000));
    EXPECT_FALSE(host.list->Reading());
    EXPECT_EQ(lock.waitedOnWindow, 0) << "the window listed a folder while a listing went on";
    EXPECT_GT(lock.holding.load(), 0) << "the slow listing ended before the test did";
}

// The same from the list: Backspace from the folder being listed goes up
// at once.
TEST_F(SlowCard, GoingUpFromAFolderBeingReadNeverWaitsForItsRead)
{
    ASSERT_GT(lock.Patched(), 0) << "no directory listing could be watched";
    SelectSlow();
    const double control = testsupport::RoundTripsMs();
    const DWORD start = ::GetTickCount();
    ::SendMessageW(host.list->GetHandle(), WM_KEYDOWN, VK_BACK, 0);
    ::SendMessageW(host.list->GetHandle(), WM_KEYUP, VK_BACK, 0);
    const DWORD key = ::GetTickCount() - start;
    const DWORD silence = LongestSilence(2000);
    const DWORD bound = testsupport::PacedBoundMs(1500, testsupport::ControlAfter(control));
    EXPECT_LT(key, bound) << "going up waited for the listing it left";
    EXPECT_LT(silence, bound) << "the window waited for the listing it left";
    EXPECT_TRUE(PumpUntil([&] { return SameFolder(host.list->GetPath(), dir.File(L"card")); }, 20000));
    EXPECT_EQ(lock.waitedOnWindow, 0) << "the window listed a folder while a listing went on";
    EXPECT_GT(lock.holding.load(), 0) << "the slow listing ended before the test did";
    // The card holds no files: an empty folder shows an empty list.
    EXPECT_TRUE(PumpUntil([&] { return !host.list->Reading() && InkedPixels(host.list->GetHandle()) == 0; }))
        << "an empty folder's list says something";
}

// Watches this thread for the next popup menu or dialog: notes when it
// came and closes it (the dialog's No / Cancel).
struct FirstShown {
    static inline DWORD shownAt = 0;
    static inline std::wstring kind;
    static inline bool yes = false;  // a dialog is answered Yes, else No / Cancel
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD)
    {
        if (shownAt) return;
        HWND menu = ::FindWindowW(L"#32768", nullptr);
        if (menu && ::IsWindowVisible(menu)) {
            shownAt = ::GetTickCount();
            kind = L"menu";
            ::EndMenu();
            return;
        }
        ::EnumThreadWindows(::GetCurrentThreadId(), &Dialog, 0);
    }
    static BOOL CALLBACK Dialog(HWND Wnd, LPARAM)
    {
        wchar_t cls[32] = {};
        ::GetClassNameW(Wnd, cls, 32);
        if (std::wstring(cls) != L"#32770" || !::IsWindowVisible(Wnd)) return TRUE;
        shownAt = ::GetTickCount();
        kind = L"dialog";
        const int answer = yes ? (::GetDlgItem(Wnd, IDYES) ? IDYES : IDOK) : (::GetDlgItem(Wnd, IDNO) ? IDNO : IDCANCEL);
        ::PostMessageW(Wnd, WM_COMMAND, answer, 0);
        return FALSE;
    }
    explicit FirstShown(bool Yes)
    {
        yes = Yes;
        shownAt = 0;
        kind.clear();
        id = ::SetTimer(nullptr, 0, 20, &OnTimer);
    }
    ~FirstShown() { ::KillTimer(nullptr, id); }
    UINT_PTR id;
};

// A key pressed in Wnd with Shift held or not (F10 comes as a system key,
// the menu key as the request for a context menu it becomes).
void PressKey(HWND Wnd, WORD Key, bool Shift)
{
    if (Key == VK_APPS) {
        ::SendMessageW(Wnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Wnd), MAKELPARAM(-1, -1));
        return;
    }
    BYTE saved[256], state[256];
    ::GetKeyboardState(saved);
    std::memcpy(state, saved, sizeof(state));
    state[VK_SHIFT] = state[VK_LSHIFT] = Shift ? 0x80 : 0;
    state[VK_CONTROL] = state[VK_LCONTROL] = state[VK_MENU] = state[VK_LMENU] = 0;
    ::SetKeyboardState(state);
    const bool sys = Key == VK_F10;
    ::SendMessageW(Wnd, sys ? WM_SYSKEYDOWN : WM_KEYDOWN, Key, 1);
    ::SendMessageW(Wnd, sys ? WM_SYSKEYUP : WM_KEYUP, Key, 1 | (1u << 30) | (1u << 31));
    ::SetKeyboardState(saved);
}

// A command on a folder beside the one being listed waits only for what it
// needs: the shell's menu of the next folder (Shift+F10 or the menu key in
// the tree) and of a file in it (in the list), and Delete's question in
// both, come within a round trip's bound; the window lists no folder
// meanwhile, nor after the question (refused or answered) to learn what
// the delete did.
TEST_F(SlowCard, CommandsBesideAFolderBeingReadNeverWaitForItsRead)
{
    ASSERT_GT(lock.Patched(), 0) << "no directory listing could be watched";
    host.tree->ReadOnly = false;
    host.list->SetReadOnly(false);
    SelectSlow();
    ::SetFocus(wnd);
    PressKey(wnd, VK_DOWN, false);

    const std::wstring next = dir.File(L"card\\101NEXT"), file = next + L"\\A.JPG";
    const auto exists = [](const std::wstring& Path) { return ::GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES; };
    const auto listed = [&](Names Want) { return shelltest::SortedCaptions(host.list) == Want; };
    struct TCase {
        const wchar_t* what;
        bool inList;
        WORD key;
        bool shift;
        bool yes;                     // the question answered Yes
        const wchar_t* shows;         // "menu" or "dialog"
        std::function<bool()> after;  // what holds once the command is done
    };
    const TCase cases[] = {
        {L"Shift+F10 in the tree", false, VK_F10, true, false, L"menu", [&] { return exists(next); }},
        {L"the menu key in the tree", false, VK_APPS, false, false, L"menu", [&] { return exists(next); }},
        {L"Delete in the tree, refused", false, VK_DELETE, false, false, L"dialog", [&] { return exists(next); }},
        {L"Shift+F10 in the list", true, VK_F10, true, false, L"menu", [&] { return exists(file); }},
        {L"the menu key in the list", true, VK_APPS, false, false, L"menu", [&] { return exists(file); }},
        {L"Delete in the list, refused", true, VK_DELETE, false, false, L"dialog",
         [&] { return exists(file) && listed({L"A.JPG", L"B.JPG"}); }},
        {L"Delete in the list, done", true, VK_DELETE, false, true, L"dialog",
         [&] { return !exists(file) && listed({L"B.JPG"}); }},
        {L"Delete in the tree, done", false, VK_DELETE, false, true, L"dialog",
         [&] { return !exists(next) && !Node(L"101NEXT"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.what, c.what + std::wcslen(c.what)));
        HWND target = c.inList ? host.list->GetHandle() : wnd;
        if (c.inList) {
            // The tree's first cases come at once after the key, the list's
            // once the next folder is in (its listing waits for the slow
            // one's batches: long on a busy machine).
            ASSERT_TRUE(PumpUntil([&] { return SameFolder(host.list->GetPath(), next) && !host.list->Reading(); }, 60000));
            host.list->SetItemIndex(0);
            ASSERT_EQ(host.list->GetSelected()->GetCaption(), L"A.JPG");
        }
        ::SetFocus(target);
        lock.waitedOnWindow = 0;
        const double control = testsupport::RoundTripsMs();
        FirstShown shown(c.yes);
        const DWORD start = ::GetTickCount();
        PressKey(target, c.key, c.shift);
        const bool came = PumpUntil([&] { return FirstShown::shownAt != 0; }, 5000);
        const DWORD bound = testsupport::PacedBoundMs(1500, testsupport::ControlAfter(control));
        ASSERT_TRUE(came) << "nothing was shown";
        EXPECT_EQ(FirstShown::kind, c.shows);
        EXPECT_LT(FirstShown::shownAt - start, bound) << "the command waited for the listing beside";
        EXPECT_TRUE(PumpUntil(c.after, 10000));
        EXPECT_EQ(lock.waitedOnWindow, 0) << "the window listed a folder while a listing went on";
        EXPECT_GT(lock.holding.load(), 0) << "the slow listing ended before the case did";
    }
}

}  // namespace
