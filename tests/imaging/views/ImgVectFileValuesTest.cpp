// Vector-object files whose numbers are beyond what a sane drawing holds:
// a click on what they bring, or a drawing of it, costs about what the same
// on a sane drawing costs, reading many objects takes time in proportion,
// and a number that lies fails the load with its reason or is held to the
// range the view works in; sound drawings read back as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/vector/ImgVect.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

using Clock = std::chrono::steady_clock;
using TEdit = std::function<void(TPxVectObject&)>;

// A view over a white 300 x 200 image, as a program shows a photo before it
// opens the photo's drawing.
std::unique_ptr<TImgVect> PhotoView()
{
    auto v = std::make_unique<TImgVect>(nullptr);
    v->SetLegacyBitmap(false);
    v->GetPxBitmap()->Allocate(300, 200, px24RGB);
    v->GetPxBitmap()->Fill(0xFFFFFF);
    v->Update();
    return v;
}

// The drawing of one object of Kind over (L, T)-(R, B), the default object's
// values changed by Edit, as a vector stream.
std::unique_ptr<classlib::TMemoryStream> Drawing(TPxVectObjectKind Kind, RECT Box, const TEdit& Edit = {})
{
    TImgVect maker(nullptr);
    TPxVectObject o = *maker.ObjectRecord(-1);
    o.Kind = Kind;
    o.Left = Box.left;
    o.Top = Box.top;
    o.Right = Box.right;
    o.Bottom = Box.bottom;
    if (Edit)
        Edit(o);
    maker.AddObject(o);
    auto s = std::make_unique<classlib::TMemoryStream>();
    maker.SaveToStreamPxV(s.get());
    return s;
}

// Seconds taken by opening the drawing over a photo and three clicks on it
// (a press and a release each look for the object under the pointer): the
// fastest of up to Tries runs, the tries ending at the first within Bound.
double OpenAndClick(classlib::TMemoryStream& Data, int Tries, double Bound)
{
    double best = 1e300;
    for (int t = 0; t < Tries && best > Bound; ++t) {
        auto view = PhotoView();
        const auto start = Clock::now();
        Data.SetPosition(0);
        view->GetIO()->LoadViewDataFromStream(&Data, ffPXV);
        double d = 0;
        for (POINT p : {POINT{150, 100}, POINT{10, 10}, POINT{290, 120}})
            view->FindObjectAtScreen(p.x, p.y, d);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        EXPECT_FALSE(view->GetIO()->AbortFlag);
        EXPECT_EQ(view->GetObjectsCount(), 1);
    }
    return best;
}

class VectFileValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PxInitialize(); }
};

TEST_F(VectFileValues, ClicksOnHugePensAndShapesCostWhatSaneOnesDo)
{
    const TEdit polyline = [](TPxVectObject& o) {
        o.Points = {{0, 0}, {100, 50}, {200, 0}};
        o.PointsBounds = RECT{0, 0, 200, 50};
    };
    auto pen = [](int W, TEdit Then = {}) {
        return [W, Then](TPxVectObject& o) {
            o.PenWidth = W;
            if (Then)
                Then(o);
        };
    };
    auto filled = [](TPxVectObject& o) { o.BrushStyle = classlib::bsSolid; };
    constexpr int kHalf = 2000000;  // an ellipse 4 x 10^6 pixels across
    const RECT sane{50, 50, 250, 150};
    const RECT huge{150 - kHalf, 100 - kHalf, 150 + kHalf, 100 + kHalf};
    struct Case {
        const char* What;
        TPxVectObjectKind Kind;
        RECT Box;
        TEdit Edit;
        RECT ControlBox;
        TEdit ControlEdit;
    } const cases[] = {
        {"box, pen 10^7", pxvoBox, sane, pen(10000000), sane, pen(3)},
        {"filled ellipse 4 x 10^6 across", pxvoEllipse, huge, filled, sane, filled},
        {"arc 4 x 10^6 across, pen 3", pxvoArc, huge, pen(3), sane, pen(3)},
        {"polyline, pen 6000", pxvoPolyline, sane, pen(6000, polyline), sane, pen(3, polyline)},
    };
    for (const Case& c : cases) {
        auto control = Drawing(c.Kind, c.ControlBox, c.ControlEdit);
        auto crafted = Drawing(c.Kind, c.Box, c.Edit);
        const double usual = OpenAndClick(*control, 5, 0);
        // Opening the drawing is most of the control's time: a click that
        // loops once per pen offset or polygon vertex of such a file takes
        // thousands of times as long.
        const double took = OpenAndClick(*crafted, 3, 20 * usual);
        EXPECT_LE(took, 20 * usual) << c.What << ": " << took << " s against " << usual << " s";
    }
}

// A drawing read into a view over a photo through the I/O object, and why it
// failed (None when it loaded).
struct TRead {
    std::unique_ptr<TImgVect> View;
    TPxReadFailure Failure;
};
TRead Read(classlib::TMemoryStream& Data)
{
    TRead r{PhotoView(), TPxReadFailure::None};
    Data.SetPosition(0);
    r.View->GetIO()->LoadViewDataFromStream(&Data, ffPXV);
    r.Failure = r.View->GetIO()->AbortFlag ? r.View->GetIO()->GetLastFailure() : TPxReadFailure::None;
    return r;
}

LOGFONTA Arial(int Height)
{
    LOGFONTA f{};
    f.lfHeight = Height;
    std::strcpy(f.lfFaceName, "Arial");
    return f;
}

TEST_F(VectFileValues, NumbersThatLieFailTheLoadWithTheirReason)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RECT box{10, 10, 200, 150};
    struct Case {
        const char* What;
        TPxVectObjectKind Kind;
        RECT Box;
        TEdit Edit;
        TPxReadFailure Failure;
    } const cases[] = {
        {"an ellipse 10^9 across", pxvoEllipse, RECT{-500000000, -500000000, 500000000, 500000000}, {},
         TPxReadFailure::Corrupt},
        {"a box corner past 2^21", pxvoBox, RECT{10, 10, 2097153, 150}, {}, TPxReadFailure::Corrupt},
        {"a polyline point at 2^31 - 1", pxvoPolyline, box,
         [](TPxVectObject& o) {
             o.Points = {{0, 0}, {INT32_MAX, 5}};
             o.PointsBounds = RECT{0, 0, 100, 5};
         },
         TPxReadFailure::Corrupt},
        {"an angle's vertex far off", pxvoAngle, box,
         [](TPxVectObject& o) { o.AnglePoints[1] = POINT{-300000000, 4}; }, TPxReadFailure::Corrupt},
        {"an arc starting at NaN", pxvoArc, box, [nan](TPxVectObject& o) { o.ArcStart = nan; },
         TPxReadFailure::Corrupt},
        {"an infinite shadow blur", pxvoBox, box,
         [](TPxVectObject& o) { o.Shadow.Radius = std::numeric_limits<double>::infinity(); },
         TPxReadFailure::Corrupt},
        {"a text path through NaN", pxvoText, box,
         [nan](TPxVectObject& o) {
             o.HasText = o.HasFont = true;
             o.Text = "path";
             o.Font = Arial(12);
             o.TextPath = {{0, 0}, {nan, 1}};
         },
         TPxReadFailure::Corrupt},
        {"a memo margin of NaN", pxvoMemo, box,
         [nan](TPxVectObject& o) {
             o.HasText = true;
             o.Text = "memo";
             o.MemoMargins[2] = nan;
         },
         TPxReadFailure::Corrupt},
        {"a text of 70,000 characters", pxvoText, box,
         [](TPxVectObject& o) {
             o.HasText = o.HasFont = true;
             o.Text.assign(70000, 'x');
             o.Font = Arial(12);
         },
         TPxReadFailure::TooLarge},
        {"a memo of 70,000 characters", pxvoMemo, box,
         [](TPxVectObject& o) {
             o.HasText = true;
             o.Text.assign(70000, 'x');
         },
         TPxReadFailure::TooLarge},
        {"a polyline of 70,000 points", pxvoPolyline, box,
         [](TPxVectObject& o) {
             for (int i = 0; i < 70000; ++i)
                 o.Points.push_back(POINT{i % 300, i % 200});
             o.PointsBounds = RECT{0, 0, 299, 199};
         },
         TPxReadFailure::TooLarge},
        {"a text path of 70,000 points", pxvoText, box,
         [](TPxVectObject& o) {
             o.HasText = o.HasFont = true;
             o.Text = "path";
             o.Font = Arial(12);
             o.TextPath.assign(70000, TPxDPoint{0.5, 0.5});
         },
         TPxReadFailure::TooLarge},
    };
    for (const Case& c : cases) {
        auto data = Drawing(c.Kind, c.Box, c.Edit);
        TRead r = Read(*data);
        EXPECT_EQ(r.Failure, c.Failure) << c.What;
        // The view keeps what it showed.
        EXPECT_EQ(r.View->GetObjectsCount(), 0) << c.What;
    }

    // Settings of the whole drawing: a measure scale that is no number, and
    // more objects than a drawing holds (a file of a few kilobytes).
    TImgVect scaled(nullptr);
    TPxVectObject o = *scaled.ObjectRecord(-1);
    o.Kind = pxvoRuler;
    scaled.AddObject(o);
    scaled.SetMeasureScale(nan);
    classlib::TMemoryStream scale;
    scaled.SaveToStreamPxV(&scale);
    EXPECT_EQ(Read(scale).Failure, TPxReadFailure::Corrupt);
    TImgVect crowded(nullptr);
    o.Kind = pxvoLine;
    for (int i = 0; i < 70000; ++i)
        crowded.AddObject(o);
    classlib::TMemoryStream many;
    crowded.SaveToStreamPxV(&many);
    EXPECT_EQ(Read(many).Failure, TPxReadFailure::TooLarge);
}

TEST_F(VectFileValues, SizesBeyondADrawingsAreHeldToIt)
{
    struct Case {
        const char* What;
        TPxVectObjectKind Kind;
        TEdit Edit;
        std::function<bool(const TPxVectObject&)> Held;
    } const cases[] = {
        {"pen 10^8", pxvoBox, [](TPxVectObject& o) { o.PenWidth = 100000000; },
         [](const TPxVectObject& o) { return o.PenWidth == 1000; }},
        {"pen -5", pxvoEllipse, [](TPxVectObject& o) { o.PenWidth = -5; },
         [](const TPxVectObject& o) { return o.PenWidth == 0; }},
        {"font 10^6 high and wide", pxvoText,
         [](TPxVectObject& o) {
             o.HasText = o.HasFont = true;
             o.Text = "big";
             o.Font = Arial(1000000);
             o.Font.lfWidth = -1000000;
         },
         [](const TPxVectObject& o) { return o.Font.lfHeight == 4096 && o.Font.lfWidth == -4096; }},
        {"a memo format's font 10^6 high", pxvoMemo,
         [](TPxVectObject& o) {
             o.HasText = true;
             o.Text = "ab";
             o.MemoFormats.resize(1);
             o.MemoFormats[0].FontHeight = -1000000;
             o.MemoCharFormats = {0, 0};
         },
         [](const TPxVectObject& o) { return o.MemoFormats.size() == 1 && o.MemoFormats[0].FontHeight == -4096; }},
        {"arrow heads of 10^8", pxvoLine,
         [](TPxVectObject& o) {
             o.EndShape = 1;
             o.ShapeWidth = 100000000;
             o.ShapeHeight = -100000000;
         },
         [](const TPxVectObject& o) { return o.ShapeWidth == 10000 && o.ShapeHeight == -10000; }},
        {"a shadow of blur 10^9, offsets 2^30, intensity 1000", pxvoBox,
         [](TPxVectObject& o) {
             o.Shadow.Enabled = true;
             o.Shadow.Radius = 1e9;
             o.Shadow.OffsetX = 1 << 30;
             o.Shadow.OffsetY = -(1 << 30);
             o.Shadow.Intensity = 1000;
         },
         [](const TPxVectObject& o) {
             return o.Shadow.Radius == 1000 && o.Shadow.OffsetX == (1 << 21) && o.Shadow.OffsetY == -(1 << 21) &&
                    o.Shadow.Intensity == 100;
         }},
        {"opacity 1000", pxvoBox, [](TPxVectObject& o) { o.Transparency = 1000; },
         [](const TPxVectObject& o) { return o.Transparency == 255; }},
        {"a text path reaching 10^9 boxes away", pxvoText,
         [](TPxVectObject& o) {
             o.HasText = o.HasFont = true;
             o.Text = "path";
             o.Font = Arial(12);
             o.TextPath = {{0, 0}, {1e9, -1e9}};
         },
         [](const TPxVectObject& o) {
             return o.TextPath.size() == 2 && o.TextPath[1].X == 64 && o.TextPath[1].Y == -64;
         }},
        {"memo margins of 10^9 percent, line gaps of 10^9 pixels", pxvoMemo,
         [](TPxVectObject& o) {
             o.HasText = true;
             o.Text = "memo";
             o.MemoMargins[0] = 1e9;
             o.MemoLineGap = 1000000000;
             o.MemoLineHeight = -1000000000;
         },
         [](const TPxVectObject& o) {
             return o.MemoMargins[0] == 100 && o.MemoLineGap == 32767 && o.MemoLineHeight == -32767;
         }},
    };
    for (const Case& c : cases) {
        auto data = Drawing(c.Kind, RECT{10, 10, 200, 150}, c.Edit);
        TRead r = Read(*data);
        ASSERT_EQ(r.Failure, TPxReadFailure::None) << c.What;
        ASSERT_EQ(r.View->GetObjectsCount(), 1) << c.What;
        EXPECT_TRUE(c.Held(*r.View->ObjectRecord(0))) << c.What;
    }
}

// A drawing of every kind with the values a user gives them reads back as it
// was written: the limits leave sound files as they were.
TEST_F(VectFileValues, SoundDrawingsReadBackAsWritten)
{
    TImgVect maker(nullptr);
    const TPxVectObject base = *maker.ObjectRecord(-1);
    auto add = [&](TPxVectObjectKind Kind, RECT Box, const TEdit& Edit) {
        TPxVectObject o = base;
        o.Kind = Kind;
        o.Left = Box.left;
        o.Top = Box.top;
        o.Right = Box.right;
        o.Bottom = Box.bottom;
        o.PenWidth = 12;
        o.Shadow = TPxVSoftShadow{true, 4.5, 3, -2, 80, classlib::clBlue};
        o.Transparency = 200;
        if (Edit)
            Edit(o);
        maker.AddObject(o);
    };
    add(pxvoLine, RECT{-40, 5, 2500, 1800}, [](TPxVectObject& o) {
        o.BeginShape = 1;
        o.EndShape = 2;
        o.ShapeWidth = 40;
        o.ShapeHeight = 90;
    });
    add(pxvoBox, RECT{0, 0, 6000, 4000}, [](TPxVectObject& o) { o.PenWidth = 250; });
    add(pxvoEllipse, RECT{100, 100, 30000, 20000}, {});
    add(pxvoArc, RECT{5, 5, 400, 300}, [](TPxVectObject& o) {
        o.ArcStart = -1.25;
        o.ArcEnd = 40.5;
    });
    add(pxvoText, RECT{10, 10, 900, 300}, [](TPxVectObject& o) {
        o.HasText = o.HasFont = true;
        o.Text.assign(2000, 't');
        o.Font = Arial(-700);
        o.TextPath = {{0, 0}, {0.5, 1.5}, {1, 0}};
    });
    add(pxvoMemo, RECT{10, 10, 900, 600}, [](TPxVectObject& o) {
        o.HasText = true;
        o.Text = "first line\nsecond";
        o.MemoFormats.resize(1);
        o.MemoFormats[0].FontHeight = 36;
        o.MemoCharFormats.assign(o.Text.size(), 0);
        o.MemoMargins[0] = 5;
        o.MemoMargins[3] = 12.5;
        o.MemoLineGap = 4;
    });
    add(pxvoRuler, RECT{0, 0, 1500000, 20}, [](TPxVectObject& o) {
        o.HasFont = true;
        o.Font = Arial(14);
    });
    add(pxvoPolyline, RECT{0, 0, 800, 600}, [](TPxVectObject& o) {
        for (int i = 0; i < 20000; ++i)
            o.Points.push_back(POINT{(i * 37) % 1601 - 800, (i * 53) % 1201});
        o.PointsBounds = RECT{-800, 0, 800, 1200};
        o.Closed = true;
    });
    add(pxvoAngle, RECT{0, 0, 100, 100}, [](TPxVectObject& o) {
        o.AnglePoints[0] = POINT{-2000, 30};
        o.AnglePoints[1] = POINT{0, 0};
        o.AnglePoints[2] = POINT{40, 1900000};
    });
    add(pxvoLineLabel, RECT{20, 20, 300, 90}, [](TPxVectObject& o) {
        o.HasText = o.HasFont = true;
        o.Text = "label";
        o.Font = Arial(3000);
    });
    maker.SetMeasureScale(0.0254);
    classlib::TMemoryStream written;
    maker.SaveToStreamPxV(&written);
    TRead r = Read(written);
    ASSERT_EQ(r.Failure, TPxReadFailure::None);
    classlib::TMemoryStream again;
    r.View->SaveToStreamPxV(&again);
    ASSERT_EQ(again.GetSize(), written.GetSize());
    EXPECT_EQ(std::memcmp(again.GetMemory(), written.GetMemory(), static_cast<size_t>(written.GetSize())), 0);
}

// Loaded as a file, a drawing is drawn on a canvas of its objects' extent:
// one larger than an image may be fails the load and leaves the view.
TEST_F(VectFileValues, ACanvasLargerThanAnImageFailsAsTooLarge)
{
    testsupport::TempDir dir;
    const std::wstring wide = dir.File(L"wide.pxv");
    {
        auto data = Drawing(pxvoBox, RECT{0, 0, 2000000, 2000000});
        classlib::TFileStream f(wide, classlib::fmCreate);
        f.WriteBuffer(data->GetMemory(), data->GetSize());
    }
    TImgIO flat(nullptr);
    flat.LoadFromFileFormat(wide, ffPXV);
    EXPECT_TRUE(flat.AbortFlag);
    EXPECT_EQ(flat.GetLastFailure(), TPxReadFailure::TooLarge);
    auto view = PhotoView();
    view->GetIO()->LoadFromFileFormat(wide, ffPXV);
    EXPECT_EQ(view->GetIO()->GetLastFailure(), TPxReadFailure::TooLarge);
    EXPECT_EQ(view->GetObjectsCount(), 0);
    EXPECT_EQ(view->GetPxBitmap()->GetWidth(), 300);
}

// The most objects a drawing may hold read in about sixteen times the time
// of a sixteenth of them: each object read no longer looks at all the
// others, nor copies them.
TEST_F(VectFileValues, ReadingTheMostObjectsTakesTimeInProportion)
{
    auto lines = [](int N) {
        TImgVect maker(nullptr);
        TPxVectObject o = *maker.ObjectRecord(-1);
        o.Kind = pxvoLine;
        for (int i = 0; i < N; ++i)
            maker.AddObject(o);
        auto s = std::make_unique<classlib::TMemoryStream>();
        maker.SaveToStreamPxV(s.get());
        return s;
    };
    auto read = [](classlib::TMemoryStream& Data, int Tries, double Bound) {
        double best = 1e300;
        for (int t = 0; t < Tries && best > Bound; ++t) {
            TImgVect view(nullptr);
            Data.SetPosition(0);
            const auto start = Clock::now();
            EXPECT_TRUE(view.LoadFromStreamPxV(&Data));
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return best;
    };
    auto few = lines(4096);
    auto most = lines(65536);
    const double control = read(*few, 5, 0);
    const double took = read(*most, 3, 4 * 16 * control);
    EXPECT_LE(took, 4 * 16 * control) << took << " s against " << control << " s for a sixteenth";
}

// Drawing loops that walked a file's numbers whole: a ruler's ticks over its
// length (or, at a measure scale no unit is read in, at a millionth of a
// pixel apart), a bitmap's frames over its pen and box. Each now costs about
// what the same object of a window's size costs.
TEST_F(VectFileValues, DrawingALongRulerOrAWideFrameCostsWhatTheWindowShows)
{
    auto picture = [](TImgVect& Maker, TPxVectObject& O) {
        TPxBitmap b;
        b.Allocate(8, 8, px24RGB);
        b.Fill(0x00FF00);
        Maker.SetObjBitmap(-1, &b);
        O.BitmapIndex = Maker.ObjectRecord(-1)->BitmapIndex;
        O.BitmapBorder = true;
        O.Shadow.Enabled = true;  // drawn through the work image
    };
    struct Case {
        const char* What;
        TPxVectObjectKind Kind;
        RECT Box, ControlBox;
        int Pen;
        double Scale;
    } const cases[] = {
        {"a ruler 10^6 long", pxvoRuler, RECT{5, 5, 1000000, 250000}, RECT{5, 5, 280, 70}, 1, 1},
        {"a ruler at a measure scale of 10^14", pxvoRuler, RECT{5, 5, 280, 70}, RECT{5, 5, 280, 70}, 1, 1e14},
        {"a framed bitmap 4 x 10^5 wide, pen 1000", pxvoBitmap, RECT{-200000, -200000, 200000, 200000},
         RECT{10, 10, 290, 190}, 1000, 1},
    };
    auto draw = [&](const Case& C, RECT Box, double Scale, int Tries, double Bound) {
        TImgVect maker(nullptr);
        maker.SetMeasureScale(Scale);
        TPxVectObject o = *maker.ObjectRecord(-1);
        o.Kind = C.Kind;
        o.Left = Box.left;
        o.Top = Box.top;
        o.Right = Box.right;
        o.Bottom = Box.bottom;
        o.PenWidth = C.Pen;
        o.RulerStyle = 0;  // ticks and numbers
        if (C.Kind == pxvoBitmap)
            picture(maker, o);
        maker.AddObject(o);
        classlib::TMemoryStream data;
        maker.SaveToStreamPxV(&data);
        TRead r = Read(data);
        EXPECT_EQ(r.Failure, TPxReadFailure::None) << C.What;
        TPxBitmap image;
        image.Allocate(300, 200, px24RGB);
        double best = 1e300;
        for (int t = 0; t < Tries && best > Bound; ++t) {
            image.Fill(0xFFFFFF);
            const auto start = Clock::now();
            r.View->DrawObjectsToBitmap(&image, false);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return best;
    };
    for (const Case& c : cases) {
        const double control = draw(c, c.ControlBox, 1, 5, 0);
        const double took = draw(c, c.Box, c.Scale, 3, 20 * control);
        EXPECT_LE(took, 20 * control) << c.What << ": " << took << " s against " << control << " s";
    }
}

}  // namespace
