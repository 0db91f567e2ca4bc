// The class library's item drawing and edit events as the shell list and
// tree run them: OnCustomDrawItem after the attribute colours, OnEdited
// before the rename, and the refill of icon view after a rename.
#include "controls/shell/ShellControls.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "classlib/ComCtrls.h"
#include "classlib/Graphics.h"
#include "classlib/ScopeGuard.h"
#include "controls/shell/ShImageList.h"
#include "controls/shell/ShWorkItems.h"
#include "support/TestSupport.h"
#include "tests/support/ScreenCopy.h"
#include "tests/controls/shell/ShellHost.h"
#include "tests/controls/shell/ShellPump.h"

namespace {

using shelltest::HostForm;
using shelltest::Placed;
using testsupport::Touch;

constexpr COLORREF kBlue = RGB(0, 0, 255);           // a compressed object
constexpr classlib::TColor kHandlerColour = 0x2080E0;  // RGB(224, 128, 32)

// A handler of OnCustomDrawItem: notes, by caption, the text colour each
// item arrives with; gives the item Recolour the handler's colour and lets
// the item Skip be drawn by itself (DefaultDraw cleared).
struct TDrawLog {
    std::map<std::wstring, classlib::TColor> seen;
    std::wstring Recolour, Skip;
    classlib::TCanvas* canvas = nullptr;
    void Item(const std::wstring& Caption, bool& DefaultDraw)
    {
        seen[Caption] = canvas->GetFont()->GetColor();
        if (Caption == Recolour) canvas->GetFont()->SetColor(kHandlerColour);
        if (Caption == Skip) DefaultDraw = false;
    }
    void ListItem(classlib::TObject*, classlib::TListItem* Item, classlib::TCustomDrawState, bool& DefaultDraw)
    {
        this->Item(Item->GetCaption(), DefaultDraw);
    }
    HWND tree = nullptr;
    void TreeNode(classlib::TObject*, HTREEITEM Node, classlib::TCustomDrawState, bool& DefaultDraw)
    {
        Item(shelltest::TreeText(tree, Node), DefaultDraw);
    }
};

// Sends the item pre-paint notification of one item as the window would;
// returns the answer, Text the colour handed back (it goes in as Text).
template <class TDraw>
LRESULT ItemPrePaint(HostForm& Form, HWND Wnd, DWORD_PTR Spec, LPARAM Param, COLORREF& Text)
{
    TDraw draw{};
    draw.nmcd.hdr.hwndFrom = Wnd;
    draw.nmcd.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(Wnd));
    draw.nmcd.hdr.code = NM_CUSTOMDRAW;
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.dwItemSpec = Spec;
    draw.nmcd.lItemlParam = Param;
    draw.clrText = Text;
    draw.clrTextBk = CLR_DEFAULT;
    const LRESULT result =
        ::SendMessageW(Form.GetHandle(), WM_NOTIFY, draw.nmcd.hdr.idFrom, reinterpret_cast<LPARAM>(&draw));
    Text = draw.clrText;
    return result;
}

// Whether any pixel of R in the window shows Colour.
bool ShowsColour(HWND Wnd, const RECT& R, COLORREF Colour)
{
    HDC dc = ::GetDC(Wnd);
    bool found = false;
    for (int y = R.top; y < R.bottom && !found; ++y)
        for (int x = R.left; x < R.right && !found; ++x) found = ::GetPixel(dc, x, y) == Colour;
    ::ReleaseDC(Wnd, dc);
    return found;
}

// The list draws a compressed object blue, then its OnCustomDrawItem runs
// for every item shown: the handler sees the blue and its own colour is
// the one the window gets (and paints); a handler that draws the item
// itself skips the window's drawing.
TEST(ShellItemDraw, ListHandlerRunsAfterTheAttributeColour)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"a.gif", L"b.gif", L"c.gif"}) Touch(dir.File(name));
    HostForm form;
    form.SetBounds(0, 0, 320, 240);
    auto* list = Placed<shell::TShellList>(form);
    list->SetBounds(0, 0, 300, 220);
    form.SetVisible(true);
    list->SetColorCompressed(true);
    list->SetPath(dir.Path());
    ASSERT_EQ(list->GetItems()->GetCount(), 3);
    auto row = [&](const wchar_t* caption) {
        for (int i = 0; i < 3; ++i)
            if (list->GetItems()->GetItem(i)->GetCaption() == caption) return i;
        return -1;
    };
    // Wine marks no file compressed: the item is marked as a fill would.
    shell::TShellList::ShellItem(list->GetItems()->GetItem(row(L"b.gif")))->Flags |= shell::TShellListItem::fCompressed;

    TDrawLog log;
    log.canvas = list->GetCanvas();
    log.Recolour = L"b.gif";
    list->OnCustomDrawItem = classlib::TLVCustomDrawItemEvent(&log, &TDrawLog::ListItem);
    HWND wnd = list->GetHandle();
    ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    ASSERT_EQ(log.seen.size(), 3u) << "the handler ran for every item shown";
    EXPECT_EQ(log.seen[L"b.gif"], static_cast<classlib::TColor>(kBlue));
    EXPECT_NE(log.seen[L"a.gif"], static_cast<classlib::TColor>(kBlue));
    RECT label{};
    label.left = LVIR_LABEL;
    ::SendMessageW(wnd, LVM_GETITEMRECT, static_cast<WPARAM>(row(L"b.gif")), reinterpret_cast<LPARAM>(&label));
    EXPECT_TRUE(ShowsColour(wnd, label, static_cast<COLORREF>(kHandlerColour))) << "the window painted another colour";
    EXPECT_FALSE(ShowsColour(wnd, label, kBlue));

    // What the window is handed: the handler's colour for b, a's own colour
    // untouched, nothing drawn by the window for a skipped item.
    log.Skip = L"c.gif";
    COLORREF text = RGB(1, 2, 3);
    LRESULT result = ItemPrePaint<NMLVCUSTOMDRAW>(form, wnd, DWORD_PTR(row(L"b.gif")), 0, text);
    EXPECT_EQ(text, static_cast<COLORREF>(kHandlerColour));
    EXPECT_TRUE(result & CDRF_NEWFONT);
    text = RGB(1, 2, 3);
    result = ItemPrePaint<NMLVCUSTOMDRAW>(form, wnd, DWORD_PTR(row(L"a.gif")), 0, text);
    EXPECT_EQ(text, RGB(1, 2, 3));
    EXPECT_FALSE(result & CDRF_NEWFONT);
    EXPECT_EQ(ItemPrePaint<NMLVCUSTOMDRAW>(form, wnd, DWORD_PTR(row(L"c.gif")), 0, text), CDRF_SKIPDEFAULT);
}

// The tree likewise: every node shown goes through the handler, which sees
// a compressed folder's blue and replaces it.
TEST(ShellItemDraw, TreeHandlerRunsAfterTheAttributeColour)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"alpha", L"beta", L"gamma"}) ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
    HostForm form;
    auto* tree = shelltest::ShownTree(form, dir.Path());
    tree->SetColorCompressed(true);  // reads the tree again
    HWND wnd = tree->GetHandle();
    HTREEITEM root = shelltest::TreeRoot(wnd);
    ::SendMessageW(wnd, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    HTREEITEM beta = shelltest::TreeNode(wnd, root, L"beta");
    ASSERT_NE(beta, nullptr);
    tree->GetNode(beta)->Flags |= shell::TShellTreeNode::fCompressed;

    TDrawLog log;
    log.canvas = tree->GetCanvas();
    log.tree = wnd;
    log.Recolour = L"beta";
    tree->OnCustomDrawItem = classlib::TTVCustomDrawItemEvent(&log, &TDrawLog::TreeNode);
    ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    for (const wchar_t* name : {L"alpha", L"beta", L"gamma"}) EXPECT_EQ(log.seen.count(name), 1u) << "not drawn";
    EXPECT_EQ(log.seen.count(shelltest::TreeText(wnd, root)), 1u);
    EXPECT_EQ(log.seen[L"beta"], static_cast<classlib::TColor>(kBlue));
    RECT text{};
    std::memcpy(&text, &beta, sizeof(beta));  // the item goes in, its rectangle comes out
    ::SendMessageW(wnd, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&text));
    EXPECT_TRUE(ShowsColour(wnd, text, static_cast<COLORREF>(kHandlerColour)));

    TVITEMW item{};
    item.mask = TVIF_PARAM | TVIF_HANDLE;
    item.hItem = beta;
    ::SendMessageW(wnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    COLORREF colour = RGB(1, 2, 3);
    const LRESULT result =
        ItemPrePaint<NMTVCUSTOMDRAW>(form, wnd, reinterpret_cast<DWORD_PTR>(beta), item.lParam, colour);
    EXPECT_EQ(colour, static_cast<COLORREF>(kHandlerColour));
    EXPECT_TRUE(result & CDRF_NEWFONT);
}

// A handler of OnCustomDrawItem that gives the item Bold a bold font.
struct TBoldItem {
    classlib::TCanvas* canvas = nullptr;
    std::wstring Bold;
    HWND tree = nullptr;
    void Item(const std::wstring& Caption)
    {
        if (Caption == Bold) canvas->GetFont()->SetStyle(classlib::fsBold);
    }
    void ListItem(classlib::TObject*, classlib::TListItem* Item, classlib::TCustomDrawState, bool&)
    {
        this->Item(Item->GetCaption());
    }
    void TreeNode(classlib::TObject*, HTREEITEM Node, classlib::TCustomDrawState, bool&)
    {
        Item(shelltest::TreeText(tree, Node));
    }
};

// The font a handler gives the canvas draws the one item it was chosen
// for, in the list and in the tree alike; the items around it keep the
// control's font.
TEST(ShellItemDraw, TheHandlersFontDrawsTheItem)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    const wchar_t* const names[] = {L"alpha", L"beta", L"gamma"};
    for (const wchar_t* name : names) ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
    HostForm form;
    form.SetBounds(0, 0, 640, 300);
    auto* list = Placed<shell::TShellList>(form, 0, 300);
    auto* tree = Placed<shell::TShellTree>(form, 320, 300);
    form.SetVisible(true);
    list->SetPath(dir.Path());
    ASSERT_EQ(shelltest::Captions(list), (std::vector<std::wstring>{L"alpha", L"beta", L"gamma"}));
    tree->SetRootedAtFileSystemFolder(dir.Path());
    HWND listWnd = list->GetHandle(), treeWnd = tree->GetHandle();
    HTREEITEM root = shelltest::TreeRoot(treeWnd);
    ::SendMessageW(treeWnd, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));

    TBoldItem listBold{list->GetCanvas()}, treeBold{tree->GetCanvas()};
    treeBold.tree = treeWnd;
    list->OnCustomDrawItem = classlib::TLVCustomDrawItemEvent(&listBold, &TBoldItem::ListItem);
    tree->OnCustomDrawItem = classlib::TTVCustomDrawItemEvent(&treeBold, &TBoldItem::TreeNode);
    // The ink of each item as the windows draw it now.
    auto inks = [&] {
        std::vector<int> out;
        ::RedrawWindow(listWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        ::RedrawWindow(treeWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        for (int i = 0; i < 3; ++i) {
            RECT r{};
            r.left = LVIR_LABEL;
            ::SendMessageW(listWnd, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
            out.push_back(testsupport::InkIn(listWnd, r));
        }
        for (const wchar_t* name : names) {
            RECT r{};
            HTREEITEM node = shelltest::TreeNode(treeWnd, root, name);
            std::memcpy(&r, &node, sizeof node);  // the item goes in, its rectangle comes out
            ::SendMessageW(treeWnd, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
            RECT client{};
            ::GetClientRect(treeWnd, &client);
            r.right = client.right;  // the text, however wide its font draws it
            out.push_back(testsupport::InkIn(treeWnd, r));
        }
        return out;
    };
    shelltest::PumpFor(300);  // the icons arrive
    const std::vector<int> plain = inks();
    listBold.Bold = treeBold.Bold = L"beta";
    const std::vector<int> bold = inks();
    for (int i : {0, 3}) {
        SCOPED_TRACE(i == 0 ? "list" : "tree");
        ASSERT_GT(plain[i + 1], 0);
        EXPECT_GT(bold[i + 1], plain[i + 1] * 11 / 10) << "beta is not drawn bold";
        EXPECT_EQ(bold[i], plain[i]);
        EXPECT_EQ(bold[i + 2], plain[i + 2]) << "the bold font stayed for the next item";
    }
}

// Serves the messages for Ms milliseconds and counts the times they left
// Wnd with something to repaint; each such area is dropped unpainted, so
// that one repaint is counted once.
int RepaintsAsked(HWND Wnd, DWORD Ms)
{
    int asked = 0;
    const auto note = [&] {
        if (!::GetUpdateRect(Wnd, nullptr, FALSE)) return;
        ++asked;
        ::ValidateRect(Wnd, nullptr);
    };
    const DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < Ms) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            note();
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            note();
        }
        // Results handed over to the main thread arrive here.
        classlib::CheckSynchronize(5);
        note();
    }
    return asked;
}

// A refreshed node looks its icons up again: the icons it already shows
// leave the tree alone (a paint draws every visible node, so a stream of
// refreshes must not repaint), a different one repaints it.
TEST(ShellItemDraw, TreeRepaintsOnlyForChangedIcons)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"alpha", L"beta", L"gamma"}) ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
    HostForm form;
    form.SetBounds(0, 0, 400, 400);  // the whole tree on the screen
    auto* tree = shelltest::ShownTree(form, dir.Path());
    HWND wnd = tree->GetHandle();
    HTREEITEM root = shelltest::TreeRoot(wnd);
    ::SendMessageW(wnd, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    HTREEITEM beta = shelltest::TreeNode(wnd, root, L"beta");
    ASSERT_NE(beta, nullptr);
    ASSERT_TRUE(::IsWindowVisible(wnd));
    ::UpdateWindow(wnd);  // the nodes drawn ask for their icons
    ASSERT_TRUE(shelltest::PumpUntil([&] {
        const shell::TShellTreeNode* node = tree->GetNode(beta);
        return node && node->Image >= 0 && node->OpenImage >= 0;
    }));
    shelltest::PumpFor(300);
    ::ValidateRect(wnd, nullptr);

    for (int round = 0; round < 3; ++round) tree->RefreshNode(root, true);
    EXPECT_EQ(RepaintsAsked(wnd, 1000), 0);
    EXPECT_EQ(shelltest::TreeChildren(wnd, root), (std::vector<std::wstring>{L"alpha", L"beta", L"gamma"}));

    // An icon that differs from the one shown is drawn.
    const int icon = tree->GetNode(beta)->Image;
    tree->GetNode(beta)->Image = icon + 1;
    tree->RefreshNode(beta, false);
    EXPECT_GE(RepaintsAsked(wnd, 1000), 1);
    EXPECT_EQ(tree->GetNode(beta)->Image, icon);
}

// A read node's plain folders get their icons with the attributes the read
// found: their lookups bind no folder (binding the node's folder lists it,
// once per pool thread, seconds each on a slow share).
TEST(ShellItemDraw, TreeIconsOfPlainFoldersBindNoFolder)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    for (const wchar_t* name : {L"alpha", L"beta"}) ::CreateDirectoryW(dir.File(name).c_str(), nullptr);
    const shell::TPidl folder = shell::PathToPidl(nullptr, dir.Path());
    ASSERT_TRUE(folder);
    std::mutex lock;
    int bindings = 0;  // of the folder holding the nodes
    shell::TIconWorkItem::FolderBindHook = [&](LPCITEMIDLIST Folder) {
        if (!::ILIsEqual(Folder, folder.get())) return;
        std::lock_guard<std::mutex> guard(lock);
        ++bindings;
    };
    const classlib::TOnExit unhook([] { shell::TIconWorkItem::FolderBindHook = nullptr; });
    HostForm form;
    form.SetBounds(0, 0, 400, 400);
    auto* tree = shelltest::ShownTree(form, dir.Path());
    tree->SetShowOverlayIcons(false);  // an overlay is asked of the bound folder
    HWND wnd = tree->GetHandle();
    HTREEITEM root = shelltest::TreeRoot(wnd);
    ::SendMessageW(wnd, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    std::vector<HTREEITEM> nodes = {shelltest::TreeNode(wnd, root, L"alpha"), shelltest::TreeNode(wnd, root, L"beta")};
    for (HTREEITEM node : nodes) ASSERT_NE(node, nullptr);
    ::UpdateWindow(wnd);  // the nodes drawn ask for their icons
    ASSERT_TRUE(shelltest::PumpUntil([&] {
        for (HTREEITEM item : nodes) {
            const shell::TShellTreeNode* node = tree->GetNode(item);
            if (!node || node->Image < 0 || node->OpenImage < 0) return false;
        }
        return true;
    }));
    const shell::TPidl alpha = shell::PathToPidl(nullptr, dir.File(L"alpha"));
    EXPECT_EQ(tree->GetNode(nodes[0])->Image, shell::GetPidlIconIndex(alpha.get(), shell::si_small, false));
    EXPECT_EQ(tree->GetNode(nodes[0])->OpenImage, shell::GetPidlIconIndex(alpha.get(), shell::si_small, true));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(bindings, 0);
}

// What OnEdited was called with.
struct TEditLog {
    std::vector<std::wstring> typed;
    std::wstring replacement;  // the text the handler gives back
    void Edited(classlib::TObject*, classlib::TListItem*, std::wstring& S)
    {
        typed.push_back(S);
        S = replacement;
    }
};

// Types Text into the list's edit of the item at Index and ends the edit
// with Key (Enter keeps the text, Esc cancels).
void EditInPlace(HWND List, int Index, const wchar_t* Text, WPARAM Key)
{
    auto edit = reinterpret_cast<HWND>(::SendMessageW(List, LVM_EDITLABELW, static_cast<WPARAM>(Index), 0));
    ASSERT_NE(edit, nullptr);
    ::SetWindowTextW(edit, Text);
    ::SendMessageW(edit, WM_KEYDOWN, Key, 0);
    shelltest::PumpFor(50);
    ASSERT_EQ(::SendMessageW(List, LVM_GETEDITCONTROL, 0, 0), 0) << "the edit did not end";
}

// The list view's edit step runs before the rename: the file gets the name
// the handler gives (the shell's checks still apply); a cancelled edit
// calls neither the handler nor the rename.
TEST(ShellListEdit, OnEditedGivesTheNameTheFileGets)
{
    shell::TShellScope shellScope;
    testsupport::TempDir dir;
    Touch(dir.File(L"a.gif"));
    HostForm form;
    auto* list = Placed<shell::TShellList>(form);
    list->SetPath(dir.Path());
    ASSERT_EQ(list->GetItems()->GetCount(), 1);
    TEditLog log;
    list->OnEdited = classlib::TLVEditedEvent(&log, &TEditLog::Edited);
    std::vector<std::wstring> refused;
    list->OnRenameRefused = decltype(list->OnRenameRefused)::FromFunction(
        [](void* Told, classlib::TObject*, const std::wstring& Message) {
            static_cast<std::vector<std::wstring>*>(Told)->push_back(Message);
        },
        &refused);
    auto exists = [&](const wchar_t* name) { return ::GetFileAttributesW(dir.File(name).c_str()) != INVALID_FILE_ATTRIBUTES; };
    HWND wnd = list->GetHandle();

    log.replacement = L"handler.gif";
    EditInPlace(wnd, 0, L"typed.gif", VK_ESCAPE);
    EXPECT_TRUE(log.typed.empty());
    EXPECT_TRUE(exists(L"a.gif"));

    log.replacement = L"bad?.gif";
    EditInPlace(wnd, 0, L"typed.gif", VK_RETURN);
    EXPECT_EQ(log.typed, std::vector<std::wstring>{L"typed.gif"});
    EXPECT_TRUE(exists(L"a.gif"));
    EXPECT_EQ(refused.size(), 1u) << "a name the shell cannot take is refused";

    log.replacement = L"handler.gif";
    EditInPlace(wnd, 0, L"typed.gif", VK_RETURN);
    EXPECT_EQ(log.typed.size(), 2u);
    EXPECT_TRUE(exists(L"handler.gif"));
    EXPECT_FALSE(exists(L"typed.gif"));
    EXPECT_FALSE(exists(L"a.gif"));
    EXPECT_EQ(list->GetItems()->GetItem(0)->GetCaption(), L"handler.gif");
}

// After a rename in icon view (an edit in place) the list fills again, so the item takes its
// sorted place and is found by its new name; report view renames the item
// where it is (the same item object).
TEST(ShellListEdit, IconViewFillsAgainAfterARename)
{
    shell::TShellScope shellScope;
    struct Case {
        classlib::TViewStyle view;
        bool refills;
    } cases[] = {{classlib::vsIcon, true}, {classlib::vsReport, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.view));
        testsupport::TempDir dir;
        for (const wchar_t* name : {L"b.gif", L"c.gif", L"d.gif"}) Touch(dir.File(name));
        HostForm form;
        auto* list = Placed<shell::TShellList>(form);
        list->SetViewStyle(c.view);
        list->SetPath(dir.Path());
        classlib::TListItems* items = list->GetItems();
        ASSERT_EQ(items->GetCount(), 3);
        ASSERT_EQ(items->GetItem(0)->GetCaption(), L"b.gif");
        classlib::TListItem* renamed = items->GetItem(0);
        renamed->SetSelected(true);
        // Edited in place: the list fills again while the window ends its
        // edit.
        EditInPlace(list->GetHandle(), 0, L"z.gif", VK_RETURN);
        ASSERT_NE(::GetFileAttributesW(dir.File(L"z.gif").c_str()), INVALID_FILE_ATTRIBUTES);

        std::vector<std::wstring> captions;
        for (int i = 0; i < items->GetCount(); ++i) captions.push_back(items->GetItem(i)->GetCaption());
        if (c.refills) {
            EXPECT_EQ(captions, (std::vector<std::wstring>{L"c.gif", L"d.gif", L"z.gif"}));
            ASSERT_EQ(items->GetCount(), 3);
            EXPECT_EQ(list->GetItemPathAt(2), dir.File(L"z.gif"));
            EXPECT_TRUE(items->GetItem(2)->GetSelected()) << "the renamed item stays selected";
        } else {
            EXPECT_EQ(captions, (std::vector<std::wstring>{L"z.gif", L"c.gif", L"d.gif"}));
            EXPECT_EQ(items->GetItem(0), renamed);
            EXPECT_EQ(list->GetItemPathAt(0), dir.File(L"z.gif"));
        }
    }
}

}  // namespace
