#include "imaging/io/formats/dicom/DicomReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIOCounters.h"
#include "imaging/io/formats/j2k/J2kReader.h"
#include "imaging/io/formats/jpeg/JpegReader.h"
#include "imaging/io/formats/dicom/LosslessJpeg.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxStreamUtils.h"

namespace imaging {

namespace {

// ---- data dictionary

struct TDictEntry {
    uint16_t Group;
    uint16_t Element;
    char VR[3];
};

// The data dictionary of the DICOM standard (PS3.6): tag and value
// representation of every element, ordered by group and element; "xs"
// where the file decides, "!!" for the item and delimitation tags. The
// repeating groups 50xx and 60xx are listed under 5000 and 6000.
#include "imaging/io/formats/dicom/DicomDictionary.inc"

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemDelimiter = 0xE00D;
constexpr uint16_t kSequenceDelimiter = 0xE0DD;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

const char* const kImplicitLE = "1.2.840.10008.1.2";
const char* const kExplicitLE = "1.2.840.10008.1.2.1";
const char* const kExplicitBE = "1.2.840.10008.1.2.2";
const char* const kJPEGBaseline = "1.2.840.10008.1.2.4.50";
const char* const kJPEG2000 = "1.2.840.10008.1.2.4.91";
const char* const kJPEG2000Lossless = "1.2.840.10008.1.2.4.90";
const char* const kLosslessSV1 = "1.2.840.10008.1.2.4.70";
const char* const kLossless = "1.2.840.10008.1.2.4.57";
const char* const kRLE = "1.2.840.10008.1.2.5";
const char* const kDeflated = "1.2.840.10008.1.2.1.99";

// ---- the reader's state

struct TDICOMContext {
    // The working blocks of the read (whole frames decoded aside, palette
    // indices) taken from the thread's charge, held until the read ends.
    TPxChargedBytes Work;
    TIOParamsVals* Params = nullptr;
    TPxBitmap* Bitmap = nullptr;
    TPxIOProgressInfo* Progress = nullptr;
    TPxBufferedReadStream* Input = nullptr;
    bool NoPreamble = false;
    bool LittleEndian = true;
    std::string TransferSyntax;
    int32_t SamplesPerPixel = 1;
    std::string Photometric;
    int32_t PlanarConfiguration = 0;
    int32_t Frames = 1;
    int32_t PixelRepresentation = 0;
    // Whether the samples to rescale are signed: as the pixel
    // representation says, or as a JPEG 2000 code stream holds them.
    bool SignedSamples = false;
    int32_t Columns = 0;
    int32_t Rows = 0;
    int32_t BitsAllocated = 0;
    int32_t BitsStored = 0;
    int32_t BytesPerSample = 0;
    // The red, green and blue palette lookup tables: their descriptors
    // (entries, 0 meaning 65536; first value mapped; bits per entry) and
    // their data as the file holds them.
    struct TPaletteLUT {
        int32_t Entries = -1;
        int32_t First = 0;
        int32_t Bits = 0;
        std::vector<uint8_t> Data;
    };
    TPaletteLUT Palette[3];
    double WindowCentre = -1;
    double WindowWidth = -1;
    double RescaleIntercept = 0;
    double RescaleSlope = 1;
    // The length of the pixel data element (kUndefinedLength when
    // encapsulated).
    uint32_t PixelDataLength = 0;
    bool PixelDataMet = false;
    // The element walk ended inside an element: the data are cut short.
    bool WalkCut = false;
    void EndCut() { WalkCut = true; }
    // The frame's coded data end before their fragments do.
    bool FrameCut = false;
    // The data set after the file meta information is deflated, which the
    // reader does not inflate: the walk stops there.
    bool Deflated = false;
};

// Little-endian fields at the stream's position (big-endian syntaxes swap
// them after).
bool ReadU16(classlib::TStream& In, uint16_t& Value)
{
    uint8_t b[2];
    if (!PxReadExact(In, b, 2))
        return false;
    Value = PxLe16(b);
    return true;
}

bool ReadU32(classlib::TStream& In, uint32_t& Value)
{
    uint8_t b[4];
    if (!PxReadExact(In, b, 4))
        return false;
    Value = PxLe32(b);
    return true;
}

std::string Trimmed(const uint8_t* Data, int64_t Length)
{
    std::string s(reinterpret_cast<const char*>(Data), static_cast<size_t>(Length));
    size_t end = s.find('\0');
    if (end != std::string::npos)
        s.resize(end);
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The first value of a multi-valued decimal text; false when it does not
// parse as a whole or is not a finite number.
bool FirstDecimal(const std::string& Text, double& Value)
{
    std::string first = Text.substr(0, Text.find('\\'));
    const size_t a = first.find_first_not_of(' ');
    if (a == std::string::npos)
        return false;
    first = first.substr(a, first.find_last_not_of(' ') - a + 1);
    char* end = nullptr;
    const double v = std::strtod(first.c_str(), &end);
    if (end == first.c_str() || *end != '\0' || !std::isfinite(v))
        return false;
    Value = v;
    return true;
}

bool ParseInteger(const std::string& Text, int64_t& Value)
{
    if (Text.empty())
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(Text.c_str(), &end, 10);
    if (end == Text.c_str() || *end != '\0')
        return false;
    Value = v;
    return true;
}

std::string UpperTrim(std::string s)
{
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return std::string();
    s = s.substr(a, s.find_last_not_of(' ') - a + 1);
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsUpperLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Explicit value representations followed by two reserved bytes and a
// 32-bit length.
bool HasLongLength(const char* VR)
{
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* l : kLong)
        if (VR[0] == l[0] && VR[1] == l[1])
            return true;
    return false;
}

int ValueSize(const std::string& VR)
{
    if (VR == "SS" || VR == "US")
        return 2;
    if (VR == "UL" || VR == "SL" || VR == "FL")
        return 4;
    if (VR == "FD")
        return 8;
    return 1;
}

// Reports Trunc(Done / Total x 100) when it differs from the last value.
class TPercent {
public:
    explicit TPercent(TPxIOProgressInfo& Progress) : progress_(Progress) {}
    void Report(double Done, double Total)
    {
        if (Total <= 0)
            return;
        const int per = static_cast<int>(classlib::Trunc(Done / Total * 100));
        if (per != last_) {
            last_ = per;
            progress_.Progress(per);
        }
    }

private:
    TPxIOProgressInfo& progress_;
    int last_ = -1;
};

// ---- post-processing of decoded grey images

int ChannelsOf(TPxBitmap& Bitmap)
{
    switch (Bitmap.GetPixelFormat()) {
    case px8g:
    case px16g: return 1;
    case px24RGB: return 3;
    default: return 0;
    }
}

// Rescales, windows and stretches Channels samples of type T per pixel to
// 0..MaxValue: the value of a sample (signed when the pixel representation
// says so) times the slope plus the intercept, put through the window when
// the file gives one; then the smallest and largest of these values are
// mapped to 0 and MaxValue, so that every distinct value keeps its own
// level however large the slope or the intercept. A uniform image keeps
// its value, lifted to 0 when it is negative and held to MaxValue.
template <typename T>
void RescaleSamples(TDICOMContext& C, TPxBitmap& Bitmap, int Channels, double MaxValue)
{
    using TSigned = std::make_signed_t<T>;
    const int width = Bitmap.GetWidth(), height = Bitmap.GetHeight();
    const int64_t count = static_cast<int64_t>(width) * Channels;
    if (height <= 0 || count <= 0)
        return;
    const bool signedSamples = C.SignedSamples;
    const double c = C.WindowCentre, w = C.WindowWidth;
    const bool windowing = c != -1 && w != -1;
    const double lower = static_cast<double>(classlib::Trunc(c - 0.5 - (w - 1) / 2));
    const double upper = static_cast<double>(classlib::Trunc(c - 0.5 + (w - 1) / 2));
    auto valueOf = [&](T s) {
        const double x = signedSamples ? static_cast<double>(static_cast<TSigned>(s)) : static_cast<double>(s);
        double v = x * C.RescaleSlope + C.RescaleIntercept;
        if (windowing) {
            if (v <= lower)
                v = 0;
            else if (v >= upper)
                v = MaxValue;
            else
                v = ((v - (c - 0.5)) / (w - 1) + 0.5) * MaxValue;
        }
        return v;
    };
    auto rowAt = [&](int y) { return reinterpret_cast<T*>(Bitmap.GetScanline(y)); };
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    // The range of the values comes first, so that the samples are written
    // once and no value is held to the range of T before the stretch.
    double smallest = std::numeric_limits<double>::infinity(), largest = -smallest;
    for (int y = 0; y < height; ++y) {
        const T* row = rowAt(y);
        for (int64_t i = 0; i < count; ++i) {
            const double v = valueOf(row[i]);
            smallest = std::min(smallest, v);
            largest = std::max(largest, v);
        }
    }
    const double range = largest - smallest;
    const bool stretch = range > 0 && std::isfinite(range);
    const double lift = smallest < 0 ? -smallest : 0;
    for (int y = 0; y < height; ++y) {
        T* row = rowAt(y);
        for (int64_t i = 0; i < count; ++i) {
            const double v = valueOf(row[i]);
            const double level = stretch ? (v - smallest) / range * MaxValue : v + lift;
            row[i] = static_cast<T>(classlib::Trunc(std::isfinite(level) ? std::clamp(level, 0.0, MaxValue) : 0.0));
        }
    }
}

// Rescale, window and stretch to 0..255 every sample of a px8g image (and
// each of the three of a px24RGB one); other formats are left alone.
void DICOMRescale8(TDICOMContext& C, TPxBitmap& Bitmap)
{
    const TPxPixelFormat f = Bitmap.GetPixelFormat();
    if (f == px8g || f == px24RGB)
        RescaleSamples<uint8_t>(C, Bitmap, f == px8g ? 1 : 3, 255.0);
}

// The same to 0..65535 for a px16g image; other formats are left alone.
void DICOMRescale16(TDICOMContext& C, TPxBitmap& Bitmap)
{
    if (Bitmap.GetPixelFormat() == px16g)
        RescaleSamples<uint16_t>(C, Bitmap, 1, 65535.0);
}

void DICOMApplyMonochrome1(TDICOMContext& C, TPxBitmap& Bitmap)
{
    if (UpperTrim(C.Photometric) != "MONOCHROME1")
        return;
    const int channels = ChannelsOf(Bitmap);
    if (channels == 0)
        return;
    const int64_t bytes = static_cast<int64_t>(Bitmap.GetWidth()) * channels * (Bitmap.GetPixelFormat() == px16g ? 2 : 1);
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    for (int y = 0; y < Bitmap.GetHeight(); ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int64_t i = 0; i < bytes; ++i)
            row[i] = static_cast<uint8_t>(~row[i]);
    }
}

bool IsPalette(const TDICOMContext& C) { return UpperTrim(C.Photometric) == "PALETTE COLOR"; }

void PostProcessGrey(TDICOMContext& C, TPxBitmap& Bitmap)
{
    if (C.SamplesPerPixel != 1 || IsPalette(C))  // palette indices are looked up as they are
        return;
    if (Bitmap.GetPixelFormat() == px16g)
        DICOMRescale16(C, Bitmap);
    else
        DICOMRescale8(C, Bitmap);
    DICOMApplyMonochrome1(C, Bitmap);
}

// ---- frame data

bool IsNativeSyntax(const std::string& Syntax)
{
    return Syntax == kImplicitLE || Syntax == kExplicitLE || Syntax == kExplicitBE;
}

// Reads one item header; false when it is not an item or the data end.
bool ReadItem(classlib::TStream& In, uint32_t& Length)
{
    uint16_t g = 0, e = 0;
    if (!ReadU16(In, g) || !ReadU16(In, e) || g != kItemGroup || e != kItem)
        return false;
    return ReadU32(In, Length);
}

// Appends the fragment at the position (after its item header) to Data; a
// fragment that reaches past the end of the stream gives the bytes that are
// there and sets Cut.
bool AppendFragment(classlib::TStream& In, uint32_t Length, std::vector<uint8_t>& Data, bool& Cut)
{
    const int64_t left = std::max<int64_t>(0, In.GetSize() - In.GetPosition());
    int64_t take = Length;
    if (take > left) {
        take = left;
        Cut = true;
    }
    const size_t at = Data.size();
    Data.resize(at + size_t(take));
    return PxReadExact(In, Data.data() + at, take);
}

// Collects the compressed data of frame Index from the encapsulated pixel
// data at the position (just after the pixel data element's header). A
// single-frame file takes every fragment up to the sequence delimiter; a
// frame of a multi-frame file takes the fragments up to the next frame's
// offset when the offset table gives them, else one fragment.
bool ReadEncapsulatedFrame(TDICOMContext& C, int Index, std::vector<uint8_t>& Data)
{
    classlib::TStream& in = *C.Input;
    const int64_t size = in.GetSize();
    uint32_t tableLength = 0;
    if (!ReadItem(in, tableLength))
        return false;
    const int64_t tableStart = in.GetPosition();
    if (static_cast<int64_t>(tableLength) > size - tableStart)
        return false;
    const int64_t firstFragment = tableStart + tableLength;
    std::vector<uint32_t> offsets;
    const int64_t wanted = std::min<int64_t>(tableLength / 4, static_cast<int64_t>(C.Frames));
    for (int64_t k = 0; k < wanted; ++k) {
        uint32_t o = 0;
        if (!ReadU32(in, o))
            return false;
        offsets.push_back(o);
    }
    int64_t frameEnd = -1;  // where the next frame's fragments start, when known
    if (Index < static_cast<int64_t>(offsets.size())) {
        const int64_t at = firstFragment + offsets[static_cast<size_t>(Index)];
        if (at > size)
            return false;
        in.SetPosition(at);
        if (Index + 1 < static_cast<int64_t>(offsets.size()))
            frameEnd = firstFragment + offsets[static_cast<size_t>(Index) + 1];
    } else {
        in.SetPosition(firstFragment);
        for (int k = 0; k < Index; ++k) {
            uint32_t length = 0;
            if (!ReadItem(in, length) || static_cast<int64_t>(length) > size - in.GetPosition())
                return false;
            in.Seek(length, classlib::soCurrent);
        }
    }
    uint32_t length = 0;
    if (!ReadItem(in, length) || !AppendFragment(in, length, Data, C.FrameCut) || Data.empty())
        return false;
    const bool moreFragments = C.Frames == 1 || frameEnd >= 0;
    while (moreFragments && !C.FrameCut) {
        const int64_t pos = in.GetPosition();
        if (frameEnd >= 0 && pos >= frameEnd)
            break;
        if (!ReadItem(in, length) || !AppendFragment(in, length, Data, C.FrameCut)) {
            // The fragments end at the sequence's delimiter; data that end
            // before one (or before the frame's end) are cut short.
            C.FrameCut = C.FrameCut || in.GetSize() - pos < 8;
            in.SetPosition(pos);
            break;
        }
    }
    return true;
}

// ---- decoders of the transfer syntaxes

// Takes Bytes of working memory from the read's charge before they are
// made; false, the read failed for memory, when the charge refused them.
bool TakeWork(TDICOMContext& C, int64_t Bytes)
{
    if (C.Work.Take(Bytes))
        return true;
    C.Progress->Fail(TPxReadFailure::OutOfMemory);
    return false;
}

bool AllocateFor(TPxBitmap& Bitmap, const TDICOMContext& C, TPxPixelFormat Format)
{
    return Bitmap.Allocate(C.Columns, C.Rows, Format) && Bitmap.GetWidth() == C.Columns &&
           Bitmap.GetHeight() == C.Rows;
}

// The layouts of native pixel data the reader decodes.
enum class TNativeLayout {
    Unsupported,
    Bits1,   // one bit per pixel, packed from the lowest bit, frames too
    Grey,    // one sample of 8 or 16 bits allocated
    Colour,  // three 8-bit samples: RGB, or YBR_FULL turned into RGB
    Ybr422,  // YBR_FULL_422: Y Y Cb Cr for each two pixels of a row
};

TNativeLayout NativeLayout(const TDICOMContext& C)
{
    const int allocated = C.BitsAllocated, stored = C.BitsStored;
    if (C.SamplesPerPixel == 1) {
        if (allocated == 1 && stored == 1)
            return TNativeLayout::Bits1;
        if ((allocated == 8 || allocated == 16) && stored >= 1 && stored <= allocated)
            return TNativeLayout::Grey;
        return TNativeLayout::Unsupported;
    }
    if (C.SamplesPerPixel != 3 || allocated != 8 || stored < 1 || stored > 8)
        return TNativeLayout::Unsupported;
    const std::string photometric = UpperTrim(C.Photometric);
    if (photometric.empty() || photometric == "RGB")
        return TNativeLayout::Colour;
    if (photometric == "YBR_FULL" && stored == 8)
        return TNativeLayout::Colour;
    if (photometric == "YBR_FULL_422" && stored == 8 && C.PlanarConfiguration == 0 && C.Columns % 2 == 0)
        return TNativeLayout::Ybr422;
    return TNativeLayout::Unsupported;  // partial-range YBR, ICT/RCT outside JPEG 2000, odd 4:2:2 rows
}

// The bits one native frame of the layout takes.
int64_t NativeFrameBits(const TDICOMContext& C, TNativeLayout Layout)
{
    const int64_t pixels = static_cast<int64_t>(C.Columns) * C.Rows;
    switch (Layout) {
    case TNativeLayout::Bits1: return pixels;
    case TNativeLayout::Grey: return pixels * C.BitsAllocated;
    case TNativeLayout::Colour: return pixels * 24;
    case TNativeLayout::Ybr422: return pixels * 16;
    default: return 0;
    }
}

// Turns the Y, Cb, Cr held in the red, green and blue bytes of a px24RGB
// image into red, green and blue (full-range YCbCr, as YBR_FULL is).
void YbrToRgb(TPxBitmap& Bitmap)
{
    const TPxJ2KYCbCrTables& t = PxJ2KYCbCrTables();
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    for (int y = 0; y < Bitmap.GetHeight(); ++y) {
        TPxRGB* row = reinterpret_cast<TPxRGB*>(Bitmap.GetScanline(y));
        for (int x = 0; x < Bitmap.GetWidth(); ++x) {
            TPxRGB& p = row[x];
            const int32_t l = p.r;
            const uint8_t cb = p.g, cr = p.b;
            p.r = static_cast<uint8_t>(PxClampByte(l + t.CrToRed[cr]));
            p.g = static_cast<uint8_t>(PxClampByte(l + t.CbToGreen[cb] + t.CrToGreen[cr]));
            p.b = static_cast<uint8_t>(PxClampByte(l + t.CbToBlue[cb]));
        }
    }
}

bool IsYbrFull(const TDICOMContext& C) { return UpperTrim(C.Photometric) == "YBR_FULL"; }

// Reads the rows of a native frame one at a time: RowBytes of the data per
// image row into Raw, then Decode(y). Rows the end of the data cuts off are
// the last row read (so that they do not widen the range of a rescale)
// until Finish blackens them, with the warning; a cut before the first
// row fails as cut short.
class TNativeRows {
public:
    TNativeRows(TDICOMContext& C, TPxBitmap& Bitmap, int64_t RowBytes)
        : c_(C), bitmap_(Bitmap), raw_(static_cast<size_t>(RowBytes)), rowsRead_(C.Rows)
    {
    }
    std::vector<uint8_t>& Raw() { return raw_; }
    template <typename TDecode>
    bool Run(TDecode&& Decode)
    {
        TPercent percent(*c_.Progress);
        for (int y = 0; y < c_.Rows; ++y) {
            if (!PxReadExact(*c_.Input, raw_.data(), static_cast<int64_t>(raw_.size()))) {
                if (y == 0) {
                    c_.Progress->Fail(TPxReadFailure::Truncated);
                    return false;
                }
                rowsRead_ = y;
                for (int rest = y; rest < c_.Rows; ++rest)
                    std::memcpy(bitmap_.GetScanline(rest), bitmap_.GetScanline(y - 1),
                                static_cast<size_t>(bitmap_.GetRowLen()));
                c_.Progress->Warn(TPxReadFailure::Truncated);
                break;
            }
            Decode(y);
            percent.Report(y, c_.Rows);
        }
        return true;
    }
    void Finish()
    {
        for (int rest = rowsRead_; rest < c_.Rows; ++rest)
            std::memset(bitmap_.GetScanline(rest), 0, static_cast<size_t>(bitmap_.GetRowLen()));
    }

private:
    TDICOMContext& c_;
    TPxBitmap& bitmap_;
    std::vector<uint8_t> raw_;
    int rowsRead_;
};

// The 8-bit values of a palette table (the high byte of 16-bit entries);
// false when its descriptor and data do not agree. Eight-bit entries are
// packed two to a 16-bit word, or, as some files have them, one to a word
// in its low byte.
bool PaletteTable(const TDICOMContext& C, const TDICOMContext::TPaletteLUT& L, std::vector<uint8_t>& Out)
{
    const size_t n = static_cast<size_t>(std::max(L.Entries, 0));
    const size_t size = L.Data.size();
    if (n == 0)
        return false;
    Out.resize(n);
    auto word = [&](size_t k) { return PxGetU16(L.Data.data() + 2 * k, C.LittleEndian); };
    if (L.Bits == 16 && size >= 2 * n) {
        for (size_t k = 0; k < n; ++k)
            Out[k] = static_cast<uint8_t>(word(k) >> 8);
    } else if (L.Bits == 8 && size >= 2 * n) {
        for (size_t k = 0; k < n; ++k)
            Out[k] = static_cast<uint8_t>(word(k));
    } else if (L.Bits == 8 && size >= n) {
        // Bytes in the file's order of 16-bit words.
        for (size_t k = 0; k < n; ++k)
            Out[k] = L.Data[C.LittleEndian || (k ^ 1) >= size ? k : k ^ 1];
    } else {
        return false;
    }
    return true;
}

// Whether the file gives three palette tables that agree with their
// descriptors.
bool HasPalette(const TDICOMContext& C)
{
    std::vector<uint8_t> table;
    for (const TDICOMContext::TPaletteLUT& L : C.Palette)
        if (!PaletteTable(C, L, table))
            return false;
    return true;
}

// Turns a px8g or px16g image of palette indices into px24RGB through the
// file's three tables: an index below a table's first mapped value takes
// its first entry, one past its last entry the last. False (the image
// left as it is) when a table is missing or does not agree with its
// descriptor.
bool ApplyPalette(TDICOMContext& C, TPxBitmap& Bitmap)
{
    std::vector<uint8_t> tables[3];
    for (int k = 0; k < 3; ++k)
        if (!PaletteTable(C, C.Palette[k], tables[k]))
            return false;
    const TPxPixelFormat format = Bitmap.GetPixelFormat();
    if (format != px8g && format != px16g)
        return false;
    const int width = Bitmap.GetWidth(), height = Bitmap.GetHeight();
    if (!TakeWork(C, int64_t(width) * height * int64_t(sizeof(int32_t))))
        return false;
    std::vector<int32_t> indices(static_cast<size_t>(width) * height);
    {
        TPxAccessScope access(Bitmap, pxAccessRead);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = Bitmap.GetScanline(y);
            for (int x = 0; x < width; ++x) {
                int32_t v = format == px8g ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
                if (C.SignedSamples)
                    v = format == px8g ? static_cast<int8_t>(v) : static_cast<int16_t>(v);
                indices[static_cast<size_t>(y) * width + x] = v;
            }
        }
    }
    if (!Bitmap.Allocate(width, height, px24RGB))
        return false;
    auto entry = [&](int k, int32_t Index) {
        const std::vector<uint8_t>& t = tables[k];
        const int64_t i = std::clamp<int64_t>(int64_t(Index) - C.Palette[k].First, 0, int64_t(t.size()) - 1);
        return t[static_cast<size_t>(i)];
    };
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    for (int y = 0; y < height; ++y) {
        TPxRGB* row = reinterpret_cast<TPxRGB*>(Bitmap.GetScanline(y));
        for (int x = 0; x < width; ++x) {
            const int32_t v = indices[static_cast<size_t>(y) * width + x];
            row[x].r = entry(0, v);
            row[x].g = entry(1, v);
            row[x].b = entry(2, v);
        }
    }
    return true;
}

// One sample per pixel in 8 or 16 bits allocated, the bits stored at the
// low end. Up to 8 bits stored: px8g, unsigned samples shifted to the top
// of the byte and kept as they are, signed ones rescaled (and stretched)
// like every signed image; more: px16g, rescaled. Palette colour: the
// indices as they are, turned into px24RGB through the file's tables.
bool DecodeNativeGrey(TDICOMContext& C, TPxBitmap& Bitmap)
{
    const int bytes = C.BitsAllocated / 8;
    const int stored = C.BitsStored;
    const bool wide = stored > 8;
    if (!AllocateFor(Bitmap, C, wide ? px16g : px8g))
        return false;
    const uint32_t mask = stored >= 16 ? 0xFFFFu : ((1u << stored) - 1);
    const uint32_t sign = C.SignedSamples ? 1u << (stored - 1) : 0;
    const bool palette = IsPalette(C);
    const int shift = wide || sign || palette ? 0 : 8 - stored;
    TNativeRows rows(C, Bitmap, static_cast<int64_t>(C.Columns) * bytes);
    const std::vector<uint8_t>& raw = rows.Raw();
    // The stored bits of sample i, a signed one carried into the bits above.
    auto sample = [&](int i) -> uint32_t {
        uint32_t v = raw[size_t(i) * bytes];
        if (bytes == 2) {
            const uint32_t other = raw[size_t(i) * 2 + 1];
            v = C.LittleEndian ? v | (other << 8) : (v << 8) | other;
        }
        v &= mask;
        return (v & sign) ? v | ~mask : v;
    };
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    const bool read = rows.Run([&](int y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int x = 0; x < C.Columns; ++x) {
            if (wide)
                reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(sample(x));
            else
                row[x] = static_cast<uint8_t>(sample(x) << shift);
        }
    });
    if (!read)
        return false;
    // Palette indices are looked up as they are (into px24RGB), before the
    // cut rows are blanked: they stay black, not the colour of index 0.
    if (palette) {
        if (!ApplyPalette(C, Bitmap))
            return false;
    } else if (wide) {
        DICOMRescale16(C, Bitmap);
    } else if (sign) {
        DICOMRescale8(C, Bitmap);
    }
    DICOMApplyMonochrome1(C, Bitmap);
    rows.Finish();
    return true;
}

// Three 8-bit samples per pixel, interleaved or one plane after another;
// YBR_FULL samples become RGB.
bool DecodeNativeColour(TDICOMContext& C, TPxBitmap& Bitmap)
{
    if (!AllocateFor(Bitmap, C, px24RGB))
        return false;
    const int width = C.Columns, height = C.Rows;
    const int shift = 8 - C.BitsStored;
    const uint8_t mask = static_cast<uint8_t>((1u << C.BitsStored) - 1);
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    if (C.PlanarConfiguration == 1) {
        // Planes one after another: a cut leaves no row with all three.
        std::vector<uint8_t> raw(static_cast<size_t>(width));
        TPercent percent(*C.Progress);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y) {
                if (!PxReadExact(*C.Input, raw.data(), width)) {
                    C.Progress->Fail(TPxReadFailure::Truncated);
                    return false;
                }
                TPxRGB* row = reinterpret_cast<TPxRGB*>(Bitmap.GetScanline(y));
                for (int x = 0; x < width; ++x) {
                    const uint8_t v = static_cast<uint8_t>((raw[size_t(x)] & mask) << shift);
                    (p == 0 ? row[x].r : p == 1 ? row[x].g : row[x].b) = v;
                }
                percent.Report(static_cast<double>(p) * (height / 3) + y / 3, height);
            }
    } else {
        TNativeRows rows(C, Bitmap, static_cast<int64_t>(width) * 3);
        const std::vector<uint8_t>& raw = rows.Raw();
        const bool read = rows.Run([&](int y) {
            TPxRGB* px = reinterpret_cast<TPxRGB*>(Bitmap.GetScanline(y));
            for (int x = 0; x < width; ++x) {
                px[x].r = static_cast<uint8_t>((raw[size_t(3 * x)] & mask) << shift);
                px[x].g = static_cast<uint8_t>((raw[size_t(3 * x + 1)] & mask) << shift);
                px[x].b = static_cast<uint8_t>((raw[size_t(3 * x + 2)] & mask) << shift);
            }
        });
        if (!read)
            return false;
        // Converted before the cut rows are blanked: they stay black, not
        // the colour of zero luminance and chrominance.
        if (IsYbrFull(C))
            YbrToRgb(Bitmap);
        rows.Finish();
        return true;
    }
    if (IsYbrFull(C))
        YbrToRgb(Bitmap);
    return true;
}

// YBR_FULL_422: for each two pixels of a row Y1 Y2 Cb Cr, turned into RGB.
bool DecodeNativeYbr422(TDICOMContext& C, TPxBitmap& Bitmap)
{
    if (!AllocateFor(Bitmap, C, px24RGB))
        return false;
    const TPxJ2KYCbCrTables& t = PxJ2KYCbCrTables();
    TNativeRows rows(C, Bitmap, static_cast<int64_t>(C.Columns) * 2);
    const std::vector<uint8_t>& raw = rows.Raw();
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    const bool read = rows.Run([&](int y) {
        TPxRGB* px = reinterpret_cast<TPxRGB*>(Bitmap.GetScanline(y));
        for (int x = 0; x < C.Columns; x += 2) {
            const uint8_t* q = raw.data() + size_t(2 * x);
            const int32_t red = t.CrToRed[q[3]], green = t.CbToGreen[q[2]] + t.CrToGreen[q[3]], blue = t.CbToBlue[q[2]];
            for (int k = 0; k < 2; ++k) {
                TPxRGB& p = px[x + k];
                p.r = static_cast<uint8_t>(PxClampByte(q[k] + red));
                p.g = static_cast<uint8_t>(PxClampByte(q[k] + green));
                p.b = static_cast<uint8_t>(PxClampByte(q[k] + blue));
            }
        }
    });
    if (!read)
        return false;
    rows.Finish();
    return true;
}

// One bit per pixel from bit BitOffset of the first byte at the position:
// the pixels of a frame follow one another across rows (and frames) from
// the lowest bit of each byte; 1 is white for MONOCHROME2. Into px1g.
bool DecodeNativeBits(TDICOMContext& C, TPxBitmap& Bitmap, int BitOffset)
{
    const int64_t pixels = static_cast<int64_t>(C.Columns) * C.Rows;
    const int64_t bytes = (BitOffset + pixels + 7) / 8;
    if (!TakeWork(C, bytes))
        return false;
    std::vector<uint8_t> data(static_cast<size_t>(bytes), 0);
    const int64_t got = C.Input->Read(data.data(), bytes);
    // Rows wholly within the data read; the others stay black.
    const int64_t whole = std::min<int64_t>(C.Rows, (got * 8 - BitOffset) / std::max(C.Columns, 1));
    if (whole <= 0) {
        C.Progress->Fail(TPxReadFailure::Truncated);
        return false;
    }
    if (!AllocateFor(Bitmap, C, px1g))
        return false;
    const bool inverted = UpperTrim(C.Photometric) == "MONOCHROME1";
    TPercent percent(*C.Progress);
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    for (int y = 0; y < C.Rows; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        std::memset(row, 0, static_cast<size_t>(Bitmap.GetRowLen()));
        if (y >= whole)
            continue;
        const int64_t first = BitOffset + static_cast<int64_t>(y) * C.Columns;
        for (int x = 0; x < C.Columns; ++x) {
            const int64_t bit = first + x;
            const bool on = (data[size_t(bit >> 3)] >> (bit & 7)) & 1;
            PxSetBit(row, x, on != inverted);
        }
        percent.Report(y, C.Rows);
    }
    if (whole < C.Rows)
        C.Progress->Warn(TPxReadFailure::Truncated);
    return true;
}

// The layouts the run-length code is decoded in: one segment for each byte
// of each sample, most significant byte first.
enum class TRLELayout {
    Unsupported,
    Grey8,    // one sample, 8 bits allocated: px8g
    Grey16,   // one sample, 16 bits allocated: px16g, the bits stored
    Colour8,  // three samples, 8 bits allocated: px24RGB
};

TRLELayout RLELayout(const TDICOMContext& C)
{
    const int allocated = C.BitsAllocated, stored = C.BitsStored;
    if (stored < 1 || stored > allocated)
        return TRLELayout::Unsupported;
    if (C.SamplesPerPixel == 1 && allocated == 8)
        return TRLELayout::Grey8;
    if (C.SamplesPerPixel == 1 && allocated == 16)
        return TRLELayout::Grey16;
    if (C.SamplesPerPixel == 3 && allocated == 8)
        return TRLELayout::Colour8;
    return TRLELayout::Unsupported;
}

bool DecodeRLE(TDICOMContext& C, TPxBitmap& Bitmap, const std::vector<uint8_t>& Data)
{
    const TRLELayout layout = RLELayout(C);
    int segmentsNeeded;
    TPxPixelFormat format;
    switch (layout) {
    case TRLELayout::Grey8: segmentsNeeded = 1; format = px8g; break;
    case TRLELayout::Grey16: segmentsNeeded = 2; format = px16g; break;
    case TRLELayout::Colour8: segmentsNeeded = 3; format = px24RGB; break;
    default: return false;
    }
    if (Data.size() < 64)
        return false;
    const uint32_t segments = PxLe32(Data.data());
    if (segments < static_cast<uint32_t>(segmentsNeeded) || segments > 15)
        return false;
    const int64_t pixels = static_cast<int64_t>(C.Columns) * C.Rows;
    // One two-byte run gives at most 128 bytes: the segments cannot fill
    // more than 64 times their size.
    if (pixels * segmentsNeeded > static_cast<int64_t>(Data.size()) * 64)
        return false;
    if (!TakeWork(C, pixels * segmentsNeeded))
        return false;
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(segmentsNeeded));
    for (int k = 0; k < segmentsNeeded; ++k) {
        const uint32_t start = PxLe32(Data.data() + 4 + 4 * k);
        uint32_t end = static_cast<uint32_t>(Data.size());
        if (static_cast<uint32_t>(k + 1) < segments) {
            const uint32_t next = PxLe32(Data.data() + 8 + 4 * k);
            if (next >= start && next <= end)
                end = next;
        }
        if (start < 64 || start > end)
            return false;
        planes[static_cast<size_t>(k)].assign(static_cast<size_t>(pixels), 0);
        TPxMemStream segment(Data.data() + start, end - start);
        DICOMUnpackRLE(&segment, planes[static_cast<size_t>(k)].data(), pixels);
    }
    if (!AllocateFor(Bitmap, C, format))
        return false;
    // Sixteen-bit samples keep their stored bits, a signed one carried into
    // the bits above (as in native frames).
    const int stored = C.BitsStored;
    const uint32_t mask = stored >= 16 ? 0xFFFFu : ((1u << stored) - 1);
    const uint32_t sign = C.SignedSamples ? 1u << (stored - 1) : 0;
    const int width = C.Columns;
    TPercent percent(*C.Progress);
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    for (int y = 0; y < C.Rows; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        const size_t base = static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            if (format == px8g) {
                row[x] = planes[0][base + x];
            } else if (format == px16g) {
                uint32_t v = ((planes[0][base + x] << 8) | planes[1][base + x]) & mask;
                if (v & sign)
                    v |= ~mask;
                reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v);
            } else {
                TPxRGB& p = reinterpret_cast<TPxRGB*>(row)[x];
                p.r = planes[0][base + x];
                p.g = planes[1][base + x];
                p.b = planes[2][base + x];
            }
        }
        percent.Report(y, C.Rows);
    }
    PostProcessGrey(C, Bitmap);
    if (format == px24RGB && IsYbrFull(C))
        YbrToRgb(Bitmap);
    return true;
}

// Puts the rows of an image held in memory in the opposite order (row y
// and row height - 1 - y trade places).
void DICOMFlipRows(TPxBitmap& Bitmap)
{
    const int height = Bitmap.GetHeight();
    const size_t len = static_cast<size_t>(Bitmap.GetRowLen());
    std::vector<uint8_t> spare(len);
    TPxAccessScope access(Bitmap, pxAccessReadWrite);
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = Bitmap.GetScanline(top);
        uint8_t* b = Bitmap.GetScanline(bottom);
        std::memcpy(spare.data(), a, len);
        std::memcpy(a, b, len);
        std::memcpy(b, spare.data(), len);
    }
}

// The start of an image's pixels when they form one block of memory without
// row padding, the rows bottom-up (the bottom row first); nullptr for file,
// segmented or padded storage.
uint8_t* BottomUpBlock(TPxBitmap& Bitmap, int BytesPerPixel)
{
    const int height = Bitmap.GetHeight();
    const int64_t len = Bitmap.GetRowLen();
    if (Bitmap.GetLocation() != pxMemory || height <= 0 || len != static_cast<int64_t>(Bitmap.GetWidth()) * BytesPerPixel)
        return nullptr;
    uint8_t* block = Bitmap.GetScanline(height - 1);
    for (int y = 0; y < height; ++y)
        if (Bitmap.GetScanline(y) != block + (height - 1 - y) * len)
            return nullptr;
    return block;
}

bool DecodeLossless(TDICOMContext& C, TPxBitmap& Bitmap, const std::vector<uint8_t>& Data)
{
    const int spp = C.SamplesPerPixel;
    const int stored = C.BitsStored;
    TPxPixelFormat format;
    if (spp == 1 && stored <= 8)
        format = px8g;
    else if (spp == 1 && stored <= 16)
        format = px16g;
    else if (spp == 3 && stored <= 8)
        format = px24RGB;
    else
        return false;
    const int64_t samples = static_cast<int64_t>(C.Columns) * C.Rows * spp;
    // Every sample takes at least one bit of coded data.
    if (samples > static_cast<int64_t>(Data.size()) * 8)
        return false;
    TPxMemStream data(Data.data(), static_cast<int64_t>(Data.size()));
    auto decode = [&](uint16_t* Out16, uint8_t* Out8) {
        return PxDecodeLosslessJPEG(&data, Out16, Out8, samples, C.Progress->Handler, C.Progress->Sender,
                                    static_cast<int64_t>(Data.size()));
    };
    const int width = C.Columns;
    const int bytesPerPixel = format == px16g ? 2 : spp;
    // Rows without padding make the image one block, which the decoder fills
    // directly; the block holds the rows bottom-up, so they are put in image
    // order afterwards.
    Bitmap.SetRowAlignment(8);
    if (!AllocateFor(Bitmap, C, format))
        return false;
    if (uint8_t* block = BottomUpBlock(Bitmap, bytesPerPixel)) {
        if (!decode(format == px16g ? reinterpret_cast<uint16_t*>(block) : nullptr, format == px16g ? nullptr : block))
            return false;
        DICOMFlipRows(Bitmap);
        if (format == px24RGB) {
            TPxAccessScope access(Bitmap, pxAccessReadWrite);
            for (int y = 0; y < C.Rows; ++y)
                PxSwapRBTriples(Bitmap.GetScanline(y), width);  // red, green, blue to the image's order
        }
    } else {
        // File or segmented storage: decode aside and copy row by row.
        std::vector<uint8_t> out8;
        std::vector<uint16_t> out16;
        if (!TakeWork(C, samples * (format == px16g ? 2 : 1)))
            return false;
        if (format == px16g)
            out16.assign(static_cast<size_t>(samples), 0);
        else
            out8.assign(static_cast<size_t>(samples), 0);
        if (!decode(format == px16g ? out16.data() : nullptr, format == px16g ? nullptr : out8.data()))
            return false;
        TPxAccessScope access(Bitmap, pxAccessReadWrite);
        for (int y = 0; y < C.Rows; ++y) {
            uint8_t* row = Bitmap.GetScanline(y);
            const size_t base = static_cast<size_t>(y) * width * spp;
            if (format == px16g) {
                std::memcpy(row, out16.data() + base, static_cast<size_t>(width) * 2);
            } else {
                std::memcpy(row, out8.data() + base, static_cast<size_t>(width) * spp);
                if (format == px24RGB)
                    PxSwapRBTriples(row, width);
            }
        }
    }
    PostProcessGrey(C, Bitmap);
    if (format == px24RGB && IsYbrFull(C))
        YbrToRgb(Bitmap);
    return true;
}

// Whether a JPEG stream's three components may be delivered as stored,
// the photometric interpretation deciding their model: not when the stream
// says itself how they are coded (a JFIF marker: YCbCr; an Adobe marker: its
// transform; the component identifiers R, G, B), nor when its chroma
// components are sampled more coarsely than the first, which only YCbCr
// streams do. A stream whose frame header is not reached says nothing
// either way.
bool JpegColoursAsStored(const uint8_t* Data, size_t Size)
{
    size_t at = 2;  // after the start of image
    if (Size < 4 || Data[0] != 0xFF || Data[1] != 0xD8)
        return true;
    while (at + 4 <= Size) {
        if (Data[at] != 0xFF)
            return true;
        const uint8_t marker = Data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return true;  // the end, or the scan, before any frame header
        const size_t length = (size_t(Data[at + 2]) << 8) | Data[at + 3];
        if (length < 2 || at + 2 + length > Size)
            return true;
        const uint8_t* payload = Data + at + 4;
        const size_t bytes = length - 2;
        if (marker == 0xE0 && bytes >= 5 && std::memcmp(payload, "JFIF", 5) == 0)
            return false;
        if (marker == 0xEE && bytes >= 12 && std::memcmp(payload, "Adobe", 5) == 0)
            return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Precision, height, width, component count, then per component
            // its identifier, sampling factors and quantisation table.
            if (bytes < 15 || payload[5] != 3)
                return true;
            const bool namedRgb = payload[6] == 'R' && payload[9] == 'G' && payload[12] == 'B';
            const bool sampledAlike = payload[7] == payload[10] && payload[7] == payload[13];
            return !namedRgb && sampledAlike;
        }
        at += 2 + length;
    }
    return true;
}

// JPEG baseline and JPEG 2000 go to the toolkit's readers of those formats
// with the frame's data as their stream. Grey JPEG 2000 samples reach the
// rescale whole (16 bits where the code stream holds more than 8) and with
// the code stream's own sign.
void DecodeThroughReader(TDICOMContext& C, TPxBitmap& Bitmap, const std::vector<uint8_t>& Data, bool Jpeg2000)
{
    int64_t size = static_cast<int64_t>(Data.size());
    // Fragments are padded to an even length: a zero after the code
    // stream's end marker is no part of it.
    if (Jpeg2000 && size >= 3 && Data[size_t(size) - 1] == 0 && Data[size_t(size) - 3] == 0xFF &&
        Data[size_t(size) - 2] == 0xD9)
        --size;
    TPxMemStream data(Data.data(), size);
    TIOParamsVals params(nullptr);
    params.NativePixelFormat = true;
    if (Jpeg2000 && C.SamplesPerPixel == 1) {
        PxReadJPEG2000GreySamples(&data, &Bitmap, *C.Progress, C.SignedSamples);
    } else if (Jpeg2000) {
        PxReadJPEG2000(&data, &Bitmap, params, *C.Progress, false);
    } else {
        // A stream that does not say how its colours are coded, and samples
        // its components alike, is coded as the photometric interpretation
        // says: RGB samples are delivered as stored, never turned from YCbCr.
        const bool storedRgb = C.SamplesPerPixel == 3 && UpperTrim(C.Photometric) == "RGB" &&
                               JpegColoursAsStored(Data.data(), Data.size());
        PxReadJPEG(&data, &Bitmap, {.NativePixelFormat = true, .RawYCbCr = storedRgb}, *C.Progress, params);
        // Delivered as stored from a stream the reader took for YCbCr, the
        // samples sit in the bitmap's memory in the stream's order.
        if (storedRgb && params.JPEGColorSpace == 2 && Bitmap.GetPixelFormat() == px24RGB && !Bitmap.IsEmpty()) {
            TPxAccessScope access(Bitmap, pxAccessReadWrite);
            for (int y = 0; y < Bitmap.GetHeight(); ++y)
                PxSwapRBTriples(Bitmap.GetScanline(y), Bitmap.GetWidth());
        }
    }
    if (C.Progress->Aborted() || Bitmap.IsEmpty())
        return;
    PostProcessGrey(C, Bitmap);
}

// Whether the encapsulated frames of the file's transfer syntax and layout
// are decoded here: one or three samples; bit-packed frames, the colour
// models that the run-length and lossless codes do not hold (4:2:2 colour,
// partial range) and palette indices without their tables are not (JPEG
// and JPEG 2000 turn their own colour models into RGB); run-length frames
// of 8-bit grey or colour or 16-bit grey samples and lossless JPEG frames
// of up to 16-bit grey or 8-bit colour samples.
bool EncapsulatedLayoutDecoded(const TDICOMContext& C)
{
    const std::string& ts = C.TransferSyntax;
    const bool jpeg = ts == kJPEGBaseline || ts == kJPEG2000 || ts == kJPEG2000Lossless;
    const bool lossless = ts == kLossless || ts == kLosslessSV1;
    if (!jpeg && !lossless && ts != kRLE)
        return false;  // no decoder for this compression
    const int spp = C.SamplesPerPixel;
    if ((spp != 1 && spp != 3) || C.BitsAllocated == 1)
        return false;
    const std::string photometric = UpperTrim(C.Photometric);
    if (spp == 3 && !jpeg && !photometric.empty() && photometric != "RGB" && photometric != "YBR_FULL")
        return false;
    if (IsPalette(C) && (spp != 1 || !HasPalette(C)))
        return false;
    if (lossless)
        return C.BitsStored <= (spp == 1 ? 16 : 8);
    if (ts == kRLE)
        return RLELayout(C) != TRLELayout::Unsupported;
    return true;
}

// The check an image of C's size and samples passes before any decoder
// sizes a buffer, without its data bound (the caller sets DataBytes): native
// and run-length frames are bounded by the data left, the other codes by the
// caps (their readers bound them further). A read for the parameters alone
// asks it too, so that a size past the caps is refused there for the same
// reason.
TPxRasterCheck SizeCheck(const TDICOMContext& C)
{
    const bool native = IsNativeSyntax(C.TransferSyntax);
    TPxRasterCheck check;
    check.Width = C.Columns;
    check.Height = C.Rows;
    // Native samples take their allocated bits (4:2:2 colour two samples a
    // pixel); coded ones at least their stored bits.
    const TNativeLayout layout = NativeLayout(C);
    check.CodedBits = int64_t(std::max(C.SamplesPerPixel, 1)) * std::max(C.BitsStored, 1);
    if (native && layout != TNativeLayout::Unsupported)
        check.CodedBits = layout == TNativeLayout::Ybr422 ? 16 : int64_t(C.SamplesPerPixel) * C.BitsAllocated;
    check.StorageBits = 2 * (C.SamplesPerPixel == 3 ? 24 : C.BitsStored > 8 ? 16 : 8);  // planes, then the bitmap
    // Native rows that the file's end cuts off stay blank with a warning.
    check.Coding = native ? TPxCoding::RawShort : C.TransferSyntax == kRLE ? TPxCoding::PackBits : TPxCoding::Unbounded;
    return check;
}

void DICOMReadPixels(TDICOMContext& C, TPxBitmap& Bitmap)
{
    TIOParamsVals& params = *C.Params;
    classlib::TStream& in = *C.Input;
    params.SetImageIndex(std::max(0, std::min(params.ImageIndex, C.Frames - 1)));
    const int index = params.ImageIndex;
    const int64_t start = in.GetPosition();
    uint16_t g = 0, e = 0;
    const bool itemFollows = ReadU16(in, g) && ReadU16(in, e) && g == kItemGroup && e == kItem;
    in.SetPosition(start);
    const bool native = IsNativeSyntax(C.TransferSyntax);
    // Before any decoder sizes a buffer: native and run-length frames are
    // bounded by the data left, the other codes by the caps (their readers
    // bound them further).
    const TNativeLayout layout = NativeLayout(C);
    TPxRasterCheck check = SizeCheck(C);
    check.DataBytes = in.GetSize() - start;
    if (!PxCheckRaster(check, *C.Progress))
        return;
    if (C.PixelDataLength == kUndefinedLength || (itemFollows && !native)) {
        // What no decoder here delivers is refused before the data are
        // looked at, whether they are whole or not.
        if (!EncapsulatedLayoutDecoded(C)) {
            C.Progress->Fail(TPxReadFailure::Unsupported);
            return;
        }
        std::vector<uint8_t> data;
        if (!ReadEncapsulatedFrame(C, index, data)) {
            // The fragments' items and offsets are read while they are
            // there: what stops them is the end of the data, or damage.
            C.Progress->Fail(in.GetPosition() + 8 >= in.GetSize() || C.FrameCut ? TPxReadFailure::Truncated
                                                                                  : TPxReadFailure::Corrupt);
            return;
        }
        const std::string& ts = C.TransferSyntax;
        bool ok = true;
        const bool jpeg2000 = ts == kJPEG2000 || ts == kJPEG2000Lossless;
        if (ts == kJPEGBaseline || jpeg2000) {
            DecodeThroughReader(C, Bitmap, data, jpeg2000);
        } else if (ts == kLossless || ts == kLosslessSV1) {
            ok = DecodeLossless(C, Bitmap, data);
        } else {
            ok = DecodeRLE(C, Bitmap, data);
        }
        if (ok && IsPalette(C) && !C.Progress->Aborted() && !Bitmap.IsEmpty() && !ApplyPalette(C, Bitmap))
            C.Progress->Fail(TPxReadFailure::Unsupported);  // indices of a colour code
        // Codes cut short keep what their decoder made of them, with the
        // warning; a decoder that could make nothing of them fails, the
        // reason being the cut unless it named its own.
        if (!ok)
            C.Progress->Fail(C.FrameCut ? TPxReadFailure::Truncated : TPxReadFailure::Corrupt);
        else if (C.FrameCut && C.Progress->Aborted())
            C.Progress->Fail(TPxReadFailure::Truncated);
        else if (C.FrameCut)
            C.Progress->Warn(TPxReadFailure::Truncated);
        return;
    }
    // Native data: frames follow one another at their full size (bit-packed
    // frames bit after bit).
    const int64_t frameBits = NativeFrameBits(C, layout);
    if (layout == TNativeLayout::Unsupported || frameBits <= 0 ||
        (IsPalette(C) && (layout != TNativeLayout::Grey || !HasPalette(C)))) {
        C.Progress->Fail(TPxReadFailure::Unsupported);
        return;
    }
    // The frame starts at index x frameBits bits, which must lie within the
    // 8 x left bits of data; compared before multiplying, which a frame
    // far beyond the data would overflow.
    const int64_t left = in.GetSize() - start;
    if (native && index > left * 8 / frameBits) {
        C.Progress->Fail(TPxReadFailure::Truncated);
        return;
    }
    const int64_t skipBits = native ? index * frameBits : 0;
    if (skipBits / 8 >= left) {
        C.Progress->Fail(TPxReadFailure::Truncated);
        return;
    }
    in.SetPosition(start + skipBits / 8);
    bool decoded = false;
    switch (layout) {
    case TNativeLayout::Bits1: decoded = DecodeNativeBits(C, Bitmap, static_cast<int>(skipBits % 8)); break;
    case TNativeLayout::Grey: decoded = DecodeNativeGrey(C, Bitmap); break;
    case TNativeLayout::Colour: decoded = DecodeNativeColour(C, Bitmap); break;
    case TNativeLayout::Ybr422: decoded = DecodeNativeYbr422(C, Bitmap); break;
    default: break;
    }
    // A decoder that stopped on the data has said why; otherwise the image
    // (or its palette colours) could not be had.
    if (!decoded)
        C.Progress->Fail(TPxReadFailure::OutOfMemory);
}

// ---- the element walk

void Interpret(TDICOMContext& C, uint16_t Group, uint16_t Element, uint32_t Number, bool HasNumber,
               const uint8_t* Data, int64_t Length)
{
    auto text = [&] { return Data ? Trimmed(Data, Length) : std::string(); };
    auto number = [&](int32_t& Field) {
        if (HasNumber)
            Field = static_cast<int32_t>(Number);
    };
    auto bytesPerSample = [&] {
        C.BytesPerSample = std::max((C.BitsAllocated + 7) / 8, (C.BitsStored + 7) / 8);
    };
    auto decimal = [&](double& Field, double Unparsable, bool ZeroIsNone) {
        double v = 0;
        if (!FirstDecimal(text(), v) || (ZeroIsNone && v == 0))
            Field = Unparsable;
        else
            Field = v;
    };
    auto descriptor = [&](TDICOMContext::TPaletteLUT& L) {
        L.Entries = -1;
        if (!Data || Length < 6)
            return;
        const uint16_t entries = PxGetU16(Data, C.LittleEndian), first = PxGetU16(Data + 2, C.LittleEndian);
        L.Entries = entries == 0 ? 65536 : entries;
        L.First = C.PixelRepresentation == 1 ? static_cast<int16_t>(first) : first;
        L.Bits = PxGetU16(Data + 4, C.LittleEndian);
    };
    auto lutData = [&](TDICOMContext::TPaletteLUT& L) { L.Data.assign(Data, Data ? Data + Length : Data); };
    if (Group == 0x0002 && Element == 0x0010) {
        C.TransferSyntax = text();
        if (C.TransferSyntax == kExplicitBE)
            C.LittleEndian = false;
        return;
    }
    if (Group != 0x0028)
        return;
    switch (Element) {
    case 0x0002: number(C.SamplesPerPixel); break;
    case 0x0004: C.Photometric = text(); break;
    case 0x0006: number(C.PlanarConfiguration); break;
    case 0x0008: {
        int64_t frames = 0;
        C.Frames = ParseInteger(text(), frames) && frames >= 1 && frames <= 0x7FFFFFFF ? static_cast<int32_t>(frames) : 1;
        break;
    }
    case 0x0010: number(C.Rows); break;
    case 0x0011: number(C.Columns); break;
    case 0x0100:
        number(C.BitsAllocated);
        if (C.BitsStored == 0)
            C.BitsStored = C.BitsAllocated;
        bytesPerSample();
        break;
    case 0x0101:
        number(C.BitsStored);
        if (C.BitsAllocated == 0)
            C.BitsAllocated = C.BitsStored;
        bytesPerSample();
        break;
    case 0x0103:
        number(C.PixelRepresentation);
        C.SignedSamples = C.PixelRepresentation == 1;
        break;
    case 0x1050: decimal(C.WindowCentre, -1, true); break;
    case 0x1051: decimal(C.WindowWidth, -1, false); break;
    // An unreadable rescale keeps the identity rather than turning the
    // image over.
    case 0x1052: decimal(C.RescaleIntercept, 0, false); break;
    case 0x1053: decimal(C.RescaleSlope, 1, false); break;
    case 0x1101: descriptor(C.Palette[0]); break;
    case 0x1102: descriptor(C.Palette[1]); break;
    case 0x1103: descriptor(C.Palette[2]); break;
    case 0x1201: lutData(C.Palette[0]); break;
    case 0x1202: lutData(C.Palette[1]); break;
    case 0x1203: lutData(C.Palette[2]); break;
    default: break;
    }
}

void WalkElements(TDICOMContext& C, bool ParamsOnly)
{
    classlib::TStream& in = *C.Input;
    TIOParamsVals& params = *C.Params;
    const int64_t size = in.GetSize();
    // The open elements of undefined length: a sequence (or encapsulated
    // data) ends at its sequence delimiter; an item outside any sequence
    // (which no data set should hold) at its item delimiter. What lies
    // inside either is listed but not interpreted. Stray items open only
    // where no sequence is open, so they are always the outermost: two
    // counts stand for the stack of them (strays outside, sequences inside).
    int64_t strays = 0, sequences = 0;
    while (in.GetPosition() < size) {
        uint16_t group = 0, element = 0;
        if (!ReadU16(in, group) || !ReadU16(in, element))
            return C.EndCut();
        if (group != 0x0002 && C.TransferSyntax == kDeflated) {
            C.Deflated = true;
            return;
        }
        const bool swap = !C.LittleEndian && group != 0x0002;
        if (swap) {
            group = PxSwapBytes16(group);
            element = PxSwapBytes16(element);
        }
        std::string vr = PxDICOMDictionaryVR(group, element);
        uint8_t two[2];
        if (!PxReadExact(in, two, 2))
            return C.EndCut();
        uint32_t length = 0;
        if (group == 0x0002 || (IsUpperLetter(two[0]) && IsUpperLetter(two[1]))) {
            if (vr == "xs")
                vr.assign(reinterpret_cast<const char*>(two), 2);
            if (vr == "!!") {
                in.Seek(-2, classlib::soCurrent);
                if (!ReadU32(in, length))
                    return C.EndCut();
                if (swap)
                    length = PxSwapBytes32(length);
            } else if (HasLongLength(reinterpret_cast<const char*>(two))) {
                uint8_t reserved[2];
                if (!PxReadExact(in, reserved, 2) || !ReadU32(in, length))
                    return C.EndCut();
                if (swap)
                    length = PxSwapBytes32(length);
            } else {
                uint16_t l16 = 0;
                if (!ReadU16(in, l16))
                    return C.EndCut();
                length = swap ? PxSwapBytes16(l16) : l16;
            }
        } else {
            in.Seek(-2, classlib::soCurrent);
            if (!ReadU32(in, length))
                return C.EndCut();
            if (swap)
                length = PxSwapBytes32(length);
        }
        const bool undefined = length == kUndefinedLength;
        const int size1 = ValueSize(vr);

        const bool nothingOpen = strays == 0 && sequences == 0;
        if (group == 0x7FE0 && element == 0x0010 && nothingOpen) {
            C.PixelDataLength = length;
            C.PixelDataMet = true;
            params.BitsPerSample = C.BitsStored;
            params.SamplesPerPixel = C.SamplesPerPixel;
            params.Width = params.OriginalWidth = C.Columns;
            params.Height = params.OriginalHeight = C.Rows;
            params.SetImageCount(C.Frames);
            params.DICOMTags->AddTag(group, element, static_cast<int32_t>(length), nullptr, vr);
            if (!ParamsOnly && C.Bitmap)
                DICOMReadPixels(C, *C.Bitmap);
            return;
        }

        std::unique_ptr<uint8_t[]> data;
        uint32_t numberValue = 0;
        bool hasNumber = false;
        const int64_t valueStart = in.GetPosition();
        if (!undefined && length > 0 && static_cast<int64_t>(length) < size) {
            if (static_cast<int64_t>(length) == size1 && (size1 == 1 || size1 == 2 || size1 == 4)) {
                uint8_t b[4] = {};
                if (PxReadExact(in, b, size1)) {
                    hasNumber = true;
                    if (size1 == 1)
                        numberValue = b[0];
                    else if (size1 == 2)
                        numberValue = PxGetU16(b, !swap);
                    else
                        numberValue = PxGetU32(b, !swap);
                }
                in.SetPosition(valueStart);
            }
            data.reset(new uint8_t[static_cast<size_t>(length) + 1]);
            std::memset(data.get(), 0, static_cast<size_t>(length) + 1);
            if (!PxReadExact(in, data.get(), length))  // a short read keeps zeros; the walk then ends
                C.WalkCut = true;
        } else if (!undefined && length > 0) {
            in.SetPosition(size);  // a value beyond the data: the walk ends
            C.WalkCut = true;
        }
        const uint8_t* raw = data.get();
        params.DICOMTags->AddTag(group, element, undefined ? -1 : static_cast<int32_t>(length), std::move(data), vr);
        if (nothingOpen && raw)
            Interpret(C, group, element, numberValue, hasNumber, raw, length);
        else if (nothingOpen && !undefined)
            Interpret(C, group, element, 0, false, nullptr, 0);

        // Only a sequence (or encapsulated data, closed the same way) may
        // have an undefined length: a private one in implicit VR, whose VR
        // the dictionary does not know, or one written as UN (an implicit-VR
        // sequence by the standard) ends at its delimiter like any other.
        // An item of undefined length directly inside a sequence is closed
        // with it; one outside every sequence is skipped up to its own
        // delimiter (one of defined length was read past as a value above),
        // so that its attributes and pixels never stand for the image's.
        if (undefined && group != kItemGroup) {
            ++sequences;
        } else if (group == kItemGroup && element == kItem && undefined && sequences == 0) {
            ++strays;
        } else if (group == kItemGroup && element == kItemDelimiter && sequences == 0 && strays > 0) {
            --strays;
        } else if (group == kItemGroup && element == kSequenceDelimiter && sequences > 0) {
            --sequences;
        }
    }
    // The data end inside an element of undefined length.
    if (strays > 0 || sequences > 0)
        C.WalkCut = true;
}

}  // namespace

std::string PxDICOMDictionaryVR(uint16_t Group, uint16_t Element)
{
    auto find = [](uint16_t G, uint16_t E) -> const TDictEntry* {
        const TDictEntry* end = std::end(kDictionary);
        const TDictEntry* d = std::lower_bound(std::begin(kDictionary), end, std::make_pair(G, E),
                                               [](const TDictEntry& X, const std::pair<uint16_t, uint16_t>& Key) {
                                                   return std::make_pair(X.Group, X.Element) < Key;
                                               });
        return d != end && d->Group == G && d->Element == E ? d : nullptr;
    };
    const TDictEntry* d = find(Group, Element);
    // Curves and overlays repeat in the even groups 5000-50FF and 6000-60FF.
    const uint16_t base = Group & 0xFF00;
    if (!d && (base == 0x5000 || base == 0x6000) && (Group & 1) == 0)
        d = find(base, Element);
    return d ? std::string(d->VR, 2) : std::string("xs");
}

void PxReadDICOM(classlib::TStream* Stream, TIOParamsVals& Params, TPxBitmap* Bitmap, bool ParamsOnly,
                 TPxIOProgressInfo& Progress)
{
    TDICOMContext c;
    c.Params = &Params;
    c.Progress = &Progress;
    if (!Stream) {
        Progress.Abort();
        return;
    }
    // A system bitmap cannot hold grey samples of 16 bits: decode aside.
    std::unique_ptr<TPxBitmap> temporary;
    if (Bitmap && !ParamsOnly && Bitmap->GetLocation() == pxTBitmap) {
        temporary = std::make_unique<TPxBitmap>();
        temporary->SetLocation(pxMemory);
        c.Bitmap = temporary.get();
    } else {
        c.Bitmap = Bitmap;
    }
    const int64_t start = Stream->GetPosition();
    TPxBufferedReadStream input(Stream, true, 8192);
    c.Input = &input;

    uint8_t magic[4] = {};
    if (input.GetSize() < 132 || input.Seek(128, classlib::soBeginning) != 128 || !PxReadExact(input, magic, 4) ||
        std::memcmp(magic, "DICM", 4) != 0) {
        input.SetPosition(0);
        c.NoPreamble = true;
    }
    WalkElements(c, ParamsOnly);
    // A deflated data set is not read at all. Data without a pixel data
    // element hold no image: a read that wanted pixels has failed, and so
    // does a read for the parameters alone, for the same reason (the image
    // size is given only with the pixel data). Nor are data that give no
    // image size: garbage walks as elements too, so a parameter read fails
    // on them as well.
    if (c.Deflated)
        Progress.Fail(TPxReadFailure::Unsupported);
    else if (!ParamsOnly && Bitmap && !c.PixelDataMet)
        Progress.Fail(c.WalkCut ? TPxReadFailure::Truncated : TPxReadFailure::NoImage);
    else if (ParamsOnly && (c.Rows <= 0 || c.Columns <= 0))
        Progress.Fail(c.WalkCut ? TPxReadFailure::Truncated : TPxReadFailure::Unreadable);
    else if (ParamsOnly && !c.PixelDataMet)
        Progress.Fail(c.WalkCut ? TPxReadFailure::Truncated : TPxReadFailure::NoImage);
    else if (ParamsOnly && c.PixelDataMet)
        PxCheckRaster(SizeCheck(c), Progress);

    if (temporary) {
        if (!temporary->IsEmpty() && !Progress.Aborted()) {
            if (temporary->GetPixelFormat() != px1g)
                temporary->SetPixelFormat(px24RGB);
            Bitmap->Assign(temporary.get());
        }
        temporary.reset();
    }
    Params.SetImageCount(c.Frames);
    // The caller's stream is left where the walk stopped.
    Stream->SetPosition(start + input.GetPosition());
}

int32_t PxCountDICOMFrames(classlib::TStream* Stream)
{
    const int64_t position = Stream->GetPosition();
    TIOParamsVals params(nullptr);
    bool aborting = false;
    TPxIOProgressInfo info;
    info.Aborting = &aborting;
    int32_t count = 0;
    try {
        PxReadDICOM(Stream, params, nullptr, true, info);
        count = aborting ? 0 : params.ImageCount;
    } catch (...) {
        Stream->SetPosition(position);
        throw;
    }
    Stream->SetPosition(position);
    return count;
}

int32_t PxCountDICOMFramesInFile(const std::wstring& FileName)
{
    classlib::TFileStream file(FileName, classlib::fmOpenRead | classlib::fmShareDenyWrite);
    return PxCountDICOMFrames(&file);
}

int64_t DICOMUnpackRLE(classlib::TStream* Stream, uint8_t* Output, int64_t ByteCount)
{
    int64_t produced = 0;
    uint8_t header = 0;
    while (produced < ByteCount && Stream->Read(&header, 1) == 1) {
        const int8_t h = static_cast<int8_t>(header);
        if (h >= 0) {
            const int64_t count = std::min<int64_t>(h + 1, ByteCount - produced);
            const int64_t got = Stream->Read(Output + produced, count);
            produced += got;
            if (got < count)
                break;
            if (count < h + 1)
                break;
        } else if (h != -128) {
            uint8_t value = 0;
            if (Stream->Read(&value, 1) != 1)
                break;
            const int64_t count = std::min<int64_t>(1 - h, ByteCount - produced);
            std::memset(Output + produced, value, static_cast<size_t>(count));
            produced += count;
        }
    }
    return produced;
}

// ---- installation

namespace {

void ReadDICOMRow(classlib::TStream* Stream, TPxBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                  TPxIOProgressInfo& Progress)
{
    PxReadDICOM(Stream, Params, Bitmap, Preview, Progress);
}

}  // namespace

void PxInstallDICOMFormat()
{
    PxSetBuiltInFormatReader(ffDICOM, ReadDICOMRow);
    PxSetFrameCounter(ffDICOM, PxCountDICOMFramesInFile);
}

}  // namespace imaging
