/*
 * Implements a windowless tool button that paints itself on its parent. A left press sets
 * pressed_, and a following Click turns it into the group's Down state through SetDown and
 * UpdateGroup. Paint then draws the face, edge, glyph and caption from those flags. The glyph
 * bitmap calls GlyphChanged on change, which drops the cached disabled twin that DisabledGlyph
 * rebuilds on demand. ChangeScale keeps a reduced ratio by which Paint stretches the glyph.
 */
#include "classlib/Buttons.h"

#include <numeric>
#include <vector>

namespace classlib {

TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner), glyph_(std::make_unique<TBitmap>())
{
    // Paint fills the whole client rectangle, so the parent need not draw beneath it.
    ControlStyle |= csOpaque;
    glyph_->SetTransparent(true);
    glyph_->OnChange = TNotifyEvent(this, &TSpeedButton::GlyphChanged);
    SetBounds(0, 0, 23, 22);
}

// Unhooked here, before glyph_ is destroyed with the other members, so the bitmap no longer calls
// back into this button.
TSpeedButton::~TSpeedButton() { glyph_->OnChange.Clear(); }

void TSpeedButton::GlyphChanged(TObject*)
{
    // A glyph assigned from a bitmap that was not transparent becomes so.
    if (!glyph_->GetTransparent()) glyph_->SetTransparent(true);
    disabledGlyph_.reset();
    Invalidate();
}

void TSpeedButton::SetCaption(const std::wstring& Value)
{
    if (Value == caption_) return;
    caption_ = Value;
    Invalidate();
}

void TSpeedButton::SetGroupIndex(int Value)
{
    if (Value == groupIndex_) return;
    groupIndex_ = Value;
    // Leaving every group puts the button up; a button already down in its new group puts that
    // group's other buttons up.
    if (groupIndex_ == 0)
        down_ = false;
    else if (down_)
        UpdateGroup(false);
    Invalidate();
}

void TSpeedButton::SetDown(bool Value)
{
    if (groupIndex_ == 0) Value = false;
    if (Value == down_) return;
    // Value differs from down_ here, so this refuses only putting a down button up. With A down in
    // a group without AllowAllUp, A->SetDown(false) does nothing, while B->SetDown(true) puts B
    // down and A up.
    if (down_ && !allowAllUp_) return;
    down_ = Value;
    if (down_) UpdateGroup(false);
    Invalidate();
}

void TSpeedButton::SetAllowAllUp(bool Value)
{
    if (Value == allowAllUp_) return;
    allowAllUp_ = Value;
    // Only the flag is copied to the group's other buttons; nothing is repainted.
    UpdateGroup(true);
}

void TSpeedButton::SetFlat(bool Value)
{
    if (Value == flat_) return;
    flat_ = Value;
    Invalidate();
}

void TSpeedButton::UpdateGroup(bool ShareAllowAllUp)
{
    TWinControl* parent = GetParent();
    if (!parent || groupIndex_ == 0) return;
    for (int i = 0; i < parent->GetControlCount(); ++i) {
        // Only TSpeedButton siblings on the same parent with the same non-zero index form a group.
        auto* other = dynamic_cast<TSpeedButton*>(parent->GetControl(i));
        if (!other || other == this || other->groupIndex_ != groupIndex_) continue;
        if (ShareAllowAllUp) {
            other->allowAllUp_ = allowAllUp_;
        } else if (other->down_) {
            other->down_ = false;
            other->Invalidate();
        }
    }
}

void TSpeedButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button == mbLeft && GetEnabled()) {
        // Set only for a left press while enabled; Click and MouseUp clear it.
        pressed_ = true;
        Invalidate();
    }
    TGraphicControl::MouseDown(Button, Shift, X, Y);
}

void TSpeedButton::Click()
{
    // A Click with no press before it, such as one called from code, fires OnClick and leaves Down
    // as it was.
    if (pressed_) {
        pressed_ = false;
        if (groupIndex_ != 0) {
            if (!down_)
                SetDown(true);
            else if (allowAllUp_)
                SetDown(false);
        }
        Invalidate();
    }
    TGraphicControl::Click();
}

void TSpeedButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    if (Button == mbLeft && pressed_) {
        // Released outside: no click, the button comes back up.
        pressed_ = false;
        Invalidate();
    }
    TGraphicControl::MouseUp(Button, Shift, X, Y);
}

void TSpeedButton::Dispatch(TMessage& Message)
{
    if (Message.Msg == CM_MOUSEENTER || Message.Msg == CM_MOUSELEAVE) {
        // Tracked for every button, but repainted only for flat ones, whose edge depends on it.
        mouseOver_ = Message.Msg == CM_MOUSEENTER;
        if (flat_) Invalidate();
    }
    TGraphicControl::Dispatch(Message);
}

TBitmap* TSpeedButton::DisabledGlyph()
{
    if (disabledGlyph_ || glyph_->GetEmpty()) return disabledGlyph_.get();
    // The glyph's dark pixels (not the transparent colour, darker than a
    // light grey) etched into the face: a highlight one pixel down and right,
    // the shadow over it. Light pixels vanish, as they do on a disabled
    // system bitmap. The key colour stays out of both system colours' way.
    const int w = glyph_->GetWidth(), h = glyph_->GetHeight();
    const TColor transparent = ColorToRGB(glyph_->GetTransparentColor());
    const TColor highlight = ColorToRGB(clBtnHighlight), shadow = ColorToRGB(clBtnShadow);
    TColor key = static_cast<TColor>(RGB(255, 0, 255));
    if (key == highlight || key == shadow) key = static_cast<TColor>(RGB(0, 255, 0));
    auto out = std::make_unique<TBitmap>();
    out->SetPixelFormat(pf24bit);
    out->SetSize(w + 1, h + 1);
    TCanvas* oc = out->GetCanvas();
    oc->GetBrush()->SetColor(key);
    oc->FillRect(RECT{0, 0, w + 1, h + 1});
    TCanvas* gc = glyph_->GetCanvas();
    std::vector<bool> ink(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TColor c = gc->GetPixel(x, y);
            // Integer luma with weights 299, 587 and 114 per thousand. Grey (128,128,128) gives
            // 128 and becomes ink unless it is the transparent colour; (200,200,200) gives 200,
            // above the 0xC0 (192) threshold, and vanishes.
            int luma = (GetRValue(c) * 299 + GetGValue(c) * 587 + GetBValue(c) * 114) / 1000;
            ink[static_cast<size_t>(y) * w + x] = c != transparent && luma < 0xC0;
        }
    // Pass 0 draws the highlight shifted by one pixel right and down, and pass 1 draws the shadow
    // unshifted, so the shadow wins where the two overlap. The output is one pixel wider and
    // taller to hold the shift.
    for (int pass = 0; pass < 2; ++pass)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (ink[static_cast<size_t>(y) * w + x])
                    oc->SetPixel(x + 1 - pass, y + 1 - pass, pass == 0 ? highlight : shadow);
    out->SetTransparentColor(key);
    out->SetTransparent(true);
    disabledGlyph_ = std::move(out);
    return disabledGlyph_.get();
}

void TSpeedButton::ChangeScale(int M, int D)
{
    // Ratios compose in 64 bits and are reduced by their gcd. From 1/1, scaling by 144/96 gives
    // 3/2; scaling back by 96/144 then gives 288/288, reduced to 1/1.
    const long long m = static_cast<long long>(glyphScaleM_) * M, d = static_cast<long long>(glyphScaleD_) * D;
    const long long g = std::gcd(m, d);
    glyphScaleM_ = static_cast<int>(m / g);
    glyphScaleD_ = static_cast<int>(d / g);
    TGraphicControl::ChangeScale(M, D);
}

void TSpeedButton::Paint()
{
    TCanvas* canvas = GetCanvas();
    RECT r = GetClientRect();
    canvas->GetBrush()->SetColor(GetColor());
    canvas->GetBrush()->SetStyle(bsSolid);
    canvas->FillRect(r);
    HDC dc = canvas->GetHandle();
    // A button held by the mouse is drawn down before it turns Down, and its content shifts one
    // pixel down and right.
    bool drawnDown = down_ || pressed_;
    if (drawnDown)
        ::DrawEdge(dc, &r, flat_ ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
    else if (!flat_)
        ::DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
    else if (mouseOver_ && GetEnabled())
        ::DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
    int offset = drawnDown ? 1 : 0;

    // Glyph and caption side by side, centred together.
    const int spacing = 4;
    int gw = glyph_->GetEmpty() ? 0 : ::MulDiv(glyph_->GetWidth(), glyphScaleM_, glyphScaleD_);
    int gh = glyph_->GetEmpty() ? 0 : ::MulDiv(glyph_->GetHeight(), glyphScaleM_, glyphScaleD_);
    // Text goes through the system's calls with the font selected only for
    // them, so the canvas's own selection is back before it draws again.
    SIZE ts{0, 0};
    if (!caption_.empty()) {
        TSelectObjectScope font(dc, GetFont()->GetHandle());
        ::GetTextExtentPoint32W(dc, caption_.c_str(), static_cast<int>(caption_.size()), &ts);
    }
    int total = gw + ts.cx + (gw && ts.cx ? spacing : 0);
    // Glyph, gap and caption are centred as one block. A 23-pixel-wide button with a 16-pixel
    // glyph and no caption puts the glyph at x 3, or at x 4 while drawn down.
    int x = (r.right - r.left - total) / 2 + offset;
    if (gw) {
        const int y = (r.bottom - r.top - gh) / 2 + offset;
        TBitmap* glyph = GetEnabled() ? glyph_.get() : DisabledGlyph();
        // At 1:1 the bitmap is drawn at its own size, the larger disabled twin included.
        if (glyphScaleM_ == glyphScaleD_) {
            canvas->Draw(x, y, glyph);
        } else if (glyph) {
            // The disabled twin is one pixel larger than the glyph.
            const int w = ::MulDiv(glyph->GetWidth(), glyphScaleM_, glyphScaleD_);
            const int h = ::MulDiv(glyph->GetHeight(), glyphScaleM_, glyphScaleD_);
            canvas->StretchDraw(RECT{x, y, x + w, y + h}, glyph);
        }
        x += gw + (ts.cx ? spacing : 0);
    }
    if (!caption_.empty()) {
        dc = canvas->GetHandle();
        TSelectObjectScope captionFont(dc, GetFont()->GetHandle());
        int oldMode = ::SetBkMode(dc, TRANSPARENT);
        // Disabled text uses clGrayText whatever the font colour. The background mode and text
        // colour are put back afterwards, so later drawing on the canvas is unaffected.
        TColor textColor = GetEnabled() ? GetFont()->GetColor() : clGrayText;
        COLORREF oldColor = ::SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(textColor)));
        ::TextOutW(dc, x, (r.bottom - r.top - ts.cy) / 2 + offset, caption_.c_str(), static_cast<int>(caption_.size()));
        ::SetTextColor(dc, oldColor);
        ::SetBkMode(dc, oldMode);
    }
}

}  // namespace classlib
