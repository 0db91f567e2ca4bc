/*
 * Tests the shell change notifier and the drop target. Changes reach the notifier either as real
 * shell announcements from SHChangeNotify or by sending its notify window WM_SHELLNOTIFY directly.
 * The ID-list handler runs inside that send. OnChange arrives later, so the tests pump messages
 * and record each delivery's thread to check it against the main thread. The fixture marks the
 * test thread as the main thread, keeps a TShellScope for the test's life and shuts the shell work
 * pool down afterwards. The drop tests call the IDropTarget methods directly with a TFilesObject
 * standing in for the dragged data.
 */
#include "controls/shell/ShNotify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "classlib/ExtCtrls.h"
#include "classlib/StringList.h"
#include "classlib/TextConv.h"
#include "classlib/Threads.h"
#include "controls/shell/ShWorkItems.h"
#include "support/HostWindow.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellPump.h"
#include "tests/controls/shell/ShellTestFiles.h"

using namespace shell;

namespace {

using shelltest::PumpFor;
using shelltest::PumpMessages;
using shelltest::PumpUntil;
using shelltest::TFilesObject;

// One OnChange delivery, with the id of the thread it ran on so tests can check it came on the
// main thread.
struct Change {
    TNotificationEvent event;
    std::wstring path1;
    std::wstring path2;
    DWORD thread;
};

// Records both handlers separately: idListEvents fills during the SendMessage itself, while
// changes fills only once messages are pumped.
struct Recorder {
    std::vector<Change> changes;
    std::vector<TNotificationEvent> idListEvents;
    void OnChange(classlib::TObject*, TNotificationEvent e, const std::wstring& p1, const std::wstring& p2)
    {
        changes.push_back({e, p1, p2, ::GetCurrentThreadId()});
    }
    void OnChangeIDList(classlib::TObject*, TNotificationEvent e, LPCITEMIDLIST, LPCITEMIDLIST)
    {
        idListEvents.push_back(e);
    }
};

class ShellNotify : public testing::Test {
protected:
    // Sets the test thread as classlib's main thread, which the recorded delivery threads are
    // compared against.
    ShellNotify() { classlib::MainThreadID = ::GetCurrentThreadId(); }
    ~ShellNotify() override
    {
        // Runs before scope_ is destroyed, since members are destroyed after the destructor body.
        ShutdownShellWorkPool();
    }
    TShellScope scope_;
};

// CREATE_ALWAYS truncates an existing file, so a rewrite leaves only the new text, with no
// terminating zero written.
void WriteFile(const std::wstring& path, const char* text)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A failed ASSERT in this void helper returns only from the helper; the calling test goes on.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, text, DWORD(std::strlen(text)), &written, nullptr);
    ::CloseHandle(h);
}

// Sends the notification window a change as the shell would (two lists and
// the event).
void SendChange(TShellChangeNotifier& n, LONG event, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2 = nullptr)
{
    // The message carries a pointer to both lists in wParam and the event in lParam; SendMessageW
    // is synchronous, so this stack array outlives its use.
    LPCITEMIDLIST pidls[2] = {pidl1, pidl2};
    ::SendMessageW(n.GetNotifyWindow(), WM_SHELLNOTIFY, reinterpret_cast<WPARAM>(pidls), event);
}

}  // namespace

TEST(ShellNotifyEvents, TableMapsBothWaysAndFilterFlags)
{
    EXPECT_EQ(NotificationEventOf(SHCNE_CREATE), neFileCreate);
    // The interrupt bit is ignored, so the event is read from the remaining single bit.
    EXPECT_EQ(NotificationEventOf(SHCNE_RENAMEFOLDER | SHCNE_INTERRUPT), neFolderRename);
    EXPECT_EQ(NotificationEventOf(SHCNE_UPDATEIMAGE), neImageListChange);
    // Only a value with exactly one event bit maps to an event.
    EXPECT_EQ(NotificationEventOf(0x3), neUnknown);  // two bits: no single value
    // Round trip: every event below neUnknown maps to its flag and back to itself.
    for (int i = 0; i < neUnknown; ++i)
        EXPECT_EQ(NotificationEventOf(NotificationEventFlag(TNotificationEvent(i))), i);
    // The filters the list and tree use.
    const TNotificationEvents list = 0x3FDFC;
    EXPECT_EQ(NotificationFlags(list), SHCNE_UPDATEITEM | SHCNE_CREATE | SHCNE_DELETE | SHCNE_RENAMEITEM |
                                           SHCNE_DRIVEADD | SHCNE_DRIVEREMOVED | SHCNE_DRIVEADDGUI |
                                           SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED | SHCNE_MKDIR | SHCNE_RMDIR |
                                           SHCNE_RENAMEFOLDER | SHCNE_UPDATEDIR | SHCNE_NETSHARE | SHCNE_NETUNSHARE);
    // Including neUnknown's bit widens the full set to 0x7FFFFFFF.
    EXPECT_EQ(NotificationFlags(AllNotificationEvents | NotificationBit(neUnknown)), 0x7FFFFFFF);
}

TEST_F(ShellNotify, FileCreateAndDeleteReachOnChangeOnTheMainThread)
{
    testsupport::TempDir dir;
    Recorder rec;
    TShellChangeNotifier n(nullptr);
    // A new notifier starts disabled and recursive.
    EXPECT_FALSE(n.GetEnabled());
    EXPECT_TRUE(n.GetRecursive());  // (a flat watch sees only the folder itself under Wine)
    n.GetDirectories()->Add(dir.Path());
    ASSERT_EQ(n.GetDirectories()->GetCount(), 1);
    // Adding a folder registers its watch even while the notifier is disabled.
    EXPECT_NE(n.GetDirectories()->GetId(0), 0u);  // registered at once
    n.OnChange = TShellNotifierEvent(&rec, &Recorder::OnChange);
    n.SetEnabled(true);

    // The shell reports what programs announce to it.
    const std::wstring file = dir.File(L"new.txt");
    WriteFile(file, "x");
    ::SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, file.c_str(), nullptr);
    // Stopping the test here keeps the indexing below from reading an empty vector.
    ASSERT_TRUE(PumpUntil([&] { return rec.changes.size() >= 1; }));
    EXPECT_EQ(rec.changes[0].event, neFileCreate);
    EXPECT_TRUE(SamePath(rec.changes[0].path1, file)) << rec.changes[0].path1;
    EXPECT_EQ(rec.changes[0].thread, ::GetCurrentThreadId());

    ::DeleteFileW(file.c_str());
    ::SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW | SHCNF_FLUSH, file.c_str(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return rec.changes.size() >= 2; }));
    EXPECT_EQ(rec.changes[1].event, neFileDelete);
    EXPECT_TRUE(SamePath(rec.changes[1].path1, file)) << rec.changes[1].path1;

    // Disabled: announcements are no longer delivered.
    n.SetEnabled(false);
    // Disabling releases each folder's registration, leaving its id at zero.
    EXPECT_EQ(n.GetDirectories()->GetId(0), 0u);
    WriteFile(file, "y");
    ::SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, file.c_str(), nullptr);
    // Gives any stray delivery time to arrive before the count is checked.
    PumpFor(300);
    EXPECT_EQ(rec.changes.size(), 2u);
}

TEST_F(ShellNotify, RepeatsWithinTwoAndAHalfSecondsAreDroppedAndFilterHolds)
{
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"a.txt");
    WriteFile(file, "a");
    TPidl pidl = PathToPidl(nullptr, file);
    TPidl other = PathToPidl(nullptr, dir.Path());
    ASSERT_TRUE(pidl && other);

    Recorder rec;
    TShellChangeNotifier n(nullptr);
    n.GetDirectories()->Add(dir.Path());
    n.OnChange = TShellNotifierEvent(&rec, &Recorder::OnChange);
    n.OnChangeIDList = TShellNotifierIDListEvent(&rec, &Recorder::OnChangeIDList);
    n.SetEnabled(true);

    SendChange(n, SHCNE_UPDATEITEM, pidl.get());
    // Same event and item as the last delivery, so it is dropped.
    SendChange(n, SHCNE_UPDATEITEM, pidl.get());           // repeat: dropped
    // With the interrupt bit masked off this is the same event on the same item, so it is dropped
    // too.
    SendChange(n, SHCNE_UPDATEITEM | SHCNE_INTERRUPT, pidl.get());  // same event from the other source
    SendChange(n, SHCNE_UPDATEDIR, other.get());           // another event: delivered
    // Repeats are judged only against the most recent delivery, which was the folder update, so
    // this one passes.
    SendChange(n, SHCNE_UPDATEITEM, pidl.get());           // not a repeat of the last one
    // Checked without pumping: the ID-list handler has already run inside each SendMessage.
    ASSERT_EQ(rec.idListEvents, (std::vector<TNotificationEvent>{neFileChange, neFolderUpdate, neFileChange}));
    ASSERT_TRUE(PumpUntil([&] { return rec.changes.size() >= 3; }));

    ::Sleep(2600);
    SendChange(n, SHCNE_UPDATEITEM, pidl.get());  // same again, but later
    EXPECT_EQ(rec.idListEvents.size(), 4u);

    // Outside the filter: reaches neither handler.
    n.SetEventFilter(AllNotificationEvents & ~NotificationBit(neFileChange));
    SendChange(n, SHCNE_UPDATEITEM, pidl.get());
    EXPECT_EQ(rec.idListEvents.size(), 4u);
    ASSERT_TRUE(PumpUntil([&] { return rec.changes.size() >= 4; }));
    PumpFor(200);
    // The extra pump shows the filtered change was not just late.
    EXPECT_EQ(rec.changes.size(), 4u);
    for (const Change& c : rec.changes)
        EXPECT_EQ(c.thread, ::GetCurrentThreadId());
}

TEST_F(ShellNotify, AChangedFolderIsIdentifiedOffTheWindowThread)
{
    // Turning a changed folder into its shell ID list may list the folder
    // above it (a name looked up on a slow share): the watch thread makes
    // the list as it sees the change, the window thread only hands it on.
    testsupport::TempDir dir;
    std::mutex lock;
    std::vector<std::pair<std::wstring, DWORD>> identified;
    // IdentifyHook is static, so it is reset on exit to keep it from reaching later tests; it runs
    // on the watch thread, hence the mutex.
    TShellChangeNotifier::IdentifyHook = [&](const std::wstring& Folder) {
        std::lock_guard<std::mutex> guard(lock);
        identified.emplace_back(Folder, ::GetCurrentThreadId());
    };
    const classlib::TOnExit unhook([] { TShellChangeNotifier::IdentifyHook = nullptr; });
    struct TFolderLists {
        std::vector<std::wstring> paths;
        void On(classlib::TObject*, TNotificationEvent e, LPCITEMIDLIST Pidl, LPCITEMIDLIST)
        {
            if (e == neFolderUpdate) paths.push_back(PidlToPath(Pidl));
        }
    } lists;
    TShellChangeNotifier n(nullptr);
    n.GetDirectories()->Add(dir.Path());
    // Turns on the file-system watch, the only source of the change below, since the shell is
    // never told.
    n.SetWatchFileSystem(true);
    n.OnChangeIDList = TShellNotifierIDListEvent(&lists, &TFolderLists::On);
    n.SetEnabled(true);

    // Made without a word to the shell: only the watch sees it.
    WriteFile(dir.File(L"new.txt"), "x");
    auto told = [&] {
        for (const std::wstring& p : lists.paths)
            if (SamePath(p, dir.Path())) return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil(told)) << "the folder's change never came";
    // Held while reading because the watch thread may still call the hook.
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_FALSE(identified.empty());
    for (const auto& [folder, thread] : identified) {
        EXPECT_TRUE(SamePath(folder, dir.Path())) << classlib::WideToUtf8(folder);
        // Each identification must have run off the window thread, the one running this test.
        EXPECT_NE(thread, ::GetCurrentThreadId()) << "identified on the window thread";
    }
}

TEST_F(ShellNotify, ImageListChangeCarriesTheIndexAndAssociationNoPaths)
{
    Recorder rec;
    TShellChangeNotifier n(nullptr);
    n.OnChange = TShellNotifierEvent(&rec, &Recorder::OnChange);
    n.SetEnabled(true);
    // A number-form item: size, then two 32-bit numbers.
    struct {
        USHORT cb;
        DWORD first;
        DWORD second;
        USHORT end;
    } __attribute__((packed)) item{10, 7, 42, 0};
    SendChange(n, SHCNE_UPDATEIMAGE, reinterpret_cast<LPCITEMIDLIST>(&item));
    TPidl drives = SpecialFolderPidl(SF_DRIVES);
    SendChange(n, SHCNE_ASSOCCHANGED, drives.get(), drives.get());
    ASSERT_TRUE(PumpUntil([&] { return rec.changes.size() >= 2; }));
    // The two deliveries' order is not assumed; each is found by its event.
    const Change* image = rec.changes[0].event == neImageListChange ? &rec.changes[0] : &rec.changes[1];
    const Change* assoc = image == &rec.changes[0] ? &rec.changes[1] : &rec.changes[0];
    EXPECT_EQ(image->event, neImageListChange);
    // The second number is reported on NT systems, the first otherwise.
    EXPECT_EQ(image->path1, IsWinNT ? L"42" : L"7");
    EXPECT_EQ(assoc->event, neAssociationChange);
    EXPECT_EQ(assoc->path1, L"");
    EXPECT_EQ(assoc->path2, L"");
}

TEST_F(ShellNotify, NoDirectoryWatchesMyComputerUntilOneIsAdded)
{
    testsupport::TempDir dir;
    TShellChangeNotifier n(nullptr);
    // Overridden below: watching My Computer turns recursion back on.
    n.SetRecursive(false);
    n.SetEnabled(true);
    TShellChangeNotifierList* dirs = n.GetDirectories();
    ASSERT_EQ(dirs->GetCount(), 1);
    // With no folder given, enabling adds an empty-string placeholder entry that watches My
    // Computer.
    EXPECT_EQ(dirs->GetStrings(0), L"");
    EXPECT_NE(dirs->GetId(0), 0u);
    EXPECT_TRUE(n.GetRecursive());
    EXPECT_TRUE(dirs->GetRegistered());

    // The trailing backslash is stripped and the placeholder is replaced rather than kept beside
    // the folder.
    dirs->Add(dir.Path() + L"\\");
    ASSERT_EQ(dirs->GetCount(), 1);
    EXPECT_EQ(dirs->GetStrings(0), dir.Path());  // normalised, placeholder gone
    EXPECT_NE(dirs->GetId(0), 0u);

    // Clearing a started list restarts the notifier: My Computer again.
    dirs->Clear();
    ASSERT_EQ(dirs->GetCount(), 1);
    EXPECT_EQ(dirs->GetStrings(0), L"");
    EXPECT_NE(dirs->GetId(0), 0u);

    // A root list replaces the placeholder and is watched on its own.
    TPidl root = PathToPidl(nullptr, dir.Path());
    // A root list empties the folder list and gets its own registration, which disabling releases.
    n.SetRootPidl(root.get());
    EXPECT_EQ(dirs->GetCount(), 0);
    EXPECT_NE(n.GetRootRegistration(), 0u);
    n.SetEnabled(false);
    EXPECT_EQ(n.GetRootRegistration(), 0u);
}

// Setting the folders of a started notifier watches those folders, normalised
// and with the notifier's own settings, not My Computer.
TEST_F(ShellNotify, SetDirectoriesWatchesTheGivenFolders)
{
    testsupport::TempDir first, second;
    Recorder rec;
    TShellChangeNotifier n(nullptr);
    n.OnChange = TShellNotifierEvent(&rec, &Recorder::OnChange);
    TShellChangeNotifierList* dirs = n.GetDirectories();
    dirs->Add(first.Path());
    n.SetRecursive(false);
    n.SetEnabled(true);

    classlib::TStringList wanted;
    wanted.Add(second.Path() + L"\\");
    wanted.Add(first.Path() + L"\\");
    // The given order is kept rather than sorted, paths are normalised, and the earlier
    // non-recursive setting carries over.
    n.SetDirectories(&wanted);
    ASSERT_EQ(dirs->GetCount(), 2);
    EXPECT_EQ(dirs->GetStrings(0), second.Path());
    EXPECT_EQ(dirs->GetStrings(1), first.Path());
    EXPECT_NE(dirs->GetId(0), 0u);
    EXPECT_NE(dirs->GetId(1), 0u);
    EXPECT_TRUE(dirs->GetRegistered());
    EXPECT_FALSE(n.GetRecursive());

    // The registrations are live: an announced change in a folder arrives
    // (watched recursively: a flat watch sees only the folder itself under
    // Wine).
    n.SetRecursive(true);
    EXPECT_NE(dirs->GetId(0), 0u);
    const std::wstring file = second.File(L"new.txt");
    WriteFile(file, "x");
    ::SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSH, file.c_str(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !rec.changes.empty(); }));
    EXPECT_TRUE(SamePath(rec.changes[0].path1, file)) << rec.changes[0].path1;

    // Stopped, the list follows the same rules and the entries register at once.
    n.SetEnabled(false);
    classlib::TStringList one;
    one.Add(first.Path() + L"\\");
    // While stopped the entries still get ids at once, but the list reports itself unregistered.
    n.SetDirectories(&one);
    ASSERT_EQ(dirs->GetCount(), 1);
    EXPECT_EQ(dirs->GetStrings(0), first.Path());
    EXPECT_NE(dirs->GetId(0), 0u);
    EXPECT_FALSE(dirs->GetRegistered());
}

// The watched folders keep their insertion order, so a put replaces a
// folder and its watch; a list made sorted refuses a put or an insert and
// every folder keeps its watch.
TEST_F(ShellNotify, AFolderKeepsItsWatchWhenThePutIsRefused)
{
    testsupport::TempDir first, second, third;
    TShellChangeNotifier n(nullptr);
    TShellChangeNotifierList* dirs = n.GetDirectories();
    dirs->Add(second.Path());
    dirs->Add(first.Path());
    ASSERT_EQ(dirs->GetCount(), 2);

    // Putting a path replaces both the folder and its watch; the new path is normalised.
    dirs->SetStrings(1, third.Path() + L"\\");
    EXPECT_EQ(dirs->GetStrings(1), third.Path());
    EXPECT_NE(dirs->GetId(1), 0u);

    dirs->SetSorted(true);
    const std::wstring paths[2] = {dirs->GetStrings(0), dirs->GetStrings(1)};
    const ULONG ids[2] = {dirs->GetId(0), dirs->GetId(1)};
    // A sorted list throws on put and insert, and the existing entries and their ids are
    // untouched.
    EXPECT_THROW(dirs->SetStrings(0, first.Path()), classlib::EStringListError);
    EXPECT_THROW(dirs->Insert(0, first.Path()), classlib::EStringListError);
    ASSERT_EQ(dirs->GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dirs->GetStrings(i), paths[i]);
        EXPECT_NE(ids[i], 0u);
        EXPECT_EQ(dirs->GetId(i), ids[i]) << "the watch of " << classlib::WideToUtf8(paths[i]) << " was released";
    }
}

TEST_F(ShellNotify, NoDeliveryReachesADestroyedNotifier)
{
    testsupport::TempDir dir;
    TPidl pidl = PathToPidl(nullptr, dir.Path());
    Recorder rec;
    std::size_t atDestruction = 0;
    // Twenty rounds, since the race between a queued delivery and destruction varies from round to
    // round.
    for (int round = 0; round < 20; ++round) {
        auto n = std::make_unique<TShellChangeNotifier>(nullptr);
        n->OnChange = TShellNotifierEvent(&rec, &Recorder::OnChange);
        n->SetEnabled(true);
        // The ID-list part runs now; OnChange is still queued when the notifier is destroyed.
        SendChange(*n, SHCNE_UPDATEDIR, pidl.get());
        if (round % 2)
            ::Sleep(1);  // vary how far the delivery got
        n.reset();
        // Anything delivered before destruction is allowed; only later deliveries fail the round.
        atDestruction = rec.changes.size();
        PumpFor(50);
        ASSERT_EQ(rec.changes.size(), atDestruction) << "delivered after destruction, round " << round;
    }
}

// ---------------------------------------------------------------------------
// Drop target

namespace {

struct DropHandlers {
    // Used only when overSet is true; otherwise Over leaves the effect it was given.
    TShDropEffect overEffect = deCopy;
    bool overSet = false;
    bool dropRaises = false;
    classlib::TShiftState seenShift = 0;
    POINT seenPoint{};
    std::vector<std::wstring> dropped;
    int leaves = 0;

    void Over(classlib::TObject*, classlib::TShiftState s, POINT p, TShDropEffect& e)
    {
        seenShift = s;
        seenPoint = p;
        if (overSet)
            e = overEffect;
    }
    void OnDrop(classlib::TObject* sender, classlib::TShiftState, POINT, TShDropEffect& e)
    {
        // Throwing here tests that Drop turns a handler's exception into E_UNEXPECTED.
        if (dropRaises)
            throw std::runtime_error("handler failed");
        // The sender is the drop target itself, whose collected file list holds the dropped paths.
        auto* files = static_cast<TShDropFiles*>(sender)->GetDroppedFiles();
        for (int i = 0; i < files->GetCount(); ++i)
            dropped.push_back(files->GetStrings(i));
        e = deMove;
    }
    void Leave(classlib::TObject*) { ++leaves; }
};

}  // namespace

TEST_F(ShellNotify, DropTargetCollectsFilesAndHandlersChooseTheEffect)
{
    const std::vector<std::wstring> files = {L"C:\\b\\2.jpg", L"C:\\a\\1.png", L"C:\\c\\3.gif"};
    TFilesObject data(true, files);
    TShDropFiles drop(nullptr);
    DropHandlers h;
    IDropTarget* target = &drop;
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;

    ASSERT_EQ(target->DragEnter(&data, MK_LBUTTON, POINTL{1, 2}, &effect), S_OK);
    // DragEnter reports no effect even though copy and move were offered.
    EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
    ASSERT_EQ(drop.GetDroppedFiles()->GetCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(drop.GetDroppedFiles()->GetStrings(i), files[i]);  // drop order kept

    // No handler: copy.
    EXPECT_EQ(target->DragOver(0, POINTL{5, 6}, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));

    drop.OnDragOver = TShDragDropEvent(&h, &DropHandlers::Over);
    h.overSet = true;
    h.overEffect = deLink;
    EXPECT_EQ(target->DragOver(MK_SHIFT | MK_CONTROL | MK_RBUTTON, POINTL{7, 8}, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_LINK));
    // Mouse and key state flags become shift state; the point is passed through unchanged.
    EXPECT_EQ(h.seenShift, classlib::ssShift | classlib::ssCtrl | classlib::ssRight);
    EXPECT_EQ(h.seenPoint.x, 7);
    EXPECT_EQ(h.seenPoint.y, 8);

    drop.OnDrop = TShDragDropEvent(&h, &DropHandlers::OnDrop);
    EXPECT_EQ(target->Drop(&data, MK_LBUTTON, POINTL{9, 9}, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_MOVE));
    EXPECT_EQ(h.dropped, files);
    // Only the test's own reference remains once the drop is done.
    EXPECT_EQ(data.refs, 1u);  // the drag's reference is released after the drop

    h.dropRaises = true;
    ASSERT_EQ(target->DragEnter(&data, 0, POINTL{0, 0}, &effect), S_OK);
    EXPECT_EQ(target->Drop(&data, 0, POINTL{0, 0}, &effect), E_UNEXPECTED);

    // Something without a file list: nothing collected; leaving fires the
    // event and lets the object go.
    TFilesObject text(false);
    drop.OnDragLeave = classlib::TNotifyEvent(&h, &DropHandlers::Leave);
    ASSERT_EQ(target->DragEnter(&text, 0, POINTL{0, 0}, &effect), S_OK);
    EXPECT_EQ(drop.GetDroppedFiles()->GetCount(), 0);
    EXPECT_EQ(target->DragLeave(), S_OK);
    EXPECT_EQ(h.leaves, 1);
    // Leaving releases the reference taken on enter.
    EXPECT_EQ(text.refs, 1u);
}

namespace {

// Whether wnd is a registered drop target: registering it again fails so.
bool IsDropTarget(HWND wnd)
{
    TShDropFiles probe(nullptr);
    HRESULT hr = ::RegisterDragDrop(wnd, &probe);
    if (SUCCEEDED(hr))
        ::RevokeDragDrop(wnd);
    return hr == DRAGDROP_E_ALREADYREGISTERED;
}

}  // namespace

TEST_F(ShellNotify, DropTargetFollowsTheControlsWindow)
{
    testsupport::THostWindow host(100, 100, false);
    // Made with new because deleting it below is what the test checks.
    auto* panel = new classlib::TPanel(nullptr);
    panel->SetParentWindow(host.Get());
    TShDropFiles drop(nullptr);
    drop.SetControl(panel);
    // Setting the control registers its window at once.
    ASSERT_TRUE(drop.GetRegistered());
    const HWND first = panel->GetHandle();
    EXPECT_EQ(drop.GetRegisteredWindow(), first);
    EXPECT_TRUE(IsDropTarget(first));
    // A 5000 ms timer rechecks the control's window.
    EXPECT_TRUE(drop.GetRecheckTimer()->GetEnabled());
    EXPECT_EQ(drop.GetRecheckTimer()->GetInterval(), 5000u);

    // A recreated window is registered again on the next check.
    panel->RecreateWnd();
    const HWND second = panel->GetHandle();
    ASSERT_NE(second, first);
    // Called directly instead of waiting for the timer to fire.
    drop.RecheckHandle();
    EXPECT_EQ(drop.GetRegisteredWindow(), second);
    EXPECT_TRUE(IsDropTarget(second));

    // Disabling revokes the window's registration; enabling registers the same window again.
    drop.SetEnabled(false);
    EXPECT_FALSE(drop.GetRegistered());
    EXPECT_FALSE(IsDropTarget(second));
    drop.SetEnabled(true);
    EXPECT_TRUE(IsDropTarget(second));

    // The control going away unlinks it.
    delete panel;
    EXPECT_EQ(drop.GetControl(), nullptr);
    EXPECT_FALSE(drop.GetRegistered());
}
