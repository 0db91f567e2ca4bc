// A check box toggled while the linked controls refresh: the refresh may
// take the toggled item or node away; the report still names the object.
#include "controls/shell/ShellControls.h"
#include "controls/shell/ShNotify.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"

namespace {

using shelltest::LinkedHost;
using shelltest::TreeRoot;

struct TToggle {
    int index;
    std::wstring path;
    int state;
};

struct TToggles {
    std::vector<TToggle> seen;
    void Changed(classlib::TObject*, int Index, const std::wstring& Path, shell::TShSelectionState State)
    {
        seen.push_back({Index, Path, State});
    }
};

// The list's item showing Caption; -1 when none does.
int CaptionIndex(LinkedHost& Host, const wchar_t* Caption)
{
    for (int i = 0; i < Host.list->GetItems()->GetCount(); ++i)
        if (Host.list->GetItems()->GetItem(i)->GetCaption() == Caption) return i;
    return -1;
}

// Selects the tree's node "sub" as a user would, on a short change delay,
// and returns once the change's timer is due but not yet served; false
// when there is no such node.
bool SelectSubOnTimer(LinkedHost& Host)
{
    HWND treeWnd = Host.tree->GetHandle();
    const HTREEITEM sub = shelltest::TreeNode(treeWnd, TreeRoot(treeWnd), L"sub");
    if (!sub) return false;
    Host.tree->SetChangeDelay(30);
    ::SendMessageW(treeWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(sub));
    ::Sleep(100);
    return true;
}

// The list's box of a.gif is toggled while the tree's selection of "sub"
// waits on its timer: ending the check's update serves that timer, the
// list shows "sub", and a.gif's item is gone before the report.
TEST(ShellCheckBoxes, ListToggleWhileALinkedTreeChangeRefillsTheList)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    testsupport::Touch(dir.File(L"a.gif"));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"sub").c_str(), nullptr));
    testsupport::Touch(dir.File(L"sub\\in.gif"));

    LinkedHost host;
    host.tree->SetRootedAtFileSystemFolder(dir.Path());
    ASSERT_TRUE(shelltest::PumpUntil([&] { return host.list->GetItems()->GetCount() == 2; }));
    host.list->SetCheckboxes(true);
    ASSERT_TRUE(host.list->GetCheckboxes());
    TToggles toggles;
    host.list->OnCheckStateChanged = shell::TOnCheckStateChanged(&toggles, &TToggles::Changed);
    const int aIndex = CaptionIndex(host, L"a.gif");
    ASSERT_GE(aIndex, 0);

    ASSERT_TRUE(SelectSubOnTimer(host));

    host.list->ToggleCheck(aIndex);
    ASSERT_EQ(toggles.seen.size(), 1u);
    EXPECT_EQ(toggles.seen[0].index, -1);  // no longer listed
    EXPECT_EQ(toggles.seen[0].path, dir.File(L"a.gif"));
    EXPECT_EQ(toggles.seen[0].state, shell::ssChecked);
    EXPECT_EQ(host.link->GetSelectionList()->GetStateOfPath(dir.File(L"a.gif")), shell::ssChecked);
    ASSERT_EQ(host.list->GetItems()->GetCount(), 1);
    EXPECT_EQ(host.list->GetItems()->GetItem(0)->GetCaption(), L"in.gif");
}

// The refill that ending the check's update starts is larger than one
// step and goes on by its timer: an incremental pass asked for meanwhile
// waits for it instead of listing the folder a second time over it.
TEST(ShellCheckBoxes, ListToggleLeavesTheTimedRefillItStartedHoldingOffUpdates)
{
    constexpr int kFiles = 350;  // more than one fill step of the list
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    testsupport::Touch(dir.File(L"a.gif"));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"sub").c_str(), nullptr));
    for (int i = 0; i < kFiles; ++i) testsupport::Touch(dir.File(L"sub\\f" + std::to_wstring(i) + L".gif"));

    LinkedHost host;
    host.tree->SetRootedAtFileSystemFolder(dir.Path());
    ASSERT_TRUE(shelltest::PumpUntil([&] { return host.list->GetItems()->GetCount() == 2; }));
    host.list->SetCheckboxes(true);
    ASSERT_TRUE(host.list->GetCheckboxes());
    struct TFills {
        int populated = 0;
        void Populated(classlib::TObject*) { ++populated; }
    } fills;
    host.list->OnPopulated = classlib::TNotifyEvent(&fills, &TFills::Populated);
    const int aIndex = CaptionIndex(host, L"a.gif");
    ASSERT_GE(aIndex, 0);

    ASSERT_TRUE(SelectSubOnTimer(host));

    host.list->ToggleCheck(aIndex);
    ASSERT_EQ(fills.populated, 0);  // the refill of "sub" is under way
    host.list->UpdateContents();
    ASSERT_TRUE(shelltest::PumpUntil([&] { return fills.populated > 0; }));
    shelltest::PumpFor(200);
    EXPECT_EQ(host.list->GetItems()->GetCount(), kFiles);
}

// The tree's box of a folder deleted on disk: the watch's report waits in
// the queue, ending the check's update serves it and the node goes.
TEST(ShellCheckBoxes, TreeToggleOfANodeAWaitingChangeDrops)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"gone").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"kept").c_str(), nullptr));

    LinkedHost host;
    host.tree->SetRootedAtFileSystemFolder(dir.Path());
    host.tree->SetCheckBoxes(true);
    ASSERT_TRUE(host.tree->GetCheckBoxes());
    TToggles toggles;
    host.tree->OnCheckStateChanged = shell::TOnCheckStateChanged(&toggles, &TToggles::Changed);
    HWND wnd = host.tree->GetHandle();
    const HTREEITEM gone = shelltest::TreeNode(wnd, TreeRoot(wnd), L"gone");
    ASSERT_NE(gone, nullptr);
    shelltest::PumpFor(300);
    ASSERT_TRUE(::RemoveDirectoryW(dir.File(L"gone").c_str()));
    // Reported by the watch, not yet served: its message waits in this
    // thread's queue (looked at, not taken).
    const auto reported = [] {
        MSG report{};
        return ::PeekMessageW(&report, nullptr, shell::WM_FOLDERWATCH, shell::WM_FOLDERWATCH, PM_NOREMOVE) != 0;
    };
    for (int i = 0; i < 1000 && !reported(); ++i) ::Sleep(10);
    ASSERT_TRUE(reported()) << "the watch did not report the deleted folder";

    host.tree->ToggleCheck(gone);
    EXPECT_EQ(shelltest::TreeNode(wnd, TreeRoot(wnd), L"gone"), nullptr);
    ASSERT_EQ(toggles.seen.size(), 1u);
    EXPECT_EQ(toggles.seen[0].index, -1);
    EXPECT_EQ(toggles.seen[0].path, dir.File(L"gone"));
    EXPECT_EQ(toggles.seen[0].state, shell::ssChecked);
}

}  // namespace
