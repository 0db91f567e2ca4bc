// Metafiles built in code for the tests of the metafile checks.
//
// Enhanced metafiles: a picture of W x H pixels at 96 dpi (by default 200 x
// 100) whose logical units are those pixels, an object table of 8 entries,
// the records given and the end record. Placeable Windows metafiles: a box
// of W x H units at 96 units per inch, the window set to that box, the
// records given and the end record; the header's size counts the records,
// or (as some drawing programs write it) the placeable header as well.
// Records are built from their fields after the type and size; bitmaps from
// a header, a colour table and bits.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace mfbytes {

using TBytes = std::vector<uint8_t>;

inline void Put16(TBytes& B, uint32_t V)
{
    B.push_back(uint8_t(V));
    B.push_back(uint8_t(V >> 8));
}

inline void Put32(TBytes& B, uint32_t V)
{
    Put16(B, V & 0xFFFF);
    Put16(B, V >> 16);
}

inline void PutFloat(TBytes& B, float V)
{
    uint32_t u;
    std::memcpy(&u, &V, 4);
    Put32(B, u);
}

inline void Append(TBytes& B, const TBytes& More) { B.insert(B.end(), More.begin(), More.end()); }

// 32-bit fields, each given as a signed or unsigned value.
inline TBytes Fields32(std::initializer_list<int64_t> Values)
{
    TBytes b;
    for (int64_t v : Values)
        Put32(b, static_cast<uint32_t>(v));
    return b;
}

// 16-bit fields.
inline TBytes Fields16(std::initializer_list<int64_t> Values)
{
    TBytes b;
    for (int64_t v : Values)
        Put16(b, static_cast<uint32_t>(v));
    return b;
}

inline void Pad4(TBytes& B)
{
    while (B.size() % 4 != 0)
        B.push_back(0);
}

// ---- bitmaps

struct TDib {
    TBytes Header;  // the 40-byte header and the colour table
    TBytes Bits;
};

// A bitmap of Width x Height at Depth bits: a grey colour table for 8 bits
// or fewer, rows of Fill. BitsBytes cuts or grows the bits (-1: all rows);
// SizeImage is the compressed size the header states.
inline TDib Dib(int32_t Width, int32_t Height, uint16_t Depth, uint32_t Compression = BI_RGB, int64_t BitsBytes = -1,
                uint32_t SizeImage = 0, uint8_t Fill = 0x30)
{
    TDib d;
    const uint32_t colours = Depth >= 1 && Depth <= 8 ? 1u << Depth : 0;
    d.Header = Fields32({40, Width, Height});
    Put16(d.Header, 1);
    Put16(d.Header, Depth);
    Append(d.Header, Fields32({Compression, SizeImage, 3780, 3780, colours, 0}));
    for (uint32_t i = 0; i < colours; ++i)
        Put32(d.Header, (i * 255 / (colours - 1)) * 0x010101u);
    const int64_t rowBytes = (int64_t(Width) * Depth + 31) / 32 * 4;
    const int64_t whole = rowBytes * std::abs(int64_t(Height));
    d.Bits.assign(size_t(BitsBytes < 0 ? whole : BitsBytes), Fill);
    return d;
}

// Run-length data of 8-bit bitmaps: one run of Count pixels of Index, then
// the end of the bitmap.
inline TDib Rle8Dib(int32_t Width, int32_t Height, uint8_t Count = 4, uint8_t Index = 0x30)
{
    TDib d = Dib(Width, Height, 8, BI_RLE8, 0, 4);
    d.Bits = {Count, Index, 0, 1};
    return d;
}

// Compressions the system's headers name only in part: rows with four
// masks (alpha too), and CMYK rows or run lengths.
constexpr uint32_t kAlphaBitfields = 6, kCmyk = 11, kCmykRle8 = 12, kCmykRle4 = 13;
// The colour usage of bits that are the device palette's indices (no colour
// table).
constexpr uint32_t kDibPalIndices = 2;

// A bitmap of Width x Height (bottom-up; top-down when Height < 0) at Depth
// bits in Compression whose every pixel shows Colour (0xRRGGBB), as a
// writer of that form stores it: index 1 of a colour table for 8 bits or
// fewer (for DIB_PAL_COLORS a table of indices whose entry 1 names entry 13
// of the default palette, pure red; for DIB_PAL_INDICES no table), 5-5-5
// rows for 16 bits, masks of 5-6-5 or 8-8-8 (and 8 of alpha) for bit
// fields, runs of whole rows for run lengths (an odd height ends its last
// line before the end of the bitmap), and 16 bytes that are no
// image for JPEG and PNG. The header's image size counts the bits. Forms
// the system does not have (run lengths of 24 bits, say) are stored the
// same way.
inline TDib ColourDib(uint16_t Depth, uint32_t Compression, uint32_t Usage, int32_t Width, int32_t Height,
                      uint32_t Colour)
{
    const uint8_t r = uint8_t(Colour >> 16), g = uint8_t(Colour >> 8), b = uint8_t(Colour);
    const bool masks = Compression == BI_BITFIELDS || Compression == kAlphaBitfields;
    TDib d;
    d.Header = Fields32({40, Width, Height});
    Put16(d.Header, 1);
    Put16(d.Header, Depth);
    Append(d.Header, Fields32({Compression, 0, 3780, 3780, 0, 0}));
    if (masks) {
        if (Depth == 16)
            Append(d.Header, Fields32({0xF800, 0x07E0, 0x001F}));
        else
            Append(d.Header, Fields32({0xFF0000, 0xFF00, 0xFF}));
        if (Compression == kAlphaBitfields)
            Put32(d.Header, Depth == 16 ? 0 : 0xFF000000u);
    }
    const uint32_t colours = Depth >= 1 && Depth <= 8 ? 1u << Depth : 0;
    for (uint32_t i = 0; i < colours && Usage != kDibPalIndices; ++i) {
        if (Usage == DIB_PAL_COLORS) {
            Put16(d.Header, i == 1 ? 13 : i % 20);
        } else {
            const uint32_t grey = i * 255 / (colours - 1) * 0x010101u;
            Put32(d.Header, i == 1 ? Colour : grey == Colour ? 0 : grey);
        }
    }
    const int64_t w = Width, h = std::abs(int64_t(Height));
    if (Compression == BI_RLE8 || Compression == BI_RLE4 || Compression == kCmykRle8 || Compression == kCmykRle4) {
        const bool four = Compression == BI_RLE4 || Compression == kCmykRle4;
        for (int64_t y = 0; y < h; ++y) {
            for (int64_t left = w; left > 0; left -= std::min<int64_t>(left, 254))
                d.Bits.insert(d.Bits.end(), {uint8_t(std::min<int64_t>(left, 254)), uint8_t(four ? 0x11 : 1)});
            d.Bits.insert(d.Bits.end(), {0, uint8_t(y + 1 == h ? 1 : 0)});
        }
        // An odd height ends its last line before the end of the bitmap:
        // data of a length that is no multiple of 4 bytes.
        if (h % 2 == 1)
            d.Bits.insert(d.Bits.end() - 2, {0, 0});
    } else if (Compression == BI_JPEG || Compression == BI_PNG) {
        d.Bits.assign(16, 0x5A);
    } else {
        const int64_t rowBytes = (w * Depth + 31) / 32 * 4;
        TBytes row;
        for (int64_t x = 0; x < w; ++x) {
            switch (Depth) {
            case 16: {
                const uint32_t v = masks ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
                Put16(row, v);
                break;
            }
            case 24: row.insert(row.end(), {b, g, r}); break;
            case 32: row.insert(row.end(), {b, g, r, 0xFF}); break;
            default: break;
            }
        }
        if (Depth <= 8)
            row.assign(size_t(rowBytes), Depth == 1 ? 0xFF : Depth == 4 ? 0x11 : Depth == 8 ? 1 : 0);
        row.resize(size_t(rowBytes), 0);
        for (int64_t y = 0; y < h; ++y)
            Append(d.Bits, row);
    }
    for (int i = 0; i < 4; ++i)
        d.Header[20 + i] = uint8_t(d.Bits.size() >> (8 * i));
    return d;
}

// A device-dependent bitmap of a Windows metafile: type, width, height,
// bytes a row, planes, bits a pixel, then RowsBytes (-1: all) of Fill.
inline TBytes Bitmap16(int16_t Width, int16_t Height, uint8_t Depth, int64_t BitsBytes = -1, uint8_t Fill = 0x30)
{
    const uint32_t rowBytes = (uint32_t(Width) * Depth + 15) / 16 * 2;
    TBytes b = Fields16({0, Width, Height, rowBytes});
    b.push_back(1);
    b.push_back(Depth);
    b.insert(b.end(), size_t(BitsBytes < 0 ? int64_t(rowBytes) * Height : BitsBytes), Fill);
    return b;
}

// ---- enhanced metafiles

inline TBytes EmfRecord(uint32_t Type, const TBytes& Body)
{
    TBytes b = Fields32({Type, int64_t(8 + Body.size())});
    Append(b, Body);
    return b;
}

inline TBytes Emf(const std::vector<TBytes>& Records, uint32_t Handles = 8, int W = 200, int H = 100)
{
    TBytes body;
    for (const TBytes& r : Records)
        Append(body, r);
    Append(body, EmfRecord(EMR_EOF, Fields32({0, 16, 20})));
    // The frame in 0.01 mm of W x H pixels of a 96-dpi reference device.
    const int64_t frameW = (int64_t(W) * 2540 + 48) / 96, frameH = (int64_t(H) * 2540 + 48) / 96;
    TBytes h = Fields32({EMR_HEADER, 108, 0, 0, W - 1, H - 1, 0, 0, frameW, frameH, ENHMETA_SIGNATURE, 0x10000,
                         int64_t(108 + body.size()), int64_t(Records.size() + 2)});
    Put16(h, Handles);
    Put16(h, 0);
    Append(h, Fields32({0, 0, 0, 960, 960, 254, 254, 0, 0, 0, 254000, 254000}));
    Append(h, body);
    return h;
}

inline TBytes EmfSelect(uint32_t Index) { return EmfRecord(EMR_SELECTOBJECT, Fields32({Index})); }

inline TBytes EmfRectangle(int L, int T, int R, int B) { return EmfRecord(EMR_RECTANGLE, Fields32({L, T, R, B})); }

// A solid brush and a pen of Width, both of Colour, made as objects 1 and 2
// and selected.
inline std::vector<TBytes> EmfPaint(uint32_t Colour, int Width = 1)
{
    return {EmfRecord(EMR_CREATEBRUSHINDIRECT, Fields32({1, BS_SOLID, Colour, 0})), EmfSelect(1),
            EmfRecord(EMR_CREATEPEN, Fields32({2, PS_SOLID, Width, 0, Colour})), EmfSelect(2)};
}

// A header and bits put after the fixed fields of a record (Fields bytes of
// its body, the record's type and size not counted): the offsets and sizes
// go into the four fields at OffsetsAt (record offsets), the usage into
// UsageAt when it is not 0.
inline void PlaceDib(TBytes& Body, const TDib& Dib, uint32_t OffsetsAt, uint32_t UsageAt = 0)
{
    if (Dib.Header.empty())
        return;  // no bitmap: offsets and sizes stay 0
    auto set = [&](uint32_t RecordOffset, uint32_t V) {
        for (int i = 0; i < 4; ++i)
            Body[RecordOffset - 8 + i] = uint8_t(V >> (8 * i));
    };
    const uint32_t header = uint32_t(Body.size() + 8);
    Append(Body, Dib.Header);
    const uint32_t bits = uint32_t(Body.size() + 8);
    Append(Body, Dib.Bits);
    Pad4(Body);
    set(OffsetsAt, header);
    set(OffsetsAt + 4, uint32_t(Dib.Header.size()));
    set(OffsetsAt + 8, bits);
    set(OffsetsAt + 12, uint32_t(Dib.Bits.size()));
    if (UsageAt)
        set(UsageAt, DIB_RGB_COLORS);
}

// The records that carry bitmaps, each drawing (or making a brush or pen of)
// Source, with Mask where the record has one, into the box X, Y, W, H.
inline TBytes EmfBitmapRecord(uint32_t Type, const TDib& Source, const TDib& Mask, int X, int Y, int W, int H)
{
    const int sw = static_cast<int32_t>(Source.Header[4] | Source.Header[5] << 8 | Source.Header[6] << 16 |
                                        Source.Header[7] << 24);
    const int sh = std::abs(static_cast<int32_t>(Source.Header[8] | Source.Header[9] << 8 |
                                                 Source.Header[10] << 16 | Source.Header[11] << 24));
    TBytes b = Fields32({X, Y, X + W - 1, Y + H - 1});
    auto unitXform = [&] {
        for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})
            PutFloat(b, f);
    };
    switch (Type) {
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT: case EMR_MASKBLT: {
        const uint32_t rop = Type == EMR_ALPHABLEND ? 0x00FF0000u : Type == EMR_TRANSPARENTBLT ? 0x00FF00FFu
                             : Type == EMR_MASKBLT ? 0xCCCC0020u : SRCCOPY;
        Append(b, Fields32({X, Y, W, H, rop, 0, 0}));
        unitXform();
        Append(b, Fields32({0, 0, 0, 0, 0, 0}));  // background, usage, header and bits
        if (Type == EMR_MASKBLT)
            Append(b, Fields32({0, 0, 0, 0, 0, 0, 0}));
        else if (Type != EMR_BITBLT)
            Append(b, Fields32({sw, sh}));
        PlaceDib(b, Source, 84, 80);
        if (Type == EMR_MASKBLT)
            PlaceDib(b, Mask, 112, 108);
        break;
    }
    case EMR_PLGBLT:
        Append(b, Fields32({X, Y, X + W, Y, X, Y + H, 0, 0, sw, sh}));
        unitXform();
        Append(b, Fields32({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        PlaceDib(b, Source, 96, 92);
        PlaceDib(b, Mask, 124, 120);
        break;
    case EMR_SETDIBITSTODEVICE:
        Append(b, Fields32({X, Y, 0, 0, sw, sh, 0, 0, 0, 0, 0, 0, sh}));
        PlaceDib(b, Source, 48, 64);
        break;
    case EMR_STRETCHDIBITS:
        Append(b, Fields32({X, Y, 0, 0, sw, sh, 0, 0, 0, 0, 0, SRCCOPY, W, H}));
        PlaceDib(b, Source, 48, 64);
        break;
    case EMR_CREATEDIBPATTERNBRUSHPT: case EMR_CREATEMONOBRUSH: {
        // Object 3, then a rectangle filled with it.
        TBytes brush = Fields32({3, 0, 0, 0, 0, 0});
        PlaceDib(brush, Source, 16, 12);
        TBytes r = EmfRecord(Type, brush);
        Append(r, EmfSelect(3));
        Append(r, EmfRectangle(X, Y, X + W, Y + H));
        return r;
    }
    case EMR_EXTCREATEPEN: {
        // Object 3, a pen 6 wide of the pattern, then a line with it.
        TBytes pen = Fields32({3, 0, 0, 0, 0, PS_GEOMETRIC | PS_SOLID, 6, BS_DIBPATTERNPT, DIB_RGB_COLORS, 0, 0});
        PlaceDib(pen, Source, 12);
        TBytes r = EmfRecord(Type, pen);
        Append(r, EmfSelect(3));
        Append(r, EmfRecord(EMR_MOVETOEX, Fields32({X, Y + H / 2})));
        Append(r, EmfRecord(EMR_LINETO, Fields32({X + W, Y + H / 2})));
        return r;
    }
    default: break;
    }
    return EmfRecord(Type, b);
}

// A region of the rectangles given (left, top, right, bottom each), its
// count stated as Count (the true count when -1).
inline TBytes RegionData(const std::vector<RECT>& Rects, int64_t Count = -1)
{
    TBytes b = Fields32({32, RDH_RECTANGLES, Count < 0 ? int64_t(Rects.size()) : Count,
                         int64_t(Rects.size() * 16), 0, 0, 0, 0});
    for (const RECT& r : Rects)
        Append(b, Fields32({r.left, r.top, r.right, r.bottom}));
    return b;
}

// A font of Height pixels made as object 3 and selected.
inline std::vector<TBytes> EmfFont(int Height)
{
    TBytes b = Fields32({3, -Height, 0, 0, 0, 400, 0, 0, 0});
    const std::wstring face = L"DejaVu Sans";
    for (size_t i = 0; i < 32; ++i)
        Put16(b, i < face.size() ? face[i] : 0);
    return {EmfRecord(EMR_EXTCREATEFONTINDIRECTW, b), EmfSelect(3)};
}

// ---- Windows metafiles

inline TBytes WmfRecord(uint16_t Function, const TBytes& Params)
{
    TBytes b = Fields32({int64_t(3 + Params.size() / 2)});
    Put16(b, Function);
    Append(b, Params);
    return b;
}

// The raster operation's two words first.
inline TBytes Rop(uint32_t Value) { return Fields16({Value & 0xFFFF, Value >> 16}); }

inline TBytes Wmf(const std::vector<TBytes>& Records, uint16_t Objects = 8, bool SizeCountsPlaceable = false,
                  int16_t W = 200, int16_t H = 100)
{
    std::vector<TBytes> all = {WmfRecord(META_SETWINDOWORG, Fields16({0, 0})),
                               WmfRecord(META_SETWINDOWEXT, Fields16({H, W}))};
    all.insert(all.end(), Records.begin(), Records.end());
    all.push_back(WmfRecord(0, {}));
    TBytes records;
    uint32_t largest = 0;
    for (const TBytes& r : all) {
        Append(records, r);
        largest = std::max<uint32_t>(largest, uint32_t(r.size() / 2));
    }
    TBytes b = Fields32({0x9AC6CDD7});
    Append(b, Fields16({0, 0, 0, W, H, 96, 0, 0}));
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2)
        checksum ^= uint16_t(b[i] | b[i + 1] << 8);
    Put16(b, checksum);
    Append(b, Fields16({1, 9, 0x0300}));
    Put32(b, uint32_t((18 + records.size() + (SizeCountsPlaceable ? 22 : 0)) / 2));
    Put16(b, Objects);
    Put32(b, largest);
    Put16(b, 0);
    Append(b, records);
    return b;
}

// A solid brush and a pen of Colour made as objects 0 and 1 and selected.
inline std::vector<TBytes> WmfPaint(uint32_t Colour)
{
    return {WmfRecord(META_CREATEBRUSHINDIRECT, Fields16({BS_SOLID, Colour & 0xFFFF, Colour >> 16, 0})),
            WmfRecord(META_SELECTOBJECT, Fields16({0})),
            WmfRecord(META_CREATEPENINDIRECT, Fields16({PS_SOLID, 1, 0, Colour & 0xFFFF, Colour >> 16})),
            WmfRecord(META_SELECTOBJECT, Fields16({1}))};
}

inline TBytes PackedDib(const TDib& Dib)
{
    TBytes b = Dib.Header;
    Append(b, Dib.Bits);
    if (b.size() % 2)
        b.push_back(0);
    return b;
}

// The records that carry bitmaps, drawing Source (a device-independent
// bitmap; Old, a device-dependent one, for the two oldest records and the
// pattern brush of one) into the box X, Y, W, H. Brushes are made as object
// 2 and fill a rectangle.
inline TBytes WmfBitmapRecord(uint16_t Function, const TDib& Source, const TBytes& Old, int16_t X, int16_t Y,
                              int16_t W, int16_t H)
{
    const int16_t sw = int16_t(Source.Header[4] | Source.Header[5] << 8);
    const int16_t sh = int16_t(std::abs(int16_t(Source.Header[8] | Source.Header[9] << 8)));
    const int16_t ow = int16_t(Old[2] | Old[3] << 8), oh = int16_t(Old[4] | Old[5] << 8);
    TBytes p;
    switch (Function) {
    case META_DIBSTRETCHBLT: p = Rop(SRCCOPY); Append(p, Fields16({sh, sw, 0, 0, H, W, Y, X})); break;
    case META_DIBBITBLT: p = Rop(SRCCOPY); Append(p, Fields16({0, 0, H, W, Y, X})); break;
    case META_STRETCHDIB: p = Rop(SRCCOPY); Append(p, Fields16({DIB_RGB_COLORS, sh, sw, 0, 0, H, W, Y, X})); break;
    case META_SETDIBTODEV: p = Fields16({DIB_RGB_COLORS, sh, 0, 0, 0, sh, sw, Y, X}); break;
    case META_BITBLT: p = Rop(SRCCOPY); Append(p, Fields16({0, 0, oh, ow, Y, X})); Append(p, Old); break;
    case META_STRETCHBLT: p = Rop(SRCCOPY); Append(p, Fields16({oh, ow, 0, 0, H, W, Y, X})); Append(p, Old); break;
    case META_DIBCREATEPATTERNBRUSH: case META_CREATEPATTERNBRUSH: {
        if (Function == META_DIBCREATEPATTERNBRUSH) {
            p = Fields16({BS_DIBPATTERN, DIB_RGB_COLORS});
            Append(p, PackedDib(Source));
        } else {
            // The bitmap's fields, its bits' place, 18 reserved bytes, the bits.
            p.assign(Old.begin(), Old.begin() + 10);
            p.insert(p.end(), 4 + 18, 0);
            p.insert(p.end(), Old.begin() + 10, Old.end());
        }
        TBytes r = WmfRecord(Function, p);
        Append(r, WmfRecord(META_SELECTOBJECT, Fields16({2})));
        Append(r, WmfRecord(META_RECTANGLE, Fields16({Y + H, X + W, Y, X})));
        return r;
    }
    default: break;
    }
    if (Function != META_BITBLT && Function != META_STRETCHBLT)
        Append(p, PackedDib(Source));
    return WmfRecord(Function, p);
}

// A square picture of Size pixels holding one record of Bars separate
// vertical bars (16-bit polygons of four points each), as a striped plan or
// a hatching draws them: twice as many edges as bars on every row, none of
// them crossing another. The filler's work grows with Size x Bars squared.
inline TBytes EmfBars(int Bars, int Size)
{
    TBytes counts, points;
    const int step = Size / (Bars + 1);
    for (int i = 0; i < Bars; ++i) {
        const int x = (i + 1) * step;
        for (const int xy : {x, 10, x + step / 2, 10, x + step / 2, Size - 10, x, Size - 10})
            Put16(points, uint32_t(xy));
        Put32(counts, 4);
    }
    TBytes b = Fields32({0, 0, Size - 1, Size - 1, Bars, int64_t(Bars) * 4});
    Append(b, counts);
    Append(b, points);
    std::vector<TBytes> all = EmfPaint(0x2828C8);
    all.push_back(EmfRecord(EMR_POLYPOLYGON16, b));
    return Emf(all, 8, Size, Size);
}

}  // namespace mfbytes
