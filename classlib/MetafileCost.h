// What a whole metafile may cost the system's player, beyond what each of
// its records may (MetafileRecords.h):
//
// - Bitmaps: the player decodes every bitmap a record carries to its whole
//   size, whatever it is drawn at; a few bytes of run lengths state any
//   size. Bitmaps are therefore fitted to the device area they are drawn
//   into on loading (MetafileBitmaps.h), and the pixels of all the bitmaps
//   of one file that reach the player, fitted or as they are, share one
//   budget that follows the picture's pixels (TMetafileBitmapBudget),
//   charged before a fitted bitmap is made.
// - Filled shapes: the system's filler keeps, for each device row a shape
//   covers, the list of the edges that cross that row, and takes time by
//   the square of their count: a polygon of thousands of edges that each
//   cross the whole picture takes minutes, one of as many short edges (an
//   outline) a moment. TFillCost measures that for a shape given in device
//   points; the drawing sums it over all the shapes it fills.
// - Filled areas: beside its edges, every record that fills an area (a
//   shape, a polygon, a filled path, a region, a bitmap, a gradient) costs
//   the pixels of the destination it covers, each by the work of its kind
//   (kFillPixelCost, kGradientPixelCost), added to the same sum: a hundred
//   thousand rectangles over the whole picture cost what they fill, not
//   what their few edges do.
//
// No state shared between objects; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/MetafileMemory.h"

namespace classlib {

// The most bitmap pixels of a whole metafile whose picture has
// PicturePixels: four times the picture's, at least 4 M (a small picture
// still takes a bitmap of a common size) and at most 128 M.
uint64_t MetafileBitmapBudget(uint64_t PicturePixels);

// Where the device-dependent bitmap (the oldest block copies and pattern
// brushes) of the Windows metafile record R of Size bytes (its 6-byte
// header included, already checked sound) starts; 0 when it holds none.
uint64_t WmfDeviceBitmapAt(const uint8_t* R, uint64_t Size);
// Whether that bitmap is monochrome: one bit a pixel in one plane, the one
// layout every device shares (0 bits take the text colour, 1 bits the
// background colour), which the bitmap rewrite turns into a
// device-independent bitmap (MetafileBitmaps.h).
bool WmfDeviceBitmapMonochrome(const uint8_t* R, uint64_t Size);
// Whether R carries a device-dependent bitmap of any other layout: its
// colours depend on the device, and the system's converter draws those only
// in part, and differently from one load to the next.
bool WmfHoldsDeviceBitmap(const uint8_t* R, uint64_t Size);

// The bitmap pixels of one metafile's records so far, and the memory the
// load that writes them takes them from (Memory: none when null, the
// caller's, outliving the budget).
class TMetafileBitmapBudget {
public:
    explicit TMetafileBitmapBudget(uint64_t PicturePixels, TMetafileLoadMemory* LoadMemory = nullptr);
    TMetafileLoadMemory* const Memory;
    // Charges Pixels; false once the file's bitmaps pass the budget.
    bool Charge(uint64_t Pixels);
    // Charges the bitmaps of the enhanced metafile record R of Size bytes
    // (already checked sound: its bitmaps lie inside it) at their own size.
    bool ChargeEmf(const uint8_t* R, uint32_t Size);

private:
    uint64_t budget_;
    uint64_t all_ = 0;
};

// The most fill cost (TFillCost, summed over a drawing's filled shapes) of
// drawing a picture of PicturePixels: a budget that grows with the size
// drawn, as the filler's work on a sound drawing does, from a floor that
// small pictures and thumbnails get.
uint64_t MetafileFillBudget(uint64_t PicturePixels);

// Whether drawing the enhanced metafile Bits (Size bytes, its records
// checked sound as a load leaves them) at Width x Height surely passes the
// fill budget of that size (MetafileFillBudget) before anything else could
// end the drawing: a walk over the records without drawing. It sums, from
// the start, the device pixels each filled rectangle, rounded rectangle or
// ellipse covers of the destination (kFillPixelCost each, a little less
// than the drawing's own measure, so the walk never counts more than the
// drawing), as long as the records keep the player's own mapping of the
// picture's frame onto the destination and can neither be refused by the
// drawing nor stop it: the first record of any other kind (a change of
// mapping, a path, a bitmap, a text, a pen far wider than the picture, a
// shape far larger than it) ends the walk with what it has counted. So a
// true answer is what the drawing at that size finds (the picture too
// complex to draw); false says nothing of the drawing.
bool EmfSurelyTooComplex(const uint8_t* Bits, size_t Size, int Width, int Height);

// The most device pixels of a Width x Height destination that any one
// record of the enhanced metafile Bits (Size bytes, its records checked
// sound as a load leaves them) draws a source bitmap into: the player
// stretches such a bitmap into a block of about its destination's drawn
// size, clipped to the destination, while that record plays (one record at
// a time), whatever the bitmap's own size. Each record's bounds are mapped
// as the player maps the picture's frame onto the destination (as
// EmfSurelyTooComplex does); a record without bounds, or a picture whose
// frame cannot be mapped, counts the whole destination. 0 when no record
// draws a source bitmap (StretchDIBits, SetDIBitsToDevice, and BitBlt,
// StretchBlt, MaskBlt, PlgBlt, AlphaBlend and TransparentBlt with one).
uint64_t EmfLargestStretch(const uint8_t* Bits, size_t Size, int Width, int Height);
// Whether the enhanced metafile record R of Size bytes (checked sound)
// draws a source bitmap, which the system stretches over its box.
bool EmfRecordDrawsBitmap(const uint8_t* R, uint32_t Size);

// What filling one device pixel of the destination costs, in the units of
// TFillCost (the filler's time about the same): a solid, pattern or bitmap
// fill, and a gradient's (each pixel's colour worked out).
constexpr uint64_t kFillPixelCost = 1;
constexpr uint64_t kGradientPixelCost = 8;

// Rows crossed by at most this many edges cost what drawing the shape costs
// anyway and are not counted.
constexpr uint64_t kFillFewEdges = 64;

// The cost of filling one shape: for each device row from Top to Bottom,
// the square of the count of edges that cross it, where that count is above
// kFillFewEdges. Edges are added in device pixels; rows outside Top ..
// Bottom count as the nearest of them (the drawing refuses shapes much
// taller than that beforehand).
class TFillCost {
public:
    TFillCost(int64_t Top, int64_t Bottom);
    // An edge from row Y0 to row Y1 (either order).
    void AddEdge(double Y0, double Y1);
    // A closed figure of Count points whose rows are Y: its edges and the
    // one closing it.
    void AddFigure(const double* Y, size_t Count);
    // The cost so far, saturating at UINT64_MAX.
    uint64_t Cost() const;

private:
    int64_t top_;
    std::vector<int64_t> change_;  // edges starting minus ending at each row
};

}  // namespace classlib
