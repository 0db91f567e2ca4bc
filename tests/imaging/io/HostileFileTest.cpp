// Tiny hostile files made here, each once a crash, a huge allocation or a
// long decode of nothing: through the I/O object they must fail, name a
// reason, and leave no image. Failing with the raster check's reasons shows
// that the refusal came before the image was allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "classlib/MetafileCounts.h"
#include "classlib/MetafileRecords.h"
#include "classlib/Streams.h"
#include "classlib/TextConv.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "IoFixtureBytes.h"
#include "ImgIOTestSupport.h"
#include "BuiltInFormats.h"
#include "MetafileBytes.h"
#include "support/ChildCases.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A little-endian TIFF of one directory whose entries hold one value each
// (tags in ascending order); kDataOffset stands for the offset of Data,
// which follows the directory.
constexpr uint32_t kDataOffset = 0xFFFFFFFF;

std::vector<uint8_t> Tiff(const std::vector<std::pair<uint16_t, uint32_t>>& Tags, const std::vector<uint8_t>& Data)
{
    std::vector<uint8_t> b = {'I', 'I', 42, 0};
    Put32(b, 8);
    Put16(b, uint32_t(Tags.size()));
    const uint32_t dataAt = uint32_t(8 + 2 + 12 * Tags.size() + 4);
    for (const auto& [tag, value] : Tags) {
        const bool isShort = tag == 258 || tag == 259 || tag == 262 || tag == 277 || tag == 284;
        Put16(b, tag);
        Put16(b, isShort ? 3 : 4);
        Put32(b, 1);
        Put32(b, value == kDataOffset ? dataAt : value);
    }
    Put32(b, 0);
    b.insert(b.end(), Data.begin(), Data.end());
    return b;
}

struct TLoadResult {
    bool Aborted = false;
    TPxReadFailure Failure = TPxReadFailure::None;
    int Width = 0;
    int Height = 0;
};

std::vector<uint8_t> Jpeg(uint16_t Width, uint16_t Height, int Components, size_t Data);

// Every built-in reader, and a registry for the I/O object while a test runs.
class THostile : public iotest::TBuiltInFormatsTest {};

TLoadResult Load(const std::vector<uint8_t>& Bytes, int32_t FileType)
{
    classlib::TMemoryStream m;
    m.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    m.SetPosition(0);
    TImgIO io(nullptr);
    io.LoadFromStreamFormat(&m, FileType);
    return {io.AbortFlag, io.GetLastFailure(), io.GetCurrentBitmap()->GetWidth(), io.GetCurrentBitmap()->GetHeight()};
}

void ExpectRefused(const TLoadResult& r, TPxReadFailure Want)
{
    EXPECT_TRUE(r.Aborted);
    EXPECT_EQ(r.Failure, Want);
    EXPECT_EQ(int64_t(r.Width) * r.Height, 0);
}

TEST_F(THostile, TheIOObjectNamesWhyALoadFailed)
{
    TImgIO io(nullptr);
    io.LoadFromFile(L"picture.unknown-kind");
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::NoReader);
    EXPECT_EQ(io.GetLastFailureText(), PxReadFailureText(TPxReadFailure::NoReader));
    // A load that fails without naming a reason still has one; the next
    // load's success clears it.
    classlib::TMemoryStream garbage;
    garbage.WriteBuffer("BM", 2);
    garbage.SetPosition(0);
    io.LoadFromStreamFormat(&garbage, ffBMP);
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_NE(io.GetLastFailure(), TPxReadFailure::None);
    const std::vector<uint8_t> jpeg = Jpeg(16, 16, 1, 16);
    classlib::TMemoryStream good;
    good.WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
    good.SetPosition(0);
    io.LoadFromStreamFormat(&good, ffJPEG);
    EXPECT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::None);
    EXPECT_EQ(io.GetLastFailureText(), L"");
}

TEST_F(THostile, TiffFaxDataWithMoreThanOneBitPerSampleIsRefused)
{
    // 4000 x 4 at 2 bits per sample, modified Huffman, one strip: the fax
    // decoder writes 1-bit rows, so no such page can be decoded.
    const std::vector<uint8_t> strip(16, 0);
    for (uint32_t bits : {2u, 4u, 7u}) {
        SCOPED_TRACE(bits);
        const TLoadResult r = Load(Tiff({{256, 4000}, {257, 4}, {258, bits}, {259, 2}, {262, 1}, {273, kDataOffset},
                                         {277, 1}, {278, 4}, {279, 16}},
                                        strip),
                                   ffTIFF);
        ExpectRefused(r, TPxReadFailure::Unsupported);
    }
}

TEST_F(THostile, TiffPageLargerThanItsStripsOrTilesIsRefusedBeforeAllocation)
{
    const std::vector<uint8_t> data(32, 0x55);
    struct {
        const char* Name;
        std::vector<std::pair<uint16_t, uint32_t>> Tags;
        TPxReadFailure Want;
    } cases[] = {
        {"RGB, one 16-byte strip",
         {{256, 65535}, {257, 65535}, {258, 8}, {259, 1}, {262, 2}, {273, kDataOffset}, {277, 3}, {278, 65535},
          {279, 16}},
         TPxReadFailure::TooLarge},
        {"bilevel, one 16-byte strip",
         {{256, 65535}, {257, 65535}, {258, 1}, {259, 1}, {262, 1}, {273, kDataOffset}, {277, 1}, {278, 65535},
          {279, 16}},
         TPxReadFailure::MoreThanData},
        {"bilevel LZW, one 16 x 16 tile",
         {{256, 65535}, {257, 65535}, {258, 1}, {259, 5}, {262, 1}, {277, 1}, {322, 16}, {323, 16},
          {324, kDataOffset}, {325, 32}},
         TPxReadFailure::MoreThanData},
        {"bilevel G4, one strip counted past the end",
         {{256, 8000}, {257, 60000}, {258, 1}, {259, 4}, {262, 0}, {273, kDataOffset}, {277, 1}, {278, 60000},
          {279, 100000}},
         TPxReadFailure::MoreThanData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRefused(Load(Tiff(c.Tags, data), ffTIFF), c.Want);
    }
}

// A baseline JPEG whose Huffman tables hold one 1-bit code (DC difference
// 0, end of block): every 8 x 8 block codes in two bits, so Data zero bytes
// decode as flat grey. Components 1 or 3, no subsampling.
std::vector<uint8_t> Jpeg(uint16_t Width, uint16_t Height, int Components, size_t Data)
{
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);
    const auto be16 = [&b](uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    b.insert(b.end(), {0xFF, 0xC0});
    be16(8 + 3 * Components);
    b.push_back(8);
    be16(Height);
    be16(Width);
    b.push_back(uint8_t(Components));
    for (int c = 1; c <= Components; ++c)
        b.insert(b.end(), {uint8_t(c), 0x11, 0x00});
    for (uint8_t table : {0x00, 0x10}) {
        b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, table, 1});
        b.insert(b.end(), 15, 0);
        b.push_back(0);
    }
    b.insert(b.end(), {0xFF, 0xDA});
    be16(6 + 2 * Components);
    b.push_back(uint8_t(Components));
    for (int c = 1; c <= Components; ++c)
        b.insert(b.end(), {uint8_t(c), 0x00});
    b.insert(b.end(), {0x00, 0x3F, 0x00});
    b.insert(b.end(), Data, 0);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

TEST_F(THostile, JpegLargerThanItsDataIsRefusedBeforeTheLibraryAllocates)
{
    // 65500 x 65500 colour in about 170 bytes: past the cap.
    const std::vector<uint8_t> huge = Jpeg(65500, 65500, 3, 16);
    EXPECT_LT(huge.size(), 200u);
    ExpectRefused(Load(huge, ffJPEG), TPxReadFailure::TooLarge);
    // Under the cap, but a million blocks cannot code in 16 bytes.
    ExpectRefused(Load(Jpeg(8000, 8000, 1, 16), ffJPEG), TPxReadFailure::MoreThanData);
}

TEST_F(THostile, JpegAtTheBestRatioStillLoads)
{
    // 65536 blocks in 16 KiB: two bits each, the data's full worth.
    const TLoadResult r = Load(Jpeg(2048, 2048, 1, 16384), ffJPEG);
    EXPECT_FALSE(r.Aborted);
    EXPECT_EQ(r.Failure, TPxReadFailure::None);
    EXPECT_EQ(r.Width, 2048);
    EXPECT_EQ(r.Height, 2048);
}

// PNG chunks: length, type, data and a CRC (this reader's library checks
// it on critical chunks only; a zero CRC is enough for ancillary ones, and
// the header's is computed here).
uint32_t Crc(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void PngChunk(std::vector<uint8_t>& b, const char* Type, const std::vector<uint8_t>& Data, uint32_t Length)
{
    const auto be32 = [&b](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(uint8_t(v >> shift));
    };
    be32(Length);
    const size_t typeAt = b.size();
    b.insert(b.end(), Type, Type + 4);
    b.insert(b.end(), Data.begin(), Data.end());
    be32(Crc(b.data() + typeAt, b.size() - typeAt));
}

std::vector<uint8_t> PngHead(uint32_t Width, uint32_t Height)
{
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {Width, Height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.push_back(uint8_t(v >> shift));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    PngChunk(b, "IHDR", ihdr, 13);
    return b;
}

TEST_F(THostile, PngChunkLongerThanTheFileIsRefusedBeforeItsBuffer)
{
    // 48 bytes: a text chunk claiming 0x7FFFFFF0 bytes.
    std::vector<uint8_t> png = PngHead(16, 16);
    PngChunk(png, "tEXt", {'k', 0, 'v'}, 0x7FFFFFF0);
    EXPECT_EQ(png.size(), 48u);
    ExpectRefused(Load(png, ffPNG), TPxReadFailure::Truncated);
}

TEST_F(THostile, PngLargerThanItsDeflatedDataIsRefused)
{
    // 60000 x 60000 RGB (past the cap) and 10000 x 10000 (under it) over a
    // few bytes of image data.
    for (uint32_t side : {60000u, 10000u}) {
        SCOPED_TRACE(side);
        std::vector<uint8_t> png = PngHead(side, side);
        PngChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, 8);
        PngChunk(png, "IEND", {}, 0);
        ExpectRefused(Load(png, ffPNG),
                      side == 60000 ? TPxReadFailure::TooLarge : TPxReadFailure::MoreThanData);
    }
}

// Headers of the simpler formats claiming 20000 x 20000 or 10000 x 10000
// pixels over no data: each reader refuses them through the raster check.
TEST_F(THostile, HeadersLargerThanTheirDataAreRefusedByTheSimplerReaders)
{
    const auto le = [](std::vector<uint8_t>& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    const auto be = [](std::vector<uint8_t>& b, uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> bmp = {'B', 'M'};
    le(bmp, 62, 4);
    le(bmp, 0, 4);
    le(bmp, 62, 4);
    for (uint32_t v : {40u, 20000u, 20000u})
        le(bmp, v, 4);
    le(bmp, 1, 2);  // planes
    le(bmp, 1, 2);  // 1 bit
    for (int i = 0; i < 6; ++i)
        le(bmp, 0, 4);
    bmp.insert(bmp.end(), {0, 0, 0, 0, 255, 255, 255, 0});  // two colours

    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le(tga, 10000, 2);
    le(tga, 10000, 2);
    tga.insert(tga.end(), {24, 0});

    const std::vector<uint8_t> wbmp = {0, 0, 0x81, 0x9C, 0x20, 0x81, 0x9C, 0x20};
    const std::string pgm = "P5 10000 10000 255\n";

    std::vector<uint8_t> psd = {'8', 'B', 'P', 'S'};
    be(psd, 1, 2);
    be(psd, 0, 6);
    be(psd, 3, 2);      // channels
    be(psd, 10000, 4);  // rows
    be(psd, 10000, 4);  // columns
    be(psd, 8, 2);
    be(psd, 3, 2);      // RGB
    be(psd, 0, 4);      // colour data
    be(psd, 0, 4);      // resources
    be(psd, 0, 4);      // layers
    be(psd, 0, 2);      // raw channels

    struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Type;
    } cases[] = {
        {"BMP", bmp, ffBMP},
        {"TGA", tga, ffTGA},
        {"WBMP", wbmp, ffWBMP},
        {"PGM", std::vector<uint8_t>(pgm.begin(), pgm.end()), ffPXM},
        {"PSD", psd, ffPSD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectRefused(Load(c.Bytes, c.Type), TPxReadFailure::MoreThanData);
    }
}

// Files cut before their first row of pixels (a header without data, raw
// samples short of a row, strips, runs or a TGA identification field or
// colour map that reach past the end) hold no picture: they fail as cut
// short instead of loading all black.
// GIF frames that would load as a picture of no real colour: indexes with no
// colour table to name them, data whose codes set no pixel, and data that
// end their frame early with more codes behind.
TEST_F(THostile, GifFramesWithoutColoursOrDecodedPixelsAreRefused)
{
    const struct {
        const char* File;
        TPxReadFailure Want;
    } cases[] = {
        {"notable.gif", TPxReadFailure::BadHeader},
        {"stray_notable.gif", TPxReadFailure::BadHeader},
        {"nopixels.gif", TPxReadFailure::Truncated},
        // Codes behind an early end code are not the frame's: damaged data.
        {"early_end.gif", TPxReadFailure::Corrupt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        ExpectRefused(Load(iobytes::FileBytes(testsupport::FixturePath(L"gif", c.File)), ffGIF), c.Want);
    }
}

TEST_F(THostile, FilesCutBeforeTheirFirstRowAreRefused)
{
    const struct {
        const char* File;
        int32_t Type;
    } cases[] = {
        {"header-only.pgm", ffPXM},
        {"plain-short.pbm", ffPXM},
        {"short-row.wbmp", ffWBMP},
        {"strip-past-end.tif", ffTIFF},
        {"rle4.bmp", ffBMP},
        {"id-past-end.tga", ffTGA},
        {"map-past-end.tga", ffTGA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        ExpectRefused(Load(iobytes::FileBytes(iobytes::FixtureFile(L"cut", c.File)), c.Type), TPxReadFailure::Truncated);
    }
}

}  // namespace

namespace {

// ---- metafiles

using mfbytes::TBytes;

// A metafile's bytes as a file named z.jpg (the content decides its kind),
// loaded through the content-typed load and the load of its type, each into
// an I/O object that held a picture before.
struct TFileLoads {
    TLoadResult Auto, ByType;
    bool Raised = false;
    double Seconds = 0;  // the slower of the two
};

TFileLoads LoadFile(const TBytes& Bytes, int32_t Type)
{
    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"z.jpg");
    {
        classlib::TFileStream f(name, classlib::fmCreate);
        f.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    }
    TFileLoads r;
    for (TLoadResult* out : {&r.Auto, &r.ByType}) {
        TImgIO io(nullptr);
        io.GetCurrentBitmap()->Allocate(4, 4, px24RGB);
        const auto start = std::chrono::steady_clock::now();
        try {
            if (out == &r.Auto)
                io.LoadFromFileAuto(name);
            else
                io.LoadFromFileFormat(name, Type);
        } catch (...) {
            r.Raised = true;
        }
        r.Seconds = std::max(r.Seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        *out = {io.AbortFlag, io.GetLastFailure(), io.GetCurrentBitmap()->GetWidth(), io.GetCurrentBitmap()->GetHeight()};
    }
    return r;
}

// The pixels a load drew (opaque in its alpha channel), loaded by content.
// Loads Bytes into IO by content, from a file of their own.
void LoadAsFile(TImgIO& IO, const TBytes& Bytes)
{
    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"p.bin");
    {
        classlib::TFileStream f(name, classlib::fmCreate);
        f.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    }
    IO.LoadFromFileAuto(name);
}

int64_t Ink(const TBytes& Bytes)
{
    TImgIO io(nullptr);
    LoadAsFile(io, Bytes);
    TPxBitmap* image = io.GetCurrentBitmap();
    if (io.AbortFlag || !image->HasAlphaChannel())
        return -1;
    int64_t n = 0;
    for (int y = 0; y < image->GetHeight(); ++y)
        for (int x = 0; x < image->GetWidth(); ++x)
            n += image->GetAlpha(x, y) != 0;
    return n;
}

// One case of a form of fault: the hostile bytes and, where the form has
// one, its sound twin, which must load and draw (Ink: it paints something).
struct TMetafileCase {
    std::string Name;
    TBytes Hostile;
    TBytes Sound;  // empty: none
    bool Ink = true;
    TPxReadFailure Why = TPxReadFailure::Corrupt;  // the reason the hostile one gives
};

// Every hostile case fails with its reason through both loads, leaves no
// image and raises nothing, within ten times the slowest sound load of the
// table (the quickest of three tries, a busy machine's pauses aside); every
// sound twin loads and draws.
void ExpectFormRefused(const std::vector<TMetafileCase>& Cases, int32_t Type)
{
    double slowestSound = 0;
    for (const TMetafileCase& c : Cases) {
        if (c.Sound.empty())
            continue;
        SCOPED_TRACE(c.Name + " (sound)");
        const TFileLoads sound = LoadFile(c.Sound, Type);
        EXPECT_FALSE(sound.Raised);
        EXPECT_FALSE(sound.Auto.Aborted) << int(sound.Auto.Failure);
        EXPECT_FALSE(sound.ByType.Aborted);
        slowestSound = std::max(slowestSound, sound.Seconds);
        if (c.Ink) {
            EXPECT_GT(Ink(c.Sound), 0);
        }
    }
    for (const TMetafileCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const TFileLoads hostile = LoadFile(c.Hostile, Type);
        EXPECT_FALSE(hostile.Raised);
        ExpectRefused(hostile.Auto, c.Why);
        ExpectRefused(hostile.ByType, c.Why);
        double quickest = hostile.Seconds;
        for (int again = 0; again < 2 && quickest >= 10 * slowestSound; ++again)
            quickest = std::min(quickest, LoadFile(c.Hostile, Type).Seconds);
        if (slowestSound > 0) {
            EXPECT_LT(quickest, 10 * slowestSound) << "sound loads took up to " << slowestSound << " s";
        }
    }
}

const mfbytes::TDib kNoMask;

// The small text record, with characters of 16 bits or of bytes (for the
// table; the record's type is 108 either way).
constexpr uint32_t kSmallWide = 0x10000 | 108;
constexpr uint32_t kSmallBytes = 0x20000 | 108;

}  // namespace

// Every record that carries a bitmap, in both kinds of metafile: bits far
// shorter than the header needs, run-length bitmaps of 30000 x 30000 and of
// 8000 x 8000 pixels in 4 bytes (far larger than the 200 x 100 picture), a
// colour table past the header, and for the records with a mask a mask
// short of its bits; a blend of compressed data, which the player cannot
// draw. The same records with a small bitmap draw it.
TEST_F(THostile, MetafileBitmapsShortOfTheirHeaderOrFarLargerThanThePictureAreRefused)
{
    using namespace mfbytes;
    const TDib sound = Dib(16, 16, 24), mono = Dib(16, 16, 1);
    TDib tableLong = Dib(16, 16, 8);
    tableLong.Header[32] = 0x70;  // 0x11170 colours
    tableLong.Header[34] = 0x01;
    const struct {
        TDib Source, Mask;
        const char* Fault;
        bool OfMask = false;
    } faults[] = {
        {Dib(4000, 4000, 24, BI_RGB, 64), mono, "bits short"},
        {Rle8Dib(30000, 30000), mono, "30000 x 30000 run lengths"},
        {Rle8Dib(8000, 8000), mono, "8000 x 8000 run lengths"},
        {tableLong, mono, "colour table past the header"},
        {sound, Dib(30000, 30000, 1, BI_RGB, 4), "mask bits short", true},
    };
    const struct {
        uint32_t Type;
        const char* Name;
        bool Mask;
    } emfRecords[] = {
        {EMR_BITBLT, "BitBlt", false}, {EMR_STRETCHBLT, "StretchBlt", false}, {EMR_MASKBLT, "MaskBlt", true},
        {EMR_PLGBLT, "PlgBlt", true}, {EMR_SETDIBITSTODEVICE, "SetDIBitsToDevice", false},
        {EMR_STRETCHDIBITS, "StretchDIBits", false}, {EMR_ALPHABLEND, "AlphaBlend", false},
        {EMR_TRANSPARENTBLT, "TransparentBlt", false}, {EMR_CREATEDIBPATTERNBRUSHPT, "DIB pattern brush", false},
        {EMR_CREATEMONOBRUSH, "mono brush", false}, {EMR_EXTCREATEPEN, "pattern pen", false},
    };
    std::vector<TMetafileCase> emf;
    for (const auto& r : emfRecords) {
        const TDib& source = r.Type == EMR_CREATEMONOBRUSH ? mono : sound;
        for (const auto& f : faults) {
            if (f.OfMask && !r.Mask)
                continue;
            const TBytes sane = Emf({EmfBitmapRecord(r.Type, source, r.Mask ? mono : kNoMask, 50, 25, 100, 50)});
            // Wine's player leaves TransparentBlt out: its twin need only load.
            emf.push_back({std::string("EMF ") + r.Name + ": " + f.Fault,
                           Emf({EmfBitmapRecord(r.Type, f.Source, r.Mask ? f.Mask : kNoMask, 50, 25, 100, 50)}),
                           &f == &faults[0] ? sane : TBytes{}, r.Type != EMR_TRANSPARENTBLT});
        }
    }
    // A sound run-length bitmap still draws, but not blended. The player
    // makes bitmaps of a parallelogram's source rectangle, and of a masked
    // block's whole destination: neither far larger than the bitmap or the
    // picture.
    emf[0].Sound = Emf({EmfBitmapRecord(EMR_STRETCHDIBITS, Rle8Dib(16, 16, 200), kNoMask, 50, 25, 100, 50)});
    TBytes plg = EmfBitmapRecord(EMR_PLGBLT, sound, mono, 50, 25, 100, 50);
    std::memcpy(&plg[56], Fields32({30000, 30000}).data(), 8);
    emf.push_back({"EMF AlphaBlend: 16 x 16 run lengths",
                   Emf({EmfBitmapRecord(EMR_ALPHABLEND, Rle8Dib(16, 16, 200), kNoMask, 50, 25, 100, 50)}), {}});
    emf.push_back({"EMF PlgBlt: a source rectangle of 30000 x 30000", Emf({plg}), {}});
    // Measured as it plays: refused for its size, not as damage.
    emf.push_back({"EMF MaskBlt: a block of 30000 x 30000",
                   Emf({EmfBitmapRecord(EMR_MASKBLT, sound, mono, -14900, -14950, 30000, 30000)}), {}, true,
                   TPxReadFailure::TooLarge});
    ExpectFormRefused(emf, ffEMF);

    const TBytes old = Bitmap16(16, 16, 8), oldShort = Bitmap16(4000, 4000, 24, 32);
    const struct {
        uint16_t Function;
        const char* Name;
        bool Old;
    } wmfRecords[] = {
        {META_DIBSTRETCHBLT, "DIBStretchBlt", false}, {META_DIBBITBLT, "DIBBitBlt", false},
        {META_STRETCHDIB, "StretchDIB", false}, {META_SETDIBTODEV, "SetDIBToDev", false},
        {META_DIBCREATEPATTERNBRUSH, "DIB pattern brush", false}, {META_BITBLT, "BitBlt", true},
        {META_STRETCHBLT, "StretchBlt", true}, {META_CREATEPATTERNBRUSH, "pattern brush", true},
    };
    std::vector<TMetafileCase> wmf;
    for (const auto& r : wmfRecords) {
        auto file = [&](const TDib& Source, const TBytes& Old) {
            std::vector<TBytes> records = WmfPaint(0x303030);
            records.push_back(WmfBitmapRecord(r.Function, Source, Old, 50, 25, 100, 50));
            return Wmf(records);
        };
        // The device-dependent bitmaps of the old records are drawn by the
        // system's converter only in part, differently at each load: a sound
        // one of 8 bits (its colours depend on the device) is refused as not
        // drawn.
        if (r.Old) {
            wmf.push_back({std::string("WMF ") + r.Name + ": bits short", file(sound, oldShort), {}, false});
            wmf.push_back({std::string("WMF ") + r.Name + ": a sound device bitmap", file(sound, old), {}, false,
                           TPxReadFailure::Unsupported});
            continue;
        }
        for (const auto& f : faults)
            if (!f.OfMask)
                wmf.push_back({std::string("WMF ") + r.Name + ": " + f.Fault, file(f.Source, old),
                               &f == &faults[0] ? file(sound, old) : TBytes{}});
    }
    ExpectFormRefused(wmf, ffWMF);
}

// Regions and their frames: a frame of a region far wider or higher than
// the picture, like a pen, and region data whose counts lie, in every
// record that holds a region. A frame of 2 x 2 draws.
TEST_F(THostile, MetafileRegionFramesFarLargerThanThePictureAndLyingRegionsAreRefused)
{
    using namespace mfbytes;
    const std::vector<RECT> rects = {{20, 20, 180, 50}, {20, 50, 100, 80}};
    auto emfRegion = [&](uint32_t Type, int64_t Count, int Stroke) {
        const TBytes data = RegionData(rects, Count);
        TBytes body = Fields32({0, 0, 199, 99, int64_t(data.size())});
        if (Type == EMR_FILLRGN || Type == EMR_FRAMERGN)
            Append(body, Fields32({1}));  // the brush
        if (Type == EMR_FRAMERGN)
            Append(body, Fields32({Stroke, Stroke}));
        Append(body, data);
        std::vector<TBytes> records = EmfPaint(0x2020C0);
        if (Type == EMR_EXTSELECTCLIPRGN) {
            TBytes clip = Fields32({int64_t(data.size()), RGN_COPY});
            Append(clip, data);
            records.push_back(EmfRecord(Type, clip));
            records.push_back(EmfRectangle(0, 0, 200, 100));
        } else {
            records.push_back(EmfRecord(Type, body));
        }
        return Emf(records);
    };
    std::vector<TMetafileCase> emf = {
        {"EMF FrameRgn: frame 2^20 wide", emfRegion(EMR_FRAMERGN, -1, 1 << 20), emfRegion(EMR_FRAMERGN, -1, 2)},
        // Passes the records' check; refused for its size as it plays.
        {"EMF FrameRgn: frame 60000 wide, drawn 1:1", emfRegion(EMR_FRAMERGN, -1, 60000), {}, true,
         TPxReadFailure::TooLarge},
    };
    for (const auto& [type, name] : {std::pair{EMR_FILLRGN, "FillRgn"}, {EMR_FRAMERGN, "FrameRgn"},
                                     {EMR_PAINTRGN, "PaintRgn"}, {EMR_INVERTRGN, "InvertRgn"},
                                     {EMR_EXTSELECTCLIPRGN, "ExtSelectClipRgn"}})
        emf.push_back({std::string("EMF ") + name + ": region count lies", emfRegion(type, 0x40000000, 2),
                       emfRegion(type, -1, 2)});
    ExpectFormRefused(emf, ffEMF);

    // META_CREATEREGION (object 2): the header, its scan count, then each
    // scan's count of edges, its top and bottom, the edges and the count
    // again. A region record's fields are its call's arguments from the last
    // to the first: the frame's height and width, the brush, the region.
    auto wmfRegion = [&](int ScanCount, int16_t FrameW, int16_t FrameH, uint16_t Function = META_FRAMEREGION,
                         uint16_t Brush = 0) {
        TBytes region = Fields16({0, 6, 0, 0, 0, ScanCount, 2, 20, 20, 180, 80});
        Append(region, Fields16({2, 20, 50, 20, 180, 2, 2, 50, 80, 20, 100, 2}));
        std::vector<TBytes> records = WmfPaint(0x2020C0);
        records.push_back(WmfRecord(META_CREATEREGION, region));
        records.push_back(Function == META_FRAMEREGION ? WmfRecord(Function, Fields16({FrameH, FrameW, Brush, 2}))
                                                       : WmfRecord(Function, Fields16({Brush, 2})));
        return Wmf(records);
    };
    const std::vector<TMetafileCase> wmf = {
        {"WMF FrameRegion: frame 32767 wide and high", wmfRegion(2, 32767, 32767), wmfRegion(2, 2, 2)},
        {"WMF FrameRegion: frame 32767 wide", wmfRegion(2, 32767, 2), {}},
        {"WMF FrameRegion: frame -32767 high", wmfRegion(2, 2, -32767), {}},
        {"WMF FrameRegion: brush 32767 past the objects", wmfRegion(2, 2, 2, META_FRAMEREGION, 32767), {}},
        {"WMF CreateRegion: scan count lies", wmfRegion(300, 2, 2), {}},
        {"WMF FillRegion: scan count lies", wmfRegion(300, 2, 2, META_FILLREGION),
         wmfRegion(2, 2, 2, META_FILLREGION)},
        {"WMF FillRegion: brush past the objects", wmfRegion(2, 2, 2, META_FILLREGION, 8), {}},
    };
    ExpectFormRefused(wmf, ffWMF);
}

// Text of a font tens of thousands of pixels high is refused whichever
// record draws it, the small text record included; a text whose count of
// characters passes its record too. The same texts in a font of 20 pixels
// draw.
TEST_F(THostile, MetafileTextOfAHugeFontIsRefusedByEveryTextRecord)
{
    using namespace mfbytes;
    auto text = [](uint32_t Type, int64_t Chars) {
        const std::wstring s = L"Morvane";
        TBytes b;
        auto utf16 = [&] {
            for (wchar_t c : s)
                mfbytes::Put16(b, c);
            Pad4(b);
        };
        switch (Type) {
        case EMR_EXTTEXTOUTW:
            b = Fields32({0, 0, 199, 99, GM_COMPATIBLE, 0, 0, 10, 60, Chars, 76, 0, 0, 0, 0, 0, 0});
            utf16();
            break;
        case EMR_POLYTEXTOUTW:
            b = Fields32({0, 0, 199, 99, GM_COMPATIBLE, 0, 0, 1, 10, 60, Chars, 80, 0, 0, 0, 0, 0, 0});
            utf16();
            break;
        case kSmallWide: case kSmallBytes:
            // Position, characters, options (no clipping rectangle; bytes
            // for the second), graphics mode, scales.
            b = Fields32({10, 60, Chars, classlib::kSmallTextNoRect | (Type == kSmallBytes ? classlib::kSmallTextBytes : 0),
                          GM_COMPATIBLE, 0, 0});
            if (Type == kSmallBytes) {
                for (wchar_t c : s)
                    b.push_back(uint8_t(c));
                Pad4(b);
            } else {
                utf16();
            }
            return EmfRecord(108, b);
        default: break;
        }
        return EmfRecord(Type, b);
    };
    auto file = [&](uint32_t Type, int Height, int64_t Chars = 7) {
        std::vector<TBytes> records = EmfFont(Height);
        records.push_back(EmfRecord(EMR_SETTEXTCOLOR, Fields32({0x202020})));
        records.push_back(text(Type, Chars));
        return Emf(records);
    };
    std::vector<TMetafileCase> cases;
    for (const auto& [type, name] : {std::pair{uint32_t(EMR_EXTTEXTOUTW), "ExtTextOutW"},
                                     {uint32_t(EMR_POLYTEXTOUTW), "PolyTextOutW"},
                                     {kSmallWide, "SmallTextOut"}, {kSmallBytes, "SmallTextOut, bytes"}}) {
        // Wine's player leaves the small text record out: its twin need only load.
        const bool drawn = type != kSmallWide && type != kSmallBytes;
        cases.push_back({std::string(name) + ": a font 40000 high", file(type, 40000), file(type, 20), drawn,
                         TPxReadFailure::TooLarge});
        cases.push_back({std::string(name) + ": characters past the record", file(type, 20, 0x10000000), {}});
    }
    ExpectFormRefused(cases, ffEMF);
}

// Counts that lie (of points, of bytes of escapes and colour profiles, of
// palette entries), pens of 2^31 or 10^5 to 10^6 units, gradient indices
// past the vertices: each fails as damaged data through the content-typed
// load and the load of its type, and neither raises.
TEST_F(THostile, MetafileCountsThatLieFailTheLoadWithoutRaising)
{
    using namespace mfbytes;
    // Four points of a square, the count as given.
    auto poly = [](uint32_t Type, uint32_t Count, uint32_t Unit) {
        TBytes b = Fields32({0, 0, 199, 99, Count});
        for (int v : {10, 10, 90, 10, 90, 80, 10, 80})
            Unit == 8 ? mfbytes::Put32(b, v) : mfbytes::Put16(b, v);
        std::vector<TBytes> records = EmfPaint(0x2020C0, 3);
        records.push_back(EmfRecord(Type, b));
        return Emf(records);
    };
    auto pen = [](uint32_t Type, int64_t Width) {
        return Emf({Type == EMR_CREATEPEN
                        ? EmfRecord(Type, Fields32({1, PS_SOLID, Width, 0, 0}))
                        : EmfRecord(Type, Fields32({1, 0, 0, 0, 0, PS_GEOMETRIC | PS_SOLID, Width, BS_SOLID, 0, 0, 0})),
                    EmfSelect(1), EmfRectangle(10, 10, 50, 50)});
    };
    auto gradient = [](uint32_t Index) {
        TBytes b = Fields32({0, 0, 199, 99, 2, 1, GRADIENT_FILL_RECT_H});
        Append(b, Fields32({10, 10, 0xFF000000, 0, 100, 60, 0, 0xFF00}));
        Append(b, Fields32({0, Index}));
        return Emf({EmfRecord(EMR_GRADIENTFILL, b)});
    };
    const std::vector<TMetafileCase> cases = {
        {"Polygon: 0x40000000 points over 4", poly(EMR_POLYGON, 0x40000000, 8), poly(EMR_POLYGON, 4, 8)},
        {"Polyline16: 0x7FFFFFFF points over 4", poly(EMR_POLYLINE16, 0x7FFFFFFF, 4), poly(EMR_POLYLINE16, 4, 4)},
        {"PolyBezierTo: 0xFFFFFFFF points over 4", poly(EMR_POLYBEZIERTO, 0xFFFFFFFF, 8), {}},
        {"pen 2^31 wide", pen(EMR_CREATEPEN, int64_t(1) << 31), pen(EMR_CREATEPEN, 3)},
        {"pen 100000 wide", pen(EMR_CREATEPEN, 100000), {}},
        {"geometric pen 1000000 wide", pen(EMR_EXTCREATEPEN, 1000000), pen(EMR_EXTCREATEPEN, 3)},
        {"gradient index past the vertices", gradient(2), gradient(1)},
        {"escape: 0x7FFFFFF0 bytes over 8", Emf({EmfRecord(106, Fields32({0x1000, 0x7FFFFFF0, 0, 0}))}),
         Emf({EmfRecord(106, Fields32({0x1000, 8, 0, 0}))}), false},
        {"colour profile: 2^32 - 4 bytes over 8", Emf({EmfRecord(113, Fields32({0, 4, 0xFFFFFFF8, 0, 0}))}), {}},
    };
    ExpectFormRefused(cases, ffEMF);

    auto wmf = [](uint16_t Function, const TBytes& Params) {
        std::vector<TBytes> records = WmfPaint(0x2020C0);
        records.push_back(WmfRecord(Function, Params));
        records.push_back(WmfRecord(META_RECTANGLE, Fields16({75, 150, 25, 50})));
        return Wmf(records);
    };
    const std::vector<TMetafileCase> wmfCases = {
        {"WMF polygon: 30000 points over 3", wmf(META_POLYGON, Fields16({30000, 10, 10, 90, 10, 50, 80})),
         wmf(META_POLYGON, Fields16({3, 10, 10, 90, 10, 50, 80}))},
        {"WMF escape: 60000 bytes over 4", wmf(META_ESCAPE, Fields16({15, 60000, 0, 0})),
         wmf(META_ESCAPE, Fields16({15, 4, 0, 0}))},
        {"WMF palette: 60000 entries over 2", wmf(META_CREATEPALETTE, Fields16({0x300, 60000, 0, 0, 0, 0})),
         wmf(META_CREATEPALETTE, Fields16({0x300, 2, 0, 0, 0, 0}))},
    };
    ExpectFormRefused(wmfCases, ffWMF);
}

// Palettes made, set and resized beyond what a picture can use (a logical
// palette holds at most 65,535 entries; one metafile's palettes at most a
// million together), and the other counts a record hands the player: the
// end record's palette, the header's description, a colour space's data.
// Resizing a palette to 2^32 - 1 entries once kept the player allocating
// without end.
TEST_F(THostile, MetafilePalettesAndCountsBeyondWhatAPictureUsesAreRefused)
{
    using namespace mfbytes;
    // Palettes as objects 3 on of Count entries each, selected and resized
    // to Resize; then a rectangle.
    auto emfPalettes = [](int Palettes, int64_t Resize, int64_t Start = 0, int64_t Set = 0) {
        std::vector<TBytes> records = EmfPaint(0x2020C0);
        for (int i = 0; i < Palettes; ++i) {
            TBytes palette = Fields32({3 + i});
            Append(palette, Fields16({0x300, 2}));
            Append(palette, Fields32({0x0000FF, 0x00FF00}));
            records.push_back(EmfRecord(EMR_CREATEPALETTE, palette));
            records.push_back(EmfRecord(EMR_SELECTPALETTE, Fields32({3 + i})));
            if (Resize >= 0)
                records.push_back(EmfRecord(EMR_RESIZEPALETTE, Fields32({3 + i, Resize})));
            if (Set > 0)
                records.push_back(EmfRecord(EMR_SETPALETTEENTRIES, Fields32({3 + i, Start, Set, 0x808080})));
        }
        records.push_back(EmfRectangle(10, 10, 90, 80));
        return Emf(records, uint32_t(3 + Palettes));
    };
    auto patched = [](TBytes B, size_t At, uint32_t V) {
        for (int i = 0; i < 4; ++i)
            B[At + i] = uint8_t(V >> (8 * i));
        return B;
    };
    auto colourSpace = [&](int64_t Data) {
        TBytes b = Fields32({3});
        b.insert(b.end(), 588, 0);
        Append(b, Fields32({0, Data}));
        return Emf({EmfRecord(122, b), EmfRecord(EMR_CREATEBRUSHINDIRECT, Fields32({1, BS_SOLID, 0x2020C0, 0})),
                    EmfSelect(1), EmfRectangle(10, 10, 90, 80)});
    };
    const TBytes plain = emfPalettes(0, -1);
    const std::vector<TMetafileCase> emf = {
        {"EMF ResizePalette to 2^32 - 1 entries", emfPalettes(1, 0xFFFFFFFF), emfPalettes(1, 16)},
        {"EMF ResizePalette to 65536 entries", emfPalettes(1, 0x10000), emfPalettes(1, 0xFFFF)},
        {"EMF 20 palettes resized to 65535 entries", emfPalettes(20, 0xFFFF), emfPalettes(20, 256), true,
         TPxReadFailure::TooLarge},
        {"EMF SetPaletteEntries from entry 2^32 - 256", emfPalettes(1, -1, 0xFFFFFF00, 1), emfPalettes(1, -1, 1, 1)},
        {"EMF end record: 2^30 palette entries over none", patched(plain, plain.size() - 12, 0x40000000), plain},
        {"EMF header: a description of 2^28 characters", patched(patched(plain, 60, 0x10000000), 64, 88), {}},
        {"EMF colour space: 0x7FFFFFF0 bytes of data over none", colourSpace(0x7FFFFFF0), colourSpace(0)},
    };
    ExpectFormRefused(emf, ffEMF);

    auto wmfPalettes = [](int Palettes, int64_t Resize, int64_t Start = 0, int64_t Set = 0) {
        std::vector<TBytes> records = WmfPaint(0x2020C0);
        for (int i = 0; i < Palettes; ++i) {
            records.push_back(WmfRecord(META_CREATEPALETTE, Fields16({0x300, 2, 0x00FF, 0, 0xFF00, 0})));
            records.push_back(WmfRecord(META_SELECTPALETTE, Fields16({2 + i})));
            if (Resize >= 0)
                records.push_back(WmfRecord(META_RESIZEPALETTE, Fields16({Resize})));
            if (Set > 0) {
                TBytes set = Fields16({Start, Set});
                for (int64_t k = 0; k < Set; ++k)
                    Append(set, Fields16({0x8080, 0x80}));
                records.push_back(WmfRecord(META_SETPALENTRIES, set));
            }
        }
        records.push_back(WmfRecord(META_RECTANGLE, Fields16({75, 150, 25, 50})));
        return Wmf(records, uint16_t(2 + Palettes));
    };
    const std::vector<TMetafileCase> wmf = {
        {"WMF 20 palettes resized to 65535 entries", wmfPalettes(20, 0xFFFF), wmfPalettes(20, 256), true,
         TPxReadFailure::TooLarge},
        {"WMF SetPalEntries of 1000 entries from entry 65000", wmfPalettes(1, -1, 65000, 1000),
         wmfPalettes(1, -1, 0, 2)},
    };
    ExpectFormRefused(wmf, ffWMF);
}

// The bitmaps the system's converter and player once ended the process on,
// each in a file named logo.jpg: a 4 x 4 bitmap of 8 bits and its 256
// colours in a WMF (the converter corrupted its heap already when the
// picture's size was read), run lengths of 8 bits and of 4 bits whose data
// are not a multiple of 4 bytes in a WMF (its recorder asserted), and a
// blend of a 1 x 1 bitmap with masks and alpha, of CMYK rows or of
// colours as palette indices or of no usage the system has in an EMF (the
// player wrote to address 0). Loaded by content, by type and read for its
// parameters, each in a child process: the WMFs draw, the blends are
// refused as damaged.
TEST_F(THostile, MetafileBitmapsThatEndedTheProcessDrawOrAreRefused)
{
    using namespace mfbytes;
    constexpr uint32_t colour = 0xC8283C;
    auto wmf = [](uint16_t Function, const TDib& Source) {
        std::vector<TBytes> records = WmfPaint(0x303030);
        records.push_back(WmfBitmapRecord(Function, Source, Bitmap16(2, 2, 8), 50, 25, 100, 50));
        return Wmf(records);
    };
    // Run lengths of 6 bytes: a run over the row, the end of the line, the
    // end of the bitmap.
    auto runs = [&](uint16_t Depth, uint32_t Compression, int Width) {
        TDib d = ColourDib(Depth, Compression, DIB_RGB_COLORS, Width, 1, colour);
        d.Bits = {uint8_t(Width), uint8_t(Depth == 8 ? 1 : 0x11), 0, 0, 0, 1};
        d.Header[20] = 6;
        return d;
    };
    auto blend = [&](uint32_t Compression, uint32_t Usage) {
        TBytes r = EmfBitmapRecord(EMR_ALPHABLEND, ColourDib(32, Compression, DIB_RGB_COLORS, 1, 1, colour), TDib{},
                                   50, 25, 100, 50);
        for (int i = 0; i < 4; ++i)
            r[80 + i] = uint8_t(Usage >> (8 * i));
        return Emf({r});
    };
    const struct {
        const char* Name;
        TBytes Bytes;
        int32_t Type;
        int64_t Ink;  // the pixels it draws at least (0: refused)
    } cases[] = {
        {"WMF StretchDIB of a 4 x 4 8-bit bitmap", wmf(META_STRETCHDIB, ColourDib(8, BI_RGB, 0, 4, 4, colour)), ffWMF,
         100 * 50},
        {"WMF DIBBitBlt of 2 x 1 run lengths of 8 bits in 6 bytes", wmf(META_DIBBITBLT, runs(8, BI_RLE8, 2)), ffWMF,
         2},
        {"WMF DIBStretchBlt of 3 x 1 run lengths of 4 bits in 6 bytes", wmf(META_DIBSTRETCHBLT, runs(4, BI_RLE4, 3)),
         ffWMF, 100 * 50},
        {"EMF AlphaBlend of masks with alpha", blend(kAlphaBitfields, DIB_RGB_COLORS), ffEMF, 0},
        {"EMF AlphaBlend of CMYK rows", blend(kCmyk, DIB_RGB_COLORS), ffEMF, 0},
        {"EMF AlphaBlend of palette indices", blend(BI_RGB, kDibPalIndices), ffEMF, 0},
        {"EMF AlphaBlend of usage 0xFFFF", blend(BI_RGB, 0xFFFF), ffEMF, 0},
    };
    testsupport::RunCasesInChildren(
        std::size(cases),
        [&](size_t i) -> std::string {
            const auto& c = cases[i];
            const bool draws = c.Ink > 0;
            const TFileLoads loads = LoadFile(c.Bytes, c.Type);
            if (loads.Raised)
                return "a load raised";
            for (const TLoadResult* r : {&loads.Auto, &loads.ByType}) {
                if (r->Aborted == draws || (!draws && r->Failure != TPxReadFailure::Corrupt))
                    return "loaded: " + std::to_string(!r->Aborted) + ", reason " + std::to_string(int(r->Failure));
            }
            testsupport::TempDir dir;
            const std::wstring name = dir.File(L"logo.jpg");
            {
                classlib::TFileStream f(name, classlib::fmCreate);
                f.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
            }
            TImgIO io(nullptr);
            io.ReadParamsFromFileAuto(name);
            if (io.AbortFlag == draws || (draws && io.FileParams->Width != 200))
                return "parameters read: " + std::to_string(!io.AbortFlag);
            if (draws && Ink(c.Bytes) < c.Ink)
                return "drew " + std::to_string(Ink(c.Bytes)) + " pixels";
            return "";
        },
        [&](size_t i) { return std::string(cases[i].Name); });
}

// A placeable header whose units an inch make its box less than a pixel,
// and a frame of no width: a picture of no pixels, refused by the
// parameter read as by both loads, for that reason (the parameter read
// once succeeded without a size, the loads named no reason).
TEST_F(THostile, MetafilesOfNoPixelsAreRefusedOnEveryRoadAsHoldingNoImage)
{
    using namespace mfbytes;
    TBytes wmf = Wmf({WmfRecord(META_RECTANGLE, Fields16({75, 150, 25, 50}))});
    wmf[14] = 0x0D;  // 48909 units an inch
    wmf[15] = 0xBF;
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2)
        checksum ^= uint16_t(wmf[i] | wmf[i + 1] << 8);
    wmf[20] = uint8_t(checksum);
    wmf[21] = uint8_t(checksum >> 8);
    TBytes emf = Emf({EmfRectangle(10, 10, 90, 80)});
    std::memcpy(&emf[32], Fields32({0}).data(), 4);  // the frame's right edge on its left
    const struct {
        const char* Name;
        TBytes Bytes;
        int32_t Type;
    } cases[] = {{"WMF box under a pixel", wmf, ffWMF}, {"EMF frame of no width", emf, ffEMF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFileLoads loads = LoadFile(c.Bytes, c.Type);
        EXPECT_FALSE(loads.Raised);
        ExpectRefused(loads.Auto, TPxReadFailure::NoImage);
        ExpectRefused(loads.ByType, TPxReadFailure::NoImage);
        testsupport::TempDir dir;
        const std::wstring name = dir.File(L"p.bin");
        {
            classlib::TFileStream f(name, classlib::fmCreate);
            f.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
        }
        TImgIO io(nullptr);
        io.ReadParamsFromFileAuto(name);
        EXPECT_TRUE(io.AbortFlag);
        EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::NoImage);
    }
}

// Saves of the device context that pile up: 80,000 saves never restored
// took the player over a kilobyte each, from no charge (100 MB), and time
// that grows faster than their count (a million: over a minute). Refused
// for their cost in both kinds of metafile, from one save past the most a
// drawing may keep; as many saves each restored, and saves nested to that
// most, draw.
TEST_F(THostile, MetafileSavedStatesPilingUpAreRefused)
{
    using namespace mfbytes;
    constexpr int kSaves = 20000;
    // Saves, each followed by a restore of the last when Restored, Nested
    // saves then as many restores, then a rectangle.
    auto emf = [](int Saves, bool Restored, int Nested = 0) {
        std::vector<TBytes> records = EmfPaint(0x2020C0);
        for (int i = 0; i < Saves; ++i) {
            records.push_back(EmfRecord(EMR_SAVEDC, {}));
            if (Restored)
                records.push_back(EmfRecord(EMR_RESTOREDC, Fields32({-1})));
        }
        for (int i = 0; i < Nested; ++i)
            records.push_back(EmfRecord(EMR_SAVEDC, {}));
        for (int i = 0; i < Nested; ++i)
            records.push_back(EmfRecord(EMR_RESTOREDC, Fields32({-1})));
        records.push_back(EmfRectangle(10, 10, 90, 80));
        return Emf(records);
    };
    auto wmf = [](int Saves, bool Restored, int Nested = 0) {
        std::vector<TBytes> records = WmfPaint(0x2020C0);
        for (int i = 0; i < Saves; ++i) {
            records.push_back(WmfRecord(META_SAVEDC, {}));
            if (Restored)
                records.push_back(WmfRecord(META_RESTOREDC, Fields16({0xFFFF})));
        }
        for (int i = 0; i < Nested; ++i)
            records.push_back(WmfRecord(META_SAVEDC, {}));
        for (int i = 0; i < Nested; ++i)
            records.push_back(WmfRecord(META_RESTOREDC, Fields16({0xFFFF})));
        records.push_back(WmfRecord(META_RECTANGLE, Fields16({75, 150, 25, 50})));
        return Wmf(records);
    };
    const int most = int(classlib::kMetafileMostSavedStates);
    ExpectFormRefused({{"EMF 20,000 saves", emf(kSaves, false), emf(kSaves, true), true, TPxReadFailure::TooComplex},
                       {"EMF one save past the most", emf(most + 1, false), emf(0, false, most), true,
                        TPxReadFailure::TooComplex}},
                      ffEMF);
    ExpectFormRefused({{"WMF 20,000 saves", wmf(kSaves, false), wmf(kSaves, true), true, TPxReadFailure::TooComplex},
                       {"WMF one save past the most", wmf(most + 1, false), wmf(0, false, most), true,
                        TPxReadFailure::TooComplex}},
                      ffWMF);
}

// Records whose player reads a bitmap's header wherever its offset points:
// a source it needs, given a header size of 0 (no bitmap) and that offset
// past the record, or (a blend) inside it, and a source or mask it may go
// without, given size 0 and that offset past the record. The process
// ended in every load and parameter read. Refused as damaged, each in a
// child process, as is a masked block whose operations each read a source
// it lacks; a block filled with the brush alone and a masked block without
// a mask, their offsets 0, still load, and so does a block of the brush as
// the system records it.
TEST_F(THostile, MetafileRecordsThatNeedTheirBitmapAreRefusedWithoutOne)
{
    using namespace mfbytes;
    const TDib source = Dib(16, 16, 24), mono = Dib(16, 16, 1);
    // The record with the header of its source (or, Mask, of its mask) of
    // size 0 at offset At; with a raster operation Rop in place of its own
    // when Rop is not 0, and then the source's bits of size 0 at At too.
    auto headless = [&](uint32_t Type, uint32_t At, uint32_t Rop = 0, bool Mask = false) {
        TBytes r = EmfBitmapRecord(Type, source, Type == EMR_MASKBLT || Type == EMR_PLGBLT ? mono : kNoMask, 50, 25,
                                   100, 50);
        const uint32_t field = Mask ? (Type == EMR_PLGBLT ? 124 : 112)
                               : Type == EMR_PLGBLT ? 96
                               : Type == EMR_STRETCHDIBITS || Type == EMR_SETDIBITSTODEVICE ? 48
                                                                                            : 84;
        std::memcpy(&r[field], Fields32({int64_t(At), 0}).data(), 8);
        if (Rop != 0) {
            std::memcpy(&r[40], &Rop, 4);
            std::memcpy(&r[field + 8], Fields32({int64_t(At), 0}).data(), 8);
        }
        return Emf({r});
    };
    // A block of the brush alone as the system's recorder writes it.
    auto recorded = [] {
        RECT frame{0, 0, 5291, 2646};
        HDC dc = ::CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
        ::PatBlt(dc, 50, 25, 100, 50, PATCOPY);
        HENHMETAFILE emf = ::CloseEnhMetaFile(dc);
        TBytes b(::GetEnhMetaFileBits(emf, 0, nullptr));
        ::GetEnhMetaFileBits(emf, UINT(b.size()), b.data());
        ::DeleteEnhMetaFile(emf);
        return b;
    };
    constexpr uint32_t outside = 0xF0000001;
    const struct {
        const char* Name;
        TBytes Bytes;
        bool Loads;
    } cases[] = {
        {"BitBlt", headless(EMR_BITBLT, outside), false},
        {"StretchBlt", headless(EMR_STRETCHBLT, outside), false},
        {"MaskBlt", headless(EMR_MASKBLT, outside), false},
        {"PlgBlt", headless(EMR_PLGBLT, outside), false},
        {"SetDIBitsToDevice", headless(EMR_SETDIBITSTODEVICE, outside), false},
        {"StretchDIBits", headless(EMR_STRETCHDIBITS, outside), false},
        {"AlphaBlend", headless(EMR_ALPHABLEND, outside), false},
        {"AlphaBlend, the offset inside the record", headless(EMR_ALPHABLEND, 8), false},
        {"TransparentBlt", headless(EMR_TRANSPARENTBLT, outside), false},
        {"BitBlt of the brush alone, the offsets outside", headless(EMR_BITBLT, outside, PATCOPY), false},
        {"MaskBlt, its mask's offset outside", headless(EMR_MASKBLT, outside, 0, true), false},
        {"PlgBlt, its mask's offset outside", headless(EMR_PLGBLT, outside, 0, true), false},
        {"BitBlt of the brush alone", headless(EMR_BITBLT, 0, PATCOPY), true},
        {"MaskBlt without a mask", headless(EMR_MASKBLT, 0, 0, true), true},
        // Each operation reads the source (a copy in front, its inverse
        // behind), though one of both operations together would not.
        {"MaskBlt copying and inverting a source it lacks", headless(EMR_MASKBLT, 0, 0x33CC0020), false},
        {"PatBlt as recorded", recorded(), true},
    };
    testsupport::RunCasesInChildren(
        std::size(cases),
        [&](size_t i) -> std::string {
            const auto& c = cases[i];
            const TFileLoads loads = LoadFile(c.Bytes, ffEMF);
            if (loads.Raised)
                return "a load raised";
            for (const TLoadResult* r : {&loads.Auto, &loads.ByType})
                if (r->Aborted == c.Loads || (!c.Loads && r->Failure != TPxReadFailure::Corrupt))
                    return "loaded: " + std::to_string(!r->Aborted) + ", reason " + std::to_string(int(r->Failure));
            testsupport::TempDir dir;
            const std::wstring name = dir.File(L"p.emf");
            {
                classlib::TFileStream f(name, classlib::fmCreate);
                f.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
            }
            TImgIO io(nullptr);
            io.ReadParamsFromFileAuto(name);
            if (io.AbortFlag == c.Loads)
                return "parameters read: " + std::to_string(!io.AbortFlag);
            return "";
        },
        [&](size_t i) { return std::string(cases[i].Name); });
}

namespace {

// What a load by content makes of the bytes: the reason it failed, or the
// picture's size, pixels and alpha.
std::string LoadedPicture(const TBytes& Bytes)
{
    TImgIO io(nullptr);
    LoadAsFile(io, Bytes);
    if (io.AbortFlag)
        return "refused, reason " + std::to_string(int(io.GetLastFailure()));
    TPxBitmap* image = io.GetCurrentBitmap();
    std::string s = std::to_string(image->GetWidth()) + " x " + std::to_string(image->GetHeight()) + ":";
    for (int y = 0; y < image->GetHeight(); ++y)
        for (int x = 0; x < image->GetWidth(); ++x) {
            const TPxRGB c = image->GetPixelAsRGB(x, y);
            s += {char(c.r), char(c.g), char(c.b), char(image->HasAlphaChannel() ? image->GetAlpha(x, y) : 255)};
        }
    return s;
}

// Loads the bytes Loads times, the heap left with other bytes each time (a
// player that paints memory it never wrote then paints something else);
// "" when every load gave the same answer, else the first two that differ.
std::string OneAnswer(const TBytes& Bytes, int Loads = 6)
{
    const std::string first = LoadedPicture(Bytes);
    for (int i = 1; i < Loads; ++i) {
        for (size_t size : {size_t(4096), size_t(65536), size_t(1) << 20}) {
            std::vector<uint8_t> litter(size, uint8_t(0x3D * i));
            volatile uint8_t keep = litter[size / 2];
            (void)keep;
        }
        const std::string again = LoadedPicture(Bytes);
        if (again != first)
            return "load 1: " + first.substr(0, 40) + "; load " + std::to_string(i + 1) + ": " + again.substr(0, 40);
    }
    return "";
}

}  // namespace

// tests/fixtures/io/hostile: metafiles as they were reported, each of which
// once ended the process, aborted it, kept it busy for a minute, drew a
// different picture in each load or failed though sound. Each loads by
// content and by type and is read for its parameters in a child process:
// the sound ones draw, the rest fail with their reason.
TEST_F(THostile, KeptHostileMetafilesDrawOrAreRefused)
{
    constexpr TPxReadFailure draws = TPxReadFailure::None, damaged = TPxReadFailure::Corrupt,
                             unsupported = TPxReadFailure::Unsupported, complex = TPxReadFailure::TooComplex;
    const struct {
        const char* File;
        int32_t Type;
        TPxReadFailure Why;
    } cases[] = {
        {"emf-stretchdibits-bits-short-crash.emf", ffEMF, damaged},
        {"emf-maskblt-mask-bits-short-crash.emf", ffEMF, damaged},
        {"wmf-dibstretchblt-bits-short-crash.wmf", ffWMF, damaged},
        {"emf-alphablend-rle8-30000-crash.emf", ffEMF, damaged},
        {"wmf-dibstretchblt-rle8-30000-hang.wmf", ffWMF, damaged},
        {"wmf-frameregion-wide-frame-crash.wmf", ffWMF, damaged},
        {"emf-polygon-count-lies-escapes.emf", ffEMF, damaged},
        {"emf-alphablend-alphabitfields-1x1-crash.emf", ffEMF, damaged},
        {"wmf-stretchdib-8bit-4x4-crash.wmf", ffWMF, draws},
        {"wmf-dibbitblt-rle8-6-bytes-abort.wmf", ffWMF, draws},
        {"emf-resizepalette-to-0-crash.emf", ffEMF, unsupported},
        {"emf-monobrush-jpeg-pal-indices-random.emf", ffEMF, unsupported},
        {"emf-polypolygon-300-bars-refused-sound.emf", ffEMF, draws},
        {"wmf-dibstretchblt-rle8-6000-in-3000-plan-slow.wmf", ffWMF, draws},
        {"emf-stretchdibits-rle8-11000-slow.emf", ffEMF, draws},
        {"emf-gradientfill-20000-full-triangles-slow.emf", ffEMF, complex},
    };
    testsupport::RunCasesInChildren(
        std::size(cases),
        [&](size_t i) -> std::string {
            const auto& c = cases[i];
            const bool drawn = c.Why == TPxReadFailure::None;
            const TBytes bytes = iobytes::FileBytes(testsupport::FixturePath(L"io\\hostile", c.File));
            if (bytes.empty())
                return "no file";
            const TFileLoads loads = LoadFile(bytes, c.Type);
            if (loads.Raised)
                return "a load raised";
            for (const TLoadResult* r : {&loads.Auto, &loads.ByType})
                if (r->Aborted == drawn || r->Failure != c.Why)
                    return "loaded: " + std::to_string(!r->Aborted) + ", reason " + std::to_string(int(r->Failure));
            if (drawn && Ink(bytes) <= 0)
                return "drew nothing";
            if (!drawn)
                return OneAnswer(bytes, 3);
            return "";
        },
        [&](size_t i) { return std::string(cases[i].File); });
}

// Whatever a reader raises, the load frame fails the load as damaged data,
// keeps no image and raises nothing: for every format, through the load of
// a file by its type, by its content (here by its extension: the content
// is no format's) and the stream load of every format that has one; a
// parameter read fails with the same reason.
TEST_F(THostile, AReaderThatRaisesFailsTheLoadAsDamagedInEveryFormat)
{
    imgiotest::TRegistryScope registry;
    testsupport::TempDir dir;
    int formats = 0;
    for (int32_t type = 1; type < 64; ++type) {
        TPxFileFormatInfo* row = PxFormatInfoById(type);
        const TPxFormatDescription* d = PxFormatDescription(type);
        if (!row || !row->Reader || !d || !d->FileLoad)
            continue;
        SCOPED_TRACE(classlib::WideToUtf8(d->Name ? d->Name : L""));
        ++formats;
        registry.SetReader(type, [](classlib::TStream*, TPxBitmap*, TIOParamsVals&, bool, TPxIOProgressInfo&) {
            throw classlib::EInvalidGraphic(L"the reader gives up");
        });
        std::wstring ext = d->Extensions;
        ext = ext.substr(0, ext.find(L';'));
        const std::wstring name = dir.File(L"x." + (ext.empty() ? std::wstring(L"bin") : ext));
        testsupport::WriteFilled(name, 64);
        const std::vector<uint8_t> bytes(64, 'x');
        const std::vector<std::pair<const char*, std::function<void(TImgIO&)>>> loads = {
            {"by type", [&](TImgIO& io) { io.LoadFromFileFormat(name, type); }},
            {"by content", [&](TImgIO& io) { io.LoadFromFileAuto(name); }},
            {"stream", [&](TImgIO& io) { iobytes::LoadPrefix(io, bytes, type); }},
        };
        for (const auto& [how, load] : loads) {
            if (ext.empty() && std::string(how) == "by content")
                continue;  // a format no extension names is read only when asked for
            SCOPED_TRACE(how);
            TImgIO io(nullptr);
            io.GetCurrentBitmap()->Allocate(4, 4, px24RGB);
            EXPECT_NO_THROW(load(io));
            const TLoadResult r{io.AbortFlag, io.GetLastFailure(), io.GetCurrentBitmap()->GetWidth(),
                                io.GetCurrentBitmap()->GetHeight()};
            if (std::string(how) == "stream" && !d->StreamLoad) {
                // A format read only from files refuses the stream before
                // reading: the image stays.
                EXPECT_TRUE(r.Aborted);
                EXPECT_EQ(r.Failure, TPxReadFailure::NoReader);
                EXPECT_EQ(r.Width, 4);
            } else if (type == ffPSD) {
                // A document is read whole by the PSD reader itself, not by
                // the row's.
                EXPECT_TRUE(r.Aborted);
                EXPECT_EQ(r.Width, 0);
            } else if (type < 25 || type > 27) {
                // (Layer and vector files are a view's: without one, none
                // reads them.)
                ExpectRefused(r, TPxReadFailure::Corrupt);
            }
        }
        // A parameter read gives the same reason, which the program tells
        // the user when it refuses to add the file.
        TImgIO io(nullptr);
        EXPECT_NO_THROW(io.ReadParamsFromFileFormat(name, type));
        EXPECT_TRUE(io.AbortFlag);
        EXPECT_EQ(io.GetLastFailure(), TPxReadFailure::Corrupt) << "parameters";
    }
    EXPECT_GE(formats, 20);
}

// Palettes of every size a record states (none, one, two, 256, the most a
// palette holds), made so or resized so, then given four entries from its
// last (past its size), selected and realized, or drawn with: each case is refused or draws the
// same picture in every load, in a child process. A palette resized to no
// entries (the platform's player corrupts its heap on it) is refused as a
// form not drawn, and entries set past a palette's size as damage.
TEST_F(THostile, MetafilePaletteRecordsDrawOneWayOrAreRefused)
{
    using namespace mfbytes;
    enum TThen { SetPast, Realize, DrawWith };
    struct TCase {
        std::string Name;
        TBytes Bytes;
        TPxReadFailure Refused;  // None: draws
    };
    auto entries = [](int64_t Count) {
        TBytes e;
        for (int64_t i = 0; i < Count; ++i)
            mfbytes::Put32(e, uint32_t(0x102030 * (i + 1)) & 0xFFFFFF);
        return e;
    };
    auto emf = [&](int64_t Entries, bool Resized, TThen Then) {
        std::vector<TBytes> r = EmfPaint(0x2020C0);
        TBytes palette = Fields32({3});
        Append(palette, Fields16({0x300, Resized ? 16 : Entries}));
        Append(palette, entries(Resized ? 16 : Entries));
        r.push_back(EmfRecord(EMR_CREATEPALETTE, palette));
        if (Resized)
            r.push_back(EmfRecord(EMR_RESIZEPALETTE, Fields32({3, Entries})));
        if (Then == SetPast) {
            TBytes set = Fields32({3, std::max<int64_t>(Entries - 1, 0), 4});
            Append(set, entries(4));
            r.push_back(EmfRecord(EMR_SETPALETTEENTRIES, set));
        }
        r.push_back(EmfRecord(EMR_SELECTPALETTE, Fields32({3})));
        r.push_back(EmfRecord(EMR_REALIZEPALETTE, {}));
        if (Then == DrawWith) {
            r.push_back(EmfRecord(EMR_CREATEBRUSHINDIRECT, Fields32({4, BS_SOLID, 0x01000001, 0})));
            r.push_back(EmfSelect(4));
        }
        r.push_back(EmfRectangle(10, 10, 90, 80));
        return Emf(r);
    };
    auto wmf = [&](int64_t Entries, bool Resized, TThen Then) {
        std::vector<TBytes> r = WmfPaint(0x2020C0);
        TBytes palette = Fields16({0x300, Resized ? 16 : Entries});
        Append(palette, entries(Resized ? 16 : Entries));
        r.push_back(WmfRecord(META_CREATEPALETTE, palette));
        r.push_back(WmfRecord(META_SELECTPALETTE, Fields16({2})));
        if (Resized)
            r.push_back(WmfRecord(META_RESIZEPALETTE, Fields16({Entries})));
        if (Then == SetPast) {
            TBytes set = Fields16({std::max<int64_t>(Entries - 1, 0), 4});
            Append(set, entries(4));
            r.push_back(WmfRecord(META_SETPALENTRIES, set));
        }
        r.push_back(WmfRecord(META_REALIZEPALETTE, {}));
        if (Then == DrawWith) {
            r.push_back(WmfRecord(META_CREATEBRUSHINDIRECT, Fields16({BS_SOLID, 1, 0x0100, 0})));
            r.push_back(WmfRecord(META_SELECTOBJECT, Fields16({3})));
        }
        r.push_back(WmfRecord(META_RECTANGLE, Fields16({75, 150, 25, 50})));
        return Wmf(r);
    };
    std::vector<TCase> cases;
    const char* thenNames[] = {"entries set past its size", "selected and realized", "drawn with"};
    for (bool isEmf : {true, false})
        for (bool resized : {false, true})
            for (int64_t n : {0, 1, 2, 256, 65535})
                for (TThen then : {SetPast, Realize, DrawWith}) {
                    TPxReadFailure refused = TPxReadFailure::None;
                    if (then == SetPast)
                        refused = TPxReadFailure::Corrupt;
                    else if (resized && n == 0)
                        refused = TPxReadFailure::Unsupported;
                    if (resized && n == 0 && then == SetPast)
                        refused = TPxReadFailure::Unsupported;
                    cases.push_back({std::string(isEmf ? "EMF" : "WMF") + " palette " +
                                         (resized ? "of 16 resized to " : "of ") + std::to_string(n) + ", " +
                                         thenNames[then],
                                     isEmf ? emf(n, resized, then) : wmf(n, resized, then), refused});
                }
    testsupport::RunCasesInChildren(
        cases.size(),
        [&](size_t i) -> std::string {
            const std::string answer = LoadedPicture(cases[i].Bytes);
            const bool refused = answer.rfind("refused", 0) == 0;
            if (refused != (cases[i].Refused != TPxReadFailure::None) ||
                (refused && answer != "refused, reason " + std::to_string(int(cases[i].Refused))))
                return "answered " + answer.substr(0, 40);
            return OneAnswer(cases[i].Bytes, 4);
        },
        [&](size_t i) { return cases[i].Name; });
}

// The brush records of a bitmap (a monochrome brush and a pattern brush of
// an enhanced metafile, a pattern brush of a Windows metafile) in every
// colour usage and every compression: each draws the same picture in every
// load or is refused, in a child process. A brush is made of a bitmap's
// rows as they are stored: of a compressed bitmap the platform paints
// memory it never wrote, so such a brush is refused as a form not drawn.
TEST_F(THostile, MetafileBrushBitmapsDrawOneWayOrAreRefused)
{
    using namespace mfbytes;
    struct TForm {
        const char* Name;
        uint16_t Depth;
        uint32_t Compression;
    };
    const TForm forms[] = {{"1-bit rows", 1, BI_RGB},        {"8-bit rows", 8, BI_RGB},
                           {"16-bit masks", 16, BI_BITFIELDS}, {"8-bit run lengths", 8, BI_RLE8},
                           {"4-bit run lengths", 4, BI_RLE4},  {"JPEG", 24, BI_JPEG},
                           {"PNG", 24, BI_PNG}};
    struct TCase {
        std::string Name;
        TBytes Bytes;
        bool Draws;
    };
    std::vector<TCase> cases;
    for (const TForm& f : forms)
        for (uint32_t usage : {uint32_t(DIB_RGB_COLORS), uint32_t(DIB_PAL_COLORS), kDibPalIndices}) {
            const TDib dib = ColourDib(f.Depth, f.Compression, usage, 8, 8, 0xC8283C);
            const bool rows = f.Compression == BI_RGB || f.Compression == BI_BITFIELDS;
            const std::string name = std::string(f.Name) + ", usage " + std::to_string(usage);
            for (uint32_t type : {uint32_t(EMR_CREATEMONOBRUSH), uint32_t(EMR_CREATEDIBPATTERNBRUSHPT)}) {
                std::vector<TBytes> records = EmfPaint(0x303030);
                TBytes r = EmfBitmapRecord(type, dib, TDib{}, 50, 25, 100, 50);
                for (int k = 0; k < 4; ++k)
                    r[12 + k] = uint8_t(usage >> (8 * k));
                records.push_back(r);
                cases.push_back({std::string(type == EMR_CREATEMONOBRUSH ? "EMF mono brush of " : "EMF brush of ") +
                                     name,
                                 Emf(records), rows});
            }
            std::vector<TBytes> records = WmfPaint(0x303030);
            TBytes r = WmfBitmapRecord(META_DIBCREATEPATTERNBRUSH, dib, Bitmap16(2, 2, 8), 50, 25, 100, 50);
            r[8] = uint8_t(usage);
            records.push_back(r);
            cases.push_back({"WMF brush of " + name, Wmf(records), true});
        }
    testsupport::RunCasesInChildren(
        cases.size(),
        [&](size_t i) -> std::string {
            // A brush of compressed bits is refused (as a form not drawn, or
            // as damaged where its header already contradicts its usage).
            const std::string answer = LoadedPicture(cases[i].Bytes);
            if (!cases[i].Draws && answer.rfind("refused", 0) != 0)
                return "not refused: " + answer.substr(0, 40);
            return OneAnswer(cases[i].Bytes);
        },
        [&](size_t i) { return cases[i].Name; });
}
