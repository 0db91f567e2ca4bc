#include "app/PreviewPicture.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/ReadMemory.h"
#include "app/untMain.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/proc/PxRotate.h"
#include "imaging/views/grid/ImgMView.h"

namespace album {

using classlib::TObject;

namespace {

void ReportReadProgress(void* Report, TObject*, int Percent)
{
    (*static_cast<const std::function<void(int)>*>(Report))(Percent);
}

// Reads the picture of Picture.FileName through IO into Decoded (its
// parameters read), reduces it into the box and turns it into
// Picture.Image; Picture.Read once that is done.
void ReadPreviewPixels(TPreviewPicture& Picture, imaging::TImgIO& IO, imaging::TPxBitmap& Decoded,
                       const std::vector<int32_t>& Formats, int MaxSide, const std::atomic<bool>& Stop)
{
    imaging::TIOParamsVals* params = IO.FileParams;
    params->JPEGScale = 0;
    params->SetUseEmbeddedThumbnail(false);
    params->JPEGDCTMethod = 1;
    params->Width = Picture.ThumbWidth;
    params->Height = Picture.ThumbHeight;
    params->LoadMaxSide = MaxSide;
    params->SetRAWUseEmbeddedPreview(false);
    params->SetApplyOrientation(false);
    if (!Formats.empty() && (Formats.front() == imaging::ffEMF || Formats.front() == imaging::ffWMF))
        IO.ImportMetafileFromFile(Picture.FileName, Picture.ThumbWidth, -1, true);
    else
        IO.LoadFromFileFormats(Picture.FileName, Formats);
    if (IO.AbortFlag || Stop || Decoded.GetWidth() == 0 || Decoded.GetHeight() == 0) return;
    Picture.SourceWidth = params->OriginalWidth > 0 ? params->OriginalWidth : Decoded.GetWidth();
    Picture.SourceHeight = params->OriginalHeight > 0 ? params->OriginalHeight : Decoded.GetHeight();
    // The orientation is applied the way the build applies it: mirrored
    // back first, then turned; a picture turned a quarter is reduced into
    // the box turned the other way, before it turns (the turn then moves
    // box-sized pixels).
    const int orientation = PictureOrientation(*params);
    const int turn = Picture.Angle ? *Picture.Angle : RotationOf(RotationOfOrientation(orientation));
    const bool quarter = ((turn % 180) + 180) % 180 == 90;
    std::unique_ptr<imaging::TPxBitmap> reduced = imaging::TImgMView::MakeStoredImage(
        &Decoded, imaging::pxtThumb, Picture.Enlarge, quarter ? Picture.ThumbHeight : Picture.ThumbWidth,
        quarter ? Picture.ThumbWidth : Picture.ThumbHeight, Picture.Filter, true, false);
    if (reduced) {
        Decoded.FreeImage(true);
        reduced->MoveStorageTo(&Picture.Image);
    } else {
        Decoded.MoveStorageTo(&Picture.Image);
    }
    if (Stop || Picture.Image.GetWidth() == 0) return;
    if (IsMirroredOrientation(orientation)) imaging::PxFlipBitmap(&Picture.Image, 0);
    imaging::PxRotateImage(&Picture.Image, turn, false, 0, Picture.Background, nullptr, {});
    Picture.Read = Picture.Image.GetWidth() > 0 && Picture.Image.GetHeight() > 0;
}

}  // namespace

void ReadPreviewPicture(TPreviewPicture& Picture, const std::atomic<bool>& Stop,
                        const std::function<void(int)>& Progress)
{
    // The read's blocks are taken from its charge where they are made; the
    // guess from the parameters only decides when the read starts. The
    // charge is held until the read returns, also when its window let it
    // go; the picture handed over is the window's from then on.
    TReadMemory& budget = TReadMemory::Process();
    const int64_t paramsBytes = TReadMemory::ParamsBytesOf(Picture.FileName);
    TReadCharge charge = budget.Admit(paramsBytes, &Stop, TReadHolder::SmallPreview);
    if (!charge.Admitted()) return;
    imaging::TPxBitmap decoded;
    const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&decoded);
    io->SetStopRequest(&Stop);
    imaging::TIOParamsVals* params = io->FileParams;
    // By content, as the album build reads it; content no format claims
    // (a drawing file) goes by its extension, as in the build.
    const std::vector<int32_t> formats = io->FileReadingFormats(Picture.FileName);
    try {
        const imaging::TPxChargeScope scope(charge.Source());
        io->ReadParamsFromFileFormats(Picture.FileName, formats);
    } catch (...) {
        // The load names what is wrong.
    }
    if (Stop) return;
    const int maxSide = std::max(Picture.ThumbWidth, Picture.ThumbHeight);
    if (!charge.Raise(std::max(charge.Bytes(), paramsBytes + TReadMemory::PictureBytes(*params, maxSide)), &Stop))
        return;
    io->OnProgress = imaging::TPxProgressEvent::FromFunction(&ReportReadProgress,
                                                             const_cast<std::function<void(int)>*>(&Progress));
    // A run again sets what it asks of the load as the first did.
    TReadMemory::ReadCharged(charge, &Stop, [&] {
        Picture.Read = false;
        decoded.FreeImage(true);
        Picture.Image.FreeImage(true);
        ReadPreviewPixels(Picture, *io, decoded, formats, maxSide, Stop);
    });
    // A take refused anywhere (a turn that could not be made) leaves no
    // picture: the preview shows the file as not read.
    if (charge.Refused() != 0) {
        Picture.Read = false;
        Picture.Image.FreeImage(true);
    }
}

}  // namespace album
