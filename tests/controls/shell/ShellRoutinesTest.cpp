// The routines of the file list and the folder tree that a program may call
// itself: the list's step after a change of folder, its adding of the
// browser's object and the names of its selection; the tree's order of
// nodes and its lookup of a child by its object.
#include "controls/shell/ShellControls.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/ComCtrls.h"
#include "controls/shell/ShNamespace.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"

namespace {

using testsupport::Touch;

using shelltest::Captions;
using shelltest::HostForm;
using shelltest::LinkedHost;
using shelltest::Placed;
using Names = std::vector<std::wstring>;

// A program that moves the list's browser to another folder tells the rest
// through AfterFolderChange: the selection goes, the folder is the
// history's newest entry and the linked tree selects it.
TEST(ShellRoutines, ListAfterFolderChangeClearsSelectionAndTellsHistoryAndLink)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* n : {L"a", L"b"}) ::CreateDirectoryW(dir.File(n).c_str(), nullptr);
    Touch(dir.File(L"a\\one.gif"));

    LinkedHost host;
    auto& [form, link, tree, list] = host;
    list->SetPath(dir.File(L"a"));
    ASSERT_EQ(tree->GetPath(), dir.File(L"a"));
    ASSERT_EQ(list->GetItems()->GetCount(), 1);
    list->GetItems()->GetItem(0)->SetSelected(true);
    const int entries = list->GetHistory()->GetCount();

    list->GetBrowser()->SetFolder(dir.File(L"b"));
    list->AfterFolderChange();
    EXPECT_EQ(list->GetSelCount(), 0);
    EXPECT_GT(list->GetHistory()->GetCount(), entries);
    EXPECT_TRUE(shell::SamePath(shell::PidlToPath(list->GetHistory()->Current()), dir.File(L"b")));
    EXPECT_EQ(tree->GetPath(), dir.File(L"b"));
}

// AddObjectItem adds the browser's current object when the list shows such
// objects, asking OnAddItem, which sees the detail texts only when they
// are asked for; an object the options hide gives no item.
TEST(ShellRoutines, ListAddsTheBrowsersObjectAsTheOptionsAndOnAddItemAllow)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    ::CreateDirectoryW(dir.File(L"sub").c_str(), nullptr);
    Touch(dir.File(L"a.gif"));

    HostForm form;
    auto* list = Placed<shell::TShellList>(form);
    list->SetShowFolders(false);
    list->SetPath(dir.Path());
    ASSERT_EQ(Captions(list), (Names{L"a.gif"}));
    ASSERT_GT(list->GetDetailColumnCount(), 1);
    Touch(dir.File(L"new.gif"));
    Touch(dir.File(L"keep-out.gif"));

    struct Seen {
        std::vector<int> subItems;
    } seen;
    list->OnAddItem = shell::TOnAddItem::FromFunction(
        [](void* c, shell::TShellListItem* item, bool& canAdd) {
            static_cast<Seen*>(c)->subItems.push_back(item->Item->GetSubItems()->GetCount());
            canAdd = item->ObjectName != L"keep-out.gif";
        },
        &seen);
    shell::TShFolderObject* browser = list->GetBrowser();
    browser->SetObjectName(L"new.gif");
    classlib::TListItem* added = list->AddObjectItem(false);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(list->GetItemPath(added), dir.File(L"new.gif"));
    browser->SetObjectName(L"keep-out.gif");
    EXPECT_EQ(list->AddObjectItem(true), nullptr);
    EXPECT_EQ(seen.subItems, (std::vector<int>{0, list->GetDetailColumnCount() - 1}));
    browser->SetObjectName(L"sub");  // a folder, and folders are not shown
    EXPECT_EQ(list->AddObjectItem(true), nullptr);
    EXPECT_EQ(Captions(list), (Names{L"a.gif", L"new.gif"}));
}

// The names of the selected objects, in list order; the " .. " item is no
// object and is left out.
TEST(ShellRoutines, ListSelectedNamesLeaveOutTheParentItem)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    ::CreateDirectoryW(dir.File(L"sub").c_str(), nullptr);
    for (const wchar_t* n : {L"sub\\a.gif", L"sub\\b.gif", L"sub\\c.gif"}) Touch(dir.File(n));

    HostForm form;
    auto* list = Placed<shell::TShellList>(form);
    list->SetShowParentFolder(true);
    list->SetPath(dir.File(L"sub"));
    ASSERT_EQ(Captions(list), (Names{L" .. ", L"a.gif", L"b.gif", L"c.gif"}));
    EXPECT_TRUE(list->GetSelectedNames().empty());
    for (int i : {0, 1, 3}) list->GetItems()->GetItem(i)->SetSelected(true);
    EXPECT_EQ(list->GetSelectedNames(), (Names{L"a.gif", L"c.gif"}));
}

// Children are looked up by their object, also through a list made afresh
// for it; an object the tree has not read, or a node without children,
// gives none.
TEST(ShellRoutines, TreeFindsAChildByItsObject)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* n : {L"alpha", L"Beta", L"gamma", L"delta"}) ::CreateDirectoryW(dir.File(n).c_str(), nullptr);

    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    HTREEITEM root = shelltest::TreeRoot(wnd);
    ASSERT_EQ(shelltest::TreeChildren(wnd, root).size(), 4u);
    ::CreateDirectoryW(dir.File(L"later").c_str(), nullptr);
    IShellFolder* folder = tree->GetNode(shelltest::TreeNode(wnd, root, L"gamma"))->ParentFolder();
    ASSERT_NE(folder, nullptr);
    auto relative = [&](const std::wstring& Name) {
        LPITEMIDLIST pidl = nullptr;
        std::wstring name = Name;
        EXPECT_TRUE(SUCCEEDED(folder->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &pidl, nullptr)));
        return shell::TPidl(pidl);
    };
    for (const wchar_t* n : {L"alpha", L"Beta", L"gamma", L"delta"}) {
        const shell::TPidl pidl = relative(n);
        EXPECT_EQ(tree->FindChildByPidl(root, pidl.get()), shelltest::TreeNode(wnd, root, n)) << n;
    }
    EXPECT_EQ(tree->FindChildByPidl(root, relative(L"later").get()), nullptr);
    HTREEITEM alpha = shelltest::TreeNode(wnd, root, L"alpha");
    EXPECT_EQ(tree->FindChildByPidl(alpha, relative(L"alpha").get()), nullptr);
    EXPECT_EQ(tree->FindChildByPidl(root, nullptr), nullptr);
}

// Nodes of one folder are ordered by the folder's comparison of names,
// which ignores case; the tree shows its children in that order.
TEST(ShellRoutines, TreeOrdersNodesByTheirFolder)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* n : {L"gamma", L"alpha", L"Beta"}) ::CreateDirectoryW(dir.File(n).c_str(), nullptr);

    HostForm form;
    auto* tree = Placed<shell::TShellTree>(form);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND wnd = tree->GetHandle();
    HTREEITEM root = shelltest::TreeRoot(wnd);
    EXPECT_EQ(shelltest::TreeChildren(wnd, root), (Names{L"alpha", L"Beta", L"gamma"}));
    auto node = [&](const wchar_t* Name) { return tree->GetNode(shelltest::TreeNode(wnd, root, Name)); };
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    } cases[] = {{L"alpha", L"Beta", -1}, {L"Beta", L"alpha", 1}, {L"Beta", L"gamma", -1}, {L"gamma", L"gamma", 0}};
    for (const Case& c : cases) {
        const int r = shell::TShellTree::CompareNodes(node(c.a), node(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::wstring(c.a) + L" " + c.b;
    }
    // The root has no folder of its own to compare by; a missing node
    // compares equal.
    EXPECT_EQ(shell::TShellTree::CompareNodes(tree->GetNode(root), node(L"alpha")), 0);
    EXPECT_EQ(shell::TShellTree::CompareNodes(node(L"alpha"), nullptr), 0);
}

}  // namespace
