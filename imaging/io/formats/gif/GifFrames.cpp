#include "imaging/io/formats/gif/GifFrames.h"

#include <algorithm>
#include <memory>

#include "classlib/StringList.h"
#include "classlib/SysUtils.h"
#include "imaging/io/formats/gif/GifReader.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/RowReducer.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxRender.h"

namespace imaging {

namespace {

// A colour as the fill value of a px24RGB image (red in the low byte).
double FillValue(const TPxRGB& c)
{
    return static_cast<double>(c.r | (c.g << 8) | (c.b << 16));
}

// The box side for reducing the first frame of a GIF of one frame while it
// is decoded, so that its larger side stays LoadMaxSide or more; 1 when the
// caller keeps every pixel or the file has more frames (whose frames are
// drawn over each other at their own size). Reads the blocks from Start
// without decoding any; the stream is put back there.
int ReductionFor(classlib::TStream* Stream, TIOParamsVals& Params, int64_t Start)
{
    if (Params.LoadMaxSide <= 0)
        return 1;
    bool aborting = false;
    TPxIOProgressInfo quiet;
    quiet.Aborting = &aborting;
    int32_t frames = 0;
    std::unique_ptr<TPxMask> none;
    Params.SetImageIndex(0);
    PxReadGIF(Stream, nullptr, frames, Params, quiet, true, none, true);
    Stream->SetPosition(Start);
    if (aborting || frames != 1)
        return 1;
    return TPxRowReducer::Factor(Params.Width, Params.Height, Params.LoadMaxSide);
}

}  // namespace

TPxBitmap* TPxGIFComposer::Add(TPxBitmap& Frame, std::unique_ptr<TPxMask>& Mask, TIOParamsVals& Params,
                                int32_t Frames, int64_t DataBytes, TPxIOProgressInfo& Progress)
{
    const int32_t fw = Frame.GetWidth();
    const int32_t fh = Frame.GetHeight();
    const int32_t screenW = std::max(Params.GIFWinWidth, fw);
    const int32_t screenH = std::max(Params.GIFWinHeight, fh);
    if (Mask) {
        const bool copied = CopyFromMask(*Frame.GetAlphaChannel(), Mask.get());
        Mask.reset();
        if (!copied) {
            Progress.Fail(TPxReadFailure::OutOfMemory);
            return nullptr;
        }
    }
    if (Frames <= 1)
        return &Frame;
    // The canvas takes the screen size of the header (and of the frames):
    // like a frame it must stay within what the file's data could cover,
    // with its alpha channel.
    if (canvas_.GetWidth() < screenW || canvas_.GetHeight() < screenH) {
        TPxRasterCheck check;
        check.Width = std::max(canvas_.GetWidth(), screenW);
        check.Height = std::max(canvas_.GetHeight(), screenH);
        check.CodedBits = 8;
        check.StorageBits = 32;
        check.Coding = TPxCoding::Lzw;
        check.DataBytes = DataBytes;
        if (!PxCheckRaster(check, Progress))
            return nullptr;
    }
    const double background = FillValue(Params.GIFBackground);
    if (prevAction_ == 2 && !canvas_.IsEmpty()) {
        canvas_.FillRect(prevX_, prevY_, prevX_ + prevW_ - 1, prevY_ + prevH_ - 1, background);
        canvas_.GetAlphaChannel()->FillRect(prevX_, prevY_, prevX_ + prevW_ - 1, prevY_ + prevH_ - 1, 0);
    }
    if (canvas_.GetWidth() == 0) {
        if (!canvas_.Allocate(screenW, screenH, px24RGB) || canvas_.GetAlphaChannel()->GetWidth() != screenW) {
            canvas_.FreeImage(true);
            Progress.Fail(TPxReadFailure::OutOfMemory);
            return nullptr;
        }
        canvas_.Fill(background);
        canvas_.GetAlphaChannel()->Fill(0);
    }
    if (canvas_.GetPixelFormat() != px24RGB)
        canvas_.SetPixelFormat(px24RGB);
    if (canvas_.GetWidth() < screenW || canvas_.GetHeight() < screenH)
        ResizeCanvas(canvas_, std::max(canvas_.GetWidth(), screenW), std::max(canvas_.GetHeight(), screenH),
                     background, 255, 0, 0);
    if (fw > 0 && fh > 0) {
        RenderToBitmapSimple(Frame, &canvas_, Params.GIFXPos, Params.GIFYPos, fw, fh, 0, 0, fw, fh, 255, rfNone, 0);
        MergeAlphaRectTo(Frame, &canvas_, 0, 0, Params.GIFXPos, Params.GIFYPos, fw, fh);
    }
    canvas_.GetAlphaChannel()->FullAlpha = false;
    prevX_ = Params.GIFXPos;
    prevY_ = Params.GIFYPos;
    prevW_ = fw;
    prevH_ = fh;
    prevAction_ = Params.GIFAction;
    Params.GIFAction = 2;
    Params.GIFXPos = 0;
    Params.GIFYPos = 0;
    return &canvas_;
}

void PxReadGIFFrame(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                    TPxIOProgressInfo& Progress)
{
    int32_t frames = 0;
    if (Preview) {
        std::unique_ptr<TPxMask> none;
        PxReadGIF(Stream, Bitmap, frames, Params, Progress, true, none, true);
        Progress.Count = frames;
        return;
    }

    bool localAbort = false;
    bool* aborting = Progress.Aborting ? Progress.Aborting : &localAbort;
    const int32_t requested = Params.GIFImageIndex;
    const int64_t start = Stream->GetPosition();

    // From the second frame on, progress is reported per frame here.
    TPxIOProgressInfo frameProgress = Progress;
    frameProgress.Aborting = aborting;
    if (requested >= 1)
        frameProgress.Handler = nullptr;

    // Every pass reads the whole stream and appends its comments: keep them
    // once.
    const int comments = Params.GIFComments ? Params.GIFComments->GetCount() : 0;

    const int factor = requested <= 0 ? ReductionFor(Stream, Params, start) : 1;
    TPxGIFComposer composer;
    for (int32_t i = 0;;) {
        TPxBitmap frame;
        Stream->SetPosition(start);
        Params.SetImageIndex(i);
        if (Params.GIFComments)
            while (Params.GIFComments->GetCount() > comments)
                Params.GIFComments->Delete(Params.GIFComments->GetCount() - 1);
        std::unique_ptr<TPxMask> mask;
        PxReadGIF(Stream, &frame, frames, Params, frameProgress, false, mask, false, factor);
        const TPxPixelFormat format = frame.GetPixelFormat();
        TPxBitmap* current = &frame;
        if (!*aborting) {
            current = composer.Add(frame, mask, Params, frames, Stream->GetSize() - start, frameProgress);
            if (!current)
                break;
        }
        if (*aborting)
            break;
        if (frames > 0) {
            Bitmap->Assign(current);
            if (!Bitmap->IsEmpty() && Bitmap->GetPixelFormat() != format)
                Bitmap->SetPixelFormat(format);
        }
        if (frames > 0 && requested >= 1)
            Progress.Progress(static_cast<int>(classlib::Trunc(i * (100.0 / frames))));
        if (*aborting)
            break;
        const bool wasRequested = i == requested;
        ++i;
        if (i >= frames || wasRequested)
            break;
    }
    Params.SetImageIndex(requested);
    Progress.Count = frames;
}

}  // namespace imaging
