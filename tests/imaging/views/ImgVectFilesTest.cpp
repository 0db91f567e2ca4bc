// Layer, vector-object and combined files loaded through the I/O object:
// into an attached view that holds such data, or drawn flat into the image
// of any other attachment; damaged files fail the load and leave the view.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/model/PxStartup.h"
#include "imaging/views/vector/ImgVect.h"
#include "imaging/views/view/PxGDIPlus.h"
#include "support/Fixtures.h"
#include "support/RoundTrip.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

class ViewDataFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PxInitialize(); }
    void SetUp() override
    {
        // A red box of 40 x 30 and a layered image: two layers of 50 x 40.
        TImgVect maker(nullptr);
        maker.SetLegacyBitmap(false);
        maker.GetPxBitmap()->Allocate(50, 40, px24RGB);
        maker.GetPxBitmap()->Fill(0x00FF00);
        TPxVectObject o = *maker.ObjectRecord(-1);
        o.Kind = pxvoBox;
        o.Left = 0;
        o.Top = 0;
        o.Right = 39;
        o.Bottom = 29;
        o.BrushStyle = classlib::bsSolid;
        o.BrushColor = 0x0000FF;
        o.PenColor = 0x0000FF;
        maker.AddObject(o);
        maker.AddLayer();
        maker.GetLayer(1)->PosX = 5;
        Save(maker, pxv, [&](classlib::TStream* S) { maker.SaveToStreamPxV(S); });
        Save(maker, lyr, [&](classlib::TStream* S) { maker.LayersSaveToStream(S, -1); });
        Save(maker, all, [&](classlib::TStream* S) { maker.SaveToStreamAll(S, -1); });
    }
    template <class F>
    void Save(TImgVect&, std::wstring& Name, F&& Write)
    {
        Name = dir.File(L"f" + std::to_wstring(++n_) + L".bin");
        classlib::TFileStream f(Name, classlib::fmCreate);
        Write(&f);
    }
    testsupport::TempDir dir;
    std::wstring pxv, lyr, all;

private:
    int n_ = 0;
};

TEST_F(ViewDataFiles, IntoAnAttachedView)
{
    TImgVect view(nullptr);
    view.SetLegacyBitmap(false);
    TImgIO* io = view.GetIO();
    io->LoadFromFileFormat(pxv, ffPXV);
    EXPECT_FALSE(io->AbortFlag);
    ASSERT_EQ(view.GetObjectsCount(), 1);
    // The image becomes a white canvas of the objects' extent, transparent.
    EXPECT_EQ(view.GetPxBitmap()->GetWidth(), 40);
    EXPECT_EQ(view.GetPxBitmap()->GetHeight(), 30);
    EXPECT_EQ(view.GetPxBitmap()->GetPixelRGB(5, 5).g, 255);
    ASSERT_NE(view.GetAlphaChannel(), nullptr);
    EXPECT_EQ(view.GetAlphaChannel()->GetPixelGray8(5, 5), 0);
    io->LoadFromFileFormat(all, ffALL);
    EXPECT_FALSE(io->AbortFlag);
    EXPECT_EQ(view.GetLayersCount(), 2);
    EXPECT_EQ(view.GetLayer(1)->PosX, 5);
    EXPECT_EQ(view.GetObjectsCount(), 1);
    // A plain image view reads layer files.
    TImgView plain(nullptr);
    plain.SetLegacyBitmap(false);
    plain.GetIO()->LoadFromFileFormat(lyr, ffLYR);
    EXPECT_FALSE(plain.GetIO()->AbortFlag);
    EXPECT_EQ(plain.GetLayersCount(), 2);
    EXPECT_EQ(plain.GetIO()->FileParams->FileFormat, ffLYR);
}

TEST_F(ViewDataFiles, DrawnFlatWithoutASuitableView)
{
    TImgIO io(nullptr);
    io.LoadFromFileFormat(pxv, ffPXV);
    ASSERT_FALSE(io.AbortFlag);
    TPxBitmap* b = io.GetCurrentBitmap();
    EXPECT_EQ(b->GetWidth(), 40);
    EXPECT_EQ(b->GetHeight(), 30);
    EXPECT_EQ(b->GetPixelAsRGB(20, 15).r, 255);  // the red box drawn in
    EXPECT_EQ(b->GetPixelAsRGB(20, 15).g, 0);
    io.LoadFromFileFormat(all, ffALL);
    ASSERT_FALSE(io.AbortFlag);
    // Layer 1 stands 5 pixels right of layer 0: the flat image covers both.
    EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 55);
    EXPECT_EQ(io.GetCurrentBitmap()->GetPixelAsRGB(20, 15).r, 255);
    EXPECT_EQ(io.GetCurrentBitmap()->GetPixelAsRGB(2, 35).g, 255);  // layer 0's green left of layer 1
    io.LoadFromFileFormat(lyr, ffLYR);
    ASSERT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.GetCurrentBitmap()->GetWidth(), 55);
}

// The I/O object's stop request ends a file drawn flat, as it does a
// picture's load (the grid loads such files on its own thread); the drawing
// of a view into its image stops alike.
TEST_F(ViewDataFiles, AStopRequestEndsAFlatDrawing)
{
    std::atomic<bool> stop{true};
    TImgIO io(nullptr);
    io.SetStopRequest(&stop);
    for (const auto& [name, type] : {std::pair{pxv, ffPXV}, std::pair{all, ffALL}}) {
        io.LoadFromFileFormat(name, type);
        EXPECT_TRUE(io.AbortFlag) << type;
        EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::Stopped) << type;
    }
    stop = false;
    io.LoadFromFileFormat(pxv, ffPXV);
    EXPECT_FALSE(io.AbortFlag);
    TImgVect view(nullptr);
    view.SetLegacyBitmap(false);
    view.GetIO()->LoadFromFileFormat(pxv, ffPXV);
    ASSERT_EQ(view.GetObjectsCount(), 1);
    view.GetIO()->SetStopRequest(&stop);
    stop = true;
    try {
        view.DrawObjectsIntoImage(true);
        ADD_FAILURE() << "the drawing went on";
    } catch (const EPxReadFailure& e) {
        EXPECT_EQ(e.Reason, TPxReadFailure::Stopped);
    }
    view.GetIO()->SetStopRequest(nullptr);
}

TEST_F(ViewDataFiles, DamagedFilesFailTheLoadAndKeepTheView)
{
    std::string data;
    {
        classlib::TFileStream f(pxv, classlib::fmOpenRead);
        data.resize(static_cast<size_t>(f.GetSize()));
        f.ReadBuffer(data.data(), f.GetSize());
    }
    const std::wstring cut = dir.File(L"cut.pxv");
    {
        classlib::TFileStream f(cut, classlib::fmCreate);
        f.WriteBuffer(data.data(), static_cast<int64_t>(data.size() / 2));
    }
    TImgVect view(nullptr);
    view.SetLegacyBitmap(false);
    view.GetIO()->LoadFromFileFormat(pxv, ffPXV);
    ASSERT_EQ(view.GetObjectsCount(), 1);
    view.GetIO()->LoadFromFileFormat(cut, ffPXV);
    EXPECT_TRUE(view.GetIO()->AbortFlag);
    EXPECT_EQ(view.GetObjectsCount(), 1);
    TImgIO io(nullptr);
    io.LoadFromFileFormat(cut, ffPXV);
    EXPECT_TRUE(io.AbortFlag);
    // Streams: only a view that holds the data reads it.
    classlib::TMemoryStream s;
    s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    s.SetPosition(0);
    TImgVect other(nullptr);
    other.GetIO()->LoadViewDataFromStream(&s, ffPXV);
    EXPECT_FALSE(other.GetIO()->AbortFlag);
    EXPECT_EQ(other.GetObjectsCount(), 1);
}

// A drawing file of the boxes Add makes on the view it is given.
std::wstring DrawingFile(testsupport::TempDir& Dir, const std::wstring& Name,
                         const std::function<void(TImgVect&, TPxVectObject&)>& Add)
{
    TImgVect maker(nullptr);
    TPxVectObject o = *maker.ObjectRecord(-1);
    o.Kind = pxvoBox;
    Add(maker, o);
    const std::wstring file = Dir.File(Name);
    classlib::TFileStream f(file, classlib::fmCreate);
    maker.SaveToStreamPxV(&f);
    return file;
}

void SetBox(TPxVectObject& O, int L, int T, int R, int B, classlib::TColor Pen, classlib::TColor Brush, int Width)
{
    O.Left = L;
    O.Top = T;
    O.Right = R;
    O.Bottom = B;
    O.PenColor = Pen;
    O.PenWidth = Width;
    O.BrushColor = Brush;
    O.BrushStyle = classlib::bsSolid;
}

struct TColour {
    int R, G, B;
};

bool IsColour(const TPxRGB& C, const TColour& Want)
{
    constexpr int slack = 40;  // edges may be blended
    return std::abs(C.r - Want.R) <= slack && std::abs(C.g - Want.G) <= slack && std::abs(C.b - Want.B) <= slack;
}

// A drawing loaded as a picture is drawn at the largest side its caller
// keeps (never larger than its own size), its objects, pens and edges
// scaled; the parameters tell the picture's own size.
TEST_F(ViewDataFiles, DrawnFlatAtTheSideKept)
{
    const std::wstring huge = testsupport::FixturePath(L"io\\hostile", L"pxv-one-16000px-box-slow-mem.pxv");
    // A blue box over the right quarter of a 400 x 100 extent, a black
    // frame 1 pixel wide round it all.
    const std::wstring quarter = DrawingFile(dir, L"quarter.pxv", [](TImgVect& V, TPxVectObject& O) {
        SetBox(O, 0, 0, 399, 99, 0, 0xFFFFFF, 1);
        V.AddObject(O);
        SetBox(O, 300, 0, 399, 99, 0xFF0000, 0xFF0000, 1);
        V.AddObject(O);
    });
    // A 1000 x 1000 white box framed by a red pen 40 pixels wide.
    const std::wstring wide = DrawingFile(dir, L"wide.pxv", [](TImgVect& V, TPxVectObject& O) {
        SetBox(O, 20, 20, 979, 979, 0x0000FF, 0xFFFFFF, 40);
        V.AddObject(O);
    });
    // A blue box under an unfilled box framed in red: the blue shows
    // through.
    const std::wstring framed = DrawingFile(dir, L"framed.pxv", [](TImgVect& V, TPxVectObject& O) {
        SetBox(O, 0, 0, 99, 99, 0xFF0000, 0xFF0000, 1);
        V.AddObject(O);
        SetBox(O, 10, 10, 89, 89, 0x0000FF, 0, 3);
        O.BrushStyle = classlib::bsClear;
        V.AddObject(O);
    });
    struct TCase {
        const char* What;
        std::wstring File;
        int32_t Type;
        int Keep;
        int W, H, OwnW, OwnH;
        // Pixels of the picture made and their colours (r, g, b).
        std::vector<std::pair<POINT, TColour>> Pixels;
    };
    const TColour white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0};
    const TCase cases[] = {
        // Its frame, 1 pixel of the window text colour, on its picture's
        // edges.
        {"16000 px box, thumbnail", huge, ffPXV, 160, 160, 160, 16001, 16001,
         {{{0, 80}, black}, {{80, 0}, black}, {{80, 80}, white}, {{159, 80}, black}, {{80, 159}, black}}},
        {"16000 px box, preview", huge, ffPXV, 1000, 1000, 1000, 16001, 16001,
         {{{0, 500}, black}, {{500, 500}, white}, {{998, 500}, white}, {{999, 500}, black}}},
        {"quarter, own size", quarter, ffPXV, 0, 400, 100, 400, 100,
         {{{290, 50}, white}, {{310, 50}, blue}}},
        {"quarter, larger side kept", quarter, ffPXV, 400, 400, 100, 400, 100, {{{310, 50}, blue}}},
        {"quarter, more kept than it has", quarter, ffPXV, 1000, 400, 100, 400, 100, {{{310, 50}, blue}}},
        {"quarter at 100", quarter, ffPXV, 100, 100, 25, 400, 100,
         {{{72, 12}, white}, {{78, 12}, blue}, {{98, 12}, blue}, {{50, 2}, white}}},
        {"wide pen at 100", wide, ffPXV, 100, 100, 100, 980, 980,
         {{{1, 50}, red}, {{3, 50}, red}, {{9, 50}, white}, {{50, 50}, white}, {{98, 50}, red}}},
        {"unfilled frame, own size", framed, ffPXV, 0, 100, 100, 100, 100,
         {{{50, 50}, blue}, {{10, 50}, red}, {{89, 50}, red}, {{5, 50}, blue}}},
        {"layers and objects at 22", all, ffALL, 22, 22, 16, 55, 40, {{{8, 6}, red}}},
        {"layers and objects, own size", all, ffALL, 0, 55, 40, 55, 40, {{{20, 15}, red}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TImgIO io(nullptr);
        io.FileParams->LoadMaxSide = c.Keep;
        io.LoadFromFileFormat(c.File, c.Type);
        ASSERT_FALSE(io.AbortFlag) << int(io.GetLastFailure());
        TPxBitmap* b = io.GetCurrentBitmap();
        EXPECT_EQ(b->GetWidth(), c.W);
        EXPECT_EQ(b->GetHeight(), c.H);
        EXPECT_EQ(io.FileParams->Width, c.W);
        EXPECT_EQ(io.FileParams->Height, c.H);
        EXPECT_EQ(io.FileParams->OriginalWidth, c.OwnW);
        EXPECT_EQ(io.FileParams->OriginalHeight, c.OwnH);
        EXPECT_EQ(io.FileParams->LoadMaxSide, c.Keep);
        if (b->GetWidth() != c.W || b->GetHeight() != c.H)
            continue;
        for (const auto& [at, rgb] : c.Pixels) {
            const TPxRGB got = b->GetPixelAsRGB(at.x, at.y);
            EXPECT_TRUE(IsColour(got, rgb))
                << "(" << at.x << ", " << at.y << "): " << int(got.r) << " " << int(got.g) << " " << int(got.b);
        }
    }
}

// A drawing's parameters tell its own size (as the album build reads them
// before it asks for the side it keeps), without drawing it.
TEST_F(ViewDataFiles, ItsParametersTellItsOwnSize)
{
    const std::wstring huge = testsupport::FixturePath(L"io\\hostile", L"pxv-one-16000px-box-slow-mem.pxv");
    const std::wstring empty = testsupport::FixturePath(L"io\\hostile", L"pxv-no-objects-empty.pxv");
    const struct {
        std::wstring File;
        int32_t Type;
        int W, H;
    } cases[] = {{huge, ffPXV, 16001, 16001}, {pxv, ffPXV, 40, 30}, {all, ffALL, 55, 40}, {empty, ffPXV, 0, 0}};
    for (const auto& c : cases) {
        TImgIO io(nullptr);
        io.ReadParamsFromFileFormat(c.File, c.Type);
        EXPECT_EQ(io.AbortFlag, c.W == 0) << c.W;
        EXPECT_EQ(io.FileParams->FileFormat, c.W ? c.Type : 0) << c.W;
        EXPECT_EQ(io.FileParams->Width, c.W);
        EXPECT_EQ(io.FileParams->Height, c.H);
        EXPECT_EQ(io.FileParams->OriginalWidth, c.W);
        EXPECT_TRUE(io.GetCurrentBitmap()->IsEmpty());
    }
    // By its extension, as a file without a content claim is read.
    TImgIO io(nullptr);
    io.ReadParamsFromFile(huge);
    EXPECT_EQ(io.FileParams->FileFormat, ffPXV);
    EXPECT_EQ(io.FileParams->Width, 16001);
}

// A drawing without objects, or whose objects all lie left of or above the
// picture, holds no picture: every load fails and says so.
TEST_F(ViewDataFiles, ADrawingWithoutAPictureFailsWithItsReason)
{
    const std::wstring outside = DrawingFile(dir, L"outside.pxv", [](TImgVect& V, TPxVectObject& O) {
        SetBox(O, -50, -50, -10, -10, 0, 0, 1);
        V.AddObject(O);
    });
    for (const std::wstring& file :
         {testsupport::FixturePath(L"io\\hostile", L"pxv-no-objects-empty.pxv"), outside}) {
        for (int keep : {0, 160}) {
            TImgIO io(nullptr);
            io.FileParams->LoadMaxSide = keep;
            io.LoadFromFileFormat(file, ffPXV);
            EXPECT_TRUE(io.AbortFlag) << keep;
            EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::NoImage) << keep;
            io.LoadFromFileAuto(file);
            EXPECT_TRUE(io.AbortFlag) << keep;
            EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::NoImage) << keep;
        }
    }
    // Into a view that edits drawings the empty drawing opens: objects may
    // be added to it.
    TImgVect view(nullptr);
    view.SetLegacyBitmap(false);
    view.GetIO()->LoadFromFileFormat(testsupport::FixturePath(L"io\\hostile", L"pxv-no-objects-empty.pxv"), ffPXV);
    EXPECT_FALSE(view.GetIO()->AbortFlag);
    EXPECT_EQ(view.GetObjectsCount(), 0);
}

// Drawing an object costs what its pixels need: many unfilled boxes, and
// one huge box drawn small, take a moment (the figures are in bench_vect).
TEST_F(ViewDataFiles, ManyUnfilledBoxesAndAHugeOneDrawQuickly)
{
    // Frames without a fill: a fill of nothing once blended every pixel
    // inside each box.
    const std::wstring many = DrawingFile(dir, L"many.pxv", [](TImgVect& V, TPxVectObject& O) {
        for (int i = 0; i < 10000; ++i) {
            const int x = (i * 7) % 100, y = (i * 13) % 100;
            SetBox(O, x, y, x + 299, y + 299, 0x0000FF, 0, 1);
            O.BrushStyle = classlib::bsClear;
            V.AddObject(O);
        }
    });
    const std::wstring huge = testsupport::FixturePath(L"io\\hostile", L"pxv-one-16000px-box-slow-mem.pxv");
    for (const auto& [file, keep] : {std::pair{many, 0}, std::pair{huge, 1000}}) {
        const DWORD bound = testsupport::PacedNowMs(2000);
        const DWORD start = ::GetTickCount();
        TImgIO io(nullptr);
        io.FileParams->LoadMaxSide = keep;
        io.LoadFromFileFormat(file, ffPXV);
        const DWORD took = ::GetTickCount() - start;
        EXPECT_FALSE(io.AbortFlag);
        EXPECT_LT(took, bound) << keep;
    }
}

// Many small filled boxes drawn flat cost what their pixels need, not a
// drawing setup each: 200,000 boxes are drawn through a few canvases, and
// the last drawn covers the others (the time is in bench_vect).
TEST_F(ViewDataFiles, ManySmallFilledBoxesShareTheirDrawingSetup)
{
    const std::wstring boxes = DrawingFile(dir, L"boxes.pxv", [](TImgVect& V, TPxVectObject& O) {
        for (int i = 0; i < 200000; ++i) {
            SetBox(O, i % 7, i % 5, i % 7 + 29, i % 5 + 38, 0x00FF00, i % 2 ? 0xFF0000 : 0x0000FF, 1);
            V.AddObject(O);
        }
    });
    // Counted, not timed: a canvas set up for each box (a graphics object
    // made on the bitmap each time) took seconds where the run takes a
    // fraction of one.
    const long long before = TPxCanvas::MadeCount();
    TImgIO io(nullptr);
    io.FileParams->LoadMaxSide = 160;
    io.LoadFromFileFormat(boxes, ffPXV);
    const long long made = TPxCanvas::MadeCount() - before;
    ASSERT_FALSE(io.AbortFlag);
    EXPECT_LT(made, 100) << "canvases set up for 200,000 boxes";
    // The last box (i = 199,999) lies at (2, 4) - (31, 42): green frame,
    // blue inside.
    TPxBitmap* image = io.GetCurrentBitmap();
    ASSERT_EQ(image->GetWidth(), 36);
    ASSERT_EQ(image->GetHeight(), 43);
    const TPxRGB frame = image->GetPixelRGB(2, 20), inside = image->GetPixelRGB(20, 20);
    EXPECT_TRUE(frame.r == 0 && frame.g == 255 && frame.b == 0);
    EXPECT_TRUE(inside.r == 0 && inside.g == 0 && inside.b == 255);
}

// A charge without limit that counts the blocks of at least Least bytes taken
// from it: the pictures of a drawing's size a read makes.
class TPictureCount : public TPxMemoryCharge {
public:
    explicit TPictureCount(int64_t Least) : least_(Least) {}
    bool Take(int64_t Bytes) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ += Bytes;
        if (Bytes >= least_)
            ++made_;
        return true;
    }
    void Give(int64_t Bytes) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ -= Bytes;
    }
    int Made() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return made_;
    }
    int64_t Held() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    mutable std::mutex mutex_;
    const int64_t least_;
    int64_t held_ = 0;
    int made_ = 0;
};

// A drawing drawn flat hands the picture it drew to the load: a file of one
// 16000-pixel box made a copy of about a gigabyte beside the drawn one. The
// pictures of its size a load makes are counted (the time is in
// bench_costly): three while it is drawn (its image, a surface the drawing
// works on, the system surface it is drawn on) and the load's copy of it;
// all of them are given back once the picture goes.
TEST_F(ViewDataFiles, ADrawingDrawnFlatIsNotCopiedOnItsWay)
{
    const std::wstring box = DrawingFile(dir, L"one-box.pxv", [](TImgVect& V, TPxVectObject& O) {
        SetBox(O, 0, 0, 399, 299, 0x0000FF, 0xFF0000, 1);
        V.AddObject(O);
    });
    const int64_t picture = int64_t{400} * 300 * 3;
    auto count = std::make_shared<TPictureCount>(picture);
    {
        TImgIO io(nullptr);
        {
            const TPxChargeScope scope(count);
            io.LoadFromFileFormat(box, ffPXV);
        }
        ASSERT_FALSE(io.AbortFlag);
        TPxBitmap* image = io.GetCurrentBitmap();
        ASSERT_EQ(image->GetWidth(), 400);
        ASSERT_EQ(image->GetHeight(), 300);
        const TPxRGB inside = image->GetPixelRGB(200, 150);
        EXPECT_TRUE(inside.r == 0 && inside.g == 0 && inside.b == 255);
        EXPECT_EQ(count->Made(), 4) << "pictures of the drawing's size made for one load";
        io.GetCurrentBitmap()->FreeImage(true);
    }
    EXPECT_EQ(count->Held(), 0);
}

}  // namespace
