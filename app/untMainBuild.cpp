// The main window's side of the album build: the host the build reports
// to, locking the window while it runs, Start, Exit and the options dialog.
#include "app/untMain.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "classlib/ScopeGuard.h"
#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"

#include "app/FailureTexts.h"
#include "app/ReadMemory.h"
#include "app/untOptions.h"
#include "app/untPreView.h"

#include "app/untMainShared.h"

namespace album {

using classlib::TControl;
using classlib::TObject;

using namespace mainform;

namespace {

// While rows go in (TRowsGoingIn), how often the album list and the
// progress are drawn at most.
constexpr ULONGLONG kRowsShownEveryMs = 500;

// While the window waits for the start's repair, the longest it sleeps
// without a message or the repair's end to wake it.
constexpr DWORD kRepairWaitLookMs = 100;

}  // namespace

// ---- the build's view of the window --------------------------------------

class TfrmMain::TBuildHost : public TAlbumBuildHost {
public:
    explicit TBuildHost(TfrmMain& Form) : form_(Form) {}

    int MessageBox(const std::wstring& Text, UINT Flags) override { return form_.ShowMessageBox(Text, Flags); }
    // The window is locked while the build asks its questions: the field
    // takes the focus once the controls are given back.
    void FocusAlbumName() override
    {
        focusName_ = true;
        if (!locked_) TakeFocus();
    }
    void SetStatusText(const std::wstring& Text) override
    {
        // A cancel asked for before the build showed its state stays shown.
        const bool cancelling = form_.CancelRequested && !Text.empty();
        form_.SetStatusText(cancelling ? form_.Translation.Text(std::wstring(L"msgCancelling")) : Text);
    }
    // The enlarged preview gives back its whole picture as soon as the
    // build waits for memory held outside it; a wait that lasts brings it
    // forward when it still holds memory (its copy, a read under way), so
    // that the window the status text names is in sight.
    void MemoryWaitOutside(TOutsideMemoryWait Wait) override
    {
        if (!frmPreview) return;
        if (Wait == TOutsideMemoryWait::Begun)
            frmPreview->GiveWholePictureToBuild();
        else if (Wait == TOutsideMemoryWait::Told &&
                 TReadMemory::Process().HeldBy(TReadHolder::EnlargedPreview) > 0)
            frmPreview->BringForward();
    }
    void DisableControls() override
    {
        locked_ = true;
        form_.SetLocked(true);
    }
    void RestoreControls() override
    {
        form_.SetLocked(false);
        locked_ = false;
        if (focusName_) TakeFocus();
    }
    void ShowBuildProgress(bool Visible) override
    {
        form_.TmB3->SetPercent(0);
        form_.TmB4->SetPercent(0);
        form_.TmB3->SetVisible(Visible);
        form_.TmB4->SetVisible(Visible);
        form_.LayoutControls();
    }
    void SetPicturesDone(int Done, int Count) override
    {
        const int percent = Count > 0 ? static_cast<int>(int64_t{Done} * 100 / Count) : 0;
        form_.TmB3->SetPercent(static_cast<uint16_t>(std::clamp(percent, 0, 100)));
    }
    void SetStepPercent(int Percent) override { form_.Progress(nullptr, Percent); }
    // While the album is put in place a cancel is not heeded: Esc and Exit
    // do nothing then (a close asked for waits for the end).
    void SetCancellable(bool Cancellable) override
    {
        cancellable_ = Cancellable;
        if (Cancellable) return;
        form_.CancelRequested = 0;
        CancelRequested = 0;
    }
    bool Cancellable() const { return cancellable_; }
    void ProcessMessages() override
    {
        TAlbumBuildHost::ProcessMessages();
        if (form_.CancelRequested) CancelRequested = 1;
    }
    void OpenDocument(const std::wstring& FileName) override
    {
        // Not for a user who closed the window meanwhile.
        if (form_.OpenFinishedAlbum && !form_.closeAsked_) TAlbumBuildHost::OpenDocument(FileName);
    }
    HWND OwnerWindow() override { return form_.HandleAllocated() ? form_.GetHandle() : nullptr; }

private:
    void TakeFocus()
    {
        focusName_ = false;
        if (form_.EAlbName->CanFocus()) form_.EAlbName->SetFocus();
    }

    TfrmMain& form_;
    bool locked_ = false;
    bool focusName_ = false;
    bool cancellable_ = true;
};

// ---- build ------------------------------------------------------------------

bool TfrmMain::BuildRunning() const
{
    return build_ != nullptr || TmB3->GetVisible() || rowsGoingIn_ || repairWait_ != TRepairWait::None;
}

void TfrmMain::btnCancelClick(TObject*)
{
    if (BuildRunning()) {
        RequestCancel();
        return;
    }
    Close();
}

void TfrmMain::RequestCancel()
{
    // Once the build puts its album in place it runs to its end.
    if (build_ && !build_->Cancellable()) return;
    const bool first = CancelRequested == 0;
    CancelRequested = 1;
    if (build_) build_->CancelRequested = 1;
    // The build stops once its workers reach their next progress report and
    // it has cleaned up its work folder: the request shows at once.
    if (first && BuildRunning()) {
        SetStatusText(Translation.Text(std::wstring(L"msgCancelling")));
        TmP6->Repaint();
    }
}

void TfrmMain::SetStatusText(const std::wstring& Text)
{
    TmP6->SetCaption(Text);
    LayoutStatusBar();
}

void TfrmMain::Progress(TObject*, int Percent)
{
    TmB4->SetPercent(static_cast<uint16_t>(std::clamp(Percent, 0, 100)));
}

void TfrmMain::SetLocked(bool Locked)
{
    if (Locked) {
        locked_.clear();
        lockedItems_.clear();
        // The focus waits on the form while its controls are disabled: a
        // key held or typed on during the build goes nowhere (Esc still
        // cancels), rather than to whichever control is left enabled.
        lockedFocus_ = GetActiveControl();
        const HWND focus = ::GetFocus();
        if (HandleAllocated() && focus && focus != GetHandle() && ::IsChild(GetHandle(), focus))
            ::SetFocus(GetHandle());
        for (TControl* c : std::initializer_list<TControl*>{
                 E_Title, E_Desc, btnStart, btnAdv, EAlbName, EAlbDir, btnDir, LV1, LV2, R1, R2, R3, R4, btnAdd,
                 btnAddAll, btnRemove, btnRemoveAll, btnPgUp, btnPgDown, btnOpen, btnSave, FTree, E1, CB1}) {
            locked_.emplace_back(c, c->GetEnabled());
            c->SetEnabled(false);
        }
        for (toolbar::TMbCustomItem* i : {static_cast<toolbar::TMbCustomItem*>(mnuLanguage),
                                          static_cast<toolbar::TMbCustomItem*>(mnuAbout),
                                          static_cast<toolbar::TMbCustomItem*>(popLargePreView)}) {
            lockedItems_.emplace_back(i, i->GetEnabled());
            i->SetEnabled(false);
        }
        ShDropFiles1->SetEnabled(false);
        return;
    }
    for (auto& [control, enabled] : locked_) control->SetEnabled(enabled);
    for (auto& [item, enabled] : lockedItems_) item->SetEnabled(enabled);
    locked_.clear();
    lockedItems_.clear();
    ShDropFiles1->SetEnabled(true);
    // Back to the control of before, unless the user moved the focus on
    // meanwhile; one that stays disabled passes it to the next.
    classlib::TWinControl* before = std::exchange(lockedFocus_, nullptr);
    if (!before || !Active() || (::GetFocus() && ::GetFocus() != GetHandle())) return;
    if (before->CanFocus())
        before->SetFocus();
    else
        SelectNext(before, true, true);
}

// ---- rows going in ----------------------------------------------------------

TfrmMain::TRowsGoingIn::TRowsGoingIn(TfrmMain& Form, std::wstring Status)
    : form_(Form), status_(std::move(Status)), before_(Form.TmP6->GetCaption())
{
    form_.rowsGoingIn_ = true;
    form_.CancelRequested = 0;
    form_.SetLocked(true);
    form_.TmB4->SetPercent(0);
    form_.TmB4->SetVisible(true);
    form_.LayoutControls();
}

TfrmMain::TRowsGoingIn::~TRowsGoingIn()
{
    form_.CancelRequested = 0;
    form_.TmB4->SetVisible(false);
    form_.TmP6->SetCaption(before_);
    form_.LayoutControls();
    form_.rowsGoingIn_ = false;
    form_.SetLocked(false);
}

void TfrmMain::TRowsGoingIn::ShowProgress(std::size_t Done, std::size_t Count)
{
    form_.TmB4->SetPercent(static_cast<uint16_t>(Count > 0 ? Done * 100 / Count : 0));
    // A cancel asked for stays shown.
    if (form_.CancelRequested) return;
    const auto all = classlib::rfReplaceAll | classlib::rfIgnoreCase;
    form_.TmP6->SetCaption(classlib::StringReplace(classlib::StringReplace(status_, L"%n1", std::to_wstring(Done), all),
                                                   L"%n2", std::to_wstring(Count), all) +
                           L"  " + form_.msgESC);
}

std::size_t TfrmMain::TRowsGoingIn::Run(TSlicedRun Work)
{
    classlib::TListItems* items = form_.LV2->GetItems();
    ShowProgress(0, Work.Count);
    // The rows go into the list under one update, from the first step done
    // after the list was last drawn until it is drawn again with the
    // progress: after the last step, and before that at most every
    // kRowsShownEveryMs (drawing the list and the status bar takes the
    // window thread far longer than adding rows). Between the slices the
    // window serves its messages.
    bool updating = false;
    const classlib::TOnExit endUpdate([&] {
        if (updating) items->EndUpdate();
    });
    Work.Step = [&, step = std::move(Work.Step)](std::size_t Index) {
        if (!step(Index)) return false;
        if (!updating) items->BeginUpdate();
        updating = true;
        return true;
    };
    std::size_t shown = 0;
    ULONGLONG shownAt = ::GetTickCount64();
    Work.AfterSlice = [&](std::size_t Done) {
        const ULONGLONG now = ::GetTickCount64();
        if (Done != shown && (Done == Work.Count || now - shownAt >= kRowsShownEveryMs)) {
            if (updating) items->EndUpdate();
            updating = false;
            ShowProgress(Done, Work.Count);
            shown = Done;
            shownAt = now;
        }
        classlib::Application->ProcessMessages();
        return form_.CancelRequested == 0;
    };
    return RunInSlices(Work);
}

void TfrmMain::btnStartClick(TObject*)
{
    if (LV2->GetItems()->GetCount() == 0 || BuildRunning()) return;
    const std::wstring name = CleanAlbumName(classlib::Trim(EAlbName->GetText()));
    if (name != EAlbName->GetText()) EAlbName->SetText(name);
    if (name.empty()) {
        // An empty name would build into the album folder itself, among
        // whatever else is there.
        ShowMessageBox(msgNoAlbumName, MB_OK | MB_ICONWARNING);
        if (EAlbName->CanFocus()) EAlbName->SetFocus();
        return;
    }

    // The start's repair may hold the work folder of this very album: the
    // build waits for it rather than take it for another copy's, and what
    // the repair did is told before the build begins.
    if (!WaitForStartRepair(TRepairWait::Build)) {
        CloseIfAsked();
        return;
    }
    TellStartRepairs();

    std::vector<TAlbumRow> rows = AlbumRows();
    TAlbumBuildInput input;
    input.Settings = &Settings;
    input.AlbumFolder = EAlbDir->GetText();
    input.AlbumName = name;
    input.ProgramFolder = Settings.GetEnvironment().ProgramFolder();
    input.Translation = &Translation;
    TBuildHost host(*this);
    CancelRequested = 0;
    build_ = &host;
    TAlbumBuildResult result;
    std::wstring failure;
    try {
        result = BuildAlbum(input, rows, host);
    } catch (const classlib::Exception& e) {
        failure = BuildFailureText(e, Translation);
    } catch (const std::exception& e) {
        failure = classlib::AnsiToWide(e.what());
    }
    build_ = nullptr;
    CancelRequested = 0;
    // What the preview gave back for the build is its own again.
    if (frmPreview) frmPreview->BuildDone();
    AlbumPath = AlbumPathOf(input.AlbumFolder, name);

    // The rows the build numbered keep their numbers, also after a failure.
    TakeBuildResults(rows);
    if (!failure.empty())
        ShowMessageBox(msgBuildFailed + L"\r\n\r\n" + failure, MB_OK | MB_ICONERROR);
    else
        BuildFinished(result);
    CloseIfAsked();
}

bool TfrmMain::WaitForStartRepair(TRepairWait Why)
{
    if (!startRepair_.Running()) return true;
    const std::wstring before = TmP6->GetCaption();
    repairWait_ = Why;
    CancelRequested = 0;
    SetLocked(true);
    const classlib::TOnExit restore([&] {
        CancelRequested = 0;
        TmP6->SetCaption(before);
        repairWait_ = TRepairWait::None;
        SetLocked(false);
    });
    const wchar_t* word = Why == TRepairWait::Build ? L"msgRepairWaitBuild" : L"msgRepairWaitClose";
    TmP6->SetCaption(Translation.Text(std::wstring(word)) + L"  " + msgESC);
    const classlib::TScreenCursorScope cursor(classlib::crAppStart);
    const HANDLE done = startRepair_.DoneEvent();
    while (startRepair_.Running() && CancelRequested == 0) {
        ::MsgWaitForMultipleObjects(done ? 1 : 0, &done, FALSE, kRepairWaitLookMs, QS_ALLINPUT);
        classlib::Application->ProcessMessages();
    }
    return CancelRequested == 0;
}

void TfrmMain::CloseIfAsked()
{
    if (!closeAsked_ || BuildRunning()) return;
    closeAsked_ = false;
    Close();
}

void TfrmMain::BuildFinished(const TAlbumBuildResult& Result)
{
    AlbumPath = Result.AlbumPath.empty() ? AlbumPath : Result.AlbumPath;
    CheckList();
}

void TfrmMain::btnAdvClick(TObject*)
{
    if (!frmOptions) return;
    frmOptions->CopyIn(Settings);
    if (frmOptions->ShowModal() == classlib::mrOk) frmOptions->CopyOut(Settings);
}

}  // namespace album
