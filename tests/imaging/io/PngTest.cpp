// PNG reader and writer: decodes of files written by other programs (netpbm,
// ImageMagick, a zlib-built writer; expected pixels from ImageMagick's raw
// decode, see tests/fixtures/io/png/make_fixtures.sh), damaged files, and
// write-then-read round trips of every writable layout with the chunks the
// writer emits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/formats/png/PngReader.h"
#include "imaging/io/formats/png/PngWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxMask.h"
#include "support/Fixtures.h"
#include "support/StreamBytes.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

// Fixtures live under io\png of the shared fixture folder; LoadBytes reads a whole fixture file.
std::wstring FixturePath(const std::string& Name) { return testsupport::FixturePath(L"io\\png", Name); }

std::vector<uint8_t> LoadBytes(const std::string& Name) { return testsupport::FileBytes(FixturePath(Name)); }

// Reads a PNG from Stream; returns true when the read set the aborting flag.
bool Read(classlib::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly = false,
          std::vector<int>* Percents = nullptr)
{
    // The handler is installed only when Percents is given. The return is the aborting flag as the
    // reader left it; the damaged-file tests below expect failures to arrive there rather than as
    // an exception.
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    if (Percents)
        progress.Handler = TPxProgressEvent::FromFunction(
            [](void* c, classlib::TObject*, int per) { static_cast<std::vector<int>*>(c)->push_back(per); },
            Percents);
    PxReadPNG(&Stream, &Bitmap, Params, ParamsOnly, progress);
    return aborting;
}

bool ReadFixture(const std::string& Name, TPxBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly = false)
{
    classlib::TMemoryStream m;
    m.LoadFromFile(FixturePath(Name));
    return Read(m, Bitmap, Params, ParamsOnly);
}

// Writes Bitmap into Stream; returns true when the write set the aborting
// flag.
bool Write(classlib::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params, TPxMask* Mask = nullptr)
{
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    PxWritePNG(&Stream, &Bitmap, Params, Mask, progress);
    return aborting;
}

// The chunks of a PNG in file order (type, data).
std::vector<std::pair<std::string, std::vector<uint8_t>>> Chunks(classlib::TMemoryStream& Stream)
{
    // Parses the stream's memory directly, without moving its position.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> result;
    const auto* p = static_cast<const uint8_t*>(Stream.GetMemory());
    const int64_t size = Stream.GetSize();
    // Starts past the 8-byte PNG signature. Each chunk is a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte CRC, hence the step of 12 plus the length; CRCs are not checked.
    int64_t at = 8;
    while (at + 12 <= size) {
        const uint32_t n = (p[at] << 24) | (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3];
        // A chunk whose declared length runs past the end ends the list, so a cut file yields only
        // the whole chunks before the cut.
        if (at + 12 + n > size)
            break;
        result.emplace_back(std::string(reinterpret_cast<const char*>(p + at + 4), 4),
                            std::vector<uint8_t>(p + at + 8, p + at + 8 + n));
        at += 12 + n;
    }
    return result;
}

// Data of every chunk of Type in file order; empty when the file has none.
std::vector<std::vector<uint8_t>> ChunksOf(classlib::TMemoryStream& Stream, const std::string& Type)
{
    std::vector<std::vector<uint8_t>> result;
    for (auto& c : Chunks(Stream))
        if (c.first == Type)
            result.push_back(c.second);
    return result;
}

// Big-endian, the byte order PNG uses for its numbers; BE16 likewise.
uint32_t BE32(const std::vector<uint8_t>& d, size_t at)
{
    return (d[at] << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
}
uint16_t BE16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>((d[at] << 8) | d[at + 1]); }

// The raw RGBA decode of a fixture: on 8 bits, four bytes a pixel (red, green, blue, alpha); on 16
// bits, eight bytes with each sample's high byte first.
struct TExpected {
    std::vector<uint8_t> Data;
    bool Wide = false;
    // Channel c (0 red .. 3 alpha) of pixel i, on 8 bits (the high byte of
    // a 16-bit sample), or the 16-bit sample.
    int At8(int i, int c) const { return Wide ? Data[8 * i + 2 * c] : Data[4 * i + c]; }
    // An 8-bit value is widened by 257, so 0x12 becomes 0x1212 and 255 becomes 65535, matching a
    // 16-bit sample of the same level.
    int At16(int i, int c) const { return Wide ? (Data[8 * i + 2 * c] << 8) | Data[8 * i + 2 * c + 1] : At8(i, c) * 257; }
};

// Loads Name.rgba, or Name.rgba16 when Wide.
TExpected Expected(const std::string& Name, bool Wide)
{
    return TExpected{LoadBytes(Name + (Wide ? ".rgba16" : ".rgba")), Wide};
}

// 1-bit rows pack eight pixels a byte with the leftmost in the high bit, so x 10 is bit 0x20 of
// byte 1.
bool Bit(TPxBitmap& B, int x, int y) { return (B.GetScanline(y)[x >> 3] & (0x80 >> (x & 7))) != 0; }

void SetBit(TPxBitmap& B, int x, int y, bool On)
{
    uint8_t& byte = B.GetScanline(y)[x >> 3];
    // Sets or clears only that bit, leaving the other seven pixels of the byte alone.
    byte = On ? (byte | (0x80 >> (x & 7))) : (byte & ~(0x80 >> (x & 7)));
}

// Size of every fixture image; the decode tests assert it before comparing pixels.
constexpr int W = 11;
constexpr int H = 7;

// A colourful px24RGB test picture of w x h with at most Colours colours
// (0 = many).
std::unique_ptr<TPxBitmap> Picture(int w, int h, int Colours)
{
    auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With Colours set, k takes at most Colours values because x * 3 + y * 5 is reduced
            // modulo Colours; with 0 it grows along both axes. Colours 7 at (1, 1) gives k 1 and
            // the bytes 37, 98, 113 in TPxRGB member order; the casts wrap larger products modulo
            // 256.
            const int k = Colours ? (x * 3 + y * 5) % Colours : x * 17 + y * 29;
            b->SetPixelRGB(x, y, TPxRGB{static_cast<uint8_t>(k * 37), static_cast<uint8_t>(k * 91 + 7),
                                        static_cast<uint8_t>(k * 13 + 100)});
        }
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files of other writers

TEST(PngReaderTest, DecodesEveryLayoutOfOtherWriters)
{
    struct TCase {
        const char* Name;
        bool Wide;          // expected pixels on 16 bits
        TPxPixelFormat Format;
        bool Alpha;         // alpha channel expected
        int Bits, Samples;
        bool Interlaced;
    };
    const TCase cases[] = {
        {"g1", false, px1g, false, 1, 1, false},      {"g1i", false, px1g, false, 1, 1, true},
        {"g2", false, px24RGB, false, 2, 1, false},   {"g4", false, px24RGB, false, 4, 1, false},
        {"g8", false, px24RGB, false, 8, 1, false},   {"g16", true, px24RGB, false, 16, 1, false},
        {"g16i", true, px24RGB, false, 16, 1, true},  {"ga8", false, px24RGB, true, 8, 2, false},
        {"ga16", true, px24RGB, true, 16, 2, false},  {"p1", false, px24RGB, false, 1, 1, false},
        {"p2t", false, px24RGB, true, 2, 1, false},   {"p4t", false, px24RGB, true, 4, 1, false},
        {"p4ti", false, px24RGB, true, 4, 1, true},   {"p8t", false, px24RGB, true, 8, 1, false},
        {"rgb8", false, px24RGB, false, 8, 3, false}, {"rgb8i", false, px24RGB, false, 8, 3, true},
        {"rgb16", true, px24RGB, false, 16, 3, false}, {"rgba8", false, px24RGB, true, 8, 4, false},
        {"rgba8i", false, px24RGB, true, 8, 4, true}, {"rgba16", true, px24RGB, true, 16, 4, false},
        // transparent colours of grey and RGB files; an interlaced 1-bit
        // palette
        {"g8t", false, px24RGB, true, 8, 1, false},   {"rgb8t", false, px24RGB, true, 8, 3, false},
        {"p1i", false, px24RGB, false, 1, 1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPxBitmap bmp;
        // A stale alpha channel of an earlier image must not survive.
        bmp.Allocate(3, 3, px24RGB);
        // Requesting the alpha channel gives the bitmap one before the read, so the
        // HasAlphaChannel check below must find it gone for files without alpha.
        bmp.GetAlphaChannel();
        TIOParamsVals params(nullptr);
        ASSERT_FALSE(ReadFixture(std::string(c.Name) + ".png", bmp, params));
        ASSERT_EQ(bmp.GetWidth(), W);
        ASSERT_EQ(bmp.GetHeight(), H);
        ASSERT_EQ(bmp.GetPixelFormat(), c.Format);
        EXPECT_EQ(params.Width, W);
        EXPECT_EQ(params.OriginalHeight, H);
        EXPECT_EQ(params.BitsPerSample, c.Bits);
        EXPECT_EQ(params.SamplesPerPixel, c.Samples);
        EXPECT_EQ(params.PNGInterlaced, c.Interlaced);
        EXPECT_EQ(params.ImageCount, 1);
        ASSERT_EQ(bmp.HasAlphaChannel(), c.Alpha);
        const TExpected e = Expected(c.Name, c.Wide);
        // Mismatches are counted so that one EXPECT reports the total instead of a failure for
        // each pixel.
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int i = y * W + x;
                // For px1g a set bit must match an expected red sample of 255, so set bits are
                // white.
                if (c.Format == px1g) {
                    bad += Bit(bmp, x, y) != (e.At8(i, 0) == 255);
                    continue;
                }
                const TPxRGB p = bmp.GetPixelRGB(x, y);
                bad += p.r != e.At8(i, 0) || p.g != e.At8(i, 1) || p.b != e.At8(i, 2);
                if (c.Alpha)
                    bad += bmp.GetAlpha(x, y) != e.At8(i, 3);
            }
        EXPECT_EQ(bad, 0);
        if (c.Alpha) {
            // Partial alpha values must leave the channel not flagged FullAlpha.
            EXPECT_FALSE(bmp.GetAlphaChannel()->FullAlpha);
        }
    }
}

TEST(PngReaderTest, NativePixelFormatsKeepGreyAndPaletteData)
{
    struct TCase {
        const char* Name;
        TPxPixelFormat Format;
    };
    // Even with NativePixelFormat, the 4-bit palette and 16-bit RGB fixtures come back as px24RGB,
    // and 1-bit grey as px1g.
    for (const TCase& c : {TCase{"g8", px8g}, TCase{"g16", px16g}, TCase{"g16i", px16g}, TCase{"p8t", px8p},
                           TCase{"p4t", px24RGB}, TCase{"g1", px1g}, TCase{"rgb16", px24RGB}}) {
        SCOPED_TRACE(c.Name);
        TPxBitmap bmp;
        TIOParamsVals params(nullptr);
        params.NativePixelFormat = true;
        ASSERT_FALSE(ReadFixture(std::string(c.Name) + ".png", bmp, params));
        ASSERT_EQ(bmp.GetPixelFormat(), c.Format);
        // Fixtures with 16 in their name have .rgba16 expectations, so px16g samples are checked
        // on all 16 bits through At16.
        const bool wide = std::string(c.Name).find("16") != std::string::npos;
        const TExpected e = Expected(c.Name, wide);
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int i = y * W + x;
                switch (c.Format) {
                case px8g: bad += bmp.GetPixelGray8(x, y) != e.At8(i, 0); break;
                case px16g: bad += bmp.GetPixelGray16(x, y) != e.At16(i, 0); break;
                case px8p: {
                    // For px8p the scanline byte is an index, resolved through the bitmap's own
                    // palette.
                    const TPxRGB p = bmp.GetPaletteEntry(bmp.GetScanline(y)[x]);
                    bad += p.r != e.At8(i, 0) || p.g != e.At8(i, 1) || p.b != e.At8(i, 2);
                    break;
                }
                case px1g: bad += Bit(bmp, x, y) != (e.At8(i, 0) == 255); break;
                default: {
                    const TPxRGB p = bmp.GetPixelRGB(x, y);
                    bad += p.r != e.At8(i, 0) || p.g != e.At8(i, 1) || p.b != e.At8(i, 2);
                }
                }
            }
        EXPECT_EQ(bad, 0);
        if (c.Format == px8p) {
            // The indexes stay native; the transparency chunk becomes the
            // alpha channel.
            EXPECT_EQ(bmp.GetPaletteLen(), 256);
            ASSERT_TRUE(bmp.HasAlphaChannel());
            int badAlpha = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    badAlpha += bmp.GetAlpha(x, y) != e.At8(y * W + x, 3);
            EXPECT_EQ(badAlpha, 0);
        }
        if (std::string(c.Name) == "p4t") {
            // The 4-bit palette is expanded; the colour map is the file's
            // palette.
            EXPECT_GE(params.ColorMapCount, 2);
            EXPECT_LE(params.ColorMapCount, 16);
            EXPECT_TRUE(bmp.HasAlphaChannel());
        }
    }
}

TEST(PngReaderTest, ResolutionBackgroundAndTexts)
{
    const int32_t savedX = PxDefaultDpiX, savedY = PxDefaultDpiY;
    // Values that no fixture holds, so a fallback to the default shows up as 123 and 124; the
    // globals are restored at the end of the test.
    PxDefaultDpiX = 123;
    PxDefaultDpiY = 124;
    {
        // netpbm: 2835 pixels per metre, an 8-bit red background, two tEXt.
        TPxBitmap bmp;
        TIOParamsVals params(nullptr);
        ASSERT_FALSE(ReadFixture("meta8.png", bmp, params));
        // 2835 pixels per metre is 2835 × 0.0254 ≈ 72.01 dots per inch, rounded to 72.
        EXPECT_EQ(params.DpiX, 72);
        EXPECT_EQ(params.DpiY, 72);
        EXPECT_EQ(params.PNGBackground, (TPxRGB{0, 0, 255}));
        ASSERT_EQ(params.PNGTextKeys->GetCount(), 2);
        ASSERT_EQ(params.PNGTextValues->GetCount(), 2);
        EXPECT_EQ(params.PNGTextKeys->GetStrings(0), L"Title");
        EXPECT_EQ(params.PNGTextValues->GetStrings(0), L"Sunset over the bay");
        EXPECT_EQ(params.PNGTextKeys->GetStrings(1), L"Author");
        EXPECT_EQ(params.PNGTextValues->GetStrings(1), L"Someone Else");
    }
    {
        // 16-bit background samples are scaled, not cut to their low byte;
        // a physical size in an unknown unit gives the default resolution;
        // tEXt, zTXt and iTXt in order, the last decoded from UTF-8.
        TPxBitmap bmp;
        TIOParamsVals params(nullptr);
        // A key left from before; the count of 3 below shows that the reader empties the lists
        // before filling them.
        params.PNGTextKeys->Add(L"stale");
        ASSERT_FALSE(ReadFixture("rgba16.png", bmp, params));
        // The samples are divided by 257 rather than cut to their high byte: 0xFE01 is 65025,
        // 65025 / 257 is 253, while its high byte would give 254.
        EXPECT_EQ(params.PNGBackground, (TPxRGB{253, 128, 18}));  // 0x1234, 0x80FF, 0xFE01
        EXPECT_EQ(params.DpiX, 123);
        EXPECT_EQ(params.DpiY, 124);
        ASSERT_EQ(params.PNGTextKeys->GetCount(), 3);
        EXPECT_EQ(params.PNGTextKeys->GetStrings(0), L"Comment");
        EXPECT_EQ(params.PNGTextValues->GetStrings(0), L"plain text");
        EXPECT_EQ(params.PNGTextValues->GetStrings(1), L"deflated text");
        EXPECT_EQ(params.PNGTextKeys->GetStrings(2), L"Caption");
        EXPECT_EQ(params.PNGTextValues->GetStrings(2), L"na\u00efve caf\u00e9");
    }
    {
        TPxBitmap bmp;
        TIOParamsVals params(nullptr);
        ASSERT_FALSE(ReadFixture("ga16.png", bmp, params));
        // 0x1234 is 4660, and 4660 / 257 gives 18 in all three members.
        EXPECT_EQ(params.PNGBackground, (TPxRGB{18, 18, 18}));  // grey 0x1234
        // bmp and params are reused. g8.png has no pHYs, so the resolution falls back to the
        // defaults set above.
        ASSERT_FALSE(ReadFixture("g8.png", bmp, params));
        EXPECT_EQ(params.DpiX, 123);  // no pHYs
    }
    PxDefaultDpiX = savedX;
    PxDefaultDpiY = savedY;
}

TEST(PngReaderTest, ParametersOnlyLeavesTheBitmapAlone)
{
    // The bitmap already holds an image; after a parameters-only read its size and format must be
    // unchanged.
    TPxBitmap bmp(2, 2, px8g);
    TIOParamsVals params(nullptr);
    ASSERT_FALSE(ReadFixture("p4t.png", bmp, params, true));
    EXPECT_EQ(params.Width, W);
    EXPECT_EQ(params.Height, H);
    EXPECT_EQ(params.BitsPerSample, 4);
    EXPECT_EQ(params.SamplesPerPixel, 1);
    // The palette reaches the parameters even though no pixels are decoded.
    EXPECT_GT(params.ColorMapCount, 0);
    EXPECT_EQ(bmp.GetWidth(), 2);
    EXPECT_EQ(bmp.GetPixelFormat(), px8g);
}

TEST(PngReaderTest, DamagedDataSetsTheAbortingFlag)
{
    {
        TPxBitmap bmp;
        TIOParamsVals params(nullptr);
        EXPECT_TRUE(ReadFixture("badcrc.png", bmp, params));
    }
    // Not a PNG at all, an empty stream, and a file cut inside its header.
    const std::vector<uint8_t> good = LoadBytes("rgb8.png");
    for (size_t n : {size_t{0}, size_t{5}, size_t{20}, size_t{40}}) {
        SCOPED_TRACE(n);
        classlib::TMemoryStream m;
        // n 0 writes nothing, which leaves the stream empty.
        if (n)
            m.Write(good.data(), static_cast<int64_t>(n));
        m.SetPosition(0);
        TPxBitmap bmp;
        TIOParamsVals params(nullptr);
        EXPECT_TRUE(Read(m, bmp, params));
    }
    classlib::TMemoryStream junk;
    // The stream starts with another format's signature, not PNG's.
    const char text[] = "GIF89a this is certainly not a PNG file at all";
    junk.Write(text, sizeof text);
    junk.SetPosition(0);
    TPxBitmap bmp;
    TIOParamsVals params(nullptr);
    EXPECT_TRUE(Read(junk, bmp, params));
}

// ---------------------------------------------------------------------------
// Round trips

namespace {

// Header holds IHDR's 13 data bytes: width at 0 and height at 4, then bit depth at 8, colour type
// at 9 and interlace method at 12.
struct TRoundTrip {
    classlib::TMemoryStream File;
    TPxBitmap Back;
    TIOParamsVals BackParams{nullptr};
    std::vector<uint8_t> Header;  // IHDR data
};

// Writes, checks for exactly one IHDR, rewinds and reads back with Native as NativePixelFormat. A
// failed ASSERT here returns only from this helper, so callers check HasFatalFailure before using
// R.
void RoundTrip(TRoundTrip& R, TPxBitmap& Source, TIOParamsVals& Params, TPxMask* Mask = nullptr, bool Native = false)
{
    ASSERT_FALSE(Write(R.File, Source, Params, Mask));
    auto ihdr = ChunksOf(R.File, "IHDR");
    ASSERT_EQ(ihdr.size(), 1u);
    R.Header = ihdr[0];
    R.File.SetPosition(0);
    R.BackParams.NativePixelFormat = Native;
    std::vector<int> percents;
    ASSERT_FALSE(Read(R.File, R.Back, R.BackParams, false, &percents));
    // The read must report progress and end on 100.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    ASSERT_EQ(R.Back.GetWidth(), Source.GetWidth());
    ASSERT_EQ(R.Back.GetHeight(), Source.GetHeight());
}

// Compares through GetPixelAsRGB, so the images may differ in pixel format; B must be at least as
// large as A.
int ColourDifferences(TPxBitmap& A, TPxBitmap& B)
{
    int bad = 0;
    for (int y = 0; y < A.GetHeight(); ++y)
        for (int x = 0; x < A.GetWidth(); ++x)
            bad += !(A.GetPixelAsRGB(x, y) == B.GetPixelAsRGB(x, y));
    return bad;
}

}  // namespace

TEST(PngWriterTest, RoundTripsOfEveryWritableLayout)
{
    struct TCase {
        const char* What;
        TPxPixelFormat Source;
        int Colours;  // for px24RGB sources
        int Samples, Bits;
        bool Interlaced;
        int FileType, FileDepth;
        TPxPixelFormat Back;  // read with NativePixelFormat
    };
    // FileType is the PNG colour type: 0 grey, 2 RGB, 3 palette. The palette cases write depth 8
    // even when BitsPerSample asks for 4, and a px8g source written with three samples comes back
    // as px24RGB.
    const TCase cases[] = {
        {"rgb", px24RGB, 0, 3, 8, false, 2, 8, px24RGB},
        {"rgb interlaced", px24RGB, 0, 3, 8, true, 2, 8, px24RGB},
        {"grey 8 as rgb", px8g, 0, 3, 8, false, 2, 8, px24RGB},
        {"palette from colours", px24RGB, 200, 1, 8, false, 3, 8, px8p},
        {"palette interlaced", px24RGB, 9, 1, 8, true, 3, 8, px8p},
        {"palette at 4 bits is 8-bit", px24RGB, 9, 1, 4, false, 3, 8, px8p},
        {"palette image", px8p, 0, 1, 8, false, 3, 8, px8p},
        {"grey 8", px8g, 0, 1, 8, false, 0, 8, px8g},
        {"grey 16", px16g, 0, 1, 16, false, 0, 16, px16g},
        {"grey 16 interlaced", px16g, 0, 1, 16, true, 0, 16, px16g},
        {"grey 8 from grey 16", px16g, 0, 1, 8, false, 0, 8, px8g},
        {"bilevel", px1g, 0, 1, 1, false, 0, 1, px1g},
        {"bilevel interlaced", px1g, 0, 1, 1, true, 0, 1, px1g},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::unique_ptr<TPxBitmap> src;
        if (c.Source == px24RGB) {
            // 13 × 9: a 1-bit row of 13 pixels ends in a partly used byte.
            src = Picture(13, 9, c.Colours);
        } else {
            src = std::make_unique<TPxBitmap>(13, 9, c.Source);
            if (c.Source == px8p) {
                src->SetPaletteLen(256);
                for (int i = 0; i < 256; ++i)
                    src->SetPaletteEntry(i, TPxRGB{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                                                   static_cast<uint8_t>(i * 3)});
            }
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 13; ++x) {
                    // k is stored modulo 256 as the grey value of px8g sources or the palette
                    // index of px8p sources.
                    const int k = x * 19 + y * 23;
                    // The (x & 1) term and the 0xF3 make the low bytes differ from the high bytes,
                    // so any loss of the low byte shows. At (1, 0) k is 19 and the sample is 6289
                    // + 257 + 243 = 6789, or 0x1A85; sums past 65535 wrap in the cast.
                    if (c.Source == px16g)
                        src->SetPixelGray16(x, y, static_cast<uint16_t>(k * 331 + 0x0101 * (x & 1) + 0x00F3));
                    else if (c.Source == px1g)
                        SetBit(*src, x, y, (x + y * 2) % 3 == 0);
                    else
                        src->GetScanline(y)[x] = static_cast<uint8_t>(k);
                }
        }
        TIOParamsVals params(nullptr);
        params.SamplesPerPixel = c.Samples;
        params.BitsPerSample = c.Bits;
        params.PNGInterlaced = c.Interlaced;
        TRoundTrip r;
        RoundTrip(r, *src, params, nullptr, true);
        // RoundTrip's fatal failures return only from RoundTrip, so the test stops here instead of
        // reading an unfinished result.
        if (HasFatalFailure())
            return;
        EXPECT_EQ(r.Header[9], c.FileType);
        EXPECT_EQ(r.Header[8], c.FileDepth);
        EXPECT_EQ(r.Header[12], c.Interlaced ? 1 : 0);
        ASSERT_EQ(r.Back.GetPixelFormat(), c.Back);
        EXPECT_FALSE(r.Back.HasAlphaChannel());
        if (c.Back == px16g) {
            // All 16 bits of every sample survive.
            int bad = 0;
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 13; ++x)
                    bad += r.Back.GetPixelGray16(x, y) != src->GetPixelGray16(x, y);
            EXPECT_EQ(bad, 0);
        } else if (c.Source == px16g) {
            // Written at 8 bits from px16g, each sample keeps its high byte: 0x1A85 reads back as
            // 0x1A.
            int bad = 0;
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 13; ++x)
                    bad += r.Back.GetPixelGray8(x, y) != (src->GetPixelGray16(x, y) >> 8);
            EXPECT_EQ(bad, 0);
        } else {
            EXPECT_EQ(ColourDifferences(*src, r.Back), 0);
        }
    }
}

TEST(PngWriterTest, BilevelOutputOfColourImages)
{
    // Two colours: the darker becomes black. More colours: reduced by a
    // threshold to black and white.
    PxDefsInit();  // the grey weights of the toolkit's start-up
    auto two = Picture(10, 4, 0);
    const TPxRGB dark{10, 20, 30}, light{200, 220, 90};
    // Cells with even x + y hold the lighter colour and must read back as set bits.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            two->SetPixelRGB(x, y, (x + y) % 2 ? dark : light);
    TIOParamsVals params(nullptr);
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 1;
    TRoundTrip r;
    RoundTrip(r, *two, params);
    ASSERT_EQ(r.Back.GetPixelFormat(), px1g);
    EXPECT_EQ(r.Header[8], 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(Bit(r.Back, x, y), (x + y) % 2 == 0) << x << "," << y;

    auto many = Picture(10, 4, 0);
    TRoundTrip r2;
    RoundTrip(r2, *many, params);
    EXPECT_EQ(r2.Back.GetPixelFormat(), px1g);
    EXPECT_EQ(r2.Header[8], 1);
    // Colour type 0: the many-colour picture is also written as 1-bit grey, not as a palette.
    EXPECT_EQ(r2.Header[9], 0);
}

TEST(PngWriterTest, MaskGivesAlphaOrATransparentPaletteEntry)
{
    // Half the image selected, the other half in partial values.
    TPxMask mask;
    // 8-bit mask values. From x 6 on, (x * 20 + y) % 255 runs from 120 at (6, 0) to 225 at (11,
    // 5), so those pixels are never fully selected or fully clear.
    mask.AllocateBits(12, 6, 8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x)
            mask.SetPixel(x, y, x < 6 ? 255 : (x * 20 + y) % 255);
    ASSERT_FALSE(mask.Full);

    // Three samples: RGB with alpha, every mask value kept.
    {
        auto src = Picture(12, 6, 0);
        TIOParamsVals params(nullptr);
        TRoundTrip r;
        RoundTrip(r, *src, params, &mask);
        // Colour type 6: RGB with an alpha sample.
        EXPECT_EQ(r.Header[9], 6);
        EXPECT_EQ(ColourDifferences(*src, r.Back), 0);
        ASSERT_TRUE(r.Back.HasAlphaChannel());
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x)
                EXPECT_EQ(r.Back.GetAlpha(x, y), mask.GetPixel(x, y));
    }
    // One sample, colour and palette sources: palette with entry 0 the
    // background and fully transparent; selected pixels keep their colour.
    for (TPxPixelFormat f : {px24RGB, px8p}) {
        SCOPED_TRACE(f);
        auto src = Picture(12, 6, 7);
        if (f == px8p) {
            auto pal = std::make_unique<TPxBitmap>(12, 6, px8p);
            pal->SetPaletteLen(256);
            for (int i = 0; i < 256; ++i)
                pal->SetPaletteEntry(i, TPxRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 5),
                                               static_cast<uint8_t>(200 - i)});
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 12; ++x)
                    pal->GetScanline(y)[x] = static_cast<uint8_t>((x * 3 + y) % 20);  // index 0 included
            src = std::move(pal);
        }
        TIOParamsVals params(nullptr);
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 8;
        // The background becomes palette entry 0 of the file.
        params.PNGBackground = TPxRGB{1, 2, 3};
        TRoundTrip r;
        RoundTrip(r, *src, params, &mask);
        EXPECT_EQ(r.Header[9], 3);
        EXPECT_EQ(r.Header[8], 8);
        auto plte = ChunksOf(r.File, "PLTE");
        auto trns = ChunksOf(r.File, "tRNS");
        auto bkgd = ChunksOf(r.File, "bKGD");
        ASSERT_EQ(plte.size(), 1u);
        ASSERT_EQ(trns.size(), 1u);
        ASSERT_EQ(bkgd.size(), 1u);
        EXPECT_EQ(plte[0][0], 3);  // red, green, blue of PNGBackground
        EXPECT_EQ(plte[0][1], 2);
        EXPECT_EQ(plte[0][2], 1);
        // One tRNS byte means only entry 0 carries an alpha; in PNG, entries past the end of that
        // chunk are opaque.
        ASSERT_EQ(trns[0].size(), 1u);
        EXPECT_EQ(trns[0][0], 0);
        EXPECT_EQ(bkgd[0], std::vector<uint8_t>{0});  // the background entry
        ASSERT_TRUE(r.Back.HasAlphaChannel());
        int bad = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x) {
                // Selected pixels keep their colour and read back opaque. Every partial value,
                // from 120 up to 225, reads back as alpha 0 with the background colour.
                if (x < 6)
                    bad += r.Back.GetAlpha(x, y) != 255 || !(r.Back.GetPixelRGB(x, y) == src->GetPixelAsRGB(x, y));
                else
                    bad += r.Back.GetAlpha(x, y) != 0 || !(r.Back.GetPixelRGB(x, y) == params.PNGBackground);
            }
        EXPECT_EQ(bad, 0);
    }
    // A full mask, or one of another size, is no mask.
    {
        TPxMask full;
        full.AllocateBits(12, 6, 8);
        // Filled with 255 the mask is full, and the file comes out as plain RGB, colour type 2,
        // the same as with a mask of another size.
        full.Fill(255);
        auto src = Picture(12, 6, 0);
        TIOParamsVals params(nullptr);
        classlib::TMemoryStream m;
        ASSERT_FALSE(Write(m, *src, params, &full));
        EXPECT_EQ(ChunksOf(m, "IHDR")[0][9], 2);
        TPxMask other;
        other.AllocateBits(5, 5, 8);
        classlib::TMemoryStream m2;
        ASSERT_FALSE(Write(m2, *src, params, &other));
        EXPECT_EQ(ChunksOf(m2, "IHDR")[0][9], 2);
    }
}

TEST(PngWriterTest, ResolutionBackgroundAndTextChunks)
{
    auto src = Picture(5, 3, 0);
    TIOParamsVals params(nullptr);
    // 72 and 300 dpi become 2835 and 11811 pixels per metre (300 / 0.0254 ≈ 11811.02); pHYs unit
    // byte 1 means metres.
    params.SetDpiX(72);
    params.SetDpiY(300);
    params.PNGBackground = TPxRGB{0, 0, 255};  // red
    params.PNGTextKeys->Add(L"Title");
    params.PNGTextKeys->Add(L"Author");
    params.PNGTextValues->Add(L"Caf\u00e9 at night");
    params.PNGTextValues->Add(L"Me");
    // A third value with no key is not written, hence only two tEXt chunks.
    params.PNGTextValues->Add(L"no key for this one");
    TRoundTrip r;
    RoundTrip(r, *src, params);
    auto phys = ChunksOf(r.File, "pHYs");
    ASSERT_EQ(phys.size(), 1u);
    EXPECT_EQ(BE32(phys[0], 0), 2835u);
    EXPECT_EQ(BE32(phys[0], 4), 11811u);
    EXPECT_EQ(phys[0][8], 1);
    auto bkgd = ChunksOf(r.File, "bKGD");
    ASSERT_EQ(bkgd.size(), 1u);
    ASSERT_EQ(bkgd[0].size(), 6u);
    EXPECT_EQ(BE16(bkgd[0], 0), 255);  // 8-bit samples in an 8-bit file
    EXPECT_EQ(BE16(bkgd[0], 2), 0);
    EXPECT_EQ(BE16(bkgd[0], 4), 0);
    EXPECT_EQ(ChunksOf(r.File, "tEXt").size(), 2u);
    EXPECT_EQ(r.BackParams.DpiX, 72);
    EXPECT_EQ(r.BackParams.DpiY, 300);
    EXPECT_EQ(r.BackParams.PNGBackground, params.PNGBackground);
    ASSERT_EQ(r.BackParams.PNGTextKeys->GetCount(), 2);
    EXPECT_EQ(r.BackParams.PNGTextKeys->GetStrings(1), L"Author");
    EXPECT_EQ(r.BackParams.PNGTextValues->GetStrings(0), L"Caf\u00e9 at night");
    EXPECT_EQ(r.BackParams.PNGTextValues->GetStrings(1), L"Me");

    // Keywords the format refuses (empty, blank, longer than 79 bytes) are
    // left out; the save goes on.
    TIOParamsVals bad(nullptr);
    // The empty, blank and 80-byte keys are dropped; the value left, v3, stays paired with Good,
    // so values are matched to keys by index.
    bad.PNGTextKeys->Add(L"");
    bad.PNGTextKeys->Add(L"   ");
    bad.PNGTextKeys->Add(std::wstring(80, L'k'));
    bad.PNGTextKeys->Add(L"Good");
    for (int i = 0; i < 4; ++i)
        bad.PNGTextValues->Add(L"v" + std::to_wstring(i));
    TRoundTrip r2;
    RoundTrip(r2, *src, bad);
    ASSERT_EQ(r2.BackParams.PNGTextKeys->GetCount(), 1);
    EXPECT_EQ(r2.BackParams.PNGTextKeys->GetStrings(0), L"Good");
    EXPECT_EQ(r2.BackParams.PNGTextValues->GetStrings(0), L"v3");

    // Grey 16: the background grey on 16 bits.
    TPxBitmap grey(4, 4, px16g);
    grey.Fill(0);
    TIOParamsVals gp(nullptr);
    gp.SamplesPerPixel = 1;
    gp.BitsPerSample = 16;
    gp.PNGBackground = TPxRGB{40, 40, 40};
    TRoundTrip r3;
    RoundTrip(r3, grey, gp);
    bkgd = ChunksOf(r3.File, "bKGD");
    ASSERT_EQ(bkgd.size(), 1u);
    // 40 on 16 bits is 40 × 257 = 10280, and reading it back divides it down to 40 again.
    EXPECT_EQ(BE16(bkgd[0], 0), 40 * 257);
    EXPECT_EQ(r3.BackParams.PNGBackground, (TPxRGB{40, 40, 40}));
}

namespace {

// Takes at most Limit bytes, then refuses.
class TShortStream : public classlib::TMemoryStream {
public:
    // Writes past Limit are cut short: Write then returns fewer bytes than were asked, which the
    // test expects to set the writer's aborting flag.
    explicit TShortStream(int64_t Limit) : limit_(Limit) {}
    int64_t Write(const void* Buffer, int64_t Count) override
    {
        // Room is measured against the stream's size, so this assumes writes append. At size 90, a
        // write of 50 stores 10 bytes and returns 10.
        const int64_t room = std::max<int64_t>(0, limit_ - GetSize());
        return TMemoryStream::Write(Buffer, std::min(room, Count));
    }

private:
    int64_t limit_;
};

}  // namespace

TEST(PngWriterTest, ShortWriteSetsTheAbortingFlagAndLibraryErrorsRaise)
{
    auto src = Picture(64, 64, 0);
    TIOParamsVals params(nullptr);
    // Compression 0 keeps the 64 × 64 × 3 = 12288 bytes of samples far above the 100-byte limit.
    params.PNGCompression = 0;
    TShortStream s(100);
    EXPECT_TRUE(Write(s, *src, params));
    EXPECT_LE(s.GetSize(), 100);

    TPxBitmap empty;
    classlib::TMemoryStream m;
    try {
        // An empty bitmap raises EInvalidGraphic rather than setting the aborting flag.
        Write(m, empty, params);
        FAIL() << "no exception";
    } catch (const classlib::EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), L"Error on creating PNG");
    }
}

TEST(PngFormatTest, RegistryRowCarriesTheRoutines)
{
    PxInstallPNGFormat();
    // Another test may already have built the registry; this test builds it and frees it only when
    // it was absent, leaving the state as it found it.
    const bool existed = PxFormatRegistryExists();
    if (!existed)
        PxBuildFormatRegistry();
    TPxFileFormatInfo* row = PxFormatInfoById(ffPNG);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(static_cast<bool>(row->Reader));
    ASSERT_TRUE(static_cast<bool>(row->Writer));

    // The writer takes the mask from the progress record.
    auto src = Picture(6, 4, 0);
    TPxMask mask;
    mask.AllocateBits(6, 4, 8);
    mask.SetPixel(1, 1, 255);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    // Only pixel (1, 1) is set to 255. An unset pixel such as (2, 1) must read back with alpha 0,
    // which shows the writer takes the mask lent through progress.Mask.
    progress.Mask.Lend(&mask);
    TIOParamsVals params(nullptr);
    classlib::TMemoryStream m;
    row->Writer(&m, src.get(), params, progress);
    EXPECT_FALSE(aborting);
    m.SetPosition(0);
    EXPECT_EQ(PxDetectStreamFormat(m), ffPNG);
    m.SetPosition(0);
    TPxBitmap back;
    // The mask is taken off before the read, so the reader is given none.
    progress.Mask.Reset();
    row->Reader(&m, &back, params, false, progress);
    EXPECT_FALSE(aborting);
    ASSERT_TRUE(back.HasAlphaChannel());
    EXPECT_EQ(back.GetAlpha(1, 1), 255);
    EXPECT_EQ(back.GetAlpha(2, 1), 0);
    if (!existed)
        PxFreeFormatRegistry();
}

TEST(PngReaderTest, FileHeldImagesDecodeAndEncodeLikeMemoryImages)
{
    // Interlaced layouts fill rows over several passes; rows of file-held
    // images are mapped one at a time.
    struct TCase {
        const char* Name;
        bool Native;
    };
    for (const TCase& c : {TCase{"rgba8i.png", false}, TCase{"p1i.png", false}, TCase{"g1i.png", false},
                           TCase{"g16i.png", true}, TCase{"p4ti.png", false}}) {
        SCOPED_TRACE(c.Name);
        TPxBitmap mem;
        TIOParamsVals p1(nullptr);
        p1.NativePixelFormat = c.Native;
        ASSERT_FALSE(ReadFixture(c.Name, mem, p1));
        TPxBitmap file;
        // A threshold of 1 makes this bitmap file-held, as the location check confirms, while mem
        // stays in memory.
        file.FileThreshold = 1;
        TIOParamsVals p2(nullptr);
        p2.NativePixelFormat = c.Native;
        ASSERT_FALSE(ReadFixture(c.Name, file, p2));
        ASSERT_EQ(file.GetLocation(), pxFile);
        ASSERT_EQ(mem.GetLocation(), pxMemory);
        ASSERT_EQ(file.GetPixelFormat(), mem.GetPixelFormat());
        ASSERT_EQ(file.HasAlphaChannel(), mem.HasAlphaChannel());
        int bad = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                bad += !(file.GetPixelAsRGB(x, y) == mem.GetPixelAsRGB(x, y));
                if (mem.GetPixelFormat() == px16g)
                    bad += file.GetPixelGray16(x, y) != mem.GetPixelGray16(x, y);
                if (mem.HasAlphaChannel())
                    bad += file.GetAlpha(x, y) != mem.GetAlpha(x, y);
            }
        EXPECT_EQ(bad, 0);

        // Written from the file-held image, the same bytes as from memory.
        TIOParamsVals w(nullptr);
        // Samples and bits follow the decoded format, so each layout is written as it stands.
        // Interlacing makes the writer visit rows over several passes.
        w.SamplesPerPixel = mem.GetPixelFormat() == px24RGB ? 3 : 1;
        w.BitsPerSample = mem.GetPixelFormat() == px16g ? 16 : (mem.GetPixelFormat() == px1g ? 1 : 8);
        w.PNGInterlaced = true;
        classlib::TMemoryStream a, b;
        ASSERT_FALSE(Write(a, mem, w));
        ASSERT_FALSE(Write(b, file, w));
        ASSERT_EQ(a.GetSize(), b.GetSize());
        // Writing the file-held and the memory image must give the same file, byte for byte.
        EXPECT_EQ(std::memcmp(a.GetMemory(), b.GetMemory(), static_cast<size_t>(a.GetSize())), 0);
    }
}

// Files cut short: a file that ends after its image data (no end chunk) has
// every pixel and loads with the warning Truncated; a cut inside the image
// data of a plain file keeps the rows before it (the rest black), one of an
// interlaced file (whose rows all wait for the last pass) or before the
// image data fails as cut short.
TEST(PngReaderTest, FilesCutShortKeepTheirRowsWithAWarning)
{
    struct TResult {
        bool Aborted = false;
        TPxReadFailure Why = TPxReadFailure::None;
    };
    // Aborting and Failure point straight into the result. The parameters are local, so only the
    // bitmap outlives the call.
    auto read = [](const std::vector<uint8_t>& Bytes, TPxBitmap& Bitmap) {
        classlib::TMemoryStream m;
        testsupport::SetBytes(m, Bytes);
        TResult r;
        TPxIOProgressInfo progress;
        progress.Aborting = &r.Aborted;
        progress.Failure = &r.Why;
        TIOParamsVals params(nullptr);
        PxReadPNG(&m, &Bitmap, params, false, progress);
        return r;
    };
    // The offset of the first image data chunk's data, and its length.
    auto imageData = [](const std::vector<uint8_t>& Png) {
        // Steps from chunk to chunk after the signature until the type is IDAT. The pair is the
        // offset of that chunk's data, past its length and type, and the data's length.
        size_t at = 8;
        while (at + 8 <= Png.size() && std::memcmp(&Png[at + 4], "IDAT", 4) != 0)
            at += 12 + BE32(Png, at);
        return std::make_pair(at + 8, size_t(BE32(Png, at)));
    };

    {
        // truncated.png is rgb8.png up to two bytes past its image data.
        TPxBitmap whole, cut;
        TIOParamsVals params(nullptr);
        ASSERT_FALSE(ReadFixture("rgb8.png", whole, params));
        const TResult r = read(LoadBytes("truncated.png"), cut);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Why, TPxReadFailure::Truncated);
        ASSERT_EQ(cut.GetHeight(), H);
        EXPECT_EQ(ColourDifferences(whole, cut), 0);
    }
    {
        std::unique_ptr<TPxBitmap> picture = Picture(64, 64, 0);
        TIOParamsVals params(nullptr);
        classlib::TMemoryStream file;
        ASSERT_FALSE(Write(file, *picture, params));
        std::vector<uint8_t> bytes = testsupport::StreamBytes(file);
        const auto [data, length] = imageData(bytes);
        // The file is cut halfway through the first image data chunk of a 64 × 64 picture written
        // here: row 0 decodes and row 63 stays black.
        bytes.resize(data + length / 2);
        TPxBitmap cut;
        const TResult r = read(bytes, cut);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Why, TPxReadFailure::Truncated);
        ASSERT_EQ(cut.GetHeight(), 64);
        for (int x = 0; x < 64; ++x) {
            EXPECT_EQ(cut.GetPixelAsRGB(x, 0), picture->GetPixelAsRGB(x, 0)) << x;
            EXPECT_EQ(cut.GetPixelAsRGB(x, 63), (TPxRGB{0, 0, 0})) << x;
        }
    }
    const std::vector<uint8_t> interlaced = LoadBytes("rgb8i.png");
    const auto [data, length] = imageData(interlaced);
    // One cut falls halfway into the first IDAT data; the other, at data - 8, is the start of that
    // chunk, so no image data remain. Both must abort with Truncated.
    for (size_t end : {data + length / 2, data - 8}) {
        SCOPED_TRACE(end);
        TPxBitmap cut;
        const TResult r = read(std::vector<uint8_t>(interlaced.begin(), interlaced.begin() + std::ptrdiff_t(end)), cut);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Why, TPxReadFailure::Truncated);
    }
}
