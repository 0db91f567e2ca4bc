// Esc in the real program's main window, through the platform's input
// queue: it belongs to the control that uses it (an open drop-down list
// closes with it), and only an Esc no control takes closes the program.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after each test so the program starts on its
// defaults.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Driver.h"
#include "RoadRun.h"

using namespace e2e;

namespace {

bool Dropped(HWND Combo) { return ::SendMessageW(Combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }

// The file-type box opened by a click and by the keyboard: Esc closes the
// list each time and leaves the program running with the box's choice; the
// next Esc, with the list closed, closes the program (the album list is
// empty, so without a question).
TEST(EscapeKeyRoad, EscClosesAnOpenDropDownNotTheProgram)
{
    TRoadRun run(TBrowser::Quiet);
    std::wstring error;
    ASSERT_TRUE(run.Start(error)) << Utf8(error);
    TProgram& app = run.app;
    ::SetForegroundWindow(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == app.Main() && Focused(app.Main()); }, 10000))
        << "the window does not come to the front";
    HWND box = run.Control(L"CB1");
    ASSERT_NE(box, nullptr);
    const LRESULT choice = ::SendMessageW(box, CB_GETCURSEL, 0, 0);

    const struct {
        const char* How;
        bool Mouse;
    } openings[] = {{"opened by a click", true}, {"opened with F4", false}};
    for (const auto& opening : openings) {
        if (opening.Mouse) {
            const POINT at = Centre(WindowRect(box));
            RealMouse(at);
            RealMouse(at, MOUSEEVENTF_LEFTDOWN);
            RealMouse(at, MOUSEEVENTF_LEFTUP);
        } else {
            Press(VK_F4);
        }
        ASSERT_TRUE(WaitUntil([&] { return Dropped(box); }, 5000)) << opening.How << ": the list did not open";
        ASSERT_EQ(Focused(app.Main()), box) << opening.How;
        Screenshot(L"escape-dropped");
        Press(VK_ESCAPE);
        EXPECT_TRUE(WaitUntil([&] { return !Dropped(box); }, 10000)) << opening.How << ": Esc left the list open";
        // Time for an Esc taken twice to close the program.
        ASSERT_TRUE(HoldsFor([&] { return app.Running(); }, PacedNowMs(1000)))
            << opening.How << ": Esc in the open list closed the program";
        EXPECT_TRUE(::IsWindowVisible(app.Main())) << opening.How;
        EXPECT_EQ(::SendMessageW(box, CB_GETCURSEL, 0, 0), choice) << opening.How << ": Esc changed the choice";
    }

    // Nothing uses this one: the program closes.
    ASSERT_EQ(Focused(app.Main()), box);
    Press(VK_ESCAPE);
    DWORD exitCode = 1;
    EXPECT_TRUE(app.WaitForEnd(IDNO, 20000, &exitCode)) << "Esc with the list closed did not close the program";
}

}  // namespace
