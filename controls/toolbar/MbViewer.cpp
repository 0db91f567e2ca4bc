// Item viewers: measuring and painting one entry in the flat or classic
// look (menu entries, toolbar buttons, separators), and a viewer's mouse
// handling and click queueing.
#include "controls/toolbar/MbItem.h"

#include <algorithm>

#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "controls/toolbar/MbAcc.h"
#include "controls/toolbar/MbCommon.h"
#include "controls/toolbar/MbItemInternal.h"

namespace toolbar {

using detail::HostHandle;

// ---------------------------------------------------------------- viewers

namespace {

// Sets the brush colour and fills R. The brush keeps that colour afterwards, which is why
// TEntryPaint saves the prepared brush before any step runs.
void FillSolid(classlib::TCanvas* Canvas, const RECT& R, classlib::TColor Color)
{
    Canvas->GetBrush()->SetColor(Color);
    Canvas->FillRect(R);
}

// Draws a one-pixel border around R with the brush, leaving the brush set to Color.
void FrameSolid(classlib::TCanvas* Canvas, const RECT& R, classlib::TColor Color)
{
    Canvas->GetBrush()->SetColor(Color);
    Canvas->FrameRect(R);
}

// R is taken by copy, so the pointer DrawEdge receives can never reach the caller's rectangle.
void Edge(classlib::TCanvas* Canvas, RECT R, UINT EdgeKind, UINT Flags)
{
    ::DrawEdge(Canvas->GetHandle(), &R, EdgeKind, Flags);
}

// Pressed or checked states get a thin sunken border, and all others get a thin raised one.
UINT EdgeFor(bool Sunken) { return Sunken ? BDR_SUNKENOUTER : BDR_RAISEDINNER; }

}  // namespace

classlib::TColor FlatStripColor(classlib::TColor LeftCol, classlib::TColor BkgrCol)
{
    // Only a system colour is shaded: a colour chosen for the item is kept.
    if (!(static_cast<uint32_t>(LeftCol) & 0x80000000u)) return LeftCol;
    // Both colours become plain RGB, so a system colour is compared by its current value.
    const auto left = static_cast<uint32_t>(classlib::ColorToRGB(LeftCol));
    const auto back = static_cast<uint32_t>(classlib::ColorToRGB(BkgrCol));
    // diff is the largest gap over the three 8-bit channels. For example, a strip of (240,240,240)
    // on a white background gives 15, which is below 24, so the strip is blended.
    int diff = 0;
    for (int shift = 0; shift < 24; shift += 8)
        diff = std::max(diff, std::abs(static_cast<int>((left >> shift) & 255) - static_cast<int>((back >> shift) & 255)));
    if (diff >= 24) return LeftCol;
    // Too close to the background to be seen: a third of the way to the
    // button shadow colour.
    const auto shadow = static_cast<uint32_t>(classlib::ColorToRGB(classlib::clBtnShadow));
    // Each channel is (2 × strip + shadow) / 3. For example, strip 240 and shadow 160 give (480 +
    // 160) / 3 = 213.
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t a = (left >> shift) & 255, b = (shadow >> shift) & 255;
        out |= ((2 * a + b) / 3) << shift;
    }
    return static_cast<classlib::TColor>(out);
}

namespace {

// The dither of clBtnFace and clBtnHighlight that marks checked entries.
void FillCheckedPattern(classlib::TCanvas* Canvas, const RECT& R)
{
    // Both colours are resolved once, before the per-pixel loop.
    const COLORREF face = static_cast<COLORREF>(classlib::ColorToRGB(classlib::clBtnFace));
    const COLORREF light = static_cast<COLORREF>(classlib::ColorToRGB(classlib::clBtnHighlight));
    HDC dc = Canvas->GetHandle();
    // Pixels where x+y is odd get the highlight and the rest get the face colour, which gives a
    // checkerboard tied to device coordinates. It takes one SetPixelV call per pixel, so the cost
    // grows with the area.
    for (int y = R.top; y < R.bottom; ++y)
        for (int x = R.left; x < R.right; ++x) ::SetPixelV(dc, x, y, ((x + y) & 1) ? light : face);
}

// Measures Text with the canvas font selected into the DC for this call only. With Metrics, it
// also fills the font's metrics, even for an empty string, which PrepareText relies on.
SIZE TextSize(classlib::TCanvas* Canvas, const std::wstring& Text, TEXTMETRICW* Metrics = nullptr)
{
    HDC dc = Canvas->GetHandle();
    classlib::TSelectObjectScope selectFont(dc, Canvas->GetFont()->GetHandle());
    SIZE size{};
    ::GetTextExtentPoint32W(dc, Text.c_str(), static_cast<int>(Text.size()), &size);
    if (Metrics) ::GetTextMetricsW(dc, Metrics);
    return size;
}

// Draws a small filled arrow centred in A: pointing left when Left is set, otherwise pointing
// down. With Shadow, a highlight copy one pixel down and right is drawn first, then the
// shadow-coloured arrow on top.
void Triangle(classlib::TCanvas* Canvas, const RECT& A, bool Left, bool Shadow, classlib::TColor Color)
{
    const int cx = (A.left + A.right) / 2, cy = (A.top + A.bottom) / 2;
    auto draw = [&](int d, classlib::TColor c) {
        std::vector<POINT> pts = Left ? std::vector<POINT>{{cx - 1 + d, cy + 2 + d}, {cx - 1 + d, cy - 2 + d}, {cx - 3 + d, cy + d}}
                                      : std::vector<POINT>{{cx - 2 + d, cy - 1 + d}, {cx + 2 + d, cy - 1 + d}, {cx + d, cy + 1 + d}};
        // Pen and brush take the same colour, so outline and fill match. Both stay changed after
        // the call.
        Canvas->GetPen()->SetColor(c);
        Canvas->GetBrush()->SetColor(c);
        Canvas->Polygon(pts);
    };
    if (Shadow) {
        draw(1, classlib::clBtnHighlight);
        draw(0, classlib::clBtnShadow);
    } else {
        draw(0, Color);
    }
}

// The system's menu arrow, its black pixels filled with Color at (X, Y).
void MenuArrow(classlib::TCanvas* Canvas, int X, int Y, classlib::TColor Color)
{
    // The arrow is drawn into a monochrome bitmap the size of a menu check mark, then blitted onto
    // the canvas through a solid brush of Color.
    const int w = ::GetSystemMetrics(SM_CXMENUCHECK), h = ::GetSystemMetrics(SM_CYMENUCHECK);
    HDC dc = Canvas->GetHandle();
    classlib::TOwnedDC mem(::CreateCompatibleDC(dc));
    classlib::TOwnedBitmap mono(::CreateBitmap(w, h, 1, 1, nullptr));
    classlib::TSelectObjectScope selectBitmap(mem.Get(), mono.Get());
    RECT r{0, 0, w, h};
    ::DrawFrameControl(mem.Get(), &r, DFC_MENU, DFCS_MENUARROW);
    classlib::TOwnedBrush brush(::CreateSolidBrush(static_cast<COLORREF>(classlib::ColorToRGB(Color))));
    classlib::TSelectObjectScope selectBrush(dc, brush.Get());
    // For a monochrome source, the destination's text and background colours take part in the
    // blit, so they are set to white and black here and restored afterwards.
    const COLORREF text = ::SetTextColor(dc, RGB(255, 255, 255)), back = ::SetBkColor(dc, RGB(0, 0, 0));
    ::BitBlt(dc, X, Y, w, h, mem.Get(), 0, 0, 0x00E20746);
    ::SetTextColor(dc, text);
    ::SetBkColor(dc, back);
}

}  // namespace

// Reads the screen's vertical pixels per inch on every call. Exactly 120 gives 22, and every other
// value gives 20.
int FlatStripWidth()
{
    HDC screen = ::GetDC(nullptr);
    const int ppi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return ppi == 120 ? 22 : 20;
}

int FlatRowHeight(classlib::TFont* Font)
{
    // The row is the fixed strip width, or the font height plus external leading plus
    // kFlatTextMargin if that is larger. With no font, or when the metrics cannot be read, the
    // fixed width is returned.
    const int fixed = FlatStripWidth();
    if (!Font) return fixed;
    classlib::TScreenDC dc;
    classlib::TSelectObjectScope select(dc.Get(), Font->GetHandle());
    TEXTMETRICW metrics{};
    if (!::GetTextMetricsW(dc.Get(), &metrics)) return fixed;
    return std::max(fixed, static_cast<int>(metrics.tmHeight + metrics.tmExternalLeading) + kFlatTextMargin);
}

bool AccelsHidden(const TMbView* View)
{
    // Accelerator underlines are hidden only when the system keyboard cues are off, the view sets
    // vsHideAccels and rfAccelsShown is not set. A null view never hides them.
    return !KeyboardCuesOn() && View && (View->ViewStyle & vsHideAccels) && !(View->RunFlags & rfAccelsShown);
}

// The base viewer. Separator items override this to get a viewer with their own measuring and
// painting.
TMbItemViewer* TMbCustomItem::CreateViewer(TMbView* View, int NestLevel)
{
    return new TMbItemViewer(View, this, NestLevel);
}

TMbItemViewer* TMbSeparatorItem::CreateViewer(TMbView* View, int NestLevel)
{
    return new TMbSeparatorItemViewer(View, this, NestLevel);
}

TMbItemViewer::TMbItemViewer(TMbView* AView, TMbCustomItem* AItem, int ANestLevel)
    : NestLevel(ANestLevel), EntryItem(AItem), OwnerView(AView)
{
    // Every viewer is counted here and uncounted in the destructor, so the two stay paired.
    CountInstance();
}

TMbItemViewer::~TMbItemViewer()
{
    // An accessibility object is told its owner is gone, and deferred work aimed at this viewer is
    // cancelled before it is destroyed.
    if (AccObject) MbAccOwnerGone(AccObject);
    CancelDeferred(this);
    UncountInstance();
}

bool TMbItemViewer::HasToolbarStyle() const
{
    // HasToolbarStyle governs how the entry is measured and painted, while HasToolbarSize governs
    // layout: toolbar-sized entries run side by side. In a toolbar view, both are true whatever
    // the item's options.
    return (OwnerView && OwnerView->IsToolbarView) || (EntryItem->GetEffectiveOptions() & tboToolbarStyle);
}

bool TMbItemViewer::HasToolbarSize() const
{
    return (OwnerView && OwnerView->IsToolbarView) || (EntryItem->GetEffectiveOptions() & tboToolbarSize);
}

bool TMbItemViewer::TextRotated() const
{
    // Text runs vertically only in a vertical view, and not when the item sets tboNoRotation or
    // tboImageAboveCaption.
    return OwnerView && OwnerView->Axis == laVertical &&
           !(EntryItem->GetEffectiveOptions() & (tboNoRotation | tboImageAboveCaption));
}

classlib::TCustomImageList* TMbItemViewer::ImageList() const
{
    // Search order: the item's own images, then, walking up through the views, each view's shown
    // item and then its source item's submenu images. The first one found wins; the result is null
    // when there is none.
    if (EntryItem->GetImages()) return EntryItem->GetImages();
    for (const TMbView* v = OwnerView; v; v = v->UpperView) {
        if (v->ShownItem && v->ShownItem->GetSubMenuImages()) return v->ShownItem->GetSubMenuImages();
        if (v->SourceItem && v->SourceItem->GetSubMenuImages()) return v->SourceItem->GetSubMenuImages();
    }
    return nullptr;
}

bool TMbItemViewer::ShowsImage() const
{
    const TMbItemDisplayMode mode = EntryItem->GetDisplayMode();
    // An image needs a non-negative index. nbdmTextOnlyInMenus shows it only in toolbar style, and
    // any mode not listed here shows none.
    return EntryItem->GetImageIndex() >= 0 &&
           (mode == nbdmDefault || mode == nbdmImageAndText || (HasToolbarStyle() && mode == nbdmTextOnlyInMenus));
}

bool TMbItemViewer::ShowsCaption() const
{
    const TMbItemDisplayMode mode = EntryItem->GetDisplayMode();
    // A non-empty caption shows unless the entry is toolbar sized, has an image and its mode asks
    // for no text. tboImageAboveCaption keeps the caption area even when the caption is empty.
    if (!CaptionText().empty() && (!HasToolbarSize() || EntryItem->GetImageIndex() < 0 || mode == nbdmTextOnly ||
                                   mode == nbdmImageAndText))
        return true;
    return (EntryItem->GetEffectiveOptions() & tboImageAboveCaption) != 0;
}

std::wstring TMbItemViewer::HintText() const
{
    const std::wstring& hint = EntryItem->Hint;
    // Only the part of Hint before the first '|' is used; the whole of it when there is none.
    std::wstring text = hint.substr(0, hint.find(L'|'));
    const TMbItemKinds kinds = EntryItem->GetKinds();
    // With no hint text and auto hints on, plain items, combos, and submenus whose caption is not
    // shown fall back to the caption passed through TrimEllipsisOrColon and RemoveAccelMarks.
    if (text.empty() && !(EntryItem->GetEffectiveOptions() & tboNoAutoHint) &&
        (!(kinds & ikSubmenu) || (kinds & ikCombo) || !ShowsCaption())) {
        text = RemoveAccelMarks(TrimEllipsisOrColon(CaptionText()));
    }
    // An action can veto the hint: when its DoHint returns false, the text is dropped.
    if (auto* action = dynamic_cast<classlib::TCustomAction*>(EntryItem->GetAction()))
        if (!action->DoHint(text)) text.clear();
    // The shortcut is appended in parentheses only if there is text, the application shows
    // shortcuts in hints and the item has one.
    if (!text.empty() && classlib::Application && classlib::Application->HintShortCuts && EntryItem->GetShortCut())
        text += L" (" + ShortCutToText(EntryItem->GetShortCut()) + L")";
    return text;
}

bool TMbItemViewer::InButtonPart(int X, int Y) const
{
    (void)Y;
    const TMbItemKinds kinds = EntryItem->GetKinds();
    // Only X matters. A combo's button part is everything left of its arrow: for example, a
    // 60-wide toolbar combo gives X < 49. A plain submenu has no button part, and every other item
    // is all button.
    if (kinds & ikCombo)
        return X < (EntryRect.right - EntryRect.left) -
                       (HasToolbarStyle() ? 11 : ::GetSystemMetrics(SM_CXMENUCHECK));
    return !(kinds & ikSubmenu);
}

bool TMbItemViewer::SameWidthWanted() const
{
    const TMbItemOptions both = tboImageAboveCaption | tboSameWidth;
    // Both options must be set and the entry must be toolbar sized. Layout then widens every such
    // entry to the widest of them.
    return (EntryItem->GetEffectiveOptions() & both) == both && HasToolbarSize();
}

int TMbItemViewer::AccRole() const
{
    // The role is chosen by the first match: control item, separator, entry of a popup or menu
    // bar, then submenu or plain entry.
    if (dynamic_cast<TMbControlItem*>(EntryItem)) return 10;
    if (EntryItem->GetKinds() & ikSeparator) return 21;
    if (OwnerView && (OwnerView->IsPopupView || (OwnerView->ViewStyle & vsMenuBar))) return 12;
    return (EntryItem->GetKinds() & ikSubmenu) ? 57 : 43;
}

// Selection changes reach the item's OnSelect with this viewer and whether it was entered or left.
void TMbItemViewer::EnterSelection() { EntryItem->OnSelect(EntryItem, this, true); }

void TMbItemViewer::LeaveSelection() { EntryItem->OnSelect(EntryItem, this, false); }

// Adds to the width and height the caller passes in (layout starts toolbar-style entries at 6 by
// 6). On the menu path, the height is replaced rather than added to.
void TMbItemViewer::MeasureSize(classlib::TCanvas* Canvas, int& AWidth, int& AHeight)
{
    const bool toolbar = HasToolbarStyle();
    TEXTMETRICW tm{};
    const SIZE caption = TextSize(Canvas, RemoveAccelMarks(CaptionText()), &tm);
    classlib::TCustomImageList* images = ImageList();
    const TMbItemOptions options = EntryItem->GetEffectiveOptions();
    const int pad = toolbar ? 6 : 0;
    // Text takes the font height across and the caption width plus padding along, with the two
    // swapped when the text is rotated.
    if (!toolbar || ShowsCaption()) {
        if (TextRotated()) {
            AWidth += tm.tmHeight;
            AHeight += caption.cx + pad;
        } else {
            AHeight += tm.tmHeight;
            AWidth += caption.cx + pad;
        }
    }
    if (toolbar) {
        if (ShowsImage() && images) {
            // With the image stacked above the text, the height grows by the image and the width
            // becomes at least the image width plus 7. Side by side, the width grows and the
            // height becomes at least the image height plus 6.
            if (TextRotated() || (options & tboImageAboveCaption)) {
                AHeight += images->GetHeight();
                AWidth = std::max(AWidth, images->GetWidth() + 7);
            } else {
                AWidth += images->GetWidth() + 1;
                AHeight = std::max(AHeight, images->GetHeight() + 6);
            }
        }
        // A combo's arrow adds 11 across. A dropdown arrow adds 8 along the view's axis.
        if (EntryItem->GetKinds() & ikSubmenu) {
            if (EntryItem->GetKinds() & ikCombo) AWidth += 11;
            else if (options & tboDropdownArrow) (OwnerView && OwnerView->Axis == laVertical ? AHeight : AWidth) += 8;
        }
        return;
    }
    // Menu row: font height plus external leading plus 4, raised to the image height plus 3 when
    // the images are taller.
    AHeight = tm.tmHeight + tm.tmExternalLeading + 4;
    int column = AHeight;
    if (images) {
        if (images->GetHeight() + 3 > AHeight) AHeight = images->GetHeight() + 3;
        // The image column keeps the image box's aspect ratio at the row height. For example, a
        // 13-pixel font gives 17, 16×16 images raise it to 19, and the column is MulDiv(19, 19,
        // 19) = 19.
        column = ::MulDiv(images->GetWidth() + 3, AHeight, images->GetHeight() + 3);
    }
    AWidth += column + 6;
    const std::wstring shortcut = EntryItem->ShortCutText();
    // A shortcut adds its text width plus one row height plus 6. One more row height is always
    // added on the right.
    if (!shortcut.empty()) AWidth += TextSize(Canvas, shortcut).cx + AHeight + 6;
    AWidth += AHeight;
}

// Draws in the canvas font colour on a transparent background, vertically when the viewer's text
// is rotated. The DC's background mode and text colour are restored afterwards.
void TMbItemViewer::DrawEntryText(classlib::TCanvas* Canvas, RECT Rect, const std::wstring& Caption,
                                  bool UseDisabledShadow, UINT Format)
{
    HDC dc = Canvas->GetHandle();
    classlib::TSelectObjectScope selectFont(dc, Canvas->GetFont()->GetHandle());
    const int mode = ::SetBkMode(dc, TRANSPARENT);
    const COLORREF previous =
        ::SetTextColor(dc, static_cast<COLORREF>(classlib::ColorToRGB(Canvas->GetFont()->GetColor())));
    const bool rotated = TextRotated();
    auto draw = [&](const RECT& R) {
        RECT r = R;
        if (rotated) DrawVerticalText(dc, Caption, r, Format);
        else ::DrawTextW(dc, Caption.c_str(), static_cast<int>(Caption.size()), &r, Format);
    };
    // The disabled look draws a highlight copy one pixel down and right, then the shadow-coloured
    // text over it.
    if (UseDisabledShadow) {
        RECT shifted = Rect;
        ::OffsetRect(&shifted, 1, 1);
        ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
        draw(shifted);
        ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
    }
    draw(Rect);
    ::SetTextColor(dc, previous);
    ::SetBkMode(dc, mode);
}

namespace {

// One paint of an entry: what the steps share, worked out once from the
// item, its view and the canvas as the caller prepared it. R is the content
// rectangle, which the toolbar frame step shrinks and shifts for the rest.
struct TEntryPaint {
    TMbItemViewer& V;
    classlib::TCanvas* Canvas;
    const RECT& ClientAreaRect;
    const bool IsSelected, IsPushed;
    // PaintBackground turns this off for the flat look, before every later step reads it.
    bool UseDisabledShadow;

    // These members are initialised in declaration order after V and Canvas, which they read, so
    // that order must be kept.
    TMbCustomItem* const Item = V.EntryItem;
    const TMbItemKinds Kinds = Item->GetKinds();
    const TMbItemOptions Options = Item->GetEffectiveOptions();
    const bool Toolbar = V.HasToolbarStyle();
    const bool Vertical = V.OwnerView && V.OwnerView->Axis == laVertical;
    const bool Captured = V.OwnerView && V.OwnerView->MouseCaptured;
    const bool Designing = (Item->GetComponentState() & classlib::csDesigning) != 0;
    const int Strip = FlatRowHeight(V.OwnerView ? V.OwnerView->ViewFont() : nullptr);
    // In customize mode, disabled items paint as enabled.
    const bool ShowEnabled = Item->GetEnabled() || (V.OwnerView && V.OwnerView->InCustomizeMode);
    classlib::TCustomImageList* const Images = V.ImageList();
    const int Height = ClientAreaRect.bottom - ClientAreaRect.top;
    // Same aspect-ratio rule as MeasureSize, applied to the painted height. Without images it is a
    // square of the row height, and toolbars have no column.
    const int ImageColumn =
        Toolbar ? 0 : (Images ? ::MulDiv(Images->GetWidth() + 3, Height, Images->GetHeight() + 3) : Height);
    const int CheckW = ::GetSystemMetrics(SM_CXMENUCHECK), CheckH = ::GetSystemMetrics(SM_CYMENUCHECK);
    const bool HasArrow = (Kinds & ikSubmenu) && ((Kinds & ikCombo) || (Options & tboDropdownArrow));
    const bool Tag99 = Item->GetTag() == 99;
    // The brush as the caller prepared it is saved before any step recolours it.
    // PaintMenuHighlight fills with it after PaintBackground may have changed the colour.
    const classlib::TBrushStyle PreparedStyle = Canvas->GetBrush()->GetStyle();
    const classlib::TColor PreparedColor = Canvas->GetBrush()->GetColor();
    RECT R = ClientAreaRect;

    // Text state, set by PrepareText.
    classlib::TFont* Font = nullptr;
    TEXTMETRICW Tm{};
    UINT Hide = 0;

    void PaintBackground();
    void PaintToolbarFrame();
    void PaintMenuHighlight();
    void PrepareText();
    void AdjustVertically(RECT& T) const;
    void PaintCaption();
    void PaintShortcutAndArrow();
    void PaintImageOrCheck();
};

// The selection colours of a tag-99 entry, and the flat look's background
// with its strip.
void TEntryPaint::PaintBackground()
{
    // A selected tag-99 entry is filled and framed with the item's selection colours, and it skips
    // the flat background below.
    if (IsSelected && Tag99) {
        FillSolid(Canvas, R, Item->GetXPItemSelBkgrCol());
        FrameSolid(Canvas, R, Item->GetXPItemOutlineCol());
    }
    if (Item->DisplayXP) UseDisabledShadow = false;
    if (Item->DisplayXP && !Tag99) {
        FillSolid(Canvas, R, Item->XPItemBkgrCol);
        // The strip runs from R.left to the absolute x given by Strip.
        FillSolid(Canvas, RECT{R.left, R.top, Strip, R.bottom},
                  FlatStripColor(Item->XPItemLeftCol, Item->XPItemBkgrCol));
    }
}

// A toolbar button's edges, dropdown arrow and checked pattern; leaves R as
// the content area, pushed in when the button is down.
void TEntryPaint::PaintToolbarFrame()
{
    RECT a{};
    // A combo loses 2 pixels at the right, then a 9-wide arrow box is cut off, shrinking R. A
    // dropdown arrow box, 8 thick and ending 3 before the far edge, stays inside R along the view
    // axis.
    if (HasArrow) {
        if (Kinds & ikCombo) {
            R.right -= 2;
            a = RECT{R.right - 9, R.top, R.right, R.bottom};
            R.right -= 9;
        } else if (Vertical) {
            a = RECT{0, R.bottom - 11, R.right, R.bottom - 3};
        } else {
            a = RECT{R.right - 11, 0, R.right - 3, R.bottom};
        }
    }
    // Edges are drawn only for a hot enabled button, a checked one, or at design time.
    if ((IsSelected && ShowEnabled) || Item->GetChecked() || Designing) {
        if (Kinds & ikCombo) {
            // A combo's button part looks pressed only while pushed under capture, or when
            // checked. Its arrow part has its own edge, sunken when pushed without capture.
            Edge(Canvas, R, EdgeFor((IsPushed && Captured) || Item->GetChecked()), BF_RECT);
            if ((IsSelected && ShowEnabled) || Designing) Edge(Canvas, a, EdgeFor(IsPushed && !Captured), BF_RECT);
        } else {
            Edge(Canvas, R, EdgeFor(IsPushed || Item->GetChecked()), BF_RECT);
        }
    }
    if (HasArrow) {
        // A pushed dropdown moves its arrow along with the content.
        if (!(Kinds & ikCombo) && IsPushed) ::OffsetRect(&a, 1, 1);
        Triangle(Canvas, a, !(Kinds & ikCombo) && Vertical, UseDisabledShadow, Canvas->GetFont()->GetColor());
    }
    ::InflateRect(&R, -1, -1);
    if (Item->GetChecked() && !(IsSelected && ShowEnabled)) {
        FillCheckedPattern(Canvas, R);
        Canvas->GetBrush()->SetStyle(classlib::bsClear);
    }
    ::InflateRect(&R, -1, -1);
    // Checked or pushed content shifts one pixel down and right. A combo shifts only when the
    // press is captured.
    if (Item->GetChecked() || (IsSelected && IsPushed && (!(Kinds & ikCombo) || Captured))) ::OffsetRect(&R, 1, 1);
    // The content stops 8 pixels before the dropdown arrow along the axis.
    if (HasArrow && !(Kinds & ikCombo)) (Vertical ? R.bottom : R.right) -= 8;
}

// The highlight of a selected menu entry: the flat look's colours beside the
// image column, else the brush the caller prepared.
void TEntryPaint::PaintMenuHighlight()
{
    RECT h = R;
    // In the flat look, the highlight starts after the image column. An enabled combo leaves out
    // its arrow box at the right.
    if (Item->DisplayXP) h.left = R.left + ImageColumn + 1;
    if ((Kinds & ikCombo) && ShowEnabled) h.right -= CheckW;
    // A disabled entry gets no flat highlight, while the classic look still fills with the
    // prepared brush.
    if (Item->GetEnabled()) {
        if (Item->DisplayXP) {
            FillSolid(Canvas, h, Item->GetXPItemSelBkgrCol());
            FrameSolid(Canvas, h, Item->GetXPItemOutlineCol());
        } else {
            Canvas->GetBrush()->SetColor(PreparedColor);
            Canvas->GetBrush()->SetStyle(PreparedStyle);
            Canvas->FillRect(h);
        }
    } else if (!Item->DisplayXP) {
        Canvas->GetBrush()->SetColor(PreparedColor);
        Canvas->GetBrush()->SetStyle(PreparedStyle);
        Canvas->FillRect(h);
    }
}

void TEntryPaint::PrepareText()
{
    // A clear brush lets the text leave the background showing. The default item's bold style is
    // set on the canvas font and not undone in this paint.
    Canvas->GetBrush()->SetStyle(classlib::bsClear);
    Font = Canvas->GetFont();
    if (Options & tboDefault) Font->SetStyle(Font->GetStyle() | classlib::fsBold);
    // Measuring an empty string only serves to fill Tm.
    TextSize(Canvas, L"", &Tm);
    Hide = AccelsHidden(V.OwnerView) ? DT_HIDEPREFIX : 0;
}

void TEntryPaint::AdjustVertically(RECT& T) const
{
    // A box exactly 4 taller than the font's full line (the row MeasureSize builds) loses a pixel
    // at the bottom. For example, a 13-pixel font in a 17 row ends one pixel higher. The top
    // always drops by the external leading.
    if ((T.bottom - T.top) - (Tm.tmHeight + Tm.tmExternalLeading) == 4) T.bottom -= 1;
    T.top += Tm.tmExternalLeading;
}

// The caption: centred beside or under the image on a button, after the
// image column in a menu (in the flat look's text colours).
void TEntryPaint::PaintCaption()
{
    if (!V.ShowsCaption()) return;
    RECT t = R;
    if (Toolbar) {
        if (V.ShowsImage() && Images) {
            // On a button, the text area skips the image plus one pixel, above it or to its left,
            // matching the image box painted later.
            if (V.TextRotated() || (Options & tboImageAboveCaption)) t.top += Images->GetHeight() + 1;
            else t.left += Images->GetWidth() + 1;
        }
        V.DrawEntryText(Canvas, t, V.CaptionText(), UseDisabledShadow, Hide | DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    } else {
        // In a menu, text starts 5 pixels after the image column.
        t.left += ImageColumn + 5;
        AdjustVertically(t);
        // These flat-look colour changes stay on the canvas font after the paint.
        if (IsSelected && Item->DisplayXP && Item->GetEnabled()) Font->SetColor(Item->XPItemSelTxtCol);
        if (Item->DisplayXP && !Item->GetEnabled()) Font->SetColor(Item->XPItemUnactTxtCol);
        V.DrawEntryText(Canvas, t, V.CaptionText(), UseDisabledShadow, Hide | DT_VCENTER | DT_SINGLELINE);
    }
}

// A menu entry's shortcut text at the right, and a submenu's arrow (with
// the split edge of a dropdown combo).
void TEntryPaint::PaintShortcutAndArrow()
{
    const std::wstring shortcut = Item->ShortCutText();
    if (!shortcut.empty()) {
        RECT t = R;
        // The shortcut box is its measured width plus 8, at the right edge of R.
        t.left = t.right - TextSize(Canvas, RemoveAccelMarks(shortcut)).cx - 8;
        AdjustVertically(t);
        V.DrawEntryText(Canvas, t, shortcut, UseDisabledShadow, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if (!(Kinds & ikSubmenu)) return;
    // A combo's arrow box at the right is sunken and filled when hot and enabled. Otherwise, only
    // a left divider is drawn, one pixel further left.
    if (Kinds & ikCombo) {
        RECT t = R;
        t.left = R.right - CheckW;
        if (IsSelected && ShowEnabled) {
            Edge(Canvas, t, BDR_SUNKENOUTER, BF_RECT | BF_MIDDLE);
        } else {
            t.left -= 1;
            Edge(Canvas, t, IsSelected ? BDR_SUNKENOUTER : EDGE_ETCHED, BF_LEFT);
        }
    }
    // The arrow is placed by the client rectangle, not R: at its right edge minus the check width,
    // centred vertically.
    const int ax = ClientAreaRect.right - CheckW, ay = ClientAreaRect.top + (Height - CheckH) / 2;
    if (UseDisabledShadow) {
        MenuArrow(Canvas, ax + 1, ay + 1, classlib::clBtnHighlight);
        MenuArrow(Canvas, ax, ay, classlib::clBtnShadow);
    } else if ((Kinds & ikCombo) && IsSelected && ShowEnabled) {
        MenuArrow(Canvas, ax + 1, ay + 1, classlib::clBtnText);
    } else {
        MenuArrow(Canvas, ax, ay, Font->GetColor());
    }
    Canvas->GetBrush()->SetStyle(classlib::bsClear);
}

// The image centred in its box, or in a menu without one the check mark or
// radio dot of a checked entry; a menu's box is edged when selected or
// checked.
void TEntryPaint::PaintImageOrCheck()
{
    const bool image = V.ShowsImage() && Images;
    // Nothing is drawn without an image, unless the entry is a checked menu entry, which gets a
    // mark.
    if (!(image || (!Toolbar && Item->GetChecked()))) return;
    RECT b = R;
    if (Toolbar) {
        // A button's image box is the image plus 2, above or to the left, as PaintCaption expects.
        if (V.TextRotated() || (Options & tboImageAboveCaption)) b.bottom = b.top + Images->GetHeight() + 2;
        else b.right = b.left + Images->GetWidth() + 2;
    } else {
        b.right = b.left + ImageColumn;
        // A menu's box is edged sunken when checked and raised when it is only hot.
        if ((IsSelected && ShowEnabled) || Item->GetChecked())
            Edge(Canvas, b, EdgeFor(Item->GetChecked()), BF_RECT | BF_MIDDLE);
        // An unselected checked entry shows the dither just inside the edge.
        if (Item->GetChecked() && !IsSelected) {
            ::InflateRect(&b, -1, -1);
            FillCheckedPattern(Canvas, b);
            Canvas->GetBrush()->SetStyle(classlib::bsClear);
            ::InflateRect(&b, 1, 1);
        }
        if (Item->GetChecked()) ::OffsetRect(&b, 1, 1);
    }
    if (image) {
        // The image is centred in the box. For example, a 19-wide box and a 16-wide image give an
        // offset of 1.
        const int x = b.left + ((b.right - b.left) - Images->GetWidth()) / 2;
        const int y = b.top + ((b.bottom - b.top) - Images->GetHeight()) / 2;
        // An image list of TMbCustomImageList draws by selected and checked state as well. Any
        // other list gets only the enabled flag.
        if (auto* states = dynamic_cast<TMbCustomImageList*>(Images))
            states->DrawForState(Canvas, x, y, Item->GetImageIndex(), ShowEnabled, IsSelected, Item->GetChecked());
        else
            Images->Draw(Canvas, x, y, Item->GetImageIndex(), ShowEnabled);
        return;
    }
    // Without an image, the box centre gets a radio dot with a highlight ring, or a check-mark
    // polyline built from kMark offsets.
    const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
    if (Item->GetRadioItem()) {
        Canvas->GetPen()->SetColor(classlib::clBtnText);
        Canvas->GetBrush()->SetColor(classlib::clBtnText);
        Canvas->RoundRect(cx - 3, cy - 3, cx + 2, cy + 2, 2, 2);
        Canvas->GetPen()->SetColor(classlib::clBtnHighlight);
        Canvas->GetBrush()->SetStyle(classlib::bsClear);
        Canvas->RoundRect(cx - 4, cy - 4, cx + 3, cy + 3, 6, 6);
    } else {
        static const POINT kMark[] = {{-2, -2}, {0, 0}, {4, -4}, {4, -3}, {0, 1}, {-2, -1}, {-2, -2}};
        std::vector<POINT> pts;
        for (const POINT& p : kMark) pts.push_back(POINT{cx - 2 + p.x, cy + 1 + p.y});
        Canvas->GetPen()->SetColor(classlib::clBtnText);
        Canvas->Polyline(pts);
    }
}

}  // namespace

// The step order matters: background first, then the frame or highlight (which set R and the
// brush), then the caption and image drawn on top. The shortcut and arrow are painted only in
// menus.
void TMbItemViewer::Paint(classlib::TCanvas* Canvas, const RECT& ClientAreaRect, bool IsSelected, bool IsPushed,
                          bool UseDisabledShadow)
{
    TEntryPaint p{*this, Canvas, ClientAreaRect, IsSelected, IsPushed, UseDisabledShadow};
    p.PaintBackground();
    if (p.Toolbar) p.PaintToolbarFrame();
    else if (IsSelected) p.PaintMenuHighlight();
    p.PrepareText();
    p.PaintCaption();
    if (!p.Toolbar) p.PaintShortcutAndArrow();
    p.PaintImageOrCheck();
}

// Layout later overrides a separator's height with 3. Here a toolbar separator is 6 by 6, while a
// menu separator sets only the height and keeps the width it was given.
void TMbSeparatorItemViewer::MeasureSize(classlib::TCanvas* Canvas, int& AWidth, int& AHeight)
{
    (void)Canvas;
    if (HasToolbarStyle()) {
        AWidth = 6;
        AHeight = 6;
    } else {
        AHeight = 10;
    }
}

void TMbSeparatorItemViewer::Paint(classlib::TCanvas* Canvas, const RECT& ClientAreaRect, bool IsSelected,
                                   bool IsPushed, bool UseDisabledShadow)
{
    (void)IsSelected;
    (void)IsPushed;
    (void)UseDisabledShadow;
    auto* separator = dynamic_cast<TMbSeparatorItem*>(EntryItem);
    // A blank separator paints nothing at all, not even the flat background.
    if (separator && separator->GetBlank()) return;
    const int strip = FlatRowHeight(OwnerView ? OwnerView->ViewFont() : nullptr);
    const bool flat = EntryItem->DisplayXP;
    if (flat) {
        FillSolid(Canvas, ClientAreaRect, EntryItem->XPItemBkgrCol);
        FillSolid(Canvas, RECT{0, ClientAreaRect.top, strip, ClientAreaRect.bottom},
                  FlatStripColor(EntryItem->XPItemLeftCol, EntryItem->XPItemBkgrCol));
    }
    RECT r = ClientAreaRect;
    if (flat) r.left = strip;
    const bool toolbar = HasToolbarStyle();
    const bool lineBreak = (PaintFlags & pfLineBreak) != 0;
    // A menu separator, or one in a vertical toolbar, is a horizontal line. A line break flips
    // this, since it spans across the toolbar.
    bool horizontal = !toolbar || (OwnerView && OwnerView->Axis == laVertical);
    if (lineBreak) horizontal = !horizontal;
    if (horizontal) {
        r.top = r.bottom / 2 - 1;
        if (toolbar && lineBreak) {
            // Toolbar line breaks are inset by 1 at each end in floating views and by 4 elsewhere.
            const int d = (OwnerView && OwnerView->Axis == laFloating) ? 1 : 4;
            ::InflateRect(&r, -d, 0);
        }
        if (flat) {
            // The flat line is drawn at y = 1, from the strip to the right edge, with the current
            // pen.
            Canvas->MoveTo(strip, 1);
            Canvas->LineTo(r.right, 1);
        } else {
            Edge(Canvas, r, EDGE_ETCHED, BF_BOTTOM);
        }
    } else {
        r.left = r.right / 2 - 1;
        if (lineBreak) ::InflateRect(&r, 0, -4);
        Edge(Canvas, r, EDGE_ETCHED, BF_LEFT);
    }
}


// --------------------------------------------------------- viewer mouse

void TMbItemViewer::AccFocusEvent(WPARAM WParam)
{
    (void)WParam;
    const int index = OwnerView->IndexOfViewer(this);
    // The accessible child id is the viewer's index plus one.
    if (HWND wnd = HostHandle(OwnerView)) MbNotifyAccEvent(EVENT_OBJECT_FOCUS, wnd, OBJID_CLIENT, index + 1);
}

bool TMbItemViewer::QueueClick()
{
    // The view finishes with this viewer as the click, and queueing is always reported as done.
    OwnerView->FinishWithClick(this);
    return true;
}

void TMbItemViewer::Trigger(bool Promote)
{
    TMbView* view = OwnerView;
    // Promotion follows the queued click, through the view taken before queueing.
    if (QueueClick() && Promote) view->PromoteViewer(this);
}

POINT TMbItemViewer::ScreenToViewer(POINT Screen) const
{
    POINT p = Screen;
    // Without a host handle, the point is treated as already being in client coordinates before
    // being made relative to the entry.
    if (HWND wnd = HostHandle(OwnerView)) ::ScreenToClient(wnd, &p);
    return POINT{p.x - EntryRect.left, p.y - EntryRect.top};
}

void TMbItemViewer::CaptureLost() { OwnerView->InvalidateViewer(this); }

void TMbItemViewer::MouseDown(classlib::TShiftState Shift, int X, int Y, bool& MouseDownOnMenu)
{
    TMbView* view = OwnerView;
    // A bar with no upper view that is not a popup.
    const bool topLevelBar = !view->UpperView && !view->IsPopupView;
    // A press on a disabled entry cancels a top-level bar and does nothing else.
    if (!EntryItem->GetEnabled()) {
        if (topLevelBar) view->FinishCancel();
        return;
    }
    if (!InButtonPart(X, Y)) {
        const bool wasOpen = view->OpenSubViewer == this;
        // A press outside the button part opens the selected popup. If that fails, nothing else
        // happens.
        if (!view->OpenSelectedPopup(false)) return;
        if (wasOpen && topLevelBar) MouseDownOnMenu = true;  // a second press on an open menu-bar entry
        if ((Shift & classlib::ssDouble) && !(EntryItem->GetKinds() & ikCombo) && view->OpenSubView) {
            // A double click runs the submenu's default entry.
            TMbView* sub = view->OpenSubView;
            for (TMbItemViewer* v : sub->ViewerList) {
                TMbCustomItem* item = v->EntryItem;
                // Only the first entry that is placed or scrolled away, visible, enabled,
                // selectable and default is run.
                if ((v->Placed || v->ScrolledAway) && item->GetVisible() && item->GetEnabled() &&
                    (item->GetKinds() & ikSelectable) && (item->GetEffectiveOptions() & tboDefault)) {
                    v->Trigger(true);
                    break;
                }
            }
        }
        return;
    }
    // In toolbar style, a press leaves menu mode and captures the mouse so that the release
    // reaches this view, and the repaint shows the button pushed.
    if (HasToolbarStyle()) {
        view->LeaveMenuMode();
        view->CaptureMouse();
        view->InvalidateViewer(this);
    }
}

void TMbItemViewer::MouseUp(int X, int Y, bool MouseWasDownOnMenu)
{
    TMbView* view = OwnerView;
    // Capture is read before release, because a toolbar-style entry is triggered only if its press
    // captured the mouse.
    const bool wasCaptured = view->MouseCaptured;
    view->UncaptureMouse();
    const bool topLevelBar = !view->UpperView && !view->IsPopupView;
    const bool clickable = EntryItem->GetEnabled() && !(EntryItem->GetKinds() & ikNoClick);
    // Only a release over this same selected entry, with the pointer still on it and the entry
    // clickable, can act.
    if (view->PointerOnSelected && view->SelectedViewer == this && clickable) {
        if ((EntryItem->GetKinds() & ikSubmenu) && !InButtonPart(X, Y)) {
            if (topLevelBar && MouseWasDownOnMenu) view->FinishCancel();  // the second press closes the menu
        } else if (wasCaptured || !HasToolbarStyle()) {
            Trigger(true);
        }
        return;
    }
    // Any other release on a top-level bar cancels it.
    if (topLevelBar) view->FinishCancel();
}

}  // namespace toolbar
