// The real program's smaller windows and controls, driven as a user would
// (the pointer and the keyboard through the platform's input queue where
// the behaviour lives in input handling): the detail pane after "Remove
// all", the hints of the tool buttons, how the preview window opens and
// closes and its remove button, the about box's keys,
// a megabyte pasted into the title and the description, the folder tree's
// first view, "Add all" while a folder still fills, and a failure message
// in German.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after each test so the program starts on its
// defaults. VELMO_E2E_EXE names another Velmo.exe to drive (a Windows path).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "support/RoundTrip.h"
#include "support/TestSupport.h"

using namespace e2e;
using testsupport::RemoveTree;

namespace {

const wchar_t kCaption[] = L"Velmo Morvane";

void CopyFolder(const std::wstring& From, const std::wstring& To)
{
    ::CreateDirectoryW(To.c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((From + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ::CopyFileW((From + L"\\" + fd.cFileName).c_str(), (To + L"\\" + fd.cFileName).c_str(), FALSE);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
}

// Ctrl with Key, pressed and released through the platform's input queue.
void RealCtrlKey(WORD Key)
{
    INPUT in[4]{};
    const WORD keys[4] = {VK_CONTROL, Key, Key, VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = keys[i];
        in[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
    }
    ::SendInput(4, in, sizeof(INPUT));
}

// The text of the visible hint window of the program ("" when none shows
// within TimeoutMs).
// The text of the hint window of process Pid that shows (empty: none).
std::wstring HintText(DWORD Pid)
{
    std::wstring text;
    for (HWND hint : TopWindows(Pid, L"THintWindow")) text = GetText(hint);
    return text;
}

// Waits until the hint Expected shows; the hint shown last (empty: none).
std::wstring ShownHint(DWORD Pid, const std::wstring& Expected, DWORD TimeoutMs)
{
    std::wstring text;
    WaitUntil([&] { return (text = HintText(Pid)) == Expected; }, TimeoutMs);
    return text;
}

class MainWindowRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = L"C:\\velmo-e2e-main-" + std::to_wstring(::GetCurrentProcessId());
        RemoveTree(work_);
        ::CreateDirectoryW(work_.c_str(), nullptr);
        CopyFolder(testsupport::FixtureDir(L"e2e") + L"\\photos", work_ + L"\\photos");
    }
    static void TearDownTestSuite() { RemoveTree(work_); }

    void Start()
    {
        std::wstring error;
        ASSERT_TRUE(run_.Start(error)) << Utf8(error);
        ::SetForegroundWindow(app.Main());
    }

    HWND Control(const wchar_t* Name) { return run_.Control(Name); }

    void ChooseFolder(const std::wstring& Folder, int Count)
    {
        HWND tree = Control(L"FTree");
        HWND list = Control(L"LV1");
        ASSERT_TRUE(tree && list);
        std::wstring trail;
        ASSERT_TRUE(TreeSelectPath(app.Process(), tree, Folder, trail))
            << "folder tree: " << Utf8(Folder) << " not reached; walked " << Utf8(trail);
        if (Count >= 0) {
            EXPECT_TRUE(WaitUntil([&] { return ListCount(list) == Count; }, 15000))
                << "file list of " << Utf8(Folder) << " shows " << ListCount(list) << " files, expected " << Count;
        }
    }

    // The camera photos in the album list, and the row of File selected.
    void AlbumWithRowSelected(const wchar_t* File)
    {
        ChooseFolder(work_ + L"\\photos", 7);
        ASSERT_TRUE(app.ClickWhenReady(L"btnAddAll"));
        HWND album = Control(L"LV2");
        ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 7; }, 10000));
        const int row = ListFind(app.Process(), album, File);
        ASSERT_GE(row, 0);
        ListSelect(app.Process(), album, -1, false);
        ListSelect(app.Process(), album, row, true);
        ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(Control(L"E_Title")) != 0; }, 5000));
    }

    HWND PreviewWindow(DWORD TimeoutMs)
    {
        HWND preview = nullptr;
        WaitUntil(
            [&] {
                const auto found = TopWindows(app.Pid(), L"TfrmPreview");
                preview = found.empty() ? nullptr : found.front();
                return preview != nullptr;
            },
            TimeoutMs);
        return preview;
    }

    // Opens the preview window on album row Row as a user does: a right
    // click on the row, then the popup menu's entry.
    HWND PreviewFromAlbumRow(int Row)
    {
        HWND album = Control(L"LV2");
        ListSelect(app.Process(), album, -1, false);
        ListSelect(app.Process(), album, Row, true);
        EXPECT_TRUE(ChooseFromRightClickMenu(app.Pid(), Centre(ListItemRect(app.Process(), album, Row)), 10000))
            << "no popup menu on the album row";
        return PreviewWindow(10000);
    }

    TRoadRun run_;
    TProgram& app = run_.app;
    static std::wstring work_;
};

std::wstring MainWindowRoad::work_;

// After "Remove all" no row is selected: the title and description are
// empty and take no typing, and nothing can be turned or removed.
TEST_F(MainWindowRoad, RemoveAllLeavesNothingToEdit)
{
    Start();
    AlbumWithRowSelected(L"o6-portrait.jpg");
    HWND title = Control(L"E_Title");
    EXPECT_EQ(GetText(title), L"o6-portrait.jpg");
    ASSERT_TRUE(app.ClickWhenReady(L"btnRemoveAll"));
    EXPECT_EQ(ListCount(Control(L"LV2")), 0);
    EXPECT_EQ(GetText(title), L"") << "the title of the removed row stays";
    EXPECT_FALSE(::IsWindowEnabled(title)) << "the title field takes typing with no row";
    EXPECT_FALSE(::IsWindowEnabled(Control(L"E_Desc")));
    for (const wchar_t* idle : {L"R1", L"R2", L"R3", L"R4", L"btnRemove", L"btnRemoveAll"})
        EXPECT_FALSE(app.Click(idle)) << Utf8(idle) << " is enabled with an empty album list";
    Screenshot(L"main-after-remove-all");
}

// The rotation and move buttons of the main window and the preview
// window's toolbar show their hints when the pointer rests on them.
TEST_F(MainWindowRoad, ToolButtonsShowTheirHints)
{
    Start();
    AlbumWithRowSelected(L"o1-large.jpg");  // not turned: R2 to R4 enabled
    // The rotation buttons stand in a row above the rotation text, the
    // "Page Title:" caption and the title field, from the pane's left edge.
    const RECT title = WindowRect(Control(L"E_Title"));
    const int width = static_cast<int>(title.right - title.left);
    const int tool = std::max(26, std::min(38, (width - 8) / 6));
    const int row = title.top - (26 + 4 + 14 + 4 + 14 + 2) + 13;
    struct Case {
        int Column;
        const wchar_t* Hint;
    };
    for (const Case& c : {Case{1, L"Rotate 90 deg anti-clockwise"}, Case{3, L"Rotate 90 deg clockwise"}}) {
        // Off the buttons first, until no hint shows: the next button is
        // entered afresh.
        RealMouse(POINT{title.left + tool * c.Column + tool / 2, row - 40});
        ASSERT_TRUE(WaitUntil([&] { return HintText(app.Pid()).empty(); }, 10000)) << Utf8(HintText(app.Pid()));
        RealMouse(POINT{title.left + tool * c.Column + tool / 2, row});
        EXPECT_EQ(ShownHint(app.Pid(), c.Hint, 10000), c.Hint) << "column " << c.Column;
        Screenshot(L"main-hint-" + std::to_wstring(c.Column));
    }

    // The preview of the second row: every button of its toolbar is live.
    HWND preview = PreviewFromAlbumRow(1);
    ASSERT_NE(preview, nullptr);
    // The first button of the toolbar ("first file"), at the window's
    // top-left under the frame.
    POINT client{0, 0};
    ::ClientToScreen(preview, &client);
    RealMouse(POINT{client.x + 12, client.y + 60});
    ASSERT_TRUE(WaitUntil([&] { return HintText(app.Pid()).empty(); }, 10000)) << Utf8(HintText(app.Pid()));
    RealMouse(POINT{client.x + 12, client.y + 12});
    EXPECT_EQ(ShownHint(app.Pid(), L"First File in the List", 10000), L"First File in the List");
    Screenshot(L"preview-hint");
}

// The preview window opens from the lists' popup menu only: a right click
// on the album's small preview opens nothing. Its remove button asks
// before it takes a row out of the album (No keeps the row, Yes removes
// it); Esc leaves it open and the program running, a double click on the
// picture closes it.
TEST_F(MainWindowRoad, PreviewOpensFromTheMenuAsksBeforeRemovingAndClosesByDoubleClick)
{
    Start();
    AlbumWithRowSelected(L"o1-large.jpg");
    HWND album = Control(L"LV2");
    const int row = ListFind(app.Process(), album, L"o1-large.jpg");
    HWND grid = Control(L"ImPreview2");
    ASSERT_NE(grid, nullptr);
    const POINT small = Centre(WindowRect(grid));
    RealMouse(small);
    RealMouse(small, MOUSEEVENTF_RIGHTDOWN);
    RealMouse(small, MOUSEEVENTF_RIGHTUP);
    EXPECT_EQ(PreviewWindow(2000), nullptr) << "a right click on the small preview opens the enlarged one";
    EXPECT_TRUE(TopWindows(app.Pid(), L"VelmoMbPopupWindow").empty())
        << "a right click on the small preview opens a menu";

    HWND preview = PreviewFromAlbumRow(row);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return GetText(preview) == L"o1-large.jpg"; }, 10000)) << Utf8(GetText(preview));
    Screenshot(L"preview-window");

    // The remove button, clicked through the preview window's automation
    // message.
    const UINT click = ::RegisterWindowMessageW(L"VelmoClickControl");
    const ATOM name = ::GlobalAddAtomW(L"mnuList");
    const int rows = ListCount(album);
    ::PostMessageW(preview, click, name, 0);
    TDialog question;
    EXPECT_TRUE(WaitForDialog(app.Pid(), kCaption, 10000, question)) << "the row goes without a question";
    if (question.Wnd) {
        EXPECT_NE(question.Text.find(L"o1-large.jpg"), std::wstring::npos) << Utf8(question.Text);
        Screenshot(L"preview-remove-question");
        PressButton(question.Wnd, IDNO);
        WaitUntil([&] { return Dialogs(app.Pid()).empty(); }, 5000);
        EXPECT_EQ(ListCount(album), rows) << "No removed the row";
        ::PostMessageW(preview, click, name, 0);
        ASSERT_TRUE(WaitForDialog(app.Pid(), kCaption, 10000, question));
        PressButton(question.Wnd, IDYES);
    }
    EXPECT_TRUE(WaitUntil([&] { return ListCount(album) == rows - 1; }, 5000)) << "Yes kept the row";
    EXPECT_LT(ListFind(app.Process(), album, L"o1-large.jpg"), 0);
    ::GlobalDeleteAtom(name);

    // Esc, after a click on the picture: nothing closes.
    preview = PreviewWindow(5000);
    ASSERT_NE(preview, nullptr);
    ::SetForegroundWindow(preview);
    const POINT picture = Centre(WindowRect(preview));
    RealMouse(picture);
    RealMouse(picture, MOUSEEVENTF_LEFTDOWN);
    RealMouse(picture, MOUSEEVENTF_LEFTUP);
    // The click taken: the preview holds the keyboard focus.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const HWND focus = Focused(preview);
            return ::GetForegroundWindow() == preview && focus && (focus == preview || ::IsChild(preview, focus));
        },
        10000));
    RealKey(VK_ESCAPE);
    EXPECT_TRUE(HoldsFor([&] { return PreviewWindow(0) != nullptr; }, PacedNowMs(1000))) << "Esc closed the preview";
    EXPECT_TRUE(app.Running()) << "Esc in the preview closed the program";

    // A double click on the picture closes it (the click before is long
    // past, so it is no half of this one).
    ::Sleep(600);
    for (int i = 0; i < 2; ++i) {
        RealMouse(picture, MOUSEEVENTF_LEFTDOWN);
        RealMouse(picture, MOUSEEVENTF_LEFTUP);
    }
    EXPECT_TRUE(WaitUntil([&] { return PreviewWindow(0) == nullptr; }, 5000))
        << "a double click on the picture does not close the preview";
    EXPECT_TRUE(app.Running());
}

// A megabyte of one line pasted with Ctrl+V into the title and into the
// description: the field keeps what it holds, the window answers at once,
// a message says the paste was cut, and the row holds what the field shows.
TEST_F(MainWindowRoad, AHugePasteIsCutAndTheWindowKeepsAnswering)
{
    Start();
    AlbumWithRowSelected(L"o1-large.jpg");
    HWND album = Control(L"LV2");
    const int row = ListFind(app.Process(), album, L"o1-large.jpg");
    // No blank in it: the row keeps the text without leading and trailing
    // blanks, wherever the cut falls. No break either, the slowest text
    // for a field to wrap.
    std::wstring huge;
    while (huge.size() < (1u << 20)) huge += L"Sunset-over-the-harbour-" + std::to_wstring(huge.size()) + L";";
    ASSERT_TRUE(testsupport::SetClipboardText(huge));

    for (const wchar_t* name : {L"E_Title", L"E_Desc"}) {
        SCOPED_TRACE(Utf8(name));
        HWND field = Control(name);
        ASSERT_TRUE(field);
        ::SetForegroundWindow(app.Main());
        const POINT at = Centre(WindowRect(field));
        RealMouse(at);
        RealMouse(at, MOUSEEVENTF_LEFTDOWN);
        RealMouse(at, MOUSEEVENTF_LEFTUP);
        ASSERT_TRUE(WaitUntil([&] { return Focused(app.Main()) == field; }, 10000)) << "the click gave no focus";
        ::SendMessageW(field, EM_SETSEL, 0, -1);  // the paste replaces the whole text
        double control = testsupport::RoundTripsMs();
        const ULONGLONG pressed = ::GetTickCount64();
        RealCtrlKey('V');
        // Asked through the window's thread: the length comes once the paste
        // is handled. Before the limit a megabyte kept the window busy for
        // minutes; 20,000 characters took three seconds.
        DWORD_PTR length = 0;
        const bool pasted = WaitUntil(
            [&] {
                return ::SendMessageTimeoutW(field, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &length) &&
                       length > 100;
            },
            testsupport::PacedBoundMs(10000, control));
        const ULONGLONG took = ::GetTickCount64() - pressed;
        control = testsupport::ControlAfter(control);
        ASSERT_TRUE(pasted) << "the field does not answer " << took << " ms after Ctrl+V (control " << control
                            << " ms)";
        DWORD_PTR result = 0;
        EXPECT_TRUE(::SendMessageTimeoutW(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL,
                                          testsupport::PacedBoundMs(1000, control), &result))
            << "the window does not answer after the paste";
        // What a field holds is pasted in about a tenth of a second on an
        // idle machine; the bound leaves room for a slower moment.
        EXPECT_LT(took, testsupport::PacedBoundMs(1000, control))
            << "the paste kept the window busy (control " << control << " ms)";
        const LRESULT limit = ::SendMessageW(field, EM_GETLIMITTEXT, 0, 0);
        EXPECT_EQ(static_cast<LRESULT>(length), limit);
        EXPECT_LT(static_cast<std::size_t>(length), huge.size()) << "the paste was not cut";

        TDialog message;
        ASSERT_TRUE(WaitForDialog(app.Pid(), kCaption, 5000, message)) << "nobody says the paste was cut";
        EXPECT_NE(message.Text.find(L"at most " + std::to_wstring(limit) + L" characters"), std::wstring::npos)
            << Utf8(message.Text);
        Screenshot(std::wstring(L"main-paste-cut-") + name);
        PressButton(message.Wnd, IDOK);
        ASSERT_TRUE(WaitUntil([&] { return Dialogs(app.Pid()).empty(); }, 5000));

        const std::wstring shown = GetText(field);
        EXPECT_EQ(shown, huge.substr(0, shown.size()));
        // The row's own text comes back when it is chosen again.
        ListSelect(app.Process(), album, -1, false);
        ListSelect(app.Process(), album, row == 0 ? 1 : 0, true);
        ASSERT_TRUE(WaitUntil([&] { return GetText(field) != shown; }, 5000));
        ListSelect(app.Process(), album, -1, false);
        ListSelect(app.Process(), album, row, true);
        EXPECT_TRUE(WaitUntil([&] { return GetText(field) == shown; }, 5000))
            << "the row holds " << GetText(field).size() << " characters, the field showed " << shown.size();
    }
}

// The about box: its OK button has the focus, and Enter presses it.
TEST_F(MainWindowRoad, AboutBoxClosesWithEnter)
{
    Start();
    ASSERT_TRUE(app.PostClick(L"mnuAbout"));
    std::vector<HWND> about;
    ASSERT_TRUE(WaitUntil([&] { return !(about = TopWindows(app.Pid(), L"TfrmAbout")).empty(); }, 10000));
    ::SetForegroundWindow(about.front());
    // The box active with the focus in it: Enter goes there.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const HWND focus = Focused(about.front());
            return ::GetForegroundWindow() == about.front() &&
                   (focus == about.front() || ::IsChild(about.front(), focus));
        },
        10000));
    Screenshot(L"about-box");
    RealKey(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return TopWindows(app.Pid(), L"TfrmAbout").empty(); }, 5000))
        << "Enter does not close the about box";
    EXPECT_TRUE(app.Running());
}

// The menu row under a user's mouse and keyboard: File opened with a click,
// its "Select language" submenu opened by resting on it, then Esc and Esc
// step back to the row, which stays in its keyboard mode (File highlighted,
// the menu running). The next click on Help opens Help's menu, and the
// release of that click leaves it open.
TEST_F(MainWindowRoad, MenuRowOpensWithTheFirstClickAfterEsc)
{
    Start();
    HWND row = Control(L"MbToolbar1");
    ASSERT_TRUE(row);
    RECT client{};
    ::GetClientRect(row, &client);
    POINT file{8, client.bottom / 2};  // the entries start at the row's left edge
    ::ClientToScreen(row, &file);
    auto menus = [&] { return TopWindows(app.Pid(), L"VelmoMbPopupWindow"); };
    const DWORD thread = ::GetWindowThreadProcessId(app.Main(), nullptr);
    auto menuRuns = [&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return ::GetGUIThreadInfo(thread, &info) && info.hwndCapture == row;
    };
    auto menuLeft = [&] {
        const std::vector<HWND> open = menus();
        return open.size() == 1 ? WindowRect(open.front()).left : LONG{-1};
    };

    RealMouse(file);
    RealMouse(file, MOUSEEVENTF_LEFTDOWN);
    RealMouse(file, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(WaitUntil([&] { return menus().size() == 1; }, 10000)) << "File's menu does not open";
    const LONG fileLeft = menuLeft();
    // Help's place: with a menu open, the pointer moving right along the row
    // opens Help's menu below Help's entry.
    POINT help = file;
    LONG helpLeft = -1;
    const DWORD step = PacedNowMs(100);
    for (; help.x < file.x + 300 && helpLeft < 0; help.x += 4) {
        RealMouse(help);
        WaitUntil([&] { return menuLeft() > fileLeft; }, step);
        if (menuLeft() > fileLeft) helpLeft = menuLeft();
    }
    ASSERT_GT(helpLeft, fileLeft) << "Help's menu does not open under the pointer";
    help.x = helpLeft + 8;
    RealMouse(file);
    ASSERT_TRUE(WaitUntil([&] { return menuLeft() == fileLeft; }, 5000)) << "File's menu does not open again";
    RECT fileMenu = WindowRect(menus().front());
    RealMouse(POINT{fileMenu.left + 30, fileMenu.top + 12});  // on "Select language"
    ASSERT_TRUE(WaitUntil([&] { return menus().size() == 2; }, 10000)) << "the language submenu does not open";
    Screenshot(L"menu-language-open");
    RealKey(VK_ESCAPE);
    ASSERT_TRUE(WaitUntil([&] { return menus().size() == 1; }, 5000)) << "Esc does not close the submenu";
    RealKey(VK_ESCAPE);
    ASSERT_TRUE(WaitUntil([&] { return menus().empty(); }, 5000)) << "Esc does not close File's menu";
    EXPECT_TRUE(menuRuns()) << "the row left its keyboard mode";
    ASSERT_TRUE(app.Running());
    Screenshot(L"menu-row-after-esc-esc");

    RealMouse(help);
    RealMouse(help, MOUSEEVENTF_LEFTDOWN);
    WaitUntil([&] { return !menus().empty(); }, 5000);
    RealMouse(help, MOUSEEVENTF_LEFTUP);
    // Time for a wrongly taken release to close it.
    EXPECT_TRUE(HoldsFor([&] { return menuLeft() == helpLeft; }, PacedNowMs(500)))
        << "the click on Help is lost: menu at " << menuLeft() << ", Help's at " << helpLeft;
    Screenshot(L"menu-row-click-after-esc");
    // Esc steps back out of the menu, each taken before the next; one more
    // would close the program.
    for (int i = 0; i < 3 && menuRuns(); ++i) {
        const std::size_t open = menus().size();
        RealKey(VK_ESCAPE);
        WaitUntil([&] { return menus().size() < open || !menuRuns(); }, 10000);
    }
    EXPECT_TRUE(menus().empty());
    EXPECT_TRUE(app.Running());
}

// The folder tree opens on the program's own folder, below the roots: the
// top-level names stay whole unless the selected folder's name needs the
// tree scrolled sideways, and then it is scrolled no further than that
// name needs. Run from the build's folder and from a copy far deeper than
// the tree is wide.
TEST_F(MainWindowRoad, FolderTreeOpensWithTheTopLevelNamesWhole)
{
    std::wstring deep = work_;
    for (const wchar_t* part : {L"a folder of programs", L"photo albums", L"the album maker", L"version one",
                                L"copied here", L"for the test", L"of a deep folder", L"and deeper"}) {
        deep += L"\\";
        deep += part;
        ::CreateDirectoryW(deep.c_str(), nullptr);
    }
    const std::wstring deepExe = deep + L"\\Velmo.exe";
    ASSERT_TRUE(::CopyFileW(AppExe().c_str(), deepExe.c_str(), FALSE));

    for (const std::wstring& exe : {AppExe(), deepExe}) {
        SCOPED_TRACE(Utf8(exe));
        std::wstring error;
        ASSERT_TRUE(app.Start(exe, error)) << Utf8(error);
        HWND tree = Control(L"FTree");
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) != 0; }, 15000));
        auto textRect = [&](LPARAM Item) {
            TRemoteBuffer buffer(app.Process(), sizeof(RECT));
            RECT r{};
            std::memcpy(&r, &Item, sizeof(Item));
            buffer.Write(&r, sizeof(r));
            ::SendMessageW(tree, TVM_GETITEMRECT, TRUE, buffer.Address());
            buffer.Read(&r, sizeof(r));
            return r;
        };
        // The tree scrolls to the selected folder after it is chosen: the
        // places are read once they are as expected (or the wait is over).
        RECT client{}, rootText{}, selectedText{};
        WaitUntil(
            [&] {
                ::GetClientRect(tree, &client);
                rootText = textRect(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
                selectedText = textRect(::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
                return selectedText.left >= 0 && selectedText.left < client.right &&
                       (rootText.left >= 0 || selectedText.right >= client.right - 1 || selectedText.left <= 1) &&
                       (exe != deepExe || rootText.left < 0);
            },
            10000);
        Screenshot(exe == deepExe ? L"main-on-start-deep" : L"main-on-start");
        EXPECT_GE(selectedText.left, 0) << "the selected folder's name is hidden";
        EXPECT_LT(selectedText.left, client.right) << "the selected folder's name is hidden";
        if (rootText.left < 0) {
            EXPECT_TRUE(selectedText.right >= client.right - 1 || selectedText.left <= 1)
                << "the tree is scrolled sideways further than the selected name needs";
        }
        if (exe == deepExe) {
            EXPECT_LT(rootText.left, 0) << "the deep folder was expected to need the tree scrolled";
        }
        run_.Finish();
    }
}

// "Add all" while a large folder is still being listed adds either nothing
// or the whole folder, never the part listed so far; once the list is
// complete it adds every picture.
TEST_F(MainWindowRoad, AddAllWaitsForTheWholeFolder)
{
    const std::wstring folder = work_ + L"\\many";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring picture = work_ + L"\\photos\\drawing-gif.gif";
    constexpr int kFiles = 1500;
    for (int i = 0; i < kFiles; ++i)
        ::CopyFileW(picture.c_str(), (folder + L"\\p" + std::to_wstring(10000 + i) + L".gif").c_str(), FALSE);
    Start();
    HWND list = Control(L"LV1");
    HWND album = Control(L"LV2");
    ChooseFolder(folder, -1);
    // At once, while the list fills.
    const bool clicked = app.Click(L"btnAddAll");
    const int listed = ListCount(list);
    ASSERT_TRUE(WaitUntil([&] { return ListCount(list) == kFiles; }, 30000)) << ListCount(list);
    const int added = ListCount(album);
    EXPECT_TRUE(added == 0 || added == kFiles)
        << "Add all (accepted: " << clicked << ") with " << listed << " files listed added " << added;
    ASSERT_TRUE(app.ClickWhenReady(L"btnAddAll")) << "Add all stays disabled";
    EXPECT_TRUE(WaitUntil([&] { return ListCount(album) == kFiles; }, 60000)) << ListCount(album);
}

// The columns of Mask that hold a set pixel, in runs: each run is one
// glyph (first and last column).
std::vector<std::pair<int, int>> GlyphColumns(const TPixelMask& Mask)
{
    std::vector<std::pair<int, int>> glyphs;
    for (int x = 0; x < Mask.Width; ++x) {
        bool set = false;
        for (int y = 0; y < Mask.Height && !set; ++y) set = Mask.At(x, y);
        if (!set) continue;
        if (!glyphs.empty() && glyphs.back().second == x - 1)
            glyphs.back().second = x;
        else
            glyphs.emplace_back(x, x);
    }
    return glyphs;
}

// True when the glyph of Mask between columns First and Last points down:
// an arrow's mass lies in its head, so a down arrow's pixels lie lower on
// average than the middle of its rows.
bool PointsDown(const TPixelMask& Mask, int First, int Last)
{
    long long sum = 0, count = 0;
    int top = Mask.Height, bottom = -1;
    for (int y = 0; y < Mask.Height; ++y)
        for (int x = First; x <= Last; ++x)
            if (Mask.At(x, y)) {
                sum += y;
                ++count;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return count > 0 && 2 * sum > count * (top + bottom);
}

// The details pane of a German user, at the window's first width and at its
// smallest, with a camera-turned photo selected (the row turned by the
// photo's own orientation, each way): the rotation text shows whole, centred
// in the lines the pane's width asks for, not in one line cut at both ends;
// and the move buttons' arrows, up then down, stand whole at the pane's
// right end.
TEST_F(MainWindowRoad, DetailsPaneShowsWholeInGermanAtEveryWidth)
{
    ASSERT_TRUE(StoreLanguage(7));  // German
    Start();
    AlbumWithRowSelected(L"o8-landscape.jpg");
    HWND album = Control(L"LV2"), title = Control(L"E_Title");
    const std::wstring turned = TranslationText(L"Morvane_Ger.txt", L"msgRotation") + L" 90\u00B0 ";
    const struct {
        const wchar_t* File;
        const wchar_t* Way;  // the key of the turn's text
    } rows[] = {{L"o8-landscape.jpg", L"strAntiClockwise"}, {L"o6-portrait.jpg", L"strClockwise"}};
    HFONT font = ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    const auto dark = [](BYTE r, BYTE g, BYTE b) { return r < 100 && g < 100 && b < 100; };
    const auto arrowBlue = [](BYTE r, BYTE g, BYTE b) {
        return std::abs(r - 0x1F) < 24 && std::abs(g - 0x4E) < 24 && std::abs(b - 0x8C) < 24;
    };
    for (const bool smallest : {false, true}) {
        if (smallest) {
            // The constraints hold the window at its smallest size.
            ::SetWindowPos(app.Main(), nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        for (const auto& row : rows) {
            const std::string at = std::string(smallest ? "smallest" : "first") + " width, " +
                                   Utf8(row.File);
            SCOPED_TRACE(at);
            ListSelect(app.Process(), album, -1, false);
            ListSelect(app.Process(), album, ListFind(app.Process(), album, row.File), true);
            ASSERT_TRUE(WaitUntil([&] { return GetText(title) == row.File; }, 5000)) << Utf8(GetText(title));

            // The text between the tool buttons and the title's label, as
            // wide as the title's box.
            const std::wstring text = turned + TranslationText(L"Morvane_Ger.txt", row.Way);
            const RECT box = WindowRect(title);
            const int width = box.right - box.left;
            RECT need{0, 0, width, 0};
            TEXTMETRICW metrics{};
            HDC dc = ::GetDC(nullptr);
            HGDIOBJ old = ::SelectObject(dc, font);
            ::GetTextMetricsW(dc, &metrics);
            ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
                        DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
            ::SelectObject(dc, old);
            ::ReleaseDC(nullptr, dc);
            const int lines = (need.bottom - need.top) / std::max<int>(metrics.tmHeight, 1);
            POINT paneTop{0, 0};
            ::ClientToScreen(::GetParent(title), &paneTop);
            // What the screen shows once the pane is drawn: the text's ink,
            // and in the tool buttons' row the glyphs, of which the last two
            // are the move buttons' arrows, up then down, inside the pane.
            int left = 0, right = -1, top = 0, bottom = -1;
            TPixelMask tools;
            std::vector<std::pair<int, int>> glyphs;
            const auto look = [&] {
                const TPixelMask shown = ScreenMask(RECT{box.left, paneTop.y + 28, box.right, box.top - 17}, dark);
                left = shown.Width, right = -1, top = shown.Height, bottom = -1;
                for (int y = 0; y < shown.Height; ++y)
                    for (int x = 0; x < shown.Width; ++x)
                        if (shown.At(x, y)) {
                            left = std::min(left, x);
                            right = std::max(right, x);
                            top = std::min(top, y);
                            bottom = std::max(bottom, y);
                        }
                tools = ScreenMask(RECT{box.left, paneTop.y, box.right, paneTop.y + 26}, arrowBlue);
                glyphs = GlyphColumns(tools);
                if (right < 0 || glyphs.size() < 2) return false;
                const auto up = glyphs[glyphs.size() - 2], down = glyphs.back();
                return right - left + 1 <= need.right - need.left + 1 &&
                       bottom - top + 1 > (lines - 1) * metrics.tmHeight && !PointsDown(tools, up.first, up.second) &&
                       PointsDown(tools, down.first, down.second) &&
                       up.second - up.first == down.second - down.first && down.second < width - 1;
            };
            WaitUntil(look, 10000);
            Screenshot(L"details-" + std::wstring(smallest ? L"smallest-" : L"first-") + row.File);
            ASSERT_GE(right, 0) << "no rotation text shows";
            EXPECT_LE(right - left + 1, need.right - need.left + 1)
                << Utf8(text) << " shows " << right - left + 1 << " pixels wide in " << width
                << ": cut at its ends";
            EXPECT_GT(bottom - top + 1, (lines - 1) * metrics.tmHeight)
                << Utf8(text) << " needs " << lines << " lines, shows " << bottom - top + 1 << " pixels high";
            ASSERT_GE(glyphs.size(), 2u);
            const auto up = glyphs[glyphs.size() - 2], down = glyphs.back();
            EXPECT_FALSE(PointsDown(tools, up.first, up.second)) << "the last arrow but one does not point up";
            EXPECT_TRUE(PointsDown(tools, down.first, down.second)) << "the down arrow does not show";
            EXPECT_EQ(up.second - up.first, down.second - down.first) << "the down arrow shows in part";
            EXPECT_LT(down.second, width - 1) << "the down arrow reaches the pane's edge";
        }
    }
    ::DeleteObject(font);
}

// A German user meets a failure: the message is the German one of the
// translation file beside the program, and the window speaks German.
TEST_F(MainWindowRoad, FailureMessageSpeaksTheUsersLanguage)
{
    ASSERT_TRUE(StoreLanguage(7));  // German
    const std::wstring expected = TranslationText(L"Morvane_Ger.txt", L"msgNoPictures");
    ASSERT_FALSE(expected.empty()) << "the German file has no msgNoPictures";

    const std::wstring folder = work_ + L"\\texts";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    std::ofstream((folder + L"\\notes.txt").c_str()) << "no picture";
    Start();
    std::wstring start = GetText(Control(L"btnStart"));
    start.erase(std::remove(start.begin(), start.end(), L'&'), start.end());  // the accelerator mark
    EXPECT_EQ(start, TranslationText(L"Morvane_Ger.txt", L"btnStart"));
    ComboSelect(Control(L"CB1"), 6);  // all files
    ChooseFolder(folder, 1);
    ASSERT_TRUE(app.PostClick(L"btnAddAll"));
    TDialog message;
    ASSERT_TRUE(WaitForDialog(app.Pid(), kCaption, 10000, message)) << "no message for a folder without pictures";
    Screenshot(L"german-failure");
    EXPECT_EQ(message.Text.rfind(expected, 0), 0u) << Utf8(message.Text);  // then the file and why
    PressButton(message.Wnd, IDOK);
}

}  // namespace

// The file list follows the disk without F5: a picture copied into the
// shown folder by another program appears, and goes again when deleted.
// The change reaches the list through the folder watch and a worker of the
// pool, so the wait is held against the machine's pace.
TEST_F(MainWindowRoad, FileListFollowsPicturesAddedFromOutside)
{
    const std::wstring folder = work_ + L"\\outside";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring picture = work_ + L"\\photos\\drawing-gif.gif";
    ASSERT_TRUE(::CopyFileW(picture.c_str(), (folder + L"\\first.gif").c_str(), FALSE));
    Start();
    HWND list = Control(L"LV1");
    ChooseFolder(folder, 1);
    ASSERT_TRUE(::CopyFileW(picture.c_str(), (folder + L"\\second.gif").c_str(), FALSE));
    EXPECT_TRUE(WaitUntil([&] { return ListCount(list) == 2; }, PacedNowMs(10000))) << ListCount(list);
    ASSERT_TRUE(::DeleteFileW((folder + L"\\first.gif").c_str()));
    EXPECT_TRUE(WaitUntil([&] { return ListCount(list) == 1; }, PacedNowMs(10000))) << ListCount(list);
}
