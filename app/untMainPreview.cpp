// The main window's previews: the small preview grids under both lists,
// their progress bars, the lists' hints and popup menu and the enlarged
// preview window.
#include "app/untMain.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "classlib/SysUtils.h"
#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/proc/PxRotate.h"
#include "imaging/views/grid/ImgMView.h"

#include "app/BackgroundRead.h"
#include "app/PreviewPicture.h"
#include "app/untPreView.h"

#include "app/untMainShared.h"

namespace album {

using classlib::TControl;
using classlib::TListItem;
using classlib::TObject;

using namespace mainform;

// ---- previews ---------------------------------------------------------------

void TfrmMain::FitThumbnail(imaging::TImgMView* Grid)
{
    // The single thumbnail fills its grid; the grid fills its panel (its own
    // bounds may lag behind the panel's until it is realigned).
    classlib::TControl* panel = Grid->GetParent();
    Grid->SetThumbHeight(std::max(panel->GetClientHeight(), 1));
    Grid->SetThumbWidth(std::max(panel->GetClientWidth(), 1));
}

TfrmMain::TPreviewRead& TfrmMain::PreviewReadOf(imaging::TImgMView* Grid)
{
    return previewReads_[Grid == ImPreView1 ? 0 : 1];
}

void TfrmMain::AbandonPreviewRead(imaging::TImgMView* Grid)
{
    TPreviewRead& slot = PreviewReadOf(Grid);
    if (slot.Read) {
        slot.Read->Abandon();
        slot.Read.reset();
        slot.Picture.reset();
        // The bar of the abandoned read goes.
        PreviewProgress(Grid, 100);
    }
}

void TfrmMain::ShowPreview(imaging::TImgMView* Grid, const std::wstring& FileName, std::optional<int> Angle)
{
    // The file shown before is let go: its read, still running, is stopped
    // and whatever it makes is dropped.
    AbandonPreviewRead(Grid);
    Grid->Clear();
    FitThumbnail(Grid);
    if (!classlib::FileExists(FileName)) return;
    auto picture = std::make_shared<TPreviewPicture>();
    picture->FileName = FileName;
    picture->ThumbWidth = Grid->GetThumbWidth();
    picture->ThumbHeight = Grid->GetThumbHeight();
    picture->Enlarge = Grid->EnlargeSmallImages;
    picture->Filter = Grid->ThumbnailResampleFilter;
    picture->Angle = Angle;
    picture->Background = Grid->GetBackground();
    TPreviewRead& slot = PreviewReadOf(Grid);
    ++PreviewReadsStarted;
    slot.Picture = picture;
    slot.Read = TBackgroundRead::Start(
        [picture](const std::atomic<bool>& Stop, const std::function<void(int)>& Progress) {
            ReadPreviewPicture(*picture, Stop, Progress);
        },
        HandleAllocated() ? GetHandle() : nullptr, kPreviewRead, ++previewTicket_);
    if (!slot.Read) {
        slot.Picture.reset();
        return;
    }
    // Without a window to hear of its end the read is waited for here.
    if (!HandleAllocated()) {
        if (slot.Read->DoneEvent()) ::WaitForSingleObject(slot.Read->DoneEvent(), INFINITE);
        PreviewReadMessage(TBackgroundRead::kDone, slot.Read->Tag());
    }
}

void TfrmMain::PreviewReadMessage(WPARAM Kind, LPARAM Ticket)
{
    for (imaging::TImgMView* grid : {ImPreView1, ImPreview2}) {
        TPreviewRead& slot = PreviewReadOf(grid);
        // A message of a read abandoned meanwhile finds no slot.
        if (!slot.Read || slot.Read->Tag() != Ticket) continue;
        if (Kind == TBackgroundRead::kProgress) {
            const int percent = slot.Read->TakePercent();
            if (percent < 100) PreviewProgress(grid, percent);
            return;
        }
        if (!slot.Read->Done()) return;
        const std::shared_ptr<TPreviewPicture> picture = std::move(slot.Picture);
        slot.Read.reset();
        PreviewProgress(grid, 100);
        grid->BeginPaintLock();
        const int index = grid->AppendImage();
        if (picture->Read) {
            grid->SetImageBitmap(index, &picture->Image);
            grid->SetImageSourceWidth(index, picture->SourceWidth);
            grid->SetImageSourceHeight(index, picture->SourceHeight);
        } else {
            imaging::TPxBitmap wrong;
            grid->DoWrongImage(&wrong, index);
            grid->SetImageBitmap(index, &wrong);
        }
        grid->EndPaintLock();
        return;
    }
}

bool TfrmMain::PreviewReading(imaging::TImgMView* Grid)
{
    return PreviewReadOf(Grid).Read != nullptr;
}

void TfrmMain::ClearPreview(imaging::TImgMView* Grid)
{
    AbandonPreviewRead(Grid);
    Grid->Clear();
}

void TfrmMain::PreviewProgress(imaging::TImgMView* Grid, int Percent)
{
    if (Grid == ImPreView1)
        ImPreview1IOProgress(Grid, Percent);
    else
        ImPreview2IOProgress(Grid, Percent);
}

void TfrmMain::ChB1Click(TObject*)
{
    if (!ChB1->GetChecked()) {
        ClearShellPreview();
    } else if (ShellIndex >= 0 && ShellIndex < LV1->GetItems()->GetCount()) {
        ShowShellItem(LV1->GetItems()->GetItem(ShellIndex));
    }
}

void TfrmMain::ChB2Click(TObject*)
{
    if (!ChB2->GetChecked()) {
        ClearPreview(ImPreview2);
    } else if (AlbumIndex >= 0 && AlbumIndex < LV2->GetItems()->GetCount()) {
        if (const TAlbumRow* record = AlbumRowOf(LV2->GetItems()->GetItem(AlbumIndex)))
            ShowPreview(ImPreview2, record->Path, record->Rotation());
    }
}

namespace {

// A preview load reports every percent, and each drawing of the bar costs
// the window thread a few milliseconds: the bar is drawn at most every
// kPreviewProgressMs, and always at the start and the end of a load.
constexpr ULONGLONG kPreviewProgressMs = 50;

bool ShowPreviewProgress(ULONGLONG& Shown, int Percent)
{
    const ULONGLONG now = ::GetTickCount64();
    if (Percent > 0 && Percent < 100 && now - Shown < kPreviewProgressMs) return false;
    Shown = now;
    return true;
}

}  // namespace

void TfrmMain::ImPreview1IOProgress(TObject*, int Percent)
{
    if (!ShowPreviewProgress(previewProgressShown_[0], Percent)) return;
    TmB1->SetPercent(static_cast<uint16_t>(std::clamp(Percent, 0, 100)));
    TmB1->SetVisible(Percent < 100);
    TmP2->SetVisible(Percent >= 100);
}

void TfrmMain::ImPreview2IOProgress(TObject*, int Percent)
{
    if (!ShowPreviewProgress(previewProgressShown_[1], Percent)) return;
    TmB11->SetPercent(static_cast<uint16_t>(std::clamp(Percent, 0, 100)));
    TmB11->SetVisible(Percent < 100);
    TmP22->SetVisible(Percent >= 100);
}

void TfrmMain::LV1MouseEnter(TObject*)
{
    if (LV1->GetItems()->GetCount() == 0) return;
    if (!BuildRunning()) TmP6->SetCaption(LV1->Hint);
    popupOwner_ = LV1;
    PopUp1->SetTag(1);
}

void TfrmMain::LV1MouseLeave(TObject*)
{
    if (!BuildRunning()) TmP6->SetCaption(L"");
}

void TfrmMain::AppHint(TObject*)
{
    if (!built_) return;
    const std::wstring& hint = classlib::Application->GetHint();
    // The lists show their own hint by their enter and leave rules; the
    // build state ("Press ESC", "Cancelling...") stays until the build ends.
    if (BuildRunning()) return;
    if (hint.empty()) {
        TmP6->SetCaption(L"");
    } else if (hint != LV1->Hint && hint != LV2->Hint) {
        TmP6->SetCaption(hint);
    }
}

void TfrmMain::LV2MouseEnter(TObject*)
{
    if (LV2->GetItems()->GetCount() > 0 && !BuildRunning()) TmP6->SetCaption(LV2->Hint);
    if (LV2->GetSelCount() > 0) {
        popupOwner_ = LV2;
        PopUp1->SetTag(2);
    }
}

void TfrmMain::LV2MouseMove(TObject* Sender, classlib::TShiftState, int, int)
{
    if (LV2->GetSelCount() == 0) {
        popupOwner_ = nullptr;
        PopUp1->SetTag(0);
        return;
    }
    LV2MouseEnter(Sender);
}

void TfrmMain::btnDirClick(TObject*)
{
    FBrowser->SetTitle(msgSelectDir);
    FBrowser->SetPath(EAlbDir->GetText());
    // A virtual folder has no path to write an album to.
    if (FBrowser->Execute() && !FBrowser->GetPath().empty()) EAlbDir->SetText(FBrowser->GetPath());
}

void TfrmMain::popLargePreViewClick(TObject*)
{
    classlib::TListView* list = PopUp1->GetTag() == 1 ? static_cast<classlib::TListView*>(LV1)
                                : PopUp1->GetTag() == 2 ? LV2
                                                        : nullptr;
    if (!list || list->GetSelCount() == 0) return;
    // The row the menu opened over; without one (the entry clicked by other
    // means), the row the menu key would act on.
    int row = list == menuList_ ? menuRow_ : -1;
    const int count = list->GetItems()->GetCount();
    if (row < 0 || row >= count || !list->GetItems()->GetItem(row)->GetSelected())
        row = list->HandleAllocated() ? MenuRow(list->GetHandle(), nullptr) : list->GetItemIndex();
    ShowLargePreView(list == LV1 ? L'L' : L'R', row);
}

void TfrmMain::ShowLargePreView(wchar_t Mode, int Index)
{
    if (frmPreview) frmPreview->ShowItem(Mode, Index);
}

}  // namespace album
