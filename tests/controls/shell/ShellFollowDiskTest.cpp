// The shell controls follow what other programs do on disk, and get out of
// the way of what this program does to a folder: changes made while the
// list fills again are not lost, a folder replaced on disk is bound afresh,
// a rename waits for the program's own read of the folder, and the looks
// the watch and a change notice make wait beside the window.

#include "controls/shell/ShellControls.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShFolderWatch.h"
#include "controls/shell/ShNamespace.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellFolderStandIns.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"
#include "tests/controls/shell/ShellTestFiles.h"

namespace {

using Names = std::vector<std::wstring>;
using shelltest::HostForm;
using shelltest::MakeFile;
using shelltest::Placed;
using shelltest::PumpUntil;
using shelltest::TreeChildren;
using shelltest::TreeRoot;

// The names of the files in Folder, sorted as the list sorts its captions.
Names FilesOnDisk(const std::wstring& Folder)
{
    Names names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((Folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}


// Holds the calls of a hook (FolderReadHook and the like) for the folders
// whose path ends in Marker until Release, at most 10 s (counted as a
// failure), noting the threads they came on.
struct THeldHook {
    THeldHook(std::function<void(const std::wstring&)>& Hook, std::wstring Marker)
        : hook(Hook), marker(std::move(Marker))
    {
        hook = [this](const std::wstring& Folder) {
            const std::wstring folder = classlib::ExcludeTrailingPathDelimiter(Folder);
            if (folder.size() < marker.size() ||
                !classlib::WideSameText(folder.substr(folder.size() - marker.size()), marker))
                return;
            if (::GetCurrentThreadId() == window) ++onWindowThread;
            ++holding;
            if (::WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) ++timedOut;
            --holding;
            ++passed;
        };
    }
    ~THeldHook()
    {
        ::SetEvent(go);
        PumpUntil([this] { return holding == 0; });
        hook = nullptr;
        ::CloseHandle(go);
    }
    THeldHook(const THeldHook&) = delete;
    THeldHook& operator=(const THeldHook&) = delete;
    void Release() { ::SetEvent(go); }

    std::function<void(const std::wstring&)>& hook;
    const std::wstring marker;
    const DWORD window = ::GetCurrentThreadId();
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> holding{0}, passed{0}, onWindowThread{0}, timedOut{0};
};

}  // namespace

// Files another program moves out of, adds to and deletes from the list's
// folder while the list fills again (a folder of more than 500 files is
// filled anew for each change) show within a few seconds: a change made
// while the fill took its read in is looked at after it. Made here from
// the list's OnPopulated, the moment the fill's items are in, with plain
// file calls (nothing announced to the shell).
TEST(ShellFollowDisk, TheListShowsChangesMadeWhileItFillsAgain)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir, away;
    const std::wstring shown = dir.File(L"shown");
    ASSERT_TRUE(::CreateDirectoryW(shown.c_str(), nullptr));
    auto name = [](int i) {
        wchar_t text[16];
        swprintf(text, 16, L"f%03d.txt", i);
        return std::wstring(text);
    };
    for (int i = 0; i < 520; ++i) MakeFile(shown + L"\\" + name(i));
    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    list->SetPath(shown);
    ASSERT_TRUE(list->WaitForFill(30000));
    ASSERT_EQ(list->GetItems()->GetCount(), 520);

    struct TDuring {
        std::function<void()> change;
        int fills = 0;
        static void Populated(void* Self, classlib::TObject*)
        {
            auto* self = static_cast<TDuring*>(Self);
            if (self->fills++ == 0 && self->change) self->change();
        }
    } during;
    during.change = [&] {
        for (int i = 25; i < 50; ++i)
            ASSERT_TRUE(::MoveFileW((shown + L"\\" + name(i)).c_str(), away.File(name(i)).c_str()));
        for (int i = 0; i < 3; ++i) MakeFile(shown + L"\\new" + std::to_wstring(i) + L".txt");
        ASSERT_TRUE(::DeleteFileW((shown + L"\\" + name(100)).c_str()));
        ASSERT_TRUE(::DeleteFileW((shown + L"\\" + name(101)).c_str()));
    };
    list->OnPopulated = classlib::TNotifyEvent::FromFunction(&TDuring::Populated, &during);
    // The first changes: the list fills again.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(::MoveFileW((shown + L"\\" + name(i)).c_str(), away.File(name(i)).c_str()));
    ASSERT_TRUE(PumpUntil([&] { return during.fills > 0; }, 10000)) << "the first moves were not seen";
    const Names disk = FilesOnDisk(shown);
    ASSERT_EQ(disk.size(), 520u - 50 + 3 - 2);
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == disk; }, 10000))
        << "listed " << list->GetItems()->GetCount() << " of " << disk.size();
}

// What binds learnt of a folder goes when the folder watch sees it renamed,
// removed or made by another program (the shell is told nothing): a folder
// of another kind made in a known one's place is bound afresh. Seen in the
// list's folder (read through a handle) and in a tree's opened folder
// (polled).
TEST(ShellFollowDisk, AFolderChangedByAnotherProgramIsBoundAfresh)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"list", L"list\\x", L"list\\y", L"tree", L"tree\\open", L"tree\\open\\z"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 200, 300);
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    list->SetPath(dir.File(L"list"));
    ASSERT_TRUE(list->WaitForFill(30000));
    ASSERT_EQ(shelltest::SortedCaptions(list), (Names{L"x", L"y"}));
    tree->SetRootedAtFileSystemFolder(dir.File(L"tree"));
    HWND wnd = tree->GetHandle();
    const HTREEITEM open = shelltest::TreeNode(wnd, TreeRoot(wnd), L"open");
    ASSERT_NE(open, nullptr);
    tree->ExpandNode(open, false);
    ASSERT_TRUE(PumpUntil([&] { return TreeChildren(wnd, open) == Names{L"z"}; }));

    struct TKnown {
        std::wstring path;
        shell::TPidl pidl;
    };
    std::vector<TKnown> known;
    for (const wchar_t* name : {L"list\\x", L"list\\y", L"tree\\open\\z"}) {
        TKnown k{dir.File(name), shell::PathToPidl(nullptr, dir.File(name))};
        ASSERT_NE(k.pidl, nullptr);
        ASSERT_TRUE(shell::FolderClassKnown(k.pidl.get(), k.path)) << "not learnt by the read: " << name;
        known.push_back(std::move(k));
    }
    // x renamed and another folder made under its name (read-only: a
    // folder the shell may give a kind of its own); y moved out; z renamed.
    ASSERT_TRUE(::MoveFileW(dir.File(L"list\\x").c_str(), dir.File(L"list\\x2").c_str()));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"list\\x").c_str(), nullptr));
    ASSERT_TRUE(::SetFileAttributesW(dir.File(L"list\\x").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::MoveFileW(dir.File(L"list\\y").c_str(), dir.File(L"y moved").c_str()));
    ASSERT_TRUE(::MoveFileW(dir.File(L"tree\\open\\z").c_str(), dir.File(L"tree\\open\\z2").c_str()));
    for (const TKnown& k : known)
        EXPECT_TRUE(PumpUntil([&] { return !shell::FolderClassKnown(k.pidl.get(), k.path); }, 10000))
            << "still bound as before: " << classlib::WideToUtf8(k.path);
    ::SetFileAttributesW(dir.File(L"list\\x").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A folder this program is reading (its listing holds the folder open, and
// the system refuses to rename a folder held so) is renamed from the tree
// once the read lets it go. A rename refused because another program holds
// the folder says so, and the name typed is edited again, in the tree and
// in the list.
TEST(ShellFollowDisk, ARenameWaitsForTheProgramsOwnReadOfTheFolder)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"busy", L"busy\\inner", L"held"}) ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    MakeFile(dir.File(L"busy\\a.txt"));
    // The listing of "busy" takes a while and holds the folder open all that
    // time, as a slow share's listing does inside the system's call.
    std::atomic<int> listing{0};
    struct TSlowListing : shelltest::TForwardingFolder {
        TSlowListing(IShellFolder* Real, std::wstring Folder, std::atomic<int>& Listing)
            : TForwardingFolder(Real), folder(std::move(Folder)), listing(Listing)
        {
        }
        HRESULT STDMETHODCALLTYPE EnumObjects(HWND w, SHCONTF f, IEnumIDList** e) override
        {
            WIN32_FIND_DATAW fd;
            HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &fd);
            ++listing;
            ::Sleep(1500);
            if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
            --listing;
            return real_->EnumObjects(w, f, e);
        }
        const std::wstring folder;
        std::atomic<int>& listing;
    };
    const std::wstring busy = dir.File(L"busy");
    shell::FolderObjectHook = [&](LPCITEMIDLIST Absolute, shell::TComRef<IShellFolder>& Made) {
        if (!Made || !classlib::WideSameText(shell::PidlToPath(Absolute), busy)) return;
        Made = shell::TComRef<IShellFolder>(new TSlowListing(Made.Get(), busy, listing));
    };
    const classlib::TOnExit unhook([] { shell::FolderObjectHook = nullptr; });

    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    auto* list = Placed<shell::TShellList>(form, 200, 300);
    std::vector<std::wstring> refusals;
    tree->OnRenameRefused = decltype(tree->OnRenameRefused)::FromFunction(
        [](void* c, classlib::TObject*, const std::wstring& Text) { static_cast<std::vector<std::wstring>*>(c)->push_back(Text); },
        &refusals);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    auto rename = [&](const wchar_t* From, const wchar_t* To) {
        const HTREEITEM node = shelltest::TreeNode(wnd, TreeRoot(wnd), From);
        ASSERT_NE(node, nullptr);
        auto edit = reinterpret_cast<HWND>(::SendMessageW(wnd, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(node)));
        ASSERT_NE(edit, nullptr);
        ::SetWindowTextW(edit, To);
        ::SendMessageW(wnd, TVM_ENDEDITLABELNOW, FALSE, 0);
    };

    {
        // Read beside the window; nothing waits for the read.
        const DWORD wait = std::exchange(shell::TShellList::FillReadWaitMs, 0);
        const classlib::TOnExit back([wait] { shell::TShellList::FillReadWaitMs = wait; });
        list->SetPath(busy);
    }
    ASSERT_TRUE(PumpUntil([&] { return listing == 1; }));
    rename(L"busy", L"moved");
    EXPECT_TRUE(refusals.empty()) << classlib::WideToUtf8(refusals.empty() ? std::wstring() : refusals[0]);
    EXPECT_EQ(::GetFileAttributesW(busy.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(::GetFileAttributesW(dir.File(L"moved").c_str()), INVALID_FILE_ATTRIBUTES);

    // Held by another program: told so, and edited again with the name.
    WIN32_FIND_DATAW fd;
    HANDLE other = ::FindFirstFileW(dir.File(L"held\\*").c_str(), &fd);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    rename(L"held", L"kept name");
    ::FindClose(other);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find(L"another program"), std::wstring::npos) << classlib::WideToUtf8(refusals[0]);
    EXPECT_EQ(refusals[0].find(L"Choose another name"), std::wstring::npos) << classlib::WideToUtf8(refusals[0]);
    ASSERT_TRUE(PumpUntil([&] { return ::SendMessageW(wnd, TVM_GETEDITCONTROL, 0, 0) != 0; }))
        << "the name typed was not edited again";
    auto edit = reinterpret_cast<HWND>(::SendMessageW(wnd, TVM_GETEDITCONTROL, 0, 0));
    wchar_t text[64] = {};
    ::GetWindowTextW(edit, text, 64);
    EXPECT_STREQ(text, L"kept name");
    ::SendMessageW(wnd, TVM_ENDEDITLABELNOW, FALSE, 0);
    EXPECT_EQ(refusals.size(), 1u);
    EXPECT_NE(::GetFileAttributesW(dir.File(L"kept name").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the name kept was not taken once the folder was free";

    // The same in the list.
    std::vector<std::wstring> listRefusals;
    list->OnRenameRefused = decltype(list->OnRenameRefused)::FromFunction(
        [](void* c, classlib::TObject*, const std::wstring& Text) { static_cast<std::vector<std::wstring>*>(c)->push_back(Text); },
        &listRefusals);
    list->SetPath(dir.Path());
    ASSERT_TRUE(list->WaitForFill(30000));
    int index = -1;
    for (int i = 0; i < list->GetItems()->GetCount(); ++i)
        if (list->GetItems()->GetItem(i)->GetCaption() == L"kept name") index = i;
    ASSERT_GE(index, 0);
    other = ::FindFirstFileW(dir.File(L"kept name\\*").c_str(), &fd);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    auto listEdit = reinterpret_cast<HWND>(::SendMessageW(list->GetHandle(), LVM_EDITLABELW, WPARAM(index), 0));
    ASSERT_NE(listEdit, nullptr);
    ::SetWindowTextW(listEdit, L"list name");
    ::SendMessageW(listEdit, WM_KEYDOWN, VK_RETURN, 0);
    ::FindClose(other);
    ASSERT_EQ(listRefusals.size(), 1u);
    EXPECT_NE(listRefusals[0].find(L"another program"), std::wstring::npos) << classlib::WideToUtf8(listRefusals[0]);
    ASSERT_TRUE(PumpUntil([&] { return ::SendMessageW(list->GetHandle(), LVM_GETEDITCONTROL, 0, 0) != 0; }))
        << "the name typed was not edited again in the list";
    listEdit = reinterpret_cast<HWND>(::SendMessageW(list->GetHandle(), LVM_GETEDITCONTROL, 0, 0));
    ::GetWindowTextW(listEdit, text, 64);
    EXPECT_STREQ(text, L"list name");
    ::SendMessageW(listEdit, WM_KEYDOWN, VK_ESCAPE, 0);
}

// The list's watch opens its folder, and a look a change notice asks for
// asks whether the folder is still there, beside the window: a share that
// does not answer (stand-ins that hold) holds neither the window nor the
// list.
TEST(ShellFollowDisk, TheWatchAndALookAfterAChangeWaitBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"first", L"slowwatch"}) ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    MakeFile(dir.File(L"slowwatch\\a.txt"));
    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    HWND wnd = list->GetHandle();
    list->SetPath(dir.File(L"first"));
    ASSERT_TRUE(list->WaitForFill(30000));
    {
        THeldHook opening(shell::TShFolderWatch::OpenHook, L"slowwatch");
        const DWORD start = ::GetTickCount();
        list->SetPath(dir.File(L"slowwatch"));
        ASSERT_TRUE(list->WaitForFill(30000));
        ASSERT_TRUE(PumpUntil([&] { return opening.holding == 1; }));
        EXPECT_LT(::GetTickCount() - start, 2000u) << "the watch's opening was waited for";
        EXPECT_TRUE(shelltest::AnswersFromAnotherThread(wnd));
        EXPECT_EQ(opening.onWindowThread, 0);
        EXPECT_EQ(shelltest::SortedCaptions(list), Names{L"a.txt"});
        // A change made before the watch opened the folder is not lost.
        MakeFile(dir.File(L"slowwatch\\b.txt"));
        opening.Release();
        EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"b.txt"}); }, 10000));
        EXPECT_EQ(opening.timedOut, 0);
    }
    {
        THeldHook gone(shell::TShellList::FolderGoneHook, L"slowwatch");
        MakeFile(dir.File(L"slowwatch\\c.txt"));
        ASSERT_TRUE(PumpUntil([&] { return gone.holding == 1; }, 10000));
        EXPECT_TRUE(shelltest::AnswersFromAnotherThread(wnd));
        EXPECT_EQ(gone.onWindowThread, 0);
        gone.Release();
        EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"b.txt", L"c.txt"}); }, 10000));
    }
}
