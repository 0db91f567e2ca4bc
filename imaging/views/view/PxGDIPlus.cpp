#include "imaging/views/view/PxGDIPlus.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <mutex>
#include <numbers>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/model/PxIntColor.h"
#include "imaging/model/PxStartup.h"

namespace imaging {

namespace {

// ---- the flat GDI+ interface, declared here because the library is loaded
// at run time. Every function is stdcall and returns a status (0 = Ok).

using GpStatus = int;
using GpPath = void*;
using GpMatrix = void*;
using REAL = float;
using ARGB = uint32_t;

// The start-up input record: version 1, no debug callback, background thread
// and external codecs not suppressed.
struct GdiplusStartupInput {
    UINT32 GdiplusVersion;
    void* DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
};
static_assert(sizeof(GdiplusStartupInput) == 2 * sizeof(void*) + 2 * sizeof(BOOL),
              "the start-up record keeps its pointer-aligned layout");

// An integer point of the *I functions: the same layout as POINT.
static_assert(sizeof(POINT) == 2 * sizeof(INT));

constexpr int kUnitPixel = 2;
constexpr int kFillModeAlternate = 0;
constexpr int kDashStyleSolid = 0;

struct TGdiPlusApi {
    GpStatus(WINAPI* GdiplusStartup)(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
    void(WINAPI* GdiplusShutdown)(ULONG_PTR token);
    GpStatus(WINAPI* GdipCreateFromHDC)(HDC dc, TGpGraphics* graphics);
    GpStatus(WINAPI* GdipDeleteGraphics)(TGpGraphics graphics);
    GpStatus(WINAPI* GdipFlush)(TGpGraphics graphics, int intention);
    GpStatus(WINAPI* GdipSetSmoothingMode)(TGpGraphics graphics, int mode);
    GpStatus(WINAPI* GdipCreatePen1)(ARGB color, REAL width, int unit, TGpPen* pen);
    GpStatus(WINAPI* GdipDeletePen)(TGpPen pen);
    GpStatus(WINAPI* GdipSetPenColor)(TGpPen pen, ARGB color);
    GpStatus(WINAPI* GdipSetPenWidth)(TGpPen pen, REAL width);
    GpStatus(WINAPI* GdipSetPenDashStyle)(TGpPen pen, int style);
    GpStatus(WINAPI* GdipSetPenLineJoin)(TGpPen pen, int join);
    GpStatus(WINAPI* GdipSetPenDashArray)(TGpPen pen, const REAL* dashes, INT count);
    GpStatus(WINAPI* GdipCreateSolidFill)(ARGB color, TGpBrush* brush);
    GpStatus(WINAPI* GdipCreateHatchBrush)(int style, ARGB fore, ARGB back, TGpBrush* brush);
    GpStatus(WINAPI* GdipDeleteBrush)(TGpBrush brush);
    GpStatus(WINAPI* GdipDrawLine)(TGpGraphics graphics, TGpPen pen, REAL x1, REAL y1, REAL x2, REAL y2);
    GpStatus(WINAPI* GdipFillRectangle)(TGpGraphics graphics, TGpBrush brush, REAL x, REAL y, REAL w, REAL h);
    GpStatus(WINAPI* GdipDrawRectangle)(TGpGraphics graphics, TGpPen pen, REAL x, REAL y, REAL w, REAL h);
    GpStatus(WINAPI* GdipFillEllipse)(TGpGraphics graphics, TGpBrush brush, REAL x, REAL y, REAL w, REAL h);
    GpStatus(WINAPI* GdipDrawEllipse)(TGpGraphics graphics, TGpPen pen, REAL x, REAL y, REAL w, REAL h);
    GpStatus(WINAPI* GdipDrawPolygonI)(TGpGraphics graphics, TGpPen pen, const POINT* points, INT count);
    GpStatus(WINAPI* GdipFillPolygonI)(TGpGraphics graphics, TGpBrush brush, const POINT* points, INT count,
                                       int fillMode);
    GpStatus(WINAPI* GdipDrawLinesI)(TGpGraphics graphics, TGpPen pen, const POINT* points, INT count);
    GpStatus(WINAPI* GdipDrawArc)(TGpGraphics graphics, TGpPen pen, REAL x, REAL y, REAL w, REAL h, REAL start,
                                  REAL sweep);
    GpStatus(WINAPI* GdipCreatePath)(int fillMode, GpPath* path);
    GpStatus(WINAPI* GdipAddPathArc)(GpPath path, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep);
    GpStatus(WINAPI* GdipAddPathLine)(GpPath path, REAL x1, REAL y1, REAL x2, REAL y2);
    GpStatus(WINAPI* GdipFillPath)(TGpGraphics graphics, TGpBrush brush, GpPath path);
    GpStatus(WINAPI* GdipDrawPath)(TGpGraphics graphics, TGpPen pen, GpPath path);
    GpStatus(WINAPI* GdipDeletePath)(GpPath path);
    GpStatus(WINAPI* GdipSetWorldTransform)(TGpGraphics graphics, GpMatrix matrix);
    GpStatus(WINAPI* GdipGetWorldTransform)(TGpGraphics graphics, GpMatrix matrix);
    GpStatus(WINAPI* GdipResetWorldTransform)(TGpGraphics graphics);
    GpStatus(WINAPI* GdipCreateMatrix)(GpMatrix* matrix);
    GpStatus(WINAPI* GdipCreateMatrix2)(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix* matrix);
    GpStatus(WINAPI* GdipDeleteMatrix)(GpMatrix matrix);
};

// ---- unit state (guarded by loadLock)

HMODULE libraryHandle = nullptr;
int loadCount = 0;
// Guards the count with the library's load and shut-down: views are made
// and freed on any thread (a drawing drawn flat by a load's worker), and a
// lost count could shut the library down under a live view.
std::mutex loadLock;
ULONG_PTR startupToken = 0;
GdiplusStartupInput startupInput{};
TGdiPlusApi api{};
// Whether the loaded library's rectangles at smoothing off / on are the ones
// written straight: -1 not probed yet, 0 no, 1 yes. Cleared with the
// library; a probe may run on any drawing thread (two at once find the same).
std::atomic<int> directMatches[2] = {-1, -1};

// Resolves one function; false when the library lacks it.
template <typename F>
bool Resolve(F& target, const char* name)
{
    target = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(libraryHandle, name)));
    return target != nullptr;
}

bool ResolveAll()
{
#define PX_RESOLVE(name) Resolve(api.name, #name)
    return PX_RESOLVE(GdiplusStartup) && PX_RESOLVE(GdiplusShutdown) && PX_RESOLVE(GdipCreateFromHDC) &&
           PX_RESOLVE(GdipDeleteGraphics) && PX_RESOLVE(GdipFlush) && PX_RESOLVE(GdipSetSmoothingMode) && PX_RESOLVE(GdipCreatePen1) &&
           PX_RESOLVE(GdipDeletePen) && PX_RESOLVE(GdipSetPenColor) && PX_RESOLVE(GdipSetPenWidth) &&
           PX_RESOLVE(GdipSetPenDashStyle) && PX_RESOLVE(GdipSetPenLineJoin) && PX_RESOLVE(GdipSetPenDashArray) &&
           PX_RESOLVE(GdipCreateSolidFill) && PX_RESOLVE(GdipCreateHatchBrush) && PX_RESOLVE(GdipDeleteBrush) &&
           PX_RESOLVE(GdipDrawLine) && PX_RESOLVE(GdipFillRectangle) && PX_RESOLVE(GdipDrawRectangle) &&
           PX_RESOLVE(GdipFillEllipse) && PX_RESOLVE(GdipDrawEllipse) && PX_RESOLVE(GdipDrawPolygonI) &&
           PX_RESOLVE(GdipFillPolygonI) && PX_RESOLVE(GdipDrawLinesI) && PX_RESOLVE(GdipDrawArc) &&
           PX_RESOLVE(GdipCreatePath) && PX_RESOLVE(GdipAddPathArc) && PX_RESOLVE(GdipAddPathLine) &&
           PX_RESOLVE(GdipFillPath) && PX_RESOLVE(GdipDrawPath) && PX_RESOLVE(GdipDeletePath) &&
           PX_RESOLVE(GdipSetWorldTransform) && PX_RESOLVE(GdipGetWorldTransform) &&
           PX_RESOLVE(GdipResetWorldTransform) && PX_RESOLVE(GdipCreateMatrix) && PX_RESOLVE(GdipCreateMatrix2) &&
           PX_RESOLVE(GdipDeleteMatrix);
#undef PX_RESOLVE
}

void ReleaseLibrary()
{
    ::FreeLibrary(libraryHandle);
    libraryHandle = nullptr;
    api = TGdiPlusApi{};
    directMatches[0] = directMatches[1] = -1;
}

// The unit runs in the toolkit's first start-up slot. Any user of the canvas
// links this file (and with it this registration).
const TPxStartupRegistration kRegistration(psGDIPlus, PxGDIPlusStartup, PxGDIPlusShutdown);

// Fires the plain canvas's change notifications around a GDI+ drawing, as the
// plain canvas does around its own.
class TChangeScope {
public:
    explicit TChangeScope(classlib::TCanvas* canvas) : canvas_(canvas) { canvas_->Changing(); }
    ~TChangeScope() { canvas_->Changed(); }
    TChangeScope(const TChangeScope&) = delete;
    TChangeScope& operator=(const TChangeScope&) = delete;

private:
    classlib::TCanvas* canvas_;
};

REAL F(int v) { return static_cast<REAL>(v); }

}  // namespace

bool PxGDIPlusAllowed = true;
bool PxDirectRectsAllowed = true;

bool PxGDIPlusIsLoaded() { return libraryHandle != nullptr; }

bool PxGDIPlusEnabled() { return PxGDIPlusAllowed && PxGDIPlusIsLoaded(); }

int PxGDIPlusLoadCount()
{
    const std::lock_guard<std::mutex> guard(loadLock);
    return loadCount;
}

void PxGDIPlusLoad()
{
    const std::lock_guard<std::mutex> guard(loadLock);
    ++loadCount;
    if (libraryHandle || !PxGDIPlusAllowed)
        return;
    libraryHandle = ::LoadLibraryW(L"gdiplus.dll");
    if (!libraryHandle)
        return;
    // A library that lacks a function or does not start is treated as no
    // library: drawing falls back to the plain canvas instead of calling
    // through a null pointer or into an unstarted library.
    if (!ResolveAll()) {
        ReleaseLibrary();
        return;
    }
    startupInput = GdiplusStartupInput{};
    startupInput.GdiplusVersion = 1;
    startupToken = 0;
    if (api.GdiplusStartup(&startupToken, &startupInput, nullptr) != 0)
        ReleaseLibrary();
}

void PxGDIPlusUnload()
{
    const std::lock_guard<std::mutex> guard(loadLock);
    --loadCount;
    if (libraryHandle && loadCount <= 0) {
        api.GdiplusShutdown(startupToken);
        startupToken = 0;
        ReleaseLibrary();
    }
}

void PxGDIPlusStartup()
{
    const std::lock_guard<std::mutex> guard(loadLock);
    PxGDIPlusAllowed = true;
    PxDirectRectsAllowed = true;
    libraryHandle = nullptr;
    loadCount = 0;
}

void PxGDIPlusShutdown() {}

// ---------------------------------------------------------------- TPxPen

TPxPen::TPxPen(classlib::TPen* pen)
    : pen_(pen),
      color_(pen->GetColor()),
      width_(static_cast<float>(pen->GetWidth())),
      style_(pen->GetStyle()),
      mode_(pen->GetMode())
{
    drawnARGB_ = GetARGB();
}

TPxPen::~TPxPen()
{
    if (PxGDIPlusEnabled() && gpPen_)
        api.GdipDeletePen(gpPen_);
}

uint32_t TPxPen::GetARGB() const
{
    return PxColorToARGB(color_, style_ == classlib::psClear ? 0 : transparency_);
}

void TPxPen::RecreatePen()
{
    if (!PxGDIPlusEnabled())
        return;
    drawnARGB_ = GetARGB();
    if (gpPen_) {
        api.GdipDeletePen(gpPen_);
        gpPen_ = nullptr;
    }
    GetGpPen();
}

TGpPen TPxPen::GetGpPen()
{
    if (gpPen_ || !PxGDIPlusEnabled())
        return gpPen_;
    // Made as the setters so far would have left it.
    api.GdipCreatePen1(drawnARGB_, width_, kUnitPixel, &gpPen_);
    if (!gpPen_)
        throw classlib::Exception(L"Cannot create TPxPen. GdipCreatePen1 failed.");
    SetStyle(style_);
    SetLineJoin(lineJoin_);
    return gpPen_;
}

void TPxPen::SetColor(classlib::TColor value)
{
    color_ = value;
    drawnARGB_ = GetARGB();
    if (PxGDIPlusEnabled() && gpPen_)
        api.GdipSetPenColor(gpPen_, drawnARGB_);
    pen_->SetColor(value);
}

void TPxPen::SetTransparency(uint8_t value)
{
    transparency_ = value;
    drawnARGB_ = GetARGB();
    if (PxGDIPlusEnabled() && gpPen_)
        api.GdipSetPenColor(gpPen_, drawnARGB_);
}

void TPxPen::SetWidth(float value)
{
    width_ = value;
    if (PxGDIPlusEnabled() && gpPen_)
        api.GdipSetPenWidth(gpPen_, value);
    pen_->SetWidth(static_cast<int>(value));
}

void TPxPen::ApplyDashStyle()
{
    switch (style_) {
    case classlib::psClear:
        api.GdipSetPenColor(gpPen_, GetARGB());
        api.GdipSetPenDashStyle(gpPen_, kDashStyleSolid);
        break;
    case classlib::psInsideFrame:
        api.GdipSetPenDashStyle(gpPen_, kDashStyleSolid);
        break;
    default:  // psSolid .. psDashDotDot share GDI+'s ordinals
        api.GdipSetPenDashStyle(gpPen_, static_cast<int>(style_));
        break;
    }
}

void TPxPen::SetStyle(classlib::TPenStyle value)
{
    style_ = value;
    if (value == classlib::psClear)
        drawnARGB_ = GetARGB();
    if (PxGDIPlusEnabled() && gpPen_)
        ApplyDashStyle();
    pen_->SetStyle(value);
}

void TPxPen::SetMode(classlib::TPenMode value)
{
    mode_ = value;
    pen_->SetMode(value);
}

void TPxPen::SetLineJoin(uint8_t value)
{
    lineJoin_ = value;
    if (PxGDIPlusEnabled() && gpPen_)
        api.GdipSetPenLineJoin(gpPen_, value);
}

// ---------------------------------------------------------------- TPxBrush

TPxBrush::TPxBrush(classlib::TBrush* brush) : brush_(brush), color_(brush->GetColor()), style_(brush->GetStyle()) {}

TPxBrush::~TPxBrush()
{
    if (PxGDIPlusEnabled() && gpBrush_)
        api.GdipDeleteBrush(gpBrush_);
}

uint32_t TPxBrush::GetARGB() const
{
    return PxColorToARGB(color_, style_ == classlib::bsClear ? 0 : transparency_);
}

TGpBrush TPxBrush::GetGpBrush()
{
    if (stale_ || !gpBrush_)
        RecreateBrush();
    return gpBrush_;
}

void TPxBrush::RecreateBrush()
{
    if (!PxGDIPlusEnabled())
        return;
    stale_ = false;
    if (gpBrush_) {
        api.GdipDeleteBrush(gpBrush_);
        gpBrush_ = nullptr;
    }
    if (style_ == classlib::bsSolid || style_ == classlib::bsClear) {
        api.GdipCreateSolidFill(GetARGB(), &gpBrush_);
        if (!gpBrush_)
            throw classlib::Exception(L"Cannot create TPxBrush. GdipCreateSolidFill failed.");
    } else {
        // bsHorizontal .. bsDiagCross map onto GDI+'s first six hatch styles.
        api.GdipCreateHatchBrush(static_cast<int>(style_) - 2, GetARGB(),
                                 PxColorToARGB(backColor_, backTransparency_), &gpBrush_);
        if (!gpBrush_)
            throw classlib::Exception(L"Cannot create TPxBrush. GdipCreateHatchBrush failed.");
    }
}

// The GDI+ brush is made again when next asked for.
void TPxBrush::SetColor(classlib::TColor value)
{
    color_ = value;
    stale_ = true;
    brush_->SetColor(value);
}

void TPxBrush::SetTransparency(uint8_t value)
{
    transparency_ = value;
    stale_ = true;
}

void TPxBrush::SetStyle(classlib::TBrushStyle value)
{
    style_ = value;
    stale_ = true;
    brush_->SetStyle(value);
}

// ---------------------------------------------------------------- TPxCanvas

TPxCanvas::TLibraryHold::TLibraryHold()
{
    const std::lock_guard<std::mutex> guard(loadLock);
    if (libraryHandle && PxGDIPlusAllowed) {
        ++loadCount;
        held_ = true;
    }
}

TPxCanvas::TLibraryHold::~TLibraryHold()
{
    if (held_)
        PxGDIPlusUnload();
}

namespace {
std::atomic<long long> canvasesMade{0};
}  // namespace

long long TPxCanvas::MadeCount()
{
    return canvasesMade.load(std::memory_order_relaxed);
}

TPxCanvas::TPxCanvas(classlib::TCanvas* canvas, bool antialias, bool useGDIPlus)
    : canvas_(canvas), antialias_(antialias)
{
    canvasesMade.fetch_add(1, std::memory_order_relaxed);
    pen_ = std::make_unique<TPxPen>(canvas->GetPen());
    brush_ = std::make_unique<TPxBrush>(canvas->GetBrush());
    // The library cannot go while it is held, so this stays true.
    useGDIPlus_ = useGDIPlus && hold_.Held();
}

TPxCanvas::~TPxCanvas()
{
    brush_.reset();
    pen_.reset();
    if (graphics_ && PxGDIPlusIsLoaded())
        api.GdipDeleteGraphics(graphics_);
}

TGpGraphics TPxCanvas::Graphics()
{
    if (!graphics_) {
        api.GdipCreateFromHDC(canvas_->GetHandle(), &graphics_);
        if (!graphics_)
            throw classlib::Exception(L"Cannot create TPxCanvas. GdipCreateFromHDC failed.");
        // GDI+ smoothing modes: 1 high speed, 4 anti-alias.
        api.GdipSetSmoothingMode(graphics_, antialias_ ? 4 : 1);
    }
    pending_ = true;
    return graphics_;
}

HDC TPxCanvas::GetHandle() { return canvas_->GetHandle(); }

// A fill or outline of alpha 0 leaves every pixel as it was (GDI+ blends
// source over): it is not drawn, which spares its whole area's blending.
bool TPxCanvas::Fills() const { return (brush_->GetARGB() >> 24) != 0; }
bool TPxCanvas::Outlines() const { return (pen_->GetARGB() >> 24) != 0; }

void TPxCanvas::SetPenPos(POINT p) { MoveTo(p.x, p.y); }

void TPxCanvas::MoveTo(int x, int y)
{
    penPos_ = POINT{x, y};
    if (!useGDIPlus_)
        canvas_->MoveTo(x, y);
}

void TPxCanvas::LineTo(int x, int y)
{
    if (!useGDIPlus_) {
        canvas_->LineTo(x, y);
        return;
    }
    {
        TChangeScope change(canvas_);
        api.GdipDrawLine(Graphics(), pen_->GetGpPen(), F(penPos_.x), F(penPos_.y), F(x), F(y));
    }
    penPos_ = POINT{x, y};
}

void TPxCanvas::DrawLine(int x1, int y1, int x2, int y2)
{
    if (!useGDIPlus_) {
        const POINT points[2] = {{x1, y1}, {x2, y2}};
        canvas_->Polygon(points, 2);
        return;
    }
    TChangeScope change(canvas_);
    api.GdipDrawLine(Graphics(), pen_->GetGpPen(), F(x1), F(y1), F(x2), F(y2));
}

void TPxCanvas::FillRect(const RECT& r)
{
    if (!useGDIPlus_) {
        canvas_->FillRect(r);
        return;
    }
    int x1 = r.left, y1 = r.top, x2 = r.right, y2 = r.bottom;
    PxNormalizeRect(x1, y1, x2, y2);
    TChangeScope change(canvas_);
    if (Fills() && !DirectRect(x1, y1, x2, y2, true, false))
        api.GdipFillRectangle(Graphics(), brush_->GetGpBrush(), F(x1), F(y1), F(x2 - x1 - 1), F(y2 - y1 - 1));
}

void TPxCanvas::Rectangle(int x1, int y1, int x2, int y2) { RectangleR(RECT{x1, y1, x2, y2}); }

void TPxCanvas::RectangleR(const RECT& r)
{
    if (!useGDIPlus_) {
        canvas_->Rectangle(r);
        return;
    }
    int x1 = r.left, y1 = r.top, x2 = r.right, y2 = r.bottom;
    PxNormalizeRect(x1, y1, x2, y2);
    TChangeScope change(canvas_);
    const bool fills = Fills(), outlines = Outlines();
    if ((fills || outlines) && DirectRect(x1, y1, x2, y2, fills, outlines))
        return;
    if (fills)
        api.GdipFillRectangle(Graphics(), brush_->GetGpBrush(), F(x1), F(y1), F(x2 - x1 - 1), F(y2 - y1 - 1));
    if (outlines)
        api.GdipDrawRectangle(Graphics(), pen_->GetGpPen(), F(x1), F(y1), F(x2 - x1 - 1), F(y2 - y1 - 1));
}

// ---- rectangles written straight into the bitmap's rows

namespace {

// Coordinates this far from the origin are exact in GDI+'s floats and in
// the device's integers; boxes reaching farther go through GDI+.
constexpr int64_t kDirectReach = int64_t{1} << 22;

}  // namespace

void TPxCanvas::FindDirectTarget()
{
    direct_ = TDirect::Off;
    const HDC dc = canvas_->GetHandle();
    DIBSECTION dib{};
    const HGDIOBJ bitmap = ::GetCurrentObject(dc, OBJ_BITMAP);
    if (!bitmap || ::GetObjectW(bitmap, sizeof(dib), &dib) != static_cast<int>(sizeof(dib)))
        return;  // not a DIB section
    if (!dib.dsBm.bmBits || dib.dsBm.bmBitsPixel != 24 || dib.dsBmih.biCompression != BI_RGB ||
        dib.dsBm.bmWidth <= 0 || dib.dsBm.bmHeight <= 0)
        return;
    // GDI+ draws through the context's clipping, origins, mapping and
    // mirroring: the rows are the drawing only where all of them are plain.
    POINT viewport{}, window{};
    RECT clip{};
    if (::GetMapMode(dc) != MM_TEXT || ::GetGraphicsMode(dc) != GM_COMPATIBLE || ::GetLayout(dc) != 0 ||
        !::GetViewportOrgEx(dc, &viewport) || !::GetWindowOrgEx(dc, &window) || viewport.x || viewport.y ||
        window.x || window.y)
        return;
    if (::GetClipBox(dc, &clip) != SIMPLEREGION || clip.left != 0 || clip.top != 0 ||
        clip.right != dib.dsBm.bmWidth || clip.bottom != dib.dsBm.bmHeight)
        return;
    width_ = dib.dsBm.bmWidth;
    height_ = dib.dsBm.bmHeight;
    stride_ = dib.dsBm.bmWidthBytes;
    bits_ = static_cast<uint8_t*>(dib.dsBm.bmBits);
    // A bottom-up section keeps its top row last.
    if (dib.dsBmih.biHeight > 0) {
        bits_ += static_cast<ptrdiff_t>(height_ - 1) * stride_;
        stride_ = -stride_;
    }
    direct_ = TDirect::On;
}

bool TPxCanvas::DirectReady()
{
    if (direct_ == TDirect::Unknown) {
        direct_ = TDirect::Off;
        if (PxDirectRectsAllowed && DirectMatchesLibrary(antialias_))
            FindDirectTarget();
    }
    return direct_ == TDirect::On;
}

void TPxCanvas::DirectFill(int64_t L, int64_t T, int64_t R, int64_t B, uint32_t ARGB)
{
    L = std::max<int64_t>(L, 0);
    T = std::max<int64_t>(T, 0);
    R = std::min<int64_t>(R, width_);
    B = std::min<int64_t>(B, height_);
    if (L >= R || T >= B)
        return;
    const uint8_t blue = static_cast<uint8_t>(ARGB), green = static_cast<uint8_t>(ARGB >> 8),
                  red = static_cast<uint8_t>(ARGB >> 16);
    const size_t bytes = static_cast<size_t>(R - L) * 3;
    uint8_t* first = bits_ + T * stride_ + L * 3;
    for (size_t i = 0; i < bytes; i += 3) {
        first[i] = blue;
        first[i + 1] = green;
        first[i + 2] = red;
    }
    // The other rows copy the first in words (a library call per row would
    // cost more than a small box's pixels).
    for (int64_t y = T + 1; y < B; ++y) {
        uint8_t* row = first + (y - T) * stride_;
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, first + i, 8);
            std::memcpy(row + i, &word, 8);
        }
        for (; i < bytes; ++i)
            row[i] = first[i];
    }
}

bool TPxCanvas::DirectRect(int x1, int y1, int x2, int y2, bool fill, bool outline)
{
    // GDI+'s box: X1..X2 x Y1..Y2, filled over X1..X2-1 x Y1..Y2-1 and
    // outlined on its edges; empty or flat boxes go through GDI+.
    const int64_t X1 = x1, Y1 = y1, X2 = int64_t{x2} - 1, Y2 = int64_t{y2} - 1;
    if (X2 - X1 < 1 || Y2 - Y1 < 1 || X1 < -kDirectReach || Y1 < -kDirectReach || X2 > kDirectReach ||
        Y2 > kDirectReach)
        return false;
    if (fill && (brush_->GetStyle() != classlib::bsSolid || (brush_->GetARGB() >> 24) != 255))
        return false;
    const uint32_t ink = pen_->GetDrawnARGB();
    if (outline && (pen_->GetWidth() != 1.0f || (ink >> 24) != 255 || pen_->GetLineJoin() != pxLineJoinMiter ||
                    (pen_->GetStyle() != classlib::psSolid && pen_->GetStyle() != classlib::psInsideFrame)))
        return false;
    if (!DirectReady())
        return false;
    // What GDI+ or the plain canvas drew before lands in the rows first.
    if (pending_) {
        api.GdipFlush(graphics_, 1);  // FlushIntentionSync
        pending_ = false;
    }
    ::GdiFlush();
    if (fill) {
        DirectFill(X1, Y1, X2, Y2, brush_->GetARGB());
        ++directRects_;
    }
    if (outline) {
        DirectFill(X1, Y1, X2 + 1, Y1 + 1, ink);
        DirectFill(X1, Y2, X2 + 1, Y2 + 1, ink);
        DirectFill(X1, Y1 + 1, X1 + 1, Y2, ink);
        DirectFill(X2, Y1 + 1, X2 + 1, Y2, ink);
        ++directRects_;
    }
    return true;
}

namespace {

// The probe's boxes (x1, y1, x2, y2 as given to Rectangle, fill, outline) on
// a 12 x 10 bitmap: inside, the smallest, fills and outlines alone, and boxes
// cut by every edge.
struct TProbeBox {
    int X1, Y1, X2, Y2;
    bool Fill, Outline;
};
constexpr TProbeBox kProbeBoxes[] = {
    {2, 2, 7, 6, true, true},     {1, 1, 3, 3, true, false},  {8, 1, 10, 3, false, true},
    {3, 6, 6, 8, true, true},     {-3, -2, 2, 3, true, true}, {9, 6, 15, 12, true, true},
    {-4, 7, 3, 14, true, false},  {10, -5, 13, 4, false, true}, {5, 0, 11, 9, false, true},
};

}  // namespace

bool TPxCanvas::DirectMatchesLibrary(bool antialias)
{
    std::atomic<int>& known = directMatches[antialias ? 1 : 0];
    if (known >= 0)
        return known == 1;
    // The same boxes through GDI+ and written straight, compared pixel by
    // pixel: the straight way is taken only where they all agree.
    classlib::TBitmap drawn[2];
    for (int way = 0; way < 2; ++way) {
        classlib::TBitmap& b = drawn[way];
        b.SetPixelFormat(classlib::pf24bit);
        b.SetSize(12, 10);
        b.GetCanvas()->GetBrush()->SetColor(RGB(255, 255, 255));
        b.GetCanvas()->GetBrush()->SetStyle(classlib::bsSolid);
        b.GetCanvas()->FillRect(RECT{0, 0, 12, 10});
        TPxCanvas c(b.GetCanvas(), antialias, true);
        if (way == 0) {
            c.direct_ = TDirect::Off;
        } else {
            c.FindDirectTarget();
            if (c.direct_ != TDirect::On) {
                known = 0;
                return false;
            }
        }
        c.GetPen()->SetLineJoin(pxLineJoinMiter);
        int i = 0;
        for (const TProbeBox& box : kProbeBoxes) {
            c.GetBrush()->SetColor(RGB(40 + 20 * i, 200 - 15 * i, 30 + 7 * i));
            c.GetBrush()->SetStyle(box.Fill ? classlib::bsSolid : classlib::bsClear);
            c.GetPen()->SetColor(RGB(10 * i, 90, 250 - 9 * i));
            c.GetPen()->SetStyle(box.Outline ? classlib::psSolid : classlib::psClear);
            c.Rectangle(box.X1, box.Y1, box.X2, box.Y2);
            ++i;
        }
        if (way == 1 && c.GetDirectRects() == 0) {
            known = 0;
            return false;
        }
    }
    ::GdiFlush();
    bool same = true;
    for (int y = 0; y < 10 && same; ++y)
        same = std::memcmp(drawn[0].GetScanLine(y), drawn[1].GetScanLine(y), 12 * 3) == 0;
    known = same ? 1 : 0;
    return same;
}

void TPxCanvas::Ellipse(int x1, int y1, int x2, int y2) { EllipseR(RECT{x1, y1, x2, y2}); }

void TPxCanvas::EllipseR(const RECT& r)
{
    if (!useGDIPlus_) {
        canvas_->Ellipse(r);
        return;
    }
    int x1 = r.left, y1 = r.top, x2 = r.right, y2 = r.bottom;
    if (pen_->GetWidth() != 1.0f) {
        // A box narrower than the pen becomes 2h wide (or high) around its
        // first edge, so that a thick outline stays visible.
        const int h = static_cast<int>(classlib::Round(pen_->GetWidth() / 2.0));
        const auto adjust = [h](int& a1, int& a2) {
            if (a1 > a2)
                a1 += h;
            if (a1 <= a2 && h >= a2 - a1 - 1)
                a2 = a1 + h;
            if (a1 > a2 && h >= a1 - a2 - 1)
                a2 = a1 - h;
        };
        adjust(x1, x2);
        adjust(y1, y2);
        if (x1 == x2 - h)
            x1 -= h;
        if (y1 == y2 - h)
            y1 -= h;
        if (x1 > x2) {
            x1 -= h;
            x2 -= h - 1;
        }
    }
    // A box still reversed is drawn over its mirrored span; one that stays
    // empty (a zero-size box under a pen thinner than 1) draws nothing.
    float x = F(x1), w = F(x2 - x1 - 1), y = F(y1), hgt = F(y2 - y1 - 1);
    if (w < 0) {
        x = F(x2);
        w = F(x1 - x2 - 1);
    }
    if (hgt < 0) {
        y = F(y2);
        hgt = F(y1 - y2 - 1);
    }
    if (w < 0 || hgt < 0)
        return;
    TChangeScope change(canvas_);
    if (Fills())
        api.GdipFillEllipse(Graphics(), brush_->GetGpBrush(), x, y, w, hgt);
    if (Outlines())
        api.GdipDrawEllipse(Graphics(), pen_->GetGpPen(), x, y, w, hgt);
}

void TPxCanvas::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3)
{
    if (!useGDIPlus_) {
        canvas_->RoundRect(x1, y1, x2, y2, x3, y3);
        return;
    }
    PxNormalizeRect(x1, y1, x2, y2);
    const int w = x2 - x1, h = y2 - y1;
    // The corner is clipped to the box; a negative corner (whose arcs would
    // stick out of the box) counts as none.
    x3 = std::max(std::min(x3, w), 0);
    y3 = std::max(std::min(y3, h), 0);
    GpPath path = nullptr;
    api.GdipCreatePath(kFillModeAlternate, &path);
    if (!path)
        return;
    api.GdipAddPathArc(path, F(x1), F(y1), F(x3), F(y3), 180, 90);
    api.GdipAddPathArc(path, F(x1 + w - x3), F(y1), F(x3), F(y3), 270, 90);
    api.GdipAddPathArc(path, F(x1 + w - x3), F(y1 + h - y3), F(x3), F(y3), 0, 90);
    api.GdipAddPathArc(path, F(x1), F(y1 + h - y3), F(x3), F(y3), 90, 90);
    api.GdipAddPathLine(path, F(x1), F(y1 + h - y3), F(x1), F(y1) + F(y3) / 2.0f);
    {
        TChangeScope change(canvas_);
        if (Fills())
            api.GdipFillPath(Graphics(), brush_->GetGpBrush(), path);
        if (Outlines())
            api.GdipDrawPath(Graphics(), pen_->GetGpPen(), path);
    }
    api.GdipDeletePath(path);
}

void TPxCanvas::Polygon(const POINT* points, int count)
{
    if (!useGDIPlus_) {
        canvas_->Polygon(points, count);
        return;
    }
    if (!points || count <= 0)
        return;
    // Filled first and outlined after, as every other shape: an outline drawn
    // first would lose its inner half under an opaque fill.
    TChangeScope change(canvas_);
    if (Fills())
        api.GdipFillPolygonI(Graphics(), brush_->GetGpBrush(), points, count, kFillModeAlternate);
    if (Outlines())
        api.GdipDrawPolygonI(Graphics(), pen_->GetGpPen(), points, count);
}

void TPxCanvas::Polyline(const POINT* points, int count)
{
    if (!useGDIPlus_) {
        canvas_->Polyline(points, count);
        return;
    }
    if (!points || count <= 0)
        return;
    TChangeScope change(canvas_);
    api.GdipDrawLinesI(Graphics(), pen_->GetGpPen(), points, count);
}

void TPxCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    if (!useGDIPlus_) {
        canvas_->Arc(x1, y1, x2, y2, x3, y3, x4, y4);
        return;
    }
    const int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    constexpr double kDegrees = 180.0 / std::numbers::pi;
    const REAL start = static_cast<REAL>(-PxLineAngle(cx, cy, x4, y4) * kDegrees);
    const REAL sweep = static_cast<REAL>(PxAngleAtVertex(x3, y3, cx, cy, x4, y4) * kDegrees);
    TChangeScope change(canvas_);
    api.GdipDrawArc(Graphics(), pen_->GetGpPen(), F(x1), F(y1), F(x2 - x1 + 1), F(y2 - y1 + 1), start, sweep);
}

}  // namespace imaging
