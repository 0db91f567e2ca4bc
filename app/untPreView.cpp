#include "app/untPreView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/BackgroundRead.h"
#include "app/FailureTexts.h"
#include "app/FormParts.h"
#include "app/ReadMemory.h"
#include "imaging/model/PxMemoryCharge.h"
#include "app/Translations.h"
#include "app/WindowFit.h"
#include "app/untMain.h"
#include "classlib/ComCtrls.h"
#include "classlib/Dialogs.h"
#include "classlib/StdCtrls.h"
#include "classlib/SysUtils.h"
#include "controls/shell/ShellControls.h"
#include "controls/themed/TmPanel.h"
#include "controls/themed/TmPrgres.h"
#include "controls/themed/TmStatus.h"
#include "controls/toolbar/MbDock.h"
#include "controls/toolbar/MbItem.h"
#include "controls/toolbar/MbToolbar.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStreamUtils.h"
#include "imaging/proc/ImgProc.h"
#include "imaging/views/view/ImgView.h"

namespace album {

using namespace classlib;

TfrmPreview* frmPreview = nullptr;

namespace {

// Cursor ids of the view over a picture larger than the window (grab) and
// while dragging it; not registered, so the default cursor shows.
constexpr TCursor kGrabCursor = 5;
constexpr TCursor kGrabbingCursor = 6;

// Posted by the read of the shown file (TBackgroundRead): WParam its kind,
// LParam its ticket.
constexpr UINT kLargePictureRead = WM_APP + 1;
// Posted by the read of the shown file's whole pixels, as kLargePictureRead.
constexpr UINT kWholePictureRead = WM_APP + 2;
// How long ShowItem waits for its file before it shows the window empty and
// lets the read go on with the window answering.
constexpr DWORD kQuickShowMs = 150;

// Design width of the status pane of the rest state.
constexpr int kReadyPaneWidth = 60;

// The toolbar glyphs in image-list order, and what a button without
// glyphs shows instead.
struct TGlyph {
    const wchar_t* Resource;
    const wchar_t* Text;
};
constexpr TGlyph kGlyphs[] = {
    {L"TB_FIRST", L"|<"},    {L"TB_PREV", L"<"},    {L"TB_NEXT", L">"},       {L"TB_LAST", L">|"},
    {L"TB_ZOOMOUT", L"-"},   {L"TB_ZOOMIN", L"+"},  {L"TB_ZOOM100", L"1:1"},  {L"TB_FIT", L"Fit"},
    {L"TB_ROT90", L"90"},    {L"TB_ROT180", L"180"}, {L"TB_ROT270", L"270"}, {L"TB_ADD", L"Add"},
    {L"TB_REMOVE", L"Remove"}};
enum TGlyphIndex { giFirst, giPrev, giNext, giLast, giZoomOut, giZoomIn, giZoom100, giFit, giRot90, giRot180,
                   giRot270, giAdd, giRemove };

// The key colour of the glyphs: their transparent pixels.
constexpr TColor kGlyphKey = static_cast<TColor>(0xFF00FF);

// Fills List from the program's bitmap resources Suffix ("" or "_D"), each
// glyph stretched by Form's scale (pixel for pixel, so that the key colour
// stays exact); false (List empty) when one of them is missing.
bool LoadGlyphs(toolbar::TMbImageList* List, const wchar_t* Suffix, const TCustomForm& Form)
{
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    try {
        List->Clear();
        for (const TGlyph& g : kGlyphs) {
            TBitmap bmp;
            bmp.LoadFromResourceName(inst, std::wstring(g.Resource) + Suffix);
            const int w = Form.ScaleValue(bmp.GetWidth()), h = Form.ScaleValue(bmp.GetHeight());
            if (w == bmp.GetWidth() && h == bmp.GetHeight()) {
                List->AddMasked(&bmp, kGlyphKey);
                continue;
            }
            if (List->GetCount() == 0) {
                List->SetWidth(w);
                List->SetHeight(h);
            }
            TBitmap big;
            big.SetPixelFormat(pf24bit);
            big.SetSize(w, h);
            HDC dc = big.GetCanvas()->GetHandle();
            ::SetStretchBltMode(dc, COLORONCOLOR);
            ::StretchBlt(dc, 0, 0, w, h, bmp.GetCanvas()->GetHandle(), 0, 0, bmp.GetWidth(), bmp.GetHeight(),
                         SRCCOPY);
            List->AddMasked(&big, kGlyphKey);
        }
        return true;
    } catch (const Exception&) {
        List->Clear();
        return false;
    }
}

// The number of a zoom list entry (its text without the last character).
int EntryNumber(const std::wstring& Text)
{
    int value = 0;
    return TryStrToInt(Text.substr(0, Text.empty() ? 0 : Text.size() - 1), value) ? value : 0;
}

void SelectOnly(TListView* List, int Index)
{
    TListItems* items = List->GetItems();
    for (int i = 0; i < items->GetCount(); ++i) items->GetItem(i)->SetSelected(false);
    if (Index >= 0 && Index < items->GetCount()) items->GetItem(Index)->SetSelected(true);
}

}  // namespace

TfrmPreview::TfrmPreview(TComponent* AOwner) : TForm(AOwner)
{
    SetName(L"frmPreview");
    SetCaption(L"");
    SetClientWidth(560);
    SetClientHeight(400);

    // The toolbar is built as if read with the form, so its entries keep
    // their row order as priority: on a narrow window the last ones go
    // behind the chevron first, as in the main window's menus.
    classlib::BeginLoading(this);
    // A dock along the top that keeps its one toolbar in place (no drag
    // handle), the toolbar as wide as the dock.
    MbDock1 = NewControl<toolbar::TMbDock>(this, this, L"MbDock1");
    MbDock1->SetAllowDrag(false);
    MbToolbar1 = NewControl<toolbar::TMbToolbar>(this, MbDock1, L"MbToolbar1");
    MbToolbar1->SetFullSize(true);
    MbToolbar1->SetShowHint(true);

    ImgListMain = NewComponent<toolbar::TMbImageList>(this, L"ImgListMain");
    ImgListD = NewComponent<toolbar::TMbImageList>(this, L"ImgListD");
    const bool glyphs = LoadGlyphs(ImgListMain, L"", *this) && LoadGlyphs(ImgListD, L"_D", *this);
    if (glyphs) {
        // Disabled buttons draw their glyphs from the second list.
        ImgListMain->SetDisabledImages(ImgListD);
        MbToolbar1->SetImages(ImgListMain);
    } else {
        ImgListMain->Clear();
        ImgListD->Clear();
    }

    toolbar::TMbCustomItem* row = MbToolbar1->GetItems();
    auto item = [&](toolbar::TMbItem** Member, const wchar_t* Name, int Glyph, void (TfrmPreview::*Click)(TObject*)) {
        auto* i = NewComponent<toolbar::TMbItem>(this, Name);
        i->DisplayXP = false;
        if (glyphs && Glyph >= 0)
            i->SetImageIndex(Glyph);
        else if (Glyph >= 0)
            i->SetCaption(kGlyphs[Glyph].Text);
        if (Click) i->OnClick = TNotifyEvent(this, Click);
        row->Add(i);
        *Member = i;
    };
    auto separator = [&] { row->Add(new toolbar::TMbSeparatorItem(this)); };
    item(&mnuFirst, L"mnuFirst", giFirst, &TfrmPreview::mnuFirstClick);
    item(&mnuPrevious, L"mnuPrevious", giPrev, &TfrmPreview::mnuFirstClick);
    item(&mnuNext, L"mnuNext", giNext, &TfrmPreview::mnuFirstClick);
    item(&mnuLast, L"mnuLast", giLast, &TfrmPreview::mnuFirstClick);
    separator();
    item(&btnZoomOut, L"btnZoomOut", giZoomOut, &TfrmPreview::btnZoomOutClick);
    CB_Zoom = NewComponent<TComboBox>(this, L"CB_Zoom");
    CB_Zoom->SetBounds(0, 0, 64, 21);
    CB_Zoom->DropDownCount = 12;
    CB_Zoom->OnSelect = TNotifyEvent(this, &TfrmPreview::CB_ZoomSelect);
    CB_Zoom->OnKeyPress = TKeyPressEvent(this, &TfrmPreview::CB_ZoomKeyPress);
    CB_ZoomItem = NewComponent<toolbar::TMbControlItem>(this, L"CB_ZoomItem");
    CB_ZoomItem->SetControl(CB_Zoom);
    row->Add(CB_ZoomItem);
    item(&btnZoomIn, L"btnZoomIn", giZoomIn, &TfrmPreview::btnZoomOutClick);
    item(&btnZoom100, L"btnZoom100", giZoom100, &TfrmPreview::btnZoom100Click);
    item(&btnAutoFit, L"btnAutoFit", giFit, &TfrmPreview::btnZoom100Click);
    btnAutoFit->SetEnabled(false);
    separator();
    item(&R1, L"R1", -1, &TfrmPreview::R1Click);
    R1->SetVisible(false);
    item(&R2, L"R2", giRot90, &TfrmPreview::R1Click);
    item(&R3, L"R3", giRot180, &TfrmPreview::R1Click);
    item(&R4, L"R4", giRot270, &TfrmPreview::R1Click);
    separator();
    item(&mnuList, L"mnuList", giAdd, &TfrmPreview::mnuListClick);
    item(&mnuListAll, L"mnuListAll", -1, &TfrmPreview::mnuListAllClick);
    mnuListAll->SetVisible(false);
    item(&mnuSaveAs, L"mnuSaveAs", -1, nullptr);
    mnuSaveAs->SetVisible(false);
    classlib::EndLoading(this);
    MbToolbar1->Rearrange();

    TmSB = NewControl<themed::TTmStatusBar>(this, this, L"TmSB");
    TmSB->SetAlign(alBottom);
    TmSB->SetHeight(22);
    TmProgr1 = NewControl<themed::TTmProgressBar>(this, TmSB, L"TmProgr1");
    TmProgr1->SetWidth(160);
    TmProgr1->SetAlign(alLeft);
    TmProgr1->SetVisible(false);
    TmSP2 = NewControl<themed::TTmStatusPane>(this, TmSB, L"TmSP2");
    TmSP2->SetWidth(kReadyPaneWidth);
    TmSP2->SetAlign(alLeft);
    TmSP2->SetCaption(L"OK");
    TmSP1 = NewControl<themed::TTmStatusPane>(this, TmSB, L"TmSP1");
    TmSP1->SetAlign(alClient);

    ImgView1 = NewControl<imaging::TImg>(this, this, L"ImgView1");
    ImgView1->SetAlign(alClient);
    ImgView1->SetBorderStyle(imaging::bsNone);
    // Fitting shrinks large pictures and enlarges small ones.
    ImgView1->AutoFit = true;
    ImgView1->SetShowHint(true);
    ImgView1->SetOnProgress(imaging::TPxProgressEvent(this, &TfrmPreview::ImgView1Progress));
    ImgView1->OnMouseDown = TMouseEvent(this, &TfrmPreview::ImgView1MouseDown);
    ImgView1->OnMouseMove = TMouseMoveEvent(this, &TfrmPreview::ImgView1MouseMove);
    ImgView1->OnMouseUp = TMouseEvent(this, &TfrmPreview::ImgView1MouseUp);

    ImgIO1 = NewComponent<imaging::TImgIO>(this, L"ImgIO1");
    SaveImgDialog1 = NewComponent<TSaveDialog>(this, L"SaveImgDialog1");

    OnCreate = TNotifyEvent(this, &TfrmPreview::FormCreate);
    OnShow = TNotifyEvent(this, &TfrmPreview::FormShow);
    OnClose = TCloseEvent(this, &TfrmPreview::FormClose);
    OnResize = TNotifyEvent(this, &TfrmPreview::FormResize);
}

TfrmPreview::~TfrmPreview()
{
    // A read still running ends on its own thread with what it owns.
    if (read_) read_->Abandon();
    if (wholeRead_) wholeRead_->Abandon();
    DestroyComponents();
    if (frmPreview == this) frmPreview = nullptr;
}

void TfrmPreview::CreateParams(TCreateParams& Params)
{
    TForm::CreateParams(Params);
    Params.ExStyle |= WS_EX_TOPMOST;
}

// ------------------------------------------------------------ source lists

TListView* TfrmPreview::SourceList() const
{
    if (!frmMain) return nullptr;
    return Mode == L'R' ? frmMain->LV2 : static_cast<TListView*>(frmMain->LV1);
}

int TfrmPreview::SourceCount() const
{
    TListView* list = SourceList();
    return list ? list->GetItems()->GetCount() : 0;
}

int TfrmPreview::CurrentIndex() const
{
    if (Mode == L'R') return frmMain ? frmMain->AlbumRowIndex(rowId_) : -1;
    return static_cast<int>(GetTag());
}

TListItem* TfrmPreview::ShownRow() const
{
    const int index = Mode == L'R' ? CurrentIndex() : -1;
    return index >= 0 ? frmMain->LV2->GetItems()->GetItem(index) : nullptr;
}

void TfrmPreview::ShowItem(wchar_t AMode, int Index)
{
    if (!frmMain) return;
    TListView* list = AMode == L'R' ? frmMain->LV2 : static_cast<TListView*>(frmMain->LV1);
    if (Index < 0 || Index >= list->GetItems()->GetCount()) return;
    const TAlbumRow* record = AMode == L'R' ? frmMain->AlbumRowOf(list->GetItems()->GetItem(Index)) : nullptr;
    if (AMode == L'R' && !record) return;
    const std::wstring path = AMode == L'R' ? record->Path : frmMain->LV1->GetItemPathAt(Index);
    if (!FileExists(path)) return;
    Mode = AMode;
    rowId_ = Mode == L'R' ? frmMain->AlbumRowId(list->GetItems()->GetItem(Index)) : 0;
    ShowListCommands();
    SetArrows(Index, list->GetItems()->GetCount());
    SetTag(Index);
    if (!GetVisible()) ImgView1->FillWithBackground();
    if (HandleAllocated() && ::IsIconic(GetHandle())) ::ShowWindow(GetHandle(), SW_RESTORE);
    SetCaption(ExtractFileName(path));

    // The file is read on a thread of its own, so that the window goes on
    // answering however long it takes; the read of the file shown before is
    // abandoned. A file read at once is shown as if read here.
    AbandonRead();
    AbandonWholeRead();
    // What is shown goes with its charge before the next read asks the
    // budget: the window's own picture never keeps its successor waiting.
    LetPicturesGo();
    auto picture = std::make_shared<TLargePicture>();
    picture->Path = path;
    picture->MaxSide = ShownMaxSide();
    // The window hears of the read's end also before it was first shown.
    HandleNeeded();
    read_ = TBackgroundRead::Start(
        [picture](const std::atomic<bool>& Stop, const std::function<void(int)>& Progress) {
            ReadLargePicture(*picture, Stop, Progress);
        },
        HandleAllocated() ? GetHandle() : nullptr, kLargePictureRead, ++readTicket_);
    if (!read_) {
        ReadLargePicture(*picture, std::atomic<bool>(false), [](int) {});
        ShowPicture(*picture);
        return;
    }
    picture_ = picture;
    const HANDLE done = read_->DoneEvent();
    if (!HandleAllocated() || (done && ::WaitForSingleObject(done, kQuickShowMs) == WAIT_OBJECT_0)) {
        if (done) ::WaitForSingleObject(done, INFINITE);
        ReadMessage(TBackgroundRead::kDone, read_->Tag());
        return;
    }
    // Meanwhile a shown window names the new file over an empty view, and
    // nothing of the file shown before is taken for it; a window not shown
    // waits for the parameters to say the file is a picture (ReadMessage).
    if (GetVisible() || (picture->ParamsKnown.load(std::memory_order_acquire) && picture->Readable)) ShowWaiting();
}

void TfrmPreview::ShowWaiting()
{
    mnuList->SetEnabled(false);
    ImgView1->GetIO()->FileParams->FileName.clear();
    ImgView1->FillWithBackground();
    Show();
    TmSP1->SetCaption(L"");
}

int TfrmPreview::ShownMaxSide()
{
    const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return std::max({width, height, 1});
}

void TfrmPreview::ReadLargePicture(TLargePicture& Picture, const std::atomic<bool>& Stop,
                                   const std::function<void(int)>& Progress)
{
    // What the read makes is taken from its charge where it is made; the
    // guess from the parameters orders the reads. The charge is held until
    // the read returns, also when the window let it go; a picture read
    // keeps it (Picture.Charge) for what it still holds.
    TReadMemory& budget = TReadMemory::Process();
    const int64_t paramsBytes = TReadMemory::ParamsBytesOf(Picture.Path);
    TReadCharge charge = budget.Admit(paramsBytes, &Stop, TReadHolder::EnlargedPreview);
    Picture.IO = imaging::TImgIO::CreateForBitmap(&Picture.Image);
    imaging::TImgIO* io = Picture.IO.get();
    Picture.Stamp = TFileStamp::Of(Picture.Path);
    if (charge.Admitted()) {
        const imaging::TPxChargeScope scope(charge.Source());
        io->SetStopRequest(&Stop);
        Picture.Readable = ReadPictureParams(io, Picture.Path);
        Picture.Orientation = PictureOrientation(*io->FileParams);
        // The view applies the orientation: a quarter turn swaps the sides.
        const bool quarter = Picture.Orientation >= 5 && Picture.Orientation <= 8;
        Picture.FullWidth = quarter ? io->FileParams->Height : io->FileParams->Width;
        Picture.FullHeight = quarter ? io->FileParams->Width : io->FileParams->Height;
        Picture.FullBytes = paramsBytes + TReadMemory::PictureBytes(*io->FileParams, 0);
    }
    // The window opens for a picture as soon as it is known to be one.
    Picture.ParamsKnown.store(true, std::memory_order_release);
    Progress(0);
    if (!Picture.Readable || Stop) return;
    const int64_t need = paramsBytes + TReadMemory::PictureBytes(*io->FileParams, Picture.MaxSide);
    if (!charge.Raise(std::max(need, charge.Bytes()), &Stop)) return;
    io->OnProgress = imaging::TPxProgressEvent::FromFunction(
        [](void* Report, TObject*, int Percent) { (*static_cast<const std::function<void(int)>*>(Report))(Percent); },
        const_cast<std::function<void(int)>*>(&Progress));
    // A run again sets what it asks of the load as the first did.
    TReadMemory::ReadCharged(charge, &Stop, [&] {
        Picture.Image.FreeImage(true);
        ReadLargePixels(Picture, Stop);
    });
    // A take refused anywhere leaves no picture.
    if (charge.Refused() != 0) {
        Picture.Loaded = false;
        Picture.Image.FreeImage(true);
        Picture.Failure = imaging::TPxReadFailure::OverBudget;
    } else if (!Picture.Loaded && !Stop) {
        Picture.Failure = io->GetLastFailure();
        if (Picture.Failure == imaging::TPxReadFailure::None) Picture.Failure = imaging::TPxReadFailure::Unreadable;
    }
    Picture.Changed = TFileStamp::Of(Picture.Path) != Picture.Stamp;
    io->OnProgress = {};
    io->SetStopRequest(nullptr);
    if (Picture.Loaded) {
        // The guess is done with; what the picture holds stays charged.
        charge.Set(0);
        Picture.Charge = std::move(charge);
    }
}

void TfrmPreview::ReadLargePixels(TLargePicture& Picture, const std::atomic<bool>& Stop)
{
    imaging::TImgIO* io = Picture.IO.get();
    // The view's loads apply the EXIF orientation (FormCreate).
    io->FileParams->SetApplyOrientation(true);
    io->FileParams->LoadMaxSide = Picture.MaxSide;
    try {
        // By content, as the small previews and the album read it.
        io->LoadFromFileAuto(Picture.Path);
        Picture.Loaded = !io->AbortFlag;
    } catch (const Exception&) {
        Picture.Loaded = false;
    }
    const int width = Picture.Image.GetWidth(), height = Picture.Image.GetHeight();
    if (Picture.Loaded && !Stop && Picture.MaxSide > 0 && std::max(width, height) > Picture.MaxSide) {
        // Reduced here to what the screen can show: the window thread then
        // takes over a picture whose size the screen bounds.
        int fitWidth = 0, fitHeight = 0;
        imaging::PxAspectFit(width, height, Picture.MaxSide, Picture.MaxSide, fitWidth, fitHeight);
        imaging::TPxBitmap reduced;
        try {
            const std::unique_ptr<imaging::TImgProc> proc = imaging::TImgProc::CreateForBitmap(&Picture.Image);
            proc->AutoUndo = false;
            proc->SetUndoLimit(0);
            proc->ResampleTo(&reduced, std::max(fitWidth, 1), std::max(fitHeight, 1), imaging::rfFastLinear);
        } catch (const Exception&) {
            reduced.FreeImage(true);
        }
        if (reduced.GetWidth() > 0 && reduced.GetHeight() > 0) {
            Picture.Image.FreeImage(true);
            reduced.MoveStorageTo(&Picture.Image);
        } else {
            Picture.Loaded = false;
        }
    }
    if (Picture.Loaded && !Stop && Picture.Turn % 360 != 0) {
        // The turn the user gave the copy shown meanwhile.
        try {
            const std::unique_ptr<imaging::TImgProc> proc = imaging::TImgProc::CreateForBitmap(&Picture.Image);
            proc->AutoUndo = false;
            proc->SetUndoLimit(0);
            proc->Rotate(Picture.Turn, false, 0, static_cast<TColor>(-1));
        } catch (const Exception&) {
            Picture.Loaded = false;
        }
    }
}

void TfrmPreview::AbandonRead()
{
    if (!read_) return;
    read_->Abandon();
    read_.reset();
    picture_.reset();
    ImgView1Progress(ImgView1, 100);
}

bool TfrmPreview::Reading() const { return read_ != nullptr; }

void TfrmPreview::ReadMessage(WPARAM Kind, LPARAM Ticket)
{
    // A message of a read abandoned meanwhile is ignored.
    if (!read_ || read_->Tag() != Ticket) return;
    if (Kind == TBackgroundRead::kProgress) {
        // Taken before the facts are looked at: a report made after the
        // facts were set posts again, or is this one.
        const int percent = read_->TakePercent();
        if (!GetVisible() && picture_->ParamsKnown.load(std::memory_order_acquire) && picture_->Readable)
            ShowWaiting();
        if (percent < 100 && GetVisible()) ImgView1Progress(ImgView1, percent);
        return;
    }
    if (!read_->Done()) return;
    const std::shared_ptr<TLargePicture> picture = std::move(picture_);
    read_.reset();
    ImgView1Progress(ImgView1, 100);
    ShowPicture(*picture);
}

void TfrmPreview::ShowPicture(TLargePicture& Picture)
{
    mnuList->SetEnabled(true);
    if (!Picture.Readable) {
        mnuList->SetEnabled(false);
        if (!GetVisible()) return;
        ImgView1->FillWithBackground();
    }
    // The turn a new album row gets from this orientation (a mirrored one
    // included: the build undoes the mirroring).
    R1->SetTag(RotationOf(RotationOfOrientation(Picture.Orientation)));

    Show();
    TmSP1->SetCaption(L"");
    if (Picture.Loaded) {
        imaging::TImgIO* io = ImgView1->GetIO();
        io->FileParams->Assign(Picture.IO->FileParams);
        io->FileParams->FileName = Picture.Path;
        // The read's picture is taken over, not copied, with its charge;
        // what was shown is freed first, then its charges go.
        Picture.Image.MoveStorageTo(ImgView1->GetPxBitmap());
        copy_.FreeImage(true);
        wholeCharge_.Release();
        shownCharge_ = std::move(Picture.Charge);
        ImgView1->Update();
    } else {
        // A picture that fails to load leaves the view empty.
        ImgView1->FillWithBackground();
    }
    // A picture larger than the screen came reduced: the zoom shown is
    // of the file's pixels.
    imaging::TPxBitmap* shown = ImgView1->GetPxBitmap();
    const int shownSide = shown ? std::max(shown->GetWidth(), shown->GetHeight()) : 0;
    const int fullSide = std::max(Picture.FullWidth, Picture.FullHeight);
    shownScale_ = Picture.Loaded && shownSide > 0 && fullSide > shownSide ? double(shownSide) / fullSide : 1.0;
    copyScale_ = shownScale_;
    wholeBytes_ = Picture.FullBytes;
    wholeRefused_ = false;
    wholeWhy_.clear();
    shownStamp_ = Picture.Stamp;
    turned_ = 0;
    ImgView1->SetVisible(false);
    if (ImgView1->AutoFit && FileZoom() > 100) {
        ImgView1->AutoFit = false;
        SetFileZoom(100);
        btnZoom100->SetEnabled(false);
        btnAutoFit->SetEnabled(true);
    }
    ImgView1->SetVisible(true);
    ImgView1->SetTag(1);
    CheckZoom();
}

double TfrmPreview::FileZoom() const { return ImgView1->GetZoomX() * shownScale_; }

void TfrmPreview::SetFileZoom(double Z) { ImgView1->SetZoom(Z / shownScale_); }

bool TfrmPreview::ReadingWhole() const { return wholeRead_ != nullptr; }

void TfrmPreview::WantWholePicture()
{
    // The copy shows its pixels at most one to one; a zoom past that shows
    // the file's own.
    // The whole picture shown at a zoom the copy shows as well: the copy.
    if (copy_.GetWidth() > 0 && FileZoom() <= copyScale_ * 100.0 + 1e-9) ReturnToCopy();
    const bool magnified = shownScale_ < 1.0 && ImgView1->GetZoomX() > 100.0 + 1e-9;
    if (!magnified) {
        if (!wholeRead_) TmSP1->SetCaption(L"");
        return;
    }
    const std::wstring path = ImgView1->GetIO()->FileParams->FileName;
    if (!wholeRead_ && !wholeRefused_ && !forBuild_ && !path.empty()) {
        // A picture larger than the whole budget is never admitted alone;
        // the copy shown holds its part of it meanwhile.
        if (wholeBytes_ <= 0 || wholeBytes_ > TReadMemory::Process().Limit() - shownCharge_.Bytes()) {
            wholeRefused_ = true;
        } else {
            auto picture = std::make_shared<TLargePicture>();
            picture->Path = path;
            picture->Turn = turned_;
            wholeRead_ = TBackgroundRead::Start(
                [picture](const std::atomic<bool>& Stop, const std::function<void(int)>& Progress) {
                    ReadLargePicture(*picture, Stop, Progress);
                },
                GetHandle(), kWholePictureRead, ++readTicket_);
            if (wholeRead_) {
                wholePicture_ = picture;
            } else {
                wholeRefused_ = true;
                if (frmMain) wholeWhy_ = frmMain->Translation.Text(L"strNoReadThread");
            }
        }
    }
    const int percent = std::max(1, static_cast<int>(std::nearbyint(shownScale_ * 100)));
    if (wholeRead_) {
        TmSP1->SetCaption(L"");
    } else if (forBuild_ && !wholeRefused_ && frmMain) {
        TmSP1->SetCaption(
            StringReplace(frmMain->Translation.Text(L"msgShownForBuild"), L"%n1", IntToStr(percent), rfReplaceAll));
    } else if (wholeRefused_ && frmMain) {
        const std::wstring said =
            wholeWhy_.empty() ? frmMain->Translation.Text(L"msgShownReduced")
                              : StringReplace(frmMain->Translation.Text(L"msgShownCopyWhy"), L"%f1", wholeWhy_,
                                              rfReplaceAll);
        TmSP1->SetCaption(StringReplace(said, L"%n1", IntToStr(percent), rfReplaceAll));
    }
}

bool TfrmPreview::GiveWholePictureToBuild()
{
    forBuild_ = true;
    const bool held = copy_.GetWidth() > 0 || wholeRead_;
    AbandonWholeRead();
    // The whole picture is freed as the copy takes its place, its charge
    // with it: the build's wait ends here.
    if (copy_.GetWidth() > 0) ReturnToCopy();
    if (held && GetVisible()) CheckZoom();
    return held;
}

void TfrmPreview::BuildDone()
{
    if (!forBuild_) return;
    forBuild_ = false;
    if (GetVisible()) CheckZoom();
}

void TfrmPreview::BringForward()
{
    if (!GetVisible() || !HandleAllocated()) return;
    const HWND wnd = GetHandle();
    if (::IsIconic(wnd)) ::ShowWindow(wnd, SW_SHOWNOACTIVATE);
    ::SetWindowPos(wnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void TfrmPreview::AbandonWholeRead()
{
    if (!wholeRead_) return;
    wholeRead_->Abandon();
    wholeRead_.reset();
    wholePicture_.reset();
    ImgView1Progress(ImgView1, 100);
}

void TfrmPreview::WholeReadMessage(WPARAM Kind, LPARAM Ticket)
{
    if (!wholeRead_ || wholeRead_->Tag() != Ticket) return;
    if (Kind == TBackgroundRead::kProgress) {
        const int percent = wholeRead_->TakePercent();
        if (percent < 100) ImgView1Progress(ImgView1, percent);
        return;
    }
    if (!wholeRead_->Done()) return;
    const std::shared_ptr<TLargePicture> picture = std::move(wholePicture_);
    wholeRead_.reset();
    ImgView1Progress(ImgView1, 100);
    // Another file than the one shown (changed since its copy was read, or
    // while read whole) is not shown in its place.
    const bool changed = picture->Changed || picture->Stamp != shownStamp_;
    if (changed || !picture->Loaded || picture->Image.GetWidth() == 0 || picture->Image.GetHeight() == 0) {
        // The copy stays, and the pane says it is one and why: the file
        // changed, its reader's reason, or its cost.
        wholeRefused_ = true;
        wholeWhy_.clear();
        if (frmMain && changed)
            wholeWhy_ = frmMain->Translation.Text(L"strChangedSinceShown");
        else if (frmMain && picture->Failure != imaging::TPxReadFailure::OverBudget)
            wholeWhy_ = ReadFailureText(picture->Failure == imaging::TPxReadFailure::None
                                            ? imaging::TPxReadFailure::Unreadable
                                            : picture->Failure,
                                        frmMain->Translation);
        WantWholePicture();
        return;
    }
    ShowWholePicture(*picture);
}

void TfrmPreview::ShowWholePicture(TLargePicture& Picture)
{
    imaging::TPxBitmap* shown = ImgView1->GetPxBitmap();
    const double zoom = FileZoom();
    // The point of the picture at the view's centre, as a fraction of it.
    const double width = std::max(1.0, shown->GetWidth() * ImgView1->GetZoomX() / 100);
    const double height = std::max(1.0, shown->GetHeight() * ImgView1->GetZoomY() / 100);
    const double cx = (ImgView1->GetViewX() + ImgView1->GetClientWidth() / 2.0) / width;
    const double cy = (ImgView1->GetViewY() + ImgView1->GetClientHeight() / 2.0) / height;
    // The copy waits aside, charged, for a zoom that it shows.
    shown->MoveStorageTo(&copy_);
    Picture.Image.MoveStorageTo(shown);
    wholeCharge_ = std::move(Picture.Charge);
    shownScale_ = 1.0;
    ImgView1->Update();
    ImgView1->SetZoom(zoom);
    const double wholeWidth = shown->GetWidth() * zoom / 100, wholeHeight = shown->GetHeight() * zoom / 100;
    ImgView1->SetViewXY(static_cast<int>(cx * wholeWidth - ImgView1->GetClientWidth() / 2.0),
                        static_cast<int>(cy * wholeHeight - ImgView1->GetClientHeight() / 2.0));
    CheckZoom();
}

void TfrmPreview::ReturnToCopy()
{
    const double zoom = FileZoom();
    imaging::TPxBitmap* shown = ImgView1->GetPxBitmap();
    const double width = std::max(1.0, shown->GetWidth() * ImgView1->GetZoomX() / 100);
    const double height = std::max(1.0, shown->GetHeight() * ImgView1->GetZoomY() / 100);
    const double cx = (ImgView1->GetViewX() + ImgView1->GetClientWidth() / 2.0) / width;
    const double cy = (ImgView1->GetViewY() + ImgView1->GetClientHeight() / 2.0) / height;
    // The whole picture is freed as the copy takes its place, then its
    // charge goes.
    copy_.MoveStorageTo(shown);
    wholeCharge_.Release();
    shownScale_ = copyScale_;
    ImgView1->Update();
    SetFileZoom(zoom);
    const double copyWidth = shown->GetWidth() * ImgView1->GetZoomX() / 100;
    const double copyHeight = shown->GetHeight() * ImgView1->GetZoomY() / 100;
    ImgView1->SetViewXY(static_cast<int>(cx * copyWidth - ImgView1->GetClientWidth() / 2.0),
                        static_cast<int>(cy * copyHeight - ImgView1->GetClientHeight() / 2.0));
}

void TfrmPreview::LetPicturesGo()
{
    ImgView1->ClearImage();
    ImgView1->GetIO()->FileParams->FileName.clear();
    copy_.FreeImage(true);
    wholeCharge_.Release();
    shownCharge_.Release();
    shownScale_ = copyScale_ = 1.0;
}

void TfrmPreview::WndProc(TMessage& Message)
{
    if (Message.Msg == kLargePictureRead) {
        ReadMessage(Message.WParam, Message.LParam);
        Message.Result = 0;
        return;
    }
    if (Message.Msg == kWholePictureRead) {
        WholeReadMessage(Message.WParam, Message.LParam);
        Message.Result = 0;
        return;
    }
    TForm::WndProc(Message);
}

void TfrmPreview::ShowListCommands()
{
    if (!frmMain) return;
    const bool adding = Mode == L'L';
    mnuList->SetCaption((adding ? frmMain->btnAdd : frmMain->btnRemove)->GetCaption());
    mnuListAll->SetCaption((adding ? frmMain->btnAddAll : frmMain->btnRemoveAll)->GetCaption());
    // The captions carry the main window's accelerator marks; the hint
    // shows the text as the button does.
    mnuList->Hint = StripAccelerator(mnuList->GetCaption());
    if (ImgListMain->GetCount() > 0) mnuList->SetImageIndex(adding ? giAdd : giRemove);
}

void TfrmPreview::SetArrows(int Index, int Count)
{
    mnuNext->SetEnabled(Index + 1 < Count);
    mnuLast->SetEnabled(Index + 1 < Count);
    mnuPrevious->SetEnabled(Index > 0);
    mnuFirst->SetEnabled(Index > 0);
}

void TfrmPreview::mnuFirstClick(TObject* Sender)
{
    const int n = SourceCount();
    int tag = CurrentIndex();
    // The shown album row left the list: step from where it was.
    if (tag < 0) tag = std::min(static_cast<int>(GetTag()), n - 1);
    if (Sender == mnuFirst)
        tag = 0;
    else if (Sender == mnuPrevious)
        tag -= 1;
    else if (Sender == mnuNext)
        tag += 1;
    else if (Sender == mnuLast)
        tag = n - 1;
    if (tag < 0 || tag >= n) return;
    ShowItem(Mode, tag);
    SelectOnly(SourceList(), tag);
}

void TfrmPreview::mnuListClick(TObject*)
{
    if (!frmMain) return;
    TListView* album = frmMain->LV2;
    if (Mode == L'L') {
        if (!frmMain->btnAdd->GetEnabled()) return;
        const std::wstring file = ImgView1->GetIO()->FileParams->FileName;
        if (file.empty()) return;
        const std::wstring rotation = IntToStr(R1->GetTag());
        TListItem* row = frmMain->FindAlbumRow(file);
        if (row) {
            album->SetSelected(nullptr);
            frmMain->SetAlbumRowText(row, siRotation, rotation);
        } else {
            row = frmMain->AddAlbumRow(file, rotation);
            album->SetSelected(nullptr);
        }
        row->SetSelected(true);
        frmMain->ListModified = true;
        frmMain->CheckList();
        return;
    }
    if (!frmMain->btnRemove->GetEnabled()) return;
    int index = CurrentIndex();
    // The row shown is no longer in the list: nothing to remove.
    if (index < 0) return;
    // The button takes a row out of the album: the user confirms first. The
    // question stays above this top-most window.
    const TAlbumRow* shown = frmMain->AlbumRowOf(album->GetItems()->GetItem(index));
    if (!shown) return;
    const std::wstring question = StringReplace(frmMain->Translation.Text(L"msgRemoveFromAlbum"), L"%f",
                                                ExtractFileName(shown->Path), rfReplaceAll);
    if (frmMain->ShowMessageBox(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST) != IDYES) return;
    // The list may have changed while the question was open.
    index = CurrentIndex();
    if (index < 0 || !frmMain->btnRemove->GetEnabled()) return;
    frmMain->DeleteAlbumRow(index);
    frmMain->ListModified = true;
    frmMain->AlbumIndex = -1;
    const int count = album->GetItems()->GetCount();
    frmMain->CheckList();
    if (count == 0) {
        Close();
        return;
    }
    const int next = index < count ? index : index - 1;
    SelectOnly(album, next);
    ShowItem(L'R', next);
}

void TfrmPreview::mnuListAllClick(TObject*)
{
    if (!frmMain) return;
    TButton* button = Mode == L'L' ? frmMain->btnAddAll : frmMain->btnRemoveAll;
    if (button->GetEnabled()) button->Click();
}

// -------------------------------------------------------------------- zoom

void TfrmPreview::ResetCBZoom()
{
    TStrings* items = CB_Zoom->GetItems();
    items->Clear();
    for (const std::wstring& preset : ZoomPresets) items->Add(preset);
}

void TfrmPreview::InsertToCBZoom(int Z)
{
    TStrings* items = CB_Zoom->GetItems();
    const std::wstring text = IntToStr(Z) + L"%";
    if (items->IndexOf(text) >= 0) return;
    for (int i = 0; i < items->GetCount(); ++i) {
        if (EntryNumber(items->GetStrings(i)) > Z) {
            items->Insert(i, text);
            return;
        }
    }
    items->Add(text);
}

void TfrmPreview::CheckZoom()
{
    if (ImgView1->GetTag() == 0) return;
    imaging::TPxBitmap* image = ImgView1->GetPxBitmap();
    if (!image || (image->GetWidth() == 0 && image->GetHeight() == 0)) {
        for (toolbar::TMbItem* b : {btnZoomOut, btnZoomIn, btnZoom100, btnAutoFit}) b->SetEnabled(false);
        TmSP1->SetCaption(L"");
        return;
    }
    const double z = FileZoom();
    btnZoom100->SetEnabled(std::abs(z - 100) > 1e-9);
    btnAutoFit->SetEnabled(!ImgView1->AutoFit);
    CB_Zoom->SetEnabled(true);
    if (CB_Zoom->GetItems()->GetCount() >= static_cast<int>(ZoomPresets.size())) ResetCBZoom();
    const int rounded = static_cast<int>(std::nearbyint(z));
    InsertToCBZoom(rounded);
    CB_Zoom->SetItemIndex(CB_Zoom->GetItems()->IndexOf(IntToStr(rounded) + L"%"));
    btnZoomIn->SetEnabled(EntryNumber(ZoomPresets.back()) > z);
    btnZoomOut->SetEnabled(EntryNumber(ZoomPresets.front()) < z);
    WantWholePicture();
}

void TfrmPreview::CB_ZoomSelect(TObject*)
{
    const int index = CB_Zoom->GetItemIndex();
    if (index < 0) return;
    ImgView1->AutoFit = false;
    SetFileZoom(EntryNumber(CB_Zoom->GetItems()->GetStrings(index)));
    CheckZoom();
}

void TfrmPreview::btnZoomOutClick(TObject* Sender)
{
    const int index = CB_Zoom->GetItemIndex() + (Sender == btnZoomIn ? 1 : -1);
    if (index < 0 || index >= CB_Zoom->GetItems()->GetCount()) return;
    CB_Zoom->SetItemIndex(index);
    CB_ZoomSelect(CB_Zoom);
}

void TfrmPreview::btnZoom100Click(TObject* Sender)
{
    if (Sender == btnZoom100) {
        ImgView1->AutoFit = false;
        SetFileZoom(100);
        btnZoom100->SetEnabled(false);
        btnAutoFit->SetEnabled(true);
    } else {
        const double fit = ImgView1->GetFitZoom();
        // Fitting shrinks large pictures and enlarges small ones.
        ImgView1->AutoFit = true;
        ImgView1->SetZoom(std::min(fit, 100.0 / shownScale_));
        btnZoom100->SetEnabled(true);
        btnAutoFit->SetEnabled(false);
    }
    CheckZoom();
}

int TfrmPreview::ParseZoomText(const std::wstring& Text)
{
    if (Text.empty()) return 0;
    const std::size_t percent = Text.find(L'%');
    if (percent != std::wstring::npos && (percent == 0 || percent + 1 != Text.size())) return 0;
    const std::wstring digits = Text.substr(0, percent);
    if (digits.empty() || digits.size() > 4) return 0;
    for (wchar_t c : digits)
        if (c < L'0' || c > L'9') return 0;
    const int value = StrToInt(digits);
    return value >= 1 && value <= 1000 ? value : 0;
}

void TfrmPreview::CB_ZoomKeyPress(TObject*, wchar_t& Key)
{
    const bool passes = (Key >= L'0' && Key <= L'9') || Key == 8 || Key == 9 || Key == 13 || Key == L'%';
    if (!passes) {
        Key = L'\n';
        return;
    }
    if (Key != 13) return;
    const int zoom = ParseZoomText(CB_Zoom->GetText());
    if (zoom == 0) return;
    ImgView1->AutoFit = false;
    SetFileZoom(zoom);
    CheckZoom();
}

// ---------------------------------------------------------------- rotation

void TfrmPreview::R1Click(TObject* Sender)
{
    if (Sender == R1) {
        R1->SetTag(0);
    } else {
        const int angle = Sender == R2 ? 90 : Sender == R3 ? 180 : 270;
        ImgView1->GetProc()->Rotate(angle, false, 0, static_cast<TColor>(-1));
        // The copy kept aside turns with the whole picture shown.
        if (copy_.GetWidth() > 0) {
            const std::unique_ptr<imaging::TImgProc> proc = imaging::TImgProc::CreateForBitmap(&copy_);
            proc->AutoUndo = false;
            proc->SetUndoLimit(0);
            proc->Rotate(angle, false, 0, static_cast<TColor>(-1));
        }
        R1->SetTag((R1->GetTag() + angle) % 360);
        turned_ = (turned_ + angle) % 360;
        // A whole read under way was asked for the copy's former turn.
        if (wholeRead_) {
            AbandonWholeRead();
            wholeRefused_ = false;
        }
    }
    CheckZoom();
}

// ------------------------------------------------------------------- view

void TfrmPreview::ImgView1Progress(TObject*, int Percent)
{
    if (Percent < 100) {
        TmSP2->SetVisible(false);
        TmProgr1->SetPercent(static_cast<uint16_t>(std::max(Percent, 0)));
        TmProgr1->SetVisible(true);
    } else {
        TmProgr1->SetVisible(false);
        TmSP2->SetVisible(true);
    }
}

void TfrmPreview::ImgView1DblClick(TObject*) { Close(); }

void TfrmPreview::ImgView1MouseMove(TObject*, TShiftState, int X, int Y)
{
    if (Dragging) return;
    if (ImgView1->FindLayerAt(X, Y, true) <= 0) {
        ImgView1->SetMouseInteract(imaging::TImgView::miScroll);
        imaging::TPxBitmap* image = ImgView1->GetPxBitmap();
        const double zoom = ImgView1->GetZoomX();
        const bool larger = image && (image->GetWidth() * zoom / 100 > ImgView1->GetClientWidth() ||
                                      image->GetHeight() * zoom / 100 > ImgView1->GetClientHeight());
        ImgView1->SetCursor(larger ? kGrabCursor : crArrow);
    } else {
        ImgView1->SetMouseInteract(imaging::TImgView::miMoveLayers);
        ImgView1->SetCursor(crSizeAll);
    }
}

void TfrmPreview::ImgView1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int, int)
{
    if (Button != mbLeft) return;
    if (Shift & ssDouble) {
        ImgView1DblClick(Sender);
        return;
    }
    Dragging = true;
    if (ImgView1->GetCursor() == kGrabCursor) ImgView1->SetCursor(kGrabbingCursor);
}

void TfrmPreview::ImgView1MouseUp(TObject*, TMouseButton Button, TShiftState, int, int)
{
    if (Button != mbLeft) return;
    Dragging = false;
    if (ImgView1->GetCursor() == kGrabbingCursor) ImgView1->SetCursor(kGrabCursor);
}

// ------------------------------------------------------------------ window

void TfrmPreview::FormCreate(TObject*)
{
    // Scaled to the screen: the toolbar's glyphs again, at the form's scale.
    if (ImgListMain->GetCount() > 0 && ScaleValue(ImgListMain->GetWidth()) != ImgListMain->GetWidth() &&
        LoadGlyphs(ImgListMain, L"", *this) && LoadGlyphs(ImgListD, L"_D", *this))
        MbToolbar1->Rearrange();
    KeepMinimumOnScreen(*this);
    ImgView1->GetIO()->FileParams->SetApplyOrientation(true);
    ImgView1->WheelParams.Action = 0;
    ZoomPresets = {L"5%", L"10%", L"25%", L"50%", L"75%", L"100%", L"200%", L"300%", L"400%", L"500%"};
    ResetCBZoom();
}

void TfrmPreview::FormShow(TObject*)
{
    if (frmMain) {
        const TSettings& s = frmMain->Settings;
        TWindowPlace place;
        const bool stored = s.W2 != 0 && s.H2 != 0 && s.L2 != 0 && s.T2 != 0;
        if (stored) {
            place = {s.L2, s.T2, s.W2, s.H2};
        } else {
            const int left = frmMain->GetLeft() + frmMain->PanelLEFT->GetWidth() +
                             frmMain->TmSplitter1->GetPosition() + frmMain->LV1->GetWidth() / 4;
            const int top = frmMain->GetTop() + frmMain->LV1->GetTop() + 100;
            place = {left, top, frmMain->GetLeft() + frmMain->GetWidth() - left - 100,
                     frmMain->GetTop() + frmMain->GetHeight() - top - 100};
        }
        // A stored place from another screen, or one beside a main window
        // near the screen's edge, stays reachable.
        const TSizeConstraints limits = GetConstraints();
        const TWindowPlace wanted = place;
        place = FitIntoWorkArea(place, limits.MinWidth, limits.MinHeight);
        // The window stays on top: where its place is the program's own
        // (the default one, or a stored one that had to change, say grown
        // to the minimum size of another screen resolution), it keeps
        // clear of the main window's bottom panel with Start and Exit.
        // A stored place taken as it was is the user's choice.
        if (!stored || !(place == wanted)) {
            RECT panel{};
            if (frmMain->TmPanel1 && frmMain->TmPanel1->HandleAllocated() &&
                ::GetWindowRect(frmMain->TmPanel1->GetHandle(), &panel))
                place = MoveAbove(place, panel, WorkAreaNear(place));
        }
        SetBounds(place.Left, place.Top, place.Width, place.Height);
    }
    ::SetWindowPos(GetHandle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TfrmPreview::FormClose(TObject*, TCloseAction&)
{
    AbandonRead();
    AbandonWholeRead();
    LetPicturesGo();
    StorePlace();
}

void TfrmPreview::StorePlace()
{
    if (!frmMain) return;
    TSettings& s = frmMain->Settings;
    s.L2 = GetLeft();
    s.T2 = GetTop();
    s.W2 = GetWidth();
    s.H2 = GetHeight();
}

void TfrmPreview::FormResize(TObject*) { CheckZoom(); }

void TfrmPreview::ApplyTexts(const TTranslation& T)
{
    const std::pair<toolbar::TMbItem*, const wchar_t*> hints[] = {
        {btnZoomOut, L"msgZoomOut"},    {btnZoomIn, L"msgZoomIn"},         {btnZoom100, L"msgZoom100"},
        {btnAutoFit, L"msgAutoFitZoom"}, {mnuFirst, L"msgFirstFile"},      {mnuPrevious, L"msgPreviousFile"},
        {mnuNext, L"msgNextFile"},       {mnuLast, L"msgLastFile"},        {R1, L"btnOriginalOrientation"},
        {R2, L"btnRotate270"},           {R3, L"btnRotate180"},            {R4, L"btnRotate90"},
    };
    for (const auto& [item, key] : hints) item->Hint = T.Text(key);
    const bool adding = Mode == L'L';
    mnuList->SetCaption(T.Text(adding ? L"btnAdd" : L"btnRemove"));
    mnuListAll->SetCaption(T.Text(adding ? L"btnAddAll" : L"btnRemoveAll"));
    mnuList->Hint = StripAccelerator(mnuList->GetCaption());
    // The rest state, never narrower than its text.
    TmSP2->SetCaption(T.Text(L"strReady"));
    TmSP2->SetWidth(std::max(ScaleValue(kReadyPaneWidth), TmSP2->CalcAutoWidth()));
    MbToolbar1->Rearrange();  // new captions and hints
}

}  // namespace album
