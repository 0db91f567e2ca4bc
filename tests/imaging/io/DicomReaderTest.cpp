// DICOM reader: files written by the DICOM toolkit of Debian and JPEG 2000
// code streams of OpenJPEG's encoder (tests/fixtures/io/dicom/
// make_dicom_fixtures.sh) in every transfer syntax the reader decodes,
// checked against samples computed from the formulas the fixtures were made
// from; slices of a public collection of test files; native layouts made
// here; frame selection, the tag list, the frame counter, the run-length
// segment decoder and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BuiltInFormats.h"
#include "classlib/Streams.h"
#include "classlib/ZLibStreams.h"
#include "classlib/SysUtils.h"
#include "imaging/io/formats/dicom/DicomReader.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOCounters.h"
#include "imaging/io/formats/j2k/J2kReader.h"
#include "imaging/io/formats/jpeg/JpegReader.h"
#include "imaging/io/formats/jpeg/JpegWriter.h"
#include "imaging/io/formats/png/PngReader.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/PxConvert.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

using namespace imaging;

namespace {

std::wstring FixturePath(const std::string& Name) { return testsupport::FixturePath(L"io\\dicom", Name); }

std::vector<uint8_t> LoadBytes(const std::string& Name) { return testsupport::FileBytes(FixturePath(Name)); }

struct TReadResult {
    bool Aborted = false;
    TPxReadFailure Reason = TPxReadFailure::None;  // of the failure, or the warning of a load
    int ImageIndex = -1;
    int ImageCount = 0;
    int Width = 0, Height = 0, BitsPerSample = 0, SamplesPerPixel = 0;
};

TReadResult ReadStream(classlib::TStream& Stream, TPxBitmap* Bitmap, int Index = 0, bool ParamsOnly = false,
                       TIOParamsVals* Keep = nullptr)
{
    TIOParamsVals own(nullptr);
    TIOParamsVals& params = Keep ? *Keep : own;
    params.SetImageIndex(Index);
    bool aborting = false;
    TReadResult r;
    TPxIOProgressInfo info;
    info.Aborting = &aborting;
    info.Failure = &r.Reason;
    PxReadDICOM(&Stream, params, Bitmap, ParamsOnly, info);
    r.Aborted = aborting;
    r.ImageIndex = params.ImageIndex;
    r.ImageCount = params.ImageCount;
    r.Width = params.Width;
    r.Height = params.Height;
    r.BitsPerSample = params.BitsPerSample;
    r.SamplesPerPixel = params.SamplesPerPixel;
    return r;
}

TReadResult ReadBytes(const std::vector<uint8_t>& Bytes, TPxBitmap* Bitmap, int Index = 0, bool ParamsOnly = false,
                      TIOParamsVals* Keep = nullptr)
{
    TPxMemStream stream(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    return ReadStream(stream, Bitmap, Index, ParamsOnly, Keep);
}

// Head, then zeros up to Size: a large file without its memory.
class TZeroTailStream : public classlib::TStream {
public:
    TZeroTailStream(std::vector<uint8_t> Head, int64_t Size) : head_(std::move(Head)), size_(Size) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        Count = std::clamp<int64_t>(size_ - position_, 0, Count);
        const int64_t fromHead = std::clamp<int64_t>(static_cast<int64_t>(head_.size()) - position_, 0, Count);
        if (fromHead > 0)
            std::memcpy(Buffer, head_.data() + position_, size_t(fromHead));
        std::memset(static_cast<uint8_t*>(Buffer) + fromHead, 0, size_t(Count - fromHead));
        position_ += Count;
        return Count;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, classlib::TSeekOrigin Origin) override
    {
        const int64_t from = Origin == classlib::soBeginning ? 0 : Origin == classlib::soCurrent ? position_ : size_;
        position_ = std::clamp<int64_t>(from + Offset, 0, size_);
        return position_;
    }
    int64_t GetSize() override { return size_; }

private:
    std::vector<uint8_t> head_;
    int64_t size_;
    int64_t position_ = 0;
};

// ---- the samples the fixtures were made from

int G16Sample(int x, int y) { return (x * 97 + y * 331) % 1400 + 600; }
int G8Sample(int f, int x, int y) { return f * 80 + x * 7 + y; }
TPxRGB RgbSample(int x, int y)
{
    TPxRGB c;
    c.r = static_cast<uint8_t>(x * 30);
    c.g = static_cast<uint8_t>(y * 50);
    c.b = static_cast<uint8_t>(255 - x * 10 - y * 20);
    return c;
}

// A value v of [Low, High] stretched to 0..Max.
int Stretch(double v, double Low, double High, double Max)
{
    return static_cast<int>(classlib::Trunc((v - Low) / (High - Low) * Max));
}

class DicomReader : public testing::Test {
protected:
    void SetUp() override
    {
        PxDefsInit();
        PxInstallPixelFormatConversion();
        PxCopyInstallServices();
        PxInstallJPEGFormat();
        PxInstallDICOMFormat();
    }
};

TEST_F(DicomReader, Grey16IsRescaledAndStretchedInEveryEncoding)
{
    // 12 bits stored, intercept -1024 and no window: the smallest sample
    // becomes 0, the largest 65535, the others in proportion. The big-endian
    // file is the twin of the little-endian one; the run-length and lossless
    // (predictor 6) files were compressed from it.
    int lo = 1 << 30, hi = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            lo = std::min(lo, G16Sample(x, y));
            hi = std::max(hi, G16Sample(x, y));
        }
    for (const char* file : {"g16_le.dcm", "g16_be.dcm", "g16_rle.dcm", "g16_lossless_sv6.dcm"}) {
        SCOPED_TRACE(file);
        TPxBitmap b;
        const TReadResult r = ReadBytes(LoadBytes(file), &b);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Width, 16);
        EXPECT_EQ(r.Height, 12);
        EXPECT_EQ(r.BitsPerSample, 12);
        EXPECT_EQ(r.SamplesPerPixel, 1);
        EXPECT_EQ(r.ImageCount, 1);
        ASSERT_EQ(b.GetPixelFormat(), px16g);
        ASSERT_EQ(b.GetWidth(), 16);
        ASSERT_EQ(b.GetHeight(), 12);
        int bad = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                if (b.GetPixelGray16(x, y) != Stretch(G16Sample(x, y), lo, hi, 65535))
                    ++bad;
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(b.GetPixelGray16(0, 0), 0);  // sample 600, the smallest
    }

    // A uniform image has nothing to stretch: every sample rescaled alike.
    std::vector<uint8_t> uniform = LoadBytes("g16_le.dcm");
    for (size_t i = uniform.size() - 384; i < uniform.size(); i += 2) {
        uniform[i] = 0x14;  // 1300 -> 276 after the intercept
        uniform[i + 1] = 0x05;
    }
    TPxBitmap u;
    ASSERT_FALSE(ReadBytes(uniform, &u).Aborted);
    ASSERT_EQ(u.GetPixelFormat(), px16g);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(u.GetPixelGray16(x, y), 276);
}

TEST_F(DicomReader, SignedSamples)
{
    // Pixel representation 1: negative samples are the darkest.
    auto sample = [](int x, int y) { return (x * 97 + y * 331) % 2000 - 1000; };
    int lo = 1 << 30, hi = -(1 << 30);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            lo = std::min(lo, sample(x, y));
            hi = std::max(hi, sample(x, y));
        }
    ASSERT_LT(lo, -900);
    for (const char* file : {"g16s_le.dcm", "g16s_lossless_sv4.dcm"}) {
        SCOPED_TRACE(file);
        TPxBitmap b;
        ASSERT_FALSE(ReadBytes(LoadBytes(file), &b).Aborted);
        ASSERT_EQ(b.GetPixelFormat(), px16g);
        int bad = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                if (b.GetPixelGray16(x, y) != Stretch(sample(x, y), lo, hi, 65535))
                    ++bad;
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(DicomReader, WindowClipsBeforeTheStretch)
{
    // Centre 40, width 400: -160 and below give 0, 239 and above 65535.
    TPxBitmap b;
    ASSERT_FALSE(ReadBytes(LoadBytes("g16_window.dcm"), &b).Aborted);
    ASSERT_EQ(b.GetPixelFormat(), px16g);
    int low = 0, high = 0, bad = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const double hu = G16Sample(x, y) - 1024.0;
            double w;
            if (hu <= -160) {
                w = 0;
                ++low;
            } else if (hu >= 239) {
                w = 65535;
                ++high;
            } else {
                w = static_cast<double>(classlib::Trunc(((hu - 39.5) / 399 + 0.5) * 65535));
            }
            if (b.GetPixelGray16(x, y) != Stretch(w, 0, 65535, 65535))
                ++bad;
        }
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
    EXPECT_EQ(bad, 0);
}

TEST_F(DicomReader, Grey8FramesAreSelectedAndMonochrome1Inverted)
{
    // Native 8-bit samples are neither rescaled nor stretched; compressed
    // ones are stretched to 0..255 per frame. MONOCHROME1 inverts both.
    struct TCase {
        const char* File;
        int Index, Frame;
        bool Stretched;
    };
    const TCase cases[] = {
        {"g8_implicit.dcm", 5, 2, false},  // index beyond the frames: the last
        {"g8_implicit.dcm", 1, 1, false},
        {"g8_nopreamble.dcm", 0, 0, false},
        {"g8_rle.dcm", 1, 1, true},
        {"g8_lossless_sv1.dcm", 2, 2, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.File) + " #" + std::to_string(c.Index));
        TPxBitmap b;
        const TReadResult r = ReadBytes(LoadBytes(c.File), &b, c.Index);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.ImageIndex, c.Frame);
        EXPECT_EQ(r.ImageCount, 3);
        ASSERT_EQ(b.GetPixelFormat(), px8g);
        ASSERT_EQ(b.GetWidth(), 10);
        ASSERT_EQ(b.GetHeight(), 6);
        const int lo = G8Sample(c.Frame, 0, 0), hi = G8Sample(c.Frame, 9, 5);
        int bad = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) {
                const int s = G8Sample(c.Frame, x, y);
                const int v = c.Stretched ? Stretch(s, lo, hi, 255) : s;
                if (b.GetPixelGray8(x, y) != 255 - v)
                    ++bad;
            }
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(DicomReader, BaselineJpegFrameFromAnEmptyOffsetTable)
{
    // Three fragments, no offsets: frame 1 is the second fragment. The data
    // are lossy, so the samples are compared with a tolerance that still
    // tells the frames apart (they are 80 apart before the stretch).
    TPxBitmap b;
    const TReadResult r = ReadBytes(LoadBytes("g8_baseline_nobot.dcm"), &b, 1);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.ImageIndex, 1);
    ASSERT_EQ(b.GetPixelFormat(), px8g);
    ASSERT_EQ(b.GetWidth(), 10);
    ASSERT_EQ(b.GetHeight(), 6);
    int worst = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const int expected = 255 - Stretch(G8Sample(1, x, y), G8Sample(1, 0, 0), G8Sample(1, 9, 5), 255);
            worst = std::max(worst, std::abs(b.GetPixelGray8(x, y) - expected));
        }
    EXPECT_LE(worst, 24);
}

TEST_F(DicomReader, Jpeg2000Fragment)
{
    // The samples are stretched like every compressed grey image.
    TPxBitmap b;
    ASSERT_FALSE(ReadBytes(LoadBytes("g8_j2k.dcm"), &b).Aborted);
    ASSERT_EQ(b.GetWidth(), 10);
    ASSERT_EQ(b.GetHeight(), 6);
    int bad = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const TPxRGB c = b.GetPixelAsRGB(x, y);
            const int expected = Stretch(G8Sample(0, x, y), 0, G8Sample(0, 9, 5), 255);
            if (c.r != expected || c.g != expected || c.b != expected)
                ++bad;
        }
    EXPECT_EQ(bad, 0);
}

// The picture the reader makes of grey samples (Width x Height, row by
// row): each times the slope plus the intercept, through the window when
// one is given, lifted so that the smallest is 0, stretched to 0..Max,
// inverted for MONOCHROME1.
std::vector<int> Rescaled(const std::vector<int>& Samples, double Intercept, double Centre, double Width, int Max,
                          bool Monochrome1)
{
    std::vector<double> v;
    for (int s : Samples) {
        double x = s + Intercept;
        if (Width > 0) {
            const double lower = classlib::Trunc(Centre - 0.5 - (Width - 1) / 2);
            const double upper = classlib::Trunc(Centre - 0.5 + (Width - 1) / 2);
            x = x <= lower ? 0 : x >= upper ? Max : ((x - (Centre - 0.5)) / (Width - 1) + 0.5) * Max;
        }
        v.push_back(x);
    }
    const double offset = std::max(0.0, -*std::min_element(v.begin(), v.end()));
    std::vector<int> out;
    for (double x : v)
        out.push_back(static_cast<int>(classlib::Trunc(std::clamp(x + offset, 0.0, double(Max)))));
    const int lo = *std::min_element(out.begin(), out.end()), hi = *std::max_element(out.begin(), out.end());
    for (int& x : out) {
        if (hi > lo)
            x = Stretch(x, lo, hi, Max);
        if (Monochrome1)
            x = Max - x;
    }
    return out;
}

// JPEG 2000 slices of grey samples reach the rescale whole, with the code
// stream's own sign: 16 bits with an intercept and a window, 12 bits
// (MONOCHROME1), 8 bits, and unsigned 16 bits with an intercept. Every
// code stream here is whole (one ends with the fragment's pad byte): no
// warning.
TEST_F(DicomReader, Jpeg2000SamplesAreRescaledWholeAndWithTheirSign)
{
    PxInstallJ2000Format();
    struct TCase {
        const char* File;
        int (*Sample)(int x, int y);
        double Intercept, Centre, Width;
        bool Wide, Monochrome1;
    };
    const TCase cases[] = {
        {"j2k_s16_window.dcm", [](int x, int y) { return (x * 97 + y * 331) % 2000 - 1000; }, 24, 40, 400, true, false},
        {"j2k_s12_mono1.dcm", [](int x, int y) { return (x * 97 + y * 331) % 4000 - 2000; }, 0, 0, 0, true, true},
        {"j2k_s8.dcm", [](int x, int y) { return (x * 7 + y * 13) % 200 - 100; }, 0, 0, 0, false, false},
        {"j2k_u16.dcm", [](int x, int y) { return (x * 97 + y * 331) % 1400 + 600; }, -1024, 0, 0, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        std::vector<int> samples;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                samples.push_back(c.Sample(x, y));
        const std::vector<int> expected = Rescaled(samples, c.Intercept, c.Centre, c.Width, c.Wide ? 65535 : 255,
                                                   c.Monochrome1);
        TPxBitmap b;
        const TReadResult r = ReadBytes(LoadBytes(c.File), &b);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::None);
        ASSERT_EQ(b.GetPixelFormat(), c.Wide ? px16g : px8g);
        ASSERT_EQ(b.GetWidth(), 16);
        ASSERT_EQ(b.GetHeight(), 12);
        int bad = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const int got = c.Wide ? b.GetPixelGray16(x, y) : b.GetPixelGray8(x, y);
                if (got != expected[size_t(16 * y + x)])
                    ++bad;
            }
        EXPECT_EQ(bad, 0);
    }
}

// Slices no one here wrote, of signed samples in JPEG 2000: a head CT
// (intercept -1024, a brain window; its fragment padded after the code
// stream's end) and a whole-body scan, against the picture their code
// streams give through another decoder and the reader's own rescale,
// window and stretch (the high byte of each sample); and a lossless MR
// slice, the same picture as its native twin.
TEST_F(DicomReader, Jpeg2000SlicesOfACollection)
{
    PxInstallJ2000Format();
    PxInstallPNGFormat();
    if (!PxFormatRegistryExists())
        PxBuildFormatRegistry();
    for (const char* name : {"ct_head_j2k_signed", "nm_body_j2k_signed"}) {
        SCOPED_TRACE(name);
        TPxBitmap b;
        const TReadResult r = ReadBytes(LoadBytes(std::string(name) + ".dcm"), &b);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::None);
        ASSERT_EQ(b.GetPixelFormat(), px16g);
        TImgIO io(nullptr);
        io.LoadFromFile(FixturePath(std::string(name) + ".ref.png"));
        ASSERT_FALSE(io.AbortFlag);
        TPxBitmap& ref = *io.GetCurrentBitmap();
        ASSERT_EQ(b.GetWidth(), ref.GetWidth());
        ASSERT_EQ(b.GetHeight(), ref.GetHeight());
        double sum = 0;
        for (int y = 0; y < b.GetHeight(); ++y)
            for (int x = 0; x < b.GetWidth(); ++x) {
                const double d = (b.GetPixelGray16(x, y) >> 8) - double(ref.GetPixelAsRGB(x, y).g);
                sum += d * d;
            }
        const double mse = sum / (double(b.GetWidth()) * b.GetHeight());
        EXPECT_GE(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), 40.0) << "dB";
    }
    TPxBitmap coded, native;
    const TReadResult r = ReadBytes(LoadBytes("mr_small_j2k_lossless.dcm"), &coded);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Reason, TPxReadFailure::None);
    ASSERT_FALSE(ReadBytes(LoadBytes("mr_small_tiff_preamble"), &native).Aborted);
    ASSERT_EQ(coded.GetPixelFormat(), px16g);
    EXPECT_TRUE(PxCompareBitmaps(&coded, &native));
}

TEST_F(DicomReader, ColourInEveryLayout)
{
    // Interleaved (with an icon image in a sequence of undefined length
    // before the main pixel data), planar, run-length and lossless
    // (predictor 7): the same exact colours, never rescaled.
    for (const char* file : {"rgb_icon.dcm", "rgb_planar.dcm", "rgb_rle.dcm", "rgb_lossless_sv7.dcm"}) {
        SCOPED_TRACE(file);
        TPxBitmap b;
        const TReadResult r = ReadBytes(LoadBytes(file), &b);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.SamplesPerPixel, 3);
        ASSERT_EQ(b.GetPixelFormat(), px24RGB);
        ASSERT_EQ(b.GetWidth(), 8);
        ASSERT_EQ(b.GetHeight(), 5);
        int bad = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x)
                if (!(b.GetPixelRGB(x, y) == RgbSample(x, y)))
                    ++bad;
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(DicomReader, TagListKeepsEveryElement)
{
    TIOParamsVals params(nullptr);
    TPxBitmap b;
    ASSERT_FALSE(ReadBytes(LoadBytes("g16_le.dcm"), &b, 0, false, &params).Aborted);
    const TPxDICOMTags& tags = *params.DICOMTags;
    auto find = [&](uint16_t g, uint16_t e) -> const TPxDICOMTag* {
        for (int i = 0; i < tags.GetCount(); ++i)
            if (tags.GetTag(i)->Group == g && tags.GetTag(i)->Element == e)
                return tags.GetTag(i);
        return nullptr;
    };
    // A private text with a four-byte length, read past by its own VR.
    const TPxDICOMTag* text = find(0x0009, 0x1001);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->VR, 2), "UT");
    EXPECT_STREQ(reinterpret_cast<const char*>(text->Data.get()),
                 "A private text whose length needs four bytes in explicit VR.");
    const TPxDICOMTag* ob = find(0x0009, 0x1002);
    ASSERT_NE(ob, nullptr);
    ASSERT_EQ(ob->DataLength, 4);
    EXPECT_EQ(std::memcmp(ob->Data.get(), "\x01\x02\x03\x04", 5), 0);  // with its terminating zero
    const TPxDICOMTag* rows = find(0x0028, 0x0010);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(std::string(rows->VR, 2), "US");
    const TPxDICOMTag* pixels = find(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->Data, nullptr);
    EXPECT_EQ(tags.GetTag(tags.GetCount() - 1), pixels);  // the walk ends there

    // Implicit VR: the dictionary gives the VR.
    TIOParamsVals implicit(nullptr);
    ASSERT_FALSE(ReadBytes(LoadBytes("g8_implicit.dcm"), nullptr, 0, true, &implicit).Aborted);
    bool sawFrames = false;
    for (int i = 0; i < implicit.DICOMTags->GetCount(); ++i) {
        const TPxDICOMTag* t = implicit.DICOMTags->GetTag(i);
        if (t->Group == 0x0028 && t->Element == 0x0008) {
            sawFrames = true;
            EXPECT_EQ(std::string(t->VR, 2), "IS");
        }
    }
    EXPECT_TRUE(sawFrames);
}

// A little-endian data set written element by element (no preamble, no
// file meta group), values padded to even: elements in implicit VR (group,
// element, 32-bit length) or, after ExplicitVR(true), in explicit VR (the
// VR, then a 16-bit length, or two reserved bytes and a 32-bit length for
// the long VRs). Raw writes the implicit form whatever the mode (the item
// and delimitation tags).
class TElementWriter {
public:
    TElementWriter& ExplicitVR(bool On)
    {
        explicit_ = On;
        return *this;
    }
    TElementWriter& Add(uint16_t Group, uint16_t Element, const std::string& Value, const char* VR = "LO")
    {
        std::string v = Value;
        if (v.size() % 2)
            v.push_back(' ');
        return Header(Group, Element, VR, static_cast<uint32_t>(v.size())).Bytes(v);
    }
    TElementWriter& AddUS(uint16_t Group, uint16_t Element, uint16_t Value)
    {
        return Header(Group, Element, "US", 2).Bytes(std::string{char(Value & 0xFF), char(Value >> 8)});
    }
    TElementWriter& Header(uint16_t Group, uint16_t Element, const char* VR, uint32_t Length)
    {
        if (!explicit_)
            return Raw(Group, Element, Length);
        const std::string vr(VR, 2);
        const bool wide = vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT";
        Tag(Group, Element).Bytes(vr);
        return wide ? Bytes(std::string(2, '\0')).U32(Length) : U16(static_cast<uint16_t>(Length));
    }
    TElementWriter& Raw(uint16_t Group, uint16_t Element, uint32_t Length) { return Tag(Group, Element).U32(Length); }
    TElementWriter& Bytes(const std::string& B)
    {
        data.insert(data.end(), B.begin(), B.end());
        return *this;
    }
    std::vector<uint8_t> data;

private:
    TElementWriter& U16(uint16_t V) { return Bytes(std::string{char(V & 0xFF), char(V >> 8)}); }
    TElementWriter& U32(uint32_t V) { return U16(static_cast<uint16_t>(V)).U16(static_cast<uint16_t>(V >> 16)); }
    TElementWriter& Tag(uint16_t Group, uint16_t Element) { return U16(Group).U16(Element); }
    bool explicit_ = false;
};

// The image attributes of a file made here: samples per pixel, bits
// allocated and stored, pixel representation, planar configuration, size,
// frames, photometric interpretation, and a rescale when it is not the
// identity.
struct TLayout {
    int Samples, Allocated, Stored, Signed, Planar, Columns, Rows, Frames;
    std::string Photometric;
    double Slope = 1, Intercept = 0;
};

bool IsNativeSyntax(const std::string& Syntax)
{
    return Syntax == "1.2.840.10008.1.2" || Syntax == "1.2.840.10008.1.2.1" || Syntax == "1.2.840.10008.1.2.2";
}

// An explicit little-endian data set of the layout in the transfer syntax:
// native pixel data, or one fragment after an empty offset table.
std::vector<uint8_t> LayoutFile(const TLayout& L, const std::string& Pixels, const char* Syntax = "1.2.840.10008.1.2.1")
{
    TElementWriter w;
    w.ExplicitVR(true)
        .Add(0x0002, 0x0010, std::string(Syntax) + (std::strlen(Syntax) % 2 ? std::string(1, '\0') : ""), "UI")
        .AddUS(0x0028, 0x0002, uint16_t(L.Samples))
        .Add(0x0028, 0x0004, L.Photometric, "CS")
        .AddUS(0x0028, 0x0006, uint16_t(L.Planar))
        .Add(0x0028, 0x0008, std::to_string(L.Frames), "IS")
        .AddUS(0x0028, 0x0010, uint16_t(L.Rows))
        .AddUS(0x0028, 0x0011, uint16_t(L.Columns))
        .AddUS(0x0028, 0x0100, uint16_t(L.Allocated))
        .AddUS(0x0028, 0x0101, uint16_t(L.Stored))
        .AddUS(0x0028, 0x0103, uint16_t(L.Signed));
    if (L.Slope != 1 || L.Intercept != 0) {
        auto decimal = [](double V) {
            std::string t = std::to_string(V);
            t.erase(t.find_last_not_of('0') + 1);
            return t.back() == '.' ? t.substr(0, t.size() - 1) : t;
        };
        w.Add(0x0028, 0x1052, decimal(L.Intercept), "DS").Add(0x0028, 0x1053, decimal(L.Slope), "DS");
    }
    if (!IsNativeSyntax(Syntax)) {
        std::string fragment = Pixels;
        if (fragment.size() % 2)
            fragment.push_back('\0');
        w.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu).Raw(0xFFFE, 0xE000, 0).Raw(0xFFFE, 0xE000,
            uint32_t(fragment.size())).Bytes(fragment).Raw(0xFFFE, 0xE0DD, 0);
    } else {
        w.Header(0x7FE0, 0x0010, "OB", uint32_t(Pixels.size())).Bytes(Pixels);
    }
    return w.data;
}

// The dictionary is the standard's whole table: elements of every module,
// retired ones, the repeating overlay groups and the item tags.
TEST_F(DicomReader, DictionaryGivesTheStandardsValueRepresentations)
{
    struct TCase {
        uint16_t Group, Element;
        const char* VR;
    };
    const TCase cases[] = {
        {0x0002, 0x0010, "UI"},  // the first group
        {0x0004, 0x1200, "UL"},  // an offset
        {0x0008, 0x0000, "UL"},  // a group length
        {0x0008, 0x1048, "PN"},
        {0x0018, 0x9004, "CS"},
        {0x0028, 0x0106, "xs"},  // US or SS: the file decides
        {0x0028, 0x1200, "xs"},  // retired, US, SS or OW
        {0x0028, 0x9110, "SQ"},
        {0x0040, 0xA043, "SQ"},
        {0x0054, 0x0400, "SH"},
        {0x6000, 0x0010, "US"},
        {0x6002, 0x0010, "US"},  // a repeat of the overlay group
        {0x60FE, 0x0022, "LO"},  // the last repeat
        {0x5010, 0x0005, "US"},  // a curve group
        {0x6001, 0x0010, "xs"},  // odd: private
        {0x7FE0, 0x0010, "xs"},
        {0x0009, 0x1001, "xs"},  // private
        {0xFFFA, 0xFFFA, "SQ"},
        {0xFFFE, 0xE000, "!!"},
        {0xFFFE, 0xE0DD, "!!"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PxDICOMDictionaryVR(c.Group, c.Element), c.VR) << std::hex << c.Group << "," << c.Element;
}

// An implicit-VR file lists its elements with the dictionary's value
// representation, and a sequence of undefined length is known as one, so
// the attributes of its items do not replace the image's own.
TEST_F(DicomReader, ImplicitVRElementsTakeTheDictionarysValueRepresentation)
{
    TElementWriter w;
    w.Add(0x0008, 0x1048, "Doe^Jane")
        .Add(0x0018, 0x9004, "RESEARCH")
        .AddUS(0x0028, 0x0002, 1)
        .Add(0x0028, 0x0004, "MONOCHROME2")
        .AddUS(0x0028, 0x0010, 2)
        .AddUS(0x0028, 0x0011, 3)
        .Raw(0x0028, 0x9110, 0xFFFFFFFFu)  // pixel measures, undefined length
        .Raw(0xFFFE, 0xE000, 0xFFFFFFFFu)
        .AddUS(0x0028, 0x0010, 40)
        .AddUS(0x0028, 0x0011, 50)
        .Raw(0xFFFE, 0xE00D, 0)
        .Raw(0xFFFE, 0xE0DD, 0)
        .AddUS(0x0028, 0x0100, 8)
        .AddUS(0x0028, 0x0101, 8)
        .AddUS(0x6002, 0x0010, 2)
        .Add(0x0054, 0x0400, "IMG1")
        .Raw(0x7FE0, 0x0010, 6)
        .Bytes(std::string("\x00\x10\x20\x30\x40\x50", 6));
    TIOParamsVals params(nullptr);
    TPxBitmap b;
    ASSERT_FALSE(ReadBytes(w.data, &b, 0, false, &params).Aborted);
    EXPECT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(b.GetHeight(), 2);
    EXPECT_EQ(b.GetScanline(1)[2], 0x50);

    const TPxDICOMTags& tags = *params.DICOMTags;
    auto vrOf = [&](uint16_t g, uint16_t e) {
        for (int i = 0; i < tags.GetCount(); ++i)
            if (tags.GetTag(i)->Group == g && tags.GetTag(i)->Element == e)
                return std::string(tags.GetTag(i)->VR, 2);
        return std::string("none");
    };
    EXPECT_EQ(vrOf(0x0008, 0x1048), "PN");
    EXPECT_EQ(vrOf(0x0018, 0x9004), "CS");
    EXPECT_EQ(vrOf(0x0028, 0x9110), "SQ");
    EXPECT_EQ(vrOf(0x6002, 0x0010), "US");
    EXPECT_EQ(vrOf(0x0054, 0x0400), "SH");
    EXPECT_EQ(vrOf(0xFFFE, 0xE000), "!!");
}

// An icon image (4 x 5, its own pixel data) in a sequence of undefined
// length after the main image's attributes: whether the sequence is an
// explicit SQ, written as UN (its items in implicit VR), a private one the
// dictionary does not know, in explicit or implicit VR, or a private one
// nested in the icon sequence before the icon's elements, the image is the
// main one (3 x 2) with its own pixels.
TEST_F(DicomReader, SequencesOfEveryFormLeaveTheImageItsOwn)
{
    constexpr uint32_t undefined = 0xFFFFFFFFu;
    struct TCase {
        const char* Name;
        bool Explicit;             // the data set's elements in explicit VR
        uint16_t Group, Element;   // the sequence that holds the icon (or, nested, lies before it)
        const char* VR;            // written in explicit VR
        bool Nested;
    };
    const TCase cases[] = {
        {"icon sequence as SQ", true, 0x0088, 0x0200, "SQ", false},
        {"icon sequence as UN", true, 0x0088, 0x0200, "UN", false},
        {"private sequence as UN", true, 0x0009, 0x1010, "UN", false},
        {"private sequence in implicit VR", false, 0x0009, 0x1010, "UN", false},
        {"private UN sequence inside the icon sequence", true, 0x0009, 0x1010, "UN", true},
        {"private sequence inside the icon sequence in implicit VR", false, 0x0009, 0x1010, "UN", true},
    };
    const std::string pixels("\x00\x10\x20\x30\x40\x50", 6);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TElementWriter w;
        w.ExplicitVR(c.Explicit)
            .AddUS(0x0028, 0x0002, 1)
            .Add(0x0028, 0x0004, "MONOCHROME2", "CS")
            .AddUS(0x0028, 0x0010, 2)
            .AddUS(0x0028, 0x0011, 3)
            .AddUS(0x0028, 0x0100, 8)
            .AddUS(0x0028, 0x0101, 8);
        // The items of a sequence written as UN are in implicit VR.
        const bool itemsExplicit = c.Explicit && std::string(c.VR) == "SQ";
        auto icon = [&] {
            w.AddUS(0x0028, 0x0010, 4).AddUS(0x0028, 0x0011, 5).Header(0x7FE0, 0x0010, "OB", 20).Bytes(std::string(20, '\xEE'));
        };
        if (c.Nested) {
            w.Header(0x0088, 0x0200, "SQ", undefined).Raw(0xFFFE, 0xE000, undefined);
            w.Header(c.Group, c.Element, c.VR, undefined).ExplicitVR(false).Raw(0xFFFE, 0xE000, undefined);
            w.AddUS(0x0028, 0x0010, 9).Raw(0xFFFE, 0xE00D, 0).Raw(0xFFFE, 0xE0DD, 0).ExplicitVR(c.Explicit);
        } else {
            w.Header(c.Group, c.Element, c.VR, undefined).ExplicitVR(itemsExplicit).Raw(0xFFFE, 0xE000, undefined);
        }
        icon();
        w.Raw(0xFFFE, 0xE00D, 0).Raw(0xFFFE, 0xE0DD, 0).ExplicitVR(c.Explicit);
        w.Header(0x7FE0, 0x0010, "OB", 6).Bytes(pixels);

        TPxBitmap b;
        const TReadResult r = ReadBytes(w.data, &b);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(r.Width, 3);
        EXPECT_EQ(r.Height, 2);
        if (b.GetPixelFormat() != px8g || b.GetWidth() != 3 || b.GetHeight() != 2) {
            ADD_FAILURE() << "the image is " << b.GetWidth() << " x " << b.GetHeight();
            continue;
        }
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(b.GetPixelGray8(x, y), static_cast<uint8_t>(pixels[size_t(3 * y + x)])) << x << "," << y;
    }
}

// An item outside every sequence, holding an icon's attributes and pixels
// (4 x 5), before or after the main image's attributes: it is skipped as
// the contents of a sequence are, in either VR and with either kind of
// length, also when a sequence inside it has items of its own; the image is
// the main one (3 x 2). An item the data end inside leaves no image.
TEST_F(DicomReader, ItemsOutsideSequencesAreSkipped)
{
    constexpr uint32_t undefined = 0xFFFFFFFFu;
    const std::string pixels("\x00\x10\x20\x30\x40\x50", 6);
    auto main = [](TElementWriter& w) {
        w.AddUS(0x0028, 0x0002, 1)
            .Add(0x0028, 0x0004, "MONOCHROME2", "CS")
            .AddUS(0x0028, 0x0010, 2)
            .AddUS(0x0028, 0x0011, 3)
            .AddUS(0x0028, 0x0100, 8)
            .AddUS(0x0028, 0x0101, 8);
    };
    // The icon's elements as the bytes of one explicit- or implicit-VR run.
    auto icon = [](bool Explicit, bool NestedSequence) {
        TElementWriter w;
        w.ExplicitVR(Explicit);
        if (NestedSequence)
            w.Header(0x0008, 0x1140, "SQ", undefined).Raw(0xFFFE, 0xE000, undefined).Add(0x0008, 0x1150, "1.2.3", "UI")
                .Raw(0xFFFE, 0xE00D, 0).Raw(0xFFFE, 0xE0DD, 0);
        w.AddUS(0x0028, 0x0010, 4).AddUS(0x0028, 0x0011, 5).AddUS(0x0028, 0x0100, 8).AddUS(0x0028, 0x0101, 8);
        w.Header(0x7FE0, 0x0010, "OB", 20).Bytes(std::string(20, '\xEE'));
        return std::string(w.data.begin(), w.data.end());
    };
    struct TCase {
        const char* Name;
        bool Explicit;
        bool Before;          // the item stands before the main attributes
        bool DefinedLength;   // else undefined, closed by its delimiter
        bool NestedSequence;  // a sequence with an item inside the stray item
        bool Closed;          // the item's delimiter is there
    };
    const TCase cases[] = {
        {"undefined length, after, explicit VR", true, false, false, false, true},
        {"undefined length, before, explicit VR", true, true, false, false, true},
        {"undefined length, after, implicit VR", false, false, false, false, true},
        {"undefined length, holding a sequence", true, false, false, true, true},
        {"defined length, after", true, false, true, false, true},
        {"defined length, before, implicit VR", false, true, true, false, true},
        {"never closed", true, false, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TElementWriter w;
        w.ExplicitVR(c.Explicit);
        if (!c.Before)
            main(w);
        const std::string inner = icon(c.Explicit, c.NestedSequence);
        w.Raw(0xFFFE, 0xE000, c.DefinedLength ? static_cast<uint32_t>(inner.size()) : undefined).Bytes(inner);
        if (!c.DefinedLength && c.Closed)
            w.Raw(0xFFFE, 0xE00D, 0);
        if (c.Before)
            main(w);
        w.Header(0x7FE0, 0x0010, "OB", 6).Bytes(pixels);

        TPxBitmap b;
        const TReadResult r = ReadBytes(w.data, &b);
        if (!c.Closed) {
            EXPECT_TRUE(r.Aborted);
            EXPECT_EQ(r.Reason, TPxReadFailure::Truncated);
            EXPECT_EQ(b.GetWidth(), 0);
            continue;
        }
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::None);
        ASSERT_EQ(b.GetPixelFormat(), px8g);
        ASSERT_EQ(b.GetWidth(), 3);
        ASSERT_EQ(b.GetHeight(), 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(b.GetPixelGray8(x, y), static_cast<uint8_t>(pixels[size_t(3 * y + x)])) << x << "," << y;
    }
}

// A megabyte of stray items, each inside the one before, is walked in about
// the time of as many stray items each closed at once (within ten times,
// the quickest of three tries, a busy machine's pauses aside); the data end
// inside them, cut short, while the closed ones leave the image.
TEST_F(DicomReader, NestedStrayItemsAreWalkedInLinearTime)
{
    constexpr uint32_t undefined = 0xFFFFFFFFu;
    constexpr int items = 1 << 17;  // of 8 bytes
    auto file = [&](bool Nested) {
        TElementWriter w;
        w.AddUS(0x0028, 0x0002, 1).AddUS(0x0028, 0x0010, 1).AddUS(0x0028, 0x0011, 2).AddUS(0x0028, 0x0100, 8);
        for (int k = 0; k < items; ++k) {
            if (Nested || k % 2 == 0)
                w.Raw(0xFFFE, 0xE000, undefined);
            else
                w.Raw(0xFFFE, 0xE00D, 0);
        }
        w.Raw(0x7FE0, 0x0010, 2).Bytes(std::string("\x10\x20", 2));
        return w.data;
    };
    auto timed = [](const std::vector<uint8_t>& Bytes, TReadResult& Result) {
        TPxBitmap b;
        const auto start = std::chrono::steady_clock::now();
        Result = ReadBytes(Bytes, &b);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const std::vector<uint8_t> closed = file(false), nested = file(true);
    TReadResult sound, hostile;
    const double control = timed(closed, sound);
    EXPECT_FALSE(sound.Aborted);
    EXPECT_EQ(sound.Width, 2);
    double quickest = timed(nested, hostile);
    EXPECT_TRUE(hostile.Aborted);
    EXPECT_EQ(hostile.Reason, TPxReadFailure::Truncated);
    for (int again = 0; again < 2 && quickest >= 10 * control; ++again)
        quickest = std::min(quickest, timed(nested, hostile));
    EXPECT_LT(quickest, 10 * control) << "the closed items took " << control << " s";
}

// Native pixel data in every layout the reader takes, generated: bit-packed
// frames (two of 5 x 3, the second starting inside a byte), 4:2:2 and full
// YBR colour, signed 8-bit samples, 12 bits stored in 16 with other bits
// above them, palette colour; and layouts it does not decode, native or
// coded, each refused as unsupported, never read as 8-bit samples and
// called cut short or damaged.
TEST_F(DicomReader, NativeLayoutsAreDecodedOrRefusedAsUnsupported)
{
    // The colours of full-range Y, Cb, Cr.
    auto rgb = [](int Y, int Cb, int Cr) {
        auto c = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
        return std::array<int, 3>{c(Y + 1.402 * (Cr - 128)), c(Y - 0.344136 * (Cb - 128) - 0.714136 * (Cr - 128)),
                                  c(Y + 1.772 * (Cb - 128))};
    };

    // Two 5 x 3 frames of one bit per pixel, from the lowest bit: frame 1
    // starts at bit 15. Its pixel (x, y) is on where (x + 2y) % 3 == 0.
    std::string bits(4, '\0');
    auto on = [](int f, int x, int y) { return f == 0 ? (x + y) % 2 == 0 : (x + 2 * y) % 3 == 0; };
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                if (on(f, x, y)) {
                    const int bit = 15 * f + 5 * y + x;
                    bits[size_t(bit / 8)] = char(bits[size_t(bit / 8)] | (1 << (bit % 8)));
                }
    for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
        SCOPED_TRACE(photometric);
        TPxBitmap b;
        const TReadResult r = ReadBytes(LayoutFile({1, 1, 1, 0, 0, 5, 3, 2, photometric}, bits), &b, 1);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::None);
        ASSERT_EQ(b.GetPixelFormat(), px1g);
        ASSERT_EQ(b.GetWidth(), 5);
        ASSERT_EQ(b.GetHeight(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(b.GetPixelAsRGB(x, y).g == 255, on(1, x, y) != (std::string(photometric) == "MONOCHROME1"))
                    << x << "," << y;
    }

    // Colour: two pixel pairs of 4:2:2 (Y1 Y2 Cb Cr), and the same colours
    // as full YBR, interleaved and in planes.
    const int ycc[4][3] = {{76, 85, 255}, {150, 44, 21}, {29, 255, 107}, {200, 128, 128}};
    const std::string ybr422 = {char(76), char(90), char(85), char(255), char(150), char(29), char(44), char(21)};
    {
        TPxBitmap b;
        const TReadResult r = ReadBytes(LayoutFile({3, 8, 8, 0, 0, 4, 1, 1, "YBR_FULL_422"}, ybr422), &b);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::None);
        ASSERT_EQ(b.GetPixelFormat(), px24RGB);
        ASSERT_EQ(b.GetWidth(), 4);
        const int y[4] = {76, 90, 150, 29}, cb[4] = {85, 85, 44, 44}, cr[4] = {255, 255, 21, 21};
        for (int x = 0; x < 4; ++x) {
            const std::array<int, 3> e = rgb(y[x], cb[x], cr[x]);
            const TPxRGB p = b.GetPixelRGB(x, 0);
            EXPECT_NEAR(p.r, e[0], 1) << x;
            EXPECT_NEAR(p.g, e[1], 1) << x;
            EXPECT_NEAR(p.b, e[2], 1) << x;
        }
    }
    std::string interleaved, planes;
    for (const auto& p : ycc)
        for (int k = 0; k < 3; ++k)
            interleaved.push_back(char(p[k]));
    for (int k = 0; k < 3; ++k)
        for (const auto& p : ycc)
            planes.push_back(char(p[k]));
    for (const auto& [planar, data] : {std::pair{0, interleaved}, std::pair{1, planes}}) {
        SCOPED_TRACE(planar ? "YBR_FULL in planes" : "YBR_FULL interleaved");
        TPxBitmap b;
        const TReadResult r = ReadBytes(LayoutFile({3, 8, 8, 0, planar, 2, 2, 1, "YBR_FULL"}, data), &b);
        ASSERT_FALSE(r.Aborted);
        ASSERT_EQ(b.GetPixelFormat(), px24RGB);
        for (int i = 0; i < 4; ++i) {
            const std::array<int, 3> e = rgb(ycc[i][0], ycc[i][1], ycc[i][2]);
            const TPxRGB p = b.GetPixelRGB(i % 2, i / 2);
            EXPECT_NEAR(p.r, e[0], 1) << i;
            EXPECT_NEAR(p.g, e[1], 1) << i;
            EXPECT_NEAR(p.b, e[2], 1) << i;
        }
    }

    // Signed 8-bit samples: -128 the darkest, 127 the brightest, 0 between.
    {
        TPxBitmap b;
        ASSERT_FALSE(ReadBytes(LayoutFile({1, 8, 8, 1, 0, 3, 1, 1, "MONOCHROME2"}, std::string("\x80\x00\x7F", 3)), &b).Aborted);
        ASSERT_EQ(b.GetPixelFormat(), px8g);
        EXPECT_EQ(b.GetPixelGray8(0, 0), 0);
        EXPECT_EQ(b.GetPixelGray8(1, 0), 128);
        EXPECT_EQ(b.GetPixelGray8(2, 0), 255);
    }
    // 12 bits stored in 16, signed, with other bits above them (an overlay
    // plane, a sign not carried up): -2048, -1, 0 and 2047 in order.
    {
        TPxBitmap b;
        const std::string words("\x00\x88\xFF\x0F\x00\xF0\xFF\x07", 8);
        ASSERT_FALSE(ReadBytes(LayoutFile({1, 16, 12, 1, 0, 4, 1, 1, "MONOCHROME2"}, words), &b).Aborted);
        ASSERT_EQ(b.GetPixelFormat(), px16g);
        EXPECT_EQ(b.GetPixelGray16(0, 0), 0);
        EXPECT_EQ(b.GetPixelGray16(1, 0), Stretch(2047, 0, 4095, 65535));
        EXPECT_EQ(b.GetPixelGray16(2, 0), Stretch(2048, 0, 4095, 65535));
        EXPECT_EQ(b.GetPixelGray16(3, 0), 65535);
    }

    // Palette colour: indices looked up in the three tables, whether their
    // entries are 16 bits (the high byte taken), 8 bits packed two to a word
    // or 8 bits one to a word; an index below the first mapped value takes
    // the first entry, one past the last the last.
    {
        struct TPalette {
            const char* Name;
            int Allocated;
            uint16_t First, Bits;
            int Bytes;  // per entry in the data
        };
        const TPalette palettes[] = {
            {"16-bit entries", 8, 5, 16, 2},
            {"8-bit entries, packed", 8, 10, 8, 1},
            {"8-bit entries, one to a word", 16, 300, 8, 2},
        };
        const int red[4] = {0, 255, 30, 200}, green[4] = {0, 128, 60, 100}, blue[4] = {0, 10, 90, 0};
        for (const TPalette& c : palettes) {
            SCOPED_TRACE(c.Name);
            TElementWriter w;
            w.ExplicitVR(true)
                .Add(0x0002, 0x0010, std::string("1.2.840.10008.1.2.1") + '\0', "UI")
                .AddUS(0x0028, 0x0002, 1)
                .Add(0x0028, 0x0004, "PALETTE COLOR", "CS")
                .AddUS(0x0028, 0x0010, 1)
                .AddUS(0x0028, 0x0011, 6)
                .AddUS(0x0028, 0x0100, uint16_t(c.Allocated))
                .AddUS(0x0028, 0x0101, uint16_t(c.Allocated));
            for (uint16_t e : {0x1101, 0x1102, 0x1103}) {
                const std::string d = {4, 0, char(c.First & 0xFF), char(c.First >> 8), char(c.Bits), 0};
                w.Header(0x0028, e, "US", 6).Bytes(d);
            }
            for (const int* t : {red, green, blue}) {
                std::string d;
                for (int k = 0; k < 4; ++k) {
                    if (c.Bits == 16)
                        d += {char(0x5A), char(t[k])};  // the high byte counts
                    else if (c.Bytes == 2)
                        d += {char(t[k]), '\0'};
                    else
                        d += char(t[k]);
                }
                w.Header(0x0028, uint16_t(0x1201 + (t == red ? 0 : t == green ? 1 : 2)), "OW", uint32_t(d.size()))
                    .Bytes(d);
            }
            // Indices: below the first value, the four entries, past the last.
            const int indices[6] = {c.First - 1, c.First, c.First + 1, c.First + 2, c.First + 3, c.First + 9};
            const int expected[6] = {0, 0, 1, 2, 3, 3};
            std::string pixels;
            for (int i : indices) {
                pixels.push_back(char(i & 0xFF));
                if (c.Allocated == 16)
                    pixels.push_back(char(i >> 8));
            }
            w.Header(0x7FE0, 0x0010, "OB", uint32_t(pixels.size())).Bytes(pixels);
            TPxBitmap b;
            const TReadResult r = ReadBytes(w.data, &b);
            ASSERT_FALSE(r.Aborted);
            ASSERT_EQ(b.GetPixelFormat(), px24RGB);
            for (int x = 0; x < 6; ++x) {
                const TPxRGB p = b.GetPixelRGB(x, 0);
                const int k = expected[x];
                EXPECT_EQ(p.r, red[k]) << x;
                EXPECT_EQ(p.g, green[k]) << x;
                EXPECT_EQ(p.b, blue[k]) << x;
            }
        }
    }

    struct TRefused {
        const char* Name;
        TLayout Layout;
        const char* Syntax;
    };
    const char* const native = "1.2.840.10008.1.2.1";
    const char* const rle = "1.2.840.10008.1.2.5";
    const char* const lossless = "1.2.840.10008.1.2.4.70";
    const TRefused refused[] = {
        {"12 bits allocated (packed)", {1, 12, 12, 0, 0, 4, 2, 1, "MONOCHROME2"}, native},
        {"32 bits allocated", {1, 32, 32, 0, 0, 4, 2, 1, "MONOCHROME2"}, native},
        {"stored beyond allocated", {1, 8, 12, 0, 0, 4, 2, 1, "MONOCHROME2"}, native},
        {"two samples", {2, 8, 8, 0, 0, 4, 2, 1, "MONOCHROME2"}, native},
        {"16-bit colour", {3, 16, 16, 0, 0, 4, 2, 1, "RGB"}, native},
        {"partial-range 4:2:2", {3, 8, 8, 0, 0, 4, 2, 1, "YBR_PARTIAL_422"}, native},
        {"4:2:2 in planes", {3, 8, 8, 0, 1, 4, 2, 1, "YBR_FULL_422"}, native},
        {"4:2:2 of an odd width", {3, 8, 8, 0, 0, 3, 2, 1, "YBR_FULL_422"}, native},
        {"one bit per pixel, run-length coded", {1, 1, 1, 0, 0, 8, 8, 1, "MONOCHROME2"}, "1.2.840.10008.1.2.5"},
        {"4:2:2, run-length coded", {3, 8, 8, 0, 0, 4, 2, 1, "YBR_FULL_422"}, "1.2.840.10008.1.2.5"},
        {"palette colour without tables", {1, 8, 8, 0, 0, 4, 2, 1, "PALETTE COLOR"}, native},
        // The same in coded frames: what their decoders do not deliver is
        // no damage.
        {"two samples, run-length coded", {2, 8, 8, 0, 0, 4, 2, 1, "MONOCHROME2"}, rle},
        {"16-bit colour, run-length coded", {3, 16, 16, 0, 1, 4, 2, 1, "RGB"}, rle},
        {"32 bits allocated, run-length coded", {1, 32, 32, 0, 0, 4, 2, 1, "MONOCHROME2"}, rle},
        {"two samples, lossless JPEG", {2, 8, 8, 0, 0, 4, 2, 1, "MONOCHROME2"}, lossless},
        {"12-bit colour, lossless JPEG", {3, 16, 12, 0, 0, 4, 2, 1, "RGB"}, lossless},
        {"32 bits stored, lossless JPEG", {1, 32, 32, 0, 0, 4, 2, 1, "MONOCHROME2"}, lossless},
        {"two samples, JPEG baseline", {2, 8, 8, 0, 0, 4, 2, 1, "MONOCHROME2"}, "1.2.840.10008.1.2.4.50"},
        {"no decoder for the code", {1, 8, 8, 0, 0, 4, 2, 1, "MONOCHROME2"}, "1.2.840.10008.1.2.4.100"},
    };
    for (const TRefused& c : refused) {
        SCOPED_TRACE(c.Name);
        TPxBitmap b;
        const TReadResult r = ReadBytes(LayoutFile(c.Layout, std::string(256, '\x11'), c.Syntax), &b);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::Unsupported);
    }
}

// Native layouts of a collection no one here wrote: a segmentation of one
// bit per pixel (a single liver, and as many pixels on as the data hold set
// bits) and a 4:2:2 colour image of ten bands, the
// collection's test pattern.
TEST_F(DicomReader, NativeLayoutsOfACollection)
{
    const std::vector<uint8_t> liver = LoadBytes("seg_liver_1bit.dcm");
    TPxBitmap b;
    TReadResult r = ReadBytes(liver, &b);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Reason, TPxReadFailure::None);
    ASSERT_EQ(b.GetPixelFormat(), px1g);
    ASSERT_EQ(b.GetWidth(), 512);
    ASSERT_EQ(b.GetHeight(), 512);
    int setBits = 0;
    for (size_t i = liver.size() - 512 * 512 / 8; i < liver.size(); ++i)
        setBits += std::popcount(liver[i]);
    int on = 0, runs = 0, rowsOn = 0;
    for (int y = 0; y < 512; ++y) {
        int crossings = 0;
        bool was = false;
        for (int x = 0; x < 512; ++x) {
            const bool is = b.GetPixelAsRGB(x, y).g == 255;
            on += is;
            crossings += is && !was;
            was = is;
        }
        runs += crossings;
        rowsOn += crossings > 0;
    }
    EXPECT_GT(setBits, 1000);
    EXPECT_EQ(on, setBits);
    // Its ragged edge aside, a row crosses the liver once (the bits read
    // from the highest first cross it three times a row).
    EXPECT_GT(rowsOn, 100);
    EXPECT_LE(runs, rowsOn * 3 / 2);

    TPxBitmap colour;
    r = ReadBytes(LoadBytes("sc_ybr_full_422.dcm"), &colour);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Reason, TPxReadFailure::None);
    ASSERT_EQ(colour.GetPixelFormat(), px24RGB);
    ASSERT_EQ(colour.GetWidth(), 100);
    ASSERT_EQ(colour.GetHeight(), 100);
    const int bands[10][3] = {{255, 0, 0},   {255, 128, 128}, {0, 255, 0},    {128, 255, 128}, {0, 0, 255},
                              {128, 128, 255}, {0, 0, 0},     {64, 64, 64},   {192, 192, 192}, {255, 255, 255}};
    for (int k = 0; k < 10; ++k)
        for (int x : {10, 50, 89}) {
            const TPxRGB p = colour.GetPixelRGB(x, 10 * k + 5);
            EXPECT_NEAR(p.r, bands[k][0], 6) << "band " << k << " at " << x;
            EXPECT_NEAR(p.g, bands[k][1], 6) << "band " << k << " at " << x;
            EXPECT_NEAR(p.b, bands[k][2], 6) << "band " << k << " at " << x;
        }
}

TEST_F(DicomReader, DetectionAndFrameCounting)
{
    std::vector<uint8_t> withPreamble = LoadBytes("g8_implicit.dcm");
    std::vector<uint8_t> without = LoadBytes("g8_nopreamble.dcm");
    TPxMemStream a(withPreamble.data(), static_cast<int64_t>(withPreamble.size()));
    TPxMemStream b(without.data(), static_cast<int64_t>(without.size()));
    EXPECT_TRUE(PxIsDICOM(a));
    EXPECT_FALSE(PxIsDICOM(b));

    // The counter restores the position it started at (data at offset 7).
    std::vector<uint8_t> shifted(7, 0xAA);
    shifted.insert(shifted.end(), withPreamble.begin(), withPreamble.end());
    TPxMemStream s(shifted.data(), static_cast<int64_t>(shifted.size()));
    s.SetPosition(7);
    EXPECT_EQ(PxCountDICOMFrames(&s), 3);
    EXPECT_EQ(s.GetPosition(), 7);
    EXPECT_EQ(PxCountDICOMFrames(&b), 3);
    EXPECT_EQ(PxCountDICOMFramesInFile(FixturePath("g16_le.dcm")), 1);

    // The number of frames is a trimmed decimal text: " 12 " counts 12.
    std::vector<uint8_t> twelve = withPreamble;
    const char* three = "3 ";  // IS values are padded to an even length
    auto at = std::search(twelve.begin(), twelve.end(), three, three + 2);
    ASSERT_NE(at, twelve.end());
    std::memcpy(&*at, "12", 2);
    TPxMemStream t(twelve.data(), static_cast<int64_t>(twelve.size()));
    EXPECT_EQ(PxCountDICOMFrames(&t), 12);
}

TEST_F(DicomReader, RunLengthSegments)
{
    struct TCase {
        std::vector<uint8_t> In;
        int64_t Count;
        std::vector<uint8_t> Out;
    };
    const TCase cases[] = {
        {{2, 'a', 'b', 'c', 0xFE, 'x', 0x80, 0, 'z'}, 7, {'a', 'b', 'c', 'x', 'x', 'x', 'z'}},
        {{0x81, 7}, 5, {7, 7, 7, 7, 7}},       // a run longer than the output is cut
        {{4, 1, 2, 3, 4, 5}, 3, {1, 2, 3}},    // so is a literal
        {{3, 1, 2}, 4, {1, 2, 0, 0}},          // the data end early
        {{0xFF}, 2, {0, 0}},                   // a repeat without its byte
    };
    for (const TCase& c : cases) {
        TPxMemStream in(c.In.data(), static_cast<int64_t>(c.In.size()));
        std::vector<uint8_t> out(static_cast<size_t>(c.Count) + 4, 0);
        DICOMUnpackRLE(&in, out.data(), c.Count);
        std::vector<uint8_t> expected = c.Out;
        expected.resize(out.size(), 0);  // nothing written beyond the count
        EXPECT_EQ(out, expected);
    }
}

TEST_F(DicomReader, DamagedInputFailsCleanly)
{
    const std::vector<uint8_t> g16 = LoadBytes("g16_le.dcm");
    const std::vector<uint8_t> g8 = LoadBytes("g8_implicit.dcm");
    const std::vector<uint8_t> rle = LoadBytes("g16_rle.dcm");
    const std::vector<uint8_t> lossless = LoadBytes("g8_lossless_sv1.dcm");
    auto patched = [](std::vector<uint8_t> d, const std::vector<uint8_t>& find, const std::vector<uint8_t>& with,
                      int skip = 0) {
        auto at = std::search(d.begin(), d.end(), find.begin(), find.end());
        if (at != d.end())
            std::copy(with.begin(), with.end(), at + skip);
        return d;
    };
    // Lossless JPEG: the start-of-scan marker, the predictor byte after it.
    const std::vector<uint8_t> sos = {0xFF, 0xDA};
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Data;
    };
    const TCase cases[] = {
        {"empty", {}},
        {"no pixel data", std::vector<uint8_t>(g16.begin(), g16.begin() + 200)},
        {"rows beyond the data", patched(g8, {0x28, 0, 0x10, 0, 2, 0, 0, 0, 6, 0}, {0xFF, 0xFF}, 8)},
        {"run-length segment offsets wild",
         patched(rle, {0xFE, 0xFF, 0x00, 0xE0}, {0xFF, 0xFF, 0xFF, 0x7F}, 12 + 8)},
        {"lossless predictor 9", patched(lossless, sos, {9}, 2 + 2 + 1 + 2)},
        {"lossless data end at once", patched(lossless, sos, {0xFF, 0xD9}, 2 + 8)},
        {"element longer than the file", patched(g16, {0x28, 0, 0x52, 0x10, 'D', 'S'}, {0xFF, 0x7F}, 6)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPxBitmap b;
        EXPECT_TRUE(ReadBytes(c.Data, &b).Aborted);
    }
    // A garbage stream that happens to parse as elements never crashes.
    std::vector<uint8_t> noise(3000);
    uint32_t seed = 12345;
    for (uint8_t& v : noise) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    for (size_t cut : {size_t(3000), size_t(700), size_t(131)}) {
        TPxBitmap b;
        ReadBytes(std::vector<uint8_t>(noise.begin(), noise.begin() + cut), &b);
    }
}

// Files cut short: a native frame keeps the rows before the cut, black
// after it (in colour too, whatever black is in the file's colour model or
// palette), with the warning Truncated; a cut before its first row is
// whole, in the elements before the pixel data, or a frame far beyond the
// data fails as cut short; run-length segments cut short give what they
// hold with the warning.
// g8_implicit.dcm: three MONOCHROME1 frames of 10 x 6, the pixel data
// element at 518, the samples from 526.
TEST_F(DicomReader, CutFilesKeepTheirRowsOrFailAsCutShort)
{
    const std::vector<uint8_t> g8 = LoadBytes("g8_implicit.dcm");
    ASSERT_EQ(g8.size(), 526u + 3 * 60);
    auto prefix = [](const std::vector<uint8_t>& Bytes, size_t Size) {
        return std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(Size));
    };
    {
        TPxBitmap b;
        const TReadResult r = ReadBytes(prefix(g8, 526 + 2 * 10 + 3), &b);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::Truncated);
        ASSERT_EQ(b.GetHeight(), 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(b.GetPixelGray8(x, y), y < 2 ? 255 - G8Sample(0, x, y) : 0) << x << "," << y;
    }
    for (const auto& [name, bytes] : {std::make_pair("in the first row", prefix(g8, 526 + 9)),
                                      std::make_pair("in the elements", prefix(g8, 200))}) {
        SCOPED_TRACE(name);
        TPxBitmap b;
        const TReadResult r = ReadBytes(bytes, &b);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::Truncated);
    }
    // The last of 2^31 - 1 frames of 16384 x 16385 samples of 16 bits lies
    // far beyond the 64 MB of data: its place in bits passes 2^63.
    {
        TElementWriter w;
        w.ExplicitVR(true)
            .Add(0x0002, 0x0010, std::string("1.2.840.10008.1.2.1") + '\0', "UI")
            .AddUS(0x0028, 0x0002, 1)
            .Add(0x0028, 0x0004, "MONOCHROME2", "CS")
            .Add(0x0028, 0x0008, "2147483647", "IS")
            .AddUS(0x0028, 0x0010, 16385)
            .AddUS(0x0028, 0x0011, 16384)
            .AddUS(0x0028, 0x0100, 16)
            .AddUS(0x0028, 0x0101, 8)
            .Header(0x7FE0, 0x0010, "OW", 0xFFFFFFF0u);
        TZeroTailStream stream(w.data, int64_t{1} << 26);
        TPxBitmap b;
        const TReadResult r = ReadStream(stream, &b, 0x7FFFFFFE);
        EXPECT_EQ(r.ImageIndex, 0x7FFFFFFE);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::Truncated);
        EXPECT_TRUE(b.IsEmpty());
    }
    const std::vector<uint8_t> rle = LoadBytes("g16_rle.dcm");
    {
        TPxBitmap b;
        const TReadResult r = ReadBytes(prefix(rle, rle.size() - 40), &b);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::Truncated);
    }

    // Colour of 2 x 3 pixels cut in its second row. Palette entries
    // (16 bits, the high byte counts): index 0 dark orange, 1 the first
    // row's colour.
    struct TColourCut {
        const char* Photometric;
        int Samples;
        std::string Row;
        std::array<int, 3> First;  // red, green, blue
    };
    const TColourCut colourCuts[] = {
        {"RGB", 3, {10, 20, 30, 10, 20, 30}, {10, 20, 30}},
        {"YBR_FULL", 3, {char(128), char(128), char(128), char(128), char(128), char(128)}, {128, 128, 128}},
        {"PALETTE COLOR", 1, {1, 1}, {10, 20, 30}},
    };
    for (const TColourCut& c : colourCuts) {
        SCOPED_TRACE(c.Photometric);
        TElementWriter w;
        w.ExplicitVR(true)
            .Add(0x0002, 0x0010, std::string("1.2.840.10008.1.2.1") + '\0', "UI")
            .AddUS(0x0028, 0x0002, uint16_t(c.Samples))
            .Add(0x0028, 0x0004, c.Photometric, "CS")
            .AddUS(0x0028, 0x0010, 3)
            .AddUS(0x0028, 0x0011, 2)
            .AddUS(0x0028, 0x0100, 8)
            .AddUS(0x0028, 0x0101, 8);
        if (c.Samples == 1) {
            for (uint16_t e : {0x1101, 0x1102, 0x1103})
                w.Header(0x0028, e, "US", 6).Bytes(std::string{2, 0, 0, 0, 16, 0});
            const std::string tables[3] = {{0, char(200), 0, 10}, {0, 100, 0, 20}, {0, 50, 0, 30}};
            for (int k = 0; k < 3; ++k)
                w.Header(0x0028, uint16_t(0x1201 + k), "OW", 4).Bytes(tables[k]);
        }
        w.Header(0x7FE0, 0x0010, "OB", uint32_t(3 * c.Row.size())).Bytes(c.Row + c.Row.substr(0, 1));
        TPxBitmap b;
        const TReadResult r = ReadBytes(w.data, &b);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::Truncated);
        ASSERT_EQ(b.GetPixelFormat(), px24RGB);
        ASSERT_EQ(b.GetHeight(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x) {
                const TPxRGB p = b.GetPixelRGB(x, y);
                const std::array<int, 3> e = y == 0 ? c.First : std::array<int, 3>{0, 0, 0};
                EXPECT_NEAR(p.r, e[0], 1) << x << "," << y;
                EXPECT_NEAR(p.g, e[1], 1) << x << "," << y;
                EXPECT_NEAR(p.b, e[2], 1) << x << "," << y;
            }
    }
}

TEST_F(DicomReader, SystemBitmapReceivesColour)
{
    // A 16-bit grey image cannot live in a system bitmap: it arrives as
    // px24RGB grey.
    TPxBitmap b;
    b.SetLocation(pxTBitmap);
    ASSERT_TRUE(b.Allocate(2, 2, px24RGB));
    ASSERT_EQ(b.GetLocation(), pxTBitmap);
    ASSERT_FALSE(ReadBytes(LoadBytes("g16_le.dcm"), &b).Aborted);
    ASSERT_EQ(b.GetPixelFormat(), px24RGB);
    ASSERT_EQ(b.GetWidth(), 16);
    const TPxRGB first = b.GetPixelRGB(0, 0), last = b.GetPixelRGB(6, 5);
    EXPECT_EQ(first.r, 0);
    EXPECT_TRUE(last.r == last.g && last.g == last.b);
    EXPECT_GT(last.r, 0);
}

TEST_F(DicomReader, LoadsThroughTheIOObject)
{
    if (!PxFormatRegistryExists())
        PxBuildFormatRegistry();
    PxInstallDICOMFormat();
    TImgIO io(nullptr);
    io.LoadFromFile(FixturePath("rgb_icon.dcm"));
    ASSERT_FALSE(io.AbortFlag);
    EXPECT_EQ(io.FileParams->FileFormat, ffDICOM);
    TPxBitmap* image = io.GetCurrentBitmap();
    ASSERT_EQ(image->GetWidth(), 8);
    EXPECT_TRUE(image->GetPixelRGB(3, 2) == RgbSample(3, 2));
    EXPECT_EQ(PxCountFileFrames(FixturePath("g8_implicit.dcm")), 3);
}

// A ramp of 16 steps over the whole stored range, rescaled by slopes and
// intercepts large and small, of either sign, in signed and unsigned
// samples of 8, 12 and 16 bits: every step keeps a level of its own, the
// smallest rescaled value black and the largest white, however far the
// rescaled values reach beyond the range of the image's samples.
TEST_F(DicomReader, RescaleKeepsEveryStepOfARampApart)
{
    struct TCase {
        const char* Name;
        int Allocated, Stored, Signed;
        double Slope, Intercept;
    };
    const TCase cases[] = {
        {"16 bits, slope 1", 16, 16, 0, 1, 0},
        {"16 bits, slope 4", 16, 16, 0, 4, 0},
        {"16 bits, intercept 70000", 16, 16, 0, 1, 70000},
        {"16 bits signed, slope -3, intercept 5000", 16, 16, 1, -3, 5000},
        {"12 bits signed, slope 100, intercept -1000", 16, 12, 1, 100, -1000},
        {"12 bits, slope -1, intercept -70000", 16, 12, 0, -1, -70000},
        {"12 bits, slope 0.001, intercept 0.5", 16, 12, 0, 0.001, 0.5},
        {"8 bits signed, slope 1000", 8, 8, 1, 1000, 0},
        {"8 bits signed, slope -0.5, intercept 20", 8, 8, 1, -0.5, 20},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int64_t low = c.Signed ? -(int64_t(1) << (c.Stored - 1)) : 0;
        const int64_t range = (int64_t(1) << c.Stored) - 1;
        std::vector<double> values;
        std::string pixels;
        for (int k = 0; k < 16; ++k) {
            const int64_t sample = low + (k * range + 7) / 15;
            values.push_back(double(sample) * c.Slope + c.Intercept);
            pixels.push_back(char(sample & 0xFF));
            if (c.Allocated == 16)
                pixels.push_back(char((sample >> 8) & 0xFF));
        }
        TLayout layout{1, c.Allocated, c.Stored, c.Signed, 0, 16, 1, 1, "MONOCHROME2"};
        layout.Slope = c.Slope;
        layout.Intercept = c.Intercept;
        TPxBitmap b;
        const TReadResult r = ReadBytes(LayoutFile(layout, pixels), &b);
        ASSERT_FALSE(r.Aborted);
        const bool wide = c.Stored > 8;
        ASSERT_EQ(b.GetPixelFormat(), wide ? px16g : px8g);
        const double lo = *std::min_element(values.begin(), values.end());
        const double hi = *std::max_element(values.begin(), values.end());
        std::vector<int> levels;
        for (int k = 0; k < 16; ++k) {
            levels.push_back(wide ? b.GetPixelGray16(k, 0) : b.GetPixelGray8(k, 0));
            EXPECT_EQ(levels.back(), Stretch(values[size_t(k)], lo, hi, wide ? 65535 : 255)) << "step " << k;
        }
        std::sort(levels.begin(), levels.end());
        EXPECT_EQ(std::unique(levels.begin(), levels.end()) - levels.begin(), 16);
    }
}

// Grey run-length frames take one segment for each byte of a sample: 16
// bits allocated with 8 stored are two segments (the high bytes first),
// never the high bytes alone; a signed sample keeps its stored bits and
// its sign, whatever other bits lie above them.
TEST_F(DicomReader, RunLengthGreyOfSixteenBitsAllocated)
{
    struct TCase {
        const char* Name;
        int Stored, Signed;
        std::vector<uint16_t> Words;  // as stored, in the order of their values
    };
    const TCase cases[] = {
        {"8 bits stored", 8, 0, {10, 20, 30, 40}},
        {"12 bits stored, signed, bits above", 12, 1, {0x8800, 0x0FFF, 0xF000, 0x07FF}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t n = c.Words.size();
        std::string rle(64, '\0');
        auto put32 = [&](size_t At, uint32_t V) {
            for (int k = 0; k < 4; ++k)
                rle[At + size_t(k)] = char(V >> (8 * k));
        };
        put32(0, 2);
        put32(4, 64);
        put32(8, uint32_t(64 + 1 + n));
        for (int shift : {8, 0}) {  // one literal run per segment
            rle.push_back(char(n - 1));
            for (uint16_t w : c.Words)
                rle.push_back(char(w >> shift));
        }
        TPxBitmap b;
        const TReadResult r =
            ReadBytes(LayoutFile({1, 16, c.Stored, c.Signed, 0, int(n), 1, 1, "MONOCHROME2"}, rle, "1.2.840.10008.1.2.5"), &b);
        ASSERT_FALSE(r.Aborted);
        if (b.GetPixelFormat() != px16g) {
            ADD_FAILURE() << "not 16-bit grey";
            continue;
        }
        EXPECT_EQ(b.GetPixelGray16(0, 0), 0);
        for (size_t k = 1; k < n; ++k)
            EXPECT_GT(b.GetPixelGray16(int(k), 0), b.GetPixelGray16(int(k - 1), 0)) << k;
        EXPECT_EQ(b.GetPixelGray16(int(n - 1), 0), 65535);
    }
}

// A deflated data set is not read: the load fails as unsupported (and so
// does a parameter read), never as data cut short.
TEST_F(DicomReader, DeflatedDataSetIsRefusedAsUnsupported)
{
    TElementWriter set;
    set.ExplicitVR(true)
        .AddUS(0x0028, 0x0002, 1)
        .Add(0x0028, 0x0004, "MONOCHROME2", "CS")
        .AddUS(0x0028, 0x0010, 2)
        .AddUS(0x0028, 0x0011, 2)
        .AddUS(0x0028, 0x0100, 8)
        .AddUS(0x0028, 0x0101, 8)
        .Header(0x7FE0, 0x0010, "OB", 4)
        .Bytes(std::string("\x10\x20\x30\x40", 4));
    // Raw deflate: the zlib stream without its two-byte head and its
    // four-byte check.
    const std::vector<unsigned char> z = classlib::ZCompress(set.data);
    TElementWriter file;
    file.Bytes(std::string(128, '\0')).Bytes("DICM");
    file.ExplicitVR(true).Add(0x0002, 0x0010, std::string("1.2.840.10008.1.2.1.99") + '\0', "UI");
    file.data.insert(file.data.end(), z.begin() + 2, z.end() - 4);
    for (bool paramsOnly : {false, true}) {
        SCOPED_TRACE(paramsOnly ? "parameters" : "pixels");
        TPxBitmap b;
        const TReadResult r = ReadBytes(file.data, &b, 0, paramsOnly);
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(r.Reason, TPxReadFailure::Unsupported);
    }
}

// Page as a baseline JPEG coded in RGB or YCbCr (by default without
// subsampling; 1 halves the chroma both ways), with the colour markers the
// writer gives it, or without them and with the component identifiers
// 1, 2, 3, which tell nothing of the colour model.
std::vector<uint8_t> PageJpeg(TPxBitmap& Page, bool Rgb, bool KeepMarkers, uint8_t ChromaSubsampling = 2)
{
    TIOParamsVals params(nullptr);
    params.JPEGColorSpace = Rgb ? 0 : 2;
    params.JPEGQuality = 100;
    params.JPEGChromaSubsampling = ChromaSubsampling;
    classlib::TMemoryStream out;
    bool aborting = false;
    TPxIOProgressInfo progress;
    progress.Aborting = &aborting;
    PxWriteJPEG(&out, &Page, params, progress);
    EXPECT_FALSE(aborting);
    const auto* p = static_cast<const uint8_t*>(out.GetMemory());
    const std::vector<uint8_t> jpeg(p, p + out.GetSize());
    if (KeepMarkers)
        return jpeg;
    // Up to the scan: APP0 and APP14 left out, the components renamed 1, 2, 3.
    std::vector<uint8_t> plain = {0xFF, 0xD8};
    std::vector<uint8_t> names;
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const uint8_t marker = jpeg[at + 1];
        const size_t length = (size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        std::vector<uint8_t> segment(jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
        if (marker == 0xC0)
            for (int k = 0; k < 3; ++k) {
                names.push_back(segment[10 + 3 * size_t(k)]);
                segment[10 + 3 * size_t(k)] = uint8_t(k + 1);
            }
        if (marker == 0xDA) {
            for (int k = 0; k < segment[4]; ++k) {
                uint8_t& id = segment[5 + 2 * size_t(k)];
                id = uint8_t(std::find(names.begin(), names.end(), id) - names.begin() + 1);
            }
            plain.insert(plain.end(), segment.begin(), segment.end());
            plain.insert(plain.end(), jpeg.begin() + long(at + 2 + length), jpeg.end());
            return plain;
        }
        if (marker != 0xE0 && marker != 0xEE)
            plain.insert(plain.end(), segment.begin(), segment.end());
        at += 2 + length;
    }
    ADD_FAILURE() << "no scan";
    return plain;
}

// A baseline JPEG frame of three samples (a near-white page with a red and a
// blue block): the colours of the page whenever the photometric
// interpretation and the stream agree or the stream says nothing (an RGB
// stream is never turned from YCbCr for want of a marker); a stream that
// names its own colour model is read by it.
TEST_F(DicomReader, JpegColoursAreReadAsThePhotometricInterpretationSays)
{
    TPxBitmap page(16, 16, px24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            TPxRGB c{};
            c.r = 250, c.g = 248, c.b = 240;
            if (y >= 4 && y < 12 && x < 8)
                c.r = 200, c.g = 30, c.b = 40;
            else if (y >= 4 && y < 12)
                c.r = 30, c.g = 60, c.b = 200;
            page.SetPixelRGB(x, y, c);
        }
    struct TCase {
        const char* Name;
        bool Rgb, Markers;
        const char* Photometric;
        uint8_t ChromaSubsampling = 2;  // none
    };
    const TCase cases[] = {
        {"RGB stream without markers, RGB", true, false, "RGB"},
        {"RGB stream with its Adobe marker, RGB", true, true, "RGB"},
        {"YCbCr stream without markers, YBR_FULL_422", false, false, "YBR_FULL_422"},
        {"YCbCr stream with its JFIF marker, YBR_FULL_422", false, true, "YBR_FULL_422"},
        {"YCbCr stream with its JFIF marker, RGB", false, true, "RGB"},
        // Chroma sampled 2x2, 1x1, 1x1 is YCbCr whatever the file says.
        {"YCbCr 4:2:0 stream without markers, RGB", false, false, "RGB", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> jpeg = PageJpeg(page, c.Rgb, c.Markers, c.ChromaSubsampling);
        const TLayout layout{3, 8, 8, 0, 0, 16, 16, 1, c.Photometric};
        TPxBitmap b;
        const TReadResult r = ReadBytes(LayoutFile(layout, std::string(jpeg.begin(), jpeg.end()),
                                                   "1.2.840.10008.1.2.4.50"), &b);
        ASSERT_FALSE(r.Aborted);
        ASSERT_EQ(b.GetPixelFormat(), px24RGB);
        ASSERT_EQ(b.GetWidth(), 16);
        // Halved chroma is spread over its neighbours when it is restored:
        // with it, pixels within 2 of another colour are not compared.
        const int margin = c.ChromaSubsampling == 2 ? 0 : 2;
        auto uniform = [&](int X, int Y) {
            for (int v = std::max(Y - margin, 0); v <= std::min(Y + margin, 15); ++v)
                for (int u = std::max(X - margin, 0); u <= std::min(X + margin, 15); ++u)
                    if (page.GetPixelRGB(u, v) != page.GetPixelRGB(X, Y))
                        return false;
            return true;
        };
        int worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                if (!uniform(x, y))
                    continue;
                const TPxRGB got = b.GetPixelRGB(x, y), want = page.GetPixelRGB(x, y);
                worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
            }
        EXPECT_LE(worst, 8);
    }
}

}  // namespace

namespace {

// The format table as built in (an earlier test may have changed it).
class DicomSizeRefusal : public iotest::TBuiltInFormatsTest {};

// A header stating a size past the caps is refused by the parameters as
// by the load, for the same reason, before any data are judged; a size
// within them is the load's to judge against its data.
TEST_F(DicomSizeRefusal, ASizePastTheCapsIsRefusedByItsParametersAsByItsLoad)
{
    auto read = [](int Side, bool ParamsOnly) {
        const TLayout layout{1, 16, 16, 0, 0, Side, Side, 1, "MONOCHROME2"};
        return iotest::ReadBytesAs(LayoutFile(layout, std::string(64, '\x10')), ffDICOM, ParamsOnly);
    };
    for (bool paramsOnly : {false, true}) {
        SCOPED_TRACE(paramsOnly ? "parameters" : "load");
        const iotest::TReadVerdict past = read(60000, paramsOnly);
        EXPECT_TRUE(past.Aborted);
        EXPECT_EQ(past.Failure, TPxReadFailure::TooLarge);
    }
    EXPECT_FALSE(read(4000, true).Aborted);
}

// A file cut in its elements or before its pixel data, or one without
// pixel data, is refused by its parameters for the reason its load gives
// (a read for the parameters alone once succeeded without a size, and Add
// named no reason of the file's own).
TEST_F(DicomSizeRefusal, FilesWithoutTheirPixelDataAreRefusedByTheirParametersAsByTheirLoad)
{
    const std::vector<uint8_t> g8 = LoadBytes("g8_implicit.dcm");
    ASSERT_EQ(g8.size(), 526u + 3 * 60);
    auto read = [](const std::vector<uint8_t>& Bytes, bool ParamsOnly) {
        classlib::TMemoryStream m;
        m.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
        m.SetPosition(0);
        TImgIO io(nullptr);
        if (ParamsOnly)
            io.ReadParamsFromStreamFormat(&m, ffDICOM);
        else
            io.LoadFromStreamFormat(&m, ffDICOM);
        return std::make_pair(io.AbortFlag, io.GetLastFailure());
    };
    const struct {
        size_t Cut;  // the bytes of the file kept
        TPxReadFailure Why;
    } cases[] = {
        {400, TPxReadFailure::Truncated},  // inside an element after the size
        {518, TPxReadFailure::NoImage},    // the elements whole, no pixel data
        {522, TPxReadFailure::Truncated},  // inside the pixel data's header
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cut);
        const std::vector<uint8_t> bytes(g8.begin(), g8.begin() + std::ptrdiff_t(c.Cut));
        const auto load = read(bytes, false), params = read(bytes, true);
        EXPECT_TRUE(load.first);
        EXPECT_EQ(load.second, c.Why);
        EXPECT_TRUE(params.first);
        EXPECT_EQ(params.second, c.Why);
    }
}

}  // namespace
