// BMP reader and writer: decodes of files written (or decoded) by
// ImageMagick (tests/fixtures/io/bmp/make_fixtures.sh), hand-made headers and
// damaged data, the run-length coders, and write-then-read round trips with
// the header fields the writer emits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/formats/bmp/BmpReader.h"
#include "imaging/io/formats/bmp/BmpWriter.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxConvert.h"
#include "support/StreamBytes.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

using testsupport::StreamBytes;

// Every fixture name in this file is looked up under the io\bmp fixture directory, so callers pass
// bare names such as "rgb24.bmp".
std::vector<uint8_t> FixtureBytes(const std::string& Name) { return testsupport::FixtureBytes(L"io\\bmp", Name); }

// Loads Bytes into the caller's stream and hands back its address, so the stream outlives the call
// that reads from it.
classlib::TMemoryStream* StreamOf(classlib::TMemoryStream& m, const std::vector<uint8_t>& Bytes)
{
    // Clearing first means a reused stream never keeps bytes from an earlier, longer fixture after
    // the new data.
    m.SetSize(0);
    // An empty vector writes nothing and leaves a zero-length stream, which is the "empty" case of
    // the damaged-file test.
    if (!Bytes.empty())
        m.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    // The reader starts at the current position, so the stream is rewound to the 'B' it has just
    // written.
    m.SetPosition(0);
    return &m;
}

// The outcome of one read. Aborted copies the reader's aborting flag, Mask is filled only when
// alpha is kept and found, and Percents records every value the progress handler was given, in
// order.
struct TRead {
    bool Aborted = false;
    TPxReadFailure Failure = TPxReadFailure::None;  // the reason, or the warning when not aborted
    std::unique_ptr<TPxMask> Mask;
    std::vector<int> Percents;
};

// Points the progress record at a local aborting flag, at r.Failure and at a handler that appends
// to r.Percents, then decodes from a fresh memory stream. By default IgnoreAlpha is true, so tests
// that want a mask pass false.
TRead ReadBytes(const std::vector<uint8_t>& Bytes, TPxBitmap& Bitmap, TIOParamsVals& Params, bool IgnoreAlpha = true,
                bool Preview = false, bool NoFileHeader = false)
{
    TRead r;
    classlib::TMemoryStream m;
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    progress.Failure = &r.Failure;
    // The context pointer given to FromFunction comes back as c, so each progress call pushes its
    // percent onto r.Percents.
    progress.Handler = TPxProgressEvent::FromFunction(
        [](void* c, classlib::TObject*, int per) { static_cast<std::vector<int>*>(c)->push_back(per); }, &r.Percents);
    PxReadBMP(StreamOf(m, Bytes), &Bitmap, 0, Params, progress, Preview, NoFileHeader, r.Mask, IgnoreAlpha);
    // The aborting flag is the only sign of failure the reader leaves; r.Failure carries the
    // reason, or a warning when the read did not abort.
    r.Aborted = aborting;
    return r;
}

// Little-endian read of four bytes. The top byte is cast to uint32_t before the 24-bit shift so
// the int promotion cannot push a bit into the sign.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at)
{
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

// Appends the low 16 bits low byte first; higher bits of v are dropped by the casts.
void Add16(std::vector<uint8_t>& d, uint32_t v)
{
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}
// Two 16-bit halves, low first, so 0x01020304 is stored as 04 03 02 01.
void Add32(std::vector<uint8_t>& d, uint32_t v)
{
    Add16(d, v & 0xFFFF);
    Add16(d, v >> 16);
}

// A BMP file with a 40-byte info header (or HeaderSize bytes, the rest
// zero), the table bytes and the pixel bytes.
std::vector<uint8_t> MakeBmp(int32_t Width, int32_t Height, int Bits, uint32_t Compression,
                             const std::vector<uint8_t>& Table, const std::vector<uint8_t>& Pixels,
                             uint32_t ColorsUsed = 0, int32_t Ppm = 0, uint32_t HeaderSize = 40)
{
    // Info header fields in file order: size, width, height, planes (1), bits, compression,
    // image-data size (the pixel byte count), horizontal and vertical pixels per metre, colours
    // used and colours important (0).
    std::vector<uint8_t> h;
    Add32(h, HeaderSize);
    Add32(h, static_cast<uint32_t>(Width));
    Add32(h, static_cast<uint32_t>(Height));
    Add16(h, 1);
    Add16(h, static_cast<uint32_t>(Bits));
    Add32(h, Compression);
    Add32(h, static_cast<uint32_t>(Pixels.size()));
    Add32(h, static_cast<uint32_t>(Ppm));
    Add32(h, static_cast<uint32_t>(Ppm));
    Add32(h, ColorsUsed);
    Add32(h, 0);
    // A larger HeaderSize pads with zeros, as for the 108-byte case; a smaller one would cut
    // fields from the end.
    h.resize(HeaderSize, 0);
    // The pixel offset is the 14-byte file header plus the info header plus the table; for
    // example, 40 + 8 table bytes gives 62.
    const uint32_t offset = static_cast<uint32_t>(14 + h.size() + Table.size());
    std::vector<uint8_t> f{'B', 'M'};
    // File-size field: the pixel offset plus the pixel bytes, which equals the vector's final
    // length.
    Add32(f, static_cast<uint32_t>(offset + Pixels.size()));
    Add32(f, 0);
    Add32(f, offset);
    f.insert(f.end(), h.begin(), h.end());
    f.insert(f.end(), Table.begin(), Table.end());
    f.insert(f.end(), Pixels.begin(), Pixels.end());
    return f;
}

// The pixels of the bitmap as red, green, blue bytes, top row first.
std::vector<uint8_t> RGBBytes(TPxBitmap& b)
{
    // Three bytes per pixel, red first, row by row from the top, which is the layout of the .rgb
    // fixtures compared against it.
    std::vector<uint8_t> out;
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            const TPxRGB c = b.GetPixelAsRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

// A 24-bit test picture whose channels change with x and y; for example, pixel (2, 1) gets red 60,
// green 40 and a third value of 27. Products of 256 and above wrap through the uint8_t casts.
std::unique_ptr<TPxBitmap> Picture(int w, int h)
{
    auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixelRGB(x, y, TPxRGB{static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 40),
                                        static_cast<uint8_t>((x * 7 + y * 13) % 256)});
    return b;
}

}  // namespace

// Each fixture is read with NativePixelFormat on and off, and the bitmap format, the reported
// parameters and the decoded colours are checked.
TEST(BmpReaderTest, DecodesFilesOfOtherWritersLikeImageMagick)
{
    struct TCase {
        const char* File;
        const char* Expected;  // ImageMagick's decode, 8-bit samples
        bool Native;
        TPxPixelFormat Format;
        int Version, Compression, BitsPerSample, SamplesPerPixel;
        uint8_t Keep;  // bits of each sample compared (16-bit files keep the top ones)
    };
    // Palette files come back as px8p only when native and as px24RGB otherwise. BMPCompression
    // reads back as 1 for both RLE8 and RLE4 files, so it flags run-length coding in general, not
    // the file's compression code.
    const TCase cases[] = {
        {"rgb24.bmp", "rgb24.rgb", false, px24RGB, 1, 0, 8, 3, 0xFF},
        {"core24.bmp", "core24.rgb", false, px24RGB, 2, 0, 8, 3, 0xFF},
        {"topdown24.bmp", "topdown24.rgb", false, px24RGB, 1, 0, 8, 3, 0xFF},
        {"pal4.bmp", "pal4.rgb", false, px24RGB, 1, 0, 4, 1, 0xFF},
        {"pal4.bmp", "pal4.rgb", true, px8p, 1, 0, 4, 1, 0xFF},
        {"pal8.bmp", "pal8.rgb", false, px24RGB, 1, 0, 8, 1, 0xFF},
        {"pal8.bmp", "pal8.rgb", true, px8p, 1, 0, 8, 1, 0xFF},
        {"rle8.bmp", "rle8.rgb", false, px24RGB, 1, 1, 8, 1, 0xFF},
        {"rle8.bmp", "rle8.rgb", true, px8p, 1, 1, 8, 1, 0xFF},
        {"rle8delta.bmp", "rle8delta.rgb", false, px24RGB, 1, 1, 8, 1, 0xFF},
        {"rle8delta.bmp", "rle8delta.rgb", true, px8p, 1, 1, 8, 1, 0xFF},
        {"rle4.bmp", "rle4.rgb", false, px24RGB, 1, 1, 4, 1, 0xFF},
        {"rle4.bmp", "rle4.rgb", true, px8p, 1, 1, 4, 1, 0xFF},
        {"rgb565.bmp", "rgb565.rgb", false, px24RGB, 0, 0, 5, 3, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.File) + (c.Native ? " native" : ""));
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.NativePixelFormat = c.Native;
        // Preset to a value no case expects, so each check on BMPCompression proves the reader
        // overwrote it.
        p.BMPCompression = 7;
        TRead r = ReadBytes(FixtureBytes(c.File), b, p);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(b.GetPixelFormat(), c.Format);
        EXPECT_EQ(p.BMPVersion, c.Version);
        EXPECT_EQ(p.BMPCompression, c.Compression);
        EXPECT_EQ(p.BitsPerSample, c.BitsPerSample);
        EXPECT_EQ(p.SamplesPerPixel, c.SamplesPerPixel);
        EXPECT_EQ(p.Width, b.GetWidth());
        EXPECT_EQ(p.Height, b.GetHeight());
        EXPECT_GT(p.Height, 0);
        const std::vector<uint8_t> expected = FixtureBytes(c.Expected);
        // The size is asserted first, so a wrong width or height stops the case instead of
        // producing a long vector mismatch.
        ASSERT_EQ(expected.size(), static_cast<size_t>(3 * b.GetWidth() * b.GetHeight()));
        std::vector<uint8_t> got = RGBBytes(b);
        if (c.Keep == 0) {
            // Red and blue keep their top 5 bits, green its top 6 (565).
            std::vector<uint8_t> want = expected;
            // The reader places each 565 field in the top bits and leaves the low bits zero (a
            // 5-bit 31 becomes 248), so the full 8-bit reference values are masked to compare:
            // 0xFC for green at i % 3 == 1, 0xF8 for red and blue.
            for (size_t i = 0; i < want.size(); ++i)
                want[i] &= (i % 3 == 1) ? 0xFC : 0xF8;
            EXPECT_EQ(got, want);
        } else {
            EXPECT_EQ(got, expected);
        }
        // None of these files carries alpha, so no mask may be produced.
        EXPECT_FALSE(r.Mask);
        if (c.Native) {
            // A native palette image reserves 16 entries for a 4-bit file and 256 for an 8-bit
            // one.
            EXPECT_EQ(b.PaletteCapacity, c.BitsPerSample == 4 ? 16 : 256);
        }
    }
}

TEST(BmpReaderTest, FileHeldImagesDecodeLikeMemoryImages)
{
    // Rows of file-held images are reached one at a time: row loops, the
    // run-length decoders (with deltas) and the alpha mask must not depend
    // on several rows being mapped at once.
    struct TCase {
        const char* File;
        bool Native;
    };
    for (const TCase& c : {TCase{"rle8delta.bmp", true}, TCase{"rle4.bmp", false}, TCase{"topdown24.bmp", false},
                           TCase{"pal8.bmp", true}, TCase{"rgba32.bmp", false}}) {
        SCOPED_TRACE(c.File);
        TPxBitmap mem;
        TIOParamsVals p1(nullptr);
        p1.NativePixelFormat = c.Native;
        // IgnoreAlpha is false in both reads so that rgba32.bmp's mask takes part in the
        // comparison.
        TRead r1 = ReadBytes(FixtureBytes(c.File), mem, p1, false);
        ASSERT_FALSE(r1.Aborted);
        TPxBitmap file;
        file.FileThreshold = 1;
        TIOParamsVals p2(nullptr);
        p2.NativePixelFormat = c.Native;
        TRead r2 = ReadBytes(FixtureBytes(c.File), file, p2, false);
        ASSERT_FALSE(r2.Aborted);
        ASSERT_EQ(file.GetLocation(), pxFile);
        EXPECT_EQ(RGBBytes(file), RGBBytes(mem));
        // Both reads must agree on whether a mask exists before their bytes can be compared.
        ASSERT_EQ(static_cast<bool>(r1.Mask), static_cast<bool>(r2.Mask));
        if (r1.Mask) {
            // RowLen * Height covers the whole mask buffer, so the comparison includes any row
            // padding.
            EXPECT_EQ(std::memcmp(r1.Mask->GetBits(), r2.Mask->GetBits(),
                                  static_cast<size_t>(r1.Mask->RowLen * r1.Mask->Height)),
                      0);
        }

        // And written back from the file-held image.
        TIOParamsVals w(nullptr);
        // Palette images are written with one sample per pixel and the rest with three, with
        // run-length coding requested, reading the rows back out of file-held storage.
        w.SamplesPerPixel = c.Native ? 1 : 3;
        w.BMPCompression = 1;
        classlib::TMemoryStream m;
        bool aborting = false;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        PxWriteBMP(&m, &file, w, false, progress);
        ASSERT_FALSE(aborting);
        TPxBitmap back;
        TIOParamsVals q(nullptr);
        ASSERT_FALSE(ReadBytes(StreamBytes(m), back, q).Aborted);
        // The reference is the in-memory decode, so the write path from file-held rows is checked
        // against an image that never used file storage.
        EXPECT_EQ(RGBBytes(back), RGBBytes(mem));
    }
}

TEST(BmpReaderTest, OneBitBlackAndWhiteFilesKeepOneAsWhite)
{
    // mono.bmp has the table black, white; whiteblack1.bmp is the same
    // picture with the table swapped and every bit inverted.
    const std::vector<uint8_t> expected = FixtureBytes("mono.gray");
    for (const char* name : {"mono.bmp", "whiteblack1.bmp"}) {
        SCOPED_TRACE(name);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        ASSERT_FALSE(ReadBytes(FixtureBytes(name), b, p).Aborted);
        // Both files must come out as px1g with a bit value of 1 meaning white, so for
        // whiteblack1.bmp the reader has to account for the swapped table.
        ASSERT_EQ(b.GetPixelFormat(), px1g);
        ASSERT_EQ(expected.size(), static_cast<size_t>(b.GetWidth() * b.GetHeight()));
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x)
                EXPECT_EQ(b.GetPixelAsRGB(x, y).r, expected[y * b.GetWidth() + x]) << x << "," << y;
        // ColorMapCount reports the two table entries even though the image has no palette format.
        EXPECT_EQ(p.ColorMapCount, 2);
    }
}

TEST(BmpReaderTest, FilesDecodeLikeOtherDecodersShowThem)
{
    // 1-bit tables other than black and white keep their colours (as a
    // palette image with NativePixelFormat); a run-length file whose
    // file-size field lies below the pixel offset decodes to its end code;
    // one cut short of both size fields keeps the row its codes reach, with
    // the warning; one of the end code alone is a whole picture of index 0.
    struct TCase {
        const char* Name;
        bool Native;
        TPxPixelFormat Format;
        TPxReadFailure Warning = TPxReadFailure::None;
    };
    const TPxReadFailure cut = TPxReadFailure::Truncated;
    // Warning defaults to None, so only the cut files list Truncated.
    const TCase cases[] = {{"redblue1", false, px24RGB},        {"redblue1", true, px8p},
                           {"whitered1", false, px24RGB},       {"rle8-size", false, px24RGB},
                           {"rle8-size", true, px8p},           {"rle8-cut", false, px24RGB, cut},
                           {"rle8-cut", true, px8p, cut},       {"rle8-blank", false, px24RGB},
                           {"rle8-blank", true, px8p}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.Native ? " native" : ""));
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.NativePixelFormat = c.Native;
        const TRead r = ReadBytes(FixtureBytes(std::string(c.Name) + ".bmp"), b, p);
        ASSERT_FALSE(r.Aborted);
        // Failure is checked on successful reads too, where it carries the warning.
        EXPECT_EQ(r.Failure, c.Warning);
        EXPECT_EQ(b.GetPixelFormat(), c.Format);
        const std::vector<uint8_t> expected = FixtureBytes(std::string(c.Name) + ".rgb");
        ASSERT_EQ(expected.size(), static_cast<size_t>(b.GetWidth() * b.GetHeight() * 3));
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x) {
                const TPxRGB px = b.GetPixelAsRGB(x, y);
                // Each reference pixel is three bytes, red first.
                const uint8_t* e = &expected[(y * b.GetWidth() + x) * 3];
                // TPxRGB's brace order is blue, green, red (see the bit-field cases below), so the
                // file's red byte e[0] goes last.
                EXPECT_EQ(px, (TPxRGB{e[2], e[1], e[0]})) << x << "," << y;
            }
    }
}

TEST(BmpReaderTest, ThirtyTwoBitAlphaBecomesAMaskOnlyWhenItSaysSomething)
{
    // ImageMagick's 32-bit file (124-byte header with bit-field masks).
    const std::vector<uint8_t> expected = FixtureBytes("rgba32.rgba");
    {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        // IgnoreAlpha false keeps the fourth channel so it can become a mask.
        TRead r = ReadBytes(FixtureBytes("rgba32.bmp"), b, p, false);
        ASSERT_FALSE(r.Aborted);
        // This 124-byte header reads back as version 0, as does the 108-byte header in the header
        // test.
        EXPECT_EQ(p.BMPVersion, 0);
        // Four samples are reported even though the colour goes to the bitmap and the alpha to a
        // separate mask.
        EXPECT_EQ(p.SamplesPerPixel, 4);
        ASSERT_TRUE(r.Mask);
        ASSERT_EQ(expected.size(), static_cast<size_t>(4 * b.GetWidth() * b.GetHeight()));
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x) {
                // Offset of pixel (x, y) in the four-bytes-per-pixel reference; for example, pixel
                // (1, 0) starts at byte 4.
                const size_t i = 4 * static_cast<size_t>(y * b.GetWidth() + x);
                const TPxRGB c = b.GetPixelRGB(x, y);
                EXPECT_EQ((std::vector<int>{c.r, c.g, c.b, r.Mask->GetPixel(x, y)}),
                          (std::vector<int>{expected[i], expected[i + 1], expected[i + 2], expected[i + 3]}))
                    << x << "," << y;
            }
        // IgnoreAlpha: no mask at all.
        TPxBitmap b2;
        // The same parameters are reused; with IgnoreAlpha true the mask must stay empty.
        TRead r2 = ReadBytes(FixtureBytes("rgba32.bmp"), b2, p, true);
        EXPECT_FALSE(r2.Mask);
    }
    // Hand-made 2 x 2 files: all fourth bytes 0, all 255, and a top-down
    // file with one transparent pixel at the top left.
    auto file = [](int32_t Height, uint8_t a00, uint8_t aRest) {
        std::vector<uint8_t> px;
        // File rows: first row first; a00 belongs to the image's top-left.
        const bool topDown = Height < 0;
        for (int fileRow = 0; fileRow < 2; ++fileRow) {
            const bool top = topDown ? fileRow == 0 : fileRow == 1;
            for (int x = 0; x < 2; ++x)
                px.insert(px.end(), {10, 20, 30, (top && x == 0) ? a00 : aRest});
        }
        // Rows of 2 x 4 bytes are already a multiple of four, so no padding bytes are needed.
        return MakeBmp(2, Height, 32, 0, {}, px);
    };
    struct TCase {
        int32_t Height;
        uint8_t A00, ARest;
        bool MaskExpected;
    };
    // All-zero and all-255 alpha give no mask; a mixed alpha gives one whether the file is
    // bottom-up or top-down.
    for (const TCase& c : {TCase{2, 0, 0, false}, TCase{2, 255, 255, false}, TCase{-2, 7, 255, true},
                           TCase{2, 7, 255, true}}) {
        SCOPED_TRACE(c.Height);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        TRead r = ReadBytes(file(c.Height, c.A00, c.ARest), b, p, false);
        ASSERT_FALSE(r.Aborted);
        ASSERT_EQ(static_cast<bool>(r.Mask), c.MaskExpected);
        // The colour bytes 10, 20, 30 are blue, green, red in both the file and TPxRGB's brace
        // order, and they do not depend on the alpha.
        EXPECT_EQ(b.GetPixelRGB(1, 1), (TPxRGB{10, 20, 30}));
        if (r.Mask) {
            // 7 at (0, 0) in both orientations shows that alpha rows follow the same row order as
            // the colours.
            EXPECT_EQ(r.Mask->GetPixel(0, 0), 7);
            EXPECT_EQ(r.Mask->GetPixel(1, 0), 255);
            EXPECT_EQ(r.Mask->GetPixel(0, 1), 255);
        }
    }
}

TEST(BmpReaderTest, HeaderFieldsAndParameters)
{
    // 8 bits, 300 colours used (taken as 256), 2835 pixels per metre, two
    // pixels of index 255.
    std::vector<uint8_t> table(1024, 0);
    table[4 * 255] = 9;
    table[4 * 255 + 1] = 8;
    table[4 * 255 + 2] = 7;
    {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        // Two pixels of index 255 plus two padding bytes to make a four-byte row; ColorsUsed 300
        // and 2835 pixels per metre.
        ASSERT_FALSE(ReadBytes(MakeBmp(2, 1, 8, 0, table, {255, 255, 0, 0}, 300, 2835), b, p).Aborted);
        EXPECT_EQ(p.ColorMapCount, 256);
        EXPECT_EQ(p.ColorMap[255], (TPxRGB{9, 8, 7}));
        EXPECT_EQ(b.GetPixelRGB(1, 0), (TPxRGB{9, 8, 7}));
        // 2835 pixels per metre divided by 39.37 inches per metre gives about 72 dpi.
        EXPECT_EQ(p.DpiX, 72);
        EXPECT_EQ(p.DpiY, 72);
        EXPECT_EQ(p.ImageCount, 1);
    }
    // A 108-byte header: the table starts right after it.
    {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        std::vector<uint8_t> t2{1, 2, 3, 0, 4, 5, 6, 0};
        // A 1-bit, 2 x 1 image: byte 0x40 holds the bits 0 and 1, so pixel 1 uses table entry 1.
        // The row is padded to four bytes and the header is 108 bytes long.
        ASSERT_FALSE(ReadBytes(MakeBmp(2, 1, 1, 0, t2, {0x40, 0, 0, 0}, 2, 0, 108), b, p).Aborted);
        EXPECT_EQ(p.BMPVersion, 0);
        ASSERT_EQ(p.ColorMapCount, 2);
        EXPECT_EQ(p.ColorMap[1], (TPxRGB{4, 5, 6}));
        // A resolution field of 0 leaves the default dpi in place.
        EXPECT_EQ(p.DpiX, PxDefaultDpiX);
    }
    // Preview: parameters only, the bitmap untouched.
    {
        // A 3 x 3 grey bitmap set up in advance, so any change made by the preview read would
        // show.
        TPxBitmap b(3, 3, px8g);
        TIOParamsVals p(nullptr);
        ASSERT_FALSE(ReadBytes(FixtureBytes("rgb24.bmp"), b, p, true, true).Aborted);
        // rgb24.bmp is 7 x 5; the preview still reports its size.
        EXPECT_EQ(p.Width, 7);
        EXPECT_EQ(p.Height, 5);
        EXPECT_EQ(b.GetWidth(), 3);
        EXPECT_EQ(b.GetPixelFormat(), px8g);
    }
    // A bare bitmap without file header.
    {
        std::vector<uint8_t> f = FixtureBytes("rgb24.bmp");
        // Dropping the 14-byte file header leaves the info header first; NoFileHeader tells the
        // reader to expect that.
        std::vector<uint8_t> bare(f.begin() + 14, f.end());
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        ASSERT_FALSE(ReadBytes(bare, b, p, true, false, true).Aborted);
        EXPECT_EQ(RGBBytes(b), FixtureBytes("rgb24.rgb"));
    }
    // 16 bits without bit fields: 5 bits per channel.
    {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        std::vector<uint8_t> px;
        // The 5-5-5 default puts red in bits 10-14, green in 5-9 and blue in 0-4: red 31, green 1
        // and blue 16 become 248, 8 and 128. The zero word after it pads the row to four bytes.
        Add16(px, (31u << 10) | (1u << 5) | 16u);
        Add16(px, 0);
        ASSERT_FALSE(ReadBytes(MakeBmp(1, 1, 16, 0, {}, px), b, p).Aborted);
        EXPECT_EQ(b.GetPixelRGB(0, 0), (TPxRGB{128, 8, 248}));
        EXPECT_EQ(p.BitsPerSample, 5);
    }
}

TEST(BmpReaderTest, ProgressAndTheAbortingFlagEndTheRowLoop)
{
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    TRead r = ReadBytes(FixtureBytes("rgb24.bmp"), b, p);
    // One value per row of the five-row file, 100 * row / 5, reported before each row; no final
    // 100 is recorded.
    EXPECT_EQ(r.Percents, (std::vector<int>{0, 20, 40, 60, 80}));

    // A handler that aborts at 40 percent: the rows after it stay unread.
    TPxBitmap b2;
    b2.Allocate(7, 5, px24RGB);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    // The handler is called at 0, 20 and then 40, and at 40 it raises the aborting flag that the
    // reader checks.
    progress.Handler = TPxProgressEvent::FromFunction(
        [](void* c, classlib::TObject*, int per) {
            if (per >= 40)
                *static_cast<bool*>(c) = true;
        },
        &aborting);
    classlib::TMemoryStream m;
    std::unique_ptr<TPxMask> mask;
    // Called directly because ReadBytes installs its own handler; progress.Failure is left unset
    // here.
    PxReadBMP(StreamOf(m, FixtureBytes("rgb24.bmp")), &b2, 0, p, progress, false, false, mask, true);
    EXPECT_TRUE(aborting);
    // 54 header bytes (14 + 40) plus two rows, each 7 pixels x 3 = 21 bytes padded to 24; the
    // third row is never read.
    EXPECT_EQ(m.GetPosition(), 54 + 2 * 24);  // two rows of 24 bytes read
}

TEST(BmpReaderTest, DamagedFilesFailCleanly)
{
    const std::vector<uint8_t> good = FixtureBytes("rgb24.bmp");
    // Copies the good file and overwrites bytes starting at offset At.
    auto patched = [&](size_t At, std::vector<uint8_t> Bytes) {
        std::vector<uint8_t> f = good;
        std::copy(Bytes.begin(), Bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(At));
        return f;
    };
    struct TCase {
        const char* What;
        std::vector<uint8_t> Bytes;
        bool Aborts;
    };
    std::vector<uint8_t> rleTable(64, 0);
    // Red, green and blue masks 0x80000, 0x20000, 0x10000.
    const std::vector<uint8_t> highMasks = {0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 1, 0};
    const std::vector<uint8_t> cutRle = FixtureBytes("rle8-cut.bmp");
    std::vector<uint8_t> cutRleSizeKept = cutRle;
    // Rewrites only the low byte of the file-size field (offset 2) to the real length, so that, as
    // the case name says, only the image-data size field still reaches past the end.
    cutRleSizeKept[2] = static_cast<uint8_t>(cutRle.size());
    // Header offsets patched below: 10 is the pixel offset, 14 the header size, 18 the width and
    // 22 the height. 0x80000000 is the lowest int32 height, and FF FF 00 00 twice makes a 65535 x
    // 65535 image with 7 x 5 worth of data.
    const TCase cases[] = {
        {"empty", {}, true},
        {"not BM", patched(0, {'B', 'A'}), true},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 30), true},
        {"cut in the rows", std::vector<uint8_t>(good.begin(), good.end() - 10), true},
        {"header size beyond the file", patched(14, {0xFF, 0xFF, 0xFF, 0x7F}), true},
        {"header size 5", patched(14, {5, 0, 0, 0}), true},
        {"pixel offset beyond the file", patched(10, {0xFF, 0xFF, 0, 0}), true},
        {"negative width", patched(18, {0xFF, 0xFF, 0xFF, 0xFF}), true},
        {"lowest height", patched(22, {0, 0, 0, 0x80}), true},
        {"huge size, little data", patched(18, {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0}), true},
        {"colour table cut", MakeBmp(1, 1, 8, 0, std::vector<uint8_t>(100, 0), {}, 256), true},
        {"RLE8 huge size, 4 bytes of codes", MakeBmp(100000, 100000, 8, 1, rleTable, {5, 1, 0, 1}, 16), true},
        // Image data size and file size past the end, or only the first:
        // the codes there decode (with a warning, see above).
        {"RLE8 file cut short of both sizes", cutRle, false},
        {"RLE8 image size alone past the end", cutRleSizeKept, false},
        // A compression the depth does not use has no pixels to give.
        {"unsupported compression", MakeBmp(2, 2, 8, 4, rleTable, {1, 2, 3, 4}, 16), true},
        {"unknown compression", MakeBmp(2, 2, 8, 7, rleTable, {1, 2, 3, 4}, 16), true},
        {"RLE4 code on 8 bits", MakeBmp(2, 2, 8, 2, rleTable, {2, 1, 0, 1}, 16), true},
        {"16-bit fields above the pixel", MakeBmp(2, 2, 16, 3, highMasks, {1, 2, 3, 4, 5, 6, 7, 8}, 0), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        // Native format keeps palette files as indexes, so no case expands to RGB.
        p.NativePixelFormat = true;
        TRead r = ReadBytes(c.Bytes, b, p);
        EXPECT_EQ(r.Aborted, c.Aborts);
        // Computed in 64 bits so a 65535 x 65535 result could not overflow; no failed read may
        // leave a large bitmap allocated.
        EXPECT_LE(static_cast<int64_t>(b.GetWidth()) * b.GetHeight(), 100);
    }
}

// Bit fields in any order and width: each channel is the run of bits of its
// mask, from its lowest bit, scaled to 8 bits; masks that overlap or reach
// outside the pixel are refused.
TEST(BmpReaderTest, BitFieldsGiveEachChannelItsOwnRunOfBits)
{
    struct TCase {
        const char* What;
        int Bits;
        uint32_t Red, Green, Blue;
        std::vector<uint32_t> Pixels;       // two pixels
        std::vector<TPxRGB> Expected;       // blue, green, red
        TPxReadFailure Failure;
    };
    // A refused mask layout both aborts and reports BadHeader.
    const TPxReadFailure ok = TPxReadFailure::None, bad = TPxReadFailure::BadHeader;
    // Worked values: a 5-bit 31 gives 248 and a 6-bit 32 gives 128. A 10-bit field keeps its top 8
    // bits, so 1023, 512 and 4 give 255, 128 and 1. Bits outside every mask are ignored, like the
    // low 0x000F in 0x0F0F.
    const TCase cases[] = {
        {"16 bits, blue high, red low", 16, 0x001F, 0x03E0, 0x7C00, {0x001F, 0x7C00 | (16u << 5)},
         {{0, 0, 248}, {248, 128, 0}}, ok},
        {"16 bits, 5-6-5", 16, 0xF800, 0x07E0, 0x001F, {0xF800, (32u << 5) | 0x1F}, {{0, 0, 248}, {248, 128, 0}}, ok},
        {"16 bits, 4-4-4 at the top", 16, 0xF000, 0x0F00, 0x00F0, {0xF000, 0x0F0F}, {{0, 0, 240}, {0, 240, 0}}, ok},
        {"32 bits, red in the low byte", 32, 0x000000FF, 0x0000FF00, 0x00FF0000,
         {10u | (20u << 8) | (30u << 16), 1u | (2u << 8) | (3u << 16)}, {{30, 20, 10}, {3, 2, 1}}, ok},
        {"32 bits, 10 bits a channel", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, {(1023u << 20) | (512u << 10) | 4u, 0},
         {{1, 128, 255}, {0, 0, 0}}, ok},
        {"16 bits, overlapping", 16, 0x7C00, 0x07E0, 0x001F, {1, 2}, {}, bad},
        {"16 bits, red wider than the pixel", 16, 0x1F800, 0x07E0, 0x001F, {1, 2}, {}, bad},
        {"32 bits, overlapping", 32, 0x00FF0000, 0x00FFFF00, 0x000000FF, {1, 2}, {}, bad},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<uint8_t> masks, px;
        // The three masks form the 12-byte table that follows the 40-byte header, so MakeBmp's
        // pixel offset accounts for them.
        for (uint32_t m : {c.Red, c.Green, c.Blue})
            Add32(masks, m);
        for (uint32_t v : c.Pixels) {
            if (c.Bits == 16)
                Add16(px, v);
            else
                Add32(px, v);
        }
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        // A 2 x 1 image with compression 3; two pixels are 4 or 8 bytes, so rows need no padding.
        TRead r = ReadBytes(MakeBmp(2, 1, c.Bits, 3, masks, px), b, p);
        // The two outcomes must agree: aborted exactly when a failure is expected.
        EXPECT_EQ(r.Aborted, c.Failure != ok);
        EXPECT_EQ(r.Failure, c.Failure);
        if (c.Failure != ok)
            continue;
        ASSERT_EQ(b.GetWidth(), 2);
        EXPECT_EQ(b.GetPixelRGB(0, 0), c.Expected[0]);
        EXPECT_EQ(b.GetPixelRGB(1, 0), c.Expected[1]);
    }
}

// Run-length data that end before their end code, or whose codes leave the
// picture, keep the pixels they set with the warning "truncated"; such data
// that set no pixel fail. A sound file warns of nothing, also when its codes
// end the picture before setting a pixel.
TEST(BmpReaderTest, RunLengthDataCutShortKeepTheirPixelsWithAWarning)
{
    // 16 zeroed table entries, matching the ColorsUsed of 16 passed below.
    std::vector<uint8_t> table(64, 0);
    const TPxReadFailure none = TPxReadFailure::None, cut = TPxReadFailure::Truncated;
    struct TCase {
        const char* What;
        int Width, Bits;
        std::vector<uint8_t> Codes;
        bool Aborts;
        TPxReadFailure Failure;
        std::vector<int> Top, Bottom;  // image rows, palette indexes
    };
    // The images are 2 rows high and bottom-up, so the codes fill Bottom first. In "sound", a run
    // of four 1s fills the bottom row, 0 0 ends the line, a run of four 2s fills the top and 0 1
    // ends the data.
    const TCase cases[] = {
        {"sound", 4, 8, {4, 1, 0, 0, 4, 2, 0, 0, 0, 1}, false, none, {2, 2, 2, 2}, {1, 1, 1, 1}},
        {"every row, no end code", 4, 8, {4, 1, 0, 0, 4, 2}, false, none, {2, 2, 2, 2}, {1, 1, 1, 1}},
        {"end in the first row", 4, 8, {2, 1}, false, cut, {0, 0, 0, 0}, {1, 1, 0, 0}},
        {"absolute run cut", 4, 8, {0, 9, 1, 2}, false, cut, {0, 0, 0, 0}, {1, 2, 0, 0}},
        {"run without its value after a row", 4, 8, {4, 1, 0, 0, 3}, false, cut, {0, 0, 0, 0}, {1, 1, 1, 1}},
        {"delta below the picture", 4, 8, {2, 1, 0, 2, 0, 9, 0, 1}, false, cut, {0, 0, 0, 0}, {1, 1, 0, 0}},
        {"codes after the last row", 4, 8, {4, 1, 0, 0, 4, 2, 0, 0, 2, 3, 0, 1}, false, cut, {2, 2, 2, 2},
         {1, 1, 1, 1}},
        {"RLE4 absolute run cut", 3, 4, {255, 0x12, 0, 200, 1, 2}, false, cut, {0, 0, 0}, {1, 2, 1}},
        {"run without its value", 4, 8, {3}, true, cut, {}, {}},
        {"delta cut", 4, 8, {0, 2, 1}, true, cut, {}, {}},
        {"lines past the last", 4, 8, {0, 0, 0, 0, 0, 0, 2, 3}, true, cut, {}, {}},
        {"only the end code", 4, 8, {0, 1}, false, none, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.NativePixelFormat = true;
        // Compression 1 for 8-bit codes and 2 for 4-bit ones.
        TRead r = ReadBytes(MakeBmp(c.Width, 2, c.Bits, c.Bits == 8 ? 1 : 2, table, c.Codes, 16), b, p);
        EXPECT_EQ(r.Aborted, c.Aborts);
        EXPECT_EQ(r.Failure, c.Failure);
        if (c.Aborts)
            continue;
        ASSERT_EQ(b.GetPixelFormat(), px8p);
        std::vector<int> top, bottom;
        for (int x = 0; x < c.Width; ++x) {
            // Scanline 0 is the image's top row; with px8p its bytes are palette indexes.
            top.push_back(b.GetScanline(0)[x]);
            bottom.push_back(b.GetScanline(1)[x]);
        }
        EXPECT_EQ(top, c.Top);
        EXPECT_EQ(bottom, c.Bottom);
    }
}

TEST(BmpReaderTest, RunLengthDecodersKeepInsideTheRow)
{
    // Pixels past the width are dropped (encoders code the row padding as
    // pixels: rle8.bmp above shows it). TopRow height - 1 puts the first
    // file row at the top.
    TPxBitmap b(3, 2, px8p);
    // The bitmap starts at zero so untouched pixels read as 0.
    b.Fill(0);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    // Trace: 2 7 gives two 7s; 0 3 8 9 4 is an absolute run of which only 8 fits at x = 2; the
    // next 0 pads the odd run to a word; 0 0 ends the line; 1 5 puts a 5 at the start of the next
    // file row.
    const uint8_t codes8[] = {2, 7, 0, 3, 8, 9, 4, 0, 0, 0, 1, 5};
    PxDecodeRLE8ToIndex(&b, codes8, sizeof(codes8), 1, progress);
    EXPECT_EQ(std::vector<int>({b.GetScanline(0)[0], b.GetScanline(0)[1], b.GetScanline(0)[2]}),
              std::vector<int>({7, 7, 8}));
    EXPECT_EQ(b.GetScanline(1)[0], 5);

    TPxBitmap c(3, 1, px8p);
    c.Fill(0);
    // A run of 5 alternates the nibbles 1 and 2 (1 2 1 2 1) and is clipped to the 3-pixel row; 0 1
    // ends the data.
    const uint8_t codes4[] = {5, 0x12, 0, 1};
    PxDecodeRLE4ToIndex(&c, codes4, sizeof(codes4), 0, progress);
    EXPECT_EQ(std::vector<int>({c.GetScanline(0)[0], c.GetScanline(0)[1], c.GetScanline(0)[2]}),
              std::vector<int>({1, 2, 1}));

    // Colour variant: an index beyond the table is black.
    TPxBitmap d(2, 1, px24RGB);
    const TPxRGB map[2] = {{1, 2, 3}, {4, 5, 6}};
    // One pixel of index 1, which takes map entry 1, and one of index 9, which is outside the
    // two-entry map.
    const uint8_t codes[] = {1, 1, 1, 9};
    PxDecodeRLE8ToRGB(&d, codes, sizeof(codes), 0, progress, map, 2);
    EXPECT_EQ(d.GetPixelRGB(0, 0), (TPxRGB{4, 5, 6}));
    EXPECT_EQ(d.GetPixelRGB(1, 0), (TPxRGB{0, 0, 0}));
    // Clipping and an out-of-range index do not abort the decode.
    EXPECT_FALSE(aborting);
}

TEST(BmpRleEncoderTest, RowsCodeAsTheFormatSays)
{
    struct TCase {
        const char* What;
        bool Four;
        std::vector<uint8_t> Indices;
        std::vector<uint8_t> Codes;
    };
    std::vector<uint8_t> long8(300, 4);
    std::vector<uint8_t> mixed{1, 2, 3, 3, 3, 4, 5};
    // Every row ends with 0 0 and no end-of-data code. Lone pixels and pairs become runs of length
    // 1 or 2 because an 8-bit absolute run needs at least 3 pixels; odd absolute runs get a
    // padding zero; 300 equal pixels split into 255 + 45. In 4-bit mode a pair is a run of 2 with
    // the nibbles 0x12, and 5 nibbles pack into 3 bytes plus a pad.
    const TCase cases[] = {
        {"run", false, {9, 9, 9, 9}, {4, 9, 0, 0}},
        {"single", false, {9}, {1, 9, 0, 0}},
        {"pair", false, {1, 2}, {1, 1, 1, 2, 0, 0}},
        {"odd absolute run", false, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
        {"even absolute run", false, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
        {"mixed", false, mixed, {1, 1, 1, 2, 3, 3, 1, 4, 1, 5, 0, 0}},
        {"run longer than 255", false, long8, {255, 4, 45, 4, 0, 0}},
        {"4-bit run", true, {3, 3, 3}, {3, 0x33, 0, 0}},
        {"4-bit single", true, {7}, {1, 0x70, 0, 0}},
        {"4-bit pair", true, {1, 2}, {2, 0x12, 0, 0}},
        {"4-bit odd absolute run of 5", true, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
        {"4-bit absolute run of 4", true, {1, 2, 3, 4}, {0, 4, 0x12, 0x34, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Sized for the largest coding and filled with 0xEE, so any byte the encoder writes past
        // its returned count would be cut off and any short count would show.
        std::vector<uint8_t> out(2 * c.Indices.size() + 2, 0xEE);
        const int n = c.Four ? PxEncodeRLE4Row(c.Indices.data(), static_cast<int>(c.Indices.size()), out.data())
                             : PxEncodeRLE8Row(c.Indices.data(), static_cast<int>(c.Indices.size()), out.data());
        out.resize(static_cast<size_t>(n));
        EXPECT_EQ(out, c.Codes);
    }
    // A long row without runs: absolute runs of at most 255 that decode back.
    std::vector<uint8_t> row(600);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<uint8_t>(i * 7 % 251);
    std::vector<uint8_t> out(2 * row.size() + 2);
    const int n = PxEncodeRLE8Row(row.data(), static_cast<int>(row.size()), out.data());
    TPxBitmap b(600, 1, px8p);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    // TopRow 0 for a one-row image; decoding the codes back must give the original row.
    PxDecodeRLE8ToIndex(&b, out.data(), n, 0, progress);
    EXPECT_EQ(std::vector<uint8_t>(b.GetScanline(0), b.GetScanline(0) + 600), row);
}

namespace {

// What one write produced: the aborting flag and the stream's bytes from the write start on.
struct TWrite {
    bool Aborted = false;
    std::vector<uint8_t> Bytes;
};

// Writes after Start filler bytes of 0xAA, so the writer is checked from a non-zero stream
// position, then removes them so Bytes begins at 'B'.
TWrite WriteBmp(TPxBitmap& b, TIOParamsVals& p, bool SaveAlpha = false, int64_t Start = 0)
{
    TWrite w;
    classlib::TMemoryStream m;
    std::vector<uint8_t> lead(static_cast<size_t>(Start), 0xAA);
    if (Start)
        m.WriteBuffer(lead.data(), Start);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    PxWriteBMP(&m, &b, p, SaveAlpha, progress);
    w.Aborted = aborting;
    w.Bytes = StreamBytes(m);
    w.Bytes.erase(w.Bytes.begin(), w.Bytes.begin() + Start);
    return w;
}

}  // namespace

TEST(BmpWriterTest, WritesEveryLayoutAndReadsItBack)
{
    PxDefsInit();  // grey weights: the darker of two colours
    auto colour = Picture(5, 3);
    // A picture of few colours for the palette layouts (exact palettes).
    TPxBitmap few(7, 3, px24RGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            few.SetPixelRGB(x, y, x < 4 ? TPxRGB{200, 10, 10} : TPxRGB{static_cast<uint8_t>(y * 50), 90, 250});
    PxInstallPixelFormatConversion();
    TPxBitmap bilevel(9, 2, px1g);
    bilevel.Fill(0);
    bilevel.GetScanline(0)[0] = 0x80;  // (0, 0) white
    bilevel.GetScanline(1)[1] = 0x80;  // (8, 1) white
    TPxBitmap two(4, 2, px24RGB);
    // 0x00FF00 is the green used below; one pixel is then set to a dark second colour.
    two.Fill(0x00FF00);  // green
    two.SetPixelRGB(1, 1, TPxRGB{0, 0, 90});

    struct TCase {
        const char* What;
        TPxBitmap* Image;
        int BitsPerSample, Samples, Version, Compression;
        int Bits, HeaderSize, FileCompression, ColorsUsed;
        uint32_t Important;
    };
    // Version 1 writes a 40-byte header, 2 a 12-byte core header and 3 a 64-byte one.
    // FileCompression -1 marks the core header, which has no compression field. Colours important
    // is 2^24 for 24 bits and the table size for palettes; a 4-bit RLE request writes code 2.
    const TCase cases[] = {
        {"24 bits", colour.get(), 8, 3, 1, 0, 24, 40, 0, 0, 16777216},
        {"24 bits, core header", colour.get(), 8, 3, 2, 0, 24, 12, -1, 0, 0},
        {"24 bits, 64-byte header", colour.get(), 8, 3, 3, 0, 24, 64, 0, 0, 16777216},
        {"8 bits", &few, 8, 1, 1, 0, 8, 40, 0, 256, 256},
        {"8 bits RLE", &few, 8, 1, 1, 1, 8, 40, 1, 256, 256},
        {"4 bits", &few, 4, 1, 1, 0, 4, 40, 0, 16, 16},
        {"4 bits RLE", &few, 4, 1, 1, 1, 4, 40, 2, 16, 16},
        {"4 bits, core header ignores RLE", &few, 4, 1, 2, 1, 4, 12, -1, 0, 0},
        {"1 bit px1g", &bilevel, 1, 1, 1, 0, 1, 40, 0, 2, 2},
        {"1 bit two colours", &two, 1, 1, 1, 0, 1, 40, 0, 2, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TIOParamsVals p(nullptr);
        p.BitsPerSample = c.BitsPerSample;
        p.SamplesPerPixel = c.Samples;
        p.BMPVersion = static_cast<uint8_t>(c.Version);
        p.BMPCompression = static_cast<uint8_t>(c.Compression);
        p.DpiX = 72;
        p.DpiY = 150;
        TWrite w = WriteBmp(*c.Image, p);
        ASSERT_FALSE(w.Aborted);
        const std::vector<uint8_t>& f = w.Bytes;
        ASSERT_GT(f.size(), 54u);
        EXPECT_EQ(f[0], 'B');
        // The file-size field must equal the number of bytes written.
        EXPECT_EQ(Le32(f, 2), f.size());
        EXPECT_EQ(Le32(f, 14), static_cast<uint32_t>(c.HeaderSize));
        const uint32_t offset = Le32(f, 10);
        if (c.HeaderSize == 12) {
            // Core header layout: the bit count sits at offset 24 and table entries are 3 bytes,
            // so 4 bits gives 14 + 12 + 48 = 74.
            EXPECT_EQ(Le16(f, 24), c.Bits);
            EXPECT_EQ(offset, 14u + 12 + (c.Bits <= 8 ? 3u << c.Bits : 0u));
        } else {
            // Bit count at 28, compression at 30, image size at 34, resolutions at 38 and 42, then
            // colours used and important. Tables are 4 bytes an entry, so 8 bits gives 14 + 40 +
            // 1024 = 1078.
            EXPECT_EQ(Le16(f, 28), c.Bits);
            EXPECT_EQ(Le32(f, 30), static_cast<uint32_t>(c.FileCompression));
            EXPECT_EQ(Le32(f, 34), f.size() - offset);
            EXPECT_EQ(Le32(f, 38), 2835u);  // 72 dpi
            // 150 dpi times 39.37 is about 5905.5, stored as 5906.
            EXPECT_EQ(Le32(f, 42), 5906u);  // 150 dpi
            EXPECT_EQ(Le32(f, 46), static_cast<uint32_t>(c.ColorsUsed));
            EXPECT_EQ(Le32(f, 50), c.Important);
            EXPECT_EQ(offset, 14u + c.HeaderSize + (c.Bits <= 8 ? 4u << c.Bits : 0u));
        }
        if (c.FileCompression == 1 || c.FileCompression == 2) {
            // Every row ends 0 0 and the data end 0 0 0 1.
            EXPECT_EQ(std::vector<uint8_t>(f.end() - 4, f.end()), (std::vector<uint8_t>{0, 0, 0, 1}));
        }
        TPxBitmap back;
        TIOParamsVals q(nullptr);
        TRead r = ReadBytes(f, back, q);
        ASSERT_FALSE(r.Aborted);
        // The two-colour source has neither black nor white, so it reads back as px24RGB through
        // its table instead of as px1g.
        if (c.Image == &two) {
            // The two colours come back through the table, darker first.
            EXPECT_EQ(back.GetPixelFormat(), px24RGB);
            EXPECT_EQ(RGBBytes(back), RGBBytes(two));
            EXPECT_EQ(q.ColorMap[0], (TPxRGB{0, 0, 90}));
        } else {
            EXPECT_EQ(RGBBytes(back), RGBBytes(*c.Image));
        }
        // A core header has no resolution fields, so dpi is only checked for the larger headers.
        if (c.HeaderSize != 12) {
            EXPECT_EQ(q.DpiX, 72);
            EXPECT_EQ(q.DpiY, 150);
        }
    }
    // The two colours of a two-colour image form the table, darker first.
    TIOParamsVals p(nullptr);
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    TWrite w = WriteBmp(two, p);
    // Table bytes 54 to 61: blue, green, red, 0 for red 90, then for pure green; the darker colour
    // is entry 0.
    EXPECT_EQ(std::vector<uint8_t>(w.Bytes.begin() + 54, w.Bytes.begin() + 62),
              (std::vector<uint8_t>{0, 0, 90, 0, 0, 255, 0, 0}));
}

TEST(BmpWriterTest, AlphaConvertedSourcesAndShortWrites)
{
    // 32 bits: blue, green, red, alpha; colours important 1; reads back with
    // its mask. The source stays as it was.
    auto b = Picture(3, 2);
    // Pixel (1, 0) gets alpha 60; the others keep 255.
    b->SetAlpha(1, 0, 60);
    TIOParamsVals p(nullptr);
    // SaveAlpha writes 32 bits; the 12 leading filler bytes check that offsets do not include the
    // stream's start position.
    TWrite w = WriteBmp(*b, p, true, 12);
    ASSERT_FALSE(w.Aborted);
    EXPECT_EQ(Le16(w.Bytes, 28), 32);
    EXPECT_EQ(Le32(w.Bytes, 50), 1u);
    EXPECT_EQ(Le32(w.Bytes, 10), 54u);  // offsets count from the file's start
    TPxBitmap back;
    TIOParamsVals q(nullptr);
    // IgnoreAlpha false so the written alpha comes back as a mask.
    TRead r = ReadBytes(w.Bytes, back, q, false);
    ASSERT_TRUE(r.Mask);
    EXPECT_EQ(r.Mask->GetPixel(1, 0), 60);
    EXPECT_EQ(r.Mask->GetPixel(0, 0), 255);
    EXPECT_EQ(RGBBytes(back), RGBBytes(*b));

    // 32 bits without an alpha channel: 255, and none is created.
    auto plain = Picture(2, 2);
    w = WriteBmp(*plain, p, true);
    // Byte 54 + 3 is the fourth byte of the first pixel, written as 255 because the source has no
    // alpha.
    EXPECT_EQ(w.Bytes[54 + 3], 255);
    EXPECT_FALSE(plain->HasAlphaChannel());

    // A grey image written at 24 bits is converted on a copy.
    PxInstallPixelFormatConversion();
    TPxBitmap grey(3, 1, px8g);
    grey.SetPixelGray8(0, 0, 10);
    grey.SetPixelGray8(1, 0, 128);
    grey.SetPixelGray8(2, 0, 250);
    TIOParamsVals g(nullptr);
    // Three samples ask for 24 bits from a px8g source.
    g.SamplesPerPixel = 3;
    w = WriteBmp(grey, g);
    ASSERT_FALSE(w.Aborted);
    // Each grey value repeated as blue, green and red; the row of 9 bytes is padded to 12, and
    // only the pixel bytes are compared.
    EXPECT_EQ(std::vector<uint8_t>(w.Bytes.begin() + 54, w.Bytes.begin() + 63),
              (std::vector<uint8_t>{10, 10, 10, 128, 128, 128, 250, 250, 250}));
    EXPECT_EQ(grey.GetPixelFormat(), px8g);

    // A core header cannot hold more than 65535 pixels a side.
    TPxBitmap wide(70000, 1, px24RGB);
    TIOParamsVals c(nullptr);
    c.BMPVersion = 2;
    w = WriteBmp(wide, c);
    EXPECT_TRUE(w.Aborted);
    // The refusal comes before any byte is written.
    EXPECT_TRUE(w.Bytes.empty());
}

namespace {

// A stream that takes at most Limit bytes in all.
class TShortStream : public classlib::TMemoryStream {
public:
    // A memory stream that accepts writes only up to byte Limit, counting from position 0.
    explicit TShortStream(int64_t Limit) : limit_(Limit) {}
    int64_t Write(const void* Buffer, int64_t Count) override
    {
        // Room left before the limit, never negative; for example, limit 100 at position 90 lets
        // 10 of 24 bytes through, and the clipped count is passed to the base write.
        const int64_t room = std::max<int64_t>(0, limit_ - GetPosition());
        return classlib::TMemoryStream::Write(Buffer, std::min(Count, room));
    }

private:
    int64_t limit_;
};

}  // namespace

TEST(BmpWriterTest, ShortWriteLeavesThePlaceholderHeaders)
{
    // 5 x 4 at 24 bits is 54 header bytes plus four rows of 16 bytes, 118 in all, which is more
    // than the stream's 100-byte limit.
    auto b = Picture(5, 4);
    TIOParamsVals p(nullptr);
    TShortStream s(100);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    PxWriteBMP(&s, b.get(), p, false, progress);
    EXPECT_TRUE(aborting);
    const std::vector<uint8_t> f = StreamBytes(s);
    ASSERT_GE(f.size(), 14u);
    // The size and offset fields of the file header stay zero when the data could not all be
    // written.
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 14),
              (std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BmpFormatTest, LoadsAndSavesThroughTheIOObject)
{
    PxInstallBMPFormat();
    // The registry is freed at the end only when this test built it; the format is installed both
    // before and after that build.
    const bool existed = PxFormatRegistryExists();
    if (!existed)
        PxBuildFormatRegistry();
    PxInstallBMPFormat();
    {
        // BMPWriteAlpha saves 32 bits with alpha and loads it back as the
        // alpha channel.
        auto b = Picture(4, 3);
        b->SetAlpha(2, 1, 0);
        auto io = TImgIO::CreateForBitmap(b.get());
        // With BMPWriteAlpha set the save writes the 32-bit layout with alpha.
        io->FileParams->BMPWriteAlpha = true;
        classlib::TMemoryStream m;
        io->SaveBMPToStream(&m);
        ASSERT_FALSE(io->AbortFlag);
        m.SetPosition(0);
        // The saved bytes must be recognised as BMP from the stream alone.
        EXPECT_EQ(PxDetectStreamFormat(m), ffBMP);

        TPxBitmap back;
        auto in = TImgIO::CreateForBitmap(&back);
        // The same flag decides on load whether the file's alpha becomes the bitmap's alpha
        // channel.
        in->FileParams->BMPWriteAlpha = true;
        m.SetPosition(0);
        in->LoadBMPFromStream(&m);
        ASSERT_FALSE(in->AbortFlag);
        ASSERT_TRUE(back.HasAlphaChannel());
        EXPECT_EQ(back.GetAlpha(2, 1), 0);
        EXPECT_EQ(back.GetAlpha(1, 1), 255);
        EXPECT_EQ(in->FileParams->FileFormat, ffBMP);

        // Without BMPWriteAlpha the alpha is ignored on load.
        in->FileParams->BMPWriteAlpha = false;
        m.SetPosition(0);
        in->LoadBMPFromStream(&m);
        EXPECT_FALSE(back.HasAlphaChannel());
    }
    for (const auto& [name, warning] : {std::pair{"rle8-cut.bmp", TPxReadFailure::Truncated},
                                        std::pair{"rle8-blank.bmp", TPxReadFailure::None}}) {
        // A load keeps what the run-length codes of a file cut short set,
        // with the warning; the end code alone loads whole.
        SCOPED_TRACE(name);
        TPxBitmap back;
        auto in = TImgIO::CreateForBitmap(&back);
        // Loaded by path through the IO object, so the warning reaches GetLastWarning instead of a
        // TRead.
        in->LoadFromFile(testsupport::FixturePath(L"io\\bmp", name));
        ASSERT_FALSE(in->AbortFlag);
        EXPECT_EQ(in->GetLastWarning(), warning);
        // Both fixtures are 4 pixels wide; the cut file keeps its full size.
        EXPECT_EQ(back.GetWidth(), 4);
    }
    if (!existed)
        PxFreeFormatRegistry();
}
