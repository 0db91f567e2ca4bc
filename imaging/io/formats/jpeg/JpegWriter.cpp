/*
 * Compresses a bitmap into a JPEG stream. A bitmap that is not px24RGB is first copied and
 * converted. The file parameters are then mapped onto encoder settings, the encoder is started,
 * the parameters' marker list is written after the headers, and rows are fed one at a time with
 * progress reports. For CMYK and YCCK files each blue, green, red row is converted into a reused
 * four-byte-per-pixel buffer first. Failure travels through the progress record's aborting flag,
 * which the encoder is given as well; Finish runs only while that flag is clear.
 */
#include "imaging/io/formats/jpeg/JpegWriter.h"

#include <memory>

#include "classlib/SysUtils.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/formats/jpeg/JpegGlue.h"
#include "imaging/io/core/PxCmyk.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxJpegMarkers.h"
#include "imaging/proc/PxConvert.h"

namespace imaging {

namespace {

// Maps the JPEGColorSpace parameter onto the encoder's colour space; 0, and any value above 4,
// gives RGB.
TPxJpegColorSpace FileColorSpace(uint8_t Value)
{
    switch (Value) {
    case 1: return TPxJpegColorSpace::Gray;
    case 2: return TPxJpegColorSpace::YCbCr;
    case 3: return TPxJpegColorSpace::CMYK;
    case 4: return TPxJpegColorSpace::YCCK;
    default: return TPxJpegColorSpace::RGB;
    }
}

}  // namespace

void PxWriteJPEG(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
                 bool InkAmounts)
{
    // A missing stream or bitmap, or one with no area, aborts before anything is written to the
    // stream.
    if (!Stream || !Bitmap || Bitmap->IsEmpty() || Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) {
        Progress.Abort();
        return;
    }
    std::unique_ptr<TPxBitmap> converted;
    TPxBitmap* source = Bitmap;
    if (Bitmap->GetPixelFormat() != px24RGB) {
        converted = std::make_unique<TPxBitmap>();
        PxAssignBitmap(*converted, Bitmap);
        ConvertToPixelFormat(*converted, px24RGB);
        // A conversion that did not reach px24RGB aborts before the encoder starts, so the stream
        // stays untouched.
        if (converted->GetPixelFormat() != px24RGB || converted->IsEmpty()) {
            Progress.Abort();
            return;
        }
        source = converted.get();
    }

    TPxAbortFlagScope abortScope(Progress);
    // The encoder gets this same flag, so a failure inside it stops the row loop below and skips
    // Finish.
    bool* aborting = Progress.Aborting;

    TPxJpegEncodeSettings settings;
    settings.Width = source->GetWidth();
    settings.Height = source->GetHeight();
    settings.FileColorSpace = FileColorSpace(Params.JPEGColorSpace);
    settings.InputCMYK = settings.FileColorSpace == TPxJpegColorSpace::CMYK ||
                         settings.FileColorSpace == TPxJpegColorSpace::YCCK;
    settings.DensityUnit = 1;
    settings.XDensity = Params.DpiX != 0 ? Params.DpiX : PxDefaultDpiX;
    settings.YDensity = Params.DpiY != 0 ? Params.DpiY : PxDefaultDpiY;
    settings.DCTMethod = Params.JPEGDCTMethod;
    settings.OptimizeCoding = Params.JPEGOptimalHuffman;
    settings.Smoothing = Params.JPEGSmoothing;
    settings.Quality = Params.JPEGQuality;
    // Sampling factors apply only to YCbCr files: 0 gives luma 2x1, 1 gives 2x2 (one chroma sample
    // per 2-by-2 block of luma), and 2 gives 1x1 (no subsampling). Other values keep the settings'
    // defaults.
    if (settings.FileColorSpace == TPxJpegColorSpace::YCbCr) {
        switch (Params.JPEGChromaSubsampling) {
        case 0: settings.LumaH = 2; settings.LumaV = 1; break;
        case 1: settings.LumaH = 2; settings.LumaV = 2; break;
        case 2: settings.LumaH = 1; settings.LumaV = 1; break;
        default: break;
        }
    }
    settings.WriteJFIF = settings.FileColorSpace == TPxJpegColorSpace::CMYK;
    settings.Progressive = Params.JPEGProgressive;

    TPxJpegEncoder encoder(aborting);
    encoder.SetDestination(Stream);
    encoder.Start(settings);

    bool leftOut = false;
    if (TPxMarkerList* markers = Params.JPEGMarkers.get()) {
        // Sorting first makes the written marker order the list's sorted order rather than its
        // insertion order.
        markers->Sort();
        for (int i = 0; i < markers->GetCount(); ++i) {
            const uint8_t type = markers->GetMarkerType(i);
            const int32_t length = markers->GetMarkerLength(i);
            // The library writes its own Adobe marker; a payload too long
            // for one segment is never written (the list refuses those, this
            // guards the length field all the same) and the save warns.
            if (type == PxMarkerAPP14)
                continue;
            if (length < 0 || static_cast<uint32_t>(length) > PxJpegMaxMarkerPayload) {
                leftOut = true;
                continue;
            }
            encoder.WriteMarker(type, markers->GetMarkerData(i), static_cast<uint32_t>(length));
        }
    }

    const int width = settings.Width;
    const int height = settings.Height;
    std::unique_ptr<uint8_t[]> buffer;
    // One row of four bytes per pixel, reused for every row; for example, width 100 gives 400
    // bytes.
    if (settings.InputCMYK)
        buffer.reset(new uint8_t[static_cast<size_t>(width) * 4]);
    // A hook set at start-up replaces the built-in row converter.
    TPxConvertColorRowProc convert = PxConvertColorRowHook ? PxConvertColorRowHook : PxConvertColorRow;
    TPxAccessScope access(*source, pxAccessRead);
    int lastPercent = -1;
    // The loop stops at the first row after the flag is set, whether by the encoder or by a
    // progress handler.
    for (int y = 0; y < height && !*aborting; ++y) {
        const uint8_t* row = source->GetScanline(y);
        if (settings.InputCMYK) {
            convert(row, pxRowBGR, buffer.get(), nullptr, width, pxRowCMYK);
            // Complementing each byte (x becomes 255 - x) turns the inverted stored form into ink
            // amounts; for example, 0 becomes 255.
            if (InkAmounts)
                for (int i = 0; i < width * 4; ++i)
                    buffer[size_t(i)] = uint8_t(~buffer[size_t(i)]);
            row = buffer.get();
        }
        // Blue, green, red rows go to the library as they are, also for an
        // RGB file (the library reorders them).
        encoder.WriteRow(row);
        if (Progress.Handler) {
            // Percent is rounded and reported only when it changes. Height 3 reports 33, 67 and
            // 100; any height gives at most 101 reports.
            const int percent = static_cast<int>(classlib::Round((y + 1) * 100.0 / height));
            if (percent != lastPercent) {
                lastPercent = percent;
                Progress.Progress(percent);
            }
        }
    }
    // Finish runs only when every row was written without an abort.
    if (!*aborting)
        encoder.Finish();
    // A warning belongs to a file that was written; a failed save keeps its
    // own reason.
    if (leftOut && !*aborting)
        Progress.Warn(TPxReadFailure::MetadataLeftOut);
}

}  // namespace imaging
