// The album build end to end: a program folder with hand-made navigation
// GIFs and a tiny viewer folder, fixture pictures of the I/O tests as the
// album list, a recording host that answers the questions, and the album
// folder checked file by file.
#include "app/AlbumBuild.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "AlbumTestFiles.h"
#include "TiffOrientationFile.h"
#include "app/AlbumFolder.h"
#include "app/BackgroundRead.h"
#include "app/HelperFolders.h"
#include "app/PhotoColour.h"
#include "app/PhotoMaker.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "app/untReport.h"
#include "classlib/Exceptions.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "gif/GIFImage.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/io/platform/MetafileImport.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/proc/PxRotate.h"
#include "imaging/views/view/ImgView.h"
#include "imaging/io/MetafileBytes.h"
#include "support/TestSupport.h"

using album::BuildAlbum;
using album::SkippedRowText;
using album::TAlbumBuildHost;
using album::TAlbumBuildInput;
using album::TAlbumBuildOutcome;
using album::TAlbumBuildResult;
using album::TAlbumRow;
using albumtest::FileExists;
using albumtest::ImageInfo;
using albumtest::Inspect;
using albumtest::Fixture;
using albumtest::ProgramFolder;
using imaging::PxReadFailureText;
using imaging::TPxReadFailure;
using albumtest::ReadBytes;
using albumtest::TinyGif;
using albumtest::WriteBytes;
using albumtest::kNavColors;

namespace {

// ---- files ------------------------------------------------------------------

// An RGB picture of Width x Height with a block of a second colour, saved in
// the format of FileName's extension.
void MakePicture(const std::wstring& FileName, int Width, int Height)
{
    imaging::TPxBitmap image(Width, Height, imaging::px24RGB);
    image.Fill(0x3060C0);
    image.FillRect(0, 0, Width / 3, Height / 3, 0x10F020);
    auto io = imaging::TImgIO::CreateForBitmap(&image);
    io->SaveToFile(FileName);
    ASSERT_FALSE(io->AbortFlag);
}

// ---- the recording host -------------------------------------------------------

struct RecordingHost : TAlbumBuildHost {
    std::vector<std::pair<std::wstring, UINT>> Messages;
    int Answer = IDNO;                  // to questions with Yes and No
    std::string Log;                    // D disable, R restore, S show bars, H hide bars
    std::vector<std::wstring> Status;   // status texts in order
    std::vector<int> DoneReports;       // the pictures done, as reported
    int DoneOf = 0;                     // ... and the count they came with
    std::vector<int> StepReports;       // the second bar's values
    // When set, the rows of the build: CancelDuringImage and the numbered
    // rows at each report of the pictures done go by them.
    const std::vector<TAlbumRow>* Rows = nullptr;
    std::vector<int> NumberedAtDone;    // rows numbered when each DoneReports value came
    int Focus = 0;
    std::vector<std::wstring> Opened;
    // Esc once this many rows are numbered (the user's Esc during the turn
    // of that image): the build stops before the next image. Needs Rows.
    std::size_t CancelDuringImage = 0;
    std::function<void()> OnMessages;   // called whenever the build serves messages (Log tells the phase)
    std::vector<bool> Cancellable;      // what SetCancellable was told, in order

    std::size_t NumberedRows() const
    {
        std::size_t n = 0;
        if (Rows)
            for (const TAlbumRow& row : *Rows) n += row.Checked && !row.SubItem(album::siNumber).empty();
        return n;
    }

    int MessageBox(const std::wstring& Text, UINT Flags) override
    {
        Messages.emplace_back(Text, Flags);
        return (Flags & MB_TYPEMASK) == MB_YESNO ? Answer : IDOK;
    }
    void FocusAlbumName() override { ++Focus; }
    void SetStatusText(const std::wstring& Text) override { Status.push_back(Text); }
    void DisableControls() override { Log += 'D'; }
    void RestoreControls() override { Log += 'R'; }
    void ShowBuildProgress(bool Visible) override { Log += Visible ? 'S' : 'H'; }
    void SetPicturesDone(int Done, int Count) override
    {
        DoneReports.push_back(Done);
        DoneOf = Count;
        NumberedAtDone.push_back(static_cast<int>(NumberedRows()));
    }
    void SetStepPercent(int Percent) override { StepReports.push_back(Percent); }
    void SetCancellable(bool Value) override { Cancellable.push_back(Value); }
    void ProcessMessages() override
    {
        if (CancelDuringImage != 0 && NumberedRows() >= CancelDuringImage) CancelRequested = 1;
        if (OnMessages) OnMessages();
    }
    void OpenDocument(const std::wstring& FileName) override { Opened.push_back(FileName); }
};

// The workers a cancelled or failed build did not wait for have ended (the
// last of them removes the build's work folder); false after 30 s.
bool BuildWorkersEnded() { return album::TBackgroundRead::WaitForAll(30000); }

// The overall bar counted up to Count of Count pictures, never falling.
void ExpectCountedUpTo(const RecordingHost& Host, int Count)
{
    EXPECT_EQ(Host.DoneOf, Count);
    ASSERT_FALSE(Host.DoneReports.empty());
    EXPECT_TRUE(std::is_sorted(Host.DoneReports.begin(), Host.DoneReports.end()))
        << testing::PrintToString(Host.DoneReports);
    EXPECT_EQ(Host.DoneReports.back(), Count);
}

TAlbumRow Row(const std::wstring& Path, const std::wstring& Rotation, const std::wstring& Title = L"",
              const std::wstring& Description = L"")
{
    TAlbumRow row;
    row.Path = Path;
    row.SubItems = {Rotation, L"", L"", L"", Title, Description};
    return row;
}

class AlbumBuild : public ::testing::Test, protected albumtest::TBuildSetup {
protected:
    // The formats come from the program's own routine (ProgramFormats.cpp).
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    AlbumBuild()
    {
        settings.TxtCol = 0x0000FF;   // red
        settings.CellCol = 0x00FF00;  // green
        settings.ColumnsNr = 2;
        settings.RowsNr = 1;
    }

    std::wstring Album(const std::wstring& Name = L"") const { return out.Path() + L"\\Album1\\" + Name; }

    // Resizing on, into boxes that the fixture photographs must be fitted to.
    void FitIntoSmallBoxes()
    {
        settings.ResizeImg = true;
        settings.MaxImg = 150;
        settings.MaxTh = 40;
    }

    // Builds in a language whose translation file holds Lines.
    void UseTranslation(const std::string& Lines)
    {
        WriteBytes(languages.File(L"Morvane_Test.txt"), Lines);
        ASSERT_TRUE(translation.LoadFromFile(languages.File(L"Morvane_Test.txt")));
        input.Translation = &translation;
    }

    RecordingHost host;
    testsupport::TempDir languages;
    album::TTranslation translation;
};

// ---- tests --------------------------------------------------------------------

// JPEG, PNG, an unreadable file and a camera JPEG, resizing off: byte copies
// where nothing changes (not even the stated orientation), re-encoding at quality 85 where a rotation is asked,
// thumbnails fitted into the box, numbers only for the rows that worked, two
// pages of two cells, recoloured navigation pictures, the viewer copy, and
// the host told everything in order.
TEST_F(AlbumBuild, FullBuildWithoutResizing)
{
    testsupport::TempDir sources;
    const std::wstring broken = sources.File(L"broken.png");
    WriteBytes(broken, "\x89PNG\r\n\x1a\n this is no picture");
    std::vector<TAlbumRow> rows = {
        Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0", L"Beach", L"Sun"),
        Row(Fixture(L"io\\jpeg", L"rgb.jpg"), L"90", L"Turned", L"Left"),
        Row(broken, L"0", L"Broken", L"none"),
        Row(Fixture(L"io\\png", L"rgb8.png"), L"0", L"Png", L"p"),
        Row(Fixture(L"io\\exif", L"camera.jpg"), L"0", L"Camera", L"c"),
    };

    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.AlbumPath, Album());
    EXPECT_EQ(result.ImageCount, 4);
    EXPECT_EQ(result.PageCount, 2);

    // Byte copies: JPEG, rotation 0, no resizing.
    EXPECT_EQ(ReadBytes(Album(L"Images\\baseline.jpg")), ReadBytes(rows[0].Path));
    // The camera picture says "turned" (orientation 6) while its row says
    // "0": a byte copy would show turned in a browser and unlike its
    // thumbnail, so it is re-encoded stating the normal orientation.
    const ImageInfo camera = Inspect(Album(L"Images\\camera.jpg"));
    EXPECT_EQ(Inspect(rows[4].Path).Orientation, 6);
    EXPECT_EQ(camera.Orientation, 1);
    EXPECT_EQ(camera.Width, Inspect(rows[4].Path).Width);
    // Decoded, turned, saved at quality 85.
    const ImageInfo turned = Inspect(Album(L"Images\\rgb.jpg"));
    EXPECT_EQ(turned.Width, 34);
    EXPECT_EQ(turned.Height, 50);
    EXPECT_EQ(turned.JPEGLumaDC, 5);
    const ImageInfo png = Inspect(Album(L"Images\\rgb8.jpg"));
    EXPECT_EQ(png.Width, 11);
    EXPECT_EQ(png.Height, 7);
    EXPECT_EQ(png.JPEGLumaDC, 5);
    EXPECT_FALSE(FileExists(Album(L"Images\\broken.jpg")));
    EXPECT_FALSE(FileExists(Album(L"Thumbnails\\tn_broken.jpg")));
    EXPECT_FALSE(FileExists(Album(L"test.txt")));

    // Thumbnails in the 10 x 10 box; the turned one made from the turned image.
    struct Thumb {
        const wchar_t* Name;
        int Width, Height;
    };
    for (const Thumb& t : {Thumb{L"tn_baseline.jpg", 10, 7}, Thumb{L"tn_rgb.jpg", 7, 10},
                           Thumb{L"tn_rgb8.jpg", 10, 6}, Thumb{L"tn_camera.jpg", 10, 8}}) {
        const ImageInfo info = Inspect(Album(L"Thumbnails\\") + t.Name);
        EXPECT_EQ(info.Width, t.Width) << testing::PrintToString(std::wstring(t.Name));
        EXPECT_EQ(info.Height, t.Height) << testing::PrintToString(std::wstring(t.Name));
    }
    // The camera's orientation is stated as normal in the re-encoded thumbnail.
    const ImageInfo cameraThumb = Inspect(Album(L"Thumbnails\\tn_camera.jpg"));
    EXPECT_TRUE(cameraThumb.HasEXIF);
    EXPECT_EQ(cameraThumb.Orientation, 1);

    // Rows: rewritten with running numbers and thumbnail sizes; the broken
    // one unchecked and untouched.
    using Items = std::vector<std::wstring>;
    EXPECT_EQ(rows[0].SubItems, (Items{L"0", L"1", L"10", L"7", L"Beach", L"Sun"}));
    EXPECT_EQ(rows[1].SubItems, (Items{L"90", L"2", L"7", L"10", L"Turned", L"Left"}));
    EXPECT_EQ(rows[2].SubItems, (Items{L"0", L"", L"", L"", L"Broken", L"none"}));
    EXPECT_EQ(rows[3].SubItems, (Items{L"0", L"3", L"10", L"6", L"Png", L"p"}));
    EXPECT_EQ(rows[4].SubItems, (Items{L"0", L"4", L"10", L"8", L"Camera", L"c"}));
    const std::vector<bool> checked = {rows[0].Checked, rows[1].Checked, rows[2].Checked, rows[3].Checked,
                                       rows[4].Checked};
    EXPECT_EQ(checked, (std::vector<bool>{true, true, false, true, true}));
    // The skipped row says why; the written ones name nothing.
    EXPECT_EQ(rows[2].SkipReason, PxReadFailureText(TPxReadFailure::Truncated));
    EXPECT_EQ(SkippedRowText(rows[2]), broken + L": " + rows[2].SkipReason);
    for (size_t i : {0u, 1u, 3u, 4u})
        EXPECT_EQ(rows[i].SkipReason, L"") << i;

    // Pages: two cells each, the broken row on none.
    const std::string page1 = ReadBytes(Album(L"index.html"));
    const std::string page2 = ReadBytes(Album(L"index2.html"));
    EXPECT_NE(page1.find("tn_baseline.jpg"), std::string::npos);
    EXPECT_NE(page1.find("tn_rgb.jpg"), std::string::npos);
    EXPECT_NE(page2.find("tn_rgb8.jpg"), std::string::npos);
    EXPECT_NE(page2.find("tn_camera.jpg"), std::string::npos);
    EXPECT_EQ((page1 + page2).find("broken"), std::string::npos);
    EXPECT_FALSE(FileExists(Album(L"index3.html")));

    // Navigation pictures: entries 1 and 2 recoloured, the other entries and
    // the pixels as they were; disabled ones copied unchanged.
    for (const wchar_t* name : {L"first", L"prev", L"next", L"last", L"index"}) {
        const std::string gif = ReadBytes(Album(name) + L".gif");
        ASSERT_GE(gif.size(), 25u) << testing::PrintToString(std::wstring(name));
        EXPECT_EQ(gif.substr(13, 12), std::string("\x10\x20\x30\xFF\x00\x00\x00\xFF\x00\xA0\xB0\xC0", 12));
        gif::TGIFImage image;
        image.LoadFromFile(Album(name) + L".gif");
        ASSERT_EQ(image.GetImages()->GetCount(), 1);
        gif::TGIFSubImage* frame = (*image.GetImages())[0];
        ASSERT_EQ(frame->GetWidth(), 2);
        ASSERT_EQ(frame->GetHeight(), 1);
        EXPECT_EQ(frame->Pixels(0, 0), 1);
        EXPECT_EQ(frame->Pixels(1, 0), 2);
    }
    for (const wchar_t* name : {L"first_d", L"prev_d", L"next_d", L"last_d"})
        EXPECT_EQ(ReadBytes(Album(name) + L".gif"), ReadBytes(program.Dir.Path() + L"\\GIFs\\" + name + L".gif"));

    // The viewer folder arrives whole as "viewer".
    EXPECT_EQ(ReadBytes(Album(L"viewer\\viewer.js")), "// viewer\r\n");
    EXPECT_EQ(ReadBytes(Album(L"viewer\\img\\close.txt")), "x");

    // What the window saw.
    EXPECT_EQ(host.Log, "DSHR");
    EXPECT_EQ(host.Status, (std::vector<std::wstring>{L"Press ESC to abort",
                                                      L"Putting the album in place; Esc no longer stops it...",
                                                      L""}));
    ExpectCountedUpTo(host, 5);
    EXPECT_FALSE(host.StepReports.empty());
    // The closing message names the album and the picture it left out.
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first,
              L"HTML Album has been successfully created!\r\nPictures in the album: 4. Album folder: \"" + Album() +
                  L"\".\r\n\r\nThese pictures could not be read and are not in the album; check or replace the "
                  L"files and press Start again:\r\n" +
                  album::ReportFileLine(broken, rows[2].SkipReason));
    EXPECT_EQ(host.Messages[0].second, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(host.Opened, (std::vector<std::wstring>{Album(L"index.html")}));
    EXPECT_EQ(host.CancelRequested, 0);
}

// Resizing on: copies fitted into MaxImg (never enlarged, so a small JPEG is
// re-encoded at its own size), thumbnails made from the source again and
// turned after fitting.
TEST_F(AlbumBuild, ResizingFitsCopiesAndThumbnails)
{
    testsupport::TempDir sources;
    MakePicture(sources.File(L"wide.png"), 800, 600);
    MakePicture(sources.File(L"tall.bmp"), 600, 800);
    ::CopyFileW(sources.File(L"wide.png").c_str(), sources.File(L"turned.png").c_str(), FALSE);
    settings.ResizeImg = true;
    settings.MaxImg = 400;
    settings.MaxTh = 140;
    settings.ColumnsNr = 6;
    settings.RowsNr = 4;
    std::vector<TAlbumRow> rows = {
        Row(sources.File(L"wide.png"), L"0"),
        Row(sources.File(L"tall.bmp"), L"0"),
        Row(sources.File(L"turned.png"), L"90"),
        Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0"),
    };

    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.ImageCount, 4);
    EXPECT_EQ(result.PageCount, 1);

    struct Expected {
        const wchar_t* Name;
        int ImageW, ImageH, ThumbW, ThumbH;
    };
    for (const Expected& e : {Expected{L"wide.jpg", 400, 300, 140, 105}, Expected{L"tall.jpg", 300, 400, 105, 140},
                              Expected{L"turned.jpg", 300, 400, 105, 140},
                              Expected{L"baseline.jpg", 50, 34, 50, 34}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(e.Name)));
        const ImageInfo image = Inspect(Album(L"Images\\") + e.Name);
        EXPECT_EQ(image.Width, e.ImageW);
        EXPECT_EQ(image.Height, e.ImageH);
        EXPECT_EQ(image.JPEGLumaDC, 5);
        const ImageInfo thumb = Inspect(Album(L"Thumbnails\\tn_") + e.Name);
        EXPECT_EQ(thumb.Width, e.ThumbW);
        EXPECT_EQ(thumb.Height, e.ThumbH);
    }
    EXPECT_NE(ReadBytes(Album(L"Images\\baseline.jpg")), ReadBytes(rows[3].Path));
    EXPECT_EQ(rows[2].SubItems[2], L"105");
    EXPECT_EQ(rows[2].SubItems[3], L"140");
}

// Fitting into a box: never enlarged, the long side takes the box, the
// other side rounded halves to even and kept at least 1.
TEST(AlbumBuildFit, FitSizeTable)
{
    struct Case {
        int W, H, Max;
        bool Resized;
        int NewW, NewH;
    };
    const Case cases[] = {
        {800, 600, 1000, false, 800, 600}, {800, 600, 140, true, 140, 105}, {600, 800, 140, true, 105, 140},
        {140, 140, 140, false, 140, 140},  {141, 140, 140, true, 140, 139}, {40, 10, 10, true, 10, 2},
        {40, 30, 10, true, 10, 8},         {30, 40, 10, true, 8, 10},       {10000, 1, 10, true, 10, 1},
        {0, 500, 10, false, 0, 500},
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        EXPECT_EQ(album::FitSize(c.W, c.H, c.Max, c.Max, w, h), c.Resized) << c.W << "x" << c.H << " in " << c.Max;
        EXPECT_EQ(w, c.NewW) << c.W << "x" << c.H << " in " << c.Max;
        EXPECT_EQ(h, c.NewH) << c.W << "x" << c.H << " in " << c.Max;
    }
}

TEST(AlbumBuildNames, PathsNamesAndRotations)
{
    EXPECT_EQ(album::AlbumPathOf(L"C:\\Albums", L"Trip"), L"C:\\Albums\\Trip\\");
    EXPECT_EQ(album::AlbumPathOf(L"C:\\Albums\\", L"Trip\\"), L"C:\\Albums\\Trip\\");
    EXPECT_EQ(album::AlbumPathOf(L"C:\\Albums", L""), L"C:\\Albums\\");
    EXPECT_EQ(album::OutputNameOf(L"C:\\p\\beach.tif"), L"beach.jpg");
    EXPECT_EQ(album::OutputNameOf(L"C:\\p.d\\noext"), L"noext.jpg");
    EXPECT_EQ(album::OutputNameOf(L"C:\\p\\a.b.PNG"), L"a.b.jpg");
    // Names Windows cannot hold (the host's file system can) become ones it
    // can: refused characters, devices' names, stems too long for "tn_" and
    // a passing suffix (cut whole characters only).
    const std::wstring smile = L"\U0001F600";
    const struct {
        std::wstring Path, Name;
    } held[] = {
        {L"C:\\p\\k:l?m*n.png", L"k_l_m_n.jpg"},
        {L"C:\\p\\a<b>c|d\"e\tf.gif", L"a_b_c_d_e_f.jpg"},
        {L"C:\\p\\con.png", L"_con.jpg"},
        {L"C:\\p\\Com1.x.tif", L"_Com1.x.jpg"},
        {L"C:\\p\\" + std::wstring(300, L'x') + L".png", std::wstring(224, L'x') + L".jpg"},
        {L"C:\\p\\" + std::wstring(223, L'x') + smile + L".png", std::wstring(223, L'x') + L".jpg"},
        {L"C:\\p\\" + std::wstring(222, L'x') + smile + L".png", std::wstring(222, L'x') + smile + L".jpg"},
    };
    for (const auto& c : held) EXPECT_EQ(album::OutputNameOf(c.Path), c.Name) << testing::PrintToString(c.Path);
    EXPECT_EQ(album::RotationOf(L"270"), 270);
    EXPECT_EQ(album::RotationOf(L""), 0);
    EXPECT_EQ(album::RotationOf(L"ninety"), 0);
}

// The files (not folders) in Folder.
std::size_t FilesIn(const std::wstring& Folder)
{
    std::size_t count = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((Folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return count;
}

// Every row gets a file name of its own: its own name for the first row that
// has it (compared ignoring case), else the first free numeric suffix that
// is no row's own name; only the list decides.
TEST(AlbumBuildNames, EveryRowGetsANameOfItsOwn)
{
    struct Case {
        std::vector<std::wstring> Paths;
        std::vector<std::wstring> Names;
    };
    const Case cases[] = {
        {{L"C:\\a\\IMG_0001.JPG", L"C:\\b\\IMG_0001.jpg", L"C:\\b\\IMG_0001.png"},
         {L"IMG_0001.jpg", L"IMG_0001_2.jpg", L"IMG_0001_3.jpg"}},
        // A later row's own name is kept free for it.
        {{L"C:\\a\\x.jpg", L"C:\\b\\x.tif", L"C:\\c\\x_2.jpg"}, {L"x.jpg", L"x_3.jpg", L"x_2.jpg"}},
        // Letters beyond ASCII compare ignoring case as well.
        {{L"C:\\a\\Ärger.jpg", L"C:\\b\\ärger.png", L"C:\\c\\other.gif"},
         {L"Ärger.jpg", L"ärger_2.jpg", L"other.jpg"}},
        {{L"C:\\a\\same.jpg", L"C:\\a\\same.jpg"}, {L"same.jpg", L"same_2.jpg"}},
    };
    for (const Case& c : cases) {
        std::vector<TAlbumRow> rows;
        for (const std::wstring& path : c.Paths) rows.push_back(Row(path, L"0"));
        EXPECT_EQ(album::OutputNamesOf(rows), c.Names) << testing::PrintToString(c.Paths);
    }
}

// Three different pictures of one file name from two folders: each arrives
// under its own name, with its own thumbnail, and the page links each row to
// its own files; a rebuild of the same list gives the same names.
TEST_F(AlbumBuild, PhotosOfOneNameKeepTheirOwnFiles)
{
    testsupport::TempDir sources;
    ::CreateDirectoryW(sources.File(L"a").c_str(), nullptr);
    ::CreateDirectoryW(sources.File(L"b").c_str(), nullptr);
    struct Photo {
        std::wstring Path;
        int Width, Height;    // the picture
        int ThumbW, ThumbH;   // its thumbnail in the 10 x 10 box
        const char* Name;     // its output name
    };
    const Photo photos[] = {
        {sources.File(L"a\\IMG_0001.JPG"), 30, 20, 10, 7, "IMG_0001.jpg"},
        {sources.File(L"b\\IMG_0001.jpg"), 20, 30, 7, 10, "IMG_0001_2.jpg"},
        {sources.File(L"b\\IMG_0001.png"), 24, 24, 10, 10, "IMG_0001_3.jpg"},
    };
    std::vector<TAlbumRow> rows;
    for (const Photo& p : photos) {
        MakePicture(p.Path, p.Width, p.Height);
        rows.push_back(Row(p.Path, L"0"));
    }
    settings.ColumnsNr = 3;
    host.Answer = IDYES;

    for (int build = 1; build <= 2; ++build) {
        SCOPED_TRACE(build);
        const TAlbumBuildResult result = BuildAlbum(input, rows, host);
        ASSERT_EQ(result.ImageCount, 3);
        EXPECT_EQ(FilesIn(Album(L"Images")), 3u);
        EXPECT_EQ(FilesIn(Album(L"Thumbnails")), 3u);
        const std::string page = ReadBytes(Album(L"index.html"));
        std::size_t at = 0;
        for (const Photo& p : photos) {
            SCOPED_TRACE(p.Name);
            const std::wstring name = classlib::Utf8ToWide(p.Name);
            const ImageInfo image = Inspect(Album(L"Images\\") + name);
            EXPECT_EQ(image.Width, p.Width);
            EXPECT_EQ(image.Height, p.Height);
            const ImageInfo thumb = Inspect(Album(L"Thumbnails\\tn_") + name);
            EXPECT_EQ(thumb.Width, p.ThumbW);
            EXPECT_EQ(thumb.Height, p.ThumbH);
            const std::string cell = std::string("href=\"Images/") + p.Name +
                                     "\" onClick=\"return vw.expand(this)\"><img src=\"Thumbnails/tn_" + p.Name +
                                     "\" width=\"" + std::to_string(p.ThumbW) + "\" height=\"" +
                                     std::to_string(p.ThumbH) + "\"";
            const std::size_t found = page.find(cell, at);
            ASSERT_NE(found, std::string::npos) << cell;
            at = found + cell.size();
        }
    }
    // The JPEG sources arrive byte for byte, each under its own name.
    EXPECT_EQ(ReadBytes(Album(L"Images\\IMG_0001.jpg")), ReadBytes(photos[0].Path));
    EXPECT_EQ(ReadBytes(Album(L"Images\\IMG_0001_2.jpg")), ReadBytes(photos[1].Path));
}

// Which writes of the album's picture files fail as a full disk does: the
// navigation pictures' (GIF bytes) or the photos'.
bool fullAtNavigation = false;
BOOL WINAPI FailAsFullDisk(HANDLE File, LPCVOID Data, DWORD Size, LPDWORD Written, LPOVERLAPPED Overlapped)
{
    const bool gif = Size >= 4 && std::memcmp(Data, "GIF8", 4) == 0;
    if (gif != fullAtNavigation) return ::WriteFile(File, Data, Size, Written, Overlapped);
    if (Written) *Written = 0;
    ::SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A full disk while the navigation pictures or the photos are written ends
// the build with a message that names the picture (not its passing name)
// and the system's reason; nothing of the build's is kept or named as
// another program's file, and nothing of it stays.
TEST_F(AlbumBuild, FullDiskNamesTheReason)
{
    album::SetOutputWriteCall(&FailAsFullDisk);
    const classlib::TOnExit restore([] {
        album::SetOutputWriteCall(nullptr);
        fullAtNavigation = false;
    });
    for (const bool navigation : {true, false}) {
        SCOPED_TRACE(navigation ? "navigation pictures" : "photos");
        fullAtNavigation = navigation;
        host = RecordingHost();
        std::vector<TAlbumRow> rows = {Row(Fixture(L"album", L"drawing.png"), L"0")};
        std::wstring message;
        try {
            BuildAlbum(input, rows, host);
        } catch (const classlib::Exception& e) {
            message = e.Message();
        }
        const std::wstring reason = classlib::SysErrorMessage(ERROR_DISK_FULL);
        ASSERT_FALSE(reason.empty());
        EXPECT_NE(message.find(reason), std::wstring::npos) << testing::PrintToString(message);
        EXPECT_NE(message.find(navigation ? L"first.gif\"" : L"drawing.jpg\""), std::wstring::npos)
            << testing::PrintToString(message);
        EXPECT_EQ(message.find(L".part"), std::wstring::npos) << testing::PrintToString(message);
        EXPECT_EQ(message.find(L"velmo-part"), std::wstring::npos) << testing::PrintToString(message);
        EXPECT_TRUE(host.Messages.empty()) << "files named: " << testing::PrintToString(host.Messages[0].first);
        EXPECT_EQ(albumtest::NamesIn(out.Path()), std::vector<std::wstring>{}) << "the build left files";
    }
}

// An existing album: "No" leaves it untouched and gives the album name the
// focus; "Yes" builds over it. The question names the album wherever the
// text says "%f1", in any case.
TEST_F(AlbumBuild, OverwriteQuestion)
{
    std::vector<TAlbumRow> first = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0")};
    host.Answer = IDYES;
    ASSERT_EQ(BuildAlbum(input, first, host).Outcome, TAlbumBuildOutcome::Completed);
    ASSERT_EQ(host.Messages.size(), 1u) << "a question before the first build";
    const std::string oldPage = ReadBytes(Album(L"index.html"));
    host = RecordingHost();
    ASSERT_NO_FATAL_FAILURE(UseTranslation("priLangId=07\r\nmsgAlbumExist=Replace %F1 (%f1)?\r\n"));
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};

    host.Answer = IDNO;
    TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Declined);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first, L"Replace Album1 (Album1)?");
    EXPECT_EQ(host.Messages[0].second, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(host.Focus, 1);
    EXPECT_EQ(host.Log, "DHR") << "locked while the start prepares and asks";
    EXPECT_EQ(ReadBytes(Album(L"index.html")), oldPage);
    EXPECT_FALSE(FileExists(Album(L"Images\\rgb8.jpg")));
    EXPECT_TRUE(FileExists(Album(L"Images\\baseline.jpg")));

    host = RecordingHost();
    host.Answer = IDYES;
    result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 1);
    EXPECT_EQ(host.Focus, 0);
    EXPECT_NE(ReadBytes(Album(L"index.html")).find("tn_rgb8.jpg"), std::string::npos);
}

// While the start claims the names of thousands of rows the window is
// locked and served; Esc then ends the build before any question: the
// message says so, no claimed name or work folder is left, no row is
// marked, and the window is given back.
TEST_F(AlbumBuild, CancelWhileTheStartClaimsNamesLeavesNothing)
{
    std::vector<TAlbumRow> rows(3000, Row(Fixture(L"io\\png", L"rgb8.png"), L"0"));
    std::string logWhenServed;
    host.OnMessages = [&] {
        if (!logWhenServed.empty()) return;
        logWhenServed = host.Log;
        host.CancelRequested = 1;
    };
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(logWhenServed, "D") << "served only once locked";
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Cancelled);
    EXPECT_EQ(result.ImageCount, 0);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first, L"The build was cancelled. No album \"Album1\" was written, and nothing of "
                                      L"this build was left in the album folder.");
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    EXPECT_FALSE(FileExists(Album()));
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const TAlbumRow& r) { return r.Checked; }));
    EXPECT_TRUE(host.DoneReports.empty()) << "no picture was worked on";
    EXPECT_EQ(host.CancelRequested, 0);
    EXPECT_EQ(host.Log, "DHR");
}

// Cancel during the first image's turn: that image is finished, the loop
// stops before the next one; nothing reaches the album folder, the message
// says so; no browser; the flag is cleared and the window restored.
TEST_F(AlbumBuild, CancelStopsBeforeNextImage)
{
    std::vector<TAlbumRow> rows = {
        Row(Fixture(L"io\\png", L"rgb8.png"), L"0"),
        Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0"),
        Row(Fixture(L"io\\jpeg", L"rgb.jpg"), L"0"),
    };
    host.Rows = &rows;
    host.CancelDuringImage = 1;
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Cancelled);
    EXPECT_EQ(result.ImageCount, 1);
    EXPECT_EQ(result.PageCount, 0);
    EXPECT_FALSE(FileExists(Album()));
    ASSERT_TRUE(BuildWorkersEnded());
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    EXPECT_EQ(rows[0].SubItems[1], L"1");
    EXPECT_TRUE(rows[0].Checked);
    EXPECT_FALSE(rows[1].Checked);
    EXPECT_EQ(rows[1].SubItems[1], L"");
    EXPECT_EQ(host.DoneOf, 3);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first, L"The build was cancelled. No album \"Album1\" was written, and nothing of "
                                      L"this build was left in the album folder.");
    EXPECT_TRUE(host.Opened.empty());
    EXPECT_EQ(host.CancelRequested, 0);
    EXPECT_EQ(host.Log, "DSHR");

    // Over an existing album: the album stays as it was, and the message
    // says so.
    host = RecordingHost();
    host.Answer = IDYES;
    host.Rows = &rows;
    host.CancelDuringImage = 2;
    ::CreateDirectoryW(Album().c_str(), nullptr);
    ::CreateDirectoryW(Album(L"Images").c_str(), nullptr);
    const std::string oldPage = "<img src=\"Images/rgb8.jpg\">";
    WriteBytes(Album(L"index.html"), oldPage);
    WriteBytes(Album(L"Images\\rgb8.jpg"), "old image");
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Cancelled);
    ASSERT_EQ(host.Messages.size(), 2u);
    EXPECT_EQ(host.Messages[1].first,
              L"The build was cancelled. The album \"Album1\" was left as it was before: nothing of this build "
              L"was written into it.");
    EXPECT_EQ(ReadBytes(Album(L"index.html")), oldPage);
    EXPECT_EQ(ReadBytes(Album(L"Images\\rgb8.jpg")), "old image");
    EXPECT_FALSE(FileExists(Album(L"first.gif")));
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
}

// A folder with no record of an earlier build holds the user's own page,
// photos, notes and a folder: a page naming files is no proof that a build
// wrote them. The question names the one file the build writes over (the
// user's index.html); No leaves everything; after Yes only that file is
// replaced and everything the page links stays. The next build (now with
// a record) asks the plain question and keeps the user's files again.
TEST_F(AlbumBuild, HandMadePageAndTheFilesItLinksStay)
{
    ::CreateDirectoryW(Album().c_str(), nullptr);
    ::CreateDirectoryW(Album(L"photos").c_str(), nullptr);
    ::CreateDirectoryW(Album(L"Images").c_str(), nullptr);
    std::string page = "<a href=\"notes.txt\">notes</a><a href=\"photos/a.jpg\">a</a>"
                       "<a href=\"Images/my%20trip%C3%A9.jpg\">mine</a><a href=\"index7.html\">more</a>";
    std::vector<std::pair<std::wstring, std::string>> users = {
        {L"notes.txt", "the user's notes"},
        {L"photos\\a.jpg", "photo a"},
        {L"Images\\my trip\u00E9.jpg", "named percent-encoded"},
        {L"index7.html", "<img src=\"IMG_0001.jpg\">"},
    };
    for (int i = 1; i <= 5; ++i) {
        const std::wstring name = L"IMG_000" + std::to_wstring(i) + L".jpg";
        users.emplace_back(name, "photo " + std::to_string(i));
        page += "<img src=\"" + classlib::WideToUtf8(name) + "\">";
    }
    for (const auto& [name, bytes] : users) WriteBytes(Album(name), bytes);
    WriteBytes(Album(L"index.html"), page);
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};

    host.Answer = IDNO;
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Declined);
    ASSERT_EQ(host.Messages.size(), 1u);
    const std::wstring question = host.Messages[0].first;
    EXPECT_NE(question.find(L"following files in it (1)"), std::wstring::npos) << testing::PrintToString(question);
    EXPECT_NE(question.find(Album(L"index.html")), std::wstring::npos) << testing::PrintToString(question);
    EXPECT_EQ(question.find(L"IMG_0001"), std::wstring::npos) << testing::PrintToString(question);
    EXPECT_EQ(ReadBytes(Album(L"index.html")), page);

    host = RecordingHost();
    host.Answer = IDYES;
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_NE(ReadBytes(Album(L"index.html")).find("tn_rgb8.jpg"), std::string::npos);
    EXPECT_TRUE(FileExists(Album(L"Images\\rgb8.jpg")));
    for (const auto& [name, bytes] : users) EXPECT_EQ(ReadBytes(Album(name)), bytes) << testing::PrintToString(name);

    host = RecordingHost();
    host.Answer = IDYES;
    rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0")};
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    ASSERT_GE(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first, L"Album \"Album1\" already exists. Overwrite?");
    EXPECT_FALSE(FileExists(Album(L"Images\\rgb8.jpg")));
    EXPECT_TRUE(FileExists(Album(L"Images\\baseline.jpg")));
    for (const auto& [name, bytes] : users) EXPECT_EQ(ReadBytes(Album(name)), bytes) << testing::PrintToString(name);
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old")));
}

// Files the user put into the album's own folders stay through every
// build: the build asks before it writes into a folder holding album items
// (here only "Images", no page), then writes beside the user's files, a
// rebuild replaces only what a build wrote, and a new file whose name a
// user's file already has stops the build before anything is written.
TEST_F(AlbumBuild, UsersFilesInTheAlbumFoldersStay)
{
    ::CreateDirectoryW(Album().c_str(), nullptr);
    ::CreateDirectoryW(Album(L"Images").c_str(), nullptr);
    WriteBytes(Album(L"Images\\my-original.jpg"), "the user's photo");
    WriteBytes(Album(L"Images\\notes.txt"), "the user's notes");
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};

    host.Answer = IDNO;
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Declined);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_NE(host.Messages[0].first.find(L"\"Album1\" already holds album files"), std::wstring::npos);
    EXPECT_EQ(host.Messages[0].second, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_FALSE(FileExists(Album(L"index.html")));

    host = RecordingHost();
    host.Answer = IDYES;
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_TRUE(FileExists(Album(L"Images\\rgb8.jpg")));
    EXPECT_EQ(ReadBytes(Album(L"Images\\my-original.jpg")), "the user's photo");
    EXPECT_EQ(ReadBytes(Album(L"Images\\notes.txt")), "the user's notes");

    // The rebuild with another picture: the first build's picture goes.
    host = RecordingHost();
    host.Answer = IDYES;
    rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0")};
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_FALSE(FileExists(Album(L"Images\\rgb8.jpg")));
    EXPECT_TRUE(FileExists(Album(L"Images\\baseline.jpg")));
    EXPECT_EQ(ReadBytes(Album(L"Images\\my-original.jpg")), "the user's photo");
    EXPECT_EQ(ReadBytes(Album(L"Images\\notes.txt")), "the user's notes");
    const std::string page = ReadBytes(Album(L"index.html"));

    // A picture whose copy would take the user's photo's name.
    testsupport::TempDir sources;
    ::CopyFileW(Fixture(L"io\\png", L"rgb8.png").c_str(), sources.File(L"my-original.png").c_str(), FALSE);
    host = RecordingHost();
    host.Answer = IDYES;
    rows = {Row(sources.File(L"my-original.png"), L"0")};
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::FilesInTheWay);
    ASSERT_EQ(host.Messages.size(), 2u);
    EXPECT_NE(host.Messages[1].first.find(L"not written by an album build"), std::wstring::npos);
    EXPECT_NE(host.Messages[1].first.find(Album(L"Images\\my-original.jpg")), std::wstring::npos);
    EXPECT_EQ(host.Log, "DHR") << "locked while the start prepares and asks";
    EXPECT_EQ(ReadBytes(Album(L"Images\\my-original.jpg")), "the user's photo");
    EXPECT_EQ(ReadBytes(Album(L"index.html")), page);
    EXPECT_TRUE(FileExists(Album(L"Images\\baseline.jpg")));
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
}

// The end of the build (the pages, putting the album in place) runs beside
// the window thread, which serves messages meanwhile. Esc before the swap
// of the album folder begins stops the build with the previous album whole
// and nothing of the new one left; once the swap has begun it runs to its
// end, and the host and the status text say that it can no longer be
// cancelled. Files another program writes into "Images" as the swap begins
// stay the user's: back in their place, or, where the new album took the
// name, kept beside the album and named in the closing message.
TEST_F(AlbumBuild, PuttingInPlaceRunsBesideTheWindowAndEscStopsItUntilTheSwap)
{
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
    ASSERT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    const std::string oldPage = ReadBytes(Album(L"index.html"));
    const DWORD window = ::GetCurrentThreadId();
    struct TCase {
        int EscAfterStep;  // of the swap (-1: its plan made, 0: its journal written)
        TAlbumBuildOutcome Outcome;
    };
    for (const TCase c : {TCase{-1, TAlbumBuildOutcome::Cancelled}, TCase{0, TAlbumBuildOutcome::Completed}}) {
        SCOPED_TRACE(c.EscAfterStep);
        host = RecordingHost();
        host.Answer = IDYES;
        std::atomic<bool> esc{false}, seen{false};
        std::atomic<DWORD> publisher{0};
        host.OnMessages = [&] {
            if (esc && !seen) {
                host.CancelRequested = 1;
                seen = true;
            }
        };
        album::TAlbumStaging::StopAfterStep = [&](int Step) {
            if (Step == -1) publisher = ::GetCurrentThreadId();
            if (Step == 0) {
                WriteBytes(Album(L"Images\\mine.txt"), "the user's text");
                WriteBytes(Album(L"Images\\baseline.jpg"), "the user's picture");
            }
            if (Step == c.EscAfterStep) {
                // Esc pressed now: served by the window thread.
                esc = true;
                for (int i = 0; i < 500 && !seen; ++i) ::Sleep(10);
                ::Sleep(100);
            }
            return false;
        };
        rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0")};
        TAlbumBuildOutcome outcome = TAlbumBuildOutcome::EmptyList;
        {
            const classlib::TOnExit reset([] { album::TAlbumStaging::StopAfterStep = nullptr; });
            outcome = BuildAlbum(input, rows, host).Outcome;
        }
        EXPECT_EQ(outcome, c.Outcome);
        EXPECT_TRUE(seen);
        EXPECT_NE(publisher.load(), 0u);
        EXPECT_NE(publisher.load(), window) << "the album was put in place on the window thread";
        ASSERT_FALSE(host.Messages.empty());
        const std::wstring& closing = host.Messages.back().first;
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-old")));
        EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-swap")));
        EXPECT_EQ(host.Log, "DSHR");
        if (c.Outcome == TAlbumBuildOutcome::Cancelled) {
            EXPECT_NE(closing.find(L"cancelled"), std::wstring::npos) << testing::PrintToString(closing);
            EXPECT_EQ(ReadBytes(Album(L"index.html")), oldPage);
            EXPECT_TRUE(FileExists(Album(L"Images\\rgb8.jpg")));
            EXPECT_FALSE(FileExists(Album(L"Images\\baseline.jpg")));
            EXPECT_EQ(std::count(host.Cancellable.begin(), host.Cancellable.end(), false), 0);
            continue;
        }
        EXPECT_NE(closing.find(L"successfully created"), std::wstring::npos) << testing::PrintToString(closing);
        EXPECT_NE(ReadBytes(Album(L"index.html")).find("Images/baseline.jpg"), std::string::npos);
        EXPECT_FALSE(FileExists(Album(L"Images\\rgb8.jpg")));
        EXPECT_NE(ReadBytes(Album(L"Images\\baseline.jpg")), "the user's picture");
        EXPECT_EQ(ReadBytes(Album(L"Images\\mine.txt")), "the user's text");
        const std::wstring kept = out.File(L"Album1.velmo-kept\\Images\\baseline.jpg");
        EXPECT_EQ(ReadBytes(kept), "the user's picture");
        EXPECT_NE(closing.find(kept), std::wstring::npos) << testing::PrintToString(closing);
        EXPECT_EQ(host.Messages.back().second, static_cast<UINT>(MB_OK | MB_ICONWARNING));
        EXPECT_EQ(host.Cancellable, (std::vector<bool>{false, true}));
        EXPECT_NE(std::find(host.Status.begin(), host.Status.end(),
                            album::TTranslation().Text(L"msgPublishing")),
                  host.Status.end());
    }
}

// While another build holds the album's work folder, a build is told so and
// touches nothing of it; once that build is gone the album is built.
TEST_F(AlbumBuild, SecondBuildOfOneAlbumIsKeptOut)
{
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
    {
        album::TAlbumStaging other(Album());
        ASSERT_EQ(other.Create(), album::TStagingState::Ready);
        other.Write(L"index.html", "the other build's page");
        EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Busy);
        ASSERT_EQ(host.Messages.size(), 1u);
        EXPECT_NE(host.Messages[0].first.find(L"Another copy of the program is building"), std::wstring::npos);
        EXPECT_EQ(host.Log, "DHR") << "locked while the start prepares and asks";
        EXPECT_EQ(ReadBytes(other.WorkPath() + L"index.html"), "the other build's page");
        EXPECT_FALSE(FileExists(Album()));
    }
    host = RecordingHost();
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_NE(ReadBytes(Album(L"index.html")).find("tn_rgb8.jpg"), std::string::npos);
}

// A build killed after any step of putting its album in place (the stop
// hook stands for the kill) is completed by the next build before it asks
// anything: the album folder then holds the whole new album, nothing of the
// previous one, and the user's file.
TEST_F(AlbumBuild, BuildKilledWhilePublishingIsCompletedByTheNextBuild)
{
    bool finished = false;
    for (int stop = -1; !finished && stop < 100; ++stop) {
        SCOPED_TRACE(stop);
        testsupport::TempDir folder;
        input.AlbumFolder = folder.Path();
        const std::wstring album = folder.File(L"Album1\\");
        host = RecordingHost();
        std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
        ASSERT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
        WriteBytes(album + L"notes.txt", "the user's notes");

        host = RecordingHost();
        host.Answer = IDYES;
        rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0"), Row(Fixture(L"io\\jpeg", L"rgb.jpg"), L"0")};
        album::TAlbumStaging::StopAfterStep = [stop](int Step) { return Step == stop; };
        try {
            finished = BuildAlbum(input, rows, host).Outcome == TAlbumBuildOutcome::Completed;
        } catch (const classlib::EAbort&) {
        }
        album::TAlbumStaging::StopAfterStep = nullptr;

        host = RecordingHost();
        host.Answer = IDNO;
        EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Declined);
        const std::string page = ReadBytes(album + L"index.html");
        EXPECT_NE(page.find("Images/baseline.jpg"), std::string::npos);
        EXPECT_NE(page.find("Images/rgb.jpg"), std::string::npos);
        for (const wchar_t* name : {L"Images\\baseline.jpg", L"Images\\rgb.jpg", L"Thumbnails\\tn_rgb.jpg",
                                    L"viewer\\viewer.js", L"next_d.gif"})
            EXPECT_TRUE(FileExists(album + name)) << testing::PrintToString(std::wstring(name));
        EXPECT_FALSE(FileExists(album + L"Images\\rgb8.jpg"));
        EXPECT_FALSE(FileExists(album + L"Thumbnails\\tn_rgb8.jpg"));
        EXPECT_EQ(ReadBytes(album + L"notes.txt"), "the user's notes");
        EXPECT_FALSE(FileExists(folder.File(L"Album1.velmo-old")));
        EXPECT_FALSE(FileExists(folder.File(L"Album1.velmo-swap")));
    }
    EXPECT_TRUE(finished) << "the build never ran to its end";
}

// Beside the album a helper folder holds a file of the user's that an
// earlier swap could not move, named in the folder's mark; a build's start
// moves it into a kept folder. However the build ends (the album put in
// place, the question about the album answered No, the viewer missing, a
// navigation picture missing, which raises), one message names the file
// where it is kept.
TEST_F(AlbumBuild, TheUsersFilesTheStartMovesAreNamedHoweverTheBuildEnds)
{
    enum TEnd { Placed, Declined, ViewerMissing, Raised };
    const struct {
        const char* Name;
        TEnd End;
    } cases[] = {{"placed", Placed}, {"declined", Declined}, {"viewer missing", ViewerMissing}, {"raised", Raised}};
    const std::wstring viewer = program.Dir.Path() + L"\\viewer", next = program.Dir.Path() + L"\\GIFs\\next.gif";
    const std::string nextGif = ReadBytes(next);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TempDir folder;
        input.AlbumFolder = folder.Path();
        host = RecordingHost();
        host.Answer = IDYES;
        std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
        ASSERT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
        const std::wstring helper = folder.File(L"Album1.velmo-old\\");
        ASSERT_EQ(album::staging::MakeOwnFolder(helper), 0u);
        WriteBytes(helper + L"first.gif", "the user's navigation picture");
        WriteBytes(helper + L"velmo-users-files.txt", "first.gif\r\n:end\r\n");

        host = RecordingHost();
        host.Answer = c.End == Declined ? IDNO : IDYES;
        if (c.End == ViewerMissing) ASSERT_TRUE(::MoveFileW(viewer.c_str(), (viewer + L"_away").c_str()));
        if (c.End == Raised) ASSERT_TRUE(::DeleteFileW(next.c_str()));
        const classlib::TOnExit restore([&] {
            ::MoveFileW((viewer + L"_away").c_str(), viewer.c_str());
            if (!FileExists(next)) WriteBytes(next, nextGif);
        });
        rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0")};
        if (c.End == Raised) {
            EXPECT_THROW(BuildAlbum(input, rows, host), classlib::Exception);
        } else {
            const TAlbumBuildOutcome outcome = BuildAlbum(input, rows, host).Outcome;
            EXPECT_EQ(outcome, c.End == Placed     ? TAlbumBuildOutcome::Completed
                               : c.End == Declined ? TAlbumBuildOutcome::Declined
                                                   : TAlbumBuildOutcome::FilesMissing);
        }
        const std::wstring kept = folder.File(L"Album1.velmo-kept\\first.gif");
        EXPECT_EQ(ReadBytes(kept), "the user's navigation picture");
        EXPECT_FALSE(FileExists(helper));
        int naming = 0;
        for (const auto& [text, flags] : host.Messages)
            if (text.find(L"\r\n" + kept) != std::wstring::npos) {
                ++naming;
                EXPECT_EQ(flags & MB_ICONMASK, static_cast<UINT>(c.End == ViewerMissing ? MB_ICONERROR : MB_ICONWARNING));
            }
        EXPECT_EQ(naming, 1);
    }
}

// An album folder of 262 characters: every file the pages need arrives,
// the viewer's included, through the long-path forms.
TEST_F(AlbumBuild, LongAlbumPathGetsTheWholeAlbum)
{
    std::wstring folder = out.Path() + L"\\";
    folder += std::wstring(262 - folder.size(), L'L');
    ASSERT_EQ(folder.size(), 262u);
    ASSERT_TRUE(::CreateDirectoryW(album::ExtendedPath(folder).c_str(), nullptr));
    input.AlbumFolder = folder;
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first.rfind(L"HTML Album has been successfully created!\r\nPictures in the album: 1. ", 0),
              0u);
    const std::wstring album = folder + L"\\Album1\\";
    for (const wchar_t* name : {L"index.html", L"viewer\\viewer.js", L"viewer\\img\\close.txt", L"first.gif",
                                L"last_d.gif", L"Images\\rgb8.jpg", L"Thumbnails\\tn_rgb8.jpg"})
        EXPECT_TRUE(FileExists(album::ExtendedPath(album + name))) << testing::PrintToString(std::wstring(name));
    EXPECT_EQ(ReadBytes(album::ExtendedPath(album + L"viewer\\viewer.js")), "// viewer\r\n");
    EXPECT_FALSE(FileExists(album::ExtendedPath(folder + L"\\Album1.velmo-new")));
}

// The ways a build ends early without images: an empty list, an album
// folder that can't be written.
TEST_F(AlbumBuild, EarlyEnds)
{
    std::vector<TAlbumRow> none;
    EXPECT_EQ(BuildAlbum(input, none, host).Outcome, TAlbumBuildOutcome::EmptyList);
    EXPECT_FALSE(FileExists(Album()));
    EXPECT_TRUE(host.Messages.empty());

    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};

    // The album's folder name is taken by a file: nothing can be written.
    WriteBytes(out.File(L"Album1"), "a file");
    const int focus = host.Focus;
    TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::NotWritable);
    ASSERT_EQ(host.Messages.size(), 1u);
    // The message names the file as a file (not a folder that can't be
    // written), and the album name is where the user goes next.
    EXPECT_EQ(host.Messages[0].first,
              L"The album cannot be built: \"" + out.File(L"Album1") +
                  L"\" is a file, and the album needs a folder of that name there. The file was left as it is. "
                  L"Rename or move it (or choose another album name), then press Start again.");
    EXPECT_EQ(host.Messages[0].second, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(host.Focus, focus + 1);
    EXPECT_EQ(host.Log, "DHR") << "locked while the start prepares and asks";
    EXPECT_FALSE(rows[0].Checked);
    EXPECT_EQ(ReadBytes(out.File(L"Album1")), "a file");
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    ::DeleteFileW(out.File(L"Album1").c_str());
}

// An album name with no room for the program's folder names beside the
// album is refused before anything is written, with its length: the name
// itself, one unbroken line, would widen the message past the screen.
TEST_F(AlbumBuild, AlbumNameTooLongIsRefusedWithItsLength)
{
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
    input.AlbumName = std::wstring(250, L'L');
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::NameRefused);
    ASSERT_EQ(host.Messages.size(), 1u);
    const std::wstring& message = host.Messages[0].first;
    EXPECT_EQ(message.rfind(L"The album name has 250 characters; an album name may have at most 240 ", 0), 0u)
        << classlib::WideToUtf8(message);
    EXPECT_EQ(message.find(input.AlbumName), std::wstring::npos);
    EXPECT_EQ(host.Messages[0].second, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_TRUE(album::FilesBelow(out.Path()).empty());

    // The longest name allowed is built; built again, the question whether
    // to replace it names it cut in its middle, so that the box stays as
    // wide as the screen allows, its question in sight.
    host.Messages.clear();
    input.AlbumName = std::wstring(album::kLongestAlbumName, L'L');
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed)
        << testing::PrintToString(host.Messages);
    host.Messages.clear();
    host.Answer = IDNO;
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Declined);
    ASSERT_EQ(host.Messages.size(), 1u);
    const std::wstring& question = host.Messages[0].first;
    const std::wstring cut = std::wstring(18, L'L') + L"..." + std::wstring(19, L'L');
    EXPECT_EQ(question, L"Album \"" + cut + L"\" already exists. Overwrite?") << classlib::WideToUtf8(question);
}

// An album folder several levels of which do not exist yet is made whole.
// Where a level can't be made because a file stands in the place of the
// folder itself or of a level above it, the message names that file as a
// file, not as a folder that "does not exist" and "already exists"; and
// nothing is written.
TEST_F(AlbumBuild, MissingLevelsOfTheAlbumFolderAreMadeOrNamed)
{
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
    input.AlbumFolder = out.File(L"one\\two\\three");
    TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_TRUE(FileExists(out.File(L"one\\two\\three\\Album1\\index.html")));
    EXPECT_EQ(host.Messages.size(), 1u) << "only the success message";

    host.Messages.clear();
    host.Log.clear();
    WriteBytes(out.File(L"file"), "a file");
    input.AlbumFolder = out.File(L"file\\four\\five");
    result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::NotWritable);
    ASSERT_EQ(host.Messages.size(), 1u);
    const std::wstring isFile = L"The album folder could not be made: \"" + out.File(L"file") +
                                L"\" is a file, not a folder. Choose another folder under \"Album folder:\" (or "
                                L"rename or move that file), then press Start again.";
    EXPECT_EQ(host.Messages[0].first, isFile);
    EXPECT_EQ(host.Messages[0].second, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_EQ(ReadBytes(out.File(L"file")), "a file");
    EXPECT_EQ(host.Log, "DHR") << "locked while the start prepares and asks";

    // The album folder field names the file itself: the message says that
    // this is a file, not that the album can't be written.
    host.Messages.clear();
    input.AlbumFolder = out.File(L"file");
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::NotWritable);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first, isFile);
    EXPECT_EQ(ReadBytes(out.File(L"file")), "a file");
    EXPECT_FALSE(FileExists(out.File(L"file.velmo-new")));
}

// An album folder behind a link that leads in a loop (made on the host's
// side, where Wine sees a name it can neither resolve nor make a folder
// under): the message names the loop, not a file that already exists.
TEST_F(AlbumBuild, AlbumFolderBehindALinkLoopIsNamed)
{
    const std::wstring link = out.File(L"loop");
    ASSERT_TRUE(testsupport::MakeLinkLoop(link));
    const classlib::TOnExit unlink([&] { testsupport::RemoveLinkLoop(link); });
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
    input.AlbumFolder = out.File(L"loop\\deeper");
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::NotWritable);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first.rfind(L"The album folder could not be made: the folder \"" + link +
                                               L"\" does not exist and could not be created. The name is a link "
                                               L"that leads back to itself in a loop, or to nothing.",
                                           0),
              0u)
        << classlib::WideToUtf8(host.Messages[0].first);
}

// A picture another program rewrites while the build reads it (the file
// made at its full size first, its bytes still being written when the
// build looks again) is skipped as a file that changed while it was read,
// not as one of a type the program does not read.
TEST_F(AlbumBuild, PictureRewrittenWhileReadIsSkippedAsChanged)
{
    testsupport::TempDir sources;
    const std::string jpeg = ReadBytes(Fixture(L"io\\jpeg", L"baseline.jpg"));
    WriteBytes(sources.File(L"rewritten.jpg"), std::string(jpeg.size(), '\0'));
    std::vector<TAlbumRow> rows = {Row(sources.File(L"rewritten.jpg"), L"0")};
    for (int i = 0; i < 3; ++i) rows.push_back(Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0"));
    bool rewritten = false;
    // Rewritten once its read is over: while the build holds the file, the
    // write is refused and tried again at the next messages.
    host.OnMessages = [&] {
        if (rewritten || host.DoneReports.empty() || host.DoneReports.back() < 1) return;
        const std::wstring file = sources.File(L"rewritten.jpg");
        WriteBytes(file, std::string(jpeg.size() / 2, '\0'));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        rewritten = ::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) &&
                    data.nFileSizeLow == jpeg.size() / 2;
    };
    ASSERT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    ASSERT_TRUE(rewritten);
    EXPECT_FALSE(rows[0].Checked);
    EXPECT_EQ(rows[0].SkipReason, album::TTranslation().Text(L"strFileChanged"));
    EXPECT_EQ(rows[0].SkipReason.rfind(L"the file changed while it was being read", 0), 0u)
        << classlib::WideToUtf8(rows[0].SkipReason);

    // The same file left as it was read keeps the reason of what it holds.
    RecordingHost again;
    input.AlbumName = L"Album2";
    ASSERT_EQ(BuildAlbum(input, rows, again).Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(rows[0].SkipReason, album::TTranslation().Text(L"strTypeNotRead"));
}

// What the output write hook below does to the source of a build, once,
// when the build first writes a photo's file.
struct SourceMeddling {
    std::wstring Source;     // the picture's file
    std::wstring Other;      // a file that replaces it, or "" to stamp it a day later
    std::atomic<bool> Tried{false};
    std::atomic<bool> Done{false};
} meddling;

// Writes as ::WriteFile does; the build's first write of a photo's file (of
// a build of one worker: the first photo's thumbnail, made from the decoded
// picture before a byte copy of the picture is written; the navigation
// pictures, GIF bytes, come before it) replaces the picture's file by
// another one, or stamps it a day later (what an attribute-only open may do
// whatever the file's sharing).
BOOL WINAPI MeddleThenWrite(HANDLE File, LPCVOID Data, DWORD Size, LPDWORD Written, LPOVERLAPPED Overlapped)
{
    const bool gif = Size >= 4 && std::memcmp(Data, "GIF8", 4) == 0;
    if (!gif && !meddling.Tried.exchange(true)) {
        if (!meddling.Other.empty()) {
            meddling.Done =
                ::MoveFileExW(meddling.Other.c_str(), meddling.Source.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        } else {
            HANDLE source = ::CreateFileW(meddling.Source.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          0, nullptr);
            FILETIME written{};
            if (source != INVALID_HANDLE_VALUE && ::GetFileTime(source, nullptr, nullptr, &written)) {
                ULARGE_INTEGER t{{written.dwLowDateTime, written.dwHighDateTime}};
                t.QuadPart += 864000000000ULL;  // a day
                written = {t.LowPart, t.HighPart};
                meddling.Done = ::SetFileTime(source, nullptr, nullptr, &written) != 0;
            }
            if (source != INVALID_HANDLE_VALUE) ::CloseHandle(source);
        }
    }
    return ::WriteFile(File, Data, Size, Written, Overlapped);
}

// A JPEG copied byte for byte (resizing off, no turn) whose file another
// program replaces or touches after it was decoded, before its copy is
// written, kept in memory or (as a file too large to keep) read by its
// decoder from the file: what is published is what was read. Replacing the
// file is refused while the build holds it, and the album gets the picture
// as it was read, its thumbnail alike; a file changed all the same is left
// out whole and the closing message names it as changed, never counting it.
TEST_F(AlbumBuild, PictureSwappedDuringItsTurnIsPublishedAsRead)
{
    const std::string original = ReadBytes(Fixture(L"io\\jpeg", L"baseline.jpg"));
    const std::string other = ReadBytes(Fixture(L"io\\jpeg", L"rgb.jpg"));
    ASSERT_NE(original, other);
    struct Case {
        const char* Name;
        bool Replace;    // replaced by another file, else stamped a day later
        bool Buffered;   // the file's bytes kept in memory
    };
    for (const Case c : {Case{"replaced, kept", true, true}, Case{"replaced, read from the file", true, false},
                         Case{"stamped, read from the file", false, false}}) {
        SCOPED_TRACE(c.Name);
        testsupport::TempDir sources;
        const std::wstring photo = sources.File(L"photo.jpg");
        WriteBytes(photo, original);
        WriteBytes(sources.File(L"other.jpg"), other);
        meddling.Source = photo;
        meddling.Other = c.Replace ? sources.File(L"other.jpg") : L"";
        meddling.Tried = false;
        meddling.Done = false;
        album::SetOutputWriteCall(&MeddleThenWrite);
        album::SetMostBufferedBytes(c.Buffered ? -1 : 0);
        const classlib::TOnExit restore([] {
            album::SetOutputWriteCall(nullptr);
            album::SetMostBufferedBytes(-1);
        });
        std::vector<TAlbumRow> rows = {Row(photo, L"0"), Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
        RecordingHost built;
        input.MostWorkers = 1;
        input.AlbumName = std::wstring(L"Album-") + (c.Replace ? L"r" : L"s") + (c.Buffered ? L"k" : L"f");
        const std::wstring album = out.Path() + L"\\" + input.AlbumName + L"\\";
        const TAlbumBuildResult result = BuildAlbum(input, rows, built);
        ASSERT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
        ASSERT_TRUE(meddling.Tried);
        // Never the other file's picture under the photo's name.
        if (FileExists(album + L"Images\\photo.jpg")) {
            EXPECT_NE(ReadBytes(album + L"Images\\photo.jpg"), other);
        }
        ASSERT_EQ(built.Messages.size(), 1u);
        if (!meddling.Done) {
            // The file could not be touched: the album holds it as it was read.
            EXPECT_TRUE(c.Replace) << "stamping is never refused";
            EXPECT_EQ(ReadBytes(photo), original);
            EXPECT_EQ(result.ImageCount, 2);
            EXPECT_TRUE(rows[0].Checked);
            EXPECT_EQ(ReadBytes(album + L"Images\\photo.jpg"), original);
            const ImageInfo thumb = Inspect(album + L"Thumbnails\\tn_photo.jpg");
            EXPECT_EQ(std::make_pair(thumb.Width, thumb.Height), std::make_pair(10, 7));
            EXPECT_EQ(built.Messages[0].second, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
            continue;
        }
        // Changed all the same: nothing of it in the album, named as changed.
        EXPECT_EQ(result.ImageCount, 1);
        EXPECT_FALSE(rows[0].Checked);
        EXPECT_TRUE(rows[1].Checked);
        EXPECT_EQ(rows[0].SkipReason, album::TTranslation().Text(L"strFileChanged"));
        EXPECT_FALSE(FileExists(album + L"Images\\photo.jpg"));
        EXPECT_FALSE(FileExists(album + L"Thumbnails\\tn_photo.jpg"));
        EXPECT_EQ(ReadBytes(album + L"index.html").find("photo.jpg"), std::string::npos);
        const std::wstring& message = built.Messages[0].first;
        EXPECT_NE(message.find(L"Pictures in the album: 1."), std::wstring::npos) << classlib::WideToUtf8(message);
        EXPECT_NE(message.find(album::ReportFileLine(photo, rows[0].SkipReason)), std::wstring::npos)
            << classlib::WideToUtf8(message);
        EXPECT_EQ(built.Messages[0].second, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    }
}

// What the turn hook below does to the folder of a photo during its turn:
// once its parameters are read, the folder is moved away and another folder
// put in its place, holding another photo of the same name; once its
// picture is decoded, the folder comes back.
struct FolderSwap {
    std::wstring Folder;  // the photo's folder
    std::string Other;    // the bytes of the other photo
    bool Away = false;
    bool Back = false;
} folderSwap;

void SwapFolderDuringTurn(const std::wstring& Path, int Step)
{
    if (Path.find(L"photo.jpg") == std::wstring::npos) return;
    const std::wstring away = folderSwap.Folder + L"-away";
    if (Step == 1 && !folderSwap.Away) {
        if (!::MoveFileW(folderSwap.Folder.c_str(), away.c_str())) return;
        folderSwap.Away = true;
        ::CreateDirectoryW(folderSwap.Folder.c_str(), nullptr);
        WriteBytes(folderSwap.Folder + L"\\photo.jpg", folderSwap.Other);
    } else if (Step == 2 && folderSwap.Away && !folderSwap.Back) {
        ::DeleteFileW((folderSwap.Folder + L"\\photo.jpg").c_str());
        ::RemoveDirectoryW(folderSwap.Folder.c_str());
        folderSwap.Back = ::MoveFileW(away.c_str(), folderSwap.Folder.c_str()) != 0;
    }
}

// A photo too large to keep in memory (here any: the bound is set to
// nothing), copied byte for byte, whose folder is swapped for one holding
// another photo of its name during its turn and swapped back before the
// turn ends: its picture and its thumbnail both come from the file the
// build holds, so the album shows the original in both (its thumbnail as a
// build without the swap makes it), never one photo's copy beside another's
// thumbnail.
TEST_F(AlbumBuild, ALargePhotoSwappedDuringItsTurnGivesPictureAndThumbnailFromOneFile)
{
    const std::string original = ReadBytes(Fixture(L"io\\jpeg", L"baseline.jpg"));
    const std::string other = ReadBytes(Fixture(L"io\\jpeg", L"rgb.jpg"));
    ASSERT_NE(original, other);
    testsupport::TempDir sources;
    folderSwap.Folder = sources.File(L"shots");
    folderSwap.Other = other;
    ASSERT_TRUE(::CreateDirectoryW(folderSwap.Folder.c_str(), nullptr));
    const std::wstring photo = folderSwap.Folder + L"\\photo.jpg";
    WriteBytes(photo, original);
    album::SetMostBufferedBytes(0);
    const classlib::TOnExit restore([] {
        album::SetPhotoTurnCall(nullptr);
        album::SetMostBufferedBytes(-1);
    });

    // The thumbnail of the photo as a build without the swap makes it.
    std::vector<TAlbumRow> reference = {Row(photo, L"0")};
    input.AlbumName = L"Reference";
    ASSERT_EQ(BuildAlbum(input, reference, host).Outcome, TAlbumBuildOutcome::Completed);
    const std::string thumbnail = ReadBytes(out.Path() + L"\\Reference\\Thumbnails\\tn_photo.jpg");
    ASSERT_FALSE(thumbnail.empty());

    album::SetPhotoTurnCall(&SwapFolderDuringTurn);
    std::vector<TAlbumRow> rows = {Row(photo, L"0")};
    RecordingHost built;
    input.AlbumName = L"Swapped";
    const TAlbumBuildResult result = BuildAlbum(input, rows, built);
    album::SetPhotoTurnCall(nullptr);
    if (!folderSwap.Away) GTEST_SKIP() << "the system refused to move a folder holding a file open";
    ASSERT_TRUE(folderSwap.Back);
    ASSERT_EQ(ReadBytes(photo), original);
    const std::wstring album = out.Path() + L"\\Swapped\\";
    if (rows[0].Checked) {
        ASSERT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
        EXPECT_EQ(ReadBytes(album + L"Images\\photo.jpg"), original);
        EXPECT_EQ(ReadBytes(album + L"Thumbnails\\tn_photo.jpg"), thumbnail)
            << "the thumbnail is not the photo's whose copy was published";
    } else {
        // Left out: named as changed while it was read, nothing of it published.
        EXPECT_EQ(rows[0].SkipReason, album::TTranslation().Text(L"strFileChanged"));
        EXPECT_FALSE(FileExists(album + L"Thumbnails\\tn_photo.jpg"));
    }
}

// The reason of a picture that could not be read comes from the
// translation, the system's reason after it: a file that is gone, one that
// another program holds locked, and a damaged picture (the reader's reason).
TEST_F(AlbumBuild, SkipReasonsComeFromTheTranslation)
{
    testsupport::TempDir sources;
    std::string lines = "priLangId=07\r\nstrFileMissing=fehlt\r\nstrFileNotOpened=gesperrt\r\n";
    for (const char* key : {"strReadUnreadable", "strReadNoReader", "strReadTruncated", "strReadBadHeader",
                            "strReadUnsupported", "strReadNoImage", "strReadTooLarge", "strReadMoreThanData",
                            "strReadCorrupt", "strReadOutOfMemory", "strReadStopped"})
        lines += std::string(key) + "=Lesefehler " + key + "\r\n";
    ASSERT_NO_FATAL_FAILURE(UseTranslation(lines));

    const std::string jpeg = ReadBytes(Fixture(L"io\\jpeg", L"baseline.jpg"));
    WriteBytes(sources.File(L"locked.jpg"), jpeg);
    WriteBytes(sources.File(L"cut.jpg"), jpeg.substr(0, 40));
    HANDLE lock = ::CreateFileW(sources.File(L"locked.jpg").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const classlib::TOnExit unlock([&] { ::CloseHandle(lock); });
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0"),
                                   Row(sources.File(L"gone.jpg"), L"0"), Row(sources.File(L"locked.jpg"), L"0"),
                                   Row(sources.File(L"cut.jpg"), L"0")};
    ASSERT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    const auto reason = [](DWORD Code) { return classlib::Trim(classlib::SysErrorMessage(Code)); };
    EXPECT_EQ(rows[1].SkipReason, L"fehlt: " + reason(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(rows[2].SkipReason, L"gesperrt: " + reason(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(rows[3].SkipReason.rfind(L"Lesefehler str", 0), 0u) << classlib::WideToUtf8(rows[3].SkipReason);
    for (const TAlbumRow& row : rows) EXPECT_EQ(row.SkipReason.find(L"Cannot"), std::wstring::npos);
}

// A listed file that holds no bytes is named the same way whether it is
// its worker's first photo or comes after another one (the worker then
// keeps a read buffer): a FIFO (made by the host system, which Windows
// cannot) with the system's reason for failing its read, an empty file as
// the reader finds it.
TEST_F(AlbumBuild, AFileOfNoBytesIsNamedAlikeWhateverItsWorkerReadBefore)
{
    testsupport::TempDir sources;
    const std::string folder = testsupport::HostFileName(sources.Path());
    if (folder.empty()) GTEST_SKIP() << "a FIFO needs the host system";
    const std::wstring pipe = sources.File(L"pipe.jpg"), empty = sources.File(L"empty.jpg");
    ASSERT_TRUE(testsupport::RunHostProgram(L"Z:\\usr\\bin\\mkfifo \"" + classlib::Utf8ToWide(folder) + L"/pipe.jpg\"", [&] {
        WIN32_FIND_DATAW found;
        const HANDLE search = ::FindFirstFileW(pipe.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        ::FindClose(search);
        return true;
    }));
    WriteBytes(empty, "");
    input.MostWorkers = 1;
    const std::wstring notRead = album::TTranslation().Text(L"strFileNotRead");
    for (const std::wstring& file : {pipe, empty}) {
        SCOPED_TRACE(classlib::WideToUtf8(file));
        std::vector<std::wstring> reasons;
        for (bool afterAnother : {false, true}) {
            testsupport::TempDir albums;
            input.AlbumFolder = albums.Path();
            std::vector<TAlbumRow> rows;
            if (afterAnother) rows.push_back(Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0"));
            rows.push_back(Row(file, L"0"));
            RecordingHost quiet;
            BuildAlbum(input, rows, quiet);
            reasons.push_back(rows.back().SkipReason);
        }
        EXPECT_EQ(reasons[0], reasons[1]);
        EXPECT_FALSE(reasons[1].empty());
        if (file == pipe) {
            EXPECT_EQ(reasons[1].rfind(notRead + L": ", 0), 0u) << classlib::WideToUtf8(reasons[1]);
            EXPECT_GT(reasons[1].size(), notRead.size() + 2) << "the system's reason follows";
        }
    }
}

// A file of the user's that appears where the album writes while its
// pictures are made (after the question about the album folder) keeps the
// album out, and the message names it in the session's language, not in
// the programmer's words of the failure.
TEST_F(AlbumBuild, FileAppearingDuringTheBuildIsNamedInTheTranslation)
{
    ASSERT_NO_FATAL_FAILURE(UseTranslation("priLangId=07\r\nmsgFilesInTheWay=Dateien im Weg:\r\n"));
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0")};
    bool placed = false;
    host.OnMessages = [&] {
        if (placed || host.Log.find('S') == std::string::npos) return;
        placed = true;
        ::CreateDirectoryW(Album().c_str(), nullptr);
        ::CreateDirectoryW(Album(L"Images").c_str(), nullptr);
        WriteBytes(Album(L"Images\\baseline.jpg"), "mine");
    };
    EXPECT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::NotPublished);
    ASSERT_TRUE(placed);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first, L"Dateien im Weg:\r\n" + Album(L"Images\\baseline.jpg"));
    EXPECT_EQ(ReadBytes(Album(L"Images\\baseline.jpg")), "mine");
    EXPECT_FALSE(FileExists(Album(L"index.html")));
}

// An empty album name builds straight into the album folder; a single image
// shows 99 on the counter, never 100. A viewer folder that cannot be copied
// ends the build with a message naming it, before anything is put in place.
TEST_F(AlbumBuild, EmptyNameSingleImageNoViewer)
{
    ProgramFolder bare(false);
    input.ProgramFolder = bare.Dir.Path();
    input.AlbumName.clear();
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"180")};
    TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::FilesMissing);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_NE(host.Messages[0].first.find(L"viewer could not be copied"), std::wstring::npos);
    EXPECT_NE(host.Messages[0].first.find(bare.Dir.Path() + L"\\viewer"), std::wstring::npos);
    EXPECT_EQ(host.Messages[0].second, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_FALSE(FileExists(out.File(L"index.html")));
    EXPECT_FALSE(FileExists(out.File(L"Images")));

    host = RecordingHost();
    input.ProgramFolder = program.Dir.Path();
    result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.AlbumPath, out.Path() + L"\\");
    EXPECT_TRUE(FileExists(out.File(L"index.html")));
    EXPECT_EQ(ReadBytes(out.File(L"viewer\\viewer.js")), "// viewer\r\n");
    const ImageInfo image = Inspect(out.File(L"Images\\baseline.jpg"));
    EXPECT_EQ(image.Width, 50);
    EXPECT_EQ(image.Height, 34);
    EXPECT_EQ(image.JPEGLumaDC, 5);
    EXPECT_EQ(host.DoneReports, (std::vector<int>{0, 1}));
    EXPECT_EQ(host.DoneOf, 1);
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_EQ(host.Messages[0].first, L"HTML Album has been successfully created!\r\nPictures in the album: 1. Album "
                                      L"folder: \"" + out.Path() + L"\\\".");
}

// Every kind of picture the toolkit reads is published, also those whose
// format units the program's own code never names (HD Photo is read through
// the platform's imaging component).
TEST_F(AlbumBuild, PicturesOfEveryInstalledFormatArePublished)
{
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\hdp", L"rgb24.wdp"), L"0"),
                                   Row(Fixture(L"io\\formats", L"ico.ico"), L"0")};
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    for (const TAlbumRow& row : rows) EXPECT_TRUE(row.Checked) << classlib::WideToUtf8(row.SkipReason);
    EXPECT_TRUE(FileExists(out.File(L"Album1\\Images\\rgb24.jpg")));
    EXPECT_TRUE(FileExists(out.File(L"Album1\\Images\\ico.jpg")));
}

// The corner of a picture that holds the green block MakePicture draws:
// 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; -1 when none or
// several do.
int GreenCorner(const std::wstring& FileName, int& Width, int& Height)
{
    imaging::TImgIO io(nullptr);
    io.LoadFromFile(FileName);
    imaging::TPxBitmap* image = io.GetCurrentBitmap();
    Width = image->GetWidth();
    Height = image->GetHeight();
    const POINT corners[] = {{2, 2}, {Width - 3, 2}, {2, Height - 3}, {Width - 3, Height - 3}};
    int found = -1;
    for (int i = 0; i < 4; ++i)
        if (image->GetPixelAsRGB(corners[i].x, corners[i].y).g > 0xB0) {
            if (found >= 0) return -1;
            found = i;
        }
    return found;
}

// A picture stored mirrored (EXIF orientations 2, 4, 5, 7) gets the turn of
// its orientation as rotation, and its album copy and thumbnail show it as
// the camera saw it, stating the normal orientation; never a byte copy that
// still says "mirrored". A TIFF page's own orientation, without an EXIF
// block, counts alike.
TEST_F(AlbumBuild, MirroredOrientationsAreUndoneInTheCopies)
{
    struct Case {
        int Orientation;
        const wchar_t* Rotation;  // what a new row gets
        int Width, Height;        // of the copy
        int Corner;               // where the block shows
    };
    const Case cases[] = {
        {2, L"0", 30, 20, 1},    // mirrored left to right
        {4, L"180", 30, 20, 2},  // mirrored top to bottom
        {5, L"90", 20, 30, 0},   // transposed
        {7, L"270", 20, 30, 3},  // transversed
        {6, L"270", 20, 30, 1},  // a plain turn stays a turn
    };
    for (bool resize : {false, true})
        for (const bool tiff : {false, true}) {
            settings.ResizeImg = resize;
            settings.MaxTh = 100;
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "orientation " << c.Orientation << (resize ? " resized" : "")
                                                << (tiff ? " TIFF" : ""));
                EXPECT_EQ(album::RotationOfOrientation(c.Orientation), c.Rotation);
                testsupport::TempDir sources;
                const std::wstring source = sources.File(L"m" + std::to_wstring(c.Orientation) + (tiff ? L".tif" : L".jpg"));
                {
                    imaging::TPxBitmap image(30, 20, imaging::px24RGB);
                    image.Fill(0x3060C0);
                    image.FillRect(0, 0, 10, 6, 0x10F020);
                    if (tiff) {
                        ASSERT_TRUE(albumtest::SaveTIFFWithOrientation(image, source, c.Orientation));
                    } else {
                        auto io = imaging::TImgIO::CreateForBitmap(&image);
                        io->FileParams->HasEXIF = true;
                        io->FileParams->SetEXIFOrientation(c.Orientation);
                        io->SaveJPEGToFile(source);
                        ASSERT_FALSE(io->AbortFlag);
                    }
                }
                ASSERT_EQ(Inspect(source).Orientation, c.Orientation);
                ASSERT_EQ(Inspect(source).HasEXIF, !tiff);
                std::vector<TAlbumRow> rows = {Row(source, c.Rotation)};
                host.Answer = IDYES;
                BuildAlbum(input, rows, host);
                const std::wstring name = album::OutputNameOf(source);
                for (const std::wstring& file : {Album(L"Images\\") + name, Album(L"Thumbnails\\tn_") + name}) {
                    int w = 0, h = 0;
                    EXPECT_EQ(GreenCorner(file, w, h), c.Corner) << testing::PrintToString(file);
                    EXPECT_EQ(w, c.Width);
                    EXPECT_EQ(h, c.Height);
                    // A TIFF's copies hold no EXIF block: they state no turn.
                    if (tiff) {
                        EXPECT_FALSE(Inspect(file).HasEXIF);
                    } else {
                        EXPECT_EQ(Inspect(file).Orientation, 1);
                    }
                }
            }
        }
}

// A navigation picture that is missing, or whose table is too short for the
// two colours, ends the build with an exception; the window is restored.
TEST_F(AlbumBuild, BadNavigationPictureRaises)
{
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\png", L"rgb8.png"), L"0")};
    ::DeleteFileW((program.Dir.Path() + L"\\GIFs\\next.gif").c_str());
    EXPECT_THROW(BuildAlbum(input, rows, host), classlib::Exception);
    EXPECT_EQ(host.Log, "DHR");
    EXPECT_FALSE(FileExists(Album()));
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));

    // Two-entry table: entry 2 does not exist.
    std::string twoEntries = TinyGif(kNavColors);
    twoEntries[10] = '\x80';
    twoEntries.erase(19, 6);
    const std::wstring small = out.File(L"small.gif");
    WriteBytes(small, twoEntries);
    EXPECT_THROW(album::CorrectGIF(small, out.File(L"small_out.gif"), 0, 0), classlib::Exception);
}

// ---- photographs ----------------------------------------------------------------

const wchar_t* const kPhotos[] = {L"camera-landscape.jpg", L"camera-portrait.jpg", L"camera-grey.jpg",
                                  L"drawing.png"};

// The image work as one off-screen view does it step for step, decoding the
// source a second time for the thumbnail when resizing, each file coded in
// the album's JPEG settings: the road whose files the build must reproduce
// byte for byte.
void BuildWithOneView(const std::wstring& Path, int Rotation, const album::TSettings& Settings,
                      const std::wstring& ImageFile, const std::wstring& ThumbnailFile)
{
    imaging::TImgView view(nullptr);
    view.SetLegacyBitmap(false);
    imaging::TImgIO* io = view.GetIO();
    view.GetProc()->AutoUndo = true;
    view.GetProc()->SetUndoLimit(1);
    auto turn = [&] { view.GetProc()->Rotate(Rotation, false, 0, static_cast<classlib::TColor>(-1)); };
    int orientation = 1;
    auto load = [&] {
        io->LoadFromFile(Path);
        ASSERT_FALSE(io->AbortFlag);
        orientation = io->FileParams->HasEXIF ? io->FileParams->EXIFOrientation : 1;
        if (io->FileParams->HasEXIF) io->FileParams->SetEXIFOrientation(1);
    };
    auto mirror = [&] {
        if (album::IsMirroredOrientation(orientation)) imaging::PxFlipBitmap(view.GetPxBitmap(), 0);
    };
    try {
        io->ReadParamsFromFile(Path);
    } catch (...) {
    }
    io->AutoAdjustDPI = io->FileParams->FileFormat == 1;
    load();
    const bool normal = orientation <= 1 || orientation > 8;
    if (io->FileParams->FileFormat == 3 && !Settings.ResizeImg && Rotation == 0 && normal) {
        ::CopyFileW(Path.c_str(), ImageFile.c_str(), FALSE);
    } else {
        if (Settings.ResizeImg) album::ResizeToWH(&view, Settings.MaxImg, Settings.MaxImg);
        mirror();
        if (Rotation != 0) turn();
        album::SetAlbumCoding(*io->FileParams);
        io->SaveJPEGToFile(ImageFile);
    }
    if (Settings.ResizeImg) load();
    album::ResizeToWH(&view, Settings.MaxTh, Settings.MaxTh);
    if (Settings.ResizeImg) {
        mirror();
        turn();
    }
    album::SetAlbumCoding(*io->FileParams);
    io->SaveJPEGToFile(ThumbnailFile);
}

// The build decodes every photo once and makes both files from that one
// image; its files are byte for byte those of the view's road, with and
// without resizing, for copies that are fitted or not, for right and other
// angles, for colour, grey, progressive and PNG sources.
TEST_F(AlbumBuild, OneDecodeGivesTheFilesOfTheViewRoad)
{
    struct Case {
        bool Resize;
        int MaxImg, MaxTh;
    };
    testsupport::TempDir sources;
    ::CopyFileW(Fixture(L"album", L"camera-landscape.jpg").c_str(), sources.File(L"tilted.jpg").c_str(), FALSE);
    const std::vector<std::pair<std::wstring, std::wstring>> photos = {
        {Fixture(L"album", L"camera-landscape.jpg"), L"0"}, {Fixture(L"album", L"camera-portrait.jpg"), L"90"},
        {Fixture(L"album", L"camera-grey.jpg"), L"270"},    {Fixture(L"album", L"drawing.png"), L"0"},
        {sources.File(L"tilted.jpg"), L"30"},
    };
    for (const Case& c : {Case{true, 200, 50}, Case{true, 1000, 60}, Case{false, 0, 50}}) {
        SCOPED_TRACE(testing::Message() << "resize " << c.Resize << " box " << c.MaxImg << " thumbnails " << c.MaxTh);
        settings.ResizeImg = c.Resize;
        settings.MaxImg = c.MaxImg == 0 ? settings.MaxImg : c.MaxImg;
        settings.MaxTh = c.MaxTh;
        testsupport::TempDir albums, road;
        input.AlbumFolder = albums.Path();
        std::vector<TAlbumRow> rows;
        for (const auto& [path, rotation] : photos) rows.push_back(Row(path, rotation));
        RecordingHost quiet;
        const TAlbumBuildResult result = BuildAlbum(input, rows, quiet);
        ASSERT_EQ(result.ImageCount, static_cast<int>(photos.size()));

        for (const auto& [path, rotation] : photos) {
            const std::wstring name = album::OutputNameOf(path);
            SCOPED_TRACE(testing::PrintToString(name));
            BuildWithOneView(path, album::RotationOf(rotation), settings, road.File(name), road.File(L"tn_" + name));
            const std::string image = ReadBytes(result.AlbumPath + L"Images\\" + name);
            const std::string thumbnail = ReadBytes(result.AlbumPath + L"Thumbnails\\tn_" + name);
            ASSERT_FALSE(image.empty());
            ASSERT_FALSE(thumbnail.empty());
            EXPECT_TRUE(image == ReadBytes(road.File(name)));
            EXPECT_TRUE(thumbnail == ReadBytes(road.File(L"tn_" + name)));
        }
    }
}

// One worker and photos that grow and shrink, progressive JPEGs (whose
// decoding needs large buffers of the JPEG library as well): photos of
// sizes seen before take no fresh memory block, neither for the images nor
// for the library's buffers (a smaller photo reuses the block of a bigger
// one), and give the files of the first time byte for byte. Their copies
// and thumbnails are fitted while they are decoded: the images never take
// the memory of a whole decoded photo.
TEST_F(AlbumBuild, KeptMemoryServesLaterPhotosOfGrowingAndShrinkingSize)
{
    testsupport::TempDir sources;
    ASSERT_TRUE(albumtest::WriteBigProgressiveJpeg(sources.File(L"small.jpg"), 640, 480));
    ASSERT_TRUE(albumtest::WriteBigProgressiveJpeg(sources.File(L"large.jpg"), 1024, 768));
    for (const auto& [from, to] : {std::pair{L"small.jpg", L"small2.jpg"}, std::pair{L"small.jpg", L"small3.jpg"},
                                   std::pair{L"large.jpg", L"large2.jpg"}})
        ASSERT_TRUE(::CopyFileW(sources.File(from).c_str(), sources.File(to).c_str(), FALSE));
    FitIntoSmallBoxes();
    input.MostWorkers = 1;
    const auto build = [&](const std::vector<std::wstring>& Names, const testsupport::TempDir& Albums) {
        album::TAlbumBuildTimes times;
        input.AlbumFolder = Albums.Path();
        input.Times = &times;
        std::vector<TAlbumRow> rows;
        for (const std::wstring& name : Names) rows.push_back(Row(sources.File(name), L"0"));
        RecordingHost quiet;
        EXPECT_EQ(BuildAlbum(input, rows, quiet).ImageCount, static_cast<int>(Names.size()));
        return times;
    };
    testsupport::TempDir firstAlbums, laterAlbums;
    const album::TAlbumBuildTimes once = build({L"small.jpg", L"large.jpg"}, firstAlbums);
    const album::TAlbumBuildTimes later =
        build({L"small.jpg", L"large.jpg", L"small2.jpg", L"large2.jpg", L"small3.jpg"}, laterAlbums);

    for (const auto& [kind, first, all] :
         {std::tuple{"images", once.ImageBlocks, later.ImageBlocks},
          std::tuple{"JPEG library", once.LibraryBlocks, later.LibraryBlocks}}) {
        SCOPED_TRACE(kind);
        EXPECT_GT(first.FreshBlocks, 0);
        EXPECT_EQ(all.FreshBlocks, first.FreshBlocks);
        EXPECT_EQ(all.FreshBytes, first.FreshBytes);
        EXPECT_GT(all.ReusedBlocks, first.ReusedBlocks);
    }
    EXPECT_LT(later.ImageBlocks.FreshBytes, 640 * 480 * 3);
    for (const auto& [copy, original] : {std::pair{L"small2.jpg", L"small.jpg"}, std::pair{L"small3.jpg", L"small.jpg"},
                                         std::pair{L"large2.jpg", L"large.jpg"}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(copy)));
        const std::wstring first = firstAlbums.Path() + L"\\Album1\\";
        const std::wstring later = laterAlbums.Path() + L"\\Album1\\";
        for (const std::wstring folder : {L"Images\\", L"Thumbnails\\tn_"}) {
            const std::string bytes = ReadBytes(first + folder + original);
            EXPECT_FALSE(bytes.empty());
            EXPECT_TRUE(ReadBytes(later + folder + copy) == bytes);
        }
    }
}

// Copies of the fixture photographs as p01.jpg, p02.png ... in Folder (Count
// of them, the four photographs in turn); Broken (1-based, 0 none) is a file
// that is no picture.
std::vector<TAlbumRow> PhotoRows(const testsupport::TempDir& Folder, int Count, int Broken)
{
    std::vector<TAlbumRow> rows;
    for (int i = 1; i <= Count; ++i) {
        const std::wstring photo = kPhotos[(i - 1) % 4];
        wchar_t name[16];
        swprintf(name, 16, L"p%02d%ls", i, photo.substr(photo.rfind(L'.')).c_str());
        const std::wstring file = Folder.File(name);
        if (i == Broken)
            WriteBytes(file, "\xFF\xD8\xFF\xE0 no picture after all");
        else
            ::CopyFileW(Fixture(L"album", photo).c_str(), file.c_str(), FALSE);
        rows.push_back(Row(file, i % 3 == 0 ? L"90" : L"0", L"T" + std::to_wstring(i)));
    }
    return rows;
}

// Puts each of Files (name, bytes) into Folder and into Rows among the
// photos, one after every second row.
void InsertAmongPhotos(const testsupport::TempDir& Folder, std::vector<TAlbumRow>& Rows,
                       const std::vector<std::pair<std::wstring, std::string>>& Files)
{
    for (size_t i = 0; i < Files.size(); ++i) {
        WriteBytes(Folder.File(Files[i].first), Files[i].second);
        Rows.insert(Rows.begin() + std::ptrdiff_t(1 + 2 * i), Row(Folder.File(Files[i].first), L"0"));
    }
}

// The rows named in LeftOut were left out, each with the text of its key;
// every other row went in.
void ExpectOnlyLeftOut(const std::vector<TAlbumRow>& Rows,
                       const std::vector<std::pair<std::wstring, std::wstring>>& LeftOut)
{
    for (const TAlbumRow& row : Rows) {
        SCOPED_TRACE(classlib::WideToUtf8(row.Path));
        const auto out = std::find_if(LeftOut.begin(), LeftOut.end(),
                                      [&](const auto& named) { return row.Path.ends_with(L"\\" + named.first); });
        EXPECT_EQ(row.Checked, out == LeftOut.end());
        EXPECT_EQ(row.SkipReason, out != LeftOut.end() ? album::TTranslation().Text(out->second) : L"");
    }
}

// The rows named LeftOut were left out as damaged, every other row went in.
void ExpectOnlyLeftOutAsDamaged(const std::vector<TAlbumRow>& Rows, const std::vector<std::wstring>& LeftOut)
{
    std::vector<std::pair<std::wstring, std::wstring>> named;
    for (const std::wstring& name : LeftOut) named.emplace_back(name, L"strReadCorrupt");
    ExpectOnlyLeftOut(Rows, named);
}

// Many photos of several sizes and a broken one in the middle, worked on by
// several threads: numbers, rows, pages and progress come in list order;
// the broken row is skipped as it always was; each photo's step reports come
// after its own image counter and before the next one, rise through the
// photo's whole work (never back to the start of each step) and end at 100.
// With one worker per processor every photo is among the last ones, started
// largest first; with two, the first ones are started in list order.
class AlbumBuildWorkers : public AlbumBuild, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(MostWorkers, AlbumBuildWorkers, ::testing::Values(0, 2));

TEST_P(AlbumBuildWorkers, SeveralPhotosAtOnceKeepListOrder)
{
    testsupport::TempDir sources;
    FitIntoSmallBoxes();
    input.MostWorkers = GetParam();
    std::vector<TAlbumRow> rows = PhotoRows(sources, 13, 6);

    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 12);
    EXPECT_EQ(result.PageCount, 6);

    int number = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].SubItems[4], L"T" + std::to_wstring(i + 1));
        if (i == 5) {
            EXPECT_FALSE(rows[i].Checked);
            EXPECT_EQ(rows[i].SubItems[1], L"");
            continue;
        }
        EXPECT_TRUE(rows[i].Checked);
        EXPECT_EQ(rows[i].SubItems[1], std::to_wstring(++number));
        const ImageInfo thumb = Inspect(Album(L"Thumbnails\\tn_") + album::OutputNameOf(rows[i].Path));
        EXPECT_EQ(rows[i].SubItems[2], std::to_wstring(thumb.Width));
        EXPECT_EQ(rows[i].SubItems[3], std::to_wstring(thumb.Height));
    }
    EXPECT_EQ(FilesIn(Album(L"Images")), 12u);
    EXPECT_EQ(FilesIn(Album(L"Thumbnails")), 12u);

    // The pages, read one after the other, name the thumbnails in list order.
    std::string pages = ReadBytes(Album(L"index.html"));
    for (int page = 2; page <= 6; ++page) pages += ReadBytes(Album(L"index" + std::to_wstring(page) + L".html"));
    std::size_t at = 0;
    for (const TAlbumRow& row : rows) {
        if (!row.Checked) continue;
        const std::string tn = "Thumbnails/tn_" + classlib::WideToUtf8(album::OutputNameOf(row.Path));
        const std::size_t found = pages.find(tn, at);
        ASSERT_NE(found, std::string::npos) << tn;
        at = found + tn.size();
    }

    ExpectCountedUpTo(host, 13);
    for (int step : host.StepReports) {
        EXPECT_GE(step, 0);
        EXPECT_LE(step, 100);
    }
}

// A cancel while many photos are being worked on: the rows before it are
// numbered, none of the photos after it, even those already worked on; the
// album folder gets nothing.
TEST_F(AlbumBuild, CancelWithSeveralPhotosAtOnce)
{
    testsupport::TempDir sources;
    std::vector<TAlbumRow> rows = PhotoRows(sources, 12, 0);
    host.Rows = &rows;
    host.CancelDuringImage = 3;
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Cancelled);
    EXPECT_EQ(result.ImageCount, 3);
    EXPECT_EQ(rows[2].SubItems[1], L"3");
    EXPECT_FALSE(FileExists(Album()));
    for (std::size_t i = 3; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].Checked) << i;
        EXPECT_EQ(rows[i].SubItems[1], L"") << i;
    }
    EXPECT_FALSE(FileExists(Album(L"index.html")));
    EXPECT_EQ(host.Log, "DSHR");
}

// Esc while the first photos of a build are being decoded, big progressive
// JPEGs that take seconds each: the cancel stops the decoding of every photo
// in the work, so the build ends in far less time after the cancel than one
// whole decoding takes (timed in the same run), no photo of the work is
// finished, and the album folder stays as it was.
TEST_F(AlbumBuild, CancelStopsThePhotosBeingDecoded)
{
    testsupport::TempDir sources;
    const std::wstring big = sources.File(L"big.jpg");
    ASSERT_TRUE(albumtest::WriteBigProgressiveJpeg(big, 5120, 2880));
    std::vector<TAlbumRow> rows;
    for (int i = 1; i <= 3; ++i) {
        const std::wstring file = sources.File(L"big" + std::to_wstring(i) + L".jpg");
        ASSERT_TRUE(::CopyFileW(big.c_str(), file.c_str(), FALSE));
        rows.push_back(Row(file, L"0"));
    }

    const double decodeSeconds = albumtest::LoadSeconds(big);
    ASSERT_GT(decodeSeconds, 0);

    // Esc a moment after the photos' work began.
    double pressed = 0;
    host.OnMessages = [&] {
        if (pressed != 0 || host.Log.find('S') == std::string::npos) return;
        ::Sleep(50);
        pressed = albumtest::SecondsNow();
        host.CancelRequested = 1;
    };
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    const double stopSeconds = albumtest::SecondsNow() - pressed;
    ASSERT_NE(pressed, 0);

    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Cancelled);
    EXPECT_EQ(result.ImageCount, 0);
    for (const TAlbumRow& row : rows) {
        EXPECT_FALSE(row.Checked);
        EXPECT_EQ(row.SubItems[1], L"");
    }
    EXPECT_FALSE(FileExists(Album()));
    ASSERT_TRUE(BuildWorkersEnded());
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    EXPECT_EQ(host.Log, "DSHR");
    EXPECT_LT(stopSeconds, decodeSeconds / 2) << "one decoding took " << decodeSeconds << " s";
}

// Esc while a build draws a metafile whose one filled record keeps the
// system's player for seconds (540 separate bars over 5000 x 5000 pixels,
// within the filler's budget): the build ends within a second of the Esc,
// the picture not finished and the album folder as it was; the abandoned
// drawing then ends by itself.
TEST_F(AlbumBuild, CancelStopsAMetafileBeingDrawn)
{
    testsupport::TempDir sources;
    const mfbytes::TBytes plan = mfbytes::EmfBars(540, 5000);
    const std::wstring file = sources.File(L"plan.emf");
    WriteBytes(file, std::string(plan.begin(), plan.end()));
    std::vector<TAlbumRow> rows = {Row(file, L"0")};

    // Esc half a second after the drawing began.
    double drawing = 0, pressed = 0;
    host.OnMessages = [&] {
        if (pressed != 0) return;
        if (drawing == 0) {
            if (imaging::PxMetafilePlayersRunning() != 0) drawing = albumtest::SecondsNow();
            return;
        }
        if (albumtest::SecondsNow() - drawing < 0.5) return;
        pressed = albumtest::SecondsNow();
        host.CancelRequested = 1;
    };
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    const double stopSeconds = albumtest::SecondsNow() - pressed;
    ASSERT_NE(pressed, 0);

    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Cancelled);
    EXPECT_EQ(result.ImageCount, 0);
    EXPECT_FALSE(rows[0].Checked);
    EXPECT_FALSE(FileExists(Album()));
    ASSERT_TRUE(BuildWorkersEnded());
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
    EXPECT_LT(stopSeconds, 1.0);
    EXPECT_TRUE(imaging::PxWaitForMetafilePlayers(120000));
}

// The album keeps no transparency (its copies are JPEGs): a drawing is drawn
// once, on the page colour, not a second time on the transparency key; the
// margin it leaves shows the page colour, as transparent parts do, its
// shape its own colour.
TEST_F(AlbumBuild, ADrawingIsDrawnOnceOnThePageColour)
{
    settings.BckgrCol = 0x00305070;  // red 112, green 80, blue 48
    testsupport::TempDir sources;
    std::vector<mfbytes::TBytes> records = mfbytes::EmfPaint(0x0000FF00);  // green
    records.push_back(mfbytes::EmfRectangle(50, 25, 150, 75));
    const mfbytes::TBytes plan = mfbytes::Emf(records, 8, 200, 100);
    const std::wstring file = sources.File(L"plan.emf");
    WriteBytes(file, std::string(plan.begin(), plan.end()));
    std::vector<TAlbumRow> rows = {Row(file, L"0")};

    const int64_t before = imaging::PxMetafileDrawingsMade();
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    ASSERT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(imaging::PxMetafileDrawingsMade() - before, 1);

    imaging::TImgIO io(nullptr);
    io.LoadFromFile(out.File(L"Album1\\Images\\plan.jpg"));
    imaging::TPxBitmap* image = io.GetCurrentBitmap();
    ASSERT_GT(image->GetWidth(), 20);
    ASSERT_GT(image->GetHeight(), 20);
    const COLORREF page = settings.BckgrCol;
    const auto within = [](int A, int B) { return std::abs(A - B) <= 12; };
    const imaging::TPxRGB corner = image->GetPixelAsRGB(2, 2);
    EXPECT_TRUE(within(corner.r, GetRValue(page)) && within(corner.g, GetGValue(page)) &&
                within(corner.b, GetBValue(page)))
        << int(corner.r) << "," << int(corner.g) << "," << int(corner.b);
    const imaging::TPxRGB middle = image->GetPixelAsRGB(image->GetWidth() / 2, image->GetHeight() / 2);
    EXPECT_TRUE(middle.g > 0xE0 && middle.r < 0x20 && middle.b < 0x20)
        << int(middle.r) << "," << int(middle.g) << "," << int(middle.b);
}

// A file no reader of the program takes (a WebP picture, a text file named
// ".jpg") is skipped as a file of a type the program does not read, an empty
// one (0 bytes) as empty; a file a reader takes and fails on (a JPEG cut
// inside its header, a TIFF cut before its directory or inside its header, a
// GIF cut inside its screen) keeps the reader's reason, which tells of
// damage.
TEST_F(AlbumBuild, FileTypesNotReadAreNamedApartFromDamage)
{
    testsupport::TempDir sources;
    const std::string jpeg = ReadBytes(Fixture(L"io\\jpeg", L"baseline.jpg"));
    const std::string tiff = ReadBytes(Fixture(L"io\\tiff", L"rgb-none.tif"));  // its directory at byte 672
    const std::string gif = ReadBytes(Fixture(L"io\\gif", L"plain.gif"));
    struct Case {
        const wchar_t* Name;
        std::string Bytes;
        bool Claimed;
    };
    const Case cases[] = {
        {L"photo.webp", std::string("RIFF\x24\0\0\0WEBPVP8 \x18\0\0\0", 20) + std::string(24, '\x5A'), false},
        {L"notes.jpg", "These are notes, not a picture.\r\n", false},
        {L"cut.jpg", jpeg.substr(0, 40), true},
        {L"cut.tif", tiff.substr(0, 600), true},
        {L"header.tif", tiff.substr(0, 6), true},
        {L"screen.gif", gif.substr(0, 10), true},
        {L"empty.jpg", "", false},
        {L"empty.png", "", false},
    };
    const std::wstring notRead = album::TTranslation().Text(L"strTypeNotRead");
    const std::wstring empty = album::TTranslation().Text(L"strFileEmpty");
    std::vector<TAlbumRow> rows = {Row(Fixture(L"io\\jpeg", L"baseline.jpg"), L"0")};
    for (const Case& c : cases) {
        WriteBytes(sources.File(c.Name), c.Bytes);
        rows.push_back(Row(sources.File(c.Name), L"0"));
        EXPECT_EQ(album::ReaderClaims(sources.File(c.Name)), c.Claimed) << classlib::WideToUtf8(c.Name);
    }
    EXPECT_TRUE(album::ReaderClaims(rows[0].Path));

    ASSERT_EQ(BuildAlbum(input, rows, host).Outcome, TAlbumBuildOutcome::Completed);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TAlbumRow& row = rows[i + 1];
        SCOPED_TRACE(classlib::WideToUtf8(row.Path));
        EXPECT_FALSE(row.Checked);
        if (cases[i].Bytes.empty()) {
            EXPECT_EQ(row.SkipReason, empty);
        } else if (cases[i].Claimed) {
            EXPECT_FALSE(row.SkipReason.empty());
            EXPECT_NE(row.SkipReason, notRead);
        } else {
            EXPECT_EQ(row.SkipReason, notRead);
        }
    }
}

// Metafiles whose bitmap's bits are far shorter than its header needs (the
// system's player and converter read past such bits, and the process would
// die with the build), saved as z.jpg and y.jpg among photos: the program
// types files by content and leaves them out with a reason; the build
// finishes with every photo.
TEST_F(AlbumBuild, DamagedMetafilesAmongPhotosAreLeftOut)
{
    testsupport::TempDir sources;
    std::vector<TAlbumRow> rows = PhotoRows(sources, 4, 0);
    InsertAmongPhotos(sources, rows,
                      {{L"z.jpg", ReadBytes(Fixture(L"io\\wmf", L"bits-short.wmf"))},
                       {L"y.jpg", ReadBytes(Fixture(L"io\\emf", L"bits-short.emf"))}});

    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    ASSERT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 4);
    ExpectOnlyLeftOutAsDamaged(rows, {L"z.jpg", L"y.jpg"});
    EXPECT_FALSE(FileExists(Album(L"Images\\z.jpg")));
    EXPECT_TRUE(FileExists(Album(L"Images\\p04.jpg")));
}

// The overall bar counts the pictures the workers have done, in whatever
// order they finish: while a big first photo is still being decoded, the
// small ones after it are done and counted, ahead of the rows the window
// thread has finished in list order.
TEST_F(AlbumBuild, OverallBarCountsPicturesDoneOutOfOrder)
{
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one worker finishes the photos in list order";
    testsupport::TempDir sources;
    std::vector<TAlbumRow> rows = PhotoRows(sources, 7, 0);
    ASSERT_TRUE(albumtest::WriteBigProgressiveJpeg(rows[0].Path, 2560, 1440));
    host.Rows = &rows;

    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    ASSERT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 7);
    ExpectCountedUpTo(host, 7);
    // While the first photo was still in the work (no row numbered yet),
    // the bar showed pictures after it done: some, not yet all.
    bool outOfOrder = false;
    for (std::size_t i = 0; i < host.DoneReports.size(); ++i)
        outOfOrder = outOfOrder ||
                     (host.NumberedAtDone[i] == 0 && host.DoneReports[i] >= 2 && host.DoneReports[i] < 7);
    EXPECT_TRUE(outOfOrder) << "done " << testing::PrintToString(host.DoneReports) << ", rows numbered then "
                            << testing::PrintToString(host.NumberedAtDone);
}

// Metafiles that would hold a build's worker for minutes: eight run-length
// bitmaps of 11000 x 11000 pixels in a 2900 x 2900 picture (each within the
// rule for one record), and a polygon of 32,767 edges that each cross the
// picture. Saved as x.jpg and w.jpg among photos, they are left out as too
// large and too complex and the build finishes with every photo.
TEST_F(AlbumBuild, CostlyMetafilesAmongPhotosAreLeftOut)
{
    using namespace mfbytes;
    testsupport::TempDir sources;
    std::vector<TAlbumRow> rows = PhotoRows(sources, 4, 0);
    TDib dib = Dib(11000, 11000, 8, BI_RLE8, 0, 2);
    dib.Bits = {0, 1};
    const TBytes bitmap = EmfBitmapRecord(EMR_STRETCHDIBITS, dib, {}, 0, 0, 2900, 2900);
    TBytes polygon = Fields16({32767});
    for (int i = 0; i < 32767; ++i) Append(polygon, Fields16({(i * 7919) % 200, i % 2 ? 99 : 0}));
    const TBytes emf = Emf(std::vector<TBytes>(8, bitmap), 8, 2900, 2900);
    const TBytes wmf = Wmf({WmfRecord(META_POLYGON, polygon)});
    InsertAmongPhotos(sources, rows,
                      {{L"x.jpg", std::string(emf.begin(), emf.end())}, {L"w.jpg", std::string(wmf.begin(), wmf.end())}});

    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    ASSERT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 4);
    ExpectOnlyLeftOut(rows, {{L"x.jpg", L"strReadTooLarge"}, {L"w.jpg", L"strReadTooComplex"}});
    EXPECT_TRUE(FileExists(Album(L"Images\\p04.jpg")));
}

// A photo whose thumbnail can't be written ends the build there: the rows
// before it are numbered, nothing after it; the previous album stays as it
// was; the window is restored.
TEST_F(AlbumBuild, FailingWriteInTheMiddleEndsTheBuild)
{
    testsupport::TempDir sources;
    FitIntoSmallBoxes();
    std::vector<TAlbumRow> rows = PhotoRows(sources, 9, 0);
    ::CreateDirectoryW(Album().c_str(), nullptr);
    WriteBytes(Album(L"index.html"), "old album");
    host.Answer = IDYES;
    // A folder where the build writes the fourth thumbnail (in its work
    // folder beside the album).
    const std::wstring blocker = out.File(L"Album1.velmo-new\\Thumbnails\\tn_p04.jpg");
    bool blocked = false;
    host.OnMessages = [&] {
        if (blocked || host.Log.find('S') == std::string::npos) return;
        blocked = true;
        ::DeleteFileW(blocker.c_str());  // the build's claim on the name
        ::CreateDirectoryW(blocker.c_str(), nullptr);
    };

    EXPECT_THROW(BuildAlbum(input, rows, host), classlib::Exception);
    EXPECT_EQ(host.Log, "DSHR");
    EXPECT_EQ(host.CancelRequested, 0);
    EXPECT_EQ(rows[2].SubItems[1], L"3");
    EXPECT_EQ(rows[3].SubItems[1], L"");
    EXPECT_EQ(ReadBytes(Album(L"index.html")), "old album");
    EXPECT_FALSE(FileExists(Album(L"Images")));
    ASSERT_TRUE(BuildWorkersEnded());
    EXPECT_FALSE(FileExists(out.File(L"Album1.velmo-new")));
}

// The bars of a build with pictures finishing out of order: the count of
// pictures done never falls and counts each picture once, whoever finishes
// first; the second bar follows one picture from its start to its end,
// then the next one started, or, with none left to start, the least
// advanced one in the work.
TEST(BuildProgress, CountsPicturesDoneInAnyOrderAndFollowsOnePicture)
{
    album::TBuildProgress progress(4);
    struct Step {
        char Event;  // S started, M moved, D done
        std::size_t Index;
        int Percent;
        std::size_t Done;  // expected afterwards
        int Step;
    };
    const Step steps[] = {
        {'S', 0, 0, 0, 0},    // the first picture started is followed
        {'S', 1, 0, 0, 0},
        {'M', 1, 70, 0, 0},   // another picture moving does not move the bar
        {'M', 0, 40, 0, 40},
        {'M', 0, 30, 0, 40},  // never back
        {'D', 1, 0, 1, 40},   // done out of order: counted at once
        {'D', 1, 0, 1, 40},   // ... and once
        {'D', 0, 0, 2, 100},  // the followed one ends at 100
        {'S', 2, 0, 2, 0},    // ... and the next one started is followed from 0
        {'S', 3, 0, 2, 0},
        {'M', 3, 50, 2, 0},
        {'M', 2, 20, 2, 20},
        {'D', 2, 0, 3, 50},   // none left to start: the one still in the work
        {'D', 3, 0, 4, 100},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.Event << s.Index << " " << s.Percent);
        if (s.Event == 'S') progress.Started(s.Index);
        if (s.Event == 'M') progress.Moved(s.Index, s.Percent);
        if (s.Event == 'D') progress.Done(s.Index);
        EXPECT_EQ(progress.DoneCount(), s.Done);
        EXPECT_EQ(progress.StepPercent(), s.Step);
    }
    EXPECT_EQ(progress.DoneCount(), progress.Count());
}

}  // namespace
