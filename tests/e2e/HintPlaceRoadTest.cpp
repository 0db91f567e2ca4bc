// Hints of the real program near the screen's edge, with the pointer moved
// through the platform's input queue: a hint that would pass the edge is
// moved inside the screen, whole.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after each test so the program starts on its
// defaults.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Driver.h"
#include "RoadRun.h"
#include "support/TestSupport.h"

using namespace e2e;

namespace {

// The main window pushed against the screen's right edge: the hint of the
// move buttons at the details pane's top right would run past it.
TEST(HintPlaceRoad, AHintAtTheScreensEdgeIsMovedInside)
{
    const std::wstring work = L"C:\\velmo-e2e-hint-" + std::to_wstring(::GetCurrentProcessId());
    testsupport::RemoveTree(work);
    ::CreateDirectoryW(work.c_str(), nullptr);
    CopyFixturePhotos(work + L"\\photos", {L"o1-large.jpg", L"o8-landscape.jpg"});
    TRoadRun run(TBrowser::Quiet);
    std::wstring error;
    ASSERT_TRUE(run.Start(error)) << Utf8(error);
    TProgram& app = run.app;
    std::wstring trail;
    ASSERT_TRUE(TreeSelectPath(app.Process(), run.Control(L"FTree"), work + L"\\photos", trail)) << Utf8(trail);
    ASSERT_TRUE(WaitUntil([&] { return ListCount(run.Control(L"LV1")) == 2; }, 15000));
    ASSERT_TRUE(app.ClickWhenReady(L"btnAddAll"));
    HWND album = run.Control(L"LV2");
    ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 2; }, 10000));
    ListSelect(app.Process(), album, 0, true);

    const int screenW = ::GetSystemMetrics(SM_CXSCREEN), screenH = ::GetSystemMetrics(SM_CYSCREEN);
    RECT main = WindowRect(app.Main());
    ::SetWindowPos(app.Main(), nullptr, screenW - (main.right - main.left), 0, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER);
    ::SetForegroundWindow(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == app.Main(); }, 10000));
    const DWORD hintWait = PacedNowMs(2500);
    // The move buttons are the two last of the row above the title field.
    const RECT title = WindowRect(run.Control(L"E_Title"));
    ASSERT_GE(title.right, screenW - 40) << "the details pane is not at the screen's edge";
    const int row = title.top - 60;
    std::wstring text;
    RECT shown{};
    for (int dy = 0; dy < 40 && text.empty(); dy += 4) {
        // Off the buttons until no hint shows: the button is entered afresh.
        RealMouse(POINT{title.right - 60, row - 60});
        WaitUntil([&] { return TopWindows(app.Pid(), L"THintWindow").empty(); }, 10000);
        RealMouse(POINT{title.right - 6, row + dy});
        WaitUntil(
            [&] {
                for (HWND hint : TopWindows(app.Pid(), L"THintWindow")) {
                    text = GetText(hint);
                    shown = WindowRect(hint);
                }
                return !text.empty();
            },
            hintWait);
    }
    Screenshot(L"hint-at-edge");
    ASSERT_FALSE(text.empty()) << "no hint at the move button";
    EXPECT_TRUE(shown.left >= 0 && shown.top >= 0 && shown.right <= screenW && shown.bottom <= screenH)
        << Utf8(text) << " at " << shown.left << "," << shown.top << " - " << shown.right << "," << shown.bottom
        << " on a screen of " << screenW << "x" << screenH;
    run.Finish();
    testsupport::RemoveTree(work);
}

}  // namespace
