// What a JPEG 2000 decode will make, told from the code stream's markers
// before the codec is given them, so that a read takes its memory from its
// charge (imaging/model/PxMemoryCharge.h) before the codec allocates it.
//
// The codec allocates with its own heap, not through the charge: its
// working memory is therefore charged by this count. The count is an upper
// bound of what the codec makes for the data (checked against the
// process's memory by the tests): the tile parameters of the main header,
// the tile structure (resolutions, precincts, code blocks and their
// segment lists, the two tag trees of every precinct) at every resolution
// of the largest tile, which the codec builds whatever resolution it
// decodes, the tile's samples (4 bytes each) at the resolution decoded,
// the image's samples when they are not the tile's, a palette's expanded
// components, the packet iterator's inclusion table, the coded data held
// and the transform's rows.
//
// The markers are read from the data through TJ2kStreamProcs (see
// J2kGlue.h); every size and count is checked, a form the reader does not
// follow is counted by what it can tell (the main header alone).
//
// Threads: free routines without state.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/io/formats/j2k/J2kGlue.h"

namespace imaging {

// The coding of one component's tile (a COD or COC segment).
struct TJ2kCoding {
    uint32_t Resolutions = 6;  // decomposition levels + 1
    uint32_t BlockW = 6, BlockH = 6;  // code-block size exponents
    uint8_t PrecinctW[33] = {};  // precinct size exponents per resolution
    uint8_t PrecinctH[33] = {};
    uint32_t Layers = 1;
    TJ2kCoding();
};

// The code stream as its markers state it.
struct TJ2kLayout {
    bool HasSize = false;  // a SIZ segment was read
    uint32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    uint32_t TileW = 0, TileH = 0, TileX0 = 0, TileY0 = 0;
    uint64_t Tiles = 0;
    std::vector<uint8_t> StepX, StepY;  // per component
    // Per component: every coding a header states for it (the main
    // header's, then those of the tile-part headers); the count takes the
    // costliest.
    std::vector<std::vector<TJ2kCoding>> Codings;
    // Just past the end marker (EOC) that ends the tile-parts; -1 when the
    // tile-parts run to the end of the data without one (data cut short),
    // or when their lengths could not be followed.
    int64_t End = -1;
    // The tile-parts were followed to the end marker or to the end of the
    // data; false when damage stopped the walk.
    bool Walked = false;
};

// Reads the markers of the code stream at Start of the data, up to Limit
// (the end of its box, or of the data). False when there is no SIZ segment
// to read.
bool J2kReadLayout(const TJ2kStreamProcs& Procs, int64_t Start, int64_t Limit, TJ2kLayout& Layout);

// What a decode at Reduce levels left out will make, in bytes.
struct TJ2kCost {
    int64_t Header = 0;   // the tile parameters the header read makes
    int64_t Working = 0;  // the tile structure, the packets' bookkeeping, the data held (freed with the codec)
    int64_t Samples = 0;  // the decoded samples the image keeps (4 bytes each)
    int64_t Tile = 0;     // of Working: the tile's samples when they are not the image's
    bool Overflow = false;  // the count passed 2^62: no memory holds it
    int64_t Total() const { return Header + Working + Samples; }
};

// DataBytes: the bytes of the data (held by the codec as it reads them).
// PaletteChannels: the components a JP2 palette expands the image into (0:
// none).
TJ2kCost J2kDecodeCost(const TJ2kLayout& Layout, int Reduce, int64_t DataBytes, int PaletteChannels);

}  // namespace imaging
