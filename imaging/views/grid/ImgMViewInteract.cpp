// Selection, mouse and key handling, scrolling and playing of TImgMView.
#include <algorithm>

#include <windows.h>
#include <commctrl.h>

#include "classlib/ScopeGuard.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/views/grid/ImgMView.h"

namespace imaging {

namespace {

// Timer id that PlayStep arms and kills, and that InteractMessage recognises in WM_TIMER to run
// the next frame.
constexpr UINT_PTR kPlayTimer = 1;

}  // namespace

// ---- selection

bool TImgMView::IsSelected(int Index) const
{
    // An index counts as selected if it is the current image or appears anywhere in the
    // multi-selection list; the search is linear in the list length.
    return Index == selectedImage_ || std::find(multiSel_.begin(), multiSel_.end(), Index) != multiSel_.end();
}

void TImgMView::DoImageSelect(int Index)
{
    // The select event fires only while userAction_ is set, which the mouse, key and wheel
    // handlers do for their own duration; selection made from code outside them raises no event.
    if (userAction_ && OnImageSelect)
        OnImageSelect(this, Index);
}

void TImgMView::DoImageDeselect(int Index)
{
    // Deselect events are also held back while destroying_ is set.
    if (userAction_ && !destroying_ && OnImageDeselect)
        OnImageDeselect(this, Index);
}

void TImgMView::DoViewChange(int Change)
{
    if (userAction_ && OnViewChange)
        OnViewChange(this, Change);
}

void TImgMView::SelectEntry(int Index)
{
    // selChanged_ is reset first and becomes true only when the multi-selection list changes;
    // MouseUp reads it to decide whether the release must still select.
    selChanged_ = false;
    // Requests while playing or outside 0..count-1 are dropped and leave selChanged_ false.
    if (Playing || Index < 0 || Index >= GetImageCount())
        return;
    // The previous current image is released before another can take its place.
    if (selectedImage_ >= 0)
        ReleaseCurrent(true);
    if (enableMultiSelect_) {
        if (!addMode_) {
            // The list is moved out and iterated as a local copy, so handlers called by
            // DoImageDeselect see an empty list and cannot disturb the loop.
            const std::vector<int> old = std::move(multiSel_);
            multiSel_.clear();
            for (int i : old)
                DoImageDeselect(i);
        } else if (!NoCurrentImage) {
            // In add mode a click on an entry already listed toggles it off; without keepMode_
            // there is then no current image and nothing is added back.
            auto it = std::find(multiSel_.begin(), multiSel_.end(), Index);
            if (it != multiSel_.end()) {
                DoImageDeselect(Index);
                multiSel_.erase(it);
                selChanged_ = true;
                if (!keepMode_) {
                    selectedImage_ = -1;
                    return;
                }
            }
        }
        // With keepMode_ a toggled entry falls through to here and is listed again at the end, so
        // it stays selected.
        multiSel_.push_back(Index);
        selChanged_ = true;
    }
    // With NoCurrentImage the entry stays listed, but there is no current image, no bitmap
    // notification and no select event.
    if (NoCurrentImage) {
        selectedImage_ = -1;
        return;
    }
    selectedImage_ = Index;
    NotifyBitmapChange();
    DoImageSelect(Index);
}

void TImgMView::SetSelectedImage(int Index)
{
    if (Playing)
        return;
    // Reselecting the current image does nothing unless add mode is on, where SelectEntry toggles
    // it.
    if ((Index == selectedImage_ && !addMode_) || Index < 0 || Index >= GetImageCount())
        return;
    SelectEntry(Index);
    if (!NoCurrentImage)
        UpdateLayout(false);
    Invalidate();
}

// Clears every selection without redrawing; SelectRange and SetPlaying rely on this and do their
// own updating afterwards.
void TImgMView::DeselectNoUpdate()
{
    if (selectedImage_ >= 0)
        ReleaseCurrent(true);
    // One deselect event goes out per listed entry, or a single one for the current image when
    // multi-selection is off.
    if (enableMultiSelect_) {
        const std::vector<int> old = std::move(multiSel_);
        multiSel_.clear();
        for (int i : old)
            DoImageDeselect(i);
    } else if (selectedImage_ >= 0) {
        DoImageDeselect(selectedImage_);
    }
    // A list left from before multi-selection was switched off goes too.
    multiSel_.clear();
    selectedImage_ = -1;
}

void TImgMView::Deselect()
{
    DeselectNoUpdate();
    NotifyBitmapChange();
    UpdateLayout(false);
    Invalidate();
}

// Row-major index with no range check: row 2, column 1 with 4 columns gives 1 + 2 * 4 = 9; callers
// test the result against the count.
int TImgMView::ImageAtGridPos(int Row, int Column) { return Column + Row * std::max(Columns(), 0); }

int TImgMView::Columns()
{
    // gridWidth_ -1 fits as many cells as the client allows, at least one: width 330, border 10,
    // thumbnail 70 gives (330 - 10) / 80 = 4 columns. Any other value is used as it stands,
    // including 0.
    if (gridWidth_ == -1) {
        const int cellW = thumbWidth_ + horizBorder_;
        return cellW > 0 ? std::max((GetClientWidth() - horizBorder_) / cellW, 1) : 1;
    }
    return gridWidth_;
}

int TImgMView::ImageAtPos(int X, int Y)
{
    // In single mode every point maps to the frame on show.
    if (displayMode_ == mdSingle)
        return VisibleFrame;
    const int cellW = horizBorder_ + thumbWidth_;
    const int cellH = vertBorder_ + thumbHeight_;
    if (cellW <= 0 || cellH <= 0)
        return -1;
    // Window coordinates become content coordinates by adding the scroll offsets: Y 50 with ViewY
    // 200 and a 90-pixel cell gives row 2.
    const int row = (Y + ViewY) / cellH;
    const int col = (X + ViewX) / cellW;
    // gridWidth_ 0 means one row; any other row is mapped to the count so the range check below
    // rejects it.
    const int i = gridWidth_ == 0 ? (row == 0 ? col : GetImageCount()) : ImageAtGridPos(row, col);
    if (i < 0 || i >= GetImageCount())
        return -1;
    // A point in the cell's border gap, outside the thumbnail's own rectangle, returns -1.
    const TImgMViewEntry* e = Entry(i);
    const int x = e->X - ViewX;
    const int y = e->Y - ViewY;
    if (X < x || Y < y || X >= x + thumbWidth_ || Y >= y + thumbHeight_)
        return -1;
    return i;
}

// Returns 0 when the thumbnail is off screen, 1 when partly visible and 2 when wholly inside;
// edges are inclusive, so a 70-pixel thumbnail at left -5 ends at 64 and gives 1.
int TImgMView::ImageVisibility(int Index)
{
    const TImgMViewEntry* e = Entry(Index);
    if (!e)
        return 0;
    const int l = e->X - ViewX;
    const int t = e->Y - ViewY;
    const int r = l + thumbWidth_ - 1;
    const int b = t + thumbHeight_ - 1;
    const int cr = GetClientWidth() - 1;
    const int cb = GetClientHeight() - 1;
    if (r < 0 || b < 0 || l > cr || t > cb)
        return 0;
    if (l >= 0 && t >= 0 && r <= cr && b <= cb)
        return 2;
    return 1;
}

void TImgMView::SelectAtPos(int X, int Y, classlib::TShiftState Shift)
{
    // Ctrl or Shift turns add mode on for this call; without them SelectEntry replaces the old
    // selection.
    classlib::TValueScope<bool> add(addMode_, addMode_ || (Shift & (classlib::ssCtrl | classlib::ssShift)) != 0);
    const int i = ImageAtPos(X, Y);
    if (i < 0)
        return;
    const int s = selectedImage_;
    // Shift with an existing current image fills in the entries between it and the clicked one;
    // the clicked one is selected last so it ends as current.
    if (enableMultiSelect_ && (Shift & classlib::ssShift) && s >= 0) {
        // Region mode takes the rectangle of rows and columns spanned: current at row 0 column 3
        // and click at row 2 column 1 covers rows 0-2 and columns 1-3. Entries already selected
        // are skipped so add mode does not toggle them off.
        if (MultiSelectionOptions & pxmoRegion) {
            const TImgMViewEntry* es = Entry(s);
            const TImgMViewEntry* ei = Entry(i);
            for (int r = std::min(es->Row, ei->Row); r <= std::max(es->Row, ei->Row); ++r)
                for (int c = std::min(es->Column, ei->Column); c <= std::max(es->Column, ei->Column); ++c) {
                    const int k = ImageAtGridPos(r, c);
                    if (k != s && k != i && k >= 0 && k < GetImageCount() && !IsSelected(k))
                        SelectEntry(k);
                }
        } else {
            // Linear mode walks every index strictly between the two ends in order, again skipping
            // listed ones.
            const int step = i > s ? 1 : -1;
            for (int k = s + step; k != i; k += step)
                if (std::find(multiSel_.begin(), multiSel_.end(), k) == multiSel_.end())
                    SelectEntry(k);
        }
    }
    SelectEntry(i);
    if (visibleSelection_)
        UpdateLayout(false);
    NotifyBitmapChange();
    Invalidate();
}

// Clears the selection, selects From alone, then adds the range to (X, Y).
void TImgMView::SelectRange(int From, int X, int Y, classlib::TShiftState Shift)
{
    // Add mode is forced off for the first pick so From alone remains, and a negative From falls
    // back to 0.
    DeselectNoUpdate();
    {
        classlib::TValueScope<bool> add(addMode_, false);
        SelectEntry(From < 0 ? 0 : From);
    }
    // keepMode_ keeps entries met again in the range from being toggled off.
    classlib::TValueScope<bool> keep(keepMode_, true);
    SelectAtPos(X, Y, Shift | classlib::ssShift);
    // Tells MouseUp that a range already exists, so a select-on-release grid does not select
    // again.
    rangeMade_ = true;
}

// ---- mouse

void TImgMView::MouseDown(classlib::TMouseButton Button, classlib::TShiftState Shift, int X, int Y)
{
    // userAction_ is on for the rest of the handler so selection and view events fire.
    TPxView::MouseDown(Button, Shift, X, Y);
    classlib::TValueScope<bool> user(userAction_, true);
    // The press that comes with a double click is swallowed once, as WM_LBUTTONDBLCLK marks it.
    if (ignorePress_) {
        ignorePress_ = false;
        return;
    }
    if (CanFocus() && GetHandle() != GetFocus())
        SetFocus();
    // Press point and scroll offsets are the origin for drag scrolling in MouseMove and MouseUp.
    pressX_ = X;
    pressY_ = Y;
    pressViewX_ = ViewX;
    pressViewY_ = ViewY;
    pressEntry_ = ImageAtPos(X, Y);
    lastEntry_ = pressEntry_;
    rangeMade_ = false;
    selChanged_ = false;
    pressed_ = true;
    // Only the press is recorded when selection waits for release, another button is used, mouse
    // selection is off or the grid is playing.
    if ((MultiSelectionOptions & pxmoSelectOnMouseUp) || Button != classlib::mbLeft ||
        (mouseInteract_ & mmiSelect) == 0 || Playing)
        return;
    if ((Shift & classlib::ssShift) && enableMultiSelect_) {
        SelectRange(anchor_, X, Y, classlib::ssShift);
    } else if (pressEntry_ >= 0 && IsSelected(pressEntry_)) {
        anchor_ = pressEntry_;
    } else {
        anchor_ = pressEntry_;
        SelectAtPos(X, Y, Shift);
    }
}

void TImgMView::MouseMove(classlib::TShiftState Shift, int X, int Y)
{
    TPxView::MouseMove(Shift, X, Y);
    classlib::TValueScope<bool> user(userAction_, true);
    // Moves count only during a recorded press while this window holds the mouse capture.
    if (!pressed_ || GetCapture() != GetHandle())
        return;
    if ((mouseInteract_ & mmiSelect) && enableMultiSelect_ && !Playing) {
        const int i = ImageAtPos(X, Y);
        // The range is rebuilt from the press entry only when the pointer enters a different
        // entry.
        if (i >= 0 && i != lastEntry_) {
            lastEntry_ = i;
            SelectRange(pressEntry_, X, Y, classlib::ssShift);
        }
    }
    if ((mouseInteract_ & mmiScroll) && (X != pressX_ || Y != pressY_)) {
        // Content follows the pointer: a drag 30 pixels to the right puts ViewX 30 below its value
        // at the press.
        SetViewXY(pressViewX_ + pressX_ - X, pressViewY_ + pressY_ - Y);
        DoViewChange(0);
    }
}

void TImgMView::MouseUp(classlib::TMouseButton Button, classlib::TShiftState Shift, int X, int Y)
{
    TPxView::MouseUp(Button, Shift, X, Y);
    classlib::TValueScope<bool> user(userAction_, true);
    // A release with no recorded press, such as after a swallowed double-click press, is ignored.
    if (!pressed_)
        return;
    pressed_ = false;
    if (Playing || Button != classlib::mbLeft)
        return;
    // Select-on-release grids select here unless a drag already built a range; otherwise the
    // release selects only if the press changed nothing.
    if (MultiSelectionOptions & pxmoSelectOnMouseUp) {
        if (!rangeMade_ && (mouseInteract_ & mmiSelect))
            SelectAtPos(X, Y, Shift);
    } else if (!selChanged_) {
        SelectAtPos(X, Y, Shift);
    }
    if (mouseInteract_ & mmiScroll)
        SetViewXY(pressViewX_ + pressX_ - X, pressViewY_ + pressY_ - Y);
}

// ---- keys

void TImgMView::KeyDown(WORD& Key, classlib::TShiftState Shift)
{
    TPxView::KeyDown(Key, Shift);
    classlib::TValueScope<bool> user(userAction_, true);
    // Keys are ignored while playing or when moving by keys is off.
    if (Playing || (keyInteract_ & mkiMoveSelected) == 0)
        return;
    // With multi-selection, Ctrl or Shift makes each move add to the selection and keep what is
    // already listed.
    const bool extend = enableMultiSelect_ && (Shift & (classlib::ssCtrl | classlib::ssShift)) != 0;
    classlib::TValueScope<bool> add(addMode_, extend ? true : addMode_);
    classlib::TValueScope<bool> keep(keepMode_, extend ? true : keepMode_);
    int kind;
    // Each key maps to a MoveSelection kind; other keys return before any view-change event.
    switch (Key) {
    case VK_PRIOR: kind = 7; break;
    case VK_NEXT: kind = 6; break;
    case VK_END: kind = 5; break;
    case VK_HOME: kind = 4; break;
    case VK_LEFT: kind = 0; break;
    case VK_UP: kind = 2; break;
    case VK_RIGHT: kind = 1; break;
    case VK_DOWN: kind = 3; break;
    default: return;
    }
    MoveSelection(kind);
    DoViewChange(0);
    UpdateLayout(false);
}

void TImgMView::MoveSelection(int Kind)
{
    const int n = GetImageCount();
    if (n == 0)
        return;
    const int s = selectedImage_;
    const int columns = Columns();
    const int cellH = vertBorder_ + thumbHeight_;
    // Rows counts only whole cells: height 400, border 10, 90-pixel cells gives 4 rows, so with 4
    // columns a page is 16 entries.
    const int rows = cellH > 0 ? (GetClientHeight() - vertBorder_) / cellH : 0;
    const int page = columns * rows;
    const int cw = GetClientWidth();
    const int ch = GetClientHeight();
    // SetSelectedImage ignores a target before the first entry or after the
    // last: the selection then stays.
    enum { kNone, kPrev, kNext, kTop, kBottom, kOrigin } scroll = kNone;
    switch (Kind) {
    // Left, up and page-up need a current image; right, down, home, end and page-down also work
    // from none, where s is -1 and right selects entry 0.
    case 0:
        if (s < 0)
            return;
        SetSelectedImage(s - 1);
        scroll = kPrev;
        break;
    case 1:
        SetSelectedImage(s + 1);
        scroll = kNext;
        break;
    case 2:
        if (s < 0)
            return;
        // A single-row grid moves up and down by one entry.
        if (gridWidth_ == 0)
            SetSelectedImage(s - 1);
        else if (s - columns >= 0)
            SetSelectedImage(s - columns);
        scroll = kTop;
        break;
    case 3:
        if (gridWidth_ == 0)
            SetSelectedImage(s + 1);
        else if (s + columns < n)
            SetSelectedImage(s + columns);
        scroll = kBottom;
        break;
    case 4:
        SetSelectedImage(0);
        scroll = kOrigin;
        break;
    case 5:
        SetSelectedImage(n - 1);
        scroll = kBottom;
        break;
    case 6:
        // Page down stops at the last entry.
        SetSelectedImage(std::min(s + page, n - 1));
        scroll = kBottom;
        break;
    case 7:
        if (s < 0)
            return;
        SetSelectedImage(std::max(s - page, 0));
        scroll = kTop;
        break;
    default:
        return;
    }
    // Scrolling happens only when the resulting current entry is not fully visible.
    const int sel = selectedImage_;
    const TImgMViewEntry* e = Entry(sel);
    if (!e || ImageVisibility(sel) == 2)
        return;
    switch (scroll) {
    case kPrev:
        // kPrev brings the entry to the top-left with a border margin; kNext to the bottom-right:
        // X 330, thumbnail 70, border 10, client 300 gives ViewX 110.
        SetViewXY(e->X - horizBorder_, e->Y - vertBorder_);
        break;
    case kNext:
        SetViewXY(e->X + thumbWidth_ + horizBorder_ - cw, e->Y + thumbHeight_ + vertBorder_ - ch);
        break;
    case kTop:
        // The vertical offset is fixed first; the horizontal one moves only if the entry is still
        // not wholly visible.
        SetViewY(e->Y - vertBorder_);
        if (ImageVisibility(sel) != 2)
            SetViewX(e->X - horizBorder_);
        break;
    case kBottom:
        SetViewY(e->Y + thumbHeight_ + vertBorder_ - ch);
        if (ImageVisibility(sel) != 2)
            SetViewX(e->X + thumbWidth_ + horizBorder_ - cw);
        break;
    case kOrigin:
        SetViewXY(0, 0);
        break;
    case kNone:
        break;
    }
}

// ---- scrolling

void TImgMView::GetMaxViewXY(int& MaxX, int& MaxY)
{
    // Largest offsets are extent minus client size, never below 0.
    MaxX = std::max(extentX_ - GetClientWidth(), 0);
    MaxY = std::max(extentY_ - GetClientHeight(), 0);
}

void TImgMView::SetViewX(int Value)
{
    if (Value == ViewX)
        return;
    int mx, my;
    GetMaxViewXY(mx, my);
    // The equality test uses the unclamped value; the result is clamped, redrawn and copied to the
    // bar.
    ViewX = std::clamp(Value, 0, mx);
    Invalidate();
    SetScrollBarPos(SB_HORZ, ViewX);
}

void TImgMView::SetViewY(int Value)
{
    if (Value == ViewY)
        return;
    int mx, my;
    GetMaxViewXY(mx, my);
    ViewY = std::clamp(Value, 0, my);
    Invalidate();
    SetScrollBarPos(SB_VERT, ViewY);
}

void TImgMView::SetViewXY(int X, int Y)
{
    if (X == ViewX && Y == ViewY)
        return;
    SetViewX(X);
    SetViewY(Y);
}

namespace {

bool HasBar(TScrollStyle Style, int Bar)
{
    // ssBoth has both bars; otherwise the style must match the bar asked for.
    return Style == ssBoth || (Bar == SB_HORZ ? Style == ssHorizontal : Style == ssVertical);
}

// Pixels per scroll-bar unit: 65536 units span the client size plus the
// largest offset.
double BarFactor(int ClientSize, int Max) { return (ClientSize + Max - 1) / 65536.0; }

}  // namespace

void TImgMView::SetScrollBars(TScrollStyle Value)
{
    // The style is stored at once; bars are hidden and layout redone only when a parent and a
    // window exist.
    scrollBars_ = Value;
    if ((GetParent() || GetParentWindow()) && HandleAllocated()) {
        if (!HasBar(Value, SB_VERT))
            PxShowScrollBar(GetHandle(), SB_VERT, false, flatScrollBars_);
        if (!HasBar(Value, SB_HORZ))
            PxShowScrollBar(GetHandle(), SB_HORZ, false, flatScrollBars_);
        UpdateLayout(false);
    }
}

void TImgMView::SetFlatScrollBars(bool Value)
{
    if (Value == flatScrollBars_)
        return;
    flatScrollBars_ = Value;
    // Without a window the bars are set up when it is made.
    if (HandleAllocated())
        ApplyFlatScrollBars();
}

void TImgMView::ApplyFlatScrollBars()
{
    {
        // The switch hides the bars one after the other; no layout between.
        const classlib::TValueScope<bool> quiet(inLayout_, true);
        PxSetFlatScrollBars(GetHandle(), flatScrollBars_);
    }
    // Hiding the bars changed the client size: lay out again (as a resize
    // does), so the bars the grid needs show at once in their new kind.
    UpdateLayout(false);
}

void TImgMView::UpdateScrollBar(int Bar, int Max, int ClientSize, int Offset)
{
    HWND h = GetHandle();
    const bool flat = flatScrollBars_;
    // Bars use a 0..65535 range: client 300 and Max 700 give factor 999 / 65536, a page of 19680
    // and offset 350 at 22960.
    if (Max > 0) {
        const double factor = BarFactor(ClientSize, Max);
        PxShowScrollBar(h, Bar, true, flat);
        PxEnableScrollBar(h, Bar, ESB_ENABLE_BOTH, flat);
        PxSetScrollInfo(h, Bar, 0, 65535, static_cast<int>(ClientSize / factor), static_cast<int>(Offset / factor),
                        true, flat);
    } else if (ScrollBarsAlwaysVisible) {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
        if (flat)
            FlatSB_SetScrollInfo(h, Bar, &si, TRUE);
        else
            SetScrollInfo(h, Bar, &si, TRUE);
        PxShowScrollBar(h, Bar, true, flat);
        PxEnableScrollBar(h, Bar, ESB_DISABLE_BOTH, flat);
    } else {
        PxShowScrollBar(h, Bar, false, flat);
    }
}

void TImgMView::UpdateScrollBars()
{
    if (!HandleAllocated())
        return;
    // Showing or hiding a bar changes the client size: lay out again until
    // it stays the same.
    for (int pass = 0; pass < 9; ++pass) {
        // Passes after the first lay the grid out again under starterLock_; at most nine passes
        // are made.
        if (pass > 0) {
            classlib::TCriticalSectionGuard guard(starterLock_);
            LayoutGrid();
        }
        const int cw = GetClientWidth();
        const int ch = GetClientHeight();
        int mx, my;
        GetMaxViewXY(mx, my);
        // Content that shrank below the offsets clamps them directly and reports a view change.
        if (ViewX > mx || ViewY > my) {
            ViewX = std::min(ViewX, mx);
            ViewY = std::min(ViewY, my);
            DoViewChange(0);
        }
        if (HasBar(scrollBars_, SB_HORZ))
            UpdateScrollBar(SB_HORZ, mx, cw, ViewX);
        if (HasBar(scrollBars_, SB_VERT))
            UpdateScrollBar(SB_VERT, my, ch, ViewY);
        if (GetClientWidth() == cw && GetClientHeight() == ch)
            break;
    }
}

void TImgMView::SetScrollBarPos(int Bar, int Offset)
{
    // Only bars that exist and can scroll are moved; the position uses the same scaling as
    // UpdateScrollBar.
    if (!HandleAllocated() || !HasBar(scrollBars_, Bar))
        return;
    int mx, my;
    GetMaxViewXY(mx, my);
    const int m = Bar == SB_HORZ ? mx : my;
    if (m <= 0)
        return;
    const int size = Bar == SB_HORZ ? GetClientWidth() : GetClientHeight();
    PxSetScrollPos(GetHandle(), Bar, static_cast<int>(Offset / BarFactor(size, m)), true, flatScrollBars_);
}

// Returns true when the message was handled here, with Message.Result set.
bool TImgMView::InteractMessage(classlib::TMessage& Message)
{
    switch (Message.Msg) {
    case WM_VSCROLL:
    case WM_HSCROLL: {
        const bool vert = Message.Msg == WM_VSCROLL;
        const int c = vert ? ViewY : ViewX;
        int line = vert ? VertLineStep : HorzLineStep;
        // A step of -1 means one cell for a line and one client size for a page.
        if (line == -1)
            line = vert ? thumbHeight_ + vertBorder_ : thumbWidth_ + horizBorder_;
        int page = vert ? VertPageStep : HorzPageStep;
        if (page == -1)
            page = vert ? GetClientHeight() : GetClientWidth();
        int mx, my;
        GetMaxViewXY(mx, my);
        const int m = vert ? my : mx;
        const int size = vert ? GetClientHeight() : GetClientWidth();
        const double factor = BarFactor(size, m);
        // The thumb position comes in bar units and is scaled back to pixels: 22960 times 999 /
        // 65536 is about 350.
        const int pos = static_cast<int>(HIWORD(Message.WParam));
        int o = c;
        switch (LOWORD(Message.WParam)) {
        case SB_LINEUP: o = c - line; break;
        case SB_LINEDOWN: o = c + line; break;
        case SB_PAGEUP: o = c - page; break;
        case SB_PAGEDOWN: o = c + page; break;
        case SB_THUMBPOSITION: o = static_cast<int>(pos * factor); break;
        // Thumb dragging is followed live only with ScrollTracking; otherwise the view waits for
        // SB_THUMBPOSITION.
        case SB_THUMBTRACK:
            if (ScrollTracking)
                o = static_cast<int>(pos * factor);
            break;
        case SB_TOP: o = 0; break;
        case SB_BOTTOM: o = m; break;
        default: break;
        }
        if (vert)
            SetViewY(o);
        else
            SetViewX(o);
        DoViewChange(0);
        Message.Result = 0;
        return true;
    }
    case WM_MOUSEWHEEL: {
        // The class library's wheel events first; a handler may free the
        // grid, which then neither scrolls nor restores its own flag.
        struct TUserScope {
            std::shared_ptr<bool> Alive;
            bool& Flag;
            bool Saved;
            ~TUserScope()
            {
                if (*Alive)
                    Flag = Saved;
            }
        } user{AliveToken(), userAction_, userAction_};
        // userAction_ is on while the base class runs the wheel events; the scope restores the old
        // value only if the grid still exists.
        userAction_ = true;
        TPxView::WndProc(Message);
        if (!*user.Alive)
            return true;
        // Only the sign of the delta counts: each wheel message scrolls one row up or down.
        const short delta = static_cast<short>(HIWORD(Message.WParam));
        const int step = thumbHeight_ + vertBorder_;
        SetViewY(delta > 0 ? ViewY - step : ViewY + step);
        DoViewChange(0);
        Message.Result = 0;
        return true;
    }
    case WM_LBUTTONDBLCLK:
        // Marks the next press to be ignored and leaves the message to default handling.
        ignorePress_ = true;
        return false;
    case WM_TIMER:
        // Other timers go on to default handling.
        if (Message.WParam == kPlayTimer) {
            PlayStep();
            Message.Result = 0;
            return true;
        }
        return false;
    case classlib::CM_WANTSPECIALKEY:
        // The arrow and page keys (33 to 40) are the grid's own.
        TPxView::WndProc(Message);
        if (Message.WParam >= VK_PRIOR && Message.WParam <= VK_DOWN)
            Message.Result = 1;
        return true;
    case WM_GETDLGCODE:
        // The arrow and page keys belong to the grid.
        TPxView::WndProc(Message);
        // The base result is kept and arrow keys are added to it.
        Message.Result |= DLGC_WANTARROWS;
        return true;
    default:
        return false;
    }
}

// ---- playing

void TImgMView::SetPlaying(bool Value)
{
    // Starting saves the display mode and current image, clears the selection and shows the first
    // frame at once; stopping kills the timer through PlayStep, then restores mode and selection.
    if (Value == Playing)
        return;
    if (Value) {
        pendingDisplayMode_ = displayMode_;
        playSelected_ = selectedImage_;
        DeselectNoUpdate();
        Playing = true;
        PlayStep();
    } else {
        Playing = false;
        PlayStep();
        SetDisplayMode(pendingDisplayMode_);
        // A saved -1 is out of range, so SetSelectedImage leaves the grid with nothing selected.
        SetSelectedImage(playSelected_);
    }
}

void TImgMView::PlayStep()
{
    // Guards against re-entry from OnPlayFrame or painting, and does nothing once destruction has
    // begun.
    if (inPlayStep_ || destroying_)
        return;
    classlib::TValueScope<bool> guard(inPlayStep_, true);
    // Each step kills the pending timer and re-arms it at the end, so at most one frame is ever
    // scheduled.
    if (timer_ && HandleAllocated())
        KillTimer(GetHandle(), kPlayTimer);
    timer_ = 0;
    if (!Playing)
        return;
    if (displayMode_ != mdSingle) {
        displayMode_ = mdSingle;
        Update();
    }
    // The frame index is clamped into range; an empty list sets it to 0 and schedules nothing,
    // though Playing stays true.
    VisibleFrame = std::min(VisibleFrame, GetImageCount() - 1);
    if (GetImageCount() == 0) {
        VisibleFrame = 0;
        return;
    }
    VisibleFrame = std::max(VisibleFrame, 0);
    const int shown = VisibleFrame;
    // The frame is reported and painted synchronously, then validated so no second paint follows.
    if (OnPlayFrame)
        OnPlayFrame(this, shown);
    if (HandleAllocated()) {
        Paint();
        ValidateRect(GetHandle(), nullptr);
    }
    // After the last frame the index wraps to 0; without PlayLoop playing ends here, leaving
    // single mode in place.
    if (VisibleFrame == GetImageCount() - 1) {
        VisibleFrame = 0;
        NotifyBitmapChange();
        if (!PlayLoop) {
            Playing = false;
            return;
        }
    } else {
        ++VisibleFrame;
    }
    if (HandleAllocated())
        timer_ = SetTimer(GetHandle(), kPlayTimer, static_cast<UINT>(std::max(GetImageDelayTime(shown), 10)), nullptr);
}

}  // namespace imaging
