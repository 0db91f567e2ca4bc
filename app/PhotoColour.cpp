#include "app/PhotoColour.h"

#include <algorithm>

#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/PxCmyk.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIptc.h"
#include "imaging/model/PxJpegMarkers.h"

namespace album {

namespace {

// The JPEG colour spaces of the I/O parameters.
constexpr uint8_t kJPEGRGB = 0;
constexpr uint8_t kJPEGGrey = 1;
constexpr uint8_t kJPEGYCbCr = 2;
constexpr uint8_t kJPEGCMYK = 3;
constexpr uint8_t kJPEGYCCK = 4;

// The payload bytes of one APP2 marker after its chunk header
// ("ICC_PROFILE", its zero, the chunk's number and the chunk count), and
// the most chunks a profile can be split into.
constexpr int32_t kICCChunkHeader = 14;
constexpr int32_t kICCChunkBytes = imaging::PxMaxMarkerPayload - kICCChunkHeader;
constexpr std::size_t kICCMostChunks = 255;

// Lays Image (which has an alpha channel) onto Colour and drops the alpha
// channel: Image becomes 24-bit RGB, each channel (p * a + c * (255 - a)) /
// 255 rounded to nearest, so opaque pixels keep their colour exactly and
// transparent ones take Colour.
void LayOnto(imaging::TPxBitmap& Image, classlib::TColor Colour)
{
    Image.SetPixelFormat(imaging::px24RGB);
    const auto rgb = static_cast<uint32_t>(classlib::ColorToRGB(Colour));
    const int red = rgb & 0xFF, green = (rgb >> 8) & 0xFF, blue = (rgb >> 16) & 0xFF;
    const auto blend = [](int P, int C, int A) { return static_cast<uint8_t>((P * A + C * (255 - A) + 127) / 255); };
    imaging::TPxBitmap& alpha = *Image.GetAlphaChannel();
    const int width = Image.GetWidth(), height = Image.GetHeight();
    // An alpha channel that does not cover the image says nothing of it.
    if (Image.GetPixelFormat() == imaging::px24RGB && alpha.GetPixelFormat() == imaging::px8g &&
        alpha.GetWidth() == width && alpha.GetHeight() == height) {
        imaging::TPxAccessScope readAlpha(alpha, imaging::pxAccessRead);
        for (int y = 0; y < height; ++y) {
            const uint8_t* a = alpha.GetScanline(y);
            auto* row = reinterpret_cast<imaging::TPxRGB*>(Image.GetScanline(y));
            for (int x = 0; x < width; ++x) {
                row[x].r = blend(row[x].r, red, a[x]);
                row[x].g = blend(row[x].g, green, a[x]);
                row[x].b = blend(row[x].b, blue, a[x]);
            }
        }
    }
    Image.RemoveAlphaChannel(false, 0);
}

// Image (of grey pixels in any format) as 24-bit RGB, every pixel replaced
// by the entry of Table of its grey level.
void TurnGrey(imaging::TPxBitmap& Image, const std::array<imaging::TPxRGB, 256>& Table)
{
    Image.SetPixelFormat(imaging::px24RGB);
    if (Image.GetPixelFormat() != imaging::px24RGB) return;
    const int width = Image.GetWidth();
    for (int y = 0; y < Image.GetHeight(); ++y) {
        auto* row = reinterpret_cast<imaging::TPxRGB*>(Image.GetScanline(y));
        for (int x = 0; x < width; ++x) row[x] = Table[row[x].g];
    }
}

// A transform from the profile at Data (Size bytes, whole) into sRGB through
// the platform's colour engine, built once and taken through the pixels of
// Input (InputCode, Count of them) into Output (blue, green and red bytes).
// False when the engine is not there or builds no transform from it.
bool ThroughEngine(const uint8_t* Data, uint32_t Size, int32_t InputCode, int32_t Count, const void* Input,
                   uint8_t* Output)
{
    imaging::TPxICC profile, srgb;
    profile.LoadFromBuffer(Data, static_cast<int32_t>(Size));
    return profile.IsValid() && srgb.LoadSRGB() &&
           profile.Transform(&srgb, InputCode, Count, Output, Input, 0, 0, imaging::pxIccBGR);
}

// The sRGB colour of every grey level through the grey profile at Data:
// its tone curve read by the toolkit, or else (a table in its place, say)
// the platform's engine, asked only when Worth. False when neither builds a
// transform.
bool GreyTable(const uint8_t* Data, uint32_t Size, bool Worth, std::array<imaging::TPxRGB, 256>& Table)
{
    std::array<uint8_t, 256> levels{};
    if (imaging::PxICCGrayToSRGB(Data, Size, levels)) {
        for (std::size_t v = 0; v < levels.size(); ++v) Table[v] = {levels[v], levels[v], levels[v]};
        return true;
    }
    if (!Worth) return false;
    for (std::size_t v = 0; v < levels.size(); ++v) levels[v] = static_cast<uint8_t>(v);
    static_assert(sizeof(imaging::TPxRGB) == 3, "the engine writes three bytes a pixel");
    return ThroughEngine(Data, Size, imaging::pxIccGray, 256, levels.data(), reinterpret_cast<uint8_t*>(Table.data()));
}

// Whether a transform into sRGB builds from the profile at Data of Space
// (RGB or CMYK): one colour is taken through it.
bool TransformBuilds(const uint8_t* Data, uint32_t Size, uint32_t Space)
{
    static const uint8_t kColour[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t out[3] = {};
    return ThroughEngine(Data, Size, Space == imaging::PxICCSpaceCMYK ? imaging::pxIccCMYK : imaging::pxIccBGR, 1,
                         kColour, out);
}

// The profile the source's file holds beside the pixels. A JPEG's is the
// APP2 "ICC_PROFILE" chunks of its markers joined, and Sound is cleared
// when they do not make up one profile (a chunk doubled or missing, a count
// that differs or falls short of the chunks' numbers); the other formats'
// is what their reader kept, unless it was applied to the pixels already (a
// converted picture is in the colour space it was converted to).
std::vector<uint8_t> SourceProfile(const imaging::TIOParamsVals& Params, bool& Sound)
{
    Sound = true;
    if (Params.FileFormat != imaging::ffJPEG) {
        const imaging::TPxICC* profile = Params.InputICCProfile.get();
        if (!profile || profile->GetApplied() || !profile->GetRaw()) return {};
        return std::vector<uint8_t>(profile->GetRaw(), profile->GetRaw() + profile->GetRawLength());
    }
    const imaging::TPxMarkerList* markers = Params.JPEGMarkers.get();
    if (!markers) return {};
    imaging::TPxICCChunks chunks;
    bool any = false;
    for (int i = 0; i < markers->GetCount(); ++i) {
        const uint8_t* data = markers->GetMarkerData(i);
        const int32_t length = markers->GetMarkerLength(i);
        if (markers->GetMarkerType(i) != imaging::PxMarkerAPP2 || !imaging::PxIsICCPayload(data, length)) continue;
        any = true;
        if (!chunks.Add(data, static_cast<std::size_t>(length))) Sound = false;
    }
    if (any && !chunks.Complete()) Sound = false;
    return Sound ? chunks.Join() : std::vector<uint8_t>();
}

// Puts Profile into Markers as the APP2 "ICC_PROFILE" chunks a JPEG
// carries it in; nothing when it needs more chunks than a JPEG can number.
void AddProfileChunks(const std::vector<uint8_t>& Profile, imaging::TPxMarkerList& Markers)
{
    const std::size_t count = (Profile.size() + kICCChunkBytes - 1) / kICCChunkBytes;
    if (count > kICCMostChunks) return;
    std::vector<uint8_t> payload;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t from = n * kICCChunkBytes;
        const std::size_t bytes = std::min<std::size_t>(kICCChunkBytes, Profile.size() - from);
        static const char kSignature[] = "ICC_PROFILE";  // 12 bytes with its zero
        payload.assign(kSignature, kSignature + sizeof kSignature);
        payload.push_back(static_cast<uint8_t>(n + 1));
        payload.push_back(static_cast<uint8_t>(count));
        payload.insert(payload.end(), Profile.begin() + static_cast<std::ptrdiff_t>(from),
                       Profile.begin() + static_cast<std::ptrdiff_t>(from + bytes));
        Markers.AddMarker(imaging::PxMarkerAPP2, payload.data(), static_cast<int32_t>(payload.size()));
    }
}

}  // namespace

bool IsCMYKJPEG(const imaging::TIOParamsVals& Params)
{
    return Params.FileFormat == imaging::ffJPEG &&
           (Params.JPEGColorSpace == kJPEGCMYK || Params.JPEGColorSpace == kJPEGYCCK);
}

uint32_t PixelSpaceOf(const imaging::TIOParamsVals& Params)
{
    switch (Params.FileFormat) {
    case imaging::ffJPEG:
        switch (Params.JPEGColorSpace) {
        case kJPEGGrey: return imaging::PxICCSpaceGray;
        case kJPEGRGB:
        case kJPEGYCbCr: return imaging::PxICCSpaceRGB;
        case kJPEGCMYK:
        case kJPEGYCCK: return imaging::PxICCSpaceCMYK;
        default: return 0;
        }
    case imaging::ffTIFF:
        // Photometric interpretations: 0 and 1 grey, 2 RGB, 3 palette,
        // 5 separated (ink), 6 YCbCr, 7 CIELab.
        switch (Params.TIFFPhotometric) {
        case 0:
        case 1: return imaging::PxICCSpaceGray;
        case 2:
        case 3:
        case 6: return imaging::PxICCSpaceRGB;
        case 5: return imaging::PxICCSpaceCMYK;
        case 7: return imaging::PxICCSpaceLab;
        default: return 0;
        }
    case imaging::ffPNG:
        if (Params.ColorMapCount > 0) return imaging::PxICCSpaceRGB;
        return Params.SamplesPerPixel <= 2 ? imaging::PxICCSpaceGray : imaging::PxICCSpaceRGB;
    case imaging::ffJP2:
    case imaging::ffJ2K: return Params.SamplesPerPixel == 1 ? imaging::PxICCSpaceGray : imaging::PxICCSpaceRGB;
    case imaging::ffPSD:
        // Colour modes: 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK,
        // 7 multichannel, 8 duotone, 9 Lab.
        switch (Params.PSDColorMode) {
        case 0:
        case 1:
        case 8: return imaging::PxICCSpaceGray;
        case 2:
        case 3: return imaging::PxICCSpaceRGB;
        case 4: return imaging::PxICCSpaceCMYK;
        case 9: return imaging::PxICCSpaceLab;
        default: return 0;
        }
    default: return 0;
    }
}

TPhotoColour PlanColour(const imaging::TIOParamsVals& Params)
{
    TPhotoColour colour;
    bool sound = true;
    const std::vector<uint8_t> profile = SourceProfile(Params, sound);
    const uint32_t size = imaging::PxICCWholeSize(profile.data(), profile.size());
    const uint32_t space = imaging::PxICCPictureSpace(profile.data(), profile.size());
    if (size != 0 && space == 0) colour.ProfileRefused = L"strProfileNotOfPictures";
    const bool fits = space != 0 && space == PixelSpaceOf(Params);
    // The profile is kept (RGB) or applied (grey) when a transform builds
    // from it, and named otherwise. A CMYK one still here was not applied by
    // the load, which leaves its pixels to the built-in press profile: it is
    // named when no transform builds from it. A Lab one is left out, the
    // pixels being converted by their own formulas.
    // The engine is asked only for a profile whose tables are worth a
    // transform for this picture: one whose tables cost more than the
    // picture would hold the photo's worker for as long as the engine takes
    // to give up, and is refused for its cost; one that states tables its
    // bytes do not hold is refused for that, and named so.
    const bool worth = imaging::PxICCWorthBuilding(profile.data(), size, imaging::PxPicturePixels(Params));
    const bool held = imaging::PxICCTransformCost(profile.data(), size).Held;
    bool used = false;
    if (fits && space == imaging::PxICCSpaceRGB) {
        used = worth && TransformBuilds(profile.data(), size, space);
        if (used) colour.Profile.assign(profile.begin(), profile.begin() + size);
    } else if (fits && space == imaging::PxICCSpaceGray) {
        used = colour.ConvertGrey = GreyTable(profile.data(), size, worth, colour.Grey);
    }
    if (fits && !used && space != imaging::PxICCSpaceLab && !worth)
        colour.ProfileRefused = held ? L"strProfileTooCostly" : L"strProfileTablesCut";
    else if (fits && (space == imaging::PxICCSpaceCMYK ? !TransformBuilds(profile.data(), size, space)
                                                       : space != imaging::PxICCSpaceLab && !used))
        colour.ProfileRefused = L"strProfileNoTransform";
    colour.CopyKeepsColours = sound && (profile.empty() || used);
    return colour;
}

void MakePlainRGB(imaging::TIOParamsVals& Params, const TPhotoColour& Colour,
                  std::initializer_list<imaging::TPxBitmap*> Images, classlib::TColor Background)
{
    for (imaging::TPxBitmap* image : Images) {
        if (!image || image->GetWidth() == 0 || image->GetHeight() == 0) continue;
        if (Colour.ConvertGrey) TurnGrey(*image, Colour.Grey);
        if (image->HasAlphaChannel()) LayOnto(*image, Background);
    }
    imaging::TPxMarkerList* markers = Params.JPEGMarkers.get();
    if (!markers) return;
    imaging::PxDeleteICCMarkers(markers);
    if (!Colour.Profile.empty()) AddProfileChunks(Colour.Profile, *markers);
    // A JPEG's own record travels in its markers. Another format's is written
    // from the list: the JPEG save writes a list it did not read from the
    // markers only when told it changed.
    if (Params.FileFormat != imaging::ffJPEG && Params.IPTCInfo && Params.IPTCInfo->GetCount() > 0)
        Params.IPTCInfo->UserChanged = true;
}

void SetAlbumCoding(imaging::TIOParamsVals& Params)
{
    Params.JPEGColorSpace = kJPEGYCbCr;
    Params.JPEGQuality = kAlbumJPEGQuality;
    Params.JPEGProgressive = false;
    Params.JPEGOptimalHuffman = false;
    Params.JPEGDCTMethod = 0;  // the integer DCT
    Params.JPEGSmoothing = 0;
    Params.JPEGChromaSubsampling = 1;  // 2 x 2
}

}  // namespace album
