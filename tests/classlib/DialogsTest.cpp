/*
 * Tests the file-dialog and message-box helpers without showing a real file dialog. Filter
 * strings, option sets and message types are turned into what the system API expects, and Prepare
 * fills the parameter block. ReadDialogFiles reads the result buffer back into names, and
 * TScriptedDialog overrides RunDialog to answer Execute the way the system does. The last test
 * runs a real modal message box on the main thread while a second thread types into it and watches
 * it by caption.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "classlib/Dialogs.h"
#include "support/HostWindow.h"

using namespace classlib;

namespace {

// Builds a string of exactly n characters, so the embedded zeros of a system list survive; a bare
// literal would stop at its first L'\0'.
std::wstring Z(const wchar_t* s, std::size_t n) { return std::wstring(s, n); }

// A dialog that records the parameter block and answers like the system.
class TScriptedDialog : public TSaveDialog {
public:
    TScriptedDialog() : TSaveDialog(nullptr) {}
    // File buffer contents written back over the initial name, ended by
    // one zero (the rest of a longer initial name stays behind it).
    std::wstring Answer;
    WORD AnswerOffset = 0;  // nFileOffset
    DWORD AnswerFilter = 0;
    bool Accepts = true;
    DWORD SeenFlags = 0;
    std::wstring SeenFile;

protected:
    // Records what Execute passed in before answering, so a cancelled run still shows the initial
    // name and flags. A cancel returns FALSE and leaves the buffer untouched.
    BOOL RunDialog(OPENFILENAMEW* Ofn) override
    {
        SeenFlags = Ofn->Flags;
        SeenFile = Ofn->lpstrFile;
        if (!Accepts) return FALSE;
        Answer.copy(Ofn->lpstrFile, Answer.size());
        // Only one terminator is written, so an earlier and longer name stays readable behind it,
        // as the system leaves it.
        Ofn->lpstrFile[Answer.size()] = L'\0';
        Ofn->nFileOffset = AnswerOffset;
        Ofn->nFilterIndex = AnswerFilter;
        // An output-only flag, set so that the test can check Execute maps it back into Options.
        Ofn->Flags |= OFN_EXTENSIONDIFFERENT;
        return TRUE;
    }
};

}  // namespace

TEST(Dialogs, FilterStringToSystemList)
{
    struct Case {
        const wchar_t* filter;
        std::wstring expected;
    };
    // Each "|"-separated description and mask ends with a zero, and the list ends with one more
    // zero. For example, "Images|*.jpg|All" gives 6+1+5+1+1 = 14 characters, because the trailing
    // "All" has no mask and is dropped. No complete pair gives an empty string.
    const Case cases[] = {
        {L"", std::wstring()},
        {L"JPEG|*.jpg", Z(L"JPEG\0*.jpg\0\0", 12)},
        {L"Images|*.jpg;*.png|All|*.*", Z(L"Images\0*.jpg;*.png\0All\0*.*\0\0", 28)},
        {L"Images|*.jpg|All", Z(L"Images\0*.jpg\0\0", 14)},  // description without mask dropped
        {L"Lonely", std::wstring()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, FilterToSystem(c.filter)) << c.filter;
}

TEST(Dialogs, OptionsBecomeSystemFlags)
{
    // OFN_EXPLORER is present even when no option is set.
    EXPECT_EQ(static_cast<DWORD>(OFN_EXPLORER), OpenOptionsToFlags(0));
    DWORD f = OpenOptionsToFlags(ofOverwritePrompt | ofFileMustExist | ofAllowMultiSelect | ofHideReadOnly);
    EXPECT_EQ(static_cast<DWORD>(OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT |
                                 OFN_HIDEREADONLY),
              f);
    // Out-only options are not passed in.
    EXPECT_EQ(static_cast<DWORD>(OFN_EXPLORER), OpenOptionsToFlags(ofExtensionDifferent));
}

TEST(Dialogs, PrepareFillsTheParameterBlock)
{
    TOpenDialog dlg(nullptr);
    dlg.Filter = L"JPEG|*.jpg|All|*.*";
    dlg.FilterIndex = 2;
    dlg.DefaultExt = L".jpg";
    dlg.InitialDir = L"C:\\pictures";
    dlg.Title = L"Pick one";
    dlg.FileName = L"start.jpg";
    dlg.Options = ofFileMustExist;
    TOpenDialog::TParams p;
    dlg.Prepare(p, nullptr);
    EXPECT_EQ(sizeof(OPENFILENAMEW), p.Ofn.lStructSize);
    // Compared over 20 characters because the list holds zeros: 4+1+5+1+3+1+3+1 plus the final
    // zero. EXPECT_STREQ would stop after "JPEG".
    EXPECT_EQ(Z(L"JPEG\0*.jpg\0All\0*.*\0\0", 20), std::wstring(p.Ofn.lpstrFilter, 20));
    EXPECT_EQ(2u, p.Ofn.nFilterIndex);
    // The leading dot of DefaultExt is not passed on.
    EXPECT_STREQ(L"jpg", p.Ofn.lpstrDefExt);
    EXPECT_STREQ(L"C:\\pictures", p.Ofn.lpstrInitialDir);
    EXPECT_STREQ(L"Pick one", p.Ofn.lpstrTitle);
    EXPECT_STREQ(L"start.jpg", p.Ofn.lpstrFile);
    // nMaxFile tells the system how much of the buffer it may write.
    EXPECT_EQ(p.FileBuffer.size(), p.Ofn.nMaxFile);
    EXPECT_EQ(static_cast<DWORD>(OFN_EXPLORER | OFN_FILEMUSTEXIST), p.Ofn.Flags);

    // Empty settings are passed as absent.
    TOpenDialog plain(nullptr);
    plain.Options = 0;
    // Reuses the block filled above, so the nullptr checks also show that Prepare overwrites every
    // earlier value rather than keeping it.
    plain.Prepare(p, nullptr);
    EXPECT_EQ(nullptr, p.Ofn.lpstrFilter);
    EXPECT_EQ(nullptr, p.Ofn.lpstrDefExt);
    EXPECT_EQ(nullptr, p.Ofn.lpstrInitialDir);
    EXPECT_EQ(nullptr, p.Ofn.lpstrTitle);
    EXPECT_EQ(1u, p.Ofn.nFilterIndex);
}

// The result buffer as the system dialog leaves it: its answer written over
// the initial name, so a single choice may be followed by the rest of a
// longer initial name, which is no second file.
TEST(Dialogs, ResultBufferBecomesFiles)
{
    struct Case {
        const char* what;
        std::wstring buffer;
        bool multiSelect;
        WORD offset;
        std::vector<std::wstring> files;
    };
    // The offset is where the first file name starts. If it falls before the first zero, the
    // buffer holds one full path and whatever follows is left over. If it falls after that zero, a
    // directory comes first and each later name is joined to it. "C:\pics" has 7 characters, so
    // offset 8 lies past its zero and two files follow. In "C:\b\s2.alb" the offset 5 lies inside
    // the name, so only one file is read.
    const Case cases[] = {
        {"one name", Z(L"C:\\pics\\one.jpg\0\0", 17), false, 8, {L"C:\\pics\\one.jpg"}},
        {"one name, the rest of a longer one behind it", Z(L"Z:\\tmp\\x\\summer.alb\0Kite_2560x1600.jpg\0", 39),
         false, 9, {L"Z:\\tmp\\x\\summer.alb"}},
        {"one name of a multiple-choice dialog, rest behind it", Z(L"C:\\b\\s2.alb\0long_name.alb\0", 26), true, 5,
         {L"C:\\b\\s2.alb"}},
        {"several names", Z(L"C:\\pics\0a.jpg\0b.jpg\0\0", 21), true, 8, {L"C:\\pics\\a.jpg", L"C:\\pics\\b.jpg"}},
        {"several names in a root, one of them full", Z(L"C:\\\0a.jpg\0D:\\x\\b.jpg\0\0", 22), true, 4,
         {L"C:\\a.jpg", L"D:\\x\\b.jpg"}},
        {"nothing", Z(L"\0\0", 2), true, 0, {}},
        {"no terminator: ends at the buffer's size", L"ab", false, 0, {L"ab"}},
    };
    // Shared by all cases; each comparison against only the case's own files shows that
    // ReadDialogFiles replaces the list rather than appending.
    TStringList files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied into a writable string because lpstrFile points into it and the case is const.
        std::wstring buffer = c.buffer;
        OPENFILENAMEW ofn{};
        ofn.lpstrFile = buffer.data();
        // Bounds the scan, which is how the unterminated "ab" case still ends.
        ofn.nMaxFile = static_cast<DWORD>(buffer.size());
        ofn.nFileOffset = c.offset;
        ofn.Flags = OFN_EXPLORER | (c.multiSelect ? OFN_ALLOWMULTISELECT : 0);
        ReadDialogFiles(ofn, &files);
        std::vector<std::wstring> got;
        for (int i = 0; i < files.GetCount(); ++i) got.push_back(files[i]);
        EXPECT_EQ(c.files, got);
    }
}

TEST(Dialogs, ExecuteTakesTheAnswerOrKeepsTheSettingsOnCancel)
{
    TScriptedDialog dlg;
    dlg.FileName = L"old.jpg";
    dlg.Options = ofOverwritePrompt;
    dlg.Accepts = false;
    EXPECT_FALSE(dlg.Execute());
    // The current FileName is what the dialog starts with.
    EXPECT_EQ(L"old.jpg", dlg.SeenFile);
    EXPECT_EQ(L"old.jpg", dlg.FileName);
    EXPECT_TRUE(dlg.SeenFlags & OFN_OVERWRITEPROMPT);

    dlg.Accepts = true;
    dlg.Answer = L"C:\\out\\new.png";
    dlg.AnswerFilter = 3;
    EXPECT_TRUE(dlg.Execute());
    EXPECT_EQ(L"C:\\out\\new.png", dlg.FileName);
    EXPECT_EQ(3, dlg.FilterIndex);
    ASSERT_EQ(1, dlg.GetFiles()->GetCount());
    // OFN_EXTENSIONDIFFERENT, set by RunDialog, comes back as ofExtensionDifferent.
    EXPECT_TRUE(dlg.Options & ofExtensionDifferent);

    // The next answer is shorter than this one, which the dialog starts
    // with: only the new name comes back.
    dlg.Answer = L"C:\\s2.png";
    // The offset of 3 points past "C:\", before the first zero, so this is a single choice.
    dlg.AnswerOffset = 3;
    EXPECT_TRUE(dlg.Execute());
    // The previous answer became FileName and is the starting text. After the 9-character answer
    // and its zero, ".png" remains from the old 14-character name, and it must not count as a
    // file.
    EXPECT_EQ(L"C:\\out\\new.png", dlg.SeenFile);
    EXPECT_EQ(L"C:\\s2.png", dlg.FileName);
    ASSERT_EQ(1, dlg.GetFiles()->GetCount());
    EXPECT_EQ(L"C:\\s2.png", dlg.GetFiles()->GetStrings(0));
}

TEST(Dialogs, MessageBoxStyleOfTypeAndButtons)
{
    struct Case {
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        UINT style;
    };
    // The type picks the icon and mtCustom picks none. The buttons pick the MB_ button set, and no
    // buttons at all give MB_OK.
    const Case cases[] = {
        {mtWarning, mbOK, MB_ICONWARNING | MB_OK},
        {mtError, mbOKCancel, MB_ICONERROR | MB_OKCANCEL},
        {mtConfirmation, mbYesNo, MB_ICONQUESTION | MB_YESNO},
        {mtConfirmation, mbYesNoCancel, MB_ICONQUESTION | MB_YESNOCANCEL},
        {mtInformation, mbAbortRetryIgnore, MB_ICONINFORMATION | MB_ABORTRETRYIGNORE},
        {mtCustom, mbRetry | mbCancel, MB_RETRYCANCEL},
        {mtCustom, 0, MB_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(c.style, MessageBoxStyle(c.type, c.buttons)) << c.type << " " << c.buttons;
}

namespace {

// Injects a key event into the system input queue, where it reaches whichever thread owns the
// foreground input.
void Key(WORD Vk, bool Up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = Vk;
    in.ki.dwFlags = Up ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &in, sizeof(INPUT));
}

// The visible message box titled Caption of thread Thread (nullptr: none).
HWND FindBox(DWORD Thread, const wchar_t* Caption)
{
    // "#32770" is the system dialog class that message boxes use. The visibility and thread checks
    // keep a hidden box, or a box of another thread with the same title, from matching.
    HWND box = ::FindWindowW(L"#32770", Caption);
    return box && ::IsWindowVisible(box) && ::GetWindowThreadProcessId(box, nullptr) == Thread ? box : nullptr;
}

}  // namespace

// Keys from before the box do not answer it: Enter typed while the thread
// was busy (still queued), and Enter held down from before (its repeats);
// a fresh Enter does. The focused control gets the focus back.
TEST(Dialogs, ModalMessageBoxIgnoresKeysFromBeforeAndGivesTheFocusBack)
{
    testsupport::THostWindow host(200, 100);
    TWinControl panel(nullptr);
    panel.SetParentWindow(host.Get());
    panel.SetBounds(0, 0, 200, 100);
    TWinControl* kids[2];
    for (int i = 0; i < 2; ++i) {
        kids[i] = new TWinControl(&panel);
        kids[i]->SetParent(&panel);
        kids[i]->SetBounds(i * 30, 0, 20, 20);
        kids[i]->SetTabStop(true);
    }
    ::SetForegroundWindow(host.Get());
    ::SetActiveWindow(host.Get());
    // The second child gets the focus so that the check at the end tells it apart from a
    // first-control default.
    kids[1]->SetFocus();
    ASSERT_TRUE(kids[1]->Focused());

    const wchar_t caption[] = L"Type-ahead box";
    const DWORD thread = ::GetCurrentThreadId();
    std::atomic<bool> openAfterHeld{false}, openAfterRelease{false};
    // Typed ahead: pressed and released, and pressed again and held.
    Key(VK_RETURN, false);
    Key(VK_RETURN, true);
    Key(VK_RETURN, false);
    std::thread user([&] {
        HWND box = nullptr;
        // Polls for up to 200 × 25 ms = 5 s for the box to appear.
        for (int i = 0; i < 200 && !box; ++i) {
            ::Sleep(25);
            box = FindBox(thread, caption);
        }
        if (!box) return;
        // Presses repeated 30 ms apart with no release imitate the auto-repeat of the held key.
        for (int i = 0; i < 15; ++i) {  // the key's own repeat
            Key(VK_RETURN, false);
            ::Sleep(30);
        }
        ::Sleep(300);
        // The box must still be open after 300 ms of held and repeated Enter.
        openAfterHeld = FindBox(thread, caption) != nullptr;
        Key(VK_RETURN, true);
        ::Sleep(300);
        openAfterRelease = FindBox(thread, caption) != nullptr;
        // A new press and release answers with the default button, OK.
        Key(VK_RETURN, false);  // pressed afresh
        Key(VK_RETURN, true);
        for (int i = 0; i < 100 && FindBox(thread, caption); ++i) ::Sleep(25);
        // Cancels a box that is still open, so the main thread returns and the test reports the
        // failure instead of hanging.
        if (HWND left = FindBox(thread, caption)) ::PostMessageW(left, WM_COMMAND, IDCANCEL, 0);
    });
    // Blocks in the box's modal loop until one of the keys or the cancel closes it.
    const int answer = ModalMessageBox(host.Get(), L"Go on?", caption, MB_OKCANCEL);
    // Joined before the flags are read, so their final values are visible.
    user.join();
    EXPECT_TRUE(openAfterHeld) << "a key typed or held before the box answered it";
    EXPECT_TRUE(openAfterRelease);
    EXPECT_EQ(answer, IDOK) << "Enter pressed afresh did not answer the box";
    EXPECT_TRUE(kids[1]->Focused()) << "the focus did not come back to the control that had it";
}
