// Mouse and keyboard interaction of the image view: zoom clicks, drag
// scrolling, rectangle / ellipse / polygon / lasso / magic-wand selections,
// selection grips and moves, and moving, resizing and rotating layers.
//
// The handlers work in client coordinates: SelectionBase is switched to the
// client area while they run and switched back around every event they fire,
// so handlers see the user's setting. Interactions never raise errors.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "classlib/ExtCtrls.h"
#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/views/view/ImgView.h"

namespace imaging {

namespace {

// Routes the image view's mouse and keyboard events into zooming, scrolling, selection drawing and
// layer editing. MouseDown records the press points (raw, clamped to the current layer, and
// clamped to the image area), picks the interaction from mouseInteract_ and the button, and sets
// one of the drag states: RectSelecting, PolySelecting, CircleSelecting, SelGrip, SelMoving,
// MovingLayer, RotatingLayer or LayerGrip. MouseMove sends the event to MouseDrag while a button
// is held and to MouseHover otherwise, then stores the Last* points that the next move measures
// its deltas from. MouseUp finishes the interaction by rebuilding the mask, zooming, running the
// magic wand or sending layer notifications, and clears the drag states for the left button.
// AutoScrollToCursor and OffsetInteractionPoints shift those stored points whenever the view
// scrolls during a drag.
int RoundI(double Value) { return static_cast<int>(classlib::Round(Value)); }

// Cursor identifiers passed to SetTempCursor and SetCursor; ShowSelectionHoverCursor swaps each
// base select cursor for its Add variant while Shift adds to the selection.
constexpr classlib::TCursor kCurZoom = 1779;
constexpr classlib::TCursor kCurSelect = 1785;
constexpr classlib::TCursor kCurSelectAdd = 1791;
constexpr classlib::TCursor kCurSelect2 = 1793;
constexpr classlib::TCursor kCurSelect2Add = 1794;
constexpr classlib::TCursor kCurMove = 1790;

// Cursor of grip 1..8 (selection and layer grips alike).
classlib::TCursor GripCursor(int Grip)
{
    // Grips 1 and 3 share a cursor, as do 2 and 4, and 5 and 6; 7, 8 and any other value take the
    // default.
    switch (Grip) {
    case 1:
    case 3: return 1786;
    case 2:
    case 4: return 1788;
    case 5:
    case 6: return 1789;
    default: return 1787;
    }
}

// Zoom percentages below 100 that NextZoomIn and NextZoomOut step through; at higher zooms they
// move in steps of 100 instead.
constexpr double kZoomSteps[] = {5, 10, 25, 50, 75, 100};

// SelectionBase is the client area for the lifetime of the scope; the
// caller's value is kept as the view's stored base, so that the event
// helpers (which exchange the two around each event) show it to handlers.
class TClientBaseScope {
public:
    // prevStored_ keeps the stored slot's value from before the scope, so nested scopes and an
    // outer caller's stored value survive.
    explicit TClientBaseScope(TImgView& View) : view_(View), prevStored_(View.GetStoredSelectionBase())
    {
        view_.SwapSelectionBase();  // stored = the caller's value
        view_.SelectionBase = pxsbClientArea;
    }
    // The three swaps leave both slots as they were before the scope, except that a value a
    // handler assigned to SelectionBase while it was swapped in is kept as the caller's setting.
    ~TClientBaseScope()
    {
        view_.SwapSelectionBase();  // SelectionBase = the caller's value
        const TPxSelectionBase user = view_.SelectionBase;
        view_.SelectionBase = prevStored_;
        view_.SwapSelectionBase();  // stored = its value before the scope
        view_.SelectionBase = user;
    }
    TClientBaseScope(const TClientBaseScope&) = delete;
    TClientBaseScope& operator=(const TClientBaseScope&) = delete;

private:
    TImgView& view_;
    TPxSelectionBase prevStored_;
};

// OnSelectionChange with the caller's SelectionBase in effect.
void FireSelectionChange(TImgView& View)
{
    // The first swap brings the stored caller value into SelectionBase for the handler; the second
    // puts the client-area setting back.
    View.SwapSelectionBase();
    View.DoSelectionChange();
    View.SwapSelectionBase();
}

}  // namespace

// Below 100 this returns the first step above Zoom (30 gives 50, 90 gives 100); from 100 up it
// adds 100, capped at 500 (150 gives 250, 450 gives 500).
double TImgView::NextZoomIn(double Zoom)
{
    if (Zoom < 100) {
        for (double s : kZoomSteps)
            if (s > Zoom)
                return s;
    }
    return std::min(Zoom + 100, 500.0);
}

// Below 200 this returns the largest step under Zoom, or 5 if none is smaller (60 gives 50, 150
// gives 100, 5 stays 5); from 200 up it subtracts 100, so 250 gives 150.
double TImgView::NextZoomOut(double Zoom)
{
    if (Zoom < 200) {
        double r = 5;
        for (double s : kZoomSteps)
            if (s < Zoom)
                r = s;
        return r;
    }
    return Zoom - 100;
}

void TImgView::SetMouseInteract(TPxMouseInteract Value)
{
    const TPxMouseInteract old = mouseInteract_;
    if (Value == old)
        return;
    // Leaving polygon mode while a polygon is still being drawn ends that polygon before the flags
    // change.
    if (PolySelecting && (old & miSelectPolygon))
        EndPolygonSelection(false, true);
    // Only newly set flags pick a rule; flags that were already set never trim the others.
    const TPxMouseInteract added = Value & ~old;
    struct Rule {
        TPxMouseInteract item, keep;
    };
    static const Rule rules[] = {
        {miScroll, miZoom | miScroll | miMovingScroll},
        {miSelect, miZoom | miSelect | miMovingScroll},
        {miSelectPolygon, miSelectPolygon | miMovingScroll},
        {miSelectCircle, miZoom | miSelectCircle | miMovingScroll},
        {miSelectLasso, miZoom | miSelectLasso | miMovingScroll},
        {miSelectZoom, miZoom | miSelectZoom | miMovingScroll},
        {miZoom, miZoom | miScroll | miSelect | miSelectCircle | miSelectZoom | miSelectLasso | miMovingScroll},
        {miSelectMagicWand, miSelectMagicWand | miMovingScroll},
    };
    bool reduced = false;
    // The first rule in table order whose item was just added applies. For example, adding
    // miSelect to miZoom|miScroll gives miZoom|miSelect, because miScroll is not in miSelect's
    // keep set.
    for (const Rule& r : rules) {
        if (added & r.item) {
            Value &= r.keep;
            reduced = true;
            break;
        }
    }
    // With no selection, scroll or zoom flag added, rotation keeps only move and moving scroll
    // next to it, which drops resizing; move or resize on its own keeps all three layer modes.
    if (!reduced) {
        if (Value & miRotateLayers)
            Value &= miMoveLayers | miRotateLayers | miMovingScroll;
        else if (Value & (miMoveLayers | miResizeLayers))
            Value &= miMoveLayers | miResizeLayers | miRotateLayers | miMovingScroll;
    }
    // Runs whenever the new value includes rotation and differs from the old one, so layers are
    // cropped before any rotation drag can start.
    if ((Value & miRotateLayers) && CropBeforeRotate)
        CropLayersToAlpha(-1);
    mouseInteract_ = Value;
}

// Shifts every remembered pointer position by the scroll amount, so that later deltas in MouseDrag
// and DragLayerPosition are measured from where those points now sit on screen.
void TImgView::OffsetInteractionPoints(int Dx, int Dy)
{
    LastX -= Dx;
    LastY -= Dy;
    LastClampedX -= Dx;
    LastClampedY -= Dy;
    LastRawX -= Dx;
    LastRawY -= Dy;
}

// Scrolls repeatedly by the pointer's distance outside the image area until the pointer is inside,
// the view stops moving, or the cursor position can't be read. Returns whether any scroll took
// place.
bool TImgView::AutoScrollToCursor()
{
    if (!HandleAllocated())
        return false;
    // Cleared however the loop ends (a view-change handler may raise): set,
    // it would keep the selection outline from being drawn.
    classlib::TValueScope<bool> scrolling(AutoScrolling, true);
    bool scrolled = false;
    for (;;) {
        POINT p{};
        if (!::GetCursorPos(&p) || !::ScreenToClient(GetHandle(), &p))
            break;
        int dx = 0, dy = 0;
        // Example: with offsetX_ 10 and extentX_ 100, a pointer at x 5 gives dx -5, and one at x
        // 120 gives dx 120 - 109 = 11.
        if (p.x < offsetX_)
            dx = p.x - offsetX_;
        else if (p.x > offsetX_ + extentX_ - 1)
            dx = p.x - (offsetX_ + extentX_ - 1);
        if (p.y < offsetY_)
            dy = p.y - offsetY_;
        else if (p.y > offsetY_ + extentY_ - 1)
            dy = p.y - (offsetY_ + extentY_ - 1);
        if (dx == 0 && dy == 0)
            break;
        const int ox = viewX_, oy = viewY_;
        SetViewXY(viewX_ + dx, viewY_ + dy);
        // mx and my are the scroll SetViewXY actually applied, which can be less than asked for.
        // Zero means the view is at its limit, and without this exit the loop would never end.
        const int mx = viewX_ - ox, my = viewY_ - oy;
        if (mx == 0 && my == 0)
            break;
        scrolled = true;
        // Anchors move by the applied scroll so a drawn rectangle or circle stays fixed to the
        // image.
        AnchorX -= mx;
        AnchorY -= my;
        ExtentAnchorX -= mx;
        ExtentAnchorY -= my;
        OffsetInteractionPoints(dx, dy);
    }
    return scrolled;
}

int TImgView::FindLayerAt(int X, int Y, bool SelectableOnly)
{
    // Searches from the highest index down, so the topmost layer under the point wins; returns -1
    // when no layer qualifies.
    for (int i = GetLayersCount() - 1; i >= 0; --i) {
        TPxLayer* layer = layers_[static_cast<size_t>(i)].get();
        // Invisible layers are always skipped; unselectable ones only when both SelectableOnly and
        // SkipUnselectable are set.
        if (!layer->Visible || (SelectableOnly && SkipUnselectable && !layer->Selectable))
            continue;
        const RECT& r = layer->ScreenRect;
        // The screen rectangle is treated as inclusive on all four sides here.
        if (X < r.left || X > r.right || Y < r.top || Y > r.bottom)
            continue;
        // A press on a fully transparent pixel goes through to the layers
        // below unless transparent parts are to be picked too.
        TPxBitmap* image = GetLayerBitmap(i);
        // Without an alpha channel, or with pxsoSelectTranspLayers set, the rectangle test alone
        // decides.
        if (!image || !image->HasAlphaChannel() || (selectionOptions_ & pxsoSelectTranspLayers))
            return i;
        TPxBitmap* alpha = image->GetAlphaChannel();
        const int aw = alpha->GetWidth(), ah = alpha->GetHeight();
        if (aw <= 0 || ah <= 0)
            continue;
        // Clamping keeps a point on the rectangle's edge from indexing past the alpha bitmap; such
        // a point tests the nearest pixel instead.
        const int ax = std::clamp(layer->ScreenToLayerX(X), 0, aw - 1);
        const int ay = std::clamp(layer->ScreenToLayerY(Y), 0, ah - 1);
        const uint8_t* row = alpha->GetScanline(ay);
        if (row && row[ax] != 0)
            return i;
    }
    return -1;
}

void TImgView::ClampToLayer(int X, int Y, int& OutX, int& OutY)
{
    const RECT r = GetCurrentLayer()->ScreenRect;
    // The bounds reach one pixel past right and bottom. The max() keeps the upper bound at or
    // above the lower one, because std::clamp requires lo <= hi.
    OutX = std::clamp(X, static_cast<int>(r.left), std::max(static_cast<int>(r.left), static_cast<int>(r.right) + 1));
    OutY = std::clamp(Y, static_cast<int>(r.top), std::max(static_cast<int>(r.top), static_cast<int>(r.bottom) + 1));
}

void TImgView::SaveLayerUndo(bool Full)
{
    // Saves at most once per drag: MouseDown clears LayerUndoSaved and the first drag step sets
    // it. Full (pxuFullLayer) is used for rotation, pxuLayer for moving and resizing.
    if (!LayerUndoOnDrag || LayerUndoSaved)
        return;
    LayerUndoSaved = true;
    GetProc()->SaveUndo(Full ? pxuFullLayer : pxuLayer);
}

void TImgView::RotationCentre(TPxLayer& Layer, int& X, int& Y)
{
    // Without a bitmap both sizes are 0, the scales fall back to 1, and the centre lands at the
    // layer's position.
    const int bw = Layer.Bitmap ? Layer.Bitmap->GetWidth() : 0;
    const int bh = Layer.Bitmap ? Layer.Bitmap->GetHeight() : 0;
    // Layer pixel -> layer-0 bitmap pixel (displayed size over image size)
    // -> client position.
    const double sx = bw > 0 ? static_cast<double>(Layer.GetWidth()) / bw : 1.0;
    const double sy = bh > 0 ? static_cast<double>(Layer.GetHeight()) / bh : 1.0;
    // Example: a 200-pixel-wide bitmap shown 400 wide (sx 2) with RotateCenterX 0.5 gives
    // RoundI(100 * 2) = 200, so the centre is PosX + 200, converted to client coordinates.
    X = BitmapToScreenX(Layer.PosX + RoundI(RoundI(bw * Layer.RotateCenterX) * sx));
    Y = BitmapToScreenY(Layer.PosY + RoundI(RoundI(bh * Layer.RotateCenterY) * sy));
}

void TImgView::DrawRubberLine()
{
    if (!HandleAllocated())
        return;
    // The line runs from the outline's last vertex to (LastX, LastY); nothing is drawn when the
    // outline is empty or ends in a separator.
    const auto& pts = GetSelectionOutline().Points;
    if (pts.empty() || PxIsSeparator(pts.back()))
        return;
    const POINT v = pts.back();
    classlib::TWindowDC dc(GetHandle());
    if (!dc.Get())
        return;
    // Drawn with pen mode "not": a second drawing erases it.
    classlib::TSaveDCScope saved(dc.Get());
    ::SetROP2(dc.Get(), R2_NOT);
    classlib::TSelectObjectScope pen(dc.Get(), ::GetStockObject(BLACK_PEN));
    ::MoveToEx(dc.Get(), SelLayerToScreenX(v.x), SelLayerToScreenY(v.y), nullptr);
    ::LineTo(dc.Get(), LastX, LastY);
}

void TImgView::StartMovingScroll(int X, int Y)
{
    // The target is updated on every call, even while a scroll is running, so the running timer
    // steers toward the newest target.
    movingTargetX_ = X;
    movingTargetY_ = Y;
    if (movingActive_)
        return;
    // The timer is created once, ticks every 30 ms, and reuses this same step; the first step also
    // runs at once.
    if (!movingTimer_) {
        movingTimer_ = std::make_unique<classlib::TTimer>(nullptr);
        movingTimer_->SetInterval(30);
        movingTimer_->SetOnTimer(classlib::TNotifyEvent(this, &TImgView::MovingScrollStep));
    }
    movingActive_ = true;
    movingTimer_->SetEnabled(true);
    MovingScrollStep(nullptr);
}

void TImgView::MovingScrollStep(classlib::TObject* /*Sender*/)
{
    if (!movingActive_)
        return;
    const int ox = viewX_, oy = viewY_;
    // A zero divisor is treated as 1, which jumps straight to the target.
    const int div = MovingScrollDivisor != 0 ? MovingScrollDivisor : 1;
    // Each tick covers 1/div of the remaining distance, so the motion eases out. Example: view 0,
    // target 100, divisor 4 gives 25, then RoundI(25 + 18.75) = 44.
    SetViewXY(RoundI(viewX_ - static_cast<double>(viewX_ - movingTargetX_) / div),
              RoundI(viewY_ - static_cast<double>(viewY_ - movingTargetY_) / div));
    // When the mouse buttons are swapped the physical left button reports as VK_RBUTTON; pressing
    // it stops the motion.
    const int leftKey = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    // Also stops when the view didn't move, either because the target was reached or because
    // SetViewXY held it at a limit.
    if ((viewX_ == ox && viewY_ == oy) || (::GetAsyncKeyState(leftKey) & 0x8000)) {
        // Stopped, not freed: this may be the timer's own handler.
        movingTimer_->SetEnabled(false);
        movingActive_ = false;
    }
}

// Shrinks the outline back to what it held at the press (the part this drag
// added goes) and appends a separator for the new part.
static void DropDragPart(TPxSelectionOutline& Outline, int DownCount)
{
    // Truncates only when this drag has already added points; a negative DownCount empties the
    // outline.
    if (Outline.Count() > DownCount)
        Outline.Points.resize(static_cast<size_t>(std::max(DownCount, 0)));
}

void TImgView::UpdateRectSelection(int X, int Y, classlib::TShiftState Shift)
{
    AutoScrollToCursor();
    // A SelectionAspect of 0 draws a fixed-size rectangle centred on the pointer. Example:
    // SelectionFixedWidth 100 at zoomFX_ 2 gives hw 100, so a pointer at 300 spans 200 to 399.
    if (SelectionAspect == 0) {
        const int hw = RoundI(SelectionFixedWidth * zoomFX_) / 2;
        const int hh = RoundI(SelectionFixedHeight * zoomFY_) / 2;
        AnchorX = X - hw;
        AnchorY = Y - hh;
        X = X + hw - 1;
        Y = Y + hh - 1;
    }
    const bool square = (Shift & classlib::ssAlt) || ConstrainAlways;
    // Without pxsoSizeable, SelectRectCore is asked to keep the rectangle inside.
    const bool keepInside = (GetSelectionOptions() & pxsoSizeable) == 0;
    // When Shift adds, the part this drag added is dropped before the rectangle is redrawn, so
    // each move replaces only the current rectangle and earlier parts stay. This path passes 1 to
    // SelectRectCore instead of 0.
    if ((Shift & classlib::ssShift) && ShiftAddsSelection) {
        DropDragPart(GetSelectionOutline(), DownPointCount);
        SelectRectCore(AnchorX, AnchorY, X, Y, 1, square, keepInside);
    } else {
        SelectRectCore(AnchorX, AnchorY, X, Y, 0, square, keepInside);
    }
    DoSelectionChanging();
}

void TImgView::UpdateCircleSelection(int X, int Y, classlib::TShiftState Shift)
{
    AutoScrollToCursor();
    // A SelectionAspect of 0 centres the ellipse on the pointer, with radii of half the fixed size
    // in screen pixels.
    if (SelectionAspect == 0) {
        AnchorX = X;
        AnchorY = Y;
        X += RoundI(SelectionFixedWidth * zoomFX_ / 2);
        Y += RoundI(SelectionFixedHeight * zoomFY_ / 2);
    }
    TPxSelectionOutline& outline = GetSelectionOutline();
    if ((Shift & classlib::ssShift) && ShiftAddsSelection) {
        DropDragPart(outline, DownPointCount);
        // The new ellipse is kept apart from the earlier parts by a separator.
        if (outline.Count() > 0)
            outline.AddSeparator();
    } else {
        outline.Clear();
    }
    int rx, ry;
    // m is the larger of the two screen offsets from the centre, AnchorX/AnchorY.
    const int m = std::max(std::abs(AnchorX - X), std::abs(AnchorY - Y));
    // Constrained with SelectionAspect -1 draws a circle; a positive aspect sets ry to rx times
    // the aspect; any other case, including 0, draws an ellipse through the pointer offsets.
    if (((Shift & classlib::ssAlt) || ConstrainAlways) && SelectionAspect == -1) {
        rx = ry = m;
    } else if (SelectionAspect > 0) {
        rx = m;
        ry = RoundI(rx * SelectionAspect);
    } else {
        rx = std::abs(AnchorX - X);
        ry = std::abs(AnchorY - Y);
    }
    // Radii are converted from screen pixels to image pixels.
    const int ex = RoundI(rx / zoomFX_);
    const int ey = RoundI(ry / zoomFY_);
    // The point count is about the circumference of the smaller radius, with a floor of 50: ex =
    // ey = 20 gives RoundI(125.66) = 126 points.
    const int n = std::max(RoundI(std::min(ex, ey) * 2 * std::numbers::pi), 50);
    const int cx = SelScreenToLayerX(AnchorX);
    const int cy = SelScreenToLayerY(AnchorY);
    const int w = currentImage_->GetWidth();
    const int h = currentImage_->GetHeight();
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        // Points are clamped to 0..w and 0..h, so an ellipse that runs past the image is flattened
        // along its edge.
        outline.AddPoint(std::clamp(RoundI(std::cos(a) * ex + cx), 0, w),
                         std::clamp(RoundI(std::sin(a) * ey + cy), 0, h));
    }
    Selected = true;
    outline.Visible = true;
    DrawSelection(this);
    DoSelectionChanging();
}

int TImgView::DragSelectionGrip(int X, int Y, bool Constrain)
{
    TPxSelectionOutline& o = GetSelectionOutline();
    int grip = SelGrip;
    // Only rectangular outlines can be resized this way; for any other outline the grip comes back
    // unchanged.
    if (!o.IsRectangle())
        return grip;
    int x = SelScreenToLayerX(X);
    int y = SelScreenToLayerY(Y);
    const int w = currentImage_->GetWidth();
    const int h = currentImage_->GetHeight();
    // gripSaved_ holds the outline bounds from the press, so each move is computed again from the
    // starting rectangle rather than added step by step.
    int X1 = gripSaved_[0], Y1 = gripSaved_[1], X2 = gripSaved_[2], Y2 = gripSaved_[3];
    if (Constrain) {
        const int h0 = Y2 - Y1 + 1;
        if (h0 == 0)
            return grip;
        // r is the width-to-height ratio: the inverse of a positive SelectionAspect, otherwise the
        // starting rectangle's ratio.
        const double r = SelectionAspect > 0 ? 1 / SelectionAspect : static_cast<double>(X2 - X1 + 1) / h0;
        // Each loop is bounded by the image size: it stops at the first
        // position inside the image or after one pass over it.
        const int limit = w + h + 2;
        // Constrained moves derive the other coordinate so the ratio holds, and side grips turn
        // into corners (5 and 7 into 1, 6 and 8 into 3). Example, grip 3 on 0,0,99,49: r is 100 /
        // 50 = 2, and x 199 gives y RoundI(-1 + 200 / 2) = 99.
        switch (grip) {
        case 1:
        case 5:
            y = RoundI(Y2 + 1 + (x - X2 - 1) / r);
            for (int k = 0; y < 0 && k < limit; ++k)
                y = RoundI(Y2 + 1 + (++x - X2 - 1) / r);
            grip = 1;
            break;
        case 2:
            y = RoundI(Y2 + (X1 - x - 1) / r);
            for (int k = 0; y < 0 && k < limit; ++k)
                y = RoundI(Y2 + (X1 - (--x) - 1) / r);
            break;
        case 3:
        case 6:
            y = RoundI(Y1 - 1 + (x - X1 + 1) / r);
            grip = 3;
            break;
        case 4:
            y = RoundI(Y1 - 1 + (X2 - x) / r);
            for (int k = 0; y > h && k < limit; ++k)
                y = RoundI(Y1 - 1 + (X2 - (++x)) / r);
            break;
        case 7:
            x = RoundI(X2 + 1 + r * (y - Y2 - 1));
            for (int k = 0; x < 0 && k < limit; ++k)
                x = RoundI(X2 + 1 + r * (++y - Y2 - 1));
            grip = 1;
            break;
        case 8:
            x = RoundI(X1 - 1 + r * (y - Y1 + 1));
            for (int k = 0; x > w && k < limit; ++k)
                x = RoundI(X1 - 1 + r * (--y - Y1 + 1));
            grip = 3;
            break;
        default: break;
        }
    }
    // Sides moved by each grip: left, top, right, bottom.
    static const bool kMoves[9][4] = {{false, false, false, false}, {true, true, false, false},
                                      {false, true, true, false},   {false, false, true, true},
                                      {true, false, false, true},   {true, false, false, false},
                                      {false, false, true, false},  {false, true, false, false},
                                      {false, false, false, true}};
    // Example rows: grip 1 moves the left and top sides, grip 3 the right and bottom, grip 5 the
    // left only, grip 8 the bottom only.
    const bool* mv = kMoves[std::clamp(grip, 0, 8)];
    // Right and bottom sides are exclusive; a side that lands on the
    // opposite one goes one pixel beyond it (the rectangle never collapses).
    if (mv[0]) {
        X1 = x;
        if (X1 == X2)
            X1 = X2 + 1;
    }
    if (mv[2]) {
        X2 = x + 1;
        if (X2 == X1)
            X2 = X1 - 1;
    }
    if (mv[1]) {
        Y1 = y;
        if (Y1 == Y2)
            Y1 = Y2 + 1;
    }
    if (mv[3]) {
        Y2 = y + 1;
        if (Y2 == Y1)
            Y2 = Y1 - 1;
    }
    // After a side crosses its opposite, the grip is mirrored so the same edge keeps following the
    // pointer: horizontally 1 and 2, 3 and 4, 5 and 6 swap; vertically 1 and 4, 2 and 3, 7 and 8
    // swap.
    if (X2 < X1) {
        static const int hm[9] = {0, 2, 1, 4, 3, 6, 5, 7, 8};
        grip = hm[grip];
    }
    if (Y2 < Y1) {
        static const int vm[9] = {0, 4, 3, 2, 1, 5, 6, 8, 7};
        grip = vm[grip];
    }
    o.Clear();
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    // If a constrained rectangle runs past one image edge, the length on the other axis is
    // recomputed from r so the ratio survives the clamp below. Edges are tested in the order
    // bottom, top, right, left, and only the first one that applies is handled.
    if (Constrain) {
        const int h0 = gripSaved_[3] - gripSaved_[1] + 1;
        const double r = SelectionAspect > 0 ? 1 / SelectionAspect
                                             : static_cast<double>(gripSaved_[2] - gripSaved_[0] + 1) / h0;
        if (Y2 >= h)
            X2 = RoundI(X1 + (h - Y1 - 1) * r);
        else if (Y1 < 0)
            X1 = RoundI(X2 - Y2 * r);
        else if (X2 >= w)
            Y2 = RoundI(Y1 + (w - X1 - 1) / r);
        else if (X1 < 0)
            Y1 = RoundI(Y2 - X2 / r);
    }
    X1 = std::clamp(X1, 0, w);
    X2 = std::clamp(X2, 0, w);
    Y1 = std::clamp(Y1, 0, h);
    Y2 = std::clamp(Y2, 0, h);
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    // The four corners are stored clockwise from the top-left.
    o.AddPoint(X1, Y1);
    o.AddPoint(X2, Y1);
    o.AddPoint(X2, Y2);
    o.AddPoint(X1, Y2);
    o.Visible = true;
    Selected = true;
    DrawSelection(this);
    return grip;
}

void TImgView::ResizeLayer(int X, int Y, bool Constrain)
{
    TPxLayer* layer = GetCurrentLayer();
    const int w0 = layer->GetWidth();
    const int h0 = layer->GetHeight();
    // fx and fy are the pointer in bitmap coordinates; SavedLayerRect is the layer's screen
    // rectangle at the press.
    int fx = ScreenToBitmapX(X);
    int fy = ScreenToBitmapY(Y);
    const int hx = ScreenToBitmapX(LastRawX);
    const int hy = ScreenToBitmapY(LastRawY);
    int grip = LayerGrip;
    const RECT& s = SavedLayerRect;
    const int bw = layer->Bitmap ? layer->Bitmap->GetWidth() : 0;
    const int bh = layer->Bitmap ? layer->Bitmap->GetHeight() : 0;
    // Constrained resizing keeps the bitmap's ratio k = bh / bw, deriving y from x, or x from y
    // for grips 7 and 8, and turns side grips into corners. Example: a 200 by 100 bitmap (k 0.5)
    // on grip 3 with s.left 50 and X 250 puts y at s.top + 100.
    if (Constrain && bw > 0 && bh > 0) {
        const double k = static_cast<double>(bh) / bw;
        switch (grip) {
        case 2: fy = ScreenToBitmapY(RoundI(k * (s.right - X)) + s.top); break;
        case 4:
        case 5:
            fy = ScreenToBitmapY(RoundI(k * (s.left - X)) + s.bottom);
            grip = 4;
            break;
        case 1:
        case 3:
        case 6:
            fy = ScreenToBitmapY(RoundI(k * (X - s.left)) + s.top);
            if (grip == 6)
                grip = 3;
            break;
        case 7:
        case 8:
            fx = ScreenToBitmapX(RoundI((Y - s.top) / k) + s.left);
            grip = grip == 7 ? 1 : 3;
            break;
        default: break;
        }
    }
    const int left = ScreenToBitmapX(s.left);
    const int top = ScreenToBitmapY(s.top);
    // The right edge (PosX + w0) stays fixed, and the width never falls below 1. The position
    // moves only while the width is above 1, so a collapsed layer doesn't slide along.
    auto widthFromLeft = [&] {
        layer->Width = std::max(1, layer->PosX + w0 - fx);
        if (layer->Width > 1)
            layer->PosX = fx;
    };
    auto heightFromTop = [&] {
        layer->Height = std::max(1, layer->PosY + h0 - fy);
        if (layer->Height > 1)
            layer->PosY = fy;
    };
    switch (grip) {
    case 1:
        widthFromLeft();
        heightFromTop();
        break;
    case 2:
        layer->Width = std::max(1, fx - layer->PosX);
        heightFromTop();
        break;
    case 3:
        // Grips 3 and 6 measure from the left edge saved at the press, not from the current
        // position.
        layer->Width = std::max(1, fx - left);
        layer->Height = std::max(1, fy - top);
        break;
    case 4:
        widthFromLeft();
        layer->Height = std::max(1, fy - top);
        break;
    case 5:
        // Grip 5 applies the pointer's movement since the last event. Example: w0 100, hx 50, fx
        // 40 gives width 110 and moves PosX by -10.
        layer->Width = std::max(1, w0 + hx - fx);
        if (layer->Width > 1)
            layer->PosX += fx - hx;
        break;
    case 6: layer->Width = std::max(1, fx - left); break;
    case 7: heightFromTop(); break;
    case 8: layer->Height = std::max(1, h0 + fy - hy); break;
    default: break;
    }
}

void TImgView::MouseDown(classlib::TMouseButton Button, classlib::TShiftState Shift, int X, int Y)
{
    TPxView::MouseDown(Button, Shift, X, Y);
    // Takes focus only when the top-level window is visible.
    if (HandleAllocated() && CanFocus() && ::GetFocus() != GetHandle()) {
        HWND top = ::GetAncestor(GetHandle(), GA_ROOT);
        if (top && ::IsWindowVisible(top))
            SetFocus();
    }
    // MouseUp puts this filter back, undoing the switch to rfNone below.
    savedFilter_ = filterInUse_;
    // A right press while the left button is held is ignored.
    if (Button == classlib::mbRight && (Shift & classlib::ssLeft))
        return;
    LayerMoved = false;
    const bool rightLayers = (GetSelectionOptions() & pxsoRightButtonSelectLayers) != 0;
    // The left button is always handled; the right button only in zoom mode or when
    // pxsoRightButtonSelectLayers is set.
    if (!(Button == classlib::mbLeft || (Button == classlib::mbRight && ((mouseInteract_ & miZoom) || rightLayers))))
        return;
    if (!(mouseInteract_ & miScroll) && DelayZoomFilter)
        filterInUse_ = rfNone;
    TClientBaseScope scope(*this);
    // The max() keeps the clamp bounds ordered when the extent is 0 or less.
    ExtentAnchorX = std::clamp(X, offsetX_, std::max(offsetX_, offsetX_ + extentX_ - 1));
    ExtentAnchorY = std::clamp(Y, offsetY_, std::max(offsetY_, offsetY_ + extentY_ - 1));
    int x, y;
    // Anchor and Last points are clamped to the current layer, while DownX/DownY and LastRaw keep
    // the raw pointer for scroll and layer deltas.
    ClampToLayer(X, Y, x, y);
    DownX = LastRawX = X;
    DownY = LastRawY = Y;
    LastClampedX = AnchorX = LastX = x;
    LastClampedY = AnchorY = LastY = y;
    DownViewX = viewX_;
    DownViewY = viewY_;
    TPxSelectionOutline& outline = GetSelectionOutline();
    // DropDragPart trims back to this count when a Shift drag redraws its part.
    DownPointCount = outline.Count();
    const bool shift = (Shift & classlib::ssShift) != 0;
    const bool constrain = (Shift & classlib::ssAlt) || ConstrainAlways;
    bool selectionMode = false;
    if (Button == classlib::mbLeft) {
        selectionMode = true;
        if (mouseInteract_ & (miSelectPolygon | miSelectLasso)) {
            ApplyLayerTransforms(-1);
            DoBeforeSelectionChange();
            // A press on a movable selection starts moving it; any other press adds a vertex.
            SelMoving = GetMovableSelectionAt(x, y, shift);
            if (SelMoving == -1) {
                if (constrain && !outline.Points.empty() && !PxIsSeparator(outline.Points.back())) {
                    const POINT v = outline.Points.back();
                    PxConstrainTo45(SelLayerToScreenX(v.x), SelLayerToScreenY(v.y), x, y);
                }
                // Only the first vertex of a new polygon clears or separates the outline; later
                // presses extend the polygon under way.
                if (!PolySelecting) {
                    if (shift && ShiftAddsSelection) {
                        if (outline.Count() > 0)
                            outline.AddSeparator();
                    } else {
                        Deselect();
                    }
                }
                BeginPaintLock();
                AddSelectionPoint(x, y);
                EndPaintLockNoUpdate();
                PolySelecting = true;
                LassoSelecting = (mouseInteract_ & miSelectLasso) != 0;
                DoSelectionChanging();
            }
        } else if (mouseInteract_ & miSelect) {
            ApplyLayerTransforms(-1);
            DoBeforeSelectionChange();
            // A grip takes precedence over moving the selection.
            SelGrip = static_cast<uint8_t>(GetSelectionGripAt(X, Y, shift));
            if (SelGrip == 0)
                SelMoving = GetMovableSelectionAt(X, Y, shift);
            if (SelGrip == 0 && SelMoving == -1) {
                RectSelecting = true;
                // Fixed-size rectangles and ellipses (SelectionAspect 0) appear on the press
                // itself, without a drag.
                if (SelectionAspect == 0)
                    UpdateRectSelection(x, y, Shift);
                DoSelectionChanging();
            } else if (SelGrip != 0) {
                // Read back by DragSelectionGrip on every move of this drag.
                gripSaved_[0] = outline.X1;
                gripSaved_[1] = outline.Y1;
                gripSaved_[2] = outline.X2;
                gripSaved_[3] = outline.Y2;
            }
        } else if (mouseInteract_ & miSelectZoom) {
            RectSelecting = true;
            DoSelectionChanging();
            // MouseUp restores this pushed selection with PopSelection after zooming to the
            // rectangle.
            PushSelection();
        } else if (mouseInteract_ & miSelectCircle) {
            ApplyLayerTransforms(-1);
            DoBeforeSelectionChange();
            SelMoving = GetMovableSelectionAt(x, y, shift);
            if (SelMoving == -1) {
                CircleSelecting = true;
                outline.Visible = true;
                if (SelectionAspect == 0)
                    UpdateCircleSelection(x, y, Shift);
                DoSelectionChanging();
            }
        } else if (mouseInteract_ & miSelectMagicWand) {
            ApplyLayerTransforms(-1);
            DoBeforeSelectionChange();
            SelMoving = GetMovableSelectionAt(x, y, shift);
        } else {
            selectionMode = false;
        }
    }
    // Layer interaction runs only when no selection mode took a left press, or for a right press
    // with pxsoRightButtonSelectLayers set.
    if (!selectionMode && (Button == classlib::mbLeft || rightLayers) &&
        (mouseInteract_ & (miMoveLayers | miResizeLayers | miRotateLayers))) {
        LayerUndoSaved = false;
        LayerGrip = 0;
        if (mouseInteract_ & miResizeLayers) {
            // A resize grip on the current layer wins over moving or rotating; the rectangle and
            // corners are saved for ResizeLayer.
            LayerGrip = GetGripAt(X, Y);
            if (LayerGrip != 0) {
                TPxLayer* layer = GetCurrentLayer();
                SavedLayerRect = layer->ScreenRect;
                std::copy(std::begin(layer->Corners), std::end(layer->Corners), SavedLayerCorners);
            }
        }
        if (LayerGrip == 0 && (mouseInteract_ & (miMoveLayers | miRotateLayers))) {
            // In rotate mode a press outside the current layer rotates it, starting from its
            // current angle; a press inside picks and moves the layer under the pointer.
            if ((mouseInteract_ & miRotateLayers) && GetLayersCount() > 0 && !IsPointInLayer(X, Y, currentLayer_)) {
                RotatingLayer = currentLayer_;
                RotationAccumulator = GetCurrentLayer()->Rotate;
            } else {
                MovingLayer = FindLayerAt(X, Y, true);
                if (MovingLayer >= 0) {
                    MakeCurrent(MovingLayer);
                    DoLayerNotify(MovingLayer, pxlSelected);
                    // A locked layer is still made current, but it doesn't get the move cursor.
                    if (!GetLayer(MovingLayer)->Locked)
                        SetTempCursor(kCurMove);
                }
            }
        }
    }
}

void TImgView::MouseMove(classlib::TShiftState Shift, int X, int Y)
{
    TPxView::MouseMove(Shift, X, Y);
    TClientBaseScope scope(*this);
    int x, y;
    ClampToLayer(X, Y, x, y);
    const bool constrain = (Shift & classlib::ssAlt) || ConstrainAlways;
    // A held left or right button means a drag.
    const bool captured = (Shift & (classlib::ssLeft | classlib::ssRight)) != 0;
    if (captured)
        MouseDrag(Shift, X, Y, x, y, constrain);
    else
        MouseHover(Shift, X, Y, x, y, constrain);
    // Moving scroll is steered only by hovering, and only when the pointer actually moved.
    if ((mouseInteract_ & miMovingScroll) && (X != LastRawX || Y != LastRawY) && !captured)
        SteerMovingScroll(X, Y);
    if (Selected && OnMouseInSel) {
        TPxMask* mask = SyncSelectionMask();
        const int bx = SelScreenToLayerX(x), by = SelScreenToLayerY(y);
        // OnMouseInSel fires only when the pointer is over a set pixel of the selection mask.
        if (mask && bx >= 0 && by >= 0 && bx < mask->Width && by < mask->Height && mask->GetPixel(bx, by) != 0)
            DoMouseInSel();
    }
    // Stored after the handlers, so each drag step measures from the previous event; x and y may
    // already have been snapped to 45 degrees by MouseHover.
    LastX = x;
    LastY = y;
    LastClampedX = x;
    LastClampedY = y;
    LastRawX = X;
    LastRawY = Y;
}

void TImgView::MouseDrag(classlib::TShiftState Shift, int X, int Y, int x, int y, bool Constrain)
{
    // The branch order sets the priority: scroll, grip, selection move, rectangle, polygon or
    // lasso, circle, layer move, rotation, layer resize.
    if (mouseInteract_ & miScroll) {
        // The scroll is relative to the press: at factor 1, dragging 30 pixels right puts the view
        // 30 left of DownViewX.
        SetViewXY(DownViewX - RoundI((X - DownX) * ScrollDragFactor),
                  DownViewY - RoundI((Y - DownY) * ScrollDragFactor));
    } else if (SelGrip != 0) {
        AutoScrollToCursor();
        // A positive SelectionAspect always constrains, with or without Alt.
        SelGrip = static_cast<uint8_t>(DragSelectionGrip(x, y, Constrain || SelectionAspect > 0));
        DoSelectionChanging();
    } else if (SelMoving >= 0) {
        if (GetSelectionOptions() & pxsoCanScroll)
            AutoScrollToCursor();
        // The shift is measured in layer pixels between the last clamped point and the current
        // one.
        MoveSelectionBy(SelScreenToLayerX(x) - SelScreenToLayerX(LastClampedX),
                        SelScreenToLayerY(y) - SelScreenToLayerY(LastClampedY),
                        (GetSelectionOptions() & pxsoCutBorders) != 0);
        DoSelectionChanging();
    } else if (RectSelecting) {
        UpdateRectSelection(x, y, Shift);
    } else if (PolySelecting) {
        AutoScrollToCursor();
        BeginPaintLock();
        AddSelectionPoint(x, y);
        EndPaintLockNoUpdate();
        Invalidate();
        DoSelectionChanging();
    } else if (CircleSelecting) {
        UpdateCircleSelection(x, y, Shift);
    } else if (MovingLayer >= 0 && MovingLayer < GetLayersCount()) {
        DragLayerPosition(X, Y);
    } else if (RotatingLayer >= 0 && RotatingLayer < GetLayersCount()) {
        DragLayerRotation(X, Y, (Shift & classlib::ssShift) != 0);
    } else if (LayerGrip != 0 && GetLayersCount() > 0) {
        DragLayerGrip(X, Y, Constrain);
    }
}

void TImgView::DragLayerPosition(int X, int Y)
{
    TPxLayer* layer = GetLayer(MovingLayer);
    if (layer->Locked)
        return;
    SaveLayerUndo(false);
    AutoScrollToCursor();
    const int ox = layer->PosX, oy = layer->PosY;
    // Adds the pointer's movement since the last event, in bitmap pixels.
    layer->PosX += ScreenToBitmapX(X) - ScreenToBitmapX(LastRawX);
    layer->PosY += ScreenToBitmapY(Y) - ScreenToBitmapY(LastRawY);
    if (layer->PosX != ox || layer->PosY != oy)
        LayerMoved = true;
    SetInteractionHint(L"X=" + std::to_wstring(layer->PosX) + L" Y=" + std::to_wstring(layer->PosY), X, Y,
                       L"X=000 Y=000");
    layer->MaskCache.reset();
    Update();
    DoLayerNotify(MovingLayer, pxlMoving);
}

void TImgView::DragLayerRotation(int X, int Y, bool Snap)
{
    TPxLayer* layer = GetLayer(RotatingLayer);
    if (layer->Locked)
        return;
    SaveLayerUndo(true);
    // A quarter degree per bitmap pixel, the sign by the side of the
    // rotation centre the pointer is on.
    double dA = (ScreenToBitmapX(X) - ScreenToBitmapX(LastRawX)) / 4.0;
    double dB = (ScreenToBitmapY(Y) - ScreenToBitmapY(LastRawY)) / 4.0;
    int cx, cy;
    RotationCentre(*layer, cx, cy);
    if (cx < X)
        dB = -dB;
    if (cy > Y)
        dA = -dA;
    // The accumulator keeps the unsnapped sum, so snapping doesn't lose small motions.
    RotationAccumulator += dA + dB;
    double angle = RotationAccumulator;
    // Example: an accumulator of 37 with a snap of 15 gives RoundI(2.47) = 2, so 30 degrees.
    if (Snap && RotationSnap != 0)
        angle = static_cast<double>(RoundI(RotationAccumulator / RotationSnap)) * RotationSnap;
    layer->SetRotation(angle);
    SetInteractionHint(PxFloatToStrDot(layer->Rotate) + L"\u00B0", X, Y, L"0000\u00B0");
    layer->MaskCache.reset();
    Update();
    DoLayerNotify(RotatingLayer, pxlRotating);
}

void TImgView::DragLayerGrip(int X, int Y, bool Constrain)
{
    TPxLayer* layer = GetCurrentLayer();
    if (layer->Locked)
        return;
    SaveLayerUndo(false);
    AutoScrollToCursor();
    ResizeLayer(X, Y, Constrain);
    SetInteractionHint(std::to_wstring(layer->GetWidth()) + L" x " + std::to_wstring(layer->GetHeight()), X, Y,
                       L"0000 x 0000");
    layer->MaskCache.reset();
    Update();
    DoLayerNotify(currentLayer_, pxlResizing);
}

void TImgView::MouseHover(classlib::TShiftState Shift, int X, int Y, int& x, int& y, bool Constrain)
{
    const bool shift = (Shift & classlib::ssShift) != 0;
    if (PolySelecting && !LassoSelecting) {
        // The rubber line follows the pointer (at 45 degree steps when
        // constrained); the pointer so moved is the one remembered.
        const TPxSelectionOutline& outline = GetSelectionOutline();
        if (Constrain && !outline.Points.empty() && !PxIsSeparator(outline.Points.back())) {
            const POINT v = outline.Points.back();
            PxConstrainTo45(SelLayerToScreenX(v.x), SelLayerToScreenY(v.y), x, y);
        }
        // The first call erases the old line, since the second drawing in "not" mode restores the
        // pixels; the second draws the new one.
        DrawRubberLine();
        LastX = x;
        LastY = y;
        DrawRubberLine();
        DoSelectionChanging();
    }
    // Selection modes take precedence over rotation, and rotation over move and resize.
    if (mouseInteract_ & (miSelect | miSelectPolygon | miSelectCircle | miSelectMagicWand | miSelectLasso))
        ShowSelectionHoverCursor(X, Y, shift);
    else if ((mouseInteract_ & miRotateLayers) && GetLayersCount() > 0)
        ShowRotationHoverCursor(X, Y);
    else if (mouseInteract_ & (miResizeLayers | miMoveLayers))
        ShowLayerHoverCursor(X, Y);
}

void TImgView::ShowSelectionHoverCursor(int X, int Y, bool Shift)
{
    const int g = GetSelectionGripAt(X, Y, Shift);
    DoMouseInResizingGrip(g);
    if (g != 0) {
        SetTempCursor(GripCursor(g));
    } else if (GetMovableSelectionAt(X, Y, Shift) == 0) {
        SetTempCursor(kCurMove);
    } else if (Shift && ShiftAddsSelection) {
        // The Add cursors replace only their matching base cursor; any other cursor is left as it
        // is.
        if (GetCursor() == kCurSelect)
            SetTempCursor(kCurSelectAdd);
        else if (GetCursor() == kCurSelect2)
            SetTempCursor(kCurSelect2Add);
    } else {
        RestoreCursor();
    }
}

void TImgView::ShowRotationHoverCursor(int X, int Y)
{
    if (IsPointInLayer(X, Y, currentLayer_)) {
        RestoreCursor();
        return;
    }
    // The quadrant around the rotation centre; on one of its axes the
    // cursor stays.
    int cx, cy;
    RotationCentre(*GetCurrentLayer(), cx, cy);
    // A pointer exactly level with the centre on either axis matches no branch.
    if (X < cx && Y < cy)
        SetTempCursor(1814);
    else if (X < cx && Y > cy)
        SetTempCursor(1811);
    else if (X > cx && Y < cy)
        SetTempCursor(1812);
    else if (X > cx && Y > cy)
        SetTempCursor(1813);
}

void TImgView::ShowLayerHoverCursor(int X, int Y)
{
    int g = 0;
    // A grip cursor appears only for an unlocked current layer in resize mode.
    if ((mouseInteract_ & miResizeLayers) && GetLayersCount() > 0 && !GetCurrentLayer()->Locked)
        g = GetGripAt(X, Y);
    if (g != 0) {
        SetTempCursor(GripCursor(g));
        return;
    }
    const int l = FindLayerAt(X, Y, true);
    if (l >= 0 && !GetLayer(l)->Locked && (mouseInteract_ & miMoveLayers))
        SetTempCursor(kCurMove);
    else
        RestoreCursor();
}

void TImgView::SteerMovingScroll(int X, int Y)
{
    const int vw = std::max(GetViewWidth(), 1);
    const int vh = std::max(GetViewHeight(), 1);
    int mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    // The fractions are shifted by 0.02 and stretched by 1.05, so the target reaches a little past
    // both ends of the scroll range. Example: with vw 1000 and mx 500, X 0 aims at -10.
    const double fx = std::min(std::max(X, 0), vw - 1) / static_cast<double>(vw) - 0.02;
    const double fy = std::min(std::max(Y, 0), vh - 1) / static_cast<double>(vh) - 0.02;
    StartMovingScroll(RoundI(fx * 1.05 * mx), RoundI(fy * 1.05 * my));
}

void TImgView::MouseUp(classlib::TMouseButton Button, classlib::TShiftState Shift, int X, int Y)
{
    TPxView::MouseUp(Button, Shift, X, Y);
    // Clears the drag hint set by the layer drag handlers.
    SetInteractionHint(L"", 0, 0, L"");
    int x, y;
    ClampToLayer(X, Y, x, y);
    TClientBaseScope scope(*this);
    const bool left = Button == classlib::mbLeft;
    const bool shiftAdd = (Shift & classlib::ssShift) && ShiftAddsSelection;
    // Compares the clamped point with the press anchor; any difference counts as a drag, not a
    // click.
    const bool moved = x != AnchorX || y != AnchorY;
    bool changed = false;
    // Without a Shift add the mask is cleared first, so the outline replaces the selection instead
    // of joining it.
    auto rebuildMask = [&] {
        if (!shiftAdd)
            SyncSelectionMask()->Clear();
        SelectFromPolygon();
    };
    auto updateReason3 = [&] {
        updateReason_ = 3;
        Update();
        Invalidate();
    };
    // Click zoom: the right button zooms in and the left zooms out, using zoomX_ as the current
    // value.
    if ((mouseInteract_ & miZoom) && X == AnchorX && Y == AnchorY && !IsEmpty() &&
        (Button == classlib::mbLeft || Button == classlib::mbRight)) {
        double z = Button == classlib::mbRight ? NextZoomIn(zoomX_) : NextZoomOut(zoomX_);
        if (mouseInteract_ & miScroll)
            SetCursor(kCurZoom);
        if (Button == classlib::mbRight)
            DoZoomInSwapped(z);
        else
            DoZoomOutSwapped(z);
        // ZoomAt runs only when the new zoom differs from either current axis.
        if (z != zoomX_ || z != zoomY_)
            ZoomAt(X, Y, z, false);
        PolySelecting = false;
    } else if (left && (mouseInteract_ & miScroll)) {
        if (HasScrollRange())
            SetViewXY(DownViewX - RoundI((X - DownX) * ScrollDragFactor),
                      DownViewY - RoundI((Y - DownY) * ScrollDragFactor));
    } else if (left && (mouseInteract_ & miSelectZoom)) {
        ZoomSelection(ZoomSelectFit, true);
        RectSelecting = false;
        PopSelection(true, 1);
    } else if (left && (mouseInteract_ & miSelect)) {
        // A click that neither moved nor hit a grip or the selection deselects.
        if (moved || SelGrip != 0 || SelMoving >= 0) {
            if (RectSelecting || SelGrip != 0)
                rebuildMask();
            RectSelecting = false;
            SelGrip = 0;
            SelMoving = -1;
            changed = true;
            updateReason3();
        } else {
            Deselect();
            changed = true;
        }
    } else if (left && (mouseInteract_ & miSelectCircle)) {
        // With SelectionAspect 0 the ellipse was placed on the press, so an unmoved click keeps
        // it.
        if (!moved && SelMoving < 0 && SelectionAspect != 0) {
            Deselect();
        } else {
            if (CircleSelecting)
                rebuildMask();
            CircleSelecting = false;
            SelMoving = -1;
            changed = true;
            updateReason3();
        }
    } else if (left && (mouseInteract_ & miSelectPolygon) && !LassoSelecting) {
        // A polygon vertex press keeps PolySelecting set; the polygon ends through a right click
        // or a change of mode.
        if (SelMoving >= 0) {
            SelMoving = -1;
            changed = true;
        }
        updateReason3();
    } else if (left && (mouseInteract_ & miSelectMagicWand)) {
        // The wand runs on release unless a selection was being moved, with the hourglass cursor
        // shown while it works.
        if (SelMoving < 0) {
            SetTempCursor(classlib::crHourGlass);
            SelectMagicWand(X, Y, shiftAdd);
            RestoreCursor();
        } else {
            SelMoving = -1;
        }
        changed = true;
        updateReason3();
    } else if (left && (mouseInteract_ & miSelectLasso)) {
        if (!moved && SelMoving < 0) {
            Deselect();
        } else if (LassoSelecting) {
            rebuildMask();
        }
        LassoSelecting = false;
        PolySelecting = false;
        SelMoving = -1;
        changed = true;
        updateReason3();
    }
    if (left) {
        if (MovingRectSel && moved) {
            SyncSelectionMask()->Clear();
            SelectFromPolygon();
        }
        // pxlMoved is sent only if the position really changed during the drag.
        if (MovingLayer >= 0) {
            const int l = MovingLayer;
            MovingLayer = -1;
            RestoreCursor();
            if (LayerMoved)
                DoLayerNotify(l, pxlMoved);
            LayerMoved = false;
            Invalidate();
        }
        if (RotatingLayer >= 0) {
            const int l = RotatingLayer;
            RotatingLayer = -1;
            if (moved)
                DoLayerNotify(l, pxlRotated);
            Invalidate();
        } else if ((mouseInteract_ & miRotateLayers) && !moved) {
            const int l = FindLayerAt(X, Y, true);
            if (l >= 0) {
                MakeCurrent(l);
                DoLayerNotify(l, pxlSelected);
            }
        }
        if (LayerGrip != 0) {
            LayerGrip = 0;
            if (moved)
                DoLayerNotify(currentLayer_, pxlResized);
            LayerMoved = false;
            Update();
        }
        // Every left-button drag state is reset here, whichever branch ran above.
        SelMoving = -1;
        SelGrip = 0;
        RectSelecting = false;
        CircleSelecting = false;
        LassoSelecting = false;
        // The change event fires once, with the caller's SelectionBase in effect.
        if (changed)
            FireSelectionChange(*this);
    } else if (Button == classlib::mbRight && (GetSelectionOptions() & pxsoRightButtonTerminatePolySelect) &&
               PolySelecting && !LassoSelecting) {
        // The vertex of this click stays; Shift adds the polygon.
        SwapSelectionBase();
        // Runs with the caller's SelectionBase in effect, in the same way as FireSelectionChange.
        EndPolygonSelection((Shift & classlib::ssShift) != 0, false);
        SwapSelectionBase();
    }
    // Undoes the filter change made in MouseDown.
    filterInUse_ = savedFilter_;
}

void TImgView::KeyDown(WORD& Key, classlib::TShiftState Shift)
{
    TPxView::KeyDown(Key, Shift);
    // Updates the cursor on every key press and release, so the Add cursors follow the Shift key.
    ApplyShiftCursor(true, Shift);
}

void TImgView::KeyUp(WORD& Key, classlib::TShiftState Shift)
{
    TPxView::KeyUp(Key, Shift);
    ApplyShiftCursor(false, Shift);
}

void TImgView::KeyPress(wchar_t& Key) { TPxView::KeyPress(Key); }

}  // namespace imaging
