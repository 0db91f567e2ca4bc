// Colour profiles over the platform's colour management, and the joining of
// chunked profiles.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classlib/Streams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxStartup.h"
#include "support/IccProfiles.h"

using namespace imaging;

namespace {

// The bytes of the system sRGB profile (written by the platform, not here).
std::vector<uint8_t> SystemSRGBBytes()
{
    char dir[MAX_PATH];
    UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    std::string path = std::string(dir, n) + "\\spool\\drivers\\color\\sRGB Color Space Profile.icm";
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

struct Tag {
    const char* sig;
    uint32_t offset;  // 0: placed after the table
    uint32_t size;    // 0: fitted to the text
    const char* text;
};

// A profile-shaped block: 128-byte header, tag table at 128, texts placed
// at their tag offset (+8 for cprt, +12 for desc).
std::vector<uint8_t> MakeProfile(const std::vector<Tag>& Tags, uint32_t CountOverride = 0, size_t Extra = 0)
{
    size_t end = 132 + 12 * Tags.size();
    std::vector<uint8_t> b(end, 0);
    PutBE32(b, 128, CountOverride ? CountOverride : static_cast<uint32_t>(Tags.size()));
    for (size_t i = 0; i < Tags.size(); ++i) {
        const Tag& t = Tags[i];
        const size_t skip = std::strcmp(t.sig, "desc") == 0 ? 12 : 8;
        const size_t len = std::strlen(t.text) + 1;
        uint32_t offset = t.offset ? t.offset : static_cast<uint32_t>(b.size());
        if (!t.offset) {
            b.resize(b.size() + skip + len, 0);
            std::memcpy(b.data() + offset + skip, t.text, len);
        }
        std::memcpy(b.data() + 132 + 12 * i, t.sig, 4);
        PutBE32(b, 132 + 12 * i + 4, offset);
        PutBE32(b, 132 + 12 * i + 8, t.size ? t.size : static_cast<uint32_t>(skip + len));
    }
    b.resize(b.size() + Extra, 0);
    return b;
}

// Three colours in B, G, R order.
const uint8_t kRow[9] = {10, 128, 240, 0, 0, 0, 255, 255, 255};

}  // namespace

TEST(PxICC, LoadsFromMemoryAndFromTheSystemFile)
{
    ASSERT_TRUE(PxInitMSCMS());
    const std::vector<uint8_t> bytes = SystemSRGBBytes();
    ASSERT_GT(bytes.size(), 128u) << "no system sRGB profile";

    TPxICC icc;
    icc.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(icc.IsValid());
    ASSERT_EQ(icc.GetRawLength(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(0, std::memcmp(icc.GetRaw() + 36, "acsp", 4));
    EXPECT_EQ(0, std::memcmp(icc.GetRaw() + 16, "RGB ", 4));
    EXPECT_FALSE(icc.Description.empty());

    // Saved with and without the length prefix.
    classlib::TMemoryStream withLength, bare;
    icc.SaveToStream(&withLength, false);
    icc.SaveToStream(&bare, true);
    ASSERT_EQ(withLength.GetSize(), static_cast<int64_t>(bytes.size()) + 4);
    ASSERT_EQ(bare.GetSize(), static_cast<int64_t>(bytes.size()));
    const auto* w = static_cast<const uint8_t*>(withLength.GetMemory());
    EXPECT_EQ(static_cast<size_t>(w[0] | (w[1] << 8) | (w[2] << 16) | (w[3] << 24)), bytes.size());
    EXPECT_EQ(0, std::memcmp(w + 4, bytes.data(), bytes.size()));

    TPxICC copy;
    copy.Assign(&icc);
    EXPECT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.GetRawLength(), icc.GetRawLength());
    EXPECT_EQ(copy.Description, icc.Description);

    TPxICC file;
    EXPECT_TRUE(file.LoadSRGB());
    EXPECT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetRawLength(), 0);

    icc.Clear();
    EXPECT_FALSE(icc.IsValid());
    EXPECT_EQ(icc.GetRawLength(), 0);
    EXPECT_TRUE(icc.Description.empty());

    // Bytes the platform rejects are kept but not opened.
    const uint8_t junk[200] = {1, 2, 3};
    icc.LoadFromBuffer(junk, sizeof(junk));
    EXPECT_FALSE(icc.IsValid());
    EXPECT_EQ(icc.GetRawLength(), 200);
}

TEST(PxICC, ReadsTextsAndStopsAtBadTags)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> raw;
        std::string notice;
        std::string description;
    };
    std::vector<uint8_t> small(128, 0);
    std::vector<uint8_t> unterminated = MakeProfile({{"cprt", 0, 0, "Copyright"}});
    unterminated.back() = 'x';  // the text runs to the end without its zero
    std::string longText(1000, 'a');
    const Case cases[] = {
        {"both texts", MakeProfile({{"cprt", 0, 0, "Copyright X"}, {"desc", 0, 0, "Press"}}), "Copyright X", "Press"},
        {"128 bytes", small, "", ""},
        {"count 1001", MakeProfile({{"cprt", 0, 0, "C"}}, 1001), "", ""},
        {"count beyond the table", MakeProfile({{"desc", 0, 0, "D"}}, 900), "", "D"},
        {"offset beyond the end stops the walk",
         MakeProfile({{"desc", 0, 0, "D"}, {"wtpt", 0x100000, 20, ""}, {"cprt", 0, 0, "C"}}), "", "D"},
        {"negative size stops the walk", MakeProfile({{"cprt", 0, 0xFFFFFFF0u, "C"}, {"desc", 0, 0, "D"}}), "", ""},
        {"cprt of 1000 bytes is not read", MakeProfile({{"cprt", 0, 1000, "C"}}, 0, 1000), "", ""},
        {"text without an end", unterminated, "", ""},
        {"text of 1000 characters", MakeProfile({{"desc", 0, 40, longText.c_str()}}), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPxICC icc;
        icc.LoadFromBuffer(c.raw.data(), static_cast<int32_t>(c.raw.size()));
        EXPECT_EQ(icc.GetRawLength(), static_cast<int32_t>(c.raw.size()));
        EXPECT_EQ(icc.NoticeText, c.notice);
        EXPECT_EQ(icc.Description, c.description);
    }
}

TEST(PxICC, TransformReusesRebuildsAndLeavesTheSourceAlone)
{
    TPxICC a, b;
    ASSERT_TRUE(a.LoadSRGB());
    ASSERT_TRUE(b.LoadSRGB());
    uint8_t source[9];
    std::memcpy(source, kRow, 9);
    uint8_t out[9] = {};
    ASSERT_TRUE(a.Transform(&b, pxIccBGR, 3, out, source, 0, 0, pxIccBGR));
    EXPECT_EQ(0, std::memcmp(source, kRow, 9)) << "the source row changed";
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out[i], kRow[i], 3) << i;  // sRGB to sRGB keeps the colours
    HANDLE first = a.GetTransformHandle();
    ASSERT_TRUE(a.Transform(&b, pxIccBGR, 3, out, source, 0, 0, pxIccBGR));
    EXPECT_EQ(a.GetTransformHandle(), first) << "same parameters reuse the transform";

    // R, G, B input gives the same colours as B, G, R input swapped.
    const uint8_t rgb[3] = {240, 128, 10};
    uint8_t fromRgb[3];
    ASSERT_TRUE(a.Transform(&b, pxIccRGB, 1, fromRgb, rgb, 0, 0, pxIccBGR));
    EXPECT_EQ(0, std::memcmp(fromRgb, out, 3));

    // Output codes that are not written: false and nothing written.
    uint8_t untouched[9];
    std::memset(untouched, 0x5A, sizeof(untouched));
    EXPECT_FALSE(a.Transform(&b, pxIccBGR, 3, untouched, source, 0, 0, pxIccGray));
    EXPECT_FALSE(a.Transform(&b, 42, 3, untouched, source, 0, 0, pxIccBGR));
    for (uint8_t v : untouched)
        EXPECT_EQ(v, 0x5A);

    TPxICC c;
    ASSERT_TRUE(c.LoadSRGB());
    ASSERT_TRUE(c.Transform(&b, pxIccBGR, 3, out, source, 0, 0, pxIccBGR));
    EXPECT_FALSE(c.GetApplied()) << "built, not yet released";
    c.FreeTransform();
    EXPECT_FALSE(c.IsTransformReady());
    EXPECT_TRUE(c.GetApplied());
    c.Clear();
    EXPECT_FALSE(c.GetApplied());

    TPxICC empty;
    EXPECT_FALSE(empty.Transform(&b, pxIccBGR, 3, out, source, 0, 0, pxIccBGR));
}

// A transform serves the destination it was built for: the same source,
// codes, intent and flags taken to another destination (linear light of
// sRGB's primaries, where middle grey is dark) are taken through a
// transform built for that one, as a fresh profile object takes them, and
// back to sRGB again.
TEST(PxICC, TransformIsRebuiltForAnotherDestination)
{
    using namespace testsupport;
    std::vector<TIccTag> tags = {{"wtpt", IccXYZ(kIccD50[0], kIccD50[1], kIccD50[2])},
                                 {"rXYZ", IccXYZ(0.4360, 0.2225, 0.0139)},
                                 {"gXYZ", IccXYZ(0.3851, 0.7169, 0.0971)},
                                 {"bXYZ", IccXYZ(0.1431, 0.0606, 0.7141)}};
    for (const char* curve : {"rTRC", "gTRC", "bTRC"}) tags.push_back({curve, IccCurve({})});
    const TIccBytes linearBytes = IccProfile("mntr", "RGB ", "XYZ ", tags);
    TPxICC source, srgb, linear, fresh;
    ASSERT_TRUE(source.LoadSRGB());
    ASSERT_TRUE(srgb.LoadSRGB());
    ASSERT_TRUE(fresh.LoadSRGB());
    linear.LoadFromBuffer(linearBytes.data(), static_cast<int32_t>(linearBytes.size()));
    ASSERT_TRUE(linear.IsValid());
    const uint8_t grey[3] = {128, 128, 128};
    uint8_t toSRGB[3] = {}, toLinear[3] = {}, freshLinear[3] = {}, back[3] = {};
    ASSERT_TRUE(source.Transform(&srgb, pxIccBGR, 1, toSRGB, grey, 0, 0, pxIccBGR));
    ASSERT_TRUE(source.Transform(&linear, pxIccBGR, 1, toLinear, grey, 0, 0, pxIccBGR));
    ASSERT_TRUE(fresh.Transform(&linear, pxIccBGR, 1, freshLinear, grey, 0, 0, pxIccBGR));
    ASSERT_TRUE(source.Transform(&srgb, pxIccBGR, 1, back, grey, 0, 0, pxIccBGR));
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(toSRGB[k], 128, 3) << k;
        EXPECT_NEAR(toLinear[k], 55, 4) << k;  // 255 x the linear light of 128
        EXPECT_EQ(toLinear[k], freshLinear[k]) << k;
        EXPECT_EQ(back[k], toSRGB[k]) << k;
    }
}

TEST(PxICC, TransformBitmapWritesOnlyWhatItCan)
{
    TPxICC a, b;
    ASSERT_TRUE(a.LoadSRGB());
    ASSERT_TRUE(b.LoadSRGB());

    TPxBitmap rgb(3, 2, px24RGB);
    for (int y = 0; y < 2; ++y)
        std::memcpy(rgb.GetScanline(y), kRow, 9);
    ASSERT_TRUE(a.TransformBitmap(&rgb, px24RGB, &b));
    EXPECT_EQ(rgb.GetPixelFormat(), px24RGB);
    ASSERT_EQ(rgb.GetWidth(), 3);
    ASSERT_EQ(rgb.GetHeight(), 2);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(rgb.GetScanline(y)[i], kRow[i], 3);
    EXPECT_FALSE(a.IsTransformReady()) << "the transform is released at the end";

    struct Case {
        TPxPixelFormat source;
        TPxPixelFormat dest;
    };
    const Case refused[] = {{px1g, px24RGB}, {px8p, px24RGB}, {px24RGB, px8g}, {px24RGB, pxRGB48},
                            {px24RGB, pxCIELab}, {px24RGB, px1g}};
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::Message() << int(c.source) << " -> " << int(c.dest));
        TPxBitmap bmp(4, 2, c.source);
        for (int y = 0; y < 2; ++y)
            std::memset(bmp.GetScanline(y), 0x33, static_cast<size_t>(bmp.GetRowLen()));
        EXPECT_FALSE(a.TransformBitmap(&bmp, c.dest, &b));
        EXPECT_EQ(bmp.GetPixelFormat(), c.source);
        EXPECT_EQ(bmp.GetWidth(), 4);
        EXPECT_EQ(bmp.GetScanline(1)[0], 0x33);
    }

    TPxICC closed;
    EXPECT_FALSE(closed.TransformBitmap(&rgb, px24RGB, &b));
}

TEST(PxICC, ChunksJoinInOrderAndBadOnesAreIgnored)
{
    auto chunk = [](int number, int count, const std::string& payload, const char* sig = "ICC_PROFILE") {
        std::vector<uint8_t> d(12, 0);
        std::memcpy(d.data(), sig, std::strlen(sig));
        d.push_back(static_cast<uint8_t>(number));
        d.push_back(static_cast<uint8_t>(count));
        d.insert(d.end(), payload.begin(), payload.end());
        return d;
    };
    struct Offer {
        std::vector<uint8_t> data;
        bool kept;
    };
    const std::vector<uint8_t> shortOne(13, 0);
    const Offer offers[] = {
        {chunk(3, 3, "CC"), true},
        {chunk(0, 3, "zero"), false},
        {chunk(4, 3, "beyond"), false},
        {chunk(1, 0, "no count"), false},
        {chunk(2, 4, "other count"), false},
        {chunk(1, 3, "bad", "ICC_PROFILX"), false},
        {shortOne, false},
        {chunk(1, 3, "A"), true},
        {chunk(1, 3, "again"), false},
    };
    TPxICCChunks chunks;
    for (const Offer& o : offers)
        EXPECT_EQ(chunks.Add(o.data.data(), o.data.size()), o.kept);
    EXPECT_FALSE(chunks.Complete());
    EXPECT_EQ(chunks.GetCount(), 3);
    std::vector<uint8_t> partial = chunks.Join();  // chunk 2 missing
    EXPECT_EQ(std::string(partial.begin(), partial.end()), "ACC");
    const auto two = chunk(2, 3, "BB");
    EXPECT_TRUE(chunks.Add(two.data(), two.size()));
    EXPECT_TRUE(chunks.Complete());
    std::vector<uint8_t> joined = chunks.Join();
    EXPECT_EQ(std::string(joined.begin(), joined.end()), "ABBCC");
    chunks.Clear();
    EXPECT_EQ(chunks.GetCount(), 0);
    EXPECT_TRUE(chunks.Join().empty());
}

TEST(PxICC, LibraryIsLoadedAgainAfterAShutdownFreedIt)
{
    ASSERT_TRUE(PxInitMSCMS());
    TPxICC before, dest;
    ASSERT_TRUE(before.LoadSRGB());
    ASSERT_TRUE(dest.LoadSRGB());
    uint8_t out[9];
    ASSERT_TRUE(before.Transform(&dest, pxIccBGR, 3, out, kRow, 0, 0, pxIccBGR));

    PxFreeColorLibrary();  // what the toolkit's shut-down does
    EXPECT_EQ(PxColorLibraryHandle, nullptr);
    // Handles of the freed library are forgotten, never used.
    EXPECT_FALSE(before.IsValid());
    EXPECT_FALSE(before.IsTransformReady());
    EXPECT_FALSE(before.Transform(&dest, pxIccBGR, 3, out, kRow, 0, 0, pxIccBGR));

    ASSERT_TRUE(PxInitMSCMS());
    EXPECT_NE(PxColorLibraryHandle, nullptr);
    TPxICC after, dest2;
    ASSERT_TRUE(after.LoadSRGB());
    ASSERT_TRUE(dest2.LoadSRGB());
    uint8_t out2[9];
    ASSERT_TRUE(after.Transform(&dest2, pxIccBGR, 3, out2, kRow, 0, 0, pxIccBGR));
    EXPECT_EQ(0, std::memcmp(out, out2, 9));
    before.Clear();  // safe on the forgotten handles
}

namespace {

void PutBE16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// A whole grey profile (header with "acsp", one tag "kTRC" holding Curve)
// whose connection space is Pcs ("XYZ " or "Lab ").
std::vector<uint8_t> GreyProfile(const std::vector<uint8_t>& Curve, const char* Pcs = "XYZ ")
{
    std::vector<uint8_t> b(144, 0);
    std::memcpy(b.data() + 16, "GRAY", 4);
    std::memcpy(b.data() + 20, Pcs, 4);
    std::memcpy(b.data() + 36, "acsp", 4);
    PutBE32(b, 128, 1);
    std::memcpy(b.data() + 132, "kTRC", 4);
    PutBE32(b, 136, 144);
    PutBE32(b, 140, static_cast<uint32_t>(Curve.size()));
    b.insert(b.end(), Curve.begin(), Curve.end());
    PutBE32(b, 0, static_cast<uint32_t>(b.size()));
    return b;
}

// A "curv" tag of the given entries (none: identity; one: a gamma in 8.8).
std::vector<uint8_t> Curv(const std::vector<uint16_t>& Entries)
{
    std::vector<uint8_t> b(12 + 2 * Entries.size(), 0);
    std::memcpy(b.data(), "curv", 4);
    PutBE32(b, 8, static_cast<uint32_t>(Entries.size()));
    for (size_t i = 0; i < Entries.size(); ++i) PutBE16(b, 12 + 2 * i, Entries[i]);
    return b;
}

// A "para" tag of function Type and its parameters (in 15.16).
std::vector<uint8_t> Para(uint16_t Type, const std::vector<double>& Params)
{
    std::vector<uint8_t> b(12 + 4 * Params.size(), 0);
    std::memcpy(b.data(), "para", 4);
    PutBE16(b, 8, Type);
    for (size_t i = 0; i < Params.size(); ++i)
        PutBE32(b, 12 + 4 * i, static_cast<uint32_t>(static_cast<int32_t>(std::lround(Params[i] * 65536))));
    return b;
}

// The 8-bit sRGB code of a linear luminance, as the standard gives it.
int SRGB(double Y)
{
    const double v = Y <= 0.0031308 ? 12.92 * Y : 1.055 * std::pow(Y, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(255 * v));
}

}  // namespace

// The whole-profile check passes a real profile (the system's sRGB, padded
// or not) and refuses one cut short, without its signature, with a tag past
// its stated size or a tag count that would wrap.
TEST(PxICC, AProfileIsWholeOnlyWithEveryTagInside)
{
    const std::vector<uint8_t> srgb = SystemSRGBBytes();
    ASSERT_GT(srgb.size(), 132u);
    EXPECT_EQ(PxICCWholeSize(srgb.data(), srgb.size()), srgb.size());
    EXPECT_EQ(PxICCColorSpace(srgb.data(), srgb.size()), PxICCSpaceRGB);
    std::vector<uint8_t> padded = srgb;
    padded.resize(srgb.size() + 3, 0);
    EXPECT_EQ(PxICCWholeSize(padded.data(), padded.size()), srgb.size());

    const std::vector<uint8_t> grey = GreyProfile(Curv({}));
    std::vector<uint8_t> unsigned_ = grey, tagOutside = grey, wrapping = grey;
    unsigned_[36] = 'x';
    PutBE32(tagOutside, 140, 13);  // one byte past the end
    PutBE32(wrapping, 128, 0xFFFFFFFFu);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        size_t length;
        uint32_t whole;
    };
    const Case cases[] = {
        {"whole", grey, grey.size(), static_cast<uint32_t>(grey.size())},
        {"cut by a byte", grey, grey.size() - 1, 0},
        {"header only", grey, 128, 0},
        {"no signature", unsigned_, grey.size(), 0},
        {"a tag past the end", tagOutside, grey.size(), 0},
        {"a wrapping tag count", wrapping, grey.size(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PxICCWholeSize(c.bytes.data(), c.length), c.whole);
        EXPECT_EQ(PxICCColorSpace(c.bytes.data(), c.length), c.whole ? PxICCSpaceGray : 0u);
    }
    EXPECT_EQ(PxICCWholeSize(nullptr, 1000), 0u);
}

// Only a profile that maps a device's pixels to the connection space gives
// the space of the pixels it describes: the input, display, output and
// colour-space classes with an XYZ or Lab connection space. A device link
// (whose output space stands where the connection space would be), an
// abstract or named-colour profile, another connection space, or a profile
// that is not whole gives none.
TEST(PxICC, APictureSpaceIsGivenOnlyByADeviceProfileOfTheConnectionSpace)
{
    struct Case {
        const char* cls;
        const char* space;
        const char* pcs;
        uint32_t pictureSpace;
    };
    const Case cases[] = {
        {"scnr", "RGB ", "XYZ ", PxICCSpaceRGB},   {"mntr", "RGB ", "Lab ", PxICCSpaceRGB},
        {"prtr", "CMYK", "Lab ", PxICCSpaceCMYK},  {"spac", "GRAY", "XYZ ", PxICCSpaceGray},
        {"link", "RGB ", "CMYK", 0},               {"link", "RGB ", "RGB ", 0},
        {"link", "CMYK", "Lab ", 0},               {"abst", "Lab ", "Lab ", 0},
        {"nmcl", "RGB ", "XYZ ", 0},               {"mntr", "RGB ", "CMYK", 0},
        {"mntr", "GRAY", "RGB ", 0},               {"mntr", "RGB ", "xyz ", 0},
        {"\0\0\0\0", "RGB ", "XYZ ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls, 4) + "/" + c.space + "/" + c.pcs);
        std::vector<uint8_t> p = GreyProfile(Curv({}));
        std::memcpy(p.data() + 12, c.cls, 4);
        std::memcpy(p.data() + 16, c.space, 4);
        std::memcpy(p.data() + 20, c.pcs, 4);
        EXPECT_EQ(PxICCPictureSpace(p.data(), p.size()), c.pictureSpace);
        EXPECT_EQ(PxICCPictureSpace(p.data(), p.size() - 1), 0u) << "cut by a byte";
    }
    const std::vector<uint8_t> srgb = SystemSRGBBytes();
    EXPECT_EQ(PxICCPictureSpace(srgb.data(), srgb.size()), PxICCSpaceRGB);
    EXPECT_EQ(PxICCPictureSpace(nullptr, 1000), 0u);
}

// A grey profile's tone curve turns each grey level into the sRGB code of
// the same luminance: identity, gamma, table and parametric curves of an
// XYZ connection space, and a Lab one (the curve gives L* / 100); an sRGB
// grey curve gives every level back. Profiles that are not grey or whose
// curve is unreadable give no table.
TEST(PxICC, AGreyToneCurveGivesTheSRGBOfEachLevel)
{
    const auto lab = [](double L) {
        const double f = (100 * L + 16) / 116;
        return f > 6.0 / 29 ? f * f * f : 100 * L / 903.2963;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> profile;
        double (*luminance)(double);
    };
    const Case cases[] = {
        {"identity", GreyProfile(Curv({})), [](double x) { return x; }},
        {"gamma 1.8", GreyProfile(Curv({0x01CD})), [](double x) { return std::pow(x, 461.0 / 256); }},
        {"table of three", GreyProfile(Curv({0, 8192, 65535})),
         [](double x) { return x < 0.5 ? x * 2 * 8192 / 65535 : (8192 + (x - 0.5) * 2 * (65535 - 8192)) / 65535; }},
        {"para 0, gamma 2.2", GreyProfile(Para(0, {2.2})), [](double x) { return std::pow(x, 2.2); }},
        {"para 2, offset", GreyProfile(Para(2, {1.0, 0.5, 0.0, 0.25})), [](double x) { return 0.5 * x + 0.25; }},
        {"identity, Lab", GreyProfile(Curv({}), "Lab "), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 256> table{};
        ASSERT_TRUE(PxICCGrayToSRGB(c.profile.data(), c.profile.size(), table));
        for (int v = 0; v < 256; v += 17) {
            const double x = v / 255.0;
            EXPECT_NEAR(table[v], SRGB(c.luminance ? c.luminance(x) : lab(x)), 1) << v;
        }
    }
    // The sRGB curve itself (function 3 with the standard's numbers).
    const std::vector<uint8_t> srgbGrey =
        GreyProfile(Para(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}));
    std::array<uint8_t, 256> same{};
    ASSERT_TRUE(PxICCGrayToSRGB(srgbGrey.data(), srgbGrey.size(), same));
    for (int v = 0; v < 256; ++v) EXPECT_NEAR(same[v], v, 1) << v;

    std::array<uint8_t, 256> untouched{};
    untouched.fill(7);
    std::vector<uint8_t> rgb = GreyProfile(Curv({}));
    std::memcpy(rgb.data() + 16, "RGB ", 4);
    std::vector<uint8_t> overCount = Curv({0, 1, 2});
    PutBE32(overCount, 8, 1000);  // more entries than the tag holds
    const std::vector<uint8_t> unreadable[] = {
        rgb,
        GreyProfile(overCount),
        GreyProfile(Para(5, {1, 1, 1, 1, 1, 1, 1})),               // no function 5
        GreyProfile({'X', 'Y', 'Z', ' ', 0, 0, 0, 0, 0, 0, 0, 0}),  // not a curve
    };
    for (const std::vector<uint8_t>& p : unreadable) EXPECT_FALSE(PxICCGrayToSRGB(p.data(), p.size(), untouched));
    for (const uint8_t v : untouched) EXPECT_EQ(v, 7);
}

namespace {

// The header of a lut8 ("mft1") table of Inputs inputs, Outputs outputs and
// Grid points a side, followed by Data zero bytes.
std::vector<uint8_t> Lut8(int Inputs, int Outputs, int Grid, size_t Data)
{
    std::vector<uint8_t> b = {'m', 'f', 't', '1', 0, 0, 0, 0, static_cast<uint8_t>(Inputs),
                              static_cast<uint8_t>(Outputs), static_cast<uint8_t>(Grid), 0};
    b.resize(48 + Data, 0);
    return b;
}

// An "mAB " table of Outputs outputs whose grid (Grid points for each of
// the Grid.size() inputs, 16-bit values) is cut to Data bytes.
std::vector<uint8_t> LutAToB(const std::vector<uint8_t>& Grid, int Outputs, size_t Data)
{
    std::vector<uint8_t> b(32, 0);
    std::memcpy(b.data(), "mAB ", 4);
    b[8] = static_cast<uint8_t>(Grid.size());
    b[9] = static_cast<uint8_t>(Outputs);
    PutBE32(b, 24, 32);  // the grid right after the header
    b.resize(32 + 20, 0);
    std::copy(Grid.begin(), Grid.end(), b.begin() + 32);
    b[32 + 16] = 2;
    b.resize(b.size() + Data, 0);
    return b;
}

std::vector<uint8_t> CmykProfileOf(const testsupport::TIccBytes& Table)
{
    return testsupport::IccProfile("prtr", "CMYK", "Lab ", {{"A2B0", Table}});
}

// An RGB profile whose floating-point table ("D2B0") is Table.
std::vector<uint8_t> RgbFloatProfileOf(const testsupport::TIccBytes& Table)
{
    return testsupport::IccProfile("mntr", "RGB ", "XYZ ", {{"D2B0", Table}});
}

// An "mAB " table of three inputs and outputs holding only its B curves,
// one after another on four-byte boundaries.
std::vector<uint8_t> LutAToBCurves(const std::vector<std::vector<uint8_t>>& Curves)
{
    std::vector<uint8_t> b(32, 0);
    std::memcpy(b.data(), "mAB ", 4);
    b[8] = b[9] = 3;
    PutBE32(b, 12, 32);
    for (const std::vector<uint8_t>& c : Curves) {
        b.insert(b.end(), c.begin(), c.end());
        b.resize((b.size() + 3) / 4 * 4, 0);
    }
    return b;
}

// An "mAB " table of three inputs and outputs with three empty B curves and
// a matrix at Matrix, followed by Held of the matrix's 48 bytes.
std::vector<uint8_t> LutAToBMatrix(uint32_t Matrix, std::size_t Held)
{
    std::vector<uint8_t> b = LutAToBCurves({Curv({}), Curv({}), Curv({})});
    PutBE32(b, 16, Matrix);
    b.resize(b.size() + Held, 0);
    return b;
}

// A named-colour list ("ncl2") stating Colours colours of Coordinates
// device values each, holding Held of them.
std::vector<uint8_t> NamedColours(uint32_t Colours, uint32_t Coordinates, uint32_t Held)
{
    std::vector<uint8_t> b(84 + std::size_t{Held} * (38 + 2 * std::size_t{Coordinates}), 0);
    std::memcpy(b.data(), "ncl2", 4);
    PutBE32(b, 12, Colours);
    PutBE32(b, 16, Coordinates);
    return b;
}

std::vector<uint8_t> NamedColourProfileOf(const testsupport::TIccBytes& Table)
{
    return testsupport::IccProfile("nmcl", "RGB ", "Lab ", {{"ncl2", Table}});
}

}  // namespace

// What a transform from a profile would cost is read from what its tables
// state, each entry at 16 bits (32 for floating-point tables), before any
// engine sees it, in every tag type an engine builds from: a table whose
// bytes hold it costs what it states; one that states more than its tag
// holds (a grid of 42 points a side and 11 outputs over a few KB, a count
// of 15 inputs of 255 points that no 64 bits hold, a tone curve of 2^32
// entries, an "mAB " grid or curve cut short or its matrix placed past
// its end, a multi-process grid of 255^3 points of 7 floats over 64 bytes, a
// sampled curve or an element past its place, a named-colour list of more
// colours than its bytes hold) is not held, and no engine is asked for it whatever the picture. A
// held table above the fixed allowance is worth building only for a
// picture large enough.
TEST(PxICC, ATransformsCostIsWhatItsTablesStateCheckedAgainstItsBytes)
{
    const uint64_t kMost = ~uint64_t{0};
    const testsupport::TIccBytes sound =
        testsupport::IccLut16(4, 3, 2, std::vector<double>(16 * 3, 32768));  // 2^4 points of 3
    testsupport::TIccBytes lies = sound;
    lies[9] = 11;  // outputs
    lies[10] = 42;  // grid points
    testsupport::TIccBytes wraps = sound;
    wraps[8] = 15;
    wraps[10] = 255;
    std::vector<uint8_t> longCurve = Curv({0, 65535});
    PutBE32(longCurve, 8, 0xFFFFFFFFu);
    std::vector<uint8_t> longCurveHead = Curv({});
    PutBE32(longCurveHead, 8, 1u << 20);
    using testsupport::IccClutElement, testsupport::IccCurveSetElement, testsupport::IccMatrixElement,
        testsupport::IccProcessElements, testsupport::IccSampledCurve;
    std::vector<uint8_t> elementPast = IccProcessElements(3, 3, {IccMatrixElement(3, 3)});
    PutBE32(elementPast, 20, 48 + 100);  // the matrix's size
    struct Case {
        const char* name;
        std::vector<uint8_t> profile;
        uint64_t cost;
        bool held;
    };
    const uint64_t lies42 = (4 * 2 + 42ull * 42 * 42 * 42 * 11 + 11 * 2) * 2;
    const Case cases[] = {
        {"a 16-bit table of 2 points a side", CmykProfileOf(sound), (4 * 2 + 16 * 3 + 3 * 2) * 2, true},
        {"an 8-bit table of 9 points a side", CmykProfileOf(Lut8(4, 3, 9, 4 * 256 + 6561 * 3 + 3 * 256)),
         (4 * 256 + 6561 * 3 + 3 * 256) * 2, true},
        {"42 points a side and 11 outputs over its bytes", CmykProfileOf(lies), lies42, false},
        {"15 inputs of 255 points", CmykProfileOf(wraps), kMost, false},
        {"a tone curve of 2^32 entries", GreyProfile(longCurve), 0xFFFFFFFFull * 2, false},
        {"an mAB grid held", CmykProfileOf(LutAToB({9, 9, 9, 9}, 3, 6561 * 3 * 2)), 6561 * 3 * 2, true},
        {"an mAB grid cut short", CmykProfileOf(LutAToB({9, 9, 9, 9}, 3, 6561 * 3)), 6561 * 3 * 2, false},
        {"no tables", GreyProfile(Curv({})), 0, true},
        {"a parametric curve", GreyProfile(Para(0, {2.2})), 0, true},
        {"an mAB's curves held", CmykProfileOf(LutAToBCurves({Curv(std::vector<uint16_t>(256)), Para(0, {1.8}),
                                                               Curv({0, 65535})})),
         (256 + 2) * 2, true},
        {"an mAB curve of 2^20 entries over none", CmykProfileOf(LutAToBCurves({longCurveHead, Curv({}), Curv({})})),
         (1u << 20) * 2, false},
        {"a multi-process grid of 255^3 points of 7 floats over 64 bytes",
         RgbFloatProfileOf(IccProcessElements(3, 7, {IccClutElement({255, 255, 255}, 7, 64)})),
         255ull * 255 * 255 * 7 * 4, false},
        {"a multi-process curve set, matrix and grid held",
         RgbFloatProfileOf(IccProcessElements(
             3, 3,
             {IccCurveSetElement({IccSampledCurve(4, 4), IccSampledCurve(4, 4), IccSampledCurve(4, 4)}),
              IccMatrixElement(3, 3), IccClutElement({2, 2, 2}, 3, 8 * 3 * 4)})),
         (3 * 4 + 12 + 24) * 4, true},
        {"a multi-process sampled curve past its place",
         RgbFloatProfileOf(IccProcessElements(
             3, 3, {IccCurveSetElement({IccSampledCurve(1u << 20, 4), IccSampledCurve(4, 4), IccSampledCurve(4, 4)})})),
         ((1u << 20) + 8) * 4, false},
        {"a multi-process element past its tag", RgbFloatProfileOf(elementPast), 0, false},
        {"an mAB matrix held", CmykProfileOf(LutAToBMatrix(68, 48)), 12 * 4, true},
        {"an mAB matrix placed at its tag's end", CmykProfileOf(LutAToBMatrix(68, 0)), 12 * 4, false},
        {"an mAB matrix placed far past its tag", CmykProfileOf(LutAToBMatrix(0x7FFFFFF0u, 48)), 12 * 4, false},
        {"a named-colour list held", NamedColourProfileOf(NamedColours(3, 3, 3)), 3 * 1024, true},
        {"a named-colour list of 2^31 colours over three", NamedColourProfileOf(NamedColours(1u << 31, 3, 3)),
         (uint64_t{1} << 31) * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TPxICCCost cost = PxICCTransformCost(c.profile.data(), c.profile.size());
        EXPECT_EQ(cost.TableBytes, c.cost);
        EXPECT_EQ(cost.Held, c.held);
        EXPECT_EQ(PxICCWorthBuilding(c.profile.data(), c.profile.size(), 64 * 48), c.held && c.cost <= (32u << 20));
        EXPECT_EQ(PxICCWorthBuilding(c.profile.data(), c.profile.size(), uint64_t{1} << 40), c.held);
    }

    // A held 8-bit table of 50 points a side (18.75 MB of bytes, 37.5 MB at
    // 16 bits): above the allowance of a small picture, within that of a
    // five-million-pixel one.
    const std::vector<uint8_t> large = CmykProfileOf(Lut8(4, 3, 50, 4 * 256 + 6250000 * 3 + 3 * 256));
    EXPECT_TRUE(PxICCTransformCost(large.data(), large.size()).Held);
    EXPECT_FALSE(PxICCWorthBuilding(large.data(), large.size(), 64 * 48));
    EXPECT_TRUE(PxICCWorthBuilding(large.data(), large.size(), 5000000));
    // A profile that is not whole is left to the checks of its kind.
    EXPECT_EQ(PxICCTransformCost(lies.data(), lies.size()).TableBytes, 0u);
}

// A transform the engine could not build is not asked for again for every
// row: the same parameters and destination fail at once, while another
// destination asks the engine again.
TEST(PxICC, ATransformTheEngineRefusedIsNotAskedForAgain)
{
    ASSERT_TRUE(PxInitMSCMS());
    // An RGB display profile without a colour tag: opened, but no transform
    // builds from it.
    const testsupport::TIccBytes bare = testsupport::IccProfile(
        "mntr", "RGB ", "XYZ ",
        {{"desc", testsupport::IccDesc("No colours")},
         {"wtpt", testsupport::IccXYZ(testsupport::kIccD50[0], testsupport::kIccD50[1], testsupport::kIccD50[2])}});
    TPxICC profile, srgb, other;
    profile.LoadFromBuffer(bare.data(), static_cast<int32_t>(bare.size()));
    ASSERT_TRUE(profile.IsValid());
    ASSERT_TRUE(srgb.LoadSRGB());
    ASSERT_TRUE(other.LoadSRGB());
    uint8_t out[9] = {};
    const uint64_t asked = PxICCTransformsAsked();
    ASSERT_FALSE(profile.Transform(&srgb, pxIccBGR, 3, out, kRow, 0, 0, pxIccBGR));
    EXPECT_EQ(PxICCTransformsAsked(), asked + 1);
    for (int row = 0; row < 48; ++row) EXPECT_FALSE(profile.Transform(&srgb, pxIccBGR, 3, out, kRow, 0, 0, pxIccBGR));
    EXPECT_EQ(PxICCTransformsAsked(), asked + 1) << "the engine was asked again for every row";
    EXPECT_FALSE(profile.Transform(&other, pxIccBGR, 3, out, kRow, 0, 0, pxIccBGR));
    EXPECT_EQ(PxICCTransformsAsked(), asked + 2);
    // Loaded again, the profile is asked for again.
    profile.LoadFromBuffer(bare.data(), static_cast<int32_t>(bare.size()));
    EXPECT_FALSE(profile.Transform(&srgb, pxIccBGR, 3, out, kRow, 0, 0, pxIccBGR));
    EXPECT_EQ(PxICCTransformsAsked(), asked + 3);
}
