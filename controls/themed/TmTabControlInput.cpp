// Input of the tab control: mouse, hot tracking, keys and accelerators,
// and dragging tabs to a new place.
#include "controls/themed/TmTabControl.h"

#include <windowsx.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>

#include "classlib/Docking.h"
#include "classlib/Forms.h"
#include "classlib/WinHandles.h"
#include "controls/themed/TmTabControlPrivate.h"

namespace themed {

using namespace classlib;

namespace {

// Timer id passed to SetTimer by StartHotTrackTimer; WndProc compares WM_TIMER's WParam with it,
// so only this timer's ticks reach HotTrackTimerTick.
constexpr UINT_PTR kHotTrackTimerId = 0x7A11;

// The accelerator character of a caption (0 when none).
wchar_t AcceleratorOf(const std::wstring& Caption)
{
    // Returns the character after the first single '&'. A doubled "&&" is a literal ampersand and
    // is stepped over. A '&' in the last position has no character after it, so the result is 0.
    // Example: "Save && &Load" skips the pair at 5–6 and returns 'L' from index 9.
    for (size_t i = 0; i + 1 < Caption.size(); ++i) {
        if (Caption[i] != L'&') continue;
        if (Caption[i + 1] == L'&') {
            ++i;
            continue;
        }
        return Caption[i + 1];
    }
    return 0;
}

}  // namespace

// ------------------------------------------------------------ input

void TTmCustomTabControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
    // The calls below can reach outside code. After each one the token is tested, and the method
    // returns at once when it reads false.
    auto alive = AliveToken();
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (!*alive) return;
    const bool designing = (GetComponentState() & csDesigning) != 0;
    // A disabled control ignores every button. At design time only the left button goes further.
    if (!GetEnabled() || (designing && Button != mbLeft)) return;
    // At run time a non-left press clears mouseDownTab_, so MouseMove cannot start a tab drag from
    // it.
    if (Button != mbLeft && !designing) {
        // Only the left button selects.
        mouseDownTab_ = -1;
        return;
    }
    UpdateTabs();
    const int i = TabAtPos(X, Y);
    // Recorded even when it is -1 or names a disabled tab; MouseMove reads it to decide whether to
    // begin dragging.
    mouseDownTab_ = i;
    if (i < 0 || !Tab(i)->Enabled) return;
    if (GetTabStop() && !designing && HandleAllocated()) {
        // Clicking the current tab, or any tab while unfocused, first tries to take the focus. If
        // the focus did not arrive and the tab is already current, no click event is raised.
        if (i == tabIndex_ || !Focused()) {
            if (CanFocus()) SetFocus();
            if (!*alive) return;
            if (!Focused() && i == tabIndex_) return;
        }
    }
    SetTabIndex(i);
    if (!*alive) return;
    // tabIndex_ equals i only when the change was accepted or the tab was already current, so a
    // refused change raises no click.
    if (i == tabIndex_) DoTabClick();
}

void TTmCustomTabControl::MouseMove(TShiftState Shift, int X, int Y)
{
    auto alive = AliveToken();
    // Hot tracking and tab hints run only outside design mode, and only when at least one of them
    // is switched on.
    if (!(GetComponentState() & csDesigning) && (hotTrack_ || tabHints_)) {
        const int i = TabAtPos(X, Y);
        if (i < 0) {
            const RECT area = GetTabAreaRect();
            const bool inArea = X >= area.left && X <= area.right && Y >= area.top && Y <= area.bottom;
            // The hint shown was the tab's: it goes with the pointer leaving it.
            if (tabHints_ && (hotTab_ >= 0 || inArea) && Application) Application->CancelHint();
            EndHotTrack();
            // Over the empty part of the tab strip the hint is blank. Outside the strip, the
            // control's own saved hint comes back; this overrides the restore done by EndHotTrack.
            if (tabHints_) Hint = inArea ? std::wstring() : savedHint_;
        } else if (i != hotTab_) {
            hotTab_ = i;
            if (hotTrack_) {
                // Set while the pointer is over a tab; RecordCardFrame skips the card shadow while
                // this flag is true.
                hotTrackPartial_ = true;
                RECT area = GetTabAreaRect();
                // One pixel more on the right and bottom so that outline pixels on those edges are
                // repainted too.
                area.right += 1;
                area.bottom += 1;
                if (HandleAllocated()) ::InvalidateRect(GetHandle(), &area, FALSE);
            }
            if (tabHints_) {
                // The hint window still shows the tab left behind: it is
                // cancelled, so that the pause under this tab shows its own.
                if (Application) Application->CancelHint();
                Hint = Tab(i)->Hint;
            }
            // Started only once. Its ticks end hot tracking if the pointer leaves the tabs without
            // a mouse move reaching this method.
            if (!hotTrackTimer_) StartHotTrackTimer();
        }
    }
    TCustomControl::MouseMove(Shift, X, Y);
    if (!*alive) return;
    // A drag begins once the left button is held after pressing on an enabled tab. The index is
    // bounds-checked again because tabs may have changed since the press.
    if (allowTabDragging_ && (Shift & ssLeft) && mouseDownTab_ >= 0 && mouseDownTab_ < TabCount() &&
        Tab(mouseDownTab_)->Enabled && !Dragging())
        BeginDrag(false);
}

void TTmCustomTabControl::StartHotTrackTimer()
{
    // Without a window handle no timer is made and hotTrackTimer_ stays 0, so the next tab change
    // in MouseMove tries again.
    if (!HandleAllocated()) return;
    // Ticks every 60 ms. A failed SetTimer returns 0, which also leaves the field clear for a
    // later retry.
    hotTrackTimer_ = ::SetTimer(GetHandle(), kHotTrackTimerId, 60, nullptr);
}

void TTmCustomTabControl::StopHotTrackTimer()
{
    // The field is cleared even when no handle exists to kill the timer on.
    if (hotTrackTimer_ && HandleAllocated()) ::KillTimer(GetHandle(), hotTrackTimer_);
    hotTrackTimer_ = 0;
}

void TTmCustomTabControl::HotTrackTimerTick()
{
    POINT p{};
    ::GetCursorPos(&p);
    p = ScreenToClient(p);
    // The cursor is read in client coordinates; hot tracking ends as soon as it is over no tab.
    if (TabAtPos(p.x, p.y) < 0) EndHotTrack();
}

void TTmCustomTabControl::EndHotTrack()
{
    StopHotTrackTimer();
    // The strip is repainted only if a tab was actually hot; the hint is restored in every case.
    const bool was = hotTab_ >= 0;
    hotTab_ = -1;
    if (was && HandleAllocated()) {
        RECT area = GetTabAreaRect();
        area.right += 1;
        area.bottom += 1;
        ::InvalidateRect(GetHandle(), &area, FALSE);
    }
    Hint = savedHint_;
}

void TTmCustomTabControl::KeyDown(WORD& Key, TShiftState Shift)
{
    auto alive = AliveToken();
    TCustomControl::KeyDown(Key, Shift);
    if (!*alive) return;
    const int count = TabCount();
    if (count == 0) return;
    // Arrow and Home/End directions flip for left tabs in standard sequence and for the other
    // orientations in reverse sequence. Example: on left tabs with tsStandard, Home scans from the
    // last index downward.
    const bool inverted =
        (tabOrientation_ == toLeft && tabSequence_ == tsStandard) || (tabOrientation_ != toLeft && tabSequence_ == tsReverse);
    int result = tabIndex_;
    if (Key == VK_HOME || Key == VK_END) {
        const bool toFirst = (Key == VK_HOME) != inverted;
        int i = toFirst ? 0 : count - 1;
        const int step = toFirst ? 1 : -1;
        for (;;) {
            // Running off either end selects nothing new and keeps the current tab.
            if (i < 0 || i >= count) {
                i = tabIndex_;
                break;
            }
            // The scan also stops on the current tab. Home/End therefore pick the first selectable
            // tab met before reaching the current one, or leave the selection unchanged.
            if (i == tabIndex_ || CanSelectTab(i)) break;
            if (!*alive) return;
            i += step;
        }
        result = i;
    } else if (Key == VK_LEFT || Key == VK_RIGHT || Key == VK_UP || Key == VK_DOWN) {
        bool forward = Key == VK_RIGHT || Key == VK_DOWN;
        if (inverted) forward = !forward;
        // With no current tab the start sits at the far end, so the first step wraps to the near
        // end: forward from count-1 gives 0.
        const int start = tabIndex_ < 0 ? (forward ? count - 1 : 0) : tabIndex_;
        int i = start;
        for (;;) {
            // Wraps around the ends. Example: with count 4 and current tab 3, forward gives 0 and
            // backward gives 2.
            i = forward ? (i + 1) % count : (i - 1 + count) % count;
            // A full circle without a selectable tab keeps the selection unchanged.
            if (i == start) {
                i = tabIndex_;
                break;
            }
            if (CanSelectTab(i)) break;
            if (!*alive) return;
        }
        result = i;
    } else {
        return;
    }
    // A result that differs from tabIndex_ has always passed CanSelectTab, since the loops stop
    // without it only on the current tab. It is -1 only when nothing was current and nothing was
    // found.
    if (result != tabIndex_ && result >= 0) {
        SetTabIndexApproved(result);
        if (!*alive) return;
        DoTabClick();
    }
}

bool TTmCustomTabControl::DialogChar(wchar_t Char)
{
    // A control that cannot take the focus leaves the character to other controls.
    if (!CanFocus()) return false;
    // CharUpperW given a value with a zero high word upper-cases that single character, so
    // accelerators match regardless of case: Alt+l finds "&Load".
    const wchar_t up = static_cast<wchar_t>(reinterpret_cast<uintptr_t>(::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Char)))));
    for (int i = 0; i < TabCount(); ++i) {
        const TTmTabData* t = Tab(i);
        const wchar_t a = AcceleratorOf(t->Caption);
        // Tabs with no accelerator, disabled tabs and hidden tabs are skipped; the first matching
        // tab wins.
        if (!a || !t->Enabled || !t->Visible) continue;
        const wchar_t au = static_cast<wchar_t>(reinterpret_cast<uintptr_t>(::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(a)))));
        if (au != up) continue;
        // Once a tab matches, the character counts as handled even when the focus or the selection
        // does not follow.
        auto alive = AliveToken();
        SetFocus();
        if (!*alive) return true;
        if (Focused()) {
            SetTabIndex(i);
            if (!*alive) return true;
            if (tabIndex_ == i) DoTabClick();
        }
        return true;
    }
    return false;
}

void TTmCustomTabControl::WndProc(TMessage& Message)
{
    switch (Message.Msg) {
    // Asks the dialog manager to deliver arrow keys to KeyDown rather than use them for focus
    // moves; the base handler is not called.
    case WM_GETDLGCODE: Message.Result = DLGC_WANTARROWS; return;
    case WM_SETFOCUS:
    // The focus rectangle is drawn only while focused (DrawTabContent), so the tabs repaint on
    // every focus change.
    case WM_KILLFOCUS: InvalidateTabs(); break;
    case WM_TIMER:
        // Only this control's hot-track timer is consumed; any other timer goes on to the base
        // handler.
        if (Message.WParam == kHotTrackTimerId && hotTrackTimer_) {
            HotTrackTimerTick();
            Message.Result = 0;
            return;
        }
        break;
    case CM_DIALOGCHAR:
        // Alt+letter typed anywhere on the form reaches here: the form
        // offers it to its controls (Controls.h), whichever one has the focus.
        if (DialogChar(static_cast<wchar_t>(Message.WParam))) {
            // A result of 1 tells the form the character was used.
            Message.Result = 1;
            return;
        }
        break;
    case WM_MOUSELEAVE:
        // Leaving the window ends hot tracking and restores the hint.
        if (hotTab_ >= 0 || tabHints_) EndHotTrack();
        break;
    default: break;
    }
    TCustomControl::WndProc(Message);
}

// ------------------------------------------------------------ tab dragging

RECT TTmCustomTabControl::DragMarkRect(int Index) const
{
    // The mark is 15 pixels along the tab edge and 8 across, straddling the tab's outer edge.
    // Example: a top tab at left 100 and top 20, before the current tab and not slanted, gives
    // left 92, right 107, top 18, bottom 26.
    const RECT T = GetTabRect(Index);
    const int h = fixedDimension_ / 2;
    // Whether the target lies before or after the current tab, in display order, decides which end
    // of the target tab carries the mark.
    const bool before = tabSequence_ == tsStandard ? Index < tabIndex_ : Index > tabIndex_;
    // Slanted styles move the mark by half the fixed tab dimension so it sits on the slanted edge.
    const bool dbOrBack = tabStyle_ == tsDoubleSlant || tabStyle_ == tsBackSlant;
    const bool singleOrDb = tabStyle_ == tsSingleSlant || tabStyle_ == tsDoubleSlant;
    const bool plus1 = tabStyle_ == tsCutCorner || tabStyle_ == tsRoundCorners || tabStyle_ == tsSquareCorners;
    RECT r{};
    switch (tabOrientation_) {
    case toTop:
    case toBottom:
        if (tabOrientation_ == toTop) {
            r.top = T.top - 2;
            r.bottom = T.top + 6;
        } else {
            r.top = T.bottom - 6;
            r.bottom = T.bottom + 2;
        }
        if (before) {
            r.left = T.left - 8 + (dbOrBack ? h : 0);
            r.right = T.left + 7 + (dbOrBack ? h : 0);
        } else {
            const int d = singleOrDb ? -h : plus1 ? 1 : 0;
            r.left = T.right - 7 + d;
            r.right = T.right + 8 + d;
        }
        break;
    case toLeft:
        r.left = T.left - 2;
        r.right = T.left + 6;
        // On left tabs the "before" mark goes at the tab's bottom end, and the "after" mark at its
        // top.
        if (before) {
            const int d = dbOrBack ? -h : plus1 ? 1 : 0;
            r.top = T.bottom - 7 + d;
            r.bottom = T.bottom + 8 + d;
        } else {
            r.top = T.top - 8 + (singleOrDb ? h : 0);
            r.bottom = T.top + 7 + (singleOrDb ? h : 0);
        }
        break;
    case toRight:
        r.left = T.right - 5;
        r.right = T.right + 3;
        if (before) {
            r.top = T.top - 8 + (dbOrBack ? h + 1 : 0);
            r.bottom = T.top + 7 + (dbOrBack ? h + 1 : 0);
        } else {
            const int d = singleOrDb ? -h : plus1 ? 1 : 0;
            r.top = T.bottom - 7 + d;
            r.bottom = T.bottom + 8 + d;
        }
        break;
    }
    return r;
}

void TTmCustomTabControl::DrawDragIndicator(const RECT& R)
{
    // The mark is drawn on the parent's surface, because it can reach past the control's own edges
    // (for example 2 pixels above a top tab).
    TWinControl* parent = GetParent();
    if (!parent || !parent->HandleAllocated()) return;
    HWND pw = parent->GetHandle();
    HDC dc = ::GetDCEx(pw, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS | DCX_LOCKWINDOWUPDATE);
    if (!dc) return;
    RECT pr = R;
    ::OffsetRect(&pr, GetLeft(), GetTop());
    const int w = pr.right - pr.left, h = pr.bottom - pr.top;
    TBitmap mark;
    // At least 1×1 so that a degenerate rectangle still yields a valid bitmap.
    mark.SetSize(std::max(w, 1), std::max(h, 1));
    TCanvas* mc = mark.GetCanvas();
    // The fill is the indicator colour XORed with the parent colour. SRCINVERT XORs it onto the
    // parent again, so plain parent pixels come out in the indicator colour. The black triangles
    // XOR as zero and leave pixels unchanged.
    SetCanvasBrush(mc, TmXorColorChannels(dragIndicatorColor_, parent->GetColor()));
    mc->FillRect(RECT{0, 0, w, h});
    SetCanvasBrush(mc, clBlack);
    mc->GetPen()->SetStyle(psClear);
    auto tri = [&](std::initializer_list<POINT> p) { mc->Polygon(std::vector<POINT>(p)); };
    switch (tabOrientation_) {
    case toTop: tri({{0, 0}, {8, 8}, {0, 8}}); tri({{7, 8}, {15, 0}, {15, 8}}); break;
    case toLeft: tri({{1, 0}, {8, 0}, {8, 8}}); tri({{-1, 15}, {8, 7}, {8, 15}}); break;
    case toBottom: tri({{-1, 8}, {-1, -1}, {8, -1}}); tri({{7, -1}, {15, 0}, {15, 8}}); break;
    case toRight: tri({{0, 0}, {7, 0}, {0, 7}}); tri({{0, 7}, {8, 15}, {0, 15}}); break;
    }
    ::BitBlt(dc, pr.left, pr.top, w, h, mc->GetHandle(), 0, 0, SRCINVERT);
    ::ReleaseDC(pw, dc);
}

// Drawing the same rectangle a second time XORs the mark away; the flag stops a second erase from
// drawing it back.
void TTmCustomTabControl::EraseDragMark()
{
    if (!dragMarkShown_) return;
    DrawDragIndicator(dragMarkRect_);
    dragMarkShown_ = false;
}

void TTmCustomTabControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept)
{
    TCustomControl::DragOver(Source, X, Y, State, Accept);
    // Only drags of this control's own tabs are handled here.
    if (Source != this) return;
    // Leaving clears the remembered target, so re-entering redraws the mark.
    if (State == dsDragLeave) {
        EraseDragMark();
        lastDragTarget_ = -1;
        return;
    }
    const int i = TabAtPos(X, Y);
    // Off every tab, the scroll timer is created once and re-armed with its first delay on each
    // such move; DragScrollTick then switches to the repeat delay.
    if (i == -1) {
        if (!dragScrollTimer_) {
            dragScrollTimer_ = std::make_unique<TTimer>(nullptr);
            dragScrollTimer_->SetOnTimer(TNotifyEvent(this, &TTmCustomTabControl::DragScrollTick));
        }
        dragScrollTimer_->SetInterval(dragScrollFirst_);
        dragScrollTimer_->SetEnabled(true);
    }
    // Dropping is accepted only over a tab other than the current one.
    Accept = i >= 0 && i != tabIndex_;
    // The mark is redrawn only when the target changes, because an XOR mark drawn twice would
    // vanish.
    if (i != lastDragTarget_) {
        lastDragTarget_ = i;
        EraseDragMark();
        if (Accept) {
            dragMarkRect_ = DragMarkRect(i);
            DrawDragIndicator(dragMarkRect_);
            dragMarkShown_ = true;
        }
    }
}

void TTmCustomTabControl::DragScrollTick(TObject*)
{
    try {
        // Every tick after the first uses the repeat delay.
        dragScrollTimer_->SetInterval(dragScrollRepeat_);
        if (!Dragging()) return;
        POINT p{};
        ::GetCursorPos(&p);
        p = ScreenToClient(p);
        int dir = 0;
        switch (tabOrientation_) {
        case toTop:
        // The direction comes from which side of the control the cursor has left by. On left tabs
        // it is inverted: above the top gives +1. A reverse sequence flips it again.
        case toBottom: dir = p.x < 0 ? -1 : p.x > GetWidth() ? 1 : 0; break;
        case toLeft: dir = p.y < 0 ? 1 : p.y > GetHeight() ? -1 : 0; break;
        case toRight: dir = p.y < 0 ? -1 : p.y > GetHeight() ? 1 : 0; break;
        }
        if (tabSequence_ == tsReverse) dir = -dir;
        if (dir != 0) ScrollTabs(dir > 0);
    } catch (...) {
        dragScrollTimer_->SetEnabled(false);
        throw;
    }
}

void TTmCustomTabControl::DragDrop(TObject* Source, int X, int Y)
{
    if (Source == this && allowTabDragging_) {
        // Scrolling stops and the mark is erased before the move; a drop that lands on no tab
        // moves nothing. The base handler is called in every case.
        if (dragScrollTimer_) dragScrollTimer_->SetEnabled(false);
        EraseDragMark();
        lastDragTarget_ = -1;
        const int i = TabAtPos(X, Y);
        if (i >= 0) MoveActiveTab(i);
    }
    TCustomControl::DragDrop(Source, X, Y);
}

}  // namespace themed
