// The album build beside the enlarged preview, in-process over a frameless
// main window with a private registry key and program folder: a build whose
// photo waits for memory the preview holds never waits for it silently. The
// preview gives its whole picture back while the build needs it; what the
// build still waits for is named on the status bar, and the window that
// holds it comes forward. The process's read budget is set for each case
// from what the build of the photo alone holds at most, measured first.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "AlbumTestFiles.h"
#include "FormTestSupport.h"
#include "LargePictures.h"
#include "ReadBudgetSupport.h"
#include "TestRegistryKey.h"
#include "app/BackgroundRead.h"
#include "app/MemoryWait.h"
#include "app/ReadMemory.h"
#include "app/Translations.h"
#include "app/untMain.h"
#include "app/untPreView.h"
#include "classlib/SysUtils.h"
#include "controls/themed/TmStatus.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/view/ImgView.h"
#include "support/HostWindow.h"

using album::TfrmMain;
using album::TfrmPreview;
using album::TReadHolder;
using album::TReadMemory;

namespace {

// Yes to a question (an album that exists is overwritten), OK to anything
// else.
int Answer(void*, const std::wstring&, UINT Flags) { return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK; }

using albumtest::MakeNoisyPicture;

// Runs Look about every 50 ms while the calling thread serves its messages
// (inside a build, which serves them), until the object goes.
class TWatch {
public:
    explicit TWatch(std::function<void()> Look) : look_(std::move(Look))
    {
        current_ = this;
        timer_ = ::SetTimer(nullptr, 0, 50, &TWatch::Tick);
    }
    ~TWatch()
    {
        ::KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    TWatch(const TWatch&) = delete;
    TWatch& operator=(const TWatch&) = delete;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        if (current_) current_->look_();
    }
    static inline TWatch* current_ = nullptr;
    std::function<void()> look_;
    UINT_PTR timer_ = 0;
};

class BuildBesidePreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    BuildBesidePreview()
    {
        const album::TProgramEnvironment env = albumtest::ProgramEnvironment(program.Dir.Path(), 1280, 1024);
        main = new TfrmMain(&scope.app);
        main->SetBorderStyle(classlib::bsNone);
        main->Settings = album::TSettings(key.Places(), env);
        main->MessageHook = decltype(main->MessageHook)::FromFunction(&Answer, nullptr);
        main->OpenFinishedAlbum = false;
        main->DoCreate();
        main->Show();
        main->EAlbDir->SetText(out.Path());
        // The photo's copies are made whole: no resizing.
        main->Settings.ResizeImg = false;
        main->Settings.MaxTh = 100;
        preview = new TfrmPreview(&scope.app);
        album::frmPreview = preview;
        preview->SetBorderStyle(classlib::bsNone);
        preview->DoCreate();
        // A 1200-pixel PNG whose making holds some megabytes.
        MakeNoisyPicture(photo, 1200, 1200, 800);
    }
    ~BuildBesidePreview() override
    {
        delete preview;
        main->ListModified = false;
        delete main;
    }

    // Builds the album Name of the rows listed; false when the build did
    // not end within 30 s (it is cancelled then).
    bool Build(const std::wstring& Name, const std::function<void()>& Look = {})
    {
        EXPECT_TRUE(testsupport::PumpUntil([] { return album::TBackgroundRead::Running() == 0; }));
        main->EAlbName->SetText(Name);
        const ULONGLONG start = ::GetTickCount64();
        bool stalled = false;
        const TWatch watch([&] {
            if (Look) Look();
            if (!stalled && ::GetTickCount64() - start > 30000) {
                stalled = true;
                main->btnCancel->Click();
            }
        });
        main->btnStart->Click();
        return !stalled && albumtest::FileExists(out.File(Name + L"\\index.html"));
    }
    // What the build of the photo alone holds of the budget at most.
    int64_t PhotoNeeds()
    {
        main->AddAlbumRow(photo, L"0");
        TReadMemory& budget = TReadMemory::Process();
        EXPECT_TRUE(testsupport::PumpUntil([] { return album::TBackgroundRead::Running() == 0; }));
        EXPECT_EQ(budget.Charged(), 0);
        budget.ResetPeak();
        EXPECT_TRUE(Build(L"Alone"));
        return budget.Peak();
    }
    // The scan shown in the preview, as a row of the album that is then
    // taken out of the list: the window keeps showing it.
    void PreviewScanTakenOut(const std::wstring& Scan)
    {
        main->AddAlbumRow(Scan, L"0");
        const int row = main->LV2->GetItems()->GetCount() - 1;
        main->LV2->SetItemIndex(row);
        main->ShowLargePreView(L'R', row);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !preview->Reading(); }));
        main->DeleteAlbumRow(row);
        ASSERT_TRUE(preview->GetVisible());
        EXPECT_EQ(preview->GetCaption(), classlib::ExtractFileName(Scan));
        EXPECT_EQ(preview->ShownRow(), nullptr);
    }
    std::wstring ShownFor(const std::wstring& Key, double Scale) const
    {
        return classlib::StringReplace(main->Translation.Text(Key), L"%n1",
                                       classlib::IntToStr(static_cast<int>(std::nearbyint(Scale * 100))),
                                       classlib::rfReplaceAll);
    }

    formtest::TAppScope scope;
    testsupport::TestRegistryKey key;
    albumtest::ProgramFolder program;
    testsupport::TempDir pictures;
    testsupport::TempDir out;
    const std::wstring photo = pictures.File(L"photo.png");
    TfrmMain* main = nullptr;
    TfrmPreview* preview = nullptr;
};

// The preview shows a scan at 100 %: its whole picture, which the budget
// cannot hold beside the build's photo. As the build begins to wait for it,
// the preview gives the whole picture back and shows its screen copy at the
// same zoom of the file's pixels, its status pane saying why, and the build
// ends without the user doing anything. Once the build has ended the
// preview reads the whole picture again.
TEST_F(BuildBesidePreview, ThePreviewGivesItsWholePictureBackWhileTheBuildNeedsIt)
{
    const int64_t need = PhotoNeeds();
    ASSERT_GT(need, 0);
    // Three times the screen's width: the copy holds a ninth of the whole.
    const int screen = std::max(::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
    const std::wstring scan = pictures.File(L"scan.png");
    MakeNoisyPicture(scan, screen * 3, 1000, 0);
    PreviewScanTakenOut(scan);
    TReadMemory& budget = TReadMemory::Process();
    const int64_t copy = budget.HeldBy(TReadHolder::EnlargedPreview);
    preview->btnZoom100Click(preview->btnZoom100);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !preview->ReadingWhole(); }));
    ASSERT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), screen * 3) << "the whole picture is not shown";
    ASSERT_TRUE(testsupport::PumpUntil([] { return album::TBackgroundRead::Running() == 0; }));
    const int64_t whole = budget.HeldBy(TReadHolder::EnlargedPreview);
    ASSERT_GT(whole - copy, int64_t{4} << 20);

    // Beside the whole picture the photo lacks half of what the whole
    // holds above the copy; beside the copy it fits with as much to spare.
    const albumtest::TSmallBudget small(need + copy + (whole - copy) / 2);
    bool lent = false;
    int shownWidth = 0;
    double zoom = 0;
    std::wstring said;
    const bool built = Build(L"Album1", [&] {
        if (lent || !preview->LentToBuild()) return;
        lent = true;
        shownWidth = preview->ImgView1->GetPxBitmap()->GetWidth();
        zoom = preview->FileZoom();
        said = preview->TmSP1->GetCaption();
    });
    EXPECT_TRUE(built) << "the build waited 30 s for the preview's picture";
    ASSERT_TRUE(lent) << "the preview kept its whole picture";
    EXPECT_EQ(shownWidth, screen) << "the preview did not show its copy";
    EXPECT_NEAR(zoom, 100.0, 1e-6);
    EXPECT_EQ(said, ShownFor(L"msgShownForBuild", 1.0 / 3));

    // The build over, the whole picture comes back.
    EXPECT_FALSE(preview->LentToBuild());
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return !preview->ReadingWhole() && preview->ImgView1->GetPxBitmap()->GetWidth() == screen * 3; }));
    EXPECT_NEAR(preview->FileZoom(), 100.0, 1e-6);
    EXPECT_EQ(preview->TmSP1->GetCaption(), L"");
}

// The photo does not fit beside even the preview's screen copy. The wait
// is told naming the enlarged preview, and the window, minimised, comes
// forward (restored, above the main window); the user closes it and the
// build ends.
TEST_F(BuildBesidePreview, AWaitForTheCopyNamesThePreviewAndBringsItForward)
{
    const int64_t need = PhotoNeeds();
    ASSERT_GT(need, 0);
    const int screen = std::max(::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
    const std::wstring scan = pictures.File(L"scan.png");
    MakeNoisyPicture(scan, screen * 3, screen * 2, 0);
    PreviewScanTakenOut(scan);
    ASSERT_TRUE(testsupport::PumpUntil([] { return album::TBackgroundRead::Running() == 0; }));
    const int64_t copy = TReadMemory::Process().HeldBy(TReadHolder::EnlargedPreview);
    ASSERT_GT(copy, int64_t{2} << 20);
    ::ShowWindow(preview->GetHandle(), SW_MINIMIZE);
    ASSERT_TRUE(::IsIconic(preview->GetHandle()));

    const albumtest::TSmallBudget small(need + copy / 2);
    const std::wstring outside = main->Translation.Text(std::wstring(L"msgMemoryWaitOutside"));
    const std::wstring named = main->Translation.Text(std::wstring(L"msgMemoryWaitPreview"));
    std::wstring told;
    bool iconic = true;
    const bool built = Build(L"Album1", [&] {
        const std::wstring status = main->TmP6->GetCaption();
        if (!told.empty() || (status != outside && status != named)) return;
        told = status;
        iconic = ::IsIconic(preview->GetHandle()) != FALSE;
        preview->Close();
    });
    EXPECT_TRUE(built);
    EXPECT_EQ(told, named);
    EXPECT_FALSE(iconic) << "the preview the build waits for stayed minimised";
    EXPECT_EQ(main->TmP6->GetCaption(), L"");
}

// The wait's text names whichever window holds the most of the memory
// outside the build, and says a read outside the build when none does.
TEST(OutsideMemoryWait, TheTextNamesWhatHoldsTheMost)
{
    TReadMemory budget(int64_t{100} << 20);
    const album::TTranslation texts;
    const auto text = [&] { return album::OutsideMemoryWaitText(budget, texts); };
    const album::TReadCharge build = budget.Force(int64_t{50} << 20);
    EXPECT_EQ(text(), texts.Text(L"msgMemoryWaitOutside"));
    album::TReadCharge small = budget.Force(int64_t{2} << 20, TReadHolder::SmallPreview);
    EXPECT_EQ(text(), texts.Text(L"msgMemoryWaitSmallPreview"));
    const album::TReadCharge large = budget.Force(int64_t{3} << 20, TReadHolder::EnlargedPreview);
    EXPECT_EQ(text(), texts.Text(L"msgMemoryWaitPreview"));
    small.Set(int64_t{4} << 20);
    EXPECT_EQ(text(), texts.Text(L"msgMemoryWaitSmallPreview"));
    small.Release();
    EXPECT_EQ(budget.HeldBy(TReadHolder::SmallPreview), 0);
    EXPECT_EQ(text(), texts.Text(L"msgMemoryWaitPreview"));
}

}  // namespace
