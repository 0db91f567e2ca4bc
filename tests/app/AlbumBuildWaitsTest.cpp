// The waits of the album build: a long list of scans followed by big
// drawings under a small memory budget runs to its end, a photo given back
// for memory after every photo was started still finds a worker, and a
// cancel while a worker is held by a reader that ignores its stop gives the
// window back at once, the build's leftovers cleared once the reader lets
// go.
#include "app/AlbumBuild.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AlbumTestFiles.h"
#include "LargePictures.h"
#include "ReadBudgetSupport.h"
#include "SlowPictures.h"
#include "app/BackgroundRead.h"
#include "app/PhotoMaker.h"
#include "app/ReadMemory.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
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
    void SetStatusText(const std::wstring& Text) override
    {
        Status = Text;
        Statuses.push_back(Text);
    }
    std::wstring Status;  // the last status text
    std::vector<std::wstring> Statuses;  // every status text, in order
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
            if (Stalled) return;  // Seen stays what the stall was seen at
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

    // Builds Rows held to Stage's order and checks that the build ran to its
    // end with every photo published; a build that makes no picture for
    // 30 s is stopped, and fails.
    void BuildStagedToItsEnd(struct TGivenBackStage& Stage, std::vector<TAlbumRow>& Rows);

    // Small pictures and thumbnails, as many workers as the machine gives,
    // and a read memory budget of Bytes: the settings of the builds that
    // run out of memory.
    void UseSmallBudget(std::int64_t Bytes)
    {
        settings.ResizeImg = true;
        settings.MaxImg = 150;
        settings.MaxTh = 40;
        input.MostWorkers = 8;
        input.PhotoMemory = Bytes;
    }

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
    UseSmallBudget(int64_t{8} << 20);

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

// How often each photo's picture was read in a build (its turn's step 2).
struct TReadCounts {
    std::mutex Lock;
    std::map<std::wstring, int> Reads;
};
TReadCounts* readCounts = nullptr;
void CountRead(const std::wstring& Path, int Step)
{
    if (Step != 2) return;
    std::lock_guard<std::mutex> lock(readCounts->Lock);
    ++readCounts->Reads[Path];
}

// Scans, then drawings whose file bytes, records and bitmaps each take a
// good part of a budget of 24 MiB in several steps (while the scans and the
// other drawings hold memory their takes are refused), then PNGs, with as
// many workers as the machine gives: a drawing refused memory is read at
// most twice (once more, waiting for what it needs, not again and again),
// and every picture is published. A build that stops making pictures is
// stopped after 30 s without one, and fails.
TEST_F(AlbumBuildWaits, APictureRefusedMemoryIsReadAtMostTwice)
{
    using namespace mfbytes;
    UseSmallBudget(int64_t{24} << 20);

    std::vector<TAlbumRow> rows;
    for (int i = 0; i < 16; ++i) {
        const std::wstring file = sources.File(L"scan" + std::to_wstring(100 + i) + (i % 2 ? L".png" : L".jpg"));
        MakePicture(file, 700, 700);
        rows.push_back(Row(file));
    }
    const TBytes drawing =
        Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, Dib(1400, 1400, 24), {}, 0, 0, 2000, 2000)}, 8, 2000, 2000);
    for (int i = 0; i < 6; ++i) {
        const std::wstring file = sources.File(L"drawing" + std::to_wstring(100 + i) + L".emf");
        WriteBytes(file, std::string(drawing.begin(), drawing.end()));
        rows.push_back(Row(file));
    }
    for (int i = 0; i < 4; ++i) {
        const std::wstring file = sources.File(L"last" + std::to_wstring(100 + i) + L".png");
        MakePicture(file, 700, 700);
        rows.push_back(Row(file));
    }

    TReadCounts counts;
    readCounts = &counts;
    album::SetPhotoTurnCall(&CountRead);
    const classlib::TOnExit restore([] {
        album::TBackgroundRead::WaitForAll(30000);
        album::SetPhotoTurnCall(nullptr);
        readCounts = nullptr;
    });
    TStallWatch watch(host);
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    ASSERT_FALSE(watch.Stalled) << "no picture was done for 30 s after " << watch.Seen << " of " << rows.size();
    EXPECT_EQ(result.ImageCount, static_cast<int>(rows.size()));
    for (const TAlbumRow& row : rows) EXPECT_TRUE(row.Checked) << testing::PrintToString(row.Path + L": " + row.SkipReason);
    int most = 0;
    std::wstring which;
    for (const auto& [path, reads] : counts.Reads)
        if (reads > most) {
            most = reads;
            which = path;
        }
    EXPECT_LE(most, 2) << testing::PrintToString(which);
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

// A photo needing about half the budget of 8 MiB whose file is copied byte
// for byte from the file the build holds (here any file is: the bound is
// set to nothing), as a photo's is whenever the budget cannot keep its
// file's bytes at the moment it is read: copied in pieces no larger than
// the file, it fits beside its decoded picture and is published, not left
// out for its cost.
TEST_F(AlbumBuildWaits, APhotoCopiedFromItsHeldFileFitsTheBudgetItsPictureFits)
{
    input.PhotoMemory = int64_t{8} << 20;
    const std::wstring file = sources.File(L"held.jpg");
    MakePicture(file, 1200, 1200);
    album::SetMostBufferedBytes(0);
    const classlib::TOnExit restore([] { album::SetMostBufferedBytes(-1); });
    std::vector<TAlbumRow> rows = {Row(file)};
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.ImageCount, 1);
    EXPECT_EQ(rows[0].SkipReason, L"");
    EXPECT_TRUE(albumtest::ReadBytes(Album(L"Images\\held.jpg")) == albumtest::ReadBytes(file))
        << "the album's copy is not the file's bytes";
}

// A photo whose making holds the window thread is named in the status text
// while the build waits for it (its read held until the name is shown; a
// build that does not name it is cancelled after 20 s), and the status
// goes back to the build's own once the photo is taken.
TEST_F(AlbumBuildWaits, ThePhotoWaitedForIsNamedInTheStatusText)
{
    albumtest::TSlowPictures slow;
    const std::wstring quick = sources.File(L"first.slow"), held = sources.File(L"held-scan.slow");
    albumtest::TSlowPictures::Write(quick, albumtest::TSlowKind::Quick, 0x2040C0);
    albumtest::TSlowPictures::Write(held, albumtest::TSlowKind::HeldPicture, 0x2040C0);
    std::vector<TAlbumRow> rows = {Row(quick), Row(held)};
    const std::wstring naming =
        classlib::StringReplace(album::TTranslation().Text(L"msgWaitingForPicture"), L"%f", L"held-scan.slow",
                                classlib::rfReplaceAll);
    const auto named = [&] {
        for (const std::wstring& status : host.Statuses)
            if (status.find(naming) != std::wstring::npos) return true;
        return false;
    };
    const ULONGLONG start = ::GetTickCount64();
    host.OnMessages = [&] {
        if (named())
            slow.Release();
        else if (::GetTickCount64() - start > 20000)
            host.CancelRequested = 1;
    };
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, 2);
    ASSERT_TRUE(named()) << "the status never named the photo the build waited for";
    // Once taken, the photo is no longer named.
    std::size_t last = 0;
    for (std::size_t i = 0; i < host.Statuses.size(); ++i)
        if (host.Statuses[i].find(naming) != std::wstring::npos) last = i;
    ASSERT_LT(last + 1, host.Statuses.size());
    EXPECT_EQ(host.Statuses[last + 1], album::TTranslation().Text(L"msgESC"));
}

// A flag one thread sets and another waits for, at most 30 s.
class TSignal {
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool IsSet()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }
    // False when it was not set within the bound.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// The order a staged build is held to by the workers' and the window's
// hooks: the first photo decoded (and holding its memory), then the next
// two waiting for memory beside it, then the first finished and the last
// photo made, its worker finding nothing left to start; only then does the
// window thread take the first photo. Without a Given photo only the photo
// in turn waits. Missed: a step not reached within its bound (the build no
// longer runs into the state the test is about).
struct TGivenBackStage {
    std::wstring First, Turn, Given;
    TSignal FirstDecoded, BothWait, NoneToStart;
    std::atomic<bool> TurnWaits{false}, GivenWaits{false}, Missed{false};

    void Hold(TSignal& Signal)
    {
        if (!Signal.Wait()) Missed = true;
    }
};
TGivenBackStage* givenBackStage = nullptr;

void StagePhotoTurn(const std::wstring& Path, int Step)
{
    TGivenBackStage& stage = *givenBackStage;
    if (Path == stage.First && Step == 2) {
        stage.FirstDecoded.Set();
        stage.Hold(stage.BothWait);
    } else if ((Path == stage.Turn || Path == stage.Given) && Step == 1) {
        stage.Hold(stage.FirstDecoded);
    }
}

void StagePhotoWork(album::TPhotoWorkStep Step, const std::wstring& Path)
{
    TGivenBackStage& stage = *givenBackStage;
    if (Step == album::TPhotoWorkStep::NoneToStart) {
        stage.NoneToStart.Set();
        return;
    }
    if (Path == stage.Turn) stage.TurnWaits = true;
    if (Path == stage.Given) stage.GivenWaits = true;
    if (stage.TurnWaits && (stage.GivenWaits || stage.Given.empty())) stage.BothWait.Set();
}

void AlbumBuildWaits::BuildStagedToItsEnd(TGivenBackStage& Stage, std::vector<TAlbumRow>& Rows)
{
    TStallWatch watch(host);
    const std::function<void()> watchStall = host.OnMessages;
    bool taking = false;
    host.OnMessages = [&] {
        // Once the first photo is decoded, the window thread does not take
        // it before the last photo's worker has found nothing to start.
        if (!taking && Stage.FirstDecoded.IsSet()) {
            taking = true;
            Stage.Hold(Stage.NoneToStart);
        }
        watchStall();
    };
    givenBackStage = &Stage;
    album::SetPhotoTurnCall(&StagePhotoTurn);
    album::SetPhotoWorkCall(&StagePhotoWork);
    const classlib::TOnExit restore([] {
        album::TBackgroundRead::WaitForAll(30000);
        album::SetPhotoTurnCall(nullptr);
        album::SetPhotoWorkCall(nullptr);
        givenBackStage = nullptr;
    });
    const TAlbumBuildResult result = BuildAlbum(input, Rows, host);
    EXPECT_FALSE(Stage.Missed) << "the build did not run into the staged state";
    ASSERT_FALSE(watch.Stalled) << "no picture was done for 30 s after " << watch.Seen << " of " << Rows.size();
    EXPECT_EQ(result.Outcome, TAlbumBuildOutcome::Completed);
    EXPECT_EQ(result.ImageCount, static_cast<int>(Rows.size()));
    EXPECT_EQ(NamesIn(Album(L"Images")).size(), Rows.size());
    for (const TAlbumRow& row : Rows) EXPECT_TRUE(row.Checked) << testing::PrintToString(row.SkipReason);
}

using albumtest::MakeNoisyPicture;

// Three workers, a budget of 8 MiB, resizing off. The first photo is
// decoded (holding about 1 MiB) while the next two, each needing about
// 7.4 MiB, begin to wait for memory; the worker of the first then takes the
// last photo, a progressive JPEG, whose decoder's coefficient blocks stay
// in the budget as idle blocks of the JPEG library (about 2 MiB), and
// finds nothing left to start. When the window thread takes the first
// photo, the second is in turn and waiting, so the third is given back: a
// worker must still be there to start it again. Every photo is published;
// a build that stops making pictures is stopped after 30 s without one, and
// fails.
TEST_F(AlbumBuildWaits, APhotoGivenBackAfterEveryPhotoWasStartedFindsAWorker)
{
    if (std::thread::hardware_concurrency() < 3) GTEST_SKIP() << "the build runs fewer than three workers";
    input.MostWorkers = 3;
    input.PhotoMemory = int64_t{8} << 20;

    TGivenBackStage stage;
    stage.First = sources.File(L"p0.png");
    stage.Turn = sources.File(L"p1.png");
    stage.Given = sources.File(L"p2.png");
    const std::wstring last = sources.File(L"p3.jpg");
    MakeNoisyPicture(stage.First, 600, 600, 8);
    MakeNoisyPicture(stage.Turn, 1600, 1600, 140);
    MakeNoisyPicture(stage.Given, 1600, 1600, 120);
    MakeNoisyPicture(last, 600, 600, 8, true);
    // The two big ones are started before the last photo (the largest
    // files first), and their files are small beside their pixels.
    const auto bytes = [](const std::wstring& Path) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ::GetFileAttributesExW(Path.c_str(), GetFileExInfoStandard, &data);
        return static_cast<int64_t>(data.nFileSizeLow);
    };
    ASSERT_LT(bytes(last), bytes(stage.Given));
    ASSERT_LT(bytes(stage.Given), bytes(stage.Turn));
    ASSERT_LT(bytes(stage.Turn), int64_t{256} << 10);
    std::vector<TAlbumRow> rows = {Row(stage.First), Row(stage.Turn), Row(stage.Given), Row(last)};
    BuildStagedToItsEnd(stage, rows);
}

// Two workers, the same budget and pictures but for the one given back: the
// photo in turn begins to wait while the first photo is decoded, the last
// photo's coefficient blocks are kept idle after it (about 2 MiB of the
// room the photo in turn waits for), and nothing is left to start or given
// back. The idle blocks must not keep the photo in turn out: every photo is
// published; a build that stops making pictures is stopped after 30 s
// without one, and fails.
TEST_F(AlbumBuildWaits, IdleBlocksOfTheJpegLibraryDoNotKeepThePhotoInTurnOut)
{
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "the build runs one worker";
    input.MostWorkers = 2;
    input.PhotoMemory = int64_t{8} << 20;

    TGivenBackStage stage;
    stage.First = sources.File(L"p0.png");
    stage.Turn = sources.File(L"p1.png");
    const std::wstring last = sources.File(L"p2.jpg");
    MakeNoisyPicture(stage.First, 600, 600, 8);
    MakeNoisyPicture(stage.Turn, 1600, 1600, 140);
    MakeNoisyPicture(last, 600, 600, 8, true);
    std::vector<TAlbumRow> rows = {Row(stage.First), Row(stage.Turn), Row(last)};
    BuildStagedToItsEnd(stage, rows);
}

// Called once the photo's file is read and its parameters are known.
std::function<void()> turnRead;
void OnTurnRead(const std::wstring&, int Step)
{
    if (Step == 1 && turnRead) turnRead();
}

// The photo in turn behind memory held by reads outside the build (the
// process's budget, 12 MiB; one worker; a 1200-pixel PNG whose file bytes,
// about 2 MB, the worker holds once read, and which needs about 10 MiB).
// Held plainly (5 MiB): the photo waits, the status bar says so, and the
// photo is made once the memory is given back (the test gives it back when
// the status says the wait). Held by a read that begins to wait to grow
// (to 10 MiB) once the photo holds its bytes: the budget lets the longest
// waiting in first, then the other; neither waits for ever.
TEST_F(AlbumBuildWaits, ThePhotoInTurnWaitsBehindReadsOutsideTheBuildAndIsLetIn)
{
    const std::wstring file = sources.File(L"turn.png");
    MakeNoisyPicture(file, 1200, 1200, 800);
    const albumtest::TSmallBudget small(int64_t{12} << 20);
    input.MostWorkers = 1;
    const std::wstring told = album::TTranslation().Text(L"msgMemoryWaitOutside");
    for (const bool growing : {false, true}) {
        SCOPED_TRACE(growing ? "beside a read waiting to grow" : "beside memory held");
        album::TReadCharge outside = album::TReadMemory::Process().Force(int64_t{7} << 20);
        bool said = false;
        std::atomic<bool> raised{false}, stop{false};
        std::thread grower;
        turnRead = [&] {
            if (!growing || grower.joinable()) return;
            grower = std::thread([&] {
                // Let in as the longest waiting (past the limit: it runs
                // as if alone), or once the photo is made; then given back.
                raised = outside.Raise(int64_t{11} << 20, &stop);
                outside.Release();
            });
        };
        album::SetPhotoTurnCall(&OnTurnRead);
        const classlib::TOnExit restore([&] {
            stop = true;
            if (grower.joinable()) grower.join();
            album::SetPhotoTurnCall(nullptr);
            turnRead = nullptr;
        });
        TStallWatch watch(host);
        const std::function<void()> watchStall = host.OnMessages;
        host.Status.clear();
        host.OnMessages = [&] {
            if (!growing && host.Status == told && outside.Admitted()) {
                said = true;
                outside.Release();
            }
            watchStall();
        };
        std::vector<TAlbumRow> rows = {Row(file)};
        const TAlbumBuildResult result = BuildAlbum(input, rows, host);
        EXPECT_FALSE(watch.Stalled) << "the photo in turn waited 30 s";
        EXPECT_EQ(result.ImageCount, 1);
        if (growing)
            EXPECT_TRUE(raised.load());
        else
            EXPECT_TRUE(said) << "the wait behind the memory held outside the build was not said";
    }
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
