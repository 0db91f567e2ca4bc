// Long album lists in the real program:
// - more rows than a 16-bit number counts: a row selected past 40,000 and
//   one past 65,536 each show their own place in "File: n/m", and the
//   album's small preview (switched off and on again) and the enlarged
//   preview of the row's popup menu show that row's picture, not another
//   row's;
// - Start with 5,000 rows: the window answers at every step until the
//   first question, stays locked meanwhile, and Esc on the way stops the
//   build and leaves nothing of it;
// - an arrow key held down over 800 rows, and quick arrow presses: the
//   window answers at once after the key's release, and the fields, the
//   rotation buttons, "File: n/m" and the small preview all show the
//   focused row;
// - a click on one of two selected rows shows its texts;
// - ranges chosen with Shift and Ctrl (arrow keys, Space, clicks): the
//   fields, "File: n/m", the rotation buttons and the small preview show
//   the row with the focus mark, and the menu of Shift+F10 or of a right
//   click enlarges the row it opened over;
// - the focus mark away from the selection (Ctrl+clicks and Ctrl+Space
//   that deselect its row, Ctrl with an arrow key, every row selected then
//   one deselected, a row moved by the arrow buttons, Remove, a rubber
//   band): the fields show a selected row, and what is typed goes to the
//   selected rows only;
// - a title or description typed right after list keys (Down, End, Home,
//   Ctrl+Home, Shift+Down, a click, a held Page Down), reaching the field by
//   Tab, the label's letter or a click, with the keys 0, 5, 30 and 50 ms
//   apart, goes to the rows the keys left selected (each takes the text the
//   field shows) and to no other: the list saved at the end holds every
//   row's texts as typed or as they were.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after the run so the program starts on its
// defaults. VELMO_E2E_EXE names another Velmo.exe to drive (a Windows path).
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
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

namespace {

// The pictures of the rows, one colour each: row i shows
// kPictures[i % kPictureCount].
struct TPicture {
    const wchar_t* Name;
    std::string Colour;  // red, green, blue
    bool (*Shows)(BYTE Red, BYTE Green, BYTE Blue);
};
const TPicture kPictures[] = {
    {L"red.gif", std::string("\xFF\x00\x00", 3), [](BYTE r, BYTE g, BYTE b) { return r > 200 && g < 60 && b < 60; }},
    {L"green.gif", std::string("\x00\xFF\x00", 3), [](BYTE r, BYTE g, BYTE b) { return g > 200 && r < 60 && b < 60; }},
    {L"blue.gif", std::string("\x00\x00\xFF", 3), [](BYTE r, BYTE g, BYTE b) { return b > 200 && r < 60 && g < 60; }},
    {L"yellow.gif", std::string("\xFF\xFF\x00", 3),
     [](BYTE r, BYTE g, BYTE b) { return r > 200 && g > 200 && b < 60; }},
    {L"magenta.gif", std::string("\xFF\x00\xFF", 3),
     [](BYTE r, BYTE g, BYTE b) { return r > 200 && b > 200 && g < 60; }},
};
constexpr int kPictureCount = static_cast<int>(std::size(kPictures));

class LongAlbumListRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        work_ = L"C:\\velmo-e2e-long-" + std::to_wstring(::GetCurrentProcessId());
        testsupport::RemoveTree(work_);
        ::CreateDirectoryW(work_.c_str(), nullptr);
        for (const TPicture& p : kPictures)
            albumtest::WriteBytes(work_ + L"\\" + p.Name,
                                  albumtest::TinyGif(std::string(3, '\0') + p.Colour + p.Colour + std::string(3, '\0')));
        std::wstring error;
        ASSERT_TRUE(run_.Start(error)) << Utf8(error);
        ::SetForegroundWindow(app.Main());
    }
    void TearDown() override
    {
        run_.Finish();
        testsupport::RemoveTree(work_);
    }

    // Opens the album list File through the open dialog and waits until its
    // Rows rows are in and the window is free again.
    void OpenList(const std::wstring& File, int Rows)
    {
        ASSERT_TRUE(app.PostClick(L"btnOpen"));
        HWND name = nullptr;
        const HWND dialog = WaitForFileDialog(app.Pid(), 15000, name);
        ASSERT_NE(dialog, nullptr) << "no open dialog";
        SetText(name, File);
        ASSERT_TRUE(PressButton(dialog, IDOK));
        HWND album = run_.Control(L"LV2");
        ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == Rows && ::IsWindowEnabled(run_.Control(L"btnOpen")); },
                              300000))
            << "rows: " << ListCount(album);
        album_ = album;
    }

    // The text of a list file whose row i shows kPictures[i % kPictureCount]
    // with Titles[i] and Descriptions[i] (empty when it has fewer); with
    // Turned every fourth row from row 1 is turned by 90 degrees (the others
    // by none). The program saves such a list as this text.
    std::string ListText(const std::vector<std::wstring>& Titles, const std::vector<std::wstring>& Descriptions = {},
                         bool Turned = false) const
    {
        std::string bytes = "Velmo Morvane album list 2\r\n";
        for (std::size_t i = 0; i < Titles.size(); ++i)
            bytes += Utf8(work_ + L"\\" + kPictures[i % kPictureCount].Name) + (Turned && i % 4 == 1 ? "|90" : "|0") +
                     "||||" + Utf8(Titles[i]) + "|" + (i < Descriptions.size() ? Utf8(Descriptions[i]) : "") + "|\r\n";
        return bytes;
    }

    // Writes a list file of Rows rows with the titles "row i" and no
    // descriptions (ListText).
    std::wstring WriteList(const wchar_t* Name, int Rows, bool Turned = false)
    {
        std::vector<std::wstring> titles;
        for (int i = 0; i < Rows; ++i) titles.push_back(L"row " + std::to_wstring(i));
        const std::wstring list = work_ + L"\\" + Name;
        albumtest::WriteBytes(list, ListText(titles, {}, Turned));
        return list;
    }

    // Saves the album list through the save dialog as File; its text.
    std::string SaveList(const std::wstring& File)
    {
        ::DeleteFileW(File.c_str());
        if (!app.PostClick(L"btnSave")) return "(Save refused)";
        HWND name = nullptr;
        const HWND dialog = WaitForFileDialog(app.Pid(), 15000, name);
        if (!dialog) return "(no save dialog)";
        SetText(name, File);
        PressButton(dialog, IDOK);
        if (!WaitUntil([&] { return albumtest::FileExists(File) && Dialogs(app.Pid()).empty(); }, 15000))
            return "(not saved)";
        return albumtest::ReadBytes(File);
    }

    // The album list's focused row (-1: none; -2: the list does not answer
    // within a second).
    int FocusedRow()
    {
        DWORD_PTR row = 0;
        if (!::SendMessageTimeoutW(album_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED, SMTO_NORMAL, 1000,
                                   &row))
            return -2;
        return static_cast<int>(static_cast<LRESULT>(row));
    }

    // Waits until the title, the description, "File: n/Rows", the rotation
    // buttons and the small preview all show row Row of a list written by
    // WriteList(..., Turned true); Why tells what they show instead.
    bool ShowsRow(int Row, int Rows, std::string& Why)
    {
        HWND title = run_.Control(L"E_Title"), description = run_.Control(L"E_Desc");
        HWND grid = run_.Control(L"ImPreview2");
        const std::wstring position = L"File: " + std::to_wstring(Row + 1) + L"/" + std::to_wstring(Rows);
        const TPicture& picture = kPictures[Row % kPictureCount];
        const auto others = [&] {
            int n = 0;
            for (const TPicture& p : kPictures)
                if (&p != &picture) n += ScreenPixels(grid, p.Shows);
            return n;
        };
        const bool shown = WaitUntil(
            [&] {
                return GetText(title) == L"row " + std::to_wstring(Row) && GetText(description).empty() &&
                       app.ComponentText(L"TmP22") == position && ScreenPixels(grid, picture.Shows) > 100 &&
                       others() == 0;
            },
            10000);
        Why = "title \"" + Utf8(GetText(title)) + "\", position \"" + Utf8(app.ComponentText(L"TmP22")) +
              "\", preview pixels of " + Utf8(picture.Name) + ": " + std::to_string(ScreenPixels(grid, picture.Shows)) +
              ", of other pictures: " + std::to_string(others());
        if (!shown) return false;
        // A turned row offers only the original orientation, a row as taken
        // only the turns: the button that must be off refuses the click
        // (a click it took would have turned the row).
        const bool turned = Row % 4 == 1;
        if (app.Click(turned ? L"R2" : L"R1")) {
            Why += turned ? ", the turns offered on a turned row" : ", the original orientation offered on a row as taken";
            return false;
        }
        return true;
    }

    // Puts the keyboard into the album list on row Row by a click on it.
    void ClickRow(int Row)
    {
        HWND album = album_;
        ::SetForegroundWindow(app.Main());
        ::SendMessageW(album, LVM_ENSUREVISIBLE, static_cast<WPARAM>(Row), FALSE);
        const POINT at = Centre(ListItemRect(app.Process(), album, Row));
        RealMouse(at);
        RealMouse(at, MOUSEEVENTF_LEFTDOWN);
        RealMouse(at, MOUSEEVENTF_LEFTUP);
        ASSERT_TRUE(WaitUntil([&] { return Focused(app.Main()) == album && FocusedRow() == Row; }, 5000))
            << "the click on row " << Row << " does not put the keyboard there";
    }

    // The rows selected now (the list asked row by row).
    std::vector<int> SelectedNow() const
    {
        std::vector<int> now;
        for (int i = -1; (i = static_cast<int>(::SendMessageW(album_, LVM_GETNEXTITEM, i, LVNI_SELECTED))) >= 0;)
            now.push_back(i);
        return now;
    }

    // Where the selection stands once the keys are taken: the selected rows
    // and the focused row, the same twice 200 ms apart (on an idle machine;
    // paced).
    std::vector<int> SettledSelection(int& Focus)
    {
        const DWORD apart = PacedNowMs(150);
        std::vector<int> before{-3}, now;
        WaitUntil(
            [&] {
                now = SelectedNow();
                now.push_back(FocusedRow());
                const bool still = now == before;
                before = now;
                if (!still) ::Sleep(apart);
                return still;
            },
            15000);
        Focus = now.back();
        now.pop_back();
        return now;
    }

    HWND PreviewWindow()
    {
        const auto found = TopWindows(app.Pid(), L"TfrmPreview");
        return found.empty() ? nullptr : found.front();
    }

    TRoadRun run_;
    TProgram& app = run_.app;
    std::wstring work_;
    HWND album_ = nullptr;  // the album list, once OpenList filled it
};

TEST_F(LongAlbumListRoad, RowsPast65536ShowTheirOwnPositionAndPicture)
{
    constexpr int kRows = 66000;
    OpenList(WriteList(L"long.alb", kRows), kRows);
    HWND album = run_.Control(L"LV2"), grid = run_.Control(L"ImPreview2");
    ASSERT_TRUE(album && grid);

    int previous = -1;
    for (const int row : {40000, kRows - 1}) {
        SCOPED_TRACE("row " + std::to_string(row));
        const TPicture& picture = kPictures[row % kPictureCount];
        if (previous >= 0) ListSelect(app.Process(), album, previous, false);
        ListSelect(app.Process(), album, row, true);
        previous = row;
        const std::wstring position = L"File: " + std::to_wstring(row + 1) + L"/" + std::to_wstring(kRows);
        EXPECT_TRUE(WaitUntil([&] { return app.ComponentText(L"TmP22") == position; }, 10000))
            << Utf8(app.ComponentText(L"TmP22"));

        // The preview switched off and on shows the selected row again.
        const auto shown = [&] { return ScreenPixels(grid, picture.Shows) > 100; };
        ASSERT_TRUE(app.ClickWhenReady(L"ChB2"));
        ASSERT_TRUE(WaitUntil([&] { return !shown(); }, 10000)) << "the preview switched off stays";
        ASSERT_TRUE(app.ClickWhenReady(L"ChB2"));
        EXPECT_TRUE(WaitUntil(shown, 10000)) << "the small preview does not show " << Utf8(picture.Name);
        Screenshot(L"long-list-row-" + std::to_wstring(row));

        // The row's popup menu enlarges that picture.
        ::SendMessageW(album, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
        ::SetForegroundWindow(app.Main());
        EXPECT_TRUE(ChooseFromRightClickMenu(app.Pid(), Centre(ListItemRect(app.Process(), album, row)), 10000))
            << "no popup menu on the row";
        EXPECT_TRUE(WaitUntil([&] { return PreviewWindow() && GetText(PreviewWindow()) == picture.Name; }, 10000))
            << "enlarged preview: " << (PreviewWindow() ? Utf8(GetText(PreviewWindow())) : "none");
        // Closed again, so that it covers nothing of the main window.
        if (HWND preview = PreviewWindow()) ::PostMessageW(preview, WM_CLOSE, 0, 0);
        EXPECT_TRUE(WaitUntil([&] { return PreviewWindow() == nullptr; }, 5000));
    }
}

// Start with 5,000 rows into a folder that holds a page no build
// recorded: until the question about that page the window answers every
// message within 100 ms and its fields are locked; No leaves the folder as
// it was. Started again and stopped with Esc before any question, the
// build says it was cancelled and leaves nothing of it beside the album.
TEST_F(LongAlbumListRoad, StartOfFiveThousandRowsKeepsTheWindowAnswering)
{
    constexpr int kRows = 5000;
    OpenList(WriteList(L"five-thousand.alb", kRows), kRows);
    const std::wstring albums = work_ + L"\\albums", album = albums + L"\\Long";
    ::CreateDirectoryW(albums.c_str(), nullptr);
    ::CreateDirectoryW(album.c_str(), nullptr);
    albumtest::WriteBytes(album + L"\\index.html", "the user's page");
    SetText(run_.Control(L"EAlbDir"), albums);
    SetText(run_.Control(L"EAlbName"), L"Long");
    HWND start = run_.Control(L"btnStart"), name = run_.Control(L"EAlbName");
    const auto leftBehind = [&] {
        std::vector<std::wstring> found;
        for (const wchar_t* helper : {L".velmo-new", L".velmo-swap", L".velmo-old"})
            if (::GetFileAttributesW((album + helper).c_str()) != INVALID_FILE_ATTRIBUTES) found.push_back(helper);
        return found;
    };
    const auto question = [&] {
        for (const TDialog& d : Dialogs(app.Pid()))
            if (d.Text.find(L"no album build of this program recorded") != std::wstring::npos) return true;
        return false;
    };

    // Every round trip is bounded by 100 ms on an idle machine. A loaded
    // machine misses that now and then even with the window idle, so each
    // stretch of the start must have a round trip answered in time within a
    // second there (the window that froze answered none for about 10 s);
    // both bounds are paced by a control measured around the start.
    // The click is posted: the samples count from the first one that finds
    // the window locked (the ones before it can come before the click is
    // served).
    double control = testsupport::RoundTripsMs();
    const UINT answerMs = testsupport::PacedBoundMs(100, control);
    ASSERT_TRUE(app.PostClick(L"btnStart"));
    const ULONGLONG started = ::GetTickCount64();
    ULONGLONG lastAnswer = started, longestGap = 0;
    int samples = 0, locked = 0;
    const bool asked = WaitUntil(
        [&] {
            const ULONGLONG now = ::GetTickCount64();
            longestGap = std::max(longestGap, now - lastAnswer);
            if (question()) return true;
            DWORD_PTR result = 0;
            if (::SendMessageTimeoutW(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL, answerMs, &result))
                lastAnswer = ::GetTickCount64();
            const bool isLocked = !::IsWindowEnabled(start) && !::IsWindowEnabled(name);
            if (locked > 0 || isLocked) ++samples;
            if (isLocked) ++locked;
            return false;
        },
        120000);
    ASSERT_TRUE(asked) << "no question about the page in the album folder; the status bar says \""
                       << Utf8(app.ComponentText(L"TmP6")) << "\", " << samples << " samples, " << locked
                       << " locked";
    std::printf("the question came %llu ms after Start\n", ::GetTickCount64() - started);
    EXPECT_GT(samples, 5) << "the window was not seen locked during the start";
    control = testsupport::ControlAfter(control);
    EXPECT_LT(longestGap, testsupport::PacedBoundMs(1000, control))
        << "the window answered nothing within " << answerMs << " ms for " << longestGap << " ms (control "
        << control << " ms)";
    EXPECT_EQ(locked, samples) << "the window was open for edits while the start ran";
    const std::vector<std::wstring> declined = run_.AnswerMessages(30000, {IDNO, L"", 1});
    ASSERT_EQ(declined.size(), 1u);
    // The build then removes its claims of 10,000 names, which takes a busy
    // machine a while; the window answers meanwhile (measured above).
    const ULONGLONG declinedAt = ::GetTickCount64();
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(start) != 0; }, 120000));
    std::printf("the build ended %llu ms after the answer\n", ::GetTickCount64() - declinedAt);
    EXPECT_EQ(albumtest::ReadBytes(album + L"\\index.html"), "the user's page");
    EXPECT_EQ(leftBehind(), std::vector<std::wstring>{});

    // Esc while the start prepares the album: no question, the cancel
    // told, nothing of the build left.
    ::SetForegroundWindow(app.Main());
    ASSERT_TRUE(app.PostClick(L"btnStart"));
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowEnabled(start); }, 20000));
    RealKey(VK_ESCAPE);
    const std::vector<std::wstring> messages = run_.WaitBuildOver(120000);
    ASSERT_TRUE(app.Running()) << "Esc closed the program";
    ASSERT_EQ(messages.size(), 1u) << Utf8(messages.empty() ? L"" : messages[0]);
    EXPECT_EQ(messages[0].rfind(L"The build was cancelled.", 0), 0u) << Utf8(messages[0]);
    EXPECT_TRUE(::IsWindowEnabled(start));
    EXPECT_EQ(albumtest::ReadBytes(album + L"\\index.html"), "the user's page");
    EXPECT_EQ(leftBehind(), std::vector<std::wstring>{});
}

// Rows picked as a user picks them, a click on a row and Shift+End (the
// list then scrolled to its end, its last row focused), removed with
// Remove: more rows going than staying, and fewer. The selection and the
// removal each leave the window answering within about a second (the
// themed list redrew its scroll bar at every deleted row: 17 s for 2,000;
// each selected row showed the same row's texts again: 4 s), and the list
// holds, and shows from its top, the rows before the clicked one.
TEST_F(LongAlbumListRoad, RangeRemovedFromALongListLeavesTheWindowAnswering)
{
    constexpr int kRows = 2000;
    const std::wstring list = WriteList(L"range.alb", kRows);
    for (const int first : {700, 1100}) {
        SCOPED_TRACE("rows from " + std::to_string(first));
        OpenList(list, kRows);
        ClickRow(first);
        const auto answersWith = [&](const std::function<bool()>& Done, ULONGLONG& Took) {
            const ULONGLONG start = ::GetTickCount64();
            const bool done = WaitUntil(
                [&] {
                    DWORD_PTR result = 0;
                    return ::SendMessageTimeoutW(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result) && Done();
                },
                120000);
            Took = ::GetTickCount64() - start;
            return done;
        };
        double control = testsupport::RoundTripsMs();
        ULONGLONG took = 0;
        Press(VK_END, {VK_SHIFT});
        ASSERT_TRUE(answersWith([&] { return ListSelectedCount(album_) == kRows - first && FocusedRow() == kRows - 1; },
                                took))
            << "selected " << ListSelectedCount(album_) << ", focused " << FocusedRow();
        control = testsupport::ControlAfter(control);
        EXPECT_LT(took, testsupport::PacedBoundMs(1500, control)) << "Shift+End (control " << control << " ms)";
        ASSERT_GT(static_cast<int>(::SendMessageW(album_, LVM_GETTOPINDEX, 0, 0)), first)
            << "the list is not scrolled to its end";

        control = testsupport::RoundTripsMs();
        ASSERT_TRUE(app.PostClick(L"btnRemove"));
        ASSERT_TRUE(answersWith([&] { return ListCount(album_) == first; }, took)) << "rows: " << ListCount(album_);
        control = testsupport::ControlAfter(control);
        EXPECT_LT(took, testsupport::PacedBoundMs(1500, control)) << "Remove (control " << control << " ms)";
        for (const int row : {0, first / 2, first - 1})
            EXPECT_EQ(ListItemText(app.Process(), album_, row), work_ + L"\\" + kPictures[row % kPictureCount].Name)
                << "row " << row;
        const int top = static_cast<int>(::SendMessageW(album_, LVM_GETTOPINDEX, 0, 0));
        const int page = static_cast<int>(::SendMessageW(album_, LVM_GETCOUNTPERPAGE, 0, 0));
        EXPECT_LE(top + page, first) << "scrolled past the last row";
        EXPECT_EQ(ListSelectedCount(album_), 0);
        ASSERT_TRUE(app.Click(L"btnRemoveAll"));
        ASSERT_TRUE(WaitUntil([&] { return ListCount(album_) == 0; }, 30000));
    }
}

// Down held over 800 rows, a key-down every 25 ms for 5 s: the window
// answers within a moment of the release, and shows the row the key
// stopped on. (A selection that served messages took the next key's
// selection inside itself, one level deeper for every key: the window hung
// for good.)
TEST_F(LongAlbumListRoad, HeldArrowKeyLeavesTheWindowAnsweringOnTheFocusedRow)
{
    constexpr int kRows = 800;
    OpenList(WriteList(L"held.alb", kRows, true), kRows);
    ClickRow(0);
    // The window answers (the system does not count it hung) and the
    // selection stands still: every key is taken.
    ULONGLONG settledAfter = 0;
    int row = -1;
    double control = 0;
    const bool settled =
        HoldKeyUntilSettled(app.Main(), VK_DOWN, 5000, [&] { return FocusedRow(); }, settledAfter, row, control);
    Screenshot(L"long-list-held-down");
    ASSERT_TRUE(settled) << "the window does not answer after the key's release (control " << control << " ms)";
    control = testsupport::ControlAfter(control);
    EXPECT_LT(settledAfter, testsupport::PacedBoundMs(8000, control))
        << "the window settled " << settledAfter << " ms after the key's release (control " << control << " ms)";
    // A key pressed now is taken at once. (On a loaded machine the held
    // key's last repeats may still be on their way: the row is taken once it
    // has stood for half a second.)
    const ULONGLONG steadyEnd = ::GetTickCount64() + static_cast<ULONGLONG>(testsupport::PacedBoundMs(8000, control));
    while (!HoldsFor([&, seen = FocusedRow()] { return FocusedRow() == seen; }, 500) &&
           ::GetTickCount64() < steadyEnd) {
    }
    row = FocusedRow();
    RealKey(VK_DOWN);
    EXPECT_TRUE(WaitUntil([&] { return FocusedRow() == row + 1; }, testsupport::PacedBoundMs(2000, control)))
        << "Down after the release: focused row " << FocusedRow() << " instead of " << row + 1;
    row = FocusedRow();
    EXPECT_GT(row, 20) << "the held key moved the selection by " << row << " rows only";
    EXPECT_EQ(ListSelectedCount(run_.Control(L"LV2")), 1);
    std::string why;
    EXPECT_TRUE(ShowsRow(row, kRows, why)) << "row " << row << ": " << why;
}

// Home, then Down twelve times a tenth of a second apart, and again ten
// times faster: the title, the rotation, the position and the preview are
// those of the row the keys stopped on, not of a row passed on the way.
TEST_F(LongAlbumListRoad, QuickArrowKeysShowTheFocusedRow)
{
    constexpr int kRows = 800;
    OpenList(WriteList(L"quick.alb", kRows, true), kRows);
    ClickRow(0);
    for (const DWORD pause : {100u, 10u}) {
        SCOPED_TRACE("keys " + std::to_string(pause) + " ms apart");
        RealKey(VK_HOME);
        for (int i = 0; i < 12; ++i) {
            ::Sleep(pause);
            RealKey(VK_DOWN);
        }
        ASSERT_TRUE(WaitUntil([&] { return FocusedRow() == 12; }, 5000)) << "focused row " << FocusedRow();
        std::string why;
        EXPECT_TRUE(ShowsRow(12, kRows, why)) << why;
        // Row 13 is turned: the buttons, the label and the preview follow.
        RealKey(VK_DOWN);
        EXPECT_TRUE(ShowsRow(13, kRows, why)) << why;
    }
}

// Keys and clicks with Shift and Ctrl from a click on row 118 of 200: a
// range is selected before the focus mark moves, and Ctrl moves the mark
// alone; the fields, "File: n/m", the rotation buttons and the small
// preview show the row with the mark whenever it is selected. The menu of
// Shift+F10, and of a right click on a selected row, enlarges the row it
// opened over, not the first selected one.
TEST_F(LongAlbumListRoad, RangesShowTheFocusedRowAndItsMenuEnlargesIt)
{
    constexpr int kRows = 200;
    OpenList(WriteList(L"range.alb", kRows, true), kRows);
    HWND album = album_;
    ClickRow(118);
    const struct {
        const char* Name;
        WORD Modifier;
        WORD Key;       // 0: a click on Row
        int Row;
        int Focus;      // the row with the mark after the step
        bool Shown;     // that row is selected and shown
    } steps[] = {
        {"Shift+Down", VK_SHIFT, VK_DOWN, 0, 119, true},
        {"Shift+Down again", VK_SHIFT, VK_DOWN, 0, 120, true},
        {"Shift+Up", VK_SHIFT, VK_UP, 0, 119, true},
        {"Shift+click above the range", VK_SHIFT, 0, 115, 115, true},
        {"Ctrl+Down inside the range", VK_CONTROL, VK_DOWN, 0, 116, true},
        {"Ctrl+click below the range", VK_CONTROL, 0, 122, 122, true},
        {"Ctrl+Up out of the range", VK_CONTROL, VK_UP, 0, 121, false},
        {"Ctrl+Space", VK_CONTROL, VK_SPACE, 0, 121, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        ListStepWithModifier(app.Process(), album, step.Modifier, step.Key, step.Row);
        ASSERT_TRUE(WaitUntil([&] { return FocusedRow() == step.Focus; }, 5000)) << "focused row " << FocusedRow();
        std::string why;
        if (step.Shown) {
            EXPECT_TRUE(ShowsRow(step.Focus, kRows, why)) << why;
        }
    }
    ASSERT_EQ(ListSelectedCount(album), 6);  // 115 to 118, 121 and 122

    // The menu key's menu opens at the focused row (121), whose picture
    // differs from the first selected row's (115).
    const auto enlarged = [&](const TPicture& Picture) {
        std::wstring caption;
        const bool shown = WaitUntil(
            [&] {
                caption = PreviewWindow() ? GetText(PreviewWindow()) : L"(none)";
                return caption == Picture.Name;
            },
            10000);
        if (HWND preview = PreviewWindow()) ::PostMessageW(preview, WM_CLOSE, 0, 0);
        EXPECT_TRUE(WaitUntil([&] { return PreviewWindow() == nullptr; }, 5000));
        return shown ? std::string() : "enlarged preview: " + Utf8(caption);
    };
    ListStepWithModifier(app.Process(), album, VK_SHIFT, VK_F10, 0);
    ASSERT_TRUE(WaitUntil([&] { return !TopWindows(app.Pid(), L"VelmoMbPopupWindow").empty(); }, 5000))
        << "no menu on Shift+F10";
    Press(VK_DOWN);
    Press(VK_RETURN);
    std::string wrong = enlarged(kPictures[121 % kPictureCount]);
    EXPECT_TRUE(wrong.empty()) << "Shift+F10 at row 121: " << wrong;

    // A right click on a selected row keeps the range and enlarges that row.
    ::SetForegroundWindow(app.Main());
    ::SendMessageW(album, LVM_ENSUREVISIBLE, 117, FALSE);
    EXPECT_TRUE(ChooseFromRightClickMenu(app.Pid(), Centre(ListItemRect(app.Process(), album, 117)), 10000))
        << "no menu on the right click";
    wrong = enlarged(kPictures[117 % kPictureCount]);
    EXPECT_TRUE(wrong.empty()) << "right click on row 117: " << wrong;
    EXPECT_EQ(ListSelectedCount(album), 6);
}

// Two rows selected and given a title and a description, then a click on
// one of them: it alone stays selected and its fields show the texts typed
// (they stayed blank until the row was chosen again). Both rows took them.
TEST_F(LongAlbumListRoad, ClickOnOneOfTwoSelectedRowsShowsItsTexts)
{
    constexpr int kRows = 20;
    OpenList(WriteList(L"two.alb", kRows), kRows);
    HWND album = run_.Control(L"LV2"), title = run_.Control(L"E_Title"), description = run_.Control(L"E_Desc");
    ListSelect(app.Process(), album, 1, true);
    ListSelect(app.Process(), album, 2, true);
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(title) && GetText(title) == L"row 2"; }, 5000))
        << Utf8(GetText(title));
    TypeText(title, L"both");
    TypeText(description, L"at sea");
    ::SetForegroundWindow(app.Main());
    for (const int row : {1, 2}) {
        SCOPED_TRACE("row " + std::to_string(row));
        const POINT at = Centre(ListItemRect(app.Process(), album, row));
        RealMouse(at);
        RealMouse(at, MOUSEEVENTF_LEFTDOWN);
        RealMouse(at, MOUSEEVENTF_LEFTUP);
        ASSERT_TRUE(WaitUntil([&] { return ListSelectedCount(album) == 1 && FocusedRow() == row; }, 10000))
            << ListSelectedCount(album) << " rows selected, row " << FocusedRow() << " focused";
        const std::wstring position = L"File: " + std::to_wstring(row + 1) + L"/" + std::to_wstring(kRows);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return GetText(title) == L"both" && GetText(description) == L"at sea" &&
                       app.ComponentText(L"TmP22") == position;
            },
            5000))
            << "title \"" << Utf8(GetText(title)) << "\", description \"" << Utf8(GetText(description))
            << "\", position \"" << Utf8(app.ComponentText(L"TmP22")) << "\"";
        EXPECT_TRUE(::IsWindowEnabled(title));
    }
}

// ---- typing after list keys

// A user's step after the click that starts a case: a key (with a
// modifier), characters typed, Tab from the list to the title or the
// description, Alt with the accelerator of a label, a click on a row or
// into the title, or Page Down held for a moment.
enum class TAction { Key, Type, TabToTitle, TabToDescription, Accelerator, ClickRow, ClickTitle, HoldPageDown };
struct TStep {
    TAction Action;
    WORD Key = 0;
    WORD Modifier = 0;
    std::wstring Text;  // Type: the characters; Accelerator: the label
    int Row = 0;        // ClickRow: counted from the case's first row
};
TStep Key(WORD K, WORD Modifier = 0) { return {TAction::Key, K, Modifier, {}, 0}; }
TStep Type(const wchar_t* Text) { return {TAction::Type, 0, 0, Text, 0}; }
TStep LabelLetter(const wchar_t* Label) { return {TAction::Accelerator, 0, 0, Label, 0}; }
TStep ClickOnRow(int Row) { return {TAction::ClickRow, 0, 0, {}, Row}; }
TStep Do(TAction Action) { return {Action, 0, 0, {}, 0}; }

// Rows as a case names them: counted from the row it starts on, or the
// list's first or last row, or the row a held key stopped on.
constexpr int kTopRow = -1000, kLastRow = -1001, kWhereHeld = -1002;

// What the typing of a case does to a row's title (else description):
// Text appended (to the text of row From as it was before the case: the
// row the field showed; by default the row itself), or the field's text
// replaced by it.
constexpr int kSameRow = -2000;
struct TChange {
    int Row;
    bool Description;
    bool Append;
    std::wstring Text;
    int From = kSameRow;
};

struct TTypingCase {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<TChange> Changes;
    int Selected;    // the first row selected when the keys settle
    int Focused;     // the row with the focus mark then
    int Range = 1;   // the rows selected from Selected on
};

const TStep kTabToTitle = Do(TAction::TabToTitle), kTabToDescription = Do(TAction::TabToDescription);

const TTypingCase kTypingCases[] = {
    {"End, Tab to the title, End, typing",
     {Key(VK_END), kTabToTitle, Key(VK_END), Type(L"E")},
     {{kLastRow, false, true, L"E"}},
     kLastRow,
     kLastRow},
    {"Down, Tab to the title, typing over it",
     {Key(VK_DOWN), kTabToTitle, Type(L"Yew")},
     {{1, false, false, L"Yew"}},
     1,
     1},
    {"Down, Alt to the title, End, typing",
     {Key(VK_DOWN), LabelLetter(L"LBL_Title"), Key(VK_END), Type(L"X")},
     {{1, false, true, L"X"}},
     1,
     1},
    {"Down, Alt to the title, typing over it",
     {Key(VK_DOWN), LabelLetter(L"LBL_Title"), Type(L"Oak")},
     {{1, false, false, L"Oak"}},
     1,
     1},
    {"Home, Tab to the description, typing over it",
     {Key(VK_HOME), kTabToDescription, Type(L"Hill")},
     {{kTopRow, true, false, L"Hill"}},
     kTopRow,
     kTopRow},
    {"Ctrl+Home (the focus alone moves), Tab to the title, End, typing",
     {Key(VK_HOME, VK_CONTROL), kTabToTitle, Key(VK_END), Type(L"C")},
     {{0, false, true, L"C"}},
     0,
     kTopRow},
    {"a click on a row, Tab to the title, End, typing",
     {ClickOnRow(-7), kTabToTitle, Key(VK_END), Type(L"K")},
     {{-7, false, true, L"K"}},
     -7,
     -7},
    {"Down, a click into the title, End, typing",
     {Key(VK_DOWN), Do(TAction::ClickTitle), Key(VK_END), Type(L"M")},
     {{1, false, true, L"M"}},
     1,
     1},
    {"Page Down held, Tab to the title, End, typing",
     {Do(TAction::HoldPageDown), kTabToTitle, Key(VK_END), Type(L"P")},
     {{kWhereHeld, false, true, L"P"}},
     kWhereHeld,
     kWhereHeld},
    {"a cataloguer's round over two rows by the labels' letters and Ctrl+A",
     {Key(VK_DOWN), LabelLetter(L"LBL_Title"), Key('A', VK_CONTROL), Type(L"tide"), LabelLetter(L"LBL_Desc"),
      Key('A', VK_CONTROL), Type(L"dune"), LabelLetter(L"L3"), Key(VK_DOWN), LabelLetter(L"LBL_Title"),
      Key('A', VK_CONTROL), Type(L"reef"), LabelLetter(L"L3")},
     {{1, false, false, L"tide"}, {1, true, false, L"dune"}, {2, false, false, L"reef"}},
     2,
     2},
    {"Shift+Down twice, Tab to the title, End, typing: the text of the row with the mark, on every selected row",
     {Key(VK_DOWN, VK_SHIFT), Key(VK_DOWN, VK_SHIFT), kTabToTitle, Key(VK_END), Type(L"S")},
     {{0, false, true, L"S", 2}, {1, false, true, L"S", 2}, {2, false, true, L"S", 2}},
     0,
     2,
     3},
    {"Shift+Down twice, Shift+Up, Alt to the description, End, typing",
     {Key(VK_DOWN, VK_SHIFT), Key(VK_DOWN, VK_SHIFT), Key(VK_UP, VK_SHIFT), LabelLetter(L"LBL_Desc"), Key(VK_END),
      Type(L"U")},
     {{0, true, true, L"U", 1}, {1, true, true, L"U", 1}},
     0,
     1,
     2},
};

// The lines of Text (ended by CR LF).
std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < Text.size(); at = end + 2) {
        end = std::min(Text.find("\r\n", at), Text.size());
        lines.push_back(Text.substr(at, end - at));
    }
    return lines;
}

// The program with a list of 1,000 rows (row i titled "row i" and described
// "about i"), the cases' keys sent GetParam() ms apart.
class TypingAfterListKeys : public LongAlbumListRoad, public ::testing::WithParamInterface<DWORD> {
protected:
    static constexpr int kRows = 1000;

    void SetUp() override
    {
        LongAlbumListRoad::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i < kRows; ++i) {
            titles_.push_back(L"row " + std::to_wstring(i));
            descriptions_.push_back(L"about " + std::to_wstring(i));
        }
        const std::wstring file = work_ + L"\\typing.alb";
        albumtest::WriteBytes(file, ListText(titles_, descriptions_));
        OpenList(file, kRows);
    }

    // A case's row as a row index: First is the row the case started on,
    // Held the row the held key stopped on.
    static int RowOf(int Row, int First, int Held)
    {
        switch (Row) {
        case kTopRow: return 0;
        case kLastRow: return kRows - 1;
        case kWhereHeld: return Held;
        default: return First + Row;
        }
    }

    // The Tabs from the album list to the title: counted once, a Tab at a
    // time, each waiting for the focus to move.
    int TabsToTitle()
    {
        if (tabsToTitle_ > 0) return tabsToTitle_;
        HWND title = run_.Control(L"E_Title");
        for (int i = 1; i <= 20 && tabsToTitle_ == 0; ++i) {
            const HWND before = Focused(app.Main());
            Press(VK_TAB);
            WaitUntil([&] { return Focused(app.Main()) != before; }, 10000);
            if (Focused(app.Main()) == title) tabsToTitle_ = i;
        }
        Press(VK_TAB);
        EXPECT_TRUE(WaitUntil([&] { return Focused(app.Main()) == run_.Control(L"E_Desc"); }, 10000))
            << "Tab from the title goes elsewhere";
        return tabsToTitle_;
    }

    void Pause(DWORD Ms)
    {
        if (Ms) ::Sleep(Ms);
    }

    // Sends the steps of Case, Ms apart (a held key repeats every 25 ms);
    // First is the row the case started on.
    void Send(const TTypingCase& Case, int First, DWORD Ms)
    {
        const auto key = [&](WORD K, WORD Modifier) {
            if (Modifier) KeyEvent(Modifier, false);
            KeyEvent(K, false);
            KeyEvent(K, true);
            if (Modifier) KeyEvent(Modifier, true);
            Pause(Ms);
        };
        const auto click = [&](POINT At) {
            RealMouse(At);
            RealMouse(At, MOUSEEVENTF_LEFTDOWN);
            RealMouse(At, MOUSEEVENTF_LEFTUP);
            Pause(Ms);
        };
        for (const TStep& step : Case.Steps) switch (step.Action) {
            case TAction::Key: key(step.Key, step.Modifier); break;
            case TAction::Type:
                for (wchar_t c : step.Text) {
                    RealChar(c);
                    Pause(Ms);
                }
                break;
            case TAction::TabToTitle:
            case TAction::TabToDescription:
                for (int i = step.Action == TAction::TabToTitle ? 0 : -1; i < tabsToTitle_; ++i) key(VK_TAB, 0);
                break;
            case TAction::Accelerator:
                key(static_cast<WORD>(LOBYTE(::VkKeyScanW(Accelerator(app.ComponentText(step.Text))))), VK_MENU);
                break;
            case TAction::ClickRow: click(Centre(ListItemRect(app.Process(), album_, First + step.Row))); break;
            case TAction::ClickTitle: click(Centre(WindowRect(run_.Control(L"E_Title")))); break;
            case TAction::HoldPageDown:
                for (int i = 0; i < 12; ++i) {
                    KeyEvent(VK_NEXT, false);
                    ::Sleep(25);
                }
                KeyEvent(VK_NEXT, true);
                Pause(Ms);
                break;
            }
    }

    std::vector<std::wstring> titles_, descriptions_;
    int tabsToTitle_ = 0;
};

// Each case from a row clicked a second before; the keys after it sent at
// once one after another: the text typed goes to the row the keys left
// selected, into the field it was typed into, and to no other row; the
// album name and folder keep theirs. The list saved at the end holds every
// row's texts as typed, the other rows' as they were.
TEST_P(TypingAfterListKeys, TextGoesToTheRowTheKeysLeftSelected)
{
    const DWORD ms = GetParam();
    HWND title = run_.Control(L"E_Title"), description = run_.Control(L"E_Desc");
    const std::wstring albumName = GetText(run_.Control(L"EAlbName")), albumDir = GetText(run_.Control(L"EAlbDir"));
    ClickRow(0);
    ASSERT_GT(TabsToTitle(), 0) << "Tab from the album list never reaches the title";
    int first = 30;
    for (const TTypingCase& c : kTypingCases) {
        SCOPED_TRACE(std::string(c.Name) + ", keys " + std::to_string(ms) + " ms apart, from row " +
                     std::to_string(first));
        ASSERT_NO_FATAL_FAILURE(ClickRow(first));
        ASSERT_TRUE(WaitUntil([&] { return GetText(title) == titles_[first]; }, 5000)) << Utf8(GetText(title));
        ::Sleep(1000);
        Send(c, first, ms);
        int focus = -1;
        const std::vector<int> selected = SettledSelection(focus);
        const int held = focus;
        std::vector<int> range;
        for (int i = 0; i < c.Range; ++i) range.push_back(RowOf(c.Selected, first, held) + i);
        ASSERT_EQ(selected, range) << "focused row " << focus;
        EXPECT_EQ(focus, RowOf(c.Focused, first, held));
        const std::vector<std::wstring> titlesBefore = titles_, descriptionsBefore = descriptions_;
        for (const TChange& change : c.Changes) {
            const int row = RowOf(change.Row, first, held);
            const int from = change.From == kSameRow ? row : RowOf(change.From, first, held);
            std::wstring& text = (change.Description ? descriptions_ : titles_)[row];
            text = change.Append ? (change.Description ? descriptionsBefore : titlesBefore)[from] + change.Text
                                 : change.Text;
        }
        // The fields show the row with the mark when it is selected.
        const int row = std::find(selected.begin(), selected.end(), focus) != selected.end() ? focus : selected[0];
        EXPECT_TRUE(WaitUntil(
            [&] { return GetText(title) == titles_[row] && GetText(description) == descriptions_[row]; }, 5000))
            << "row " << row << " shows the title \"" << Utf8(GetText(title)) << "\" and the description \""
            << Utf8(GetText(description)) << "\"";
        EXPECT_EQ(GetText(run_.Control(L"EAlbName")), albumName);
        EXPECT_EQ(GetText(run_.Control(L"EAlbDir")), albumDir);
        first += 70;
    }
    Screenshot(L"typing-after-list-keys-" + std::to_wstring(ms));

    const std::vector<std::string> saved = Lines(SaveList(work_ + L"\\typed.alb")),
                                   expected = Lines(ListText(titles_, descriptions_));
    ASSERT_EQ(saved.size(), expected.size()) << (saved.empty() ? "" : saved[0]);
    int wrong = 0;
    for (std::size_t i = 0; i < saved.size() && wrong < 10; ++i)
        if (saved[i] != expected[i]) {
            ADD_FAILURE() << "line " << i << " of the saved list: " << saved[i] << "\n  instead of " << expected[i];
            ++wrong;
        }
}

INSTANTIATE_TEST_SUITE_P(KeysApart, TypingAfterListKeys, ::testing::Values(0u, 5u, 30u, 50u),
                         [](const auto& Info) { return std::to_string(Info.param) + "ms"; });

// ---- the focus mark away from the selection

// A user's step in the album list: a click on a row with a modifier held
// (0: none), a key with a modifier, a button of the window clicked, or a
// rubber band drawn from below the last row up to a row. Rows are counted
// from the row a case starts on.
enum class TMarkStep { Click, Key, Button, Band };
struct TMarkAction {
    TMarkStep Kind;
    WORD Modifier = 0;
    WORD Key = 0;
    int Row = 0;
    const wchar_t* Button = nullptr;
};
TMarkAction ClickAt(int Row, WORD Modifier = 0) { return {TMarkStep::Click, Modifier, 0, Row, nullptr}; }
TMarkAction Pressed(WORD Key, WORD Modifier = 0) { return {TMarkStep::Key, Modifier, Key, 0, nullptr}; }
TMarkAction Clicked(const wchar_t* Button) { return {TMarkStep::Button, 0, 0, 0, Button}; }
TMarkAction BandTo(int Row) { return {TMarkStep::Band, 0, 0, Row, nullptr}; }

constexpr int kAnyRow = -3000;

struct TMarkCase {
    const char* Name;
    std::vector<TMarkAction> Steps;
    std::vector<int> Selected;  // the rows selected after the steps (with Every: the rows not selected)
    int Focus;                  // the row with the mark then (kAnyRow: wherever the list puts it)
    bool Every = false;
};

const TMarkCase kMarkCases[] = {
    {"Ctrl+clicks that leave the mark on a row they deselected",
     {ClickAt(2, VK_CONTROL), ClickAt(4, VK_CONTROL), ClickAt(2, VK_CONTROL)},
     {0, 4},
     2},
    {"Shift+Down twice, Ctrl+Space",
     {Pressed(VK_DOWN, VK_SHIFT), Pressed(VK_DOWN, VK_SHIFT), Pressed(VK_SPACE, VK_CONTROL)},
     {0, 1},
     2},
    {"Shift+click below, Ctrl+click on the range's end",
     {ClickAt(3, VK_SHIFT), ClickAt(3, VK_CONTROL)},
     {0, 1, 2},
     3},
    {"Shift+click above, Ctrl+click on the range's end",
     {ClickAt(-3, VK_SHIFT), ClickAt(-3, VK_CONTROL)},
     {-2, -1, 0},
     -3},
    {"Shift+Down, Ctrl+Down out of the range",
     {Pressed(VK_DOWN, VK_SHIFT), Pressed(VK_DOWN, VK_CONTROL)},
     {0, 1},
     2},
    {"Ctrl+Up off the row, the button that moves it down",
     {Pressed(VK_UP, VK_CONTROL), Clicked(L"btnPgDown")},
     {1},
     -1},
    {"Ctrl+Down off the row, the button that moves it up",
     {Pressed(VK_DOWN, VK_CONTROL), Clicked(L"btnPgUp")},
     {-1},
     -1},
    {"Ctrl+clicks that leave the mark on a row they deselected, Remove",
     {ClickAt(2, VK_CONTROL), ClickAt(4, VK_CONTROL), ClickAt(2, VK_CONTROL), Clicked(L"btnRemove")},
     {},
     0},
    {"Home, Shift+End (every row), Ctrl+click",
     {Pressed(VK_HOME), Pressed(VK_END, VK_SHIFT), ClickAt(1, VK_CONTROL)},
     {1},
     1,
     true},
};

// The program with a list of rows titled "row i" and described "about i";
// each case starts with a click on a row, takes its steps, then checks what
// the fields show and types into the title.
class FocusAwayFromSelection : public LongAlbumListRoad {
protected:
    struct TRow {
        int Picture;
        std::wstring Title, Description;
    };

    void OpenRows(int Count)
    {
        for (int i = 0; i < Count; ++i)
            rows_.push_back({i % kPictureCount, L"row " + std::to_wstring(i), L"about " + std::to_wstring(i)});
        const std::wstring file = work_ + L"\\marks.alb";
        albumtest::WriteBytes(file, Text());
        OpenList(file, Count);
    }

    // The list file's text of rows_ (as the program saves it).
    std::string Text() const
    {
        std::string bytes = "Velmo Morvane album list 2\r\n";
        for (const TRow& r : rows_)
            bytes += Utf8(work_ + L"\\" + kPictures[r.Picture].Name) + "|0||||" + Utf8(r.Title) + "|" +
                     Utf8(r.Description) + "|\r\n";
        return bytes;
    }

    // Takes the steps of Case from row First; a button's change of the rows
    // is made on rows_ too.
    void Take(const TMarkCase& Case, int First)
    {
        for (const TMarkAction& a : Case.Steps) switch (a.Kind) {
            case TMarkStep::Click: {
                // Where the row stands is asked once the keys before are
                // taken (End scrolls the list).
                int focus = -1;
                SettledSelection(focus);
                if (a.Modifier) {
                    ListStepWithModifier(app.Process(), album_, a.Modifier, 0, First + a.Row);
                } else {
                    ClickRow(First + a.Row);
                }
                break;
            }
            case TMarkStep::Key:
                if (a.Modifier) {
                    ListStepWithModifier(app.Process(), album_, a.Modifier, a.Key, 0);
                } else {
                    Press(a.Key);
                }
                break;
            case TMarkStep::Button: {
                // The clicks and keys before are taken first: a button's click
                // comes to the window before the input that waits.
                int focus = -1;
                const std::vector<int> selected = SettledSelection(focus);
                const std::wstring button = a.Button;
                if (button == L"btnRemove") {
                    for (auto i = selected.rbegin(); i != selected.rend(); ++i) rows_.erase(rows_.begin() + *i);
                } else if (selected.size() == 1) {
                    const int row = selected[0], other = button == L"btnPgUp" ? row - 1 : row + 1;
                    std::swap(rows_[static_cast<std::size_t>(row)], rows_[static_cast<std::size_t>(other)]);
                }
                ASSERT_TRUE(app.Click(a.Button)) << "the window refused " << Utf8(button);
                ASSERT_TRUE(WaitUntil([&] { return ListCount(album_) == static_cast<int>(rows_.size()); }, 5000));
                break;
            }
            case TMarkStep::Band: {
                const RECT last = ListItemRect(app.Process(), album_, ListCount(album_) - 1);
                const RECT list = WindowRect(album_);
                const POINT start{Centre(last).x, std::min<LONG>(last.bottom + 30, list.bottom - 8)};
                ASSERT_GT(start.y, last.bottom) << "no room below the last row for a band";
                const auto capture = [&] {
                    GUITHREADINFO info{};
                    info.cbSize = sizeof(info);
                    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(album_, nullptr), &info) ? info.hwndCapture
                                                                                                  : nullptr;
                };
                RealMouse(start);
                RealMouse(start, MOUSEEVENTF_LEFTDOWN);
                RealMouse(POINT{start.x, start.y - 10});
                ASSERT_TRUE(WaitUntil([&] { return capture() == album_; }, 10000)) << "no band begun";
                const POINT end = Centre(ListItemRect(app.Process(), album_, First + a.Row));
                RealMouse(end);
                WaitUntil([&] { return !SelectedNow().empty(); }, 10000);
                RealMouse(end, MOUSEEVENTF_LEFTUP);
                break;
            }
            }
    }

    // Runs the cases one after another from row First on, 20 rows apart;
    // at the end the list saved holds every row's texts as typed or as they
    // were.
    void RunCases(const std::vector<TMarkCase>& Cases, int First)
    {
        HWND title = run_.Control(L"E_Title"), description = run_.Control(L"E_Desc");
        for (const TMarkCase& c : Cases) {
            SCOPED_TRACE(std::string(c.Name) + ", from row " + std::to_string(First));
            std::vector<int> expected;
            for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
                const bool listed = std::find(c.Selected.begin(), c.Selected.end(), i - First) != c.Selected.end();
                if (listed != c.Every) expected.push_back(i);
            }
            // On a loaded machine the platform now and then takes a modifier
            // sent through input as released once a pointer move reaches the
            // program, and a Shift+click then counts as a plain click. A case
            // of clicks and keys alone (nothing changes the rows) is taken
            // once more from its start when it ends wrong, and fails when it
            // ends wrong again.
            const bool retakable = std::all_of(c.Steps.begin(), c.Steps.end(), [](const TMarkAction& a) {
                return a.Kind == TMarkStep::Click || a.Kind == TMarkStep::Key;
            });
            int focus = -1;
            std::vector<int> selected;
            for (int attempt = 0;; ++attempt) {
                ASSERT_NO_FATAL_FAILURE(ClickRow(First));
                ASSERT_TRUE(WaitUntil([&] { return GetText(title) == rows_[First].Title; }, 5000))
                    << Utf8(GetText(title));
                ASSERT_NO_FATAL_FAILURE(Take(c, First));
                selected = SettledSelection(focus);
                if (selected == expected || !retakable || attempt == 1) break;
                std::printf("\"%s\" ended with %zu rows selected, the mark on row %d: taken again\n", c.Name,
                            selected.size(), focus);
            }
            ASSERT_EQ(selected, expected) << "focused row " << focus;
            if (c.Focus != kAnyRow) {
                EXPECT_EQ(focus, First + c.Focus);
            }
            Screenshot(L"focus-away-" + std::to_wstring(First));

            if (selected.empty()) {
                // No row selected: the fields are empty and shut.
                EXPECT_TRUE(WaitUntil(
                    [&] {
                        return GetText(title).empty() && GetText(description).empty() && !::IsWindowEnabled(title) &&
                               !::IsWindowEnabled(description);
                    },
                    5000))
                    << "title \"" << Utf8(GetText(title)) << "\", enabled " << ::IsWindowEnabled(title);
                First += 20;
                continue;
            }
            // The fields show the row with the mark when it is selected, else
            // the first selected row, and write to the selected rows.
            const int shown =
                std::find(selected.begin(), selected.end(), focus) != selected.end() ? focus : selected.front();
            const TRow& row = rows_[static_cast<std::size_t>(shown)];
            const std::wstring position = L"File: " + std::to_wstring(shown + 1) + L"/" + std::to_wstring(rows_.size());
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return GetText(title) == row.Title && GetText(description) == row.Description &&
                           app.ComponentText(L"TmP22") == position && ::IsWindowEnabled(title);
                },
                5000))
                << "row " << shown << " shown as the title \"" << Utf8(GetText(title)) << "\", the description \""
                << Utf8(GetText(description)) << "\", \"" << Utf8(app.ComponentText(L"TmP22")) << "\"";
            const std::wstring typed = row.Title + L"C";
            ASSERT_TRUE(TabTo(app.Main(), title)) << "Tab does not reach the title";
            Press(VK_END);
            RealChar(L'C');
            EXPECT_TRUE(WaitUntil([&] { return GetText(title) == typed; }, 5000)) << Utf8(GetText(title));
            for (const int i : selected) rows_[static_cast<std::size_t>(i)].Title = typed;
            First += 20;
        }
        const std::vector<std::string> saved = Lines(SaveList(work_ + L"\\typed.alb")), wanted = Lines(Text());
        ASSERT_EQ(saved.size(), wanted.size()) << (saved.empty() ? "" : saved[0]);
        int wrong = 0;
        for (std::size_t i = 0; i < saved.size() && wrong < 10; ++i)
            if (saved[i] != wanted[i]) {
                ADD_FAILURE() << "line " << i << " of the saved list: " << saved[i] << "\n  instead of " << wanted[i];
                ++wrong;
            }
    }

    std::vector<TRow> rows_;
};

// Each way the mark leaves the selection in a list of 200 rows (clicks and
// keys with Ctrl and Shift, every row selected then one deselected, a row
// moved by the arrow buttons, Remove): the title, the description and
// "File: n/m" show the row with the mark when it is selected, else the
// first selected row (never empty fields over selected rows); what is typed
// into the title goes to the selected rows and to no other.
TEST_F(FocusAwayFromSelection, FieldsShowASelectedRowAndTypingReachesOnlyTheSelection)
{
    OpenRows(200);
    RunCases(std::vector<TMarkCase>(std::begin(kMarkCases), std::end(kMarkCases)), 10);
}

// A rubber band drawn in a short list from below its rows up to the ninth,
// after a click on the second: the rows it takes in are selected, the
// fields show one of them, and typing goes to them.
TEST_F(FocusAwayFromSelection, RubberBandShowsARowItTookIn)
{
    OpenRows(12);
    RunCases({{"a rubber band up to the ninth row", {BandTo(7)}, {7, 8, 9, 10}, kAnyRow}}, 1);
}

}  // namespace
