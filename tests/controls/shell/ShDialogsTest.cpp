/*
 * Exercises TShBrowseForFolder, first through its option rules and then by running the real modal
 * folder picker. Execute blocks, so the Answerer class drives the open dialog from inside. It
 * takes over OnChange, and from each selection-change callback it posts the next
 * BFFM_SETSELECTIONW step and finally a button click, while a thread timer cancels a picker that
 * never reports. The ShellBrowseDialog fixture starts the shell for each test and creates First
 * and First\Second in a temporary folder as targets to select. One path is shared across picker
 * instances: the last chosen path, which a new picker starts from.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "controls/shell/ShDialogs.h"
#include "controls/shell/ShNamespace.h"
#include "tests/support/HostWindow.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace shell;

TEST(ShellBrowseOptions, EditBoxNeedsAndComputerDropsTheNewStyle)
{
    struct Case {
        TShBrowseFlags set;
        TShBrowseFlags expected;
    };
    // The edit box brings in the new dialog style; browsing for a computer drops the edit box and
    // adds no new style; other flags pass through unchanged.
    const Case cases[] = {
        {BrowseFlag(bfEditBox), TShBrowseFlags(BrowseFlag(bfNewDialogStyle) | BrowseFlag(bfEditBox))},
        {TShBrowseFlags(BrowseFlag(bfBrowseForComputer) | BrowseFlag(bfEditBox)), BrowseFlag(bfBrowseForComputer)},
        {TShBrowseFlags(BrowseFlag(bfFileSystemOnly)), BrowseFlag(bfFileSystemOnly)},
        {TShBrowseFlags(BrowseFlag(bfNewDialogStyle) | BrowseFlag(bfReturnInvalidPath)),
         TShBrowseFlags(BrowseFlag(bfNewDialogStyle) | BrowseFlag(bfReturnInvalidPath))},
    };
    for (const Case& c : cases) {
        TShBrowseForFolder d(nullptr);
        d.SetOptions(c.set);
        EXPECT_EQ(d.GetOptions(), c.expected) << int(c.set);
    }
    TShBrowseForFolder d(nullptr);
    // A picker created with no options set reports the new dialog style alone.
    EXPECT_EQ(d.GetOptions(), BrowseFlag(bfNewDialogStyle));
    // Rooting at a file system path reports SF_FILESYSTEMFOLDER as the root, not a special folder.
    d.SetRootedAtFileSystemFolder(L"C:\\");
    EXPECT_EQ(d.GetRootedAt(), SF_FILESYSTEMFOLDER);
}

// Answers the picker from its selection-change messages: selects each list
// of Steps in turn (posted, as a user's click would arrive), then presses
// Answer. A timer cancels a picker that never reports a selection.
class Answerer {
public:
    Answerer(TShBrowseForFolder& dialog, std::vector<TPidl> steps, int answer)
        : dialog_(dialog), steps_(std::move(steps)), answer_(answer)
    {
        // This replaces any OnChange handler already set, so the Answerer is built after the
        // test's own handler setup and must outlive Execute.
        dialog.OnChange = classlib::TNotifyEvent(this, &Answerer::Changed);
        // The timer callback is static and receives no object, so it reaches the live Answerer
        // through current_; only one Answerer may exist at a time.
        current_ = this;
        // With no window, SetTimer returns its own id and the WM_TIMER goes to this thread's
        // queue. The picker's modal loop dispatches it to Expired after 20 seconds.
        timer_ = ::SetTimer(nullptr, 0, 20000, &Answerer::Expired);
    }
    ~Answerer()
    {
        ::KillTimer(nullptr, timer_);
        current_ = nullptr;
    }

    std::vector<std::wstring> seen;  // Path at each selection change
    RECT firstPlace{};                 // the picker's window at the first change
    bool timedOut = false;

private:
    void Changed(classlib::TObject*)
    {
        // The first change reports the path the picker opened on; later entries follow each posted
        // step.
        seen.push_back(dialog_.GetPath());
        HWND w = dialog_.GetDialogWindow();
        // The window rectangle is taken at the first change, while the picker still stands where
        // it opened.
        if (seen.size() == 1) ::GetWindowRect(w, &firstPlace);
        // Posting instead of sending lets this handler return before the next selection is made,
        // the way a user's click would arrive.
        if (next_ < steps_.size())
            ::PostMessageW(w, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(steps_[next_++].get()));
        else if (!answered_) {
            // Changes can still arrive after the click is posted, and this flag keeps the button
            // from being pressed twice.
            answered_ = true;
            ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(answer_, BN_CLICKED), 0);
        }
    }
    static void CALLBACK Expired(HWND, UINT, UINT_PTR, DWORD)
    {
        // The timer may fire after the Answerer is gone or after the picker closed; then there is
        // nothing to cancel.
        if (!current_ || !current_->dialog_.GetDialogWindow()) return;
        current_->timedOut = true;
        ::PostMessageW(current_->dialog_.GetDialogWindow(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }

    static inline Answerer* current_ = nullptr;
    TShBrowseForFolder& dialog_;
    std::vector<TPidl> steps_;
    int answer_;
    std::size_t next_ = 0;
    bool answered_ = false;
    UINT_PTR timer_ = 0;
};

class ShellBrowseDialog : public testing::Test {
protected:
    void SetUp() override
    {
        first_ = dir_.File(L"First");
        second_ = dir_.File(L"First\\Second");
        ASSERT_TRUE(::CreateDirectoryW(first_.c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(second_.c_str(), nullptr));
    }
    std::vector<TPidl> Steps(TPidl p)
    {
        std::vector<TPidl> v;
        v.push_back(std::move(p));
        return v;
    }

    TShellScope scope_;
    testsupport::TempDir dir_;
    std::wstring first_, second_;
};

TEST_F(ShellBrowseDialog, OpensOnPathAndReturnsTheChosenFolder)
{
    TShBrowseForFolder d(nullptr);
    d.SetTitle(L"Pick");
    d.SetPath(first_);
    int shown = 0, closed = 0;
    struct Counter {
        int* n;
        void Fire(classlib::TObject*) { ++*n; }
    } onShow{&shown}, onClose{&closed};
    d.OnShow = classlib::TNotifyEvent(&onShow, &Counter::Fire);
    d.OnClose = classlib::TNotifyEvent(&onClose, &Counter::Fire);
    // The picker opens on First, the Answerer selects Second, then presses OK.
    Answerer a(d, Steps(PathToPidl(nullptr, second_)), IDOK);
    ASSERT_TRUE(d.Execute(nullptr));
    EXPECT_FALSE(a.timedOut);
    // There are at least two changes: the opening path, then the selected step.
    ASSERT_GE(a.seen.size(), 2u);
    EXPECT_EQ(a.seen.front(), first_);
    EXPECT_EQ(d.GetPath(), second_);
    EXPECT_EQ(d.GetSelectedSpecialFolder(), SF_FILESYSTEMFOLDER);
    // After Execute returns, the picker no longer reports a window.
    EXPECT_EQ(d.GetDialogWindow(), nullptr);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(closed, 1);

    // A later dialog starts at the last chosen path.
    TShBrowseForFolder later(nullptr);
    EXPECT_EQ(later.GetPath(), second_);
}

TEST_F(ShellBrowseDialog, CancelLeavesPathAsItWas)
{
    TShBrowseForFolder d(nullptr);
    d.SetPath(first_);
    Answerer a(d, Steps(PathToPidl(nullptr, second_)), IDCANCEL);
    EXPECT_FALSE(d.Execute(nullptr));
    EXPECT_FALSE(a.timedOut);
    ASSERT_GE(a.seen.size(), 2u);
    EXPECT_EQ(a.seen.back(), second_);  // seen while open
    // Cancel discards the selection seen while the picker was open.
    EXPECT_EQ(d.GetPath(), first_);
}

TEST_F(ShellBrowseDialog, VirtualFolderGivesNoPathButItsSpecialFolderAndName)
{
    // Read before the picker runs, so the final check can show that a virtual choice leaves
    // untouched the path later pickers start from.
    const std::wstring last = TShBrowseForFolder(nullptr).GetPath();
    TShBrowseForFolder d(nullptr);
    d.SetPath(first_);
    Answerer a(d, Steps(SpecialFolderPidl(SF_DRIVES)), IDOK);
    ASSERT_TRUE(d.Execute(nullptr));
    EXPECT_FALSE(a.timedOut);
    // My Computer has no file system path, so only its special folder and display name describe
    // the choice.
    EXPECT_EQ(d.GetPath(), L"");
    EXPECT_EQ(d.GetSelectedSpecialFolder(), SF_DRIVES);
    EXPECT_NE(d.GetDisplayName(), L"");
    // The last browsed path is not replaced by a name.
    EXPECT_EQ(TShBrowseForFolder(nullptr).GetPath(), last);
}

}  // namespace

// Without a place of its own the picker opens centred on the screen, not
// over the window that opened it.
TEST_F(ShellBrowseDialog, OpensCentredOnTheScreenWhateverItsOwner)
{
    testsupport::THostWindow owner(200, 150);
    TShBrowseForFolder d(nullptr);
    d.SetPath(first_);
    // With no steps, the first change records the picker's place and presses Cancel at once.
    Answerer a(d, {}, IDCANCEL);
    d.Execute(owner.Get());
    ASSERT_FALSE(a.timedOut);
    ASSERT_FALSE(a.seen.empty());
    const RECT r = a.firstPlace;
    // Centring uses integer halves; for example, a 1920-pixel screen and a 400-pixel window give
    // left = 960 - 200 = 760.
    EXPECT_EQ(r.left, ::GetSystemMetrics(SM_CXSCREEN) / 2 - (r.right - r.left) / 2);
    EXPECT_EQ(r.top, ::GetSystemMetrics(SM_CYSCREEN) / 2 - (r.bottom - r.top) / 2);
}
