// Where a reader may hand the rows of the image it decodes, one at a time
// and top row first, instead of keeping the whole image in its bitmap: a
// caller that only reduces the image (an album's copy and thumbnail) never
// needs all of a large photo's pixels at once.
#pragma once

#include <cstdint>

#include "imaging/model/PxTypes.h"

namespace imaging {

// Contract with a reader that supports it:
// - Accept is asked once, when the output's size and pixel format are known
//   and before any row is decoded. True: the reader hands every row 0 ..
//   Height - 1 in order (RowBuffer, then RowDone once the row is written) and
//   leaves its own bitmap empty. False: the reader fills its bitmap as usual
//   and the receiver hears nothing more of this image.
// - RowBuffer(Y) is where row Y goes: at least Width pixels of the accepted
//   format, valid until RowDone(Y).
// - A read that fails (the aborting flag set) may stop handing rows at any
//   point; what the receiver made of the rows so far is then no image.
// Threads: called on the thread that reads, during the read.
class TPxRowReceiver {
public:
    virtual ~TPxRowReceiver() = default;
    virtual bool Accept(int Width, int Height, TPxPixelFormat Format) = 0;
    virtual uint8_t* RowBuffer(int Y) = 0;
    virtual void RowDone(int Y) = 0;
};

}  // namespace imaging
