#include "imaging/io/formats/j2k/J2kReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "classlib/SysUtils.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/formats/j2k/J2kGlue.h"
#include "imaging/io/formats/j2k/J2kWriter.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxStartup.h"

namespace imaging {

namespace {

TPxJ2KYCbCrTables BuildTables()
{
    // Coefficients and derived factors in single precision, as the tables
    // have always been built.
    const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
    const float crToRed = 2.0f - 2.0f * kr;                // 1.402
    const float cbToBlue = 2.0f - 2.0f * kb;               // 1.772
    const float crToGreen = kr * (2.0f - 2.0f * kr) / kg;  // 0.7141362
    const float cbToGreen = kb * (2.0f - 2.0f * kb) / kg;  // 0.3441363
    TPxJ2KYCbCrTables t{};
    for (int i = 0; i < 256; ++i) {
        const double d = i - 128;
        t.CrToRed[i] = static_cast<int32_t>(classlib::Round(static_cast<double>(crToRed) * d));
        t.CbToBlue[i] = static_cast<int32_t>(classlib::Round(static_cast<double>(cbToBlue) * d));
        t.CrToGreen[i] = -static_cast<int32_t>(classlib::Round(static_cast<double>(crToGreen) * d));
        t.CbToGreen[i] = -static_cast<int32_t>(classlib::Round(static_cast<double>(cbToGreen) * d));
    }
    return t;
}

// One component the reader uses, with its index tables.
struct TUsedComponent {
    TJ2kComponentInfo Info;
    const int32_t* Samples = nullptr;
    std::vector<int32_t> Columns;  // per image column
    std::vector<int32_t> Rows;     // per image row

    // Fills the index tables for the Width x Height image area of Image:
    // pixel (x, y) is the grid's point (Image.Left() + x, Image.Top() + y),
    // and takes the sample of the component whose place on the grid is the
    // last at or before that point (the first sample for points before it).
    // Both origins count: a component's own Left and Top are on the grid,
    // not from the image area's corner.
    void MapPixels(const TJ2kImage& Image, uint32_t Width, uint32_t Height)
    {
        Columns.resize(Width);
        Rows.resize(Height);
        const int64_t left = int64_t{Info.Left} * Info.HStep, top = int64_t{Info.Top} * Info.VStep;
        for (uint32_t x = 0; x < Width; ++x)
            Columns[x] = PxJ2KCoordToIndex(int64_t{Image.Left()} + x, left, Info.HStep, Info.Width);
        for (uint32_t y = 0; y < Height; ++y)
            Rows[y] = PxJ2KCoordToIndex(int64_t{Image.Top()} + y, top, Info.VStep, Info.Height);
    }
};

// The 8-bit value of a sample: its top 8 bits of Precision. A signed sample
// (-2^(Precision-1) up to 2^(Precision-1) - 1) is first shifted by half its
// range, so that its least value is black and its greatest white.
inline uint32_t Top8(int32_t Sample, uint32_t Precision, bool Signed)
{
    uint32_t v = static_cast<uint32_t>(Sample);
    if (Signed)
        v += uint32_t(1) << (Precision - 1);
    return (v << (32 - Precision)) >> 24;
}

// Whether the data from the position are shorter than a JP2 or code
// stream signature and begin like one (an empty stream too).
bool EndsInSignature(classlib::TStream& Stream)
{
    static constexpr uint8_t kJP2[12] = {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static constexpr uint8_t kJ2K[4] = {0xFF, 0x4F, 0xFF, 0x51};
    const int64_t at = Stream.GetPosition();
    const int64_t left = Stream.GetSize() - at;
    uint8_t h[12] = {};
    if (left < 0 || left >= int64_t(sizeof kJP2))
        return false;
    const int64_t got = Stream.Read(h, left);
    Stream.SetPosition(at);
    const size_t n = size_t(std::max<int64_t>(got, 0));
    return std::memcmp(h, kJP2, n) == 0 || (n < sizeof kJ2K && std::memcmp(h, kJ2K, n) == 0);
}

// Whether the owner of Progress asked the read to stop (the codec asks
// between its input chunks).
bool StopAsked(void* Context) noexcept
{
    const auto* progress = static_cast<const TPxIOProgressInfo*>(Context);
    return progress->StopRequested() || (progress->Aborting && *progress->Aborting);
}

// Whether Stream holds JPEG 2000 data at its position; when not, the
// failure is recorded in Progress.
bool IsJPEG2000(classlib::TStream* Stream, TPxIOProgressInfo& Progress)
{
    if (PxIsJP2(*Stream) || PxIsJ2K(*Stream))
        return true;
    // Data that end inside a signature are a file cut short.
    Progress.Fail(EndsInSignature(*Stream) ? TPxReadFailure::Truncated : TPxReadFailure::BadHeader);
    return false;
}

// Decodes the code stream of Stream into Image, at the resolution KeepSide
// asks for (0: whole); false (with the failure recorded in Progress) when
// it is no JPEG 2000 data, does not decode or was stopped. Partial: the
// samples came from the data before a cut.
bool Decode(classlib::TStream* Stream, TPxIOProgressInfo& Progress, TJ2kImage& Image, bool& Partial,
            uint32_t KeepSide = 0)
{
    if (!IsJPEG2000(Stream, Progress))
        return false;
    TJ2kStreamUser user{Stream, 0};
    TJ2kStreamProcs procs = J2kStreamProcs(user);
    procs.Stopped = StopAsked;
    procs.StopContext = &Progress;
    TPxReadFailure failure = TPxReadFailure::Corrupt;
    Partial = false;
    if (!J2kDecode(procs, false, Image, &failure, &Partial, KeepSide)) {
        if (Progress.StopRequested())
            failure = TPxReadFailure::Stopped;
        Progress.Fail(failure);
        return false;
    }
    return true;
}

// What the parameters tell of an image, from its headers or its decode.
struct TLayout {
    TJ2kColorSpace Space = j2kcsUnspecified;  // grey, RGB or YCbCr
    std::vector<int> Colour;  // the colour components used, in order
};

// Fills Params from the image's description and picks the components the
// pixels come from; false (aborting flag set) for an image the reader does
// not show.
bool SetParameters(TIOParamsVals& Params, TPxIOProgressInfo& Progress, uint32_t Width, uint32_t Height,
                   uint32_t FullWidth, uint32_t FullHeight, TJ2kColorSpace Space,
                   const std::vector<TJ2kComponentInfo>& Components, const std::vector<uint8_t>& Profile,
                   TLayout& Layout)
{
    constexpr auto kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (Width == 0 || Height == 0 || FullWidth > kMax || FullHeight > kMax || Width > FullWidth ||
        Height > FullHeight) {
        Progress.Abort();
        return false;
    }
    Params.SetImageCount(1);
    // Colour components by type: the components that are not opacity, in
    // file order (after the file's channel definitions).
    Layout.Colour.clear();
    for (std::size_t i = 0; i < Components.size(); ++i)
        if (!Components[i].Alpha)
            Layout.Colour.push_back(static_cast<int>(i));
    if (Space == j2kcsUnspecified)  // a bare code stream: grey or RGB by the component count
        Space = Layout.Colour.size() >= 3 ? j2kcsRGB : j2kcsGray;
    int needed = 0;
    if (Space == j2kcsGray)
        needed = 1;
    else if (Space == j2kcsRGB || Space == j2kcsYCbCr)
        needed = 3;
    if (needed == 0 || static_cast<int>(Layout.Colour.size()) < needed) {
        Progress.Abort();
        return false;
    }
    Layout.Colour.resize(static_cast<std::size_t>(needed));
    Layout.Space = Space;
    Params.BitsPerSample = static_cast<int32_t>(Components[static_cast<std::size_t>(Layout.Colour[0])].Precision);
    Params.SamplesPerPixel = needed;
    Params.SetDpiX(PxDefaultDpiX);
    Params.SetDpiY(PxDefaultDpiY);
    Params.FreeColorMap();
    Params.Width = static_cast<int32_t>(Width);
    Params.Height = static_cast<int32_t>(Height);
    Params.OriginalWidth = static_cast<int32_t>(FullWidth);
    Params.OriginalHeight = static_cast<int32_t>(FullHeight);
    // The colour box's profile is kept for the caller; the pixels are not
    // converted through it.
    if (!Profile.empty() && Profile.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        if (TPxICC* icc = Params.GetInputICCProfile())
            icc->LoadFromBuffer(Profile.data(), static_cast<int32_t>(Profile.size()));
    return true;
}

// The parameters alone, from the headers: no sample is decoded.
void ReadParameters(classlib::TStream* Stream, TIOParamsVals& Params, TPxIOProgressInfo& Progress)
{
    if (!IsJPEG2000(Stream, Progress))
        return;
    TJ2kStreamUser user{Stream, 0};
    TJ2kStreamProcs procs = J2kStreamProcs(user);
    TJ2kHeader header;
    TPxReadFailure failure = TPxReadFailure::Corrupt;
    if (!J2kReadHeader(procs, header, &failure)) {
        Progress.Fail(failure);
        return;
    }
    TLayout layout;
    SetParameters(Params, Progress, header.Width, header.Height, header.Width, header.Height, header.ColorSpace,
                  header.Components, header.ICCProfile, layout);
    Params.J2000Levels = header.Levels;
}

void ReadJPEG2000(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
                  bool Preview)
{
    if (Preview) {
        ReadParameters(Stream, Params, Progress);
        return;
    }
    TJ2kImage image;
    bool partial = false;
    const uint32_t keepSide = Params.LoadMaxSide > 0 ? static_cast<uint32_t>(Params.LoadMaxSide) : 0;
    if (!Decode(Stream, Progress, image, partial, keepSide))
        return;
    if (partial)
        Progress.Warn(TPxReadFailure::Truncated);  // decoded from the data before a cut
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    std::vector<TJ2kComponentInfo> components;
    for (int i = 0; i < image.NumComponents(); ++i)
        components.push_back(image.Component(i));
    TLayout layout;
    if (!SetParameters(Params, Progress, width, height, image.FullWidth(), image.FullHeight(), image.ColorSpace(),
                       components, image.ICCProfile(), layout))
        return;
    Params.J2000Levels = image.Levels();
    const TJ2kColorSpace space = layout.Space;
    const int needed = static_cast<int>(layout.Colour.size());

    std::vector<TUsedComponent> used(static_cast<std::size_t>(needed));
    try {
        for (int c = 0; c < needed; ++c) {
            TUsedComponent& u = used[static_cast<std::size_t>(c)];
            u.Info = components[static_cast<std::size_t>(layout.Colour[static_cast<std::size_t>(c)])];
            u.Samples = image.Samples(layout.Colour[static_cast<std::size_t>(c)]);
            if (!u.Samples || u.Info.Precision < 1 || u.Info.Precision > 32 || u.Info.Width == 0 ||
                u.Info.Height == 0) {
                Progress.Abort();
                return;
            }
            u.MapPixels(image, width, height);
        }
    } catch (const std::bad_alloc&) {
        Progress.Abort();
        return;
    }

    const bool bilevel = needed == 1 && Params.BitsPerSample == 1;
    if (!PxCheckRaster(width, height, 8 * int64_t(needed), TPxCoding::Unbounded, -1, Progress))
        return;
    if (!Bitmap->Allocate(static_cast<int>(width), static_cast<int>(height), bilevel ? px1g : px24RGB)) {
        Progress.Fail(TPxReadFailure::OutOfMemory);
        return;
    }
    const TPxJ2KYCbCrTables& tables = PxJ2KYCbCrTables();
    auto value = [&used](int c, uint32_t x, uint32_t y) {
        const TUsedComponent& u = used[static_cast<std::size_t>(c)];
        const std::size_t at = static_cast<std::size_t>(u.Rows[y]) * u.Info.Width + static_cast<std::size_t>(u.Columns[x]);
        return Top8(u.Samples[at], u.Info.Precision, u.Info.Signed);
    };
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = Bitmap->GetScanline(static_cast<int>(y));
        if (!row) {
            Progress.Abort();
            return;
        }
        if (bilevel) {
            for (uint32_t x = 0; x < width; ++x)
                PxSetBit(row, static_cast<int>(x), value(0, x, y) != 0);
        } else {
            auto* px = reinterpret_cast<TPxRGB*>(row);
            for (uint32_t x = 0; x < width; ++x) {
                TPxRGB& p = px[x];
                if (space == j2kcsGray) {
                    const auto g = static_cast<uint8_t>(value(0, x, y));
                    p.r = p.g = p.b = g;
                } else if (space == j2kcsRGB) {
                    p.r = static_cast<uint8_t>(value(0, x, y));
                    p.g = static_cast<uint8_t>(value(1, x, y));
                    p.b = static_cast<uint8_t>(value(2, x, y));
                } else {
                    const auto l = static_cast<int32_t>(value(0, x, y));
                    const uint32_t cb = value(1, x, y);
                    const uint32_t cr = value(2, x, y);
                    p.r = static_cast<uint8_t>(PxClampByte(l + tables.CrToRed[cr]));
                    p.g = static_cast<uint8_t>(PxClampByte(l + tables.CbToGreen[cb] + tables.CrToGreen[cr]));
                    p.b = static_cast<uint8_t>(PxClampByte(l + tables.CbToBlue[cb]));
                }
            }
        }
        if (Progress.Handler)
            Progress.Progress(static_cast<int>(static_cast<uint64_t>(y) * 100 / height));
        if (Progress.Aborted())
            return;
    }
}

void ReadGreySamples(classlib::TStream* Stream, TPxBitmap* Bitmap, TPxIOProgressInfo& Progress, bool& Signed)
{
    TJ2kImage image;
    bool partial = false;
    if (!Decode(Stream, Progress, image, partial))
        return;
    if (partial)
        Progress.Warn(TPxReadFailure::Truncated);
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        Progress.Fail(TPxReadFailure::NoImage);
        return;
    }
    int grey = -1, colours = 0;
    for (int i = 0; i < image.NumComponents(); ++i)
        if (!image.Component(i).Alpha && colours++ == 0)
            grey = i;
    TUsedComponent u;
    if (colours == 1) {
        u.Info = image.Component(grey);
        u.Samples = image.Samples(grey);
    }
    if (colours != 1 || u.Info.Precision < 1 || u.Info.Precision > 16) {
        Progress.Fail(TPxReadFailure::Unsupported);  // colour, or samples wider than 16 bits
        return;
    }
    if (!u.Samples || u.Info.Width == 0 || u.Info.Height == 0) {
        Progress.Fail(TPxReadFailure::Corrupt);
        return;
    }
    const bool wide = u.Info.Precision > 8;
    if (!PxCheckRaster(width, height, wide ? 16 : 8, TPxCoding::Unbounded, -1, Progress))
        return;
    try {
        u.MapPixels(image, width, height);
    } catch (const std::bad_alloc&) {
        Progress.Fail(TPxReadFailure::OutOfMemory);
        return;
    }
    if (!Bitmap->Allocate(static_cast<int>(width), static_cast<int>(height), wide ? px16g : px8g)) {
        Progress.Fail(TPxReadFailure::OutOfMemory);
        return;
    }
    Signed = u.Info.Signed;
    // The range of the precision: a decoder may round past it.
    const int32_t precision = static_cast<int32_t>(u.Info.Precision);
    const int32_t low = Signed ? -(1 << (precision - 1)) : 0;
    const int32_t high = Signed ? (1 << (precision - 1)) - 1 : (1 << precision) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = Bitmap->GetScanline(static_cast<int>(y));
        if (!row) {
            Progress.Fail(TPxReadFailure::OutOfMemory);
            return;
        }
        const int32_t* line = u.Samples + static_cast<std::size_t>(u.Rows[y]) * u.Info.Width;
        for (uint32_t x = 0; x < width; ++x) {
            const int32_t v = std::clamp(line[u.Columns[x]], low, high);
            if (wide)
                reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v);
            else
                row[x] = static_cast<uint8_t>(v);
        }
        if (Progress.Handler)
            Progress.Progress(static_cast<int>(static_cast<uint64_t>(y) * 100 / height));
        if (Progress.Aborted())
            return;
    }
}

void ReadRow(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
             TPxIOProgressInfo& Progress)
{
    PxReadJPEG2000(Stream, Bitmap, Params, Progress, Preview);
}

void WriteJP2Row(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress)
{
    PxWriteJPEG2000(Stream, Bitmap, Params, Progress, 0);
}

void WriteJ2KRow(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress)
{
    PxWriteJPEG2000(Stream, Bitmap, Params, Progress, 1);
}

}  // namespace

const TPxJ2KYCbCrTables& PxJ2KYCbCrTables()
{
    static const TPxJ2KYCbCrTables tables = BuildTables();
    return tables;
}

int32_t PxJ2KCoordToIndex(int64_t Coord, int64_t Origin, int64_t Step, int64_t Count)
{
    if (Step <= 0)
        return 0;
    const int64_t i = (Coord - Origin) / Step;
    return i < 0 || i >= Count ? 0 : static_cast<int32_t>(i);
}

void PxReadJPEG2000(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, TPxIOProgressInfo& Progress,
                    bool Preview)
{
    try {
        if (!Stream || (!Preview && !Bitmap)) {
            Progress.Abort();
            return;
        }
        ReadJPEG2000(Stream, Bitmap, Params, Progress, Preview);
    } catch (...) {
        Progress.Abort();
    }
}

void PxReadJPEG2000GreySamples(classlib::TStream* Stream, TPxBitmap* Bitmap, TPxIOProgressInfo& Progress,
                               bool& Signed)
{
    Signed = false;
    try {
        if (!Stream || !Bitmap) {
            Progress.Abort();
            return;
        }
        ReadGreySamples(Stream, Bitmap, Progress, Signed);
    } catch (...) {
        Progress.Abort();
    }
}

void PxInitializeJ2000() { PxJ2KYCbCrTables(); }

void PxFinalizeJ2000() {}

void PxInstallJ2000Format()
{
    PxSetBuiltInFormatReader(ffJP2, ReadRow);
    PxSetBuiltInFormatWriter(ffJP2, WriteJP2Row);
    PxSetBuiltInFormatReader(ffJ2K, ReadRow);
    PxSetBuiltInFormatWriter(ffJ2K, WriteJ2KRow);
}

namespace {
const TPxStartupRegistration j2000Startup(psJ2000, PxInitializeJ2000, PxFinalizeJ2000);
}  // namespace

}  // namespace imaging
