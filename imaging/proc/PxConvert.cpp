/*
 * Converts TPxBitmap images between pixel formats, builds masks from images, and converts single
 * pixels to and from CIELab and CMYK. ConvertToPixelFormat moves the image's storage into a
 * temporary, allocates the new format and hands both to ConvertPixelsFrom. That function calls
 * ConvertPixels, which copies rows when the formats match and otherwise calls one per-target
 * routine (ToBilevel, ToPalette, ToGrey8 and so on). Pairs that the per-target routines cannot
 * read directly first pass through a px24RGB copy. Images kept in a system bitmap take the
 * separate ConvertSystemBitmap path, and PxInstallPixelFormatConversion registers the entry points
 * in PxBitmapServices.
 */
#include "imaging/proc/PxConvert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCopy.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/PxConvertRows.h"
#include "imaging/proc/PxQuantizer.h"

namespace imaging {

namespace {

// ---------------------------------------------------------------------------
// Pixel helpers

uint8_t Grey8(const TPxRGB& c)
{
    return static_cast<uint8_t>(PxRGB2Gray(c));
}

uint16_t Grey16(const TPxRGB& c)
{
    // The weights sum to 257000, so dividing by 1000 maps 8-bit grey onto 0..65535: white gives
    // 255*257000/1000 = 65535, and each weight is a luma coefficient times 257.
    return static_cast<uint16_t>((c.r * 54484 + c.g * 183241 + c.b * 19275) / 1000);
}

float GreyFloat(const TPxRGB& c)
{
    // Luma weights that sum to 1, so white (255,255,255) gives 1.0 and black gives 0.0.
    return static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255);
}

// Trunc(v * MaxValue) limited to 0..MaxValue: float grey outside 0..1 (or
// NaN) would otherwise wrap around in the integer formats.
int FloatLevel(float v, int MaxValue)
{
    // Example: v = 0.5 with MaxValue 255 gives 127.5 and returns 127. v = 1.2 returns 255, and NaN
    // fails d > 0 and returns 0.
    const double d = static_cast<double>(v) * MaxValue;
    if (!(d > 0))
        return 0;
    if (d >= MaxValue)
        return MaxValue;
    return static_cast<int>(d);
}

TPxRGB GreyRGB(uint8_t v)
{
    return TPxRGB{v, v, v};
}

TPxRGB HighBytes(const TPxRGB48& p)
{
    // Keeps the high byte of each 16-bit channel, so 0xFF80 becomes 0xFF. The braces fill blue
    // first, in the same member order that PxCIELab2RGB uses.
    return TPxRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8), static_cast<uint8_t>(p.r >> 8)};
}

uint16_t Word(const uint8_t* row, int x)
{
    uint16_t v;
    // memcpy reads a value at any byte offset regardless of the row's alignment, in the machine's
    // byte order. The other readers and writers below do the same.
    std::memcpy(&v, row + 2 * static_cast<size_t>(x), 2);
    return v;
}

void PutWord(uint8_t* row, int x, uint16_t v)
{
    std::memcpy(row + 2 * static_cast<size_t>(x), &v, 2);
}

float Float(const uint8_t* row, int x)
{
    float v;
    std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
    return v;
}

void PutFloat(uint8_t* row, int x, float v)
{
    std::memcpy(row + 4 * static_cast<size_t>(x), &v, 4);
}

TPxRGB48 RGB48(const uint8_t* row, int x)
{
    TPxRGB48 v;
    std::memcpy(&v, row + 6 * static_cast<size_t>(x), 6);
    return v;
}

void PutRGB48(uint8_t* row, int x, uint16_t r, uint16_t g, uint16_t b)
{
    const TPxRGB48 v{r, g, b};
    std::memcpy(row + 6 * static_cast<size_t>(x), &v, 6);
}

TPxRGB RGB24(const uint8_t* row, int x)
{
    TPxRGB v;
    std::memcpy(&v, row + 3 * static_cast<size_t>(x), 3);
    return v;
}

void SetBit(uint8_t* row, int x)
{
    // Bit x lives in byte x/8, at the position PxBitMask gives for x mod 8. The byte is ORed, so
    // the bit must start cleared.
    row[x >> 3] |= PxBitMask[x & 7];
}

bool Bit(const uint8_t* row, int x)
{
    return PxGetBit(row, x) != 0;
}

// The palette of a px8p source as 256 entries (black past its length).
std::array<TPxRGB, 256> PaletteOf(TPxBitmap& Bitmap)
{
    std::array<TPxRGB, 256> pal{};
    for (int i = 0; i < 256; ++i)
        pal[static_cast<size_t>(i)] = Bitmap.GetPaletteEntry(i);
    return pal;
}

void SetGreyRamp(TPxBitmap& Bitmap)
{
    // Only as many entries as the target palette holds are written, at most 256; entry i becomes
    // grey level i.
    const int n = std::min(Bitmap.GetPaletteLen(), 256);
    TPxRGB* pal = Bitmap.GetPaletteBuffer();
    if (!pal)
        return;
    for (int i = 0; i < n; ++i)
        pal[i] = GreyRGB(static_cast<uint8_t>(i));
    Bitmap.SyncVclPalette();
}

// The 24-bit value of px16g word W by the display range of Target (no range:
// the high byte).
uint8_t Grey16To8Displayed(uint16_t w, double Min, double Max)
{
    const double range = Max - Min;
    // A zero range (for example DisplayMin = DisplayMax = 0) means no display range is set, so the
    // plain top 8 bits are used.
    if (range == 0)
        return static_cast<uint8_t>(w >> 8);
    // Converting NaN or a value beyond int64_t's range straight to an integer would be undefined,
    // so NaN gives 0 and huge values saturate.
    const auto truncToInt = [](double v) -> int64_t {
        if (!(v == v))
            return 0;
        if (v >= 9.0e18)
            return std::numeric_limits<int64_t>::max();
        if (v <= -9.0e18)
            return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(v);
    };
    const int64_t lo = truncToInt(Min);
    const int64_t hi = truncToInt(Max);
    int64_t v = w;
    if (v <= lo)
        v = lo;
    else if (v >= hi)
        v = hi;
    // Example: Min 1000, Max 3000, w 2000 gives (2000-1000)/2000*255 = 127.5, stored as 127. A w
    // of 500 is raised to 1000 and gives 0.
    const double scaled = static_cast<double>(v - lo) / range * 255;
    // The clamp above keeps the value in 0..255 for Min < Max; a reversed
    // range is limited instead of wrapping.
    if (!(scaled > 0))
        return 0;
    if (scaled >= 255)
        return 255;
    return static_cast<uint8_t>(scaled);
}

// Pixels of a source row of any format as RGB (the px24RGB values of the
// conversion table). Target supplies the display range of px16g.
void RowToRGB(TPxPixelFormat Format, const uint8_t* s, int w, TPxRGB* out, const std::array<TPxRGB, 256>& pal,
              double DisplayMin, double DisplayMax)
{
    switch (Format) {
    case px1g:
        for (int x = 0; x < w; ++x)
            out[x] = GreyRGB(Bit(s, x) ? 255 : 0);
        break;
    case px8p:
        for (int x = 0; x < w; ++x)
            out[x] = pal[s[x]];
        break;
    case px8g:
        for (int x = 0; x < w; ++x)
            out[x] = GreyRGB(s[x]);
        break;
    case px16g:
        for (int x = 0; x < w; ++x)
            out[x] = GreyRGB(Grey16To8Displayed(Word(s, x), DisplayMin, DisplayMax));
        break;
    case px24RGB:
        // Rows of px24RGB already have TPxRGB's 3-byte layout, so they are copied unchanged.
        std::memcpy(out, s, 3 * static_cast<size_t>(w));
        break;
    case px32f:
        for (int x = 0; x < w; ++x)
            out[x] = GreyRGB(static_cast<uint8_t>(FloatLevel(Float(s, x), 255)));
        break;
    case pxCMYK:
        for (int x = 0; x < w; ++x) {
            TPxCMYK p;
            std::memcpy(&p, s + 4 * static_cast<size_t>(x), 4);
            out[x] = PxCMYKToRGBPixel(p);
        }
        break;
    case pxRGB48:
        for (int x = 0; x < w; ++x)
            out[x] = HighBytes(RGB48(s, x));
        break;
    case pxCIELab:
        for (int x = 0; x < w; ++x) {
            TPxCIELab p;
            std::memcpy(&p, s + 3 * static_cast<size_t>(x), 3);
            out[x] = PxCIELabToRGBPixel(p);
        }
        break;
    case px32RGB:
        for (int x = 0; x < w; ++x)
            std::memcpy(&out[x], s + 4 * static_cast<size_t>(x), 3);
        break;
    default:
        break;
    }
}

// Runs f(source row, target row, y) for every row; target rows are written
// whole (cleared first, so alignment bytes are 0) and never read.
template <class F>
void ForRows(TPxBitmap& Target, TPxBitmap& Source, F&& f)
{
    const int h = Target.GetHeight();
    const size_t len = static_cast<size_t>(Target.GetRowLen());
    // Both scopes stay open for the whole loop, so every scanline pointer stays valid while f
    // runs.
    TPxAccessScope readSource(Source, pxAccessRead);
    TPxAccessScope writeTarget(Target, pxAccessWrite);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Source.GetScanline(y);
        uint8_t* t = Target.GetScanline(y);
        // The clear matters: ToBilevel only ORs bits in, and switch cases that fall to default
        // leave pixels untouched, so both rely on the row starting at zero.
        std::memset(t, 0, len);
        f(s, t, y);
    }
}

void CopyRows(TPxBitmap& Target, TPxBitmap& Source)
{
    // Only the overlap is copied (the shorter row length and the smaller height), so sizes that
    // differ never overrun either image.
    const size_t n = static_cast<size_t>(std::min(Target.GetRowLen(), Source.GetRowLen()));
    const int h = std::min(Target.GetHeight(), Source.GetHeight());
    TPxAccessScope readSource(Source, pxAccessRead);
    // When a copied row is shorter than the target row, the tail of each target row is kept, so
    // the target is opened for read and write instead of write only.
    TPxAccessScope writeTarget(Target, n == static_cast<size_t>(Target.GetRowLen()) ? pxAccessWrite : pxAccessReadWrite);
    for (int y = 0; y < h; ++y)
        std::memcpy(Target.GetScanline(y), Source.GetScanline(y), n);
}

// Target's alpha channel (created on demand) becomes a copy of Source's.
void CopyAlpha(TPxBitmap& Target, TPxBitmap& Source)
{
    if (!Source.HasAlphaChannel())
        return;
    TPxBitmap* sa = Source.GetAlphaChannel();
    TPxBitmap* ta = Target.GetAlphaChannel();
    // No alpha on either side, or both sides sharing one channel, leaves nothing to copy.
    if (!sa || !ta || sa == ta)
        return;
    // A target channel of another size or format is reallocated as px8g. If that allocation fails,
    // the target's alpha is left as it was.
    if (ta->GetWidth() != sa->GetWidth() || ta->GetHeight() != sa->GetHeight() || ta->GetPixelFormat() != px8g) {
        if (!ta->Allocate(sa->GetWidth(), sa->GetHeight(), px8g))
            return;
    }
    CopyRows(*ta, *sa);
    ta->FullAlpha = sa->FullAlpha;
}

// Decides whether the conversion first makes a px24RGB copy of the source. RGBToCMYKOrLab reads
// only 3-byte RGB, and the quantizer and threshold bilevel path receive the source image itself.
// Examples: pxCMYK to px8g is true, so ToGrey8 reads the copy. pxCMYK to px32RGB is false, because
// ToRGB decodes CMYK itself. Either side being px24RGB is always false, so the recursion in
// ConvertPixels is at most one level deep.
bool GoesThroughRGB(TPxPixelFormat sf, TPxPixelFormat tf, uint8_t BiLevelMethod)
{
    if (sf == px24RGB || tf == px24RGB)
        return false;
    if (sf == pxCMYK || sf == pxCIELab)
        return tf != px32RGB;
    if (sf == px32RGB)
        return true;
    if (tf == pxCMYK || tf == pxCIELab)
        return true;
    if (sf == pxRGB48)
        return tf == px8p || (tf == px1g && BiLevelMethod != 0);
    return false;
}

void ConvertPixels(TPxBitmap& T, TPxBitmap& S);

// A px24RGB copy of Source (same storage rule as Source; Source's display
// range, which its px16g conversion reads).
std::unique_ptr<TPxBitmap> RGBCopy(TPxBitmap& Source)
{
    auto copy = std::make_unique<TPxBitmap>();
    // The display range is copied because RowToRGB takes the target's range when it converts
    // px16g; the copy's pixels therefore match what Source would show.
    copy->FileThreshold = Source.FileThreshold;
    copy->DisplayMin = Source.DisplayMin;
    copy->DisplayMax = Source.DisplayMax;
    if (!copy->Allocate(Source.GetWidth(), Source.GetHeight(), px24RGB))
        throw classlib::EOutOfMemory(L"No storage for the px24RGB copy of a pixel-format conversion");
    ConvertPixels(*copy, Source);
    return copy;
}

// Ordered-dither level 0..63 of each pixel of a source row.
void RowLevels(TPxPixelFormat sf, const uint8_t* s, int w, const std::array<TPxRGB, 256>& pal, uint8_t* level)
{
    for (int x = 0; x < w; ++x) {
        switch (sf) {
        case px8p:
            // Dropping two bits maps 0..255 onto 0..63. Example: grey 200 gives level 50.
            level[x] = static_cast<uint8_t>(Grey8(pal[s[x]]) >> 2);
            break;
        case px8g:
            level[x] = static_cast<uint8_t>(s[x] >> 2);
            break;
        case px16g:
            // Dropping ten bits maps 0..65535 onto 0..63. Example: 0x8000 gives 32.
            level[x] = static_cast<uint8_t>(Word(s, x) >> 10);
            break;
        case px24RGB:
            level[x] = static_cast<uint8_t>(Grey8(RGB24(s, x)) >> 2);
            break;
        case px32f:
            // The same 0..63 scale as the 8-bit sources.
            level[x] = static_cast<uint8_t>(FloatLevel(Float(s, x), 255) >> 2);
            break;
        case pxRGB48:
            level[x] = static_cast<uint8_t>(Grey8(HighBytes(RGB48(s, x))) >> 2);
            break;
        default:
            level[x] = 0;
            break;
        }
    }
}

void ToBilevel(TPxBitmap& T, TPxBitmap& S, TPxPixelFormat sf)
{
    // A nonzero BiLevelMethod selects the threshold routine, which works on the source as given.
    // GoesThroughRGB has already turned pxRGB48 into px24RGB for this case.
    if (T.BiLevelMethod != 0) {
        PxThresholdToBilevel(&S, &T, -1, nullptr);
        return;
    }
    const int w = T.GetWidth();
    const auto pal = PaletteOf(S);
    std::vector<uint8_t> level(static_cast<size_t>(w));
    ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int y) {
        RowLevels(sf, s, w, pal, level.data());
        // A pixel becomes white when its level is above the entry of the 8x8 Bayer matrix at (x
        // mod 8, y mod 8). Other pixels stay black because ForRows cleared the row.
        for (int x = 0; x < w; ++x)
            if (PxBayer8x8[x & 7][y & 7] < level[static_cast<size_t>(x)])
                SetBit(t, x);
    });
}

void ToPalette(TPxBitmap& T, TPxBitmap& S, TPxPixelFormat sf)
{
    const int w = T.GetWidth();
    TPxRGB* tpal = T.GetPaletteBuffer();
    const int tlen = std::min(T.GetPaletteLen(), 256);
    switch (sf) {
    case px1g:
        // Bit 1 maps to palette entry 1 (white) and bit 0 to entry 0 (black), which keeps the
        // two-level meaning used elsewhere in this file.
        if (tpal && tlen >= 2) {
            tpal[0] = GreyRGB(0);
            tpal[1] = GreyRGB(255);
            T.SyncVclPalette();
        }
        ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
            for (int x = 0; x < w; ++x)
                t[x] = Bit(s, x) ? 1 : 0;
        });
        break;
    case px8g:
        SetGreyRamp(T);
        ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) { std::memcpy(t, s, static_cast<size_t>(w)); });
        break;
    case px16g:
        SetGreyRamp(T);
        ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
            for (int x = 0; x < w; ++x)
                t[x] = static_cast<uint8_t>(Word(s, x) >> 8);
        });
        break;
    case px32f:
        SetGreyRamp(T);
        ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
            for (int x = 0; x < w; ++x)
                t[x] = static_cast<uint8_t>(FloatLevel(Float(s, x), 255));
        });
        break;
    case px24RGB: {
        std::vector<TPxRGB> pal(256, TPxRGB{0, 0, 0});
        // The quantizer fills at most this many entries of the zeroed 256-entry table; entries
        // past that stay black.
        const int count = std::min(T.PaletteCapacity, 256);
        TPxQuantizer quantizer(S, std::span<TPxRGB>(pal), 255, count);
        if (tpal) {
            std::memcpy(tpal, pal.data(), 3 * static_cast<size_t>(tlen));
            T.SyncVclPalette();
        }
        ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
            for (int x = 0; x < w; ++x) {
                const int i = quantizer.ColorIndex(RGB24(s, x));
                // An index outside 0..255 falls back to entry 0 instead of being truncated to a
                // byte.
                t[x] = static_cast<uint8_t>(i >= 0 && i < 256 ? i : 0);
            }
        });
        break;
    }
    default:
        break;
    }
}

void ToGrey8(TPxBitmap& T, TPxBitmap& S, TPxPixelFormat sf)
{
    const int w = T.GetWidth();
    const auto pal = PaletteOf(S);
    ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
        for (int x = 0; x < w; ++x) {
            switch (sf) {
            case px1g: t[x] = Bit(s, x) ? 255 : 0; break;
            case px8p: t[x] = Grey8(pal[s[x]]); break;
            case px16g: t[x] = static_cast<uint8_t>(Word(s, x) >> 8); break;
            case px24RGB: t[x] = Grey8(RGB24(s, x)); break;
            case px32f: t[x] = static_cast<uint8_t>(FloatLevel(Float(s, x), 255)); break;
            case pxRGB48: t[x] = Grey8(HighBytes(RGB48(s, x))); break;
            default: break;
            }
        }
    });
}

void ToGrey16(TPxBitmap& T, TPxBitmap& S, TPxPixelFormat sf)
{
    const int w = T.GetWidth();
    const auto pal = PaletteOf(S);
    ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
        for (int x = 0; x < w; ++x) {
            uint16_t v = 0;
            switch (sf) {
            case px1g: v = Bit(s, x) ? 65535 : 0; break;
            case px8p: v = Grey16(pal[s[x]]); break;
            // Multiplying by 257 repeats the byte in both halves of the word, so 255 gives 65535
            // and 128 gives 32896.
            case px8g: v = static_cast<uint16_t>(s[x] * 257); break;
            case px24RGB: v = Grey16(RGB24(s, x)); break;
            case px32f: v = static_cast<uint16_t>(FloatLevel(Float(s, x), 65535)); break;
            case pxRGB48: {
                const TPxRGB48 p = RGB48(s, x);
                // The weights sum to 1000, so white stays 65535, and the largest product
                // (65535*713) fits in an int.
                v = static_cast<uint16_t>((p.r * 212 + p.g * 713 + p.b * 75) / 1000);
                break;
            }
            default: break;
            }
            PutWord(t, x, v);
        }
    });
}

void ToFloat(TPxBitmap& T, TPxBitmap& S, TPxPixelFormat sf)
{
    const int w = T.GetWidth();
    const auto pal = PaletteOf(S);
    ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
        for (int x = 0; x < w; ++x) {
            float v = 0;
            switch (sf) {
            case px1g: v = Bit(s, x) ? 1.0f : 0.0f; break;
            case px8p: v = GreyFloat(pal[s[x]]); break;
            case px8g: v = static_cast<float>(s[x] / 255.0); break;
            case px16g: v = static_cast<float>(Word(s, x) / 65535.0); break;
            case px24RGB: v = GreyFloat(RGB24(s, x)); break;
            case pxRGB48: {
                const TPxRGB48 p = RGB48(s, x);
                v = static_cast<float>((0.2126 * p.r / 256 + 0.7152 * p.g / 256 + 0.0722 * p.b / 256) / 255);
                break;
            }
            default: break;
            }
            PutFloat(t, x, v);
        }
    });
}

void ToRGB48(TPxBitmap& T, TPxBitmap& S, TPxPixelFormat sf)
{
    const int w = T.GetWidth();
    const auto pal = PaletteOf(S);
    ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
        for (int x = 0; x < w; ++x) {
            switch (sf) {
            case px1g: {
                const uint16_t v = Bit(s, x) ? 65535 : 0;
                PutRGB48(t, x, v, v, v);
                break;
            }
            case px8p:
            case px24RGB: {
                const TPxRGB c = sf == px8p ? pal[s[x]] : RGB24(s, x);
                // Each 8-bit channel is widened by 257, the same scaling ToGrey16 uses for grey.
                PutRGB48(t, x, static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                         static_cast<uint16_t>(c.b * 257));
                break;
            }
            case px8g: {
                const uint16_t v = static_cast<uint16_t>(s[x] * 257);
                PutRGB48(t, x, v, v, v);
                break;
            }
            case px16g: {
                const uint16_t v = Word(s, x);
                PutRGB48(t, x, v, v, v);
                break;
            }
            case px32f: {
                const uint16_t v = static_cast<uint16_t>(FloatLevel(Float(s, x), 65535));
                PutRGB48(t, x, v, v, v);
                break;
            }
            default: break;
            }
        }
    });
}

void ToRGB(TPxBitmap& T, TPxBitmap& S, TPxPixelFormat sf, bool FourBytes)
{
    const int w = T.GetWidth();
    const auto pal = PaletteOf(S);
    std::vector<TPxRGB> rgb(static_cast<size_t>(w));
    ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
        RowToRGB(sf, s, w, rgb.data(), pal, T.DisplayMin, T.DisplayMax);
        if (!FourBytes) {
            std::memcpy(t, rgb.data(), 3 * static_cast<size_t>(w));
            return;
        }
        for (int x = 0; x < w; ++x) {
            std::memcpy(t + 4 * static_cast<size_t>(x), &rgb[static_cast<size_t>(x)], 3);
            // The fourth byte of each px32RGB pixel is set to 255.
            t[4 * static_cast<size_t>(x) + 3] = 255;
        }
    });
}

void RGBToCMYKOrLab(TPxBitmap& T, TPxBitmap& S, bool Lab)
{
    const int w = T.GetWidth();
    ForRows(T, S, [&](const uint8_t* s, uint8_t* t, int) {
        for (int x = 0; x < w; ++x) {
            // The source is always px24RGB here: GoesThroughRGB returns true for every other
            // source paired with a pxCMYK or pxCIELab target.
            const TPxRGB c = RGB24(s, x);
            if (Lab) {
                const TPxCIELab v = PxRGBToCIELabPixel(c);
                std::memcpy(t + 3 * static_cast<size_t>(x), &v, 3);
            } else {
                const TPxCMYK v = PxRGBToCMYKPixel(c);
                std::memcpy(t + 4 * static_cast<size_t>(x), &v, 4);
            }
        }
    });
}

void ConvertPixels(TPxBitmap& T, TPxBitmap& S)
{
    const TPxPixelFormat sf = S.GetPixelFormat();
    const TPxPixelFormat tf = T.GetPixelFormat();
    // Matching formats need no per-pixel work; only the overlapping rows are copied.
    if (sf == tf) {
        CopyRows(T, S);
        // A palette image's indices mean nothing without the source palette, so the palette is
        // copied up to the shorter of the two lengths.
        if (tf == px8p) {
            TPxRGB* tpal = T.GetPaletteBuffer();
            const int n = std::min(T.GetPaletteLen(), S.GetPaletteLen());
            if (tpal && S.GetPaletteBuffer() && n > 0) {
                std::memcpy(tpal, S.GetPaletteBuffer(), 3 * static_cast<size_t>(n));
                T.SyncVclPalette();
            }
        }
        return;
    }
    // The source is replaced by a px24RGB copy and this function runs again on that copy. The copy
    // has sf = px24RGB, so GoesThroughRGB is false the second time.
    if (GoesThroughRGB(sf, tf, T.BiLevelMethod)) {
        const std::unique_ptr<TPxBitmap> rgb = RGBCopy(S);
        ConvertPixels(T, *rgb);
        return;
    }
    switch (tf) {
    case px1g: ToBilevel(T, S, sf); break;
    case px8p: ToPalette(T, S, sf); break;
    case px8g: ToGrey8(T, S, sf); break;
    case px16g: ToGrey16(T, S, sf); break;
    case px24RGB: ToRGB(T, S, sf, false); break;
    case px32f: ToFloat(T, S, sf); break;
    case pxCMYK: RGBToCMYKOrLab(T, S, false); break;
    case pxRGB48: ToRGB48(T, S, sf); break;
    case pxCIELab: RGBToCMYKOrLab(T, S, true); break;
    case px32RGB: ToRGB(T, S, sf, true); break;
    default: break;
    }
}

// Rows of Source copied into a new memory or file image of the same format.
std::unique_ptr<TPxBitmap> RowCopy(TPxBitmap& Source)
{
    auto copy = std::make_unique<TPxBitmap>();
    // The copy keeps Source's FileThreshold and BiLevelMethod settings, so it is stored the same
    // way and keeps the same bilevel choice.
    copy->FileThreshold = Source.FileThreshold;
    copy->BiLevelMethod = Source.BiLevelMethod;
    if (!copy->Allocate(Source.GetWidth(), Source.GetHeight(), Source.GetPixelFormat()))
        throw classlib::EOutOfMemory(L"No storage for a pixel-format conversion");
    CopyRows(*copy, Source);
    return copy;
}

// pxTBitmap: the three conversions that change the system bitmap's pixels
// keep the same system bitmap object (views may hold it).
void ConvertSystemBitmap(TPxBitmap& Bitmap, TPxPixelFormat Format)
{
    classlib::TBitmap* vcl = Bitmap.GetVclBitmap();
    if (!vcl) {
        // No system bitmap yet: only the format is recorded (the allocation
        // of an empty size fails and leaves the image empty).
        Bitmap.Allocate(0, 0, Format);
        return;
    }
    if (vcl->GetWidth() <= 0 || vcl->GetHeight() <= 0) {
        // An empty system bitmap has no pixels to convert. Only px1g and px24RGB set a system
        // pixel format, and every other format is just resynced.
        if (Format == px1g)
            vcl->SetPixelFormat(classlib::pf1bit);
        else if (Format == px24RGB)
            vcl->SetPixelFormat(classlib::pf24bit);
        Bitmap.SyncFromVclBitmap();
        return;
    }
    const TPxPixelFormat old = Bitmap.GetPixelFormat();
    const int w = Bitmap.GetWidth();
    const int h = Bitmap.GetHeight();
    // Only three pairs change the system bitmap's pixels. Every other pair only resyncs from the
    // bitmap as it stands.
    if (old == px1g && Format == px24RGB) {
        // The conversion reads the clone while it rewrites the original in place, so the source
        // pixels stay intact during the change.
        const std::unique_ptr<classlib::TBitmap> copy = PxCloneVclBitmap(vcl);
        PxConvert1To24Vcl(copy.get(), vcl, nullptr);
    } else if (old == px24RGB && (Format == px1g || Format == px8g)) {
        // The rows are copied out before SetPixelFormat changes the system bitmap, because that
        // change would otherwise replace the pixels still to be read.
        std::unique_ptr<TPxBitmap> work = RowCopy(Bitmap);
        if (Format == px1g) {
            if (Bitmap.BiLevelMethod == 0)
                PxConvertToBWOrdered(work.get(), nullptr);
            else
                PxConvertToBWThreshold(work.get(), -1, nullptr);
            vcl->SetPixelFormat(classlib::pf1bit);
        } else {
            // The working copy is a separately allocated image rather than a system-bitmap image,
            // so this call takes the general path of ConvertToPixelFormat.
            ConvertToPixelFormat(*work, px8g);
            vcl->SetPixelFormat(classlib::pf8bit);
            PxSetGrayPalette(vcl);
        }
        // Each system row receives exactly the converted row's length at 1 or 8 bits per pixel,
        // taken from the working copy after it has been converted.
        const size_t n = static_cast<size_t>(PxBitmapRowLen(w, Format == px1g ? 1 : 8, 8));
        TPxAccessScope readWork(*work, pxAccessRead);
        for (int y = 0; y < h; ++y)
            std::memcpy(vcl->GetScanLine(y), work->GetScanline(y), n);
    }
    // Refreshes the wrapper's format, size and rows from the system bitmap, whichever branch ran.
    Bitmap.SyncFromVclBitmap();
}

}  // namespace

void PxInstallPixelFormatConversion()
{
    // Until this runs, PxBitmapServices has no access to these conversions, so it must be called
    // before any image relies on them.
    PxBitmapServices.ConvertPixelFormat = &ConvertToPixelFormat;
    PxBitmapServices.CIELabToRGB = &PxCIELabToRGBPixel;
    PxBitmapServices.RGBToCIELab = &PxRGBToCIELabPixel;
}

void ConvertToPixelFormat(TPxBitmap& Bitmap, TPxPixelFormat Format)
{
    if (Bitmap.GetLocation() == pxTBitmap) {
        ConvertSystemBitmap(Bitmap, Format);
        return;
    }
    // Size and format are read before the storage moves, because the move leaves Bitmap empty.
    const int w = Bitmap.GetWidth();
    const int h = Bitmap.GetHeight();
    const TPxPixelFormat old = Bitmap.GetPixelFormat();
    TPxBitmap previous;
    // previous now holds the old pixels and frees them when the function returns, after
    // ConvertPixelsFrom has read them.
    Bitmap.MoveStorageTo(&previous);
    // An old image with no pixels leaves only the new, freshly allocated image.
    if (!Bitmap.Allocate(w, h, Format) || old == pxNoPixels)
        return;
    try {
        ConvertPixelsFrom(Bitmap, previous);
    } catch (...) {
        // Give the caller back the image it had.
        previous.MoveStorageTo(&Bitmap);
        throw;
    }
}

void ConvertPixelsFrom(TPxBitmap& Target, TPxBitmap& Source)
{
    // Converting in place is impossible, and a system-bitmap target is handled only through
    // ConvertSystemBitmap. Both cases, and sizes that differ, return without a change or an error.
    if (&Target == &Source || Target.GetLocation() == pxTBitmap)
        return;
    if (Target.GetWidth() != Source.GetWidth() || Target.GetHeight() != Source.GetHeight())
        return;
    // Pixels are converted only when both sides have a format, but alpha and palette are synced in
    // either case.
    if (Source.GetPixelFormat() != pxNoPixels && Target.GetPixelFormat() != pxNoPixels)
        ConvertPixels(Target, Source);
    CopyAlpha(Target, Source);
    Target.SyncVclPalette();
}

void PxBitmapToMask(TPxBitmap* Bitmap, TPxMask* Mask)
{
    if (!Bitmap || !Mask)
        return;
    const TPxPixelFormat format = Bitmap->GetPixelFormat();
    if (format != px1g && format != px8g && format != px24RGB)
        return;
    const int w = Bitmap->GetWidth();
    const int h = Bitmap->GetHeight();
    // Full is saved before AllocateBits so that the px24RGB case can restore it afterwards.
    const bool full = Mask->Full;
    // A px1g image gives a 1-bit mask; px8g and px24RGB give 8-bit masks. A px8g row is copied
    // byte for byte, and px24RGB is reduced to grey.
    Mask->AllocateBits(w, h, format == px1g ? 1 : 8);
    TPxAccessScope readBitmap(*Bitmap, pxAccessRead);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = Bitmap->GetScanline(y);
        uint8_t* m = Mask->GetScanline(y);
        if (format == px24RGB) {
            for (int x = 0; x < w; ++x)
                m[x] = Grey8(RGB24(s, x));
        } else {
            std::memcpy(m, s, static_cast<size_t>(std::min(Mask->RowLen, Bitmap->GetRowLen())));
        }
    }
    // A px24RGB image says nothing about full alpha, so the earlier Full is kept. The other
    // formats take the image's FullAlpha.
    Mask->Full = format == px24RGB ? full : Bitmap->FullAlpha;
    Mask->SyncBoundingBox();
}

// ---------------------------------------------------------------------------
// CIELab

TPxCIELab PxRGB2CIELab(uint32_t Colour)
{
    // Colour is packed with red in bits 16..23, green in bits 8..15 and blue in bits 0..7, the
    // packing PxRGBToCIELabPixel builds.
    double c[3] = {((Colour >> 16) & 255) / 255.0, ((Colour >> 8) & 255) / 255.0, (Colour & 255) / 255.0};
    for (double& v : c)
        v = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    const double R = c[0], G = c[1], B = c[2];
    const double Y = 0.212671 * R + 0.715160 * G + 0.072169 * B;
    const double X = (0.412453 * R + 0.357580 * G + 0.180423 * B) / 0.95047;
    const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 1.088883;
    const auto f = [](double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3) : 7.787 * t + 16.0 / 116; };
    const double fX = f(X), fY = f(Y), fZ = f(Z);
    // Below 0.008856 the linear branch avoids the cube root's steep slope near black. White gives
    // L = 116*1 - 16 = 100, stored as 255.
    const double L = Y > 0.008856 ? 116 * fY - 16 : 903.3 * Y;
    TPxCIELab lab;
    // L 0..100 is stored on 0..255 and read back the same way, so that a
    // round trip keeps white white.
    lab.l = static_cast<uint8_t>(static_cast<int>(L * 255 / 100));
    // a and b are truncated toward zero; white gives (fX - fY) of about 0, so a = b = 0.
    lab.a = static_cast<int8_t>(static_cast<int>((fX - fY) * 500));
    lab.b = static_cast<int8_t>(static_cast<int>((fY - fZ) * 200));
    return lab;
}

TPxRGB PxCIELab2RGB(uint32_t Lab)
{
    const double Lbyte = Lab & 255;
    // The layout is l in the low byte, a in the next byte and b in the third. The int8_t casts
    // give a and b their sign back.
    const double a = static_cast<int8_t>((Lab >> 8) & 255);
    const double b = static_cast<int8_t>((Lab >> 16) & 255);
    const double L = Lbyte * 100 / 255;
    const double fY = (L + 16) / 116;
    const double fX = fY + a / 500;
    const double fZ = fY - b / 200;
    const auto inv = [](double f) {
        const double f3 = f * f * f;
        // 0.13793103448 is 16/116, undoing the linear branch that PxRGB2CIELab uses for small
        // values.
        return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
    };
    const double X = inv(fX) * 0.95047;
    const double Y = inv(fY);
    const double Z = inv(fZ) * 1.08883;
    const double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                           0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    uint8_t out[3];
    for (int i = 0; i < 3; ++i) {
        double v = rgb[i];
        // The sRGB gamma is reapplied, then the result is rounded to 0..255 and clamped, because
        // Lab values can lie outside the RGB range.
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        const int64_t r = classlib::Round(v * 255);
        out[i] = static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
    }
    // out holds red, green, blue; TPxRGB is filled blue first.
    return TPxRGB{out[2], out[1], out[0]};
}

TPxCIELab PxRGBToCIELabPixel(const TPxRGB& Colour)
{
    return PxRGB2CIELab((static_cast<uint32_t>(Colour.r) << 16) | (static_cast<uint32_t>(Colour.g) << 8) | Colour.b);
}

TPxRGB PxCIELabToRGBPixel(const TPxCIELab& Lab)
{
    // a and b pass through uint8_t so that a negative value fills only its own byte and cannot
    // sign-extend into the higher bits.
    return PxCIELab2RGB((static_cast<uint32_t>(static_cast<uint8_t>(Lab.b)) << 16) |
                        (static_cast<uint32_t>(static_cast<uint8_t>(Lab.a)) << 8) | Lab.l);
}

// ---------------------------------------------------------------------------
// CMYK

TPxRGB PxCMYKToRGBPixel(const TPxCMYK& Pixel)
{
    // A CMYK handler registered in PxBitmapServices takes precedence; the formula below runs only
    // without one.
    if (PxBitmapServices.CMYKToRGB)
        return PxBitmapServices.CMYKToRGB(Pixel);
    // Each RGB channel is the matching CMYK value scaled by k/255. Example: y = 255, k = 100 gives
    // blue 100.
    return TPxRGB{static_cast<uint8_t>(Pixel.y * Pixel.k / 255), static_cast<uint8_t>(Pixel.m * Pixel.k / 255),
                  static_cast<uint8_t>(Pixel.c * Pixel.k / 255)};
}

TPxCMYK PxRGBToCMYKPixel(const TPxRGB& Pixel)
{
    if (PxBitmapServices.RGBToCMYK)
        return PxBitmapServices.RGBToCMYK(Pixel);
    // k is the brightest channel, and each channel is stored relative to it. Example: (r,g,b) =
    // (100,50,0) gives 255, 127, 0 with k = 100.
    int k = std::max({Pixel.r, Pixel.g, Pixel.b});
    // Black would divide by zero; with k = 1 every channel stays 0.
    if (k == 0)
        k = 1;
    return TPxCMYK{static_cast<uint8_t>(Pixel.r * 255 / k), static_cast<uint8_t>(Pixel.g * 255 / k),
                   static_cast<uint8_t>(Pixel.b * 255 / k), static_cast<uint8_t>(k)};
}

}  // namespace imaging
