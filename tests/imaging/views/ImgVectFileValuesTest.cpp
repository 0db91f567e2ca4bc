// Vector-object streams carry every value a view's objects can hold: what
// the view makes reads back whole, through the I/O object and through undo;
// what no writer makes (counts and lengths past the data, negative ones)
// fails the load with its reason and leaves the drawing and its undo steps.
// What a large number may cost is bounded where it is spent: a click on it,
// or a drawing of it, costs about what the same on a sane drawing costs,
// and reading many objects takes time in proportion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "classlib/StreamRecords.h"
#include "classlib/Streams.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/ImgProc.h"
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

// A drawing read into a view through the I/O object, and why it failed
// (None when it loaded).
TPxReadFailure LoadInto(TImgVect& View, classlib::TMemoryStream& Data)
{
    Data.SetPosition(0);
    View.GetIO()->LoadViewDataFromStream(&Data, ffPXV);
    return View.GetIO()->AbortFlag ? View.GetIO()->GetLastFailure() : TPxReadFailure::None;
}

// The same into a fresh view over a photo.
struct TRead {
    std::unique_ptr<TImgVect> View;
    TPxReadFailure Failure;
};
TRead Read(classlib::TMemoryStream& Data)
{
    TRead r{PhotoView(), TPxReadFailure::None};
    r.Failure = LoadInto(*r.View, Data);
    return r;
}

LOGFONTA Arial(int Height)
{
    LOGFONTA f{};
    f.lfHeight = Height;
    std::strcpy(f.lfFaceName, "Arial");
    return f;
}

std::string BytesOf(classlib::TMemoryStream& S)
{
    return std::string(static_cast<const char*>(S.GetMemory()), static_cast<size_t>(S.GetSize()));
}

// The view's objects as its stream writes them.
std::string Written(TImgVect& View)
{
    classlib::TMemoryStream s;
    View.SaveToStreamPxV(&s);
    return BytesOf(s);
}

std::unique_ptr<classlib::TMemoryStream> StreamOf(const std::string& Data)
{
    auto s = std::make_unique<classlib::TMemoryStream>();
    s->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
    return s;
}

// Edits giving an object a text in Arial, and a memo a text in its second
// format, each followed by Then.
TEdit WithText(const std::string& Text, TEdit Then = {})
{
    return [Text, Then](TPxVectObject& o) {
        o.HasText = o.HasFont = true;
        o.Text = Text;
        o.Font = Arial(12);
        if (Then)
            Then(o);
    };
}
TEdit WithMemo(const std::string& Text, TEdit Then = {})
{
    return [Text, Then](TPxVectObject& o) {
        o.HasText = true;
        o.Text = Text;
        o.MemoFormats.resize(2);
        o.MemoFormats[1].FontHeight = 30;
        o.MemoCharFormats.assign(o.Text.size(), 1);
        if (Then)
            Then(o);
    };
}
// N points within a photo and one far off.
TEdit WithPoints(int N, POINT Far)
{
    return [N, Far](TPxVectObject& o) {
        for (int i = 0; i < N; ++i)
            o.Points.push_back(POINT{i % 300, i % 200});
        o.Points.push_back(Far);
        o.PointsBounds = RECT{std::min<LONG>(0, Far.x), std::min<LONG>(0, Far.y), std::max<LONG>(299, Far.x),
                              std::max<LONG>(199, Far.y)};
    };
}

// Every value the view lets an object hold, and every kind, goes through the
// stream and comes back as it was: the drawing read back writes the same
// bytes again.
TEST_F(VectFileValues, WhatTheViewHoldsReadsBackWhole)
{
    const RECT box{10, 10, 200, 150};
    struct Case {
        std::string What;
        TPxVectObjectKind Kind;
        RECT Box;
        TEdit Edit;
    };
    std::vector<Case> cases = {
        {"a box at x = 3,000,000", pxvoBox, RECT{3000000, 10, 3000100, 60}, {}},
        {"an ellipse over the whole int range", pxvoEllipse, RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {}},
        {"a line from end to end of the int range", pxvoLine, RECT{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}, {}},
        {"a polyline with a point at the int range's corner", pxvoPolyline, box,
         WithPoints(3, POINT{INT32_MAX, INT32_MIN})},
        {"an angle's vertex at -3 x 10^8", pxvoAngle, box,
         [](TPxVectObject& o) { o.AnglePoints[1] = POINT{-300000000, 4}; }},
        {"pen 2000", pxvoBox, box, [](TPxVectObject& o) { o.PenWidth = 2000; }},
        {"pen 2^31 - 1", pxvoEllipse, box, [](TPxVectObject& o) { o.PenWidth = INT32_MAX; }},
        {"pen -5", pxvoLine, box, [](TPxVectObject& o) { o.PenWidth = -5; }},
        {"a font 10^6 high and wide", pxvoText, box, WithText("big", [](TPxVectObject& o) {
             o.Font.lfHeight = 1000000;
             o.Font.lfWidth = -1000000;
         })},
        {"a memo format's font 10^6 high", pxvoMemo, box,
         WithMemo("ab", [](TPxVectObject& o) { o.MemoFormats[1].FontHeight = -1000000; })},
        {"a memo character naming no format", pxvoMemo, box,
         WithMemo("abc", [](TPxVectObject& o) { o.MemoCharFormats[2] = 7; })},
        {"arrow heads of 10^8", pxvoLine, box,
         [](TPxVectObject& o) {
             o.EndShape = 1;
             o.ShapeWidth = 100000000;
             o.ShapeHeight = -100000000;
         }},
        {"a shadow of blur 10^9, offsets at the int range's ends", pxvoBox, box,
         [](TPxVectObject& o) { o.Shadow = TPxVSoftShadow{true, 1e9, INT32_MAX, INT32_MIN, 100, classlib::clBlack}; }},
        {"a text path reaching 10^9 boxes away", pxvoText, box,
         WithText("path", [](TPxVectObject& o) { o.TextPath = {{0, 0}, {1e9, -1e9}}; })},
        {"memo margins of 10^9 percent, line gaps at the int range's ends", pxvoMemo, box,
         WithMemo("memo",
                  [](TPxVectObject& o) {
                      o.MemoMargins[0] = 1e9;
                      o.MemoLineGap = INT32_MAX;
                      o.MemoLineHeight = INT32_MIN;
                  })},
        {"a text of 70,000 characters", pxvoText, box, WithText(std::string(70000, 'x'))},
        {"a memo of 70,000 characters", pxvoMemo, box, WithMemo(std::string(70000, 'x'))},
        {"a polyline of 70,000 points", pxvoPolyline, box, WithPoints(70000, POINT{5, 5})},
        {"a text path of 70,000 points", pxvoText, box,
         WithText("path", [](TPxVectObject& o) { o.TextPath.assign(70000, TPxDPoint{0.5, 0.5}); })},
    };
    for (int k = pxvoLine; k <= pxvoCustom; ++k)
        cases.push_back({"kind " + std::to_string(k) + " as the view makes it", static_cast<TPxVectObjectKind>(k), box, {}});
    for (const Case& c : cases) {
        auto data = Drawing(c.Kind, c.Box, c.Edit);
        const std::string written = BytesOf(*data);
        TRead r = Read(*data);
        ASSERT_EQ(r.Failure, TPxReadFailure::None) << c.What;
        ASSERT_EQ(r.View->GetObjectsCount(), 1) << c.What;
        EXPECT_EQ(Written(*r.View), written) << c.What;
    }
    // More than 65,536 objects, and a measure scale far from 1.
    TImgVect crowded(nullptr);
    TPxVectObject o = *crowded.ObjectRecord(-1);
    o.Kind = pxvoBox;
    for (int i = 0; i < 65537; ++i) {
        o.Tag = i;
        crowded.AddObject(o);
    }
    crowded.SetMeasureScale(1e-12);
    classlib::TMemoryStream many;
    crowded.SaveToStreamPxV(&many);
    TRead r = Read(many);
    ASSERT_EQ(r.Failure, TPxReadFailure::None);
    ASSERT_EQ(r.View->GetObjectsCount(), 65537);
    EXPECT_EQ(r.View->ObjectRecord(65536)->Tag, 65536);
    EXPECT_EQ(r.View->GetMeasureScale(), 1e-12);
    EXPECT_EQ(Written(*r.View), BytesOf(many));
}

// What no object can hold is decided once: AddObject and the reader (which
// adds what it reads through AddObject) make the same of it, and the writer
// never writes a record the reader cannot take.
TEST_F(VectFileValues, ValuesNoObjectHoldsAreDecidedAlikeByTheViewAndTheReader)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TImgVect maker(nullptr);
    TPxVectObject o = *maker.ObjectRecord(-1);
    for (int k : {0, 13, 255}) {
        o.Kind = static_cast<TPxVectObjectKind>(k);
        EXPECT_EQ(maker.AddObject(o), -3) << k;
    }
    EXPECT_EQ(maker.GetObjectsCount(), 0);
    auto unsound = [&](TPxVectObject& r) {
        r.ArcStart = nan;
        r.ArcEnd = inf;
        r.Shadow.Radius = -inf;
        r.Transparency = 1000;
        r.Shadow.Intensity = 1000;
        r.PenStyle = static_cast<classlib::TPenStyle>(99);
    };
    auto decided = [](const TPxVectObject& r) {
        return r.ArcStart == 0 && r.ArcEnd == 6.283185307179586 && r.Shadow.Radius == 3.0 && r.Transparency == 255 &&
               r.Shadow.Intensity == 100 && r.PenStyle == classlib::psInsideFrame;
    };
    o.Kind = pxvoArc;
    unsound(o);
    const int arc = maker.AddObject(o);
    EXPECT_TRUE(decided(*maker.ObjectRecord(arc)));
    maker.SetMeasureScale(nan);
    EXPECT_EQ(maker.GetMeasureScale(), 1.0);

    // The same values put into the objects afterwards, and an object put to
    // no kind between two others: the stream reads back, the values as
    // AddObject decides them, the object of no kind left out.
    unsound(*maker.ObjectRecord(arc));
    o.Kind = pxvoBox;
    maker.ObjectRecord(maker.AddObject(o))->Kind = pxvoNone;
    o.Kind = pxvoLine;
    o.Tag = 42;
    maker.AddObject(o);
    classlib::TMemoryStream data;
    maker.SaveToStreamPxV(&data);
    TRead r = Read(data);
    ASSERT_EQ(r.Failure, TPxReadFailure::None);
    ASSERT_EQ(r.View->GetObjectsCount(), 2);
    EXPECT_TRUE(decided(*r.View->ObjectRecord(0)));
    EXPECT_EQ(r.View->ObjectRecord(1)->Kind, pxvoLine);
    EXPECT_EQ(r.View->ObjectRecord(1)->Tag, 42);
}

template <class T>
std::string Bytes(const T& V)
{
    return std::string(reinterpret_cast<const char*>(&V), sizeof(T));
}

// The fields every record of the current version starts with, for Kind, up
// to the kind's own; the name and the user data are their length fields.
std::string Common(uint8_t Kind, int32_t NameLength = 0, int32_t UserDataLength = 0)
{
    std::string r = Bytes<int32_t>(0);
    for (int32_t v : {1, 2, 30, 40})
        r += Bytes(v);
    r += static_cast<char>(Kind);
    r += '\0';  // KeepAspect
    r += '\0';  // shadow, radius, offsets, intensity, colour
    r += Bytes(3.0) + Bytes<int32_t>(0) + Bytes<int32_t>(0) + Bytes<int32_t>(100) + std::string(3, '\0');
    r += Bytes(NameLength);
    r += Bytes<int32_t>(7);                           // tag
    r += Bytes<int32_t>(0) + '\0' + Bytes<int32_t>(1);  // pen
    r += Bytes<int32_t>(0) + '\0';                    // brush
    r += static_cast<char>(0x0F);                     // options
    r += Bytes<int32_t>(255) + '\0' + '\0';           // opacity, box highlight, text quality
    r += Bytes(UserDataLength);
    return r;
}

// A block of the current version around the object part (compressed here)
// and EntryCount shared bitmap entries given as Entries.
std::string Block(const std::string& Objects, int32_t EntryCount = 0, const std::string& Entries = "")
{
    std::string b = "PXVQ" + Bytes<int32_t>(0) + Bytes(1.0) + Bytes(EntryCount) + Entries;
    const std::vector<unsigned char> packed = classlib::ZCompress(Objects.data(), Objects.size());
    b.append(reinterpret_cast<const char*>(packed.data()), packed.size());
    const int32_t length = static_cast<int32_t>(b.size());
    std::memcpy(b.data() + 4, &length, 4);
    return b;
}

std::string WithLength(std::string Block, int32_t Length)
{
    std::memcpy(Block.data() + 4, &Length, 4);
    return Block;
}

// A memo record: its text, the character formats flag and what follows it.
std::string MemoRecord(const std::string& Text, const std::string& AfterFlag)
{
    return Common(pxvoMemo) + Bytes(static_cast<int32_t>(Text.size())) + Text + '\0' + '\1' + AfterFlag;
}

// Record's bytes Times over.
std::string Repeated(const std::string& Record, int Times)
{
    std::string r;
    r.reserve(Record.size() * static_cast<size_t>(Times));
    for (int i = 0; i < Times; ++i)
        r += Record;
    return r;
}

// 64 KiB that compress poorly.
std::string Filler()
{
    std::string f(65536, '\0');
    uint32_t x = 12345;
    for (char& c : f) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return f;
}

// The block with its compressed part's last bytes (its checksum) damaged.
std::string Damage(std::string Block)
{
    for (size_t i = Block.size() - 4; i < Block.size(); ++i)
        Block[i] = static_cast<char>(~Block[i]);
    return Block;
}

// Counts and lengths that pass the data or the read budget, negative ones,
// and the other forms no writer makes fail the load with their reason, and
// leave the view's drawing and its undo step as they were.
TEST_F(VectFileValues, HostileFormsFailWithTheirReasonAndKeepTheDrawingAndItsUndo)
{
    const std::string box = Common(pxvoBox) + '\1';
    const std::string one = Bytes<int32_t>(1);
    auto text = [](int32_t Length, const std::string& Path) {
        return Common(pxvoText) + '\0' + '\0' + Bytes(Length) + '\0' + Path + '\1';
    };
    const std::string sound = Block(one + box);
    struct Case {
        const char* What;
        std::string Data;
        TPxReadFailure Failure;
    } const cases[] = {
        {"a block length below the header's", WithLength(sound, 8), TPxReadFailure::Corrupt},
        {"a negative block length", WithLength(sound, -20), TPxReadFailure::Corrupt},
        {"a block length past the stream", WithLength(sound, static_cast<int32_t>(sound.size()) + 100),
         TPxReadFailure::Truncated},
        {"a negative entry count", Block(one + box, -1), TPxReadFailure::Corrupt},
        {"an entry count past the data", Block(one + box, INT32_MAX), TPxReadFailure::Truncated},
        {"a negative object count", Block(Bytes<int32_t>(-1) + box), TPxReadFailure::Corrupt},
        {"an object count past the records", Block(Bytes<int32_t>(1000) + box), TPxReadFailure::Truncated},
        {"an object count past the read budget", Block(Bytes<int32_t>(INT32_MAX) + box), TPxReadFailure::TooLarge},
        {"a negative name length", Block(one + Common(pxvoBox, -1) + '\1'), TPxReadFailure::Corrupt},
        {"a name length past the data", Block(one + Common(pxvoBox, 5000) + '\1'), TPxReadFailure::Truncated},
        {"a name length past the read budget", Block(one + Common(pxvoBox, INT32_MAX) + '\1'),
         TPxReadFailure::TooLarge},
        {"user data past the data", Block(one + Common(pxvoBox, 0, 70000) + '\1'), TPxReadFailure::Truncated},
        {"user data past the read budget", Block(one + Common(pxvoBox, 0, INT32_MAX - 15) + '\1'),
         TPxReadFailure::TooLarge},
        {"a text length of -2^31", Block(one + text(INT32_MIN, Bytes<int32_t>(0))), TPxReadFailure::Corrupt},
        {"a text path count past the data", Block(one + text(0, Bytes<int32_t>(100))), TPxReadFailure::Truncated},
        {"a text path count past the read budget", Block(one + text(0, Bytes<int32_t>(INT32_MAX))),
         TPxReadFailure::TooLarge},
        {"a negative text path count", Block(one + text(0, Bytes<int32_t>(-3))), TPxReadFailure::Corrupt},
        {"a polyline point count past the data", Block(one + Common(pxvoPolyline) + '\1' + Bytes<int32_t>(100)),
         TPxReadFailure::Truncated},
        {"a polyline point count past the read budget",
         Block(one + Common(pxvoPolyline) + '\1' + Bytes<int32_t>(INT32_MAX)), TPxReadFailure::TooLarge},
        {"a polyline point count of -2^31", Block(one + Common(pxvoPolyline) + '\1' + Bytes<int32_t>(INT32_MIN)),
         TPxReadFailure::Corrupt},
        {"memo formats past the data", Block(one + MemoRecord("ab", Bytes<uint32_t>(0) + Bytes<uint32_t>(0) +
                                                                  Bytes<int32_t>(1000))),
         TPxReadFailure::Truncated},
        {"memo formats past the read budget", Block(one + MemoRecord("ab", Bytes<uint32_t>(0) + Bytes<uint32_t>(0) +
                                                                        Bytes<int32_t>(1000000))),
         TPxReadFailure::TooLarge},
        {"memo characters' formats past the data", Block(one + MemoRecord(std::string(1000, 'm'), Bytes<uint32_t>(0))),
         TPxReadFailure::Truncated},
        {"a record cut short", Block(one + box.substr(0, 40)), TPxReadFailure::Truncated},
        {"a kind of no object", Block(one + Common(200) + '\1'), TPxReadFailure::Corrupt},
        {"a bitmap index past the list",
         Block(one + Common(pxvoBitmap) + Bytes<int32_t>(5) + '\0' + Bytes<int32_t>(0) + '\1'),
         TPxReadFailure::Corrupt},
        {"a group of records past the data", Block(one + Common(pxvoNone) + Bytes<int32_t>(1000)),
         TPxReadFailure::Truncated},
        {"a group of records past the read budget", Block(one + Common(pxvoNone) + Bytes<int32_t>(0x10000000)),
         TPxReadFailure::TooLarge},
        // The records are read as the part inflates: a count past the budget
        // fails before the rest is inflated (and found damaged).
        {"a million objects claimed before damaged data", Damage(Block(Bytes<int32_t>(1000000) + box + Filler())),
         TPxReadFailure::TooLarge},
        {"a million boxes", Block(Bytes<int32_t>(1000000) + Repeated(box, 1000000)), TPxReadFailure::TooLarge},
        {"an object part that is no zlib stream",
         WithLength("PXVQ" + Bytes<int32_t>(0) + Bytes(1.0) + Bytes<int32_t>(0) + std::string(40, 'z'), 60),
         TPxReadFailure::Corrupt},
    };
    auto view = PhotoView();
    view->ObjUndoLimit = 5;
    TPxVectObject o = *view->ObjectRecord(-1);
    o.Kind = pxvoBox;
    o.Tag = 11;
    view->AddObject(o);
    view->SaveObjUndo();
    o.Kind = pxvoLine;
    view->AddObject(o);
    for (const Case& c : cases) {
        auto data = StreamOf(c.Data);
        EXPECT_EQ(LoadInto(*view, *data), c.Failure) << c.What;
        ASSERT_EQ(view->GetObjectsCount(), 2) << c.What;
        EXPECT_EQ(view->ObjectRecord(0)->Tag, 11) << c.What;
        EXPECT_EQ(view->ObjectRecord(1)->Kind, pxvoLine) << c.What;
        EXPECT_EQ(view->GetObjUndoCount(), 1) << c.What;
    }
    ASSERT_TRUE(view->ObjUndo());
    EXPECT_EQ(view->GetObjectsCount(), 1);
    // The hand-made block the cases differ from loads.
    auto fine = StreamOf(sound);
    EXPECT_EQ(LoadInto(*view, *fine), TPxReadFailure::None);
    ASSERT_EQ(view->GetObjectsCount(), 1);
    EXPECT_EQ(view->ObjectRecord(0)->Tag, 7);
}

// A stop request reaches the read inside one large record: a box whose
// 8 MiB of user data inflate piece by piece is stopped once the reader has
// taken its first megabyte, and the view keeps its drawing.
TEST_F(VectFileValues, AStopRequestEndsTheReadInsideOneLargeRecord)
{
    // Sets Stop once the reader has read past Mark.
    struct TStoppingStream : classlib::TMemoryStream {
        std::atomic<bool>* Stop = nullptr;
        int64_t Mark = 0;
        int64_t Read(void* Buffer, int64_t Count) override
        {
            const int64_t n = classlib::TMemoryStream::Read(Buffer, Count);
            if (GetPosition() > Mark) Stop->store(true);
            return n;
        }
    };
    const std::string filler = Filler();
    const int32_t userData = 128 * static_cast<int32_t>(filler.size());
    const std::string block = Block(Bytes<int32_t>(1) + Common(pxvoBox, 0, userData) + Repeated(filler, 128) + '\1');
    std::atomic<bool> stop{false};
    TStoppingStream data;
    data.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    data.Stop = &stop;
    data.Mark = 1 << 20;
    ASSERT_GT(static_cast<int64_t>(block.size()), 4 * data.Mark);  // the part does not inflate at one go

    auto view = PhotoView();
    TPxVectObject kept{};
    kept.Kind = pxvoBox;
    kept.Tag = 5;
    view->AddObject(kept);
    view->GetIO()->SetStopRequest(&stop);
    EXPECT_EQ(LoadInto(*view, data), TPxReadFailure::Stopped);
    EXPECT_LT(data.GetPosition(), static_cast<int64_t>(block.size()) / 2);
    ASSERT_EQ(view->GetObjectsCount(), 1);
    EXPECT_EQ(view->ObjectRecord(0)->Tag, 5);

    // Without a stop the same record reads whole.
    stop = false;
    data.Mark = INT64_MAX;
    EXPECT_EQ(LoadInto(*view, data), TPxReadFailure::None);
    ASSERT_EQ(view->GetObjectsCount(), 1);
    EXPECT_EQ(view->ObjectRecord(0)->UserDataLen, userData);
    EXPECT_EQ(std::memcmp(view->ObjectRecord(0)->UserData, filler.data(), filler.size()), 0);
}

// The writer refuses, before writing anything, a drawing the reader would
// refuse: pictures together past what one image may take (counted at four
// bytes a pixel, whatever their format). What it writes within the bounds
// reads back.
TEST_F(VectFileValues, TheWriterRefusesWhatTheReaderWouldAndWritesWhatItReads)
{
    struct Case {
        const char* What;
        int Width, Height;
        bool Fits;
    } const cases[] = {
        {"a 1-bit picture of 17,000 x 16,000", 17000, 16000, false},
        {"a 1-bit picture of 170 x 160", 170, 160, true},
    };
    for (const Case& c : cases) {
        TImgVect view(nullptr);
        TPxBitmap picture;
        ASSERT_TRUE(picture.Allocate(c.Width, c.Height, px1g)) << c.What;
        TPxVectObject o = *view.ObjectRecord(-1);
        o.Kind = pxvoBitmap;
        o.BitmapIndex = -1;
        view.SetObjBitmap(view.AddObject(o), &picture);
        classlib::TMemoryStream s;
        if (!c.Fits) {
            EXPECT_THROW(view.SaveToStreamPxV(&s), classlib::EWriteError) << c.What;
            EXPECT_EQ(s.GetSize(), 0) << c.What;
            continue;
        }
        view.SaveToStreamPxV(&s);
        TRead r = Read(s);
        ASSERT_EQ(r.Failure, TPxReadFailure::None) << c.What;
        ASSERT_EQ(r.View->GetObjectsCount(), 1) << c.What;
        TPxBitmap* back = r.View->GetSharedBitmap(r.View->ObjectRecord(0)->BitmapIndex);
        ASSERT_NE(back, nullptr) << c.What;
        EXPECT_EQ(back->GetWidth(), c.Width) << c.What;
    }
}

// A stream that keeps no data: it only counts positions, so that a write
// far into a stream costs nothing.
class TFarSink : public classlib::TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t Count) override
    {
        position_ += Count;
        size_ = std::max(size_, position_);
        return Count;
    }
    int64_t Seek(int64_t Offset, classlib::TSeekOrigin Origin) override
    {
        position_ = Origin == classlib::soBeginning ? Offset
                    : Origin == classlib::soCurrent ? position_ + Offset
                                                     : size_ + Offset;
        return position_;
    }

private:
    int64_t position_ = 0, size_ = 0;
};

// The combined stream stores the object block's position as an int32: a
// block that would start past it is refused, not written at a wrapped one.
TEST_F(VectFileValues, ACombinedStreamRefusesAnObjectPositionPastTheInt32Range)
{
    auto view = PhotoView();
    TFarSink distant;
    distant.SetPosition(int64_t{INT32_MAX} - 16);
    EXPECT_THROW(view->SaveToStreamAll(&distant, -1), classlib::EWriteError);
    // Near the start it is written and read back.
    classlib::TMemoryStream close;
    view->SaveToStreamAll(&close, -1);
    close.SetPosition(0);
    EXPECT_TRUE(PhotoView()->LoadFromStreamAll(&close));
}

// A combined load is all or nothing: a damaged or missing object block, or
// a damaged layers part, leaves both the layers and the objects; a whole
// one replaces both and tells the change once.
TEST_F(VectFileValues, ACombinedLoadReplacesLayersAndObjectsAllOrNothing)
{
    // Two layers and an object tagged 1.
    auto maker = PhotoView();
    TPxVectObject o = *maker->ObjectRecord(-1);
    o.Kind = pxvoBox;
    o.Tag = 1;
    maker->AddObject(o);
    maker->AddLayer();
    classlib::TMemoryStream whole;
    maker->SaveToStreamAll(&whole, -1);
    whole.SetPosition(0);
    const int32_t position = classlib::streamrec::Get<int32_t>(&whole);
    const std::string layers = BytesOf(whole).substr(0, static_cast<size_t>(position));
    // The layers part with its last 4 bytes (the end of the last layer's
    // compressed image) damaged.
    std::string damaged = layers;
    for (size_t i = damaged.size() - 4; i < damaged.size(); ++i)
        damaged[i] = static_cast<char>(~damaged[i]);
    const std::string objects = BytesOf(whole).substr(static_cast<size_t>(position));
    struct Case {
        const char* What;
        std::string Layers, ObjectBlock;
        bool Loads;
    } const cases[] = {
        {"a negative object count", layers, Block(Bytes<int32_t>(-1)), false},
        {"an object count past the read budget", layers, Block(Bytes<int32_t>(INT32_MAX)), false},
        {"no object block", layers, std::string(24, 'x'), false},
        {"a damaged layers part", damaged, objects, false},
        {"the block as written", layers, objects, true},
    };
    for (const Case& c : cases) {
        // Three layers and an object tagged 5.
        auto view = PhotoView();
        o.Tag = 5;
        view->AddObject(o);
        view->AddLayer();
        view->AddLayer();
        int changes = 0;
        struct Count {
            int* n;
            void Changed(classlib::TObject*) { ++*n; }
        } count{&changes};
        view->OnVectorialChanged = classlib::TNotifyEvent(&count, &Count::Changed);
        auto data = StreamOf(c.Layers + c.ObjectBlock);
        data->SetPosition(0);
        bool loaded = false;
        try {
            loaded = view->LoadFromStreamAll(data.get());
        } catch (const EPxReadFailure&) {
            loaded = false;
        }
        EXPECT_EQ(loaded, c.Loads) << c.What;
        ASSERT_EQ(view->GetObjectsCount(), 1) << c.What;
        EXPECT_EQ(view->ObjectRecord(0)->Tag, c.Loads ? 1 : 5) << c.What;
        EXPECT_EQ(view->GetLayersCount(), c.Loads ? 2 : 3) << c.What;
        EXPECT_EQ(changes, c.Loads ? 1 : 0) << c.What;
    }
}

// Undo and redo, in the view's own list and through the processing object,
// restore drawings whatever their values.
TEST_F(VectFileValues, UndoAndRedoRestoreDrawingsWhateverTheirValues)
{
    for (TPxVUndoMode mode : {pxumSeparated, pxumShared}) {
        SCOPED_TRACE(mode == pxumShared ? "shared" : "separated");
        auto view = PhotoView();
        view->ObjUndoLimit = 5;
        view->ObjUndoMode = mode;
        view->GetProc()->SetUndoLimit(5);
        view->ObjAutoUndo = true;
        TPxVectObject o = *view->ObjectRecord(-1);
        o.Kind = pxvoBox;
        o.Left = 3000000;
        o.Right = 3000100;
        o.PenWidth = 2000;
        view->AddObject(o);
        o.Kind = pxvoMemo;
        o.Left = 0;
        o.Right = 100;
        o.HasText = true;
        o.Text.assign(70000, 'm');
        view->AddObject(o);
        view->SaveObjUndoAuto();
        view->OffsetObject(0, 5, 0);
        if (mode == pxumSeparated)
            ASSERT_TRUE(view->ObjUndo());
        else
            view->GetProc()->Undo(true);
        ASSERT_EQ(view->GetObjectsCount(), 2);
        EXPECT_EQ(view->ObjectRecord(0)->Left, 3000000);
        EXPECT_EQ(view->ObjectRecord(0)->PenWidth, 2000);
        EXPECT_EQ(view->ObjectRecord(1)->Text.size(), 70000u);
        if (mode == pxumSeparated)
            ASSERT_TRUE(view->ObjRedo());
        else
            view->GetProc()->Redo();
        EXPECT_EQ(view->ObjectRecord(0)->Left, 3000005);
    }
}

// An undo step that fails to load stays in its list, and the drawing stays
// as it was; once whole again it restores.
TEST_F(VectFileValues, AnUndoStepLeavesItsListOnlyOnceRestored)
{
    auto view = PhotoView();
    view->ObjUndoLimit = 5;
    TPxVectObject o = *view->ObjectRecord(-1);
    o.Kind = pxvoBox;
    view->AddObject(o);
    view->SaveObjUndo();
    view->OffsetObject(0, 5, 0);
    // The state's entry count made to pass its data, and made whole again.
    classlib::TMemoryStream* state = view->GetObjUndoState(0);
    int32_t entries = 0;
    state->SetPosition(16);
    state->ReadBuffer(&entries, 4);
    const int32_t past = INT32_MAX;
    state->SetPosition(16);
    state->WriteBuffer(&past, 4);
    EXPECT_THROW(view->ObjUndo(), EPxReadFailure);
    EXPECT_EQ(view->GetObjUndoCount(), 1);
    EXPECT_EQ(view->GetObjRedoCount(), 0);
    EXPECT_EQ(view->ObjectRecord(0)->Left, o.Left + 5);
    state->SetPosition(16);
    state->WriteBuffer(&entries, 4);
    ASSERT_TRUE(view->ObjUndo());
    EXPECT_EQ(view->ObjectRecord(0)->Left, o.Left);
    EXPECT_EQ(view->GetObjUndoCount(), 0);
    EXPECT_EQ(view->GetObjRedoCount(), 1);
}

// Undo and redo each tell the change once.
TEST_F(VectFileValues, UndoAndRedoTellTheChangeOnce)
{
    auto view = PhotoView();
    view->ObjUndoLimit = 5;
    TPxVectObject o = *view->ObjectRecord(-1);
    o.Kind = pxvoBox;
    view->AddObject(o);
    view->SaveObjUndo();
    view->OffsetObject(0, 5, 0);
    int changes = 0;
    struct Count {
        int* n;
        void Changed(classlib::TObject*) { ++*n; }
    } count{&changes};
    view->OnVectorialChanged = classlib::TNotifyEvent(&count, &Count::Changed);
    ASSERT_TRUE(view->ObjUndo());
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(view->ObjRedo());
    EXPECT_EQ(changes, 2);
}

// A drawing past what a block may hold (a picture of 17,000 x 16,000, more
// than one image may take) is still edited: the automatic undo steps it
// cannot store are left out instead of failing the edit, an undo from it
// goes on without its redo step, and a combined save refuses it with
// nothing written.
TEST_F(VectFileValues, ADrawingPastTheBoundIsEditedWithoutTheStepsItCannotStore)
{
    TPxBitmap picture;
    ASSERT_TRUE(picture.Allocate(17000, 16000, px1g));
    auto small = PhotoView();
    TPxVectObject o = *small->ObjectRecord(-1);
    o.Kind = pxvoBox;
    o.Tag = 1;
    small->AddObject(o);
    for (TPxVUndoMode mode : {pxumSeparated, pxumShared}) {
        SCOPED_TRACE(mode == pxumShared ? "shared" : "separated");
        auto view = PhotoView();
        view->ObjUndoMode = mode;
        view->ObjUndoLimit = 5;
        view->GetProc()->SetUndoLimit(5);
        view->ObjAutoUndo = true;
        auto steps = [&] { return mode == pxumShared ? view->GetProc()->GetUndoCount() : view->GetObjUndoCount(); };
        auto addPicture = [&] {
            TPxVectObject b = *view->ObjectRecord(-1);
            b.Kind = pxvoBitmap;
            b.BitmapIndex = -1;
            b.Tag = 2;
            view->SetObjBitmap(view->AddObject(b), &picture);
        };
        view->AddObject(o);
        view->SaveObjUndoAuto();
        ASSERT_EQ(steps(), 1);
        addPicture();
        classlib::TMemoryStream s;
        EXPECT_THROW(view->SaveToStreamAll(&s, -1), classlib::EWriteError);
        EXPECT_EQ(s.GetSize(), 0);
        if (mode == pxumSeparated) {
            ASSERT_TRUE(view->ObjUndo());
            EXPECT_EQ(view->GetObjectsCount(), 1);
            EXPECT_EQ(view->GetObjRedoCount(), 0);
            addPicture();
        }
        const int before = steps();
        view->RemoveAllObjects();
        EXPECT_EQ(view->GetObjectsCount(), 0);
        EXPECT_EQ(steps(), before);
        addPicture();
        view->Assign(small.get());
        ASSERT_EQ(view->GetObjectsCount(), 1);
        EXPECT_EQ(view->ObjectRecord(0)->Tag, 1);
        EXPECT_EQ(steps(), before);
    }
}

// Through the processing object too, a drawing past what a block may hold
// is edited without the steps it cannot store: its objects' and combined
// steps are left out, and an undo to a stored step goes on without its redo
// step.
TEST_F(VectFileValues, ADrawingPastTheBoundGetsNoStepOfTheProcessingObject)
{
    TPxBitmap picture;
    ASSERT_TRUE(picture.Allocate(17000, 16000, px1g));
    auto view = PhotoView();
    TImgProc* proc = view->GetProc();
    proc->SetUndoLimit(5);
    TPxVectObject o = *view->ObjectRecord(-1);
    o.Kind = pxvoBox;
    o.Tag = 1;
    view->AddObject(o);
    for (TPxUndoSource source : {pxuObject, pxuObjectsAndLayers}) {
        SCOPED_TRACE(source == pxuObject ? "objects" : "objects and layers");
        proc->ClearAllUndo();
        proc->ClearAllRedo();
        proc->SaveUndo(source);
        ASSERT_EQ(proc->GetUndoCount(), 1);
        TPxVectObject b = *view->ObjectRecord(-1);
        b.Kind = pxvoBitmap;
        b.BitmapIndex = -1;
        b.Tag = 2;
        view->SetObjBitmap(view->AddObject(b), &picture);
        ASSERT_EQ(view->GetObjectsCount(), 2);
        for (TPxUndoSource any : {pxuObject, pxuObjectsAndLayers})
            EXPECT_NO_THROW(proc->SaveUndo(any));
        EXPECT_EQ(proc->GetUndoCount(), 1);
        EXPECT_NO_THROW(proc->Undo(true));
        ASSERT_EQ(view->GetObjectsCount(), 1);
        EXPECT_EQ(view->ObjectRecord(0)->Tag, 1);
        EXPECT_EQ(proc->GetRedoCount(), 0);
    }
}

// Loaded as a file, a drawing is drawn on a canvas of its objects' extent.
// Drawn flat, a canvas larger than an image may be fails as too large; into
// a view, the objects all load over a canvas held to an image's size.
TEST_F(VectFileValues, ACanvasLargerThanAnImageIsHeldUnderAViewAndRefusedFlat)
{
    testsupport::TempDir dir;
    const std::wstring wide = dir.File(L"wide.pxv");
    {
        auto data = Drawing(pxvoBox, RECT{0, 0, 3000000, 0});
        classlib::TFileStream f(wide, classlib::fmCreate);
        f.WriteBuffer(data->GetMemory(), data->GetSize());
    }
    TImgIO flat(nullptr);
    flat.LoadFromFileFormat(wide, ffPXV);
    EXPECT_TRUE(flat.AbortFlag);
    EXPECT_EQ(flat.GetLastFailure(), TPxReadFailure::TooLarge);
    auto view = PhotoView();
    view->GetIO()->LoadFromFileFormat(wide, ffPXV);
    EXPECT_FALSE(view->GetIO()->AbortFlag);
    ASSERT_EQ(view->GetObjectsCount(), 1);
    EXPECT_EQ(view->ObjectRecord(0)->Right, 3000000);
    EXPECT_EQ(view->GetPxBitmap()->GetWidth(), int{1} << 20);
    EXPECT_EQ(view->GetPxBitmap()->GetHeight(), 1);
}

// Many objects read in about sixteen times the time of a sixteenth of them:
// each object read no longer looks at all the others, nor copies them.
TEST_F(VectFileValues, ReadingManyObjectsTakesTimeInProportion)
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

// What a drawing of huge sizes may take against its sane control: twenty
// times the control, and never less than a quarter of a second, since a
// control of under a millisecond is within a few time slices of a busy
// machine (75 ms seen beside four builds). The faults these tests guard
// against took seconds to minutes.
double PacedBound(double Control) { return std::max(20 * Control, 0.25); }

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
        {"a framed bitmap 4 x 10^5 wide, pen 10^7", pxvoBitmap, RECT{-200000, -200000, 200000, 200000},
         RECT{10, 10, 290, 190}, 10000000, 1},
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
        const double bound = PacedBound(control);
        const double took = draw(c, c.Box, c.Scale, 10, bound);
        EXPECT_LE(took, bound) << c.What << ": " << took << " s against " << control << " s";
    }
}

// Sizes the stream keeps whole (pens, fonts, arrow heads, shadows, text
// paths, memo spacing, coordinates) cost a drawing about what sane ones do:
// the drawing holds them to what it can show.
TEST_F(VectFileValues, HugeSizesDrawInAboutTheTimeOfSaneOnes)
{
    auto pen = [](int W) -> TEdit { return [W](TPxVectObject& o) { o.PenWidth = W; }; };
    auto arrows = [](int Size) -> TEdit {
        return [Size](TPxVectObject& o) {
            o.BeginShape = 1;
            o.EndShape = 2;
            o.ShapeWidth = o.ShapeHeight = Size;
        };
    };
    auto shadow = [](double Radius, int Offset) -> TEdit {
        return [Radius, Offset](TPxVectObject& o) { o.Shadow = TPxVSoftShadow{true, Radius, Offset, Offset, 80, classlib::clBlack}; };
    };
    auto halfArc = [](int W) -> TEdit {
        return [W](TPxVectObject& o) {
            o.PenWidth = W;
            o.ArcEnd = 3.141592653589793;
        };
    };
    auto font = [](int Height) { return WithText("Big", [Height](TPxVectObject& o) { o.Font.lfHeight = Height; }); };
    auto path = [](double Reach) {
        return WithText("along", [Reach](TPxVectObject& o) { o.TextPath = {{0, 0}, {Reach, Reach}}; });
    };
    auto spacing = [](double Margin, int Gap) {
        return WithMemo("two\nlines", [Margin, Gap](TPxVectObject& o) {
            o.MemoMargins[1] = Margin;
            o.MemoLineGap = Gap;
            o.MemoLineHeight = Gap;
        });
    };
    const RECT sane{50, 50, 250, 150};
    struct Case {
        const char* What;
        TPxVectObjectKind Kind;
        RECT Box;
        TEdit Edit;
        TEdit Control;
    } const cases[] = {
        {"a box, pen 2^31 - 1", pxvoBox, sane, pen(INT32_MAX), pen(300)},
        {"a polyline, pen 2^31 - 1", pxvoPolyline, sane,
         [](TPxVectObject& o) {
             WithPoints(20, POINT{280, 190})(o);
             o.PenWidth = INT32_MAX;
         },
         [](TPxVectObject& o) {
             WithPoints(20, POINT{280, 190})(o);
             o.PenWidth = 300;
         }},
        {"a ruler, pen 2^31 - 1", pxvoRuler, sane, pen(INT32_MAX), pen(300)},
        {"an ellipse over the int range", pxvoEllipse, RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, pen(3),
         pen(100)},
        {"half an arc over the int range", pxvoArc, RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, halfArc(3),
         halfArc(100)},
        {"a box over the int range", pxvoBox, RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, pen(3), pen(3)},
        {"a line from end to end of the int range", pxvoLine, RECT{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN}, pen(3),
         pen(3)},
        {"arrow heads of 10^8", pxvoLine, sane, arrows(100000000), arrows(20)},
        {"a text 10^6 high", pxvoText, sane, font(1000000), font(60)},
        {"a shadow of blur 10^9 and offsets 2^31 - 1", pxvoBox, sane, shadow(1e9, INT32_MAX), shadow(4.5, 3)},
        {"a text path reaching 10^9 boxes away", pxvoText, sane, path(1e9), path(1)},
        {"a memo of margins 10^9 percent and spacing 2^31 - 1", pxvoMemo, sane, spacing(1e9, INT32_MAX),
         spacing(5, 2)},
    };
    auto draw = [](TPxVectObjectKind Kind, RECT Box, const TEdit& Edit, int Tries, double Bound) {
        auto data = Drawing(Kind, Box, Edit);
        TRead r = Read(*data);
        EXPECT_EQ(r.Failure, TPxReadFailure::None);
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
        const double control = draw(c.Kind, sane, c.Control, 5, 0);
        const double bound = PacedBound(control);
        const double took = draw(c.Kind, c.Box, c.Edit, 10, bound);
        EXPECT_LE(took, bound) << c.What << ": " << took << " s against " << control << " s";
    }
}

// An ellipse or an arc far larger than the surface is drawn from points of
// its own, on the curve where the surface shows it: a circle of radius
// 40,000 whose top touches the middle of the image, and the arcs of its
// upper and lower halves (counter-clockwise from the start to the end).
TEST_F(VectFileValues, CurvesFarLargerThanTheSurfaceFollowTheirCurve)
{
    constexpr int kR = 40000;
    const RECT circle{150 - kR, 100, 150 + kR, 100 + 2 * kR};
    auto arc = [](double From, double To) -> TEdit {
        return [From, To](TPxVectObject& o) {
            o.ArcStart = From;
            o.ArcEnd = To;
        };
    };
    struct Case {
        const char* What;
        TPxVectObjectKind Kind;
        TEdit Edit;
        bool Shown;
    } const cases[] = {
        {"the circle", pxvoEllipse, {}, true},
        {"the upper half", pxvoArc, arc(0, 3.141592653589793), true},
        {"the lower half", pxvoArc, arc(3.141592653589793, 2 * 3.141592653589793), false},
    };
    for (const Case& c : cases) {
        auto data = Drawing(c.Kind, circle, [&c](TPxVectObject& o) {
            o.PenWidth = 3;
            o.PenColor = 0;
            if (c.Edit)
                c.Edit(o);
        });
        TRead r = Read(*data);
        ASSERT_EQ(r.Failure, TPxReadFailure::None) << c.What;
        TPxBitmap image;
        image.Allocate(300, 200, px24RGB);
        image.Fill(0xFFFFFF);
        r.View->DrawObjectsToBitmap(&image, false);
        auto dark = [&](int X, int Y) {
            const TPxRGB p = image.GetPixelRGB(X, Y);
            return p.r < 128 && p.g < 128 && p.b < 128;
        };
        for (int x = 0; x < 300; x += 30) {
            const double dx = x - 150.0;
            const int y = static_cast<int>(std::lround(100 + kR - std::sqrt(double{kR} * kR - dx * dx)));
            EXPECT_EQ(dark(x, y), c.Shown) << c.What << " at x = " << x;
            EXPECT_FALSE(dark(x, y - 6)) << c.What << " at x = " << x;
            EXPECT_FALSE(dark(x, y + 6)) << c.What << " at x = " << x;
        }
    }
}

}  // namespace
