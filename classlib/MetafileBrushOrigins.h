// The brush origin each pattern brush of an enhanced metafile fills from.
//
// The system's player takes the origin a record sets (EMR_SETBRUSHORGEX)
// as pixels of the device it draws on, whatever size the picture is drawn
// at, and lays a pattern brush from the origin in force where a shape is
// filled; until a record sets one the origin is the device's own, (0, 0)
// on the bitmaps the picture is drawn into. Following the records once,
// TEmfBrushOrigins finds the origins each brush of a pattern
// (EMR_CREATEDIBPATTERNBRUSHPT) is filled from: the origin and the brush
// selected are saved and restored with the device context's state; a brush
// is filled by the shapes, filled paths, painted regions and block
// transfers whose raster operation takes the pattern drawn while it is
// selected, and by the region records that name it.
//
// No state shared between objects; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace classlib {

// The brush origin a pattern brush fills from, in pixels of the device
// drawn on; Single is false when it fills from more than one.
struct TBrushOrigin {
    bool Single = true;
    int64_t X = 0, Y = 0;
};

class TEmfBrushOrigins {
public:
    // Bits: an enhanced metafile of Bytes bytes, its header record first.
    // Its records are followed while their sizes hold (8 bytes or more, a
    // multiple of 4, inside the bytes); a record too short for a field it
    // is read for is passed over. Bits is not kept.
    TEmfBrushOrigins(const uint8_t* Bits, size_t Bytes);

    // The origin of the brush made by the record at Offset (from the start
    // of Bits); for a brush never filled, the origin in force where it is
    // made; (0, 0) for an offset that makes no pattern brush.
    TBrushOrigin At(size_t Offset) const;

private:
    struct TBrush {
        TBrushOrigin Origin;
        bool Filled = false;
    };
    std::unordered_map<size_t, TBrush> brushes_;
};

}  // namespace classlib
