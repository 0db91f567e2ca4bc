// JPEG 2000 reader and writer: decodes of lossless files written by
// opj_compress and ImageMagick (see tests/fixtures/io/j2k/make_fixtures.sh;
// the expected samples follow from the generator's formulas), the colour
// tables and index mapping, damaged input, the writer's options and
// component layout, and write-then-read round trips.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/formats/j2k/J2kGlue.h"
#include "imaging/io/formats/j2k/J2kReader.h"
#include "imaging/io/formats/j2k/J2kWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxIntColor.h"
#include "support/StreamBytes.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"
#include "support/RoundTrip.h"

using namespace imaging;

namespace {

using testsupport::SetBytes;
using testsupport::StreamBytes;

std::wstring FixturePath(const std::string& Name) { return testsupport::FixturePath(L"io\\j2k", Name); }

std::vector<uint8_t> LoadBytes(const std::string& Name) { return testsupport::FileBytes(FixturePath(Name)); }

// A kept hostile file: apart from the fixtures every cut of which the cut
// sweep loads (each cut of a 16000 x 16000 tile is a decode of its own).
std::vector<uint8_t> HostileBytes(const std::string& Name)
{
    return testsupport::FileBytes(testsupport::FixturePath(L"io\\hostile", Name));
}

// Reads from Stream's position; true when the read set the aborting flag.
bool Read(classlib::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params, bool Preview = false,
          std::vector<int>* Percents = nullptr)
{
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    if (Percents)
        progress.Handler = TPxProgressEvent::FromFunction(
            [](void* c, classlib::TObject*, int per) { static_cast<std::vector<int>*>(c)->push_back(per); },
            Percents);
    PxReadJPEG2000(&Stream, &Bitmap, Params, progress, Preview);
    return aborting;
}

bool ReadBytes(const std::vector<uint8_t>& Bytes, TPxBitmap& Bitmap, TIOParamsVals& Params, bool Preview = false)
{
    classlib::TMemoryStream m;
    SetBytes(m, Bytes);
    return Read(m, Bitmap, Params, Preview);
}

// Writes Bitmap; true when the write set the aborting flag.
bool Write(classlib::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params, int Format)
{
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    PxWriteJPEG2000(&Stream, &Bitmap, Params, progress, Format);
    return aborting;
}

// The codec's view of encoded bytes: component count, precisions, alpha.
struct TDecoded {
    bool Ok = false;
    TJ2kColorSpace Space = j2kcsUnspecified;
    std::vector<TJ2kComponentInfo> Components;
};

TDecoded Inspect(classlib::TMemoryStream& m)
{
    TDecoded d;
    m.SetPosition(0);
    TJ2kStreamUser user{&m, 0};
    TJ2kImage image;
    d.Ok = J2kDecode(J2kStreamProcs(user), false, image);
    d.Space = image.ColorSpace();
    for (int i = 0; i < image.NumComponents(); ++i)
        d.Components.push_back(image.Component(i));
    return d;
}

// Test images: a few distinct colours on every row.
std::unique_ptr<TPxBitmap> Picture(int W, int H)
{
    auto b = std::make_unique<TPxBitmap>();
    EXPECT_TRUE(b->Allocate(W, H, px24RGB));
    for (int y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<TPxRGB*>(b->GetScanline(y));
        for (int x = 0; x < W; ++x)
            row[x] = TPxRGB{static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(255 - 20 * y),
                            static_cast<uint8_t>((x * y * 29) & 255)};
    }
    return b;
}

TPxRGB Pixel(TPxBitmap& B, int X, int Y) { return reinterpret_cast<TPxRGB*>(B.GetScanline(Y))[X]; }

uint8_t Clamp(double V) { return static_cast<uint8_t>(V < 0 ? 0 : (V > 255 ? 255 : V)); }

// ---------------------------------------------------------------------------

TEST(J2kReader, DecodesForeignFiles)
{
    // YCbCr 4:2:0 source of ycc420.*: full-size Y, chroma at x div 2, y div 2.
    auto Y = [](int x, int y) { return 20 + 25 * x + 3 * y; };
    auto Cb = [](int x, int y) { return 60 + 40 * (x / 2) + 10 * (y / 2); };
    auto Cr = [](int x, int y) { return 200 - 30 * (x / 2) - 5 * (y / 2); };
    struct Case {
        const char* File;
        int Width, Height, Bits, Samples;
        std::function<TPxRGB(int, int)> Expected;
    };
    const Case cases[] = {
        {"rgb8.jp2", 7, 5, 8, 3,
         [](int x, int y) {
             return TPxRGB{static_cast<uint8_t>((x * y * 13) & 255), static_cast<uint8_t>(40 * y + 5),
                           static_cast<uint8_t>(30 * x + 10)};
         }},
        // 12-bit grey: the top 8 bits of every sample.
        {"gray12.j2k", 7, 5, 12, 1,
         [](int x, int y) {
             const auto v = static_cast<uint8_t>(((x * 577 + y * 211) % 4096) >> 4);
             return TPxRGB{v, v, v};
         }},
        {"gray8.jp2", 6, 4, 8, 1,
         [](int x, int y) {
             const auto v = static_cast<uint8_t>(17 * (x + 2 * y) + 3);
             return TPxRGB{v, v, v};
         }},
        // A bare code stream of three components is RGB; the subsampled
        // second and third components are read at x div 2, y div 2.
        {"ycc420.j2k", 8, 6, 8, 3,
         [=](int x, int y) {
             return TPxRGB{static_cast<uint8_t>(Cr(x, y)), static_cast<uint8_t>(Cb(x, y)),
                           static_cast<uint8_t>(Y(x, y))};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.J2000ColorSpace = 1;
        ASSERT_FALSE(ReadBytes(LoadBytes(c.File), b, p));
        ASSERT_EQ(b.GetPixelFormat(), px24RGB);
        ASSERT_EQ(b.GetWidth(), c.Width);
        ASSERT_EQ(b.GetHeight(), c.Height);
        EXPECT_EQ(p.Width, c.Width);
        EXPECT_EQ(p.OriginalHeight, c.Height);
        EXPECT_EQ(p.BitsPerSample, c.Bits);
        EXPECT_EQ(p.SamplesPerPixel, c.Samples);
        EXPECT_EQ(p.DpiX, PxDefaultDpiX);
        EXPECT_EQ(p.ImageCount, 1);
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x)
                ASSERT_EQ(Pixel(b, x, y), c.Expected(x, y)) << x << "," << y;
    }

    // The JP2 file of the same samples declares YCbCr: converted to RGB
    // (within one level of the exact conversion).
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    ASSERT_FALSE(ReadBytes(LoadBytes("ycc420.jp2"), b, p));
    EXPECT_EQ(p.SamplesPerPixel, 3);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const double l = Y(x, y), cb = Cb(x, y) - 128, cr = Cr(x, y) - 128;
            const TPxRGB got = Pixel(b, x, y);
            EXPECT_NEAR(got.r, Clamp(l + 1.402 * cr), 1) << x << "," << y;
            EXPECT_NEAR(got.g, Clamp(l - 0.344136 * cb - 0.714136 * cr), 1) << x << "," << y;
            EXPECT_NEAR(got.b, Clamp(l + 1.772 * cb), 1) << x << "," << y;
        }
}

// Code streams whose image area starts at (13, 7) of the grid (a tile cut
// from a larger picture), with components subsampled differently: pixel
// (x, y) is the grid's point (13 + x, 7 + y), and each component gives it
// the sample at or before that point on its own grid (its first sample for
// the points before it). Both readers, the RGB one and the grey samples of
// the DICOM road.
TEST(J2kReader, ImageAreaOffTheGridOriginIsPlacedByEachComponentsOrigin)
{
    constexpr uint32_t kLeft = 13, kTop = 7, kWidth = 21, kHeight = 11;
    // The sample of component C at its own grid position (I, J), counted
    // from the grid's origin.
    auto sample = [](int C, uint32_t I, uint32_t J) { return static_cast<int32_t>((I * 7 + J * 13 + C * 60) & 255); };
    // The stream of an image whose components have the given steps.
    auto encode = [&](const std::vector<std::pair<uint32_t, uint32_t>>& Steps, TJ2kColorSpace Space,
                      classlib::TMemoryStream& Out) {
        std::vector<TJ2kComponentInfo> components;
        for (const auto& [h, v] : Steps) {
            TJ2kComponentInfo c;
            c.HStep = h;
            c.VStep = v;
            c.Precision = 8;
            components.push_back(c);
        }
        TJ2kImage image;
        ASSERT_TRUE(J2kCreateImage(image, kLeft, kTop, kWidth, kHeight, components, Space));
        for (int c = 0; c < image.NumComponents(); ++c) {
            const TJ2kComponentInfo info = image.Component(c);
            // The component's first sample is the first multiple of its step
            // in the area.
            ASSERT_EQ(info.Left, (kLeft + info.HStep - 1) / info.HStep);
            ASSERT_EQ(info.Top, (kTop + info.VStep - 1) / info.VStep);
            for (uint32_t j = 0; j < info.Height; ++j)
                for (uint32_t i = 0; i < info.Width; ++i)
                    image.SetSample(c, i, j, sample(c, info.Left + i, info.Top + j));
        }
        TJ2kStreamUser user{&Out, 0};
        ASSERT_TRUE(J2kEncode(image, j2kfCodeStream, "rate=1", J2kStreamProcs(user)));
        Out.SetPosition(0);
    };
    // What pixel (X, Y) shows of component C with steps (H, V).
    auto expected = [&](int C, uint32_t H, uint32_t V, uint32_t X, uint32_t Y) {
        const uint32_t i = std::max((kLeft + X) / H, (kLeft + H - 1) / H);
        const uint32_t j = std::max((kTop + Y) / V, (kTop + V - 1) / V);
        return static_cast<uint8_t>(sample(C, i, j));
    };

    const std::vector<std::pair<uint32_t, uint32_t>> colour = {{1, 1}, {2, 2}, {3, 2}};
    classlib::TMemoryStream rgb;
    ASSERT_NO_FATAL_FAILURE(encode(colour, j2kcsRGB, rgb));
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    ASSERT_FALSE(Read(rgb, b, p));
    ASSERT_EQ(b.GetWidth(), int(kWidth));
    ASSERT_EQ(b.GetHeight(), int(kHeight));
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const TPxRGB want{expected(2, 3, 2, x, y), expected(1, 2, 2, x, y), expected(0, 1, 1, x, y)};
            ASSERT_EQ(Pixel(b, int(x), int(y)), want) << x << "," << y;
        }

    for (const std::pair<uint32_t, uint32_t>& steps : {std::pair<uint32_t, uint32_t>{1, 1}, {2, 3}}) {
        SCOPED_TRACE(steps.first);
        classlib::TMemoryStream grey;
        ASSERT_NO_FATAL_FAILURE(encode({steps}, j2kcsGray, grey));
        TPxBitmap g;
        bool aborting = false, isSigned = true;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        PxReadJPEG2000GreySamples(&grey, &g, progress, isSigned);
        ASSERT_FALSE(aborting);
        ASSERT_EQ(g.GetPixelFormat(), px8g);
        ASSERT_EQ(g.GetWidth(), int(kWidth));
        ASSERT_EQ(g.GetHeight(), int(kHeight));
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                ASSERT_EQ(g.GetScanline(int(y))[x], expected(0, steps.first, steps.second, x, y)) << x << "," << y;
    }
}

TEST(J2kReader, OneBitGreyLoadsAsBilevel)
{
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    ASSERT_FALSE(ReadBytes(LoadBytes("bits.j2k"), b, p));
    ASSERT_EQ(b.GetPixelFormat(), px1g);
    ASSERT_EQ(b.GetWidth(), 10);
    ASSERT_EQ(b.GetHeight(), 3);
    EXPECT_EQ(p.BitsPerSample, 1);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(PxGetBit(b.GetScanline(y), x) != 0, (x + y) % 3 == 0) << x << "," << y;
}

TEST(J2kReader, PreviewReadsParametersOnlyAndProgressIsReported)
{
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    p.AllocColorMap(4);
    ASSERT_FALSE(ReadBytes(LoadBytes("gray12.j2k"), b, p, true));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(p.Width, 7);
    EXPECT_EQ(p.Height, 5);
    EXPECT_EQ(p.BitsPerSample, 12);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.ColorMapCount, 0);

    // A read from inside a larger stream, with progress per row.
    classlib::TMemoryStream m;
    const std::vector<uint8_t> file = LoadBytes("rgb8.jp2");
    m.WriteBuffer("junk", 4);
    m.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    m.SetPosition(4);
    std::vector<int> percents;
    ASSERT_FALSE(Read(m, b, p, false, &percents));
    EXPECT_EQ(b.GetWidth(), 7);
    EXPECT_EQ(percents, (std::vector<int>{0, 20, 40, 60, 80}));
}

TEST(J2kReader, DamagedInputFailsCleanly)
{
    const std::vector<uint8_t> jp2 = LoadBytes("rgb8.jp2");
    const std::vector<uint8_t> j2k = LoadBytes("gray12.j2k");
    // The code stream's SIZ segment: FF 51 at offset 2, then Lsiz (2), Rsiz
    // (2), Xsiz (4) at 8, Ysiz (4) at 12, ... Csiz (2) at 40.
    ASSERT_EQ(j2k[2], 0xFF);
    ASSERT_EQ(j2k[3], 0x51);
    auto patched = [&j2k](std::size_t At, std::vector<uint8_t> Bytes) {
        std::vector<uint8_t> r = j2k;
        std::memcpy(r.data() + At, Bytes.data(), Bytes.size());
        return r;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"empty", {}},
        {"not JPEG 2000", std::vector<uint8_t>(200, 0x41)},
        {"signature only", std::vector<uint8_t>(jp2.begin(), jp2.begin() + 12)},
        {"file cut in half", std::vector<uint8_t>(jp2.begin(), jp2.begin() + jp2.size() / 2)},
        {"code stream cut after SIZ", std::vector<uint8_t>(j2k.begin(), j2k.begin() + 50)},
        {"huge announced size", patched(8, {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0xF0})},
        {"zero width", patched(8, {0, 0, 0, 0})},
        {"zero components", patched(40, {0, 0})},
        // 6,554 tiles of 7 x 5 in a file of 181 bytes.
        {"more tiles than the data could hold", patched(12, {0, 0, 0x7F, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        EXPECT_TRUE(ReadBytes(c.Bytes, b, p));
    }
}

// Data cut short: a code stream that lacks only its last bytes decodes what
// arrived with the warning Truncated; one cut in its headers, or in the
// container's signature, fails as cut short.
TEST(J2kReader, CodeStreamsCutShortDecodeWhatArrived)
{
    auto read = [](const std::vector<uint8_t>& Bytes, TPxBitmap& Bitmap) {
        classlib::TMemoryStream m;
        SetBytes(m, Bytes);
        bool aborting = false;
        TPxReadFailure why = TPxReadFailure::None;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        progress.Failure = &why;
        TIOParamsVals params(nullptr);
        PxReadJPEG2000(&m, &Bitmap, params, progress, false);
        return std::make_pair(aborting, why);
    };
    for (const char* name : {"rgb8.jp2", "gray12.j2k"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> whole = LoadBytes(name);
        TPxBitmap a, b;
        ASSERT_EQ(read(whole, a), std::make_pair(false, TPxReadFailure::None));
        EXPECT_EQ(read(std::vector<uint8_t>(whole.begin(), whole.end() - 2), b),
                  std::make_pair(false, TPxReadFailure::Truncated));
        EXPECT_EQ(b.GetWidth(), a.GetWidth());
        EXPECT_EQ(b.GetHeight(), a.GetHeight());
        for (size_t size : {size_t(3), size_t(50)}) {
            TPxBitmap c;
            EXPECT_EQ(read(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(size)), c),
                      std::make_pair(true, TPxReadFailure::Truncated))
                << size;
        }
    }
}

// Signed samples are shown shifted by half their range. Setting the sign
// flags of a lossless unsigned file (in its SIZ segment and, for JP2, its
// image header) makes a signed file whose samples are the unsigned ones less
// half the range (the decoder leaves out the level shift the encoder made):
// it must show the unsigned file's picture.
TEST(J2kReader, SignedSamplesAreShiftedByHalfTheirRange)
{
    auto signedCopy = [](std::vector<uint8_t> Bytes) {
        static constexpr uint8_t kStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
        const auto soc = std::search(Bytes.begin(), Bytes.end(), std::begin(kStart), std::end(kStart));
        EXPECT_NE(soc, Bytes.end());
        const std::size_t siz = std::size_t(soc - Bytes.begin()) + 2;
        const int components = (Bytes[siz + 38] << 8) | Bytes[siz + 39];
        for (int i = 0; i < components; ++i)
            Bytes[siz + 40 + 3 * std::size_t(i)] |= 0x80;  // Ssiz
        static constexpr char kIhdr[] = "ihdr";
        const auto ihdr = std::search(Bytes.begin(), Bytes.end(), kIhdr, kIhdr + 4);
        if (ihdr != Bytes.end())
            *(ihdr + 14) |= 0x80;  // BPC
        return Bytes;
    };
    struct Case {
        const char* File;
        std::function<TPxRGB(int, int)> Expected;
    };
    const Case cases[] = {
        {"rgb8.jp2",
         [](int x, int y) {
             return TPxRGB{static_cast<uint8_t>((x * y * 13) & 255), static_cast<uint8_t>(40 * y + 5),
                           static_cast<uint8_t>(30 * x + 10)};
         }},
        {"gray12.j2k",
         [](int x, int y) {
             const auto v = static_cast<uint8_t>(((x * 577 + y * 211) % 4096) >> 4);
             return TPxRGB{v, v, v};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        ASSERT_FALSE(ReadBytes(signedCopy(LoadBytes(c.File)), b, p));
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x)
                ASSERT_EQ(Pixel(b, x, y), c.Expected(x, y)) << x << "," << y;
    }
}

// Peak working set of the process, in bytes.
std::size_t PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c) ? c.PeakWorkingSetSize : 0;
}

// Streams cut short whose first tile-part length claims 4 GB less 256 MB
// (make_damaged_fixtures.py): an 85-byte code stream and a 240-byte JP2
// file, and the two with damage before that tile-part (an unknown marker
// segment, a code stream box too short), loaded by the I/O object from
// their files. The length is held to the bytes that arrived: the load fails
// as cut short or keeps what arrived with that warning, at once, and never
// takes the memory the length asks for.
TEST(J2kReader, TileLengthsPastTheEndOfTheDataAreHeldToIt)
{
    const bool existed = PxFormatRegistryExists();
    if (!existed)
        PxBuildFormatRegistry();
    PxInstallJ2000Format();
    for (const char* name :
         {"cut-huge-psot.j2k", "cut-huge-psot.jp2", "cut-huge-psot-unknown.j2k", "cut-huge-psot-box.jp2"}) {
        SCOPED_TRACE(name);
        TImgIO io(nullptr);
        const std::size_t before = PeakWorkingSet();
        double control = testsupport::RoundTripsMs();
        const DWORD start = ::GetTickCount();
        io.LoadFromFile(FixturePath(name));
        const DWORD ms = ::GetTickCount() - start;
        control = testsupport::ControlAfter(control);
        const std::size_t after = PeakWorkingSet();
        EXPECT_EQ(io.AbortFlag ? io.GetLastFailure() : io.GetLastWarning(), TPxReadFailure::Truncated)
            << (io.AbortFlag ? "failed" : "loaded");
        EXPECT_LT(after - before, std::size_t(64) << 20);
        EXPECT_LT(ms, testsupport::PacedBoundMs(3000, control)) << "control " << control << " ms";
    }
    if (!existed)
        PxFreeFormatRegistry();
}

// A code stream cut short and asked for a smaller side: its tile of 65,535
// quality layers (85 bytes) made the codec read past the cut tile's data
// while passing over the detail left out, and fault. Cut data are decoded
// at every resolution.
TEST(J2kReader, CutDataOfManyLayersReadReducedDecodeWhole)
{
    std::vector<uint8_t> bytes = LoadBytes("cut-huge-psot.j2k");
    const uint8_t marker[2] = {0xFF, 0x52};  // the coding style
    const auto cod = std::search(bytes.begin(), bytes.end(), marker, marker + 2);
    ASSERT_LT(cod + 8, bytes.end());
    cod[6] = 0xFF;  // its layer count
    cod[7] = 0xFF;
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    p.LoadMaxSide = 2;
    ASSERT_FALSE(ReadBytes(bytes, b, p));
    EXPECT_EQ((std::vector<int32_t>{b.GetWidth(), b.GetHeight(), p.OriginalWidth, p.OriginalHeight}),
              (std::vector<int32_t>{10, 3, 10, 3}));
}

// The parameter read tells from the headers what the decode tells, and
// decodes nothing: the same parameters for every fixture, a JP2 file's
// colour box and channel definitions included (an opacity component is not
// counted), and a 587-byte code stream of one 16000 x 16000 tile answers at
// once, without the gigabytes its samples would take.
TEST(J2kReader, ParameterReadTakesTheHeadersOnly)
{
    auto rgba = Picture(9, 7);
    rgba->GetAlphaChannel()->GetScanline(2)[3] = 100;
    rgba->GetAlphaChannel()->FullAlpha = false;
    classlib::TMemoryStream withAlpha;
    TIOParamsVals written(nullptr);
    ASSERT_FALSE(Write(withAlpha, *rgba, written, 0));
    struct Case {
        std::string Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Case> cases = {{"rgba written here (JP2)", StreamBytes(withAlpha)}};
    for (const char* name : {"rgb8.jp2", "gray12.j2k", "gray8.jp2", "ycc420.j2k", "ycc420.jp2", "bits.j2k"})
        cases.push_back({name, LoadBytes(name)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TPxBitmap decoded, none;
        TIOParamsVals full(nullptr), header(nullptr);
        ASSERT_FALSE(ReadBytes(c.Bytes, decoded, full));
        ASSERT_FALSE(ReadBytes(c.Bytes, none, header, true));
        EXPECT_TRUE(none.IsEmpty());
        EXPECT_EQ((std::vector<int32_t>{header.Width, header.Height, header.OriginalWidth, header.OriginalHeight,
                                        header.BitsPerSample, header.SamplesPerPixel, header.ImageCount,
                                        header.J2000Levels}),
                  (std::vector<int32_t>{full.Width, full.Height, full.OriginalWidth, full.OriginalHeight,
                                        full.BitsPerSample, full.SamplesPerPixel, full.ImageCount,
                                        full.J2000Levels}));
        EXPECT_GE(header.J2000Levels, 0);
    }

    TPxBitmap b;
    TIOParamsVals p(nullptr);
    const std::vector<uint8_t> huge = HostileBytes("j2k-grey-16000-one-tile-mem.j2k");
    const std::size_t before = PeakWorkingSet();
    double control = testsupport::RoundTripsMs();
    const DWORD start = ::GetTickCount();
    ASSERT_FALSE(ReadBytes(huge, b, p, true));
    const DWORD ms = ::GetTickCount() - start;
    control = testsupport::ControlAfter(control);
    // Its levels tell the memory of a reduced load before it is made.
    EXPECT_EQ((std::vector<int32_t>{p.Width, p.Height, p.BitsPerSample, p.SamplesPerPixel, p.J2000Levels}),
              (std::vector<int32_t>{16000, 16000, 8, 1, 5}));
    EXPECT_LT(PeakWorkingSet() - before, std::size_t(16) << 20);
    EXPECT_LT(ms, testsupport::PacedBoundMs(500, control)) << "control " << control << " ms";
}

// A load that keeps a smaller side (LoadMaxSide) decodes the smallest
// resolution level whose larger side still reaches it, within the levels
// the file has; the original size stays in the parameters. The 16000 x
// 16000 tile loads at 500 x 500 (its five levels left out) in a moment.
TEST(J2kReader, ReducedLoadDecodesTheLevelThatKeepsTheSide)
{
    // Smooth ramps, so that a lower level's pixel is near the average of the
    // pixels it stands for. Six levels: 64 x 48 down to 2 x 2.
    auto source = std::make_unique<TPxBitmap>();
    ASSERT_TRUE(source->Allocate(64, 48, px24RGB));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            reinterpret_cast<TPxRGB*>(source->GetScanline(y))[x] =
                TPxRGB{static_cast<uint8_t>(2 * x + y), static_cast<uint8_t>(5 * y), static_cast<uint8_t>(3 * x)};
    TIOParamsVals written(nullptr);
    classlib::TMemoryStream file;
    ASSERT_FALSE(Write(file, *source, written, 1));
    struct Case {
        int32_t Keep, Width, Height;
    } cases[] = {{0, 64, 48}, {64, 64, 48}, {100, 64, 48}, {33, 64, 48}, {32, 32, 24}, {17, 32, 24},
                 {16, 16, 12}, {1, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Keep);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.LoadMaxSide = c.Keep;
        file.SetPosition(0);
        ASSERT_FALSE(Read(file, b, p));
        EXPECT_EQ((std::vector<int32_t>{b.GetWidth(), b.GetHeight(), p.Width, p.Height, p.OriginalWidth,
                                        p.OriginalHeight}),
                  (std::vector<int32_t>{c.Width, c.Height, c.Width, c.Height, 64, 48}));
    }
    // The reduced picture is the picture: each of its pixels lies near the
    // average of the 2 x 2 block it stands for.
    TPxBitmap half;
    TIOParamsVals p(nullptr);
    p.LoadMaxSide = 32;
    file.SetPosition(0);
    ASSERT_FALSE(Read(file, half, p));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            int sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const TPxRGB s = Pixel(*source, 2 * x + k % 2, 2 * y + k / 2);
                sum[0] += s.r, sum[1] += s.g, sum[2] += s.b;
            }
            const TPxRGB got = Pixel(half, x, y);
            ASSERT_NEAR(got.r, sum[0] / 4, 8) << x << "," << y;
            ASSERT_NEAR(got.g, sum[1] / 4, 8) << x << "," << y;
            ASSERT_NEAR(got.b, sum[2] / 4, 8) << x << "," << y;
        }

    TPxBitmap b;
    TIOParamsVals q(nullptr);
    q.LoadMaxSide = 256;
    const std::size_t before = PeakWorkingSet();
    double control = testsupport::RoundTripsMs();
    const DWORD start = ::GetTickCount();
    ASSERT_FALSE(ReadBytes(HostileBytes("j2k-grey-16000-one-tile-mem.j2k"), b, q));
    const DWORD ms = ::GetTickCount() - start;
    control = testsupport::ControlAfter(control);
    EXPECT_EQ((std::vector<int32_t>{b.GetWidth(), b.GetHeight(), q.OriginalWidth, q.OriginalHeight}),
              (std::vector<int32_t>{500, 500, 16000, 16000}));
    EXPECT_LT(PeakWorkingSet() - before, std::size_t(64) << 20);
    EXPECT_LT(ms, testsupport::PacedBoundMs(2000, control)) << "control " << control << " ms";
}

// A stream whose reads raise the owner's stop request once Count bytes were
// read: a stop that arrives while the codec works.
class TStoppingStream : public classlib::TMemoryStream {
public:
    TStoppingStream(std::atomic<bool>& Stop, int64_t After) : stop_(Stop), after_(After) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t got = classlib::TMemoryStream::Read(Buffer, Count);
        Served += got;
        if (Served >= after_)
            stop_ = true;
        return got;
    }
    int64_t Served = 0;

private:
    std::atomic<bool>& stop_;
    int64_t after_;
};

// A stop request ends the decode at the codec's next input chunk, with the
// reason Stopped, before the rest of the data is read or a row is placed;
// one made before the load starts fails it at once.
TEST(J2kReader, StopEndsTheDecodeAtItsNextInput)
{
    // Noise codes to about its raw size: many input chunks.
    TPxBitmap noise;
    ASSERT_TRUE(noise.Allocate(400, 400, px24RGB));
    uint32_t seed = 12345;
    for (int y = 0; y < 400; ++y) {
        uint8_t* row = noise.GetScanline(y);
        for (int i = 0; i < 1200; ++i) {
            seed = seed * 1103515245u + 12345u;
            row[i] = uint8_t(seed >> 24);
        }
    }
    classlib::TMemoryStream coded;
    TIOParamsVals written(nullptr);
    ASSERT_FALSE(Write(coded, noise, written, 1));
    const std::vector<uint8_t> bytes = StreamBytes(coded);
    ASSERT_GT(bytes.size(), std::size_t(6 * kJ2kInputChunk));
    for (const int64_t after : {int64_t(0), int64_t(kJ2kInputChunk)}) {
        SCOPED_TRACE(after);
        std::atomic<bool> stop{after == 0};
        TStoppingStream m(stop, after);
        SetBytes(m, bytes);
        m.SetPosition(0);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        bool aborting = false;
        TPxReadFailure why = TPxReadFailure::None;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        progress.Failure = &why;
        progress.StopRequest = &stop;
        PxReadJPEG2000(&m, &b, p, progress, false);
        EXPECT_TRUE(aborting);
        EXPECT_EQ(why, TPxReadFailure::Stopped);
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_LT(m.Served, int64_t(bytes.size()) / 2);
    }
}

TEST(J2kReader, ColourTablesAndIndexMapping)
{
    const TPxJ2KYCbCrTables& t = PxJ2KYCbCrTables();
    EXPECT_EQ((std::vector<int32_t>{t.CrToRed[0], t.CbToBlue[0], t.CrToGreen[0], t.CbToGreen[0]}),
              (std::vector<int32_t>{-179, -227, 91, 44}));
    EXPECT_EQ((std::vector<int32_t>{t.CrToRed[255], t.CbToBlue[255], t.CrToGreen[255], t.CbToGreen[255]}),
              (std::vector<int32_t>{178, 225, -91, -44}));
    EXPECT_EQ((std::vector<int32_t>{t.CrToRed[128], t.CbToBlue[128], t.CrToGreen[128], t.CbToGreen[128]}),
              (std::vector<int32_t>{0, 0, 0, 0}));

    struct Case {
        int64_t Coord, Origin, Step, Count;
        int32_t Index;
    } cases[] = {
        {5, 0, 2, 4, 2},    // subsampled: x div 2
        {7, 0, 2, 4, 3},
        {8, 0, 2, 4, 0},    // past the component: 0
        {1, 3, 1, 10, 0},   // before the origin: 0
        {-1, 0, 2, 4, 0},   // truncation toward zero
        {9, 1, 4, 3, 2},
        {3, 0, 0, 4, 0},    // no step
    };
    for (const Case& c : cases)
        EXPECT_EQ(PxJ2KCoordToIndex(c.Coord, c.Origin, c.Step, c.Count), c.Index)
            << c.Coord << " " << c.Origin << " " << c.Step << " " << c.Count;
}

// ---------------------------------------------------------------------------

TEST(J2kWriter, OptionText)
{
    TIOParamsVals p(nullptr);
    EXPECT_EQ(PxJ2KOptionText(p), "rate=1 prg=lrcp");
    p.J2000ProgressionOrder = 1;
    EXPECT_EQ(PxJ2KOptionText(p), "rate=1 prg=rlcp");
    p.J2000ProgressionOrder = 2;
    EXPECT_EQ(PxJ2KOptionText(p), "rate=1");
    const wchar_t old = classlib::DecimalSeparator;
    classlib::DecimalSeparator = L',';
    p.J2000Rate = 0.5;
    p.J2000ProgressionOrder = 0;
    EXPECT_EQ(PxJ2KOptionText(p), "rate=0.5 prg=lrcp");
    classlib::DecimalSeparator = old;
}

// Progression order byte of the code stream's COD segment (FF 52, Lcod,
// Scod, then the order).
int ProgressionOf(const std::vector<uint8_t>& Bytes)
{
    for (std::size_t i = 0; i + 5 < Bytes.size(); ++i)
        if (Bytes[i] == 0xFF && Bytes[i + 1] == 0x52)
            return Bytes[i + 5];
    return -1;
}

TEST(J2kWriter, RoundTripsLosslesslyInBothContainers)
{
    auto source = Picture(13, 9);
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        TIOParamsVals p(nullptr);
        classlib::TMemoryStream m;
        ASSERT_FALSE(Write(m, *source, p, format));
        m.SetPosition(0);
        EXPECT_TRUE(format == 0 ? PxIsJP2(m) : PxIsJ2K(m));
        EXPECT_EQ(ProgressionOf(StreamBytes(m)), 0);
        const TDecoded d = Inspect(m);
        ASSERT_TRUE(d.Ok);
        ASSERT_EQ(d.Components.size(), 3u);
        EXPECT_EQ(d.Components[0].Precision, 8u);
        EXPECT_EQ(d.Space, format == 0 ? j2kcsRGB : j2kcsUnspecified);

        TPxBitmap back;
        TIOParamsVals q(nullptr);
        m.SetPosition(0);
        ASSERT_FALSE(Read(m, back, q));
        ASSERT_EQ(back.GetWidth(), 13);
        ASSERT_EQ(back.GetHeight(), 9);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(Pixel(back, x, y), Pixel(*source, x, y)) << x << "," << y;
    }
    // A 1x1 image still encodes.
    auto tiny = Picture(1, 1);
    TIOParamsVals p(nullptr);
    classlib::TMemoryStream m;
    ASSERT_FALSE(Write(m, *tiny, p, 1));
    TPxBitmap back;
    TIOParamsVals q(nullptr);
    m.SetPosition(0);
    ASSERT_FALSE(Read(m, back, q));
    EXPECT_EQ(Pixel(back, 0, 0), Pixel(*tiny, 0, 0));
}

TEST(J2kWriter, GreyAndBilevelImages)
{
    // Colour space 0 from px24RGB: grey by the toolkit's weights.
    auto source = Picture(6, 4);
    TIOParamsVals p(nullptr);
    p.J2000ColorSpace = 0;
    classlib::TMemoryStream m;
    ASSERT_FALSE(Write(m, *source, p, 0));
    TDecoded d = Inspect(m);
    ASSERT_TRUE(d.Ok);
    ASSERT_EQ(d.Components.size(), 1u);
    EXPECT_EQ(d.Space, j2kcsGray);
    TPxBitmap back;
    TIOParamsVals q(nullptr);
    m.SetPosition(0);
    ASSERT_FALSE(Read(m, back, q));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const TPxRGB s = Pixel(*source, x, y);
            const auto g =
                static_cast<uint8_t>((s.r * PxGrayWeightR + s.g * PxGrayWeightG + s.b * PxGrayWeightB) / 100);
            ASSERT_EQ(Pixel(back, x, y), (TPxRGB{g, g, g})) << x << "," << y;
        }

    // px1g: BitsPerSample becomes 1 and J2000ColorSpace 0 in the parameters;
    // the bits come back as px1g.
    TPxBitmap bits;
    ASSERT_TRUE(bits.Allocate(11, 3, px1g));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x)
            PxSetBit(bits.GetScanline(y), x, (x * 3 + y) % 4 == 1);
    TIOParamsVals pb(nullptr);
    pb.J2000ColorSpace = 1;
    pb.BitsPerSample = 8;
    classlib::TMemoryStream mb;
    ASSERT_FALSE(Write(mb, bits, pb, 1));
    EXPECT_EQ(pb.BitsPerSample, 1);
    EXPECT_EQ(pb.J2000ColorSpace, 0);
    TPxBitmap backBits;
    TIOParamsVals qb(nullptr);
    mb.SetPosition(0);
    ASSERT_FALSE(Read(mb, backBits, qb));
    ASSERT_EQ(backBits.GetPixelFormat(), px1g);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x)
            ASSERT_EQ(PxGetBit(backBits.GetScanline(y), x) != 0, (x * 3 + y) % 4 == 1) << x << "," << y;
}

TEST(J2kWriter, AlphaPrecisionAndColourSpaceOptions)
{
    // An alpha channel of 255 everywhere: three components; any other value
    // adds an opacity component.
    auto source = Picture(5, 4);
    source->GetAlphaChannel();  // created all opaque
    TIOParamsVals p(nullptr);
    classlib::TMemoryStream m;
    ASSERT_FALSE(Write(m, *source, p, 0));
    EXPECT_EQ(Inspect(m).Components.size(), 3u);
    source->GetAlphaChannel()->GetScanline(2)[3] = 100;
    source->GetAlphaChannel()->FullAlpha = false;
    m.SetSize(0);
    ASSERT_FALSE(Write(m, *source, p, 0));
    TDecoded d = Inspect(m);
    ASSERT_EQ(d.Components.size(), 4u);
    EXPECT_TRUE(d.Components[3].Alpha);
    EXPECT_FALSE(d.Components[0].Alpha);
    // The reader passes the opacity component over.
    TPxBitmap back;
    TIOParamsVals q(nullptr);
    m.SetPosition(0);
    ASSERT_FALSE(Read(m, back, q));
    EXPECT_EQ(q.SamplesPerPixel, 3);
    EXPECT_EQ(Pixel(back, 3, 2), Pixel(*source, 3, 2));

    // Colour space 2 writes the same RGB image as 1.
    auto plain = Picture(5, 4);
    TIOParamsVals p1(nullptr), p2(nullptr);
    p2.J2000ColorSpace = 2;
    classlib::TMemoryStream m1, m2;
    ASSERT_FALSE(Write(m1, *plain, p1, 1));
    ASSERT_FALSE(Write(m2, *plain, p2, 1));
    EXPECT_EQ(StreamBytes(m1), StreamBytes(m2));

    // 12 bits per sample: value x 4095 div 255, read back as its top 8 bits.
    TIOParamsVals p12(nullptr);
    p12.BitsPerSample = 12;
    classlib::TMemoryStream m12;
    ASSERT_FALSE(Write(m12, *plain, p12, 1));
    d = Inspect(m12);
    ASSERT_EQ(d.Components.size(), 3u);
    EXPECT_EQ(d.Components[0].Precision, 12u);
    TIOParamsVals q12(nullptr);
    m12.SetPosition(0);
    ASSERT_FALSE(Read(m12, back, q12));
    EXPECT_EQ(q12.BitsPerSample, 12);
    const TPxRGB s = Pixel(*plain, 4, 3);
    auto top8 = [](uint8_t v) { return static_cast<uint8_t>((v * 4095 / 255) >> 4); };
    EXPECT_EQ(Pixel(back, 4, 3), (TPxRGB{top8(s.b), top8(s.g), top8(s.r)}));

    // A rate below 1 makes a smaller file; progression 1 reaches the codec.
    auto big = Picture(64, 64);
    TIOParamsVals full(nullptr), half(nullptr);
    half.J2000Rate = 0.1;
    half.J2000ProgressionOrder = 1;
    classlib::TMemoryStream mf, mh;
    ASSERT_FALSE(Write(mf, *big, full, 1));
    ASSERT_FALSE(Write(mh, *big, half, 1));
    EXPECT_LT(mh.GetSize(), mf.GetSize());
    EXPECT_LE(mh.GetSize(), 64 * 64 * 3 / 10 + 200);
    EXPECT_EQ(ProgressionOf(StreamBytes(mh)), 1);
}

TEST(J2kWriter, RefusedInputWritesNothing)
{
    auto source = Picture(4, 4);
    struct Case {
        const char* Name;
        int ColorSpace, Bits;
    } cases[] = {{"colour space 3", 3, 8}, {"0 bits", 1, 0}, {"17 bits", 1, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIOParamsVals p(nullptr);
        p.J2000ColorSpace = static_cast<uint8_t>(c.ColorSpace);
        p.BitsPerSample = c.Bits;
        classlib::TMemoryStream m;
        EXPECT_TRUE(Write(m, *source, p, 0));
        EXPECT_EQ(m.GetSize(), 0);
    }
    TPxBitmap empty;
    TIOParamsVals p(nullptr);
    classlib::TMemoryStream m;
    EXPECT_TRUE(Write(m, empty, p, 0));
    EXPECT_EQ(m.GetSize(), 0);

    // Aborting from the progress handler stops before anything is encoded.
    auto five = Picture(3, 5);
    bool aborting = false;
    struct TState {
        std::vector<int> Percents;
        bool* Aborting;
    } state{{}, &aborting};
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    progress.Handler = TPxProgressEvent::FromFunction(
        [](void* c, classlib::TObject*, int per) {
            auto* st = static_cast<TState*>(c);
            st->Percents.push_back(per);
            if (per >= 40)
                *st->Aborting = true;
        },
        &state);
    PxWriteJPEG2000(&m, five.get(), p, progress, 1);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(state.Percents, (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(m.GetSize(), 0);
}

// A stream that takes no data: every write raises.
class TRefusingStream : public classlib::TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t) override { throw classlib::Exception(L"disk full"); }
    int64_t Seek(int64_t Offset, classlib::TSeekOrigin Origin) override
    {
        return Origin == classlib::soCurrent ? 0 : Offset;
    }
};

TEST(J2kWriter, CodecFailureIsReported)
{
    auto source = Picture(8, 8);
    for (int format : {0, 1}) {
        TIOParamsVals p(nullptr);
        TRefusingStream s;
        EXPECT_TRUE(Write(s, *source, p, format)) << format;
    }
}

TEST(J2kWriter, OtherPixelFormatsAreWrittenFromACopy)
{
    auto source = Picture(6, 5);
    TPxBitmap grey;
    grey.Assign(source.get());
    grey.SetPixelFormat(px8g);
    ASSERT_EQ(grey.GetPixelFormat(), px8g);
    const std::vector<uint8_t> before(grey.GetScanline(2), grey.GetScanline(2) + 6);
    TIOParamsVals p(nullptr);
    classlib::TMemoryStream m;
    ASSERT_FALSE(Write(m, grey, p, 0));
    EXPECT_EQ(grey.GetPixelFormat(), px8g);
    EXPECT_EQ(std::vector<uint8_t>(grey.GetScanline(2), grey.GetScanline(2) + 6), before);
    TPxBitmap back;
    TIOParamsVals q(nullptr);
    m.SetPosition(0);
    ASSERT_FALSE(Read(m, back, q));
    EXPECT_EQ(Pixel(back, 1, 2), (TPxRGB{before[1], before[1], before[1]}));
}

TEST(J2kFormat, LoadsAndSavesThroughTheIOObject)
{
    const bool existed = PxFormatRegistryExists();
    if (!existed)
        PxBuildFormatRegistry();
    PxInstallJ2000Format();
    {
        auto b = Picture(9, 7);
        auto io = TImgIO::CreateForBitmap(b.get());
        for (int32_t type : {ffJP2, ffJ2K}) {
            SCOPED_TRACE(type);
            classlib::TMemoryStream m;
            if (type == ffJP2)
                io->SaveJP2ToStream(&m);
            else
                io->SaveJ2KToStream(&m);
            ASSERT_FALSE(io->AbortFlag);
            m.SetPosition(0);
            EXPECT_EQ(PxDetectStreamFormat(m), type);

            TPxBitmap back;
            auto in = TImgIO::CreateForBitmap(&back);
            m.SetPosition(0);
            if (type == ffJP2)
                in->LoadJP2FromStream(&m);
            else
                in->LoadJ2KFromStream(&m);
            ASSERT_FALSE(in->AbortFlag);
            ASSERT_EQ(back.GetWidth(), 9);
            EXPECT_EQ(Pixel(back, 8, 6), Pixel(*b, 8, 6));
        }
    }
    if (!existed)
        PxFreeFormatRegistry();
}

}  // namespace
