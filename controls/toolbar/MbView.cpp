// Views: the viewer list of a toolbar or popup, its source and shown items,
// the shared menu font, layout validity, and selection: timers, keyboard
// navigation, accelerators, scrolling, hints, pointer tracking and drawing.
#include "controls/toolbar/MbItem.h"

#include <algorithm>

#include "classlib/Bitmap.h"
#include "classlib/Forms.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "controls/toolbar/MbAcc.h"
#include "controls/toolbar/MbCommon.h"
#include "controls/toolbar/MbItemInternal.h"

namespace toolbar {

using detail::HasPointerPos;
using detail::HostHandle;

// ------------------------------------------------------------------ views

POINT LastPointerPos{static_cast<LONG>(0x80000000), 0};

namespace detail {

bool HasPointerPos() { return LastPointerPos.x != static_cast<LONG>(0x80000000); }

}  // namespace detail

TMbView::TMbView(classlib::TComponent* AOwner, TMbView* AUpperView, TMbCustomItem* ASourceItem,
                 classlib::TWinControl* AHostWindow, bool AIsToolbarView, bool ACustomizing)
    : classlib::TComponent(AOwner),
      IsPopupView(!AIsToolbarView),
      IsToolbarView(AIsToolbarView),
      InCustomizeMode(ACustomizing),
      UpperView(AUpperView),
      SourceItem(ASourceItem),
      HostWindow(AHostWindow)
{
    // The view listens to its source item and asks for its removal notice, so Notification can
    // drop the pointer. ResolveShownItem then picks the item to show and builds the viewers, so
    // the entry list is complete when the constructor returns.
    if (SourceItem) {
        SourceItem->RegisterListener(TMbItemChangedProc(this, &TMbView::SourceChanged));
        SourceItem->FreeNotification(this);
    }
    ResolveShownItem();
}

TMbView::~TMbView()
{
    // Timers are stopped and the popup chain is closed while the viewers still exist, because
    // CloseOpenPopup repaints the viewer that owned the popup.
    DisarmAllTimers();
    CloseOpenPopup();
    // A toolbar whose popup just closed repaints the entry that opened it.
    if (UpperView && UpperView->IsToolbarView) {
        // When this popup closes itself, the upper toolbar's OpenSubViewer may still name the
        // entry that opened it; that entry is repainted through InvalidateViewer, which ignores a
        // null viewer.
        UpperView->RunFlags |= rfPopupClosed;
        UpperView->InvalidateViewer(UpperView->OpenSubViewer);
    }
    FreeViewers();
    // The accessibility object is told its owner is gone before the item listeners are removed.
    if (AccObject) MbAccOwnerGone(AccObject);
    if (ShownItem) ShownItem->UnregisterListener(TMbItemChangedProc(this, &TMbView::ShownChanged));
    if (SourceItem) SourceItem->UnregisterListener(TMbItemChangedProc(this, &TMbView::SourceChanged));
    // The focus goes back to the entry that opened this level.
    if (UpperView) UpperView->NotifyAccFocus();
}

// Screen readers follow a running menu through the focus event of its
// selected entry. The event is posted, not raised here: a client that reads
// the entry's state on the event then sees the selection already made, and
// an entry freed before the post arrives is dropped by the deferred dispatch.
void TMbView::NotifyAccFocus()
{
    // Nothing is posted outside the menu loop or when no entry is selected.
    if ((RunFlags & rfInLoop) && SelectedViewer) PostDeferred(SelectedViewer, 0);
}

TMbItemViewer* TMbView::EntryViewer(int Index) const
{
    // Indexes count every entry, the front and end extras included, not only the shown item's
    // sub-items.
    if (Index < 0 || Index >= EntryCount()) throw EMbItemError(L"Toolbar item index out of range");
    return ViewerList[static_cast<std::size_t>(Index)];
}

int TMbView::IndexOfViewer(const TMbItemViewer* Viewer) const
{
    // Linear search by pointer; -1 means the viewer is not, or no longer, in this view.
    auto it = std::find(ViewerList.begin(), ViewerList.end(), Viewer);
    return it == ViewerList.end() ? -1 : static_cast<int>(it - ViewerList.begin());
}

TMbView* TMbView::RootView()
{
    // The root is the first level of the menu chain; the Finish methods store the menu's outcome
    // there.
    TMbView* v = this;
    while (v->UpperView) v = v->UpperView;
    return v;
}

TMbView* TMbView::NearestToolbarView()
{
    // The search starts at this view, so a toolbar answers itself; a popup chain with no toolbar
    // above it gives null.
    for (TMbView* v = this; v; v = v->UpperView)
        if (v->IsToolbarView) return v;
    return nullptr;
}

bool TMbView::IsInChain(const TMbView* View, const TMbView* Other)
{
    // True when View is Other itself or one of the views above Other.
    for (const TMbView* v = Other; v; v = v->UpperView)
        if (v == View) return true;
    return false;
}

void TMbView::FreeViewers()
{
    // The popup is closed first because OpenSubViewer points into the list that is about to be
    // freed.
    CloseOpenPopup();
    SelectedViewer = nullptr;
    PriorityOrder.clear();
    // The list is moved out before any delete, so while the viewer destructors run, ViewerList is
    // already empty and holds no dangling pointer.
    std::vector<TMbItemViewer*> viewers = std::move(ViewerList);
    ViewerList.clear();
    for (TMbItemViewer* v : viewers) delete v;
    EndExtraCount = FrontExtraCount = 0;
}

TMbItemViewer* TMbView::AppendViewer(TMbCustomItem* Item, int At, bool Priority, bool Front)
{
    // The unique_ptr frees the new viewer if the insert throws; ownership passes to ViewerList
    // only at release.
    std::unique_ptr<TMbItemViewer> viewer(Item->CreateViewer(this, 0));
    // Out-of-range positions are clamped: with 5 entries, At = -3 inserts at 0 and At = 99 appends
    // at 5.
    At = std::clamp(At, 0, EntryCount());
    ViewerList.insert(ViewerList.begin() + At, viewer.get());
    // Priority order is kept only while UsesPriority is set; Front puts the viewer ahead of all
    // others.
    if (Priority && UsesPriority) {
        if (Front) PriorityOrder.insert(PriorityOrder.begin(), viewer.get());
        else PriorityOrder.push_back(viewer.get());
    }
    return viewer.release();
}

void TMbView::ResolveShownItem()
{
    // The shown item is the source's linked item. It may be the source itself, and it is null when
    // there is no source.
    TMbCustomItem* shown = SourceItem ? SourceItem->LinkedItem() : nullptr;
    CloseOpenPopup();
    if (shown != ShownItem) {
        if (ShownItem) ShownItem->UnregisterListener(TMbItemChangedProc(this, &TMbView::ShownChanged));
        ShownItem = shown;
        // A separate listener is added only when the shown item differs from the source. When they
        // are the same, SourceChanged already forwards the changes.
        if (ShownItem && ShownItem != SourceItem) {
            ShownItem->RegisterListener(TMbItemChangedProc(this, &TMbView::ShownChanged));
            ShownItem->FreeNotification(this);
        }
    }
    // The viewers are rebuilt even when the shown item did not change.
    RebuildViewers();
}

void TMbView::RebuildViewers()
{
    // Selection, popup and layout are cleared before the viewers are freed, so no state outlives
    // them.
    CloseOpenPopup();
    SelectViewer(nullptr);
    InvalidateLayout();
    FreeViewers();
    // Entries are built in a fixed order: the front extra, the shown item's sub-items, the end
    // extras' sub-items, then the chevron. For example, 1 front extra, 3 sub-items, 2 end extras
    // and a chevron give 7 entries, with FrontExtraCount 1 and EndExtraCount 3. Only the sub-items
    // enter the priority order.
    if (TMbCustomItem* front = FrontExtraItem()) {
        AppendViewer(front, EntryCount(), false, false);
        ++FrontExtraCount;
    }
    if (ShownItem)
        for (int i = 0; i < ShownItem->GetCount(); ++i) AppendViewer(ShownItem->GetItem(i), EntryCount(), true, false);
    if (TMbCustomItem* extras = EndExtrasItem())
        for (int i = 0; i < extras->GetCount(); ++i) {
            AppendViewer(extras->GetItem(i), EntryCount(), false, false);
            ++EndExtraCount;
        }
    if (TMbCustomItem* chevron = ChevronItem()) {
        AppendViewer(chevron, EntryCount(), false, false);
        ++EndExtraCount;
    }
    // Entries are synced with their actions only outside design time.
    if (ShownItem && !(ShownItem->GetComponentState() & classlib::csDesigning)) RefreshEntryActions();
}

TMbItemViewer* TMbView::ChevronViewer()
{
    TMbCustomItem* chevron = ChevronItem();
    // The chevron is always appended last, so only the last viewer needs checking; EndExtraCount 0
    // means no chevron was added.
    if (!chevron || EndExtraCount == 0 || ViewerList.empty()) return nullptr;
    TMbItemViewer* last = ViewerList.back();
    return last->EntryItem == chevron ? last : nullptr;
}

void TMbView::SourceChanged(TMbCustomItem* Sender, TMbItemChange Change, int Index, TMbCustomItem* Item)
{
    // A link change swaps the shown item. When the shown item is the source, its changes are
    // handled as shown-item changes. Otherwise, only sub-menu image changes from the source still
    // matter.
    if (Change == icLinkChanged) ResolveShownItem();
    else if (ShownItem == SourceItem) ShownChanged(Sender, Change, Index, Item);
    else if (Change == icSubMenuImages) InvalidateLayoutDeep();
}

void TMbView::ShownChanged(TMbCustomItem* Sender, TMbItemChange Change, int Index, TMbCustomItem* Item)
{
    // The listener may also be called for items other than the current shown item; those calls are
    // ignored.
    if (Sender != ShownItem) return;
    switch (Change) {
    case icInserted: {
        InvalidateLayout();
        // Before the viewer of the following sub-item, among the item's own
        // entries (extras stay at the end).
        const int limit = std::max(0, EntryCount() - EndExtraCount);
        int at = limit;
        // Index is the new item's position in the shown item. Its viewer goes before the viewer of
        // the next sibling, or at limit when there is no next sibling or it has no viewer.
        if (Index + 1 < ShownItem->GetCount()) {
            const TMbCustomItem* next = ShownItem->GetItem(Index + 1);
            for (int i = std::min(FrontExtraCount, limit); i < limit; ++i)
                if (ViewerList[static_cast<std::size_t>(i)]->EntryItem == next) {
                    at = i;
                    break;
                }
        }
        // While loading, new viewers always join the back of the priority order, so the stored
        // order is kept.
        const bool loading = (Item->GetComponentState() & classlib::csLoading) != 0;
        AppendViewer(Item, at, true, !loading && NewFirstInPriority);
        break;
    }
    case icDeleting:
        InvalidateLayout();
        // Every viewer of the item is removed. On removal, i stays put because erase moves the
        // next viewer into slot i.
        for (std::size_t i = 0; i < ViewerList.size();) {
            TMbItemViewer* v = ViewerList[i];
            if (v->EntryItem != Item) {
                ++i;
                continue;
            }
            // The selection and the open popup are let go before the viewer is deleted, so neither
            // points to a freed viewer.
            if (SelectedViewer == v) SelectedViewer = nullptr;
            if (OpenSubViewer == v) CloseOpenPopup();
            PriorityOrder.erase(std::remove(PriorityOrder.begin(), PriorityOrder.end(), v), PriorityOrder.end());
            ViewerList.erase(ViewerList.begin() + static_cast<std::ptrdiff_t>(i));
            delete v;
        }
        break;
    case icBeginUpdate:
        // While UpdateDepth is above zero, TryValidateLayout defers the layout. Begin and end must
        // come in pairs.
        ++UpdateDepth;
        break;
    case icEndUpdate:
        --UpdateDepth;
        break;
    case icInvalidate:
        for (TMbItemViewer* v : ViewerList)
            if (v->EntryItem == Item) InvalidateViewer(v);
        break;
    case icLayout:
        InvalidateLayout();
        break;
    case icSubMenuImages:
        InvalidateLayoutDeep();
        break;
    default:
        // Unhandled changes return before the layout is retried.
        return;
    }
    // The layout is redone at once after each handled change, unless an update or a load is in
    // progress.
    TryValidateLayout();
}

void TMbView::Notification(classlib::TComponent* AComponent, classlib::TOperation Operation)
{
    classlib::TComponent::Notification(AComponent, Operation);
    // Only removals matter here.
    if (Operation != classlib::opRemove) return;
    // The viewers point to the shown item's sub-items, so they go with it.
    if (AComponent == ShownItem && ShownItem != SourceItem) {
        ShownItem = nullptr;
        FreeViewers();
    }
    // Losing the source leaves nothing to show, so the upper view closes the popup that holds this
    // view.
    if (AComponent == SourceItem) {
        FreeViewers();
        SourceItem = nullptr;
        ShownItem = nullptr;
        if (UpperView) UpperView->CloseOpenPopup();
    }
    if (AComponent == ChevronHost) ChevronHost = nullptr;
}

// The structure is passed at its full size, cbSize = sizeof: 504 bytes, since
// the headers we build with (WINVER 0x0600 and later) include the trailing
// iPaddedBorderWidth; without that field it is 500 bytes. It holds no
// pointer, so its size is the same in 32-bit and 64-bit builds. A system
// older than 6.0 refuses the 504-byte form; the read then answers false and
// callers keep the font they have.
bool MbReadNonClientMetrics(NONCLIENTMETRICSW& Metrics)
{
    // The structure is zeroed and its size set before the call, as SystemParametersInfoW requires.
    Metrics = NONCLIENTMETRICSW{};
    Metrics.cbSize = sizeof(Metrics);
    return ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(Metrics), &Metrics, 0) != FALSE;
}

namespace {

// The framework's menu font lives as long as the process: views and popup
// windows hand out pointers to it.
classlib::TFont*& MenuFontSlot()
{
    // The pointer is created once and never freed.
    static classlib::TFont* font = nullptr;
    return font;
}

}  // namespace

classlib::TFont* SharedMenuFont()
{
    classlib::TFont*& font = MenuFontSlot();
    // The font is assigned before MbUpdateMenuFont runs, so that function's own SharedMenuFont
    // call returns it instead of creating a second one.
    if (!font) {
        font = new classlib::TFont();
        MbUpdateMenuFont();
    }
    return font;
}

void MbUpdateMenuFont()
{
    classlib::TFont* font = SharedMenuFont();
    NONCLIENTMETRICSW metrics;
    // If the metrics cannot be read, the font keeps its current handle.
    if (!MbReadNonClientMetrics(metrics)) return;
    if (HFONT h = ::CreateFontIndirectW(&metrics.lfMenuFont)) font->SetHandle(h);
}

RECT TMbView::LayoutMargins(TMbLayoutAxis AAxis) const
{
    // Only the floating axis gets margins: 4 left, 2 top, 4 right and 1 bottom. Other axes have
    // none.
    return AAxis == laFloating ? RECT{4, 2, 4, 1} : RECT{0, 0, 0, 0};
}

classlib::TFont* TMbView::ViewFont()
{
    // The shared font is created on first use, so it comes before the host window's font.
    if (classlib::TFont* font = SharedMenuFont()) return font;
    return HostWindow ? HostWindow->GetFont() : nullptr;
}

namespace detail {

// The window a view draws in: its popup window, else its host window's
// handle when one exists.
HWND HostHandle(TMbView* View)
{
    // A handle is returned only if it already exists; a host handle is never created here.
    if (View->Wnd) return View->Wnd;
    if (View->HostWindow && View->HostWindow->HandleAllocated()) return View->HostWindow->GetHandle();
    return nullptr;
}

}  // namespace detail

// The base view does not size anything; TMbPopupView resizes its window to the layout.
void TMbView::ApplyBaseSize(int AWidth, int AHeight)
{
    (void)AWidth;
    (void)AHeight;
}

POINT TMbView::RecalcLayout()
{
    // Layout fills the chevron width, chevron position and wrap position for later drawing. The
    // total becomes the view's size and base becomes NaturalSize.
    int lines = 0;
    POINT total{}, base{};
    Layout(true, Axis, lines, total, base, ChevronWidth, ChevronAt, WrapAt);
    NaturalSize = base;
    LayoutValid = true;
    HWND wnd = HostHandle(this);
    // Pending paint is discarded because the window is repainted through RepaintThroughBitmap
    // after ApplyBaseSize.
    if (wnd) ::ValidateRect(wnd, nullptr);
    ApplyBaseSize(total.x, total.y);
    if (wnd) RepaintThroughBitmap(wnd);
    return total;
}

void TMbView::InvalidateLayout()
{
    // Only the change from valid to invalid repaints the window, so repeated calls cost nothing.
    if (!LayoutValid) return;
    LayoutValid = false;
    if (HWND wnd = HostHandle(this)) ::InvalidateRect(wnd, nullptr, TRUE);
}

void TMbView::ValidateLayout()
{
    if (!LayoutValid) RecalcLayout();
}

void TMbView::TryValidateLayout()
{
    // During an update, or while the source or its owner loads, the layout waits. ValidateLayout
    // runs it later from the methods that need positions.
    if (UpdateDepth > 0) return;
    if (SourceItem) {
        if (SourceItem->GetComponentState() & classlib::csLoading) return;
        if (SourceItem->GetOwner() && (SourceItem->GetOwner()->GetComponentState() & classlib::csLoading)) return;
    }
    ValidateLayout();
}

void TMbView::InvalidateLayoutDeep()
{
    // Walks down the chain of open submenus, so nested popups relayout too.
    for (TMbView* v = this; v; v = v->OpenSubView) {
        v->InvalidateLayout();
        v->TryValidateLayout();
    }
}

classlib::TFont* TMbPopupView::ViewFont()
{
    // A popup uses the font of the control that owns its window, when one is found.
    if (Wnd)
        if (classlib::TWinControl* window = classlib::FindControl(Wnd)) return window->GetFont();
    return TMbView::ViewFont();
}

void TMbPopupView::ApplyBaseSize(int AWidth, int AHeight)
{
    // The window is 6 pixels wider and taller than the layout total: 120×80 becomes 126×86. The
    // position and z-order are left as they are.
    if (!Wnd) return;
    ::SetWindowPos(Wnd, nullptr, 0, 0, AWidth + 6, AHeight + 6,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}


// ------------------------------------------------------ selection, popups

void TMbView::InvalidateViewer(const TMbItemViewer* Viewer)
{
    // Nothing is invalidated while the layout is invalid (the whole window already is), when there
    // is no window, for an entry that is unplaced or empty, or for control items.
    HWND wnd = HostHandle(this);
    if (!LayoutValid || !wnd || !Viewer || !Viewer->Placed || ::IsRectEmpty(&Viewer->EntryRect) ||
        dynamic_cast<TMbControlItem*>(Viewer->EntryItem))
        return;
    // The flag makes DrawViewer paint this entry through a bitmap. The rectangle is invalidated
    // without erasing.
    const_cast<TMbItemViewer*>(Viewer)->PaintFlags |= pfBuffered;
    ::InvalidateRect(wnd, &Viewer->EntryRect, FALSE);
}

void TMbView::ArmTimer(int N, UINT Milliseconds)
{
    // Only popup views with a window have timers. N is 0 to 3, the timer id is 9000 + N, and
    // arming an id again restarts that timer.
    if (!IsPopupView || !Wnd || N < 0 || N > 3) return;
    ::SetTimer(Wnd, 9000 + static_cast<UINT_PTR>(N), Milliseconds, nullptr);
    RunningTimers |= 1u << N;
}

void TMbView::DisarmTimer(int N)
{
    // The bit in RunningTimers is cleared even when the window is gone.
    if (!(RunningTimers & (1u << N))) return;
    RunningTimers &= ~(1u << N);
    if (Wnd) ::KillTimer(Wnd, 9000 + static_cast<UINT_PTR>(N));
}

void TMbView::DisarmAllTimers()
{
    for (int n = 0; n < 4; ++n) DisarmTimer(n);
}

bool TMbView::PointerOver(TMbItemViewer* Viewer)
{
    HWND wnd = HostHandle(this);
    // The pointer must be known, the window under it must be this view's window, and it must lie
    // in the entry.
    if (!Viewer || !wnd || !HasPointerPos()) return false;
    if (::WindowFromPoint(LastPointerPos) != wnd) return false;
    POINT c = LastPointerPos;
    ::ScreenToClient(wnd, &c);
    if (!::PtInRect(&Viewer->EntryRect, c)) return false;
    // While the mouse is captured, the pointer counts only over the entry's button part, given in
    // entry-relative coordinates.
    return !MouseCaptured || Viewer->InButtonPart(c.x - Viewer->EntryRect.left, c.y - Viewer->EntryRect.top);
}

void TMbView::ChangeSelection(TMbItemViewer* Viewer, bool ViaMouse)
{
    const bool inLoop = (RunFlags & rfInLoop) != 0;
    TMbItemViewer* old = SelectedViewer;
    // Selecting the selected entry again only updates whether the pointer is on it.
    const bool same = Viewer == old;
    if (!same) {
        // The pointer reaching a popup keeps its owning entry highlighted.
        if (Viewer && UpperView && UpperView->OpenSubViewer &&
            UpperView->SelectedViewer != UpperView->OpenSubViewer) {
            UpperView->SelectViewer(UpperView->OpenSubViewer);
            UpperView->DisarmTimer(kTimerClose);
            UpperView->DisarmTimer(kTimerOpen);
        }
        if (inLoop) {
            // A toolbar, or a keyboard move, stops the close timer and closes any popup the new
            // entry does not own.
            if (IsToolbarView || !ViaMouse) {
                DisarmTimer(kTimerClose);
                if (Viewer != OpenSubViewer) CloseOpenPopup();
            } else if (IsPopupView && OpenSubView && !(RunningTimers & (1u << kTimerClose))) {
                // An abandoned submenu closes after the delay.
                ArmTimer(kTimerClose, static_cast<UINT>(MenuOpenDelay()));
            }
        } else if (!ViaMouse && Viewer != OpenSubViewer) {
            // Outside the loop, a keyboard move closes a popup the new entry does not own.
            CloseOpenPopup();
        }
        // Capture ends before the old entry leaves the selection.
        UncaptureMouse();
        if (old) old->LeaveSelection();
        SelectedViewer = Viewer;
        SelectedByMouse = ViaMouse;
    }
    const bool over = PointerOver(Viewer);
    if (same) {
        // Only a change of hover state counts; entries of the hover-repaint kind are redrawn while
        // captured.
        if (over != PointerOnSelected) {
            PointerOnSelected = over;
            if (MouseCaptured && Viewer && (Viewer->EntryItem->GetKinds() & ikRepaintOnHover)) InvalidateViewer(Viewer);
        }
        return;
    }
    PointerOnSelected = over;
    // The old entry is repainted only while it is still in the list, since it may have been
    // removed.
    if (old && IndexOfViewer(old) >= 0 && (old->EntryItem->GetKinds() & ikRepaintOnSelect)) InvalidateViewer(old);
    if (Viewer) {
        if (Viewer->EntryItem->GetKinds() & ikRepaintOnSelect) InvalidateViewer(Viewer);
        Viewer->EnterSelection();
    }
    NotifyAccFocus();
    if (!inLoop) return;
    if (IsPopupView) {
        // The open timer restarts on every change, so moving between submenu entries restarts the
        // delay.
        DisarmTimer(kTimerOpen);
        // Hovering a submenu entry opens it after the delay.
        if (Viewer && ViaMouse && (Viewer->EntryItem->GetKinds() & ikSubmenu))
            ArmTimer(kTimerOpen, static_cast<UINT>(MenuOpenDelay()));
    } else if (IsToolbarView && Viewer) {
        // A mouse selection in a toolbar under another view turns on menu-open mode. In that mode
        // each new selection opens its popup; keyboard moves skip entries marked ikNoKeyOpen and
        // select the popup's first entry.
        if (ViaMouse && UpperView) RunFlags |= rfMenuOpen;
        if ((RunFlags & rfMenuOpen) && (ViaMouse || !(Viewer->EntryItem->GetKinds() & ikNoKeyOpen)))
            OpenSelectedPopup(!ViaMouse);
    }
}

TMbItemViewer* TMbView::StepSelectable(TMbItemViewer* From, bool Forward)
{
    // The Placed and ScrolledAway flags need a valid layout.
    ValidateLayout();
    const int n = EntryCount();
    if (n == 0) return nullptr;
    int i = From ? IndexOfViewer(From) : -1;
    // A null or unknown start begins before the first entry going forward, or after the last going
    // back, so the first step lands on index 0 or n - 1.
    if (i < 0) i = Forward ? -1 : n;
    for (int step = 0; step < n; ++step) {
        // Stepping wraps: with n = 4, forward from index 3 gives 0. After n steps the start entry
        // itself is tested last, so it is returned when it is the only selectable one.
        i = Forward ? (i + 1) % n : (i - 1 + n) % n;
        TMbItemViewer* v = ViewerList[static_cast<std::size_t>(i)];
        if ((v->Placed || v->ScrolledAway) && v->EntryItem->GetVisible() && (v->EntryItem->GetKinds() & ikSelectable))
            return v;
    }
    return nullptr;
}

void TMbView::MoveSelection(bool Forward)
{
    SelectViewer(StepSelectable(SelectedViewer, Forward));
    RevealSelection();
}

bool TMbView::OpenSelectedPopup(bool SelectFirst)
{
    // Pending open and close timers are cancelled whether or not a popup opens.
    DisarmTimer(kTimerClose);
    DisarmTimer(kTimerOpen);
    TMbItemViewer* v = SelectedViewer;
    // A popup already open for the selected entry is kept.
    if (v != OpenSubViewer) {
        CloseOpenPopup();
        if (v && v->EntryItem->GetEnabled() && (v->EntryItem->GetKinds() & ikSubmenu))
            v->EntryItem->OpenPopupWindow(this, v, !IsToolbarView, SelectFirst, false, POINT{0, 0}, paLeft);
    }
    // True when a popup is open afterwards.
    return OpenSubViewer != nullptr;
}

void TMbView::CloseOpenPopup()
{
    // Closing runs from the deepest level up.
    if (OpenSubView) OpenSubView->CloseOpenPopup();
    DisarmTimer(kTimerClose);
    if (!OpenSubWindow) {
        OpenSubView = nullptr;
        OpenSubViewer = nullptr;
        return;
    }
    // The fields are cleared before the window is destroyed, so any call back into this view
    // during its destruction finds no popup open.
    std::unique_ptr<TMbPopupWindow> window = std::move(OpenSubWindow);
    OpenSubView = nullptr;
    TMbItemViewer* was = OpenSubViewer;
    OpenSubViewer = nullptr;
    window.reset();
    InvalidateViewer(was);
}

void TMbView::LeaveMenuMode()
{
    // A toolbar leaves menu-open mode, so later selections stop opening popups.
    if (IsToolbarView) RunFlags &= static_cast<uint8_t>(~rfMenuOpen);
    CloseOpenPopup();
}

void TMbView::CancelMenus()
{
    // The outcome is set at the root. Every level is then hidden from the deepest up and its
    // timers stopped; the windows are not destroyed here.
    FinishCancel();
    std::vector<TMbView*> chain;
    for (TMbView* v = this; v; v = v->OpenSubView) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->DisarmAllTimers();
        if ((*it)->IsPopupView && (*it)->Wnd) ::ShowWindow((*it)->Wnd, SW_HIDE);
    }
}

void TMbView::PromoteViewer(TMbItemViewer* Viewer)
{
    // A chevron popup promotes the host toolbar's matching entry instead: index 2 with a host
    // FrontExtraCount of 1 promotes host entry 3.
    if (ChevronHost) {
        const int i = IndexOfViewer(Viewer);
        const int at = i + ChevronHost->FrontExtraCount;
        if (i >= 0 && at < ChevronHost->EntryCount()) ChevronHost->PromoteViewer(ChevronHost->EntryViewer(at));
        return;
    }
    auto it = std::find(PriorityOrder.begin(), PriorityOrder.end(), Viewer);
    if (it != PriorityOrder.end()) {
        PriorityOrder.erase(it);
        PriorityOrder.insert(PriorityOrder.begin(), Viewer);
        // The layout is redone so that an entry moved out from behind the chevron comes into view.
        if (!LayoutValid || Viewer->BehindChevron) RecalcLayout();
    }
    // The entry that opened this level is promoted as well, up through the chain.
    if (UpperView && UpperView->OpenSubViewer) UpperView->PromoteViewer(UpperView->OpenSubViewer);
}

TMbItemViewer* TMbView::HighestPriorityShown()
{
    ValidateLayout();
    // Without a priority order, list order is used; the first placed entry that is not a separator
    // wins.
    const std::vector<TMbItemViewer*>& order = PriorityOrder.empty() ? ViewerList : PriorityOrder;
    for (TMbItemViewer* v : order)
        if (v->Placed && !(v->EntryItem->GetKinds() & ikSeparator)) return v;
    return nullptr;
}

void TMbView::CaptureMouse()
{
    if (MouseCaptured) return;
    // Only a flag is set; the selected entry is repainted to show its pressed look.
    MouseCaptured = true;
    InvalidateViewer(SelectedViewer);
}

void TMbView::UncaptureMouse()
{
    if (!MouseCaptured) return;
    MouseCaptured = false;
    // The selected viewer is told it lost the capture.
    if (SelectedViewer) SelectedViewer->CaptureLost();
}

// Every outcome is written at the root, so the menu loop reads a single record whatever level
// ended it.
void TMbView::FinishCancel() { RootView()->Outcome.Kind = moCancel; }

void TMbView::FinishWithClick(TMbItemViewer* Viewer)
{
    TMbMenuOutcome& o = RootView()->Outcome;
    o.ClickedItem = Viewer->EntryItem;
    // FromPopup records whether the clicked entry lies in a popup rather than a toolbar.
    o.FromPopup = Viewer->OwnerView && Viewer->OwnerView->IsPopupView;
    o.Kind = moClickItem;
}

void TMbView::FinishWithHelp(uint32_t HelpId)
{
    TMbMenuOutcome& o = RootView()->Outcome;
    o.HelpId = HelpId;
    o.Kind = moHelp;
}

void TMbView::FinishWithSystemKey(HWND KeyWnd, wchar_t Key)
{
    TMbMenuOutcome& o = RootView()->Outcome;
    o.KeyWnd = KeyWnd;
    o.Key = Key;
    o.Kind = moSystemKey;
}

void TMbView::ActivateSelection(bool Promote)
{
    TMbItemViewer* v = SelectedViewer;
    if (v && v->EntryItem->GetEnabled()) {
        // An enabled entry that is not a combo first tries to open its submenu; only if no popup
        // opens is a selectable entry triggered.
        if (!(v->EntryItem->GetKinds() & ikCombo) && OpenSelectedPopup(true)) return;
        if (v->EntryItem->GetKinds() & ikSelectable) {
            v->Trigger(Promote);
            return;
        }
    }
    // No selection, a disabled entry, or one that neither opens nor triggers cancels the menu.
    FinishCancel();
}

void TMbView::HandleKey(WORD& Key)
{
    classlib::TShiftState shift = 0;
    // GetKeyState is negative while the key is held down.
    if (::GetKeyState(VK_SHIFT) < 0) shift |= classlib::ssShift;
    if (::GetKeyState(VK_CONTROL) < 0) shift |= classlib::ssCtrl;
    if (::GetKeyState(VK_MENU) < 0) shift |= classlib::ssAlt;
    HandleKey(Key, shift);
}

void TMbView::HandleKey(WORD& Key, classlib::TShiftState Shift)
{
    // Arrow keys behave according to the nearest toolbar and its axis.
    TMbView* t = NearestToolbarView();
    auto tSelects = [&](bool Forward) { t->SelectViewer(t->StepSelectable(t->SelectedViewer, Forward)); };
    switch (Key) {
    case VK_TAB:
        MoveSelection(!(Shift & classlib::ssShift));
        break;
    case VK_RETURN:
        ActivateSelection(true);
        break;
    case VK_ESCAPE:
        // Only this level closes; the first level ends the menu.
        if (UpperView) UpperView->LeaveMenuMode();
        else FinishCancel();
        break;
    case VK_MENU:
    case VK_F10:
        FinishCancel();
        break;
    case VK_HOME:
    case VK_END:
        SelectViewer(StepSelectable(nullptr, Key == VK_HOME));
        RevealSelection();
        break;
    case VK_LEFT:
    case VK_RIGHT:
        // In a vertical toolbar, left and right open the selected entry's popup.
        if (t == this && Axis == laVertical) {
            OpenSelectedPopup(true);
        } else if (Key == VK_LEFT) {
            // Left: with no toolbar or a vertical one, the upper level closes its popup. A
            // horizontal toolbar that is this view or directly above it moves its selection left.
            // Deeper popups close this level.
            if (!t || t->Axis == laVertical) {
                if (UpperView) UpperView->LeaveMenuMode();
            } else if (t == this || t == UpperView) {
                tSelects(false);
            } else if (UpperView) {
                UpperView->CloseOpenPopup();
            }
        } else {
            // Right: a popup first tries to open its submenu; if none opens, a horizontal toolbar
            // moves its selection right.
            const bool opened = t != this && OpenSelectedPopup(true);
            if (!opened && t && t->Axis != laVertical) tSelects(true);
        }
        break;
    case VK_UP:
    case VK_DOWN:
        // Up and down move within popups and vertical toolbars; in a horizontal toolbar they open
        // the popup.
        if (t != this || Axis == laVertical) MoveSelection(Key == VK_DOWN);
        else OpenSelectedPopup(true);
        break;
    case VK_F1:
        // F1 uses the help context of the nearest level, from this one up, whose selection has
        // one.
        for (TMbView* v = this; v; v = v->UpperView)
            if (v->SelectedViewer && v->SelectedViewer->EntryItem->HelpContext) {
                FinishWithHelp(v->SelectedViewer->EntryItem->HelpContext);
                break;
            }
        break;
    default:
        // Unhandled keys keep their value; handled keys are set to 0.
        return;
    }
    Key = 0;
}

// The search runs up to two passes: first by accelerator character, then by the first letter of
// captions that have no accelerator. Each pass tries enabled entries before disabled ones,
// starting after From and wrapping.
TMbItemViewer* TMbView::FindAccelEntry(TMbItemViewer* From, wchar_t Char, bool& Unique, bool AcceleratorsOnly)
{
    Unique = true;
    ValidateLayout();
    const int n = EntryCount();
    if (n == 0) return nullptr;
    const wchar_t wanted = LowerChar(Char);
    const int start = From ? IndexOfViewer(From) : -1;
    auto qualifies = [&](TMbItemViewer* v, bool Enabled, bool ByAccel) {
        TMbCustomItem* item = v->EntryItem;
        if (!(v->Placed || v->ScrolledAway) || !(item->GetKinds() & ikSelectable) || !item->GetVisible() ||
            !v->ShowsCaption() || item->GetEnabled() != Enabled)
            return false;
        const std::wstring caption = v->CaptionText();
        const wchar_t accel = AccelCharOf(caption);
        if (ByAccel) return accel != 0 && LowerChar(accel) == wanted;
        // The first-letter pass skips captions that have an accelerator, empty captions and a
        // space.
        if (accel != 0 || Char == L' ' || caption.empty()) return false;
        return LowerChar(caption[0]) == wanted;
    };
    for (int pass = 0; pass < (AcceleratorsOnly ? 1 : 2); ++pass) {
        const bool byAccel = pass == 0;
        for (int enabled = 1; enabled >= 0; --enabled) {
            TMbItemViewer* found = nullptr;
            int matches = 0;
            for (int k = 1; k <= n; ++k) {
                // The order starts after From: with start 2 and n 5 it is 3, 4, 0, 1, 2. A null
                // From (start -1) starts at 0.
                TMbItemViewer* v = ViewerList[static_cast<std::size_t>(((start + k) % n + n) % n)];
                if (!qualifies(v, enabled != 0, byAccel)) continue;
                if (!found) found = v;
                ++matches;
            }
            if (found) {
                // The match is unique only when it is the sole enabled one; a disabled match is
                // never unique.
                Unique = !enabled || matches == 1;
                return found;
            }
        }
    }
    return nullptr;
}

void TMbView::ShowAccelerators(bool Show)
{
    // Accelerators always show when asked to. Hiding follows the system keyboard-cue setting, and
    // only in a view whose style hides them.
    const bool shown = (!Show && (ViewStyle & vsHideAccels)) ? KeyboardCuesOn() : true;
    if (shown == ((RunFlags & rfAccelsShown) != 0)) return;
    RunFlags = static_cast<uint8_t>(shown ? (RunFlags | rfAccelsShown) : (RunFlags & ~rfAccelsShown));
    HWND wnd = HostHandle(this);
    // Only entries with an accelerator are repainted, and only while the window is visible.
    if (!wnd || !::IsWindowVisible(wnd)) return;
    for (TMbItemViewer* v : ViewerList)
        if (v->ShowsCaption() && AccelCharOf(v->CaptionText())) InvalidateViewer(v);
}

void TMbView::ScrollStep(bool Down)
{
    bool found = false;
    int best = 0;
    for (TMbItemViewer* v : ViewerList) {
        if (!v->ScrolledAway || (v->EntryItem->GetKinds() & ikSeparator)) continue;
        // Going down, the nearest scrolled-away entry whose bottom passes the lower arrow band is
        // used. Going up, the nearest one whose top lies above the 19-pixel upper band is used.
        // Separators are skipped.
        if (Down && v->EntryRect.bottom > HeightLimit - 19 && (!found || v->EntryRect.bottom < best)) {
            best = v->EntryRect.bottom;
            found = true;
        }
        if (!Down && v->EntryRect.top < 19 && (!found || v->EntryRect.top > best)) {
            best = v->EntryRect.top;
            found = true;
        }
    }
    if (!found) return;
    // With HeightLimit 300, a bottom of 310 scrolls down by 29; a top of 5 scrolls up by 14.
    ScrollPos += Down ? best + 19 - HeightLimit : best - 19;
    RecalcLayout();
}

void TMbView::RevealSelection()
{
    TMbItemViewer* v = SelectedViewer;
    // Only a scrolled-away selection moves the view.
    if (!v || !v->ScrolledAway) return;
    // A top below 18 that runs past the lower band scrolls down; a top at 18 or above it scrolls
    // up by 19 - top. The layout is redone even when nothing scrolls.
    if (v->EntryRect.top > 18) {
        if (v->EntryRect.bottom > HeightLimit - 19) ScrollPos += v->EntryRect.bottom + 19 - HeightLimit;
    } else {
        ScrollPos -= 19 - v->EntryRect.top;
    }
    RecalcLayout();
}

void TMbView::RefreshEntryActions()
{
    // A copy is walked because action updates can change the items, and so this view's list
    // through its listeners.
    const std::vector<TMbItemViewer*> viewers = ViewerList;
    for (TMbItemViewer* v : viewers) v->EntryItem->UpdateFromAction();
}

bool TMbView::AnswerHintRequest(POINT Client, RECT& CursorRect, std::wstring& Text, TMbItemViewer*& Data)
{
    TMbItemViewer* v = ViewerAt(Client);
    if (!v) return false;
    // The hint covers the whole entry, and the viewer goes back as the hint data.
    CursorRect = v->EntryRect;
    Text = v->HintText();
    Data = v;
    return true;
}

LRESULT MbAnswerHintShow(TMbView* View, classlib::THintInfo& Info)
{
    TMbItemViewer* viewer = nullptr;
    // Returns 1 when there is no view or no entry under the cursor, and 0 once the hint is filled
    // in.
    if (!View || !View->AnswerHintRequest(Info.CursorPos, Info.CursorRect, Info.HintStr, viewer)) return 1;
    Info.HintData = viewer;
    return 0;
}

TMbItemViewer* TMbView::ViewerAt(POINT Client)
{
    ValidateLayout();
    // The first placed entry in list order that holds the point.
    for (TMbItemViewer* v : ViewerList)
        if (v->Placed && ::PtInRect(&v->EntryRect, Client)) return v;
    return nullptr;
}

void TMbView::TrackPointer(POINT Screen, bool AllowSelect)
{
    ValidateLayout();
    HWND wnd = HostHandle(this);
    // While captured, the selection stays and only its hover state is refreshed.
    if (MouseCaptured) {
        RunFlags |= rfPointerInside;
        ChangeSelection(SelectedViewer, true);
        return;
    }
    // Inside the loop, the current selection is the default; outside it, no entry is.
    TMbItemViewer* next = (RunFlags & rfInLoop) ? SelectedViewer : nullptr;
    const bool hasPos = Screen.x != static_cast<LONG>(0x80000000);
    POINT client = Screen;
    RECT r{};
    bool inside = false;
    if (wnd && hasPos) {
        ::ScreenToClient(wnd, &client);
        ::GetClientRect(wnd, &r);
        inside = ::PtInRect(&r, client) && ::WindowFromPoint(Screen) == wnd;
    }
    if (inside) {
        RunFlags |= rfPointerInside;
        // Inside a popup, the selection follows the pointer and clears over gaps. A toolbar keeps
        // its loop selection over a gap. Without AllowSelect, an entry is picked only when one is
        // already selected.
        if (IsPopupView) next = nullptr;
        if (AllowSelect || SelectedViewer)
            if (TMbItemViewer* under = ViewerAt(client)) next = under;
    } else {
        // A popup the pointer has just left drops its selection unless that entry's submenu is
        // open.
        if (IsPopupView && (RunFlags & rfPointerInside) &&
            (!OpenSubView || !next || !(next->EntryItem->GetKinds() & ikSubmenu)))
            next = nullptr;
        RunFlags &= static_cast<uint8_t>(~rfPointerInside);
    }
    ChangeSelection(next, true);
    // The scroll arrows of a tall popup scroll while the pointer rests on them.
    if ((RunFlags & rfInLoop) && inside) {
        // Each arrow's timer repeats every 100 ms and stops the other arrow's timer.
        if (UpArrowShown && client.y < 19) {
            DisarmTimer(kTimerScrollDown);
            if (!(RunningTimers & (1u << kTimerScrollUp))) ArmTimer(kTimerScrollUp, 100);
            return;
        }
        if (DownArrowShown && client.y >= r.bottom - 19) {
            DisarmTimer(kTimerScrollUp);
            if (!(RunningTimers & (1u << kTimerScrollDown))) ArmTimer(kTimerScrollDown, 100);
            return;
        }
    }
    // Anywhere else, both scroll timers stop.
    DisarmTimer(kTimerScrollUp);
    DisarmTimer(kTimerScrollDown);
}

void TMbView::DrawViewer(TMbItemViewer* V, classlib::TCanvas* Canvas, bool ForceBuffer)
{
    ValidateLayout();
    // A repaint of one entry (InvalidateViewer) goes through a bitmap, so
    // the erased background never shows on screen.
    const bool buffered = ForceBuffer || (V->PaintFlags & pfBuffered);
    // The buffer flag is spent even when the entry is not drawn.
    V->PaintFlags &= static_cast<uint8_t>(~pfBuffered);
    if (!V->Placed || ::IsRectEmpty(&V->EntryRect) || dynamic_cast<TMbControlItem*>(V->EntryItem)) return;
    HDC dc = Canvas->GetHandle();
    // The window's own colour decides the embossed look of disabled entries.
    const classlib::TColor window = classlib::ColorToRGB(IsPopupView ? classlib::clMenu : classlib::clBtnFace);
    const bool selected = V == SelectedViewer;
    const bool enabled = V->EntryItem->GetEnabled() || InCustomizeMode;
    const bool menuStyle = !V->HasToolbarStyle();
    const bool pushed = selected && (V == OpenSubViewer || (PointerOnSelected && MouseCaptured));
    // Disabled entries are drawn shadowed when toolbar-styled. Menu-styled ones are shadowed only
    // when the window colour equals the gray-text colour, or, unselected, the button-face colour.
    const bool shadow = !enabled && (!menuStyle || window == classlib::ColorToRGB(classlib::clGrayText) ||
                                     (!selected && window == classlib::ColorToRGB(classlib::clBtnFace)));
    // TRestore refreshes the canvas and restores the DC state on every return below.
    const int saved = ::SaveDC(dc);
    struct TRestore {
        HDC Dc;
        int Saved;
        classlib::TCanvas* Canvas;
        ~TRestore()
        {
            Canvas->Refresh();
            ::RestoreDC(Dc, Saved);
        }
    } restore{dc, saved, Canvas};
    // Drawing stops if the entry lies outside the current clip.
    if (::IntersectClipRect(dc, V->EntryRect.left, V->EntryRect.top, V->EntryRect.right, V->EntryRect.bottom) ==
        NULLREGION)
        return;
    const RECT area{0, 0, V->EntryRect.right - V->EntryRect.left, V->EntryRect.bottom - V->EntryRect.top};
    // The entry on a canvas whose (0, 0) is the entry's top-left corner.
    auto paint = [&](classlib::TCanvas* On) {
        On->Refresh();
        On->SetFont(ViewFont());
        On->GetFont()->SetColor(!enabled              ? classlib::clGrayText
                                : selected && menuStyle ? classlib::clHighlightText
                                : !menuStyle            ? classlib::clBtnText
                                                        : classlib::clMenuText);
        if (selected && menuStyle) {
            On->GetBrush()->SetColor(FlatMenusOn() ? classlib::TColor(classlib::SysColor(COLOR_MENUHILIGHT))
                                                   : classlib::clHighlight);
        } else {
            On->GetBrush()->SetStyle(classlib::bsClear);
        }
        // Separator lines of the flat look take the canvas pen: a soft grey.
        On->GetPen()->SetColor(classlib::clBtnShadow);
        V->Paint(On, area, selected, pushed, shadow);
    };
    if (buffered) {
        classlib::TBitmap buffer;
        // The bitmap is the entry's size. The window origin is shifted during the erase so the
        // host paints the part of its background under the entry.
        buffer.SetSize(area.right, area.bottom);
        classlib::TCanvas* bufferCanvas = buffer.GetCanvas();
        HDC bdc = bufferCanvas->GetHandle();
        // The host window erases the bitmap as the part of its client area
        // the entry covers.
        ::SetWindowOrgEx(bdc, V->EntryRect.left, V->EntryRect.top, nullptr);
        ::SetBrushOrgEx(bdc, -V->EntryRect.left, -V->EntryRect.top, nullptr);
        if (HWND host = HostHandle(this))
            ::SendMessageW(host, WM_ERASEBKGND, reinterpret_cast<WPARAM>(bdc), 0);
        ::SetWindowOrgEx(bdc, 0, 0, nullptr);
        ::SetBrushOrgEx(bdc, 0, 0, nullptr);
        paint(bufferCanvas);
        ::BitBlt(dc, V->EntryRect.left, V->EntryRect.top, area.right, area.bottom, bdc, 0, 0, SRCCOPY);
        return;
    }
    // The viewport is moved so the entry's top-left corner is (0, 0); RestoreDC undoes it.
    POINT org{};
    ::GetViewportOrgEx(dc, &org);
    ::SetViewportOrgEx(dc, org.x + V->EntryRect.left, org.y + V->EntryRect.top, nullptr);
    paint(Canvas);
}

void TMbView::DrawAll(classlib::TCanvas* Canvas)
{
    ValidateLayout();
    RECT clip{};
    ::GetClipBox(Canvas->GetHandle(), &clip);
    auto draw = [&](TMbItemViewer* v) {
        RECT meet{};
        if (v->Placed && ::IntersectRect(&meet, &v->EntryRect, &clip)) DrawViewer(v, Canvas, false);
        else v->PaintFlags &= static_cast<uint8_t>(~pfBuffered);
    };
    // The selected entry is drawn last so it lies over its neighbours, unless rfPaintAll asks for
    // list order. That flag lasts one paint.
    const bool listOrder = (RunFlags & rfPaintAll) != 0;
    for (TMbItemViewer* v : ViewerList)
        if (listOrder || v != SelectedViewer) draw(v);
    if (!listOrder && SelectedViewer) draw(SelectedViewer);
    RunFlags &= static_cast<uint8_t>(~rfPaintAll);
}

void TMbView::SetUsesPriority(bool Value)
{
    if (UsesPriority == Value) return;
    UsesPriority = Value;
    // Changing the mode rebuilds the viewers, so the priority order is made again.
    ResolveShownItem();
}

void TMbView::BehindChevronControls(std::vector<classlib::TControl*>& List)
{
    // Controls of entries behind the chevron are appended; the list is not cleared first.
    for (TMbItemViewer* v : ViewerList)
        if (auto* ci = dynamic_cast<TMbControlItem*>(v->EntryItem))
            if (v->BehindChevron && ci->GetControl()) List.push_back(ci->GetControl());
}

}  // namespace toolbar
