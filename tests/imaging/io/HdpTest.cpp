// HD Photo through the platform imaging component: decodes of files made by
// the reference JPEG XR encoder (tests/fixtures/io/hdp) checked against
// ImageMagick's raw pixels, pixel-format choice with and without the native
// format, parameters, frame counting, failures, the registry row, and the
// writer's options and clean-up. Wine has a decoder but no encoder for this
// container, so the writer is checked through its options and its failure
// path, never through an encoded file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IoFixtureBytes.h"
#include "classlib/Exceptions.h"
#include "classlib/Streams.h"
#include "imaging/io/metadata/ExifBlock.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/platform/HdpCheck.h"
#include "imaging/io/platform/HdpReader.h"
#include "imaging/io/platform/HdpWriter.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIOCounters.h"
#include "imaging/io/formats/tiff/TiffReader.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/proc/PxConvert.h"
#include "support/TestCharge.h"

using namespace imaging;

namespace {

// Each test starts with the pixel definitions, format conversion, copy services, EXIF, the TIFF
// reader and the HD Photo format installed, and ends by clearing the process-wide hooks that a
// test may set.
class HdPhoto : public testing::Test {
protected:
    void SetUp() override
    {
        PxDefsInit();
        PxInstallPixelFormatConversion();
        PxCopyInstallServices();
        PxInstallEXIF();
        PxInstallTIFFReader();
        PxInstallHDPFormat();
    }
    // The availability test and the frame counter are process-wide: other
    // suites expect the registry without them.
    void TearDown() override
    {
        PxSetHDPhotoAvailableTest(nullptr);
        // Clears the encoder source that the writer tests install. Clearing it here also covers a
        // test whose ASSERT returns before that test clears the source itself.
        PxSetWICEncoderSource(nullptr);
        PxSetFrameCounter(ffHDP, nullptr);
        // The registry is rebuilt only if one has been built already, so that its rows reflect the
        // cleared hooks. When there is no registry, none is created.
        if (PxFormatRegistryExists())
            PxBuildFormatRegistry();
    }
};

// Returns the bytes of a file from the hdp fixture directory.
std::vector<uint8_t> Fixture(const std::string& Name)
{
    return iobytes::FileBytes(iobytes::FixtureFile(L"hdp", Name));
}

// The result of one read: the aborting flag the reader sets, and every progress percentage it
// reported, in the order reported.
struct TRead {
    bool Aborted = false;
    std::vector<int> Percents;
};

// Feeds Bytes to PxReadHDPhoto from a memory stream. Lead filler bytes come first and the stream
// is positioned after them. With Lead 5, the file's first byte sits at offset 5, so a reader that
// seeks to offset 0 instead of using the current position finds filler rather than the header.
TRead Read(const std::vector<uint8_t>& Bytes, TPxBitmap& Bitmap, TIOParamsVals& Params, int64_t Lead = 0)
{
    TRead r;
    classlib::TMemoryStream m;
    std::vector<uint8_t> data(static_cast<size_t>(Lead), 0xEE);
    data.insert(data.end(), Bytes.begin(), Bytes.end());
    iobytes::SetBytes(m, data);
    m.Seek(Lead, classlib::soBeginning);
    TPxIOProgressInfo progress;
    progress.Aborting = &r.Aborted;
    // The handler's context is r.Percents. The captureless lambda casts the context back and
    // appends each reported percentage.
    progress.Handler = TPxProgressEvent::FromFunction(
        [](void* c, classlib::TObject*, int per) { static_cast<std::vector<int>*>(c)->push_back(per); }, &r.Percents);
    PxReadHDPhoto(&m, &Bitmap, Params, progress, false);
    return r;
}

// Row y of Bitmap, only the pixel bytes.
std::vector<uint8_t> Row(TPxBitmap& Bitmap, int y, int BytesPerPixel)
{
    // Copies only Width * BytesPerPixel bytes, so any scanline padding is left out of comparisons.
    // For a 7-wide px24RGB bitmap this is 21 bytes.
    const uint8_t* p = Bitmap.GetScanline(y);
    return std::vector<uint8_t>(p, p + Bitmap.GetWidth() * BytesPerPixel);
}

TEST_F(HdPhoto, WicIsAvailableAndTheRowIsRegistered)
{
    // The first call decides availability; the second must give the same answer.
    ASSERT_TRUE(PxIsWICAvailable());
    EXPECT_TRUE(PxIsWICAvailable());  // the kept answer
    PxBuildFormatRegistry();
    TPxFileFormatInfo* row = PxFormatInfoById(ffHDP);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(static_cast<bool>(row->Reader));
    EXPECT_TRUE(static_cast<bool>(row->Writer));
    EXPECT_EQ(PxFormatInfoByExtension(L"wdp"), row);
}

TEST_F(HdPhoto, DecodesForeignFilesInTheirNativeFormat)
{
    struct TCase {
        const char* File;
        TPxPixelFormat Format;
        int Bytes;  // per pixel
        int Bits, Samples;
    };
    // Each fixture is 7 x 5. Its reference pixels sit in a file named after it with the extension
    // .gray or .rgb.
    const TCase cases[] = {
        {"rgb24", px24RGB, 3, 8, 3},
        {"gray8", px8g, 1, 8, 1},
        {"gray16", px16g, 2, 16, 1},
        {"rgb48", pxRGB48, 6, 16, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        params.NativePixelFormat = true;
        // A lead before the file: the codec must see the file from the
        // stream's position on.
        TRead r = Read(Fixture(std::string(c.File) + ".wdp"), bitmap, params, 5);
        ASSERT_FALSE(r.Aborted);
        // For these files the reader reports 0 twice and nothing else.
        EXPECT_EQ(r.Percents, (std::vector<int>{0, 0}));
        ASSERT_EQ(bitmap.GetPixelFormat(), c.Format);
        ASSERT_EQ(bitmap.GetWidth(), 7);
        ASSERT_EQ(bitmap.GetHeight(), 5);
        EXPECT_EQ(params.Width, 7);
        EXPECT_EQ(params.Height, 5);
        EXPECT_EQ(params.OriginalWidth, 7);
        EXPECT_EQ(params.OriginalHeight, 5);
        EXPECT_EQ(params.BitsPerSample, c.Bits);
        EXPECT_EQ(params.SamplesPerPixel, c.Samples);
        const std::vector<uint8_t> expected =
            Fixture(std::string(c.File) + (c.Samples == 1 ? ".gray" : ".rgb"));
        // The reference holds exactly width x height x bytes per pixel. For rgb48 that is 7 * 5 *
        // 6 = 210 bytes.
        ASSERT_EQ(expected.size(), static_cast<size_t>(7 * 5 * c.Bytes));
        for (int y = 0; y < 5; ++y) {
            // Row y of the reference runs from y * 7 * Bytes to (y + 1) * 7 * Bytes. Only the
            // 8-bit RGB case is reordered before comparing; rgb48 is compared in the reference's
            // own sample order.
            std::vector<uint8_t> want(expected.begin() + y * 7 * c.Bytes, expected.begin() + (y + 1) * 7 * c.Bytes);
            if (c.Format == px24RGB)
                for (size_t i = 0; i < want.size(); i += 3)
                    std::swap(want[i], want[i + 2]);  // stored blue, green, red
            EXPECT_EQ(Row(bitmap, y, c.Bytes), want) << "row " << y;
        }
    }
}

// When the native format is off, grey, 16-bit grey and 48-bit RGB files all come out as px24RGB
// with 8 bits and 3 samples.
TEST_F(HdPhoto, WithoutTheNativeFormatEverythingBecomesBgr)
{
    const std::vector<uint8_t> grey = Fixture("gray8.gray");
    for (const char* file : {"gray8", "gray16", "rgb48"}) {
        SCOPED_TRACE(file);
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        params.NativePixelFormat = false;
        TRead r = Read(Fixture(std::string(file) + ".wdp"), bitmap, params);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(bitmap.GetPixelFormat(), px24RGB);
        EXPECT_EQ(params.BitsPerSample, 8);
        EXPECT_EQ(params.SamplesPerPixel, 3);
        // A grey value must appear in all three channels. Row 2, pixel x of the one-byte reference
        // is at index 2 * 7 + x.
        if (std::string(file) == "gray8") {
            const uint8_t* p = bitmap.GetScanline(2);
            for (int x = 0; x < 7; ++x)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(p[x * 3 + k], grey[2 * 7 + x]) << x;
        }
    }
}

TEST_F(HdPhoto, EmbeddedThumbnailFallsBackToTheFrame)
{
    // The reference encoder writes no thumbnail: asking for one gives the
    // frame itself.
    TPxBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = true;
    params.UseEmbeddedThumbnail = true;
    TRead r = Read(Fixture("gray8.wdp"), bitmap, params);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(bitmap.GetWidth(), 7);
    const std::vector<uint8_t> grey = Fixture("gray8.gray");
    // Row 4 of a 7-wide grey image starts at 4 * 7 = 28 in the reference and runs to its end.
    EXPECT_EQ(Row(bitmap, 4, 1), std::vector<uint8_t>(grey.begin() + 28, grey.end()));
}

// The copy of the decoded pixels the reader takes from the platform's codec
// is as large as the picture: it is taken from the reading thread's charge
// beside the bitmap, and a charge that holds the bitmap but not the copy
// fails the read for its cost.
TEST_F(HdPhoto, ThePixelsCopyIsTakenFromTheCharge)
{
    const std::vector<uint8_t> file = Fixture("rgb48.wdp");
    // The bytes of the decoded-pixel copy for rgb48: 7 * 5 pixels at 6 bytes each, 210 in all.
    constexpr int64_t kCopy = 7 * 5 * 6;
    // Reads the file under a test charge with the given limit. It reports the failure reason and
    // the bitmap's charged bytes, and returns whether the read aborted along with the charge's
    // peak.
    auto read = [&](int64_t Limit, TPxReadFailure& Failure, int64_t& Bitmap) {
        auto charge = std::make_shared<testsupport::TTestCharge>(Limit);
        bool aborted = false;
        {
            const TPxChargeScope scope(charge);
            TPxBitmap bitmap;
            TIOParamsVals params(nullptr);
            params.NativePixelFormat = true;
            classlib::TMemoryStream m;
            iobytes::SetBytes(m, file);
            TPxIOProgressInfo progress;
            progress.Aborting = &aborted;
            progress.Failure = &Failure;
            PxReadHDPhoto(&m, &bitmap, params, progress, false);
            // Taken before the bitmap is destroyed at the end of the block.
            Bitmap = bitmap.GetChargedBytes();
        }
        EXPECT_EQ(charge->Held(), 0);
        return std::make_pair(aborted, charge->Peak());
    };
    TPxReadFailure failure = TPxReadFailure::None;
    int64_t bitmap = 0;
    // A limit of 2^40 bytes does not constrain this 7 x 5 read.
    const auto [failed, peak] = read(int64_t{1} << 40, failure, bitmap);
    ASSERT_FALSE(failed);
    ASSERT_GT(bitmap, 0);
    // The bitmap and the copy are held at the same time, so the peak reaches at least their sum.
    EXPECT_GE(peak, bitmap + kCopy);
    failure = TPxReadFailure::None;
    int64_t none = 0;
    // One byte short of that sum: if the bitmap was charged B bytes, the limit is B + 209. The
    // bitmap fits but the copy does not, so the read must abort with OverBudget.
    EXPECT_TRUE(read(bitmap + kCopy - 1, failure, none).first);
    EXPECT_EQ(failure, TPxReadFailure::OverBudget);
}

TEST_F(HdPhoto, BadInputAndMissingFramesAbortCleanly)
{
    std::vector<uint8_t> truncated = Fixture("rgb24.wdp");
    // 40 bytes keeps only the start of the header.
    truncated.resize(40);
    std::vector<uint8_t> damaged = Fixture("rgb24.wdp");
    // Every byte from offset 60 on is overwritten with i * 37 mod 256, while the first 60 bytes
    // stay intact.
    for (size_t i = 60; i < damaged.size(); ++i)
        damaged[i] = static_cast<uint8_t>(i * 37);
    const std::pair<const char*, std::vector<uint8_t>> inputs[] = {
        {"empty", {}},
        {"text", std::vector<uint8_t>(200, 'x')},
        {"truncated", truncated},
        {"damaged", damaged},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.first);
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        TRead r = Read(in.second, bitmap, params);
        // Damaged data may still decode to something; what counts is a
        // clean end: either aborted, or a bitmap of the file's size.
        if (!r.Aborted) {
            EXPECT_EQ(bitmap.GetWidth(), 7);
            EXPECT_EQ(bitmap.GetHeight(), 5);
        }
        // Neither empty data nor plain text can decode to anything, so these two must abort.
        if (std::string(in.first) == "empty" || std::string(in.first) == "text") {
            EXPECT_TRUE(r.Aborted);
        }
    }
    TPxBitmap bitmap;
    TIOParamsVals params(nullptr);
    // Asking for a second frame of a one-frame file must abort rather than fall back to frame 0.
    params.ImageIndex = 1;  // the file has one frame
    EXPECT_TRUE(Read(Fixture("rgb24.wdp"), bitmap, params).Aborted);
}

// Containers the platform's decoder faults on (a transformation outside
// the eight the format names, a garbage entry in place of the width) and
// other structure faults are refused with a reason before the platform
// sees them; the file's own offsets count from where it starts.
TEST_F(HdPhoto, DamagedContainersAreRefusedBeforeThePlatformDecodes)
{
    const std::vector<uint8_t> good = Fixture("gray16.wdp");
    // Returns a copy of the good file with Bytes written over it starting at At.
    auto patched = [&](size_t At, std::vector<uint8_t> Bytes) {
        std::vector<uint8_t> f = good;
        std::copy(Bytes.begin(), Bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(At));
        return f;
    };
    // gray16.wdp: the directory at 32 with 8 entries from 34 (width third,
    // image offset and byte count last), the codestream at 134.
    const struct {
        const char* What;
        std::vector<uint8_t> Bytes;
        TPxReadFailure Why;
    } cases[] = {
        {"transformation 418", Fixture("bad-transformation.wdp"), TPxReadFailure::BadHeader},
        {"no width", Fixture("no-width.wdp"), TPxReadFailure::BadHeader},
        {"not version 1", patched(3, {2}), TPxReadFailure::BadHeader},
        {"directory past the end", patched(4, {0xFF, 0xFF, 0, 0}), TPxReadFailure::BadHeader},
        {"entries past the end", patched(32, {0xFF, 0x01}), TPxReadFailure::Truncated},
        {"unknown field type", patched(34 + 2, {13}), TPxReadFailure::BadHeader},
        {"20000 widths", patched(34 + 24 + 4, {0x20, 0x4E}), TPxReadFailure::Truncated},
        {"width 0", patched(34 + 24 + 8, {0}), TPxReadFailure::NoImage},
        {"image data past the end", patched(34 + 84 + 8, {0xFF, 0xFF}), TPxReadFailure::Truncated},
        {"image offset past the end", patched(34 + 72 + 8, {0xFF, 0xFF}), TPxReadFailure::Truncated},
        {"no codestream signature", patched(134, {'X'}), TPxReadFailure::BadHeader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // With a lead of 3 filler bytes, the check must read the header's offsets relative to the
        // stream position, not to offset 0.
        for (int64_t lead : {0, 3}) {
            classlib::TMemoryStream m;
            std::vector<uint8_t> data(static_cast<size_t>(lead), 0xEE);
            data.insert(data.end(), c.Bytes.begin(), c.Bytes.end());
            iobytes::SetBytes(m, data);
            m.Seek(lead, classlib::soBeginning);
            EXPECT_EQ(PxCheckHDPhotoStructure(m), c.Why);
            // The check leaves the stream where it found it.
            EXPECT_EQ(m.GetPosition(), lead);
        }
        TPxBitmap bitmap;
        TIOParamsVals params(nullptr);
        bool aborting = false;
        TPxReadFailure why = TPxReadFailure::None;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborting;
        progress.Failure = &why;
        classlib::TMemoryStream m;
        iobytes::SetBytes(m, c.Bytes);
        m.SetPosition(0);
        // The full read must refuse the same file for the same reason and leave the bitmap empty.
        PxReadHDPhoto(&m, &bitmap, params, progress, false);
        progress.Mask.Reset();
        EXPECT_TRUE(aborting);
        EXPECT_EQ(why, c.Why);
        EXPECT_TRUE(bitmap.IsEmpty());
    }
    classlib::TMemoryStream m;
    iobytes::SetBytes(m, good);
    m.SetPosition(0);
    // The unpatched file passes the check.
    EXPECT_EQ(PxCheckHDPhotoStructure(m), TPxReadFailure::None);
}

TEST_F(HdPhoto, ReaderObjectWithoutParameters)
{
    classlib::TMemoryStream m;
    iobytes::SetBytes(m, Fixture("gray16.wdp"));
    TPxWICReader reader;
    ASSERT_TRUE(reader.IsReady());
    // The type number 4 has no codec, so opening fails.
    EXPECT_FALSE(reader.Open(&m, 4));  // no codec for that type
    bool aborted = false;
    TPxBitmap bitmap;
    // A read with nothing open aborts.
    reader.ReadFrame(0, &bitmap, nullptr, &aborted);  // nothing open
    EXPECT_TRUE(aborted);
    ASSERT_TRUE(reader.Open(&m, ffHDP));
    EXPECT_EQ(reader.GetFrameCount(), 1u);
    aborted = false;
    // Without parameters the frame keeps its native format, which for gray16 is px16g.
    reader.ReadFrame(0, &bitmap, nullptr, &aborted);  // no parameters: native format
    EXPECT_FALSE(aborted);
    EXPECT_EQ(bitmap.GetPixelFormat(), px16g);
    EXPECT_EQ(reader.GetFrameWidth(), 7u);
    EXPECT_EQ(reader.GetFrameHeight(), 5u);
    // Closing drops the frame count back to 0.
    reader.Close();
    EXPECT_EQ(reader.GetFrameCount(), 0u);
}

TEST_F(HdPhoto, CountsFramesOfAFile)
{
    testsupport::TempDir dir;
    const std::wstring name = dir.File(L"one.wdp");
    {
        classlib::TMemoryStream m;
        iobytes::SetBytes(m, Fixture("rgb24.wdp"));
        m.SaveToFile(name);
    }
    // The count must be the same for a copied file and for the fixture read in place. A missing
    // file raises instead of counting 0.
    EXPECT_EQ(PxCountHDPhotoFrames(name), 1);
    EXPECT_EQ(PxCountHDPhotoFrames(iobytes::FixtureFile(L"hdp", "rgb24.wdp")), 1);
    EXPECT_THROW(PxCountHDPhotoFrames(dir.File(L"missing.wdp")), classlib::Exception);
}

// Records every property written into it.
class TRecordingBag final : public IPropertyBag2 {
public:
    // One Write entry: the property's name, its declared type, and the variant value as handed
    // over.
    struct TEntry {
        std::wstring Name;
        VARTYPE Type;
        VARIANT Value;
    };
    std::vector<TEntry> Entries;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is fixed because the bag lives on the stack and must never be freed through
    // Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(ULONG, PROPBAG2*, IErrorLog*, VARIANT*, HRESULT*) override { return E_NOTIMPL; }
    // Records each property in call order. Every property must be plain data, and its declared
    // type must match the variant's own type.
    HRESULT STDMETHODCALLTYPE Write(ULONG n, PROPBAG2* bag, VARIANT* v) override
    {
        for (ULONG i = 0; i < n; ++i) {
            EXPECT_EQ(bag[i].dwType, static_cast<DWORD>(PROPBAG2_TYPE_DATA));
            EXPECT_EQ(bag[i].vt, v[i].vt);
            Entries.push_back({bag[i].pstrName, bag[i].vt, v[i]});
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CountProperties(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPropertyInfo(ULONG, ULONG, PROPBAG2*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LoadObject(LPCOLESTR, DWORD, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }
};

// The recorded names, in write order.
std::vector<std::wstring> Names(const TRecordingBag& Bag)
{
    std::vector<std::wstring> names;
    for (const auto& e : Bag.Entries)
        names.push_back(e.Name);
    return names;
}

TEST_F(HdPhoto, WriterOptionsWithDefaultParameters)
{
    TIOParamsVals params(nullptr);
    TPxWICWriter writer;
    // The writer is given the parameter defaults, so the entries below show what a save with
    // default parameters passes to the codec.
    writer.ImageQuality = params.HDPImageQuality;
    writer.Lossless = params.HDPLossless;
    TRecordingBag bag;
    writer.WriteOptions(&bag);
    // Exactly six properties, in this order.
    ASSERT_EQ(Names(bag), (std::vector<std::wstring>{L"ImageQuality", L"Lossless", L"HorizontalTileSlices",
                                                       L"VerticalTileSlices", L"FrequencyOrder",
                                                       L"TiffCompressionMethod"}));
    EXPECT_EQ(bag.Entries[0].Type, VT_R4);
    // The default quality arrives as a 4-byte float of 0.9.
    EXPECT_FLOAT_EQ(bag.Entries[0].Value.fltVal, 0.9f);
    EXPECT_EQ(bag.Entries[1].Type, VT_BOOL);
    EXPECT_EQ(bag.Entries[1].Value.boolVal, VARIANT_FALSE);
    EXPECT_EQ(bag.Entries[2].Type, VT_UI2);
    // Both tile-slice counts are 0 as unsigned 16-bit values; FrequencyOrder is true and
    // TiffCompressionMethod is the byte 1.
    EXPECT_EQ(bag.Entries[2].Value.uiVal, 0);
    EXPECT_EQ(bag.Entries[3].Value.uiVal, 0);
    EXPECT_EQ(bag.Entries[4].Value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(bag.Entries[5].Type, VT_UI1);
    EXPECT_EQ(bag.Entries[5].Value.bVal, 1);

    // Codec options and a compression quality add their entries in order.
    TPxWICWriter custom;
    // Setting a compression quality makes CompressionQuality the first entry in place of
    // ImageQuality. UseCodecOptions adds Quality, Overlap and Subsampling after Lossless.
    custom.CompressionQuality = 0.5;
    custom.UseCodecOptions = true;
    custom.Quality = 7;
    custom.Subsampling = 1;
    TRecordingBag all;
    custom.WriteOptions(&all);
    ASSERT_EQ(Names(all), (std::vector<std::wstring>{L"CompressionQuality", L"Lossless", L"UseCodecOptions",
                                                       L"Quality", L"Overlap", L"Subsampling",
                                                       L"HorizontalTileSlices", L"VerticalTileSlices",
                                                       L"FrequencyOrder", L"TiffCompressionMethod"}));
    // Quality is entry 3 and Subsampling entry 5, both single bytes.
    EXPECT_EQ(all.Entries[3].Value.bVal, 7);
    EXPECT_EQ(all.Entries[5].Value.bVal, 1);

    TRecordingBag one;
    // A 4-byte integer type raises an assertion failure, and nothing reaches the bag.
    EXPECT_THROW(PxWICWriteProperty(&one, L"X", VT_I4, 1), classlib::EAssertionFailed);
    EXPECT_TRUE(one.Entries.empty());
}

TEST_F(HdPhoto, WritingWithoutAnEncoderFailsAndLeavesTheStream)
{
    // Wine ships no encoder for this container: the write must report
    // failure, write nothing and leave the position where it was.
    {
        classlib::TMemoryStream scratch;
        TPxWICWriter probe;
        // Opening succeeds only where an encoder exists for the format; such a platform cannot
        // exercise this failure path.
        if (probe.Open(&scratch, ffHDP))
            GTEST_SKIP() << "this platform has an HD Photo encoder";
    }
    TPxBitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(4, 3, px24RGB));
    classlib::TMemoryStream m;
    // Six existing bytes, with the write starting at position 2.
    iobytes::SetBytes(m, {1, 2, 3, 4, 5, 6});
    m.Seek(2, classlib::soBeginning);
    TIOParamsVals params(nullptr);
    bool aborted = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborted;
    // The write must abort, leave the position at 2 and leave all six bytes unchanged.
    PxWriteHDPhoto(&m, &bitmap, params, progress);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(m.GetPosition(), 2);
    EXPECT_EQ(iobytes::StreamBytes(m), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    TPxWICWriter writer;
    // Type 6 has a codec but no writer.
    EXPECT_FALSE(writer.Open(&m, 6));  // the icon codec has no writer

    // A format without counterpart raises after the clean-up.
    TPxBitmap palette;
    // px8p has no pixel format to hand to the codec. The write raises, but only after restoring
    // the position, and the stream keeps its 6 bytes.
    ASSERT_TRUE(palette.Allocate(4, 3, px8p));
    aborted = false;
    EXPECT_THROW(PxWriteHDPhoto(&m, &palette, params, progress), classlib::EAssertionFailed);
    EXPECT_EQ(m.GetPosition(), 2);
    EXPECT_EQ(m.GetSize(), 6);
}


// ---- a stand-in for the platform's encoder (Wine has none for HD Photo)

// Which step of the stand-in fails.
enum class TFailAt { Nothing, NoFrame, Initialize, Size, PixelFormat, Row, FrameCommit, FileCommit };

// State shared by TStandInFrame and TStandInEncoder; each test case resets it before writing.
struct TStandInLog {
    TFailAt FailAt = TFailAt::Nothing;
    // Rows accepted by WritePixels. A row refused by failure is not counted.
    int Rows = 0;
    // Set by the frame's Commit. The encoder's Commit writes a file only when this is true.
    bool FrameCommitted = false;
    IStream* Target = nullptr;  // the writer's stream, held from Initialize to Commit
    std::vector<uint8_t> Written;  // the bytes of every row handed over, in order
};
// Global so that the frame, the encoder and the tests all see the same log.
TStandInLog standIn;

// Each setup step succeeds unless FailAt names it; resolution is always accepted.
class TStandInFrame final : public IWICBitmapFrameEncode {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2*) override { return Step(TFailAt::Initialize); }
    HRESULT STDMETHODCALLTYPE SetSize(UINT, UINT) override { return Step(TFailAt::Size); }
    HRESULT STDMETHODCALLTYPE SetResolution(double, double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetPixelFormat(WICPixelFormatGUID*) override { return Step(TFailAt::PixelFormat); }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    // Refuses the second call only, once one row has been accepted. Each accepted call adds
    // BufferSize bytes to Written.
    HRESULT STDMETHODCALLTYPE WritePixels(UINT, UINT, UINT BufferSize, BYTE* Pixels) override
    {
        // The second row fails.
        if (standIn.FailAt == TFailAt::Row && standIn.Rows == 1)
            return E_FAIL;
        ++standIn.Rows;
        standIn.Written.insert(standIn.Written.end(), Pixels, Pixels + BufferSize);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource*, WICRect*) override { return E_NOTIMPL; }
    // Records whether the frame's commit succeeded, for the encoder's Commit to check.
    HRESULT STDMETHODCALLTYPE Commit() override
    {
        const HRESULT hr = Step(TFailAt::FrameCommit);
        standIn.FrameCommitted = SUCCEEDED(hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

private:
    // Fails exactly the step that FailAt names.
    static HRESULT Step(TFailAt At) { return standIn.FailAt == At ? E_FAIL : S_OK; }
};

class TStandInEncoder final : public IWICBitmapEncoder {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Keeps the writer's stream with a reference of its own, which Commit releases.
    HRESULT STDMETHODCALLTYPE Initialize(IStream* Stream, WICBitmapEncoderCacheOption) override
    {
        standIn.Target = Stream;
        Stream->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEncoderInfo(IWICBitmapEncoderInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPreview(IWICBitmapSource*) override { return E_NOTIMPL; }
    // Both outputs are nulled first, so a failure leaves nothing behind. On success the caller
    // gets the encoder's one frame and its recording bag.
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** Frame, IPropertyBag2** Options) override
    {
        *Frame = nullptr;
        *Options = nullptr;
        if (standIn.FailAt == TFailAt::NoFrame)
            return E_FAIL;
        *Frame = &frame_;
        *Options = &bag_;
        return S_OK;
    }
    // Writes a 1 x 1 grey TIFF-structured file once a frame was committed,
    // as the platform's encoder writes its container; no file without one.
    HRESULT STDMETHODCALLTYPE Commit() override
    {
        // Taking the stream and clearing it means a second Commit writes nothing.
        IStream* target = standIn.Target;
        standIn.Target = nullptr;
        HRESULT hr = standIn.FailAt == TFailAt::FileCommit || !standIn.FrameCommitted ? E_FAIL : S_OK;
        if (SUCCEEDED(hr) && target) {
            // A little-endian TIFF header with its directory at offset 8, followed by the
            // directory's entry count of 8.
            std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
            auto entry = [&](uint16_t Tag, uint16_t Type, uint32_t Value) {
                // Each entry has the tag, the type, a count of 1 and the value in the low three
                // bytes of the value field.
                const uint8_t e[12] = {uint8_t(Tag), uint8_t(Tag >> 8), uint8_t(Type), 0, 1, 0, 0, 0,
                                       uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), 0};
                f.insert(f.end(), e, e + 12);
            };
            // Width and height 1, 8 bits per sample, compression 1 and photometric interpretation
            // 1.
            entry(256, 3, 1);
            entry(257, 3, 1);
            entry(258, 3, 8);
            entry(259, 3, 1);
            entry(262, 3, 1);
            // The strip offset is 8 (header) + 2 (count) + 8 * 12 (entries) + 4 (next-directory
            // offset) = 110. That is where the single pixel byte sits.
            entry(273, 4, 8 + 2 + 8 * 12 + 4);
            entry(278, 3, 1);
            entry(279, 4, 1);
            // A next-directory offset of 0 ends the directory, and the single pixel byte follows
            // it.
            f.insert(f.end(), {0, 0, 0, 0, 0x5A});
            ULONG done = 0;
            hr = target->Write(f.data(), static_cast<ULONG>(f.size()), &done);
        }
        // Releases the reference taken in Initialize whether or not anything was written.
        if (target)
            target->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

private:
    TStandInFrame frame_;
    TRecordingBag bag_;
};

// Ignores the container GUID and always returns the same static encoder.
IWICBitmapEncoder* StandInSource(const GUID&)
{
    static TStandInEncoder encoder;
    return &encoder;
}

// A save is reported only when its frame was written whole and the file
// committed; any failed step sets the aborting flag, and the tags are not
// copied into what a failed save left.
TEST_F(HdPhoto, FailedFrameStepsFailTheSave)
{
    // From here on, writes go to TStandInEncoder. It is cleared at the end of the test, and
    // TearDown clears it as well.
    PxSetWICEncoderSource(StandInSource);
    struct TCase {
        TFailAt FailAt;
        const char* Name;
    };
    const TCase cases[] = {
        {TFailAt::Nothing, "nothing fails"},        {TFailAt::NoFrame, "no frame"},
        {TFailAt::Initialize, "frame initialise"}, {TFailAt::Size, "size"},
        {TFailAt::PixelFormat, "pixel format"},    {TFailAt::Row, "second row"},
        {TFailAt::FrameCommit, "frame commit"},    {TFailAt::FileCommit, "file commit"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        standIn = TStandInLog();
        standIn.FailAt = c.FailAt;
        TPxBitmap bitmap;
        ASSERT_TRUE(bitmap.Allocate(4, 3, px24RGB));
        classlib::TMemoryStream m;
        // The stream ends at position 2, so a successful file begins at offset 2.
        iobytes::SetBytes(m, {1, 2});
        m.Seek(2, classlib::soBeginning);
        TIOParamsVals params(nullptr);
        bool aborted = false;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborted;
        PxWriteHDPhoto(&m, &bitmap, params, progress);
        // The flag must be set for every failing step, and only for those.
        EXPECT_EQ(aborted, c.FailAt != TFailAt::Nothing);
        EXPECT_EQ(m.GetPosition(), 2);
        if (c.FailAt == TFailAt::Nothing) {
            // A 4 x 3 bitmap goes over one row per call, three calls in all.
            EXPECT_EQ(standIn.Rows, 3);
            const std::vector<uint8_t> bytes = iobytes::StreamBytes(m);
            ASSERT_GT(bytes.size(), 6u);
            // Bytes 2 to 5 are the header the encoder's Commit wrote, following the two bytes
            // already there.
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 2, bytes.begin() + 6), (std::vector<uint8_t>{'I', 'I', 42, 0}));
        }
    }
    PxSetWICEncoderSource(nullptr);
}

// The codec takes CMYK as ink amounts while the bitmap keeps "no ink" as
// 255: the rows handed over are the inverse of the bitmap's, which itself
// stays as it was. Other formats go as they stand.
TEST_F(HdPhoto, CmykRowsAreHandedOverAsInkAmounts)
{
    PxSetWICEncoderSource(StandInSource);
    for (const TPxPixelFormat format : {pxCMYK, px24RGB}) {
        SCOPED_TRACE(format == pxCMYK ? "CMYK" : "RGB");
        standIn = TStandInLog();
        TPxBitmap bitmap;
        // A 3 x 2 bitmap filled with byte values y * 100 + i * 7 + 1. For CMYK, row 0 starts with
        // byte 1, which must be handed over as 254.
        ASSERT_TRUE(bitmap.Allocate(3, 2, format));
        std::vector<uint8_t> rows;
        for (int y = 0; y < bitmap.GetHeight(); ++y) {
            uint8_t* row = bitmap.GetScanline(y);
            for (int i = 0; i < bitmap.GetRowLen(); ++i)
                row[i] = static_cast<uint8_t>(y * 100 + i * 7 + 1);
            // Copies of the rows as filled, taken before the write.
            rows.insert(rows.end(), row, row + bitmap.GetRowLen());
        }
        classlib::TMemoryStream m;
        TIOParamsVals params(nullptr);
        bool aborted = false;
        TPxIOProgressInfo progress;
        progress.Aborting = &aborted;
        PxWriteHDPhoto(&m, &bitmap, params, progress);
        EXPECT_FALSE(aborted);
        std::vector<uint8_t> expected = rows;
        if (format == pxCMYK)
            for (uint8_t& b : expected)
                b = static_cast<uint8_t>(255 - b);
        // Written holds every row handed over, concatenated in order.
        EXPECT_EQ(standIn.Written, expected);
        std::vector<uint8_t> after;
        for (int y = 0; y < bitmap.GetHeight(); ++y)
            after.insert(after.end(), bitmap.GetScanline(y), bitmap.GetScanline(y) + bitmap.GetRowLen());
        // Any inversion must happen on a copy; the bitmap's own rows must stay as filled.
        EXPECT_EQ(after, rows) << "the bitmap itself was changed";
    }
    PxSetWICEncoderSource(nullptr);
}

}  // namespace
