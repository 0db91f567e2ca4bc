// The colours of the pictures the album writes of a photo: plain RGB that
// every browser shows (transparent parts laid onto the page colour, YCbCr
// JPEGs), and colours that follow the photo's colour profile: the source's
// profile travels with the copies only when it is whole and describes the
// pixels written, a grey profile is applied to the grey pixels, a CMYK
// profile of CMYK pixels is applied while they are decoded (the load's
// TIOParamsVals::ApplyEmbeddedCMYKProfile, which the photo maker sets), and
// any other profile is left out. Only a profile that describes a device's
// pixels (imaging::PxICCPictureSpace) and from which a transform into sRGB
// can be built is carried or applied: a device link, an abstract or
// named-colour profile, one of another connection space, and one whose
// tags no colour engine can build a transform from (an RGB profile holding
// only a grey tone curve, or a table of four inputs) are left out and named.
// Runs on the worker thread of the photo.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "classlib/Graphics.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/model/PxBitmap.h"

namespace album {

// What becomes of a photo's colours, decided once it is loaded.
struct TPhotoColour {
    // The profile the copies carry (the source's, whole, of RGB pixels);
    // empty: none.
    std::vector<uint8_t> Profile;
    // Set when the grey pixels are turned into sRGB through the source's grey
    // profile; Grey then holds the sRGB colour of every grey level.
    bool ConvertGrey = false;
    std::array<imaging::TPxRGB, 256> Grey{};
    // A JPEG source keeps its colours when copied byte for byte: the profile
    // it carries, if any, is whole and describes its pixels.
    bool CopyKeepsColours = true;
    // The source carries a whole profile that is left out although it
    // describes the pixels' colour space, or of a kind no picture may carry
    // or have applied: the key of the text that says why (the build names the
    // picture as one whose profile was left out); nullptr otherwise.
    const wchar_t* ProfileRefused = nullptr;
};

// A JPEG source whose samples are ink (CMYK or YCCK), not light.
bool IsCMYKJPEG(const imaging::TIOParamsVals& Params);

// The colour space the photo's pixels have in its file, as an ICC colour
// space (imaging::PxICCSpaceGray, PxICCSpaceRGB, PxICCSpaceCMYK,
// PxICCSpaceLab); 0 when the format carries no profile or the space is
// none of these.
uint32_t PixelSpaceOf(const imaging::TIOParamsVals& Params);

// What becomes of the colours of the photo its load left in Params. A
// profile of the pixels' space is kept (RGB) or applied (grey) only when a
// transform into sRGB builds from it: a grey tone curve through the
// toolkit's own reading (imaging::PxICCGrayToSRGB), any other through the
// platform's colour engine, built once here (a grey profile's then gives the
// table). A CMYK profile still there after the load is one the engine could
// not apply; it is named when no transform builds from it.
TPhotoColour PlanColour(const imaging::TIOParamsVals& Params);

// Makes what is written of the photo plain RGB that shows its colours:
// the pixels of Images (those that hold the photo; empty ones are passed
// over) turned through the grey profile when Colour says so, then their
// transparent parts laid onto Background (the colour they would show on the
// page), so that the colour hidden in transparent pixels never shows (a CMYK
// source is decoded to RGB already); the source's profile chunks replaced by
// Colour's profile; and the IPTC record of a source of another format than
// JPEG written into the copies whatever else their markers hold. How the
// copies are coded is SetAlbumCoding's.
void MakePlainRGB(imaging::TIOParamsVals& Params, const TPhotoColour& Colour,
                  std::initializer_list<imaging::TPxBitmap*> Images, classlib::TColor Background);

// The JPEG quality of the album's pictures and thumbnails.
constexpr int32_t kAlbumJPEGQuality = 85;

// Sets every coding option the JPEG writer takes from Params to the album's
// own: three-component YCbCr (whatever the source was: grey, CMYK, a TIFF
// whose strips are JPEG streams of any colour space), quality
// kAlbumJPEGQuality, baseline with the standard Huffman tables, the integer
// DCT, no smoothing, chroma sampled 2 x 2. A read fills these options with
// its file's coding (a JPEG's or a TIFF's JPEG strips'); called before each
// picture is encoded, so that nothing a read left there decides the copies.
// The metadata (markers, resolution, EXIF, IPTC, XMP) are left as they are.
void SetAlbumCoding(imaging::TIOParamsVals& Params);

}  // namespace album
