// Stopping the thumbnail grid's loads: a stop asked for while a load has
// been handed to its thread and has not begun yet ends it before its reader
// decodes anything, for the pool's loads (cancelled or stopped) and for the
// frame worker's. The picture files are of a format registered here whose
// reader is slow and counts the rows it decodes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/ImgIOAsync.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/grid/ImgMView.h"
#include "support/TestSupport.h"
#include "tests/imaging/views/GridTestSupport.h"

using namespace imaging;

namespace {

constexpr TPxFileFormatId kSlowType = 240;
constexpr int kRows = 40;
constexpr char kMagic[4] = {'S', 'L', 'O', 'W'};

// Rows the slow reader decoded, over every load of a test.
std::atomic<int> rowsDecoded{0};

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
    TSlowFormat format_;
    testsupport::TempDir dir_;
};

// The stop comes from the window's thread while the load waits at the start
// of its thread: the load ends without a decoded row. StopLoading, which
// waits for the pool's workers, returns once that short load is over; the
// frame worker is waited for by the grid's destruction.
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
            // StopLoading asks every load to stop, then waits for them: the
            // parked one goes on once the grid has let go of its loads.
            std::thread releaser([&] {
                while (grid_->GetRunningLoaderCount() != 0)
                    ::Sleep(1);
                parking.Release = true;
            });
            grid_->StopLoading();
            releaser.join();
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

}  // namespace
