// The tab control's records, colour sets and region cache, its life cycle,
// selection, scrolling and property setters. Layout, painting, input and
// the strip's buttons live in the TmTabControl*.cpp files beside it.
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

// ============================================================ tab records

void TTmTabData::Assign(const TPersistent* Source)
{
    // Copies only the fields set by users (caption, indices, colour, flags, hint). Layout fields
    // such as Row and RawRect are left as they are. A source that is not a TTmTabData goes to the
    // base Assign.
    if (auto* t = dynamic_cast<const TTmTabData*>(Source)) {
        Caption = t->Caption;
        DisabledIndex = t->DisabledIndex;
        ImageIndex = t->ImageIndex;
        Color = t->Color;
        Enabled = t->Enabled;
        Visible = t->Visible;
        Hint = t->Hint;
        return;
    }
    TPersistent::Assign(Source);
}

TTmTabData* TTmTabDataList::GetItem(int Index) const
{
    // A bad index throws EListError naming the index instead of reading outside the vector.
    if (Index < 0 || Index >= GetCount()) throw EListError(L"List index out of bounds (" + std::to_wstring(Index) + L")");
    return items_[static_cast<size_t>(Index)].get();
}

void TTmTabDataList::SetItem(int Index, TTmTabData* Item)
{
    // Item is wrapped first so it is freed even when the index check throws; on success the record
    // it replaces is destroyed.
    std::unique_ptr<TTmTabData> owned(Item);
    if (Index < 0 || Index >= GetCount()) throw EListError(L"List index out of bounds (" + std::to_wstring(Index) + L")");
    items_[static_cast<size_t>(Index)] = std::move(owned);
}

// The list takes ownership of Item.
void TTmTabDataList::Add(TTmTabData* Item) { items_.emplace_back(Item); }

void TTmTabDataList::Assign(const TPersistent* Source)
{
    if (auto* l = dynamic_cast<const TTmTabDataList*>(Source)) {
        // Assigning to itself does nothing; Clear would otherwise destroy the records before they
        // are copied.
        if (l == this) return;
        Clear();
        for (int i = 0; i < l->GetCount(); ++i) {
            auto* t = new TTmTabData;
            // Added before it is filled, so the list already owns the copy if Assign throws.
            Add(t);
            t->Assign(l->GetItem(i));
        }
        return;
    }
    TPersistent::Assign(Source);
}

// ============================================================ colour sets

void TTmTabColors::Assign(const TPersistent* Source)
{
    if (auto* c = dynamic_cast<const TTmTabColors*>(Source)) {
        // Goes through the setters so each assignment runs their RepaintOwner step.
        SetHighlightBar(c->highlightBar_);
        SetShadow(c->shadow_);
        SetUnselected(c->unselected_);
        return;
    }
    TPersistent::Assign(Source);
}

void TTmTabColors::RepaintOwner()
{
    // A colour set without an owner only stores its values.
    if (owner_) owner_->InvalidateTabs();
}

TM_REDRAW_SETTER(TTmTabColors, HighlightBar, TColor, highlightBar_, RepaintOwner)
TM_REDRAW_SETTER(TTmTabColors, Shadow, TColor, shadow_, RepaintOwner)
TM_REDRAW_SETTER(TTmTabColors, Unselected, TColor, unselected_, RepaintOwner)

void TTmTextColors::Assign(const TPersistent* Source)
{
    if (auto* c = dynamic_cast<const TTmTextColors*>(Source)) {
        SetDisabled(c->disabled_);
        SetSelected(c->selected_);
        SetUnselected(c->unselected_);
        return;
    }
    TPersistent::Assign(Source);
}

void TTmTextColors::RepaintOwner()
{
    if (owner_) owner_->InvalidateTabs();
}

TM_REDRAW_SETTER(TTmTextColors, Disabled, TColor, disabled_, RepaintOwner)
TM_REDRAW_SETTER(TTmTextColors, Selected, TColor, selected_, RepaintOwner)
TM_REDRAW_SETTER(TTmTextColors, Unselected, TColor, unselected_, RepaintOwner)

// ============================================================ region cache

void TTmTabRegionCacheItem::SetRegion(HRGN Region)
{
    // The item owns its region. A new handle replaces and deletes the old one, and passing the
    // current handle again does nothing, so it is not deleted while still held.
    if (Region == region_) return;
    if (region_) ::DeleteObject(region_);
    region_ = Region;
}

HRGN TTmTabRegionCache::FindRegion(const RECT& Rect) const
{
    // Linear search by exact rectangle, null when none matches; the handle stays owned by the
    // cache.
    for (const auto& item : items_)
        if (SameRect(item->TabRect, Rect)) return item->GetRegion();
    return nullptr;
}

void TTmTabRegionCache::AddRegion(const RECT& Rect, HRGN Region)
{
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const std::unique_ptr<TTmTabRegionCacheItem>& i) { return SameRect(i->TabRect, Rect); });
    // On a hit the cached region is kept and moved to the front, and the new handle is deleted
    // unless it is the same one.
    if (it != items_.end()) {
        std::unique_ptr<TTmTabRegionCacheItem> item = std::move(*it);
        items_.erase(it);
        // The cache owns what it was given: a second region for the same
        // rectangle is not kept.
        if (Region && Region != item->GetRegion()) ::DeleteObject(Region);
        items_.insert(items_.begin(), std::move(item));
    } else {
        auto item = std::make_unique<TTmTabRegionCacheItem>();
        item->TabRect = Rect;
        item->SetRegion(Region);
        // New and refreshed entries go to the front so Trim drops the least recently added from
        // the back. Example: capacity 2, add A, B, C gives C, B, and A's item is dropped.
        items_.insert(items_.begin(), std::move(item));
    }
    Trim();
}

void TTmTabRegionCache::Trim()
{
    // -1 means no limit.
    if (capacity_ == -1) return;
    while (static_cast<int>(items_.size()) > capacity_) items_.pop_back();
}

void TTmTabRegionCache::SetCapacity(int Value)
{
    // 0 and values below -1 throw; a smaller capacity trims at once.
    if (Value < -1 || Value == 0)
        throw ETmTabControlError(L"Capacity must be -1 (to cache all regions) or > 0");
    if (Value == capacity_) return;
    capacity_ = Value;
    Trim();
}

// ===================================================== TTmCustomTabControl

TTmCustomTabControl::TTmCustomTabControl(TComponent* AOwner)
    : TCustomControl(AOwner),
      bitmap_(std::make_unique<TBitmap>()),
      tabData_(std::make_unique<TTmTabDataList>()),
      regionCache_(std::make_unique<TTmTabRegionCache>()),
      drawFont_(std::make_unique<TFont>()),
      imageLink_(std::make_unique<TChangeLink>()),
      tabColors_(std::make_unique<TTmTabColors>(this)),
      textColors_(std::make_unique<TTmTextColors>(this))
{
    // Assigned rather than combined, so the base class's default styles are replaced.
    ControlStyle = csAcceptsControls | csCaptureMouse | csClickEvents | csOpaque;
    SetTabStop(true);
    SetBounds(0, 0, 300, 100);
    // drawFont_ starts as a copy of the control's font and is copied again in FontChanged.
    drawFont_->Assign(GetFont());
    // Any change in the linked image list repaints the tabs.
    imageLink_->OnChange = TNotifyEvent(this, &TTmCustomTabControl::InvalidateTabs_);
}

TTmCustomTabControl::~TTmCustomTabControl()
{
    StopHotTrackTimer();
    if (Dragging()) EndDrag(false);
    // Stops the image list from notifying this control once it is gone.
    if (images_) images_->RemoveFreeNotification(this);
}

void TTmCustomTabControl::InvalidateTabs_(TObject*) { InvalidateTabs(); }

void TTmCustomTabControl::CreateParams(TCreateParams& Params)
{
    TCustomControl::CreateParams(Params);
    // Without these class styles a resize does not invalidate the whole window; Resize flags the
    // tabs instead.
    Params.WindowClassStyle &= ~(CS_HREDRAW | CS_VREDRAW);
}

bool TTmCustomTabControl::InLoadingState() const { return (GetComponentState() & csLoading) != 0; }

void TTmCustomTabControl::Notification(TComponent* AComponent, TOperation Operation)
{
    TCustomControl::Notification(AComponent, Operation);
    // The image list is being freed: the pointer and the change link are cleared so neither refers
    // to it, and the tabs are laid out again.
    if (Operation == opRemove && AComponent == images_) {
        images_ = nullptr;
        imageLink_->SetSender(nullptr);
        TabsChanged();
    }
}

void TTmCustomTabControl::Loaded()
{
    TCustomControl::Loaded();
    savedHint_ = Hint;
    // Only the flag: a descendant rebuilds its tabs in its own Loaded.
    SetTabsChanged(true);
    // The streamed tab index gives way to defaultTabIndex_.
    if (tabIndex_ != defaultTabIndex_) tabIndex_ = defaultTabIndex_;
    // Vertical text needs a TrueType font, so any other font is replaced by Verdana.
    if (textOrientation_ == orVertical && !TmIsTrueTypeFont(GetFont())) GetFont()->SetName(L"Verdana");
    // Runs the index through the setter, with its range check and events.
    SetTabIndex(tabIndex_);
}

// ------------------------------------------------------------ flags

void TTmCustomTabControl::TabsChanged() { SetTabsChanged(true); }

void TTmCustomTabControl::SetTabsChanged(bool Value)
{
    bool was = tabsChanged_;
    tabsChanged_ = Value;
    // Invalidates only on the change from false to true, so repeated TabsChanged calls while
    // already flagged do nothing more. Clearing the flag never invalidates.
    if (Value && !was) InvalidateTabs();
}

void TTmCustomTabControl::InvalidateTabs()
{
    hotTrackPartial_ = false;
    Invalidate();
}

void TTmCustomTabControl::FontChanged(TObject* Sender)
{
    TCustomControl::FontChanged(Sender);
    drawFont_->Assign(GetFont());
    TabsChanged();
}

void TTmCustomTabControl::Resize()
{
    TCustomControl::Resize();
    TabsChanged();
}

// Reports the erase as done without drawing, leaving the area to the paint code.
void TTmCustomTabControl::EraseBackground(TMessage& Message) { Message.Result = 1; }

// ------------------------------------------------------------ selection

bool TTmCustomTabControl::CanSelectTab(int Index)
{
    // The checks run in order. An empty list or an index out of range, a hidden tab, or a disabled
    // tab outside design time gives false. The current tab gives true without asking, and any
    // other tab is left to OnChanging, starting from allowed.
    if (TabCount() == 0 || Index < 0 || Index >= TabCount()) return false;
    const TTmTabData* t = Tab(Index);
    if (!t->Visible) return false;
    if (!t->Enabled && !(GetComponentState() & csDesigning)) return false;
    if (Index == tabIndex_) return true;
    bool allow = true;
    DoChanging(Index, allow);
    return allow;
}

void TTmCustomTabControl::DoChanging(int NewIndex, bool& AllowChange) { OnChanging(this, NewIndex, AllowChange); }

void TTmCustomTabControl::DoChange() { OnChange(this); }

void TTmCustomTabControl::DoPageChange() { OnPageChange(this); }

void TTmCustomTabControl::DoTabClick() { OnTabClick(this); }

void TTmCustomTabControl::DoTabOrderChange(int OldIndex, int NewIndex) { OnTabOrderChange(this, OldIndex, NewIndex); }

bool TTmCustomTabControl::DoClose()
{
    // Starts at false, so a tab closes only when OnClose sets the flag.
    bool allow = false;
    OnClose(this, allow);
    return allow;
}

void TTmCustomTabControl::DoGetTextColor(int TabIndex, TTmTextStyle Style, bool& Handled, TColor& Color)
{
    OnGetTextColor(this, TabIndex, Style, Color, Handled);
}

void TTmCustomTabControl::SetTabIndex(int Value)
{
    // While loading or reading, or when DeferTabIndex holds, the value is only stored, unchecked.
    if ((GetComponentState() & (csLoading | csReading)) || DeferTabIndex()) {
        tabIndex_ = Value;
        return;
    }
    // *alive is tested after each step that runs user handlers; once it is false no member is
    // touched.
    auto alive = AliveToken();
    // Out-of-range values, -1 included, deselect without OnChanging, OnChange or OnPageChange.
    if (Value < 0 || Value >= TabCount()) {
        tabIndex_ = -1;
        InvalidateTabs();
    } else {
        // Re-selecting the current tab, or a change marked by applyApproved_, skips CanSelectTab.
        const bool allowed = Value == tabIndex_ || applyApproved_ || CanSelectTab(Value);
        if (!*alive) return;
        if (allowed) {
            const int oldIndex = tabIndex_, oldFirst = firstShownTab_;
            tabIndex_ = Value;
            // Without scrolling, the selected tab's row moves to row 0. With scrolling,
            // firstShownTab_ moves back to the tab or steps forward until the tab is shown.
            if (!scrolling_)
                RotateRows();
            else if (Value < firstShownTab_)
                firstShownTab_ = Value;
            else
                while (firstShownTab_ < tabIndex_ && !IsTabShown(tabIndex_)) ++firstShownTab_;
            // Repaints only when the selection or the first shown tab changed.
            if (firstShownTab_ != oldFirst || tabIndex_ != oldIndex) {
                InvalidateTabs();
                if (scroller_) scroller_->Invalidate();
            }
            if (tabIndex_ != oldIndex) {
                DoChange();
                if (!*alive) return;
                DoPageChange();
                if (!*alive) return;
            }
        }
    }
    // The strip's buttons are refreshed on every path that gets here.
    if (showCloseButton_ && closeButton_) closeButton_->Invalidate();
    if (showMenuButton_ && menuButton_) menuButton_->Invalidate();
    if (showCloseButtonOnActiveTab_ && activeCloseButton_) activeCloseButton_->SetVisible(tabIndex_ >= 0);
}

void TTmCustomTabControl::RotateRows()
{
    if (tabIndex_ < 0 || tabIndex_ >= TabCount()) return;
    int maxRow = 0;
    for (int i = 0; i < TabCount(); ++i) maxRow = std::max(maxRow, Tab(i)->Row);
    if (maxRow == 0) return;
    // One band per row, holding the vertical span of that row's first visible tab; a row without
    // visible tabs keeps a null band.
    std::vector<std::unique_ptr<TRectClass>> bands(static_cast<size_t>(maxRow + 1));
    for (int i = 0; i < TabCount(); ++i) {
        const TTmTabData* t = Tab(i);
        if (!t->Visible) continue;
        auto& b = bands[static_cast<size_t>(t->Row)];
        if (!b) b = std::make_unique<TRectClass>(t->RawRect);
    }
    // d shifts every row so the selected one lands on 0. Example: maxRow 2, selected row 1 gives d
    // = 2, and rows 0, 1, 2 become 2, 0, 1.
    const int d = (maxRow - Tab(tabIndex_)->Row + 1) % (maxRow + 1);
    if (d == 0) return;
    for (int i = 0; i < TabCount(); ++i) {
        TTmTabData* t = Tab(i);
        if (!t->Visible) continue;
        t->Row = (t->Row + d) % (maxRow + 1);
        // Each tab takes the top and bottom of its new row's band; horizontal positions stay, and
        // hidden tabs keep their row.
        if (const auto& b = bands[static_cast<size_t>(t->Row)]) {
            t->RawRect.top = b->Rect.top;
            t->RawRect.bottom = b->Rect.bottom;
        }
    }
    // Cached regions belong to the old rectangles, so the cache is emptied.
    regionCache_->Clear();
}

// ------------------------------------------------------------ scrolling

void TTmCustomTabControl::ScrollTabs(bool Forward)
{
    // Steps the first shown tab towards the hidden end until a tab shows
    // there; none does: the first shown tab stays.
    const int count = TabCount();
    // Scrolling happens only when the last (or first) visible tab is hidden and firstShownTab_ is
    // not already at that end.
    const int edge = Forward ? LastVisibleTab() : FirstVisibleTab();
    const bool room = Forward ? firstShownTab_ < count - 1 : firstShownTab_ > 0;
    if (room && edge >= 0 && !IsTabShown(edge)) {
        const int old = firstShownTab_;
        for (;;) {
            firstShownTab_ += Forward ? 1 : -1;
            if (Forward ? firstShownTab_ >= count : firstShownTab_ < 0) {
                firstShownTab_ = old;
                break;
            }
            if (IsTabShown(firstShownTab_)) {
                InvalidateTabs();
                break;
            }
        }
    }
    // These run whether or not the first shown tab moved.
    if (showCloseButtonOnActiveTab_ && tabIndex_ >= 0 && activeCloseButton_)
        activeCloseButton_->SetVisible(IsTabShown(tabIndex_));
    if (scroller_) scroller_->Invalidate();
    OnScrolledTabs(this);
}

void TTmCustomTabControl::ScrollerUpRightClick(TObject*)
{
    // Up/right steps forward with the standard sequence, except on toRight tabs, where the reverse
    // sequence does; down/left does the opposite.
    const bool forward = tabOrientation_ == toRight ? tabSequence_ == tsReverse : tabSequence_ == tsStandard;
    ScrollTabs(forward);
}

void TTmCustomTabControl::ScrollerDownLeftClick(TObject*)
{
    const bool forward = tabOrientation_ == toRight ? tabSequence_ == tsReverse : tabSequence_ == tsStandard;
    ScrollTabs(!forward);
}

void TTmCustomTabControl::CloseTab(TObject*)
{
    // With no tab selected, OnClose is not asked.
    if (tabIndex_ < 0) return;
    if (DoClose()) CloseActiveTab();
}

// ------------------------------------------------------------ setters

#define TM_SET(Name, Field, After)          \
    void TTmCustomTabControl::Name(decltype(Field) Value) \
    {                                        \
        if (Value == Field) return;          \
        Field = Value;                       \
        After;                               \
    }

// Each generated setter returns on an unchanged value, stores it and runs its After step. Settings
// that change layout call TabsChanged, and settings that only change colour call InvalidateTabs.
// AlignTabs only lays out again with MultiLine.
TM_SET(SetAlignTabs, alignTabs_, if (multiLine_) TabsChanged())
TM_SET(SetBoldCurrentTab, boldCurrentTab_, TabsChanged())
TM_SET(SetButtonColor, buttonColor_, InvalidateTabs();
       if (scroller_) scroller_->Invalidate(); if (closeButton_) closeButton_->Invalidate();
       if (menuButton_) menuButton_->Invalidate())
TM_SET(SetShowCard, showCard_, TabsChanged())
TM_SET(SetShowCardFrame, showCardFrame_, TabsChanged())
TM_SET(SetUseColoredTabs, useColoredTabs_, InvalidateTabs())
TM_SET(SetImagePosition, imagePosition_, TabsChanged())
TM_SET(SetImageAlignment, imageAlignment_, TabsChanged())
TM_SET(SetImageAlignmentVertical, imageAlignmentVertical_, TabsChanged())
TM_SET(SetHotTrackColor, hotTrackColor_, InvalidateTabs())
TM_SET(SetHotTrackColorSource, hotTrackColorSource_, InvalidateTabs())
TM_SET(SetHotTrackColorType, hotTrackColorType_, InvalidateTabs())
TM_SET(SetHotTrackStyle, hotTrackStyle_, InvalidateTabs())
TM_SET(SetMultiLine, multiLine_, TabsChanged())
TM_SET(SetShowFocusRect, showFocusRect_, Invalidate())
TM_SET(SetSoftCorners, softCorners_, TabsChanged())
TM_SET(SetTabOverlap, tabOverlap_, TabsChanged())
TM_SET(SetTabSequence, tabSequence_, TabsChanged())
TM_SET(SetTabStyle, tabStyle_, TabsChanged())
TM_SET(SetTextAlignment, textAlignment_, TabsChanged())
TM_SET(SetTextAlignmentVertical, textAlignmentVertical_, TabsChanged())
TM_SET(SetUseGradients, useGradients_, InvalidateTabs())
TM_SET(SetTransparent, transparent_, InvalidateTabs())
#undef TM_SET

#define TM_SET_NONNEG(Name, Field)           \
    void TTmCustomTabControl::Name(int Value) \
    {                                         \
        if (Value < 0 || Value == Field) return; \
        Field = Value;                        \
        TabsChanged();                        \
    }

TM_SET_NONNEG(SetImageMargin, imageMargin_)
TM_SET_NONNEG(SetMargin, margin_)
TM_SET_NONNEG(SetRowIndent, rowIndent_)
TM_SET_NONNEG(SetRowOverlap, rowOverlap_)
TM_SET_NONNEG(SetTabHeight, tabHeight_)
TM_SET_NONNEG(SetTabWidth, tabWidth_)
#undef TM_SET_NONNEG

void TTmCustomTabControl::SetCutCornerSize(int Value)
{
    // Negative values are ignored; layout is redone only for the tsCutCorner style.
    if (Value < 0 || Value == cutCornerSize_) return;
    cutCornerSize_ = Value;
    if (tabStyle_ == tsCutCorner) TabsChanged();
}

void TTmCustomTabControl::SetBackgroundColor(TColor Value)
{
    // Any call, even with the current colour, ends ParentBackgroundColor.
    parentBackgroundColor_ = false;
    if (Value == backgroundColor_) return;
    backgroundColor_ = Value;
    InvalidateTabs();
}

void TTmCustomTabControl::SetParentBackgroundColor(bool Value)
{
    if (Value == parentBackgroundColor_) return;
    parentBackgroundColor_ = Value;
    // With a parent, the message brings in the parent's colour through ParentColorChanged.
    if (GetParent()) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TTmCustomTabControl::ParentColorChanged()
{
    auto alive = AliveToken();
    TCustomControl::ParentColorChanged();
    if (!*alive || !parentBackgroundColor_ || !GetParent()) return;
    SetBackgroundColor(GetParent()->GetColor());
    // SetBackgroundColor clears the flag, so it is set back afterwards.
    parentBackgroundColor_ = true;
}

void TTmCustomTabControl::ColorChanged()
{
    if (useColoredTabs_) {
        // With coloured tabs, the change goes to the child controls as CM_PARENTCOLORCHANGED
        // instead of the base handler and repaint.
        NotifyControls(CM_PARENTCOLORCHANGED);
        return;
    }
    auto alive = AliveToken();
    TCustomControl::ColorChanged();
    if (*alive) InvalidateTabs();
}

void TTmCustomTabControl::SetShowFullFrame(bool Value)
{
    if (Value == showFullFrame_) return;
    showFullFrame_ = Value;
    // A shadow needs the full frame: turning the frame off clears the shadow, and turning the
    // shadow on sets the frame.
    if (!Value) showShadow_ = false;
    TabsChanged();
}

void TTmCustomTabControl::SetShowShadow(bool Value)
{
    if (Value == showShadow_) return;
    showShadow_ = Value;
    if (Value) showFullFrame_ = true;
    TabsChanged();
    InvalidateTabs();
}

// Frame colour for the strip's buttons: the flat colour shifted in luminance by the adjustment.
TColor TTmCustomTabControl::OutlineFlatColor() const { return TmShiftColorLuminance(flatColor_, flatColorAdjustment_); }

void TTmCustomTabControl::UpdateButtonFrameColors()
{
    const TColor f = OutlineFlatColor();
    if (scroller_) scroller_->SetFrameColor(f);
    if (closeButton_) closeButton_->SetFrameColor(f);
    if (activeCloseButton_) activeCloseButton_->SetFrameColor(f);
    if (menuButton_) menuButton_->SetFrameColor(f);
}

void TTmCustomTabControl::SetFlatColor(TColor Value)
{
    if (Value == flatColor_) return;
    flatColor_ = Value;
    UpdateButtonFrameColors();
    InvalidateTabs();
}

void TTmCustomTabControl::SetFlatColorAdjustment(int Value)
{
    if (Value == flatColorAdjustment_) return;
    flatColorAdjustment_ = Value;
    UpdateButtonFrameColors();
    InvalidateTabs();
}

void TTmCustomTabControl::SetShowCloseButton(bool Value)
{
    if (Value == showCloseButton_) return;
    showCloseButton_ = Value;
    // Buttons are created on first show and later only hidden. A new button takes the current
    // frame colour, and both close buttons route OnClose to CloseTab.
    if (Value && !closeButton_) {
        closeButton_ = new TTmTabControlCloseButton(this);
        closeButton_->SetFrameColor(OutlineFlatColor());
        closeButton_->OnClose = TNotifyEvent(this, &TTmCustomTabControl::CloseTab);
    }
    if (closeButton_) closeButton_->SetVisible(Value);
    TabsChanged();
    InvalidateTabs();
}

void TTmCustomTabControl::SetShowCloseButtonOnActiveTab(bool Value)
{
    if (Value == showCloseButtonOnActiveTab_) return;
    showCloseButtonOnActiveTab_ = Value;
    if (Value && !activeCloseButton_) {
        activeCloseButton_ = new TTmActiveTabCloseButton(this);
        activeCloseButton_->SetFrameColor(OutlineFlatColor());
        activeCloseButton_->OnClose = TNotifyEvent(this, &TTmCustomTabControl::CloseTab);
    }
    // The active-tab close button shows only while a tab is selected.
    if (activeCloseButton_) activeCloseButton_->SetVisible(Value && tabIndex_ >= 0);
    TabsChanged();
    InvalidateTabs();
}

void TTmCustomTabControl::SetShowMenuButton(bool Value)
{
    if (Value == showMenuButton_) return;
    showMenuButton_ = Value;
    if (Value && !menuButton_) {
        menuButton_ = new TTmTabMenuButton(this);
        menuButton_->SetFrameColor(OutlineFlatColor());
    }
    if (menuButton_) menuButton_->SetVisible(Value);
    TabsChanged();
    InvalidateTabs();
}

void TTmCustomTabControl::SetHotTrack(bool Value)
{
    // Hot tracking and tab hints share one timer, stopped only when both are off.
    if (!Value && !tabHints_) StopHotTrackTimer();
    hotTrack_ = Value;
}

void TTmCustomTabControl::SetTabHints(bool Value)
{
    if (!Value && !hotTrack_) StopHotTrackTimer();
    tabHints_ = Value;
}

void TTmCustomTabControl::SetImages(TCustomImageList* Value)
{
    if (Value == images_) return;
    if (images_) images_->RemoveFreeNotification(this);
    images_ = Value;
    imageLink_->SetSender(Value);
    // Registers so Notification can clear images_ when the list is freed.
    if (Value) Value->FreeNotification(this);
    TabsChanged();
}

void TTmCustomTabControl::SetTextOrientation(TOrientation Value)
{
    if (Value == textOrientation_) return;
    textOrientation_ = Value;
    // While loading, the font check waits for Loaded.
    if (!(GetComponentState() & csLoading) && !TmIsTrueTypeFont(GetFont())) GetFont()->SetName(L"Verdana");
    TabsChanged();
}

void TTmCustomTabControl::SetTabOrientation(TTmTabOrientation Value)
{
    if (Value == tabOrientation_) return;
    tabOrientation_ = Value;
    // While loading or reading, no layout is flagged here; Loaded sets the flag.
    if (!(GetComponentState() & (csLoading | csReading))) TabsChanged();
}

void TTmCustomTabControl::SetRegionCacheCapacity(int Value)
{
    // Invalid values are ignored here, so the cache's throw is never reached from this setter.
    if ((Value == -1 || Value > 0) && Value != regionCacheCapacity_) {
        regionCacheCapacity_ = Value;
        regionCache_->SetCapacity(Value);
    }
}

// ------------------------------------------------------------ alignment

void TTmCustomTabControl::AdjustClientRect(RECT& Rect)
{
    // The buttons are placed before the display rectangle is read, except while loading or
    // reading. The rectangle is also kept in lastDisplayRect_.
    if (!(GetComponentState() & (csLoading | csReading))) {
        PlaceCloseButton();
        PlaceMenuButton();
        PlaceScroller();
    }
    Rect = GetDisplayRect();
    lastDisplayRect_ = Rect;
}

}  // namespace themed
