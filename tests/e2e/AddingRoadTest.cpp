// "Add all" over a folder of two thousand small pictures, in the real
// program: the rows go in while the window answers,
// with the progress shown in the status bar; Esc stops the adding and keeps
// the rows added so far, in order; the folder added whole gives the rows of
// every picture in the file list's order, skips the file already in the
// list and names each file it leaves out once. The keyboard focus and the
// album list's selection stay where they were.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after the run so the program starts on its
// defaults. VELMO_E2E_EXE names another Velmo.exe to drive (a Windows path).
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "support/TestSupport.h"

using namespace e2e;
using testsupport::RemoveTree;

namespace {

// Reading a picture's facts takes about a millisecond and the progress is
// shown at most twice a second: the adding must last seconds for the
// progress to be seen moving on a quick machine.
constexpr int kPictures = 2000;

std::wstring Numbered(int I)
{
    wchar_t name[32] = {};
    ::swprintf(name, 32, L"scan-%03d", I);
    return name;
}

class AddingRoad : public ::testing::Test {
protected:
    // The folder: kPictures copies of a JPEG 2000 picture, and among them a
    // text file named ".jpg" and an empty ".jpg".
    void SetUp() override
    {
        work_ = L"C:\\velmo-e2e-adding-" + std::to_wstring(::GetCurrentProcessId());
        RemoveTree(work_);
        ::CreateDirectoryW(work_.c_str(), nullptr);
        const std::wstring picture = testsupport::FixtureDir(L"e2e") + L"\\slow\\gradient.jp2";
        for (int i = 0; i < kPictures; ++i)
            ASSERT_TRUE(::CopyFileW(picture.c_str(), (work_ + L"\\" + Numbered(i) + L".jp2").c_str(), FALSE));
        std::ofstream((work_ + L"\\" + Numbered(120) + L"-notes.jpg").c_str(), std::ios::binary) << "Notes.\r\n";
        std::ofstream((work_ + L"\\" + Numbered(240) + L"-empty.jpg").c_str());
        std::wstring error;
        ASSERT_TRUE(run_.Start(error)) << Utf8(error);
        ::SetForegroundWindow(app.Main());
        std::wstring trail;
        ASSERT_TRUE(TreeSelectPath(app.Process(), run_.Control(L"FTree"), work_, trail)) << Utf8(trail);
        HWND files = run_.Control(L"LV1");
        ASSERT_TRUE(WaitUntil([&] { return ListCount(files) == kPictures + 2; }, 30000))
            << "the file list shows " << ListCount(files) << " files";
    }
    void TearDown() override
    {
        run_.Finish();
        RemoveTree(work_);
    }

    std::vector<std::wstring> Items(HWND List)
    {
        std::vector<std::wstring> items;
        for (int i = 0, n = ListCount(List); i < n; ++i) items.push_back(ListItemText(app.Process(), List, i));
        return items;
    }

    // Clicks "Add all" with the mouse and watches the adding until the
    // window is free again; with EscAfter > 0, Esc is pressed once that
    // many rows are in. Fills the counts seen while the rows went in.
    struct TWatch {
        std::set<int> PartialCounts;  // row counts seen between the first row and the last
        int Samples = 0;              // samples taken while the window was locked
        std::set<std::wstring> Progress;  // the progress texts of the status bar seen
        int Answered = 0;             // of them, answered at once
        ULONGLONG Ms = 0;             // how long the window stayed locked
    };
    TWatch AddAll(int EscAfter, int Before, int Total)
    {
        HWND album = run_.Control(L"LV2"), addAll = run_.Control(L"btnAddAll");
        ::SetForegroundWindow(app.Main());
        const POINT at = Centre(WindowRect(addAll));
        RealMouse(at);
        RealMouse(at, MOUSEEVENTF_LEFTDOWN);
        RealMouse(at, MOUSEEVENTF_LEFTUP);
        TWatch watch;
        bool escPressed = false;
        EXPECT_TRUE(WaitUntil([&] { return !::IsWindowEnabled(addAll); }, 10000)) << "the window was never locked";
        const ULONGLONG start = ::GetTickCount64();
        const bool free = WaitUntil(
            [&] {
                if (::IsWindowEnabled(addAll)) return true;
                ++watch.Samples;
                // A loaded machine can hold an answer a while; the window
                // that froze answered nothing until the last file was read.
                DWORD_PTR result = 0;
                if (::SendMessageTimeoutW(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result)) ++watch.Answered;
                const std::wstring status = app.ComponentText(L"TmP6");
                if (status.find(L"Adding pictures: ") == 0) watch.Progress.insert(status);
                const int n = ListCount(album);
                if (n > Before && n < Total) watch.PartialCounts.insert(n);
                if (EscAfter > 0 && !escPressed && n >= Before + EscAfter) {
                    RealKey(VK_ESCAPE);
                    escPressed = true;
                }
                return false;
            },
            300000);
        EXPECT_TRUE(free) << "the adding did not end";
        watch.Ms = ::GetTickCount64() - start;
        EXPECT_TRUE(EscAfter == 0 || escPressed) << "the rows never reached " << EscAfter;
        return watch;
    }

    TRoadRun run_{TBrowser::Quiet};
    TProgram& app = run_.app;
    std::wstring work_;
};

TEST_F(AddingRoad, AddAllAnswersShowsProgressAndStopsAtEsc)
{
    HWND files = run_.Control(L"LV1"), album = run_.Control(L"LV2"), addAll = run_.Control(L"btnAddAll");
    // One picture added on its own first: it stays the selected row, and
    // "Add all" does not add it again.
    const int first = ListFind(app.Process(), files, Numbered(5) + L".jp2");
    ASSERT_GE(first, 0);
    ListSelect(app.Process(), files, first, true);
    ASSERT_TRUE(app.ClickWhenReady(L"btnAdd"));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 1 && ListSelectedCount(album) == 1; }, 10000));
    // The rows "Add all" gives: the files in the list's order, but the one
    // already added and the two that are no pictures.
    std::vector<std::wstring> expected{work_ + L"\\" + Numbered(5) + L".jp2"};
    for (const std::wstring& name : Items(files))
        if (work_ + L"\\" + name != expected[0] && name.find(L"-notes") == std::wstring::npos &&
            name.find(L"-empty") == std::wstring::npos)
            expected.push_back(work_ + L"\\" + name);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kPictures));

    // Esc once 20 rows are in: the adding stops, the rows in so far stay,
    // in order, and the program goes on.
    const TWatch stopped = AddAll(20, 1, kPictures);
    Screenshot(L"adding-stopped");
    const std::vector<std::string> said = [&] {
        std::vector<std::string> texts;
        for (const std::wstring& t : run_.AnswerMessages(3000)) texts.push_back(Utf8(t));
        return texts;
    }();
    ASSERT_TRUE(app.Running()) << "Esc closed the program";
    const std::vector<std::wstring> kept = Items(album);
    EXPECT_GE(kept.size(), 21u);
    EXPECT_LT(kept.size(), expected.size()) << "Esc did not stop the adding; said: " << testing::PrintToString(said);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), expected.begin())) << "the rows kept are not the first ones";
    EXPECT_GT(stopped.Samples, 0);
    EXPECT_EQ(stopped.Answered, stopped.Samples);

    // "Add all" again, to its end: every picture once, in the list's order;
    // the two files left out named once each.
    ::SetForegroundWindow(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return Focused(app.Main()) == addAll; }, 5000))
        << "the focus did not come back to \"Add all\"";
    const TWatch whole = AddAll(0, static_cast<int>(kept.size()), kPictures);
    std::wstring message;
    for (const std::wstring& t : run_.AnswerMessages(30000, {IDOK, L"", 1})) message += t;
    EXPECT_EQ(Items(album), expected);
    EXPECT_EQ(Occurrences(message, Numbered(120) + L"-notes.jpg: "), 1u) << Utf8(message);
    EXPECT_EQ(Occurrences(message, Numbered(240) + L"-empty.jpg: "), 1u) << Utf8(message);
    EXPECT_EQ(Occurrences(message, L".jp2"), 0u) << Utf8(message);
    // The rows went in a part at a time, the progress shown meanwhile, and
    // the window answered throughout.
    EXPECT_GE(whole.PartialCounts.size(), 2u) << "the rows went in at once";
    EXPECT_GE(whole.Progress.size(), 2u) << "the progress shown did not move in " << whole.Ms
                                         << " ms: " << testing::PrintToString(whole.Progress);
    EXPECT_EQ(whole.Answered, whole.Samples);
    // The focus and the selection stay as they were.
    EXPECT_TRUE(WaitUntil([&] { return Focused(app.Main()) == addAll; }, 5000));
    EXPECT_EQ(ListSelectedCount(album), 1);
    EXPECT_EQ(::SendMessageW(album, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
}

}  // namespace
