/*
 * Implements a two-pane splitter: TTmSplitter owns two TTmSplitterPane children and places them on
 * either side of a bar at position_, side by side or stacked. Position is kept as pixels from the
 * upper/left edge, as a percent of the length, or as a fixed size for the lower/right pane.
 * Resize, ChangeScale and the setters end in SetPosition or LayoutPanes, which clamp to the
 * margins, ask OnChanging, lay the panes out and redraw the bar. Mouse handlers drag the bar live
 * or as an inverted outline, and an optional hot spot collapses a pane and restores it. Pane dock
 * events are relayed with the splitter as sender, and pane child names are streamed and reattached
 * in Loaded.
 */
#include "controls/themed/TmSplit.h"

#include <windowsx.h>

#include <climits>

#include "classlib/Exceptions.h"
#include "classlib/Forms.h"
#include "classlib/PatternBitmap.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"

using namespace classlib;

namespace themed {

namespace {

// Splitters in their Loaded step; while above zero no splitter lays out
// controls from a half-read form.
int g_loadingSplitters = 0;

// The width a frame style takes on one side.
int FrameWidth(TFrameStyleEx Style, int BevelWidth)
{
    // For example fsFlat takes 1, fsStatus with bevel width 3 takes 3, and styles not listed take
    // 0.
    switch (Style) {
    case fsFlat: return 1;
    case fsStatus:
    case fsPopup: return BevelWidth;
    case fsGroove:
    case fsBump:
    case fsLowered:
    case fsButtonDown:
    case fsRaised:
    case fsButtonUp: return 2;
    default: return 0;
    }
}

int RoundInt(double Value) { return static_cast<int>(classlib::Round(Value)); }

// Position as a percentage of Base; 0 when Base is 0.
int PercentOf(int Position, int Base)
{
    // A zero base returns 0 rather than dividing; 100 of 400 gives 25.
    if (Base == 0) return 0;
    return RoundInt(static_cast<double>(Position) / Base * 100.0);
}

// The inverse of PercentOf: 25 of 400 gives 100.
int Scale(int Percent, int Base) { return RoundInt(Percent / 100.0 * Base); }

}  // namespace

// ------------------------------------------------------------------ pane

TTmSplitterPane::TTmSplitterPane(TComponent* AOwner) : TTmCustomPanel(AOwner)
{
    // Panes accept child controls, have no border and take no tab stop.
    ControlStyle |= csAcceptsControls;
    SetBorderOuter(fsNone);
    SetTabStop(false);
}

void TTmSplitterPane::SetVisible(bool Value)
{
    TTmCustomPanel::SetVisible(Value);
    // Showing or hiding a pane relays out, so the other pane takes the whole client area;
    // splitter_ is null while the splitter is being destroyed.
    if (splitter_) splitter_->LayoutPanes();
}

void TTmSplitterPane::WndProc(TMessage& Message)
{
    // The empty area of a pane belongs to the splitter below it; the
    // pane's own drawn controls (labels, speed buttons) keep their clicks.
    if (Message.Msg == WM_NCHITTEST && !(GetComponentState() & csDesigning) && !GetDockSite()) {
        POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
        // HTTRANSPARENT hands the mouse to the window underneath, the splitter, when the point is
        // over no child control. A missing handle or failed conversion counts as empty.
        if (!HandleAllocated() || !::ScreenToClient(GetHandle(), &p) || !ControlAtPos(p, true)) {
            Message.Result = HTTRANSPARENT;
            return;
        }
    }
    TTmCustomPanel::WndProc(Message);
}

void TTmSplitterPane::MouseEnter()
{
    TTmCustomPanel::MouseEnter();
    Invalidate();
}

void TTmSplitterPane::MouseLeave()
{
    TTmCustomPanel::MouseLeave();
    Invalidate();
}

// ------------------------------------------------------------- pane data

void TTmPaneData::Assign(const TPersistent* Source)
{
    // Sources of other types go to TPersistent::Assign, and self-assignment returns early. Each
    // value passes through its setter, so setter side effects run, with Visible applied last.
    const auto* other = dynamic_cast<const TTmPaneData*>(Source);
    if (!other) {
        TPersistent::Assign(Source);
        return;
    }
    if (other == this) return;
    SetBorderColor(other->GetBorderColor());
    SetBorderInner(other->GetBorderInner());
    SetBorderOuter(other->GetBorderOuter());
    SetBorderWidth(other->GetBorderWidth());
    SetColor(other->GetColor());
    SetFlatColor(other->GetFlatColor());
    SetFlatColorAdjustment(other->GetFlatColorAdjustment());
    SetShowDockClientCaptions(other->GetShowDockClientCaptions());
    SetDockSite(other->GetDockSite());
    SetVisible(other->GetVisible());
}

// -------------------------------------------------------------- splitter

void TTmSplitter::PaneGetSiteInfo(TObject* Sender, TControl* DockClient, RECT& InfluenceRect, POINT MousePos,
                                  bool& CanDock)
{
    (Sender == pane1_ ? OnULGetSiteInfo : OnLRGetSiteInfo)(this, DockClient, InfluenceRect, MousePos, CanDock);
}

// Like PaneGetSiteInfo above, events from pane1_ go to the upper/left handlers and any other
// sender to the lower/right ones, with the splitter as sender.
void TTmSplitter::PaneDockOver(TObject* Sender, TDragDockObject* Source, int X, int Y, TDragState State,
                               bool& Accept)
{
    (Sender == pane1_ ? OnULDockOver : OnLRDockOver)(this, Source, X, Y, State, Accept);
}

void TTmSplitter::PaneDockDrop(TObject* Sender, TDragDockObject* Source, int X, int Y)
{
    (Sender == pane1_ ? OnULDockDrop : OnLRDockDrop)(this, Source, X, Y);
}

void TTmSplitter::PaneUnDock(TObject* Sender, TControl* Client, TWinControl* NewTarget, bool& Allow)
{
    (Sender == pane1_ ? OnULUnDock : OnLRUnDock)(this, Client, NewTarget, Allow);
}

TTmSplitter::TTmSplitter(TComponent* AOwner) : TTmCustomPanel(AOwner)
{
    // Replaces the inherited style flags with mouse capture and opaque only.
    ControlStyle = csCaptureMouse | csOpaque;
    SetBorderOuter(fsNone);
    // Sized before the panes exist; LayoutPanes and ConstrainPosition return early while either
    // pane is null.
    SetBounds(GetLeft(), GetTop(), 200, 100);

    // Both panes are owned by this splitter, so DestroyComponents frees them; SetSplitter lets
    // them call back into LayoutPanes.
    pane1_ = new TTmSplitterPane(this);
    pane1_->SetSplitter(this);
    pane1_->SetParent(this);
    pane2_ = new TTmSplitterPane(this);
    pane2_->SetSplitter(this);
    pane2_->SetParent(this);
    // Wrappers over each pane, returned by GetPaneData(1) and GetPaneData(2).
    upperLeft_ = std::make_unique<TTmPaneData>(pane1_);
    lowerRight_ = std::make_unique<TTmPaneData>(pane2_);
    // Every dock event of both panes is routed through the relay methods.
    for (TTmSplitterPane* pane : {pane1_, pane2_}) {
        pane->OnGetSiteInfo = TGetSiteInfoEvent(this, &TTmSplitter::PaneGetSiteInfo);
        pane->OnDockOver = TDockOverEvent(this, &TTmSplitter::PaneDockOver);
        pane->OnDockDrop = TDockDropEvent(this, &TTmSplitter::PaneDockDrop);
        pane->OnUnDock = TUnDockEvent(this, &TTmSplitter::PaneUnDock);
    }

    // Slots: 0 horizontal bar, 1 its hot spot, 2 vertical bar, 3 its hot spot; WndProc picks by
    // orientation plus hot spot.
    cursors_[0] = LoadSplitterCursor(L"TMSPLIT_HORZ", IDC_SIZEWE, 0);
    cursors_[1] = LoadSplitterCursor(L"TMSPLIT_HORZHOTSPOT", IDC_HAND, 1);
    cursors_[2] = LoadSplitterCursor(L"TMSPLIT_VERT", IDC_SIZENS, 2);
    cursors_[3] = LoadSplitterCursor(L"TMSPLIT_VERTHOTSPOT", IDC_HAND, 3);

    // Sets the fixed offset and lays out the panes from the default position.
    UpdateFixedOffset();
    LayoutPanes();
}

TTmSplitter::~TTmSplitter()
{
    // A drag DC still held is released before anything else is torn down.
    if (dragDC_) EndDragDC();
    // The panes are owned components; they must not call back into this
    // object while the base destructor deletes them.
    if (pane1_) pane1_->SetSplitter(nullptr);
    if (pane2_) pane2_->SetSplitter(nullptr);
    DestroyComponents();
    pane1_ = pane2_ = nullptr;
}

HCURSOR TTmSplitter::LoadSplitterCursor(const wchar_t* Name, const wchar_t* Fallback, size_t Slot)
{
    // Loads the named cursor from the program's own resources at default size, kept in
    // ownedCursors_[Slot]; fallback system cursors are only pointed to.
    HANDLE h = ::LoadImageW(::GetModuleHandleW(nullptr), Name, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE);
    if (h) {
        ownedCursors_[Slot].Reset(static_cast<HCURSOR>(h));
        return ownedCursors_[Slot].Get();
    }
    // A program without the splitter cursors gets the system's shared ones.
    return ::LoadCursorW(nullptr, Fallback);
}

void TTmSplitter::CreateParams(TCreateParams& Params)
{
    TTmCustomPanel::CreateParams(Params);
    // Clips the panes out of the splitter's own drawing, so bar and hot spot painting never covers
    // them.
    Params.Style |= WS_CLIPCHILDREN;
}

// The length position_ is measured along: width for side-by-side panes (orHorizontal), height for
// stacked ones.
int TTmSplitter::AlongSize() const { return orientation_ == orHorizontal ? GetWidth() : GetHeight(); }

// For example 400 wide with a 6-pixel bar gives 397.
int TTmSplitter::PercentBase() const { return AlongSize() - splitterWidth_ / 2; }

bool TTmSplitter::Loading() const { return (GetComponentState() & csLoading) != 0; }

void TTmSplitter::ShowControl(TControl* Control)
{
    // Only the two panes get special handling; any other control goes to the base class.
    TTmSplitterPane* pane = Control == pane1_ ? pane1_ : Control == pane2_ ? pane2_ : nullptr;
    if (!pane) {
        TTmCustomPanel::ShowControl(Control);
        return;
    }
    // A loading form or an already visible pane is left alone. If the form's active control is
    // this splitter or lies inside it, focus moves to the splitter before the pane shows.
    if (Loading() || pane->GetVisible()) return;
    if (classlib::TCustomForm* form = classlib::GetParentForm(this)) {
        for (TWinControl* c = form->GetActiveControl(); c; c = c->GetParent())
            if (c == this) {
                if (CanFocus()) form->SetActiveControl(this);
                break;
            }
    }
    pane->SetVisible(true);
}

// The number of splitters currently inside Loaded.
int TTmSplitter::LoadingCount() { return g_loadingSplitters; }

RECT TTmSplitter::LayoutClientRect()
{
    // A dock site lays its panes out in the plain window client rectangle
    // (the panel's own rectangle is plain for dock sites already).
    RECT r = GetClientRect();
    // A non-dock-site splitter shrinks the rectangle by its borders.
    if (!GetDockSite()) AdjustRectForBorders(r, true);
    return r;
}

// Border width plus each frame style's width once for a left side and once for a top side. For
// example width 1, outer fsLowered, inner none, sides left and top give 1 + 2 + 2 = 5.
int TTmSplitter::GetBorderInset()
{
    int inset = GetBorderWidth();
    const TSides sides = GetBorderSides();
    for (TFrameStyleEx style : {GetBorderOuter(), GetBorderInner()}) {
        const int w = FrameWidth(style, GetBevelWidth());
        if (sides & sdLeft) inset += w;
        if (sides & sdTop) inset += w;
    }
    return inset;
}

void TTmSplitter::UpdateFixedOffset()
{
    // Distance of the bar from the fixed pane's edge; length 400, position 300 and lower/right
    // fixed give 100.
    fixedOffset_ = fixedPane_ == fpLowerRight ? AlongSize() - position_ : position_;
}

void TTmSplitter::StoreFixedPosition(int Pos)
{
    // The same measure as UpdateFixedOffset, but remembered as the user's chosen size; Resize uses
    // it to give the fixed pane that size back.
    storedFixedPosition_ = fixedPane_ == fpLowerRight ? AlongSize() - Pos : Pos;
}

void TTmSplitter::ConstrainPosition(int& Pos)
{
    // With either pane missing or hidden the position is not limited at all.
    if (!pane1_ || !pane2_ || !pane1_->GetVisible() || !pane2_->GetVisible()) return;
    int lo = marginMin_, hi = marginMax_;
    // While the hot spot holds a pane closed and margins are ignored, both limits drop to 0 so the
    // bar reaches either end.
    if (hotSpotClosed_ && hotSpotIgnoreMargins_) lo = hi = 0;
    if (Pos < lo) Pos = lo;
    // The upper limit is applied last: it wins when the margins overlap.
    const long long limit =
        static_cast<long long>(AlongSize()) - hi - splitterWidth_ - 2LL * GetBorderInset();
    // For example length 400, marginMax 20, bar 6 and inset 5 give a limit of 364; this is where
    // INT_MAX requests land.
    if (Pos > limit) Pos = static_cast<int>(limit);
}

bool TTmSplitter::CanChange(int NewPos)
{
    bool allow = true;
    // allow starts true and a handler vetoes by clearing it.
    OnChanging(this, NewPos, allow);
    return allow;
}

void TTmSplitter::Change() { OnChange(this); }

void TTmSplitter::HotSpotClick() { OnHotSpotClick(this); }

void TTmSplitter::SetPosition(int Value)
{
    // An unchanged value still relays out during Resize. The constrained value goes to OnChanging,
    // and a veto leaves position, percent and layout as they were.
    if (Value == position_ && !resizing_) return;
    ConstrainPosition(Value);
    if (!CanChange(Value)) return;
    position_ = Value;
    // Percent is kept in step with every move: position 100 with length 400 and bar 6 gives 100 /
    // 397 = 25.
    percent_ = PercentOf(position_, AlongSize() - (splitterWidth_ >> 1));
    LayoutPanes();
    UpdateFixedOffset();
    Change();
}

void TTmSplitter::UpdatePosition(int Pos)
{
    // Besides moving the bar, records the result as the user's fixed size.
    if (Pos == position_) return;
    SetPosition(Pos);
    StoreFixedPosition(position_);
}

void TTmSplitter::SetMarginMin(int Value)
{
    // Margins stay non-negative and together no larger than the length; the one being set gives
    // way. Size 300, max 100 and min 250 store min 200.
    marginMin_ = Value < 0 ? 0 : Value;
    const int size = AlongSize();
    if (marginMin_ + marginMax_ > size) marginMin_ = size - marginMax_;
}

void TTmSplitter::SetMarginMax(int Value)
{
    marginMax_ = Value < 0 ? 0 : Value;
    const int size = AlongSize();
    if (marginMin_ + marginMax_ > size) marginMax_ = size - marginMin_;
}

void TTmSplitter::ApplyPercentMargins()
{
    // For example base 397 with 10% and 90% gives marginMin 40 and marginMax 397 - 357 = 40.
    const int d = PercentBase();
    marginMin_ = Scale(percentMin_, d);
    marginMax_ = d - Scale(percentMax_, d);
}

void TTmSplitter::SetPercent(int Value)
{
    // While loading only the value is stored. Otherwise it switches to percent mode and moves the
    // bar; 25 with base 397 gives position 99.
    percent_ = Value;
    if (Loading()) return;
    usePercent_ = true;
    SetPosition(Scale(percent_, PercentBase()));
}

void TTmSplitter::SetUsePercent(bool Value)
{
    if (Value == usePercent_) return;
    usePercent_ = Value;
    if (usePercent_) {
        // Percent mode always measures from the upper/left edge, and the margins are recomputed
        // from the stored percents.
        fixedPane_ = fpUpperLeft;
        SetPercentMin(percentMin_);
        SetPercentMax(percentMax_);
    }
    SetPosition(position_);
}

void TTmSplitter::SetPercentMin(int Value)
{
    // The minimum is only floored at 0 and the maximum below only capped at 100.
    percentMin_ = Value < 0 ? 0 : Value;
    if (!Loading() && usePercent_) marginMin_ = Scale(percentMin_, PercentBase());
}

void TTmSplitter::SetPercentMax(int Value)
{
    percentMax_ = Value > 100 ? 100 : Value;
    if (!Loading() && usePercent_) {
        const int d = PercentBase();
        marginMax_ = d - Scale(percentMax_, d);
    }
}

void TTmSplitter::SetFixedPane(TFixedPane Value)
{
    if (Value == fixedPane_) return;
    fixedPane_ = Value;
    // A lower/right fixed pane turns percent mode off, as the two cannot both hold.
    if (fixedPane_ == fpLowerRight) usePercent_ = false;
    StoreFixedPosition(position_);
    UpdateFixedOffset();
}

void TTmSplitter::SetOrientation(TOrientation Value)
{
    if (Value == orientation_) return;
    orientation_ = Value;
    // In percent mode the position is rederived against the new length before the margins are;
    // otherwise it stays in pixels.
    if (usePercent_) {
        SetPosition(Scale(percent_, PercentBase()));
        ApplyPercentMargins();
    } else {
        LayoutPanes();
    }
    DrawSplitterBar();
}

void TTmSplitter::SetSelectedPane(TSelectedPane Value)
{
    // Only a form designer acts on the selection; at run time it is stored.
    selectedPane_ = Value;
}

// Any value other than spLowerRight selects pane1_.
TTmSplitterPane* TTmSplitter::GetSelectedPaneControl() { return selectedPane_ == spLowerRight ? pane2_ : pane1_; }

TTmPaneData* TTmSplitter::GetPaneData(int Index)
{
    // Only 1 and 2 are valid; any other index throws.
    switch (Index) {
    case 1: return upperLeft_.get();
    case 2: return lowerRight_.get();
    default: throw EInvalidArgument(L"Range check error");
    }
}

void TTmSplitter::SetPaneData(int Index, const TTmPaneData* Value) { GetPaneData(Index)->Assign(Value); }

void TTmSplitter::SetSplitterWidth(uint16_t Value)
{
    if (Value == splitterWidth_) return;
    splitterWidth_ = Value;
    // The bar's thickness changes at once; LayoutPanes then recomputes the bar anyway when both
    // panes are visible.
    if (orientation_ == orHorizontal)
        barRect_.right = barRect_.left + splitterWidth_;
    else
        barRect_.bottom = barRect_.top + splitterWidth_;
    LayoutPanes();
    Invalidate();
}

void TTmSplitter::SetSplitterStyle(TSplitterStyle Value)
{
    if (Value == splitterStyle_) return;
    splitterStyle_ = Value;
    // Groove and bump grips are two 3-pixel strips, so these styles need at least 6 pixels.
    if (splitterStyle_ != ssStandard && splitterWidth_ < 6) SetSplitterWidth(6);
    Invalidate();
}

void TTmSplitter::SetHotSpotVisible(bool Value)
{
    if (Value == hotSpotVisible_) return;
    hotSpotVisible_ = Value;
    // The hot spot needs a bar at least 7 pixels thick.
    if (hotSpotVisible_ && splitterWidth_ < 7) SetSplitterWidth(7);
    Invalidate();
}

void TTmSplitter::SetHotSpotSizePercent(int Value)
{
    hotSpotSizePercent_ = Value;
    CalcHotSpotRect();
    Invalidate();
}

// Setters that store the value and invalidate, through TM_REDRAW_SETTER.
TM_REDRAW_SETTER(TTmSplitter, HotSpotHighlight, TColor, hotSpotHighlight_, Invalidate)
TM_REDRAW_SETTER(TTmSplitter, HotSpotColor, TColor, hotSpotColor_, Invalidate)
TM_REDRAW_SETTER(TTmSplitter, HotSpotDotColor, TColor, hotSpotDotColor_, Invalidate)
TM_REDRAW_SETTER(TTmSplitter, HotSpotFrameColor, TColor, hotSpotFrameColor_, Invalidate)
TM_REDRAW_SETTER(TTmSplitter, HotSpotDirection, THotSpotDirection, hotSpotDirection_, Invalidate)
TM_REDRAW_SETTER(TTmSplitter, GradientColorAdjustment, int, gradientColorAdjustment_, Invalidate)
TM_REDRAW_SETTER(TTmSplitter, GradientPath, TTmGroupBarGradientPath, gradientPath_, Invalidate)

void TTmSplitter::SetHotSpotState(bool Closed, bool ClosedToMin, bool ClosedToMax, int Position)
{
    // Only stores the state: nothing is moved, laid out or redrawn here.
    hotSpotClosed_ = Closed;
    hotSpotClosedToMin_ = ClosedToMin;
    hotSpotClosedToMax_ = ClosedToMax;
    hotSpotPosition_ = Position;
}

void TTmSplitter::ResetHotSpot()
{
    // hotSpotPosition_ is kept, so a later reopen still has somewhere to go.
    hotSpotClosed_ = false;
    hotSpotClosedToMin_ = false;
    hotSpotClosedToMax_ = false;
}

void TTmSplitter::SetBarRect(const RECT& Value)
{
    // The hot spot follows the new bar at once, without a redraw.
    barRect_ = Value;
    CalcHotSpotRect();
}

void TTmSplitter::SetBorderInner(TFrameStyleEx Value)
{
    // Border changes alter LayoutClientRect, so each border setter relays out.
    if (Value == GetBorderInner()) return;
    TTmCustomPanel::SetBorderInner(Value);
    LayoutPanes();
}

void TTmSplitter::SetBorderOuter(TFrameStyleEx Value)
{
    if (Value == GetBorderOuter()) return;
    TTmCustomPanel::SetBorderOuter(Value);
    LayoutPanes();
}

void TTmSplitter::SetBorderSides(TSides Value)
{
    if (Value == GetBorderSides()) return;
    TTmCustomPanel::SetBorderSides(Value);
    LayoutPanes();
}

void TTmSplitter::SetBorderWidth(int Value)
{
    if (Value == GetBorderWidth()) return;
    TTmCustomPanel::SetBorderWidth(Value);
    LayoutPanes();
}

void TTmSplitter::SetTransparent(bool Value)
{
    // Transparency is passed on to both panes.
    TTmCustomPanel::SetTransparent(Value);
    if (pane1_) pane1_->SetTransparent(Value);
    if (pane2_) pane2_->SetTransparent(Value);
}

// The hot spot sits at the bar's centre, spanning hotSpotSizePercent_ of the bar's length and its
// full thickness. For a horizontal bar (orVertical) 0..300 wide at 20%, half is 30 and the spot
// runs 120..180.
void TTmSplitter::CalcHotSpotRect()
{
    if (orientation_ == orVertical) {
        const int barWidth = barRect_.right - barRect_.left;
        const int x = barRect_.left + barWidth / 2;
        const int half = Scale(hotSpotSizePercent_, barWidth) / 2;
        hotSpotRect_ = RECT{x - half, barRect_.top, x + half, barRect_.bottom};
    } else {
        const int barHeight = barRect_.bottom - barRect_.top;
        const int y = barRect_.top + barHeight / 2;
        const int half = Scale(hotSpotSizePercent_, barHeight) / 2;
        hotSpotRect_ = RECT{barRect_.left, y - half, barRect_.right, y + half};
    }
}

void TTmSplitter::LayoutPanes()
{
    // No layout while loading or before both panes exist.
    if (Loading() || !pane1_ || !pane2_) return;
    const RECT c = LayoutClientRect();
    const int w = c.right - c.left;
    const int h = c.bottom - c.top;
    // A lone visible pane fills the client area, a hidden pane gets zero size, and with both
    // visible the bar of splitterWidth_ sits at position_. A hidden pane leaves barRect_ empty, so
    // nothing is painted or hit there.
    const bool v1 = pane1_->GetVisible();
    const bool v2 = pane2_->GetVisible();
    const int sw = splitterWidth_;

    if (orientation_ == orVertical) {
        if (v1 && !v2)
            pane1_->SetBounds(c.left, c.top, w, h);
        else if (v1)
            pane1_->SetBounds(c.left, c.top, w, position_);
        else
            pane1_->SetBounds(c.left, c.top, w, 0);
        // For example h 300, position 100 and width 6 put the bar at 100..106 and pane2_ at 106
        // with height 194.
        if (v1 && v2)
            barRect_ = RECT{c.left, c.top + position_, c.left + w, c.top + position_ + sw};
        else
            barRect_ = RECT{c.left, c.top, c.left, c.top};
        CalcHotSpotRect();
        if (v2 && !v1)
            pane2_->SetBounds(c.left, c.top, w, h);
        else if (v2)
            pane2_->SetBounds(c.left, c.top + position_ + sw, w, h - position_ - sw);
        else
            pane2_->SetBounds(c.left, c.bottom, w, 0);
    } else {
        if (v1 && !v2)
            pane1_->SetBounds(c.left, c.top, w, h);
        else if (v1)
            pane1_->SetBounds(c.left, c.top, position_, h);
        else
            pane1_->SetBounds(c.left, c.top, 0, h);
        if (v1 && v2)
            barRect_ = RECT{c.left + position_, c.top, c.left + position_ + sw, c.top + h};
        else
            barRect_ = RECT{c.left, c.top, c.left, c.top};
        CalcHotSpotRect();
        if (v2 && !v1)
            pane2_->SetBounds(c.left, c.top, w, h);
        else if (v2)
            pane2_->SetBounds(c.left + position_ + sw, c.top, w - position_ - sw, h);
        else
            pane2_->SetBounds(c.right, c.top, 0, h);
    }

    // Splitters nested directly in a pane follow at once.
    for (TTmSplitterPane* pane : {pane1_, pane2_}) {
        // Splitters placed directly in a pane relay out after it is resized.
        for (int i = 0; i < pane->GetControlCount(); ++i)
            if (auto* nested = dynamic_cast<TTmSplitter*>(pane->GetControl(i))) nested->LayoutPanes();
    }
    // With live dragging the panes paint now, so they keep up with the bar.
    if (realTimeDrag_) {
        pane1_->Update();
        pane2_->Update();
    }
    DrawSplitterBar();
}

void TTmSplitter::ChangeScale(int M, int D)
{
    // MulDiv scales with rounding; 96 to 144 turns position 100 into 150.
    auto scale = [M, D](int Value) { return ::MulDiv(Value, M, D); };
    marginMin_ = scale(marginMin_);
    marginMax_ = scale(marginMax_);
    // In percent mode positions are rederived from the percent, so only pixel positions are scaled
    // here.
    if (!usePercent_) {
        position_ = scale(position_);
        storedFixedPosition_ = scale(storedFixedPosition_);
        fixedOffset_ = scale(fixedOffset_);
    }
    // The bar is kept at least 1 pixel thick.
    SetSplitterWidth(static_cast<uint16_t>(std::max(1, scale(splitterWidth_))));
    TTmCustomPanel::ChangeScale(M, D);
    LayoutPanes();
}

void TTmSplitter::Resize()
{
    // During streaming out, destruction, or before panes exist, only the base resize runs.
    if ((GetComponentState() & (csWriting | csDestroying)) || !pane1_ || !pane2_) {
        TTmCustomPanel::Resize();
        return;
    }
    // resizing_ lets SetPosition relay out even at an unchanged position.
    resizing_ = true;
    try {
        const int size = AlongSize();
        const bool open = !hotSpotClosed_;
        if (fixedPane_ == fpUpperLeft) {
            if (usePercent_) {
                const int d = PercentBase();
                ApplyPercentMargins();
                // A closed hot spot stays closed across resizes: the bar is put at 0 or at the far
                // end.
                if (open)
                    SetPosition(Scale(percent_, d));
                else if (hotSpotClosedToMin_)
                    SetPosition(0);
                else
                    SetPosition(d);
            } else {
                // INT_MAX is cut to the far limit by ConstrainPosition.
                if (open)
                    SetPosition(position_);
                else if (hotSpotClosedToMin_)
                    SetPosition(0);
                else
                    SetPosition(INT_MAX);
                // The user's position comes back when the splitter grows again.
                if (open && position_ < storedFixedPosition_) SetPosition(storedFixedPosition_);
            }
        } else {
            // The bar keeps fixedOffset_ from the far edge; growing from 400 to 500 with offset
            // 100 moves it to 400.
            SetPosition(size - fixedOffset_);
            // The lower/right pane gets back the size the user gave it once
            // there is room again.
            if (open) {
                if (size - position_ < storedFixedPosition_) SetPosition(size - storedFixedPosition_);
            } else {
                // While closed only the reopen position is updated to match the new size.
                hotSpotPosition_ = size - storedFixedPosition_;
            }
        }
    } catch (...) {
        // resizing_ is cleared on exceptions too.
        resizing_ = false;
        throw;
    }
    resizing_ = false;
    TTmCustomPanel::Resize();
}

// ---------------------------------------------------------------- dragging

POINT TTmSplitter::CursorClientPos()
{
    POINT p{};
    GetCursorClientPos(p);
    return p;
}

void TTmSplitter::BeginDragDC()
{
    if (dragDC_) return;
    HWND self = GetHandle();
    // From Windows 7 on, the outline is drawn through the parent's DC with sibling clipping and
    // window-update locking. Otherwise it uses a default-built TWindowDC with no window, and
    // outlines stay in screen coordinates.
    if (TmIsWindowsAtLeast(7)) {
        dragDCWindow_ = ::GetParent(self);
        dragDC_ = std::make_unique<classlib::TWindowDC>(dragDCWindow_, nullptr,
                                                        DCX_CACHE | DCX_CLIPSIBLINGS | DCX_LOCKWINDOWUPDATE);
    } else {
        dragDCWindow_ = nullptr;
        dragDC_ = std::make_unique<classlib::TWindowDC>();
    }
    // Without a DC no outline is drawn; InvertSplitterBar checks dragDC_.
    if (!dragDC_->Get()) {
        dragDC_.reset();
        return;
    }
    // Live dragging moves the real bar and needs no XOR brush.
    if (realTimeDrag_) return;
    if (!dragBrush_) {
        dragBrush_ = std::make_unique<TBrush>();
        // A black and white pattern brush; PATINVERT XORs it, so drawing the same spot twice
        // restores the pixels.
        dragBrush_->SetBitmap(AllocPatternBitmap(clBlack, clWhite));
    }
    dragBrushSelection_ = std::make_unique<classlib::TSelectObjectScope>(dragDC_->Get(), dragBrush_->GetHandle());
}

void TTmSplitter::EndDragDC()
{
    dragBrushSelection_.reset();  // before the DC goes back
    dragDC_.reset();
    dragDCWindow_ = nullptr;
    // The brush is freed after each drag and rebuilt on the next.
    dragBrush_.reset();
}

// Draws a bar-sized inverted rectangle at Pos, offset by the border inset; a second call at the
// same Pos erases it.
void TTmSplitter::InvertSplitterBar(int Pos)
{
    if (realTimeDrag_ || !dragDC_ || !HandleAllocated()) return;
    const int i = GetBorderInset();
    POINT p{i, i};
    if (orientation_ == orHorizontal)
        p.x += Pos;
    else
        p.y += Pos;
    ::ClientToScreen(GetHandle(), &p);
    if (dragDCWindow_) ::ScreenToClient(dragDCWindow_, &p);
    ::PatBlt(dragDC_->Get(), p.x, p.y, barRect_.right - barRect_.left, barRect_.bottom - barRect_.top, PATINVERT);
}

void TTmSplitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    const POINT pt{X, Y};
    const bool onHotSpot = hotSpotVisible_ && ::PtInRect(&hotSpotRect_, pt);
    // A left click on the bar starts a drag; a locked bar still lets the hot spot be pressed.
    if (Button == mbLeft && ::PtInRect(&barRect_, pt) && (!lockBar_ || onHotSpot)) {
        // Focus lets KeyDown see Esc during a drag.
        if (!realTimeDrag_ && !(GetComponentState() & csDesigning) && CanFocus()) SetFocus();
        ::SetCapture(GetHandle());
        dragging_ = true;
        hotSpotPressed_ = onHotSpot;
        // The press point relative to half the length; MouseMove subtracts it again, so the bar
        // moves by the mouse's travel. A press at X 210 on 400 wide gives 10, and X 250 later
        // gives start + 40.
        dragOffset_ = (orientation_ == orHorizontal ? X : Y) - AlongSize() / 2;
        BeginDragDC();
        dragStartPos_ = position_;
        dragCurrentPos_ = position_;
        // The first outline is drawn at the current position.
        InvertSplitterBar(position_);
    }
    TTmCustomPanel::MouseDown(Button, Shift, X, Y);
}

void TTmSplitter::MouseMove(TShiftState Shift, int X, int Y)
{
    // A pressed hot spot on a locked bar never drags.
    if (dragging_ && !(hotSpotPressed_ && lockBar_)) {
        int p = (orientation_ == orHorizontal ? X : Y) + dragStartPos_ - AlongSize() / 2 - dragOffset_;
        ConstrainPosition(p);
        // Unchanged or vetoed positions change nothing; otherwise the old outline is erased and
        // the new one drawn.
        if (CanChange(p) && p != dragCurrentPos_) {
            // Moving the bar reopens a closed hot spot.
            hotSpotClosed_ = hotSpotClosedToMin_ = hotSpotClosedToMax_ = hotSpotPressed_ = false;
            InvertSplitterBar(dragCurrentPos_);
            InvertSplitterBar(p);
            if (realTimeDrag_) {
                SetPosition(p);
                StoreFixedPosition(position_);
            }
            dragCurrentPos_ = p;
        }
    }
    TTmCustomPanel::MouseMove(Shift, X, Y);
}

void TTmSplitter::EndDrag()
{
    dragging_ = false;
    // Capture is released only if this window holds it.
    if (::GetCapture() == (HandleAllocated() ? GetHandle() : nullptr)) ::ReleaseCapture();
}

void TTmSplitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // Also runs when the hot spot was pressed, whatever the button.
    if ((Button == mbLeft && dragging_) || hotSpotPressed_) {
        const bool pressed = hotSpotPressed_;
        hotSpotPressed_ = false;
        EndDrag();
        // A non-live drag erases its outline and applies the final position once, here.
        if (!realTimeDrag_) {
            InvertSplitterBar(dragCurrentPos_);
            SetPosition(dragCurrentPos_);
            StoreFixedPosition(dragCurrentPos_);
        }
        const POINT pt{X, Y};
        // The hot spot toggles only when released over it.
        if (pressed && ::PtInRect(&hotSpotRect_, pt)) {
            hotSpotClosed_ = !hotSpotClosed_;
            if (!hotSpotClosed_) {
                hotSpotClosedToMin_ = hotSpotClosedToMax_ = false;
                // Reopening restores the position saved when it closed.
                SetPosition(hotSpotPosition_);
                StoreFixedPosition(position_);
            } else {
                hotSpotPosition_ = position_;
                bool firstHalf;
                // A horizontal bar (orVertical) compares X and a vertical bar compares Y with the
                // hot spot's midpoint; with hsdBoth the first half closes toward the minimum.
                if (orientation_ == orVertical)
                    firstHalf = X < (hotSpotRect_.left + hotSpotRect_.right) / 2;
                else
                    firstHalf = Y < (hotSpotRect_.top + hotSpotRect_.bottom) / 2;
                if (hotSpotDirection_ == hsdMin || (hotSpotDirection_ == hsdBoth && firstHalf)) {
                    hotSpotClosedToMin_ = true;
                    SetPosition(0);
                } else {
                    hotSpotClosedToMax_ = true;
                    SetPosition(INT_MAX);
                }
            }
            HotSpotClick();
        }
        EndDragDC();
        // The next bar paint uses the cursor position for the highlight.
        paintWithMouse_ = true;
        DrawSplitterBar();
    }
    TTmCustomPanel::MouseUp(Button, Shift, X, Y);
}

void TTmSplitter::KeyDown(WORD& Key, TShiftState Shift)
{
    // Esc erases the outline and keeps the position in force; after a live drag the bar stays
    // where it was dragged. Key is zeroed so the key goes no further.
    if (dragging_ && Key == VK_ESCAPE) {
        hotSpotPressed_ = false;
        EndDrag();
        if (!realTimeDrag_) {
            InvertSplitterBar(dragCurrentPos_);
            StoreFixedPosition(position_);
        }
        EndDragDC();
        Key = 0;
        return;
    }
    TTmCustomPanel::KeyDown(Key, Shift);
}

void TTmSplitter::MouseLeave()
{
    TTmCustomPanel::MouseLeave();
    UpdateHotSpotHighlight();
}

void TTmSplitter::WndProc(TMessage& Message)
{
    // Only for the splitter's own client area; over the unlocked bar the cursor comes from
    // cursors_.
    if (Message.Msg == WM_SETCURSOR && HandleAllocated() && reinterpret_cast<HWND>(Message.WParam) == GetHandle() &&
        LOWORD(Message.LParam) == HTCLIENT) {
        UpdateHotSpotHighlight();
        const POINT p = CursorClientPos();
        if (::PtInRect(&barRect_, p) && !lockBar_) {
            const bool onHotSpot = hotSpotVisible_ && ::PtInRect(&hotSpotRect_, p);
            // For example a stacked splitter with the cursor on the hot spot uses slot 3.
            const size_t slot = (orientation_ == orVertical ? 2 : 0) + (onHotSpot ? 1 : 0);
            ::SetCursor(cursors_[slot]);
            // A result of 1 tells Windows the cursor is already set.
            Message.Result = 1;
            return;
        }
    }
    if (Message.Msg == WM_SHOWWINDOW) {
        TTmCustomPanel::WndProc(Message);
        // Both panes are redrawn after the splitter is shown or hidden, unless it is being
        // destroyed.
        if (!(GetComponentState() & csDestroying) && pane1_ && pane2_) {
            pane2_->Invalidate();
            pane1_->Invalidate();
        }
        return;
    }
    // Losing the mouse to another window ends a drag like Esc does.
    if (Message.Msg == WM_CANCELMODE && dragging_) {
        WORD key = VK_ESCAPE;
        KeyDown(key, 0);
    }
    TTmCustomPanel::WndProc(Message);
}

// ---------------------------------------------------------------- painting

void TTmSplitter::UpdateHotSpotHighlight()
{
    // hotSpotOutside_ records whether the cursor was last outside. Redraws happen only on
    // crossing, except hsdBoth, which redraws on every move inside because its highlighted half
    // follows the cursor.
    if (!hotSpotVisible_ || !HandleAllocated()) return;
    const POINT p = CursorClientPos();
    if (::PtInRect(&hotSpotRect_, p)) {
        if (hotSpotOutside_ || hotSpotDirection_ == hsdBoth) DrawHotSpot(true, p);
        hotSpotOutside_ = false;
    } else if (!hotSpotOutside_) {
        DrawHotSpot(false, POINT{0, 0});
        hotSpotOutside_ = true;
    }
}

void TTmSplitter::Paint()
{
    // While inPaint_ is set, DrawSplitterBar and DrawHotSpot draw on the control's canvas instead
    // of opening a window DC. It is cleared on exceptions too.
    inPaint_ = true;
    try {
        TTmCustomPanel::Paint();
        PaintBar(GetCanvas());
    } catch (...) {
        inPaint_ = false;
        throw;
    }
    inPaint_ = false;
}

void TTmSplitter::DrawSplitterBar()
{
    if (inPaint_) {
        PaintBar(GetCanvas());
        return;
    }
    // Nothing to draw on without a visible window; the next Paint draws the bar.
    if (!HandleAllocated() || !::IsWindowVisible(GetHandle())) return;
    TWindowDC dc(GetHandle());
    TCanvas canvas;
    TCanvasDCScope scope(&canvas, dc.Get());
    PaintBar(&canvas);
}

void TTmSplitter::DrawHotSpot(bool Highlight, POINT MousePos)
{
    if (inPaint_) {
        PaintHotSpot(GetCanvas(), Highlight, MousePos);
        return;
    }
    if (!HandleAllocated() || !::IsWindowVisible(GetHandle())) return;
    TWindowDC dc(GetHandle());
    TCanvas canvas;
    TCanvasDCScope scope(&canvas, dc.Get());
    PaintHotSpot(&canvas, Highlight, MousePos);
}

void TTmSplitter::PaintBar(TCanvas* Canvas)
{
    // An empty bar, as when a pane is hidden, draws nothing.
    if (::IsRectEmpty(&barRect_)) return;
    // Two 3-pixel frame strips meet at the bar's centre; a bar from 100 to 106 gives strips
    // 100..103 and 103..106.
    if (splitterStyle_ == ssGroove || splitterStyle_ == ssBump) {
        Canvas->GetBrush()->SetStyle(bsSolid);
        Canvas->GetBrush()->SetColor(GetColor());
        Canvas->FillRect(barRect_);
        const TFrameStyle style = splitterStyle_ == ssGroove ? fsStatus : fsPopup;
        RECT interior;
        if (orientation_ == orVertical) {
            const int middle = (barRect_.top + barRect_.bottom) / 2;
            TmPaintFrameStyle(Canvas, RECT{barRect_.left, middle - 3, barRect_.right, middle}, style, interior);
            TmPaintFrameStyle(Canvas, RECT{barRect_.left, middle, barRect_.right, middle + 3}, style, interior);
        } else {
            const int middle = (barRect_.left + barRect_.right) / 2;
            TmPaintFrameStyle(Canvas, RECT{middle - 3, barRect_.top, middle, barRect_.bottom}, style, interior);
            TmPaintFrameStyle(Canvas, RECT{middle, barRect_.top, middle + 3, barRect_.bottom}, style, interior);
        }
    } else if (splitterStyle_ == ssGroupBar && GetVisualStyle() != vsClassic) {
        TmPaintBarBackground(Canvas, barRect_, GetVisualStyle(), GetGradientColorStart(), GetGradientColorStop(),
                             gradientPath_ == gpBottomToTop, GetGradientColorStyle());
    } else if (!GetFullRepaint()) {
        Canvas->GetBrush()->SetStyle(bsSolid);
        Canvas->GetBrush()->SetColor(GetColor());
        Canvas->FillRect(barRect_);
    }
    if (hotSpotVisible_) {
        // A one-shot flag: only the first paint after a mouse release checks the cursor.
        if (paintWithMouse_) {
            paintWithMouse_ = false;
            const POINT p = CursorClientPos();
            PaintHotSpot(Canvas, ::PtInRect(&hotSpotRect_, p) != 0, p);
        } else {
            PaintHotSpot(Canvas, false, POINT{0, 0});
        }
    }
}

void TTmSplitter::PaintHotSpot(TCanvas* Canvas, bool Highlight, POINT MousePos)
{
    const RECT r = hotSpotRect_;
    // Hot spots under 2 pixels either way draw nothing.
    if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
    const bool vertical = orientation_ == orVertical;  // a horizontal bar
    const bool both = hotSpotDirection_ == hsdBoth;
    TBrush* brush = Canvas->GetBrush();
    brush->SetStyle(bsSolid);

    brush->SetColor(hotSpotFrameColor_);
    Canvas->FrameRect(r);
    RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    const int centre = vertical ? (r.left + r.right) / 2 : (r.top + r.bottom) / 2;
    // A single direction fills the whole inner area, highlighted or not. hsdBoth highlights the
    // cursor's half while open or all of it when closed, and draws a divider while open.
    if (!both) {
        brush->SetColor(Highlight ? hotSpotHighlight_ : hotSpotColor_);
        Canvas->FillRect(inner);
    } else {
        brush->SetColor(hotSpotColor_);
        Canvas->FillRect(inner);
        if (Highlight) {
            RECT half = inner;
            if (!hotSpotClosed_) {
                const bool first = vertical ? MousePos.x < centre : MousePos.y < centre;
                if (vertical) {
                    if (first) half.right = centre; else half.left = centre;
                } else {
                    if (first) half.bottom = centre; else half.top = centre;
                }
            }
            brush->SetColor(hotSpotHighlight_);
            Canvas->FillRect(half);
        }
        if (!hotSpotClosed_) {
            Canvas->GetPen()->SetColor(hotSpotFrameColor_);
            if (vertical) {
                Canvas->MoveTo(centre, inner.top);
                Canvas->LineTo(centre, inner.bottom);
            } else {
                Canvas->MoveTo(inner.left, centre);
                Canvas->LineTo(inner.right, centre);
            }
        }
    }

    // Arrows: "towards the minimum" points up (left), "towards the maximum"
    // down (right); the first is 8 pixels in from the start, the second 8
    // pixels in from the end.
    bool firstToMin, secondToMin;
    // hsdMin arrows point toward the minimum while open and the maximum when closed, hsdMax the
    // reverse. hsdBoth when open points first to the minimum and second to the maximum; when
    // closed, both point away from the side it closed to.
    switch (hotSpotDirection_) {
    case hsdMin: firstToMin = secondToMin = !hotSpotClosed_; break;
    case hsdMax: firstToMin = secondToMin = hotSpotClosed_; break;
    default:
        if (!hotSpotClosed_) {
            firstToMin = true;
            secondToMin = false;
        } else {
            firstToMin = secondToMin = hotSpotClosedToMax_;
        }
        break;
    }
    Canvas->GetPen()->SetColor(hotSpotDotColor_);
    brush->SetColor(hotSpotDotColor_);
    const int across = vertical ? (r.top + r.bottom) / 2 : (r.left + r.right) / 2;
    auto arrow = [&](int along, bool toMin) {
        // A triangle 5 pixels wide and 3 deep; along is its first column.
        const int tip = toMin ? across - 1 : across + 1;
        const int base = toMin ? across + 1 : across - 1;
        POINT pts[3];
        if (vertical) {
            pts[0] = POINT{along, base};
            pts[1] = POINT{along + 4, base};
            pts[2] = POINT{along + 2, tip};
        } else {
            pts[0] = POINT{base, along};
            pts[1] = POINT{base, along + 4};
            pts[2] = POINT{tip, along + 2};
        }
        Canvas->Polygon(pts, 3);
    };
    const int start = vertical ? r.left : r.top;
    const int end = vertical ? r.right : r.bottom;
    arrow(start + 8, firstToMin);
    // Starts 13 pixels before the end, so the 5-pixel arrow ends 8 pixels in.
    arrow(end - 8 - 5, secondToMin);

    // Dots along the centre line.
    const int length = end - start;
    // Dots every 3 pixels from 15 in; length 60 gives (60 - 32) / 3 + 1 = 10 dots, at offsets 15
    // to 42.
    const int count = length >= 32 ? (length - 32) / 3 + 1 : 0;
    for (int k = 0; k < count; ++k) {
        const int along = start + 15 + 3 * k;
        // While an hsdBoth spot is open the dots leave a gap around its divider.
        if (both && !hotSpotClosed_ && along >= centre - 3 && along <= centre + 3) continue;
        if (vertical)
            Canvas->SetPixel(along, across, hotSpotDotColor_);
        else
            Canvas->SetPixel(across, along, hotSpotDotColor_);
    }
}

// ---------------------------------------------------------------- streaming

std::vector<std::wstring> TTmSplitter::GetPaneControlNames(int Index) const
{
    const TTmSplitterPane* pane = Index == 1 ? pane1_ : Index == 2 ? pane2_ : nullptr;
    // Only 1 and 2 are valid indexes.
    if (!pane) throw EInvalidArgument(L"Range check error");
    std::vector<std::wstring> names;
    for (int i = 0; i < pane->GetControlCount(); ++i) names.push_back(pane->GetControl(i)->GetName());
    return names;
}

void TTmSplitter::ReadPaneControlNames(int Index, const std::vector<std::wstring>& Names)
{
    if (Index != 1 && Index != 2) throw EInvalidArgument(L"Range check error");
    auto& list = Index == 1 ? pane1Names_ : pane2Names_;
    // The stored list is replaced, not appended to.
    list.clear();
    list = Names;
}

const std::vector<std::wstring>& TTmSplitter::GetPaneNameList(int Index) const
{
    if (Index != 1 && Index != 2) throw EInvalidArgument(L"Range check error");
    return Index == 1 ? pane1Names_ : pane2Names_;
}

void TTmSplitter::Loaded()
{
    // The counter rises for the whole Loaded step and falls again on exceptions too.
    ++g_loadingSplitters;
    try {
        TTmCustomPanel::Loaded();
        // The streamed position becomes the remembered fixed size.
        StoreFixedPosition(position_);
        LayoutPanes();
        if (TComponent* owner = GetOwner()) {
            // Names streamed for each pane are looked up among the owner's components and moved
            // into that pane.
            for (int index = 1; index <= 2; ++index) {
                TTmSplitterPane* pane = index == 1 ? pane1_ : pane2_;
                for (const std::wstring& name : GetPaneNameList(index)) {
                    // A name no component carries (a control removed from
                    // the form) is skipped.
                    auto* control = dynamic_cast<TControl*>(owner->FindComponent(name));
                    if (!control) continue;
                    // A control that holds the pane cannot go into it.
                    auto* holder = dynamic_cast<TWinControl*>(control);
                    if (control == pane || (holder && holder->ContainsControl(pane))) continue;
                    control->SetParent(pane);
                }
            }
        }
    } catch (...) {
        --g_loadingSplitters;
        throw;
    }
    --g_loadingSplitters;
}

}  // namespace themed
