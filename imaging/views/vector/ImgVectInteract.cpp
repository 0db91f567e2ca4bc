// The mouse side of TImgVect: putting, selecting, moving and resizing
// objects, entering polylines and angles, editing polyline points, live
// measuring with a hint box, and the grips.
#include <algorithm>
#include <cmath>
#include <functional>

#include "classlib/Bitmap.h"
#include "classlib/Picture.h"
#include "classlib/SysUtils.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/views/vector/ImgVect.h"
#include "imaging/views/view/PxDrawing.h"
#include "imaging/views/view/PxGDIPlus.h"

namespace imaging {

namespace {

// Rounds with classlib::Round and narrows to int; used wherever a zoom-scaled or aspect-scaled
// distance becomes a whole pixel count.
int RoundI(double v) { return static_cast<int>(classlib::Round(v)); }

// Cursor ids for the grips and for polyline point editing; GripCursor picks among the five move
// cursors and MoveHovering uses the add and delete ones.
constexpr classlib::TCursor kCurMove2 = 1786, kCurMoveY = 1787, kCurMove1 = 1788, kCurMoveX = 1789, kCurMove = 1790,
                            kCurAddPoint = 1791, kCurDelPoint = 1792;

// Kinds whose box is really two end points: they get only the two end grips, and their Left/Top
// and Right/Bottom are never swapped into order, since the order tells which end is which.
bool IsLineKind(uint8_t K) { return K == pxvoLine || K == pxvoRuler || K == pxvoLineLabel; }

// Maps FindGrip codes to cursors: 1 and 2 are the P[0] and P[1] corners, 3 is a move of the body,
// 4 and 5 the other two corners, 10 to 12 the angle points, 6 and 7 the left and right middles, 8
// and 9 the top and bottom middles. Code 0 gives cursor 0, but MoveHovering only calls this for a
// nonzero code.
classlib::TCursor GripCursor(int Code)
{
    switch (Code) {
    case 1:
    case 2:
        return kCurMove2;
    case 3:
        return kCurMove;
    case 4:
    case 5:
    case 10:
    case 11:
    case 12:
        return kCurMove1;
    case 6:
    case 7:
        return kCurMoveX;
    case 8:
    case 9:
        return kCurMoveY;
    default:
        return 0;
    }
}

// P held to the nearest of the eight directions from Anchor when Ctrl is
// down, otherwise P itself.
POINT ConstrainedTo45If(bool Ctrl, POINT Anchor, POINT P)
{
    // PxConstrainTo45 adjusts its coordinates in place, so P's fields are copied through ints and
    // written back.
    if (Ctrl) {
        int x = P.x, y = P.y;
        PxConstrainTo45(Anchor.x, Anchor.y, x, y);
        P = POINT{x, y};
    }
    return P;
}

}  // namespace

void TImgVect::ClampToImageArea(int X, int Y, int& OutX, int& OutY)
{
    // Clamps a client point to the image area on screen, from the offset to the offset plus extent
    // minus one. The std::max keeps the upper bound from falling below the lower one when an
    // extent is zero, which std::clamp does not allow; with offset 10 and extent 0 both bounds are
    // 10.
    OutX = std::clamp(X, GetOffsetX(), std::max(GetOffsetX(), GetOffsetX() + GetExtentX() - 1));
    OutY = std::clamp(Y, GetOffsetY(), std::max(GetOffsetY(), GetOffsetY() + GetExtentY() - 1));
}

void TImgVect::AutoScroll()
{
    // Scrolling needs a window; before the handle exists nothing happens.
    if (HandleAllocated())
        AutoScrollToCursor();
}

// ---- rubber bands

namespace {

// Draws on DC (the view's window when null) with the rubber pen (pmNot: a
// second drawing erases the first).
template <class F>
void OnWindow(TImgVect& View, classlib::TPen* Pen, F&& Draw, HDC Given = nullptr)
{
    // The rubber band goes straight to the screen, bypassing the view's painting, so nothing is
    // drawn until the window exists.
    if (!View.HandleAllocated())
        return;
    // A DC the function fetched itself is released at the end; a given one, such as the paint DC
    // from PaintRubber, belongs to the caller.
    HDC dc = Given ? Given : ::GetDC(View.GetHandle());
    if (!dc)
        return;
    // RestoreDC puts the DC's own pen back before the created pen is deleted, so the pen is never
    // deleted while still selected.
    const int saved = ::SaveDC(dc);
    // The width is at least 1. With R2_NOT the colour plays no part: every pixel touched is
    // inverted, so drawing the same shape twice restores the screen.
    HPEN pen = ::CreatePen(PS_SOLID, std::max(Pen->GetWidth(), 1), static_cast<COLORREF>(classlib::ColorToRGB(Pen->GetColor())));
    ::SelectObject(dc, pen);
    ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    ::SetROP2(dc, Pen->GetMode() == classlib::pmNot ? R2_NOT : R2_COPYPEN);
    // The null brush keeps the ellipse an outline and leaves its inside unchanged.
    Draw(dc);
    ::RestoreDC(dc, saved);
    ::DeleteObject(pen);
    if (!Given)
        ::ReleaseDC(View.GetHandle(), dc);
}

// The box is drawn as a closed five-point polyline, so only its outline is inverted. GDI's Ellipse
// leaves out the right and bottom edges of its box, hence the +1: A (10,10) and B (20,20) give the
// box 10,10,21,21.
template <class Shape>
void DrawRubberShape(HDC DC, Shape Kind, POINT A, POINT B)
{
    switch (Kind) {
    case Shape::Line:
        ::MoveToEx(DC, A.x, A.y, nullptr);
        ::LineTo(DC, B.x, B.y);
        break;
    case Shape::Box: {
        const POINT p[5] = {A, {B.x, A.y}, B, {A.x, B.y}, A};
        ::Polyline(DC, p, 5);
        break;
    }
    case Shape::Ellipse:
        ::Ellipse(DC, std::min(A.x, B.x), std::min(A.y, B.y), std::max(A.x, B.x) + 1, std::max(A.y, B.y) + 1);
        break;
    default:
        break;
    }
}

}  // namespace

void TImgVect::ShowRubber(TRubberShape Shape)
{
    // A copying pen cannot erase itself, so nothing is recorded; DragRubber erases by repainting
    // the area instead.
    if (RubberPen->GetMode() != classlib::pmNot) {
        // A copying pen draws over; erasing repaints from the back buffer.
        OnWindow(*this, RubberPen.get(), [&](HDC dc) { DrawRubberShape(dc, Shape, pressPoint_, currentPoint_); });
        return;
    }
    // With the inverting pen, rubber_ always describes the band now on the screen: the old band is
    // inverted away first, then the new ends are recorded and drawn.
    EraseRubber();
    rubber_.Shape = Shape;
    rubber_.A = pressPoint_;
    rubber_.B = currentPoint_;
    OnWindow(*this, RubberPen.get(), [&](HDC dc) { DrawRubberShape(dc, Shape, rubber_.A, rubber_.B); });
}

void TImgVect::EraseRubber()
{
    if (rubber_.Shape == TRubberShape::None)
        return;
    const TRubberShape shape = rubber_.Shape;
    // Shape is cleared before the redraw, so a second call finds None and does not invert the band
    // back onto the screen.
    rubber_.Shape = TRubberShape::None;
    if (RubberPen->GetMode() == classlib::pmNot)
        OnWindow(*this, RubberPen.get(), [&](HDC dc) { DrawRubberShape(dc, shape, rubber_.A, rubber_.B); });
}

void TImgVect::DragRubber(bool Erase, TRubberShape Shape)
{
    // Callers erase with Erase true before moving currentPoint_, so a and b are still the ends of
    // the band to remove.
    const POINT a = pressPoint_, b = currentPoint_;
    if (Erase && RubberPen->GetMode() != classlib::pmNot) {
        // Erasing a copy-pen band repaints its bounding rectangle grown by one pixel at the left
        // and top and two at the right and bottom, since RECT excludes its right and bottom. Press
        // (5,5) and current (20,10) repaint 4,4,22,12.
        PaintRect(RECT{std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1, std::max(a.x, b.x) + 2, std::max(a.y, b.y) + 2});
        return;
    }
    if (Erase)
        EraseRubber();
    else
        ShowRubber(Shape);
}

void TImgVect::DrawRubberLine(bool Erase) { DragRubber(Erase, TRubberShape::Line); }

void TImgVect::DrawRubberBox(bool Erase) { DragRubber(Erase, TRubberShape::Box); }

void TImgVect::DrawRubberEllipse(bool Erase) { DragRubber(Erase, TRubberShape::Ellipse); }

void TImgVect::PaintRubber(HDC DC)
{
    // A repaint wipes the inverted band while rubber_ still records it. Drawing it again on the
    // paint DC makes the screen match rubber_, so the next EraseRubber removes the band instead of
    // drawing it.
    if (rubber_.Shape != TRubberShape::None && RubberPen->GetMode() == classlib::pmNot)
        OnWindow(*this, RubberPen.get(), [&](HDC dc) { DrawRubberShape(dc, rubber_.Shape, rubber_.A, rubber_.B); }, DC);
}

void TImgVect::DrawOnWindow(const std::function<void(TPxCanvas*)>& Draw)
{
    if (!HandleAllocated())
        return;
    // The view's own canvas is pointed at a window DC for the duration of Draw and detached
    // afterwards.
    classlib::TCanvas* c = GetCanvas();
    HDC dc = ::GetDC(GetHandle());
    if (!dc)
        return;
    c->SetHandle(dc);
    {
        // The scope ends the TPxCanvas before the canvas loses its handle and the DC is released.
        TPxCanvas canvas(c, objAntialias_, true);
        Draw(&canvas);
    }
    c->SetHandle(nullptr);
    ::ReleaseDC(GetHandle(), dc);
}

void TImgVect::DrawRulerInProgress()
{
    // Draws the ruler from the press point to the mouse on top of a window that RepaintNow has
    // just painted. The 100/zoom factors give the bitmap size of a client pixel; zoom is in
    // percent, so 200 gives 0.5.
    DrawOnWindow([&](TPxCanvas* canvas) {
        RECT drawn{};
        DrawRuler(canvas, pressPoint_, currentPoint_, -1, default_.MeasureUnit, default_.PenColor, default_.PenWidth,
                  default_.RulerStyle, 100 / GetZoomX(), 100 / GetZoomY(), drawn,
                  default_.HasFont ? &default_.Font : nullptr);
    });
}

void TImgVect::DrawAngleInProgress()
{
    TPxVectObject* a = ObjectRecord(angleObject_);
    if (!a || !HandleAllocated())
        return;
    // The first unset point takes the mouse position in bitmap coordinates, so the preview shows
    // the leg being placed. With only the first point set, pts[1] follows the mouse and pts[2]
    // stays unset.
    POINT pts[3] = {a->AnglePoints[0], a->AnglePoints[1], a->AnglePoints[2]};
    if (const int given = PxAnglePointCount(pts); given < 3)
        pts[given] = POINT{ScreenToBitmapX(currentPoint_.x), ScreenToBitmapY(currentPoint_.y)};
    DrawOnWindow([&](TPxCanvas* canvas) {
        RECT drawn{};
        DrawAngle(canvas, pts, a->PenColor, a->PenWidth, drawn, true, 1, 100 / GetZoomX(), 100 / GetZoomY(),
                  a->HasFont ? &a->Font : nullptr);
    });
}

// ---- grips

void TImgVect::DrawGrip(classlib::TCanvas* Canvas, int X, int Y, bool Centre)
{
    // A loaded grip image replaces the drawn grip. GripSize becomes half of the image's larger
    // side, so the hit square in IsOnGrip matches the picture.
    if (gripImage_->GetGraphic()) {
        GripSize = std::max(gripImage_->GetWidth(), gripImage_->GetHeight()) / 2;
        Canvas->Draw(X - gripImage_->GetWidth() / 2, Y - gripImage_->GetHeight() / 2, gripImage_->GetGraphic());
        return;
    }
    // Without an image the grip is drawn with GripPen and GripBrush. The centre grip is a diamond
    // with a 1-pixel pen; the others are squares when GripShape is 0 and circles otherwise, each
    // 2*GripSize across.
    TPxCanvas c(Canvas, true, true);
    c.GetPen()->SetWidth(static_cast<float>(Centre ? 1 : GripPen->GetWidth()));
    c.GetPen()->SetColor(GripPen->GetColor());
    c.GetPen()->SetStyle(GripPen->GetStyle());
    c.GetPen()->SetMode(GripPen->GetMode());
    c.GetPen()->SetTransparency(180);
    c.GetBrush()->SetColor(GripBrush->GetColor());
    c.GetBrush()->SetStyle(GripBrush->GetStyle());
    c.GetBrush()->SetTransparency(180);
    const int s = GripSize;
    if (Centre) {
        const POINT p[4] = {{X, Y - s}, {X + s, Y}, {X, Y + s}, {X - s, Y}};
        c.Polygon(p, 4);
    } else if (GripShape == 0) {
        c.Rectangle(X - s, Y - s, X + s, Y + s);
    } else {
        c.Ellipse(X - s, Y - s, X + s, Y + s);
    }
}

bool TImgVect::IsOnGrip(int GripX, int GripY, int X, int Y) const
{
    // The hit area is a half-open square of side 2*GripSize centred on the grip. With GripSize 4
    // and a grip at (100,50), X from 96 to 103 and Y from 46 to 53 are on it.
    return X >= GripX - GripSize && X < GripX + GripSize && Y >= GripY - GripSize && Y < GripY + GripSize;
}

void TImgVect::ObjectCorners(TPxVectObject& R, POINT (&P)[4])
{
    // P[0] (Left, Top), P[1] (Right, Bottom), P[2] (Right, Top), P[3] (Left,
    // Bottom) in client coordinates.
    int x2 = BitmapToScreenX(R.Right), y2 = BitmapToScreenY(R.Bottom);
    // At a zoom above 100% a bitmap pixel covers several screen pixels, so a bitmap's far corner
    // is placed at the last screen pixel of its last bitmap pixel, one before where Right+1 and
    // Bottom+1 begin, instead of at that pixel's first screen pixel.
    if (R.Kind == pxvoBitmap && (GetZoomX() != 100 || GetZoomY() != 100)) {
        x2 = BitmapToScreenX(R.Right + 1) - 1;
        y2 = BitmapToScreenY(R.Bottom + 1) - 1;
    }
    const int x1 = BitmapToScreenX(R.Left), y1 = BitmapToScreenY(R.Top);
    P[0] = POINT{x1, y1};
    P[1] = POINT{x2, y2};
    P[2] = POINT{x2, y1};
    P[3] = POINT{x1, y2};
}

bool TImgVect::ObjectOnScreen(TPxVectObject& R)
{
    POINT p[4];
    ObjectCorners(R, p);
    // Corners can come in either order (line ends, flipped boxes), so the box is normalised first.
    // Touching an edge of the image area still counts as on screen.
    const int l = std::min(p[0].x, p[1].x), r = std::max(p[0].x, p[1].x);
    const int t = std::min(p[0].y, p[1].y), b = std::max(p[0].y, p[1].y);
    return !(r < GetOffsetX() || l > GetOffsetX() + GetExtentX() || b < GetOffsetY() || t > GetOffsetY() + GetExtentY());
}

void TImgVect::DrawObjectGrips(classlib::TCanvas* Canvas, TPxVectObject& R)
{
    // Grips are drawn only for selectable objects that are at least partly on screen, the same
    // test FindGrip uses.
    if (!ObjectOnScreen(R) || !(R.Options & pxvoptSelectable))
        return;
    // An angle gets one grip for each point that is set. A line kind gets only its two ends. Every
    // other kind gets four corners and four edge middles.
    if (R.Kind == pxvoAngle) {
        for (const POINT& a : R.AnglePoints)
            if (a.x != PxAngleUnset)
                DrawGrip(Canvas, BitmapToScreenX(a.x), BitmapToScreenY(a.y), false);
    } else {
        POINT p[4];
        ObjectCorners(R, p);
        DrawGrip(Canvas, p[0].x, p[0].y, false);
        DrawGrip(Canvas, p[1].x, p[1].y, false);
        if (!IsLineKind(R.Kind)) {
            DrawGrip(Canvas, p[2].x, p[2].y, false);
            DrawGrip(Canvas, p[3].x, p[3].y, false);
            const int mx = (p[0].x + p[1].x) / 2, my = (p[0].y + p[1].y) / 2;
            DrawGrip(Canvas, p[0].x, my, false);
            DrawGrip(Canvas, p[1].x, my, false);
            DrawGrip(Canvas, mx, p[0].y, false);
            DrawGrip(Canvas, mx, p[1].y, false);
        }
    }
    // The centre grip sits at the middle of the object box, angles included, and is added on top
    // of the others.
    if (CenterGrip) {
        POINT p[4];
        ObjectCorners(R, p);
        DrawGrip(Canvas, (p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2, true);
    }
}

void TImgVect::DrawSelectionGrips(classlib::TCanvas* Canvas)
{
    // Handles that no longer resolve to an object are skipped.
    for (int h : selection_)
        if (TPxVectObject* r = ObjectRecord(h))
            DrawObjectGrips(Canvas, *r);
}

int TImgVect::FindGrip(int X, int Y, int& Code)
{
    // Returns the index in selection_ (not the object handle) of the first on-screen selected
    // object with something under the mouse, and -4 with Code 0 when nothing is hit. The checks
    // below run in order and a later match overwrites an earlier one, so an edge or side-corner
    // grip wins over an end grip or the body.
    const int ix = ScreenToBitmapX(X), iy = ScreenToBitmapY(Y);
    for (size_t i = 0; i < selection_.size(); ++i) {
        TPxVectObject* r = ObjectRecord(selection_[i]);
        if (!r || !ObjectOnScreen(*r))
            continue;
        POINT p[4];
        ObjectCorners(*r, p);
        int code = 0;
        // Without a centre grip, touching the object itself (a distance below one bitmap pixel)
        // means a move; with a centre grip only the centre grip does.
        if (IsOnGrip(p[0].x, p[0].y, X, Y))
            code = 1;
        else if (IsOnGrip(p[1].x, p[1].y, X, Y))
            code = 2;
        else if (!CenterGrip && ObjectDistance(*r, ix, iy) < 1)
            code = 3;
        else if (CenterGrip && IsOnGrip((p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2, X, Y))
            code = 3;
        if (!IsLineKind(r->Kind)) {
            const int mx = (p[0].x + p[1].x) / 2, my = (p[0].y + p[1].y) / 2;
            if (IsOnGrip(p[2].x, p[2].y, X, Y))
                code = 4;
            if (IsOnGrip(p[3].x, p[3].y, X, Y))
                code = 5;
            if (IsOnGrip(p[0].x, my, X, Y))
                code = 6;
            if (IsOnGrip(p[1].x, my, X, Y))
                code = 7;
            if (IsOnGrip(mx, p[0].y, X, Y))
                code = 8;
            if (IsOnGrip(mx, p[1].y, X, Y))
                code = 9;
        }
        // An on-screen angle reports a move (3) wherever the mouse is, unless the mouse is on one
        // of its points, which gives 10 plus the point's index.
        if (r->Kind == pxvoAngle) {
            code = 3;
            for (int k = 0; k < 3; ++k)
                if (IsOnGrip(BitmapToScreenX(r->AnglePoints[k].x), BitmapToScreenY(r->AnglePoints[k].y), X, Y))
                    code = 10 + k;
        }
        // A line label's text box drags the second end, as grip 2 does.
        if (r->Kind == pxvoLineLabel && ix >= r->LabelRect.left && ix <= r->LabelRect.right &&
            iy >= r->LabelRect.top && iy <= r->LabelRect.bottom)
            code = 2;
        // An object that cannot be resized turns any grip into a move.
        if (code != 0 && !(r->Options & pxvoptSizeable))
            code = 3;
        if (code != 0) {
            Code = code;
            return static_cast<int>(i);
        }
    }
    Code = 0;
    return -4;
}

// ---- hit testing

double TImgVect::BitmapObjectDistance(TPxVectObject& R, int IX, int IY)
{
    // Outside the box the rectangle distance is returned. Inside, when alpha hit testing applies,
    // the point is mapped to a source pixel: an object 200 wide showing a 100-pixel bitmap has sx
    // 2, so IX = Left+50 reads column 25. The clamp keeps the far edge in range (IX = Right gives
    // 100, read as 99). An opaque pixel gives 0 and a transparent one 1000.
    const double d = PxDistToRectangle(IX, IY, R.Left, R.Top, R.Right, R.Bottom, true, 1);
    TPxBitmap* b = GetSharedBitmap(R.BitmapIndex);
    if (d != 0 || !b || !BitmapAlphaHit || !b->HasAlphaChannel())
        return d;
    const double sx = static_cast<double>(R.Right - R.Left) / b->GetWidth();
    const double sy = static_cast<double>(R.Bottom - R.Top) / b->GetHeight();
    const int x = std::clamp(sx != 0 ? RoundI((IX - R.Left) / sx) : 0, 0, b->GetWidth() - 1);
    const int y = std::clamp(sy != 0 ? RoundI((IY - R.Top) / sy) : 0, 0, b->GetHeight() - 1);
    return b->GetAlpha(x, y) != 0 ? 0 : 1000;
}

double TImgVect::ObjectDistance(TPxVectObject& R, int IX, int IY)
{
    // Distance in bitmap pixels from the point to the object as it is drawn; 0 means on or inside.
    // An unknown kind gives -1, which FindObjectAt skips.
    switch (R.Kind) {
    case pxvoLine:
    case pxvoLineLabel: {
        double d = PxDistPointToSegment(IX, IY, R.Left, R.Top, R.Right, R.Bottom);
        // A thick line counts from its edge and not its centre line: with pen width 6, a point 4
        // pixels from the centre line is at distance 1.
        if (R.PenWidth > 1)
            d = std::max(0.0, d - R.PenWidth / 2.0);
        if (R.Kind == pxvoLineLabel && R.LabelRect.right > R.LabelRect.left)
            d = std::min(d, PxDistToRectangle(IX, IY, R.LabelRect.left, R.LabelRect.top, R.LabelRect.right,
                                              R.LabelRect.bottom, true, 1));
        return d;
    }
    case pxvoRuler:
        return PxDistPointToSegment(IX, IY, R.Left, R.Top, R.Right, R.Bottom);
    case pxvoEllipse:
        return PxDistToEllipse(IX, IY, R.Left, R.Top, R.Right, R.Bottom, R.BrushStyle != classlib::bsClear, R.PenWidth);
    case pxvoArc:
        return PxDistToEllipse(IX, IY, R.Left, R.Top, R.Right, R.Bottom, false, R.PenWidth);
    case pxvoBitmap:
        return BitmapObjectDistance(R, IX, IY);
    case pxvoPolyline: {
        double sx, sy;
        PolylineScale(R, sx, sy);
        const int n = static_cast<int>(R.Points.size());
        // A filled closed polyline is hit anywhere inside. Otherwise the distance goes to its
        // outline, with the points scaled from PointsBounds into the object box.
        if (R.Closed && R.BrushStyle != classlib::bsClear &&
            PxPointInPolygonZoomed(IX, IY, R.Points.data(), n, sx, sy, R.Left, R.Top, R.PointsBounds.left,
                                   R.PointsBounds.top))
            return 0;
        return PxDistPointToPolyline(IX, IY, R.Points.data(), n, R.Closed, R.PenWidth, sx, sy, R.Left, R.Top,
                                     R.PointsBounds.left, R.PointsBounds.top);
    }
    case pxvoAngle: {
        const POINT* a = R.AnglePoints;
        // An angle is measured to its legs only. Until two points are set there is no leg and the
        // distance stays at 1000000.
        double d = 1000000;
        if (a[0].x != PxAngleUnset && a[1].x != PxAngleUnset)
            d = PxDistPointToSegment(IX, IY, a[0].x, a[0].y, a[1].x, a[1].y);
        if (a[1].x != PxAngleUnset && a[2].x != PxAngleUnset)
            d = std::min(d, PxDistPointToSegment(IX, IY, a[1].x, a[1].y, a[2].x, a[2].y));
        return d;
    }
    case pxvoBox:
        // A box's inside counts when it is filled, or for any box when SelectBoxInterior is on.
        return PxDistToRectangle(IX, IY, R.Left, R.Top, R.Right, R.Bottom,
                                 R.BrushStyle != classlib::bsClear || SelectBoxInterior, R.PenWidth);
    case pxvoText:
    case pxvoMemo:
    case pxvoCustom:
        return PxDistToRectangle(IX, IY, R.Left, R.Top, R.Right, R.Bottom, true, 1);
    default:
        return -1;
    }
}

int TImgVect::FindObjectAt(int IX, int IY, bool OnlySelectable, double& Distance)
{
    // The visible part of the image in bitmap coordinates, so that objects fully outside it are
    // never hit.
    const double zx = GetZoomX() / 100, zy = GetZoomY() / 100;
    const int sl = static_cast<int>(GetViewX() / zx), st = static_cast<int>(GetViewY() / zy);
    int sr = static_cast<int>((GetViewX() + GetExtentX()) / zx), sb = static_cast<int>((GetViewY() + GetExtentY()) / zy);
    // A right or bottom edge of 0 (no extent yet) is replaced by INT32_MAX, which turns off
    // culling on that side.
    if (sr == 0)
        sr = INT32_MAX;
    if (sb == 0)
        sb = INT32_MAX;
    Distance = 2147483647;
    int best = -3;
    // drawOrder_ is walked from its last entry back to its first. The strict < means that when two
    // objects are equally near, the one met first in this walk is kept.
    for (auto it = drawOrder_.rbegin(); it != drawOrder_.rend(); ++it) {
        TPxVectObject& r = objects_[static_cast<size_t>(*it)];
        if (!(r.Options & pxvoptVisible))
            continue;
        if (OnlySelectable && !(r.Options & pxvoptSelectable))
            continue;
        const int l = std::min(r.Left, r.Right), rr = std::max(r.Left, r.Right);
        const int t = std::min(r.Top, r.Bottom), b = std::max(r.Top, r.Bottom);
        if (rr < sl || l > sr || b < st || t > sb)
            continue;
        const double d = ObjectDistance(r, IX, IY);
        if (d >= 0 && d < Distance) {
            Distance = d;
            best = *it;
        }
    }
    // HitTolerance is in client pixels and is turned into bitmap pixels: 5 at zoom 200 allows 2.5.
    // A negative tolerance turns the limit off. Nothing near enough gives -3.
    if (best >= 0 && HitTolerance >= 0 && Distance > HitTolerance * (100 / GetZoomX()))
        return -3;
    return best;
}

// ---- selection by mouse

void TImgVect::SelectAtPoint(classlib::TShiftState Shift, int X, int Y, bool OnPress)
{
    double d = 0;
    const int hit = FindObjectAt(ScreenToBitmapX(X), ScreenToBitmapY(Y), true, d);
    const bool shift = (Shift & classlib::ssShift) != 0;
    // A miss without Shift clears the selection, reporting each deselection first. The loop runs
    // over a copy of selection_, so changes to it during the callbacks do not disturb the loop.
    if (hit < 0) {
        if (!shift) {
            for (int h : std::vector<int>(selection_))
                DoUserDeselectObject(h);
            UnSelAllObjects();
        }
        return;
    }
    // A press on an object that is already selected changes nothing while SelectOnMouseDown is on,
    // so that a drag moves the whole selection. MouseUp does this selection again with OnPress
    // false if the mouse did not move.
    selectDeferred_ = IsSelObject(hit) && SelectOnMouseDown && OnPress;
    if (selectDeferred_)
        return;
    // An unselected object replaces the selection, or is added to it with Shift.
    if (!IsSelObject(hit)) {
        if (!shift) {
            for (int h : std::vector<int>(selection_))
                DoUserDeselectObject(h);
            UnSelAllObjectsNoUpdate();
        }
        AddSelObject(hit);
        DoUserSelectObject(hit);
    } else if (shift) {
        DoUserDeselectObject(hit);
        UnSelObject(hit);
    } else {
        // A plain click on a selected object makes it the only selection. It is not reported as
        // newly selected, since it stays selected.
        for (int h : std::vector<int>(selection_))
            if (h != hit)
                DoUserDeselectObject(h);
        UnSelAllObjectsNoUpdate();
        AddSelObject(hit);
    }
    Update();
}

void TImgVect::SelectObjectsInRect(int hobj, int X1, int Y1, int X2, int Y2)
{
    auto one = [&](int h) {
        TPxVectObject& r = objects_[static_cast<size_t>(h)];
        const int l = std::min(r.Left, r.Right), rr = std::max(r.Left, r.Right);
        const int t = std::min(r.Top, r.Bottom), b = std::max(r.Top, r.Bottom);
        // Only objects lying fully inside the rectangle are added. They are added without a
        // notification per object; DragRubberBandSelection sends one OnSelectObject afterwards.
        if (l >= X1 && rr <= X2 && t >= Y1 && b <= Y2 && !IsSelObject(h))
            AddSelObjectNoNotify(h);
    };
    // -3 stands for all objects in drawing order; any other value is resolved to a single object.
    if (hobj == -3) {
        for (int h : drawOrder_)
            one(h);
        return;
    }
    const int h = ResolveHandle(hobj);
    if (h >= 0)
        one(h);
}

void TImgVect::SelectionBounds(RECT& Rect)
{
    TPxBitmap* img = GetPxBitmap();
    // The start values are the image size for left and top and 0 for right and bottom. Min and max
    // then take in every selected box, so an empty selection leaves this inverted rectangle.
    Rect = RECT{img ? img->GetWidth() : 0, img ? img->GetHeight() : 0, 0, 0};
    for (int h : selection_) {
        const TPxVectObject& r = objects_[static_cast<size_t>(h)];
        Rect.left = std::min<LONG>(Rect.left, std::min(r.Left, r.Right));
        Rect.top = std::min<LONG>(Rect.top, std::min(r.Top, r.Bottom));
        Rect.right = std::max<LONG>(Rect.right, std::max(r.Left, r.Right));
        Rect.bottom = std::max<LONG>(Rect.bottom, std::max(r.Top, r.Bottom));
    }
}

// ---- geometry of dragging

void TImgVect::OffsetObject(int hobj, int DX, int DY)
{
    TPxVectObject* r = ObjectRecord(hobj);
    // -1 is refused even if ObjectRecord resolves it.
    if (!r || hobj == -1)
        return;
    r->Left += DX;
    r->Right += DX;
    r->Top += DY;
    r->Bottom += DY;
    // An angle's points move with its box; unset points keep their marker value.
    if (r->Kind == pxvoAngle)
        for (POINT& p : r->AnglePoints)
            if (p.x != PxAngleUnset) {
                p.x += DX;
                p.y += DY;
            }
}

// The deltas are added to the edges as given, and note the parameter order. With KeepAspect, one
// edge is then recomputed from the proportions of SavedRect, which PressToSelect took at the
// press.
void TImgVect::ResizeObject(int hobj, int DLeft, int Grip, bool KeepAspect, int DBottom, int DRight, int DTop)
{
    TPxVectObject* r = ObjectRecord(hobj);
    if (!r || hobj == -1)
        return;
    r->Left += DLeft;
    r->Top += DTop;
    r->Right += DRight;
    r->Bottom += DBottom;
    if (!KeepAspect)
        return;
    const RECT s = r->SavedRect;
    const double sw = s.right - s.left, sh = s.bottom - s.top;
    // A saved box with a zero side has no proportion to keep.
    if (sw == 0 || sh == 0)
        return;
    // Corner and left or right grips keep the new width and recompute the height: a saved box of
    // 100x50 now 120 wide gets a height of 60. Grips 1 and 4 move the top, the others the bottom.
    // Grip 3 and the angle codes are left as they are.
    if (Grip == 1 || Grip == 2 || Grip == 4 || Grip == 5 || Grip == 6 || Grip == 7) {
        const double nh = (r->Right - r->Left) * sh / sw;
        if (nh == 0)
            return;
        if (Grip == 1 || Grip == 4)
            r->Top = r->Bottom - RoundI(nh);
        else
            r->Bottom = r->Top + RoundI(nh);
    } else if (Grip == 8 || Grip == 9) {
        const double nw = (r->Bottom - r->Top) * sw / sh;
        if (nw == 0)
            return;
        if (Grip == 8)
            r->Left = r->Right - RoundI(nw);
        else
            r->Right = r->Left + RoundI(nw);
    }
}

// ---- polyline editing

int TImgVect::FindPolylineVertex(int X, int Y)
{
    // Point editing needs exactly one selected polyline. A point is hit within 3 client pixels on
    // each axis, and the first match in point order wins.
    if (selection_.size() != 1)
        return -1;
    TPxVectObject* r = ObjectRecord(selection_.front());
    if (!r || r->Kind != pxvoPolyline)
        return -1;
    for (size_t i = 0; i < r->ScreenPoints.size(); ++i)
        if (std::abs(r->ScreenPoints[i].x - X) <= 3 && std::abs(r->ScreenPoints[i].y - Y) <= 3)
            return static_cast<int>(i);
    return -1;
}

int TImgVect::FindPolylineSegment(int X, int Y)
{
    if (selection_.size() != 1)
        return -1;
    TPxVectObject* r = ObjectRecord(selection_.front());
    if (!r || r->Kind != pxvoPolyline)
        return -1;
    const auto& p = r->ScreenPoints;
    const size_t n = p.size();
    // A segment is hit within 1.5 client pixels. Index i means the segment from point i to point
    // i+1.
    for (size_t i = 0; i + 1 < n; ++i)
        if (PxDistPointToSegment(X, Y, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y) < 1.5)
            return static_cast<int>(i);
    // For a closed polyline the closing segment returns n-1, so inserting after it appends a point
    // between the last and the first.
    if (r->Closed && n > 2 && PxDistPointToSegment(X, Y, p[n - 1].x, p[n - 1].y, p[0].x, p[0].y) < 1.5)
        return static_cast<int>(n - 1);
    return -1;
}

// ---- measuring

double TImgVect::SelectionPerimeter()
{
    // The outline holds rings split by PxPolygonSeparator entries. Each segment length is weighted
    // by the unit sizes: (0,0) to (3,4) with both unit sizes 0.5 gives 2.5.
    const auto& pts = GetSelectionOutline().Points;
    double sum = 0;
    size_t first = 0;
    auto seg = [&](const POINT& a, const POINT& b) {
        sum += std::sqrt(std::pow((b.x - a.x) * UnitSizeX, 2) + std::pow((b.y - a.y) * UnitSizeY, 2));
    };
    for (size_t i = 1; i < pts.size(); ++i) {
        // A separator closes the current ring back to its first point, and the next ring starts
        // after it.
        if (pts[i].x == PxPolygonSeparator) {
            if (i > first && pts[i - 1].x != PxPolygonSeparator)
                seg(pts[i - 1], pts[first]);
            first = i + 1;
            continue;
        }
        if (i > first && pts[i - 1].x != PxPolygonSeparator)
            seg(pts[i - 1], pts[i]);
    }
    // The last ring is closed only once the polygon is finished. While it is still being entered,
    // PerimeterToMouse adds an open leg to the mouse instead.
    if (!PolySelecting && pts.size() > 2 && first < pts.size() && pts.back().x != PxPolygonSeparator)
        seg(pts.back(), pts[first]);
    if (PolySelecting && PerimeterToMouse && !pts.empty() && pts.back().x != PxPolygonSeparator)
        seg(pts.back(), POINT{ScreenToBitmapX(lastMouse_.x), ScreenToBitmapY(lastMouse_.y)});
    return sum;
}

void TImgVect::RefreshMeasureHint(int X, int Y)
{
    EraseMeasureHint();
    DrawMeasureHint(X, Y);
}

void TImgVect::EraseMeasureHint()
{
    // A width below 2 marks that no box is on the screen, so repeated erases do nothing.
    if (!MeasureHint || hintBitmap_->GetWidth() < 2 || !HandleAllocated())
        return;
    HDC dc = ::GetDC(GetHandle());
    if (dc) {
        ::BitBlt(dc, hintPos_.x, hintPos_.y, hintBitmap_->GetWidth(), hintBitmap_->GetHeight(),
                 hintBitmap_->GetCanvas()->GetHandle(), 0, 0, SRCCOPY);
        ::ReleaseDC(GetHandle(), dc);
    }
    // Shrinking to width 1 records that the box is gone.
    hintBitmap_->SetSize(1, hintBitmap_->GetHeight());
}

void TImgVect::DrawMeasureHint(int X, int Y)
{
    if (!MeasureHint)
        return;
    // PxAngleUnset as a coordinate means no new position, so the last hint position is used again.
    if (X == PxAngleUnset || Y == PxAngleUnset) {
        X = hintMouse_.x;
        Y = hintMouse_.y;
    }
    X = std::max(X, 0);
    Y = std::max(Y, 0);
    hintMouse_ = POINT{X, Y};
    double value = 0;
    bool area = false;
    // Area takes precedence over perimeter, and perimeter over drag length.
    if (VectInteract & viMeasureArea) {
        value = SelectionArea();
        area = true;
    } else if (VectInteract & viMeasurePerimeter) {
        value = SelectionPerimeter();
    } else if (VectInteract & viDragLength) {
        // The drag covers both end pixels along its direction: the distance
        // between the pixel centres grows by one pixel step along the
        // longer axis (a horizontal drag gains no vertical part).
        const int dx = X - pressPoint_.x, dy = Y - pressPoint_.y;
        const double fx = 100 / GetZoomX(), fy = 100 / GetZoomY();
        const double vx = dx * UnitSizeX * fx, vy = dy * UnitSizeY * fy;
        const int n = std::max(std::abs(dx), std::abs(dy));
        // A 10-pixel horizontal drag at zoom 100 with unit size 1 gives vx 10 and n 10, so the
        // value is 10 * 11 / 10 = 11.
        value = n == 0 ? 0 : std::sqrt(vx * vx + vy * vy) * (n + 1) / n;
    }
    // A zero result shows the previous measure again instead of 0.
    if (value == 0)
        value = LastMeasure;
    LastMeasure = value;
    std::wstring text = FormatMeasure(value) + L" ";
    // The unit index is capped at 7, and each ASCII unit character is widened into the text.
    const char* unit = PxUnitNames[std::min<int>(mUnit_, 7)];
    for (const char* p = unit; *p; ++p)
        text += static_cast<wchar_t>(*p);
    if (area)
        text += L'\u00B2';
    // The handler is told even when no window exists to draw in.
    OnMeasureHint(this, text, value);
    hintText_ = text;
    if (!HandleAllocated())
        return;
    HDC dc = ::GetDC(GetHandle());
    if (!dc)
        return;
    classlib::TCanvas* c = GetCanvas();
    c->SetHandle(dc);
    // x and y go through PxDrawTextBox, and the position it returns is kept in hintPos_ for the
    // next erase.
    int x = X, y = Y;
    PxDrawTextBox(c, x, y, 0x808080, 0xFFFFFF, GetHeight(), GetWidth(), hintBitmap_.get(), hintBrush_.get(),
                  hintFont_.get(), text);
    hintPos_ = POINT{x, y};
    c->SetHandle(nullptr);
    ::ReleaseDC(GetHandle(), dc);
}

// ---- custom objects under the mouse

void TImgVect::CustomUnderMouse(int X, int Y)
{
    int under = -1;
    double d = 0;
    const int hit = FindObjectAtScreen(X, Y, d);
    // Only an exact hit (distance 0) counts as under the mouse.
    if (hit >= 0 && d == 0)
        under = hit;
    // On a change, the old custom object gets MouseLeave before the new one gets MouseEnter.
    if (under != ObjectUnderMouse) {
        if (TPxVectObject* old = ObjectRecord(ObjectUnderMouse); old && ObjectUnderMouse >= 0 && old->CustomObject)
            old->CustomObject->MouseLeave();
        if (TPxVectObject* now = ObjectRecord(under); now && under >= 0 && now->CustomObject)
            now->CustomObject->MouseEnter();
        ObjectUnderMouse = under;
    }
}

// ---- mouse handlers

bool TImgVect::PressNewObject(int X, int Y, POINT& Used)
{
    struct TPut {
        TPxVectInteract Bit;
        TPxVectObjectKind Kind;
    };
    // Precedence order of the object-putting bits.
    static const TPut puts[] = {{viNewLine, pxvoLine},       {viNewLineLabel, pxvoLineLabel}, {viNewRuler, pxvoRuler},
                                {viNewBox, pxvoBox},         {viNewEllipse, pxvoEllipse},     {viNewBitmap, pxvoBitmap},
                                {viNewText, pxvoText},       {viNewMemo, pxvoMemo},           {viDragLength, pxvoLine},
                                {viNewCustom, pxvoCustom}};
    // The first bit in the table that is set wins. viDragLength puts no object (PutObjectAtRelease
    // returns early) and only uses the rubber line to measure.
    for (const TPut& p : puts) {
        if (VectInteract & p.Bit) {
            newKind_ = p.Kind;
            dragLength_ = p.Bit == viDragLength;
            Used = POINT{X, Y};
            return true;
        }
    }
    return false;
}

// Counts the points set from the front and stops at the first unset one.
int PxAnglePointCount(const POINT (&Points)[3])
{
    int n = 0;
    while (n < 3 && Points[n].x != PxAngleUnset)
        ++n;
    return n;
}

// A box centred on the vertex, Points[1], reaching as far as the larger of the two arm coordinates
// on each axis. Vertex (50,50) with arms (80,40) and (60,70) gives mx 80 and my 70, so the box is
// 20,30 to 80,70.
void PxAngleBounds(const POINT (&Points)[3], int& Left, int& Top, int& Right, int& Bottom)
{
    const POINT& v = Points[1];
    const int mx = std::max(Points[0].x, Points[2].x), my = std::max(Points[0].y, Points[2].y);
    Left = v.x - std::abs(v.x - mx);
    Right = v.x + std::abs(v.x - mx);
    Top = v.y - std::abs(v.y - my);
    Bottom = v.y + std::abs(v.y - my);
}

void TImgVect::FinishAngle(TPxVectObject& A)
{
    int l = 0, t = 0, r = 0, b = 0;
    PxAngleBounds(A.AnglePoints, l, t, r, b);
    A.Left = l;
    A.Top = t;
    A.Right = r;
    A.Bottom = b;
    // default_ keeps the last box put, as it does for other kinds.
    default_.Left = l;
    default_.Top = t;
    default_.Right = r;
    default_.Bottom = b;
    AddSelObject(-2);
    DoVectorialChanged();
    // The angle is reported as the last object added.
    DoNewObject(static_cast<int>(objects_.size()) - 1);
    newKind_ = pxvoNone;
    angleObject_ = -1;
}

void TImgVect::PressAngle(bool Ctrl, int CX, int CY)
{
    // The second press of a double click would add an extra point, so it is ignored.
    if (doubleClicked_)
        return;
    const POINT ip{ScreenToBitmapX(CX), ScreenToBitmapY(CY)};
    TPxVectObject* a = ObjectRecord(angleObject_);
    // With no angle being entered, the first press starts one with only point 0 set. Its box
    // starts inverted, from 1000000 to -1000000, until FinishAngle sets it.
    if (newKind_ != pxvoAngle || !a) {
        newKind_ = pxvoAngle;
        default_.Kind = pxvoAngle;
        default_.AnglePoints[0] = ip;
        default_.AnglePoints[1] = default_.AnglePoints[2] = POINT{PxAngleUnset, PxAngleUnset};
        default_.Left = default_.Top = 1000000;
        default_.Right = default_.Bottom = -1000000;
        angleObject_ = AddObject(default_);
        UnSelAllObjects();
    } else if (a->AnglePoints[1].x == PxAngleUnset) {
        POINT p = ip;
        // Ctrl holds the vertex to 45-degree steps from point 0, and also moves pressPoint_ to the
        // held position in client coordinates.
        if (Ctrl) {
            int px = p.x, py = p.y;
            PxConstrainTo45(a->AnglePoints[0].x, a->AnglePoints[0].y, px, py);
            p = POINT{px, py};
            pressPoint_ = POINT{BitmapToScreenX(px), BitmapToScreenY(py)};
        }
        a->AnglePoints[1] = p;
    } else {
        POINT p = ip;
        // The third point is held relative to the vertex and completes the angle.
        if (Ctrl) {
            int px = p.x, py = p.y;
            PxConstrainTo45(a->AnglePoints[1].x, a->AnglePoints[1].y, px, py);
            p = POINT{px, py};
        }
        a->AnglePoints[2] = p;
        FinishAngle(*a);
    }
    Update();
}

POINT TImgVect::PressPolyline(bool Ctrl, POINT P)
{
    // While a polyline is being entered, each press adds a point. Ctrl holds it to 45-degree steps
    // from the last point, and the held point also becomes pressPoint_ and the returned point.
    if (newKind_ == pxvoPolyline && ObjectRecord(polylineObject_)) {
        if (Ctrl) {
            int px = P.x, py = P.y;
            PxConstrainTo45(lastPolylinePoint_.x, lastPolylinePoint_.y, px, py);
            P = POINT{px, py};
            pressPoint_ = P;
        }
        lastPolylinePoint_ = P;
        AddPolylinePoint(polylineObject_, ScreenToBitmapX(P.x), ScreenToBitmapY(P.y));
        // With PolylineEndMode 0, a double click ends the polyline at this point. Its box becomes
        // the default box and the entry state is reset.
        if (doubleClicked_ && PolylineEndMode == 0) {
            TPxVectObject* pl = ObjectRecord(polylineObject_);
            default_.Left = pl->Left;
            default_.Top = pl->Top;
            default_.Right = pl->Right;
            default_.Bottom = pl->Bottom;
            AddSelObject(-2);
            DoVectorialChanged();
            modified_ = false;
            DoNewObject(static_cast<int>(objects_.size()) - 1);
            newKind_ = pxvoNone;
            polylineObject_ = -1;
        }
        Update();
    } else {
        // Otherwise a new polyline starts with this point as its first, and the selection is
        // cleared.
        newKind_ = pxvoPolyline;
        default_.Kind = pxvoPolyline;
        default_.Left = default_.Top = 1000000;
        default_.Right = default_.Bottom = -1000000;
        modified_ = true;
        polylineObject_ = AddObject(default_);
        lastPolylinePoint_ = P;
        AddPolylinePoint(polylineObject_, ScreenToBitmapX(P.x), ScreenToBitmapY(P.y));
        UnSelAllObjects();
        Update();
    }
    return P;
}

void TImgVect::PressToSelect(classlib::TShiftState Shift, int X, int Y)
{
    // The grip is looked up before any selection change. Nothing hit, or a body hit without a
    // centre grip, selects now and looks again, because the selection may have changed under the
    // mouse.
    FindGrip(X, Y, gripCode_);
    if ((gripCode_ == 0 || (gripCode_ == 3 && !CenterGrip)) && SelectOnMouseDown) {
        SelectAtPoint(Shift, X, Y, true);
        FindGrip(X, Y, gripCode_);
    }
    // Every selected box is saved when a grip is taken; ResizeObject keeps proportions from
    // SavedRect.
    if (gripCode_ != 0)
        for (int h : selection_) {
            TPxVectObject& r = objects_[static_cast<size_t>(h)];
            r.SavedRect = RECT{r.Left, r.Top, r.Right, r.Bottom};
        }
}

void TImgVect::DoubleClickObject(int X, int Y)
{
    double d = 0;
    const int hit = FindObjectAt(ScreenToBitmapX(X), ScreenToBitmapY(Y), true, d);
    if (hit < 0)
        return;
    DoObjectDblClick(hit);
    TPxVectObject& r = objects_[static_cast<size_t>(hit)];
    // A double click exactly on a text or memo makes it the only selection and opens it for
    // editing. It is reported as selected only if it was not selected before.
    if ((r.Kind == pxvoText || r.Kind == pxvoMemo) && d == 0) {
        const bool was = IsSelObject(hit);
        for (int h : std::vector<int>(selection_))
            if (h != hit)
                DoUserDeselectObject(h);
        UnSelAllObjects();
        AddSelObject(hit);
        if (!was)
            DoUserSelectObject(hit);
        EditingObject = hit;
        StartTextEdit();
        Update();
    }
}

void TImgVect::MouseDown(classlib::TMouseButton Button, classlib::TShiftState Shift, int X, int Y)
{
    TImgView::MouseDown(Button, Shift, X, Y);
    // rawPress_ keeps the unclamped press; grip drags measure their offset from it, and MouseMove
    // and MouseUp test "not moved" against it.
    doubleClicked_ = (Shift & classlib::ssDouble) != 0;
    int cx, cy;
    ClampToImageArea(X, Y, cx, cy);
    rawPress_ = POINT{X, Y};
    selectDeferred_ = false;
    // Only a left press on a non-empty view starts an interaction.
    if (Button != classlib::mbLeft || IsEmpty())
        return;
    // A press whose release never came (the capture went elsewhere) ends
    // here: its change keeps its step (a move or resize by grip tells its
    // change only at the release).
    if (pressState_ && gripCode_ != 0 && (appliedOffset_.x != 0 || appliedOffset_.y != 0))
        DoVectorialChanged();
    EndPressState();
    // Any text edit in progress ends before the press is handled.
    if (EditingObject >= 0) {
        EndTextEdit();
        EditingObject = -1;
        Update();
    }
    polylineSegment_ = -1;
    modified_ = false;
    KeepPressState();
    const bool ctrl = (Shift & classlib::ssCtrl) != 0;
    pressPoint_ = POINT{cx, cy};
    POINT used{cx, cy};
    const TPxVectInteract vi = VectInteract;
    // The branches take precedence in this order: object putting, angle, polyline entry, polyline
    // editing, then selection.
    if (PressNewObject(X, Y, used)) {
        // The object is put at the release.
    } else if (vi & viNewAngle) {
        PressAngle(ctrl, cx, cy);
    } else if (vi & viNewPolyline) {
        used = PressPolyline(ctrl, PolylineUnclamped ? POINT{X, Y} : POINT{cx, cy});
    } else if (vi & viEditPolyline) {
        const POINT p = PolylineUnclamped ? POINT{X, Y} : POINT{cx, cy};
        polylineVertex_ = FindPolylineVertex(p.x, p.y);
        polylineSegment_ = polylineVertex_ == -1 ? FindPolylineSegment(p.x, p.y) : -1;
        used = p;
    } else if (vi & viSelectObjects) {
        if (!doubleClicked_)
            PressToSelect(Shift, X, Y);
        else
            DoubleClickObject(X, Y);
        double d = 0;
        const int hit = FindObjectAtScreen(X, Y, d);
        if (hit >= 0 && d == 0 && objects_[static_cast<size_t>(hit)].CustomObject)
            objects_[static_cast<size_t>(hit)].CustomObject->MouseDown(Button, Shift, X, Y);
    }
    // appliedOffset_ is the part of the drag offset already applied; the drag handlers apply only
    // the difference at each step.
    currentPoint_ = used;
    appliedOffset_ = POINT{0, 0};
}

// ---- mouse moves

void TImgVect::RepaintNow()
{
    // Paints synchronously, so that the preview drawn next lands on the fresh image and the one
    // from the last step is gone.
    if (HandleAllocated()) {
        Invalidate();
        ::UpdateWindow(GetHandle());
    }
}


void TImgVect::DragNewLine(const TMouseStep& M)
{
    // A length measurement follows the unclamped mouse, so it can reach beyond the image, and it
    // turns the hint on.
    const POINT e = dragLength_ ? lastMouse_ : POINT{M.CX, M.CY};
    if (dragLength_)
        MeasureHint = true;
    // Erase with the old ends, scroll, move the end, then draw again; erasing after the move would
    // miss the old band.
    DrawRubberLine(true);
    AutoScroll();
    currentPoint_ = ConstrainedTo45If(M.Ctrl, pressPoint_, e);
    DrawRubberLine(false);
}

void TImgVect::DragNewBoxOrEllipse(const TMouseStep& M)
{
    const bool ell = newKind_ == pxvoEllipse;
    if (ell)
        DrawRubberEllipse(true);
    else
        DrawRubberBox(true);
    AutoScroll();
    // Ctrl makes a square whose side is the larger delta, with its sign used on both axes: dx 30
    // and dy -10 give press + (30,30).
    if (M.Ctrl) {
        const int dx = M.CX - pressPoint_.x, dy = M.CY - pressPoint_.y;
        const int side = std::abs(dx) > std::abs(dy) ? dx : dy;
        currentPoint_ = POINT{pressPoint_.x + side, pressPoint_.y + side};
    } else {
        currentPoint_ = POINT{M.CX, M.CY};
    }
    if (ell)
        DrawRubberEllipse(false);
    else
        DrawRubberBox(false);
}

void TImgVect::DragNewBitmap(const TMouseStep& M)
{
    DrawRubberBox(true);
    AutoScroll();
    currentPoint_ = POINT{M.CX, M.CY};
    TPxBitmap* b = GetSharedBitmap(default_.BitmapIndex);
    // The height follows the bitmap's proportions: for a 200x100 bitmap, a drag 80 pixels across
    // puts the corner 40 pixels down.
    if (((M.Shift & classlib::ssAlt) || ConstrainAlways || default_.KeepAspect) && b && b->GetWidth() > 0)
        currentPoint_.y =
            RoundI(pressPoint_.y + (M.CX - pressPoint_.x) * static_cast<double>(b->GetHeight()) / b->GetWidth());
    DrawRubberBox(false);
}

void TImgVect::DragNewRuler(const TMouseStep& M)
{
    AutoScroll();
    currentPoint_ = ConstrainedTo45If(M.Ctrl, pressPoint_, POINT{M.CX, M.CY});
    RepaintNow();
    DrawRulerInProgress();
}

void TImgVect::DragNewObject(const TMouseStep& M)
{
    ObjectsMoving = true;
    // An object that cannot be resized follows the mouse with press and current equal, so the
    // release takes the click path and puts it at its default size where the mouse is let go.
    if (!(default_.Options & pxvoptSizeable)) {
        pressPoint_ = currentPoint_ = POINT{M.CX, M.CY};
        return;
    }
    switch (newKind_) {
    case pxvoLine:
    case pxvoLineLabel:
        DragNewLine(M);
        break;
    case pxvoBox:
    case pxvoCustom:
    case pxvoEllipse:
        DragNewBoxOrEllipse(M);
        break;
    case pxvoBitmap:
        DragNewBitmap(M);
        break;
    case pxvoText:
    case pxvoMemo:
        DrawRubberBox(true);
        AutoScroll();
        currentPoint_ = POINT{M.CX, M.CY};
        DrawRubberBox(false);
        break;
    case pxvoRuler:
        DragNewRuler(M);
        break;
    default:
        break;
    }
}

void TImgVect::DragPolylineFreehand(const TMouseStep& M)
{
    ObjectsMoving = true;
    // Dragging while a polyline is being entered adds a point at every move.
    const POINT p = PolylineUnclamped ? POINT{M.X, M.Y} : POINT{M.CX, M.CY};
    lastMouse_ = p;
    AddPolylinePoint(polylineObject_, ScreenToBitmapX(p.x), ScreenToBitmapY(p.y));
    lastPolylinePoint_ = p;
    Update();
}

void TImgVect::FollowAngleInProgress(const TMouseStep& M)
{
    AutoScroll();
    currentPoint_ = POINT{M.CX, M.CY};
    RepaintNow();
    DrawAngleInProgress();
}

void TImgVect::ResizeByGrip(int H, int Dx, int Dy, bool Keep, bool Ctrl)
{
    TPxVectObject& r = objects_[static_cast<size_t>(H)];
    // Grip codes select the edges that move: 1 Left/Top, 2 Right/Bottom, 4 Right/Top, 5
    // Left/Bottom, 6 Left, 7 Right, 8 Top, 9 Bottom; 10 to 12 move one angle point.
    switch (gripCode_) {
    case 1:
        ResizeObject(H, Dx, 1, Keep, 0, 0, Dy);
        break;
    case 2:
        ResizeObject(H, 0, 2, Keep, Dy, Dx, 0);
        break;
    case 4:
        ResizeObject(H, 0, 4, Keep, 0, Dx, Dy);
        break;
    case 5:
        ResizeObject(H, Dx, 5, Keep, Dy, 0, 0);
        break;
    case 6:
        ResizeObject(H, Dx, 6, Keep, 0, 0, 0);
        break;
    case 7:
        ResizeObject(H, 0, 7, Keep, 0, Dx, 0);
        break;
    case 8:
        ResizeObject(H, 0, 8, Keep, 0, 0, Dy);
        break;
    case 9:
        ResizeObject(H, 0, 9, Keep, Dy, 0, 0);
        break;
    case 10:
    case 11:
    case 12:
        r.AnglePoints[gripCode_ - 10].x += Dx;
        r.AnglePoints[gripCode_ - 10].y += Dy;
        break;
    default:
        break;
    }
    // With Ctrl, the moved end of a line kind is held to 45-degree steps around the fixed end.
    if (Ctrl && IsLineKind(r.Kind) && (gripCode_ == 1 || gripCode_ == 2)) {
        if (gripCode_ == 1) {
            int x = r.Left, y = r.Top;
            PxConstrainTo45(r.Right, r.Bottom, x, y);
            r.Left = x;
            r.Top = y;
        } else {
            int x = r.Right, y = r.Bottom;
            PxConstrainTo45(r.Left, r.Top, x, y);
            r.Right = x;
            r.Bottom = y;
        }
    }
}

void TImgVect::DragSelectionByGrip(const TMouseStep& M)
{
    DoVectorialChangedOnce();
    ObjectsMoving = true;
    AutoScroll();
    int mx = M.X, my = M.Y;
    // With Ctrl on an end grip of a line, the mouse itself is held to 45-degree steps from the
    // fixed end before the offset is taken, using the first selected object.
    if (M.Ctrl && !selection_.empty()) {
        TPxVectObject& f = objects_[static_cast<size_t>(selection_.front())];
        if (IsLineKind(f.Kind) && (gripCode_ == 1 || gripCode_ == 2)) {
            // The fixed end, in client pixels, anchors the mouse.
            const int ax = gripCode_ == 1 ? f.Right : f.Left, ay = gripCode_ == 1 ? f.Bottom : f.Top;
            PxConstrainTo45(BitmapToScreenX(ax), BitmapToScreenY(ay), mx, my);
        }
    }
    // tx and ty are the whole offset since the press in bitmap pixels, and sx and sy are the step
    // still to apply. At zoom 200 a mouse 10 pixels right of the press gives tx 5; with 3 already
    // applied, the step is 2.
    const int tx = RoundI((mx - rawPress_.x) * (100 / GetZoomX()));
    const int ty = RoundI((my - rawPress_.y) * (100 / GetZoomY()));
    const int sx = tx - appliedOffset_.x, sy = ty - appliedOffset_.y;
    appliedOffset_ = POINT{tx, ty};
    RECT u;
    // The bounds are taken before anything moves, so every object in this step is tested against
    // the same box.
    SelectionBounds(u);
    TPxBitmap* img = GetPxBitmap();
    const int iw = img ? img->GetWidth() : 0, ih = img ? img->GetHeight() : 0;
    for (int h : std::vector<int>(selection_)) {
        TPxVectObject& r = objects_[static_cast<size_t>(h)];
        const bool keep = (M.Shift & classlib::ssAlt) || ConstrainAlways || r.KeepAspect;
        // Each object gets its own copy of the step, handed to DoObjectMoveResize before use.
        int dx = sx, dy = sy;
        DoObjectMoveResize(h, gripCode_, dx, dy);
        if (r.Options & pxvoptSizeable)
            ResizeByGrip(h, dx, dy, keep, M.Ctrl);
        if ((r.Options & pxvoptMovable) && gripCode_ == 3) {
            // A move goes ahead only if the whole selection stays inside the image, unless
            // AllowOutsideMoves is set.
            const bool inside = u.left + dx >= 0 && u.right + dx < iw && u.top + dy >= 0 && u.bottom + dy < ih;
            if (inside || AllowOutsideMoves)
                OffsetObject(h, dx, dy);
        }
    }
    Update();
}

void TImgVect::DragPolylineVertex(const TMouseStep& M)
{
    AutoScroll();
    // The offset is measured from the clamped press point, in bitmap pixels.
    const int tx = RoundI((M.CX - pressPoint_.x) * (100 / GetZoomX()));
    const int ty = RoundI((M.CY - pressPoint_.y) * (100 / GetZoomY()));
    const int sx = tx - appliedOffset_.x, sy = ty - appliedOffset_.y;
    appliedOffset_ = POINT{tx, ty};
    TPxVectObject& r = objects_[static_cast<size_t>(selection_.front())];
    if (polylineVertex_ < static_cast<int>(r.Points.size())) {
        double scx, scy;
        PolylineScale(r, scx, scy);
        // Points live in the polyline's own space, so the step is divided by its scale: with scale
        // 2, a step of 4 moves the point by 2.
        r.Points[static_cast<size_t>(polylineVertex_)].x += RoundI(sx / (scx != 0 ? scx : 1));
        r.Points[static_cast<size_t>(polylineVertex_)].y += RoundI(sy / (scy != 0 ? scy : 1));
        FitPolylineBox(r);
        modified_ = true;
    }
    Update();
}

void TImgVect::DragRubberBandSelection(const TMouseStep& M)
{
    DrawRubberBox(true);
    AutoScroll();
    currentPoint_ = POINT{M.CX, M.CY};
    // Without Shift the selection is rebuilt at every step, so shrinking the band drops objects
    // again. The clear sends no deselect notifications.
    if (!(M.Shift & classlib::ssShift))
        selection_.clear();
    const int x1 = ScreenToBitmapX(std::min(pressPoint_.x, currentPoint_.x));
    const int y1 = ScreenToBitmapY(std::min(pressPoint_.y, currentPoint_.y));
    const int x2 = ScreenToBitmapX(std::max(pressPoint_.x, currentPoint_.x));
    const int y2 = ScreenToBitmapY(std::max(pressPoint_.y, currentPoint_.y));
    SelectObjectsInRect(-3, x1, y1, x2, y2);
    OnSelectObject(this);
    Update();
    DrawRubberBox(false);
}

void TImgVect::MoveWithButtonHeld(const TMouseStep& M)
{
    // The branches take precedence in this order: putting an object, freehand polyline, angle
    // preview, grip drag, polyline point drag, rubber-band selection.
    if (newKind_ != pxvoNone && newKind_ != pxvoPolyline && newKind_ != pxvoAngle)
        DragNewObject(M);
    else if (newKind_ == pxvoPolyline && ObjectRecord(polylineObject_))
        DragPolylineFreehand(M);
    else if (newKind_ == pxvoAngle)
        FollowAngleInProgress(M);
    else if (gripCode_ != 0)
        DragSelectionByGrip(M);
    else if ((VectInteract & viEditPolyline) && polylineVertex_ >= 0 && selection_.size() == 1)
        DragPolylineVertex(M);
    else if ((VectInteract & viSelectObjects) && RubberBandSelect)
        DragRubberBandSelection(M);
}

void TImgVect::MoveHovering(const TMouseStep& M)
{
    // The rubber line runs from the last polyline point to the raw mouse. pressPoint_ is moved to
    // that point because DrawRubberLine draws from pressPoint_.
    if (newKind_ == pxvoPolyline && ObjectRecord(polylineObject_)) {
        // The rubber line from the polyline's last point follows the mouse.
        DrawRubberLine(true);
        AutoScroll();
        const POINT m = ConstrainedTo45If(M.Ctrl, lastPolylinePoint_, lastMouse_);
        pressPoint_ = lastPolylinePoint_;
        currentPoint_ = m;
        DrawRubberLine(false);
    } else if (newKind_ == pxvoAngle) {
        FollowAngleInProgress(M);
    } else {
        double d = 0;
        const int hit = FindObjectAt(ScreenToBitmapX(M.X), ScreenToBitmapY(M.Y), false, d);
        if (hit >= 0)
            DoObjectOver(hit);
    }
    if (VectInteract & viEditPolyline) {
        // Ctrl over a point shows the delete cursor because a Ctrl release on a point deletes it
        // (see MouseUp).
        if (FindPolylineVertex(M.X, M.Y) >= 0)
            SetTempCursor(M.Ctrl ? kCurDelPoint : kCurMove);
        else if (FindPolylineSegment(M.X, M.Y) >= 0)
            SetTempCursor(kCurAddPoint);
        else
            RestoreCursor();
    } else if (VectInteract & viSelectObjects) {
        int code = 0;
        FindGrip(M.X, M.Y, code);
        if (code != 0)
            SetTempCursor(GripCursor(code));
        else
            RestoreCursor();
    }
}

void TImgVect::MouseMove(classlib::TShiftState Shift, int X, int Y)
{
    // The move that follows a double click is ignored, and the flag is reset.
    if (doubleClicked_) {
        doubleClicked_ = false;
        return;
    }
    // The hint is taken off first so nothing drawn in this step lands on it; it is drawn again at
    // the end.
    EraseMeasureHint();
    TImgView::MouseMove(Shift, X, Y);
    lastMouse_ = POINT{X, Y};
    TMouseStep m{Shift, X, Y, 0, 0, (Shift & classlib::ssCtrl) != 0};
    ClampToImageArea(X, Y, m.CX, m.CY);
    const bool held = (Shift & classlib::ssLeft) != 0;
    // A held press that has not left its raw point, with nothing being put or dragged by grip,
    // does nothing.
    if (held && X == rawPress_.x && Y == rawPress_.y && newKind_ == pxvoNone && gripCode_ == 0)
        return;
    if (held)
        MoveWithButtonHeld(m);
    else
        MoveHovering(m);
    EraseMeasureHint();
    DrawMeasureHint(lastMouse_.x, lastMouse_.y);
    CustomUnderMouse(X, Y);
    if (TPxVectObject* r = ObjectRecord(ObjectUnderMouse); r && ObjectUnderMouse >= 0 && r->CustomObject)
        r->CustomObject->MouseMove(Shift, X, Y);
}

void TImgVect::PutObjectAtRelease()
{
    // A release at the press point counts as a click.
    const bool click = currentPoint_.x == pressPoint_.x && currentPoint_.y == pressPoint_.y;
    if (newKind_ == pxvoPolyline) {
        if (TPxVectObject* p = ObjectRecord(polylineObject_)) {
            default_.Left = p->Left;
            default_.Top = p->Top;
            default_.Right = p->Right;
            default_.Bottom = p->Bottom;
        }
    } else if (click) {
        // A click puts the object at the default size. With CenterNewObjects a 40x20 default
        // clicked at bitmap (100,100) spans 80,90 to 120,110.
        const int w = default_.Right - default_.Left, h = default_.Bottom - default_.Top;
        int l = ScreenToBitmapX(pressPoint_.x), t = ScreenToBitmapY(pressPoint_.y);
        if (CenterNewObjects) {
            l -= w / 2;
            t -= h / 2;
        }
        default_.Left = l;
        default_.Top = t;
        default_.Right = l + w;
        default_.Bottom = t + h;
    } else {
        // A drag spans press to release as dragged; the object keeps this direction.
        default_.Left = ScreenToBitmapX(pressPoint_.x);
        default_.Top = ScreenToBitmapY(pressPoint_.y);
        default_.Right = ScreenToBitmapX(currentPoint_.x);
        default_.Bottom = ScreenToBitmapY(currentPoint_.y);
    }
    // A length measurement puts no object: the hint goes away and the handler gets the last value.
    if (dragLength_) {
        EraseMeasureHint();
        MeasureHint = false;
        OnDragLenEnd(this, LastMeasure);
        return;
    }
    default_.Kind = newKind_;
    DoVectorialChangedOnce();
    if (newKind_ != pxvoPolyline) {
        AddObject(default_);
        // The default object keeps a normalised box of the last object put.
        if (!IsLineKind(default_.Kind)) {
            if (default_.Left > default_.Right)
                std::swap(default_.Left, default_.Right);
            if (default_.Top > default_.Bottom)
                std::swap(default_.Top, default_.Bottom);
        }
    }
    UnSelAllObjects();
    const int last = static_cast<int>(objects_.size()) - 1;
    DoNewObject(last);
    AddSelObject(-2);
    modified_ = true;
    // A new text or memo opens for editing when EditNewText is set; otherwise the change is
    // reported now.
    if (EditNewText && (newKind_ == pxvoText || newKind_ == pxvoMemo)) {
        EditingObject = last;
        StartTextEdit();
    } else {
        DoVectorialChanged();
    }
}

void TImgVect::MouseUp(classlib::TMouseButton Button, classlib::TShiftState Shift, int X, int Y)
{
    TImgView::MouseUp(Button, Shift, X, Y);
    doubleClicked_ = (Shift & classlib::ssDouble) != 0;
    int cx, cy;
    ClampToImageArea(X, Y, cx, cy);
    const bool atPress = X == rawPress_.x && Y == rawPress_.y;
    // Angles, and polylines unless PolylineEndMode is 2, are built by presses, so their releases
    // do nothing here.
    const bool entering = newKind_ == pxvoAngle || (newKind_ == pxvoPolyline && PolylineEndMode != 2);
    // A release at the press point puts nothing when viNoClickObjects is set and no selecting or
    // measuring mode is on.
    const bool noClick = atPress && (VectInteract & viNoClickObjects) &&
                         !(VectInteract & (viSelectObjects | viMeasurePerimeter | viMeasureArea));
    if (Button == classlib::mbLeft && !entering && !noClick && EditingObject < 0) {
        if (newKind_ != pxvoNone) {
            PutObjectAtRelease();
        } else {
            // Only a click (no drag) on nothing or on an object's body in a
            // selecting mode changes the selection at the release; a grip
            // drag, a rubber band and every other mode end as a change.
            const bool dragged = currentPoint_.x != pressPoint_.x || currentPoint_.y != pressPoint_.y;
            const bool selecting = (VectInteract & (viSelectObjects | viEditPolyline)) != 0;
            // A grip drag, a rubber band, any non-selecting mode or any drag ends as a change. A
            // click on a body or on nothing changes the selection only if that was left for the
            // release.
            if ((gripCode_ != 0 && (!atPress || gripCode_ != 3)) || !selecting || dragged) {
                for (int h : selection_) {
                    TPxVectObject& r = objects_[static_cast<size_t>(h)];
                    // After a grip drag, boxes flipped past their opposite edge are put back in
                    // order; line kinds and polylines keep their point order.
                    if (gripCode_ == 0 || r.Kind == pxvoLine || r.Kind == pxvoRuler || r.Kind == pxvoPolyline ||
                        r.Kind == pxvoLineLabel)
                        continue;
                    if (r.Left > r.Right)
                        std::swap(r.Left, r.Right);
                    if (r.Top > r.Bottom)
                        std::swap(r.Top, r.Bottom);
                }
                DoVectorialChanged();
            } else if (!SelectOnMouseDown || selectDeferred_) {
                SelectAtPoint(Shift, X, Y, false);
            }
            // A Ctrl release on a point deletes it, and at least two points always remain.
            if (polylineVertex_ >= 0 && (Shift & classlib::ssCtrl) && selection_.size() == 1) {
                TPxVectObject& r = objects_[static_cast<size_t>(selection_.front())];
                if (r.Points.size() > 2 && polylineVertex_ < static_cast<int>(r.Points.size())) {
                    r.Points.erase(r.Points.begin() + polylineVertex_);
                    FitPolylineBox(r);
                    DoVectorialChanged();
                }
            }
            if (polylineSegment_ >= 0 && selection_.size() == 1) {
                TPxVectObject& r = objects_[static_cast<size_t>(selection_.front())];
                const double bw = r.PointsBounds.right - r.PointsBounds.left;
                const double bh = r.PointsBounds.bottom - r.PointsBounds.top;
                const double sx = bw == 0 ? 1.0 : (r.Right - r.Left) / bw;
                const double sy = bh == 0 ? 1.0 : (r.Bottom - r.Top) / bh;
                const int ix = ScreenToBitmapX(cx), iy = ScreenToBitmapY(cy);
                // The release point is mapped back into point space, after the segment's start:
                // with Left 10, PointsBounds.left 0 and scale 2, bitmap x 30 becomes 10.
                const POINT p{RoundI((ix + r.PointsBounds.left * sx - r.Left) / sx),
                              RoundI((iy + r.PointsBounds.top * sy - r.Top) / sy)};
                if (polylineSegment_ < static_cast<int>(r.Points.size()))
                    r.Points.insert(r.Points.begin() + polylineSegment_ + 1, p);
                polylineSegment_ = -1;
                DoVectorialChanged();
            }
        }
        Update();
        // The interaction state is reset after every handled left release.
        newKind_ = pxvoNone;
        dragLength_ = false;
        gripCode_ = 0;
        polylineVertex_ = -1;
        if (ObjectsMoving) {
            ObjectsMoving = false;
            Invalidate();
        }
        if (VectInteract & viSelectObjects) {
            double d = 0;
            const int hit = FindObjectAtScreen(X, Y, d);
            if (hit >= 0)
                DoObjectClick(hit);
        }
    }
    // Another button's release leaves a left press's state for its own.
    if (Button == classlib::mbLeft)
        EndPressState();
    // The custom object under the mouse gets the release for any button.
    double d = 0;
    const int hit = FindObjectAtScreen(X, Y, d);
    if (hit >= 0 && d == 0 && objects_[static_cast<size_t>(hit)].CustomObject)
        objects_[static_cast<size_t>(hit)].CustomObject->MouseUp(Button, Shift, X, Y);
    // Only a polyline being entered keeps its rubber line past a release.
    if (!(newKind_ == pxvoPolyline && ObjectRecord(polylineObject_)))
        EraseRubber();
    // The hint is redrawn at the release point.
    DrawMeasureHint(X, Y);
}

}  // namespace imaging
