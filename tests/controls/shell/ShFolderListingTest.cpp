// A folder is listed once for all the reads that need it at its first
// opening (the tree opening it while the list linked to it fills with it);
// a refresh the user asks for lists it again, and so does any read after
// that listing ended.
#include "controls/shell/ShFolderListing.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classlib/ScopeGuard.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShNamespace.h"
#include "controls/shell/ShellControls.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellFolderStandIns.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"
#include "tests/controls/shell/ShellTestFiles.h"

namespace {

using Names = std::vector<std::wstring>;
using shelltest::MakeFile;
using shelltest::PumpUntil;
using shelltest::SortedCaptions;
using shelltest::TreeChildren;
using shelltest::TreeRoot;

// A folder object that counts the listings of its folder into Listings
// and makes each wait while Go is reset (a slow share); the rest goes to
// the real object it holds.
class TListingCounter final : public shelltest::TForwardingFolder {
public:
    TListingCounter(IShellFolder* Real, std::atomic<int>& Listings, HANDLE Go)
        : TForwardingFolder(Real), listings_(Listings), go_(Go)
    {
    }
    HRESULT STDMETHODCALLTYPE EnumObjects(HWND w, SHCONTF f, IEnumIDList** e) override
    {
        ++listings_;
        ::WaitForSingleObject(go_, 5000);
        return real_->EnumObjects(w, f, e);
    }

private:
    std::atomic<int>& listings_;
    HANDLE go_;
};

// Every folder object made for the folder at Path counts its listings
// while this lives; Hold makes them wait until Release.
struct TCountedFolder {
    explicit TCountedFolder(const std::wstring& Path) : path(Path)
    {
        shell::FolderObjectHook = [this](LPCITEMIDLIST Absolute, shell::TComRef<IShellFolder>& Made) {
            if (!Made || !shell::SamePath(shell::PidlToPath(Absolute), path)) return;
            Made = shell::TComRef<IShellFolder>(new TListingCounter(Made.Get(), listings, go));
        };
    }
    ~TCountedFolder()
    {
        shell::FolderObjectHook = nullptr;
        ::SetEvent(go);
        ::CloseHandle(go);
    }
    TCountedFolder(const TCountedFolder&) = delete;
    TCountedFolder& operator=(const TCountedFolder&) = delete;
    void Hold() { ::ResetEvent(go); }
    void Release() { ::SetEvent(go); }

    const std::wstring path;
    std::atomic<int> listings{0};
    HANDLE go = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
};

// A tree rooted at a temporary folder holding "share" and "other", linked
// to a list; every listing of "share" is counted, and the tree's reads of
// it are seen starting.
struct TSharedFolderHost {
    explicit TSharedFolderHost(std::initializer_list<const wchar_t*> Made)
    {
        for (const wchar_t* name : Made) {
            const std::wstring path = dir.File(name);
            if (std::wstring(name).find(L'.') != std::wstring::npos)
                MakeFile(path);
            else
                EXPECT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << name;
        }
        tree->SetRootedAtFileSystemFolder(dir.Path());
        wnd = tree->GetHandle();
        root = TreeRoot(wnd);
        share = shelltest::TreeNode(wnd, root, L"share");
        other = shelltest::TreeNode(wnd, root, L"other");
        counted = std::make_unique<TCountedFolder>(dir.File(L"share"));
        shell::TShellTree::FolderReadHook = [this](const std::wstring& Folder) {
            if (shell::SamePath(Folder, counted->path)) treeReads = true;
        };
    }
    ~TSharedFolderHost()
    {
        shell::TShellTree::FolderReadHook = nullptr;
        shell::TShellList::FillReadWaitMs = fillWait;
    }
    void Select(HTREEITEM Item) { ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Item)); }
    // Selects "share" while its listing is held (a slow share), so that the
    // list's read lists it beside the window, then opens it in the tree
    // while that listing is under way.
    void SelectAndOpenHeld()
    {
        counted->Hold();
        // The list waits for no fill: it would wait out the held listing.
        shell::TShellList::FillReadWaitMs = 0;
        Select(share);
        ASSERT_TRUE(PumpUntil([&] { return counted->listings == 1; }));
        tree->ExpandNode(share, false);
        ASSERT_TRUE(PumpUntil([&] { return treeReads.load(); }));
    }

    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    shelltest::LinkedHost host;
    shell::TShellTree* tree = host.tree;
    shell::TShellList* list = host.list;
    HWND wnd = nullptr;
    HTREEITEM root = nullptr, share = nullptr, other = nullptr;
    std::unique_ptr<TCountedFolder> counted;
    std::atomic<bool> treeReads{false};
    const DWORD fillWait = shell::TShellList::FillReadWaitMs;
};

TEST(ShellListings, AFolderSelectedAndOpenedIsListedOnce)
{
    TSharedFolderHost h({L"share", L"share\\docs", L"share\\photos", L"share\\a.txt", L"other"});
    ASSERT_TRUE(h.share);
    shell::TShellList* list = h.list;
    const Names listed{L"a.txt", L"docs", L"photos"};
    const Names opened{L"docs", L"photos"};

    h.SelectAndOpenHeld();
    h.counted->Release();
    EXPECT_TRUE(PumpUntil([&] { return SortedCaptions(list) == listed && TreeChildren(h.wnd, h.share) == opened; }));
    EXPECT_EQ(h.counted->listings, 1) << "listed once for both controls";
    shell::TShellList::FillReadWaitMs = h.fillWait;

    // A refresh the user asks for lists the folder again, in each control.
    list->Populate();
    ASSERT_TRUE(list->WaitForFill(5000));
    h.tree->RefreshNode(h.share, false);
    EXPECT_EQ(h.counted->listings, 3);
    EXPECT_EQ(SortedCaptions(list), listed);
    EXPECT_EQ(TreeChildren(h.wnd, h.share), opened);

    // A listing that ended is taken by no later read: the folder may have
    // changed since, with nothing to tell of it.
    h.Select(h.root);
    ASSERT_TRUE(PumpUntil([&] { return SortedCaptions(list) == Names{L"other", L"share"}; }));
    MakeFile(h.dir.File(L"share\\b.txt"));
    h.Select(h.share);
    EXPECT_TRUE(PumpUntil([&] { return SortedCaptions(list) == Names{L"a.txt", L"b.txt", L"docs", L"photos"}; }))
        << "an old listing was taken";
}

// A listing its read gives up (the list moved on while the folder was
// being listed) is listed by the reads that were waiting for it.
TEST(ShellListings, AListingGivenUpIsListedByTheReadsWaitingForIt)
{
    TSharedFolderHost h({L"share", L"share\\docs", L"other"});
    ASSERT_TRUE(h.share && h.other);
    h.SelectAndOpenHeld();
    h.Select(h.other);
    ASSERT_TRUE(PumpUntil([&] { return shell::SamePath(h.list->GetPath(), h.dir.File(L"other")); }));
    h.counted->Release();
    EXPECT_TRUE(PumpUntil([&] { return TreeChildren(h.wnd, h.share) == Names{L"docs"}; }));
    EXPECT_EQ(h.counted->listings, 2);
}

}  // namespace
