// The image toolkit's drawing surface: TPxCanvas draws lines, rectangles,
// ellipses, polygons, arcs, polylines and rounded rectangles anti-aliased
// through the platform's GDI+ library when it is loaded, and through the
// class library's plain canvas (GDI) otherwise or when the caller does not
// ask for GDI+. Text always goes through the plain canvas.
//
// GDI+ is not linked: PxGDIPlusLoad loads "gdiplus.dll" at run time and
// resolves its flat functions by name; PxGDIPlusUnload releases it with the
// last unload. Without the library (or with PxGDIPlusAllowed false) every
// canvas, pen and brush still works, without anti-aliasing and opacity.
//
// The GDI+ graphics object, pen and brush are made when a drawing first needs
// them: a canvas, pen or brush that draws nothing through GDI+ costs no GDI+
// call. Opaque, solid, axis-aligned rectangles (fills, and outlines of a
// 1-pixel solid pen with mitred corners) on a plain 24-bit DIB section are
// written straight into its rows when the loaded library has been seen to
// draw exactly those pixels (a probe per smoothing mode, once per load);
// every other shape goes through GDI+.
//
// Threads: views are made and freed on any thread (a drawing drawn flat by a
// load's worker makes one), so the load count, library handle and start-up
// token are guarded by one lock and PxGDIPlusLoad and PxGDIPlusUnload may be
// called from any thread. A TPxCanvas (and its pen and brush) belongs to the
// thread that draws with it and lives for one drawing pass; while it lives it
// holds a count of the load itself (taken when the library is loaded at its
// creation), so the library stays loaded while any canvas draws, also one
// that no view holds (a grid's selection frame, a hint box) when the last
// view is freed on another thread meanwhile.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/Graphics.h"

namespace imaging {

// Opaque GDI+ objects (owned by the wrappers that create them).
using TGpGraphics = void*;
using TGpPen = void*;
using TGpBrush = void*;

// GDI+ may be used. Start-up sets it true; it is read when a load is
// attempted and by PxGDIPlusEnabled.
extern bool PxGDIPlusAllowed;

// Rectangles may be written straight into a bitmap's rows where that gives
// GDI+'s pixels (see above). Start-up sets it true; tests clear it to compare
// the two ways. Read when a canvas first draws a rectangle.
extern bool PxDirectRectsAllowed;

// The library is loaded (its handle is not nil).
bool PxGDIPlusIsLoaded();
// PxGDIPlusAllowed and loaded.
bool PxGDIPlusEnabled();
// Counted load: always counts; loads and starts the library when it is not
// loaded and allowed. The load, the unload and the count may be used from
// any thread (one lock orders them). A failed load leaves the count raised; the next load
// tries again.
void PxGDIPlusLoad();
// Counted unload: always counts down; the unload that brings the count to 0
// (or below) shuts the library down and frees it.
void PxGDIPlusUnload();
// The calls counted so far (loads minus unloads).
int PxGDIPlusLoadCount();
// Unit start-up (run by the toolkit's start-up in its graphics-library slot):
// allowed, not loaded, count 0. The shut-down does nothing.
void PxGDIPlusStartup();
void PxGDIPlusShutdown();

// GDI+ line joins kept by TPxPen.
constexpr uint8_t pxLineJoinMiter = 0;
constexpr uint8_t pxLineJoinBevel = 1;
constexpr uint8_t pxLineJoinRound = 2;
constexpr uint8_t pxLineJoinMiterClipped = 3;

// A pen that mirrors a plain canvas's pen (not owned) and keeps a GDI+ pen in
// step with it while GDI+ is enabled. Transparency is the GDI+ alpha (255
// opaque); a psClear pen has alpha 0 whatever its transparency.
class TPxPen {
public:
    // Takes colour, width, style and mode from the plain pen; transparency
    // 255, line join round. The GDI+ pen is made by GetGpPen, which raises
    // classlib::Exception "Cannot create TPxPen. GdipCreatePen1 failed." when
    // GDI+ is enabled but makes no pen.
    explicit TPxPen(classlib::TPen* pen);
    ~TPxPen();
    TPxPen(const TPxPen&) = delete;
    TPxPen& operator=(const TPxPen&) = delete;

    classlib::TColor GetColor() const { return color_; }
    void SetColor(classlib::TColor value);
    uint8_t GetTransparency() const { return transparency_; }
    void SetTransparency(uint8_t value);
    float GetWidth() const { return width_; }
    // The plain pen gets the width truncated toward zero.
    void SetWidth(float value);
    classlib::TPenStyle GetStyle() const { return style_; }
    // Leaving psClear does not refresh the GDI+ colour; the next SetColor or
    // SetTransparency does.
    void SetStyle(classlib::TPenStyle value);
    classlib::TPenMode GetMode() const { return mode_; }
    // The plain pen's raster operation (GDI+ has none).
    void SetMode(classlib::TPenMode value);
    uint8_t GetLineJoin() const { return lineJoin_; }
    void SetLineJoin(uint8_t value);
    // The plain pen's handle.
    HPEN GetHandle() { return pen_->GetHandle(); }
    void SetHandle(HPEN value) { pen_->SetHandle(value); }

    // 0xAARRGGBB of the GDI+ pen.
    uint32_t GetARGB() const;
    // 0xAARRGGBB the GDI+ pen draws with: GetARGB as of the last SetColor,
    // SetTransparency, change to psClear or RecreatePen (leaving psClear
    // keeps alpha 0 until one of them).
    uint32_t GetDrawnARGB() const { return drawnARGB_; }
    // Replaces the GDI+ pen by a new one of the current attributes.
    void RecreatePen();
    // The GDI+ pen, made on the first request while GDI+ is enabled (nullptr
    // otherwise); owned by this object. Raises as the constructor says when
    // GDI+ makes no pen.
    TGpPen GetGpPen();

private:
    void ApplyDashStyle();
    classlib::TPen* pen_;
    TGpPen gpPen_ = nullptr;
    classlib::TColor color_;
    uint8_t transparency_ = 255;
    float width_;
    classlib::TPenStyle style_;
    classlib::TPenMode mode_;
    uint8_t lineJoin_ = pxLineJoinRound;
    uint32_t drawnARGB_ = 0;
};

// A brush that mirrors a plain canvas's brush (not owned) and keeps a GDI+
// brush in step with it while GDI+ is enabled. Hatch brushes draw their lines
// in the brush colour over a fully transparent background.
class TPxBrush {
public:
    // Takes colour and style from the plain brush; transparency 255. The
    // GDI+ brush is made by GetGpBrush, which raises classlib::Exception when
    // GDI+ is enabled but makes no brush.
    explicit TPxBrush(classlib::TBrush* brush);
    ~TPxBrush();
    TPxBrush(const TPxBrush&) = delete;
    TPxBrush& operator=(const TPxBrush&) = delete;

    classlib::TColor GetColor() const { return color_; }
    void SetColor(classlib::TColor value);
    uint8_t GetTransparency() const { return transparency_; }
    void SetTransparency(uint8_t value);
    classlib::TBrushStyle GetStyle() const { return style_; }
    void SetStyle(classlib::TBrushStyle value);
    // Background of hatch brushes: black, fully transparent; fixed.
    classlib::TColor GetBackColor() const { return backColor_; }
    uint8_t GetBackTransparency() const { return backTransparency_; }

    // 0xAARRGGBB of the GDI+ brush's (fore) colour.
    uint32_t GetARGB() const;
    // Replaces the GDI+ brush by a new one of the current attributes.
    void RecreateBrush();
    // The GDI+ brush of the current attributes, made (again) on request once
    // they changed, while GDI+ is enabled (nullptr otherwise); owned by this
    // object.
    TGpBrush GetGpBrush();

private:
    classlib::TBrush* brush_;
    TGpBrush gpBrush_ = nullptr;
    // The attributes changed since gpBrush_ was made.
    bool stale_ = true;
    classlib::TColor color_;
    uint8_t transparency_ = 255;
    const classlib::TColor backColor_ = 0;
    const uint8_t backTransparency_ = 0;
    classlib::TBrushStyle style_;
};

// A drawing pass over a plain canvas (not owned). With GDI+ the shapes are
// drawn by a GDI+ graphics object bound to the canvas's device context of
// the moment of its first drawing, and rectangles written straight into the
// rows of the bitmap selected into that context at that moment (see above):
// neither the context's bitmap nor its clipping, origins or mapping may
// change while the canvas lives. The plain canvas's change notifications
// fire around every drawing operation either way.
class TPxCanvas {
public:
    // UseGDIPlus is useGDIPlus and PxGDIPlusEnabled; a canvas made while the
    // library is loaded holds a count of its load until it is destroyed. A drawing through GDI+
    // raises classlib::Exception "Cannot create TPxCanvas. GdipCreateFromHDC
    // failed." when GDI+ makes no graphics object on the device context.
    TPxCanvas(classlib::TCanvas* canvas, bool antialias, bool useGDIPlus);
    ~TPxCanvas();
    // The canvases made in the process so far, on every thread: a drawing of
    // many plain shapes sets one up for the run, not one for each shape.
    static long long MadeCount();
    TPxCanvas(const TPxCanvas&) = delete;
    TPxCanvas& operator=(const TPxCanvas&) = delete;

    // The plain canvas's device context.
    HDC GetHandle();
    classlib::TCanvas* GetCanvas() const { return canvas_; }
    bool GetUseGDIPlus() const { return useGDIPlus_; }
    // The GDI+ graphics object (made on request), nullptr without GDI+.
    TGpGraphics GetGraphics() { return useGDIPlus_ ? Graphics() : nullptr; }
    // The rectangles (fills and outlines) written straight into the bitmap so
    // far.
    int GetDirectRects() const { return directRects_; }
    TPxPen* GetPen() const { return pen_.get(); }
    TPxBrush* GetBrush() const { return brush_.get(); }
    classlib::TFont* GetFont() const { return canvas_->GetFont(); }

    POINT GetPenPos() const { return penPos_; }
    void SetPenPos(POINT p);
    void MoveTo(int x, int y);
    // Without GDI+ the plain canvas draws and the stored position stays.
    void LineTo(int x, int y);
    void DrawLine(int x1, int y1, int x2, int y2);

    // Through GDI+ the rectangle shapes cover (right - left - 1) by
    // (bottom - top - 1) pixels from the normalised top-left corner.
    void FillRect(const RECT& r);
    void Rectangle(int x1, int y1, int x2, int y2);
    void RectangleR(const RECT& r);
    void Ellipse(int x1, int y1, int x2, int y2);
    void EllipseR(const RECT& r);
    // (x3, y3): width and height of the corner ellipse, clipped to the box.
    void RoundRect(int x1, int y1, int x2, int y2, int x3, int y3);
    void Polygon(const POINT* points, int count);
    void Polygon(const std::vector<POINT>& points) { Polygon(points.data(), static_cast<int>(points.size())); }
    void Polyline(const POINT* points, int count);
    void Polyline(const std::vector<POINT>& points) { Polyline(points.data(), static_cast<int>(points.size())); }
    // Box, start point and end point, as the plain canvas's Arc.
    void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

    // Text, always on the plain canvas.
    int TextWidth(const std::wstring& text) { return canvas_->TextWidth(text); }
    int TextHeight(const std::wstring& text) { return canvas_->TextHeight(text); }
    void TextOut(int x, int y, const std::wstring& text) { canvas_->TextOut(x, y, text); }
    void TextRect(const RECT& r, int x, int y, const std::wstring& text) { canvas_->TextRect(r, x, y, text); }

private:
    // The straight way to the bitmap's rows: not looked at yet, not taken, or
    // taken (bits_, stride_, width_ and height_ set).
    enum class TDirect : uint8_t { Unknown, Off, On };
    bool Fills() const;
    bool Outlines() const;
    // The graphics object, made on first use; marks GDI+ drawing pending.
    TGpGraphics Graphics();
    // Sets direct_ On when the device context holds a plain 24-bit DIB
    // section without clipping, offset origins, mapping or mirroring.
    void FindDirectTarget();
    bool DirectReady();
    // Normalised box x1..x2 x y1..y2 through GDI+'s extents, drawn straight
    // when its fill and outline allow; false leaves it to GDI+.
    bool DirectRect(int x1, int y1, int x2, int y2, bool fill, bool outline);
    // Sets pixels L..R-1 x T..B-1 (clipped to the bitmap) to ARGB's colour.
    void DirectFill(int64_t L, int64_t T, int64_t R, int64_t B, uint32_t ARGB);
    // Whether the loaded library's rectangles at this smoothing mode are the
    // ones written straight (probed once per load).
    static bool DirectMatchesLibrary(bool antialias);
    // A count of the library's load held for the canvas's life when the
    // library was loaded (and allowed) at its creation; released last, after
    // the pen, the brush and the graphics object are gone.
    class TLibraryHold {
    public:
        TLibraryHold();
        ~TLibraryHold();
        TLibraryHold(const TLibraryHold&) = delete;
        TLibraryHold& operator=(const TLibraryHold&) = delete;
        bool Held() const { return held_; }

    private:
        bool held_ = false;
    };
    TLibraryHold hold_;  // first: made first, released last
    classlib::TCanvas* canvas_;
    TGpGraphics graphics_ = nullptr;
    bool antialias_ = false;
    // GDI+ drew since the last straight write: flushed before the next.
    bool pending_ = false;
    TDirect direct_ = TDirect::Unknown;
    // The top row of the bitmap (not owned: the context's bitmap) and the
    // step to the next, negative for a bottom-up bitmap.
    uint8_t* bits_ = nullptr;
    ptrdiff_t stride_ = 0;
    int width_ = 0, height_ = 0;
    int directRects_ = 0;
    std::unique_ptr<TPxPen> pen_;
    std::unique_ptr<TPxBrush> brush_;
    POINT penPos_{0, 0};
    bool useGDIPlus_ = false;
};

}  // namespace imaging
