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

#include <cstdint>
#include <vector>

namespace classlib {

// Metafile: a Windows metafile from its 18-byte header on, its records
// checked. Rewrites its bitmaps in place (record sizes, the header's size
// and its largest record follow). False, with Metafile in an unspecified
// state, when a bitmap cannot be drawn as rows of colour: JPEG or PNG data,
// CMYK, colours given as the device palette's indices (DIB_PAL_INDICES) or
// a usage the system does not have, or a record that would outgrow the
// sizes a Windows metafile can state.
bool WmfBitmapsAsRgb(std::vector<uint8_t>& Metafile);

}  // namespace classlib
