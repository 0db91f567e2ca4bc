// The file list's companions in the real program: the small preview under
// the list, the name box above it and the "File: n/m" pane follow the
// list's selection and contents when the shown file is renamed or deleted
// through the list, when a file goes from the folder behind the program's
// back, and when another folder is chosen.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after each test so the program starts on its
// defaults. VELMO_E2E_EXE names another Velmo.exe to drive (a Windows path).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "app/AlbumTestFiles.h"
#include "support/RoundTrip.h"
#include "support/TestSupport.h"

using namespace e2e;
using testsupport::RemoveTree;

namespace {

// The number of strongly red pixels on the screen inside Wnd: the pictures
// of this test have a red quarter, an empty preview has none.
int RedPixels(HWND Wnd)
{
    return ScreenPixels(Wnd, [](BYTE Red, BYTE Green, BYTE Blue) { return Red > 200 && Green < 60 && Blue < 60; });
}

class FileListRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        work_ = L"C:\\velmo-e2e-filelist-" + std::to_wstring(::GetCurrentProcessId());
        RemoveTree(work_);
        ::CreateDirectoryW(work_.c_str(), nullptr);
        const std::wstring picture = testsupport::FixtureDir(L"e2e") + L"\\photos\\drawing-gif.gif";
        for (const wchar_t* folder : {L"\\shown", L"\\other"}) ::CreateDirectoryW((work_ + folder).c_str(), nullptr);
        for (const wchar_t* name : {L"\\shown\\a.gif", L"\\shown\\b.gif", L"\\shown\\c.gif", L"\\other\\d.gif"})
            ASSERT_TRUE(::CopyFileW(picture.c_str(), (work_ + name).c_str(), FALSE));
        std::wstring error;
        ASSERT_TRUE(run_.Start(error)) << Utf8(error);
        ::SetForegroundWindow(app.Main());
    }
    void TearDown() override
    {
        run_.Finish();
        RemoveTree(work_);
    }

    void ChooseFolder(const std::wstring& Folder, int Count)
    {
        std::wstring trail;
        ASSERT_TRUE(TreeSelectPath(app.Process(), run_.Control(L"FTree"), Folder, trail))
            << "folder tree: " << Utf8(Folder) << " not reached; walked " << Utf8(trail);
        EXPECT_TRUE(WaitUntil([&] { return ListCount(run_.Control(L"LV1")) == Count; }, 15000))
            << Utf8(Folder) << " lists " << ListCount(run_.Control(L"LV1")) << " files, expected " << Count;
    }

    // A new folder Name of the work folder holding Count copies of a
    // picture, named Prefix + 0, 1 ... + ".gif".
    std::wstring FolderOfCopies(const std::wstring& Name, const std::wstring& Prefix, int Count)
    {
        const std::wstring folder = work_ + L"\\" + Name;
        ::CreateDirectoryW(folder.c_str(), nullptr);
        for (int i = 0; i < Count; ++i)
            EXPECT_TRUE(::CopyFileW((work_ + L"\\other\\d.gif").c_str(),
                                    (folder + L"\\" + Prefix + std::to_wstring(i) + L".gif").c_str(), FALSE));
        return folder;
    }

    // A user's click on the file whose name ends with Name: selects it alone
    // and gives the list the focus.
    void ClickFile(const std::wstring& Name)
    {
        HWND list = run_.Control(L"LV1");
        const int index = ListFind(app.Process(), list, Name);
        ASSERT_GE(index, 0) << Utf8(Name);
        const POINT at = Centre(ListItemRect(app.Process(), list, index));
        RealMouse(at);
        RealMouse(at, MOUSEEVENTF_LEFTDOWN);
        RealMouse(at, MOUSEEVENTF_LEFTUP);
    }

    // Waits until the name box, the position pane and the preview show
    // Name at Position (a picture in the preview), or all three are empty
    // (Name empty); false, with what they show in Shown, when they don't.
    bool Shows(const std::wstring& Name, const std::wstring& Position, std::string& Shown)
    {
        HWND box = run_.Control(L"E1"), preview = run_.Control(L"ImPreView1");
        const bool done = WaitUntil(
            [&] {
                const bool picture = RedPixels(preview) > 100;
                return GetText(box) == Name && app.ComponentText(L"TmP2") == Position && picture == !Name.empty();
            },
            10000);
        Shown = "name box \"" + Utf8(GetText(box)) + "\", pane \"" + Utf8(app.ComponentText(L"TmP2")) +
                "\", red pixels in the preview " + std::to_string(RedPixels(preview));
        return done;
    }

    TRoadRun run_;
    TProgram& app = run_.app;
    std::wstring work_;
};

// Renaming and deleting the shown file through the list, and files that
// go from the folder or come into it behind the program's back: the name
// box, "File: n/m" and the preview show what the list now holds.
TEST_F(FileListRoad, RenameAndDeleteAreFollowed)
{
    HWND list = run_.Control(L"LV1");
    ChooseFolder(work_ + L"\\shown", 3);
    std::string shown;
    ClickFile(L"c.gif");
    ASSERT_TRUE(Shows(L"c.gif", L"File: 3/3", shown)) << shown;

    // Another program deletes a file before the shown one: the position is
    // counted again. Changes made outside come through the folder watch and
    // a worker of the pool: the waits are held against the machine's pace.
    ASSERT_TRUE(::DeleteFileW((work_ + L"\\shown\\a.gif").c_str()));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(list) == 2; }, PacedNowMs(10000))) << ListCount(list);
    EXPECT_TRUE(Shows(L"c.gif", L"File: 2/2", shown)) << "after a.gif went: " << shown;
    // ... and copies one in: it comes at the end of the list.
    ASSERT_TRUE(::CopyFileW((work_ + L"\\other\\d.gif").c_str(), (work_ + L"\\shown\\e.gif").c_str(), FALSE));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(list) == 3; }, PacedNowMs(10000))) << ListCount(list);
    EXPECT_TRUE(Shows(L"c.gif", L"File: 2/3", shown)) << "after e.gif came: " << shown;

    // F2, a new name and Enter: the new name shows.
    ClickFile(L"b.gif");
    ASSERT_TRUE(Shows(L"b.gif", L"File: 1/3", shown)) << shown;
    RealKey(VK_F2);
    HWND edit = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] { return (edit = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETEDITCONTROL, 0, 0))) != nullptr; },
        5000))
        << "F2 starts no rename";
    SetText(edit, L"renamed.gif");
    RealKey(VK_RETURN);
    // The rename goes through the shell: waited for against the machine's pace.
    ASSERT_TRUE(WaitUntil([&] { return ListFind(app.Process(), list, L"renamed.gif") >= 0; }, PacedNowMs(10000)))
        << "the file was not renamed";
    EXPECT_TRUE(Shows(L"renamed.gif", L"File: 1/3", shown)) << "after the rename: " << shown;

    // Delete and Yes: the shown file is gone, nothing is selected.
    ClickFile(L"renamed.gif");
    // The click taken: the file focused, the list holding the keyboard focus.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Focused(app.Main()) == list &&
                   ::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) ==
                       ListFind(app.Process(), list, L"renamed.gif");
        },
        10000))
        << "the click on renamed.gif was not taken";
    RealKey(VK_DELETE);
    TDialog question;
    ASSERT_TRUE(WaitForDialog(app.Pid(), L"", 10000, question)) << "the delete asks nothing";
    if (!PressButton(question.Wnd, IDYES)) PressButton(question.Wnd, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return ListCount(list) == 2; }, PacedNowMs(10000))) << ListCount(list);
    ASSERT_FALSE(::GetFileAttributesW((work_ + L"\\shown\\renamed.gif").c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(Shows(L"", L"", shown)) << "after the delete: " << shown;
    Screenshot(L"filelist-after-delete");
}

// Another folder chosen in the tree: nothing of the old folder's file
// stays shown.
TEST_F(FileListRoad, AnotherFolderClearsTheShownFile)
{
    ChooseFolder(work_ + L"\\shown", 3);
    std::string shown;
    ClickFile(L"b.gif");
    ASSERT_TRUE(Shows(L"b.gif", L"File: 2/3", shown)) << shown;
    ChooseFolder(work_ + L"\\other", 1);
    EXPECT_TRUE(Shows(L"", L"", shown)) << "after the folder changed: " << shown;
    Screenshot(L"filelist-other-folder");
}

// A click on the button of the folder above the chosen one closes it over
// the chosen folder: the tree selects it, and the list, and "Add all to
// list >>", now hold its pictures.
TEST_F(FileListRoad, ClosingTheFolderAboveTheChosenOneShowsItsPictures)
{
    ChooseFolder(FolderOfCopies(L"shown\\inner", L"i", 2), 2);
    HWND tree = run_.Control(L"FTree"), list = run_.Control(L"LV1");
    ASSERT_EQ(TreeSelectedText(app.Process(), tree), L"inner");
    const POINT button = TreeButtonAbove(app.Process(), tree, 1);
    ASSERT_GE(button.x, 0) << "the folder above shows no button";
    ::SetForegroundWindow(app.Main());
    RealMouse(button);
    RealMouse(button, MOUSEEVENTF_LEFTDOWN);
    RealMouse(button, MOUSEEVENTF_LEFTUP);
    EXPECT_TRUE(WaitUntil([&] { return TreeSelectedText(app.Process(), tree) == L"shown"; }, 5000))
        << "selected node: " << Utf8(TreeSelectedText(app.Process(), tree));
    const auto listed = [&] {
        return ListCount(list) == 3 && ListFind(app.Process(), list, L"a.gif") >= 0 &&
               ListFind(app.Process(), list, L"i0.gif") < 0;
    };
    EXPECT_TRUE(WaitUntil(listed, 10000)) << "the list holds " << ListCount(list) << " files, first "
                                          << Utf8(ListItemText(app.Process(), list, 0));
    Screenshot(L"filelist-closed-over");
    HWND album = run_.Control(L"LV2");
    ASSERT_TRUE(app.Click(L"btnAddAll"));
    EXPECT_TRUE(WaitUntil([&] { return ListCount(album) == 3; }, 10000)) << ListCount(album) << " rows";
    for (const wchar_t* name : {L"a.gif", L"b.gif", L"c.gif"})
        EXPECT_GE(ListFind(app.Process(), album, name), 0) << Utf8(name);
}

// A rubber band drawn with the mouse from below the last of ten files up
// to the third, in two quick strokes as a user's hand moves (each stroke
// takes in several files at once): the third file, the one the band ended
// on, has the focus, and the name box, "File: n/m" and the preview show it,
// not another file of the band.
TEST_F(FileListRoad, RubberBandSelectionShowsTheFocusedFile)
{
    const std::wstring folder = FolderOfCopies(L"ten", L"f", 10);
    ChooseFolder(folder, 10);
    HWND list = run_.Control(L"LV1");
    const auto middle = [&](int Index) { return Centre(ListItemRect(app.Process(), list, Index)); };
    const RECT last = ListItemRect(app.Process(), list, 9);
    const POINT start{middle(9).x, last.bottom + 30};
    const auto capture = [&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return ::GetGUIThreadInfo(::GetWindowThreadProcessId(list, nullptr), &info) ? info.hwndCapture : nullptr;
    };
    RealMouse(start);
    RealMouse(start, MOUSEEVENTF_LEFTDOWN);
    // Each stroke taken before the next: the band begun (the list holds the
    // mouse), then reaching into the files, then up to the third.
    RealMouse(POINT{start.x, start.y - 10});
    ASSERT_TRUE(WaitUntil([&] { return capture() == list; }, 10000)) << "no band begun";
    RealMouse(middle(6));
    ASSERT_TRUE(WaitUntil([&] { return ListSelectedCount(list) > 0; }, 10000)) << "the band took in no file";
    RealMouse(middle(2));
    WaitUntil([&] { return ListSelectedCount(list) == 8; }, 10000);
    RealMouse(middle(2), MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(WaitUntil([&] { return ListSelectedCount(list) == 8; }, 5000)) << ListSelectedCount(list);
    EXPECT_TRUE(WaitUntil(
        [&] { return ::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) == 2; }, 5000))
        << "focused: " << ::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED);
    std::string shown;
    EXPECT_TRUE(Shows(L"f2.gif", L"File: 3/10", shown)) << shown;
    Screenshot(L"filelist-rubber-band");
}

// Keys and clicks with Shift and Ctrl in a folder of six pictures of six
// colours, from a click on the fifth: a range is selected before the focus
// mark moves, and Ctrl moves the mark alone; the name box, "File: n/m" and
// the small preview show the file with the mark whenever it is selected
// (Shift+Home selects the files above in list order, ending on the one
// next to the range). The menu of Shift+F10 enlarges that file too.
TEST_F(FileListRoad, RangesShowTheFocusedFileAndItsMenuEnlargesIt)
{
    using TMatch = bool (*)(BYTE, BYTE, BYTE);
    const struct {
        const char* Rgb;
        TMatch Shows;
    } colours[] = {
        {"\xFF\x00\x00", [](BYTE r, BYTE g, BYTE b) { return r > 200 && g < 60 && b < 60; }},
        {"\x00\xFF\x00", [](BYTE r, BYTE g, BYTE b) { return g > 200 && r < 60 && b < 60; }},
        {"\x00\x00\xFF", [](BYTE r, BYTE g, BYTE b) { return b > 200 && r < 60 && g < 60; }},
        {"\xFF\xFF\x00", [](BYTE r, BYTE g, BYTE b) { return r > 200 && g > 200 && b < 60; }},
        {"\xFF\x00\xFF", [](BYTE r, BYTE g, BYTE b) { return r > 200 && b > 200 && g < 60; }},
        {"\x00\xFF\xFF", [](BYTE r, BYTE g, BYTE b) { return g > 200 && b > 200 && r < 60; }},
    };
    constexpr int kFiles = static_cast<int>(std::size(colours));
    const std::wstring folder = work_ + L"\\colours";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    for (int i = 0; i < kFiles; ++i) {
        const std::string rgb(colours[i].Rgb, 3);
        albumtest::WriteBytes(folder + L"\\f" + std::to_wstring(i) + L".gif",
                              albumtest::TinyGif(std::string(3, '\0') + rgb + rgb + std::string(3, '\0')));
    }
    ChooseFolder(folder, kFiles);
    HWND list = run_.Control(L"LV1"), box = run_.Control(L"E1"), preview = run_.Control(L"ImPreView1");
    const auto focused = [&] {
        return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    };
    // The name box, the position and the preview show file File alone.
    const auto shows = [&](int File, std::string& Shown) {
        const std::wstring name = L"f" + std::to_wstring(File) + L".gif";
        const std::wstring position = L"File: " + std::to_wstring(File + 1) + L"/" + std::to_wstring(kFiles);
        const auto others = [&] {
            int n = 0;
            for (int i = 0; i < kFiles; ++i)
                if (i != File) n += ScreenPixels(preview, colours[i].Shows);
            return n;
        };
        const bool done = WaitUntil(
            [&] {
                return GetText(box) == name && app.ComponentText(L"TmP2") == position &&
                       ScreenPixels(preview, colours[File].Shows) > 100 && others() == 0;
            },
            10000);
        Shown = "name box \"" + Utf8(GetText(box)) + "\", pane \"" + Utf8(app.ComponentText(L"TmP2")) +
                "\", pixels of f" + std::to_string(File) + " " +
                std::to_string(ScreenPixels(preview, colours[File].Shows)) + ", of others " + std::to_string(others());
        return done;
    };
    ClickFile(L"f4.gif");
    std::string shown;
    ASSERT_TRUE(shows(4, shown)) << shown;
    const struct {
        const char* Name;
        WORD Modifier;
        WORD Key;  // 0: a click on file File
        int File;
        int Focus;   // the file with the mark after the step
        bool Shown;  // that file is selected and shown
    } steps[] = {
        {"Shift+Home", VK_SHIFT, VK_HOME, 0, 0, true},
        {"Shift+Down", VK_SHIFT, VK_DOWN, 0, 1, true},
        {"Ctrl+Down inside the range", VK_CONTROL, VK_DOWN, 0, 2, true},
        {"Ctrl+click below the range", VK_CONTROL, 0, 5, 5, true},
        {"Shift+click above the range", VK_SHIFT, 0, 2, 2, true},
        {"Ctrl+Up out of the range", VK_CONTROL, VK_UP, 0, 1, false},
        {"Ctrl+Space", VK_CONTROL, VK_SPACE, 0, 1, true},
        {"Ctrl+Down twice", VK_CONTROL, VK_DOWN, 0, 2, true},
        {"", VK_CONTROL, VK_DOWN, 0, 3, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        ListStepWithModifier(app.Process(), list, step.Modifier, step.Key, step.File);
        ASSERT_TRUE(WaitUntil([&] { return focused() == step.Focus; }, 5000)) << "focused file " << focused();
        if (step.Shown) {
            EXPECT_TRUE(shows(step.Focus, shown)) << shown;
        }
    }
    EXPECT_EQ(ListSelectedCount(list), 5);  // f1 to f5

    ListStepWithModifier(app.Process(), list, VK_SHIFT, VK_F10, 0);
    ASSERT_TRUE(WaitUntil([&] { return !TopWindows(app.Pid(), L"VelmoMbPopupWindow").empty(); }, 5000))
        << "no menu on Shift+F10";
    Press(VK_DOWN);
    Press(VK_RETURN);
    std::wstring caption;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto found = TopWindows(app.Pid(), L"TfrmPreview");
            caption = found.empty() ? L"(none)" : GetText(found.front());
            return caption == L"f3.gif";
        },
        10000))
        << "enlarged preview: " << Utf8(caption);
    for (HWND w : TopWindows(app.Pid(), L"TfrmPreview")) ::PostMessageW(w, WM_CLOSE, 0, 0);
}

// The file list's one column spans its client area and no further: no
// horizontal scroll bar, with a few files and with more files than the list
// shows at once (a vertical scroll bar taking room).
TEST_F(FileListRoad, FileListShowsNoHorizontalScrollBar)
{
    const std::wstring many = FolderOfCopies(L"many", L"picture ", 60);
    HWND list = run_.Control(L"LV1");
    struct Case {
        std::wstring Folder;
        int Files;
        bool Scrolls;
    };
    for (const Case& c : {Case{work_ + L"\\shown", 3, false}, Case{many, 60, true}}) {
        SCOPED_TRACE(Utf8(c.Folder));
        ChooseFolder(c.Folder, c.Files);
        const auto style = [&] { return ::GetWindowLongW(list, GWL_STYLE); };
        EXPECT_TRUE(WaitUntil([&] { return ((style() & WS_VSCROLL) != 0) == c.Scrolls; }, 10000));
        EXPECT_TRUE(HoldsFor([&] { return (style() & WS_HSCROLL) == 0; }, PacedNowMs(500)))
            << "a horizontal scroll bar shows";
        RECT client{};
        ::GetClientRect(list, &client);
        EXPECT_EQ(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), client.right) << "the column does not span the list";
        Screenshot(L"filelist-scroll-bars-" + std::to_wstring(c.Files));
    }
}

// Down held in a folder of many pictures: each key is taken in turn, never
// inside the handling of the one before, so after the release the window
// answers at once, a further key moves one file on, and the name box, the
// position and the preview show the file the keys stopped on.
TEST_F(FileListRoad, HeldArrowKeyLeavesTheWindowAnsweringOnTheFocusedFile)
{
    constexpr int kFiles = 400;
    ChooseFolder(FolderOfCopies(L"many", L"p", kFiles), kFiles);
    HWND list = run_.Control(L"LV1");
    ClickFile(L"p0.gif");
    std::string shown;
    ASSERT_TRUE(Shows(L"p0.gif", L"File: 1/" + std::to_wstring(kFiles), shown)) << shown;
    const auto focused = [&] {
        return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    };
    ULONGLONG settledAfter = 0;
    int row = -1;
    double control = 0;
    const bool settled = HoldKeyUntilSettled(app.Main(), VK_DOWN, 4000, focused, settledAfter, row, control);
    ASSERT_TRUE(settled) << "the window does not answer after the key's release (control " << control << " ms)";
    control = testsupport::ControlAfter(control);
    EXPECT_LT(settledAfter, testsupport::PacedBoundMs(8000, control))
        << "the window settled " << settledAfter << " ms after the key's release (control " << control << " ms)";
    EXPECT_GT(row, 20) << "the held key moved the selection by " << row << " files only";
    RealKey(VK_DOWN);
    EXPECT_TRUE(WaitUntil([&] { return focused() == row + 1; }, testsupport::PacedBoundMs(2000, control)))
        << "Down after the release: focused file " << focused() << " instead of " << row + 1;
    row = focused();
    ASSERT_GE(row, 0);
    EXPECT_EQ(ListSelectedCount(list), 1);
    EXPECT_TRUE(Shows(ListItemText(app.Process(), list, row),
                      L"File: " + std::to_wstring(row + 1) + L"/" + std::to_wstring(kFiles), shown))
        << "file " << row << ": " << shown;
}

}  // namespace
