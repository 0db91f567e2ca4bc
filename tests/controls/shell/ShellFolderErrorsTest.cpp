// Folders that cannot be opened or listed, met by the list's and the tree's
// reads beside the window: the controls tell why (the system's message,
// owned by the control's window, on the window thread, with
// soShowErrorMessages), raise where their callers wait, move nothing
// (items, folder, history, linked controls) and tell every fill they begin
// as ended; a walk down that waits for a late folder keeps what it stands
// for (the folder given, a history step).
#include "controls/shell/ShellControls.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "controls/shell/ShFolderBind.h"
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
using shelltest::TForwardingFolder;
using shelltest::Placed;
using shelltest::PumpUntil;
using shelltest::TreeChildren;
using shelltest::TreeNode;
using shelltest::TreeRoot;



bool SameFolder(const std::wstring& A, const std::wstring& B)
{
    return ::lstrcmpiW(classlib::ExcludeTrailingPathDelimiter(A).c_str(),
                       classlib::ExcludeTrailingPathDelimiter(B).c_str()) == 0;
}

// The desktop of a machine where some folders cannot be opened (Refused: a
// bind answers E_ACCESSDENIED, as for a folder the user may not enter) and
// some refuse to list what they hold (Unlisted: EnumObjects answers
// E_ACCESSDENIED). Decided on every call, on any thread, by the folder's
// path; everything else goes to the real desktop.
class TRefusingDesktop : public TForwardingFolder {
public:
    // Folder objects the controls make of a folder a bind already opened
    // do not pass through the desktop: each object made is looked at here
    // too, refused or wrapped alike.
    explicit TRefusingDesktop(IShellFolder* Real) : TForwardingFolder(Real)
    {
        shell::FolderObjectHook = [this](LPCITEMIDLIST Absolute, shell::TComRef<IShellFolder>& Made) {
            const std::wstring path = PathOf(Absolute);
            if (Refused(path)) {
                Late();
                Made.Reset();
                return;
            }
            if (!Made || path.empty()) return;
            // Wrapped: whether it lists its objects is decided when asked.
            IShellFolder* checked = new TCheckedFolder(Made.Get(), *this, path);
            Made = shell::TComRef<IShellFolder>(checked);
        };
    }
    ~TRefusingDesktop() override
    {
        shell::FolderObjectHook = nullptr;
        ReleaseLate();
        ::CloseHandle(go_);
    }
    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE p, IBindCtx* c, REFIID i, void** o) override
    {
        if (Refused(PathOf(p))) {
            Late();
            if (o) *o = nullptr;
            return E_ACCESSDENIED;
        }
        return real_->BindToObject(p, c, i, o);
    }
    // Never freed by a release: it lives on the test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    void Refuse(std::vector<std::wstring> Folders)
    {
        std::lock_guard<std::mutex> guard(lock_);
        refused_ = std::move(Folders);
    }
    void Unlist(std::vector<std::wstring> Folders)
    {
        std::lock_guard<std::mutex> guard(lock_);
        unlisted_ = std::move(Folders);
    }
    bool Refused(const std::wstring& Path)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return Listed(refused_, Path);
    }
    bool Unlisted(const std::wstring& Path)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return Listed(unlisted_, Path);
    }
    // From now on a refusal made off the window thread comes late: it
    // waits for ReleaseLate (10 s at most, counted in timedOut), as a share
    // that answers after the controls stopped waiting.
    void HoldLate()
    {
        ::ResetEvent(go_);
        late_ = true;
    }
    void ReleaseLate()
    {
        late_ = false;
        ::SetEvent(go_);
    }
    std::atomic<int> holding{0}, timedOut{0};

private:
    void Late()
    {
        if (!late_ || ::GetCurrentThreadId() == window_) return;
        ++holding;
        if (::WaitForSingleObject(go_, 10000) != WAIT_OBJECT_0) ++timedOut;
        --holding;
    }
    const DWORD window_ = ::GetCurrentThreadId();
    std::atomic<bool> late_{false};
    HANDLE go_ = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Asked by the reads' and the icon lookups' threads too.
    std::mutex lock_;
    std::vector<std::wstring> refused_, unlisted_;
    class TCheckedFolder : public TForwardingFolder {
    public:
        TCheckedFolder(IShellFolder* Real, TRefusingDesktop& Desktop, std::wstring Path)
            : TForwardingFolder(Real), desktop_(Desktop), path_(std::move(Path))
        {
        }
        HRESULT STDMETHODCALLTYPE EnumObjects(HWND w, SHCONTF f, IEnumIDList** e) override
        {
            if (desktop_.Unlisted(path_)) {
                desktop_.Late();
                if (e) *e = nullptr;
                return E_ACCESSDENIED;
            }
            return real_->EnumObjects(w, f, e);
        }

    private:
        TRefusingDesktop& desktop_;
        const std::wstring path_;
    };
    static std::wstring PathOf(PCUIDLIST_RELATIVE Pidl)
    {
        wchar_t path[MAX_PATH] = {};
        return ::SHGetPathFromIDListW(Pidl, path) ? std::wstring(path) : std::wstring();
    }
    static bool Listed(const std::vector<std::wstring>& Folders, const std::wstring& Path)
    {
        return !Path.empty() && std::any_of(Folders.begin(), Folders.end(),
                                            [&](const std::wstring& f) { return SameFolder(f, Path); });
    }
};

// Swaps Desktop in for the scope.
struct TDesktopSwap {
    explicit TDesktopSwap(IShellFolder* Desktop) : real(shell::SwapDesktopFolder(Desktop)) {}
    ~TDesktopSwap() { shell::SwapDesktopFolder(real); }
    IShellFolder* real;
};

// The folder errors the controls tell (through FolderErrorHook), with the
// window that owns each and whether it came on the window thread.
struct TToldErrors {
    TToldErrors() : before(shell::FolderErrorHook)
    {
        shell::FolderErrorHook = [this](HWND Owner, const std::wstring& Text) {
            told.emplace_back(Owner, Text);
            if (::GetCurrentThreadId() != window) ++offThread;
        };
    }
    ~TToldErrors() { shell::FolderErrorHook = before; }
    TToldErrors(const TToldErrors&) = delete;
    TToldErrors& operator=(const TToldErrors&) = delete;
    // Told once, owned by Owner, naming Folder and the system's text of Code.
    ::testing::AssertionResult ToldOnce(HWND Owner, const std::wstring& Folder, DWORD Code) const
    {
        if (told.size() != 1) return ::testing::AssertionFailure() << told.size() << " messages told";
        const std::wstring& text = told[0].second;
        if (told[0].first != Owner) return ::testing::AssertionFailure() << "not owned by the control's window";
        if (text.find(shell::SystemErrorText(Code)) == std::wstring::npos ||
            classlib::WideUpperCase(text).find(classlib::WideUpperCase(classlib::ExcludeTrailingPathDelimiter(
                Folder))) == std::wstring::npos)
            return ::testing::AssertionFailure() << classlib::WideToUtf8(text);
        return ::testing::AssertionSuccess();
    }
    const std::function<void(HWND, const std::wstring&)> before;
    std::vector<std::pair<HWND, std::wstring>> told;
    int offThread = 0;
    const DWORD window = ::GetCurrentThreadId();
};

// Holds the reads (FolderReadHook of the list or the tree) of the folders
// Held answers true for until released (10 s at most, counted as a
// failure); no caller waits for a read meanwhile (WaitMs 0).
struct THeldReads {
    THeldReads(std::function<void(const std::wstring&)>& Hook, DWORD& WaitMs,
               std::function<bool(const std::wstring&)> Held)
        : hook(Hook), wait(WaitMs), waitMs(WaitMs), held(std::move(Held))
    {
        wait = 0;
        hook = [this](const std::wstring& Folder) {
            if (!held(Folder)) return;
            ++holding;
            if (::WaitForSingleObject(go, 10000) != WAIT_OBJECT_0) ++timedOut;
            --holding;
        };
    }
    ~THeldReads()
    {
        Release();
        PumpUntil([this] { return holding == 0; });
        hook = nullptr;
        wait = waitMs;
        ::CloseHandle(go);
    }
    THeldReads(const THeldReads&) = delete;
    THeldReads& operator=(const THeldReads&) = delete;
    void Release() { ::SetEvent(go); }

    std::function<void(const std::wstring&)>& hook;
    DWORD& wait;
    const DWORD waitMs;
    const std::function<bool(const std::wstring&)> held;
    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> holding{0}, timedOut{0};
};

// A control linked with the list that records the folders the list tells
// it about.
class TLinkedRecorder : public shell::IShellControl {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    void STDMETHODCALLTYPE SetShellLink(shell::TShellLink* Link) override { link = Link; }
    shell::TShellLink* STDMETHODCALLTYPE GetShellLink() override { return link; }
    void STDMETHODCALLTYPE FolderChanged(LPCITEMIDLIST Pidl) override { folders.push_back(shell::PidlToPath(Pidl)); }
    void STDMETHODCALLTYPE SelectionChanged(LPCITEMIDLIST, LPCITEMIDLIST) override {}
    void STDMETHODCALLTYPE SelectAll() override {}
    void STDMETHODCALLTYPE FullRefresh() override {}
    void STDMETHODCALLTYPE UpdateContents() override {}
    void STDMETHODCALLTYPE NavigateUp() override {}

    shell::TShellLink* link = nullptr;
    std::vector<std::wstring> folders;
};

// The list's fill events in order ("before", "populated", "path").
struct TFillEvents {
    explicit TFillEvents(shell::TShellList* List)
    {
        List->OnBeforeFullRefresh = classlib::TNotifyEvent::FromFunction(
            [](void* c, classlib::TObject*) { static_cast<Names*>(c)->push_back(L"before"); }, &seen);
        List->OnPopulated = classlib::TNotifyEvent::FromFunction(
            [](void* c, classlib::TObject*) { static_cast<Names*>(c)->push_back(L"populated"); }, &seen);
        List->OnPathChanged = classlib::TNotifyEvent::FromFunction(
            [](void* c, classlib::TObject*) { static_cast<Names*>(c)->push_back(L"path"); }, &seen);
    }
    Names seen;
};

// A list on a form, linked to a recorder, showing folders below a
// temporary folder of which some cannot be opened (TRefusingDesktop).
struct ListOverRefusals : ::testing::Test {
    ListOverRefusals()
    {
        for (const wchar_t* name : {L"shown", L"shown\\locked", L"shown\\open", L"other", L"up", L"up\\below"})
            ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
        for (const wchar_t* name : {L"shown\\a.txt", L"shown\\open\\o.txt", L"other\\c.txt", L"up\\below\\b.txt"})
            MakeFile(dir.File(name));
        shelltest::SaveShellLink(dir.File(L"shown\\to locked.lnk"), dir.File(L"shown\\locked"));
        link = new shell::TShellLink(&form);
        link->RegisterControl(&recorder);
        recorder.link = link;
        list = Placed<shell::TShellList>(form, 0, 300);
        list->SetShellLink(link);
    }
    ~ListOverRefusals() override { link->UnregisterControl(&recorder); }
    // Shows Folder and waits for its items.
    void Show(const std::wstring& Folder)
    {
        list->SetPath(Folder);
        ASSERT_TRUE(list->WaitForFill(30000));
    }
    bool Select(const std::wstring& Prefix)
    {
        for (int i = 0; i < list->GetItems()->GetCount(); ++i)
            if (list->GetItems()->GetItem(i)->GetCaption().rfind(Prefix, 0) == 0) {
                list->SetSelected(nullptr);
                list->SetItemIndex(i);
                return true;
            }
        return false;
    }

    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    TRefusingDesktop desktop{shell::DesktopFolder()};
    TDesktopSwap swap{&desktop};
    HostForm form;
    TLinkedRecorder recorder;
    shell::TShellLink* link = nullptr;
    shell::TShellList* list = nullptr;
};

// A folder given to a list while its form loads that cannot be opened
// raises when the form has loaded (Loaded fills the list, as Path does),
// the list left empty.
TEST_F(ListOverRefusals, AFolderGivenWhileTheFormLoadsRaisesOnceItHasLoaded)
{
    desktop.Refuse({dir.File(L"other")});
    for (const std::wstring& folder : {dir.File(L"other"), dir.File(L"missing")}) {
        SCOPED_TRACE(classlib::WideToUtf8(folder));
        HostForm loading;
        auto* shown = Placed<shell::TShellList>(loading, 0, 300);
        classlib::BeginLoading(&loading);
        shown->SetPath(folder);
        EXPECT_THROW(classlib::EndLoading(&loading), shell::EShFolderObjectError);
        EXPECT_EQ(shown->GetItems()->GetCount(), 0);
    }
}

// A path, or a folder's list, whose folder cannot be opened raises, as a
// caller waits for it, and leaves everything as it was: the items, Path,
// the history, the linked controls; nothing is told on top of the raise.
TEST_F(ListOverRefusals, AFolderThatCannotBeOpenedRaisesToItsCallerAndMovesNothing)
{
    desktop.Refuse({dir.File(L"other")});
    list->SetOption(shell::soShowErrorMessages, true);
    Show(dir.File(L"shown"));
    const Names shown = shelltest::SortedCaptions(list);
    const std::wstring path = list->GetPath();
    const int entries = list->GetHistory()->GetCount(), position = list->GetHistory()->Position;
    recorder.folders.clear();
    TToldErrors errors;
    const shell::TPidl other = shell::PathToPidl(nullptr, dir.File(L"other"));
    ASSERT_NE(other, nullptr);

    EXPECT_THROW(list->SetPath(dir.File(L"other")), shell::EShFolderObjectError);
    EXPECT_THROW(list->OpenFolderPidl(other.get()), shell::EShFolderObjectError);
    // Bound, but its listing refused: raised with the system's reason and
    // the folder, not as a bind that failed.
    desktop.Refuse({});
    desktop.Unlist({dir.File(L"other")});
    for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "SetPath" : "OpenFolderPidl");
        try {
            if (road == 0)
                list->SetPath(dir.File(L"other"));
            else
                list->OpenFolderPidl(other.get());
            ADD_FAILURE() << "nothing raised";
        } catch (const shell::EShFolderObjectError& e) {
            EXPECT_NE(e.Message().find(shell::SystemErrorText(DWORD(E_ACCESSDENIED))), std::wstring::npos)
                << classlib::WideToUtf8(e.Message());
            EXPECT_NE(e.Message().find(L"other"), std::wstring::npos) << classlib::WideToUtf8(e.Message());
            EXPECT_EQ(e.Message().find(L"BindToObject"), std::wstring::npos) << classlib::WideToUtf8(e.Message());
        }
    }
    shelltest::PumpFor(200);
    EXPECT_EQ(shelltest::SortedCaptions(list), shown);
    EXPECT_EQ(list->GetPath(), path);
    EXPECT_EQ(list->GetHistory()->GetCount(), entries);
    EXPECT_EQ(list->GetHistory()->Position, position);
    EXPECT_TRUE(recorder.folders.empty()) << "the linked control was moved";
    EXPECT_TRUE(errors.told.empty());
}

// Opened from inside the list (a folder item, a link to a folder, the
// folder above, a history step) a folder that cannot be opened is told
// with soShowErrorMessages (the system's text and the folder, owned by the
// list's window), and not without; either way nothing moves and the verb
// answers false.
TEST_F(ListOverRefusals, AFolderOpenedInsideTheListThatCannotBeOpenedIsToldAndMovesNothing)
{
    struct TRoad {
        const char* name;
        const wchar_t* shows;    // the folder shown first
        const wchar_t* refused;  // the folder that cannot be opened
        std::function<bool(ListOverRefusals&)> open;
    };
    const std::vector<TRoad> roads{
        {"a folder item", L"shown", L"shown\\locked",
         [](ListOverRefusals& t) { return t.Select(L"locked") && !t.list->ExecuteVerb(L"open"); }},
        {"a link to a folder", L"shown", L"shown\\locked",
         [](ListOverRefusals& t) { return t.Select(L"to locked") && !t.list->ExecuteVerb(L"open"); }},
        {"the folder above", L"up\\below", L"up",
         [](ListOverRefusals& t) {
             // Backspace.
             ::SendMessageW(t.list->GetHandle(), WM_KEYDOWN, VK_BACK, 0);
             ::SendMessageW(t.list->GetHandle(), WM_KEYUP, VK_BACK, 0);
             return true;
         }},
        {"a history step", L"other", L"shown",
         [](ListOverRefusals& t) {
             t.list->HistoryStep(-1);
             return true;
         }},
    };
    // Refused: the folder cannot be bound; unlisted: it is bound, but its
    // listing would not start (access refused). Either cannot be opened.
    for (const bool unlisted : {false, true})
    for (const bool show : {true, false})
        for (const TRoad& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (show ? ", told" : ", not told") + (unlisted ? ", unlisted" : ""));
            desktop.Refuse({});
            desktop.Unlist({});
            list->SetOption(shell::soShowErrorMessages, show);
            if (std::wstring(road.shows) == L"other") Show(dir.File(L"shown"));
            Show(dir.File(road.shows));
            const Names shown = shelltest::SortedCaptions(list);
            const std::wstring path = list->GetPath();
            const int entries = list->GetHistory()->GetCount(), position = list->GetHistory()->Position;
            recorder.folders.clear();
            if (unlisted)
                desktop.Unlist({dir.File(road.refused)});
            else
                desktop.Refuse({dir.File(road.refused)});
            TToldErrors errors;
            EXPECT_TRUE(road.open(*this));
            shelltest::PumpFor(200);
            if (show)
                EXPECT_TRUE(errors.ToldOnce(list->GetHandle(), dir.File(road.refused), DWORD(E_ACCESSDENIED)));
            else
                EXPECT_TRUE(errors.told.empty());
            EXPECT_EQ(errors.offThread, 0);
            EXPECT_EQ(shelltest::SortedCaptions(list), shown);
            EXPECT_EQ(list->GetPath(), path);
            EXPECT_EQ(list->GetHistory()->GetCount(), entries) << "the history took the folder";
            EXPECT_EQ(list->GetHistory()->Position, position) << "the history moved to a folder not opened";
            EXPECT_TRUE(recorder.folders.empty()) << "the linked control was moved";
        }
}

// The same roads, and OpenFolderPidl, to a folder whose failure comes only
// after the wait (a share answering late): while it is read the list keeps
// the folder shown and its items and says it is reading; the failure is
// told and leaves everything as it was: the items, Path (F5 reads the
// folder shown again), the history and its position, the linked controls.
TEST_F(ListOverRefusals, AFolderThatFailsLateLeavesEverythingAsItWas)
{
    struct TRoad {
        const char* name;
        const wchar_t* shows;    // the folder shown first
        const wchar_t* refused;  // the folder that cannot be opened
        std::function<void(ListOverRefusals&)> open;
    };
    const auto key = [](ListOverRefusals& t, WORD Key) {
        ::SendMessageW(t.list->GetHandle(), WM_KEYDOWN, Key, 0);
        ::SendMessageW(t.list->GetHandle(), WM_KEYUP, Key, 0);
    };
    const std::vector<TRoad> roads{
        {"Enter on a folder item", L"shown", L"shown\\locked",
         [&](ListOverRefusals& t) {
             ASSERT_TRUE(t.Select(L"locked"));
             key(t, VK_RETURN);
         }},
        {"a double click on a folder item", L"shown", L"shown\\locked",
         [](ListOverRefusals& t) {
             ASSERT_TRUE(t.Select(L"locked"));
             RECT r{LVIR_LABEL};
             const int row = t.list->GetItemIndex();
             ::SendMessageW(t.list->GetHandle(), LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&r));
             ::SendMessageW(t.list->GetHandle(), WM_LBUTTONDBLCLK, MK_LBUTTON,
                            MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
             ::SendMessageW(t.list->GetHandle(), WM_LBUTTONUP, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
         }},
        {"Enter on a link to a folder", L"shown", L"shown\\locked",
         [&](ListOverRefusals& t) {
             ASSERT_TRUE(t.Select(L"to locked"));
             key(t, VK_RETURN);
         }},
        {"Backspace", L"up\\below", L"up", [&](ListOverRefusals& t) { key(t, VK_BACK); }},
        {"a history step", L"other", L"shown", [](ListOverRefusals& t) { t.list->HistoryStep(-1); }},
        {"OpenFolderPidl", L"shown", L"shown\\locked",
         [](ListOverRefusals& t) {
             const shell::TPidl locked = shell::PathToPidl(nullptr, t.dir.File(L"shown\\locked"));
             ASSERT_NE(locked, nullptr);
             t.list->OpenFolderPidl(locked.get());
         }},
    };
    list->SetOption(shell::soShowErrorMessages, true);
    // The folders shown first are waited for; the one opened is not.
    const DWORD waitMs = shell::TShellList::FillReadWaitMs;
    const classlib::TOnExit restore([waitMs] { shell::TShellList::FillReadWaitMs = waitMs; });
    for (const bool unlisted : {false, true})
        for (const TRoad& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (unlisted ? ", unlisted" : ", refused"));
            shell::TShellList::FillReadWaitMs = waitMs;
            desktop.Refuse({});
            desktop.Unlist({});
            if (std::wstring(road.shows) == L"other") Show(dir.File(L"shown"));
            Show(dir.File(road.shows));
            const Names shown = shelltest::SortedCaptions(list);
            ASSERT_FALSE(shown.empty());
            const std::wstring path = list->GetPath();
            const int entries = list->GetHistory()->GetCount(), position = list->GetHistory()->Position;
            recorder.folders.clear();
            if (unlisted)
                desktop.Unlist({dir.File(road.refused)});
            else
                desktop.Refuse({dir.File(road.refused)});
            TToldErrors errors;
            desktop.HoldLate();
            shell::TShellList::FillReadWaitMs = 0;
            road.open(*this);
            EXPECT_TRUE(PumpUntil([&] { return desktop.holding > 0; })) << "the folder's read was not held";
            EXPECT_TRUE(list->Reading());
            EXPECT_EQ(shelltest::SortedCaptions(list), shown) << "the items went while the folder was read";
            desktop.ReleaseLate();
            EXPECT_TRUE(PumpUntil([&] { return !errors.told.empty(); }));
            shelltest::PumpFor(200);
            EXPECT_TRUE(errors.ToldOnce(list->GetHandle(), dir.File(road.refused), DWORD(E_ACCESSDENIED)));
            EXPECT_FALSE(list->Reading());
            EXPECT_EQ(shelltest::SortedCaptions(list), shown) << "a late failure emptied the list";
            EXPECT_EQ(list->GetPath(), path);
            EXPECT_EQ(list->GetHistory()->GetCount(), entries) << "the history took the folder";
            EXPECT_EQ(list->GetHistory()->Position, position) << "the history moved to a folder not opened";
            EXPECT_TRUE(recorder.folders.empty()) << "the linked control was moved";
            // The folder shown is still the list's: F5 reads it again.
            shell::TShellList::FillReadWaitMs = waitMs;
            list->Populate();
            ASSERT_TRUE(list->WaitForFill(30000));
            EXPECT_EQ(shelltest::SortedCaptions(list), shown);
            EXPECT_EQ(desktop.timedOut, 0);
        }
}

// A folder opened late (a slow share): the list keeps the folder shown
// (Path answers the folder given); the history and the linked controls
// move only once the folder is open. One that then cannot be opened is
// told and leaves the folder shown, whose fill under way goes on and is
// told as one.
TEST_F(ListOverRefusals, AFolderOpenedLateIsToldAsOneFillAndMovesOnlyOnceOpen)
{
    list->SetOption(shell::soShowErrorMessages, true);
    Show(dir.File(L"shown"));
    const Names shown = shelltest::SortedCaptions(list);
    desktop.Refuse({dir.File(L"shown\\locked")});
    recorder.folders.clear();
    const int entries = list->GetHistory()->GetCount();
    TFillEvents events(list);
    TToldErrors errors;
    {
        THeldReads held(shell::TShellList::FolderReadHook, shell::TShellList::FillReadWaitMs,
                        [](const std::wstring&) { return true; });
        list->Populate();  // its read held: a fill under way
        list->SetPath(dir.File(L"shown\\locked"));
        ASSERT_TRUE(PumpUntil([&] { return held.holding >= 2; }));
        EXPECT_EQ(events.seen, Names{L"before"});
        EXPECT_TRUE(list->Reading());
        EXPECT_TRUE(SameFolder(list->GetPath(), dir.File(L"shown\\locked")));
        held.Release();
        EXPECT_TRUE(PumpUntil([&] { return SameFolder(list->GetPath(), dir.File(L"shown")); }))
            << "the opening that failed left its path";
        EXPECT_TRUE(PumpUntil([&] { return !list->Reading(); }));
        shelltest::PumpFor(300);
        EXPECT_EQ(held.timedOut, 0);
    }
    EXPECT_EQ(events.seen, (Names{L"before", L"populated", L"path"}));
    EXPECT_TRUE(errors.ToldOnce(list->GetHandle(), dir.File(L"shown\\locked"), DWORD(E_ACCESSDENIED)));
    EXPECT_EQ(shelltest::SortedCaptions(list), shown);
    EXPECT_EQ(list->GetHistory()->GetCount(), entries);
    EXPECT_TRUE(recorder.folders.empty());

    // Open, late: moves when it comes in.
    events.seen.clear();
    const shell::TPidl open = shell::PathToPidl(nullptr, dir.File(L"shown\\open"));
    ASSERT_NE(open, nullptr);
    {
        THeldReads held(shell::TShellList::FolderReadHook, shell::TShellList::FillReadWaitMs,
                        [](const std::wstring&) { return true; });
        list->OpenFolderPidl(open.get());
        ASSERT_TRUE(PumpUntil([&] { return held.holding == 1; }));
        EXPECT_TRUE(events.seen.empty()) << "a fill was told before the folder was in";
        EXPECT_EQ(shelltest::SortedCaptions(list), shown);
        EXPECT_TRUE(recorder.folders.empty()) << "the linked control moved before the folder was open";
        held.Release();
        EXPECT_TRUE(PumpUntil([&] { return shelltest::SortedCaptions(list) == Names{L"o.txt"}; }));
    }
    EXPECT_EQ(events.seen, (Names{L"before", L"populated", L"path"}));
    ASSERT_EQ(recorder.folders.size(), 1u);
    EXPECT_TRUE(SameFolder(recorder.folders[0], dir.File(L"shown\\open")));
    EXPECT_EQ(list->GetHistory()->GetCount(), entries + 1);
    EXPECT_EQ(errors.told.size(), 1u);
}

// A folder that opens but refuses to list what it holds (access refused):
// a fill shows it empty and tells why with soShowErrorMessages; a look for
// what changed keeps the items shown and tells nothing.
TEST_F(ListOverRefusals, AFolderThatRefusesItsListingIsToldByAFillAndKeptByALook)
{
    Show(dir.File(L"shown"));
    const Names shown = shelltest::SortedCaptions(list);
    ASSERT_FALSE(shown.empty());
    desktop.Unlist({dir.File(L"shown")});
    TToldErrors errors;
    list->UpdateContents();
    ASSERT_TRUE(list->WaitForFill(30000));
    EXPECT_EQ(shelltest::SortedCaptions(list), shown) << "a listing that did not start emptied the list";
    EXPECT_TRUE(errors.told.empty());

    list->SetOption(shell::soShowErrorMessages, true);  // refills
    ASSERT_TRUE(list->WaitForFill(30000));
    EXPECT_EQ(list->GetItems()->GetCount(), 0);
    EXPECT_TRUE(errors.ToldOnce(list->GetHandle(), dir.File(L"shown"), DWORD(E_ACCESSDENIED)));
    EXPECT_EQ(errors.offThread, 0);
}

// A tree on a form, rooted at a temporary folder of which some folders
// cannot be opened.
struct TreeOverRefusals : ::testing::Test {
    TreeOverRefusals()
    {
        for (const wchar_t* name : {L"root", L"root\\first", L"root\\locked", L"root\\locked\\x", L"root\\open",
                                    L"root\\open\\y", L"unmade"})
            ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
        tree = Placed<shell::TShellTree>(form, 0, 200);
        wnd = tree->GetHandle();
    }
    HTREEITEM Node(const wchar_t* Name) const { return TreeNode(wnd, TreeRoot(wnd), Name); }

    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    TRefusingDesktop desktop{shell::DesktopFolder()};
    TDesktopSwap swap{&desktop};
    HostForm form;
    shell::TShellTree* tree = nullptr;
    HWND wnd = nullptr;
};

// What the tree opens that cannot be opened is told with
// soShowErrorMessages, on its window: a node opened (it loses its button),
// a node selected (it is not selected; one that answers late is let in and
// the selection goes back), a root. Without the option nothing is told.
TEST_F(TreeOverRefusals, WhatTheTreeCannotOpenIsTold)
{
    tree->SetRootedAtFileSystemFolder(dir.File(L"root"));
    ASSERT_EQ(TreeChildren(wnd, TreeRoot(wnd)), (Names{L"first", L"locked", L"open"}));
    const std::wstring locked = dir.File(L"root\\locked");
    desktop.Refuse({locked});
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show ? "told" : "not told");
        tree->SetOption(shell::soShowErrorMessages, show);  // reads the tree again
        ASSERT_NE(Node(L"locked"), nullptr);
        {
            TToldErrors errors;
            tree->ExpandNode(Node(L"locked"), false);
            shelltest::PumpFor(200);
            EXPECT_TRUE(TreeChildren(wnd, Node(L"locked")).empty());
            if (show)
                EXPECT_TRUE(errors.ToldOnce(wnd, locked, DWORD(E_ACCESSDENIED)));
            else
                EXPECT_TRUE(errors.told.empty());
        }
    }

    // Selected by the user (the check runs with the option on): Down from
    // the node above.
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Node(L"first")));
    ASSERT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), dir.File(L"root\\first")); }));
    ::SetFocus(wnd);
    const auto down = [&] {
        ::SendMessageW(wnd, WM_KEYDOWN, VK_DOWN, 0);
        ::SendMessageW(wnd, WM_KEYUP, VK_DOWN, 0);
    };
    {
        TToldErrors errors;
        down();
        shelltest::PumpFor(200);
        EXPECT_TRUE(SameFolder(tree->GetPath(), dir.File(L"root\\first")));
        EXPECT_TRUE(errors.ToldOnce(wnd, locked, DWORD(E_ACCESSDENIED)));
    }
    {
        TToldErrors errors;
        THeldReads held(shell::TShellTree::FolderReadHook, shell::TShellTree::ReadWaitMs,
                        [&](const std::wstring& Folder) { return SameFolder(Folder, locked); });
        down();
        ASSERT_TRUE(PumpUntil([&] { return held.holding == 1; }));
        EXPECT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), locked); })) << "a late folder was not let in";
        EXPECT_TRUE(errors.told.empty());
        held.Release();
        EXPECT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), dir.File(L"root\\first")); }));
        EXPECT_TRUE(errors.ToldOnce(wnd, locked, DWORD(E_ACCESSDENIED)));
        EXPECT_EQ(errors.offThread, 0);
    }

    // A root that cannot be made raises when that is known within the
    // wait, and is told when it comes later; the tree and the property
    // stay as they were either way.
    desktop.Refuse({dir.File(L"unmade")});
    const HTREEITEM root = TreeRoot(wnd);
    const std::wstring rootedAt = tree->GetRootedAtFileSystemFolder();
    {
        TToldErrors errors;
        EXPECT_THROW(tree->SetRootedAtFileSystemFolder(dir.File(L"unmade")), shell::EShFolderObjectError);
        shelltest::PumpFor(200);
        EXPECT_EQ(TreeRoot(wnd), root);
        EXPECT_EQ(tree->GetRootedAtFileSystemFolder(), rootedAt);
        EXPECT_EQ(tree->GetRootedAt(), shell::SF_FILESYSTEMFOLDER);
        EXPECT_TRUE(errors.told.empty());
    }
    {
        TToldErrors errors;
        THeldReads held(shell::TShellTree::FolderReadHook, shell::TShellTree::ReadWaitMs,
                        [&](const std::wstring& Folder) { return SameFolder(Folder, dir.File(L"unmade")); });
        tree->SetRootedAtFileSystemFolder(dir.File(L"unmade"));
        ASSERT_TRUE(PumpUntil([&] { return held.holding == 1; }));
        EXPECT_EQ(TreeRoot(wnd), root);
        held.Release();
        EXPECT_TRUE(PumpUntil([&] { return !errors.told.empty(); }));
        EXPECT_TRUE(errors.ToldOnce(wnd, dir.File(L"unmade"), DWORD(E_ACCESSDENIED)));
        EXPECT_EQ(TreeRoot(wnd), root);
        EXPECT_EQ(tree->GetRootedAtFileSystemFolder(), rootedAt);
        EXPECT_EQ(errors.offThread, 0);
    }
}

// A folder given to SelectedFolder is what the tree answers while its walk
// down waits for a level that answers late, as the list's Path answers
// the path given; then the node's path. A node the user chooses meanwhile
// is answered instead.
TEST_F(TreeOverRefusals, SelectedFolderAnswersTheFolderGivenWhileItsWalkWaits)
{
    tree->SetRootedAtFileSystemFolder(dir.File(L"root"));
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Node(L"first")));
    ASSERT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), dir.File(L"root\\first")); }));
    const std::wstring level = dir.File(L"root\\open");
    const std::wstring target = dir.File(L"root\\open\\y");
    {
        THeldReads held(shell::TShellTree::FolderReadHook, shell::TShellTree::ReadWaitMs,
                        [&](const std::wstring& Folder) { return SameFolder(Folder, level); });
        tree->SetSelectedFolder(target + L"\\");
        ASSERT_TRUE(PumpUntil([&] { return held.holding == 1; }));
        EXPECT_EQ(tree->GetSelectedFolder(), target);
        EXPECT_EQ(tree->GetPath(), target);
        held.Release();
        EXPECT_TRUE(PumpUntil([&] { return !TreeChildren(wnd, Node(L"open")).empty(); }));
        EXPECT_TRUE(PumpUntil([&] { return SameFolder(tree->GetSelectedFolder(), target); }));
    }
    // Again, overtaken by the user.
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Node(L"first")));
    ASSERT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), dir.File(L"root\\first")); }));
    ::SendMessageW(wnd, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(Node(L"open")));
    tree->RefreshNode(Node(L"open"), false);  // closed: read again on its next opening
    THeldReads held(shell::TShellTree::FolderReadHook, shell::TShellTree::ReadWaitMs,
                    [&](const std::wstring& Folder) { return SameFolder(Folder, level); });
    tree->SetSelectedFolder(target);
    ASSERT_TRUE(PumpUntil([&] { return held.holding == 1; }));
    EXPECT_EQ(tree->GetSelectedFolder(), target);
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(TreeRoot(wnd)));
    EXPECT_TRUE(PumpUntil([&] { return SameFolder(tree->GetSelectedFolder(), dir.File(L"root")); }))
        << "a node the user chose is not what the tree answers";
}

// A history step whose walk down meets a level that answers late is still
// a history step when the level comes in: the entries after it stay, and
// the next step forward reaches them.
TEST_F(TreeOverRefusals, AHistoryStepThatWaitsForALateLevelKeepsTheForwardHistory)
{
    tree->SetRootedAtFileSystemFolder(dir.File(L"root"));
    const std::wstring level = dir.File(L"root\\open");
    const std::wstring deep = dir.File(L"root\\open\\y");
    tree->SetSelectedFolder(deep);
    ASSERT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), deep); }));
    ::SendMessageW(wnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Node(L"first")));
    ASSERT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), dir.File(L"root\\first")); }));
    // The level is read again on its next opening.
    ::SendMessageW(wnd, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(Node(L"open")));
    tree->RefreshNode(Node(L"open"), false);
    ASSERT_TRUE(TreeChildren(wnd, Node(L"open")).empty());
    // Changed meanwhile: its node, read again, holds a list of other bytes
    // (it keeps the folder's time) than the history's.
    {
        HANDLE h = ::CreateFileW(deep.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const FILETIME old{0x2A69C000, 0x01C0E5B1};  // some day in 2001
        ::SetFileTime(h, nullptr, nullptr, &old);
        ::CloseHandle(h);
    }
    {
        THeldReads held(shell::TShellTree::FolderReadHook, shell::TShellTree::ReadWaitMs,
                        [&](const std::wstring& Folder) { return SameFolder(Folder, level); });
        tree->HistoryStep(-1);
        ASSERT_TRUE(PumpUntil([&] { return held.holding == 1; }));
        held.Release();
        ASSERT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), deep); }));
    }
    EXPECT_LT(tree->GetHistory()->Position, tree->GetHistory()->GetCount() - 1)
        << "the late step dropped the history after it";
    tree->HistoryStep(1);
    EXPECT_TRUE(PumpUntil([&] { return SameFolder(tree->GetPath(), dir.File(L"root\\first")); }));
}

}  // namespace
