/*
 * Implements the control tree: TControl objects that have no window and are drawn and fed mouse
 * input by their windowed parent, TWinControl objects that own a window served by one shared
 * window procedure, and the canvases both draw with. The system's messages enter at
 * SharedWindowProc, which ties a window to its object through GWLP_USERDATA and passes them to
 * WndProc. WndProc then gives each message in turn to the drag engine, the dock manager, mouse
 * tracking and routing to graphic children, and finally Dispatch and the per-message handlers.
 * Bounds changes run through SetBounds, BoundsChanged and AlignControls, which places aligned
 * children and then anchored ones. Nearly every step that can run user code first copies the
 * shared alive_ flag and checks it afterwards, because a handler may delete the control it was
 * called on.
 */
#include "classlib/Controls.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "classlib/Docking.h"
#include "classlib/Forms.h"
#include "classlib/Hints.h"
#include "classlib/Menus.h"
#include "classlib/SysUtils.h"

namespace classlib {

namespace {

// The control whose window CreateWindowExW is making on this thread; the
// shared window procedure binds it to the window at the first message
// (which, for some windows, comes before WM_NCCREATE).
thread_local TWinControl* creatingControl = nullptr;

// Wheel messages are excluded because they carry screen coordinates, not client ones. So they skip
// the client-point routing to graphic children and the hint tracking, and reach WMMouseWheel
// through Dispatch.
bool IsMouseMessage(UINT msg)
{
    return msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL && msg != WM_MOUSEHWHEEL;
}

// GET_X_LPARAM and GET_Y_LPARAM sign-extend each 16-bit half. A captured pointer left of or above
// the window therefore gives negative coordinates, not values near 65535.
POINT MessagePoint(const TMessage& m) { return POINT{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)}; }

// The keys whose dialog handling a control may keep for itself
// (CM_WANTSPECIALKEY).
bool IsSpecialKey(WORD Key)
{
    // WMKey asks CM_WANTSPECIALKEY only for these keys, and only on a key press. Every other key
    // always goes through the preview and dialog handling.
    switch (Key) {
    case VK_TAB:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_RETURN:
    case VK_EXECUTE:
    case VK_ESCAPE:
    case VK_CANCEL: return true;
    default: return false;
    }
}

// The inverse of MessagePoint. Each coordinate is cut to 16 bits through int16 so that negatives
// survive: x = -5 becomes 0xFFFB, which GET_X_LPARAM reads back as -5. Values outside
// -32768..32767 wrap.
LPARAM PointToLParam(POINT p)
{
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(p.x))) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(p.y))) << 16));
}

// Used in error texts: the component name, or the class name when the control has none.
std::wstring ControlDescription(const TControl* c)
{
    return c->GetName().empty() ? c->ClassName() : c->GetName();
}

// Uses a DC on a canvas for a paint and lets go of it on every way out.
class TCanvasPaintScope {
public:
    // Locks the canvas before it takes the DC. The destructor lets go of the DC before unlocking,
    // so while unlocked the canvas never holds a DC that belongs to a finished paint.
    TCanvasPaintScope(TControlCanvas* canvas, HDC dc) : canvas_(canvas)
    {
        canvas_->Lock();
        canvas_->SetPaintDC(dc);
    }
    ~TCanvasPaintScope()
    {
        canvas_->FreeHandle();
        canvas_->Unlock();
    }
    TCanvasPaintScope(const TCanvasPaintScope&) = delete;
    TCanvasPaintScope& operator=(const TCanvasPaintScope&) = delete;

private:
    TControlCanvas* canvas_;
};

// A function-local static, so the map exists before the first registration whatever the order of
// static initialisation.
std::map<TCursor, HCURSOR>& RegisteredCursors()
{
    static std::map<TCursor, HCURSOR> cursors;
    return cursors;
}

// Set by SetOverrideCursor. Any value other than crDefault beats every control's own cursor in
// WMSetCursor.
TCursor overrideCursor = crDefault;
TWindowExceptionHook windowExceptionHook = nullptr;

// crDrag maps to the plain arrow. Values not listed give nullptr, for which GetCursorHandle falls
// back to the arrow.
LPCWSTR SystemCursorName(TCursor c)
{
    switch (c) {
    case crArrow: return IDC_ARROW;
    case crCross: return IDC_CROSS;
    case crIBeam: return IDC_IBEAM;
    case crSizeNESW: return IDC_SIZENESW;
    case crSizeNS: return IDC_SIZENS;
    case crSizeNWSE: return IDC_SIZENWSE;
    case crSizeWE: return IDC_SIZEWE;
    case crUpArrow: return IDC_UPARROW;
    case crHourGlass: return IDC_WAIT;
    case crDrag: return IDC_ARROW;
    case crNoDrop: return IDC_NO;
    case crNo: return IDC_NO;
    case crAppStart: return IDC_APPSTARTING;
    case crHelp: return IDC_HELP;
    case crHandPoint: return IDC_HAND;
    case crSizeAll: return IDC_SIZEALL;
    default: return nullptr;
    }
}

}  // namespace

// Lookup order: crNone gives no cursor (SetCursor with null hides the pointer), then a registered
// handle (so a registration can replace a system cursor), then the system cursor of the value,
// then the arrow. Cursors loaded from the system are shared and are never freed here.
HCURSOR GetCursorHandle(TCursor Cursor)
{
    if (Cursor == crNone) return nullptr;
    auto& reg = RegisteredCursors();
    auto it = reg.find(Cursor);
    if (it != reg.end()) return it->second;
    if (LPCWSTR name = SystemCursorName(Cursor)) return ::LoadCursorW(nullptr, name);
    return ::LoadCursorW(nullptr, IDC_ARROW);
}

// Registering a null handle removes the entry, so the value maps to its system cursor again.
void SetCursorHandle(TCursor Cursor, HCURSOR Handle)
{
    if (Handle)
        RegisteredCursors()[Cursor] = Handle;
    else
        RegisteredCursors().erase(Cursor);
}

TCursor GetOverrideCursor() { return overrideCursor; }

void SetOverrideCursor(TCursor Cursor) { overrideCursor = Cursor; }

void SetWindowExceptionHook(TWindowExceptionHook Hook) { windowExceptionHook = Hook; }

TWindowExceptionHook GetWindowExceptionHook() { return windowExceptionHook; }

// A negative GetKeyState means the key is down, as of the message being handled on this thread. A
// TTypedModifiersScope alive at that moment therefore decides the modifiers seen here.
TShiftState KeyboardStateToShiftState()
{
    TShiftState s = 0;
    if (::GetKeyState(VK_SHIFT) < 0) s |= ssShift;
    if (::GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
    if (::GetKeyState(VK_MENU) < 0) s |= ssAlt;
    if (::GetKeyState(VK_LBUTTON) < 0) s |= ssLeft;
    if (::GetKeyState(VK_RBUTTON) < 0) s |= ssRight;
    if (::GetKeyState(VK_MBUTTON) < 0) s |= ssMiddle;
    return s;
}

// The MK_ flags of a mouse message have no Alt bit, so Alt is read from the thread's key state
// instead.
TShiftState MouseKeysToShiftState(WPARAM Keys)
{
    TShiftState s = 0;
    if (Keys & MK_SHIFT) s |= ssShift;
    if (Keys & MK_CONTROL) s |= ssCtrl;
    if (Keys & MK_LBUTTON) s |= ssLeft;
    if (Keys & MK_RBUTTON) s |= ssRight;
    if (Keys & MK_MBUTTON) s |= ssMiddle;
    if (::GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

// ================================================================ TControl

TControl::TControl(TComponent* AOwner)
    : TComponent(AOwner), font_(std::make_unique<TFont>()), alive_(std::make_shared<bool>(true))
{
    // Every change to the font repaints the control through FontChanged.
    font_->OnChange = TNotifyEvent(this, &TControl::FontChanged);
}

namespace {
// The screen point of the last button press a control received; a drag
// begun from the press measures its threshold from there.
POINT lastPressScreen{};
}  // namespace

// Updated by MouseButtonDown on every press, whatever the button.
POINT LastPressScreenPoint() { return lastPressScreen; }

// The system controls' notifications handed back to them (StdCtrls.cpp).
bool ReflectNotification(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result);

// The drag engine's hooks (Docking.cpp).
bool DragEngineMessage(TWinControl* Control, TMessage& Message);
void DragEngineControlGone(TControl* Control);

// The alive flag is cleared first, so callers further up the stack stop touching the object. The
// floating host is detached from the member before deletion, so its own teardown finds no host to
// delete again.
TControl::~TControl()
{
    *alive_ = false;
    Destroying();
    LeaveDockSite();
    if (parent_) parent_->RemoveControl(this);
    // The floating host goes with its client.
    TWinControl* host = floatHost_;
    floatHost_ = nullptr;
    delete host;
}

// The drag engine forgets the control before the site's lists do. hostDockSite_ is cleared before
// the manager is told, so nothing reached from there sees the old site.
void TControl::LeaveDockSite()
{
    DragEngineControlGone(this);
    if (TWinControl* site = hostDockSite_) {
        hostDockSite_ = nullptr;
        auto& list = site->dockClients_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        if (site->dockManager_) site->dockManager_->RemoveControl(this);
    }
}

// The loop walks up from the new parent. Reaching this control means the move would create a
// cycle, and it raises before anything changes. After the move the control takes the parent's hint
// setting (when it follows the parent) and its colour.
void TControl::SetParent(TWinControl* Value)
{
    if (Value == parent_) return;
    for (TControl* p = Value; p; p = p->parent_)
        if (p == this) throw EInvalidOperation(L"A control cannot have itself or a child as its parent");
    if (parent_) parent_->RemoveControl(this);
    if (Value) Value->InsertControl(this);
    if (Value && parentShowHint_) ApplyShowHint(Value->showHint_);
    if (Value) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

// Bounds set by ApplyAnchors itself (anchoring_) must not become the new reference, or the
// distances would drift with every alignment.
void TControl::UpdateBoundsFields(int ALeft, int ATop, int AWidth, int AHeight)
{
    left_ = ALeft;
    top_ = ATop;
    width_ = AWidth;
    height_ = AHeight;
    // Bounds set from outside are the new reference of the anchors.
    if (!anchoring_ && anchors_ != kDefaultAnchors) UpdateAnchorRules();
}

// Bits other than the four sides are dropped. The reference distances are taken again at once from
// the current bounds.
void TControl::SetAnchors(TAnchors Value)
{
    anchors_ = Value & (akLeft | akTop | akRight | akBottom);
    UpdateAnchorRules();
}

// anchorParent_ of -1 marks that no reference exists yet. Example: parent client 400x300, control
// at (10, 20) sized 100x50: distances left 10, top 20, right 400-110 = 290, bottom 300-70 = 230.
void TControl::UpdateAnchorRules()
{
    anchorParent_ = SIZE{-1, -1};
    if (!parent_) return;
    const RECT pc = parent_->GetClientRect();
    const int w = pc.right - pc.left, h = pc.bottom - pc.top;
    // A parent without a size yet: the distances are taken at its first
    // alignment with a size.
    if (w <= 0 && h <= 0) return;
    anchorParent_ = SIZE{w, h};
    anchorDist_ = RECT{left_, top_, w - (left_ + width_), h - (top_ + height_)};
}

// Example with the distances left 10 and right 290 taken in a parent 400 wide, which is now 500
// wide. With both sides anchored the control sits at 10 and its width becomes 500-10-290 = 200.
// With only the right side it keeps width 100 at 500-290-100 = 110. With neither, centre2 =
// 2*10+100 = 120, 120*500/400 = 150, (150-100)/2 = 25, which keeps the centre at 15% of the width.
void TControl::ApplyAnchors(int ParentWidth, int ParentHeight)
{
    if (align_ != alNone || anchors_ == kDefaultAnchors) return;
    // No reference taken yet (a parent that had no size): this pass only records the distances and
    // moves nothing.
    if (anchorParent_.cx < 0) {
        UpdateAnchorRules();
        return;
    }
    // One axis: the start and length from the distances (Near, Far) taken
    // in a parent of length Was, for a parent of length Now.
    auto place = [](bool NearSide, bool FarSide, int Near, int Far, int Length, int Was, int Now, int& Start,
                    int& NewLength) {
        NewLength = Length;
        if (NearSide && FarSide) {
            Start = Near;
            NewLength = std::max(0, Now - Near - Far);
        } else if (FarSide) {
            Start = Now - Far - Length;
        } else if (NearSide) {
            Start = Near;
        } else if (Was > 0) {
            // The centre keeps its proportion (doubled to stay exact).
            const long long centre2 = 2LL * Near + Length;
            Start = static_cast<int>((centre2 * Now / Was - Length) / 2);
        } else {
            Start = Near;
        }
    };
    int left, top, width, height;
    place(anchors_ & akLeft, anchors_ & akRight, anchorDist_.left, anchorDist_.right, width_, anchorParent_.cx,
          ParentWidth, left, width);
    place(anchors_ & akTop, anchors_ & akBottom, anchorDist_.top, anchorDist_.bottom, height_, anchorParent_.cy,
          ParentHeight, top, height);
    // anchoring_ stops UpdateBoundsFields from taking these bounds as the new reference. The flag
    // is reset only while the object still exists, since SetBounds can run handlers that delete
    // it.
    auto alive = alive_;
    anchoring_ = true;
    try {
        SetBounds(left, top, width, height);
    } catch (...) {
        if (*alive) anchoring_ = false;
        throw;
    }
    if (*alive) anchoring_ = false;
}

// A non-opaque control asks for the background to be erased under it. csOpaque skips the erase
// because the control covers its whole rectangle.
void TControl::InvalidateInParent(const RECT& R)
{
    // A parent on its way out repaints nothing.
    if (parent_ && parent_->HandleAllocated() && !(parent_->GetComponentState() & csDestroying))
        ::InvalidateRect(parent_->handle_, &R, (ControlStyle & csOpaque) ? FALSE : TRUE);
}

// The maxima are applied before the minima, so a minimum larger than the maximum wins. With
// MinWidth 200, MaxWidth 100 and width 150, the width becomes 100 and then 200. Zero or negative
// limits are ignored.
void TControl::ConstrainSize(int& AWidth, int& AHeight) const
{
    const TSizeConstraints& c = constraints_;
    if (c.MaxWidth > 0 && AWidth > c.MaxWidth) AWidth = c.MaxWidth;
    if (c.MaxHeight > 0 && AHeight > c.MaxHeight) AHeight = c.MaxHeight;
    if (c.MinWidth > 0 && AWidth < c.MinWidth) AWidth = c.MinWidth;
    if (c.MinHeight > 0 && AHeight < c.MinHeight) AHeight = c.MinHeight;
}

// The current bounds are applied again so that the new limits take effect at once.
void TControl::SetConstraints(const TSizeConstraints& Value)
{
    constraints_ = Value;
    SetBounds(left_, top_, width_, height_);
}

// Non-positive factors and a factor of 1 (M == D) change nothing.
void TControl::ScaleBy(int M, int D)
{
    if (M <= 0 || D <= 0 || M == D) return;
    ChangeScale(M, D);
}

// Only positive limits are scaled, since zero means no limit. A font left at its default height
// keeps it.
void TControl::ChangeScale(int M, int D)
{
    auto scale = [M, D](int& Value) {
        if (Value > 0) Value = ::MulDiv(Value, M, D);
    };
    scale(constraints_.MinWidth);
    scale(constraints_.MinHeight);
    scale(constraints_.MaxWidth);
    scale(constraints_.MaxHeight);
    if (!font_->HeightIsDefault()) font_->SetHeight(::MulDiv(font_->GetHeight(), M, D));
    ScaleBounds(M, D);
}

// The edges are scaled, not the size, so controls that touched still touch afterwards. Example
// with M=3, D=2: left 10 and width 15 give left 15 and right MulDiv(25,3,2) = 38 (MulDiv rounds
// 37.5 up), so the width is 23.
void TControl::ScaleBounds(int M, int D)
{
    const int left = ::MulDiv(left_, M, D), top = ::MulDiv(top_, M, D);
    const int right = ::MulDiv(left_ + width_, M, D), bottom = ::MulDiv(top_ + height_, M, D);
    SetBounds(left, top, right - left, bottom - top);
}

// The constraints are applied before the no-change test, so a request that constrains to the
// current bounds does nothing. The old and the new rectangles are both repainted in the parent.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    ConstrainSize(AWidth, AHeight);
    if (ALeft == left_ && ATop == top_ && AWidth == width_ && AHeight == height_) return;
    if (visible_) InvalidateInParent(GetBoundsRect());
    UpdateBoundsFields(ALeft, ATop, AWidth, AHeight);
    if (visible_) InvalidateInParent(GetBoundsRect());
    BoundsChanged();
}

// Order: this control's own children first, then the parent's alignment (which may move this
// control again), then OnResize. Each step may run handlers that delete the control.
void TControl::BoundsChanged()
{
    auto alive = alive_;
    if (auto* w = dynamic_cast<TWinControl*>(this)) w->AlignControls();
    if (!*alive) return;
    RequestParentAlign();
    if (!*alive) return;
    Resize();
}

// The parent's aligning_ flag stops recursion while the parent's AlignControls is itself setting
// this control's bounds.
void TControl::RequestParentAlign()
{
    if (align_ != alNone && parent_ && !parent_->aligning_) parent_->AlignControls();
}

void TControl::Resize() { OnResize(this); }

// Realigns every sibling, because one child's alignment changes the room left for the others.
void TControl::SetAlign(TAlign Value)
{
    if (Value == align_) return;
    align_ = Value;
    if (parent_) parent_->AlignControls();
}

// The whole bounds at origin 0,0; TWinControl reports the window's real client area instead.
RECT TControl::GetClientRect() const { return RECT{0, 0, width_, height_}; }

int TControl::GetClientWidth() const
{
    RECT r = GetClientRect();
    return r.right - r.left;
}

int TControl::GetClientHeight() const
{
    RECT r = GetClientRect();
    return r.bottom - r.top;
}

// The non-client difference is kept. Example: width 200 with a client width of 180, asked for 300,
// gives width 320.
void TControl::SetClientWidth(int Value) { SetWidth(width_ - GetClientWidth() + Value); }

void TControl::SetClientHeight(int Value) { SetHeight(height_ - GetClientHeight() + Value); }

// The rectangle is invalidated whichever way visibility goes, because InvalidateInParent does not
// check visibility. An aligned control also makes the parent lay out its siblings again.
void TControl::SetVisible(bool Value)
{
    if (Value == visible_) return;
    visible_ = Value;
    InvalidateInParent(GetBoundsRect());
    if (align_ != alNone && parent_) parent_->AlignControls();
    if (hostDockSite_) hostDockSite_->DockNotification(this, CM_VISIBLECHANGED, Value ? 1 : 0);
}

void TControl::SetEnabled(bool Value)
{
    if (Value == enabled_) return;
    enabled_ = Value;
    Invalidate();
}

// True only when the control is visible and every ancestor up to a windowed one is showing.
bool TControl::Showing() const { return visible_ && parent_ && parent_->Showing(); }

// An explicit colour stops the control from following its parent. CM_COLORCHANGED goes through
// Perform so that descendants can react to it.
void TControl::SetColor(TColor Value)
{
    if (Value == color_) return;
    color_ = Value;
    parentColor_ = false;
    Perform(CM_COLORCHANGED, 0, 0);
}

// Nothing is fetched while the component is being read, because the parent's colour may not be
// final yet.
void TControl::SetParentColor(bool Value)
{
    if (Value == parentColor_) return;
    parentColor_ = Value;
    if (parent_ && !(GetComponentState() & csReading)) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TControl::ColorChanged() { Invalidate(); }

// SetColor clears parentColor_, so it is set back afterwards. Without that, the control would stop
// following the parent after the first inherited change.
void TControl::ParentColorChanged()
{
    if (!parentColor_ || !parent_) return;
    SetColor(parent_->GetColor());
    parentColor_ = true;
}

void TControl::FontChanged(TObject*) { Invalidate(); }

// An explicit value detaches the control from its parent's setting.
void TControl::SetShowHint(bool Value)
{
    parentShowHint_ = false;
    ApplyShowHint(Value);
}

void TControl::SetParentShowHint(bool Value)
{
    if (parentShowHint_ == Value) return;
    parentShowHint_ = Value;
    if (Value && parent_) ApplyShowHint(parent_->showHint_);
}

// ShowHintChanged is virtual; the windowed version passes the new value on to the children that
// follow their parent.
void TControl::ApplyShowHint(bool Value)
{
    if (showHint_ == Value) return;
    showHint_ = Value;
    ShowHintChanged();
}

// The nearest windowed control is its own origin. A graphic control's origin is its position in
// its parent's client area, because every parent is windowed and so reports 0,0.
POINT TControl::ClientOrigin() const
{
    if (dynamic_cast<const TWinControl*>(this)) return POINT{0, 0};
    POINT p{left_, top_};
    if (parent_) {
        POINT q = parent_->ClientOrigin();
        p.x += q.x;
        p.y += q.y;
    }
    return p;
}

// A control with a window asks the system. A top-level control without a window, placed in
// parentWindow_, converts through that window. Otherwise the offsets add up through the parents
// until one can convert.
POINT TControl::ClientToScreen(POINT P) const
{
    if (auto* w = dynamic_cast<const TWinControl*>(this)) {
        if (w->handle_) {
            ::ClientToScreen(w->handle_, &P);
            return P;
        }
        if (!parent_ && w->parentWindow_) {
            POINT q{P.x + left_, P.y + top_};
            ::ClientToScreen(w->parentWindow_, &q);
            return q;
        }
    }
    POINT q{P.x + left_, P.y + top_};
    return parent_ ? parent_->ClientToScreen(q) : q;
}

// Done by subtracting the screen position of client point 0,0, so it always agrees with
// ClientToScreen.
POINT TControl::ScreenToClient(POINT P) const
{
    POINT origin = ClientToScreen(POINT{0, 0});
    return POINT{P.x - origin.x, P.y - origin.y};
}

// A graphic control has no window, so it repaints through its parent's window, and only when
// visible.
void TControl::Invalidate()
{
    if (visible_) InvalidateInParent(GetBoundsRect());
}

void TControl::Update()
{
    // Only a window can paint, so the nearest parent flushes its pending paint.
    if (parent_) parent_->Update();
}

void TControl::Repaint()
{
    Invalidate();
    Update();
}

// Runs the message through WndProc at once, on this object, without the system. Nothing reaches a
// window unless the handlers send it there.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    WndProc(m);
    return m.Result;
}

// Messages other than mouse messages skip the hint handling and go straight to Dispatch.
void TControl::WndProc(TMessage& Message)
{
    if (!IsMouseMessage(Message.Msg)) {
        Dispatch(Message);
        return;
    }
    // A press cancels the hint before its handler runs (which may start a
    // modal loop); a move is tracked after its handler, which may have set
    // the hint of what lies under the pointer.
    if (Message.Msg != WM_MOUSEMOVE && Application) Application->CancelHint();
    auto alive = alive_;
    Dispatch(Message);
    // Only a move updates the hint. The text shown belongs to whatever lies under the pointer,
    // which may be a child or another control.
    if (Message.Msg != WM_MOUSEMOVE || !*alive || !Application) return;
    Application->HintMouseMessage(this, Message);
    if (!*alive) return;
    const POINT screen = ClientToScreen(MessagePoint(Message));
    Application->SetHint(GetLongHint(GetHint(FindDragTarget(screen, true))));
}

// Messages not listed here go to DefaultHandler: for a graphic control that just sets a result of
// 0, and for a windowed one it calls DefWindowProcW.
void TControl::Dispatch(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_LBUTTONDOWN: MouseButtonDown(Message, mbLeft, false); break;
    case WM_LBUTTONDBLCLK: MouseButtonDown(Message, mbLeft, true); break;
    case WM_RBUTTONDOWN: MouseButtonDown(Message, mbRight, false); break;
    case WM_RBUTTONDBLCLK: MouseButtonDown(Message, mbRight, true); break;
    case WM_MBUTTONDOWN: MouseButtonDown(Message, mbMiddle, false); break;
    case WM_MBUTTONDBLCLK: MouseButtonDown(Message, mbMiddle, true); break;
    case WM_LBUTTONUP: MouseButtonUp(Message, mbLeft); break;
    case WM_RBUTTONUP: MouseButtonUp(Message, mbRight); break;
    case WM_MBUTTONUP: MouseButtonUp(Message, mbMiddle); break;
    case WM_MOUSEMOVE: MouseMoved(Message); break;
    case CM_MOUSEENTER:
        MouseEnter();
        Message.Result = 0;
        break;
    case CM_MOUSELEAVE:
        MouseLeave();
        Message.Result = 0;
        break;
    case CM_COLORCHANGED:
        ColorChanged();
        Message.Result = 0;
        break;
    case CM_PARENTCOLORCHANGED:
        ParentColorChanged();
        Message.Result = 0;
        break;
    case WM_CONTEXTMENU: PopupMenuMessage(Message); break;
    default: DefaultHandler(Message); break;
    }
}

void TControl::MouseEnter() { OnMouseEnter(this); }

void TControl::SetPopupMenu(TPopupMenu* Value)
{
    // The free notification clears popupMenu_ when the menu is deleted first (see Notification).
    if (Value == popupMenu_) return;
    if (popupMenu_) RemoveFreeNotification(popupMenu_);
    popupMenu_ = Value;
    if (Value) FreeNotification(Value);
}

void TControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent && AComponent == popupMenu_) popupMenu_ = nullptr;
}

// Without a menu the message gets the default handling, which for a window lets the system pass it
// on to the parent window.
void TControl::PopupMenuMessage(TMessage& Message)
{
    if (!popupMenu_) {
        DefaultHandler(Message);
        return;
    }
    POINT p = MessagePoint(Message);
    // The menu key and Shift+F10 give no point.
    if (p.x == -1 && p.y == -1) p = ClientToScreen(POINT{0, 0});
    TPopupMenu* menu = popupMenu_;
    menu->PopupComponent = this;
    // The result is set before the menu runs. A parent's WM_CONTEXTMENU handler checks the result
    // to see that the child took the menu, and the control may be gone by the time Popup returns.
    Message.Result = 1;
    // The menu runs modally; the control may be gone when it returns.
    menu->Popup(p.x, p.y);
}

// A handled OnMouseWheel ends the call and adds nothing to the running total. Otherwise the rest
// carries over between messages. Two deltas of +60 give nothing and then one DoMouseWheelUp, and a
// delta of -240 gives two DoMouseWheelDown calls. The result is true if any notch was handled.
bool TControl::DoMouseWheel(TShiftState Shift, int WheelDelta, POINT MousePos)
{
    auto alive = alive_;
    bool handled = false;
    OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
    if (handled || !*alive) return true;
    // Whole notches only: a wheel of finer steps fires once per notch.
    wheelAccumulator_ += WheelDelta;
    while (std::abs(wheelAccumulator_) >= WHEEL_DELTA) {
        const bool down = wheelAccumulator_ < 0;
        wheelAccumulator_ += down ? WHEEL_DELTA : -WHEEL_DELTA;
        const bool taken = down ? DoMouseWheelDown(Shift, MousePos) : DoMouseWheelUp(Shift, MousePos);
        if (!*alive) return true;
        handled = handled || taken;
    }
    return handled;
}

bool TControl::DoMouseWheelDown(TShiftState Shift, POINT MousePos)
{
    bool handled = false;
    OnMouseWheelDown(this, Shift, MousePos, handled);
    return handled;
}

bool TControl::DoMouseWheelUp(TShiftState Shift, POINT MousePos)
{
    bool handled = false;
    OnMouseWheelUp(this, Shift, MousePos, handled);
    return handled;
}

void TControl::MouseLeave() { OnMouseLeave(this); }

void TControl::DefaultHandler(TMessage& Message) { Message.Result = 0; }

// Order: default handling first (for a window, DefWindowProcW), then capture, the left-button
// flags, the press point, the dock manager's grabbers, DblClick and MouseDown. An automatic drag
// starts last. The second press of a double click also reaches MouseDown, carrying ssDouble.
void TControl::MouseButtonDown(TMessage& Message, TMouseButton Button, bool Double)
{
    auto alive = alive_;
    DefaultHandler(Message);
    if (!*alive) return;
    if (ControlStyle & csCaptureMouse) CaptureMouse();
    if (Button == mbLeft) {
        ControlState |= csLButtonDown;
        if (ControlStyle & csClickEvents) ControlState |= csClicked;
    }
    POINT p = MessagePoint(Message);
    lastPressScreen = ClientToScreen(p);
    TShiftState shift = MouseKeysToShiftState(Message.WParam) | (Double ? ssDouble : 0);
    // A dock site's manager takes presses on its grabbers.
    if (auto* w = dynamic_cast<TWinControl*>(this); w && Button == mbLeft && !Double && w->dockManager_ &&
                                                     w->useDockManager_ && w->dockManager_->MouseDown(p))
        return;
    if (Double && Button == mbLeft) {
        DblClick();
        if (!*alive) return;
    }
    MouseDown(Button, shift, p.x, p.y);
    if (*alive && Button == mbLeft && DragMode == dmAutomatic && !Dragging()) BeginDrag(false);
}

// Click fires only when the press set csClicked and the release lands inside the client rectangle.
// The capture is released once the message shows no button still down.
void TControl::MouseButtonUp(TMessage& Message, TMouseButton Button)
{
    auto alive = alive_;
    DefaultHandler(Message);
    if (!*alive) return;
    bool clicked = false;
    if (Button == mbLeft) {
        clicked = (ControlState & csClicked) != 0;
        ControlState &= ~(csClicked | csLButtonDown);
    }
    if (!(Message.WParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) ReleaseMouse();
    POINT p = MessagePoint(Message);
    if (clicked) {
        RECT r = GetClientRect();
        if (::PtInRect(&r, p)) {
            Click();
            if (!*alive) return;
        }
    }
    MouseUp(Button, MouseKeysToShiftState(Message.WParam), p.x, p.y);
}

void TControl::MouseMoved(TMessage& Message)
{
    auto alive = alive_;
    DefaultHandler(Message);
    if (!*alive) return;
    POINT p = MessagePoint(Message);
    MouseMove(MouseKeysToShiftState(Message.WParam), p.x, p.y);
}

void TControl::Click() { OnClick(this); }

void TControl::DblClick() { OnDblClick(this); }

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) { OnMouseDown(this, Button, Shift, X, Y); }

void TControl::MouseMove(TShiftState Shift, int X, int Y) { OnMouseMove(this, Shift, X, Y); }

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) { OnMouseUp(this, Button, Shift, X, Y); }

// A graphic control captures through its parent's window. captureControl_ then makes the parent
// route every mouse message to this control until release.
void TControl::CaptureMouse()
{
    if (!parent_ || !parent_->HandleAllocated()) return;
    parent_->captureControl_ = this;
    ::SetCapture(parent_->handle_);
}

// Does nothing unless this control holds the parent's capture, so releasing cannot take the
// capture from a sibling.
void TControl::ReleaseMouse()
{
    if (!parent_ || parent_->captureControl_ != this) return;
    parent_->captureControl_ = nullptr;
    if (parent_->handle_ && ::GetCapture() == parent_->handle_) ::ReleaseCapture();
}

// ============================================================= TWinControl

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) { ControlStyle |= csAcceptsControls; }

// Order: the dock sites lose this control, the docked clients forget it as their site, and the
// children lose their windows (the child objects live on). This window then goes with
// GWLP_USERDATA cleared, so the messages its destruction sends never reach this object. Last, the
// control leaves its parent.
TWinControl::~TWinControl()
{
    *alive_ = false;
    Destroying();
    LeaveDockSite();
    for (TControl* c : dockClients_) c->hostDockSite_ = nullptr;
    dockClients_.clear();
    delete dockManager_;
    dockManager_ = nullptr;
    ReleaseChildren();
    if (handle_) {
        // The window goes without calling back into this half-destroyed
        // object: its messages from here on get the default handling.
        HWND wnd = handle_;
        ::SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
        handle_ = nullptr;
        ::DestroyWindow(wnd);
    }
    if (parent_) parent_->RemoveControl(this);
}

// Children are detached from the back, and each windowed child's window is destroyed before it is
// detached. The child objects are not deleted.
void TWinControl::ReleaseChildren()
{
    captureControl_ = nullptr;
    while (!controls_.empty()) {
        TControl* c = controls_.back();
        if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
        controls_.pop_back();
        c->parent_ = nullptr;
    }
    winControls_.clear();
    tabList_.clear();
    mouseControl_ = nullptr;
}

// The parent's window must exist first. Making it also makes the windows of its visible children,
// this control's included, hence the second test. The loop re-reads the count at each step while
// the visible windowed children get their windows.
HWND TWinControl::GetHandle()
{
    if (handle_) return handle_;
    if (parent_) parent_->HandleNeeded();  // also makes the windows of its visible children
    if (handle_) return handle_;
    ControlState |= csCreating;
    try {
        CreateWnd();
    } catch (...) {
        ControlState &= ~csCreating;
        throw;
    }
    ControlState &= ~csCreating;
    CreateHandleDone();
    // The window's client area may differ from the bounds (frames, menus).
    AlignControls();
    for (std::size_t i = 0; i < winControls_.size(); ++i)
        if (winControls_[i]->GetVisible()) winControls_[i]->HandleNeeded();
    UpdateShowing();
    return handle_;
}

// The default is a child window that clips its siblings and children, so a window never paints
// over them. The class name is the object's class name, so each class registers its own window
// class in CreateWnd.
void TWinControl::CreateParams(TCreateParams& Params)
{
    Params.Caption.clear();
    Params.Style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    if (GetVisible()) Params.Style |= WS_VISIBLE;
    if (!GetEnabled()) Params.Style |= WS_DISABLED;
    Params.ExStyle = 0;
    Params.X = GetLeft();
    Params.Y = GetTop();
    Params.Width = GetWidth();
    Params.Height = GetHeight();
    Params.WndParent = parent_ ? parent_->handle_ : parentWindow_;
    Params.WinClassName = ClassName();
    Params.WindowClassStyle = CS_DBLCLKS;
    Params.Cursor = nullptr;
}

// The window class is registered on first use, with SharedWindowProc as its procedure. A class of
// the same name that belongs to another procedure raises, since its windows would never reach
// their objects.
void TWinControl::CreateWnd()
{
    TCreateParams params;
    CreateParams(params);
    if ((params.Style & WS_CHILD) && !params.WndParent)
        throw EInvalidOperation(L"Control '" + ControlDescription(this) + L"' has no parent window");

    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (::GetClassInfoExW(instance, params.WinClassName.c_str(), &existing)) {
        if (existing.lpfnWndProc != &TWinControl::SharedWindowProc)
            throw EInvalidOperation(L"Window class " + params.WinClassName + L" belongs to another window procedure");
    } else {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = params.WindowClassStyle;
        wc.lpfnWndProc = &TWinControl::SharedWindowProc;
        wc.hInstance = instance;
        wc.hCursor = params.Cursor ? params.Cursor : ::LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = params.WinClassName.c_str();
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) RaiseLastOSError();
    }

    // The previous value is kept and restored so that a window created while another is being
    // created, from inside its creation messages, binds correctly to each control.
    TWinControl* previous = creatingControl;
    creatingControl = this;
    HWND wnd = ::CreateWindowExW(params.ExStyle, params.WinClassName.c_str(), params.Caption.c_str(), params.Style,
                                 params.X, params.Y, params.Width, params.Height, params.WndParent, nullptr, instance,
                                 nullptr);
    // Read at once, before any other call can overwrite it. When the system gives no error code, a
    // failed creation still raises, with ERROR_INVALID_WINDOW_HANDLE.
    DWORD error = ::GetLastError();
    creatingControl = previous;
    if (!wnd) {
        handle_ = nullptr;
        RaiseLastOSError(error ? error : ERROR_INVALID_WINDOW_HANDLE);
    }
    handle_ = wnd;
}

void TWinControl::DestroyWnd()
{
    if (!handle_) return;
    HWND wnd = handle_;
    ::DestroyWindow(wnd);
    // WM_NCDESTROY normally clears the handle; a window destroyed by some
    // other means must not leave it behind either.
    if (handle_ == wnd) {
        ::SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
        handle_ = nullptr;
    }
}

// Children's windows go first, and graphic children drop canvas DCs taken on this window.
// destroyingHandle_ makes a call made again during the destruction do nothing, and lets
// WMWindowPosChanged skip its showing update.
void TWinControl::DestroyHandle()
{
    if (!handle_ || destroyingHandle_) return;
    destroyingHandle_ = true;
    for (std::size_t i = 0; i < winControls_.size(); ++i) winControls_[i]->DestroyHandle();
    for (TControl* c : controls_)
        if (auto* g = dynamic_cast<TGraphicControl*>(c))
            if (auto* canvas = dynamic_cast<TControlCanvas*>(g->GetCanvas())) canvas->FreeHandle();
    captureControl_ = nullptr;
    try {
        DestroyWnd();
    } catch (...) {
        destroyingHandle_ = false;
        throw;
    }
    destroyingHandle_ = false;
}

// A control that has no window yet stays without one; it is made later, on demand.
void TWinControl::RecreateWnd()
{
    if (!handle_) return;
    DestroyHandle();
    HandleNeeded();
}

// The window belongs to the old parent window, so it goes, and is made again on the next demand.
void TWinControl::SetParentWindow(HWND Value)
{
    if (Value == parentWindow_) return;
    DestroyHandle();
    parentWindow_ = Value;
}

// The window belongs to the old parent's window, so it is destroyed. It is remade at once only if
// the new parent has a window and this control is visible.
void TWinControl::SetParent(TWinControl* Value)
{
    if (Value == parent_) return;
    for (TControl* p = Value; p; p = p->parent_)
        if (p == this) throw EInvalidOperation(L"A control cannot have itself or a child as its parent");
    DestroyHandle();
    TControl::SetParent(Value);
    if (parent_ && parent_->HandleAllocated() && GetVisible()) HandleNeeded();
    UpdateShowing();
}

// Reads the window's actual rectangle. For a child window the rectangle is mapped into the
// parent's client coordinates; a top-level window keeps screen coordinates. Only the fields
// change, with no further SetWindowPos, and BoundsChanged runs only when they differ.
void TWinControl::UpdateWindowPos()
{
    if (!handle_) return;
    RECT r;
    ::GetWindowRect(handle_, &r);
    if (::GetWindowLongPtrW(handle_, GWL_STYLE) & WS_CHILD) {
        HWND parentWnd = ::GetParent(handle_);
        ::MapWindowPoints(HWND_DESKTOP, parentWnd, reinterpret_cast<POINT*>(&r), 2);
    }
    int w = r.right - r.left, h = r.bottom - r.top;
    if (r.left == GetLeft() && r.top == GetTop() && w == GetWidth() && h == GetHeight()) return;
    UpdateBoundsFields(r.left, r.top, w, h);
    BoundsChanged();
}

// With a window the bounds go to the system and are read back, because WMWindowPosChanging or the
// system may adjust them. WM_SIZE and WM_MOVE may already have updated the fields during the call.
void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    ConstrainSize(AWidth, AHeight);
    if (handle_) {
        ::SetWindowPos(handle_, nullptr, ALeft, ATop, AWidth, AHeight, SWP_NOZORDER | SWP_NOACTIVATE);
        UpdateWindowPos();
        return;
    }
    if (ALeft == GetLeft() && ATop == GetTop() && AWidth == GetWidth() && AHeight == GetHeight()) return;
    UpdateBoundsFields(ALeft, ATop, AWidth, AHeight);
    BoundsChanged();
}

// Falls back to the bounds when there is no window or the query fails.
RECT TWinControl::GetClientRect() const
{
    if (handle_) {
        RECT r;
        if (::GetClientRect(handle_, &r)) return r;
    }
    return TControl::GetClientRect();
}

// No invalidation in the parent: a window repaints itself when shown, and the system repaints what
// a hidden window uncovers.
void TWinControl::SetVisible(bool Value)
{
    if (Value == GetVisible()) return;
    visible_ = Value;
    if (handle_)
        ::ShowWindow(handle_, Value ? SW_SHOWNOACTIVATE : SW_HIDE);
    else if (Value && parent_ && parent_->HandleAllocated())
        HandleNeeded();
    if (GetAlign() != alNone && parent_) parent_->AlignControls();
    if (hostDockSite_) hostDockSite_->DockNotification(this, CM_VISIBLECHANGED, Value ? 1 : 0);
    UpdateShowing();
}

// hadFocus is checked before EnableWindow, while the focus can still be inside this control.
void TWinControl::SetEnabled(bool Value)
{
    if (Value == GetEnabled()) return;
    enabled_ = Value;
    if (!handle_) return;
    const HWND focus = ::GetFocus();
    const bool hadFocus = !Value && focus && (focus == handle_ || ::IsChild(handle_, focus));
    ::EnableWindow(handle_, Value ? TRUE : FALSE);
    // A disabled window takes no keys: the focus it held moves on to the
    // next control of the tab order (the top window itself when there is
    // none), so that the keyboard never ends up nowhere.
    if (hadFocus) {
        TWinControl* top = TopControl();
        if (top != this && !top->SelectNext(this, true, true) && top->HandleAllocated())
            ::SetFocus(top->GetHandle());
    }
}

// IsWindowVisible also checks every ancestor window, so a hidden form makes all of its controls
// not showing.
bool TWinControl::Showing() const { return handle_ && ::IsWindowVisible(handle_); }

TControl* TWinControl::GetControl(int Index) const
{
    if (Index < 0 || Index >= GetControlCount()) throw EListError(Format(L"List index out of bounds (%d)", Index));
    return controls_[static_cast<std::size_t>(Index)];
}

TWinControl* TWinControl::GetWinControl(int Index) const
{
    if (Index < 0 || Index >= GetWinControlCount())
        throw EListError(Format(L"List index out of bounds (%d)", Index));
    return winControls_[static_cast<std::size_t>(Index)];
}

// Searched from the end of the list because later children are painted last (PaintControls) and so
// lie on top.
TControl* TWinControl::ControlAtPos(POINT Pos, bool AllowDisabled, bool AllowWinControls) const
{
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        TControl* c = *it;
        if (!AllowWinControls && dynamic_cast<TWinControl*>(c)) continue;
        if (!c->GetVisible() || (!c->GetEnabled() && !AllowDisabled)) continue;
        RECT r = c->GetBoundsRect();
        if (::PtInRect(&r, Pos)) return c;
    }
    return nullptr;
}

// True for this control itself as well as for any descendant.
bool TWinControl::ContainsControl(const TControl* Control) const
{
    for (const TControl* c = Control; c; c = c->parent_)
        if (c == this) return true;
    return false;
}

// Every ancestor must be visible and enabled as well, not only this control.
bool TWinControl::CanFocus() const
{
    for (const TControl* c = this; c; c = c->parent_)
        if (!c->GetVisible() || !c->GetEnabled()) return false;
    return true;
}

void TWinControl::SetFocus()
{
    if (!CanFocus()) throw EInvalidOperation(L"Cannot focus a disabled or invisible window");
    ::SetFocus(GetHandle());
}

bool TWinControl::Focused() const { return handle_ && ::GetFocus() == handle_; }

void TWinControl::Invalidate()
{
    if (handle_) ::InvalidateRect(handle_, nullptr, (ControlStyle & csOpaque) ? FALSE : TRUE);
}

void TWinControl::Update()
{
    if (handle_) ::UpdateWindow(handle_);
}

void TWinControl::Repaint()
{
    Invalidate();
    Update();
}

// CM_CONTROLLISTCHANGE (lParam 1) goes out before the child is added, and Dispatch passes it up
// through each parent. CM_CONTROLCHANGE goes out after. A parent being destroyed sends neither.
void TWinControl::InsertControl(TControl* Control)
{
    const bool notify = !(GetComponentState() & csDestroying);
    auto alive = alive_;
    if (notify) Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(Control), 1);
    if (!*alive) return;
    controls_.push_back(Control);
    if (auto* w = dynamic_cast<TWinControl*>(Control)) {
        winControls_.push_back(w);
        tabList_.push_back(w);
    }
    Control->parent_ = this;
    // A child with anchors other than the default takes its reference distances in its new parent.
    if (Control->anchors_ != kDefaultAnchors) Control->UpdateAnchorRules();
    if (!dynamic_cast<TWinControl*>(Control)) Control->Invalidate();
    if (Control->align_ != alNone) AlignControls();
    if (notify && *alive) Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(Control), 1);
}

// CM_CONTROLCHANGE (lParam 0) goes out before removal, and CM_CONTROLLISTCHANGE after. The child
// is searched for again after the first notification because its handler may already have removed
// it.
void TWinControl::RemoveControl(TControl* Control)
{
    if (std::find(controls_.begin(), controls_.end(), Control) == controls_.end()) return;
    const bool notify = !(GetComponentState() & csDestroying);
    auto alive = alive_;
    if (notify) {
        Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(Control), 0);
        if (!*alive) return;
    }
    auto it = std::find(controls_.begin(), controls_.end(), Control);
    if (it == controls_.end()) return;
    if (captureControl_ == Control) {
        captureControl_ = nullptr;
        if (handle_ && ::GetCapture() == handle_) ::ReleaseCapture();
    }
    bool graphic = !dynamic_cast<TWinControl*>(Control);
    if (graphic) Control->Invalidate();
    controls_.erase(it);
    auto wit = std::find(winControls_.begin(), winControls_.end(), Control);
    if (wit != winControls_.end()) winControls_.erase(wit);
    auto tit = std::find(tabList_.begin(), tabList_.end(), Control);
    if (tit != tabList_.end()) tabList_.erase(tit);
    if (mouseControl_ == Control) mouseControl_ = nullptr;
    Control->parent_ = nullptr;
    // The anchor reference is dropped, so the next parent takes new distances.
    Control->anchorParent_ = SIZE{-1, -1};
    if (Control->align_ != alNone && notify) AlignControls();
    if (notify && *alive) Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(Control), 0);
}

// A windowed control captures its own window.
void TWinControl::CaptureMouse()
{
    if (handle_) ::SetCapture(handle_);
}

void TWinControl::ReleaseMouse()
{
    // The capture stays while a graphic child holds it through this window.
    if (handle_ && ::GetCapture() == handle_ && !captureControl_) ::ReleaseCapture();
}

// A capturing graphic child gets every mouse message; otherwise the child under the point gets it.
// The point is turned into the child's coordinates: a press at (50, 30) on a child at (40, 20)
// arrives as (10, 10).
void TWinControl::RouteMouseToChild(TMessage& Message, bool& Handled)
{
    Handled = false;
    TControl* target = captureControl_;
    if (!target) {
        // The window keeps the mouse it captured for itself.
        if (handle_ && ::GetCapture() == handle_) return;
        target = ControlAtPos(MessagePoint(Message));
    }
    if (!target) return;
    POINT p = MessagePoint(Message);
    p.x -= target->GetLeft();
    p.y -= target->GetTop();
    Handled = true;
    // The target (or this control) may be gone when Perform returns.
    Message.Result = target->Perform(Message.Msg, Message.WParam, PointToLParam(p));
}

// Order: the drag engine, then the dock manager, mouse-enter and leave tracking, routing to
// graphic children, and finally TControl::WndProc (hints, then Dispatch). A message the drag
// engine takes goes no further.
void TWinControl::WndProc(TMessage& Message)
{
    if (DragEngineMessage(this, Message)) return;
    if (dockManager_) {
        auto alive = alive_;
        dockManager_->SiteMessage(Message);
        if (!*alive) return;
    }
    if (Message.Msg == WM_MOUSEMOVE) {
        auto alive = alive_;
        TrackMouse(Message);
        if (!*alive) return;
    } else if (Message.Msg == WM_MOUSELEAVE) {
        MouseLeft();
        Message.Result = 0;
        return;
    }
    if (IsMouseMessage(Message.Msg)) {
        bool handled = false;
        auto alive = alive_;
        RouteMouseToChild(Message, handled);
        if (handled) {
            // A right click on a graphic child asks for a context menu as
            // one on the window does (the system's default handling sends
            // WM_CONTEXTMENU, which finds the child under the point).
            if (Message.Msg == WM_RBUTTONUP && *alive && handle_)
                ::DefWindowProcW(handle_, Message.Msg, Message.WParam, Message.LParam);
            return;
        }
    }
    TControl::WndProc(Message);
}

void TWinControl::Dispatch(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_CONTROLLISTCHANGE:
        if (parent_ && !(parent_->GetComponentState() & csDestroying))
            parent_->Perform(Message.Msg, Message.WParam, Message.LParam);
        break;
    case CM_CONTROLCHANGE: break;
    case WM_PAINT: PaintHandler(Message); break;
    // PaintBuffered sends WM_ERASEBKGND with the memory DC in both wParam and lParam, which marks
    // its own erase. The system's erase, where the two differ, is answered as done so the window
    // is not wiped before the bitmap is copied.
    case WM_ERASEBKGND:
        // A buffered paint draws the background into its bitmap; an erase
        // of the window itself would show before the picture.
        if (doubleBuffered_ && Message.WParam != static_cast<WPARAM>(Message.LParam))
            Message.Result = 1;
        else
            EraseBackground(Message);
        break;
    case WM_SIZE: WMSize(Message); break;
    case WM_MOVE: WMMove(Message); break;
    case WM_DESTROY: WMDestroy(Message); break;
    case WM_NCDESTROY: WMNCDestroy(Message); break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: WMKey(Message); break;
    case WM_SYSCHAR: WMSysChar(Message); break;
    case WM_MOUSEWHEEL: WMMouseWheel(Message); break;
    // The point (-1, -1) comes from the keyboard and names no child, so only the control's own
    // menu applies.
    case WM_CONTEXTMENU: {
        // The graphic child under the point first.
        const POINT p = MessagePoint(Message);
        if (!(p.x == -1 && p.y == -1)) {
            if (TControl* child = ControlAtPos(ScreenToClient(p))) {
                auto alive = alive_;
                // A graphic child with a menu answers 1 (PopupMenuMessage sets it before showing
                // the menu), which ends the handling here.
                if (child->Perform(WM_CONTEXTMENU, Message.WParam, Message.LParam)) {
                    Message.Result = 1;
                    break;
                }
                if (!*alive) break;
            }
        }
        PopupMenuMessage(Message);
        break;
    }
    case CM_WANTSPECIALKEY: Message.Result = 0; break;
    case CM_DIALOGKEY:
    case CM_DIALOGCHAR: CMDialogKeyOrChar(Message); break;
    case WM_CHAR: WMChar(Message); break;
    case WM_SETFOCUS: WMSetFocus(Message); break;
    case WM_KILLFOCUS: WMKillFocus(Message); break;
    case WM_SETCURSOR: WMSetCursor(Message); break;
    case WM_WINDOWPOSCHANGING: WMWindowPosChanging(Message); break;
    case WM_GETMINMAXINFO: WMGetMinMaxInfo(Message); break;
    // lParam is the window that takes the capture. Any window other than this one ends a graphic
    // child's capture.
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(Message.LParam) != handle_) captureControl_ = nullptr;
        DefaultHandler(Message);
        break;
    case WM_WINDOWPOSCHANGED: WMWindowPosChanged(Message); break;
    case CM_SHOWINGCHANGED: Message.Result = 0; break;
    // WM_SETTINGCHANGE is turned into CM_WININICHANGE, which each control then passes on to all of
    // its children.
    case WM_SETTINGCHANGE: {
        // The parameters stay valid while this message is being sent.
        auto alive = alive_;
        DefaultHandler(Message);
        if (*alive) Perform(CM_WININICHANGE, Message.WParam, Message.LParam);
        break;
    }
    case CM_WININICHANGE:
        NotifyControls(CM_WININICHANGE, Message.WParam, Message.LParam);
        Message.Result = 0;
        break;
    default: TControl::Dispatch(Message); break;
    }
}

// Order: special keys the control wants, then the key preview and the key events (a handler that
// sets the key to 0 consumes it), then Tab for the dialog keys of each parent, then the tab-order
// move, and last Alt, Escape and dialog Enter for the top control. Whatever is left gets the
// default handling with the key a handler may have changed.
void TWinControl::WMKey(TMessage& Message)
{
    auto alive = alive_;
    WORD key = static_cast<WORD>(Message.WParam);
    bool up = Message.Msg == WM_KEYUP || Message.Msg == WM_SYSKEYUP;
    // The modifiers of a key sent as typed earlier (SendTypedKey), taken
    // here once: a modal loop run by its handling reads the keyboard again.
    TShiftState shift = KeyboardStateToShiftState();
    // The modifiers given by SendTypedKey replace only Shift, Ctrl and Alt. The mouse buttons
    // still come from the key state, and the override is used once.
    if (typedShiftSet_) {
        shift = (shift & ~(ssShift | ssCtrl | ssAlt)) | typedShift_;
        typedShiftSet_ = false;
    }
    // A special key the control wants for itself skips the dialog handling
    // below (the focus move of Tab, the dialog keys).
    bool wanted = false;
    if (!up && IsSpecialKey(key)) {
        wanted = Perform(CM_WANTSPECIALKEY, key, Message.LParam) != 0;
        if (!*alive) return;
    }
    if (KeyDownWithPreview(key, shift, up)) {
        Message.Result = 0;
        return;
    }
    if (!*alive) return;
    if (wanted) {
        Message.WParam = key;
        DefaultHandler(Message);
        return;
    }
    if (!up && key == VK_TAB) {
        bool taken = false;
        // Each ancestor in turn is offered Tab, nearest first, until one takes it.
        for (TWinControl* p = this; p && !taken; p = p->parent_) {
            taken = p->DialogKey(key, shift);
            if (!*alive) return;
        }
        if (taken) {
            Message.Result = 0;
            return;
        }
    }
    // Tab (Shift+Tab) not taken by the window moves the focus along the
    // tab order of the topmost control.
    if (!up && key == VK_TAB && handle_ &&
        !(::SendMessageW(handle_, WM_GETDLGCODE, VK_TAB, 0) & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
        if (!*alive) return;
        if (TopControl()->SelectNextByTab(this, !(shift & ssShift))) {
            Message.Result = 0;
            return;
        }
    }
    if (!*alive) return;
    // Enter goes to the form only when the focused window leaves it to its
    // dialog (a multi-line edit wants it for itself).
    const bool dialogEnter = !up && key == VK_RETURN && handle_ &&
                             !(::SendMessageW(handle_, WM_GETDLGCODE, VK_RETURN, 0) & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE));
    if (!*alive) return;
    if (!up && (key == VK_MENU || key == VK_ESCAPE || dialogEnter) &&
        TopControl()->Perform(CM_DIALOGKEY, key, Message.LParam)) {
        Message.Result = 0;
        return;
    }
    if (!*alive) return;
    Message.WParam = key;
    DefaultHandler(Message);
}

namespace {

// The thread's keyboard state says Shift's modifiers while it lives (see
// TWinControl::SendTypedKey); at its end each modifier entry it changed
// goes back, unless input read meanwhile set it otherwise.
class TTypedModifiersScope {
public:
    // Example: Shift = ssCtrl with no Ctrl key down. VK_CONTROL and VK_LCONTROL get the high bit;
    // VK_SHIFT, VK_MENU and all their side entries lose it. When the user holds the right Ctrl
    // key, VK_RCONTROL keeps its bit and VK_LCONTROL is left as it was.
    explicit TTypedModifiersScope(TShiftState Shift)
    {
        BYTE state[256];
        // Without the state nothing is changed, and active_ stays false, so the destructor
        // restores nothing.
        if (!::GetKeyboardState(state)) return;
        std::memcpy(before_, state, sizeof(state));
        const auto set = [&state](int Key, bool Down) {
            state[Key] = static_cast<BYTE>(Down ? (state[Key] | 0x80) : (state[Key] & ~0x80));
        };
        for (const auto& [key, left, right, bit] : kModifiers) {
            // A side held down keeps its own entry; a side not held, none.
            const bool down = (Shift & bit) != 0;
            set(key, down);
            if (!down) set(left, false), set(right, false);
            if (down && !(state[left] & 0x80) && !(state[right] & 0x80)) set(left, true);
        }
        std::memcpy(set_, state, sizeof(state));
        active_ = ::SetKeyboardState(state) != FALSE;
    }
    // Restores an entry only when it still holds the value this scope set. A key the user pressed
    // or released while the scope lived keeps its real state.
    ~TTypedModifiersScope()
    {
        BYTE state[256];
        if (!active_ || !::GetKeyboardState(state)) return;
        for (const auto& [key, left, right, bit] : kModifiers)
            for (int k : {key, left, right})
                if (state[k] == set_[k]) state[k] = before_[k];
        ::SetKeyboardState(state);
    }
    TTypedModifiersScope(const TTypedModifiersScope&) = delete;
    TTypedModifiersScope& operator=(const TTypedModifiersScope&) = delete;

private:
    struct TModifier {
        int Key, Left, Right;
        TShiftState Bit;
    };
    static constexpr TModifier kModifiers[] = {{VK_SHIFT, VK_LSHIFT, VK_RSHIFT, ssShift},
                                               {VK_CONTROL, VK_LCONTROL, VK_RCONTROL, ssCtrl},
                                               {VK_MENU, VK_LMENU, VK_RMENU, ssAlt}};
    BYTE before_[256] = {};
    BYTE set_[256] = {};
    bool active_ = false;
};

}  // namespace

// Only Shift, Ctrl and Alt are faked. The key-state scope lives across the whole SendMessageW, so
// even a non-key message (a character, for instance) sees the modifiers through GetKeyState. Key
// messages also get the override in WMKey, which is cleared again after the send if the control
// still exists.
LRESULT TWinControl::SendTypedKey(UINT Msg, WPARAM WParam, LPARAM LParam, TShiftState Shift)
{
    if (!handle_) return 0;
    Shift &= ssShift | ssCtrl | ssAlt;
    const bool key = Msg == WM_KEYDOWN || Msg == WM_KEYUP || Msg == WM_SYSKEYDOWN || Msg == WM_SYSKEYUP;
    const TTypedModifiersScope modifiers(Shift);
    if (key) {
        typedShift_ = Shift;
        typedShiftSet_ = true;
    }
    auto alive = alive_;
    const LRESULT result = ::SendMessageW(handle_, Msg, WParam, LParam);
    if (*alive) typedShiftSet_ = false;
    return result;
}

// GET_KEYSTATE_WPARAM takes the button and modifier flags and GET_WHEEL_DELTA_WPARAM the signed
// delta, for instance -120 for one notch towards the user.
void TWinControl::WMMouseWheel(TMessage& Message)
{
    auto alive = alive_;
    const TShiftState shift = MouseKeysToShiftState(GET_KEYSTATE_WPARAM(Message.WParam));
    if (DoMouseWheel(shift, GET_WHEEL_DELTA_WPARAM(Message.WParam), MessagePoint(Message))) {
        Message.Result = 0;
        return;
    }
    // Not handled: the system passes it on to the parent window.
    if (*alive) DefaultHandler(Message);
}

// Alt with a character goes first to the top control as CM_DIALOGCHAR, for its accelerators. Only
// a key no one took reaches DefWindowProcW, which then beeps or opens the window menu.
void TWinControl::WMSysChar(TMessage& Message)
{
    auto alive = alive_;
    if (TopControl()->Perform(CM_DIALOGCHAR, Message.WParam, Message.LParam)) {
        Message.Result = 0;
        return;
    }
    if (*alive) DefaultHandler(Message);
}

// Iterates over a copy and skips children that handlers removed meanwhile. The first non-zero
// result ends the search and stays in Message.Result. Graphic children are asked only for
// characters, after every windowed child declined.
void TWinControl::CMDialogKeyOrChar(TMessage& Message)
{
    const std::vector<TWinControl*> children = winControls_;
    auto alive = alive_;
    for (TWinControl* child : children) {
        if (!*alive) break;
        if (std::find(winControls_.begin(), winControls_.end(), child) == winControls_.end()) continue;
        if ((Message.Result = child->Perform(Message.Msg, Message.WParam, Message.LParam)) != 0) break;
    }
    if (Message.Msg != CM_DIALOGCHAR || Message.Result != 0 || !*alive) return;
    const std::vector<TControl*> graphics = controls_;
    for (TControl* child : graphics) {
        if (!*alive) break;
        if (dynamic_cast<TWinControl*>(child)) continue;
        if (std::find(controls_.begin(), controls_.end(), child) == controls_.end()) continue;
        if ((Message.Result = child->Perform(Message.Msg, Message.WParam, Message.LParam)) != 0) break;
    }
}

void TWinControl::WMChar(TMessage& Message)
{
    auto alive = alive_;
    wchar_t key = static_cast<wchar_t>(Message.WParam);
    // A handler that sets the character to 0 consumes it; otherwise the default handling gets the
    // character as the handler left it.
    if (KeyPressWithPreview(key)) {
        Message.Result = 0;
        return;
    }
    if (!*alive) return;
    Message.WParam = key;
    DefaultHandler(Message);
}

// The default handling runs before the top control learns which control has the focus, and OnEnter
// fires last.
void TWinControl::WMSetFocus(TMessage& Message)
{
    auto alive = alive_;
    DefaultHandler(Message);
    if (!*alive) return;
    TopControl()->FocusChanged(this);
    if (*alive) DoEnter();
}

void TWinControl::WMKillFocus(TMessage& Message)
{
    auto alive = alive_;
    DefaultHandler(Message);
    if (*alive) DoExit();
}

// The constraints are applied to the size the system is about to set, so a frame dragged by the
// user also keeps within them.
void TWinControl::WMWindowPosChanging(TMessage& Message)
{
    // Sizes from outside (the user's frame, other code) obey the limits too.
    auto* pos = reinterpret_cast<WINDOWPOS*>(Message.LParam);
    if (pos && !(pos->flags & SWP_NOSIZE)) ConstrainSize(pos->cx, pos->cy);
    DefaultHandler(Message);
}

// The defaults are filled in first; only positive limits then replace the tracking sizes.
void TWinControl::WMGetMinMaxInfo(TMessage& Message)
{
    DefaultHandler(Message);
    auto* info = reinterpret_cast<MINMAXINFO*>(Message.LParam);
    const TSizeConstraints& c = GetConstraints();
    if (info) {
        if (c.MinWidth > 0) info->ptMinTrackSize.x = c.MinWidth;
        if (c.MinHeight > 0) info->ptMinTrackSize.y = c.MinHeight;
        if (c.MaxWidth > 0) info->ptMaxTrackSize.x = c.MaxWidth;
        if (c.MaxHeight > 0) info->ptMaxTrackSize.y = c.MaxHeight;
    }
    Message.Result = 0;
}

// Whether the message shows or hides the window is read before the default handling, which may
// destroy the control.
void TWinControl::WMWindowPosChanged(TMessage& Message)
{
    auto alive = alive_;
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
    const bool shownOrHidden = pos && (pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW));
    DefaultHandler(Message);
    // A window on its way out is not hidden from view: what follows
    // (a new window, or none) decides.
    if (*alive && shownOrHidden && handle_ && !destroyingHandle_) UpdateShowing();
}

void TWinControl::DefaultHandler(TMessage& Message)
{
    if (handle_)
        Message.Result = ::DefWindowProcW(handle_, Message.Msg, Message.WParam, Message.LParam);
    else
        Message.Result = 0;
}

// A DC in wParam means another paint draws through this control (the buffered pass or a caller's
// DC), so no BeginPaint happens. Otherwise the paint is a real WM_PAINT. In both cases the order
// is the window, then its graphic children on top, then the dock site's grabbers.
void TWinControl::PaintHandler(TMessage& Message)
{
    Message.Result = 0;
    // Without a DC or a window there is nothing to paint on.
    if (!Message.WParam && !handle_) return;
    if (!Message.WParam && doubleBuffered_) {
        PaintBuffered(Message);
        return;
    }
    auto alive = alive_;
    if (Message.WParam) {
        HDC dc = reinterpret_cast<HDC>(Message.WParam);
        PaintWindow(dc);
        if (*alive) PaintControls(dc);
        if (*alive && dockManager_ && useDockManager_) dockManager_->PaintSite(dc);
    } else {
        TPaintScope paint(handle_);
        PaintWindow(paint.Get());
        if (*alive) PaintControls(paint.Get());
        if (*alive && dockManager_ && useDockManager_) dockManager_->PaintSite(paint.Get());
    }
}

void TWinControl::ShowControl(TControl*)
{
    if (TWinControl* parent = GetParent()) parent->ShowControl(this);
}

void TWinControl::PaintWindow(HDC) {}

// Builds a bitmap the size of the client area (at least 1x1) and erases and paints into it by
// sending itself the messages with the memory DC. Only the update rectangle is then copied to the
// window. When the bitmap or DC cannot be made, the same two messages go straight to the window's
// DC.
void TWinControl::PaintBuffered(TMessage& Message)
{
    Message.Result = 0;
    if (!handle_) return;
    auto alive = alive_;
    TPaintScope paint(handle_);
    const RECT area = paint.Info().rcPaint;
    if (::IsRectEmpty(&area)) return;
    RECT client{};
    ::GetClientRect(handle_, &client);
    const auto dcParam = [](HDC dc) { return reinterpret_cast<WPARAM>(dc); };
    TOwnedBitmap bitmap(::CreateCompatibleBitmap(paint.Get(), std::max<LONG>(client.right, 1),
                                                 std::max<LONG>(client.bottom, 1)));
    TMemoryDC memory(bitmap.Get(), paint.Get());
    if (!bitmap || !memory.Get()) {
        // No room for the bitmap: the same steps straight on the window.
        Perform(WM_ERASEBKGND, dcParam(paint.Get()), static_cast<LPARAM>(dcParam(paint.Get())));
        if (*alive) Perform(WM_PAINT, dcParam(paint.Get()), 0);
        return;
    }
    // Only the part to be shown is drawn (the rest of the bitmap is never
    // copied).
    ::IntersectClipRect(memory.Get(), area.left, area.top, area.right, area.bottom);
    Perform(WM_ERASEBKGND, dcParam(memory.Get()), static_cast<LPARAM>(dcParam(memory.Get())));
    if (!*alive) return;
    Perform(WM_PAINT, dcParam(memory.Get()), 0);
    if (!*alive) return;
    ::BitBlt(paint.Get(), area.left, area.top, area.right - area.left, area.bottom - area.top, memory.Get(),
             area.left, area.top, SRCCOPY);
}

void TWinControl::SetDoubleBuffered(bool Value)
{
    if (doubleBuffered_ == Value) return;
    doubleBuffered_ = Value;
    if (handle_) ::InvalidateRect(handle_, nullptr, TRUE);
}

// Paints the graphic children in list order, so later ones lie on top. A First found in the list
// makes painting start after it, with only the controls above it. Each child gets the DC with its
// origin moved to the child's top-left corner and clipped to its size, all undone by TSaveDCScope.
// Example: a child at (40, 20) sized 100x50 draws at its own (0, 0) and is cut off at (100, 50).
void TWinControl::PaintControls(HDC DC, TControl* First)
{
    auto alive = alive_;
    std::vector<TControl*> snapshot = controls_;
    auto start = snapshot.begin();
    if (First) {
        auto f = std::find(snapshot.begin(), snapshot.end(), First);
        if (f != snapshot.end()) start = f + 1;
    }
    for (auto it = start; it != snapshot.end(); ++it) {
        TControl* c = *it;
        // A paint handler may have removed controls of this window.
        if (!*alive) return;
        if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) continue;
        if (dynamic_cast<TWinControl*>(c) || !c->GetVisible()) continue;
        RECT r = c->GetBoundsRect();
        if (!::RectVisible(DC, &r)) continue;
        TSaveDCScope save(DC);
        POINT org;
        ::GetWindowOrgEx(DC, &org);
        ::SetWindowOrgEx(DC, org.x - c->GetLeft(), org.y - c->GetTop(), nullptr);
        ::IntersectClipRect(DC, 0, 0, c->GetWidth(), c->GetHeight());
        c->Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
    }
}

// Fills the whole client area in the control's colour, turned into RGB, and answers 1 so the
// system does not erase again.
void TWinControl::EraseBackground(TMessage& Message)
{
    HDC dc = reinterpret_cast<HDC>(Message.WParam);
    RECT r = GetClientRect();
    TOwnedBrush brush(::CreateSolidBrush(static_cast<COLORREF>(ColorToRGB(GetColor()))));
    ::FillRect(dc, &r, brush.Get());
    Message.Result = 1;
}

// Both size and move changes read the real rectangle back into the fields, which may realign
// children and fire OnResize.
void TWinControl::WMSize(TMessage& Message)
{
    auto alive = alive_;
    DefaultHandler(Message);
    if (*alive) UpdateWindowPos();
}

void TWinControl::WMMove(TMessage& Message)
{
    auto alive = alive_;
    DefaultHandler(Message);
    if (*alive) UpdateWindowPos();
}

// A capture held for a graphic child ends with the window.
void TWinControl::WMDestroy(TMessage& Message)
{
    captureControl_ = nullptr;
    DefaultHandler(Message);
}

// The last message a window gets: after it nothing of this window may reach the object, and
// HandleAllocated turns false.
void TWinControl::WMNCDestroy(TMessage& Message)
{
    DefaultHandler(Message);
    if (handle_) ::SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
    handle_ = nullptr;
}

// The first message of a window being created binds it to creatingControl. From then on
// GWLP_USERDATA leads each message to its object. Notifications for system child controls are
// offered to ReflectNotification first, and a message it takes never reaches this control.
LRESULT CALLBACK TWinControl::SharedWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto* control = reinterpret_cast<TWinControl*>(::GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    if (!control && creatingControl) {
        control = creatingControl;
        creatingControl = nullptr;
        control->handle_ = Wnd;
        ::SetWindowLongPtrW(Wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    }
    // A window of the class made without a creating control gets only the default handling.
    if (!control) return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
    if ((Msg == WM_NOTIFY || Msg == WM_COMMAND) && LParam) {
        LRESULT result = 0;
        if (ReflectNotification(Msg, WParam, LParam, result)) return result;
    }
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    // Exceptions must not cross the system's frames: a failing handler gets
    // the default handling and its message is sent to the debugger output.
    try {
        control->WndProc(m);
    } catch (...) {
        if (TWindowExceptionHook hook = windowExceptionHook) {
            // The hook itself must not let anything escape either.
            try {
                hook(nullptr);
            } catch (...) {
            }
        } else {
            try {
                throw;
            } catch (const std::exception& e) {
                ::OutputDebugStringA(e.what());
            } catch (...) {
            }
        }
        // A failed handler's message gets DefWindowProcW, so the system still gets a reasonable
        // answer.
        return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
    }
    // The control may have been deleted by the handler: only m is used here.
    return m.Result;
}

// The root of the parent chain, the form for a control placed on one.
TWinControl* TWinControl::TopControl()
{
    TWinControl* top = this;
    while (top->parent_) top = top->parent_;
    return top;
}

// When the top control wants key preview it sees the key first, unless it is the control itself. A
// key set to 0 at any step is consumed. A control destroyed along the way also counts as consumed,
// so callers stop touching it.
bool TWinControl::KeyDownWithPreview(WORD& Key, TShiftState Shift, bool Up)
{
    auto alive = alive_;
    TWinControl* top = TopControl();
    if (top != this && top->WantsKeyPreview()) {
        if (Up)
            top->KeyUp(Key, Shift);
        else
            top->KeyDown(Key, Shift);
        if (!*alive || Key == 0) return true;
    }
    if (Up)
        KeyUp(Key, Shift);
    else
        KeyDown(Key, Shift);
    return !*alive || Key == 0;
}

bool TWinControl::KeyPressWithPreview(wchar_t& Key)
{
    auto alive = alive_;
    TWinControl* top = TopControl();
    if (top != this && top->WantsKeyPreview()) {
        top->KeyPress(Key);
        if (!*alive || Key == 0) return true;
    }
    KeyPress(Key);
    return !*alive || Key == 0;
}

void TWinControl::KeyDown(WORD& Key, TShiftState Shift) { OnKeyDown(this, Key, Shift); }

void TWinControl::KeyUp(WORD& Key, TShiftState Shift) { OnKeyUp(this, Key, Shift); }

void TWinControl::KeyPress(wchar_t& Key) { OnKeyPress(this, Key); }

void TWinControl::DoEnter() { OnEnter(this); }

void TWinControl::DoExit() { OnExit(this); }

// The first move inside the window asks for WM_MOUSELEAVE and fires CM_MOUSEENTER for the control.
// After that, a change of the graphic child under the pointer sends leave to the old child, then
// enter to the new one. A capturing child stays the target wherever the pointer is.
void TWinControl::TrackMouse(TMessage& Message)
{
    auto alive = alive_;
    if (!mouseInside_) {
        mouseInside_ = true;
        if (handle_) {
            TRACKMOUSEEVENT tme{};
            tme.cbSize = sizeof(tme);
            tme.dwFlags = TME_LEAVE;
            tme.hwndTrack = handle_;
            ::TrackMouseEvent(&tme);
        }
        Perform(CM_MOUSEENTER, 0, 0);
        if (!*alive) return;
    }
    TControl* target = captureControl_ ? captureControl_ : ControlAtPos(MessagePoint(Message));
    if (target == mouseControl_) return;
    TControl* old = mouseControl_;
    mouseControl_ = target;
    if (old) {
        old->Perform(CM_MOUSELEAVE, 0, 0);
        if (!*alive) return;
    }
    // The leave handler may have removed the new target from this window.
    if (target && mouseControl_ == target) target->Perform(CM_MOUSEENTER, 0, 0);
}

// Called for WM_MOUSELEAVE: the child under the pointer gets its leave first, then the control
// itself.
void TWinControl::MouseLeft()
{
    auto alive = alive_;
    if (TControl* old = mouseControl_) {
        mouseControl_ = nullptr;
        old->Perform(CM_MOUSELEAVE, 0, 0);
        if (!*alive) return;
    }
    if (mouseInside_) {
        mouseInside_ = false;
        Perform(CM_MOUSELEAVE, 0, 0);
        if (!*alive) return;
    }
    // Off the program's controls: no hint and no status hint. (A move onto
    // another control of the program updates them itself.)
    POINT p{};
    if (Application && ::GetCursorPos(&p) && !FindDragTarget(p, true)) {
        Application->CancelHint();
        Application->SetHint(L"");
    }
}

void TWinControl::ColorChanged()
{
    auto alive = alive_;
    TControl::ColorChanged();
    if (*alive) NotifyControls(CM_PARENTCOLORCHANGED);
}

// Iterates over a copy, skipping children removed by earlier handlers and stopping if this control
// goes.
void TWinControl::NotifyControls(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto alive = alive_;
    // A copy: a handler may change the list.
    const std::vector<TControl*> children = controls_;
    for (TControl* c : children) {
        if (!*alive) return;
        if (std::find(controls_.begin(), controls_.end(), c) != controls_.end()) c->Perform(Msg, WParam, LParam);
    }
}

// Sends CM_SHOWINGCHANGED only when the state changes (1 for shown). Only then are the windowed
// children checked, since their showing depends on this one.
void TWinControl::UpdateShowing()
{
    if (GetComponentState() & csDestroying) return;
    auto alive = alive_;
    const bool now = Showing();
    if (now == showing_) return;
    showing_ = now;
    Perform(CM_SHOWINGCHANGED, now ? 1 : 0, 0);
    if (!*alive) return;
    const std::vector<TWinControl*> children = winControls_;
    for (TWinControl* c : children) {
        if (!*alive) return;
        if (std::find(winControls_.begin(), winControls_.end(), c) != winControls_.end()) c->UpdateShowing();
    }
}

void TWinControl::ShowHintChanged()
{
    // A copy: a handler may change the list.
    const std::vector<TControl*> children = controls_;
    for (TControl* c : children)
        if (c->parentShowHint_ && std::find(controls_.begin(), controls_.end(), c) != controls_.end())
            c->ApplyShowHint(GetShowHint());
}

// Only for this window's client area. The override cursor beats all; otherwise the child under the
// pointer may choose, then the control itself. When everything says crDefault, the default
// handling shows the class cursor.
void TWinControl::WMSetCursor(TMessage& Message)
{
    if (handle_ && reinterpret_cast<HWND>(Message.WParam) == handle_ && LOWORD(Message.LParam) == HTCLIENT) {
        TCursor c = GetOverrideCursor();
        if (c == crDefault) {
            POINT p;
            ::GetCursorPos(&p);
            ::ScreenToClient(handle_, &p);
            if (TControl* child = ControlAtPos(p)) c = child->GetCursor();
            if (c == crDefault) c = GetCursor();
        }
        if (c != crDefault) {
            ::SetCursor(GetCursorHandle(c));
            Message.Result = 1;
            return;
        }
    }
    DefaultHandler(Message);
}

// aligning_ stays set while this control and its children scale, so AlignControls does nothing in
// between. Once everything is scaled, the anchor distances are taken anew and one alignment runs.
void TWinControl::ChangeScale(int M, int D)
{
    // The children are placed by their own scaled bounds: aligning them to
    // this control's new size first would scale their aligned places twice.
    auto alive = alive_;
    const bool wasAligning = aligning_;
    aligning_ = true;
    try {
        TControl::ChangeScale(M, D);
        std::vector<TControl*> snapshot = controls_;
        for (TControl* c : snapshot) {
            if (!*alive) return;
            if (std::find(controls_.begin(), controls_.end(), c) != controls_.end()) c->ChangeScale(M, D);
        }
    } catch (...) {
        if (*alive) aligning_ = wasAligning;
        throw;
    }
    if (!*alive) return;
    aligning_ = wasAligning;
    for (TControl* c : controls_)
        if (c->anchors_ != kDefaultAnchors) c->UpdateAnchorRules();
    AlignControls();
}

// Example: client 400x300 with a top panel 40 high, a bottom bar 20 high, a left panel 100 wide
// and a client child. The top panel takes 0..40, the bottom bar 280..300 and the left panel x
// 0..100 between them, and the client child gets (100, 40) sized 300x240. Each alignment kind is
// placed in turn, over the children in list order.
void TWinControl::AlignControls()
{
    // Also set while ChangeScale scales and while this method is already running.
    if (aligning_) return;
    aligning_ = true;
    auto alive = alive_;
    try {
        RECT r = GetClientRect();
        AdjustClientRect(r);
        static constexpr TAlign order[] = {alTop, alBottom, alLeft, alRight, alClient};
        for (TAlign a : order) {
            // A snapshot: a resize handler may change the children.
            std::vector<TControl*> snapshot = controls_;
            for (TControl* c : snapshot) {
                if (!*alive) return;
                if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) continue;
                if (c->align_ != a || !c->GetVisible()) continue;
                // The remaining space never goes negative, so children aligned after the space is
                // used up get a size of 0.
                int w = std::max<int>(0, r.right - r.left), h = std::max<int>(0, r.bottom - r.top);
                switch (a) {
                case alTop:
                    c->SetBounds(r.left, r.top, w, c->GetHeight());
                    r.top += c->GetHeight();
                    break;
                case alBottom:
                    c->SetBounds(r.left, r.bottom - c->GetHeight(), w, c->GetHeight());
                    r.bottom -= c->GetHeight();
                    break;
                case alLeft:
                    c->SetBounds(r.left, r.top, c->GetWidth(), h);
                    r.left += c->GetWidth();
                    break;
                case alRight:
                    c->SetBounds(r.right - c->GetWidth(), r.top, c->GetWidth(), h);
                    r.right -= c->GetWidth();
                    break;
                case alClient: c->SetBounds(r.left, r.top, w, h); break;
                case alNone: break;
                }
            }
        }
        // Then the anchored children keep their distances to the sides.
        const RECT client = GetClientRect();
        std::vector<TControl*> snapshot = controls_;
        for (TControl* c : snapshot) {
            if (!*alive) return;
            if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) continue;
            c->ApplyAnchors(client.right - client.left, client.bottom - client.top);
        }
    } catch (...) {
        if (*alive) aligning_ = false;
        throw;
    }
    if (*alive) aligning_ = false;
}

// Unless set explicitly, the answer comes from whether the class's creation parameters include
// WS_TABSTOP.
bool TWinControl::GetTabStop() const
{
    if (tabStopSet_) return tabStop_;
    TCreateParams params;
    const_cast<TWinControl*>(this)->CreateParams(params);
    return (params.Style & WS_TABSTOP) != 0;
}

int TWinControl::GetTabOrder() const
{
    if (!parent_) return -1;
    const auto& list = parent_->tabList_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// An index out of range puts the control last. A control not in its parent's tab list is left as
// it is.
void TWinControl::SetTabOrder(int Value)
{
    if (!parent_) return;
    auto& list = parent_->tabList_;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return;
    list.erase(it);
    if (Value < 0 || Value >= static_cast<int>(list.size()) + 1) Value = static_cast<int>(list.size());
    list.insert(list.begin() + Value, this);
}

// Depth-first: each control is followed by its own descendants, so Tab visits a container's
// contents before its next sibling.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& List) const
{
    for (TWinControl* c : tabList_) {
        List.push_back(c);
        c->GetTabOrderList(List);
    }
}

// Searches circularly from the current control. Example with three controls and the current one at
// index 2, going forward: 0, then 1, then back at 2, where the search stops. A current control not
// in the list starts forward at index 0 and backward at the last index, and every entry is tried
// once.
TWinControl* TWinControl::FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop) const
{
    std::vector<TWinControl*> list;
    GetTabOrderList(list);
    if (list.empty()) return nullptr;
    const int n = static_cast<int>(list.size());
    auto it = std::find(list.begin(), list.end(), CurControl);
    int start = it == list.end() ? (GoForward ? n - 1 : 0) : static_cast<int>(it - list.begin());
    for (int step = 1; step <= n; ++step) {
        int i = GoForward ? (start + step) % n : (start - step + n) % n;
        TWinControl* c = list[static_cast<std::size_t>(i)];
        if (c == CurControl && it != list.end()) break;
        if ((!CheckTabStop || c->GetTabStop()) && c->CanFocus()) return c;
    }
    return nullptr;
}

bool TWinControl::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop)
{
    TWinControl* next = FindNextControl(CurControl, GoForward, CheckTabStop);
    if (!next) return false;
    next->SetFocus();
    return true;
}

// After a Tab move, a focused edit gets its whole text selected, as in a dialog.
bool TWinControl::SelectNextByTab(TWinControl* CurControl, bool GoForward)
{
    if (!SelectNext(CurControl, GoForward, true)) return false;
    SelectTextOfKeyboardFocus();
    return true;
}

// EM_SETSEL is sent only to a window whose WM_GETDLGCODE answer includes DLGC_HASSETSEL.
void TWinControl::SelectTextOfKeyboardFocus()
{
    // The window the focus went to (an edit inside a control included).
    const HWND focus = ::GetFocus();
    if (focus && (::SendMessageW(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL))
        ::SendMessageW(focus, EM_SETSEL, 0, -1);
}

// ========================================================== TControlCanvas

TControlCanvas::~TControlCanvas() { FreeHandle(); }

// A DC taken for the old control is released first.
void TControlCanvas::SetControl(TControl* Value)
{
    if (Value == control_) return;
    FreeHandle();
    control_ = Value;
}

// The canvas drops the DC before the window DC that owns it is released, so it never holds a
// released handle. A paint DC set by SetPaintDC leaves windowDC_ empty and is never released here.
void TControlCanvas::FreeHandle()
{
    if (!HandleAllocated()) {
        windowDC_.reset();
        return;
    }
    SetHandle(nullptr);
    windowDC_.reset();
}

// The DC belongs to the caller, usually the one paint message; the canvas only borrows it until
// FreeHandle.
void TControlCanvas::SetPaintDC(HDC DC)
{
    FreeHandle();
    SetHandle(DC);
}

// A windowed control draws on its own window. A graphic control draws on its parent's window, with
// the origin moved to its top-left corner and clipped to its size. Either way the window is made
// first if needed. When no window or DC is had, the canvas keeps no handle.
void TControlCanvas::CreateHandle()
{
    if (!control_) return;
    HWND wnd = nullptr;
    bool graphic = false;
    if (auto* w = dynamic_cast<TWinControl*>(control_)) {
        wnd = w->GetHandle();
    } else if (TWinControl* parent = control_->GetParent()) {
        wnd = parent->GetHandle();
        graphic = true;
    }
    if (!wnd) return;
    auto dc = std::make_unique<TWindowDC>(wnd);
    if (!dc->Get()) return;
    if (graphic) {
        ::SetWindowOrgEx(dc->Get(), -control_->GetLeft(), -control_->GetTop(), nullptr);
        ::IntersectClipRect(dc->Get(), 0, 0, control_->GetWidth(), control_->GetHeight());
    }
    windowDC_ = std::move(dc);
    SetHandle(windowDC_->Get());
}

// ========================================================= TGraphicControl

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner), canvas_(std::make_unique<TControlCanvas>())
{
    canvas_->SetControl(this);
}

TGraphicControl::~TGraphicControl() { canvas_->FreeHandle(); }

// A graphic control paints only into a DC its parent passes from PaintControls. A WM_PAINT without
// one draws nothing.
void TGraphicControl::Dispatch(TMessage& Message)
{
    if (Message.Msg == WM_PAINT) {
        if (Message.WParam) {
            TCanvasPaintScope scope(canvas_.get(), reinterpret_cast<HDC>(Message.WParam));
            Paint();
        }
        Message.Result = 0;
        return;
    }
    TControl::Dispatch(Message);
}

// ========================================================== TCustomControl

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner), canvas_(std::make_unique<TControlCanvas>())
{
    canvas_->SetControl(this);
}

TCustomControl::~TCustomControl() { canvas_->FreeHandle(); }

// Paint draws through the canvas on the DC of this paint only, and the canvas lets go of it
// afterwards.
void TCustomControl::PaintWindow(HDC DC)
{
    TCanvasPaintScope scope(canvas_.get(), DC);
    Paint();
}

// The canvas releases any DC taken on the window before the window goes.
void TCustomControl::DestroyWnd()
{
    canvas_->FreeHandle();
    TWinControl::DestroyWnd();
}

}  // namespace classlib

namespace classlib {

// A window of another process could carry any value in GWLP_USERDATA, so only this process's
// windows are considered. Then either the window's procedure or its class's procedure must be
// SharedWindowProc.
TWinControl* FindControl(HWND Wnd)
{
    if (!Wnd) return nullptr;
    DWORD process = 0;
    ::GetWindowThreadProcessId(Wnd, &process);
    if (process != ::GetCurrentProcessId()) return nullptr;
    // A window of ours is of a class whose procedure is the shared one; a
    // window that parents a system control is subclassed (for the
    // reflected notifications), so its own procedure is no test.
    const auto shared = reinterpret_cast<LONG_PTR>(&TWinControl::SharedWindowProc);
    if (::GetWindowLongPtrW(Wnd, GWLP_WNDPROC) != shared &&
        static_cast<LONG_PTR>(::GetClassLongPtrW(Wnd, GCLP_WNDPROC)) != shared)
        return nullptr;
    return reinterpret_cast<TWinControl*>(::GetWindowLongPtrW(Wnd, GWLP_USERDATA));
}

// From the window under the point, the search walks up the window parents to the first window that
// is a control. Hint windows are skipped, so a hint never becomes the target. Within the control,
// a graphic child at the point is preferred; windowed children are left out because they are found
// by their own windows.
TControl* FindDragTarget(POINT ScreenPos, bool AllowDisabled)
{
    HWND wnd = ::WindowFromPoint(ScreenPos);
    TWinControl* control = nullptr;
    while (wnd && !(control = FindControl(wnd))) wnd = ::GetParent(wnd);
    if (!control || dynamic_cast<THintWindow*>(control)) return nullptr;
    if (!control->HandleAllocated()) return control;
    POINT client = ScreenPos;
    ::ScreenToClient(control->GetHandle(), &client);
    TControl* child = control->ControlAtPos(client, AllowDisabled, false);
    return child ? child : control;
}

}  // namespace classlib
