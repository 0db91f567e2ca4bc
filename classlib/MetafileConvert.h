// A checked Windows metafile converted into an enhanced one by the system's
// converter, its bitmaps kept away from the converter where that can be
// done without changing the picture.
//
// The converter copies every bitmap it is given several times over, which
// for a large bitmap costs far more than playing it. Its block records are
// therefore handed over with placeholder bitmaps (WmfBitmapsAsRgb, Held),
// and the records the converter makes of them get the bitmaps back. A
// placeholder becomes one EMR_STRETCHDIBITS of the same raster operation,
// source rectangle and destination (the stretch mode stays a record of its
// own); anything else (a placeholder met twice or not at all, in another
// record, or with other fields) sends the whole metafile through the
// converter with its bitmaps, as it would go without placeholders.
//
// No state beyond a call; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "classlib/MetafileBitmaps.h"

namespace classlib {

// Emf: the enhanced metafile the converter made of a Windows metafile
// whose block bitmaps were held back into Held. Puts each held bitmap into
// the record made from its placeholder (sizes, offsets, the record's and
// the header's byte counts) and leaves out the copy of the Windows metafile
// the converter keeps in a comment (it holds the placeholders). True when
// every placeholder was found exactly once where it belongs; false, with
// Emf untouched, otherwise. Held's bitmaps are moved out on success. What
// it makes (the records around the largest bitmap, and the result when that
// bitmap's storage has too little room) is taken from Memory (when given)
// first, kept until the load ends; a take refused returns false, Refused
// (when given) set.
bool PutHeldBitmaps(std::vector<uint8_t>& Emf, std::vector<TWmfHeldBitmap>& Held,
                    TMetafileLoadMemory* Memory = nullptr, bool* Refused = nullptr);

// Metafile: a Windows metafile whose block bitmaps WmfBitmapsAsRgb held
// back into Held. Puts them back in place of their placeholders: the
// metafile it would have written without holding them. False (Metafile
// untouched) for a placeholder of no held bitmap.
bool RestoreHeldBitmaps(std::vector<uint8_t>& Metafile, const std::vector<TWmfHeldBitmap>& Held);

struct TWmfConversion {
    HENHMETAFILE Handle = nullptr;  // owned by the caller
    // The handle's bytes taken from the budget's load memory (the caller
    // keeps them with the handle).
    TMetafileHeldBytes HandleBytes;
    TMetafileRefusal Why = TMetafileRefusal::None;
    bool BitmapsHeld = false;  // the bitmaps bypassed the converter
    bool Reduced = false;      // a bitmap was made smaller (WmfBitmapsAsRgb)
};

// Metafile: a Windows metafile from its 18-byte header on, its records
// checked (TWmfRecordCheck); Picture and Budget as WmfBitmapsAsRgb takes
// them. Rewrites the bitmaps (a refusal ends there, Why set, no handle) and,
// with Dc, converts the metafile at Mm (hundredths of a millimetre, the
// picture's size) for that device. Hold keeps the block bitmaps away from
// the converter as described above; without it, or when they cannot be
// matched up, the converter gets them (RestoreHeldBitmaps). Without Dc
// only the bitmaps are rewritten (held ones then dropped, uncopied). No
// handle with Why None: the converter failed (or no Dc was given).
// Stopped is asked between the records of the rewrite (Why Stopped).
//
// A metafile of no bitmaps (WmfCarriesBitmaps) whose records pass a few
// megabytes is converted a slice of records at a time, the records each
// slice became joined into one enhanced metafile (what the converter makes
// grows with its input, several copies of it and of what it makes): the
// same records as the whole converted at once, less the copy of the
// Windows metafile the converter keeps in a comment. A drawing whose
// slices cannot be told apart that way (see MetafileConvert.cpp) is
// converted whole. Stopped is also asked between the slices.
//
// Memory: with Budget's load memory, every block the conversion makes is
// taken from it first (MetafileMemory.h); a take refused ends the
// conversion with Why OverBudget and no handle. MetafileHeld (when given):
// what Metafile holds of that memory, given back once the conversion frees
// Metafile before it ends (a drawing converted in slices frees it before
// the joined records are made).
// The most bytes of records a slice holds (8 MB); set while no conversion
// runs (tests make it smaller).
extern uint64_t WmfSliceBytes;

// What a slice of Metafile (a Windows metafile from its 18-byte header on,
// its records checked) beginning at the record at From replays of the
// records before it, as a Windows metafile of its own: the header, the
// records kept, a saved and at once restored device context twice, and an
// end record. Played, it leaves what the records before From leave for the
// records after them: objects, colours, modes, mapping, clipping and the
// current position. (Public for its test.)
std::vector<uint8_t> WmfReplayBefore(const std::vector<uint8_t>& Metafile, size_t From);

TWmfConversion ConvertWmf(std::vector<uint8_t> Metafile, const TWmfPicture& Picture, TMetafileBitmapBudget& Budget,
                          HDC Dc, int MmWide, int MmHigh, bool Hold, const TMetafileStop& Stopped = {},
                          TMetafileHeldBytes* MetafileHeld = nullptr);

}  // namespace classlib
