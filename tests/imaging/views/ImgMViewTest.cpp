// The thumbnail grid: stored images, layout, entries and selection, loads on
// the calling thread and through the pool, and painted cells checked by
// pixels. Grids live in a hidden host window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "classlib/Bitmap.h"
#include "classlib/Threads.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/formats/gif/GifReader.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/views/grid/ImgMIO.h"
#include "imaging/views/grid/ImgMView.h"
#include "support/TestSupport.h"
#include "tests/imaging/views/GridTestSupport.h"
#include "support/HostWindow.h"
#include "support/RoundTrip.h"

using namespace imaging;

namespace {

using gridtest::PumpUntil;

std::wstring Jpeg(const wchar_t* Name) { return testsupport::FixtureDir(L"io\\jpeg") + L"\\" + Name; }
std::wstring Png(const wchar_t* Name) { return testsupport::FixtureDir(L"io\\png") + L"\\" + Name; }

// Pixel of a pf24bit bitmap as (r, g, b).
TPxRGB PixelAt(classlib::TBitmap& B, int X, int Y)
{
    const auto* row = static_cast<const uint8_t*>(B.GetScanLine(Y));
    return TPxRGB{row[X * 3], row[X * 3 + 1], row[X * 3 + 2]};
}

bool Near(TPxRGB A, TPxRGB B, int Tol)
{
    return std::abs(A.r - B.r) <= Tol && std::abs(A.g - B.g) <= Tol && std::abs(A.b - B.b) <= Tol;
}

struct Sink : classlib::TObject {
    int lastProgress = -1;
    int progressCalls = 0;
    int allDisplayed = 0;
    void Progress(classlib::TObject*, int Per)
    {
        lastProgress = Per;
        ++progressCalls;
    }
    void AllDisplayed(classlib::TObject*) { ++allDisplayed; }
};

class GridInHost : public gridtest::TGridInHostTest {
protected:
    void SetUp() override
    {
        TGridInHostTest::SetUp();
        if (HasFatalFailure())
            return;
        grid_->SetBorderStyle(bsNone);
        grid_->SetParentWindow(host_);
        ASSERT_NE(grid_->GetHandle(), nullptr);
    }
    // The album's preview settings on a control of W x H.
    void MakePreview(int W, int H)
    {
        grid_->SetBounds(0, 0, W, H);
        grid_->SetScrollBars(ssNone);
        grid_->StoreType = pxtThumb;
        grid_->SetHorizBorder(-1);
        grid_->SetVertBorder(-1);
        grid_->SetMouseInteract(0);
        grid_->SetKeyInteract(0);
        grid_->SetDisplayMode(mdSingle);
        grid_->SetSelectionWidth(0);
        grid_->SetImageCacheSize(1);
        grid_->SetStyle(pxmsFlat);
        grid_->SetThumbnailsBorderColor(classlib::clBlack);
        grid_->SetThumbHeight(H);
        grid_->SetThumbWidth(W);
    }
    void ShowPreview(const std::wstring& File)
    {
        grid_->Clear();
        grid_->BeginPaintLock();
        grid_->AppendImage();
        grid_->SetImageFileName(0, File);
        grid_->EndPaintLock();
    }
};

// ---- stored images (no window needed)

TEST(ImgMViewStore, ReductionToTheBox)
{
    struct Case {
        TPxStoreType store;
        bool enlarge;
        int w, h;
        int storedW, storedH;
    };
    const Case cases[] = {
        {pxtThumb, true, 50, 20, 100, 40},   {pxtThumb, true, 400, 300, 100, 75},
        {pxtThumb, false, 50, 20, 50, 20},   {pxtThumb, false, 400, 300, 100, 75},
        {pxtNormal, true, 400, 300, 400, 300}, {pxtThumb, true, 100, 100, 100, 100},
    };
    for (const Case& c : cases) {
        TImgMView grid(nullptr);
        grid.StoreType = c.store;
        grid.EnlargeSmallImages = c.enlarge;
        const int i = grid.InsertImage(0);
        TPxBitmap src(c.w, c.h, px24RGB);
        src.Fill(200);
        grid.SetImageBitmap(i, &src);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " store " << int(c.store));
        EXPECT_EQ(grid.GetStoredWidth(i), c.storedW);
        EXPECT_EQ(grid.GetStoredHeight(i), c.storedH);
        EXPECT_EQ(grid.GetImageSourceWidth(i), c.w);
        EXPECT_EQ(grid.GetImageSourceHeight(i), c.h);
    }
}

TEST(ImgMViewStore, ReducedPixelsAndTransparentGrey)
{
    TImgMView grid(nullptr);
    grid.StoreType = pxtThumb;
    grid.SetThumbWidth(10);
    grid.SetThumbHeight(10);
    grid.InsertImage(0);
    grid.SetSelectedImage(0);
    // 40 x 20, left half red, right half blue and fully transparent.
    TPxBitmap src(40, 20, px24RGB);
    TPxBitmap* alpha = src.GetAlphaChannel();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            src.SetPixelRGB(x, y, x < 20 ? TPxRGB{0, 0, 255} : TPxRGB{255, 0, 0});
            alpha->SetPixelGray8(x, y, x < 20 ? 255 : 0);
        }
    alpha->FullAlpha = false;
    grid.SetImageBitmap(0, &src);
    TPxBitmap* stored = grid.GetPxBitmap();
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->GetWidth(), 10);
    ASSERT_EQ(stored->GetHeight(), 5);
    EXPECT_TRUE(Near(stored->GetPixelRGB(1, 2), TPxRGB{0, 0, 255}, 2));
    // Transparent pixels were greyed before the reduction.
    EXPECT_TRUE(Near(stored->GetPixelRGB(8, 2), TPxRGB{128, 128, 128}, 2));
    ASSERT_TRUE(stored->HasAlphaChannel());
    EXPECT_EQ(stored->GetAlphaChannel()->GetPixelGray8(1, 2), 255);
    EXPECT_EQ(stored->GetAlphaChannel()->GetPixelGray8(8, 2), 0);
    // The caller's image is left as it was: greying happens in a copy.
    EXPECT_TRUE(Near(src.GetPixelRGB(30, 10), TPxRGB{255, 0, 0}, 0));
    EXPECT_EQ(src.GetAlphaChannel()->GetPixelGray8(30, 10), 0);
}

// ---- entries, selection and the parameter list

// An index out of range, -1 among them, leaves the selection as it is;
// Deselect is the way to none.
TEST(ImgMViewEntries, OutOfRangeSelectionIsIgnored)
{
    TImgMView grid(nullptr);
    for (int i = 0; i < 3; ++i)
        grid.AppendImage();
    grid.SetSelectedImage(1);
    for (int index : {-1, -2, 3}) {
        grid.SetSelectedImage(index);
        EXPECT_EQ(grid.GetSelectedImage(), 1) << index;
    }
    grid.Deselect();
    EXPECT_EQ(grid.GetSelectedImage(), -1);
}

TEST(ImgMViewEntries, RemovalKeepsTheSelectionOnItsImage)
{
    TImgMView grid(nullptr);
    TImgMIO* mio = grid.GetMIO();
    for (int i = 0; i < 4; ++i) {
        grid.AppendImage();
        grid.SetImageFileName(i, L"f" + std::to_wstring(i));
    }
    EXPECT_EQ(grid.GetSelectedImage(), 3);
    ASSERT_EQ(mio->GetParamsCount(), 4);
    mio->GetParams(2)->FileName = L"p2";

    grid.RemoveImage(3);  // the selected last entry: the new last is selected
    EXPECT_EQ(grid.GetSelectedImage(), 2);
    grid.RemoveImage(0);  // before the selection: the same image stays selected
    EXPECT_EQ(grid.GetSelectedImage(), 1);
    EXPECT_EQ(grid.GetImageFileName(1), L"f2");
    ASSERT_EQ(mio->GetParamsCount(), 2);
    EXPECT_EQ(mio->GetParams(1)->FileName, L"p2");

    grid.InsertImage(0);  // not selecting: the index stays, the entry shifts
    EXPECT_EQ(grid.GetSelectedImage(), 1);
    EXPECT_EQ(grid.GetImageFileName(2), L"f2");
    EXPECT_EQ(mio->GetParamsCount(), 3);
    EXPECT_FALSE(grid.RemoveImage(3));
    EXPECT_FALSE(grid.RemoveImage(-1));
    grid.Clear();
    EXPECT_EQ(grid.GetImageCount(), 0);
    EXPECT_EQ(grid.GetSelectedImage(), -1);
    EXPECT_EQ(mio->GetParamsCount(), 0);
}

// ---- layout

TEST_F(GridInHost, LayoutColumnsAndSingleMode)
{
    grid_->SetBounds(0, 0, 430, 300);
    grid_->BeginPaintLock();
    for (int i = 0; i < 6; ++i)
        grid_->InsertImage(i);
    grid_->EndPaintLock();
    // GridWidth 0: one row.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(grid_->GetImageRow(i), 0);
        EXPECT_EQ(grid_->GetImageCol(i), i);
    }
    EXPECT_EQ(grid_->GetExtentX(), 5 * 104 + 4 + 104);
    // -1 with a 430-pixel client, box 100 and border 4: 4 columns.
    grid_->SetGridWidth(-1);
    EXPECT_EQ(grid_->GetImageCol(3), 3);
    EXPECT_EQ(grid_->GetImageRow(4), 1);
    EXPECT_EQ(grid_->GetImageCol(4), 0);
    EXPECT_EQ(grid_->GetExtentY(), 104 + 4 + 104);
    // Single mode with negative borders: every cell at the origin.
    grid_->SetHorizBorder(-1);
    grid_->SetVertBorder(-1);
    grid_->SetDisplayMode(mdSingle);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(grid_->GetImageRow(i), 0);
        EXPECT_EQ(grid_->GetImageCol(i), 0);
        EXPECT_TRUE(grid_->IsImageVisible(i));
    }
}

// ---- the album's one-image preview

TEST_F(GridInHost, PreviewLoadsOnTheCallingThreadAndFillsTheControl)
{
    Sink sink;
    MakePreview(100, 80);
    grid_->OnIOProgress = TPxProgressEvent(&sink, &Sink::Progress);
    ShowPreview(Jpeg(L"baseline.jpg"));  // 50 x 34
    EXPECT_EQ(grid_->GetSelectedImage(), 0);
    EXPECT_FALSE(grid_->HasImage(0));

    TImgProc* proc = grid_->GetProc();
    ASSERT_NE(proc, nullptr);
    ASSERT_TRUE(grid_->HasImage(0));
    EXPECT_EQ(sink.lastProgress, 100);
    TPxBitmap* img = grid_->GetPxBitmap();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetWidth(), 100);  // enlarged into the box, aspect kept
    EXPECT_EQ(img->GetHeight(), 68);
    EXPECT_EQ(grid_->GetImageSourceWidth(0), 50);
    EXPECT_EQ(grid_->GetImageSourceHeight(0), 34);
    EXPECT_EQ(grid_->GetMIO()->GetParams(0)->FileFormat, 3);

    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_EQ(out.GetWidth(), 100);
    ASSERT_EQ(out.GetHeight(), 80);
    // Centred vertically: rows 6 .. 73 hold the picture, pixel for pixel.
    const TPxRGB band = PixelAt(out, 50, 2);
    EXPECT_TRUE(Near(PixelAt(out, 50, 77), band, 0));
    for (int y : {6, 30, 73})
        for (int x : {0, 37, 99}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_TRUE(Near(PixelAt(out, x, y), img->GetPixelRGB(x, y - 6), 0));
        }

    // Rotating through the processing object changes the shown picture.
    proc->Rotate(90, false, 0, classlib::clBlack);
    img = grid_->GetPxBitmap();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetWidth(), 68);
    EXPECT_EQ(img->GetHeight(), 100);
    grid_->PaintTo(&out);
    // Fitted into 100 x 80: 54 x 80, centred at x = 23.
    EXPECT_TRUE(Near(PixelAt(out, 5, 40), band, 0));
    EXPECT_FALSE(Near(PixelAt(out, 50, 40), band, 0));
}

TEST_F(GridInHost, UnreadableFileShowsTheQuestionMarkOrIsRemoved)
{
    MakePreview(100, 100);
    ShowPreview(testsupport::FixtureDir(L"io\\jpeg") + L"\\truncated.jpg.missing");
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_TRUE(grid_->HasImage(0));
    TPxBitmap* img = grid_->GetPxBitmap();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->GetWidth(), 100);
    EXPECT_EQ(img->GetHeight(), 100);
    EXPECT_TRUE(Near(img->GetPixelRGB(2, 2), TPxRGB{255, 255, 255}, 0));
    int blue = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const TPxRGB p = img->GetPixelRGB(x, y);
            if (p.b > 200 && p.r < 100 && p.g < 100)
                ++blue;
        }
    EXPECT_GT(blue, 50);

    grid_->SetRemoveCorrupted(true);
    ShowPreview(testsupport::FixtureDir(L"io\\jpeg") + L"\\nothing-here.jpg");
    grid_->PaintTo(&out);
    EXPECT_EQ(grid_->GetImageCount(), 0);
}

// A progress handler that removes entries during SetImageFromFile leaves
// the result unstored: the index names another entry then (or none).
TEST_F(GridInHost, RemovalDuringAnImmediateLoadDropsTheResult)
{
    grid_->SetBounds(0, 0, 430, 300);
    struct Remover {
        TImgMView* grid = nullptr;
        int calls = 0;
        void Progress(classlib::TObject*, int)
        {
            if (calls++ == 0)
                grid->RemoveImage(0);
        }
    };
    for (int count : {2, 1}) {
        SCOPED_TRACE(count);
        grid_->Clear();
        for (int i = 0; i < count; ++i)
            grid_->InsertImage(i);
        Remover remover;
        remover.grid = grid_.get();
        grid_->OnIOProgress = TPxProgressEvent(&remover, &Remover::Progress);
        grid_->SetImageFromFile(0, Jpeg(L"baseline.jpg"), 0);
        ASSERT_GT(remover.calls, 0);
        ASSERT_EQ(grid_->GetImageCount(), count - 1);
        if (count == 2) {
            EXPECT_FALSE(grid_->HasImage(0)) << "the load was stored into the entry that followed the removed one";
        }
        grid_->OnIOProgress = nullptr;
    }
}

// Handlers of a load on the calling thread that insert or remove other
// entries: the picture, its parameters, source size and frame delay go to
// the entry the load was made for, wherever that stands afterwards; the
// entries the change put before it or left in its place get nothing. Each
// road is tried with each change, the load made for entry 1 of 3.
TEST_F(GridInHost, ChangesDuringAnImmediateLoadLeaveTheResultWithItsEntry)
{
    grid_->SetBounds(0, 0, 430, 300);
    const std::wstring jpeg = Jpeg(L"baseline.jpg");  // 50 x 34
    const std::wstring frame = testsupport::FixtureDir(L"io\\gif") + L"\\anim.gif::2";  // 300 ms
    struct TChanger {
        TImgMView* Grid = nullptr;
        int Insert = -1, Remove = -1;
        int Calls = 0;
        TPxBitmap Picture;
        void Change()
        {
            if (Calls++ > 0)
                return;
            if (Insert >= 0)
                Grid->InsertImage(Insert);
            if (Remove >= 0)
                Grid->RemoveImage(Remove);
        }
        void Progress(classlib::TObject*, int) { Change(); }
        void ID(classlib::TObject*, int, TPxBitmap*& Bitmap)
        {
            Change();
            Bitmap = &Picture;
        }
    };
    enum TRoad { kSetFromFile, kLoadFile, kLoadFrame, kImageID };
    const struct {
        const char* Name;
        int Insert, Remove;
        int Lands;  // -1: removed itself, stored nowhere
    } changes[] = {{"inserted before", 0, -1, 2}, {"inserted at", 1, -1, 2}, {"inserted after", 2, -1, 1},
                   {"removed before", -1, 0, 0},   {"removed itself", -1, 1, -1}};
    for (TRoad road : {kSetFromFile, kLoadFile, kLoadFrame, kImageID})
        for (const auto& c : changes) {
            SCOPED_TRACE(testing::Message() << "road " << road << ", " << c.Name);
            grid_->Clear();
            for (int i = 0; i < 3; ++i)
                grid_->InsertImage(i);
            TChanger changer;
            changer.Grid = grid_.get();
            changer.Insert = c.Insert;
            changer.Remove = c.Remove;
            changer.Picture.Allocate(50, 34, px24RGB);
            grid_->OnIOProgress = TPxProgressEvent(&changer, &TChanger::Progress);
            grid_->OnImageIDRequestEx = TPxImageIDRequestExEvent(&changer, &TChanger::ID);
            bool ok = false;
            if (road == kSetFromFile) {
                ok = grid_->SetImageFromFile(1, jpeg, 0);
            } else if (road == kImageID) {
                grid_->SetImageID(1, 7);
                ok = grid_->LoadImageNow(1);
            } else {
                grid_->SetImageFileName(1, road == kLoadFile ? jpeg : frame);
                ok = grid_->LoadImageNow(1);
            }
            grid_->OnIOProgress = nullptr;
            grid_->OnImageIDRequestEx = nullptr;
            ASSERT_GT(changer.Calls, 0) << "the handler never ran";
            EXPECT_TRUE(ok);
            ASSERT_EQ(grid_->GetImageCount(), c.Insert >= 0 ? 4 : 2);
            for (int i = 0; i < grid_->GetImageCount(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(grid_->HasImage(i), i == c.Lands);
                if (i != c.Lands) {
                    EXPECT_EQ(grid_->GetImageDelayTime(i), 0);
                    EXPECT_EQ(grid_->GetImageSourceWidth(i), 0);
                }
            }
            if (c.Lands < 0)
                continue;
            if (road == kLoadFrame) {
                EXPECT_EQ(grid_->GetImageDelayTime(c.Lands), 300);
            } else {
                EXPECT_EQ(grid_->GetImageSourceWidth(c.Lands), 50);
                EXPECT_EQ(grid_->GetImageSourceHeight(c.Lands), 34);
            }
            if (road == kSetFromFile || road == kLoadFile)
                EXPECT_EQ(grid_->GetMIO()->GetParams(c.Lands)->FileFormat, 3);
        }
}

// A failed load during a paint with RemoveCorrupted: a wrong-image handler
// that inserts an entry before it leaves the failed entry to be removed, not
// the new one that took its index.
TEST_F(GridInHost, RemoveCorruptedRemovesTheFailedEntryWhereverItMoved)
{
    grid_->SetBounds(0, 0, 430, 300);
    grid_->ThreadPoolSize = 0;
    grid_->SetRemoveCorrupted(true);
    grid_->InsertImage(0);
    grid_->SetImageFileName(0, Jpeg(L"nothing-here.jpg"));
    struct TInserter {
        TImgMView* Grid = nullptr;
        int Calls = 0;
        void Wrong(classlib::TObject*, TPxBitmap*, int, bool&)
        {
            if (Calls++ == 0)
                Grid->InsertImage(0);
        }
    } inserter;
    inserter.Grid = grid_.get();
    grid_->OnWrongImage = TPxWrongImageEvent(&inserter, &TInserter::Wrong);
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    grid_->OnWrongImage = nullptr;
    ASSERT_EQ(inserter.Calls, 1);
    ASSERT_EQ(grid_->GetImageCount(), 1);
    EXPECT_EQ(grid_->GetImageFileName(0), L"") << "the new entry went, the failed one stayed";
}

// ---- the pool

class PoolGrid : public GridInHost {
protected:
    void Fill(const std::vector<std::wstring>& Files)
    {
        grid_->SetBounds(0, 0, 3 * 54 + 4, 60);
        grid_->StoreType = pxtThumb;
        grid_->SetThumbWidth(50);
        grid_->SetThumbHeight(50);
        grid_->BeginPaintLock();
        for (size_t i = 0; i < Files.size(); ++i) {
            grid_->InsertImage(static_cast<int>(i));
            grid_->SetImageFileName(static_cast<int>(i), Files[i]);
        }
        grid_->EndPaintLock();
    }
    const std::vector<std::wstring> files_{Jpeg(L"baseline.jpg"), Png(L"rgb8.png"), Jpeg(L"rgb.jpg")};
};

TEST_F(PoolGrid, VisibleCellsLoadOnWorkersAndArePainted)
{
    Sink sink;
    grid_->OnIOProgress = TPxProgressEvent(&sink, &Sink::Progress);
    grid_->OnAllDisplayed = classlib::TNotifyEvent(&sink, &Sink::AllDisplayed);
    Fill(files_);
    classlib::TBitmap out;
    grid_->PaintTo(&out);  // queues the three visible cells
    EXPECT_EQ(sink.allDisplayed, 0);
    ASSERT_TRUE(PumpUntil([&] { return grid_->HasImage(0) && grid_->HasImage(1) && grid_->HasImage(2); }));
    EXPECT_EQ(sink.progressCalls, 0);  // pool loads report no progress
    EXPECT_EQ(grid_->GetStoredWidth(0), 50);
    EXPECT_EQ(grid_->GetStoredHeight(0), 34);
    EXPECT_EQ(grid_->GetImageSourceWidth(1), 11);
    EXPECT_EQ(grid_->GetStoredWidth(1), 50);  // enlarged 11 x 7 -> 50 x 31
    EXPECT_EQ(grid_->GetStoredHeight(1), 31);
    ASSERT_TRUE(PumpUntil([&] { return grid_->GetRunningLoaderCount() == 0; }));

    grid_->PaintTo(&out);
    EXPECT_EQ(sink.allDisplayed, 1);
    EXPECT_TRUE(grid_->HasDisplayCopy(0));
    // Cell 0 at (4, 4): picture rows 4 + 8 .. 4 + 8 + 33; outside it the cell
    // background.
    const TPxRGB cellBg = PixelAt(out, 6, 6);
    const TPxRGB bg = PixelAt(out, 1, 1);
    EXPECT_TRUE(Near(PixelAt(out, 30, 60 - 1), bg, 0));
    int differing = 0;
    for (int x = 4; x < 54; ++x)
        if (!Near(PixelAt(out, x, 4 + 8 + 17), cellBg, 8))
            ++differing;
    EXPECT_GT(differing, 25);
    // A repaint from the display copies gives the same pixels.
    classlib::TBitmap again;
    grid_->PaintTo(&again);
    for (int y = 0; y < 60; y += 7)
        for (int x = 0; x < 166; x += 5)
            ASSERT_TRUE(Near(PixelAt(out, x, y), PixelAt(again, x, y), 0)) << x << "," << y;
}

TEST_F(PoolGrid, PoolOffLoadsDuringThePaintWithProgress)
{
    Sink sink;
    grid_->OnIOProgress = TPxProgressEvent(&sink, &Sink::Progress);
    grid_->ThreadPoolSize = 0;
    Fill(files_);
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    EXPECT_TRUE(grid_->HasImage(0) && grid_->HasImage(1) && grid_->HasImage(2));
    EXPECT_EQ(grid_->GetRunningLoaderCount(), 0);
    EXPECT_GE(sink.progressCalls, 3);
}

TEST_F(PoolGrid, ScrolledAwayCellsAreNotLoaded)
{
    std::vector<std::wstring> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(files_[static_cast<size_t>(i % 3)]);
    Fill(many);
    grid_->ThreadPoolSize = 2;
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    EXPECT_LE(grid_->GetRequestCount() + grid_->GetRunningLoaderCount(), 4);
    // Scroll to the end before the loads finish: the first cells' work is
    // dropped and only the last visible cells load.
    grid_->ViewX = grid_->GetExtentX() - grid_->GetClientWidth();
    grid_->PaintTo(&out);
    ASSERT_TRUE(PumpUntil([&] { return grid_->HasImage(199) && grid_->GetRunningLoaderCount() == 0; }));
    int loaded = 0;
    for (int i = 0; i < 200; ++i)
        loaded += grid_->HasImage(i) ? 1 : 0;
    EXPECT_LE(loaded, 3 + 3 + 2);
    EXPECT_FALSE(grid_->HasImage(100));
}

TEST_F(PoolGrid, StopLoadingAndDestructionWithLoadsRunning)
{
    std::vector<std::wstring> many(30, files_[0]);
    grid_->SetBounds(0, 0, 600, 300);
    grid_->SetGridWidth(-1);
    Fill(many);
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    EXPECT_GT(grid_->GetRequestCount() + grid_->GetRunningLoaderCount(), 0);
    const auto ms = [](std::chrono::steady_clock::duration D) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(D).count();
    };
    double control = testsupport::RoundTripsMs();
    auto start = std::chrono::steady_clock::now();
    grid_->StopLoading();
    const auto stopped = ms(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(grid_->GetRequestCount(), 0);
    grid_->PaintTo(&out);
    start = std::chrono::steady_clock::now();
    grid_.reset();  // frees running loaders without waiting for their images
    const auto freed = ms(std::chrono::steady_clock::now() - start);
    control = testsupport::ControlAfter(control);
    EXPECT_LT(stopped, testsupport::PacedBoundMs(1500, control)) << "control " << control << " ms";
    EXPECT_LT(freed, testsupport::PacedBoundMs(3000, control)) << "control " << control << " ms";
}

}  // namespace

namespace {

TEST(ImgMViewCaptions, TooWideCaptionIsShortenedAtTheChosenSide)
{
    classlib::TBitmap b;
    b.SetPixelFormat(classlib::pf24bit);
    b.SetSize(10, 10);
    classlib::TCanvas* c = b.GetCanvas();
    const std::wstring text = L"ABCDEFGHIJ";
    const int full = c->TextWidth(text);
    struct Case {
        int side;
        int width;
        std::wstring expected;
    };
    const Case cases[] = {
        {1, full, text},
        {0, full, text},
        {1, c->TextWidth(L"...FGHIJ"), L"...FGHIJ"},
        {0, c->TextWidth(L"ABCDE..."), L"ABCDE..."},
        {1, 1, L"...J"},                                      // nothing fits: the last letter is kept
        {0, 1, L"A..."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "side " << k.side << " width " << k.width);
        EXPECT_EQ(PxShortenCaption(c, text, k.width, k.side), k.expected);
    }
}

TEST_F(GridInHost, FramesOfAnAnimatedGifLoadOnDemandWithTheirDelays)
{
    PxInstallGIFFormat();
    grid_->SetBounds(0, 0, 400, 120);
    const std::wstring gif = testsupport::FixtureDir(L"io\\gif") + L"\\anim.gif";
    grid_->AddFileFramesOnDemand(gif);
    ASSERT_EQ(grid_->GetImageCount(), 3);
    EXPECT_EQ(grid_->GetImageFileName(2), gif + L"::2");
    EXPECT_FALSE(grid_->HasImage(0));
    classlib::TBitmap out;
    grid_->PaintTo(&out);  // frame entries go to the frame worker, not the pool's queue
    EXPECT_EQ(grid_->GetRequestCount(), 0);
    ASSERT_TRUE(PumpUntil([&] { return grid_->HasImage(0) && grid_->HasImage(1) && grid_->HasImage(2); }));
    EXPECT_EQ(grid_->GetImageDelayTime(0), 100);
    EXPECT_EQ(grid_->GetImageDelayTime(1), 200);
    EXPECT_EQ(grid_->GetImageDelayTime(2), 300);
}

}  // namespace

namespace {

TEST_F(GridInHost, CellDecorationsByPixels)
{
    struct Case {
        int divisor;
        TPxMStyle style;
        int upperGap;
        bool cornerIsPicture;
        bool cornerIsBlack;
    };
    const Case cases[] = {
        {0, pxmsFlat, 0, true, false},   // the picture reaches the corner
        {4, pxmsFlat, 0, false, false},  // rounded: the corner shows the cell colour
        {0, pxmsACD, 2, false, true},    // 3-D frame: black top-left edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " style " << int(c.style));
        MakePreview(40, 40);
        grid_->ThumbnailsBackground = classlib::clLime;
        grid_->RoundCornersDivisor = c.divisor;
        grid_->SetStyle(c.style);
        grid_->SetUpperGap(c.upperGap);
        grid_->Clear();
        grid_->AppendImage();
        TPxBitmap red(40, 40 - c.upperGap, px24RGB);
        for (int y = 0; y < red.GetHeight(); ++y)
            for (int x = 0; x < 40; ++x)
                red.SetPixelRGB(x, y, TPxRGB{0, 0, 255});
        grid_->SetImageBitmap(0, &red);
        classlib::TBitmap out;
        grid_->PaintTo(&out);
        const TPxRGB corner = PixelAt(out, 0, c.upperGap);
        const TPxRGB red24{0, 0, 255};
        const TPxRGB mid = PixelAt(out, 20, 20);
        // Blending at alpha 255 may lose one level.
        EXPECT_TRUE(Near(mid, red24, 1)) << int(mid.r) << " " << int(mid.g) << " " << int(mid.b);
        EXPECT_EQ(Near(corner, red24, 0), c.cornerIsPicture);
        if (c.cornerIsBlack) {
            EXPECT_TRUE(Near(PixelAt(out, 0, 10), TPxRGB{0, 0, 0}, 0));
        } else if (!c.cornerIsPicture) {
            EXPECT_TRUE(Near(corner, TPxRGB{0, 255, 0}, 0));
        }
    }
}

}  // namespace

namespace {

TEST_F(GridInHost, DisplayCopyIsBlendedByTheSameRuleAsTheFirstPaint)
{
    // Rounded corners are transparent: they show the cell colour exactly
    // when the alpha channel is on, in the first paint and in repaints from
    // the display copy alike.
    for (const bool alphaOn : {false, true}) {
        SCOPED_TRACE(alphaOn ? "alpha on" : "alpha off");
        MakePreview(40, 40);
        grid_->ThumbnailsBackground = classlib::clLime;
        grid_->RoundCornersDivisor = 4;
        grid_->SetEnableAlphaChannel(alphaOn);
        grid_->Clear();
        grid_->AppendImage();
        TPxBitmap red(40, 40, px24RGB);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                red.SetPixelRGB(x, y, TPxRGB{0, 0, 255});
        grid_->SetImageBitmap(0, &red);
        classlib::TBitmap first;
        grid_->PaintTo(&first);
        ASSERT_TRUE(grid_->HasDisplayCopy(0));
        classlib::TBitmap second;
        grid_->PaintTo(&second);
        const TPxRGB expected = alphaOn ? TPxRGB{0, 255, 0} : TPxRGB{0, 0, 255};
        EXPECT_TRUE(Near(PixelAt(first, 0, 0), expected, 0));
        EXPECT_TRUE(Near(PixelAt(second, 0, 0), expected, 0));
    }
}

TEST_F(GridInHost, WindowPaintShowsThePicture)
{
    // A borderless host shown without activation, so that WM_PAINT runs.
    HWND popup = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                                 60, 60, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(popup, nullptr);
    grid_->SetParentWindow(popup);
    MakePreview(60, 60);
    grid_->AppendImage();
    TPxBitmap blue(60, 60, px24RGB);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            blue.SetPixelRGB(x, y, TPxRGB{255, 0, 0});
    grid_->SetImageBitmap(0, &blue);
    ShowWindow(popup, SW_SHOWNOACTIVATE);
    grid_->Invalidate();
    UpdateWindow(grid_->GetHandle());
    PumpUntil([] { return false; }, 1);
    HDC dc = GetDC(grid_->GetHandle());
    const COLORREF px = GetPixel(dc, 30, 30);
    ReleaseDC(grid_->GetHandle(), dc);
    EXPECT_EQ(px, RGB(0, 0, 255));
    grid_->SetParentWindow(host_);
    ShowWindow(popup, SW_HIDE);
    DestroyWindow(popup);
}

}  // namespace

namespace {

struct WrongSink : classlib::TObject {
    std::atomic<int> calls{0};
    std::atomic<int> lastIndex{-1};
    bool handle = true;
    void Wrong(classlib::TObject*, TPxBitmap* Out, int Idx, bool& Handled)
    {
        ++calls;
        lastIndex = Idx;
        if (!handle)
            return;
        for (int y = 0; y < Out->GetHeight(); ++y)
            for (int x = 0; x < Out->GetWidth(); ++x)
                Out->SetPixelRGB(x, y, TPxRGB{0, 255, 0});
        Handled = true;
    }
};

TEST_F(PoolGrid, FailedPoolLoadStoresTheWrongImagePicture)
{
    WrongSink sink;
    grid_->OnWrongImage = TPxWrongImageEvent(&sink, &WrongSink::Wrong);
    Fill({files_[0], testsupport::FixtureDir(L"io\\jpeg") + L"\\no-such-file.jpg"});
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_TRUE(PumpUntil([&] { return grid_->HasImage(0) && grid_->HasImage(1); }));
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.lastIndex, 1);
    EXPECT_EQ(grid_->GetStoredWidth(1), 50);  // the handler's box-size picture
    ASSERT_TRUE(PumpUntil([&] { return grid_->GetRunningLoaderCount() == 0; }));
    grid_->PaintTo(&out);
    EXPECT_TRUE(Near(PixelAt(out, 58 + 25, 4 + 25), TPxRGB{0, 255, 0}, 1));
    EXPECT_EQ(grid_->GetImageCount(), 2);
}

}  // namespace

namespace {

TEST_F(PoolGrid, LookAheadQueuesFollowersAndFarImagesAreDropped)
{
    std::vector<std::wstring> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(files_[static_cast<size_t>(i % 3)]);
    Fill(many);  // three cells visible: 0, 1, 2 (3 touches the right edge)
    grid_->LookAheadCount = 2;
    grid_->InvisibleKeepDistance = 3;
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_TRUE(PumpUntil([&] { return grid_->GetRunningLoaderCount() == 0 && grid_->GetRequestCount() == 0; }));
    int last = 0;
    while (last + 1 < 40 && grid_->IsImageVisible(last + 1))
        ++last;
    for (int i = 0; i <= last + 2; ++i)
        EXPECT_TRUE(grid_->HasImage(i)) << i;
    EXPECT_FALSE(grid_->HasImage(last + 3));
    grid_->PaintTo(&out);  // display copies of the visible cells
    EXPECT_TRUE(grid_->HasDisplayCopy(0));

    // Far away: the first entries lose their stored images, keep their copies.
    grid_->ViewX = grid_->GetExtentX() - grid_->GetClientWidth();
    grid_->ThreadPoolSize = 0;
    grid_->PaintTo(&out);
    EXPECT_TRUE(grid_->HasImage(39));
    EXPECT_FALSE(grid_->HasImage(0));
    EXPECT_TRUE(grid_->HasDisplayCopy(0));
}

}  // namespace

namespace {

// Waits without serving queued calls: pool loads finish on their workers
// but nothing is handed to this thread.
bool WaitUnserved(const std::function<bool()>& Done, int Seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (Done())
            return true;
        Sleep(5);
    }
    return false;
}

int OriginalWidth(const std::wstring& File)
{
    TImgIO io(nullptr);
    io.ReadParamsFromFile(File);
    return io.FileParams->OriginalWidth > 0 ? io.FileParams->OriginalWidth : io.FileParams->Width;
}

TEST_F(PoolGrid, FinishedLoadLandsInItsOwnEntryAfterInsertsAndRemovals)
{
    // A JPEG, another JPEG and a PNG of another size.
    Fill({files_[0], files_[2], files_[1]});
    classlib::TBitmap out;
    grid_->PaintTo(&out);  // three pool loads for entries 0, 1, 2
    // The loads finish; storing them waits for this thread.
    ASSERT_TRUE(WaitUnserved([&] { return grid_->GetPendingCompletionCount() == 3; }));
    EXPECT_FALSE(grid_->HasImage(0));
    // Meanwhile: a new entry in front, and the entry of the second JPEG
    // removed; the PNG's entry moves from 2 to 3 and back to 2.
    grid_->InsertImage(0);
    ASSERT_TRUE(grid_->RemoveImage(2));
    ASSERT_EQ(grid_->GetImageFileName(1), files_[0]);
    ASSERT_EQ(grid_->GetImageFileName(2), files_[1]);
    ASSERT_TRUE(PumpUntil([&] { return grid_->GetPendingCompletionCount() == 0; }));
    EXPECT_FALSE(grid_->HasImage(0));  // the new entry got nothing
    ASSERT_TRUE(grid_->HasImage(1));
    ASSERT_TRUE(grid_->HasImage(2));
    EXPECT_EQ(grid_->GetImageSourceWidth(1), OriginalWidth(files_[0]));
    EXPECT_EQ(grid_->GetImageSourceWidth(2), OriginalWidth(files_[1]));
    EXPECT_NE(OriginalWidth(files_[0]), OriginalWidth(files_[1]));
}

struct ThreadSink : classlib::TObject {
    std::atomic<DWORD> wrongThread{0};
    std::atomic<int> changes{0};
    std::atomic<DWORD> changeThread{0};
    void Wrong(classlib::TObject*, TPxBitmap*, int, bool&) { wrongThread = GetCurrentThreadId(); }
    void Changed(classlib::TObject*, bool)
    {
        ++changes;
        changeThread = GetCurrentThreadId();
    }
};

TEST_F(PoolGrid, CompletionsRunOnTheWindowThread)
{
    ThreadSink sink;
    grid_->OnWrongImage = TPxWrongImageEvent(&sink, &ThreadSink::Wrong);
    TImgMIO* mio = grid_->GetMIO();
    Fill({files_[0], testsupport::FixtureDir(L"io\\jpeg") + L"\\no-such-file.jpg"});
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_TRUE(WaitUnserved([&] { return grid_->GetPendingCompletionCount() == 2; }));
    // Nothing of the completion has run on the workers.
    EXPECT_EQ(sink.wrongThread, 0u);
    EXPECT_EQ(mio->GetParams(0)->FileFormat, 0);
    EXPECT_FALSE(grid_->HasImage(0));
    ASSERT_TRUE(PumpUntil([&] { return grid_->HasImage(0) && grid_->HasImage(1); }));
    EXPECT_EQ(sink.wrongThread, GetCurrentThreadId());
    EXPECT_EQ(mio->GetParams(0)->FileFormat, ffJPEG);

    // A pool load of the selected entry notifies the bitmap-change handlers,
    // on this thread too.
    grid_->RegisterBitmapChangeEvent(TPxBitmapChangeEvent(&sink, &ThreadSink::Changed), &sink);
    grid_->InsertImage(2);
    grid_->SetImageFileName(2, files_[2]);
    grid_->SetSelectedImage(2);
    sink.changes = 0;
    ASSERT_TRUE(grid_->RequestImageLoad(2, -1));
    ASSERT_TRUE(PumpUntil([&] { return grid_->HasImage(2); }));
    EXPECT_GT(sink.changes.load(), 0);
    EXPECT_EQ(sink.changeThread, GetCurrentThreadId());
}

// While the window thread runs a message loop that knows nothing of the
// class library's queue (a system dialog's, a menu's), finished loads still
// reach their entries: the pool's, and the frame worker's for the selected
// frame entry, whose file information comes along.
TEST_F(PoolGrid, FinishedLoadsAreStoredInsideAForeignMessageLoop)
{
    const std::wstring pages = testsupport::FixtureDir(L"io\\tiff") + L"\\multipage.tif";
    Fill({files_[0], pages + L"::1", files_[1]});
    grid_->SetSelectedImage(1);
    classlib::TBitmap out;
    grid_->PaintTo(&out);  // two pool loads and a frame load
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool stored = false;
    while (!stored && std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        stored = grid_->HasImage(0) && grid_->HasImage(1) && grid_->HasImage(2);
        if (!stored)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    EXPECT_TRUE(stored) << grid_->GetPendingCompletionCount() << " finished loads not stored";
    const TIOParamsVals* p = grid_->GetMIO()->GetParams(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->OriginalWidth, 17);
    EXPECT_EQ(p->OriginalHeight, 13);
    EXPECT_EQ(grid_->GetMIO()->GetParams(2)->OriginalWidth, 11);
}

// StopLoading drops the queue and stops every running load: the loads end
// (those whose workers outlast its wait are freed afterwards) and nothing
// of them is stored, also by completions queued before the stop.
TEST_F(PoolGrid, StoppedLoadsEndAndStoreNothing)
{
    std::vector<std::wstring> many(30, files_[0]);
    grid_->SetBounds(0, 0, 600, 300);
    grid_->SetGridWidth(-1);
    Fill(many);
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_GT(grid_->GetRunningLoaderCount() + grid_->GetRequestCount(), 0);
    grid_->StopLoading();
    EXPECT_EQ(grid_->GetRequestCount(), 0);
    EXPECT_TRUE(PumpUntil([&] { return grid_->GetRunningLoaderCount() == 0; }));
    PumpUntil([] { return false; }, 1);
    for (int i = 0; i < grid_->GetImageCount(); ++i)
        EXPECT_FALSE(grid_->HasImage(i)) << i;
}

// Every thumbnail load tells the readers the side the grid keeps (the
// larger side of the box), so that a reader that can draw smaller (a vector
// picture) draws for the thumbnail; full-size entries ask for no limit.
TEST_F(PoolGrid, LoadsAskForTheSideTheGridKeeps)
{
    Fill(files_);
    grid_->SetThumbHeight(70);
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_TRUE(PumpUntil([&] { return grid_->HasImage(0) && grid_->HasImage(1) && grid_->HasImage(2); }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(grid_->GetMIO()->GetParams(i)->LoadMaxSide, 70) << i;
    grid_->StoreType = pxtNormal;
    grid_->SetImageFileName(1, files_[1]);
    ASSERT_TRUE(grid_->LoadImageNow(1));
    EXPECT_EQ(grid_->GetMIO()->GetParams(1)->LoadMaxSide, 0);
}

TEST_F(PoolGrid, SelectedEntryKeepsItsImageFarFromView)
{
    std::vector<std::wstring> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(files_[static_cast<size_t>(i % 3)]);
    Fill(many);
    grid_->InvisibleKeepDistance = 3;
    grid_->SetSelectedImage(1);
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    ASSERT_TRUE(PumpUntil([&] { return grid_->GetRunningLoaderCount() == 0 && grid_->HasImage(0); }));
    grid_->ViewX = grid_->GetExtentX() - grid_->GetClientWidth();
    grid_->ThreadPoolSize = 0;
    grid_->PaintTo(&out);
    EXPECT_FALSE(grid_->HasImage(0));
    EXPECT_TRUE(grid_->HasImage(1));
}

// A w x h picture of one colour.
std::unique_ptr<TPxBitmap> Plain(int W, int H, TPxRGB C)
{
    auto b = std::make_unique<TPxBitmap>(W, H, px24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b->SetPixelRGB(x, y, C);
    return b;
}

TEST_F(GridInHost, FramePicturesHoldTheThumbnailAndMarkTheSelection)
{
    grid_->SetBounds(0, 0, 4 + 2 * 64, 68);
    grid_->SetScrollBars(ssNone);
    grid_->SetThumbWidth(60);
    grid_->SetThumbHeight(60);
    grid_->SetStyle(pxmsFlat);
    grid_->ThumbnailsBackground = classlib::clWhite;
    const TPxRGB magenta{255, 0, 255}, cyan{255, 255, 0}, red{0, 0, 255};
    grid_->SetThumbnailFrame(Plain(30, 30, magenta).get());
    grid_->SetThumbnailFrameSelected(Plain(30, 30, cyan).get());
    grid_->ThumbnailFrameRect = RECT{10, 10, 50, 50};
    for (int i = 0; i < 2; ++i) {
        grid_->AppendImage();
        grid_->SetImageBitmap(i, Plain(40, 40, red).get());
    }
    grid_->SetSelectedImage(1);
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    const int x0 = 4, x1 = 4 + 64, y = 4;
    EXPECT_TRUE(Near(PixelAt(out, x0 + 2, y + 2), magenta, 0));
    EXPECT_TRUE(Near(PixelAt(out, x1 + 2, y + 2), cyan, 0));  // no selection frame over it
    EXPECT_TRUE(Near(PixelAt(out, x1 + 1, y + 30), cyan, 0));
    for (int x : {x0, x1}) {
        EXPECT_TRUE(Near(PixelAt(out, x + 12, y + 30), red, 1));  // the picture inside the rectangle
        EXPECT_TRUE(Near(PixelAt(out, x + 48, y + 30), red, 1));
        EXPECT_FALSE(Near(PixelAt(out, x + 52, y + 30), red, 40));  // outside it the frame
    }
}

TEST_F(GridInHost, SoftShadowBesideThePictureFromTheFirstPaintOn)
{
    grid_->SetBounds(0, 0, 68, 68);
    grid_->SetScrollBars(ssNone);
    grid_->SetThumbWidth(60);
    grid_->SetThumbHeight(60);
    grid_->SetStyle(pxmsFlat);
    grid_->ThumbnailsBackground = classlib::clWhite;
    grid_->SoftShadow.Enabled = true;
    grid_->AppendImage();
    grid_->SetImageBitmap(0, Plain(60, 60, TPxRGB{0, 0, 255}).get());
    classlib::TBitmap first;
    grid_->PaintTo(&first);
    const RECT r = grid_->GetImageRect(0);
    // Picture and shadow share the cell: the picture is smaller than it.
    EXPECT_GT(r.left, 0);
    EXPECT_LT(r.right - r.left, 60);
    const int cx = 4 + (r.left + r.right) / 2;
    const int cy = 4 + (r.top + r.bottom) / 2;
    EXPECT_TRUE(Near(PixelAt(first, cx, cy), TPxRGB{0, 0, 255}, 12));
    // Below and right of the picture (offset 3, 3) the cell is darkened;
    // above and left of it, as far out, much less so.
    const TPxRGB shadow = PixelAt(first, 4 + r.right + 1, 4 + r.bottom + 1);
    const TPxRGB lit = PixelAt(first, 4 + r.left - 2, 4 + r.top - 2);
    EXPECT_LT(shadow.g, 200);
    EXPECT_GT(lit.g, shadow.g + 40);
    // Repaints from the display copy give the same pixels.
    ASSERT_TRUE(grid_->HasDisplayCopy(0));
    classlib::TBitmap again;
    grid_->PaintTo(&again);
    for (int yy = 0; yy < 68; yy += 3)
        for (int xx = 0; xx < 68; xx += 3)
            ASSERT_TRUE(Near(PixelAt(first, xx, yy), PixelAt(again, xx, yy), 0)) << xx << "," << yy;
}

struct ExSink : classlib::TObject {
    int calls = 0;
    void Before(classlib::TObject*, int, int, int, classlib::TBitmap*, RECT& R)
    {
        ++calls;
        R = RECT{20, 0, R.right, R.bottom};  // the picture keeps clear of the left 20 pixels
    }
};

TEST_F(GridInHost, BeforeImageDrawExNarrowsTheThumbnailAndOwnsTheSelectionMark)
{
    grid_->SetBounds(0, 0, 68, 68);
    grid_->SetScrollBars(ssNone);
    grid_->SetThumbWidth(60);
    grid_->SetThumbHeight(60);
    grid_->SetStyle(pxmsFlat);
    grid_->ThumbnailsBackground = classlib::clWhite;
    grid_->SetSelectionColor(classlib::clBlack);
    ExSink sink;
    grid_->OnBeforeImageDrawEx = TPxImageDrawEventEx(&sink, &ExSink::Before);
    grid_->AppendImage();
    grid_->SetImageBitmap(0, Plain(40, 60, TPxRGB{0, 0, 255}).get());
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    EXPECT_EQ(sink.calls, 1);
    // 40 x 60 fitted into 40 x 60 at x + 20; left of it the grid draws
    // nothing (the control's background).
    EXPECT_TRUE(Near(PixelAt(out, 4 + 10, 30), PixelAt(out, 1, 1), 0));
    EXPECT_TRUE(Near(PixelAt(out, 4 + 22, 30), TPxRGB{0, 0, 255}, 1));
    EXPECT_TRUE(Near(PixelAt(out, 4 + 40, 4), TPxRGB{0, 0, 255}, 1));  // no selection frame over it
}

}  // namespace

namespace {

TEST_F(GridInHost, EveryEntryOfAMultiSelectionIsFramed)
{
    grid_->SetScrollBars(ssNone);
    grid_->SetBounds(0, 0, 430, 300);  // cells of 100 + 4: one row of three
    grid_->SetStyle(pxmsFlat);
    grid_->ThumbnailsBackground = classlib::clWhite;
    grid_->SetSelectionColor(classlib::clBlack);
    grid_->SetSelectionWidth(3);
    grid_->SelectionWidthNoFocus = 3;
    grid_->SelectionAntialiased = false;
    grid_->SetEnableMultiSelect(true);
    for (int i = 0; i < 3; ++i) {
        grid_->AppendImage();
        grid_->SetImageBitmap(i, Plain(100, 100, TPxRGB{255, 255, 255}).get());
    }
    auto click = [&](int i, WPARAM keys) {
        const int x = grid_->GetImageCol(i) * 104 + 54 - grid_->ViewX;
        const int y = grid_->GetImageRow(i) * 104 + 54 - grid_->ViewY;
        SendMessageW(grid_->GetHandle(), WM_LBUTTONDOWN, keys | MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(grid_->GetHandle(), WM_LBUTTONUP, keys, MAKELPARAM(x, y));
    };
    click(0, 0);
    click(2, MK_CONTROL);
    ASSERT_EQ(grid_->GetMultiSelectedCount(), 2);
    ASSERT_EQ(grid_->GetSelectedImage(), 2);
    classlib::TBitmap out;
    grid_->PaintTo(&out);
    // The frame runs 1 to 3 pixels outside the cell's edges (the middle of
    // the top edge is no neighbour's).
    struct Case {
        int entry;
        bool framed;
    } cases[] = {{0, true}, {1, false}, {2, true}};
    for (const Case& c : cases) {
        const int left = grid_->GetImageCol(c.entry) * 104 + 4;
        const TPxRGB p = PixelAt(out, left + 50, 4 - 2);
        EXPECT_EQ(p.r < 100 && p.g < 100 && p.b < 100, c.framed) << c.entry;
    }
}

// A w x h 24- or 16-bit DIB section selected into a memory context.
struct DibTarget {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    void* bits = nullptr;
    DibTarget(int W, int H, int Bits)
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = W;
        bi.bmiHeader.biHeight = -H;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = static_cast<WORD>(Bits);
        bi.bmiHeader.biCompression = BI_RGB;
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, bmp);
    }
    ~DibTarget()
    {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    DibTarget(const DibTarget&) = delete;
    DibTarget& operator=(const DibTarget&) = delete;
};

TEST(ImgMViewWindowCopy, HalftoneStretchForTargetsOf23BitsOrFewer)
{
    DibTarget source(8, 8, 24);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            SetPixelV(source.dc, x, y, RGB(200, 40, 90));
    GdiFlush();
    struct Case {
        int bits;
        bool remote;
        bool halftone;
    } cases[] = {{24, false, false}, {32, false, false}, {16, false, true}, {16, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, remote " << c.remote);
        DibTarget target(8, 8, c.bits);
        ASSERT_NE(target.bmp, nullptr);
        EXPECT_EQ(PxTargetBitsPerPixel(target.dc), c.bits);
        const int before = GetStretchBltMode(target.dc);
        ASSERT_NE(before, HALFTONE);
        PxCopyToTarget(target.dc, 8, 8, source.dc, c.remote);
        EXPECT_EQ(GetStretchBltMode(target.dc) == HALFTONE, c.halftone);
        // The picture arrives either way (to within the target's depth).
        const COLORREF got = GetPixel(target.dc, 4, 4);
        EXPECT_NEAR(GetRValue(got), 200, 40);
        EXPECT_NEAR(GetGValue(got), 40, 40);
        EXPECT_NEAR(GetBValue(got), 90, 40);
    }
}

}  // namespace
