// Metafile import: the size rules, drawing on the background or with an
// alpha channel keyed on red 3, green 2, blue 1, the failure rules, and
// loads of EMF and placeable WMF files through the I/O object. The pictures
// are recorded with GDI in the test: a red block with a margin around it
// and a small block in the key colour inside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "classlib/Graphics.h"
#include "classlib/Metafile.h"
#include "classlib/ScopeGuard.h"
#include "classlib/Streams.h"
#include "classlib/TextConv.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/platform/MetafileImport.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/proc/PxConvert.h"
#include "support/TestCharge.h"
#include "support/TestSupport.h"
#include "BuiltInFormats.h"
#include "MetafileBytes.h"
#include "WorkingSet.h"

using namespace imaging;

namespace {

// A picture of 100 x 50 units: the red block covers the middle half in both
// directions, the key block the middle tenth across and fifth down.
std::unique_ptr<classlib::TMetafile> MakePicture(int PixelWidth, int PixelHeight)
{
    HDC screen = ::GetDC(nullptr);
    const double pxPerHmmX = ::GetDeviceCaps(screen, HORZRES) / (::GetDeviceCaps(screen, HORZSIZE) * 100.0);
    const double pxPerHmmY = ::GetDeviceCaps(screen, VERTRES) / (::GetDeviceCaps(screen, VERTSIZE) * 100.0);
    ::ReleaseDC(nullptr, screen);
    const RECT frame{0, 0, 4000, 2000};  // 0.01 mm
    HDC dc = ::CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
    const int w = static_cast<int>(4000 * pxPerHmmX), h = static_cast<int>(2000 * pxPerHmmY);
    HBRUSH red = ::CreateSolidBrush(RGB(200, 0, 0));
    const RECT block{w / 4, h / 4, 3 * w / 4, 3 * h / 4};
    ::FillRect(dc, &block, red);
    HBRUSH key = ::CreateSolidBrush(RGB(3, 2, 1));
    const RECT hole{9 * w / 20, 2 * h / 5, 11 * w / 20, 3 * h / 5};
    ::FillRect(dc, &hole, key);
    ::DeleteObject(red);
    ::DeleteObject(key);
    auto picture = std::make_unique<classlib::TMetafile>();
    picture->SetHandle(::CloseEnhMetaFile(dc));
    picture->SetWidth(PixelWidth);
    picture->SetHeight(PixelHeight);
    return picture;
}

struct TFinishCounter {
    int Count = 0;
    void Finish(classlib::TObject*) { ++Count; }
};

class MetafileImport : public testing::Test {
protected:
    void SetUp() override
    {
        PxDefsInit();
        PxInstallPixelFormatConversion();
        PxCopyInstallServices();
        if (!PxFormatRegistryExists())
            PxBuildFormatRegistry();
        PxInstallMetafileFormats();
    }
};

TEST_F(MetafileImport, SizeRules)
{
    struct TCase {
        int MetaW, MetaH, W, H, Cap, OutW, OutH;
    } const cases[] = {
        {1000, 500, -1, -1, 8000, 1000, 500},     // own size
        {20000, 10000, -1, -1, 8000, 8000, 4000},  // capped, aspect kept
        {10000, 20000, -1, -1, 8000, 4000, 8000},
        {1000, 500, 400, -1, 8000, 400, 200},      // height from the width
        {1000, 500, -1, 100, 8000, 200, 100},      // width from the height
        {1000, 500, 300, 300, 8000, 300, 300},     // both given
        {1000, 500, 9000, -1, 8000, 8000, 4000},   // the cap applies to asked sizes too
        {30000, 2, -1, -1, 8000, 8000, 1},         // never below one pixel
    };
    for (const TCase& c : cases) {
        int w = 0, h = 0;
        PxMetafileImportSize(c.MetaW, c.MetaH, c.W, c.H, c.Cap, w, h);
        EXPECT_EQ(w, c.OutW) << c.MetaW << "x" << c.MetaH << " asked " << c.W << "x" << c.H;
        EXPECT_EQ(h, c.OutH) << c.MetaW << "x" << c.MetaH << " asked " << c.W << "x" << c.H;
    }
}

TEST_F(MetafileImport, BackgroundOrTransparency)
{
    auto picture = MakePicture(200, 100);
    TImgIO io(nullptr);
    io.SetBackground(static_cast<classlib::TColor>(0x00FF8040));  // red 64, green 128, blue 255
    TFinishCounter finish;
    io.OnFinishWork = classlib::TNotifyEvent(&finish, &TFinishCounter::Finish);

    // Without alpha: the margin shows the background, the key colour stays.
    PxImportMetafile(io, *picture, -1, -1, false);
    ASSERT_FALSE(io.AbortFlag);
    TPxBitmap* image = io.GetCurrentBitmap();
    ASSERT_EQ(image->GetPixelFormat(), px24RGB);
    ASSERT_EQ(image->GetWidth(), 200);
    ASSERT_EQ(image->GetHeight(), 100);
    EXPECT_FALSE(image->HasAlphaChannel());
    const TPxRGB margin = image->GetPixelRGB(5, 5), block = image->GetPixelRGB(60, 30), hole = image->GetPixelRGB(100, 50);
    EXPECT_EQ(margin.r, 64);
    EXPECT_EQ(margin.g, 128);
    EXPECT_EQ(margin.b, 255);
    EXPECT_EQ(block.r, 200);
    EXPECT_EQ(block.g, 0);
    EXPECT_EQ(hole.r, 3);
    EXPECT_EQ(hole.b, 1);
    const TIOParamsVals& p = *io.FileParams;
    EXPECT_EQ(p.FileFormat, ffEMF);
    EXPECT_EQ(p.Width, 200);
    EXPECT_EQ(p.OriginalHeight, 100);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.DpiX, PxDefaultDpiX);

    // With alpha, at 400 across: margin and key block transparent.
    PxImportMetafile(io, *picture, 400, -1, true);
    ASSERT_FALSE(io.AbortFlag);
    image = io.GetCurrentBitmap();
    ASSERT_EQ(image->GetWidth(), 400);
    ASSERT_EQ(image->GetHeight(), 200);
    ASSERT_TRUE(image->HasAlphaChannel());
    EXPECT_EQ(image->GetAlpha(10, 10), 0);
    EXPECT_EQ(image->GetAlpha(120, 60), 255);
    EXPECT_EQ(image->GetAlpha(200, 100), 0);
    EXPECT_EQ(image->GetPixelRGB(120, 60).r, 200);
    EXPECT_FALSE(image->FullAlpha);
    EXPECT_EQ(finish.Count, 0);  // the import itself sends no finish notification
}

TEST_F(MetafileImport, NothingToDrawAndEmptyPictures)
{
    auto picture = MakePicture(200, 100);
    TImgIO io(nullptr);
    PxImportMetafile(io, *picture, 50, 50, false);
    ASSERT_EQ(io.GetCurrentBitmap()->GetWidth(), 50);

    // Width 0 imports nothing and is no failure.
    PxImportMetafile(io, *picture, 0, -1, true);
    EXPECT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 50);
    EXPECT_FALSE(io.GetCurrentBitmap()->HasAlphaChannel());

    // A picture without size fails.
    classlib::TMetafile empty;
    PxImportMetafile(io, empty, -1, -1, false);
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 50);
}

TEST_F(MetafileImport, FilesThroughTheIOObject)
{
    testsupport::TempDir dir;
    auto picture = MakePicture(120, 60);
    const std::wstring emf = dir.File(L"pic.emf"), wmf = dir.File(L"pic.wmf");
    {
        classlib::TFileStream f(emf, classlib::fmCreate);
        picture->SaveToStream(&f);
    }
    picture->SetEnhanced(false);
    {
        classlib::TFileStream f(wmf, classlib::fmCreate);
        picture->SaveToStream(&f);
    }
    // The registry rows import at the picture's own size (as the file
    // gives it) with transparency.
    for (const std::wstring& name : {emf, wmf}) {
        TIOParamsVals own(nullptr);
        {
            classlib::TFileStream f(name, classlib::fmOpenRead);
            PxReadMetafileParams(&f, own);
        }
        EXPECT_EQ(own.FileFormat, name == emf ? ffEMF : ffWMF);
        ASSERT_GT(own.Width, 50);
        ASSERT_GT(own.Height, 25);

        TImgIO io(nullptr);
        TFinishCounter finish;
        io.OnFinishWork = classlib::TNotifyEvent(&finish, &TFinishCounter::Finish);
        io.LoadFromFile(name);
        ASSERT_FALSE(io.AbortFlag);
        TPxBitmap* image = io.GetCurrentBitmap();
        EXPECT_EQ(image->GetWidth(), own.Width);
        EXPECT_EQ(image->GetHeight(), own.Height);
        ASSERT_TRUE(image->HasAlphaChannel());
        EXPECT_EQ(image->GetAlpha(2, 2), 0);
        EXPECT_EQ(image->GetAlpha(image->GetWidth() / 3, image->GetHeight() / 3), 255);
        EXPECT_EQ(io.FileParams->FileFormat, name == emf ? ffEMF : ffWMF);
        EXPECT_EQ(io.FileParams->FileName, name);
        EXPECT_EQ(finish.Count, 1);
    }

    // The file import at a chosen size; a missing file raises after the
    // finish notification.
    TImgIO io(nullptr);
    TFinishCounter finish;
    io.OnFinishWork = classlib::TNotifyEvent(&finish, &TFinishCounter::Finish);
    io.ImportMetafileFromFile(emf, 60, -1, false);
    ASSERT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 60);
    EXPECT_EQ(io.GetCurrentBitmap()->GetHeight(), 30);
    EXPECT_EQ(io.FileParams->FileName, emf);
    EXPECT_EQ(finish.Count, 1);
    EXPECT_ANY_THROW(io.ImportMetafileFromFile(dir.File(L"missing.emf"), -1, -1, true));
    EXPECT_EQ(finish.Count, 2);
}

using testsupport::TTestCharge;

// The surfaces a picture is drawn on (on the background and on the key,
// 24 bits each) are taken from the reading thread's charge, though they are
// made on a player thread, and given back when the import ends: the charge's
// peak covers them beside the picture; a charge that holds the picture but
// not its surfaces fails the import for its cost before anything is drawn,
// by both roads (the import at a size, the registry's reader).
TEST_F(MetafileImport, DrawingSurfacesAreTakenFromTheReadersCharge)
{
    testsupport::TempDir dir;
    const std::wstring emf = dir.File(L"pic.emf");
    {
        using namespace mfbytes;
        std::vector<TBytes> records = EmfPaint(0x0000C0);
        records.push_back(EmfRectangle(500, 250, 1500, 750));
        const TBytes bytes = Emf(records, 8, 2000, 1000);
        classlib::TFileStream f(emf, classlib::fmCreate);
        f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    constexpr int64_t w = 2000, h = 1000;
    constexpr int64_t picture = w * h * 4;  // its pixels and transparency
    constexpr int64_t surfaces = 2 * w * 3 * h;
    {
        auto charge = std::make_shared<TTestCharge>(int64_t{1} << 40);
        {
            const TPxChargeScope scope(charge);
            TImgIO io(nullptr);
            io.ImportMetafileFromFile(emf, int(w), int(h), true);
            ASSERT_FALSE(io.AbortFlag);
            EXPECT_GE(charge->Peak(), picture + surfaces);
        }
        EXPECT_EQ(charge->Held(), 0);
    }
    const std::function<void(TImgIO&)> roads[] = {
        [&](TImgIO& io) { io.ImportMetafileFromFile(emf, int(w), int(h), true); },
        [&](TImgIO& io) { io.LoadFromFile(emf); },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(&road == &roads[0] ? "import" : "reader");
        auto charge = std::make_shared<TTestCharge>(picture + surfaces / 2);
        {
            const TPxChargeScope scope(charge);
            TImgIO io(nullptr);
            road(io);
            EXPECT_TRUE(io.AbortFlag);
            EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::OverBudget);
        }
        EXPECT_EQ(charge->Held(), 0);
    }
}

// A comment record of Bytes bytes of data.
mfbytes::TBytes Comment(uint32_t Bytes)
{
    mfbytes::TBytes body = mfbytes::Fields32({Bytes});
    body.resize(body.size() + Bytes, 0x20);
    return body;
}

// The two roads by which a file becomes a drawn picture: the registry's
// reader, which lends the picture it loaded to the player, and the I/O
// object's import, which hands the player a copy of it.
struct TMetafileRoad {
    const char* Name;
    std::function<void(TImgIO&, const std::wstring&, int Width)> Load;
};

const std::vector<TMetafileRoad>& MetafileRoads()
{
    static const std::vector<TMetafileRoad> roads{
        {"reader (lent)", [](TImgIO& IO, const std::wstring& File, int) { IO.LoadFromFile(File); }},
        {"import (copied)",
         [](TImgIO& IO, const std::wstring& File, int Width) { IO.ImportMetafileFromFile(File, Width, -1, true); }},
    };
    return roads;
}

// The surfaces a picture was drawn on, the player's copy of the metafile
// and the picture itself are freed before their bytes go back to the
// reading thread's charge; so are the records as the player gets them (a
// 24 MB comment) and the file's records the picture keeps when its bitmap
// was made smaller for the size it is drawn at (a 27 MB bitmap drawn at 300
// pixels), by both roads.
TEST_F(MetafileImport, WhatGoesBackToTheChargeIsFreedFirst)
{
    testsupport::TempDir dir;
    using namespace mfbytes;
    std::vector<TBytes> painted = EmfPaint(0x0000C0);
    painted.push_back(EmfRectangle(1000, 1000, 3000, 3000));
    const struct {
        const char* Name;
        TBytes Bytes;
        int MaxSide, Width;
    } cases[] = {
        {"painted", Emf(painted, 8, 4000, 4000), 0, 4000},
        {"records only", Emf({EmfRecord(EMR_GDICOMMENT, Comment(24 << 20)), EmfRectangle(10, 10, 300, 300)}, 8, 400, 400),
         0, 400},
        {"bitmap made smaller",
         Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, Dib(3000, 3000, 24), {}, 0, 0, 3000, 3000)}, 8, 3000, 3000), 300,
         300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::wstring emf = dir.File(L"pic.emf");
        {
            classlib::TFileStream f(emf, classlib::fmCreate);
            f.WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
        }
        for (const TMetafileRoad& road : MetafileRoads()) {
            SCOPED_TRACE(road.Name);
            auto charge = std::make_shared<testsupport::TGivenBackCharge>();
            {
                const TPxChargeScope scope(charge);
                TImgIO io(nullptr);
                io.FileParams->LoadMaxSide = c.MaxSide;
                road.Load(io, emf, c.Width);
                ASSERT_FALSE(io.AbortFlag);
                ASSERT_EQ(io.GetCurrentBitmap()->GetWidth(), c.Width);
            }
            EXPECT_LE(charge->Excess(), int64_t{16} << 20) << charge->Excess() / 1048576 << " MB";
        }
    }
}

// A player thread that lets its ended drawing go late (held there until the
// charge was looked at, as a busy machine may hold it) keeps no copy of the
// metafile past the give-back: the caller frees the player's copy (the
// import's road) once the drawing ended, and takes back the picture it lent
// (the reader's road) (a 24 MB comment record).
TEST_F(MetafileImport, APlayerLettingItsDrawingGoLateKeepsNoCopyPastTheGiveBack)
{
    testsupport::TempDir dir;
    using namespace mfbytes;
    const TBytes bytes =
        Emf({EmfRecord(EMR_GDICOMMENT, Comment(24 << 20)), EmfRectangle(10, 10, 300, 300)}, 8, 400, 400);
    const std::wstring emf = dir.File(L"pic.emf");
    {
        classlib::TFileStream f(emf, classlib::fmCreate);
        f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    ASSERT_TRUE(PxWaitForMetafilePlayers(10000));
    const HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    PxMetafilePlayerEndHook = [release] { ::WaitForSingleObject(release, 20000); };
    const classlib::TOnExit unhook([release] {
        ::SetEvent(release);
        PxWaitForMetafilePlayers(20000);
        PxMetafilePlayerEndHook = nullptr;
        ::CloseHandle(release);
    });
    for (const TMetafileRoad& road : MetafileRoads()) {
        SCOPED_TRACE(road.Name);
        auto charge = std::make_shared<testsupport::TGivenBackCharge>();
        {
            const TPxChargeScope scope(charge);
            TImgIO io(nullptr);
            road.Load(io, emf, 400);
            ASSERT_FALSE(io.AbortFlag);
            ASSERT_EQ(io.GetCurrentBitmap()->GetWidth(), 400);
        }
        EXPECT_EQ(PxMetafilePlayersRunning(), 1) << "the drawing did not run on a player thread held at its end";
        EXPECT_LE(charge->Excess(), int64_t{16} << 20) << charge->Excess() / 1048576 << " MB";
        // The held player lets its drawing go before the next road's.
        ::SetEvent(release);
        ASSERT_TRUE(PxWaitForMetafilePlayers(20000));
        ::ResetEvent(release);
    }
}

// The picture's transparency is made after its pixels: under every charge
// from none to enough, by both roads, the read either gives the picture with
// its transparency or fails for its cost, all given back.
TEST_F(MetafileImport, TransparencyRefusedByTheChargeFailsTheRead)
{
    testsupport::TempDir dir;
    const std::wstring emf = dir.File(L"pic.emf");
    constexpr int64_t w = 400, h = 200;
    {
        using namespace mfbytes;
        const TBytes bytes = Emf({EmfRectangle(100, 50, 300, 150)}, 8, int(w), int(h));
        classlib::TFileStream f(emf, classlib::fmCreate);
        f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    const std::function<void(TImgIO&)> roads[] = {
        [&](TImgIO& io) { io.ImportMetafileFromFile(emf, int(w), int(h), true); },
        [&](TImgIO& io) { io.LoadFromFile(emf); },
    };
    // The transparency as read without a limit, row by row.
    const auto alphaOf = [&](TImgIO& io) {
        std::vector<uint8_t> a;
        TPxBitmap* b = io.GetCurrentBitmap();
        if (!b->HasAlphaChannel())
            return a;
        for (int y = 0; y < b->GetHeight(); ++y)
            for (int x = 0; x < b->GetWidth(); ++x)
                a.push_back(b->GetAlpha(x, y));
        return a;
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(&road == &roads[0] ? "import" : "reader");
        std::vector<uint8_t> whole;
        {
            TImgIO io(nullptr);
            road(io);
            ASSERT_FALSE(io.AbortFlag);
            whole = alphaOf(io);
            ASSERT_FALSE(whole.empty());
            ASSERT_NE(std::count(whole.begin(), whole.end(), 0), 0);
        }
        int read = 0, refused = 0;
        for (int64_t limit = 0; limit <= w * h * 12; limit += w * h / 4) {
            auto charge = std::make_shared<TTestCharge>(limit);
            {
                const TPxChargeScope scope(charge);
                TImgIO io(nullptr);
                road(io);
                if (io.AbortFlag) {
                    ++refused;
                    EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::OverBudget) << limit;
                } else {
                    ++read;
                    EXPECT_TRUE(alphaOf(io) == whole) << limit;
                }
            }
            EXPECT_EQ(charge->Held(), 0) << limit;
        }
        EXPECT_GT(read, 0);
        EXPECT_GT(refused, 0);
    }
}

// A picture read from a file (the registry's reader) is drawn by the player
// itself, not a copy of it, and a drawing without paths copies no records
// to look ahead in: as a drawing ends, the read holds one copy of a 24 MB
// comment (the picture's), not three. Its load keeps no copy of the file's
// records once nothing was fitted: two copies at its most (the records
// played and the system's), not three. Asked for no transparency, the read
// draws once and gives no alpha channel.
TEST_F(MetafileImport, AReadDrawsItsOwnPictureNotACopy)
{
    testsupport::TempDir dir;
    const std::wstring emf = dir.File(L"big.emf");
    constexpr int64_t kComment = 24 << 20;
    {
        using namespace mfbytes;
        std::vector<TBytes> records = EmfPaint(0x0000C0);
        records.push_back(EmfRectangle(50, 25, 150, 75));
        records.push_back(EmfRecord(EMR_GDICOMMENT, Comment(uint32_t(kComment))));
        const TBytes bytes = Emf(records, 8, 200, 100);
        classlib::TFileStream f(emf, classlib::fmCreate);
        f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    for (const bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "opaque" : "with transparency");
        auto charge = std::make_shared<TTestCharge>(int64_t{1} << 40);
        const int64_t drawings = PxMetafileDrawingsMade();
        std::atomic<int64_t> heldAtEnd{-1};
        // Looked at before the reading thread is told the drawing ended: on
        // a busy machine the player thread may let its drawing go only after
        // the read has given everything back.
        const classlib::TValueScope<std::function<void()>> hook(PxMetafileDrawingEndHook,
                                                                 [&] { heldAtEnd = charge->Held(); });
        {
            const TPxChargeScope scope(charge);
            TImgIO io(nullptr);
            io.FileParams->LoadOpaque = opaque;
            io.LoadFromFile(emf);
            ASSERT_FALSE(io.AbortFlag);
            EXPECT_EQ(io.GetCurrentBitmap()->HasAlphaChannel(), !opaque);
        }
        EXPECT_LT(charge->Peak(), 2 * kComment + (8 << 20)) << charge->Peak() / 1048576.0 << " MB";
        ASSERT_GE(heldAtEnd.load(), kComment);
        EXPECT_LT(heldAtEnd.load(), kComment + (8 << 20)) << heldAtEnd.load() / 1048576.0 << " MB";
        EXPECT_EQ(PxMetafileDrawingsMade() - drawings, opaque ? 1 : 2);
        EXPECT_EQ(charge->Held(), 0);
    }
}

// A few bytes of run lengths state bitmaps that loading a metafile writes
// out as rows of 24 bits (whole, or fitted to the area they are drawn
// into), copies into the records it rewrites and hands to the system: tens
// of megabytes made before any drawing surface. Every block of it is taken
// from the reading thread's charge as it is made: under a charge without
// limit the working set the read added stays within the charge's peak and a
// small margin, and under a charge that holds the drawing (the picture, its
// surfaces and one copy of the bitmaps) but not the load the read fails for
// its cost, the charge never passed and all given back.
TEST_F(MetafileImport, WhatLoadingMakesIsTakenFromTheReadersCharge)
{
    using namespace mfbytes;
    struct TForm {
        const char* Name;
        TBytes File;
        const wchar_t* FileName;
        int64_t Width, Height;  // the picture drawn
        int64_t Bitmaps;        // the bytes of its bitmaps as rows of 24 bits
    };
    const int64_t kSide = 2000, kRowBytes = (kSide * 3 + 3) / 4 * 4;
    const TDib whole = Rle8Dib(int32_t(kSide), int32_t(kSide));
    const TDib twice = Rle8Dib(int32_t(2 * kSide), int32_t(kSide));
    const TBytes kept = WmfBitmapRecord(META_SETDIBTODEV, whole, Bitmap16(16, 16, 8), 0, 0, int16_t(kSide),
                                        int16_t(kSide));
    const TBytes held = WmfBitmapRecord(META_STRETCHDIB, whole, Bitmap16(16, 16, 8), 0, 0, int16_t(kSide),
                                        int16_t(kSide));
    const TBytes fitted = EmfBitmapRecord(EMR_STRETCHDIBITS, twice, {}, 0, 0, int(kSide), int(kSide / 2));
    const TForm forms[] = {
        {"WMF, bitmaps rewritten whole for the converter", Wmf(std::vector<TBytes>(4, kept), 8, false,
                                                                int16_t(kSide), int16_t(kSide)),
         L"kept.wmf", kSide, kSide, 4 * kRowBytes * kSide},
        {"WMF, bitmaps held back from the converter", Wmf(std::vector<TBytes>(2, held), 8, false, int16_t(kSide),
                                                           int16_t(kSide)),
         L"held.wmf", kSide, kSide, 2 * kRowBytes * kSide},
        {"EMF, bitmaps fitted to their areas", Emf(std::vector<TBytes>(3, fitted), 8, int(kSide), int(kSide / 2)),
         L"fitted.emf", kSide, kSide / 2, 3 * kRowBytes * kSide / 2},
    };
    constexpr int64_t kMargin = 16 << 20;
    testsupport::TempDir dir;
    for (const TForm& form : forms) {
        SCOPED_TRACE(form.Name);
        ASSERT_LT(form.File.size(), 8192u);
        const std::wstring file = dir.File(form.FileName);
        {
            classlib::TFileStream f(file, classlib::fmCreate);
            f.WriteBuffer(form.File.data(), static_cast<int64_t>(form.File.size()));
        }
        {
            auto charge = std::make_shared<TTestCharge>(int64_t{1} << 40);
            bool failed = true;
            const int64_t made = iotest::WorkingSetRise([&] {
                const TPxChargeScope scope(charge);
                TImgIO io(nullptr);
                io.LoadFromFile(file);
                failed = io.AbortFlag;
                EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), form.Width);
            });
            std::printf("  %-48s charged %7.1f MB  made %7.1f MB\n", form.Name, charge->Peak() / 1048576.0,
                        made / 1048576.0);
            EXPECT_FALSE(failed);
            EXPECT_LE(made, charge->Peak() + kMargin);
            EXPECT_EQ(charge->Held(), 0);
        }
        // The drawing alone: the picture with its transparency, the two
        // surfaces, the player's copy of the bitmaps (and half as much
        // again for the records around them).
        const int64_t pixels = form.Width * form.Height;
        auto charge = std::make_shared<TTestCharge>(pixels * 4 + pixels * 6 + form.Bitmaps * 3 / 2);
        {
            const TPxChargeScope scope(charge);
            TImgIO io(nullptr);
            io.LoadFromFile(file);
            EXPECT_TRUE(io.AbortFlag);
            EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::OverBudget);
            EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 0);
        }
        EXPECT_EQ(charge->Held(), 0);
    }
}

// The system's converter makes of a Windows metafile's text records seven
// times their bytes, and more while it runs: all of it is taken from the
// reading thread's charge before the converter starts, so that a charge
// that cannot hold it fails the read for its cost before anything is made,
// and a read under a charge without limit makes no more than its charge.
TEST_F(MetafileImport, WhatTheConverterMakesIsTakenBeforeItRuns)
{
    using namespace mfbytes;
    constexpr int64_t kMargin = 16 << 20;
    TBytes text = Fields16({10, 10, 2000, 0});
    for (int i = 0; i < 2000; ++i)
        text.push_back(uint8_t('a' + i % 26));
    std::vector<TBytes> records = WmfPaint(0x123456);
    records.insert(records.end(), 5000, WmfRecord(META_EXTTEXTOUT, text));
    const TBytes bytes = Wmf(records);
    const int64_t input = int64_t(bytes.size());
    ASSERT_GT(input, 8 << 20);
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"text.wmf");
    {
        classlib::TFileStream f(file, classlib::fmCreate);
        f.WriteBuffer(bytes.data(), input);
    }
    // Without limit; then room for the converter's copies of its input and
    // a result as large as the input, not for one of seven times that.
    for (const int64_t limit : {int64_t{1} << 40, 8 * input}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        auto charge = std::make_shared<TTestCharge>(limit);
        bool failed = false;
        TPxReadFailure failure = TPxReadFailure::None;
        const int64_t made = iotest::WorkingSetRise([&] {
            const TPxChargeScope scope(charge);
            TImgIO io(nullptr);
            io.FileParams->LoadMaxSide = 200;
            io.LoadFromFile(file);
            failed = io.AbortFlag;
            failure = io.GetLastFailure();
        });
        std::printf("  input %.1f MB  charged %.1f MB  made %.1f MB\n", input / 1048576.0, charge->Peak() / 1048576.0,
                    made / 1048576.0);
        EXPECT_LE(made, charge->Peak() + kMargin);
        EXPECT_EQ(charge->Held(), 0);
        if (limit == 8 * input) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(failure, TPxReadFailure::OverBudget);
        } else {
            EXPECT_FALSE(failed);
        }
    }
}

// A bitmap smaller than the area it is drawn into is left as it is on
// loading, and the system's player stretches it into a block of about that
// area while drawing: the read takes that block from its charge before the
// drawing and gives it back after. While the read runs the working set it
// added never stands more than a small margin above what its charge holds
// at that moment, and a charge that holds the picture and its surface but
// not the stretch fails the read for its cost. An enhanced metafile, one
// whose record states bounds of one pixel (the stretch is counted where the
// player maps the record), and a Windows one (whose bitmap reaches the
// player through the converter's records).
TEST_F(MetafileImport, WhatTheSystemStretchesIsTakenFromTheReadersCharge)
{
    using namespace mfbytes;
    constexpr int kSide = 4000, kSmall = 200;
    const TDib small = Dib(kSmall, kSmall, 24);
    TBytes lying = EmfBitmapRecord(EMR_STRETCHDIBITS, small, {}, 0, 0, kSide, kSide);
    for (int i = 8; i < 24; ++i) lying[size_t(i)] = 0;
    lying[20] = 1;
    struct TForm {
        const char* Name;
        TBytes File;
        const wchar_t* FileName;
    } const forms[] = {
        {"EMF", Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, small, {}, 0, 0, kSide, kSide)}, 8, kSide, kSide),
         L"stretched.emf"},
        {"EMF stating bounds of one pixel", Emf({lying}, 8, kSide, kSide), L"lying.emf"},
        {"WMF", Wmf({WmfBitmapRecord(META_STRETCHDIB, small, Bitmap16(16, 16, 8), 0, 0, kSide, kSide)}, 8, false,
                    kSide, kSide),
         L"stretched.wmf"},
    };
    constexpr int64_t kMargin = 16 << 20;
    testsupport::TempDir dir;
    for (const TForm& form : forms) {
        SCOPED_TRACE(form.Name);
        const std::wstring file = dir.File(form.FileName);
        {
            classlib::TFileStream f(file, classlib::fmCreate);
            f.WriteBuffer(form.File.data(), static_cast<int64_t>(form.File.size()));
        }
        auto charge = std::make_shared<TTestCharge>(int64_t{1} << 40);
        const int64_t above = iotest::MostRise([&] { return iotest::WorkingSetAboveHeld([&] { return charge->Held(); }); }, [&] {
            const TPxChargeScope scope(charge);
            TImgIO io(nullptr);
            io.LoadFromFile(file);
            EXPECT_FALSE(io.AbortFlag);
            EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), kSide);
        });
        std::printf("  %-4s charged at most %7.1f MB, made at most %7.1f MB more than held\n", form.Name,
                    charge->Peak() / 1048576.0, above / 1048576.0);
        EXPECT_LE(above, kMargin);
        EXPECT_EQ(charge->Held(), 0);

        // Drawn once (no transparency): the picture and its one surface,
        // 24 bits each, and the records.
        constexpr int64_t kSurface = int64_t{kSide} * 3 * kSide;
        auto tight = std::make_shared<TTestCharge>(2 * kSurface + (int64_t{4} << 20));
        {
            const TPxChargeScope scope(tight);
            TImgIO io(nullptr);
            io.ImportMetafileFromFile(file, kSide, kSide, false);
            EXPECT_TRUE(io.AbortFlag);
            EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::OverBudget);
        }
        EXPECT_EQ(tight->Held(), 0);
    }
}

// tests/fixtures/io/wmf/make_fixtures.py: a window extent of no height is a
// damaged record, refused rather than played as a picture of nothing (the
// background alone); its sound twin shows its red rectangle.
TEST_F(MetafileImport, WindowExtentOfNoHeightIsRefused)
{
    const std::wstring dir = testsupport::FixtureDir(L"io") + L"\\wmf\\";
    TImgIO sound(nullptr);
    sound.LoadFromFile(dir + L"extent-sound.wmf");
    ASSERT_FALSE(sound.AbortFlag);
    TPxBitmap* image = sound.GetCurrentBitmap();
    ASSERT_GT(image->GetWidth(), 2);
    // TPxRGB holds blue, green, red.
    EXPECT_EQ(image->GetPixelAsRGB(image->GetWidth() / 2, image->GetHeight() / 2), (TPxRGB{40, 40, 200}));

    TImgIO damaged(nullptr);
    damaged.LoadFromFile(dir + L"extent-zero.wmf");
    EXPECT_TRUE(damaged.AbortFlag);
    EXPECT_EQ(damaged.GetLastFailure(), TPxReadFailure::Corrupt);
}

// The same file damaged in its record sizes is refused as damaged, also by
// the import at a size of the caller's, and leaves no picture: a record
// grown over its neighbour, an end record with the rest of the records
// behind it. A sound file whose shapes all lie outside its frame loads as
// what it is, a picture of nothing: transparent everywhere.
TEST_F(MetafileImport, RecordsDisagreeingWithTheHeaderAreRefused)
{
    const std::wstring dir = testsupport::FixtureDir(L"io") + L"\\wmf\\";
    for (const wchar_t* name : {L"record-long.wmf", L"end-early.wmf"}) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        TImgIO damaged(nullptr);
        TFinishCounter finish;
        damaged.OnFinishWork = classlib::TNotifyEvent(&finish, &TFinishCounter::Finish);
        damaged.LoadFromFile(dir + name);
        EXPECT_TRUE(damaged.AbortFlag);
        EXPECT_EQ(damaged.GetLastFailure(), TPxReadFailure::Corrupt);
        damaged.GetCurrentBitmap()->Allocate(8, 8, px24RGB);
        damaged.ImportMetafileFromFile(dir + name, 100, -1, true);
        EXPECT_TRUE(damaged.AbortFlag);
        EXPECT_EQ(damaged.GetLastFailure(), TPxReadFailure::Corrupt);
        EXPECT_TRUE(damaged.GetCurrentBitmap()->IsEmpty());
        EXPECT_EQ(finish.Count, 2);
    }

    TImgIO off(nullptr);
    off.LoadFromFile(dir + L"origin-off.wmf");
    ASSERT_FALSE(off.AbortFlag);
    TPxBitmap* image = off.GetCurrentBitmap();
    ASSERT_TRUE(image->HasAlphaChannel());
    for (int y = 0; y < image->GetHeight(); ++y)
        for (int x = 0; x < image->GetWidth(); ++x)
            ASSERT_EQ(image->GetAlpha(x, y), 0) << x << "," << y;
}

// tests/fixtures/io/wmf/make_fixtures.py: a pen tens of thousands of pixels
// wide under a mapping that stretches one axis, and an ellipse millions of
// pixels across around a small picture; tests/fixtures/io/emf/
// make_fixtures.py: an angle arc of radius 1,000,000 in a 196-byte EMF. The
// system walks such shapes whole for minutes (the arc then faults); the
// load fails as too large in a moment instead of drawing them.
TEST_F(MetafileImport, ShapesFarLargerThanThePictureAreRefused)
{
    const std::wstring dir = testsupport::FixtureDir(L"io") + L"\\";
    for (const wchar_t* name : {L"wmf\\pen-wide.wmf", L"wmf\\shape-far.wmf", L"emf\\anglearc-far.emf"}) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        const auto start = std::chrono::steady_clock::now();
        TImgIO io(nullptr);
        io.LoadFromFile(dir + name);
        EXPECT_TRUE(io.AbortFlag);
        EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::TooLarge);

        // Drawn through the import at a size of the caller's, the same.
        classlib::TMetafile picture;
        picture.LoadFromFile(dir + name);
        TImgIO sized(nullptr);
        PxImportMetafile(sized, picture, 200, -1, true);
        EXPECT_TRUE(sized.AbortFlag);
        EXPECT_EQ(sized.GetLastFailure(), TPxReadFailure::TooLarge);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    }

    // The arc's sound twin (radius 15) draws its red circle on a
    // transparent ground.
    TImgIO sound(nullptr);
    sound.LoadFromFile(dir + L"emf\\anglearc.emf");
    ASSERT_FALSE(sound.AbortFlag);
    TPxBitmap* image = sound.GetCurrentBitmap();
    ASSERT_TRUE(image->HasAlphaChannel());
    int red = 0;
    for (int y = 0; y < image->GetHeight(); ++y)
        for (int x = 0; x < image->GetWidth(); ++x)
            red += image->GetAlpha(x, y) == 255 && image->GetPixelAsRGB(x, y) == TPxRGB{0, 0, 200};
    EXPECT_GT(red, 20);
    EXPECT_EQ(image->GetAlpha(image->GetWidth() / 2, image->GetHeight() / 2), 0);  // inside the circle
}

}  // namespace

namespace {

// What a drawing's picture must show: the share of its pixels with ink
// (opaque, not near white) at least; pixels of each colour given (within 8
// of each channel), at least 20 of each; at least so many distinct colours
// (a photo's grain, gradients); ink in at least so many of 16 columns and of
// 10 rows.
struct TDrawing {
    const wchar_t* Name;
    double Ink;
    std::vector<uint32_t> Colours;  // 0xRRGGBB
    int Distinct, Columns, Rows;
};

void ExpectShows(TPxBitmap& Image, const TDrawing& D)
{
    const int w = Image.GetWidth(), h = Image.GetHeight();
    int64_t ink = 0;
    std::vector<int64_t> colours(D.Colours.size(), 0);
    std::set<uint32_t> distinct;
    std::set<int> columns, rows;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (Image.GetAlpha(x, y) != 255)
                continue;
            const TPxRGB c = Image.GetPixelAsRGB(x, y);
            distinct.insert(uint32_t(c.r) << 16 | c.g << 8 | c.b);
            for (size_t i = 0; i < D.Colours.size(); ++i) {
                const uint32_t want = D.Colours[i];
                colours[i] += std::abs(c.r - int(want >> 16)) <= 8 && std::abs(c.g - int(want >> 8 & 0xFF)) <= 8 &&
                              std::abs(c.b - int(want & 0xFF)) <= 8;
            }
            if (std::min({c.r, c.g, c.b}) < 200) {
                ++ink;
                columns.insert(x * 16 / w);
                rows.insert(y * 10 / h);
            }
        }
    EXPECT_GT(double(ink) / (double(w) * h), D.Ink);
    for (size_t i = 0; i < D.Colours.size(); ++i)
        EXPECT_GE(colours[i], 20) << std::hex << D.Colours[i];
    EXPECT_GE(int(distinct.size()), D.Distinct);
    EXPECT_GE(int(columns.size()), D.Columns);
    EXPECT_GE(int(rows.size()), D.Rows);
}

}  // namespace

// tests/fixtures/io/drawings/make-drawings.sh: seven drawings of a drawing
// program's kinds (a floor plan, a chart, a logo of gradients, text in
// several fonts, a placed photo, clipped and dashed shapes, a map of a
// 6,000-point line) exported as WMF and EMF by two drawing programs
// (Inkscape's WMF header counts the placeable header in its size). Each
// loads at its page's size (Inkscape's pages are 320 x 200 pixels,
// LibreOffice's the drawing's bounds, 300 x 180) and shows what it draws.
// Inkscape writes a gradient as its mean colour, LibreOffice as bands of
// colour; Wine's player leaves out the strokes of Inkscape's EMF paths
// (those pictures show their fills and text).
TEST_F(MetafileImport, DrawingsOfDrawingProgramsLoadAsWMFAndEMF)
{
    const std::wstring dir = testsupport::FixtureDir(L"io") + L"\\drawings\\";
    const uint32_t bars[] = {0xD03C3C, 0x3C78D0, 0x3CB45A, 0xE0A030, 0x8C50C8, 0x40B0B0};
    const TDrawing drawings[] = {
        {L"ink-plan", 0.005, {}, 0, 10, 4},
        {L"ink-chart", 0.1, {std::begin(bars), std::end(bars)}, 0, 12, 7},
        {L"ink-logo", 0.3, {0xF8B450}, 0, 14, 9},
        {L"ink-fonts", 0.03, {}, 0, 12, 8},
        {L"ink-photo", 0.3, {0xC83C3C}, 300, 14, 9},
        {L"ink-clipped", 0.1, {0x2A6AD0, 0xE08A20}, 0, 12, 8},
        {L"ink-map", 0.01, {}, 0, 16, 4},
        {L"lo-plan", 0.05, {0x303030}, 0, 14, 9},
        {L"lo-chart", 0.1, {std::begin(bars), std::end(bars)}, 0, 14, 9},
        {L"lo-logo", 0.3, {}, 100, 14, 9},
        {L"lo-fonts", 0.03, {}, 0, 12, 8},
        {L"lo-photo", 0.3, {0xC83C3C}, 300, 14, 9},
        {L"lo-clipped", 0.1, {0x2A6AD0, 0xE08A20}, 0, 14, 9},
    };
    for (const TDrawing& drawing : drawings)
        for (const wchar_t* kind : {L".wmf", L".emf"}) {
            const std::wstring name = std::wstring(drawing.Name) + kind;
            SCOPED_TRACE(classlib::WideToUtf8(name));
            TImgIO io(nullptr);
            io.LoadFromFileAuto(dir + name);
            ASSERT_FALSE(io.AbortFlag) << int(io.GetLastFailure());
            EXPECT_EQ(io.FileParams->FileFormat, std::wstring(kind) == L".emf" ? ffEMF : ffWMF);
            TPxBitmap& image = *io.GetCurrentBitmap();
            const bool inkscape = name.starts_with(L"ink-");
            EXPECT_NEAR(image.GetWidth(), inkscape ? 320 : 300, 1);
            EXPECT_NEAR(image.GetHeight(), inkscape ? 200 : 180, 1);
            ASSERT_TRUE(image.HasAlphaChannel());
            ExpectShows(image, drawing);
        }
}

namespace {

// Loads the metafile's bytes from a file (by content): the image, or an
// empty one with Failure set.
using iotest::TLoaded;
TLoaded LoadBytes(const mfbytes::TBytes& Bytes) { return iotest::LoadBytesByContent(Bytes); }

using iotest::SamePicture;

}  // namespace

// Some drawing programs count the 22-byte placeable header in the WMF
// header's size: the records then end with their end record at the end of
// the file, 22 bytes before the size. Such a file, and one whose size passes
// its data by far, is read up to its end record and draws as the file whose
// size counts its records; records that pass the data's end, or data that
// end without an end record, are still refused.
TEST_F(MetafileImport, WmfSizePastItsDataIsReadToItsEndRecord)
{
    using namespace mfbytes;
    std::vector<TBytes> records = WmfPaint(0x2828C8);
    records.push_back(WmfRecord(META_RECTANGLE, Fields16({75, 150, 25, 50})));
    const TBytes sound = Wmf(records), counted = Wmf(records, 8, true);
    TBytes oversized = counted;
    oversized[28] = oversized[29] = oversized[30] = 0xFF;
    oversized[31] = 0x7F;
    const TLoaded reference = LoadBytes(sound);
    ASSERT_EQ(reference.Failure, TPxReadFailure::None);
    ASSERT_EQ(reference.Image->GetPixelAsRGB(100, 50), (TPxRGB{0x28, 0x28, 0xC8}));  // blue, green, red
    const struct {
        const char* Name;
        TBytes Bytes;
        bool Loads;
    } cases[] = {
        {"the placeable header counted", counted, true},
        {"a size of 2^31 words", oversized, true},
        {"the rectangle cut, its size counted", TBytes(counted.begin(), counted.end() - 10), false},
        {"no end record, its size counted", TBytes(counted.begin(), counted.end() - 6), false},
        {"no end record, a size of 2^31 words", TBytes(oversized.begin(), oversized.end() - 6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLoaded loaded = LoadBytes(c.Bytes);
        if (c.Loads) {
            EXPECT_EQ(loaded.Failure, TPxReadFailure::None);
            EXPECT_TRUE(SamePicture(*loaded.Image, *reference.Image));
        } else {
            EXPECT_EQ(loaded.Failure, TPxReadFailure::Corrupt);
        }
    }

    // From a stream, exactly the metafile is read: up to its end record.
    classlib::TMemoryStream stream;
    stream.WriteBuffer(counted.data(), int64_t(counted.size()));
    const uint8_t after[8] = {};
    stream.WriteBuffer(after, 8);
    stream.SetPosition(0);
    classlib::TMetafile picture;
    picture.LoadFromStream(&stream);
    EXPECT_EQ(stream.GetPosition(), int64_t(counted.size()));
}

// A drawing may hide a shape far outside its picture (an exported flag
// hides one at 93 million units): a shape of a size the picture
// can take that lies wholly far outside it is left out, and the picture
// draws as without it, whatever the shape (also past what the system's
// mapping can reach); a line drawn back into the picture then starts where
// the left-out lines ended. A shape far wider than the picture is refused
// wherever it lies.
TEST_F(MetafileImport, ShapesFarOutsideThePictureAreLeftOut)
{
    using namespace mfbytes;
    auto picture = [](const std::vector<TBytes>& Hidden) {
        std::vector<TBytes> records = EmfPaint(0x2828C8);
        records.push_back(EmfRectangle(50, 25, 150, 75));
        records.insert(records.end(), Hidden.begin(), Hidden.end());
        return Emf(records);
    };
    auto points = [](uint32_t Type, std::initializer_list<int64_t> Coordinates) {
        TBytes b = Fields32({0, 0, 0, 0, int64_t(Coordinates.size() / 2)});
        for (int64_t v : Coordinates)
            Put32(b, uint32_t(v));
        return EmfRecord(Type, b);
    };
    auto gradient = [](int64_t X) {
        TBytes b = Fields32({0, 0, 0, 0, 2, 1, GRADIENT_FILL_RECT_H});
        Append(b, Fields32({X, 10, 0xFF000000, 0, X + 100, 60, 0, 0xFF00, 0, 1}));
        return EmfRecord(EMR_GRADIENTFILL, b);
    };
    const int64_t away = 93000000, edge = 2147483000;
    const TLoaded reference = LoadBytes(picture({}));
    ASSERT_EQ(reference.Failure, TPxReadFailure::None);
    const struct {
        const char* Name;
        std::vector<TBytes> Hidden;
    } hidden[] = {
        {"rectangle at 93 million", {EmfRectangle(away, away, away + 300, away + 200)}},
        {"rectangle at -93 million", {EmfRectangle(-away, 10, -away + 300, 90)}},
        {"filled path of a rectangle",
         {EmfRecord(EMR_BEGINPATH, {}), EmfRecord(EMR_MOVETOEX, Fields32({away, away})),
          EmfRecord(EMR_LINETO, Fields32({away + 300, away})), EmfRecord(EMR_LINETO, Fields32({away + 300, away + 200})),
          EmfRecord(EMR_LINETO, Fields32({away, away + 200})), EmfRecord(EMR_CLOSEFIGURE, {}),
          EmfRecord(EMR_ENDPATH, {}), EmfRecord(EMR_FILLPATH, Fields32({0, 0, -1, -1}))}},
        {"ellipse", {EmfRecord(EMR_ELLIPSE, Fields32({away, 0, away + 5000, 5000}))}},
        {"polygon", {points(EMR_POLYGON, {away, away, away + 100, away, away + 50, away + 80})}},
        {"bitmap", {EmfBitmapRecord(EMR_STRETCHDIBITS, Dib(16, 16, 24), {}, int(away), 10, 100, 50)}},
        {"gradient", {gradient(away)}},
        {"lines at the edge of the coordinates",
         {EmfRecord(EMR_MOVETOEX, Fields32({edge, edge})), EmfRecord(EMR_LINETO, Fields32({edge + 600, edge}))}},
        {"rectangle mapped past the coordinates",
         {EmfRecord(EMR_MODIFYWORLDTRANSFORM, Fields32({0x41000000, 0, 0, 0x41000000, 0, 0, MWT_LEFTMULTIPLY})),
          EmfRectangle(300000000, 10, 300000100, 90)}},
    };
    for (const auto& h : hidden) {
        SCOPED_TRACE(h.Name);
        const TLoaded loaded = LoadBytes(picture(h.Hidden));
        ASSERT_EQ(loaded.Failure, TPxReadFailure::None);
        EXPECT_TRUE(SamePicture(*loaded.Image, *reference.Image));
    }

    // Lines from -40000 to -20000 across, left out; then a line to the
    // middle, from where they ended: 20,100 pixels long, played.
    const TLoaded back = LoadBytes(picture({EmfRecord(EMR_MOVETOEX, Fields32({-40000, 90})),
                                            points(EMR_POLYLINETO, {-30000, 90, -20000, 90}),
                                            EmfRecord(EMR_LINETO, Fields32({100, 90}))}));
    ASSERT_EQ(back.Failure, TPxReadFailure::None);
    EXPECT_EQ(reference.Image->GetAlpha(10, 90), 0);
    EXPECT_EQ(back.Image->GetAlpha(10, 90), 255);
    EXPECT_EQ(back.Image->GetPixelAsRGB(10, 90), (TPxRGB{0x28, 0x28, 0xC8}));  // blue, green, red

    for (const auto& [name, shape] : {std::pair{"rectangle 93 million wide", EmfRectangle(0, 0, away, 50)},
                                      {"rectangle 60000 wide at 93 million",
                                       EmfRectangle(away, away, away + 60000, away + 10)}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadBytes(picture({shape})).Failure, TPxReadFailure::TooLarge);
    }
}

namespace {

// A Side x Side pattern of 24 bits (bottom-up) whose every pixel differs:
// the pixel of column x and row t from the top is red 4x, green 4t, blue
// 0x80.
mfbytes::TDib PhasedPattern(int Side)
{
    mfbytes::TDib d = mfbytes::Dib(Side, Side, 24);
    const size_t row = size_t(Side) * 3;
    for (int s = 0; s < Side; ++s)
        for (int x = 0; x < Side; ++x) {
            uint8_t* p = d.Bits.data() + size_t(s) * row + 3 * size_t(x);
            p[0] = 0x80;
            p[1] = uint8_t((Side - 1 - s) * 4);
            p[2] = uint8_t(x * 4);
        }
    return d;
}

// The pixels the system's own player draws of the enhanced metafile Bytes
// over white at W x H, as a 24-bit image.
std::unique_ptr<TPxBitmap> PlayedByTheSystem(const mfbytes::TBytes& Bytes, int W, int H)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    const RECT r{0, 0, W, H};
    ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    HENHMETAFILE h = ::SetEnhMetaFileBits(UINT(Bytes.size()), Bytes.data());
    ::PlayEnhMetaFile(dc, h, &r);
    ::GdiFlush();
    auto image = std::make_unique<TPxBitmap>();
    image->Allocate(W, H, px24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t v = static_cast<const uint32_t*>(bits)[size_t(y) * size_t(W) + size_t(x)];
            image->SetPixelRGB(x, y, TPxRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
        }
    ::DeleteEnhMetaFile(h);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(bitmap);
    return image;
}

}  // namespace

// A pattern brush is laid from the brush origin in force where it fills, in
// the drawing's own pixels whatever the size it is drawn at. A pattern far
// larger than the picture reaches the player as only the part the picture
// can show, laid so that it shows there what the whole pattern shows: the
// import draws what the system's player draws of the same file, at the
// picture's own size and smaller, wherever the origin is set (before the
// brush is made or once it is selected, restored with a saved state,
// negative), for a region filled with the brush by its object index, past
// a copy that takes no pattern and another brush filled from elsewhere, and
// for a brush filled from two origins, which reaches the player whole.
TEST_F(MetafileImport, PatternBrushesAreLaidFromTheBrushOriginInForce)
{
    using namespace mfbytes;
    TBytes made = Fields32({3, 0, 0, 0, 0, 0});
    PlaceDib(made, PhasedPattern(64), 16, 12);
    const TBytes brush = EmfRecord(EMR_CREATEDIBPATTERNBRUSHPT, made);
    auto origin = [](int X, int Y) { return EmfRecord(EMR_SETBRUSHORGEX, Fields32({X, Y})); };
    const TBytes noPen = EmfSelect(0x80000000u | NULL_PEN);
    const TBytes all = EmfRectangle(0, 0, 33, 33);
    const struct {
        const char* Name;
        std::vector<TBytes> Records;
        int PlayedSide;  // of the pattern that reaches the player
    } cases[] = {
        {"origin set before the brush is made", {origin(5, 7), brush, EmfSelect(3), noPen, all}, 32},
        {"negative origin set once it is selected", {brush, EmfSelect(3), noPen, origin(-13, 40), all}, 32},
        {"origin restored with a saved state",
         {origin(9, 2), EmfRecord(EMR_SAVEDC, {}), origin(30, 30), EmfRecord(EMR_RESTOREDC, Fields32({-1})), brush,
          EmfSelect(3), noPen, all},
         32},
        {"region filled with the brush's index",
         {origin(6, 21), brush, [] {
              const TBytes region = RegionData({RECT{0, 0, 32, 32}});
              TBytes b = Fields32({0, 0, 31, 31, int64_t(region.size()), 3});
              Append(b, region);
              return EmfRecord(EMR_FILLRGN, b);
          }()},
         32},
        {"origin moved for a copy that takes no pattern and for another brush",
         {brush, EmfSelect(3), noPen, origin(5, 7), all, origin(20, 20),
          EmfBitmapRecord(EMR_STRETCHDIBITS, Dib(4, 4, 24), {}, 2, 2, 6, 6),
          EmfSelect(0x80000000u | WHITE_BRUSH), EmfRectangle(20, 20, 26, 26)},
         32},
        {"one brush filled from two origins",
         {brush, EmfSelect(3), noPen, origin(3, 0), EmfRectangle(0, 0, 17, 33), origin(0, 11),
          EmfRectangle(16, 0, 33, 33)},
         64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes bytes = Emf(c.Records, 8, 32, 32);
        classlib::TMemoryStream m;
        m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        m.SetPosition(0);
        classlib::TMetafile picture;
        ASSERT_NO_THROW(picture.LoadFromStream(&m));
        // The brush as the player gets it: its bitmap's width.
        TBytes played(::GetEnhMetaFileBits(picture.GetHandle(), 0, nullptr));
        ::GetEnhMetaFileBits(picture.GetHandle(), UINT(played.size()), played.data());
        auto le32 = [&](size_t At) {
            return uint32_t(played[At] | played[At + 1] << 8 | played[At + 2] << 16 | played[At + 3] << 24);
        };
        int playedSide = 0;
        for (size_t at = 0; at + 8 <= played.size() && le32(at + 4) >= 8; at += le32(at + 4))
            if (le32(at) == EMR_CREATEDIBPATTERNBRUSHPT)
                playedSide = int(le32(at + le32(at + 16) + 4));
        EXPECT_EQ(playedSide, c.PlayedSide);
        for (const int side : {32, 20}) {
            SCOPED_TRACE(side);
            TImgIO io(nullptr);
            io.SetBackground(classlib::clWhite);
            PxImportMetafile(io, picture, side, side, false);
            ASSERT_FALSE(io.AbortFlag);
            const std::unique_ptr<TPxBitmap> expected = PlayedByTheSystem(bytes, side, side);
            TPxBitmap& drawn = *io.GetCurrentBitmap();
            ASSERT_EQ(drawn.GetWidth(), side);
            int differ = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    differ += drawn.GetPixelAsRGB(x, y) != expected->GetPixelAsRGB(x, y);
            EXPECT_EQ(differ, 0);
            // The pattern shows, not the background.
            EXPECT_EQ(drawn.GetPixelAsRGB(side / 2, side / 2).b, 0x80);
        }
    }
}
