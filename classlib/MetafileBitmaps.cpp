#include "classlib/MetafileBitmaps.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "classlib/ByteOrder.h"
#include "classlib/MetafileCounts.h"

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
    explicit TPalettes(uint16_t Objects) : table_(Objects)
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
            table_.Free(word(6));
            palettes_.erase(word(6));
            if (selected_ == static_cast<int64_t>(word(6)))
                selected_ = -1;
            break;
        case META_SELECTPALETTE:
            if (palettes_.count(word(6)) != 0)
                selected_ = static_cast<int64_t>(word(6));
            break;
        case META_SETPALENTRIES: case META_ANIMATEPALETTE:
            if (selected_ >= 0)
                entries(word(6), word(8), palettes_[uint64_t(selected_)]);
            break;
        case META_RESIZEPALETTE:
            if (selected_ >= 0)
                palettes_[uint64_t(selected_)].resize(word(6));
            break;
        default: break;
        }
    }

    const TPalette& Selected() const
    {
        if (selected_ < 0)
            return default_;
        const auto p = palettes_.find(uint64_t(selected_));
        return p == palettes_.end() ? default_ : p->second;
    }

private:
    // A new object (a palette when Palette is given) in the table.
    void Add(TPalette* Palette)
    {
        const int64_t entry = table_.Take();
        if (entry < 0)
            return;
        if (Palette)
            palettes_[uint64_t(entry)] = std::move(*Palette);
        else
            palettes_.erase(uint64_t(entry));
    }

    TWmfObjectTable table_;
    // The palettes in the table by their entries.
    std::unordered_map<uint64_t, TPalette> palettes_;
    int64_t selected_ = -1;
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
    // Set when ReadSource refuses a sound bitmap whose colours are not rows
    // (JPEG, PNG, CMYK data, or a colour usage other than RGB or palette).
    bool Unsupported = false;
};

// Reads the bitmap at P of Bytes bytes with the colour usage Usage; false
// for one that cannot be drawn as rows of colour.
bool ReadSource(const uint8_t* P, uint64_t Bytes, uint32_t Usage, const TPalette& Selected, TSource& S)
{
    if (Bytes < 12)
        return false;
    if (Usage != DIB_RGB_COLORS && Usage != DIB_PAL_COLORS) {
        S.Unsupported = true;
        return false;
    }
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
    default:  // JPEG, PNG, CMYK
        S.Unsupported = true;
        return false;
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

// The pixel X of a row of the source stored as it is.
TBgr RowPixel(const TSource& S, const uint8_t* In, uint64_t X)
{
    switch (S.Depth) {
    case 1: return S.Colours[(In[X / 8] >> (7 - X % 8)) & 1];
    case 4: return S.Colours[(In[X / 2] >> (X % 2 == 0 ? 4 : 0)) & 0x0F];
    case 8: return S.Colours[In[X]];
    case 24: return {In[3 * X], In[3 * X + 1], In[3 * X + 2]};
    default: {
        const uint32_t v = S.Depth == 16 ? GetLE16(In + 2 * X) : GetLE32(In + 4 * X);
        return {Channel(v, S.Masks[2]), Channel(v, S.Masks[1]), Channel(v, S.Masks[0])};
    }
    }
}

uint64_t SourceRowBytes(const TSource& S) { return (static_cast<uint64_t>(S.Width) * S.Depth + 31) / 32 * 4; }

// Rows of the source as they are: Lines of them, each of 24 bits into Out
// (rows of OutRow bytes).
void DecodeRows(const TSource& S, uint64_t Lines, uint64_t OutRow, uint8_t* Out)
{
    const uint64_t inRow = SourceRowBytes(S);
    for (uint64_t y = 0; y < Lines; ++y) {
        const uint8_t* in = S.Bits + y * inRow;
        uint8_t* out = Out + y * OutRow;
        for (uint64_t x = 0; x < static_cast<uint64_t>(S.Width); ++x, out += 3) {
            const TBgr c = RowPixel(S, in, x);
            out[0] = c.B;
            out[1] = c.G;
            out[2] = c.R;
        }
    }
}

// ---- fitting a bitmap to what it is drawn at

// The part of a bitmap a record draws: columns Left .. Left + Width, rows
// Top .. Top + Height counted from its top row.
struct TDibPart {
    uint64_t Left = 0, Top = 0, Width = 0, Height = 0;
};

// A part of a bitmap and the size it is written at.
struct TDibFit {
    TDibPart Part;
    uint64_t OutWidth = 0, OutHeight = 0;
    // The rows of the written bitmap the record's source rectangle takes
    // (its columns are all of them).
    uint64_t SourceY = 0, SourceHeight = 0;
    // The stretch mode in force where the record draws: how the pixels of
    // the part a written pixel stands for are made one when it is smaller.
    int StretchMode = BLACKONWHITE;
    // A pattern laid from a brush origin (PatternFit): when not empty,
    // written column j shows the bitmap's column LaidColumns[j] and written
    // row t (from the top) its row LaidRows[t] (from the top), nothing
    // scaled; Part is then the whole bitmap.
    std::vector<uint64_t> LaidColumns, LaidRows;

    // The whole bitmap of Width x Rows at its own size: nothing to fit.
    bool Whole(uint64_t Width, uint64_t Rows) const
    {
        return Part.Left == 0 && Part.Top == 0 && Part.Width == Width && Part.Height == Rows &&
               OutWidth == Width && OutHeight == Rows;
    }
};

// The sides of the bitmap header at P (a core header or an info header);
// false for none.
bool DibSides(const uint8_t* P, uint64_t Bytes, uint64_t& Width, uint64_t& Rows, bool& TopDown)
{
    if (Bytes < 12)
        return false;
    int64_t w = 0, h = 0;
    if (GetLE32(P) == 12) {
        w = GetLE16(P + 4);
        h = GetLE16(P + 6);
    } else if (GetLE32(P) >= 40 && Bytes >= 40) {
        w = static_cast<int32_t>(GetLE32(P + 4));
        h = static_cast<int32_t>(GetLE32(P + 8));
    } else {
        return false;
    }
    if (w <= 0 || h == 0)
        return false;
    Width = static_cast<uint64_t>(w);
    Rows = static_cast<uint64_t>(h < 0 ? -h : h);
    TopDown = h < 0;
    return true;
}

// How a record that draws the source rectangle X, Y, W, H of a bitmap of
// Width x Rows into OutWidth x OutHeight device pixels fits it: at no more
// pixels than the source has nor than the device area. Columns outside the
// rectangle are left out. Rows are not: the drawing calls count a source
// rectangle's rows from the top or from the bottom by the call and the
// bitmap's order, and not alike on every system, so the whole height is
// scaled evenly and the rectangle's rows scaled with it, which either count
// keeps. False when the rectangle is empty or leaves the bitmap (the record
// is then kept as it is).
bool FitSource(int64_t X, int64_t Y, int64_t W, int64_t H, uint64_t Width, uint64_t Rows, uint64_t OutWidth,
               uint64_t OutHeight, TDibFit& Fit)
{
    if (X < 0 || Y < 0 || W <= 0 || H <= 0 || uint64_t(X + W) > Width || uint64_t(Y + H) > Rows)
        return false;
    Fit.Part = {uint64_t(X), 0, uint64_t(W), Rows};
    Fit.OutWidth = std::clamp<uint64_t>(OutWidth, 1, uint64_t(W));
    const uint64_t rows = std::clamp<uint64_t>(OutHeight, 1, uint64_t(H));
    // rows * Rows / H, rounded up, at most Rows.
    Fit.OutHeight = std::min<uint64_t>(Rows, (rows * Rows + uint64_t(H) - 1) / uint64_t(H));
    Fit.SourceY = uint64_t(Y) * Fit.OutHeight / Rows;
    Fit.SourceHeight = std::clamp<uint64_t>((uint64_t(H) * Fit.OutHeight + Rows / 2) / Rows, 1,
                                            Fit.OutHeight - Fit.SourceY);
    return true;
}

// How a pattern of Width x Rows fits a picture of PixelsWide x PixelsHigh
// in which it fills from the brush origin OriginX, OriginY (pixels of the
// device drawn on). A pattern is laid pixel for pixel, its top left at the
// origin and at every whole period from there, so the picture shows no more
// of its columns (rows) than the picture has pixels across (down), never
// fewer than 8, a brush's smallest. That many, n, are kept, nothing scaled,
// laid from the same origin: the pixel x < n of the picture shows written
// column (x - OriginX) mod n, which is made the column the whole pattern
// shows there, (x - OriginX) mod Width. Whole (no maps) when the pattern is
// no larger than that.
void PatternFit(uint64_t Width, uint64_t Rows, int64_t PixelsWide, int64_t PixelsHigh, int64_t OriginX,
                int64_t OriginY, TDibFit& Fit)
{
    auto mod = [](int64_t A, uint64_t N) {
        const int64_t r = A % static_cast<int64_t>(N);
        return static_cast<uint64_t>(r < 0 ? r + static_cast<int64_t>(N) : r);
    };
    auto lay = [&](uint64_t Side, int64_t Pixels, int64_t Origin, uint64_t& Kept, std::vector<uint64_t>& Map) {
        Kept = std::min<uint64_t>(Side, static_cast<uint64_t>(std::max<int64_t>(Pixels, 8)));
        Map.resize(Kept);
        for (uint64_t j = 0; j < Kept; ++j) {
            // The pixel of the picture that shows written index j.
            const int64_t x = static_cast<int64_t>(mod(static_cast<int64_t>(j) + Origin, Kept));
            Map[j] = mod(x - Origin, Side);
        }
    };
    Fit.Part = {0, 0, Width, Rows};
    lay(Width, PixelsWide, OriginX, Fit.OutWidth, Fit.LaidColumns);
    lay(Rows, PixelsHigh, OriginY, Fit.OutHeight, Fit.LaidRows);
    Fit.SourceHeight = Fit.OutHeight;
    if (Fit.Whole(Width, Rows)) {
        Fit.LaidColumns.clear();
        Fit.LaidRows.clear();
    }
}

constexpr uint64_t kRecordsRoom = 64 * 1024;

// The room a bitmap of Bytes is made with for the records a held bitmap is
// put among (MetafileConvert.h): for a large one it spares copying its rows
// into fresh memory; a small one is copied as cheaply, so it gets none (a
// file of many small bitmaps would otherwise hold the room many times).
uint64_t RecordsRoom(uint64_t Bytes) { return Bytes >= kRecordsRoom ? kRecordsRoom : 0; }

// Holds Bytes of the load's memory for the bitmap being written (one at a
// time); false, with Why OverBudget, when the load may not take them.
bool TakeForBitmap(TMetafileBitmapBudget& Budget, uint64_t Bytes, TMetafileRefusal& Why)
{
    if (!Budget.Memory || Budget.Memory->Scratch(TMetafileLoadMemory::TScratch::Bitmap, Bytes))
        return true;
    Why = TMetafileRefusal::OverBudget;
    return false;
}

// Starts Out as a packed bitmap of Width x Height rows of 24 bits (bottom-up
// when Height > 0), its bits zero, its memory taken from Budget's first;
// false when they would pass what a record can hold (2^32 - 1 words), or,
// with Why OverBudget, when the memory is refused.
bool StartRgbDib(std::vector<uint8_t>& Out, uint64_t Width, int64_t Height, int32_t XPels, int32_t YPels,
                 TMetafileBitmapBudget& Budget, TMetafileRefusal& Why)
{
    const uint64_t rows = static_cast<uint64_t>(Height < 0 ? -Height : Height);
    const uint64_t bits = (Width * 3 + 3) / 4 * 4 * rows;
    if (Width > 0x7FFFFFFF || rows > 0x7FFFFFFF || bits > 0xFFFF0000ull)
        return false;
    const uint64_t bytes = 40 + bits + RecordsRoom(40 + bits);
    if (!TakeForBitmap(Budget, bytes, Why))
        return false;
    Out.clear();
    Out.reserve(bytes);
    Out.resize(40 + bits, 0);
    PutLE32(Out.data(), 40);
    PutLE32(Out.data() + 4, static_cast<uint32_t>(Width));
    PutLE32(Out.data() + 8, static_cast<uint32_t>(static_cast<int32_t>(Height)));
    PutLE16(Out.data() + 12, 1);
    PutLE16(Out.data() + 14, 24);
    PutLE32(Out.data() + 16, BI_RGB);
    PutLE32(Out.data() + 20, static_cast<uint32_t>(bits));
    PutLE32(Out.data() + 24, static_cast<uint32_t>(XPels));
    PutLE32(Out.data() + 28, static_cast<uint32_t>(YPels));
    return true;
}

bool Runs(const TSource& S) { return S.Compression == BI_RLE8 || S.Compression == BI_RLE4; }

// Walks run lengths of 8 or 4 bits, bottom row first: runs, end of a line,
// end of the bitmap, a move, and pixels as they are (padded to 16 bits).
// Put(X, Index) takes each pixel of the row being walked (X may pass the
// bitmap's edge); EndRow(Y) is called once for every row from the bottom,
// in order, after its pixels, also for rows the runs leave or never reach;
// it returns false when no later row is wanted. Data that end early end
// the bitmap.
template <typename TPut, typename TEndRow>
void WalkRuns(const TSource& S, TPut&& Put, TEndRow&& EndRow)
{
    const bool four = S.Compression == BI_RLE4;
    const uint8_t* d = S.Bits;
    const uint64_t n = S.BitsBytes;
    uint64_t x = 0, y = 0, i = 0;
    bool wanted = true;
    auto toRow = [&](uint64_t Y) {
        for (; y < Y && y < S.Rows && wanted; ++y)
            wanted = EndRow(y);
    };
    while (i + 2 <= n && y < S.Rows && wanted) {
        const uint8_t count = d[i], value = d[i + 1];
        i += 2;
        if (count > 0) {
            for (uint64_t k = 0; k < count; ++k, ++x)
                Put(x, four ? (k % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            toRow(y + 1);
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 2 > n)
                break;
            x += d[i];
            toRow(y + d[i + 1]);
            i += 2;
        } else {
            const uint64_t bytes = four ? (value + 1u) / 2 : value;
            if (i + bytes > n)
                break;
            for (uint64_t k = 0; k < value; ++k, ++x)
                Put(x, four ? (k % 2 == 0 ? d[i + k / 2] >> 4 : d[i + k / 2] & 0x0F) : d[i + k]);
            i += (bytes + 1) / 2 * 2;
        }
    }
    toRow(S.Rows);
}

// Run lengths decoded whole into rows of OutRow bytes (bottom row first).
// Pixels the runs leave take colour 0; runs past the bitmap's edge are cut.
void DecodeRuns(const TSource& S, uint64_t OutRow, uint8_t* Out)
{
    const uint64_t width = static_cast<uint64_t>(S.Width);
    for (uint64_t y = 0; y < S.Rows; ++y)
        for (uint64_t x = 0; x < width; ++x)
            std::memcpy(Out + y * OutRow + 3 * x, &S.Colours[0], 3);
    uint64_t row = 0;
    WalkRuns(
        S,
        [&](uint64_t X, uint8_t Index) {
            if (X < width)
                std::memcpy(Out + row * OutRow + 3 * X, &S.Colours[Index], 3);
        },
        [&](uint64_t Y) {
            row = Y + 1;
            return true;
        });
}

// Walks run lengths one row at a time, bottom row first: Row(Top, Index,
// From, To) sees each row (Top counted from the bitmap's top) once its runs
// are in, with the colour index of every column (0 where the runs left it)
// and the columns the runs touched, From up to To (none when From >= To).
// It returns false when no later row is wanted. One row of indices is kept;
// only the columns touched are cleared between rows.
template <typename TRow>
void WalkRunRows(const TSource& S, TRow&& Row)
{
    const uint64_t width = static_cast<uint64_t>(S.Width);
    std::vector<uint8_t> index(width, 0);
    uint64_t from = width, to = 0;
    WalkRuns(
        S,
        [&](uint64_t X, uint8_t Index) {
            if (X >= width)
                return;
            index[X] = Index;
            from = std::min(from, X);
            to = std::max(to, X + 1);
        },
        [&](uint64_t Y) {
            const bool more = Row(S.Rows - 1 - Y, static_cast<const std::vector<uint8_t>&>(index), from, to);
            if (from < to)
                std::fill(index.begin() + static_cast<std::ptrdiff_t>(from),
                          index.begin() + static_cast<std::ptrdiff_t>(to), 0);
            from = width;
            to = 0;
            return more;
        });
}

// Writes the part Part of S as OutWidth x OutHeight rows of 24 bits
// (bottom-up) after the 40-byte header in Out as the system's stretch
// keeps what it leaves out: each pixel the bitwise AND (Keep dark: the
// stretch mode BLACKONWHITE, which keeps a monochrome drawing's thin black
// lines) or OR (WHITEONBLACK) of the part's pixels it stands for. Every
// pixel of the part is read once; run lengths are walked once.
void WritePartCombined(const TSource& S, const TDibPart& Part, uint64_t OutWidth, uint64_t OutHeight, uint8_t* Bits,
                       bool KeepDark)
{
    const uint64_t outRow = (OutWidth * 3 + 3) / 4 * 4;
    // The part's columns and rows each written pixel stands for: from
    // First(i) up to First(i + 1).
    auto firstColumn = [&](uint64_t C) { return Part.Left + C * Part.Width / OutWidth; };
    std::vector<uint64_t> columnOf(Part.Width);
    for (uint64_t c = 0; c < OutWidth; ++c)
        for (uint64_t x = firstColumn(c); x < std::max(firstColumn(c + 1), firstColumn(c) + 1) && x < Part.Left + Part.Width; ++x)
            columnOf[x - Part.Left] = c;
    const uint32_t start = KeepDark ? 0xFFFFFFu : 0;
    std::vector<uint32_t> acc(OutWidth, start);
    auto combine = [&](uint64_t C, const TBgr& P) {
        const uint32_t v = uint32_t(P.B) | uint32_t(P.G) << 8 | uint32_t(P.R) << 16;
        acc[C] = KeepDark ? acc[C] & v : acc[C] | v;
    };
    // The written row the part's row Top (from the bitmap's top) falls in.
    auto rowOf = [&](uint64_t Top) { return (Top - Part.Top) * OutHeight / Part.Height; };
    auto flush = [&](uint64_t T) {
        uint8_t* out = Bits + (OutHeight - 1 - T) * outRow;
        for (uint64_t c = 0; c < OutWidth; ++c) {
            out[3 * c] = uint8_t(acc[c]);
            out[3 * c + 1] = uint8_t(acc[c] >> 8);
            out[3 * c + 2] = uint8_t(acc[c] >> 16);
        }
        std::fill(acc.begin(), acc.end(), start);
    };
    if (!Runs(S)) {
        const uint64_t inRow = SourceRowBytes(S);
        for (uint64_t top = Part.Top; top < Part.Top + Part.Height; ++top) {
            const uint8_t* in = S.Bits + (S.Height < 0 ? top : S.Rows - 1 - top) * inRow;
            for (uint64_t x = 0; x < Part.Width; ++x)
                combine(columnOf[x], RowPixel(S, in, Part.Left + x));
            if (top + 1 == Part.Top + Part.Height || rowOf(top + 1) != rowOf(top))
                flush(rowOf(top));
        }
        return;
    }
    // Run lengths go from the bottom row up: a written row is whole at the
    // first of the part's rows it stands for.
    // Pixels the runs leave take colour 0: only the columns a row's runs
    // touched are read one by one.
    WalkRunRows(S, [&](uint64_t Top, const std::vector<uint8_t>& Index, uint64_t From, uint64_t To) {
        if (Top >= Part.Top && Top < Part.Top + Part.Height) {
            const uint64_t from = std::max(From, Part.Left), to = std::min(To, Part.Left + Part.Width);
            for (uint64_t c = 0; c < OutWidth; ++c)
                if (from >= to || firstColumn(c) < from || std::max(firstColumn(c + 1), firstColumn(c) + 1) > to)
                    combine(c, S.Colours[0]);
            for (uint64_t x = from; x < to; ++x)
                combine(columnOf[x - Part.Left], S.Colours[Index[x]]);
            if (Top == Part.Top || rowOf(Top - 1) != rowOf(Top))
                flush(rowOf(Top));
        }
        return Top > Part.Top;
    });
}

// Writes what Fit takes of S as Fit.OutWidth x Fit.OutHeight rows of 24
// bits (bottom-up) at Bits: the part made smaller as the stretch mode
// BLACKONWHITE or WHITEONBLACK keeps it (WritePartCombined); else each pixel
// the nearest of the part's, or, for a pattern laid from an origin, the
// column and row its maps name. Colours stay exact, nothing is blended.
// Rows stored as they are are read only where sampled; run lengths are
// walked once keeping one row of colour indices, so the bitmap is never
// decoded at its own size. The part, and every column and row the maps
// name, lies inside the bitmap; rows stored as they are are all in the
// bits.
void WritePart(const TSource& S, const TDibFit& Fit, uint8_t* Bits)
{
    const TDibPart& part = Fit.Part;
    const uint64_t outWidth = Fit.OutWidth, outHeight = Fit.OutHeight;
    const bool laid = !Fit.LaidColumns.empty();
    if (!laid && (Fit.StretchMode == BLACKONWHITE || Fit.StretchMode == WHITEONBLACK)) {
        WritePartCombined(S, part, outWidth, outHeight, Bits, Fit.StretchMode == BLACKONWHITE);
        return;
    }
    const uint64_t outRow = (outWidth * 3 + 3) / 4 * 4;
    // The source column each written column shows, and the source row
    // (counted from the top) each written row (from the top) shows.
    std::vector<uint64_t> column = Fit.LaidColumns, sourceTop = Fit.LaidRows;
    if (!laid) {
        column.resize(outWidth);
        for (uint64_t c = 0; c < outWidth; ++c)
            column[c] = part.Left + (2 * c + 1) * part.Width / (2 * outWidth);
        sourceTop.resize(outHeight);
        for (uint64_t t = 0; t < outHeight; ++t)
            sourceTop[t] = part.Top + (2 * t + 1) * part.Height / (2 * outHeight);
    }
    auto outAt = [&](uint64_t T) { return Bits + (outHeight - 1 - T) * outRow; };
    auto put = [](uint8_t* Out, const TBgr& C) {
        Out[0] = C.B;
        Out[1] = C.G;
        Out[2] = C.R;
    };
    if (!Runs(S)) {
        const uint64_t inRow = SourceRowBytes(S);
        for (uint64_t t = 0; t < outHeight; ++t) {
            const uint64_t top = sourceTop[t];
            const uint8_t* in = S.Bits + (S.Height < 0 ? top : S.Rows - 1 - top) * inRow;
            uint8_t* out = outAt(t);
            for (uint64_t c = 0; c < outWidth; ++c)
                put(out + 3 * c, RowPixel(S, in, column[c]));
        }
        return;
    }
    // Run lengths go from the bottom row up: the written rows are filled in
    // the order of the source rows they show, the lowest first.
    std::vector<uint64_t> order(outHeight);
    std::iota(order.begin(), order.end(), uint64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](uint64_t A, uint64_t B) { return sourceTop[A] > sourceTop[B]; });
    size_t next = 0;
    // An output row written from a source row the runs left untouched (all
    // colour 0): every other such row is a copy of it.
    const uint8_t* blank = nullptr;
    auto putBlank = [&](uint8_t* Out) {
        if (blank) {
            std::memcpy(Out, blank, 3 * outWidth);
            return;
        }
        for (uint64_t c = 0; c < outWidth; ++c)
            put(Out + 3 * c, S.Colours[0]);
        blank = Out;
    };
    WalkRunRows(S, [&](uint64_t Top, const std::vector<uint8_t>& Index, uint64_t From, uint64_t To) {
        for (; next < order.size() && sourceTop[order[next]] >= Top; ++next) {
            if (sourceTop[order[next]] != Top)
                continue;
            uint8_t* out = outAt(order[next]);
            if (From >= To) {
                putBlank(out);
                continue;
            }
            for (uint64_t c = 0; c < outWidth; ++c)
                put(out + 3 * c, S.Colours[Index[column[c]]]);
        }
        return next < order.size();
    });
    // Rows the walk never reached (the runs ended early) show colour 0.
    for (; next < order.size(); ++next)
        putBlank(outAt(order[next]));
}

// Charges Pixels to Budget; when that passes it, Why says the file is too
// large.
bool ChargeOrSay(TMetafileBitmapBudget& Budget, uint64_t Pixels, TMetafileRefusal& Why)
{
    if (Budget.Charge(Pixels))
        return true;
    Why = TMetafileRefusal::TooLarge;
    return false;
}

// The bitmap at P of Bytes bytes (or, with Bits, its header and colour
// table there and its bits at Bits) as a packed bitmap of 24 bits: the part
// Fit names at its size, or, without a fit, Lines of its rows as they are
// (all when negative) or all rows of run lengths. Budget is charged with
// the pixels written before anything is allocated. False for a bitmap that
// cannot be drawn as rows of colour, rows the bits do not hold, or a
// budget passed.
bool RewriteBitmap(const uint8_t* P, uint64_t Bytes, uint32_t Usage, int64_t Lines, const TPalette& Selected,
                   const TDibFit* Fit, TMetafileBitmapBudget& Budget, std::vector<uint8_t>& Out,
                   TMetafileRefusal& Why, const uint8_t* Bits = nullptr, uint64_t BitsBytes = 0)
{
    TSource s;
    Why = TMetafileRefusal::Damaged;
    if (!ReadSource(P, Bytes, Usage, Selected, s)) {
        if (s.Unsupported)
            Why = TMetafileRefusal::Unsupported;
        return false;
    }
    if (Bits) {
        s.Bits = Bits;
        s.BitsBytes = BitsBytes;
    }
    const uint64_t width = static_cast<uint64_t>(s.Width);
    const uint64_t inRow = SourceRowBytes(s);
    if (Fit && !Fit->Whole(width, s.Rows)) {
        if (Fit->Part.Left + Fit->Part.Width > width || Fit->Part.Top + Fit->Part.Height > s.Rows ||
            Fit->OutWidth == 0 || Fit->OutHeight == 0 || (!Runs(s) && inRow * s.Rows > s.BitsBytes) ||
            !ChargeOrSay(Budget, Fit->OutWidth * Fit->OutHeight, Why) ||
            !StartRgbDib(Out, Fit->OutWidth, static_cast<int64_t>(Fit->OutHeight), s.XPels, s.YPels, Budget, Why))
            return false;
        WritePart(s, *Fit, Out.data() + 40);
        return true;
    }
    if (s.AsIs && !Bits) {
        if (!ChargeOrSay(Budget, width * s.Rows, Why) || !TakeForBitmap(Budget, Bytes + RecordsRoom(Bytes), Why))
            return false;
        Out.clear();
        Out.reserve(Bytes + RecordsRoom(Bytes));
        Out.assign(P, P + Bytes);
        return true;
    }
    const uint64_t lines = Runs(s) || Lines < 0 ? s.Rows : std::min<uint64_t>(static_cast<uint64_t>(Lines), s.Rows);
    if (!Runs(s) && inRow * lines > s.BitsBytes)
        return false;
    if (!ChargeOrSay(Budget, width * lines, Why) ||
        !StartRgbDib(Out, width, s.Height < 0 ? -int64_t(lines) : int64_t(lines), s.XPels, s.YPels, Budget, Why))
        return false;
    // The header keeps the source's height (a record may hold fewer scan
    // lines than the bitmap has).
    PutLE32(Out.data() + 8, static_cast<uint32_t>(static_cast<int32_t>(s.Height)));
    const uint64_t outRow = (width * 3 + 3) / 4 * 4;
    if (Runs(s))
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


// How the bitmap of the Windows metafile record R (its place known) fits
// the device area it is drawn into; DeviceX / DeviceY turn a logical
// length into device pixels of the picture at its own size. False: the
// bitmap is written whole (a record that draws it pixel for pixel, or a
// source rectangle outside the bitmap).
bool WmfFit(const uint8_t* R, uint64_t Size, const TBitmapPlace& Place, const TWmfPicture& Picture,
            const std::function<uint64_t(int64_t)>& DeviceX, const std::function<uint64_t(int64_t)>& DeviceY,
            TDibFit& Fit)
{
    uint64_t width = 0, rows = 0;
    bool topDown = false;
    if (!DibSides(R + Place.Dib, Size - Place.Dib, width, rows, topDown))
        return false;
    auto i16 = [&](uint64_t Offset) { return int64_t{static_cast<int16_t>(GetLE16(R + Offset))}; };
    switch (GetLE16(R + 4)) {
    case META_DIBSTRETCHBLT:
        return FitSource(i16(16), i16(14), i16(12), i16(10), width, rows, DeviceX(i16(20)), DeviceY(i16(18)), Fit);
    case META_DIBBITBLT:
        return FitSource(i16(12), i16(10), i16(16), i16(14), width, rows, DeviceX(i16(16)), DeviceY(i16(14)), Fit);
    case META_STRETCHDIB:
        return FitSource(i16(18), i16(16), i16(14), i16(12), width, rows, DeviceX(i16(22)), DeviceY(i16(20)), Fit);
    case META_DIBCREATEPATTERNBRUSH:
        // No record of a Windows metafile moves the brush origin: its
        // patterns are laid from the device's top left.
        PatternFit(width, rows, Picture.PixelsWide, Picture.PixelsHigh, 0, 0, Fit);
        return true;
    default: return false;
    }
}

// The fields of record R before its bitmap (its size left to be set) for a
// bitmap fitted by Fit: the source rectangle becomes the whole new bitmap,
// and a block copied pixel for pixel becomes a stretched one.
std::vector<uint8_t> FittedFields(const uint8_t* R, const TBitmapPlace& Place, const TDibFit& Fit)
{
    std::vector<uint8_t> f(R, R + Place.Dib);
    auto source = [&](uint64_t At) {  // height, width, y, x
        PutLE16(f.data() + At, static_cast<uint32_t>(Fit.SourceHeight));
        PutLE16(f.data() + At + 2, static_cast<uint32_t>(Fit.OutWidth));
        PutLE16(f.data() + At + 4, static_cast<uint32_t>(Fit.SourceY));
        PutLE16(f.data() + At + 6, 0);
    };
    switch (GetLE16(R + 4)) {
    case META_DIBSTRETCHBLT: source(10); break;
    case META_STRETCHDIB: source(12); break;
    case META_DIBBITBLT:
        f.assign(26, 0);
        PutLE16(f.data() + 4, META_DIBSTRETCHBLT);
        std::memcpy(f.data() + 6, R + 6, 4);        // raster operation
        std::memcpy(f.data() + 18, R + 14, 8);      // destination height, width, y, x
        source(10);
        break;
    default: break;
    }
    return f;
}

// The raster operation, source rectangle and destination of the block
// record R (as the converter reads them: 16-bit fields, sign extended).
TWmfHeldBitmap BlockFields(const uint8_t* R)
{
    auto i16 = [&](uint64_t Offset) { return int32_t{static_cast<int16_t>(GetLE16(R + Offset))}; };
    TWmfHeldBitmap b;
    b.Rop = GetLE32(R + 6);
    switch (GetLE16(R + 4)) {
    case META_DIBSTRETCHBLT:
        b.SourceH = i16(10), b.SourceW = i16(12), b.SourceY = i16(14), b.SourceX = i16(16);
        b.DestH = i16(18), b.DestW = i16(20), b.DestY = i16(22), b.DestX = i16(24);
        break;
    case META_STRETCHDIB:
        b.SourceH = i16(12), b.SourceW = i16(14), b.SourceY = i16(16), b.SourceX = i16(18);
        b.DestH = i16(20), b.DestW = i16(22), b.DestY = i16(24), b.DestX = i16(26);
        break;
    default:  // META_DIBBITBLT: the source's size is the destination's
        b.SourceY = i16(10), b.SourceX = i16(12);
        b.SourceH = b.DestH = i16(14);
        b.SourceW = b.DestW = i16(16);
        b.DestY = i16(18), b.DestX = i16(20);
        break;
    }
    return b;
}

// Appends the placeholder of held bitmap Index: 1 x 1 pixel of 24 bits
// (black), the marker and the index in its resolution fields.
void PutPlaceholder(std::vector<uint8_t>& Out, uint32_t Index)
{
    const size_t at = Out.size();
    Out.resize(at + 44, 0);
    uint8_t* p = Out.data() + at;
    PutLE32(p, 40);
    PutLE32(p + 4, 1);
    PutLE32(p + 8, 1);
    PutLE16(p + 12, 1);
    PutLE16(p + 14, 24);
    PutLE32(p + 20, 4);
    PutLE32(p + 24, kHeldBitmapMarker);
    PutLE32(p + 28, Index);
}

// ---- monochrome device-dependent bitmaps

// The text and background colours and the stretch mode of the device
// context as the records set them, saved and restored with it.
class TDcState {
public:
    // Follows the record R of Size bytes; colours given as palette indices
    // take the entry of Selected (black past its end).
    void Follow(const uint8_t* R, uint64_t Size, const TPalette& Selected)
    {
        auto colour = [&]() -> TBgr {
            const uint32_t c = Size >= 10 ? GetLE32(R + 6) : 0;
            if ((c >> 24) == 1)
                return (c & 0xFFFF) < Selected.size() ? Selected[c & 0xFFFF] : TBgr{};
            return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        };
        switch (GetLE16(R + 4)) {
        case META_SETTEXTCOLOR: now_.Text = colour(); break;
        case META_SETSTRETCHBLTMODE:
            if (Size >= 8)
                now_.StretchMode = GetLE16(R + 6);
            break;
        case META_SETBKCOLOR: now_.Back = colour(); break;
        case META_SAVEDC: saved_.push_back(now_); break;
        case META_RESTOREDC: {
            // A negative level counts back from the last saved; a positive
            // one names a saved state from the first.
            const int64_t level = Size >= 8 ? int64_t{static_cast<int16_t>(GetLE16(R + 6))} : -1;
            const int64_t at = level < 0 ? int64_t(saved_.size()) + level : level - 1;
            if (at >= 0 && at < int64_t(saved_.size())) {
                now_ = saved_[size_t(at)];
                saved_.resize(size_t(at));
            }
            break;
        }
        default: break;
        }
    }
    TBgr Text() const { return now_.Text; }
    TBgr Back() const { return now_.Back; }
    int StretchMode() const { return now_.StretchMode; }

private:
    struct TState {
        TBgr Text{0, 0, 0};
        TBgr Back{255, 255, 255};
        int StretchMode = BLACKONWHITE;
    };
    TState now_;
    std::vector<TState> saved_;
};

// The record R of Size bytes (checked sound) that carries a monochrome
// device-dependent bitmap (WmfDeviceBitmapMonochrome) as the record of a
// device-independent bitmap that draws the same: a block copy becomes the
// same block copy of a bitmap of its source rectangle alone (rows counted
// from the top in a device bitmap; in the new one the rectangle is the
// whole bitmap, which every way of counting rows agrees on), a pattern
// brush a brush of the whole pattern. 0 bits take Text, 1 bits Back (a
// brush takes the colours in force where it is made). False, Out
// untouched, when the source rectangle leaves the bitmap.
bool MonochromeAsDib(const uint8_t* R, uint64_t Size, TBgr Text, TBgr Back, std::vector<uint8_t>& Out)
{
    const uint64_t old = WmfDeviceBitmapAt(R, Size);
    const uint16_t function = GetLE16(R + 4);
    const uint8_t* b = R + old;
    const uint64_t width = GetLE16(b + 2), height = GetLE16(b + 4), rowBytes = GetLE16(b + 6);
    const uint8_t* bits = b + (function == META_CREATEPATTERNBRUSH ? 32 : 10);
    auto i16 = [&](uint64_t Offset) { return int64_t{static_cast<int16_t>(GetLE16(R + Offset))}; };
    // The source rectangle: x, y, width, height.
    int64_t x = 0, y = 0, w = int64_t(width), h = int64_t(height);
    std::vector<uint8_t> fields;
    switch (function) {
    case META_BITBLT:  // rop, y, x, height, width (also the destination's), y, x
        y = i16(10), x = i16(12), h = i16(14), w = i16(16);
        fields.assign(R, R + 22);
        PutLE16(fields.data() + 4, META_DIBBITBLT);
        PutLE16(fields.data() + 10, 0);
        PutLE16(fields.data() + 12, 0);
        break;
    case META_STRETCHBLT:  // rop, height, width, y, x, then the destination
        h = i16(10), w = i16(12), y = i16(14), x = i16(16);
        fields.assign(R, R + 26);
        PutLE16(fields.data() + 4, META_DIBSTRETCHBLT);
        PutLE16(fields.data() + 14, 0);
        PutLE16(fields.data() + 16, 0);
        break;
    default:  // a pattern brush, of either kind
        fields.assign(R, R + 6);
        PutLE16(fields.data() + 4, META_DIBCREATEPATTERNBRUSH);
        fields.resize(10);
        PutLE16(fields.data() + 6, BS_DIBPATTERN);
        PutLE16(fields.data() + 8, DIB_RGB_COLORS);
        break;
    }
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || uint64_t(x + w) > width || uint64_t(y + h) > height)
        return false;
    // A bottom-up bitmap of 1 bit a pixel: 0 bits Text, 1 bits Back.
    const uint64_t outRow = (uint64_t(w) + 31) / 32 * 4;
    Out.clear();
    Out.reserve(fields.size() + 48 + outRow * uint64_t(h) + 1);
    Out.assign(fields.begin(), fields.end());
    const size_t dib = Out.size();
    Out.resize(dib + 48 + outRow * uint64_t(h), 0);
    uint8_t* d = Out.data() + dib;
    PutLE32(d, 40);
    PutLE32(d + 4, uint32_t(w));
    PutLE32(d + 8, uint32_t(h));
    PutLE16(d + 12, 1);
    PutLE16(d + 14, 1);
    PutLE32(d + 20, uint32_t(outRow * uint64_t(h)));
    PutLE32(d + 32, 2);
    d[40] = Text.B, d[41] = Text.G, d[42] = Text.R;
    d[44] = Back.B, d[45] = Back.G, d[46] = Back.R;
    for (int64_t row = 0; row < h; ++row) {
        const uint8_t* in = bits + uint64_t(y + row) * rowBytes;
        uint8_t* out = d + 48 + uint64_t(h - 1 - row) * outRow;
        for (int64_t c = 0; c < w; ++c)
            if ((in[uint64_t(x + c) / 8] >> (7 - uint64_t(x + c) % 8)) & 1)
                out[uint64_t(c) / 8] |= uint8_t(0x80 >> (uint64_t(c) % 8));
    }
    if (Out.size() % 2 != 0)
        Out.push_back(0);
    PutLE32(Out.data(), uint32_t(Out.size() / 2));
    return true;
}

}  // namespace

bool WmfCarriesBitmaps(const uint8_t* Metafile, size_t Size)
{
    for (size_t at = kHeaderBytes; at + 6 <= Size;) {
        const uint8_t* r = Metafile + at;
        const uint64_t size = uint64_t{GetLE32(r)} * 2;
        if (size < 6 || size > Size - at || GetLE16(r + 4) == 0)
            return false;
        TBitmapPlace place;
        if ((BitmapPlace(r, size, place) && size > place.Dib) || WmfDeviceBitmapMonochrome(r, size))
            return true;
        at += static_cast<size_t>(size);
    }
    return false;
}

TMetafileRefusal WmfBitmapsAsRgb(std::vector<uint8_t>& Metafile, const TWmfPicture& Picture,
                                 TMetafileBitmapBudget& Budget, std::vector<TWmfHeldBitmap>* Held,
                                 const TMetafileStop* Stopped, bool* Reduced)
{
    constexpr TMetafileRefusal kDamaged = TMetafileRefusal::Damaged;
    if (Metafile.size() < kHeaderBytes || Picture.UnitsWide <= 0 || Picture.UnitsHigh <= 0)
        return kDamaged;
    // A drawing of no bitmaps is written as it is: it is not copied.
    if (!WmfCarriesBitmaps(Metafile.data(), Metafile.size()))
        return TMetafileRefusal::None;
    TPalettes palettes(GetLE16(Metafile.data() + 10));
    TDcState colours;
    // A monochrome device bitmap's record rewritten as a device-independent
    // one, walked in its place.
    std::vector<uint8_t> mono;
    // The records rewritten, their storage taken from the load's memory as
    // it grows (given back when they fail, after they are freed; the load
    // keeps them otherwise).
    TMetafileLoadMemory* const memory = Budget.Memory;
    TMetafileHeldBytes outHeld = memory ? memory->Holder() : TMetafileHeldBytes();
    std::vector<uint8_t> out;
    auto append = [&](const uint8_t* From, uint64_t Count) {
        if (!TMetafileLoadMemory::Grow(out, Count, outHeld))
            return false;
        out.insert(out.end(), From, From + Count);
        return true;
    };
    if (!append(Metafile.data(), kHeaderBytes))
        return TMetafileRefusal::OverBudget;
    uint64_t largest = 0;
    size_t at = kHeaderBytes;
    std::vector<uint8_t> dib;
    // The bytes of the bitmaps held back, for the checks of the full sizes.
    uint64_t heldBytes = 0;
    // The window's extent once a record sets it: the device pixels of a
    // logical unit are taken at the larger of what it and the box give.
    int64_t extentX = 0, extentY = 0;
    auto device = [](int64_t Length, int64_t Pixels, int64_t Units, int64_t Extent) -> uint64_t {
        const int64_t units = Extent > 0 ? std::min(Units, Extent) : Units;
        return static_cast<uint64_t>((std::abs(Length) * std::max<int64_t>(Pixels, 1) + units - 1) / units);
    };
    auto deviceX = [&](int64_t L) { return device(L, Picture.PixelsWide, Picture.UnitsWide, extentX); };
    auto deviceY = [&](int64_t L) { return device(L, Picture.PixelsHigh, Picture.UnitsHigh, extentY); };
    while (at < Metafile.size()) {
        if (Stopped && *Stopped && (*Stopped)())
            return TMetafileRefusal::Stopped;
        const uint8_t* r = Metafile.data() + at;
        const uint64_t left = Metafile.size() - at;
        uint64_t size = left >= 6 ? uint64_t{GetLE32(r)} * 2 : 0;
        if (size < 6 || size > left) {
            // Only padding after the end record is left.
            if (!append(r, left))
                return TMetafileRefusal::OverBudget;
            break;
        }
        const uint64_t recordSize = size;
        colours.Follow(r, size, palettes.Selected());
        if (WmfDeviceBitmapMonochrome(r, size)) {
            // At most two bytes of its rows for each of the record's.
            if (memory && !memory->Scratch(TMetafileLoadMemory::TScratch::Rewritten, 2 * size + 64))
                return TMetafileRefusal::OverBudget;
            if (!MonochromeAsDib(r, size, colours.Text(), colours.Back(), mono))
                return TMetafileRefusal::Unsupported;
            r = mono.data();
            size = mono.size();
        }
        const size_t start = out.size();
        TBitmapPlace place;
        if (GetLE16(r + 4) == META_SETWINDOWEXT && size >= 10) {
            extentY = std::abs(int64_t{static_cast<int16_t>(GetLE16(r + 6))});
            extentX = std::abs(int64_t{static_cast<int16_t>(GetLE16(r + 8))});
        }
        if (BitmapPlace(r, size, place) && size > place.Dib) {
            const uint32_t usage = place.Usage ? GetLE16(r + place.Usage) : DIB_RGB_COLORS;
            const int64_t lines = place.Lines ? int64_t{GetLE16(r + place.Lines)} : -1;
            TDibFit fit;
            const bool fitted = WmfFit(r, size, place, Picture, deviceX, deviceY, fit);
            fit.StretchMode = colours.StretchMode();
            uint64_t width = 0, rows = 0;
            bool topDown = false;
            const bool reduced = fitted && DibSides(r + place.Dib, size - place.Dib, width, rows, topDown) &&
                                 !fit.Whole(width, rows);
            if (reduced && Reduced)
                *Reduced = true;
            TMetafileRefusal why = TMetafileRefusal::None;
            if (!RewriteBitmap(r + place.Dib, size - place.Dib, usage, lines, palettes.Selected(),
                               reduced ? &fit : nullptr, Budget, dib, why))
                return why;
            const std::vector<uint8_t> fields =
                reduced ? FittedFields(r, place, fit) : std::vector<uint8_t>(r, r + place.Dib);
            const uint16_t function = GetLE16(fields.data() + 4);
            const bool hold = Held && (function == META_DIBBITBLT || function == META_DIBSTRETCHBLT ||
                                       function == META_STRETCHDIB);
            // The record as the converter would get it with its bitmap.
            const uint64_t fullBytes = (fields.size() + dib.size() + 1) / 2 * 2;
            if (fullBytes / 2 > 0xFFFFFFFFull)
                return TMetafileRefusal::TooLarge;
            // The fields, the placeholder or the bitmap, and a pad byte;
            // a bitmap held is kept by the load from now on (the next one
            // is made anew).
            if (!TMetafileLoadMemory::Grow(out, fields.size() + (hold ? 44 : dib.size()) + 1, outHeld) ||
                (hold && memory && !memory->Take(dib.capacity())))
                return TMetafileRefusal::OverBudget;
            out.insert(out.end(), fields.begin(), fields.end());
            if (hold) {
                PutPlaceholder(out, static_cast<uint32_t>(Held->size()));
                TWmfHeldBitmap held = BlockFields(fields.data());
                held.Dib.swap(dib);
                Held->push_back(std::move(held));
            } else {
                out.insert(out.end(), dib.begin(), dib.end());
            }
            if (out.size() % 2 != 0)
                out.push_back(0);
            heldBytes += fullBytes - (out.size() - start);
            if (place.Usage)
                PutLE16(out.data() + start + place.Usage, DIB_RGB_COLORS);
            // Run lengths decode whole: the bits hold every row, from the
            // first.
            const uint32_t compression = GetLE32(r + place.Dib) >= 40 ? GetLE32(r + place.Dib + 16) : BI_RGB;
            if (place.Lines && (compression == BI_RLE8 || compression == BI_RLE4)) {
                if (GetLE32(dib.data() + 8) > 0xFFFF)
                    return TMetafileRefusal::TooLarge;
                PutLE16(out.data() + start + place.Lines, GetLE32(dib.data() + 8));
                PutLE16(out.data() + start + place.Lines + 2, 0);
            }
            PutLE32(out.data() + start, static_cast<uint32_t>((out.size() - start) / 2));
            largest = std::max<uint64_t>(largest, fullBytes / 2);
        } else if (!append(r, size)) {
            return TMetafileRefusal::OverBudget;
        }
        palettes.Follow(r, size);
        largest = std::max<uint64_t>(largest, (out.size() - start) / 2);
        at += static_cast<size_t>(recordSize);
        if (GetLE16(r + 4) == 0) {
            if (!append(Metafile.data() + at, Metafile.size() - at))
                return TMetafileRefusal::OverBudget;
            break;
        }
    }
    if ((out.size() + heldBytes) / 2 > 0xFFFFFFFFull)
        return TMetafileRefusal::TooLarge;
    PutLE32(out.data() + 6, static_cast<uint32_t>(out.size() / 2));
    if (GetLE32(Metafile.data() + 12) != 0)
        PutLE32(out.data() + 12, static_cast<uint32_t>(std::max<uint64_t>(largest, GetLE32(Metafile.data() + 12))));
    Metafile.swap(out);
    if (memory)
        memory->Adopt(std::move(outHeld));
    return TMetafileRefusal::None;
}

namespace {

// Where an enhanced metafile record keeps its source rectangle (x, y,
// width, height), its bitmap's usage, header and bits (each an offset and
// a size) and the source's transform (0: none), and how long its fixed
// fields are.
struct TEmfLayout {
    uint32_t X, Y, W, H, Usage, Header, Bits, Xform, Fixed;
};

bool IdentityXform(const uint8_t* P)
{
    float f[6];
    std::memcpy(f, P, sizeof f);
    return f[0] == 1 && f[1] == 0 && f[2] == 0 && f[3] == 1 && f[4] == 0 && f[5] == 0;
}

}  // namespace

bool SetDIBitsAsStretch(const uint8_t* R, uint32_t Size, std::vector<uint8_t>& Out)
{
    constexpr uint32_t kFixed = 76, kStretchFixed = 80;
    if (Size < kFixed || GetLE32(R) != EMR_SETDIBITSTODEVICE)
        return false;
    auto at = [&](uint32_t Offset) { return GetLE32(R + Offset); };
    auto i32 = [&](uint32_t Offset) { return int64_t{static_cast<int32_t>(GetLE32(R + Offset))}; };
    const uint64_t bmi = at(48), bmiBytes = at(52), bits = at(56), bitsBytes = at(60);
    if (bmiBytes < 40 || bmi + bmiBytes > Size || bits + bitsBytes > Size || GetLE32(R + bmi) < 40)
        return false;
    const uint8_t* h = R + bmi;
    const int64_t width = static_cast<int32_t>(GetLE32(h + 4)), height = static_cast<int32_t>(GetLE32(h + 8));
    const uint32_t depth = GetLE16(h + 14), compression = GetLE32(h + 16);
    if (width <= 0 || height <= 0 || (compression != BI_RGB && compression != BI_BITFIELDS))
        return false;
    const uint64_t rowBytes = (uint64_t(width) * depth + 31) / 32 * 4;
    const int64_t ySrc = i32(36), cy = i32(44), start = at(68), scans = at(72);
    // The rows of the rectangle the band holds, from the bitmap's bottom.
    const int64_t a = std::max(ySrc, start), b = std::min(ySrc + cy, start + scans);
    if (a >= b || rowBytes * uint64_t(scans) > bitsBytes || i32(40) <= 0)
        return false;
    const uint64_t table = (bmiBytes + 3) / 4 * 4, bandBytes = rowBytes * uint64_t(scans);
    Out.clear();
    Out.reserve(kStretchFixed + table + bandBytes + 3);
    Out.assign(kStretchFixed, 0);
    uint8_t* o = Out.data();
    PutLE32(o, EMR_STRETCHDIBITS);
    std::memcpy(o + 8, R + 8, 16);  // bounds
    PutLE32(o + 24, uint32_t(i32(24)));
    PutLE32(o + 28, uint32_t(i32(28) + ySrc + cy - b));  // the band's top row's place
    PutLE32(o + 32, at(32));
    PutLE32(o + 36, uint32_t(a - start));
    PutLE32(o + 40, at(40));
    PutLE32(o + 44, uint32_t(b - a));
    PutLE32(o + 48, kStretchFixed);
    PutLE32(o + 52, uint32_t(bmiBytes));
    PutLE32(o + 56, uint32_t(kStretchFixed + table));
    PutLE32(o + 60, uint32_t(bandBytes));
    PutLE32(o + 64, at(64));
    PutLE32(o + 68, SRCCOPY);
    PutLE32(o + 72, at(40));
    PutLE32(o + 76, uint32_t(b - a));
    Out.insert(Out.end(), R + bmi, R + bmi + bmiBytes);
    Out.resize(kStretchFixed + table, 0);
    // The header's height is the band's.
    PutLE32(Out.data() + kStretchFixed + 8, uint32_t(scans));
    PutLE32(Out.data() + kStretchFixed + 20, uint32_t(bandBytes));
    Out.insert(Out.end(), R + bits, R + bits + bandBytes);
    Out.resize((Out.size() + 3) / 4 * 4, 0);
    PutLE32(Out.data() + 4, uint32_t(Out.size()));
    return true;
}

TEmfBitmapFit FitEmfBitmap(const uint8_t* R, uint32_t Size, const TEmfPicture& Picture,
                           TMetafileBitmapBudget& Budget, std::vector<uint8_t>& Out, TMetafileRefusal& Why,
                           int StretchMode, const TBrushOrigin& Origin)
{
    Why = TMetafileRefusal::None;
    auto at = [&](uint32_t Offset) { return GetLE32(R + Offset); };
    auto i32 = [&](uint32_t Offset) { return int64_t{static_cast<int32_t>(GetLE32(R + Offset))}; };
    const uint32_t type = at(0);
    TEmfLayout l{};
    switch (type) {
    case EMR_STRETCHDIBITS: l = {32, 36, 40, 44, 64, 48, 56, 0, 80}; break;
    case EMR_STRETCHBLT: case EMR_TRANSPARENTBLT: l = {44, 48, 100, 104, 80, 84, 92, 52, 108}; break;
    case EMR_ALPHABLEND:
        // Rows with their own alpha would lose it as rows of 24 bits.
        if (Size < 44 || (R[43] & AC_SRC_ALPHA) != 0)
            return TEmfBitmapFit::Kept;
        l = {44, 48, 100, 104, 80, 84, 92, 52, 108};
        break;
    case EMR_BITBLT: l = {44, 48, 32, 36, 80, 84, 92, 52, 100}; break;
    case EMR_PLGBLT:
        // A mask would have to follow the source's new size.
        if (Size < 140 || at(124) != 0 || at(128) != 0)
            return TEmfBitmapFit::Kept;
        l = {48, 52, 56, 60, 92, 96, 104, 64, 140};
        break;
    case EMR_CREATEDIBPATTERNBRUSHPT: l = {0, 0, 0, 0, 12, 16, 24, 0, 32}; break;
    default: return TEmfBitmapFit::Kept;
    }
    if (Size < l.Fixed || at(l.Header) == 0 || at(l.Header + 4) == 0 || at(l.Usage) != DIB_RGB_COLORS ||
        uint64_t{at(l.Header)} + at(l.Header + 4) > Size || uint64_t{at(l.Bits)} + at(l.Bits + 4) > Size ||
        (l.Xform != 0 && !IdentityXform(R + l.Xform)))
        return TEmfBitmapFit::Kept;
    const uint8_t* header = R + at(l.Header);
    TSource source;
    if (!ReadSource(header, at(l.Header + 4), DIB_RGB_COLORS, TPalette{}, source))
        return TEmfBitmapFit::Kept;
    const uint64_t width = static_cast<uint64_t>(source.Width);
    TDibFit fit;
    if (type == EMR_CREATEDIBPATTERNBRUSHPT) {
        // Filled from two origins, one part of the pattern could not show
        // what the whole shows from both: it is kept whole.
        if (!Origin.Single)
            return TEmfBitmapFit::Kept;
        PatternFit(width, source.Rows, Picture.PixelsWide, Picture.PixelsHigh, Origin.X, Origin.Y, fit);
    } else {
        // The device area from the record's bounds (reference device
        // pixels, both ends in); bounds of nothing give the picture's size.
        const int64_t l0 = i32(8), t0 = i32(12), r0 = i32(16), b0 = i32(20);
        const bool none = r0 < l0 || b0 < t0 || (l0 == 0 && t0 == 0 && r0 == 0 && b0 == 0);
        auto side = [&](int64_t From, int64_t To, double Scale, int64_t PictureSide) -> uint64_t {
            const int64_t most = 2 * std::max<int64_t>(PictureSide, 1);
            if (none || !(Scale > 0))
                return uint64_t(std::max<int64_t>(PictureSide, 1));
            // Rounding of the scale itself does not add a pixel.
            const double pixels = std::ceil(double(To - From + 1) * Scale - 1e-3);
            return uint64_t(std::clamp<double>(pixels, 1, double(most)));
        };
        if (!FitSource(i32(l.X), i32(l.Y), i32(l.W), i32(l.H), width, source.Rows,
                       side(l0, r0, Picture.PixelsPerDeviceX, Picture.PixelsWide),
                       side(t0, b0, Picture.PixelsPerDeviceY, Picture.PixelsHigh), fit))
            return TEmfBitmapFit::Kept;
    }
    if (fit.Whole(width, source.Rows))
        return TEmfBitmapFit::Kept;
    fit.StretchMode = StretchMode;
    std::vector<uint8_t> dib;
    if (!RewriteBitmap(header, at(l.Header + 4), DIB_RGB_COLORS, -1, TPalette{}, &fit, Budget, dib, Why,
                       R + at(l.Bits), at(l.Bits + 4)))
        return TEmfBitmapFit::Refused;
    // A block copied pixel for pixel becomes a stretched one of the same
    // destination.
    const uint32_t fixed = type == EMR_BITBLT ? 108 : l.Fixed;
    if (Budget.Memory && !Budget.Memory->Scratch(TMetafileLoadMemory::TScratch::Record, fixed + dib.size())) {
        Why = TMetafileRefusal::OverBudget;
        return TEmfBitmapFit::Refused;
    }
    Out.clear();
    Out.reserve(fixed + dib.size());
    Out.assign(R, R + l.Fixed);
    Out.resize(fixed, 0);
    if (type == EMR_BITBLT) {
        PutLE32(Out.data(), EMR_STRETCHBLT);
        l.W = 100;
        l.H = 104;
    }
    if (type != EMR_CREATEDIBPATTERNBRUSHPT) {
        PutLE32(Out.data() + l.X, 0);
        PutLE32(Out.data() + l.Y, static_cast<uint32_t>(fit.SourceY));
        PutLE32(Out.data() + l.W, static_cast<uint32_t>(fit.OutWidth));
        PutLE32(Out.data() + l.H, static_cast<uint32_t>(fit.SourceHeight));
    }
    PutLE32(Out.data() + l.Header, fixed);
    PutLE32(Out.data() + l.Header + 4, 40);
    PutLE32(Out.data() + l.Bits, fixed + 40);
    PutLE32(Out.data() + l.Bits + 4, static_cast<uint32_t>(dib.size() - 40));
    Out.insert(Out.end(), dib.begin(), dib.end());
    PutLE32(Out.data() + 4, static_cast<uint32_t>(Out.size()));
    return TEmfBitmapFit::Fitted;
}

}  // namespace classlib
