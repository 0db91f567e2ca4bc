// The main window's layout: placing the controls of each pane whenever the
// window or a splitter changes size.
#include "app/untMain.h"

#include <algorithm>
#include <vector>

#include "classlib/WinHandles.h"

#include "app/FormParts.h"
#include "app/untMainShared.h"

namespace album {

using classlib::TControl;
using classlib::TObject;

using namespace mainform;

namespace {

// Places Buttons in one row across Width when each gets room for its
// caption, else one under the other; returns the height used. Form gives
// the layout's measures in the pixels shown.
int PlaceButtons(const classlib::TCustomForm& Form, const std::vector<classlib::TButton*>& Buttons, int X, int Y,
                 int Width)
{
    const int gap = Form.ScaleValue(kGap), height = Form.ScaleValue(kButtonHeight);
    const int n = static_cast<int>(Buttons.size());
    int need = 0;
    for (classlib::TButton* b : Buttons) need = std::max(need, CaptionWidth(b, b->GetCaption()) + Form.ScaleValue(16));
    if (need * n + gap * (n - 1) <= Width) {
        const int w = (Width - gap * (n - 1)) / n;
        for (int i = 0; i < n; ++i) {
            const int left = X + i * (w + gap);
            const int right = i == n - 1 ? X + Width : left + w;
            Buttons[i]->SetBounds(left, Y, right - left, height);
        }
        return height;
    }
    for (int i = 0; i < n; ++i) Buttons[i]->SetBounds(X, Y + i * (height + gap), Width, height);
    return n * height + (n - 1) * gap;
}

// The width of Box's widest item in the box's font.
int WidestItem(classlib::TComboBox* Box)
{
    int widest = 0;
    classlib::TScreenDC dc;
    classlib::TSelectObjectScope font(dc.Get(), Box->GetFont()->GetHandle());
    classlib::TStrings* items = Box->GetItems();
    for (int i = 0; i < items->GetCount(); ++i) {
        const std::wstring text = items->GetStrings(i);
        SIZE size{};
        ::GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    return widest;
}

// The width of a closed drop-down list box that shows each of its items
// whole: the widest item, the arrow button, the edges and the text's margins
// (of Form's scale: they also hold the pixels the splitters' whole percents
// may take from the box's pane, which grow with the window).
int ClosedBoxWidth(classlib::TComboBox* Box, const classlib::TCustomForm& Form)
{
    return WidestItem(Box) + ::GetSystemMetrics(SM_CXVSCROLL) + 4 * ::GetSystemMetrics(SM_CXEDGE) + Form.ScaleValue(8);
}

// The open list of Box as wide as its widest item in the box's font (with
// room for the list's scroll bar and edges), at most as wide as the work
// area of the box's monitor.
void FitDroppedList(classlib::TComboBox* Box, const classlib::TCustomForm& Form)
{
    int width = ClosedBoxWidth(Box, Form);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    const HMONITOR on = Box->HandleAllocated() ? ::MonitorFromWindow(Box->GetHandle(), MONITOR_DEFAULTTONEAREST)
                                               : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (::GetMonitorInfoW(on, &monitor)) width = std::min<int>(width, monitor.rcWork.right - monitor.rcWork.left);
    Box->SetDroppedWidth(std::max(width, Box->GetWidth()));
}

// A form still to be scaled to the screen (before its creation): its
// layout would measure texts of the screen's size against panes of the
// design's and move the splitters for nothing.
bool AwaitingScale(const classlib::TCustomForm& Form)
{
    return Form.Scaled && classlib::Screen && classlib::Screen->GetPixelsPerInch() != Form.GetPixelsPerInch();
}

}  // namespace

// ---- layout ---------------------------------------------------------------

bool TfrmMain::CanLayOut()
{
    // A minimised window has no client area: laid out then, every pane
    // would shrink to nothing and the splitters lose their places.
    return built_ && !Scaling() && !AwaitingScale(*this) && !(HandleAllocated() && ::IsIconic(GetHandle()));
}

void TfrmMain::LayoutControls()
{
    if (!CanLayOut()) return;
    SharePanes();
    PlaceControls();
}

void TfrmMain::PlaceControls()
{
    if (!CanLayOut()) return;
    LayoutBrowsePane();
    LayoutAlbumPane();
    LayoutDetailsPane();
    LayoutBottomPanel();
    LayoutStatusBar();
    ResetLables();
}

void TfrmMain::LayoutBrowsePane()
{
    // Find field, file list, type box, add buttons, preview.
    const auto S = [this](int Value) { return ScaleValue(Value); };
    const int kGap = S(mainform::kGap), kEditHeight = S(mainform::kEditHeight);
    const int kCheckHeight = S(mainform::kCheckHeight);
    TControl* pane = TmSplitter1->GetPane2();
    const int w = std::max(pane->GetClientWidth(), 1);
    const int h = pane->GetClientHeight();
    E1->SetBounds(0, 0, w, kEditHeight);
    // The previews' frames keep a gap above the bottom panel, whose
    // raised edge would otherwise swallow their light bottom edge.
    int bottom = h - kGap;
    const int preview = std::clamp(h / 3, S(60), S(160));
    bottom -= preview;
    BPanel1->SetBounds(0, bottom, w, preview);
    bottom -= kCheckHeight + kGap;
    ChB1->SetBounds(0, bottom, w, kCheckHeight);
    const int buttons = PlaceButtons(*this, {btnAdd, btnAddAll}, 0, 0, w);
    bottom -= buttons + kGap;
    PlaceButtons(*this, {btnAdd, btnAddAll}, 0, bottom, w);
    bottom -= kEditHeight + kGap;
    CB1->SetBounds(0, bottom, w, kEditHeight);
    FitDroppedList(CB1, *this);
    const int listTop = kEditHeight + kGap;
    LV1->SetBounds(0, listTop, w, std::max(bottom - kGap - listTop, S(20)));
}

void TfrmMain::LayoutAlbumPane()
{
    // The list over its buttons.
    const auto S = [this](int Value) { return ScaleValue(Value); };
    const int kGap = S(mainform::kGap);
    TControl* pane = TmSplitter2->GetPane1();
    const int w = std::max(pane->GetClientWidth(), 1);
    const int h = pane->GetClientHeight();
    const int rows = PlaceButtons(*this, {btnRemove, btnRemoveAll}, 0, 0, w);
    const int fileRow = PlaceButtons(*this, {btnOpen, btnSave}, 0, 0, w);
    int y = h - rows;
    PlaceButtons(*this, {btnRemove, btnRemoveAll}, 0, y, w);
    y -= fileRow + kGap;
    PlaceButtons(*this, {btnOpen, btnSave}, 0, y, w);
    LV2->SetBounds(0, 0, w, std::max(y - kGap, S(20)));
    if (LV2->GetColumns()->GetCount() > 0) LV2->GetColumns()->GetItem(0)->SetWidth(std::max(w - S(24), S(40)));
}

void TfrmMain::LayoutDetailsPane()
{
    // Rotation and move buttons, rotation text, title, description, preview.
    const auto S = [this](int Value) { return ScaleValue(Value); };
    const int kGap = S(mainform::kGap), kEditHeight = S(mainform::kEditHeight);
    const int kCheckHeight = S(mainform::kCheckHeight), kLabelHeight = S(mainform::kLabelHeight);
    const int kToolButton = S(mainform::kToolButton);
    TControl* pane = TmSplitter2->GetPane2();
    const int w = std::max(pane->GetClientWidth(), 1);
    const int h = pane->GetClientHeight();
    // Six buttons and the gap between the two groups share the pane's
    // width, at most 38 each: in a narrow pane (a small screen, a
    // file-type box that took the room) none passes its edge.
    const int toolWidth = std::clamp((w - S(8)) / 6, 1, S(38));
    int x = 0;
    for (TGlyphButton* b : {R1, R2, R3, R4}) {
        b->SetBounds(x, 0, toolWidth, kToolButton);
        x += toolWidth;
    }
    x = std::max(x + S(8), w - 2 * toolWidth);
    for (TGlyphButton* b : {btnPgUp, btnPgDown}) {
        b->SetBounds(x, 0, toolWidth, kToolButton);
        x += toolWidth;
    }
    int y = kToolButton + kGap;
    const int rotation = RotationTextHeight(w);
    LBL_Rotate->SetBounds(0, y, w, rotation);
    y += rotation + kGap;
    LBL_Title->SetBounds(0, y, w, kLabelHeight);
    y += kLabelHeight + S(2);
    E_Title->SetBounds(0, y, w, kEditHeight);
    y += kEditHeight + kGap + S(2);
    LBL_Desc->SetBounds(0, y, w, kLabelHeight);
    y += kLabelHeight + S(2);
    const int rest = h - y;
    const int desc = std::clamp(rest / 3, S(40), S(120));
    E_Desc->SetBounds(0, y, w, desc);
    y += desc + kGap + S(2);
    ChB2->SetBounds(0, y, w, kCheckHeight);
    y += kCheckHeight + kGap;
    BPanel2->SetBounds(0, y, w, std::max(h - kGap - y, S(30)));
}

void TfrmMain::LayoutBottomPanel()
{
    // One row. Each caption gets at most its share of the row (a longer one
    // is cut inside its control), so that a translation's long text never
    // pushes the fields or the buttons out of the window.
    const auto S = [this](int Value) { return ScaleValue(Value); };
    const int kGap = S(mainform::kGap), kEditHeight = S(mainform::kEditHeight);
    const int kButtonHeight = S(mainform::kButtonHeight), kLabelHeight = S(mainform::kLabelHeight);
    const int w = TmPanel1->GetClientWidth();
    const int top = (TmPanel1->GetHeight() - kButtonHeight) / 2 + S(1);
    const int editTop = top + (kButtonHeight - kEditHeight) / 2;
    const int labelTop = editTop + S(4);
    const auto buttonWidth = [&](classlib::TButton* B, int Least, int Share) {
        return std::clamp(CaptionWidth(B, B->GetCaption()) + S(20), Least, std::max(Least, Share));
    };
    int right = w - S(8);
    for (classlib::TButton* b : {btnCancel, btnStart}) {
        const int bw = buttonWidth(b, S(80), w / 8);
        right -= bw;
        b->SetBounds(right, top, bw, kButtonHeight);
        right -= kGap;
    }
    const int aw = buttonWidth(btnAdv, S(100), w / 6);
    right -= aw + S(8);
    btnAdv->SetBounds(right, top, aw, kButtonHeight);
    right -= S(12);
    btnDir->SetBounds(right - kButtonHeight, top, kButtonHeight, kButtonHeight);
    right -= kButtonHeight + S(2);
    // The labels share what the fields leave: the name field's width and
    // the folder field's smallest.
    const int nameWidth = S(150), leastFolder = S(60);
    const int labels = std::max(0, right - S(8) - nameWidth - S(12) - leastFolder - 2 * kGap);
    int albumLabel = CaptionWidth(LAlb, LAlb->GetCaption());
    int folderLabel = CaptionWidth(LDir, LDir->GetCaption());
    if (albumLabel + folderLabel > labels) {
        // The shorter keeps its width when it needs less than half.
        const int half = labels / 2;
        if (albumLabel <= half) folderLabel = labels - albumLabel;
        else if (folderLabel <= half) albumLabel = labels - folderLabel;
        else {
            albumLabel = half;
            folderLabel = labels - half;
        }
    }
    int x = S(8);
    LAlb->SetBounds(x, labelTop, albumLabel, kLabelHeight);
    x += albumLabel + kGap;
    EAlbName->SetBounds(x, editTop, nameWidth, kEditHeight);
    x += nameWidth + S(12);
    LDir->SetBounds(x, labelTop, folderLabel, kLabelHeight);
    x += folderLabel + kGap;
    EAlbDir->SetBounds(x, editTop, std::max(right - x, leastFolder), kEditHeight);
}

void TfrmMain::LayoutStatusBar()
{
    // Shell position | build bars | message | album position, the last
    // clear of the size grip.
    const auto S = [this](int Value) { return ScaleValue(Value); };
    const RECT grip = TmSB1->GetSizeGripRect();
    const int w = TmSB1->GetShowSizeGrip() ? std::min<int>(grip.left, TmSB1->GetClientWidth())
                                           : TmSB1->GetClientWidth();
    const int h = TmSB1->GetClientHeight();
    // The positions are shown whole up to lists of 100,000.
    const std::wstring longest = PositionText(99999, 100000);
    const int side = std::max({S(130), TmP2->WidthFor(longest), TmP22->WidthFor(longest)});
    TmP2->SetBounds(0, 0, side, h);
    TmB1->SetBounds(0, S(2), side, h - S(4));
    TmP22->SetBounds(w - side, 0, side, h);
    TmB11->SetBounds(w - side, S(2), side, h - S(4));
    int x = side + S(2);
    if (TmB3->GetVisible()) {
        // The build's state stands whole: the bars narrow for a long text
        // (a wait that names what holds the build), down to a third.
        int bar = S(160);
        const int room = w - side - S(2) - x - 2 * bar - S(4);
        const std::wstring& text = TmP6->GetCaption();
        const int need = text.empty() ? 0 : TmP6->WidthFor(text);
        if (need > room) bar = std::max(S(54), bar - (need - room + 1) / 2);
        TmB3->SetBounds(x, S(2), bar, h - S(4));
        TmB4->SetBounds(x + bar + S(2), S(2), bar, h - S(4));
        x += 2 * bar + S(4);
    } else if (TmB4->GetVisible()) {  // an album list being opened, with a long status
        TmB4->SetBounds(x, S(2), S(80), h - S(4));
        x += S(82);
    }
    TmP6->SetBounds(x, 0, std::max(w - side - S(2) - x, S(10)), h);
}

int TfrmMain::RotationTextHeight(int Width) const
{
    // Room for the longest of the texts, so that the fields below stay in
    // place whichever row is selected.
    classlib::TScreenDC dc;
    classlib::TSelectObjectScope font(dc.Get(), LBL_Rotate->GetFont()->GetHandle());
    int height = ScaleValue(kLabelHeight);
    for (const wchar_t* rotation : {L"90", L"180", L"270"}) {
        const std::wstring text = RotationLabelText(Translation, msgRotation, rotation);
        RECT r{0, 0, Width, 0};
        ::DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &r,
                    DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        height = std::max<int>(height, r.bottom - r.top);
    }
    return height;
}

int TfrmMain::PaneRoom() const
{
    return TMSP->GetWidth() - TMSP->GetSplitterWidth() - TmSplitter1->GetSplitterWidth() -
           TmSplitter2->GetSplitterWidth();
}

TPaneNeeds TfrmMain::PaneNeeds() const
{
    const int least = ScaleValue(kPaneMargin);
    // A box wider than the other panes leave at their least (a translation
    // of a huge text) is cut.
    const int files = std::clamp(ClosedBoxWidth(CB1, *this), least, std::max(least, PaneRoom() - 3 * least));
    const auto want = [&](TPane Pane, int Design) {
        return paneWidths_[Pane] > 0 ? paneWidths_[Pane] : ScaleValue(Design);
    };
    TPaneNeeds needs;
    needs.Least = {least, files, least, least};
    needs.Want = {want(pnTree, kTreeWidth), files, want(pnAlbum, kAlbumListWidth), want(pnDetails, kDetailsWidth)};
    return needs;
}

void TfrmMain::SharePanes()
{
    // Moving a splitter lays the panes out again, which comes back here.
    if (sharingPanes_) return;
    sharingPanes_ = true;
    const int outerBar = TMSP->GetSplitterWidth(), treeBar = TmSplitter1->GetSplitterWidth(),
              albumBar = TmSplitter2->GetSplitterWidth();
    const int browse = TMSP->GetPosition(), tree = TmSplitter1->GetPosition(), album = TmSplitter2->GetPosition();
    const int albumSide = TMSP->GetWidth() - outerBar - browse;
    const TPaneWidths now{tree, browse - treeBar - tree, album, albumSide - albumBar - album};
    TPanePins pins{};
    if (panesDropped_ == TmSplitter1) pins[pnTree] = true;
    if (panesDropped_ == TmSplitter2) pins[pnAlbum] = pins[pnDetails] = true;
    panesDropped_ = nullptr;
    const TPaneWidths widths = SharePaneWidths(now, PaneRoom(), PaneNeeds(), pins);
    for (int pane = 0; pane < pnCount; ++pane)
        if (pins[pane]) paneWidths_[pane] = widths[pane];
    // The outer splitter first: it resizes the inner ones, which place their
    // bars by their percents until they are set here.
    const int side = widths[pnTree] + treeBar + widths[pnFiles];
    if (TMSP->GetPosition() != side) TMSP->SetPosition(side);
    if (TmSplitter1->GetPosition() != widths[pnTree]) TmSplitter1->SetPosition(widths[pnTree]);
    if (TmSplitter2->GetPosition() != widths[pnAlbum]) TmSplitter2->SetPosition(widths[pnAlbum]);
    sharingPanes_ = false;
}

void TfrmMain::PaneBarMouseDown(TObject* Sender, classlib::TMouseButton Button, classlib::TShiftState, int, int)
{
    if (Button == classlib::mbLeft)
        paneDrag_ = dynamic_cast<themed::TTmSplitter*>(static_cast<classlib::TComponent*>(Sender));
}

void TfrmMain::PaneBarMouseUp(TObject*, classlib::TMouseButton, classlib::TShiftState, int, int)
{
    // The splitter has placed its bar (and told of it) before it tells of
    // the release.
    paneDrag_ = nullptr;
}

void TfrmMain::SharePanesLater()
{
    // Not while SharePanes itself moves the splitters. Posted every time
    // (the handler drops the copies waiting behind): the queue is not
    // looked at here, since that would serve messages inside a splitter's
    // layout, and no flag is kept, since a post to a window handle made
    // again since is lost.
    if (sharingPanes_ || !HandleAllocated()) return;
    ::PostMessageW(GetHandle(), kSharePanes, 0, 0);
}

void TfrmMain::FormResize(TObject* Sender)
{
    if (!CanLayOut()) return;
    // A pane resized inside a splitter's layout: the controls follow at
    // once, the panes are shared out from the message loop (moving a
    // splitter there would leave a pane's children unaligned).
    if (Sender == this) {
        LayoutControls();
    } else {
        PlaceControls();
        SharePanesLater();
    }
    for (imaging::TImgMView* grid : {ImPreView1, ImPreview2}) FitThumbnail(grid);
    FitFileListColumn();
    // A bar is dragged no further than the panes' least widths allow. The
    // file list's pane may narrow as far as the album side can make up for
    // at the drop (SharePanes gives it its width back from there).
    const TPaneNeeds needs = PaneNeeds();
    const int albumSpare = std::max(0, TmSplitter2->GetWidth() - TmSplitter2->GetSplitterWidth() -
                                           needs.Least[pnAlbum] - needs.Least[pnDetails]);
    TmSplitter1->SetMarginMax(std::max(0, needs.Least[pnFiles] - albumSpare));
    TmSplitter1->SetMarginMin(needs.Least[pnTree]);
    TmSplitter2->SetMarginMax(needs.Least[pnDetails]);
    TmSplitter2->SetMarginMin(needs.Least[pnAlbum]);
    ResetLables();
}

void TfrmMain::FitFileListColumn()
{
    // As wide as the client area, which a vertical scroll bar narrows:
    // wider, the list would scroll sideways for nothing. A second pass
    // follows a vertical scroll bar that went with the horizontal one.
    if (!LV1->HandleAllocated() || LV1->GetColumns()->GetCount() == 0) return;
    classlib::TListColumn* column = LV1->GetColumns()->GetItem(0);
    for (int pass = 0; pass < 2; ++pass) {
        RECT client{};
        ::GetClientRect(LV1->GetHandle(), &client);
        const int width = std::max<int>(client.right, ScaleValue(20));
        if (column->GetWidth() == width) break;
        column->SetWidth(width);
    }
}

void TfrmMain::ResetLables()
{
    // Over the album list, cut at the strip's end when its text is longer.
    const int left = TMSP->GetLeft() + FTree->GetWidth() + LV1->GetWidth() + 2 * TMSP->GetSplitterWidth();
    const int room = std::max(0, PanelTOP->GetClientWidth() - left);
    L3->SetBounds(left, L3->GetTop(), std::min(CaptionWidth(L3, L3->GetCaption()), room), L3->GetHeight());
}

void TfrmMain::TmSplitter1Change(TObject*)
{
    if (paneDrag_ == TmSplitter1) panesDropped_ = TmSplitter1;
    PlaceControls();
    SharePanesLater();
}

void TfrmMain::TmSplitter2Change(TObject*)
{
    if (paneDrag_ == TmSplitter2) panesDropped_ = TmSplitter2;
    PlaceControls();
    SharePanesLater();
    E_Title->SetWidth(E_Desc->GetWidth());
}

}  // namespace album
