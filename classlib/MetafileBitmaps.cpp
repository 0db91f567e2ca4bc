#include "classlib/MetafileBitmaps.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "classlib/ByteOrder.h"

namespace classlib {

namespace {

constexpr size_t kHeaderBytes = 18;
// Compressions the system's headers do not name.
constexpr uint32_t kAlphaBitfields = 6;
// Bits that are the device palette's indices, without a colour table.
constexpr uint32_t kPalIndices = 2;

// A colour as rows of 24 bits hold it.
struct TBgr {
    uint8_t B = 0, G = 0, R = 0;
};

using TPalette = std::vector<TBgr>;

// ---- palettes

// The object table as the records fill it (each object takes the lowest
// free entry) and the palette selected at each record, for bitmaps whose
// colours are indices into it. The system's default palette is selected
// until a record selects another; the records that change a palette change
// the selected one.
class TPalettes {
public:
    explicit TPalettes(uint16_t Objects) : slots_(Objects)
    {
        PALETTEENTRY entries[20] = {};
        const UINT n = ::GetPaletteEntries(static_cast<HPALETTE>(::GetStockObject(DEFAULT_PALETTE)), 0, 20, entries);
        for (UINT i = 0; i < n; ++i)
            default_.push_back({entries[i].peBlue, entries[i].peGreen, entries[i].peRed});
    }

    // Follows the record R of Size bytes (its header included).
    void Follow(const uint8_t* R, uint64_t Size)
    {
        auto word = [&](uint64_t Offset) -> uint32_t { return Offset + 2 <= Size ? GetLE16(R + Offset) : 0; };
        auto entries = [&](uint64_t Start, uint64_t Count, TPalette& Into) {
            for (uint64_t i = 0; i < Count && 10 + 4 * i + 3 <= Size; ++i)
                if (Start + i < Into.size())
                    Into[Start + i] = {R[10 + 4 * i + 2], R[10 + 4 * i + 1], R[10 + 4 * i]};
        };
        switch (GetLE16(R + 4)) {
        case META_CREATEPALETTE: {
            TPalette palette(word(8));
            entries(0, word(8), palette);
            Add(&palette);
            break;
        }
        case META_CREATEPENINDIRECT: case META_CREATEFONTINDIRECT: case META_CREATEBRUSHINDIRECT:
        case META_CREATEPATTERNBRUSH: case META_DIBCREATEPATTERNBRUSH: case META_CREATEREGION:
            Add(nullptr);
            break;
        case META_DELETEOBJECT:
            if (word(6) < slots_.size()) {
                slots_[word(6)] = TSlot{};
                if (selected_ == static_cast<int>(word(6)))
                    selected_ = -1;
            }
            break;
        case META_SELECTPALETTE:
            if (word(6) < slots_.size() && slots_[word(6)].Palette)
                selected_ = static_cast<int>(word(6));
            break;
        case META_SETPALENTRIES: case META_ANIMATEPALETTE:
            if (selected_ >= 0)
                entries(word(6), word(8), slots_[selected_].Entries);
            break;
        case META_RESIZEPALETTE:
            if (selected_ >= 0)
                slots_[selected_].Entries.resize(word(6));
            break;
        default: break;
        }
    }

    const TPalette& Selected() const { return selected_ >= 0 ? slots_[selected_].Entries : default_; }

private:
    struct TSlot {
        bool Used = false;
        bool Palette = false;
        TPalette Entries;
    };

    void Add(TPalette* Palette)
    {
        for (TSlot& slot : slots_)
            if (!slot.Used) {
                slot.Used = true;
                slot.Palette = Palette != nullptr;
                if (Palette)
                    slot.Entries = std::move(*Palette);
                return;
            }
    }

    std::vector<TSlot> slots_;
    int selected_ = -1;
    TPalette default_;
};

// ---- decoding

// A packed bitmap as its header describes it.
struct TSource {
    int64_t Width = 0, Height = 0;  // Height < 0: top-down
    uint64_t Rows = 0;
    uint32_t Depth = 0, Compression = BI_RGB;
    int32_t XPels = 0, YPels = 0;
    uint32_t Masks[3] = {};
    std::array<TBgr, 256> Colours{};  // for 8 bits or fewer
    const uint8_t* Bits = nullptr;
    uint64_t BitsBytes = 0;
    bool AsIs = false;  // already rows of 24 bits, usage DIB_RGB_COLORS, no table
};

// Reads the bitmap at P of Bytes bytes with the colour usage Usage; false
// for one that cannot be drawn as rows of colour.
bool ReadSource(const uint8_t* P, uint64_t Bytes, uint32_t Usage, const TPalette& Selected, TSource& S)
{
    if (Bytes < 12 || (Usage != DIB_RGB_COLORS && Usage != DIB_PAL_COLORS))
        return false;
    const uint32_t size = GetLE32(P);
    uint32_t used = 0;
    uint64_t entry = Usage == DIB_PAL_COLORS ? 2 : 4;
    if (size == 12) {
        S.Width = GetLE16(P + 4);
        S.Height = GetLE16(P + 6);
        S.Depth = GetLE16(P + 10);
        if (Usage == DIB_RGB_COLORS)
            entry = 3;
    } else if (size >= 40 && size <= Bytes) {
        S.Width = static_cast<int32_t>(GetLE32(P + 4));
        S.Height = static_cast<int32_t>(GetLE32(P + 8));
        S.Depth = GetLE16(P + 14);
        S.Compression = GetLE32(P + 16);
        S.XPels = static_cast<int32_t>(GetLE32(P + 24));
        S.YPels = static_cast<int32_t>(GetLE32(P + 28));
        used = GetLE32(P + 32);
    } else {
        return false;
    }
    S.Rows = static_cast<uint64_t>(S.Height < 0 ? -S.Height : S.Height);
    if (S.Width <= 0 || S.Rows == 0)
        return false;
    const bool rle = S.Compression == BI_RLE8 || S.Compression == BI_RLE4;
    uint64_t masks = 0;
    switch (S.Compression) {
    case BI_RGB:
        if (S.Depth != 1 && S.Depth != 4 && S.Depth != 8 && S.Depth != 16 && S.Depth != 24 && S.Depth != 32)
            return false;
        if (S.Depth == 16) {
            S.Masks[0] = 0x7C00;
            S.Masks[1] = 0x03E0;
            S.Masks[2] = 0x001F;
        } else {
            S.Masks[0] = 0xFF0000;
            S.Masks[1] = 0x00FF00;
            S.Masks[2] = 0x0000FF;
        }
        break;
    case BI_RLE8: case BI_RLE4:
        // Run lengths go bottom-up only.
        if (S.Depth != (S.Compression == BI_RLE8 ? 8u : 4u) || S.Height < 0)
            return false;
        break;
    case BI_BITFIELDS: case kAlphaBitfields: {
        if (S.Depth != 16 && S.Depth != 32)
            return false;
        // A plain header is followed by its masks; a longer one holds them.
        masks = size == 40 ? (S.Compression == kAlphaBitfields ? 16 : 12) : 0;
        if (size < 40 + 12 && masks == 0)
            return false;
        if (40 + 12 > Bytes)
            return false;
        for (int i = 0; i < 3; ++i)
            S.Masks[i] = GetLE32(P + 40 + 4 * i);
        break;
    }
    default: return false;  // JPEG, PNG, CMYK
    }
    const uint64_t colours = S.Depth <= 8 ? (used != 0 ? used : uint64_t{1} << S.Depth) : used;
    const uint64_t tableEnd = size + masks + colours * entry;
    if (tableEnd > Bytes || colours > Bytes)
        return false;
    const uint8_t* table = P + size + masks;
    for (uint64_t i = 0; i < std::min<uint64_t>(colours, 256) && S.Depth <= 8; ++i) {
        const uint8_t* e = table + i * entry;
        if (Usage == DIB_RGB_COLORS) {
            S.Colours[i] = {e[0], e[1], e[2]};
        } else {
            // An index past the palette's end takes black.
            const uint32_t index = GetLE16(e);
            if (index < Selected.size())
                S.Colours[i] = Selected[index];
        }
    }
    S.Bits = P + tableEnd;
    S.BitsBytes = Bytes - tableEnd;
    S.AsIs = size == 40 && S.Depth == 24 && S.Compression == BI_RGB && Usage == DIB_RGB_COLORS && used == 0 && !rle;
    return true;
}

// A channel of a pixel value through its mask, scaled to 0..255.
uint8_t Channel(uint32_t Value, uint32_t Mask)
{
    if (Mask == 0)
        return 0;
    int shift = 0;
    while (((Mask >> shift) & 1) == 0)
        ++shift;
    const uint64_t most = Mask >> shift;
    return static_cast<uint8_t>(uint64_t{(Value & Mask) >> shift} * 255 / most);
}

// Rows of the source as they are: Lines of them, each of 24 bits into Out
// (rows of OutRow bytes).
void DecodeRows(const TSource& S, uint64_t Lines, uint64_t OutRow, uint8_t* Out)
{
    const uint64_t inRow = (static_cast<uint64_t>(S.Width) * S.Depth + 31) / 32 * 4;
    for (uint64_t y = 0; y < Lines; ++y) {
        const uint8_t* in = S.Bits + y * inRow;
        uint8_t* out = Out + y * OutRow;
        for (int64_t x = 0; x < S.Width; ++x, out += 3) {
            TBgr c;
            switch (S.Depth) {
            case 1: c = S.Colours[(in[x / 8] >> (7 - x % 8)) & 1]; break;
            case 4: c = S.Colours[(in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F]; break;
            case 8: c = S.Colours[in[x]]; break;
            case 24: c = {in[3 * x], in[3 * x + 1], in[3 * x + 2]}; break;
            default: {
                const uint32_t v = S.Depth == 16 ? GetLE16(in + 2 * x) : GetLE32(in + 4 * x);
                c = {Channel(v, S.Masks[2]), Channel(v, S.Masks[1]), Channel(v, S.Masks[0])};
                break;
            }
            }
            out[0] = c.B;
            out[1] = c.G;
            out[2] = c.R;
        }
    }
}

// Run lengths of 8 or 4 bits, bottom row first: runs, end of a line, end of
// the bitmap, a move, and pixels as they are (padded to 16 bits). Pixels
// the runs leave take colour 0; runs past the bitmap's edge are cut, and
// data that end early end the bitmap.
void DecodeRuns(const TSource& S, uint64_t OutRow, uint8_t* Out)
{
    const bool four = S.Compression == BI_RLE4;
    const uint8_t* d = S.Bits;
    const uint64_t n = S.BitsBytes;
    const uint64_t width = static_cast<uint64_t>(S.Width);
    for (uint64_t y = 0; y < S.Rows; ++y)
        for (uint64_t x = 0; x < width; ++x)
            std::memcpy(Out + y * OutRow + 3 * x, &S.Colours[0], 3);
    auto put = [&](uint64_t X, uint64_t Y, uint8_t Index) {
        if (X < width && Y < S.Rows)
            std::memcpy(Out + Y * OutRow + 3 * X, &S.Colours[Index], 3);
    };
    uint64_t x = 0, y = 0, i = 0;
    while (i + 2 <= n && y < S.Rows) {
        const uint8_t count = d[i], value = d[i + 1];
        i += 2;
        if (count > 0) {
            for (uint64_t k = 0; k < count; ++k, ++x)
                put(x, y, four ? (k % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 2 > n)
                break;
            x += d[i];
            y += d[i + 1];
            i += 2;
        } else {
            const uint64_t bytes = four ? (value + 1u) / 2 : value;
            if (i + bytes > n)
                break;
            for (uint64_t k = 0; k < value; ++k, ++x)
                put(x, y, four ? (k % 2 == 0 ? d[i + k / 2] >> 4 : d[i + k / 2] & 0x0F) : d[i + k]);
            i += (bytes + 1) / 2 * 2;
        }
    }
}

// The bitmap at P of Bytes bytes as a packed bitmap of 24 bits: Lines of its
// rows as they are (all when negative), or all rows of run lengths.
bool RewriteBitmap(const uint8_t* P, uint64_t Bytes, uint32_t Usage, int64_t Lines, const TPalette& Selected,
                   std::vector<uint8_t>& Out)
{
    TSource s;
    if (!ReadSource(P, Bytes, Usage, Selected, s))
        return false;
    if (s.AsIs) {
        Out.assign(P, P + Bytes);
        return true;
    }
    const bool runs = s.Compression == BI_RLE8 || s.Compression == BI_RLE4;
    const uint64_t lines = runs || Lines < 0 ? s.Rows : std::min<uint64_t>(static_cast<uint64_t>(Lines), s.Rows);
    const uint64_t inRow = (static_cast<uint64_t>(s.Width) * s.Depth + 31) / 32 * 4;
    if (!runs && inRow * lines > s.BitsBytes)
        return false;
    const uint64_t outRow = (static_cast<uint64_t>(s.Width) * 3 + 3) / 4 * 4;
    const uint64_t bits = outRow * lines;
    // A record holds at most 2^32 - 1 words.
    if (bits > 0xFFFF0000ull)
        return false;
    Out.assign(40 + bits, 0);
    PutLE32(Out.data(), 40);
    PutLE32(Out.data() + 4, static_cast<uint32_t>(s.Width));
    PutLE32(Out.data() + 8, static_cast<uint32_t>(static_cast<int32_t>(s.Height)));
    PutLE16(Out.data() + 12, 1);
    PutLE16(Out.data() + 14, 24);
    PutLE32(Out.data() + 16, BI_RGB);
    PutLE32(Out.data() + 20, static_cast<uint32_t>(bits));
    PutLE32(Out.data() + 24, static_cast<uint32_t>(s.XPels));
    PutLE32(Out.data() + 28, static_cast<uint32_t>(s.YPels));
    if (runs)
        DecodeRuns(s, outRow, Out.data() + 40);
    else
        DecodeRows(s, lines, outRow, Out.data() + 40);
    return true;
}

// Where a record's packed bitmap starts and where its usage and scan-line
// count lie (0: none; the usage is then DIB_RGB_COLORS); false for a record
// that carries no packed bitmap.
struct TBitmapPlace {
    uint64_t Dib = 0, Usage = 0, Lines = 0;
};

bool BitmapPlace(const uint8_t* R, uint64_t Size, TBitmapPlace& Place)
{
    const uint16_t function = GetLE16(R + 4);
    // The two block records stop after their fields (and a reserved word)
    // when they paint a pattern rather than a bitmap.
    const bool fieldsOnly = Size == ((function >> 8) + 3u) * 2u;
    switch (function) {
    case META_DIBBITBLT: Place = {22, 0, 0}; return !fieldsOnly;
    case META_DIBSTRETCHBLT: Place = {26, 0, 0}; return !fieldsOnly;
    case META_STRETCHDIB: Place = {28, 10, 0}; return true;
    case META_SETDIBTODEV: Place = {24, 6, 8}; return true;
    case META_DIBCREATEPATTERNBRUSH:
        // A brush style of a pattern holds a device-dependent bitmap.
        Place = {10, 8, 0};
        return Size >= 10 && GetLE16(R + 6) != BS_PATTERN;
    default: return false;
    }
}

}  // namespace

bool WmfBitmapsAsRgb(std::vector<uint8_t>& Metafile)
{
    if (Metafile.size() < kHeaderBytes)
        return false;
    TPalettes palettes(GetLE16(Metafile.data() + 10));
    std::vector<uint8_t> out(Metafile.begin(), Metafile.begin() + kHeaderBytes);
    uint64_t largest = 0;
    size_t at = kHeaderBytes;
    std::vector<uint8_t> dib;
    while (at < Metafile.size()) {
        const uint8_t* r = Metafile.data() + at;
        const uint64_t left = Metafile.size() - at;
        const uint64_t size = left >= 6 ? uint64_t{GetLE32(r)} * 2 : 0;
        if (size < 6 || size > left) {
            // Only padding after the end record is left.
            out.insert(out.end(), r, r + left);
            break;
        }
        const size_t start = out.size();
        TBitmapPlace place;
        if (BitmapPlace(r, size, place) && size > place.Dib) {
            const uint32_t usage = place.Usage ? GetLE16(r + place.Usage) : DIB_RGB_COLORS;
            const int64_t lines = place.Lines ? int64_t{GetLE16(r + place.Lines)} : -1;
            if (!RewriteBitmap(r + place.Dib, size - place.Dib, usage, lines, palettes.Selected(), dib))
                return false;
            out.insert(out.end(), r, r + place.Dib);
            out.insert(out.end(), dib.begin(), dib.end());
            if (out.size() % 2 != 0)
                out.push_back(0);
            if (place.Usage)
                PutLE16(out.data() + start + place.Usage, DIB_RGB_COLORS);
            // Run lengths decode whole: the bits hold every row, from the
            // first.
            const uint32_t compression = GetLE32(r + place.Dib) >= 40 ? GetLE32(r + place.Dib + 16) : BI_RGB;
            if (place.Lines && (compression == BI_RLE8 || compression == BI_RLE4)) {
                if (GetLE32(dib.data() + 8) > 0xFFFF)
                    return false;
                PutLE16(out.data() + start + place.Lines, GetLE32(dib.data() + 8));
                PutLE16(out.data() + start + place.Lines + 2, 0);
            }
            const uint64_t words = (out.size() - start) / 2;
            if (words > 0xFFFFFFFFull)
                return false;
            PutLE32(out.data() + start, static_cast<uint32_t>(words));
        } else {
            out.insert(out.end(), r, r + size);
        }
        palettes.Follow(r, size);
        largest = std::max<uint64_t>(largest, (out.size() - start) / 2);
        at += static_cast<size_t>(size);
        if (GetLE16(r + 4) == 0) {
            out.insert(out.end(), Metafile.begin() + static_cast<std::ptrdiff_t>(at), Metafile.end());
            break;
        }
    }
    if (out.size() / 2 > 0xFFFFFFFFull)
        return false;
    PutLE32(out.data() + 6, static_cast<uint32_t>(out.size() / 2));
    if (GetLE32(Metafile.data() + 12) != 0)
        PutLE32(out.data() + 12, static_cast<uint32_t>(std::max<uint64_t>(largest, GetLE32(Metafile.data() + 12))));
    Metafile.swap(out);
    return true;
}

}  // namespace classlib
