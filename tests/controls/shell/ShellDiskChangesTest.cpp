// The shell controls follow changes nobody announces to the shell: folders
// and files made, renamed and deleted by plain file calls, also through the
// host's side of the drive (Z:); a full expansion ends on a folder that
// links back to a folder above it.
#include "controls/shell/ShellControls.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "controls/shell/ShFolderWatch.h"
#include "controls/shell/ShNamespace.h"
#include "controls/shell/ShWorkItems.h"
#include "controls/shell/ShellTreeReads.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellFolderStandIns.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"
#include "tests/controls/shell/ShellTestFiles.h"
#include "support/RoundTrip.h"

namespace {

using Names = std::vector<std::wstring>;
using shelltest::HostForm;
using shelltest::MakeFile;
using shelltest::Placed;
using shelltest::PumpUntil;
using shelltest::TreeChildren;
using shelltest::TreeRoot;

using testsupport::HostFileName;

// The same folder as the host sees it, through Wine's Z: drive.
std::wstring HostSide(const std::wstring& Path)
{
    const std::string unix = HostFileName(Path);
    if (unix.empty()) return {};
    std::wstring z = L"Z:";
    for (char c : unix) z += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
    return z;
}

// Makes the host symbolic link Link -> Target (a relative target stays
// relative) by running the host's ln (Wine starts a host program directly,
// without a process handle to wait on: the link is waited for instead);
// false when it did not appear.
bool HostSymlink(const std::string& Target, const std::wstring& Link)
{
    const std::string link = HostFileName(Link);
    if (link.empty()) return false;
    std::wstring line = L"ln -s ";
    for (char c : Target + " " + link) line += wchar_t(static_cast<unsigned char>(c));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(L"Z:\\bin\\ln", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread) ::CloseHandle(pi.hThread);
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    const DWORD start = ::GetTickCount();
    while (::GetFileAttributesW(Link.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (::GetTickCount() - start > 10000) return false;
        ::Sleep(20);
    }
    return true;
}

std::wstring FileIn(const std::wstring& Folder, const std::wstring& Name)
{
    return Folder + (Folder.back() == L'\\' ? L"" : L"\\") + Name;
}



// The watch itself: a change in a watched folder is reported once per
// batch, a folder's subfolders are not watched, a removed watch is quiet,
// and a folder that goes away is reported and dropped.
TEST(ShellDiskChanges, FolderWatchReportsChangedFoldersOnce)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"w").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"w\\sub").c_str(), nullptr));
    HostForm form;
    form.HandleNeeded();
    constexpr UINT kMessage = WM_APP + 7;
    shell::TShFolderWatch watch(form.GetHandle(), kMessage);
    std::set<std::wstring> seen;
    int posts = 0;
    auto pump = [&](DWORD ms) {
        const DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < ms) {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == kMessage) {
                    ++posts;
                    for (const std::wstring& f : watch.TakeChanged()) seen.insert(f);
                    continue;
                }
                ::DispatchMessageW(&msg);
            }
            ::Sleep(5);
        }
    };

    // Opened on the watch thread: a folder that is not there, or a file,
    // is taken and tells nothing.
    ASSERT_TRUE(watch.Add(dir.File(L"none")));
    ASSERT_TRUE(watch.Add(dir.File(L"w\\sub\\..\\..\\w\\f.txt")));  // not a folder (and not there)
    pump(300);
    watch.Remove(dir.File(L"none"));
    watch.Remove(dir.File(L"w\\sub\\..\\..\\w\\f.txt"));
    ASSERT_TRUE(watch.Add(dir.File(L"w")));
    ASSERT_TRUE(watch.Add(dir.File(L"w")));  // counted
    EXPECT_EQ(watch.GetCount(), 1u);
    pump(200);
    // Reading the folder is no change.
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW(dir.File(L"w\\*").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    while (::FindNextFileW(find, &fd)) {
    }
    ::FindClose(find);
    pump(300);
    EXPECT_TRUE(seen.empty());

    for (const wchar_t* name : {L"w\\a.txt", L"w\\b.txt", L"w\\c.txt"}) MakeFile(dir.File(name));
    pump(600);
    EXPECT_EQ(seen, std::set<std::wstring>{dir.File(L"w")});
    EXPECT_LE(posts, 3);

    seen.clear();
    MakeFile(dir.File(L"w\\sub\\deep.txt"));  // below: not watched
    pump(400);
    EXPECT_TRUE(seen.empty());

    watch.Remove(dir.File(L"w"));
    EXPECT_TRUE(watch.Watching(dir.File(L"W\\")));  // one count left, any spelling
    watch.Remove(dir.File(L"w"));
    EXPECT_FALSE(watch.Watching(dir.File(L"w")));
    MakeFile(dir.File(L"w\\d.txt"));
    pump(400);
    EXPECT_TRUE(seen.empty());

    ASSERT_TRUE(watch.Add(dir.File(L"w\\sub")));
    pump(200);
    ASSERT_TRUE(::DeleteFileW(dir.File(L"w\\sub\\deep.txt").c_str()));
    ASSERT_TRUE(::RemoveDirectoryW(dir.File(L"w\\sub").c_str()));
    pump(600);
    EXPECT_EQ(seen, std::set<std::wstring>{dir.File(L"w\\sub")});
}

// Makes the host folder Folder (its name as spelled, also beside a folder
// whose name differs only by case) with the host's mkdir; false when it
// did not appear.
bool HostMkdir(const std::wstring& Folder)
{
    // The parent's host name: the folder's own would be found by another
    // case.
    const std::size_t slash = Folder.rfind(L'\\');
    const std::string parent = HostFileName(Folder.substr(0, slash));
    if (parent.empty()) return false;
    std::wstring line = L"mkdir " + std::wstring(parent.begin(), parent.end()) + L"/" + Folder.substr(slash + 1);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(L"Z:\\bin\\mkdir", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread) ::CloseHandle(pi.hThread);
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    return PumpUntil([&] {
        WIN32_FIND_DATAW fd;
        HANDLE h = ::FindFirstFileW((Folder.substr(0, Folder.rfind(L'\\')) + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return false;
        int found = 0;
        do {
            found += std::wstring(fd.cFileName) == Folder.substr(Folder.rfind(L'\\') + 1);
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
        return found > 0;
    }, 10000);
}

// The watch opens a folder by its own spelling: beside a folder whose name
// differs only by case (the host's side of the drive tells them apart),
// the watched one's changes are reported, polled or read by handle.
TEST(ShellDiskChanges, FolderWatchOpensTheFolderAsSpelled)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"a").c_str(), nullptr));
    ASSERT_TRUE(HostMkdir(dir.File(L"A")));
    HostForm form;
    form.HandleNeeded();
    constexpr UINT kMessage = WM_APP + 7;
    for (const bool poll : {true, false}) {
        SCOPED_TRACE(poll ? "polled" : "by handle");
        shell::TShFolderWatch watch(form.GetHandle(), kMessage);
        ASSERT_TRUE(watch.Add(dir.File(L"a"), poll));
        std::set<std::wstring> seen;
        shelltest::PumpFor(300);
        MakeFile(dir.File(poll ? L"a\\polled.txt" : L"a\\handle.txt"));
        // Taken whether or not its message was served (the pump may serve
        // it first).
        EXPECT_TRUE(PumpUntil([&] {
            for (const std::wstring& f : watch.TakeChanged()) seen.insert(f);
            return seen.count(dir.File(L"a")) > 0;
        }));
    }
}

// A folder and a file made, renamed and deleted by plain file calls (no
// announcement to the shell), once through the folder's own path and once
// through the host's side of the drive, reach the list and the tree.
TEST(ShellDiskChanges, ListAndTreeFollowUnannouncedChanges)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"b").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"b\\x").c_str(), nullptr));
    const std::wstring host = HostSide(dir.Path());
    ASSERT_FALSE(host.empty());

    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    auto* list = Placed<shell::TShellList>(form, 200, 300);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    list->SetPath(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM root = TreeRoot(wnd);
    ASSERT_EQ(TreeChildren(wnd, root), Names{L"b"});
    ASSERT_EQ(shelltest::SortedCaptions(list), Names{L"b"});

    for (const std::wstring& side : {dir.Path(), host}) {
        SCOPED_TRACE(testing::Message() << "changes made through " << std::string(side.begin(), side.end()));
        ASSERT_TRUE(::CreateDirectoryW(FileIn(side, L"new").c_str(), nullptr));
        MakeFile(FileIn(side, L"f.txt"));
        EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, root) == Names{L"b", L"new"}; }));
        EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"b", L"f.txt", L"new"}; }));

        ASSERT_TRUE(::MoveFileW(FileIn(side, L"new").c_str(), FileIn(side, L"renamed").c_str()));
        ASSERT_TRUE(::MoveFileW(FileIn(side, L"f.txt").c_str(), FileIn(side, L"g.txt").c_str()));
        EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, root) == Names{L"b", L"renamed"}; }));
        EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"b", L"g.txt", L"renamed"}; }));

        ASSERT_TRUE(::RemoveDirectoryW(FileIn(side, L"renamed").c_str()));
        ASSERT_TRUE(::DeleteFileW(FileIn(side, L"g.txt").c_str()));
        EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, root) == Names{L"b"}; }));
        EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"b"}; }));
    }

    // A folder opened below the root is watched too.
    const HTREEITEM b = shelltest::TreeNode(wnd, root, L"b");
    tree->ExpandNode(b, false);
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"b\\inner").c_str(), nullptr));
    ASSERT_EQ(TreeChildren(wnd, b), Names{L"x"});
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, b) == (Names{L"inner", L"x"}); }));

    // Switched off, the controls stay as they are.
    tree->SetAutomaticRefresh(false);
    list->SetAutomaticRefresh(false);
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"late").c_str(), nullptr));
    shelltest::PumpFor(800);
    EXPECT_EQ(TreeChildren(wnd, root), (Names{L"b"}));
    EXPECT_EQ(shelltest::SortedCaptions(list), (Names{L"b"}));
}

// A folder is read again only when a change notice says it changed: a list
// showing a folder whose reading is slow reads it once while nothing changes
// over several notice periods (no notice its own reading raises makes it
// read again), and once more when a file is added, the reading done beside
// the window, not on its thread.
TEST(ShellDiskChanges, AFolderIsReadAgainOnlyWhenItChanged)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    MakeFile(dir.File(L"a.txt"));
    std::atomic<int> reads{0}, onWindowThread{0};
    const DWORD window = ::GetCurrentThreadId();
    shell::TShellList::FolderReadHook = [&](const std::wstring&) {
        ++reads;
        if (::GetCurrentThreadId() == window) ++onWindowThread;
        ::Sleep(200);
    };
    const classlib::TOnExit unhook([] { shell::TShellList::FolderReadHook = nullptr; });

    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    list->SetPath(dir.Path());
    ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"a.txt"}; }));
    const int first = reads, firstOnWindow = onWindowThread;
    shelltest::PumpFor(3000);
    EXPECT_EQ(reads, first) << "read again with nothing changed";

    MakeFile(dir.File(L"b.txt"));
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"b.txt"}); }));
    shelltest::PumpFor(1500);
    EXPECT_EQ(reads, first + 1);
    EXPECT_EQ(onWindowThread, firstOnWindow) << "the change was read on the window's thread";
}

// A change beside a tree's root (in the root's parent, watched so that the
// root is seen to go) reads none of the tree's opened folders again; a
// change inside one of them is shown as before.
TEST(ShellDiskChanges, AChangeBesideTheRootReadsNoOpenedFolderAgain)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"root", L"root\\a", L"root\\a\\x", L"root\\b"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    std::map<std::wstring, int> asked;  // folder name -> times put to OnAddFolder
    tree->OnAddFolder = classlib::TEvent<void(HTREEITEM, const std::wstring&, bool&)>::FromFunction(
        [](void* c, HTREEITEM, const std::wstring& path, bool&) {
            ++(*static_cast<std::map<std::wstring, int>*>(c))[classlib::ExtractFileName(path)];
        },
        &asked);
    tree->SetRootedAtFileSystemFolder(dir.File(L"root"));
    HWND wnd = tree->GetHandle();
    const HTREEITEM root = TreeRoot(wnd);
    tree->ExpandNode(root, true);
    const HTREEITEM a = shelltest::TreeNode(wnd, root, L"a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(TreeChildren(wnd, a), Names{L"x"});
    asked.clear();

    MakeFile(dir.File(L"beside.txt"));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"root\\a\\new").c_str(), nullptr));
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, a) == (Names{L"new", L"x"}); }));
    EXPECT_EQ(asked[L"b"], 0) << "the root's folders were read again";
    EXPECT_EQ(asked[L"new"], 1);
}

// Holds the readings of a control's folders whose path holds Marker until
// Release (at most 5 s, which counts as a failure), recording the thread
// of every reading; no call waits for a reading meanwhile. Hook and WaitMs
// are the control's reading hook and its callers' wait (the file list's by
// default).
struct HeldReads {
    explicit HeldReads(std::wstring Marker,
                       std::function<void(const std::wstring&)>& Hook = shell::TShellList::FolderReadHook,
                       DWORD& WaitMs = shell::TShellList::FillReadWaitMs)
        : marker(std::move(Marker)), hook(Hook), wait(WaitMs), waitMs(WaitMs)
    {
        // A held read is a slow folder: no caller waits for it.
        wait = 0;
        hook = [this](const std::wstring& Folder) {
            ++reads;
            if (::GetCurrentThreadId() == window) ++onWindowThread;
            if (Folder.find(marker) == std::wstring::npos) return;
            ++held;
            if (::WaitForSingleObject(go, 5000) != WAIT_OBJECT_0) ++timedOut;
            ++released;
        };
    }
    ~HeldReads()
    {
        hook = nullptr;
        wait = waitMs;
        ::CloseHandle(go);
    }
    HeldReads(const HeldReads&) = delete;
    HeldReads& operator=(const HeldReads&) = delete;
    void Hold() { ::ResetEvent(go); }
    void Release() { ::SetEvent(go); }

    const std::wstring marker;
    std::function<void(const std::wstring&)>& hook;
    DWORD& wait;
    const DWORD waitMs;
    const DWORD window = ::GetCurrentThreadId();
    HANDLE go = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);  // set: readings go on
    std::atomic<int> reads{0}, onWindowThread{0}, held{0}, released{0}, timedOut{0};
};


// Serves the window messages of the calling thread, and nothing else (no
// synchronised calls), until Pred holds or 30 s have passed, as a modal
// loop of the system (a drag, a menu) does.
bool ModalLoopUntil(const std::function<bool()>& Pred)
{
    const DWORD start = ::GetTickCount();
    while (!Pred()) {
        if (::GetTickCount() - start > 30000) return Pred();
        testsupport::PumpMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

// A folder is read beside the window whatever asks for it: opening it, a
// refill, and a change notice on a list of more than 500 objects (which is
// filled anew) never read on the window thread. While the opening read is
// held, the window answers and the list waits, also through the list's
// icon work being cancelled (new thumbnail sizes); it fills, and tells so
// once, when the read goes on, even inside a modal loop.
TEST(ShellDiskChanges, FoldersAreReadBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    const std::wstring folder = dir.File(L"many");
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    for (int i = 0; i < 501; ++i) MakeFile(FileIn(folder, L"f" + std::to_wstring(i) + L".txt"));
    HeldReads hook(L"\\many\\");

    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    int populated = 0;
    list->OnPopulated = classlib::TNotifyEvent::FromFunction([](void* c, classlib::TObject*) { ++*static_cast<int*>(c); },
                                                             &populated);
    hook.Hold();
    list->SetPath(folder);
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(list->GetHandle())) << "the window is held by the read";
    EXPECT_EQ(hook.released, 0);
    EXPECT_EQ(list->GetItems()->GetCount(), 0);
    EXPECT_EQ(populated, 0);
    list->SetThumbnailSize(list->GetThumbnailWidth() + 8, list->GetThumbnailHeight() + 8);
    hook.Release();
    ASSERT_TRUE(ModalLoopUntil([&] { return populated == 1; })) << "the fill never came in";
    EXPECT_EQ(list->GetItems()->GetCount(), 501);

    list->Populate();
    ASSERT_TRUE(PumpUntil([&] { return populated == 2; }));
    EXPECT_EQ(list->GetItems()->GetCount(), 501);

    MakeFile(FileIn(folder, L"new.txt"));
    EXPECT_TRUE(PumpUntil([&] { return list->GetItems()->GetCount() == 502; }));
    EXPECT_EQ(populated, 3) << "not filled anew";
    EXPECT_GE(hook.reads, 3);
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// A read still held when the list moves to another folder or is freed is
// dropped: the list shows the other folder while the held read has not
// ended, even with the shell pool kept to one worker as on a busy machine,
// and a freed list is not reached when the read ends.
TEST(ShellDiskChanges, AHeldReadIsDroppedByANewFolderOrAFreedList)
{
    shell::TShellScope shellScope;
    // A busy machine: the pool starts no worker beyond its minimum.
    const int cpuLimit = shell::ShellWorkPool()->GetCpuLimit();
    shell::ShellWorkPool()->SetCpuLimit(0);
    classlib::TOnExit restore([cpuLimit] { shell::ShellWorkPool()->SetCpuLimit(cpuLimit); });
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"slow", L"fast"}) ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    MakeFile(dir.File(L"slow\\late.txt"));
    MakeFile(dir.File(L"fast\\here.txt"));
    HeldReads hook(L"\\slow\\");

    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    hook.Hold();
    list->SetPath(dir.File(L"slow"));
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    list->SetPath(dir.File(L"fast"));
    ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"here.txt"}; }, 30000));
    EXPECT_EQ(hook.released, 0) << "the new folder waited for the held read";
    hook.Release();
    ASSERT_TRUE(PumpUntil([&] { return hook.released == 1; }));
    shelltest::PumpFor(500);
    EXPECT_EQ(shelltest::SortedCaptions(list), Names{L"here.txt"});
    EXPECT_EQ(list->GetPath(), dir.File(L"fast\\"));

    hook.Hold();
    auto* freed = Placed<shell::TShellList>(form, 0, 300);
    freed->SetPath(dir.File(L"slow"));
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 2; }));
    delete freed;
    hook.Release();
    ASSERT_TRUE(PumpUntil([&] { return hook.released == 2; }));
    shelltest::PumpFor(500);
    EXPECT_EQ(shelltest::SortedCaptions(list), Names{L"here.txt"});
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// Drops Files on the background of List (the shown folder takes them),
// copied; the drop's result.
HRESULT DropCopiesOnBackground(shell::TShellList* List, const std::vector<std::wstring>& Files)
{
    RECT client{};
    ::GetClientRect(List->GetHandle(), &client);
    POINT p{(client.left + client.right) / 2, client.bottom - 10};
    ::ClientToScreen(List->GetHandle(), &p);
    const POINTL point{p.x, p.y};
    shelltest::TFilesObject data(true, Files);
    IDropTarget* target = List->GetDropTarget();
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->DragEnter(&data, MK_CONTROL | MK_LBUTTON, point, &effect);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->DragOver(MK_CONTROL | MK_LBUTTON, point, &effect);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    return target->Drop(&data, MK_CONTROL, point, &effect);
}

// A refresh asked for directly (UpdateContents: another control's move,
// a drop on the list) reads the folder beside the window too. While the
// read is held the window answers and the list is as it was; a second
// request meanwhile reads once more after; the new objects come in when
// the read goes on. What was dropped on the list shows selected once its
// items are in, however late the read; a drop whose read has not come in
// when another folder is opened selects nothing there.
TEST(ShellDiskChanges, ARefreshAskedForIsReadBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"shown", L"src", L"other"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    for (const wchar_t* name : {L"shown\\old.txt", L"src\\d1.txt", L"src\\d2.txt", L"other\\d2.txt"})
        MakeFile(dir.File(name));
    HeldReads hook(L"\\shown\\");

    HostForm form;
    form.SetBounds(0, 0, 400, 300);
    auto* list = Placed<shell::TShellList>(form, 0, 400);
    form.SetVisible(true);
    // Only the refreshes asked for read the folder.
    list->SetAutomaticRefresh(false);
    list->SetPath(dir.File(L"shown"));
    ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"old.txt"}; }));
    const int reads = hook.reads;
    int held = hook.held;

    hook.Hold();
    MakeFile(dir.File(L"shown\\a.txt"));
    list->UpdateContents();
    ASSERT_TRUE(PumpUntil([&] { return hook.held == held + 1; }));
    MakeFile(dir.File(L"shown\\b.txt"));
    list->UpdateContents();
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(list->GetHandle())) << "the window is held by the read";
    EXPECT_EQ(shelltest::SortedCaptions(list), Names{L"old.txt"});
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"b.txt", L"old.txt"}); }));
    shelltest::PumpFor(300);
    EXPECT_EQ(hook.reads, reads + 2) << "the second request was not read once more after the first";

    held = hook.held;
    hook.Hold();
    ASSERT_EQ(DropCopiesOnBackground(list, {dir.File(L"src\\d1.txt")}), S_OK);
    ASSERT_TRUE(::GetFileAttributesW(dir.File(L"shown\\d1.txt").c_str()) != INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(PumpUntil([&] { return hook.held == held + 1; }));
    EXPECT_TRUE(list->GetSelectedNames().empty());
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return list->GetSelectedNames() == Names{L"d1.txt"}; }));
    EXPECT_EQ(shelltest::SortedCaptions(list), (Names{L"a.txt", L"b.txt", L"d1.txt", L"old.txt"}));

    held = hook.held;
    hook.Hold();
    ASSERT_EQ(DropCopiesOnBackground(list, {dir.File(L"src\\d2.txt")}), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return hook.held == held + 1; }));
    list->SetPath(dir.File(L"other"));
    ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"d2.txt"}; }));
    hook.Release();
    ASSERT_TRUE(PumpUntil([&] { return hook.released == hook.held; }));
    shelltest::PumpFor(300);
    EXPECT_TRUE(list->GetSelectedNames().empty());
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// The folders of a tree's opened nodes are watched without a handle: one
// deleted by a plain call while the tree shows it opened is gone at once
// (under Wine a handle would keep it until the watch ended), the tree drops
// it, and a new entry in an opened folder still reaches its node.
TEST(ShellDiskChanges, OpenedFoldersStayDeletable)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"keep", L"keep\\x", L"gone"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM root = TreeRoot(wnd);
    tree->ExpandNode(root, true);
    ASSERT_EQ(TreeChildren(wnd, root), (Names{L"gone", L"keep"}));
    shelltest::PumpFor(100);

    ASSERT_TRUE(::RemoveDirectoryW(dir.File(L"gone").c_str()));
    EXPECT_EQ(::GetFileAttributesW(dir.File(L"gone").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, root) == Names{L"keep"}; }));

    const HTREEITEM keep = shelltest::TreeNode(wnd, root, L"keep");
    ASSERT_NE(keep, nullptr);
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"keep\\inner").c_str(), nullptr));
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, keep) == (Names{L"inner", L"x"}); }));
}

// Numpad * opens the whole branch: a host link back to a folder above
// ("loop -> ..") is shown but not opened again below itself, and the
// expansion ends at once.
TEST(ShellDiskChanges, FullExpansionStopsAtLinksBackUp)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"top").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"top\\a").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"top\\a\\b").c_str(), nullptr));
    ASSERT_TRUE(HostSymlink("..", dir.File(L"top\\a\\loop")));
    ASSERT_TRUE(::GetFileAttributesW(dir.File(L"top\\a\\loop\\a\\b").c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM top = shelltest::TreeNode(wnd, TreeRoot(wnd), L"top");
    ASSERT_NE(top, nullptr);
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(top));
    ::SetFocus(wnd);

    double control = testsupport::RoundTripsMs();
    const DWORD start = ::GetTickCount();
    ::SendMessageW(wnd, WM_KEYDOWN, VK_MULTIPLY, 0);
    ::SendMessageW(wnd, WM_KEYUP, VK_MULTIPLY, 0);
    const DWORD took = ::GetTickCount() - start;
    control = testsupport::ControlAfter(control);
    EXPECT_LT(took, testsupport::PacedBoundMs(10000, control)) << "control " << control << " ms";

    const HTREEITEM a = shelltest::TreeNode(wnd, top, L"a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(TreeChildren(wnd, a), (Names{L"b", L"loop"}));
    // loop is top again, which is on the way down: shown, not opened.
    const HTREEITEM loop = shelltest::TreeNode(wnd, a, L"loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(TreeChildren(wnd, loop).empty());
    EXPECT_TRUE(::SendMessageW(wnd, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED) & TVIS_EXPANDED);
    EXPECT_LT(::SendMessageW(wnd, TVM_GETCOUNT, 0, 0), 20);

    // ExpandNode itself is bounded the same way from the root.
    tree->ExpandNode(TreeRoot(wnd), true);
    EXPECT_LT(::SendMessageW(wnd, TVM_GETCOUNT, 0, 0), 20);
}

// HeldReads of a tree's folders.
struct HeldTreeReads : HeldReads {
    explicit HeldTreeReads(std::wstring Marker)
        : HeldReads(std::move(Marker), shell::TShellTree::FolderReadHook, shell::TShellTree::ReadWaitMs)
    {
    }
};

// The path of the node the tree shows selected (while a folder given to
// SelectedFolder is walked down to, the tree answers that folder instead).
std::wstring SelectedNodePath(shell::TShellTree* Tree)
{
    return Tree->NodePath(
        reinterpret_cast<HTREEITEM>(::SendMessageW(Tree->GetHandle(), TVM_GETNEXTITEM, TVGN_CARET, 0)));
}

bool NodeExpanded(HWND Wnd, HTREEITEM Item)
{
    return (::SendMessageW(Wnd, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(Item), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

// Numpad * goes on below folders that answer late: with the reads of a
// level and all below it held past the wait, the key returns, the
// window answers, and once the reads come in the whole branch ends opened
// down to its deepest folder; a link back up met in a late folder ("up"
// -> its parent's parent) is shown but not opened. The guard against links
// asks no folder's identity on the window thread. Closing a node by hand
// meanwhile stops the opening below it.
TEST(ShellDiskChanges, FullExpansionGoesOnBelowLateFolders)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"top", L"top\\a", L"top\\a\\lateb", L"top\\a\\lateb\\c", L"top\\a\\lateb\\c\\d",
                                L"top\\a\\lateb\\c\\d\\e"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    ASSERT_TRUE(HostSymlink("..", dir.File(L"top\\a\\lateb\\c\\up")));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM top = shelltest::TreeNode(wnd, TreeRoot(wnd), L"top");
    ASSERT_NE(top, nullptr);
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(top));
    ::SetFocus(wnd);

    const DWORD window = ::GetCurrentThreadId();
    std::atomic<int> identities{0}, identitiesOnWindowThread{0};
    shell::TShellTree::FolderIdentityHook = [&](const std::wstring&) {
        ++identities;
        if (::GetCurrentThreadId() == window) ++identitiesOnWindowThread;
    };
    const classlib::TOnExit unhook([] { shell::TShellTree::FolderIdentityHook = nullptr; });
    HeldTreeReads hook(L"lateb");
    // The levels above are read within the wait; the held one is not.
    shell::TShellTree::ReadWaitMs = 1000;
    hook.Hold();
    ::SendMessageW(wnd, WM_KEYDOWN, VK_MULTIPLY, 0);
    ::SendMessageW(wnd, WM_KEYUP, VK_MULTIPLY, 0);
    ASSERT_TRUE(PumpUntil([&] { return hook.held >= 1; })) << "the late level is never read";
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(wnd)) << "the window is held by the late read";
    const HTREEITEM a = shelltest::TreeNode(wnd, top, L"a");
    ASSERT_NE(a, nullptr);
    hook.Release();

    // Every level opened, each shown under the one above, down to e.
    const auto branchOpened = [&] {
        HTREEITEM above = a;
        for (const wchar_t* name : {L"lateb", L"c", L"d", L"e"}) {
            const HTREEITEM next = shelltest::TreeNode(wnd, above, name);
            if (!next || !NodeExpanded(wnd, above)) return false;
            above = next;
        }
        return true;
    };
    EXPECT_TRUE(PumpUntil(branchOpened)) << "the opening stopped at the late level";
    EXPECT_GT(identities, 0) << "the guard against links asked nothing";
    EXPECT_EQ(identitiesOnWindowThread, 0);
    EXPECT_TRUE(NodeExpanded(wnd, top));
    const HTREEITEM c = shelltest::TreeNode(wnd, shelltest::TreeNode(wnd, a, L"lateb"), L"c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(TreeChildren(wnd, c), (Names{L"d", L"up"}));
    // up is lateb again, which is on the way down: shown, not opened.
    const HTREEITEM up = shelltest::TreeNode(wnd, c, L"up");
    ASSERT_NE(up, nullptr);
    shelltest::PumpFor(300);
    EXPECT_TRUE(TreeChildren(wnd, up).empty());
    EXPECT_FALSE(NodeExpanded(wnd, up));
    EXPECT_LT(::SendMessageW(wnd, TVM_GETCOUNT, 0, 0), 20);

    // Closing a node by hand drops what the opening had still to open below
    // it: the late folder is read but stays closed.
    auto* other = Placed<shell::TShellTree>(form, 200, 200);
    other->SetRootedAtFileSystemFolder(dir.File(L"top"));
    HWND otherWnd = other->GetHandle();
    const HTREEITEM otherTop = TreeRoot(otherWnd);
    const int held = hook.held;
    hook.Hold();
    other->ExpandNode(otherTop, true);
    ASSERT_TRUE(PumpUntil([&] { return hook.held == held + 1; }));
    const HTREEITEM otherA = shelltest::TreeNode(otherWnd, otherTop, L"a");
    ASSERT_NE(otherA, nullptr);
    ASSERT_TRUE(NodeExpanded(otherWnd, otherA));
    ::SendMessageW(otherWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(otherA));
    ::SendMessageW(otherWnd, WM_KEYDOWN, VK_SUBTRACT, 0);
    ::SendMessageW(otherWnd, WM_KEYUP, VK_SUBTRACT, 0);
    ASSERT_FALSE(NodeExpanded(otherWnd, otherA));
    hook.Release();
    const HTREEITEM otherLate = shelltest::TreeNode(otherWnd, otherA, L"lateb");
    ASSERT_NE(otherLate, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return shelltest::TreeNode(otherWnd, otherLate, L"c") != nullptr; }));
    EXPECT_FALSE(NodeExpanded(otherWnd, otherLate));

    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// A change notice in an opened folder of the tree reads it beside the
// window: while the read is held the window answers and the node is as it
// was; a second change meanwhile reads once more after; then the nodes
// found stay the same nodes, new ones come in the folder's order and gone
// ones go. A freed tree whose read is held is not reached when it ends.
TEST(ShellDiskChanges, ATreeReadsAChangedFolderBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"slowtop", L"slowtop\\a", L"slowtop\\c", L"slowtop\\e"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.File(L"slowtop"));
    HWND wnd = tree->GetHandle();
    const HTREEITEM root = TreeRoot(wnd);
    ASSERT_EQ(TreeChildren(wnd, root), (Names{L"a", L"c", L"e"}));
    const HTREEITEM a = shelltest::TreeNode(wnd, root, L"a");
    const HTREEITEM e = shelltest::TreeNode(wnd, root, L"e");
    shelltest::PumpFor(300);

    HeldTreeReads hook(L"slowtop");
    hook.Hold();
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"slowtop\\b").c_str(), nullptr));
    ASSERT_TRUE(::RemoveDirectoryW(dir.File(L"slowtop\\c").c_str()));
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    // A change told while the read runs (here asked for directly, the
    // notices off, so that only the read after the held one can show it).
    tree->SetAutomaticRefresh(false);
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"slowtop\\d").c_str(), nullptr));
    tree->RefreshNode(root, false);
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(wnd)) << "the window is held by the read";
    EXPECT_EQ(TreeChildren(wnd, root), (Names{L"a", L"c", L"e"}));
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, root) == (Names{L"a", L"b", L"d", L"e"}); }));
    shelltest::PumpFor(500);
    EXPECT_EQ(TreeChildren(wnd, root), (Names{L"a", L"b", L"d", L"e"}));
    EXPECT_EQ(shelltest::TreeNode(wnd, root, L"a"), a) << "a found node was made anew";
    EXPECT_EQ(shelltest::TreeNode(wnd, root, L"e"), e) << "a found node was made anew";
    EXPECT_EQ(hook.held, 2);

    // A direct refresh waits for a folder that answers at once.
    shell::TShellTree::ReadWaitMs = 5000;
    ASSERT_TRUE(::RemoveDirectoryW(dir.File(L"slowtop\\a").c_str()));
    tree->RefreshNode(root, false);
    EXPECT_EQ(TreeChildren(wnd, root), (Names{L"b", L"d", L"e"}));
    shell::TShellTree::ReadWaitMs = 0;

    auto* freed = Placed<shell::TShellTree>(form, 200, 200);
    freed->SetRootedAtFileSystemFolder(dir.File(L"slowtop"));
    ASSERT_TRUE(PumpUntil([&] { return TreeChildren(freed->GetHandle(), TreeRoot(freed->GetHandle())).size() == 3; }));
    const int held = hook.held;
    hook.Hold();
    freed->RefreshNode(TreeRoot(freed->GetHandle()), false);
    ASSERT_TRUE(PumpUntil([&] { return hook.held == held + 1; }));
    delete freed;
    hook.Release();
    ASSERT_TRUE(PumpUntil([&] { return hook.released == hook.held; }));
    shelltest::PumpFor(300);
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// Opening a node reads its folder beside the window: while the read is
// held the window answers, the node stays closed and the cursor over the
// tree shows it opening; it opens, filled in
// the folder's order, when the read comes in. A path selected through a
// level still being read is reached when the read comes in.
TEST(ShellDiskChanges, OpeningATreeNodeReadsBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"slowone", L"slowone\\y", L"slowone\\x", L"slowtwo", L"slowtwo\\inner"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM root = TreeRoot(wnd);
    ASSERT_EQ(TreeChildren(wnd, root), (Names{L"slowone", L"slowtwo"}));
    const HTREEITEM one = shelltest::TreeNode(wnd, root, L"slowone");

    HeldTreeReads hook(L"slow");
    hook.Hold();
    // Nothing lists the folder above on the window thread either: its last
    // access, set long ago, would move (the host keeps it while the folder
    // is only listed after it changed or once a day).
    const std::wstring above = dir.Path();
    const auto accessed = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ::GetFileAttributesExW(above.c_str(), GetFileExInfoStandard, &data);
        return (std::uint64_t(data.ftLastAccessTime.dwHighDateTime) << 32) | data.ftLastAccessTime.dwLowDateTime;
    };
    std::uint64_t longAgo = 0;
    {
        HANDLE h = ::CreateFileW(above.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        longAgo = accessed() - 3ull * 24 * 3600 * 10000000;
        FILETIME t{DWORD(longAgo), DWORD(longAgo >> 32)};
        ASSERT_TRUE(::SetFileTime(h, nullptr, &t, nullptr));
        ::CloseHandle(h);
    }
    ASSERT_EQ(accessed(), longAgo);
    ::SendMessageW(wnd, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(one));
    EXPECT_EQ(accessed(), longAgo) << "the folder above was listed on the window thread";
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(wnd)) << "the window is held by the read";
    EXPECT_TRUE(TreeChildren(wnd, one).empty());
    EXPECT_FALSE(NodeExpanded(wnd, one));
    // Meanwhile the cursor over the tree shows it opening.
    const HCURSOR busy = ::LoadCursorW(nullptr, IDC_APPSTARTING);
    const auto cursorOverTree = [&] {
        ::SendMessageW(wnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(wnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return ::GetCursor();
    };
    EXPECT_EQ(cursorOverTree(), busy);
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, one) == (Names{L"x", L"y"}) && NodeExpanded(wnd, one); }));
    EXPECT_NE(cursorOverTree(), busy);

    hook.Hold();
    tree->SetSelectedFolder(dir.File(L"slowtwo\\inner"));
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 2; }));
    EXPECT_NE(SelectedNodePath(tree), dir.File(L"slowtwo\\inner"));
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return SelectedNodePath(tree) == dir.File(L"slowtwo\\inner"); }));
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

}  // namespace

namespace {

// A folder on the desktop is shown twice by a desktop tree: among the
// desktop's own objects and below My Computer's drive. The node of an
// exact list is the one found, whichever of the two lies first in memory.
TEST(ShellDiskChanges, FindNodePrefersTheExactList)
{
    shell::TShellScope shellScope;
    const std::wstring desktop = shell::SpecialFolderPath(shell::SF_DESKTOPDIRECTORY);
    ASSERT_FALSE(desktop.empty());
    const std::wstring folder = FileIn(desktop, L"velmo-find-node");
    ::CreateDirectoryW(folder.c_str(), nullptr);
    struct TRemove {
        std::wstring path;
        ~TRemove() { ::RemoveDirectoryW(path.c_str()); }
    } remove{folder};

    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form);
    tree->SetRootedAt(shell::SF_DESKTOP);
    HWND wnd = tree->GetHandle();
    const HTREEITEM onDesktop = shelltest::TreeNode(wnd, TreeRoot(wnd), L"velmo-find-node");
    ASSERT_NE(onDesktop, nullptr);
    tree->SetPath(folder);  // opens the way down My Computer
    const HTREEITEM onDrive = reinterpret_cast<HTREEITEM>(::SendMessageW(wnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
    ASSERT_NE(onDrive, nullptr);
    ASSERT_NE(onDrive, onDesktop);

    auto listOf = [&](HTREEITEM Item) {
        TVITEMW tv{};
        tv.mask = TVIF_PARAM | TVIF_HANDLE;
        tv.hItem = Item;
        ::SendMessageW(wnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
        auto* node = dynamic_cast<shell::TShellTreeNode*>(reinterpret_cast<classlib::TObject*>(tv.lParam));
        return node ? shell::PidlClone(node->Absolute.get()) : shell::TPidl();
    };
    shell::TPidl shortList = listOf(onDesktop);
    shell::TPidl longList = listOf(onDrive);
    ASSERT_TRUE(shortList && longList);
    ASSERT_NE(shell::PidlItemCount(shortList.get()), shell::PidlItemCount(longList.get()));
    EXPECT_EQ(tree->FindNode(shortList.get()), onDesktop);
    EXPECT_EQ(tree->FindNode(longList.get()), onDrive);
}

}  // namespace

// The desktop folder, counting the calls made on the window thread that
// make the shell bind folders below Top (an absolute list, TopPath its
// path): a bind of a list below it, a comparison of two such lists (the
// desktop compares them level by level, binding each level they share),
// and a parse of a path below it (each of its folders is bound). Every
// call goes on to the real desktop.
class TCountingDesktop : public shelltest::TForwardingFolder {
public:
    TCountingDesktop(IShellFolder* Real, const std::wstring& TopPath)
        : TForwardingFolder(Real), top(shell::PathToPidl(nullptr, TopPath)), topPath(TopPath)
    {
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND w, IBindCtx* c, LPWSTR n, ULONG* e, PIDLIST_RELATIVE* p,
                                               ULONG* a) override
    {
        if (n && ::CompareStringOrdinal(n, int(std::min(std::wcslen(n), topPath.size())), topPath.c_str(),
                                        int(topPath.size()), TRUE) == CSTR_EQUAL)
            Count(parses);
        return real_->ParseDisplayName(w, c, n, e, p, a);
    }
    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE p, IBindCtx* c, REFIID i, void** o) override
    {
        if (Below(p)) {
            Count(binds);
            ++anyThreadBinds;
        }
        if (!refused.empty()) {
            // On any thread: the folder at refused cannot be opened.
            wchar_t path[MAX_PATH] = {};
            if (::SHGetPathFromIDListW(p, path) && ::lstrcmpiW(path, refused.c_str()) == 0) {
                if (o) *o = nullptr;
                return E_FAIL;
            }
        }
        return real_->BindToObject(p, c, i, o);
    }
    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM d, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override
    {
        if (Below(a) && Below(b)) Count(compares);
        return real_->CompareIDs(d, a, b);
    }

    // On the window thread.
    std::atomic<int> binds{0}, compares{0}, parses{0};
    // Binds of the test's folders on every thread.
    std::atomic<int> anyThreadBinds{0};
    // A folder no bind opens (set before the desktop is swapped in).
    std::wstring refused;

private:
    void Count(std::atomic<int>& Calls)
    {
        if (::GetCurrentThreadId() == window) ++Calls;
    }
    bool Below(LPCITEMIDLIST List) const
    {
        const int n = shell::PidlItemCount(top.get());
        if (shell::PidlItemCount(List) <= n) return false;
        const shell::TPidl head = shell::PidlCopyFirst(List, n);
        return shell::PidlSameBytes(head.get(), top.get());
    }
    const shell::TPidl top;
    const std::wstring topPath;
    const DWORD window = ::GetCurrentThreadId();
};

// A folder chosen in another control (the tree, through their link), or
// reached by the list's history, is bound beside the window as it is read:
// neither the list nor its history makes the shell bind it on the window
// thread. While the read is held the window answers; the list fills, with
// the folder's path, when the read comes in. A chosen file, which is no
// folder, leaves the list empty and without a path.
TEST(ShellDiskChanges, AFolderChosenElsewhereIsBoundBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"chosen", L"other"}) ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    for (const wchar_t* name : {L"chosen\\a.txt", L"chosen\\b.txt", L"other\\c.txt", L"file.txt"})
        MakeFile(dir.File(name));
    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    int populated = 0;
    list->OnPopulated = classlib::TNotifyEvent::FromFunction([](void* c, classlib::TObject*) { ++*static_cast<int*>(c); },
                                                             &populated);
    list->SetPath(dir.File(L"other"));
    ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"c.txt"}; }));

    const shell::TPidl chosen = shell::PathToPidl(nullptr, dir.File(L"chosen"));
    const shell::TPidl file = shell::PathToPidl(nullptr, dir.File(L"file.txt"));
    ASSERT_NE(chosen, nullptr);
    ASSERT_NE(file, nullptr);
    TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
    IShellFolder* real = shell::SwapDesktopFolder(&desktop);
    classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
    HeldReads hook(L"\\chosen\\");
    hook.Hold();
    list->FolderChanged(chosen.get());
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(list->GetHandle())) << "the window is held by the read";
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"b.txt"}); }));
    EXPECT_EQ(list->GetPath(), dir.File(L"chosen\\"));

    list->HistoryStep(-1);
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"c.txt"}; }));
    EXPECT_EQ(list->GetPath(), dir.File(L"other\\"));
    list->HistoryStep(1);
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"b.txt"}); }));
    EXPECT_EQ(desktop.binds, 0) << "the window thread bound folders";
    EXPECT_EQ(desktop.compares, 0) << "the window thread compared lists through their folders";
    EXPECT_EQ(desktop.parses, 0) << "the window thread parsed the folder's path";

    const int before = populated;
    list->FolderChanged(file.get());
    EXPECT_TRUE(PumpUntil([&] { return populated > before; }));
    EXPECT_EQ(list->GetItems()->GetCount(), 0);
    EXPECT_EQ(list->GetPath(), L"");
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// A path given to the tree is parsed beside the window, as its folders are
// read: while the parse is held the window answers, the selection is as it
// was (the tree answers the path given), and the path is selected when the
// parse comes in, the walk down
// finding each level by the nodes' paths (a parsed list need not match the
// read's byte for byte, and comparing through the folder binds it). A node
// chosen meanwhile wins over a held parse; a path that cannot be parsed
// selects nothing.
TEST(ShellDiskChanges, APathGivenToTheTreeIsParsedBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"a", L"a\\target", L"b", L"b\\target2"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM root = TreeRoot(wnd);
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(root));
    ASSERT_TRUE(PumpUntil([&] { return tree->GetPath() == dir.Path(); }));

    TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
    IShellFolder* real = shell::SwapDesktopFolder(&desktop);
    classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
    HeldTreeReads hook(L"TARGET");
    hook.Hold();
    // Spelled in another case, as a user may type it: the parsed list
    // then differs from the read's.
    tree->SetSelectedFolder(dir.Path() + L"\\A\\TARGET");
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(wnd)) << "the window is held by the parse";
    EXPECT_EQ(SelectedNodePath(tree), dir.Path());
    EXPECT_EQ(tree->GetPath(), dir.Path() + L"\\A\\TARGET");
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return tree->GetPath() == dir.File(L"a\\target"); }));

    hook.Hold();
    tree->SetSelectedFolder(dir.File(L"b\\TARGET2"));
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 2; }));
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(root));
    ASSERT_TRUE(PumpUntil([&] { return tree->GetPath() == dir.Path(); }));
    hook.Release();
    ASSERT_TRUE(PumpUntil([&] { return hook.released == 2; }));
    shelltest::PumpFor(500);
    EXPECT_EQ(tree->GetPath(), dir.Path()) << "a parse the user overtook still moved the selection";

    tree->SetSelectedFolder(dir.File(L"missing\\TARGET3"));
    ASSERT_TRUE(PumpUntil([&] { return hook.released == 3; }));
    shelltest::PumpFor(300);
    EXPECT_EQ(tree->GetPath(), dir.Path());
    EXPECT_EQ(desktop.parses, 0) << "the window thread parsed the path";
    EXPECT_EQ(desktop.binds, 0) << "the walk down bound the folders on its way";
    EXPECT_EQ(desktop.compares, 0) << "the walk down compared lists through their folders";
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// A tree rooted at a folder other than the desktop makes its root beside
// the window: while the folder is held the window answers and the tree
// shows what it showed; the root comes in, opened, when it answers. A path given
// meanwhile is walked down to once the root is in.
TEST(ShellDiskChanges, ATreesRootIsMadeBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"slowroot", L"slowroot\\a", L"slowroot\\a\\inner", L"slowroot\\b"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    HWND wnd = tree->GetHandle();
    TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
    IShellFolder* real = shell::SwapDesktopFolder(&desktop);
    classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
    {
        HeldTreeReads hook(L"slowroot");
        hook.Hold();
        const HTREEITEM before = TreeRoot(wnd);
        tree->SetRootedAtFileSystemFolder(dir.File(L"slowroot"));
        ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
        EXPECT_TRUE(shelltest::AnswersFromAnotherThread(wnd)) << "the window is held by the root";
        EXPECT_EQ(TreeRoot(wnd), before) << "the tree did not show what it showed until the root came";
        EXPECT_EQ(tree->GetRootedAtFileSystemFolder(), dir.File(L"slowroot"));
        tree->SetSelectedFolder(dir.File(L"slowroot\\a\\inner"));
        hook.Release();
        EXPECT_TRUE(PumpUntil([&] { return SelectedNodePath(tree) == dir.File(L"slowroot\\a\\inner"); }));
        const HTREEITEM root = TreeRoot(wnd);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(TreeChildren(wnd, root), (Names{L"a", L"b"}));
        EXPECT_EQ(hook.onWindowThread, 0);
        EXPECT_EQ(hook.timedOut, 0);
    }
    EXPECT_EQ(desktop.parses, 0) << "the window thread parsed the root's path";
    EXPECT_EQ(desktop.binds, 0) << "the window thread bound the root's folders";
}

// With error messages on, a folder the user selects is opened beside the
// window: one that does not answer is let in, and the selection goes back
// when it then cannot be opened; one that answers at once and cannot be
// opened is not selected at all. The window thread binds neither.
TEST(ShellDiskChanges, AFolderSelectedWithErrorMessagesIsOpenedBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"first", L"slowsecond"}) ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetOption(shell::soShowErrorMessages, true);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM root = TreeRoot(wnd);
    ASSERT_EQ(TreeChildren(wnd, root), (Names{L"first", L"slowsecond"}));
    const HTREEITEM first = shelltest::TreeNode(wnd, root, L"first");
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
    ASSERT_TRUE(PumpUntil([&] { return tree->GetPath() == dir.File(L"first"); }));
    ::SetFocus(wnd);

    TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
    desktop.refused = dir.File(L"slowsecond");
    IShellFolder* real = shell::SwapDesktopFolder(&desktop);
    classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
    auto down = [&] {
        ::SendMessageW(wnd, WM_KEYDOWN, VK_DOWN, 0);
        ::SendMessageW(wnd, WM_KEYUP, VK_DOWN, 0);
    };
    {
        HeldTreeReads hook(L"slowsecond");
        hook.Hold();
        down();
        ASSERT_TRUE(PumpUntil([&] { return hook.held >= 1; }));
        EXPECT_TRUE(shelltest::AnswersFromAnotherThread(wnd)) << "the window is held by the opening";
        EXPECT_TRUE(PumpUntil([&] { return tree->GetPath() == dir.File(L"slowsecond"); }))
            << "a folder that does not answer was not let in";
        hook.Release();
        EXPECT_TRUE(PumpUntil([&] { return tree->GetPath() == dir.File(L"first"); }))
            << "the selection stayed on a folder that cannot be opened";
        EXPECT_EQ(hook.onWindowThread, 0);
        EXPECT_EQ(hook.timedOut, 0);
    }
    shell::TShellTree::ReadWaitMs = 5000;
    classlib::TOnExit waitBack([] { shell::TShellTree::ReadWaitMs = 500; });
    down();
    shelltest::PumpFor(200);
    EXPECT_EQ(tree->GetPath(), dir.File(L"first")) << "a folder that cannot be opened was selected";
    EXPECT_EQ(desktop.binds, 0) << "the window thread opened the selected folder";
}

// A path given to the list is parsed beside the window, as its folder is
// then bound and read: while the parse is held the window answers, nothing
// of the folder shown before stays and Path answers the text given; the
// folder fills when the parse comes in, its path the text given. A folder
// shown meanwhile (another path, a list) wins over a held parse; a path that
// cannot be parsed raises when its parse is in at once, and leaves the
// folder shown and its items as they were when it comes in late; a freed
// list is not reached by its parse.
TEST(ShellDiskChanges, APathGivenToTheListIsParsedBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"target", L"target2", L"other", L"third"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    for (const wchar_t* name : {L"target\\a.txt", L"target\\b.txt", L"other\\c.txt", L"third\\d.txt"})
        MakeFile(dir.File(name));
    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    list->SetPath(dir.File(L"other"));
    ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"c.txt"}; }));
    const shell::TPidl third = shell::PathToPidl(nullptr, dir.File(L"third"));
    const shell::TPidl other = shell::PathToPidl(nullptr, dir.File(L"other"));
    ASSERT_NE(third, nullptr);
    ASSERT_NE(other, nullptr);

    TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
    IShellFolder* real = shell::SwapDesktopFolder(&desktop);
    classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
    // Only the parses: the folders' own reads go by their found paths,
    // spelled as on disk.
    HeldReads hook(L"TARGET");
    hook.Hold();
    const std::wstring given = dir.File(L"TARGET");
    list->SetPath(given);
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(list->GetHandle())) << "the window is held by the parse";
    EXPECT_EQ(shelltest::SortedCaptions(list), Names{L"c.txt"}) << "the folder shown before went";
    EXPECT_EQ(list->GetPath(), given + L"\\");
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"b.txt"}); }));
    EXPECT_EQ(list->GetPath(), given + L"\\");
    EXPECT_EQ(desktop.parses, 0) << "the window thread parsed the path";
    EXPECT_EQ(desktop.binds, 0) << "the window thread bound the folder";

    // Overtaken by another path, a folder chosen in a linked control, a
    // folder's list.
    const std::vector<std::pair<std::function<void()>, Names>> overtakers{
        {[&] { list->SetPath(dir.File(L"other")); }, Names{L"c.txt"}},
        {[&] { list->FolderChanged(other.get()); }, Names{L"c.txt"}},
        {[&] { list->OpenFolderPidl(third.get()); }, Names{L"d.txt"}},
    };
    for (const auto& [overtake, names] : overtakers) {
        const int held = hook.held;
        hook.Hold();
        list->SetPath(dir.File(L"TARGET2"));
        ASSERT_TRUE(PumpUntil([&] { return hook.held == held + 1; }));
        overtake();
        ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == names; }));
        const std::wstring path = list->GetPath();
        hook.Release();
        ASSERT_TRUE(PumpUntil([&] { return hook.released == held + 1; }));
        shelltest::PumpFor(500);
        EXPECT_EQ(shelltest::SortedCaptions(list), names) << "an overtaken parse still showed its folder";
        EXPECT_EQ(list->GetPath(), path);
    }
    EXPECT_EQ(list->GetPath(), dir.File(L"third\\"));

    // Given quickly, the caller waiting for the parse.
    shell::TShellList::FillReadWaitMs = 10000;
    EXPECT_THROW(list->SetPath(dir.File(L"missing")), shell::EShFolderObjectError);
    EXPECT_THROW(list->SetPath(dir.File(L"third\\d.txt")), shell::EShFolderObjectError) << "a file shown as a folder";
    shell::TShellList::FillReadWaitMs = 0;
    EXPECT_EQ(shelltest::SortedCaptions(list), Names{L"d.txt"});
    EXPECT_EQ(list->GetPath(), dir.File(L"third\\"));

    const int held = hook.held;
    hook.Hold();
    EXPECT_NO_THROW(list->SetPath(dir.File(L"missing\\TARGET3")));
    ASSERT_TRUE(PumpUntil([&] { return hook.held == held + 1; }));
    EXPECT_EQ(shelltest::SortedCaptions(list), Names{L"d.txt"});
    EXPECT_EQ(list->GetPath(), dir.File(L"missing\\TARGET3\\"));
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return list->GetPath() == dir.File(L"third\\"); })) << "a failed parse left its path";
    EXPECT_EQ(shelltest::SortedCaptions(list), Names{L"d.txt"});

    hook.Hold();
    auto* freed = Placed<shell::TShellList>(form, 0, 300);
    freed->SetPath(given);
    ASSERT_TRUE(PumpUntil([&] { return hook.held == held + 2; }));
    delete freed;
    hook.Release();
    ASSERT_TRUE(PumpUntil([&] { return hook.released == held + 2; }));
    shelltest::PumpFor(300);
    EXPECT_EQ(desktop.parses, 0) << "the window thread parsed the path";
    EXPECT_EQ(desktop.binds, 0) << "the window thread bound the folder";
    EXPECT_EQ(desktop.compares, 0) << "the window thread compared lists through their folders";
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// A folder opened in the list (Enter, a double click, the open verb), the
// folder above (Backspace), or a link to a folder, is bound beside the
// window as a folder chosen elsewhere: while its read is held the window answers, and the list fills
// with the folder's files, under its path, when the read comes in.
TEST(ShellDiskChanges, AFolderOrLinkOpenedInTheListIsBoundBesideTheWindow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"slowsub", L"slowsub\\slowdeep", L"slowlinked"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    MakeFile(dir.File(L"slowsub\\a.txt"));
    MakeFile(dir.File(L"slowlinked\\b.txt"));
    ASSERT_EQ(shelltest::SaveShellLink(dir.File(L"to linked.lnk"), dir.File(L"slowlinked")), S_OK);
    HostForm form;
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    list->SetPath(dir.Path());
    const auto select = [&](const std::wstring& Prefix) {
        for (int i = 0; i < list->GetItems()->GetCount(); ++i)
            if (list->GetItems()->GetItem(i)->GetCaption().rfind(Prefix, 0) == 0) {
                list->SetItemIndex(i);
                return true;
            }
        return false;
    };
    ASSERT_TRUE(select(L"slowsub"));

    TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
    IShellFolder* real = shell::SwapDesktopFolder(&desktop);
    classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
    HeldReads hook(L"slow");
    hook.Hold();
    EXPECT_TRUE(list->ExecuteVerb(L"open"));
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(list->GetHandle())) << "the window is held by the folder's bind";
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"slowdeep"}); }));
    EXPECT_EQ(list->GetPath(), dir.File(L"slowsub") + L"\\");
    // Up again (Backspace) from a folder below.
    ASSERT_TRUE(select(L"slowdeep"));
    EXPECT_TRUE(list->ExecuteVerb(L"open"));
    ASSERT_TRUE(PumpUntil([&] { return list->GetPath() == dir.File(L"slowsub\\slowdeep") + L"\\"; }));
    const int up = hook.held;
    hook.Hold();
    list->NavigateUp();
    ASSERT_TRUE(PumpUntil([&] { return hook.held == up + 1; }));
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(list->GetHandle())) << "the window is held by the folder above";
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"slowdeep"}); }));
    EXPECT_EQ(list->GetPath(), dir.File(L"slowsub") + L"\\");

    list->SetPath(dir.Path());
    ASSERT_TRUE(PumpUntil([&] { return select(L"to linked"); }));
    const int link = hook.held;
    hook.Hold();
    EXPECT_TRUE(list->ExecuteVerb(L"open"));
    ASSERT_TRUE(PumpUntil([&] { return hook.held == link + 1; }));
    EXPECT_TRUE(shelltest::AnswersFromAnotherThread(list->GetHandle())) << "the window is held by the link's target";
    hook.Release();
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"b.txt"}; }));
    EXPECT_EQ(list->GetPath(), dir.File(L"slowlinked") + L"\\");
    EXPECT_EQ(desktop.parses, 0) << "the window thread parsed the link's target";
    EXPECT_EQ(desktop.binds, 0) << "the window thread bound the folder opened";
    EXPECT_EQ(hook.onWindowThread, 0);
    EXPECT_EQ(hook.timedOut, 0);
}

// A change the folder watch sees in an opened folder is found in the tree
// by the folder's path: the changed folder's list (its time changed with
// it) need not match its node's, and finding the node through the folder
// above would bind it on the window thread. So in a tree rooted at the
// desktop, above the folder, or at a folder above it (whose own place is
// then decided by paths too).
TEST(ShellDiskChanges, AChangeSeenByTheWatchIsFoundByItsPath)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"top", L"top\\mid", L"top\\mid\\changed", L"top\\mid\\changed\\old"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    // Rooted at the desktop (as the program roots it), above the folder,
    // at the folder.
    for (const int rooted : {0, 1, 2}) {
        SCOPED_TRACE(rooted);
        auto* tree = Placed<shell::TShellTree>(form, 0, 200);
        classlib::TOnExit freed([tree] { delete tree; });
        HWND wnd = tree->GetHandle();
        HTREEITEM node = nullptr;
        if (rooted == 0) {
            tree->SetSelectedFolder(dir.File(L"top\\mid\\changed"));
            ASSERT_TRUE(PumpUntil([&] { return tree->GetPath() == dir.File(L"top\\mid\\changed"); }));
            node = reinterpret_cast<HTREEITEM>(::SendMessageW(wnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
        } else {
            tree->SetRootedAtFileSystemFolder(rooted == 2 ? dir.File(L"top") : dir.Path());
            node = TreeRoot(wnd);
            for (const wchar_t* name : {L"top", L"mid", L"changed"}) {
                if (rooted == 2 && std::wstring(name) == L"top") continue;
                node = shelltest::TreeNode(wnd, node, name);
                ASSERT_NE(node, nullptr) << name;
                tree->ExpandNode(node, false);
            }
        }
        tree->ExpandNode(node, false);
        Names children = TreeChildren(wnd, node);
        ASSERT_FALSE(children.empty());
        shelltest::PumpFor(300);

        TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
        IShellFolder* real = shell::SwapDesktopFolder(&desktop);
        classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
        const std::wstring added = L"new" + std::to_wstring(rooted);
        ASSERT_TRUE(::CreateDirectoryW(dir.File(L"top\\mid\\changed\\" + added).c_str(), nullptr));
        children.push_back(added);
        std::sort(children.begin(), children.end());
        EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, node) == children; }));
        EXPECT_EQ(desktop.binds, 0) << "the window thread bound a folder to find the changed one";
        EXPECT_EQ(desktop.compares, 0) << "the window thread compared lists through their folders";
    }
}

// A folder renamed in the tree is read under its new name, whether it was
// open or closed when renamed; a shown folder that cannot be listed for a
// moment (moved away, as a share that drops) leaves the list as it was.
TEST(ShellDiskChanges, ARenamedOrUnreachableFolderKeepsItsContents)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"A", L"A\\sub1", L"A\\sub2", L"C", L"C\\x"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM a = shelltest::TreeNode(wnd, TreeRoot(wnd), L"A");
    const HTREEITEM c = shelltest::TreeNode(wnd, TreeRoot(wnd), L"C");
    ASSERT_TRUE(a && c);
    tree->ExpandNode(a, false);
    ASSERT_TRUE(PumpUntil([&] { return TreeChildren(wnd, a) == (Names{L"sub1", L"sub2"}); }));
    tree->ExpandNode(c, false);
    ASSERT_TRUE(PumpUntil([&] { return TreeChildren(wnd, c) == Names{L"x"}; }));
    ::SendMessageW(wnd, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(c));

    ASSERT_TRUE(tree->RenameNode(a, L"B"));
    const HTREEITEM b = shelltest::TreeNode(wnd, TreeRoot(wnd), L"B");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, b) == (Names{L"sub1", L"sub2"}); }));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"B\\sub3").c_str(), nullptr));
    tree->RefreshNode(b, false);
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, b) == (Names{L"sub1", L"sub2", L"sub3"}); }));
    ASSERT_TRUE(tree->RenameNode(c, L"D"));
    const HTREEITEM d = shelltest::TreeNode(wnd, TreeRoot(wnd), L"D");
    ASSERT_NE(d, nullptr);
    tree->ExpandNode(d, false);
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, d) == Names{L"x"}; }));

    auto* list = Placed<shell::TShellList>(form, 200, 300);
    list->SetPath(dir.File(L"B"));
    ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"sub1", L"sub2", L"sub3"}); }));
    list->UpdateContents();
    ASSERT_TRUE(list->WaitForFill(5000));
    ASSERT_TRUE(::MoveFileW(dir.File(L"B").c_str(), dir.File(L"away").c_str()));
    classlib::TOnExit back([&] { ::MoveFileW(dir.File(L"away").c_str(), dir.File(L"B").c_str()); });
    list->UpdateContents();
    EXPECT_TRUE(list->WaitForFill(5000));
    EXPECT_EQ(shelltest::SortedCaptions(list), (Names{L"sub1", L"sub2", L"sub3"})) << "a folder that cannot be listed showed empty";
}

// A folder renamed keeps its contents on every road: edited in place in
// the tree while open and selected (the linked list showing it), while a
// read of the folder above, started before, is still under way, while
// closed, while open but not selected, before it was ever read; edited in
// place in the list while the tree shows it open; renamed by another
// program. The renamed node shows its children, also when opened again.
TEST(ShellDiskChanges, AFolderRenamedOnAnyRoadKeepsItsContents)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    enum TRoad { TreeOpenSelected, TreeAboveBeingRead, TreeClosed, TreeOpenNotSelected, TreeNeverRead, InTheList, Outside };
    struct TCase {
        TRoad Road;
        const wchar_t* From;
        const wchar_t* To;
    };
    const TCase cases[] = {{TreeOpenSelected, L"A", L"B"},    {TreeAboveBeingRead, L"G", L"H"},
                           {TreeClosed, L"C", L"D"},          {TreeOpenNotSelected, L"E", L"F"},
                           {TreeNeverRead, L"N", L"Q"},       {InTheList, L"L", L"M"},
                           {Outside, L"O", L"P"}};
    for (const TCase& c : cases)
        for (const wchar_t* sub : {L"", L"\\one", L"\\two", L"\\one\\deep"})
            ASSERT_TRUE(::CreateDirectoryW(dir.File(std::wstring(c.From) + sub).c_str(), nullptr));
    shelltest::LinkedHost host;
    shell::TShellTree* tree = host.tree;
    shell::TShellList* list = host.list;
    tree->SetBounds(0, 0, 200, 300);
    list->SetBounds(200, 0, 300, 300);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM root = TreeRoot(wnd);
    auto select = [&](HTREEITEM Item) { ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Item)); };
    auto expanded = [&](HTREEITEM Item) {
        return (::SendMessageW(wnd, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(Item), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
    };
    // A user's edit of the node's name, ended with Enter.
    auto editTree = [&](HTREEITEM Item, const wchar_t* Name) {
        auto edit = reinterpret_cast<HWND>(::SendMessageW(wnd, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(Item)));
        ASSERT_NE(edit, nullptr);
        ::SetWindowTextW(edit, Name);
        ::SendMessageW(wnd, TVM_ENDEDITLABELNOW, FALSE, 0);
    };
    auto editList = [&](const wchar_t* From, const wchar_t* Name) {
        int index = -1;
        for (int i = 0; i < list->GetItems()->GetCount(); ++i)
            if (list->GetItems()->GetItem(i)->GetCaption() == From) index = i;
        ASSERT_GE(index, 0) << "the list does not show " << From;
        auto edit = reinterpret_cast<HWND>(::SendMessageW(list->GetHandle(), LVM_EDITLABELW, WPARAM(index), 0));
        ASSERT_NE(edit, nullptr);
        ::SetWindowTextW(edit, Name);
        ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    };
    const Names contents{L"one", L"two"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.From);
        HTREEITEM node = shelltest::TreeNode(wnd, root, c.From);
        ASSERT_NE(node, nullptr);
        if (c.Road != TreeNeverRead) {
            tree->ExpandNode(node, false);
            ASSERT_TRUE(PumpUntil([&] { return TreeChildren(wnd, node) == contents; }));
        }
        if (c.Road == TreeClosed) ::SendMessageW(wnd, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(node));
        const bool selected = c.Road == TreeOpenSelected || c.Road == TreeAboveBeingRead || c.Road == TreeClosed;
        select(selected ? node : root);
        if (selected)
            ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == contents; }));
        else
            ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list).size() == std::size(cases); }));
        if (c.Road == TreeAboveBeingRead) {
            // A read of the folder above ends before the rename and is
            // taken after it: its end is seen in the queue, not served.
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            const DWORD wait = std::exchange(shell::TShellTree::ReadWaitMs, 0);
            tree->RefreshNode(root, false);
            shell::TShellTree::ReadWaitMs = wait;
            const DWORD start = ::GetTickCount();
            while (!::PeekMessageW(&msg, nullptr, shell::kTreeReadMessage, shell::kTreeReadMessage, PM_NOREMOVE) &&
                   ::GetTickCount() - start < 5000)
                ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_POSTMESSAGE);
        }
        switch (c.Road) {
        case InTheList: editList(c.From, c.To); break;
        case Outside: ASSERT_TRUE(::MoveFileW(dir.File(c.From).c_str(), dir.File(c.To).c_str())); break;
        default: editTree(node, c.To); break;
        }
        ASSERT_TRUE(::GetFileAttributesW(dir.File(c.To).c_str()) != INVALID_FILE_ATTRIBUTES) << "not renamed";
        ASSERT_TRUE(PumpUntil([&] { return (node = shelltest::TreeNode(wnd, root, c.To)) != nullptr; }, 10000));
        if (selected) EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == contents; })) << "the list";
        // A node renamed in place in the tree stays as open as it was.
        if (c.Road == TreeOpenSelected || c.Road == TreeAboveBeingRead || c.Road == TreeOpenNotSelected)
            EXPECT_TRUE(PumpUntil([&] { return expanded(node); })) << "closed";
        else
            tree->ExpandNode(node, false);
        EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, node) == contents; }))
            << "shows " << TreeChildren(wnd, node).size() << " children";
        // And once more, closed and opened again.
        ::SendMessageW(wnd, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(node));
        tree->ExpandNode(node, false);
        EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, node) == contents; }));
        const HTREEITEM one = shelltest::TreeNode(wnd, node, L"one");
        ASSERT_NE(one, nullptr);
        tree->ExpandNode(one, false);
        EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, one) == Names{L"deep"}; }));
    }
}

// What a bind learnt of a folder (its class, its path) goes with it when it
// is renamed, in the tree, in the list, or by another program that tells
// the shell: a folder of another class made in its place under the old
// name is shown as that class shows it. Here the new folder's settings
// file makes it the computer's folder, which lists the drives.
TEST(ShellDiskChanges, AFolderInTheOldPlaceOfARenamedOneIsBoundAfresh)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir, outside;
    enum TRoad { Tree, List, Notice };
    for (const TRoad road : {Tree, List, Notice}) {
        SCOPED_TRACE(road == Tree ? "renamed in the tree" : road == List ? "renamed in the list" : "a notice");
        const std::wstring old = dir.File(L"X" + std::to_wstring(road));
        const std::wstring renamed = dir.File(L"Y" + std::to_wstring(road));
        ASSERT_TRUE(::CreateDirectoryW(old.c_str(), nullptr));
        MakeFile(old + L"\\a.txt");
        HostForm form;
        auto* tree = Placed<shell::TShellTree>(form, 0, 200);
        auto* list = Placed<shell::TShellList>(form, 200, 300);
        // Only the notices' road hears of the rename through the notifier.
        tree->SetAutomaticRefresh(road == Notice);
        list->SetAutomaticRefresh(road == Notice);
        tree->SetRootedAtFileSystemFolder(dir.Path());
        list->SetPath(old);
        ASSERT_TRUE(list->WaitForFill(5000));
        ASSERT_EQ(shelltest::SortedCaptions(list), Names{L"a.txt"});
        list->SetPath(dir.Path());
        ASSERT_TRUE(list->WaitForFill(5000));
        const std::wstring name = classlib::ExtractFileName(old);
        switch (road) {
        case Tree: {
            HWND wnd = tree->GetHandle();
            const HTREEITEM node = shelltest::TreeNode(wnd, TreeRoot(wnd), name);
            ASSERT_NE(node, nullptr);
            ASSERT_TRUE(tree->RenameNode(node, classlib::ExtractFileName(renamed)));
            break;
        }
        case List: {
            const Names shown = shelltest::Captions(list);
            const auto at = std::find(shown.begin(), shown.end(), name);
            ASSERT_NE(at, shown.end());
            ASSERT_TRUE(list->RenameItem(int(at - shown.begin()), classlib::ExtractFileName(renamed)));
            break;
        }
        case Notice: {
            ASSERT_TRUE(::MoveFileW(old.c_str(), renamed.c_str()));
            ::SHChangeNotify(SHCNE_RENAMEFOLDER, SHCNF_PATHW | SHCNF_FLUSH, old.c_str(), renamed.c_str());
            // The notice is taken once the tree shows the new name: before
            // that, the old node still has the old name, and a look for it
            // would find the renamed folder's node (a busy machine delivers
            // notices late).
            HWND wnd = tree->GetHandle();
            const std::wstring newName = classlib::ExtractFileName(renamed);
            ASSERT_TRUE(PumpUntil([&] { return shelltest::TreeNode(wnd, TreeRoot(wnd), newName) != nullptr; }, 30000));
            break;
        }
        }
        ASSERT_NE(::GetFileAttributesW(renamed.c_str()), INVALID_FILE_ATTRIBUTES);
        // The new folder is made whole beside the tree's root and then moved
        // in: the watch never sees it as a plain folder on the way.
        const std::wstring made = outside.File(name);
        ASSERT_TRUE(::CreateDirectoryW(made.c_str(), nullptr));
        {
            HANDLE h = ::CreateFileW((made + L"\\desktop.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            const char text[] = "[.ShellClassInfo]\r\nCLSID={20D04FE0-3AEA-1069-A2D8-08002B30309D}\r\n";
            DWORD written = 0;
            ::WriteFile(h, text, sizeof(text) - 1, &written, nullptr);
            ::CloseHandle(h);
        }
        ASSERT_TRUE(::SetFileAttributesW(made.c_str(), FILE_ATTRIBUTE_SYSTEM));
        ASSERT_TRUE(::MoveFileW(made.c_str(), old.c_str()));
        HWND wnd = tree->GetHandle();
        tree->RefreshNode(TreeRoot(wnd), false);
        HTREEITEM node = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (node = shelltest::TreeNode(wnd, TreeRoot(wnd), name)) != nullptr; }));
        tree->ExpandNode(node, false);
        EXPECT_TRUE(PumpUntil([&] { return !TreeChildren(wnd, node).empty(); }))
            << "opened as the folder it replaced";
    }
}

// Keys typed while a node opens late act as they would have had its read
// come in time: Right, then Down Down at once, go into the folder being
// opened, not past it.
TEST(ShellDiskChanges, KeysTypedWhileANodeOpensActWhenItHasOpened)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"a", L"late", L"late\\one", L"late\\two", L"z"})
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM late = shelltest::TreeNode(wnd, TreeRoot(wnd), L"late");
    ASSERT_NE(late, nullptr);
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(late));
    HeldReads hook(L"\\late", shell::TShellTree::FolderReadHook, shell::TShellTree::ReadWaitMs);
    hook.Hold();
    for (WPARAM key : {VK_RIGHT, VK_DOWN, VK_DOWN}) ::SendMessageW(wnd, WM_KEYDOWN, key, 0);
    ASSERT_TRUE(PumpUntil([&] { return hook.held == 1; }));
    hook.Release();
    auto selected = [&] {
        return reinterpret_cast<HTREEITEM>(::SendMessageW(wnd, TVM_GETNEXTITEM, TVGN_CARET, 0));
    };
    EXPECT_TRUE(PumpUntil([&] { return selected() && selected() == shelltest::TreeNode(wnd, late, L"two"); }));
    EXPECT_EQ(shelltest::TreeText(wnd, selected()), L"two");
}

// Once a folder has been read, the commands on its objects bind nothing on
// the window thread (a bind looks into the folder, seconds on a slow
// share): the tree's verbs and rename of a node, which go through the
// node's folder, its lookup of a child by its list, and the list's paste.
TEST(ShellDiskChanges, CommandsInAFolderReadBindNothingOnTheWindowThread)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"f", L"f\\c", L"f\\d"}) ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    MakeFile(dir.File(L"f\\x.txt"));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM f = shelltest::TreeNode(wnd, TreeRoot(wnd), L"f");
    ASSERT_NE(f, nullptr);
    const shell::TPidl d = shell::PathToPidl(nullptr, dir.File(L"f\\d"));
    ASSERT_TRUE(d);
    const shell::TPidl dItem = shell::PidlGetLastItem(d.get());
    TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
    IShellFolder* real = shell::SwapDesktopFolder(&desktop);
    classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
    tree->ExpandNode(f, false);
    ASSERT_TRUE(PumpUntil([&] { return TreeChildren(wnd, f) == (Names{L"c", L"d"}); }));
    auto* list = Placed<shell::TShellList>(form, 200, 300);
    list->SetPath(dir.File(L"f"));
    ASSERT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"c", L"d", L"x.txt"}); }));
    shelltest::PumpFor(200);
    EXPECT_EQ(desktop.binds, 0) << "the opening and the fill";

    const HTREEITEM c = shelltest::TreeNode(wnd, f, L"c");
    ASSERT_NE(c, nullptr);
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(c));
    tree->ExecuteVerb(L"no-such-verb");
    EXPECT_EQ(desktop.binds, 0) << "a verb of a node";
    EXPECT_TRUE(tree->RenameNode(c, L"c2"));
    EXPECT_EQ(desktop.binds, 0) << "a node's rename";
    EXPECT_EQ(tree->FindChildByPidl(f, dItem.get()), shelltest::TreeNode(wnd, f, L"d"));
    EXPECT_EQ(desktop.binds, 0) << "a child found by its list";
    list->PasteIntoFolder();
    EXPECT_EQ(desktop.binds, 0) << "the list's paste";
}

// A folder read again (a refresh, a change) is not bound again: each bind
// lists the folder, and the folders above, looking for their settings
// files. The tree's node and the list keep the folder object their last
// read bound for the next read of it.
TEST(ShellDiskChanges, AFolderReadAgainIsNotBoundAgain)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"kept", L"kept\\x"}) ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
    MakeFile(dir.File(L"kept\\a.txt"));
    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form, 0, 200);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    const HTREEITEM kept = shelltest::TreeNode(wnd, TreeRoot(wnd), L"kept");
    ASSERT_NE(kept, nullptr);
    auto* list = Placed<shell::TShellList>(form, 200, 300);
    list->SetPath(dir.File(L"kept"));
    ASSERT_EQ(shelltest::SortedCaptions(list), (Names{L"a.txt", L"x"}));

    TCountingDesktop desktop(shell::DesktopFolder(), dir.Path());
    IShellFolder* real = shell::SwapDesktopFolder(&desktop);
    classlib::TOnExit putBack([real] { shell::SwapDesktopFolder(real); });
    // Each keeps the object its first read after the opening bound.
    tree->ExpandNode(kept, false);
    ASSERT_EQ(TreeChildren(wnd, kept), Names{L"x"});
    tree->RefreshNode(kept, false);
    list->UpdateContents();
    ASSERT_TRUE(PumpUntil([&] { return TreeChildren(wnd, kept) == Names{L"x"}; }));
    shelltest::PumpFor(200);
    const int before = desktop.anyThreadBinds;
    for (const wchar_t* name : {L"kept\\y", L"kept\\z"}) {
        ASSERT_TRUE(::CreateDirectoryW(dir.File(name).c_str(), nullptr));
        tree->RefreshNode(kept, false);
    }
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(wnd, kept) == (Names{L"x", L"y", L"z"}); }));
    EXPECT_EQ(desktop.anyThreadBinds, before) << "the node's folder was bound again for a refresh";
    for (const wchar_t* name : {L"kept\\b.txt", L"kept\\c.txt"}) {
        MakeFile(dir.File(name));
        list->UpdateContents();
    }
    EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == (Names{L"a.txt", L"b.txt", L"c.txt", L"x", L"y", L"z"}); }));
    EXPECT_EQ(desktop.anyThreadBinds, before) << "the list's folder was bound again for a look";
    EXPECT_EQ(desktop.binds, 0);
}
