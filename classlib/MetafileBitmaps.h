// The device-independent bitmaps of a Windows metafile, rewritten as rows of
// 24 bits before the system converts the metafile into an enhanced one.
//
// The system's converter breaks on bitmaps it should draw: one of 4 or 8
// bits with its colour table corrupts its heap, run lengths of 8 bits do
// too, run lengths of 4 bits whose data are not a multiple of 4 bytes stop
// the process on an assertion, and one of 1 bit is drawn in the text and
// background colours instead of its own. Each bitmap of the records that
// carry one (META_DIBBITBLT, META_DIBSTRETCHBLT, META_STRETCHDIB,
// META_SETDIBTODEV, META_DIBCREATEPATTERNBRUSH) is therefore decoded here
// (1, 4, 8, 16, 24 or 32 bits; rows as they are, bit fields, run lengths of
// 8 or 4 bits; colours from its table, or, for DIB_PAL_COLORS, from the
// palette selected at that record) and written back as rows of 24 bits
// with the usage DIB_RGB_COLORS; only such rows reach the converter.
//
// The records must already have passed TWmfRecordCheck (MetafileRecords.h):
// the walk relies on their sizes and on their bitmaps' headers agreeing
// with their bits. No state beyond the call; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "classlib/MetafileBrushOrigins.h"
#include "classlib/MetafileCost.h"
#include "classlib/MetafileRefusal.h"

namespace classlib {

// The picture a Windows metafile draws at its own size: its pixels and the
// logical units its placeable box spans.
struct TWmfPicture {
    int64_t PixelsWide = 0, PixelsHigh = 0;
    int64_t UnitsWide = 0, UnitsHigh = 0;
};

// Metafile: a Windows metafile from its 18-byte header on, its records
// checked. Rewrites its bitmaps in place (record sizes, the header's size
// and its largest record follow). A bitmap stretched or copied into a
// device area smaller than its source rectangle (at the picture's size
// drawn, through the window's extent where a record sets one) is written at
// that area's size, its pixels made one as the stretch mode in force does
// (see FitEmfBitmap), and only its source rectangle: a block copied pixel
// for pixel becomes a stretched one. A monochrome device-dependent bitmap
// (WmfDeviceBitmapMonochrome) is first made the device-independent record
// that draws it in the text and background colours in force. A pattern brush keeps what the picture can show of its pattern. The
// rest is written whole. Budget is charged with every bitmap's written
// pixels before it is made. None when done; else, with Metafile in an
// unspecified state, Unsupported for a bitmap that cannot be drawn as rows
// of colour (JPEG or PNG data, CMYK, colours given as the device palette's
// indices (DIB_PAL_INDICES) or a usage the system does not have), TooLarge
// when the budget is passed or a record would outgrow the sizes a Windows
// metafile can state, Damaged for a bitmap its bytes do not hold.
//
// With Held, the bitmap of each block record (META_DIBBITBLT,
// META_DIBSTRETCHBLT, META_STRETCHDIB) is written as it would be, then
// moved into Held, and the record keeps a placeholder in its place: a
// bitmap of 1 x 1 pixel of 24 bits whose resolution fields hold
// kHeldBitmapMarker and the bitmap's index in Held. The checks above see
// the records' full sizes, so the refusals are the same either way.
struct TWmfHeldBitmap {
    // A packed bitmap: a 40-byte header, no colour table, rows of 24 bits.
    std::vector<uint8_t> Dib;
    // The record as it reached the converter: its raster operation, its
    // source rectangle and its destination (logical units).
    uint32_t Rop = 0;
    int32_t SourceX = 0, SourceY = 0, SourceW = 0, SourceH = 0;
    int32_t DestX = 0, DestY = 0, DestW = 0, DestH = 0;
};

constexpr uint32_t kHeldBitmapMarker = 0x6D48D1B7;

//
// Stopped (when given and not empty) is asked before each record: once it
// answers true the rewrite ends with Stopped. Reduced (when given) tells
// whether any bitmap was written smaller than it is. A metafile that
// carries no bitmap (WmfCarriesBitmaps) is left as it is, uncopied.
TMetafileRefusal WmfBitmapsAsRgb(std::vector<uint8_t>& Metafile, const TWmfPicture& Picture,
                                 TMetafileBitmapBudget& Budget, std::vector<TWmfHeldBitmap>* Held = nullptr,
                                 const TMetafileStop* Stopped = nullptr, bool* Reduced = nullptr);

// Whether a record of the Windows metafile of Size bytes at Metafile (from
// its 18-byte header on, its records checked) carries a bitmap that
// WmfBitmapsAsRgb rewrites: a device-independent one, or a monochrome
// device-dependent one. A drawing without one (line art) has nothing to fit.
bool WmfCarriesBitmaps(const uint8_t* Metafile, size_t Size);

// The picture an enhanced metafile draws at its own size: its pixels, and
// its pixels per pixel of the reference device its records' bounds are
// given in.
struct TEmfPicture {
    int64_t PixelsWide = 0, PixelsHigh = 0;
    double PixelsPerDeviceX = 0, PixelsPerDeviceY = 0;
};

enum class TEmfBitmapFit { Kept, Fitted, Refused };

// The bitmap of the enhanced metafile record R of Size bytes (checked
// sound): when the record stretches or copies (BitBlt, StretchBlt,
// PlgBlt without a mask, AlphaBlend without the source's own alpha,
// TransparentBlt, StretchDIBits; no source transform but the identity)
// a source rectangle of colours given as they are into a device area (its
// bounds) smaller than the rectangle, or is a pattern brush larger than the
// picture, Out becomes the record with the bitmap fitted as
// WmfBitmapsAsRgb fits it (rows of 24 bits; a pixel-for-pixel copy becomes
// EMR_STRETCHBLT) and Fitted is returned, Budget charged with its pixels;
// Refused, with Why (too large, unsupported or damaged), when that fails;
// Kept (Out untouched) for any other record, which the caller charges as
// it is.
// The EMR_SETDIBITSTODEVICE record R of Size bytes (checked sound) as the
// EMR_STRETCHDIBITS record that draws the same, so that it is fitted as
// one: a band of a bottom-up bitmap holds only some of its rows (from its
// first scan line on), the source rectangle is counted from the bitmap's
// bottom, and the rows of the rectangle the band holds are drawn pixel for
// pixel; the new record's bitmap is the band's rows alone. False (Out
// untouched) for one drawn otherwise (a top-down or compressed bitmap) or
// one whose rectangle takes none of the band's rows.
bool SetDIBitsAsStretch(const uint8_t* R, uint32_t Size, std::vector<uint8_t>& Out);

//
// A bitmap made smaller keeps what the stretch mode StretchMode (the one in
// force at the record) keeps: BLACKONWHITE the AND of the pixels a written
// pixel stands for, WHITEONBLACK their OR, any other mode the nearest; so
// does WmfBitmapsAsRgb, following the mode its records set.
//
// A pattern brush is laid from the brush origin it fills from, Origin
// (TEmfBrushOrigins): the part of its pattern kept is the part the picture
// shows from there, placed so that the smaller pattern shows the same
// pixels (a Windows metafile's patterns fill from the device's top left).
// A brush filled from more than one origin is Kept.
TEmfBitmapFit FitEmfBitmap(const uint8_t* R, uint32_t Size, const TEmfPicture& Picture,
                           TMetafileBitmapBudget& Budget, std::vector<uint8_t>& Out, TMetafileRefusal& Why,
                           int StretchMode = BLACKONWHITE, const TBrushOrigin& Origin = {});

}  // namespace classlib
