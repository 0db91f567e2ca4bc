/*
 * Implements the stateless integer and colour helpers: rounding and clamping of scalars, packing
 * between TPxRGB and TColor layouts, HSL conversion, and bit and byte reordering in pixel rows and
 * palettes. PxHSL2RGB builds on PxHueToChannel and ChannelToByte. The rounding helpers test their
 * range before casting, so an out-of-range real never reaches a conversion the language leaves
 * undefined.
 */
#include "imaging/model/PxIntColor.h"

#include <cstdint>
#include <cstring>

#include "classlib/Graphics.h"
#include "classlib/SysUtils.h"

namespace imaging {

// Example: 2.3 truncates to 2 with a positive fraction, giving 3; -1.5 truncates to -1, whose
// fraction -0.5 is not positive, so -1 stays. The first test is negated so NaN, which fails every
// comparison, falls into it.
int PxCeil(double x)
{
    // Beyond the integers the result stays at the nearer end (NaN gives 0),
    // where a cast would be undefined.
    if (!(x > INT32_MIN - 1.0))
        return x < 0 ? INT32_MIN : 0;
    // Above INT32_MAX - 1 the ceiling can only be INT32_MAX, so the cast is skipped.
    if (x > INT32_MAX - 1.0)
        return INT32_MAX;
    const int t = static_cast<int>(x);
    return (x - t > 0) ? t + 1 : t;
}

// Example: -0.5 truncates to 0 with a negative fraction, giving -1; 3.7 truncates to 3 and stays.
int PxFloor(double x)
{
    if (!(x < INT32_MAX + 1.0))
        return x > 0 ? INT32_MAX : 0;
    if (x < INT32_MIN + 1.0)
        return INT32_MIN;
    const int t = static_cast<int>(x);
    return (x - t < 0) ? t - 1 : t;
}

double PxMinFloat(double a, double b) { return a <= b ? a : b; }
double PxMaxFloat(double a, double b) { return b > a ? b : a; }
int PxMaxInt(int a, int b) { return a < b ? b : a; }
int PxMinInt(int a, int b) { return b < a ? b : a; }

// With low above high, the result is low when v <= low and high otherwise: low 10, high 5 gives 10
// for v 7 and 5 for v 12.
int PxClampInt(int v, int low, int high)
{
    if (v <= low)
        return low;
    if (v < high)
        return v;
    return high;
}

int PxClampByte(int v)
{
    if (v < 0)
        return 0;
    if (v > 255)
        return 255;
    return v;
}

void PxSwapInt(int& a, int& b)
{
    int t = a;
    a = b;
    b = t;
}

void PxSwapBytes(uint8_t& a, uint8_t& b)
{
    uint8_t t = a;
    a = b;
    b = t;
}

void PxNormalizeRect(int& x1, int& y1, int& x2, int& y2)
{
    if (x2 < x1)
        PxSwapInt(x1, x2);
    if (y2 < y1)
        PxSwapInt(y1, y2);
}

void PxPointOffset(const TPxIntPoint& p, const TPxIntPoint& offset, TPxIntPoint& q)
{
    q.x = p.x + offset.x;
    q.y = p.y + offset.y;
}

void PxPointDiff(const TPxIntPoint& a, const TPxIntPoint& b, TPxIntPoint& q)
{
    q.x = a.x - b.x;
    q.y = a.y - b.y;
}

TPxRGB PxMakeRGB(uint8_t r, uint8_t g, uint8_t b)
{
    TPxRGB c;
    c.r = r;
    c.g = g;
    c.b = b;
    return c;
}

TPxCMYK PxMakeCMYK(uint8_t c, uint8_t m, uint8_t y, uint8_t k)
{
    TPxCMYK v;
    v.c = c;
    v.m = m;
    v.y = y;
    v.k = k;
    return v;
}

bool PxSameRGB(const TPxRGB& a, const TPxRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Red lands in the low byte: (1, 2, 3) gives 0x030201.
int32_t PxRGBToColor(const TPxRGB& c)
{
    return static_cast<int32_t>(c.r | (c.g << 8) | (c.b << 16));
}

TPxRGB PxColorToRGB(int32_t color)
{
    const uint32_t c = static_cast<uint32_t>(classlib::ColorToRGB(color));
    return PxMakeRGB(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
}

// Reorders from the TColor layout, red low, to 0xAARRGGBB: red 0x0000FF with alpha 255 gives
// 0xFFFF0000.
uint32_t PxColorToARGB(int32_t color, uint8_t alpha)
{
    const uint32_t c = static_cast<uint32_t>(classlib::ColorToRGB(color));
    const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return b | (g << 8) | (r << 16) | (static_cast<uint32_t>(alpha) << 24);
}

int PxRGB2Gray(const TPxRGB& c)
{
    return (c.r * PxGrayWeightR + c.g * PxGrayWeightG + c.b * PxGrayWeightB) / 100;
}

// Example: pure blue (0, 0, 255) has max 1, min 0, lightness 0.5, saturation 1 / (2 - 1) = 1 and h
// = 0 / 1 + 4, so hue 4 / 6 ≈ 0.667. Grey returns early because d would be 0, and the red branch
// is tested first, so ties with red take its formula.
void PxRGB2HSL(const TPxRGB& c, double& hue, double& saturation, double& lightness)
{
    const double r = c.r / 255.0;
    const double g = c.g / 255.0;
    const double b = c.b / 255.0;
    const double mx = PxMaxFloat(PxMaxFloat(b, g), r);
    const double mn = PxMinFloat(PxMinFloat(b, g), r);
    lightness = (mx + mn) / 2;
    if (mx == mn) {
        saturation = 0;
        hue = 0;
        return;
    }
    const double d = mx - mn;
    saturation = (lightness >= 0.5) ? d / (2 - mx - mn) : d / (mx + mn);
    double h;
    if (mx == r)
        h = (g - b) / d;
    else if (mx != g)
        h = (r - g) / d + 4;
    else
        h = (b - r) / d + 2;
    hue = h / 6;
    if (hue < 0)
        hue += 1;
}

// Hue is wrapped by one period only, which covers the ±1/3 offsets PxHSL2RGB adds; over sixths of
// the circle the result rises from p to q, holds q, falls back and holds p.
double PxHueToChannel(double hue, double q, double p)
{
    if (hue < 0)
        hue += 1;
    else if (hue > 1)
        hue -= 1;
    if (6 * hue < 1)
        return p + (q - p) * 6 * hue;
    if (2 * hue < 1)
        return q;
    if (3 * hue < 2)
        return p + (q - p) * (2.0 / 3.0 - hue) * 6;
    return p;
}

namespace {

// Rounds to the nearest of 0..255, and the clamp absorbs results just outside 0..1.
uint8_t ChannelToByte(double x) { return static_cast<uint8_t>(PxClampByte(static_cast<int>(classlib::Round(x * 255)))); }

}  // namespace

void PxHSL2RGB(double hue, double saturation, double lightness, TPxRGB& c)
{
    if (hue < 0)
        hue += 1;
    else if (hue > 1)
        hue -= 1;
    saturation = saturation < 0 ? 0 : (saturation > 1 ? 1 : saturation);
    lightness = lightness < 0 ? 0 : (lightness > 1 ? 1 : lightness);
    double r, g, b;
    if (saturation == 0) {
        r = g = b = lightness;
    } else {
        // Example: lightness 0.5 and saturation 1 give q = 1 and p = 0; hue 0 then yields red 1
        // (hue 1/3 is on the q plateau), green 0 and blue 0 (hue -1/3 wraps to 2/3), so (255, 0,
        // 0).
        const double q = (lightness > 0.5) ? saturation + lightness - saturation * lightness
                                           : lightness * (saturation + 1);
        const double p = 2 * lightness - q;
        r = PxHueToChannel(hue + 1.0 / 3.0, q, p);
        g = PxHueToChannel(hue, q, p);
        b = PxHueToChannel(hue - 1.0 / 3.0, q, p);
    }
    c.r = ChannelToByte(r);
    c.g = ChannelToByte(g);
    c.b = ChannelToByte(b);
}

uint8_t PxGetBit(const void* row, int i)
{
    return static_cast<const uint8_t*>(row)[i >> 3] & PxBitMask[i & 7];
}

void PxSetBit(void* row, int i, bool value)
{
    uint8_t& byte = static_cast<uint8_t*>(row)[i >> 3];
    if (value)
        byte |= PxBitMask[i & 7];
    else
        byte &= static_cast<uint8_t>(~PxBitMask[i & 7]);
}

void PxCopyBits(void* Dest, const void* Source, int DestBitOffset, int SourceBytes, int BitCount,
                int SourceBitOffset)
{
    // Works bit by bit with 64-bit indices so an offset plus the count cannot overflow int; Dest
    // must hold bit DestBitOffset + BitCount - 1.
    if (BitCount < 1 || DestBitOffset < 0 || SourceBitOffset < 0 || !Dest || !Source)
        return;
    auto* d = static_cast<uint8_t*>(Dest);
    const auto* s = static_cast<const uint8_t*>(Source);
    for (int i = 0; i < BitCount; ++i) {
        const int64_t si = static_cast<int64_t>(SourceBitOffset) + i;
        const int64_t di = static_cast<int64_t>(DestBitOffset) + i;
        const int64_t sb = si >> 3;
        const bool bit = sb < SourceBytes && (s[sb] & PxBitMask[si & 7]) != 0;
        if (bit)
            d[di >> 3] |= PxBitMask[di & 7];
        else
            d[di >> 3] &= static_cast<uint8_t>(~PxBitMask[di & 7]);
    }
}

void PxSwapRBTriples(void* p, int n)
{
    uint8_t* q = static_cast<uint8_t*>(p);
    for (int i = 0; i < n; ++i, q += 3) {
        uint8_t t = q[0];
        q[0] = q[2];
        q[2] = t;
    }
}

void PxCopySwapRB(void* dest, const void* source, int n)
{
    if (n < 1)
        return;
    // memmove lets dest and source overlap.
    std::memmove(dest, source, static_cast<size_t>(n) * 3);
    PxSwapRBTriples(dest, n);
}

void PxSwapRB48(void* p, int n)
{
    uint8_t* q = static_cast<uint8_t*>(p);
    for (int i = 0; i < n; ++i, q += 6) {
        // Words are moved through memcpy, so pixels need no 2-byte alignment.
        uint16_t w0, w2;
        std::memcpy(&w0, q, 2);
        std::memcpy(&w2, q + 4, 2);
        std::memcpy(q, &w2, 2);
        std::memcpy(q + 4, &w0, 2);
    }
}

void PxSwapRBPalette(TPxRGB* palette, int count)
{
    for (int i = 0; i < count; ++i)
        PxSwapBytes(palette[i].r, palette[i].b);
}

}  // namespace imaging
