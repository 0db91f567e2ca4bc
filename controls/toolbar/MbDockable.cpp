// The dockable window: state, re-parenting, showing rules, sizes, the docked
// non-client area and its mouse entry points.
#include <algorithm>

#include "classlib/Exceptions.h"
#include "classlib/WinHandles.h"
#include "controls/toolbar/MbDock.h"
#include "controls/toolbar/MbCommon.h"
#include "controls/toolbar/MbHook.h"
#include "controls/toolbar/MbItem.h"

namespace toolbar {

using namespace classlib;

namespace {

// Floating windows of this thread. SyncFloatingList adds and removes entries, the destructor
// erases its own, and MbFloatingHookProc walks the list.
thread_local std::vector<TMbCustomDockableWindow*> tFloatingList;

// Handles the hook codes this file registers for. Floating windows re-check their showing state on
// codes 0 and 1 and on qualifying code 2 events. Code 3 detaches tool windows whose owner is the
// window named by Wnd.
void MbFloatingHookProc(int Code, HWND Wnd, WPARAM WParam, LPARAM LParam)
{
    (void)WParam;
    // The loop works on a copy because RefreshShowing can run code that adds or removes list
    // entries. listed() checks the live list, so a window that left it during the loop is skipped.
    const std::vector<TMbCustomDockableWindow*> list = tFloatingList;
    auto listed = [](TMbCustomDockableWindow* w) {
        return std::find(tFloatingList.begin(), tFloatingList.end(), w) != tFloatingList.end();
    };
    switch (Code) {
    // Codes 0 and 1 make every listed window compare its wanted and actual visibility.
    case 0:
    case 1:
        for (TMbCustomDockableWindow* w : list)
            if (listed(w)) w->RefreshShowing();
        break;
    case 2: {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(LParam);
        // Only show, hide and frame changes can alter a form's visibility or minimised state.
        // Moves and sizes alone are ignored.
        if (!pos || !(pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED))) break;
        for (TMbCustomDockableWindow* w : list) {
            // Only windows in fmOnTopOfParentForm mode depend on their form's state, and a window
            // without a handle has nothing to show or hide.
            if (!listed(w) || w->GetFloatingMode() != fmOnTopOfParentForm || !w->HandleAllocated()) continue;
            TCustomForm* form = MbFindOwningForm(w);
            if (!form || !form->HandleAllocated()) continue;
            const HWND formWnd = form->GetHandle();
            // The window counts when the changed window is the owning form or one of its
            // ancestors. For example, hiding an MDI frame affects the tool window of a form that
            // is an MDI child inside it.
            if (formWnd == Wnd || ::IsChild(Wnd, formWnd)) w->RefreshShowing();
        }
        break;
    }
    case 3:
        // A tool window must not outlive its owner window as an owned window.
        for (TMbCustomDockableWindow* w : list) {
            if (!listed(w)) continue;
            // For a top-level window, GWLP_HWNDPARENT reads and writes the owner. Setting it to 0
            // leaves the tool window unowned.
            TMbFloatingWindowParent* tw = w->GetToolWindow();
            if (tw && tw->HandleAllocated() &&
                reinterpret_cast<HWND>(::GetWindowLongPtrW(tw->GetHandle(), GWLP_HWNDPARENT)) == Wnd)
                ::SetWindowLongPtrW(tw->GetHandle(), GWLP_HWNDPARENT, 0);
        }
        break;
    default: break;
    }
}

// The 8 x 8 cross of the docked close button.
void DrawCross(HDC DC, int X, int Y)
{
    static const WORD kRows[8] = {0x00, 0xCC, 0x78, 0x30, 0x78, 0xCC, 0x00, 0x00};
    WORD bits[8];
    // CreateBitmap takes monochrome rows padded to 16 bits, so each 8-pixel row is held in one
    // WORD. The table's bits are inverted before use.
    for (int i = 0; i < 8; ++i) bits[i] = static_cast<WORD>(static_cast<WORD>(~kRows[i] & 0xFF) << 8);
    TOwnedBitmap glyph(::CreateBitmap(8, 8, 1, 1, bits));
    // The glyph is selected into a memory DC as the blit source, and the button-text brush is
    // selected into the target DC for the raster operation.
    TMemoryDC mem(glyph.Get(), DC);
    TOwnedBrush brush(::CreateSolidBrush(::GetSysColor(COLOR_BTNTEXT)));
    TSelectObjectScope selBrush(DC, brush.Get());
    // With a monochrome source and a colour target, the text and background colours decide how
    // source bits convert. Both are set to fixed values and restored after the blit.
    const COLORREF oldText = ::SetTextColor(DC, RGB(0, 0, 0));
    const COLORREF oldBk = ::SetBkColor(DC, RGB(255, 255, 255));
    ::BitBlt(DC, X, Y, 8, 8, mem.Get(), 0, 0, 0x00E20746);
    ::SetTextColor(DC, oldText);
    ::SetBkColor(DC, oldBk);
}

}  // namespace

// Read-only access to this thread's floating list.
const std::vector<TMbCustomDockableWindow*>& MbFloatingList() { return tFloatingList; }

// Walks every parent and keeps the last form found, so a form embedded in another form yields the
// outermost one. If that form is a floating tool window, its OwnerForm is returned instead, so a
// floating window still finds the form it belongs to.
TCustomForm* MbFindOwningForm(TControl* Control)
{
    TCustomForm* form = nullptr;
    for (TControl* c = Control; c; c = c->GetParent())
        if (auto* f = dynamic_cast<TCustomForm*>(c)) form = f;
    if (auto* tw = dynamic_cast<TMbFloatingWindowParent*>(form)) return tw->OwnerForm;
    return form;
}

// Returns the MDI frame for an MDI child form and the form itself in every other case, including
// null or handle-less forms.
TCustomForm* MbGetMDIParent(TCustomForm* Form)
{
    if (!Form || !Form->HandleAllocated()) return Form;
    const HWND wnd = Form->GetHandle();
    if (!(::GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_MDICHILD)) return Form;
    // child -> MDI client -> frame
    const HWND client = ::GetParent(wnd);
    // FindControl maps the frame handle back to a class-library form. If there is none, or the
    // child has no parent, the child form is returned.
    auto* frame = client ? dynamic_cast<TCustomForm*>(FindControl(::GetParent(client))) : nullptr;
    return frame ? frame : Form;
}

// Moves ToolWindow in z-order directly above Form and above all windows Form owns, directly or
// through other owned windows.
void MbPlaceAboveOwnedWindows(HWND ToolWindow, HWND Form)
{
    // A topmost tool window must sit below a topmost window, so in that case non-topmost windows
    // above Form are also skipped.
    const bool topmost = (::GetWindowLongPtrW(ToolWindow, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    auto ownedByForm = [Form](HWND W) {
        for (HWND o = ::GetWindow(W, GW_OWNER); o; o = ::GetWindow(o, GW_OWNER))
            if (o == Form) return true;
        return false;
    };
    // GW_HWNDPREV steps upward in z-order. The first window that is not skipped becomes the
    // anchor. If there is none, the tool window goes to the top.
    HWND above = ::GetWindow(Form, GW_HWNDPREV);
    while (above && (above == ToolWindow || ownedByForm(above) ||
                     (topmost && !(::GetWindowLongPtrW(above, GWL_EXSTYLE) & WS_EX_TOPMOST))))
        above = ::GetWindow(above, GW_HWNDPREV);
    // SetWindowPos puts the window below the one named.
    ::SetWindowPos(ToolWindow, above ? above : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Same as MbFindOwningForm, but a missing form raises EInvalidOperation naming the control.
TCustomForm* MbFindOwningFormOrRaise(TControl* Control)
{
    TCustomForm* form = MbFindOwningForm(Control);
    if (!form) throw EInvalidOperation(L"Control '" + Control->GetName() + L"' has no parent window");
    return form;
}

// Finds a window of the current thread to activate once Excluded is hidden. The first visible,
// enabled, non-topmost window is preferred, the first topmost one is the fallback, and null is
// returned when neither exists.
HWND MbFindActivatableWindow(HWND Excluded)
{
    struct TSearch {
        HWND Excluded;
        HWND Normal = nullptr;
        HWND Topmost = nullptr;
    } search{Excluded};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND W, LPARAM P) -> BOOL {
            auto* s = reinterpret_cast<TSearch*>(P);
            // Returning TRUE keeps the enumeration going, so every thread window is examined.
            if (W == s->Excluded || !::IsWindowVisible(W) || !::IsWindowEnabled(W)) return TRUE;
            if (::GetWindowLongPtrW(W, GWL_EXSTYLE) & WS_EX_TOPMOST) {
                if (!s->Topmost) s->Topmost = W;
            } else if (!s->Normal) {
                s->Normal = W;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    // A normal window wins even if a topmost one was met earlier.
    return search.Normal ? search.Normal : search.Topmost;
}

// Runs a modal message loop while Wnd holds the capture and Going, if set, returns true. The
// result is true only when the left button is released, with the release point stored in
// ReleasedAt. It is false on WM_QUIT, on a key that OnKey reports as handled, on a new left press
// or double-click, and on loss of capture.
bool MbRunMouseLoop(HWND Wnd, const TMbMouseLoop& Loop, POINT* ReleasedAt)
{
    while ((!Loop.Going || Loop.Going()) && ::GetCapture() == Wnd) {
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT. The quit is posted again so the outer message loop
        // still ends.
        if (!::GetMessageW(&msg, nullptr, 0, 0)) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        POINT at = msg.pt;
        // Mouse messages carry coordinates relative to msg.hwnd's client area, so they are
        // converted to screen coordinates. The short casts keep negative values on monitors left
        // of or above the primary one.
        if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST && msg.hwnd) {
            at = POINT{static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
            ::ClientToScreen(msg.hwnd, &at);
        }
        switch (msg.message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
            if (Loop.OnKey && Loop.OnKey(msg)) return false;
            break;
        // These messages are dropped without dispatch, so right and middle clicks, system keys and
        // characters do nothing while the loop runs.
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            break;
        case WM_MOUSEMOVE:
            if (Loop.OnMove) Loop.OnMove(at);
            break;
        case WM_LBUTTONUP:
            if (ReleasedAt) *ReleasedAt = at;
            return true;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            return false;
        // Everything else, such as paint and timer messages, is dispatched normally so the rest of
        // the UI keeps working during the loop.
        default:
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return false;
}

// Tracks a pressed button whose screen rectangle is Screen. SetPushed follows whether the cursor
// is inside. For example: press inside gives true, dragging out gives false, coming back gives
// true, and a release there returns true. A release outside returns false. The pushed state always
// ends false.
bool MbTrackButton(HWND Wnd, const RECT& Screen, const TEvent<void(bool)>& SetPushed)
{
    POINT p{};
    ::GetCursorPos(&p);
    SetPushed(::PtInRect(&Screen, p) != 0);
    ::SetCapture(Wnd);
    POINT releasedAt{};
    TMbMouseLoop loop;
    loop.OnMove = [&](POINT At) { SetPushed(::PtInRect(&Screen, At) != 0); };
    const bool clicked = MbRunMouseLoop(Wnd, loop, &releasedAt) && ::PtInRect(&Screen, releasedAt);
    // The loop can end because the capture was already lost, so the capture is released only if it
    // is still held.
    if (::GetCapture() == Wnd) ::ReleaseCapture();
    SetPushed(false);
    return clicked;
}

// The window accepts child controls and receives click events. Mouse capture on press and the
// opaque style are switched off.
TMbCustomDockableWindow::TMbCustomDockableWindow(TComponent* AOwner) : TCustomControl(AOwner)
{
    ControlStyle = (ControlStyle | csAcceptsControls | csClickEvents) & ~(csCaptureMouse | csOpaque);
    SetColor(clBtnFace);
}

TMbCustomDockableWindow::~TMbCustomDockableWindow()
{
    // The hook registration and the floating-list entry go first, so hook callbacks can no longer
    // reach this object while it is torn down.
    MbHookUnregister(this, &MbFloatingHookProc);
    tFloatingList.erase(std::remove(tFloatingList.begin(), tFloatingList.end(), this), tFloatingList.end());
    // Leave the docks' lists directly: a layout now would ask this window,
    // half destroyed, for its sizes.
    TMbDock* relayout = currentDock_;
    // The same dock may be both current and last. Erasing from it twice is harmless because erase
    // by value removes nothing the second time.
    for (TMbDock* dock : {currentDock_, lastDock_}) {
        if (!dock) continue;
        dock->Members.erase(std::remove(dock->Members.begin(), dock->Members.end(), this), dock->Members.end());
        dock->ShownMembers.erase(std::remove(dock->ShownMembers.begin(), dock->ShownMembers.end(), this),
                                 dock->ShownMembers.end());
    }
    currentDock_ = lastDock_ = nullptr;
    IsDocked = false;
    if (toolWindow_) {
        // Leave the tool window before it goes, so that this window is not
        // handled as its child any more.
        if (GetParent() == toolWindow_) {
            DestroyHandle();
            TControl::SetParent(nullptr);
        }
        // Hosted is cleared before the delete so the tool window's own teardown does not reach
        // back into this window.
        toolWindow_->Hosted = nullptr;
        delete toolWindow_;
        toolWindow_ = nullptr;
    }
    // The former dock is re-laid out only if it is not itself being destroyed. The parent link is
    // cut first so the layout no longer sees this window.
    if (relayout && !(relayout->GetComponentState() & csDestroying)) {
        if (GetParent() == relayout) TControl::SetParent(nullptr);
        relayout->LayoutRows();
    }
}

void TMbCustomDockableWindow::CreateParams(TCreateParams& Params)
{
    TCustomControl::CreateParams(Params);
    // Without the whole-window redraw styles, a size change repaints only what the class library
    // invalidates.
    Params.WindowClassStyle &= ~static_cast<UINT>(CS_HREDRAW | CS_VREDRAW);
    Params.Caption = caption_;
}

// Clears every reference to a component that is being freed. Losing the current dock also clears
// IsDocked. remove() drops every occurrence in ExtraDockForms, duplicates included.
void TMbCustomDockableWindow::Notification(TComponent* AComponent, TOperation Operation)
{
    TCustomControl::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == defaultDock_) defaultDock_ = nullptr;
    if (AComponent == popupMenu_) popupMenu_ = nullptr;
    if (AComponent == lastDock_) lastDock_ = nullptr;
    if (AComponent == currentDock_) {
        currentDock_ = nullptr;
        IsDocked = false;
    }
    ExtraDockForms.erase(std::remove(ExtraDockForms.begin(), ExtraDockForms.end(), AComponent), ExtraDockForms.end());
}

// Thickness of the drag-handle strip. It is always 14 when a close button is shown while docked;
// otherwise it comes from the style's enum value, where index 1 gives 0 and therefore no strip.
int TMbCustomDockableWindow::DragHandleSize() const
{
    if (closeButtonWhenDocked_) return 14;
    static const int kSizes[] = {9, 0, 6};
    return kSizes[dragHandleStyle_];
}

// Offset of the first grip line inside the strip. Separate tables apply with and without the
// docked close button.
int TMbCustomDockableWindow::GripStartOffset() const
{
    static const int kPlain[] = {2, 0, 1};
    static const int kClose[] = {3, 0, 5};
    return closeButtonWhenDocked_ ? kClose[dragHandleStyle_] : kPlain[dragHandleStyle_];
}

// Extra width and height taken by the docked frame, and zero when not docked. The 4 is 2 pixels on
// each side, matching the -2 inflate in WM_NCCALCSIZE. Example: a horizontal dock that allows
// dragging, with index-0 style and no close button, gives a width of 9 + 4 = 13 and a height of 4.
void TMbCustomDockableWindow::NonClientSize(int& AWidth, int& AHeight)
{
    if (!IsDocked || !currentDock_) {
        AWidth = AHeight = 0;
        return;
    }
    AWidth = AHeight = 4;
    if (currentDock_->GetAllowDrag()) {
        if (currentDock_->IsVertical()) AHeight = DragHandleSize() + 4;
        else AWidth = DragHandleSize() + 4;
    }
}

// True when Client lies on a visible child that does not let drags pass through. MouseDown uses it
// so that presses on content do not start a drag.
bool TMbCustomDockableWindow::PointOnContent(POINT Client)
{
    for (int i = 0; i < GetControlCount(); ++i) {
        TControl* c = GetControl(i);
        if (!c->GetVisible() || ControlLetsDragThrough(c)) continue;
        const RECT r = c->GetBoundsRect();
        if (::PtInRect(&r, Client)) return true;
    }
    return false;
}

// Border thickness of the floating tool window: a sizing frame when resizable, a fixed frame
// otherwise.
void TMbCustomDockableWindow::FloatFrameSize(int& AWidth, int& AHeight)
{
    AWidth = ::GetSystemMetrics(resizable_ ? SM_CXSIZEFRAME : SM_CXFIXEDFRAME);
    AHeight = ::GetSystemMetrics(resizable_ ? SM_CYSIZEFRAME : SM_CYFIXEDFRAME);
}

void TMbCustomDockableWindow::FireDockChangingHidden(bool Floating, TMbDock* Dock)
{
    // Not raised while the window is being destroyed.
    if (!BeingDestroyed()) OnDockChangingHidden(this, Floating, Dock);
}

// Counterpart of HoldRearrange. When ArrangeLock drops to zero, a Rearrange that was asked for in
// the meantime runs now.
void TMbCustomDockableWindow::ReleaseRearrange()
{
    if (--ArrangeLock == 0 && RearrangePending) Rearrange();
}

void TMbCustomDockableWindow::Loaded()
{
    TCustomControl::Loaded();
    // Rearrange was only marked pending while loading, so it runs here once loading is finished.
    PrepareOrdering();
    Rearrange();
}

void TMbCustomDockableWindow::Rearrange()
{
    // While locked, loading or without a parent, Rearrange only records the request.
    // ReleaseRearrange or Loaded carries it out later.
    if (ArrangeLock > 0 || (GetComponentState() & csLoading) || !GetParent()) {
        RearrangePending = true;
        return;
    }
    RearrangePending = false;
    // The size is computed for the kind of place the window is in now: the current dock, floating,
    // or neither.
    const SIZE size = CalcArrangedSize(true, MbDockTypeOf(currentDock_, isFloating_), isFloating_, currentDock_);
    if (SizesItself()) ApplyClientSize(size.cx, size.cy);
}

void TMbCustomDockableWindow::ApplyClientSize(int AWidth, int AHeight)
{
    // When docked, the dock owns position and size, so its rows are laid out again instead of
    // setting bounds here.
    if (IsDocked && currentDock_) {
        currentDock_->LayoutRows();
        return;
    }
    int ncW = 0, ncH = 0;
    // NonClientSize is zero unless docked, so on a form or floating the client size is used as it
    // is.
    NonClientSize(ncW, ncH);
    int width = AWidth + ncW, height = AHeight + ncH;
    // On a form, anchors on both sides hold that size.
    if (!isFloating_) {
        const TAnchors anchors = GetAnchors();
        if ((anchors & (akLeft | akRight)) == (akLeft | akRight)) width = GetWidth();
        if ((anchors & (akTop | akBottom)) == (akTop | akBottom)) height = GetHeight();
    }
    // BoundsLock keeps SetBounds from calling BeforeResize for this internal size change. It is
    // restored even if SetBounds throws.
    ++BoundsLock;
    try {
        SetBounds(GetLeft(), GetTop(), width, height);
    } catch (...) {
        --BoundsLock;
        throw;
    }
    --BoundsLock;
}

void TMbCustomDockableWindow::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    // While floating, the size goes to the tool window. It grows by the difference between the
    // requested size and its current client size, and this window is pinned at 0,0 inside it.
    // Example: a tool window 120 wide with a 110-wide client, asked for 200, becomes 210 wide.
    if (isFloating_ && toolWindow_) {
        const RECT c = toolWindow_->GetClientRect();
        toolWindow_->SetBounds(toolWindow_->GetLeft(), toolWindow_->GetTop(),
                               toolWindow_->GetWidth() + AWidth - (c.right - c.left),
                               toolWindow_->GetHeight() + AHeight - (c.bottom - c.top));
        ALeft = ATop = 0;
    }
    // BeforeResize runs only for size changes that did not come through ApplyClientSize or
    // SetParent.
    if (BoundsLock == 0 && (AWidth != GetWidth() || AHeight != GetHeight())) BeforeResize(AWidth, AHeight);
    TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TMbCustomDockableWindow::RecalcNonClient()
{
    // SWP_FRAMECHANGED sends WM_NCCALCSIZE again, so a changed border or handle size takes effect
    // on the existing handle.
    if (HandleAllocated())
        ::SetWindowPos(GetHandle(), nullptr, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMbCustomDockableWindow::SetAutoResize(bool Value)
{
    if (Value == autoResize_) return;
    autoResize_ = Value;
    // Turning auto resize off keeps the current size. Turning it on arranges at once.
    if (Value) Rearrange();
}

void TMbCustomDockableWindow::SetDockPos(int Value)
{
    // Position and row matter only while docked, where the dock lays out its rows again.
    if (Value == dockPos_) return;
    dockPos_ = Value;
    if (IsDocked && currentDock_) currentDock_->LayoutRows();
}

void TMbCustomDockableWindow::SetDockRow(int Value)
{
    if (Value == dockRow_) return;
    dockRow_ = Value;
    if (IsDocked && currentDock_) currentDock_->LayoutRows();
}

// Like the dock position, the full-size flag takes effect through the dock's row layout.
void TMbCustomDockableWindow::SetFullSize(bool Value)
{
    if (Value == fullSize_) return;
    fullSize_ = Value;
    if (IsDocked && currentDock_) currentDock_->LayoutRows();
}

// Stretching is also applied by the dock's row layout, and only while docked.
void TMbCustomDockableWindow::SetStretch(bool Value)
{
    if (Value == stretch_) return;
    stretch_ = Value;
    if (IsDocked && currentDock_) currentDock_->LayoutRows();
}

void TMbCustomDockableWindow::SetCloseButton(bool Value)
{
    if (Value == closeButton_) return;
    closeButton_ = Value;
    // The docked close button is a separate setting. This one is visible only on the floating
    // frame, which is asked to redraw.
    if (isFloating_ && toolWindow_) toolWindow_->RedrawFloating(2 | 4);
}

void TMbCustomDockableWindow::SetCloseButtonWhenDocked(bool Value)
{
    if (Value == closeButtonWhenDocked_) return;
    closeButtonWhenDocked_ = Value;
    // The strip thickness changes with this setting (14 with the button), so the frame is
    // recalculated before the dock lays out its rows again.
    if (IsDocked) {
        RecalcNonClient();
        currentDock_->LayoutRows();
    }
}

void TMbCustomDockableWindow::SetBorderStyle(TMbBorderStyle Value)
{
    if (Value == borderStyle_) return;
    borderStyle_ = Value;
    // The border is part of the docked frame only.
    if (IsDocked) RecalcNonClient();
}

void TMbCustomDockableWindow::SetDragHandleStyle(TMbDragHandleStyle Value)
{
    if (Value == dragHandleStyle_) return;
    dragHandleStyle_ = Value;
    // A new handle style can change the strip thickness, so the frame is recalculated and the rows
    // are laid out again.
    if (IsDocked) {
        RecalcNonClient();
        currentDock_->LayoutRows();
    }
}

void TMbCustomDockableWindow::SetDefaultDock(TMbDock* Value)
{
    if (Value == defaultDock_) return;
    defaultDock_ = Value;
    // FreeNotification makes Notification clear defaultDock_ when the dock is freed.
    if (Value) Value->FreeNotification(this);
}

// A null dock moves the window back onto its owning form, neither docked nor floating. It raises
// if no form exists.
void TMbCustomDockableWindow::SetCurrentDock(TMbDock* Value)
{
    if (Value) SetParent(Value);
    else SetParent(MbFindOwningFormOrRaise(this));
}

void TMbCustomDockableWindow::SetFloatingMode(TMbFloatingMode Value)
{
    if (Value == floatingMode_) return;
    floatingMode_ = Value;
    // Showing state is re-evaluated at once so the tool window's owner and topmost state follow
    // the new mode.
    if (HandleAllocated()) ShowingChanged();
}

void TMbCustomDockableWindow::SetResizable(bool Value)
{
    if (Value == resizable_) return;
    resizable_ = Value;
    // The frame style is toggled on the existing tool window handle. SWP_FRAMECHANGED applies it,
    // and Rearrange resizes the tool window so the client keeps the arranged size with the new
    // frame thickness.
    if (isFloating_ && toolWindow_ && toolWindow_->HandleAllocated()) {
        // The frame style changes: a new window, with this one moved over.
        DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(toolWindow_->GetHandle(), GWL_STYLE));
        style = Value ? (style | WS_THICKFRAME) : (style & ~static_cast<DWORD>(WS_THICKFRAME));
        ::SetWindowLongPtrW(toolWindow_->GetHandle(), GWL_STYLE, static_cast<LONG_PTR>(style));
        ::SetWindowPos(toolWindow_->GetHandle(), nullptr, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Rearrange();
    }
}

void TMbCustomDockableWindow::SetShowCaption(bool Value)
{
    if (Value == showCaption_) return;
    showCaption_ = Value;
    // The caption bar changes the tool window's non-client height, so the frame is recalculated
    // and the size arranged again.
    if (isFloating_ && toolWindow_ && toolWindow_->HandleAllocated()) {
        ::SetWindowPos(toolWindow_->GetHandle(), nullptr, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Rearrange();
    }
}

void TMbCustomDockableWindow::SetUseLastDock(bool Value)
{
    if (Value == useLastDock_) return;
    useLastDock_ = Value;
    // Turning the setting on records the current dock as the last dock; turning it off clears it.
    SetLastDock(Value ? currentDock_ : nullptr);
}

void TMbCustomDockableWindow::SetLastDock(TMbDock* Value)
{
    // While the setting is on and the window is docked, the last dock is forced to be the current
    // dock.
    if (useLastDock_ && currentDock_) Value = currentDock_;
    if (Value == lastDock_) return;
    // The old last dock keeps this window in its list only while this window is still its child.
    if (lastDock_ && lastDock_ != GetParent()) lastDock_->SetDockListMember(this, false);
    lastDock_ = Value;
    if (Value) {
        // Setting any last dock switches useLastDock_ on and registers this window in that dock's
        // list.
        useLastDock_ = true;
        Value->FreeNotification(this);
        Value->SetDockListMember(this, true);
    }
}

void TMbCustomDockableWindow::SetFloatOrigin(POINT Value)
{
    floatOrigin_ = Value;
    // The tool window moves only while it hosts this window. Otherwise the origin is stored and
    // applied by SyncFloatingList when floating starts.
    if (isFloating_ && toolWindow_ && GetParent() == toolWindow_)
        toolWindow_->SetBounds(Value.x, Value.y, toolWindow_->GetWidth(), toolWindow_->GetHeight());
}

void TMbCustomDockableWindow::SetIsFloating(bool Value)
{
    if (Value == isFloating_) return;
    // Ending floating means going back onto the owning form.
    if (!Value) {
        SetParent(MbFindOwningFormOrRaise(this));
        return;
    }
    TCustomForm* form = MbFindOwningFormOrRaise(this);
    if (!toolWindow_) {
        // The tool window is created once, through the factory from ToolWindowClass. The
        // unique_ptr frees it if setup throws before ownership passes to toolWindow_.
        std::unique_ptr<TMbFloatingWindowParent> tw(ToolWindowClass()(this));
        tw->SetShowHint(true);
        toolWindow_ = tw.release();
    }
    // The tool window asks to be told when the form is freed, since it keeps OwnerForm.
    form->FreeNotification(toolWindow_);
    toolWindow_->OwnerForm = form;
    toolWindow_->SetCaption(caption_);
    SetParent(toolWindow_);
    // Running through this class's SetBounds, this call sizes the tool window to fit this window's
    // current size.
    SetBounds(0, 0, GetWidth(), GetHeight());
}

void TMbCustomDockableWindow::SyncFloatingList()
{
    // The window hook acts only for floating windows, so a window holds its
    // registration while it floats: under Wine a thread with a call-window
    // hook pays a server round trip for every message it sends (about
    // 100 us against under 1 us), which a form full of list views and edit
    // fields would pay all the time for a toolbar that never floats.
    auto it = std::find(tFloatingList.begin(), tFloatingList.end(), this);
    // Registration happens only once per floating period, because the list check keeps repeated
    // calls from adding a second entry or hook.
    if (isFloating_) {
        if (it == tFloatingList.end()) {
            tFloatingList.push_back(this);
            MbHookRegister(this, &MbFloatingHookProc,
                           hcActivate | hcActivateApp | hcWindowPosChanged | hcDestroyWindow);
        }
        // Each sync while floating also puts the tool window at floatOrigin_.
        if (toolWindow_)
            toolWindow_->SetBounds(floatOrigin_.x, floatOrigin_.y, toolWindow_->GetWidth(), toolWindow_->GetHeight());
    } else if (it != tFloatingList.end()) {
        tFloatingList.erase(it);
        MbHookUnregister(this, &MbFloatingHookProc);
    }
}

// Moves the window between a dock, a floating tool window, a form or no parent. It keeps the state
// flags, the dock lists, the hook registration and the visibility in step.
void TMbCustomDockableWindow::SetParent(TWinControl* Value)
{
    TMbDock* oldDock = dynamic_cast<TMbDock*>(GetParent());
    TMbDock* newDock = dynamic_cast<TMbDock*>(Value);
    const bool newFloating = dynamic_cast<TMbFloatingWindowParent*>(Value) != nullptr;
    // Same parent: only the derived flags and the floating list are refreshed, with no events.
    if (Value == GetParent()) {
        currentDock_ = newDock;
        isFloating_ = newFloating;
        IsDocked = newDock != nullptr;
        SyncFloatingList();
        return;
    }
    const bool destroying = BeingDestroyed();
    // Change events fire only for a real target and not during destruction.
    if (!destroying && Value) {
        OnDockChanging(this, newFloating, newDock);
        OnRecreating(this);
    }
    // ReparentLock makes WantsShowing false, so the RefreshShowing below hides the window during
    // the move. MoveEventLock silences OnMove for the intermediate moves. The dock layout locks
    // avoid a layout per step, and BoundsLock stops BeforeResize.
    ++ReparentLock;
    ++MoveEventLock;
    RefreshShowing();
    if (oldDock) oldDock->LockLayout();
    if (newDock) newDock->LockLayout();
    ++BoundsLock;
    // Releases the locks in reverse order of taking them. It runs on both the success and the
    // failure path.
    auto undo = [&] {
        --BoundsLock;
        if (newDock) newDock->UnlockLayout();
        if (oldDock) oldDock->UnlockLayout();
        --MoveEventLock;
        --ReparentLock;
    };
    try {
        if (Value) FireDockChangingHidden(newFloating, newDock);
        HoldRearrange();
        AllottedLength = 0;
        try {
            if (oldDock) {
                // The old dock keeps this window as a member only if it is the remembered last
                // dock. Either way it stops counting the window as visible.
                if (!(useLastDock_ && lastDock_ == oldDock)) oldDock->SetDockListMember(this, false);
                oldDock->UpdateVisibleMember(this, true);
            }
            // The window keeps its handle: only the class library's parent
            // and the platform parent change.
            const HWND wnd = HandleAllocated() ? GetHandle() : nullptr;
            currentDock_ = newDock;
            isFloating_ = newFloating;
            IsDocked = newDock != nullptr;
            try {
                TControl::SetParent(Value);
                // With a new parent, the existing handle is re-parented at platform level and its
                // frame recalculated. Without a new parent, the handle is destroyed. Without a
                // handle, one is created only if the new parent has one and this window is
                // visible.
                if (wnd && Value) {
                    ::SetParent(wnd, Value->GetHandle());
                    RecalcNonClient();
                } else if (wnd) {
                    DestroyHandle();
                } else if (Value && Value->HandleAllocated() && GetVisible()) {
                    HandleNeeded();
                }
            } catch (...) {
                // On failure, the flags are recomputed from whatever parent is in effect after the
                // failed call.
                currentDock_ = dynamic_cast<TMbDock*>(GetParent());
                isFloating_ = dynamic_cast<TMbFloatingWindowParent*>(GetParent()) != nullptr;
                IsDocked = currentDock_ != nullptr;
                throw;
            }
            CurrentRow = -1;
            // A tool window that no longer hosts this window is deleted, except while
            // LiveDragging.
            if (!LiveDragging && toolWindow_ && toolWindow_ != Value) {
                TMbFloatingWindowParent* tw = toolWindow_;
                toolWindow_ = nullptr;
                tw->Hosted = nullptr;
                delete tw;
            }
            if (newDock) {
                // With useLastDock_ off, or during a live drag, the new dock gets a plain
                // membership. Otherwise SetLastDock records the dock and registers this window as
                // its member.
                if (!useLastDock_ || LiveDragging) {
                    newDock->SetDockListMember(this, true);
                } else {
                    SetLastDock(newDock);
                    newDock->UpdateVisibleMember(this, false);
                }
            }
            SyncFloatingList();
            Rearrange();
        } catch (...) {
            ReleaseRearrange();
            throw;
        }
        ReleaseRearrange();
    } catch (...) {
        undo();
        throw;
    }
    undo();
    // All locks are released at this point, so this call shows the window again if it is wanted in
    // its new place.
    RefreshShowing();
    if (Value) FireMoved();
    if (!destroying && Value) {
        OnRecreated(this);
        OnDockChanged(this);
    }
}

void TMbCustomDockableWindow::SetVisible(bool Value)
{
    TCustomControl::SetVisible(Value);
    // The dock updates which members it counts as visible.
    if (IsDocked && currentDock_) currentDock_->UpdateVisibleMember(this, false);
    // The tool window follows its floating window.
    if (isFloating_) ShowingChanged();
    // OnVisibleChanged fires on every call, including ones that do not change the value.
    OnVisibleChanged(this);
}

void TMbCustomDockableWindow::SetCaption(const std::wstring& Value)
{
    if (Value == caption_) return;
    caption_ = Value;
    // The window text is kept equal to the caption for as long as a handle exists.
    if (HandleAllocated()) ::SetWindowTextW(GetHandle(), caption_.c_str());
    if (isFloating_ && toolWindow_) {
        toolWindow_->SetCaption(caption_);
        toolWindow_->RedrawFloating(2);
    }
}

void TMbCustomDockableWindow::Close()
{
    bool canClose = true;
    // OnCloseQuery can veto the close. Closing only hides the window, and the object stays alive.
    OnCloseQuery(this, canClose);
    if (!canClose) return;
    SetVisible(false);
    OnClose(this);
}

void TMbCustomDockableWindow::ToggleDocking()
{
    // When floating, the window docks again: into the last dock, or else into the default dock at
    // row 0 and position -8. With neither, nothing happens.
    if (isFloating_) {
        if (lastDock_) {
            SetCurrentDock(lastDock_);
        } else if (defaultDock_) {
            dockRow_ = 0;
            dockPos_ = -8;
            SetCurrentDock(defaultDock_);
        }
    } else if (IsDocked && DockMode == dmCanFloat) {
        SetIsFloating(true);
        KeepOnScreen(true);
    }
}

bool TMbCustomDockableWindow::DragAllowed() const
{
    // A docked window needs a dock that allows dragging. A floating window can always be dragged.
    return (IsDocked && currentDock_ && currentDock_->GetAllowDrag()) || isFloating_;
}

// Keeps the floating tool window inside the work area of the nearest monitor and stores the result
// in floatOrigin_.
void TMbCustomDockableWindow::KeepOnScreen(bool OnlyWhenFullyOff)
{
    if (!isFloating_ || !toolWindow_) return;
    RECT r = toolWindow_->GetBoundsRect();
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info);
    const RECT work = info.rcWork;
    RECT overlap{};
    // With OnlyWhenFullyOff, any overlap with the work area leaves the window where it is.
    if (OnlyWhenFullyOff && ::IntersectRect(&overlap, &r, &work)) return;
    // Right and bottom are corrected before left and top, so a window larger than the work area
    // ends with its top-left corner visible. Example: a work area 0..1920 and a rect 1900..2000
    // move by -80 to 1820..1920.
    if (r.right > work.right) ::OffsetRect(&r, work.right - r.right, 0);
    if (r.bottom > work.bottom) ::OffsetRect(&r, 0, work.bottom - r.bottom);
    if (r.left < work.left) ::OffsetRect(&r, work.left - r.left, 0);
    if (r.top < work.top) ::OffsetRect(&r, 0, work.top - r.top);
    floatOrigin_ = POINT{r.left, r.top};
    toolWindow_->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

TCustomForm* TMbCustomDockableWindow::OwningForm() { return MbFindOwningForm(this); }

TMbToolWindowClass TMbCustomDockableWindow::ToolWindowClass() const
{
    // Returns the factory SetIsFloating uses to create the tool window.
    return [](TMbCustomDockableWindow* Hosted) { return new TMbFloatingWindowParent(Hosted); };
}

bool TMbCustomDockableWindow::WantsShowing()
{
    // A hidden window, or one in the middle of a re-parent, is never shown.
    if (!GetVisible() || ReparentLock != 0) return false;
    if (!isFloating_) return true;
    // In fmOnTopOfParentForm mode, the form must have a handle and be visible, and neither it nor
    // any window above it in the parent chain may be minimised.
    if (floatingMode_ == fmOnTopOfParentForm) {
        TCustomForm* form = MbFindOwningForm(this);
        if (!form || !form->HandleAllocated()) return false;
        const HWND f = form->GetHandle();
        if (!::IsWindowVisible(f)) return false;
        for (HWND w = f; w; w = ::GetParent(w))
            if (::IsIconic(w)) return false;
    }
    // GetActiveWindow looks only at the calling thread, so HideWhenInactive hides the window when
    // no window of this thread is active.
    if (HideWhenInactive && !::GetActiveWindow()) return false;
    return true;
}

void TMbCustomDockableWindow::RefreshShowing()
{
    if (!HandleAllocated()) return;
    // Only a difference between WS_VISIBLE and the wanted state leads to ShowingChanged. Otherwise
    // only the caption look is refreshed, which keeps the frequent hook calls cheap.
    const bool visible = (::GetWindowLongPtrW(GetHandle(), GWL_STYLE) & WS_VISIBLE) != 0;
    if (visible != WantsShowing()) ShowingChanged();
    else if (visible && isFloating_) SyncCaptionLook();
}

void TMbCustomDockableWindow::ShowingChanged()
{
    if (!HandleAllocated()) return;
    const bool v = WantsShowing();
    if (isFloating_ && toolWindow_) {
        if (v) {
            // An MDI child form is a child window, so its frame form is used as the tool window's
            // owner. fmOnTopOfAllForms, or having no form, leaves the window unowned.
            TCustomForm* form = MbGetMDIParent(MbFindOwningForm(this));
            HWND owner = floatingMode_ == fmOnTopOfAllForms || !form ? nullptr : form->GetHandle();
            const HWND tw = toolWindow_->GetHandle();
            // The owner is replaced only when it differs. The z-order fix then puts the tool
            // window above its new owner and the owner's other owned windows.
            if (reinterpret_cast<HWND>(::GetWindowLongPtrW(tw, GWLP_HWNDPARENT)) != owner) {
                ::SetWindowLongPtrW(tw, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
                if (owner) MbPlaceAboveOwnedWindows(tw, owner);
            }
            SyncCaptionLook();
        }
        SyncTopmost();
        // The tool window learns the wanted state and shows or hides itself to match.
        toolWindow_->ShowWanted = v;
        toolWindow_->ShowingChanged();
    }
    const HWND wnd = GetHandle();
    const bool wasActive = ::GetActiveWindow() == wnd;
    ::SetWindowPos(wnd, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (v ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    // If the hidden window was active, activation passes to another window of this thread so the
    // thread is not left without an active window.
    if (!v && wasActive)
        if (HWND next = MbFindActivatableWindow(wnd)) ::SetActiveWindow(next);
}

// The tool window is topmost in fmOnTopOfAllForms mode or when its owner is topmost, since it
// could not otherwise stay above a topmost owner. The state changes only when it differs.
void TMbCustomDockableWindow::SyncTopmost()
{
    if (!toolWindow_ || !toolWindow_->HandleAllocated()) return;
    const HWND tw = toolWindow_->GetHandle();
    bool wanted = floatingMode_ == fmOnTopOfAllForms;
    if (!wanted) {
        const HWND owner = reinterpret_cast<HWND>(::GetWindowLongPtrW(tw, GWLP_HWNDPARENT));
        wanted = owner && (::GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_TOPMOST);
    }
    const bool is = (::GetWindowLongPtrW(tw, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (wanted != is)
        ::SetWindowPos(tw, wanted ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TMbCustomDockableWindow::SyncCaptionLook()
{
    if (!isFloating_ || !toolWindow_ || !toolWindow_->HandleAllocated()) return;
    wchar_t cls[64] = {};
    const HWND active = ::GetActiveWindow();
    // A menu of the framework is open: the caption keeps its look.
    if (active && ::GetClassNameW(active, cls, 64) && std::wstring(cls) == L"VelmoMbPopupWindow") return;
    const HWND tw = toolWindow_->GetHandle();
    const HWND owner = reinterpret_cast<HWND>(::GetWindowLongPtrW(tw, GWLP_HWNDPARENT));
    bool ownerChain = false;
    // Collects whether the active window is the tool window itself or any window in its chain of
    // owners.
    for (HWND w = tw; w; w = reinterpret_cast<HWND>(::GetWindowLongPtrW(w, GWLP_HWNDPARENT)))
        if (w == active) ownerChain = true;
    // The caption looks active only when this thread has an active window and the mode is
    // fmOnTopOfAllForms, or there is no owner, or the active window is in the owner chain.
    const bool inactive = !(active && (floatingMode_ == fmOnTopOfAllForms || !owner || ownerChain));
    // A redraw happens only when the dimmed state flips.
    if (inactive == CaptionDimmed) return;
    CaptionDimmed = inactive;
    toolWindow_->RedrawFloating(1 | 2 | 4);
}

void TMbCustomDockableWindow::FireMoved()
{
    // OnMove is suppressed during a re-parent and while loading.
    if (MoveEventLock > 0 || (GetComponentState() & csLoading)) return;
    OnMove(this);
}

void TMbCustomDockableWindow::WMMove(TMessage& Message)
{
    // The inherited handler can run code that destroys this window, and the token shows whether it
    // is still alive afterwards.
    auto alive = AliveToken();
    TCustomControl::WMMove(Message);
    if (!*alive) return;
    WasMoved = true;
    // The dock picture behind a docked window depends on its position, so a move repaints it with
    // the new offset.
    if (IsDocked && currentDock_ && currentDock_->BackgroundActive()) RepaintMovedOverBackground();
    FireMoved();
}

void TMbCustomDockableWindow::RepaintMovedOverBackground()
{
    if (!HandleAllocated() || !::IsWindowVisible(GetHandle())) return;
    const HWND wnd = GetHandle();
    RECT client{}, pending{};
    ::GetClientRect(wnd, &client);
    // All of it is to be painted anyway: no need for the bitmap.
    if (::GetUpdateRect(wnd, &pending, FALSE) && ::EqualRect(&pending, &client)) {
        ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_NOCHILDREN);
        return;
    }
    ::ValidateRect(wnd, nullptr);
    DrawNonClient(nullptr, nullptr);
    // Background and content into a bitmap, then onto the window at once.
    RepaintThroughBitmap(wnd);
}

bool TMbCustomDockableWindow::ShowsDockBackground() const
{
    // The dock picture is shown only when docked, when the dock enables it for toolbars, and when
    // the background is active.
    return IsDocked && currentDock_ && currentDock_->GetBackgroundOnToolbars() && currentDock_->BackgroundActive();
}

void TMbCustomDockableWindow::SetPopupMenu(TMbPopupMenu* Value)
{
    if (Value == popupMenu_) return;
    // The free notification moves from the old menu to the new one, so Notification clears
    // popupMenu_ only for the menu in use.
    if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
    popupMenu_ = Value;
    if (Value) Value->FreeNotification(this);
}

bool TMbCustomDockableWindow::ContextPopup(LPARAM ScreenPos)
{
    if (GetComponentState() & csDesigning) return false;
    POINT screen{static_cast<short>(LOWORD(ScreenPos)), static_cast<short>(HIWORD(ScreenPos))};
    // An LPARAM of -1 marks a keyboard-invoked context menu. The menu then opens at the client
    // origin, and OnContextPopup receives -1,-1.
    const bool keyboard = ScreenPos == -1;
    POINT client{-1, -1};
    if (!keyboard) {
        client = ScreenToClient(screen);
        // A click on the content is the content's business.
        const RECT r = GetClientRect();
        // Returning false lets the default handling run.
        if (::PtInRect(&r, client)) return false;
    } else {
        screen = ClientToScreen(POINT{0, 0});
    }
    auto alive = AliveToken();
    bool handled = false;
    OnContextPopup(this, client, handled);
    // If the handler destroyed the window, members are not touched and the message still counts as
    // handled.
    if (!*alive) return true;
    if (!handled && popupMenu_) popupMenu_->Popup(screen.x, screen.y);
    return true;
}

// Close-button square in window coordinates, with side DragHandleSize() - 3, which is 11 when the
// button is shown. Horizontal docks give {3,2,14,13}. On vertical docks it sits at the right end
// of the top strip; with a client width of 100 that is {91,3,102,14}, where +2 accounts for the
// border.
RECT TMbCustomDockableWindow::DockedCloseRect(bool VerticalDock)
{
    const int h = DragHandleSize();
    const int s = h - 3;
    const RECT c = GetClientRect();
    if (VerticalDock) return RECT{c.right - s + 2, 3, c.right + 2, 3 + s};
    return RECT{3, 2, 3 + s, 2 + s};
}

void TMbCustomDockableWindow::ColorChanged()
{
    // The docked frame is painted in the control colour, so the frame is invalidated together with
    // the client area.
    if (HandleAllocated())
        ::RedrawWindow(GetHandle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_NOCHILDREN);
    TCustomControl::ColorChanged();
}

void TMbCustomDockableWindow::RedrawNonClient()
{
    // Paints the frame immediately instead of waiting for WM_NCPAINT, and only when the window is
    // visible.
    if (HandleAllocated() && ::IsWindowVisible(GetHandle())) DrawNonClient(nullptr, nullptr);
}

void TMbCustomDockableWindow::DrawNonClient(HDC GivenDC, HRGN Region)
{
    (void)Region;
    if (!IsDocked || !currentDock_ || !HandleAllocated()) return;
    std::unique_ptr<TWindowDC> own;
    // FrameDC uses the given DC, or obtains a window DC that `own` releases.
    const HDC dc = FrameDC(GetHandle(), GivenDC, own);
    const RECT w = WindowRectAtOrigin(GetHandle());
    const RECT client = GetClientRect();
    // Only the ring outside the client area is painted.
    TSaveDCScope saved(dc);
    {
        RECT inner{};
        POINT origin{0, 0};
        ::ClientToScreen(GetHandle(), &origin);
        RECT wr{};
        ::GetWindowRect(GetHandle(), &wr);
        // The client rectangle is moved into window coordinates by the offset between the client
        // origin and the window's top-left corner, then clipped out.
        inner = client;
        ::OffsetRect(&inner, origin.x - wr.left, origin.y - wr.top);
        ::ExcludeClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
    }
    TOwnedBrush face(::CreateSolidBrush(ColorToRGB(GetColor())));
    RECT r = w;
    // Outer ring: a raised edge for a single border, otherwise a flat ring in the control colour.
    if (borderStyle_ == bsSingleBorder) {
        ::DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
    } else {
        ::FrameRect(dc, &r, face.Get());
    }
    ::InflateRect(&r, -1, -1);
    const bool dockBackground = ShowsDockBackground();
    // The inner ring shows the dock's picture, aligned by the window's screen position so it
    // continues the dock's background.
    if (dockBackground) {
        // Inside the edge the ring shows the dock's picture, continued.
        RECT wr{};
        ::GetWindowRect(GetHandle(), &wr);
        TSaveDCScope ring(dc);
        ::ExcludeClipRect(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
        currentDock_->PaintBackgroundAt(dc, r, POINT{wr.left, wr.top});
    } else {
        ::FrameRect(dc, &r, face.Get());
    }
    const bool vertical = currentDock_->IsVertical();
    if (currentDock_->GetAllowDrag()) {
        const int H = DragHandleSize();
        // The strip runs along the leading edge: across the top for vertical docks and down the
        // left for horizontal ones. Its length is the client extent plus the 2-pixel border.
        const int L = (vertical ? client.right : client.bottom) + 2;
        RECT area = vertical ? RECT{2, 2, L, H + 2} : RECT{2, 2, H + 2, L};
        if (dockBackground) {
            RECT wr{};
            ::GetWindowRect(GetHandle(), &wr);
            currentDock_->PaintBackgroundAt(dc, area, POINT{wr.left, wr.top});
        } else {
            ::FillRect(dc, &area, face.Get());
        }
        if (dragHandleStyle_ != dhNone) {
            // Grip lines are 3 pixels apart. With a close button, horizontal grips start below the
            // button and vertical grips stop before it.
            const int count = dragHandleStyle_ == dhDouble ? 2 : 1;
            const int inset = dragHandleStyle_ == dhSingle ? 1 : 0;
            int at = GripStartOffset() + 2;
            for (int i = 0; i < count; ++i, at += 3) {
                int from = 2 + inset;
                int to = L - inset;
                if (!vertical && closeButtonWhenDocked_) from = H + inset;
                if (vertical && closeButtonWhenDocked_) to = client.right - H + 4 - inset;
                RECT grip = vertical ? RECT{from, at, to, at + 3} : RECT{at, from, at + 3, to};
                ::DrawEdge(dc, &grip, BDR_RAISEDINNER, BF_RECT | BF_MIDDLE);
                const COLORREF hi = ::GetSysColor(COLOR_BTNHIGHLIGHT);
                // A highlight pixel at the far end of each grip line.
                if (vertical) ::SetPixel(dc, to - 1, at + 2, hi);
                else ::SetPixel(dc, at + 2, to - 1, hi);
            }
        }
        if (closeButtonWhenDocked_) {
            RECT b = DockedCloseRect(vertical);
            // A pushed button is drawn sunken and a hot one raised. The cross moves by one pixel
            // while pushed.
            if (CloseButtonPushed) ::DrawEdge(dc, &b, BDR_SUNKENOUTER, BF_RECT);
            else if (CloseButtonHot) ::DrawEdge(dc, &b, BDR_RAISEDINNER, BF_RECT);
            const int shift = CloseButtonPushed ? 1 : 0;
            DrawCross(dc, b.left + 2 + shift, b.top + 2 + shift);
        }
    }
}

// Classifies a screen point on the docked frame: the close button when shown, otherwise anywhere
// on the frame counts as drag handle, border included.
int TMbCustomDockableWindow::NonClientHitTest(POINT Screen)
{
    if (!IsDocked || !currentDock_) return HTNOWHERE;
    if (closeButtonWhenDocked_ && currentDock_->GetAllowDrag()) {
        RECT wr{};
        ::GetWindowRect(GetHandle(), &wr);
        const RECT b = DockedCloseRect(currentDock_->IsVertical());
        const POINT p{Screen.x - wr.left, Screen.y - wr.top};
        if (::PtInRect(&b, p)) return kHitCloseButton;
    }
    return kHitDragHandle;
}

void TMbCustomDockableWindow::MouseMove(TShiftState Shift, int X, int Y)
{
    // Reaching the client area means the pointer left the close button.
    if (CloseButtonHot) {
        CloseButtonHot = false;
        RedrawNonClient();
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

void TMbCustomDockableWindow::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || !DragAllowed()) return;
    // Presses on content go to the content, not to docking.
    if (PointOnContent(POINT{X, Y})) return;
    // A double-click toggles between docked and floating instead of dragging.
    if (Shift & ssDouble) {
        ToggleDocking();
        return;
    }
    auto alive = AliveToken();
    RunDragLoop(POINT{X, Y});
    // After the drag loop, a MouseUp at -1,-1 is raised, unless the window was destroyed during
    // the drag.
    if (*alive) MouseUp(mbLeft, 0, -1, -1);
}

void TMbCustomDockableWindow::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case WM_NCCALCSIZE:
        // The client area is the window shrunk by 2 pixels on each side, minus the handle strip on
        // the leading edge, matching NonClientSize. Result 0 keeps the adjusted rectangle as the
        // client area.
        if (IsDocked && currentDock_) {
            auto* r = reinterpret_cast<RECT*>(Message.LParam);
            ::InflateRect(r, -2, -2);
            if (currentDock_->GetAllowDrag()) {
                if (currentDock_->IsVertical()) r->top += DragHandleSize();
                else r->left += DragHandleSize();
            }
            Message.Result = 0;
            return;
        }
        break;
    case WM_NCPAINT:
        // The docked frame is drawn here. On a form or while floating, the default painting runs.
        if (IsDocked) {
            DrawNonClient(nullptr, nullptr);
            Message.Result = 0;
            return;
        }
        break;
    case WM_PRINT:
        // The docked frame is drawn by DrawNonClient; otherwise the window
        // has no frame of its own.
        Message.Result = PrintWindowTree(
            GetHandle(), reinterpret_cast<HDC>(Message.WParam), Message.LParam,
            [](HWND, HDC DC, void* Self) { static_cast<TMbCustomDockableWindow*>(Self)->DrawNonClient(DC, nullptr); },
            this);
        return;
    case WM_PRINTCLIENT:
        PaintHandler(Message);
        return;
    case WM_NCHITTEST:
        if (IsDocked) {
            // The default hit test runs first. Anything outside the client area is then classified
            // as close button or drag handle.
            TCustomControl::WndProc(Message);
            if (Message.Result != HTCLIENT)
                Message.Result = NonClientHitTest(POINT{static_cast<short>(LOWORD(Message.LParam)),
                                                        static_cast<short>(HIWORD(Message.LParam))});
            return;
        }
        break;
    case WM_SETCURSOR:
        // The size-all cursor appears only over the handle strip plus the 2-pixel border, and not
        // over the rest of the frame. Example: a horizontal dock with a 9-pixel handle shows it
        // while x is less than 11 from the window's left edge.
        if (IsDocked && currentDock_ && currentDock_->GetAllowDrag() && LOWORD(Message.LParam) == kHitDragHandle &&
            dragHandleStyle_ != dhNone && reinterpret_cast<HWND>(Message.WParam) == GetHandle()) {
            POINT p{};
            ::GetCursorPos(&p);
            RECT wr{};
            ::GetWindowRect(GetHandle(), &wr);
            const int along = currentDock_->IsVertical() ? p.y - wr.top : p.x - wr.left;
            if (along < DragHandleSize() + 2) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_SIZEALL));
                Message.Result = 1;
                return;
            }
        }
        break;
    case WM_NCMOUSEMOVE: {
        const bool hot = Message.WParam == static_cast<WPARAM>(kHitCloseButton);
        // The request for WM_NCMOUSELEAVE is renewed on each non-client move.
        TRACKMOUSEEVENT t{sizeof(t), TME_LEAVE | TME_NONCLIENT, GetHandle(), 0};
        ::TrackMouseEvent(&t);
        if (hot != CloseButtonHot) {
            CloseButtonHot = hot;
            RedrawNonClient();
        }
        break;
    }
    case WM_NCMOUSELEAVE:
        // Hot state is kept while some window holds the capture, since MbTrackButton then drives
        // the pushed state.
        if (CloseButtonHot && !::GetCapture()) {
            CloseButtonHot = false;
            RedrawNonClient();
        }
        break;
    case WM_NCLBUTTONDOWN:
        // Returning without the default handling keeps the system from starting its own move loop.
        // RunDragLoop gets the press point in client coordinates.
        if (Message.WParam == static_cast<WPARAM>(kHitDragHandle)) {
            if (DragAllowed()) {
                POINT p{static_cast<short>(LOWORD(Message.LParam)), static_cast<short>(HIWORD(Message.LParam))};
                ::ScreenToClient(GetHandle(), &p);
                RunDragLoop(p);
            }
            Message.Result = 0;
            return;
        }
        if (Message.WParam == static_cast<WPARAM>(kHitCloseButton)) {
            RECT wr{};
            ::GetWindowRect(GetHandle(), &wr);
            // The close rectangle is moved to screen coordinates, which is what MbTrackButton
            // compares against.
            RECT b = DockedCloseRect(currentDock_ && currentDock_->IsVertical());
            ::OffsetRect(&b, wr.left, wr.top);
            auto alive = AliveToken();
            // Adapts the pushed-state callback and redraws the frame on each change of state.
            struct TPush {
                TMbCustomDockableWindow* W;
                void Set(bool V)
                {
                    if (V == W->CloseButtonPushed) return;
                    W->CloseButtonPushed = V;
                    W->RedrawNonClient();
                }
            } push{this};
            // Close runs only for a release inside the button and only if the window survived
            // tracking.
            if (MbTrackButton(GetHandle(), b, TEvent<void(bool)>(&push, &TPush::Set)) && *alive) Close();
            Message.Result = 0;
            return;
        }
        break;
    case WM_NCLBUTTONDBLCLK:
        if (Message.WParam == static_cast<WPARAM>(kHitDragHandle)) {
            // A double-click on the handle toggles docking, like a double-click on the client
            // area.
            if (DragAllowed()) ToggleDocking();
            Message.Result = 0;
            return;
        }
        break;
    case WM_NCRBUTTONUP:
        if (IsDocked) {
            ::SendMessageW(GetHandle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(GetHandle()), Message.LParam);
            Message.Result = 0;
            return;
        }
        break;
    case WM_CONTEXTMENU: {
        // The content (a child window) answers first through the default
        // handling, which passes the message up to its parents.
        if (reinterpret_cast<HWND>(Message.WParam) != GetHandle()) break;
        if (ContextPopup(Message.LParam)) {
            Message.Result = 1;
            return;
        }
        break;
    }
    case WM_ERASEBKGND:
        // The dock picture is painted behind the client area with the client's screen origin, so
        // it lines up with the dock. Result 1 reports the background as erased.
        if (ShowsDockBackground()) {
            RECT r{};
            ::GetClientRect(GetHandle(), &r);
            POINT origin{0, 0};
            ::ClientToScreen(GetHandle(), &origin);
            currentDock_->PaintBackgroundAt(reinterpret_cast<HDC>(Message.WParam), r, origin);
            Message.Result = 1;
            return;
        }
        break;
    case WM_MOUSELEAVE:
        // Leaving the client area also clears a stale hot state on the close button.
        if (CloseButtonHot) {
            CloseButtonHot = false;
            RedrawNonClient();
        }
        break;
    default: break;
    }
    TCustomControl::WndProc(Message);
}

}  // namespace toolbar
