/*
 * Wraps the system list-view, tree-view and up-down controls. A list view keeps its columns and
 * items as owned objects and mirrors them into its window while one exists. The window then asks
 * for texts and images through LVN_GETDISPINFOW and holds selection and focus; without a window
 * those states live in the items' fields, which InsertRow moves into a new window and
 * SaveWindowState copies back. The quiet_ count silences the view's events during its own changes,
 * while updateCount_ and drawingHeld_ hold drawing during bulk work. Shared custom-draw helpers
 * let item handlers change colours and font on a canvas and pass the differences back to the
 * control.
 */
#include "classlib/ComCtrls.h"

#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "classlib/SysUtils.h"

namespace classlib {

namespace {

// Counts a nesting level for the duration of a scope.
class TCountScope {
public:
    // The count rises for the scope's lifetime and drops in the destructor, also when an exception
    // leaves the scope. Used with quiet_, it makes ItemChanged ignore what the window reports
    // meanwhile.
    explicit TCountScope(int& Count) : count_(Count) { ++count_; }
    ~TCountScope() { --count_; }
    TCountScope(const TCountScope&) = delete;
    TCountScope& operator=(const TCountScope&) = delete;

private:
    int& count_;
};

// Marked noreturn, so callers need no value after a failed range check.
[[noreturn]] void IndexError(int Index) { throw EListError(Format(L"List index out of bounds (%d)", Index)); }

// Makes sure the common controls of Classes are registered.
void RegisterControlClasses(DWORD Classes)
{
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof(icc);
    // Each call passes the wanted class bits again, so the classes are registered before a window
    // of that class is made.
    icc.dwICC = Classes;
    ::InitCommonControlsEx(&icc);
}

int ColumnFormat(TAlignment A)
{
    switch (A) {
    case taRightJustify: return LVCFMT_RIGHT;
    case taCenter: return LVCFMT_CENTER;
    // Any alignment other than right or centre maps to left.
    default: return LVCFMT_LEFT;
    }
}

}  // namespace

// ============================================================ TListColumn

void TListColumn::SetCaption(const std::wstring& Value)
{
    // Every set is sent to the window, even an unchanged value. Without a window UpdateColumn does
    // nothing, and CreateHandleDone uses the stored field.
    caption_ = Value;
    view_->UpdateColumn(GetIndex(), this);
}

int TListColumn::GetWidth() const
{
    // The window's width counts while the window exists, since the user can drag it; width_ holds
    // the width only without a window.
    if (view_->HandleAllocated()) return static_cast<int>(view_->Send(LVM_GETCOLUMNWIDTH, GetIndex()));
    return width_;
}

void TListColumn::SetWidth(int Value)
{
    width_ = Value;
    view_->UpdateColumn(GetIndex(), this);
}

void TListColumn::SetAlignment(TAlignment Value)
{
    alignment_ = Value;
    view_->UpdateColumn(GetIndex(), this);
}

// A linear search; answers -1 for a column no longer in the list.
int TListColumn::GetIndex() const { return view_->GetColumns()->IndexOf(this); }

// =========================================================== TListColumns

TListColumn* TListColumns::Add()
{
    columns_.push_back(std::make_unique<TListColumn>(view_));
    // Pushed first, so that GetCount() - 1 is its index when the window is given the column.
    TListColumn* c = columns_.back().get();
    view_->InsertColumn(GetCount() - 1, c);
    return c;
}

void TListColumns::Delete(int Index)
{
    // Validates Index, throwing EListError before the window or the vector changes.
    GetItem(Index);
    view_->Send(LVM_DELETECOLUMN, static_cast<WPARAM>(Index));
    columns_.erase(columns_.begin() + Index);
}

// Deletes from the last column, so each index passed to Delete stays in range.
void TListColumns::Clear()
{
    while (!columns_.empty()) Delete(GetCount() - 1);
}

TListColumn* TListColumns::GetItem(int Index) const
{
    if (Index < 0 || Index >= GetCount()) IndexError(Index);
    return columns_[static_cast<std::size_t>(Index)].get();
}

int TListColumns::IndexOf(const TListColumn* Column) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].get() == Column) return static_cast<int>(i);
    return -1;
}

// ============================================================== TListItem

TListItem::TListItem(TListItems* Owner) : owner_(Owner), subItems_(std::make_unique<TStringList>())
{
    // Any change of the sub-items repaints the item's row.
    subItems_->OnChange = TNotifyEvent(this, &TListItem::SubItemsChanged);
}

// Unhooked first, so the string list calls nothing on an item being destroyed.
TListItem::~TListItem() { subItems_->OnChange.Clear(); }

TListView* TListItem::GetListView() const { return owner_->GetOwner(); }

void TListItem::SubItemsChanged(TObject*)
{
    int index = GetIndex();
    // An item no longer in the list (index -1) draws nothing; RedrawRow does nothing without a
    // window or during an update.
    if (index >= 0) GetListView()->RedrawRow(index);
}

void TListItem::SetCaption(const std::wstring& Value)
{
    if (Value == caption_) return;
    caption_ = Value;
    int index = GetIndex();
    // The window asks for the text through callbacks, so a repaint is all it needs.
    if (index >= 0) GetListView()->RedrawRow(index);
}

void TListItem::SetImageIndex(int Value)
{
    if (Value == imageIndex_) return;
    imageIndex_ = Value;
    int index = GetIndex();
    if (index >= 0) GetListView()->RedrawRow(index);
}

void TListItem::SetStateIndex(int Value)
{
    if (Value == stateIndex_) return;
    stateIndex_ = Value;
    int index = GetIndex();
    // State image numbers in the mask are one-based, with 0 meaning none: StateIndex -1 shows no
    // image and StateIndex 2 shows the list's third image. Without a window the field is used when
    // InsertRow runs.
    if (index >= 0 && GetListView()->HandleAllocated())
        GetListView()->SetRowState(index, INDEXTOSTATEIMAGEMASK(Value + 1), LVIS_STATEIMAGEMASK);
}

// Linear in the item count; answers -1 once the item is no longer listed.
int TListItem::GetIndex() const { return owner_->IndexOf(this); }

bool TListItem::GetSelected() const
{
    TListView* view = GetListView();
    int index = GetIndex();
    // With a window the window's state counts; the field holds the state only without a window.
    if (view->HandleAllocated() && index >= 0) return view->RowState(index, LVIS_SELECTED) != 0;
    return selected_;
}

void TListItem::SetSelected(bool Value)
{
    TListView* view = GetListView();
    int index = GetIndex();
    // With a window, the LVS_SINGLESEL style keeps a single-selection list to one row.
    if (view->HandleAllocated() && index >= 0) {
        view->SetRowState(index, Value ? LVIS_SELECTED : 0, LVIS_SELECTED);
        return;
    }
    // Without a window a single-selection list keeps one selected item.
    if (Value && !view->GetMultiSelect())
        for (auto& it : owner_->items_) it->selected_ = false;
    selected_ = Value;
}

bool TListItem::GetFocused() const
{
    TListView* view = GetListView();
    int index = GetIndex();
    if (view->HandleAllocated() && index >= 0) return view->RowState(index, LVIS_FOCUSED) != 0;
    return focused_;
}

void TListItem::SetFocused(bool Value)
{
    TListView* view = GetListView();
    int index = GetIndex();
    if (view->HandleAllocated() && index >= 0) {
        view->SetRowState(index, Value ? LVIS_FOCUSED : 0, LVIS_FOCUSED);
        return;
    }
    // Without a window, at most one item is focused, in either selection mode.
    if (Value)
        for (auto& it : owner_->items_) it->focused_ = false;
    focused_ = Value;
}

// ============================================================= TListItems

TListItems::~TListItems() = default;

// Valid indexes run from 0 to the count minus one, so an empty list rejects every index.
void TListItems::CheckIndex(int Index) const
{
    if (Index < 0 || Index >= GetCount()) IndexError(Index);
}

TListItem* TListItems::Add() { return Insert(GetCount()); }

TListItem* TListItems::Insert(int Index)
{
    // Index may equal the count, which appends.
    if (Index < 0 || Index > GetCount()) IndexError(Index);
    auto item = std::make_unique<TListItem>(this);
    TListItem* p = item.get();
    items_.insert(items_.begin() + Index, std::move(item));
    // The item is in the vector before its row goes to the window, so both agree on its index.
    view_->InsertRow(Index, p);
    return p;
}

void TListItems::Delete(int Index)
{
    CheckIndex(Index);
    // The handler runs while the item still stands in the list and the window.
    view_->OnDeletion(view_, items_[static_cast<std::size_t>(Index)].get());
    // The row goes first: the window may still ask for its texts. The
    // state changes the window makes while deleting raise no events (its
    // rows and the item indexes differ until the item is gone).
    if (view_->HandleAllocated()) {
        TCountScope quiet(view_->quiet_);
        view_->Send(LVM_DELETEITEM, static_cast<WPARAM>(Index));
    }
    items_.erase(items_.begin() + Index);
    // The window moves the pixels of the rows after the deleted one itself,
    // not always by what its scroll position moved (a list scrolled to its
    // end that gets shorter): all of it is drawn anew.
    if (view_->HandleAllocated() && view_->updateCount_ == 0) view_->Invalidate();
}

void TListItems::DeleteItems(std::vector<int> Indexes)
{
    std::sort(Indexes.begin(), Indexes.end());
    // Sorted and made unique, so {5, 2, 5} becomes {2, 5}. Every index is checked before anything
    // changes, so one bad index throws with nothing deleted.
    Indexes.erase(std::unique(Indexes.begin(), Indexes.end()), Indexes.end());
    for (int i : Indexes) CheckIndex(i);
    if (Indexes.empty()) return;
    // Every OnDeletion call comes before the first removal.
    if (view_->OnDeletion)
        for (int i : Indexes) view_->OnDeletion(view_, items_[static_cast<std::size_t>(i)].get());
    const bool window = view_->HandleAllocated();
    // Each row deleted from a drawn window moves the rows after it on
    // screen and repaints them: thousands cost minutes. Held, the window
    // only forgets them; from the last, the indexes still to go stay valid.
    // When more rows go than stay, the window is emptied at once and given
    // the rows that stay again, with their states: the cost follows the
    // smaller number (every deletion still costs the window a notice and a
    // scroll bar update).
    const bool refill = window && Indexes.size() > items_.size() - Indexes.size();
    // Held until the end, also when the window refuses a row.
    struct THeld {
        // Items is null without a window, so only an update that was begun gets ended.
        TListItems* Items;
        ~THeld()
        {
            if (Items) Items->EndUpdate();
        }
    } held{window ? this : nullptr};
    if (window) {
        BeginUpdate();
        TCountScope quiet(view_->quiet_);
        // Taken when more rows go than stay: of 10 items, deleting 6 refills (6 > 4), while
        // deleting 4 removes rows one by one. The kept rows' selection and focus go into their
        // fields first, since InsertRow reads those fields when the rows come back.
        if (refill) {
            const UINT mask = LVIS_SELECTED | LVIS_FOCUSED;
            std::size_t next = 0;
            for (std::size_t i = 0; i < items_.size(); ++i) {
                if (next < Indexes.size() && static_cast<std::size_t>(Indexes[next]) == i) {
                    ++next;
                    continue;
                }
                const UINT state = view_->RowState(static_cast<int>(i), mask);
                items_[i]->selected_ = (state & LVIS_SELECTED) != 0;
                items_[i]->focused_ = (state & LVIS_FOCUSED) != 0;
            }
            view_->Send(LVM_DELETEALLITEMS);
        } else {
            for (auto i = Indexes.rbegin(); i != Indexes.rend(); ++i)
                view_->Send(LVM_DELETEITEM, static_cast<WPARAM>(*i));
        }
    }
    // Compacts in one pass: of items 0 to 4 with {1, 3} deleted, items 0, 2 and 4 move to places
    // 0, 1 and 2, and the vector is cut to 3.
    std::size_t kept = 0, next = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (next < Indexes.size() && static_cast<std::size_t>(Indexes[next]) == i) {
            ++next;
            continue;
        }
        if (kept != i) items_[kept] = std::move(items_[i]);
        ++kept;
    }
    items_.resize(kept);
    // The kept rows go back in order with their saved states, still under the held update.
    if (refill)
        for (std::size_t i = 0; i < items_.size(); ++i) view_->InsertRow(static_cast<int>(i), items_[i].get());
    // The whole window is drawn anew when held ends: rows moved while it was
    // held (its scroll position follows the shorter list).
}

void TListItems::Clear()
{
    // Each OnDeletion runs before any item goes. The window deletes quietly, and CNNotify's answer
    // to LVN_DELETEALLITEMS spares it a notice per row.
    if (view_->OnDeletion)
        for (const auto& item : items_) view_->OnDeletion(view_, item.get());
    if (view_->HandleAllocated()) {
        TCountScope quiet(view_->quiet_);
        view_->Send(LVM_DELETEALLITEMS);
    }
    items_.clear();
}

void TListItems::Exchange(int Index1, int Index2)
{
    CheckIndex(Index1);
    CheckIndex(Index2);
    // Equal indexes are still checked, then nothing changes.
    if (Index1 == Index2) return;
    std::size_t a = static_cast<std::size_t>(Index1), b = static_cast<std::size_t>(Index2);
    if (view_->HandleAllocated()) {
        const UINT mask = LVIS_SELECTED | LVIS_FOCUSED;
        // States are read before the swap. Each row's item pointer is then rewritten so
        // NotifiedItem maps notices to the right item, and the states are crossed so selection and
        // focus follow the items.
        UINT s1 = view_->RowState(Index1, mask), s2 = view_->RowState(Index2, mask);
        std::swap(items_[a], items_[b]);
        TCountScope quiet(view_->quiet_);
        for (int i : {Index1, Index2}) {
            LVITEMW lv{};
            lv.mask = LVIF_PARAM;
            lv.iItem = i;
            lv.lParam = reinterpret_cast<LPARAM>(items_[static_cast<std::size_t>(i)].get());
            view_->Send(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&lv));
        }
        view_->SetRowState(Index1, s2, mask);
        view_->SetRowState(Index2, s1, mask);
        // The texts come by callback, so both rows are only repainted.
        view_->RedrawRow(Index1);
        view_->RedrawRow(Index2);
    } else {
        std::swap(items_[a], items_[b]);
    }
}

void TListItems::Rearrange(const std::vector<int>& Order)
{
    const std::size_t n = items_.size();
    std::vector<char> taken(n, 0);
    // Order[i] is the old index of the item that goes to place i, and Order must be a permutation:
    // of the right size, in range, each index once. Any breach throws before a change.
    if (Order.size() != n) IndexError(static_cast<int>(Order.size()));
    for (int i : Order) {
        if (i < 0 || static_cast<std::size_t>(i) >= n || taken[static_cast<std::size_t>(i)])
            IndexError(i);
        taken[static_cast<std::size_t>(i)] = 1;
    }
    const bool window = view_->HandleAllocated();
    // Selection and focus move with the items; the state image is the
    // item's own. Rows whose state stays are not touched (each change costs
    // the window a notification).
    const UINT mask = LVIS_SELECTED | LVIS_FOCUSED | LVIS_STATEIMAGEMASK;
    // Read from the window before the items move, indexed by old row.
    std::vector<UINT> states(n, 0);
    if (window)
        for (std::size_t i = 0; i < n; ++i) states[i] = view_->RowState(static_cast<int>(i), mask);
    // The old vector is moved out, so the items are placed in Order without copies.
    std::vector<std::unique_ptr<TListItem>> old = std::move(items_);
    items_.clear();
    items_.reserve(n);
    for (int i : Order) items_.push_back(std::move(old[static_cast<std::size_t>(i)]));
    // Without a window, the selection and focus fields moved with their items.
    if (!window) return;
    TCountScope quiet(view_->quiet_);
    BeginUpdate();
    for (std::size_t i = 0; i < n; ++i) {
        // For Order {2, 0, 1}, new row 0 takes old row 2's selection and focus plus its item's own
        // state image.
        const UINT state = (states[static_cast<std::size_t>(Order[i])] & (LVIS_SELECTED | LVIS_FOCUSED)) |
                           INDEXTOSTATEIMAGEMASK(items_[i]->stateIndex_ + 1);
        if (state != states[i]) view_->SetRowState(static_cast<int>(i), state, mask);
    }
    EndUpdate();
}

TListItem* TListItems::GetItem(int Index) const
{
    CheckIndex(Index);
    return items_[static_cast<std::size_t>(Index)].get();
}

int TListItems::IndexOf(const TListItem* Item) const
{
    // From the end: an item just added is the one usually looked for.
    for (std::size_t i = items_.size(); i-- > 0;)
        if (items_[i].get() == Item) return static_cast<int>(i);
    return -1;
}

void TListItems::BeginUpdate()
{
    // Only the outermost call acts: Begin, Begin, End keeps drawing held until a second End.
    if (view_->updateCount_++ != 0) return;
    view_->Send(WM_SETREDRAW, FALSE);
    // The platform's default answer to WM_SETREDRAW takes the visible mark
    // off the window; the themed list control answers it itself and keeps
    // the mark, so it draws its scroll bar again after every row added or
    // deleted (a list scrolled to its end with its last row focused: 17 s
    // for 2,000 deletions). Held, the mark is off as the default would
    // have it; nothing is hidden or shown on screen.
    if (!view_->HandleAllocated()) return;
    const HWND wnd = view_->GetHandle();
    const LONG_PTR style = ::GetWindowLongPtrW(wnd, GWL_STYLE);
    if (style & WS_VISIBLE) {
        ::SetWindowLongPtrW(wnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VISIBLE));
        view_->hiddenForUpdate_ = true;
    }
}

void TListItems::EndUpdate()
{
    // An End without a matching Begin is ignored, keeping the count at 0.
    if (view_->updateCount_ <= 0) return;
    if (--view_->updateCount_ != 0 || !view_->HandleAllocated()) return;
    const HWND wnd = view_->GetHandle();
    // The visible mark is put back only when BeginUpdate took it off.
    if (view_->hiddenForUpdate_) {
        view_->hiddenForUpdate_ = false;
        ::SetWindowLongPtrW(wnd, GWL_STYLE, ::GetWindowLongPtrW(wnd, GWL_STYLE) | WS_VISIBLE);
    }
    view_->Send(WM_SETREDRAW, TRUE);
    // The scroll bars too: they were not drawn while held.
    ::RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

// ============================================================== TListView

TListView::TListView(TComponent* AOwner)
    : TSystemControl(AOwner),
      columns_(std::make_unique<TListColumns>(this)),
      items_(std::make_unique<TListItems>(this)),
      canvas_(std::make_unique<TCanvas>())
{
    SetBounds(0, 0, 250, 150);
    SetColor(clWindow);
}

TListView::~TListView()
{
    // The window goes while the items it shows still exist.
    DestroyHandle();
}

void TListView::CreateParams(TCreateParams& Params)
{
    TSystemControl::CreateParams(Params);
    // The style bits set here are fixed when the window is made, so each setter that changes one
    // of them recreates the window. LVS_SHAREIMAGELISTS leaves the image lists to their owner when
    // the window goes.
    Params.Style |= WS_TABSTOP | LVS_SHAREIMAGELISTS;
    switch (viewStyle_) {
    case vsIcon: Params.Style |= LVS_ICON; break;
    case vsSmallIcon: Params.Style |= LVS_SMALLICON; break;
    case vsList: Params.Style |= LVS_LIST; break;
    case vsReport: Params.Style |= LVS_REPORT; break;
    }
    if (!multiSelect_) Params.Style |= LVS_SINGLESEL;
    if (!readOnly_) Params.Style |= LVS_EDITLABELS;
    if (!hideSelection_) Params.Style |= LVS_SHOWSELALWAYS;
    if (!showColumnHeaders_) Params.Style |= LVS_NOCOLUMNHEADER;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
    Params.Caption.clear();
}

void TListView::CreateWnd()
{
    // The control classes are registered before the base class creates the window.
    RegisterControlClasses(ICC_LISTVIEW_CLASSES);
    TSystemControl::CreateWnd();
}

// Only the full-row bit is managed; the LVM_SETEXTENDEDLISTVIEWSTYLE calls mask it, leaving other
// extended bits as they are.
DWORD TListView::ExtendedStyle() const { return rowSelect_ ? LVS_EX_FULLROWSELECT : 0; }

void TListView::CreateHandleDone()
{
    TSystemControl::CreateHandleDone();
    // Replays columns, rows and image lists into the new window with events silenced. An update
    // begun before the window existed holds the window's drawing too.
    TCountScope quiet(quiet_);
    // Notices come in their wide-character forms, matching the LVN_GETDISPINFOW and
    // LVN_ENDLABELEDITW handling below.
    Send(CCM_SETUNICODEFORMAT, TRUE);
    Send(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, ExtendedStyle());
    for (int i = 0; i < columns_->GetCount(); ++i) InsertColumn(i, columns_->GetItem(i));
    for (int i = 0; i < items_->GetCount(); ++i) InsertRow(i, items_->GetItem(i));
    if (smallImages_) Send(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(smallImages_));
    if (largeImages_) Send(LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(largeImages_));
    if (stateImages_) Send(LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(stateImages_));
    if (updateCount_ > 0) Send(WM_SETREDRAW, FALSE);
}

// Copies the window's selection, focus and column widths into the fields that InsertRow and
// InsertColumn read, so a recreated window gets them back.
void TListView::SaveWindowState()
{
    for (int i = 0; i < items_->GetCount(); ++i) {
        TListItem* item = items_->GetItem(i);
        UINT state = RowState(i, LVIS_SELECTED | LVIS_FOCUSED);
        item->selected_ = (state & LVIS_SELECTED) != 0;
        item->focused_ = (state & LVIS_FOCUSED) != 0;
    }
    for (int i = 0; i < columns_->GetCount(); ++i)
        columns_->GetItem(i)->width_ = static_cast<int>(Send(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i)));
}

void TListView::InsertRow(int Index, TListItem* Item)
{
    if (!HandleAllocated()) return;
    // Quiet: the insert raises no events, including for the states it sets.
    TCountScope quiet(quiet_);
    LVITEMW lv{};
    lv.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE | LVIF_IMAGE;
    lv.iItem = Index;
    // Text and image are asked for through LVN_GETDISPINFOW; lParam carries the item, so notices
    // can name it.
    lv.pszText = LPSTR_TEXTCALLBACKW;
    lv.iImage = I_IMAGECALLBACK;
    lv.lParam = reinterpret_cast<LPARAM>(Item);
    lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED | LVIS_STATEIMAGEMASK;
    lv.state = (Item->selected_ ? LVIS_SELECTED : 0) | (Item->focused_ ? LVIS_FOCUSED : 0) |
               INDEXTOSTATEIMAGEMASK(Item->stateIndex_ + 1);
    // A negative answer means the window refused the row, which throws EInvalidOperation.
    if (Send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&lv)) < 0)
        throw EInvalidOperation(L"The list view did not take the item");
    // The window holds the states from now on, and GetSelected and GetFocused read them from the
    // window while it exists.
    Item->selected_ = Item->focused_ = false;
}

void TListView::InsertColumn(int Index, TListColumn* Column)
{
    if (!HandleAllocated()) return;
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    c.fmt = ColumnFormat(Column->alignment_);
    c.cx = Column->width_;
    // The window copies the text during the send, so the pointer into caption_ need not outlive
    // it.
    c.pszText = const_cast<wchar_t*>(Column->caption_.c_str());
    c.iSubItem = Index;
    Send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&c));
}

void TListView::UpdateColumn(int Index, TListColumn* Column)
{
    // Index -1 means the column is not in the list.
    if (!HandleAllocated() || Index < 0) return;
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    c.fmt = ColumnFormat(Column->alignment_);
    c.cx = Column->width_;
    c.pszText = const_cast<wchar_t*>(Column->caption_.c_str());
    Send(LVM_SETCOLUMNW, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&c));
}

void TListView::RedrawRow(int Index)
{
    // While updating, EndUpdate repaints the whole list.
    if (HandleAllocated() && updateCount_ == 0) Send(LVM_REDRAWITEMS, static_cast<WPARAM>(Index), static_cast<LPARAM>(Index));
}

void TListView::SetRowState(int Index, UINT State, UINT Mask)
{
    LVITEMW lv{};
    lv.stateMask = Mask;
    lv.state = State;
    // A change of every row is drawn once, not row by row (as a key that
    // changes many rows, WndProc).
    const bool hold = Index < 0 && !drawingHeld_ && HandleAllocated() &&
                      ((State & Mask & LVIS_SELECTED) ? items_->GetCount() > 1 : GetSelCount() > 1);
    // Holding applies to a change of every row (Index -1) that touches more than one: selecting
    // all with over one item, or clearing with over one selected. Clearing a single selected row
    // is sent plainly.
    if (!hold) {
        Send(LVM_SETITEMSTATE, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&lv));
        return;
    }
    // A handler run during the send may destroy the view, so drawing is released only if the view
    // survived.
    auto alive = AliveToken();
    HoldDrawing();
    Send(LVM_SETITEMSTATE, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&lv));
    if (*alive) ReleaseDrawing();
}

UINT TListView::RowState(int Index, UINT Mask) const
{
    // Only the bits in Mask are answered.
    return static_cast<UINT>(Send(LVM_GETITEMSTATE, static_cast<WPARAM>(Index), static_cast<LPARAM>(Mask)));
}

void TListView::SetViewStyle(TViewStyle Value)
{
    if (Value == viewStyle_) return;
    viewStyle_ = Value;
    RecreateWnd();
}

void TListView::SetMultiSelect(bool Value)
{
    if (Value == multiSelect_) return;
    multiSelect_ = Value;
    // A single-selection list keeps the first selected item only.
    if (!multiSelect_) SetSelected(GetSelected());
    RecreateWnd();
}

void TListView::SetReadOnly(bool Value)
{
    if (Value == readOnly_) return;
    readOnly_ = Value;
    RecreateWnd();
}

void TListView::SetRowSelect(bool Value)
{
    // The extended style changes in place, without recreating the window.
    rowSelect_ = Value;
    Send(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, ExtendedStyle());
}

void TListView::SetHideSelection(bool Value)
{
    if (Value == hideSelection_) return;
    hideSelection_ = Value;
    RecreateWnd();
}

void TListView::SetShowColumnHeaders(bool Value)
{
    if (Value == showColumnHeaders_) return;
    showColumnHeaders_ = Value;
    RecreateWnd();
}

TListItem* TListView::GetSelected() const
{
    if (HandleAllocated()) {
        int i = static_cast<int>(Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        // Guarded against a row the items do not cover.
        return i >= 0 && i < items_->GetCount() ? items_->GetItem(i) : nullptr;
    }
    for (auto& it : items_->items_)
        if (it->selected_) return it.get();
    return nullptr;
}

void TListView::SetSelected(TListItem* Item)
{
    if (HandleAllocated()) {
        // Clears every row, then selects and focuses Item; an item not in the list leaves nothing
        // selected.
        SetRowState(-1, 0, LVIS_SELECTED);
        if (Item) {
            int index = Item->GetIndex();
            if (index >= 0) SetRowState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        }
        return;
    }
    for (auto& it : items_->items_) it->selected_ = false;
    if (Item) Item->selected_ = Item->focused_ = true;
}

int TListView::GetSelCount() const
{
    // With a window the count is the window's; otherwise the fields are counted.
    if (HandleAllocated()) return static_cast<int>(Send(LVM_GETSELECTEDCOUNT));
    return static_cast<int>(std::count_if(items_->items_.begin(), items_->items_.end(),
                                          [](const std::unique_ptr<TListItem>& it) { return it->selected_; }));
}

int TListView::GetItemIndex() const
{
    // The index of the lowest selected item, or -1.
    TListItem* item = GetSelected();
    return item ? item->GetIndex() : -1;
}

void TListView::SetItemIndex(int Value)
{
    // An index out of range clears the selection.
    SetSelected(Value >= 0 && Value < items_->GetCount() ? items_->GetItem(Value) : nullptr);
}

void TListView::SetLargeImages(HIMAGELIST Value)
{
    // The handle is kept for a window made later; with LVS_SHAREIMAGELISTS the caller keeps owning
    // the list.
    largeImages_ = Value;
    if (HandleAllocated()) Send(LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(Value));
}

void TListView::SetSmallImages(HIMAGELIST Value)
{
    smallImages_ = Value;
    if (HandleAllocated()) Send(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(Value));
}

void TListView::SetStateImages(HIMAGELIST Value)
{
    stateImages_ = Value;
    if (HandleAllocated()) Send(LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(Value));
}

void TListView::GetDispInfo(NMLVDISPINFOW* Info)
{
    LVITEMW& lv = Info->item;
    // Only the first column has an image; the other columns answer -1.
    if ((lv.mask & LVIF_IMAGE) && lv.iItem >= 0 && lv.iItem < items_->GetCount())
        lv.iImage = lv.iSubItem == 0 ? ItemImageIndex(items_->GetItem(lv.iItem)) : -1;
    if (!(lv.mask & LVIF_TEXT) || !lv.pszText || lv.cchTextMax <= 0) return;
    lv.pszText[0] = L'\0';
    if (lv.iItem < 0 || lv.iItem >= items_->GetCount()) return;
    TListItem* item = items_->GetItem(lv.iItem);
    std::wstring text;
    // Column k > 0 shows SubItems[k - 1], and nothing when there are fewer sub-items.
    if (lv.iSubItem == 0)
        text = item->caption_;
    else if (lv.iSubItem - 1 < item->subItems_->GetCount())
        text = item->subItems_->GetStrings(lv.iSubItem - 1);
    // Cut to the buffer with room for the terminator: with cchTextMax 5, Hello world becomes Hell.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(lv.cchTextMax - 1));
    text.copy(lv.pszText, n);
    lv.pszText[n] = L'\0';
}

void TListView::ItemChanged(const NMLISTVIEW* Info)
{
    // Only state changes reach the events, and none during the view's own quiet changes.
    if (quiet_ > 0 || !(Info->uChanged & LVIF_STATE)) return;
    TListItem* item = Info->iItem >= 0 && Info->iItem < items_->GetCount() ? items_->GetItem(Info->iItem) : nullptr;
    auto alive = AliveToken();
    OnChange(this, item, ctState);
    // Each handler may destroy the view, so the token is tested after each one.
    if (!*alive) return;
    if ((Info->uOldState ^ Info->uNewState) & LVIS_SELECTED) {
        bool selected = (Info->uNewState & LVIS_SELECTED) != 0;
        // A null item means iItem was -1 or out of range.
        if (item) {
            OnSelectItem(this, item, selected);
        } else {
            // A change of every row at once: one event per item it touched.
            for (int i = 0; i < items_->GetCount() && *alive; ++i) {
                TListItem* it = items_->GetItem(i);
                if (it->GetSelected() == selected) OnSelectItem(this, it, selected);
            }
        }
    }
    // The selection's handler may have changed the list: the item is told
    // only while it still stands where the change named it.
    if (*alive && item && (Info->uNewState & ~Info->uOldState & LVIS_FOCUSED) && Info->iItem < items_->GetCount() &&
        items_->GetItem(Info->iItem) == item)
        OnItemFocused(this, item);
}

COLORREF InactiveSelectionColor()
{
    // One third highlight, two thirds window: highlight (0, 120, 215) on a white window gives
    // (170, 210, 241).
    const COLORREF h = ::GetSysColor(COLOR_HIGHLIGHT), w = ::GetSysColor(COLOR_WINDOW);
    auto mix = [](int a, int b) { return static_cast<BYTE>((a + 2 * b) / 3); };
    return RGB(mix(GetRValue(h), GetRValue(w)), mix(GetGValue(h), GetGValue(w)), mix(GetBValue(h), GetBValue(w)));
}

LRESULT DrawInactiveSelection(HWND Wnd, DWORD Stage, UINT& ItemState, COLORREF& Text, COLORREF& TextBack)
{
    // Prepaint asks for per-item notices; only selected rows of a window without focus are
    // recoloured.
    if (Stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    // A focused window keeps the system's selection colours.
    if (Stage != CDDS_ITEMPREPAINT || !(ItemState & CDIS_SELECTED) || ::GetFocus() == Wnd) return CDRF_DODEFAULT;
    // The system would paint the row in the face colour, which some schemes
    // make the window colour: the row is drawn as an unselected one in the
    // tint instead.
    ItemState &= ~static_cast<UINT>(CDIS_SELECTED);
    Text = ::GetSysColor(COLOR_WINDOWTEXT);
    TextBack = InactiveSelectionColor();
    // CDRF_NEWFONT makes the control use the colours set here.
    return CDRF_NEWFONT;
}

namespace {

// These values leave the choice to the control, so the font's colour or Back is used instead.
bool ControlDefault(COLORREF Color) { return Color == CLR_DEFAULT || Color == CLR_NONE; }

}  // namespace

TCustomDrawColors StartCustomDrawItem(TCanvas& Canvas, TFont* Font, TColor Back, HDC DC, COLORREF Text,
                                      COLORREF TextBack)
{
    TFont* own = Canvas.GetFont();
    // The font a handler chose for the item before may still be in the DC
    // (a control that does not select its own back): the control's font
    // replaces it before that handle is renewed.
    if (DC && own->HandleAllocated() && ::GetCurrentObject(DC, OBJ_FONT) == own->GetHandle())
        ::SelectObject(DC, Font->GetHandle());
    own->Assign(Font);
    // The canvas font takes the control's font. The starting colours and font are returned, so
    // FinishCustomDrawItem can tell what the handler changed.
    const TCustomDrawColors start{ControlDefault(Text) ? Font->GetColor() : static_cast<TColor>(Text),
                                  ControlDefault(TextBack) ? Back : static_cast<TColor>(TextBack),
                                  own->GetLogFont()};
    own->SetColor(start.Text);
    Canvas.GetBrush()->SetColor(start.Back);
    return start;
}

LRESULT FinishCustomDrawItem(TCanvas& Canvas, const TCustomDrawColors& Start, bool DefaultDraw, HDC DC,
                             COLORREF& Text, COLORREF& TextBack, LRESULT Result)
{
    // A handler that cleared DefaultDraw has drawn the item itself.
    if (!DefaultDraw) return CDRF_SKIPDEFAULT;
    if (Canvas.GetFont()->GetColor() != Start.Text) {
        Text = static_cast<COLORREF>(ColorToRGB(Canvas.GetFont()->GetColor()));
        Result |= CDRF_NEWFONT;
    }
    if (Canvas.GetBrush()->GetColor() != Start.Back) {
        TextBack = static_cast<COLORREF>(ColorToRGB(Canvas.GetBrush()->GetColor()));
        Result |= CDRF_NEWFONT;
    }
    const LOGFONTW chosen = Canvas.GetFont()->GetLogFont();
    // Fonts compare as whole LOGFONTW structures; any difference selects the canvas's font into
    // the DC.
    if (DC && std::memcmp(&chosen, &Start.Font, sizeof chosen) != 0) {
        ::SelectObject(DC, Canvas.GetFont()->GetHandle());
        Result |= CDRF_NEWFONT;
    }
    return Result;
}

TListItem* TListView::NotifiedItem(const LVITEMW& Item) const
{
    // The stored pointer is used only while the item is still listed; otherwise the row index
    // decides.
    auto* data = reinterpret_cast<TListItem*>(Item.lParam);
    if (data && items_->IndexOf(data) >= 0) return data;
    return Item.iItem >= 0 && Item.iItem < items_->GetCount() ? items_->GetItem(Item.iItem) : nullptr;
}

bool TListView::Edited(TListItem* Item, std::wstring& S)
{
    auto alive = AliveToken();
    OnEdited(this, Item, S);
    // True only when the view survived the handler and the item is still listed, so the caller may
    // set its caption.
    return *alive && items_->IndexOf(Item) >= 0;
}

bool TListView::ChangesManyRows(const TMessage& Message) const
{
    // Only a multiple-selection list can change many rows at once.
    if (!HandleAllocated() || !multiSelect_) return false;
    if (Message.Msg == WM_KEYDOWN) {
        switch (Message.WParam) {
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_UP:
        case VK_DOWN:
        case VK_LEFT:
        case VK_RIGHT:
            // Without Shift a key moves a single selection: one row or two.
            return ::GetKeyState(VK_SHIFT) < 0 || GetSelCount() > 1;
        default: return false;
        }
    }
    // Not a right press: the window may run the context menu inside it.
    if (Message.Msg != WM_LBUTTONDOWN) return false;
    if (!(Message.WParam & MK_SHIFT) && GetSelCount() <= 1) return false;
    // A press beside the rows may start a rubber band, drawn while the
    // press is handled.
    LVHITTESTINFO hit{};
    hit.pt = POINT{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
    // LVM_HITTEST answers the row under the point or -1: a press on a row is held, while one
    // beside the rows is not.
    return Send(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) >= 0;
}

void TListView::HoldDrawing()
{
    // Does nothing when drawing is already held, during an update (when drawing is already off) or
    // without a window.
    if (drawingHeld_ || updateCount_ > 0 || !HandleAllocated()) return;
    Send(WM_SETREDRAW, FALSE);
    drawingHeld_ = true;
}

void TListView::ReleaseDrawing()
{
    if (!drawingHeld_) return;
    drawingHeld_ = false;
    if (!HandleAllocated()) return;
    // Redraws everything including the frame, whose scroll bars were not drawn while held.
    Send(WM_SETREDRAW, TRUE);
    ::RedrawWindow(GetHandle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

void TListView::WndProc(TMessage& Message)
{
    // Messages that arrive while another is being handled go straight to HandleMessage.
    if (handling_ != 0) {
        HandleMessage(Message);
        return;
    }
    // An outermost message: what the window sends while it handles it
    // (notices reflected back here among them) shares its number.
    handling_ = ++lastHandled_ == 0 ? ++lastHandled_ : lastHandled_;
    auto alive = AliveToken();
    struct TEnd {
        TListView* View;
        const std::shared_ptr<bool>& Alive;
        ~TEnd()
        {
            // Reset only if the view survived the message.
            if (*Alive) View->handling_ = 0;
        }
    } end{this, alive};
    HandleMessage(Message);
}

void TListView::HandleMessage(TMessage& Message)
{
    if (drawingHeld_ && Message.Msg == CN_NOTIFY) {
        // A drag or an edit runs a loop of its own, which must see the
        // window drawn.
        switch (reinterpret_cast<const NMHDR*>(Message.LParam)->code) {
        case LVN_BEGINDRAG:
        case LVN_BEGINRDRAG:
        case LVN_BEGINLABELEDITW:
        case LVN_MARQUEEBEGIN: ReleaseDrawing(); break;
        default: break;
        }
    }
    // The hold ends when the message returns, also by an exception, unless the view was destroyed
    // meanwhile.
    if (!drawingHeld_ && ChangesManyRows(Message)) {
        auto alive = AliveToken();
        HoldDrawing();
        struct TRelease {
            TListView* View;
            const std::shared_ptr<bool>& Alive;
            ~TRelease()
            {
                if (*Alive) View->ReleaseDrawing();
            }
        } release{this, alive};
        TSystemControl::WndProc(Message);
        return;
    }
    if (Message.Msg != WM_SETFOCUS) {
        TSystemControl::WndProc(Message);
        return;
    }
    auto alive = AliveToken();
    TSystemControl::WndProc(Message);
    if (!*alive || !HandleAllocated()) return;
    const int count = static_cast<int>(Send(LVM_GETITEMCOUNT));
    // After the window takes focus, a list with rows but no focused row focuses its lowest
    // selected row, or else its top visible row, clamped to the rows. This runs quietly, so
    // OnItemFocused does not fire.
    if (count <= 0 || static_cast<int>(Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)) >= 0) return;
    int row = static_cast<int>(Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row < 0) row = static_cast<int>(Send(LVM_GETTOPINDEX));
    row = std::clamp(row, 0, count - 1);
    TCountScope quiet(quiet_);
    SetRowState(row, LVIS_FOCUSED, LVIS_FOCUSED);
}

void TListView::CNNotify(TMessage& Message)
{
    Message.Result = 0;
    auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
    switch (hdr->code) {
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(hdr);
        const DWORD stage = draw->nmcd.dwDrawStage;
        LRESULT result = CDRF_DODEFAULT;
        // With the selection always shown, selected rows of an unfocused window get the tint.
        if (!hideSelection_)
            result = DrawInactiveSelection(GetHandle(), stage, draw->nmcd.uItemState, draw->clrText, draw->clrTextBk);
        if (stage == CDDS_PREPAINT && OnCustomDrawItem) result |= CDRF_NOTIFYITEMDRAW;
        auto alive = AliveToken();
        DrawStage(*draw, result);
        // The item handler runs only if the view survived DrawStage, and its result then replaces
        // result.
        if (*alive && stage == CDDS_ITEMPREPAINT && OnCustomDrawItem) {
            const auto row = static_cast<int>(draw->nmcd.dwItemSpec);
            TListItem* item = row >= 0 && row < items_->GetCount() ? items_->GetItem(row) : nullptr;
            result = CustomDrawItemStep(*canvas_, GetFont(), GetColor(), draw->nmcd, draw->clrText, draw->clrTextBk,
                                        result, [&](TCustomDrawState State, bool& DefaultDraw) {
                                            OnCustomDrawItem(this, item, State, DefaultDraw);
                                        });
        }
        Message.Result = result;
        break;
    }
    case LVN_GETDISPINFOW: GetDispInfo(reinterpret_cast<NMLVDISPINFOW*>(hdr)); break;
    // The items are the view's own: no notice per row when all go.
    case LVN_DELETEALLITEMS: Message.Result = TRUE; break;
    case LVN_ITEMCHANGED: ItemChanged(reinterpret_cast<NMLISTVIEW*>(hdr)); break;
    case LVN_COLUMNCLICK: {
        const int column = reinterpret_cast<NMLISTVIEW*>(hdr)->iSubItem;
        // Notices for a column outside the list are ignored.
        if (column >= 0 && column < columns_->GetCount()) ColClick(columns_->GetItem(column));
        break;
    }
    // TRUE cancels the edit, so a read-only list never starts one.
    case LVN_BEGINLABELEDITW: Message.Result = readOnly_ ? TRUE : FALSE; break;
    case LVN_ENDLABELEDITW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(hdr);
        TListItem* item = NotifiedItem(info->item);
        std::wstring text = info->item.pszText ? info->item.pszText : L"";
        // A null text means the edit was cancelled; otherwise OnEdited may change the text before
        // it becomes the caption.
        if (info->item.pszText && item && Edited(item, text)) item->SetCaption(text);
        Message.Result = FALSE;  // the text comes from the item
        break;
    }
    default: break;
    }
}

void TListView::ChangeScale(int M, int D)
{
    for (int i = 0; i < columns_->GetCount(); ++i) {
        TListColumn* column = columns_->GetItem(i);
        // Zero-width columns stay hidden; a 100-pixel column scaled by 144/96 becomes 150.
        if (column->GetWidth() > 0) column->SetWidth(::MulDiv(column->GetWidth(), M, D));
    }
    TSystemControl::ChangeScale(M, D);
}

void TListView::ColClick(TListColumn* Column)
{
    if (OnColumnClick) OnColumnClick(this, Column);
}

// ============================================================== TTreeView

TTreeView::TTreeView(TComponent* AOwner) : TSystemControl(AOwner), canvas_(std::make_unique<TCanvas>()) {}

TTreeView::~TTreeView() = default;

void TTreeView::CreateWnd()
{
    RegisterControlClasses(ICC_TREEVIEW_CLASSES);
    TSystemControl::CreateWnd();
}

void TTreeView::CNNotify(TMessage& Message)
{
    Message.Result = 0;
    auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
    if (hdr->code != NM_CUSTOMDRAW) return;
    auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(hdr);
    const DWORD stage = draw->nmcd.dwDrawStage;
    // The tree view handles only custom draw. Item notices are asked for only when
    // OnCustomDrawItem is set, and the item is passed as its HTREEITEM.
    LRESULT result = stage == CDDS_PREPAINT && OnCustomDrawItem ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
    auto alive = AliveToken();
    DrawStage(*draw, result);
    if (*alive && stage == CDDS_ITEMPREPAINT && OnCustomDrawItem) {
        auto* node = reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec);
        result = CustomDrawItemStep(*canvas_, GetFont(), GetColor(), draw->nmcd, draw->clrText, draw->clrTextBk,
                                    result, [&](TCustomDrawState State, bool& DefaultDraw) {
                                        OnCustomDrawItem(this, node, State, DefaultDraw);
                                    });
    }
    Message.Result = result;
}

// ================================================================= TUpDown

TUpDown::TUpDown(TComponent* AOwner) : TSystemControl(AOwner) { SetBounds(0, 0, 16, 21); }

void TUpDown::CreateParams(TCreateParams& Params)
{
    TSystemControl::CreateParams(Params);
    // Arrow keys step the control, and positions are shown without thousands separators.
    Params.Style |= UDS_ARROWKEYS | UDS_NOTHOUSANDS;
}

void TUpDown::CreateHandleDone()
{
    TSystemControl::CreateHandleDone();
    // Range and position set before the window existed go to it now.
    SendToWindow(UDM_SETRANGE32, static_cast<WPARAM>(min_), static_cast<LPARAM>(max_));
    SendToWindow(UDM_SETPOS32, 0, static_cast<LPARAM>(position_));
}

void TUpDown::SetMin(int Value)
{
    min_ = Value;
    SendToWindow(UDM_SETRANGE32, static_cast<WPARAM>(min_), static_cast<LPARAM>(max_));
    // Re-applied so the position is clamped to the new range.
    SetPosition(position_);
}

void TUpDown::SetMax(int Value)
{
    max_ = Value;
    SendToWindow(UDM_SETRANGE32, static_cast<WPARAM>(min_), static_cast<LPARAM>(max_));
    SetPosition(position_);
}

int TUpDown::GetPosition() const
{
    // Only a TSystemControl buddy's text is read.
    if (auto* system = dynamic_cast<TSystemControl*>(associate_)) {
        int typed = 0;
        // Typed buddy text counts only as an integer inside the range: with 0 to 10, 7 is taken,
        // while 12 or non-numeric text keeps the last position.
        if (TryStrToInt(system->GetText(), typed) && typed >= min_ && typed <= max_) position_ = typed;
    }
    return position_;
}

void TUpDown::SetPosition(int Value)
{
    // The bounds may be given in either order: with Min 10 and Max 0, 15 becomes 10.
    position_ = std::clamp(Value, std::min(min_, max_), std::max(min_, max_));
    SendToWindow(UDM_SETPOS32, 0, static_cast<LPARAM>(position_));
    ShowPosition();
}

void TUpDown::ShowPosition()
{
    auto* system = dynamic_cast<TSystemControl*>(associate_);
    if (!system) return;
    const std::wstring text = IntToStr(position_);
    // Written only when the text differs.
    if (system->GetText() != text) system->SetText(text);
}

void TUpDown::SetAssociate(TWinControl* Value)
{
    if (associate_) associate_->RemoveFreeNotification(this);
    associate_ = Value;
    if (!associate_) return;
    // The free notification lets Notification clear the pointer when the buddy is destroyed.
    associate_->FreeNotification(this);
    if (associate_->GetParent() && !GetParent()) SetParent(associate_->GetParent());
    // Placed just right of the buddy, at its top and height, keeping its own width; it takes the
    // buddy's parent when it has none.
    SetBounds(associate_->GetLeft() + associate_->GetWidth(), associate_->GetTop(), GetWidth(),
              associate_->GetHeight());
    ShowPosition();
}

void TUpDown::Notification(TComponent* AComponent, TOperation Operation)
{
    TSystemControl::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == associate_) associate_ = nullptr;
}

void TUpDown::CNNotify(TMessage& Message)
{
    Message.Result = 0;
    const auto* hdr = reinterpret_cast<const NMHDR*>(Message.LParam);
    // Only UDN_DELTAPOS is handled; other notices answer 0.
    if (hdr->code != UDN_DELTAPOS) return;
    const auto* delta = reinterpret_cast<const NMUPDOWN*>(Message.LParam);
    // Each arrow press moves by Increment in the direction of iDelta, whatever the size of iDelta.
    const int step = delta->iDelta > 0 ? increment_ : -increment_;
    SetPosition(GetPosition() + step);
    // The control's own position is the one just set.
    Message.Result = 1;
    // OnChanging fires after the new position is set and shown.
    OnChanging(this);
}

}  // namespace classlib
