/*
 * Holds the I/O parameters of an image I/O object and the scanner parameters. Most group
 * operations on TIOParamsVals (reset to defaults, clearing loaded info, EXIF reset, full copy,
 * copy of encoding options) are driven by one table of field rows, built once. Each row carries
 * flag bits that select the operations it takes part in, plus a reset and a copy routine, and the
 * rows run in table order, so a later row can overwrite what an earlier row's setter wrote.
 * Objects of other units (marker lists, IPTC lists, maker notes, annotations, ICC profiles) are
 * made, copied and freed only through the kinds installed in the shared object services. Setters
 * keep paired fields in step and push resolution changes to an attached image view.
 */
#include "imaging/io/core/IOParams.h"
#include "imaging/io/platform/PxTwain.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/io/core/ImgIOView.h"
#include "imaging/model/PxCopy.h"

namespace imaging {

// Defaults that the DpiX/DpiY row of the field table applies on reset, and only when the
// parameters have an owner.
int32_t PxDefaultDpiX = 300;
int32_t PxDefaultDpiY = 300;
int32_t PxScreenDPIX = 96;
int32_t PxScreenDPIY = 96;

TIOParamsObjectServices& IOParamsObjectServices()
{
    // A function-local static is built on the first call, so other units can install kinds into it
    // even from their own static initialisers.
    static TIOParamsObjectServices services;
    return services;
}

namespace {

template <class T>
void DestroyWith(const TIOParamsObjectKind<T>& kind, T* object)
{
    // An object exists only when its kind was installed, and kinds are never
    // removed, so Destroy is there whenever there is something to free.
    if (object != nullptr && kind.Destroy != nullptr) kind.Destroy(object);
}

}  // namespace

// Each overload frees an object of another unit through the Destroy routine of its installed kind,
// the same kind whose Create made it.
void TIOParamsObjectDeleter::operator()(TPxMarkerList* Object) const
{
    DestroyWith(IOParamsObjectServices().MarkerList, Object);
}
void TIOParamsObjectDeleter::operator()(TPxIPTCInfoList* Object) const
{
    DestroyWith(IOParamsObjectServices().IPTCInfo, Object);
}
void TIOParamsObjectDeleter::operator()(TPxTagsHandler* Object) const
{
    DestroyWith(IOParamsObjectServices().MakerNote, Object);
}
void TIOParamsObjectDeleter::operator()(TPxImagingAnnot* Object) const
{
    DestroyWith(IOParamsObjectServices().ImagingAnnot, Object);
}
void TIOParamsObjectDeleter::operator()(TPxICC* Object) const { DestroyWith(IOParamsObjectServices().ICC, Object); }

namespace {

using P = TIOParamsVals;

// ---------------------------------------------------------------------------
// The table of fields. Every entry says which of the group operations touch
// it and how it is reset and copied:
//   ResetToDefaults - every entry with fReset or fEXIF, in table order (the
//                     order of the reset steps);
//   ResetEXIF       - every entry with fEXIF;
//   ClearInfo       - every entry with fClearInfo or fEXIF (its reset);
//   Assign          - every entry with fAssign (its copy), in table order;
//   AssignCompressionOptions - every entry with fCompression (its copy).
// Fields that move together (the image indexes, the two orientations, the
// two thumbnail switches, the resolution and its EXIF double) have one entry
// that goes through their setter.

enum : unsigned {
    // The flags must be distinct bits, because ResetWhere and CopyWhere pick a row when its flags
    // share any bit with the mask they are given.
    fReset = 1,
    fEXIF = 2,
    fClearInfo = 4,
    fAssign = 8,
    fCompression = 16,
};

// One row of the field table holds a readable name, the operation flags and the two routines.
// Reset or Copy may be null, and an operation then skips the row. The default members are read
// only by the Plain resets, each through the SetDefault overload that matches the field's type.
struct TField {
    const char* Name;
    unsigned Flags;
    // The routine gets the row itself, so one ResetPlain instantiation can read whichever default
    // is stored in that row.
    void (*Reset)(P& Params, const TField& Field);
    void (*Copy)(P& Dest, const P& Source);
    // Default of a plain field.
    double Number = 0;
    const char* Text = "";
    const wchar_t* WideText = L"";
    TPxRGB Color{0, 0, 0};
};

// Arithmetic fields (ints, bools, doubles) take the numeric default through static_cast, so a
// stored 1 set into a bool gives true.
template <class T>
void SetDefault(T& v, const TField& f)
    requires std::is_arithmetic_v<T>
{
    v = static_cast<T>(f.Number);
}
void SetDefault(std::string& v, const TField& f) { v = f.Text; }
void SetDefault(std::wstring& v, const TField& f) { v = f.WideText; }
void SetDefault(TPxRGB& v, const TField& f) { v = f.Color; }
// Every element of an array field gets the same default; for example, -1 fills every element of
// EXIFWhitePoint.
template <class T, std::size_t N>
void SetDefault(std::array<T, N>& v, const TField& f)
{
    v.fill(static_cast<T>(f.Number));
}

template <auto M>
void ResetPlain(P& p, const TField& f)
{
    SetDefault(p.*M, f);
}
template <auto M>
void CopyPlain(P& d, const P& s)
{
    d.*M = s.*M;
}

// Builds a row whose reset assigns the stored default and whose copy assigns the source's field
// with that field type's own assignment.
template <auto M>
TField Plain(const char* name, unsigned flags, double value)
{
    TField f{name, flags, &ResetPlain<M>, &CopyPlain<M>};
    f.Number = value;
    return f;
}
// Integer literals (0 would otherwise also match the text overloads).
template <auto M>
TField Plain(const char* name, unsigned flags, int value)
{
    return Plain<M>(name, flags, static_cast<double>(value));
}
template <auto M>
TField Plain(const char* name, unsigned flags, const char* value)
{
    TField f{name, flags, &ResetPlain<M>, &CopyPlain<M>};
    f.Text = value;
    return f;
}
template <auto M>
TField Plain(const char* name, unsigned flags, const wchar_t* value)
{
    TField f{name, flags, &ResetPlain<M>, &CopyPlain<M>};
    f.WideText = value;
    return f;
}
template <auto M>
TField Plain(const char* name, unsigned flags, TPxRGB value)
{
    TField f{name, flags, &ResetPlain<M>, &CopyPlain<M>};
    f.Color = value;
    return f;
}

// A string list: emptied on reset, assigned on copy.
template <auto M>
TField StringList(const char* name, unsigned flags)
{
    // The list pointer is dereferenced without a check. The constructor creates every such list
    // before the first reset, and Assign copies into the destination's existing list.
    return TField{name, flags, [](P& p, const TField&) { (p.*M)->Clear(); },
                  [](P& d, const P& s) { (d.*M)->Assign((s.*M).get()); }};
}

// An object of another unit that the parameters always hold once its kind
// is installed (marker list, IPTC list, maker note): cleared on reset,
// assigned on copy.
template <class T, auto M, auto K>
TField ListObject(const char* name, unsigned flags)
{
    // Reset empties the object but keeps it; when the kind has no Clear routine, the object keeps
    // its contents.
    return TField{name, flags,
                  [](P& p, const TField&) {
                      const auto& kind = IOParamsObjectServices().*K;
                      if (p.*M && kind.Clear) kind.Clear((p.*M).get());
                  },
                  [](P& d, const P& s) {
                      const auto& kind = IOParamsObjectServices().*K;
                      // A source without the object empties the destination's object instead of
                      // freeing it, which is the difference from OptionalObject.
                      if (!(s.*M)) {
                          if (d.*M && kind.Clear) kind.Clear((d.*M).get());
                          return;
                      }
                      // A destination built before the kind was installed gets its object here,
                      // owned by the destination, so the assign has a target. If the kind is still
                      // absent, the copy does nothing.
                      if (!(d.*M) && kind.Installed()) (d.*M).reset(kind.Create(&d));
                      if (d.*M && kind.Assign) kind.Assign((d.*M).get(), (s.*M).get());
                  }};
}

// An object created on first use (annotations, profiles): freed on reset;
// on copy a copy of the source's, or freed when the source has none.
template <class T, auto M, auto K>
TField OptionalObject(const char* name, unsigned flags)
{
    // Reset frees the object, so the next call to its getter creates a fresh one.
    return TField{name, flags, [](P& p, const TField&) { (p.*M).reset(); },
                  [](P& d, const P& s) {
                      const auto& kind = IOParamsObjectServices().*K;
                      if (!(s.*M)) {
                          (d.*M).reset();
                          return;
                      }
                      // The object is made by Create alone, without the LoadSRGB step that
                      // GetDefaultICCProfile adds, and then receives the source's contents through
                      // the kind's Assign.
                      if (!(d.*M) && kind.Installed()) (d.*M).reset(kind.Create(&d));
                      if (d.*M && kind.Assign) kind.Assign((d.*M).get(), (s.*M).get());
                  }};
}

// Copy routine for rows that Assign does not copy themselves; their value is set through another
// row's setter.
void NoCopy(P&, const P&) {}

// #name builds the row's name from the member itself, so the name and the field cannot drift
// apart.
#define PLAIN(name, flags, value) Plain<&P::name>(#name, flags, value)

constexpr unsigned R = fReset | fAssign;         // reset and copied
constexpr unsigned RC = R | fCompression;        // also an encoding option
constexpr unsigned RI = R | fClearInfo;          // also forgotten by ClearInfo
constexpr unsigned E = fEXIF | fAssign;          // EXIF group, copied
constexpr TPxRGB kBlack{0, 0, 0};
constexpr TPxRGB kWhite{255, 255, 255};

// Order matters, because the rows run from top to bottom. Rows that write through a setter come
// before the plain rows that must win: the DPI row before EXIFXResolution/EXIFYResolution, and the
// orientation row before EXIFOrientation.
std::vector<TField> BuildFieldTable()
{
    std::vector<TField> t = {
        // ---- 1. general basics
        {"ColorMap", R, [](P& p, const TField&) { p.FreeColorMap(); },
         [](P& d, const P& s) {
             // Freeing first drops the destination's old map even when the source has none.
             d.FreeColorMap();
             if (s.ColorMap && s.ColorMapCount > 0) {
                 // AllocColorMap frees again and sets the count. memcpy then copies count entries;
                 // for example, 256 entries copy 256 * sizeof(TPxRGB) bytes.
                 d.AllocColorMap(s.ColorMapCount);
                 std::memcpy(d.ColorMap.get(), s.ColorMap.get(), sizeof(TPxRGB) * std::size_t(s.ColorMapCount));
             }
             // A count without a map is copied as it stands.
             d.ColorMapCount = s.ColorMapCount;
         }},
        PLAIN(FileName, R, L""),
        PLAIN(FileFormat, R, 0),
        PLAIN(BitsPerSample, RC, 8),
        PLAIN(SamplesPerPixel, RC, 3),
        PLAIN(NativePixelFormat, R, 0),
        PLAIN(ApplyEmbeddedCMYKProfile, R, 0),
        // ---- 2. size and resolution: from the owner, unchanged without one
        {"Width/Height", R,
         [](P& p, const TField&) {
             // Without an owner, or when the owner has no bitmap, Width and Height stay as they
             // are.
             if (!p.OwnerIO) return;
             if (classlib::TBitmap* bitmap = p.OwnerIO->GetTBitmap()) {
                 p.Width = bitmap->GetWidth();
                 p.Height = bitmap->GetHeight();
             }
         },
         [](P& d, const P& s) {
             d.Width = s.Width;
             d.Height = s.Height;
         }},
        {"DpiX/DpiY", R,
         [](P& p, const TField&) {
             if (!p.OwnerIO) return;
             // The setters also write EXIFXResolution/EXIFYResolution and push the value to an
             // attached view. The later EXIF rows then set both EXIF resolutions to 0. With the
             // global at 300, ResetToDefaults with an owner therefore leaves DpiX at 300 and
             // EXIFXResolution at 0.
             p.SetDpiX(PxDefaultDpiX);
             p.SetDpiY(PxDefaultDpiY);
         },
         [](P& d, const P& s) {
             // SetDpiX also stores the integer DPI in EXIFXResolution, and the later plain
             // EXIFXResolution row restores the source's exact value. For example, a source with
             // DpiX 72 and EXIFXResolution 72.5 leaves the destination at 72 and 72.5.
             d.SetDpiX(s.DpiX);
             d.SetDpiY(s.DpiY);
         }},
        // ---- 3. general
        {"ImageIndex (all groups)", R, [](P& p, const TField&) { p.SetImageIndex(0); },
         [](P& d, const P& s) { d.SetImageIndex(s.ImageIndex); }},
        PLAIN(ImageCount, R, 0),
        {"UseEmbeddedThumbnail/JPEGUseEmbeddedThumbnail", R,
         [](P& p, const TField&) { p.SetUseEmbeddedThumbnail(false); },
         [](P& d, const P& s) { d.SetUseEmbeddedThumbnail(s.UseEmbeddedThumbnail); }},
        PLAIN(ApplyOrientation, R, 0),
        PLAIN(OriginalWidth, R, 0),
        PLAIN(OriginalHeight, R, 0),
        PLAIN(LoadMaxSide, R, 0),
        PLAIN(LoadOpaque, R, false),
        PLAIN(DpiEditable, R, 0),
        // GIF
        PLAIN(GIFVersion, R, "GIF89a"),
        PLAIN(GIFXPos, R, 0),
        PLAIN(GIFYPos, R, 0),
        PLAIN(GIFDelayTime, R, 0),
        PLAIN(GIFTransparent, R, 0),
        PLAIN(GIFTransparentColor, R, kBlack),
        PLAIN(GIFInterlaced, RC, 0),
        PLAIN(GIFWinWidth, R, 0),
        PLAIN(GIFWinHeight, R, 0),
        PLAIN(GIFBackground, R, kBlack),
        PLAIN(GIFRatio, R, 0),
        StringList<&P::GIFComments>("GIFComments", RI),
        PLAIN(GIFAction, R, 2),
        {"GIFLZWDecompress", RC, [](P& p, const TField&) { p.GIFLZWDecompress = PxGlobalGIFLZWDecompress; },
         &CopyPlain<&P::GIFLZWDecompress>},
        {"GIFLZWCompress", RC, [](P& p, const TField&) { p.GIFLZWCompress = PxGlobalGIFLZWCompress; },
         &CopyPlain<&P::GIFLZWCompress>},
        PLAIN(GIFImageCount, R, 0),
        // TIFF
        PLAIN(TIFFCompression, RC, 0),
        PLAIN(TIFFSubIndex, R, -1),
        PLAIN(TIFFPhotometric, RC, 2),
        PLAIN(TIFFPlanarConfig, RC, 1),
        PLAIN(TIFFTiled, R, 0),
        PLAIN(TIFFXPos, R, 0),
        PLAIN(TIFFYPos, R, 0),
        PLAIN(TIFFGetTile, R, -1),
        PLAIN(TIFFDocumentName, RI, ""),
        PLAIN(TIFFImageDescription, RI, ""),
        PLAIN(TIFFPageName, RI, ""),
        PLAIN(TIFFPageNumber, R, -1),
        PLAIN(TIFFPageCount, R, -1),
        {"TIFFOrientation/EXIFOrientation", RC, [](P& p, const TField&) { p.SetTIFFOrientation(1); },
         [](P& d, const P& s) { d.SetTIFFOrientation(s.TIFFOrientation); }},
        {"TIFFLZWDecompress", RC, [](P& p, const TField&) { p.TIFFLZWDecompress = PxGlobalTIFFLZWDecompress; },
         &CopyPlain<&P::TIFFLZWDecompress>},
        {"TIFFLZWCompress", RC, [](P& p, const TField&) { p.TIFFLZWCompress = PxGlobalTIFFLZWCompress; },
         &CopyPlain<&P::TIFFLZWCompress>},
        PLAIN(TIFFApplyOrientation, RC, 0),
        PLAIN(TIFFJPEGQuality, RC, 80),
        PLAIN(TIFFJPEGColorSpace, RC, 2),
        PLAIN(TIFFZIPCompression, RC, 1),
        PLAIN(TIFFImageCount, R, 0),
        PLAIN(TIFFFillOrder, RC, 1),
        PLAIN(TIFFLittleEndian, R, 1),
        // JPEG
        PLAIN(JPEGColorSpace, RC, 2),
        PLAIN(JPEGQuality, RC, 80),
        PLAIN(JPEGDCTMethod, RC, 0),
        PLAIN(JPEGChromaSubsampling, RC, 1),
        PLAIN(JPEGOptimalHuffman, RC, 0),
        PLAIN(JPEGSmoothing, RC, 0),
        PLAIN(JPEGProgressive, RC, 0),
        PLAIN(JPEGScale, R, 1),
        ListObject<TPxMarkerList, &P::JPEGMarkers, &TIOParamsObjectServices::MarkerList>("JPEGMarkers", RI),
        PLAIN(JPEGScaleDenominator, R, 1),
        PLAIN(JPEGWarningCount, R, 0),
        PLAIN(JPEGWarningCode, R, 0),
        PLAIN(JPEGApplyOrientation, R, 0),
        // JPEG 2000
        PLAIN(J2000ColorSpace, RC, 1),
        PLAIN(J2000Rate, RC, 1.0),
        PLAIN(J2000ProgressionOrder, RC, 0),
        PLAIN(J2000Levels, R, -1),
        // PCX
        PLAIN(PCXVersion, RC, 5),
        PLAIN(PCXCompression, RC, 1),
        // BMP
        PLAIN(BMPVersion, RC, 1),
        PLAIN(BMPCompression, RC, 0),
        PLAIN(BMPWriteAlpha, RC, 0),
        // ICO and CUR
        PLAIN(ICOBackground, R, kWhite),
        {"ICOSizes", R,
         [](P& p, const TField&) {
             // Only the first size slot is set, to 64 by 64; every other slot is the
             // default-constructed TPxICOSize.
             p.ICOSizes.fill(TPxICOSize{});
             p.ICOSizes[0] = TPxICOSize{64, 64};
         },
         &CopyPlain<&P::ICOSizes>},
        {"ICOBitCounts", R,
         [](P& p, const TField&) {
             // Only the first bit count is set, to 8; the rest are 0.
             p.ICOBitCounts.fill(0);
             p.ICOBitCounts[0] = 8;
         },
         &CopyPlain<&P::ICOBitCounts>},
        PLAIN(CURXHotSpot, R, 0),
        PLAIN(CURYHotSpot, R, 0),
        PLAIN(CURBackground, R, kWhite),
        // PNG
        PLAIN(PNGInterlaced, RC, 0),
        PLAIN(PNGBackground, R, kBlack),
        PLAIN(PNGFilter, RC, 0),
        PLAIN(PNGCompression, RC, 5),
        StringList<&P::PNGTextKeys>("PNGTextKeys", RI),
        StringList<&P::PNGTextValues>("PNGTextValues", RI),
        // DICOM
        {"DICOMTags", RI, [](P& p, const TField&) { p.DICOMTags->Clear(); },
         [](P& d, const P& s) { d.DICOMTags->Assign(s.DICOMTags.get()); }},
        // TGA
        PLAIN(TGAXPos, R, 0),
        PLAIN(TGAYPos, R, 0),
        PLAIN(TGACompressed, RC, 1),
        PLAIN(TGADescriptor, RI, ""),
        PLAIN(TGAAuthor, RI, ""),
        {"TGADate", R,
         [](P& p, const TField&) {
             // Today's date, without the time of day.
             p.TGADate = static_cast<double>(classlib::Trunc(classlib::Now()));
         },
         &CopyPlain<&P::TGADate>},
        PLAIN(TGAImageName, RI, ""),
        PLAIN(TGABackground, R, kBlack),
        PLAIN(TGAAspectRatio, R, 1.0),
        PLAIN(TGAGamma, R, 2.2),
        PLAIN(TGAGrayLevel, RC, 0),
        // ---- 4. video, metadata lists, EXIF
        PLAIN(AVIFrameCount, R, 0),
        PLAIN(AVIFrameDelay, R, 0),
        ListObject<TPxIPTCInfoList, &P::IPTCInfo, &TIOParamsObjectServices::IPTCInfo>("IPTCInfo", RI),
        StringList<&P::PXMComments>("PXMComments", RI),
        // EXIF: the tag list, HasEXIF and the thumbnail are copied together so
        // that the thumbnail always follows the source's HasEXIF and tags.
        {"EXIFTags/HasEXIF/EXIFBitmap", E,
         [](P& p, const TField&) {
             // The tag list, the flag and the thumbnail reset together. This runs for ResetEXIF,
             // ClearInfo and ResetToDefaults, since all three select fEXIF.
             p.EXIFTags->Clear();
             p.HasEXIF = false;
             p.EXIFBitmap.reset();
         },
         [](P& d, const P& s) {
             d.EXIFTags->Assign(s.EXIFTags.get());
             d.HasEXIF = s.HasEXIF;
             // When both sides have a thumbnail, the destination's bitmap is kept and reassigned;
             // it is freed when the source has none.
             if (s.EXIFBitmap) {
                 if (!d.EXIFBitmap) d.EXIFBitmap = std::make_unique<TPxBitmap>();
                 d.EXIFBitmap->Assign(s.EXIFBitmap.get());
             } else {
                 d.EXIFBitmap.reset();
             }
         }},
        // Copied through SetTIFFOrientation (its own entry above).
        {"EXIFOrientation", fEXIF, [](P& p, const TField&) { p.EXIFOrientation = 0; }, &NoCopy},
        PLAIN(EXIFImageDescription, E, ""),
        PLAIN(EXIFMake, E, ""),
        PLAIN(EXIFModel, E, ""),
        PLAIN(EXIFXResolution, E, 0),
        PLAIN(EXIFYResolution, E, 0),
        PLAIN(EXIFResolutionUnit, E, 0),
        PLAIN(EXIFSoftware, E, ""),
        PLAIN(EXIFArtist, E, ""),
        PLAIN(EXIFDateTime, E, ""),
        PLAIN(EXIFWhitePoint, E, -1),
        PLAIN(EXIFPrimaryChromaticities, E, -1),
        PLAIN(EXIFYCbCrCoefficients, E, -1),
        PLAIN(EXIFYCbCrPositioning, E, 0),
        PLAIN(EXIFReferenceBlackWhite, E, -1),
        PLAIN(EXIFCopyright, E, ""),
        PLAIN(EXIFExposureTime, E, 0),
        PLAIN(EXIFFNumber, E, 0),
        PLAIN(EXIFExposureProgram, E, 0),
        PLAIN(EXIFISOSpeedRatings, E, 0),
        PLAIN(EXIFExifVersion, E, ""),
        PLAIN(EXIFDateTimeOriginal, E, ""),
        PLAIN(EXIFDateTimeDigitized, E, ""),
        PLAIN(EXIFCompressedBitsPerPixel, E, 0),
        PLAIN(EXIFShutterSpeedValue, E, 0),
        PLAIN(EXIFApertureValue, E, 0),
        PLAIN(EXIFBrightnessValue, E, 0),
        PLAIN(EXIFExposureBiasValue, E, 0),
        PLAIN(EXIFMaxApertureValue, E, 0),
        PLAIN(EXIFSubjectDistance, E, 0),
        PLAIN(EXIFMeteringMode, E, 0),
        PLAIN(EXIFLightSource, E, 0),
        PLAIN(EXIFFlash, E, 0),
        PLAIN(EXIFFocalLength, E, 0),
        PLAIN(EXIFSubsecTime, E, ""),
        PLAIN(EXIFSubsecTimeOriginal, E, ""),
        PLAIN(EXIFSubsecTimeDigitized, E, ""),
        PLAIN(EXIFFlashPixVersion, E, ""),
        PLAIN(EXIFColorSpace, E, 0),
        PLAIN(EXIFPixelXDimension, E, 0),
        PLAIN(EXIFPixelYDimension, E, 0),
        PLAIN(EXIFRelatedSoundFile, E, ""),
        PLAIN(EXIFFocalPlaneXResolution, E, 0),
        PLAIN(EXIFFocalPlaneYResolution, E, 0),
        PLAIN(EXIFFocalPlaneResolutionUnit, E, 0),
        PLAIN(EXIFExposureIndex, E, 0),
        PLAIN(EXIFSensingMethod, E, 0),
        PLAIN(EXIFFileSource, E, 0),
        PLAIN(EXIFSceneType, E, 0),
        PLAIN(EXIFUserComment, E, L""),
        PLAIN(EXIFUserCommentCode, E, ""),
        ListObject<TPxTagsHandler, &P::EXIFMakerNote, &TIOParamsObjectServices::MakerNote>("EXIFMakerNote", E),
        PLAIN(EXIFRating, E, -1),
        PLAIN(EXIFXPTitle, E, L""),
        PLAIN(EXIFXPComment, E, L""),
        PLAIN(EXIFXPAuthor, E, L""),
        PLAIN(EXIFXPKeywords, E, L""),
        PLAIN(EXIFXPSubject, E, L""),
        PLAIN(EXIFExposureMode, E, -1),
        PLAIN(EXIFWhiteBalance, E, -1),
        PLAIN(EXIFDigitalZoomRatio, E, -1),
        PLAIN(EXIFFocalLengthIn35mmFilm, E, -1),
        PLAIN(EXIFSceneCaptureType, E, -1),
        PLAIN(EXIFGainControl, E, -1),
        PLAIN(EXIFContrast, E, -1),
        PLAIN(EXIFSaturation, E, -1),
        PLAIN(EXIFSharpness, E, -1),
        PLAIN(EXIFSubjectDistanceRange, E, -1),
        PLAIN(EXIFImageUniqueID, E, ""),
        PLAIN(EXIFGPSVersionID, E, ""),
        PLAIN(EXIFGPSLatitudeRef, E, ""),
        PLAIN(EXIFGPSLatitude, E, 0),
        PLAIN(EXIFGPSLongitudeRef, E, ""),
        PLAIN(EXIFGPSLongitude, E, 0),
        PLAIN(EXIFGPSAltitudeRef, E, ""),
        PLAIN(EXIFGPSAltitude, E, 0),
        PLAIN(EXIFGPSTimeStamp, E, 0),
        PLAIN(EXIFGPSSatellites, E, ""),
        PLAIN(EXIFGPSStatus, E, ""),
        PLAIN(EXIFGPSMeasureMode, E, ""),
        PLAIN(EXIFGPSDOP, E, 0),
        PLAIN(EXIFGPSSpeedRef, E, ""),
        PLAIN(EXIFGPSSpeed, E, 0),
        PLAIN(EXIFGPSTrackRef, E, ""),
        PLAIN(EXIFGPSTrack, E, 0),
        PLAIN(EXIFGPSImgDirectionRef, E, ""),
        PLAIN(EXIFGPSImgDirection, E, 0),
        PLAIN(EXIFGPSMapDatum, E, ""),
        PLAIN(EXIFGPSDestLatitudeRef, E, ""),
        PLAIN(EXIFGPSDestLatitude, E, 0),
        PLAIN(EXIFGPSDestLongitudeRef, E, ""),
        PLAIN(EXIFGPSDestLongitude, E, 0),
        PLAIN(EXIFGPSDestBearingRef, E, ""),
        PLAIN(EXIFGPSDestBearing, E, 0),
        PLAIN(EXIFGPSDestDistanceRef, E, ""),
        PLAIN(EXIFGPSDestDistance, E, 0),
        PLAIN(EXIFGPSDateStamp, E, ""),
        // Last of ResetEXIF: the first "Exif" APP1 marker goes.
        {"EXIF APP1 marker", fEXIF,
         [](P& p, const TField&) {
             // When the marker list or the DeleteEXIFMarker service is missing, no marker is
             // removed.
             auto deleteMarker = IOParamsObjectServices().DeleteEXIFMarker;
             if (p.JPEGMarkers && deleteMarker) deleteMarker(p.JPEGMarkers.get());
         },
         &NoCopy},
        // ---- 5. documents, annotations, profiles
        PLAIN(PSPaperWidth, R, 595),
        PLAIN(PSPaperHeight, R, 842),
        PLAIN(PSCompression, R, 1),
        PLAIN(PSTitle, R, "No Title"),
        PLAIN(PDFPaperWidth, R, 595),
        PLAIN(PDFPaperHeight, R, 842),
        PLAIN(PDFCompression, R, 2),
        PLAIN(PDFTitle, R, ""),
        PLAIN(PDFAuthor, R, ""),
        PLAIN(PDFSubject, R, ""),
        PLAIN(PDFKeywords, R, ""),
        PLAIN(PDFCreator, R, ""),
        PLAIN(PDFProducer, R, ""),
        OptionalObject<TPxImagingAnnot, &P::ImagingAnnot, &TIOParamsObjectServices::ImagingAnnot>("ImagingAnnot",
                                                                                                   RI),
        OptionalObject<TPxICC, &P::InputICCProfile, &TIOParamsObjectServices::ICC>("InputICCProfile", RI),
        OptionalObject<TPxICC, &P::DefaultICCProfile, &TIOParamsObjectServices::ICC>("DefaultICCProfile", R),
        OptionalObject<TPxICC, &P::OutputICCProfile, &TIOParamsObjectServices::ICC>("OutputICCProfile", R),
        // ---- 6. camera raw, raw pixel data, PSD, HD Photo, XMP
        PLAIN(RAWHalfSize, R, 0),
        PLAIN(RAWGamma, R, 0.6),
        PLAIN(RAWBright, R, 1.0),
        PLAIN(RAWRedScale, R, 1.0),
        PLAIN(RAWBlueScale, R, 1.0),
        PLAIN(RAWQuickInterpolate, R, 1),
        PLAIN(RAWUseAutoWB, R, 0),
        PLAIN(RAWUseCameraWB, R, 0),
        PLAIN(RAWFourColorRGB, R, 0),
        PLAIN(RAWCamera, R, ""),
        PLAIN(RAWUseEmbeddedPreview, R, 0),
        PLAIN(RAWMatchPreviewColors, R, 0),
        PLAIN(RawPixelsBGR, R, 0),
        PLAIN(RawPixelsPlanar, R, 0),
        PLAIN(RawPixelsRowAlign, R, 8),
        PLAIN(RawPixelsHeaderSize, R, 0),
        PLAIN(RawPixelsDataFormat, R, 0),
        PLAIN(PSDLoadLayers, R, 0),
        PLAIN(PSDReplaceLayers, R, 1),
        PLAIN(PSDColorMode, R, 3),
        PLAIN(HDPImageQuality, R, 0.9),
        PLAIN(HDPLossless, R, 0),
        PLAIN(XMPInfo, RI, ""),
        // ---- neither reset nor copied
        {"ImagingAnnotTag", 0, nullptr, nullptr},
        {"MediaFrameCount", 0, nullptr, nullptr},
        {"MediaFrameDelay", 0, nullptr, nullptr},
    };
    return t;
}

#undef PLAIN

// The table is built once, on the first call, and then shared by every TIOParamsVals.
const std::vector<TField>& FieldTable()
{
    static const std::vector<TField> table = BuildFieldTable();
    return table;
}

// Runs the Reset of each row whose flags share a bit with anyOf, in table order. For example,
// ClearInfo passes fClearInfo | fEXIF: that picks the RI rows and the EXIF rows, but not a row
// such as JPEGQuality, whose RC flags lack both bits.
void ResetWhere(P& p, unsigned anyOf)
{
    for (const TField& f : FieldTable())
        if ((f.Flags & anyOf) != 0 && f.Reset) f.Reset(p, f);
}

// Runs the Copy of each row carrying the flag, in table order, so setter rows and the plain rows
// after them interact as they do on reset.
void CopyWhere(P& d, const P& s, unsigned flag)
{
    for (const TField& f : FieldTable())
        if ((f.Flags & flag) != 0 && f.Copy) f.Copy(d, s);
}

// The message names the array and the index, for example "EXIFWhitePoint index out of bounds (7)".
[[noreturn]] void RaiseIndex(const wchar_t* array, int index)
{
    throw classlib::EListError(std::wstring(array) + L" index out of bounds (" + std::to_wstring(index) + L")");
}

// Accepts indexes 0 to N-1. A negative index, or one of N or more, throws EListError before the
// array is touched; for example, N = 3 rejects -1 and 3.
template <class T, std::size_t N>
T& CheckedElement(std::array<T, N>& a, int index, const wchar_t* name)
{
    if (index < 0 || static_cast<std::size_t>(index) >= N) RaiseIndex(name, index);
    return a[static_cast<std::size_t>(index)];
}
template <class T, std::size_t N>
const T& CheckedElement(const std::array<T, N>& a, int index, const wchar_t* name)
{
    if (index < 0 || static_cast<std::size_t>(index) >= N) RaiseIndex(name, index);
    return a[static_cast<std::size_t>(index)];
}

}  // namespace

// ---------------------------------------------------------------------------

TIOParamsVals::TIOParamsVals(TImgIO* Owner) : OwnerIO(Owner)
{
    // The owned lists must exist before ResetToDefaults, because their reset rows call Clear on
    // them without a null check.
    GIFComments = std::make_unique<classlib::TStringList>();
    PNGTextKeys = std::make_unique<classlib::TStringList>();
    PNGTextValues = std::make_unique<classlib::TStringList>();
    PXMComments = std::make_unique<classlib::TStringList>();
    DICOMTags = std::make_unique<TPxDICOMTags>();
    EXIFTags = std::make_unique<TPxIntegerList>();
    // Also creates the list objects of the installed kinds and gives every resettable field its
    // default.
    ResetToDefaults();
}

// The unique_ptr members hand objects of other units to TIOParamsObjectDeleter, which frees them
// through the installed Destroy routines.
TIOParamsVals::~TIOParamsVals() = default;

// Creates only the objects that are still missing and whose kind is installed, each owned by this
// object. A kind installed later gets its object on the next ResetToDefaults, or on an Assign from
// a source that holds one.
void TIOParamsVals::CreateMissingLists()
{
    TIOParamsObjectServices& services = IOParamsObjectServices();
    if (!JPEGMarkers && services.MarkerList.Installed()) JPEGMarkers.reset(services.MarkerList.Create(this));
    if (!IPTCInfo && services.IPTCInfo.Installed()) IPTCInfo.reset(services.IPTCInfo.Create(this));
    if (!EXIFMakerNote && services.MakerNote.Installed()) EXIFMakerNote.reset(services.MakerNote.Create(this));
}

void TIOParamsVals::ResetToDefaults()
{
    // The objects are created first, so the list rows of the table clear new objects as well.
    CreateMissingLists();
    // The orientation row sets both TIFFOrientation and EXIFOrientation to 1, and the later
    // EXIFOrientation row sets EXIFOrientation to 0. The result is TIFFOrientation 1 and
    // EXIFOrientation 0.
    ResetWhere(*this, fReset | fEXIF);
    // PNGTextsCharged has no row in the table, so it is cleared here and in ClearInfo.
    PNGTextsCharged.Clear();
}

void TIOParamsVals::ClearInfo()
{
    // Forgets what a load stored (the RI rows and the whole EXIF group) while keeping the encoding
    // options and the other plain settings.
    ResetWhere(*this, fClearInfo | fEXIF);
    PNGTextsCharged.Clear();
}

// EXIFOrientation becomes 0 while TIFFOrientation keeps its value, and the EXIF APP1 marker row
// runs last.
void TIOParamsVals::ResetEXIF() { ResetWhere(*this, fEXIF); }

void TIOParamsVals::Assign(const TIOParamsVals* Source)
{
    // Copying from itself would free the color map before reading it, so a null source or the
    // object itself is ignored.
    if (Source == nullptr || Source == this) return;
    CopyWhere(*this, *Source, fAssign);
}

void TIOParamsVals::AssignCompressionOptions(const TIOParamsVals* Source)
{
    // Copies only the RC rows: bits and samples per pixel, and each format's encoding switches,
    // including the TIFF orientation pair and the LZW routines.
    if (Source == nullptr || Source == this) return;
    CopyWhere(*this, *Source, fCompression);
}

void TIOParamsVals::FreeColorMap()
{
    ColorMap.reset();
    ColorMapCount = 0;
}

// Any old map is freed first. A count of zero or less leaves no map and a ColorMapCount of 0.
void TIOParamsVals::AllocColorMap(int32_t Count)
{
    FreeColorMap();
    if (Count <= 0) return;
    ColorMap = std::make_unique<TPxRGB[]>(static_cast<std::size_t>(Count));
    ColorMapCount = Count;
}

// ---- resolution

void TIOParamsVals::PushDpiToView(bool Horizontal, int32_t Value)
{
    // Only an owner whose attached image is an image view receives the value.
    if (!OwnerIO) return;
    TPxIOView* view = OwnerIO->GetAttachedImg();
    if (!view || !view->IsImageView()) return;
    // Locks the view's updates around the single change of its resolution.
    view->BeginUpdateLock();
    // The lock is released without a redraw on every way out.
    struct Unlock {
        TPxIOView* v;
        ~Unlock() { v->EndUpdateLockNoUpdate(); }
    } unlock{view};
    if (Horizontal)
        view->SetDpiX(Value);
    else
        view->SetDpiY(Value);
}

void TIOParamsVals::SetDpiX(int32_t Value)
{
    // Keeps DpiX and EXIFXResolution equal, then passes the value to the attached view.
    DpiX = Value;
    EXIFXResolution = Value;
    PushDpiToView(true, Value);
}

void TIOParamsVals::SetDpiY(int32_t Value)
{
    DpiY = Value;
    EXIFYResolution = Value;
    PushDpiToView(false, Value);
}

void TIOParamsVals::SetEXIFXResolution(double Value)
{
    // SetDpiX writes the value rounded by classlib::Round into both fields, so the exact value is
    // written back afterwards. For example, 72.4 leaves DpiX rounded and EXIFXResolution at 72.4.
    SetDpiX(static_cast<int32_t>(classlib::Round(Value)));
    EXIFXResolution = Value;
}

void TIOParamsVals::SetEXIFYResolution(double Value)
{
    SetDpiY(static_cast<int32_t>(classlib::Round(Value)));
    EXIFYResolution = Value;
}

// ---- fields that move together

void TIOParamsVals::SetImageIndex(int32_t Value)
{
    // The table's ImageIndex row goes through here. Reset sets all six indexes to 0, and Assign
    // writes the source's ImageIndex into all six without reading the source's per-group indexes.
    ImageIndex = TIFFImageIndex = DCXImageIndex = GIFImageIndex = ICOImageIndex = CURImageIndex = Value;
}

void TIOParamsVals::SetImageCount(int32_t Value)
{
    // The table does not use this setter. It resets ImageCount, TIFFImageCount, GIFImageCount and
    // AVIFrameCount through their own rows and leaves MediaFrameCount alone.
    ImageCount = TIFFImageCount = GIFImageCount = AVIFrameCount = MediaFrameCount = Value;
}

void TIOParamsVals::SetApplyOrientation(bool Value)
{
    // The table resets and copies these three through separate rows, and only TIFFApplyOrientation
    // is among the compression options.
    ApplyOrientation = TIFFApplyOrientation = JPEGApplyOrientation = Value;
}

// The thumbnail row of the table goes through here, so reset and Assign move both switches
// together.
void TIOParamsVals::SetUseEmbeddedThumbnail(bool Value) { UseEmbeddedThumbnail = JPEGUseEmbeddedThumbnail = Value; }

// The TIFF orientation row of the table goes through here, so Assign copies the source's
// TIFFOrientation into both fields.
void TIOParamsVals::SetTIFFOrientation(int32_t Value) { TIFFOrientation = EXIFOrientation = Value; }

void TIOParamsVals::SetEXIFOrientation(int32_t Value) { TIFFOrientation = EXIFOrientation = Value; }

// ---- EXIF setters

void TIOParamsVals::MarkEXIFTag(int32_t Tag)
{
    // Each tag enters the list at most once; the check is a linear scan of EXIFTags.
    if (!IsEXIFTagMarked(Tag)) EXIFTags->Add(Tag);
}

bool TIOParamsVals::IsEXIFTagMarked(int32_t Tag) const
{
    for (int32_t i = 0; i < EXIFTags->Count; ++i)
        if ((*EXIFTags)[i] == Tag) return true;
    return false;
}

// Each generated setter stores the value and records its EXIF tag in EXIFTags. The table's plain
// copy and reset assign the field directly and record nothing.
#define EXIF_SETTER(Name, Type, Tag)                \
    void TIOParamsVals::Set##Name(Type Value)       \
    {                                               \
        Name = Value;                               \
        MarkEXIFTag(Tag);                           \
    }

EXIF_SETTER(EXIFExposureTime, double, 33434)
EXIF_SETTER(EXIFFNumber, double, 33437)
EXIF_SETTER(EXIFExposureProgram, int32_t, 34850)
EXIF_SETTER(EXIFCompressedBitsPerPixel, double, 37122)
EXIF_SETTER(EXIFShutterSpeedValue, double, 37377)
EXIF_SETTER(EXIFApertureValue, double, 37378)
EXIF_SETTER(EXIFBrightnessValue, double, 37379)
EXIF_SETTER(EXIFExposureBiasValue, double, 37380)
EXIF_SETTER(EXIFMaxApertureValue, double, 37381)
EXIF_SETTER(EXIFSubjectDistance, double, 37382)
EXIF_SETTER(EXIFMeteringMode, int32_t, 37383)
EXIF_SETTER(EXIFLightSource, int32_t, 37384)
EXIF_SETTER(EXIFFlash, int32_t, 37385)
EXIF_SETTER(EXIFFocalLength, double, 37386)
EXIF_SETTER(EXIFColorSpace, int32_t, 40961)
EXIF_SETTER(EXIFPixelXDimension, int32_t, 40962)
EXIF_SETTER(EXIFPixelYDimension, int32_t, 40963)
EXIF_SETTER(EXIFFocalPlaneXResolution, double, 41486)
EXIF_SETTER(EXIFFocalPlaneYResolution, double, 41487)
EXIF_SETTER(EXIFFocalPlaneResolutionUnit, int32_t, 41488)
EXIF_SETTER(EXIFExposureIndex, double, 41493)
EXIF_SETTER(EXIFSensingMethod, int32_t, 41495)
EXIF_SETTER(EXIFFileSource, int32_t, 41728)
EXIF_SETTER(EXIFSceneType, int32_t, 41729)

#undef EXIF_SETTER

#define EXIF_INDEXED(Name, Type)                                 \
    void TIOParamsVals::Set##Name(int Index, Type Value)         \
    {                                                            \
        CheckedElement(Name, Index, L## #Name) = Value;          \
    }                                                            \
    Type TIOParamsVals::Get##Name(int Index) const               \
    {                                                            \
        return CheckedElement(Name, Index, L## #Name);           \
    }

EXIF_INDEXED(EXIFISOSpeedRatings, int32_t)
EXIF_INDEXED(EXIFWhitePoint, double)
EXIF_INDEXED(EXIFPrimaryChromaticities, double)
EXIF_INDEXED(EXIFYCbCrCoefficients, double)
EXIF_INDEXED(EXIFReferenceBlackWhite, double)

#undef EXIF_INDEXED

// ---- objects created on first use

TPxICC* TIOParamsVals::GetInputICCProfile()
{
    // Created on the first call once the ICC kind is installed; without the kind, the getter
    // returns null.
    const auto& kind = IOParamsObjectServices().ICC;
    if (!InputICCProfile && kind.Installed()) InputICCProfile.reset(kind.Create(this));
    return InputICCProfile.get();
}

TPxICC* TIOParamsVals::GetOutputICCProfile()
{
    const auto& kind = IOParamsObjectServices().ICC;
    if (!OutputICCProfile && kind.Installed()) OutputICCProfile.reset(kind.Create(this));
    return OutputICCProfile.get();
}

// Only a newly created default profile receives the LoadSRGB service; an existing profile is
// returned unchanged.
TPxICC* TIOParamsVals::GetDefaultICCProfile()
{
    const TIOParamsObjectServices& services = IOParamsObjectServices();
    if (!DefaultICCProfile && services.ICC.Installed()) {
        DefaultICCProfile.reset(services.ICC.Create(this));
        if (services.LoadSRGB) services.LoadSRGB(DefaultICCProfile.get());
    }
    return DefaultICCProfile.get();
}

TPxImagingAnnot* TIOParamsVals::GetImagingAnnot()
{
    const auto& kind = IOParamsObjectServices().ImagingAnnot;
    if (!ImagingAnnot && kind.Installed()) ImagingAnnot.reset(kind.Create(this));
    return ImagingAnnot.get();
}

// ---------------------------------------------------------------------------

std::wstring PxParamsFormatDescription(const TIOParamsVals& Params)
{
    // Empty when the format id has no row. When a ParamsDetail routine exists, its text is
    // appended directly after the display name.
    std::wstring text;
    if (const TPxFileFormatInfo* row = PxFormatInfoById(Params.FileFormat)) text = row->DisplayName;
    if (const TPxFormatDescription* format = PxFormatDescription(Params.FileFormat))
        if (format->ParamsDetail)
            text += format->ParamsDetail(Params);
    return text;
}

// ---------------------------------------------------------------------------

TPxTWainParams::TPxTWainParams(classlib::TObject* AOwner) : Owner(AOwner)
{
    // The stream and the lists are created before Reset, which clears them.
    Stream = std::make_unique<classlib::TMemoryStream>();
    for (auto& list : DoubleLists) list = std::make_unique<TPxDoubleList>();
    for (auto& list : IntegerLists) list = std::make_unique<TPxIntegerList>();
    Reset();
}

TPxTWainParams::~TPxTWainParams()
{
    // Release the scanner session of the owner's window first.
    PxTW_Teardown(*this);
    Reset();
}

void TPxTWainParams::Reset()
{
    Records.clear();
    Stream->Clear();
    for (auto& list : DoubleLists) list->Clear();
    for (auto& list : IntegerLists) list->Clear();
    Gamma = 2.2;
    // Multiple acquisition, the feeder and auto feed are on only when the owner's class name is
    // exactly TImgMIO; without an owner, all three are off.
    const bool multi = Owner != nullptr && Owner->ClassName() == L"TImgMIO";
    AcquireMultiple = multi;
    FeederEnabled = multi;
    AutoFeed = multi;
    ShowSettingsOnly = false;
    VisibleDialog = true;
    ProgressIndicator = true;
    SourceName.clear();
    LogFileName.clear();
}

}  // namespace imaging
