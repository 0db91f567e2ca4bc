// GIF frame composition (the registry's GIF reader): frames of an
// ImageMagick animation replayed onto the logical screen and checked against
// ImageMagick's own coalesced frames; single-frame files; indexes past the
// end and negative; a frame larger than the screen; the road through the
// I/O object (load and save by file name); files cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "classlib/StringList.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/formats/gif/GifLzw.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "GifTestFiles.h"

using namespace giftest;

namespace {

class GifFrames : public testing::Test {
protected:
    void SetUp() override { InstallGif(); }
};

TEST_F(GifFrames, AnimationFramesAsShown)
{
    const std::vector<uint8_t> anim = LoadBytes("anim.gif");
    // index, reference; past the end and negative give the last frame
    const std::pair<int, const char*> cases[] = {
        {0, "anim-0.rgba"}, {1, "anim-1.rgba"}, {2, "anim-2.rgba"}, {9, "anim-2.rgba"}, {-1, "anim-2.rgba"}};
    for (auto [index, reference] : cases) {
        SCOPED_TRACE(index);
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        params.SetImageIndex(index);
        TReadResult r = ReadComposed(anim, bitmap, params);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Frames, 3);
        EXPECT_EQ(params.GIFImageIndex, index);
        EXPECT_EQ(params.GIFXPos, 0);
        EXPECT_EQ(params.GIFYPos, 0);
        EXPECT_EQ(params.GIFAction, 2);
        EXPECT_EQ(params.GIFComments->GetCount(), 1);  // once, though every pass reads it
        ASSERT_EQ(bitmap.GetWidth(), 12);
        ASSERT_EQ(bitmap.GetHeight(), 10);
        EXPECT_EQ(bitmap.GetPixelFormat(), px24RGB);
        ExpectPixels(bitmap, LoadBytes(reference), nullptr, true);
    }
}

TEST_F(GifFrames, SingleFrameIsReturnedAsStored)
{
    TPxBitmap bitmap;
    TIOParamsVals params(nullptr);
    TReadResult r = ReadComposed(LoadBytes("trans.gif"), bitmap, params);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Frames, 1);
    EXPECT_EQ(bitmap.GetWidth(), 10);
    ASSERT_TRUE(bitmap.HasAlphaChannel());
    ExpectPixels(bitmap, LoadBytes("trans.rgba"), nullptr, true);

    TPxBitmap bw;
    ASSERT_FALSE(ReadComposed(LoadBytes("bw9.gif"), bw, params).Aborted);
    EXPECT_EQ(bw.GetPixelFormat(), px1g);
    EXPECT_FALSE(bw.HasAlphaChannel());
}

// Two frames on a 2 x 2 screen: a 2 x 2 red frame, then a 3 x 3 blue frame
// at (1, 1) with a global table (red, blue) and background index 1.
std::vector<uint8_t> GrowingAnimation()
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 1, 0, 255, 0, 0, 0, 0, 255};
    auto frame = [&](int Left, int Top, int Size, uint8_t Index) {
        g.insert(g.end(), {0x2C, static_cast<uint8_t>(Left), 0, static_cast<uint8_t>(Top), 0,
                           static_cast<uint8_t>(Size), 0, static_cast<uint8_t>(Size), 0, 0});
        std::vector<uint8_t> pixels(static_cast<size_t>(Size * Size), Index);
        classlib::TMemoryStream m;
        PxGIFLZWCompress(&m, Size, Size, false, pixels.data(), 1);
        const std::vector<uint8_t> data = StreamBytes(m);
        g.insert(g.end(), data.begin(), data.end());
    };
    frame(0, 0, 2, 0);
    frame(1, 1, 3, 1);
    g.push_back(0x3B);
    return g;
}

TEST_F(GifFrames, FrameLargerThanTheScreenGrowsTheCanvas)
{
    TPxBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetImageIndex(1);
    TReadResult r = ReadComposed(GrowingAnimation(), bitmap, params);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Frames, 2);
    ASSERT_EQ(bitmap.GetWidth(), 3);
    ASSERT_EQ(bitmap.GetHeight(), 3);
    const TPxRGB red = bitmap.GetPixelRGB(0, 0);
    EXPECT_EQ((std::vector<int>{red.r, red.g, red.b}), (std::vector<int>{255, 0, 0}));
    const TPxRGB blue = bitmap.GetPixelRGB(2, 2);  // the second frame, clipped
    EXPECT_EQ((std::vector<int>{blue.r, blue.g, blue.b}), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(bitmap.GetAlpha(2, 2), 255);
    EXPECT_EQ(bitmap.GetAlpha(0, 0), 255);
}

TEST_F(GifFrames, LoadAndSaveThroughTheIOObject)
{
    if (!PxFormatRegistryExists())
        PxBuildFormatRegistry();
    PxInstallGIFFormat();
    ASSERT_TRUE(PxFormatInfoById(ffGIF)->Reader);
    ASSERT_TRUE(PxFormatInfoById(ffGIF)->Writer);

    testsupport::TempDir dir;
    TImgIO io(nullptr);
    io.FileParams->SetImageIndex(1);
    EXPECT_EQ(io.LoadGIFFromFile(FixturePath("anim.gif")), 3);
    ASSERT_FALSE(io.AbortFlag);
    ExpectPixels(*io.GetCurrentBitmap(), LoadBytes("anim-1.rgba"), nullptr, true);
    EXPECT_EQ(io.FileParams->FileFormat, ffGIF);

    // Saved by extension and loaded again by content.
    const std::wstring out = dir.File(L"copy.gif");
    io.FileParams->BitsPerSample = 8;
    io.SaveToFile(out);
    ASSERT_FALSE(io.AbortFlag);
    TImgIO again(nullptr);
    again.LoadFromFileAuto(out);
    ASSERT_FALSE(again.AbortFlag);
    ExpectPixels(*again.GetCurrentBitmap(), LoadBytes("anim-1.rgba"), nullptr, true);

    // The object's background becomes the file's transparent colour, or its
    // background colour when it has none.
    for (const char* name : {"trans.gif", "plain.gif"}) {
        TImgIO colours(nullptr);
        colours.SetBackground(0x00123456);
        colours.LoadFromFile(FixturePath(name));
        ASSERT_FALSE(colours.AbortFlag);
        const TIOParamsVals& p = *colours.FileParams;
        const TPxRGB c = p.GIFTransparent ? p.GIFTransparentColor : p.GIFBackground;
        EXPECT_EQ(colours.GetBackground(), classlib::TColor(c.r | c.g << 8 | c.b << 16)) << name;
    }

    // Without the LZW hooks the row has neither reader nor writer.
    TPxGIFLZWDecompressProc decoder = PxGlobalGIFLZWDecompress;
    PxGlobalGIFLZWDecompress = nullptr;
    PxSyncGIFFormatRow();
    EXPECT_FALSE(PxFormatInfoById(ffGIF)->Reader);
    EXPECT_TRUE(PxFormatInfoById(ffGIF)->Writer);
    PxGlobalGIFLZWDecompress = decoder;
    PxSyncGIFFormatRow();
    EXPECT_TRUE(PxFormatInfoById(ffGIF)->Reader);
}

// A stream that counts the bytes read from it.
class TCountingStream : public classlib::TMemoryStream {
public:
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t got = classlib::TMemoryStream::Read(Buffer, Count);
        Bytes += std::max<int64_t>(got, 0);
        return got;
    }
    int64_t Bytes = 0;
};

// An animated GIF on a 64 x 48 screen: frame k is a rectangle that moves and
// changes size, filled with colour k % 7 + 1 of the global table (with noise
// in the choice so that its data take several sub-blocks), every third frame
// cleared to the background afterwards (disposal 2) and every fourth with
// index 0 transparent where its noise chose it.
std::vector<uint8_t> MovingGif(int Frames)
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 64, 0, 48, 0, 0xF2, 3, 0};
    const uint8_t table[8][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0}, {0, 0, 255},
                                 {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {128, 128, 128}};
    for (const auto& c : table)
        g.insert(g.end(), c, c + 3);
    uint32_t noise = 777;
    for (int k = 0; k < Frames; ++k) {
        const bool cleared = k % 3 == 0, holes = k % 4 == 1;
        const uint8_t x = uint8_t(k % 5 * 6), y = uint8_t(k % 4 * 5), w = uint8_t(24 + k % 7 * 3), h = uint8_t(20 + k % 5 * 2);
        g.insert(g.end(), {0x21, 0xF9, 4, uint8_t((cleared ? 2 : 1) << 2 | (holes ? 1 : 0)), 1, 0, 0, 0});
        g.insert(g.end(), {0x2C, x, 0, y, 0, w, 0, h, 0, 0});
        std::vector<uint8_t> pixels(size_t(w) * h);
        for (uint8_t& p : pixels) {
            noise = noise * 1103515245 + 12345;
            p = (noise >> 16) % 5 == 0 ? 0 : uint8_t(k % 7 + 1);
        }
        classlib::TMemoryStream data;
        PxGIFLZWCompress(&data, h, w, false, pixels.data(), 3);
        const auto* d = static_cast<const uint8_t*>(data.GetMemory());
        g.insert(g.end(), d, d + data.GetSize());
    }
    g.push_back(0x3B);
    return g;
}

void WriteFileBytes(const std::wstring& Path, const std::vector<uint8_t>& Bytes)
{
    classlib::TMemoryStream m;
    SetBytes(m, Bytes);
    m.SaveToFile(Path);
}

// Pixels and alpha of two pictures that differ.
int Differences(TPxBitmap& A, TPxBitmap& B)
{
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight() || A.GetPixelFormat() != B.GetPixelFormat())
        return -1;
    int n = 0;
    for (int y = 0; y < A.GetHeight(); ++y)
        for (int x = 0; x < A.GetWidth(); ++x)
            n += A.GetPixelAsRGB(x, y) != B.GetPixelAsRGB(x, y) ||
                 (A.HasAlphaChannel() ? A.GetAlpha(x, y) : 255) != (B.HasAlphaChannel() ? B.GetAlpha(x, y) : 255);
    return n;
}

class GifFramesIO : public GifFrames {
protected:
    void SetUp() override
    {
        GifFrames::SetUp();
        if (!PxFormatRegistryExists())
            PxBuildFormatRegistry();
        PxInstallGIFFormat();
    }
    // Frame Index of Bytes read on its own.
    static std::unique_ptr<TPxBitmap> Alone(const std::vector<uint8_t>& Bytes, int Index)
    {
        auto b = std::make_unique<TPxBitmap>();
        TIOParamsVals params(nullptr);
        params.SetImageIndex(Index);
        EXPECT_FALSE(ReadComposed(Bytes, *b, params).Aborted);
        return b;
    }
    static void Load(TImgIO& IO, classlib::TStream& Stream, int Index)
    {
        Stream.SetPosition(0);
        IO.FileParams->SetImageIndex(Index);
        EXPECT_EQ(IO.LoadGIFFromStream(&Stream), 50);
        ASSERT_FALSE(IO.AbortFlag);
        EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());  // past the GIF's data
    }
};

// Every frame of a stream read through the I/O object in order costs its own
// blocks: the bytes read for all 50 frames stay within a few times the file
// (each frame's read used to replay the frames before it, each a walk of the
// whole file). Each frame is the one read on its own.
TEST_F(GifFramesIO, FramesReadInOrderReadTheFileOnce)
{
    const std::vector<uint8_t> bytes = MovingGif(50);
    TCountingStream s;
    SetBytes(s, bytes);
    s.Bytes = 0;
    TImgIO io(nullptr);
    for (int k = 0; k < 50; ++k) {
        SCOPED_TRACE(k);
        Load(io, s, k);
        EXPECT_EQ(Differences(*io.GetCurrentBitmap(), *Alone(bytes, k)), 0);
        EXPECT_EQ(io.FileParams->GIFImageIndex, k);
        EXPECT_EQ(io.FileParams->GIFImageCount, 50);
    }
    EXPECT_LT(s.Bytes, 3 * int64_t(bytes.size())) << s.Bytes << " bytes read for a file of " << bytes.size();
}

// A read that does not go on from the frame read last replays the frames
// (an earlier frame, another stream, the same stream with other bytes), and
// the walk of the first stream does not lead the others astray.
TEST_F(GifFramesIO, OtherReadsReplayTheFrames)
{
    std::vector<uint8_t> bytes = MovingGif(50);
    classlib::TMemoryStream s, other;
    SetBytes(s, bytes);
    SetBytes(other, bytes);
    TImgIO io(nullptr);
    for (int k = 0; k <= 12; ++k)
        Load(io, s, k);
    struct TStep {
        const char* Name;
        classlib::TMemoryStream* Stream;
        int Index;
    };
    const TStep steps[] = {{"an earlier frame", &s, 7}, {"the next", &s, 8},  {"a later one", &s, 20},
                           {"another stream", &other, 21}, {"back", &s, 21}, {"the last", &s, 49}};
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        Load(io, *step.Stream, step.Index);
        EXPECT_EQ(Differences(*io.GetCurrentBitmap(), *Alone(bytes, step.Index)), 0);
    }
    // The colours of frames 1 and 2 change under the walk (same size).
    for (int k = 0; k <= 3; ++k)
        Load(io, s, k);
    bytes[13 + 2 * 3] = 10;
    bytes[13 + 3 * 3 + 1] = 10;
    SetBytes(s, bytes);
    Load(io, s, 4);
    EXPECT_EQ(Differences(*io.GetCurrentBitmap(), *Alone(bytes, 4)), 0);

    // A file read frame after frame by its name, its colour changed back
    // between two frames.
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"moving.gif");
    WriteFileBytes(file, bytes);
    for (int k = 0; k <= 3; ++k) {
        io.FileParams->SetImageIndex(k);
        EXPECT_EQ(io.LoadGIFFromFile(file), 50);
    }
    EXPECT_EQ(Differences(*io.GetCurrentBitmap(), *Alone(bytes, 3)), 0);
    bytes[13 + 2 * 3] = 0;
    bytes[13 + 3 * 3 + 1] = 0;
    WriteFileBytes(file, bytes);
    io.FileParams->SetImageIndex(4);
    EXPECT_EQ(io.LoadGIFFromFile(file), 50);
    EXPECT_EQ(Differences(*io.GetCurrentBitmap(), *Alone(bytes, 4)), 0);
}

// A file cut short through the I/O object: cut inside its frame's data it
// keeps the rows the data reach and says it is incomplete; cut before one
// whole row (in the screen, the colour table, the descriptor or the first
// row's codes) it fails as cut short. The whole file has no warning.
TEST_F(GifFrames, CutFileKeepsItsRowsWithAWarning)
{
    if (!PxFormatRegistryExists())
        PxBuildFormatRegistry();
    // noise.gif: 80 x 60, a global table of 256 colours, the descriptor at
    // byte 789, the codes (9 bits and more, one a pixel at best) from 800.
    const std::vector<uint8_t> whole = LoadBytes("noise.gif");
    const std::vector<uint8_t> rgba = LoadBytes("noise.rgba");
    ASSERT_EQ(whole.size(), 7282u);
    struct TCase {
        const char* Where;
        size_t Length;
        bool Loads;
        TPxReadFailure Reason;  // of the failure, or the warning
    };
    const TCase cases[] = {
        {"whole", whole.size(), true, TPxReadFailure::None},
        {"after the screen", 13, false, TPxReadFailure::Truncated},
        {"inside the global table", 400, false, TPxReadFailure::Truncated},
        {"inside the descriptor", 792, false, TPxReadFailure::Truncated},
        {"inside the first row's codes", 820, false, TPxReadFailure::Truncated},
        {"at 60 % of the file", whole.size() * 6 / 10, true, TPxReadFailure::Truncated},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Where);
        TImgIO io(nullptr);
        iobytes::LoadPrefix(io, whole, ffGIF, c.Length);
        EXPECT_EQ(io.AbortFlag, !c.Loads);
        EXPECT_EQ(c.Loads ? io.GetLastWarning() : io.GetLastFailure(), c.Reason);
        if (!c.Loads)
            continue;
        TPxBitmap& b = *io.GetCurrentBitmap();
        ASSERT_EQ(b.GetWidth(), 80);
        ASSERT_EQ(b.GetHeight(), 60);
        // The first rows are the file's own.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 80; ++x) {
                const uint8_t* e = &rgba[size_t(y * 80 + x) * 4];
                ASSERT_EQ(b.GetPixelAsRGB(x, y), (TPxRGB{e[2], e[1], e[0]})) << x << "," << y;
            }
    }
}

}  // namespace
