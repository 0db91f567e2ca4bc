// Loads by content of files cut short and damaged, for every format against
// every other format's claim. A file of one format holds another format's
// start in many places (a TIFF's JPEG strips right after its header, a
// metafile's JPEG bitmap record, a DICOM file's TIFF preamble); a form of
// the file that its own format refuses must not be read as that other
// format: the load by content fails, with the reason the file's own format
// gives. Only a format whose signature the data carry at its fixed place
// (a DICOM file's "DICM" behind its TIFF preamble) may read what the first
// could not.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "classlib/TextConv.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "ImgIOTestSupport.h"
#include "MetafileBytes.h"
#include "TiffTestFile.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(TBytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A Width x Height grey picture of a gradient, as a JPEG stream.
TBytes GreyJpeg(int Width, int Height, int Shade)
{
    TPxBitmap image;
    image.Allocate(Width, Height, px8g);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.SetPixelGray8(x, y, uint8_t((x * 4 + Shade) & 0xFF));
    std::unique_ptr<TImgIO> io = TImgIO::CreateForBitmap(&image);
    classlib::TMemoryStream m;
    io->SaveToStream(&m, ffJPEG);
    TBytes b(size_t(m.GetSize()));
    m.SetPosition(0);
    m.ReadBuffer(b.data(), int64_t(b.size()));
    return b;
}

// A 64 x 64 grey TIFF of four strips, each a whole JPEG stream of 64 x 16,
// laid out as common writers lay it: the strips from byte 8 on, the
// directory at the end.
TBytes TiffOfJpegStrips()
{
    TBytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets, counts;
    for (int s = 0; s < 4; ++s) {
        const TBytes strip = GreyJpeg(64, 16, s * 40);
        offsets.push_back(uint32_t(b.size()));
        counts.push_back(uint32_t(strip.size()));
        b.insert(b.end(), strip.begin(), strip.end());
        if (b.size() % 2)
            b.push_back(0);
    }
    const uint32_t offsetsAt = uint32_t(b.size());
    for (uint32_t o : offsets)
        Put32(b, o);
    const uint32_t countsAt = uint32_t(b.size());
    for (uint32_t c : counts)
        Put32(b, c);
    const uint32_t directory = uint32_t(b.size());
    const std::vector<std::array<uint32_t, 4>> entries = {
        {256, 3, 1, 64}, {257, 3, 1, 64},        {258, 3, 1, 8},         {259, 3, 1, 7},     {262, 3, 1, 1},
        {273, 4, 4, offsetsAt}, {277, 3, 1, 1}, {278, 3, 1, 16}, {279, 4, 4, countsAt}};
    Put16(b, uint32_t(entries.size()));
    for (const auto& [tag, type, count, value] : entries) {
        Put16(b, tag);
        Put16(b, type);
        Put32(b, count);
        Put32(b, value);
    }
    Put32(b, 0);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = uint8_t(directory >> (8 * i));
    return b;
}

// A placeable metafile of one META_STRETCHDIB record whose bitmap is a
// 64 x 64 JPEG (its start lies within the first 150 bytes).
TBytes WmfOfJpeg()
{
    mfbytes::TDib dib = mfbytes::Dib(64, 64, 24, BI_JPEG, 0);
    dib.Bits = GreyJpeg(64, 64, 0);
    const uint32_t size = uint32_t(dib.Bits.size());
    for (int i = 0; i < 4; ++i)
        dib.Header[20 + i] = uint8_t(size >> (8 * i));
    return mfbytes::Wmf({mfbytes::WmfBitmapRecord(META_STRETCHDIB, dib, mfbytes::Bitmap16(1, 1, 1), 0, 0, 64, 64)}, 8, false, 64, 64);
}

// A file of the table: its name, its bytes and the formats it may be read
// as (the first is its own).
struct TSample {
    std::string Name;
    TBytes Bytes;
    std::vector<TPxFileFormatId> Formats;
};

std::vector<TSample> Samples()
{
    std::vector<TSample> samples = {
        {"TIFF of JPEG strips", TiffOfJpegStrips(), {ffTIFF}},
        {"metafile of a JPEG bitmap", WmfOfJpeg(), {ffWMF}},
    };
    struct TFixture {
        const wchar_t* Folder;
        const wchar_t* File;
        std::vector<TPxFileFormatId> Formats;
    };
    const TFixture fixtures[] = {
        {L"io\\formats", L"tiff-le.tif", {ffTIFF}},      {L"io\\formats", L"tiff-be.tif", {ffTIFF}},
        {L"io\\formats", L"jpeg.jpg", {ffJPEG}},         {L"io\\formats", L"png.png", {ffPNG}},
        {L"io\\formats", L"gif.gif", {ffGIF}},           {L"io\\formats", L"bmp.bmp", {ffBMP}},
        {L"io\\formats", L"ico.ico", {ffICO}},           {L"io\\formats", L"cur.cur", {ffCUR}},
        {L"io\\formats", L"pcx.pcx", {ffPCX}},           {L"io\\formats", L"dcx.dcx", {ffDCX}},
        {L"io\\formats", L"tga.tga", {ffTGA}},           {L"io\\formats", L"ppm-p6.ppm", {ffPXM}},
        {L"io\\formats", L"jp2.jp2", {ffJP2}},           {L"io\\formats", L"j2k.j2k", {ffJ2K}},
        {L"io\\formats", L"psd.psd", {ffPSD}},           {L"io\\dicom", L"g8_baseline_nobot.dcm", {ffDICOM}},
        // Both formats' signatures: either may read it.
        {L"io\\dicom", L"mr_small_tiff_preamble", {ffDICOM, ffTIFF}},
    };
    for (const TFixture& f : fixtures) {
        TBytes bytes = testsupport::FileBytesOrEmpty(testsupport::FixtureDir(f.Folder) + L"\\" + f.File);
        samples.push_back({classlib::WideToUtf8(f.File), std::move(bytes), f.Formats});
    }
    return samples;
}

// The forms of a file: cut after Length bytes, or Length bytes kept and
// four bytes from At overwritten with Fill.
struct TForm {
    std::string Name;
    TBytes Bytes;
};

std::vector<TForm> FormsOf(const TBytes& Whole)
{
    std::vector<TForm> forms;
    const size_t size = Whole.size();
    std::set<size_t> places;
    for (size_t p = 4; p < 24 && p < size; p += 2)
        places.insert(p);  // the header
    for (int i = 0; i <= 16; ++i)
        places.insert(8 + (size - 12) * size_t(i) / 16);  // spread over the file
    for (size_t back : {2, 5, 20, 60, 100})
        if (back < size)
            places.insert(size - back);  // a directory or a trailer at the end
    for (size_t p : places) {
        if (p == 0 || p >= size)
            continue;
        forms.push_back({"cut at " + std::to_string(p), TBytes(Whole.begin(), Whole.begin() + std::ptrdiff_t(p))});
        for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
            TBytes damaged = Whole;
            for (size_t i = p; i < p + 4 && i < size; ++i)
                damaged[i] = fill;
            if (damaged != Whole)
                forms.push_back({"bytes " + std::to_string(p) + " set to " + std::to_string(fill), std::move(damaged)});
        }
    }
    return forms;
}

struct TOutcome {
    bool Failed = true;
    TPxReadFailure Reason = TPxReadFailure::None;
    TPxFileFormatId Format = ffUnknown;
    int Width = 0;
    int Height = 0;
};

template <typename TLoad>
TOutcome Outcome(TLoad&& Load)
{
    TImgIO io(nullptr);
    TOutcome o;
    try {
        Load(io);
        o.Failed = io.AbortFlag;
    } catch (...) {
        o.Failed = true;
    }
    o.Reason = o.Failed ? io.GetLastFailure() : io.GetLastWarning();
    o.Format = io.FileParams->FileFormat;
    o.Width = io.GetCurrentBitmap()->GetWidth();
    o.Height = io.GetCurrentBitmap()->GetHeight();
    return o;
}

}  // namespace

// Every sample, cut at places spread over it and damaged there, loaded by
// content from a file without extension and from a stream: a form loads
// only as a format the whole file is read as, and a form that the file's
// own format refuses fails by content too, with the same reason (unless
// the file carries a second format's signature, which may read it).
TEST(ContentClaims, CutAndDamagedFilesAreReadOnlyAsTheirOwnFormat)
{
    imgiotest::TRegistryScope registry;
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"form");
    for (const TSample& sample : Samples()) {
        SCOPED_TRACE(sample.Name);
        ASSERT_FALSE(sample.Bytes.empty());
        const TPxFileFormatId own = sample.Formats.front();
        ASSERT_TRUE(tifftest::WriteFileBytes(file, sample.Bytes));
        {
            // The whole file is read as its own format.
            const TOutcome whole = Outcome([&](TImgIO& io) { io.LoadFromFileFormat(file, own); });
            if (own != ffWMF)
                ASSERT_FALSE(whole.Failed) << int(whole.Reason);
        }
        const bool metafile = own == ffWMF || own == ffEMF;
        for (const TForm& form : FormsOf(sample.Bytes)) {
            SCOPED_TRACE(form.Name);
            ASSERT_TRUE(tifftest::WriteFileBytes(file, form.Bytes));
            const TOutcome byFormat = Outcome([&](TImgIO& io) { io.LoadFromFileFormat(file, own); });
            const TOutcome byFile = Outcome([&](TImgIO& io) { io.LoadFromFileAuto(file); });
            std::vector<std::pair<const char*, TOutcome>> byContent = {{"file", byFile}};
            if (!metafile)
                byContent.push_back({"stream", Outcome([&](TImgIO& io) {
                                         classlib::TMemoryStream m;
                                         m.WriteBuffer(form.Bytes.data(), int64_t(form.Bytes.size()));
                                         m.SetPosition(0);
                                         io.LoadFromStream(&m);
                                     })});
            for (const auto& [road, got] : byContent) {
                SCOPED_TRACE(road);
                if (!got.Failed) {
                    EXPECT_NE(std::find(sample.Formats.begin(), sample.Formats.end(), got.Format),
                              sample.Formats.end())
                        << "read as format " << got.Format << ", " << got.Width << " x " << got.Height;
                    continue;
                }
                EXPECT_EQ(got.Width, 0);
                // Refused by its own format: the same reason by content,
                // unless a second signature's format was tried as well.
                if (byFormat.Failed && sample.Formats.size() == 1 &&
                    PxDetectFileFormat(file, false) == own)
                    EXPECT_EQ(int(got.Reason), int(byFormat.Reason));
            }
            if (byFormat.Failed && sample.Formats.size() == 1)
                EXPECT_TRUE(byFile.Failed) << "its own format refuses it, yet it was read as format " << byFile.Format;
        }
    }
}
