// The real program's file dialogs open centred over its window and its
// folder picker centred on the screen, neither at a corner; the small previews' frames stand clear of the bottom
// panel, so their bottom edge shows; a window place stored for another
// screen opens inside this one's work area.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after each test so the program starts on its
// defaults. VELMO_E2E_EXE names another Velmo.exe to drive (a Windows path).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Driver.h"
#include "RoadRun.h"

using namespace e2e;

namespace {

const wchar_t kCaption[] = L"Velmo Morvane";

// The button, its dialog's kind for the failure message, and whether the
// dialog stands centred on the screen (else over the main window).
struct TDialogCase {
    const wchar_t* Button;
    const char* Kind;
    bool OnScreen;
};

TEST(DialogPlaceRoad, DialogsOpenOverTheMainWindowOrTheScreen)
{
    TRoadRun run;
    std::wstring error;
    ASSERT_TRUE(run.Start(error)) << Utf8(error);
    // Away from the screen's centre and corner, so that neither passes.
    ::SetWindowPos(run.app.Main(), nullptr, 300, 250, 940, 700, SWP_NOZORDER);
    RECT main{};
    WaitUntil(
        [&] {
            ::GetWindowRect(run.app.Main(), &main);
            return main.left == 300 && main.top == 250;
        },
        10000);
    const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    for (const TDialogCase& c :
         {TDialogCase{L"btnOpen", "open file list", false}, TDialogCase{L"btnDir", "album folder", true}}) {
        SCOPED_TRACE(c.Kind);
        ASSERT_TRUE(run.app.PostClick(c.Button));
        TDialog dialog;
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const TDialog& d : Dialogs(run.app.Pid()))
                    if (d.Caption != kCaption) dialog = d;
                return dialog.Wnd != nullptr;
            },
            15000))
            << "no dialog";
        // Centred over the window or the screen (within an eighth of its
        // size); the window stands away from the screen's centre, so the
        // two cannot be taken for each other. The place is read once the
        // dialog stands there (or the wait is over).
        const RECT& over = c.OnScreen ? screen : main;
        const POINT middle{(over.left + over.right) / 2, (over.top + over.bottom) / 2};
        RECT box{};
        POINT centre{};
        WaitUntil(
            [&] {
                ::GetWindowRect(dialog.Wnd, &box);
                centre = POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
                return std::abs(centre.x - middle.x) <= (over.right - over.left) / 8 &&
                       std::abs(centre.y - middle.y) <= (over.bottom - over.top) / 8;
            },
            10000);
        Screenshot(std::wstring(L"dialog-place-") + c.Button);
        EXPECT_LE(std::abs(centre.x - middle.x), (over.right - over.left) / 8)
            << "the dialog's centre " << centre.x << "," << centre.y << ", the "
            << (c.OnScreen ? "screen's " : "window's ") << middle.x << "," << middle.y;
        EXPECT_LE(std::abs(centre.y - middle.y), (over.bottom - over.top) / 8)
            << "the dialog's centre " << centre.x << "," << centre.y << ", the "
            << (c.OnScreen ? "screen's " : "window's ") << middle.x << "," << middle.y;
        // And nearer that centre than the other one.
        const RECT& other = c.OnScreen ? main : screen;
        const POINT otherMiddle{(other.left + other.right) / 2, (other.top + other.bottom) / 2};
        const auto distance = [&](POINT P) { return std::abs(centre.x - P.x) + std::abs(centre.y - P.y); };
        EXPECT_LT(distance(middle), distance(otherMiddle))
            << "the dialog's centre " << centre.x << "," << centre.y << " is nearer the "
            << (c.OnScreen ? "window's" : "screen's") << " centre";
        EXPECT_TRUE(PressButton(dialog.Wnd, IDCANCEL));
        WaitUntil([&] { return !::IsWindow(dialog.Wnd) || !::IsWindowVisible(dialog.Wnd); }, 5000);
    }
}

TEST(DialogPlaceRoad, PreviewFramesEndAboveTheBottomPanel)
{
    TRoadRun run;
    std::wstring error;
    ASSERT_TRUE(run.Start(error)) << Utf8(error);
    RECT bottom{};
    ::GetWindowRect(run.Control(L"TmPanel1"), &bottom);
    for (const wchar_t* frame : {L"BPanel1", L"BPanel2"}) {
        HWND wnd = run.Control(frame);
        ASSERT_TRUE(wnd);
        RECT r{};
        ::GetWindowRect(wnd, &r);
        EXPECT_LE(r.bottom + 2, bottom.top) << Utf8(frame) << " ends at " << r.bottom << ", the bottom panel starts at "
                                            << bottom.top;
    }
    Screenshot(L"preview-frames");
}

// The settings of a run whose window stood at Left, Top with Width x
// Height (every value the program needs to take the stored ones).
void StoreWindowPlace(int Left, int Top, int Width, int Height)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const struct {
        const wchar_t* Name;
        int Value;
    } values[] = {{L"BckgrCol", 0xC08000}, {L"CellCol", 0xFDAB00}, {L"TxtCol", 0xFFFFFF}, {L"FNCol", 0xFFFF00},
                  {L"FNBckgrCol", 0x956500}, {L"MaxTh", 140}, {L"MaxImg", 1000}, {L"ColumnsNr", 6},
                  {L"RowsNr", 4}, {L"ResizeImg", 1}, {L"L2", 0}, {L"T2", 0}, {L"W2", 0}, {L"H2", 0},
                  {L"W", Width}, {L"H", Height}, {L"L", Left}, {L"T", Top}};
    for (const auto& v : values) {
        const DWORD data = static_cast<DWORD>(v.Value);
        EXPECT_EQ(::RegSetValueExW(key, v.Name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data)),
                  ERROR_SUCCESS);
    }
    const std::wstring album = L"Stored";
    ::RegSetValueExW(key, L"AlbumFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(album.c_str()),
                     static_cast<DWORD>((album.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

bool Inside(const RECT& Inner, const RECT& Outer)
{
    return Inner.left >= Outer.left && Inner.top >= Outer.top && Inner.right <= Outer.right &&
           Inner.bottom <= Outer.bottom;
}

std::string Text(const RECT& R)
{
    return std::to_string(R.left) + "," + std::to_string(R.top) + " - " + std::to_string(R.right) + "," +
           std::to_string(R.bottom);
}

// A place stored on a larger screen, or by a hand in the registry, opens
// the window inside the work area with Start and Exit on the screen.
TEST(DialogPlaceRoad, StoredWindowPlaceOpensInsideTheWorkArea)
{
    struct Case {
        const char* what;
        int left, top, width, height;
    };
    const Case cases[] = {
        {"off the right and bottom", 3000, 2000, 1000, 700},
        {"larger than the screen", -60, -40, 2560, 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRoadRun run;
        StoreWindowPlace(c.left, c.top, c.width, c.height);
        std::wstring error;
        ASSERT_TRUE(run.Start(error)) << Utf8(error);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(run.app.Main(), MONITOR_DEFAULTTONEAREST), &monitor));
        RECT window{};
        WaitUntil(
            [&] {
                ::GetWindowRect(run.app.Main(), &window);
                return Inside(window, monitor.rcWork);
            },
            10000);
        Screenshot(std::wstring(L"stored-place-") + (c.left > 0 ? L"far" : L"large"));
        EXPECT_TRUE(Inside(window, monitor.rcWork))
            << "the window " << Text(window) << ", the work area " << Text(monitor.rcWork);
        EXPECT_EQ(GetText(run.Control(L"EAlbName")), L"Stored") << "the stored settings were not taken";
        for (const wchar_t* button : {L"btnStart", L"btnCancel"}) {
            HWND wnd = run.Control(button);
            ASSERT_TRUE(wnd);
            RECT r{};
            ::GetWindowRect(wnd, &r);
            EXPECT_TRUE(::IsWindowVisible(wnd)) << Utf8(button);
            EXPECT_TRUE(Inside(r, monitor.rcWork) && Inside(r, window))
                << Utf8(button) << " at " << Text(r) << ", the work area " << Text(monitor.rcWork);
        }
    }
}

}  // namespace
