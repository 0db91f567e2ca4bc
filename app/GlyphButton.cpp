#include "app/GlyphButton.h"

#include <algorithm>
#include <numeric>

#include "classlib/Exceptions.h"

namespace album {

using namespace classlib;

TGlyphButton::TGlyphButton(TComponent* AOwner) : TButton(AOwner) {}

TGlyphButton::~TGlyphButton()
{
    if (HandleAllocated()) ::SendMessageW(GetHandle(), BM_SETIMAGE, IMAGE_BITMAP, 0);
}

bool TGlyphButton::LoadGlyph(HINSTANCE Instance, const wchar_t* Resource, const std::wstring& Fallback)
{
    auto glyph = std::make_unique<TBitmap>();
    bool read = ::FindResourceW(Instance, Resource, MAKEINTRESOURCEW(2) /* RT_BITMAP */) != nullptr;
    if (read) {
        try {
            glyph->LoadFromResourceName(Instance, Resource);
        } catch (const Exception&) {
            read = false;
        }
    }
    if (!read || glyph->GetWidth() <= 0 || glyph->GetHeight() <= 0) {
        SetText(Fallback);
        return false;
    }
    glyph_ = std::move(glyph);
    MakeImage();
    if (HandleAllocated()) RecreateWnd();
    return true;
}

void TGlyphButton::MakeImage()
{
    if (HandleAllocated()) ::SendMessageW(GetHandle(), BM_SETIMAGE, IMAGE_BITMAP, 0);
    image_.Reset();
    if (!glyph_) return;
    const int gw = glyph_->GetWidth(), gh = glyph_->GetHeight();
    const int w = std::max(1, ::MulDiv(gw, scaleM_, scaleD_)), h = std::max(1, ::MulDiv(gh, scaleM_, scaleD_));
    TBitmap face;
    face.SetPixelFormat(pf24bit);
    face.SetSize(w, h);
    TCanvas* fc = face.GetCanvas();
    TCanvas* gc = glyph_->GetCanvas();
    const TColor transparent = gc->GetPixel(0, gh - 1);
    const TColor background = ColorToRGB(clBtnFace);
    // Each pixel shows the glyph's pixel it falls on.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TColor c = gc->GetPixel(x * gw / w, y * gh / h);
            fc->SetPixel(x, y, c == transparent ? background : c);
        }
    image_.Reset(face.ReleaseHandle());
    if (HandleAllocated() && image_)
        ::SendMessageW(GetHandle(), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image_.Get()));
}

void TGlyphButton::ChangeScale(int M, int D)
{
    if (M > 0 && D > 0) {
        const long long m = static_cast<long long>(scaleM_) * M, d = static_cast<long long>(scaleD_) * D;
        const long long g = std::gcd(m, d);
        scaleM_ = static_cast<int>(m / g);
        scaleD_ = static_cast<int>(d / g);
        MakeImage();
    }
    TButton::ChangeScale(M, D);
}

void TGlyphButton::CreateParams(TCreateParams& Params)
{
    TButton::CreateParams(Params);
    if (image_) Params.Style |= BS_BITMAP;
}

void TGlyphButton::CreateWnd()
{
    TButton::CreateWnd();
    if (image_ && HandleAllocated())
        ::SendMessageW(GetHandle(), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image_.Get()));
}

}  // namespace album
