// TIFF reader: pages written by libtiff's tools and ImageMagick (see
// tests/fixtures/io/tiff/make_tiff_fixtures.sh) compared pixel by pixel with
// ImageMagick's or libtiff's own raw decode of the same file; the directory
// and tag layer on small hand-made structures; hostile files (bad-*.tif,
// make_crafted_tiffs.py) that must fail cleanly.
#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/PxCmyk.h"
#include "imaging/io/formats/jpeg/JpegWriter.h"
#include "imaging/io/formats/tiff/TiffLzw.h"
#include "imaging/io/formats/tiff/TiffReader.h"
#include "imaging/io/formats/tiff/TiffTags.h"
#include "imaging/io/formats/tiff/TiffWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIptc.h"
#include "imaging/model/PxMask.h"
#include "support/Fixtures.h"
#include "support/StreamBytes.h"
#include "support/TestSupport.h"
#include "ImgIOTestSupport.h"
#include "IoFixtureBytes.h"

using namespace imaging;

namespace {

std::wstring FixturePath(const std::string& Name) { return testsupport::FixturePath(L"io\\tiff", Name); }

std::vector<uint8_t> LoadBytes(const std::string& Name) { return testsupport::FileBytes(FixturePath(Name)); }

struct TReadResult {
    bool Aborted = false;
    int32_t Pages = 0;
    std::unique_ptr<TPxMask> Mask;
};

// The TIFF reader with its codecs, in the registry of the I/O object while
// a test runs.
struct TTiffCodecs {
    TTiffCodecs()
    {
        PxInstallTIFFLZWCodec();
        PxInstallColorConversion();
        PxInstallTIFFReader();
    }
};
struct TTiffRegistry : TTiffCodecs {
    imgiotest::TRegistryScope Registry;
};

// Reads page Page of a fixture; the LZW codec and the colour rows are
// installed first (a test program links them only through their hooks).
TReadResult ReadFixture(const std::string& Name, TPxBitmap& Bitmap, TIOParamsVals& Params, int Page = 0,
                        bool ParamsOnly = false)
{
    PxInstallTIFFLZWCodec();
    PxInstallColorConversion();
    classlib::TMemoryStream m;
    m.LoadFromFile(FixturePath(Name));
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    Params.TIFFImageIndex = Page;
    TPxMask* mask = nullptr;
    TReadResult r;
    PxReadTIFF(&Bitmap, &m, r.Pages, &Params, progress, ParamsOnly, mask, true, false, false);
    r.Aborted = aborting;
    r.Mask.reset(mask);
    return r;
}

// The reference decode kinds stored beside the fixtures.
enum TRef { refRGB, refCMYK, refGray16, refRGB16 };

struct TCase {
    const char* File;
    bool Native;
    TPxPixelFormat Format;
    TRef Ref;
    int Tolerance;
};

std::string RefName(const std::string& file, TRef ref)
{
    const std::string base = file.substr(0, file.size() - 4);
    switch (ref) {
    case refCMYK: return base + ".cmyk";
    case refGray16: return base + ".g16";
    case refRGB16: return base + ".rgb16";
    default: return base + ".rgb";
    }
}

// Largest difference between the page and the reference decode.
int MaxDifference(TPxBitmap& b, const TCase& c, const std::vector<uint8_t>& ref)
{
    int worst = 0;
    auto diff = [&](int a, int e) { worst = std::max(worst, std::abs(a - e)); };
    const int w = b.GetWidth(), h = b.GetHeight();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            switch (c.Ref) {
            case refRGB: {
                const TPxRGB p = b.GetPixelAsRGB(x, y);
                diff(p.r, ref[3 * i]);
                diff(p.g, ref[3 * i + 1]);
                diff(p.b, ref[3 * i + 2]);
                break;
            }
            case refCMYK: {
                const TPxCMYK p = b.GetPixelCMYK(x, y);  // stored inverted
                diff(255 - p.c, ref[4 * i]);
                diff(255 - p.m, ref[4 * i + 1]);
                diff(255 - p.y, ref[4 * i + 2]);
                diff(255 - p.k, ref[4 * i + 3]);
                break;
            }
            case refGray16:
                diff(b.GetPixelGray16(x, y), ref[2 * i] | (ref[2 * i + 1] << 8));
                break;
            case refRGB16: {
                const TPxRGB48 p = b.GetPixelRGB48(x, y);
                diff(p.r, ref[6 * i] | (ref[6 * i + 1] << 8));
                diff(p.g, ref[6 * i + 2] | (ref[6 * i + 3] << 8));
                diff(p.b, ref[6 * i + 4] | (ref[6 * i + 5] << 8));
                break;
            }
            }
        }
    return worst;
}

const TCase kCases[] = {
    // compressions, RGB 8-bit strips
    {"rgb-none.tif", false, px24RGB, refRGB, 0},
    {"rgb-packbits.tif", false, px24RGB, refRGB, 0},
    {"rgb-lzw.tif", false, px24RGB, refRGB, 0},
    {"rgb-lzw-pred.tif", false, px24RGB, refRGB, 0},
    {"rgb-zip.tif", false, px24RGB, refRGB, 0},
    {"rgb-zip-pred.tif", false, px24RGB, refRGB, 0},
    {"rgb-jpeg-ycbcr.tif", false, px24RGB, refRGB, 8},
    {"rgb-jpeg-rgb.tif", false, px24RGB, refRGB, 8},
    // old-style JPEG around an ImageMagick JPEG (reference: that JPEG's decode)
    {"ojpeg-whole.tif", false, px24RGB, refRGB, 0},
    {"ojpeg-strips.tif", false, px24RGB, refRGB, 0},
    {"ojpeg-strips23.tif", false, px24RGB, refRGB, 0},  // 23 strips continuing one scan
    {"ojpeg-norps.tif", false, px24RGB, refRGB, 0},     // the same without RowsPerStrip
    {"ojpeg-tags.tif", false, px24RGB, refRGB, 0},      // tables in tags, 2 x 2 subsampled
    {"ojpeg-stacked.tif", false, px24RGB, refRGB, 0},   // each strip a whole JPEG stream
    // byte orders, tiles, separate planes
    {"rgb-none-be.tif", false, px24RGB, refRGB, 0},
    {"rgb-lzw-pred-be.tif", false, px24RGB, refRGB, 0},
    {"rgb-tiles.tif", false, px24RGB, refRGB, 0},
    {"rgb-tiles-lzw-be.tif", false, px24RGB, refRGB, 0},
    {"rgb-tiles-jpeg.tif", false, px24RGB, refRGB, 8},
    {"rgb-separate.tif", false, px24RGB, refRGB, 0},
    {"rgb-separate-packbits-be.tif", false, px24RGB, refRGB, 0},
    // 16-bit RGB: native words, and 8-bit (high byte against ImageMagick's
    // rounding: 1 level)
    {"rgb16-none.tif", true, pxRGB48, refRGB16, 0},
    {"rgb16-none-be.tif", true, pxRGB48, refRGB16, 0},
    {"rgb16-lzw-pred.tif", true, pxRGB48, refRGB16, 0},
    {"rgb16-lzw-pred-be.tif", true, pxRGB48, refRGB16, 0},
    {"rgb16-tiles-be.tif", true, pxRGB48, refRGB16, 0},
    {"rgb16-lzw-pred-be.tif", false, px24RGB, refRGB, 1},
    // RGBA (colour; alpha in its own test)
    {"rgba-lzw.tif", false, px24RGB, refRGB, 0},
    // grey
    {"gray8.tif", true, px8g, refRGB, 0},
    {"gray8.tif", false, px24RGB, refRGB, 0},
    {"gray8-zip-pred-be.tif", true, px8g, refRGB, 0},
    {"gray8-miniswhite.tif", true, px8g, refRGB, 0},
    {"gray8-miniswhite.tif", false, px24RGB, refRGB, 0},
    {"gray8-jpeg-miniswhite.tif", true, px8g, refRGB, 8},  // JPEG strips
    {"gray8-jpeg-miniswhite.tif", false, px24RGB, refRGB, 8},
    {"gray16.tif", true, px16g, refGray16, 0},
    {"gray16-be.tif", true, px16g, refGray16, 0},
    {"gray16-lzw-pred-be.tif", true, px16g, refGray16, 0},
    {"gray16-miniswhite.tif", true, px16g, refGray16, 0},
    {"gray16-be.tif", false, px24RGB, refRGB, 1},
    {"gray4.tif", false, px24RGB, refRGB, 0},
    {"gray2.tif", false, px24RGB, refRGB, 0},
    {"graya.tif", false, px24RGB, refRGB, 0},  // grey and alpha
    {"graya16-lzw-pred-be.tif", false, px24RGB, refRGB, 1},
    // bilevel
    {"bw-none.tif", false, px1g, refRGB, 0},
    {"bw-packbits.tif", false, px1g, refRGB, 0},
    {"bw-miniswhite.tif", false, px1g, refRGB, 0},
    {"bw-g3.tif", false, px1g, refRGB, 0},
    {"bw-g3-2d.tif", false, px1g, refRGB, 0},
    {"bw-g4.tif", false, px1g, refRGB, 0},
    {"bw-g4-lsb-be.tif", false, px1g, refRGB, 0},
    {"bw-miniswhite-g4.tif", false, px1g, refRGB, 0},
    {"bw-mh.tif", false, px1g, refRGB, 0},  // written by the toolkit, decoded by libtiff
    // palette
    {"palette8.tif", true, px8p, refRGB, 0},
    {"palette8.tif", false, px24RGB, refRGB, 0},
    {"palette8-lzw-be.tif", false, px24RGB, refRGB, 0},
    {"palette4.tif", false, px24RGB, refRGB, 0},
    // CMYK (inks as stored) and CIELab (through the colour rows)
    {"cmyk.tif", true, pxCMYK, refCMYK, 0},
    {"cmyk-separate.tif", true, pxCMYK, refCMYK, 0},
    {"cmyk16.tif", true, pxCMYK, refCMYK, 1},
    {"cmyka16.tif", true, pxCMYK, refCMYK, 1},  // and alpha
    {"cielab.tif", false, px24RGB, refRGB, 4},
    // uncompressed YCbCr, 2 x 1 subsampling (through the colour rows)
    {"ycbcr-2x1.tif", false, px24RGB, refRGB, 3},
};

class TiffReaderCases : public ::testing::TestWithParam<TCase> {};

TEST_P(TiffReaderCases, PixelsMatchTheOtherToolsDecode)
{
    const TCase& c = GetParam();
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    p.NativePixelFormat = c.Native;
    const TReadResult r = ReadFixture(c.File, b, p);
    ASSERT_FALSE(r.Aborted) << c.File;
    ASSERT_EQ(b.GetPixelFormat(), c.Format);
    const std::vector<uint8_t> ref = LoadBytes(RefName(c.File, c.Ref));
    static const size_t kBytes[] = {3, 4, 2, 6};  // per pixel of each reference kind
    ASSERT_EQ(ref.size(), size_t(b.GetWidth()) * size_t(b.GetHeight()) * kBytes[c.Ref]) << c.File;
    ASSERT_GE(b.GetWidth(), 17);
    EXPECT_LE(MaxDifference(b, c, ref), c.Tolerance) << c.File;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TiffReaderCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             std::string n = info.param.File;
                             n = n.substr(0, n.size() - 4) + (info.param.Native ? "_native" : "");
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// RGBA of 8 bits, and grey and CMYK of 16 bits (the high byte; the stored
// alpha against ImageMagick's rounding: 1 level).
TEST(TiffReader, UnassociatedAlphaGoesToTheMask)
{
    const struct {
        const char* File;
        const char* Alpha;  // its alpha: every fourth byte of RGBA, or bytes of their own
        int Tolerance;
    } cases[] = {
        {"rgba-lzw.tif", "rgba-lzw.rgba", 0},  // libtiff's RGBA decode
        {"graya16-lzw-pred-be.tif", "graya16-lzw-pred-be.alpha", 1},
        {"cmyka16.tif", "cmyka16.alpha", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        const TReadResult r = ReadFixture(c.File, b, p);
        ASSERT_FALSE(r.Aborted);
        ASSERT_TRUE(r.Mask);
        const std::vector<uint8_t> ref = LoadBytes(c.Alpha);
        const size_t step = ref.size() == size_t(17) * 13 * 4 ? 4 : 1, at = step - 1;
        ASSERT_EQ(ref.size(), size_t(17) * 13 * step);
        int worst = 0;
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 17; ++x)
                worst = std::max(worst, std::abs(r.Mask->GetPixel(x, y) - ref[(size_t(y) * 17 + x) * step + at]));
        EXPECT_LE(worst, c.Tolerance);
        EXPECT_FALSE(r.Mask->Full);
    }
}

TEST(TiffReader, MultiPageCountsAndSelectsPages)
{
    classlib::TMemoryStream m;
    m.LoadFromFile(FixturePath("multipage.tif"));
    EXPECT_EQ(PxCountTIFFPages(&m), 3);
    const char* refs[3] = {"rgb-none.rgb", "gray8.rgb", "bw-g4.rgb"};
    for (int page = 0; page < 3; ++page) {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        const TReadResult r = ReadFixture("multipage.tif", b, p, page);
        ASSERT_FALSE(r.Aborted) << page;
        EXPECT_EQ(r.Pages, 3);
        EXPECT_EQ(p.TIFFImageCount, 3);
        EXPECT_EQ(MaxDifference(b, TCase{"", false, px24RGB, refRGB, 0}, LoadBytes(refs[page])), 0) << page;
    }
    // A page index equal to the number of pages fails; the count stays.
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    const TReadResult r = ReadFixture("multipage.tif", b, p, 3);
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(r.Pages, 3);
}

TEST(TiffReader, ParametersOfAPage)
{
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    TReadResult r = ReadFixture("res-cm.tif", b, p, 0, true);
    ASSERT_FALSE(r.Aborted);
    EXPECT_TRUE(b.IsEmpty());  // parameters only
    EXPECT_EQ(p.DpiX, 254);    // 100 pixels per centimetre
    EXPECT_EQ(p.DpiY, 254);
    EXPECT_EQ(p.Width, 17);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.TIFFPhotometric, 1);
    r = ReadFixture("rgb-lzw-pred-be.tif", b, p, 0, true);
    EXPECT_EQ(p.TIFFCompression, 5);
    EXPECT_FALSE(p.TIFFLittleEndian);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    r = ReadFixture("bw-g3-2d.tif", b, p, 0, true);
    EXPECT_EQ(p.TIFFCompression, 3);
    r = ReadFixture("rgb-zip.tif", b, p, 0, true);
    EXPECT_EQ(p.TIFFCompression, 10);
    r = ReadFixture("rgb-separate.tif", b, p, 0, true);
    EXPECT_EQ(p.TIFFPlanarConfig, 2);
    r = ReadFixture("palette4.tif", b, p, 0, true);
    EXPECT_EQ(p.ColorMapCount, 16);
    p.ImagingAnnotTag = 0;
    r = ReadFixture("annot.tif", b, p, 0, true);
    EXPECT_EQ(p.ImagingAnnotTag, 32932);
}

TEST(TiffReader, ThroughTheIOObjectAndTheRegistryRow)
{
    TTiffRegistry registry;
    {
        TImgIO io(nullptr);
        io.LoadFromFile(FixturePath("rgba-lzw.tif"));
        ASSERT_FALSE(io.AbortFlag);
        EXPECT_EQ(io.FileParams->FileFormat, ffTIFF);
        TPxBitmap* b = io.GetCurrentBitmap();
        EXPECT_EQ(MaxDifference(*b, TCase{"", false, px24RGB, refRGB, 0}, LoadBytes("rgba-lzw.rgb")), 0);
        ASSERT_TRUE(b->HasAlphaChannel());
        const std::vector<uint8_t> rgba = LoadBytes("rgba-lzw.rgba");
        int worst = 0;
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 17; ++x)
                worst = std::max(worst, std::abs(b->GetAlpha(x, y) - rgba[(size_t(y) * 17 + x) * 4 + 3]));
        EXPECT_EQ(worst, 0);
        io.ReadParamsFromFile(FixturePath("multipage.tif"));
        EXPECT_FALSE(io.AbortFlag);
        EXPECT_EQ(io.FileParams->TIFFImageCount, 3);
    }
}

TEST(TiffReader, OrientationIsAppliedOnRequest)
{
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    p.SetApplyOrientation(true);
    const TReadResult r = ReadFixture("rgb-orient6.tif", b, p);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(b.GetWidth(), 13);
    ASSERT_EQ(b.GetHeight(), 17);
    EXPECT_EQ(MaxDifference(b, TCase{"", false, px24RGB, refRGB, 0}, LoadBytes("rgb-orient6.rgb")), 0);
    EXPECT_EQ(p.TIFFOrientation, 6);  // the file's value stays
}

// A page with alpha under each orientation (rgba-orient.tif, a little-endian
// file, with each value put into its orientation entry): every displayed
// pixel takes colour and alpha from the same stored pixel, also on the image
// the I/O object delivers.
TEST(TiffReader, AlphaTurnsWithThePixels)
{
    TTiffRegistry registry;
    const std::vector<uint8_t> file = LoadBytes("rgba-orient.tif");
    ASSERT_EQ(file[0], 'I');
    auto le16 = [&file](size_t At) { return size_t(file[At] | (file[At + 1] << 8)); };
    const size_t ifd = le16(4) | (le16(6) << 16);
    size_t orientation = 0;  // where the entry's value lies
    for (size_t i = 0; i < le16(ifd); ++i)
        if (le16(ifd + 2 + 12 * i) == 274)
            orientation = ifd + 2 + 12 * i + 8;
    ASSERT_NE(orientation, 0u);
    auto oriented = [&](int Value) {
        std::vector<uint8_t> bytes = file;
        bytes[orientation] = uint8_t(Value);
        return bytes;
    };
    auto read = [](const std::vector<uint8_t>& Bytes, TPxBitmap& Bitmap) {
        classlib::TMemoryStream m;
        testsupport::SetBytes(m, Bytes);
        TIOParamsVals p(nullptr);
        p.SetApplyOrientation(true);
        bool aborting = false;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        TPxMask* mask = nullptr;
        int32_t pages = 0;
        PxReadTIFF(&Bitmap, &m, pages, &p, progress, false, mask, true, false, false);
        EXPECT_FALSE(aborting);
        return std::unique_ptr<TPxMask>(mask);
    };
    TPxBitmap stored;
    const std::unique_ptr<TPxMask> storedMask = read(oriented(1), stored);
    ASSERT_TRUE(storedMask);
    const int W = stored.GetWidth(), H = stored.GetHeight();
    // The stored pixel that orientation O shows at (x, y).
    auto source = [W, H](int O, int x, int y) {
        switch (O) {
        case 2: return std::make_pair(W - 1 - x, y);
        case 3: return std::make_pair(W - 1 - x, H - 1 - y);
        case 4: return std::make_pair(x, H - 1 - y);
        case 5: return std::make_pair(y, x);
        case 6: return std::make_pair(y, H - 1 - x);
        case 7: return std::make_pair(W - 1 - y, H - 1 - x);
        default: return std::make_pair(W - 1 - y, x);
        }
    };
    for (int o = 2; o <= 8; ++o) {
        SCOPED_TRACE(o);
        TPxBitmap b;
        const std::unique_ptr<TPxMask> mask = read(oriented(o), b);
        ASSERT_TRUE(mask);
        const bool swapped = o >= 5;
        ASSERT_EQ(b.GetWidth(), swapped ? H : W);
        ASSERT_EQ(b.GetHeight(), swapped ? W : H);
        ASSERT_EQ(mask->Width, b.GetWidth());
        ASSERT_EQ(mask->Height, b.GetHeight());
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x) {
                const auto [sx, sy] = source(o, x, y);
                ASSERT_EQ(b.GetPixelAsRGB(x, y), stored.GetPixelAsRGB(sx, sy)) << x << "," << y;
                ASSERT_EQ(mask->GetPixel(x, y), storedMask->GetPixel(sx, sy)) << x << "," << y;
            }
    }
    // The I/O object merges the turned mask into an alpha channel of the
    // image's own size.
    TImgIO io(nullptr);
    io.FileParams->SetApplyOrientation(true);
    classlib::TMemoryStream m;
    testsupport::SetBytes(m, oriented(6));
    io.LoadFromStreamFormat(&m, ffTIFF);
    ASSERT_FALSE(io.AbortFlag);
    TPxBitmap* b = io.GetCurrentBitmap();
    ASSERT_TRUE(b->HasAlphaChannel());
    ASSERT_EQ(b->GetAlphaChannel()->GetWidth(), H);
    ASSERT_EQ(b->GetAlphaChannel()->GetHeight(), W);
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x) {
            const auto [sx, sy] = source(6, x, y);
            ASSERT_EQ(b->GetAlpha(x, y), storedMask->GetPixel(sx, sy)) << x << "," << y;
        }
}

// A separate-planes page whose one strip entry must serve three planes
// (bad-planes-one-strip.tif): no row of it can be placed, and the load says
// why instead of delivering a black page as a success.
TEST(TiffReader, PlanarPageWithFewerStripEntriesThanPlanesFails)
{
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    bool aborting = false;
    TPxReadFailure why = TPxReadFailure::None;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    progress.Failure = &why;
    classlib::TMemoryStream m;
    m.LoadFromFile(FixturePath("bad-planes-one-strip.tif"));
    PxReadTIFFFormat(&m, &b, p, false, progress);
    progress.Mask.Reset();
    EXPECT_TRUE(aborting);
    EXPECT_EQ(why, TPxReadFailure::BadHeader);
}

TEST(TiffReader, ExifAndGpsDirectoriesOfBothByteOrders)
{
    for (const char* file : {"exif.tif", "exif-be.tif"}) {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        const TReadResult r = ReadFixture(file, b, p, 0, true);
        ASSERT_FALSE(r.Aborted) << file;
        EXPECT_TRUE(p.HasEXIF);
        EXPECT_EQ(p.EXIFMake, "Velmotest");
        EXPECT_EQ(p.EXIFModel, "M1");
        EXPECT_EQ(p.EXIFArtist, "Someone");
        EXPECT_DOUBLE_EQ(p.EXIFExposureTime, 1.0 / 125);
        EXPECT_DOUBLE_EQ(p.EXIFFNumber, 2.8);
        EXPECT_EQ(p.GetEXIFISOSpeedRatings(0), 200);
        EXPECT_EQ(p.DpiX, 300);
        EXPECT_EQ(p.EXIFUserCommentCode, std::string("UNICODE\0", 8));
        EXPECT_EQ(p.EXIFUserComment, L"Caf\u00e9 ok") << file;  // the last ASCII character kept
        EXPECT_EQ(p.EXIFGPSVersionID, "2.3.0.0");
        EXPECT_EQ(p.EXIFGPSLatitudeRef, std::string("N\0", 2));
        EXPECT_DOUBLE_EQ(p.EXIFGPSLatitude[0], 48);
        EXPECT_DOUBLE_EQ(p.EXIFGPSLatitude[1], 30);
        EXPECT_DOUBLE_EQ(p.EXIFGPSLongitude[1], 15);
        EXPECT_NEAR(p.GetEXIFWhitePoint(0), 0.3127, 1e-6);
        // Tags the file has are marked for writing; tags it lacks are not.
        EXPECT_TRUE(p.IsEXIFTagMarked(33434));
        EXPECT_FALSE(p.IsEXIFTagMarked(37385));
        EXPECT_FALSE(p.IsEXIFTagMarked(37383));
        EXPECT_TRUE(p.IsEXIFTagMarked(40961));  // exiftool adds ColorSpace
        EXPECT_EQ(p.EXIFColorSpace, 65535);
        EXPECT_EQ(p.EXIFExifVersion, "0232");
        EXPECT_EQ(p.EXIFExposureMode, -1);
        EXPECT_NE(p.XMPInfo.find("velmo"), std::string::npos);
        if (p.IPTCInfo) {
            bool keyword = false;
            for (int i = 0; i < p.IPTCInfo->GetCount(); ++i)
                if (p.IPTCInfo->GetRecordNumber(i) == 2 && p.IPTCInfo->GetDataSet(i) == 25)
                    keyword = std::string(reinterpret_cast<const char*>(p.IPTCInfo->GetItemData(i)),
                                          size_t(p.IPTCInfo->GetItemLength(i))) == "velmo";
            EXPECT_TRUE(keyword);
        }
    }
}

// Small crafted pages (make_crafted_tiffs.py) with the expected grey rows.
TEST(TiffReader, StripDecoderEdgeCases)
{
    struct {
        const char* File;
        uint8_t Rows[8];
    } cases[] = {
        // -128 produces nothing; the run of 7 crossing the row's end loses
        // its excess (libtiff decodes the same)
        {"edge-packbits.tif", {9, 9, 9, 9, 7, 7, 7, 7}},
        {"edge-count0.tif", {1, 2, 3, 4, 5, 6, 7, 8}},      // count 0: to the end of the file
        {"edge-fillorder3.tif", {1, 2, 3, 4, 5, 6, 7, 8}},  // fill order 3 read as 1
        {"edge-molli.tif", {255, 0, 128, 1, 255, 255, 0, 0}},  // 12-bit values: shift 4
    };
    for (const auto& c : cases) {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        const TReadResult r = ReadFixture(c.File, b, p);
        ASSERT_FALSE(r.Aborted) << c.File;
        ASSERT_EQ(b.GetWidth(), 4);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(b.GetPixelAsRGB(i % 4, i / 4).g, c.Rows[i]) << c.File << " pixel " << i;
    }
}

TEST(TiffReader, ProgressRisesToOneHundredPerRow)
{
    PxInstallTIFFLZWCodec();
    classlib::TMemoryStream m;
    m.LoadFromFile(FixturePath("rgb-lzw.tif"));
    std::vector<int> percents;
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    progress.Handler = TPxProgressEvent::FromFunction(
        [](void* c, classlib::TObject*, int per) { static_cast<std::vector<int>*>(c)->push_back(per); }, &percents);
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    TPxMask* mask = nullptr;
    int32_t pages = 0;
    PxReadTIFF(&b, &m, pages, &p, progress, false, mask, true, false, false);
    ASSERT_FALSE(aborting);
    ASSERT_EQ(percents.size(), 13u);  // one report per row (each a new percent)
    for (size_t i = 1; i < percents.size(); ++i)
        EXPECT_GT(percents[i], percents[i - 1]);
    EXPECT_EQ(percents.back(), 100);
}

TEST(TiffReader, ThumbnailModeDecodesOnlySmallPages)
{
    PxInstallTIFFLZWCodec();
    for (const char* file : {"rgb-lzw.tif", "bad-huge-size.tif"}) {
        classlib::TMemoryStream m;
        m.LoadFromFile(FixturePath(file));
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        bool aborting = false;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        TPxMask* mask = nullptr;
        int32_t pages = 0;
        PxReadTIFF(&b, &m, pages, &p, progress, false, mask, true, true, true);
        EXPECT_EQ(aborting, std::string(file) != "rgb-lzw.tif") << file;
        EXPECT_EQ(mask, nullptr);  // alpha ignored
    }
}

// Hostile files: each fails cleanly (aborting flag) or reads what it can,
// and nothing reads or writes outside its buffers.
TEST(TiffReader, HostileFilesFailCleanly)
{
    struct {
        const char* File;
        bool MustAbort;
    } cases[] = {
        {"bad-ifd-loop.tif", false},        // two pages, then the loop ends the chain
        {"bad-self-links.tif", false},      // sub-directory, EXIF and GPS links to itself
        {"bad-truncated-strip.tif", false}, // missing bytes read as 0
        {"bad-strip-offset.tif", false},    // no pixel data: rows stay 0
        {"bad-palette-nomap.tif", true},
        {"bad-huge-count.tif", true},       // the arrays count as absent: no pixel data
        {"bad-bits-differ.tif", true},
        {"bad-huge-size.tif", true},
        {"bad-tiles-outside.tif", false},
        {"bad-jpeg-strip.tif", true},
        {"bad-deflate-strip.tif", true},
    };
    for (const auto& c : cases) {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.TIFFSubIndex = 0;
        bool aborting = false;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        classlib::TMemoryStream m;
        m.LoadFromFile(FixturePath(c.File));
        PxInstallTIFFLZWCodec();
        PxReadTIFFFormat(&m, &b, p, false, progress);
        progress.Mask.Reset();
        if (c.MustAbort) {
            EXPECT_TRUE(aborting) << c.File;
        }
        if (std::string(c.File) == "bad-ifd-loop.tif") {
            EXPECT_EQ(progress.Count, 2);
        }
    }
}

// Reads the first page of a file of the conformance set; true when the
// aborting flag stayed clear. Failure receives the reason.
bool ReadConformancePage(const char* File, TPxBitmap& Bitmap, TPxReadFailure& Failure)
{
    classlib::TMemoryStream m;
    m.LoadFromFile(testsupport::FixtureDir(L"io") + L"\\conformance\\" + std::wstring(File, File + strlen(File)));
    TIOParamsVals p(nullptr);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    progress.Failure = &Failure;
    TPxMask* mask = nullptr;
    int32_t pages = 0;
    PxReadTIFF(&Bitmap, &m, pages, &p, progress, false, mask, true, false, false);
    delete mask;
    return !aborting;
}

// Old-style JPEG strips coded afresh each (make_crafted_pages.py of the
// conformance set): the page whose second strip's byte count is halved keeps
// the rows it decodes (the first strip's as in the sound page) and loads with
// a warning, as a cut strip of any other coding does.
TEST(TiffReader, OldJpegPageWithACutStripKeepsItsRowsWithAWarning)
{
    PxInstallColorConversion();
    TPxBitmap good, cut;
    TPxReadFailure goodFailure = TPxReadFailure::None, cutFailure = TPxReadFailure::None;
    ASSERT_TRUE(ReadConformancePage("tiff-ojpeg-strip-restarts.tif", good, goodFailure));
    EXPECT_EQ(goodFailure, TPxReadFailure::None);
    ASSERT_TRUE(ReadConformancePage("bad-ojpeg-strip-cut.tif", cut, cutFailure));
    EXPECT_NE(cutFailure, TPxReadFailure::None);
    ASSERT_EQ(cut.GetWidth(), 37);
    ASSERT_EQ(cut.GetHeight(), good.GetHeight());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(cut.GetPixelRGB(x, y), good.GetPixelRGB(x, y)) << x << "," << y;
}

// Old-style JPEG pages that store the same picture another way
// (make_ojpeg_variants.py of the conformance set) decode to the pixels of
// the page they are made from, as a success: ReferenceBlackWhite as LONG
// values, the scan header at the start of the first strip instead of in the
// interchange format, pad bytes after the coded data (a harmless warning).
TEST(TiffReader, OldJpegPagesStoredAnotherWayDecodeTheSame)
{
    PxInstallColorConversion();
    const struct {
        const char* Variant;
        const char* Base;
    } cases[] = {{"ojpeg-range-long.tif", "tiff-ojpeg-range.tif"},
                 {"ojpeg-scan-in-strip.tif", "tiff-ojpeg-strip-restarts.tif"},
                 {"ojpeg-padded.tif", "tiff-ojpeg-strip-restarts.tif"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Variant);
        TPxBitmap base, variant;
        TPxReadFailure baseFailure = TPxReadFailure::None, failure = TPxReadFailure::None;
        EXPECT_TRUE(ReadConformancePage(c.Base, base, baseFailure));
        EXPECT_TRUE(ReadConformancePage(c.Variant, variant, failure));
        EXPECT_EQ(failure, TPxReadFailure::None);
        if (variant.GetWidth() != base.GetWidth() || variant.GetHeight() != base.GetHeight()) {
            ADD_FAILURE() << "size " << variant.GetWidth() << " x " << variant.GetHeight();
            continue;
        }
        int differing = 0;
        for (int y = 0; y < base.GetHeight(); ++y)
            for (int x = 0; x < base.GetWidth(); ++x)
                differing += !(variant.GetPixelAsRGB(x, y) == base.GetPixelAsRGB(x, y));
        EXPECT_EQ(differing, 0);
    }
}

// Pages the decoder cannot place are refused before any image is made,
// never handed out blank: floating-point samples, no strip offsets,
// old-style LZW. The parameters of a page with pixels of a variant the
// decoder does not read are refused alike, for the same reason.
TEST(TiffReader, PagesWithoutADecoderAreRefused)
{
    const struct {
        const char* File;
        TPxReadFailure Why;
    } cases[] = {
        {"refuse-float32.tif", TPxReadFailure::Unsupported},
        {"refuse-no-offsets.tif", TPxReadFailure::BadHeader},
        {"refuse-compat-lzw.tif", TPxReadFailure::Unsupported},
    };
    PxInstallTIFFLZWCodec();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TPxBitmap b(3, 3, px24RGB);
        TIOParamsVals p(nullptr);
        bool aborting = false;
        TPxReadFailure why = TPxReadFailure::None;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        progress.Failure = &why;
        classlib::TMemoryStream m;
        m.LoadFromFile(FixturePath(c.File));
        PxReadTIFFFormat(&m, &b, p, false, progress);
        progress.Mask.Reset();
        EXPECT_TRUE(aborting);
        EXPECT_EQ(why, c.Why);
        EXPECT_EQ(b.GetWidth(), 3);  // no page allocated, no row decoded
        if (c.Why != TPxReadFailure::Unsupported) continue;
        aborting = false;
        why = TPxReadFailure::None;
        m.SetPosition(0);
        PxReadTIFFFormat(&m, &b, p, true, progress);
        progress.Mask.Reset();
        EXPECT_TRUE(aborting) << "parameters";
        EXPECT_EQ(why, c.Why) << "parameters";
    }
}

// Damaged copies of real pages (a few bytes changed at fixed pseudo-random
// places): every read returns, failures through the flag only.
TEST(TiffReader, DamagedPagesNeverCrash)
{
    PxInstallTIFFLZWCodec();
    PxInstallColorConversion();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int failures = 0, reads = 0;
    for (const char* file : {"rgb-lzw-pred.tif", "rgb-tiles-lzw-be.tif", "bw-g4.tif", "bw-g3-2d.tif", "rgb-zip.tif",
                             "rgb-jpeg-ycbcr.tif", "palette8-lzw-be.tif", "rgb-separate-packbits-be.tif",
                             "ojpeg-strips.tif", "exif-be.tif", "rgb16-tiles-be.tif", "cmyk-separate.tif"}) {
        const std::vector<uint8_t> original = LoadBytes(file);
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bytes = original;
            const int changes = 1 + int(next() % 6);
            for (int k = 0; k < changes; ++k)
                bytes[next() % bytes.size()] = uint8_t(next());
            classlib::TMemoryStream m;
            m.Write(bytes.data(), int64_t(bytes.size()));
            m.SetPosition(0);
            TPxBitmap b;
            TIOParamsVals p(nullptr);
            p.NativePixelFormat = (round & 1) != 0;
            bool aborting = false;
            TPxIOProgressInfo progress;
            progress.Aborting = &aborting;
            PxReadTIFFFormat(&m, &b, p, false, progress);
            std::unique_ptr<TPxMask> mask = progress.Mask.Take();
            ++reads;
            failures += aborting ? 1 : 0;
            if (!aborting) {
                EXPECT_LE(b.GetWidth(), 1000000) << file << " round " << round;
            }
        }
    }
    EXPECT_EQ(reads, 12 * 150);
    EXPECT_GT(failures, 0);  // some damage is noticed
}

TEST(TiffReader, TruncatedStripKeepsTheRowsThatArrived)
{
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    p.NativePixelFormat = true;
    const TReadResult r = ReadFixture("bad-truncated-strip.tif", b, p);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(b.GetPixelFormat(), px8g);
    EXPECT_EQ(b.GetPixelGray8(5, 1), (5 * 15 + 7) & 255);  // byte 22 of 40
    EXPECT_EQ(b.GetPixelGray8(5, 12), 0);                  // past the end
}

// A little-endian grey page of 8-bit samples (value 7 x + 3 y), its
// directory at 8 and its pixels after it: in one tile of the page's size, or
// in strips of RowsPerStrip rows coded by Compression (1 none, 5 LZW, 8
// Deflate).
std::vector<uint8_t> GreyPageOf(int Width, int Height, bool Tiled, int RowsPerStrip, int Compression,
                                const std::vector<std::vector<uint8_t>>& blocks);

std::vector<uint8_t> GreyPage(int Width, int Height, bool Tiled, int RowsPerStrip = 0, int Compression = 1)
{
    std::vector<std::vector<uint8_t>> blocks;
    if (Tiled || Compression == 1)
        RowsPerStrip = Height;
    for (int first = 0; first < Height; first += RowsPerStrip) {
        std::vector<uint8_t> rows;
        for (int y = first; y < std::min(Height, first + RowsPerStrip); ++y)
            for (int x = 0; x < Width; ++x)
                rows.push_back(uint8_t(7 * x + 3 * y));
        if (Compression == 5) {
            classlib::TMemoryStream coded;
            void* state = nullptr;
            for (size_t at = 0; at < rows.size(); at += size_t(Width))
                PxTIFFLZWCompress(rows.data() + at, Width, &coded, state);
            PxTIFFLZWCompress(nullptr, 0, &coded, state);
            rows = testsupport::StreamBytes(coded);
        } else if (Compression == 8) {
            rows = classlib::ZCompress(rows);
        }
        blocks.push_back(rows);
    }
    return GreyPageOf(Width, Height, Tiled, RowsPerStrip, Compression, blocks);
}

// The page of GreyPage around its coded strips or tile (Blocks).
std::vector<uint8_t> GreyPageOf(int Width, int Height, bool Tiled, int RowsPerStrip, int Compression,
                                const std::vector<std::vector<uint8_t>>& blocks)
{
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint16_t offsetsTag = Tiled ? 324 : 273, countsTag = Tiled ? 325 : 279;
    std::vector<std::pair<uint16_t, uint32_t>> tags = {{256, Width}, {257, Height}, {258, 8},
                                                       {259, Compression}, {262, 1}, {273, 0},
                                                       {277, 1}, {278, RowsPerStrip}, {279, 0}};
    if (Tiled)
        tags = {{256, Width}, {257, Height}, {258, 8}, {259, 1}, {262, 1},
                {277, 1},     {322, Width},  {323, Height}, {324, 0}, {325, 0}};
    const uint32_t arrays = uint32_t(8 + 2 + 12 * tags.size() + 4);  // the offsets and counts of several blocks
    const size_t n = blocks.size();
    uint32_t data = arrays + (n > 1 ? uint32_t(8 * n) : 0);
    put16(uint32_t(tags.size()));
    for (const auto& [tag, value] : tags) {
        const bool isLong = tag == 256 || tag == 257 || tag == offsetsTag || tag == countsTag;
        put16(tag);
        put16(isLong ? 4 : 3);
        put32(tag == offsetsTag || tag == countsTag ? uint32_t(n) : 1);
        if (tag == offsetsTag)
            put32(n > 1 ? arrays : data);
        else if (tag == countsTag)
            put32(n > 1 ? arrays + uint32_t(4 * n) : uint32_t(blocks[0].size()));
        else
            put32(value);
    }
    put32(0);
    if (n > 1) {
        uint32_t at = data;
        for (const auto& block : blocks) {
            put32(at);
            at += uint32_t(block.size());
        }
        for (const auto& block : blocks)
            put32(uint32_t(block.size()));
    }
    for (const auto& block : blocks)
        b.insert(b.end(), block.begin(), block.end());
    return b;
}

std::vector<uint8_t> TiledGreyPage(int Width, int Height) { return GreyPage(Width, Height, true); }

// The offset of the strip Index of a page GreyPage made with several
// strips (where the first strip's data start, after the directory and the
// two arrays).
size_t StripStart(const std::vector<uint8_t>& Page, size_t Index)
{
    const size_t arrays = 8 + 2 + 12 * 9 + 4;
    const uint8_t* p = Page.data() + arrays + 4 * Index;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (size_t(p[3]) << 24);
}

// Pages whose data the end of the file cuts off, through the I/O object:
// uncompressed strips and tiles and Group 4 data keep the rows their data
// reach, old-style JPEG pages the colours their tag values give, and the load
// says the file is cut short; data that end before one row fail with that
// reason. The whole files load without a warning. These files keep their
// directory before the pixels, so the cuts leave it whole.
TEST(TiffReader, PagesCutShortKeepTheirRowsWithAWarning)
{
    TTiffRegistry registry;
    const std::vector<uint8_t> strips = LoadBytes("exif.tif");  // 17 x 13 RGB, strips of 4 rows (204 bytes) from 3562
    const std::vector<uint8_t> g4 = testsupport::FixtureBytes(L"io\\conformance", "tiff-gs-g4-text.tif");  // 200 x 80, data 314 to 1736
    const std::vector<uint8_t> ojpeg = testsupport::FixtureBytes(L"io\\conformance", "tiff-ojpeg-range.tif");  // tag values up to the end
    const std::vector<uint8_t> tile = TiledGreyPage(16, 16);  // the tile from byte 134
    // 32 x 32 grey, strips of 4 rows.
    const std::vector<uint8_t> lzw = GreyPage(32, 32, false, 4, 5);
    const std::vector<uint8_t> zip = GreyPage(32, 32, false, 4, 8);
    struct TCase {
        const char* Name;
        const std::vector<uint8_t>& Whole;
        size_t Length;
        bool Loads;
        int Rows;  // the rows that must be the whole file's
    };
    const TCase cases[] = {
        {"uncompressed strips, cut in the second strip", strips, 3562 + 204 + 110, true, 6},
        {"uncompressed strips, cut in the first row", strips, 3562 + 20, false, 0},
        {"uncompressed tile, cut in its sixth row", tile, 134 + 16 * 5 + 3, true, 5},
        {"uncompressed tile, cut before its data", tile, 134, false, 0},
        {"Group 4 strip, cut halfway", g4, 314 + 700, true, 1},
        {"Group 4 strip, cut before its data", g4, 314, false, 0},
        {"old-style JPEG, tag values cut", ojpeg, ojpeg.size() - 4, true, 0},
        {"LZW strips, cut in the third strip", lzw, StripStart(lzw, 2) + 10, true, 8},
        {"LZW strips, cut before the third strip", lzw, StripStart(lzw, 2), true, 8},
        {"LZW strips, cut in the first strip's codes", lzw, StripStart(lzw, 0) + 3, false, 0},
        {"Deflate strips, cut in the third strip", zip, StripStart(zip, 2) + 10, true, 8},
        {"Deflate strips, cut before the third strip", zip, StripStart(zip, 2), true, 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TImgIO whole(nullptr), cut(nullptr);
        iobytes::LoadPrefix(whole, c.Whole, ffTIFF);
        ASSERT_FALSE(whole.AbortFlag);
        ASSERT_EQ(whole.GetLastWarning(), TPxReadFailure::None);
        iobytes::LoadPrefix(cut, c.Whole, ffTIFF, c.Length);
        EXPECT_EQ(cut.AbortFlag, !c.Loads);
        EXPECT_EQ(c.Loads ? cut.GetLastWarning() : cut.GetLastFailure(), TPxReadFailure::Truncated);
        if (!c.Loads)
            continue;
        TPxBitmap& a = *whole.GetCurrentBitmap();
        TPxBitmap& b = *cut.GetCurrentBitmap();
        ASSERT_EQ(b.GetWidth(), a.GetWidth());
        ASSERT_EQ(b.GetHeight(), a.GetHeight());
        for (int y = 0; y < c.Rows; ++y)
            for (int x = 0; x < a.GetWidth(); ++x)
                ASSERT_EQ(b.GetPixelAsRGB(x, y), a.GetPixelAsRGB(x, y)) << x << "," << y;
    }
}

// A colour profile whose tag states more bytes than the file holds (the
// album fixtures' 48 x 32 TIFF with its profile tag's count raised to
// 100,000,000): the pixels load whole and without a profile, and the
// warning names the profile as left out, not the picture as cut short.
TEST(TiffReader, AProfilePastTheEndIsLeftOutWithItsOwnWarning)
{
    TTiffRegistry registry;
    const std::vector<uint8_t> whole = testsupport::FixtureBytes(L"album", "wide-rgb-profile-8.tif");
    const std::vector<uint8_t> claims = testsupport::FixtureBytes(L"album", "rgb-profile-claims-100mb.tif");
    TImgIO a(nullptr), b(nullptr);
    iobytes::LoadPrefix(a, whole, ffTIFF);
    ASSERT_FALSE(a.AbortFlag);
    ASSERT_EQ(a.GetLastWarning(), TPxReadFailure::None);
    ASSERT_GT(a.FileParams->InputICCProfile->GetRawLength(), 0);
    iobytes::LoadPrefix(b, claims, ffTIFF);
    ASSERT_FALSE(b.AbortFlag);
    EXPECT_EQ(b.GetLastWarning(), TPxReadFailure::ProfileLeftOut);
    const TPxICC* profile = b.FileParams->InputICCProfile.get();
    EXPECT_TRUE(!profile || profile->GetRawLength() == 0);
    TPxBitmap& x = *a.GetCurrentBitmap();
    TPxBitmap& y = *b.GetCurrentBitmap();
    ASSERT_EQ(y.GetWidth(), x.GetWidth());
    ASSERT_EQ(y.GetHeight(), x.GetHeight());
    for (int row = 0; row < x.GetHeight(); ++row)
        for (int col = 0; col < x.GetWidth(); ++col)
            ASSERT_EQ(y.GetPixelAsRGB(col, row), x.GetPixelAsRGB(col, row)) << col << "," << row;
}

// A TIFF whose directory follows its pixels (the common layout), cut short,
// is still a TIFF by its content: the parameters read and the load fail as
// cut short, not as a file of a type no reader takes.
TEST(TiffReader, FileCutBeforeItsDirectoryFailsAsCutShort)
{
    TTiffRegistry registry;
    const std::vector<uint8_t> whole = LoadBytes("rgb-none.tif");  // its directory at byte 672
    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"cut.tif");
    {
        classlib::TFileStream f(name, classlib::fmCreate);
        f.WriteBuffer(whole.data(), 600);
    }
    EXPECT_EQ(PxDetectFileFormat(name, true), ffTIFF);
    TImgIO io(nullptr);
    io.ReadParamsFromFile(name);
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::Truncated);
    io.LoadFromFile(name);
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::Truncated);
}

// A stop asked for while an old-style JPEG page decodes fails the load as
// stopped, as in every other reader, instead of keeping a part of the page.
TEST(TiffReader, StopInsideAnOldJpegPageFailsTheLoad)
{
    TTiffRegistry registry;
    std::atomic<bool> stop{false};
    TImgIO io(nullptr);
    io.SetStopRequest(&stop);
    // The request comes with the page's first row.
    io.OnProgress = TPxProgressEvent::FromFunction(
        [](void* c, classlib::TObject*, int per) {
            if (per > 0 && per < 100)
                *static_cast<std::atomic<bool>*>(c) = true;
        },
        &stop);
    io.LoadFromFile(FixturePath("ojpeg-whole.tif"));
    EXPECT_TRUE(stop);
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::Stopped);
    EXPECT_TRUE(io.GetCurrentBitmap()->IsEmpty());
}

// ---- the directory and tag layer on a hand-made directory

struct TTagFile {
    std::vector<uint8_t> Bytes;
    bool LE;
    void Put16(size_t at, uint32_t v)
    {
        Bytes[at] = uint8_t(LE ? v : v >> 8);
        Bytes[at + 1] = uint8_t(LE ? v >> 8 : v);
    }
    void Put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            Bytes[at + i] = uint8_t(LE ? v >> (8 * i) : v >> (24 - 8 * i));
    }
};

// Header, one directory at 8 with the given entries (tag, type, count, value
// word written as a whole 32-bit value unless Short), data from 200.
TTagFile MakeTagFile(bool LE)
{
    TTagFile f{std::vector<uint8_t>(300, 0), LE};
    f.Bytes[0] = f.Bytes[1] = LE ? 'I' : 'M';
    f.Put16(2, 42);
    f.Put32(4, 8);
    f.Put16(8, 5);
    size_t e = 10;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count) {
        f.Put16(e, tag);
        f.Put16(e + 2, type);
        f.Put32(e + 4, count);
        e += 12;
        return e - 4;
    };
    f.Put16(entry(256, 3, 1), 17);                     // SHORT inline, first half in file order
    size_t v = entry(297, 3, 2);                       // two SHORTs inline
    f.Put16(v, 3);
    f.Put16(v + 2, 9);
    f.Put32(entry(270, 2, 40), 200);                   // ASCII of 40 bytes at 200
    std::memcpy(f.Bytes.data() + 200, "hello\0\0\0", 8);
    v = entry(1, 2, 10);                               // "inline" string that cannot be inline
    std::memcpy(f.Bytes.data() + v, "ABCD", 4);
    f.Put32(entry(282, 5, 1), 240);                    // RATIONAL 300/2 at 240
    f.Put32(240, 300);
    f.Put32(244, 2);
    f.Put32(e, 0);
    return f;
}

TEST(TiffTags, ValuesReadTheSameInBothByteOrders)
{
    for (bool le : {true, false}) {
        TTagFile f = MakeTagFile(le);
        std::unique_ptr<classlib::TMemoryStream> m(new classlib::TMemoryStream());
        m->Write(f.Bytes.data(), int64_t(f.Bytes.size()));
        TTIFFIFDContext ctx;
        ctx.Stream = m.get();
        ctx.LittleEndian = le;
        int32_t count = 0;
        ASSERT_TRUE(PxTIFFReadIFD(0, 8, ctx, count));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(PxTIFFGetTagValue(ctx, 256, 0), 17) << le;
        EXPECT_EQ(PxTIFFGetTagValueN(ctx, 297, 0, -1), 3) << le;
        EXPECT_EQ(PxTIFFGetTagValueN(ctx, 297, 1, -1), 9) << le;
        EXPECT_EQ(PxTIFFGetTagValueN(ctx, 297, 2, -1), -1) << le;
        EXPECT_EQ(PxTIFFGetTagString(ctx, 270), "hello");  // trailing zeros trimmed
        EXPECT_EQ(PxTIFFGetInlineString(ctx, 1), "");       // count 10 is not inline
        EXPECT_DOUBLE_EQ(PxTIFFGetRational(ctx, 282), 150.0);
        EXPECT_EQ(PxTIFFFindTag(ctx, 999), -1);
    }
}

TEST(TiffTags, DirectoryChainEndsAtLoopsAndCutOffs)
{
    // Three directories 8 -> 30 -> 52 -> 30 (a loop of two).
    std::vector<uint8_t> b(80, 0);
    b[0] = b[1] = 'I';
    b[2] = 42;
    b[4] = 8;
    auto dir = [&](size_t at, uint32_t next) {
        b[at] = 1;             // one entry
        b[at + 2] = 0;         // tag 256
        b[at + 3] = 1;
        b[at + 4] = 3;         // SHORT
        b[at + 6] = 1;         // count 1
        b[at + 10] = 5;        // value 5
        b[at + 14] = uint8_t(next);
    };
    dir(8, 30);
    dir(30, 52);
    dir(52, 30);
    classlib::TMemoryStream m;
    m.Write(b.data(), int64_t(b.size()));
    TTIFFIFDContext ctx;
    ctx.Stream = &m;
    int32_t count = 0;
    EXPECT_TRUE(PxTIFFReadIFD(2, 8, ctx, count));
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(PxTIFFReadIFD(3, 8, ctx, count));
    // A directory cut off by the end of the stream is not counted.
    m.SetSize(60);
    EXPECT_FALSE(PxTIFFReadIFD(2, 8, ctx, count));
    EXPECT_EQ(count, 2);
}

// ---- pages of every sample format, made here

// One directory entry of a page made here: SHORT (3) or LONG (4) values.
struct TTiffEntry {
    uint16_t Tag;
    uint16_t Type;
    std::vector<uint32_t> Values;
};

// A TIFF of one page in either byte order: its directory at 8, values that
// do not fit an entry after it, then the strips or tiles (Blocks), whose
// offsets and byte counts go into the tags OffsetsTag and CountsTag.
std::vector<uint8_t> WriteTiffPage(bool BigEndian, std::vector<TTiffEntry> Entries,
                                   const std::vector<std::vector<uint8_t>>& Blocks, uint16_t OffsetsTag,
                                   uint16_t CountsTag)
{
    std::vector<uint32_t> counts;
    for (const auto& b : Blocks)
        counts.push_back(uint32_t(b.size()));
    Entries.push_back({OffsetsTag, 4, std::vector<uint32_t>(Blocks.size())});
    Entries.push_back({CountsTag, 4, counts});
    std::sort(Entries.begin(), Entries.end(), [](const TTiffEntry& a, const TTiffEntry& b) { return a.Tag < b.Tag; });
    auto bytesOf = [](const TTiffEntry& e) { return e.Values.size() * (e.Type == 3 ? 2 : 4); };
    size_t at = 8 + 2 + 12 * Entries.size() + 4;
    std::vector<size_t> outside(Entries.size(), 0);
    for (size_t i = 0; i < Entries.size(); ++i)
        if (bytesOf(Entries[i]) > 4) {
            outside[i] = at;
            at += (bytesOf(Entries[i]) + 1) & ~size_t(1);
        }
    for (auto& e : Entries)
        if (e.Tag == OffsetsTag)
            for (size_t k = 0; k < Blocks.size(); ++k) {
                e.Values[k] = uint32_t(at);
                at += Blocks[k].size();
            }
    std::vector<uint8_t> out = {uint8_t(BigEndian ? 'M' : 'I'), uint8_t(BigEndian ? 'M' : 'I'), 0, 0};
    auto put16 = [&](std::vector<uint8_t>& o, uint32_t v) {
        if (BigEndian)
            o.insert(o.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto put32 = [&](std::vector<uint8_t>& o, uint32_t v) {
        put16(o, BigEndian ? v >> 16 : v & 0xFFFF);
        put16(o, BigEndian ? v & 0xFFFF : v >> 16);
    };
    auto values = [&](std::vector<uint8_t>& o, const TTiffEntry& e) {
        for (uint32_t v : e.Values)
            e.Type == 3 ? put16(o, v) : put32(o, v);
    };
    out[2] = BigEndian ? 0 : 42;
    out[3] = BigEndian ? 42 : 0;
    put32(out, 8);
    put16(out, uint32_t(Entries.size()));
    std::vector<uint8_t> area;
    for (size_t i = 0; i < Entries.size(); ++i) {
        const TTiffEntry& e = Entries[i];
        put16(out, e.Tag);
        put16(out, e.Type);
        put32(out, uint32_t(e.Values.size()));
        if (outside[i]) {
            put32(out, uint32_t(outside[i]));
            values(area, e);
            if (area.size() % 2)
                area.push_back(0);
        } else {
            std::vector<uint8_t> inline_;
            values(inline_, e);
            inline_.resize(4, 0);
            out.insert(out.end(), inline_.begin(), inline_.end());
        }
    }
    put32(out, 0);
    out.insert(out.end(), area.begin(), area.end());
    for (const auto& b : Blocks)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The form of a page: photometric, samples (the last one alpha when
// Alpha), bits, sample format, how it is coded and laid out.
struct TSampleForm {
    int Photometric, Samples, Bits, SampleFormat;
    int Compression;  // 1 none, 5 LZW, 8 Deflate, 32773 PackBits
    bool Predictor, Tiled, Planar, BigEndian, Native, Alpha;
};

constexpr int kFormWidth = 32, kFormHeight = 2, kFormTile = 16;

// The value of sample C of pixel (x, y) of a page of the form: ramps over
// the whole range of the format (signed or not), the channels running
// different ways, so that the smallest and largest values both occur.
int64_t FormValue(const TSampleForm& F, int x, int y, int C)
{
    const int64_t range = (int64_t(1) << F.Bits) - 1;
    const int64_t low = F.SampleFormat == 2 ? -(int64_t(1) << (F.Bits - 1)) : 0;
    int k = C % 2 ? kFormWidth - 1 - x : x;
    k = (k + 11 * y) % kFormWidth;
    return low + (k * range + (kFormWidth - 1) / 2) / (kFormWidth - 1);
}

// The page of the form: one strip (one per plane for separate planes) or
// tiles of 16 x 16, the rows below the page holding zeros.
std::vector<uint8_t> FormPage(const TSampleForm& F)
{
    const int S = F.Samples, B = F.Bits;
    const int width = F.Tiled ? kFormTile : kFormWidth, rows = F.Tiled ? kFormTile : kFormHeight;
    const int perRow = F.Planar ? 1 : S;
    const uint64_t mask = B >= 64 ? ~uint64_t(0) : (uint64_t(1) << B) - 1;
    // The coded rows of one block: columns X0.., planes or all samples.
    auto block = [&](int X0, int Plane) {
        std::vector<uint8_t> data;
        classlib::TMemoryStream lzw;
        void* state = nullptr;
        for (int y = 0; y < rows; ++y) {
            std::vector<uint64_t> samples;
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < perRow; ++c) {
                    const int channel = F.Planar ? Plane : c;
                    const bool inside = y < kFormHeight && X0 + x < kFormWidth;
                    // Samples of more than 32 bits (never read) are zeros.
                    const bool valued = inside && B <= 32;
                    samples.push_back(valued ? uint64_t(FormValue(F, X0 + x, y, channel)) & mask : 0);
                }
            if (F.Predictor)
                for (size_t i = samples.size() - 1; i >= size_t(perRow); --i)
                    samples[i] = (samples[i] - samples[i - size_t(perRow)]) & mask;
            std::vector<uint8_t> row;
            uint32_t bits = 0, pending = 0;
            for (uint64_t s : samples) {
                if (B < 8) {
                    pending = (pending << B) | uint32_t(s);
                    bits += uint32_t(B);
                    while (bits >= 8) {
                        row.push_back(uint8_t(pending >> (bits - 8)));
                        bits -= 8;
                    }
                } else {
                    for (int k = 0; k < B / 8; ++k)
                        row.push_back(uint8_t(s >> (F.BigEndian ? B - 8 - 8 * k : 8 * k)));
                }
            }
            if (bits > 0)
                row.push_back(uint8_t(pending << (8 - bits)));
            if (F.Compression == 5) {
                PxTIFFLZWCompress(row.data(), int32_t(row.size()), &lzw, state);
            } else if (F.Compression == 32773) {
                for (size_t at = 0; at < row.size(); at += 128) {  // literal runs
                    const size_t n = std::min<size_t>(128, row.size() - at);
                    data.push_back(uint8_t(n - 1));
                    data.insert(data.end(), row.begin() + long(at), row.begin() + long(at + n));
                }
            } else {
                data.insert(data.end(), row.begin(), row.end());
            }
        }
        if (F.Compression == 5) {
            PxTIFFLZWCompress(nullptr, 0, &lzw, state);
            data = testsupport::StreamBytes(lzw);
        } else if (F.Compression == 8) {
            data = classlib::ZCompress(data);
        }
        return data;
    };
    std::vector<std::vector<uint8_t>> blocks;
    for (int x0 = 0; x0 < kFormWidth; x0 += width)
        for (int p = 0; p < (F.Planar ? S : 1); ++p)
            blocks.push_back(block(x0, p));
    std::vector<TTiffEntry> entries = {
        {256, 4, {uint32_t(kFormWidth)}}, {257, 4, {uint32_t(kFormHeight)}},
        {258, 3, std::vector<uint32_t>(size_t(S), uint32_t(B))}, {259, 3, {uint32_t(F.Compression)}},
        {262, 3, {uint32_t(F.Photometric)}}, {277, 3, {uint32_t(S)}},
        {284, 3, {F.Planar ? 2u : 1u}}, {339, 3, std::vector<uint32_t>(size_t(S), uint32_t(F.SampleFormat))},
    };
    if (F.Predictor)
        entries.push_back({317, 3, {2}});
    if (F.Alpha)
        entries.push_back({338, 3, {2}});
    if (F.Photometric == 5)
        entries.push_back({332, 3, {1}});
    if (F.Photometric == 3) {  // a grey colour map
        TTiffEntry map{320, 3, {}};
        for (int k = 0; k < 3; ++k)
            for (uint32_t i = 0; i < (1u << B); ++i)
                map.Values.push_back(i * 65535 / ((1u << B) - 1));
        entries.push_back(map);
    }

    if (F.Tiled) {
        entries.push_back({322, 3, {uint32_t(kFormTile)}});
        entries.push_back({323, 3, {uint32_t(kFormTile)}});
        return WriteTiffPage(F.BigEndian, entries, blocks, 324, 325);
    }
    entries.push_back({278, 4, {uint32_t(kFormHeight)}});
    return WriteTiffPage(F.BigEndian, entries, blocks, 273, 279);
}

// Reads a page made here; its alpha mask, when it has one, into Mask.
bool ReadFormPage(const std::vector<uint8_t>& Bytes, bool Native, TPxBitmap& Bitmap, TPxReadFailure& Failure,
                  std::unique_ptr<TPxMask>& Mask)
{
    PxInstallTIFFLZWCodec();
    PxInstallColorConversion();
    classlib::TMemoryStream m;
    m.Write(Bytes.data(), int64_t(Bytes.size()));
    m.SetPosition(0);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    progress.Failure = &Failure;
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = Native;
    TPxMask* mask = nullptr;
    int32_t pages = 0;
    PxReadTIFF(&Bitmap, &m, pages, &params, progress, false, mask, true, false, false);
    Mask.reset(mask);
    return !aborting;
}

// Signed samples (and unsigned ones, for comparison) of every depth,
// photometric, coding and layout the decoder reads: each value shows at its
// place in the range of the format, the most negative one black (white
// where zero is white) and the largest white, never a negative value as a
// large positive one. The expected level is the value's place in the range
// in the bitmap's depth, within one level of rounding.
TEST(TiffReader, SignedSamplesOfEveryFormShowInTheOrderOfTheirValues)
{
    const TSampleForm forms[] = {
        // photometric, samples, bits, format, compression, predictor, tiled, planar, big-endian, native, alpha
        {1, 1, 8, 2, 1, false, false, false, false, false, false},
        {1, 1, 8, 2, 5, true, true, false, true, true, false},
        {0, 1, 8, 2, 8, true, false, false, false, false, false},
        {1, 1, 16, 2, 1, false, false, false, true, true, false},
        {1, 1, 16, 2, 8, true, true, false, false, false, false},
        {0, 1, 16, 2, 5, true, false, false, true, true, false},
        {1, 1, 16, 1, 5, true, false, false, true, true, false},  // unsigned, the same way
        {1, 1, 4, 2, 32773, false, false, false, false, false, false},
        {1, 1, 2, 2, 1, false, true, false, true, false, false},
        {1, 1, 5, 2, 1, false, false, false, false, false, false},
        {1, 1, 7, 2, 5, false, false, false, false, false, false},
        {1, 1, 1, 2, 1, false, false, false, false, false, false},
        {0, 1, 1, 2, 32773, false, false, false, true, false, false},
        {1, 2, 8, 2, 5, true, false, false, false, false, true},
        {2, 3, 8, 2, 1, false, false, false, false, false, false},
        {2, 3, 8, 2, 5, true, true, false, true, false, false},
        {2, 3, 8, 2, 8, true, false, true, false, false, false},
        {2, 4, 8, 2, 8, false, true, false, false, false, true},
        {2, 3, 8, 1, 8, true, false, true, false, false, false},  // unsigned, the same way
        {2, 3, 16, 2, 5, true, false, false, true, true, false},
        {2, 3, 16, 2, 1, false, true, false, false, false, false},
        {2, 3, 16, 2, 1, false, false, true, true, true, false},
        {5, 4, 8, 2, 1, false, false, false, false, true, false},
        {5, 4, 16, 2, 8, true, false, false, true, true, false},
    };
    for (const TSampleForm& f : forms) {
        SCOPED_TRACE(testing::Message() << "photometric " << f.Photometric << ", " << f.Samples << " x " << f.Bits
                                        << " bits, format " << f.SampleFormat << ", compression " << f.Compression
                                        << (f.Predictor ? " with predictor" : "") << (f.Tiled ? ", tiles" : ", strips")
                                        << (f.Planar ? ", planes" : "") << (f.BigEndian ? ", MM" : ", II")
                                        << (f.Native ? ", native" : ""));
        TPxBitmap b;
        TPxReadFailure why = TPxReadFailure::None;
        std::unique_ptr<TPxMask> mask;
        ASSERT_TRUE(ReadFormPage(FormPage(f), f.Native, b, why, mask)) << int(why);
        ASSERT_EQ(b.GetWidth(), kFormWidth);
        ASSERT_EQ(b.GetHeight(), kFormHeight);
        const TPxPixelFormat format = b.GetPixelFormat();
        const bool deep = format == px16g || format == pxRGB48;
        const double top = deep ? 65535 : 255;
        const double low = f.SampleFormat == 2 ? -std::ldexp(1.0, f.Bits - 1) : 0;
        // The level of sample C, inverted where zero is white.
        auto expected = [&](int x, int y, int C) {
            const double level = (double(FormValue(f, x, y, C)) - low) / (std::ldexp(1.0, f.Bits) - 1) * top;
            return f.Photometric == 0 ? top - level : level;
        };
        int worst = 0;
        for (int y = 0; y < kFormHeight; ++y)
            for (int x = 0; x < kFormWidth; ++x) {
                int got[4] = {};
                int channels = f.Photometric == 5 ? 4 : f.Photometric == 2 ? 3 : 1;
                if (format == px16g) {
                    got[0] = b.GetPixelGray16(x, y);
                } else if (format == pxRGB48) {
                    const TPxRGB48 p = b.GetPixelRGB48(x, y);
                    got[0] = p.r, got[1] = p.g, got[2] = p.b;
                } else if (format == pxCMYK) {
                    const TPxCMYK p = b.GetPixelCMYK(x, y);  // inks stored inverted
                    got[0] = 255 - p.c, got[1] = 255 - p.m, got[2] = 255 - p.y, got[3] = 255 - p.k;
                } else {
                    const TPxRGB p = b.GetPixelAsRGB(x, y);
                    got[0] = p.r, got[1] = p.g, got[2] = p.b;
                    if (channels == 1)
                        got[0] = p.g;
                }
                for (int c = 0; c < channels; ++c)
                    worst = std::max(worst, int(std::abs(got[c] - expected(x, y, c))));
                if (f.Alpha) {
                    ASSERT_NE(mask, nullptr);
                    const int a = mask->GetPixel(x, y);
                    worst = std::max(worst, int(std::abs(a - (double(FormValue(f, x, y, f.Samples - 1)) - low) /
                                                                 (std::ldexp(1.0, f.Bits) - 1) * 255)));
                }
            }
        EXPECT_LE(worst, 1);
    }
}

// Samples the decoder has no reading for are refused as unsupported before
// any pixel is placed: floating point of every size, signed and unsigned
// integers of 32 bits, the undefined format, samples of differing formats,
// and signed samples where a sample is no level (palette indices, YCbCr,
// CIELab, 5:5:5 words, JPEG data of either style).
TEST(TiffReader, SampleFormatsWithoutAReadingAreRefused)
{
    struct TCase {
        const char* Name;
        TSampleForm Form;
        std::vector<uint32_t> Formats;  // tag 339 when not one per sample
    };
    const TCase cases[] = {
        {"16-bit float", {1, 1, 16, 3, 1, false, false, false, false, false, false}, {}},
        {"32-bit float", {1, 1, 32, 3, 1, false, false, false, false, false, false}, {}},
        {"64-bit float", {1, 1, 64, 3, 1, false, false, false, false, false, false}, {}},
        {"32-bit float RGB in tiles", {2, 3, 32, 3, 8, false, true, false, false, false, false}, {}},
        {"32-bit signed", {1, 1, 32, 2, 1, false, false, false, false, false, false}, {}},
        {"32-bit unsigned", {1, 1, 32, 1, 1, false, false, false, false, false, false}, {}},
        {"undefined format", {1, 1, 8, 4, 1, false, false, false, false, false, false}, {}},
        {"signed red, unsigned green and blue", {2, 3, 8, 2, 1, false, false, false, false, false, false}, {2, 1, 1}},
        {"signed palette indices", {3, 1, 8, 2, 1, false, false, false, false, false, false}, {}},
        {"signed YCbCr", {6, 3, 8, 2, 1, false, false, false, false, false, false}, {}},
        {"signed CIELab", {8, 3, 8, 2, 1, false, false, false, false, false, false}, {}},
        {"signed 5:5:5 words", {2, 1, 16, 2, 1, false, false, false, false, false, false}, {}},
        {"signed JPEG", {2, 3, 8, 2, 7, false, false, false, false, false, false}, {}},
        {"float old-style JPEG", {2, 3, 8, 3, 6, false, false, false, false, false, false}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> page = FormPage(c.Form);
        // Formats of their own for the samples, in the tag's values.
        for (size_t k = 0; k < c.Formats.size(); ++k) {
            const size_t entries = page[8] | (page[9] << 8);
            for (size_t i = 0; i < entries; ++i) {
                uint8_t* e = page.data() + 10 + 12 * i;
                if ((e[0] | (e[1] << 8)) == 339) {
                    uint8_t* v = page.data() + (e[8] | (e[9] << 8) | (e[10] << 16) | (size_t(e[11]) << 24));
                    v[2 * k] = uint8_t(c.Formats[k]);
                }
            }
        }
        TPxBitmap b(3, 3, px24RGB);
        TPxReadFailure why = TPxReadFailure::None;
        std::unique_ptr<TPxMask> mask;
        EXPECT_FALSE(ReadFormPage(page, false, b, why, mask));
        EXPECT_EQ(why, TPxReadFailure::Unsupported);
        EXPECT_EQ(b.GetWidth(), 3);  // no page allocated, no row decoded
    }
}

}  // namespace

// A CMYK page of JPEG strips written by another program (a red band above
// a blue one): the stream holds ink amounts, as the page's other codings
// do, and reads as the colours that program drew, into RGB rows and into a
// native CMYK bitmap alike. The toolkit's own such page reads back the same.
namespace {

// Where the value of Tag lies in the first directory of a TIFF file of
// either byte order (0 when the tag is not there).
size_t TagValueAt(const std::vector<uint8_t>& F, uint16_t Tag)
{
    const bool be = F.size() > 8 && F[0] == 'M';
    auto u16 = [&](size_t at) { return size_t(be ? (F[at] << 8) | F[at + 1] : F[at] | (F[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return be ? (u16(at) << 16) | u16(at + 2) : u16(at) | (u16(at + 2) << 16); };
    const size_t ifd = u32(4);
    for (size_t i = 0, n = ifd + 2 <= F.size() ? u16(ifd) : 0; i < n && ifd + 14 + 12 * i <= F.size(); ++i)
        if (u16(ifd + 2 + 12 * i) == Tag)
            return ifd + 2 + 12 * i + 8;
    return 0;
}

// The photometric of the first page (-1 without the tag).
int PhotometricOf(const std::vector<uint8_t>& F)
{
    const size_t at = TagValueAt(F, 262);
    return at == 0 ? -1 : F[0] == 'M' ? (F[at] << 8) | F[at + 1] : F[at] | (F[at + 1] << 8);
}

// Reads the first page of File into Back, in the bitmap's own pixel format
// when Native, keeping LoadMaxSide (0: the whole page); true when the
// aborting flag stayed clear.
bool ReadPageBytes(const std::vector<uint8_t>& File, TPxBitmap& Back, bool Native = false, int LoadMaxSide = 0)
{
    classlib::TMemoryStream m;
    testsupport::SetBytes(m, File);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = Native;
    params.LoadMaxSide = LoadMaxSide;
    int32_t pages = 0;
    TPxMask* mask = nullptr;
    PxReadTIFF(&Back, &m, pages, &params, progress, false, mask, true, false, false);
    delete mask;
    return !aborting;
}

// Peak working set of the process, in bytes.
size_t PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c) ? c.PeakWorkingSetSize : 0;
}

}  // namespace

TEST(TiffReader, CmykJpegStripsHoldInkAmounts)
{
    // The toolkit takes CMYK through its press profile, duller than a
    // plain inversion: the band's colour must lead clearly.
    auto red = [](const TPxRGB& c) { return c.r > c.g + 80 && c.r > c.b + 80; };
    auto blue = [](const TPxRGB& c) { return c.b > c.r + 40 && c.b > c.g + 40; };
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "RGB rows");
        TPxBitmap b;
        TIOParamsVals params(nullptr);
        params.NativePixelFormat = native;
        ASSERT_FALSE(ReadFixture("cmyk-jpeg-strips-written-elsewhere.tif", b, params).Aborted);
        ASSERT_EQ(b.GetPixelFormat(), native ? pxCMYK : px24RGB);
        EXPECT_TRUE(red(b.GetPixelAsRGB(5, 3)));
        EXPECT_TRUE(blue(b.GetPixelAsRGB(5, 20)));
        if (!native)
            continue;
        classlib::TMemoryStream m;
        TIOParamsVals out(nullptr);
        out.SamplesPerPixel = 4;
        out.BitsPerSample = 8;
        out.TIFFPhotometric = 5;
        out.TIFFCompression = 7;
        out.TIFFJPEGColorSpace = 3;  // CMYK: the strips hold ink amounts
        out.TIFFJPEGQuality = 95;
        bool aborting = false;
        TPxIOProgressInfo info;
        info.Aborting = &aborting;
        PxWriteTIFF(&m, false, &b, info, out);
        ASSERT_FALSE(aborting);
        ASSERT_EQ(PhotometricOf(testsupport::StreamBytes(m)), 5);
        m.SetPosition(0);
        TPxBitmap back;
        TIOParamsVals backParams(nullptr);
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        int32_t pages = 0;
        TPxMask* mask = nullptr;
        PxReadTIFF(&back, &m, pages, &backParams, progress, false, mask, true, false, false);
        delete mask;
        ASSERT_FALSE(aborting);
        EXPECT_TRUE(red(back.GetPixelAsRGB(5, 3)));
        EXPECT_TRUE(blue(back.GetPixelAsRGB(5, 20)));
    }
}

// A page of JPEG data in every layout the writer makes (grey, RGB, YCbCr,
// ink amounts), in both styles (a JPEG stream per strip, and the old style
// of one stream after the page's tables), reads back as it was written: the
// light rows light, the dark rows dark, the red band red where the page
// keeps colour. The JPEG data inside the page are decoded whole also when
// the load keeps a smaller side. A WhiteIsZero page of JPEG data (a written
// grey page whose photometric is turned to 0) reads as the negative of the
// same data read as BlackIsZero.
TEST(TiffReader, JpegPagesReadBackAsWritten)
{
    TTiffCodecs codecs;
    TPxBitmap source;
    ASSERT_TRUE(source.Allocate(48, 32, px24RGB));
    const TPxRGB white{250, 250, 250}, red{30, 30, 220}, black{15, 15, 15};  // blue, green, red
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            source.SetPixelRGB(x, y, y < 10 ? white : y < 20 ? red : black);
    auto luma = [](const TPxRGB& c) { return (c.r * 30 + c.g * 59 + c.b * 11) / 100; };
    auto read = [](const std::vector<uint8_t>& File, TPxBitmap& Back) {
        // JPEG data fill the page whole whatever side the load keeps; a page
        // the writer stores plain (it has no JPEG coder for it) is read
        // whole here, as a load that keeps a smaller side reduces its rows.
        const size_t at = TagValueAt(File, 259);
        const int compression =
            at == 0 ? 1 : File[0] == 'M' ? (File[at] << 8) | File[at + 1] : File[at] | (File[at + 1] << 8);
        return ReadPageBytes(File, Back, false, compression == 6 || compression == 7 ? 4 : 0);
    };
    struct TLayout {
        const char* Name;
        uint8_t JPEGColorSpace, Photometric;
        int32_t Samples;
        bool Colour;
    };
    const TLayout layouts[] = {{"grey", 1, 1, 1, false},
                               {"RGB", 0, 2, 3, true},
                               {"YCbCr", 2, 6, 3, true},
                               {"ink amounts", 3, 5, 4, true}};
    for (const uint8_t style : {uint8_t(7), uint8_t(6)}) {
        for (const TLayout& l : layouts) {
            SCOPED_TRACE(testing::Message() << l.Name << (style == 6 ? ", old style" : ", a stream per strip"));
            classlib::TMemoryStream m;
            TIOParamsVals out(nullptr);
            out.TIFFCompression = style;
            out.TIFFJPEGColorSpace = l.JPEGColorSpace;
            out.TIFFPhotometric = l.Photometric;
            out.SamplesPerPixel = l.Samples;
            out.BitsPerSample = 8;
            out.TIFFJPEGQuality = 95;
            bool aborting = false;
            TPxIOProgressInfo info;
            info.Aborting = &aborting;
            TPxBitmap copy;
            if (l.Colour) {
                copy.Assign(&source);
            } else {
                // A grey page is written from grey pixels: the rows' levels.
                ASSERT_TRUE(copy.Allocate(48, 32, px8g));
                for (int y = 0; y < 32; ++y)
                    std::memset(copy.GetScanline(y), y < 10 ? 250 : y < 20 ? 80 : 15, 48);
            }
            PxWriteTIFF(&m, false, &copy, info, out);
            ASSERT_FALSE(aborting);
            const std::vector<uint8_t> file = testsupport::StreamBytes(m);
            ASSERT_EQ(PhotometricOf(file), l.Photometric);
            TPxBitmap back;
            ASSERT_TRUE(read(file, back));
            ASSERT_EQ(back.GetWidth(), 48);
            ASSERT_EQ(back.GetHeight(), 32);
            const TPxRGB light = back.GetPixelAsRGB(20, 4), band = back.GetPixelAsRGB(20, 15),
                         dark = back.GetPixelAsRGB(20, 27);
            EXPECT_GT(luma(light), 200);
            EXPECT_LT(luma(dark), 60);
            if (l.Colour)
                EXPECT_TRUE(band.r > band.g + 80 && band.r > band.b + 80);
            else
                EXPECT_NEAR(luma(band), 80, 12);
            if (l.Photometric != 1)
                continue;
            std::vector<uint8_t> whiteIsZero = file;
            whiteIsZero[TagValueAt(file, 262)] = 0;
            whiteIsZero[TagValueAt(file, 262) + 1] = 0;
            TPxBitmap negative;
            ASSERT_TRUE(read(whiteIsZero, negative));
            ASSERT_EQ(negative.GetWidth(), 48);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 48; ++x) {
                    const TPxRGB a = back.GetPixelAsRGB(x, y), n = negative.GetPixelAsRGB(x, y);
                    ASSERT_EQ(n, (TPxRGB{uint8_t(255 - a.b), uint8_t(255 - a.g), uint8_t(255 - a.r)}))
                        << x << "," << y;
                }
        }
    }
}

// An old-style JPEG page (compression 6) of one sample marked WhiteIsZero,
// made here around a grey JPEG stream the JPEG library wrote (the writer
// stores such a page uncompressed): read, it is the exact negative of the
// same page marked BlackIsZero.
TEST(TiffReader, OldStyleJpegWhiteIsZeroPageIsTurnedOver)
{
    TTiffCodecs codecs;
    TPxBitmap grey;
    ASSERT_TRUE(grey.Allocate(48, 32, px8g));
    for (int y = 0; y < 32; ++y)
        std::memset(grey.GetScanline(y), y < 10 ? 250 : y < 20 ? 80 : 15, 48);
    classlib::TMemoryStream jpegStream;
    {
        TIOParamsVals params(nullptr);
        params.JPEGColorSpace = 1;
        bool aborting = false;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        PxWriteJPEG(&jpegStream, &grey, params, progress);
        ASSERT_FALSE(aborting);
    }
    const std::vector<uint8_t> jpeg = testsupport::StreamBytes(jpegStream);
    // Little-endian, one page: the stream is the page's one strip and its
    // interchange format alike.
    auto page = [&jpeg](uint16_t Photometric) {
        const uint32_t data = 8 + 2 + 11 * 12 + 4, length = uint32_t(jpeg.size());
        const struct {
            uint16_t Tag, Type;
            uint32_t Value;
        } entries[] = {{256, 3, 48}, {257, 3, 32},    {258, 3, 8},      {259, 3, 6},    {262, 3, Photometric},
                       {273, 4, data}, {277, 3, 1},  {278, 3, 32},     {279, 4, length}, {513, 4, data},
                       {514, 4, length}};
        std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0, 11, 0};
        auto put = [&f](uint32_t Value, int Bytes) {
            for (int i = 0; i < Bytes; ++i)
                f.push_back(uint8_t(Value >> (8 * i)));
        };
        for (const auto& e : entries) {
            put(e.Tag, 2);
            put(e.Type, 2);
            put(1, 4);
            put(e.Value, 4);
        }
        put(0, 4);
        f.insert(f.end(), jpeg.begin(), jpeg.end());
        return f;
    };
    TPxBitmap positive, negative;
    ASSERT_TRUE(ReadPageBytes(page(1), positive));
    ASSERT_TRUE(ReadPageBytes(page(0), negative));
    ASSERT_EQ(positive.GetWidth(), 48);
    ASSERT_EQ(negative.GetWidth(), 48);
    ASSERT_EQ(negative.GetHeight(), 32);
    EXPECT_NEAR(positive.GetPixelAsRGB(20, 4).g, 250, 8);
    EXPECT_NEAR(positive.GetPixelAsRGB(20, 27).g, 15, 8);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            const TPxRGB a = positive.GetPixelAsRGB(x, y), n = negative.GetPixelAsRGB(x, y);
            wrong += n != TPxRGB{uint8_t(255 - a.b), uint8_t(255 - a.g), uint8_t(255 - a.r)};
        }
    EXPECT_EQ(wrong, 0);
}

// The writer stores a one-sample page uncompressed, so the round trip
// above turns over plain rows only: JPEG strips marked WhiteIsZero come from
// another tool's page. Read as WhiteIsZero they are the exact negative of
// the same data read as BlackIsZero, whole or reduced while decoded, grey
// or as colour.
TEST(TiffReader, WhiteIsZeroJpegStripsAreTurnedOver)
{
    TTiffCodecs codecs;
    const std::vector<uint8_t> file = LoadBytes("gray8-jpeg-miniswhite.tif");
    ASSERT_EQ(PhotometricOf(file), 0);
    std::vector<uint8_t> blackIsZero = file;
    blackIsZero[TagValueAt(file, 262)] = 1;
    for (const bool native : {true, false})
        for (const int maxSide : {0, 8}) {
            SCOPED_TRACE(testing::Message() << (native ? "grey" : "colour") << ", side " << maxSide);
            TPxBitmap negative, positive;
            ASSERT_TRUE(ReadPageBytes(file, negative, native, maxSide));
            ASSERT_TRUE(ReadPageBytes(blackIsZero, positive, native, maxSide));
            ASSERT_EQ(negative.GetWidth(), positive.GetWidth());
            ASSERT_EQ(negative.GetHeight(), positive.GetHeight());
            ASSERT_GT(negative.GetWidth(), 0);
            int levels = 0;  // distinct levels met: the page is no flat grey
            std::vector<bool> seen(256);
            for (int y = 0; y < negative.GetHeight(); ++y)
                for (int x = 0; x < negative.GetWidth(); ++x) {
                    const TPxRGB n = negative.GetPixelAsRGB(x, y), p = positive.GetPixelAsRGB(x, y);
                    ASSERT_EQ(n, (TPxRGB{uint8_t(255 - p.b), uint8_t(255 - p.g), uint8_t(255 - p.r)}))
                        << x << "," << y;
                    levels += seen[n.r] ? 0 : 1;
                    seen[n.r] = true;
                }
            EXPECT_GT(levels, 4);
        }
}

// A Deflate strip is inflated a row at a time into the page: a 12000 x
// 12000 grey page of one strip (144 MB of samples) takes no second copy of
// its samples beside the page. The strip is coded here row by row, so that
// making it takes no memory of the page's size.
TEST(TiffReader, DeflateStripIsNotInflatedWholeBesideThePage)
{
    TTiffCodecs codecs;
    const int side = 12000;
    std::vector<uint8_t> coded;
    {
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
        std::vector<uint8_t> row(size_t(side), 0), chunk(size_t(1) << 16);
        for (int y = 0; y <= side; ++y) {
            for (int x = 0; x < side && y < side; ++x)
                row[size_t(x)] = uint8_t(7 * x + 3 * y);
            z.next_in = row.data();
            z.avail_in = y < side ? uInt(side) : 0;
            int rc = Z_OK;
            do {
                z.next_out = chunk.data();
                z.avail_out = uInt(chunk.size());
                rc = deflate(&z, y < side ? Z_NO_FLUSH : Z_FINISH);
                coded.insert(coded.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
            } while (z.avail_out == 0 || (y == side && rc != Z_STREAM_END));
        }
        deflateEnd(&z);
    }
    classlib::TMemoryStream m;
    testsupport::SetBytes(m, GreyPageOf(side, side, false, side, 8, {coded}));
    coded = {};
    const size_t before = PeakWorkingSet();
    TPxBitmap b;
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = true;  // one byte a pixel, as the strip's samples
    int32_t pages = 0;
    TPxMask* mask = nullptr;
    PxReadTIFF(&b, &m, pages, &params, progress, false, mask, true, false, false);
    delete mask;
    const size_t after = PeakWorkingSet();
    ASSERT_FALSE(aborting);
    ASSERT_EQ(b.GetPixelFormat(), px8g);
    ASSERT_EQ(b.GetWidth(), side);
    for (const int y : {0, 1, side / 2, side - 1})
        for (const int x : {0, 5, side - 1})
            ASSERT_EQ(b.GetPixelGray8(x, y), uint8_t(7 * x + 3 * y)) << x << "," << y;
    const size_t page = size_t(side) * side;
    EXPECT_LT(after - before, page + page / 3);
}
