/*
 * Keeps the view's selection in two forms: a polygon outline of layer-pixel points, with separator
 * points between polygons, and a 1- or 8-bit mask sized to the current image. SelectRect,
 * AddSelectionPoint, the magic wand and MoveSelection edit the outline, and SelectFromPolygon then
 * fills it into the mask. While a mouse selection, grip drag or rectangle move is under way, the
 * bounds getters and drawing use the outline; otherwise they use the mask. DrawSelection is both
 * the drawing entry point and the ants timer's handler: it draws grips and a grid, then either the
 * mask's outline or the dotted polygon. Selections serialize to a stream record, which can be
 * pushed to and popped from a stack of memory streams.
 */
#include "imaging/views/view/ImgViewSelection.h"

#include <algorithm>
#include <cstring>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/ExtCtrls.h"
#include "classlib/ScopeGuard.h"
#include "classlib/StreamRecords.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/model/PxMask.h"
#include "imaging/views/view/ImgView.h"
#include "imaging/views/view/PxGDIPlus.h"
#include "imaging/views/view/PxMagicWand.h"

namespace imaging {

namespace {

// Rounds with classlib::Round, then narrows to int; used for aspect, grid and timer arithmetic.
int RoundInt(double Value) { return static_cast<int>(classlib::Round(Value)); }

using namespace classlib::streamrec;

// Thrown by LoadSelectionFromStream when a count, size or bit depth is out of range, before any
// view state has changed.
[[noreturn]] void BadRecord() { throw classlib::EReadError(L"Stream read error"); }

// Carries one line's drawing state through LineDDA's LPARAM: the outline supplying colours and
// dash phase, the target DC, and optionally a 1x1 24-bit bitmap DC with its pixel bytes.
struct TDotPlot {
    TPxSelectionOutline* Outline;
    HDC Dc;
    HDC PixelDc;
    uint8_t* Pixel;
};

// Called by LineDDA once per dot. Phases 0..3 use Color1 and 4..7 use Color2. The phase lives in
// the outline, so dashes continue across consecutive lines: starting at phase 6, the dots are
// Color2, Color2, then four of Color1.
void CALLBACK PlotDot(int x, int y, LPARAM Data)
{
    auto* plot = reinterpret_cast<TDotPlot*>(Data);
    TPxSelectionOutline& o = *plot->Outline;
    const classlib::TColor color = o.DashPhase < 4 ? o.Color1 : o.Color2;
    const uint32_t rgb = static_cast<uint32_t>(classlib::ColorToRGB(color));
    // ColorToRGB gives a 0x00BBGGRR value, so the shifts store blue, green and red in the byte
    // order of a 24-bit scan line. Without the bitmap, SetPixelV is used instead.
    if (plot->PixelDc && plot->Pixel) {
        // The previous dot's copy may still be queued.
        GdiFlush();
        plot->Pixel[0] = static_cast<uint8_t>(rgb >> 16);
        plot->Pixel[1] = static_cast<uint8_t>(rgb >> 8);
        plot->Pixel[2] = static_cast<uint8_t>(rgb);
        BitBlt(plot->Dc, x, y, 1, 1, plot->PixelDc, 0, 0, SRCCOPY);
    } else {
        SetPixelV(plot->Dc, x, y, static_cast<COLORREF>(rgb));
    }
    // Phases 7 and above end a period of four dots of each colour.
    if (o.DashPhase >= 7)
        o.DashPhase = 0;
    else
        ++o.DashPhase;
}

}  // namespace

// ---- outline record

bool PxIsSeparator(const POINT& Point) { return Point.x == PxPolygonSeparator; }

// With one point, the box is left as it was; at the second point it is computed from both; after
// that it is only widened. Example: (5,2) then (1,8) gives X1=1, Y1=2, X2=5, Y2=8. The count
// includes separators, and they are pushed without touching the box.
void TPxSelectionOutline::AddPoint(int x, int y)
{
    Points.push_back(POINT{x, y});
    const size_t n = Points.size();
    if (n == 2) {
        X1 = std::min(Points[0].x, Points[1].x);
        Y1 = std::min(Points[0].y, Points[1].y);
        X2 = std::max(Points[0].x, Points[1].x);
        Y2 = std::max(Points[0].y, Points[1].y);
    } else if (n > 2) {
        X1 = std::min(X1, x);
        Y1 = std::min(Y1, y);
        X2 = std::max(X2, x);
        Y2 = std::max(Y2, y);
    }
}

// Starts a new polygon for the points that follow. A repeated call adds nothing, so runs of
// separators never create empty polygons.
void TPxSelectionOutline::AddSeparator()
{
    if (!Points.empty() && PxIsSeparator(Points.back()))
        return;
    Points.push_back(POINT{PxPolygonSeparator, PxPolygonSeparator});
}

// Also releases the storage. The bounding box fields keep their old values.
void TPxSelectionOutline::Clear()
{
    Points.clear();
    Points.shrink_to_fit();
}

// True for exactly four points whose edges alternate between vertical and horizontal. Example:
// (0,0),(10,0),(10,5),(0,5) passes, and so does any rectangle whose corners are in cyclic order.
bool TPxSelectionOutline::IsRectangle() const
{
    if (Points.size() != 4)
        return false;
    // Edges 3->0, 0->1, 1->2, 2->3: 1 vertical, 2 horizontal, 0 neither.
    int previous = -1;
    for (int k = 0; k < 4; ++k) {
        const POINT& a = Points[static_cast<size_t>((k + 3) % 4)];
        const POINT& b = Points[static_cast<size_t>(k)];
        int kind = 0;
        if (a.x == b.x && a.y != b.y)
            kind = 1;
        else if (a.y == b.y && a.x != b.x)
            kind = 2;
        // A zero-length or diagonal edge, or two neighbouring parallel edges, rejects the shape.
        if (kind == 0 || kind == previous)
            return false;
        previous = kind;
    }
    return true;
}

// Walks the segment with LineDDA, which leaves out the end point. DashPhase carries over from the
// previous call, so joined segments form one continuous dash pattern.
void TPxSelectionOutline::PlotLine(HDC Dc, int x1, int y1, int x2, int y2, HDC PixelDc, uint8_t* Pixel)
{
    TDotPlot plot{this, Dc, PixelDc, Pixel};
    LineDDA(x1, y1, x2, y2, PlotDot, reinterpret_cast<LPARAM>(&plot));
}

// ---- coordinates

int TImgView::SelScreenToLayerX(int X) { return GetCurrentLayer()->ScreenToLayerX(X); }

// These converters delegate to the current layer, so selection coordinates are that layer's
// pixels.
int TImgView::SelScreenToLayerY(int Y) { return GetCurrentLayer()->ScreenToLayerY(Y); }

int TImgView::SelLayerToScreenX(int X) { return GetCurrentLayer()->LayerToScreenX(X); }

int TImgView::SelLayerToScreenY(int Y) { return GetCurrentLayer()->LayerToScreenY(Y); }

// Called before every mask access. A BitsPerPixel of 0 triggers a first 1-bit allocation; a size
// that differs from the image triggers a resize; otherwise the mask is left alone. Without an
// image, the target size is 0x0.
TPxMask* TImgView::SyncSelectionMask()
{
    const int w = currentImage_ ? currentImage_->GetWidth() : 0;
    const int h = currentImage_ ? currentImage_->GetHeight() : 0;
    if (selMask_->BitsPerPixel == 0)
        selMask_->AllocateBits(w, h, 1);
    else if (selMask_->Width != w || selMask_->Height != h)
        selMask_->Resize(w, h);
    return selMask_.get();
}

// ---- properties

void TImgView::SetSelectionOptions(TPxSelectionOptions Value)
{
    // Animation and grips are derived from the flags here, so values set directly on the outline
    // are overwritten by the next call.
    selectionOptions_ = Value;
    outline_.Animated = (Value & pxsoAnimated) != 0;
    outline_.ShowGrips = (Value & pxsoSizeable) != 0;
    updateReason_ = 3;
    Update();
}

void TImgView::SetSelColor1(classlib::TColor Value)
{
    // Stored twice: the view's copy feeds the mask outline drawing and the outline's copy feeds
    // the polygon dots.
    antsColor1_ = Value;
    outline_.Color1 = Value;
}

void TImgView::SetSelColor2(classlib::TColor Value)
{
    antsColor2_ = Value;
    outline_.Color2 = Value;
}

const POINT* TImgView::GetSelectionPolygonPoints()
{
    // Returns nullptr for an empty outline. The array includes separator points.
    return outline_.Points.empty() ? nullptr : outline_.Points.data();
}

int TImgView::GetSelectionPolygonCount() { return outline_.Count(); }

const POINT* TImgView::GetSelectionPolygon(int& Count)
{
    Count = outline_.Count();
    return GetSelectionPolygonPoints();
}

int TImgView::GetSelX1()
{
    // During interactive states the outline box is reported; otherwise the mask box. In X2/Y2 the
    // outline's right and bottom values are stepped back by one, while the mask's are returned as
    // stored.
    if (PolySelecting || RectSelecting || CircleSelecting || SelGrip != 0 || MovingRectSel)
        return outline_.X1;
    return selMask_->X1;
}

int TImgView::GetSelY1()
{
    if (PolySelecting || RectSelecting || CircleSelecting || SelGrip != 0 || MovingRectSel)
        return outline_.Y1;
    return selMask_->Y1;
}

int TImgView::GetSelX2()
{
    if (PolySelecting || RectSelecting || CircleSelecting || SelGrip != 0 || MovingRectSel)
        return outline_.X2 - 1;
    return selMask_->X2;
}

int TImgView::GetSelY2()
{
    if (PolySelecting || RectSelecting || CircleSelecting || SelGrip != 0 || MovingRectSel)
        return outline_.Y2 - 1;
    return selMask_->Y2;
}

// ---- helpers

void TImgView::SelectionRepaint()
{
    // Does nothing under a paint lock or before the window handle exists; otherwise forces an
    // immediate full repaint.
    if (paintLock_ > 0 || !HandleAllocated())
        return;
    fullRepaint_ = true;
    PaintNow();
}

void TImgView::ClearOutline()
{
    outline_.Clear();
    SelectionRepaint();
}

// ---- operations

void TImgView::SelectRectCore(int X1, int Y1, int X2, int Y2, uint8_t Op, bool Square, bool KeepInside)
{
    // Degenerate input leaves everything unchanged.
    if (X1 == X2 || Y1 == Y2)
        return;
    // Client-area coordinates are converted to layer pixels; with any other base they are taken as
    // given.
    if (SelectionBase == pxsbClientArea) {
        X1 = SelScreenToLayerX(X1);
        Y1 = SelScreenToLayerY(Y1);
        X2 = SelScreenToLayerX(X2);
        Y2 = SelScreenToLayerY(Y2);
    }
    TPxMask* mask = SyncSelectionMask();
    Selected = true;
    // Op 1 with an existing outline starts a new polygon after a separator; any other case
    // discards the outline.
    if (Op == 1 && outline_.Count() > 0)
        outline_.AddSeparator();
    else
        ClearOutline();
    // Only Op 0 clears the mask. Other ops keep its bits, so the later fill adds to them.
    if (Op == 0)
        mask->Clear();
    const int w = currentImage_->GetWidth();
    const int h = currentImage_->GetHeight();
    const double aspect = SelectionAspect;
    // An aspect of -1 with Square makes height equal width. A positive aspect sets height =
    // width*aspect: X1=10, X2=30 and aspect 0.5 give Y2 = Y1+10. If that runs past the bottom, X2
    // becomes X1+(h-1-Y1)/aspect; Y2 itself is clamped later.
    if (Square && aspect == -1) {
        Y2 = Y1 + (X2 - X1);
    } else if (aspect > 0) {
        Y2 = Y1 + RoundInt((X2 - X1) * aspect);
        if (Y2 >= h)
            X2 = RoundInt(((h - 1 - Y1) + X1 * aspect) / aspect);
        else if (Y2 < 0)
            X2 = RoundInt((X1 * aspect - Y1) / aspect);
    }
    // Shifts the rectangle instead of cutting it, so its size is kept: X1=-5, X2=20 becomes 0..25.
    if (KeepInside) {
        if (X1 < 0) {
            X2 -= X1;
            X1 = 0;
        }
        if (Y1 < 0) {
            Y2 -= Y1;
            Y1 = 0;
        }
        if (X2 >= w) {
            X1 -= X2 - (w - 1);
            X2 = w - 1;
        }
        if (Y2 >= h) {
            Y1 -= Y2 - (h - 1);
            Y2 = h - 1;
        }
    }
    // Corners are normalized so that X1<=X2 and Y1<=Y2 before clamping.
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    // The top-left corner is clamped to the last pixel, but the far corner to w and h, so X2 and
    // Y2 may equal the image size.
    X1 = std::clamp(X1, 0, std::max(w - 1, 0));
    Y1 = std::clamp(Y1, 0, std::max(h - 1, 0));
    X2 = std::clamp(X2, 0, w);
    Y2 = std::clamp(Y2, 0, h);
    // Corners go top-left, top-right, bottom-right, bottom-left. IsRectangle and the grip numbers
    // 1..4 index Points in this order.
    outline_.AddPoint(X1, Y1);
    outline_.AddPoint(X2, Y1);
    outline_.AddPoint(X2, Y2);
    outline_.AddPoint(X1, Y2);
    outline_.Visible = true;
    // Only draws the outline. The mask is filled by the caller, as SelectRect does.
    DrawSelection(this);
}

void TImgView::SelectRect(int X1, int Y1, int X2, int Y2, uint8_t Op)
{
    // A degenerate rectangle leaves the selection as it was (the mask is not
    // cleared either).
    if (X1 == X2 || Y1 == Y2)
        return;
    // A navigator composes nothing in between: the outline is drawn first so
    // that the shading of the paint follows the new rectangle, then drawn
    // again over the shaded picture.
    const bool navigator = isNavigator_;
    // For a navigator, painting is held off until the mask has been refilled, so the shading uses
    // the new rectangle.
    if (navigator)
        BeginPaintLock();
    SelectRectCore(X1, Y1, X2, Y2, Op, false, false);
    if (Op == 0)
        SyncSelectionMask()->Clear();
    // Fills the new rectangle into the mask.
    SelectFromPolygon();
    if (!navigator) {
        SelectionRepaint();
        return;
    }
    EndPaintLockNoUpdate();
    DrawSelection(this);
    PaintNow();
    DrawSelection(this);
}

void TImgView::AddSelectionPoint(int X, int Y)
{
    if (SelectionBase == pxsbClientArea) {
        // Clamped to 0..size inclusive, so a point can sit on the right or bottom edge. Layer-base
        // coordinates are not clamped.
        X = std::clamp(SelScreenToLayerX(X), 0, currentImage_->GetWidth());
        Y = std::clamp(SelScreenToLayerY(Y), 0, currentImage_->GetHeight());
    }
    outline_.AddPoint(X, Y);
    Selected = true;
    outline_.Visible = true;
    DrawSelection(this);
    SelectionRepaint();
}

void TImgView::SelectFromPolygon()
{
    TPxMask* mask = SyncSelectionMask();
    // Every point, separators included, is passed to FillPolygons with the value 1, which adds to
    // bits already set.
    if (outline_.Count() > 0)
        mask->FillPolygons(1, outline_.Points.data(), outline_.Count());
    // An empty result drops the selection and clears the outline.
    if (mask->IsEmpty()) {
        Selected = false;
        ClearOutline();
    }
}

void TImgView::Deselect()
{
    // The outline is hidden and repainted first, while Selected still shows that something was
    // drawn.
    if (Selected) {
        Selected = false;
        outline_.Visible = false;
        SelectionRepaint();
    }
    ClearOutline();
    SyncSelectionMask()->Clear();
    // Resets every interactive state. SelMoving -1 means no move is in progress; the drawing code
    // tests SelMoving >= 0.
    Selected = PolySelecting = LassoSelecting = RectSelecting = CircleSelecting = false;
    SelGrip = 0;
    SelMoving = -1;
    MovingRectSel = false;
    RestoreCursor();
    updateReason_ = 3;
    Update();
}

void TImgView::MoveSelectionBy(int Dx, int Dy, bool CutBorders)
{
    TPxMask* mask = SyncSelectionMask();
    // A rectangle outline moves as outline only: the mask is cleared and MovingRectSel makes the
    // getters and drawing use the outline until MoveSelection refills it. Any other shape shifts
    // the mask at once. Both happen even for a zero offset.
    if (outline_.IsRectangle()) {
        MovingRectSel = true;
        mask->Clear();
    } else {
        MovingRectSel = false;
        mask->Offset(Dx, Dy, CutBorders);
    }
    if (Dx == 0 && Dy == 0)
        return;
    SelectionRepaint();
    const int w = currentImage_->GetWidth();
    const int h = currentImage_->GetHeight();
    TPxSelectionOutline& o = outline_;
    // Shrinks the offset so the box stays within 0..w by 0..h. Example: X1=5 and Dx=-8 give Dx=-5.
    auto limit = [&] {
        if (Dx < -o.X1)
            Dx = -o.X1;
        if (o.X2 + Dx > w)
            Dx = w - o.X2;
        if (Dy < -o.Y1)
            Dy = -o.Y1;
        if (o.Y2 + Dy > h)
            Dy = h - o.Y2;
    };
    // True when the moved box would not overlap the image at all.
    auto outside = [&] { return o.X1 + Dx >= w || o.Y1 + Dy >= h || o.X2 + Dx <= 0 || o.Y2 + Dy <= 0; };
    // Without CutBorders, the offset is limited and the move is dropped if the box would still be
    // outside. With CutBorders, the box may go partly off the image and is limited only when it
    // would leave it entirely.
    if (!CutBorders) {
        limit();
        if (outside())
            return;
    } else if (outside()) {
        limit();
    }
    // The box and every point are clamped to the image, so a cut move can flatten parts of the
    // shape. Separators are skipped so that they keep their marker value.
    o.X1 = std::clamp(o.X1 + Dx, 0, w);
    o.X2 = std::clamp(o.X2 + Dx, 0, w);
    o.Y1 = std::clamp(o.Y1 + Dy, 0, h);
    o.Y2 = std::clamp(o.Y2 + Dy, 0, h);
    for (POINT& p : o.Points) {
        if (PxIsSeparator(p))
            continue;
        p.x = std::clamp(static_cast<int>(p.x) + Dx, 0, w);
        p.y = std::clamp(static_cast<int>(p.y) + Dy, 0, h);
    }
    DrawSelection(this);
    if (isNavigator_) {
        // The shading follows the rectangle just drawn.
        PaintNow();
        DrawSelection(this);
    }
}

void TImgView::MoveSelection(int Dx, int Dy)
{
    // Refilling afterwards turns the moved outline back into mask bits.
    MoveSelectionBy(Dx, Dy, (selectionOptions_ & pxsoCutBorders) != 0);
    SelectFromPolygon();
    // The move is complete: the mask holds the selection again.
    MovingRectSel = false;
}

void TImgView::SelectMagicWand(int X, int Y, bool Add)
{
    if (SelectionBase == pxsbClientArea) {
        X = SelScreenToLayerX(X);
        Y = SelScreenToLayerY(Y);
    }
    TPxBitmap* image = currentImage_;
    const int w = image->GetWidth();
    const int h = image->GetHeight();
    // A seed outside the image does nothing.
    if (X < 0 || Y < 0 || X >= w || Y >= h)
        return;
    TPxMask* mask = SyncSelectionMask();
    // Mode 0 traces a contour into the outline and fills it. Mode 1 fills the mask from the seed,
    // and any other mode selects by colour across the image. Modes 1 and 2 leave the outline alone
    // when adding.
    if (WandMode == 0) {
        int count = 0;
        std::vector<POINT> points = PxMagicWandContour(image, X, Y, WandDilate, WandTolerance, count);
        // With no contour, the outline and the Selected flag stay as they were.
        if (count > 0) {
            Selected = true;
            if (Add && outline_.Count() > 0) {
                outline_.AddSeparator();
            } else {
                ClearOutline();
                mask->Clear();
            }
            for (const POINT& p : points)
                outline_.AddPoint(std::clamp(static_cast<int>(p.x), 0, w), std::clamp(static_cast<int>(p.y), 0, h));
        }
        if (!Add)
            mask->Clear();
        SelectFromPolygon();
    } else {
        if (!Add) {
            ClearOutline();
            mask->Clear();
        }
        if (WandMode == 1)
            PxMagicWandFill(image, X, Y, 1, mask, WandTolerance, WandDilate);
        else
            PxMagicWandGlobal(image, X, Y, 1, mask, WandTolerance);
        // Selected follows the mask contents, since no outline is built in these modes.
        Selected = !mask->IsEmpty();
    }
    outline_.Visible = true;
    DrawSelection(this);
    SelectionRepaint();
}

// ---- selection record

void TImgView::SaveSelectionToStream(classlib::TStream* Stream)
{
    // Record layout, in order: size, point count, points (separators included), outline box,
    // selected byte, layer position, bit depth, mask box, full byte, then RowLen*Height bytes of
    // bits. All fields except the two bytes are 32-bit. LoadSelectionFromStream reads the same
    // order.
    TPxMask* mask = SyncSelectionMask();
    const TPxLayer* layer = GetCurrentLayer();
    Put<int32_t>(Stream, mask->Width);
    Put<int32_t>(Stream, mask->Height);
    Put<int32_t>(Stream, outline_.Count());
    for (const POINT& p : outline_.Points) {
        Put<int32_t>(Stream, p.x);
        Put<int32_t>(Stream, p.y);
    }
    Put<int32_t>(Stream, outline_.X1);
    Put<int32_t>(Stream, outline_.Y1);
    Put<int32_t>(Stream, outline_.X2);
    Put<int32_t>(Stream, outline_.Y2);
    Put<uint8_t>(Stream, Selected ? 1 : 0);
    Put<int32_t>(Stream, layer->PosX);
    Put<int32_t>(Stream, layer->PosY);
    Put<int32_t>(Stream, mask->BitsPerPixel);
    Put<int32_t>(Stream, mask->X1);
    Put<int32_t>(Stream, mask->Y1);
    Put<int32_t>(Stream, mask->X2);
    Put<int32_t>(Stream, mask->Y2);
    Put<uint8_t>(Stream, mask->Full ? 1 : 0);
    const int64_t size = static_cast<int64_t>(mask->RowLen) * mask->Height;
    if (size > 0)
        Stream->WriteBuffer(mask->GetBits(), size);
}

void TImgView::LoadSelectionFromStream(classlib::TStream* Stream, int Mode)
{
    // The whole record is read and checked before anything changes.
    auto left = [&] { return Stream->GetSize() - Stream->GetPosition(); };
    const int32_t w0 = Get<int32_t>(Stream);
    const int32_t h0 = Get<int32_t>(Stream);
    const int32_t n = Get<int32_t>(Stream);
    // Each point takes 8 bytes, so 1000 points need at least 8000 bytes left.
    if (w0 < 0 || h0 < 0 || n < 0 || static_cast<int64_t>(n) * 8 > left())
        BadRecord();
    std::vector<POINT> points(static_cast<size_t>(n));
    for (POINT& p : points) {
        p.x = Get<int32_t>(Stream);
        p.y = Get<int32_t>(Stream);
    }
    int32_t box[4];
    for (int32_t& v : box)
        v = Get<int32_t>(Stream);
    const bool selected = Get<uint8_t>(Stream) != 0;
    const int32_t px = Get<int32_t>(Stream);
    const int32_t py = Get<int32_t>(Stream);
    const int32_t bpp = Get<int32_t>(Stream);
    // Only 1- and 8-bit masks are accepted.
    if (bpp != 1 && bpp != 8)
        BadRecord();
    int32_t maskBox[4];
    for (int32_t& v : maskBox)
        v = Get<int32_t>(Stream);
    const bool full = Get<uint8_t>(Stream) != 0;
    // Rows are padded to 32 bits: a width of 10 gives 4 bytes at 1 bpp and 12 bytes at 8 bpp.
    const int64_t rowLen = (static_cast<int64_t>(w0) * bpp + 31) / 32 * 4;
    // Dividing instead of multiplying keeps the check free of overflow for large heights.
    if (h0 > 0 && rowLen > left() / h0)
        BadRecord();
    const int64_t size = rowLen * h0;
    std::vector<uint8_t> bits(static_cast<size_t>(size));
    if (size > 0)
        Stream->ReadBuffer(bits.data(), size);

    // View state is changed only from here on, after the whole record has been read.
    outline_.Points = std::move(points);
    outline_.X1 = box[0];
    outline_.Y1 = box[1];
    outline_.X2 = box[2];
    outline_.Y2 = box[3];
    Selected = selected;
    TPxMask* mask = selMask_.get();
    mask->AllocateBits(w0, h0, bpp);
    if (size > 0)
        std::memcpy(mask->GetBits(), bits.data(), static_cast<size_t>(size));
    mask->X1 = maskBox[0];
    mask->Y1 = maskBox[1];
    mask->X2 = maskBox[2];
    mask->Y2 = maskBox[3];
    mask->Full = full;

    BeginUpdateLock();
    const int w = currentImage_->GetWidth();
    const int h = currentImage_->GetHeight();
    // Mode 2 re-anchors the mask: it is enlarged, shifted by the saved layer position, shifted
    // back by the current layer's position, then cropped to the image.
    if (Mode == 2) {
        ClearOutline();
        const TPxLayer* layer = GetCurrentLayer();
        mask->Resize(w + std::max(0, px) + w0, h + std::max(0, py) + h0);
        int dx = px, dy = py;
        mask->Offset(dx, dy, true);
        dx = -layer->PosX;
        dy = -layer->PosY;
        mask->Offset(dx, dy, true);
        mask->Resize(w, h);
        mask->CheckFull();
        mask->SyncBoundingBox();
    } else if (w != w0 || h != h0) {
        if (mask->IsEmpty()) {
            mask->Resize(w, h);
        } else {
            if (Mode == 1) {
                // Moved back so that the box's last column (row) is the
                // image's last one whenever it lies outside the image.
                if (w <= mask->X2)
                    MoveSelection(w - mask->X2 - 1, 0);
                if (h <= mask->Y2)
                    MoveSelection(0, h - mask->Y2 - 1);
            }
            mask->Resize(w, h);
            mask->CheckFull();
            mask->SyncBoundingBox();
        }
    }
    // The final state follows the mask; an empty mask goes through the full Deselect reset.
    if (mask->IsEmpty())
        Deselect();
    else
        Selected = true;
    outline_.Visible = true;
    DrawSelection(this);
    EndUpdateLock();
}

void TImgView::PushSelection()
{
    // The stack owns the snapshots; each one is a complete record.
    auto stream = std::make_unique<classlib::TMemoryStream>();
    SaveSelectionToStream(stream.get());
    selectionStack_.push_back(std::move(stream));
}

bool TImgView::PopSelection(bool Remove, uint8_t Mode)
{
    if (selectionStack_.empty())
        return false;
    classlib::TMemoryStream* top = selectionStack_.back().get();
    // The stream is rewound so the same snapshot can be loaded again; with Remove false it stays
    // on the stack.
    top->SetPosition(0);
    LoadSelectionFromStream(top, Mode);
    if (Remove)
        selectionStack_.pop_back();
    return true;
}

// ---- hit tests

int TImgView::GetSelectionGripAt(int X, int Y, bool ShiftHeld)
{
    // Returns 0 for no grip, 1..4 for corners in Points order, and 5..8 for the sides 0-3, 1-2,
    // 0-1 and 3-2. For SelectRectCore's corner order these are the left, right, top and bottom
    // sides.
    if (!outline_.Visible || !outline_.ShowGrips || !outline_.IsRectangle() || RectSelecting || ShiftHeld)
        return 0;
    POINT c[4];
    for (int k = 0; k < 4; ++k) {
        c[k].x = SelLayerToScreenX(outline_.Points[static_cast<size_t>(k)].x);
        c[k].y = SelLayerToScreenY(outline_.Points[static_cast<size_t>(k)].y);
    }
    // A corner hit is a square of ±GripSize screen pixels. Corners are tested before sides, so
    // they win where the two overlap.
    for (int k = 0; k < 4; ++k)
        if (std::abs(X - c[k].x) <= GripSize && std::abs(Y - c[k].y) <= GripSize)
            return k + 1;
    const int sides[4][2] = {{0, 3}, {1, 2}, {0, 1}, {3, 2}};
    for (int s = 0; s < 4; ++s) {
        const POINT& a = c[sides[s][0]];
        const POINT& b = c[sides[s][1]];
        // A side counts as hit within less than 3 screen pixels.
        if (PxDistPointToSegment(X, Y, a.x, a.y, b.x, b.y) < 3)
            return s + 5;
    }
    return 0;
}

int TImgView::GetMovableSelectionAt(int X, int Y, bool ShiftHeld)
{
    TPxMask* mask = SyncSelectionMask();
    // Returns -1 for "nothing to move" and 0 when the point is inside a movable mask.
    if (ShiftHeld || mask->IsEmpty() || PolySelecting || LassoSelecting || RectSelecting || CircleSelecting)
        return -1;
    if (!mask->IsPointInside(SelScreenToLayerX(X), SelScreenToLayerY(Y)))
        return -1;
    return (selectionOptions_ & pxsoMoveable) ? 0 : -1;
}

// ---- drawing

int TImgView::AntsIntervalFor(int Elapsed) const
{
    // A non-negative limit means a fixed 210 ms. A negative limit sizes the interval so drawing
    // takes at most -limit percent of it: 30 ms elapsed with a limit of -10 gives 300 ms. The
    // result never falls below 210.
    if (AntsLoadLimit >= 0)
        return 210;
    return std::max(210, RoundInt(static_cast<double>(Elapsed) * 100 / -AntsLoadLimit));
}

void TImgView::DrawGrid(int X1, int Y1, int X2, int Y2)
{
    // Draws n-1 lines in each direction: n=3 over Y1=0, Y2=90 puts lines at 30 and 60.
    const int n = SelectionGridCount;
    if (n <= 1)
        return;
    // selDrawCanvas_ is set while DrawSelectionTo runs, so the grid goes onto the canvas being
    // drawn.
    classlib::TCanvas* canvas = selDrawCanvas_ ? selDrawCanvas_ : GetCanvas();
    if (!canvas)
        return;
    if (X1 > X2)
        std::swap(X1, X2);
    if (Y1 > Y2)
        std::swap(Y1, Y2);
    classlib::TPen* pen = canvas->GetPen();
    pen->SetColor(0xA0A0A0);
    pen->SetMode(classlib::pmCopy);
    pen->SetStyle(classlib::psSolid);
    for (int c = 1; c < n; ++c) {
        const int y = Y1 + RoundInt(static_cast<double>(c) * (Y2 - Y1) / n);
        canvas->MoveTo(X1, y);
        canvas->LineTo(X2, y);
        const int x = X1 + RoundInt(static_cast<double>(c) * (X2 - X1) / n);
        canvas->MoveTo(x, Y1);
        canvas->LineTo(x, Y2);
    }
}

bool TImgView::DrawSelectionTo(classlib::TCanvas* Canvas, classlib::TObject* Sender)
{
    TPxSelectionOutline& o = outline_;
    // The return value tells DrawSelection whether the ants timer should run.
    if (!o.Visible || !Canvas)
        return false;
    const bool mouseSelecting = PolySelecting || LassoSelecting || RectSelecting || CircleSelecting;
    bool animated = false;
    if (o.Animated) {
        animated = true;
        // Phases advance only on timer ticks with no interaction in progress; other callers redraw
        // at the current phase. StartPhase cycles 0..9.
        if (!mouseSelecting && SelGrip == 0 && SelMoving < 0 && !MovingRectSel &&
            dynamic_cast<classlib::TTimer*>(Sender)) {
            o.StartPhase = o.StartPhase + 1 >= 10 ? 0 : o.StartPhase + 1;
            ++AntsPhase;
        }
    }
    // Early exits here still report the animated flag, so the timer keeps running.
    const RECT clip = Canvas->GetClipRect();
    // While the view scrolls by itself the outline would be drawn at the old
    // place and left behind by the scroll.
    if (clip.right <= clip.left || clip.bottom <= clip.top || paintLock_ > 0 || Canvas->GetLockCount() > 0 ||
        AutoScrolling)
        return animated;

    // Points selDrawCanvas_ at Canvas through a scope object, which DrawGrid then picks up.
    classlib::TValueScope<classlib::TCanvas*> scope(selDrawCanvas_, Canvas);

    const bool rect = o.IsRectangle();
    const bool moving = SelMoving >= 0 || MovingRectSel;
    // Grips are drawn only for a settled rectangle, not while it is being drawn or moved.
    if (o.ShowGrips && rect && !RectSelecting && !moving) {
        POINT c[4];
        // The screen box of the corners places the mid grips and the grid.
        int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
        for (int k = 0; k < 4; ++k) {
            c[k].x = SelLayerToScreenX(o.Points[static_cast<size_t>(k)].x);
            c[k].y = SelLayerToScreenY(o.Points[static_cast<size_t>(k)].y);
            left = std::min(left, static_cast<int>(c[k].x));
            top = std::min(top, static_cast<int>(c[k].y));
            right = std::max(right, static_cast<int>(c[k].x));
            bottom = std::max(bottom, static_cast<int>(c[k].y));
        }
        {
            TPxCanvas grips(Canvas, false, true);
            grips.GetBrush()->SetStyle(GripBrushStyle);
            grips.GetBrush()->SetColor(GripBrushColor);
            grips.GetPen()->SetColor(GripPenColor);
            auto grip = [&](int x, int y) {
                // GripShape 0 gives squares; any other value gives ellipses. Both extend GripSize
                // pixels each way from the centre.
                if (GripShape == 0)
                    grips.Rectangle(x - GripSize, y - GripSize, x + GripSize, y + GripSize);
                else
                    grips.Ellipse(x - GripSize, y - GripSize, x + GripSize, y + GripSize);
            };
            for (const POINT& p : c)
                grip(p.x, p.y);
            if (ShowMidGrips) {
                const int cx = left + (right - left) / 2;
                const int cy = top + (bottom - top) / 2;
                grip(cx, top);
                grip(right, cy);
                grip(cx, bottom);
                grip(left, cy);
            }
        }
        DrawGrid(left, top, right, bottom);
    }

    // A settled, non-empty mask is drawn by the mask's own outline routine; in every other case
    // the polygon below is drawn.
    TPxMask* mask = SyncSelectionMask();
    if (!mask->IsEmpty() && !mouseSelecting && SelGrip == 0 && !MovingRectSel) {
        // While displayDelay_ is positive, the mask outline is skipped; DrawSelection counts the
        // delay down.
        if (displayDelay_ > 0)
            return animated;
        const int32_t* d = GetCurrentLayer()->DrawRect;
        const DWORD start = GetTickCount();
        mask->DrawOutline(Canvas, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], antsColor1_, antsColor2_,
                          AntsPhase, lastSelRect_);
        // Measures the draw time so the timer interval can adapt when AntsLoadLimit is negative.
        const int elapsed = static_cast<int>(GetTickCount() - start);
        if (AntsLoadLimit < 0 && antsTimer_)
            antsTimer_->SetInterval(static_cast<unsigned>(AntsIntervalFor(elapsed)));
        return animated;
    }

    const int n = o.Count();
    if (n == 0)
        return animated;
    HDC dc = Canvas->GetHandle();
    // The 1x1 bitmap path is used only when both the bitmap and its bits exist.
    HDC pixelDc = selPixel_ && selPixelBits_ ? selPixel_->GetCanvas()->GetHandle() : nullptr;
    auto plotLine = [&](int ax, int ay, int bx, int by) { o.PlotLine(dc, ax, ay, bx, by, pixelDc, selPixelBits_); };
    Canvas->GetPen()->SetMode(classlib::pmCopy);
    // Each draw restarts the dashes at StartPhase, so advancing StartPhase makes the ants march.
    o.DashPhase = o.StartPhase;
    auto fire = [&](int Point, int x, int y) {
        if (OnDrawPolygon)
            OnDrawPolygon(this, 0, Point, Canvas, x, y);
    };
    // Rectangles are drawn from the corners' min and max, with the right and bottom edges one
    // screen pixel inside. The callbacks fire for corners 1, 2, 3, 0.
    if (rect) {
        int minX = o.Points[0].x, minY = o.Points[0].y, maxX = minX, maxY = minY;
        for (const POINT& p : o.Points) {
            minX = std::min(minX, static_cast<int>(p.x));
            minY = std::min(minY, static_cast<int>(p.y));
            maxX = std::max(maxX, static_cast<int>(p.x));
            maxY = std::max(maxY, static_cast<int>(p.y));
        }
        const int x1 = SelLayerToScreenX(minX);
        const int y1 = SelLayerToScreenY(minY);
        const int x2 = SelLayerToScreenX(maxX) - 1;
        const int y2 = SelLayerToScreenY(maxY) - 1;
        // Stored for the next mask DrawOutline call.
        lastSelRect_ = RECT{x1, y1, x2, y2};
        plotLine(x1, y1, x2, y1);
        fire(1, x2, y1);
        plotLine(x2, y1, x2, y2);
        fire(2, x2, y2);
        plotLine(x2, y2, x1, y2);
        fire(3, x1, y2);
        plotLine(x1, y1, x1, y2);
        fire(0, x1, y1);
        if (RectSelecting || moving)
            DrawGrid(x1, y1, x2, y2);
        return animated;
    }
    // first marks the start of the current polygon. Each vertex joins the next one, or joins back
    // to first at a separator or the end. For A B sep C D E the edges are A-B, B-A, C-D, D-E, E-C.
    // While PolySelecting, the last polygon is left open.
    int first = 0;
    for (int k = 0; k < n; ++k) {
        const POINT& p = o.Points[static_cast<size_t>(k)];
        if (PxIsSeparator(p)) {
            first = k + 1;
            continue;
        }
        int next = k + 1;
        if (next >= n) {
            if (PolySelecting)
                break;
            next = first;
        } else if (PxIsSeparator(o.Points[static_cast<size_t>(next)])) {
            next = first;
        }
        const POINT& q = o.Points[static_cast<size_t>(next)];
        const int sx = SelLayerToScreenX(p.x);
        const int sy = SelLayerToScreenY(p.y);
        plotLine(sx, sy, SelLayerToScreenX(q.x), SelLayerToScreenY(q.y));
        // The index passed is the vertex's position in Points, separators included.
        fire(k, sx, sy);
    }
    return animated;
}

void TImgView::CreateSelectionTimer()
{
    // Created once, disabled, at 210 ms. DrawSelection is its handler, so each tick redraws with
    // the timer as Sender, which is what advances the phases.
    if (antsTimer_)
        return;
    antsTimer_ = std::make_unique<classlib::TTimer>(nullptr);
    antsTimer_->SetEnabled(false);
    antsTimer_->SetInterval(210);
    antsTimer_->SetOnTimer(classlib::TNotifyEvent(this, &TImgView::DrawSelection));
}

void TImgView::CreateSelectionPixel()
{
    if (selPixel_)
        return;
    // A 1x1 24-bit bitmap whose scan-line pointer is kept for PlotDot to write colours into;
    // created once.
    auto pixel = std::make_unique<classlib::TBitmap>();
    pixel->SetPixelFormat(classlib::pf24bit);
    pixel->SetSize(1, 1);
    selPixelBits_ = static_cast<uint8_t*>(pixel->GetScanLine(0));
    selPixel_ = std::move(pixel);
}

void TImgView::DrawSelection(classlib::TObject* Sender)
{
    // Nothing is drawn without a parent window or with ShowSelection off; the timer and delays are
    // not touched either.
    if (!HasParentWindow() || !ShowSelection)
        return;
    bool animated = false;
    CreateSelectionPixel();
    if (HandleAllocated())
        animated = DrawSelectionTo(GetCanvas(), Sender);
    CreateSelectionTimer();
    // The timer keeps running while animated or while either delay is pending. Each call counts
    // the delays down, and a zoom delay reaching zero triggers a full Update.
    antsTimer_->SetEnabled(animated || zoomDelay_ > 0 || displayDelay_ > 0);
    if (displayDelay_ > 0)
        --displayDelay_;
    if (zoomDelay_ > 0) {
        --zoomDelay_;
        if (zoomDelay_ == 0)
            Update();
    }
}

}  // namespace imaging
