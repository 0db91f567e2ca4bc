#include <algorithm>
#include <utility>
#include "classlib/Metafile.h"
#include "classlib/ByteOrder.h"
#include "classlib/MetafileBitmaps.h"
#include "classlib/MetafileBrushOrigins.h"
#include "classlib/MetafileConvert.h"
#include "classlib/MetafileCost.h"
#include "classlib/MetafileCounts.h"
#include "classlib/MetafileRecords.h"
#include "classlib/MetafileRefusal.h"
#include "classlib/Streams.h"
#include "classlib/WinHandles.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace classlib {

namespace {

[[noreturn]] void InvalidMetafile() { throw EMetafileRefused(TMetafileRefusal::Damaged); }

// Raises the refusal Why, if any.
void Refuse(TMetafileRefusal Why)
{
    if (Why != TMetafileRefusal::None) throw EMetafileRefused(Why);
}


constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kMetaHeaderSize = 18;
constexpr size_t kEnhHeaderMin = 88;
constexpr int kHiMetricPerInch = 2540;

// The screen's logical pixels per inch.
void ScreenPixelsPerInch(int& x, int& y)
{
    TScreenDC dc;
    x = dc.Get() ? ::GetDeviceCaps(dc.Get(), LOGPIXELSX) : 96;
    y = dc.Get() ? ::GetDeviceCaps(dc.Get(), LOGPIXELSY) : 96;
    if (x <= 0) x = 96;
    if (y <= 0) y = 96;
}

void ReadExactly(TStream* Stream, void* Buffer, int64_t Count)
{
    if (Stream->Read(Buffer, Count) != Count) InvalidMetafile();
}

// Raises the refusal Stopped once Stopped (when given) answers true.
void LookAtStop(const TMetafileStop& Stopped)
{
    if (Stopped && Stopped()) throw EMetafileRefused(TMetafileRefusal::Stopped);
}

// Reads the bytes it is given (borrowed; they outlive the stream).
class TBytesReader : public TCustomMemoryStream {
public:
    explicit TBytesReader(const std::vector<uint8_t>& Bytes)
    {
        SetPointer(const_cast<uint8_t*>(Bytes.data()), static_cast<int64_t>(Bytes.size()));
    }
};

// The sizes a placeable WMF's box (units per inch Inch) or an EMF's frame
// (0.01 mm) gives in pixels at the screen's resolution.
void BoxPixels(int BoxW, int BoxH, int Inch, int& Width, int& Height)
{
    int ppiX, ppiY;
    ScreenPixelsPerInch(ppiX, ppiY);
    Width = ::MulDiv(BoxW, ppiX, Inch);
    Height = ::MulDiv(BoxH, ppiY, Inch);
}


}  // namespace

const TGraphicClass TMetafile::Class{L"TMetafile", []() -> TGraphic* { return new TMetafile; }};

TMetafile::TMetafile() = default;

TMetafile::~TMetafile()
{
    if (handle_) ::DeleteEnhMetaFile(handle_);
}

void TMetafile::Reset(HENHMETAFILE Handle, int MMWidth, int MMHeight, int Width, int Height, int Inch,
                      bool Enhanced, std::shared_ptr<const TRecords> Records, int FitWidth, int FitHeight,
                      TMetafileHeldBytes HandleBytes)
{
    if (handle_ && handle_ != Handle) ::DeleteEnhMetaFile(handle_);
    if (handle_ != Handle || !Handle) {
        handleBytes_ = std::move(HandleBytes);
        kinds_ = -1;
    }
    handle_ = Handle;
    mmWidth_ = MMWidth;
    mmHeight_ = MMHeight;
    width_ = Width;
    height_ = Height;
    inch_ = Inch;
    enhanced_ = Enhanced;
    records_ = Handle ? std::move(Records) : nullptr;
    if (!records_) memory_.reset();
    fitWidth_ = FitWidth > 0 ? FitWidth : Width;
    fitHeight_ = FitHeight > 0 ? FitHeight : Height;
    Changed(this);
}

void TMetafile::Assign(const TPersistent* Source)
{
    if (!Source) {
        Reset(nullptr, 0, 0, 0, 0, 0, true);
        return;
    }
    if (auto* mf = dynamic_cast<const TMetafile*>(Source)) {
        if (mf == this) return;
        HENHMETAFILE copy = mf->handle_ ? ::CopyEnhMetaFileW(mf->handle_, nullptr) : nullptr;
        if (mf->handle_ && !copy) throw EOutOfMemory(L"Out of system resources");
        Reset(copy, mf->mmWidth_, mf->mmHeight_, mf->width_, mf->height_, mf->inch_, mf->enhanced_, mf->records_,
              mf->fitWidth_, mf->fitHeight_);
        if (records_) memory_ = mf->memory_;
        return;
    }
    TGraphic::Assign(Source);
}

void TMetafile::Swap(TMetafile& Other) noexcept
{
    std::swap(handle_, Other.handle_);
    std::swap(kinds_, Other.kinds_);
    std::swap(width_, Other.width_);
    std::swap(height_, Other.height_);
    std::swap(mmWidth_, Other.mmWidth_);
    std::swap(mmHeight_, Other.mmHeight_);
    std::swap(inch_, Other.inch_);
    std::swap(enhanced_, Other.enhanced_);
    std::swap(records_, Other.records_);
    std::swap(fitWidth_, Other.fitWidth_);
    std::swap(fitHeight_, Other.fitHeight_);
    std::swap(handleBytes_, Other.handleBytes_);
    std::swap(memory_, Other.memory_);
}

namespace {

int CALLBACK NoteRecordKind(HDC, HANDLETABLE*, const ENHMETARECORD* Record, int, LPARAM Data)
{
    int& kinds = *reinterpret_cast<int*>(Data);
    if (Record->iType == EMR_BEGINPATH) kinds |= 1;
    if (EmfRecordDrawsBitmap(reinterpret_cast<const uint8_t*>(Record), Record->nSize)) kinds |= 2;
    return kinds == 3 ? 0 : 1;
}

}  // namespace

int TMetafile::RecordKinds() const
{
    static_assert(kKindPaths == 1 && kKindBitmaps == 2, "NoteRecordKind's bits");
    if (!handle_) return 0;
    if (kinds_ < 0) {
        // No device: the records are handed over, none played.
        int kinds = 0;
        ::EnumEnhMetaFile(nullptr, handle_, NoteRecordKind, &kinds, nullptr);
        kinds_ = kinds;
    }
    return kinds_;
}

void TMetafile::SetWidth(int Value)
{
    int ppiX, ppiY;
    ScreenPixelsPerInch(ppiX, ppiY);
    width_ = Value;
    mmWidth_ = ::MulDiv(Value, kHiMetricPerInch, ppiX);
    Changed(this);
}

void TMetafile::SetHeight(int Value)
{
    int ppiX, ppiY;
    ScreenPixelsPerInch(ppiX, ppiY);
    height_ = Value;
    mmHeight_ = ::MulDiv(Value, kHiMetricPerInch, ppiY);
    Changed(this);
}

void TMetafile::SetMMWidth(int Value)
{
    int ppiX, ppiY;
    ScreenPixelsPerInch(ppiX, ppiY);
    mmWidth_ = Value;
    width_ = ::MulDiv(Value, ppiX, kHiMetricPerInch);
    Changed(this);
}

void TMetafile::SetMMHeight(int Value)
{
    int ppiX, ppiY;
    ScreenPixelsPerInch(ppiX, ppiY);
    mmHeight_ = Value;
    height_ = ::MulDiv(Value, ppiY, kHiMetricPerInch);
    Changed(this);
}

void TMetafile::SetInch(int Value)
{
    if (Value == inch_) return;
    inch_ = Value;
    Changed(this);
}

void TMetafile::SetEnhanced(bool Value)
{
    if (Value == enhanced_) return;
    enhanced_ = Value;
    Changed(this);
}

void TMetafile::SetHandle(HENHMETAFILE Value)
{
    if (Value == handle_) return;
    if (!Value) {
        Reset(nullptr, 0, 0, 0, 0, 0, true);
        return;
    }
    ENHMETAHEADER h{};
    if (::GetEnhMetaFileHeader(Value, sizeof(h), &h) < kEnhHeaderMin) throw EInvalidGraphic(L"Metafile is not valid");
    int ppiX, ppiY;
    ScreenPixelsPerInch(ppiX, ppiY);
    int mmW = h.rclFrame.right - h.rclFrame.left;
    int mmH = h.rclFrame.bottom - h.rclFrame.top;
    Reset(Value, mmW, mmH, ::MulDiv(mmW, ppiX, kHiMetricPerInch), ::MulDiv(mmH, ppiY, kHiMetricPerInch), 0, true);
}

HENHMETAFILE TMetafile::ReleaseHandle()
{
    HENHMETAFILE h = handle_;
    handle_ = nullptr;
    Reset(nullptr, 0, 0, 0, 0, 0, true);
    return h;
}

namespace {

// ---- playing within bounds: the system's rasteriser walks a shape and its
// pen outline whole, also where they fall outside the destination, so the
// time a record takes grows with its size in device pixels (a wide pen on a
// small shape under a stretched mapping takes minutes, an angle arc of a
// million pixels' radius minutes and then a fault). Each record that paints
// an area is measured with the mapping the player has set up at that
// moment, against the destination grown by kPlayMarginSides times its
// larger side on every side (the bounds): a record whose extent is wider or
// taller than the bounds, or whose pen or frame is wider than the margin,
// stops the drawing, and so does a masked block of more than
// kPlayMaskedAreaFactor times the destination's area (the player draws it
// through bitmaps of its whole size); one of a sound size lying wholly
// outside the bounds cannot paint the destination and is left out (a
// drawing may hide shapes far away); the rest is played. Text is measured
// by its font: a glyph larger than the destination's larger side (at least
// kPlayLeastGlyph) stops the drawing. Records whose painting stops at the
// surface whatever their coordinates (a pixel, a flood fill, the place of a
// text) are played as they are.
constexpr int64_t kPlayMarginSides = 2;
constexpr int64_t kPlayLeastMargin = 16384;
constexpr int64_t kPlayLeastGlyph = 256;
// A masked block is drawn through bitmaps of its destination's whole size:
// four times the destination's area at most, at least 1 M and at most 16 M
// pixels.
constexpr double kPlayMaskedAreaFactor = 4;
constexpr double kPlayLeastMaskedArea = 1 << 20;
constexpr double kPlayMostMaskedArea = 1 << 24;

struct TPlayBounds {
    int64_t Left, Top, Right, Bottom;  // device pixels
    int64_t MaxPen;                    // device pixels
    int64_t MaxGlyph;                  // device pixels
    double MaxMaskedArea;              // device pixels
    bool Refused = false;              // a record far larger than the picture
    bool Complex = false;              // filled shapes past the filler's budget
    // The destination, and the caller's answer to each bitmap's stretch
    // over its part of it (DrawBoundedUntil; may be empty).
    RECT Target{};
    const std::function<bool(uint64_t)>* Stretching = nullptr;
    bool OverBudget = false;  // the stretch's memory refused
};

// A logical length through the DC's mapping along the axis it stretches
// most.
int64_t DeviceLength(HDC Dc, int64_t Logical)
{
    if (Logical <= 0) return 0;
    const LONG w = static_cast<LONG>(std::min<int64_t>(Logical, 0x7FFFFFF));
    POINT pts[3] = {{0, 0}, {w, 0}, {0, w}};
    if (!::LPtoDP(Dc, pts, 3)) return INT64_MAX;
    auto length = [&](const POINT& P) {
        const double dx = double(P.x) - pts[0].x, dy = double(P.y) - pts[0].y;
        return static_cast<int64_t>(std::sqrt(dx * dx + dy * dy));
    };
    return std::max(length(pts[1]), length(pts[2]));
}

// The device width of the DC's current pen (under a mapping that stretches
// one axis the outline is widened before it is mapped).
int64_t DevicePenWidth(HDC Dc)
{
    HGDIOBJ pen = ::GetCurrentObject(Dc, OBJ_PEN);
    if (!pen) return 0;
    int64_t width = 0;
    const int size = ::GetObjectW(pen, 0, nullptr);
    if (size == static_cast<int>(sizeof(LOGPEN))) {
        LOGPEN lp{};
        if (::GetObjectW(pen, sizeof(lp), &lp) == static_cast<int>(sizeof(lp))) width = lp.lopnWidth.x;
    } else if (size >= static_cast<int>(sizeof(EXTLOGPEN) - sizeof(DWORD))) {
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + sizeof(DWORD));
        if (::GetObjectW(pen, size, buffer.data()) == size) {
            EXTLOGPEN elp;
            std::memcpy(&elp, buffer.data(), sizeof(elp) - sizeof(DWORD));
            width = (elp.elpPenStyle & PS_TYPE_MASK) == PS_GEOMETRIC ? elp.elpWidth : 0;
        }
    }
    return DeviceLength(Dc, width);
}

// The device size of the DC's current font: its height or width, the
// larger. The system renders each glyph whole before clipping it, in time
// and memory by its area.
int64_t DeviceFontSize(HDC Dc)
{
    HGDIOBJ font = ::GetCurrentObject(Dc, OBJ_FONT);
    LOGFONTW lf{};
    if (!font || ::GetObjectW(font, sizeof(lf), &lf) < static_cast<int>(offsetof(LOGFONTW, lfFaceName))) return 0;
    return DeviceLength(Dc, std::max(std::abs(int64_t{lf.lfHeight}), std::abs(int64_t{lf.lfWidth})));
}

// A logical box: left, top, right, bottom (a box of no points has left >
// right).
struct TBox {
    int64_t L = INT64_MAX, T = INT64_MAX, R = INT64_MIN, B = INT64_MIN;
    void Add(int64_t X, int64_t Y)
    {
        L = std::min(L, X);
        T = std::min(T, Y);
        R = std::max(R, X);
        B = std::max(B, Y);
    }
};

// A box in device pixels, not bound to the 32-bit range.
struct TDeviceBox {
    double L = 0, T = 0, R = 0, B = 0;
};

// The corners of Box through the DC's mapping (a rotation may turn any of
// them outermost), as the system maps them. Where a corner leaves the 32-bit
// range, the mapping is composed from its parts (world transform, window
// and viewport) and applied in floating point. False when no mapping can be
// had.
bool MapBox(HDC Dc, const TBox& Box, TDeviceBox& Out)
{
    auto fits = [](int64_t V) { return V >= INT32_MIN && V <= INT32_MAX; };
    const double xs[2] = {double(Box.L), double(Box.R)}, ys[2] = {double(Box.T), double(Box.B)};
    double px[4], py[4];
    bool mapped = false;
    if (fits(Box.L) && fits(Box.T) && fits(Box.R) && fits(Box.B)) {
        POINT pts[4] = {{LONG(Box.L), LONG(Box.T)}, {LONG(Box.R), LONG(Box.T)}, {LONG(Box.L), LONG(Box.B)},
                        {LONG(Box.R), LONG(Box.B)}};
        // Some systems give the nearest 32-bit value rather than fail.
        auto saturated = [](LONG V) { return V == INT32_MIN || V == INT32_MAX; };
        mapped = ::LPtoDP(Dc, pts, 4) != FALSE;
        for (int i = 0; i < 4 && mapped; ++i) {
            px[i] = pts[i].x;
            py[i] = pts[i].y;
            mapped = !saturated(pts[i].x) && !saturated(pts[i].y);
        }
    }
    if (!mapped) {
        XFORM world{1, 0, 0, 1, 0, 0};
        POINT windowOrg, viewportOrg;
        SIZE windowExt, viewportExt;
        if (::GetGraphicsMode(Dc) == GM_ADVANCED && !::GetWorldTransform(Dc, &world)) return false;
        if (!::GetWindowOrgEx(Dc, &windowOrg) || !::GetViewportOrgEx(Dc, &viewportOrg) ||
            !::GetWindowExtEx(Dc, &windowExt) || !::GetViewportExtEx(Dc, &viewportExt) || windowExt.cx == 0 ||
            windowExt.cy == 0)
            return false;
        const double sx = double(viewportExt.cx) / windowExt.cx, sy = double(viewportExt.cy) / windowExt.cy;
        for (int i = 0; i < 4; ++i) {
            const double x = xs[i & 1], y = ys[i >> 1];
            px[i] = (x * world.eM11 + y * world.eM21 + world.eDx - windowOrg.x) * sx + viewportOrg.x;
            py[i] = (x * world.eM12 + y * world.eM22 + world.eDy - windowOrg.y) * sy + viewportOrg.y;
        }
    }
    Out = {*std::min_element(px, px + 4), *std::min_element(py, py + 4), *std::max_element(px, px + 4),
           *std::max_element(py, py + 4)};
    return true;
}

// What playing a record would paint, for measuring.
struct TRecordExtent {
    TBox Box;              // the logical extent
    bool HasBox = false;   // the record paints an area
    bool UsesPen = false;  // its outline is drawn with the current pen
    bool UsesFont = false; // it draws glyphs of the current font
    int64_t Stroke = 0;    // the logical width of a frame it draws itself
};

// The logical extent of a record: the box of a rectangle shape, the centre
// and radius of an angle arc, the extremes of the points of a line or
// polygon (with the current position that lines, arcs and point lists
// drawn "to" start from), the destination of a bitmap, the vertices of a
// gradient, the rectangles of a region (not the bounds fields, which
// writers fill loosely). Path strokes use the pen alone: their points were
// measured as the path was built. The records were checked against their
// counts on loading.
TRecordExtent RecordExtent(HDC Dc, const ENHMETARECORD* Record)
{
    const auto* r = reinterpret_cast<const uint8_t*>(Record);
    const uint32_t size = Record->nSize;
    auto at = [&](uint32_t Offset) -> int64_t { return static_cast<int32_t>(GetLE32(r + Offset)); };
    auto count = [&](uint32_t Offset) -> uint64_t { return GetLE32(r + Offset); };
    TRecordExtent e;
    // Count points of Unit bytes from Offset (16-bit coordinates when Unit
    // is 4), every Stride bytes.
    auto points = [&](uint64_t Offset, uint64_t Count, uint32_t Unit, uint32_t Stride) {
        if (Count == 0 || Offset + (Count - 1) * Stride + Unit > size) return;
        e.HasBox = true;
        for (uint64_t i = 0; i < Count; ++i) {
            const uint8_t* p = r + Offset + i * Stride;
            if (Unit == 8)
                e.Box.Add(static_cast<int32_t>(GetLE32(p)), static_cast<int32_t>(GetLE32(p + 4)));
            else
                e.Box.Add(static_cast<int16_t>(GetLE16(p)), static_cast<int16_t>(GetLE16(p + 2)));
        }
    };
    auto box = [&](int64_t L, int64_t T, int64_t R, int64_t B) {
        e.HasBox = true;
        e.Box.Add(L, T);
        e.Box.Add(R, B);
    };
    // The rectangles of region data at Offset (checked on loading).
    auto region = [&](uint32_t Offset) {
        if (Offset + 32 <= size) points(Offset + 32, count(Offset + 8) * 2, 8, 8);
    };
    bool fromCurrent = false;
    switch (Record->iType) {
    case EMR_ARCTO: fromCurrent = true; [[fallthrough]];
    case EMR_ELLIPSE: case EMR_RECTANGLE: case EMR_ROUNDRECT: case EMR_ARC: case EMR_CHORD: case EMR_PIE:
        box(at(8), at(12), at(16), at(20));
        e.UsesPen = true;
        break;
    case EMR_ANGLEARC: {
        // The arc, and the line from the current position to its start.
        const int64_t radius = count(16);
        box(at(8) - radius, at(12) - radius, at(8) + radius, at(12) + radius);
        e.UsesPen = fromCurrent = true;
        break;
    }
    case EMR_POLYBEZIERTO: case EMR_POLYLINETO: case EMR_POLYDRAW: fromCurrent = true; [[fallthrough]];
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE:
        points(28, count(24), 8, 8);
        e.UsesPen = true;
        break;
    case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16: case EMR_POLYDRAW16: fromCurrent = true; [[fallthrough]];
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16:
        points(28, count(24), 4, 4);
        e.UsesPen = true;
        break;
    case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON:
        points(32 + count(24) * 4, count(28), 8, 8);
        e.UsesPen = true;
        break;
    case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16:
        points(32 + count(24) * 4, count(28), 4, 4);
        e.UsesPen = true;
        break;
    case EMR_LINETO:
        box(at(8), at(12), at(8), at(12));
        e.UsesPen = fromCurrent = true;
        break;
    case EMR_STROKEPATH: case EMR_STROKEANDFILLPATH: case EMR_WIDENPATH: e.UsesPen = true; break;
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_MASKBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT:
        box(at(24), at(28), at(24) + at(32), at(28) + at(36));
        break;
    case EMR_STRETCHDIBITS: box(at(24), at(28), at(24) + at(72), at(28) + at(76)); break;
    case EMR_SETDIBITSTODEVICE: box(at(24), at(28), at(24) + at(40), at(28) + at(44)); break;
    case EMR_PLGBLT:
        // Three corners of the parallelogram; the fourth completes it.
        points(24, 3, 8, 8);
        if (e.HasBox) e.Box.Add(at(32) + at(40) - at(24), at(36) + at(44) - at(28));
        break;
    case EMR_GRADIENTFILL: points(36, count(24), 8, 16); break;
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW: case kEmrSmallTextOut:
        e.UsesFont = true;
        break;
    case EMR_FILLRGN: region(32); break;
    case EMR_FRAMERGN:
        region(40);
        e.Stroke = std::max(std::abs(at(32)), std::abs(at(36)));
        break;
    case EMR_INVERTRGN: case EMR_PAINTRGN: region(28); break;
    default: break;
    }
    POINT current;
    if (fromCurrent && e.HasBox && ::GetCurrentPositionEx(Dc, &current)) e.Box.Add(current.x, current.y);
    return e;
}

// A record left out still moves the current position as playing it would,
// so that a line drawn "to" from there starts where it would have: the last
// point of a line or point list, the end of an arc.
void MoveAsPlayed(HDC Dc, const ENHMETARECORD* Record)
{
    const auto* r = reinterpret_cast<const uint8_t*>(Record);
    auto at = [&](uint32_t Offset) -> double { return static_cast<int32_t>(GetLE32(r + Offset)); };
    auto last = [&](uint32_t Unit) -> std::pair<double, double> {
        const uint8_t* p = r + 28 + (uint64_t{GetLE32(r + 24)} - 1) * Unit;
        if (Unit == 8) return {static_cast<int32_t>(GetLE32(p)), static_cast<int32_t>(GetLE32(p + 4))};
        return {static_cast<int16_t>(GetLE16(p)), static_cast<int16_t>(GetLE16(p + 2))};
    };
    std::pair<double, double> end;
    switch (Record->iType) {
    case EMR_LINETO: end = {at(8), at(12)}; break;
    case EMR_POLYBEZIERTO: case EMR_POLYLINETO: case EMR_POLYDRAW:
        if (GetLE32(r + 24) == 0) return;
        end = last(8);
        break;
    case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16: case EMR_POLYDRAW16:
        if (GetLE32(r + 24) == 0) return;
        end = last(4);
        break;
    case EMR_ARCTO: {
        // Where the ellipse meets the ray from its centre to the end point.
        const double cx = (at(8) + at(16)) / 2, cy = (at(12) + at(20)) / 2;
        const double rx = std::abs(at(16) - at(8)) / 2, ry = std::abs(at(20) - at(12)) / 2;
        const double dx = at(32) - cx, dy = at(36) - cy;
        const double scale = std::hypot(rx > 0 ? dx / rx : 0, ry > 0 ? dy / ry : 0);
        end = scale > 0 ? std::pair{cx + dx / scale, cy + dy / scale} : std::pair{cx, cy};
        break;
    }
    case EMR_ANGLEARC: {
        float start, sweep;
        std::memcpy(&start, r + 20, 4);
        std::memcpy(&sweep, r + 24, 4);
        const double angle = (double(start) + double(sweep)) * 3.14159265358979323846 / 180;
        const double radius = GetLE32(r + 16);
        end = {at(8) + radius * std::cos(angle), at(12) - radius * std::sin(angle)};
        break;
    }
    default: return;
    }
    auto logical = [](double V) {
        return static_cast<int>(std::clamp(std::round(V), double(INT32_MIN), double(INT32_MAX)));
    };
    ::MoveToEx(Dc, logical(end.first), logical(end.second), nullptr);
}

int CALLBACK PlayBoundedRecord(HDC Dc, HANDLETABLE* Table, const ENHMETARECORD* Record, int Handles, LPARAM Data)
{
    auto& bounds = *reinterpret_cast<TPlayBounds*>(Data);
    const TRecordExtent e = RecordExtent(Dc, Record);
    bool refused = (e.UsesPen && DevicePenWidth(Dc) > bounds.MaxPen) ||
                   (e.Stroke > 0 && DeviceLength(Dc, e.Stroke) > bounds.MaxPen) ||
                   (e.UsesFont && DeviceFontSize(Dc) > bounds.MaxGlyph);
    TDeviceBox d;
    if (!refused && e.HasBox) {
        refused = !MapBox(Dc, e.Box, d) || !(d.R - d.L <= double(bounds.Right - bounds.Left)) ||
                  !(d.B - d.T <= double(bounds.Bottom - bounds.Top)) ||
                  (Record->iType == EMR_MASKBLT && (d.R - d.L) * (d.B - d.T) > bounds.MaxMaskedArea);
        if (!refused && (d.R < bounds.Left || d.L > bounds.Right || d.B < bounds.Top || d.T > bounds.Bottom)) {
            MoveAsPlayed(Dc, Record);
            return 1;
        }
    }
    if (refused) {
        bounds.Refused = true;
        return 0;
    }
    // The system stretches a bitmap over the part of the destination its box
    // covers, as this mapping gives it (not as the record's stated bounds
    // say), in memory the caller takes first.
    if (e.HasBox && bounds.Stretching && *bounds.Stretching &&
        EmfRecordDrawsBitmap(reinterpret_cast<const uint8_t*>(Record), Record->nSize)) {
        const RECT& t = bounds.Target;
        auto covered = [](double From, double To, LONG Low, LONG High) {
            const double a = std::clamp(std::floor(std::min(From, To) + 0.5), double(Low), double(High));
            const double b = std::clamp(std::floor(std::max(From, To) + 0.5) + 1, double(Low), double(High));
            return b > a ? uint64_t(b - a) : uint64_t{0};
        };
        const uint64_t pixels = covered(d.L, d.R, t.left, t.right) * covered(d.T, d.B, t.top, t.bottom);
        if (pixels > 0 && !(*bounds.Stretching)(pixels)) {
            bounds.OverBudget = true;
            return 0;
        }
    }
    ::PlayEnhMetaFileRecord(Dc, Table, Record, static_cast<UINT>(Handles));
    return 1;
}

// ---- watching a drawing: between records the caller's stop request is
// looked at; a path whose points all lie outside the bounds is left out
// whole (its segments may each be far wider than the bounds, which alone
// would stop the drawing), the current position moving as its records
// would move it; and what the filler costs (MetafileCost.h) is summed over
// the shapes filled, the drawing stopping once that passes the budget of
// the size drawn (MetafileFillBudget). The rest goes to PlayBoundedRecord.

struct TPlayWatch {
    TPlayBounds* Bounds = nullptr;
    RECT Target{};  // the destination, left <= right, top <= bottom
    uint64_t MostFillCost = 0;
    const std::function<bool()>* Stopped = nullptr;  // may be empty
    bool StopTaken = false;
    uint64_t FillCost = 0;
    // The metafile's records (a copy) and where each starts, in the order
    // the player hands them; empty when they could not be had.
    std::vector<uint8_t> Bits;
    std::vector<size_t> Offsets;
    size_t Index = 0;  // of the next record
    bool InPath = false;  // between the start and the end of a path
    // A path left out: its records up to PathEnd (the end of the bracket)
    // and the record that fills or strokes it.
    size_t PathEnd = 0, PathUser = 0;
};

// Records that only build a path's figures.
bool PathGeometry(DWORD Type)
{
    switch (Type) {
    case EMR_MOVETOEX: case EMR_LINETO: case EMR_ARCTO: case EMR_ANGLEARC: case EMR_ARC: case EMR_CHORD: case EMR_PIE:
    case EMR_ELLIPSE: case EMR_RECTANGLE: case EMR_ROUNDRECT: case EMR_POLYBEZIER: case EMR_POLYGON:
    case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO: case EMR_POLYPOLYLINE: case EMR_POLYPOLYGON:
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16: case EMR_POLYLINETO16:
    case EMR_POLYPOLYLINE16: case EMR_POLYPOLYGON16: case EMR_POLYDRAW: case EMR_POLYDRAW16: case EMR_CLOSEFIGURE:
        return true;
    default: return false;
    }
}

bool PathRecord(DWORD Type)
{
    switch (Type) {
    case EMR_BEGINPATH: case EMR_ENDPATH: case EMR_ABORTPATH: case EMR_CLOSEFIGURE: case EMR_FLATTENPATH:
    case EMR_WIDENPATH: case EMR_SELECTCLIPPATH: case EMR_FILLPATH: case EMR_STROKEPATH:
    case EMR_STROKEANDFILLPATH: case EMR_EOF:
        return true;
    default: return false;
    }
}

const ENHMETARECORD* WatchedRecord(const TPlayWatch& W, size_t Index)
{
    return reinterpret_cast<const ENHMETARECORD*>(W.Bits.data() + W.Offsets[Index]);
}

// At the path bracket that opens at record Begin: when it holds only figures,
// is filled or stroked, and all its points lie outside the bounds, the
// current position is moved to where the path leaves it and the bracket
// and its user are marked to be left out. Otherwise nothing changes.
void LeaveOutFarPath(HDC Dc, TPlayWatch& W, size_t Begin)
{
    size_t end = Begin + 1;
    while (end < W.Offsets.size() && PathGeometry(WatchedRecord(W, end)->iType)) ++end;
    if (end >= W.Offsets.size() || WatchedRecord(W, end)->iType != EMR_ENDPATH) return;
    size_t user = end + 1;
    while (user < W.Offsets.size() && !PathRecord(WatchedRecord(W, user)->iType)) ++user;
    if (user >= W.Offsets.size()) return;
    const DWORD use = WatchedRecord(W, user)->iType;
    if (use != EMR_FILLPATH && use != EMR_STROKEPATH && use != EMR_STROKEANDFILLPATH) return;
    // The figures' box, each record measured from where the ones before
    // leave the current position.
    POINT saved;
    if (!::GetCurrentPositionEx(Dc, &saved)) return;
    TBox box;
    for (size_t i = Begin + 1; i < end; ++i) {
        const ENHMETARECORD* r = WatchedRecord(W, i);
        if (r->iType == EMR_MOVETOEX) {
            const auto* p = reinterpret_cast<const uint8_t*>(r);
            const int32_t x = static_cast<int32_t>(GetLE32(p + 8)), y = static_cast<int32_t>(GetLE32(p + 12));
            box.Add(x, y);
            ::MoveToEx(Dc, x, y, nullptr);
            continue;
        }
        const TRecordExtent e = RecordExtent(Dc, r);
        if (e.HasBox) {
            box.Add(e.Box.L, e.Box.T);
            box.Add(e.Box.R, e.Box.B);
        }
        MoveAsPlayed(Dc, r);
    }
    const TPlayBounds& b = *W.Bounds;
    TDeviceBox d;
    if (box.L <= box.R && MapBox(Dc, box, d) && (d.R < b.Left || d.L > b.Right || d.B < b.Top || d.T > b.Bottom)) {
        W.PathEnd = end;
        W.PathUser = user;
        return;
    }
    ::MoveToEx(Dc, saved.x, saved.y, nullptr);
}

// The fill cost of figures of logical points (Figures: the count of points
// of each), through the DC's mapping; 0 when they lie wholly outside the
// bounds or cannot be mapped (the extent measure then decides).
uint64_t FillCost(HDC Dc, const TPlayBounds& Bounds, std::vector<POINT>& Points, const std::vector<size_t>& Figures)
{
    if (Points.empty() || Points.size() > size_t{INT32_MAX} || !::LPtoDP(Dc, Points.data(), int(Points.size())))
        return 0;
    int64_t top = INT64_MAX, bottom = INT64_MIN, left = INT64_MAX, right = INT64_MIN;
    for (const POINT& p : Points) {
        top = std::min<int64_t>(top, p.y);
        bottom = std::max<int64_t>(bottom, p.y);
        left = std::min<int64_t>(left, p.x);
        right = std::max<int64_t>(right, p.x);
    }
    if (right < Bounds.Left || left > Bounds.Right || bottom < Bounds.Top || top > Bounds.Bottom) return 0;
    TFillCost cost(std::max(top, Bounds.Top), std::min(bottom, Bounds.Bottom));
    std::vector<double> ys;
    size_t at = 0;
    for (size_t n : Figures) {
        if (n > Points.size() - at) break;
        ys.resize(n);
        for (size_t i = 0; i < n; ++i) ys[i] = Points[at + i].y;
        cost.AddFigure(ys.data(), n);
        at += n;
    }
    return cost.Cost();
}

// The device pixels of Target that the logical box Box covers through the
// DC's mapping (0 when it cannot be mapped: the extent measure decides).
uint64_t CoveredPixels(HDC Dc, const RECT& Target, const TBox& Box)
{
    TDeviceBox d;
    if (Box.L > Box.R || Box.T > Box.B || !MapBox(Dc, Box, d)) return 0;
    const double w = std::min<double>(d.R + 1, Target.right) - std::max<double>(d.L, Target.left);
    const double h = std::min<double>(d.B + 1, Target.bottom) - std::max<double>(d.T, Target.top);
    return w > 0 && h > 0 ? static_cast<uint64_t>(w * h) : 0;
}

// What painting the area of a record that fills one costs the filler
// (MetafileCost.h): the pixels of the destination its extent covers, by the
// work each takes. Shapes drawn only as outlines, lines and text are not
// counted; paths are counted where they are filled.
uint64_t RecordAreaCost(HDC Dc, const RECT& Target, const ENHMETARECORD* Record)
{
    uint64_t perPixel = kFillPixelCost;
    switch (Record->iType) {
    case EMR_RECTANGLE: case EMR_ROUNDRECT: case EMR_ELLIPSE: case EMR_CHORD: case EMR_PIE: case EMR_POLYGON:
    case EMR_POLYGON16: case EMR_POLYPOLYGON: case EMR_POLYPOLYGON16: case EMR_BITBLT: case EMR_STRETCHBLT:
    case EMR_MASKBLT: case EMR_PLGBLT: case EMR_STRETCHDIBITS: case EMR_SETDIBITSTODEVICE: case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: case EMR_FILLRGN: case EMR_PAINTRGN: case EMR_INVERTRGN:
        break;
    case EMR_GRADIENTFILL: perPixel = kGradientPixelCost; break;
    case EMR_FILLPATH: case EMR_STROKEANDFILLPATH: {
        const int n = ::GetPath(Dc, nullptr, nullptr, 0);
        if (n <= 0) return 0;
        std::vector<POINT> points(static_cast<size_t>(n));
        std::vector<BYTE> types(static_cast<size_t>(n));
        if (::GetPath(Dc, points.data(), types.data(), n) != n) return 0;
        TBox box;
        for (const POINT& p : points) box.Add(p.x, p.y);
        return CoveredPixels(Dc, Target, box) * perPixel;
    }
    default: return 0;
    }
    uint64_t pixels = 0;
    if (Record->iType == EMR_GRADIENTFILL) {
        // Each triangle or rectangle is filled on its own: vertices of 16
        // bytes (x, y first), then the shapes' vertex indices (checked on
        // loading).
        const auto* r = reinterpret_cast<const uint8_t*>(Record);
        const uint64_t vertices = GetLE32(r + 24), shapes = GetLE32(r + 28);
        const uint64_t corners = GetLE32(r + 32) == GRADIENT_FILL_TRIANGLE ? 3 : 2;
        const uint64_t indices = 36 + vertices * 16;
        if (indices + shapes * corners * 4 > Record->nSize) return 0;
        for (uint64_t i = 0; i < shapes; ++i) {
            TBox box;
            for (uint64_t c = 0; c < corners; ++c) {
                const uint64_t v = GetLE32(r + indices + 4 * (i * corners + c));
                if (v >= vertices) return 0;
                box.Add(static_cast<int32_t>(GetLE32(r + 36 + 16 * v)), static_cast<int32_t>(GetLE32(r + 40 + 16 * v)));
            }
            pixels += CoveredPixels(Dc, Target, box);
        }
    } else {
        const TRecordExtent e = RecordExtent(Dc, Record);
        if (!e.HasBox) return 0;
        pixels = CoveredPixels(Dc, Target, e.Box);
    }
    return pixels > UINT64_MAX / perPixel ? UINT64_MAX : pixels * perPixel;
}

// The fill cost of a record that fills a shape: a polygon or polygons of
// 32- or 16-bit points, or the current path filled or made the clipping
// (its curves measured by their control points, which bound the rows they
// cross). 0 for any other record.
uint64_t RecordFillCost(HDC Dc, const TPlayBounds& Bounds, const ENHMETARECORD* Record)
{
    const auto* r = reinterpret_cast<const uint8_t*>(Record);
    const uint64_t size = Record->nSize;
    std::vector<POINT> points;
    std::vector<size_t> figures;
    // Count points of Unit bytes from Offset (records checked on loading).
    auto read = [&](uint64_t Offset, uint64_t Count, uint32_t Unit) {
        if (Count > size || Offset + Count * Unit > size) return false;
        points.resize(static_cast<size_t>(Count));
        for (uint64_t i = 0; i < Count; ++i) {
            const uint8_t* p = r + Offset + i * Unit;
            points[i] = Unit == 8 ? POINT{static_cast<int32_t>(GetLE32(p)), static_cast<int32_t>(GetLE32(p + 4))}
                                  : POINT{static_cast<int16_t>(GetLE16(p)), static_cast<int16_t>(GetLE16(p + 2))};
        }
        return true;
    };
    auto polygons = [&](uint32_t Unit) {
        const uint64_t polys = GetLE32(r + 24);
        if (polys > size / 4 || !read(32 + polys * 4, GetLE32(r + 28), Unit)) return false;
        for (uint64_t i = 0; i < polys; ++i) figures.push_back(GetLE32(r + 32 + 4 * i));
        return true;
    };
    switch (Record->iType) {
    case EMR_POLYGON: case EMR_POLYGON16:
        if (size < 28 || !read(28, GetLE32(r + 24), Record->iType == EMR_POLYGON ? 8 : 4)) return 0;
        figures.push_back(points.size());
        break;
    case EMR_POLYPOLYGON: case EMR_POLYPOLYGON16:
        if (size < 32 || !polygons(Record->iType == EMR_POLYPOLYGON ? 8 : 4)) return 0;
        break;
    case EMR_FILLPATH: case EMR_STROKEANDFILLPATH: case EMR_SELECTCLIPPATH: {
        const int n = ::GetPath(Dc, nullptr, nullptr, 0);
        if (n <= 0) return 0;
        points.resize(static_cast<size_t>(n));
        std::vector<BYTE> types(static_cast<size_t>(n));
        if (::GetPath(Dc, points.data(), types.data(), n) != n) return 0;
        for (size_t i = 0; i < types.size(); ++i) {
            if ((types[i] & ~PT_CLOSEFIGURE) == PT_MOVETO || figures.empty())
                figures.push_back(0);
            ++figures.back();
        }
        break;
    }
    default: return 0;
    }
    return FillCost(Dc, Bounds, points, figures);
}

int CALLBACK PlayWatchedRecord(HDC Dc, HANDLETABLE* Table, const ENHMETARECORD* Record, int Handles, LPARAM Data)
{
    auto& w = *reinterpret_cast<TPlayWatch*>(Data);
    if (*w.Stopped && (*w.Stopped)()) {
        w.StopTaken = true;
        return 0;
    }
    // The copy is followed only while it agrees with what the player hands.
    const size_t index = w.Index++;
    if (index >= w.Offsets.size() || WatchedRecord(w, index)->iType != Record->iType) {
        w.Offsets.clear();
        w.PathEnd = w.PathUser = 0;
    }
    if (w.PathUser != 0) {
        if (index == w.PathUser) {
            w.PathEnd = w.PathUser = 0;
            return 1;
        }
        if (index <= w.PathEnd && (PathGeometry(Record->iType) || Record->iType == EMR_ENDPATH)) return 1;
    } else if (Record->iType == EMR_BEGINPATH && !w.Offsets.empty()) {
        LeaveOutFarPath(Dc, w, index);
        if (w.PathUser != 0) return 1;
    }
    // Shapes inside a path bracket only add to the path: its filling pays.
    if (Record->iType == EMR_BEGINPATH || Record->iType == EMR_ENDPATH || Record->iType == EMR_ABORTPATH)
        w.InPath = Record->iType == EMR_BEGINPATH;
    uint64_t cost = 0;
    if (!w.InPath) {
        const uint64_t edges = RecordFillCost(Dc, *w.Bounds, Record), area = RecordAreaCost(Dc, w.Target, Record);
        cost = UINT64_MAX - edges < area ? UINT64_MAX : edges + area;
    }
    w.FillCost = w.MostFillCost - w.FillCost < cost ? w.MostFillCost + 1 : w.FillCost + cost;
    if (w.FillCost > w.MostFillCost) {
        w.Bounds->Complex = true;
        return 0;
    }
    return PlayBoundedRecord(Dc, Table, Record, Handles, reinterpret_cast<LPARAM>(w.Bounds));
}

}  // namespace

void TMetafile::Draw(TCanvas* ACanvas, const RECT& R)
{
    DrawBounded(ACanvas, R);
}

bool TMetafile::DrawBounded(TCanvas* ACanvas, const RECT& R)
{
    return DrawBoundedUntil(ACanvas, R, {}) == TDrawOutcome::Whole;
}

TMetafile::TDrawOutcome TMetafile::DrawBoundedUntil(TCanvas* ACanvas, const RECT& R,
                                                    const std::function<bool()>& Stopped,
                                                    const std::function<bool(uint64_t Pixels)>& Stretching)
{
    if (!handle_ || !ACanvas) return TDrawOutcome::Whole;
    const int64_t w = std::abs(int64_t{R.right} - R.left), h = std::abs(int64_t{R.bottom} - R.top);
    if (!FitFor(static_cast<int>(std::min<int64_t>(w, INT32_MAX)), static_cast<int>(std::min<int64_t>(h, INT32_MAX)),
                Stopped))
        return TDrawOutcome::Stopped;
    const int64_t margin = std::max(kPlayLeastMargin, kPlayMarginSides * std::max(w, h));
    TPlayBounds bounds{std::min<int64_t>(R.left, R.right) - margin,
                       std::min<int64_t>(R.top, R.bottom) - margin,
                       std::max<int64_t>(R.left, R.right) + margin,
                       std::max<int64_t>(R.top, R.bottom) + margin,
                       margin,
                       std::max(kPlayLeastGlyph, std::max(w, h)),
                       std::clamp(kPlayMaskedAreaFactor * double(w) * double(h), kPlayLeastMaskedArea,
                                  kPlayMostMaskedArea)};
    TPlayWatch watch;
    watch.Bounds = &bounds;
    watch.Target = {std::min(R.left, R.right), std::min(R.top, R.bottom), std::max(R.left, R.right),
                    std::max(R.top, R.bottom)};
    bounds.Target = watch.Target;
    bounds.Stretching = &Stretching;
    watch.MostFillCost = MetafileFillBudget(uint64_t(w) * uint64_t(h));
    watch.Stopped = &Stopped;
    // The records in the order the player hands them, for looking ahead
    // from a path's start; without them each record is measured alone.
    // Without a path there is nothing to look ahead for.
    const UINT bytes = HoldsPaths() ? ::GetEnhMetaFileBits(handle_, 0, nullptr) : 0;
    watch.Bits.resize(bytes);
    if (bytes != 0 && ::GetEnhMetaFileBits(handle_, bytes, watch.Bits.data()) == bytes) {
        for (size_t at = 0; at + 8 <= watch.Bits.size();) {
            const uint32_t size = GetLE32(watch.Bits.data() + at + 4);
            if (size < 8 || size > watch.Bits.size() - at) {
                watch.Offsets.clear();
                break;
            }
            watch.Offsets.push_back(at);
            at += size;
        }
    }
    ::EnumEnhMetaFile(ACanvas->GetHandle(), handle_, PlayWatchedRecord, &watch, &R);
    if (watch.StopTaken) return TDrawOutcome::Stopped;
    if (bounds.OverBudget) return TDrawOutcome::OverBudget;
    if (bounds.Complex) return TDrawOutcome::TooComplex;
    return bounds.Refused ? TDrawOutcome::TooLarge : TDrawOutcome::Whole;
}

void TMetafile::LoadFromStream(TStream* Stream) { Load(Stream, false, {}); }

void TMetafile::LoadFromStreamFor(TStream* Stream, const TLoadOptions& Options) { Load(Stream, false, Options); }

TMetafile::TSize TMetafile::ReadSizeFromStream(TStream* Stream, std::shared_ptr<const TMetafileMemory> Memory)
{
    TLoadOptions options;
    options.Memory = std::move(Memory);
    return ReadSizeFromStreamFor(Stream, options);
}

TMetafile::TSize TMetafile::ReadSizeFromStreamFor(TStream* Stream, const TLoadOptions& Options)
{
    TMetafile m;
    m.Load(Stream, true, Options);
    return {m.width_, m.height_, m.mmWidth_, m.mmHeight_, m.enhanced_};
}

bool TMetafile::ReadHeaderSize(TStream* Stream, TSize& Size)
{
    const int64_t start = Stream->GetPosition();
    uint8_t h[kEnhHeaderMin] = {};
    const int64_t got = Stream->Read(h, kEnhHeaderMin);
    Stream->SetPosition(start);
    auto i16 = [&](size_t At) { return static_cast<int>(static_cast<int16_t>(GetLE16(h + At))); };
    auto i32 = [&](size_t At) { return static_cast<int32_t>(GetLE32(h + At)); };
    if (got >= static_cast<int64_t>(kPlaceableSize) && GetLE32(h) == kPlaceableKey) {
        const int boxW = std::abs(i16(10) - i16(6)), boxH = std::abs(i16(12) - i16(8)), inch = GetLE16(h + 14);
        if (inch == 0 || boxW == 0 || boxH == 0) return false;
        Size.Enhanced = false;
        Size.MMWidth = ::MulDiv(boxW, kHiMetricPerInch, inch);
        Size.MMHeight = ::MulDiv(boxH, kHiMetricPerInch, inch);
        BoxPixels(boxW, boxH, inch, Size.Width, Size.Height);
        return true;
    }
    if (got < static_cast<int64_t>(kEnhHeaderMin) || GetLE32(h) != EMR_HEADER || GetLE32(h + 40) != ENHMETA_SIGNATURE)
        return false;
    Size.Enhanced = true;
    Size.MMWidth = i32(32) - i32(24);
    Size.MMHeight = i32(36) - i32(28);
    BoxPixels(Size.MMWidth, Size.MMHeight, kHiMetricPerInch, Size.Width, Size.Height);
    return true;
}

bool TMetafile::FitFor(int Width, int Height, const TMetafileStop& Stopped)
{
    if (!records_ || (Width <= fitWidth_ && Height <= fitHeight_)) return true;
    const std::shared_ptr<const TRecords> records = records_;
    TBytesReader bytes(records->Bytes);
    TMetafile again;
    try {
        // Taken from the memory of the load that kept the records: a refusal
        // keeps the bitmaps fitted for the smaller size.
        again.Load(&bytes, false, {std::max(Width, fitWidth_), std::max(Height, fitHeight_), Stopped, memory_});
    } catch (const EMetafileRefused& e) {
        // Bitmaps that fit a smaller size still draw.
        return e.Reason != TMetafileRefusal::Stopped;
    } catch (const EInvalidGraphic&) {
        return true;
    }
    // The picture stays what it was: no change is told.
    std::swap(handle_, again.handle_);
    std::swap(handleBytes_, again.handleBytes_);
    fitWidth_ = again.fitWidth_;
    fitHeight_ = again.fitHeight_;
    return true;
}

void TMetafile::Load(TStream* Stream, bool SizeOnly, const TLoadOptions& Options)
{
    int64_t start = Stream->GetPosition();
    int64_t available = Stream->GetSize() - start;
    uint8_t key[4];
    if (available < 4) InvalidMetafile();
    ReadExactly(Stream, key, 4);
    Stream->SetPosition(start);
    if (GetLE32(key) == kPlaceableKey)
        ReadWMF(Stream, available, SizeOnly, Options);
    else
        ReadEMF(Stream, available, SizeOnly, Options);
}

void TMetafile::ReadWMF(TStream* Stream, int64_t Available, bool SizeOnly, const TLoadOptions& Options)
{
    const int64_t start = Stream->GetPosition();
    if (Available < static_cast<int64_t>(kPlaceableSize + kMetaHeaderSize)) InvalidMetafile();
    uint8_t placeable[kPlaceableSize];
    ReadExactly(Stream, placeable, kPlaceableSize);
    auto i16 = [&](size_t at) { return static_cast<int>(static_cast<int16_t>(GetLE16(placeable + at))); };
    int boxW = std::abs(i16(10) - i16(6));
    int boxH = std::abs(i16(12) - i16(8));
    int inch = GetLE16(placeable + 14);
    // A zero unit or an empty box gives no size (and would divide by zero).
    if (inch == 0 || boxW == 0 || boxH == 0) InvalidMetafile();

    uint8_t header[kMetaHeaderSize];
    ReadExactly(Stream, header, kMetaHeaderSize);
    uint16_t type = GetLE16(header), headerWords = GetLE16(header + 2);
    uint64_t bytes = static_cast<uint64_t>(GetLE32(header + 6)) * 2;
    if ((type != 1 && type != 2) || headerWords != kMetaHeaderSize / 2 || bytes < kMetaHeaderSize) InvalidMetafile();
    // Some writers count the placeable header in the size as well: their
    // records end with the end record at the end of the data, short of the
    // size. Whenever the size passes the data, the records are read up to
    // their end record within the data there is.
    const uint64_t data = static_cast<uint64_t>(Available) - kPlaceableSize;
    const bool sizeOver = bytes > data;
    if (sizeOver) bytes = data;
    // What the load makes is taken from the caller's memory before it is
    // made (MetafileMemory.h).
    TMetafileLoadMemory memory(Options.Memory);
    if (!memory.Take(bytes)) Refuse(TMetafileRefusal::OverBudget);
    std::vector<uint8_t> bits(static_cast<size_t>(bytes));
    std::memcpy(bits.data(), header, kMetaHeaderSize);
    ReadExactly(Stream, bits.data() + kMetaHeaderSize, static_cast<int64_t>(bytes - kMetaHeaderSize));

    // Every record must lie inside the metafile, be no larger than the
    // header's largest record (when the header gives one) and be sound (see
    // TWmfRecordCheck), before the system converts any of them. The end
    // record, of no parameters, ends the records: only zero padding may
    // follow it within the size the header declares. A record that swallows
    // its neighbours or an end record with records behind it makes a
    // different picture from the one recorded. Records that fill the
    // declared size without an end record play as before; records that
    // reach the end of the data without one when the size passes it are cut
    // short.
    const uint16_t objects = GetLE16(header + 10);
    const uint64_t largest = static_cast<uint64_t>(GetLE32(header + 12)) * 2;
    int pixelsW, pixelsH;
    BoxPixels(boxW, boxH, inch, pixelsW, pixelsH);
    // Bitmaps are fitted for the size drawn; the budget they share is the
    // larger picture's, so that no smaller drawing refuses what a larger
    // one draws.
    const int drawW = Options.DrawWidth > 0 ? Options.DrawWidth : pixelsW;
    const int drawH = Options.DrawHeight > 0 ? Options.DrawHeight : pixelsH;
    TWmfRecordCheck check(objects, std::max(boxW, boxH), MetafilePicturePixels(pixelsW, pixelsH));
    TMetafileCountCheck counts(objects);
    TMetafileBitmapBudget budget(
        std::max(MetafilePicturePixels(pixelsW, pixelsH), MetafilePicturePixels(drawW, drawH)), &memory);
    // Bitmaps are charged as they are rewritten below.
    size_t at = kMetaHeaderSize;
    bool sawEnd = false;
    while (at < bits.size()) {
        LookAtStop(Options.Stopped);
        if (bits.size() - at < 6) InvalidMetafile();
        uint64_t size = static_cast<uint64_t>(GetLE32(bits.data() + at)) * 2;
        if (size < 6 || size > bits.size() - at || (largest != 0 && size > largest)) InvalidMetafile();
        if (GetLE16(bits.data() + at + 4) == 0) {  // META_EOF
            if (size != 6 || std::any_of(bits.begin() + static_cast<std::ptrdiff_t>(at + 6), bits.end(),
                                         [](uint8_t b) { return b != 0; }))
                InvalidMetafile();
            sawEnd = true;
            at += 6;
            break;
        }
        if (!check.Sound(bits.data() + at, size)) InvalidMetafile();
        Refuse(counts.Wmf(bits.data() + at, size));
        // Monochrome ones are rewritten, and charged, with the others.
        if (WmfHoldsDeviceBitmap(bits.data() + at, size)) Refuse(TMetafileRefusal::Unsupported);
        at += static_cast<size_t>(size);
    }
    if (sizeOver) {
        if (!sawEnd) InvalidMetafile();
        // The metafile is its records up to the end record, and says so.
        bits.resize(at);
        PutLE32(bits.data() + 6, static_cast<uint32_t>(at / 2));
        Stream->SetPosition(start + static_cast<int64_t>(kPlaceableSize + at));
    }

    int mmW = ::MulDiv(boxW, kHiMetricPerInch, inch);
    int mmH = ::MulDiv(boxH, kHiMetricPerInch, inch);
    // The converter breaks on bitmaps it should draw: they become rows of
    // 24 bits, each no larger than the area it is drawn into, and those of
    // the block records bypass it.
    const TWmfPicture picture{drawW, drawH, boxW, boxH};
    if (SizeOnly) {
        Refuse(ConvertWmf(std::move(bits), picture, budget, nullptr, mmW, mmH, true, Options.Stopped).Why);
        Reset(nullptr, mmW, mmH, pixelsW, pixelsH, inch, false);
        return;
    }
    // The file's bytes, for fitting the bitmaps anew: only a drawing that
    // carries bitmaps may have them made smaller than they are.
    const uint64_t recordBytes = kPlaceableSize + bits.size();
    std::shared_ptr<TRecords> records;
    if (WmfCarriesBitmaps(bits.data(), bits.size())) {
        if (!memory.Take(recordBytes)) Refuse(TMetafileRefusal::OverBudget);
        records = std::make_shared<TRecords>();
        records->Bytes.reserve(static_cast<size_t>(recordBytes));
        records->Bytes.assign(placeable, placeable + kPlaceableSize);
        records->Bytes.insert(records->Bytes.end(), bits.begin(), bits.end());
    }
    // The conversion gives back what the bytes it is given hold once it
    // frees them.
    TMetafileHeldBytes bitsHeld = memory.Keep(bits.size());
    TScreenDC dc;
    TWmfConversion converted =
        ConvertWmf(std::move(bits), picture, budget, dc.Get(), mmW, mmH, true, Options.Stopped, &bitsHeld);
    if (converted.Handle && converted.Why != TMetafileRefusal::None) ::DeleteEnhMetaFile(converted.Handle);
    Refuse(converted.Why);
    if (!converted.Handle) InvalidMetafile();
    if (records && converted.Reduced)
        records->Held = memory.Keep(recordBytes);
    else
        records.reset();
    Reset(converted.Handle, mmW, mmH, pixelsW, pixelsH, inch, false, std::move(records), drawW, drawH,
          std::move(converted.HandleBytes));
    if (records_) memory_ = Options.Memory;
}

namespace {

// The facts of an enhanced metafile's header a load goes by, checked.
struct TEmfHeader {
    uint8_t Bytes[kEnhHeaderMin];
    uint32_t Size = 0;     // the metafile's bytes, the header's included
    uint32_t Handles = 0;  // entries of its object table (CheckEmfTables)
    int MmW = 0, MmH = 0;  // its frame, in 0.01 mm
};

// Reads the header at the stream's position (Available bytes from there)
// and checks its type and signature, and its size: inside the data and a
// whole number of words.
TEmfHeader ReadEmfHeader(TStream* Stream, int64_t Available)
{
    TEmfHeader h;
    if (Available < static_cast<int64_t>(kEnhHeaderMin)) InvalidMetafile();
    ReadExactly(Stream, h.Bytes, kEnhHeaderMin);
    const uint32_t type = GetLE32(h.Bytes), headerSize = GetLE32(h.Bytes + 4);
    const uint32_t signature = GetLE32(h.Bytes + 40);
    h.Size = GetLE32(h.Bytes + 48);
    if (type != EMR_HEADER || signature != ENHMETA_SIGNATURE) InvalidMetafile();
    if (headerSize < kEnhHeaderMin || headerSize > h.Size || h.Size > Available || (h.Size & 3) != 0)
        InvalidMetafile();
    auto frame = [&](size_t At) { return static_cast<int32_t>(GetLE32(h.Bytes + At)); };
    h.MmW = frame(32) - frame(24);
    h.MmH = frame(36) - frame(28);
    return h;
}

// The object table and the reference device of Header: each object of the
// table it declares is made by a record of 8 bytes or more, and the player
// scales by the reference device's pixels and millimetres: both positive,
// at 0.1 to 1000 pixels a millimetre (screens and printers lie well
// inside). Sets Header's Handles.
void CheckEmfTables(TEmfHeader& Header)
{
    Header.Handles = GetLE16(Header.Bytes + 56);
    if (Header.Handles == 0 || Header.Handles > Header.Size / 8 + 1) InvalidMetafile();
    for (size_t field = 72; field < 80; field += 4) {
        const int64_t pixels = static_cast<int32_t>(GetLE32(Header.Bytes + field));
        const int64_t mm = static_cast<int32_t>(GetLE32(Header.Bytes + field + 8));
        if (pixels <= 0 || mm <= 0 || pixels > mm * 1000 || mm > pixels * 10) InvalidMetafile();
    }
}

// The picture Header's records are drawn into at DrawW x DrawH: the records'
// bounds are in pixels of the reference device.
TEmfPicture EmfPictureAt(const TEmfHeader& Header, int DrawW, int DrawH)
{
    auto perDevice = [&](int Pixels, int Mm, size_t DeviceField) {
        const double device = double(static_cast<int32_t>(GetLE32(Header.Bytes + DeviceField)));
        const double deviceMM = double(static_cast<int32_t>(GetLE32(Header.Bytes + DeviceField + 8)));
        return Mm > 0 ? double(Pixels) * 100.0 * deviceMM / (double(Mm) * device) : 0.0;
    };
    return TEmfPicture{DrawW, DrawH, perDevice(DrawW, Header.MmW, 72), perDevice(DrawH, Header.MmH, 76)};
}

// The stretch mode in force as the records go by, saved and restored with
// the device context: a bitmap made smaller keeps what that mode keeps.
class TStretchModes {
public:
    void Follow(const uint8_t* R)
    {
        switch (GetLE32(R)) {
        case EMR_SETSTRETCHBLTMODE: mode_ = static_cast<int>(GetLE32(R + 8)); break;
        case EMR_SAVEDC: saved_.push_back(mode_); break;
        case EMR_RESTOREDC: {
            const int64_t back = static_cast<int32_t>(GetLE32(R + 8));
            if (back < 0 && -back <= static_cast<int64_t>(saved_.size())) {
                mode_ = saved_[saved_.size() - static_cast<size_t>(-back)];
                saved_.resize(saved_.size() - static_cast<size_t>(-back));
            }
            break;
        }
        default: break;
        }
    }
    int Current() const { return mode_; }

private:
    int mode_ = BLACKONWHITE;
    std::vector<int> saved_;
};

// The records of an enhanced metafile as they reach the player: its bitmaps
// fitted to their areas (their holder first, so that what it holds goes
// back after they are freed).
struct TPlayedEmf {
    TMetafileHeldBytes Held;
    std::vector<uint8_t> Bytes;
    bool Reduced = false;  // a bitmap was made smaller
};

// Walks the records of Bits (the whole metafile, its header checked): each
// must lie inside it and be sound (EmfRecordSound), and the last must be
// EMR_EOF. Each bitmap is fitted for Picture within Budget; the records as
// the player is to get them go into Played, taken from Memory as it grows.
// Stopped is asked before each record.
void PlayEmfRecords(const std::vector<uint8_t>& Bits, const TEmfPicture& Picture, const TEmfRecordLimits& Limits,
                    TMetafileBitmapBudget& Budget, TMetafileLoadMemory& Memory, const TMetafileStop& Stopped,
                    TPlayedEmf& Played)
{
    Played.Held = Memory.Holder();
    if (!TMetafileLoadMemory::Grow(Played.Bytes, Bits.size(), Played.Held)) Refuse(TMetafileRefusal::OverBudget);
    TMetafileCountCheck counts;
    std::vector<uint8_t> fitted;
    size_t at = 0;
    bool sawEnd = false;
    TStretchModes stretchModes;
    // A pattern brush keeps the part of its pattern that shows from the
    // origin it is filled from.
    const TEmfBrushOrigins origins(Bits.data(), Bits.size());
    while (at < Bits.size()) {
        LookAtStop(Stopped);
        if (Bits.size() - at < 8) InvalidMetafile();
        uint32_t size = GetLE32(Bits.data() + at + 4);
        if (size < 8 || (size & 3) != 0 || size > Bits.size() - at) InvalidMetafile();
        const uint32_t recordSize = size;
        const uint8_t* r = Bits.data() + at;
        if (!EmfRecordSound(r, size, Limits)) InvalidMetafile();
        if (!EmfRecordDrawsAlike(r, size)) Refuse(TMetafileRefusal::Unsupported);
        Refuse(counts.Emf(r, size));
        TMetafileRefusal why = TMetafileRefusal::None;
        // A band of rows copied to the device is fitted as the stretch
        // that draws it (its fields and rows, no more than the record's
        // and a stretch's fields).
        std::vector<uint8_t> band;
        if (GetLE32(r) == EMR_SETDIBITSTODEVICE &&
            !Memory.Scratch(TMetafileLoadMemory::TScratch::Rewritten, uint64_t{size} + 96))
            Refuse(TMetafileRefusal::OverBudget);
        if (SetDIBitsAsStretch(r, size, band)) {
            r = band.data();
            size = static_cast<uint32_t>(band.size());
        }
        stretchModes.Follow(r);
        switch (FitEmfBitmap(r, size, Picture, Budget, fitted, why, stretchModes.Current(), origins.At(at))) {
        case TEmfBitmapFit::Fitted:
            if (!TMetafileLoadMemory::Grow(Played.Bytes, fitted.size(), Played.Held))
                Refuse(TMetafileRefusal::OverBudget);
            Played.Bytes.insert(Played.Bytes.end(), fitted.begin(), fitted.end());
            Played.Reduced = true;
            break;
        case TEmfBitmapFit::Refused: Refuse(why == TMetafileRefusal::None ? TMetafileRefusal::Damaged : why); break;
        case TEmfBitmapFit::Kept:
            // A band kept is charged for the rows it holds, and played as
            // written.
            if (!Budget.ChargeEmf(r, size)) Refuse(TMetafileRefusal::TooLarge);
            if (!TMetafileLoadMemory::Grow(Played.Bytes, recordSize, Played.Held))
                Refuse(TMetafileRefusal::OverBudget);
            Played.Bytes.insert(Played.Bytes.end(), Bits.data() + at, Bits.data() + at + recordSize);
            break;
        }
        if (GetLE32(r) == EMR_EOF) {
            // The player walks to the declared size, not to this record.
            sawEnd = at + size == Bits.size();
            break;
        }
        at += recordSize;
    }
    if (!sawEnd || Played.Bytes.size() > UINT32_MAX) InvalidMetafile();
    PutLE32(Played.Bytes.data() + 48, static_cast<uint32_t>(Played.Bytes.size()));
}

}  // namespace

void TMetafile::ReadEMF(TStream* Stream, int64_t Available, bool SizeOnly, const TLoadOptions& Options)
{
    TEmfHeader header = ReadEmfHeader(Stream, Available);
    const uint32_t bytes = header.Size;
    // What the load makes is taken from the caller's memory before it is
    // made (MetafileMemory.h).
    TMetafileLoadMemory memory(Options.Memory);
    if (!memory.Take(bytes)) Refuse(TMetafileRefusal::OverBudget);
    std::vector<uint8_t> bits(bytes);
    std::memcpy(bits.data(), header.Bytes, kEnhHeaderMin);
    ReadExactly(Stream, bits.data() + kEnhHeaderMin, static_cast<int64_t>(bytes - kEnhHeaderMin));
    CheckEmfTables(header);

    const int mmW = header.MmW, mmH = header.MmH;
    int pixelsW, pixelsH;
    BoxPixels(mmW, mmH, kHiMetricPerInch, pixelsW, pixelsH);
    const int drawW = Options.DrawWidth > 0 ? Options.DrawWidth : pixelsW;
    const int drawH = Options.DrawHeight > 0 ? Options.DrawHeight : pixelsH;
    const TEmfRecordLimits limits{header.Handles, MetafilePicturePixels(pixelsW, pixelsH)};
    // As for a Windows metafile: fitted for the size drawn, one budget for
    // the larger picture.
    TMetafileBitmapBudget budget(std::max(limits.PicturePixels, MetafilePicturePixels(drawW, drawH)), &memory);
    TPlayedEmf played;
    PlayEmfRecords(bits, EmfPictureAt(header, drawW, drawH), limits, budget, memory, Options.Stopped, played);
    if (SizeOnly) {
        if (Options.WeighDrawing && EmfSurelyTooComplex(played.Bytes.data(), played.Bytes.size(), drawW, drawH))
            Refuse(TMetafileRefusal::TooComplex);
        Reset(nullptr, mmW, mmH, pixelsW, pixelsH, 0, true);
        return;
    }

    // The file's records are kept only when a bitmap was fitted; otherwise
    // they go (and their bytes back) before the system's copy is made.
    if (!played.Reduced) {
        std::vector<uint8_t>().swap(bits);
        memory.Keep(bytes).Clear();
    }
    // The system's metafile, a copy of the records played, is kept with
    // the picture.
    TMetafileHeldBytes handleBytes;
    if (!memory.TakeKept(played.Bytes.size(), handleBytes)) Refuse(TMetafileRefusal::OverBudget);
    HENHMETAFILE h = ::SetEnhMetaFileBits(static_cast<UINT>(played.Bytes.size()), played.Bytes.data());
    if (!h) InvalidMetafile();
    std::shared_ptr<TRecords> records;
    if (played.Reduced) {
        records = std::make_shared<TRecords>();
        records->Bytes = std::move(bits);
        records->Held = memory.Keep(bytes);
    }
    Reset(h, mmW, mmH, pixelsW, pixelsH, 0, true, std::move(records), drawW, drawH, std::move(handleBytes));
    if (records_) memory_ = Options.Memory;
}

void TMetafile::SaveToStream(TStream* Stream)
{
    if (!handle_) return;
    if (enhanced_) {
        UINT n = ::GetEnhMetaFileBits(handle_, 0, nullptr);
        if (n == 0) throw EInvalidGraphic(L"Metafile is not valid");
        std::vector<uint8_t> bits(n);
        if (::GetEnhMetaFileBits(handle_, n, bits.data()) != n) throw EInvalidGraphic(L"Metafile is not valid");
        Stream->WriteBuffer(bits.data(), n);
        return;
    }
    TScreenDC dc;
    UINT n = ::GetWinMetaFileBits(handle_, 0, nullptr, MM_ANISOTROPIC, dc.Get());
    if (n == 0) throw EInvalidGraphic(L"Metafile is not valid");
    std::vector<uint8_t> bits(n);
    if (::GetWinMetaFileBits(handle_, n, bits.data(), MM_ANISOTROPIC, dc.Get()) != n)
        throw EInvalidGraphic(L"Metafile is not valid");
    // The bounding box is in 16-bit units: coarsen the unit until it fits.
    int inch = inch_ > 0 ? inch_ : 1440;
    int boxW = ::MulDiv(mmWidth_, inch, kHiMetricPerInch);
    int boxH = ::MulDiv(mmHeight_, inch, kHiMetricPerInch);
    while (inch > 1 && (std::abs(boxW) > 32767 || std::abs(boxH) > 32767)) {
        inch /= 2;
        boxW = ::MulDiv(mmWidth_, inch, kHiMetricPerInch);
        boxH = ::MulDiv(mmHeight_, inch, kHiMetricPerInch);
    }
    uint8_t placeable[kPlaceableSize] = {};
    PutLE32(placeable, kPlaceableKey);
    PutLE16(placeable + 10, static_cast<uint32_t>(boxW) & 0xFFFF);
    PutLE16(placeable + 12, static_cast<uint32_t>(boxH) & 0xFFFF);
    PutLE16(placeable + 14, static_cast<uint32_t>(inch));
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2) checksum ^= GetLE16(placeable + i);
    PutLE16(placeable + 20, checksum);
    Stream->WriteBuffer(placeable, kPlaceableSize);
    Stream->WriteBuffer(bits.data(), n);
}

void TMetafile::LoadFromClipboardFormat(UINT Format, HANDLE Data, HPALETTE)
{
    if (Format != CF_ENHMETAFILE) throw EInvalidGraphic(L"Unsupported clipboard format");
    if (!Data) Data = ::GetClipboardData(Format);
    if (!Data) throw EInvalidGraphic(L"Metafile is not valid");
    HENHMETAFILE copy = ::CopyEnhMetaFileW(static_cast<HENHMETAFILE>(Data), nullptr);
    if (!copy) throw EInvalidGraphic(L"Metafile is not valid");
    try {
        SetHandle(copy);
    } catch (...) {
        ::DeleteEnhMetaFile(copy);
        throw;
    }
}

void TMetafile::SaveToClipboardFormat(UINT& Format, HANDLE& Data, HPALETTE& Palette)
{
    Format = CF_ENHMETAFILE;
    Data = nullptr;
    Palette = nullptr;
    if (!handle_) return;
    Data = ::CopyEnhMetaFileW(handle_, nullptr);
    if (!Data) throw EOutOfMemory(L"Out of system resources");
}

}  // namespace classlib
