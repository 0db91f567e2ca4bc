#include "classlib/MetafileConvert.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "classlib/ByteOrder.h"

namespace classlib {

namespace {

// The fields of EMR_STRETCHDIBITS (record offsets).
constexpr uint32_t kDestX = 24, kSourceX = 32, kBmiOffset = 48, kUsage = 64, kRop = 68, kDestW = 72;
constexpr uint32_t kStretchFixed = 80;
// What the system's converter makes while it runs: copies of the metafile
// it is given (it copies each record, a bitmap several times over) and of
// the metafile it makes. Measured over metafiles of one kind of record
// each: the process grows by no more than 3.5 times the input plus 1.5
// times the result; kConverterCopies (of the input) and kResultHalves (of
// the result) keep a little above that.
constexpr uint64_t kConverterCopies = 4;
constexpr uint64_t kResultHalves = 3;
// What its metafile holds, measured the same way: a header, the Windows
// metafile it read (a comment), and for each record one or a few of its
// own: a text record's at most 6.1 times its bytes (its characters wide,
// with an advance of 4 bytes each), any other's at most 1.9 times (8-byte
// records become 12, 16-bit points 32-bit ones). ConverterResultBound
// counts 6.5 and 2 times.
constexpr uint64_t kResultHead = 1024;

uint64_t ConverterResultBound(const std::vector<uint8_t>& Metafile)
{
    uint64_t bound = kResultHead + Metafile.size();
    size_t at = 18;  // the records follow the header
    while (at + 6 <= Metafile.size()) {
        const uint64_t size = uint64_t{GetLE32(Metafile.data() + at)} * 2;
        if (size < 6 || size > Metafile.size() - at)
            break;
        const uint16_t function = GetLE16(Metafile.data() + at + 4);
        const bool text = function == META_TEXTOUT || function == META_EXTTEXTOUT;
        bound += text ? size * 13 / 2 : size * 2;
        at += static_cast<size_t>(size);
        if (function == 0)
            return bound;
    }
    // Bytes no record walk reaches are counted as records of text.
    return bound + uint64_t(Metafile.size() - std::min(at, Metafile.size())) * 13 / 2;
}
// The comment in which the converter keeps the Windows metafile it read.
constexpr uint32_t kCommentIdent = 0x43494447;  // "GDIC"
constexpr uint32_t kCommentWinMetafile = 0x80000001;

bool EmbeddedWmf(const uint8_t* R, uint32_t Size)
{
    return GetLE32(R) == EMR_GDICOMMENT && Size >= 20 && GetLE32(R + 12) == kCommentIdent &&
           GetLE32(R + 16) == kCommentWinMetafile;
}

// The held bitmap whose placeholder the record R of Size bytes carries at
// Marker (a record offset where kHeldBitmapMarker was found), or -1 when
// the marker is not such a placeholder's.
int64_t PlaceholderAt(const uint8_t* R, uint32_t Size, uint32_t Marker, const std::vector<TWmfHeldBitmap>& Held)
{
    if (GetLE32(R) != EMR_STRETCHDIBITS || Size < kStretchFixed + 44)
        return -1;
    const uint32_t bmi = GetLE32(R + kBmiOffset);
    if (bmi < kStretchFixed || Marker != bmi + 24 || uint64_t{bmi} + 40 > Size || GetLE32(R + kBmiOffset + 4) != 40)
        return -1;
    const uint8_t* h = R + bmi;
    const uint32_t index = GetLE32(h + 28);
    if (GetLE32(h) != 40 || GetLE32(h + 4) != 1 || GetLE32(h + 8) != 1 || GetLE16(h + 14) != 24 ||
        GetLE32(h + 16) != BI_RGB || index >= Held.size() || GetLE32(R + kUsage) != DIB_RGB_COLORS)
        return -1;
    const TWmfHeldBitmap& b = Held[index];
    auto i32 = [&](uint32_t Offset) { return static_cast<int32_t>(GetLE32(R + Offset)); };
    const bool same = i32(kDestX) == b.DestX && i32(kDestX + 4) == b.DestY && i32(kSourceX) == b.SourceX &&
                      i32(kSourceX + 4) == b.SourceY && i32(kSourceX + 8) == b.SourceW &&
                      i32(kSourceX + 12) == b.SourceH && GetLE32(R + kRop) == b.Rop && i32(kDestW) == b.DestW &&
                      i32(kDestW + 4) == b.DestH;
    return same ? int64_t{index} : -1;
}

// Bytes of the rows of the packed bitmap Dib (a 40-byte header, 24 bits),
// or 0 when Dib does not hold them.
uint64_t RowBytes(const std::vector<uint8_t>& Dib)
{
    if (Dib.size() < 40 || GetLE32(Dib.data()) != 40 || GetLE16(Dib.data() + 14) != 24 ||
        GetLE32(Dib.data() + 16) != BI_RGB || GetLE32(Dib.data() + 32) != 0)
        return 0;
    const int64_t w = static_cast<int32_t>(GetLE32(Dib.data() + 4));
    const int64_t h = static_cast<int32_t>(GetLE32(Dib.data() + 8));
    const uint64_t bytes = (static_cast<uint64_t>(w) * 3 + 3) / 4 * 4 * static_cast<uint64_t>(h < 0 ? -h : h);
    return w > 0 && h != 0 && bytes <= Dib.size() - 40 ? bytes : 0;
}

}  // namespace

bool PutHeldBitmaps(std::vector<uint8_t>& Emf, std::vector<TWmfHeldBitmap>& Held, TMetafileLoadMemory* Memory,
                    bool* Refused)
{
    if (Held.empty() || Emf.size() < 88 || GetLE32(Emf.data()) != EMR_HEADER)
        return false;
    // Where each placeholder's record starts (-1: not met yet).
    std::vector<int64_t> found(Held.size(), -1);
    uint64_t bytes = 0, records = 0;
    size_t at = 0;
    while (at < Emf.size()) {
        const uint8_t* r = Emf.data() + at;
        if (Emf.size() - at < 8)
            return false;
        const uint32_t size = GetLE32(r + 4);
        if (size < 8 || size % 4 != 0 || size > Emf.size() - at)
            return false;
        if (!EmbeddedWmf(r, size)) {
            ++records;
            bytes += size;
            // Every marker must be a placeholder's, each met once.
            for (const uint8_t* m = r; (m = static_cast<const uint8_t*>(
                                            std::memchr(m, kHeldBitmapMarker & 0xFF, r + size - m))) != nullptr;
                 ++m) {
                if (m + 4 > r + size || GetLE32(m) != kHeldBitmapMarker)
                    continue;
                const int64_t index = PlaceholderAt(r, size, static_cast<uint32_t>(m - r), Held);
                if (index < 0 || found[index] >= 0)
                    return false;
                found[index] = static_cast<int64_t>(at);
                const uint64_t rows = RowBytes(Held[index].Dib);
                if (rows == 0)
                    return false;
                bytes += kStretchFixed + 40 + rows - size;
            }
        }
        if (GetLE32(r) == EMR_EOF)
            break;
        at += size;
    }
    for (int64_t f : found)
        if (f < 0)
            return false;
    if (bytes > 0xFFFFFFFFull)
        return false;

    std::vector<int64_t> heldAt(Emf.size() / 8 + 1, -1);
    size_t largest = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        heldAt[static_cast<size_t>(found[i]) / 8] = static_cast<int64_t>(i);
        if (Held[i].Dib.size() > Held[largest].Dib.size())
            largest = i;
    }
    // The largest bitmap's buffer becomes the result's: the records before
    // its own are put in front of its rows (in place when it has room), the
    // rest after them, so that its rows are not copied into fresh memory.
    // Each part is made at its size (walked once to measure it), so that
    // what this makes is what the caller may count on: the two parts, and
    // the result when the largest bitmap has too little room.
    std::vector<uint8_t> head, tail;
    for (const bool measure : {true, false}) {
        uint64_t headBytes = 0, tailBytes = 0;
        uint64_t* grows = &headBytes;
        std::vector<uint8_t>* into = &head;
        auto put = [&](const uint8_t* From, uint64_t Count) {
            if (measure)
                *grows += Count;
            else
                into->insert(into->end(), From, From + Count);
        };
        at = 0;
        while (at < Emf.size()) {
            const uint8_t* r = Emf.data() + at;
            const uint32_t size = GetLE32(r + 4);
            const int64_t index = heldAt[at / 8];
            if (index >= 0) {
                const std::vector<uint8_t>& dib = Held[static_cast<size_t>(index)].Dib;
                const uint64_t rows = RowBytes(dib);
                const size_t start = into->size();
                put(r, kStretchFixed);
                if (!measure) {
                    uint8_t* o = into->data() + start;
                    PutLE32(o + 4, static_cast<uint32_t>(kStretchFixed + 40 + rows));
                    PutLE32(o + kBmiOffset, kStretchFixed);
                    PutLE32(o + kBmiOffset + 4, 40);
                    PutLE32(o + kBmiOffset + 8, kStretchFixed + 40);
                    PutLE32(o + kBmiOffset + 12, static_cast<uint32_t>(rows));
                }
                if (static_cast<size_t>(index) == largest) {
                    into = &tail;
                    grows = &tailBytes;
                } else {
                    put(dib.data(), 40 + rows);
                }
            } else if (!EmbeddedWmf(r, size)) {
                put(r, size);
            }
            if (GetLE32(r) == EMR_EOF)
                break;
            at += size;
        }
        if (measure) {
            const uint64_t whole = 40 + RowBytes(Held[largest].Dib) + headBytes + tailBytes;
            const uint64_t moved = Held[largest].Dib.capacity() < whole ? whole : 0;
            if (Memory && !Memory->Take(headBytes + tailBytes + moved)) {
                if (Refused)
                    *Refused = true;
                return false;
            }
            head.reserve(static_cast<size_t>(headBytes));
            tail.reserve(static_cast<size_t>(tailBytes));
        }
    }
    std::vector<uint8_t> out;
    out.swap(Held[largest].Dib);
    out.resize(static_cast<size_t>(40 + RowBytes(out)));
    out.reserve(out.size() + head.size() + tail.size());
    out.insert(out.begin(), head.begin(), head.end());
    out.insert(out.end(), tail.begin(), tail.end());
    PutLE32(out.data() + 48, static_cast<uint32_t>(out.size()));
    PutLE32(out.data() + 52, static_cast<uint32_t>(records));
    Emf.swap(out);
    for (TWmfHeldBitmap& b : Held)
        std::vector<uint8_t>().swap(b.Dib);
    return true;
}

bool RestoreHeldBitmaps(std::vector<uint8_t>& Metafile, const std::vector<TWmfHeldBitmap>& Held)
{
    constexpr size_t kHeader = 18;
    if (Metafile.size() < kHeader)
        return false;
    // The result at its most: the records and every bitmap held (each with
    // a pad byte), made once.
    uint64_t most = Metafile.size();
    for (const TWmfHeldBitmap& b : Held)
        most += b.Dib.size() + 1;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(most));
    out.assign(Metafile.begin(), Metafile.begin() + kHeader);
    size_t at = kHeader;
    while (at < Metafile.size()) {
        const uint8_t* r = Metafile.data() + at;
        const uint64_t left = Metafile.size() - at;
        const uint64_t size = left >= 6 ? uint64_t{GetLE32(r)} * 2 : 0;
        if (size < 6 || size > left) {
            out.insert(out.end(), r, r + left);
            break;
        }
        uint64_t dib = 0;
        switch (GetLE16(r + 4)) {
        case META_DIBSTRETCHBLT: dib = 26; break;
        case META_STRETCHDIB: dib = 28; break;
        case META_DIBBITBLT: dib = 22; break;
        default: break;
        }
        if (dib != 0 && size >= dib + 44 && GetLE32(r + dib) == 40 && GetLE32(r + dib + 24) == kHeldBitmapMarker) {
            const uint32_t index = GetLE32(r + dib + 28);
            if (index >= Held.size())
                return false;
            const size_t start = out.size();
            out.insert(out.end(), r, r + dib);
            out.insert(out.end(), Held[index].Dib.begin(), Held[index].Dib.end());
            if (out.size() % 2 != 0)
                out.push_back(0);
            PutLE32(out.data() + start, static_cast<uint32_t>((out.size() - start) / 2));
        } else {
            out.insert(out.end(), r, r + size);
        }
        at += static_cast<size_t>(size);
        if (GetLE16(r + 4) == 0) {
            out.insert(out.end(), Metafile.begin() + static_cast<std::ptrdiff_t>(at), Metafile.end());
            break;
        }
    }
    PutLE32(out.data() + 6, static_cast<uint32_t>(out.size() / 2));
    Metafile.swap(out);
    return true;
}

namespace {

// Converts Metafile for Dc at Pict into C (its handle and the bytes the
// handle holds of Memory). Everything the converter makes while it runs,
// its own metafile with it, is taken from Memory (when given) before it
// starts: kConverterCopies times its input and kResultHalves halves of the
// most its metafile can be (ConverterResultBound). Once made, the
// metafile's bytes stay taken with the handle (more taken should it pass
// the bound, the handle let go when refused) and the rest is given back.
void ConvertWhole(const std::vector<uint8_t>& Metafile, HDC Dc, const METAFILEPICT& Pict,
                  TMetafileLoadMemory* Memory, TWmfConversion& C)
{
    TMetafileHeldBytes working;
    const uint64_t bound = ConverterResultBound(Metafile);
    if (Memory && !Memory->TakeKept(kConverterCopies * Metafile.size() + bound * kResultHalves / 2, working)) {
        C.Why = TMetafileRefusal::OverBudget;
        return;
    }
    C.Handle = ::SetWinMetaFileBits(static_cast<UINT>(Metafile.size()), Metafile.data(), Dc, &Pict);
    if (!C.Handle || !Memory)
        return;
    const uint64_t made = ::GetEnhMetaFileBits(C.Handle, 0, nullptr);
    if (!working.Reach(made)) {
        ::DeleteEnhMetaFile(C.Handle);
        C.Handle = nullptr;
        C.Why = TMetafileRefusal::OverBudget;
        return;
    }
    C.HandleBytes = working.Split(made);
}

// ---- a drawing of no bitmaps converted a slice of its records at a time
//
// What the converter makes grows with its input (several copies of it,
// and of what it makes), so a large drawing is converted in slices of
// records, each slice with the records before it that set what the
// records after it are drawn with (objects, colours, modes, mapping,
// clipping, position: TReplay), and the
// records each slice's own records became are joined into one enhanced
// metafile: the one the converter makes of the whole, less the copy of the
// Windows metafile it keeps in a comment. Each slice's own records are
// found between two markers put around them (a saved and at once restored
// device context, which changes nothing and is written through as it is):
// what the converter writes before the first (its opening records, and
// those of the records replayed) is taken from the first slice only, and
// what it writes after the second (its closing records) from the last.
// A slice whose markers are not found as put, or whose header differs from
// the others' in more than its bounds, sizes and handles, sends the
// drawing to the converter whole.

// Records that only draw with what is set before them, changing nothing a
// later record is drawn with (not even the current position).
bool OnlyDraws(uint16_t Function)
{
    switch (Function) {
    case META_POLYLINE: case META_POLYGON: case META_POLYPOLYGON: case META_RECTANGLE: case META_ROUNDRECT:
    case META_ELLIPSE: case META_ARC: case META_PIE: case META_CHORD: case META_SETPIXEL: case META_PATBLT:
        return true;
    default: return false;
    }
}

constexpr size_t kWmfHeader = 18;
// The marker's two records: META_SAVEDC, then META_RESTOREDC of -1.
constexpr uint8_t kMarker[] = {3, 0, 0, 0, 0x1E, 0, 4, 0, 0, 0, 0x27, 0x01, 0xFF, 0xFF};

// What a slice replays of the records before it: every record but those
// that only draw (OnlyDraws), and of the rest
// - the records that set the current position (a move, a line drawn from
//   it) as one move to where the last of them left it, with the texts
//   after it that may move the position on (their alignment asks for the
//   position to be updated, or is not known for sure: a restore this
//   cannot follow), whole, since how far a text moves it depends on how it
//   is drawn; the next move makes all of them needless, so they are put
//   only before the next record kept (the position is saved and restored
//   with the device context: their order among the kept records stays);
// - no other text, and no comment.
// So a drawing that sets the position with every record replays a few
// bytes per slice, not the whole drawing before the slice. The records
// must be passed as they follow each other in one block of memory.
class TReplay {
public:
    // Passes the record R of Size bytes; Keep(Bytes, Count) gets the bytes
    // the replay keeps of the records passed so far, in order.
    template <class TKeep> void Pass(const uint8_t* R, uint64_t Size, TKeep&& Keep)
    {
        const uint16_t function = GetLE16(R + 4);
        const bool text = function == META_TEXTOUT || function == META_EXTTEXTOUT;
        if (OnlyDraws(function) || (function == META_ESCAPE && Size >= 8 && GetLE16(R + 6) == MFCOMMENT) ||
            (text && align_ && !(*align_ & TA_UPDATECP))) {
            // Nothing a later record depends on.
        } else if ((function == META_MOVETO || function == META_LINETO) && Size >= kMoveBytes) {
            std::memcpy(move_ + 6, R + 6, 4);
            moved_ = true;
            texts_ = nullptr;
            textBytes_ = 0;
        } else if (text) {
            if (!texts_)
                texts_ = R;
            textBytes_ += Size;
        } else {
            Flush(Keep);
            Keep(R, Size);
            bytes_ += Size;
            Follow(function, R, Size);
        }
        end_ = R + Size;
    }
    // Keeps what the position waits for: the last move and the texts after
    // it (before a record kept, and where the slice begins).
    template <class TKeep> void Flush(TKeep&& Keep)
    {
        if (moved_)
            Keep(move_, kMoveBytes);
        for (const uint8_t* r = texts_; r && r < end_; r += uint64_t{GetLE32(r)} * 2)
            if (GetLE16(r + 4) == META_TEXTOUT || GetLE16(r + 4) == META_EXTTEXTOUT)
                Keep(r, uint64_t{GetLE32(r)} * 2);
        bytes_ += (moved_ ? kMoveBytes : 0) + textBytes_;
        moved_ = false;
        texts_ = nullptr;
        textBytes_ = 0;
    }
    // The bytes kept of the records passed so far.
    uint64_t Bytes() const { return bytes_ + (moved_ ? kMoveBytes : 0) + textBytes_; }

private:
    static constexpr uint64_t kMoveBytes = 10;

    // The text alignment after the kept record R (function Function, Size
    // bytes): set, saved with the device context and restored with it.
    void Follow(uint16_t Function, const uint8_t* R, uint64_t Size)
    {
        switch (Function) {
        case META_SETTEXTALIGN:
            align_ = Size >= 8 && !lost_ ? std::optional<uint16_t>(GetLE16(R + 6)) : std::nullopt;
            break;
        case META_SAVEDC: saved_.push_back(align_); break;
        case META_RESTOREDC: {
            const int64_t n = Size >= 8 ? static_cast<int16_t>(GetLE16(R + 6)) : 0;
            const int64_t depth = static_cast<int64_t>(saved_.size());
            const int64_t to = n < 0 ? depth + n : n - 1;  // the state restored
            if (n == 0 || to < 0 || to >= depth) {
                lost_ = true;
                align_.reset();
                break;
            }
            align_ = lost_ ? std::nullopt : saved_[static_cast<size_t>(to)];
            saved_.resize(static_cast<size_t>(to));
            break;
        }
        default: break;
        }
    }

    uint64_t bytes_ = 0;
    // The move the position waits for (a META_MOVETO of 5 words), and the
    // first text after it (or after the last record kept) and their bytes.
    uint8_t move_[kMoveBytes] = {5, 0, 0, 0, 0x14, 0x02, 0, 0, 0, 0};
    bool moved_ = false;
    const uint8_t* texts_ = nullptr;
    uint64_t textBytes_ = 0;
    const uint8_t* end_ = nullptr;  // the end of the last record passed
    // The text alignment (none: not known), the ones saved with the device
    // context, and whether a restore was met that this does not follow.
    std::optional<uint16_t> align_ = uint16_t{TA_NOUPDATECP};
    std::vector<std::optional<uint16_t>> saved_;
    bool lost_ = false;
};

// Where each slice of Metafile's records begins, and where its end record
// is. False when it is converted whole: one slice would do, a record pair
// of its own reads as the marker, or the records replayed before the
// slices (TReplay) would cost more than the drawing itself.
bool PlanSlices(const std::vector<uint8_t>& Metafile, uint64_t SliceBytes, std::vector<size_t>& Starts,
                size_t& End)
{
    Starts = {kWmfHeader};
    TReplay replay;
    uint64_t replayed = 0;
    for (size_t at = kWmfHeader; at + 6 <= Metafile.size();) {
        const uint8_t* r = Metafile.data() + at;
        const uint64_t size = uint64_t{GetLE32(r)} * 2;
        if (size < 6 || size > Metafile.size() - at)
            return false;
        const uint16_t function = GetLE16(r + 4);
        if (function == 0) {
            End = at;
            return Starts.size() > 1 && replayed <= Metafile.size();
        }
        if (at + size + 8 <= Metafile.size() && std::memcmp(r, kMarker, 6) == 0 &&
            std::memcmp(r + 6, kMarker + 6, 8) == 0)
            return false;
        if (at - Starts.back() >= SliceBytes) {
            Starts.push_back(at);
            replayed += replay.Bytes();
        }
        replay.Pass(r, size, [](const uint8_t*, uint64_t) {});
        at += static_cast<size_t>(size);
    }
    return false;
}

// Makes Slice (its storage reused from slice to slice, Held holding it)
// the Windows metafile of one slice: Metafile's header, what the slice
// replays of its records before From (TReplay), the marker, its records
// from From to To, the marker again and an end record. False when Held
// cannot have its storage.
bool SliceMetafile(const std::vector<uint8_t>& Metafile, size_t From, size_t To, std::vector<uint8_t>& Slice,
                   TMetafileHeldBytes& Held)
{
    // Replays the records before From into Keep.
    auto replay = [&Metafile, From](auto&& Keep) {
        TReplay walk;
        for (size_t at = kWmfHeader; at < From; at += size_t{GetLE32(Metafile.data() + at)} * 2)
            walk.Pass(Metafile.data() + at, uint64_t{GetLE32(Metafile.data() + at)} * 2, Keep);
        walk.Flush(Keep);
    };
    uint64_t bytes = kWmfHeader + (To - From) + 2 * sizeof kMarker + 6;
    replay([&bytes](const uint8_t*, uint64_t Count) { bytes += Count; });
    Slice.clear();
    if (!TMetafileLoadMemory::Grow(Slice, bytes, Held))
        return false;
    Slice.assign(Metafile.begin(), Metafile.begin() + kWmfHeader);
    replay([&Slice](const uint8_t* Bytes, uint64_t Count) { Slice.insert(Slice.end(), Bytes, Bytes + Count); });
    Slice.insert(Slice.end(), kMarker, kMarker + sizeof kMarker);
    Slice.insert(Slice.end(), Metafile.begin() + From, Metafile.begin() + To);
    Slice.insert(Slice.end(), kMarker, kMarker + sizeof kMarker);
    static constexpr uint8_t kEnd[] = {3, 0, 0, 0, 0, 0};
    Slice.insert(Slice.end(), kEnd, kEnd + sizeof kEnd);
    PutLE32(Slice.data() + 6, static_cast<uint32_t>(Slice.size() / 2));
    // Its largest record is one of the drawing's, or a marker's.
    if (GetLE32(Slice.data() + 12) != 0)
        PutLE32(Slice.data() + 12, std::max<uint32_t>(GetLE32(Slice.data() + 12), 4));
    return true;
}

// Whether the headers A and B (Size bytes each) of two slices of one
// drawing agree in all but the fields that differ between slices: the
// bounds, the bytes, records and handles, and the palette's entries.
bool SameHeader(const uint8_t* A, const uint8_t* B, uint32_t Size)
{
    auto same = [&](uint32_t From, uint32_t To) { return std::memcmp(A + From, B + From, To - From) == 0; };
    return same(0, 8) && same(24, 48) && same(60, 68) && same(72, Size);
}

// The records a slice's conversion Emf (a whole enhanced metafile) adds to
// the drawing: Head (the opening ones, before the first marker, less the
// converter's copy of its input), Own (between the markers) and Tail (the
// closing ones after the second marker, the end record with them). False
// when the markers are not there exactly twice, a record leaves the data,
// or a record after the first marker is the converter's copy of its input.
struct TSliceRecords {
    size_t HeadRecords = 0, OwnRecords = 0, TailRecords = 0;
    std::vector<std::pair<size_t, size_t>> Head;  // ranges (from, to) of Emf
    size_t OwnFrom = 0, OwnTo = 0, TailFrom = 0, TailTo = 0;
};

bool FindSliceRecords(const std::vector<uint8_t>& Emf, TSliceRecords& Out)
{
    std::vector<size_t> markers;
    bool sawEnd = false;
    size_t at = GetLE32(Emf.data() + 4);
    while (at < Emf.size()) {
        if (Emf.size() - at < 8)
            return false;
        const uint8_t* r = Emf.data() + at;
        const uint32_t size = GetLE32(r + 4);
        if (size < 8 || size % 4 != 0 || size > Emf.size() - at)
            return false;
        if (GetLE32(r) == EMR_SAVEDC && size == 8 && Emf.size() - at >= 20 && GetLE32(r + 8) == EMR_RESTOREDC &&
            GetLE32(r + 12) == 12 && static_cast<int32_t>(GetLE32(r + 16)) == -1) {
            markers.push_back(at);
            if (markers.size() == 1)
                Out.OwnFrom = at + 20;
            else
                Out.OwnTo = at, Out.TailFrom = at + 20;
            at += 20;
            continue;
        }
        if (markers.empty()) {
            if (!EmbeddedWmf(r, size)) {
                Out.Head.push_back({at, at + size});
                ++Out.HeadRecords;
            }
        } else if (EmbeddedWmf(r, size)) {
            return false;
        } else {
            ++(markers.size() == 1 ? Out.OwnRecords : Out.TailRecords);
        }
        at += size;
        if (GetLE32(r) == EMR_EOF) {
            sawEnd = true;
            break;
        }
    }
    Out.TailTo = at;
    return markers.size() == 2 && sawEnd;
}

// Joins Part's bounds into Bounds (left, top, right, bottom, inclusive; a
// right left of the left or a bottom above the top holds nothing).
void JoinBounds(uint8_t* Bounds, const uint8_t* Part)
{
    auto at = [](const uint8_t* B, int I) { return static_cast<int32_t>(GetLE32(B + 4 * I)); };
    if (at(Part, 2) < at(Part, 0) || at(Part, 3) < at(Part, 1))
        return;
    if (at(Bounds, 2) < at(Bounds, 0) || at(Bounds, 3) < at(Bounds, 1)) {
        std::memcpy(Bounds, Part, 16);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const int32_t v = i < 2 ? std::min(at(Bounds, i), at(Part, i)) : std::max(at(Bounds, i), at(Part, i));
        PutLE32(Bounds + 4 * i, static_cast<uint32_t>(v));
    }
}

// What converting in slices came to.
enum class TSliced { Made, Whole, Refused };

// Appends Count bytes at From to Joined, growing it (with Held) when it
// has no room; false when Held cannot have the room.
bool Append(std::vector<uint8_t>& Joined, TMetafileHeldBytes& Held, const uint8_t* From, uint64_t Count)
{
    if (!TMetafileLoadMemory::Grow(Joined, Count, Held))
        return false;
    Joined.insert(Joined.end(), From, From + Count);
    return true;
}

// Converts Metafile (of no bitmaps, planned by PlanSlices) a slice at a
// time into C, as described above. Whole: the drawing is to be converted
// whole (nothing is held of it then). Made: C holds the handle; Metafile
// was freed on the way (and what it held of Memory, MetafileHeld, given
// back). Refused: C says why (Memory refused a block, Stopped answered
// true before a slice), or the system made no metafile of the joined
// records.
//
// The joined records are made room for once the first slice shows what
// its records became (its share of the drawing's records, and a little
// more), so that they are seldom moved; the storage of a slice and of what
// it became is kept for the next slice.
TSliced ConvertInSlices(std::vector<uint8_t>& Metafile, const std::vector<size_t>& Starts, size_t End, HDC Dc,
                        const METAFILEPICT& Pict, TMetafileLoadMemory* Memory, TMetafileHeldBytes* MetafileHeld,
                        const TMetafileStop& Stopped, TWmfConversion& C)
{
    const std::shared_ptr<const TMetafileMemory> pair = Memory ? Memory->Memory() : nullptr;
    // Each block's holder first, so that what it holds goes back after the
    // block is freed.
    TMetafileHeldBytes joinedHeld(pair), sliceHeld(pair), emfHeld(pair);
    std::vector<uint8_t> joined, slice, emf;
    auto refused = [&C](TMetafileRefusal Why) {
        C.Why = Why;
        return TSliced::Refused;
    };
    uint64_t records = 0;
    uint16_t handles = 0;
    uint32_t headerSize = 0;
    for (size_t k = 0; k < Starts.size(); ++k) {
        if (Stopped && Stopped())
            return refused(TMetafileRefusal::Stopped);
        const size_t to = k + 1 < Starts.size() ? Starts[k + 1] : End;
        if (!SliceMetafile(Metafile, Starts[k], to, slice, sliceHeld))
            return refused(TMetafileRefusal::OverBudget);
        TWmfConversion one;
        ConvertWhole(slice, Dc, Pict, Memory, one);
        if (!one.Handle)
            return one.Why == TMetafileRefusal::OverBudget ? refused(one.Why) : TSliced::Whole;
        // The slice's records, read out of the system's metafile, which
        // then goes.
        const UINT bytes = ::GetEnhMetaFileBits(one.Handle, 0, nullptr);
        emf.clear();
        const bool room = TMetafileLoadMemory::Grow(emf, bytes, emfHeld);
        if (room) {
            emf.resize(bytes);
            if (::GetEnhMetaFileBits(one.Handle, bytes, emf.data()) != bytes)
                emf.clear();
        }
        ::DeleteEnhMetaFile(one.Handle);
        one.HandleBytes.Clear();
        if (!room)
            return refused(TMetafileRefusal::OverBudget);
        TSliceRecords found;
        const uint32_t size = emf.size() >= 88 ? GetLE32(emf.data() + 4) : 0;
        if (size < 88 || size > emf.size() || !FindSliceRecords(emf, found))
            return TSliced::Whole;
        if (k == 0) {
            // Room for the header, the opening records and the drawing's
            // records at the first slice's rate, an eighth more.
            headerSize = size;
            uint64_t head = size;
            for (const auto& [from, to] : found.Head) head += to - from;
            const double rate = double(found.OwnTo - found.OwnFrom) / double(to - Starts[k]);
            const uint64_t expected = head + uint64_t(rate * double(End - Starts[k]) * 9 / 8) + 4096;
            if (!TMetafileLoadMemory::Grow(joined, expected, joinedHeld))
                return refused(TMetafileRefusal::OverBudget);
            joined.assign(emf.begin(), emf.begin() + size);
            for (const auto& [from, to] : found.Head)
                joined.insert(joined.end(), emf.begin() + from, emf.begin() + to);
            records += 1 + found.HeadRecords;
        } else if (size != headerSize || !SameHeader(joined.data(), emf.data(), size)) {
            return TSliced::Whole;
        }
        JoinBounds(joined.data() + 8, emf.data() + 8);
        handles = std::max<uint16_t>(handles, GetLE16(emf.data() + 56));
        // The palette's entries are the last slice's, whose closing
        // records hold them.
        PutLE32(joined.data() + 68, GetLE32(emf.data() + 68));
        if (!Append(joined, joinedHeld, emf.data() + found.OwnFrom, found.OwnTo - found.OwnFrom))
            return refused(TMetafileRefusal::OverBudget);
        records += found.OwnRecords;
        if (k + 1 == Starts.size()) {
            if (!Append(joined, joinedHeld, emf.data() + found.TailFrom, found.TailTo - found.TailFrom))
                return refused(TMetafileRefusal::OverBudget);
            records += found.TailRecords;
        }
    }
    // The drawing's own records, the last slice and what it became are not
    // needed any more: they go before the system's metafile is made.
    std::vector<uint8_t>().swap(Metafile);
    if (MetafileHeld)
        MetafileHeld->Clear();
    std::vector<uint8_t>().swap(slice);
    sliceHeld.Clear();
    std::vector<uint8_t>().swap(emf);
    emfHeld.Clear();
    if (joined.size() > 0xFFFFFFFFull)
        return refused(TMetafileRefusal::OverBudget);
    PutLE32(joined.data() + 48, static_cast<uint32_t>(joined.size()));
    PutLE32(joined.data() + 52, static_cast<uint32_t>(records));
    PutLE16(joined.data() + 56, handles);
    TMetafileHeldBytes kept;
    if (Memory && !Memory->TakeKept(joined.size(), kept))
        return refused(TMetafileRefusal::OverBudget);
    C.Handle = ::SetEnhMetaFileBits(static_cast<UINT>(joined.size()), joined.data());
    if (!C.Handle)
        return TSliced::Refused;
    C.HandleBytes = std::move(kept);
    return TSliced::Made;
}

}  // namespace

uint64_t WmfSliceBytes = uint64_t{8} << 20;

std::vector<uint8_t> WmfReplayBefore(const std::vector<uint8_t>& Metafile, size_t From)
{
    std::vector<uint8_t> replay;
    TMetafileHeldBytes held;
    SliceMetafile(Metafile, From, From, replay, held);
    return replay;
}

TWmfConversion ConvertWmf(std::vector<uint8_t> Metafile, const TWmfPicture& Picture, TMetafileBitmapBudget& Budget,
                          HDC Dc, int MmWide, int MmHigh, bool Hold, const TMetafileStop& Stopped,
                          TMetafileHeldBytes* MetafileHeld)
{
    TWmfConversion c;
    TMetafileLoadMemory* const memory = Budget.Memory;
    const bool bitmaps = WmfCarriesBitmaps(Metafile.data(), Metafile.size());
    // Without a device the bitmaps are only rewritten (for the refusals):
    // held, they are not copied into the records.
    std::vector<TWmfHeldBitmap> held;
    c.Why = WmfBitmapsAsRgb(Metafile, Picture, Budget, Hold ? &held : nullptr, &Stopped, &c.Reduced);
    if (c.Why != TMetafileRefusal::None || !Dc)
        return c;
    METAFILEPICT pict{MM_ANISOTROPIC, MmWide, MmHigh, nullptr};
    std::vector<size_t> starts;
    size_t end = 0;
    if (!bitmaps && PlanSlices(Metafile, WmfSliceBytes, starts, end)) {
        switch (ConvertInSlices(Metafile, starts, end, Dc, pict, memory, MetafileHeld, Stopped, c)) {
        case TSliced::Made:
        case TSliced::Refused: return c;
        case TSliced::Whole: break;
        }
    }
    ConvertWhole(Metafile, Dc, pict, memory, c);
    if (!c.Handle || held.empty())
        return c;
    const UINT bytes = ::GetEnhMetaFileBits(c.Handle, 0, nullptr);
    if (memory && !memory->Take(bytes)) {
        ::DeleteEnhMetaFile(c.Handle);
        c.Handle = nullptr;
        c.Why = TMetafileRefusal::OverBudget;
        return c;
    }
    std::vector<uint8_t> emf(bytes);
    bool refused = false;
    if (!emf.empty() && ::GetEnhMetaFileBits(c.Handle, static_cast<UINT>(emf.size()), emf.data()) == emf.size() &&
        PutHeldBitmaps(emf, held, memory, &refused)) {
        ::DeleteEnhMetaFile(c.Handle);
        c.Handle = nullptr;
        TMetafileHeldBytes kept;
        if (memory && !memory->TakeKept(emf.size(), kept)) {
            c.Why = TMetafileRefusal::OverBudget;
            return c;
        }
        c.Handle = ::SetEnhMetaFileBits(static_cast<UINT>(emf.size()), emf.data());
        c.HandleBytes = std::move(kept);
        c.BitmapsHeld = c.Handle != nullptr;
        return c;
    }
    // The converter's records could not be matched up with the bitmaps:
    // it gets them.
    ::DeleteEnhMetaFile(c.Handle);
    c.Handle = nullptr;
    c.HandleBytes.Clear();
    uint64_t restored = Metafile.size();
    for (const TWmfHeldBitmap& b : held)
        restored += b.Dib.size() + 1;
    if (refused || (memory && !memory->Take(restored))) {
        c.Why = TMetafileRefusal::OverBudget;
        return c;
    }
    if (!RestoreHeldBitmaps(Metafile, held))
        return c;
    ConvertWhole(Metafile, Dc, pict, memory, c);
    return c;
}

}  // namespace classlib
