// Shared helpers of the PCX and DCX tests: fixture bytes (tests/fixtures/io/
// pcx, made by make_fixtures.sh there with ImageMagick and netpbm), reader
// calls with a progress record, hand-made headers, and pixel comparison
// against the raw RGB decodes of other programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IoFixtureBytes.h"
#include "classlib/Streams.h"
#include "imaging/io/formats/pcx/DcxFile.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/formats/pcx/PcxReader.h"
#include "imaging/io/formats/pcx/PcxWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxDefs.h"
#include "imaging/proc/PxConvert.h"
#include "support/TestSupport.h"

namespace pcxtest {

using namespace imaging;

// Runs the defaults setup, the pixel-format conversions, the copy services and the PCX format
// install that the read and write calls below rely on; the PCX test fixture runs it in SetUp
// before every test.
inline void InstallPcx()
{
    PxDefsInit();
    PxInstallPixelFormatConversion();
    PxCopyInstallServices();
    PxInstallPCXFormat();
}

using iobytes::SetBytes;
using iobytes::StreamBytes;

inline std::wstring FixturePath(const std::string& Name) { return iobytes::FixtureFile(L"pcx", Name); }

inline std::vector<uint8_t> LoadBytes(const std::string& Name) { return iobytes::FileBytes(FixturePath(Name)); }

// Outcome of one read. Aborted is copied from the aborting flag once the call returns, Count is
// filled only by ReadDcx from the progress record, and Percents receives every value the progress
// handler got, in order.
struct TResult {
    bool Aborted = false;
    TPxReadFailure Failure = TPxReadFailure::None;  // the reason, or the warning when not aborted
    int32_t Count = 0;
    std::vector<int> Percents;
};

// The record keeps pointers to Aborting and Percents, so both must outlive every use of it. The
// handler lambda captures nothing: Percents travels as the void* context, and each call appends
// one percent to it.
inline TPxIOProgressInfo MakeProgress(bool& Aborting, std::vector<int>& Percents)
{
    TPxIOProgressInfo progress;
    progress.Aborting = &Aborting;
    progress.Handler = TPxProgressEvent::FromFunction(
        [](void* c, classlib::TObject*, int per) { static_cast<std::vector<int>*>(c)->push_back(per); }, &Percents);
    return progress;
}

// Bytes are copied into a local memory stream, so the stream position after the read cannot be
// checked here; tests that need it call PxReadPCX themselves. Length -1 is passed on as given.
// Failure points at r.Failure, so the reason for an abort, or the warning of a read that
// completed, lands in the result.
inline TResult ReadPcx(const std::vector<uint8_t>& Bytes, TPxBitmap& Bitmap, TIOParamsVals& Params,
                       int64_t Length = -1, bool Preview = false)
{
    TResult r;
    classlib::TMemoryStream m;
    SetBytes(m, Bytes);
    bool aborting = false;
    TPxIOProgressInfo progress = MakeProgress(aborting, r.Percents);
    progress.Failure = &r.Failure;
    PxReadPCX(&m, &Bitmap, Params, Length, progress, Preview);
    r.Aborted = aborting;
    return r;
}

// Unlike ReadPcx, this reads from the caller's stream and takes no length; Count reports
// progress.Count after the call.
inline TResult ReadDcx(classlib::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params, bool Preview = false)
{
    TResult r;
    bool aborting = false;
    TPxIOProgressInfo progress = MakeProgress(aborting, r.Percents);
    progress.Failure = &r.Failure;
    PxReadDCX(&Stream, &Bitmap, Params, progress, Preview);
    r.Aborted = aborting;
    r.Count = progress.Count;
    return r;
}

// Writes with PxWritePCX (or PxWriteDCX into Stream's whole content);
// true when the aborting flag stayed clear.
inline bool WritePcx(classlib::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params)
{
    bool aborting = false;
    std::vector<int> percents;
    TPxIOProgressInfo progress = MakeProgress(aborting, percents);
    PxWritePCX(&Stream, &Bitmap, Params, progress);
    return !aborting;
}

inline bool WriteDcx(classlib::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params)
{
    bool aborting = false;
    std::vector<int> percents;
    TPxIOProgressInfo progress = MakeProgress(aborting, percents);
    PxWriteDCX(&Stream, &Bitmap, Params, progress);
    return !aborting;
}

// Little-endian, low byte at At. Bits above 16 are dropped, so Put16(d, 8, 70) writes 70, 0, and
// 0x10046 would write the same two bytes.
inline void Put16(std::vector<uint8_t>& d, size_t At, uint32_t v)
{
    d[At] = static_cast<uint8_t>(v);
    d[At + 1] = static_cast<uint8_t>(v >> 8);
}

// 0x12345678 becomes the bytes 0x78, 0x56, 0x34, 0x12, low half first.
inline void Put32(std::vector<uint8_t>& d, size_t At, uint32_t v)
{
    Put16(d, At, v & 0xFFFF);
    Put16(d, At + 2, v >> 16);
}

// Reads back what Put16 wrote; Get32 pairs two of these the way Put32 splits them.
inline uint16_t Get16(const std::vector<uint8_t>& d, size_t At) { return static_cast<uint16_t>(d[At] | (d[At + 1] << 8)); }

inline uint32_t Get32(const std::vector<uint8_t>& d, size_t At)
{
    return Get16(d, At) | (static_cast<uint32_t>(Get16(d, At + 2)) << 16);
}

// A 128-byte header (window from 0, 0) followed by Data.
struct THeader {
    // Width and Height are pixel counts, and MakePcx stores each less one as the window's far
    // corner. The defaults give a one-pixel, 8-bit, one-plane image whose BytesPerLine of 2 is the
    // even row length. The reader tests use Encoding 1 for run-length rows and 0 for plain rows.
    int Width = 1, Height = 1, Bits = 8, Planes = 1, BytesPerLine = 2, Encoding = 1;
    int DpiX = 72, DpiY = 72;
};

inline std::vector<uint8_t> MakePcx(const THeader& H, const std::vector<uint8_t>& Data)
{
    // Header bytes not set below stay zero, those from offset 16 on included, where the bilevel
    // test writes its palette entries; Width 71 stores 70 at offsets 8 and 9.
    std::vector<uint8_t> d(128, 0);
    d[0] = 10;
    d[1] = 5;
    d[2] = static_cast<uint8_t>(H.Encoding);
    d[3] = static_cast<uint8_t>(H.Bits);
    Put16(d, 8, static_cast<uint32_t>(H.Width - 1));
    Put16(d, 10, static_cast<uint32_t>(H.Height - 1));
    Put16(d, 12, static_cast<uint32_t>(H.DpiX));
    Put16(d, 14, static_cast<uint32_t>(H.DpiY));
    d[65] = static_cast<uint8_t>(H.Planes);
    Put16(d, 66, static_cast<uint32_t>(H.BytesPerLine));
    d.insert(d.end(), Data.begin(), Data.end());
    return d;
}

// Every pixel of Bitmap as 8-bit red, green, blue against Expected (top row
// first); reports the first difference only.
inline void ExpectPixels(TPxBitmap& Bitmap, const std::vector<uint8_t>& Expected)
{
    const int w = Bitmap.GetWidth(), h = Bitmap.GetHeight();
    // Expected holds three bytes a pixel, red first, in rows of Width pixels. The size check is an
    // assertion, so no comparison indexes past the data.
    ASSERT_EQ(Expected.size(), static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TPxRGB c = Bitmap.GetPixelAsRGB(x, y);
            const uint8_t* e = Expected.data() + (static_cast<size_t>(y) * w + x) * 3;
            if (c.r != e[0] || c.g != e[1] || c.b != e[2]) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(c.r) << " " << int(c.g) << " " << int(c.b)
                              << " expected " << int(e[0]) << " " << int(e[1]) << " " << int(e[2]);
                return;
            }
        }
}

// Every pixel of two images equal as 8-bit red, green, blue.
inline void ExpectSamePixels(TPxBitmap& A, TPxBitmap& B)
{
    // Pixels are compared through GetPixelAsRGB, so the two images may differ in pixel format.
    ASSERT_EQ(A.GetWidth(), B.GetWidth());
    ASSERT_EQ(A.GetHeight(), B.GetHeight());
    for (int y = 0; y < A.GetHeight(); ++y)
        for (int x = 0; x < A.GetWidth(); ++x) {
            const TPxRGB a = A.GetPixelAsRGB(x, y), b = B.GetPixelAsRGB(x, y);
            if (!(a == b)) {
                ADD_FAILURE() << "pixel " << x << "," << y << " differs";
                return;
            }
        }
}

}  // namespace pcxtest
