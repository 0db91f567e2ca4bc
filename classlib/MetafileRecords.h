// The checks of metafile records that TMetafile makes on loading, before
// the system's player or its Windows-metafile converter reads a record: a
// record shorter than its fields, a count, text or bitmap that reaches past
// its record, an object index outside the table the header declares, a
// bitmap whose header needs more bits than the record holds or that would
// decode to far more pixels than the picture has (or a parallelogram's
// source rectangle larger than its bitmap), a pen or frame wide enough to
// keep the system's rasteriser walking for minutes. What a record
// paints is measured again when it is played (TMetafile::DrawBounded), with
// the mapping in force then.
//
// The functions read only the bytes they are given; a record is R[0 ..
// Size). No state, no allocation; any thread.
#pragma once

#include <cstdint>

namespace classlib {

// Record types the system's headers do not name.
constexpr uint32_t kEmrSmallTextOut = 108;
// Options of a small text record: no clipping rectangle follows the fixed
// fields; the characters are bytes, not 16-bit units.
constexpr uint32_t kSmallTextNoRect = 0x100;
constexpr uint32_t kSmallTextBytes = 0x200;

// The pixels of a picture of Width x Height (each side taken between 0 and
// 2^31 - 1).
uint64_t MetafilePicturePixels(int64_t Width, int64_t Height);
// The most pixels a bitmap inside a record may decode to in a picture of
// PicturePixels: sixteen times the picture's, at most 128 M (the system
// allocates the decoded bitmap whole before it scales it, taking seconds),
// at least 64 M for rows stored as they are (their bits lie in the file: a
// camera's photo placed in a small drawing) and 4 M for compressed ones (a
// few bytes of run lengths can state any size).
uint64_t MetafileBitmapPixelLimit(uint64_t PicturePixels, bool Compressed);

// What a check of an enhanced metafile's records knows of the whole file.
struct TEmfRecordLimits {
    uint32_t Handles = 0;        // entries of the object table (entry 0 reserved)
    uint64_t PicturePixels = 0;  // MetafilePicturePixels of the picture
};

// Whether the record R of Size bytes (its type and size fields included,
// Size already known to lie inside the file) is one the player can read
// safely.
bool EmfRecordSound(const uint8_t* R, uint32_t Size, const TEmfRecordLimits& Limits);

// Whether the player draws the sound record R of Size bytes (already
// checked by EmfRecordSound) the same way every time: false for a brush
// whose bitmap it takes without reading its bits as they are stored (a
// compressed bitmap made a brush), which then paints whatever its memory
// held.
bool EmfRecordDrawsAlike(const uint8_t* R, uint32_t Size);

// The checks of a Windows metafile's records, in order: the frame of a
// region is measured against the picture's logical extent, which a window
// extent record may set.
class TWmfRecordCheck {
public:
    // Objects: entries of the object table the header declares;
    // PictureExtent: the larger side of the placeable header's box
    // (logical units); PicturePixels: MetafilePicturePixels of the picture.
    TWmfRecordCheck(uint16_t Objects, int64_t PictureExtent, uint64_t PicturePixels);
    // Whether the record R of Size bytes (its 6-byte header included, Size
    // already known to lie inside the data) is one the converter can read
    // safely; a window extent record then becomes the extent later frames
    // are measured against.
    bool Sound(const uint8_t* R, uint64_t Size);

private:
    uint16_t objects_;
    int64_t extent_;
    uint64_t picturePixels_;
};

}  // namespace classlib
