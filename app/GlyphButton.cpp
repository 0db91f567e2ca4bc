/*
 * Loads a bitmap resource as the glyph and builds two images from it: a scaled face picture and a
 * black-on-white picture for the disabled look. The window is given whichever one matches the
 * enabled state. Scaling factors from ChangeScale build up in scaleM_/scaleD_, and each change
 * rebuilds both images. Buttons with a group index keep down_ in step with their siblings under
 * the same parent, and the window's check state mirrors it. A recreated window gets its image and
 * check state again in CreateWnd.
 */
#include "app/GlyphButton.h"

#include <algorithm>
#include <numeric>

#include "classlib/Exceptions.h"

namespace album {

using namespace classlib;

TGlyphButton::TGlyphButton(TComponent* AOwner) : TButton(AOwner) {}

TGlyphButton::~TGlyphButton()
{
    // Detaches the bitmap so the window holds no handle to image_ when the members free it.
    if (HandleAllocated()) ::SendMessageW(GetHandle(), BM_SETIMAGE, IMAGE_BITMAP, 0);
}

bool TGlyphButton::LoadGlyph(HINSTANCE Instance, const wchar_t* Resource, const std::wstring& Fallback)
{
    auto glyph = std::make_unique<TBitmap>();
    // A missing resource fails here without an exception; a load that throws also counts as
    // unread.
    bool read = ::FindResourceW(Instance, Resource, MAKEINTRESOURCEW(2) /* RT_BITMAP */) != nullptr;
    if (read) {
        try {
            glyph->LoadFromResourceName(Instance, Resource);
        } catch (const Exception&) {
            read = false;
        }
    }
    // On failure glyph_ and its images stay as they were; only the caption changes.
    if (!read || glyph->GetWidth() <= 0 || glyph->GetHeight() <= 0) {
        SetText(Fallback);
        return false;
    }
    glyph_ = std::move(glyph);
    MakeImage();
    // The window style depends on image_ (BS_BITMAP in CreateParams), so an existing window is
    // recreated.
    if (HandleAllocated()) RecreateWnd();
    return true;
}

void TGlyphButton::MakeImage()
{
    // The window lets go of the old bitmap before the Resets below free it.
    if (HandleAllocated()) ::SendMessageW(GetHandle(), BM_SETIMAGE, IMAGE_BITMAP, 0);
    image_.Reset();
    disabled_.Reset();
    if (!glyph_) return;
    const int gw = glyph_->GetWidth(), gh = glyph_->GetHeight();
    // For example, a 16x16 glyph at scale 3/2 gives 24x24; max(1, …) keeps a tiny scale from
    // giving a zero size.
    const int w = std::max(1, ::MulDiv(gw, scaleM_, scaleD_)), h = std::max(1, ::MulDiv(gh, scaleM_, scaleD_));
    TBitmap face, etch;
    for (TBitmap* b : {&face, &etch}) {
        b->SetPixelFormat(pf24bit);
        b->SetSize(w, h);
    }
    TCanvas* fc = face.GetCanvas();
    TCanvas* ec = etch.GetCanvas();
    TCanvas* gc = glyph_->GetCanvas();
    const TColor transparent = gc->GetPixel(0, gh - 1);
    const TColor background = ColorToRGB(clBtnFace);
    // Each pixel shows the glyph's pixel it falls on.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Nearest pixel: x = 23 with w = 24 and gw = 16 reads glyph column 23*16/24 = 15.
            const TColor c = gc->GetPixel(x * gw / w, y * gh / h);
            fc->SetPixel(x, y, c == transparent ? background : c);
            const TColor rgb = ColorToRGB(c);
            // Weighted grey: pure red gives 255*30/100 = 76, below 192, so it is etched black.
            const int grey = (GetRValue(rgb) * 30 + GetGValue(rgb) * 59 + GetBValue(rgb) * 11) / 100;
            ec->SetPixel(x, y, c != transparent && grey < 192 ? clBlack : clWhite);
        }
    image_.Reset(face.ReleaseHandle());
    disabled_.Reset(etch.ReleaseHandle());
    ShowImage();
}

void TGlyphButton::ShowImage()
{
    const HBITMAP shown = GetEnabled() ? image_.Get() : disabled_.Get();
    if (HandleAllocated() && shown)
        ::SendMessageW(GetHandle(), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(shown));
}

void TGlyphButton::SetEnabled(bool Value)
{
    TButton::SetEnabled(Value);
    ShowImage();
}

void TGlyphButton::ChangeScale(int M, int D)
{
    if (M > 0 && D > 0) {
        // The factors are multiplied in 64 bits and reduced: 3/2 followed by 2/3 gives 6/6, which
        // reduces to 1/1. A non-positive factor leaves the images unchanged.
        const long long m = static_cast<long long>(scaleM_) * M, d = static_cast<long long>(scaleD_) * D;
        const long long g = std::gcd(m, d);
        scaleM_ = static_cast<int>(m / g);
        scaleD_ = static_cast<int>(d / g);
        MakeImage();
    }
    TButton::ChangeScale(M, D);
}

void TGlyphButton::SetGroupIndex(int Value)
{
    if (Value == groupIndex_) return;
    const bool wasGrouped = groupIndex_ != 0;
    groupIndex_ = Value;
    if (groupIndex_ == 0) down_ = false;
    // A grouped button's window is a push-like check box (its checked
    // state is the pressed look); another style needs another window.
    if (wasGrouped != (groupIndex_ != 0) && HandleAllocated()) RecreateWnd();
}

void TGlyphButton::SetDown(bool Value)
{
    // An ungrouped button is never down.
    if (groupIndex_ == 0) Value = false;
    if (Value == down_) return;
    // A down button goes up only with allowAllUp.
    if (down_ && !allowAllUp_) return;
    down_ = Value;
    if (down_)
        if (TWinControl* parent = GetParent())
            for (int i = 0; i < parent->GetControlCount(); ++i) {
                auto* other = dynamic_cast<TGlyphButton*>(parent->GetControl(i));
                // Only siblings in the same group that are down get cleared, and their check marks
                // are updated.
                if (!other || other == this || other->groupIndex_ != groupIndex_ || !other->down_) continue;
                other->down_ = false;
                other->ShowDown();
            }
    ShowDown();
}

void TGlyphButton::ShowDown()
{
    if (groupIndex_ != 0 && HandleAllocated())
        ::SendMessageW(GetHandle(), BM_SETCHECK, down_ ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TGlyphButton::Click()
{
    if (groupIndex_ != 0) {
        if (!down_)
            SetDown(true);
        else if (allowAllUp_)
            SetDown(false);
    }
    TButton::Click();
}

void TGlyphButton::CreateParams(TCreateParams& Params)
{
    TButton::CreateParams(Params);
    if (image_) Params.Style |= BS_BITMAP;
    // A check box that looks like a push button: the system toggles
    // nothing (BS_CHECKBOX, not automatic); Click sets the state.
    if (groupIndex_ != 0) Params.Style = (Params.Style & ~BS_TYPEMASK) | BS_CHECKBOX | BS_PUSHLIKE;
}

void TGlyphButton::CreateWnd()
{
    TButton::CreateWnd();
    // A new window has neither the image nor the check state, so both are sent again.
    ShowImage();
    ShowDown();
}

}  // namespace album
