// Where the keyboard's focus goes in the real program when the control that
// held it goes away under it: a button its own key disabled, rows removed
// from the album list, a list entered with nothing selected, the menu key
// on a list, a message box closed. Keys are real input (the platform's
// input queue) and go wherever the focus is, as a user's keys do.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "Driver.h"
#include "RoadRun.h"
#include "support/TestSupport.h"

using namespace e2e;
using testsupport::RemoveTree;

namespace {

// The row of List with the focus mark (-1: none), and the first selected.
int NextRow(HWND List, UINT Flags)
{
    return static_cast<int>(::SendMessageW(List, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), Flags));
}
int FocusedRow(HWND List) { return NextRow(List, LVNI_FOCUSED); }
int SelectedRow(HWND List) { return NextRow(List, LVNI_SELECTED); }

class KeyboardFocusRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = L"C:\\velmo-e2e-focus-" + std::to_wstring(::GetCurrentProcessId());
        RemoveTree(work_);
        ::CreateDirectoryW(work_.c_str(), nullptr);
        CopyFixturePhotos(work_ + L"\\photos",
                          {L"o1-large.jpg", L"o2-mirrored.jpg", L"o6-portrait.jpg", L"o8-landscape.jpg"});
    }
    static void TearDownTestSuite() { RemoveTree(work_); }

    void SetUp() override
    {
        std::wstring error;
        ASSERT_TRUE(run_.Start(error)) << Utf8(error);
        std::wstring trail;
        ASSERT_TRUE(TreeSelectPath(app.Process(), Control(L"FTree"), work_ + L"\\photos", trail)) << Utf8(trail);
        ASSERT_TRUE(WaitUntil([&] { return ListCount(Control(L"LV1")) == 4; }, 20000))
            << "the file list shows " << ListCount(Control(L"LV1"));
        ::SetForegroundWindow(app.Main());
        ASSERT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == app.Main() && Focused(app.Main()); }, 10000))
            << "the window does not come to the front";
    }

    HWND Control(const wchar_t* Name) { return run_.Control(Name); }

    // Every picture of the folder in the album list.
    void AddAll()
    {
        ASSERT_TRUE(app.ClickWhenReady(L"btnAddAll"));
        ASSERT_TRUE(WaitUntil([&] { return ListCount(Control(L"LV2")) == 4; }, 10000));
    }

    // A click on row Row of the album list, through the input queue: the
    // list takes the focus and the row is the only one selected.
    void ClickAlbumRow(int Row)
    {
        HWND album = Control(L"LV2");
        const POINT at = Centre(ListItemRect(app.Process(), album, Row));
        RealMouse(at);
        RealMouse(at, MOUSEEVENTF_LEFTDOWN);
        RealMouse(at, MOUSEEVENTF_LEFTUP);
        ASSERT_TRUE(WaitUntil([&] { return SelectedRow(album) == Row && Focused(app.Main()) == album; }, 5000));
        RealMouse(POINT{0, 0});
    }

    TRoadRun run_{TBrowser::Quiet};
    TProgram& app = run_.app;
    static std::wstring work_;
};

std::wstring KeyboardFocusRoad::work_;

// Remove by its key (the button takes the focus and is disabled by its own
// click): the album list keeps the focus, on the row after the removed one,
// so Down goes on from there. Removing the last rows leaves the focus on a
// control that can take keys.
TEST_F(KeyboardFocusRoad, RemoveKeepsTheFocusInTheAlbumList)
{
    AddAll();
    HWND main = app.Main();
    HWND album = Control(L"LV2");
    ClickAlbumRow(1);
    ASSERT_TRUE(PressAccelerator(GetText(Control(L"btnRemove"))));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 3; }, 5000)) << "Alt+letter did not remove the row";
    // The focus comes back from the button the key pressed.
    WaitUntil([&] { return Focused(main) == album && FocusedRow(album) == 1; }, 10000);
    Screenshot(L"focus-after-remove");
    EXPECT_EQ(Focused(main), album) << "the focus left the album list";
    EXPECT_EQ(FocusedRow(album), 1) << "the focus mark is not on the row after the removed one";
    Press(VK_DOWN);
    EXPECT_TRUE(WaitUntil([&] { return SelectedRow(album) == 2; }, 10000))
        << "Down selects row " << SelectedRow(album) << " after Remove";

    // The last row removed with the key, then every row: the list keeps
    // the focus as long as it has rows, then the next control takes it.
    ASSERT_TRUE(PressAccelerator(GetText(Control(L"btnRemove"))));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 2; }, 5000));
    WaitUntil([&] { return Focused(main) == album && FocusedRow(album) == 1; }, 10000);
    EXPECT_EQ(Focused(main), album);
    EXPECT_EQ(FocusedRow(album), 1) << "the focus mark is not on the new last row";
    ListSelect(app.Process(), album, -1, true);
    ASSERT_TRUE(PressAccelerator(GetText(Control(L"btnRemove"))));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 0; }, 5000));
    WaitUntil(
        [&] {
            const HWND focus = Focused(main);
            return focus && focus != album && ::IsWindowEnabled(focus) && ::IsWindowVisible(focus) &&
                   ::IsChild(main, focus);
        },
        10000);
    const HWND now = Focused(main);
    EXPECT_NE(now, nullptr) << "no window has the focus";
    EXPECT_NE(now, album) << "the emptied list kept the focus";
    EXPECT_TRUE(now && ::IsWindowEnabled(now) && ::IsWindowVisible(now) && ::IsChild(main, now))
        << "the focus is on a window that takes no keys";
}

// Tab into the file list with nothing selected: a row carries the focus
// mark, and Space selects that row.
TEST_F(KeyboardFocusRoad, FileListShowsItsFocusWithNothingSelected)
{
    HWND main = app.Main();
    HWND files = Control(L"LV1");
    ListSelect(app.Process(), files, -1, false);
    HWND tree = Control(L"FTree");
    ASSERT_TRUE(TabTo(main, tree)) << "Tab never reaches the folder tree";
    ASSERT_TRUE(TabTo(main, files, 10)) << "Tab does not go on from the tree to the file list";
    ASSERT_EQ(SelectedRow(files), -1);
    Screenshot(L"focus-file-list");
    const int row = FocusedRow(files);
    EXPECT_GE(row, 0) << "the file list has the focus but no row shows it";
    Press(VK_SPACE);
    EXPECT_TRUE(WaitUntil([&] { return SelectedRow(files) >= 0; }, 10000)) << "Space selects nothing";
    if (row >= 0) {
        EXPECT_EQ(SelectedRow(files), row);
    }
}

// Shift+F10 (and the menu key) on the album list opens the menu at the
// selected row, not at the top of the list.
TEST_F(KeyboardFocusRoad, MenuKeyOpensTheMenuAtTheSelectedRow)
{
    AddAll();
    HWND album = Control(L"LV2");
    auto menus = [&] { return TopWindows(app.Pid(), L"VelmoMbPopupWindow"); };
    for (const int row : {3, 2}) {
        SCOPED_TRACE(row);
        ClickAlbumRow(row);
        ASSERT_TRUE(menus().empty());
        if (row == 3)
            Press(VK_F10, {VK_SHIFT});
        else
            Press(VK_APPS);
        ASSERT_TRUE(WaitUntil([&] { return !menus().empty(); }, 5000)) << "no menu on the key";
        Screenshot(L"focus-menu-key");
        const RECT menu = WindowRect(menus().front());
        const RECT item = ListItemRect(app.Process(), album, row);
        EXPECT_GE(menu.top, item.top) << "the menu opens above the row";
        EXPECT_LE(menu.top, item.bottom + 2) << "the menu opens below the row";
        EXPECT_GE(menu.left, item.left);
        Press(VK_ESCAPE);
        ASSERT_TRUE(WaitUntil([&] { return menus().empty(); }, 5000)) << "Esc does not close the menu";
    }
}

// A message box gives the keyboard back where it was, also when the window
// the user was in is not the box's owner: the enlarged preview, opened from
// the album list with the menu key, asks before it removes its picture from
// the album (a box of the main window); Enter answers No, and the preview
// window is active again with the focus it had.
TEST_F(KeyboardFocusRoad, MessageBoxGivesTheFocusBack)
{
    AddAll();
    HWND main = app.Main();
    ClickAlbumRow(1);
    Press(VK_F10, {VK_SHIFT});
    ASSERT_TRUE(WaitUntil([&] { return !TopWindows(app.Pid(), L"VelmoMbPopupWindow").empty(); }, 5000));
    Press(VK_DOWN);
    Press(VK_RETURN);
    HWND preview = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto found = TopWindows(app.Pid(), L"TfrmPreview");
            preview = found.empty() ? nullptr : found.front();
            return preview && ::GetForegroundWindow() == preview;
        },
        10000))
        << "the menu's entry did not open the active preview window";
    // The preview active, with the focus inside it.
    GUITHREADINFO before{};
    before.cbSize = sizeof(before);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ::GetGUIThreadInfo(::GetWindowThreadProcessId(main, nullptr), &before) &&
                   before.hwndActive == preview && before.hwndFocus &&
                   (before.hwndFocus == preview || ::IsChild(preview, before.hwndFocus));
        },
        10000))
        << "the preview has no focus";

    static const UINT click = ::RegisterWindowMessageW(L"VelmoClickControl");
    const ATOM remove = ::GlobalAddAtomW(L"mnuList");
    ASSERT_TRUE(::PostMessageW(preview, click, remove, 0));
    TDialog question;
    ASSERT_TRUE(WaitForDialog(app.Pid(), L"", 10000, question)) << "removing from the preview asks nothing";
    ::SetForegroundWindow(question.Wnd);
    ASSERT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == question.Wnd; }, 10000));
    Press(VK_RETURN);
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(question.Wnd) || !::IsWindowVisible(question.Wnd); }, 5000));
    ::GlobalDeleteAtom(remove);
    EXPECT_EQ(ListCount(Control(L"LV2")), 4) << "Enter answered Yes";
    GUITHREADINFO after{};
    after.cbSize = sizeof(after);
    WaitUntil(
        [&] {
            ::GetGUIThreadInfo(::GetWindowThreadProcessId(main, nullptr), &after);
            return after.hwndActive == preview && after.hwndFocus == before.hwndFocus;
        },
        10000);
    Screenshot(L"focus-after-preview-question");
    EXPECT_EQ(after.hwndActive, preview) << "the preview window is no longer the active one";
    EXPECT_EQ(after.hwndFocus, before.hwndFocus) << "the focus did not come back to where it was";
}

}  // namespace
