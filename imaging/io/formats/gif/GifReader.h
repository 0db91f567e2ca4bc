// GIF reader of the toolkit (file type 2), the frame deletion and frame
// count of GIF files, and the installation of the GIF routines.
//
// PxReadGIF reads one stored frame (GIFImageIndex) of the GIF at the
// stream's position and counts every frame of the stream; composing frames
// onto the logical screen is done by the registry's GIF reader
// (GifFrames.h). The LZW data go through the decoder hook of the parameters
// (GIFLZWDecompress), else the I/O unit's global decoder.
//
// Pixel formats: a frame whose table is exactly black then white gives px1g;
// other frames give px24RGB, or px8p (palette of the frame's table) with
// NativePixelFormat.
//
// Failure never raises for bad data: a missing "GIF" header, a chosen frame
// with neither a local nor a global colour table, a decoder that could not
// decode the chosen frame or decoded no pixel of it, no decoder at all, a
// frame larger than the rest of the stream could encode, and a failed
// allocation set the aborting flag of Progress (with a reason where one is
// known). Data that end before the chosen frame has one whole row (inside
// the screen, the colour tables, the descriptor or the first row's codes)
// fail with the reason Truncated. Any other early end of the stream counts
// as the trailer and gives the warning Truncated (Progress.Warn): the rows
// the data reached stay, and whatever followed (rows, frames) is lost. A
// file that ends exactly where its trailer belongs without it warns too:
// the trailer is the only sign that no frame was cut off there. Stream
// exceptions pass through.
//
// Threads: one call uses only its arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Stream.h"
#include "imaging/io/core/IOProgress.h"

namespace imaging {

class TPxBitmap;
class TIOParamsVals;
class TPxMask;

// Reads frame Params.GIFImageIndex into Bitmap (allocated by the reader).
// NumImages receives the number of image descriptors met (also given to
// Params.SetImageCount). With Preview only the parameters are filled and
// Bitmap is left alone. Mask receives an 8-bit mask (255 opaque, 0
// transparent) of a transparent frame that has transparent pixels, else is
// reset; NoMask never builds one. Progress: 0, 30 at the chosen frame, 70
// after its data, 100 at the end (not when aborting). Factor 2 or more
// (with the default LZW decoder) reduces the frame while it is decoded
// (TPxRowReducer: the averages of Factor x Factor boxes, px24RGB, the mask
// reduced alike; Params' Width and Height give the reduced size,
// OriginalWidth and OriginalHeight the frame's own); of the frame's own
// size no more than one row is held then.
void PxReadGIF(classlib::TStream* Stream, TPxBitmap* Bitmap, int32_t& NumImages, TIOParamsVals& Params,
               TPxIOProgressInfo& Progress, bool Preview, std::unique_ptr<TPxMask>& Mask, bool NoMask,
               int Factor = 1);

// Where a reading of a GIF's frames one after another stands (see
// PxReadGIFInTurn). A new place (Next -1) starts at the stream's position.
struct TPxGIFPlace {
    int64_t Start = -1;  // the GIF's first byte
    int64_t Next = -1;   // the blocks after the frame read last; -1: none yet
    int32_t Index = 0;   // the frame those blocks lead to
    int32_t Count = 0;   // the frames the first read counted
    bool Ended = false;  // the first read met the end of the data, not a trailer
    std::vector<std::wstring> Comments;  // the comment lines of the whole file
};

// PxReadGIF (no preview, masks built, no reduction) for a caller that reads
// frames 0, 1, 2, ... in turn: the first read walks the whole stream, counts
// the frames and notes Place; a read of the frame after the one read last
// reads the screen, then only the blocks from Place to its frame, and gives
// the count, comments and warnings of the first read. Each frame so costs
// its own blocks, not the file. Any other frame (or a new Place) is read
// whole. Reads the same stream between calls; the stream's position is set
// by each call itself.
void PxReadGIFInTurn(classlib::TStream* Stream, TPxBitmap* Bitmap, int32_t& NumImages, TIOParamsVals& Params,
                     TPxIOProgressInfo& Progress, std::unique_ptr<TPxMask>& Mask, TPxGIFPlace& Place);

// Copies the GIF file without frame Index (its graphic control extension is
// dropped with it; comments and other extensions stay) and, with Save,
// writes the result over the file. Index -1 keeps every frame (a frame
// count). Returns the number of frames kept; 0 for a file that is not a GIF.
// The file is replaced only when the copy is a complete GIF (header through
// trailer). Raises what the file streams raise (missing or locked file).
int32_t PxDeleteGIFFrame(const std::wstring& FileName, int32_t Index, bool Save);

// The number of frames of a GIF file; 0 when it cannot be read.
int32_t PxCountGIFFramesInFile(const std::wstring& FileName);

// Puts the GIF reader (frame composition included) and writer into the GIF
// row of the registry, the LZW codec into the I/O unit's hooks and the frame
// counter into the counters. PxInstallBuiltInFormats calls it.
void PxInstallGIFFormat();

}  // namespace imaging
