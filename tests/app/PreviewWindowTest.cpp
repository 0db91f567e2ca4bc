// The preview window in-process, over a frameless main window with a
// private registry key and program folder: zoom list and typed zoom,
// rotation stored with the picture, navigation and removal, rows addressed
// by identity, and the window's place.
#include "app/WindowFit.h"
#include "app/untPreView.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "AlbumFormatCases.h"
#include "AlbumTestFiles.h"
#include "FormTestSupport.h"
#include "TestRegistryKey.h"
#include "app/Settings.h"
#include "app/untMain.h"
#include "classlib/SysUtils.h"
#include "classlib/Bitmap.h"
#include "controls/toolbar/MbDock.h"
#include "controls/toolbar/MbItem.h"
#include "controls/toolbar/MbToolbar.h"
#include "support/Fixtures.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/grid/ImgMView.h"
#include "imaging/views/view/ImgView.h"
#include "LargePictures.h"
#include "SlowPictures.h"
#include "app/BackgroundRead.h"
#include "app/ReadMemory.h"
#include "support/HostWindow.h"

using album::TfrmMain;
using album::TfrmPreview;

namespace {

using albumtest::Fixture;

// Yes to a question (the remove button asks), OK to anything else.
int Answer(void*, const std::wstring&, UINT Flags) { return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK; }

class PreviewWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    PreviewWindow()
    {
        for (const wchar_t* name : {L"a.jpg", L"b.jpg", L"c.jpg"})
            ::CopyFileW(Fixture(L"io\\jpeg", L"baseline.jpg").c_str(), pictures.File(name).c_str(), FALSE);
        const album::TProgramEnvironment env = albumtest::ProgramEnvironment(program.Dir.Path(), 1280, 1024);
        main = new TfrmMain(&scope.app);
        main->SetBorderStyle(classlib::bsNone);
        main->Settings = album::TSettings(key.Places(), env);
        main->MessageHook = decltype(main->MessageHook)::FromFunction(&Answer, nullptr);
        main->DoCreate();
        main->Show();
        preview = new TfrmPreview(&scope.app);
        album::frmPreview = preview;
        preview->SetBorderStyle(classlib::bsNone);
        preview->DoCreate();
    }
    ~PreviewWindow() override
    {
        delete preview;
        main->ListModified = false;
        delete main;
    }

    // Album rows of the three pictures, in order.
    void FillAlbum()
    {
        for (const wchar_t* name : {L"a.jpg", L"b.jpg", L"c.jpg"}) main->AddAlbumRow(pictures.File(name), L"0");
    }
    std::vector<std::wstring> Album() const
    {
        std::vector<std::wstring> names;
        for (int i = 0; i < main->LV2->GetItems()->GetCount(); ++i)
            names.push_back(classlib::ExtractFileName(main->LV2->GetItems()->GetItem(i)->GetCaption()));
        return names;
    }
    // Shows album row Index as the main window's popup command does, and
    // waits until its file is read.
    void PreviewRow(int Index)
    {
        main->LV2->SetItemIndex(Index);
        main->ShowLargePreView(L'R', Index);
        ReadEnds();
    }
    void ReadEnds() { EXPECT_TRUE(testsupport::PumpUntil([&] { return !preview->Reading(); })); }
    std::vector<std::wstring> ZoomList() const
    {
        std::vector<std::wstring> items;
        for (int i = 0; i < preview->CB_Zoom->GetItems()->GetCount(); ++i)
            items.push_back(preview->CB_Zoom->GetItems()->GetStrings(i));
        return items;
    }
    void TypeZoom(const std::wstring& Text)
    {
        preview->CB_Zoom->SetText(Text);
        wchar_t enter = 13;
        preview->CB_ZoomKeyPress(preview->CB_Zoom, enter);
    }

    formtest::TAppScope scope;
    testsupport::TestRegistryKey key;
    albumtest::ProgramFolder program;
    testsupport::TempDir pictures;
    TfrmMain* main = nullptr;
    TfrmPreview* preview = nullptr;
};

// A black 24-bit BMP of Width x Height.
std::string BlackBmp(int Width, int Height)
{
    const int stride = (Width * 3 + 3) & ~3;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(stride * Height);
    ih.biSize = sizeof(ih);
    ih.biWidth = Width;
    ih.biHeight = Height;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    std::string bytes(reinterpret_cast<const char*>(&fh), sizeof(fh));
    bytes.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    bytes.append(static_cast<std::size_t>(stride) * Height, '\0');
    return bytes;
}

TEST_F(PreviewWindow, TheToolbarFillsItsDockWithoutADragHandleAndHostsTheZoomBox)
{
    FillAlbum();
    PreviewRow(0);
    ASSERT_TRUE(preview->GetVisible());
    toolbar::TMbToolbar* bar = preview->MbToolbar1;
    EXPECT_EQ(bar->GetCurrentDock(), preview->MbDock1);
    EXPECT_FALSE(bar->DragAllowed()) << "the dock does not allow dragging";
    EXPECT_EQ(bar->GetWidth(), preview->MbDock1->GetClientWidth());
    EXPECT_EQ(preview->CB_Zoom->GetParent(), bar);
    const RECT client = bar->GetClientRect();
    const RECT box = preview->CB_Zoom->GetBoundsRect();
    RECT inside{};
    EXPECT_TRUE(::IntersectRect(&inside, &client, &box)) << "the zoom box is shown in the row";
    // Clicking the last-picture button steps to it.
    const toolbar::TMbItemViewer* last = nullptr;
    for (const toolbar::TMbItemViewer* v : bar->GetView()->ViewerList)
        if (v->EntryItem == preview->mnuLast) last = v;
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(last->Placed);
    const LPARAM at = MAKELPARAM((last->EntryRect.left + last->EntryRect.right) / 2,
                                 (last->EntryRect.top + last->EntryRect.bottom) / 2);
    ::PostMessageW(bar->GetHandle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(bar->GetHandle(), WM_LBUTTONUP, 0, at);
    for (int i = 0; i < 3; ++i) classlib::Application->ProcessMessages();
    EXPECT_EQ(preview->GetTag(), 2);
    if (const char* shot = std::getenv("VELMO_PREVIEW_SCREENSHOT")) {
        classlib::Application->ProcessMessages();
        const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
        classlib::TBitmap bmp;
        bmp.SetPixelFormat(classlib::pf24bit);
        bmp.SetSize(w, h);
        HDC screen = ::GetDC(nullptr);
        ::BitBlt(bmp.GetCanvas()->GetHandle(), 0, 0, w, h, screen, 0, 0, SRCCOPY);
        ::ReleaseDC(nullptr, screen);
        const std::string path(shot);
        bmp.SaveToFile(std::wstring(path.begin(), path.end()));
    }
}

// Narrowed, the window hides the row's last entries behind the chevron
// first: the hidden ones are a tail of the row, the first buttons stay.
TEST_F(PreviewWindow, ANarrowWindowHidesTheLastButtonsBehindTheChevronFirst)
{
    FillAlbum();
    PreviewRow(0);
    ASSERT_TRUE(preview->GetVisible());
    toolbar::TMbToolbar* bar = preview->MbToolbar1;
    // The window keeps its first size as its least; lifted here, as the row's
    // order is what is checked.
    classlib::TSizeConstraints limits = preview->GetConstraints();
    limits.MinWidth = 0;
    preview->SetConstraints(limits);
    preview->SetClientWidth(170);
    classlib::Application->ProcessMessages();
    ASSERT_LT(bar->GetWidth(), 200);
    std::vector<bool> behind;
    for (const toolbar::TMbItemViewer* v : bar->GetView()->ViewerList) {
        if (v->EntryItem == bar->GetChevronItem() || !v->EntryItem->GetVisible()) continue;
        if (dynamic_cast<toolbar::TMbSeparatorItem*>(v->EntryItem)) continue;
        behind.push_back(v->BehindChevron);
        if (v->EntryItem == preview->mnuFirst) {
            EXPECT_FALSE(v->BehindChevron) << "the first button stays";
        }
        if (v->EntryItem == preview->mnuList) {
            EXPECT_TRUE(v->BehindChevron) << "the last button goes first";
        }
    }
    const auto firstHidden = std::find(behind.begin(), behind.end(), true);
    ASSERT_NE(firstHidden, behind.end());
    EXPECT_EQ(std::find(firstHidden, behind.end(), false), behind.end()) << "only a tail of the row is hidden";
}

TEST_F(PreviewWindow, LargePictureIsFittedSmallOneShownAtFullSize)
{
    albumtest::WriteBytes(pictures.File(L"large.bmp"), BlackBmp(3000, 2000));
    main->AddAlbumRow(pictures.File(L"large.bmp"), L"0");
    PreviewRow(0);
    ASSERT_TRUE(preview->GetVisible());
    EXPECT_TRUE(preview->ImgView1->AutoFit);
    EXPECT_LT(preview->ImgView1->GetZoomX(), 100.0);
    EXPECT_EQ(preview->ImgView1->GetZoomX(), preview->ImgView1->GetFitZoom());
    EXPECT_TRUE(preview->btnZoom100->GetEnabled());
    EXPECT_FALSE(preview->btnAutoFit->GetEnabled());
    // The fitted zoom (of the file's pixels) is listed and chosen.
    const int fitted = static_cast<int>(std::nearbyint(preview->FileZoom()));
    EXPECT_EQ(preview->CB_Zoom->GetText(), classlib::IntToStr(fitted) + L"%");
    // Back to fitting after 100 %: never above 100 %.
    preview->btnZoom100Click(preview->btnZoom100);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !preview->ReadingWhole(); }));
    EXPECT_EQ(preview->ImgView1->GetZoomX(), 100.0);
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), 3000);
    EXPECT_FALSE(preview->ImgView1->AutoFit);
    preview->btnZoom100Click(preview->btnAutoFit);
    EXPECT_TRUE(preview->ImgView1->AutoFit);
    EXPECT_EQ(preview->ImgView1->GetZoomX(), preview->ImgView1->GetFitZoom());
}

// A DICOM slice whose preamble holds a whole 1 x 1 grey TIFF, named as a
// DICOM file: the enlarged preview shows the picture every load by content
// reads (the album's and the small previews'), not the other format's.
TEST_F(PreviewWindow, FileTwoFormatsClaimIsShownAsEveryLoadReadsIt)
{
    std::vector<uint8_t> bytes = testsupport::FileBytesOrEmpty(Fixture(L"io\\dicom", L"g8_baseline_nobot.dcm"));
    ASSERT_GT(bytes.size(), 132u);
    ASSERT_EQ(std::string(bytes.begin() + 128, bytes.begin() + 132), "DICM");
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
    auto put = [&tiff](uint32_t V, int Bytes) {
        for (int i = 0; i < Bytes; ++i) tiff.push_back(uint8_t(V >> (8 * i)));
    };
    // Its one sample at 122, inside the preamble.
    for (const auto& [tag, type, value] : std::vector<std::array<uint32_t, 3>>{
             {256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 122}, {277, 3, 1},
             {278, 3, 1}, {279, 4, 1}}) {
        put(tag, 2);
        put(type, 2);
        put(1, 4);
        put(value, 4);
    }
    put(0, 4);
    ASSERT_EQ(tiff.size(), 122u);
    std::copy(tiff.begin(), tiff.end(), bytes.begin());
    const std::wstring slice = pictures.File(L"slice.dcm");
    albumtest::WriteBytes(slice, std::string(bytes.begin(), bytes.end()));

    imaging::TImgIO io(nullptr);
    io.LoadFromFileFormat(slice, imaging::ffDICOM);
    ASSERT_FALSE(io.AbortFlag);
    ASSERT_NE(io.GetCurrentBitmap()->GetWidth(), 1) << "the DICOM picture must differ from the TIFF's";
    io.LoadFromFileAuto(slice);
    ASSERT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 1);

    main->AddAlbumRow(slice, L"0");
    PreviewRow(0);
    ASSERT_TRUE(preview->GetVisible());
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), io.GetCurrentBitmap()->GetWidth());
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetHeight(), io.GetCurrentBitmap()->GetHeight());
}

// Records every message of the main window; Yes to a question.
int RecordMessage(void* Context, const std::wstring& Text, UINT Flags)
{
    static_cast<std::vector<std::wstring>*>(Context)->push_back(Text);
    return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}

// The reason Messages give for Path (a line "<Path>: <reason>"); empty when
// none names it.
std::wstring ReasonFor(const std::vector<std::wstring>& Messages, const std::wstring& Path)
{
    for (const std::wstring& m : Messages) {
        const std::size_t at = m.find(Path + L": ");
        if (at == std::wstring::npos) continue;
        const std::size_t from = at + Path.size() + 2;
        const std::size_t to = m.find_first_of(L"\r\n", from);
        return m.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from);
    }
    return {};
}

struct TQuietBuildHost : album::TAlbumBuildHost {
    int MessageBox(const std::wstring&, UINT Flags) override
    {
        return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    }
    void ProcessMessages() override {}
    void OpenDocument(const std::wstring&) override {}
};

// One file, one answer: a picture of every layout the album takes and of
// each layout it leaves out gets the same answer from the build, from Add
// (one file), from Add all, from the small preview and from the enlarged
// preview: taken and shown, or refused for the build's reason. Metafiles and
// drawing files are among them (a drawing file is known by its extension
// alone: no reader claims its content); a drawing without objects is
// refused.
TEST_F(PreviewWindow, EveryLayoutGetsOneAnswerOnEveryRoad)
{
    std::vector<albumtest::TFormatCase> cases = albumtest::FormatCases(0, 0);
    for (const wchar_t* drawing : {L"ink-logo.wmf", L"ink-logo.emf"}) cases.push_back({L"io\\drawings", drawing});
    cases.push_back({L"io\\hostile", L"pxv-one-16000px-box-slow-mem.pxv"});
    const std::size_t taken = cases.size();
    for (const albumtest::TFormatCase& c : albumtest::RefusedFormatCases()) cases.push_back(c);
    cases.push_back({L"io\\hostile", L"pxv-no-objects-empty.pxv"});
    testsupport::TempDir folder;
    std::vector<std::wstring> paths;
    for (const albumtest::TFormatCase& c : cases) {
        paths.push_back(folder.File(c.File));
        ASSERT_TRUE(::CopyFileW(testsupport::FixturePath(c.Area, c.File).c_str(), paths.back().c_str(), FALSE));
    }

    // The build's answers.
    std::vector<album::TAlbumRow> rows;
    for (const std::wstring& path : paths) {
        album::TAlbumRow row;
        row.Path = path;
        row.SubItems = {L"0", L"", L"", L"", L"", L""};
        rows.push_back(row);
    }
    album::TSettings settings(album::TSettingsPlaces{}, albumtest::ProgramEnvironment(program.Dir.Path()));
    settings.SetDefaults();
    testsupport::TempDir out;
    album::TAlbumBuildInput input;
    input.Settings = &settings;
    input.AlbumFolder = out.Path();
    input.AlbumName = L"Roads";
    input.ProgramFolder = program.Dir.Path();
    TQuietBuildHost host;
    ASSERT_EQ(album::BuildAlbum(input, rows, host).Outcome, album::TAlbumBuildOutcome::Completed);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(rows[i].Checked, i < taken) << testing::PrintToString(cases[i].File) << " "
                                              << testing::PrintToString(rows[i].SkipReason);
        if (!rows[i].Checked) {
            ASSERT_FALSE(rows[i].SkipReason.empty());
        }
    }

    std::vector<std::wstring> messages;
    main->MessageHook = decltype(main->MessageHook)::FromFunction(&RecordMessage, &messages);
    const auto listed = [&](const std::wstring& Path) {
        for (int i = 0; i < main->LV2->GetItems()->GetCount(); ++i)
            if (main->LV2->GetItems()->GetItem(i)->GetCaption() == Path) return true;
        return false;
    };
    // Add, one file at a time.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].File));
        messages.clear();
        EXPECT_EQ(main->AddFiles({paths[i]}, true), rows[i].Checked ? 1 : 0);
        EXPECT_EQ(ReasonFor(messages, paths[i]), rows[i].SkipReason);
    }
    main->btnRemoveAll->Click();

    // Add all, from the file list showing every file of the folder.
    main->CB1->SetItemIndex(6);
    main->CB1Change(main->CB1);
    main->LV1->SetPath(folder.Path());
    // The list reads the folder beside the window: its fill is waited for.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return main->LV1->GetItems()->GetCount() == static_cast<int>(cases.size()); }))
        << main->LV1->GetItems()->GetCount();
    messages.clear();
    main->btnAddAll->Click();
    EXPECT_EQ(main->LV2->GetItems()->GetCount(), static_cast<int>(taken));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i].File));
        EXPECT_EQ(listed(paths[i]), rows[i].Checked);
        EXPECT_EQ(ReasonFor(messages, paths[i]), rows[i].SkipReason);
        int shell = -1;
        for (int k = 0; k < main->LV1->GetItems()->GetCount(); ++k)
            if (main->LV1->GetItemPathAt(k) == paths[i]) shell = k;
        ASSERT_GE(shell, 0);
        // The small preview shows a picture the album takes.
        if (rows[i].Checked) {
            int wrong = 0;
            main->ImPreView1->OnWrongImage = imaging::TPxWrongImageEvent::FromFunction(
                [](void* Count, classlib::TObject*, imaging::TPxBitmap*, int, bool&) { ++*static_cast<int*>(Count); },
                &wrong);
            main->ShowPreview(main->ImPreView1, paths[i], std::nullopt);
            EXPECT_TRUE(testsupport::PumpUntil([&] { return !main->PreviewReading(main->ImPreView1); }));
            imaging::TPxBitmap* small = main->ImPreView1->GetPxBitmap();
            EXPECT_TRUE(small != nullptr && small->GetWidth() > 0) << "small preview";
            EXPECT_EQ(wrong, 0) << "small preview: the sign of a file that could not be read";
            main->ImPreView1->OnWrongImage = {};
        }
        // The enlarged preview: a picture, and the command to add it, only
        // for a file the album takes.
        main->ShowLargePreView(L'L', shell);
        ReadEnds();
        EXPECT_EQ(preview->mnuList->GetEnabled(), rows[i].Checked) << "enlarged preview";
        if (rows[i].Checked) {
            EXPECT_GT(preview->ImgView1->GetPxBitmap()->GetWidth(), 0) << "enlarged preview";
        }
    }
}

TEST_F(PreviewWindow, SmallPictureShowsAtFullSizeWithThePresets)
{
    FillAlbum();
    PreviewRow(0);
    ASSERT_TRUE(preview->GetVisible());
    EXPECT_EQ(preview->GetCaption(), L"a.jpg");
    EXPECT_EQ(preview->ImgView1->GetZoomX(), 100.0);
    EXPECT_FALSE(preview->ImgView1->AutoFit);
    EXPECT_FALSE(preview->btnZoom100->GetEnabled());
    EXPECT_TRUE(preview->btnAutoFit->GetEnabled());
    EXPECT_EQ(ZoomList(), (std::vector<std::wstring>{L"5%", L"10%", L"25%", L"50%", L"75%", L"100%", L"200%",
                                                     L"300%", L"400%", L"500%"}));
    EXPECT_EQ(preview->CB_Zoom->GetItemIndex(), 5);
    EXPECT_TRUE(preview->btnZoomIn->GetEnabled());
    EXPECT_TRUE(preview->btnZoomOut->GetEnabled());
    // One preset up, then down again.
    preview->btnZoomOutClick(preview->btnZoomIn);
    EXPECT_EQ(preview->ImgView1->GetZoomX(), 200.0);
    EXPECT_TRUE(preview->btnZoom100->GetEnabled());
    EXPECT_TRUE(preview->btnAutoFit->GetEnabled());
    preview->btnZoomOutClick(preview->btnZoomOut);
    EXPECT_EQ(preview->ImgView1->GetZoomX(), 100.0);
}

TEST_F(PreviewWindow, TypedZoomIsInsertedInOrderAndBadTextIgnored)
{
    FillAlbum();
    PreviewRow(0);
    TypeZoom(L"150%");
    EXPECT_EQ(preview->ImgView1->GetZoomX(), 150.0);
    EXPECT_FALSE(preview->ImgView1->AutoFit);
    const std::vector<std::wstring> withTyped{L"5%",   L"10%",  L"25%",  L"50%",  L"75%", L"100%",
                                              L"150%", L"200%", L"300%", L"400%", L"500%"};
    EXPECT_EQ(ZoomList(), withTyped);
    EXPECT_EQ(preview->CB_Zoom->GetItemIndex(), 6);
    for (const wchar_t* bad : {L"0", L"2000", L"%50", L"5%0", L"", L"1001"}) {
        TypeZoom(bad);
        EXPECT_EQ(preview->ImgView1->GetZoomX(), 150.0) << "typed " << std::string(bad, bad + wcslen(bad));
    }
    // A typed number without "%" and the extreme presets.
    TypeZoom(L"500");
    EXPECT_EQ(preview->ImgView1->GetZoomX(), 500.0);
    EXPECT_FALSE(preview->btnZoomIn->GetEnabled());
    // Only digits, Backspace, Tab, Enter and "%" reach the field.
    for (wchar_t key : {L'a', L'-', L' ', L'.'}) {
        preview->CB_ZoomKeyPress(preview->CB_Zoom, key);
        EXPECT_EQ(key, L'\n');
    }
    for (wchar_t key : {L'7', L'%', wchar_t{8}, wchar_t{9}}) {
        const wchar_t typed = key;
        preview->CB_ZoomKeyPress(preview->CB_Zoom, key);
        EXPECT_EQ(key, typed);
    }
}

TEST_F(PreviewWindow, TurnedPictureIsAddedWithItsAngle)
{
    main->CB1->SetItemIndex(6);
    main->CB1Change(main->CB1);
    main->LV1->SetPath(pictures.Path());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return main->LV1->GetItems()->GetCount() == 3; }))
        << main->LV1->GetItems()->GetCount();
    main->LV1->SetItemIndex(1);
    ASSERT_TRUE(main->btnAdd->GetEnabled());
    main->ShowLargePreView(L'L', 1);
    ReadEnds();
    ASSERT_TRUE(preview->GetVisible());
    EXPECT_EQ(preview->mnuList->GetCaption(), main->btnAdd->GetCaption());
    imaging::TPxBitmap* image = preview->ImgView1->GetPxBitmap();
    const int width = image->GetWidth(), height = image->GetHeight();
    preview->R1Click(preview->R2);
    EXPECT_EQ(preview->R1->GetTag(), 90);
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), height);
    preview->R1Click(preview->R2);
    EXPECT_EQ(preview->R1->GetTag(), 180);
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), width);
    preview->mnuListClick(preview->mnuList);
    ASSERT_EQ(Album(), std::vector<std::wstring>{L"b.jpg"});
    EXPECT_EQ(main->LV2->GetItems()->GetItem(0)->GetSubItems()->GetStrings(0), L"180");
    EXPECT_TRUE(main->LV2->GetItems()->GetItem(0)->GetSelected());
    // Added again: the row takes the new angle, no second row appears.
    preview->R1Click(preview->R4);
    EXPECT_EQ(preview->R1->GetTag(), 90);
    preview->mnuListClick(preview->mnuList);
    ASSERT_EQ(Album(), std::vector<std::wstring>{L"b.jpg"});
    EXPECT_EQ(main->LV2->GetItems()->GetItem(0)->GetSubItems()->GetStrings(0), L"90");
}

TEST_F(PreviewWindow, NavigationAndRemovalUntilTheAlbumIsEmpty)
{
    FillAlbum();
    PreviewRow(2);
    EXPECT_FALSE(preview->mnuNext->GetEnabled());
    EXPECT_FALSE(preview->mnuLast->GetEnabled());
    EXPECT_TRUE(preview->mnuFirst->GetEnabled());
    preview->mnuFirstClick(preview->mnuFirst);
    EXPECT_EQ(preview->GetCaption(), L"a.jpg");
    EXPECT_TRUE(main->LV2->GetItems()->GetItem(0)->GetSelected());
    EXPECT_FALSE(preview->mnuPrevious->GetEnabled());
    EXPECT_TRUE(preview->mnuNext->GetEnabled());
    preview->mnuFirstClick(preview->mnuNext);
    EXPECT_EQ(preview->GetCaption(), L"b.jpg");
    EXPECT_EQ(main->LV2->GetSelCount(), 1);
    EXPECT_EQ(preview->mnuList->GetCaption(), main->btnRemove->GetCaption());

    // Removing shows the row that took its place, then the one before it.
    preview->mnuListClick(preview->mnuList);
    EXPECT_EQ(Album(), (std::vector<std::wstring>{L"a.jpg", L"c.jpg"}));
    EXPECT_EQ(preview->GetCaption(), L"c.jpg");
    preview->mnuListClick(preview->mnuList);
    EXPECT_EQ(Album(), std::vector<std::wstring>{L"a.jpg"});
    EXPECT_EQ(preview->GetCaption(), L"a.jpg");
    EXPECT_TRUE(preview->GetVisible());
    preview->mnuListClick(preview->mnuList);
    EXPECT_TRUE(Album().empty());
    EXPECT_FALSE(preview->GetVisible());
}

TEST_F(PreviewWindow, RowsAreFoundAgainAfterTheyMoved)
{
    FillAlbum();
    PreviewRow(0);
    ASSERT_EQ(preview->GetCaption(), L"a.jpg");
    // Meanwhile the main window moves "a.jpg" to the end and drops "b.jpg".
    main->MoveListViewItem(main->LV2, 0, 2);
    main->LV2->GetItems()->Delete(0);
    ASSERT_EQ(Album(), (std::vector<std::wstring>{L"c.jpg", L"a.jpg"}));
    EXPECT_EQ(preview->CurrentIndex(), 1);
    main->LV2->SetItemIndex(1);
    preview->mnuListClick(preview->mnuList);
    EXPECT_EQ(Album(), std::vector<std::wstring>{L"c.jpg"});
    EXPECT_EQ(preview->GetCaption(), L"c.jpg");
    // A shown row that left the list is not replaced by another one.
    PreviewRow(0);
    main->LV2->GetItems()->Delete(0);
    main->AddAlbumRow(pictures.File(L"b.jpg"), L"0");
    main->LV2->SetItemIndex(0);
    EXPECT_EQ(preview->CurrentIndex(), -1);
    preview->mnuListClick(preview->mnuList);
    EXPECT_EQ(Album(), std::vector<std::wstring>{L"b.jpg"});
}

// A picture that takes long to read: the window opens with its name once
// its parameters are read and answers while it is read; the next item
// shows, and the slow read is stopped.
TEST_F(PreviewWindow, ASlowFileIsLeftForTheNextItem)
{
    albumtest::TSlowPictures slow;
    albumtest::TSlowPictures::Write(pictures.File(L"held.slow"), albumtest::TSlowKind::HeldPicture, 0x0000FF);
    main->AddAlbumRow(pictures.File(L"held.slow"), L"0");
    main->AddAlbumRow(pictures.File(L"a.jpg"), L"0");
    EXPECT_TRUE(albumtest::AnswersWhile(main->GetHandle(), slow, [&] { main->ShowLargePreView(L'R', 0); }));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return preview->GetVisible(); }));
    EXPECT_EQ(preview->GetCaption(), L"held.slow");
    EXPECT_FALSE(preview->mnuList->GetEnabled()) << "nothing is shown to take into the album yet";
    preview->mnuFirstClick(preview->mnuNext);
    ReadEnds();
    EXPECT_EQ(preview->GetCaption(), L"a.jpg");
    imaging::TImgIO jpeg(nullptr);
    jpeg.LoadFromFileAuto(pictures.File(L"a.jpg"));
    ASSERT_FALSE(jpeg.AbortFlag);
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), jpeg.GetCurrentBitmap()->GetWidth());
    EXPECT_EQ(preview->ImgView1->GetIO()->FileParams->FileName, pictures.File(L"a.jpg"));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return slow.Stopped() == 1; })) << "the abandoned read was not stopped";
}

// The window opens only for a file its parameters say is a picture: a text
// file, and a file found broken after a long read, never open it (not
// even empty meanwhile); a picture whose parameters take long opens once
// they are read.
TEST_F(PreviewWindow, TheWindowOpensOnlyForAPicture)
{
    albumtest::WriteBytes(pictures.File(L"notes.txt"), "Shopping list\r\n- bread\r\n");
    albumtest::TSlowPictures::Write(pictures.File(L"broken.slow"), albumtest::TSlowKind::HeldBroken, 0);
    albumtest::TSlowPictures::Write(pictures.File(L"held.slow"), albumtest::TSlowKind::Held, 0x00FF00);
    for (const wchar_t* name : {L"notes.txt", L"broken.slow", L"held.slow"})
        main->AddAlbumRow(pictures.File(name), L"0");

    PreviewRow(0);
    EXPECT_FALSE(preview->GetVisible()) << "a text file opened the window";

    for (int row : {1, 2}) {
        albumtest::TSlowPictures slow;
        main->ShowLargePreView(L'R', row);
        ASSERT_TRUE(slow.WaitHeld()) << row;
        testsupport::PumpMessages();
        EXPECT_FALSE(preview->GetVisible()) << row << ": opened before the parameters were known";
        slow.Release();
        ReadEnds();
        if (row == 1) {
            EXPECT_FALSE(preview->GetVisible()) << "a broken file opened the window";
        }
    }
    ASSERT_TRUE(preview->GetVisible()) << "a picture did not open the window";
    EXPECT_EQ(preview->GetCaption(), L"held.slow");
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), 8);
    EXPECT_TRUE(preview->mnuList->GetEnabled());
}

// A picture larger than the screen is handed to the window at the
// screen's size, reduced by its read; what the window shows stays charged
// to the read budget while it shows it, and goes back when it closes.
TEST_F(PreviewWindow, APictureLargerThanTheScreenIsShownAtTheScreensSize)
{
    albumtest::WriteBytes(pictures.File(L"huge.bmp"), albumtest::GreyRleBmp(8000, 6000));
    main->AddAlbumRow(pictures.File(L"huge.bmp"), L"0");
    PreviewRow(0);
    ASSERT_TRUE(preview->GetVisible());
    const int screen = std::max(::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
    ASSERT_LT(screen, 8000);
    imaging::TPxBitmap* shown = preview->ImgView1->GetPxBitmap();
    EXPECT_EQ(std::max(shown->GetWidth(), shown->GetHeight()), screen);
    EXPECT_NEAR(shown->GetWidth() * 6000.0 / 8000, shown->GetHeight(), 1.0);
    EXPECT_TRUE(preview->ImgView1->AutoFit);
    const int64_t copy = int64_t{shown->GetWidth()} * shown->GetHeight();
    EXPECT_TRUE(testsupport::PumpUntil([] { return album::TBackgroundRead::Running() == 0; }));
    EXPECT_GE(album::TReadMemory::Process().Charged(), copy) << "the copy shown is not charged";
    preview->Close();
    EXPECT_TRUE(testsupport::PumpUntil([] { return album::TReadMemory::Process().Charged() == 0; }));
}

// A 24-bit BMP of Width x Height whose pixels alternate black and white
// like a chessboard of single pixels: any reduced copy of it is grey.
std::string ChessBmp(int Width, int Height)
{
    std::string bytes = BlackBmp(Width, Height);
    const std::size_t stride = static_cast<std::size_t>((Width * 3 + 3) & ~3);
    const std::size_t offset = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            if ((x + y) % 2 == 1) bytes.replace(offset + y * stride + x * 3, 3, 3, '\xFF');
    return bytes;
}

// The zoom the preview shows is of the file's pixels: fitted it may show a
// copy reduced to the screen, but 100 % shows the file's own pixels, read
// whole while the window answers; where the memory budget can't take the
// whole picture, 100 % keeps the file's scale and the status pane says
// the copy's scale and why.
TEST_F(PreviewWindow, HundredPercentShowsTheFilesPixels)
{
    const int screen = std::max(::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
    const int width = screen * 3, height = 40;
    albumtest::WriteBytes(pictures.File(L"chess.bmp"), ChessBmp(width, height));
    imaging::TPxBitmap file;
    {
        std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&file);
        io->LoadFromFileAuto(pictures.File(L"chess.bmp"));
        ASSERT_FALSE(io->AbortFlag);
        // As a PNG, which is reduced while it is decoded: its screen copy
        // costs less than its whole picture, so a budget can take the one
        // and not the other.
        io->SaveToFile(pictures.File(L"chess.png"));
        ASSERT_FALSE(io->AbortFlag);
    }
    main->AddAlbumRow(pictures.File(L"chess.png"), L"0");
    ASSERT_EQ(file.GetWidth(), width);

    PreviewRow(0);
    ASSERT_TRUE(preview->GetVisible());
    imaging::TPxBitmap* shown = preview->ImgView1->GetPxBitmap();
    ASSERT_EQ(shown->GetWidth(), screen) << "fitted, the copy reduced to the screen shows";
    const double fitted = preview->FileZoom();
    EXPECT_NEAR(fitted, preview->ImgView1->GetZoomX() * screen / width, 1e-6);
    EXPECT_EQ(preview->CB_Zoom->GetText(), classlib::IntToStr(static_cast<int>(std::nearbyint(fitted))) + L"%");

    preview->btnZoom100Click(preview->btnZoom100);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !preview->ReadingWhole(); }));
    shown = preview->ImgView1->GetPxBitmap();
    ASSERT_EQ(shown->GetWidth(), width);
    ASSERT_EQ(shown->GetHeight(), height);
    EXPECT_EQ(preview->ImgView1->GetZoomX(), 100.0);
    EXPECT_EQ(preview->CB_Zoom->GetText(), L"100%");
    EXPECT_FALSE(preview->btnZoom100->GetEnabled());
    int differ = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const imaging::TPxRGB a = shown->GetPixelAsRGB(x, y), b = file.GetPixelAsRGB(x, y);
            if (a.r != b.r || a.g != b.g || a.b != b.b) ++differ;
        }
    EXPECT_EQ(differ, 0) << "the 100 % view is not the file's pixels";
    EXPECT_EQ(preview->TmSP1->GetCaption(), L"");
    // What the view shows stays charged while shown; fitted again, the
    // copy shows and the whole picture's memory goes back; closed, all.
    album::TReadMemory& budget = album::TReadMemory::Process();
    const int64_t whole = int64_t{width} * height * 3;
    EXPECT_TRUE(testsupport::PumpUntil([] { return album::TBackgroundRead::Running() == 0; }));
    EXPECT_GE(budget.Charged(), whole) << "the whole picture shown is not charged";
    preview->btnZoom100Click(preview->btnAutoFit);
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), screen) << "fitted, the copy does not show";
    EXPECT_NEAR(preview->FileZoom(), fitted, 0.5);
    EXPECT_LT(budget.Charged(), whole) << "the whole picture's charge stayed";
    EXPECT_GT(budget.Charged(), 0) << "the copy shown is not charged";
    preview->Close();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return budget.Charged() == 0; }));

    // The file changed since its copy was read: read whole, it is not the
    // one shown, and the pane says so rather than blame the memory.
    PreviewRow(0);
    ASSERT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), screen);
    {
        const HANDLE file = ::CreateFileW(pictures.File(L"chess.png").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        ::SetFileTime(file, nullptr, nullptr, &now);
        ::CloseHandle(file);
    }
    preview->btnZoom100Click(preview->btnZoom100);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !preview->ReadingWhole(); }));
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), screen) << "another file's pixels were shown";
    const std::wstring changed = preview->TmSP1->GetCaption();
    EXPECT_NE(changed.find(L"changed since it was shown"), std::wstring::npos) << testing::PrintToString(changed);
    EXPECT_EQ(changed.find(L"more memory"), std::wstring::npos) << testing::PrintToString(changed);

    // A budget that can never take the whole picture: the copy stays at the
    // file's scale, and the pane says so.
    // Put back however the test ends: the tests after it read under it.
    struct TLimitBack {
        album::TReadMemory& Budget;
        int64_t Limit;
        ~TLimitBack() { Budget.SetLimit(Limit); }
    } limitBack{budget, budget.Limit()};
    // The screen copy (a third of the picture) fits, the whole does not.
    budget.SetLimit(int64_t{width} * height * 3 * 2 / 3);
    PreviewRow(0);
    ASSERT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), screen);
    preview->btnZoom100Click(preview->btnZoom100);
    EXPECT_FALSE(preview->ReadingWhole());
    EXPECT_EQ(preview->ImgView1->GetPxBitmap()->GetWidth(), screen);
    EXPECT_NEAR(preview->FileZoom(), 100.0, 1e-6);
    EXPECT_EQ(preview->CB_Zoom->GetText(), L"100%");
    const std::wstring said = preview->TmSP1->GetCaption();
    EXPECT_NE(said.find(classlib::IntToStr(static_cast<int>(std::nearbyint(100.0 * screen / width))) + L" %"),
              std::wstring::npos)
        << testing::PrintToString(said);
}

TEST_F(PreviewWindow, PlaceIsKeptInTheSettings)
{
    album::TSettings& s = main->Settings;
    s.L2 = s.T2 = s.W2 = s.H2 = 0;
    preview->FormShow(preview);
    const int left = main->GetLeft() + main->PanelLEFT->GetWidth() + main->TmSplitter1->GetPosition() +
                     main->LV1->GetWidth() / 4;
    const int top = main->GetTop() + main->LV1->GetTop() + 100;
    EXPECT_EQ(preview->GetLeft(), left);
    EXPECT_EQ(preview->GetTop(), top);
    EXPECT_EQ(preview->GetWidth(), main->GetLeft() + main->GetWidth() - left - 100);
    EXPECT_EQ(preview->GetHeight(), main->GetTop() + main->GetHeight() - top - 100);
    EXPECT_TRUE(::GetWindowLongW(preview->GetHandle(), GWL_EXSTYLE) & WS_EX_TOPMOST);

    preview->SetBounds(30, 40, 700, 500);
    classlib::TCloseAction action = classlib::caHide;
    preview->FormClose(preview, action);
    EXPECT_EQ(s.L2, 30);
    EXPECT_EQ(s.T2, 40);
    EXPECT_EQ(s.W2, 700);
    EXPECT_EQ(s.H2, 500);
    preview->SetBounds(0, 0, 600, 450);
    preview->FormShow(preview);
    EXPECT_EQ(preview->GetLeft(), 30);
    EXPECT_EQ(preview->GetWidth(), 700);
    // Closed at the left edge: the default place again.
    s.L2 = 0;
    preview->FormShow(preview);
    EXPECT_EQ(preview->GetLeft(), left);

    // Stored for a larger screen, or off every edge: inside the work area,
    // the size kept when it fits and never below the design size.
    const RECT work = album::WorkAreaNear({preview->GetLeft(), preview->GetTop(), 1, 1});
    struct Place {
        int l, t, w, h;
    };
    for (const Place& p : {Place{5000, 4000, 700, 500}, Place{-3000, -2000, 700, 500}, Place{40, 30, 9000, 7000}}) {
        SCOPED_TRACE(std::to_string(p.l) + "," + std::to_string(p.t) + " " + std::to_string(p.w) + "x" +
                     std::to_string(p.h));
        s.L2 = p.l;
        s.T2 = p.t;
        s.W2 = p.w;
        s.H2 = p.h;
        preview->FormShow(preview);
        EXPECT_GE(preview->GetLeft(), work.left);
        EXPECT_GE(preview->GetTop(), work.top);
        EXPECT_LE(preview->GetLeft() + preview->GetWidth(), work.right);
        EXPECT_LE(preview->GetTop() + preview->GetHeight(), work.bottom);
        EXPECT_GE(preview->GetWidth(), preview->GetConstraints().MinWidth);
        if (p.w < work.right - work.left) {
            EXPECT_EQ(preview->GetWidth(), p.w);
        }
    }
}

// A place stored at another screen resolution, smaller than this one's
// minimum size: grown to it, the window (which stays on top) opens clear of
// the main window's bottom panel, Start and Exit in reach. A stored place
// that fits as it is stays where the user left it, over the panel or not.
TEST_F(PreviewWindow, GrownStoredPlaceKeepsStartAndExitInReach)
{
    const RECT work = album::WorkAreaNear({main->GetLeft(), main->GetTop(), 1, 1});
    main->SetBounds(work.left, work.top, work.right - work.left, work.bottom - work.top);
    testsupport::PumpMessages();
    RECT panel{};
    ASSERT_TRUE(::GetWindowRect(main->TmPanel1->GetHandle(), &panel));
    const classlib::TSizeConstraints limits = preview->GetConstraints();
    ASSERT_GT(limits.MinHeight, 100);
    ASSERT_GE(panel.top - limits.MinHeight, work.top) << "no room above the panel on this screen";

    album::TSettings& s = main->Settings;
    // Ended 100 pixels above the panel at its old size.
    s.L2 = work.left + 200;
    s.T2 = panel.top - 100 - 60;
    s.W2 = limits.MinWidth / 2;
    s.H2 = 60;
    preview->FormShow(preview);
    EXPECT_EQ(preview->GetHeight(), limits.MinHeight);
    EXPECT_LE(preview->GetTop() + preview->GetHeight(), panel.top)
        << "the window ends at " << preview->GetTop() + preview->GetHeight() << ", the bottom panel starts at "
        << panel.top;
    EXPECT_EQ(preview->GetLeft(), s.L2);

    // Left over the panel by the user, at a size that fits: kept.
    s.W2 = limits.MinWidth;
    s.H2 = limits.MinHeight;
    s.T2 = panel.top - limits.MinHeight / 2;
    if (s.T2 + s.H2 <= work.bottom) {
        preview->FormShow(preview);
        EXPECT_EQ(preview->GetTop(), s.T2);
    }
}

// The session's end with the preview open writes the preview's place with
// the settings, as closing it and then the main window does, also when the
// main window hears of the end first.
TEST_F(PreviewWindow, SessionEndKeepsThePreviewsPlace)
{
    FillAlbum();
    PreviewRow(0);
    ASSERT_TRUE(preview->GetVisible());
    preview->SetBounds(30, 40, 700, 500);
    const HWND wnd = main->GetHandle();
    EXPECT_NE(::SendMessageW(wnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    ::SendMessageW(wnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    album::TSettings stored(key.Places(), main->Settings.GetEnvironment());
    stored.Readini();
    EXPECT_EQ(std::vector<int>({stored.L2, stored.T2, stored.W2, stored.H2}), std::vector<int>({30, 40, 700, 500}));
}

}  // namespace
