// Loading every page or frame of a TIFF or GIF into a thumbnail grid
// through its multi-image I/O object, checked against decodes made by other
// tools (the .rgb/.rgba files beside the fixtures).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/formats/gif/GifReader.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/formats/gif/GifLzw.h"
#include "imaging/io/formats/tiff/TiffLzw.h"
#include "imaging/io/formats/tiff/TiffReader.h"
#include "imaging/io/formats/tiff/TiffWriter.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/views/grid/ImgMIO.h"
#include "imaging/views/grid/ImgMView.h"
#include "support/StreamBytes.h"
#include "support/TestSupport.h"
#include "tests/imaging/views/GridTestSupport.h"

using namespace imaging;

namespace {

std::vector<uint8_t> ReadBytes(const std::wstring& Name)
{
    std::ifstream f(std::string(Name.begin(), Name.end()), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::wstring Tiff(const wchar_t* Name) { return testsupport::FixtureDir(L"io\\tiff") + L"\\" + Name; }
std::wstring Gif(const wchar_t* Name) { return testsupport::FixtureDir(L"io\\gif") + L"\\" + Name; }

// The number of pixels of Image that differ from Raw (Channels bytes per
// pixel, RGB first; with 4 channels only opaque pixels are compared), or -1
// when the sizes disagree.
int Differences(TPxBitmap* Image, const std::vector<uint8_t>& Raw, int Channels)
{
    const int w = Image->GetWidth();
    const int h = Image->GetHeight();
    if (static_cast<size_t>(w) * h * Channels != Raw.size())
        return -1;
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &Raw[(static_cast<size_t>(y) * w + x) * Channels];
            if (Channels == 4 && p[3] != 255)
                continue;
            const TPxRGB c = Image->GetPixelAsRGB(x, y);
            if (c.r != p[0] || c.g != p[1] || c.b != p[2])
                ++bad;
        }
    return bad;
}

class MioGrid : public gridtest::TGridInHostTest {
protected:
    void SetUp() override
    {
        PxInstallGIFFormat();
        PxInstallTIFFReader();
        PxInstallTIFFWriter();
        PxInstallTIFFLZWCodec();
        TGridInHostTest::SetUp();
        if (HasFatalFailure())
            return;
        grid_->SetParentWindow(host_);
        grid_->SetBounds(0, 0, 430, 300);
        mio_ = grid_->GetMIO();
        ASSERT_NE(mio_, nullptr);
        ASSERT_EQ(mio_->GetAttachedMView(), grid_.get());
    }
    TImgMIO* mio_ = nullptr;
};

TEST_F(MioGrid, EveryTiffPageBecomesAnEntryWithItsParameters)
{
    Finish finish;
    mio_->OnFinishWork = classlib::TNotifyEvent(&finish, &Finish::On);
    const std::wstring name = Tiff(L"multipage.tif");
    mio_->LoadFromFile(name);
    EXPECT_FALSE(mio_->Aborting);
    EXPECT_EQ(finish.calls, 1);
    EXPECT_TRUE(mio_->LoadingFileName.empty());
    ASSERT_EQ(grid_->GetImageCount(), 3);
    ASSERT_EQ(mio_->GetParamsCount(), 3);
    const wchar_t* pages[] = {L"rgb-none.rgb", L"gray8.rgb", L"bw-g4.rgb"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(grid_->GetImageDelayTime(i), 100);
        TIOParamsVals* p = mio_->GetParams(i);
        EXPECT_EQ(p->FileFormat, 1);
        EXPECT_EQ(p->ImageIndex, i);
        EXPECT_EQ(p->FileName, name);
        EXPECT_GE(p->DpiX, 2);
        TPxBitmap* image = grid_->FetchEntryImage(i);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(Differences(image, ReadBytes(Tiff(pages[i])), 3), 0);
    }
}

TEST_F(MioGrid, PagesGoBeforeTheSelectedEntry)
{
    grid_->BeginPaintLock();
    for (int i = 0; i < 10; ++i) {
        grid_->InsertImage(i);
        mio_->GetParams(i)->FileName = L"entry" + std::to_wstring(i);
    }
    grid_->EndPaintLock();
    grid_->SetSelectedImage(5);
    mio_->LoadFromFile(Tiff(L"multipage.tif"));
    ASSERT_EQ(grid_->GetImageCount(), 13);
    ASSERT_EQ(mio_->GetParamsCount(), 13);
    EXPECT_EQ(grid_->GetSelectedImage(), 5);
    EXPECT_EQ(mio_->GetParams(4)->FileName, L"entry4");
    for (int i = 5; i < 8; ++i) {
        EXPECT_EQ(mio_->GetParams(i)->FileFormat, 1) << i;
        EXPECT_EQ(mio_->GetParams(i)->ImageIndex, i) << i;
        EXPECT_TRUE(grid_->HasImage(i)) << i;
    }
    EXPECT_EQ(mio_->GetParams(8)->FileName, L"entry5");
    EXPECT_EQ(mio_->GetParams(12)->FileName, L"entry9");
}

TEST_F(MioGrid, AnimatedGifFramesAreComposedWithTheirDelays)
{
    mio_->LoadFromFile(Gif(L"anim.gif"));
    EXPECT_FALSE(mio_->Aborting);
    ASSERT_EQ(grid_->GetImageCount(), 3);
    const int delays[] = {100, 200, 300};
    const wchar_t* frames[] = {L"anim-0.rgba", L"anim-1.rgba", L"anim-2.rgba"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(grid_->GetImageDelayTime(i), delays[i]);
        EXPECT_EQ(mio_->GetParams(i)->FileFormat, 2);
        TPxBitmap* image = grid_->FetchEntryImage(i);
        ASSERT_NE(image, nullptr);
        // Each entry is the whole 12 x 10 screen as shown at that frame
        // (frame 2 starts from the background where frame 1 was disposed).
        EXPECT_EQ(Differences(image, ReadBytes(Gif(frames[i])), 4), 0);
    }
}

// One screen is kept from frame to frame: each stored frame of an animated
// GIF is decoded once for the whole load, not once more for every later
// frame.
TEST_F(MioGrid, EachGifFrameIsDecodedOnce)
{
    static std::atomic<int> decodes{0};
    decodes = 0;
    const TPxGIFLZWDecompressProc saved = PxGlobalGIFLZWDecompress;
    PxGlobalGIFLZWDecompress = [](classlib::TStream* S, int32_t H, int32_t W, bool I, uint8_t* B) {
        ++decodes;
        PxGIFLZWDecompress(S, H, W, I, B);
    };
    mio_->LoadFromFile(Gif(L"anim.gif"));
    PxGlobalGIFLZWDecompress = saved;
    EXPECT_FALSE(mio_->Aborting);
    ASSERT_EQ(grid_->GetImageCount(), 3);
    EXPECT_EQ(decodes.load(), 3);
    // The pictures stay those of the replaying reader.
    EXPECT_EQ(Differences(grid_->FetchEntryImage(2), ReadBytes(Gif(L"anim-2.rgba")), 4), 0);
}

// A stream that counts the reads made of it and the bytes they gave.
class TCountingStream : public classlib::TMemoryStream {
public:
    int64_t Read(void* Buffer, int64_t Count) override
    {
        const int64_t got = classlib::TMemoryStream::Read(Buffer, Count);
        ++Reads;
        Bytes += std::max<int64_t>(got, 0);
        return got;
    }
    int64_t Reads = 0, Bytes = 0;
};

// An animated GIF of Frames frames of 32 x 32, frame k filled with colour
// k % 4 of the global table (noise in the low bit, so that each frame's data
// take several sub-blocks), each after its graphic control (delay k + 1);
// a comment before the first frame and one after the second.
std::vector<uint8_t> AnimatedGif(int Frames)
{
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 32, 0, 32, 0, 0xF2, 0, 0};
    const uint8_t table[8][3] = {{255, 0, 0}, {254, 0, 0}, {0, 255, 0}, {0, 254, 0},
                                 {0, 0, 255}, {0, 0, 254}, {200, 200, 0}, {200, 201, 0}};
    for (const auto& c : table)
        g.insert(g.end(), c, c + 3);
    auto comment = [&](const char* Text) {
        g.insert(g.end(), {0x21, 0xFE, uint8_t(std::strlen(Text))});
        g.insert(g.end(), Text, Text + std::strlen(Text));
        g.push_back(0);
    };
    comment("first");
    uint32_t noise = 12345;
    for (int k = 0; k < Frames; ++k) {
        g.insert(g.end(), {0x21, 0xF9, 4, 0x04, uint8_t(k + 1), 0, 0, 0});
        g.insert(g.end(), {0x2C, 0, 0, 0, 0, 32, 0, 32, 0, 0});
        std::vector<uint8_t> pixels(32 * 32);
        for (uint8_t& p : pixels) {
            noise = noise * 1103515245 + 12345;
            p = uint8_t(2 * (k % 4) + ((noise >> 16) & 1));
        }
        classlib::TMemoryStream data;
        PxGIFLZWCompress(&data, 32, 32, false, pixels.data(), 3);
        const auto* d = static_cast<const uint8_t*>(data.GetMemory());
        g.insert(g.end(), d, d + data.GetSize());
        if (k == 1)
            comment("second");
    }
    g.push_back(0x3B);
    return g;
}

// The frames of a GIF are counted once and each one read from where the
// one before it ended: the reads and bytes each frame costs do not grow
// with the number of frames (every frame's read used to walk the whole file
// from its start to the trailer).
TEST_F(MioGrid, EachGifFrameCostsItsOwnBlocks)
{
    struct Cost {
        double Reads, Bytes;
    };
    auto load = [&](int Frames) {
        grid_->Clear();
        TCountingStream s;
        testsupport::SetBytes(s, AnimatedGif(Frames));
        s.Reads = s.Bytes = 0;
        mio_->LoadFromStreamGIF(&s);
        EXPECT_FALSE(mio_->Aborting);
        EXPECT_EQ(grid_->GetImageCount(), Frames);
        for (int k = 0; k < grid_->GetImageCount(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(grid_->GetImageDelayTime(k), 10 * (k + 1));
            TIOParamsVals* p = mio_->GetParams(k);
            EXPECT_EQ(p->GIFImageCount, Frames);
            EXPECT_EQ(p->GIFComments->GetText(), L"first\r\nsecond\r\n");
            TPxBitmap* image = grid_->FetchEntryImage(k);
            if (!image) {
                ADD_FAILURE() << "no picture";
                continue;
            }
            const TPxRGB base[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 200, 200}};  // blue, green, red
            const TPxRGB got = image->GetPixelAsRGB(5, 7), want = base[k % 4];
            EXPECT_NEAR(got.r, want.r, 1);
            EXPECT_NEAR(got.g, want.g, 1);
            EXPECT_NEAR(got.b, want.b, 1);
        }
        return Cost{double(s.Reads) / Frames, double(s.Bytes) / Frames};
    };
    const Cost few = load(8), many = load(64);
    EXPECT_LT(many.Reads, 1.5 * few.Reads) << few.Reads << " reads a frame for 8 frames, " << many.Reads << " for 64";
    EXPECT_LT(many.Bytes, 1.5 * few.Bytes) << few.Bytes << " bytes a frame for 8 frames, " << many.Bytes << " for 64";
}

// An empty stream: the formats read even without a count (GIF, TIFF, ICO)
// fail and keep no entry; those that first count frames (DCX, DICOM) add
// none. Each load finishes once and leaves the entries there were.
TEST_F(MioGrid, AnEmptyStreamAddsNothing)
{
    grid_->InsertImage(0);
    grid_->InsertImage(1);
    struct Case {
        const char* Name;
        void (TImgMIO::*Load)(classlib::TStream*);
        bool Aborts;
    } cases[] = {{"GIF", &TImgMIO::LoadFromStreamGIF, true},
                 {"TIFF", &TImgMIO::LoadFromStreamTIFF, true},
                 {"ICO", &TImgMIO::LoadFromStreamICO, true},
                 {"DCX", &TImgMIO::LoadFromStreamDCX, false},
                 {"DICOM", &TImgMIO::LoadFromStreamDICOM, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Finish finish;
        mio_->OnFinishWork = classlib::TNotifyEvent(&finish, &Finish::On);
        classlib::TMemoryStream empty;
        (mio_->*c.Load)(&empty);
        EXPECT_EQ(mio_->Aborting, c.Aborts);
        EXPECT_EQ(finish.calls, 1);
        EXPECT_EQ(grid_->GetImageCount(), 2);
        EXPECT_EQ(mio_->GetParamsCount(), 2);
    }
}

TEST_F(MioGrid, IconPcxPagesAndMedicalFrames)
{
    struct Case {
        const wchar_t* area;
        const wchar_t* file;
        int count;
        int fileFormat;
        const wchar_t* reference;  // RGBA of entry 0, or nullptr
    };
    const Case cases[] = {
        {L"io\\ico", L"icon24.ico", 1, 6, L"icon24.rgba"},
        {L"io\\ico", L"im32.ico", 1, 6, L"im32.rgba"},
        {L"io\\formats", L"dcx.dcx", 2, 19, nullptr},
        {L"io\\dicom", L"g8_implicit.dcm", 3, 28, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)));
        grid_->Clear();
        const std::wstring dir = testsupport::FixtureDir(c.area) + L"\\";
        mio_->LoadFromFile(dir + c.file);
        EXPECT_FALSE(mio_->Aborting);
        ASSERT_EQ(grid_->GetImageCount(), c.count);
        ASSERT_EQ(mio_->GetParamsCount(), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(mio_->GetParams(i)->FileFormat, c.fileFormat);
            EXPECT_EQ(mio_->GetParams(i)->ImageIndex, i);
            EXPECT_EQ(grid_->GetImageDelayTime(i), 100);
            EXPECT_TRUE(grid_->HasImage(i));
        }
        if (c.reference) {
            TPxBitmap* image = grid_->FetchEntryImage(0);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(Differences(image, ReadBytes(dir + c.reference), 4), 0);
        }
    }
    // The medical frames are in order: sample f * 80 + x * 7 + y of frame f.
    int grey[3];
    for (int f = 0; f < 3; ++f) {
        TPxBitmap* image = grid_->FetchEntryImage(f);
        ASSERT_NE(image, nullptr);
        grey[f] = image->GetPixelAsRGB(0, 0).g;
    }
    EXPECT_EQ(std::abs(grey[1] - grey[0]), 80);
    EXPECT_EQ(std::abs(grey[2] - grey[0]), 160);
    // Both pages of the PCX container are the 8 x 6 picture.
    grid_->Clear();
    mio_->LoadFromFile(testsupport::FixtureDir(L"io\\formats") + L"\\dcx.dcx");
    ASSERT_EQ(grid_->GetImageCount(), 2);
    EXPECT_EQ(grid_->GetStoredWidth(1), 8);
    EXPECT_EQ(grid_->GetStoredHeight(1), 6);
}

TEST_F(MioGrid, FailuresAbortAndKeepWhatLoaded)
{
    // An empty name only sets the flag.
    mio_->LoadFromFile(L"  ");
    EXPECT_TRUE(mio_->Aborting);
    EXPECT_EQ(grid_->GetImageCount(), 0);
    // A missing file raises the file stream's error.
    EXPECT_THROW(mio_->LoadFromFile(Tiff(L"no-such-file.tif")), classlib::Exception);
    EXPECT_EQ(grid_->GetImageCount(), 0);
    // A page that does not decode removes its entry.
    mio_->LoadFromFile(Tiff(L"bad-palette-nomap.tif"));
    EXPECT_TRUE(mio_->Aborting);
    EXPECT_EQ(grid_->GetImageCount(), 0);
    EXPECT_EQ(mio_->GetParamsCount(), 0);
    // An extension no reader knows adds nothing.
    mio_->LoadFromFile(L"clip.mpg");
    EXPECT_TRUE(mio_->Aborting);
    EXPECT_EQ(grid_->GetImageCount(), 0);
    // A truncated GIF: nothing is left of the failed frame.
    mio_->LoadFromFile(Gif(L"truncated.gif"));
    EXPECT_EQ(grid_->GetImageCount(), mio_->GetParamsCount());
    // A single-image format adds one entry, loaded at once.
    const int before = grid_->GetImageCount();
    mio_->LoadFromFile(testsupport::FixtureDir(L"io\\jpeg") + L"\\baseline.jpg");
    EXPECT_FALSE(mio_->Aborting);
    ASSERT_EQ(grid_->GetImageCount(), before + 1);
    EXPECT_TRUE(grid_->HasImage(before));
}

// Three 2 x 1 grey pages (page k holds 10 + 100k, 20 + 100k), the strip of
// page Broken lying past the end of the data.
std::vector<uint8_t> GreyPagesTiff(int Broken)
{
    std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&t](uint32_t V) {
        t.push_back(uint8_t(V));
        t.push_back(uint8_t(V >> 8));
    };
    auto put32 = [&](uint32_t V) {
        put16(V & 0xFFFF);
        put16(V >> 16);
    };
    constexpr uint32_t kIfdSize = 2 + 9 * 12 + 4, kData = 8 + 3 * kIfdSize;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t strip = int(k) == Broken ? 100000 : kData + 2 * k;
        const uint32_t entries[9][3] = {{256, 3, 2}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                        {273, 4, strip}, {277, 3, 1}, {278, 3, 1}, {279, 4, 2}};
        put16(9);
        for (const auto& e : entries) {
            put16(e[0]);
            put16(e[1]);
            put32(1);
            put32(e[2]);
        }
        put32(k < 2 ? 8 + (k + 1) * kIfdSize : 0);
    }
    for (int k = 0; k < 3; ++k) {
        t.push_back(uint8_t(10 + 100 * k));
        t.push_back(uint8_t(20 + 100 * k));
    }
    return t;
}

// A page that fails to read ends the load, its entry removed; with
// IgnoreLoadErrors the failure is forgotten and the page keeps its entry,
// so the entries stay in step with the pages.
TEST_F(MioGrid, IgnoredLoadErrorsKeepEveryPageInItsPlace)
{
    const std::vector<uint8_t> data = GreyPagesTiff(1);
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        grid_->Clear();
        mio_->IgnoreLoadErrors = ignore;
        Finish finish;
        mio_->OnFinishWork = classlib::TNotifyEvent(&finish, &Finish::On);
        classlib::TMemoryStream stream;
        stream.WriteBuffer(data.data(), int64_t(data.size()));
        stream.SetPosition(0);
        mio_->LoadFromStreamTIFF(&stream);
        EXPECT_EQ(finish.calls, 1);
        EXPECT_EQ(mio_->Aborting, !ignore);
        const int count = ignore ? 3 : 1;
        ASSERT_EQ(grid_->GetImageCount(), count);
        ASSERT_EQ(mio_->GetParamsCount(), count);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(mio_->GetParams(i)->FileFormat, ffTIFF);
            EXPECT_EQ(mio_->GetParams(i)->ImageIndex, i);
            if (i == 1)
                continue;
            TPxBitmap* image = grid_->FetchEntryImage(i);
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->GetWidth(), 2);
            EXPECT_EQ(image->GetPixelAsRGB(1, 0).r, 20 + 100 * i);
        }
    }
}

TEST_F(MioGrid, AllEntriesSavedAsOneTiffReadBack)
{
    mio_->LoadFromFile(Gif(L"anim.gif"));
    mio_->LoadFromFile(Tiff(L"multipage.tif"));
    const int n = grid_->GetImageCount();
    ASSERT_EQ(n, 6);
    testsupport::TempDir dir;
    const std::wstring out = dir.File(L"all.tif");
    {
        classlib::TFileStream s(out, classlib::fmCreate);
        for (int i = 0; i < n; ++i) {
            TIOParamsVals params(nullptr);
            params.TIFFImageIndex = i;
            bool aborting = false;
            TPxIOProgressInfo info;
            info.Aborting = &aborting;
            EXPECT_EQ(PxWriteTIFF(&s, i > 0, grid_->FetchEntryImage(i), info, params), i + 1);
            ASSERT_FALSE(aborting);
        }
    }
    TImgMView second(nullptr);
    second.SetParentWindow(host_);
    second.GetMIO()->LoadFromFile(out);
    ASSERT_EQ(second.GetImageCount(), n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        TPxBitmap* a = grid_->FetchEntryImage(i);
        ASSERT_NE(a, nullptr);
        const int w = a->GetWidth();
        const int h = a->GetHeight();
        std::vector<TPxRGB> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels.push_back(a->GetPixelAsRGB(x, y));
        TPxBitmap* b = second.FetchEntryImage(i);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->GetWidth(), w);
        ASSERT_EQ(b->GetHeight(), h);
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TPxRGB c = b->GetPixelAsRGB(x, y);
                const TPxRGB e = pixels[static_cast<size_t>(y) * w + x];
                bad += c.r != e.r || c.g != e.g || c.b != e.b;
            }
        EXPECT_EQ(bad, 0);
    }
}

}  // namespace
