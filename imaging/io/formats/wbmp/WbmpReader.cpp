/*
 * Reads a type-0 wireless bitmap into a px1g bitmap and installs the WBMP reader and writer in the
 * format registry. PxReadWBMP reads the four header integers with ReadInteger, rejects a nonzero
 * type or fixed header, checks the raster against the bytes left, fills Params and then copies
 * each row straight into a scanline. ReadWBMPRow turns any exception of the reader into an abort;
 * WriteWBMPRow drops the parameters and calls PxWriteWBMP.
 */
#include "imaging/io/formats/wbmp/WbmpReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/io/formats/wbmp/WbmpWriter.h"
#include "imaging/model/PxBitmap.h"

namespace imaging {

namespace {

// One multi-byte integer of at most 4 bytes; false when the data end (Cut
// set) or a fourth byte still announces another.
bool ReadInteger(classlib::TStream* Stream, uint32_t& Value, bool& Cut)
{
    Value = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b = 0;
        if (Stream->Read(&b, 1) != 1) {
            Cut = true;
            return false;
        }
        // Each byte adds its low 7 bits below the earlier ones: bytes 0x81 0x00 give (1 << 7) | 0
        // = 128.
        Value = (Value << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    // Four bytes that all announce another are rejected, so an accepted value has at most 28 bits.
    return false;
}

void ReadWBMPRow(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                 TPxIOProgressInfo& Progress)
{
    try {
        PxReadWBMP(Stream, Bitmap, Params, Preview, Progress);
    } catch (...) {
        Progress.Abort();
    }
}

void WriteWBMPRow(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals&, TPxIOProgressInfo& Progress)
{
    PxWriteWBMP(Stream, Bitmap, Progress);
}

}  // namespace

void PxReadWBMP(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                TPxIOProgressInfo& Progress)
{
    uint32_t type = 0, fixed = 0, width = 0, height = 0;
    bool cut = false;
    if (!ReadInteger(Stream, type, cut) || !ReadInteger(Stream, fixed, cut) || !ReadInteger(Stream, width, cut) ||
        !ReadInteger(Stream, height, cut) || type != 0 || fixed != 0) {
        // The reason is Truncated only when the data ran out and no nonzero type or fixed header
        // had been read; otherwise it is BadHeader.
        Progress.Fail(cut && type == 0 && fixed == 0 ? TPxReadFailure::Truncated : TPxReadFailure::BadHeader);
        return;
    }
    // Four bytes give at most 28 bits: the sizes fit an int. A short raster
    // still loads, an absurd header does not allocate.
    const int64_t rowBytes = (int64_t(width) + 7) / 8;
    // Checked before Params or the bitmap are touched, against the bytes from the current position
    // to the end.
    if (!PxCheckRaster(width, height, 1, TPxCoding::RawShort, Stream->GetSize() - Stream->GetPosition(), Progress))
        return;
    Params.BitsPerSample = 1;
    Params.SamplesPerPixel = 1;
    Params.Width = Params.OriginalWidth = int32_t(width);
    Params.Height = Params.OriginalHeight = int32_t(height);
    Params.SetDpiX(PxDefaultDpiX);
    Params.SetDpiY(PxDefaultDpiY);
    Params.FreeColorMap();
    // A preview stops here and leaves the bitmap unallocated.
    if (Preview)
        return;
    if (!Bitmap->Allocate(int(width), int(height), px1g)) {
        Progress.Fail(TPxReadFailure::OutOfMemory);
        return;
    }
    TPxAccessScope access(*Bitmap, pxAccessWrite);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; y < height; ++y) {
        // Zeroing first makes the unread tail of a short row black.
        std::fill(row.begin(), row.end(), 0);
        int64_t got = 0;
        // A read may return fewer bytes than asked for, so it repeats until the row is full or the
        // stream gives nothing.
        while (got < rowBytes) {
            const int64_t n = Stream->Read(row.data() + got, rowBytes - got);
            if (n <= 0)
                break;
            got += n;
        }
        std::memcpy(Bitmap->GetScanline(int(y)), row.data(), row.size());
        if (got < rowBytes) {
            // The row where the data end keeps what it got; the rows after
            // it are black.
            for (uint32_t rest = y + 1; rest < height; ++rest)
                std::memset(Bitmap->GetScanline(int(rest)), 0, row.size());
            // A cut in row 0 means no whole row was read.
            if (y == 0)
                Progress.Fail(TPxReadFailure::Truncated);
            else
                Progress.Warn(TPxReadFailure::Truncated);
            return;
        }
        // With height 200, after row 99 this reports 99 * 100 / 200 = 49.
        Progress.Progress(int(int64_t(y) * 100 / height));
        if (Progress.Aborted())
            return;
    }
}

void PxInstallWBMPFormat()
{
    PxSetBuiltInFormatReader(ffWBMP, ReadWBMPRow);
    PxSetBuiltInFormatWriter(ffWBMP, WriteWBMPRow);
}

}  // namespace imaging
