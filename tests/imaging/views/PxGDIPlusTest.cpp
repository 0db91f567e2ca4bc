// The drawing canvas: counted loading of GDI+, drawing through GDI+ (anti-
// aliasing, opacity, its rectangle extents, pen and brush styles) and through
// the plain canvas when GDI+ is off or not asked for. Everything draws into
// 24-bit bitmaps whose pixels are read back.
#include <gtest/gtest.h>
#include <vector>
#include <thread>
#include <atomic>

#include <algorithm>
#include <climits>
#include <utility>
#include <string>

#include "classlib/Bitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/view/PxGDIPlus.h"

using namespace imaging;
using classlib::TColor;

namespace {

constexpr TColor kWhite = RGB(255, 255, 255);
constexpr TColor kRed = RGB(255, 0, 0);
constexpr TColor kBlue = RGB(0, 0, 255);

// A white 24-bit bitmap.
struct Surface {
    classlib::TBitmap bitmap;
    Surface(int w, int h, TColor fill = kWhite)
    {
        bitmap.SetPixelFormat(classlib::pf24bit);
        bitmap.SetSize(w, h);
        Canvas()->GetBrush()->SetColor(fill);
        Canvas()->GetBrush()->SetStyle(classlib::bsSolid);
        Canvas()->FillRect(RECT{0, 0, w, h});
    }
    classlib::TCanvas* Canvas() { return bitmap.GetCanvas(); }
    TColor At(int x, int y) { return Canvas()->GetPixel(x, y); }
    // The bounding box of the pixels that differ from the colour.
    RECT Painted(TColor background = kWhite)
    {
        RECT r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (int y = 0; y < bitmap.GetHeight(); ++y)
            for (int x = 0; x < bitmap.GetWidth(); ++x)
                if (At(x, y) != background) {
                    r.left = std::min<LONG>(r.left, x);
                    r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1);
                    r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r;
    }
};

// Holds one counted load for a test.
struct Loaded {
    Loaded() { PxGDIPlusLoad(); }
    ~Loaded() { PxGDIPlusUnload(); }
};

// Restores the unit switch after a test that turns GDI+ off.
struct AllowedScope {
    explicit AllowedScope(bool value) { PxGDIPlusAllowed = value; }
    ~AllowedScope() { PxGDIPlusAllowed = true; }
};

void ExpectRect(const RECT& r, int left, int top, int right, int bottom)
{
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

}  // namespace

TEST(PxGDIPlus, CountedLoadKeepsTheLibraryUntilTheLastUnload)
{
    ASSERT_EQ(PxGDIPlusLoadCount(), 0);
    ASSERT_FALSE(PxGDIPlusIsLoaded());
    PxGDIPlusLoad();
    ASSERT_TRUE(PxGDIPlusIsLoaded()) << "gdiplus.dll did not load";
    EXPECT_TRUE(PxGDIPlusEnabled());
    PxGDIPlusLoad();
    PxGDIPlusUnload();
    EXPECT_TRUE(PxGDIPlusIsLoaded());
    EXPECT_EQ(PxGDIPlusLoadCount(), 1);
    PxGDIPlusUnload();
    EXPECT_FALSE(PxGDIPlusIsLoaded());
    EXPECT_FALSE(PxGDIPlusEnabled());
    EXPECT_EQ(PxGDIPlusLoadCount(), 0);

    // Not allowed: the load is counted but loads nothing.
    {
        AllowedScope off(false);
        PxGDIPlusLoad();
        EXPECT_FALSE(PxGDIPlusIsLoaded());
        EXPECT_EQ(PxGDIPlusLoadCount(), 1);
        PxGDIPlusUnload();
    }
    // A later load loads again.
    PxGDIPlusLoad();
    EXPECT_TRUE(PxGDIPlusEnabled());
    PxGDIPlusUnload();
    EXPECT_FALSE(PxGDIPlusIsLoaded());
}

// Views are made and freed on any thread (a drawing drawn flat by a load's
// worker): counts made at once on several threads are none of them lost,
// and the library is never shut down while a count is held.
TEST(PxGDIPlus, CountsFromManyThreadsAtOnceAreAllKept)
{
    ASSERT_EQ(PxGDIPlusLoadCount(), 0);
    PxGDIPlusLoad();
    ASSERT_TRUE(PxGDIPlusIsLoaded()) << "gdiplus.dll did not load";
    std::atomic<bool> go{false};
    std::atomic<int> shutUnderACount{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 200000; ++i) {
                PxGDIPlusLoad();
                if (!PxGDIPlusIsLoaded())
                    ++shutUnderACount;
                PxGDIPlusUnload();
            }
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(PxGDIPlusLoadCount(), 1);
    EXPECT_EQ(shutUnderACount.load(), 0);
    EXPECT_TRUE(PxGDIPlusIsLoaded());
    PxGDIPlusUnload();
    EXPECT_FALSE(PxGDIPlusIsLoaded());
    EXPECT_EQ(PxGDIPlusLoadCount(), 0);
}

// A canvas that no view holds (a grid's selection frame, a hint box) keeps
// the library loaded while it draws, also when the last view goes meanwhile
// (freed on a worker); the library goes with the canvas. A canvas made
// while the library is not loaded holds nothing and draws plainly.
TEST(PxGDIPlus, ADrawingCanvasKeepsTheLibraryLoaded)
{
    ASSERT_EQ(PxGDIPlusLoadCount(), 0);
    Surface s(20, 20);
    PxGDIPlusLoad();  // the last view
    ASSERT_TRUE(PxGDIPlusIsLoaded()) << "gdiplus.dll did not load";
    {
        TPxCanvas c(s.Canvas(), false, true);
        ASSERT_TRUE(c.GetUseGDIPlus());
        EXPECT_EQ(PxGDIPlusLoadCount(), 2);
        std::thread([] { PxGDIPlusUnload(); }).join();  // the view freed on a worker
        ASSERT_TRUE(PxGDIPlusIsLoaded()) << "shut down under a drawing canvas";
        c.GetBrush()->SetColor(kRed);
        c.FillRect(RECT{2, 2, 12, 12});
        EXPECT_EQ(s.At(5, 5), kRed);
    }
    EXPECT_FALSE(PxGDIPlusIsLoaded());
    EXPECT_EQ(PxGDIPlusLoadCount(), 0);

    TPxCanvas plain(s.Canvas(), false, true);
    EXPECT_FALSE(plain.GetUseGDIPlus());
    EXPECT_EQ(PxGDIPlusLoadCount(), 0);
}

TEST(PxGDIPlus, ToolkitStartupRunsTheUnitStartup)
{
    if (PxIsInitialized())
        GTEST_SKIP() << "the toolkit is started by someone else";
    PxGDIPlusAllowed = false;
    PxInitialize();
    EXPECT_TRUE(PxGDIPlusAllowed);
    EXPECT_FALSE(PxGDIPlusIsLoaded());
    EXPECT_EQ(PxGDIPlusLoadCount(), 0);
    PxFinalize();
    PxGDIPlusAllowed = true;
}

// FillRect, Rectangle and opacity through GDI+ and through the plain canvas:
// GDI+ covers one pixel less each way and blends; the plain canvas is opaque.
TEST(PxGDIPlus, RectanglesThroughBothPaths)
{
    Loaded gdiplus;
    ASSERT_TRUE(PxGDIPlusEnabled());
    struct Case {
        bool allowed, useGDIPlus;
        int extent;         // filled pixels of FillRect (0, 0, 10, 10)
        bool blends;        // transparency 128 shows the background
    } cases[] = {{true, true, 9, true}, {true, false, 10, false}, {false, true, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "allowed " << c.allowed << " useGDIPlus " << c.useGDIPlus);
        AllowedScope allowed(c.allowed);
        Surface s(30, 30);
        {
            TPxCanvas canvas(s.Canvas(), false, c.useGDIPlus);
            EXPECT_EQ(canvas.GetUseGDIPlus(), c.allowed && c.useGDIPlus);
            canvas.GetBrush()->SetColor(kRed);
            // Through GDI+ the corners may come in either order.
            canvas.FillRect(canvas.GetUseGDIPlus() ? RECT{10, 10, 0, 0} : RECT{0, 0, 10, 10});
        }
        ExpectRect(s.Painted(), 0, 0, c.extent, c.extent);
        EXPECT_EQ(s.At(0, 0), kRed);

        Surface t(30, 30);
        {
            TPxCanvas canvas(t.Canvas(), false, c.useGDIPlus);
            canvas.GetBrush()->SetColor(RGB(0, 0, 0));
            canvas.GetBrush()->SetTransparency(128);
            canvas.GetPen()->SetColor(kBlue);
            canvas.Rectangle(5, 5, 15, 15);
        }
        // The outline covers 5..14 either way; the inside is black, or grey
        // over white through GDI+.
        ExpectRect(t.Painted(), 5, 5, 15, 15);
        EXPECT_EQ(t.At(5, 10), kBlue);
        EXPECT_EQ(t.At(14, 10), kBlue);
        EXPECT_EQ(t.At(10, 14), kBlue);
        const int inside = GetRValue(t.At(10, 10));
        EXPECT_NEAR(inside, c.blends ? 127 : 0, 2);
    }
}

// The smoothing mode asked for is set on the graphics object. (The pixels
// cannot show it here: the GDI+ of the test platform draws on device contexts
// without anti-aliasing.)
TEST(PxGDIPlus, SmoothingModeFollowsTheAntialiasFlag)
{
    Loaded gdiplus;
    using GetSmoothingMode = int(WINAPI*)(void* graphics, int* mode);
    const auto get = reinterpret_cast<GetSmoothingMode>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"gdiplus.dll"), "GdipGetSmoothingMode")));
    ASSERT_NE(get, nullptr);
    Surface s(10, 10);
    for (auto [antialias, expected] : {std::pair{true, 4}, std::pair{false, 1}}) {
        TPxCanvas canvas(s.Canvas(), antialias, true);
        int mode = -1;
        ASSERT_EQ(get(canvas.GetGraphics(), &mode), 0);
        EXPECT_EQ(mode, expected) << "antialias " << antialias;
    }
}

// LineTo continues from the position it reached, on both paths.
TEST(PxGDIPlus, LineToMovesThePenPosition)
{
    Loaded gdiplus;
    for (bool useGDIPlus : {true, false}) {
        Surface s(20, 20);
        {
            TPxCanvas canvas(s.Canvas(), false, useGDIPlus);
            canvas.GetPen()->SetColor(kRed);
            canvas.MoveTo(2, 2);
            canvas.LineTo(15, 2);
            canvas.LineTo(15, 15);
            if (useGDIPlus) {
                EXPECT_EQ(canvas.GetPenPos().x, 15);
                EXPECT_EQ(canvas.GetPenPos().y, 15);
            }
        }
        EXPECT_EQ(s.At(8, 2), kRed) << useGDIPlus;
        EXPECT_EQ(s.At(15, 8), kRed) << useGDIPlus;
        EXPECT_EQ(s.At(8, 8), kWhite) << useGDIPlus;
    }
}

TEST(PxGDIPlus, ClearPenStaysInvisibleUntilItsColourIsSetAgain)
{
    Loaded gdiplus;
    Surface s(40, 20);
    TPxCanvas canvas(s.Canvas(), false, true);
    TPxPen* pen = canvas.GetPen();
    pen->SetColor(kRed);
    pen->SetStyle(classlib::psClear);
    EXPECT_EQ(pen->GetARGB() >> 24, 0u);
    canvas.DrawLine(0, 2, 39, 2);
    pen->SetStyle(classlib::psSolid);
    EXPECT_EQ(pen->GetARGB(), 0xFFFF0000u);  // the value is right; the GDI+ pen keeps alpha 0
    canvas.DrawLine(0, 5, 39, 5);
    ExpectRect(s.Painted(), INT_MAX, INT_MAX, INT_MIN, INT_MIN);

    pen->SetTransparency(255);
    canvas.DrawLine(0, 8, 39, 8);
    EXPECT_EQ(s.At(20, 8), kRed);
    pen->SetColor(kBlue);
    canvas.DrawLine(0, 11, 39, 11);
    EXPECT_EQ(s.At(20, 11), kBlue);
    EXPECT_EQ(s.At(20, 2), kWhite);
    EXPECT_EQ(s.At(20, 5), kWhite);
}

TEST(PxGDIPlus, HatchBrushLeavesItsBackgroundTransparent)
{
    Loaded gdiplus;
    Surface s(40, 40, kBlue);
    {
        TPxCanvas canvas(s.Canvas(), false, true);
        canvas.GetBrush()->SetColor(kRed);
        canvas.GetBrush()->SetStyle(classlib::bsCross);
        EXPECT_EQ(canvas.GetBrush()->GetBackTransparency(), 0);
        canvas.FillRect(RECT{0, 0, 40, 40});
    }
    int red = 0, blue = 0;
    for (int y = 0; y < 39; ++y)
        for (int x = 0; x < 39; ++x) {
            const TColor c = s.At(x, y);
            red += c == kRed;
            blue += c == kBlue;
            ASSERT_TRUE(c == kRed || c == kBlue) << x << "," << y << " " << std::hex << c;
        }
    EXPECT_GT(red, 39 * 2);   // at least a few hatch lines
    EXPECT_GT(blue, 39 * 19);  // mostly the background
}

TEST(PxGDIPlus, RoundRectClipsAnOversizedCorner)
{
    Loaded gdiplus;
    Surface s(60, 40);
    {
        TPxCanvas canvas(s.Canvas(), false, true);
        canvas.GetPen()->SetColor(kRed);
        canvas.GetBrush()->SetColor(kRed);
        canvas.RoundRect(30, 20, 10, 5, 200, 200);
    }
    // The corner ellipse becomes the whole 20 x 15 box: an ellipse in it.
    const RECT r = s.Painted();
    EXPECT_GE(r.left, 10);
    EXPECT_GE(r.top, 5);
    EXPECT_LE(r.right, 31);
    EXPECT_LE(r.bottom, 21);
    EXPECT_EQ(s.At(20, 12), kRed);
    EXPECT_EQ(s.At(11, 6), kWhite);
    EXPECT_EQ(s.At(29, 19), kWhite);

    // A small corner leaves the straight edges full.
    Surface t(60, 40);
    {
        TPxCanvas canvas(t.Canvas(), false, true);
        canvas.GetPen()->SetColor(kRed);
        canvas.GetBrush()->SetColor(kBlue);
        canvas.RoundRect(10, 5, 50, 35, 10, 10);
    }
    EXPECT_EQ(t.At(30, 5), kRed);
    EXPECT_EQ(t.At(10, 20), kRed);
    EXPECT_EQ(t.At(30, 20), kBlue);
    EXPECT_EQ(t.At(10, 5), kWhite);

    // A negative corner counts as none: a plain rectangle inside the box.
    Surface u(60, 40);
    {
        TPxCanvas canvas(u.Canvas(), false, true);
        canvas.GetPen()->SetColor(kRed);
        canvas.RoundRect(10, 5, 50, 35, -6, -6);
    }
    const RECT ru = u.Painted();
    EXPECT_GE(ru.left, 10);
    EXPECT_GE(ru.top, 5);
    EXPECT_LE(ru.right, 51);
    EXPECT_LE(ru.bottom, 36);
    EXPECT_EQ(u.At(10, 5), kRed);
}

// Ellipses, arcs, polygons and polylines agree with the plain canvas about
// where they are.
TEST(PxGDIPlus, ShapesThroughBothPaths)
{
    Loaded gdiplus;
    for (bool useGDIPlus : {true, false}) {
        SCOPED_TRACE(useGDIPlus ? "GDI+" : "plain");
        Surface s(100, 50);
        {
            TPxCanvas canvas(s.Canvas(), false, useGDIPlus);
            canvas.GetPen()->SetColor(kRed);
            canvas.GetBrush()->SetColor(kBlue);
            canvas.Ellipse(0, 0, 21, 21);
            // Counter-clockwise from the right to the top: the upper-right
            // quarter of the circle in (30, 0) - (70, 40).
            canvas.Arc(30, 0, 70, 40, 70, 20, 50, 0);
            const POINT triangle[3] = {{75, 5}, {95, 5}, {75, 25}};
            canvas.Polygon(triangle, 3);
            const POINT zigzag[3] = {{5, 30}, {15, 45}, {25, 30}};
            canvas.Polyline(zigzag, 3);
        }
        EXPECT_EQ(s.At(10, 10), kBlue);
        EXPECT_EQ(s.At(0, 10), kRed);
        EXPECT_EQ(s.At(1, 1), kWhite);
        int upperRight = 0, elsewhere = 0;
        for (int y = 0; y <= 40; ++y)
            for (int x = 30; x <= 70; ++x)
                if (s.At(x, y) == kRed)
                    ++((x > 52 && y < 18) ? upperRight : elsewhere);
        EXPECT_GT(upperRight, 20);
        EXPECT_LT(elsewhere, 6);
        EXPECT_EQ(s.At(78, 8), kBlue);
        EXPECT_EQ(s.At(85, 5), kRed);
        EXPECT_EQ(s.At(92, 22), kWhite);
        EXPECT_EQ(s.At(10, 37), kRed);
        EXPECT_EQ(s.At(15, 35), kWhite);
    }
}

// A thick pen keeps a box narrower than itself visible as a 2h-wide ellipse
// around its first edge; a zero-size box under a thin pen draws nothing.
TEST(PxGDIPlus, EllipseOfANarrowBox)
{
    Loaded gdiplus;
    Surface s(40, 40);
    {
        TPxCanvas canvas(s.Canvas(), false, true);
        canvas.GetPen()->SetColor(kRed);
        canvas.GetPen()->SetWidth(4.0f);
        canvas.Ellipse(20, 5, 20, 35);
    }
    const RECT r = s.Painted();
    EXPECT_GE(r.left, 15);
    EXPECT_LE(r.right, 25);
    EXPECT_LE(r.top, 8);
    EXPECT_EQ(s.At(20, 20), kRed);

    Surface t(40, 40);
    {
        TPxCanvas canvas(t.Canvas(), false, true);
        canvas.GetPen()->SetColor(kRed);
        canvas.GetPen()->SetWidth(0.5f);
        canvas.Ellipse(20, 5, 20, 35);
    }
    ExpectRect(t.Painted(), INT_MAX, INT_MAX, INT_MIN, INT_MIN);
}

TEST(PxGDIPlus, PenAndBrushFollowTheLibraryNotTheCanvas)
{
    Surface s(10, 10);
    {
        AllowedScope off(false);
        Loaded gdiplus;
        EXPECT_FALSE(PxGDIPlusIsLoaded());
        TPxCanvas canvas(s.Canvas(), true, true);
        EXPECT_FALSE(canvas.GetUseGDIPlus());
        EXPECT_EQ(canvas.GetPen()->GetGpPen(), nullptr);
        EXPECT_EQ(canvas.GetBrush()->GetGpBrush(), nullptr);
    }
    Loaded gdiplus;
    TPxCanvas canvas(s.Canvas(), true, false);
    EXPECT_FALSE(canvas.GetUseGDIPlus());
    EXPECT_EQ(canvas.GetGraphics(), nullptr);
    EXPECT_NE(canvas.GetPen()->GetGpPen(), nullptr);
    EXPECT_NE(canvas.GetBrush()->GetGpBrush(), nullptr);
    // The plain objects are kept in step as well.
    canvas.GetPen()->SetWidth(3.7f);
    canvas.GetPen()->SetStyle(classlib::psDot);
    canvas.GetBrush()->SetStyle(classlib::bsFDiagonal);
    EXPECT_EQ(s.Canvas()->GetPen()->GetWidth(), 3);
    EXPECT_EQ(s.Canvas()->GetPen()->GetStyle(), classlib::psDot);
    EXPECT_EQ(s.Canvas()->GetBrush()->GetStyle(), classlib::bsFDiagonal);
    EXPECT_NE(canvas.GetBrush()->GetGpBrush(), nullptr);
}

namespace {

// A bitmap of a colour ramp, so that a blend or a pixel off by one shows.
struct Ramp : Surface {
    Ramp(int w, int h) : Surface(w, h)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Canvas()->SetPixel(x, y, RGB(9 * x, 11 * y, 128 + 3 * x - 2 * y));
    }
};

// One shape of the table: a box drawn by Rectangle (or FillRect) with a pen
// and brush, and the rectangles expected to be written straight.
struct RectCase {
    const char* what;
    RECT box;
    float penWidth = 1;
    classlib::TPenStyle penStyle = classlib::psSolid;
    uint8_t penAlpha = 255;
    classlib::TBrushStyle brushStyle = classlib::bsSolid;
    uint8_t brushAlpha = 255;
    uint8_t join = pxLineJoinMiter;
    bool fillRect = false;
    int direct = 2;
};

void DrawCase(TPxCanvas& canvas, const RectCase& c, int i)
{
    TPxPen* pen = canvas.GetPen();
    pen->SetColor(RGB(200 - 13 * i, 30 + 7 * i, 90));
    pen->SetWidth(c.penWidth);
    pen->SetStyle(c.penStyle);
    pen->SetTransparency(c.penAlpha);
    pen->SetLineJoin(c.join);
    canvas.GetBrush()->SetColor(RGB(20 + 9 * i, 220 - 5 * i, 60 + 11 * i));
    canvas.GetBrush()->SetStyle(c.brushStyle);
    canvas.GetBrush()->SetTransparency(c.brushAlpha);
    if (c.fillRect)
        canvas.FillRect(c.box);
    else
        canvas.RectangleR(c.box);
}

// Every pixel of two 24-bit bitmaps of one size.
void ExpectSamePixels(classlib::TBitmap& a, classlib::TBitmap& b)
{
    ::GdiFlush();
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x) {
            const auto* p = static_cast<const uint8_t*>(a.GetScanLine(y)) + 3 * x;
            const auto* q = static_cast<const uint8_t*>(b.GetScanLine(y)) + 3 * x;
            ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "pixel " << x << ", " << y;
        }
}

}  // namespace

// Rectangles written straight into the rows give GDI+'s pixels: each shape of
// the table drawn both ways on a 24 x 20 ramp, with smoothing off and on.
// Opaque solid fills and 1-pixel solid mitred outlines are written straight
// (the count says which); every other shape goes through GDI+.
TEST(PxGDIPlus, StraightRectanglesMatchGDIPlusPixelForPixel)
{
    Loaded gdiplus;
    ASSERT_TRUE(PxGDIPlusEnabled());
    using namespace classlib;
    const RectCase cases[] = {
        {"inside, even corners", {2, 2, 8, 6}},
        {"inside, odd corners", {3, 5, 10, 12}},
        {"corners given reversed", {17, 15, 5, 3}},
        {"one pixel inside the outline", {4, 4, 7, 7}},
        {"outline only", {1, 1, 22, 18}, 1, psSolid, 255, bsClear, 255, pxLineJoinMiter, false, 1},
        {"fill only", {6, 3, 11, 19}, 1, psClear, 255, bsSolid, 255, pxLineJoinMiter, false, 1},
        {"inside-frame pen", {5, 6, 12, 9}, 1, psInsideFrame},
        {"cut by the left and top edges", {-5, -4, 6, 7}},
        {"cut by the right and bottom edges", {15, 11, 40, 33}},
        {"larger than the bitmap", {-30, -20, 60, 50}},
        {"wholly outside", {30, 2, 40, 9}},
        {"outline just outside the left", {-9, 2, 0, 9}},
        {"FillRect", {3, 4, 20, 9}, 1, psSolid, 255, bsSolid, 255, pxLineJoinMiter, true, 1},
        {"FillRect cut by the edges", {-2, 15, 30, 25}, 1, psSolid, 255, bsSolid, 255, pxLineJoinMiter, true, 1},
        // Through GDI+.
        {"two pixels wide: no inside", {4, 4, 5, 10}, 1, psSolid, 255, bsSolid, 255, pxLineJoinMiter, false, 0},
        {"flat", {4, 4, 4, 10}, 1, psSolid, 255, bsSolid, 255, pxLineJoinMiter, false, 0},
        {"pen of 2", {3, 3, 13, 11}, 2, psSolid, 255, bsSolid, 255, pxLineJoinMiter, false, 0},
        {"pen of 3", {3, 3, 13, 11}, 3, psSolid, 255, bsSolid, 255, pxLineJoinMiter, false, 0},
        {"dashed pen", {2, 2, 21, 17}, 1, psDash, 255, bsSolid, 255, pxLineJoinMiter, false, 0},
        {"round join", {2, 2, 21, 17}, 1, psSolid, 255, bsSolid, 255, pxLineJoinRound, false, 0},
        {"translucent pen", {2, 2, 21, 17}, 1, psSolid, 128, bsSolid, 255, pxLineJoinMiter, false, 0},
        {"translucent brush", {2, 2, 21, 17}, 1, psSolid, 255, bsSolid, 100, pxLineJoinMiter, false, 0},
        {"hatch brush", {2, 2, 21, 17}, 1, psSolid, 255, bsDiagCross, 255, pxLineJoinMiter, false, 0},
        {"beyond the exact coordinates", {-(1 << 23), 3, 12, 9}},
    };
    for (bool antialias : {false, true}) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            const RectCase& c = cases[i];
            SCOPED_TRACE(testing::Message() << c.what << (antialias ? ", smoothed" : ""));
            Ramp viaGDIPlus(24, 20), straight(24, 20);
            {
                PxDirectRectsAllowed = false;
                TPxCanvas canvas(viaGDIPlus.Canvas(), antialias, true);
                DrawCase(canvas, c, static_cast<int>(i));
                EXPECT_EQ(canvas.GetDirectRects(), 0);
                PxDirectRectsAllowed = true;
            }
            TPxCanvas canvas(straight.Canvas(), antialias, true);
            DrawCase(canvas, c, static_cast<int>(i));
            const int expected = c.box.left == -(1 << 23) ? 0 : c.direct;
            // The test platform's GDI+ draws on device contexts without
            // smoothing; a library that smooths keeps its own shapes.
            if (!antialias || canvas.GetDirectRects() != 0) {
                EXPECT_EQ(canvas.GetDirectRects(), expected);
            }
            ExpectSamePixels(viaGDIPlus.bitmap, straight.bitmap);
        }
    }
}

// Shapes written straight and through GDI+ on one canvas keep their order:
// each covers what was drawn before it, whichever way either went.
TEST(PxGDIPlus, StraightAndGDIPlusShapesKeepTheirOrder)
{
    Loaded gdiplus;
    const auto draw = [](classlib::TBitmap& b) {
        TPxCanvas canvas(b.GetCanvas(), false, true);
        canvas.GetPen()->SetLineJoin(pxLineJoinMiter);
        for (int i = 0; i < 12; ++i) {
            canvas.GetPen()->SetWidth(i % 3 == 2 ? 3.0f : 1.0f);
            canvas.GetPen()->SetColor(RGB(20 * i, 0, 255 - 20 * i));
            canvas.GetBrush()->SetColor(RGB(0, 20 * i, 100));
            canvas.GetBrush()->SetTransparency(i % 4 == 3 ? 140 : 255);
            canvas.Rectangle(i, 2 * i % 7, i + 9, 2 * i % 7 + 8);
            if (i % 5 == 1)
                canvas.Ellipse(i + 2, 3, i + 8, 12);
        }
        return canvas.GetDirectRects();
    };
    Ramp viaGDIPlus(24, 20), straight(24, 20);
    PxDirectRectsAllowed = false;
    EXPECT_EQ(draw(viaGDIPlus.bitmap), 0);
    PxDirectRectsAllowed = true;
    EXPECT_GT(draw(straight.bitmap), 0);
    ExpectSamePixels(viaGDIPlus.bitmap, straight.bitmap);
}

// Only a plain 24-bit DIB section is written straight: a 32-bit one, a
// clipped context and a moved origin go through GDI+.
TEST(PxGDIPlus, StraightRectanglesOnlyOnAPlainBitmap)
{
    Loaded gdiplus;
    struct Target {
        const char* what;
        classlib::TPixelFormat format;
        bool clip, origin;
        bool straight;
    } targets[] = {{"24 bits", classlib::pf24bit, false, false, true},
                   {"32 bits", classlib::pf32bit, false, false, false},
                   {"clipped", classlib::pf24bit, true, false, false},
                   {"moved origin", classlib::pf24bit, false, true, false}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.what);
        classlib::TBitmap b;
        b.SetPixelFormat(t.format);
        b.SetSize(16, 16);
        HDC dc = b.GetCanvas()->GetHandle();
        if (t.clip)
            ::IntersectClipRect(dc, 2, 2, 10, 10);
        if (t.origin)
            ::SetViewportOrgEx(dc, 3, 1, nullptr);
        TPxCanvas canvas(b.GetCanvas(), false, true);
        canvas.GetPen()->SetLineJoin(pxLineJoinMiter);
        canvas.GetBrush()->SetColor(kRed);
        canvas.Rectangle(0, 0, 14, 14);
        EXPECT_EQ(canvas.GetDirectRects(), t.straight ? 2 : 0);
        EXPECT_EQ(b.GetCanvas()->GetPixel(5, 5), kRed);
        if (t.clip) {
            EXPECT_NE(b.GetCanvas()->GetPixel(12, 12), kRed);
        }
        ::SelectClipRgn(dc, nullptr);
        ::SetViewportOrgEx(dc, 0, 0, nullptr);
    }
}
