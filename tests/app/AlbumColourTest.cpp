// The colours of the album's pictures: transparent parts on the page
// colour, CMYK sources as RGB, and the sources' colour profiles, which the
// copies carry only whole and describing their pixels, or apply (a grey
// profile, a CMYK source's own CMYK profile), whatever the source's format;
// the IPTC record beside a profile.
#include "app/AlbumBuild.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "AlbumTestFiles.h"
#include "app/PhotoColour.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/PxCmyk.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIptc.h"
#include "imaging/model/PxJpegMarkers.h"
#include "imaging/model/PxStartup.h"
#include "support/IccProfiles.h"
#include "support/TestSupport.h"

using album::BuildAlbum;
using album::TAlbumBuildInput;
using album::TAlbumBuildResult;
using album::TAlbumRow;
using albumtest::Fixture;
using albumtest::Inspect;
using albumtest::ProgramFolder;
using albumtest::ReadBytes;
using albumtest::WriteBytes;
using testsupport::TIccBytes;

namespace {

struct QuietHost : album::TAlbumBuildHost {
    int MessageBox(const std::wstring& Text, UINT) override
    {
        Messages.push_back(Text);
        return IDOK;
    }
    void OpenDocument(const std::wstring&) override {}
    std::vector<std::wstring> Messages;
};

TAlbumRow Row(const std::wstring& Path, const std::wstring& Rotation)
{
    TAlbumRow row;
    row.Path = Path;
    row.SubItems = {Rotation, L"", L"", L"", L"", L""};
    return row;
}

class AlbumColour : public ::testing::Test, protected albumtest::TBuildSetup {
protected:
    static void SetUpTestSuite() { imaging::PxInitialize(); }
    static void TearDownTestSuite() { imaging::PxFinalize(); }

    // Builds Rows into a fresh album folder (Albums), the pictures fitted
    // into boxes of Box or not; every row must be published.
    TAlbumBuildResult BuildEvery(std::vector<TAlbumRow>& Rows, bool Resize, const testsupport::TempDir& Albums,
                                 int Box = 24)
    {
        settings.ResizeImg = Resize;
        settings.MaxImg = Box;
        input.AlbumFolder = Albums.Path();
        const TAlbumBuildResult result = BuildAlbum(input, Rows, host);
        EXPECT_EQ(result.ImageCount, static_cast<int>(Rows.size()));
        return result;
    }

    QuietHost host;
};

// The colour of a pixel of a picture file, at a fraction of its size.
imaging::TPxRGB PixelAt(const std::wstring& FileName, double X, double Y)
{
    imaging::TImgIO io(nullptr);
    io.LoadFromFile(FileName);
    imaging::TPxBitmap* image = io.GetCurrentBitmap();
    if (io.AbortFlag || image->GetWidth() == 0) {
        ADD_FAILURE() << "cannot read " << testing::PrintToString(FileName);
        return {};
    }
    image->SetPixelFormat(imaging::px24RGB);
    return image->GetPixelRGB(static_cast<int>(X * image->GetWidth()), static_cast<int>(Y * image->GetHeight()));
}

// Whether Pixel is Red, Green, Blue within a JPEG's error.
testing::AssertionResult Near(const imaging::TPxRGB& Pixel, int Red, int Green, int Blue)
{
    const int tolerance = 12;
    if (std::abs(Pixel.r - Red) <= tolerance && std::abs(Pixel.g - Green) <= tolerance &&
        std::abs(Pixel.b - Blue) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel " << int(Pixel.r) << "," << int(Pixel.g) << "," << int(Pixel.b)
                                       << " is not near " << Red << "," << Green << "," << Blue;
}

// Transparent pixels whose hidden colour is magenta (RGBA and palette PNGs):
// the picture and its thumbnail (10 wide) show the page's background there
// and the opaque blue beside it, the picture fitted (to 8) or not.
TEST_F(AlbumColour, TransparentPartsShowThePageBackground)
{
    settings.BckgrCol = 0x206040;  // red 0x40, green 0x60, blue 0x20
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "resized" : "not resized");
        testsupport::TempDir albums;
        std::vector<TAlbumRow> rows = {Row(Fixture(L"album", L"hidden-colour-rgba.png"), L"0"),
                                       Row(Fixture(L"album", L"hidden-colour-palette.png"), L"0")};
        const TAlbumBuildResult result = BuildEvery(rows, resize, albums, 8);
        for (const std::wstring file :
             {L"Images\\hidden-colour-rgba.jpg", L"Thumbnails\\tn_hidden-colour-rgba.jpg",
              L"Images\\hidden-colour-palette.jpg", L"Thumbnails\\tn_hidden-colour-palette.jpg"}) {
            SCOPED_TRACE(testing::PrintToString(file));
            EXPECT_EQ(Inspect(result.AlbumPath + file).Width, file[0] == L'T' ? 10 : resize ? 8 : 16);
            EXPECT_TRUE(Near(PixelAt(result.AlbumPath + file, 0.8, 0.5), 0x40, 0x60, 0x20));
            EXPECT_TRUE(Near(PixelAt(result.AlbumPath + file, 0.2, 0.5), 0, 0, 255));
        }
    }
}

// The number of colour components a JPEG's frame header states (-1 when it
// has none).
int JPEGComponents(const std::string& Bytes)
{
    for (std::size_t i = 2; i + 9 < Bytes.size(); ++i) {
        const auto marker = static_cast<uint8_t>(Bytes[i + 1]);
        if (static_cast<uint8_t>(Bytes[i]) == 0xFF && marker >= 0xC0 && marker <= 0xC2)
            return static_cast<uint8_t>(Bytes[i + 9]);
    }
    return -1;
}

// The picture in FileName is red in its left half and green in its right
// half, as a CMYK source of those colours converted to RGB gives them (its
// negative would be cyan and magenta).
void ExpectRedLeftGreenRight(const std::wstring& FileName)
{
    const imaging::TPxRGB left = PixelAt(FileName, 0.2, 0.5);
    const imaging::TPxRGB right = PixelAt(FileName, 0.8, 0.5);
    EXPECT_TRUE(left.r > 160 && left.g < 100 && left.b < 100)
        << int(left.r) << "," << int(left.g) << "," << int(left.b);
    EXPECT_TRUE(right.g > 130 && right.r < 100 && right.b < 120)
        << int(right.r) << "," << int(right.g) << "," << int(right.b);
}

// A CMYK JPEG (red left, green right) arrives as a three-component JPEG with
// those colours, the image and the thumbnail, when it is fitted and when
// it is small enough to have been copied byte for byte.
TEST_F(AlbumColour, CMYKPhotosArriveAsRGB)
{
    const std::wstring source = Fixture(L"album", L"cmyk.jpg");
    ASSERT_EQ(JPEGComponents(ReadBytes(source)), 4);
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "resized" : "not resized");
        testsupport::TempDir albums;
        std::vector<TAlbumRow> rows = {Row(source, L"0")};
        const TAlbumBuildResult result = BuildEvery(rows, resize, albums);
        EXPECT_EQ(Inspect(result.AlbumPath + L"Images\\cmyk.jpg").Width, resize ? 24 : 48);
        for (const std::wstring file : {L"Images\\cmyk.jpg", L"Thumbnails\\tn_cmyk.jpg"}) {
            SCOPED_TRACE(testing::PrintToString(file));
            EXPECT_EQ(JPEGComponents(ReadBytes(result.AlbumPath + file)), 3);
            ExpectRedLeftGreenRight(result.AlbumPath + file);
        }
    }
}

// The colour space of the ICC profile a JPEG carries (the signature at
// offset 16 of the profile in its first APP2 "ICC_PROFILE" chunk), "" when
// it carries none.
std::string ProfileSpace(const std::string& Bytes)
{
    static const char kChunk[] = "ICC_PROFILE";  // with its zero
    for (std::size_t i = 2; i + 4 + 14 + 20 <= Bytes.size(); ++i) {
        if (static_cast<uint8_t>(Bytes[i]) != 0xFF || static_cast<uint8_t>(Bytes[i + 1]) != 0xE2) continue;
        const std::string payload = Bytes.substr(i + 4, 14 + 20);
        if (payload.compare(0, sizeof kChunk, kChunk, sizeof kChunk) == 0 && payload[12] == 1)
            return payload.substr(14 + 16, 4);
    }
    return "";
}

// The ICC profile a JPEG carries: the payloads of its APP2 "ICC_PROFILE"
// chunks joined in the order of their numbers, "" when it carries none.
std::string ProfileBytes(const std::string& Bytes)
{
    static const char kChunk[] = "ICC_PROFILE";  // with its zero
    std::map<int, std::string> chunks;
    for (std::size_t i = 2; i + 4 + 14 <= Bytes.size();) {
        if (static_cast<uint8_t>(Bytes[i]) != 0xFF) break;
        const auto marker = static_cast<uint8_t>(Bytes[i + 1]);
        if (marker == 0xDA || marker == 0xD9) break;  // the scan: no more markers
        const std::size_t length = (static_cast<uint8_t>(Bytes[i + 2]) << 8) | static_cast<uint8_t>(Bytes[i + 3]);
        if (length < 2 || i + 2 + length > Bytes.size()) break;
        if (marker == 0xE2 && length >= 2 + 14 && Bytes.compare(i + 4, sizeof kChunk, kChunk, sizeof kChunk) == 0)
            chunks[static_cast<uint8_t>(Bytes[i + 4 + 12])] += Bytes.substr(i + 4 + 14, length - 2 - 14);
        i += 2 + length;
    }
    std::string profile;
    for (const auto& [number, payload] : chunks) profile += payload;
    return profile;
}

// The copyright notice (IPTC 2:116) of a picture file, "" when it has none.
std::string CopyrightOf(const std::wstring& FileName)
{
    imaging::TImgIO io(nullptr);
    io.LoadFromFile(FileName);
    const imaging::TPxIPTCInfoList* iptc = io.FileParams->IPTCInfo.get();
    for (int i = 0; iptc && i < iptc->GetCount(); ++i)
        if (iptc->GetRecordNumber(i) == 2 && iptc->GetDataSet(i) == 116 && iptc->GetItemData(i))
            return std::string(reinterpret_cast<const char*>(iptc->GetItemData(i)),
                               static_cast<std::size_t>(iptc->GetItemLength(i)));
    return "";
}

// The copies are RGB and carry a source's colour profile only when it is
// whole and describes their pixels: a CMYK or grey profile is left out of
// the picture and its thumbnail (a CMYK profile on RGB pixels shows them
// nearly as a negative), and so is an RGB profile of CMYK or grey pixels,
// whatever the source's format, and a JPEG's profile whose chunks are cut,
// missing, doubled or miscounted; an RGB one of RGB pixels stays, also in
// two chunks out of order. The pixels keep the source's colours. A JPEG
// copied byte for byte keeps its bytes, so it is copied only when its
// profile may stay.
TEST_F(AlbumColour, CopiesCarryOnlyAWholeProfileOfTheirPixels)
{
    struct Case {
        const wchar_t* source;
        const wchar_t* output;  // the album's name of it
        const char* copied;     // the profile space of the image copy, not resized
        const char* resized;    // ... resized
        const char* thumbnail;  // ... of the thumbnail
        bool grey;              // dark left, light right (else red left, green right)
    };
    const Case cases[] = {
        {L"cmyk-profile.jpg", L"cmyk-profile.jpg", "", "", "", false},
        {L"grey-profile.jpg", L"grey-profile.jpg", "GRAY", "", "", true},  // not resized, the copy is the source
        {L"wide-rgb-profile.jpg", L"wide-rgb-profile.jpg", "RGB ", "RGB ", "RGB ", false},
        {L"rgb-profile-two-chunks.jpg", L"rgb-profile-two-chunks.jpg", "RGB ", "RGB ", "RGB ", false},
        {L"cmyk-rgb-profile.tif", L"cmyk-rgb-profile.jpg", "", "", "", false},
        {L"cmyk-rgb-profile.psd", L"cmyk-rgb-profile_2.jpg", "", "", "", false},
        {L"cmyk-rgb-profile.jpg", L"cmyk-rgb-profile_3.jpg", "", "", "", false},
        {L"grey-rgb-profile.tif", L"grey-rgb-profile.jpg", "", "", "", true},
        {L"grey-rgb-profile.psd", L"grey-rgb-profile_2.jpg", "", "", "", true},
        {L"grey-rgb-profile.jp2", L"grey-rgb-profile_3.jpg", "", "", "", true},
        {L"grey-rgb-profile.jpg", L"grey-rgb-profile_4.jpg", "", "", "", true},
        {L"rgb-profile-cut.jpg", L"rgb-profile-cut.jpg", "", "", "", false},
        {L"rgb-profile-missing.jpg", L"rgb-profile-missing.jpg", "", "", "", false},
        {L"rgb-profile-doubled.jpg", L"rgb-profile-doubled.jpg", "", "", "", false},
        {L"rgb-profile-false-count.jpg", L"rgb-profile-false-count.jpg", "", "", "", false},
    };
    std::vector<TAlbumRow> rows;
    for (const Case& c : cases) rows.push_back(Row(Fixture(L"album", c.source), L"0"));
    for (const bool resize : {false, true}) {
        testsupport::TempDir albums;
        const TAlbumBuildResult result = BuildEvery(rows, resize, albums);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(c.source)) + (resize ? " resized" : " not resized"));
            const std::wstring name = c.output;
            EXPECT_EQ(ProfileSpace(ReadBytes(result.AlbumPath + L"Images\\" + name)), resize ? c.resized : c.copied);
            EXPECT_EQ(ProfileSpace(ReadBytes(result.AlbumPath + L"Thumbnails\\tn_" + name)), c.thumbnail);
            for (const std::wstring& file : {L"Images\\" + name, L"Thumbnails\\tn_" + name}) {
                if (!c.grey) {
                    ExpectRedLeftGreenRight(result.AlbumPath + file);
                } else {
                    EXPECT_TRUE(Near(PixelAt(result.AlbumPath + file, 0.2, 0.5), 0x30, 0x30, 0x30)) << testing::PrintToString(file);
                    EXPECT_TRUE(Near(PixelAt(result.AlbumPath + file, 0.8, 0.5), 0xD0, 0xD0, 0xD0)) << testing::PrintToString(file);
                }
            }
        }
    }
}

// An RGB profile stays with the picture whatever the source's format and
// depth, as a JPEG's does: the copy and the thumbnail carry the whole
// profile, resized or not; a grey one is applied, not carried. The IPTC
// record (copyright 2:116) of a TIFF, PSD or JPEG stays beside the profile.
TEST_F(AlbumColour, AnRGBProfileStaysWhateverTheFormat)
{
    const std::string profile = ProfileBytes(ReadBytes(Fixture(L"album", L"wide-rgb-profile.jpg")));
    ASSERT_GT(profile.size(), 128u);
    struct Case {
        const wchar_t* source;
        const wchar_t* output;  // the album's name of it
        bool kept;              // the RGB profile (else no profile at all)
        bool iptc;              // the copyright notice "(c) Test Archive"
    };
    const Case cases[] = {
        {L"wide-rgb-profile-8.tif", L"wide-rgb-profile-8.jpg", true, false},
        {L"wide-rgb-profile-16.tif", L"wide-rgb-profile-16.jpg", true, false},
        {L"wide-rgb-profile.png", L"wide-rgb-profile.jpg", true, false},
        {L"wide-rgb-profile.psd", L"wide-rgb-profile_2.jpg", true, false},
        {L"wide-rgb-profile.jp2", L"wide-rgb-profile_3.jpg", true, false},
        {L"rgb-profile-two-chunks.jpg", L"rgb-profile-two-chunks.jpg", true, false},
        {L"grey-profile.png", L"grey-profile.jpg", false, false},
        {L"wide-rgb-profile-iptc-8.tif", L"wide-rgb-profile-iptc-8.jpg", true, true},
        {L"wide-rgb-profile-iptc-16.tif", L"wide-rgb-profile-iptc-16.jpg", true, true},
        {L"wide-rgb-profile-iptc.psd", L"wide-rgb-profile-iptc.jpg", true, true},
        {L"wide-rgb-profile-iptc.jpg", L"wide-rgb-profile-iptc_2.jpg", true, true},
    };
    std::vector<TAlbumRow> rows;
    for (const Case& c : cases) {
        rows.push_back(Row(Fixture(L"album", c.source), L"0"));
        ASSERT_EQ(CopyrightOf(rows.back().Path), c.iptc ? "(c) Test Archive" : "");
    }
    for (const bool resize : {false, true}) {
        testsupport::TempDir albums;
        const TAlbumBuildResult result = BuildEvery(rows, resize, albums);
        for (const Case& c : cases) {
            const std::wstring name = c.output;
            for (const std::wstring& file : {L"Images\\" + name, L"Thumbnails\\tn_" + name}) {
                SCOPED_TRACE(testing::PrintToString(std::wstring(c.source) + L" " + file) +
                             (resize ? " resized" : " not resized"));
                const std::string bytes = ReadBytes(result.AlbumPath + file);
                const std::string carried = ProfileBytes(bytes);
                EXPECT_TRUE(carried == (c.kept ? profile : std::string()))
                    << "a profile of " << carried.size() << " bytes, space \"" << ProfileSpace(bytes) << "\"";
                if (c.kept) ExpectRedLeftGreenRight(result.AlbumPath + file);
                EXPECT_EQ(CopyrightOf(result.AlbumPath + file), c.iptc ? "(c) Test Archive" : "");
            }
        }
    }
}

// The red, green and blue bytes of the picture in FileName, row by row
// (empty when it can't be read).
std::vector<uint8_t> RGBBytes(const std::wstring& FileName, int& Width)
{
    imaging::TImgIO io(nullptr);
    io.LoadFromFile(FileName);
    imaging::TPxBitmap& image = *io.GetCurrentBitmap();
    Width = image.GetWidth();
    if (io.AbortFlag || Width == 0) return {};
    image.SetPixelFormat(imaging::px24RGB);
    std::vector<uint8_t> bytes;
    for (int y = 0; y < image.GetHeight(); ++y)
        bytes.insert(bytes.end(), image.GetScanline(y), image.GetScanline(y) + 3 * Width);
    return bytes;
}

double Mean(const std::vector<uint8_t>& Bytes)
{
    double sum = 0;
    for (const uint8_t b : Bytes) sum += b;
    return Bytes.empty() ? 0 : sum / static_cast<double>(Bytes.size());
}

// A grey picture with a grey profile arrives in the colours its profile
// gives it: the grey ramp (256 x 4) with a profile far lighter than sRGB in
// the middle tones, from every format that carries a profile, against the
// independent rendering of the ramp through its profile into sRGB. The
// copies carry no profile and are RGB (YCbCr) JPEGs; their grey values
// are within the JPEG coding's error of the rendering, the thumbnail's
// mean as well (the ramp as stored is 0.15 darker on average).
TEST_F(AlbumColour, AGreyProfileIsAppliedToTheGreyPixels)
{
    const wchar_t* const cases[][2] = {
        {L"grey-table-profile-8.tif", L"grey-table-profile-8.jpg"},
        {L"grey-table-profile-16.tif", L"grey-table-profile-16.jpg"},
        {L"grey-table-profile.png", L"grey-table-profile.jpg"},
        {L"grey-table-profile.psd", L"grey-table-profile_2.jpg"},
        {L"grey-table-profile.jp2", L"grey-table-profile_3.jpg"},
        {L"grey-table-profile.jpg", L"grey-table-profile_4.jpg"},
    };
    std::vector<TAlbumRow> rows;
    for (const auto& c : cases) rows.push_back(Row(Fixture(L"album", c[0]), L"0"));
    settings.ResizeImg = true;  // the JPEG re-encoded, not copied
    settings.MaxImg = 256;
    settings.MaxTh = 64;
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    for (const TAlbumRow& row : rows) EXPECT_TRUE(row.Checked) << testing::PrintToString(row.Path + L": " + row.SkipReason);
    ASSERT_EQ(result.ImageCount, static_cast<int>(std::size(cases)));
    int referenceWidth = 0;
    const std::vector<uint8_t> reference = RGBBytes(Fixture(L"album", L"grey-table-profile-srgb.png"), referenceWidth);
    ASSERT_EQ(referenceWidth, 256);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c[0])));
        const std::wstring output = c[1];
        int width = 0;
        const std::vector<uint8_t> image = RGBBytes(result.AlbumPath + L"Images\\" + output, width);
        ASSERT_EQ(width, 256);
        ASSERT_EQ(image.size(), reference.size());
        int most = 0;
        double sum = 0;
        for (std::size_t i = 0; i < image.size(); ++i) {
            most = std::max(most, std::abs(image[i] - reference[i]));
            sum += std::abs(image[i] - reference[i]);
        }
        EXPECT_LE(most, 6);
        EXPECT_LE(sum / static_cast<double>(image.size()), 1.5);
        const std::vector<uint8_t> thumbnail = RGBBytes(result.AlbumPath + L"Thumbnails\\tn_" + output, width);
        EXPECT_EQ(width, 64);
        EXPECT_NEAR(Mean(thumbnail), Mean(reference), 2.0);
        for (const std::wstring& file : {L"Images\\" + output, L"Thumbnails\\tn_" + output}) {
            const std::string bytes = ReadBytes(result.AlbumPath + file);
            EXPECT_EQ(ProfileSpace(bytes), "") << testing::PrintToString(file);
            EXPECT_EQ(JPEGComponents(bytes), 3) << testing::PrintToString(file);
        }
    }
}

// The mean red, green and blue of the middle of each of the 4 x 2 patches
// of the picture in FileName (a quarter of a patch left out on every side),
// row by row; empty when it can't be read.
std::vector<std::array<double, 3>> PatchColours(const std::wstring& FileName)
{
    int width = 0;
    const std::vector<uint8_t> bytes = RGBBytes(FileName, width);
    if (bytes.empty()) return {};
    const int height = static_cast<int>(bytes.size() / (3 * static_cast<std::size_t>(width)));
    const int side = width / 4;
    std::vector<std::array<double, 3>> patches;
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 4; ++px) {
            std::array<double, 3> sum{};
            int count = 0;
            for (int y = py * side + side / 4; y < std::min(height, (py + 1) * side - side / 4); ++y)
                for (int x = px * side + side / 4; x < (px + 1) * side - side / 4; ++x, ++count)
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += bytes[3 * (static_cast<std::size_t>(y) * width + x) + ch];
            for (double& v : sum) v /= std::max(count, 1);
            patches.push_back(sum);
        }
    return patches;
}

// The largest difference of one channel of one patch between A and B (1000
// when they don't have the same patches).
double Farthest(const std::vector<std::array<double, 3>>& A, const std::vector<std::array<double, 3>>& B)
{
    if (A.size() != B.size() || A.empty()) return 1000;
    double most = 0;
    for (std::size_t i = 0; i < A.size(); ++i)
        for (int ch = 0; ch < 3; ++ch) most = std::max(most, std::abs(A[i][ch] - B[i][ch]));
    return most;
}

// A CMYK picture carrying a whole CMYK profile of its own arrives in the
// colours that profile gives it, from a TIFF, a PSD and a JPEG alike: CMYK
// patches whose profile of strong inks is far from the built-in press
// profile, against the independent rendering of the patches through their
// profile into sRGB, the image and the thumbnail, fitted or not. A CMYK
// picture without a profile, or with one the colour engine cannot use,
// keeps the press profile's colours (as the toolkit reads it). The copies
// are YCbCr JPEGs without a profile.
TEST_F(AlbumColour, ACMYKPictureFollowsItsOwnCMYKProfile)
{
    struct Case {
        const wchar_t* source;
        const wchar_t* output;  // the album's name of it
        bool own;               // its own profile's colours (else the press profile's)
    };
    const Case cases[] = {
        {L"cmyk-own-profile.tif", L"cmyk-own-profile.jpg", true},
        {L"cmyk-own-profile.psd", L"cmyk-own-profile_2.jpg", true},
        {L"cmyk-own-profile.jpg", L"cmyk-own-profile_3.jpg", true},
        {L"cmyk-patches.jpg", L"cmyk-patches.jpg", false},
        {L"cmyk-broken-profile.tif", L"cmyk-broken-profile.jpg", false},
    };
    const auto own = PatchColours(Fixture(L"album", L"cmyk-own-profile-srgb.png"));
    ASSERT_EQ(own.size(), 8u);
    // The press profile gives the patches colours far from their own
    // profile's, so the two can't be taken for each other.
    ASSERT_GT(Farthest(PatchColours(Fixture(L"album", L"cmyk-own-profile.tif")), own), 40);
    std::vector<TAlbumRow> rows;
    for (const Case& c : cases) rows.push_back(Row(Fixture(L"album", c.source), L"0"));
    settings.MaxTh = 64;
    for (const bool resize : {false, true}) {
        testsupport::TempDir albums;
        const TAlbumBuildResult result = BuildEvery(rows, resize, albums, 64);
        for (const Case& c : cases) {
            const auto expected = c.own ? own : PatchColours(Fixture(L"album", c.source));
            const std::wstring name = c.output;
            for (const std::wstring& file : {L"Images\\" + name, L"Thumbnails\\tn_" + name}) {
                SCOPED_TRACE(testing::PrintToString(std::wstring(c.source) + L" " + file) +
                             (resize ? " resized" : " not resized"));
                EXPECT_LE(Farthest(PatchColours(result.AlbumPath + file), expected), 4.0);
                const std::string bytes = ReadBytes(result.AlbumPath + file);
                EXPECT_EQ(ProfileSpace(bytes), "");
                EXPECT_EQ(JPEGComponents(bytes), 3);
            }
        }
    }
}

// A profile is carried or applied only when it describes a device's pixels:
// of the input, display, output or colour-space class, with an XYZ or Lab
// connection space. A device link (RGB to CMYK in a JPEG and a TIFF, RGB to
// RGB), an abstract profile, an RGB display profile with CMYK where its
// connection space would be, a grey one with RGB there (its tone curve far
// lighter than the pixels) and a CMYK-to-RGB link of CMYK patches are left
// out of the copy and the thumbnail, resized or not; the pixels keep the
// colours they have without them (the patches the press profile's), and
// the build names each as a profile left out. A display profile of sRGB's
// colours with the Lab connection space stays whole, and the colour engine
// takes colours through it into sRGB nearly unchanged.
TEST_F(AlbumColour, OnlyAProfileOfADevicesPixelsIsCarriedOrApplied)
{
    enum Pixels { RedGreen, GreyRamp, CMYKPatches };
    struct Case {
        const wchar_t* source;
        const wchar_t* output;  // the album's name of it
        bool kept;              // the profile stays (else it is left out and named)
        Pixels pixels;
    };
    const Case cases[] = {
        {L"link-rgb-cmyk.jpg", L"link-rgb-cmyk.jpg", false, RedGreen},
        {L"link-rgb-cmyk.tif", L"link-rgb-cmyk_2.jpg", false, RedGreen},
        {L"link-rgb-rgb.jpg", L"link-rgb-rgb.jpg", false, RedGreen},
        {L"abstract-lab.jpg", L"abstract-lab.jpg", false, RedGreen},
        {L"monitor-cmyk-pcs.jpg", L"monitor-cmyk-pcs.jpg", false, RedGreen},
        {L"grey-monitor-rgb-pcs.jpg", L"grey-monitor-rgb-pcs.jpg", false, GreyRamp},
        {L"cmyk-link.jpg", L"cmyk-link.jpg", false, CMYKPatches},
        {L"monitor-lab-pcs.jpg", L"monitor-lab-pcs.jpg", true, RedGreen},
    };
    // The grey profile, applied, would lighten the ramp far beyond a JPEG's
    // error.
    int width = 0;
    const double rampMean = Mean(RGBBytes(Fixture(L"album", L"grey-table-profile.jpg"), width));
    ASSERT_GT(Mean(RGBBytes(Fixture(L"album", L"grey-table-profile-srgb.png"), width)) - rampMean, 20);
    std::vector<TAlbumRow> rows;
    for (const Case& c : cases) rows.push_back(Row(Fixture(L"album", c.source), L"0"));
    settings.MaxTh = 64;
    const std::wstring named = album::TTranslation().Text(L"strProfileNotOfPictures");
    for (const bool resize : {false, true}) {
        testsupport::TempDir albums;
        const TAlbumBuildResult result = BuildEvery(rows, resize, albums, 64);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(testing::PrintToString(std::wstring(c.source)) + (resize ? " resized" : " not resized"));
            EXPECT_EQ(rows[i].ProfileLeftOut, !c.kept);
            EXPECT_EQ(rows[i].Incomplete, c.kept ? L"" : named);
            // The one that stays is a JPEG's, in its markers.
            const std::string profile = c.kept ? ProfileBytes(ReadBytes(Fixture(L"album", c.source))) : "";
            const std::wstring name = c.output;
            for (const std::wstring& file : {L"Images\\" + name, L"Thumbnails\\tn_" + name}) {
                SCOPED_TRACE(testing::PrintToString(file));
                const std::string carried = ProfileBytes(ReadBytes(result.AlbumPath + file));
                EXPECT_TRUE(c.kept ? carried == profile && !profile.empty() : carried.empty())
                    << "a profile of " << carried.size() << " bytes";
                switch (c.pixels) {
                case RedGreen: ExpectRedLeftGreenRight(result.AlbumPath + file); break;
                case GreyRamp: EXPECT_NEAR(Mean(RGBBytes(result.AlbumPath + file, width)), rampMean, 3.0); break;
                case CMYKPatches:
                    EXPECT_LE(
                        Farthest(PatchColours(result.AlbumPath + file), PatchColours(Fixture(L"album", c.source))), 4.0);
                    break;
                }
            }
        }
    }

    // The profile that stays is sound: the colour engine opens it and takes
    // the picture's red and green into sRGB within a few levels.
    const std::string kept = ProfileBytes(ReadBytes(Fixture(L"album", L"monitor-lab-pcs.jpg")));
    imaging::TPxICC profile, srgb;
    profile.LoadFromBuffer(kept.data(), static_cast<int32_t>(kept.size()));
    ASSERT_TRUE(profile.IsValid());
    ASSERT_TRUE(srgb.LoadSRGB());
    const uint8_t colours[6] = {0x20, 0x20, 0xE0, 0x40, 0xC0, 0x20};  // B, G, R: red, then green
    uint8_t through[6] = {};
    ASSERT_TRUE(profile.Transform(&srgb, imaging::pxIccBGR, 2, through, colours, 0, 0, imaging::pxIccBGR));
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(through[k], colours[k], 8) << k;
}

// A TIFF whose profile tag states more bytes than the file holds is
// published whole, without a profile, and the build names the profile as
// what it left out, not the picture as incomplete.
TEST_F(AlbumColour, AProfilePastTheFileEndIsNamedAsLeftOut)
{
    std::vector<TAlbumRow> rows = {Row(Fixture(L"album", L"rgb-profile-claims-100mb.tif"), L"0"),
                                   Row(Fixture(L"album", L"wide-rgb-profile-8.tif"), L"0")};
    const TAlbumBuildResult result = BuildAlbum(input, rows, host);
    ASSERT_EQ(result.ImageCount, 2);
    EXPECT_TRUE(rows[0].Checked);
    EXPECT_TRUE(rows[0].ProfileLeftOut);
    EXPECT_EQ(rows[0].Incomplete, album::TTranslation().Text(L"strReadProfileLeftOut"));
    EXPECT_FALSE(rows[1].ProfileLeftOut);
    EXPECT_EQ(rows[1].Incomplete, L"");
    for (const std::wstring file : {L"Images\\rgb-profile-claims-100mb.jpg", L"Thumbnails\\tn_rgb-profile-claims-100mb.jpg"}) {
        SCOPED_TRACE(testing::PrintToString(file));
        EXPECT_EQ(ProfileSpace(ReadBytes(result.AlbumPath + file)), "");
        ExpectRedLeftGreenRight(result.AlbumPath + file);
    }
}

// ---- profiles that no colour engine can build a transform from

// The forms of a profile's tags: a matrix with tone curves (RGB), a grey
// tone curve alone, a table (A2B0) of Inputs inputs and Outputs outputs, or
// no colour tags at all.
enum class TTags { Matrix, GreyCurve, Table, None };
struct TTagForm {
    const char* Name;
    TTags Tags;
    int Inputs = 0, Outputs = 0;
};

const TTagForm kTagForms[] = {
    {"matrix and curves", TTags::Matrix},   {"grey curve only", TTags::GreyCurve}, {"table 1 to 3", TTags::Table, 1, 3},
    {"table 3 to 3", TTags::Table, 3, 3},   {"table 4 to 3", TTags::Table, 4, 3},  {"table 3 to 4", TTags::Table, 3, 4},
    {"no colour tags", TTags::None},
};

// The D50 columns of sRGB's primaries.
constexpr double kPrimaries[3][3] = {{0.4360, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};

// A profile of Class, Space and Connection whose colour tags are of Form
// (a table maps every input to the connection space's middle).
TIccBytes FormProfile(const char* Class, const char* Space, const char* Connection, const TTagForm& Form)
{
    using namespace testsupport;
    std::vector<TIccTag> tags = {{"desc", IccDesc("Test profile")},
                                 {"wtpt", IccXYZ(kIccD50[0], kIccD50[1], kIccD50[2])}};
    switch (Form.Tags) {
    case TTags::Matrix:
        tags.push_back({"rXYZ", IccXYZ(kPrimaries[0][0], kPrimaries[0][1], kPrimaries[0][2])});
        tags.push_back({"gXYZ", IccXYZ(kPrimaries[1][0], kPrimaries[1][1], kPrimaries[1][2])});
        tags.push_back({"bXYZ", IccXYZ(kPrimaries[2][0], kPrimaries[2][1], kPrimaries[2][2])});
        for (const char* curve : {"rTRC", "gTRC", "bTRC"}) tags.push_back({curve, IccGamma(2.2)});
        break;
    case TTags::GreyCurve: tags.push_back({"kTRC", IccGamma(2.2)}); break;
    case TTags::Table:
        tags.push_back({"A2B0", IccLut16(Form.Inputs, Form.Outputs, 2, IccGrid(Form.Inputs, 2, [&](const auto&) {
                                             return std::vector<double>(static_cast<std::size_t>(Form.Outputs), 32768);
                                         }))});
        break;
    case TTags::None: break;
    }
    return IccProfile(Class, Space, Connection, tags);
}

// Whether a transform from pixels of Space can be built from tags of Form:
// the matrix and curves describe RGB, the grey curve grey, and a table
// whose inputs are the space's channels and whose outputs are the
// connection space's three.
bool TransformFits(const char* Space, const TTagForm& Form)
{
    const int channels = std::string(Space) == "GRAY" ? 1 : std::string(Space) == "RGB " ? 3 : 4;
    switch (Form.Tags) {
    case TTags::Matrix: return channels == 3;
    case TTags::GreyCurve: return channels == 1;
    case TTags::Table: return Form.Inputs == channels && Form.Outputs == 3;
    case TTags::None: return false;
    }
    return false;
}

// Params as a load of pixels of Space leaves them, carrying Profile: as a
// TIFF keeps it (the reader's profile), or as a JPEG (its APP2 markers).
void CarryProfile(imaging::TIOParamsVals& Params, bool JPEG, const char* Space, const TIccBytes& Profile)
{
    const std::string space = Space;
    if (JPEG) {
        Params.FileFormat = imaging::ffJPEG;
        Params.JPEGColorSpace = space == "GRAY" ? 1 : space == "RGB " ? 2 : 3;
        std::vector<uint8_t> chunk = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
        chunk.insert(chunk.end(), Profile.begin(), Profile.end());
        Params.JPEGMarkers->AddMarker(imaging::PxMarkerAPP2, chunk.data(), static_cast<int32_t>(chunk.size()));
    } else {
        Params.FileFormat = imaging::ffTIFF;
        Params.TIFFPhotometric = space == "GRAY" ? 1 : space == "RGB " ? 2 : 5;
        Params.GetInputICCProfile()->LoadFromBuffer(Profile.data(), static_cast<int32_t>(Profile.size()));
    }
}

// Every form of a profile that describes a device's pixels (input, display,
// output and colour-space classes; grey, RGB and CMYK; XYZ and Lab
// connection spaces; each form of colour tags), carried by pixels of its
// space as a TIFF and as a JPEG: an RGB one is kept and a grey one applied
// exactly when a transform can be built from it, and every other is left
// out and named as a profile no colour engine can use (a CMYK one, which
// the load applies when it can, likewise). A JPEG is copied byte for byte
// only with a profile that is kept or applied.
TEST_F(AlbumColour, AProfileIsCarriedOrAppliedOnlyWhenATransformBuilds)
{
    for (const char* cls : {"scnr", "mntr", "prtr", "spac"})
        for (const char* space : {"GRAY", "RGB ", "CMYK"})
            for (const char* connection : {"XYZ ", "Lab "})
                for (const TTagForm& form : kTagForms)
                    for (const bool jpeg : {false, true}) {
                        SCOPED_TRACE(std::string(cls) + " " + space + " " + connection + " " + form.Name +
                                     (jpeg ? " in a JPEG" : " in a TIFF"));
                        const TIccBytes profile = FormProfile(cls, space, connection, form);
                        imaging::TIOParamsVals params(nullptr);
                        CarryProfile(params, jpeg, space, profile);
                        const album::TPhotoColour colour = album::PlanColour(params);
                        const bool builds = TransformFits(space, form);
                        const std::string s = space;
                        EXPECT_EQ(colour.Profile == profile, s == "RGB " && builds);
                        EXPECT_EQ(colour.Profile.empty(), s != "RGB " || !builds);
                        EXPECT_EQ(colour.ConvertGrey, s == "GRAY" && builds);
                        EXPECT_EQ(colour.ProfileRefused ? std::wstring(colour.ProfileRefused) : L"",
                                  builds ? L"" : L"strProfileNoTransform");
                        if (s != "CMYK") {
                            EXPECT_EQ(colour.CopyKeepsColours, builds);
                        }
                    }
}

// ---- the same profiles in the files of every format that carries one

// Bytes in big-endian order.
uint32_t Be32(const std::string& B, std::size_t At)
{
    return (uint32_t{static_cast<uint8_t>(B[At])} << 24) | (uint32_t{static_cast<uint8_t>(B[At + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(B[At + 2])} << 8) | static_cast<uint8_t>(B[At + 3]);
}

std::string Be32Bytes(uint32_t V)
{
    return {static_cast<char>(V >> 24), static_cast<char>(V >> 16), static_cast<char>(V >> 8), static_cast<char>(V)};
}

std::string Text(const TIccBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// A TIFF with its profile tag pointing at Profile, appended.
std::string TIFFWithProfile(std::string File, const TIccBytes& Profile)
{
    const bool little = File[0] == 'I';
    const auto get = [&](std::size_t At, int Bytes) {
        uint32_t v = 0;
        for (int i = 0; i < Bytes; ++i)
            v |= uint32_t{static_cast<uint8_t>(File[At + (little ? i : Bytes - 1 - i)])} << (8 * i);
        return v;
    };
    const auto put = [&](std::size_t At, uint32_t V) {
        for (int i = 0; i < 4; ++i) File[At + (little ? i : 3 - i)] = static_cast<char>(V >> (8 * i));
    };
    const uint32_t directory = get(4, 4);
    File.resize((File.size() + 1) / 2 * 2, '\0');
    for (uint32_t i = 0, n = get(directory, 2); i < n; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (get(entry, 2) != 34675) continue;
        put(entry + 4, static_cast<uint32_t>(Profile.size()));
        put(entry + 8, static_cast<uint32_t>(File.size()));
        return File + Text(Profile);
    }
    return "";
}

// A PNG with its iCCP chunk holding Profile.
std::string PNGWithProfile(const std::string& File, const TIccBytes& Profile)
{
    std::string out = File.substr(0, 8);
    bool replaced = false;
    for (std::size_t at = 8; at + 12 <= File.size();) {
        const uint32_t length = Be32(File, at);
        std::string type = File.substr(at + 4, 4), data = File.substr(at + 8, length);
        if (type == "iCCP") {
            uLongf packed = compressBound(static_cast<uLong>(Profile.size()));
            std::string zipped(packed, '\0');
            compress(reinterpret_cast<Bytef*>(zipped.data()), &packed, Profile.data(), static_cast<uLong>(Profile.size()));
            data = std::string("ICC", 4) + '\0' + zipped.substr(0, packed);
            replaced = true;
        }
        const std::string body = type + data;
        out += Be32Bytes(static_cast<uint32_t>(data.size())) + body +
               Be32Bytes(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                     static_cast<uInt>(body.size()))));
        at += 12 + length;
    }
    return replaced ? out : "";
}

// A PSD with its profile resource (1039) holding Profile.
std::string PSDWithProfile(const std::string& File, const TIccBytes& Profile)
{
    const std::size_t modeData = 26 + 4 + Be32(File, 26);
    const std::size_t start = modeData + 4, end = start + Be32(File, modeData);
    std::string resources;
    bool replaced = false;
    for (std::size_t at = start; at + 12 <= end;) {
        const std::size_t name = (1 + static_cast<uint8_t>(File[at + 6]) + 1) / 2 * 2;
        const std::size_t size = Be32(File, at + 6 + name), whole = 6 + name + 4 + (size + 1) / 2 * 2;
        if (static_cast<uint8_t>(File[at + 4]) * 256 + static_cast<uint8_t>(File[at + 5]) == 1039) {
            std::string data = Text(Profile);
            data.resize((data.size() + 1) / 2 * 2, '\0');
            resources += File.substr(at, 6 + name) + Be32Bytes(static_cast<uint32_t>(Profile.size())) + data;
            replaced = true;
        } else {
            resources += File.substr(at, whole);
        }
        at += whole;
    }
    if (!replaced) return "";
    return File.substr(0, modeData) + Be32Bytes(static_cast<uint32_t>(resources.size())) + resources + File.substr(end);
}

// A JPEG 2000 file with its colour box giving Profile (method 2).
std::string JP2WithProfile(const std::string& File, const TIccBytes& Profile)
{
    std::string out;
    bool replaced = false;
    for (std::size_t at = 0; at + 8 <= File.size();) {
        const std::size_t length = Be32(File, at) == 0 ? File.size() - at : Be32(File, at);
        if (File.compare(at + 4, 4, "jp2h") != 0) {
            out += File.substr(at, length);
        } else {
            std::string header;
            for (std::size_t sub = at + 8; sub + 8 <= at + length;) {
                const std::size_t size = Be32(File, sub);
                if (File.compare(sub + 4, 4, "colr") == 0) {
                    const std::string colr = std::string("colr") + '\2' + '\0' + '\0' + Text(Profile);
                    header += Be32Bytes(static_cast<uint32_t>(4 + colr.size())) + colr;
                    replaced = true;
                } else {
                    header += File.substr(sub, size);
                }
                sub += size;
            }
            out += Be32Bytes(static_cast<uint32_t>(8 + header.size())) + "jp2h" + header;
        }
        at += length;
    }
    return replaced ? out : "";
}

// A JPEG with its profile chunks replaced by one holding Profile.
std::string JPEGWithProfile(const std::string& File, const TIccBytes& Profile)
{
    std::string markers;
    std::size_t at = 2;
    while (at + 4 <= File.size() && static_cast<uint8_t>(File[at + 1]) != 0xDA) {
        const std::size_t length = 2 + (static_cast<uint8_t>(File[at + 2]) << 8 | static_cast<uint8_t>(File[at + 3]));
        if (!(static_cast<uint8_t>(File[at + 1]) == 0xE2 && File.compare(at + 4, 12, std::string("ICC_PROFILE", 12)) == 0))
            markers += File.substr(at, length);
        at += length;
    }
    const std::string chunk = std::string("ICC_PROFILE", 12) + '\1' + '\1' + Text(Profile);
    return File.substr(0, 2) + "\xFF\xE2" + static_cast<char>((chunk.size() + 2) >> 8) +
           static_cast<char>((chunk.size() + 2) & 0xFF) + chunk + markers + File.substr(at);
}

// The formats that carry a profile: the grey ramp and the red and green
// picture of each, and the way to give them another profile.
struct TCarrier {
    const wchar_t* Extension;
    const wchar_t* GreyRamp;
    const wchar_t* RedGreen;
    std::string (*WithProfile)(const std::string&, const TIccBytes&);
};

const TCarrier kCarriers[] = {
    {L"tif", L"grey-table-profile-8.tif", L"wide-rgb-profile-8.tif",
     [](const std::string& F, const TIccBytes& P) { return TIFFWithProfile(F, P); }},
    {L"png", L"grey-table-profile.png", L"wide-rgb-profile.png", PNGWithProfile},
    {L"psd", L"grey-table-profile.psd", L"wide-rgb-profile.psd", PSDWithProfile},
    {L"jp2", L"grey-table-profile.jp2", L"wide-rgb-profile.jp2", JP2WithProfile},
    {L"jpg", L"grey-table-profile.jpg", L"wide-rgb-profile.jpg", JPEGWithProfile},
};

// A profile of Space ("RGB " or "CMYK") whose floating-point table
// ("D2B0", a multi-process-element tag) states a grid of 255^3 points of 7
// floats (about 464 MB) and holds 64 bytes of it: about 600 bytes in all.
TIccBytes GridPastItsBytes(const char* Space)
{
    using namespace testsupport;
    const bool cmyk = std::string(Space) == "CMYK";
    std::vector<TIccTag> tags = {{"desc", IccDesc("Test profile")},
                                 {"wtpt", IccXYZ(kIccD50[0], kIccD50[1], kIccD50[2])}};
    if (cmyk) {
        tags.push_back({"A2B0", IccLut16(4, 3, 2, std::vector<double>(16 * 3, 32768))});
    } else {
        tags.push_back({"rXYZ", IccXYZ(kPrimaries[0][0], kPrimaries[0][1], kPrimaries[0][2])});
        tags.push_back({"gXYZ", IccXYZ(kPrimaries[1][0], kPrimaries[1][1], kPrimaries[1][2])});
        tags.push_back({"bXYZ", IccXYZ(kPrimaries[2][0], kPrimaries[2][1], kPrimaries[2][2])});
        for (const char* curve : {"rTRC", "gTRC", "bTRC"}) tags.push_back({curve, IccGamma(2.2)});
    }
    const std::vector<uint8_t> points = cmyk ? std::vector<uint8_t>{255, 255, 255, 1} : std::vector<uint8_t>{255, 255, 255};
    tags.push_back({"D2B0", IccProcessElements(cmyk ? 4 : 3, 7, {IccClutElement(points, 7, 64)})});
    return IccProfile(cmyk ? "prtr" : "mntr", Space, "XYZ ", tags);
}

// A profile that states more than it holds is left out before the colour
// engine is asked for a transform from it (neither while the pixels are
// decoded nor when the colours are planned), and named for what it states:
// a CMYK TIFF whose press profile states a table of 42 points a side and
// 11 outputs (about 68 MB) over a few KB, and TIFFs and JPEGs of RGB and
// CMYK pixels whose profile of about 600 bytes states a multi-process grid
// of about 464 MB over 64 bytes. The album is built, the CMYK pictures'
// colours from the built-in press profile.
TEST_F(AlbumColour, AProfileThatStatesMoreThanItHoldsIsNamedSoBeforeTheEngine)
{
    testsupport::TempDir sources;
    std::vector<std::wstring> files = {
        Fixture(L"io\\hostile", L"tiff-cmyk-profile-clut-42-grid-11-outputs-album-slow.tif")};
    const struct {
        const wchar_t* Source;
        const char* Space;
        std::string (*WithProfile)(const std::string&, const TIccBytes&);
    } made[] = {
        {L"wide-rgb-profile-8.tif", "RGB ", [](const std::string& F, const TIccBytes& P) { return TIFFWithProfile(F, P); }},
        {L"wide-rgb-profile.jpg", "RGB ", JPEGWithProfile},
        {L"cmyk-own-profile.tif", "CMYK", [](const std::string& F, const TIccBytes& P) { return TIFFWithProfile(F, P); }},
        {L"cmyk-own-profile.jpg", "CMYK", JPEGWithProfile},
    };
    for (const auto& m : made) {
        const std::string bytes = m.WithProfile(ReadBytes(Fixture(L"album", m.Source)), GridPastItsBytes(m.Space));
        ASSERT_FALSE(bytes.empty()) << testing::PrintToString(m.Source);
        files.push_back(sources.File(std::wstring(L"grid-past-its-bytes-") + m.Source));
        WriteBytes(files.back(), bytes);
    }
    // The built-in press profile's transforms are made once, before.
    ASSERT_TRUE(imaging::PxPrepareCMYKProfile());
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "resized" : "not resized");
        testsupport::TempDir albums;
        std::vector<TAlbumRow> rows;
        for (const std::wstring& f : files) rows.push_back(Row(f, L"0"));
        const uint64_t asked = imaging::PxICCTransformsAsked();
        BuildEvery(rows, resize, albums, 32);
        EXPECT_EQ(imaging::PxICCTransformsAsked(), asked);
        for (const TAlbumRow& row : rows) {
            SCOPED_TRACE(testing::PrintToString(row.Path));
            EXPECT_TRUE(row.Checked);
            EXPECT_TRUE(row.ProfileLeftOut);
            EXPECT_EQ(row.Incomplete, album::TTranslation().Text(L"strProfileTablesCut"));
        }
    }
}

// What the colours of a photo become names why a profile of its pixels'
// space is left out before any engine is asked: a tone curve that states
// 1,000 entries in its 12 bytes, or a multi-process grid past its bytes,
// for what they state; a lut8 table its bytes hold whose 37.5 MB (at 16
// bits) pass a small picture's allowance, for its cost.
TEST_F(AlbumColour, AProfileLeftOutBeforeTheEngineIsNamedForWhatItStates)
{
    using namespace testsupport;
    TTagForm matrix{"", TTags::Matrix};
    TIccBytes shortCurve = FormProfile("mntr", "RGB ", "XYZ ", matrix);
    {
        // The red curve ("rTRC", the sixth tag) becomes a curve of 1,000
        // entries in its 12 bytes: its count, then the tags that follow.
        const std::size_t e = 132 + 12 * 5;
        ASSERT_EQ(Text(shortCurve).substr(e, 4), "rTRC");
        const uint32_t at = Be32(Text(shortCurve), e + 4);
        for (int i = 0; i < 4; ++i) shortCurve[at + 8 + i] = static_cast<uint8_t>(1000 >> (24 - 8 * i));
    }
    TIccBytes lut8 = {'m', 'f', 't', '1', 0, 0, 0, 0, 4, 3, 50, 0};
    lut8.resize(48 + 4 * 256 + 6250000 * 3 + 3 * 256, 0);
    const struct {
        const char* Name;
        const char* Space;
        TIccBytes Profile;
        const wchar_t* Named;
    } cases[] = {
        {"an RGB curve of 1,000 entries in 12 bytes", "RGB ", shortCurve, L"strProfileTablesCut"},
        {"an RGB multi-process grid past its bytes", "RGB ", GridPastItsBytes("RGB "), L"strProfileTablesCut"},
        {"a CMYK multi-process grid past its bytes", "CMYK", GridPastItsBytes("CMYK"), L"strProfileTablesCut"},
        {"a CMYK lut8 table of 50 points a side, held", "CMYK", IccProfile("prtr", "CMYK", "Lab ", {{"A2B0", lut8}}),
         L"strProfileTooCostly"},
    };
    for (const auto& c : cases)
        for (const bool jpeg : {false, true}) {
            // A JPEG carries at most 255 chunks of 64 KB.
            if (jpeg && c.Profile.size() > 65000) continue;
            SCOPED_TRACE(std::string(c.Name) + (jpeg ? " in a JPEG" : " in a TIFF"));
            imaging::TIOParamsVals params(nullptr);
            params.Width = params.OriginalWidth = 32;
            params.Height = params.OriginalHeight = 32;
            CarryProfile(params, jpeg, c.Space, c.Profile);
            const uint64_t asked = imaging::PxICCTransformsAsked();
            const album::TPhotoColour colour = album::PlanColour(params);
            EXPECT_EQ(imaging::PxICCTransformsAsked(), asked);
            EXPECT_TRUE(colour.Profile.empty());
            EXPECT_EQ(colour.ProfileRefused ? std::wstring(colour.ProfileRefused) : L"", c.Named);
        }
}

// The luminance of a grey level v through the grey table profile below: its
// lightness is the one of luminance (v / 16)^1.2 at every sixteenth, and
// between them linear (as a table is read).
double TableLuminance(double X)
{
    const auto lightness = [](double Y) { return 116 * (Y > 0.008856 ? std::cbrt(Y) : 7.787 * Y + 16.0 / 116) - 16; };
    const double at = X * 16;
    const int i = std::min(static_cast<int>(at), 15);
    const double L = lightness(std::pow(i / 16.0, 1.2)) +
                     (lightness(std::pow((i + 1) / 16.0, 1.2)) - lightness(std::pow(i / 16.0, 1.2))) * (at - i);
    const double f = (L + 16) / 116;
    return f > 6.0 / 29 ? f * f * f : L / 903.2963;
}

int SRGBLevel(double Y)
{
    const double v = Y <= 0.0031308 ? 12.92 * Y : 1.055 * std::pow(Y, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(255 * std::clamp(v, 0.0, 1.0)));
}

// A grey display profile of the Lab connection space whose only colour tag
// is a table of 17 points (no grey tone curve): the lightness of
// TableLuminance, a and b 0.
TIccBytes GreyTableProfile()
{
    using namespace testsupport;
    const std::vector<double> grid = IccGrid(1, 17, [](const std::vector<double>& At) {
        const double Y = std::pow(At[0], 1.2);
        const double L = 116 * (Y > 0.008856 ? std::cbrt(Y) : 7.787 * Y + 16.0 / 116) - 16;
        return std::vector<double>{L * 652.8, 32768, 32768};
    });
    return IccProfile("mntr", "GRAY", "Lab ",
                      {{"desc", IccDesc("Test grey table")}, {"wtpt", IccXYZ(kIccD50[0], kIccD50[1], kIccD50[2])},
                       {"A2B0", IccLut16(1, 3, 17, grid)}});
}

// In every format that carries a profile: a grey display profile of the Lab
// connection space with a table and no grey tone curve is applied to the
// grey ramp (against the ramp's rendering through it, worked out here), not
// carried, not named; RGB display profiles that hold only a grey tone curve,
// or a table of four inputs or of four outputs, are left out of the red and
// green picture and its thumbnail, resized or not (a JPEG is not copied
// byte for byte then), and named in the closing message; a matrix profile
// beside them stays whole.
TEST_F(AlbumColour, AProfileNoEngineCanUseIsLeftOutAndNamedInEveryFormat)
{
    const TIccBytes greyTable = GreyTableProfile(), matrix = FormProfile("mntr", "RGB ", "XYZ ", kTagForms[0]);
    const TIccBytes greyCurve = FormProfile("mntr", "RGB ", "XYZ ", kTagForms[1]);
    const TIccBytes fourIn = FormProfile("mntr", "RGB ", "Lab ", kTagForms[4]);
    const TIccBytes fourOut = FormProfile("mntr", "RGB ", "Lab ", kTagForms[5]);
    enum TKind { Applied, LeftOut, Kept };
    struct Case {
        const wchar_t* name;
        const TIccBytes* profile;
        TKind kind;
    };
    const Case cases[] = {{L"grey-table", &greyTable, Applied},
                          {L"rgb-grey-curve", &greyCurve, LeftOut},
                          {L"rgb-four-in", &fourIn, LeftOut},
                          {L"rgb-four-out", &fourOut, LeftOut},
                          {L"rgb-matrix", &matrix, Kept}};
    testsupport::TempDir sources;
    std::vector<TAlbumRow> rows;
    std::vector<const Case*> of;
    std::vector<std::wstring> names;
    for (const TCarrier& carrier : kCarriers)
        for (const Case& c : cases) {
            const std::wstring picture = c.kind == Applied ? carrier.GreyRamp : carrier.RedGreen;
            const std::string bytes = carrier.WithProfile(ReadBytes(Fixture(L"album", picture)), *c.profile);
            ASSERT_FALSE(bytes.empty()) << testing::PrintToString(picture);
            names.push_back(std::wstring(c.name) + L"-" + carrier.Extension);
            WriteBytes(sources.File(names.back() + L"." + carrier.Extension), bytes);
            rows.push_back(Row(sources.File(names.back() + L"." + carrier.Extension), L"0"));
            of.push_back(&c);
        }
    const std::wstring named = album::TTranslation().Text(L"strProfileNoTransform");
    settings.MaxTh = 64;
    for (const bool resize : {false, true}) {
        testsupport::TempDir albums;
        host.Messages.clear();
        const TAlbumBuildResult result = BuildEvery(rows, resize, albums, 256);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Case& c = *of[i];
            const bool copied = !resize && names[i].ends_with(L"jpg");
            SCOPED_TRACE(testing::PrintToString(names[i]) + (resize ? " resized" : " not resized"));
            EXPECT_EQ(rows[i].ProfileLeftOut, c.kind == LeftOut);
            EXPECT_EQ(rows[i].Incomplete, c.kind == LeftOut ? named : L"");
            for (const std::wstring& file : {L"Images\\" + names[i] + L".jpg", L"Thumbnails\\tn_" + names[i] + L".jpg"}) {
                SCOPED_TRACE(testing::PrintToString(file));
                const std::string carried = ProfileBytes(ReadBytes(result.AlbumPath + file));
                const bool source = copied && file[0] == L'I' && c.kind != LeftOut;
                EXPECT_EQ(carried, c.kind == Kept || source ? Text(*c.profile) : "");
                if (c.kind != Applied) ExpectRedLeftGreenRight(result.AlbumPath + file);
            }
            if (c.kind != Applied || copied) continue;
            int width = 0;
            const std::vector<uint8_t> image = RGBBytes(result.AlbumPath + L"Images\\" + names[i] + L".jpg", width);
            ASSERT_EQ(width, 256);
            int most = 0;
            double sum = 0;
            for (std::size_t k = 0; k < image.size(); ++k) {
                const int expected = SRGBLevel(TableLuminance((k / 3 % 256) / 255.0));
                most = std::max(most, std::abs(image[k] - expected));
                sum += std::abs(image[k] - expected);
            }
            EXPECT_LE(most, 6);
            EXPECT_LE(sum / static_cast<double>(image.size()), 1.5);
        }
        // The closing message names the first of them under its heading.
        ASSERT_FALSE(host.Messages.empty());
        const std::wstring& closing = host.Messages.back();
        const std::size_t heading = closing.find(album::TTranslation().Text(L"msgProfilesLeftOut") + L"\r\n");
        ASSERT_NE(heading, std::wstring::npos) << testing::PrintToString(closing);
        const std::size_t line = closing.find(L"\r\n", heading) + 2;
        EXPECT_NE(closing.substr(line, closing.find(L"\r\n", line) - line).find(L"\\" + names[1] + L".tif: " + named),
                  std::wstring::npos)
            << testing::PrintToString(closing.substr(heading));
    }
}

}  // namespace
