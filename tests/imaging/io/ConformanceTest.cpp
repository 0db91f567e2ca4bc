// Decodes every file of tests/fixtures/io/conformance (written by
// independent tools) through the I/O object and compares each pixel and its
// alpha with ImageMagick's decode stored beside it (8-bit PAM, or PBM for
// bi-level pages, zlib-compressed as <name>.pbm.z when large; libtiff's
// where cases.txt says so). cases.txt lists the files with the largest difference
// allowed per channel and, where that is not 0, why the decoders differ.
// Colour is compared where the reference is not fully transparent (a fully
// transparent pixel's colour is not part of the picture); alpha everywhere.
// Each file is read twice: converted to 24-bit RGB, and with the native
// pixel format kept.
//
// Each file is also read for a caller that keeps a third of its larger side
// (LoadMaxSide): a reader that reduces while decoding gives the reference
// averaged in boxes by the reducer's rule (RowReducer.h), within one more
// level for the averages' rounding; the pages no reader reduces (tiles,
// JPEG data, GIFs of several frames) stay whole.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/Stream.h"
#include "classlib/ZLibStreams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/formats/gif/GifLzw.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/RowReducer.h"
#include "imaging/io/formats/tiff/TiffLzw.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "IoFixtureBytes.h"

using namespace imaging;

namespace {

struct TRefImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgba;  // 4 bytes a pixel
    // Per pixel, 1 where its colour is no part of the picture although its
    // alpha is not 0 (a box that averages fully transparent pixels); empty
    // when there is none.
    std::vector<uint8_t> NoColour;
};

std::string Token(const std::vector<uint8_t>& b, size_t& pos)
{
    while (pos < b.size() && std::isspace(b[pos]))
        ++pos;
    std::string t;
    while (pos < b.size() && !std::isspace(b[pos]))
        t += char(b[pos++]);
    return t;
}

// An 8-bit P7 PAM (GRAYSCALE, RGB, their _ALPHA forms, BLACKANDWHITE) or a
// raw P4 PBM (1 = black).
// The bytes of a reference file, inflated when its name ends in ".z".
std::vector<uint8_t> ReferenceBytes(const std::wstring& Path)
{
    std::vector<uint8_t> b = iobytes::FileBytes(Path);
    if (Path.size() < 2 || Path.compare(Path.size() - 2, 2, L".z") != 0)
        return b;
    classlib::TMemoryStream packed;
    packed.Write(b.data(), int64_t(b.size()));
    packed.SetPosition(0);
    classlib::TDecompressionStream inflate(&packed);
    std::vector<uint8_t> out;
    uint8_t chunk[65536];
    for (int64_t n; (n = inflate.Read(chunk, sizeof(chunk))) > 0;)
        out.insert(out.end(), chunk, chunk + n);
    return out;
}

TRefImage ReadReference(const std::wstring& Path)
{
    const std::vector<uint8_t> b = ReferenceBytes(Path);
    TRefImage r;
    size_t pos = 0;
    const std::string magic = Token(b, pos);
    if (magic == "P4") {
        r.Width = std::atoi(Token(b, pos).c_str());
        r.Height = std::atoi(Token(b, pos).c_str());
        ++pos;  // the one white-space byte before the bits
        const size_t rowBytes = (size_t(r.Width) + 7) / 8;
        r.Rgba.resize(size_t(r.Width) * r.Height * 4);
        for (int y = 0; y < r.Height; ++y)
            for (int x = 0; x < r.Width; ++x) {
                const bool black = (b.at(pos + y * rowBytes + x / 8) >> (7 - x % 8)) & 1;
                uint8_t* p = &r.Rgba[(size_t(y) * r.Width + x) * 4];
                p[0] = p[1] = p[2] = black ? 0 : 255;
                p[3] = 255;
            }
        return r;
    }
    int depth = 0;
    for (std::string key = Token(b, pos); key != "ENDHDR" && !key.empty(); key = Token(b, pos)) {
        const std::string value = Token(b, pos);
        if (key == "WIDTH")
            r.Width = std::atoi(value.c_str());
        else if (key == "HEIGHT")
            r.Height = std::atoi(value.c_str());
        else if (key == "DEPTH")
            depth = std::atoi(value.c_str());
    }
    ++pos;
    r.Rgba.resize(size_t(r.Width) * r.Height * 4);
    for (size_t i = 0; i < size_t(r.Width) * r.Height; ++i) {
        const uint8_t* s = &b.at(pos + i * depth);
        uint8_t* p = &r.Rgba[i * 4];
        const bool grey = depth <= 2;
        p[0] = s[0];
        p[1] = grey ? s[0] : s[1];
        p[2] = grey ? s[0] : s[2];
        p[3] = depth == 2 || depth == 4 ? s[depth - 1] : 255;
    }
    return r;
}

struct TCase {
    std::string File;
    int Tolerance = 0;
    int Frames = 1;
};

std::vector<TCase> ReadCases()
{
    const std::vector<uint8_t> b = iobytes::FileBytes(iobytes::FixtureFile(L"conformance", "cases.txt"));
    std::istringstream in(std::string(b.begin(), b.end()));
    std::vector<TCase> cases;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        TCase c;
        if (fields >> c.File >> c.Tolerance >> c.Frames)
            cases.push_back(c);
    }
    return cases;
}

std::string ReferenceName(const TCase& c, int Frame)
{
    const std::string stem = c.File.substr(0, c.File.rfind('.'));
    if (c.Frames > 1)
        return stem + "-" + std::to_string(Frame) + ".pam";
    for (const char* ext : {".pbm", ".pbm.z"}) {
        const std::wstring pbm = iobytes::FixtureFile(L"conformance", stem + ext);
        if (GetFileAttributesW(pbm.c_str()) != INVALID_FILE_ATTRIBUTES)
            return stem + ext;
    }
    return stem + ".pam";
}

// Empty when every pixel is within the tolerance; otherwise where and how
// the decodes differ.
std::string Compare(TPxBitmap& Got, const TRefImage& Want, int Tolerance)
{
    if (Got.GetWidth() != Want.Width || Got.GetHeight() != Want.Height)
        return "size " + std::to_string(Got.GetWidth()) + "x" + std::to_string(Got.GetHeight()) + ", want " +
               std::to_string(Want.Width) + "x" + std::to_string(Want.Height);
    const bool alpha = Got.HasAlphaChannel();
    int bad = 0, worst = 0;
    std::string first;
    for (int y = 0; y < Want.Height; ++y)
        for (int x = 0; x < Want.Width; ++x) {
            const uint8_t* w = &Want.Rgba[(size_t(y) * Want.Width + x) * 4];
            const TPxRGB c = Got.GetPixelAsRGB(x, y);
            const int a = alpha ? Got.GetAlpha(x, y) : 255;
            int diff = std::abs(a - w[3]);
            const bool colour = Want.NoColour.empty() || !Want.NoColour[size_t(y) * Want.Width + x];
            if (w[3] != 0 && colour)
                diff = std::max({diff, std::abs(c.r - w[0]), std::abs(c.g - w[1]), std::abs(c.b - w[2])});
            if (diff > Tolerance) {
                if (bad++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") rgba " + std::to_string(c.r) +
                            "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(a) +
                            " want " + std::to_string(w[0]) + "," + std::to_string(w[1]) + "," +
                            std::to_string(w[2]) + "," + std::to_string(w[3]);
                worst = std::max(worst, diff);
            }
        }
    if (bad == 0)
        return {};
    return std::to_string(bad) + " pixels differ by up to " + std::to_string(worst) + ", first at " + first;
}

// The toolkit as its start-up leaves it for these reads: the grey weights,
// the GIF LZW decoder and the format registry built with it (the TIFF LZW
// decoder is given through the parameters). Put back as found at the end.
class TConformanceSetUp {
public:
    TConformanceSetUp()
    {
        PxDefsInit();
        hadRegistry_ = PxFormatRegistryExists();
        savedGIF_ = PxGlobalGIFLZWDecompress;
        PxGlobalGIFLZWDecompress = PxGIFLZWDecompress;
        PxBuildFormatRegistry();
    }
    ~TConformanceSetUp()
    {
        PxGlobalGIFLZWDecompress = savedGIF_;
        if (hadRegistry_)
            PxBuildFormatRegistry();
        else
            PxFreeFormatRegistry();
    }
    TConformanceSetUp(const TConformanceSetUp&) = delete;
    TConformanceSetUp& operator=(const TConformanceSetUp&) = delete;

private:
    bool hadRegistry_ = false;
    TPxGIFLZWDecompressProc savedGIF_ = nullptr;
};

// Loads the case's frame through Io, keeping a larger side of Keep (0:
// every pixel).
void LoadCase(TImgIO& Io, const TCase& c, bool Native, int Frame, int Keep)
{
    Io.FileParams->NativePixelFormat = Native;
    Io.FileParams->GIFImageIndex = Frame;
    Io.FileParams->TIFFLZWDecompress = PxTIFFLZWDecompress;
    Io.FileParams->GIFLZWDecompress = PxGIFLZWDecompress;
    Io.FileParams->LoadMaxSide = Keep;
    Io.LoadFromFile(iobytes::FixtureFile(L"conformance", c.File));
}

TEST(Conformance, EveryFileDecodesAsTheReferenceDecoderDoes)
{
    const TConformanceSetUp setUp;
    const std::vector<TCase> cases = ReadCases();
    EXPECT_GE(cases.size(), 50u);
    for (const TCase& c : cases)
        for (const bool native : {false, true})
            for (int frame = 0; frame < c.Frames; ++frame) {
                SCOPED_TRACE(c.File + (native ? " native" : "") + " frame " + std::to_string(frame));
                TImgIO io(nullptr);
                LoadCase(io, c, native, frame, 0);
                EXPECT_FALSE(io.AbortFlag) << int(io.GetLastFailure());
                if (io.AbortFlag)
                    continue;
                const TRefImage want =
                    ReadReference(iobytes::FixtureFile(L"conformance", ReferenceName(c, frame)));
                EXPECT_EQ(Compare(*io.GetCurrentBitmap(), want, c.Tolerance), "");
            }
}

// The side of the boxes that keep a larger side of Keep of a picture whose
// larger side is Side: the largest (up to the reducer's limit) whose
// rounded-up count of boxes is still Keep or more.
int BoxSide(int Side, int Keep)
{
    int k = 1;
    while (k < TPxRowReducer::kMaxFactor && (Side + k) / (k + 1) >= Keep)
        ++k;
    return k;
}

// The reference averaged in K x K boxes, clipped at the right and bottom
// edges, each channel and the alpha on its own, halves to even. A box's
// colour is compared only where none of its pixels is fully transparent
// (the colour of those is no part of the picture).
TRefImage BoxAverage(const TRefImage& Whole, int K)
{
    TRefImage r;
    r.Width = (Whole.Width + K - 1) / K;
    r.Height = (Whole.Height + K - 1) / K;
    r.Rgba.resize(size_t(r.Width) * r.Height * 4);
    r.NoColour.resize(size_t(r.Width) * r.Height);
    auto nearest = [](int Sum, int Count) {
        int q = Sum / Count;
        const int rest = Sum % Count;
        if (2 * rest > Count || (2 * rest == Count && (q & 1)))
            ++q;
        return uint8_t(q);
    };
    for (int j = 0; j < r.Height; ++j)
        for (int i = 0; i < r.Width; ++i) {
            int sum[4] = {0, 0, 0, 0}, n = 0;
            bool clear = false;
            for (int y = j * K; y < std::min(Whole.Height, j * K + K); ++y)
                for (int x = i * K; x < std::min(Whole.Width, i * K + K); ++x, ++n) {
                    const uint8_t* p = &Whole.Rgba[(size_t(y) * Whole.Width + x) * 4];
                    for (int c = 0; c < 4; ++c)
                        sum[c] += p[c];
                    clear = clear || p[3] == 0;
                }
            uint8_t* out = &r.Rgba[(size_t(j) * r.Width + i) * 4];
            for (int c = 0; c < 4; ++c)
                out[c] = nearest(sum[c], n);
            r.NoColour[size_t(j) * r.Width + i] = clear;
        }
    return r;
}

// Every file read for a third of its larger side: a page that reduces has
// the boxes' size and the reference averaged in those boxes, one that does
// not stays whole; either way the original size is the file's own.
TEST(Conformance, ReducedLoadIsTheReferenceAveragedInBoxes)
{
    const TConformanceSetUp setUp;
    // Pages whose decoding places blocks, not rows, and GIFs of several
    // frames (drawn over each other at their own size) are read whole.
    auto keptWhole = [](const TCase& c) {
        return c.Frames > 1 || c.File.find("tile") != std::string::npos || c.File.find("jpeg") != std::string::npos;
    };
    int reduced = 0;
    for (const TCase& c : ReadCases())
        for (const bool native : {false, true})
            for (int frame = 0; frame < c.Frames; ++frame) {
                SCOPED_TRACE(c.File + (native ? " native" : "") + " frame " + std::to_string(frame));
                const TRefImage whole = ReadReference(iobytes::FixtureFile(L"conformance", ReferenceName(c, frame)));
                const int side = std::max(whole.Width, whole.Height);
                const int keep = std::max(1, side / 3);
                const int k = keptWhole(c) ? 1 : BoxSide(side, keep);
                ASSERT_TRUE(keptWhole(c) || k > 1) << "too small to reduce";
                TImgIO io(nullptr);
                io.AutoAdjustDPI = false;
                LoadCase(io, c, native, frame, keep);
                ASSERT_FALSE(io.AbortFlag) << int(io.GetLastFailure());
                EXPECT_EQ(io.GetLastWarning(), TPxReadFailure::None);
                TPxBitmap& got = *io.GetCurrentBitmap();
                const TRefImage want = k > 1 ? BoxAverage(whole, k) : whole;
                EXPECT_EQ((std::vector<int>{got.GetWidth(), got.GetHeight()}),
                          (std::vector<int>{want.Width, want.Height}));
                // A later frame of a GIF, drawn over the ones before, tells
                // its own rectangle's size, not the screen's.
                if (frame == 0) {
                    EXPECT_EQ((std::vector<int>{io.FileParams->Width, io.FileParams->Height,
                                                io.FileParams->OriginalWidth, io.FileParams->OriginalHeight}),
                              (std::vector<int>{want.Width, want.Height, whole.Width, whole.Height}));
                }
                EXPECT_EQ(Compare(got, want, c.Tolerance + (k > 1 ? 1 : 0)), "");
                reduced += k > 1;
            }
    EXPECT_GE(reduced, 80);
}

}  // namespace
