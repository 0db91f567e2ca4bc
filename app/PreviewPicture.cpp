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
#include "imaging/proc/PxRotate.h"
#include "imaging/views/grid/ImgMView.h"

namespace album {

using classlib::TObject;

namespace {

void ReportReadProgress(void* Report, TObject*, int Percent)
{
    (*static_cast<const std::function<void(int)>*>(Report))(Percent);
}

}  // namespace

void ReadPreviewPicture(TPreviewPicture& Picture, const std::atomic<bool>& Stop,
                        const std::function<void(int)>& Progress)
{
    TReadMemory& budget = TReadMemory::Process();
    const int64_t paramsBytes = TReadMemory::ParamsBytesOf(Picture.FileName);
    TReadCharge charge = budget.Admit(paramsBytes, &Stop);
    if (!charge.Admitted()) return;
    imaging::TPxBitmap decoded;
    const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&decoded);
    io->SetStopRequest(&Stop);
    imaging::TIOParamsVals* params = io->FileParams;
    // By content, as the album build reads it; content no format claims
    // (a drawing file) goes by its extension, as in the build.
    const std::vector<int32_t> formats = io->FileReadingFormats(Picture.FileName);
    try {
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
    params->JPEGScale = 0;
    params->SetUseEmbeddedThumbnail(false);
    params->JPEGDCTMethod = 1;
    params->Width = Picture.ThumbWidth;
    params->Height = Picture.ThumbHeight;
    params->LoadMaxSide = maxSide;
    params->SetRAWUseEmbeddedPreview(false);
    params->SetApplyOrientation(false);
    if (!formats.empty() && (formats.front() == imaging::ffEMF || formats.front() == imaging::ffWMF))
        io->ImportMetafileFromFile(Picture.FileName, Picture.ThumbWidth, -1, true);
    else
        io->LoadFromFileFormats(Picture.FileName, formats);
    // A reader that made more than guessed holds it already.
    charge.Set(std::max(charge.Bytes(), paramsBytes + decoded.GetBlockBytes()));
    if (io->AbortFlag || Stop || decoded.GetWidth() == 0 || decoded.GetHeight() == 0) return;
    Picture.SourceWidth = params->OriginalWidth > 0 ? params->OriginalWidth : decoded.GetWidth();
    Picture.SourceHeight = params->OriginalHeight > 0 ? params->OriginalHeight : decoded.GetHeight();
    // The orientation is applied the way the build applies it: mirrored
    // back first, then turned; a picture turned a quarter is reduced into
    // the box turned the other way, before it turns (the turn then moves
    // box-sized pixels).
    const int orientation = PictureOrientation(*params);
    const int turn = Picture.Angle ? *Picture.Angle : RotationOf(RotationOfOrientation(orientation));
    const bool quarter = ((turn % 180) + 180) % 180 == 90;
    std::unique_ptr<imaging::TPxBitmap> reduced = imaging::TImgMView::MakeStoredImage(
        &decoded, imaging::pxtThumb, Picture.Enlarge, quarter ? Picture.ThumbHeight : Picture.ThumbWidth,
        quarter ? Picture.ThumbWidth : Picture.ThumbHeight, Picture.Filter, true, false);
    if (reduced) {
        decoded.FreeImage(true);
        reduced->MoveStorageTo(&Picture.Image);
    } else {
        decoded.MoveStorageTo(&Picture.Image);
    }
    if (Stop) return;
    if (IsMirroredOrientation(orientation)) imaging::PxFlipBitmap(&Picture.Image, 0);
    imaging::PxRotateImage(&Picture.Image, turn, false, 0, Picture.Background, nullptr, {});
    Picture.Read = true;
}

}  // namespace album
