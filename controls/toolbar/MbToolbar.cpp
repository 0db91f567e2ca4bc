/*
 * Implements a dockable toolbar whose content is a root item shown through a view, with a chevron
 * item for the entries that do not fit. The root item, chevron item and view come from the
 * factories in TMbToolbarClasses. Changes to the root item arrive at RootChanged, which marks the
 * layout invalid and rearranges. ValidateLayout then runs UpdateViewLimits and RecalcViewLayout
 * before any painting, size query or menu loop. Floating resizes go through SizingBegin,
 * SizingMove, SizingCommit and SizingFinish, which share ResizeState. Menu-bar and shortcut
 * toolbars share one hook on the application's main window, kept in a global list with a count.
 */
#include "controls/toolbar/MbToolbar.h"

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>

#include "classlib/Graphics.h"
#include "classlib/Startup.h"
#include "classlib/WinHandles.h"
#include "controls/toolbar/MbAcc.h"
#include "controls/toolbar/MbHook.h"

namespace toolbar {

using namespace classlib;

namespace {

// Space kept for the chevron, passed to every layout and added to the size QueryMinShrinkSize
// reports.
constexpr int kChevronWidth = 12;

// Whether the application's initialisation initialised COM for the main
// thread (main thread only).
bool comInitialized = false;

// SUCCEEDED also counts S_FALSE (COM already initialised on this thread), which still needs a
// matching CoUninitialize, so both results set the flag.
void InitializeCom() { comInitialized = SUCCEEDED(::CoInitialize(nullptr)); }

// COM is initialised through the application's init procedures, so it runs during application
// initialisation on the main thread, not at unit registration.
void ToolbarStartup() { classlib::AddInitProc(&InitializeCom); }

void ToolbarShutdown()
{
    // Accessibility objects and hooks are released before COM is shut down; CoUninitialize runs
    // only when the matching CoInitialize counted, and the flag is cleared first so a second
    // shutdown does nothing.
    MbDisconnectAccObjects();
    MbRemoveHooks(0x07, true);
    if (!comInitialized) return;
    comInitialized = false;
    ::CoUninitialize();
}

// Toolbars that have installed the shared main-window hook; null whenever the list would be empty
// (UninstallAppHook deletes it then).
std::vector<TMbCustomToolbar*>* gHookedToolbars = nullptr;
// Number of installed toolbars; the main-window hook is added when this leaves zero and removed
// when it returns to zero.
int gAppHookCount = 0;

// The part before '|' is the short hint and becomes the chevron's caption; the long part after it
// is empty.
const std::wstring kChevronHint = L"More Buttons|";

// Doubles every '&' in the short hint so the caption shows it literally rather than as an
// accelerator marker; for example "Save && Go|x" gives "Save &&&& Go".
std::wstring ChevronCaptionOf(const std::wstring& Hint)
{
    std::wstring shortPart = Hint.substr(0, Hint.find(L'|'));
    std::wstring caption;
    for (wchar_t c : shortPart) {
        caption += c;
        if (c == L'&') caption += L'&';
    }
    return caption;
}

// The menu-bar message hook (code 4): Alt+letter typed in an MDI client
// area reaches the main form's menu bar.
void MenuBarMessageHook(int Code, HWND Wnd, WPARAM WParam, LPARAM LParam)
{
    (void)Code, (void)Wnd, (void)WParam;
    auto* msg = reinterpret_cast<MSG*>(LParam);
    // Only WM_SYSCHAR with a target window counts, and nothing is done while any window holds the
    // capture, such as during a menu loop.
    if (!msg || msg->message != WM_SYSCHAR || !msg->hwnd || !Application) return;
    TCustomForm* main = Application->GetMainForm();
    if (!main || !main->HandleAllocated() || ::GetCapture()) return;
    const HWND client = ::FindWindowExW(main->GetHandle(), nullptr, L"MDICLIENT", nullptr);
    if (!client) return;
    // Alt+key on the MDI client itself, or Alt+'-' on any of its children, is sent to the main
    // form instead; other Alt+'-' presses stay with the child window.
    if (msg->hwnd == client || (msg->wParam == L'-' && ::IsChild(client, msg->hwnd))) msg->hwnd = main->GetHandle();
}

// The form whose window is the active window, or null.
TCustomForm* ActiveForm()
{
    const HWND active = ::GetActiveWindow();
    if (!Screen || !active) return nullptr;
    // A linear scan of the screen's forms; forms without a handle are skipped rather than forced
    // to create one.
    for (int i = 0; i < Screen->GetFormCount(); ++i) {
        TCustomForm* f = Screen->GetForms(i);
        if (f->HandleAllocated() && f->GetHandle() == active) return f;
    }
    return nullptr;
}

}  // namespace

// Registers ToolbarStartup and ToolbarShutdown under the name "toolbar" with the class library's
// unit registry.
void RegisterToolbarUnit() { classlib::RegisterUnit(L"toolbar", 600, &ToolbarStartup, &ToolbarShutdown); }

const std::vector<TMbCustomToolbar*>& MbHookedToolbars()
{
    static const std::vector<TMbCustomToolbar*> empty;
    // Callers always get a valid list, even when no toolbar is hooked.
    return gHookedToolbars ? *gHookedToolbars : empty;
}

bool MbProcessFormShortCuts(TCustomForm* Form, MSG& Msg)
{
    if (!Form || !gHookedToolbars) return false;
    // Works on a copy, because a shortcut handler may run code that installs or removes hooks and
    // changes the shared list while the loop runs.
    const std::vector<TMbCustomToolbar*> list = *gHookedToolbars;
    for (TMbCustomToolbar* bar : list) {
        // Each toolbar is checked against the live list again, so one removed (or a list deleted)
        // by an earlier handler is skipped rather than used.
        if (!gHookedToolbars || std::find(gHookedToolbars->begin(), gHookedToolbars->end(), bar) == gHookedToolbars->end())
            continue;
        // Only toolbars that process shortcuts and belong to this form count, and only while the
        // form's window exists and is enabled; the first toolbar that handles the key ends the
        // search.
        if (!bar->GetProcessShortCuts() || MbFindOwningForm(bar) != Form) continue;
        if (!Form->HandleAllocated() || !::IsWindowEnabled(Form->GetHandle())) continue;
        if (bar->HandleShortCut(Msg)) return true;
    }
    return false;
}

namespace {

// The one hook on the application's main window shared by every toolbar
// with MenuBar or ProcessShortCuts.
struct TAppKeyHook {
    // Answers true when a toolbar consumed the relayed message, which stops the application's own
    // processing of it.
    bool Hook(TMessage& Message)
    {
        if (Message.Msg == CM_APPKEYDOWN) {
            if (!gHookedToolbars) return false;
            auto* msg = reinterpret_cast<MSG*>(Message.LParam);
            TCustomForm* active = ActiveForm();
            if (!active) return false;
            // Shortcuts go first to the active form's toolbars, then to the main form's when it is
            // a different form, so a key that the active form does not claim can still reach the
            // main menu bar.
            if (MbProcessFormShortCuts(active, *msg)) return true;
            TCustomForm* main = Application ? Application->GetMainForm() : nullptr;
            return main && main != active && MbProcessFormShortCuts(main, *msg);
        }
        if (Message.Msg == CM_APPSYSCOMMAND) {
            auto* relayed = reinterpret_cast<TMessage*>(Message.LParam);
            TCustomForm* active = ActiveForm();
            if (!active || !active->HandleAllocated()) return false;
            const HWND w = active->GetHandle();
            if (!::IsWindowEnabled(w) || !::IsWindowVisible(w)) return false;
            // System commands need an active form whose window is enabled and visible; its
            // controls are then searched for a menu-events toolbar.
            return Search(active, *relayed);
        }
        return false;
    }
    // A depth-first walk in control order over visible, enabled controls; only docks and toolbars
    // with csMenuEvents are offered the command.
    bool Search(TWinControl* Parent, TMessage& Relayed)
    {
        for (int i = 0; i < Parent->GetControlCount(); ++i) {
            TControl* c = Parent->GetControl(i);
            if (!c->GetVisible() || !c->GetEnabled()) continue;
            if ((c->ControlStyle & csMenuEvents) &&
                (dynamic_cast<TMbDock*>(c) || dynamic_cast<TMbCustomToolbar*>(c))) {
                // The first control that returns a nonzero result wins; Relayed.Result = 1 tells
                // the sender the command was handled.
                if (c->Perform(WM_SYSCOMMAND, Relayed.WParam, Relayed.LParam)) {
                    Relayed.Result = 1;
                    return true;
                }
            }
            // Child windowed controls are searched only while showing, so toolbars on hidden pages
            // are never offered the command.
            if (auto* w = dynamic_cast<TWinControl*>(c))
                if (w->Showing() && Search(w, Relayed)) return true;
        }
        return false;
    }
} gAppKeyHook;

}  // namespace

// ------------------------------------------------------------------ view

TMbToolbarView::TMbToolbarView(TMbCustomToolbar* AToolbar, TMbCustomItem* AItem)
    : TMbView(nullptr, nullptr, AItem, AToolbar, true, false), Toolbar(AToolbar)
{
    // The base constructor built the entries without the chevron.
    RebuildViewers();
}

TMbCustomItem* TMbToolbarView::ChevronItem() { return Toolbar->GetChevronItem(); }

// With SystemFont set, the shared menu font replaces the toolbar's Font, which is why FontChanged
// only relays out when SystemFont is off.
TFont* TMbToolbarView::ViewFont() { return Toolbar->GetSystemFont() ? SharedMenuFont() : Toolbar->GetFont(); }

// --------------------------------------------------------------- chevron

TMbChevronItem::TMbChevronItem(TMbCustomToolbar* AToolbar) : TMbCustomItem(AToolbar), Toolbar(AToolbar)
{
    // The chevron opens a submenu but is not opened by the keyboard; its caption is derived from
    // the default hint's short part.
    kinds_ |= ikSubmenu | ikNoKeyOpen;
    Hint = kChevronHint;
    SetCaption(ChevronCaptionOf(Hint));
}

TMbItemViewer* TMbChevronItem::CreateViewer(TMbView* View, int NestLevel)
{
    return new TMbChevronItemViewer(View, this, NestLevel);
}

// The chevron's submenu lists entries of the toolbar's own view, the source of the entries that
// did not fit.
TMbView* TMbChevronItem::ChevronSourceView() { return Toolbar->GetView(); }

void TMbChevronItemViewer::Paint(TCanvas* Canvas, const RECT& ClientAreaRect, bool IsSelected, bool IsPushed,
                                 bool UseDisabledShadow)
{
    (void)UseDisabledShadow;
    HDC dc = Canvas->GetHandle();
    RECT r = ClientAreaRect;
    // Only enabled chevrons draw a pushed or hover edge; disabled ones show only the embossed
    // glyph below.
    const bool enabled = EntryItem->GetEnabled();
    if (enabled) {
        if (IsPushed) ::DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
        else if (IsSelected) ::DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
    }
    const bool vertical = OwnerView && OwnerView->Axis == laVertical;
    static const WORD kDown[8] = {0x88, 0xD8, 0x70, 0x20, 0x88, 0xD8, 0x70, 0x20};
    static const WORD kRight[8] = {0xCC, 0x66, 0x33, 0x66, 0xCC, 0x00, 0x00, 0x00};
    WORD bits[8];
    // Each glyph row becomes one WORD because rows of a monochrome bitmap are word aligned; the
    // row's byte is inverted first. The vertical table is used on vertical bars, the other one
    // elsewhere.
    for (int i = 0; i < 8; ++i)
        bits[i] = static_cast<WORD>(static_cast<WORD>(~(vertical ? kDown[i] : kRight[i]) & 0xFF) << 8);
    TOwnedBitmap glyph(::CreateBitmap(8, 8, 1, 1, bits));
    TMemoryDC mem(glyph.Get(), dc);
    int x, y;
    // On a vertical bar the glyph sits at the top right, 9 pixels in from the right edge;
    // otherwise at the left, at a fixed height of 4.
    if (vertical) {
        x = r.right - 9;
        y = r.top + 2;
    } else {
        x = r.left + 2;
        y = 4;
    }
    // A pushed chevron's glyph moves one pixel right and down, matching the sunken edge.
    if (IsPushed) {
        ++x;
        ++y;
    }
    // Text and background colours are set to black and white because a monochrome source is mapped
    // through them when blitted to a colour DC; both are restored at the end.
    const COLORREF oldText = ::SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBk = ::SetBkColor(dc, RGB(255, 255, 255));
    auto blit = [&](int Colour, int X, int Y) {
        TSelectObjectScope brush(dc, ::GetSysColorBrush(Colour));
        ::BitBlt(dc, X, Y, vertical ? 5 : 8, vertical ? 8 : 5, mem.Get(), 0, 0, 0x00E20746);
    };
    if (enabled) {
        blit(COLOR_BTNTEXT, x, y);
    } else {
        blit(COLOR_BTNHIGHLIGHT, x + 1, y + 1);
        blit(COLOR_BTNSHADOW, x, y);
    }
    ::SetTextColor(dc, oldText);
    ::SetBkColor(dc, oldBk);
}

// ---------------------------------------------------------------- toolbar

namespace {

std::unique_ptr<TMbRootItem> MakeRootItem(TMbCustomToolbar* AToolbar) { return std::make_unique<TMbRootItem>(AToolbar); }

std::unique_ptr<TMbChevronItem> MakeChevronItem(TMbCustomToolbar* AToolbar)
{
    return std::make_unique<TMbChevronItem>(AToolbar);
}

std::unique_ptr<TMbToolbarView> MakeToolbarView(TMbCustomToolbar* AToolbar, TMbCustomItem* AItem)
{
    return std::make_unique<TMbToolbarView>(AToolbar, AItem);
}

// A class reference's object, or EMbItemError when it made none.
template <class T>
std::unique_ptr<T> Made(std::unique_ptr<T> Object, const wchar_t* What)
{
    // A factory that returns null makes construction throw EMbItemError, naming which part failed.
    if (!Object) throw EMbItemError(std::wstring(L"The toolbar's ") + What + L" class made no object");
    return Object;
}

}  // namespace

// Any factory left null in Classes falls back to the default root item, chevron item or view.
TMbCustomToolbar::TMbCustomToolbar(TComponent* AOwner, const TMbToolbarClasses& Classes)
    : TMbCustomDockableWindow(AOwner),
      classes_{Classes.RootItemClass ? Classes.RootItemClass : &MakeRootItem,
               Classes.ChevronItemClass ? Classes.ChevronItemClass : &MakeChevronItem,
               Classes.ViewClass ? Classes.ViewClass : &MakeToolbarView},
      items_(nullptr),
      chevronItem_(nullptr)
{
    // The toolbar can host child controls and act as an action client, but does not capture the
    // mouse on a press itself; presses start the view's menu loop instead.
    ControlStyle = (ControlStyle | csAcceptsControls | csActionClient) & ~csCaptureMouse;
    ResizeOptions = 0;
    // The root and chevron items are owned through raw pointers from here on and deleted in the
    // destructor; the chevron links to the root's subitems so it can list them.
    items_ = Made(classes_.RootItemClass(this), L"root item").release();
    items_->HostComponent = this;
    chevronItem_ = Made(classes_.ChevronItemClass(this), L"chevron item").release();
    chevronItem_->SetLinkSubitems(items_);
    view_ = Made(classes_.ViewClass(this, items_), L"view");
    // Priority ordering, which decides which entries move to the chevron first, is off at design
    // time so entries keep list order there.
    view_->SetUsesPriority(!(GetComponentState() & csDesigning));
    view_->BackColor = clBtnFace;
    items_->RegisterListener(TMbItemChangedProc(this, &TMbCustomToolbar::RootChanged));
    SetColor(clBtnFace);
    // Starting size of 23 by 22, set through the base class so this class's own sizing logic is
    // not involved.
    TMbCustomDockableWindow::SetBounds(GetLeft(), GetTop(), 23, 22);
}

TMbCustomToolbar::~TMbCustomToolbar()
{
    // From here on the hosted controls' removals are no news: the items
    // that would hear of them go with the toolbar.
    Destroying();
    MbHookUnregister(this, &MenuBarMessageHook);
    UninstallAppHook();
    MbDetachAccObject(view_.get());
    items_->UnregisterListener(TMbItemChangedProc(this, &TMbCustomToolbar::RootChanged));
    // The view is freed before the items it shows, and the chevron before the root item it links
    // to.
    view_.reset();
    delete chevronItem_;
    chevronItem_ = nullptr;
    delete items_;
    items_ = nullptr;
}

void TMbCustomToolbar::RootChanged(TMbCustomItem* Sender, TMbItemChange Change, int Index, TMbCustomItem* Item)
{
    (void)Sender, (void)Index, (void)Item;
    // Changes that arrive before the view exists in the constructor are ignored.
    if (!view_) return;
    if (Change == icInvalidate) {
        Invalidate();
        return;
    }
    // Any change other than a plain invalidate may move entries, so the layout is marked invalid
    // before Rearrange computes it again.
    layoutValid_ = false;
    // A newly inserted control item brings its control into the toolbar as a child.
    if (Change == icInserted)
        if (auto* ci = dynamic_cast<TMbControlItem*>(Item))
            if (ci->GetControl() && ci->GetControl()->GetParent() != this) ci->GetControl()->SetParent(this);
    Rearrange();
    Invalidate();
}

TMbControlItem* TMbCustomToolbar::AddControlItem(int Index, TControl* Control)
{
    // The item is owned by the toolbar's owner, not by the toolbar.
    auto* item = new TMbControlItem(GetOwner());
    item->SetControl(Control);
    // Inserted first: the control then joins the toolbar (RootChanged) as
    // an already hosted control.
    items_->Insert(Index, item);
    if (Control->GetParent() != this) Control->SetParent(this);
    return item;
}

void TMbCustomToolbar::ControlInserted(TControl* Control)
{
    // During loading the items already come from the stream (Loaded adopts the rest); while
    // destroying or updating, no items are added.
    if (GetComponentState() & (csLoading | csDestroying | csUpdating)) return;
    // Controls that are not direct children, or that already have an item, are left alone, so the
    // reparenting done by AddControlItem does not add a second item.
    if (Control->GetParent() != this || FindControlItem(Control)) return;
    AddControlItem(items_->GetCount(), Control);
}

void TMbCustomToolbar::ControlRemoved(TControl* Control)
{
    if (GetComponentState() & csDestroying) return;
    // Control may be half destroyed: only compared.
    std::vector<TMbControlItem*> hosts;
    // All items hosting the control are collected before any is deleted, so the scan over items_
    // never runs while items are being freed.
    for (int i = 0; i < items_->GetCount(); ++i)
        if (auto* ci = dynamic_cast<TMbControlItem*>(items_->GetItem(i)))
            if (ci->GetControl() == Control) hosts.push_back(ci);
    for (TMbControlItem* ci : hosts) {
        // KeepControl is set on every host, including those left for their owner to delete.
        ci->KeepControl = true;
        // An item its owner is deleting goes with the owner.
        if (!(ci->GetComponentState() & csDestroying)) delete ci;
    }
}

void TMbCustomToolbar::GetTabOrderList(std::vector<TWinControl*>& List) const
{
    // Only the entries the base class appends are filtered; those already in List stay.
    const std::size_t first = List.size();
    TMbCustomDockableWindow::GetTabOrderList(List);
    std::vector<TWinControl*> hosted;
    for (int i = 0; i < items_->GetCount(); ++i)
        if (auto* ci = dynamic_cast<TMbControlItem*>(items_->GetItem(i)))
            if (auto* w = dynamic_cast<TWinControl*>(ci->GetControl())) hosted.push_back(w);
    auto isHosted = [&](TWinControl* c) {
        for (TWinControl* h : hosted)
            if (h->ContainsControl(c)) return true;
        return false;
    };
    // Hosted windowed controls, and anything inside them, are removed from this toolbar's part of
    // the tab order list.
    List.erase(std::remove_if(List.begin() + static_cast<std::ptrdiff_t>(first), List.end(), isHosted), List.end());
}

void TMbCustomToolbar::InitiateAction()
{
    TMbCustomDockableWindow::InitiateAction();
    // Entries linked to actions refresh their state only when UpdateActions is set.
    if (UpdateActions) view_->RefreshEntryActions();
}

void TMbCustomToolbar::Loaded()
{
    // Child controls are adopted as items before the base Loaded runs.
    AdoptChildControls();
    TMbCustomDockableWindow::Loaded();
}

TMbControlItem* TMbCustomToolbar::FindControlItem(TControl* Control)
{
    for (int i = 0; i < items_->GetCount(); ++i)
        if (auto* ci = dynamic_cast<TMbControlItem*>(items_->GetItem(i)))
            if (ci->GetControl() == Control) return ci;
    return nullptr;
}

void TMbCustomToolbar::AdoptChildControls()
{
    for (int i = 0; i < items_->GetCount(); ++i)
        if (auto* ci = dynamic_cast<TMbControlItem*>(items_->GetItem(i)))
            if (ci->GetControl() && ci->GetControl()->GetParent() != this) ci->GetControl()->SetParent(this);
    // Children without an item are collected first, then appended as items at the end of the list
    // in child order.
    std::vector<TControl*> orphans;
    for (int i = 0; i < GetControlCount(); ++i)
        if (!FindControlItem(GetControl(i))) orphans.push_back(GetControl(i));
    for (TControl* c : orphans) AddControlItem(items_->GetCount(), c);
}

std::wstring TMbCustomToolbar::GetChevronHint() const { return chevronItem_->Hint; }

void TMbCustomToolbar::SetChevronHint(const std::wstring& Value)
{
    chevronItem_->Hint = Value;
    chevronItem_->SetCaption(ChevronCaptionOf(Value));
}

// The hint is stored only when it differs from the default, so an unchanged toolbar keeps no hint
// in the stream.
bool TMbCustomToolbar::ChevronHintStored() const { return chevronItem_->Hint != kChevronHint; }

void TMbCustomToolbar::SetMenuBar(bool Value)
{
    if (Value == menuBar_) return;
    menuBar_ = Value;
    if (Value) {
        // csMenuEvents is what lets TAppKeyHook::Search offer system commands to this toolbar;
        // menu bars also hide accelerators until shown.
        ControlStyle |= csMenuEvents;
        view_->ViewStyle |= vsMenuBar | vsHideAccels;
    } else {
        ControlStyle &= ~csMenuEvents;
        view_->ViewStyle &= static_cast<uint8_t>(~(vsMenuBar | vsHideAccels));
    }
    // Read from a form, the dependent properties come with it.
    if (!(GetComponentState() & csLoading)) {
        // A menu bar fills its row, wraps instead of showing a chevron, has no close button and
        // processes shortcuts; turning it off reverses each of these.
        SetFullSize(Value);
        SetShrinkMode(Value ? tbsmWrap : tbsmChevron);
        SetCloseButton(!Value);
        SetProcessShortCuts(Value);
    }
    // The message hook that moves MDI Alt keys to the main form lives only as long as the menu-bar
    // mode.
    if (!Value) MbHookUnregister(this, &MenuBarMessageHook);
    else MbHookRegister(this, &MenuBarMessageHook, hcGetMessage);
    UpdateAppHook();
    Invalidate();
}

void TMbCustomToolbar::SetProcessShortCuts(bool Value)
{
    if (Value == processShortCuts_) return;
    processShortCuts_ = Value;
    UpdateAppHook();
}

void TMbCustomToolbar::SetShrinkMode(TMbShrinkMode Value)
{
    if (Value == shrinkMode_) return;
    shrinkMode_ = Value;
    layoutValid_ = false;
    // A docked toolbar's dock lays out its rows again, since the shrink mode changes how much room
    // it asks for; a floating one is not rearranged here.
    if (IsDocked && GetCurrentDock()) GetCurrentDock()->LayoutRows();
    else if (!GetIsFloating()) Rearrange();
}

void TMbCustomToolbar::SetFloatingWidth(int Value)
{
    if (Value == floatingWidth_) return;
    floatingWidth_ = Value;
    // The floating width only shapes a floating layout, so a docked toolbar just keeps the new
    // value.
    if (GetIsFloating()) {
        UpdateViewLimits();
        layoutValid_ = false;
        Rearrange();
    }
}

void TMbCustomToolbar::SetSystemFont(bool Value)
{
    if (Value == systemFont_) return;
    systemFont_ = Value;
    layoutValid_ = false;
    Rearrange();
}

void TMbCustomToolbar::SetChevronMoveItems(bool Value)
{
    if (Value == chevronMoveItems_) return;
    chevronMoveItems_ = Value;
    // Rebuilds the viewers (the priority order starts as list order); the
    // chevron's viewer is made again with them.
    view_->SetUsesPriority(Value && !(GetComponentState() & csDesigning));
    layoutValid_ = false;
    Rearrange();
    Invalidate();
}

void TMbCustomToolbar::SetChevronPriorityForNewItems(TMbChevronPriorityForNewItems Value)
{
    chevronPriorityForNewItems_ = Value;
    // With tbcpHighest, new items are placed first in the priority order and so are the last to
    // move into the chevron.
    view_->NewFirstInPriority = Value == tbcpHighest;
}

void TMbCustomToolbar::FontChanged(TObject* Sender)
{
    TMbCustomDockableWindow::FontChanged(Sender);
    // With the system font the view does not use Font, so its change needs no new layout.
    if (!systemFont_) {
        layoutValid_ = false;
        Rearrange();
    }
}

void TMbCustomToolbar::ChangeScale(int M, int D)
{
    TMbCustomDockableWindow::ChangeScale(M, D);
    layoutValid_ = false;
    Rearrange();
}

void TMbCustomToolbar::CreateHandleDone()
{
    TMbCustomDockableWindow::CreateHandleDone();
    // The view draws and tracks through the toolbar's window, so it gets the handle each time one
    // is created.
    view_->Wnd = GetHandle();
}

TMbLayoutAxis TMbCustomToolbar::AxisOf(bool Floating, TMbDock* Dock) const
{
    // Dock type 1 gives a floating layout and 3 a vertical one; every other type lays out
    // horizontally.
    switch (MbDockTypeOf(Dock, Floating)) {
    case 1: return laFloating;
    case 3: return laVertical;
    default: return laHorizontal;
    }
}

int TMbCustomToolbar::WrapOffsetFor(TMbDock* Dock)
{
    // Without a dock the floating width is the wrap point, in any shrink mode; on a dock only wrap
    // mode wraps, at the dock's inner length less this window's non-client size.
    if (!Dock) return floatingWidth_;
    if (shrinkMode_ != tbsmWrap) return 0;
    int ncW = 0, ncH = 0;
    NonClientSize(ncW, ncH);
    if (Dock->IsVertical()) return Dock->GetHeight() - Dock->FrameHeight - ncH;
    return Dock->GetWidth() - Dock->FrameWidth - ncW;
}

int TMbCustomToolbar::ChevronOffsetFor(TMbDock* Dock, TMbLayoutAxis Axis)
{
    // The chevron appears only in chevron mode and only for the dock the toolbar is on now;
    // AllottedLength is the length its row gave it.
    if (shrinkMode_ != tbsmChevron || !IsDocked || Dock != GetCurrentDock()) return 0;
    int ncW = 0, ncH = 0;
    NonClientSize(ncW, ncH);
    // The non-client size along the axis is subtracted and the result clamped at zero; for example
    // an allotted length of 200 with 4 pixels of frame puts the chevron at 196.
    return std::max(0, AllottedLength - (Axis == laVertical ? ncH : ncW));
}

void TMbCustomToolbar::UpdateViewLimits()
{
    TMbDock* dock = GetCurrentDock();
    view_->Axis = AxisOf(GetIsFloating(), IsDocked ? dock : nullptr);
    view_->ChevronWidth = kChevronWidth;
    // Docked and floating toolbars take their limits from the dock or the floating width.
    if (IsDocked || GetIsFloating()) {
        view_->ChevronAt = ChevronOffsetFor(IsDocked ? dock : nullptr, view_->Axis);
        view_->WrapAt = WrapOffsetFor(IsDocked ? dock : nullptr);
    } else {
        view_->ChevronAt = view_->WrapAt = 0;
        // A free-standing toolbar that sizes itself never shrinks, unless
        // its anchors hold its width.
        const bool heldWidth = (GetAnchors() & (akLeft | akRight)) == (akLeft | akRight);
        // A free-standing toolbar that is not auto-sized, or whose left and right anchors fix its
        // width, uses its client width as the chevron or wrap point, depending on its shrink mode.
        if (!GetAutoResize() || heldWidth) {
            int ncW = 0, ncH = 0;
            NonClientSize(ncW, ncH);
            if (shrinkMode_ == tbsmChevron) view_->ChevronAt = GetWidth() - ncW;
            if (shrinkMode_ == tbsmWrap) view_->WrapAt = GetWidth() - ncW;
        }
    }
}

SIZE TMbCustomToolbar::RecalcViewLayout()
{
    for (int i = 0; i < items_->GetCount(); ++i)
        if (auto* ci = dynamic_cast<TMbControlItem*>(items_->GetItem(i)))
            if (ci->GetControl() && ci->GetControl()->GetParent() != this) ci->GetControl()->SetParent(this);
    // AllottedLength is cleared here; ValidateLayout saves and restores it around this call.
    AllottedLength = 0;
    SIZE minimum{0, 0};
    if (IsDocked && GetCurrentDock()) {
        // On a dock, the toolbar is at least as thick as the rest of its row, so every toolbar on
        // a row comes out the same thickness.
        const int thickness = GetCurrentDock()->RowExtentExcept(CurrentRow, this);
        if (GetCurrentDock()->IsVertical()) minimum.cx = thickness;
        else minimum.cy = thickness;
    }
    // A full-size toolbar stretches along its axis to the wrap point.
    if (GetFullSize()) {
        if (view_->Axis == laHorizontal) minimum.cx = std::max<LONG>(minimum.cx, view_->WrapAt);
        if (view_->Axis == laVertical) minimum.cy = std::max<LONG>(minimum.cy, view_->WrapAt);
    }
    // AlignLock stays raised for the whole layout, including when Layout throws, so Resize does
    // not start another layout while this one moves things.
    ++AlignLock;
    POINT total{}, base{};
    try {
        view_->Layout(true, view_->Axis, LineCount, total, base, view_->ChevronWidth, view_->ChevronAt, view_->WrapAt);
    } catch (...) {
        --AlignLock;
        throw;
    }
    --AlignLock;
    // The base size, without the row and full-size minimum, becomes the view's natural size and
    // the size QueryBaseSize reports.
    view_->NaturalSize = base;
    ViewSize = SIZE{base.x, base.y};
    layoutValid_ = true;
    Invalidate();
    // The size returned for arranging is the larger of the laid-out total and the minimum in each
    // direction.
    return SIZE{std::max<LONG>(total.x, minimum.cx), std::max<LONG>(total.y, minimum.cy)};
}

void TMbCustomToolbar::ShowHintChanged()
{
    TMbCustomDockableWindow::ShowHintChanged();
    if (!view_) return;
    // The view's hint style follows the toolbar's ShowHint.
    view_->ViewStyle = static_cast<uint8_t>(GetShowHint() ? (view_->ViewStyle | vsMenuHints)
                                                          : (view_->ViewStyle & ~vsMenuHints));
}

void TMbCustomToolbar::ColorChanged()
{
    if (view_) view_->BackColor = GetColor();
    TMbCustomDockableWindow::ColorChanged();
}

void TMbCustomToolbar::ValidateLayout()
{
    if (layoutValid_) return;
    // The current allotted length is kept across the rebuild so the dock's value is not lost to
    // RecalcViewLayout's reset.
    const int allotted = AllottedLength;
    UpdateViewLimits();
    RecalcViewLayout();
    AllottedLength = allotted;
}

SIZE TMbCustomToolbar::CalcArrangedSize(bool EntriesMayMove, int PresentDockType, bool TargetFloating,
                                        TMbDock* TargetDock)
{
    (void)PresentDockType;
    // When entries may move, the real limits are computed and the view's layout is changed;
    // otherwise Layout is asked with the target dock's axis and offsets instead of the current
    // ones.
    if (EntriesMayMove) {
        UpdateViewLimits();
        return RecalcViewLayout();
    }
    const TMbLayoutAxis axis = AxisOf(TargetFloating, TargetDock);
    POINT total{}, base{};
    view_->Layout(false, axis, LineCount, total, base, kChevronWidth, ChevronOffsetFor(TargetDock, axis),
                  WrapOffsetFor(TargetFloating ? nullptr : TargetDock));
    return SIZE{total.x, total.y};
}

SIZE TMbCustomToolbar::QueryBaseSize()
{
    ValidateLayout();
    return ViewSize;
}

void TMbCustomToolbar::QueryMinShrinkSize(int& Size)
{
    ValidateLayout();
    const bool vertical = GetCurrentDock() && GetCurrentDock()->IsVertical();
    // The first placed entry in priority order (or list order when there is none), skipping
    // separators and the chevron, is the one that stays last when the toolbar shrinks.
    const std::vector<TMbItemViewer*>& order = view_->PriorityOrder.empty() ? view_->ViewerList : view_->PriorityOrder;
    for (TMbItemViewer* v : order) {
        if (!v->Placed || (v->EntryItem->GetKinds() & ikSeparator) || v->EntryItem == chevronItem_) continue;
        int ncW = 0, ncH = 0;
        NonClientSize(ncW, ncH);
        const RECT& r = v->EntryRect;
        // The minimum is that entry's length along the dock's axis plus the frame and the chevron;
        // when no entry qualifies, Size is left unchanged.
        Size = (vertical ? r.bottom - r.top + ncH : r.right - r.left + ncW) + kChevronWidth;
        return;
    }
}

bool TMbCustomToolbar::PointOnContent(POINT Client)
{
    if (TMbCustomDockableWindow::PointOnContent(Client)) return true;
    TMbItemViewer* v = view_->ViewerAt(Client);
    // A point is content when the base class says so or when it is over an entry that takes
    // clicks, which includes the chevron.
    return v && !(v->EntryItem->GetKinds() & ikNoClick);
}

void TMbCustomToolbar::Resize()
{
    TMbCustomDockableWindow::Resize();
    const bool heldWidth = (GetAnchors() & (akLeft | akRight)) == (akLeft | akRight);
    // Only a free-standing toolbar that keeps its width follows its own resizes, and not while a
    // layout of its own is running.
    if (AlignLock == 0 && (!GetAutoResize() || heldWidth) && !IsDocked && !GetIsFloating()) {
        layoutValid_ = false;
        Rearrange();
    }
}

// Lists the floating sizes from widest to narrowest, one per line count, by trying narrower
// floating widths.
void TMbCustomToolbar::ListFloatingSizes(std::vector<SIZE>& List)
{
    const int saved = floatingWidth_;
    // floatingWidth_ is restored on every exit, including an exception from a layout.
    struct TRestore {
        int& Field;
        int Value;
        ~TRestore() { Field = Value; }
    } restore{floatingWidth_, saved};
    auto floatingSize = [&] { return CalcArrangedSize(false, 1, true, nullptr); };
    // A floating width of zero gives the natural, unwrapped size, which is the first entry.
    floatingWidth_ = 0;
    List.push_back(floatingSize());
    int previousLines = 1;
    // Widths are tried from one less than the natural width down to 8.
    for (int w = static_cast<int>(List.back().cx) - 1; w >= 8;) {
        floatingWidth_ = w;
        const SIZE s = floatingSize();
        // A layout wider than the width asked for cannot shrink further, which ends the list.
        if (s.cx > w) break;
        // A narrower result jumps straight to that width. Example: natural width 100 on one line;
        // trying 99 gives 80 on two lines, so 80 is tried next, fits exactly and is added as the
        // two-line size.
        if (s.cx < w) {
            w = s.cx;
            continue;
        }
        // Widths that give the same line count replace the last entry, so each line count keeps
        // its narrowest width.
        if (LineCount == previousLines) List.back() = s;
        else List.push_back(s);
        previousLines = LineCount;
        --w;
    }
}

// Prepares the sizing session that SizingMove snaps to the sizes from ListFloatingSizes.
void TMbCustomToolbar::SizingBegin(int Edge)
{
    TMbCustomDockableWindow::SizingBegin(Edge);
    TMbFloatingWindowParent* tw = GetToolWindow();
    if (!tw) return;
    auto state = std::make_unique<TToolbarSizeData>();
    state->Edge = static_cast<uint8_t>(Edge);
    state->StartWidth = tw->GetWidth();
    state->StartHeight = tw->GetHeight();
    POINT origin{0, 0};
    if (HandleAllocated()) ::ClientToScreen(GetHandle(), &origin);
    state->FrameOffsetX = origin.x - tw->GetLeft();
    state->PendingWidth = floatingWidth_;
    std::vector<SIZE> sizes;
    ListFloatingSizes(sizes);
    // The sizes are converted to whole tool-window sizes by adding the window's frame around the
    // toolbar.
    const int extraW = tw->GetWidth() - GetWidth(), extraH = tw->GetHeight() - GetHeight();
    for (SIZE& s : sizes) {
        s.cx += extraW;
        s.cy += extraH;
    }
    // Edges 2 and 5 sort by height, the others by width, in descending order.
    const bool byHeight = Edge == 2 || Edge == 5;
    std::stable_sort(sizes.begin(), sizes.end(),
                     [&](const SIZE& a, const SIZE& b) { return byHeight ? a.cy > b.cy : a.cx > b.cx; });
    state->SizeList = sizes;
    // Finds the current window size in the list; the gaps to its neighbours, capped at 12, become
    // the snap distances that keep small drags at the current size.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i].cx != state->StartWidth || sizes[i].cy != state->StartHeight) continue;
        auto length = [&](const SIZE& s) { return Edge > 1 ? s.cy : s.cx; };
        if (i > 0) state->SnapAbove = std::min<int>(12, std::abs(length(sizes[i - 1]) - length(sizes[i])));
        if (i + 1 < sizes.size()) state->SnapBelow = std::min<int>(12, std::abs(length(sizes[i + 1]) - length(sizes[i])));
        break;
    }
    ResizeState = std::move(state);
}

void TMbCustomToolbar::SizingMove(RECT& R, const RECT& Start)
{
    TMbCustomDockableWindow::SizingMove(R, Start);
    TToolbarSizeData* s = ResizeState.get();
    if (!s || s->SizeList.empty()) return;
    const bool byHeight = s->Edge > 1;
    const int startLen = byHeight ? Start.bottom - Start.top : Start.right - Start.left;
    int L = byHeight ? R.bottom - R.top : R.right - R.left;
    const bool shrinking = L < startLen;
    // Snapping to the start length applies until a different size has been chosen, and again once
    // the drag changes between growing and shrinking.
    if (!(s->SnapLatched && shrinking == s->Shrinking)) {
        s->SnapLatched = false;
        s->Shrinking = shrinking;
        // Example: with SnapBelow 12 and SnapAbove 8 and a start length of 100, any length from 89
        // to 107 stays at 100.
        if (startLen - s->SnapBelow < L && L < startLen + s->SnapAbove) L = startLen;
    }
    // The rectangle is rebuilt from the start rectangle with a size taken from the list, so only
    // listed sizes are ever shown.
    R = Start;
    const bool growing = L > startLen;
    auto length = [&](const SIZE& z) { return static_cast<int>(byHeight ? z.cy : z.cx); };
    const std::vector<SIZE>& list = s->SizeList;
    std::size_t chosen;
    // Growing takes, from the end of the list, the first size at least L long; otherwise the first
    // from the start that is at most L long, or the last if none is. With lengths 100, 80, 60 in
    // list order, growing to 85 picks 100 and shrinking to 70 picks 60.
    if (growing) {
        chosen = 0;
        for (std::size_t i = list.size(); i-- > 0;)
            if (length(list[i]) >= L) {
                chosen = i;
                break;
            }
    } else {
        chosen = list.size() - 1;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (length(list[i]) <= L) {
                chosen = i;
                break;
            }
    }
    const SIZE e = list[chosen];
    // The widest choice is the last entry for edges 2 and 5 and the first otherwise; it stores a
    // floating width of zero, the natural layout.
    const bool widest = (s->Edge == 2 || s->Edge == 5) ? chosen == list.size() - 1 : chosen == 0;
    // Other choices store the window width less twice the client's offset from the window's left
    // edge, which SizingCommit applies as the floating width.
    s->PendingWidth = widest ? 0 : static_cast<int>(e.cx) - 2 * s->FrameOffsetX;
    if (byHeight) {
        // The edge being dragged moves; the opposite edge stays where it was at the start.
        if (s->Edge == 5) R.bottom = R.top + e.cy;
        else R.top = R.bottom - e.cy;
        R.right = R.left + e.cx;
    } else {
        if (s->Edge == 1) R.right = R.left + e.cx;
        else R.left = R.right - e.cx;
        R.bottom = R.top + e.cy;
    }
    // Once the rectangle differs from the start, snapping is latched off for this direction of
    // drag.
    s->SnapLatched = !::EqualRect(&R, &Start);
}

void TMbCustomToolbar::SizingCommit()
{
    TMbCustomDockableWindow::SizingCommit();
    // The chosen floating width is applied only on commit; SizingFinish then drops the session
    // state.
    if (ResizeState) SetFloatingWidth(ResizeState->PendingWidth);
}

void TMbCustomToolbar::SizingFinish()
{
    TMbCustomDockableWindow::SizingFinish();
    ResizeState.reset();
}

// --------------------------------------------------------------- keyboard

TMbCustomItem* TMbCustomToolbar::EnterModalLoop(uint8_t Options)
{
    // A loop already running on this view, or a toolbar without a window, gives no second loop and
    // no clicked item.
    if ((view_->RunFlags & rfInLoop) || !HandleAllocated()) return nullptr;
    ValidateLayout();
    // The loop can free the toolbar, so the alive token is checked before touching it afterwards.
    auto alive = AliveToken();
    TMbCustomItem* clicked = view_->EnterModalLoop(Options);
    if (*alive) Invalidate();
    return clicked;
}

bool TMbCustomToolbar::OpenByKey(wchar_t Key, bool FromDialogChar)
{
    (void)FromDialogChar;
    if (view_->RunFlags & rfInLoop) return false;
    ValidateLayout();
    view_->ShowAccelerators(true);
    TMbItemViewer* found = nullptr;
    bool ran = false;
    // With a key, an enabled entry that has it as accelerator opens; it is carried out only when
    // unique, and an ambiguous key opens only on a menu bar. Without a key the first selectable
    // entry opens.
    if (Key) {
        bool unique = false;
        found = view_->FindAccelEntry(nullptr, Key, unique, false);
        if (found && found->EntryItem->GetEnabled() && (unique || menuBar_)) {
            view_->SelectViewer(found);
            EnterModalLoop(unique ? mlExecuteSelection : 0);
            ran = true;
        }
    } else {
        found = view_->FirstSelectableEntry();
        if (found) {
            view_->SelectViewer(found);
            EnterModalLoop(0);
            ran = true;
        }
    }
    // Accelerators are hidden again only when an entry was found; when the key matched nothing
    // they stay shown.
    if (found) view_->ShowAccelerators(false);
    return ran;
}

bool TMbCustomToolbar::HandleShortCut(MSG& Msg)
{
    bool handled = false;
    // The OnShortCut handler gets the first chance; only when it leaves the key unhandled do the
    // items look for a shortcut.
    OnShortCut(Msg, handled);
    return handled || items_->ExecuteShortCut(Msg);
}

void TMbCustomToolbar::UpdateAppHook()
{
    if (!menuBar_ && !processShortCuts_) UninstallAppHook();
    else InstallAppHook();
}

void TMbCustomToolbar::InstallAppHook()
{
    if (AppHooked || !Application) return;
    // The first toolbar to install adds the one shared hook to the main window; later ones only
    // raise the count.
    if (gAppHookCount == 0) Application->HookMainWindow(TApplication::TWindowHook(&gAppKeyHook, &TAppKeyHook::Hook));
    ++gAppHookCount;
    // The shared list is created on first use and deleted once it is empty, which MbHookedToolbars
    // and MbProcessFormShortCuts allow for.
    if (!gHookedToolbars) gHookedToolbars = new std::vector<TMbCustomToolbar*>();
    gHookedToolbars->push_back(this);
    AppHooked = true;
}

void TMbCustomToolbar::UninstallAppHook()
{
    if (!AppHooked) return;
    AppHooked = false;
    if (gHookedToolbars) {
        gHookedToolbars->erase(std::remove(gHookedToolbars->begin(), gHookedToolbars->end(), this),
                               gHookedToolbars->end());
        if (gHookedToolbars->empty()) {
            delete gHookedToolbars;
            gHookedToolbars = nullptr;
        }
    }
    // The hook is removed from the main window only by the last toolbar that installed it.
    if (--gAppHookCount == 0 && Application)
        Application->UnhookMainWindow(TApplication::TWindowHook(&gAppKeyHook, &TAppKeyHook::Hook));
}

// ------------------------------------------------------------ painting, mouse

void TMbCustomToolbar::Paint()
{
    TCanvas* canvas = GetCanvas();
    const RECT r = GetClientRect();
    // Over the dock's picture the erase painted the background already.
    if (!ShowsDockBackground()) {
        canvas->GetBrush()->SetColor(GetColor());
        canvas->GetBrush()->SetStyle(bsSolid);
        canvas->FillRect(r);
    }
    // The layout is brought up to date before the view draws, since any change since the last
    // paint may have invalidated it.
    ValidateLayout();
    view_->DrawAll(canvas);
}

void TMbCustomToolbar::MouseMove(TShiftState Shift, int X, int Y)
{
    // Outside a menu loop, hovering selects the entry under the pointer; inside one the loop does
    // the tracking.
    if (!(view_->RunFlags & rfInLoop)) {
        view_->TrackPointer(ClientToScreen(POINT{X, Y}), true);
        TMbItemViewer* v = view_->SelectedViewer;
        // The toolbar's hint follows the hovered entry, unless that entry keeps its long hint for
        // menus only.
        Hint = v && !(v->EntryItem->GetEffectiveOptions() & tboLongHintInMenuOnly) ? v->EntryItem->Hint : L"";
    }
    TMbCustomDockableWindow::MouseMove(Shift, X, Y);
}

void TMbCustomToolbar::DropPointerSelection()
{
    // Without a position the view lets the pointer go: outside a menu loop
    // the entry it picked goes with it; in the loop the selection stays (the
    // loop owns it) and only the pointer's presence is cleared.
    if (::GetCapture() != GetHandle())
        view_->TrackPointer(POINT{static_cast<LONG>(0x80000000), 0}, false);
}

void TMbCustomToolbar::MouseLeave()
{
    // While a press's menu loop runs, leaving the window keeps the selection the loop works on.
    if (!MouseDownActive) DropPointerSelection();
    TMbCustomDockableWindow::MouseLeave();
}

bool TMbCustomToolbar::ContextPopup(LPARAM ScreenPos)
{
    // A context menu drops the hover selection before it is shown.
    DropPointerSelection();
    return TMbCustomDockableWindow::ContextPopup(ScreenPos);
}

void TMbCustomToolbar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    TWinControl* parent = GetParent();
    auto alive = AliveToken();
    TMbCustomDockableWindow::MouseDown(Button, Shift, X, Y);
    // The base handler can free the toolbar or move it to another parent; then, as for any button
    // other than the left one, nothing more happens.
    if (!*alive || GetParent() != parent || Button != mbLeft) return;
    ValidateLayout();
    TMbItemViewer* v = view_->ViewerAt(POINT{X, Y});
    if (!v) return;
    view_->SelectViewer(v);
    if (v->EntryItem->GetKinds() & ikNoClick) return;
    // MouseDownActive stays set during the loop so MouseLeave keeps the selection; it is cleared
    // afterwards only if the toolbar still exists.
    MouseDownActive = true;
    // The loop hands the press to the entry at the pointer's place.
    LastPointerPos = ClientToScreen(POINT{X, Y});
    EnterModalLoop(mlStartedByMouseDown);
    if (*alive) MouseDownActive = false;
}

void TMbCustomToolbar::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    case CM_DIALOGKEY:
        // Pressing Alt on a menu bar that can take focus shows its accelerators.
        if (Message.WParam == VK_MENU && menuBar_ && CanFocus()) view_->ShowAccelerators(true);
        break;
    case CM_DIALOGCHAR:
        // Toolbars that are not menu bars open on a plain accelerator character; a key that opens
        // one is marked handled.
        if (!menuBar_ && CanFocus() && Message.WParam && OpenByKey(static_cast<wchar_t>(Message.WParam), true)) {
            Message.Result = 1;
            return;
        }
        break;
    case WM_SYSCOMMAND:
        // On menu bars Alt+key arrives as SC_KEYMENU with the character in LParam; Alt+Space is
        // left for the window's system menu, and nothing opens while another window holds the
        // capture.
        if (menuBar_ && CanFocus() && (Message.WParam & 0xFFF0) == SC_KEYMENU && Message.LParam != VK_SPACE &&
            !::GetCapture()) {
            const auto key = static_cast<wchar_t>(Message.LParam);
            if (!OpenByKey(key, false)) {
                // An unmatched '-' returns 0 without reaching the base handler; any other
                // unmatched key beeps and is still reported handled.
                if (key == L'-') {
                    Message.Result = 0;
                    return;
                }
                ::MessageBeep(0);
            }
            Message.Result = 1;
            return;
        }
        break;
    case WM_SETCURSOR:
        // Over an entry that supplies its own cursor, that cursor is shown; otherwise the base
        // class sets the cursor, and at design time the base class always handles it.
        if (reinterpret_cast<HWND>(Message.WParam) == GetHandle() && LOWORD(Message.LParam) == HTCLIENT &&
            !(GetComponentState() & csDesigning)) {
            POINT p{};
            ::GetCursorPos(&p);
            if (TMbItemViewer* v = view_->ViewerAt(ScreenToClient(p))) {
                HCURSOR cursor = nullptr;
                const POINT at = v->ScreenToViewer(p);
                v->CursorAt(at.x, at.y, cursor);
                if (cursor) {
                    ::SetCursor(cursor);
                    Message.Result = 1;
                    return;
                }
            }
        }
        break;
    case WM_NCMOUSEMOVE:
        // Pointer moves over the frame clear the hint and the hover selection, as leaving the
        // client area does.
        Hint.clear();
        DropPointerSelection();
        break;
    case CM_CONTROLCHANGE:
        // A nonzero LParam marks an insertion, which may add a control item; CM_CONTROLLISTCHANGE
        // with a zero LParam marks a removal.
        if (Message.LParam) ControlInserted(reinterpret_cast<TControl*>(Message.WParam));
        break;
    case CM_CONTROLLISTCHANGE:
        if (!Message.LParam) ControlRemoved(reinterpret_cast<TControl*>(Message.WParam));
        break;
    case WM_GETOBJECT:
        if (MbAnswerGetObject(view_.get(), Message.WParam, Message.LParam, Message.Result)) return;
        break;
    case classlib::CM_HINTSHOW:
        Message.Result = MbAnswerHintShow(view_.get(), *reinterpret_cast<classlib::THintInfo*>(Message.LParam));
        return;
    case classlib::CM_WININICHANGE:
        if (Message.WParam == SPI_SETNONCLIENTMETRICS) {
            MbUpdateMenuFont();
            layoutValid_ = false;
            Rearrange();
        }
        break;
    case WM_CANCELMODE:
        TMbCustomDockableWindow::WndProc(Message);
        // After the base handling, a running menu loop is cancelled so it ends when the system
        // cancels modes.
        if (view_->RunFlags & rfInLoop) view_->FinishCancel();
        return;
    default: break;
    }
    TMbCustomDockableWindow::WndProc(Message);
}

}  // namespace toolbar
