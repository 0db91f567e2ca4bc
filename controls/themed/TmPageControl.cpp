/*
 * Implements a page control on top of the themed tab control, where each TTmTabSheet is a child
 * page and the control's pages_ list is the source from which TabsChanged rebuilds the tab data,
 * one tab per tab-visible page in list order. Selecting a tab goes through DoChanging, which maps
 * the tab index to a page with PageForTabIndex and swaps pages in ChangeActivePage. SetActivePage
 * goes the other way and turns a page into a tab index. Every page property setter reports back
 * through TabsChanged, and each class reads the other's private pageControl_ and pages_ fields.
 * Docking creates a page per docked control, with newDockSheet_ and undockingPage_ routing the
 * class library's dock callbacks. Methods that run handlers check an AliveToken afterwards and
 * return when it no longer holds true.
 */
#include "controls/themed/TmPageControl.h"

#include <windowsx.h>

#include <algorithm>

#include "classlib/Docking.h"
#include "classlib/Forms.h"

namespace themed {

using namespace classlib;

// ============================================================= TTmTabSheet

TTmTabSheet::TTmTabSheet(TComponent* AOwner) : TCustomControl(AOwner)
{
    // takenColor_ starts as the inherited colour, so ColorChanged has a colour to fall back on
    // when a new one is refused.
    takenColor_ = GetColor();
    // ShowPage is used here because this class's SetVisible always throws, and a new page stays
    // hidden until its page control activates it.
    ShowPage(false);
    ControlStyle |= csAcceptsControls | csOpaque;
    SetAlign(alClient);
}

// The page unlinks itself so the list keeps no dangling pointer; RemovePage also clears the active
// and default page if they point here. The page control's destructor nulls pageControl_ first, so
// pages freed after it skip this call.
TTmTabSheet::~TTmTabSheet()
{
    if (pageControl_) pageControl_->RemovePage(this);
}

void TTmTabSheet::CreateParams(TCreateParams& Params)
{
    TCustomControl::CreateParams(Params);
    // Dropping the class styles that redraw the window on every horizontal or vertical resize;
    // Paint fills the whole client area itself.
    Params.WindowClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TTmTabSheet::ShowPage(bool Value)
{
    // The inherited setter is called directly, bypassing the throwing override, and only on a real
    // change.
    if (Value == GetVisible()) return;
    TCustomControl::SetVisible(Value);
}

void TTmTabSheet::Dispatch(TMessage& Message)
{
    if (Message.Msg != CM_SHOWINGCHANGED) {
        TCustomControl::Dispatch(Message);
        return;
    }
    // The token is taken before the inherited dispatch because that dispatch can run code that
    // frees this page, and then neither DoShow nor DoHide may run.
    auto alive = AliveToken();
    TCustomControl::Dispatch(Message);
    if (!*alive) return;
    // A handler's exception goes to the application's handler and no further.
    try {
        // Showing() is read after the inherited dispatch, so it gives the new state: shown fires
        // OnShow, otherwise OnHide.
        if (Showing())
            DoShow();
        else
            DoHide();
    } catch (...) {
        if (TWindowExceptionHook hook = GetWindowExceptionHook()) hook(this);
    }
}

// Throws for every Value; visibility only changes through the private ShowPage, called by the page
// control.
void TTmTabSheet::SetVisible(bool) { throw ETmTabControlError(L"You cannot change the Visible property of a page"); }

void TTmTabSheet::SetCaption(const std::wstring& Value)
{
    // An equal caption returns early so the tabs are not rebuilt; each setter below keeps the same
    // guard.
    if (Value == caption_) return;
    caption_ = Value;
    if (pageControl_) pageControl_->TabsChanged();
}

void TTmTabSheet::ColorChanged()
{
    auto alive = AliveToken();
    // On a control without coloured tabs, a page colour differing from the control's asks it to
    // switch coloured tabs on. If it is still off after that call, the page goes back to
    // takenColor_ and stops. Example: control white, page set to red, coloured tabs stay off, so
    // the page returns to its last taken colour and the tabs are not rebuilt.
    TTmPageControl* pc = pageControl_;
    if (pc && !pc->GetUseColoredTabs() && GetColor() != pc->GetColor()) {
        pc->SetUseColoredTabs(true);
        if (!*alive) return;
        // Still off: only the control's own colour may be taken.
        if (!pc->GetUseColoredTabs()) {
            TControl::SetColor(takenColor_);
            return;
        }
    }
    // Reached when the colour is accepted: it becomes the colour to fall back on, and the tabs are
    // rebuilt with it.
    takenColor_ = GetColor();
    TCustomControl::ColorChanged();
    // pageControl_ is read again after the alive check, since handlers run by the inherited call
    // may have moved the page.
    if (*alive && pageControl_) pageControl_->TabsChanged();
}

void TTmTabSheet::SetDisabledIndex(int Value)
{
    if (Value == disabledIndex_) return;
    disabledIndex_ = Value;
    if (pageControl_) pageControl_->TabsChanged();
}

void TTmTabSheet::SetImageIndex(int Value)
{
    if (Value == imageIndex_) return;
    imageIndex_ = Value;
    if (pageControl_) pageControl_->TabsChanged();
}

void TTmTabSheet::SetTabEnabled(bool Value)
{
    if (Value == tabEnabled_) return;
    tabEnabled_ = Value;
    if (pageControl_) pageControl_->TabsChanged();
}

void TTmTabSheet::SetTabVisible(bool Value)
{
    if (Value == tabVisible_) return;
    tabVisible_ = Value;
    if (pageControl_) pageControl_->TabsChanged();
}

void TTmTabSheet::SetPageControl(TTmPageControl* Value)
{
    // The page leaves its old control first, is then reparented, and joins the new control at the
    // end of its list; InsertPage sets pageControl_. With nullptr it is only removed and
    // unparented.
    if (Value == pageControl_) return;
    if (pageControl_) pageControl_->RemovePage(this);
    SetParent(Value);
    if (Value) Value->InsertPage(this);
}

int TTmTabSheet::GetPageIndex() const
{
    if (!pageControl_) return -1;
    const auto& pages = pageControl_->pages_;
    auto it = std::find(pages.begin(), pages.end(), this);
    return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

void TTmTabSheet::SetPageIndex(int Value)
{
    if (!pageControl_) return;
    const int last = pageControl_->GetPageCount() - 1;
    // Example: with 3 pages last is 2, and Value 3 raises "3 is an invalid PageIndex value.
    // PageIndex must be between 0 and 2". Without a page control every value is ignored.
    if (Value < 0 || Value > last)
        throw ETmTabControlError(std::to_wstring(Value) +
                                 L" is an invalid PageIndex value. PageIndex must be between 0 and " +
                                 std::to_wstring(last));
    const int old = GetPageIndex();
    auto& pages = pageControl_->pages_;
    // Erasing first and inserting at Value into the shorter list puts the page exactly at Value:
    // moving A of [A,B,C] to 2 gives [B,C], then [B,C,A].
    pages.erase(pages.begin() + old);
    pages.insert(pages.begin() + Value, this);
    // The tabs are rebuilt before the order-change handler runs, so it sees the new tab order.
    pageControl_->TabsChanged();
    pageControl_->DoTabOrderChange(old, Value);
}

int TTmTabSheet::GetTabIndex() const
{
    // Counts the tab-visible pages before this one: in [A shown, B hidden, C shown], C gets 1. A
    // hidden tab gives -1, and a page with no control gives 0.
    if (!tabVisible_) return -1;
    if (!pageControl_) return 0;
    int n = 0;
    for (TTmTabSheet* p : pageControl_->pages_) {
        if (p == this) return n;
        if (p->tabVisible_) ++n;
    }
    return -1;
}

void TTmTabSheet::AssignTo(TPersistent* Dest) const
{
    // Only a TTmTabData destination receives the tab fields; the colour comes from the virtual
    // GetColor_, so an override decides the tab colour.
    if (auto* t = dynamic_cast<TTmTabData*>(Dest)) {
        t->Caption = caption_;
        t->Color = GetColor_();
        t->Enabled = tabEnabled_;
        t->Visible = tabVisible_;
        t->Hint = Hint;
        t->ImageIndex = imageIndex_;
        t->DisabledIndex = disabledIndex_;
        return;
    }
    TCustomControl::AssignTo(Dest);
}

void TTmTabSheet::Paint()
{
    RECT r{0, 0, GetWidth(), GetHeight()};
    bool handled = false;
    // An OnPaintBackground handler can set handled to take over the painting; otherwise the page
    // is filled with its colour. EraseBackground returns 1, so this is the only fill.
    OnPaintBackground(this, GetCanvas(), r, handled);
    if (handled) return;
    GetCanvas()->GetBrush()->SetStyle(bsSolid);
    GetCanvas()->GetBrush()->SetColor(GetColor_());
    GetCanvas()->FillRect(r);
}

// ========================================================== TTmPageControl

TTmPageControl::TTmPageControl(TComponent* AOwner) : TTmCustomTabControl(AOwner)
{
    // With csAcceptsControls cleared the control itself takes no child controls; pages join it
    // through SetPageControl.
    ControlStyle &= ~csAcceptsControls;
    ControlStyle |= csOpaque;
    SetHeight(150);
}

TTmPageControl::~TTmPageControl()
{
    // Pages are not freed here, since their owners free them; nulling pageControl_ keeps their
    // destructors from calling RemovePage on this control.
    for (TTmTabSheet* p : pages_) p->pageControl_ = nullptr;
    pages_.clear();
}

void TTmPageControl::CreateParams(TCreateParams& Params)
{
    TTmCustomTabControl::CreateParams(Params);
    // WS_CLIPCHILDREN keeps the control's own painting off the area covered by its pages.
    Params.Style |= WS_CLIPCHILDREN;
}

TTmTabSheet* TTmPageControl::GetPage(int Index) const
{
    if (Index < 0 || Index >= GetPageCount()) throw EListError(L"List index out of bounds (" + std::to_wstring(Index) + L")");
    return pages_[static_cast<size_t>(Index)];
}

void TTmPageControl::InsertPage(TTmTabSheet* Page)
{
    // The window handle is forced when a parent is available and the component is neither loading
    // nor reading.
    if (!(GetComponentState() & (csLoading | csReading)) && (GetParent() || GetParentWindow())) HandleNeeded();
    pages_.push_back(Page);
    Page->pageControl_ = this;
    TabsChanged();
}

void TTmPageControl::RemovePage(TTmTabSheet* Page)
{
    // The page is deactivated while still listed, and the default is cleared too, so Loaded cannot
    // pick a removed page.
    if (Page == activePage_) SetActivePage(nullptr);
    pages_.erase(std::remove(pages_.begin(), pages_.end(), Page), pages_.end());
    TabsChanged();
    Page->pageControl_ = nullptr;
    if (Page == activePageDefault_) activePageDefault_ = nullptr;
}

void TTmPageControl::TabsChanged()
{
    // Rebuilds from scratch: one TTmTabData per tab-visible page is appended and filled through
    // AssignTo, so tab i is the i-th tab-visible page, as GetTabIndex counts.
    TabData()->Clear();
    for (TTmTabSheet* p : pages_) {
        if (!p->GetTabVisible()) continue;
        auto* t = new TTmTabData;
        TabData()->Add(t);
        p->AssignTo(t);
    }
    // After a rebuild the selection is realigned: the active page's tab index shifts when earlier
    // pages are hidden or moved. A hidden active page leaves no tab selected, but the page stays
    // active.
    if (activePage_) {
        if (activePage_->GetTabVisible()) {
            if (activePage_->GetTabIndex() != GetTabIndex()) SetTabIndex(activePage_->GetTabIndex());
        } else {
            SetTabIndex(-1);
        }
    }
    TTmCustomTabControl::TabsChanged();
}

TTmTabSheet* TTmPageControl::PageForTabIndex(int Index) const
{
    // A negative index means no tab and maps to no page; each GetTabIndex call rescans the list.
    if (Index < 0) return nullptr;
    for (TTmTabSheet* p : pages_)
        if (p->GetTabIndex() == Index) return p;
    return nullptr;
}

void TTmPageControl::DoChanging(int NewIndex, bool& AllowChange)
{
    // While loading_ is set the inherited handler is skipped, but the page switch still happens
    // whenever AllowChange stays true.
    if (!loading_) TTmCustomTabControl::DoChanging(NewIndex, AllowChange);
    if (AllowChange) ChangeActivePage(PageForTabIndex(NewIndex));
}

void TTmPageControl::DoChange()
{
    if (!loading_) TTmCustomTabControl::DoChange();
}

void TTmPageControl::DoPageChange()
{
    if (!loading_) TTmCustomTabControl::DoPageChange();
}

void TTmPageControl::ChangeActivePage(TTmTabSheet* Page)
{
    if (Page == activePage_) return;
    TCustomForm* form = GetParentForm(this);
    // If focus lies inside the outgoing page, it is first moved onto the page itself, so hiding
    // the page leaves no focused control inside it.
    if (form && activePage_ && form->GetActiveControl() &&
        activePage_->ContainsControl(form->GetActiveControl()) && form->GetActiveControl() != activePage_) {
        if (activePage_->CanFocus()) form->SetActiveControl(activePage_);
    }
    if (Page) {
        // The new page's window goes to the top of the z-order before it is shown, so it covers
        // the old page; SWP_NOACTIVATE keeps activation where it is.
        if (Page->HandleAllocated())
            ::SetWindowPos(Page->GetHandle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        Page->ShowPage(true);
        // Focus parked on the old page moves to the new page, or to the page control if the new
        // page cannot take it.
        if (form && activePage_ && form->GetActiveControl() == activePage_) {
            if (Page->CanFocus())
                form->SetActiveControl(Page);
            else if (CanFocus())
                form->SetActiveControl(this);
        }
    }
    if (TTmTabSheet* old = activePage_) {
        old->ShowPage(false);
        // With SaveResources set outside design time, the hidden page's window handle is
        // destroyed.
        if (saveResources_ && !(GetComponentState() & csDesigning)) old->DestroyHandle();
    }
    // activePage_ changes only after both pages are swapped, so show and hide handlers still see
    // the old active page.
    activePage_ = Page;
    // When focus landed on the new page itself, it passes on to the page's first tab-stop child.
    if (form && Page && form->GetActiveControl() == Page) Page->SelectNext(nullptr, true, true);
}

void TTmPageControl::SetActivePage(TTmTabSheet* Page)
{
    // A page belonging to another control is ignored without an error.
    if (Page && Page->pageControl_ != this) return;
    if (Page) Page->ShowPage(true);
    // While streaming only the pointer is stored; Loaded does the real activation later.
    if (GetComponentState() & (csLoading | csReading)) {
        activePage_ = Page;
        return;
    }
    const int i = Page ? Page->GetTabIndex() : -1;
    auto alive = AliveToken();
    // A page without a tab, or nullptr, cannot be reached through a tab index, so it is switched
    // directly and OnPageChange fires here; SetTabIndex(-1) then clears the tab selection. A page
    // with a visible tab is activated by SetTabIndex through DoChanging.
    if (i < 0) {
        ChangeActivePage(Page);
        if (!*alive) return;
        DoPageChange();
        if (!*alive) return;
    }
    SetTabIndex(i);
}

int TTmPageControl::GetActivePageIndex() const { return activePage_ ? activePage_->GetPageIndex() : -1; }

void TTmPageControl::SetActivePageIndex(int Index)
{
    // An out-of-range index, -1 included, raises no error and goes through SetTabIndex(-1).
    if (Index < 0 || Index > GetPageCount() - 1)
        SetTabIndex(-1);
    else
        SetActivePage(pages_[static_cast<size_t>(Index)]);
}

void TTmPageControl::SetActivePageDefault(TTmTabSheet* Value)
{
    // The free notification lets Notification clear the pointer when the default page is
    // destroyed; the old registration is dropped first.
    if (activePageDefault_) activePageDefault_->RemoveFreeNotification(this);
    activePageDefault_ = Value;
    if (Value) Value->FreeNotification(this);
}

void TTmPageControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TTmCustomTabControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == activePageDefault_) activePageDefault_ = nullptr;
}

TTmTabSheet* TTmPageControl::FindNextPage(TTmTabSheet* CurPage, bool GoForward, bool CheckTabVisible) const
{
    const int n = GetPageCount();
    if (n == 0) return nullptr;
    auto it = std::find(pages_.begin(), pages_.end(), CurPage);
    // A CurPage not in the list starts from an edge, so the first step lands on the first page
    // going forward or the last going back: with n = 4 forward, start is 3 and the first step
    // gives 0.
    int start = it == pages_.end() ? (GoForward ? n - 1 : 0) : static_cast<int>(it - pages_.begin());
    int i = start;
    // At most n steps visit every page once, CurPage itself last; nullptr comes back when no page
    // qualifies.
    for (int step = 0; step < n; ++step) {
        i = GoForward ? (i + 1) % n : (i - 1 + n) % n;
        TTmTabSheet* p = pages_[static_cast<size_t>(i)];
        if (!CheckTabVisible || p->GetTabVisible()) return p;
    }
    return nullptr;
}

void TTmPageControl::SelectNextPage(bool GoForward)
{
    if (TTmTabSheet* p = FindNextPage(activePage_, GoForward, true)) SetActivePage(p);
}

void TTmPageControl::CloseActiveTab()
{
    if (!activePage_) return;
    // The tab index is read before the delete; the page's destructor removes it through
    // RemovePage. Then the tab before it is selected: deleting tab 2 selects 1, and deleting tab 0
    // selects the new tab 0.
    const int old = GetTabIndex();
    delete activePage_;
    SetTabIndex(old > 0 ? old - 1 : 0);
}

void TTmPageControl::MoveActiveTab(int NewIndex)
{
    if (activePage_) activePage_->SetPageIndex(NewIndex);
}

void TTmPageControl::HideAllTabs()
{
    for (TTmTabSheet* p : pages_) p->SetTabVisible(false);
}

void TTmPageControl::ShowAllTabs()
{
    for (TTmTabSheet* p : pages_) p->SetTabVisible(true);
}

void TTmPageControl::SetSaveResources(bool Value)
{
    if (Value == saveResources_) return;
    saveResources_ = Value;
    // Switching SaveResources on drops the handles of all inactive pages at once; switching it off
    // recreates none.
    if (Value && !(GetComponentState() & csDesigning))
        for (TTmTabSheet* p : pages_)
            if (p != activePage_) p->DestroyHandle();
}

void TTmPageControl::DoPaintCardBackground(TCanvas* Canvas, int Row, bool& Handled, const RECT& Rect)
{
    TTmCustomTabControl::DoPaintCardBackground(Canvas, Row, Handled, Rect);
    // Unless a handler took over, the card behind row 0 takes the active page's colour while a tab
    // is selected.
    if (!Handled && Row == 0 && GetTabIndex() >= 0 && activePage_) {
        Canvas->GetBrush()->SetStyle(bsSolid);
        Canvas->GetBrush()->SetColor(activePage_->GetColor_());
        Canvas->FillRect(Rect);
        Handled = true;
    }
}

void TTmPageControl::ColorChanged()
{
    auto alive = AliveToken();
    // Without coloured tabs every page takes the control's colour through TControl::SetColor; the
    // page's ColorChanged then sees equal colours and accepts it.
    if (!GetUseColoredTabs()) {
        // By index: a page's handler may change the list.
        for (size_t i = 0; i < pages_.size(); ++i) {
            pages_[i]->TControl::SetColor(GetColor());
            if (!*alive) return;
        }
    }
    TTmCustomTabControl::ColorChanged();
    // With coloured tabs the inherited handling only tells the children; the
    // card drawn without a selected tab is in the control's colour.
    if (*alive && GetUseColoredTabs()) InvalidateTabs();
}

void TTmPageControl::SetUseColoredTabs(bool Value)
{
    if (Value == GetUseColoredTabs()) return;
    TTmCustomTabControl::SetUseColoredTabs(Value);
    // Switching coloured tabs off sends CM_COLORCHANGED to the control, so ColorChanged recolours
    // every page; this only happens once there is a parent.
    if (!GetUseColoredTabs() && GetParent()) Perform(CM_COLORCHANGED, 0, 0);
}

void TTmPageControl::ShowControl(TControl* Control)
{
    auto alive = AliveToken();
    for (TTmTabSheet* p : pages_)
        if (p == Control) {
            SetActivePage(p);
            break;
        }
    if (*alive) TTmCustomTabControl::ShowControl(Control);
}

void TTmPageControl::Loaded()
{
    TTmCustomTabControl::Loaded();
    // loading_ suppresses the inherited changing, change and page-change handling during the
    // reselection below, and it is reset on both the normal and the exception path.
    loading_ = true;
    try {
        CalcTabRects();
        // The tab selection and activePage_ are cleared so SetActivePage sees a real change and
        // shows the page. A streamed ActivePageDefault wins over ActivePage, whose page is hidden.
        SetTabIndex(-1);
        TTmTabSheet* page = activePage_;
        if (activePageDefault_ && activePageDefault_ != page) {
            if (page) page->ShowPage(false);
            page = activePageDefault_;
        }
        activePage_ = nullptr;
        TabsChanged();
        SetActivePage(page);
    } catch (...) {
        loading_ = false;
        throw;
    }
    loading_ = false;
}

bool TTmPageControl::DialogKey(WORD Key, TShiftState Shift)
{
    // Only Ctrl+Tab is handled, moving forward, and Ctrl+Shift+Tab moves back; every other key
    // returns false.
    if (Key != VK_TAB || !(Shift & ssCtrl)) return false;
    SelectNextPage(!(Shift & ssShift));
    return true;
}

// ------------------------------------------------------------ docking

void TTmPageControl::DockClient(TDragDockObject* Source, POINT MousePos)
{
    (void)MousePos;
    TControl* control = Source->Control;
    auto* sheet = new TTmTabSheet(this);
    // newDockSheet_ tells DoAddDockClient, reached during DockInto, to parent the client into this
    // fresh sheet.
    newDockSheet_ = sheet;
    try {
        if (auto* form = dynamic_cast<TCustomForm*>(control)) sheet->SetCaption(form->GetCaption());
        sheet->SetPageControl(this);
        control->DockInto(this, nullptr, alClient);
        // On any failure the sheet is deleted and the exception rethrown; newDockSheet_ is cleared
        // on both paths.
        if (control->GetHostDockSite() != this) throw ETmTabControlError(L"The control could not be docked");
    } catch (...) {
        newDockSheet_ = nullptr;
        delete sheet;
        throw;
    }
    newDockSheet_ = nullptr;
    // The sheet's tab follows the docked control's visibility, and only a visible control's sheet
    // becomes active.
    sheet->SetTabVisible(control->GetVisible());
    if (control->GetVisible()) SetActivePage(sheet);
    control->SetAlign(alClient);
}

void TTmPageControl::DoAddDockClient(TControl* Client, const RECT& ARect)
{
    if (newDockSheet_) {
        Client->SetParent(newDockSheet_);
        return;
    }
    TTmCustomTabControl::DoAddDockClient(Client, ARect);
}

void TTmPageControl::DockOver(TDragDockObject* Source, int X, int Y, TDragState State, bool& Accept)
{
    RECT r{};
    if (HandleAllocated()) ::GetWindowRect(GetHandle(), &r);
    // The dock preview is the whole control's screen rectangle, empty without a handle, wherever
    // the mouse is.
    Source->DockRect = r;
    TTmCustomTabControl::DockOver(Source, X, Y, State, Accept);
}

void TTmPageControl::GetSiteInfo(TControl* Client, RECT& InfluenceRect, POINT MousePos, bool& CanDock)
{
    CanDock = true;
    // A client already sitting on one of this control's pages is refused before the inherited
    // handler has its say.
    for (TTmTabSheet* p : pages_)
        if (Client->GetParent() == p) CanDock = false;
    TTmCustomTabControl::GetSiteInfo(Client, InfluenceRect, MousePos, CanDock);
}

void TTmPageControl::UndockClient(TWinControl* NewTarget, TControl* Client)
{
    (void)NewTarget;
    // Only a client hosted here on one of this control's pages is recorded; DoRemoveDockClient
    // then deletes its page.
    if (auto* page = dynamic_cast<TTmTabSheet*>(Client->GetParent()); page && page->pageControl_ == this &&
                                                                       Client->GetHostDockSite() == this) {
        undockingPage_ = page;
        Client->SetAlign(alNone);
    }
}

void TTmPageControl::DoRemoveDockClient(TControl* Client)
{
    (void)Client;
    // The field is cleared first and another page selected, and then the emptied page is deleted;
    // nothing happens while the control is being destroyed.
    if (undockingPage_ && !(GetComponentState() & csDestroying)) {
        TTmTabSheet* page = undockingPage_;
        undockingPage_ = nullptr;
        SelectNextPage(true);
        delete page;
    }
}

void TTmPageControl::DockNotification(TControl* Client, UINT ClientMsg, LPARAM Param)
{
    auto* page = dynamic_cast<TTmTabSheet*>(Client->GetParent());
    if (!page || page->pageControl_ != this) return;
    if (ClientMsg == WM_SETTEXT) {
        // Param is read as a pointer to the new text, and only its first line becomes the caption:
        // "Log\r\nold" gives "Log". Without a line break, find_first_of gives npos and the whole
        // text is kept.
        const std::wstring& text = *reinterpret_cast<const std::wstring*>(Param);
        page->SetCaption(text.substr(0, text.find_first_of(L"\r\n")));
    } else if (ClientMsg == CM_VISIBLECHANGED) {
        // A nonzero Param shows the tab and zero hides it.
        page->SetTabVisible(Param != 0);
    }
}

TTmTabSheet* TTmPageControl::PageAtPos(int X, int Y)
{
    const int tab = TabAtPos(X, Y);
    if (tab < 0) return nullptr;
    TTmTabSheet* page = nullptr;
    // The loop steps through the tab-visible pages tab + 1 times starting from nullptr, so tab 0
    // gives the first tab-visible page.
    for (int i = 0; i <= tab; ++i) page = FindNextPage(page, true, true);
    return page;
}

void TTmPageControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    auto alive = AliveToken();
    TTmCustomTabControl::MouseDown(Button, Shift, X, Y);
    // Only left-button presses on a dock site are handled, after the inherited handler and only
    // while the object lives.
    if (!*alive || Button != mbLeft || !GetDockSite()) return;
    TTmTabSheet* page = PageAtPos(X, Y);
    if (!page || page->GetControlCount() == 0) return;
    // The page's first child is taken as its docked client and is acted on only if it is docked
    // here. A double click undocks it when DblClickUndocks is set; a single press starts a drag.
    TControl* client = page->GetControl(0);
    if (client->GetHostDockSite() != this) return;
    if (Shift & ssDouble) {
        if (dblClickUndocks_) client->ManualDock(nullptr, nullptr, alNone);
    } else {
        client->BeginDrag(false);
    }
}

void TTmPageControl::WndProc(TMessage& Message)
{
    if (Message.Msg == WM_SETFOCUS) {
        TTmCustomTabControl::WndProc(Message);
        // When the active page has no tab, focus goes on to the first of its windowed children
        // that can take focus.
        if (activePage_ && !activePage_->GetTabVisible()) {
            for (int i = 0; i < activePage_->GetWinControlCount(); ++i) {
                TWinControl* c = activePage_->GetWinControl(i);
                if (c->CanFocus()) {
                    c->SetFocus();
                    break;
                }
            }
        }
        return;
    }
    TTmCustomTabControl::WndProc(Message);
}

}  // namespace themed
