#include "classlib/MetafileConvert.h"

#include <algorithm>
#include <cstring>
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

TWmfConversion ConvertWmf(std::vector<uint8_t> Metafile, const TWmfPicture& Picture, TMetafileBitmapBudget& Budget,
                          HDC Dc, int MmWide, int MmHigh, bool Hold, const TMetafileStop& Stopped)
{
    TWmfConversion c;
    TMetafileLoadMemory* const memory = Budget.Memory;
    // Without a device the bitmaps are only rewritten (for the refusals):
    // held, they are not copied into the records.
    std::vector<TWmfHeldBitmap> held;
    c.Why = WmfBitmapsAsRgb(Metafile, Picture, Budget, Hold ? &held : nullptr, &Stopped, &c.Reduced);
    if (c.Why != TMetafileRefusal::None || !Dc)
        return c;
    METAFILEPICT pict{MM_ANISOTROPIC, MmWide, MmHigh, nullptr};
    // Everything the converter makes while it runs, its own metafile with
    // it, is taken before it starts: kConverterCopies times its input and
    // kResultHalves halves of the most its metafile can be
    // (ConverterResultBound). Once made, the metafile's bytes stay taken
    // with the handle (more taken should it pass the bound, the handle let
    // go when refused) and the rest is given back.
    auto convert = [&] {
        TMetafileHeldBytes working;
        const uint64_t bound = ConverterResultBound(Metafile);
        if (memory && !memory->TakeKept(kConverterCopies * Metafile.size() + bound * kResultHalves / 2, working)) {
            c.Why = TMetafileRefusal::OverBudget;
            return;
        }
        c.Handle = ::SetWinMetaFileBits(static_cast<UINT>(Metafile.size()), Metafile.data(), Dc, &pict);
        if (!c.Handle || !memory)
            return;
        const uint64_t made = ::GetEnhMetaFileBits(c.Handle, 0, nullptr);
        if (!working.Reach(made)) {
            ::DeleteEnhMetaFile(c.Handle);
            c.Handle = nullptr;
            c.Why = TMetafileRefusal::OverBudget;
            return;
        }
        c.HandleBytes = working.Split(made);
    };
    convert();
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
    convert();
    return c;
}

}  // namespace classlib
