// Common controls: the list view (SysListView32), used in report style.
//
// The items and columns are objects owned by the list view; the window holds
// one row per item in the same order, whose texts it asks for when it draws
// (so caption and sub-item changes only repaint the row) and whose selection
// state lives in the window while there is one. Everything is kept in the
// objects while there is no window and moved into the new window.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "classlib/StdCtrls.h"
#include "classlib/StringList.h"

namespace classlib {

class TListView;

// Custom drawing of a selected row of a list or tree view without the focus
// (shown always): a tint of the highlight colour, plainly apart from the
// window colour whatever the colour scheme, with the window text colour.
// Stage is the draw stage of NM_CUSTOMDRAW; ItemState its item state, Text
// and TextBack the colours of the notification, changed for such a row.
// Returns the notification's result.
LRESULT DrawInactiveSelection(HWND Wnd, DWORD Stage, UINT& ItemState, COLORREF& Text, COLORREF& TextBack);
// The tint: a third of the highlight colour over the window colour.
COLORREF InactiveSelectionColor();

// The state of an item being custom drawn: the CDIS_* bits of its
// NMCUSTOMDRAW.
using TCustomDrawState = UINT;
constexpr TCustomDrawState cdsSelected = CDIS_SELECTED;
constexpr TCustomDrawState cdsGrayed = CDIS_GRAYED;
constexpr TCustomDrawState cdsDisabled = CDIS_DISABLED;
constexpr TCustomDrawState cdsChecked = CDIS_CHECKED;
constexpr TCustomDrawState cdsFocused = CDIS_FOCUS;
constexpr TCustomDrawState cdsDefault = CDIS_DEFAULT;
constexpr TCustomDrawState cdsHot = CDIS_HOT;
constexpr TCustomDrawState cdsMarked = CDIS_MARKED;
constexpr TCustomDrawState cdsIndeterminate = CDIS_INDETERMINATE;

// The item pre-paint step of a list or tree view's OnCustomDrawItem. Canvas
// gets the item's DC (none when Draw has none), Font in the colour Text and
// a solid brush in the colour TextBack; a colour the notification leaves to
// the control (CLR_DEFAULT, CLR_NONE) starts as Font's colour and Back.
// Fire runs the handler with the item's state and DefaultDraw (starting
// true). A text or brush colour the handler changed goes back into Text or
// TextBack with CDRF_NEWFONT added to Result; so does a face, size or style
// the handler gave Canvas's font: that font is selected into the item's DC,
// where it stays valid while the item is drawn (the view owns Canvas and its
// font for its whole life). A cleared DefaultDraw makes the answer
// CDRF_SKIPDEFAULT (the handler drew the item). Returns the notification's
// result.
template <class Fire>
LRESULT CustomDrawItemStep(TCanvas& Canvas, TFont* Font, TColor Back, NMCUSTOMDRAW& Draw, COLORREF& Text,
                           COLORREF& TextBack, LRESULT Result, Fire&& Handler);
// The non-template part of CustomDrawItemStep: prepares Canvas and returns
// the starting colours and font (Start), then after the handler (Finish)
// writes back what changed.
struct TCustomDrawColors {
    TColor Text;
    TColor Back;
    LOGFONTW Font;
};
TCustomDrawColors StartCustomDrawItem(TCanvas& Canvas, TFont* Font, TColor Back, HDC DC, COLORREF Text,
                                      COLORREF TextBack);
LRESULT FinishCustomDrawItem(TCanvas& Canvas, const TCustomDrawColors& Start, bool DefaultDraw, HDC DC,
                             COLORREF& Text, COLORREF& TextBack, LRESULT Result);

template <class Fire>
LRESULT CustomDrawItemStep(TCanvas& Canvas, TFont* Font, TColor Back, NMCUSTOMDRAW& Draw, COLORREF& Text,
                           COLORREF& TextBack, LRESULT Result, Fire&& Handler)
{
    const TCustomDrawColors start = StartCustomDrawItem(Canvas, Font, Back, Draw.hdc, Text, TextBack);
    bool defaultDraw = true;
    {
        TCanvasDCScope scope(&Canvas, Draw.hdc);
        Handler(static_cast<TCustomDrawState>(Draw.uItemState), defaultDraw);
    }
    return FinishCustomDrawItem(Canvas, start, defaultDraw, Draw.hdc, Text, TextBack, Result);
}

class TListItems;

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum TItemChange { ctText, ctImage, ctState };

class TListColumn {
public:
    explicit TListColumn(TListView* View) : view_(View) {}
    TListColumn(const TListColumn&) = delete;
    TListColumn& operator=(const TListColumn&) = delete;

    const std::wstring& GetCaption() const { return caption_; }
    void SetCaption(const std::wstring& Value);
    // Pixels; the user's resizing shows here.
    int GetWidth() const;
    void SetWidth(int Value);
    TAlignment GetAlignment() const { return alignment_; }
    void SetAlignment(TAlignment Value);
    int GetIndex() const;

private:
    friend class TListView;
    friend class TListColumns;
    TListView* view_;
    std::wstring caption_;
    int width_ = 50;
    TAlignment alignment_ = taLeftJustify;
};

class TListColumns {
public:
    explicit TListColumns(TListView* View) : view_(View) {}
    TListColumns(const TListColumns&) = delete;
    TListColumns& operator=(const TListColumns&) = delete;

    TListColumn* Add();
    void Delete(int Index);
    void Clear();
    int GetCount() const { return static_cast<int>(columns_.size()); }
    // Out-of-range indexes raise EListError.
    TListColumn* GetItem(int Index) const;
    int IndexOf(const TListColumn* Column) const;

private:
    friend class TListView;
    TListView* view_;
    std::vector<std::unique_ptr<TListColumn>> columns_;
};

class TListItem {
public:
    explicit TListItem(TListItems* Owner);
    ~TListItem();
    TListItem(const TListItem&) = delete;
    TListItem& operator=(const TListItem&) = delete;

    TListItems* GetOwner() const { return owner_; }
    TListView* GetListView() const;
    const std::wstring& GetCaption() const { return caption_; }
    void SetCaption(const std::wstring& Value);
    // Texts of columns 1, 2 ... (owned; changes repaint the row).
    TStrings* GetSubItems() const { return subItems_.get(); }
    void SetSubItems(const TStrings* Value) { subItems_->Assign(Value); }
    bool GetSelected() const;
    void SetSelected(bool Value);
    bool GetFocused() const;
    void SetFocused(bool Value);
    // Position in the list.
    int GetIndex() const;
    // Index in the list view's small image list (-1: none). The window asks
    // for it through TListView::ItemImageIndex whenever it draws the row.
    int GetImageIndex() const { return imageIndex_; }
    void SetImageIndex(int Value);
    // Index in the list view's state image list (-1: no state image).
    int GetStateIndex() const { return stateIndex_; }
    void SetStateIndex(int Value);
    // Free for the caller (not owned).
    void* Data = nullptr;

private:
    friend class TListView;
    friend class TListItems;
    void SubItemsChanged(TObject* Sender);
    TListItems* owner_;
    std::wstring caption_;
    std::unique_ptr<TStringList> subItems_;
    bool selected_ = false;  // while there is no window
    bool focused_ = false;
    int imageIndex_ = -1;
    int stateIndex_ = -1;
};

class TListItems {
public:
    explicit TListItems(TListView* View) : view_(View) {}
    ~TListItems();
    TListItems(const TListItems&) = delete;
    TListItems& operator=(const TListItems&) = delete;

    TListView* GetOwner() const { return view_; }
    // A new item at the end / at Index (0..Count); owned by the list.
    TListItem* Add();
    TListItem* Insert(int Index);
    // Deletes the item at Index.
    void Delete(int Index);
    // Deletes the items at Indexes (any order, a repeat counts once) in one
    // pass: OnDeletion for each while all are still listed, then their rows
    // leave the window with its drawing held, and the list is repainted
    // whole once (the rows left may stand elsewhere on screen). The rows
    // left keep their selection and focus mark, and no event tells of the
    // changes the window makes meanwhile. An index out of range raises
    // EListError before anything changes.
    void DeleteItems(std::vector<int> Indexes);
    void Clear();
    // Swaps two items; each keeps its texts, data and selection.
    void Exchange(int Index1, int Index2);
    // Puts the items in a new order: position i receives the item that was
    // at Order[i] (Order is a permutation of 0..Count-1, else EListError).
    // Each item keeps its texts, data, selection and state image; no events.
    // The window finds items by position, so only rows whose state changes
    // are written (a few milliseconds for thousands of rows).
    void Rearrange(const std::vector<int>& Order);
    int GetCount() const { return static_cast<int>(items_.size()); }
    // Out-of-range indexes raise EListError.
    TListItem* GetItem(int Index) const;
    TListItem* operator[](int Index) const { return GetItem(Index); }
    int IndexOf(const TListItem* Item) const;
    // Repaint once after the last EndUpdate.
    void BeginUpdate();
    void EndUpdate();

private:
    friend class TListView;
    friend class TListItem;
    void CheckIndex(int Index) const;
    TListView* view_;
    std::vector<std::unique_ptr<TListItem>> items_;
};

using TLVSelectItemEvent = TEvent<void(TObject* Sender, TListItem* Item, bool Selected)>;
using TLVChangeEvent = TEvent<void(TObject* Sender, TListItem* Item, TItemChange Change)>;
// Sender and the item that took the focus mark.
using TLVFocusItemEvent = TEvent<void(TObject* Sender, TListItem* Item)>;
// Sender and the item about to leave the list.
using TLVDeletedEvent = TEvent<void(TObject* Sender, TListItem* Item)>;
// Sender; the item about to be drawn; its state; var DefaultDraw (starts
// true; false: the handler drew the item itself). The handler may change
// the font colour and the brush of the list view's Canvas, which the item
// is then drawn with.
using TLVCustomDrawItemEvent =
    TEvent<void(TObject* Sender, TListItem* Item, TCustomDrawState State, bool& DefaultDraw)>;
// Sender; the item whose caption was edited in place; var S: the text the
// user typed, which the handler may change (the caption, or for a
// descendant the name it acts on, becomes the handler's text).
using TLVEditedEvent = TEvent<void(TObject* Sender, TListItem* Item, std::wstring& S)>;
// Sender and the column whose header was clicked.
using TLVColumnClickEvent = TEvent<void(TObject* Sender, TListColumn* Column)>;
// Sender; var ItemClass: the maker of the objects the sender is about to
// make, which the handler may replace by a maker of a derived class.
using TCreateItemClassEvent = TEvent<void(TObject* Sender, TObjectFactory& ItemClass)>;

class TListView : public TSystemControl {
public:
    explicit TListView(TComponent* AOwner);
    ~TListView() override;
    std::wstring ClassName() const override { return L"TListView"; }

    TListColumns* GetColumns() const { return columns_.get(); }
    TListItems* GetItems() const { return items_.get(); }

    TViewStyle GetViewStyle() const { return viewStyle_; }
    virtual void SetViewStyle(TViewStyle Value);
    bool GetMultiSelect() const { return multiSelect_; }
    void SetMultiSelect(bool Value);
    // Captions cannot be edited in place by the user.
    bool GetReadOnly() const { return readOnly_; }
    void SetReadOnly(bool Value);
    bool GetRowSelect() const { return rowSelect_; }
    void SetRowSelect(bool Value);
    // The selection is hidden while the control has no focus.
    bool GetHideSelection() const { return hideSelection_; }
    void SetHideSelection(bool Value);
    bool GetShowColumnHeaders() const { return showColumnHeaders_; }
    void SetShowColumnHeaders(bool Value);

    // The first selected item (nullptr: none); setting it selects only that
    // item (nullptr clears the selection).
    TListItem* GetSelected() const;
    void SetSelected(TListItem* Item);
    int GetSelCount() const;
    // Index of Selected (-1: none); setting selects that item only.
    int GetItemIndex() const;
    void SetItemIndex(int Value);

    void BeginUpdate() { items_->BeginUpdate(); }
    void EndUpdate() { items_->EndUpdate(); }

    // The image list of the rows' icons; borrowed (the view never frees
    // it), null for none.
    HIMAGELIST GetSmallImages() const { return smallImages_; }
    void SetSmallImages(HIMAGELIST Value);
    // The image list of the items' icons in icon view; borrowed.
    HIMAGELIST GetLargeImages() const { return largeImages_; }
    void SetLargeImages(HIMAGELIST Value);
    // The image list of the rows' state images (check boxes); borrowed.
    HIMAGELIST GetStateImages() const { return stateImages_; }
    void SetStateImages(HIMAGELIST Value);

    // An item became selected or unselected (by the user or the program).
    TLVSelectItemEvent OnSelectItem;
    // An item's state changed.
    TLVChangeEvent OnChange;
    // An item took the focus mark (by the user or the program), after
    // OnSelectItem of the same change. The window moves the mark apart
    // from the selection: a range chosen with Shift is selected first and
    // takes the mark after, and Ctrl with an arrow key moves the mark alone.
    TLVFocusItemEvent OnItemFocused;
    // An item is about to leave the list (Items.Delete, Items.Clear): it is
    // still in Items, with its texts and data, while the handler runs, which
    // must not change the list. No event when the list itself goes.
    TLVDeletedEvent OnDeletion;
    // A column header was clicked (after the view's own handling of it).
    TLVColumnClickEvent OnColumnClick;
    // Asked by a descendant that keeps an object of its own for each item
    // (in the item's Data) for the maker of that object, each time it adds
    // an item; the descendant names the class the objects must derive from.
    // The list view itself asks nothing.
    TCreateItemClassEvent OnCreateItemClass;
    // Each item at its pre-paint stage, after the view's own colours (and
    // a descendant's, DrawStage) are set; the handler draws on Canvas.
    TLVCustomDrawItemEvent OnCustomDrawItem;
    // The canvas of OnCustomDrawItem (owned): it holds the item's DC, font
    // and colours while the handler runs.
    TCanvas* GetCanvas() const { return canvas_.get(); }
    // A caption edited in place and not cancelled, before the caption
    // changes (never for a cancelled edit).
    TLVEditedEvent OnEdited;
    // The number of the message the list's window is handling now (0 while
    // it handles none): every event the list raises inside the handling of
    // one message (each row a range of Shift+End or a click changes, every
    // row a choice of one row drops) sees the same number, and the next
    // message another. A handler of per-row events does by it once per
    // message what need not be done per row.
    unsigned HandlingMessage() const { return handling_; }

protected:
    std::wstring SystemClassName() const override { return WC_LISTVIEWW; }
    void CreateParams(TCreateParams& Params) override;
    void CreateWnd() override;
    void CreateHandleDone() override;
    void SaveWindowState() override;
    void CNNotify(TMessage& Message) override;
    // WM_SETFOCUS: a list with rows but no focused row gives the focus
    // mark to its first selected row, else to its top visible row (not
    // selecting it), so the keyboard's place always shows.
    // A navigation key, and a left press on a row with Shift or over a
    // selection of several rows, may change the state of any number of rows (Shift+End
    // selects every row to the last): the window's drawing is held while it
    // handles them (it would otherwise mark each changed row for painting,
    // a cost per row that some platforms make large) and the rows shown are
    // drawn once after. The hold ends early when a drag or a label edit
    // starts.
    void WndProc(TMessage& Message) override;
    // Column widths scale with the control.
    void ChangeScale(int M, int D) override;
    // The image the window draws for Item (asked on every draw of the row);
    // the item's ImageIndex unless a descendant supplies it otherwise.
    virtual int ItemImageIndex(TListItem* Item) { return Item->GetImageIndex(); }
    // A click on the header of Column: fires OnColumnClick. Descendants
    // that sort by the column do so first, then call this.
    virtual void ColClick(TListColumn* Column);
    // A descendant's own step at each stage of the custom drawing (Result
    // starts with the view's answer); at the item pre-paint stage it runs
    // before OnCustomDrawItem, which sees the colours it set.
    virtual void DrawStage(NMLVCUSTOMDRAW& /*Draw*/, LRESULT& /*Result*/) {}
    // The item a notification names: its data pointer when that is one of
    // the items, else the item at its index (null when neither).
    TListItem* NotifiedItem(const LVITEMW& Item) const;
    // Fires OnEdited for Item with the typed text (changed in place by the
    // handler); false when the list or the item went away meanwhile.
    bool Edited(TListItem* Item, std::wstring& S);

private:
    friend class TListItem;
    friend class TListItems;
    friend class TListColumn;
    friend class TListColumns;
    LRESULT Send(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0) const { return SendToWindow(Msg, WParam, LParam); }
    void InsertRow(int Index, TListItem* Item);
    void InsertColumn(int Index, TListColumn* Column);
    void UpdateColumn(int Index, TListColumn* Column);
    void RedrawRow(int Index);
    void SetRowState(int Index, UINT State, UINT Mask);
    UINT RowState(int Index, UINT Mask) const;
    DWORD ExtendedStyle() const;
    void GetDispInfo(NMLVDISPINFOW* Info);
    void ItemChanged(const NMLISTVIEW* Info);
    // Whether Message (a key or a press) may change the state of many rows.
    bool ChangesManyRows(const TMessage& Message) const;
    // Holds the window's drawing until ReleaseDrawing (nothing while an
    // update holds it already); ReleaseDrawing draws the window anew.
    void HoldDrawing();
    void ReleaseDrawing();
    // WndProc's work, numbered by HandlingMessage.
    void HandleMessage(TMessage& Message);

    std::unique_ptr<TListColumns> columns_;
    std::unique_ptr<TListItems> items_;
    TViewStyle viewStyle_ = vsIcon;
    bool multiSelect_ = false;
    bool readOnly_ = false;
    bool rowSelect_ = false;
    bool hideSelection_ = true;
    bool showColumnHeaders_ = true;
    int updateCount_ = 0;
    // The visible mark BeginUpdate took off the window, to put back.
    bool hiddenForUpdate_ = false;
    HIMAGELIST smallImages_ = nullptr;
    HIMAGELIST largeImages_ = nullptr;
    HIMAGELIST stateImages_ = nullptr;
    // Window state changes made by the list itself raise no events.
    int quiet_ = 0;
    // HoldDrawing took the window's drawing.
    bool drawingHeld_ = false;
    // HandlingMessage, and the number the last message handled had.
    unsigned handling_ = 0;
    unsigned lastHandled_ = 0;
    std::unique_ptr<TCanvas> canvas_;
};

// Sender; the node about to be drawn (the tree's item handle); its state;
// var DefaultDraw, as for the list view. The handler may change the font
// colour and the brush of the tree view's Canvas.
using TTVCustomDrawItemEvent =
    TEvent<void(TObject* Sender, HTREEITEM Node, TCustomDrawState State, bool& DefaultDraw)>;

// The tree view (SysTreeView32): the window and its custom drawing. The
// nodes are the window's items; a descendant keeps what it needs of them.
class TTreeView : public TSystemControl {
public:
    explicit TTreeView(TComponent* AOwner);
    ~TTreeView() override;
    std::wstring ClassName() const override { return L"TTreeView"; }

    // Each node at its pre-paint stage, after a descendant's own colours
    // (DrawStage) are set; the handler draws on Canvas.
    TTVCustomDrawItemEvent OnCustomDrawItem;
    // The canvas of OnCustomDrawItem (owned), as for the list view.
    TCanvas* GetCanvas() const { return canvas_.get(); }

protected:
    std::wstring SystemClassName() const override { return WC_TREEVIEWW; }
    void CreateWnd() override;
    // NM_CUSTOMDRAW: DrawStage, then OnCustomDrawItem at the item
    // pre-paint stage.
    void CNNotify(TMessage& Message) override;
    // A descendant's own step at each stage of the custom drawing (Result
    // starts with the view's answer: item notifications while
    // OnCustomDrawItem is assigned).
    virtual void DrawStage(NMTVCUSTOMDRAW& /*Draw*/, LRESULT& /*Result*/) {}

private:
    std::unique_ptr<TCanvas> canvas_;
};

// An up-down control (msctls_updown32) beside an associated control, whose
// text shows Position. Min, Max and Position live in the object: the arrows
// (and Up/Down keys in the associate) step Position by Increment within
// Min..Max and write it into the associate's text. Reading Position takes a
// number typed into the associate when it lies within Min..Max (otherwise
// the last position stays), as the system control does with its buddy.
class TUpDown : public TSystemControl {
public:
    explicit TUpDown(TComponent* AOwner);
    std::wstring ClassName() const override { return L"TUpDown"; }

    int GetMin() const { return min_; }
    void SetMin(int Value);
    int GetMax() const { return max_; }
    void SetMax(int Value);
    int GetIncrement() const { return increment_; }
    void SetIncrement(int Value) { increment_ = Value; }
    int GetPosition() const;
    // Clamps Value to Min..Max and shows it in the associate.
    void SetPosition(int Value);
    // The control whose text shows the position (not owned); the up-down
    // places itself at its right edge, with its height.
    TWinControl* GetAssociate() const { return associate_; }
    void SetAssociate(TWinControl* Value);
    // After Position changed through the arrows.
    TNotifyEvent OnChanging;

protected:
    std::wstring SystemClassName() const override { return UPDOWN_CLASSW; }
    void CreateParams(TCreateParams& Params) override;
    void CreateHandleDone() override;
    void CNNotify(TMessage& Message) override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ShowPosition();
    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
    mutable int position_ = 0;
    TWinControl* associate_ = nullptr;
};

}  // namespace classlib
