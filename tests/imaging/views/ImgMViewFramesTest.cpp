// The thumbnail grid's frame entries of video files (AVI and media files of
// other containers, through the frame reader's open media file) and the
// resolution equalisation its loaders copy from the multi-image object.
// The videos are tests/fixtures/io/video/make_video_fixtures.sh's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "classlib/Streams.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/grid/ImgMIO.h"
#include "imaging/views/grid/ImgMView.h"
#include "support/RoundTrip.h"
#include "support/TestSupport.h"
#include "tests/imaging/views/FreedMemory.h"
#include "tests/imaging/views/GridTestSupport.h"

using namespace imaging;

namespace {

std::wstring Video(const wchar_t* Name) { return testsupport::FixtureDir(L"io/video") + L"\\" + Name; }

// How long a test waits for the frames of a video to arrive: the media
// reader stops, seeks and cues its graph for every frame, which takes up to
// a second a frame here and several on a loaded machine. A bound for a hung
// load, not a measure of speed.
constexpr int kFramesArriveSeconds = 90;

class GridFrames : public gridtest::TGridInHostTest {
protected:
    void SetUp() override
    {
        TGridInHostTest::SetUp();
        if (HasFatalFailure())
            return;
        // The frame counter of video files among them.
        PxInstallBuiltInFormats();
        grid_->SetParentWindow(host_);
        grid_->SetBounds(0, 0, 430, 300);
    }
    // Every entry of the grid loaded (frame entries are requested when drawn
    // and arrive through the window thread's queued completions).
    void DrawAll()
    {
        classlib::TBitmap out;
        grid_->PaintTo(&out);
        ASSERT_TRUE(gridtest::PumpUntil([&] {
            for (int i = 0; i < grid_->GetImageCount(); ++i)
                if (!grid_->HasImage(i))
                    return false;
            return true;
        }, kFramesArriveSeconds));
    }
};

// The pixel rgb16x8.avi holds at column x, row y of frame k.
TPxRGB AviPixel(int x, int y, int k)
{
    return TPxRGB{static_cast<uint8_t>(250 - 40 * k), static_cast<uint8_t>(30 * y), static_cast<uint8_t>(15 * x + 5 * k)};
}

TEST_F(GridFrames, AviFramesLoadThroughTheMediaReaderWithTheirDelay)
{
    // A name no registry row reads is a video too.
    testsupport::TempDir dir;
    classlib::TMemoryStream copy;
    copy.LoadFromFile(Video(L"rgb16x8.avi"));
    const std::wstring unnamed = dir.File(L"clip.vid");
    copy.SaveToFile(unnamed);
    for (const std::wstring& file : {Video(L"rgb16x8.avi"), unnamed}) {
        SCOPED_TRACE(testing::PrintToString(file));
        grid_->AddFileFramesOnDemand(file);
        ASSERT_EQ(grid_->GetImageCount(), 6);
        DrawAll();
        for (int k : {0, 3, 5}) {
            SCOPED_TRACE(k);
            EXPECT_EQ(grid_->GetImageDelayTime(k), 40);
            TPxBitmap* b = grid_->FetchEntryImage(k);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(b->GetWidth(), 16);
            ASSERT_EQ(b->GetHeight(), 8);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(b->GetPixelRGB(x, y), AviPixel(x, y, k)) << x << "," << y;
            EXPECT_EQ(grid_->GetMIO()->GetParams(k)->ImageIndex, k);
        }
    }
}

// A frame that takes long to read (the hook holds it) keeps no window
// waiting: while it loads, the grid's window answers a sent message at once,
// for the selected entry as for the others, and the frame arrives in its
// entry afterwards.
TEST_F(GridFrames, SlowFrameLoadLeavesTheWindowThreadAnswering)
{
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    std::atomic<int> held{0};
    grid_->FrameLoadHook = [&](int) {
        ++held;
        WaitForSingleObject(release, 3000);
    };
    grid_->AddFileFramesOnDemand(Video(L"rgb16x8.avi"));
    ASSERT_EQ(grid_->GetImageCount(), 6);
    // Two rows of four: all six cells in view once the window (made below)
    // has the grid laid out.
    grid_->SetGridWidth(-1);
    grid_->SetSelectedImage(3);
    const HWND window = grid_->GetHandle();
    // Waits until a frame load is held, then asks the grid's window.
    bool answered = false;
    DWORD_PTR reply = 0;
    // At once: within 200 ms on an idle machine, paced.
    const UINT answerMs = testsupport::PacedNowMs(200);
    std::thread probe([&] {
        for (int i = 0; i < 500 && held == 0; ++i)
            Sleep(10);
        answered = held > 0 &&
                   SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, answerMs, &reply) != 0;
        SetEvent(release);
    });
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    const bool arrived = gridtest::PumpUntil([&] {
        for (int i = 0; i < 6; ++i)
            if (!grid_->HasImage(i))
                return false;
        return true;
    }, kFramesArriveSeconds);
    probe.join();
    CloseHandle(release);
    EXPECT_TRUE(answered);
    ASSERT_TRUE(arrived);
    grid_->FrameLoadHook = nullptr;
    EXPECT_EQ(grid_->GetImageDelayTime(3), 40);
    TPxBitmap* b = grid_->FetchEntryImage(3);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->GetWidth(), 16);
    EXPECT_EQ(b->GetPixelRGB(7, 5), AviPixel(7, 5, 3));
    EXPECT_EQ(b->GetPixelRGB(15, 0), AviPixel(15, 0, 3));
}

// Fetching a frame entry's image (the selected one, out of view) asks the
// frame worker and returns at once without an image; the frame is stored
// later and the next fetch gives it.
TEST_F(GridFrames, FetchOfAFrameEntryReturnsAtOnceAndTheFrameFollows)
{
    std::atomic<bool> hold{true};
    grid_->FrameLoadHook = [&](int) {
        for (int i = 0; i < 100 && hold; ++i)
            Sleep(10);
    };
    grid_->SetBounds(0, 0, 110, 110);  // one cell in view
    grid_->AddFileFramesOnDemand(Video(L"rgb16x8.avi"));
    grid_->SetSelectedImage(5);
    EXPECT_EQ(grid_->FetchEntryImage(5), nullptr);
    EXPECT_EQ(grid_->GetPxBitmap(), nullptr);
    hold = false;
    ASSERT_TRUE(gridtest::PumpUntil([&] { return grid_->HasImage(5); }, kFramesArriveSeconds));
    grid_->FrameLoadHook = nullptr;
    TPxBitmap* b = grid_->GetPxBitmap();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetPixelRGB(9, 6), AviPixel(9, 6, 5));
    EXPECT_FALSE(grid_->HasImage(0));
}

// Lossy media files: frame k is one flat colour, kept within a few levels.
TEST_F(GridFrames, MediaFileFramesLoadWithTheirDelay)
{
    for (const wchar_t* name : {L"flat.webm", L"flat.ogv"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        grid_->AddFileFramesOnDemand(Video(name));
        ASSERT_EQ(grid_->GetImageCount(), 6);
        DrawAll();
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(grid_->GetImageDelayTime(k), 40);
            TPxBitmap* b = grid_->FetchEntryImage(k);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(b->GetWidth(), 32);
            ASSERT_EQ(b->GetHeight(), 16);
            const TPxRGB p = b->GetPixelRGB(16, 8);
            // Written as R = 20 + 40k, G = 200 - 30k, B = 100.
            const TPxRGB want = TPxRGB{100, static_cast<uint8_t>(200 - 30 * k), static_cast<uint8_t>(20 + 40 * k)};
            EXPECT_LE(std::abs(p.r - want.r) + std::abs(p.g - want.g) + std::abs(p.b - want.b), 15)
                << int(p.r) << "," << int(p.g) << "," << int(p.b);
        }
    }
}

// A file no row reads and the filter graphs cannot open: its entry fails
// and shows the wrong-image picture instead of an empty cell.
TEST_F(GridFrames, UnreadableVideoEntryFails)
{
    testsupport::TempDir dir;
    const std::wstring text = dir.File(L"notes.vid");
    classlib::TMemoryStream s;
    s.WriteBuffer("not a video", 11);
    s.SaveToFile(text);
    grid_->Clear();
    grid_->AppendImage();
    grid_->SetImageFileName(0, text + L"::0");
    EXPECT_FALSE(grid_->LoadImageNow(0));
    TPxBitmap* b = grid_->FetchEntryImage(0);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b->GetWidth(), 0);
}

// A progress handler that removes the frame entry being read, or clears the
// grid, during its load on the calling thread: the frame's delay goes into
// no entry (the entries made after it neither), and no freed block is
// written. Without a handler the same load gives the entry its delay.
TEST_F(GridFrames, FrameEntryRemovedDuringItsOwnLoadTakesNoDelay)
{
    const std::wstring frame = testsupport::FixtureDir(L"io\\gif") + L"\\anim.gif::2";
    grid_->Clear();
    grid_->AppendImage();
    grid_->SetImageFileName(0, frame);
    ASSERT_TRUE(grid_->LoadImageNow(0));
    ASSERT_EQ(grid_->GetImageDelayTime(0), 300);

    struct TDropper {
        TImgMView* Grid = nullptr;
        bool ClearAll = false;
        int Calls = 0;
        void Progress(classlib::TObject*, int)
        {
            if (Calls++ > 0)
                return;
            if (ClearAll)
                Grid->Clear();
            else
                Grid->RemoveImage(0);
            // New entries, which a write through the old one could hit
            // were its memory taken over.
            for (int i = 0; i < 3; ++i)
                Grid->AppendImage();
        }
    };
    for (const bool clearAll : {false, true}) {
        SCOPED_TRACE(clearAll ? "the grid cleared" : "the entry removed");
        grid_->Clear();
        grid_->AppendImage();
        grid_->SetImageFileName(0, frame);
        grid_->AppendImage();
        TDropper dropper;
        dropper.Grid = grid_.get();
        dropper.ClearAll = clearAll;
        grid_->OnIOProgress = TPxProgressEvent(&dropper, &TDropper::Progress);
        size_t freed = 0, written = 0;
        {
            gridtest::TFreedMemoryWatch watch;
            grid_->LoadImageNow(0);
            freed = watch.Blocks();
            written = watch.WrittenBytes();
        }
        grid_->OnIOProgress = nullptr;
        ASSERT_GT(dropper.Calls, 0);
        EXPECT_GT(freed, 0u);
        EXPECT_EQ(written, 0u) << "a freed block was written after the free";
        ASSERT_EQ(grid_->GetImageCount(), clearAll ? 3 : 4);
        for (int i = 0; i < grid_->GetImageCount(); ++i) {
            EXPECT_EQ(grid_->GetImageDelayTime(i), 0) << i;
            EXPECT_FALSE(grid_->HasImage(i)) << i;
        }
    }
}

// With RemoveCorrupted the broken video frame entry leaves the grid once its
// load fails on the frame worker; the readable frame after it stays.
TEST_F(GridFrames, UnreadableFrameEntryIsRemovedWithRemoveCorrupted)
{
    testsupport::TempDir dir;
    const std::wstring text = dir.File(L"notes.vid");
    classlib::TMemoryStream s;
    s.WriteBuffer("not a video", 11);
    s.SaveToFile(text);
    const std::wstring good = testsupport::FixtureDir(L"io\\gif") + L"\\anim.gif::1";
    grid_->Clear();
    grid_->SetRemoveCorrupted(true);
    for (const std::wstring& name : {text + L"::0", good}) {
        const int i = grid_->AppendImage();
        grid_->SetImageFileName(i, name);
    }
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_TRUE(gridtest::PumpUntil([&] { return grid_->GetImageCount() == 1 && grid_->HasImage(0); }))
        << grid_->GetImageCount() << " entries";
    EXPECT_EQ(grid_->GetImageFileName(0), good);
    EXPECT_GT(grid_->FetchEntryImage(0)->GetWidth(), 0);
}

// A fax page of 200 x 100 dots per inch comes out at its true proportions
// in the grid: the loaders equalise the resolutions unless told not to.
TEST_F(GridFrames, UnequalResolutionsAreEqualisedByDefault)
{
    testsupport::TempDir dir;
    const std::wstring fax = dir.File(L"fax.tif");
    {
        TImgIO io(nullptr);
        TPxBitmap* b = io.GetCurrentBitmap();
        ASSERT_TRUE(b->Allocate(8, 4, px24RGB));
        b->Fill(0x336699);
        io.FileParams->DpiX = 200;
        io.FileParams->DpiY = 100;
        io.SaveTIFFToFile(fax);
        ASSERT_FALSE(io.AbortFlag);
    }
    // The grid's multi-image object as made (the first load makes it too).
    ASSERT_NE(grid_->GetMIO(), nullptr);
    for (bool adjust : {true, false}) {
        SCOPED_TRACE(adjust);
        grid_->Clear();
        grid_->StoreType = pxtNormal;
        if (!adjust)
            grid_->GetMIO()->AutoAdjustDPI = false;
        grid_->AppendImage();
        grid_->SetImageFileName(0, fax);
        TPxBitmap* b = grid_->FetchEntryImage(0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetWidth(), 8);
        EXPECT_EQ(b->GetHeight(), adjust ? 8 : 4);
    }
}

}  // namespace
