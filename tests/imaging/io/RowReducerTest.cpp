// Pictures reduced while their rows are decoded (PNG, GIF, TIFF strips, for
// a caller that keeps a smaller side): the reduced load is the whole load
// averaged in boxes, its sizes are told as a scaled decode tells them, and
// a picture that states a great size over little data is read small.
#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/RowReducer.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "support/StreamBytes.h"

using namespace imaging;

namespace {

// ---- the box side

TEST(RowReducer, FactorIsTheLargestBoxThatKeepsTheSide)
{
    struct Case {
        int64_t Width, Height, Keep;
        int Factor;
    } cases[] = {
        {16000, 16000, 256, 62},  // 259 pixels a side; 63 would give 254
        {512, 300, 256, 2},       {300, 512, 256, 2},  // the larger side counts, either way round
        {511, 10, 256, 2},        // 256: exactly the side kept
        {257, 10, 256, 1},        // no box of two keeps 256
        {256, 10, 256, 1},        {100, 100, 0, 1},  // not larger, or every pixel kept
        {1000, 10, 3, 499},       // boxes of 499, 499 and 2 pixels
        {1000, 10, 1, 1000},      {int64_t{1} << 20, 10, 16, TPxRowReducer::kMaxFactor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " keep " << c.Keep);
        EXPECT_EQ(TPxRowReducer::Factor(c.Width, c.Height, c.Keep), c.Factor);
    }
}

// ---- pictures

// The toolkit started, its formats in the registry.
class RowReducerLoads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PxInitialize(); }
    static void TearDownTestSuite() { PxFinalize(); }
};

// Peak working set of the process, in bytes.
size_t PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &c, sizeof c) ? c.PeakWorkingSetSize : 0;
}

// A Width x Height picture of Format with a pattern that differs in every
// channel, and alpha values of their own when Alpha.
std::unique_ptr<TPxBitmap> Pattern(int Width, int Height, TPxPixelFormat Format, bool Alpha)
{
    auto b = std::make_unique<TPxBitmap>();
    EXPECT_TRUE(b->Allocate(Width, Height, Format));
    if (Format == px8p) {
        b->SetPaletteLen(16);
        for (int i = 0; i < 16; ++i)
            b->SetPaletteEntry(i, TPxRGB{uint8_t(16 * i), uint8_t(255 - 13 * i), uint8_t(i * i)});
    }
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = b->GetScanline(y);
        for (int x = 0; x < Width; ++x) {
            switch (Format) {
            case px1g:
                if ((x * 3 + y * 5) % 7 < 3)
                    row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                else
                    row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
                break;
            case px8g: row[x] = uint8_t(11 * x + 7 * y); break;
            case px8p: row[x] = uint8_t((x + 3 * y) % 16); break;
            default:
                reinterpret_cast<TPxRGB*>(row)[x] = TPxRGB{uint8_t(5 * x + 9 * y), uint8_t(200 - 3 * x),
                                                          uint8_t(x * y)};
                break;
            }
        }
    }
    if (Alpha) {
        TPxBitmap* a = b->GetAlphaChannel();
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                a->GetScanline(y)[x] = Format == px8p ? ((x + y) % 5 == 0 ? 0 : 255) : uint8_t(17 * x + 29 * y);
        a->FullAlpha = false;
    }
    return b;
}

struct TLoad {
    TPxBitmap Bitmap;
    int32_t Width = 0, Height = 0, OriginalWidth = 0, OriginalHeight = 0;
    bool Failed = false;
};

// Loads Bytes as Format through the I/O object, keeping a larger side of
// Keep (0: every pixel).
void Load(const std::vector<uint8_t>& Bytes, int32_t Format, int Keep, TLoad& Out)
{
    classlib::TMemoryStream m;
    testsupport::SetBytes(m, Bytes);
    const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&Out.Bitmap);
    io->FileParams->LoadMaxSide = Keep;
    io->LoadFromStreamFormat(&m, Format);
    Out.Failed = io->AbortFlag;
    Out.Width = io->FileParams->Width;
    Out.Height = io->FileParams->Height;
    Out.OriginalWidth = io->FileParams->OriginalWidth;
    Out.OriginalHeight = io->FileParams->OriginalHeight;
}

// Sum / Count, to the nearest, halves to even.
int Nearest(int Sum, int Count)
{
    int q = Sum / Count;
    const int r = Sum % Count;
    if (2 * r > Count || (2 * r == Count && (q & 1)))
        ++q;
    return q;
}

// Whole, averaged in K x K boxes clipped to it, against Reduced: every
// channel and the alpha within one level.
void ExpectBoxAverages(TPxBitmap& Whole, TPxBitmap& Reduced, int K)
{
    const int w = Whole.GetWidth(), h = Whole.GetHeight();
    ASSERT_EQ(Reduced.GetWidth(), (w + K - 1) / K);
    ASSERT_EQ(Reduced.GetHeight(), (h + K - 1) / K);
    ASSERT_EQ(Reduced.HasAlphaChannel(), Whole.HasAlphaChannel() && !Whole.GetAlphaChannel()->FullAlpha);
    for (int j = 0; j < Reduced.GetHeight(); ++j)
        for (int i = 0; i < Reduced.GetWidth(); ++i) {
            int sum[4] = {0, 0, 0, 0}, n = 0;
            for (int y = j * K; y < std::min(h, j * K + K); ++y)
                for (int x = i * K; x < std::min(w, i * K + K); ++x, ++n) {
                    const TPxRGB c = Whole.GetPixelAsRGB(x, y);
                    sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
                    sum[3] += Whole.HasAlphaChannel() ? Whole.GetAlphaChannel()->GetScanline(y)[x] : 255;
                }
            const TPxRGB got = Reduced.GetPixelAsRGB(i, j);
            ASSERT_NEAR(got.r, Nearest(sum[0], n), 1) << i << "," << j;
            ASSERT_NEAR(got.g, Nearest(sum[1], n), 1) << i << "," << j;
            ASSERT_NEAR(got.b, Nearest(sum[2], n), 1) << i << "," << j;
            if (Reduced.HasAlphaChannel())
                ASSERT_NEAR(Reduced.GetAlphaChannel()->GetScanline(j)[i], Nearest(sum[3], n), 1) << i << "," << j;
        }
}

struct TFormatCase {
    const char* Name;
    int32_t Format;
    TPxPixelFormat Pixels;
    bool Alpha;
    int TIFFCompression = 0;  // the parameters' code: 0 none, 5 LZW, 8 PackBits, 10 Deflate
    bool Interlaced = false;
    int BitsPerSample = 8;  // GIF's colour bits
};

std::vector<uint8_t> Encode(const TFormatCase& c, TPxBitmap& Picture)
{
    const std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&Picture);
    io->FileParams->TIFFCompression = uint8_t(c.TIFFCompression);
    io->FileParams->GIFInterlaced = c.Interlaced;
    io->FileParams->PNGInterlaced = c.Interlaced;
    io->FileParams->BitsPerSample = c.BitsPerSample;
    classlib::TMemoryStream m;
    io->SaveToStream(&m, c.Format);
    EXPECT_FALSE(io->AbortFlag);
    return testsupport::StreamBytes(m);
}

// Every layout of the three formats that reduces while decoding: the reduced
// load is the whole load box-averaged, with its alpha; the parameters give
// the reduced size and the original one.
TEST_F(RowReducerLoads, ReducedLoadIsTheWholeLoadAveragedInBoxes)
{
    const TFormatCase cases[] = {
        {"PNG colour", ffPNG, px24RGB, false},
        {"PNG colour and alpha", ffPNG, px24RGB, true},
        {"PNG grey", ffPNG, px8g, false},
        {"PNG palette", ffPNG, px8p, false},
        {"PNG bilevel", ffPNG, px1g, false},
        {"GIF", ffGIF, px8p, false, 0, false, 4},
        {"GIF interlaced", ffGIF, px8p, false, 0, true, 4},
        {"GIF transparent", ffGIF, px8p, true, 0, false, 4},
        {"TIFF colour", ffTIFF, px24RGB, false, 0},
        {"TIFF colour LZW", ffTIFF, px24RGB, false, 5},
        {"TIFF colour Deflate with alpha", ffTIFF, px24RGB, true, 10},
        {"TIFF grey PackBits", ffTIFF, px8g, false, 8},
        {"TIFF palette Deflate", ffTIFF, px8p, false, 10},
        {"TIFF bilevel", ffTIFF, px1g, false, 0},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::unique_ptr<TPxBitmap> picture = Pattern(37, 23, c.Pixels, c.Alpha);
        const std::vector<uint8_t> file = Encode(c, *picture);
        TLoad whole, reduced;
        Load(file, c.Format, 0, whole);
        Load(file, c.Format, 9, reduced);  // boxes of 4: 10 x 6
        ASSERT_FALSE(whole.Failed);
        ASSERT_FALSE(reduced.Failed);
        ASSERT_EQ(whole.Bitmap.GetWidth(), 37);
        EXPECT_EQ((std::vector<int32_t>{reduced.Width, reduced.Height, reduced.OriginalWidth, reduced.OriginalHeight}),
                  (std::vector<int32_t>{10, 6, 37, 23}));
        ExpectBoxAverages(whole.Bitmap, reduced.Bitmap, 4);
    }
}

// What no reader reduces stays whole: an interlaced PNG (whose rows are
// whole only after the last pass) and a load of a picture not larger than
// the side kept.
TEST_F(RowReducerLoads, InterlacedPngAndSmallPicturesLoadWhole)
{
    const std::unique_ptr<TPxBitmap> picture = Pattern(37, 23, px24RGB, false);
    const std::vector<uint8_t> interlaced = Encode({"", ffPNG, px24RGB, false, 0, true}, *picture);
    TLoad load;
    Load(interlaced, ffPNG, 9, load);
    ASSERT_FALSE(load.Failed);
    EXPECT_EQ(load.Bitmap.GetWidth(), 37);
    for (const int32_t format : {ffPNG, ffGIF, ffTIFF}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> file =
            Encode({"", format, format == ffGIF ? px8p : px24RGB, false, 0, false, 4}, *picture);
        TLoad small;
        Load(file, format, 37, small);
        ASSERT_FALSE(small.Failed);
        EXPECT_EQ((std::vector<int32_t>{small.Bitmap.GetWidth(), small.Width, small.OriginalWidth}),
                  (std::vector<int32_t>{37, 37, 37}));
    }
}

// ---- pictures that state a great size over little data

// Side rows of Side pixels of Samples samples, of one level or (Patterned)
// of 7x + 3y, deflated one row at a time (making them takes no memory of
// the picture's size); PNG rows begin with their filter byte.
std::vector<uint8_t> DeflatedRows(int Side, bool PngFilter, bool Patterned = false, int Samples = 1)
{
    std::vector<uint8_t> coded;
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
    std::vector<uint8_t> row(size_t(Side) * Samples + (PngFilter ? 1 : 0), 90), piece(size_t(1) << 16);
    if (PngFilter)
        row[0] = 0;  // no filter
    for (int y = 0; y <= Side; ++y) {
        for (int x = 0; Patterned && x < Side * Samples; ++x)
            row[size_t(x) + (PngFilter ? 1 : 0)] = uint8_t(7 * x + 3 * y);
        z.next_in = row.data();
        z.avail_in = y < Side ? uInt(row.size()) : 0;
        int rc = Z_OK;
        do {
            z.next_out = piece.data();
            z.avail_out = uInt(piece.size());
            rc = deflate(&z, y < Side ? Z_NO_FLUSH : Z_FINISH);
            coded.insert(coded.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
        } while (z.avail_out == 0 || (y == Side && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    return coded;
}

// A PNG of Side x Side grey pixels of one level.
std::vector<uint8_t> BigGreyPng(int Side)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* Type, const std::vector<uint8_t>& Data) {
        const uint32_t n = uint32_t(Data.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        std::vector<uint8_t> body(Type, Type + 4);
        body.insert(body.end(), Data.begin(), Data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    };
    const uint32_t s = uint32_t(Side);
    chunk("IHDR", {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s), uint8_t(s >> 24), uint8_t(s >> 16),
                   uint8_t(s >> 8), uint8_t(s), 8, 0, 0, 0, 0});
    chunk("IDAT", DeflatedRows(Side, true));
    chunk("IEND", {});
    return out;
}

// A TIFF page of Side x Side grey pixels (DeflatedRows), with an alpha
// sample when Alpha, in one Deflate strip after the directory.
std::vector<uint8_t> GreyTiff(int Side, bool Patterned, bool Alpha = false)
{
    const int samples = Alpha ? 2 : 1;
    const std::vector<uint8_t> strip = DeflatedRows(Side, false, Patterned, samples);
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // Bits per sample: one short for each sample, held in the entry;
    // extra sample 2: unassociated alpha.
    std::vector<std::pair<uint16_t, uint32_t>> tags = {
        {256, uint32_t(Side)}, {257, uint32_t(Side)}, {258, Alpha ? 0x00080008u : 8}, {259, 8}, {262, 1}, {273, 0},
        {277, uint32_t(samples)}, {278, uint32_t(Side)}, {279, uint32_t(strip.size())}};
    if (Alpha)
        tags.push_back({338, 2});
    const uint32_t data = uint32_t(8 + 2 + 12 * tags.size() + 4);
    put16(uint32_t(tags.size()));
    for (const auto& [tag, value] : tags) {
        const bool isLong = tag != 258 && tag != 259 && tag != 262 && tag != 277 && tag != 338;
        put16(tag);
        put16(isLong ? 4 : 3);
        put32(tag == 258 ? uint32_t(samples) : 1);
        put32(tag == 273 ? data : value);
    }
    put32(0);
    b.insert(b.end(), strip.begin(), strip.end());
    return b;
}

// A GIF of Side x Side pixels of its first colour (of four), coded with the
// longest strings LZW makes: each code one pixel longer than the one
// before, a clear code whenever the table is full.
std::vector<uint8_t> BigGif(int Side)
{
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', uint8_t(Side), uint8_t(Side >> 8), uint8_t(Side),
                                uint8_t(Side >> 8), 0x81, 0, 0};
    out.insert(out.end(), {40, 80, 120, 255, 255, 255, 0, 0, 0, 9, 9, 9});  // four colours
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, uint8_t(Side), uint8_t(Side >> 8), uint8_t(Side), uint8_t(Side >> 8), 0});
    out.push_back(2);  // code size: clear 4, end 5
    std::vector<uint8_t> data;
    uint32_t bits = 0;
    int used = 0;
    auto put = [&](int Code, int Width) {
        bits |= uint32_t(Code) << used;
        used += Width;
        while (used >= 8) {
            data.push_back(uint8_t(bits));
            bits >>= 8;
            used -= 8;
        }
    };
    // The decoder reads each code at the width its table has reached; a
    // full table (4096 entries, 12 bits) must be followed by a clear.
    const int64_t pixels = int64_t(Side) * Side;
    int64_t done = 0;
    int width = 3;
    bool full = false;
    while (done < pixels || full) {
        put(4, width);  // clear
        width = 3;
        full = false;
        if (done >= pixels)
            break;
        put(0, width);  // the literal
        ++done;
        int next = 6, limit = 8;
        for (int length = 2; done < pixels && !full; ++length) {
            put(next, width);  // the string one pixel longer than the last
            done += length;
            if (++next >= limit) {
                if (width == 12)
                    full = true;
                else {
                    ++width;
                    limit *= 2;
                }
            }
        }
    }
    put(5, width);  // end
    if (used > 0)
        data.push_back(uint8_t(bits));
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + int64_t(at), data.begin() + int64_t(at + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

// A file cut short keeps, reduced, what its whole load keeps: the rows
// before the cut, and black (PNG, TIFF) or the first colour (GIF) after it.
TEST_F(RowReducerLoads, CutFileReducesWhatItsWholeLoadKeeps)
{
    const std::unique_ptr<TPxBitmap> picture = Pattern(60, 40, px24RGB, false);
    const std::unique_ptr<TPxBitmap> indexes = Pattern(60, 40, px8p, false);
    struct Case {
        const char* Name;
        int32_t Format;
        std::vector<uint8_t> File;
        size_t Cut;
    };
    std::vector<Case> cases;
    cases.push_back({"PNG", ffPNG, Encode({"", ffPNG, px24RGB, false}, *picture), 0});
    cases.push_back({"GIF", ffGIF, Encode({"", ffGIF, px8p, false, 0, false, 4}, *indexes), 0});
    cases.push_back({"TIFF Deflate", ffTIFF, GreyTiff(60, true), 0});
    for (Case& c : cases)
        c.Cut = c.Format == ffTIFF ? 122 + (c.File.size() - 122) / 2  // in the strip after the directory
                                   : c.File.size() * 2 / 3;
    for (Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.File.resize(c.Cut);
        TLoad whole, reduced;
        Load(c.File, c.Format, 0, whole);
        Load(c.File, c.Format, 15, reduced);  // boxes of 4: 15 x 10
        ASSERT_FALSE(whole.Failed);
        ASSERT_FALSE(reduced.Failed);
        ExpectBoxAverages(whole.Bitmap, reduced.Bitmap, 4);
    }
}

// A GIF colour frame stated 65,001 pixels high over a few bytes is refused
// whole; read reduced it is refused too, never shown as a preview of a
// picture that does not load.
TEST_F(RowReducerLoads, LongGifFrameOverLittleDataIsRefusedReducedToo)
{
    const std::unique_ptr<TPxBitmap> picture = Pattern(1, 100, px8p, false);
    std::vector<uint8_t> file = Encode({"", ffGIF, px8p, false, 0, false, 4}, *picture);
    const auto descriptor = std::find(file.begin() + 13, file.end(), uint8_t{0x2C});
    ASSERT_NE(descriptor, file.end());
    for (const size_t at : {size_t{8}, size_t(descriptor - file.begin()) + 7}) {  // screen and frame height
        file[at] = uint8_t(65001 & 0xFF);
        file[at + 1] = uint8_t(65001 >> 8);
    }
    for (const int keep : {0, 256}) {
        SCOPED_TRACE(keep);
        TLoad load;
        Load(file, ffGIF, keep, load);
        EXPECT_TRUE(load.Failed);
        EXPECT_TRUE(load.Bitmap.IsEmpty());
    }
}

// Pictures of 16000 x 16000 pixels in a few hundred kilobytes (768 MB
// decoded whole, and 256 MB more for an alpha mask) read for a side of 256:
// each is decoded at 259 x 259 (boxes of 62), and the read holds nothing
// near the picture's own size.
TEST_F(RowReducerLoads, PictureStatedLargeOverLittleDataIsReadSmall)
{
    constexpr int kSide = 16000;
    const struct {
        const char* Name;
        int32_t Format;
        std::vector<uint8_t> (*Make)(int);
    } cases[] = {{"PNG", ffPNG, BigGreyPng},
                 {"GIF", ffGIF, BigGif},
                 {"TIFF Deflate", ffTIFF, [](int Side) { return GreyTiff(Side, false); }},
                 {"TIFF Deflate with alpha", ffTIFF, [](int Side) { return GreyTiff(Side, false, true); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> file = c.Make(kSide);
        EXPECT_LT(file.size(), size_t(1) << 20);
        const size_t before = PeakWorkingSet();
        TLoad load;
        Load(file, c.Format, 256, load);
        const size_t after = PeakWorkingSet();
        ASSERT_FALSE(load.Failed);
        EXPECT_EQ((std::vector<int32_t>{load.Bitmap.GetWidth(), load.Bitmap.GetHeight(), load.Width, load.Height,
                                        load.OriginalWidth, load.OriginalHeight}),
                  (std::vector<int32_t>{259, 259, 259, 259, kSide, kSide}));
        const TPxRGB middle = load.Bitmap.GetPixelAsRGB(129, 129);
        EXPECT_EQ(middle.r, c.Format == ffGIF ? 40 : 90);
        EXPECT_LT(after - before, size_t(64) << 20);
    }
}

}  // namespace
