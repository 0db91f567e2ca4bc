#include "classlib/MetafileBrushOrigins.h"

#include <windows.h>

#include <limits>
#include <vector>

#include "classlib/ByteOrder.h"

namespace classlib {

namespace {

// What an object index holds, besides the offset of the record that made a
// pattern brush there.
constexpr size_t kOtherBrush = std::numeric_limits<size_t>::max();
constexpr size_t kNotBrush = kOtherBrush - 1;

// Whether the raster operation of index Rop3 (bits 16 to 23 of a raster
// operation) takes the pattern: its result changes with the pattern's bit.
bool TakesPattern(uint32_t Rop3) { return ((Rop3 >> 4) ^ Rop3) & 0x0F; }

// Whether the record R of type Type and Size bytes fills with the brush
// selected.
bool FillsWithSelected(uint32_t Type, const uint8_t* R, uint32_t Size)
{
    auto rop = [&](uint32_t Offset) { return Size >= Offset + 4 ? GetLE32(R + Offset) : 0u; };
    switch (Type) {
    case EMR_POLYGON: case EMR_POLYPOLYGON: case EMR_POLYGON16: case EMR_POLYPOLYGON16: case EMR_RECTANGLE:
    case EMR_ROUNDRECT: case EMR_ELLIPSE: case EMR_CHORD: case EMR_PIE: case EMR_EXTFLOODFILL: case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH: case EMR_PAINTRGN:
        return true;
    case EMR_BITBLT: case EMR_STRETCHBLT: return TakesPattern(rop(40) >> 16 & 0xFF);
    case EMR_MASKBLT:  // the foreground's operation, then the background's
        return TakesPattern(rop(40) >> 16 & 0xFF) || TakesPattern(rop(40) >> 24);
    case EMR_STRETCHDIBITS: return TakesPattern(rop(68) >> 16 & 0xFF);
    default: return false;
    }
}

}  // namespace

TEmfBrushOrigins::TEmfBrushOrigins(const uint8_t* Bits, size_t Bytes)
{
    struct TState {
        int64_t X = 0, Y = 0;
        size_t Brush = kOtherBrush;  // the pattern brush selected, by its record
    };
    TState now;
    std::vector<TState> saved;
    std::unordered_map<uint32_t, size_t> objects;
    auto fill = [&](size_t Brush) {
        const auto b = brushes_.find(Brush);
        if (b == brushes_.end())
            return;
        TBrush& brush = b->second;
        if (!brush.Filled) {
            brush.Filled = true;
            brush.Origin = {true, now.X, now.Y};
        } else if (brush.Origin.X != now.X || brush.Origin.Y != now.Y) {
            brush.Origin.Single = false;
        }
    };
    for (size_t at = 0; Bytes >= 8 && at <= Bytes - 8;) {
        const uint8_t* r = Bits + at;
        const uint32_t type = GetLE32(r), size = GetLE32(r + 4);
        if (size < 8 || size % 4 != 0 || size > Bytes - at)
            break;
        auto field = [&](uint32_t Offset, uint32_t& Value) {
            if (size < Offset + 4)
                return false;
            Value = GetLE32(r + Offset);
            return true;
        };
        uint32_t a = 0, b = 0;
        switch (type) {
        case EMR_SETBRUSHORGEX:
            if (field(8, a) && field(12, b)) {
                now.X = static_cast<int32_t>(a);
                now.Y = static_cast<int32_t>(b);
            }
            break;
        case EMR_SAVEDC: saved.push_back(now); break;
        case EMR_RESTOREDC:
            // A negative level counts back from the last state saved; a
            // positive one names a saved state from the first.
            if (field(8, a)) {
                const int64_t level = static_cast<int32_t>(a);
                const int64_t to = level < 0 ? static_cast<int64_t>(saved.size()) + level : level - 1;
                if (to >= 0 && to < static_cast<int64_t>(saved.size())) {
                    now = saved[static_cast<size_t>(to)];
                    saved.resize(static_cast<size_t>(to));
                }
            }
            break;
        case EMR_CREATEDIBPATTERNBRUSHPT:
            if (field(8, a)) {
                objects[a] = at;
                brushes_[at] = {{true, now.X, now.Y}, false};
            }
            break;
        case EMR_CREATEBRUSHINDIRECT: case EMR_CREATEMONOBRUSH:
            if (field(8, a))
                objects[a] = kOtherBrush;
            break;
        case EMR_CREATEPEN: case EMR_EXTCREATEPEN: case EMR_EXTCREATEFONTINDIRECTW: case EMR_CREATEPALETTE:
        case EMR_CREATECOLORSPACE: case EMR_CREATECOLORSPACEW:
            if (field(8, a))
                objects[a] = kNotBrush;
            break;
        case EMR_DELETEOBJECT:
            if (field(8, a))
                objects.erase(a);
            break;
        case EMR_SELECTOBJECT:
            if (!field(8, a))
                break;
            if ((a & ENHMETA_STOCK_OBJECT) != 0) {
                const uint32_t stock = a & ~ENHMETA_STOCK_OBJECT;
                if (stock <= NULL_BRUSH || stock == DC_BRUSH)
                    now.Brush = kOtherBrush;
            } else if (const auto o = objects.find(a); o != objects.end() && o->second != kNotBrush) {
                now.Brush = o->second;
            }
            break;
        case EMR_FILLRGN: case EMR_FRAMERGN:  // the brush named by its index
            if (field(28, a))
                if (const auto o = objects.find(a); o != objects.end())
                    fill(o->second);
            break;
        default:
            if (FillsWithSelected(type, r, size))
                fill(now.Brush);
            break;
        }
        at += size;
    }
}

TBrushOrigin TEmfBrushOrigins::At(size_t Offset) const
{
    const auto b = brushes_.find(Offset);
    return b == brushes_.end() ? TBrushOrigin{} : b->second.Origin;
}

}  // namespace classlib
