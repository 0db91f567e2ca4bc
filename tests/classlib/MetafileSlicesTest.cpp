// Windows metafiles of no bitmaps converted a slice of records at a time:
// the same records as the drawing converted whole, and what the conversion
// takes of a load's memory.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/ByteOrder.h"
#include "classlib/Metafile.h"
#include "classlib/MetafileConvert.h"
#include "classlib/ScopeGuard.h"
#include "classlib/WinHandles.h"
#include "tests/classlib/GraphicBytes.h"
#include "tests/classlib/MetafileTestFiles.h"
#include "tests/imaging/io/MetafileBytes.h"

using namespace classlib;
using classlibtest::LoadBytes;
using metafiletest::DrawInto;
using metafiletest::RecordWmf;
using metafiletest::StreamOf;
using metafiletest::TCountedMemory;

namespace {

// A placeable WMF of line art recorded with GDI, 2000 x 1000 units, that
// sets what it draws with all along, Rounds times: a pen and a brush made,
// selected and deleted, lines drawn from the current position, a clipping,
// colours, a background mode and text in a saved device context, and
// between them runs of shapes that only draw (lines, polygons, rectangles,
// ellipses, arcs, pies, chords).
std::vector<uint8_t> LineArt(int Rounds)
{
    return RecordWmf(
        [Rounds](HDC dc) {
            ::SetWindowOrgEx(dc, 0, 0, nullptr);
            ::SetWindowExtEx(dc, 2000, 1000, nullptr);
            for (int i = 0; i < Rounds; ++i) {
                HPEN pen = ::CreatePen(PS_SOLID, 1 + i % 3, RGB(i * 7 % 256, i * 13 % 256, 90));
                HBRUSH brush = ::CreateSolidBrush(RGB(200, i * 5 % 256, 40));
                ::SelectObject(dc, pen);
                ::SelectObject(dc, brush);
                ::MoveToEx(dc, i % 2000, 500, nullptr);
                ::LineTo(dc, i * 37 % 2000, 990);
                for (int k = 0; k < 12; ++k) {
                    const int x = (i * 41 + k * 97) % 1900, y = (i * 23 + k * 61) % 900;
                    const POINT line[] = {{x, y}, {x + 50, y + 30}, {x + 20, y + 90}, {x + 70, y + 10}};
                    ::Polyline(dc, line, 4);
                    ::Polygon(dc, line, 3);
                }
                const int x = i * 53 % 1800, y = i * 29 % 800;
                ::Rectangle(dc, x, y, x + 100, y + 80);
                ::Ellipse(dc, x + 10, y + 10, x + 90, y + 70);
                ::Arc(dc, x, y, x + 100, y + 100, x, y, x + 100, y + 50);
                ::Pie(dc, x, y, x + 60, y + 60, x, y, x + 60, y);
                ::Chord(dc, x, y, x + 60, y + 60, x + 60, y, x, y);
                ::SaveDC(dc);
                ::IntersectClipRect(dc, 0, 0, 1000 + i % 900, 1000);
                ::SetTextColor(dc, RGB(0, 0, i % 256));
                ::SetBkMode(dc, i % 2 ? TRANSPARENT : OPAQUE);
                ::TextOutA(dc, x, y + 40, "ab", 2);
                ::RestoreDC(dc, -1);
                ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
                ::SelectObject(dc, ::GetStockObject(WHITE_BRUSH));
                ::DeleteObject(brush);
                ::DeleteObject(pen);
            }
        },
        2000, 1000);
}

// A placeable WMF of Pairs lines, 2000 x 1000 units, each a move and a
// line from it, as a plotter's drawing is (none of them reaching the
// corner where the position starts, so that a slice that lost where it
// was takes that corner into its bounds): now and then a pen selected,
// a comment, a text at a point of its own; and in stretches of lines whose
// text alignment (set in a saved device context, restored after them)
// draws texts at the current position and moves it, two such texts
// between some moves and lines.
std::vector<uint8_t> MovesAndLines(int Pairs)
{
    return RecordWmf(
        [Pairs](HDC dc) {
            ::SetWindowOrgEx(dc, 0, 0, nullptr);
            ::SetWindowExtEx(dc, 2000, 1000, nullptr);
            for (int i = 0; i < Pairs; ++i) {
                if (i % 1000 == 100) {
                    ::SaveDC(dc);
                    ::SetTextAlign(dc, TA_UPDATECP);
                }
                if (i % 1000 == 600) ::RestoreDC(dc, -1);
                const bool updating = i % 1000 >= 100 && i % 1000 < 600;
                ::MoveToEx(dc, 500 + i * 37 % 1500, 300 + i * 11 % 700, nullptr);
                if (updating && i % 3 == 0) {
                    ::TextOutA(dc, 0, 0, "ab", 2);
                    ::TextOutA(dc, 0, 0, "cde", 3);
                }
                ::LineTo(dc, 500 + i * 53 % 1500, 300 + i * 29 % 700);
                if (i % 500 == 0) ::SelectObject(dc, ::GetStockObject(i % 1000 ? WHITE_PEN : BLACK_PEN));
                if (i % 300 == 7) {
                    static const char note[] = "plotter pass";
                    ::Escape(dc, MFCOMMENT, sizeof note, note, nullptr);
                }
                if (i % 400 == 9) ::TextOutA(dc, 500 + i % 1400, 300 + i % 600, "at", 2);
            }
        },
        2000, 1000);
}

// The records of an enhanced metafile without the copies of the Windows
// metafile the converter keeps in comments, its header's bytes and records
// counted again.
std::vector<uint8_t> WithoutWmfCopies(const std::vector<uint8_t>& Emf)
{
    std::vector<uint8_t> out;
    uint32_t records = 0;
    for (size_t at = 0; at + 8 <= Emf.size();) {
        const uint32_t size = classlib::GetLE32(Emf.data() + at + 4);
        const bool copy = classlib::GetLE32(Emf.data() + at) == EMR_GDICOMMENT && size >= 20 &&
                          classlib::GetLE32(Emf.data() + at + 12) == 0x43494447 &&
                          classlib::GetLE32(Emf.data() + at + 16) == 0x80000001;
        if (!copy) {
            out.insert(out.end(), Emf.begin() + at, Emf.begin() + at + size);
            ++records;
        }
        at += size;
    }
    classlib::PutLE32(out.data() + 48, static_cast<uint32_t>(out.size()));
    classlib::PutLE32(out.data() + 52, records);
    return out;
}

std::vector<uint8_t> EmfBits(HENHMETAFILE Handle)
{
    std::vector<uint8_t> bits(::GetEnhMetaFileBits(Handle, 0, nullptr));
    ::GetEnhMetaFileBits(Handle, static_cast<UINT>(bits.size()), bits.data());
    return bits;
}

}  // namespace

// A drawing of no bitmaps converted a slice of records at a time is the
// drawing converted whole, record for record, less the copy of the Windows
// metafile the converter keeps (which shows the slices were made): slices
// of several sizes, so that they begin after records of every kind (that
// make, select and delete objects, set colours, modes and the clipping in a
// saved context, move the current position, or only draw). Slices that
// would replay more records than the drawing holds (of one record each), or
// a drawing of one slice, are converted whole.
TEST(Metafile, ALineDrawingConvertedInSlicesIsTheDrawingConvertedWhole)
{
    const std::vector<uint8_t> wmf = LineArt(120);
    const std::vector<uint8_t> records(wmf.begin() + 22, wmf.end());
    TScreenDC dc;
    const METAFILEPICT pict{MM_ANISOTROPIC, 50800, 25400, nullptr};
    const HENHMETAFILE whole = ::SetWinMetaFileBits(static_cast<UINT>(records.size()), records.data(), dc.Get(), &pict);
    ASSERT_NE(whole, nullptr);
    const std::vector<uint8_t> wholeBits = EmfBits(whole);
    ::DeleteEnhMetaFile(whole);
    const std::vector<uint8_t> expected = WithoutWmfCopies(wholeBits);
    ASSERT_LT(expected.size(), wholeBits.size());
    const uint64_t defaultSlice = WmfSliceBytes;
    const classlib::TOnExit restore([defaultSlice] { WmfSliceBytes = defaultSlice; });
    for (const uint64_t slice : {11000, 12345, 16384, 20000, 33333, 47000}) {
        SCOPED_TRACE(slice);
        WmfSliceBytes = slice;
        TMetafile picture;
        LoadBytes(picture, wmf);
        const std::vector<uint8_t> sliced = EmfBits(picture.GetHandle());
        EXPECT_EQ(sliced.size(), expected.size());
        EXPECT_TRUE(sliced == expected) << "the records differ";
    }
    for (const uint64_t slice : {uint64_t{1}, uint64_t{records.size()}}) {
        SCOPED_TRACE(slice);
        WmfSliceBytes = slice;
        TMetafile picture;
        LoadBytes(picture, wmf);
        EXPECT_TRUE(EmfBits(picture.GetHandle()) == wholeBits);
    }
}

// A drawing of no bitmaps holds no copy of the file's records beside the
// ones it is given, and its conversion takes what each slice needs, not
// what the whole needs: a line drawing of polylines of 24 MB in slices of
// 1 MB (as a drawing of 185 MB is in slices of 8 MB) loads within three
// times its bytes (its records, a slice's conversion, the slices' records
// joined and the system's metafile made of them), which converted whole at
// once would take over ten times, and gives all of it back when let go; a
// block the memory refuses fails the load as over budget.
TEST(Metafile, ALineDrawingIsConvertedWithinThreeTimesItsBytes)
{
    const uint64_t defaultSlice = WmfSliceBytes;
    const classlib::TOnExit restore([defaultSlice] { WmfSliceBytes = defaultSlice; });
    WmfSliceBytes = 1 << 20;
    using namespace mfbytes;
    std::vector<TBytes> lines;
    for (int i = 0; i < 64; ++i) {
        TBytes points = Fields16({100});
        for (int k = 0; k < 100; ++k)
            Append(points, Fields16({(i * 97 + k * 131) % 2000, (i * 53 + k * 89 + k % 7 * 401) % 1000}));
        lines.push_back(WmfRecord(META_POLYLINE, points));
    }
    std::vector<TBytes> records;
    for (size_t size = 0; size < (size_t{24} << 20); size += lines[records.size() % lines.size()].size())
        records.push_back(lines[records.size() % lines.size()]);
    const TBytes wmf = Wmf(records, 0, false, 2000, 1000);
    const int64_t bytes = int64_t(wmf.size());
    {
        TCountedMemory memory(3 * bytes);
        {
            TMetafile picture;
            auto m = StreamOf(wmf);
            ASSERT_NO_THROW(picture.LoadFromStreamFor(m.get(), {0, 0, {}, memory.Pair()}))
                << memory.Peak / 1048576 << " MB taken at most";
            TBitmap drawn;
            EXPECT_EQ(DrawInto(picture, drawn, 400, 200), TMetafile::TDrawOutcome::Whole);
        }
        EXPECT_EQ(memory.Held, 0);
    }
    TCountedMemory tight(3 * bytes / 2);
    TMetafile picture;
    auto m = StreamOf(wmf);
    try {
        picture.LoadFromStreamFor(m.get(), {0, 0, {}, tight.Pair()});
        ADD_FAILURE() << "loaded";
    } catch (const EMetafileRefused& e) {
        EXPECT_EQ(e.Reason, TMetafileRefusal::OverBudget);
    }
    EXPECT_TRUE(picture.GetEmpty());
    EXPECT_EQ(tight.Held, 0);
}

// A drawing of moves and lines sets the current position with every record
// it holds: its slices replay only what its later records are drawn with
// (the position as one move, the texts that move it, no comment), so it is
// converted in slices however many it takes, as the drawing converted
// whole less the converter's copy of the Windows metafile (a text at the
// current position is recorded where the position was).
TEST(Metafile, ADrawingOfMovesAndLinesIsConvertedInSlicesAtAnyLength)
{
    const std::vector<uint8_t> wmf = MovesAndLines(6000);
    const std::vector<uint8_t> records(wmf.begin() + 22, wmf.end());
    TScreenDC dc;
    const METAFILEPICT pict{MM_ANISOTROPIC, 50800, 25400, nullptr};
    const HENHMETAFILE whole = ::SetWinMetaFileBits(static_cast<UINT>(records.size()), records.data(), dc.Get(), &pict);
    ASSERT_NE(whole, nullptr);
    const std::vector<uint8_t> expected = WithoutWmfCopies(EmfBits(whole));
    ::DeleteEnhMetaFile(whole);
    const uint64_t defaultSlice = WmfSliceBytes;
    const classlib::TOnExit restore([defaultSlice] { WmfSliceBytes = defaultSlice; });
    // From four slices on, the records before the slices would replay more
    // than the drawing holds were every move and line replayed.
    for (const uint64_t slices : {4, 9, 25}) {
        SCOPED_TRACE(slices);
        WmfSliceBytes = records.size() / slices;
        TMetafile picture;
        LoadBytes(picture, wmf);
        const std::vector<uint8_t> sliced = EmfBits(picture.GetHandle());
        EXPECT_EQ(sliced.size(), expected.size());
        EXPECT_TRUE(sliced == expected) << "the records differ";
    }
}

namespace {

// What playing a Windows metafile (from its 18-byte header on) on a fresh
// memory device context leaves for the records after it.
struct TLeftBehind {
    POINT Position{};
    UINT Align = 0;
    COLORREF TextColour = 0;
    int BackgroundMode = 0;
    bool operator==(const TLeftBehind& O) const
    {
        return Position.x == O.Position.x && Position.y == O.Position.y && Align == O.Align &&
               TextColour == O.TextColour && BackgroundMode == O.BackgroundMode;
    }
};

TLeftBehind LeftBehind(const std::vector<uint8_t>& Metafile)
{
    TLeftBehind left;
    const HMETAFILE played = ::SetMetaFileBitsEx(static_cast<UINT>(Metafile.size()), Metafile.data());
    HDC dc = ::CreateCompatibleDC(nullptr);
    if (!played || !dc) {
        ADD_FAILURE() << "no metafile or device context";
    } else {
        ::PlayMetaFile(dc, played);
        ::GetCurrentPositionEx(dc, &left.Position);
        left.Align = ::GetTextAlign(dc);
        left.TextColour = ::GetTextColor(dc);
        left.BackgroundMode = ::GetBkMode(dc);
    }
    if (dc) ::DeleteDC(dc);
    if (played) ::DeleteMetaFile(played);
    return left;
}

}  // namespace

// What a slice replays of the records before it leaves what they leave
// for the records after them, wherever the slice begins: after a line
// (the position where it ended), between two texts drawn at the position
// (moved on by the first), inside and after a saved context whose
// alignment draws texts so, after a comment.
TEST(Metafile, AReplayLeavesWhatTheRecordsBeforeItLeave)
{
    const std::vector<uint8_t> wmf = MovesAndLines(1300);
    const std::vector<uint8_t> records(wmf.begin() + 22, wmf.end());
    int compared = 0;
    for (size_t from = 18; from + 6 <= records.size(); from += size_t{GetLE32(records.data() + from)} * 2) {
        if (GetLE16(records.data() + from + 4) == 0) break;
        std::vector<uint8_t> before(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(from));
        before.insert(before.end(), {3, 0, 0, 0, 0, 0});
        PutLE32(before.data() + 6, static_cast<uint32_t>(before.size() / 2));
        const TLeftBehind expected = LeftBehind(before);
        const std::vector<uint8_t> replay = WmfReplayBefore(records, from);
        ASSERT_LT(replay.size(), 400u) << "at " << from;
        ASSERT_TRUE(LeftBehind(replay) == expected)
            << "at " << from << ": position " << expected.Position.x << ", " << expected.Position.y;
        ++compared;
    }
    EXPECT_GT(compared, 2600);
}
