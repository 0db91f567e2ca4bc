// The operations of the processing object.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/proc/PxConvertRows.h"
#include "imaging/proc/PxFillCrop.h"
#include "imaging/proc/PxResample.h"
#include "imaging/proc/PxRotate.h"

namespace imaging {

namespace {

// The size asked for one side of ResampleTo: -1 proportional (given), 0 the
// source's, otherwise the absolute value; at least 1.
int ResolveSide(int Asked, int SourceSide, int64_t Proportional)
{
    // The side is worked out in 64 bits so that llabs of the smallest int and large proportional
    // products do not overflow before clamping; for example, Asked = INT_MIN gives 2147483648,
    // which is clamped to 2147483647. Only -1 means proportional: Asked = -5 gives 5.
    int64_t side;
    if (Asked == -1)
        side = Proportional;
    else if (Asked == 0)
        side = SourceSide;
    else
        side = std::llabs(static_cast<int64_t>(Asked));
    // A proportional result of 0 or below becomes 1. For example, w = 3, h = 100 and NewHeight =
    // 10 give 3 * 10 / 100 = 0, so the width becomes 1.
    if (side < 1)
        side = 1;
    if (side > 2147483647)
        side = 2147483647;
    return static_cast<int>(side);
}

}  // namespace

void TImgProc::RunRegion(TPxPixelFormatSet Allowed, const std::wstring& Caption,
                         const std::function<void(TPxBitmap* Work, int X1, int Y1, int X2, int Y2)>& Work)
{
    // BeginProcessing fills the rectangle, work bitmap and mask; when it returns false, nothing
    // has changed, no undo entry was stored and no event fires.
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TPxBitmap* work = nullptr;
    TPxMask* mask = nullptr;
    if (!BeginProcessing(Allowed, x1, y1, x2, y2, Caption, work, mask))
        return;
    try {
        Work(work, x1, y1, x2, y2);
    } catch (...) {
        // work is either bitmap_ itself or a selection copy, and only the copy is freed here. The
        // exception is rethrown, and neither EndProcessing nor DoFinishWork runs on this path.
        if (work != bitmap_)
            delete work;
        throw;
    }
    // EndProcessing writes a selection copy back into the worked image and frees it. It comes
    // before DoFinishWork so that listeners see the final image.
    EndProcessing(work, mask);
    DoFinishWork();
}

void TImgProc::FinishWhole()
{
    // Whole-image operations change bitmap_ directly and have no selection copy to write back, so
    // only the refresh and the finishing events remain.
    RefreshAttached();
    DoFinishWork();
}

// ---- whole-image frame around a library call

void TImgProc::ImageResize(int NewWidth, int NewHeight, uint8_t HorizAlign, uint8_t VertAlign, int Alpha)
{
    if (!PrepareBitmap(PxAnyFormat) || NewWidth <= 0 || NewHeight <= 0)
        return;
    const int w = bitmap_->GetWidth();
    const int h = bitmap_->GetHeight();
    // When the size is unchanged, the method returns before any undo entry is stored.
    if (NewWidth == w && NewHeight == h)
        return;
    if (AutoUndo)
        SaveUndoCaptioned(L"ImageResize " + classlib::IntToStr(NewWidth) + L"," + classlib::IntToStr(NewHeight),
                          pxuImage);
    // An image with both sides below 2 is filled with Background through Clear before the canvas
    // grows.
    if (w < 2 && h < 2)
        Clear();
    // The result is unused; the call is made for its effect on bitmap_, and only when Alpha is
    // below 255, before ResizeCanvas receives that Alpha.
    if (Alpha < 255)
        bitmap_->GetAlphaChannel();
    ResizeCanvas(*bitmap_, NewWidth, NewHeight, GetBackground(), Alpha, HorizAlign, VertAlign);
    FinishWhole();
}

void TImgProc::Clear()
{
    if (!PrepareBitmap(PxAnyFormat))
        return;
    if (AutoUndo)
        SaveUndoCaptioned(L"Clear", pxuImage);
    bitmap_->Fill(GetBackground());
    FinishWhole();
}

void TImgProc::Negative()
{
    RunRegion(PxAnyFormat, L"Negative", [this](TPxBitmap* Work, int X1, int Y1, int X2, int Y2) {
        PxNegativeRect(Work, X1, Y1, X2, Y2, this, OnProgress);
    });
}

// ---- colour reduction

void TImgProc::ConvertToGray()
{
    RunRegion(PxFormatBit(px24RGB), L"ConvertToGray", [this](TPxBitmap* Work, int X1, int Y1, int X2, int Y2) {
        PxConvertToGrayRect(Work, X1, Y1, X2, Y2, this, OnProgress);
    });
}

void TImgProc::ConvertTo(int NumColors, bool Threshold)
{
    // The conversion to px24RGB comes before the undo entry.
    if (!PrepareBitmap(PxFormatBit(px24RGB)))
        return;
    if (AutoUndo)
        SaveUndoCaptioned(L"ConvertTo " + classlib::IntToStr(NumColors), pxuImage);
    // Below 3 colours the image becomes black and white, by threshold or ordered. From 3 to 1024
    // colours it is quantized. Above 1024 colours the pixels stay as they are, but the undo entry
    // and the events still happen.
    if (NumColors < 3) {
        TPxProgressRec progress{OnProgress, this, 0};
        if (Threshold)
            PxConvertToBWThreshold(bitmap_, -1, &progress);
        else
            PxConvertToBWOrdered(bitmap_, &progress);
    } else if (NumColors <= 1024) {
        PxQuantizeInPlace(bitmap_, NumColors, nullptr, this, OnProgress);
    }
    FinishWhole();
}

void TImgProc::ConvertToPalette(int NumColors, TPxRGB* Palette, bool Threshold)
{
    // NumColors of 0 or below is refused before any format conversion takes place.
    if (NumColors <= 0 || !PrepareBitmap(PxFormatBit(px24RGB)))
        return;
    if (AutoUndo)
        SaveUndoCaptioned(L"ConvertToPalette", pxuImage);
    if (NumColors < 3) {
        TPxProgressRec progress{OnProgress, this, 0};
        if (Threshold)
            PxConvertToBWThreshold(bitmap_, -1, &progress);
        else
            PxConvertToBWOrdered(bitmap_, &progress);
        // Palette may be null. When it is given in the black-and-white case, it needs room for at
        // least 2 entries.
        if (Palette) {
            Palette[0] = TPxRGB{0, 0, 0};
            Palette[1] = TPxRGB{255, 255, 255};
        }
    } else if (NumColors <= 1024) {
        PxQuantizeInPlace(bitmap_, NumColors, Palette, this, OnProgress);
    }
    FinishWhole();
}

// ---- geometry

void TImgProc::Rotate(double Angle, bool AntiAlias, uint8_t Quality, classlib::TColor Colour)
{
    // An angle of 0, NaN or infinity is refused before an undo entry is stored.
    if (Angle == 0 || !std::isfinite(Angle) || !PrepareBitmap(PxAnyFormat))
        return;
    if (AutoUndo)
        SaveUndoCaptioned(L"Rotate " + classlib::FloatToStr(Angle), pxuImage);
    if (Colour == -1)
        Colour = GetBackground();
    PxRotateImage(bitmap_, Angle, AntiAlias, Quality, Colour, this, OnProgress);
    FinishWhole();
}

void TImgProc::ResampleTo(TPxBitmap* Dest, int NewWidth, int NewHeight, TResampleFilter Filter)
{
    // Dest may not be bitmap_, because Allocate on Dest would replace the very pixels the resample
    // reads.
    if (!Dest || Dest == bitmap_ || !PrepareBitmap(PxAnyFormat))
        return;
    const int w = bitmap_->GetWidth();
    const int h = bitmap_->GetHeight();
    // A zero side is refused here because the next two lines divide by w and by h.
    if (w == 0 || h == 0 || (NewWidth < 0 && NewHeight < 0))
        return;
    // Height is derived from the resolved width. For example, a 200x100 source with NewWidth 300
    // and NewHeight -1 gives width 300 and height 100 * 300 / 200 = 150.
    const int width = ResolveSide(NewWidth, w, static_cast<int64_t>(w) * NewHeight / h);
    const int height = ResolveSide(NewHeight, h, static_cast<int64_t>(h) * width / w);
    // When Allocate fails, the method returns without any event, and Resample then finds its
    // result empty.
    if (!Dest->Allocate(width, height, bitmap_->GetPixelFormat()))
        return;
    // ResampleTo stores no undo entry and does not refresh the attached view; only DoFinishWork
    // follows.
    PxResampleBitmap(bitmap_, Dest, Filter, this, OnProgress);
    DoFinishWork();
}

void TImgProc::Resample(int NewWidth, int NewHeight, TResampleFilter Filter)
{
    if (!PrepareBitmap(PxAnyFormat))
        return;
    const int w = bitmap_->GetWidth();
    const int h = bitmap_->GetHeight();
    // Both sides negative: ResampleTo refuses, so nothing may change here.
    if (w == 0 || h == 0 || (NewWidth == w && NewHeight == h) || (NewWidth < 0 && NewHeight < 0))
        return;
    // Resample stores its undo entry only after all the refusals that ResampleTo would also make.
    if (AutoUndo)
        SaveUndoCaptioned(L"Resample " + classlib::IntToStr(NewWidth) + L"," + classlib::IntToStr(NewHeight),
                          pxuImage);
    TPxBitmap result;
    ResampleTo(&result, NewWidth, NewHeight, Filter);
    // A result whose storage could not be had leaves the image as it was.
    if (!result.IsEmpty())
        bitmap_->Assign(&result);
    FinishWhole();
}

// ---- fill and crop

void TImgProc::Fill(TPxRGB Color)
{
    // Fill accepts only px1g and px24RGB images.
    RunRegion(PxFormatBit(px1g) | PxFormatBit(px24RGB), L"Fill",
              [this, Color](TPxBitmap* Work, int X1, int Y1, int X2, int Y2) {
                  PxFillRectColor(Work, X1, Y1, X2, Y2, Color, OnProgress, this);
              });
}

void TImgProc::Crop(int X1, int Y1, int X2, int Y2)
{
    if (!PrepareBitmap(PxAnyFormat))
        return;
    const int w = bitmap_->GetWidth();
    const int h = bitmap_->GetHeight();
    // A rectangle that covers the whole image is a no-op and stores no undo entry.
    if (X1 == 0 && Y1 == 0 && X2 == w - 1 && Y2 == h - 1)
        return;
    // Only rectangles inside the image are cropped.
    if (X1 < 0 || Y1 < 0 || X2 < X1 || Y2 < Y1 || X2 >= w || Y2 >= h)
        return;
    // The bounds are inclusive: X1 = 10 and X2 = 19 give cw = 10.
    const int cw = X2 - X1 + 1;
    const int ch = Y2 - Y1 + 1;
    TPxBitmap cropped;
    // Allocated before the undo entry is stored: a crop that cannot run
    // leaves the undo list as it was.
    if (!cropped.Allocate(cw, ch, bitmap_->GetPixelFormat()))
        return;
    if (AutoUndo)
        SaveUndoCaptioned(L"Crop", pxuImage);
    // The palette is copied before the pixels so that indexed pixel values keep their colours.
    bitmap_->CopyPaletteTo(&cropped);
    CopyRectTo(*bitmap_, &cropped, X1, Y1, 0, 0, cw, ch);
    if (!AssignImage(*bitmap_, &cropped))
        return;
    // The alpha channel is cropped with the same rectangle, after the colour image has been taken
    // over.
    if (bitmap_->HasAlphaChannel()) {
        TPxBitmap* alpha = bitmap_->GetAlphaChannel();
        TPxBitmap* croppedAlpha = cropped.GetAlphaChannel();
        CopyRectTo(*alpha, croppedAlpha, X1, Y1, 0, 0, cw, ch);
        AssignImage(*alpha, croppedAlpha);
        alpha->CheckFullAlpha();
    }
    FinishWhole();
}

void TImgProc::CropRect(const RECT& Rect) { Crop(Rect.left, Rect.top, Rect.right, Rect.bottom); }

void TImgProc::CropToAlphaBounds()
{
    if (!PrepareBitmap(PxAnyFormat))
        return;
    RECT box;
    PxAlphaBoundingBox(bitmap_, box);
    // Nothing visible at all: the image is left as it is.
    if (box.left > box.right || box.top > box.bottom)
        return;
    // noUndo keeps AutoUndo false while the crop runs. CropRect gets the inclusive box that Crop
    // expects.
    classlib::TValueScope noUndo(AutoUndo, false);
    CropRect(box);
}

}  // namespace imaging
