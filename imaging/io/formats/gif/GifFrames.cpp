#include "imaging/io/formats/gif/GifFrames.h"

#include <algorithm>
#include <memory>
#include <vector>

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

namespace {

// Bytes of the stream that show a walk still belongs to it: the screen
// descriptor with the global colour table (which every frame's colours
// come from; a read of the next frame reads them anyway) and a few bytes
// before the place where the next frame's blocks begin. The stream's
// position is put back.
std::vector<uint8_t> Landmarks(classlib::TStream* Stream, int64_t Start, int64_t Next)
{
    constexpr int64_t kScreen = 13, kBefore = 16;
    std::vector<uint8_t> bytes;
    const int64_t at = Stream->GetPosition();
    auto take = [&](int64_t From, int64_t Count) {
        if (Count <= 0)
            return;
        const size_t old = bytes.size();
        bytes.resize(old + static_cast<size_t>(Count));
        Stream->SetPosition(From);
        const int64_t got = std::max<int64_t>(Stream->Read(bytes.data() + old, Count), 0);
        bytes.resize(old + static_cast<size_t>(got));
    };
    take(Start, std::min(kScreen, Next - Start));
    int64_t head = static_cast<int64_t>(bytes.size());
    if (head == kScreen && (bytes[10] & 0x80))
        take(Start + kScreen, std::min(3 * (int64_t{1} << ((bytes[10] & 7) + 1)), Next - Start - kScreen));
    head = static_cast<int64_t>(bytes.size());
    const int64_t tail = std::max(Start + head, Next - kBefore);
    take(tail, Next - tail);
    Stream->SetPosition(at);
    return bytes;
}

// The frames of one stream read so far: where the next frame's blocks
// begin and the screen the frames before it left. Lives in the I/O object's
// slot between two reads of the same stream (TPxIOProgressInfo::FrameWalk).
class TGIFWalk : public TPxFrameWalk {
public:
    int64_t Start = 0;
    int64_t Size = 0;
    int64_t End = -1;   // where the whole walk of the first read ended
    int32_t Done = -1;  // the last frame drawn onto Screen
    TPxGIFPlace Place;
    TPxGIFComposer Screen;
    std::vector<uint8_t> Marks;

    // True when this walk was left by a read from From of a stream of S's
    // size whose bytes it still finds in S (the slot's owner sees that S is
    // the same source).
    bool Continues(classlib::TStream* S, int64_t From)
    {
        return From == Start && S->GetSize() == Size && Place.Next >= 0 &&
               Landmarks(S, Start, Place.Next) == Marks;
    }
};

}  // namespace

// Frames are read in turn (PxReadGIFInTurn): the file is walked whole once,
// for the first frame, and each later frame reads only its own blocks. With
// the I/O object's walk slot, a read of frame k + 1 of a stream right after
// one of frame k goes on from where that one ended, with the screen it left:
// every frame of a stream read in order costs its own blocks. The walk is
// left in the slot only from the second frame on (a caller that reads frame 0
// alone, as the previews do, keeps no screen) and only while frames remain.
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
    std::unique_ptr<TPxFrameWalk>* slot = Progress.FrameWalk;

    // From the second frame on, progress is reported per frame here.
    TPxIOProgressInfo frameProgress = Progress;
    frameProgress.Aborting = aborting;
    frameProgress.FrameWalk = nullptr;
    if (requested >= 1)
        frameProgress.Handler = nullptr;

    // Every read appends the comments: keep them once.
    const int comments = Params.GIFComments ? Params.GIFComments->GetCount() : 0;

    std::unique_ptr<TGIFWalk> walk;
    if (slot && *slot) {
        auto* left = dynamic_cast<TGIFWalk*>(slot->get());
        const int32_t last = left ? left->Place.Count - 1 : -1;
        const int32_t target = requested >= 0 && requested <= last ? requested : last;
        if (left && target > left->Done && left->Continues(Stream, start)) {
            walk.reset(left);
            slot->release();
        }
        slot->reset();
    }
    const int factor = !walk && requested <= 0 ? ReductionFor(Stream, Params, start) : 1;
    if (!walk) {
        walk = std::make_unique<TGIFWalk>();
        walk->Start = start;
        walk->Size = Stream->GetSize();
        Stream->SetPosition(start);
    }
    for (int32_t i = walk->Done + 1;;) {
        TPxBitmap frame;
        Params.SetImageIndex(i);
        if (Params.GIFComments)
            while (Params.GIFComments->GetCount() > comments)
                Params.GIFComments->Delete(Params.GIFComments->GetCount() - 1);
        std::unique_ptr<TPxMask> mask;
        if (factor > 1) {
            // One frame, reduced while it is decoded.
            Stream->SetPosition(start);
            PxReadGIF(Stream, &frame, frames, Params, frameProgress, false, mask, false, factor);
        } else {
            PxReadGIFInTurn(Stream, &frame, frames, Params, frameProgress, mask, walk->Place);
            if (walk->End < 0)
                walk->End = Stream->GetPosition();
        }
        const TPxPixelFormat format = frame.GetPixelFormat();
        TPxBitmap* current = &frame;
        if (!*aborting) {
            current = walk->Screen.Add(frame, mask, Params, frames, walk->Size - start, frameProgress);
            if (!current)
                break;
        }
        if (*aborting)
            break;
        walk->Done = i;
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
    if (walk->End >= 0)
        Stream->SetPosition(walk->End);
    if (slot && !*aborting && factor == 1 && walk->Done >= 1 && walk->Done + 1 < frames) {
        walk->Marks = Landmarks(Stream, walk->Start, walk->Place.Next);
        *slot = std::move(walk);
    }
}

}  // namespace imaging
