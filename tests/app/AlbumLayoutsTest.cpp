// The album's pictures are RGB JPEGs whatever the source: one small picture
// in every colour layout the album reads (grey, grey with alpha, RGB, RGB
// with alpha, CMYK, CMYK with alpha, palette), stored in every format and
// coding that holds the layout (TIFF plain, LZW, Deflate, JPEG strips and
// old-style JPEG; PNG, PSD, JPEG, BMP, GIF), made here with the toolkit's own
// writers where they write the layout and byte by byte where they don't.
// One build with resizing on and one with it off: every picture and
// thumbnail is a three-component JPEG without an Adobe colour transform
// whose pixels are the source's (alpha laid onto the page colour), or the
// source is left out with its reason; with resizing off a grey or colour
// JPEG is the source's bytes.
#include "app/AlbumBuild.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AlbumTestFiles.h"
#include "app/FailureTexts.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/Streams.h"
#include "classlib/TextConv.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/io/formats/jpeg/JpegGlue.h"
#include "imaging/io/formats/tiff/TiffLzw.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/ImgProc.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr classlib::TColor kPage = 0x206040;  // red 0x40, green 0x60, blue 0x20
constexpr int kPageRGB[3] = {0x40, 0x60, 0x20};

// The picture: smooth ramps, which the album's JPEG coding keeps closely.
imaging::TPxRGB ColourAt(int X, int Y)
{
    return {static_cast<uint8_t>(40 + 6 * X), static_cast<uint8_t>(30 + 7 * Y), static_cast<uint8_t>(220 - 4 * X - 2 * Y)};
}
uint8_t GreyAt(int X, int Y) { return static_cast<uint8_t>(20 + 5 * X + 2 * Y); }
uint8_t AlphaAt(int X, int) { return static_cast<uint8_t>(255 - 7 * X); }
// A palette of 256 colours, one per 1 x 3 cell of the picture.
uint8_t IndexAt(int X, int Y) { return static_cast<uint8_t>(X + 32 * (Y / 3)); }
imaging::TPxRGB PaletteColour(int Index) { return ColourAt(Index % 32, (Index / 32) * 3 + 1); }

enum class Layout { Grey, GreyAlpha, RGB, RGBA, CMYK, CMYKAlpha, Palette };

bool HasAlpha(Layout L) { return L == Layout::GreyAlpha || L == Layout::RGBA || L == Layout::CMYKAlpha; }

// The picture of a layout in the toolkit's own form (grey px8g, palette
// px8p, CMYK pxCMYK, the others px24RGB; alpha in the alpha channel).
std::unique_ptr<imaging::TPxBitmap> Picture(Layout L)
{
    auto image = std::make_unique<imaging::TPxBitmap>();
    const bool grey = L == Layout::Grey || L == Layout::GreyAlpha;
    image->Allocate(kWidth, kHeight, grey ? imaging::px8g : L == Layout::Palette ? imaging::px8p : imaging::px24RGB);
    if (L == Layout::Palette)
        for (int i = 0; i < 256; ++i) image->SetPaletteEntry(i, PaletteColour(i));
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = image->GetScanline(y);
        for (int x = 0; x < kWidth; ++x) {
            if (grey) {
                row[x] = GreyAt(x, y);
            } else if (L == Layout::Palette) {
                row[x] = IndexAt(x, y);
            } else {
                const imaging::TPxRGB c = ColourAt(x, y);
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
            }
        }
    }
    if (L == Layout::CMYK || L == Layout::CMYKAlpha) image->SetPixelFormat(imaging::pxCMYK);
    if (HasAlpha(L)) {
        imaging::TPxBitmap& alpha = *image->GetAlphaChannel();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) alpha.GetScanline(y)[x] = AlphaAt(x, y);
        alpha.CheckFullAlpha();
    }
    return image;
}

// ---- TIFF files made byte by byte -------------------------------------------

void Put16(Bytes& B, std::size_t At, uint32_t V)
{
    B[At] = static_cast<uint8_t>(V);
    B[At + 1] = static_cast<uint8_t>(V >> 8);
}
void Put32(Bytes& B, std::size_t At, uint32_t V)
{
    Put16(B, At, V & 0xFFFF);
    Put16(B, At + 2, V >> 16);
}

// A little-endian TIFF of one page and one strip holding Strip, with the
// entries Tags (tag, SHORT values); the size, strip and planar entries are
// added.
Bytes Tiff(const Bytes& Strip, std::vector<std::pair<uint16_t, std::vector<uint16_t>>> Tags)
{
    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    file.insert(file.end(), Strip.begin(), Strip.end());
    if (file.size() & 1) file.push_back(0);
    Tags.push_back({256, {kWidth}});
    Tags.push_back({257, {kHeight}});
    Tags.push_back({278, {kHeight}});
    Tags.push_back({284, {1}});
    Tags.push_back({273, {}});  // LONG values, below
    Tags.push_back({279, {}});
    std::sort(Tags.begin(), Tags.end());
    // Values of more than two SHORTs go before the directory.
    std::vector<uint32_t> at(Tags.size(), 0);
    for (std::size_t i = 0; i < Tags.size(); ++i) {
        if (Tags[i].second.size() <= 2) continue;
        at[i] = static_cast<uint32_t>(file.size());
        for (uint16_t v : Tags[i].second) {
            file.push_back(static_cast<uint8_t>(v));
            file.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    const std::size_t ifd = file.size();
    Put32(file, 4, static_cast<uint32_t>(ifd));
    file.resize(ifd + 2 + 12 * Tags.size() + 4, 0);
    Put16(file, ifd, static_cast<uint32_t>(Tags.size()));
    for (std::size_t i = 0; i < Tags.size(); ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        const auto& [tag, values] = Tags[i];
        Put16(file, e, tag);
        if (tag == 273 || tag == 279) {
            Put16(file, e + 2, 4);
            Put32(file, e + 4, 1);
            Put32(file, e + 8, tag == 273 ? 8 : static_cast<uint32_t>(Strip.size()));
            continue;
        }
        Put16(file, e + 2, 3);
        Put32(file, e + 4, static_cast<uint32_t>(values.size()));
        if (at[i] != 0) {
            Put32(file, e + 8, at[i]);
        } else {
            for (std::size_t k = 0; k < values.size(); ++k) Put16(file, e + 8 + 2 * k, values[k]);
        }
    }
    return file;
}

// The chunky samples of a layout as a TIFF stores them (CMYK as inks, the
// toolkit keeping them inverted), alpha last.
Bytes Samples(Layout L, int& Count)
{
    std::unique_ptr<imaging::TPxBitmap> image = Picture(L);
    Count = L == Layout::GreyAlpha ? 2 : L == Layout::RGBA ? 4 : L == Layout::CMYKAlpha ? 5 : 1;
    Bytes samples;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = image->GetScanline(y);
        for (int x = 0; x < kWidth; ++x) {
            if (L == Layout::GreyAlpha || L == Layout::Palette) {
                samples.push_back(row[x]);
            } else if (L == Layout::RGBA) {
                samples.insert(samples.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
            } else {
                for (int k = 0; k < 4; ++k) samples.push_back(static_cast<uint8_t>(255 - row[4 * x + k]));
            }
            if (HasAlpha(L)) samples.push_back(AlphaAt(x, y));
        }
    }
    return samples;
}

Bytes LzwStrip(const Bytes& Samples, int RowBytes)
{
    classlib::TMemoryStream out;
    void* state = nullptr;
    for (std::size_t at = 0; at < Samples.size(); at += RowBytes)
        imaging::PxTIFFLZWCompress(Samples.data() + at, RowBytes, &out, state);
    imaging::PxTIFFLZWCompress(nullptr, 0, &out, state);
    const auto* data = static_cast<const uint8_t*>(out.GetMemory());
    return Bytes(data, data + out.GetSize());
}

Bytes DeflateStrip(const Bytes& Samples)
{
    uLongf size = compressBound(static_cast<uLong>(Samples.size()));
    Bytes out(size);
    compress2(out.data(), &size, Samples.data(), static_cast<uLong>(Samples.size()), 6);
    out.resize(size);
    return out;
}

// A baseline JPEG of Components components (1 x 1 sampling), every sample
// 128: one quantisation table, and Huffman tables of one code each (DC
// difference 0, end of block), so every block is two 0 bits.
Bytes FlatJpeg(int Components)
{
    Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    j.insert(j.end(), 64, 1);
    const int n = Components;
    j.insert(j.end(), {0xFF, 0xC0, 0, static_cast<uint8_t>(8 + 3 * n), 8, 0, kHeight, 0, kWidth, static_cast<uint8_t>(n)});
    for (int c = 1; c <= n; ++c) j.insert(j.end(), {static_cast<uint8_t>(c), 0x11, 0});
    for (uint8_t table : {0x00, 0x10}) {
        j.insert(j.end(), {0xFF, 0xC4, 0, 20, table, 1});
        j.insert(j.end(), 15, 0);
        j.push_back(0);  // the one symbol: category 0, or end of block
    }
    j.insert(j.end(), {0xFF, 0xDA, 0, static_cast<uint8_t>(6 + 2 * n), static_cast<uint8_t>(n)});
    for (int c = 1; c <= n; ++c) j.insert(j.end(), {static_cast<uint8_t>(c), 0});
    j.insert(j.end(), {0, 63, 0});
    const int bits = ((kWidth + 7) / 8) * ((kHeight + 7) / 8) * n * 2;
    j.insert(j.end(), bits / 8, 0);
    if (bits % 8) j.push_back(static_cast<uint8_t>(0xFF >> (bits % 8)));
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

// The RGBA samples as a four-component JPEG stored as they are, without an
// Adobe marker (as TIFF writers code such strips).
Bytes RGBAJpeg(const Bytes& Samples)
{
    classlib::TMemoryStream out;
    bool aborting = false;
    {
        imaging::TPxJpegEncoder encoder(&aborting);
        encoder.SetDestination(&out);
        imaging::TPxJpegEncodeSettings s;
        s.Width = kWidth;
        s.Height = kHeight;
        s.InputCMYK = true;
        s.FileColorSpace = imaging::TPxJpegColorSpace::CMYK;
        s.Quality = 95;
        encoder.Start(s);
        for (int y = 0; y < kHeight; ++y) encoder.WriteRow(Samples.data() + std::size_t(y) * kWidth * 4);
        encoder.Finish();
    }
    const auto* data = static_cast<const uint8_t*>(out.GetMemory());
    Bytes j(data, data + out.GetSize());
    for (std::size_t i = 2; i + 4 < j.size() && j[i] == 0xFF && j[i + 1] != 0xDA;) {
        const std::size_t length = (std::size_t(j[i + 2]) << 8) | j[i + 3];
        if (j[i + 1] == 0xEE)
            j.erase(j.begin() + std::ptrdiff_t(i), j.begin() + std::ptrdiff_t(i + 2 + length));
        else
            i += 2 + length;
    }
    return j;
}

// A TIFF of a layout the toolkit's writer does not store, coded by
// Compression (1, 5, 8 or 7).
Bytes HandMadeTiff(Layout L, int Compression)
{
    int count = 0;
    const Bytes samples = Samples(L, count);
    Bytes strip;
    switch (Compression) {
    case 5: strip = LzwStrip(samples, kWidth * count); break;
    case 8: strip = DeflateStrip(samples); break;
    case 7: strip = L == Layout::RGBA ? RGBAJpeg(samples) : FlatJpeg(count); break;
    default: strip = samples; break;
    }
    const uint16_t photometric = L == Layout::GreyAlpha ? 1 : L == Layout::RGBA ? 2 : L == Layout::CMYKAlpha ? 5 : 3;
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> tags = {
        {258, std::vector<uint16_t>(count, 8)},
        {259, {static_cast<uint16_t>(Compression)}},
        {262, {photometric}},
        {277, {static_cast<uint16_t>(count)}},
    };
    if (HasAlpha(L)) tags.push_back({338, {2}});  // unassociated alpha
    if (L == Layout::Palette) {
        std::vector<uint16_t> map(3 * 256);
        for (int i = 0; i < 256; ++i) {
            const imaging::TPxRGB c = PaletteColour(i);
            map[i] = static_cast<uint16_t>(c.r * 257);
            map[256 + i] = static_cast<uint16_t>(c.g * 257);
            map[512 + i] = static_cast<uint16_t>(c.b * 257);
        }
        tags.push_back({320, map});
    }
    return Tiff(strip, tags);
}

// ---- the album's pictures ------------------------------------------------------

struct JpegFacts {
    int Components = -1;  // of the frame header
    bool AdobeMarker = false;
};

JpegFacts FactsOf(const std::string& B)
{
    JpegFacts facts;
    const auto at = [&](std::size_t i) { return static_cast<uint8_t>(B[i]); };
    if (B.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return facts;
    for (std::size_t i = 2; i + 4 <= B.size() && at(i) == 0xFF;) {
        const uint8_t marker = at(i + 1);
        const std::size_t length = (std::size_t(at(i + 2)) << 8) | at(i + 3);
        if (marker == 0xEE) facts.AdobeMarker = true;
        if (marker >= 0xC0 && marker <= 0xC2 && i + 9 < B.size()) facts.Components = at(i + 9);
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return facts;
}

// The mean difference of the red, green and blue bytes of the picture in
// FileName and Reference fitted to its size as the album fits (-1 when it
// can't be read).
double MeanError(const std::wstring& FileName, const imaging::TPxBitmap& Reference)
{
    imaging::TPxBitmap album;
    {
        std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&album);
        io->LoadFromFile(FileName);
        if (io->AbortFlag || album.GetWidth() == 0) return -1;
    }
    album.SetPixelFormat(imaging::px24RGB);
    imaging::TPxBitmap reference;
    reference.Assign(const_cast<imaging::TPxBitmap*>(&Reference));
    if (reference.GetWidth() != album.GetWidth() || reference.GetHeight() != album.GetHeight())
        imaging::TImgProc::CreateForBitmap(&reference)->Resample(album.GetWidth(), album.GetHeight(),
                                                                 imaging::rfFastLinear);
    double sum = 0;
    const int bytes = 3 * album.GetWidth();
    for (int y = 0; y < album.GetHeight(); ++y) {
        const uint8_t* a = album.GetScanline(y);
        const uint8_t* r = reference.GetScanline(y);
        for (int i = 0; i < bytes; ++i) sum += std::abs(a[i] - r[i]);
    }
    return sum / (double(bytes) * album.GetHeight());
}

// Image (px24RGB) with the picture's alpha laid onto the page colour, as
// the album lays it.
void LayOntoPage(imaging::TPxBitmap& Image)
{
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = Image.GetScanline(y);
        for (int x = 0; x < kWidth; ++x) {
            const int a = AlphaAt(x, y);
            for (int c = 0; c < 3; ++c) {
                uint8_t& p = row[3 * x + c];
                p = static_cast<uint8_t>((p * a + kPageRGB[2 - c] * (255 - a) + 127) / 255);
            }
        }
    }
}

struct QuietHost : album::TAlbumBuildHost {
    int MessageBox(const std::wstring&, UINT) override { return IDOK; }
    void OpenDocument(const std::wstring&) override {}
};

class AlbumLayouts : public ::testing::Test, protected albumtest::TBuildSetup {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }
};

struct Source {
    std::wstring Name;
    Layout Kind;
    bool LeftOut = false;  // the album leaves it out as a layout its reader does not deliver
    bool JpegFile = false;  // a grey or colour JPEG: copied as it is with resizing off
};

// Writes Image with the toolkit's writer as File (its extension names the
// format), the parameters set by Setup first.
void Save(imaging::TPxBitmap& Image, const std::wstring& File,
          const std::function<void(imaging::TIOParamsVals&)>& Setup = nullptr)
{
    std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&Image);
    if (Setup) Setup(*io->FileParams);
    io->SaveToFile(File);
    EXPECT_FALSE(io->AbortFlag) << classlib::WideToUtf8(File);
}

TEST_F(AlbumLayouts, EveryPictureIsAnRGBJpegOfItsSourceOrTheSourceIsLeftOut)
{
    settings.BckgrCol = kPage;
    settings.MaxTh = 16;
    testsupport::TempDir sources;
    std::vector<Source> list;
    const auto add = [&](const std::wstring& Name, Layout L, bool LeftOut = false, bool JpegFile = false) {
        list.push_back({sources.File(Name), L, LeftOut, JpegFile});
        return list.back().Name;
    };

    // TIFF: the toolkit's writer where it stores the layout (compression
    // 0 none, 5 LZW, 9 Deflate, 7 JPEG strips, 6 old-style JPEG).
    struct Written {
        const wchar_t* Name;
        Layout Kind;
        uint8_t Photometric;
        uint8_t Compression;
        uint8_t JPEGColorSpace;
    };
    const Written written[] = {
        {L"grey.tif", Layout::Grey, 1, 0, 0},         {L"grey-lzw.tif", Layout::Grey, 1, 5, 0},
        {L"grey-zip.tif", Layout::Grey, 1, 9, 0},     {L"grey-jpeg.tif", Layout::Grey, 1, 7, 1},
        {L"rgb.tif", Layout::RGB, 2, 0, 0},           {L"rgb-lzw.tif", Layout::RGB, 2, 5, 0},
        {L"rgb-zip.tif", Layout::RGB, 2, 9, 0},       {L"rgb-jpeg.tif", Layout::RGB, 2, 7, 2},
        {L"rgb-jpeg-rgb.tif", Layout::RGB, 2, 7, 0},  {L"rgb-ojpeg.tif", Layout::RGB, 2, 6, 2},
        {L"rgba.tif", Layout::RGBA, 2, 0, 0},         {L"rgba-lzw.tif", Layout::RGBA, 2, 5, 0},
        {L"cmyk.tif", Layout::CMYK, 5, 0, 0},         {L"cmyk-lzw.tif", Layout::CMYK, 5, 5, 0},
        {L"cmyk-zip.tif", Layout::CMYK, 5, 9, 0},     {L"cmyk-jpeg.tif", Layout::CMYK, 5, 7, 3},
        {L"palette.tif", Layout::Palette, 3, 0, 0},   {L"palette-lzw.tif", Layout::Palette, 3, 5, 0},
        {L"palette-zip.tif", Layout::Palette, 3, 9, 0},
    };
    for (const Written& w : written) {
        std::unique_ptr<imaging::TPxBitmap> image = Picture(w.Kind);
        Save(*image, add(w.Name, w.Kind), [&](imaging::TIOParamsVals& p) {
            p.TIFFPhotometric = w.Photometric;
            p.TIFFCompression = w.Compression;
            p.TIFFJPEGColorSpace = w.JPEGColorSpace;
        });
    }
    // TIFF: made byte by byte where the writer does not store the layout;
    // JPEG strips of two or five components, or of palette indexes, are
    // left out.
    struct Made {
        const wchar_t* Name;
        Layout Kind;
        int Compression;
        bool LeftOut;
    };
    const Made made[] = {
        {L"greya.tif", Layout::GreyAlpha, 1, false},      {L"greya-lzw.tif", Layout::GreyAlpha, 5, false},
        {L"greya-zip.tif", Layout::GreyAlpha, 8, false},  {L"greya-jpeg.tif", Layout::GreyAlpha, 7, true},
        {L"rgba-zip.tif", Layout::RGBA, 8, false},        {L"rgba-jpeg.tif", Layout::RGBA, 7, false},
        {L"cmyka.tif", Layout::CMYKAlpha, 1, false},      {L"cmyka-lzw.tif", Layout::CMYKAlpha, 5, false},
        {L"cmyka-zip.tif", Layout::CMYKAlpha, 8, false},  {L"cmyka-jpeg.tif", Layout::CMYKAlpha, 7, true},
        {L"palette-jpeg.tif", Layout::Palette, 7, true},
    };
    for (const Made& m : made) {
        const Bytes bytes = HandMadeTiff(m.Kind, m.Compression);
        albumtest::WriteBytes(add(m.Name, m.Kind, m.LeftOut), std::string(bytes.begin(), bytes.end()));
    }
    // A JPEG file of two components: a layout the JPEG reader does not
    // deliver either.
    {
        const Bytes bytes = FlatJpeg(2);
        albumtest::WriteBytes(add(L"two-components.jpg", Layout::GreyAlpha, true), std::string(bytes.begin(), bytes.end()));
    }
    // The other formats.
    for (const Layout l : {Layout::Grey, Layout::RGB, Layout::RGBA, Layout::Palette}) {
        std::unique_ptr<imaging::TPxBitmap> image = Picture(l);
        const std::wstring name = l == Layout::Grey ? L"grey" : l == Layout::RGB ? L"rgb" : l == Layout::RGBA ? L"rgba" : L"palette";
        Save(*image, add(name + L".png", l), [&](imaging::TIOParamsVals& p) {
            p.SamplesPerPixel = l == Layout::Grey || l == Layout::Palette ? 1 : 3;
            p.BitsPerSample = 8;
        });
    }
    for (const Layout l : {Layout::Grey, Layout::RGB, Layout::CMYK, Layout::Palette}) {
        std::unique_ptr<imaging::TPxBitmap> image = Picture(l);
        const std::wstring name = l == Layout::Grey ? L"grey" : l == Layout::RGB ? L"rgb" : l == Layout::CMYK ? L"cmyk" : L"palette";
        Save(*image, add(name + L".psd", l));
    }
    for (const Layout l : {Layout::Grey, Layout::RGB, Layout::CMYK}) {
        std::unique_ptr<imaging::TPxBitmap> image = Picture(l);
        const std::wstring name = l == Layout::Grey ? L"grey" : l == Layout::RGB ? L"rgb" : L"cmyk";
        Save(*image, add(name + L"-file.jpg", l, false, l != Layout::CMYK), [&](imaging::TIOParamsVals& p) {
            p.JPEGColorSpace = l == Layout::Grey ? 1 : l == Layout::RGB ? 2 : 3;
            p.JPEGQuality = 95;
        });
    }
    for (const Layout l : {Layout::RGB, Layout::Palette}) {
        std::unique_ptr<imaging::TPxBitmap> image = Picture(l);
        Save(*image, add(l == Layout::RGB ? L"rgb.bmp" : L"palette.bmp", l));
    }
    {
        std::unique_ptr<imaging::TPxBitmap> image = Picture(Layout::Palette);
        Save(*image, add(L"palette.gif", Layout::Palette));
    }

    // What each layout shows: its picture, CMYK as the toolkit reads the
    // plain CMYK TIFF made of the same inks; alpha laid onto the page.
    const auto reference = [&](Layout L) {
        auto image = std::make_unique<imaging::TPxBitmap>();
        if (L == Layout::CMYK || L == Layout::CMYKAlpha) {
            std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(image.get());
            io->LoadFromFile(sources.File(L"cmyk.tif"));
        } else {
            image->Assign(Picture(L == Layout::GreyAlpha ? Layout::Grey : L == Layout::RGBA ? Layout::RGB : L).get());
            image->RemoveAlphaChannel(false, 0);
        }
        image->SetPixelFormat(imaging::px24RGB);
        if (HasAlpha(L)) LayOntoPage(*image);
        return image;
    };

    const std::wstring unsupported = album::ReadFailureText(imaging::TPxReadFailure::Unsupported, album::TTranslation());
    for (const bool resize : {true, false}) {
        SCOPED_TRACE(resize ? "resizing on" : "resizing off");
        settings.ResizeImg = resize;
        settings.MaxImg = 20;
        input.AlbumName = resize ? L"Resized" : L"AsLarge";
        std::vector<album::TAlbumRow> rows;
        for (const Source& s : list) {
            album::TAlbumRow row;
            row.Path = s.Name;
            row.SubItems = {L"0", L"", L"", L"", L"", L""};
            rows.push_back(row);
        }
        QuietHost host;
        const album::TAlbumBuildResult result = album::BuildAlbum(input, rows, host);
        ASSERT_EQ(result.Outcome, album::TAlbumBuildOutcome::Completed);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Source& s = list[i];
            SCOPED_TRACE(classlib::WideToUtf8(s.Name.substr(s.Name.find_last_of(L'\\') + 1)));
            if (s.LeftOut) {
                EXPECT_FALSE(rows[i].Checked);
                EXPECT_EQ(rows[i].SkipReason, unsupported);
                continue;
            }
            if (!rows[i].Checked) {
                ADD_FAILURE() << "left out: " << classlib::WideToUtf8(rows[i].SkipReason);
                continue;
            }
            const std::wstring name = album::OutputNameOf(s.Name);
            const std::unique_ptr<imaging::TPxBitmap> shown = reference(s.Kind);
            for (const std::wstring& file : {L"Images\\" + name, L"Thumbnails\\tn_" + name}) {
                SCOPED_TRACE(classlib::WideToUtf8(file));
                const std::string bytes = albumtest::ReadBytes(result.AlbumPath + file);
                if (s.JpegFile && !resize && file[0] == L'I') {
                    EXPECT_EQ(bytes, albumtest::ReadBytes(s.Name)) << "not copied as it is";
                    continue;
                }
                const JpegFacts facts = FactsOf(bytes);
                EXPECT_EQ(facts.Components, 3);
                EXPECT_FALSE(facts.AdobeMarker);
                const double error = MeanError(result.AlbumPath + file, *shown);
                EXPECT_GE(error, 0) << "cannot be read";
                EXPECT_LE(error, 6.0);
            }
        }
    }
}

}  // namespace
