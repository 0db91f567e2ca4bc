// ICC colour profiles (TPxICC) over the platform's colour-management library
// (mscms.dll), and the collector that joins a profile split into chunks
// (the APP2 "ICC_PROFILE" markers of JPEG files).
//
// Library: PxInitMSCMS loads mscms.dll at first use and resolves the five
// functions the profiles need. The handle lives in PxColorLibraryHandle
// (PxStartup.h), which the toolkit's shut-down frees; the resolved functions
// are tied to the handle they were resolved from, so a later start-up loads
// and resolves the library again. Profiles and transforms opened under a
// library instance that has since been freed are forgotten, never passed to
// the new instance.
//
// Ownership: a TPxICC owns its raw bytes, its platform profile and its
// platform transform; Clear and destruction release all of them.
//
// Failure: without the platform library, or when the platform rejects the
// bytes, the profile stays unopened (IsValid false) and Transform and
// TransformBitmap return false, writing nothing. Malformed tag tables only
// stop the reading of the two texts. Only SaveToStream raises (the
// stream's write errors).
//
// Threads: the library is loaded under a lock. One profile object is used by
// one thread at a time.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "classlib/Persistent.h"
#include "classlib/Stream.h"
#include "imaging/model/PxTypes.h"

namespace imaging {

class TPxBitmap;

// Loads the colour-management library (again after a shut-down freed it)
// and resolves OpenColorProfileA, CloseColorProfile,
// CreateMultiProfileTransform, DeleteColorTransform and TranslateColors.
// True when the library and all five functions are available.
bool PxInitMSCMS();

// Row format codes of TPxICC::Transform (bytes within a pixel as listed;
// 8-bit channels are widened to 16 bits as x * 257).
constexpr int32_t pxIccRGB = 0;          // 3 bytes R, G, B
constexpr int32_t pxIccBGR = 1;          // 3 bytes B, G, R
constexpr int32_t pxIccCMYK = 2;         // 4 bytes C, M, Y, K stored inverted (255 = no ink)
constexpr int32_t pxIccCMYK6 = 3;        // 4 bytes C, M, Y, K at the start of every 6-byte pixel
constexpr int32_t pxIccLab = 4;          // 3 bytes L, a, b (a and b signed)
constexpr int32_t pxIccGray = 5;         // 1 byte grey
constexpr int32_t pxIccRGB48LE = 6;      // 3 words R, G, B, little-endian
constexpr int32_t pxIccRGB48BE = 7;      // 3 words R, G, B, big-endian
constexpr int32_t pxIccThreeChannel = 8; // 3 bytes of a three-channel colour

class TPxICC : public classlib::TObject {
public:
    TPxICC();
    ~TPxICC() override;
    TPxICC(const TPxICC&) = delete;
    TPxICC& operator=(const TPxICC&) = delete;

    std::wstring ClassName() const override { return L"TPxICC"; }

    // Clear, then copies Length bytes of Buffer, opens them with the
    // platform and reads the texts. A negative length or a null buffer
    // loads nothing.
    void LoadFromBuffer(const void* Buffer, int32_t Length);
    // The same with Source's raw bytes (nullptr: Clear).
    void Assign(const TPxICC* Source);
    // Releases the transform and the profile, frees the raw bytes; Applied
    // false.
    void Clear();
    // A platform profile is open.
    bool IsValid() const;
    // Writes RawLength as a 32-bit little-endian integer unless NoLength,
    // then the raw bytes.
    void SaveToStream(classlib::TStream* Stream, bool NoLength) const;

    bool IsTransformReady() const;
    // Deletes the transform (Applied becomes true when there was one).
    void FreeTransform();

    // Converts Count pixels of Source (InputCode) to Target (OutputCode)
    // from this profile to Dest's, building (or rebuilding when a parameter
    // or the destination changed) the transform first; a build the engine
    // refused is not asked for again with the same parameters and
    // destination (the call returns false at once). Output codes 1
    // (B, G, R bytes) and 2 (inverted C, M, Y, K bytes) are written; any
    // other output or input code writes nothing and returns false. Intent
    // and Flags are only compared with those the transform was built for.
    // Source is never changed. True when the row was converted.
    bool Transform(TPxICC* Dest, int32_t InputCode, int32_t Count, void* Target, const void* Source, uint32_t Flags,
                   uint32_t Intent, int32_t OutputCode);

    // Converts Bitmap (px8g, px24RGB, pxCMYK, pxRGB48 or pxCIELab) from this
    // profile to Dest's into a new image of DestFormat (px24RGB or pxCMYK)
    // and moves the result into Bitmap. Any other format on either side, an
    // unopened profile or a failing transform returns false and leaves
    // Bitmap unchanged. The transform is released at the end.
    bool TransformBitmap(TPxBitmap* Bitmap, TPxPixelFormat DestFormat, TPxICC* Dest);

    // Clear, then opens the system profile file "sRGB Color Space
    // Profile.icm" (no raw bytes are kept). True when it opened.
    bool LoadSRGB();

    const uint8_t* GetRaw() const { return Raw.empty() ? nullptr : Raw.data(); }
    int32_t GetRawLength() const { return static_cast<int32_t>(Raw.size()); }
    // Set when a transform of this profile was built and released.
    bool GetApplied() const { return Applied; }
    HANDLE GetProfileHandle() const { return ProfileHandle; }
    HANDLE GetTransformHandle() const { return TransformHandle; }

    // The texts of the "cprt" and "desc" tags (8-bit, empty when absent).
    std::string NoticeText;
    std::string Description;

private:
    void OpenRaw();
    void ReadTexts();
    void ForgetStaleHandles();

    std::vector<uint8_t> Raw;
    HANDLE ProfileHandle = nullptr;
    HANDLE TransformHandle = nullptr;
    HANDLE TransformDest = nullptr;  // destination profile of the transform
    int32_t TransformInput = 0;
    int32_t TransformOutput = 0;
    uint32_t TransformIntent = 0;
    uint32_t TransformFlags = 0;
    uint32_t LibraryGeneration = 0;  // library instance the handles belong to
    // The engine built no transform for the parameters above (TransformDest
    // then names the destination it was asked for).
    bool BuildFailed = false;
    bool Applied = false;
};

// Converts Count pixels with an existing transform handle (one of a
// TPxICC): Input holds 4 words per pixel (16-bit channels in the order of
// InputType's colour type), Output receives 4 words per pixel. InputType and
// OutputType are the platform's colour types (1 grey, 2 RGB, 5 Lab,
// 6 three-channel, 7 CMYK). False when the library or the call fails.
bool PxTranslateColors(HANDLE Transform, const uint16_t* Input, int32_t Count, int32_t InputType, uint16_t* Output,
                       int32_t OutputType);

// ---- A profile's bytes, read without the platform

// Colour spaces of a profile's header (offset 16, big-endian).
constexpr uint32_t PxICCSpaceGray = 0x47524159;  // 'GRAY'
constexpr uint32_t PxICCSpaceRGB = 0x52474220;   // 'RGB '
constexpr uint32_t PxICCSpaceCMYK = 0x434D594B;  // 'CMYK'
constexpr uint32_t PxICCSpaceLab = 0x4C616220;   // 'Lab '

// The size the profile at Data states (its first four bytes) when Length
// bytes hold it whole: a 128-byte header with the "acsp" signature, a size
// that is no more than Length and holds the tag count and tag table, and
// every tag's data inside that size. 0 otherwise (also for nullptr). Bytes
// after the stated size are not part of the profile.
uint32_t PxICCWholeSize(const uint8_t* Data, size_t Length);

// The colour space of the profile at Data (PxICCSpaceGray ...), 0 when
// Length bytes do not hold it whole.
uint32_t PxICCColorSpace(const uint8_t* Data, size_t Length);

// Profile classes of a profile's header (offset 12, big-endian), and the
// connection spaces (offset 20) of the profiles that describe a device.
constexpr uint32_t PxICCClassInput = 0x73636E72;       // 'scnr'
constexpr uint32_t PxICCClassDisplay = 0x6D6E7472;     // 'mntr'
constexpr uint32_t PxICCClassOutput = 0x70727472;      // 'prtr'
constexpr uint32_t PxICCClassColorSpace = 0x73706163;  // 'spac'
constexpr uint32_t PxICCClassLink = 0x6C696E6B;        // 'link'
constexpr uint32_t PxICCClassAbstract = 0x61627374;    // 'abst'
constexpr uint32_t PxICCClassNamedColor = 0x6E6D636C;  // 'nmcl'
constexpr uint32_t PxICCConnectionXYZ = 0x58595A20;    // 'XYZ '
constexpr uint32_t PxICCConnectionLab = PxICCSpaceLab;

// The colour space of the pixels the profile at Data describes: that of a
// whole profile of the input, display, output or colour-space class whose
// connection space is XYZ or Lab, the only kinds a picture can carry or have
// applied (each maps its pixels to the connection space that every other
// profile reads). 0 for any other: not whole, a device link (whose header
// holds its output space where the connection space would be), an abstract
// or named-colour profile, or another connection space.
uint32_t PxICCPictureSpace(const uint8_t* Data, size_t Length);

// What building a transform from the profile at Data would cost the colour
// engine, read from the profile's own bytes before any engine sees it: the
// bytes of every colour table its tags state, in every tag type an engine
// builds a transform from: a "curv" tone curve's entries ("para" curves hold
// no table); a lut8 or lut16 table's input curves, grid and output curves;
// an "mAB " or "mBA " table's three sets of curves, its matrix and its grid;
// a multi-process-element ("mpet") tag's curve sets (the sampled segments of
// their segmented curves), matrices and grids; a named-colour list
// ("ncl2"), which the platform's engine builds a transform from. Each
// integer entry counts at the 16 bits an engine holds it in, each
// floating-point or fixed-point one (those of "mpet", a matrix) at 32, each
// named colour at the 1 KB the engine was measured to hold it in; the sum is
// taken with every product and sum checked (a sum past 2^64 counts as the
// largest cost). Held is false when a tag states more than it holds: a
// table, matrix, curve or colour list reaching past its tag, or an element
// or curve of an "mpet" tag past the place its position gives it.
// An engine reads such a tag's neighbours (or nothing) as its values, so no
// transform is asked for from it, whatever it costs. A profile that is not
// whole costs nothing and is held (it is refused elsewhere for what it is).
struct TPxICCCost {
    uint64_t TableBytes = 0;
    bool Held = true;
};
TPxICCCost PxICCTransformCost(const uint8_t* Data, size_t Length);

// The most table bytes a transform may be built from for a picture of
// Pixels pixels: a fixed allowance that every real profile stays within,
// growing with the picture beyond it (an engine spends on a profile's
// tables about what a conversion spends on that many pixels).
uint64_t PxICCTableAllowance(uint64_t Pixels);

// Whether a colour engine may be asked for a transform from the profile at
// Data for a picture of Pixels pixels: its tables are held by its bytes and
// cost no more than PxICCTableAllowance(Pixels). Whole profiles only; a
// profile that is not whole is left to the checks of its kind.
bool PxICCWorthBuilding(const uint8_t* Data, size_t Length, uint64_t Pixels);

// The number of transforms the platform's colour engine has been asked to
// build since the process began (every CreateMultiProfileTransform call of
// TPxICC): a profile weighed and refused before the engine adds nothing.
uint64_t PxICCTransformsAsked();

// For a whole grey profile (colour space GRAY) whose tone curve ("kTRC") is
// a "curv" (identity, gamma or table, interpolated linearly) or a "para"
// (function types 0 to 4): Table[v] is the 8-bit sRGB value of the same
// luminance relative to white (relative colorimetric, the profile's white
// on sRGB's white) as the grey value v. The curve gives the luminance Y of
// an XYZ connection space, or L* / 100 of a Lab one. Rounded halves to
// even. False, and Table untouched, for any other profile or a curve whose
// data do not lie inside its tag.
bool PxICCGrayToSRGB(const uint8_t* Data, size_t Length, std::array<uint8_t, 256>& Table);

// Joins an ICC profile stored as numbered chunks (each chunk: the
// zero-terminated text "ICC_PROFILE", a 1-based chunk number, the chunk
// count, then the payload). Bad chunks are ignored: a payload not starting
// with the signature or shorter than the 14-byte chunk header, a number of 0
// or above the count, a count of 0 or different from the first good chunk's,
// and a number already taken (the first one stays).
class TPxICCChunks {
public:
    // Offers the data of one APP2 segment (after its length field). True
    // when the chunk was kept.
    bool Add(const uint8_t* Data, size_t Length);
    // Every chunk up to the count has been kept.
    bool Complete() const;
    // The count of the first good chunk (0 before any).
    int GetCount() const { return count_; }
    // The payloads in chunk-number order (a missing number contributes
    // nothing).
    std::vector<uint8_t> Join() const;
    void Clear();

private:
    int count_ = 0;
    int kept_ = 0;
    std::vector<std::vector<uint8_t>> chunks_;  // index = number - 1
    std::vector<bool> present_;
};

}  // namespace imaging
