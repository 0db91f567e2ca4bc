// The four panes across the main window (folder tree, file list, album
// list, details) in-process, at the screen and resolution the run was
// started for (the ctest tests test_app_dpi* set VELMO_LOG_PIXELS and
// VELMO_SCREEN): how they share the window's width, and what dragging the
// folder tree's bar with the mouse gives.
#include "app/untMain.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "FormTestSupport.h"
#include "TestRegistryKey.h"
#include "app/untMainShared.h"
#include "imaging/model/PxStartup.h"

using album::TfrmMain;
using namespace album::mainform;

namespace {

class MainWindowPanes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    MainWindowPanes()
    {
        main = new TfrmMain(&scope.app);
        main->SetBorderStyle(classlib::bsNone);
        main->Settings = album::TSettings(key.Places(), albumtest::ProgramEnvironment(program.Dir.Path(), 1280, 1024));
        main->DoCreate();
        main->Show();
        ::SetForegroundWindow(main->GetHandle());
        Pump(300);
    }
    ~MainWindowPanes() override
    {
        main->ListModified = false;
        delete main;
    }

    static void Pump(DWORD Ms)
    {
        const DWORD start = ::GetTickCount();
        do {
            classlib::Application->ProcessMessages();
            ::Sleep(10);
        } while (::GetTickCount() - start < Ms);
    }

    // The pointer to Screen, then the button events Flags there, as a
    // user's mouse; the window's messages served for a moment after.
    static void Mouse(POINT Screen, DWORD Flags = 0)
    {
        INPUT in{};
        in.type = INPUT_MOUSE;
        const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
        in.mi.dx = static_cast<LONG>((Screen.x * 65535 + w / 2) / (w - 1));
        in.mi.dy = static_cast<LONG>((Screen.y * 65535 + h / 2) / (h - 1));
        in.mi.dwFlags = Flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        ::SendInput(1, &in, sizeof(in));
        Pump(100);
    }

    // The tree's bar dragged by the mouse to screen column X.
    void DragTreeBarTo(int X)
    {
        themed::TTmSplitter* splitter = main->TmSplitter1;
        const POINT from = splitter->ClientToScreen(POINT{splitter->GetPosition() + splitter->GetSplitterWidth() / 2,
                                                          splitter->GetHeight() / 2});
        Mouse(from);
        Mouse(from, MOUSEEVENTF_LEFTDOWN);
        Mouse(POINT{(from.x + X) / 2, from.y});
        Mouse(POINT{X, from.y});
        Mouse(POINT{X, from.y}, MOUSEEVENTF_LEFTUP);
        Pump(300);
    }

    int S(int Value) const { return main->ScaleValue(Value); }
    int Tree() const { return main->FTree->GetWidth(); }
    int Files() const { return main->LV1->GetWidth(); }
    int Album() const { return main->LV2->GetWidth(); }
    int Details() const { return main->TmSplitter2->GetPane2()->GetClientWidth(); }
    // The width the file-type box needs to show its longest entry whole.
    int BoxNeeds() const
    {
        int widest = 0;
        HDC dc = ::GetDC(nullptr);
        HGDIOBJ old = ::SelectObject(dc, main->CB1->GetFont()->GetHandle());
        for (int i = 0; i < main->CB1->GetItems()->GetCount(); ++i) {
            const std::wstring text = main->CB1->GetItems()->GetStrings(i);
            SIZE size{};
            ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            widest = std::max<int>(widest, size.cx);
        }
        ::SelectObject(dc, old);
        ::ReleaseDC(nullptr, dc);
        return widest + ::GetSystemMetrics(SM_CXVSCROLL) + 2 * ::GetSystemMetrics(SM_CXEDGE);
    }
    // Every pane at least its least width, the file list's as wide as its
    // box needs.
    void ExpectLeastWidths(const std::string& Where) const
    {
        EXPECT_GE(Tree(), S(kPaneMargin)) << Where;
        EXPECT_GE(Files(), std::max(S(kPaneMargin), BoxNeeds())) << Where;
        EXPECT_GE(Album(), S(kPaneMargin)) << Where;
        EXPECT_GE(Details(), S(kPaneMargin)) << Where;
    }
    // How far Width is from the least pane width to Want: 0 at the least,
    // 1 at Want and beyond.
    double Reach(int Width, int Want) const
    {
        return std::min(1.0, double(Width - S(kPaneMargin)) / double(S(Want) - S(kPaneMargin)));
    }

    formtest::TAppScope scope;
    testsupport::TestRegistryKey key;
    albumtest::ProgramFolder program;
    TfrmMain* main = nullptr;
};

// At the window's first width and at its smallest: every pane keeps its
// least width, and the folder tree is as near its comfortable width as the
// album list and the details are to theirs (at full width, once they have
// more than theirs, the tree has its own): the room they can spare goes to
// the tree, whatever the screen and its resolution.
TEST_F(MainWindowPanes, TheTreeGetsWhatTheOtherPanesCanSpare)
{
    std::vector<int> widths{main->GetWidth()};
    if (main->GetConstraints().MinWidth < widths[0]) widths.push_back(main->GetConstraints().MinWidth);
    for (const int width : widths) {
        main->SetWidth(width);
        Pump(200);
        const std::string at = "window " + std::to_string(width) + " wide: tree " + std::to_string(Tree()) +
                               ", files " + std::to_string(Files()) + ", album list " + std::to_string(Album()) +
                               ", details " + std::to_string(Details());
        ExpectLeastWidths(at);
        // Two pixels of rounding between the splitters' percents.
        const double slack = 2.0 / (S(kTreeWidth) - S(kPaneMargin));
        EXPECT_GE(Reach(Tree(), kTreeWidth) + slack,
                  std::min(Reach(Album(), kAlbumListWidth), Reach(Details(), kDetailsWidth)))
            << at;
    }
}

// The tree's bar dragged far to the right: the tree takes what the file
// list and the album side have above their least widths (the outer bar
// moves with it), as far as the bar was dragged; then dragged to the far
// left: the tree goes down to its least width and the file list takes the
// room. Every pane keeps its least width all the while.
TEST_F(MainWindowPanes, DraggingTheTreesBarGivesRealRoom)
{
    const int before = Tree();
    const int others = Files() + Album() + Details() - std::max(S(kPaneMargin), BoxNeeds()) - 2 * S(kPaneMargin);
    ASSERT_GT(others, S(40)) << "no room to drag into";
    const int target = main->FTree->ClientToScreen(POINT{0, 0}).x + before + others;
    DragTreeBarTo(target);
    const std::string right = "dragged right: tree " + std::to_string(Tree()) + " (was " + std::to_string(before) +
                              "), files " + std::to_string(Files()) + ", album list " + std::to_string(Album()) +
                              ", details " + std::to_string(Details());
    ExpectLeastWidths(right);
    // All the others could spare, but for the bars' and rounding's pixels.
    EXPECT_GE(Tree(), before + others - S(24)) << right;

    const int files = Files();
    DragTreeBarTo(main->FTree->ClientToScreen(POINT{0, 0}).x);
    const std::string left = "dragged left: tree " + std::to_string(Tree()) + ", files " + std::to_string(Files());
    ExpectLeastWidths(left);
    EXPECT_LE(Tree(), S(kPaneMargin) + 2) << left;
    EXPECT_GT(Files(), files) << left;
}

}  // namespace
