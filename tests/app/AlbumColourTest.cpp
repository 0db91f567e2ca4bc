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

#include "AlbumTestFiles.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIptc.h"
#include "imaging/model/PxStartup.h"
#include "support/TestSupport.h"

using album::BuildAlbum;
using album::TAlbumBuildInput;
using album::TAlbumBuildResult;
using album::TAlbumRow;
using albumtest::Fixture;
using albumtest::Inspect;
using albumtest::ProgramFolder;
using albumtest::ReadBytes;

namespace {

struct QuietHost : album::TAlbumBuildHost {
    int MessageBox(const std::wstring&, UINT) override { return IDOK; }
    void OpenDocument(const std::wstring&) override {}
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

}  // namespace
