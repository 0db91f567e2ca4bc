// The real program's windows driven by the keyboard alone (keys through the
// platform's input queue), its window surviving a minimise, and the options
// dialog laid out for the longer texts of German and Russian.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after each test so the program starts on its
// defaults.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Driver.h"
#include "RoadRun.h"
#include "support/TestSupport.h"

using namespace e2e;
using testsupport::RemoveTree;

namespace {

// Text typed as characters.
void Type(const std::wstring& Text)
{
    for (wchar_t c : Text) RealChar(c);
}

int Width(HWND Wnd)
{
    const RECT r = WindowRect(Wnd);
    return r.right - r.left;
}

// The window of component Name of the form whose window is Form.
HWND FormControl(HWND Form, const std::wstring& Name)
{
    static const UINT findMessage = ::RegisterWindowMessageW(L"VelmoFindControl");
    const ATOM atom = ::GlobalAddAtomW(Name.c_str());
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(Form, findMessage, atom, 0, SMTO_ABORTIFHUNG, 10000, &result);
    ::GlobalDeleteAtom(atom);
    return reinterpret_cast<HWND>(result);
}

// The width of Text in the dialogs' font (Tahoma, 11 pixels), accelerator
// mark left out.
int TextWidth(std::wstring Text)
{
    Text.erase(std::remove(Text.begin(), Text.end(), L'&'), Text.end());
    HFONT font = ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, Text.c_str(), static_cast<int>(Text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(font);
    return size.cx;
}

class KeyboardRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = L"C:\\velmo-e2e-keys-" + std::to_wstring(::GetCurrentProcessId());
        RemoveTree(work_);
        ::CreateDirectoryW(work_.c_str(), nullptr);
        ::CreateDirectoryW((work_ + L"\\pick").c_str(), nullptr);
        CopyFixturePhotos(work_ + L"\\pick\\photos", {L"o1-large.jpg", L"o8-landscape.jpg"});
    }
    static void TearDownTestSuite() { RemoveTree(work_); }

    void Start()
    {
        std::wstring error;
        ASSERT_TRUE(run_.Start(error)) << Utf8(error);
        ::SetForegroundWindow(app.Main());
        ASSERT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == app.Main() && Focused(app.Main()); }, 10000))
            << "the window does not come to the front";
    }

    HWND Control(const wchar_t* Name) { return run_.Control(Name); }

    HWND OptionsWindow(DWORD TimeoutMs)
    {
        HWND found = nullptr;
        WaitUntil(
            [&] {
                const auto windows = TopWindows(app.Pid(), L"TfrmOptions");
                found = windows.empty() ? nullptr : windows.front();
                return found != nullptr;
            },
            TimeoutMs);
        return found;
    }

    TRoadRun run_{TBrowser::Quiet};
    TProgram& app = run_.app;
    static std::wstring work_;
};

std::wstring KeyboardRoad::work_;

// A whole album with the keyboard: Tab to the folder tree, arrows into the
// folder, Tab to the file list, a picture picked and added with Alt, Tab on
// to the name and folder fields, Start by its accelerator, the closing
// message confirmed with Enter. The tree starts on the folder above the
// pictures (chosen by the driver).
TEST_F(KeyboardRoad, AlbumBuiltWithTheKeyboardAlone)
{
    Start();
    HWND main = app.Main();
    HWND tree = Control(L"FTree");
    HWND files = Control(L"LV1");
    HWND album = Control(L"LV2");
    std::wstring trail;
    ASSERT_TRUE(TreeSelectPath(app.Process(), tree, work_ + L"\\pick", trail)) << Utf8(trail);
    ::SetForegroundWindow(main);

    ASSERT_TRUE(TabTo(main, tree)) << "Tab never reaches the folder tree";
    Press(VK_RIGHT);  // open the folder
    const auto subfolder = [&] {
        const LPARAM caret = ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
        return caret && (::SendMessageW(tree, TVM_GETITEMSTATE, static_cast<WPARAM>(caret), TVIS_EXPANDED) &
                         TVIS_EXPANDED) && ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, caret) != 0;
    };
    ASSERT_TRUE(WaitUntil(subfolder, 15000)) << "Right does not open the folder";
    Press(VK_DOWN);  // its only subfolder
    ASSERT_TRUE(WaitUntil([&] { return ListCount(files) == 2; }, 15000)) << "the file list shows " << ListCount(files);

    ASSERT_TRUE(TabTo(main, files)) << "Tab does not leave the folder tree for the file list";
    Press(VK_HOME);
    Press(VK_SPACE);
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(Control(L"btnAdd")) != 0; }, 5000));
    const std::wstring add = GetText(Control(L"btnAdd"));
    ASSERT_TRUE(PressAccelerator(add)) << "no accelerator on " << Utf8(add);
    ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 1; }, 10000)) << "Alt+letter did not add the picture";
    // The whole folder with the other add button's accelerator.
    ASSERT_TRUE(PressAccelerator(GetText(Control(L"btnAddAll"))));
    ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 2; }, 10000));

    const std::wstring out = work_ + L"\\out";
    ::CreateDirectoryW(out.c_str(), nullptr);
    ASSERT_TRUE(TabTo(main, Control(L"EAlbName"))) << "Tab never reaches the album name";
    Press(VK_HOME);
    Press(VK_END, {VK_SHIFT});
    Type(L"Keys");
    EXPECT_TRUE(WaitUntil([&] { return GetText(Control(L"EAlbName")) == L"Keys"; }, 5000))
        << Utf8(GetText(Control(L"EAlbName")));
    ASSERT_TRUE(TabTo(main, Control(L"EAlbDir"))) << "Tab never reaches the album folder";
    Press(VK_HOME);
    Press(VK_END, {VK_SHIFT});
    Type(out);
    EXPECT_TRUE(WaitUntil([&] { return GetText(Control(L"EAlbDir")) == out; }, 5000))
        << Utf8(GetText(Control(L"EAlbDir")));
    // Shift+Tab goes back.
    Press(VK_TAB, {VK_SHIFT});
    EXPECT_TRUE(WaitUntil([&] { return Focused(main) == Control(L"EAlbName"); }, 10000))
        << "Shift+Tab does not go back to the album name";

    const std::wstring start = GetText(Control(L"btnStart"));
    ASSERT_TRUE(PressAccelerator(start)) << "no accelerator on " << Utf8(start);
    TDialog message;
    ASSERT_TRUE(WaitForDialog(app.Pid(), L"", 120000, message)) << "the build said nothing";
    Screenshot(L"keyboard-build-done");
    EXPECT_NE(message.Text.find(L"successfully"), std::wstring::npos) << Utf8(message.Text);
    ::SetForegroundWindow(message.Wnd);
    EXPECT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == message.Wnd; }, 10000));
    Press(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(message.Wnd) || !::IsWindowVisible(message.Wnd); }, 5000))
        << "Enter did not confirm the message";
    EXPECT_NE(::GetFileAttributesW((out + L"\\Keys\\index.html").c_str()), INVALID_FILE_ATTRIBUTES);
    Screenshot(L"keyboard-build-main");
}

// At start the keyboard is on the window's first control, so typed keys go
// somewhere; Tab round the window reaches every enabled button (the folder
// button beside the album folder included); Enter presses the focused
// button, as Space does.
TEST_F(KeyboardRoad, StartFocusesAControlTabReachesEveryButtonAndEnterPressesIt)
{
    Start();
    HWND main = app.Main();
    const HWND first = Focused(main);
    EXPECT_TRUE(first && first != main && ::IsChild(main, first)) << "no control has the focus at start";
    Screenshot(L"keyboard-start-focus");

    // A row of the album selected: the rotation and move buttons take
    // clicks (a row as taken offers the three turns).
    std::wstring trail;
    ASSERT_TRUE(TreeSelectPath(app.Process(), Control(L"FTree"), work_ + L"\\pick\\photos", trail)) << Utf8(trail);
    ASSERT_TRUE(WaitUntil([&] { return ListCount(Control(L"LV1")) == 2; }, 15000));
    ASSERT_TRUE(app.ClickWhenReady(L"btnAddAll"));
    HWND album = Control(L"LV2");
    ASSERT_TRUE(WaitUntil([&] { return ListCount(album) == 2; }, 10000));
    const int row = ListFind(app.Process(), album, L"o1-large.jpg");
    ASSERT_GE(row, 0);
    ListSelect(app.Process(), album, -1, false);
    ListSelect(app.Process(), album, row, true);
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(Control(L"R2")) != 0; }, 5000));
    ::SetForegroundWindow(main);

    std::set<HWND> visited;
    for (int i = 0; i < 50; ++i) {
        const HWND before = Focused(main);
        visited.insert(before);
        Press(VK_TAB);
        WaitUntil([&] { return Focused(main) != before; }, 10000);
    }
    for (const wchar_t* name :
         {L"btnOpen", L"btnDir", L"btnAdv", L"btnCancel", L"R2", L"R3", L"R4", L"btnPgUp", L"btnPgDown"})
        EXPECT_TRUE(visited.count(Control(name))) << Utf8(name) << " is never reached with Tab";

    // Enter on a rotation button turns the row and shows that turn
    // pressed; the keyboard stays on the button that turns it back, and
    // Enter there does.
    const auto pressed = [&](const wchar_t* Name) {
        return ::SendMessageW(Control(Name), BM_GETCHECK, 0, 0) == BST_CHECKED;
    };
    ASSERT_TRUE(TabTo(main, Control(L"R2"))) << "Tab never reaches the first turn";
    Press(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return pressed(L"R2") && ::IsWindowEnabled(Control(L"R1")); }, 10000))
        << "Enter on the rotation button did not turn the row";
    EXPECT_FALSE(pressed(L"R1"));
    EXPECT_EQ(app.ComponentText(L"LBL_Rotate"), L"Rotation: 90\u00B0 anti-clockwise");
    EXPECT_TRUE(WaitUntil([&] { return Focused(main) == Control(L"R1"); }, 5000)) << "the keyboard left the turns";
    Screenshot(L"keyboard-enter-turn");
    Press(VK_RETURN);
    EXPECT_TRUE(WaitUntil([&] { return pressed(L"R1") && ::IsWindowEnabled(Control(L"R2")); }, 10000))
        << "Enter on the original orientation did not turn the row back";
    EXPECT_FALSE(pressed(L"R2"));

    ASSERT_TRUE(TabTo(main, Control(L"btnAdv"))) << "Tab never reaches the options button";
    Press(VK_RETURN);
    HWND dialog = OptionsWindow(10000);
    ASSERT_NE(dialog, nullptr) << "Enter on the focused options button opened nothing";
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(dialog) && ::GetForegroundWindow() == dialog; }, 10000));
    Screenshot(L"keyboard-enter-options");
    Press(VK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(dialog); }, 5000));
}

// Tab walks the whole options dialog (not only its tab strip), labels focus
// their fields with Alt, the accelerators of a window differ from each other.
TEST_F(KeyboardRoad, OptionsDialogTabsThroughEveryField)
{
    Start();
    HWND main = app.Main();
    const std::wstring options = GetText(Control(L"btnAdv"));
    ASSERT_TRUE(PressAccelerator(options)) << "no accelerator on " << Utf8(options);
    HWND dialog = OptionsWindow(10000);
    ASSERT_NE(dialog, nullptr) << "Alt+letter did not open the options";
    ASSERT_TRUE(WaitUntil(
        [&] {
            const HWND focus = Focused(dialog);
            return ::GetForegroundWindow() == dialog && focus && (focus == dialog || ::IsChild(dialog, focus));
        },
        10000))
        << "the options dialog takes no focus: " << Focused(dialog) << " in " << dialog << ", in front "
        << ::GetForegroundWindow();
    // Each Tab taken before the next: a Tab still queued would skip a field.
    std::set<HWND> visited;
    for (int i = 0; i < 30; ++i) {
        const HWND before = Focused(dialog);
        visited.insert(before);
        Press(VK_TAB);
        WaitUntil([&] { return Focused(dialog) != before; }, 10000);
    }
    for (const wchar_t* name : {L"ThSize", L"ImSize", L"EColumns", L"ERows", L"CBResize", L"E_indx", L"btnOK",
                                L"btnCancel", L"colBackgr2"})
        EXPECT_TRUE(visited.count(FormControl(dialog, name))) << Utf8(name) << " is never reached with Tab";

    std::set<wchar_t> letters;
    for (const wchar_t* name : {L"btnOK", L"btnCancel", L"CBResize"}) {
        const wchar_t a = static_cast<wchar_t>(::towupper(Accelerator(GetText(FormControl(dialog, name)))));
        EXPECT_NE(a, 0) << Utf8(name);
        EXPECT_TRUE(letters.insert(a).second) << Utf8(name) << " shares its accelerator";
    }
    // Esc closes the dialog; the main window's buttons differ as well.
    Press(VK_ESCAPE);
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(dialog); }, 5000));
    letters.clear();
    for (const wchar_t* name : {L"btnAdd", L"btnAddAll", L"btnOpen", L"btnSave", L"btnRemove", L"btnRemoveAll",
                                L"btnAdv", L"btnStart", L"btnCancel", L"ChB1", L"ChB2"}) {
        const wchar_t a = static_cast<wchar_t>(::towupper(Accelerator(GetText(Control(name)))));
        EXPECT_NE(a, 0) << Utf8(name);
        EXPECT_TRUE(letters.insert(a).second) << Utf8(name) << " shares its accelerator";
    }
    (void)main;
}

// Enter in the options dialog presses the button the dialog shows as the
// one Enter presses: OK (its default button) from a field, keeping what was
// typed, and the focused button itself when a button has the focus, so
// that Enter on Cancel drops the change. Each case opens the dialog afresh
// and the next one reads what the one before left.
TEST_F(KeyboardRoad, EnterInTheOptionsPressesOkFromAFieldAndTheFocusedButton)
{
    Start();
    const struct {
        const char* What;
        const wchar_t* Focus;  // where Enter is pressed
        const wchar_t* Typed;  // the thumbnail size typed first
        const wchar_t* Kept;   // the thumbnail size the dialog shows next
    } cases[] = {
        {"the thumbnail size field", L"ThSize", L"150", L"150"},
        {"the page label field", L"E_indx", L"160", L"160"},
        {"the resize box", L"CBResize", L"170", L"170"},
        {"the Cancel button", L"btnCancel", L"180", L"170"},
        {"the OK button", L"btnOK", L"190", L"190"},
    };
    const auto open = [&]() -> HWND {
        if (!app.PostClick(L"btnAdv")) return nullptr;
        HWND dialog = OptionsWindow(10000);
        if (!dialog || !WaitUntil([&] { return ::IsWindowVisible(dialog) != 0; }, 10000)) return nullptr;
        ::SetForegroundWindow(dialog);
        WaitUntil(
            [&] {
                const HWND focus = Focused(dialog);
                return ::GetForegroundWindow() == dialog && focus && (focus == dialog || ::IsChild(dialog, focus));
            },
            10000);
        return dialog;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        HWND dialog = open();
        ASSERT_NE(dialog, nullptr) << "the options dialog does not open";
        HWND size = FormControl(dialog, L"ThSize");
        HWND focus = FormControl(dialog, c.Focus);
        ASSERT_TRUE(size && focus);
        ASSERT_TRUE(TabTo(dialog, size)) << "Tab never reaches the thumbnail size";
        ::SendMessageW(size, EM_SETSEL, 0, -1);
        Type(c.Typed);
        ASSERT_TRUE(WaitUntil([&] { return GetText(size) == c.Typed; }, 5000)) << Utf8(GetText(size));
        ASSERT_TRUE(TabTo(dialog, focus)) << "Tab never reaches " << Utf8(c.Focus);
        Press(VK_RETURN);
        EXPECT_TRUE(WaitUntil([&] { return !::IsWindowVisible(dialog); }, 10000)) << "Enter left the dialog open";
        if (::IsWindowVisible(dialog)) {
            Press(VK_ESCAPE);
            ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(dialog); }, 10000));
        }
        ASSERT_TRUE(app.Running());
        dialog = open();
        ASSERT_NE(dialog, nullptr) << "the options dialog does not open again";
        EXPECT_EQ(GetText(FormControl(dialog, L"ThSize")), c.Kept);
        Press(VK_ESCAPE);
        ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(dialog); }, 10000)) << "Esc left the dialog open";
    }
    EXPECT_TRUE(app.Running()) << "an Enter reached the main window";
}

// Minimise and restore: every pane comes back with the size it had, and
// the size stored at a close while minimised is the restored one.
TEST_F(KeyboardRoad, MinimiseAndRestoreKeepTheLayout)
{
    Start();
    HWND main = app.Main();
    const wchar_t* panes[] = {L"FTree", L"LV1", L"LV2", L"E_Desc", L"EAlbDir"};
    std::vector<int> before;
    for (const wchar_t* p : panes) before.push_back(Width(Control(p)));
    const RECT frame = WindowRect(main);

    for (int round = 0; round < 2; ++round) {
        ::ShowWindow(main, SW_MINIMIZE);
        ASSERT_TRUE(WaitUntil([&] { return ::IsIconic(main) != 0; }, 5000));
        ::ShowWindow(main, SW_RESTORE);
        ASSERT_TRUE(WaitUntil([&] { return !::IsIconic(main); }, 5000));
        // The panes laid out again at the restored size.
        WaitUntil(
            [&] {
                for (std::size_t i = 0; i < std::size(panes); ++i)
                    if (std::abs(Width(Control(panes[i])) - before[i]) > 2) return false;
                return true;
            },
            10000);
        for (std::size_t i = 0; i < std::size(panes); ++i)
            EXPECT_NEAR(Width(Control(panes[i])), before[i], 2) << Utf8(panes[i]) << " after restore " << round;
    }
    Screenshot(L"main-restored");

    ::ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&] { return ::IsIconic(main) != 0; }, 5000));
    ASSERT_TRUE(app.Close(IDNO, 20000));
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD w = 0, h = 0, size = sizeof(DWORD);
    ::RegQueryValueExW(key, L"W", nullptr, nullptr, reinterpret_cast<BYTE*>(&w), &size);
    size = sizeof(DWORD);
    ::RegQueryValueExW(key, L"H", nullptr, nullptr, reinterpret_cast<BYTE*>(&h), &size);
    ::RegCloseKey(key);
    EXPECT_EQ(static_cast<int>(w), frame.right - frame.left);
    EXPECT_EQ(static_cast<int>(h), frame.bottom - frame.top);
}

// In German and in Russian the options dialog gives every label and the
// check box the width of its text: the number fields stand right of their
// labels, the check box shows its whole text, the dialog fits the screen.
TEST_F(KeyboardRoad, OptionsLabelsFitEveryLanguage)
{
    const struct {
        const wchar_t* Item;
        const wchar_t* File;
        const wchar_t* Shot;
    } languages[] = {{L"German", L"Morvane_Ger.txt", L"german"}, {L"Russian", L"Morvane_Rus.txt", L"russian"}};
    Start();
    for (const auto& l : languages) {
        SCOPED_TRACE(Utf8(l.File));
        ASSERT_TRUE(app.ClickWhenReady(l.Item)) << "no language item " << Utf8(l.Item);
        // The window speaks the language.
        const auto plain = [](std::wstring Text) {
            Text.erase(std::remove(Text.begin(), Text.end(), L'&'), Text.end());
            return Text;
        };
        EXPECT_TRUE(WaitUntil(
            [&] { return plain(GetText(Control(L"btnStart"))) == plain(TranslationText(l.File, L"btnStart")); },
            10000))
            << Utf8(GetText(Control(L"btnStart")));
        Screenshot(std::wstring(L"main-") + l.Shot);
        ASSERT_TRUE(app.PostClick(L"btnAdv"));
        HWND dialog = OptionsWindow(10000);
        ASSERT_NE(dialog, nullptr);
        Screenshot(std::wstring(L"options-") + l.Shot);
        const struct {
            const wchar_t* Key;
            const wchar_t* Field;
        } rows[] = {{L"msgThumbSize", L"ThSize"}, {L"msgImageSize", L"ImSize"}, {L"msgColumns", L"EColumns"},
                    {L"msgRows", L"ERows"}};
        HWND group = FormControl(dialog, L"GrHTML");
        ASSERT_NE(group, nullptr);
        for (const auto& r : rows) {
            const std::wstring text = TranslationText(l.File, r.Key);
            ASSERT_FALSE(text.empty()) << Utf8(r.Key);
            HWND field = FormControl(dialog, r.Field);
            const int labelRight = WindowRect(group).left + 12 + TextWidth(text);
            EXPECT_LE(labelRight, WindowRect(field).left) << Utf8(r.Key) << " runs under its field";
        }
        HWND check = FormControl(dialog, L"CBResize");
        const std::wstring resize = TranslationText(l.File, L"msgResizeCopies");
        EXPECT_LE(TextWidth(resize) + 16, Width(check)) << "the check box cuts its text";
        const RECT d = WindowRect(dialog);
        EXPECT_LE(d.right - d.left, ::GetSystemMetrics(SM_CXSCREEN));
        Press(VK_ESCAPE);
        WaitUntil([&] { return !::IsWindowVisible(dialog); }, 5000);
    }
}

}  // namespace
