// What a whole metafile may cost: the decoded pixels of all its bitmaps
// share one budget, the filler's work on its filled shapes is bounded, a
// path lying wholly outside the picture is left out however long its
// segments, and a stop request ends a drawing between two records or inside
// a long one. The
// metafiles are built in code (MetafileBytes.h).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Metafile.h"
#include "classlib/MetafileCost.h"
#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/platform/MetafileImport.h"
#include "imaging/model/PxBitmap.h"
#include "support/TestSupport.h"
#include "BuiltInFormats.h"
#include "MetafileBytes.h"

using namespace imaging;
using namespace mfbytes;

namespace {

class MetafileCost : public iotest::TBuiltInFormatsTest {};

using iotest::TLoaded;
// Loads the bytes from a file through the I/O object (by content).
TLoaded LoadFile(const TBytes& Bytes) { return iotest::LoadBytesByContent(Bytes); }

// Whether the class library takes the bytes as a metafile (no drawing).
bool Takes(const TBytes& Bytes)
{
    classlib::TMemoryStream m;
    m.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    m.SetPosition(0);
    classlib::TMetafile picture;
    try {
        picture.LoadFromStream(&m);
    } catch (const classlib::EInvalidGraphic&) {
        return false;
    }
    return !picture.GetEmpty();
}

using iotest::SamePicture;

// Opaque and not white: something was drawn there.
bool Inked(TPxBitmap& Image, int X, int Y)
{
    const TPxRGB c = Image.GetPixelAsRGB(X, Y);
    return Image.GetAlpha(X, Y) == 255 && std::min({c.r, c.g, c.b}) < 200;
}

// A run-length bitmap of Width x Height at 8 or 4 bits: one run, then the
// end of the bitmap.
TDib RleDib(int32_t Width, int32_t Height, uint16_t Depth)
{
    TDib d = Dib(Width, Height, Depth, Depth == 8 ? BI_RLE8 : BI_RLE4, 0, 4);
    d.Bits = {4, Depth == 8 ? uint8_t(0x30) : uint8_t(0x11), 0, 1};
    return d;
}

}  // namespace

// Bitmaps that reach the player as they are (a masked block, a copy pixel
// for pixel to the device, a pattern pen) share one budget of a few times
// the picture's pixels, at least 4 M: in a 200 x 100 picture one run-length
// bitmap of 1500 x 1500 passes alone and two are refused, in both kinds of
// metafile, at both run-length depths. Bitmaps fitted to the area they are
// drawn into cost only that area: eight of them pass.
TEST_F(MetafileCost, BitmapsOfOneFileShareOneBudget)
{
    const TDib mono = Dib(16, 16, 1);
    const uint32_t keptKinds[] = {EMR_MASKBLT, EMR_SETDIBITSTODEVICE, EMR_EXTCREATEPEN};
    // (A brush of run lengths is refused on its own as a form the player
    // does not draw alike.)
    const uint32_t fittedKinds[] = {EMR_BITBLT, EMR_STRETCHBLT, EMR_PLGBLT, EMR_STRETCHDIBITS, EMR_TRANSPARENTBLT};
    for (const uint16_t depth : {8, 4}) {
        const TDib big = RleDib(1500, 1500, depth);
        for (const uint32_t kind : keptKinds) {
            SCOPED_TRACE("EMF record " + std::to_string(kind) + ", run lengths of " + std::to_string(depth) + " bits");
            const TDib& mask = kind == EMR_MASKBLT ? mono : TDib{};
            const TBytes one = EmfBitmapRecord(kind, big, mask, 50, 25, 100, 50);
            const TBytes other = EmfBitmapRecord(EMR_SETDIBITSTODEVICE, big, {}, 10, 10, 20, 20);
            EXPECT_TRUE(Takes(Emf({one})));
            EXPECT_FALSE(Takes(Emf({one, one})));
            EXPECT_FALSE(Takes(Emf({other, one})));
        }
        for (const uint32_t kind : fittedKinds) {
            SCOPED_TRACE("EMF record " + std::to_string(kind) + ", run lengths of " + std::to_string(depth) + " bits");
            EXPECT_TRUE(Takes(Emf(std::vector<TBytes>(8, EmfBitmapRecord(kind, big, {}, 50, 25, 100, 50)))));
        }
        SCOPED_TRACE("WMF, run lengths of " + std::to_string(depth) + " bits");
        const TBytes kept = WmfBitmapRecord(META_SETDIBTODEV, big, Bitmap16(16, 16, 8), 50, 25, 100, 50);
        EXPECT_TRUE(Takes(Wmf({kept})));
        EXPECT_FALSE(Takes(Wmf({kept, kept})));
        for (const uint16_t kind : {META_DIBSTRETCHBLT, META_DIBBITBLT, META_STRETCHDIB, META_DIBCREATEPATTERNBRUSH}) {
            SCOPED_TRACE(kind);
            const TBytes one = WmfBitmapRecord(kind, big, Bitmap16(16, 16, 8), 50, 25, 100, 50);
            EXPECT_TRUE(Takes(Wmf(std::vector<TBytes>(8, one))));
        }
    }
}

// The reported form: a 2900 x 2900 picture with run-length bitmaps of
// 11000 x 11000 in 2 bytes, each stretched over the whole picture: one is
// fitted to the picture and draws; eight pass the budget (four times the
// picture's pixels) and fail the load as too large, before anything is
// drawn.
TEST_F(MetafileCost, ManyLargeRunLengthBitmapsFailTheLoad)
{
    TDib dib = Dib(11000, 11000, 8, BI_RLE8, 0, 2);
    dib.Bits = {0, 1};
    const TBytes record = EmfBitmapRecord(EMR_STRETCHDIBITS, dib, {}, 0, 0, 2900, 2900);
    const TLoaded one = LoadFile(Emf({record}, 8, 2900, 2900));
    EXPECT_EQ(one.Failure, TPxReadFailure::None);
    EXPECT_EQ(one.Image->GetWidth(), 2900);
    const TLoaded eight = LoadFile(Emf(std::vector<TBytes>(8, record), 8, 2900, 2900));
    EXPECT_EQ(eight.Failure, TPxReadFailure::TooLarge);
    EXPECT_EQ(eight.Image->GetWidth(), 0);
}

// The stop request is looked at between the records of a drawing: once it
// is set, nothing more is played, and the import fails as stopped without
// an image.
TEST_F(MetafileCost, StopRequestEndsTheDrawingBetweenRecords)
{
    std::vector<TBytes> records = EmfPaint(0x2828C8);
    records.push_back(EmfRectangle(10, 10, 90, 90));
    records.push_back(EmfRectangle(110, 10, 190, 90));
    const TBytes bytes = Emf(records);
    classlib::TMemoryStream m;
    m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    m.SetPosition(0);
    classlib::TMetafile picture;
    picture.LoadFromStream(&m);

    // Asked before each record: true once the first rectangle shows.
    classlib::TBitmap target;
    target.SetPixelFormat(classlib::pf24bit);
    target.SetSize(200, 100);
    classlib::TCanvas* canvas = target.GetCanvas();
    canvas->GetBrush()->SetColor(classlib::clWhite);
    canvas->FillRect(RECT{0, 0, 200, 100});
    const auto outcome = picture.DrawBoundedUntil(canvas, RECT{0, 0, 200, 100},
                                                  [&] { return canvas->GetPixel(50, 50) != classlib::clWhite; });
    EXPECT_EQ(outcome, classlib::TMetafile::TDrawOutcome::Stopped);
    EXPECT_NE(canvas->GetPixel(50, 50), classlib::clWhite);
    EXPECT_EQ(canvas->GetPixel(150, 50), classlib::clWhite);
    EXPECT_EQ(picture.DrawBoundedUntil(canvas, RECT{0, 0, 200, 100}, {}), classlib::TMetafile::TDrawOutcome::Whole);
    EXPECT_NE(canvas->GetPixel(150, 50), classlib::clWhite);

    // Through the import, a request made before the drawing.
    std::atomic<bool> stop{true};
    bool aborting = false;
    TPxReadFailure failure = TPxReadFailure::None;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    progress.Failure = &failure;
    progress.StopRequest = &stop;
    TPxBitmap image;
    TIOParamsVals params(nullptr);
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        aborting = false;
        failure = TPxReadFailure::None;
        EXPECT_FALSE(PxDrawMetafile(picture, -1, -1, alpha, classlib::clWhite, image, params, progress));
        EXPECT_TRUE(aborting);
        EXPECT_EQ(failure, TPxReadFailure::Stopped);
    }
}

// One record may keep the system's player for seconds within the filler's
// budget: 540 separate bars over a 5000 x 5000 picture take about four
// seconds on a quiet machine. A stop request made while that record draws
// ends the import within a fraction of a second, as stopped and without an
// image; the abandoned drawing then ends by itself.
TEST_F(MetafileCost, StopRequestEndsTheDrawingInsideOneRecord)
{
    using namespace std::chrono_literals;
    using TClock = std::chrono::steady_clock;
    const TBytes plan = EmfBars(540, 5000);
    classlib::TMemoryStream m;
    m.WriteBuffer(plan.data(), int64_t(plan.size()));
    m.SetPosition(0);
    classlib::TMetafile picture;
    picture.LoadFromStream(&m);
    ASSERT_EQ(picture.GetWidth(), 5000);

    std::atomic<bool> stop{false};
    TClock::time_point requested{};
    std::thread stopper([&] {
        // Once the drawing runs, and a moment more for its target to be
        // made and the long record reached.
        const auto until = TClock::now() + 20s;
        while (PxMetafilePlayersRunning() == 0 && TClock::now() < until)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(500ms);
        requested = TClock::now();
        stop = true;
    });
    bool aborting = false;
    TPxReadFailure failure = TPxReadFailure::None;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    progress.Failure = &failure;
    progress.StopRequest = &stop;
    TPxBitmap image;
    TIOParamsVals params(nullptr);
    const bool drawn = PxDrawMetafile(picture, -1, -1, true, classlib::clWhite, image, params, progress);
    const TClock::time_point returned = TClock::now();
    stopper.join();
    EXPECT_FALSE(drawn);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(failure, TPxReadFailure::Stopped);
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_LT(returned - requested, 1s);
    EXPECT_TRUE(PxWaitForMetafilePlayers(120000));
}

namespace {

// Points of a picture of 200 x 100 pixels: a crossing shape of Count points
// alternating between its top and bottom rows (every edge crosses all the
// rows), or a sound outline of Count points (a wavy circle of radius 40
// about the middle: few edges cross any row).
std::vector<POINT> Crossing(int Count)
{
    std::vector<POINT> p(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i)
        p[size_t(i)] = {(i * 7919) % 200, i % 2 ? 99 : 0};
    return p;
}

std::vector<POINT> Outline(int Count)
{
    std::vector<POINT> p(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        const double a = 2 * 3.14159265358979 * i / Count, r = 40 + 3 * std::sin(a * 40);
        p[size_t(i)] = {LONG(std::lround(100 + r * std::cos(a))), LONG(std::lround(50 + r * std::sin(a)))};
    }
    return p;
}

TBytes Points(const std::vector<POINT>& P, bool Short, size_t From = 0)
{
    TBytes b;
    for (size_t i = From; i < P.size(); ++i) {
        if (Short) {
            Put16(b, uint32_t(P[i].x));
            Put16(b, uint32_t(P[i].y));
        } else {
            Put32(b, uint32_t(P[i].x));
            Put32(b, uint32_t(P[i].y));
        }
    }
    return b;
}

// An EMF record of a box, a count and points (a polygon, a line "to", a
// curve "to").
TBytes EmfPoints(uint32_t Type, const std::vector<POINT>& P, bool Short, size_t From = 0)
{
    TBytes b = Fields32({0, 0, 199, 99, int64_t(P.size() - From)});
    Append(b, Points(P, Short, From));
    return EmfRecord(Type, b);
}

// Two polygons of the halves of P.
TBytes EmfPolyPolygon(const std::vector<POINT>& P, bool Short)
{
    const size_t half = P.size() / 2;
    TBytes b = Fields32({0, 0, 199, 99, 2, int64_t(P.size()), int64_t(half), int64_t(P.size() - half)});
    Append(b, Points(P, Short));
    return EmfRecord(Short ? EMR_POLYPOLYGON16 : EMR_POLYPOLYGON, b);
}

TBytes EmfMoveTo(const POINT& P) { return EmfRecord(EMR_MOVETOEX, Fields32({P.x, P.y})); }

// The forms of a filled shape of the points P, each followed by nothing
// else that paints (or, for a clipping path, by a rectangle over the whole
// picture).
struct TFillForm {
    const char* Name;
    std::function<TBytes(const std::vector<POINT>&)> Make;
};

std::vector<TFillForm> FillForms()
{
    auto emf = [](std::vector<TBytes> Records) {
        std::vector<TBytes> all = EmfPaint(0x2828C8);
        all.insert(all.end(), Records.begin(), Records.end());
        return Emf(all);
    };
    auto wmf = [](std::vector<TBytes> Records) {
        std::vector<TBytes> all = WmfPaint(0x2828C8);
        all.insert(all.end(), Records.begin(), Records.end());
        return Wmf(all);
    };
    const TBytes begin = EmfRecord(EMR_BEGINPATH, {}), end = EmfRecord(EMR_ENDPATH, {});
    const TBytes close = EmfRecord(EMR_CLOSEFIGURE, {});
    const TBytes bounds = Fields32({0, 0, 199, 99});
    return {
        {"EMF polygon", [=](const auto& P) { return emf({EmfPoints(EMR_POLYGON, P, false)}); }},
        {"EMF polygon of 16-bit points", [=](const auto& P) { return emf({EmfPoints(EMR_POLYGON16, P, true)}); }},
        {"EMF polygons", [=](const auto& P) { return emf({EmfPolyPolygon(P, false)}); }},
        {"EMF polygons of 16-bit points", [=](const auto& P) { return emf({EmfPolyPolygon(P, true)}); }},
        {"EMF path of lines, filled",
         [=](const auto& P) {
             return emf({begin, EmfMoveTo(P[0]), EmfPoints(EMR_POLYLINETO, P, false, 1), close, end,
                         EmfRecord(EMR_FILLPATH, bounds)});
         }},
        {"EMF path of 16-bit curves, stroked and filled",
         [=](const auto& P) {
             const std::vector<POINT> curve(P.begin(), P.begin() + 1 + (P.size() - 1) / 3 * 3);
             return emf({begin, EmfMoveTo(P[0]), EmfPoints(EMR_POLYBEZIERTO16, curve, true, 1), close, end,
                         EmfRecord(EMR_STROKEANDFILLPATH, bounds)});
         }},
        {"EMF path of a polygon made the clipping",
         [=](const auto& P) {
             return emf({begin, EmfPoints(EMR_POLYGON16, P, true), end,
                         EmfRecord(EMR_SELECTCLIPPATH, Fields32({RGN_COPY})), EmfRectangle(0, 0, 200, 100)});
         }},
        {"WMF polygon",
         [=](const auto& P) {
             TBytes p = Fields16({int64_t(P.size())});
             Append(p, Points(P, true));
             return wmf({WmfRecord(META_POLYGON, p)});
         }},
        {"WMF polygons",
         [=](const auto& P) {
             const size_t half = P.size() / 2;
             TBytes p = Fields16({2, int64_t(half), int64_t(P.size() - half)});
             Append(p, Points(P, true));
             return wmf({WmfRecord(META_POLYPOLYGON, p)});
         }},
    };
}

}  // namespace

// A filled shape whose every edge crosses the whole picture makes the
// system's filler take time by the square of its edges (4,000 of them:
// seconds; the reported 32,767: ten minutes): in every form that fills,
// such a shape fails the load as too complex, while an outline of as many
// points (few edges on any row) draws.
TEST_F(MetafileCost, FilledShapesOfManyCrossingEdgesAreRefused)
{
    for (const TFillForm& form : FillForms()) {
        SCOPED_TRACE(form.Name);
        const TLoaded sound = LoadFile(form.Make(Outline(6000)));
        ASSERT_EQ(sound.Failure, TPxReadFailure::None);
        EXPECT_TRUE(Inked(*sound.Image, 100, 65));
        EXPECT_FALSE(Inked(*sound.Image, 5, 5));

        const TLoaded crossing = LoadFile(form.Make(Crossing(4000)));
        EXPECT_EQ(crossing.Failure, TPxReadFailure::TooComplex);
        EXPECT_EQ(crossing.Image->GetWidth(), 0);
    }
    TBytes p = Fields16({32767});
    Append(p, Points(Crossing(32767), true));
    EXPECT_EQ(LoadFile(Wmf({WmfRecord(META_POLYGON, p)})).Failure, TPxReadFailure::TooComplex);
}

// A flag as a drawing program exports it: three stripes in a picture of
// 13,322 units, and a hidden rectangle drawn as a path at 35 million units,
// its sides 35 million units long (far longer than the drawing's bounds, so
// no segment could be drawn alone). In every form of path a drawing program
// writes, the path is left out and the flag draws as without it.
TEST_F(MetafileCost, PathsWhollyOutsideThePictureAreLeftOut)
{
    auto brush = [](uint32_t Index, uint32_t Colour) {
        return std::vector<TBytes>{EmfRecord(EMR_CREATEBRUSHINDIRECT, Fields32({Index, BS_SOLID, Colour, 0})),
                                   EmfSelect(Index)};
    };
    auto flag = [&](const std::vector<TBytes>& Hidden) {
        std::vector<TBytes> r = {EmfRecord(EMR_SETMAPMODE, Fields32({MM_ANISOTROPIC})),
                                 EmfRecord(EMR_SETWINDOWEXTEX, Fields32({13322, 6661})),
                                 EmfRecord(EMR_SETVIEWPORTEXTEX, Fields32({200, 100})), EmfSelect(0x80000008)};
        auto add = [&](const std::vector<TBytes>& More) { r.insert(r.end(), More.begin(), More.end()); };
        add(brush(1, 0xA03000));
        r.push_back(EmfRectangle(0, 0, 4441, 6661));
        add(Hidden);
        add(brush(2, 0x00C8F0));
        r.push_back(EmfRectangle(4441, 0, 8882, 6661));
        add(brush(3, 0x2828C8));
        r.push_back(EmfRectangle(8882, 0, 13322, 6661));
        return Emf(r);
    };
    const int64_t a = 35000000, b = 70000000;
    const TBytes begin = EmfRecord(EMR_BEGINPATH, {}), end = EmfRecord(EMR_ENDPATH, {});
    const TBytes close = EmfRecord(EMR_CLOSEFIGURE, {}), bounds = Fields32({0, 0, -1, -1});
    auto lineTo = [](int64_t X, int64_t Y) { return EmfRecord(EMR_LINETO, Fields32({X, Y})); };
    auto points = [](uint32_t Type, std::initializer_list<int64_t> XY) {
        TBytes body = Fields32({0, 0, -1, -1, int64_t(XY.size() / 2)});
        for (int64_t v : XY)
            Put32(body, uint32_t(v));
        return EmfRecord(Type, body);
    };
    const TBytes moveTo = EmfRecord(EMR_MOVETOEX, Fields32({a, a}));
    const struct {
        const char* Name;
        std::vector<TBytes> Hidden;
    } forms[] = {
        {"lines, filled",
         {begin, moveTo, lineTo(b, a), lineTo(b, b), lineTo(a, b), close, end, EmfRecord(EMR_FILLPATH, bounds)}},
        {"lines, filled, the brush chosen after the path",
         {begin, moveTo, lineTo(b, a), lineTo(b, b), lineTo(a, b), close, end, EmfSelect(1),
          EmfRecord(EMR_FILLPATH, bounds)}},
        {"a line list, stroked and filled",
         {begin, moveTo, points(EMR_POLYLINETO, {b, a, b, b, a, b}), close, end,
          EmfRecord(EMR_STROKEANDFILLPATH, bounds)}},
        {"a rectangle, filled", {begin, EmfRectangle(a, a, b, b), end, EmfRecord(EMR_FILLPATH, bounds)}},
        {"curves, stroked", {begin, moveTo, points(EMR_POLYBEZIERTO, {b, a, b, b, a, b}), end,
                             EmfRecord(EMR_STROKEPATH, bounds)}},
        {"a polygon, filled", {begin, points(EMR_POLYGON, {a, a, b, a, b, b}), end, EmfRecord(EMR_FILLPATH, bounds)}},
    };
    const TLoaded reference = LoadFile(flag({}));
    ASSERT_EQ(reference.Failure, TPxReadFailure::None);
    for (const int x : {20, 100, 180})
        ASSERT_TRUE(Inked(*reference.Image, x, 50)) << x;
    for (const auto& f : forms) {
        SCOPED_TRACE(f.Name);
        const TLoaded loaded = LoadFile(flag(f.Hidden));
        ASSERT_EQ(loaded.Failure, TPxReadFailure::None);
        EXPECT_TRUE(SamePicture(*loaded.Image, *reference.Image));
    }

    // The path's records still move the current position: a line drawn
    // on from where a path 20,000 pixels to the left ended reaches the
    // picture.
    std::vector<TBytes> records = EmfPaint(0x2828C8);
    for (const TBytes& r : {begin, EmfRecord(EMR_MOVETOEX, Fields32({-40000, 10})), lineTo(-20000, 10),
                            lineTo(-20000, 90), end, EmfRecord(EMR_FILLPATH, bounds), lineTo(100, 90)})
        records.push_back(r);
    const TLoaded back = LoadFile(Emf(records));
    ASSERT_EQ(back.Failure, TPxReadFailure::None);
    EXPECT_TRUE(Inked(*back.Image, 10, 90));
    EXPECT_FALSE(Inked(*back.Image, 10, 50));
}

// 300 separate bars over a 2000 x 2000 picture draw at every size a view
// asks for: loaded by content at the picture's own size (as the album and
// the enlarged preview load it) and imported at the sizes of thumbnails, a
// preview and more than its own size, each time with the bars inked and the
// gaps between them clear. The filler's budget follows the size drawn.
TEST_F(MetafileCost, SeparateBarsDrawAtEverySize)
{
    constexpr int size = 2000, bars = 300, step = size / (bars + 1);
    const TBytes plan = EmfBars(bars, size);
    auto check = [&](TPxBitmap& Image, int Width) {
        ASSERT_EQ(Image.GetWidth(), Width);
        // Thumbnails draw bars thinner than a pixel: only their size is
        // looked at.
        const double scale = double(Width) / size;
        for (int bar : {0, bars / 2, bars - 1}) {
            const double x = (bar + 1) * step + 0.5;
            if (Width >= size / 2) {
                EXPECT_TRUE(Inked(Image, int((x + step / 4.0) * scale), Width / 2)) << bar;
            }
            if (Width >= size) {
                EXPECT_FALSE(Inked(Image, int((x + step * 0.75) * scale), Width / 2)) << bar;
            }
        }
    };
    const TLoaded own = LoadFile(plan);
    ASSERT_EQ(own.Failure, TPxReadFailure::None);
    check(*own.Image, size);

    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"plan.emf");
    {
        classlib::TFileStream f(name, classlib::fmCreate);
        f.WriteBuffer(plan.data(), int64_t(plan.size()));
    }
    for (int width : {160, 1000, 3000}) {
        SCOPED_TRACE(width);
        TImgIO io(nullptr);
        io.ImportMetafileFromFile(name, width, -1, true);
        ASSERT_FALSE(io.AbortFlag) << int(io.GetLastFailure());
        check(*io.GetCurrentBitmap(), width);
    }
}

namespace {

// Bytes read through the format dispatch by content, from a file, keeping at
// most MaxSide (0: all), with a stop request (borrowed; none when null).
TLoaded LoadKeeping(const TBytes& Bytes, int MaxSide, const std::atomic<bool>* Stop = nullptr,
                    TIOParamsVals* Params = nullptr)
{
    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"picture");
    {
        classlib::TFileStream f(name, classlib::fmCreate);
        f.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    }
    TImgIO io(nullptr);
    io.FileParams->LoadMaxSide = MaxSide;
    io.SetStopRequest(Stop);
    io.LoadFromFileAuto(name);
    TLoaded r;
    r.Failure = io.GetLastFailure();
    if (!io.AbortFlag)
        r.Image->Assign(io.GetCurrentBitmap());
    if (Params)
        Params->Assign(io.FileParams);
    return r;
}

}  // namespace

// Read through the format dispatch with the largest side its consumer keeps
// (a thumbnail's, a preview's), a picture is drawn to fit that side, never
// larger than its own size, which the parameters keep as the original's; in
// both kinds of metafile, a run-length bitmap stretched over it in its
// colour. The reported form, a 8000 x 8000 plan holding an 11000 x 11000
// bitmap, is drawn at the preview's 1000 pixels. A stop request made
// before the read ends it as stopped.
TEST_F(MetafileCost, PicturesAreDrawnAtTheSizeTheirConsumerKeeps)
{
    const TDib dib = ColourDib(8, BI_RLE8, DIB_RGB_COLORS, 3000, 1500, 0x2080C0);
    std::vector<TBytes> wmf = WmfPaint(0x303030);
    wmf.push_back(WmfBitmapRecord(META_DIBSTRETCHBLT, dib, Bitmap16(16, 16, 8), 0, 0, 2000, 1000));
    const struct {
        const char* Name;
        TBytes Bytes;
    } files[] = {
        {"EMF", Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, dib, {}, 0, 0, 2000, 1000)}, 8, 2000, 1000)},
        {"WMF", Wmf(wmf, 8, false, 2000, 1000)},
    };
    for (const auto& f : files)
        for (const auto& [keep, width] : {std::pair{160, 160}, std::pair{1000, 1000}, std::pair{0, 2000},
                                          std::pair{5000, 2000}}) {
            SCOPED_TRACE(std::string(f.Name) + " keeping " + std::to_string(keep));
            TIOParamsVals params(nullptr);
            const TLoaded loaded = LoadKeeping(f.Bytes, keep, nullptr, &params);
            ASSERT_EQ(loaded.Failure, TPxReadFailure::None);
            EXPECT_EQ(loaded.Image->GetWidth(), width);
            EXPECT_EQ(loaded.Image->GetHeight(), width / 2);
            EXPECT_EQ(params.OriginalWidth, 2000);
            EXPECT_EQ(params.OriginalHeight, 1000);
            const TPxRGB c = loaded.Image->GetPixelAsRGB(width / 2, width / 4);
            EXPECT_TRUE(c == (TPxRGB{0xC0, 0x80, 0x20})) << int(c.r) << " " << int(c.g) << " " << int(c.b);
        }

    TDib huge = Dib(11000, 11000, 8, BI_RLE8, 0, 2);
    huge.Bits = {0, 1};
    std::vector<TBytes> plan = WmfPaint(0x303030);
    plan.push_back(WmfBitmapRecord(META_DIBSTRETCHBLT, huge, Bitmap16(16, 16, 8), 0, 0, 8000, 8000));
    const TLoaded preview = LoadKeeping(Wmf(plan, 8, false, 8000, 8000), 1000);
    ASSERT_EQ(preview.Failure, TPxReadFailure::None);
    EXPECT_EQ(preview.Image->GetWidth(), 1000);

    const std::atomic<bool> stop{true};
    const TLoaded stopped = LoadKeeping(files[0].Bytes, 160, &stop);
    EXPECT_EQ(stopped.Failure, TPxReadFailure::Stopped);
    EXPECT_EQ(stopped.Image->GetWidth(), 0);
}

// The block the system's player makes while one record stretches a bitmap
// is counted per record at the drawn scale, clipped to the destination: a
// picture of 200 x 100 drawn at 400 x 200 (twice its own size). Records
// play one at a time, so the largest counts, not the sum; records without
// a source bitmap count nothing, and one without bounds the whole
// destination.
TEST_F(MetafileCost, LargestStretchOfOneRecordIsCounted)
{
    const TDib small = Dib(8, 8, 24);
    auto blit = [&](uint32_t Type, int X, int Y, int W, int H) {
        return EmfBitmapRecord(Type, small, {}, X, Y, W, H);
    };
    // A block copy that paints the brush alone: no bitmap's offsets or
    // sizes.
    TBytes pattern = blit(EMR_BITBLT, 0, 0, 200, 100);
    std::fill(pattern.begin() + 84, pattern.begin() + 100, uint8_t{0});
    struct TCase {
        const char* Name;
        std::vector<TBytes> Records;
        uint64_t Pixels;
    } const cases[] = {
        {"stretched bits", {blit(EMR_STRETCHDIBITS, 0, 0, 50, 20)}, 100 * 40},
        {"bits to the device", {blit(EMR_SETDIBITSTODEVICE, 0, 0, 8, 8)}, 16 * 16},
        {"block stretch", {blit(EMR_STRETCHBLT, 10, 10, 50, 20)}, 100 * 40},
        {"block copy", {blit(EMR_BITBLT, 10, 10, 50, 20)}, 100 * 40},
        {"masked", {blit(EMR_MASKBLT, 10, 10, 50, 20)}, 100 * 40},
        {"parallelogram", {blit(EMR_PLGBLT, 10, 10, 50, 20)}, 100 * 40},
        {"blended", {blit(EMR_ALPHABLEND, 10, 10, 50, 20)}, 100 * 40},
        {"transparent", {blit(EMR_TRANSPARENTBLT, 10, 10, 50, 20)}, 100 * 40},
        {"largest, not the sum", {blit(EMR_STRETCHDIBITS, 0, 0, 50, 20), blit(EMR_STRETCHBLT, 0, 0, 80, 30),
                                  blit(EMR_STRETCHDIBITS, 100, 50, 80, 40)},
         160 * 80},
        {"clipped to the destination", {blit(EMR_STRETCHDIBITS, 150, 50, 100, 100)}, 100 * 100},
        {"wholly outside", {blit(EMR_STRETCHDIBITS, 300, 0, 100, 100)}, 0},
        {"no bounds", {blit(EMR_STRETCHDIBITS, 0, 0, 1, 1)}, 400 * 200},
        {"pattern block without a bitmap", {pattern}, 0},
        {"shapes and a pattern brush", {EmfRectangle(0, 0, 200, 100),
                                        blit(EMR_CREATEDIBPATTERNBRUSHPT, 0, 0, 200, 100)}, 0},
    };
    for (const TCase& c : cases) {
        const TBytes emf = Emf(c.Records, 8, 200, 100);
        EXPECT_EQ(classlib::EmfLargestStretch(emf.data(), emf.size(), 400, 200), c.Pixels) << c.Name;
    }
}
