// Vector-object files whose numbers are beyond what a sane drawing holds:
// a click on what they bring costs about what a click on a sane drawing
// costs, and a number that lies fails the load with its reason or is held
// to the range the view works in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/vector/ImgVect.h"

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
    constexpr int kHalf = 10000000;  // an ellipse 2 x 10^7 pixels across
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
        {"filled ellipse 2 x 10^7 across", pxvoEllipse, huge, filled, sane, filled},
        {"arc 2 x 10^7 across, pen 3", pxvoArc, huge, pen(3), sane, pen(3)},
        {"polyline, pen 6000", pxvoPolyline, sane, pen(6000, polyline), sane, pen(3, polyline)},
    };
    for (const Case& c : cases) {
        auto control = Drawing(c.Kind, c.ControlBox, c.ControlEdit);
        auto crafted = Drawing(c.Kind, c.Box, c.Edit);
        const double sane = OpenAndClick(*control, 5, 0);
        // Opening the drawing is most of the control's time: a click that
        // loops once per pen offset or polygon vertex of such a file takes
        // thousands of times as long.
        const double took = OpenAndClick(*crafted, 3, 20 * sane);
        EXPECT_LE(took, 20 * sane) << c.What << ": " << took << " s against " << sane << " s";
    }
}

}  // namespace
