#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/GraphicFormats.h"
#include "classlib/Metafile.h"
#include "classlib/MetafileConvert.h"
#include "classlib/Picture.h"
#include "classlib/Streams.h"
#include "tests/classlib/GraphicBytes.h"
#include "tests/classlib/MetafileTestFiles.h"
#include "tests/imaging/io/MetafileBytes.h"
#include "support/ChildCases.h"
#include "support/RoundTrip.h"

using namespace classlib;
using classlibtest::LoadBytes;
using metafiletest::DrawInto;
using metafiletest::RecordWmf;
using metafiletest::StreamOf;
using metafiletest::TCountedMemory;
using classlibtest::SaveBytes;

namespace {

int ScreenPpi(int index)
{
    HDC dc = ::GetDC(nullptr);
    int ppi = ::GetDeviceCaps(dc, index);
    ::ReleaseDC(nullptr, dc);
    return ppi;
}

void FillGdi(HDC dc, RECT r, COLORREF colour)
{
    HBRUSH b = ::CreateSolidBrush(colour);
    ::FillRect(dc, &r, b);
    ::DeleteObject(b);
}

// The bytes of an EMF of 1 x 0.5 inch recorded by Draw with GDI against the
// screen (its logical units are the screen's pixels).
std::vector<uint8_t> RecordEmf(const std::function<void(HDC)>& Draw)
{
    RECT frame{0, 0, 2540, 1270};
    HDC dc = ::CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
    Draw(dc);
    HENHMETAFILE h = ::CloseEnhMetaFile(dc);
    std::vector<uint8_t> bytes(::GetEnhMetaFileBits(h, 0, nullptr));
    ::GetEnhMetaFileBits(h, static_cast<UINT>(bytes.size()), bytes.data());
    ::DeleteEnhMetaFile(h);
    return bytes;
}


// An EMF whose left half is blue and right half red.
std::vector<uint8_t> RecordHalvesEmf(int ppi)
{
    return RecordEmf([&](HDC dc) {
        FillGdi(dc, RECT{0, 0, ppi / 2, ppi / 2}, RGB(0, 0, 255));
        FillGdi(dc, RECT{ppi / 2, 0, ppi, ppi / 2}, RGB(255, 0, 0));
    });
}

// A placeable WMF: logical window 200 x 100 units, left half blue, right half
// red; bounding box (0, 0, 200, 100) at 100 units per inch, so 2 x 1 inch.
std::vector<uint8_t> MakePlaceableWmf()
{
    return RecordWmf(
        [](HDC dc) {
            ::SetWindowOrgEx(dc, 0, 0, nullptr);
            ::SetWindowExtEx(dc, 200, 100, nullptr);
            ::SelectObject(dc, ::GetStockObject(NULL_PEN));
            HBRUSH blue = ::CreateSolidBrush(RGB(0, 0, 255));
            HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
            ::SelectObject(dc, blue);
            ::Rectangle(dc, 0, 0, 101, 101);
            ::SelectObject(dc, red);
            ::Rectangle(dc, 100, 0, 201, 101);
            ::DeleteObject(blue);
            ::DeleteObject(red);
        },
        200, 100);
}

// Draws the picture into a white bitmap of (w, h) and checks the colour at
// the middle of its left and right halves.
void ExpectBlueLeftRedRight(TGraphic& g, int w, int h)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(w, h);
    bmp.GetCanvas()->GetBrush()->SetColor(clWhite);
    bmp.GetCanvas()->FillRect(RECT{0, 0, w, h});
    bmp.GetCanvas()->StretchDraw(RECT{0, 0, w, h}, &g);
    EXPECT_EQ(bmp.GetCanvas()->GetPixel(w / 4, h / 2), clBlue);
    EXPECT_EQ(bmp.GetCanvas()->GetPixel(3 * w / 4, h / 2), clRed);
}

}  // namespace

TEST(Metafile, EnhancedMetafileLoadsDrawsAndSavesTheSameBytes)
{
    const int ppiX = ScreenPpi(LOGPIXELSX), ppiY = ScreenPpi(LOGPIXELSY);
    std::vector<uint8_t> emf = RecordHalvesEmf(ppiX);
    TMetafile mf;
    LoadBytes(mf, emf);
    ASSERT_FALSE(mf.GetEmpty());
    EXPECT_TRUE(mf.GetEnhanced());
    EXPECT_EQ(mf.GetMMWidth(), 2540);
    EXPECT_EQ(mf.GetMMHeight(), 1270);
    EXPECT_EQ(mf.GetWidth(), ppiX);
    EXPECT_EQ(mf.GetHeight(), ::MulDiv(1270, ppiY, 2540));
    ExpectBlueLeftRedRight(mf, mf.GetWidth(), mf.GetHeight());
    ExpectBlueLeftRedRight(mf, 2 * mf.GetWidth(), 3 * mf.GetHeight());
    EXPECT_EQ(SaveBytes(mf), emf);

    // The clipboard form is a copy of the enhanced metafile.
    UINT format = 0;
    HANDLE data = nullptr;
    HPALETTE palette = nullptr;
    mf.SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, static_cast<UINT>(CF_ENHMETAFILE));
    ASSERT_NE(data, nullptr);
    TMetafile pasted;
    pasted.LoadFromClipboardFormat(format, data, palette);
    ::DeleteEnhMetaFile(static_cast<HENHMETAFILE>(data));
    EXPECT_EQ(pasted.GetWidth(), mf.GetWidth());
    ExpectBlueLeftRedRight(pasted, pasted.GetWidth(), pasted.GetHeight());

    // The pixel size is settable and moves the size in 0.01 mm with it.
    mf.SetWidth(2 * ppiX);
    EXPECT_EQ(mf.GetWidth(), 2 * ppiX);
    EXPECT_EQ(mf.GetMMWidth(), 5080);
    mf.SetMMHeight(2540);
    EXPECT_EQ(mf.GetHeight(), ppiY);

    TMetafile copy;
    copy.Assign(&mf);
    mf.Assign(nullptr);
    EXPECT_TRUE(mf.GetEmpty());
    EXPECT_EQ(copy.GetWidth(), 2 * ppiX);
    ExpectBlueLeftRedRight(copy, copy.GetWidth(), copy.GetHeight());
}

TEST(Metafile, PlaceableWmfGetsItsSizeFromTheBoundingBox)
{
    const int ppiX = ScreenPpi(LOGPIXELSX), ppiY = ScreenPpi(LOGPIXELSY);
    TMetafile mf;
    LoadBytes(mf, MakePlaceableWmf());
    EXPECT_FALSE(mf.GetEnhanced());
    EXPECT_EQ(mf.GetInch(), 100);
    EXPECT_EQ(mf.GetWidth(), 2 * ppiX);
    EXPECT_EQ(mf.GetHeight(), ppiY);
    EXPECT_EQ(mf.GetMMWidth(), 5080);
    EXPECT_EQ(mf.GetMMHeight(), 2540);
    ExpectBlueLeftRedRight(mf, mf.GetWidth(), mf.GetHeight());

    // Saved as a placeable WMF again (not enhanced), it loads back alike.
    std::vector<uint8_t> saved = SaveBytes(mf);
    ASSERT_GT(saved.size(), 22u);
    EXPECT_EQ(saved[0], 0xD7);
    EXPECT_EQ(saved[3], 0x9A);
    TMetafile again;
    LoadBytes(again, saved);
    EXPECT_FALSE(again.GetEnhanced());
    EXPECT_EQ(again.GetWidth(), 2 * ppiX);
    EXPECT_EQ(again.GetHeight(), ppiY);
    ExpectBlueLeftRedRight(again, again.GetWidth(), again.GetHeight());

    // Picked by extension through the picture registry.
    RegisterGraphicFormats();
    EXPECT_EQ(TPicture::FindFileFormat(L".wmf"), &TMetafile::Class);
    EXPECT_EQ(TPicture::FindFileFormat(L"EMF"), &TMetafile::Class);
}

// What some writers leave in sound metafiles still loads: zero padding after
// the end record, no end record where the records fill the declared size, a
// header that gives no largest record.
TEST(Metafile, LooselyWrittenWmfStillLoads)
{
    const std::vector<uint8_t> wmf = MakePlaceableWmf();
    auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    };
    auto get32 = [](const std::vector<uint8_t>& v, size_t at) {
        return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const Case cases[] = {
        {"zero padding after the end record", [&](auto& v) {
             v.resize(v.size() + 8, 0);
             put32(v, 22 + 6, get32(v, 22 + 6) + 4);
         }},
        {"no end record", [&](auto& v) {
             v.resize(v.size() - 6);
             put32(v, 22 + 6, get32(v, 22 + 6) - 3);
         }},
        {"no largest record in the header", [&](auto& v) { put32(v, 22 + 12, 0); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> loose = wmf;
        c.change(loose);
        TMetafile mf;
        EXPECT_NO_THROW(LoadBytes(mf, loose)) << c.name;
        EXPECT_FALSE(mf.GetEmpty()) << c.name;
    }
}

// An EMF recorded with GDI in logical units of Scale per pixel: a window of
// 200 x 100 pixels' worth of units on a viewport of the recording screen's
// inch, the left half blue, the right half red (each rectangle one unit
// past the middle so that they meet).
std::vector<uint8_t> RecordScaledEmf(int Scale)
{
    return RecordEmf([&](HDC dc) {
        const int ppi = ::GetDeviceCaps(dc, LOGPIXELSX);
        ::SetMapMode(dc, MM_ANISOTROPIC);
        ::SetWindowExtEx(dc, 200 * Scale, 100 * Scale, nullptr);
        ::SetViewportExtEx(dc, ppi, ppi / 2, nullptr);
        ::SelectObject(dc, ::GetStockObject(NULL_PEN));
        HBRUSH blue = ::CreateSolidBrush(RGB(0, 0, 255));
        HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
        ::SelectObject(dc, blue);
        ::Rectangle(dc, 0, 0, 100 * Scale + 1, 100 * Scale + 1);
        ::SelectObject(dc, red);
        ::Rectangle(dc, 100 * Scale, 0, 200 * Scale + 1, 100 * Scale + 1);
        ::SelectObject(dc, ::GetStockObject(WHITE_BRUSH));
        ::DeleteObject(blue);
        ::DeleteObject(red);
    });
}

// Shape boxes are judged through the mapping in force when they are drawn,
// not by their logical coordinates on loading: a picture drawn in units far
// smaller than pixels (boxes of millions of units) loads and draws, while a
// shape whose box maps far outside the picture loads but is not played.
TEST(Metafile, LargeUnitShapesLoadAndDrawThroughTheirMapping)
{
    for (int scale : {1, 10000}) {
        SCOPED_TRACE(scale);
        TMetafile mf;
        ASSERT_NO_THROW(LoadBytes(mf, RecordScaledEmf(scale)));
        ExpectBlueLeftRedRight(mf, 200, 100);
    }

    TMetafile mf;
    ASSERT_NO_THROW(LoadBytes(mf, RecordEmf([](HDC dc) { ::Ellipse(dc, 0, 0, 1 << 20, 44); })));
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(200, 100);
    EXPECT_FALSE(mf.DrawBounded(bmp.GetCanvas(), RECT{0, 0, 200, 100}));
}

// Every kind of record that paints an area, recorded with GDI at a sane size
// and at one far beyond the picture (an extent, a far current position, a
// pen or a font), as an EMF and, for what a WMF can hold, as a placeable
// WMF (which loads as an EMF). The sane picture draws and changes pixels;
// the huge one is refused in a moment, and one far away only by its place
// (a small bitmap put far off) is left out. The system's rasteriser walks such
// records whole: an angle arc of a million pixels' radius runs for minutes
// and then faults, a line from a far position, a path stroked with a wide
// pen, a masked block or glyphs of tens of thousands of pixels take seconds
// to minutes each.
TEST(Metafile, EveryPaintingRecordIsMeasured)
{
    constexpr int X = 40, Y = 20;  // the middle of the picture, in its units
    auto pen = [](HDC dc, int Width) { ::SelectObject(dc, ::CreatePen(PS_SOLID, Width, RGB(200, 0, 0))); };
    // (Wine's WMF recorder writes as many bits as the header's image size
    // says: without one, a record that a sound reader refuses.)
    auto dib = [](HDC dc, int Left, int Top, int Width, int Height) {
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 16, 0, 0, 0, 0};
        const uint32_t px[4] = {0x00C80000, 0x0000C800, 0x000000C8, 0x00808080};
        ::StretchDIBits(dc, Left, Top, Width, Height, 0, 0, 2, 2, px, &bi, DIB_RGB_COLORS, SRCCOPY);
    };
    // A block of a 2 x 2 red bitmap through Blt.
    auto block = [](const std::function<void(HDC Source)>& Blt) {
        HDC mem = ::CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        std::fill_n(static_cast<uint32_t*>(bits), 4, 0x00C80000u);
        HGDIOBJ old = ::SelectObject(mem, bitmap);
        Blt(mem);
        ::SelectObject(mem, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(mem);
    };
    auto region = [](HDC dc, int n, const std::function<void(HDC, HRGN)>& Paint) {
        HRGN r = ::CreateRectRgn(X - n, Y - n, X + n, Y + n);
        Paint(dc, r);
        ::DeleteObject(r);
    };
    auto black = [] { return static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)); };
    struct TCase {
        const char* Name;
        bool Wmf;  // a WMF holds it too
        std::function<void(HDC, int)> Draw;
        bool Shows = true;  // the system's player paints it (Wine's passes transparent blocks over)
        bool FarOnlyByPlace = false;  // its huge form is small, only far away
    };
    const TCase cases[] = {
        {"ellipse", true, [](HDC dc, int n) { ::Ellipse(dc, X - n, Y - n, X + n, Y + n); }},
        {"rectangle", true, [](HDC dc, int n) { ::Rectangle(dc, X - n, Y - n, X + n, Y + n); }},
        {"rounded rectangle", true, [](HDC dc, int n) { ::RoundRect(dc, X - n, Y - n, X + n, Y + n, 4, 4); }},
        {"arc", true, [](HDC dc, int n) { ::Arc(dc, X - n, Y - n, X + n, Y + n, X + n, Y, X - n, Y); }},
        {"chord", true, [](HDC dc, int n) { ::Chord(dc, X - n, Y - n, X + n, Y + n, X + n, Y, X - n, Y); }},
        {"pie", true, [](HDC dc, int n) { ::Pie(dc, X - n, Y - n, X + n, Y + n, X + n, Y, X - n, Y); }},
        {"arc to", false, [](HDC dc, int n) { ::ArcTo(dc, X - n, Y - n, X + n, Y + n, X + n, Y, X - n, Y); }},
        {"angle arc", false,
         [](HDC dc, int n) {
             ::MoveToEx(dc, X + n, Y, nullptr);
             ::AngleArc(dc, X, Y, static_cast<DWORD>(n), 0, 360);
         }},
        {"angle arc in a path", false,
         [](HDC dc, int n) {
             ::BeginPath(dc);
             ::MoveToEx(dc, X + n, Y, nullptr);
             ::AngleArc(dc, X, Y, static_cast<DWORD>(n), 0, 360);
             ::EndPath(dc);
             ::StrokeAndFillPath(dc);
         }},
        {"polygon", true,
         [](HDC dc, int n) {
             const POINT p[] = {{X - n, Y}, {X, Y - n}, {X + n, Y + n}};
             ::Polygon(dc, p, 3);
         }},
        {"polyline", true,
         [](HDC dc, int n) {
             const POINT p[] = {{X - n, Y}, {X, Y - n}, {X + n, Y + n}};
             ::Polyline(dc, p, 3);
         }},
        {"poly-polygon", true,
         [](HDC dc, int n) {
             const POINT p[] = {{X, Y}, {X + 5, Y}, {X, Y + 5}, {X - n, Y}, {X, Y - n}, {X + n, Y + n}};
             const INT counts[] = {3, 3};
             ::PolyPolygon(dc, p, counts, 2);
         }},
        {"poly-polyline", false,
         [](HDC dc, int n) {
             const POINT p[] = {{X, Y}, {X + 5, Y}, {X - n, Y}, {X, Y + n}};
             const DWORD counts[] = {2, 2};
             ::PolyPolyline(dc, p, counts, 2);
         }},
        {"bezier", false,
         [](HDC dc, int n) {
             const POINT p[] = {{X - n, Y}, {X, Y - n}, {X, Y + n}, {X + n, Y}};
             ::PolyBezier(dc, p, 4);
         }},
        {"bezier to", false,
         [](HDC dc, int n) {
             const POINT p[] = {{X, Y - n}, {X, Y + n}, {X + n, Y}};
             ::PolyBezierTo(dc, p, 3);
         }},
        {"polyline to", false,
         [](HDC dc, int n) {
             const POINT p[] = {{X, Y - n}, {X + n, Y}};
             ::PolylineTo(dc, p, 2);
         }},
        {"poly-draw", false,
         [](HDC dc, int n) {
             const POINT p[] = {{X, Y}, {X - n, Y + n}};
             const BYTE types[] = {PT_MOVETO, PT_LINETO};
             ::PolyDraw(dc, p, types, 2);
         }},
        // The line and the lines drawn "to" start at the current position.
        {"line from afar", true,
         [=](HDC dc, int n) {
             pen(dc, 3);
             ::MoveToEx(dc, X - n, Y - 2 * n, nullptr);
             ::LineTo(dc, X, Y);
         }},
        {"polyline from afar", false,
         [=](HDC dc, int n) {
             pen(dc, 3);
             ::MoveToEx(dc, X - n, Y - n, nullptr);
             const POINT p[] = {{X, Y}, {X + 5, Y}};
             ::PolylineTo(dc, p, 2);
         }},
        // A path of a small line stroked under a mapping that makes its pen
        // huge.
        {"path stroked with a wide pen", false,
         [=](HDC dc, int n) {
             pen(dc, 4);
             ::BeginPath(dc);
             ::MoveToEx(dc, 0, 0, nullptr);
             ::LineTo(dc, 2, 2);
             ::EndPath(dc);
             ::SetMapMode(dc, MM_ANISOTROPIC);
             ::SetWindowExtEx(dc, 10, 10, nullptr);
             ::SetViewportExtEx(dc, n, n, nullptr);
             ::StrokePath(dc);
         }},
        {"stretched bitmap", true, [=](HDC dc, int n) { dib(dc, X - n, Y - n, 2 * n, 2 * n); }},
        {"bitmap put far", true,
         [](HDC dc, int n) {
             BITMAPINFO bi{};
             bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 16, 0, 0, 0, 0};
             const uint32_t px[4] = {0, 0, 0, 0};
             ::SetDIBitsToDevice(dc, X + n, Y, 2, 2, 0, 0, 0, 2, px, &bi, DIB_RGB_COLORS);
         },
         true, true},
        {"pattern block", true, [](HDC dc, int n) { ::PatBlt(dc, X - n, Y - n, 2 * n, 2 * n, DSTINVERT); }},
        {"stretched block", true,
         [=](HDC dc, int n) {
             block([&](HDC s) { ::StretchBlt(dc, X - n, Y - n, 2 * n, 2 * n, s, 0, 0, 2, 2, SRCCOPY); });
         }},
        {"masked block", false,
         [=](HDC dc, int n) {
             block([&](HDC s) {
                 ::MaskBlt(dc, X - n, Y - n, 2 * n, 2 * n, s, 0, 0, nullptr, 0, 0, MAKEROP4(SRCCOPY, SRCCOPY));
             });
         }},
        {"parallelogram block", false,
         [=](HDC dc, int n) {
             block([&](HDC s) {
                 const POINT p[] = {{X - n, Y - n}, {X + n, Y - n}, {X - n, Y + n}};
                 ::PlgBlt(dc, p, s, 0, 0, 2, 2, nullptr, 0, 0);
             });
         }},
        {"blended block", false,
         [=](HDC dc, int n) {
             block([&](HDC s) {
                 ::GdiAlphaBlend(dc, X - n, Y - n, 2 * n, 2 * n, s, 0, 0, 2, 2, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
             });
         }},
        {"transparent block", false,
         [=](HDC dc, int n) {
             block([&](HDC s) {
                 ::GdiTransparentBlt(dc, X - n, Y - n, 2 * n, 2 * n, s, 0, 0, 2, 2, RGB(1, 2, 3));
             });
         },
         false},
        {"gradient", false,
         [](HDC dc, int n) {
             TRIVERTEX v[] = {{X - n, Y - n, 0xC800, 0, 0, 0}, {X + n, Y, 0, 0xC800, 0, 0}, {X, Y + n, 0, 0, 0xC800, 0}};
             GRADIENT_TRIANGLE t{0, 1, 2};
             ::GdiGradientFill(dc, v, 3, &t, 1, GRADIENT_FILL_TRIANGLE);
         }},
        {"painted region", true,
         [=](HDC dc, int n) {
             ::SelectObject(dc, black());
             region(dc, n, [](HDC d, HRGN r) { ::PaintRgn(d, r); });
         }},
        {"filled region", true,
         [=](HDC dc, int n) { region(dc, n, [=](HDC d, HRGN r) { ::FillRgn(d, r, black()); }); }},
        {"inverted region", true, [=](HDC dc, int n) { region(dc, n, [](HDC d, HRGN r) { ::InvertRgn(d, r); }); }},
        {"framed region", true,
         [=](HDC dc, int n) { region(dc, n, [=](HDC d, HRGN r) { ::FrameRgn(d, r, black(), 1, 1); }); }},
        {"text", true,
         [](HDC dc, int n) {
             HFONT font = ::CreateFontW(-n, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
             ::SelectObject(dc, font);
             ::TextOutW(dc, X - n / 2, Y - n / 2, L"Wg", 2);
         }},
    };
    // Draws into a white 200 x 100 bitmap; whether it was played whole and
    // whether any pixel changed.
    auto draw = [](TMetafile& Picture, bool& Changed) {
        TBitmap bmp;
        bmp.SetPixelFormat(pf24bit);
        bmp.SetSize(200, 100);
        bmp.GetCanvas()->GetBrush()->SetColor(clWhite);
        bmp.GetCanvas()->FillRect(RECT{0, 0, 200, 100});
        const bool whole = Picture.DrawBounded(bmp.GetCanvas(), RECT{0, 0, 200, 100});
        Changed = false;
        for (int y = 0; y < 100 && !Changed; ++y)
            for (int x = 0; x < 200 && !Changed; ++x)
                Changed = bmp.GetCanvas()->GetPixel(x, y) != clWhite;
        return whole;
    };
    for (const TCase& c : cases) {
        // EMF units are the screen's pixels (the picture about 100 of them
        // across); the WMF window is 100 x 50 units of 16 bits.
        for (const bool wmf : {false, true}) {
            if (wmf && !c.Wmf)
                continue;
            for (const int n : {10, wmf ? 15000 : 1000000}) {
                SCOPED_TRACE(std::string(c.Name) + (wmf ? " in a WMF" : " in an EMF") + " of size " +
                             std::to_string(n));
                auto record = [&](HDC dc) {
                    if (wmf) {
                        ::SetWindowOrgEx(dc, 0, 0, nullptr);
                        ::SetWindowExtEx(dc, 100, 50, nullptr);
                    }
                    c.Draw(dc, n);
                };
                TMetafile picture;
                ASSERT_NO_THROW(LoadBytes(picture, wmf ? RecordWmf(record, 100, 50) : RecordEmf(record)));
                double control = testsupport::RoundTripsMs();
                const auto start = std::chrono::steady_clock::now();
                bool changed = false;
                const bool whole = draw(picture, changed);
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                control = testsupport::ControlAfter(control);
                if (n == 10) {
                    EXPECT_TRUE(whole);
                    EXPECT_EQ(changed, c.Shows);
                } else if (c.FarOnlyByPlace) {
                    EXPECT_TRUE(whole);
                    EXPECT_FALSE(changed);
                } else {
                    EXPECT_FALSE(whole);
                    EXPECT_LT(seconds * 1000, testsupport::PacedBoundMs(10000, control)) << "control " << control << " ms";
                }
            }
        }
    }
}

TEST(Metafile, DamagedMetafilesRaise)
{
    const std::vector<uint8_t> emf = RecordHalvesEmf(96);
    const std::vector<uint8_t> wmf = MakePlaceableWmf();
    // A gradient triangle, a blended block of a 2 x 2 bitmap, a painted
    // region of one rectangle.
    const std::vector<uint8_t> gradient = RecordEmf([](HDC dc) {
        TRIVERTEX v[] = {{0, 0, 0xFF00, 0, 0, 0}, {40, 0, 0, 0xFF00, 0, 0}, {0, 40, 0, 0, 0xFF00, 0}};
        GRADIENT_TRIANGLE t{0, 1, 2};
        ::GdiGradientFill(dc, v, 3, &t, 1, GRADIENT_FILL_TRIANGLE);
    });
    const std::vector<uint8_t> blended = RecordEmf([](HDC dc) {
        HDC mem = ::CreateCompatibleDC(nullptr);
        HBITMAP bitmap = ::CreateCompatibleBitmap(dc, 2, 2);
        HGDIOBJ old = ::SelectObject(mem, bitmap);
        ::GdiAlphaBlend(dc, 0, 0, 20, 20, mem, 0, 0, 2, 2, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
        ::SelectObject(mem, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(mem);
    });
    const std::vector<uint8_t> painted = RecordEmf([](HDC dc) {
        HRGN r = ::CreateRectRgn(0, 0, 20, 20);
        ::PaintRgn(dc, r);
        ::DeleteObject(r);
    });
    auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    };
    auto get32 = [](const std::vector<uint8_t>& v, size_t at) {
        return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
    };
    // The offset of the first EMF record of Type.
    auto record = [&](const std::vector<uint8_t>& v, uint32_t Type) {
        for (size_t at = 0; at + 8 <= v.size() && get32(v, at + 4) >= 8; at += get32(v, at + 4))
            if (get32(v, at) == Type)
                return at;
        ADD_FAILURE() << "no record " << Type;
        return size_t{0};
    };
    struct Case {
        const char* name;
        const std::vector<uint8_t>* source;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"empty", &emf, [](auto& v) { v.clear(); }},
        {"neither kind", &emf, [](auto& v) { std::fill(v.begin(), v.end(), 0x41); }},
        {"emf cut short", &emf, [](auto& v) { v.resize(v.size() - 8); }},
        {"emf header too long", &emf, [&](auto& v) { put32(v, 4, 0x7FFFFFF0u); }},
        {"emf record past the end", &emf, [&](auto& v) { put32(v, v.size() - 20 + 4, 0x100); }},
        {"emf without end record", &emf, [&](auto& v) { put32(v, v.size() - 20, 1000); }},
        // Each of these once made the system's player read outside the data,
        // loop or allocate gigabytes.
        {"emf data past the end record", &emf, [&](auto& v) {
             v.resize(v.size() + 8, 0);
             put32(v, 48, uint32_t(v.size()));
         }},
        {"emf object outside its table", &emf, [&](auto& v) { put32(v, record(v, EMR_DELETEOBJECT) + 8, 0xFFFFFF); }},
        {"emf deletes a stock object", &emf, [&](auto& v) { put32(v, record(v, EMR_DELETEOBJECT) + 8, 0x80000004u); }},
        {"emf record shorter than its fields", &emf,
         [&](auto& v) { put32(v, record(v, EMR_CREATEBRUSHINDIRECT), EMR_EXTCREATEFONTINDIRECTW); }},
        {"emf reference device of no millimetres", &emf, [&](auto& v) { put32(v, 80, 0); }},
        {"emf gradient corner naming no vertex", &gradient,
         [&](auto& v) { put32(v, record(v, EMR_GRADIENTFILL) + 36 + 3 * 16 + 4, 3); }},
        {"emf blended bitmap past its record", &blended,
         [&](auto& v) { put32(v, record(v, EMR_ALPHABLEND) + 84, 0x10000); }},
        {"emf region of more rectangles than its data", &painted,
         [&](auto& v) { put32(v, record(v, EMR_PAINTRGN) + 28 + 8, 2); }},
        {"wmf zero units per inch", &wmf, [](auto& v) { v[14] = v[15] = 0; }},
        {"wmf empty box", &wmf, [](auto& v) { v[10] = v[11] = 0; }},
        {"wmf size past the end, cut before its end record", &wmf, [&](auto& v) {
             put32(v, 22 + 6, 0x00FFFFFFu);
             v.resize(v.size() - 6);
         }},
        {"wmf record past the end", &wmf, [&](auto& v) { put32(v, 22 + 18, 0x00FFFFFFu); }},
        // Records the header does not describe: they would play as another
        // picture than the one recorded.
        {"wmf record above the header's largest", &wmf, [&](auto& v) { put32(v, 22 + 12, 4); }},
        {"wmf end record with records behind it", &wmf, [&](auto& v) {
             const std::vector<uint8_t> end(v.end() - 6, v.end());
             v.insert(v.begin() + 22 + 18, end.begin(), end.end());
             put32(v, 22 + 6, get32(v, 22 + 6) + 3);
         }},
        // The system's player once read far outside its object table, and
        // looped over points past the record.
        {"wmf polygon of more points than its record", &wmf, [](auto& v) {
             for (size_t at = 22 + 18; at + 8 <= v.size(); at += 2 * (v[at] | v[at + 1] << 8)) {
                 if (v[at + 4] == 0x1B && v[at + 5] == 0x04) {  // rectangle, made a polygon
                     v[at + 4] = 0x24;
                     v[at + 5] = 0x03;
                     v[at + 6] = v[at + 7] = 0xF0;
                     return;
                 }
             }
             ADD_FAILURE() << "no rectangle";
         }},
        {"wmf object outside its table", &wmf, [](auto& v) {
             for (size_t at = 22 + 18; at + 8 <= v.size(); at += 2 * (v[at] | v[at + 1] << 8)) {
                 if (v[at + 4] == 0x2D && v[at + 5] == 0x01) {  // select object
                     v[at + 6] = v[at + 7] = 0xFF;
                     return;
                 }
             }
             ADD_FAILURE() << "no object selected";
         }},
    };
    TMetafile mf;
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = *c.source;
        c.damage(bad);
        EXPECT_THROW(LoadBytes(mf, bad), EInvalidGraphic) << c.name;
        EXPECT_TRUE(mf.GetEmpty()) << c.name;
    }
}

namespace {

// One form of a bitmap in a record that carries one.
struct TBitmapForm {
    uint32_t Record;  // an EMR_ type, or a META_ function when Wmf
    bool Wmf;
    uint16_t Depth;
    uint32_t Compression;
    uint32_t Usage;
    int32_t Width, Height;
};

constexpr uint32_t kFormColour = 0xC8283C;  // red 200, green 40, blue 60

// Where a record holds its bitmap's colour usage (0: it holds none, the
// usage is DIB_RGB_COLORS).
uint32_t UsageOffset(const TBitmapForm& F)
{
    if (F.Wmf) {
        switch (F.Record) {
        case META_STRETCHDIB: return 10;
        case META_SETDIBTODEV: return 6;
        case META_DIBCREATEPATTERNBRUSH: return 8;
        default: return 0;
        }
    }
    switch (F.Record) {
    case EMR_SETDIBITSTODEVICE: case EMR_STRETCHDIBITS: return 64;
    case EMR_PLGBLT: return 92;
    case EMR_CREATEDIBPATTERNBRUSHPT: case EMR_CREATEMONOBRUSH: return 12;
    case EMR_EXTCREATEPEN: return 40;
    default: return 80;
    }
}

// The records that copy a bitmap unscaled.
bool Unscaled(const TBitmapForm& F)
{
    return F.Wmf ? F.Record == META_DIBBITBLT || F.Record == META_SETDIBTODEV || F.Record == META_BITBLT
                 : F.Record == EMR_BITBLT || F.Record == EMR_MASKBLT || F.Record == EMR_SETDIBITSTODEVICE;
}

// The metafile of one form: a 200 x 100 picture whose record draws the
// bitmap (or fills with a brush of it, or strokes a line with a pen of it)
// in the box 50, 25, 100, 50, or unscaled from 50, 25 on.
std::vector<uint8_t> FormMetafile(const TBitmapForm& F)
{
    const mfbytes::TDib dib = mfbytes::ColourDib(F.Depth, F.Compression, F.Usage, F.Width, F.Height, kFormColour);
    const int w = Unscaled(F) ? F.Width : 100, h = Unscaled(F) ? std::abs(F.Height) : 50;
    mfbytes::TBytes record;
    if (F.Wmf) {
        // The oldest records hold a device-dependent bitmap of the depth.
        const mfbytes::TBytes old = mfbytes::Bitmap16(int16_t(F.Width), int16_t(std::abs(F.Height)), uint8_t(F.Depth));
        record = mfbytes::WmfBitmapRecord(uint16_t(F.Record), dib, old, 50, 25, w, h);
    } else {
        record = mfbytes::EmfBitmapRecord(F.Record, dib, mfbytes::TDib{}, 50, 25, w, h);
    }
    if (const uint32_t at = UsageOffset(F))
        for (int i = 0; i < (F.Wmf ? 2 : 4); ++i)
            record[at + i] = uint8_t(F.Usage >> (8 * i));
    if (!F.Wmf)
        return mfbytes::Emf({record});
    std::vector<mfbytes::TBytes> records = mfbytes::WmfPaint(0x303030);
    records.push_back(record);
    return mfbytes::Wmf(records);
}

std::string FormName(const TBitmapForm& F)
{
    return std::string(F.Wmf ? "WMF " : "EMF ") + std::to_string(F.Record) + ", " + std::to_string(F.Depth) +
           " bits, compression " + std::to_string(F.Compression) + ", usage " + std::to_string(F.Usage) + ", " +
           std::to_string(F.Width) + " x " + std::to_string(F.Height);
}

// What a form must give: refused (the system has no such bitmap, or its
// player cannot draw it there), drawn in its colour, loaded (drawn or not:
// the player leaves some records out), or either refused or loaded.
enum class TWant { Refused, Drawn, Loads, Either };

// The oldest records, which hold a device-dependent bitmap.
bool DeviceDependent(const TBitmapForm& F)
{
    return F.Wmf && (F.Record == META_BITBLT || F.Record == META_STRETCHBLT || F.Record == META_CREATEPATTERNBRUSH);
}

TWant Want(const TBitmapForm& F)
{
    // The system's converter draws device-dependent bitmaps only in part,
    // differently from one load to the next: refused as not drawn, but for
    // monochrome ones, of one layout on every device, drawn in the text and
    // background colours (not the form's).
    if (DeviceDependent(F))
        return F.Depth == 1 ? TWant::Loads : TWant::Refused;
    const uint32_t c = F.Compression;
    const bool rle = c == BI_RLE8 || c == BI_RLE4 || c == mfbytes::kCmykRle8 || c == mfbytes::kCmykRle4;
    // The player makes a brush of the rows as stored: compressed bits are
    // refused as not drawn alike.
    const bool brush = !F.Wmf && (F.Record == EMR_CREATEMONOBRUSH || F.Record == EMR_CREATEDIBPATTERNBRUSHPT);
    if (brush && c != BI_RGB && c != BI_BITFIELDS && c != mfbytes::kAlphaBitfields && c != mfbytes::kCmyk)
        return TWant::Refused;
    bool pair = false;
    switch (c) {
    case BI_RGB: case mfbytes::kCmyk: pair = F.Depth != 0; break;
    case BI_RLE8: case mfbytes::kCmykRle8: pair = F.Depth == 8; break;
    case BI_RLE4: case mfbytes::kCmykRle4: pair = F.Depth == 4; break;
    case BI_BITFIELDS: case mfbytes::kAlphaBitfields: pair = F.Depth == 16 || F.Depth == 32; break;
    default: pair = true; break;  // JPEG and PNG state their own depth
    }
    // Run lengths go bottom-up only.
    if (!pair || (rle && F.Height < 0) || F.Usage > mfbytes::kDibPalIndices)
        return TWant::Refused;
    // A blend's player faults on any but plain rows of colours.
    const bool blend = !F.Wmf && F.Record == EMR_ALPHABLEND;
    if (blend && ((c != BI_RGB && c != BI_BITFIELDS) || F.Usage != DIB_RGB_COLORS))
        return TWant::Refused;
    const bool plain = c == BI_RGB || c == BI_RLE8 || c == BI_RLE4 || c == BI_BITFIELDS;
    if (!plain || F.Usage == mfbytes::kDibPalIndices)
        return TWant::Either;
    if (F.Wmf)
        return TWant::Drawn;
    switch (F.Record) {
    case EMR_CREATEMONOBRUSH: return F.Depth == 1 ? TWant::Loads : TWant::Either;
    // Wine's player leaves a transparent block out, draws a parallelogram's
    // block and a pen of a pattern black, makes no brush of run lengths and
    // takes the indices of a 1-bit bitmap's palette table as the palette's.
    case EMR_TRANSPARENTBLT: case EMR_PLGBLT: case EMR_EXTCREATEPEN: return TWant::Loads;
    default: {
        const bool paletteOfOneBit = F.Usage == DIB_PAL_COLORS && F.Depth == 1;
        return paletteOfOneBit || (rle && F.Record == EMR_CREATEDIBPATTERNBRUSHPT) ? TWant::Loads : TWant::Drawn;
    }
    }
}

// The colour a drawn form shows (a palette index names the default
// palette's pure red), and where: at the corner of an unscaled bitmap, in
// the middle of the box of the others.
uint32_t WantColour(const TBitmapForm& F) { return F.Usage == DIB_PAL_COLORS && F.Depth <= 8 ? 0xFF0000 : kFormColour; }

POINT Sample(const TBitmapForm& F) { return Unscaled(F) ? POINT{50, 25} : POINT{100, 50}; }

// Loads and draws one form; "" when it gave what it must.
std::string RunForm(const TBitmapForm& F)
{
    const TWant want = Want(F);
    TMetafile mf;
    try {
        LoadBytes(mf, FormMetafile(F));
    } catch (const EInvalidGraphic&) {
        return want == TWant::Refused || want == TWant::Either ? "" : "refused";
    }
    if (want == TWant::Refused)
        return "loaded";
    static TBitmap* bmp = [] {
        auto* b = new TBitmap;
        b->SetPixelFormat(pf24bit);
        b->SetSize(200, 100);
        return b;
    }();
    bmp->GetCanvas()->GetBrush()->SetColor(clWhite);
    bmp->GetCanvas()->FillRect(RECT{0, 0, 200, 100});
    if (!mf.DrawBounded(bmp->GetCanvas(), RECT{0, 0, 200, 100}))
        return "not drawn whole";
    if (want != TWant::Drawn)
        return "";
    const POINT at = Sample(F);
    const uint32_t seen = uint32_t(bmp->GetCanvas()->GetPixel(at.x, at.y));
    const uint32_t rgb = (seen & 0xFF) << 16 | (seen & 0xFF00) | (seen >> 16 & 0xFF), colour = WantColour(F);
    int off = 0;
    for (int shift : {0, 8, 16})
        off = std::max(off, std::abs(int(rgb >> shift & 0xFF) - int(colour >> shift & 0xFF)));
    if (off > 16) {
        char text[64];
        std::snprintf(text, sizeof text, "drawn as %06X, not %06X", unsigned(rgb), unsigned(colour));
        return text;
    }
    return "";
}

}  // namespace

// Every record that carries a bitmap, in both kinds of metafile (the
// oldest WMF records with device-dependent bitmaps of every depth), with
// every bit depth, every compression a header can name, every colour usage
// the record can hold and bitmaps of one pixel to 64 x 64 (odd and top-down
// ones among them, run lengths of 4n and of 4n + 2 bytes), each loaded and
// drawn through the system's converter and player in a child process, so
// that a form that ends the process fails as that form. A form the system
// has drawn in its colour; one it does not have is refused; none ends the
// process or raises anything but a refusal.
TEST(Metafile, EveryBitmapFormInEveryRecordLoadsOrIsRefused)
{
    const uint32_t wmfRecords[] = {META_STRETCHDIB, META_DIBSTRETCHBLT, META_DIBBITBLT, META_SETDIBTODEV,
                                   META_DIBCREATEPATTERNBRUSH};
    const uint32_t emfRecords[] = {EMR_BITBLT, EMR_STRETCHBLT, EMR_MASKBLT, EMR_PLGBLT, EMR_SETDIBITSTODEVICE,
                                   EMR_STRETCHDIBITS, EMR_ALPHABLEND, EMR_TRANSPARENTBLT, EMR_CREATEDIBPATTERNBRUSHPT,
                                   EMR_CREATEMONOBRUSH, EMR_EXTCREATEPEN};
    const uint32_t compressions[] = {BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS, BI_JPEG, BI_PNG,
                                     mfbytes::kAlphaBitfields, mfbytes::kCmyk, mfbytes::kCmykRle8, mfbytes::kCmykRle4};
    const uint32_t usages[] = {DIB_RGB_COLORS, DIB_PAL_COLORS, mfbytes::kDibPalIndices, 0xFFFF};
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 1}, {4, 4}, {16, 16}, {7, 3}, {5, -3}, {64, 64}};
    std::vector<TBitmapForm> forms;
    for (const bool wmf : {true, false})
        for (const uint32_t record : wmf ? std::vector<uint32_t>(std::begin(wmfRecords), std::end(wmfRecords))
                                         : std::vector<uint32_t>(std::begin(emfRecords), std::end(emfRecords)))
            for (const uint16_t depth : {0, 1, 4, 8, 16, 24, 32})
                for (const uint32_t compression : compressions) {
                    // Only JPEG and PNG may leave the depth to their data.
                    if (depth == 0 && compression != BI_JPEG && compression != BI_PNG)
                        continue;
                    for (const uint32_t usage : usages) {
                        if (usage != DIB_RGB_COLORS && UsageOffset({record, wmf, 0, 0, 0, 0, 0}) == 0)
                            continue;
                        for (const auto& [w, h] : sizes)
                            forms.push_back({record, wmf, depth, compression, usage, w, h});
                    }
                }
    for (const uint32_t record : {META_BITBLT, META_STRETCHBLT, META_CREATEPATTERNBRUSH})
        for (const uint16_t depth : {1, 4, 8, 16, 24, 32})
            for (const auto& [w, h] : sizes)
                if (h > 0)
                    forms.push_back({record, true, depth, BI_RGB, DIB_RGB_COLORS, w, h});
    testsupport::RunCasesInChildren(
        forms.size(), [&](size_t i) { return RunForm(forms[i]); }, [&](size_t i) { return FormName(forms[i]); });
}

// A WMF bitmap whose colours are indices into the selected palette takes
// the palette selected at its record (the default palette until a record
// selects one), as records made, changed and freed it: entry 13 of the
// palette made here is green, of the default palette pure red.
TEST(Metafile, WmfBitmapOfPaletteIndicesTakesThePaletteSelectedAtItsRecord)
{
    using mfbytes::Fields16;
    mfbytes::TBytes entries = Fields16({0x300, 14});
    for (int i = 0; i < 14; ++i)
        mfbytes::Append(entries, i == 13 ? Fields16({0xA000, 0}) : Fields16({0x4040, 0x40}));
    const mfbytes::TBytes create = mfbytes::WmfRecord(META_CREATEPALETTE, entries);
    auto select = [](int Index) { return mfbytes::WmfRecord(META_SELECTPALETTE, Fields16({Index})); };
    const struct {
        const char* Name;
        std::vector<mfbytes::TBytes> Records;
        uint32_t Colour;
    } cases[] = {
        {"none selected", {}, 0xFF0000},
        {"made and selected", {create, select(2)}, 0x00A000},
        {"made, not selected", {create}, 0xFF0000},
        {"made in a freed entry", {mfbytes::WmfRecord(META_DELETEOBJECT, Fields16({0})), create, select(0)}, 0x00A000},
        {"its entry set again", {create, select(2), mfbytes::WmfRecord(META_SETPALENTRIES, Fields16({13, 1, 0, 0xC0}))},
         0x0000C0},
        {"cut short of the entry", {create, select(2), mfbytes::WmfRecord(META_RESIZEPALETTE, Fields16({4}))}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<mfbytes::TBytes> records = mfbytes::WmfPaint(0x303030);
        records.insert(records.end(), c.Records.begin(), c.Records.end());
        records.push_back(mfbytes::WmfBitmapRecord(
            META_STRETCHDIB, mfbytes::ColourDib(8, BI_RGB, DIB_PAL_COLORS, 4, 4, 0), mfbytes::Bitmap16(2, 2, 8), 50,
            25, 100, 50));
        records.back()[10] = DIB_PAL_COLORS;
        TMetafile mf;
        ASSERT_NO_THROW(LoadBytes(mf, mfbytes::Wmf(records)));
        TBitmap bmp;
        bmp.SetPixelFormat(pf24bit);
        bmp.SetSize(200, 100);
        ASSERT_TRUE(mf.DrawBounded(bmp.GetCanvas(), RECT{0, 0, 200, 100}));
        const uint32_t seen = uint32_t(bmp.GetCanvas()->GetPixel(100, 50));
        EXPECT_EQ((seen & 0xFF) << 16 | (seen & 0xFF00) | (seen >> 16 & 0xFF), c.Colour);
    }
}

namespace {

using mfbytes::TBytes;

// The table of bitmap records: a 400 x 300 picture whose one record draws
// (or fills with) a bitmap of one colour into the box 100, 75 - 300, 225.
constexpr int kPictureW = 400, kPictureH = 300;
constexpr int kBoxX = 100, kBoxY = 75, kBoxW = 200, kBoxH = 150;
constexpr uint32_t kBitmapColour = 0x2080C0;

// The picture the fitting tests load, as an EMF and as a WMF (in that
// order): a 2000 x 2000 bitmap of kBitmapColour, as run lengths, stretched
// over the box.
std::vector<TBytes> BigBitmapInTheBox()
{
    using namespace mfbytes;
    const TDib dib = ColourDib(8, BI_RLE8, DIB_RGB_COLORS, 2000, 2000, kBitmapColour);
    std::vector<TBytes> wmfRecords = WmfPaint(0x303030);
    wmfRecords.push_back(WmfBitmapRecord(META_DIBSTRETCHBLT, dib, Bitmap16(16, 16, 8), kBoxX, kBoxY, kBoxW, kBoxH));
    return {Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, dib, {}, kBoxX, kBoxY, kBoxW, kBoxH)}, 8, kPictureW, kPictureH),
            Wmf(wmfRecords, 8, false, kPictureW, kPictureH)};
}

// The most pixels of one bitmap that the records of a loaded picture hand
// to the player: blocks, and brushes and pens.
void LargestBitmaps(const classlib::TMetafile& Picture, uint64_t& Blocks, uint64_t& Patterns)
{
    Blocks = Patterns = 0;
    const UINT n = ::GetEnhMetaFileBits(Picture.GetHandle(), 0, nullptr);
    TBytes bits(n);
    ASSERT_EQ(::GetEnhMetaFileBits(Picture.GetHandle(), n, bits.data()), n);
    auto le32 = [&](size_t At) { return uint32_t(bits[At] | bits[At + 1] << 8 | bits[At + 2] << 16 | bits[At + 3] << 24); };
    for (size_t at = 0; at + 8 <= bits.size() && le32(at + 4) >= 8;) {
        uint32_t header = 0;
        bool pattern = false;
        switch (le32(at)) {
        case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT:
            header = 84;
            break;
        case EMR_PLGBLT: header = 96; break;
        case EMR_STRETCHDIBITS: case EMR_SETDIBITSTODEVICE: header = 48; break;
        case EMR_CREATEDIBPATTERNBRUSHPT: case EMR_CREATEMONOBRUSH: header = 16; pattern = true; break;
        case EMR_EXTCREATEPEN: header = 12; pattern = true; break;
        default: break;
        }
        if (header != 0 && le32(at + header) != 0) {
            const size_t h = at + le32(at + header);
            const uint64_t pixels = uint64_t(std::abs(int32_t(le32(h + 4)))) * uint64_t(std::abs(int32_t(le32(h + 8))));
            uint64_t& largest = pattern ? Patterns : Blocks;
            largest = std::max(largest, pixels);
        }
        at += le32(at + 4);
    }
}

struct TBitmapRecordKind {
    const char* Name;
    uint32_t Type;  // an EMF record, or a WMF function when Wmf
    bool Wmf;
    bool Fitted;    // drawn through a bitmap no larger than its area
    bool Coloured;  // Wine's player shows the bitmap's colour
};

}  // namespace

// Every record that carries a bitmap, in both kinds of metafile, with
// bitmaps of 1,000 to 11,000 pixels a side at 1, 8 and 24 bits, as rows and
// as run lengths, drawn into a box of 200 x 150 of a 400 x 300 picture:
// each loads or fails as damaged, and once loaded no bitmap reaches the
// player larger than the area it is drawn into (a pattern than the
// picture; a block copy of a part keeps the bitmap's rows); bitmaps of records that cannot be fitted stay within the
// file's budget. The records that are fitted load (run lengths above the
// per-record rule aside) and show the bitmap's colour at the picture's own
// size and as a thumbnail.
TEST(Metafile, BitmapsReachThePlayerNoLargerThanTheAreaTheyAreDrawnInto)
{
    using namespace mfbytes;
    const TBitmapRecordKind kinds[] = {
        {"EMF BitBlt", EMR_BITBLT, false, true, true},
        {"EMF StretchBlt", EMR_STRETCHBLT, false, true, true},
        {"EMF PlgBlt", EMR_PLGBLT, false, true, false},
        {"EMF StretchDIBits", EMR_STRETCHDIBITS, false, true, true},
        {"EMF AlphaBlend", EMR_ALPHABLEND, false, true, true},
        {"EMF TransparentBlt", EMR_TRANSPARENTBLT, false, true, false},
        {"EMF DIB pattern brush", EMR_CREATEDIBPATTERNBRUSHPT, false, true, true},
        {"EMF MaskBlt", EMR_MASKBLT, false, false, false},
        {"EMF SetDIBitsToDevice", EMR_SETDIBITSTODEVICE, false, false, false},
        {"EMF pattern pen", EMR_EXTCREATEPEN, false, false, false},
        {"WMF DIBStretchBlt", META_DIBSTRETCHBLT, true, true, true},
        {"WMF DIBBitBlt", META_DIBBITBLT, true, true, true},
        {"WMF StretchDIB", META_STRETCHDIB, true, true, true},
        {"WMF DIB pattern brush", META_DIBCREATEPATTERNBRUSH, true, true, true},
        {"WMF SetDIBToDev", META_SETDIBTODEV, true, false, false},
    };
    const struct {
        uint16_t Depth;
        uint32_t Compression;
        int Side;
    } forms[] = {
        {1, BI_RGB, 1000}, {1, BI_RGB, 8000}, {8, BI_RGB, 1000}, {24, BI_RGB, 1000}, {8, BI_RLE8, 1000},
        {8, BI_RLE8, 2000}, {8, BI_RLE8, 11000},
    };
    const TDib mono = Dib(16, 16, 1);
    for (const TBitmapRecordKind& k : kinds)
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(k.Name) + ", " + std::to_string(f.Side) + " a side at " +
                         std::to_string(f.Depth) + " bits" + (f.Compression == BI_RLE8 ? " in run lengths" : ""));
            const TDib dib = ColourDib(f.Depth, f.Compression, DIB_RGB_COLORS, f.Side, f.Side, kBitmapColour);
            TBytes bytes;
            if (k.Wmf) {
                std::vector<TBytes> records = WmfPaint(0x303030);
                records.push_back(
                    WmfBitmapRecord(uint16_t(k.Type), dib, Bitmap16(16, 16, 8), kBoxX, kBoxY, kBoxW, kBoxH));
                bytes = Wmf(records, 8, false, kPictureW, kPictureH);
            } else {
                bytes = Emf({EmfBitmapRecord(k.Type, dib, k.Type == EMR_MASKBLT ? mono : TDib{}, kBoxX, kBoxY, kBoxW,
                                             kBoxH)},
                            8, kPictureW, kPictureH);
            }
            classlib::TMemoryStream m;
            m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
            m.SetPosition(0);
            classlib::TMetafile picture;
            bool loaded = true;
            try {
                picture.LoadFromStream(&m);
            } catch (const classlib::EInvalidGraphic&) {
                loaded = false;
            }
            // Run lengths above 4 M pixels fail the rule for one record in a
            // picture this small, a blend takes none, and an enhanced
            // metafile's brush of them is refused as not drawn alike.
            const bool runs = f.Compression == BI_RLE8;
            const bool runBrush = runs && !k.Wmf && k.Type == EMR_CREATEDIBPATTERNBRUSHPT;
            const bool mustLoad = k.Fitted && !runBrush && !(runs && (f.Side > 2000 || k.Type == EMR_ALPHABLEND));
            EXPECT_TRUE(loaded || !mustLoad);
            if (!loaded)
                continue;
            uint64_t blocks = 0, patterns = 0;
            LargestBitmaps(picture, blocks, patterns);
            if (k.Fitted) {
                // A block copy takes a part of the bitmap as high as the
                // box: its columns are cut to the box, its rows kept whole.
                const bool part = k.Type == (k.Wmf ? uint32_t{META_DIBBITBLT} : uint32_t{EMR_BITBLT});
                EXPECT_LE(blocks, uint64_t(kBoxW + 1) * uint64_t(part ? f.Side : kBoxH + 1));
                EXPECT_LE(patterns, uint64_t(kPictureW) * kPictureH);
            } else {
                EXPECT_LE(std::max(blocks, patterns), uint64_t{1} << 22);
            }
            for (const int scale : {1, 4}) {
                SCOPED_TRACE(scale == 1 ? "own size" : "thumbnail");
                classlib::TBitmap target;
                target.SetPixelFormat(classlib::pf24bit);
                target.SetSize(kPictureW / scale, kPictureH / scale);
                target.GetCanvas()->GetBrush()->SetColor(classlib::clWhite);
                target.GetCanvas()->FillRect(RECT{0, 0, kPictureW / scale, kPictureH / scale});
                EXPECT_TRUE(picture.DrawBounded(target.GetCanvas(), RECT{0, 0, kPictureW / scale, kPictureH / scale}));
                if (!k.Coloured)
                    continue;
                const uint32_t seen = uint32_t(
                    target.GetCanvas()->GetPixel((kBoxX + kBoxW / 2) / scale, (kBoxY + kBoxH / 2) / scale));
                EXPECT_EQ((seen & 0xFF) << 16 | (seen & 0xFF00) | (seen >> 16 & 0xFF), kBitmapColour);
            }
        }
}

// A fitted bitmap shows what the record as written shows, whichever way the
// system counts a source rectangle's rows: a bitmap whose top half is red
// and bottom half blue (bottom-up and top-down), half of it drawn by a
// block copy and by a device-independent stretch, each into an area a tenth
// of its size, reaches the player at most 40 columns wide and shows the
// same colours as the records drawn unchanged by the system's player.
TEST(Metafile, AFittedBitmapKeepsThePartItsRecordDraws)
{
    using namespace mfbytes;
    constexpr uint32_t red = 0xE00000, blue = 0x0000E0;
    for (const int32_t height : {400, -400}) {
        // Rows of 24 bits, bottom-up unless Height < 0.
        TDib dib = Dib(400, height, 24);
        for (int row = 0; row < 400; ++row) {
            const bool top = height > 0 ? row >= 200 : row < 200;
            const uint32_t c = top ? red : blue;
            for (int x = 0; x < 400; ++x) {
                uint8_t* p = dib.Bits.data() + size_t(row) * 1200 + size_t(x) * 3;
                p[0] = uint8_t(c);
                p[1] = uint8_t(c >> 8);
                p[2] = uint8_t(c >> 16);
            }
        }
        for (const bool topHalf : {true, false}) {
            // A source rectangle of the half, its y as the record counts it.
            const int blockY = topHalf ? 0 : 200;
            const int dibY = height < 0 ? blockY : 200 - blockY;
            TBytes blt = EmfBitmapRecord(EMR_STRETCHBLT, dib, {}, 20, 20, 40, 20);
            std::memcpy(&blt[48], Fields32({blockY}).data(), 4);
            std::memcpy(&blt[100], Fields32({400, 200}).data(), 8);
            TBytes stretch = EmfBitmapRecord(EMR_STRETCHDIBITS, dib, {}, 120, 20, 40, 20);
            std::memcpy(&stretch[36], Fields32({dibY, 400, 200}).data(), 12);
            TBytes wmfStretch = WmfBitmapRecord(META_STRETCHDIB, dib, Bitmap16(2, 2, 8), 20, 20, 40, 20);
            std::memcpy(&wmfStretch[12], Fields16({200, 400, dibY}).data(), 6);
            TBytes wmfBlt = WmfBitmapRecord(META_DIBSTRETCHBLT, dib, Bitmap16(2, 2, 8), 120, 20, 40, 20);
            std::memcpy(&wmfBlt[10], Fields16({200, 400, blockY}).data(), 6);
            const uint32_t want = topHalf ? red : blue;
            const struct {
                const char* Name;
                TBytes Bytes;
            } files[] = {{"EMF", Emf({blt, stretch})}, {"WMF", Wmf({wmfStretch, wmfBlt})}};
            for (const auto& file : files) {
                SCOPED_TRACE(std::string(file.Name) + (topHalf ? ", top half" : ", bottom half") +
                             (height < 0 ? ", top-down" : ""));
                classlib::TMemoryStream m;
                m.WriteBuffer(file.Bytes.data(), int64_t(file.Bytes.size()));
                m.SetPosition(0);
                classlib::TMetafile picture;
                ASSERT_NO_THROW(picture.LoadFromStream(&m));
                uint64_t blocks = 0, patterns = 0;
                LargestBitmaps(picture, blocks, patterns);
                EXPECT_LE(blocks, uint64_t{40} * 400);
                // Fitted, and as the system's player draws the records
                // unchanged.
                std::vector<uint32_t> shown[2];
                for (const bool fitted : {true, false}) {
                    SCOPED_TRACE(fitted ? "fitted" : "as written");
                    classlib::TBitmap target;
                    target.SetPixelFormat(classlib::pf24bit);
                    target.SetSize(200, 100);
                    const RECT all{0, 0, 200, 100};
                    if (fitted) {
                        ASSERT_TRUE(picture.DrawBounded(target.GetCanvas(), all));
                    } else {
                        HENHMETAFILE h = nullptr;
                        if (file.Bytes[0] == 0xD7) {
                            METAFILEPICT pict{MM_ANISOTROPIC, 5292, 2646, nullptr};
                            h = ::SetWinMetaFileBits(UINT(file.Bytes.size() - 22), file.Bytes.data() + 22, nullptr,
                                                     &pict);
                        } else {
                            h = ::SetEnhMetaFileBits(UINT(file.Bytes.size()), file.Bytes.data());
                        }
                        ASSERT_NE(h, nullptr);
                        ::PlayEnhMetaFile(target.GetCanvas()->GetHandle(), h, &all);
                        ::GdiFlush();
                        ::DeleteEnhMetaFile(h);
                    }
                    for (const POINT p : {POINT{22, 22}, POINT{58, 38}, POINT{122, 22}, POINT{158, 38}}) {
                        const uint32_t seen = uint32_t(target.GetCanvas()->GetPixel(p.x, p.y));
                        const uint32_t rgb = (seen & 0xFF) << 16 | (seen & 0xFF00) | (seen >> 16 & 0xFF);
                        EXPECT_TRUE(rgb == red || rgb == blue) << p.x << "," << p.y;
                        shown[fitted].push_back(rgb);
                    }
                }
                EXPECT_EQ(shown[1], shown[0]);
                // The block copy of a bottom-up bitmap counts rows from the
                // top on every system.
                if (height > 0 && file.Bytes[0] != 0xD7) {
                    EXPECT_EQ(shown[1][0], want);
                }
            }
        }
    }
}

namespace {

// The pixels (0xRRGGBB, rows from the top) of the enhanced metafile H
// played into W x H pixels of white.
std::vector<uint32_t> PlayedPixels(HENHMETAFILE Emf, int W, int H)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), W, -H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint32_t> pixels;
    if (!bitmap) {
        ::DeleteDC(dc);
        return pixels;
    }
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    std::memset(bits, 0xFF, size_t(W) * size_t(H) * 4);
    const RECT all{0, 0, W, H};
    ::PlayEnhMetaFile(dc, Emf, &all);
    ::GdiFlush();
    const uint32_t* p = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < size_t(W) * size_t(H); ++i)
        pixels.push_back(p[i] & 0xFFFFFF);
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return pixels;
}

}  // namespace

// The bitmaps of a Windows metafile's block records bypass the system's
// converter and are put into the records it makes of their placeholders
// (or back into the metafile's own, which then is the one written without
// holding them):
// a stretch of a palette bitmap reduced to its area, a stretch of run
// lengths with another source rectangle and raster operation, and a copy
// pixel for pixel, under a stretch mode, draw exactly as when the converter
// gets the bitmaps, at the picture's size and as a thumbnail. Where the
// converter's records cannot be matched to the placeholders (a marker met
// in another record, met twice, or a record whose fields differ), the
// bitmaps go through the converter.
TEST(Metafile, WmfBlockBitmapsBypassTheConverterAndDrawTheSame)
{
    using namespace mfbytes;
    TDib palette = Dib(300, 200, 8);
    for (size_t i = 0; i < palette.Bits.size(); ++i)
        palette.Bits[i] = uint8_t((i % 300) * 7 + (i / 300) * 13);
    TBytes stretch = WmfBitmapRecord(META_DIBSTRETCHBLT, palette, Bitmap16(2, 2, 8), 10, 10, 60, 40);
    TBytes runs = WmfBitmapRecord(META_STRETCHDIB, ColourDib(8, BI_RLE8, DIB_RGB_COLORS, 20, 10, 0x40C080),
                                  Bitmap16(2, 2, 8), 80, 10, 80, 40);
    std::memcpy(&runs[6], Rop(SRCAND).data(), 4);
    std::memcpy(&runs[12], Fields16({7, 15, 1, 2}).data(), 8);  // height, width, y, x
    TBytes copy = WmfBitmapRecord(META_DIBBITBLT, ColourDib(4, BI_RGB, DIB_RGB_COLORS, 30, 20, 0x2080F0),
                                  Bitmap16(2, 2, 8), 150, 50, 30, 20);
    std::memcpy(&copy[6], Rop(SRCPAINT).data(), 4);
    std::vector<TBytes> records = WmfPaint(0x306090);
    records.push_back(WmfRecord(META_RECTANGLE, Fields16({100, 200, 0, 0})));
    records.push_back(WmfRecord(META_SETSTRETCHBLTMODE, Fields16({COLORONCOLOR})));
    for (const TBytes& r : {stretch, runs, copy})
        records.push_back(r);
    // A pattern brush (its bitmap stays with the converter) whose bitmap
    // carries a placeholder's marker.
    TDib marked = ColourDib(24, BI_RGB, DIB_RGB_COLORS, 1, 1, 0xFF0000);
    std::memcpy(&marked.Header[24], Fields32({classlib::kHeldBitmapMarker, 0}).data(), 8);
    const TBytes plain = Wmf(records);
    records.push_back(WmfBitmapRecord(META_DIBCREATEPATTERNBRUSH, marked, Bitmap16(2, 2, 8), 0, 80, 20, 20));
    const TBytes clash = Wmf(records);

    const classlib::TWmfPicture picture{200, 100, 200, 100};
    HDC screen = ::GetDC(nullptr);
    for (const TBytes* file : {&plain, &clash}) {
        SCOPED_TRACE(file == &plain ? "placeholders matched" : "a marker in another record");
        const TBytes wmf(file->begin() + 22, file->end());
        std::vector<uint32_t> shown[2][2];
        for (const bool hold : {true, false}) {
            classlib::TMetafileBitmapBudget budget(uint64_t{200} * 100);
            const classlib::TWmfConversion c = classlib::ConvertWmf(wmf, picture, budget, screen, 5292, 2646, hold);
            ASSERT_EQ(c.Why, classlib::TMetafileRefusal::None);
            ASSERT_NE(c.Handle, nullptr);
            EXPECT_EQ(c.BitmapsHeld, hold && file == &plain);
            shown[hold][0] = PlayedPixels(c.Handle, 200, 100);
            shown[hold][1] = PlayedPixels(c.Handle, 50, 25);
            // It can be saved as a Windows metafile again.
            EXPECT_GT(::GetWinMetaFileBits(c.Handle, 0, nullptr, MM_ANISOTROPIC, screen), 18u);
            ::DeleteEnhMetaFile(c.Handle);
        }
        ASSERT_EQ(shown[0][0].size(), size_t{200} * 100);
        EXPECT_TRUE(shown[1][0] == shown[0][0]);
        EXPECT_TRUE(shown[1][1] == shown[0][1]);
        // Each bitmap shows: grey from the palette, the runs' colour and-ed
        // with the background (WmfPaint's colour: red 0x90, green 0x60, blue
        // 0x30), the copy's or-ed with it.
        const uint32_t grey = shown[1][0][30 * 200 + 30];
        EXPECT_TRUE((grey & 0xFF) == (grey >> 8 & 0xFF) && (grey & 0xFF) == (grey >> 16 & 0xFF)) << std::hex << grey;
        EXPECT_EQ(shown[1][0][30 * 200 + 120], 0x40C080u & 0x906030u);
        EXPECT_EQ(shown[1][0][60 * 200 + 160], 0x2080F0u | 0x906030u);
    }

    // The converter's records for the placeholders, then changed.
    TBytes wmf(plain.begin() + 22, plain.end());
    classlib::TMetafileBitmapBudget budget(uint64_t{200} * 100);
    std::vector<classlib::TWmfHeldBitmap> held;
    ASSERT_EQ(classlib::WmfBitmapsAsRgb(wmf, picture, budget, &held), classlib::TMetafileRefusal::None);
    ASSERT_EQ(held.size(), 3u);
    // Put back, the bitmaps make the metafile written without holding them.
    TBytes whole(plain.begin() + 22, plain.end()), restored = wmf;
    classlib::TMetafileBitmapBudget wholeBudget(uint64_t{200} * 100);
    ASSERT_EQ(classlib::WmfBitmapsAsRgb(whole, picture, wholeBudget), classlib::TMetafileRefusal::None);
    ASSERT_TRUE(classlib::RestoreHeldBitmaps(restored, held));
    EXPECT_TRUE(restored == whole);
    METAFILEPICT pict{MM_ANISOTROPIC, 5292, 2646, nullptr};
    HENHMETAFILE h = ::SetWinMetaFileBits(UINT(wmf.size()), wmf.data(), screen, &pict);
    ::ReleaseDC(nullptr, screen);
    ASSERT_NE(h, nullptr);
    TBytes emf(::GetEnhMetaFileBits(h, 0, nullptr));
    ::GetEnhMetaFileBits(h, UINT(emf.size()), emf.data());
    ::DeleteEnhMetaFile(h);
    std::vector<size_t> placeholders;
    for (size_t at = 0; at + 8 <= emf.size(); at += emf[at + 4] | emf[at + 5] << 8 | emf[at + 6] << 16)
        if (emf[at] == EMR_STRETCHDIBITS)
            placeholders.push_back(at);
    ASSERT_EQ(placeholders.size(), 3u);
    const struct {
        const char* Name;
        std::function<void(TBytes&)> Change;
    } changes[] = {
        {"a raster operation", [&](TBytes& E) { E[placeholders[1] + 68] ^= 0x40; }},
        {"a source rectangle", [&](TBytes& E) { E[placeholders[0] + 36] += 1; }},
        {"a placeholder met twice",
         [&](TBytes& E) {
             const size_t at = placeholders[2], size = E[at + 4];
             const TBytes record(E.begin() + std::ptrdiff_t(at), E.begin() + std::ptrdiff_t(at + size));
             E.insert(E.begin() + std::ptrdiff_t(at), record.begin(), record.end());
         }},
        {"a placeholder in another record", [&](TBytes& E) { E[placeholders[2]] = EMR_SETDIBITSTODEVICE; }},
        {"a placeholder missing",
         [&](TBytes& E) {
             const size_t at = placeholders[2];
             E.erase(E.begin() + std::ptrdiff_t(at), E.begin() + std::ptrdiff_t(at + E[at + 4]));
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.Name);
        TBytes changed = emf;
        change.Change(changed);
        const TBytes before = changed;
        std::vector<classlib::TWmfHeldBitmap> bitmaps = held;
        EXPECT_FALSE(classlib::PutHeldBitmaps(changed, bitmaps));
        EXPECT_TRUE(changed == before);
    }
    EXPECT_TRUE(classlib::PutHeldBitmaps(emf, held));
}

// Reading a metafile's size takes what loading it takes (the same sizes and
// kind, the same bytes consumed, the same refusal) without making a
// picture: for an EMF, a WMF, a WMF whose size counts its placeable header,
// and a WMF refused for its bitmap.
TEST(Metafile, SizeIsReadAsTheLoadReadsIt)
{
    using namespace mfbytes;
    const struct {
        const char* Name;
        TBytes Bytes;
    } files[] = {
        {"EMF", Emf(EmfPaint(0x303030), 8, 300, 200)},
        {"WMF", Wmf(WmfPaint(0x303030), 8, false, 300, 200)},
        {"WMF sized with its placeable header", Wmf(WmfPaint(0x303030), 8, true, 300, 200)},
        {"WMF of a bitmap short of its bits",
         Wmf({WmfBitmapRecord(META_DIBSTRETCHBLT, Dib(4000, 4000, 24, BI_RGB, 64), Bitmap16(2, 2, 8), 0, 0, 10, 10)})},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.Name);
        TBytes bytes = f.Bytes;
        bytes.insert(bytes.end(), 6, 0x55);  // what follows the metafile in a stream
        auto stream = [&] {
            auto m = std::make_unique<TMemoryStream>();
            m->WriteBuffer(bytes.data(), int64_t(bytes.size()));
            m->SetPosition(0);
            return m;
        };
        auto loadStream = stream(), sizeStream = stream();
        TMetafile loaded;
        bool refused = false;
        try {
            loaded.LoadFromStream(loadStream.get());
        } catch (const EInvalidGraphic&) {
            refused = true;
        }
        if (refused) {
            EXPECT_THROW(TMetafile::ReadSizeFromStream(sizeStream.get()), EInvalidGraphic);
            continue;
        }
        const TMetafile::TSize size = TMetafile::ReadSizeFromStream(sizeStream.get());
        EXPECT_EQ(size.Width, loaded.GetWidth());
        EXPECT_EQ(size.Height, loaded.GetHeight());
        EXPECT_EQ(size.MMWidth, loaded.GetMMWidth());
        EXPECT_EQ(size.MMHeight, loaded.GetMMHeight());
        EXPECT_EQ(size.Enhanced, loaded.GetEnhanced());
        EXPECT_EQ(size.Width, 300);
        EXPECT_EQ(sizeStream->GetPosition(), loadStream->GetPosition());
    }
}

// ---- the object table, stop requests, monochrome device bitmaps, fitting
// for the size drawn, filled areas

#include "classlib/MetafileCounts.h"

namespace {

using mfbytes::TBytes;

// The reason a load refuses Bytes for (None: it loads).
TMetafileRefusal LoadRefusal(const TBytes& Bytes)
{
    auto m = StreamOf(Bytes);
    TMetafile picture;
    try {
        picture.LoadFromStream(m.get());
    } catch (const EMetafileRefused& e) {
        return e.Reason;
    }
    return TMetafileRefusal::None;
}

// A Windows metafile of a table of 65,535 entries: Held brushes made and
// kept, then Creations brushes, each deleted at once unless Full.
TBytes WmfCreations(int Held, int Creations, bool Full)
{
    using namespace mfbytes;
    std::vector<TBytes> records;
    const TBytes brush = WmfRecord(META_CREATEBRUSHINDIRECT, Fields16({BS_SOLID, 0x3030, 0x30, 0}));
    for (int i = 0; i < Held; ++i)
        records.push_back(brush);
    for (int i = 0; i < Creations; ++i) {
        records.push_back(brush);
        if (!Full)
            records.push_back(WmfRecord(META_DELETEOBJECT, Fields16({Held})));
    }
    records.push_back(WmfRecord(META_RECTANGLE, Fields16({90, 190, 10, 10})));
    return Wmf(records, 0xFFFF);
}


}  // namespace

// Each object a Windows metafile makes takes the lowest free entry of its
// table, a freed entry is taken again before any higher one, a full table
// takes none; the entries the player's search looks at are summed.
TEST(Metafile, WmfObjectTableTakesTheLowestFreeEntry)
{
    TWmfObjectTable table(4);
    EXPECT_EQ(table.Take(), 0);
    EXPECT_EQ(table.Take(), 1);
    EXPECT_EQ(table.Take(), 2);
    table.Free(1);
    table.Free(0);
    table.Free(1);  // already free
    table.Free(9);  // outside the table
    EXPECT_FALSE(table.Used(0));
    EXPECT_TRUE(table.Used(2));
    EXPECT_EQ(table.Take(), 0);
    EXPECT_EQ(table.Take(), 1);
    EXPECT_EQ(table.Take(), 3);
    EXPECT_EQ(table.Take(), -1);
    EXPECT_EQ(table.Searched(), uint64_t(1 + 2 + 3 + 1 + 2 + 4 + 4));
}

// Creations in a table of 65,535 entries: objects each deleted at once load,
// however many; objects made while thousands of others are held, or into a
// full table, would keep the player searching the whole table at each
// creation, and fail as too complex. Every walk of the records costs a
// constant per record (the benchmark's "creations" measures it).
TEST(Metafile, ObjectCreationsThatKeepThePlayerSearchingAreRefused)
{
    EXPECT_EQ(LoadRefusal(WmfCreations(0, 150000, false)), TMetafileRefusal::None);
    EXPECT_EQ(LoadRefusal(WmfCreations(2000, 20000, false)), TMetafileRefusal::None);
    EXPECT_EQ(LoadRefusal(WmfCreations(0xFFFE, 5000, false)), TMetafileRefusal::TooComplex);
    EXPECT_EQ(LoadRefusal(WmfCreations(0xFFFF, 5000, true)), TMetafileRefusal::TooComplex);
}

// A stop request is looked at before every record a load walks: once it
// answers true the load raises the refusal Stopped, the picture unchanged,
// in both kinds of metafile.
TEST(Metafile, AStopRequestEndsTheLoadBetweenRecords)
{
    using namespace mfbytes;
    std::vector<TBytes> emfRecords(20000, EmfRecord(EMR_SETBKCOLOR, Fields32({0x303030})));
    const TBytes files[] = {WmfCreations(0, 20000, false), Emf(emfRecords)};
    for (const TBytes& bytes : files) {
        TMetafile picture;
        auto before = StreamOf(Emf(EmfPaint(0x303030), 8, 50, 40));
        picture.LoadFromStream(before.get());
        int asked = 0;
        auto m = StreamOf(bytes);
        try {
            picture.LoadFromStreamFor(m.get(), {0, 0, [&] { return ++asked == 1000; }, {}});
            ADD_FAILURE() << "not stopped";
        } catch (const EMetafileRefused& e) {
            EXPECT_EQ(e.Reason, TMetafileRefusal::Stopped);
        }
        EXPECT_EQ(asked, 1000);
        EXPECT_EQ(picture.GetWidth(), 50);
    }
}

namespace {

// A 16 x 16 monochrome device bitmap (rows from the top, 2 bytes each):
// its left half set (1) above the middle, its right half below, a column
// of 0 bits at 5 and a row of them at 3.
TBytes MonoBitmap16()
{
    TBytes b = mfbytes::Fields16({0, 16, 16, 2});
    b.push_back(1);
    b.push_back(1);
    for (int y = 0; y < 16; ++y) {
        uint16_t row = y < 8 ? 0xFF00 : 0x00FF;  // bit 15 is column 0
        row &= uint16_t(~(0x8000 >> 5));
        if (y == 3)
            row = 0;
        b.push_back(uint8_t(row >> 8));
        b.push_back(uint8_t(row));
    }
    return b;
}

}  // namespace

// A monochrome device bitmap has one layout on every device: its 0 bits
// take the text colour in force, its 1 bits the background colour. In a
// block copy of a part of it, a stretch of a part of it and a pattern
// brush, it draws as the system draws the same bitmap with those colours
// (the colours set before a saved state is restored are not the ones in
// force).
TEST(Metafile, MonochromeDeviceBitmapsDrawInTheTextAndBackgroundColours)
{
    using namespace mfbytes;
    const TBytes ddb = MonoBitmap16();
    const COLORREF text = RGB(220, 30, 30), back = RGB(30, 30, 220);
    auto colour = [](uint16_t Function, COLORREF C) { return WmfRecord(Function, Fields16({C & 0xFFFF, C >> 16})); };
    const std::vector<TBytes> state = {colour(META_SETTEXTCOLOR, text), colour(META_SETBKCOLOR, back),
                                       WmfRecord(META_SAVEDC, {}), colour(META_SETTEXTCOLOR, RGB(0, 200, 0)),
                                       WmfRecord(META_RESTOREDC, Fields16({0xFFFF}))};
    // The bitmap's rows and the same drawings made by the system.
    HBITMAP bitmap = ::CreateBitmap(16, 16, 1, 1, ddb.data() + 10);
    HDC source = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(source, bitmap);
    const struct {
        const char* Name;
        TBytes Record;
        std::function<void(HDC)> Reference;
        RECT Inside;  // the pixels compared
    } cases[] = {
        {"BitBlt of a part", [&] {
             TBytes p = Rop(SRCCOPY);
             Append(p, Fields16({2, 4, 10, 9, 10, 20}));  // source y, x, height, width, destination y, x
             Append(p, ddb);
             return WmfRecord(META_BITBLT, p);
         }(),
         [&](HDC Dc) { ::BitBlt(Dc, 20, 10, 9, 10, source, 4, 2, SRCCOPY); }, RECT{20, 10, 29, 20}},
        {"StretchBlt of a part", [&] {
             TBytes p = Rop(SRCCOPY);
             Append(p, Fields16({8, 8, 6, 2, 32, 32, 40, 60}));  // source h, w, y, x; destination h, w, y, x
             Append(p, ddb);
             return WmfRecord(META_STRETCHBLT, p);
         }(),
         [&](HDC Dc) { ::StretchBlt(Dc, 60, 40, 32, 32, source, 2, 6, 8, 8, SRCCOPY); }, RECT{60, 40, 92, 72}},
        {"pattern brush", WmfBitmapRecord(META_CREATEPATTERNBRUSH, Dib(2, 2, 24), ddb, 110, 20, 60, 50),
         [&](HDC Dc) {
             HBRUSH brush = ::CreatePatternBrush(bitmap);
             RECT r{111, 21, 169, 69};
             ::FillRect(Dc, &r, brush);
             ::DeleteObject(brush);
         },
         RECT{111, 21, 169, 69}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TBytes> records = WmfPaint(0x303030);
        records.insert(records.end(), state.begin(), state.end());
        records.push_back(c.Record);
        const TBytes bytes = Wmf(records);
        auto m = StreamOf(bytes);
        TMetafile picture;
        ASSERT_NO_THROW(picture.LoadFromStream(m.get()));
        TBitmap drawn, expected;
        ASSERT_EQ(DrawInto(picture, drawn, 200, 100), TMetafile::TDrawOutcome::Whole);
        expected.SetPixelFormat(pf24bit);
        expected.SetSize(200, 100);
        HDC dc = expected.GetCanvas()->GetHandle();
        ::SetTextColor(dc, text);
        ::SetBkColor(dc, back);
        c.Reference(dc);
        ::GdiFlush();
        int differ = 0;
        for (int y = c.Inside.top; y < c.Inside.bottom; ++y)
            for (int x = c.Inside.left; x < c.Inside.right; ++x)
                differ += drawn.GetCanvas()->GetPixel(x, y) != expected.GetCanvas()->GetPixel(x, y);
        EXPECT_EQ(differ, 0);
        // Both colours show.
        int texts = 0;
        for (int y = c.Inside.top; y < c.Inside.bottom; ++y)
            texts += drawn.GetCanvas()->GetPixel(c.Inside.left + 2, y) == TColor(text);
        EXPECT_GT(texts, 0);
        EXPECT_LT(texts, c.Inside.bottom - c.Inside.top);
    }
    ::SelectObject(source, old);
    ::DeleteDC(source);
    ::DeleteObject(bitmap);
    // Device bitmaps of more bits a pixel stay refused.
    std::vector<TBytes> records = WmfPaint(0x303030);
    records.push_back(WmfBitmapRecord(META_BITBLT, Dib(2, 2, 24), Bitmap16(16, 16, 8), 10, 10, 16, 16));
    EXPECT_EQ(LoadRefusal(Wmf(records)), TMetafileRefusal::Unsupported);
}

// A picture loaded for a smaller drawing fits its bitmaps to their areas at
// that size, and fits them anew when drawn larger: a 2000 x 2000 bitmap
// stretched over the 400 x 300 picture's box reaches the player no larger
// than the box at a quarter of the size, then at the full size once drawn
// there (never blocky), showing its colour both times; a copy keeps the
// file's records with it. Pictures whose bitmaps need no fitting keep none
// and draw alike at any size.
TEST(Metafile, BitmapsAreFittedForTheSizeDrawn)
{
    using namespace mfbytes;
    const std::vector<TBytes> files = BigBitmapInTheBox();
    for (const TBytes& bytes : files) {
        auto m = StreamOf(bytes);
        TMetafile picture;
        picture.LoadFromStreamFor(m.get(), {kPictureW / 4, kPictureH / 4, {}, {}});
        EXPECT_EQ(picture.GetWidth(), kPictureW);
        uint64_t blocks = 0, patterns = 0;
        LargestBitmaps(picture, blocks, patterns);
        EXPECT_LE(blocks, uint64_t(kBoxW / 4 + 1) * uint64_t(kBoxH / 4 + 1));
        TBitmap small, large;
        ASSERT_EQ(DrawInto(picture, small, kPictureW / 4, kPictureH / 4), TMetafile::TDrawOutcome::Whole);
        TMetafile copy;
        copy.Assign(&picture);
        for (TMetafile* p : {&picture, &copy}) {
            ASSERT_EQ(DrawInto(*p, large, kPictureW, kPictureH), TMetafile::TDrawOutcome::Whole);
            LargestBitmaps(*p, blocks, patterns);
            EXPECT_GT(blocks, uint64_t(kBoxW / 2) * uint64_t(kBoxH / 2));
            EXPECT_LE(blocks, uint64_t(kBoxW + 1) * uint64_t(kBoxH + 1));
            const uint32_t seen = uint32_t(large.GetCanvas()->GetPixel(kBoxX + kBoxW / 2, kBoxY + kBoxH / 2));
            EXPECT_EQ((seen & 0xFF) << 16 | (seen & 0xFF00) | (seen >> 16 & 0xFF), kBitmapColour);
        }
    }
}

// What a load makes is taken from the memory its options name: the load's
// own work goes back when it ends; what the picture keeps (its system
// metafile, the file's records kept for fitting anew, shared with its
// copies) goes back when the last picture holding it lets go of it, and a
// drawing that fits the bitmaps anew takes from the same memory. A memory
// that refuses fails the load as over budget, the picture unchanged and
// nothing left taken.
TEST(Metafile, WhatALoadMakesIsTakenFromItsMemoryUntilLetGo)
{
    using namespace mfbytes;
    const std::vector<TBytes> files = BigBitmapInTheBox();
    const TBytes other = Emf(EmfPaint(0x303030), 8, 50, 40);
    for (const TBytes& bytes : files) {
        SCOPED_TRACE(&bytes == &files[0] ? "EMF" : "WMF");
        const int64_t records = int64_t(bytes.size());
        TCountedMemory memory(INT64_MAX);
        {
            TMetafile picture;
            auto m = StreamOf(bytes);
            picture.LoadFromStreamFor(m.get(), {kPictureW / 4, kPictureH / 4, {}, memory.Pair()});
            const int64_t kept = memory.Held;
            EXPECT_GE(kept, records + int64_t(::GetEnhMetaFileBits(picture.GetHandle(), 0, nullptr)));
            EXPECT_GT(memory.Peak, kept);
            TMetafile copy;
            copy.Assign(&picture);
            auto o = StreamOf(other);
            picture.LoadFromStream(o.get());
            EXPECT_EQ(memory.Held, records);  // the records the copy shares
            TBitmap large;
            ASSERT_EQ(DrawInto(copy, large, kPictureW, kPictureH), TMetafile::TDrawOutcome::Whole);
            EXPECT_GE(memory.Held, records + int64_t(::GetEnhMetaFileBits(copy.GetHandle(), 0, nullptr)));
        }
        EXPECT_EQ(memory.Held, 0);

        TCountedMemory tight(records + 1024);
        TMetafile picture;
        auto o = StreamOf(other);
        picture.LoadFromStream(o.get());
        auto m = StreamOf(bytes);
        try {
            picture.LoadFromStreamFor(m.get(), {kPictureW / 4, kPictureH / 4, {}, tight.Pair()});
            ADD_FAILURE() << "loaded";
        } catch (const EMetafileRefused& e) {
            EXPECT_EQ(e.Reason, TMetafileRefusal::OverBudget);
        }
        EXPECT_EQ(picture.GetWidth(), 50);
        EXPECT_EQ(tight.Held, 0);
        EXPECT_LE(tight.Peak, tight.Limit);
    }
}

namespace {

// Count gradient triangles (or rectangles) over the whole Size x Size
// picture, sharing its four corners.
TBytes EmfGradients(int Count, int Size, bool Triangles)
{
    using namespace mfbytes;
    TBytes b = Fields32({0, 0, Size - 1, Size - 1, 4, Count, Triangles ? GRADIENT_FILL_TRIANGLE : GRADIENT_FILL_RECT_H});
    for (const auto& v : {std::pair{0, 0}, std::pair{Size, 0}, std::pair{0, Size}, std::pair{Size, Size}}) {
        Append(b, Fields32({v.first, v.second}));
        Append(b, Fields16({0xFF00, 0x2000 * (v.first > 0), 0x2000 * (v.second > 0), 0}));
    }
    for (int i = 0; i < Count; ++i)
        Append(b, Triangles ? Fields32({0, 1 + i % 2, 3}) : Fields32({0, 3}));
    return Emf({EmfRecord(EMR_GRADIENTFILL, b)}, 8, Size, Size);
}

}  // namespace

// Every record that fills an area costs the filler the pixels it covers,
// gradients several times more than a plain fill: in a 1000 x 1000
// picture, 3,000 rectangles over the whole of it stop the drawing as too
// complex at its own size (a thumbnail's floor of a budget takes them), and
// 4,000 gradient triangles or rectangles over it at both sizes; 100
// rectangles and two triangles draw.
TEST(Metafile, FilledAreasCountInTheFillersBudget)
{
    using namespace mfbytes;
    auto rectangles = [](int Count) {
        std::vector<TBytes> records = EmfPaint(0x2828C8);
        for (int i = 0; i < Count; ++i)
            records.push_back(EmfRectangle(0, 0, 1000, 1000));
        return Emf(records, 8, 1000, 1000);
    };
    const struct {
        const char* Name;
        TBytes Bytes;
        bool WholeAtOwnSize, WholeAtThumbnail;
    } cases[] = {
        {"100 rectangles", rectangles(100), true, true},
        {"3000 rectangles", rectangles(3000), false, true},
        {"2 gradient triangles", EmfGradients(2, 1000, true), true, true},
        {"4000 gradient triangles", EmfGradients(4000, 1000, true), false, false},
        {"4000 gradient rectangles", EmfGradients(4000, 1000, false), false, false},
    };
    for (const auto& c : cases)
        for (const int side : {1000, 160}) {
            SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(side));
            auto m = StreamOf(c.Bytes);
            TMetafile picture;
            picture.LoadFromStream(m.get());
            TBitmap target;
            const bool whole = side == 1000 ? c.WholeAtOwnSize : c.WholeAtThumbnail;
            EXPECT_EQ(DrawInto(picture, target, side, side),
                      whole ? TMetafile::TDrawOutcome::Whole : TMetafile::TDrawOutcome::TooComplex);
            if (whole) {
                EXPECT_NE(target.GetCanvas()->GetPixel(side / 2, side / 3), clWhite);
            }
        }
}

// A page recorded for a 600-dpi device as bands of rows copied to the
// device (66 bands of 5100 x 100 of a 5100 x 6600 bitmap, each record
// holding its band's rows only, the header the whole bitmap's height): each
// band is fitted as the stretch that draws it, so the page loads within the
// bitmap budget of its 816 x 1056 picture (charged whole, one band alone
// passed it), and draws each band's colour in its place, bands counted
// from the bitmap's bottom. (Wine's player, given the bands as written,
// shows some of them in their neighbours' colour.)
TEST(Metafile, BandsCopiedToTheDeviceAreFittedAsStretches)
{
    using namespace mfbytes;
    constexpr int kWide = 5100, kHigh = 6600, kRows = 100, kBands = kHigh / kRows;
    const uint32_t colours[2] = {0x0000C8, 0xC80000};  // blue, red (a table's bytes: blue, green, red)
    std::vector<TBytes> records;
    const int64_t rowBytes = (kWide + 31) / 32 * 4;
    for (int k = 0; k < kBands; ++k) {
        TBytes header = Fields32({40, kWide, kHigh});
        Put16(header, 1);
        Put16(header, 1);
        Append(header, Fields32({BI_RGB, 0, 0, 0, 2, 0, colours[0], colours[1]}));
        const TBytes bits(size_t(rowBytes * kRows), k % 2 ? 0xFF : 0x00);
        const int top = kHigh - kRows * (k + 1);
        TBytes body = Fields32({0, top, kWide - 1, top + kRows - 1, 0, 0, 0, 0, kWide, kHigh, 76, int64_t(header.size()),
                                int64_t(76 + header.size()), int64_t(bits.size()), DIB_RGB_COLORS, k * kRows, kRows});
        Append(body, header);
        Append(body, bits);
        records.push_back(EmfRecord(EMR_SETDIBITSTODEVICE, body));
    }
    TBytes bytes = Emf(records, 8, 816, 1056);
    for (const size_t field : {72, 76})  // the reference device: 6000 pixels in 254 mm
        for (int i = 0; i < 4; ++i)
            bytes[field + size_t(i)] = uint8_t(6000 >> (8 * i));
    auto m = StreamOf(bytes);
    TMetafile picture;
    ASSERT_NO_THROW(picture.LoadFromStream(m.get()));
    ASSERT_EQ(picture.GetHeight(), 1056);
    TBitmap drawn;
    ASSERT_EQ(DrawInto(picture, drawn, 816, 1056), TMetafile::TDrawOutcome::Whole);
    for (const int k : {0, 1, 2, 33, 64, 65}) {
        SCOPED_TRACE(k);
        const TColor seen = drawn.GetCanvas()->GetPixel(400, 1056 - 16 * k - 8);
        EXPECT_EQ(seen, k % 2 ? TColor(0x0000C8) : TColor(0xC80000));
    }
}

// A monochrome plan shrunk into its box keeps its thin lines as the stretch
// mode in force, BLACKONWHITE by default, keeps them: a 1000 x 1000 bitmap
// of 1-pixel black lines every 50 pixels stretched into a 100 x 100 box
// shows its 20 lines across, in both kinds of metafile, as the system's
// player shows the record unfitted; under COLORONCOLOR the nearest pixels
// are kept.
TEST(Metafile, AShrunkenBitmapKeepsWhatTheStretchModeKeeps)
{
    using namespace mfbytes;
    TDib plan = Dib(1000, 1000, 1, BI_RGB, -1, 0, 0xFF);
    const int64_t rowBytes = 128;
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x)
            if (x % 50 == 0 || y % 50 == 0)
                plan.Bits[size_t(y * rowBytes + x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
    // The dark columns along row 37 of the box drawn at (50, 0).
    auto lines = [](TBitmap& Target) {
        int dark = 0;
        for (int x = 50; x < 150; ++x)
            dark += (Target.GetCanvas()->GetPixel(x, 37) & 0xFF) < 128;
        return dark;
    };
    const TBytes emf = Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, plan, {}, 50, 0, 100, 100)});
    std::vector<TBytes> wmfRecords = WmfPaint(0x303030);
    wmfRecords.push_back(WmfBitmapRecord(META_STRETCHDIB, plan, Bitmap16(16, 16, 8), 50, 0, 100, 100));
    const TBytes modeColour = EmfRecord(EMR_SETSTRETCHBLTMODE, Fields32({COLORONCOLOR}));
    const struct {
        const char* Name;
        TBytes Bytes;
        int Lines;
    } cases[] = {
        {"EMF", emf, 20},
        {"WMF", Wmf(wmfRecords), 20},
        {"EMF under COLORONCOLOR", Emf({modeColour, EmfBitmapRecord(EMR_STRETCHDIBITS, plan, {}, 50, 0, 100, 100)}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto m = StreamOf(c.Bytes);
        TMetafile picture;
        picture.LoadFromStream(m.get());
        uint64_t blocks = 0, patterns = 0;
        LargestBitmaps(picture, blocks, patterns);
        EXPECT_LE(blocks, uint64_t(101 * 101));
        TBitmap target;
        ASSERT_EQ(DrawInto(picture, target, 200, 100), TMetafile::TDrawOutcome::Whole);
        EXPECT_EQ(lines(target), c.Lines);
    }
    TBitmap played;
    played.SetPixelFormat(pf24bit);
    played.SetSize(200, 100);
    HENHMETAFILE original = ::SetEnhMetaFileBits(UINT(emf.size()), emf.data());
    const RECT all{0, 0, 200, 100};
    ::PlayEnhMetaFile(played.GetCanvas()->GetHandle(), original, &all);
    ::GdiFlush();
    ::DeleteEnhMetaFile(original);
    EXPECT_EQ(lines(played), 20);
}
