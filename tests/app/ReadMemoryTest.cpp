// The read memory budget: admission waits for room and never deadlocks,
// stops end waits, the guesses follow what readers make; and its users
// outside the album build: the facts of files being added and the small
// previews' reads, with an abandoned read charged until it ends.
#include "app/ReadMemory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AlbumTestFiles.h"
#include "LargePictures.h"
#include "ReadBudgetSupport.h"
#include "SlowPictures.h"
#include "app/BackgroundRead.h"
#include "app/PictureFacts.h"
#include "app/PreviewPicture.h"
#include "app/Translations.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/model/PxStartup.h"
#include "support/Fixtures.h"
#include "support/HostWindow.h"
#include "support/TestSupport.h"

namespace {

using album::TReadCharge;
using album::TReadMemory;

constexpr int64_t kMB = int64_t{1} << 20;

// Runs Work on a thread of its own; Finished() once it returned.
class TBackground {
public:
    explicit TBackground(std::function<void()> Work)
        : thread_([this, work = std::move(Work)] {
              work();
              finished_ = true;
          })
    {
    }
    ~TBackground() { thread_.join(); }
    bool Finished() const { return finished_; }
    // Waits (bounded) for the work to return.
    bool WaitFinished() { return testsupport::PumpUntil([&] { return finished_.load(); }); }

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

TEST(ReadMemory, ARequestWaitsForRoomAndIsLetInOnceItIsGivenBack)
{
    TReadMemory budget(100);
    TReadCharge first = budget.Admit(60, nullptr);
    ASSERT_TRUE(first.Admitted());
    EXPECT_FALSE(budget.Fits(0, 50));
    TReadCharge second;
    {
        TBackground waiting([&] { second = budget.Admit(50, nullptr); });
        EXPECT_FALSE(waiting.Finished()) << "let in beyond the budget";
        first.Release();
        ASSERT_TRUE(waiting.WaitFinished());
    }
    EXPECT_TRUE(second.Admitted());
    EXPECT_EQ(budget.Charged(), 50);
    EXPECT_EQ(budget.Peak(), 60);
    // Raising waits as admission does; setting never waits.
    TReadCharge third = budget.Admit(40, nullptr);
    EXPECT_EQ(budget.Charged(), 90);
    std::atomic<bool> stop{false};
    bool raised = true;
    {
        TBackground waiting([&] { raised = third.Raise(70, &stop); });
        stop = true;
        ASSERT_TRUE(waiting.WaitFinished()) << "a stop did not end the wait";
    }
    EXPECT_FALSE(raised);
    EXPECT_EQ(third.Bytes(), 40);
    // A floor is at most the whole limit.
    third.Set(500);
    EXPECT_EQ(budget.Charged(), 150);
    third.Release();
    second.Release();
    EXPECT_EQ(budget.Charged(), 0);
}

TEST(ReadMemory, ARequestLargerThanTheBudgetRunsAloneAndAStopEndsItsWait)
{
    TReadMemory budget(100);
    // Alone it is let in at once.
    {
        TReadCharge huge;
        TBackground admitting([&] { huge = budget.Admit(1000, nullptr); });
        ASSERT_TRUE(admitting.WaitFinished()) << "a request larger than the budget waits for ever";
        EXPECT_TRUE(huge.Admitted());
    }
    EXPECT_EQ(budget.Charged(), 0);
    // Beside another read it waits until that one ends, or until its stop.
    TReadCharge small = budget.Admit(10, nullptr);
    std::atomic<bool> stop{false};
    TReadCharge stopped;
    {
        TBackground waiting([&] { stopped = budget.Admit(1000, &stop); });
        EXPECT_FALSE(waiting.Finished());
        stop = true;
        ASSERT_TRUE(waiting.WaitFinished());
    }
    EXPECT_FALSE(stopped.Admitted());
    EXPECT_EQ(budget.Charged(), 10);
    TReadCharge next;
    {
        TBackground waiting([&] { next = budget.Admit(1000, nullptr); });
        small.Release();
        ASSERT_TRUE(waiting.WaitFinished());
    }
    EXPECT_EQ(next.Bytes(), 100) << "a floor past the limit";
    // A forced charge never waits.
    TReadCharge forced = budget.Force(5);
    EXPECT_EQ(budget.Charged(), 105);
}

// The charge a read's blocks are taken from: a take counts within the
// floor the read was admitted with, raises the charge beyond it only when
// that fits beside the others now (never past the limit, alone or not), and
// a refusal records what the read would have held; a give lowers it. Once
// released, what is given back is ignored and a take is no longer the
// read's.
TEST(ReadMemory, TakesFromAChargeFitTheBudgetNowAndAreIgnoredOnceItIsReleased)
{
    TReadMemory budget(100);
    TReadCharge read = budget.Admit(30, nullptr);
    const std::shared_ptr<imaging::TPxMemoryCharge> source = read.Source();
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->Take(20));
    EXPECT_EQ(read.Bytes(), 30) << "a take within the floor was counted twice";
    EXPECT_TRUE(source->Take(20));
    EXPECT_EQ(read.Bytes(), 40);
    TReadCharge other = budget.Admit(50, nullptr);
    EXPECT_FALSE(source->Take(20)) << "taken beyond the budget beside another read";
    EXPECT_EQ(read.Refused(), 60);
    EXPECT_EQ(budget.Charged(), 90);
    source->Give(30);
    EXPECT_EQ(read.Bytes(), 30) << "given back below the floor";
    EXPECT_EQ(read.Taken(), 10);
    EXPECT_EQ(read.TakenPeak(), 40);
    other.Release();
    // Alone, a take still never passes the limit: the read is refused for
    // its cost.
    read.ClearRefused();
    EXPECT_FALSE(source->Take(95));
    EXPECT_EQ(read.Refused(), 105);
    EXPECT_TRUE(source->Take(90));
    EXPECT_EQ(budget.Charged(), 100);
    EXPECT_LE(budget.Peak(), 100);
    read.Release();
    EXPECT_EQ(budget.Charged(), 0);
    source->Give(100);
    EXPECT_TRUE(source->Take(1000));
    EXPECT_EQ(budget.Charged(), 0) << "a released charge still counts";
    // A charge set on the thread is what the imaging layer takes from.
    TReadCharge scoped = budget.Admit(0, nullptr);
    {
        const imaging::TPxChargeScope scope(scoped.Source());
        imaging::TPxChargedBytes block;
        EXPECT_TRUE(block.Take(70));
        EXPECT_EQ(budget.Charged(), 70);
        EXPECT_FALSE(imaging::PxTakeCharge(40));
    }
    EXPECT_EQ(budget.Charged(), 0);
}

// A read whose take was refused while another held memory is run again
// once what it would have held fits, without waiting inside the read; one
// that would hold more than the whole limit runs once and stays refused.
TEST(ReadMemory, AReadRefusedForRoomRunsAgainOnceThereIsRoomAndOneBeyondTheLimitOnce)
{
    TReadMemory budget(100);
    TReadCharge blocker = budget.Admit(60, nullptr);
    TReadCharge read = budget.Admit(10, nullptr);
    std::atomic<int> runs{0};
    std::atomic<bool> refusedOnce{false};
    {
        TBackground reading([&] {
            TReadMemory::ReadCharged(read, nullptr, [&] {
                ++runs;
                imaging::TPxChargedBytes block;
                if (!block.Take(50)) refusedOnce = true;
            });
        });
        ASSERT_TRUE(testsupport::PumpUntil([&] { return refusedOnce.load(); }));
        EXPECT_FALSE(reading.Finished()) << "a read refused for room was not run again";
        blocker.Release();
        ASSERT_TRUE(reading.WaitFinished());
    }
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(read.Refused(), 0);
    EXPECT_EQ(read.Bytes(), 50) << "run again with less than it needs";
    read.Release();

    TReadCharge costly = budget.Admit(10, nullptr);
    runs = 0;
    TReadMemory::ReadCharged(costly, nullptr, [&] {
        ++runs;
        EXPECT_FALSE(imaging::PxTakeCharge(150));
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(costly.Refused(), 150);
    EXPECT_LE(budget.Peak(), 100);
}

// Two reads that each hold a little and each want more than the budget
// leaves beside the other: one of them runs, then the other.
TEST(ReadMemory, TwoReadsTooLargeBesideEachOtherDoNotWaitForEachOther)
{
    TReadMemory budget(100);
    TReadCharge first = budget.Admit(10, nullptr), second = budget.Admit(10, nullptr);
    std::atomic<bool> firstRaised{false}, secondRaised{false};
    TBackground one([&] { firstRaised = first.Raise(95, nullptr); });
    TBackground two([&] { secondRaised = second.Raise(95, nullptr); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return firstRaised || secondRaised; }))
        << "the two reads wait for each other";
    EXPECT_FALSE(firstRaised && secondRaised) << "both let in beyond the budget";
    (firstRaised ? first : second).Release();
    ASSERT_TRUE(one.WaitFinished());
    ASSERT_TRUE(two.WaitFinished());
    EXPECT_TRUE(firstRaised && secondRaised);
    EXPECT_EQ(budget.Charged(), 95);
}

// A single reader's take waits, as a waiter the budget knows, instead of
// being refused: what it lacks is kept free from later requests, it goes
// through once room is given back, runs as if alone when every read holding
// memory waits (the longest waiting first), is refused at once when it
// could not fit even alone, and is refused as before when its stop is set.
TEST(ReadMemory, ASingleReadersTakeWaitsForRoomAsAWaiterOfTheBudget)
{
    TReadMemory budget(100);
    TReadCharge outside = budget.Admit(60, nullptr);
    TReadCharge reader = budget.Force(0);
    std::atomic<bool> stop{false};
    std::atomic<int> looks{0};
    reader.WaitForRoom(&stop, [&] { ++looks; });
    const std::shared_ptr<imaging::TPxMemoryCharge> source = reader.Source();
    std::atomic<bool> took{false};
    {
        TBackground taking([&] { took = source->Take(50); });
        ASSERT_TRUE(testsupport::PumpUntil([&] { return reader.Waits() && looks > 0; }))
            << "the take did not wait as a waiter";
        EXPECT_FALSE(taking.Finished()) << "taken beyond the budget";
        TReadCharge later = budget.Force(0);
        EXPECT_FALSE(later.TryRaise(30)) << "a later request took the room the waiting take lacks";
        outside.Release();
        ASSERT_TRUE(taking.WaitFinished());
    }
    EXPECT_TRUE(took);
    EXPECT_FALSE(reader.Waits());
    EXPECT_EQ(reader.Refused(), 0);
    EXPECT_EQ(budget.Charged(), 50);

    // Beyond the whole limit: refused at once, for its cost.
    EXPECT_FALSE(source->Take(60));
    EXPECT_EQ(reader.Refused(), 110);
    reader.ClearRefused();

    // Every holder waits: the longest waiting one (the take) runs as if
    // alone; the other is let in once it is given back.
    TReadCharge other = budget.Admit(40, nullptr);
    took = false;
    std::atomic<bool> raised{false};
    {
        TBackground taking([&] { took = source->Take(30); });
        ASSERT_TRUE(testsupport::PumpUntil([&] { return reader.Waits(); }));
        TBackground raising([&] { raised = other.Raise(60, nullptr); });
        ASSERT_TRUE(taking.WaitFinished()) << "the two waiters wait for each other";
        EXPECT_TRUE(took);
        EXPECT_FALSE(raised);
        source->Give(80);
        ASSERT_TRUE(raising.WaitFinished());
        EXPECT_TRUE(raised);
    }
    EXPECT_EQ(budget.Charged(), 60);

    // A stop ends the wait: the take is refused as for room.
    {
        TBackground taking([&] { took = source->Take(50); });
        ASSERT_TRUE(testsupport::PumpUntil([&] { return reader.Waits(); }));
        stop = true;
        ASSERT_TRUE(taking.WaitFinished());
    }
    EXPECT_FALSE(took);
    EXPECT_EQ(reader.Refused(), 50);
    // Off again: a take that does not fit is refused at once.
    stop = false;
    reader.ClearRefused();
    reader.StopWaitingForRoom();
    EXPECT_FALSE(source->Take(50));
    EXPECT_EQ(reader.Refused(), 50);
}

TEST(ReadMemory, PictureGuessFollowsWhatTheReaderMakesForTheSizeKept)
{
    imaging::TIOParamsVals params(nullptr);
    auto guess = [&](int32_t Format, int Width, int Height, int MaxSide) {
        params.FileFormat = Format;
        params.Width = Width;
        params.Height = Height;
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;
        return TReadMemory::PictureBytes(params, MaxSide);
    };
    const int64_t whole = int64_t{16000} * 16000 * 3;
    // A reader that cannot reduce (an interlaced PNG's rows are whole only
    // after the last pass) decodes it all, and the box's copy.
    params.PNGInterlaced = true;
    EXPECT_GE(guess(imaging::ffPNG, 16000, 16000, 0), whole);
    EXPECT_GE(guess(imaging::ffPNG, 16000, 16000, 200), whole);
    EXPECT_LT(guess(imaging::ffPNG, 16000, 16000, 200), whole + kMB);
    params.PNGInterlaced = false;
    // JPEG decodes at an eighth at most; a metafile is drawn at the size.
    EXPECT_LE(guess(imaging::ffJPEG, 16000, 16000, 200), whole / 64 + kMB);
    EXPECT_GE(guess(imaging::ffJPEG, 16000, 16000, 200), whole / 64);
    EXPECT_EQ(guess(imaging::ffJPEG, 16000, 16000, 0), whole);
    EXPECT_LT(guess(imaging::ffEMF, 16000, 16000, 200), kMB);

    // Readers that reduce rows as they decode hold the reduced picture (at
    // least the box's side: 200 x 200 for boxes of 80), the sums of open
    // boxes and a row; the layouts they decode whole are charged whole.
    struct TFitted {
        const char* Name;
        int32_t Format;
        bool Reduced;
        std::function<void(imaging::TIOParamsVals&)> Set;
    };
    const TFitted layouts[] = {
        {"PNG", imaging::ffPNG, true, [](imaging::TIOParamsVals&) {}},
        {"GIF of one frame", imaging::ffGIF, true, [](imaging::TIOParamsVals& p) { p.ImageCount = 1; }},
        {"interlaced GIF", imaging::ffGIF, true,
         [](imaging::TIOParamsVals& p) { p.ImageCount = 1, p.GIFInterlaced = true; }},
        {"animated GIF", imaging::ffGIF, false, [](imaging::TIOParamsVals& p) { p.ImageCount = 2; }},
        {"TIFF strips", imaging::ffTIFF, true, [](imaging::TIOParamsVals& p) { p.TIFFCompression = 10; }},
        {"TIFF tiles", imaging::ffTIFF, false, [](imaging::TIOParamsVals& p) { p.TIFFTiled = true; }},
        {"TIFF of JPEG strips", imaging::ffTIFF, false, [](imaging::TIOParamsVals& p) { p.TIFFCompression = 7; }},
    };
    for (const TFitted& l : layouts) {
        SCOPED_TRACE(l.Name);
        imaging::TIOParamsVals fresh(nullptr);
        l.Set(fresh);
        params.ImageCount = fresh.ImageCount;
        params.GIFInterlaced = fresh.GIFInterlaced;
        params.TIFFTiled = fresh.TIFFTiled;
        params.TIFFCompression = fresh.TIFFCompression;
        const int64_t bytes = guess(l.Format, 16000, 16000, 200);
        if (l.Reduced) {
            EXPECT_GE(bytes, int64_t{200} * 200 * 3 + 16000 * 3);
            EXPECT_LT(bytes, 3 * kMB);
        } else {
            EXPECT_GE(bytes, whole);
        }
    }
    params.ImageCount = 0;
    params.TIFFTiled = false;

    // JPEG 2000 decodes a resolution level the file has (500 x 500 of a
    // file of five levels); the codec holds 32-bit samples of it. A file of
    // fewer levels decodes larger, one of unknown levels whole.
    const int64_t codec = int64_t{16000} * 16000 * 4;
    for (const int32_t format : {imaging::ffJP2, imaging::ffJ2K}) {
        params.J2000Levels = 5;
        EXPECT_GE(guess(format, 16000, 16000, 256), int64_t{500} * 500 * (4 + 3));
        EXPECT_LT(guess(format, 16000, 16000, 256), 6 * kMB);
        params.J2000Levels = 2;
        EXPECT_GE(guess(format, 16000, 16000, 256), codec / 16);
        params.J2000Levels = -1;
        EXPECT_GE(guess(format, 16000, 16000, 256), whole + codec);
    }
    // Stated sizes a file can hold never overflow.
    params.BitsPerSample = 16;
    params.SamplesPerPixel = 5;
    params.Width = params.Height = INT_MAX;
    params.FileFormat = imaging::ffTIFF;
    EXPECT_GT(TReadMemory::PictureBytes(params, 0), int64_t{1} << 40);
    EXPECT_EQ(guess(imaging::ffTIFF, -5, 10, 0), 0);
}

using albumtest::TSmallBudget;

// A BMP header that states a Width x Height 24-bit picture, without its
// pixels.
std::string StatedBmp(int Width, int Height)
{
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    ih.biSize = sizeof(ih);
    ih.biWidth = Width;
    ih.biHeight = Height;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    std::string bytes(reinterpret_cast<const char*>(&fh), sizeof(fh));
    bytes.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    bytes.append(64, '\0');
    return bytes;
}

class ReadMemoryUsers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    // Waits until the reads of earlier tests gave their memory back.
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::PumpUntil([] { return TReadMemory::Process().Charged() == 0; }));
    }

    testsupport::TempDir files;
};

// Eight files that state 16000 x 16000 pictures, added at once: their
// parameter reads are admitted under the budget, never more at once than
// it holds, and each is found a picture.
TEST_F(ReadMemoryUsers, FactsOfEightLargePicturesAreReadWithinTheBudget)
{
    std::vector<std::wstring> paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(files.File(L"big" + std::to_wstring(i) + L".bmp"));
        albumtest::WriteBytes(paths.back(), StatedBmp(16000, 16000));
    }
    const TSmallBudget small(3 * kMB);
    const album::TTranslation texts;
    album::TPictureFactsReader reader(paths, album::TRefusalTexts{L"empty", L"type", texts});
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(testsupport::PumpUntil([&] { return reader.Take(i); })) << i;
        EXPECT_TRUE(reader.Facts(i).Readable) << i << ": " << testing::PrintToString(reader.Facts(i).Refusal);
    }
    EXPECT_GT(TReadMemory::Process().Peak(), 0) << "the reads were not charged";
    EXPECT_LE(TReadMemory::Process().Peak(), 3 * kMB);
    EXPECT_TRUE(testsupport::PumpUntil([] { return TReadMemory::Process().Charged() == 0; }));
}

struct TPreviewCase {
    const char* Name;
    int Width, Height;
    int Angle;
    int BoxWidth, BoxHeight;
    int KeptWidth, KeptHeight;  // the picture handed to the grid
};

// A large picture is reduced to the box on the read's thread (turned after
// it was reduced into the box turned), and its decoding was charged.
TEST_F(ReadMemoryUsers, PreviewReadHandsOverAPictureOfTheBoxAndIsCharged)
{
    const TPreviewCase cases[] = {
        {"wide", 8000, 4000, 0, 200, 150, 200, 100},
        {"turned", 8000, 4000, 90, 200, 150, 75, 150},
        {"small", 40, 30, 0, 200, 150, 200, 150},  // enlarged as the grid shows it
    };
    for (const TPreviewCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::wstring path = files.File(L"grey.bmp");
        albumtest::WriteBytes(path, albumtest::GreyRleBmp(c.Width, c.Height));
        TReadMemory::Process().ResetPeak();
        album::TPreviewPicture picture;
        picture.FileName = path;
        picture.ThumbWidth = c.BoxWidth;
        picture.ThumbHeight = c.BoxHeight;
        picture.Angle = c.Angle;
        const std::atomic<bool> stop{false};
        album::ReadPreviewPicture(picture, stop, [](int) {});
        ASSERT_TRUE(picture.Read);
        EXPECT_EQ(picture.Image.GetWidth(), c.KeptWidth);
        EXPECT_EQ(picture.Image.GetHeight(), c.KeptHeight);
        EXPECT_EQ(picture.SourceWidth, c.Width);
        EXPECT_EQ(picture.SourceHeight, c.Height);
        EXPECT_GE(TReadMemory::Process().Peak(), int64_t{c.Width} * c.Height) << "the decoding was not charged";
        EXPECT_EQ(TReadMemory::Process().Charged(), 0);
    }
}

// A JPEG is decoded scaled for the box, a PNG, a GIF and a Deflate TIFF
// are reduced while decoded: what their reads were charged (and held) is
// far below the whole picture.
TEST_F(ReadMemoryUsers, PreviewsDecodedForTheBoxAreChargedAtItsSize)
{
    const struct {
        const wchar_t* Name;
        imaging::TPxPixelFormat Pixels;
    } layouts[] = {{L"large.jpg", imaging::px24RGB},
                 {L"large.png", imaging::px24RGB},
                 {L"large.gif", imaging::px8p},
                 {L"large.tif", imaging::px24RGB}};
    for (const auto& f : layouts) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(f.Name)));
        const std::wstring path = files.File(f.Name);
        {
            imaging::TPxBitmap image;
            ASSERT_TRUE(image.Allocate(4000, 3000, f.Pixels));
            if (f.Pixels == imaging::px8p) image.SetPaletteLen(2);
            image.Fill(f.Pixels == imaging::px8p ? 1 : 0x808080);
            const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&image);
            io->FileParams->TIFFCompression = 10;  // Deflate
            io->SaveToFile(path);
            ASSERT_FALSE(io->AbortFlag);
        }
        TReadMemory::Process().ResetPeak();
        album::TPreviewPicture picture;
        picture.FileName = path;
        picture.ThumbWidth = 200;
        picture.ThumbHeight = 150;
        const std::atomic<bool> stop{false};
        album::ReadPreviewPicture(picture, stop, [](int) {});
        ASSERT_TRUE(picture.Read);
        EXPECT_EQ(picture.Image.GetWidth(), 200);
        EXPECT_EQ(picture.SourceWidth, 4000);
        const int64_t whole = int64_t{4000} * 3000 * 3;
        EXPECT_GT(TReadMemory::Process().Peak(), 0);
        EXPECT_LT(TReadMemory::Process().Peak(), whole / 8) << "the whole picture was decoded";
    }
}

// Small files that state 16000-pixel pictures, previewed in a 200 x 150
// box: the 587-byte JPEG 2000 file of one tile is charged, and holds, what
// its codec makes for the level it decodes (tens of megabytes for its one
// tile), not the gigabytes of its size; the 66-byte drawing of
// one box (a format no reader claims by its content: read by its
// extension, as the build reads it) is drawn at the box's size.
TEST_F(ReadMemoryUsers, PreviewsOfFilesStatingHugePicturesAreChargedWhatTheyMake)
{
    const struct {
        const char* File;
        int OwnWidth;
        int64_t LeastCharged;
    } cases[] = {{"j2k-grey-16000-one-tile-mem.j2k", 16000, int64_t{250} * 250 * 4},
                 {"pxv-one-16000px-box-slow-mem.pxv", 16001, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TReadMemory::Process().ResetPeak();
        album::TPreviewPicture picture;
        picture.FileName = testsupport::FixturePath(L"io\\hostile", std::string(c.File));
        picture.ThumbWidth = 200;
        picture.ThumbHeight = 150;
        const std::atomic<bool> stop{false};
        album::ReadPreviewPicture(picture, stop, [](int) {});
        ASSERT_TRUE(picture.Read);
        EXPECT_EQ(picture.SourceWidth, c.OwnWidth);
        EXPECT_EQ(picture.Image.GetHeight(), 150);
        EXPECT_GE(TReadMemory::Process().Peak(), c.LeastCharged);
        EXPECT_LT(TReadMemory::Process().Peak(), 64 * kMB);
    }
}

// A read abandoned by its window goes on until its reader looks at its
// stop: its memory stays charged until it has ended.
TEST_F(ReadMemoryUsers, AnAbandonedReadStaysChargedUntilItEnds)
{
    albumtest::TSlowPictures slow;
    const std::wstring path = files.File(L"stubborn.slow");
    albumtest::TSlowPictures::Write(path, albumtest::TSlowKind::Stubborn, 0x00FF00);
    const albumtest::TPreviewRead preview = albumtest::StartPreviewRead(path);
    const std::shared_ptr<album::TBackgroundRead>& read = preview.Read;
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(slow.WaitHeld());
    read->Abandon();
    const int64_t charged = TReadMemory::Process().Charged();
    EXPECT_GT(charged, 0);
    EXPECT_FALSE(read->Done());
    slow.Release();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return read->Done(); }));
    EXPECT_TRUE(testsupport::PumpUntil([] { return TReadMemory::Process().Charged() == 0; }));
    EXPECT_FALSE(preview.Picture->Read);
}

}  // namespace
