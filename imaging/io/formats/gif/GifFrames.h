// The GIF reader of the format registry: frame GIFImageIndex of a GIF as the
// screen shows it.
//
// An animated GIF stores each frame as a rectangle at a position on a
// logical screen, drawn over what the earlier frames left according to their
// disposal methods. PxReadGIFFrame replays frames 0 to GIFImageIndex (every
// frame for a negative index or one past the last) from the stream's start
// position, each read once in turn (PxReadGIFInTurn), onto a px24RGB canvas of the logical-screen size (grown to hold a
// larger frame) that starts in the background colour and fully transparent;
// a frame with disposal 2 has its rectangle cleared to the background and
// made transparent before the next frame is drawn. The result goes into
// Bitmap with the canvas's alpha channel, converted back to the pixel format
// of the last stored frame; afterwards GIFXPos and GIFYPos are 0 and
// GIFAction is 2. A GIF with one frame is returned as stored, its
// transparency as the alpha channel.
//
// A GIF of one frame read for a caller that keeps a smaller picture
// (LoadMaxSide) is reduced while it is decoded (PxReadGIF's Factor): the
// bitmap is px24RGB with its transparency as alpha, Width and Height give
// its size and OriginalWidth and OriginalHeight the frame's own.
//
// With the I/O object's walk slot (TPxIOProgressInfo::FrameWalk) a read of
// a later frame of the same source (the caller's stream, or a file by its
// name), from the same start, goes on from the
// frame read last and the screen it left, so that every frame of a stream
// read in order costs its own blocks and not the whole file. The walk is
// left in the slot after a read of frame 1 or later that is not the last;
// a walk whose stream no longer shows the bytes it was made from (its size,
// the screen and global colour table, the bytes before its place) is
// dropped and the frames are replayed; so is one of a file written since
// (the I/O object keys it by the file's size and last write). A caller that
// rewrites other bytes of a stream in place between two frame reads must
// read the next frame through another stream object. The
// stream is left at the end of the GIF's data either way.
//
// With Preview only the parameters of the chosen frame are read.
// Progress.Count receives the number of frames of the stream. Failure as in
// PxReadGIF (GifReader.h): the aborting flag of Progress is set and Bitmap
// holds the composition up to the frame before the failing one. A canvas
// that the file's data could not cover (PxCheckRaster, LZW) fails the read
// before it is allocated.
//
// Threads: one call uses only its arguments.
#pragma once

#include <cstdint>
#include <memory>

#include "classlib/Stream.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/model/PxBitmap.h"

namespace imaging {

class TIOParamsVals;
class TPxMask;

void PxReadGIFFrame(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                    TPxIOProgressInfo& Progress);

// The screen of an animated GIF, frame after frame: a reader that wants
// every frame as the screen shows it reads each stored frame once
// (PxReadGIF) and hands it here in order, instead of replaying frames 0 to
// k for frame k. The composition rules are PxReadGIFFrame's (above).
class TPxGIFComposer {
public:
    // Draws Frame (as PxReadGIF read it, with its Mask, which is taken) over
    // what the earlier frames left, when the file has at least two frames
    // (Frames); DataBytes is the size of the data from the GIF's start, which
    // bounds the screen. Sets Params' GIFAction to 2 and its position to 0.
    // Answers the picture of the frame: the screen, or Frame itself for a
    // file of one frame; nullptr when the screen could not be made (the
    // aborting flag of Progress is set). The screen stays px24RGB; the
    // answer is the composer's or Frame, valid until the next call.
    TPxBitmap* Add(TPxBitmap& Frame, std::unique_ptr<TPxMask>& Mask, TIOParamsVals& Params, int32_t Frames,
                   int64_t DataBytes, TPxIOProgressInfo& Progress);

private:
    TPxBitmap canvas_;
    int32_t prevX_ = 0;
    int32_t prevY_ = 0;
    int32_t prevW_ = 0;
    int32_t prevH_ = 0;
    uint8_t prevAction_ = 0;
};

}  // namespace imaging
