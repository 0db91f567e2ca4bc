/*
 * Wraps GDI fonts, pens and brushes, a canvas that draws with them, and the base of graphics.
 * TFont, TPen and TBrush each keep their attributes and make their GDI handle only when it is
 * asked for. A change that alters the handle clears it, fires OnChange, and only then deletes the
 * old handle. A TCanvas listens to its three objects: the notification makes it select a stock
 * object in their place, and RequiredState selects the new handles lazily before the next drawing.
 * Every drawing call is bracketed by Changing and Changed for the canvas's own listeners.
 */
#include "classlib/Graphics.h"

#include "classlib/Streams.h"

#include <algorithm>
#include <cstring>

namespace classlib {

namespace {

// Logical pixels per inch of the screen along y; 96 when no screen DC can be had or it reports
// zero or less.
int ScreenPixelsPerInch()
{
    HDC dc = ::GetDC(nullptr);
    int ppi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ::ReleaseDC(nullptr, dc);
    return ppi > 0 ? ppi : 96;
}

}  // namespace

TColor ColorToRGB(TColor Color)
{
    // A negative colour names a system colour: its low byte is the GetSysColor index, so the
    // answer is that element's current RGB. Other values pass through unchanged.
    if (Color < 0) return static_cast<TColor>(::GetSysColor(Color & 0xFF));
    return Color;
}

// ------------------------------------------------------------ TGraphicsObject

void TGraphicsObject::Changed() { OnChange(this); }

// ------------------------------------------------------------------- TFont

TFont::TFont() : PixelsPerInch(ScreenPixelsPerInch())
{
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    // The system's message font gives the default face; a failed query or an empty face name falls
    // back to Tahoma.
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0) && ncm.lfMessageFont.lfFaceName[0])
        name_ = ncm.lfMessageFont.lfFaceName;
    else
        name_ = L"Tahoma";
    // A negative height asks GDI for the character height without internal leading: 8 points at 96
    // pixels per inch is MulDiv(8, 96, 72) = 11 (10.67 rounded), so height_ is -11.
    height_ = -::MulDiv(8, PixelsPerInch, 72);
}

TFont::~TFont() { ReleaseHandle(); }

void TFont::ReleaseHandle()
{
    if (handle_) ::DeleteObject(handle_);
    handle_ = nullptr;
}

void TFont::Changed()
{
    // Listeners (a canvas) deselect the old handle before it is deleted.
    HFONT old = handle_;
    handle_ = nullptr;
    TGraphicsObject::Changed();
    if (old) ::DeleteObject(old);
}

void TFont::Assign(const TPersistent* Source)
{
    if (auto* f = dynamic_cast<const TFont*>(Source)) {
        if (f == this) return;
        name_ = f->name_;
        // The size in points carries over, not the pixels: a source height of -11 at 96 becomes
        // MulDiv(-11, 120, 96) = -14 on a font at 120.
        height_ = ::MulDiv(f->height_, PixelsPerInch, f->PixelsPerInch);
        heightDefault_ = f->heightDefault_;
        style_ = f->style_;
        color_ = f->color_;
        charset_ = f->charset_;
        pitch_ = f->pitch_;
        orientation_ = f->orientation_;
        quality_ = f->quality_;
        Changed();
        return;
    }
    TPersistent::Assign(Source);
}

LOGFONTW TFont::GetLogFont() const
{
    LOGFONTW lf{};
    lf.lfHeight = height_;
    // Escapement and orientation both take orientation_, so the characters turn with the baseline.
    lf.lfEscapement = orientation_;
    lf.lfOrientation = orientation_;
    lf.lfWeight = (style_ & fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (style_ & fsItalic) ? 1 : 0;
    lf.lfUnderline = (style_ & fsUnderline) ? 1 : 0;
    lf.lfStrikeOut = (style_ & fsStrikeOut) ? 1 : 0;
    lf.lfCharSet = charset_;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = quality_;
    lf.lfPitchAndFamily = pitch_ == fpVariable ? VARIABLE_PITCH : pitch_ == fpFixed ? FIXED_PITCH : DEFAULT_PITCH;
    // A face longer than LF_FACESIZE - 1 characters is cut, so the terminator always fits.
    size_t n = std::min<size_t>(name_.size(), LF_FACESIZE - 1);
    std::wmemcpy(lf.lfFaceName, name_.data(), n);
    lf.lfFaceName[n] = 0;
    return lf;
}

void TFont::SetLogFont(const LOGFONTW& Value)
{
    // wcsnlen bounds the copy when the face name has no terminator.
    name_ = std::wstring(Value.lfFaceName, wcsnlen(Value.lfFaceName, LF_FACESIZE));
    height_ = Value.lfHeight;
    heightDefault_ = false;
    style_ = 0;
    // Only FW_BOLD (700) or heavier sets fsBold; FW_SEMIBOLD (600) comes back as normal.
    if (Value.lfWeight >= FW_BOLD) style_ |= fsBold;
    if (Value.lfItalic) style_ |= fsItalic;
    if (Value.lfUnderline) style_ |= fsUnderline;
    if (Value.lfStrikeOut) style_ |= fsStrikeOut;
    charset_ = Value.lfCharSet;
    // The low two bits of lfPitchAndFamily hold the pitch; the family bits are dropped.
    int pitch = Value.lfPitchAndFamily & 3;
    pitch_ = pitch == VARIABLE_PITCH ? fpVariable : pitch == FIXED_PITCH ? fpFixed : fpDefault;
    orientation_ = Value.lfEscapement;
    quality_ = Value.lfQuality;
    Changed();
}

HFONT TFont::GetHandle()
{
    // The handle is made from the current attributes on first use and kept until a change clears
    // it.
    if (!handle_) {
        LOGFONTW lf = GetLogFont();
        handle_ = ::CreateFontIndirectW(&lf);
    }
    return handle_;
}

void TFont::SetHandle(HFONT Value)
{
    // Passing the current handle again would otherwise get it deleted by Changed.
    if (Value == handle_) return;
    LOGFONTW lf{};
    bool ok = Value && ::GetObjectW(Value, sizeof(lf), &lf) > 0;
    if (ok) {
        // Take the attributes without creating a second handle.
        name_ = std::wstring(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE));
        height_ = lf.lfHeight;
        heightDefault_ = false;
        style_ = 0;
        if (lf.lfWeight >= FW_BOLD) style_ |= fsBold;
        if (lf.lfItalic) style_ |= fsItalic;
        if (lf.lfUnderline) style_ |= fsUnderline;
        if (lf.lfStrikeOut) style_ |= fsStrikeOut;
        charset_ = lf.lfCharSet;
        int pitch = lf.lfPitchAndFamily & 3;
        pitch_ = pitch == VARIABLE_PITCH ? fpVariable : pitch == FIXED_PITCH ? fpFixed : fpDefault;
        orientation_ = lf.lfEscapement;
        quality_ = lf.lfQuality;
    }
    Changed();  // deletes the old handle after listeners let go of it
    // From here the font owns Value, so the next change or the destructor deletes it. A null or
    // unreadable Value keeps the old attributes, and the next GetHandle makes a fresh handle from
    // them.
    handle_ = ok ? Value : nullptr;
}

void TFont::SetName(const std::wstring& Value)
{
    // An empty name is ignored, so the font always keeps a face.
    if (Value.empty() || Value == name_) return;
    name_ = Value;
    Changed();
}

void TFont::SetHeight(int Value)
{
    // Cleared even when the value is unchanged: setting a height counts as choosing it.
    heightDefault_ = false;
    if (Value == height_) return;
    height_ = Value;
    Changed();
}

// Points from the pixel height: -11 at 96 gives -MulDiv(-11, 72, 96) = 8 (8.25 rounded), and
// SetSize(8) gives back -11.
int TFont::GetSize() const { return -::MulDiv(height_, 72, PixelsPerInch); }

void TFont::SetSize(int Value) { SetHeight(-::MulDiv(Value, PixelsPerInch, 72)); }

void TFont::SetStyle(TFontStyles Value)
{
    if (Value == style_) return;
    style_ = Value;
    Changed();
}

void TFont::SetColor(TColor Value)
{
    if (Value == color_) return;
    color_ = Value;
    // The colour is no part of the handle; keep it.
    TGraphicsObject::Changed();
}

void TFont::SetCharset(BYTE Value)
{
    if (Value == charset_) return;
    charset_ = Value;
    Changed();
}

void TFont::SetPitch(TFontPitch Value)
{
    if (Value == pitch_) return;
    pitch_ = Value;
    Changed();
}

void TFont::SetOrientation(int Value)
{
    if (Value == orientation_) return;
    orientation_ = Value;
    Changed();
}

void TFont::SetQuality(BYTE Value)
{
    if (Value == quality_) return;
    quality_ = Value;
    Changed();
}

// -------------------------------------------------------------------- TPen

TPen::TPen() = default;

TPen::~TPen() { ReleaseHandle(); }

void TPen::ReleaseHandle()
{
    if (handle_) ::DeleteObject(handle_);
    handle_ = nullptr;
}

namespace {
// Notifies listeners (which deselect the handle) before deleting it.
template <class H>
void ChangeHandle(H& handle, TGraphicsObject* obj, TNotifyEvent& event)
{
    H old = handle;
    handle = nullptr;
    event(obj);
    if (old) ::DeleteObject(old);
}
}  // namespace

void TPen::Assign(const TPersistent* Source)
{
    if (auto* p = dynamic_cast<const TPen*>(Source)) {
        if (p == this) return;
        color_ = p->color_;
        width_ = p->width_;
        style_ = p->style_;
        mode_ = p->mode_;
        ChangeHandle(handle_, this, OnChange);
        return;
    }
    TPersistent::Assign(Source);
}

HPEN TPen::GetHandle()
{
    if (!handle_) {
        // The order follows TPenStyle, whose value indexes this table.
        static const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
        handle_ = ::CreatePen(styles[style_], width_, static_cast<COLORREF>(ColorToRGB(color_)));
    }
    return handle_;
}

void TPen::SetHandle(HPEN Value)
{
    if (Value == handle_) return;
    bool ok = false;
    if (Value) {
        // With size 0 and no buffer, GetObjectW answers the size of the pen's description: a
        // LOGPEN for a pen from CreatePen, an EXTLOGPEN otherwise.
        int size = ::GetObjectW(Value, 0, nullptr);
        std::vector<unsigned char> buf(static_cast<size_t>(std::max(size, 0)) + sizeof(EXTLOGPEN));
        if (size == static_cast<int>(sizeof(LOGPEN)) && ::GetObjectW(Value, sizeof(LOGPEN), buf.data()) > 0) {
            LOGPEN lp;
            std::memcpy(&lp, buf.data(), sizeof(lp));
            color_ = static_cast<TColor>(lp.lopnColor);
            // A width of 0 is kept as 1, and styles beyond psInsideFrame are clamped to it.
            width_ = std::max<int>(1, lp.lopnWidth.x);
            style_ = static_cast<TPenStyle>(std::min<UINT>(lp.lopnStyle & PS_STYLE_MASK, psInsideFrame));
            ok = true;
        } else if (size > 0 && ::GetObjectW(Value, size, buf.data()) > 0) {
            EXTLOGPEN ep;
            std::memcpy(&ep, buf.data(), std::min<size_t>(sizeof(ep), static_cast<size_t>(size)));
            color_ = static_cast<TColor>(ep.elpColor);
            width_ = std::max<int>(1, static_cast<int>(ep.elpWidth));
            style_ = static_cast<TPenStyle>(std::min<DWORD>(ep.elpPenStyle & PS_STYLE_MASK, psInsideFrame));
            ok = true;
        }
    }
    ChangeHandle(handle_, this, OnChange);
    handle_ = ok ? Value : nullptr;
}

void TPen::SetColor(TColor Value)
{
    if (Value == color_) return;
    color_ = Value;
    ChangeHandle(handle_, this, OnChange);
}

void TPen::SetWidth(int Value)
{
    // Negative widths are ignored; 0 is accepted.
    if (Value < 0 || Value == width_) return;
    width_ = Value;
    ChangeHandle(handle_, this, OnChange);
}

void TPen::SetStyle(TPenStyle Value)
{
    if (Value == style_) return;
    style_ = Value;
    ChangeHandle(handle_, this, OnChange);
}

void TPen::SetMode(TPenMode Value)
{
    if (Value == mode_) return;
    // The mode is a raster operation of the DC (SetROP2 in TCanvas::CreatePen), so the pen handle
    // stays. A canvas's PenChanged still drops csPenValid, so the next drawing applies the new
    // mode.
    mode_ = Value;
    OnChange(this);
}

// ------------------------------------------------------------------ TBrush

TBrush::TBrush() = default;

TBrush::~TBrush() { ReleaseHandle(); }

void TBrush::ReleaseHandle()
{
    if (handle_) ::DeleteObject(handle_);
    handle_ = nullptr;
}

void TBrush::Assign(const TPersistent* Source)
{
    if (auto* b = dynamic_cast<const TBrush*>(Source)) {
        if (b == this) return;
        color_ = b->color_;
        style_ = b->style_;
        // Only the pointer is shared; the brush does not delete the bitmap.
        bitmap_ = b->bitmap_;
        ChangeHandle(handle_, this, OnChange);
        return;
    }
    TPersistent::Assign(Source);
}

}  // namespace classlib

// The pattern brush needs the bitmap's handle.
#include "classlib/Bitmap.h"
#include "classlib/WinHandles.h"

namespace classlib {

HBRUSH TBrush::GetHandle()
{
    if (!handle_) {
        // A non-empty bitmap takes precedence over style and colour and gives a pattern brush.
        if (bitmap_ && !bitmap_->GetEmpty()) {
            handle_ = ::CreatePatternBrush(bitmap_->GetHandle());
        } else {
            LOGBRUSH lb{};
            lb.lbColor = static_cast<COLORREF>(ColorToRGB(color_));
            switch (style_) {
            case bsSolid: lb.lbStyle = BS_SOLID; break;
            case bsClear: lb.lbStyle = BS_HOLLOW; break;
            default:
                lb.lbStyle = BS_HATCHED;
                // The hatch styles follow bsHorizontal in the order of the HS_ constants, so the
                // offset is the hatch index.
                lb.lbHatch = static_cast<ULONG_PTR>(style_ - bsHorizontal);  // HS_HORIZONTAL ...
                break;
            }
            handle_ = ::CreateBrushIndirect(&lb);
        }
    }
    return handle_;
}

void TBrush::SetHandle(HBRUSH Value)
{
    if (Value == handle_) return;
    LOGBRUSH lb{};
    bool ok = Value && ::GetObjectW(Value, sizeof(lb), &lb) > 0;
    if (ok) {
        color_ = static_cast<TColor>(lb.lbColor);
        bitmap_ = nullptr;
        // Pattern brushes and other kinds come back as bsSolid with the colour GDI reports; the
        // bitmap pointer is dropped in every case.
        if (lb.lbStyle == BS_HOLLOW)
            style_ = bsClear;
        else if (lb.lbStyle == BS_HATCHED && lb.lbHatch <= HS_DIAGCROSS)
            style_ = static_cast<TBrushStyle>(bsHorizontal + lb.lbHatch);
        else
            style_ = bsSolid;
    }
    ChangeHandle(handle_, this, OnChange);
    handle_ = ok ? Value : nullptr;
}

void TBrush::SetColor(TColor Value)
{
    // Setting a colour on a clear brush makes it solid, even when the colour is the same.
    if (Value == color_ && style_ != bsClear) return;
    color_ = Value;
    if (style_ == bsClear) style_ = bsSolid;
    ChangeHandle(handle_, this, OnChange);
}

void TBrush::SetStyle(TBrushStyle Value)
{
    // The same style still goes on when a bitmap is set, so choosing a style always drops the
    // pattern.
    if (Value == style_ && !bitmap_) return;
    style_ = Value;
    bitmap_ = nullptr;
    ChangeHandle(handle_, this, OnChange);
}

void TBrush::SetBitmap(TBitmap* Value)
{
    bitmap_ = Value;
    ChangeHandle(handle_, this, OnChange);
}

// ----------------------------------------------------------------- TCanvas

TCanvas::TCanvas() : font_(new TFont), pen_(new TPen), brush_(new TBrush)
{
    ::InitializeCriticalSection(&lock_);
    // The canvas owns the three objects; these handlers make it deselect a handle before the
    // object deletes it.
    font_->OnChange = TNotifyEvent(this, &TCanvas::FontChanged);
    pen_->OnChange = TNotifyEvent(this, &TCanvas::PenChanged);
    brush_->OnChange = TNotifyEvent(this, &TCanvas::BrushChanged);
}

TCanvas::~TCanvas()
{
    // Puts the DC's original objects back before the font, pen and brush delete their handles, so
    // the DC never keeps a deleted object selected.
    SetHandle(nullptr);
    delete font_;
    delete pen_;
    delete brush_;
    ::DeleteCriticalSection(&lock_);
}

HDC TCanvas::GetHandle()
{
    RequiredState(csHandleValid);
    return handle_;
}

void TCanvas::SetHandle(HDC Value)
{
    if (Value == handle_) return;
    DeselectHandles();
    handle_ = Value;
    // A new DC has none of the objects selected yet, so only csHandleValid is set.
    state_ = Value ? csHandleValid : 0;
    if (Value) {
        POINT p;
        ::GetCurrentPositionEx(Value, &p);
        penPos_ = p;
    }
}

void TCanvas::DeselectHandles()
{
    if (!handle_) return;
    // The objects saved at the first selection go back into the DC, which leaves the canvas as it
    // came.
    if (oldFont_) ::SelectObject(handle_, oldFont_);
    if (oldPen_) ::SelectObject(handle_, oldPen_);
    if (oldBrush_) ::SelectObject(handle_, oldBrush_);
    oldFont_ = oldPen_ = oldBrush_ = nullptr;
    state_ &= static_cast<TCanvasState>(~(csFontValid | csPenValid | csBrushValid));
}

void TCanvas::Refresh() { DeselectHandles(); }

void TCanvas::RequiredState(TCanvasState Required)
{
    // Only the parts not yet valid are made: with csHandleValid | csFontValid already set, a
    // LineTo still needs the pen and the brush.
    TCanvasState needed = static_cast<TCanvasState>(Required & ~state_);
    if (!needed) return;
    if (needed & csHandleValid) {
        CreateHandle();
        // CreateHandle must leave handle_ set; when it does not, the call raises before anything
        // is drawn.
        if (!handle_) throw EInvalidOperation(L"Canvas does not allow drawing");
        state_ |= csHandleValid;
    }
    if (needed & csFontValid) CreateFont();
    if (needed & csPenValid) CreatePen();
    if (needed & csBrushValid) CreateBrush();
}

void TCanvas::CreateFont()
{
    HGDIOBJ old = ::SelectObject(handle_, font_->GetHandle());
    // Only the first displaced object is kept; later selections displace the canvas's own earlier
    // font.
    if (!oldFont_) oldFont_ = old;
    ::SetTextColor(handle_, static_cast<COLORREF>(ColorToRGB(font_->GetColor())));
    state_ |= csFontValid;
}

void TCanvas::CreatePen()
{
    HGDIOBJ old = ::SelectObject(handle_, pen_->GetHandle());
    if (!oldPen_) oldPen_ = old;
    ::SetROP2(handle_, R2_BLACK + static_cast<int>(pen_->GetMode()));
    state_ |= csPenValid;
}

void TCanvas::CreateBrush()
{
    ::UnrealizeObject(brush_->GetHandle());
    // Calling UnrealizeObject just before selecting the brush makes GDI align the origin of a
    // hatch or pattern with this DC.
    HGDIOBJ old = ::SelectObject(handle_, brush_->GetHandle());
    if (!oldBrush_) oldBrush_ = old;
    // A plain solid brush also paints text cells opaquely in its colour. In the other case the
    // background colour is the complement, so red 0x0000FF gives 0xFFFF00.
    if (brush_->GetStyle() == bsSolid && !brush_->GetBitmap()) {
        ::SetBkColor(handle_, static_cast<COLORREF>(ColorToRGB(brush_->GetColor())));
        ::SetBkMode(handle_, OPAQUE);
    } else {
        // Hatches and patterns keep the background colour of the brush and
        // leave the gaps as they are.
        ::SetBkColor(handle_, static_cast<COLORREF>(~ColorToRGB(brush_->GetColor()) & 0xFFFFFF));
        ::SetBkMode(handle_, TRANSPARENT);
    }
    state_ |= csBrushValid;
}

// A changed object is deselected at once (its old handle is deleted right
// after this notification) and selected again by the next drawing.
void TCanvas::FontChanged(TObject*)
{
    if (state_ & csFontValid) {
        state_ &= static_cast<TCanvasState>(~csFontValid);
        if (handle_) ::SelectObject(handle_, ::GetStockObject(SYSTEM_FONT));
    }
}

void TCanvas::PenChanged(TObject*)
{
    if (state_ & csPenValid) {
        state_ &= static_cast<TCanvasState>(~csPenValid);
        if (handle_) ::SelectObject(handle_, ::GetStockObject(BLACK_PEN));
    }
}

void TCanvas::BrushChanged(TObject*)
{
    if (state_ & csBrushValid) {
        state_ &= static_cast<TCanvasState>(~csBrushValid);
        if (handle_) ::SelectObject(handle_, ::GetStockObject(WHITE_BRUSH));
    }
}

void TCanvas::Changing() { OnChanging(this); }
void TCanvas::Changed() { OnChange(this); }

POINT TCanvas::GetPenPos()
{
    RequiredState(csHandleValid);
    POINT p;
    ::GetCurrentPositionEx(handle_, &p);
    return p;
}

void TCanvas::SetPenPos(POINT Value) { MoveTo(Value.x, Value.y); }

void TCanvas::MoveTo(int X, int Y)
{
    RequiredState(csHandleValid);
    ::MoveToEx(handle_, X, Y, nullptr);
    penPos_ = POINT{X, Y};
}

void TCanvas::LineTo(int X, int Y)
{
    Changing();
    RequiredState(csHandleValid | csPenValid | csBrushValid);
    ::LineTo(handle_, X, Y);
    // penPos_ mirrors the DC's current position after the line.
    penPos_ = POINT{X, Y};
    Changed();
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2)
{
    Changing();
    RequiredState(csHandleValid | csPenValid | csBrushValid);
    ::Rectangle(handle_, X1, Y1, X2, Y2);
    Changed();
}

void TCanvas::RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3)
{
    Changing();
    RequiredState(csHandleValid | csPenValid | csBrushValid);
    ::RoundRect(handle_, X1, Y1, X2, Y2, X3, Y3);
    Changed();
}

void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2)
{
    Changing();
    RequiredState(csHandleValid | csPenValid | csBrushValid);
    ::Ellipse(handle_, X1, Y1, X2, Y2);
    Changed();
}

void TCanvas::Arc(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4)
{
    Changing();
    RequiredState(csHandleValid | csPenValid | csBrushValid);
    ::Arc(handle_, X1, Y1, X2, Y2, X3, Y3, X4, Y4);
    Changed();
}

void TCanvas::Polygon(const POINT* Points, int Count)
{
    // A null or empty point list draws nothing and fires neither Changing nor Changed.
    if (!Points || Count <= 0) return;
    Changing();
    RequiredState(csHandleValid | csPenValid | csBrushValid);
    ::Polygon(handle_, Points, Count);
    Changed();
}

void TCanvas::Polyline(const POINT* Points, int Count)
{
    if (!Points || Count <= 0) return;
    Changing();
    RequiredState(csHandleValid | csPenValid | csBrushValid);
    ::Polyline(handle_, Points, Count);
    Changed();
}

void TCanvas::FillRect(const RECT& R)
{
    Changing();
    RequiredState(csHandleValid | csBrushValid);
    ::FillRect(handle_, &R, brush_->GetHandle());
    Changed();
}

void TCanvas::FrameRect(const RECT& R)
{
    Changing();
    RequiredState(csHandleValid | csBrushValid);
    ::FrameRect(handle_, &R, brush_->GetHandle());
    Changed();
}

void TCanvas::DrawFocusRect(const RECT& R)
{
    Changing();
    RequiredState(csHandleValid | csBrushValid);
    ::DrawFocusRect(handle_, &R);
    Changed();
}

void TCanvas::TextOut(int X, int Y, const std::wstring& Text)
{
    Changing();
    RequiredState(csHandleValid | csFontValid | csBrushValid);
    // A clear brush leaves the text cells as they are; any other style fills them with the
    // background colour that CreateBrush set.
    UINT options = brush_->GetStyle() == bsClear ? 0 : ETO_OPAQUE;
    ::ExtTextOutW(handle_, X, Y, options, nullptr, Text.c_str(), static_cast<UINT>(Text.size()), nullptr);
    SIZE sz{};
    ::GetTextExtentPoint32W(handle_, Text.c_str(), static_cast<int>(Text.size()), &sz);
    // The pen moves to the end of the text in the current font, so the next TextOut can continue
    // on the same line.
    MoveTo(X + sz.cx, Y);
    Changed();
}

void TCanvas::TextRect(const RECT& R, int X, int Y, const std::wstring& Text)
{
    Changing();
    RequiredState(csHandleValid | csFontValid | csBrushValid);
    // The text is clipped to R, and R is filled as well unless the brush is clear.
    UINT options = ETO_CLIPPED;
    if (brush_->GetStyle() != bsClear) options |= ETO_OPAQUE;
    ::ExtTextOutW(handle_, X, Y, options, &R, Text.c_str(), static_cast<UINT>(Text.size()), nullptr);
    Changed();
}

SIZE TCanvas::TextExtent(const std::wstring& Text)
{
    RequiredState(csHandleValid | csFontValid);
    SIZE sz{0, 0};
    ::GetTextExtentPoint32W(handle_, Text.c_str(), static_cast<int>(Text.size()), &sz);
    return sz;
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic)
{
    // A null or empty graphic draws nothing and fires no events.
    if (!Graphic || Graphic->GetEmpty()) return;
    Changing();
    RequiredState(csHandleValid);
    // Drawn at its natural size; StretchDraw takes the target rectangle instead.
    RECT r{X, Y, X + Graphic->GetWidth(), Y + Graphic->GetHeight()};
    Graphic->Draw(this, r);
    Changed();
}

void TCanvas::StretchDraw(const RECT& R, TGraphic* Graphic)
{
    if (!Graphic || Graphic->GetEmpty()) return;
    Changing();
    RequiredState(csHandleValid);
    Graphic->Draw(this, R);
    Changed();
}

void TCanvas::CopyRect(const RECT& Dest, TCanvas* Canvas, const RECT& Source)
{
    if (!Canvas) return;
    Changing();
    RequiredState(csHandleValid | csBrushValid);
    // The source canvas makes its own DC if needed. CopyMode is the raster operation of
    // StretchBlt, and differing sizes of Dest and Source stretch the copy.
    HDC src = Canvas->GetHandle();
    ::StretchBlt(handle_, Dest.left, Dest.top, Dest.right - Dest.left, Dest.bottom - Dest.top, src, Source.left,
                 Source.top, Source.right - Source.left, Source.bottom - Source.top, CopyMode);
    Changed();
}

RECT TCanvas::GetClipRect()
{
    RequiredState(csHandleValid);
    RECT r{0, 0, 0, 0};
    ::GetClipBox(handle_, &r);
    return r;
}

TColor TCanvas::GetPixel(int X, int Y)
{
    RequiredState(csHandleValid);
    ::GdiFlush();
    // GdiFlush runs first, so that drawing calls still batched have reached the DC before the
    // read.
    return static_cast<TColor>(::GetPixel(handle_, X, Y));
}

void TCanvas::SetPixel(int X, int Y, TColor Color)
{
    Changing();
    RequiredState(csHandleValid | csPenValid);
    ::SetPixel(handle_, X, Y, static_cast<COLORREF>(ColorToRGB(Color)));
    Changed();
}

void TCanvas::Lock()
{
    ::EnterCriticalSection(&lock_);
    // The same thread may enter the critical section again; lockCount_ counts the nesting, and
    // each Lock needs its own Unlock.
    ++lockCount_;
}

void TCanvas::Unlock()
{
    --lockCount_;
    ::LeaveCriticalSection(&lock_);
}

bool TCanvas::TryLock()
{
    // Answers false at once while another thread holds the canvas.
    if (!::TryEnterCriticalSection(&lock_)) return false;
    ++lockCount_;
    return true;
}

// ---------------------------------------------------------------- TGraphic

void TGraphic::SetTransparent(bool Value)
{
    if (Value == transparent_) return;
    transparent_ = Value;
    Changed(this);
}

void TGraphic::SetModified(bool Value)
{
    // True counts as a change and fires OnChange; false only clears the flag, silently.
    if (Value)
        Changed(this);
    else
        modified_ = false;
}

void TGraphic::Changed(TObject* Sender)
{
    modified_ = true;
    OnChange(Sender);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow, const RECT& R,
                        const std::wstring& Msg)
{
    OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

bool TGraphic::Equals(TGraphic* Graphic)
{
    if (!Graphic) return false;
    if (Graphic == this) return true;
    if (Graphic->GetGraphicClass() != GetGraphicClass()) return false;
    // Two empty graphics of the same class are equal; an empty one and a non-empty one are not.
    if (GetEmpty() || Graphic->GetEmpty()) return GetEmpty() && Graphic->GetEmpty();
    // Otherwise equality is byte equality of what SaveToStream writes for each.
    TMemoryStream a, b;
    SaveToStream(&a);
    Graphic->SaveToStream(&b);
    return a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetMemory(), b.GetMemory(), static_cast<size_t>(a.GetSize())) == 0;
}

void TGraphic::AssignTo(TPersistent* Dest) const
{
    auto* bitmap = dynamic_cast<TBitmap*>(Dest);
    if (!bitmap) {
        TPersistent::AssignTo(Dest);
        return;
    }
    auto* self = const_cast<TGraphic*>(this);
    // The bitmap is cleared first, so an empty graphic leaves it empty; otherwise it is sized to
    // the graphic and drawn onto at 0, 0.
    bitmap->Assign(nullptr);
    if (GetEmpty()) return;
    bitmap->SetSize(GetWidth(), GetHeight());
    bitmap->GetCanvas()->Draw(0, 0, self);
}

void TGraphic::LoadFromFile(const std::wstring& FileName)
{
    // Others may read the file during the load but not write to it.
    TFileStream s(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&s);
}

void TGraphic::SaveToFile(const std::wstring& FileName)
{
    TFileStream s(FileName, fmCreate);
    SaveToStream(&s);
}

}  // namespace classlib
