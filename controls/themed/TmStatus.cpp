/*
 * Implements a windowless status pane that draws a frame and a one-line caption, sizes itself to
 * that caption when AutoSize is on, and changes its text colour on blink messages from the shared
 * blink list. The pane joins that list in its constructor and leaves it in its destructor. Paint
 * runs DrawFrame and then DrawCaption. Both use the "STATUS" theme class when UseThemedStatus
 * holds, and plain GDI lines and fills otherwise. drawingColor_ is the caption colour: Blink,
 * SetBlinking, FontChanged and Loaded set it to either blinkColor_ or normalColor_, the font
 * colour. A file-scope initializer registers a reader so automation messages can get a pane's
 * caption.
 */
#include "controls/themed/TmStatus.h"

#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>

#include "classlib/ActnList.h"
#include "classlib/Automation.h"
#include "classlib/Bitmap.h"
#include "classlib/WinHandles.h"
#include "controls/themed/TmPanel.h"

namespace themed {

using namespace classlib;

namespace {

// Null when there is no parent or the parent is not a TTmStatusBar; callers test for null before
// using any bar setting.
TTmStatusBar* ParentStatusBar(const TControl* Control)
{
    return dynamic_cast<TTmStatusBar*>(Control->GetParent());
}

// Draws with the canvas's current pen; GDI LineTo leaves out the end point, which the flat frame
// in DrawFrame relies on to leave its corners open.
void Line(TCanvas* Canvas, int X1, int Y1, int X2, int Y2)
{
    Canvas->MoveTo(X1, Y1);
    Canvas->LineTo(X2, Y2);
}

// The automation messages of forms read a pane's caption, which has no
// window to read it from (classlib/Automation.h).
bool ReadPaneForAutomation(TComponent* Component, std::wstring& Text)
{
    // Any other component returns false and leaves Text untouched.
    auto* pane = dynamic_cast<TTmCustomStatusPane*>(Component);
    if (!pane) return false;
    Text = pane->GetCaption();
    return true;
}

// The comma expression runs the registration during static initialisation of this file; the bool
// only exists to hold that call.
const bool kAutomationRegistered = (RegisterAutomationTextReader(&ReadPaneForAutomation), true);

}  // namespace

// The frame starts flat, one pixel wide and transparent, and csOpaque is cleared so the pane is
// not treated as covering its whole rectangle. fillColor_ is read after SetColor, and both caption
// colours come from the font. Joining the blink list here pairs with the removal in the
// destructor.
TTmCustomStatusPane::TTmCustomStatusPane(TComponent* AOwner)
    : TGraphicControl(AOwner),
      TTmFramedControl(*this, TTmFrameValues{.BorderOuter = fsFlat, .BorderWidth = 1, .Transparent = true})
{
    ControlStyle &= ~csOpaque;
    SetColor(clWindow);
    SetParentColor(true);
    fillColor_ = GetColor();
    normalColor_ = GetFont()->GetColor();
    drawingColor_ = normalColor_;
    SetBounds(0, 0, 100, 20);
    TmAcquireBlinkList()->AddControl(this);
}

TTmCustomStatusPane::~TTmCustomStatusPane()
{
    // Checked so a pane destroyed after the shared list is gone does not touch it.
    if (TmBlinkingControls) {
        TmBlinkingControls->RemoveControl(this);
        TmReleaseBlinkList();
    }
}

// ------------------------------------------------------------------ messages

void TTmCustomStatusPane::WndProc(TMessage& Message)
{
    // CM_TMISBLINKING answers 1 while blinking. CM_TMBLINK carries the phase in WParam (non-zero
    // shows the blink colour) and is ignored unless blinking. Both are answered without reaching
    // the base handler. At design time CM_MOUSEENTER is swallowed.
    switch (Message.Msg) {
    case CM_TMISBLINKING: Message.Result = blinking_ ? 1 : 0; return;
    case CM_TMBLINK:
        if (blinking_)
            Blink(Message.WParam != 0);
        Message.Result = 0;
        return;
    case CM_MOUSEENTER:
        if (GetComponentState() & csDesigning)
            return;
        break;
    default: break;
    }
    TGraphicControl::WndProc(Message);
}

void TTmCustomStatusPane::Blink(bool Show)
{
    if (Show) {
        blinkPhase_ = 0;
        drawingColor_ = blinkColor_;
    } else {
        blinkPhase_ = 1;
        drawingColor_ = normalColor_;
    }
    // Repaints at once so the colour change shows in step with the other panes.
    Repaint();
}

void TTmCustomStatusPane::FontChanged(TObject* Sender)
{
    TGraphicControl::FontChanged(Sender);
    // While loading, the font colour is not read; Loaded reads it once streaming ends.
    if (GetComponentState() & csLoading)
        return;
    normalColor_ = GetFont()->GetColor();
    // A blinking pane keeps its current colour, and the next blink-off phase picks up the new
    // normal colour.
    if (!blinking_)
        drawingColor_ = normalColor_;
    // A new font changes the measured caption, so the auto width is recomputed.
    AdjustSize();
}

void TTmCustomStatusPane::Notification(TComponent* AComponent, TOperation Operation)
{
    TGraphicControl::Notification(AComponent, Operation);
    frame_.Notification(AComponent, Operation);
}

void TTmCustomStatusPane::Loaded()
{
    TGraphicControl::Loaded();
    // A pane streamed with ParentColor off gets a non-transparent frame value, while csOpaque
    // stays cleared.
    if (!GetParentColor())
        frame_.Stored().Transparent = false;  // the control style stays as it is
    // Read here because FontChanged skips this while csLoading is set.
    normalColor_ = GetFont()->GetColor();
    drawingColor_ = normalColor_;
    AdjustSize();
}

// Both colour notifications: the fill follows the pane's colour while
// ParentFillColor holds.
void TTmCustomStatusPane::ColorChanged()
{
    if (parentFillColor_) fillColor_ = GetColor();
    TGraphicControl::ColorChanged();
}

void TTmCustomStatusPane::ParentColorChanged()
{
    // The base handler runs first since it may change Color when ParentColor is on; only then is
    // that colour copied to the fill.
    TGraphicControl::ParentColorChanged();
    if (parentFillColor_) fillColor_ = GetColor();
    Invalidate();
}

bool TTmCustomStatusPane::ExecuteAction(TBasicAction* Action)
{
    // Only a THintAction is taken, and only with AutoHint; returning true marks it handled. Other
    // actions, and hint actions with AutoHint off, go to the base class.
    if (auto* hint = dynamic_cast<THintAction*>(Action); hint && autoHint_) {
        SetCaption(hint->GetHint());
        return true;
    }
    return TGraphicControl::ExecuteAction(Action);
}

bool TTmCustomStatusPane::UseRightToLeftReading() const
{
    const TWinControl* parent = GetParent();
    // No parent, or a parent without a window handle yet, reads as left to right; checking
    // HandleAllocated first means GetHandle is only called on an existing window.
    if (!parent || !parent->HandleAllocated()) return false;
    const HWND wnd = const_cast<TWinControl*>(parent)->GetHandle();
    return (::GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_RTLREADING) != 0;
}

// ------------------------------------------------------------------- sizing

void TTmCustomStatusPane::AdjustSize()
{
    // Skipped while streaming so a half-read pane is not sized; Loaded calls AdjustSize again.
    if ((GetComponentState() & csReading) || !autoSize_)
        return;
    SetWidth(CalcAutoWidth());
}

int TTmCustomStatusPane::CalcAutoWidth()
{
    // An empty caption gives DefaultWidth (40 unless set).
    return caption_.empty() ? defaultWidth_ : WidthFor(caption_);
}

int TTmCustomStatusPane::WidthFor(const std::wstring& Text)
{
    // Measures on a screen device context with a temporary canvas, so it does not depend on the
    // pane's own canvas.
    TCanvas canvas;
    TScreenDC screen;
    TCanvasDCScope scope(&canvas, screen.Get());
    canvas.SetFont(GetFont());
    RECT r{0, 0, GetWidth(), GetHeight()};
    TmDrawText(&canvas, Text, r, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    // DT_CALCRECT only measures, leaving the text width in r.right. Example: border 1, text 50
    // wide, offset 2 gives 2 + 50 + 2 + 6 = 60.
    return 2 * frame_.GetBorderWidth() + r.right + captionOffset_ + 6;
}

void TTmCustomStatusPane::GetInteriorRect(RECT& Rect)
{
    Rect = GetClientRect();
    int w = 0;
    // Inset is the border width plus 1 for flat, status and popup frames, 0 for none and 2 for any
    // other style. Example: border 1 with fsFlat on a 100×20 pane gives (2,2)-(98,18).
    switch (GetFrameStyle()) {
    case fsNone: w = 0; break;
    case fsFlat:
    case fsStatus:
    case fsPopup: w = 1; break;
    default: w = 2; break;
    }
    const int inset = frame_.GetBorderWidth() + w;
    ::InflateRect(&Rect, -inset, -inset);
}

// ------------------------------------------------------------------ painting

bool TTmCustomStatusPane::UseThemedStatus() const
{
    TTmStatusBar* bar = ParentStatusBar(this);
    return bar && bar->GetVisualStyle() == vsWinXP && TmThemesEnabled();
}

void TTmCustomStatusPane::Paint()
{
    // Frame first so the caption is drawn over it.
    DrawFrame();
    DrawCaption(caption_);
}

void TTmCustomStatusPane::DrawFrame()
{
    TCanvas* canvas = GetCanvas();
    TTmStatusBar* bar = ParentStatusBar(this);
    // The themed pane fills the whole client rectangle with the bar theme's SP_PANE part. If the
    // theme cannot be opened nothing is drawn, and the plain branch is not tried.
    if (UseThemedStatus()) {
        TTmTheme theme(bar->HandleAllocated() ? bar->GetHandle() : nullptr, L"STATUS");
        RECT cr = GetClientRect();
        if (theme)
            ::DrawThemeBackground(theme.Get(), canvas->GetHandle(), SP_PANE, 0, &cr, nullptr);
        return;
    }
    RECT r{0, 0, GetWidth(), GetHeight()};
    // A transparent pane skips the fill and leaves what is behind it.
    if (!GetTransparent()) {
        canvas->GetBrush()->SetStyle(bsSolid);
        canvas->GetBrush()->SetColor(GetColor());
        canvas->FillRect(r);
    }
    canvas->GetPen()->SetWidth(1);
    ::InflateRect(&r, -frame_.GetBorderWidth(), -frame_.GetBorderWidth());
    if (bar && bar->GetVisualStyle() == vsGradient) {
        // The first pane draws nothing; the others a separator at the left.
        if (GetLeft() <= bar->GetBorderWidth())
            return;
        // Only the separator colour is used; frame and fill are filled in but ignored.
        TColor frame, fill, line;
        TmGetThemedFrameColors(bar->GetGradientColorStyle(), frame, fill, line);
        canvas->GetPen()->SetColor(line);
        Line(canvas, r.left, r.top + 1, r.left, r.bottom - 1);
        return;
    }
    // Four one-pixel sides inside the border inset. Each stops one pixel short of the corners, so
    // all four corner pixels stay unpainted.
    if (GetFrameStyle() == fsFlat) {
        canvas->GetPen()->SetColor(TmShiftColorLuminance(GetFlatColor(), GetFlatColorAdjustment()));
        Line(canvas, r.left, r.top + 1, r.left, r.bottom - 1);
        Line(canvas, r.left + 1, r.top, r.right - 1, r.top);
        Line(canvas, r.right - 1, r.top + 1, r.right - 1, r.bottom - 1);
        Line(canvas, r.left + 1, r.bottom - 1, r.right - 1, r.bottom - 1);
    } else {
        RECT dummy;
        // The rectangle TmPaintFrameStyle hands back is not used.
        TmPaintFrameStyle(canvas, r, GetFrameStyle(), dummy);
    }
}

void TTmCustomStatusPane::DrawCaption(const std::wstring& Text)
{
    TCanvas* canvas = GetCanvas();
    canvas->SetFont(GetFont());
    canvas->GetFont()->SetColor(GetEnabled() ? drawingColor_ : clGrayText);
    RECT r;
    GetInteriorRect(r);
    TAlignment alignment = alignment_;
    // Right-to-left reading swaps left and right alignment; centre stays.
    if (UseRightToLeftReading() && alignment != taCenter)
        alignment = alignment == taLeftJustify ? taRightJustify : taLeftJustify;
    UINT align = TA_LEFT;
    // x is the anchor for the text alignment: the left edge plus CaptionOffset + 1, the right edge
    // minus the same, or the middle. Example: interior 2..98 with offset 2 gives 5, 95 or 50.
    int x = r.left + captionOffset_ + 1;
    if (alignment == taRightJustify) {
        align = TA_RIGHT;
        x = r.right - captionOffset_ - 1;
    } else if (alignment == taCenter) {
        align = TA_CENTER;
        x = r.left + (r.right - r.left) / 2;
    }
    // Centred on the height of "Pp", which has both a capital and a descender, so every caption
    // sits at the same height. Example: interior 2..18 with height 13 gives y = 2 + 3 / 2 = 3.
    const int y = r.top + (r.bottom - r.top - canvas->TextHeight(L"Pp")) / 2;
    TTmStatusBar* bar = ParentStatusBar(this);
    // Themed: the whole bar background is painted into an off-screen bitmap (at least 1×1). The
    // part under this pane's interior, shifted by the pane's position on the bar, is copied in, so
    // the text lies over the bar's background with a clear brush.
    if (UseThemedStatus()) {
        TBitmap back;
        back.SetPixelFormat(pf24bit);
        back.SetSize(std::max(1, bar->GetWidth()), std::max(1, bar->GetHeight()));
        TTmTheme theme(bar->HandleAllocated() ? bar->GetHandle() : nullptr, L"STATUS");
        RECT all{0, 0, bar->GetWidth(), bar->GetHeight()};
        if (theme)
            ::DrawThemeBackground(theme.Get(), back.GetCanvas()->GetHandle(), 0, 0, &all, nullptr);
        RECT src = r;
        ::OffsetRect(&src, GetLeft(), GetTop());
        canvas->CopyRect(r, back.GetCanvas(), src);
        canvas->GetBrush()->SetStyle(bsClear);
    } else if (GetTransparent()) {
        canvas->GetBrush()->SetStyle(bsClear);
    } else {
        canvas->GetBrush()->SetStyle(bsSolid);
        canvas->GetBrush()->SetColor(GetFillColor());
    }
    {
        // The block ends the alignment object's life right after TextRect.
        const classlib::TTextAlignScope alignment(canvas->GetHandle(), align);
        canvas->TextRect(r, x, y, Text);
    }
    // Set back to solid so later drawing on the canvas fills again.
    canvas->GetBrush()->SetStyle(bsSolid);
}

bool TTmCustomStatusPane::OverlapsSizeGrip(const RECT& Rect)
{
    TTmStatusBar* bar = ParentStatusBar(this);
    if (!bar || !bar->GetShowSizeGrip())
        return false;
    // Both edges go to screen coordinates because pane and bar have different client origins; only
    // x is compared.
    const POINT paneRight = ClientToScreen(POINT{Rect.right, Rect.top});
    const RECT barClient = bar->GetClientRect();
    const POINT barRight = bar->ClientToScreen(POINT{barClient.right, barClient.top});
    return paneRight.x >= barRight.x;
}

void TTmCustomStatusPane::UpdateFrameController()
{
    // Stops when TakeControllerFrame reports false. Otherwise the fill colour and ParentColor are
    // copied from the controller only for the properties the frame follows.
    if (!frame_.TakeControllerFrame(false))
        return;
    if (frame_.Follows(fcpColor))
        SetFillColor(GetFrameController()->GetColor());
    if (frame_.Follows(fcpParentColor))
        SetParentColor(GetFrameController()->GetParentColor());
    Invalidate();
}

// ------------------------------------------------------------------ setters

#define TM_SETTER(Name, Type, field) TM_REDRAW_SETTER(TTmCustomStatusPane, Name, Type, field, Invalidate)

// Setters generated by TM_REDRAW_SETTER with Invalidate as the redraw step.
TM_SETTER(Alignment, TAlignment, alignment_)
TM_SETTER(BlinkColor, TColor, blinkColor_)
#undef TM_SETTER

void TTmCustomStatusPane::SetAutoSize(bool Value)
{
    if (Value == autoSize_) return;
    autoSize_ = Value;
    AdjustSize();
}

void TTmCustomStatusPane::SetDefaultWidth(int Value)
{
    if (Value == defaultWidth_) return;
    defaultWidth_ = Value;
    AdjustSize();
}

void TTmCustomStatusPane::SetCaptionOffset(int Value)
{
    if (Value == captionOffset_) return;
    captionOffset_ = Value;
    Invalidate();
    // The offset is part of the auto width, so the pane is resized as well as redrawn.
    AdjustSize();
}

void TTmCustomStatusPane::SetCaption(const std::wstring& Value)
{
    if (Value == caption_) return;
    caption_ = Value;
    Invalidate();
    AdjustSize();
}

void TTmCustomStatusPane::SetBlinking(bool Value)
{
    if (Value == blinking_) return;
    blinking_ = Value;
    // Turning blinking on only sets the flag, and colours change on the next CM_TMBLINK. Turning
    // it off returns to phase 1 and the normal colour at once, so the text is not left in the
    // blink colour.
    if (!Value) {
        blinkPhase_ = 1;
        drawingColor_ = normalColor_;
        Repaint();
    }
}

// The intervals are held by the shared blink list, not the pane, so a value set through one pane
// is what every pane reads back.
uint16_t TTmCustomStatusPane::GetBlinkIntervalOff() const { return TmAcquireBlinkList()->GetIntervalOff(); }
void TTmCustomStatusPane::SetBlinkIntervalOff(uint16_t Value) { TmAcquireBlinkList()->SetIntervalOff(Value); }
uint16_t TTmCustomStatusPane::GetBlinkIntervalOn() const { return TmAcquireBlinkList()->GetIntervalOn(); }
void TTmCustomStatusPane::SetBlinkIntervalOn(uint16_t Value) { TmAcquireBlinkList()->SetIntervalOn(Value); }

void TTmCustomStatusPane::SetFillColor(TColor Value)
{
    // The early return needs the same colour and ParentFillColor already off. Otherwise even the
    // same value is stored and ends ParentFillColor.
    if (Value == fillColor_ && !parentFillColor_) return;
    fillColor_ = Value;
    parentFillColor_ = false;
    Invalidate();
}

void TTmCustomStatusPane::SetParentFillColor(bool Value)
{
    if (Value == parentFillColor_) return;
    parentFillColor_ = Value;
    // Once parented and not reading, CM_PARENTCOLORCHANGED runs ParentColorChanged, which copies
    // Color to the fill while the flag is on. Otherwise the copy is done here.
    if (GetParent() && !(GetComponentState() & csReading)) {
        Perform(CM_PARENTCOLORCHANGED, 0, 0);
        return;
    }
    if (Value)
        fillColor_ = GetColor();
    Invalidate();
}

bool TTmCustomStatusPane::HasPublishedProperty(const std::wstring& Name) const
{
    // All three published-property calls forward to the frame block; the pane adds none of its
    // own.
    return frame_.HasPublishedProperty(Name, true);
}

int64_t TTmCustomStatusPane::GetPublishedProperty(const std::wstring& Name) const
{
    return frame_.GetPublishedProperty(Name);
}

void TTmCustomStatusPane::SetPublishedProperty(const std::wstring& Name, int64_t Value)
{
    frame_.SetPublishedPropertyOf(*this, Name, Value);
}

}  // namespace themed
