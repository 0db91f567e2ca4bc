/*
 * Converts pixels between CMYK, RGB and other row formats. It prefers a colour-managed translation
 * through a built-in CMYK profile and an sRGB profile, and falls back to plain arithmetic when
 * profiles are off, fail to load or fail to translate. PxPrepareCMYKProfile builds the two global
 * profiles lazily under a lock and records success or failure in prepareState, so a failed build
 * is not retried until PxFreeColorProfiles resets it. PxConvertColorRow is the row entry point: it
 * first tries an image's own ICC profile against the default sRGB profile, and otherwise runs a
 * per-format switch. PxInstallColorConversion wires these routines into the I/O defaults and the
 * bitmap services.
 */
#include "imaging/io/core/PxCmyk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <zlib.h>

#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOStartup.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDefs.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/proc/PxConvert.h"

namespace imaging {

// From imaging/model/PxStreamUtils.h, which cannot be included beside
// IOParams.h (their class-library headers both define TTextEncoding).
void PxYCbCrToRGB(TPxRGB& destination, int y, int cb, int cr);

namespace {

// Platform colour types of the single-pixel conversions.
constexpr int32_t kColorRGB = 2;
constexpr int32_t kColorCMYK = 7;

// A function-local static, so the mutex is constructed on first use rather than depending on the
// order of static initialisation across translation units.
std::mutex& PrepareLock()
{
    static std::mutex lock;
    return lock;
}

// 0 not prepared, 1 prepared, -1 failed (until PxFreeColorProfiles).
std::atomic<int> prepareState{0};

TPxICC* CMYKProfile() { return static_cast<TPxICC*>(PxCMYKProfile); }
TPxICC* SRGBProfile() { return static_cast<TPxICC*>(PxSRGBProfile); }

// True only when both global profiles exist and each has its transform built; a prepared state
// alone is not enough (see PxPrepareCMYKProfile).
bool ProfilesReady()
{
    const TPxICC* cmyk = CMYKProfile();
    const TPxICC* srgb = SRGBProfile();
    return cmyk && srgb && cmyk->IsTransformReady() && srgb->IsTransformReady();
}

// Frees both profiles; the caller holds the preparation lock.
void FreeProfilesLocked()
{
    // Deleting a null pointer does nothing, so this also works when nothing was prepared.
    delete CMYKProfile();
    delete SRGBProfile();
    PxCMYKProfile = nullptr;
    PxSRGBProfile = nullptr;
}

// Builds the new profiles in unique_ptrs so that any early false return frees them and leaves the
// globals as they were; the globals are replaced only after both transforms succeed. Runs with the
// preparation lock held.
bool PrepareLocked()
{
    // Empty when the embedded profile fails to inflate (see PxBuiltInCMYKProfile).
    const std::vector<uint8_t> data = PxBuiltInCMYKProfile();
    if (data.empty())
        return false;
    auto cmyk = std::make_unique<TPxICC>();
    cmyk->LoadFromBuffer(data.data(), static_cast<int32_t>(data.size()));
    if (!cmyk->IsValid())
        return false;
    auto srgb = std::make_unique<TPxICC>();
    if (!srgb->LoadSRGB())
        return false;
    // Both transforms are built by converting one black pixel each way.
    const uint8_t blackCMYK[4] = {0, 0, 0, 0};
    const uint8_t blackRGB[3] = {0, 0, 0};
    uint8_t outRGB[3];
    uint8_t outCMYK[4];
    if (!cmyk->Transform(srgb.get(), pxIccCMYK, 1, outRGB, blackCMYK, 0, 0, pxIccBGR))
        return false;
    if (!srgb->Transform(cmyk.get(), pxIccBGR, 1, outCMYK, blackRGB, 0, 0, pxIccCMYK))
        return false;
    // Reached only when both new transforms work.
    FreeProfilesLocked();
    PxCMYKProfile = cmyk.release();
    PxSRGBProfile = srgb.release();
    return true;
}

// Converts one CMYK pixel (255 = no ink) through PxConvertCMYKToRGB and writes it as B, G, R
// bytes.
void ConvertCMYKPixel(const uint8_t* s, uint8_t* d)
{
    TPxRGB rgb;
    PxConvertCMYKToRGB(TPxCMYK{s[0], s[1], s[2], s[3]}, rgb);
    d[0] = rgb.b;
    d[1] = rgb.g;
    d[2] = rgb.r;
}

// N CMYK pixels of Step bytes (C, M, Y, K first; Inked: 255 = full ink,
// else 255 = no ink) to B, G, R bytes: the same per-pixel conversion as
// PxConvertCMYKToRGB, with the profile translating up to 64 pixels per
// platform call. Source is only read.
void ConvertCMYKRow(const uint8_t* s, size_t Step, bool Inked, uint8_t* d, size_t N)
{
    // Profile translation runs in blocks of this many pixels so the 16-bit staging arrays stay on
    // the stack; e.g. N = 150 runs as 64, 64 and 22.
    constexpr size_t kPiece = 64;
    // Checked once per row; a block whose translation fails still falls back to the per-pixel path
    // on its own.
    const bool profile = PxUseCMYKProfile && PxPrepareCMYKProfile();
    for (size_t done = 0; done < N;) {
        const size_t n = std::min(kPiece, N - done);
        const uint8_t* src = s + done * Step;
        uint8_t* dst = d + done * 3;
        bool translated = false;
        if (profile) {
            uint16_t in[4 * kPiece];
            uint16_t out[4 * kPiece];
            for (size_t i = 0; i < n; ++i)
                for (size_t ch = 0; ch < 4; ++ch) {
                    const uint8_t v = src[i * Step + ch];
                    // Widens 8 bits to 16 by multiplying by 257 (255 -> 65535, 0 -> 0), turning
                    // no-ink values into ink amounts for the profile.
                    in[4 * i + ch] = static_cast<uint16_t>(257 * (Inked ? v : 255 - v));
                }
            translated = PxTranslateColors(CMYKProfile()->GetTransformHandle(), in, static_cast<int32_t>(n),
                                           kColorCMYK, out, kColorRGB);
            if (translated)
                for (size_t i = 0; i < n; ++i) {
                    // The translated colour arrives as four words per pixel, red first; the high
                    // byte of each word is written in B, G, R order.
                    dst[3 * i] = static_cast<uint8_t>(out[4 * i + 2] >> 8);
                    dst[3 * i + 1] = static_cast<uint8_t>(out[4 * i + 1] >> 8);
                    dst[3 * i + 2] = static_cast<uint8_t>(out[4 * i] >> 8);
                }
        }
        // Fallback for the whole block when there is no profile or its translation failed.
        if (!translated)
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = src + i * Step;
                if (Inked) {
                    // Inverted into the no-ink convention that PxConvertCMYKToRGB expects, in a
                    // local copy so the source stays unchanged.
                    const uint8_t noInk[4] = {static_cast<uint8_t>(255 - p[0]), static_cast<uint8_t>(255 - p[1]),
                                              static_cast<uint8_t>(255 - p[2]), static_cast<uint8_t>(255 - p[3])};
                    ConvertCMYKPixel(noInk, dst + 3 * i);
                } else {
                    ConvertCMYKPixel(p, dst + 3 * i);
                }
            }
        done += n;
    }
}

// Chooses the image's profile for the row hook (see PxConvertColorRow).
TPxICC* ChosenProfile(TIOParamsVals& Params)
{
    // The input profile is returned when there is no output profile or when the input is valid.
    // The output profile is used only if it exists and the input is missing or invalid. Both
    // missing gives null.
    TPxICC* input = Params.InputICCProfile.get();
    TPxICC* output = Params.OutputICCProfile.get();
    if (!output || (input && input->IsValid()))
        return input;
    return output;
}

// Adapter giving PxConvertCMYKToRGB the by-value shape that the bitmap services take.
TPxRGB CMYKToRGBService(const TPxCMYK& Pixel)
{
    TPxRGB out;
    PxConvertCMYKToRGB(Pixel, out);
    return out;
}

}  // namespace

// Registers the row converter and profile release in the I/O defaults. It installs the row hook
// only if none is set, so an existing hook is kept. It also hands ICC object creation, sRGB
// loading and the single-pixel conversions to the params and bitmap services.
void PxInstallColorConversion()
{
    TPxIODefaultRoutines& defaults = PxIODefaults();
    defaults.ConvertColorRow = PxConvertColorRow;
    defaults.FreeColorProfiles = PxFreeColorProfiles;
    if (!PxConvertColorRowHook)
        PxConvertColorRowHook = PxConvertColorRow;
    TIOParamsObjectServices& services = IOParamsObjectServices();
    services.ICC = PxPlainObjectKind<TPxICC>();
    // Ignores a null profile.
    services.LoadSRGB = [](TPxICC* Profile) {
        if (Profile)
            Profile->LoadSRGB();
    };
    PxBitmapServices.CMYKToRGB = CMYKToRGBService;
    PxBitmapServices.RGBToCMYK = PxConvertRGBToCMYK;
}

std::vector<uint8_t> PxBuiltInCMYKProfile()
{
    // The inflated size is known, so one call does it; anything else than
    // exactly that many bytes counts as damaged data.
    std::vector<uint8_t> data(PxCmykProfileSize);
    uLongf length = static_cast<uLongf>(data.size());
    // Any zlib error or a short result returns an empty vector, which PrepareLocked treats as
    // failure.
    if (uncompress(data.data(), &length, PxCmykProfileZData, static_cast<uLong>(PxCmykProfileZSize)) != Z_OK ||
        length != data.size())
        return {};
    return data;
}

// On the lock-free fast path, a ready prepared state returns true and a recorded failure returns
// false without taking the lock. Otherwise the state is read again under the lock, since another
// thread may have finished meanwhile; failure stays sticky (-1) until PxFreeColorProfiles.
bool PxPrepareCMYKProfile()
{
    const int state = prepareState.load(std::memory_order_acquire);
    if (state == 1 && ProfilesReady())
        return true;
    if (state == -1)
        return false;
    std::lock_guard<std::mutex> guard(PrepareLock());
    if (prepareState.load() == 1) {
        if (ProfilesReady())
            return true;
        // The colour library was freed under the profiles: start again.
        FreeProfilesLocked();
        prepareState.store(0);
    }
    if (prepareState.load() == -1)
        return false;
    const bool ok = PrepareLocked();
    // Release ordering pairs with the acquire load above, so a thread that sees 1 also sees the
    // published profile pointers.
    prepareState.store(ok ? 1 : -1, std::memory_order_release);
    return ok;
}

// Resetting the state to 0 makes the next conversion rebuild the profiles and also clears a
// recorded failure.
void PxFreeColorProfiles()
{
    std::lock_guard<std::mutex> guard(PrepareLock());
    FreeProfilesLocked();
    prepareState.store(0);
}

// Value uses 255 for no ink; the profile path inverts and widens it to ink amounts, the red-first
// output words are narrowed back by their high byte.
void PxConvertCMYKToRGB(const TPxCMYK& Value, TPxRGB& Out)
{
    if (PxUseCMYKProfile && PxPrepareCMYKProfile()) {
        const uint16_t in[4] = {static_cast<uint16_t>(257 * (255 - Value.c)), static_cast<uint16_t>(257 * (255 - Value.m)),
                                static_cast<uint16_t>(257 * (255 - Value.y)), static_cast<uint16_t>(257 * (255 - Value.k))};
        uint16_t out[4];
        if (PxTranslateColors(CMYKProfile()->GetTransformHandle(), in, 1, kColorCMYK, out, kColorRGB)) {
            Out.r = static_cast<uint8_t>(out[0] >> 8);
            Out.g = static_cast<uint8_t>(out[1] >> 8);
            Out.b = static_cast<uint8_t>(out[2] >> 8);
            return;
        }
    }
    // Fallback scales each channel by k: e.g. c = 200 and k = 128 give r = 200 * 128 / 255 = 100,
    // while c = k = 255 gives full red.
    Out.r = static_cast<uint8_t>(Value.c * Value.k / 255);
    Out.g = static_cast<uint8_t>(Value.m * Value.k / 255);
    Out.b = static_cast<uint8_t>(Value.y * Value.k / 255);
}

TPxCMYK PxConvertRGBToCMYK(const TPxRGB& Value)
{
    // The fourth input word only pads the three RGB channels; the profile's ink amounts are turned
    // back into the no-ink convention by XOR with 255, so 255 ink becomes 0.
    if (PxUseCMYKProfile && PxPrepareCMYKProfile()) {
        const uint16_t in[4] = {static_cast<uint16_t>(257 * Value.r), static_cast<uint16_t>(257 * Value.g),
                                static_cast<uint16_t>(257 * Value.b), 0};
        uint16_t out[4];
        if (PxTranslateColors(SRGBProfile()->GetTransformHandle(), in, 1, kColorRGB, out, kColorCMYK))
            return TPxCMYK{static_cast<uint8_t>((out[0] >> 8) ^ 255), static_cast<uint8_t>((out[1] >> 8) ^ 255),
                           static_cast<uint8_t>((out[2] >> 8) ^ 255), static_cast<uint8_t>((out[3] >> 8) ^ 255)};
    }
    // Fallback: k is the largest channel and each channel is scaled against it, e.g. RGB 100, 50,
    // 0 gives k = 100 and C, M, Y = 255, 127, 0. Black forces k to 1 so nothing divides by zero,
    // giving 0, 0, 0 with k = 1.
    int k = std::max({Value.r, Value.g, Value.b});
    if (k == 0)
        k = 1;
    return TPxCMYK{static_cast<uint8_t>(Value.r * 255 / k), static_cast<uint8_t>(Value.g * 255 / k),
                   static_cast<uint8_t>(Value.b * 255 / k), static_cast<uint8_t>(k)};
}

// Returns the image's input profile only when applying embedded CMYK profiles is enabled, the
// profile is valid and not yet applied, its raw data declare a CMYK picture space, and
// PxICCWorthBuilding accepts it for the picture's pixel count; otherwise null.
TPxICC* PxEmbeddedCMYKProfile(TIOParamsVals& Params)
{
    TPxICC* profile = Params.InputICCProfile.get();
    if (!Params.ApplyEmbeddedCMYKProfile || !profile || !profile->IsValid() || profile->GetApplied())
        return nullptr;
    // A negative raw length counts as zero.
    const size_t length = static_cast<size_t>(std::max(profile->GetRawLength(), 0));
    if (PxICCPictureSpace(profile->GetRaw(), length) != PxICCSpaceCMYK)
        return nullptr;
    return PxICCWorthBuilding(profile->GetRaw(), length, PxPicturePixels(Params)) ? profile : nullptr;
}

// Each side is the larger of the original and current size, at least 1: e.g. original width 0 and
// width 640 give 640, and both 0 give 1.
uint64_t PxPicturePixels(const TIOParamsVals& Params)
{
    const auto side = [](int32_t Own, int32_t Made) { return static_cast<uint64_t>(std::max({Own, Made, 1})); };
    return side(Params.OriginalWidth, Params.Width) * side(Params.OriginalHeight, Params.Height);
}

// Converts Count pixels from SourceFormat to TargetFormat. With params, it first tries a profile
// transform into the default sRGB profile and returns on success. Otherwise, or without params, it
// uses the built-in switch. Null buffers, non-positive counts and unhandled format pairs leave
// Target unchanged.
void PxConvertColorRow(const void* Source, int32_t SourceFormat, void* Target, TIOParamsVals* Params, int32_t Count,
                       int32_t TargetFormat)
{
    if (!Source || !Target || Count <= 0)
        return;
    if (Params) {
        TPxICC* chosen = nullptr;
        // With colour management on, the chosen profile applies to every format pair; with it off,
        // only CMYK rows going to BGR can use an embedded CMYK profile.
        if (PxColorManagementEnabled) {
            chosen = ChosenProfile(*Params);
            // A profile whose tables are not worth a transform for this
            // picture is not handed to the engine (PxEmbeddedCMYKProfile).
            const size_t length = chosen ? static_cast<size_t>(std::max(chosen->GetRawLength(), 0)) : 0;
            // A profile with zero-length raw data skips the worth check and is still tried.
            if (chosen && length > 0 && !PxICCWorthBuilding(chosen->GetRaw(), length, PxPicturePixels(*Params)))
                chosen = nullptr;
        }
        else if ((SourceFormat == pxRowCMYK || SourceFormat == pxRowCMYKInv6) && TargetFormat == pxRowBGR)
            chosen = PxEmbeddedCMYKProfile(*Params);
        // An already applied profile is not applied again; a failed transform falls through to the
        // plain conversion below.
        if (chosen && chosen->IsValid() && !chosen->GetApplied()) {
            TPxICC* srgb = Params->GetDefaultICCProfile();
            if (srgb && srgb->IsValid() &&
                chosen->Transform(srgb, SourceFormat, Count, Target, Source, 0, 0, TargetFormat))
                return;
        }
    }

    const auto* s = static_cast<const uint8_t*>(Source);
    auto* d = static_cast<uint8_t*>(Target);
    const size_t n = static_cast<size_t>(Count);
    switch (SourceFormat) {
    case pxRowRGB:
        if (TargetFormat == pxRowBGR)
            PxCopySwapRB(d, s, Count);
        break;
    case pxRowBGR:
        switch (TargetFormat) {
        // memmove tolerates overlapping Source and Target.
        case pxRowBGR: std::memmove(d, s, 3 * n); break;
        case pxRowCMYK:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = s + 3 * i;
                const TPxCMYK c = PxConvertRGBToCMYK(TPxRGB{p[0], p[1], p[2]});
                d[4 * i] = c.c;
                d[4 * i + 1] = c.m;
                d[4 * i + 2] = c.y;
                d[4 * i + 3] = c.k;
            }
            break;
        case pxRowCIELab:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = s + 3 * i;
                // Packs the pixel's three bytes into one integer with the last byte highest, for
                // PxRGB2CIELab.
                const TPxCIELab lab = PxRGB2CIELab((static_cast<uint32_t>(p[2]) << 16) |
                                                   (static_cast<uint32_t>(p[1]) << 8) | p[0]);
                d[3 * i] = lab.l;
                d[3 * i + 1] = static_cast<uint8_t>(lab.a);
                d[3 * i + 2] = static_cast<uint8_t>(lab.b);
            }
            break;
        case pxRowGray:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = s + 3 * i;
                // Grey is the weighted sum of the three channels divided by 100.
                d[i] = static_cast<uint8_t>((p[2] * PxGrayWeightR + p[1] * PxGrayWeightG + p[0] * PxGrayWeightB) / 100);
            }
            break;
        default: break;
        }
        break;
    case pxRowCMYK:
        if (TargetFormat == pxRowBGR)
            ConvertCMYKRow(s, 4, false, d, n);
        break;
    // Six bytes per pixel, of which the first four are the C, M, Y, K ink amounts.
    case pxRowCMYKInv6:
        // The source holds ink amounts; they are inverted on the way, the
        // caller's row is left alone.
        if (TargetFormat == pxRowBGR)
            ConvertCMYKRow(s, 6, true, d, n);
        break;
    case pxRowCIELab:
        if (TargetFormat == pxRowBGR)
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = s + 3 * i;
                const TPxRGB rgb = PxCIELab2RGB((static_cast<uint32_t>(p[2]) << 16) |
                                                (static_cast<uint32_t>(p[1]) << 8) | p[0]);
                std::memcpy(d + 3 * i, &rgb, 3);
            }
        break;
    // Keeps only the high byte of each little-endian 16-bit sample (bytes 1, 3, 5) and writes them
    // reversed as B, G, R.
    case pxRowRGB48LE:
        if (TargetFormat == pxRowBGR)
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = s + 6 * i;
                d[3 * i] = p[5];
                d[3 * i + 1] = p[3];
                d[3 * i + 2] = p[1];
            }
        break;
    // Big-endian samples hold their high bytes first (bytes 0, 2, 4).
    case pxRowRGB48BE:
        if (TargetFormat == pxRowBGR)
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = s + 6 * i;
                d[3 * i] = p[4];
                d[3 * i + 1] = p[2];
                d[3 * i + 2] = p[0];
            }
        break;
    // Each pixel's Y, Cb, Cr bytes go through PxYCbCrToRGB, and the first three bytes of the
    // result are copied to the target.
    case pxRowYCbCr:
        if (TargetFormat == pxRowBGR)
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = s + 3 * i;
                TPxRGB rgb;
                PxYCbCrToRGB(rgb, p[0], p[1], p[2]);
                std::memcpy(d + 3 * i, &rgb, 3);
            }
        break;
    default:  // grey and unknown formats: nothing
        break;
    }
}

}  // namespace imaging
