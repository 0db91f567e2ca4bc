// The waits of the album build: a long list of scans followed by big
// drawings under a small memory budget runs to its end, and a cancel while
// a worker is held by a reader that ignores its stop gives the window back
// at once, the build's leftovers cleared once the reader lets go.
#include "app/AlbumBuild.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "SlowPictures.h"
#include "app/BackgroundRead.h"
#include "app/PhotoMaker.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/ScopeGuard.h"
#include "imaging/io/MetafileBytes.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/formats/jpeg/JpegReader.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "support/RoundTrip.h"
#include "support/TestSupport.h"

namespace {

using album::BuildAlbum;
using album::TAlbumBuildOutcome;
using album::TAlbumBuildResult;
using album::TAlbumRow;
using albumtest::FileExists;
using albumtest::NamesIn;
using albumtest::WriteBytes;

// Answers every question with Yes and counts the pictures done; OnMessages
// runs whenever the build serves messages.
struct WaitsHost : album::TAlbumBuildHost {
    int Done = 0;
    std::vector<std::wstring> Messages;
    std::function<void()> OnMessages;

    int MessageBox(const std::wstring& Text, UINT Flags) override
    {
        Messages.push_back(Text);
        return (Flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    }
    void SetPicturesDone(int Value, int) override { Done = Value; }
    void ProcessMessages() override
    {
        if (OnMessages) OnMessages();
    }
    void OpenDocument(const std::wstring&) override {}
};

// Stops a build that stops making pictures: set on a host, it cancels the
// build once no picture has been done for 30 s, and notes it in Stalled.
// Seen is the count of pictures done it last saw. The host calls it by
// address: it must outlive the build and is never copied.
struct TStallWatch {
    int Seen = -1;
    ULONGLONG SeenAt = ::GetTickCount64();
    bool Stalled = false;

    explicit TStallWatch(WaitsHost& Host)
    {
        Host.OnMessages = [this, &Host] {
            if (Host.Done != Seen) {
                Seen = Host.Done;
                SeenAt = ::GetTickCount64();
            } else if (::GetTickCount64() - SeenAt > 30000 && !Stalled) {
                Stalled = true;
                Host.CancelRequested = 1;
            }
        };
    }
    TStallWatch(const TStallWatch&) = delete;
    TStallWatch& operator=(const TStallWatch&) = delete;
};

TAlbumRow Row(const std::wstring& Path)
{
    TAlbumRow row;
    row.Path = Path;
    row.SubItems = {L"0", L"", L"", L"", L"", L""};
    return row;
}

// A picture of Width x Height in the format of FileName's extension.
void MakePicture(const std::wstring& FileName, int Width, int Height)
{
    imaging::TPxBitmap image(Width, Height, imaging::px24RGB);
    image.Fill(0x3060C0);
    image.FillRect(0, 0, Width / 3, Height / 3, 0x10F020);
    auto io = imaging::TImgIO::CreateForBitmap(&image);
    io->SaveToFile(FileName);
    ASSERT_FALSE(io->AbortFlag);
}

class AlbumBuildWaits : public ::testing::Test, protected albumtest::TBuildSetup {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    std::wstring Album(const std::wstring& Name = L"") const { return out.Path() + L"\\Album1\\" + Name; }

    WaitsHost host;
    testsupport::TempDir sources;
};

// 24 small scans (TIFF, PSD, JPEG) and then 10 drawings of 2000 x 2000
// pixels, larger files than the scans, each needing more memory than the
// whole budget of 8 MiB, with as many workers as the machine gives: the
// workers that reach the drawings first (the largest files of the list's
// end) wait for memory, yet the scan in turn is always made, and the build
// finishes with every picture. A build that stops making pictures is
// stopped after 30 s without one, and fails.
TEST_F(AlbumBuildWaits, ScansThenDrawingsUnderASmallMemoryBudgetFinish)
{
    using namespace mfbytes;
    settings.ResizeImg = true;
    settings.MaxImg = 150;
    settings.MaxTh = 40;
    input.MostWorkers = 8;
    input.PhotoMemory = int64_t{8} << 20;

    std::vector<TAlbumRow> rows;
    const wchar_t* const kinds[] = {L".tif", L".psd", L".jpg"};
    for (int i = 0; i < 24; ++i) {
        const std::wstring file = sources.File(L"scan" + std::to_wstring(100 + i) + kinds[i % 3]);
        MakePicture(file, 96, 96);
        rows.push_back(Row(file));
    }
    const TBytes drawing =
        Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, Dib(600, 600, 8), {}, 0, 0, 2000, 2000)}, 8, 2000, 2000);
    for (int i = 0; i < 10; ++i) {
        const std::wstring file = sources.File(L"drawing" + std::to_wstring(100 + i) + L".emf");
        WriteBytes(file, std::string(drawing.begin(), drawing.end()));
        rows.push_back(Row(file));
    }

    TStallWatch watch(host);
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_FALSE(watch.Stalled) << "no picture was done for 30 s after " << watch.Seen << " of " << rows.size();
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 34);
    EXPECT_EQ(NamesIn(Album(L"Images")).size(), 34u);
}

// Resizing off, a budget of 8 MiB and eight workers: photos needing about
// half the budget and, among them, four needing more than all of it. The
// big ones start while the first photo is made and wait for memory, each
// holding its file's bytes, so none of them ever fits beside the others;
// the one in turn from then on began to wait before it was in turn. Each
// big one in turn is let in once the others have given theirs back (alone),
// and left out for its cost with its reason; every other photo is
// published. A build that stops making pictures is stopped after 30 s
// without one, and fails.
TEST_F(AlbumBuildWaits, PicturesNeedingMoreThanTheWholeBudgetAreLeftOutAndTheBuildEnds)
{
    settings.ResizeImg = false;
    input.MostWorkers = 8;
    input.PhotoMemory = int64_t{8} << 20;

    // Sides: 1200 needs half the budget, 1700 and more all of it.
    const int sides[] = {600, 2000, 1700, 1200, 1800, 1200, 1200, 1700, 1200, 1200};
    std::vector<TAlbumRow> rows;
    for (int i = 0; i < 10; ++i) {
        const std::wstring file = sources.File(L"p" + std::to_wstring(100 + i) + (i % 2 ? L".png" : L".jpg"));
        MakePicture(file, sides[i], sides[i]);
        rows.push_back(Row(file));
    }

    TStallWatch watch(host);
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    ASSERT_FALSE(watch.Stalled) << "no picture was done for 30 s after " << watch.Seen << " of " << rows.size();
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 6);
    EXPECT_EQ(NamesIn(Album(L"Images")).size(), 6u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const bool beyond = sides[i] >= 1700;
        EXPECT_EQ(rows[i].Checked, !beyond);
        EXPECT_EQ(rows[i].SkipReason, beyond ? album::TTranslation().Text(L"strReadOverBudget") : L"");
    }
}

// The order the next test puts two photos' work in: the JPEG (photo 0)
// reaches its metadata, after its pixels and before its decoder's blocks are
// freed, only once the PNG (photo 1) has read its parameters; the PNG then
// asks for its memory only once the JPEG is that far.
std::atomic<DWORD> jpegThread{0};
std::atomic<bool> pngAtTurn{false}, jpegAtMetadata{false};
imaging::TPxLoadEXIFFromBufferProc exifReader = nullptr;

bool WaitFor(const std::atomic<bool>& Flag)
{
    for (const ULONGLONG end = ::GetTickCount64() + 10000; !Flag.load() && ::GetTickCount64() < end;) ::Sleep(5);
    return Flag.load();
}

void OrderTurns(const std::wstring& Path, int Step)
{
    if (Step != 1) return;
    if (Path.ends_with(L"a.jpg")) {
        jpegThread = ::GetCurrentThreadId();
    } else if (Path.ends_with(L"b.png")) {
        pngAtTurn = true;
        WaitFor(jpegAtMetadata);
    }
}

bool HoldJpegAtMetadata(const uint8_t* Buffer, int32_t Length, imaging::TIOParamsVals& Params)
{
    if (::GetCurrentThreadId() == jpegThread.load() && !jpegAtMetadata.load()) {
        jpegAtMetadata = true;
        // The PNG goes on to ask for its memory, which does not fit beside
        // the JPEG's, and waits: nothing tells that it waits, so it is given
        // a moment to be there before the JPEG's blocks are freed.
        if (WaitFor(pngAtTurn)) ::Sleep(300);
    }
    return exifReader && exifReader(Buffer, Length, Params);
}

// Two workers and a budget of 8 MiB: a progressive grey JPEG of 1024 x 1024
// (its coefficients, 2 MiB, in blocks of the JPEG library's pool) is made
// while a PNG of 1550 x 1550 (7 MB) waits for memory; the JPEG's blocks come
// back to the pool, which keeps them idle, taken from the budget, once the
// JPEG is done. The PNG fits only without them: the idle blocks are freed
// for it and the build publishes both. A build that stops making pictures
// is stopped after 30 s without one, and fails.
TEST_F(AlbumBuildWaits, APhotoWaitingForMemoryIsNotKeptWaitingByIdleLibraryBlocks)
{
    settings.ResizeImg = false;
    input.MostWorkers = 2;
    input.PhotoMemory = int64_t{8} << 20;

    const std::wstring jpeg = sources.File(L"a.jpg"), png = sources.File(L"b.png");
    {
        imaging::TPxBitmap image(1024, 1024, imaging::px24RGB);
        image.Fill(0x808080);
        image.FillRect(0, 0, 512, 512, 0x202020);
        auto io = imaging::TImgIO::CreateForBitmap(&image);
        io->FileParams->JPEGColorSpace = 1;  // grey
        io->FileParams->JPEGProgressive = true;
        io->SaveToFile(jpeg);
        ASSERT_FALSE(io->AbortFlag);
        // An APP1 block, so that the load reads metadata markers.
        std::string bytes = albumtest::ReadBytes(jpeg);
        bytes.insert(2, std::string("\xFF\xE1\x00\x06" "abcd", 8));
        WriteBytes(jpeg, bytes);
    }
    MakePicture(png, 1550, 1550);
    std::vector<TAlbumRow> rows = {Row(jpeg), Row(png)};

    jpegThread = 0;
    pngAtTurn = jpegAtMetadata = false;
    exifReader = imaging::PxLoadEXIFFromBufferHook;
    imaging::PxLoadEXIFFromBufferHook = &HoldJpegAtMetadata;
    album::SetPhotoTurnCall(&OrderTurns);
    const classlib::TOnExit restore([] {
        album::SetPhotoTurnCall(nullptr);
        imaging::PxLoadEXIFFromBufferHook = exifReader;
    });
    TStallWatch watch(host);
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    ASSERT_TRUE(jpegAtMetadata.load() && pngAtTurn.load()) << "the photos were not worked on in the order meant";
    EXPECT_FALSE(watch.Stalled) << "no picture was done for 30 s after " << watch.Seen << " of " << rows.size();
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 2);
}

// The reads running when a build's photo work was freed (-1: not yet).
std::atomic<int> readsWhenFreed{-1};
void NoteFreed() { readsWhenFreed = album::TBackgroundRead::Running(); }

// A build cancelled while its worker is held by a reader that ignores its
// stop: the window is given back with the closing message naming the work
// folder that stays meanwhile, and the worker, ending last, frees the
// build's photo work (its memory, passing files and encoders) before it
// stops counting among the reads the program's end waits for; then nothing
// of the build is left.
TEST_F(AlbumBuildWaits, TheLastWorkerFreesThePhotoWorkBeforeTheEndStopsWaitingForIt)
{
    albumtest::TSlowPictures slow;
    const std::wstring held = sources.File(L"held.slow");
    albumtest::TSlowPictures::Write(held, albumtest::TSlowKind::Stubborn, 0x00FF00);
    std::vector<TAlbumRow> rows = {Row(held)};
    input.MostWorkers = 1;
    host.OnMessages = [&] {
        if (slow.Held() > 0) host.CancelRequested = 1;
    };
    readsWhenFreed = -1;
    album::SetPhotoWorkFreedCall(&NoteFreed);
    const classlib::TOnExit restore([&] {
        slow.Release();
        album::TBackgroundRead::WaitForAll(30000);
        album::SetPhotoWorkFreedCall(nullptr);
    });
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Cancelled);
    ASSERT_EQ(slow.Held(), 1) << "the read ended before the test could look";
    EXPECT_EQ(readsWhenFreed.load(), -1) << "the photo work was freed under a running worker";
    ASSERT_EQ(host.Messages.size(), 1u);
    EXPECT_NE(host.Messages[0].find(out.File(L"Album1.velmo-new")), std::wstring::npos)
        << testing::PrintToString(host.Messages[0]);
    EXPECT_TRUE(FileExists(out.File(L"Album1.velmo-new")));

    slow.Release();
    ASSERT_TRUE(album::TBackgroundRead::WaitForAll(30000));
    EXPECT_GE(readsWhenFreed.load(), 1) << "the worker stopped counting before the photo work was freed";
    EXPECT_EQ(NamesIn(out.Path()), std::vector<std::wstring>{});
}

}  // namespace
