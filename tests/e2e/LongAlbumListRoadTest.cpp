// Long album lists in the real program:
// - more rows than a 16-bit number counts: a row selected past 40,000 and
//   one past 65,536 each show their own place in "File: n/m", and the
//   album's small preview (switched off and on again) and the enlarged
//   preview of a right click on it show that row's picture, not another
//   row's;
// - Start with 5,000 rows: the window answers at every step until the
//   first question, stays locked meanwhile, and Esc on the way stops the
//   build and leaves nothing of it.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after the run so the program starts on its
// defaults. VELMO_E2E_EXE names another Velmo.exe to drive (a Windows path).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "app/AlbumTestFiles.h"
#include "support/TestSupport.h"

using namespace e2e;

namespace {

// The pictures of the rows, one colour each: row i shows kPictures[i % 3].
struct TPicture {
    const wchar_t* Name;
    std::string Colour;  // red, green, blue
    bool (*Shows)(BYTE Red, BYTE Green, BYTE Blue);
};
const TPicture kPictures[] = {
    {L"red.gif", std::string("\xFF\x00\x00", 3), [](BYTE r, BYTE g, BYTE b) { return r > 200 && g < 60 && b < 60; }},
    {L"green.gif", std::string("\x00\xFF\x00", 3), [](BYTE r, BYTE g, BYTE b) { return g > 200 && r < 60 && b < 60; }},
    {L"blue.gif", std::string("\x00\x00\xFF", 3), [](BYTE r, BYTE g, BYTE b) { return b > 200 && r < 60 && g < 60; }},
};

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
    }

    // A list file of Rows rows, row i showing kPictures[i % 3].
    std::wstring WriteList(const wchar_t* Name, int Rows)
    {
        const std::wstring list = work_ + L"\\" + Name;
        std::string bytes = "Velmo Morvane album list 2\r\n";
        for (int i = 0; i < Rows; ++i)
            bytes += Utf8(work_ + L"\\" + kPictures[i % 3].Name) + "|0||||row " + std::to_string(i) + "||\r\n";
        albumtest::WriteBytes(list, bytes);
        return list;
    }

    HWND PreviewWindow()
    {
        const auto found = TopWindows(app.Pid(), L"TfrmPreview");
        return found.empty() ? nullptr : found.front();
    }

    TRoadRun run_;
    TProgram& app = run_.app;
    std::wstring work_;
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
        const TPicture& picture = kPictures[row % 3];
        if (previous >= 0) ListSelect(app.Process(), album, previous, false);
        ListSelect(app.Process(), album, row, true);
        previous = row;
        const std::wstring position = L"File: " + std::to_wstring(row + 1) + L"/" + std::to_wstring(kRows);
        EXPECT_TRUE(WaitUntil([&] { return app.ComponentText(L"TmP22") == position; }, 10000))
            << Utf8(app.ComponentText(L"TmP22"));

        // The preview switched off and on shows the selected row again.
        const auto shown = [&] { return ScreenPixels(grid, picture.Shows) > 100; };
        ASSERT_TRUE(app.Click(L"ChB2"));
        ASSERT_TRUE(WaitUntil([&] { return !shown(); }, 10000)) << "the preview switched off stays";
        ASSERT_TRUE(app.Click(L"ChB2"));
        EXPECT_TRUE(WaitUntil(shown, 10000)) << "the small preview does not show " << Utf8(picture.Name);
        Screenshot(L"long-list-row-" + std::to_wstring(row));

        // A right click on it enlarges that picture.
        const POINT at = Centre(WindowRect(grid));
        RealMouse(at);
        RealMouse(at, MOUSEEVENTF_RIGHTDOWN);
        RealMouse(at, MOUSEEVENTF_RIGHTUP);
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

    // Every round trip is bounded by 100 ms. A machine as loaded as the
    // test machines can be misses that now and then even with the window
    // idle, so each stretch of the start must have a round trip answered
    // in time within a second (the window that froze answered none for
    // about 10 s).
    // The click is posted: the samples count from the first one that finds
    // the window locked (the ones before it can come before the click is
    // served).
    ASSERT_TRUE(app.PostClick(L"btnStart"));
    ULONGLONG lastAnswer = ::GetTickCount64(), longestGap = 0;
    int samples = 0, locked = 0;
    const bool asked = WaitUntil(
        [&] {
            const ULONGLONG now = ::GetTickCount64();
            longestGap = std::max(longestGap, now - lastAnswer);
            if (question()) return true;
            DWORD_PTR result = 0;
            if (::SendMessageTimeoutW(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL, 100, &result)) lastAnswer = ::GetTickCount64();
            const bool isLocked = !::IsWindowEnabled(start) && !::IsWindowEnabled(name);
            if (locked > 0 || isLocked) ++samples;
            if (isLocked) ++locked;
            return false;
        },
        120000);
    ASSERT_TRUE(asked) << "no question about the page in the album folder";
    EXPECT_GT(samples, 5) << "the window was not seen locked during the start";
    EXPECT_LT(longestGap, 1000u) << "the window answered nothing within 100 ms for " << longestGap << " ms";
    EXPECT_EQ(locked, samples) << "the window was open for edits while the start ran";
    const std::vector<std::wstring> declined = run_.AnswerMessages(3000, {IDNO, L""});
    ASSERT_EQ(declined.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(start) != 0; }, 20000));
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

}  // namespace
