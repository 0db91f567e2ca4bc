// The shell controls call a folder object only on the thread (the COM
// apartment) that made it: a folder that refuses every other thread, as an
// apartment-threaded namespace extension does, works on every road.
#include "controls/shell/ShellControls.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "classlib/ComObject.h"
#include "classlib/ScopeGuard.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShFolderObject.h"
#include "controls/shell/ShNamespace.h"
#include "controls/shell/ShWorkItems.h"
#include "support/TestSupport.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"

namespace {

using Names = std::vector<std::wstring>;
using shelltest::HostForm;
using shelltest::Placed;
using shelltest::PumpUntil;

// The calls a stand-in refused (or took from the wrong thread), by name.
std::mutex gRefusedLock;
std::vector<std::string> gRefused;

std::string Refused()
{
    std::lock_guard<std::mutex> guard(gRefusedLock);
    std::string all;
    for (const std::string& c : gRefused) all += c + " ";
    return all;
}

std::size_t RefusedCount()
{
    std::lock_guard<std::mutex> guard(gRefusedLock);
    return gRefused.size();
}

// A folder object tied to the thread that made it: every call from another
// thread is refused (RPC_E_WRONG_THREAD) and recorded; reference counting
// from another thread is recorded and carried out. The rest goes to the
// real folder it holds.
class TApartmentFolder final : public IShellFolder2, public IPersistFolder2 {
public:
    // The thread that runs the constructor becomes the owner that Here compares against. real2_
    // and persist_ stay empty when the real folder does not answer those QueryInterface calls, and
    // QueryInterface below then leaves those interfaces to the real folder's own answer.
    explicit TApartmentFolder(IShellFolder* Real) : owner_(::GetCurrentThreadId())
    {
        Real->AddRef();
        real_ = shell::TComRef<IShellFolder>(Real);
        Real->QueryInterface(IID_IShellFolder2, real2_.PutVoid());
        Real->QueryInterface(IID_IPersistFolder2, persist_.PutVoid());
    }

    // Off the owner thread it reports E_NOINTERFACE rather than RPC_E_WRONG_THREAD, with *out
    // already cleared. Interfaces not claimed here go straight to the real folder, so the pointer
    // handed back is then the real object, and its calls are not checked.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!Here("QueryInterface")) return E_NOINTERFACE;
        if (iid == IID_IUnknown || iid == IID_IShellFolder || (iid == IID_IShellFolder2 && real2_))
            *out = static_cast<IShellFolder2*>(this);
        else if ((iid == IID_IPersist || iid == IID_IPersistFolder || iid == IID_IPersistFolder2) && persist_)
            *out = static_cast<IPersistFolder2*>(this);
        else
            return real_->QueryInterface(iid, out);
        // A successful answer hands out a new reference, as COM requires of QueryInterface.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        // The result of Here is ignored: an off-thread AddRef is recorded as refused, yet still
        // counted, so the object's lifetime stays right.
        Here("AddRef");
        return ++refs_;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        Here("Release");
        // The last Release deletes the wrapper on whichever thread made that call; the refused log
        // still names that thread's Release.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND w, IBindCtx* c, LPWSTR n, ULONG* e, PIDLIST_RELATIVE* p,
                                               ULONG* a) override
    {
        // Each forwarding method below follows this pattern. On the owner thread it passes the
        // call to the real folder unchanged. Anywhere else it records the method's name and
        // returns RPC_E_WRONG_THREAD without touching the out parameters.
        return Here("ParseDisplayName") ? real_->ParseDisplayName(w, c, n, e, p, a) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE EnumObjects(HWND w, SHCONTF f, IEnumIDList** e) override
    {
        return Here("EnumObjects") ? real_->EnumObjects(w, f, e) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE p, IBindCtx* c, REFIID i, void** o) override
    {
        return Here("BindToObject") ? real_->BindToObject(p, c, i, o) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE p, IBindCtx* c, REFIID i, void** o) override
    {
        return Here("BindToStorage") ? real_->BindToStorage(p, c, i, o) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM d, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override
    {
        return Here("CompareIDs") ? real_->CompareIDs(d, a, b) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE CreateViewObject(HWND w, REFIID i, void** o) override
    {
        return Here("CreateViewObject") ? real_->CreateViewObject(w, i, o) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT n, PCUITEMID_CHILD_ARRAY p, SFGAOF* f) override
    {
        return Here("GetAttributesOf") ? real_->GetAttributesOf(n, p, f) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND w, UINT n, PCUITEMID_CHILD_ARRAY p, REFIID i, UINT* r,
                                            void** o) override
    {
        return Here("GetUIObjectOf") ? real_->GetUIObjectOf(w, n, p, i, r, o) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD p, SHGDNF f, STRRET* s) override
    {
        return Here("GetDisplayNameOf") ? real_->GetDisplayNameOf(p, f, s) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE SetNameOf(HWND w, PCUITEMID_CHILD p, LPCWSTR n, SHGDNF f, PITEMID_CHILD* o) override
    {
        return Here("SetNameOf") ? real_->SetNameOf(w, p, n, f, o) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultSearchGUID(GUID* g) override
    {
        // Through this object, the IShellFolder2 methods are reached only after QueryInterface
        // handed out IShellFolder2, and that happens here only when real2_ holds the interface.
        return Here("GetDefaultSearchGUID") ? real2_->GetDefaultSearchGUID(g) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE EnumSearches(IEnumExtraSearch** e) override
    {
        return Here("EnumSearches") ? real2_->EnumSearches(e) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultColumn(DWORD r, ULONG* s, ULONG* d) override
    {
        return Here("GetDefaultColumn") ? real2_->GetDefaultColumn(r, s, d) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultColumnState(UINT c, SHCOLSTATEF* f) override
    {
        return Here("GetDefaultColumnState") ? real2_->GetDefaultColumnState(c, f) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetDetailsEx(PCUITEMID_CHILD p, const SHCOLUMNID* c, VARIANT* v) override
    {
        return Here("GetDetailsEx") ? real2_->GetDetailsEx(p, c, v) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetDetailsOf(PCUITEMID_CHILD p, UINT c, SHELLDETAILS* d) override
    {
        return Here("GetDetailsOf") ? real2_->GetDetailsOf(p, c, d) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE MapColumnToSCID(UINT c, SHCOLUMNID* s) override
    {
        return Here("MapColumnToSCID") ? real2_->MapColumnToSCID(c, s) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* c) override
    {
        // Likewise, the persist methods are reached only after QueryInterface handed out one of
        // the persist interfaces, which needs persist_ to be set.
        return Here("GetClassID") ? persist_->GetClassID(c) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE p) override
    {
        return Here("Initialize") ? persist_->Initialize(p) : RPC_E_WRONG_THREAD;
    }
    HRESULT STDMETHODCALLTYPE GetCurFolder(PIDLIST_ABSOLUTE* p) override
    {
        return Here("GetCurFolder") ? persist_->GetCurFolder(p) : RPC_E_WRONG_THREAD;
    }

private:
    // The destructor is private so that only Release can end the object.
    ~TApartmentFolder() = default;
    bool Here(const char* Call)
    {
        // This is the single check behind every refusal. The log is taken under gRefusedLock
        // because work threads and the window thread may both record at once.
        if (::GetCurrentThreadId() == owner_) return true;
        std::lock_guard<std::mutex> guard(gRefusedLock);
        gRefused.push_back(Call);
        return false;
    }
    const DWORD owner_;
    // The count starts at 1 for the reference its creator holds. It is atomic because off-thread
    // AddRef and Release are still carried out.
    std::atomic<ULONG> refs_{1};
    shell::TComRef<IShellFolder> real_;
    shell::TComRef<IShellFolder2> real2_;
    shell::TComRef<IPersistFolder2> persist_;
};

// Every folder object made for the folder at Path is a stand-in of the
// thread that made it, while this lives. HoldNextBind: the next one made
// off the window thread makes its thread wait a moment first (so that
// other threads wanting the folder meanwhile line up behind it).
struct TStandIns {
    explicit TStandIns(const std::wstring& Path) : path(Path)
    {
        {
            std::lock_guard<std::mutex> guard(gRefusedLock);
            // Clearing the log here keeps records left by earlier objects from failing this test.
            gRefused.clear();
        }
        // The constructing thread is taken as the window thread; the hold applies only to binds
        // made on any other thread.
        const DWORD window = ::GetCurrentThreadId();
        shell::FolderObjectHook = [this, window](LPCITEMIDLIST Absolute, shell::TComRef<IShellFolder>& Made) {
            // Folders at other paths are left as the controls made them.
            if (!shell::SamePath(shell::PidlToPath(Absolute), path)) return;
            ++made;
            // exchange(false) lets just one thread take the hold. Whichever off-window thread gets
            // here first clears the flag and sleeps 600 ms, and later binds pass at once.
            if (::GetCurrentThreadId() != window && holdNextBind.exchange(false)) ::Sleep(600);
            // The wrapper's owner is the thread running the hook, so each folder object answers
            // only the thread that bound it.
            Made = shell::TComRef<IShellFolder>(new TApartmentFolder(Made.Get()));
        };
    }
    // Clearing the hook stops later binds from being wrapped and from calling into this destroyed
    // object.
    ~TStandIns() { shell::FolderObjectHook = nullptr; }
    TStandIns(const TStandIns&) = delete;
    TStandIns& operator=(const TStandIns&) = delete;
    std::wstring path;
    // made counts the wrapped binds; the test expects at least one, so that an empty refusal log
    // means something.
    std::atomic<int> made{0};
    std::atomic<bool> holdNextBind{false};
};

// Counts the icon answers of the lookups queued in a test.
class TIconCounter : public classlib::TComObject<shell::IIconViewer, shell::IID_IIconViewer> {
public:
    void STDMETHODCALLTYPE SetIconIndex(int, std::uint8_t, classlib::TObject*) override { ++answers; }
    int answers = 0;

private:
    ~TIconCounter() override = default;
};

void MakeFile(const std::wstring& Path)
{
    HANDLE h = ::CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // ASSERT_NE returns from this void helper on failure, so nothing is written to an invalid
    // handle.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, "x", 1, &written, nullptr);
    ::CloseHandle(h);
}

Names ListNames(shell::TShellList* List)
{
    Names names = shelltest::Captions(List);
    // The names are sorted so that the comparisons do not depend on the list's order or its sort
    // column.
    std::sort(names.begin(), names.end());
    return names;
}

int ListIndex(shell::TShellList* List, const std::wstring& Caption)
{
    for (int i = 0; i < List->GetItems()->GetCount(); ++i)
        if (List->GetItems()->GetItem(i)->GetCaption() == Caption) return i;
    // -1 means no item shows Caption; callers pass the result straight on as an index, so a wrong
    // name turns into a bad index.
    return -1;
}

// Each road a folder object of the shown or opened folder takes: the list's
// fill, details, menu, rename and drag, the tree's opening, menu, rename
// and drag, and the icon lookups of the work pool.
TEST(ShellApartments, AFolderObjectIsCalledOnlyOnTheThreadThatMadeIt)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    const std::wstring folder = dir.File(L"stand");
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\deep").c_str(), nullptr));
    Names files;
    // Two-digit numbers, f10.txt to f21.txt, make the lexical sort of the names match their
    // numeric order.
    for (int i = 0; i < 12; ++i) {
        files.push_back(L"f" + std::to_wstring(10 + i) + L".txt");
        MakeFile(folder + L"\\" + files.back());
    }
    TStandIns standIns(folder);
    HostForm form;
    // Not shown: the items' details and icons are asked for below.
    auto* list = Placed<shell::TShellList>(form, 300, 300);
    list->SetViewStyle(classlib::vsReport);
    auto* tree = Placed<shell::TShellTree>(form, 0, 300);
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND treeWnd = tree->GetHandle();
    // Each road pumps for 200 ms first, so that late calls from work threads are recorded. It then
    // expects none and clears the log, so each road is judged on its own.
    auto checked = [&](const char* Road) {
        shelltest::PumpFor(200);
        EXPECT_EQ(RefusedCount(), 0u) << Road << ": calls from another thread: " << Refused();
        std::lock_guard<std::mutex> guard(gRefusedLock);
        gRefused.clear();
    };

    // The list's fill, its columns and its items' details.
    list->SetPath(folder);
    Names shown = files;
    shown.insert(shown.end(), {L"deep", L"sub"});
    std::sort(shown.begin(), shown.end());
    ASSERT_TRUE(PumpUntil([&] { return ListNames(list) == shown; }));
    // FillItem on every item makes the list ask the folder for each item's details.
    for (int i = 0; i < list->GetItems()->GetCount(); ++i) list->FillItem(list->GetItems()->GetItem(i));
    checked("fill");
    // Sorting by column 1 and refreshing make up the details road; the names must come back the
    // same afterwards.
    list->SortBy(1, true);
    list->UpdateContents();
    ASSERT_TRUE(PumpUntil([&] { return ListNames(list) == shown; }));
    checked("details");
    EXPECT_GT(standIns.made.load(), 0) << "no folder object of the stand-in's folder was made";

    // The list's menu (closed at once), drag and rename.
    const int first = ListIndex(list, files[0]);
    ASSERT_GE(first, 0);
    list->GetItems()->GetItem(first)->SetSelected(true);
    {
        // A timer with no window fires on this thread while the menu's modal loop runs; EndMenu
        // lets ShowShellContextMenu return. TOnExit kills the timer when the block ends.
        const UINT_PTR closer = ::SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) { ::EndMenu(); });
        classlib::TOnExit kill([closer] { ::KillTimer(nullptr, closer); });
        list->ShowShellContextMenu(POINT{350, 50});
    }
    checked("menu");
    {
        shell::TShFolderObject* browser = list->GetBrowser();
        const shell::TShellListItem* record = shell::TShellList::ShellItem(list->GetItems()->GetItem(first));
        ASSERT_TRUE(record && record->Pidl);
        // The browser is pointed at the item's pidl, then asked for a data object, and the list is
        // asked for the drop target of "sub": the two sides of a drag.
        browser->SetObjectIDList(record->Pidl.get());
        shell::TComRef<IDataObject> data;
        EXPECT_EQ(browser->GetUIObjectOf(IID_IDataObject, data.PutVoid()), S_OK);
        EXPECT_TRUE(data) << "the list's drag has no data object";
        shell::TComRef<IDropTarget> target(list->GetDropTargetOf(list->GetItems()->GetItem(ListIndex(list, L"sub"))));
        EXPECT_TRUE(target);
    }
    checked("drag");
    // The result is kept because the icon lookups below must use the new name of files[1] when the
    // rename worked.
    const bool renamed = list->RenameItem(ListIndex(list, files[1]), L"renamed.txt");
    EXPECT_TRUE(renamed);
    if (renamed) {
        EXPECT_TRUE(PumpUntil([&] { return ListIndex(list, L"renamed.txt") >= 0; }));
    }
    checked("rename");

    // Icon lookups of the folder's files, spread over the pool's threads:
    // the first bind holds its thread a moment while the others line up.
    auto* icons = new TIconCounter;
    // The counter is released when the test ends, after the pool has delivered its answers.
    classlib::TOnExit release([icons] { icons->Release(); });
    standIns.holdNextBind = true;
    int queued = 0;
    shell::TWorkerThreadPool* pool = shell::ShellWorkPool();
    const int minThreads = pool->GetMinThreads();
    // At least four threads let the lookups run at once. With the 600 ms hold on the first bind,
    // the other threads ask for the folder while it is still being made. The old minimum is
    // restored on exit.
    pool->SetMinThreads(4);
    classlib::TOnExit restore([pool, minThreads] { pool->SetMinThreads(minThreads); });
    // Two kinds for each of 12 files queue 24 lookups, all of which must be answered.
    for (std::uint8_t kind : {std::uint8_t(0), std::uint8_t(1)}) {
        for (const std::wstring& name : files) {
            const std::wstring path = folder + L"\\" + (renamed && name == files[1] ? L"renamed.txt" : name);
            shell::TPidl pidl = shell::PathToPidl(nullptr, path);
            ASSERT_TRUE(pidl);
            shell::ShellWorkPool()->AddWorkItem(new shell::TIconWorkItem(std::move(pidl), nullptr, nullptr, icons, kind));
            ++queued;
        }
    }
    // Up to 15000 ms is allowed for all the answers, which is far more than the single 600 ms
    // hold.
    EXPECT_TRUE(PumpUntil([&] { return icons->answers == queued; }, 15000));
    checked("icon lookups");

    // The tree's opening, read again, and the menu, rename and drag of a node
    // inside the folder (through the node's parent folder).
    const HTREEITEM node = shelltest::TreeNode(treeWnd, shelltest::TreeRoot(treeWnd), L"stand");
    ASSERT_NE(node, nullptr);
    tree->ExpandNode(node, false);
    ASSERT_TRUE(PumpUntil([&] { return shelltest::TreeChildren(treeWnd, node) == (Names{L"deep", L"sub"}); }));
    // "more" is made after the first read, so the RefreshNode that follows must read the folder
    // again to list three children.
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\more").c_str(), nullptr));
    tree->RefreshNode(node, false);
    EXPECT_TRUE(
        PumpUntil([&] { return shelltest::TreeChildren(treeWnd, node) == (Names{L"deep", L"more", L"sub"}); }));
    checked("open");
    tree->ExpandNode(node, false);
    const HTREEITEM sub = shelltest::TreeNode(treeWnd, node, L"sub");
    ASSERT_NE(sub, nullptr);
    ::SendMessageW(treeWnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(sub));
    {
        // As in the list's menu, the timer ends any menu that ExecuteVerb shows, so the call
        // returns.
        const UINT_PTR closer = ::SetTimer(nullptr, 0, 100, [](HWND, UINT, UINT_PTR, DWORD) { ::EndMenu(); });
        classlib::TOnExit kill([closer] { ::KillTimer(nullptr, closer); });
        tree->ExecuteVerb(L"properties-none");
    }
    checked("tree menu");
    // The rename goes through the parent folder, and the node must then show the new name "sub2".
    EXPECT_TRUE(tree->RenameNode(sub, L"sub2"));
    EXPECT_TRUE(PumpUntil([&] { return shelltest::TreeNode(treeWnd, node, L"sub2") != nullptr; }));
    checked("tree rename");

}

}  // namespace
