#include "imaging/model/PxICC.h"

#include <icm.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "classlib/SysUtils.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxByteOrder.h"
#include "imaging/model/PxStartup.h"

namespace imaging {

namespace {

using TOpenColorProfileA = HPROFILE(WINAPI*)(PPROFILE, DWORD, DWORD, DWORD);
using TCloseColorProfile = BOOL(WINAPI*)(HPROFILE);
using TCreateMultiProfileTransform = HTRANSFORM(WINAPI*)(PHPROFILE, DWORD, PDWORD, DWORD, DWORD, DWORD);
using TDeleteColorTransform = BOOL(WINAPI*)(HTRANSFORM);
using TTranslateColors = BOOL(WINAPI*)(HTRANSFORM, PCOLOR, DWORD, COLORTYPE, PCOLOR, COLORTYPE);

// The resolved functions and the library instance they came from.
struct TColorLibrary {
    HMODULE Module = nullptr;
    bool Complete = false;
    TOpenColorProfileA OpenColorProfile = nullptr;
    TCloseColorProfile CloseColorProfile = nullptr;
    TCreateMultiProfileTransform CreateMultiProfileTransform = nullptr;
    TDeleteColorTransform DeleteColorTransform = nullptr;
    TTranslateColors TranslateColors = nullptr;
};

std::mutex& LibraryLock()
{
    static std::mutex lock;
    return lock;
}

TColorLibrary library;
// Raised whenever the functions are resolved from a (re)loaded library;
// handles opened under an older value belong to a library instance that may
// be gone.
std::atomic<uint32_t> libraryGeneration{0};
// CreateMultiProfileTransform calls (PxICCTransformsAsked).
std::atomic<uint64_t> transformsAsked{0};

template <class T>
T Resolve(HMODULE Module, const char* Name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(Module, Name)));
}

// The library's functions when loaded and complete, else nullptr.
const TColorLibrary* Library()
{
    return PxInitMSCMS() ? &library : nullptr;
}

// Flags of the transforms: best mode with relative colorimetric rendering.
constexpr DWORD kTransformFlags = BEST_MODE | USE_RELATIVE_COLORIMETRIC;

constexpr uint16_t Widen(uint8_t v) { return static_cast<uint16_t>(v * 257); }

// Platform colour type of an input code (0 when the code is unknown).
COLORTYPE InputColorType(int32_t Code)
{
    switch (Code) {
    case pxIccRGB:
    case pxIccBGR:
    case pxIccRGB48LE:
    case pxIccRGB48BE: return COLOR_RGB;
    case pxIccCMYK:
    case pxIccCMYK6: return COLOR_CMYK;
    case pxIccLab: return COLOR_Lab;
    case pxIccGray: return COLOR_GRAY;
    case pxIccThreeChannel: return COLOR_3_CHANNEL;
    default: return static_cast<COLORTYPE>(0);
    }
}

// Platform colour type of an output code that Transform writes (0 otherwise).
COLORTYPE OutputColorType(int32_t Code)
{
    switch (Code) {
    case pxIccBGR: return COLOR_RGB;
    case pxIccCMYK: return COLOR_CMYK;
    default: return static_cast<COLORTYPE>(0);
    }
}

// Bytes per source pixel of an input code.
size_t InputPixelBytes(int32_t Code)
{
    switch (Code) {
    case pxIccCMYK: return 4;
    case pxIccCMYK6:
    case pxIccRGB48LE:
    case pxIccRGB48BE: return 6;
    case pxIccGray: return 1;
    default: return 3;
    }
}

// Widens one source pixel into the platform's 16-bit channels.
void WidenPixel(int32_t Code, const uint8_t* s, COLOR& c)
{
    std::memset(&c, 0, sizeof(c));
    switch (Code) {
    case pxIccRGB:
        c.rgb.red = Widen(s[0]);
        c.rgb.green = Widen(s[1]);
        c.rgb.blue = Widen(s[2]);
        break;
    case pxIccBGR:
        c.rgb.red = Widen(s[2]);
        c.rgb.green = Widen(s[1]);
        c.rgb.blue = Widen(s[0]);
        break;
    case pxIccCMYK:
        c.cmyk.cyan = static_cast<WORD>(65535 - Widen(s[0]));
        c.cmyk.magenta = static_cast<WORD>(65535 - Widen(s[1]));
        c.cmyk.yellow = static_cast<WORD>(65535 - Widen(s[2]));
        c.cmyk.black = static_cast<WORD>(65535 - Widen(s[3]));
        break;
    case pxIccCMYK6:
        c.cmyk.cyan = Widen(s[0]);
        c.cmyk.magenta = Widen(s[1]);
        c.cmyk.yellow = Widen(s[2]);
        c.cmyk.black = Widen(s[3]);
        break;
    case pxIccLab:
        // a and b are signed bytes; the platform's 16-bit Lab has its zero at
        // 0x8000, so the sign bit is flipped before widening.
        c.Lab.L = Widen(s[0]);
        c.Lab.a = Widen(static_cast<uint8_t>(s[1] ^ 0x80));
        c.Lab.b = Widen(static_cast<uint8_t>(s[2] ^ 0x80));
        break;
    case pxIccGray: c.gray.gray = Widen(s[0]); break;
    case pxIccRGB48LE:
        c.rgb.red = static_cast<WORD>(s[0] | (s[1] << 8));
        c.rgb.green = static_cast<WORD>(s[2] | (s[3] << 8));
        c.rgb.blue = static_cast<WORD>(s[4] | (s[5] << 8));
        break;
    case pxIccRGB48BE:
        c.rgb.red = static_cast<WORD>((s[0] << 8) | s[1]);
        c.rgb.green = static_cast<WORD>((s[2] << 8) | s[3]);
        c.rgb.blue = static_cast<WORD>((s[4] << 8) | s[5]);
        break;
    case pxIccThreeChannel:
        c.gen3ch.ch1 = Widen(s[0]);
        c.gen3ch.ch2 = Widen(s[1]);
        c.gen3ch.ch3 = Widen(s[2]);
        break;
    default: break;
    }
}

uint8_t HighByte(WORD v) { return static_cast<uint8_t>(v >> 8); }

// Input / output code of a bitmap's pixel format for TransformBitmap (-1 for
// formats it does not take or write).
int32_t BitmapInputCode(TPxPixelFormat Format)
{
    switch (Format) {
    case px8g: return pxIccGray;
    case px24RGB: return pxIccBGR;
    case pxCMYK: return pxIccCMYK;
    case pxRGB48: return pxIccRGB48LE;
    case pxCIELab: return pxIccLab;
    default: return -1;
    }
}

int32_t BitmapOutputCode(TPxPixelFormat Format)
{
    switch (Format) {
    case px24RGB: return pxIccBGR;
    case pxCMYK: return pxIccCMYK;
    default: return -1;
    }
}

// Scope that unmaps the mapped rows of an image on every way out.
class TRowMapScope {
public:
    explicit TRowMapScope(TPxBitmap& Bitmap) : bitmap_(Bitmap) {}
    ~TRowMapScope() { bitmap_.UnmapAllRows(); }
    TRowMapScope(const TRowMapScope&) = delete;
    TRowMapScope& operator=(const TRowMapScope&) = delete;

private:
    TPxBitmap& bitmap_;
};

}  // namespace

bool PxInitMSCMS()
{
    std::lock_guard<std::mutex> guard(LibraryLock());
    if (PxColorLibraryHandle && PxColorLibraryHandle == library.Module)
        return library.Complete;
    // Not loaded yet, or freed by a shut-down since (PxFreeColorLibrary
    // empties the handle): load it and resolve everything again.
    if (!PxColorLibraryHandle)
        PxColorLibraryHandle = LoadLibraryW(L"mscms.dll");
    library = TColorLibrary{};
    libraryGeneration.fetch_add(1);
    HMODULE module = PxColorLibraryHandle;
    if (!module)
        return false;
    library.Module = module;
    library.OpenColorProfile = Resolve<TOpenColorProfileA>(module, "OpenColorProfileA");
    library.CloseColorProfile = Resolve<TCloseColorProfile>(module, "CloseColorProfile");
    library.CreateMultiProfileTransform = Resolve<TCreateMultiProfileTransform>(module, "CreateMultiProfileTransform");
    library.DeleteColorTransform = Resolve<TDeleteColorTransform>(module, "DeleteColorTransform");
    library.TranslateColors = Resolve<TTranslateColors>(module, "TranslateColors");
    library.Complete = library.OpenColorProfile && library.CloseColorProfile && library.CreateMultiProfileTransform &&
                       library.DeleteColorTransform && library.TranslateColors;
    return library.Complete;
}

bool PxTranslateColors(HANDLE Transform, const uint16_t* Input, int32_t Count, int32_t InputType, uint16_t* Output,
                       int32_t OutputType)
{
    if (!Transform || !Input || !Output || Count <= 0)
        return false;
    const TColorLibrary* lib = Library();
    if (!lib)
        return false;
    // Small counts (single pixels, row pieces) stay off the heap.
    constexpr size_t kLocal = 64;
    COLOR localIn[kLocal];
    COLOR localOut[kLocal];
    std::vector<COLOR> heapIn, heapOut;
    const size_t n = static_cast<size_t>(Count);
    COLOR* in = localIn;
    COLOR* out = localOut;
    if (n > kLocal) {
        heapIn.resize(n);
        heapOut.resize(n);
        in = heapIn.data();
        out = heapOut.data();
    }
    for (size_t i = 0; i < n; ++i) {
        std::memset(&in[i], 0, sizeof(COLOR));
        const uint16_t* s = Input + 4 * i;
        in[i].cmyk.cyan = s[0];
        in[i].cmyk.magenta = s[1];
        in[i].cmyk.yellow = s[2];
        in[i].cmyk.black = s[3];
    }
    if (!lib->TranslateColors(static_cast<HTRANSFORM>(Transform), in, static_cast<DWORD>(Count),
                              static_cast<COLORTYPE>(InputType), out, static_cast<COLORTYPE>(OutputType)))
        return false;
    for (size_t i = 0; i < n; ++i) {
        uint16_t* d = Output + 4 * i;
        d[0] = out[i].cmyk.cyan;
        d[1] = out[i].cmyk.magenta;
        d[2] = out[i].cmyk.yellow;
        d[3] = out[i].cmyk.black;
    }
    return true;
}

// ---------------------------------------------------------------------------
// TPxICC

TPxICC::TPxICC() = default;

TPxICC::~TPxICC() { Clear(); }

void TPxICC::ForgetStaleHandles()
{
    if (!ProfileHandle && !TransformHandle)
        return;
    if (PxColorLibraryHandle && LibraryGeneration == libraryGeneration.load() &&
        PxColorLibraryHandle == library.Module)
        return;
    // The library instance that made these handles has been freed: they
    // mean nothing to a reloaded library and are dropped without a call.
    ProfileHandle = nullptr;
    TransformHandle = nullptr;
    TransformDest = nullptr;
}

bool TPxICC::IsValid() const
{
    if (!ProfileHandle)
        return false;
    return PxColorLibraryHandle && LibraryGeneration == libraryGeneration.load() &&
           PxColorLibraryHandle == library.Module;
}

bool TPxICC::IsTransformReady() const { return TransformHandle != nullptr && IsValid(); }

void TPxICC::FreeTransform()
{
    ForgetStaleHandles();
    if (!TransformHandle)
        return;
    if (const TColorLibrary* lib = Library())
        lib->DeleteColorTransform(static_cast<HTRANSFORM>(TransformHandle));
    TransformHandle = nullptr;
    TransformDest = nullptr;
    Applied = true;
}

void TPxICC::Clear()
{
    ForgetStaleHandles();
    const TColorLibrary* lib = (ProfileHandle || TransformHandle) ? Library() : nullptr;
    if (TransformHandle && lib)
        lib->DeleteColorTransform(static_cast<HTRANSFORM>(TransformHandle));
    if (ProfileHandle && lib)
        lib->CloseColorProfile(static_cast<HPROFILE>(ProfileHandle));
    TransformHandle = nullptr;
    TransformDest = nullptr;
    BuildFailed = false;
    ProfileHandle = nullptr;
    Raw.clear();
    Raw.shrink_to_fit();
    NoticeText.clear();
    Description.clear();
    Applied = false;
}

void TPxICC::LoadFromBuffer(const void* Buffer, int32_t Length)
{
    Clear();
    if (!Buffer || Length <= 0)
        return;
    const auto* p = static_cast<const uint8_t*>(Buffer);
    Raw.assign(p, p + Length);
    OpenRaw();
    ReadTexts();
}

void TPxICC::Assign(const TPxICC* Source)
{
    if (Source == this)
        return;
    if (!Source || Source->Raw.empty()) {
        Clear();
        return;
    }
    std::vector<uint8_t> copy = Source->Raw;
    LoadFromBuffer(copy.data(), static_cast<int32_t>(copy.size()));
}

void TPxICC::OpenRaw()
{
    const TColorLibrary* lib = Library();
    if (!lib || Raw.empty())
        return;
    PROFILE profile{};
    profile.dwType = PROFILE_MEMBUFFER;
    profile.pProfileData = Raw.data();
    profile.cbDataSize = static_cast<DWORD>(Raw.size());
    ProfileHandle = lib->OpenColorProfile(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
    LibraryGeneration = libraryGeneration.load();
}

bool TPxICC::LoadSRGB()
{
    Clear();
    const TColorLibrary* lib = Library();
    if (!lib)
        return false;
    static const char kName[] = "sRGB Color Space Profile.icm";
    PROFILE profile{};
    profile.dwType = PROFILE_FILENAME;
    profile.pProfileData = const_cast<char*>(kName);
    profile.cbDataSize = sizeof(kName);
    ProfileHandle = lib->OpenColorProfile(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!ProfileHandle) {
        // A platform that does not look a bare name up in its colour folder
        // gets the full path of the system's colour folder.
        char dir[MAX_PATH];
        UINT n = GetSystemDirectoryA(dir, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            std::string path = std::string(dir, n) + "\\spool\\drivers\\color\\" + kName;
            profile.pProfileData = path.data();
            profile.cbDataSize = static_cast<DWORD>(path.size() + 1);
            ProfileHandle = lib->OpenColorProfile(&profile, PROFILE_READ, FILE_SHARE_READ, OPEN_EXISTING);
        }
    }
    LibraryGeneration = libraryGeneration.load();
    return ProfileHandle != nullptr;
}

void TPxICC::ReadTexts()
{
    NoticeText.clear();
    Description.clear();
    const size_t rawLength = Raw.size();
    if (rawLength <= 132)
        return;
    const uint8_t* raw = Raw.data();
    const uint32_t count = PxBe32(raw + 128);
    if (count > 1000)  // also "negative" counts
        return;
    // A zero-terminated text at Offset that ends inside the profile and is
    // shorter than 1000 characters, else nothing.
    auto textAt = [&](uint64_t Offset, std::string& Out) {
        if (Offset >= rawLength)
            return;
        const uint8_t* start = raw + Offset;
        const size_t room = rawLength - static_cast<size_t>(Offset);
        const void* end = std::memchr(start, 0, room);
        if (!end)
            return;
        const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(end) - start);
        if (len >= 1000)
            return;
        Out.assign(reinterpret_cast<const char*>(start), len);
    };
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 132 + 12 * static_cast<size_t>(i);
        if (entry + 12 > rawLength)
            break;
        const uint8_t* e = raw + entry;
        const uint32_t offset = PxBe32(e + 4);
        const uint32_t size = PxBe32(e + 8);
        // Offsets and sizes above 0x7FFFFFFF are the negative values of the
        // format's signed reading.
        if (offset > 0x7FFFFFFFu || size > 0x7FFFFFFFu || offset > rawLength || size > rawLength)
            break;
        if (std::memcmp(e, "cprt", 4) == 0 && size <= 999)
            textAt(static_cast<uint64_t>(offset) + 8, NoticeText);
        else if (std::memcmp(e, "desc", 4) == 0 && size < 1000)
            textAt(static_cast<uint64_t>(offset) + 12, Description);
    }
}

void TPxICC::SaveToStream(classlib::TStream* Stream, bool NoLength) const
{
    if (!Stream)
        return;
    if (!NoLength) {
        const uint32_t len = static_cast<uint32_t>(Raw.size());
        const uint8_t bytes[4] = {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                                  static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 24)};
        Stream->WriteBuffer(bytes, 4);
    }
    if (!Raw.empty())
        Stream->WriteBuffer(Raw.data(), static_cast<int64_t>(Raw.size()));
}

bool TPxICC::Transform(TPxICC* Dest, int32_t InputCode, int32_t Count, void* Target, const void* Source,
                       uint32_t Flags, uint32_t Intent, int32_t OutputCode)
{
    ForgetStaleHandles();
    const COLORTYPE inType = InputColorType(InputCode);
    const COLORTYPE outType = OutputColorType(OutputCode);
    if (inType == 0 || outType == 0 || !Dest || !IsValid() || !Dest->IsValid())
        return false;
    const TColorLibrary* lib = Library();
    if (!lib)
        return false;
    if (TransformHandle && (InputCode != TransformInput || OutputCode != TransformOutput ||
                            Intent != TransformIntent || Flags != TransformFlags || Dest->ProfileHandle != TransformDest))
        FreeTransform();
    if (!TransformHandle) {
        // An engine that built nothing for these parameters is not asked
        // again for every row of the picture.
        if (BuildFailed && InputCode == TransformInput && OutputCode == TransformOutput && Intent == TransformIntent &&
            Flags == TransformFlags && Dest->ProfileHandle == TransformDest)
            return false;
        BuildFailed = false;
        HPROFILE profiles[2] = {static_cast<HPROFILE>(ProfileHandle), static_cast<HPROFILE>(Dest->ProfileHandle)};
        DWORD intents[2] = {INTENT_PERCEPTUAL, INTENT_PERCEPTUAL};
        transformsAsked.fetch_add(1);
        TransformHandle = lib->CreateMultiProfileTransform(profiles, 2, intents, 2, kTransformFlags, INDEX_DONT_CARE);
        TransformDest = Dest->ProfileHandle;
        TransformInput = InputCode;
        TransformOutput = OutputCode;
        TransformIntent = Intent;
        TransformFlags = Flags;
        if (!TransformHandle) {
            BuildFailed = true;
            return false;
        }
    }
    if (Count <= 0 || !Source || !Target)
        return false;

    const auto* s = static_cast<const uint8_t*>(Source);
    const size_t step = InputPixelBytes(InputCode);
    std::vector<COLOR> in(static_cast<size_t>(Count));
    std::vector<COLOR> out(static_cast<size_t>(Count));
    for (size_t i = 0; i < in.size(); ++i)
        WidenPixel(InputCode, s + i * step, in[i]);
    if (!lib->TranslateColors(static_cast<HTRANSFORM>(TransformHandle), in.data(), static_cast<DWORD>(Count), inType,
                              out.data(), outType))
        return false;
    auto* d = static_cast<uint8_t*>(Target);
    for (size_t i = 0; i < out.size(); ++i) {
        if (OutputCode == pxIccBGR) {
            d[3 * i] = HighByte(out[i].rgb.blue);
            d[3 * i + 1] = HighByte(out[i].rgb.green);
            d[3 * i + 2] = HighByte(out[i].rgb.red);
        } else {
            d[4 * i] = static_cast<uint8_t>(255 - HighByte(out[i].cmyk.cyan));
            d[4 * i + 1] = static_cast<uint8_t>(255 - HighByte(out[i].cmyk.magenta));
            d[4 * i + 2] = static_cast<uint8_t>(255 - HighByte(out[i].cmyk.yellow));
            d[4 * i + 3] = static_cast<uint8_t>(255 - HighByte(out[i].cmyk.black));
        }
    }
    return true;
}

bool TPxICC::TransformBitmap(TPxBitmap* Bitmap, TPxPixelFormat DestFormat, TPxICC* Dest)
{
    if (!Bitmap || !Dest)
        return false;
    const int32_t inCode = BitmapInputCode(Bitmap->GetPixelFormat());
    const int32_t outCode = BitmapOutputCode(DestFormat);
    if (inCode < 0 || outCode < 0 || !IsValid() || !Dest->IsValid())
        return false;
    const int width = Bitmap->GetWidth();
    const int height = Bitmap->GetHeight();
    if (width <= 0 || height <= 0)
        return false;

    bool ok = true;
    {
        auto result = std::make_unique<TPxBitmap>();
        if (!result->Allocate(width, height, DestFormat))
            return false;
        {
            TPxAccessScope readOnly(*Bitmap, pxAccessRead);
            TPxAccessScope writeOnly(*result, pxAccessWrite);
            TRowMapScope unmapSource(*Bitmap);
            TRowMapScope unmapResult(*result);
            for (int y = 0; y < height && ok; ++y) {
                const uint8_t* src = Bitmap->MapRow(y);
                uint8_t* dst = result->MapRow(y);
                ok = src && dst && Transform(Dest, inCode, width, dst, src, 0, 0, outCode);
                Bitmap->UnmapRow(y);
                result->UnmapRow(y);
            }
        }
        if (ok) {
            // The alpha channel stays with the image.
            if (Bitmap->HasAlphaChannel()) {
                auto alpha = std::make_unique<TPxBitmap>();
                Bitmap->GetAlphaChannel()->MoveStorageTo(alpha.get());
                result->AttachAlphaChannel(alpha.release());
            }
            result->MoveStorageTo(Bitmap);
        }
    }
    FreeTransform();
    return ok;
}

// ---------------------------------------------------------------------------
// A profile's bytes

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kTagEntryBytes = 12;

// The data of the first tag Signature of a whole profile (its offset and
// size checked by PxICCWholeSize), nullptr when the profile has none.
const uint8_t* FindTag(const uint8_t* Data, const char* Signature, uint32_t& TagSize)
{
    const uint32_t count = PxBe32(Data + kHeaderBytes);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = Data + kHeaderBytes + 4 + kTagEntryBytes * i;
        if (std::memcmp(e, Signature, 4) != 0)
            continue;
        TagSize = PxBe32(e + 8);
        return Data + PxBe32(e + 4);
    }
    return nullptr;
}

double S15Fixed16(const uint8_t* p) { return static_cast<int32_t>(PxBe32(p)) / 65536.0; }

// A tone curve of a "curv" or "para" tag, evaluated at 0 .. 1.
class TToneCurve {
public:
    // False when the tag is of another type or its data do not fit it.
    bool Read(const uint8_t* Tag, uint32_t Size)
    {
        if (Size < 12)
            return false;
        if (std::memcmp(Tag, "curv", 4) == 0) {
            const uint32_t count = PxBe32(Tag + 8);
            if (count > (Size - 12) / 2)
                return false;
            table_.resize(count);
            for (uint32_t i = 0; i < count; ++i)
                table_[i] = PxBe16(Tag + 12 + 2 * i);
            if (count == 1) {
                kind_ = Kind::Gamma;
                params_[0] = table_[0] / 256.0;
            } else {
                kind_ = count == 0 ? Kind::Identity : Kind::Table;
            }
            return true;
        }
        if (std::memcmp(Tag, "para", 4) != 0)
            return false;
        static constexpr int kParams[] = {1, 3, 4, 5, 7};
        function_ = PxBe16(Tag + 8);
        if (function_ >= std::size(kParams) || (Size - 12) / 4 < static_cast<uint32_t>(kParams[function_]))
            return false;
        for (int i = 0; i < kParams[function_]; ++i)
            params_[i] = S15Fixed16(Tag + 12 + 4 * i);
        kind_ = Kind::Parametric;
        return true;
    }

    double operator()(double X) const
    {
        double y = X;
        switch (kind_) {
        case Kind::Identity: break;
        case Kind::Gamma: y = std::pow(X, params_[0]); break;
        case Kind::Table: {
            const double at = X * static_cast<double>(table_.size() - 1);
            const size_t i = std::min(static_cast<size_t>(at), table_.size() - 2);
            y = (table_[i] + (table_[i + 1] - table_[i]) * (at - static_cast<double>(i))) / 65535.0;
            break;
        }
        case Kind::Parametric: y = Parametric(X); break;
        }
        return std::clamp(std::isfinite(y) ? y : 0.0, 0.0, 1.0);
    }

private:
    enum class Kind { Identity, Gamma, Table, Parametric };

    // The five function types of the "para" tag: g, a, b, c, d, e, f.
    double Parametric(double X) const
    {
        const double g = params_[0], a = params_[1], b = params_[2], c = params_[3], d = params_[4],
                     e = params_[5], f = params_[6];
        const auto power = [g](double Base) { return Base > 0 ? std::pow(Base, g) : 0.0; };
        switch (function_) {
        case 0: return std::pow(X, g);
        case 1: return a != 0 && X >= -b / a ? power(a * X + b) : 0.0;
        case 2: return a != 0 && X >= -b / a ? power(a * X + b) + c : c;
        case 3: return X >= d ? power(a * X + b) : c * X;
        default: return X >= d ? power(a * X + b) + e : c * X + f;
        }
    }

    Kind kind_ = Kind::Identity;
    std::vector<uint16_t> table_;
    unsigned function_ = 0;
    double params_[7] = {};
};

// The sRGB encoding of a linear value 0 .. 1 (IEC 61966-2-1).
double SRGBEncode(double Linear)
{
    return Linear <= 0.0031308 ? 12.92 * Linear : 1.055 * std::pow(Linear, 1 / 2.4) - 0.055;
}

// The luminance 0 .. 1 of a lightness L* / 100.
double LuminanceOfLightness(double L)
{
    const double f = (100 * L + 16) / 116;
    return f > 6.0 / 29 ? f * f * f : (100 * L) / 903.2963;
}

}  // namespace

uint32_t PxICCWholeSize(const uint8_t* Data, size_t Length)
{
    if (!Data || Length < kHeaderBytes + 4 || std::memcmp(Data + 36, "acsp", 4) != 0)
        return 0;
    const uint32_t size = PxBe32(Data);
    const uint32_t count = PxBe32(Data + kHeaderBytes);
    // The tag table, in 64 bits: a count near 2^32 would wrap 32.
    const uint64_t table = kHeaderBytes + 4 + uint64_t{kTagEntryBytes} * count;
    if (size > Length || table > size)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = Data + kHeaderBytes + 4 + kTagEntryBytes * i;
        if (uint64_t{PxBe32(e + 4)} + PxBe32(e + 8) > size)
            return 0;
    }
    return size;
}

namespace {

constexpr uint64_t kMostCost = ~uint64_t{0};

// Sums and products that stick at kMostCost instead of wrapping.
uint64_t CostSum(uint64_t A, uint64_t B)
{
    uint64_t r = 0;
    return __builtin_add_overflow(A, B, &r) ? kMostCost : r;
}

uint64_t CostProduct(uint64_t A, uint64_t B)
{
    uint64_t r = 0;
    return __builtin_mul_overflow(A, B, &r) ? kMostCost : r;
}

// Grid^Inputs, stuck at kMostCost.
uint64_t GridEntries(uint64_t Grid, unsigned Inputs)
{
    uint64_t n = 1;
    for (unsigned i = 0; i < Inputs && n != 0; ++i) n = CostProduct(n, Grid);
    return n;
}

// What one tag (or one part of it) states: the bytes an engine holds its
// tables in, and the bytes of the tag they are stated in (from the tag's or
// the part's start, its header included).
struct TTableStated {
    uint64_t Bytes = 0;
    uint64_t Stated = 0;
};

// What Part adds to a table of the same tag: its bytes, and how far into
// the tag it reaches (from At, where it begins).
void Add(TTableStated& Into, const TTableStated& Part, uint64_t At)
{
    Into.Bytes = CostSum(Into.Bytes, Part.Bytes);
    Into.Stated = std::max(Into.Stated, CostSum(At, Part.Stated));
}

// The bytes an engine holds a value of a table in: 16 bits for the integer
// tables, 32 for the floating-point ones.
constexpr uint64_t kIntegerEntry = 2, kFloatEntry = 4;

// The parameters of each function type of a "para" curve.
constexpr uint8_t kParaParameters[] = {1, 3, 4, 5, 7};

// A tone curve ("curv" or "para") at Tag, Size bytes of the tag from
// there: a "curv" table's entries, at 16 bits. A curve of another type
// costs nothing (no engine builds from it).
TTableStated ToneCurve(const uint8_t* Tag, uint64_t Size)
{
    if (Size < 12)
        return {0, 12};
    if (std::memcmp(Tag, "curv", 4) == 0) {
        const uint64_t entries = PxBe32(Tag + 8);
        return {CostProduct(entries, kIntegerEntry), CostSum(12, CostProduct(entries, 2))};
    }
    if (std::memcmp(Tag, "para", 4) == 0) {
        const uint16_t function = PxBe16(Tag + 8);
        return {0, function < std::size(kParaParameters) ? 12 + 4u * kParaParameters[function] : 12};
    }
    return {};
}

// Count tone curves laid one after another from At of a tag of Size bytes,
// each on a four-byte boundary (an "mAB " or "mBA " table's sets).
TTableStated CurveSet(const uint8_t* Tag, uint64_t Size, uint64_t At, unsigned Count)
{
    TTableStated set;
    for (unsigned i = 0; i < Count; ++i) {
        if (At >= Size)
            return {set.Bytes, std::max(set.Stated, CostSum(At, 12))};
        const TTableStated curve = ToneCurve(Tag + At, Size - At);
        Add(set, curve, At);
        if (curve.Stated == 0 || set.Stated > Size)
            return set;
        At = (At + curve.Stated + 3) / 4 * 4;
    }
    return set;
}

// The values of a grid of Inputs inputs whose points a side are the bytes
// at Points, Outputs values a point (at most 16 inputs).
uint64_t GridValues(const uint8_t* Points, unsigned Inputs, unsigned Outputs)
{
    uint64_t values = Outputs;
    for (unsigned i = 0; i < Inputs; ++i) values = CostProduct(values, Points[i]);
    return values;
}

// A lut8 or lut16 table ("mft1", "mft2"): its input curves, grid and output
// curves, at 16 bits.
TTableStated LutTable(const uint8_t* Tag, uint64_t Size)
{
    const bool wide = Tag[3] == '2';
    const uint64_t header = wide ? 52 : 48;
    if (Size < header)
        return {0, header};
    const unsigned inputs = Tag[8], outputs = Tag[9];
    const uint64_t inCurve = wide ? PxBe16(Tag + 48) : 256;
    const uint64_t outCurve = wide ? PxBe16(Tag + 50) : 256;
    const uint64_t entries =
        CostSum(CostSum(CostProduct(inputs, inCurve), CostProduct(GridEntries(Tag[10], inputs), outputs)),
                CostProduct(outputs, outCurve));
    return {CostProduct(entries, kIntegerEntry), CostSum(header, CostProduct(entries, wide ? 2 : 1))};
}

// An "mAB " or "mBA " table's matrix: three rows of three factors and an
// offset each, of 32-bit fixed-point numbers.
constexpr uint64_t kMatrixValues = 12, kMatrixBytes = kMatrixValues * 4;

// An "mAB " or "mBA " table: its three sets of curves, its matrix and its
// grid (of 8 or 16-bit values, held at 16 bits).
TTableStated LutAToBTable(const uint8_t* Tag, uint64_t Size)
{
    if (Size < 32)
        return {0, 32};
    const unsigned inputs = Tag[8], outputs = Tag[9];
    const bool aToB = Tag[1] == 'A';
    // The curves before the grid are of its inputs, those after it of its
    // outputs: A, grid, M, matrix, B from A to B; B, matrix, M, grid, A
    // from B to A.
    const unsigned curvesB = aToB ? outputs : inputs, curvesM = curvesB, curvesA = aToB ? inputs : outputs;
    TTableStated t{0, 32};
    const std::pair<uint32_t, unsigned> sets[] = {
        {PxBe32(Tag + 12), curvesB}, {PxBe32(Tag + 20), curvesM}, {PxBe32(Tag + 28), curvesA}};
    for (const auto& [at, count] : sets)
        if (at != 0)
            Add(t, CurveSet(Tag, Size, at, count), 0);
    if (const uint32_t matrix = PxBe32(Tag + 16); matrix != 0)
        Add(t, {kMatrixValues * kFloatEntry, kMatrixBytes}, matrix);
    if (const uint32_t grid = PxBe32(Tag + 24); grid != 0) {
        // The grid's points per input (16 bytes for at most 16 inputs), its
        // precision (1 or 2 bytes a value) and 3 bytes of padding.
        if (inputs > 16 || uint64_t{grid} + 20 > Size)
            return {t.Bytes, std::max(t.Stated, CostSum(grid, 20))};
        const uint64_t values = GridValues(Tag + grid, inputs, outputs);
        Add(t, {CostProduct(values, kIntegerEntry), CostSum(20, CostProduct(values, Tag[grid + 16] == 1 ? 1 : 2))},
            grid);
    }
    return t;
}

// A segmented curve ("curf") of a curve set element: its sampled segments'
// values, as floats.
TTableStated SegmentedCurve(const uint8_t* Curve, uint64_t Size)
{
    if (Size < 12 || std::memcmp(Curve, "curf", 4) != 0)
        return {0, 12};
    const uint64_t segments = PxBe16(Curve + 8);
    TTableStated t{0, CostSum(12, CostProduct(segments > 0 ? segments - 1 : 0, 4))};
    uint64_t at = t.Stated;
    for (uint64_t i = 0; i < segments && at <= Size; ++i) {
        if (Size - at < 12)
            return {t.Bytes, CostSum(at, 12)};
        const uint8_t* segment = Curve + at;
        TTableStated part{0, 12};
        if (std::memcmp(segment, "samf", 4) == 0) {
            const uint64_t values = PxBe32(segment + 8);
            part = {CostProduct(values, kFloatEntry), CostSum(12, CostProduct(values, 4))};
        } else if (std::memcmp(segment, "parf", 4) == 0) {
            // Functions 0, 1 and 2 of 4, 5 and 5 parameters.
            const uint16_t function = PxBe16(segment + 8);
            part.Stated = 12 + 4 * (function == 0 ? 4 : 5);
        } else {
            // A segment no engine reads: nothing further is built.
            return {t.Bytes, std::max(t.Stated, at + 12)};
        }
        Add(t, part, at);
        at = CostSum(at, part.Stated);
    }
    return t;
}

// The parts a position table places inside a tag or an element of Size
// bytes at Base: Count entries of an offset (from Base) and a size at
// Table, each part weighed by Part. A part whose place leaves Base, or
// that states more than its place holds, is stated past Base.
template <class TPart>
TTableStated PlacedParts(const uint8_t* Base, uint64_t Size, uint64_t Table, uint64_t Count, TPart Part)
{
    TTableStated t{0, CostSum(Table, CostProduct(Count, 8))};
    if (t.Stated > Size)
        return t;
    for (uint64_t i = 0; i < Count; ++i) {
        const uint32_t at = PxBe32(Base + Table + 8 * i), bytes = PxBe32(Base + Table + 4 + 8 * i);
        if (uint64_t{at} + bytes > Size)
            return {t.Bytes, uint64_t{at} + bytes};
        const TTableStated part = Part(Base + at, bytes);
        Add(t, {part.Bytes, part.Stated > bytes ? Size + 1 - at : part.Stated}, at);
    }
    return t;
}

// One processing element of an "mpet" tag: a curve set ("cvst"), a matrix
// ("matf") or a grid ("clut"), each of floats; the others hold no table.
TTableStated ProcessElement(const uint8_t* Element, uint64_t Size)
{
    if (Size < 12)
        return {0, 12};
    const unsigned inputs = PxBe16(Element + 8), outputs = PxBe16(Element + 10);
    if (std::memcmp(Element, "cvst", 4) == 0)
        return PlacedParts(Element, Size, 12, inputs, SegmentedCurve);
    if (std::memcmp(Element, "matf", 4) == 0) {
        const uint64_t values = CostSum(CostProduct(inputs, outputs), outputs);
        return {CostProduct(values, kFloatEntry), CostSum(12, CostProduct(values, 4))};
    }
    if (std::memcmp(Element, "clut", 4) == 0) {
        if (inputs > 16)
            return {0, 28};
        const uint64_t bytes = Size < 28 ? 0 : CostProduct(GridValues(Element + 12, inputs, outputs), kFloatEntry);
        return {bytes, CostSum(28, bytes)};
    }
    return {0, 12};
}

// A multi-process-element tag ("mpet"): the tables of its elements, each
// element where its position says, inside the tag.
TTableStated ProcessElements(const uint8_t* Tag, uint64_t Size)
{
    if (Size < 16)
        return {0, 16};
    return PlacedParts(Tag, Size, 16, PxBe32(Tag + 12), ProcessElement);
}

// What the colour engine holds for each colour of a named-colour list while
// it builds a transform from one: measured on the platform's engine at
// about 1 KB a colour (its name kept wide, its values and their copies).
constexpr uint64_t kNamedColourBytes = 1024;

// A named-colour list ("ncl2"): an 84-byte head (its count of colours at
// 12, of device coordinates at 16), then per colour a 32-byte name, three
// 16-bit connection-space values and a 16-bit value per device coordinate.
TTableStated NamedColours(const uint8_t* Tag, uint64_t Size)
{
    if (Size < 84)
        return {0, 84};
    const uint64_t colours = PxBe32(Tag + 12), coordinates = PxBe32(Tag + 16);
    const uint64_t entry = CostSum(32 + 3 * 2, CostProduct(coordinates, 2));
    return {CostProduct(colours, kNamedColourBytes), CostSum(84, CostProduct(colours, entry))};
}

// The tables a tag of Size bytes at Tag states, of every type an engine
// builds a transform from (tone curves, lut8, lut16, "mAB ", "mBA ", "mpet",
// named-colour lists); nothing for a tag of another type.
TTableStated TableOfTag(const uint8_t* Tag, uint32_t Size)
{
    if (Size < 12)
        return {};
    if (std::memcmp(Tag, "curv", 4) == 0 || std::memcmp(Tag, "para", 4) == 0)
        return ToneCurve(Tag, Size);
    if (std::memcmp(Tag, "mft1", 4) == 0 || std::memcmp(Tag, "mft2", 4) == 0)
        return LutTable(Tag, Size);
    if (std::memcmp(Tag, "mAB ", 4) == 0 || std::memcmp(Tag, "mBA ", 4) == 0)
        return LutAToBTable(Tag, Size);
    if (std::memcmp(Tag, "mpet", 4) == 0)
        return ProcessElements(Tag, Size);
    if (std::memcmp(Tag, "ncl2", 4) == 0)
        return NamedColours(Tag, Size);
    return {};
}

}  // namespace

TPxICCCost PxICCTransformCost(const uint8_t* Data, size_t Length)
{
    TPxICCCost cost;
    if (PxICCWholeSize(Data, Length) == 0)
        return cost;
    const uint32_t count = PxBe32(Data + kHeaderBytes);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = Data + kHeaderBytes + 4 + kTagEntryBytes * i;
        const uint32_t size = PxBe32(e + 8);
        // Tags may share their data; a shared table is counted once per tag
        // that names it, as an engine may read it once per use.
        const TTableStated table = TableOfTag(Data + PxBe32(e + 4), size);
        if (table.Stated > size)
            cost.Held = false;
        cost.TableBytes = CostSum(cost.TableBytes, table.Bytes);
    }
    return cost;
}

uint64_t PxICCTableAllowance(uint64_t Pixels)
{
    // 32 MB holds every table of the largest real profiles (six 16-bit
    // tables of 33 points a side over four inks come to 21 MB); beyond it, 8
    // bytes of table a pixel.
    constexpr uint64_t kFloor = uint64_t{32} << 20;
    return std::max(kFloor, CostProduct(Pixels, 8));
}

bool PxICCWorthBuilding(const uint8_t* Data, size_t Length, uint64_t Pixels)
{
    const TPxICCCost cost = PxICCTransformCost(Data, Length);
    return cost.Held && cost.TableBytes <= PxICCTableAllowance(Pixels);
}

uint64_t PxICCTransformsAsked() { return transformsAsked.load(); }

uint32_t PxICCColorSpace(const uint8_t* Data, size_t Length)
{
    return PxICCWholeSize(Data, Length) != 0 ? PxBe32(Data + 16) : 0;
}

uint32_t PxICCPictureSpace(const uint8_t* Data, size_t Length)
{
    if (PxICCWholeSize(Data, Length) == 0)
        return 0;
    const uint32_t cls = PxBe32(Data + 12);
    const uint32_t connection = PxBe32(Data + 20);
    const bool describesDevice = cls == PxICCClassInput || cls == PxICCClassDisplay || cls == PxICCClassOutput ||
                                 cls == PxICCClassColorSpace;
    if (!describesDevice || (connection != PxICCConnectionXYZ && connection != PxICCConnectionLab))
        return 0;
    return PxBe32(Data + 16);
}

bool PxICCGrayToSRGB(const uint8_t* Data, size_t Length, std::array<uint8_t, 256>& Table)
{
    const uint32_t size = PxICCWholeSize(Data, Length);
    if (size == 0 || PxBe32(Data + 16) != PxICCSpaceGray)
        return false;
    uint32_t tagSize = 0;
    const uint8_t* tag = FindTag(Data, "kTRC", tagSize);
    TToneCurve curve;
    if (!tag || !curve.Read(tag, tagSize))
        return false;
    const bool lab = std::memcmp(Data + 20, "Lab ", 4) == 0;
    for (int v = 0; v < 256; ++v) {
        const double y = curve(v / 255.0);
        const double luminance = lab ? LuminanceOfLightness(y) : y;
        Table[static_cast<size_t>(v)] =
            static_cast<uint8_t>(std::clamp<int64_t>(classlib::Round(255 * SRGBEncode(luminance)), 0, 255));
    }
    return true;
}

// ---------------------------------------------------------------------------
// TPxICCChunks

namespace {
constexpr char kChunkSignature[] = "ICC_PROFILE";  // 12 bytes with its zero
constexpr size_t kChunkHeader = 14;                // signature, number, count
}  // namespace

bool TPxICCChunks::Add(const uint8_t* Data, size_t Length)
{
    if (!Data || Length < kChunkHeader || std::memcmp(Data, kChunkSignature, sizeof(kChunkSignature)) != 0)
        return false;
    const int number = Data[12];
    const int count = Data[13];
    if (count == 0 || number == 0 || number > count)
        return false;
    if (count_ == 0) {
        count_ = count;
        chunks_.assign(static_cast<size_t>(count), {});
        present_.assign(static_cast<size_t>(count), false);
    } else if (count != count_) {
        return false;
    }
    const size_t index = static_cast<size_t>(number - 1);
    if (present_[index])
        return false;
    chunks_[index].assign(Data + kChunkHeader, Data + Length);
    present_[index] = true;
    ++kept_;
    return true;
}

bool TPxICCChunks::Complete() const { return count_ > 0 && kept_ == count_; }

std::vector<uint8_t> TPxICCChunks::Join() const
{
    size_t total = 0;
    for (const auto& c : chunks_)
        total += c.size();
    std::vector<uint8_t> joined;
    joined.reserve(total);
    for (const auto& c : chunks_)
        joined.insert(joined.end(), c.begin(), c.end());
    return joined;
}

void TPxICCChunks::Clear()
{
    count_ = 0;
    kept_ = 0;
    chunks_.clear();
    present_.clear();
}

}  // namespace imaging
