/*
 * Draws a progress bar as a graphic control in one of three styles: a solid traditional fill, a
 * two-colour gradient, or LED segments. Each paint goes first into an off-screen 24-bit bitmap,
 * which is then copied to the control in one step. Paint chooses between two paths. The
 * visual-style path adds a status-bar pane background when the parent is a TTmStatusBar. The
 * classic path draws a frame. Either path shrinks the rectangle to the interior and hands it to
 * the style's painter. TmProgressFilledRect and TmLEDLayout derive the filled area and the segment
 * layout from the percent and the size. Percent is set directly or derived from parts complete
 * over total parts, and each change fires OnChange before the repaint.
 */
#include "controls/themed/TmPrgres.h"

#include <uxtheme.h>
#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "classlib/Bitmap.h"
#include "classlib/WinHandles.h"
#include "controls/themed/TmPanel.h"

namespace themed {

using namespace classlib;

namespace {

// Round with halves to even (the default floating-point rounding mode).
int RoundEven(double Value) { return static_cast<int>(std::nearbyint(Value)); }

// Returns Low when Value is below it and High when above it; for example Clamp(0, 1, 100) gives 1.
int Clamp(int Value, int Low, int High) { return Value < Low ? Low : (Value > High ? High : Value); }

// Null when the control has no parent or its parent is not a TTmStatusBar; callers use the result
// both to pick the window for theme handles and to decide whether a status pane is drawn.
TTmStatusBar* ParentStatusBar(const TControl* Control)
{
    return dynamic_cast<TTmStatusBar*>(Control->GetParent());
}

// Paints the themed status bar background of Bar into Canvas so that the
// part under Bounds (in Bar's client coordinates) lands on Dest. The whole
// bar's background is placed under Canvas and only Dest is drawn: a bar's
// worth of pixels per paint would cost every progress step.
void PaintStatusBackground(TTmStatusBar* Bar, TCanvas* Canvas, const RECT& Bounds, const RECT& Dest)
{
    // A bar without a window handle yet opens the theme with a null window; when theme tests false
    // nothing is drawn.
    TTmTheme theme(Bar->HandleAllocated() ? Bar->GetHandle() : nullptr, L"STATUS");
    if (!theme) return;
    // The bar's full client area is shifted by Bounds' top-left so its origin meets this control's
    // pixel (0,0); for example Bounds left 50 on a 300-wide bar gives all running from -50 to 250.
    const RECT all{-Bounds.left, -Bounds.top, Bar->GetWidth() - Bounds.left, Bar->GetHeight() - Bounds.top};
    ::DrawThemeBackground(theme.Get(), Canvas->GetHandle(), 0, 0, &all, &Dest);
}

}  // namespace

// Horizontal bars fill from the left and vertical bars up from the bottom. Percent 100 or more
// returns R whole and 0 gives an empty rectangle. For example R 0..200 wide at 37% gives right =
// 74.
RECT TmProgressFilledRect(const RECT& R, unsigned Percent, TOrientation Orientation)
{
    if (Percent >= 100)
        return R;
    if (Orientation == orVertical)
        return RECT{R.left, R.bottom - RoundEven(Percent * static_cast<double>(R.bottom - R.top) / 100.0), R.right,
                    R.bottom};
    return RECT{R.left, R.top, R.left + RoundEven(Percent * static_cast<double>(R.right - R.left) / 100.0),
                R.bottom};
}

// Splits Length pixels into equal LED segments: Size is one segment's length, Count how many are
// drawn, Margin the leftover split between both ends. For example Length 100 with 30 segments
// gives s 3, n 30 + 10/3 = 33, margin 0.
TTmLEDLayout TmLEDLayout(int Length, int NumSegments)
{
    TTmLEDLayout l;
    // Zero or negative segment counts act as 1, so the division below never divides by zero.
    int n = std::max(1, NumSegments);
    int s = Length / n;
    // Bars of 80 pixels or less get at most 10 segments; Length 60 with 20 requested gives s 6 and
    // n 10.
    if (Length <= 80 && n > 10) {
        s = Length / 10;
        n = 10;
    }
    // Whole extra segments fill what the first split left over. When s is 0 (Length below n) this
    // is skipped and Margin becomes Length / 2 with zero-length segments.
    if (s > 0)
        n += (Length - s * n) / s;
    l.Size = s;
    l.Count = n;
    l.Margin = (Length - s * n) / 2;
    return l;
}

// ===================================================== TTmCustomProgressBar

TTmCustomProgressBar::TTmCustomProgressBar(TComponent* AOwner)
    : TGraphicControl(AOwner),
      TTmBorderedControl(*this, TTmFrameValues{.BorderOuter = fsLowered},
                         TTmFrameChangeEvent(this, &TTmCustomProgressBar::FrameChanged))
{
    // The control paints its whole area, since Paint copies a full-size bitmap, so the opaque
    // style lets the framework skip erasing behind it.
    ControlStyle |= csOpaque;
    // Text colour starts equal to the bar colour; SetBarColor keeps the two in step.
    GetFont()->SetColor(barColor_);
    // The default 200 by 24 size goes through the overridden SetBounds, so a new bar starts
    // horizontal.
    SetBounds(0, 0, 200, 24);
}

TTmCustomProgressBar::~TTmCustomProgressBar() = default;

void TTmCustomProgressBar::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    TGraphicControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    // Orientation follows the shape: taller than wide is vertical, and a square counts as
    // horizontal. Any orientation set by hand is overwritten on the next resize.
    SetOrientation(GetWidth() < GetHeight() ? orVertical : orHorizontal);
}

void TTmCustomProgressBar::WndProc(TMessage& Message)
{
    TGraphicControl::WndProc(Message);
}

void TTmCustomProgressBar::Change() { OnChange(this, percent_); }

void TTmCustomProgressBar::Notification(TComponent* AComponent, TOperation Operation)
{
    TGraphicControl::Notification(AComponent, Operation);
    frame_.Notification(AComponent, Operation);
}

void TTmCustomProgressBar::UpdateFrameController()
{
    // Nothing is copied unless frame_ takes the controller's frame values; then back colour and
    // colour are copied only for the properties it reports following.
    if (!frame_.TakeControllerFrame(false))
        return;
    if (frame_.Follows(fcpColor))
        SetBackColor(GetFrameController()->GetColor());
    // The parent's colour is used only when the controller itself uses its parent colour and this
    // control has a parent.
    if (frame_.Follows(fcpParentColor) && GetFrameController()->GetParentColor() && GetParent())
        SetColor(GetParent()->GetColor());
    Invalidate();
}

void TTmCustomProgressBar::FrameChanged(TTmFrameProperty Which)
{
    // Flat colour changes only queue a later repaint; any other frame property repaints at once.
    if (Which == fbFlatColor || Which == fbFlatColorAdjustment)
        Invalidate();
    else
        Repaint();
}

// ------------------------------------------------------------------ setters

#define TM_REPAINT_SETTER(Name, Type, field) TM_REDRAW_SETTER(TTmCustomProgressBar, Name, Type, field, Repaint)
// Each line below expands through TM_REDRAW_SETTER into a setter for the named field, redrawn with
// Repaint or Invalidate as the macro's name says.
#define TM_INVALIDATE_SETTER(Name, Type, field) TM_REDRAW_SETTER(TTmCustomProgressBar, Name, Type, field, Invalidate)

TM_REPAINT_SETTER(BackColor, TColor, backColor_)
TM_REPAINT_SETTER(InteriorOffset, uint8_t, interiorOffset_)
TM_REPAINT_SETTER(Orientation, TOrientation, orientation_)
TM_REPAINT_SETTER(ShowPercent, bool, showPercent_)
TM_REPAINT_SETTER(ShowParts, bool, showParts_)
TM_INVALIDATE_SETTER(ThemeAware, bool, themeAware_)
TM_INVALIDATE_SETTER(BackColorStop, TColor, backColorStop_)
TM_INVALIDATE_SETTER(BarColorStop, TColor, barColorStop_)
TM_INVALIDATE_SETTER(GradientDirection, TGradientDirection, gradientDirection_)
#undef TM_REPAINT_SETTER
#undef TM_INVALIDATE_SETTER

void TTmCustomProgressBar::SetBarColor(TColor Value)
{
    if (Value == barColor_) return;
    barColor_ = Value;
    GetFont()->SetColor(Value);
    Repaint();
}

void TTmCustomProgressBar::SetBarStyle(TBarStyle Value)
{
    if (Value == barStyle_) return;
    barStyle_ = Value;
    // Choosing a style also resets ShowPercent and InteriorOffset: text only for traditional and
    // gradient, and a 1-pixel interior gap only for LED. Set those two properties after BarStyle
    // to keep other values.
    showPercent_ = Value == bsTraditional || Value == bsGradient;
    interiorOffset_ = Value == bsLED ? 1 : 0;
    Repaint();
}

void TTmCustomProgressBar::SetBevelWidth(int Value)
{
    // Clamped to 1..32767 before the equality test, so 0 and 1 both store 1.
    Value = Clamp(Value, 1, 0x7FFF);
    if (Value == bevelWidth_) return;
    bevelWidth_ = Value;
    Repaint();
}

void TTmCustomProgressBar::SetNumSegments(int Value)
{
    // Clamped to 1..100; TmLEDLayout may still draw a different count.
    Value = Clamp(Value, 1, 100);
    if (Value == numSegments_) return;
    numSegments_ = Value;
    Repaint();
}

void TTmCustomProgressBar::SetPercent(uint16_t Value)
{
    // Percent is not clamped here; the painters treat 100 and above as full, and a repeated value
    // neither fires OnChange nor repaints.
    if (Value == percent_) return;
    percent_ = Value;
    // OnChange runs before the repaint, so a handler sees the new percent while the screen still
    // shows the old one.
    Change();
    Repaint();
}

void TTmCustomProgressBar::SetPartsComplete(uint32_t Value)
{
    // Values above the largest signed 32-bit integer are cut down to it.
    if (Value > 0x7FFFFFFFu) Value = 0x7FFFFFFFu;
    if (Value == partsComplete_) return;
    // Parts complete never exceeds the total; 12 with a total of 10 stores 10.
    partsComplete_ = std::min(Value, totalParts_);
    // During loading the streamed percent is kept. Otherwise the percent is derived, and a zero
    // total leaves it alone. For example 3 of 8 parts gives 37.5, which rounds to even as 38.
    if (!(GetComponentState() & csLoading) && totalParts_ != 0)
        SetPercent(static_cast<uint16_t>(
            RoundEven(static_cast<double>(partsComplete_) / static_cast<double>(totalParts_) * 100.0)));
    Repaint();
}

void TTmCustomProgressBar::SetTotalParts(uint32_t Value)
{
    if (Value > 0x7FFFFFFFu) Value = 0x7FFFFFFFu;
    if (Value == totalParts_) return;
    totalParts_ = Value;
    // At run time a new total restarts at zero parts and 0%; while loading both streamed values
    // are kept.
    if (!(GetComponentState() & csLoading)) {
        partsComplete_ = 0;
        SetPercent(0);
    }
    Repaint();
}

bool TTmCustomProgressBar::HasPublishedProperty(const std::wstring& Name) const
{
    return frame_.HasPublishedProperty(Name, false);
}

int64_t TTmCustomProgressBar::GetPublishedProperty(const std::wstring& Name) const
{
    // Names frame_ does not publish read as 0.
    return HasPublishedProperty(Name) ? frame_.GetPublishedProperty(Name) : 0;
}

void TTmCustomProgressBar::SetPublishedProperty(const std::wstring& Name, int64_t Value)
{
    frame_.SetPublishedProperty(Name, Value);
}

// ------------------------------------------------------------------ painting

std::wstring TTmCustomProgressBar::GetBarText() const
{
    // ShowPercent off means no text. ShowParts gives text like "3 / 8". Otherwise the text is like
    // "38%", and the traditional style prefixes it with Hint and a space.
    if (!showPercent_)
        return std::wstring();
    wchar_t buf[64];
    if (showParts_) {
        std::swprintf(buf, 64, L"%u / %u", static_cast<unsigned>(partsComplete_), static_cast<unsigned>(totalParts_));
        return buf;
    }
    std::swprintf(buf, 64, L"%u%%", static_cast<unsigned>(percent_));
    if (barStyle_ == bsTraditional)
        return Hint + L" " + buf;
    return buf;
}

bool TTmCustomProgressBar::UseThemes() const
{
    if (!TmThemesEnabled() || !themeAware_)
        return false;
    // Inside a status bar the theme is used only when that bar's visual style is vsWinXP; under
    // any other parent it is used whenever themes are on and the control is theme-aware.
    if (TTmStatusBar* bar = ParentStatusBar(this))
        return bar->GetVisualStyle() == vsWinXP;
    return true;
}

void TTmCustomProgressBar::Paint()
{
    // A zero-sized control still gets a 1 by 1 bitmap, while r below keeps the real size, so the
    // style painters are skipped then.
    const int w = std::max(1, GetWidth()), h = std::max(1, GetHeight());
    TBitmap work;
    work.SetPixelFormat(pf24bit);
    work.SetSize(w, h);
    TCanvas* c = work.GetCanvas();
    c->SetFont(GetFont());
    RECT r{0, 0, GetWidth(), GetHeight()};
    const bool themes = UseThemes();
    TTmStatusBar* bar = ParentStatusBar(this);
    if (themes) {
        // The PROGRESS theme is opened against the status bar's window when it has a handle,
        // otherwise with a null window.
        TTmTheme progress(bar && bar->HandleAllocated() ? bar->GetHandle() : nullptr, L"PROGRESS");
        const int trough = orientation_ == orVertical ? PP_BARVERT : PP_BAR;
        if (bar) {
            // Inside a status bar the bar's own background is drawn first, then a status pane over
            // the whole control, then the trough inside it.
            PaintStatusBackground(bar, c, GetBoundsRect(), r);
            TTmTheme status(bar->HandleAllocated() ? bar->GetHandle() : nullptr, L"STATUS");
            if (status)
                ::DrawThemeBackground(status.Get(), c->GetHandle(), SP_PANE, 0, &r, nullptr);
            // For example interiorOffset 1 insets the trough 3 pixels left and right and 2 top and
            // bottom; offset 0 insets it 1 all round.
            if (interiorOffset_ > 0)
                ::InflateRect(&r, -(interiorOffset_ + 2), -(interiorOffset_ + 1));
            else
                ::InflateRect(&r, -1, -1);
            if (progress)
                ::DrawThemeBackground(progress.Get(), c->GetHandle(), trough, 0, &r, nullptr);
            // The fill area shrinks again by interiorOffset for LED and interiorOffset + 2
            // otherwise; a gradient with offset 0 ends 3 pixels in from each edge.
            const int d = barStyle_ == bsLED ? interiorOffset_ : interiorOffset_ + 2;
            ::InflateRect(&r, -d, -d);
        } else {
            if (progress)
                ::DrawThemeBackground(progress.Get(), c->GetHandle(), trough, 0, &r, nullptr);
            // Without a status bar the trough covers the whole control and the fill is inset one
            // pixel more; LED with offset 1 ends 2 pixels in.
            const int d = barStyle_ == bsLED ? interiorOffset_ + 1 : interiorOffset_ + 3;
            ::InflateRect(&r, -d, -d);
        }
    } else {
        c->GetBrush()->SetStyle(bsSolid);
        const TTmFrameValues& f = frame_.Values();
        // The whole area is filled with the border colour before the frame is drawn over it.
        c->GetBrush()->SetColor(f.BorderColor);
        c->FillRect(r);
        // With no parent the control's own colour stands in for the parent colour.
        const TColor parentColor = GetParent() ? GetParent()->GetColor() : GetColor();
        TmPaintControlBorder(c, r, f.BorderOuter, f.BorderInner, f.BorderWidth, sdAllSides, bevelWidth_, f.BorderColor,
                             clBtnHighlight, clBtnShadow, f.FlatColor, f.FlatColorAdjustment, backColor_, parentColor,
                             false, true, r);
        // A nonzero interior offset draws a back-colour ring that wide just inside r
        // (psInsideFrame keeps the pen inside), restores pen and brush, then shrinks r past the
        // ring.
        if (interiorOffset_ > 0) {
            c->GetPen()->SetStyle(psInsideFrame);
            c->GetPen()->SetWidth(interiorOffset_);
            c->GetPen()->SetColor(backColor_);
            c->GetBrush()->SetStyle(bsClear);
            c->Rectangle(r);
            c->GetPen()->SetStyle(psSolid);
            c->GetPen()->SetWidth(1);
            c->GetBrush()->SetStyle(bsSolid);
            ::InflateRect(&r, -static_cast<int>(interiorOffset_), -static_cast<int>(interiorOffset_));
        }
    }
    // An interior shrunk to nothing skips the style painter, leaving only background and frame.
    if (r.right > r.left && r.bottom > r.top) {
        switch (barStyle_) {
        case bsTraditional: PaintTraditional(c, r); break;
        case bsGradient: PaintGradient(c, r); break;
        case bsLED: PaintLED(c, r); break;
        }
    }
    GetCanvas()->Draw(0, 0, &work);
}

namespace {

// The unfilled part of R next to the filled part F.
RECT UnfilledRect(const RECT& R, const RECT& F, TOrientation Orientation)
{
    if (Orientation == orVertical)
        return RECT{R.left, R.top, R.right, F.top};
    return RECT{F.right, R.top, R.right, R.bottom};
}

// Draws Text centred at R.right / 2, clipped to Part; the brush decides
// whether Part is filled.
void PartText(TCanvas* Canvas, const RECT& R, const RECT& Part, const std::wstring& Text)
{
    if (Part.right <= Part.left || Part.bottom <= Part.top)
        return;
    // TA_CENTER makes the x passed to TextRect the centre of the text rather than its left edge.
    const classlib::TTextAlignScope align(Canvas->GetHandle(), TA_CENTER);
    // Vertically centred using the height of "X"; R.top 2, R height 20 and text height 13 give y =
    // 5.
    const int y = R.top + (R.bottom - R.top - Canvas->TextHeight(L"X")) / 2;
    // Both parts draw the same text at the same spot, each clipped to itself, so text crossing the
    // boundary changes colour where the fill ends.
    Canvas->TextRect(Part, R.right / 2, y, Text);
}

}  // namespace

// The filled part is drawn in the bar colour with back-colour text, and the rest in the back
// colour with bar-colour text, so the label contrasts on both sides.
void TTmCustomProgressBar::PaintTraditional(TCanvas* Canvas, const RECT& R)
{
    const std::wstring text = GetBarText();
    const RECT filled = TmProgressFilledRect(R, percent_, orientation_);
    // At 100% or more nothing is left unfilled.
    const RECT rest = percent_ >= 100 ? RECT{0, 0, 0, 0} : UnfilledRect(R, filled, orientation_);
    Canvas->GetBrush()->SetStyle(bsSolid);
    Canvas->GetFont()->SetColor(backColor_);
    Canvas->GetBrush()->SetColor(barColor_);
    if (filled.right > filled.left && filled.bottom > filled.top) {
        Canvas->FillRect(filled);
        PartText(Canvas, R, filled, text);
    }
    Canvas->GetFont()->SetColor(barColor_);
    Canvas->GetBrush()->SetColor(backColor_);
    if (rest.right > rest.left && rest.bottom > rest.top) {
        Canvas->FillRect(rest);
        PartText(Canvas, R, rest, text);
    }
}

void TTmCustomProgressBar::PaintGradient(TCanvas* Canvas, const RECT& R)
{
    const std::wstring text = GetBarText();
    const RECT filled = TmProgressFilledRect(R, percent_, orientation_);
    const RECT rest = percent_ >= 100 ? RECT{0, 0, 0, 0} : UnfilledRect(R, filled, orientation_);
    if (filled.right > filled.left && filled.bottom > filled.top) {
        TmPaintGradient(Canvas, filled, gradientDirection_, barColor_, barColorStop_, 1);
        // A clear brush lets the text sit on the gradient without a box; the brush goes back to
        // solid at the end for later painting.
        Canvas->GetBrush()->SetStyle(bsClear);
        Canvas->GetFont()->SetColor(backColor_);
        PartText(Canvas, R, filled, text);
    }
    if (rest.right > rest.left && rest.bottom > rest.top) {
        TmPaintGradient(Canvas, rest, gradientDirection_, backColor_, backColorStop_, 1);
        Canvas->GetBrush()->SetStyle(bsClear);
        Canvas->GetFont()->SetColor(barColor_);
        PartText(Canvas, R, rest, text);
    }
    Canvas->GetBrush()->SetStyle(bsSolid);
}

// With themes this draws the theme's chunk part over the lit length and returns. Otherwise it lays
// out segments with TmLEDLayout and outlines each in the back colour, filling lit ones with the
// bar colour.
void TTmCustomProgressBar::PaintLED(TCanvas* Canvas, RECT R)
{
    const bool vertical = orientation_ == orVertical;
    if (UseThemes()) {
        ::InflateRect(&R, -1, -1);
        TTmStatusBar* bar = ParentStatusBar(this);
        TTmTheme theme(bar && bar->HandleAllocated() ? bar->GetHandle() : nullptr, L"PROGRESS");
        if (!theme)
            return;
        if (!vertical) {
            RECT lit = R;
            // For example a 150-pixel interior at 40% lights 60 pixels.
            lit.right = R.left + RoundEven(percent_ * static_cast<double>(R.right - R.left) / 100.0);
            ::DrawThemeBackground(theme.Get(), Canvas->GetHandle(), PP_CHUNK, 0, &lit, nullptr);
        } else {
            // Vertical chunks go into a separate bitmap of the lit height, which is flipped and
            // placed at the bottom of R, so the fill grows upward; the bitmap is at least 1 pixel
            // tall.
            const int height = RoundEven(percent_ * static_cast<double>(R.bottom - R.top) / 100.0);
            TBitmap chunks;
            chunks.SetPixelFormat(pf24bit);
            chunks.SetSize(std::max(1, static_cast<int>(R.right - R.left)), std::max(1, height));
            RECT all{0, 0, R.right - R.left, std::max(1, height)};
            ::DrawThemeBackground(theme.Get(), chunks.GetCanvas()->GetHandle(), PP_CHUNKVERT, 0, &all, nullptr);
            TmFlipBitmapVertically(&chunks);
            Canvas->Draw(R.left, R.bottom - std::max(1, height), &chunks);
        }
        return;
    }
    const int length = vertical ? R.bottom - R.top : R.right - R.left;
    const TTmLEDLayout l = TmLEDLayout(length, numSegments_);
    Canvas->GetBrush()->SetStyle(bsSolid);
    Canvas->GetBrush()->SetColor(backColor_);
    if (vertical) {
        // The margins, plus one pixel, are painted in back colour at both ends, covering what the
        // segments leave out.
        Canvas->FillRect(RECT{R.left, R.top, R.right, R.top + l.Margin + 1});
        Canvas->FillRect(RECT{R.left, R.bottom - l.Margin - 1, R.right, R.bottom});
    } else {
        Canvas->FillRect(RECT{R.left, R.top, R.left + l.Margin + 1, R.bottom});
        Canvas->FillRect(RECT{R.right - l.Margin - 1, R.top, R.right, R.bottom});
    }
    // Integer arithmetic, capped at Count; 38% of 33 segments gives 1254 / 100 = 12 lit.
    const int lit = std::min(l.Count, static_cast<int>(static_cast<unsigned>(percent_) * l.Count / 100));
    Canvas->GetPen()->SetWidth(1);
    Canvas->GetPen()->SetStyle(psSolid);
    // Segment k = 1 sits at the start of the fill direction: the bottom for vertical bars (top =
    // Margin + Size * (Count - 1)), the left for horizontal ones. Lit segments therefore run from
    // there.
    for (int k = 1; k <= l.Count; ++k) {
        RECT seg;
        if (vertical) {
            const int top = R.top + l.Margin + l.Size * (l.Count - k);
            seg = RECT{R.left, top, R.right, top + l.Size};
        } else {
            const int left = R.left + l.Margin + l.Size * (k - 1);
            seg = RECT{left, R.top, left + l.Size, R.bottom};
        }
        Canvas->GetBrush()->SetColor(k <= lit ? barColor_ : backColor_);
        Canvas->GetPen()->SetColor(backColor_);
        Canvas->Rectangle(seg);
    }
}

}  // namespace themed
