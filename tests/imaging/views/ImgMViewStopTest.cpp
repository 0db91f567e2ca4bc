// Stopping the thumbnail grid's loads: a stop asked for while a load has
// been handed to its thread and has not begun yet ends it before its reader
// decodes anything, for the pool's loads (cancelled or stopped) and for the
// frame worker's. The picture files are of a format registered here whose
// reader is slow and counts the rows it decodes. A vector-object file, read
// and drawn flat on a worker of its load, is stopped by the ways of ending
// the grid's loads without waiting for the drawing, and holds neither the
// paint nor the other loads.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "classlib/Bitmap.h"
#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/ImgIOAsync.h"
#include "imaging/io/core/ImgIOView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/grid/ImgMView.h"
#include "imaging/views/vector/ImgVect.h"
#include "support/Fixtures.h"
#include "support/RoundTrip.h"
#include "support/TestSupport.h"
#include "tests/imaging/views/GridTestSupport.h"

using namespace imaging;

namespace {

constexpr TPxFileFormatId kSlowType = 240;
constexpr int kRows = 40;
constexpr char kMagic[4] = {'S', 'L', 'O', 'W'};

// Rows the slow reader decoded, over every load of a test.
std::atomic<int> rowsDecoded{0};
// While set, the slow reader holds after its first row until it is stopped.
std::atomic<bool> holdAfterFirstRow{false};

// The slow format, registered for the life of the object: "SLOW" and any
// bytes; its reader makes an 8 x kRows picture, one row every 10 ms,
// testing the aborting flag before each.
struct TSlowFormat {
    TSlowFormat()
    {
        rowsDecoded = 0;
        auto* row = new TPxFileFormatInfo;
        row->TypeNumber = kSlowType;
        row->DisplayName = L"Slow test pictures";
        row->ExtensionList = L"slow";
        row->Tester = [](classlib::TStream* Stream, TPxFileFormatId) {
            char m[4] = {};
            return Stream->Read(m, 4) == 4 && std::equal(m, m + 4, kMagic);
        };
        row->Reader = [](classlib::TStream*, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                         TPxIOProgressInfo& Progress) {
            Params.Width = Params.OriginalWidth = 8;
            Params.Height = Params.OriginalHeight = kRows;
            if (Preview || !Bitmap->Allocate(8, kRows, px24RGB))
                return;
            for (int y = 0; y < kRows; ++y) {
                if (Progress.Aborted())
                    return;
                ::Sleep(10);
                ++rowsDecoded;
                while (y == 0 && holdAfterFirstRow && !Progress.Aborted())
                    ::Sleep(1);
                Progress.Progress((y + 1) * 100 / kRows);
            }
        };
        PxRegisterFileFormat(row);
    }
    ~TSlowFormat() { PxUnregisterFileFormat(kSlowType); }
};

void WriteSlowFile(const std::wstring& Name)
{
    FILE* f = _wfopen(Name.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    const char data[16] = {'S', 'L', 'O', 'W'};
    std::fwrite(data, 1, sizeof data, f);
    std::fclose(f);
}

// Holds a load at one point of its thread (the I/O worker's start, or the
// frame worker's start of a frame) until released.
struct TParking {
    std::atomic<bool> Parked{false};
    std::atomic<bool> Release{false};
    void Park()
    {
        if (Parked.exchange(true))
            return;
        while (!Release)
            ::Sleep(1);
    }
    bool WaitParked()
    {
        for (int i = 0; i < 10000 && !Parked; ++i)
            ::Sleep(1);
        return Parked;
    }
};

class GridStop : public gridtest::TGridInHostTest {
protected:
    void TearDown() override
    {
        grid_.reset();
        PxIOWorkerStartHook = nullptr;
        TGridInHostTest::TearDown();
    }
    // A new grid in the host window showing the one file Name.
    void ShowFile(const std::wstring& Name)
    {
        grid_ = std::make_unique<TImgMView>(nullptr);
        grid_->SetParentWindow(host_);
        grid_->SetBounds(0, 0, 166, 60);
        grid_->StoreType = pxtThumb;
        grid_->SetThumbWidth(50);
        grid_->SetThumbHeight(50);
        grid_->BeginPaintLock();
        grid_->InsertImage(0);
        grid_->SetImageFileName(0, Name);
        grid_->EndPaintLock();
    }
    // Closes the grid while Parking holds its load, a thread letting the
    // load go only long after the bound a close keeps: the close ends
    // within the bound, leaving the load as the one orphan, freed once let
    // go. What names the held load in the failures.
    void ExpectCloseLeavesTheHeldLoad(TParking& Parking, const char* What)
    {
        const DWORD boundMs = testsupport::PacedNowMs(TImgMView::kStopWaitMs + 1000);
        // A close that waits for the load ends only when this releases it,
        // long after the bound.
        std::thread releaser([&Parking, boundMs] {
            const ULONGLONG until = GetTickCount64() + boundMs + 3000;
            while (!Parking.Release && GetTickCount64() < until)
                ::Sleep(5);
            Parking.Release = true;
        });
        const ULONGLONG start = GetTickCount64();
        grid_.reset();
        const ULONGLONG tookMs = GetTickCount64() - start;
        EXPECT_LE(tookMs, boundMs) << "closing the grid waited for the " << What;
        EXPECT_EQ(TImgMView::OrphanedLoadCount(), tookMs <= boundMs ? 1 : 0);
        Parking.Release = true;
        releaser.join();
        EXPECT_TRUE(gridtest::PumpUntil([] { return TImgMView::OrphanedLoadCount() == 0; }))
            << "the " << What << " was not freed after its worker ended";
    }
    TSlowFormat format_;
    testsupport::TempDir dir_;
};

// The stop comes from the window's thread while the load waits at the start
// of its thread: the load ends without a decoded row. StopLoading waits
// about a second for the pool's workers: one held past that (a hung worker)
// keeps its load listed, and StopLoading returns all the same. The grid's
// destruction waits for the frame worker.
TEST_F(GridStop, StopBeforeTheLoadBeginsEndsItUndecoded)
{
    const std::wstring file = dir_.File(L"picture.slow");
    WriteSlowFile(file);
    enum TWay { PoolCancelled, PoolStopped, FrameCancelled };
    for (TWay way : {PoolCancelled, PoolStopped, FrameCancelled}) {
        SCOPED_TRACE(way);
        rowsDecoded = 0;
        TParking parking;
        PxIOWorkerStartHook = [&parking](TImgIO*) { parking.Park(); };
        ShowFile(way == FrameCancelled ? file + L"::0" : file);
        grid_->FrameLoadHook = [&parking](int) { parking.Park(); };
        ASSERT_TRUE(grid_->RequestImageLoad(0, -1));
        ASSERT_TRUE(parking.WaitParked());
        if (way == PoolStopped) {
            const DWORD boundMs = testsupport::PacedNowMs(TImgMView::kStopWaitMs + 1000);
            const ULONGLONG start = GetTickCount64();
            grid_->StopLoading();
            const ULONGLONG tookMs = GetTickCount64() - start;
            EXPECT_LE(tookMs, boundMs) << "StopLoading waited for a hung worker";
            EXPECT_EQ(grid_->GetRunningLoaderCount(), 1) << "the hung load was let go while its worker runs";
            parking.Release = true;
        } else {
            grid_->CancelImageLoad(0);
            parking.Release = true;
            grid_->StopLoading();
        }
        if (way != FrameCancelled)
            EXPECT_EQ(rowsDecoded.load(), 0) << "StopLoading waited for a whole decode";
        EXPECT_FALSE(grid_->HasImage(0));
        grid_.reset();  // waits for the frame worker too
        PxIOWorkerStartHook = nullptr;
        EXPECT_EQ(rowsDecoded.load(), 0) << "the stop was lost";
    }
}

// Closing a grid while a pool load hangs (held at the start of its worker
// until released) waits no longer than StopLoading does; the load is left
// to end on its own, freed once its worker has ended, and its end finds no
// grid.
TEST_F(GridStop, DestructionLeavesAHungLoadToEndOnItsOwn)
{
    const std::wstring file = dir_.File(L"picture.slow");
    WriteSlowFile(file);
    rowsDecoded = 0;
    TParking parking;
    PxIOWorkerStartHook = [&parking](TImgIO*) { parking.Park(); };
    ShowFile(file);
    ASSERT_TRUE(grid_->RequestImageLoad(0, -1));
    ASSERT_TRUE(parking.WaitParked());
    ExpectCloseLeavesTheHeldLoad(parking, "hung load");
    EXPECT_EQ(rowsDecoded.load(), 0) << "the stop did not reach the hung load";
    PxIOWorkerStartHook = nullptr;
}

// The same for the frame worker: closing a grid while its frame load hangs
// (held at the frame's start until released) waits no longer than for the
// pool; the worker is left to end on its own: released, it ends the load it
// had taken as stopped (with its load's own objects, not the freed grid's)
// and is freed once it has ended.
TEST_F(GridStop, DestructionLeavesAHungFrameLoadToEndOnItsOwn)
{
    const std::wstring file = dir_.File(L"picture.slow");
    WriteSlowFile(file);
    rowsDecoded = 0;
    TParking parking;
    ShowFile(file + L"::0");
    grid_->FrameLoadHook = [&parking](int) { parking.Park(); };
    ASSERT_TRUE(grid_->RequestImageLoad(0, -1));
    ASSERT_TRUE(parking.WaitParked());
    ExpectCloseLeavesTheHeldLoad(parking, "hung frame load");
    EXPECT_EQ(rowsDecoded.load(), 0) << "the stop did not reach the hung frame load";
}

// Handlers that run under the grid's lock (a failed pool load's
// OnWrongImage, OnImageIDRequest of a synchronous load) may stop the loads
// or clear the grid while another pool load is being read: the workers
// need no lock of the grid to end, so the stop ends that load instead of
// waiting for a worker that waits for the lock. Nothing of the stopped
// load is stored.
TEST_F(GridStop, HandlersUnderTheLockMayStopTheLoads)
{
    const std::wstring slow = dir_.File(L"picture.slow");
    WriteSlowFile(slow);
    const std::wstring broken = dir_.File(L"broken.xyz");
    {
        FILE* f = _wfopen(broken.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        std::fwrite("NOT A PICTURE", 1, 13, f);
        std::fclose(f);
    }
    enum TWay { WrongImageStops, WrongImageClears, ImageIDStops };
    struct THandlers {
        TImgMView* Grid = nullptr;
        TWay Way = WrongImageStops;
        int Calls = 0;
        void Stop()
        {
            ++Calls;
            if (Way == WrongImageClears)
                Grid->Clear();
            else
                Grid->StopLoading();
        }
        void Wrong(classlib::TObject*, TPxBitmap*, int, bool&) { Stop(); }
        void ID(classlib::TObject*, int, TPxBitmap*& Bitmap)
        {
            Bitmap = nullptr;
            Stop();
        }
    };
    for (TWay way : {WrongImageStops, WrongImageClears, ImageIDStops}) {
        SCOPED_TRACE(way);
        rowsDecoded = 0;
        ShowFile(slow);
        THandlers handlers;
        handlers.Grid = grid_.get();
        handlers.Way = way;
        grid_->OnWrongImage = TPxWrongImageEvent(&handlers, &THandlers::Wrong);
        grid_->OnImageIDRequestEx = TPxImageIDRequestExEvent(&handlers, &THandlers::ID);
        grid_->BeginPaintLock();
        grid_->InsertImage(1);
        if (way == ImageIDStops)
            grid_->SetImageID(1, 7);
        else
            grid_->SetImageFileName(1, broken);
        grid_->EndPaintLock();
        // The slow load holds after its first row until it is stopped; the
        // handler runs under the lock meanwhile.
        holdAfterFirstRow = true;
        ASSERT_TRUE(grid_->RequestImageLoad(0, -1));
        ASSERT_TRUE(gridtest::PumpUntil([] { return rowsDecoded.load() > 0; }));
        if (way == ImageIDStops) {
            grid_->LoadImageNow(1);
        } else {
            ASSERT_TRUE(grid_->RequestImageLoad(1, -1));
            gridtest::PumpUntil([&] { return handlers.Calls > 0; });
        }
        holdAfterFirstRow = false;
        EXPECT_EQ(handlers.Calls, 1);
        EXPECT_LT(rowsDecoded.load(), kRows) << "the stop waited for the whole decode";
        // What was stopped stores nothing, also once the messages are served.
        gridtest::PumpUntil([&] { return grid_->GetRunningLoaderCount() == 0; }, 2);
        if (grid_->GetImageCount() > 0) {
            EXPECT_FALSE(grid_->HasImage(0));
        }
        grid_.reset();
    }
}

// The flat drawing of layer and vector-object files, replaced for the
// test. A file named "quick..." is drawn at once, a 6 x 4 green picture.
// Any other, while Blocking, waits up to 10 s for its stop request (with
// IgnoreStop: for Blocking to be cleared), then gives up stopped or draws;
// else it draws at once a 6 x 4 red picture.
struct TFlatDrawing {
    static inline std::atomic<bool> Blocking{true};
    static inline std::atomic<bool> IgnoreStop{false};
    static inline std::atomic<int> Entered{0};
    static inline std::atomic<bool> Drawing{false};
    static inline std::atomic<DWORD> Thread{0};
    static bool Render(const std::wstring& Name, int32_t, TPxBitmap* Image, TIOParamsVals&,
                       const std::atomic<bool>* Stop)
    {
        const bool quick = Name.find(L"quick") != std::wstring::npos;
        if (Blocking && !quick) {
            Thread = GetCurrentThreadId();
            Drawing = true;
            ++Entered;
            const auto stopped = [&] { return !IgnoreStop && Stop && *Stop; };
            for (int i = 0; i < 1000 && Blocking && !stopped(); ++i)
                ::Sleep(10);
            Drawing = false;
            if (stopped())
                return false;
        }
        Image->Allocate(6, 4, px24RGB);
        Image->Fill(quick ? 0x00FF00 : 0x0000FF);
        return true;
    }
};

class GridFlatDrawing : public GridStop {
protected:
    void SetUp() override
    {
        GridStop::SetUp();
        saved_ = PxGetViewDataRenderer();
        PxSetViewDataRenderer(&TFlatDrawing::Render);
        // A one-object drawing file, read by content as one.
        file_ = dir_.File(L"drawing.pxv");
        TImgVect maker(nullptr);
        maker.SetLegacyBitmap(false);
        TPxVectObject o = *maker.ObjectRecord(-1);
        o.Kind = pxvoBox;
        o.Right = 9;
        o.Bottom = 9;
        maker.AddObject(o);
        classlib::TFileStream f(file_, classlib::fmCreate);
        maker.SaveToStreamPxV(&f);
    }
    void TearDown() override
    {
        GridStop::TearDown();
        PxSetViewDataRenderer(saved_);
        TFlatDrawing::Blocking = true;
        TFlatDrawing::IgnoreStop = false;
    }
    TPxViewDataRenderer saved_ = nullptr;
    std::wstring file_;
};

// The drawing runs on a thread other than the window's; stopping the loads
// (directly, by clearing, by removing the entry) reaches it within a paced
// second instead of waiting for the drawing, and the grid loads the same
// file afterwards.
TEST_F(GridFlatDrawing, StoppingReachesASlowDrawing)
{
    enum TWay { Stop, Clear, Remove };
    for (TWay way : {Stop, Clear, Remove}) {
        SCOPED_TRACE(way);
        TFlatDrawing::Blocking = true;
        TFlatDrawing::Entered = 0;
        ShowFile(file_);
        const DWORD boundMs = testsupport::PacedNowMs(1000);
        ASSERT_TRUE(grid_->RequestImageLoad(0, -1));
        for (int i = 0; i < 1000 && TFlatDrawing::Entered == 0; ++i)
            ::Sleep(10);
        ASSERT_EQ(TFlatDrawing::Entered.load(), 1);
        EXPECT_NE(TFlatDrawing::Thread.load(), GetCurrentThreadId());
        const ULONGLONG start = GetTickCount64();
        if (way == Stop)
            grid_->StopLoading();
        else if (way == Clear)
            grid_->Clear();
        else
            grid_->RemoveImage(0);
        const ULONGLONG tookMs = GetTickCount64() - start;
        EXPECT_LE(tookMs, boundMs) << "the stop waited for the drawing";
        if (way != Remove)
            EXPECT_EQ(grid_->GetRunningLoaderCount(), 0);
        // Usable afterwards: the file loads in full.
        TFlatDrawing::Blocking = false;
        if (grid_->GetImageCount() == 0) {
            grid_->InsertImage(0);
            grid_->SetImageFileName(0, file_);
        }
        EXPECT_FALSE(grid_->HasImage(0));
        ASSERT_TRUE(grid_->RequestImageLoad(0, -1));
        ASSERT_TRUE(gridtest::PumpUntil([&] { return grid_->HasImage(0); }));
        TPxBitmap* b = grid_->FetchEntryImage(0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetPixelRGB(0, 0).r, 255);
        EXPECT_EQ(b->GetPixelRGB(0, 0).b, 0);
        EXPECT_EQ(TFlatDrawing::Entered.load(), 1);
        grid_.reset();
    }
}

// A drawing that takes long is read on a worker of its load, not on the
// dispatcher under the grid's lock: meanwhile another entry's thumbnail
// loads and the grid paints. A drawing that goes on past the removal of its
// entry has its picture dropped, never stored into the entry that took the
// removed one's place.
TEST_F(GridFlatDrawing, ASlowDrawingLeavesThePaintAndTheOtherLoadsFree)
{
    const std::wstring quick = dir_.File(L"quick.pxv");
    ASSERT_TRUE(CopyFileW(file_.c_str(), quick.c_str(), FALSE));
    TFlatDrawing::IgnoreStop = true;
    TFlatDrawing::Entered = 0;
    ShowFile(file_);
    grid_->BeginPaintLock();
    grid_->InsertImage(1);
    grid_->SetImageFileName(1, quick);
    grid_->EndPaintLock();
    ASSERT_TRUE(grid_->RequestImageLoad(0, -1));
    for (int i = 0; i < 1000 && TFlatDrawing::Entered == 0; ++i)
        ::Sleep(10);
    ASSERT_TRUE(TFlatDrawing::Drawing.load());

    const DWORD boundMs = testsupport::PacedNowMs(1000);
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(grid_->RequestImageLoad(1, -1));
    EXPECT_TRUE(gridtest::PumpUntil([&] { return grid_->HasImage(1); }, 5));
    classlib::TBitmap painted;
    grid_->PaintTo(&painted);
    const ULONGLONG tookMs = GetTickCount64() - start;
    EXPECT_TRUE(TFlatDrawing::Drawing.load()) << "the other load waited for the drawing";
    EXPECT_LE(tookMs, boundMs) << "the other load and the paint waited for the drawing";
    EXPECT_FALSE(grid_->HasImage(0));

    // The entry goes while its drawing ignores the stop; the quick entry
    // takes index 0, and keeps its green picture once the drawing has ended.
    grid_->RemoveImage(0);
    TFlatDrawing::Blocking = false;
    ASSERT_TRUE(gridtest::PumpUntil([&] {
        grid_->ApplyFinishedLoads();
        return !TFlatDrawing::Drawing && grid_->GetRunningLoaderCount() == 0;
    }));
    ASSERT_EQ(grid_->GetImageCount(), 1);
    TPxBitmap* b = grid_->FetchEntryImage(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetPixelRGB(0, 0).g, 255);
    EXPECT_EQ(b->GetPixelRGB(0, 0).r, 0) << "the removed entry's drawing was stored";
    EXPECT_EQ(TFlatDrawing::Entered.load(), 1);
}

// The file list's thumbnail of a drawing file is drawn at the thumbnail's
// side, not at the size its objects reach (one 16,000-pixel box here), and
// the entry keeps the drawing's own size.
TEST_F(GridStop, AHugeDrawingIsDrawnAtTheThumbnailSide)
{
    const std::wstring file = dir_.File(L"huge.pxv");
    ASSERT_TRUE(CopyFileW(testsupport::FixturePath(L"io\\hostile", L"pxv-one-16000px-box-slow-mem.pxv").c_str(),
                          file.c_str(), FALSE));
    // The drawing of the views, whatever the suite's earlier tests left.
    struct TViewsDrawing {
        TPxViewDataRenderer Saved = PxGetViewDataRenderer();
        TViewsDrawing() { PxInstallViewDataRenderer(); }
        ~TViewsDrawing() { PxSetViewDataRenderer(Saved); }
    } drawing;
    ShowFile(file);
    const DWORD boundMs = testsupport::PacedNowMs(3000);
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(grid_->RequestImageLoad(0, -1));
    ASSERT_TRUE(gridtest::PumpUntil([&] { return grid_->HasImage(0); }, 120));
    EXPECT_LE(GetTickCount64() - start, boundMs);
    TPxBitmap* b = grid_->FetchEntryImage(0);
    ASSERT_NE(b, nullptr);
    EXPECT_LE(std::max(b->GetWidth(), b->GetHeight()), 50);
    EXPECT_EQ(grid_->GetImageSourceWidth(0), 16001);
}

}  // namespace
