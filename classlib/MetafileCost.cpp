#include "classlib/MetafileCost.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "classlib/ByteOrder.h"

namespace classlib {

namespace {

constexpr uint64_t kBudgetPictureFactor = 4;
constexpr uint64_t kBudgetLeastPixels = uint64_t{1} << 22;
constexpr uint64_t kBudgetMostPixels = uint64_t{1} << 27;
// The fill budget: at least 2^29 (about a second of the filler whatever is
// drawn), else this many times the pixels drawn (up to the largest picture
// imported).
constexpr uint64_t kFillLeastBudget = uint64_t{1} << 29;
constexpr uint64_t kFillPixelFactor = 256;
constexpr uint64_t kFillMostPixels = uint64_t{8000} * 8000;

// The pixels of the bitmap header at P of Bytes bytes (a core header of
// 16-bit sides or an info header of 32-bit ones); false for none.
bool DibPixels(const uint8_t* P, uint64_t Bytes, uint64_t& Pixels)
{
    if (Bytes < 12)
        return false;
    const uint32_t size = GetLE32(P);
    if (size == 12) {
        Pixels = uint64_t{GetLE16(P + 4)} * GetLE16(P + 6);
        return true;
    }
    if (size < 40 || Bytes < 20)
        return false;
    const uint64_t width = static_cast<uint64_t>(std::abs(int64_t{static_cast<int32_t>(GetLE32(P + 4))}));
    const uint64_t height = static_cast<uint64_t>(std::abs(int64_t{static_cast<int32_t>(GetLE32(P + 8))}));
    Pixels = width * height;
    return true;
}

}  // namespace

uint64_t MetafileBitmapBudget(uint64_t PicturePixels)
{
    const uint64_t scaled =
        PicturePixels > kBudgetMostPixels ? kBudgetMostPixels : PicturePixels * kBudgetPictureFactor;
    return std::clamp(scaled, kBudgetLeastPixels, kBudgetMostPixels);
}

TMetafileBitmapBudget::TMetafileBitmapBudget(uint64_t PicturePixels, TMetafileLoadMemory* LoadMemory)
    : Memory(LoadMemory), budget_(MetafileBitmapBudget(PicturePixels))
{
}

bool TMetafileBitmapBudget::Charge(uint64_t Pixels)
{
    // Pixels of one bitmap stay below 2^62: the sum saturates.
    all_ = Pixels > UINT64_MAX - all_ ? UINT64_MAX : all_ + Pixels;
    return all_ <= budget_;
}

bool TMetafileBitmapBudget::ChargeEmf(const uint8_t* R, uint32_t Size)
{
    // The fields of each bitmap: its header's offset, then its size.
    uint32_t fields[2] = {0, 0};
    switch (GetLE32(R)) {
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_TRANSPARENTBLT: case EMR_ALPHABLEND: fields[0] = 84; break;
    case EMR_MASKBLT: fields[0] = 84; fields[1] = 112; break;
    case EMR_PLGBLT: fields[0] = 96; fields[1] = 124; break;
    case EMR_STRETCHDIBITS: case EMR_SETDIBITSTODEVICE: fields[0] = 48; break;
    case EMR_CREATEMONOBRUSH: case EMR_CREATEDIBPATTERNBRUSHPT: fields[0] = 16; break;
    case EMR_EXTCREATEPEN: fields[0] = 12; break;
    default: return true;
    }
    for (uint32_t field : fields) {
        if (field == 0 || uint64_t{field} + 8 > Size)
            continue;
        const uint64_t offset = GetLE32(R + field), bytes = GetLE32(R + field + 4);
        uint64_t pixels = 0;
        if (bytes == 0 || offset + bytes > Size || !DibPixels(R + offset, bytes, pixels))
            continue;
        if (!Charge(pixels))
            return false;
    }
    return true;
}

uint64_t WmfDeviceBitmapAt(const uint8_t* R, uint64_t Size)
{
    if (Size < 6)
        return 0;
    const uint16_t function = GetLE16(R + 4);
    // A record of the oldest bitmap kinds may stop after its fields (its
    // size in words is then the function's high byte plus 3).
    const bool bare = Size == ((function >> 8) + 3u) * 2u;
    uint64_t old = 0;  // where a device-dependent bitmap starts
    switch (function) {
    case META_BITBLT: old = bare ? 0 : 22; break;
    case META_STRETCHBLT: old = bare ? 0 : 26; break;
    case META_DIBCREATEPATTERNBRUSH:
        if (Size >= 8 && GetLE16(R + 6) == BS_PATTERN)
            old = 10;
        break;
    case META_CREATEPATTERNBRUSH: old = 6; break;
    default: return 0;
    }
    return old + 10 > Size ? 0 : old;
}

bool WmfDeviceBitmapMonochrome(const uint8_t* R, uint64_t Size)
{
    const uint64_t old = WmfDeviceBitmapAt(R, Size);
    // Planes and bits a pixel follow type, width, height and bytes a row.
    return old != 0 && R[old + 8] == 1 && R[old + 9] == 1;
}

bool WmfHoldsDeviceBitmap(const uint8_t* R, uint64_t Size)
{
    return WmfDeviceBitmapAt(R, Size) != 0 && !WmfDeviceBitmapMonochrome(R, Size);
}

uint64_t MetafileFillBudget(uint64_t PicturePixels)
{
    const uint64_t scaled = PicturePixels > kFillMostPixels ? kFillMostPixels * kFillPixelFactor
                                                            : PicturePixels * kFillPixelFactor;
    return std::max(kFillLeastBudget, scaled);
}

namespace {

// How the player maps the records of an enhanced metafile (reference device
// pixels) onto a destination of Width x Height from its origin: the
// picture's frame onto the whole destination.
struct TFrameMapping {
    double Left = 0, Top = 0, ScaleX = 0, ScaleY = 0;
};

// The mapping of the enhanced metafile Bits (Size bytes) onto Width x
// Height; false when its header cannot give it.
bool MapFrame(const uint8_t* Bits, size_t Size, int Width, int Height, TFrameMapping& Mapping)
{
    constexpr size_t kHeader = 88;
    if (!Bits || Size < kHeader || Width <= 0 || Height <= 0 || GetLE32(Bits) != EMR_HEADER) return false;
    auto i32 = [&](size_t At) { return double(static_cast<int32_t>(GetLE32(Bits + At))); };
    const uint32_t headerSize = GetLE32(Bits + 4);
    // The frame (0.01 mm) in the reference device's pixels, the unit of the
    // records under the player's own mapping.
    const double deviceW = i32(72), deviceH = i32(76), mmW = i32(80), mmH = i32(84);
    if (deviceW <= 0 || deviceH <= 0 || mmW <= 0 || mmH <= 0) return false;
    // A header that also gives the device in micrometres must agree with
    // its millimetres: the walk maps as the millimetres say.
    if (headerSize >= 108 && Size >= 108 &&
        (std::abs(i32(100) - mmW * 1000) > mmW * 10 || std::abs(i32(104) - mmH * 1000) > mmH * 10))
        return false;
    const double perX = deviceW / (mmW * 100), perY = deviceH / (mmH * 100);
    const double frameW = (i32(32) - i32(24)) * perX, frameH = (i32(36) - i32(28)) * perY;
    if (!(frameW > 0) || !(frameH > 0)) return false;
    Mapping = {i32(24) * perX, i32(28) * perY, Width / frameW, Height / frameH};
    return true;
}

// Whether the enhanced metafile record R of Size bytes (checked sound)
// draws a source bitmap.
bool DrawsSourceBitmap(const uint8_t* R, uint32_t Size)
{
    uint32_t header = 0;  // where the source bitmap's header offset and size lie
    switch (GetLE32(R)) {
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT:
        header = 84;
        break;
    case EMR_PLGBLT: header = 96; break;
    case EMR_STRETCHDIBITS: case EMR_SETDIBITSTODEVICE: header = 48; break;
    default: return false;
    }
    return uint64_t{header} + 8 <= Size && GetLE32(R + header) != 0 && GetLE32(R + header + 4) != 0;
}

}  // namespace

bool EmfRecordDrawsBitmap(const uint8_t* R, uint32_t Size)
{
    return R && Size >= 24 && DrawsSourceBitmap(R, Size);
}

uint64_t EmfLargestStretch(const uint8_t* Bits, size_t Size, int Width, int Height)
{
    if (!Bits || Width <= 0 || Height <= 0) return 0;
    TFrameMapping m;
    const bool mapped = MapFrame(Bits, Size, Width, Height, m);
    const uint64_t whole = uint64_t(Width) * uint64_t(Height);
    // The device pixels of one side from From to To (reference device
    // pixels, both ends in), its edges at the nearest device pixel (the
    // frame's mapping is itself rounded), clipped to 0 .. Side.
    auto side = [](double From, double To, double Origin, double Scale, int Side) {
        const double a = std::clamp(std::floor((From - Origin) * Scale + 0.5), 0.0, double(Side));
        const double b = std::clamp(std::floor((To + 1 - Origin) * Scale + 0.5), 0.0, double(Side));
        return b > a ? uint64_t(b - a) : uint64_t{0};
    };
    uint64_t largest = 0;
    for (size_t at = 0; at + 8 <= Size;) {
        const uint8_t* r = Bits + at;
        const uint32_t size = GetLE32(r + 4);
        if (size < 8 || size > Size - at) break;
        if (size >= 24 && DrawsSourceBitmap(r, size)) {
            const double l = static_cast<int32_t>(GetLE32(r + 8)), t = static_cast<int32_t>(GetLE32(r + 12));
            const double rr = static_cast<int32_t>(GetLE32(r + 16)), b = static_cast<int32_t>(GetLE32(r + 20));
            const bool none = rr < l || b < t || (l == 0 && t == 0 && rr == 0 && b == 0);
            const uint64_t pixels = !mapped || none ? whole
                                                    : side(l, rr, m.Left, m.ScaleX, Width) *
                                                          side(t, b, m.Top, m.ScaleY, Height);
            largest = std::max(largest, std::min(pixels, whole));
            if (largest == whole) break;
        }
        at += size;
    }
    return largest;
}

bool EmfSurelyTooComplex(const uint8_t* Bits, size_t Size, int Width, int Height)
{
    TFrameMapping m;
    if (!MapFrame(Bits, Size, Width, Height, m)) return false;
    const double left = m.Left, top = m.Top, scaleX = m.ScaleX, scaleY = m.ScaleY;
    const double w = Width, h = Height, widest = std::max(w, h);
    const uint64_t budget = MetafileFillBudget(uint64_t(Width) * uint64_t(Height));
    uint64_t cost = 0;
    for (size_t at = 0; at + 8 <= Size;) {
        const uint8_t* r = Bits + at;
        const uint32_t type = GetLE32(r), size = GetLE32(r + 4);
        if (size < 8 || size > Size - at) return false;
        auto field = [&](uint32_t Offset) { return Offset + 4 <= size ? double(static_cast<int32_t>(GetLE32(r + Offset))) : 0.0; };
        switch (type) {
        case EMR_HEADER: case EMR_GDICOMMENT: case EMR_SELECTOBJECT: case EMR_DELETEOBJECT:
        case EMR_CREATEBRUSHINDIRECT: case EMR_SETBKMODE: case EMR_SETBKCOLOR: case EMR_SETTEXTCOLOR:
        case EMR_SETPOLYFILLMODE: case EMR_SETROP2: case EMR_SETSTRETCHBLTMODE: case EMR_SETTEXTALIGN:
        case EMR_SETBRUSHORGEX: case EMR_SETMITERLIMIT: case EMR_MOVETOEX: case EMR_SAVEDC: case EMR_RESTOREDC:
            break;
        case EMR_CREATEPEN:
            // A pen the drawing may find too wide ends the walk (the
            // drawing's bound is at least twice the larger side).
            if (size < 28 || std::abs(field(16)) * std::max(scaleX, scaleY) > widest) return false;
            break;
        case EMR_RECTANGLE: case EMR_ROUNDRECT: case EMR_ELLIPSE: {
            if (size < 24) return false;
            const double x0 = (std::min(field(8), field(16)) - left) * scaleX;
            const double x1 = (std::max(field(8), field(16)) - left) * scaleX;
            const double y0 = (std::min(field(12), field(20)) - top) * scaleY;
            const double y1 = (std::max(field(12), field(20)) - top) * scaleY;
            // A shape far larger than the destination may be refused.
            if (x1 - x0 > 3 * w || y1 - y0 > 3 * h) return false;
            // A pixel short on each side of what the drawing counts.
            const double covered = std::max(0.0, std::floor(std::min(x1, w) - std::max(x0, 0.0)) - 2) *
                                   std::max(0.0, std::floor(std::min(y1, h) - std::max(y0, 0.0)) - 2);
            cost += static_cast<uint64_t>(covered) * kFillPixelCost;
            if (cost > budget) return true;
            break;
        }
        default: return false;
        }
        at += size;
    }
    return false;
}

TFillCost::TFillCost(int64_t Top, int64_t Bottom)
    : top_(std::min(Top, Bottom)), change_(static_cast<size_t>(std::abs(Bottom - Top) + 2), 0)
{
}

void TFillCost::AddEdge(double Y0, double Y1)
{
    const double last = double(top_) + double(change_.size()) - 2;
    auto row = [&](double Y) {
        return static_cast<size_t>(std::clamp(std::floor(Y), double(top_), last) - double(top_));
    };
    const size_t a = row(std::min(Y0, Y1)), b = row(std::max(Y0, Y1));
    ++change_[a];
    --change_[b + 1];
}

void TFillCost::AddFigure(const double* Y, size_t Count)
{
    for (size_t i = 0; i < Count; ++i)
        AddEdge(Y[i], Y[(i + 1) % Count]);
}

uint64_t TFillCost::Cost() const
{
    uint64_t cost = 0;
    int64_t edges = 0;
    for (size_t i = 0; i + 1 < change_.size(); ++i) {
        edges += change_[i];
        const uint64_t n = static_cast<uint64_t>(std::max<int64_t>(edges, 0));
        if (n <= kFillFewEdges)
            continue;
        const uint64_t square = n * n;
        cost = UINT64_MAX - cost < square ? UINT64_MAX : cost + square;
    }
    return cost;
}

}  // namespace classlib
