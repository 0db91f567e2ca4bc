// Keys typed in the folder tree while the selected folder opens late (its
// read held by a stand-in for a slow share): each acts with the modifier
// keys it was typed with, keys that leave the tree or stop the opening act
// at once and drop what waits, and nothing waits past the bound or after
// the focus has left the tree.
#include "controls/shell/ShellControls.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "classlib/ScopeGuard.h"
#include "classlib/StdCtrls.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"
#include "tests/controls/shell/ShellTestFiles.h"

namespace {

using Names = std::vector<std::wstring>;
using shelltest::PumpUntil;
using shelltest::TreeChildren;
using shelltest::TreeNode;
using shelltest::TreeRoot;

// This thread's keyboard says exactly Keys of the modifiers are down while
// it lives (the stand-in for keys the user holds).
class Modifiers {
public:
    explicit Modifiers(const std::vector<int>& Keys)
    {
        ::GetKeyboardState(saved_);
        BYTE state[256];
        std::memcpy(state, saved_, sizeof(state));
        for (int k : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT, VK_LCONTROL, VK_LMENU, VK_RSHIFT, VK_RCONTROL, VK_RMENU})
            state[k] = 0;
        for (int k : Keys) state[k] = 0x80;
        ::SetKeyboardState(state);
    }
    ~Modifiers() { ::SetKeyboardState(saved_); }
    Modifiers(const Modifiers&) = delete;
    Modifiers& operator=(const Modifiers&) = delete;

private:
    BYTE saved_[256];
};

// A key typed into Wnd as the keyboard sends it: down, its character (when
// it has one), up.
void Type(HWND Wnd, WORD Key, wchar_t Char = 0)
{
    ::SendMessageW(Wnd, WM_KEYDOWN, Key, 1);
    if (Char) ::SendMessageW(Wnd, WM_CHAR, Char, 1);
    ::SendMessageW(Wnd, WM_KEYUP, Key, 1 | (1u << 30) | (1u << 31));
}


// Files on the clipboard as a copy leaves them; none when empty.
void SetClipboardFiles(const std::vector<std::wstring>& Files)
{
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    if (!Files.empty()) {
        ::SetClipboardData(CF_HDROP, shelltest::MakeDrop(Files));
        HGLOBAL effect = ::GlobalAlloc(GHND, sizeof(DWORD));
        *static_cast<DWORD*>(::GlobalLock(effect)) = DROPEFFECT_COPY;
        ::GlobalUnlock(effect);
        ::SetClipboardData(::RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT), effect);
    }
    ::CloseClipboard();
}

// A shown tree rooted at a folder with a, late (holding one and two), z
// and src (holding photo.txt), "late" selected; the reads of "late" are
// held (at most 10 s, which counts as a failure) until Release, and no
// call waits for a read. A plain edit follows the tree in tab order. The
// tree's key events and operations are recorded.
struct LateTree {
    LateTree()
    {
        for (const wchar_t* name : {L"a", L"late", L"late\\one", L"late\\two", L"z", L"src"})
            ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
        shelltest::MakeFile(dir.File(L"src\\photo.txt"));
        form.SetBounds(0, 0, 300, 340);
        tree = shelltest::Placed<shell::TShellTree>(form, 0, 300);
        other = new classlib::TEdit(&form);
        other->SetParent(&form);
        other->SetBounds(0, 310, 300, 24);
        form.SetVisible(true);
        tree->SetRootedAtFileSystemFolder(dir.Path());
        wnd = tree->GetHandle();
        late = TreeNode(wnd, TreeRoot(wnd), L"late");
        ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(late));
        ::SetFocus(wnd);
        tree->OnKeyDown = classlib::TKeyEvent::FromFunction(
            [](void* Self, classlib::TObject*, WORD& Key, classlib::TShiftState Shift) {
                static_cast<LateTree*>(Self)->keys.push_back({Key, Shift});
            },
            this);
        tree->OnOperation = shell::TOnOperation::FromFunction(
            [](void* Self, classlib::TObject*, shell::TShellOperations, classlib::TStringList*, const std::wstring&) {
                ++static_cast<LateTree*>(Self)->operations;
            },
            this);
        shell::TShellTree::ReadWaitMs = 0;
        shell::TShellTree::FolderReadHook = [this](const std::wstring& Folder) {
            if (Folder.find(L"\\late") == std::wstring::npos) return;
            ++held;
            if (::WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) ++timedOut;
        };
    }
    ~LateTree()
    {
        shell::TShellTree::FolderReadHook = nullptr;
        shell::TShellTree::ReadWaitMs = waitMs;
        ::CloseHandle(go);
    }
    LateTree(const LateTree&) = delete;
    LateTree& operator=(const LateTree&) = delete;

    // Right on "late": its opening waits for the held read.
    bool OpenLate()
    {
        Type(wnd, VK_RIGHT);
        return PumpUntil([&] { return held == 1; }, 30000);
    }
    // The read comes in and is merged (the node then has its children,
    // open or not).
    bool Release()
    {
        ::SetEvent(go);
        return PumpUntil([&] { return TreeChildren(wnd, late) == (Names{L"one", L"two"}); }, 30000) && timedOut == 0;
    }
    HTREEITEM Selected() const { return reinterpret_cast<HTREEITEM>(::SendMessageW(wnd, TVM_GETNEXTITEM, TVGN_CARET, 0)); }
    bool LateOpen() const { return ::SendMessageW(wnd, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(late), TVIS_EXPANDED) & TVIS_EXPANDED; }
    // The modifiers of the last key-down event of Key (-1: none came).
    int ShiftOf(WORD Key) const
    {
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            if (k->first == Key) return int(k->second & (classlib::ssShift | classlib::ssCtrl | classlib::ssAlt));
        return -1;
    }

    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    shelltest::HostForm form;
    shell::TShellTree* tree = nullptr;
    classlib::TEdit* other = nullptr;
    HWND wnd = nullptr;
    HTREEITEM late = nullptr;
    std::vector<std::pair<WORD, classlib::TShiftState>> keys;
    int operations = 0;
    std::atomic<int> held{0}, timedOut{0};
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD waitMs = shell::TShellTree::ReadWaitMs;
};

// A key waiting for the opening acts with the modifiers it was typed with:
// a "v" typed alone, with Ctrl down when the read comes in, pastes nothing
// into the folder only passed through; a Ctrl+C typed during the wait, with
// Ctrl up when the read comes in, copies the folder.
TEST(ShellTypedKeys, AWaitingKeyActsWithTheModifiersItWasTypedWith)
{
    {
        SCOPED_TRACE("v typed alone, Ctrl down at the read");
        LateTree t;
        SetClipboardFiles({t.dir.File(L"src\\photo.txt")});
        ASSERT_TRUE(t.OpenLate());
        {
            const Modifiers none({});
            Type(t.wnd, 'V', L'v');
        }
        EXPECT_EQ(t.ShiftOf('V'), -1) << "the key did not wait for the opening";
        {
            const Modifiers ctrl({VK_CONTROL, VK_LCONTROL});
            ASSERT_TRUE(t.Release());
        }
        EXPECT_EQ(t.ShiftOf('V'), 0) << "the v came back with other modifiers";
        EXPECT_EQ(t.operations, 0) << "a paste was reported";
        EXPECT_EQ(::GetFileAttributesW(t.dir.File(L"late\\photo.txt").c_str()), INVALID_FILE_ATTRIBUTES)
            << "the clipboard's file was pasted into the folder passed through";
        EXPECT_TRUE(t.LateOpen());
    }
    {
        SCOPED_TRACE("Ctrl+C during the wait, Ctrl up at the read");
        LateTree t;
        SetClipboardFiles({});
        ASSERT_TRUE(t.OpenLate());
        {
            const Modifiers ctrl({VK_CONTROL, VK_LCONTROL});
            Type(t.wnd, 'C', wchar_t(3));
        }
        {
            const Modifiers none({});
            ASSERT_TRUE(t.Release());
        }
        EXPECT_EQ(t.ShiftOf('C'), int(classlib::ssCtrl));
        EXPECT_EQ(shelltest::ClipboardNames(), Names{t.dir.File(L"late")}) << "Ctrl+C came back as a c";
    }
}

// Tab, Esc and Left typed during a late opening act at once and drop the
// keys waiting before them: Tab moves the focus on, Esc and Left stop the
// opening (the node stays closed when its read comes in, on the node
// selected; Left does not go up). The Down typed before never acts.
TEST(ShellTypedKeys, KeysThatLeaveOrStopTheOpeningActAtOnce)
{
    for (const WORD key : {WORD(VK_TAB), WORD(VK_ESCAPE), WORD(VK_LEFT)}) {
        SCOPED_TRACE(key == VK_TAB ? "Tab" : key == VK_ESCAPE ? "Esc" : "Left");
        LateTree t;
        ASSERT_EQ(::GetFocus(), t.wnd);
        ASSERT_TRUE(t.OpenLate());
        Type(t.wnd, VK_DOWN);
        Type(t.wnd, key);
        // (Left, done with the opening, goes no further.)
        if (key == VK_TAB) {
            EXPECT_EQ(::GetFocus(), t.other->GetHandle()) << "Tab waited for the opening";
        }
        if (key == VK_ESCAPE) {
            EXPECT_NE(t.ShiftOf(key), -1) << "Esc waited for the opening";
        }
        ASSERT_TRUE(t.Release());
        EXPECT_EQ(t.ShiftOf(VK_DOWN), -1) << "the Down typed before acted";
        EXPECT_EQ(t.Selected(), t.late);
        EXPECT_EQ(t.LateOpen(), key == VK_TAB) << "the opening stopped (Tab) or went on (Esc, Left)";
    }
}

// Nothing waits past the bound: the Down typed first is dropped once held
// that long (not before), and keys typed after it act at once while the
// read lasts. Nothing waits once the focus has left the tree either.
TEST(ShellTypedKeys, WaitingKeysAreDroppedAfterTheBoundAndWhenTheFocusLeaves)
{
    {
        SCOPED_TRACE("the bound");
        const DWORD bound = shell::TShellTree::TypedKeyHoldMs;
        shell::TShellTree::TypedKeyHoldMs = 400;
        const classlib::TOnExit back([bound] { shell::TShellTree::TypedKeyHoldMs = bound; });
        LateTree t;
        ASSERT_TRUE(t.OpenLate());
        const DWORD typed = ::GetTickCount();
        Type(t.wnd, VK_DOWN);
        // A key that does nothing in the tree acts once the wait is over.
        EXPECT_TRUE(PumpUntil([&] {
            Type(t.wnd, VK_F24);
            return t.ShiftOf(VK_F24) != -1;
        }, 5000)) << "keys are held for as long as the read lasts";
        EXPECT_GE(::GetTickCount() - typed, 400u) << "the keys were let go before the bound";
        ASSERT_TRUE(t.Release());
        EXPECT_EQ(t.ShiftOf(VK_DOWN), -1) << "the Down held past the bound acted";
        EXPECT_EQ(t.Selected(), t.late);
    }
    {
        SCOPED_TRACE("the focus leaving");
        LateTree t;
        ASSERT_TRUE(t.OpenLate());
        Type(t.wnd, VK_DOWN);
        ::SetFocus(t.other->GetHandle());
        ::SetFocus(t.wnd);
        ASSERT_TRUE(t.Release());
        EXPECT_EQ(t.ShiftOf(VK_DOWN), -1) << "the Down typed before the focus left acted";
        EXPECT_EQ(t.Selected(), t.late);
        EXPECT_TRUE(t.LateOpen());
    }
}

}  // namespace
