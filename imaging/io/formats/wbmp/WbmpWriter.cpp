#include "imaging/io/formats/wbmp/WbmpWriter.h"

#include <algorithm>
#include <memory>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

void PxAppendWBMPInteger(std::vector<uint8_t>& Out, uint32_t Value)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(Value & 0x7F);
        Value >>= 7;
    } while (Value != 0);
    while (n > 1)
        Out.push_back(uint8_t(groups[--n] | 0x80));
    Out.push_back(groups[0]);
}

namespace {

// True when every pixel of the px1g image is white (the row's pad bits are
// not looked at).
bool AllWhite(TPxBitmap& Bits)
{
    const int width = Bits.GetWidth(), height = Bits.GetHeight();
    const int whole = width / 8, rest = width % 8;
    const uint8_t restMask = uint8_t(0xFF00 >> rest);
    TPxAccessScope access(Bits, pxAccessRead);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = Bits.GetScanline(y);
        for (int i = 0; i < whole; ++i)
            if (row[i] != 0xFF)
                return false;
        if (rest != 0 && (row[whole] & restMask) != restMask)
            return false;
    }
    return true;
}

}  // namespace

void PxWriteWBMP(classlib::TStream* Stream, TPxBitmap* Bitmap, TPxIOProgressInfo& Progress)
{
    if (!Bitmap || Bitmap->IsEmpty()) {
        Progress.Abort();
        return;
    }
    // Always a copy: the cut below must not reach the caller's image.
    TPxBitmap work;
    work.Assign(Bitmap);
    work.SetPixelFormat(px1g);
    // The threshold reduction makes a pixel white when its grey is at least
    // the picture's mean grey, so a picture of one grey (black included)
    // comes out all white; nothing can then be told apart but the grey
    // itself. All white after that reduction means every pixel is at the
    // mean: such a picture keeps its tone, black below mid-grey.
    if (Bitmap->GetPixelFormat() != px1g && Bitmap->BiLevelMethod != 0 && AllWhite(work) &&
        PxRGB2Gray(Bitmap->GetPixelAsRGB(0, 0)) < 128)
        work.Fill(0);
    int width = work.GetWidth(), height = work.GetHeight();
    if (width > 255 || height > 255) {
        if (height < width) {
            height = std::max(1, int(int64_t(height) * 255 / width));
            width = 255;
        } else {
            width = std::max(1, int(int64_t(width) * 255 / height));
            height = 255;
        }
        ResizeCanvas(work, width, height, 0, 0, 0, 0);
    }
    std::vector<uint8_t> header;
    PxAppendWBMPInteger(header, 0);
    PxAppendWBMPInteger(header, 0);
    PxAppendWBMPInteger(header, uint32_t(width));
    PxAppendWBMPInteger(header, uint32_t(height));
    bool aborting = false;
    PxSafeStreamWrite(Stream, aborting, header.data(), int64_t(header.size()));
    TPxAccessScope access(work, pxAccessRead);
    const int64_t rowBytes = (int64_t(width) + 7) / 8;
    for (int y = 0; y < height && !aborting; ++y) {
        PxSafeStreamWrite(Stream, aborting, work.GetScanline(y), rowBytes);
        Progress.Progress(int(int64_t(y) * 100 / height));
        if (Progress.Aborted())
            break;
    }
    if (aborting)
        Progress.Abort();
}

}  // namespace imaging
