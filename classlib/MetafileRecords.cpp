#include "classlib/MetafileRecords.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "classlib/ByteOrder.h"

namespace classlib {

namespace {

// Offset + Count * Unit lies inside a record of Size bytes.
bool Within(uint64_t Offset, uint64_t Count, uint64_t Unit, uint64_t Size)
{
    return Count <= Size && Offset + Count * Unit <= Size;
}

// ---- bitmaps

constexpr uint64_t kBitmapLeastPixels = uint64_t{1} << 26;
constexpr uint64_t kCompressedLeastPixels = uint64_t{1} << 22;
constexpr uint64_t kBitmapMostPixels = uint64_t{1} << 27;
constexpr uint64_t kBitmapPictureFactor = 16;

// Compressions the system knows: rows as they are (RGB, bit fields, CMYK),
// run lengths of 8 or 4 bits, and JPEG or PNG data.
bool Uncompressed(uint32_t Compression)
{
    return Compression == BI_RGB || Compression == BI_BITFIELDS || Compression == 6 || Compression == 11;
}

// Rows a blend's player takes: as they are or through three masks, their
// colours in a table of colours. It faults on any other (masks with alpha,
// CMYK and compressed rows, colours as palette indices).
bool PlainRows(uint32_t Compression, uint32_t Usage)
{
    return (Compression == BI_RGB || Compression == BI_BITFIELDS) && Usage == DIB_RGB_COLORS;
}

// Whether the player reads the bits of a brush's bitmap of Compression as
// stored, whatever its colour usage. A brush is made of the bitmap's rows
// as they are: compressed bits are not decoded.
bool BrushBitsAlike(uint32_t Compression) { return Uncompressed(Compression); }

// The header and colour table of a device-independent bitmap at P, within
// Bytes bytes: where its table ends, its rows and their length, its
// compression and the compressed size it states. False for a header the
// system does not read (a size it does not know, no width or height, a
// depth or compression it does not have, a colour table past Bytes), for a
// bitmap of more pixels than MetafileBitmapPixelLimit allows in a picture
// of PicturePixels, for run lengths stored top-down, for a usage the
// system does not have, and, with Rows, for any but plain rows (PlainRows).
struct TDib {
    uint64_t TableEnd = 0;
    uint64_t Rows = 0;
    uint64_t RowBytes = 0;
    uint32_t Compression = BI_RGB;
    uint32_t SizeImage = 0;
};

bool ReadDib(const uint8_t* P, uint64_t Bytes, uint32_t Usage, uint64_t PicturePixels, bool Rows, TDib& Dib)
{
    if (Bytes < 12)
        return false;
    const uint32_t size = GetLE32(P);
    int64_t width = 0, height = 0;
    uint32_t planes = 0, depth = 0, used = 0;
    uint64_t entry = 4;
    if (size == 12) {
        width = GetLE16(P + 4);
        height = GetLE16(P + 6);
        planes = GetLE16(P + 8);
        depth = GetLE16(P + 10);
        entry = 3;
    } else if (size >= 40 && size <= Bytes) {
        width = static_cast<int32_t>(GetLE32(P + 4));
        height = static_cast<int32_t>(GetLE32(P + 8));
        planes = GetLE16(P + 12);
        depth = GetLE16(P + 14);
        Dib.Compression = GetLE32(P + 16);
        Dib.SizeImage = GetLE32(P + 20);
        used = GetLE32(P + 32);
    } else {
        return false;
    }
    // Colours given as indices into the selected palette take two bytes;
    // the bits of the device palette's indices (usage 2) have no table, and
    // no other usage exists.
    if (Usage == DIB_PAL_COLORS)
        entry = 2;
    if (Usage > 2)
        return false;
    Dib.Rows = static_cast<uint64_t>(std::abs(height));
    if (planes != 1 || width <= 0 || height == 0)
        return false;
    uint64_t colours = used;
    if (depth == 1 || depth == 4 || depth == 8)
        colours = used != 0 ? used : uint64_t{1} << depth;
    else if (depth != 16 && depth != 24 && depth != 32 && depth != 0)
        return false;
    uint64_t masks = 0;
    switch (Dib.Compression) {
    case BI_RGB: case 11: if (depth == 0) return false; break;
    case BI_RLE8: case 12: if (depth != 8) return false; break;
    case BI_RLE4: case 13: if (depth != 4) return false; break;
    case BI_BITFIELDS: case 6:
        if (depth != 16 && depth != 32) return false;
        // A plain header is followed by the masks: three, or four with alpha.
        masks = size == 40 ? (Dib.Compression == 6 ? 16 : 12) : 0;
        break;
    case BI_JPEG: case BI_PNG: break;
    default: return false;
    }
    const bool compressed = !Uncompressed(Dib.Compression);
    if (compressed && height < 0 && Dib.Compression != BI_JPEG && Dib.Compression != BI_PNG)
        return false;  // run lengths go bottom-up only
    if ((Rows && !PlainRows(Dib.Compression, Usage)) ||
        static_cast<uint64_t>(width) * Dib.Rows > MetafileBitmapPixelLimit(PicturePixels, compressed))
        return false;
    Dib.TableEnd = size + masks + colours * entry;
    Dib.RowBytes = (static_cast<uint64_t>(width) * depth + 31) / 32 * 4;
    return Dib.TableEnd <= Bytes;
}

// Whether Bits bytes hold the bitmap: Lines of its rows as they are (all
// when Lines is negative), or compressed data of the size its header states
// (the system's decoder reads that many bytes).
bool BitsHold(const TDib& Dib, uint64_t Bits, int64_t Lines)
{
    if (!Uncompressed(Dib.Compression))
        return Dib.SizeImage <= Bits;
    const uint64_t rows = Lines < 0 ? Dib.Rows : std::min<uint64_t>(static_cast<uint64_t>(Lines), Dib.Rows);
    return Dib.RowBytes * rows <= Bits;
}

// A bitmap whose header and bits lie apart (enhanced metafiles).
bool DibSound(const uint8_t* Header, uint64_t HeaderBytes, uint64_t Bits, uint32_t Usage, uint64_t PicturePixels,
              int64_t Lines, bool Rows)
{
    TDib dib;
    return ReadDib(Header, HeaderBytes, Usage, PicturePixels, Rows, dib) && BitsHold(dib, Bits, Lines);
}

// A bitmap of Bytes bytes whose bits follow its colour table (Windows
// metafiles).
bool PackedDibSound(const uint8_t* P, uint64_t Bytes, uint32_t Usage, uint64_t PicturePixels, int64_t Lines)
{
    TDib dib;
    return ReadDib(P, Bytes, Usage, PicturePixels, false, dib) && BitsHold(dib, Bytes - dib.TableEnd, Lines);
}

// A device-dependent bitmap of a Windows metafile at P (type, width,
// height, bytes a row, planes, bits a pixel), its bits from Bits on, within
// Bytes bytes.
bool Bitmap16Sound(const uint8_t* P, uint64_t Bits, uint64_t Bytes, uint64_t PicturePixels)
{
    if (Bits > Bytes || Bits < 10)
        return false;
    const int64_t width = static_cast<int16_t>(GetLE16(P + 2)), height = static_cast<int16_t>(GetLE16(P + 4));
    const uint64_t rowBytes = GetLE16(P + 6), planes = P[8], depth = P[9];
    if (width <= 0 || height <= 0 || planes == 0 ||
        static_cast<uint64_t>(width * height) > MetafileBitmapPixelLimit(PicturePixels, false))
        return false;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return false;
    return rowBytes >= (static_cast<uint64_t>(width) * depth + 15) / 16 * 2 &&
           rowBytes * static_cast<uint64_t>(height) * planes <= Bytes - Bits;
}

// ---- enhanced metafiles

// Records of data the system's headers do not name: escapes to the
// printer's driver and colour profiles, each with its counts of bytes.
constexpr uint32_t kEmrDrawEscape = 105, kEmrExtEscape = 106, kEmrNamedEscape = 110, kEmrSetICMProfileA = 112,
                   kEmrSetICMProfileW = 113, kEmrColorMatchToTarget = 121;

// The least size of a record type (0: only the 8-byte record header).
uint32_t EmfLeastSize(uint32_t Type)
{
    switch (Type) {
    case EMR_SETWINDOWEXTEX: case EMR_SETWINDOWORGEX: case EMR_SETVIEWPORTEXTEX: case EMR_SETVIEWPORTORGEX:
    case EMR_SETBRUSHORGEX: case EMR_OFFSETCLIPRGN: case EMR_MOVETOEX: case EMR_LINETO: case EMR_RESIZEPALETTE:
    case EMR_EXTSELECTCLIPRGN: case EMR_CREATEPALETTE:
        return 16;
    case EMR_EOF: case EMR_SETPIXELV: case EMR_SETPALETTEENTRIES: return 20;
    case EMR_SETMAPPERFLAGS: case EMR_SETMAPMODE: case EMR_SETBKMODE: case EMR_SETPOLYFILLMODE: case EMR_SETROP2:
    case EMR_SETSTRETCHBLTMODE: case EMR_SETTEXTALIGN: case EMR_SETTEXTCOLOR: case EMR_SETBKCOLOR:
    case EMR_RESTOREDC: case EMR_SELECTOBJECT: case EMR_DELETEOBJECT: case EMR_SELECTPALETTE:
    case EMR_SETARCDIRECTION: case EMR_SETMITERLIMIT: case EMR_SELECTCLIPPATH: case EMR_GDICOMMENT:
    case EMR_SETICMMODE:
        return 12;
    case EMR_EXCLUDECLIPRECT: case EMR_INTERSECTCLIPRECT: case EMR_SCALEVIEWPORTEXTEX: case EMR_SCALEWINDOWEXTEX:
    case EMR_CREATEBRUSHINDIRECT: case EMR_ELLIPSE: case EMR_RECTANGLE: case EMR_EXTFLOODFILL: case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH: case EMR_STROKEPATH:
        return 24;
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16:
    case EMR_POLYDRAW: case EMR_POLYDRAW16: case EMR_CREATEPEN: case EMR_ANGLEARC:
        return 28;
    case EMR_SETCOLORADJUSTMENT: case EMR_SETWORLDTRANSFORM: case EMR_ROUNDRECT: case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON: case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: case EMR_INVERTRGN: case EMR_PAINTRGN:
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT:
        return 32;
    case EMR_MODIFYWORLDTRANSFORM: case EMR_FILLRGN: case EMR_GRADIENTFILL: case kEmrSmallTextOut: return 36;
    case kEmrDrawEscape: case kEmrExtEscape: return 16;
    case kEmrNamedEscape: case kEmrSetICMProfileA: case kEmrSetICMProfileW: return 20;
    case kEmrColorMatchToTarget: return 24;
    case EMR_ARC: case EMR_CHORD: case EMR_PIE: case EMR_ARCTO: case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW:
        return 40;
    case EMR_FRAMERGN: return 44;
    case EMR_EXTCREATEPEN: return 52;
    case EMR_SETDIBITSTODEVICE: return 76;
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: return 76;
    case EMR_STRETCHDIBITS: return 80;
    case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT: return 108;
    case EMR_BITBLT: return 100;
    case EMR_EXTCREATEFONTINDIRECTW: return 104;
    case EMR_STRETCHBLT: return 108;
    case EMR_MASKBLT: return 128;
    case EMR_PLGBLT: return 140;
    default: return 8;
    }
}

// The widest pen or frame stroke (logical units): the system's rasteriser
// walks a pen's outline whole, and beyond this takes seconds to minutes for
// one record. Drawing measures each pen again through the mapping in force.
// The extents of shapes are not capped on loading: a sound picture may draw
// in units far smaller than pixels, and drawing measures each record
// through the mapping in force (TMetafile::DrawBounded).
constexpr uint32_t kEmfMaxPenWidth = 1 << 16;

// Stock objects have the top bit set.
bool ObjectIndex(uint32_t Index, uint32_t Handles) { return (Index & 0x80000000u) != 0 || Index < Handles; }

// The records that carry bitmaps, with their object indices.
bool EmfBitmapRecordSound(const uint8_t* R, uint32_t Size, const TEmfRecordLimits& Limits)
{
    auto at = [&](uint32_t Offset) { return GetLE32(R + Offset); };
    // Whether the player reads a record's bitmap: only when it is there
    // (kOptional), when its header's offset is not 0 whatever size is given
    // (kAtOffset), or always (kNeeded). It faults on a header that is not
    // where it reads one.
    enum TNeed { kOptional, kAtOffset, kNeeded };
    // A bitmap of a usage field (DIB_RGB_COLORS when 0 is given), a header
    // (offset, size) and bits (offset, size): both pairs inside the record
    // (size 0 is none), and a header of size 0 is no bitmap, where the
    // player does not read one then (Need). Rows: the record's player takes
    // only plain rows (PlainRows; it faults on others).
    auto dib = [&](uint32_t UsageField, uint32_t Header, uint32_t Bits, int64_t Lines = -1, bool Rows = false,
                   TNeed Need = kOptional) {
        for (uint32_t field : {Header, Bits})
            if (at(field + 4) != 0 && !Within(at(field), 1, at(field + 4), Size))
                return false;
        if (at(Header + 4) == 0)
            return Need == kOptional || (Need == kAtOffset && at(Header) == 0);
        return DibSound(R + at(Header), at(Header + 4), at(Bits + 4), UsageField ? at(UsageField) : DIB_RGB_COLORS,
                        Limits.PicturePixels, Lines, Rows);
    };
    // Whether a raster operation of three operands (its index in bits 16 to
    // 23 of Rop) reads the source.
    auto readsSource = [](uint32_t Rop) { return (((Rop >> 18) ^ (Rop >> 16)) & 0x33) != 0; };
    auto source = [&](uint32_t Rop) { return readsSource(Rop) ? kNeeded : kAtOffset; };
    switch (GetLE32(R)) {
    case EMR_BITBLT: case EMR_STRETCHBLT: return dib(80, 84, 92, -1, false, source(at(40)));
    case EMR_TRANSPARENTBLT: return dib(80, 84, 92, -1, false, kNeeded);
    case EMR_ALPHABLEND: return dib(80, 84, 92, -1, true, kNeeded);
    // The foreground operation in bits 16 to 23, the background one in bits
    // 24 to 31: the source is read when either reads it (their indexes
    // joined may read none, as a copy and its inverse do).
    case EMR_MASKBLT:
        return dib(80, 84, 92, -1, false, readsSource(at(40)) || readsSource(at(40) >> 8) ? kNeeded : kAtOffset) &&
               dib(108, 112, 120, -1, false, kAtOffset);
    case EMR_PLGBLT: {
        // The player makes a bitmap of the source rectangle's size: no
        // larger than the source.
        if (!dib(92, 96, 104, -1, false, kNeeded) || !dib(120, 124, 132, -1, false, kAtOffset))
            return false;
        if (at(100) == 0)
            return true;
        const uint8_t* header = R + at(96);
        const bool core = GetLE32(header) == 12;
        const int64_t width = core ? GetLE16(header + 4) : static_cast<int32_t>(GetLE32(header + 4));
        const int64_t rows = std::abs(core ? int64_t{GetLE16(header + 6)} : static_cast<int32_t>(GetLE32(header + 8)));
        return std::abs(int64_t{static_cast<int32_t>(at(56))}) <= width &&
               std::abs(int64_t{static_cast<int32_t>(at(60))}) <= rows;
    }
    case EMR_STRETCHDIBITS: return dib(64, 48, 56, -1, false, kNeeded);
    case EMR_SETDIBITSTODEVICE: return dib(64, 48, 56, at(72), false, kNeeded);
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT:
        return at(8) > 0 && at(8) < Limits.Handles && dib(12, 16, 24);
    case EMR_EXTCREATEPEN:
        // A pattern pen's colour field holds the usage of its bitmap.
        return at(8) > 0 && at(8) < Limits.Handles && Within(52, at(48), 4, Size) && at(32) <= kEmfMaxPenWidth &&
               dib(at(36) == BS_DIBPATTERNPT ? 40 : 0, 12, 20);
    default: return true;
    }
}

// Region data at Field of Bytes bytes: their 32-byte header and the
// rectangles it counts.
bool RegionSound(const uint8_t* R, uint32_t Size, uint32_t Field, uint32_t Bytes)
{
    return Within(Field, Bytes, 1, Size) && Bytes >= 32 && GetLE32(R + Field) >= 32 &&
           Within(GetLE32(R + Field), GetLE32(R + Field + 8), 16, Bytes);
}

// The records of text: characters and their spacing inside the record.
bool EmfTextRecordSound(const uint8_t* R, uint32_t Size)
{
    const uint32_t type = GetLE32(R);
    auto at = [&](uint32_t Offset) { return GetLE32(R + Offset); };
    // A text of its EMRTEXT at Field: the characters and their spacing.
    auto text = [&](uint32_t Field, uint32_t Unit) {
        const uint32_t chars = at(Field + 8);
        return Within(at(Field + 12), chars, Unit, Size) &&
               (at(Field + 36) == 0 || Within(at(Field + 36), chars, 4, Size));
    };
    switch (type) {
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: return text(36, type == EMR_EXTTEXTOUTW ? 2 : 1);
    case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW:
        if (!Within(40, at(36), 40, Size))
            return false;
        for (uint32_t i = 0; i < at(36); ++i)
            if (!text(40 + 40 * i, type == EMR_POLYTEXTOUTW ? 2 : 1))
                return false;
        return true;
    case kEmrSmallTextOut: {
        // The characters follow the fixed fields and, unless the options
        // say there is none, a clipping rectangle.
        const uint32_t options = at(20);
        return Within((options & kSmallTextNoRect) ? 36 : 52, at(16), (options & kSmallTextBytes) ? 1 : 2, Size);
    }
    default: return true;
    }
}

// ---- Windows metafiles

// The largest frame of a region, against the picture's logical extent: a
// frame as wide as the picture already covers it.
constexpr int64_t kWmfFrameFactor = 2;

// A packed bitmap follows the fixed fields of a bitmap record, unless the
// record is only as long as those fields and one reserved word (its size in
// words is then the function's high byte plus 3).
bool WithoutBitmap(uint16_t Function, uint64_t Size) { return Size == ((Function >> 8) + 3u) * 2u; }

}  // namespace

uint64_t MetafilePicturePixels(int64_t Width, int64_t Height)
{
    const uint64_t w = static_cast<uint64_t>(std::clamp<int64_t>(Width, 0, INT32_MAX));
    const uint64_t h = static_cast<uint64_t>(std::clamp<int64_t>(Height, 0, INT32_MAX));
    return w * h;
}

uint64_t MetafileBitmapPixelLimit(uint64_t PicturePixels, bool Compressed)
{
    const uint64_t scaled =
        PicturePixels > kBitmapMostPixels ? kBitmapMostPixels : PicturePixels * kBitmapPictureFactor;
    return std::clamp(scaled, Compressed ? kCompressedLeastPixels : kBitmapLeastPixels, kBitmapMostPixels);
}

bool EmfRecordSound(const uint8_t* R, uint32_t Size, const TEmfRecordLimits& Limits)
{
    const uint32_t type = GetLE32(R);
    const uint32_t handles = Limits.Handles;
    if (Size < EmfLeastSize(type))
        return false;
    auto at = [&](uint32_t Offset) { return GetLE32(R + Offset); };
    switch (type) {
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
        return Within(28, at(24), 8, Size);
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16:
        return Within(28, at(24), 4, Size);
    case EMR_POLYDRAW: return Within(28, at(24), 9, Size);
    case EMR_POLYDRAW16: return Within(28, at(24), 5, Size);
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON:
        return Within(32, at(24), 4, Size) && Within(32 + uint64_t{at(24)} * 4, at(28), 8, Size);
    case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16:
        return Within(32, at(24), 4, Size) && Within(32 + uint64_t{at(24)} * 4, at(28), 4, Size);
    case EMR_CREATEPALETTE: return Within(16, GetLE16(R + 14), 4, Size) && at(8) > 0 && at(8) < handles;
    case EMR_SETPALETTEENTRIES: return Within(20, at(16), 4, Size) && at(8) < handles;
    case EMR_RESIZEPALETTE: return at(8) < handles;
    case EMR_GDICOMMENT: return Within(12, at(8), 1, Size);
    case kEmrDrawEscape: case kEmrExtEscape: return Within(16, at(12), 1, Size);
    case kEmrNamedEscape: case kEmrSetICMProfileA: case kEmrSetICMProfileW:
        return Within(20, uint64_t{at(12)} + at(16), 1, Size);
    case kEmrColorMatchToTarget: return Within(24, uint64_t{at(16)} + at(20), 1, Size);
    case EMR_EXTSELECTCLIPRGN:
        // No region data resets the clipping.
        return at(8) == 0 || RegionSound(R, Size, 16, at(8));
    case EMR_FILLRGN: return ObjectIndex(at(28), handles) && RegionSound(R, Size, 32, at(24));
    case EMR_FRAMERGN:
        // The frame is a pen: its width and height are capped as a pen's.
        return ObjectIndex(at(28), handles) && RegionSound(R, Size, 40, at(24)) &&
               std::abs(int64_t{static_cast<int32_t>(at(32))}) <= kEmfMaxPenWidth &&
               std::abs(int64_t{static_cast<int32_t>(at(36))}) <= kEmfMaxPenWidth;
    case EMR_INVERTRGN: case EMR_PAINTRGN: return RegionSound(R, Size, 28, at(24));
    case EMR_SELECTOBJECT: case EMR_SELECTPALETTE: return ObjectIndex(at(8), handles);
    case EMR_DELETEOBJECT: return at(8) < handles;
    case EMR_CREATEPEN: return at(8) > 0 && at(8) < handles && at(16) <= kEmfMaxPenWidth;
    case EMR_CREATEBRUSHINDIRECT: case EMR_EXTCREATEFONTINDIRECTW: return at(8) > 0 && at(8) < handles;
    case EMR_GRADIENTFILL: {
        // Vertices of 16 bytes, then triangles of three or rectangles of
        // two vertex indices, each naming one of the vertices.
        const uint64_t vertices = at(24), shapes = at(28);
        const uint32_t corners = at(32) == GRADIENT_FILL_TRIANGLE ? 3 : 2;
        const uint64_t indices = 36 + vertices * 16;
        if (at(32) > GRADIENT_FILL_TRIANGLE || !Within(36, vertices, 16, Size) ||
            !Within(indices, shapes, 4 * corners, Size))
            return false;
        for (uint64_t i = 0; i < shapes * corners; ++i)
            if (GetLE32(R + indices + 4 * i) >= vertices)
                return false;
        return true;
    }
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW: case kEmrSmallTextOut:
        return EmfTextRecordSound(R, Size);
    default: return EmfBitmapRecordSound(R, Size, Limits);
    }
}

TWmfRecordCheck::TWmfRecordCheck(uint16_t Objects, int64_t PictureExtent, uint64_t PicturePixels)
    : objects_(Objects), extent_(std::max<int64_t>(PictureExtent, 1)), picturePixels_(PicturePixels)
{
}

bool TWmfRecordCheck::Sound(const uint8_t* R, uint64_t Size)
{
    auto word = [&](uint64_t Offset) -> uint64_t { return Offset + 2 <= Size ? GetLE16(R + Offset) : 0; };
    auto signedWord = [&](uint64_t Offset) { return std::abs(int64_t{static_cast<int16_t>(word(Offset))}); };
    auto object = [&](uint64_t Offset) { return Size >= Offset + 2 && word(Offset) < objects_; };
    auto packed = [&](uint64_t Offset, uint32_t Usage, int64_t Lines = -1) {
        return Size > Offset && PackedDibSound(R + Offset, Size - Offset, Usage, picturePixels_, Lines);
    };
    const uint16_t function = GetLE16(R + 4);
    uint64_t least = 6;
    switch (function) {
    case META_SETBKCOLOR: case META_SETTEXTCOLOR: case META_SETWINDOWORG: case META_SETVIEWPORTORG:
    case META_LINETO: case META_MOVETO:
        least = 10;
        break;
    case META_SETWINDOWEXT:
        // An extent of no width or height maps nothing: every later
        // coordinate would be divided by zero.
        if (Size < 10 || word(6) == 0 || word(8) == 0)
            return false;
        extent_ = std::max(signedWord(6), signedWord(8));
        return true;
    case META_SETVIEWPORTEXT: return Size >= 10 && word(6) != 0 && word(8) != 0;
    case META_CREATEBRUSHINDIRECT: case META_RECTANGLE: case META_ELLIPSE: case META_INTERSECTCLIPRECT:
    case META_EXCLUDECLIPRECT:
        least = 14;
        break;
    case META_CREATEPENINDIRECT: least = 16; break;
    case META_ROUNDRECT: least = 18; break;
    case META_ARC: case META_PIE: case META_CHORD: least = 22; break;
    case META_CREATEFONTINDIRECT: least = 24; break;
    case META_SELECTOBJECT: case META_DELETEOBJECT: case META_SELECTPALETTE: case META_PAINTREGION:
    case META_INVERTREGION: case META_SELECTCLIPREGION:
        return object(6);
    // A record's fields are its call's arguments from the last to the first.
    case META_FILLREGION: return object(6) && object(8);  // brush, region
    case META_FRAMEREGION:
        // The frame's height and width, the brush, the region.
        return object(10) && object(12) && signedWord(6) <= kWmfFrameFactor * extent_ &&
               signedWord(8) <= kWmfFrameFactor * extent_;
    case META_CREATEREGION: {
        // A 22-byte region header whose scan count counts the scans after
        // it; each scan holds its count of edges between two words of
        // bounds and the count again.
        if (Size < 28)
            return false;
        uint64_t at = 28;
        for (uint64_t scan = 0; scan < word(16); ++scan) {
            if (at + 8 > Size || word(at) % 2 != 0)
                return false;
            at += 8 + 2 * word(at);
            if (at > Size)
                return false;
        }
        return true;
    }
    case META_POLYGON: case META_POLYLINE: least = 8 + word(6) * 4; break;
    // A palette's version and count of 4-byte entries; an escape's function
    // and count of bytes.
    case META_CREATEPALETTE: case META_SETPALENTRIES: case META_ANIMATEPALETTE: least = 10 + word(8) * 4; break;
    case META_ESCAPE: least = 10 + word(8); break;
    case META_POLYPOLYGON: {
        uint64_t points = 0;
        for (uint64_t i = 0; i < word(6); ++i)
            points += word(8 + 2 * i);
        least = 8 + word(6) * 2 + points * 4;
        break;
    }
    case META_TEXTOUT: least = 8 + (word(6) + 1) / 2 * 2 + 4; break;
    case META_EXTTEXTOUT: {
        const uint64_t chars = word(10);
        const bool rect = (word(12) & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        least = 14 + (rect ? 8 : 0) + (chars + 1) / 2 * 2;
        break;
    }
    // The bitmap records: fixed fields (a raster operation of two words
    // first), then a device-independent bitmap, or for the oldest two a
    // device-dependent one, unless the record stops after its fields.
    case META_DIBBITBLT: return WithoutBitmap(function, Size) || packed(22, DIB_RGB_COLORS);
    case META_DIBSTRETCHBLT: return WithoutBitmap(function, Size) || packed(26, DIB_RGB_COLORS);
    case META_BITBLT:
        return WithoutBitmap(function, Size) || (Size >= 32 && Bitmap16Sound(R + 22, 10, Size - 22, picturePixels_));
    case META_STRETCHBLT:
        return WithoutBitmap(function, Size) || (Size >= 36 && Bitmap16Sound(R + 26, 10, Size - 26, picturePixels_));
    case META_SETDIBTODEV:
        // Usage and the count of scan lines the bits hold come first.
        return packed(24, static_cast<uint32_t>(word(6)), static_cast<int64_t>(word(8)));
    case META_STRETCHDIB: return packed(28, static_cast<uint32_t>(word(10)));
    case META_DIBCREATEPATTERNBRUSH:
        // A brush style of a pattern holds a device-dependent bitmap.
        if (Size < 10)
            return false;
        return word(6) == BS_PATTERN ? Size >= 20 && Bitmap16Sound(R + 10, 10, Size - 10, picturePixels_)
                                     : packed(10, static_cast<uint32_t>(word(8)));
    case META_CREATEPATTERNBRUSH:
        // The bitmap's fields, its bits' place of 4 bytes, 18 reserved
        // bytes, then the bits.
        return Size >= 38 && Bitmap16Sound(R + 6, 32, Size - 6, picturePixels_);
    default: break;
    }
    return Size >= least;
}

bool EmfRecordDrawsAlike(const uint8_t* R, uint32_t Size)
{
    const uint32_t type = GetLE32(R);
    if ((type != EMR_CREATEMONOBRUSH && type != EMR_CREATEDIBPATTERNBRUSHPT) || Size < 32)
        return true;
    const uint32_t header = GetLE32(R + 16), headerBytes = GetLE32(R + 20);
    // A core header has no compression; a bitmap of none has no header.
    if (headerBytes < 40 || uint64_t{header} + 20 > Size || GetLE32(R + header) < 40)
        return true;
    return BrushBitsAlike(GetLE32(R + header + 16));
}

}  // namespace classlib
