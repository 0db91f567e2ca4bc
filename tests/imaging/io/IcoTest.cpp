// Icon and cursor reader and icon writer: decodes compared with ImageMagick's
// decode of the same files (tests/fixtures/io/ico/make_fixtures.sh),
// hand-made directories and damaged data, and write-then-read round trips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/formats/ico/IcoReader.h"
#include "imaging/io/formats/ico/IcoWriter.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOCounters.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxConvert.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

// Widens each char into a wchar_t one by one, so Dir must be plain ASCII. Fixtures then resolve
// under the "io\<Dir>" folder.
std::vector<uint8_t> FixtureBytes(const std::string& Dir, const std::string& Name)
{
    return testsupport::FixtureBytes(L"io\\" + std::wstring(Dir.begin(), Dir.end()), Name);
}

std::vector<uint8_t> Ico(const std::string& Name) { return FixtureBytes("ico", Name); }

// The outcome of one read. Aborted is copied from the progress flag after the call, Failure is
// written by the reader through a pointer, and Mask is whatever mask the reader hands back.
struct TRead {
    bool Aborted = false;
    TPxReadFailure Failure = TPxReadFailure::None;
    std::unique_ptr<TPxMask> Mask;
};

// Feeds Bytes to the cursor or icon reader through a memory stream. Start lets a test place the
// icon after leading bytes and check that the reader works from the stream's current position.
TRead ReadIcon(const std::vector<uint8_t>& Bytes, TPxBitmap& Bitmap, TIOParamsVals& Params, bool Cursor = false,
               bool IgnoreAlpha = false, bool Preview = false, int64_t Start = 0)
{
    TRead r;
    classlib::TMemoryStream m;
    // An empty input skips the write and leaves an empty stream, which the "empty" damaged case
    // relies on.
    if (!Bytes.empty())
        m.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    // Writing leaves the position at the end, so it must be set back before reading.
    m.SetPosition(Start);
    bool aborting = false;
    TPxIOProgressInfo progress;
    // Both pointers target objects that outlive the call. Failure points into r, so the reader's
    // verdict lands in the returned struct.
    progress.Aborting = &aborting;
    progress.Failure = &r.Failure;
    if (Cursor)
        PxReadCUR(&m, &Bitmap, Params, IgnoreAlpha, r.Mask, progress, Preview);
    else
        PxReadICO(&m, &Bitmap, Params, IgnoreAlpha, r.Mask, progress, Preview);
    r.Aborted = aborting;
    return r;
}

// Little-endian, low byte first: 0x1234 gives 0x34 then 0x12.
void Add16(std::vector<uint8_t>& d, uint32_t v)
{
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half is written first, so 40 becomes 28 00 00 00.
void Add32(std::vector<uint8_t>& d, uint32_t v)
{
    Add16(d, v & 0xFFFF);
    Add16(d, v >> 16);
}
uint32_t Le32(const std::vector<uint8_t>& d, size_t at)
{
    // The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more does
    // not shift into an int's sign bit.
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

// A bitmap header of the given size (height counted twice) and the bytes
// that follow it.
std::vector<uint8_t> Dib(int32_t Width, int32_t Height2, int Bits, const std::vector<uint8_t>& Rest)
{
    // Builds the 40-byte bitmap header: size 40, width, doubled height, 1 plane and the bit count.
    // resize(40) zero-fills the remaining 26 bytes, so compression, image size, resolution and
    // colour counts are all 0. Compression 0 means plain rows. Height2 counts colour rows plus
    // mask rows, so a 2-row image passes 4.
    std::vector<uint8_t> d;
    Add32(d, 40);
    Add32(d, static_cast<uint32_t>(Width));
    Add32(d, static_cast<uint32_t>(Height2));
    Add16(d, 1);
    Add16(d, static_cast<uint32_t>(Bits));
    d.resize(40, 0);
    d.insert(d.end(), Rest.begin(), Rest.end());
    return d;
}

// One directory entry. In a cursor file the format stores the hot spot in the two 16-bit fields
// that icons use for planes and bits.
struct TEntry {
    uint8_t Width, Height, Colours;
    uint16_t Planes, Bits;
    std::vector<uint8_t> Data;
};

// Lays out a 6-byte header (reserved 0, type 1 for icons or 2 for cursors, entry count), then 16
// bytes per entry, then the images end to end. With two entries the first image starts at 6 + 32 =
// 38, and the second at 38 plus the first image's size.
std::vector<uint8_t> Directory(int Type, const std::vector<TEntry>& Entries)
{
    std::vector<uint8_t> f;
    Add16(f, 0);
    Add16(f, static_cast<uint32_t>(Type));
    Add16(f, static_cast<uint32_t>(Entries.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * Entries.size());
    for (const TEntry& e : Entries) {
        // Width, height, colour count and a reserved 0 byte.
        f.insert(f.end(), {e.Width, e.Height, e.Colours, 0});
        Add16(f, e.Planes);
        Add16(f, e.Bits);
        Add32(f, static_cast<uint32_t>(e.Data.size()));
        Add32(f, offset);
        offset += static_cast<uint32_t>(e.Data.size());
    }
    // Data goes in entry order, so each stored offset matches where that image really lands.
    for (const TEntry& e : Entries)
        f.insert(f.end(), e.Data.begin(), e.Data.end());
    return f;
}

// A 24-bit 2 x 2 image (rows bottom-up: blue, green, red, pad) whose mask
// marks the top-left pixel.
std::vector<uint8_t> Small24()
{
    // Each colour row is 2 × 3 = 6 bytes padded to 8. The bottom row holds 1,1,1 and 2,2,2, so the
    // top-left pixel reads back as 3,3,3. Each mask row is 1 bit per pixel padded to 4 bytes; 0x80
    // in the top row marks pixel 0.
    return Dib(2, 4, 24, {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0,  // colour rows
                          0, 0, 0, 0, 0x80, 0, 0, 0});                     // mask rows
}

// The left half (x < w / 2) gets one colour and the right half another. For w = 8, columns 0–3 are
// dark and 4–7 are light, so sampling near either edge tells the halves apart after scaling.
std::unique_ptr<TPxBitmap> Picture(int w, int h)
{
    auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b->SetPixelRGB(x, y, x < w / 2 ? TPxRGB{200, 40, 10} : TPxRGB{220, 230, 250});
    return b;
}

}  // namespace

TEST(IcoReaderTest, DecodesIconsLikeImageMagick)
{
    // Transparent pixels of entries with 8 bits or fewer are painted with this colour, so the loop
    // expects it wherever the reference alpha is 0.
    const TPxRGB background{7, 8, 9};
    struct TCase {
        const char* File;
        const char* Expected;
        bool Cursor;
        bool MaskExpected;
        int Bits;
    };
    // icon8 is opaque, so no mask is expected from it.
    const TCase cases[] = {
        {"icon4.ico", "icon4.rgba", false, true, 4},
        {"icon8.ico", "icon8.rgba", false, false, 8},
        {"icon24.ico", "icon24.rgba", false, true, 24},
        {"im32.ico", "im32.rgba", false, true, 32},
        {"cursor4.cur", "cursor4.rgba", true, true, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.ICOBackground = background;
        p.CURBackground = background;
        TRead r = ReadIcon(Ico(c.File), b, p, c.Cursor);
        ASSERT_FALSE(r.Aborted);
        ASSERT_EQ(b.GetPixelFormat(), px24RGB);
        ASSERT_EQ(static_cast<bool>(r.Mask), c.MaskExpected);
        EXPECT_EQ(p.Width, b.GetWidth());
        EXPECT_EQ(p.Height, b.GetHeight());
        const std::vector<uint8_t> expected = Ico(c.Expected);
        // The reference holds R, G, B, A per pixel, top row first. TPxRGB takes its fields in the
        // reverse order, as red = {0, 0, 255} below shows.
        ASSERT_EQ(expected.size(), static_cast<size_t>(4 * b.GetWidth() * b.GetHeight()));
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                const uint8_t* e = &expected[4 * static_cast<size_t>(y * b.GetWidth() + x)];
                const TPxRGB got = b.GetPixelRGB(x, y);
                // Only palette depths replace transparent pixels with the background. For 24 and
                // 32 bits the stored colour stays and the mask alone carries transparency.
                if (e[3] == 0 && c.Bits <= 8)
                    EXPECT_EQ(got, background);
                else
                    EXPECT_EQ(got, (TPxRGB{e[2], e[1], e[0]}));
                if (r.Mask) {
                    // The mask byte equals the reference alpha: 0 or 255 for mask rows, and graded
                    // values where a 32-bit alpha is.
                    EXPECT_EQ(r.Mask->GetPixel(x, y), e[3]);
                }
            }
        if (c.Cursor) {
            // The hot spot 3, 2 is the one stored in the cursor fixture's entry.
            EXPECT_EQ(p.CURXHotSpot, 3);
            EXPECT_EQ(p.CURYHotSpot, 2);
            EXPECT_EQ(p.BitsPerSample, 4);
        } else {
            // Slot 0 describes the only entry, and an empty slot 1 follows it.
            EXPECT_EQ(p.ICOSizes[0], (TPxICOSize{b.GetWidth(), b.GetHeight()}));
            EXPECT_EQ(p.ICOBitCounts[0], c.Bits);
            EXPECT_EQ(p.ICOSizes[1], (TPxICOSize{}));
        }
    }
}

TEST(IcoReaderTest, OneBitIconsShowTheBackgroundAndInvertedPixelsItsOpposite)
{
    // icon1.ico, top row: colour bits 0 1 0 1 1 0 1 0, pixels 0 and 1
    // transparent. The other pixels show their colour bit.
    const std::vector<uint8_t> expected = Ico("icon1.rgba");
    for (bool whiteBackground : {true, false}) {
        SCOPED_TRACE(whiteBackground);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.ICOBackground = whiteBackground ? TPxRGB{255, 255, 255} : TPxRGB{0, 0, 0};
        TRead r = ReadIcon(Ico("icon1.ico"), b, p);
        ASSERT_FALSE(r.Aborted);
        ASSERT_EQ(b.GetPixelFormat(), px1g);
        ASSERT_TRUE(r.Mask);
        // Pixels 0 and 1 are both transparent but differ in colour bit. Bit 0 shows the background
        // and bit 1 shows its inverse, so the two pixels swap as the background flips.
        EXPECT_EQ(b.GetPixelAsRGB(0, 0).r, whiteBackground ? 255 : 0);  // transparent, bit 0
        EXPECT_EQ(b.GetPixelAsRGB(1, 0).r, whiteBackground ? 0 : 255);  // transparent, bit 1
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const uint8_t* e = &expected[4 * static_cast<size_t>(y * 8 + x)];
                EXPECT_EQ(r.Mask->GetPixel(x, y), e[3]) << x << "," << y;
                // Transparent pixels depend on the background, so only opaque ones are checked
                // against the reference.
                if (e[3] != 0) {
                    EXPECT_EQ(b.GetPixelAsRGB(x, y).r, e[0]) << x << "," << y;
                }
            }
    }
}

// 1-bit icons and cursors paint their table's colours. Colour bits, top row
// 0 1 0 1 1 0 1 0, bottom row 1 1 1 1 0 0 0 0; the top row's pixel 0
// (colour bit 0) and the bottom row's pixel 1 (colour bit 1, which inverts
// the screen) are transparent: the background and its opposite in colour
// output, the pixel's own index in a palette image.
TEST(IcoReaderTest, OneBitEntriesPaintTheirTableColours)
{
    const TPxRGB red{0, 0, 255}, blue{255, 0, 0}, white{255, 255, 255}, black{0, 0, 0};
    // The rows are 8 pixels at 1 bit, one byte padded to 4. 0xF0 is the bottom row 11110000 and
    // 0x5A is the top row 01011010. The mask bytes 0x40 and 0x80 mark bottom pixel 1 and top pixel
    // 0. Height 4 counts 2 colour rows and 2 mask rows.
    auto image = [](const std::vector<uint8_t>& Table) {
        std::vector<uint8_t> rest = Table;
        rest.insert(rest.end(), {0xF0, 0, 0, 0, 0x5A, 0, 0, 0,    // colour rows, bottom first
                                 0x40, 0, 0, 0, 0x80, 0, 0, 0});  // mask rows
        return Dib(8, 4, 1, rest);
    };
    // Table entries are B, G, R, reserved, so index 0 is red and index 1 is blue in TPxRGB order.
    const std::vector<uint8_t> redBlue = {0, 0, 255, 0, 255, 0, 0, 0};
    const std::vector<uint8_t> whiteBlack = {255, 255, 255, 0, 0, 0, 0, 0};
    struct TCase {
        const char* What;
        bool Cursor, Native;
        const std::vector<uint8_t>& Table;
        TPxPixelFormat Format;
        TPxRGB Zero, One, TransparentZero, TransparentOne;
    };
    // A colour table that is not black and white forces 24-bit output, where transparent pixels
    // become the background or its inverse. Read natively, the output is a palette and each pixel
    // keeps its own index. A white-and-black table stays 1-bit grey.
    const TCase cases[] = {
        {"icon, red and blue", false, false, redBlue, px24RGB, red, blue, white, black},
        {"icon, red and blue, native", false, true, redBlue, px8p, red, blue, red, blue},
        {"cursor, red and blue", true, false, redBlue, px24RGB, red, blue, white, black},
        {"icon, white and black", false, false, whiteBlack, px1g, white, black, white, black},
        {"cursor, white and black", true, false, whiteBlack, px1g, white, black, white, black},
    };
    // The colour bits, top row first, as the image lambda's rows store them.
    const int bits[2][8] = {{0, 1, 0, 1, 1, 0, 1, 0}, {1, 1, 1, 1, 0, 0, 0, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.NativePixelFormat = c.Native;
        p.ICOBackground = p.CURBackground = white;
        // The entry is 8 × 2 with 2 colours, planes 0 and bits 1. For a cursor these two fields
        // are the hot spot 0, 1.
        TRead r = ReadIcon(Directory(c.Cursor ? 2 : 1, {{8, 2, 2, 0, 1, image(c.Table)}}), b, p, c.Cursor);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Failure, TPxReadFailure::None);
        ASSERT_EQ(b.GetPixelFormat(), c.Format);
        ASSERT_TRUE(r.Mask);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool transparent = (y == 0 && x == 0) || (y == 1 && x == 1);
                const TPxRGB expected = transparent ? (bits[y][x] ? c.TransparentOne : c.TransparentZero)
                                                    : (bits[y][x] ? c.One : c.Zero);
                EXPECT_EQ(b.GetPixelAsRGB(x, y), expected) << x << "," << y;
                EXPECT_EQ(r.Mask->GetPixel(x, y), transparent ? 0 : 255) << x << "," << y;
            }
    }
}

TEST(IcoReaderTest, NativeFormatsMasksAndCursors)
{
    // A 4-bit icon read natively with IgnoreAlpha: each pixel keeps its own
    // index, the caller's mask is not touched.
    {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.NativePixelFormat = true;
        TRead r;
        // The caller passes in a 1 × 1 mask. With IgnoreAlpha the reader must leave it, as the
        // width check at the end confirms.
        r.Mask = std::make_unique<TPxMask>();
        r.Mask->AllocateBits(1, 1, 8);
        classlib::TMemoryStream m;
        const std::vector<uint8_t> bytes = Ico("icon4.ico");
        m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        m.SetPosition(0);
        bool aborting = false;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        // Called directly rather than through ReadIcon, whose fresh TRead would start with no
        // mask.
        PxReadICO(&m, &b, p, true, r.Mask, progress, false);
        ASSERT_FALSE(aborting);
        ASSERT_EQ(b.GetPixelFormat(), px8p);
        // The palette indices 1..5 and 15..11 are the ones the fixture stores for its top two
        // rows.
        EXPECT_EQ(std::vector<uint8_t>(b.GetScanline(0), b.GetScanline(0) + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(std::vector<uint8_t>(b.GetScanline(1), b.GetScanline(1) + 5),
                  (std::vector<uint8_t>{15, 14, 13, 12, 11}));
        EXPECT_EQ(b.GetPaletteEntry(15), p.ColorMap[15]);
        EXPECT_EQ(r.Mask->Width, 1);
    }
    // The opaque 8-bit icon as a cursor: the mask comes back as built.
    {
        std::vector<uint8_t> cur = Ico("icon8.ico");
        // Byte 2 is the low byte of the type field, so setting it to 2 turns the file into a
        // cursor.
        cur[2] = 2;
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        TRead r = ReadIcon(cur, b, p, true);
        ASSERT_FALSE(r.Aborted);
        ASSERT_TRUE(r.Mask);
        EXPECT_EQ(r.Mask->GetPixel(0, 0), 255);
        EXPECT_EQ(r.Mask->GetPixel(2, 1), 255);
        EXPECT_EQ(b.GetPixelRGB(1, 0), p.ColorMap[200]);
    }
    // A 32-bit icon whose alpha bytes are all 0 takes its mask rows.
    {
        // One row of two 32-bit pixels (B, G, R, A = 1,2,3,0 and 4,5,6,0), 8 bytes with no
        // padding, then a mask row 0x40 that marks pixel 1. Every alpha being 0 sends the reader
        // to the mask rows, so pixel 0 ends opaque and pixel 1 transparent.
        const std::vector<uint8_t> data = Dib(2, 2, 32, {1, 2, 3, 0, 4, 5, 6, 0, 0x40, 0, 0, 0});
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        TRead r = ReadIcon(Directory(1, {{2, 1, 0, 1, 32, data}}), b, p);
        ASSERT_FALSE(r.Aborted);
        ASSERT_TRUE(r.Mask);
        EXPECT_EQ(r.Mask->GetPixel(0, 0), 255);
        EXPECT_EQ(r.Mask->GetPixel(1, 0), 0);
        EXPECT_EQ(b.GetPixelRGB(1, 0), (TPxRGB{4, 5, 6}));
        EXPECT_EQ(p.SamplesPerPixel, 4);
    }
    // 24 bits without mask rows in the stream: read without them.
    {
        std::vector<uint8_t> data = Small24();
        // Drops both 4-byte mask rows and leaves only the colour rows.
        data.resize(data.size() - 8);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        TRead r = ReadIcon(Directory(1, {{2, 2, 0, 1, 24, data}}), b, p);
        ASSERT_FALSE(r.Aborted);
        EXPECT_FALSE(r.Mask);
        EXPECT_EQ(b.GetPixelRGB(0, 0), (TPxRGB{3, 3, 3}));
    }
}

TEST(IcoReaderTest, DirectoryChoiceSizesAndEmbeddedBitmaps)
{
    // An entry of width 0 is never chosen: the last entry is read instead.
    // ICOSizes list only entries with a size.
    {
        // The first entry has width 0 and the second is 2 × 2. Index 0 is requested, yet the
        // 2-wide image comes back, and size slot 0 stays blank while slot 1 holds 2 × 2.
        const std::vector<uint8_t> file = Directory(1, {{0, 0, 0, 1, 24, Small24()}, {2, 2, 0, 1, 24, Small24()}});
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        p.ICOImageIndex = 0;
        ASSERT_FALSE(ReadIcon(file, b, p).Aborted);
        EXPECT_EQ(b.GetWidth(), 2);
        EXPECT_EQ(p.ICOSizes[0], (TPxICOSize{}));
        EXPECT_EQ(p.ICOSizes[1], (TPxICOSize{2, 2}));
        EXPECT_EQ(p.ICOBitCounts[1], 24);
    }
    // An entry of 1 x 1 whose header says 2 x 4: the header wins (2 x 2).
    {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        ASSERT_FALSE(ReadIcon(Directory(1, {{1, 1, 0, 1, 24, Small24()}}), b, p).Aborted);
        EXPECT_EQ(b.GetWidth(), 2);
        EXPECT_EQ(b.GetHeight(), 2);
    }
    // Bit count 0 in header and entry: the colour count decides (16 -> 4).
    {
        // The 64 zero bytes form a 16-entry table. Height 2 means one colour row: its byte 0x12
        // gives indices 1 and 2, padded to 4 bytes. An all-zero 4-byte mask row follows.
        std::vector<uint8_t> data = Dib(2, 2, 0, std::vector<uint8_t>(64, 0));
        data.insert(data.end(), {0x12, 0, 0, 0, 0, 0, 0, 0});
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        ASSERT_FALSE(ReadIcon(Directory(1, {{2, 1, 16, 1, 0, data}}), b, p).Aborted);
        EXPECT_EQ(p.BitsPerSample, 4);
        EXPECT_EQ(p.ICOBitCounts[0], 4);
    }
    // A stream that starts with "BM" is read as a BMP.
    {
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        ASSERT_FALSE(ReadIcon(FixtureBytes("bmp", "rgb24.bmp"), b, p).Aborted);
        EXPECT_EQ(b.GetWidth(), 7);
        EXPECT_EQ(p.BMPVersion, 1);
    }
    // An icon at stream position 12; its count, position kept.
    {
        // Twelve 0xAA bytes precede the icon, and the read starts at 12.
        std::vector<uint8_t> file(12, 0xAA);
        const std::vector<uint8_t> icon = Ico("icon24.ico");
        file.insert(file.end(), icon.begin(), icon.end());
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        ASSERT_FALSE(ReadIcon(file, b, p, false, false, false, 12).Aborted);
        EXPECT_EQ(b.GetPixelRGB(0, 0), (TPxRGB{1, 2, 3}));

        classlib::TMemoryStream m;
        m.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
        m.SetPosition(12);
        // Counting must restore the position, so a following read still starts at the icon.
        EXPECT_EQ(PxCountICOImages(&m), 1);
        EXPECT_EQ(m.GetPosition(), 12);
    }
}

TEST(IcoReaderTest, DamagedFilesAndBadIndexes)
{
    const std::vector<uint8_t> good = Ico("icon4.ico");
    // Copies good and overwrites it with Bytes from At onwards.
    auto patched = [&](size_t At, std::vector<uint8_t> Bytes) {
        std::vector<uint8_t> f = good;
        std::copy(Bytes.begin(), Bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(At));
        return f;
    };
    std::vector<uint8_t> png = Small24();
    // The PNG signature replaces the header's size field, so the entry looks like embedded PNG
    // data.
    png[0] = 0x89, png[1] = 'P', png[2] = 'N', png[3] = 'G';
    std::vector<uint8_t> coded = Small24();
    // Offset 16 of the 40-byte header is the compression field (size 4, width 4, height 4, planes
    // 2, bits 2).
    coded[16] = 0xFD;  // the header's compression field
    struct TCase {
        const char* What;
        std::vector<uint8_t> Bytes;
        bool Cursor;
        bool Aborts;
    };
    // Byte 18 is the first entry's image offset (6 + 12), here 0xFFF0, beyond the file. A 24-bit
    // cursor with no table still loads.
    const TCase cases[] = {
        {"empty", {}, false, true},
        {"directory cut", std::vector<uint8_t>(good.begin(), good.begin() + 12), false, true},
        {"offset beyond the file", patched(18, {0xF0, 0xFF, 0, 0}), false, true},
        {"PNG entry", Directory(1, {{2, 2, 0, 1, 32, png}}), false, true},
        {"bit counts and colour count 0", Directory(1, {{2, 1, 0, 1, 0, Dib(2, 2, 0, {})}}), false, true},
        {"huge header size, entry size 0", Directory(1, {{0, 0, 0, 1, 24, Dib(60000, 120000, 24, {})}}), false, true},
        {"cursor of 24 bits, no table", Directory(2, {{2, 2, 0, 0, 0, Small24()}}), true, false},
        {"compression field not plain rows", Directory(1, {{2, 2, 0, 1, 24, coded}}), false, true},
        {"cursor compression field not plain rows", Directory(2, {{2, 2, 0, 0, 0, coded}}), true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        TRead r = ReadIcon(c.Bytes, b, p, c.Cursor);
        EXPECT_EQ(r.Aborted, c.Aborts);
        // Whatever happens, the bitmap must not be left with a large area or an oversized colour
        // table.
        EXPECT_LE(static_cast<int64_t>(b.GetWidth()) * b.GetHeight(), 100);
        EXPECT_LE(p.ColorMapCount, 256);
    }
    // An index outside the directory: nothing read, no error.
    for (int index : {-1, 1}) {
        TPxBitmap b(3, 3, px8g);
        TIOParamsVals p(nullptr);
        p.SetImageIndex(index);
        EXPECT_FALSE(ReadIcon(good, b, p).Aborted);
        EXPECT_FALSE(ReadIcon(good, b, p, true).Aborted);
        EXPECT_EQ(b.GetPixelFormat(), px8g);
    }
    // A 16-bit icon read natively is refused with an exception.
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    p.NativePixelFormat = true;
    try {
        // The data is one 16-bit pixel row of 2 bytes padded to 4, plus a 4-byte mask row.
        ReadIcon(Directory(1, {{1, 1, 0, 1, 16, Dib(1, 2, 16, std::vector<uint8_t>(8, 0))}}), b, p);
        FAIL() << "no exception";
    } catch (const classlib::EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), L"Unsupported pixel format");
    }
}

// A 24-bit icon whose mask rows the data cut off keeps its colours and
// loads opaque, saying it is cut short; the whole file has its transparent
// pixel and no warning. icon24.ico: 3 x 2, colour rows up to byte 86, the
// mask rows after them.
TEST(IcoReaderTest, MaskRowsCutOffWarn)
{
    const std::vector<uint8_t> whole = Ico("icon24.ico");
    // At 90 the mask rows are cut partway. At 86 the data ends exactly where the colour rows end.
    for (size_t length : {whole.size(), size_t(90), size_t(86)}) {
        SCOPED_TRACE(length);
        const bool cut = length < whole.size();
        TPxBitmap b;
        TIOParamsVals p(nullptr);
        const TRead r = ReadIcon(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(length)), b, p);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Failure, cut ? TPxReadFailure::Truncated : TPxReadFailure::None);
        // Mask rows that are cut short give no mask at all, rather than a partial one.
        EXPECT_EQ(r.Mask != nullptr, !cut);
        EXPECT_EQ(b.GetWidth(), 3);
        EXPECT_EQ(b.GetHeight(), 2);
    }
}

// Icons and cursors cut short: the colour rows that arrived (stored from
// the bottom) stay, with the warning Truncated, the rows above them black;
// mask rows cut off leave the pixels opaque, with the warning. A cut before
// one colour row is whole, in the colour table or in the directory fails as
// cut short. icon4.ico and cursor4.cur: 5 x 3, 4 bits, the table from byte
// 62, colour rows of 4 bytes from 126, mask rows from 138 to 150.
TEST(IcoReaderTest, CutFilesKeepTheirRowsOrFailAsCutShort)
{
    struct TCase {
        const char* File;
        size_t Length;
        bool Loads;
        int WholeRows;  // from the bottom
    };
    // Colour rows are 4 bytes from byte 126. A cut at 132 leaves bytes 126–129 whole, one row. A
    // cut at 147 keeps all colour rows (126–137) and part of the mask. A cut at 128 leaves no
    // whole row, so the read fails.
    const TCase cases[] = {
        {"icon4.ico", 147, true, 3},  {"icon4.ico", 132, true, 1}, {"cursor4.cur", 132, true, 1},
        {"icon4.ico", 128, false, 0}, {"icon4.ico", 100, false, 0}, {"icon4.ico", 12, false, 0},
        {"cursor4.cur", 12, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.File << " cut at " << c.Length);
        const bool cursor = std::string(c.File).ends_with(".cur");
        const std::vector<uint8_t> whole = Ico(c.File);
        TPxBitmap a, b;
        TIOParamsVals pa(nullptr), pb(nullptr);
        // The whole file's decode is the reference for the rows that survive.
        ASSERT_FALSE(ReadIcon(whole, a, pa, cursor).Aborted);
        const TRead r = ReadIcon(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(c.Length)), b,
                                 pb, cursor);
        EXPECT_EQ(r.Aborted, !c.Loads);
        // The failure is Truncated whether the read loads or aborts.
        EXPECT_EQ(r.Failure, TPxReadFailure::Truncated);
        if (!c.Loads)
            continue;
        ASSERT_EQ(b.GetWidth(), 5);
        ASSERT_EQ(b.GetHeight(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // Surviving rows count from the bottom: with WholeRows 1 only y = 2 matches the
                // whole file, and y = 0 and 1 must be black.
                if (y >= 3 - c.WholeRows)
                    EXPECT_EQ(b.GetPixelAsRGB(x, y), a.GetPixelAsRGB(x, y)) << x << "," << y;
                else
                    EXPECT_EQ(b.GetPixelAsRGB(x, y), (TPxRGB{0, 0, 0})) << x << "," << y;
            }
    }
}

// A bit count the readers do not decode is refused as unsupported, not
// loaded as an empty (black) picture: a 2-, 7- or 16-bit icon or cursor.
TEST(IcoReader, BitCountsNotDecodedAreRefused)
{
    for (const bool cursor : {false, true}) {
        for (const int bits : {2, 7, 16}) {
            SCOPED_TRACE(testing::Message() << (cursor ? "cursor " : "icon ") << bits << " bits");
            // Palette depths get a 2^bits table, while 16 bits has none. The 64 filler bytes of
            // 0x55 then supply rows, so refusal cannot stem from too little data.
            const int colours = bits <= 8 ? 1 << bits : 0;
            std::vector<uint8_t> rest(static_cast<size_t>(colours) * 4 + 64, 0x55);
            TPxBitmap b;
            TIOParamsVals p(nullptr);
            const TRead r =
                ReadIcon(Directory(cursor ? 2 : 1, {{2, 2, 0, 1, static_cast<uint16_t>(bits), Dib(2, 4, bits, rest)}}), b, p, cursor);
            EXPECT_TRUE(r.Aborted);
            EXPECT_EQ(r.Failure, TPxReadFailure::Unsupported);
        }
    }
    // Colour cursors are decoded as colour icons are, not left black.
    TPxBitmap b;
    TIOParamsVals p(nullptr);
    // A cursor entry whose hot-spot fields are 0, 0, holding Small24's 24-bit image with no table.
    const TRead r = ReadIcon(Directory(2, {{2, 2, 0, 0, 0, Small24()}}), b, p, true);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(b.GetPixelRGB(0, 0), (TPxRGB{3, 3, 3}));
    EXPECT_EQ(b.GetPixelRGB(1, 1), (TPxRGB{2, 2, 2}));
    ASSERT_TRUE(r.Mask);
    EXPECT_EQ(r.Mask->GetPixel(0, 0), 0);
    EXPECT_EQ(r.Mask->GetPixel(1, 1), 255);
}

namespace {

// Bytes holds the stream's content after the lead bytes, so offsets inside it count from the
// icon's start.
struct TWrite {
    bool Aborted = false;
    std::vector<uint8_t> Bytes;  // from the icon's start
};

// Writes Start bytes of 0xAA first, so the writer runs from a nonzero stream position. The result
// is then cut back to start at the icon.
TWrite WriteIcon(TPxBitmap& b, TIOParamsVals& p, const std::vector<TPxICOSize>& Sizes,
                 const std::vector<int32_t>& Bits, int64_t Start = 0)
{
    TWrite w;
    classlib::TMemoryStream m;
    std::vector<uint8_t> lead(static_cast<size_t>(Start), 0xAA);
    if (Start)
        m.WriteBuffer(lead.data(), Start);
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    PxWriteICO(&m, &b, p, progress, Sizes, Bits);
    w.Aborted = aborting;
    // GetMemory exposes the stream's buffer, copied from Start to the end.
    const auto* d = static_cast<const uint8_t*>(m.GetMemory());
    w.Bytes.assign(d + Start, d + m.GetSize());
    return w;
}

}  // namespace

TEST(IcoWriterTest, WritesEachSizeAtItsBitCountAndReadsBack)
{
    PxDefsInit();
    PxInstallPixelFormatConversion();
    auto src = Picture(8, 8);
    struct TCase {
        int32_t Requested;
        int Written;
    };
    // A requested count of 0 is written as 24 bits, and every other request is kept.
    for (const TCase& c : {TCase{0, 24}, TCase{24, 24}, TCase{32, 32}, TCase{8, 8}, TCase{4, 4}, TCase{1, 1}}) {
        SCOPED_TRACE(c.Requested);
        TIOParamsVals p(nullptr);
        p.DpiX = 96;
        p.DpiY = 96;
        // Both 16 and 32 sizes use the same bit count and are written after 12 lead bytes.
        TWrite w = WriteIcon(*src, p, {{16, 16}, {32, 32}}, {c.Requested, c.Requested}, 12);
        ASSERT_FALSE(w.Aborted);
        const std::vector<uint8_t>& f = w.Bytes;
        EXPECT_EQ(Le16(f, 2), 1);
        EXPECT_EQ(Le16(f, 4), 2);
        for (int i = 0; i < 2; ++i) {
            const size_t e = 6 + 16 * static_cast<size_t>(i);
            const int side = i == 0 ? 16 : 32;
            EXPECT_EQ(f[e], side);
            EXPECT_EQ(f[e + 1], side);
            const bool deep = c.Written >= 24;
            // The colour count is 2^bits for palette depths and 0 at 24 or 32 bits. For 8 bits,
            // 256 does not fit a byte, so the expectation clamps it to 255.
            EXPECT_EQ(f[e + 2], deep ? 0 : std::min(1 << c.Written, 255));
            EXPECT_EQ(Le16(f, e + 4), deep ? 1 : 0);
            EXPECT_EQ(Le16(f, e + 6), deep ? c.Written : 0);
            const uint32_t offset = Le32(f, e + 12);
            ASSERT_LT(offset, f.size());
            // The header height is twice the side, for the colour and mask rows. Offset 14 is the
            // bit count. Offset 24 is the horizontal resolution: 96 dpi / 0.0254 m ≈ 3779.5,
            // rounded to 3780 per metre.
            EXPECT_EQ(Le32(f, offset + 8), static_cast<uint32_t>(2 * side));
            EXPECT_EQ(Le16(f, offset + 14), c.Written);
            EXPECT_EQ(Le32(f, offset + 24), 3780u);
            if (i == 0) {
                // The second image starts right where the first one's size ends, so the images sit
                // back to back.
                EXPECT_EQ(Le32(f, e + 12) + Le32(f, e + 8), Le32(f, e + 16 + 12));
            }

            // Read back (the image ends where the entry says).
            TPxBitmap back;
            TIOParamsVals q(nullptr);
            q.ICOImageIndex = i;
            TRead r = ReadIcon(f, back, q);
            ASSERT_FALSE(r.Aborted);
            EXPECT_EQ(back.GetWidth(), side);
            // The source has no alpha, so the fully opaque result reads back with no mask.
            EXPECT_FALSE(r.Mask);
            // Column 1 and column side − 2 in the middle row fall well inside the left and right
            // halves at both sizes.
            const TPxRGB left = back.GetPixelAsRGB(1, side / 2);
            const TPxRGB right = back.GetPixelAsRGB(side - 2, side / 2);
            if (c.Written == 1) {
                EXPECT_EQ(left.r, 0);  // dark blue: black, light grey: white
                EXPECT_EQ(right.r, 255);
            } else {
                EXPECT_EQ(left, (TPxRGB{200, 40, 10}));
                EXPECT_EQ(right, (TPxRGB{220, 230, 250}));
            }
        }
    }
}

TEST(IcoWriterTest, PaletteEntryZeroIsTransparentBlack)
{
    PxDefsInit();
    auto src = Picture(4, 4);
    // Alpha 0 at the top-left and 254 at the bottom-right. Both are expected as transparent below.
    src->SetAlpha(0, 0, 0);
    src->SetAlpha(3, 3, 254);
    TIOParamsVals p(nullptr);
    TWrite w = WriteIcon(*src, p, {{4, 4}}, {8});
    ASSERT_FALSE(w.Aborted);
    const std::vector<uint8_t>& f = w.Bytes;
    const size_t image = Le32(f, 6 + 12);
    // The table follows the 40-byte header. At 8 bits it holds 256 × 4 = 1024 bytes, so the pixels
    // start 1024 bytes later.
    const size_t table = image + 40;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + table, f.begin() + table + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    const size_t pixels = table + 1024;
    // Bottom row first: (0, 3) .. then the top row (0, 0) last.
    EXPECT_EQ(f[pixels + 3 * 4 + 0], 0);  // (0, 0) transparent
    EXPECT_NE(f[pixels + 3 * 4 + 1], 0);  // (1, 0) opaque
    // Alpha 254 also maps to index 0, not to an opaque colour.
    EXPECT_EQ(f[pixels + 0 * 4 + 3], 0);  // (3, 3) alpha 254
    // Mask rows are one byte padded to 4. 0x80 marks pixel 0 of the top row, and 0x10 (0x80 >> 3)
    // marks pixel 3 of the bottom row.
    const size_t mask = pixels + 4 * 4;
    EXPECT_EQ(f[mask + 3 * 4], 0x80);  // top row: (0, 0)
    EXPECT_EQ(f[mask + 0], 0x10);      // bottom row: (3, 3)

    TPxBitmap back;
    TIOParamsVals q(nullptr);
    // Transparent pixels read back as this background, which proves that index 0 plus the mask
    // made them transparent.
    q.ICOBackground = TPxRGB{1, 1, 1};
    TRead r = ReadIcon(f, back, q);
    ASSERT_TRUE(r.Mask);
    EXPECT_EQ(r.Mask->GetPixel(0, 0), 0);
    EXPECT_EQ(r.Mask->GetPixel(1, 0), 255);
    EXPECT_EQ(back.GetPixelRGB(0, 0), (TPxRGB{1, 1, 1}));
    EXPECT_EQ(back.GetPixelRGB(1, 0), (TPxRGB{200, 40, 10}));
}

TEST(IcoWriterTest, BadSizeListsFailBeforeWriting)
{
    auto src = Picture(4, 4);
    struct TCase {
        std::vector<TPxICOSize> Sizes;
        std::vector<int32_t> Bits;
    };
    // The bad inputs are no sizes, a zero height, more bit counts than sizes, and 17 sizes.
    const TCase cases[] = {
        {{}, {}},
        {{{16, 0}}, {24}},
        {{{16, 16}}, {24, 8}},
        {std::vector<TPxICOSize>(17, TPxICOSize{16, 16}), std::vector<int32_t>(17, 24)},
    };
    for (const TCase& c : cases) {
        TIOParamsVals p(nullptr);
        TWrite w = WriteIcon(*src, p, c.Sizes, c.Bits);
        EXPECT_TRUE(w.Aborted);
        // Failing before any write leaves the stream empty.
        EXPECT_TRUE(w.Bytes.empty());
    }
}

TEST(IcoFormatTest, SavesAndLoadsThroughTheIOObject)
{
    PxDefsInit();
    // The registry is built only if absent and is freed at the end only when this test built it,
    // so shared state is left as found.
    const bool existed = PxFormatRegistryExists();
    if (!existed)
        PxBuildFormatRegistry();
    PxInstallICOFormat();
    {
        auto b = Picture(10, 10);
        // The single transparent pixel at (4, 4) must survive the 10 × 10 8-bit image's mask.
        b->SetAlpha(4, 4, 0);
        auto io = TImgIO::CreateForBitmap(b.get());
        // Two entries: 20 × 20 at 32 bits and 10 × 10 at 8 bits. Index 1 below picks the 8-bit
        // one.
        io->FileParams->ICOSizes[0] = TPxICOSize{20, 20};
        io->FileParams->ICOBitCounts[0] = 32;
        io->FileParams->ICOSizes[1] = TPxICOSize{10, 10};
        io->FileParams->ICOBitCounts[1] = 8;
        classlib::TMemoryStream m;
        io->SaveICOToStream(&m);
        ASSERT_FALSE(io->AbortFlag);
        m.SetPosition(0);
        EXPECT_EQ(PxDetectStreamFormat(m), ffICO);
        EXPECT_EQ(PxCountICOImages(&m), 2);

        TPxBitmap back;
        auto in = TImgIO::CreateForBitmap(&back);
        in->FileParams->ICOImageIndex = 1;
        m.SetPosition(0);
        in->LoadICOFromStream(&m);
        ASSERT_FALSE(in->AbortFlag);
        EXPECT_EQ(back.GetWidth(), 10);
        // The 8-bit entry has no alpha channel of its own, so the alpha read back here comes from
        // its mask rows.
        ASSERT_TRUE(back.HasAlphaChannel());
        EXPECT_EQ(back.GetAlpha(4, 4), 0);
        EXPECT_EQ(back.GetAlpha(5, 4), 255);
        EXPECT_EQ(in->FileParams->FileFormat, ffICO);
    }
    // The frame count of an icon file is its directory's image count.
    EXPECT_EQ(PxCountFileFrames(testsupport::FixtureDir(L"io") + L"\\ico\\icon4.ico"), 1);
    if (!existed)
        PxFreeFormatRegistry();
}
