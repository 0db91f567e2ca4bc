// What every road of the program's reads makes is charged where it is made:
// the facts of a file added, the small preview, the enlarged preview and the
// album build, each measured under a small budget against what the process
// made meanwhile; a build of big pictures stays within the budget; a picture
// that cannot fit even alone is left out for its cost; a read refused for
// room runs again once there is room; an abandoned read stays charged until
// it ends.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AlbumTestFiles.h"
#include "HungryPictures.h"
#include "ReadBudgetSupport.h"
#include "app/AlbumBuild.h"
#include "app/BackgroundRead.h"
#include "app/PhotoMaker.h"
#include "app/PictureFacts.h"
#include "app/PreviewPicture.h"
#include "app/ReadMemory.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "app/untPreView.h"
#include "classlib/ScopeGuard.h"
#include "classlib/Streams.h"
#include "classlib/TextConv.h"
#include "imaging/io/MetafileBytes.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "support/HostWindow.h"
#include "imaging/io/WorkingSet.h"
#include "support/TestCharge.h"
#include "support/TestSupport.h"

namespace {

using album::TReadMemory;

constexpr int64_t kMB = int64_t{1} << 20;
// Photos started by the build (its turn call, step 1).
std::atomic<int> turns{0};
// What a read may make outside its charge: its I/O object, tables, rows
// and blocks below the size readers charge, the heap's slack.
constexpr int64_t kMargin = 16 * kMB;

// The process's memory sampled on a thread of its own from construction to
// Stop: the most it grew above what it held at the start.
class TMemoryMeter {
public:
    TMemoryMeter() : base_(Now()), most_(base_)
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                const int64_t now = Now();
                if (now > most_) most_ = now;
                ::Sleep(1);
            }
        });
    }
    ~TMemoryMeter() { Stop(); }
    int64_t Stop()
    {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            most_ = std::max<int64_t>(most_, Now());
        }
        return most_ - base_;
    }
    // The process's private bytes, or its working set where they are not
    // told.
    static int64_t Now()
    {
        PROCESS_MEMORY_COUNTERS_EX c{};
        c.cb = sizeof c;
        if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c),
                                       sizeof c))
            return 0;
        return static_cast<int64_t>(std::max<SIZE_T>(c.PrivateUsage, c.WorkingSetSize));
    }

private:
    const int64_t base_;
    std::atomic<int64_t> most_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using albumtest::TSmallBudget;

using albumtest::CheckedRow;
using albumtest::TYesHost;

// Looks once a hungry photo holds its memory (the build serves the
// window's messages meanwhile): what the process made until then and what
// the budget holds; then lets the photo go.
struct LookingHost : TYesHost {
    void ProcessMessages() override
    {
        if (looked || Hungry->Holding() == 0) return;
        looked = true;
        made = Meter->Stop();
        charged = TReadMemory::Process().Charged();
        Hungry->Release();
    }
    albumtest::THungryPictures* Hungry = nullptr;
    TMemoryMeter* Meter = nullptr;
    bool looked = false;
    int64_t made = 0, charged = 0;
};

class ChargedReads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    void SetUp() override
    {
        ASSERT_TRUE(testsupport::PumpUntil([] { return TReadMemory::Process().Charged() == 0; }));
    }

public:
    // A build of Paths (resizing off: every picture kept whole) with
    // Workers; the rows as the build left them.
    std::vector<album::TAlbumRow> Build(const std::vector<std::wstring>& Paths, int Workers,
                                        album::TAlbumBuildResult* Result = nullptr)
    {
        albumtest::TBuildSetup setup;
        setup.input.MostWorkers = Workers;
        std::vector<album::TAlbumRow> rows;
        for (const std::wstring& path : Paths) rows.push_back(CheckedRow(path));
        TYesHost host;
        const album::TAlbumBuildResult result = album::BuildAlbum(setup.input, rows, host);
        if (Result) *Result = result;
        return rows;
    }

protected:
    testsupport::TempDir files;
};

// ---- the roads -------------------------------------------------------------

struct TRoad {
    const char* Name;
    std::function<bool(const std::wstring& Path)> Read;  // true: the picture (or its facts) read
};

std::vector<TRoad> Roads(ChargedReads& Test)
{
    return {
        {"facts",
         [](const std::wstring& Path) {
             imaging::TPxBitmap bitmap;
             const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
             const album::TTranslation texts;
             const std::atomic<bool> stop{false};
             const std::optional<album::TPictureFacts> facts =
                 album::ReadChargedFacts(*io, Path, album::TRefusalTexts{L"empty", L"type", texts}, &stop);
             return facts && facts->Readable;
         }},
        {"small preview",
         [](const std::wstring& Path) {
             album::TPreviewPicture picture;
             picture.FileName = Path;
             picture.ThumbWidth = 200;
             picture.ThumbHeight = 150;
             const std::atomic<bool> stop{false};
             album::ReadPreviewPicture(picture, stop, [](int) {});
             return picture.Read;
         }},
        {"enlarged preview",
         [](const std::wstring& Path) {
             album::TfrmPreview::TLargePicture picture;
             picture.Path = Path;
             picture.MaxSide = 1280;
             const std::atomic<bool> stop{false};
             album::TfrmPreview::ReadLargePicture(picture, stop, [](int) {});
             return picture.Loaded;
         }},
        {"album build",
         [&Test](const std::wstring& Path) {
             const std::vector<album::TAlbumRow> rows = Test.Build({Path}, 1);
             return rows.size() == 1 && rows[0].SkipReason.empty();
         }},
    };
}

// Every kind of source, 6000 pixels square and grey (a small file of a
// large picture), written as Name.
void WriteSource(const std::wstring& Path, const std::string& Kind)
{
    if (Kind == "emf") {
        using namespace mfbytes;
        const TBytes drawing =
            Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, Dib(600, 600, 8), {}, 0, 0, 6000, 6000)}, 8, 6000, 6000);
        albumtest::WriteBytes(Path, std::string(drawing.begin(), drawing.end()));
        return;
    }
    const bool bilevel = Kind == "pbm" || Kind == "wbmp";
    const bool indexed = Kind == "gif";
    const imaging::TPxPixelFormat format = bilevel ? imaging::px1g : indexed ? imaging::px8p : imaging::px24RGB;
    imaging::TPxBitmap image;
    ASSERT_TRUE(image.Allocate(6000, 6000, format));
    if (indexed) image.SetPaletteLen(2);
    image.Fill(bilevel || indexed ? 1 : 0x808080);
    const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&image);
    io->FileParams->JPEGProgressive = Kind == "progressive.jpg";
    io->FileParams->TIFFCompression = 10;  // Deflate
    io->SaveToFile(Path);
    ASSERT_FALSE(io->AbortFlag) << Kind;
}

// Under a budget that lets every read run, each road's read of each kind
// of source: what the process made meanwhile is no more than the most the
// read's charge held (plus a small fixed margin), and the budget never held
// more than its limit.
TEST_F(ChargedReads, EveryRoadMakesNoMoreThanItsChargeForEveryKindOfSource)
{
    const char* const kinds[] = {"jpg", "progressive.jpg", "png", "gif", "tif", "j2k", "pbm", "wbmp", "emf"};
    for (const char* kind : kinds) {
        const std::wstring path = files.File(L"big." + std::wstring(kind, kind + std::strlen(kind)));
        WriteSource(path, kind);
        for (const TRoad& road : Roads(*this)) {
            SCOPED_TRACE(std::string(kind) + ", " + road.Name);
            const TSmallBudget small(768 * kMB);
            TMemoryMeter meter;
            const bool read = road.Read(path);
            const int64_t made = meter.Stop();
            const int64_t peak = TReadMemory::Process().Peak();
            EXPECT_TRUE(read);
            EXPECT_LE(made, peak + kMargin) << "made " << made / kMB << " MB on a charge of " << peak / kMB << " MB";
            EXPECT_LE(peak, 768 * kMB);
            ASSERT_TRUE(testsupport::PumpUntil([] { return TReadMemory::Process().Charged() == 0; }));
        }
    }
}

// A build of six big pictures (6000 pixels square, resizing off) with as
// many workers, under a budget that holds one of them at a time: the
// process grows no more than the budget (plus the margin), which was never
// passed, and every picture is made.
TEST_F(ChargedReads, ABuildOfBigPicturesStaysWithinTheBudget)
{
    std::vector<std::wstring> paths;
    const char* const kinds[] = {"png", "jpg", "tif", "png", "jpg", "tif"};
    for (int i = 0; i < 6; ++i) {
        paths.push_back(files.File(L"big" + std::to_wstring(i) + L"." + std::wstring(kinds[i], kinds[i] + 3)));
        WriteSource(paths.back(), kinds[i]);
    }
    const int64_t limit = 240 * kMB;
    const TSmallBudget small(limit);
    TMemoryMeter meter;
    album::TAlbumBuildResult result;
    const std::vector<album::TAlbumRow> rows = Build(paths, 6, &result);
    const int64_t made = meter.Stop();
    EXPECT_LE(TReadMemory::Process().Peak(), limit);
    EXPECT_LE(made, limit + kMargin) << "made " << made / kMB << " MB";
    EXPECT_EQ(result.ImageCount, 6);
}

// A build (one worker, a budget of 512 MB, resizing as Resize says) of
// Sources and then a photo whose read makes 40 MB and holds them until
// released: every picture is made, and while that photo holds its memory
// the budget holds at least what the process made since the build began.
void ExpectChargedWhileAPhotoHoldsItsMemory(testsupport::TempDir& Files, const std::vector<std::wstring>& Sources,
                                            bool Resize)
{
    albumtest::THungryPictures hungry;
    const std::wstring held = Files.File(L"held.hungry");
    albumtest::THungryPictures::Write(held, 40 * kMB, true);
    const TSmallBudget small(512 * kMB);
    TMemoryMeter meter;
    LookingHost host;
    host.Hungry = &hungry;
    host.Meter = &meter;
    albumtest::TBuildSetup setup;
    setup.input.MostWorkers = 1;
    setup.settings.ResizeImg = Resize;
    std::vector<album::TAlbumRow> rows;
    for (const std::wstring& path : Sources) rows.push_back(CheckedRow(path));
    rows.push_back(CheckedRow(held));
    const album::TAlbumBuildResult result = album::BuildAlbum(setup.input, rows, host);
    hungry.Release();
    ASSERT_TRUE(host.looked) << "the held photo was never seen holding its memory";
    EXPECT_EQ(result.ImageCount, int(rows.size()));
    const int64_t made = host.made, charged = host.charged;
    EXPECT_LE(made, charged + kMargin) << "made " << made / kMB << " MB on a charge of " << charged / kMB << " MB";
}

// A build's worker keeps the block of a big picture's decoded image for its
// next photos when the picture goes (here when a JPEG, fitted while it is
// decoded, is read into its place); a photo that does not use the block
// (one whose read makes 40 MB and holds them until released) is made beside
// it. While that photo holds its memory, the budget holds at least what the
// process made meanwhile.
TEST_F(ChargedReads, ABlockKeptForTheNextPhotoStaysChargedWhileThatPhotoIsMade)
{
    const std::wstring big = files.File(L"big.png"), fitted = files.File(L"fitted.jpg");
    WriteSource(big, "png");
    WriteSource(fitted, "jpg");
    ExpectChargedWhileAPhotoHoldsItsMemory(files, {big, fitted}, true);
}

// The blocks the JPEG library used for a progressive photo's coefficients
// are kept idle for the next photos, beside the decoded image kept alike; a
// photo that uses neither (one whose read makes 40 MB and holds them until
// released) is made next. While it holds its memory, the budget holds at
// least what the process made meanwhile.
TEST_F(ChargedReads, TheJpegLibrarysIdleBlocksStayChargedWhileTheNextPhotoIsMade)
{
    const std::wstring progressive = files.File(L"big.jpg");
    WriteSource(progressive, "progressive.jpg");
    ExpectChargedWhileAPhotoHoldsItsMemory(files, {progressive}, false);
}

// A photo too large to keep in memory (here any: the bound is set to
// nothing) is read from the file the build holds: an uncompressed picture,
// whose file is as large as its pixels, makes no more than its charge
// (the file's pages it reads are not the process's).
TEST_F(ChargedReads, APhotoReadFromItsHeldFileMakesNoMoreThanItsCharge)
{
    const std::wstring path = files.File(L"big.bmp");
    WriteSource(path, "bmp");
    album::SetMostBufferedBytes(0);
    const classlib::TOnExit restore([] { album::SetMostBufferedBytes(-1); });
    const TSmallBudget small(768 * kMB);
    TMemoryMeter meter;
    const std::vector<album::TAlbumRow> rows = Build({path}, 1);
    const int64_t made = meter.Stop();
    const int64_t peak = TReadMemory::Process().Peak();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].SkipReason, L"");
    EXPECT_LE(made, peak + kMargin) << "made " << made / kMB << " MB on a charge of " << peak / kMB << " MB";
}

// What the process holds above what the budget holds now, the budget looked
// at first (a block is taken before it is made and freed before it is
// given back, so the two looks never see a block only made).
int64_t HeldAboveTheBudget()
{
    const int64_t charged = TReadMemory::Process().Charged();
    return iotest::WorkingSet() - charged;
}

// A build's worker keeps the block a file was read into for the next photo;
// a larger file needs a larger block. Two uncompressed pictures, 46 and 51
// MB, the smaller first, by one worker: the process never holds more than
// the budget holds (plus the margin); the smaller file's block is not kept
// beside the larger one's.
TEST_F(ChargedReads, AFileLargerThanTheKeptBlockIsReadIntoABlockMadeAfterTheKeptOneGoes)
{
    const std::wstring small = files.File(L"small.bmp"), large = files.File(L"large.bmp");
    for (const auto& [path, side] : {std::pair{small, 3900}, std::pair{large, 4100}}) {
        imaging::TPxBitmap image;
        ASSERT_TRUE(image.Allocate(side, side, imaging::px24RGB));
        image.Fill(0x808080);
        const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&image);
        io->SaveToFile(path);
        ASSERT_FALSE(io->AbortFlag);
    }
    const TSmallBudget budget(512 * kMB);
    std::vector<album::TAlbumRow> rows;
    const int64_t above = iotest::MostRise(HeldAboveTheBudget, [&] { rows = Build({small, large}, 1); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].SkipReason, L"");
    EXPECT_EQ(rows[1].SkipReason, L"");
    EXPECT_LE(above, kMargin) << above / kMB << " MB held above the budget";
}

// A file whose bytes the budget cannot keep (a small JPEG followed by 9 MB
// of nothing, under a budget of 8 MB) is read from the file the build holds:
// its photo is made once, neither left out for its cost nor made again.
TEST_F(ChargedReads, AFileWhoseBytesCannotBeKeptIsMadeFromTheHeldFile)
{
    const std::wstring path = files.File(L"padded.jpg");
    {
        imaging::TPxBitmap image;
        ASSERT_TRUE(image.Allocate(100, 100, imaging::px24RGB));
        image.Fill(0x4080C0);
        const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&image);
        io->SaveToFile(path);
        ASSERT_FALSE(io->AbortFlag);
        classlib::TFileStream f(path, classlib::fmOpenReadWrite);
        f.Seek(0, classlib::soEnd);
        const std::vector<uint8_t> nothing(9 * kMB, 0);
        f.WriteBuffer(nothing.data(), int64_t(nothing.size()));
    }
    album::SetMostBufferedBytes(64 * kMB);
    const classlib::TOnExit restore([] { album::SetMostBufferedBytes(-1); });
    const TSmallBudget small(8 * kMB);
    album::SetPhotoTurnCall([](const std::wstring&, int Step) {
        if (Step == 1) ++turns;
    });
    const classlib::TOnExit noCall([] { album::SetPhotoTurnCall(nullptr); });
    turns = 0;
    album::TAlbumBuildResult result;
    const std::vector<album::TAlbumRow> rows = Build({path}, 1, &result);
    const int made = turns;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].SkipReason, L"");
    EXPECT_EQ(result.ImageCount, 1);
    EXPECT_EQ(made, 1) << "the photo was made " << made << " times";
}

// The encoded copy of a photo grows in steps, each moving its bytes into a
// larger block: the block it leaves is held until they are copied, and is
// charged until then. 96 MB written 4 MB at a time: the process never holds
// more than the charge (plus the margin); when the stream goes, its block
// is freed before its charge goes back.
TEST_F(ChargedReads, TheEncodedCopysGrowthIsChargedWithTheBlockItLeaves)
{
    const auto charge = std::make_shared<testsupport::TGivenBackCharge>();
    {
        const imaging::TPxChargeScope scope(charge);
        album::TPhotoMaker::TEncodedStream stream;
        const std::vector<uint8_t> piece(4 * kMB, 7);
        const int64_t above = iotest::MostRise([&] { return iotest::WorkingSetAboveHeld([&] { return charge->Held(); }); }, [&] {
            for (int i = 0; i < 24; ++i)
                ASSERT_EQ(stream.Write(piece.data(), int64_t(piece.size())), int64_t(piece.size()));
        });
        EXPECT_EQ(stream.GetSize(), 96 * kMB);
        EXPECT_LE(above, kMargin) << above / kMB << " MB held above the charge";
        EXPECT_GE(stream.ChargedBytes(), stream.GetCapacity());
    }
    EXPECT_EQ(charge->Held(), 0);
    EXPECT_LE(charge->Excess(), kMargin) << charge->Excess() / kMB << " MB given back before it was freed";
}

// When a build's worker ends, the block it kept its photo's file in (a
// 46 MB picture read into memory whole) is freed before its charge goes
// back.
TEST_F(ChargedReads, TheKeptFileBlockIsFreedBeforeItsChargeGoesBack)
{
    const std::wstring path = files.File(L"kept.bmp");
    {
        imaging::TPxBitmap image;
        ASSERT_TRUE(image.Allocate(3900, 3900, imaging::px24RGB));
        image.Fill(0x808080);
        const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&image);
        io->SaveToFile(path);
        ASSERT_FALSE(io->AbortFlag);
    }
    albumtest::TBuildSetup setup;
    const album::TTranslation texts;
    album::TAlbumBuildTimes times;
    LARGE_INTEGER origin;
    ::QueryPerformanceCounter(&origin);
    const std::atomic<bool> stop{false};
    const auto charge = std::make_shared<testsupport::TGivenBackCharge>();
    {
        const imaging::TPxChargeScope scope(charge);
        album::TPhotoMaker maker(setup.settings, texts, times, origin, 1, [](void*, int) {}, nullptr, &stop, nullptr);
        album::TPhotoResult result;
        maker.Make(album::TPhotoJob{path, 0, files.File(L"copy.jpg"), files.File(L"tn_copy.jpg"),
                                    files.File(L"copy.part"), files.File(L"tn_copy.part")},
                   result,
                   [](const album::TPhotoMaker::TMemoryNeed&) { return true; });
        ASSERT_TRUE(result.Loaded) << classlib::WideToUtf8(result.SkipReason);
        // The pictures go now: what is left is the file's block.
        maker.ReleaseImages();
        ASSERT_GE(charge->Held(), 40 * kMB);
    }
    EXPECT_EQ(charge->Held(), 0);
    EXPECT_LE(charge->Excess(), kMargin) << charge->Excess() / kMB << " MB given back before it was freed";
}

// Pictures whose reads make 24 MB each, six of them with as many workers,
// under a budget of 64 MB: never more than the budget is made at once,
// whatever their guesses say (their pictures are 8 pixels square), and each
// is made; one whose read makes 100 MB, more than the whole budget, is left
// out with the reason of a read refused for its cost.
TEST_F(ChargedReads, ABuildMakesNoMoreThanTheBudgetAndLeavesOutWhatCannotFitAlone)
{
    albumtest::THungryPictures hungry;
    std::vector<std::wstring> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(files.File(L"hungry" + std::to_wstring(i) + L".hungry"));
        albumtest::THungryPictures::Write(paths.back(), 24 * kMB);
    }
    paths.push_back(files.File(L"huge.hungry"));
    albumtest::THungryPictures::Write(paths.back(), 100 * kMB);
    const TSmallBudget small(64 * kMB);
    album::TAlbumBuildResult result;
    const std::vector<album::TAlbumRow> rows = Build(paths, 6, &result);
    EXPECT_LE(hungry.Most(), 64 * kMB) << "made side by side beyond the budget";
    EXPECT_LE(TReadMemory::Process().Peak(), 64 * kMB);
    EXPECT_EQ(result.ImageCount, 6);
    ASSERT_EQ(rows.size(), 7u);
    const album::TTranslation texts;
    EXPECT_EQ(rows[6].SkipReason, texts.Text(L"strReadOverBudget"));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rows[i].SkipReason, L"") << i;
}

// The previews of a picture that makes 40 MB under a budget of 64 MB while
// another read holds 40 MB: refused for room, each runs again once the
// other gives its memory back, and reads the picture; one that makes 100 MB
// is not read (it cannot fit even alone).
TEST_F(ChargedReads, PreviewsRefusedForRoomRunAgainAndOnesBeyondTheBudgetAreNotRead)
{
    albumtest::THungryPictures hungry;
    const std::wstring fits = files.File(L"fits.hungry"), huge = files.File(L"huge.hungry");
    albumtest::THungryPictures::Write(fits, 40 * kMB);
    albumtest::THungryPictures::Write(huge, 100 * kMB);
    const TSmallBudget small(64 * kMB);
    for (const TRoad& road : Roads(*this)) {
        if (std::string(road.Name) != "small preview" && std::string(road.Name) != "enlarged preview") continue;
        SCOPED_TRACE(road.Name);
        {
            album::TReadCharge other = TReadMemory::Process().Admit(40 * kMB, nullptr);
            const int refusedBefore = hungry.Refused();
            std::atomic<bool> read{false}, finished{false};
            std::thread reading([&] {
                read = road.Read(fits);
                finished = true;
            });
            const bool refused = testsupport::PumpUntil([&] { return hungry.Refused() > refusedBefore; });
            EXPECT_TRUE(refused) << "taken beside the other read";
            EXPECT_FALSE(finished) << "a read refused for room was not run again";
            other.Release();
            reading.join();
            EXPECT_TRUE(read);
        }
        EXPECT_FALSE(road.Read(huge));
        EXPECT_LE(TReadMemory::Process().Peak(), 64 * kMB);
    }
}

// A small preview's read abandoned by its window while its reader holds
// what it made: what it made stays charged until the read has ended.
TEST_F(ChargedReads, AnAbandonedPreviewStaysChargedWhatItMadeUntilItEnds)
{
    albumtest::THungryPictures hungry;
    const std::wstring path = files.File(L"held.hungry");
    albumtest::THungryPictures::Write(path, 30 * kMB, true);
    const TSmallBudget small(64 * kMB);
    const albumtest::TPreviewRead preview = albumtest::StartPreviewRead(path);
    const std::shared_ptr<album::TBackgroundRead>& read = preview.Read;
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(hungry.WaitHolding());
    read->Abandon();
    EXPECT_GE(TReadMemory::Process().Charged(), 30 * kMB);
    EXPECT_FALSE(read->Done());
    hungry.Release();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return read->Done(); }));
    EXPECT_TRUE(testsupport::PumpUntil([] { return TReadMemory::Process().Charged() == 0; }));
}

}  // namespace
