// CMYK and RGB conversion: the exact formulas with the profile off, the
// built-in profile through the platform's colour management, the row hook,
// the parameters' switch for an image's own CMYK profile and the start-up /
// shut-down cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "classlib/ScopeGuard.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/PxCmyk.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxJpegMarkers.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/PxConvert.h"
#include "support/Fixtures.h"
#include "support/ValueScope.h"

using namespace imaging;

namespace {

// Sets PxUseCMYKProfile for a test and restores it.
class ProfileSwitch : public testsupport::TValueScope<bool> {
public:
    // Sets the global PxUseCMYKProfile for the lifetime of the object and restores the previous
    // value afterwards.
    explicit ProfileSwitch(bool On) : TValueScope(PxUseCMYKProfile, On) {}
};

std::vector<uint8_t> Row(std::initializer_list<int> Bytes)
{
    // Each int is truncated to its low 8 bits, so the tables can be written as plain numbers.
    std::vector<uint8_t> r;
    for (int b : Bytes)
        r.push_back(static_cast<uint8_t>(b));
    return r;
}

}  // namespace

TEST(PxCmyk, FormulasWithTheProfileOff)
{
    ProfileSwitch off(false);
    struct ToRGB {
        TPxCMYK cmyk;
        TPxRGB rgb;  // b, g, r
    };
    // With the profile off, a CMYK byte of 255 means no ink. Each channel is ink × k / 255,
    // truncated. For {17, 250, 99, 201}: red = 17 × 201 / 255 = 13, green = 197, blue = 78.
    const ToRGB toRGB[] = {
        {{255, 255, 255, 255}, {255, 255, 255}},
        {{0, 0, 0, 255}, {0, 0, 0}},
        {{200, 100, 50, 0}, {0, 0, 0}},
        {{255, 128, 0, 128}, {0, 64, 128}},
        {{17, 250, 99, 201}, {78, 197, 13}},
    };
    for (const ToRGB& c : toRGB) {
        SCOPED_TRACE(testing::Message() << int(c.cmyk.c) << "," << int(c.cmyk.m) << "," << int(c.cmyk.y) << ","
                                        << int(c.cmyk.k));
        // The output starts with non-zero values, so a conversion that wrote nothing would fail
        // the check.
        TPxRGB out{1, 2, 3};
        PxConvertCMYKToRGB(c.cmyk, out);
        EXPECT_EQ(out, c.rgb);
        // The bitmap's hook and the pixel-format conversion agree.
        ASSERT_NE(PxBitmapServices.CMYKToRGB, nullptr);
        // The service hook and the direct routine must give the same answer for every case.
        EXPECT_EQ(PxCMYKToRGBPixel(c.cmyk), c.rgb);
    }
    struct ToCMYK {
        TPxRGB rgb;  // b, g, r
        TPxCMYK cmyk;
    };
    // k is the largest of r, g and b, but at least 1. Each ink is that channel × 255 / k,
    // truncated. For b, g, r = 40, 20, 10: k = 40, c = 10 × 255 / 40 = 63, m = 127, y = 255. Black
    // gives k = 1 and no division by zero.
    const ToCMYK toCMYK[] = {
        {{0, 0, 0}, {0, 0, 0, 1}},
        {{0, 128, 255}, {255, 128, 0, 255}},
        {{40, 20, 10}, {63, 127, 255, 40}},
        {{255, 255, 255}, {255, 255, 255, 255}},
    };
    for (const ToCMYK& c : toCMYK) {
        SCOPED_TRACE(testing::Message() << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b));
        EXPECT_EQ(PxConvertRGBToCMYK(c.rgb), c.cmyk);
        ASSERT_NE(PxBitmapServices.RGBToCMYK, nullptr);
        EXPECT_EQ(PxRGBToCMYKPixel(c.rgb), c.cmyk);
    }
}

TEST(PxCmyk, RowFormatsWithTheProfileOff)
{
    ProfileSwitch off(false);
    struct Case {
        const char* name;
        int32_t from;
        int32_t to;
        std::vector<uint8_t> source;
        int32_t count;
        std::vector<uint8_t> expected;  // target bytes after the call (filled with 0xEE before)
    };
    // With these weights, red 255 alone gives 255 × 21 / 100 = 53, and blue 255 alone gives 255 ×
    // 8 / 100 = 20.
    PxDefsInit();  // grey weights 21, 71, 8
    // In the 6-byte case each pixel's four inks are inverted and its last two bytes ignored. 0,
    // 127, 255, 127 become 255, 128, 0, 128, which is the same pixel as the CMYK case. The 16-bit
    // cases keep only each sample's high byte.
    const Case cases[] = {
        {"RGB to bitmap order", pxRowRGB, pxRowBGR, Row({1, 2, 3, 4, 5, 6}), 2, Row({3, 2, 1, 6, 5, 4})},
        {"bitmap order copied", pxRowBGR, pxRowBGR, Row({1, 2, 3}), 1, Row({1, 2, 3})},
        {"grey", pxRowBGR, pxRowGray, Row({100, 100, 100, 0, 0, 255, 255, 0, 0}), 3, Row({100, 53, 20})},
        {"bitmap order to CMYK", pxRowBGR, pxRowCMYK, Row({0, 128, 255}), 1, Row({255, 128, 0, 255})},
        {"CMYK", pxRowCMYK, pxRowBGR, Row({255, 128, 0, 128, 255, 255, 255, 255}), 2, Row({0, 64, 128, 255, 255, 255})},
        {"ink amounts in 6-byte pixels", pxRowCMYKInv6, pxRowBGR, Row({0, 127, 255, 127, 9, 9, 0, 0, 0, 0, 9, 9}), 2,
         Row({0, 64, 128, 255, 255, 255})},
        {"16-bit little-endian", pxRowRGB48LE, pxRowBGR, Row({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}), 1,
         Row({0x9A, 0x56, 0x12})},
        {"16-bit big-endian", pxRowRGB48BE, pxRowBGR, Row({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), 1,
         Row({0x9A, 0x56, 0x12})},
        {"YCbCr", pxRowYCbCr, pxRowBGR, Row({100, 150, 90, 128, 128, 128}), 2, Row({138, 119, 46, 128, 128, 128})},
        {"grey source writes nothing", pxRowGray, pxRowBGR, Row({7, 7, 7}), 3, Row({0xEE, 0xEE, 0xEE})},
        {"unlisted pair writes nothing", pxRowRGB, pxRowCMYK, Row({7, 7, 7}), 1, Row({0xEE, 0xEE, 0xEE, 0xEE})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> source = c.source;
        // Filling the target with 0xEE shows which bytes a conversion left untouched.
        std::vector<uint8_t> target(c.expected.size(), 0xEE);
        // Passing no parameters means no image profile can be used, so only the global formulas
        // apply.
        PxConvertColorRow(source.data(), c.from, target.data(), nullptr, c.count, c.to);
        EXPECT_EQ(target, c.expected);
        EXPECT_EQ(source, c.source) << "the source row changed";
    }

    // CIELab both ways agree with the pixel-format unit's routines.
    const uint8_t bgr[3] = {30, 160, 220};
    uint8_t lab[3];
    PxConvertColorRow(bgr, pxRowBGR, lab, nullptr, 1, pxRowCIELab);
    // The pixel-format routine takes a packed red << 16 | green << 8 | blue value, built here from
    // the BGR bytes.
    const TPxCIELab expectLab = PxRGB2CIELab((220u << 16) | (160u << 8) | 30u);
    EXPECT_EQ(lab[0], expectLab.l);
    // The a and b components are signed, so the row bytes are reinterpreted as int8_t before
    // comparing.
    EXPECT_EQ(static_cast<int8_t>(lab[1]), expectLab.a);
    EXPECT_EQ(static_cast<int8_t>(lab[2]), expectLab.b);
    uint8_t back[3];
    PxConvertColorRow(lab, pxRowCIELab, back, nullptr, 1, pxRowBGR);
    // For the reverse direction the Lab bytes are packed with L in the low byte, then a, then b.
    const TPxRGB expectRGB = PxCIELab2RGB((uint32_t(lab[2]) << 16) | (uint32_t(lab[1]) << 8) | lab[0]);
    EXPECT_EQ(0, std::memcmp(back, &expectRGB, 3));
}

// The compiled-in table is data only: its length and checksum pin the bytes
// whatever the layout of the source file that holds them.
TEST(PxCmyk, BuiltInProfileTableKeepsItsBytes)
{
    ASSERT_EQ(PxCmykProfileZSize, 61948u);
    EXPECT_EQ(crc32(0, PxCmykProfileZData, static_cast<uInt>(PxCmykProfileZSize)), 2423944684u);
    // The expanded profile is pinned separately from the stored table. A change in either the
    // table or its expansion therefore shows up here.
    const std::vector<uint8_t> raw = PxBuiltInCMYKProfile();
    ASSERT_EQ(raw.size(), 155136u);
    EXPECT_EQ(crc32(0, raw.data(), static_cast<uInt>(raw.size())), 2986826676u);
}

TEST(PxCmyk, BuiltInProfileIsACmykPrinterProfile)
{
    const std::vector<uint8_t> raw = PxBuiltInCMYKProfile();
    ASSERT_EQ(raw.size(), PxCmykProfileSize);
    ASSERT_GT(raw.size(), 128u);
    // An ICC header begins with the profile size as a big-endian 32-bit word.
    const uint32_t declared = (uint32_t(raw[0]) << 24) | (uint32_t(raw[1]) << 16) | (uint32_t(raw[2]) << 8) | raw[3];
    EXPECT_EQ(declared, raw.size());
    EXPECT_EQ(raw[8], 2) << "ICC version 2";
    // These fixed header offsets hold the ICC device class, the data colour space, the connection
    // space and the file signature.
    EXPECT_EQ(0, std::memcmp(raw.data() + 12, "prtr", 4));
    EXPECT_EQ(0, std::memcmp(raw.data() + 16, "CMYK", 4));
    EXPECT_EQ(0, std::memcmp(raw.data() + 20, "Lab ", 4));
    EXPECT_EQ(0, std::memcmp(raw.data() + 36, "acsp", 4));

    TPxICC icc;
    icc.LoadFromBuffer(raw.data(), static_cast<int32_t>(raw.size()));
    EXPECT_TRUE(icc.IsValid());
    EXPECT_FALSE(icc.Description.empty());
    EXPECT_FALSE(icc.NoticeText.empty());
}

TEST(PxCmyk, ProfileConversionsRunAndAreDeterministic)
{
    ProfileSwitch on(true);
    // Preparing must succeed before the globals below are checked, because the conversions depend
    // on both profiles being loaded.
    ASSERT_TRUE(PxPrepareCMYKProfile());
    ASSERT_NE(PxCMYKProfile, nullptr);
    ASSERT_NE(PxSRGBProfile, nullptr);

    TPxRGB paper, ink, again;
    PxConvertCMYKToRGB(TPxCMYK{255, 255, 255, 255}, paper);  // no ink
    PxConvertCMYKToRGB(TPxCMYK{0, 0, 0, 0}, ink);            // all inks
    for (uint8_t v : {paper.r, paper.g, paper.b})
        EXPECT_GE(v, 200);
    for (uint8_t v : {ink.r, ink.g, ink.b})
        EXPECT_LE(v, 60);
    PxConvertCMYKToRGB(TPxCMYK{255, 255, 255, 255}, again);
    // Converting the same colour twice must give identical bytes, so the transform holds no state
    // between calls.
    EXPECT_EQ(again, paper);

    const TPxCMYK white = PxConvertRGBToCMYK(TPxRGB{255, 255, 255});
    const TPxCMYK black = PxConvertRGBToCMYK(TPxRGB{0, 0, 0});
    for (uint8_t v : {white.c, white.m, white.y, white.k})
        EXPECT_GE(v, 200) << "white needs (almost) no ink";
    EXPECT_LE(black.k, 60) << "black needs black ink";
    // A repeated RGB-to-CMYK conversion must also be stable.
    EXPECT_EQ(PxConvertRGBToCMYK(TPxRGB{0, 0, 0}), black);

    // The row hook goes through the same pixel conversion and leaves its
    // 6-byte source alone.
    const std::vector<uint8_t> source = Row({0, 0, 0, 0, 1, 2, 255, 255, 255, 255, 3, 4});
    std::vector<uint8_t> copy = source;
    uint8_t target[6];
    PxConvertColorRow(copy.data(), pxRowCMYKInv6, target, nullptr, 2, pxRowBGR);
    // The source buffer is compared after the call to prove the inversion did not happen in place.
    EXPECT_EQ(copy, source);
    EXPECT_EQ(0, std::memcmp(target, &paper, 3));
    EXPECT_EQ(0, std::memcmp(target + 3, &ink, 3));

    // A long row gives what the single-pixel conversion gives, pixel by pixel.
    std::vector<uint8_t> row;
    for (int i = 0; i < 150; ++i)
        for (int ch = 0; ch < 4; ++ch)
            row.push_back(static_cast<uint8_t>((i * 37 + ch * 91) % 256));
    std::vector<uint8_t> out(3 * 150);
    PxConvertColorRow(row.data(), pxRowCMYK, out.data(), nullptr, 150, pxRowBGR);
    for (int i = 0; i < 150; ++i) {
        TPxRGB one;
        PxConvertCMYKToRGB(TPxCMYK{row[4 * i], row[4 * i + 1], row[4 * i + 2], row[4 * i + 3]}, one);
        // Each output pixel must match the single-pixel conversion exactly. This catches any
        // batching in the row path that diverges.
        ASSERT_EQ(0, std::memcmp(out.data() + 3 * i, &one, 3)) << "pixel " << i;
    }
}

TEST(PxCmyk, RowHookUsesTheImageProfileWhenColourManagementIsOn)
{
    TIOParamsVals params(nullptr);
    // The profile operations must be installed for this getter to return a profile. The built-in
    // CMYK profile is then loaded as if it were the image's own.
    TPxICC* input = params.GetInputICCProfile();
    ASSERT_NE(input, nullptr) << "profile operations not installed";
    const std::vector<uint8_t> raw = PxBuiltInCMYKProfile();
    input->LoadFromBuffer(raw.data(), static_cast<int32_t>(raw.size()));
    ASSERT_TRUE(input->IsValid());
    ASSERT_NE(params.GetDefaultICCProfile(), nullptr);
    ASSERT_TRUE(params.GetDefaultICCProfile()->IsValid());

    const bool saved = PxColorManagementEnabled;
    // The global is saved and restored around the call, with no assertion in between, so a failure
    // cannot leave it switched on.
    PxColorManagementEnabled = true;
    const uint8_t cmyk[4] = {255, 255, 255, 255};
    uint8_t bgr[3] = {1, 2, 3};
    PxConvertColorRow(cmyk, pxRowCMYK, bgr, &params, 1, pxRowBGR);
    PxColorManagementEnabled = saved;
    // The row call with these parameters is what built the image profile's transform.
    EXPECT_TRUE(input->IsTransformReady());
    for (uint8_t v : bgr)
        EXPECT_GE(v, 200);

    // An applied profile is not used again: the formulas take over.
    input->FreeTransform();
    ASSERT_TRUE(input->GetApplied());
    ProfileSwitch off(false);
    PxColorManagementEnabled = true;
    const uint8_t half[4] = {255, 128, 0, 128};
    PxConvertColorRow(half, pxRowCMYK, bgr, &params, 1, pxRowBGR);
    PxColorManagementEnabled = saved;
    EXPECT_FALSE(input->IsTransformReady());
    // With the profile off, {255, 128, 0, 128} gives b, g, r = 0, 64, 128 by the formulas, as in
    // the first test.
    EXPECT_EQ(bgr[0], 0);
    EXPECT_EQ(bgr[1], 64);
    EXPECT_EQ(bgr[2], 128);
}

// The parameters' switch for an image's own CMYK profile: CMYK patches
// (4 x 2 of 32 x 32) carrying a CMYK profile of strong inks, far from the
// built-in press profile, as a TIFF, a PSD and a JPEG. With the switch they
// load in their own profile's colours (the independent rendering of the
// patches through it), and the profile counts as applied, a JPEG's profile
// markers dropped, so that nothing carries it on with RGB pixels; without
// it they load through the press profile and keep the profile.
TEST(PxCmyk, TheSwitchForTheImagesOwnCMYKProfile)
{
    PxInitialize();
    // PxFinalize runs when the test leaves, even if an assertion ends it early.
    const classlib::TOnExit finish([] { PxFinalize(); });
    std::vector<TPxRGB> own;
    {
        TImgIO io(nullptr);
        io.LoadFromFile(testsupport::FixturePath(L"album", L"cmyk-own-profile-srgb.png"));
        ASSERT_FALSE(io.AbortFlag);
        // The samples are the centres of the 4 × 2 grid of 32 × 32 patches: x = 16, 48, 80, 112
        // and y = 16, 48, in row order.
        for (int y = 16; y < 64; y += 32)
            for (int x = 16; x < 128; x += 32)
                own.push_back(io.GetCurrentBitmap()->GetPixelRGB(x, y));
    }
    const struct {
        const wchar_t* file;
        bool jpeg;  // the profile in APP2 markers
    } cases[] = {{L"cmyk-own-profile.tif", false}, {L"cmyk-own-profile.psd", false}, {L"cmyk-own-profile.jpg", true}};
    for (const auto& c : cases) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)) + (on ? " with the switch" : " without"));
            TImgIO io(nullptr);
            io.FileParams->ApplyEmbeddedCMYKProfile = on;
            io.LoadFromFile(testsupport::FixturePath(L"album", c.file));
            ASSERT_FALSE(io.AbortFlag);
            TPxBitmap& image = *io.GetCurrentBitmap();
            ASSERT_EQ(image.GetPixelFormat(), px24RGB);
            int farthest = 0;
            for (int i = 0; i < 8; ++i) {
                // i % 4 picks the column and i / 4 the row, matching the order in which the
                // reference colours were collected.
                const TPxRGB p = image.GetPixelRGB(16 + 32 * (i % 4), 16 + 32 * (i / 4));
                farthest = std::max({farthest, std::abs(p.r - own[i].r), std::abs(p.g - own[i].g),
                                     std::abs(p.b - own[i].b)});
            }
            // With the switch, colours must be within 3 of the reference. Without it, at least one
            // channel must differ by more than 40, so the two renderings cannot be confused.
            if (on)
                EXPECT_LE(farthest, 3);
            else
                EXPECT_GT(farthest, 40);
            const TPxICC* profile = io.FileParams->InputICCProfile.get();
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(profile->GetApplied(), on);
            int app2 = 0;
            const TPxMarkerList* markers = io.FileParams->JPEGMarkers.get();
            for (int i = 0; markers && i < markers->GetCount(); ++i)
                app2 += markers->GetMarkerType(i) == PxMarkerAPP2;
            // APP2 markers may remain only for the JPEG loaded without the switch.
            EXPECT_EQ(app2 > 0, c.jpeg && !on);
        }
    }
}

TEST(PxCmyk, StartupShutdownStartupKeepsConverting)
{
    // The test finalizes the toolkit itself, so it must not run while other code holds it started.
    if (PxIsInitialized())
        GTEST_SKIP() << "the toolkit is started by someone else";
    TPxRGB first, second;
    PxInitialize();
    ASSERT_EQ(PxConvertColorRowHook, &PxConvertColorRow);
    ASSERT_TRUE(PxUseCMYKProfile);
    ASSERT_TRUE(PxPrepareCMYKProfile());
    PxConvertCMYKToRGB(TPxCMYK{20, 120, 220, 180}, first);
    PxFinalize();
    // Finalizing must free both profiles, so the next start-up loads them again.
    EXPECT_EQ(PxCMYKProfile, nullptr);
    EXPECT_EQ(PxSRGBProfile, nullptr);

    PxInitialize();
    ASSERT_TRUE(PxPrepareCMYKProfile());
    PxConvertCMYKToRGB(TPxCMYK{20, 120, 220, 180}, second);
    // A second start-up must give the same colour as the first, so no state from the first run
    // leaks into the second.
    EXPECT_EQ(first, second);
    TPxICC profile;
    // Loading sRGB still works after a restart.
    EXPECT_TRUE(profile.LoadSRGB());
    PxFinalize();
}
