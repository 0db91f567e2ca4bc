// The main window's album rows: adding pictures (buttons, dropped files),
// removing and moving rows, selecting them, rotating them and typing their
// title and description, and the find field of the file list.
#include "app/untMain.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "classlib/SysUtils.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/views/grid/ImgMView.h"

#include "app/BackgroundRead.h"
#include "app/PhotoMaker.h"
#include "app/PictureFacts.h"
#include "app/untMainShared.h"
#include "app/untReport.h"

namespace album {

using classlib::TListItem;
using classlib::TObject;

using namespace mainform;

namespace {

// Paints the window, so that the texts a selection handler just set show
// before a slow preview loads. No message is served: a selection handler
// runs inside the list's handling of a key or a press, and a key or a press
// served there would start the next selection inside this one, one level
// deeper for every key of a held arrow key (and a right press would open
// its menu from inside the press).
void PaintAfterSelecting(HWND Form)
{
    if (Form) ::RedrawWindow(Form, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

std::wstring UpperText(std::wstring Text)
{
    if (!Text.empty()) ::CharUpperBuffW(Text.data(), static_cast<DWORD>(Text.size()));
    return Text;
}

bool SamePathText(const std::wstring& A, const std::wstring& B)
{
    return ::CompareStringOrdinal(A.c_str(), static_cast<int>(A.size()), B.c_str(), static_cast<int>(B.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The focused item of List when it is selected, else its first selected
// item (nullptr: none selected).
TListItem* FocusedSelection(classlib::TListView* List)
{
    if (List->HandleAllocated()) {
        const auto index = static_cast<int>(::SendMessageW(List->GetHandle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                           LVNI_FOCUSED | LVNI_SELECTED));
        if (index >= 0 && index < List->GetItems()->GetCount()) return List->GetItems()->GetItem(index);
    }
    return List->GetSelected();
}

// The selected item of List (in report view: rows of one height) nearest
// in list order to the row at the height of the client point At, which
// counts as the first or the last row when it lies above or below them;
// nullptr when none is selected.
TListItem* NearestSelectedItem(classlib::TListView* List, POINT At)
{
    classlib::TListItems* items = List->GetItems();
    const int count = items->GetCount();
    if (count == 0 || !List->HandleAllocated() || List->GetSelCount() == 0) return nullptr;
    RECT first{LVIR_BOUNDS, 0, 0, 0};
    ::SendMessageW(List->GetHandle(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    const int height = std::max<int>(first.bottom - first.top, 1);
    const int row = std::clamp<int>((At.y - first.top) / height, 0, count - 1);
    for (int d = 0; d < count; ++d)
        for (const int i : {row - d, row + d})
            if (i >= 0 && i < count && items->GetItem(i)->GetSelected()) return items->GetItem(i);
    return nullptr;
}

}  // namespace

namespace {

// The list item's side of a row record: sub-item Index of Row shows Value
// (empty ones added before it as needed), or all of them show Values.
void SetSubItem(TListItem* Row, int Index, const std::wstring& Value)
{
    classlib::TStrings* subs = Row->GetSubItems();
    while (subs->GetCount() <= Index) subs->Add(L"");
    subs->SetStrings(Index, Value);
}

void SetSubItems(TListItem* Row, const std::vector<std::wstring>& Values)
{
    classlib::TStrings* subs = Row->GetSubItems();
    subs->BeginUpdate();
    subs->Clear();
    for (const std::wstring& v : Values) subs->Add(v);
    subs->EndUpdate();
}

}  // namespace

namespace {

// The indexes of View's selected items in list order, found by the list
// view itself: asking every item sends a message per item, which in a list
// of thousands takes the better part of a second.
std::vector<int> SelectedIndexes(classlib::TListView* View)
{
    std::vector<int> found;
    classlib::TListItems* items = View->GetItems();
    const int count = items->GetCount();
    if (!View->HandleAllocated()) {
        for (int i = 0; i < count; ++i)
            if (items->GetItem(i)->GetSelected()) found.push_back(i);
        return found;
    }
    const int selected = View->GetSelCount();
    if (selected >= count) {
        for (int i = 0; i < count; ++i) found.push_back(i);
        return found;
    }
    found.reserve(static_cast<std::size_t>(std::max(selected, 0)));
    for (int i = -1; static_cast<int>(found.size()) < selected;) {
        const int next = static_cast<int>(
            ::SendMessageW(View->GetHandle(), LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_ALL | LVNI_SELECTED));
        if (next <= i || next >= count) break;
        found.push_back(next);
        i = next;
    }
    return found;
}

// The text SamePathText compares, as a key.
std::wstring PathKey(std::wstring Path)
{
    if (!Path.empty()) ::CharUpperBuffW(Path.data(), static_cast<DWORD>(Path.size()));
    return Path;
}

}  // namespace

// ---- album rows ---------------------------------------------------------------

void TfrmMain::ShowAlbumRow(TListItem* Row, const TAlbumRow& Record)
{
    Row->SetCaption(Record.Path);
    SetSubItems(Row, Record.SubItems);
}

TListItem* TfrmMain::AppendAlbumRow(TAlbumRow Record)
{
    Record.Checked = false;
    Record.SkipReason.clear();
    Record.Incomplete.clear();
    Record.ProfileLeftOut = false;
    const TAlbumRowId id = nextRowId_++;
    TListItem* row = LV2->GetItems()->Add();
    row->Data = reinterpret_cast<void*>(id);
    ShowAlbumRow(row, rowRecords_.insert_or_assign(id, std::move(Record)).first->second);
    return row;
}

TListItem* TfrmMain::AddAlbumRow(const std::wstring& Path, const std::wstring& Rotation)
{
    TAlbumRow record;
    record.Path = Path;
    record.SubItems = {Rotation, L"", L"", L"", classlib::ExtractFileName(Path), L""};
    TListItem* row = AppendAlbumRow(std::move(record));
    ListModified = true;
    return row;
}

const TAlbumRow* TfrmMain::AlbumRowOf(const TListItem* Row) const
{
    if (!Row) return nullptr;
    const auto found = rowRecords_.find(AlbumRowId(Row));
    return found == rowRecords_.end() ? nullptr : &found->second;
}

bool TfrmMain::SetAlbumRowText(TListItem* Row, std::size_t SubItem, const std::wstring& Text)
{
    const auto found = rowRecords_.find(AlbumRowId(Row));
    if (found == rowRecords_.end()) return false;
    if (found->second.SubItem(SubItem) == Text) return false;
    std::vector<std::wstring>& texts = found->second.SubItems;
    if (texts.size() <= SubItem) texts.resize(SubItem + 1);
    texts[SubItem] = Text;
    SetSubItem(Row, static_cast<int>(SubItem), Text);
    return true;
}

void TfrmMain::DeleteAlbumRow(int Index)
{
    classlib::TListItems* items = LV2->GetItems();
    rowRecords_.erase(AlbumRowId(items->GetItem(Index)));
    items->Delete(Index);
}

void TfrmMain::TakeBuildResults(const std::vector<TAlbumRow>& Rows)
{
    classlib::TListItems* items = LV2->GetItems();
    for (int i = 0; i < items->GetCount() && i < static_cast<int>(Rows.size()); ++i) {
        TListItem* row = items->GetItem(i);
        const auto found = rowRecords_.find(AlbumRowId(row));
        if (found == rowRecords_.end()) continue;
        found->second.SubItems = Rows[static_cast<std::size_t>(i)].SubItems;
        ShowAlbumRow(row, found->second);
    }
}

TListItem* TfrmMain::FindAlbumRow(const std::wstring& Path) const
{
    classlib::TListItems* items = LV2->GetItems();
    for (int i = 0; i < items->GetCount(); ++i) {
        const TAlbumRow* record = AlbumRowOf(items->GetItem(i));
        if (record && SamePathText(record->Path, Path)) return items->GetItem(i);
    }
    return nullptr;
}

TAlbumRowId TfrmMain::AlbumRowId(const TListItem* Row) const
{
    return Row ? reinterpret_cast<TAlbumRowId>(Row->Data) : 0;
}

int TfrmMain::AlbumRowIndex(TAlbumRowId Id) const
{
    if (Id == 0) return -1;
    classlib::TListItems* items = LV2->GetItems();
    for (int i = 0; i < items->GetCount(); ++i)
        if (reinterpret_cast<TAlbumRowId>(items->GetItem(i)->Data) == Id) return i;
    return -1;
}

std::vector<TAlbumRow> TfrmMain::AlbumRows() const
{
    std::vector<TAlbumRow> rows;
    classlib::TListItems* items = LV2->GetItems();
    for (int i = 0; i < items->GetCount(); ++i) {
        const TAlbumRow* record = AlbumRowOf(items->GetItem(i));
        if (!record) continue;
        TAlbumRow row;
        row.Path = record->Path;
        row.SubItems = record->SubItems;
        rows.push_back(std::move(row));
    }
    return rows;
}

void TfrmMain::SetAlbumRows(const std::vector<TAlbumRow>& Rows)
{
    classlib::TListItems* items = LV2->GetItems();
    items->BeginUpdate();
    for (const TAlbumRow& r : Rows) AppendAlbumRow(r);
    items->EndUpdate();
}

std::wstring TfrmMain::PositionText(int Index, int Count) const
{
    return msgFileOf + L": " + std::to_wstring(Index + 1) + L"/" + std::to_wstring(Count);
}

int TfrmMain::AddFiles(const std::vector<std::wstring>& Paths, bool Single)
{
    if (BuildRunning()) return 0;
    int added = 0;
    bool known = false;
    const TRefusalTexts refusalTexts{Translation.Text(L"strFileEmpty"), Translation.Text(L"strTypeNotRead"),
                                     Translation, DrawnSideAsked(Settings)};
    std::vector<std::wstring> refused;  // "<path>: <reason>" of each file left out
    if (Paths.size() == 1) {
        const std::wstring& path = Paths.front();
        if (TListItem* existing = FindAlbumRow(path)) {
            known = true;
            if (Single) LV2->SetSelected(existing);
        } else if (std::optional<TPictureFacts> read = ReadFactsAnswering(path, refusalTexts)) {
            const TPictureFacts& facts = *read;
            if (facts.Readable) {
                TListItem* row = AddAlbumRow(path, RotationOfOrientation(facts.Orientation));
                ++added;
                if (Single) LV2->SetSelected(row);
            } else {
                refused.push_back(path + L": " + facts.Refusal);
            }
        }
    } else if (!Paths.empty()) {
        // Many files: the listed paths looked up by key; the new files' facts
        // read on every core while the rows go in, in the order named, a
        // slice of time at a time with the window answering.
        std::unordered_set<std::wstring> listed;
        classlib::TListItems* items = LV2->GetItems();
        for (int i = 0; i < items->GetCount(); ++i)
            if (const TAlbumRow* record = AlbumRowOf(items->GetItem(i))) listed.insert(PathKey(record->Path));
        std::vector<std::wstring> fresh;
        std::vector<std::size_t> firstOf(Paths.size());  // the index in fresh of a path's first mention
        std::unordered_map<std::wstring, std::size_t> mentioned;
        for (std::size_t i = 0; i < Paths.size(); ++i) {
            const std::wstring key = PathKey(Paths[i]);
            if (listed.count(key)) {
                known = true;
                firstOf[i] = SIZE_MAX;
                continue;
            }
            auto [at, isNew] = mentioned.emplace(key, fresh.size());
            if (isNew) fresh.push_back(Paths[i]);
            firstOf[i] = at->second;
        }
        std::vector<bool> rowAdded(fresh.size(), false);
        TRowsGoingIn going(*this, Translation.Text(L"msgAddingPictures"));
        TPictureFactsReader reader(std::move(fresh), refusalTexts);
        TSlicedRun run;
        run.Count = Paths.size();
        run.Ready = reader.Arrived();
        run.Step = [&](std::size_t i) {
            const std::size_t f = firstOf[i];
            if (f == SIZE_MAX) return true;
            if (rowAdded[f]) {
                known = true;  // named twice: the second finds the row of the first
                return true;
            }
            if (!reader.Take(f)) return false;
            const TPictureFacts& facts = reader.Facts(f);
            if (!facts.Readable) {
                refused.push_back(Paths[i] + L": " + facts.Refusal);
                return true;
            }
            AddAlbumRow(Paths[i], RotationOfOrientation(facts.Orientation));
            rowAdded[f] = true;
            ++added;
            return true;
        };
        going.Run(std::move(run));
        // Stopped by the user: the files still being read are abandoned (the
        // rows added so far stay); the window does not wait for them.
        reader.Stop();
    }
    CheckList();
    // Every file left out is named with its reason, in one message.
    if (!refused.empty())
        ShowMessageBox(FileReportText(added == 0 && !known ? msgNoPictures : Translation.Text(L"msgNotAdded"),
                                      refused, Translation.Text(L"msgAndMore")),
                       MB_OK | (added == 0 && !known ? MB_ICONINFORMATION : MB_ICONWARNING));
    CloseIfAsked();
    return added;
}

std::optional<TPictureFacts> TfrmMain::ReadFactsAnswering(const std::wstring& Path, const TRefusalTexts& Texts)
{
    // The read has its own copies of the texts: abandoned, it may end after
    // the window went.
    struct TShared {
        std::wstring Path, Empty, TypeNotRead;
        TTranslation Translation;
        int DrawnSide;
        TPictureFacts Facts;
    };
    auto shared =
        std::make_shared<TShared>(TShared{Path, Texts.Empty, Texts.TypeNotRead, Texts.Texts, Texts.DrawnSide, {}});
    const std::shared_ptr<TBackgroundRead> read = TBackgroundRead::Start(
        [shared](const std::atomic<bool>& Stop, const std::function<void(int)>&) {
            imaging::TPxBitmap bitmap;
            const std::unique_ptr<imaging::TImgIO> io = imaging::TImgIO::CreateForBitmap(&bitmap);
            io->SetStopRequest(&Stop);
            std::optional<TPictureFacts> facts = ReadChargedFacts(
                *io, shared->Path,
                TRefusalTexts{shared->Empty, shared->TypeNotRead, shared->Translation, shared->DrawnSide}, &Stop);
            if (facts) shared->Facts = std::move(*facts);
        },
        nullptr, 0, 0);
    if (!read) return ReadChargedFacts(*ImgIO1, Path, Texts, nullptr);
    // A file read at once goes in as it always did; one that takes longer is
    // waited for as many files are, the window locked and answering, and Esc
    // or Exit abandon it.
    const HANDLE done = read->DoneEvent();
    if (!done || ::WaitForSingleObject(done, kQuickReadMs) != WAIT_OBJECT_0) {
        TRowsGoingIn going(*this, Translation.Text(L"msgAddingPictures"));
        TSlicedRun run;
        run.Count = 1;
        run.Ready = done;
        run.Step = [&read](std::size_t) { return read->Done(); };
        if (going.Run(std::move(run)) == 0) {
            read->Abandon();
            return std::nullopt;
        }
    }
    return shared->Facts;
}

void TfrmMain::btnAddClick(TObject*)
{
    if (!btnAdd->GetEnabled()) return;
    std::vector<std::wstring> paths;
    classlib::TListItems* items = LV1->GetItems();
    for (int i = 0; i < items->GetCount(); ++i)
        if (items->GetItem(i)->GetSelected()) paths.push_back(LV1->GetItemPathAt(i));
    AddFiles(paths, LV1->GetSelCount() == 1);
}

void TfrmMain::btnAddAllClick(TObject*)
{
    if (!btnAddAll->GetEnabled()) return;
    std::vector<std::wstring> paths;
    for (int i = 0; i < LV1->GetItems()->GetCount(); ++i) paths.push_back(LV1->GetItemPathAt(i));
    AddFiles(paths, paths.size() == 1);
}

void TfrmMain::ShDropFiles1Drop(TObject*, classlib::TShiftState, POINT, shell::TShDropEffect&)
{
    std::vector<std::wstring> paths;
    classlib::TStringList* files = ShDropFiles1->GetDroppedFiles();
    for (int i = 0; i < files->GetCount(); ++i) paths.push_back(files->GetStrings(i));
    AddFiles(paths, paths.size() == 1);
}

void TfrmMain::btnRemoveClick(TObject*)
{
    if (!btnRemove->GetEnabled()) return;
    classlib::TListItems* items = LV2->GetItems();
    // The keyboard stays in the album list (also when Remove was pressed
    // with the button's key): on the row after the removed ones.
    const HWND focus = ::GetFocus();
    const bool keepFocus =
        focus && (LV2->Focused() || (btnRemove->HandleAllocated() && focus == btnRemove->GetHandle()));
    // The selected rows go together: one pass over the list, whose window
    // repaints once, however many there are.
    const std::vector<int> chosen = SelectedIndexes(LV2);
    const int first = chosen.empty() ? -1 : chosen.front();
    if (!chosen.empty()) {
        for (int i : chosen) rowRecords_.erase(AlbumRowId(items->GetItem(i)));
        items->DeleteItems(chosen);
        ListModified = true;
    }
    AlbumIndex = -1;
    TmP22->SetCaption(msgFileOf + L": 0/" + std::to_wstring(items->GetCount()));
    if (first >= 0 && items->GetCount() > 0) {
        const int next = std::min(first, items->GetCount() - 1);
        items->GetItem(next)->SetFocused(true);
        if (LV2->HandleAllocated())
            ::SendMessageW(LV2->GetHandle(), LVM_ENSUREVISIBLE, static_cast<WPARAM>(next), FALSE);
    }
    if (keepFocus) FocusAlbumList();
    if (LV2->GetSelCount() == 0) ClearAlbumDetails();
    classlib::Application->ProcessMessages();
    ClearPreview(ImPreview2);
    CheckList();
}

void TfrmMain::FocusAlbumList()
{
    // An emptied list has nothing to show the focus on: it goes to the
    // next control.
    if (LV2->GetItems()->GetCount() > 0 && LV2->CanFocus())
        LV2->SetFocus();
    else
        SelectNext(LV2, true, true);
}

void TfrmMain::ClearAlbumDetails()
{
    // No row is selected any more: nothing is shown and nothing can be
    // typed or turned until a row is chosen again.
    albumShownRow_ = 0;
    albumFollowed_.reset();
    E_Title->SetTag(1);
    E_Desc->SetTag(1);
    E_Title->SetText(L"");
    E_Desc->SetText(L"");
    E_Title->SetTag(0);
    E_Desc->SetTag(0);
    E_Title->SetEnabled(false);
    E_Desc->SetEnabled(false);
    btnRemove->SetEnabled(false);
    for (TGlyphButton* r : {R1, R2, R3, R4}) {
        r->SetEnabled(false);
        r->SetDown(false);
    }
    LBL_Rotate->SetVisible(false);
}

void TfrmMain::btnRemoveAllClick(TObject*)
{
    if (!btnRemoveAll->GetEnabled()) return;
    ClearAlbumList();
    ListModified = true;
}

void TfrmMain::ClearAlbumList()
{
    const bool listFocused = LV2->Focused();
    LV2->GetItems()->Clear();
    if (listFocused) FocusAlbumList();
    rowRecords_.clear();
    AlbumIndex = -1;
    ClearAlbumDetails();
    TmP22->SetCaption(msgFileOf + L": 0/0");
    classlib::Application->ProcessMessages();
    ClearPreview(ImPreview2);
    CheckList();
}

void TfrmMain::CheckList()
{
    if (BuildRunning()) return;  // the build gives the buttons back
    const int count = LV2->GetItems()->GetCount();
    const bool move = LV2->GetSelCount() == 1 && count > 1;
    btnPgUp->SetEnabled(move);
    btnPgDown->SetEnabled(move);
    btnRemoveAll->SetEnabled(count > 0);
    btnSave->SetEnabled(count > 0);
    btnStart->SetEnabled(count > 0);
    const bool files = LV1->GetItems()->GetCount() > 0;
    btnAdd->SetEnabled(files && !shellListFilling_);
    btnAddAll->SetEnabled(files && !shellListFilling_);
    if (!files) {
        TmP2->SetCaption(L"");
        E1->SetText(L"");
    }
    TmP22->SetCaption(AlbumIndex < 0 ? std::wstring() : PositionText(AlbumIndex, count));
}

void TfrmMain::LV1SelectItem(TObject*, TListItem* Item, bool Selected)
{
    // Called from inside the list's handling of a key or a click: nothing
    // here may serve messages. Keys waiting (a held arrow key faster than
    // the window): they move the selection on, and the files passed over
    // are neither previewed nor followed; the timer shows the file the keys
    // leave once none waits.
    //
    // A range (Shift with End, Home or a click) is told one notice per file
    // it takes in or leaves, all inside one message of the list: each of
    // those costs a test here, never a name, a preview, a timer set again
    // or a look at the queue (ShellKeysWaiting asks once per message). The
    // file the keys move to is the focused one; the files of a range are
    // not.
    if (menuList_ == LV1) menuList_ = nullptr;
    // A file a range takes in while the file shown is still the focused
    // one (the mark moves to the range's end after the range): nothing to
    // show or follow. Asked before the queue, whose state costs a round
    // trip to the window server on some platforms, paid per file.
    if (Selected && shellSelectionShown_ && Item != shellSelectionShown_ &&
        FocusedSelection(LV1) == shellSelectionShown_)
        return;
    if (ShellKeysWaiting()) {
        if (Selected && Item->GetFocused()) {
            if (!E1->Focused() && E1->GetText() != Item->GetCaption()) E1->SetText(Item->GetCaption());
            shellFollowTimer_->SetEnabled(false);
        }
        if (!shellFollowTimer_->GetEnabled()) ++ShellFollowTimerSets;
        shellFollowTimer_->SetEnabled(true);
        return;
    }
    shellFollowTimer_->SetEnabled(false);
    if (!Selected) {
        if (shellShownItem_ || ImPreView1->GetImageCount() > 0 || PreviewReading(ImPreView1)) ClearShellPreview();
        if (Item == shellSelectionShown_) shellSelectionShown_ = nullptr;
        // With no item left selected the name box and the position go too.
        FollowShellListLater();
        return;
    }
    FollowShellFocus();
}

bool TfrmMain::ShellKeysWaiting()
{
    // Asked once for each message the list handles: a range (Shift+End, a
    // click that drops many selected files) tells each of its files inside
    // one message, and the queue's answer, a round trip to the window server
    // on some platforms (which a loaded machine makes long), was paid per
    // file. Nothing here serves messages, so no key is taken meanwhile.
    const unsigned message = LV1->HandlingMessage();
    if (message != 0 && message == shellKeysAskedIn_) return shellKeysWaiting_;
    ++ShellQueueLooks;
    shellKeysWaiting_ = HIWORD(::GetQueueStatus(QS_KEY)) != 0;
    shellKeysAskedIn_ = message;
    return shellKeysWaiting_;
}

void TfrmMain::LV1ItemFocused(TObject*, TListItem* Item)
{
    if (menuList_ == LV1) menuList_ = nullptr;
    if (ShellKeysWaiting()) {
        if (Item && Item->GetSelected() && !E1->Focused() && E1->GetText() != Item->GetCaption())
            E1->SetText(Item->GetCaption());
        shellFollowTimer_->SetEnabled(false);
        ++ShellFollowTimerSets;
        shellFollowTimer_->SetEnabled(true);
        return;
    }
    FollowShellFocus();
}

void TfrmMain::FollowShellFocus()
{
    if (!built_) return;
    // A range announces each of its files before the mark moves: they find
    // the file shown so far still the one to show.
    TListItem* item = FocusedSelection(LV1);
    if (!item || item == shellSelectionShown_) return;
    if (!E1->Focused()) E1->SetText(item->GetCaption());
    PaintAfterSelecting(HandleAllocated() ? GetHandle() : nullptr);
    ShowShellSelection(item);
}

void TfrmMain::ShowShellSelection(TListItem* Item)
{
    ++ShellSelectionsShown;
    shellSelectionShown_ = Item;
    if (!Item) {
        ShellIndex = -1;
        if (!E1->Focused()) E1->SetText(L"");
        TmP2->SetCaption(L"");
        ClearShellPreview();
        return;
    }
    classlib::TListItems* items = LV1->GetItems();
    ShellIndex = items->IndexOf(Item);
    if (!E1->Focused()) E1->SetText(Item->GetCaption());
    TmP2->SetCaption(PositionText(ShellIndex, items->GetCount()));
    if (ChB1->GetChecked()) ShowShellItem(Item);
}

void TfrmMain::ShowShellItem(TListItem* Item)
{
    const std::wstring path = LV1->GetItemPath(Item);
    if (Item == shellShownItem_ && path == shellShownPath_) return;
    ShowPreview(ImPreView1, path, std::nullopt);
    shellShownItem_ = Item;
    shellShownPath_ = path;
}

void TfrmMain::ClearShellPreview()
{
    ClearPreview(ImPreView1);
    shellShownItem_ = nullptr;
    shellShownPath_.clear();
}

void TfrmMain::LV1MouseDown(TObject*, classlib::TMouseButton Button, classlib::TShiftState, int X, int Y)
{
    // A left press away from every file draws a rubber band. Some systems'
    // lists draw it after the press, others inside it (the button is up
    // again when the press reaches the program).
    LVHITTESTINFO hit{};
    hit.pt = POINT{X, Y};
    shellBanding_ = Button == classlib::mbLeft && LV1->HandleAllocated() &&
                    ::SendMessageW(LV1->GetHandle(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0;
    if (!shellBanding_) return;
    shellBandStart_ = hit.pt;
    ::ClientToScreen(LV1->GetHandle(), &shellBandStart_);
    if (::GetKeyState(VK_LBUTTON) >= 0) ShellBandEnded();
}

void TfrmMain::LV1MouseUp(TObject*, classlib::TMouseButton Button, classlib::TShiftState, int, int)
{
    if (Button == classlib::mbLeft && shellBanding_) ShellBandEnded();
}

void TfrmMain::ShellBandEnded()
{
    shellBanding_ = false;
    // The band selects the files it takes in, in list order and several at
    // a time, which tells nothing of where it ended: that is the selected
    // file nearest the pointer. It takes the focus and is shown.
    POINT at{};
    ::GetCursorPos(&at);
    // A press and release in one place (a click beside the files) drew none.
    if (std::abs(at.x - shellBandStart_.x) < ::GetSystemMetrics(SM_CXDRAG) &&
        std::abs(at.y - shellBandStart_.y) < ::GetSystemMetrics(SM_CYDRAG))
        return;
    ::ScreenToClient(LV1->GetHandle(), &at);
    TListItem* item = NearestSelectedItem(LV1, at);
    if (!item) return;
    item->SetFocused(true);
    ShowShellSelection(item);
}

void TfrmMain::FollowShellList()
{
    shellFollowPosted_ = false;
    if (!built_) return;
    FitFileListColumn();
    TListItem* item = shellShownItem_;
    if (!item || LV1->GetItems()->IndexOf(item) < 0 || !item->GetSelected()) item = FocusedSelection(LV1);
    ShowShellSelection(item);
}

void TfrmMain::ShellFollowTimer(TObject*)
{
    shellFollowTimer_->SetEnabled(false);
    if (built_) ShowShellSelection(FocusedSelection(LV1));
}

void TfrmMain::FollowShellListLater()
{
    if (shellFollowPosted_ || !built_ || !HandleAllocated()) return;
    shellFollowPosted_ = ::PostMessageW(GetHandle(), kFollowShellList, 0, 0) != FALSE;
}

void TfrmMain::LV1Deletion(TObject*, TListItem* Item)
{
    // The item is still listed: what the list holds is looked at later.
    if (Item == shellShownItem_) shellShownItem_ = nullptr;
    if (Item == shellSelectionShown_) shellSelectionShown_ = nullptr;
    FollowShellListLater();
}

void TfrmMain::LV1AddItem(shell::TShellListItem*, bool&)
{
    // A full fill ends with LV1Populated, which follows the list itself.
    if (!shellListFilling_) FollowShellListLater();
}

void TfrmMain::LV1Operation(TObject*, shell::TShellOperations, classlib::TStringList*, const std::wstring&)
{
    // A rename changes the shown item's name and path in place.
    FollowShellListLater();
}

void TfrmMain::ApplyRotationButtons(const std::wstring& Rotation)
{
    const bool original = Rotation == L"0" || Rotation.empty();
    R1->SetEnabled(!original);
    R2->SetEnabled(original);
    R3->SetEnabled(original);
    R4->SetEnabled(original);
    for (TGlyphButton* r : {R1, R2, R3, R4})
        if (std::to_wstring(r->GetTag()) == (original ? std::wstring(L"0") : Rotation)) r->SetDown(true);
}

void TfrmMain::ShowRotationLabel(const std::wstring& Rotation)
{
    const bool turned = !(Rotation == L"0" || Rotation.empty());
    if (turned) LBL_Rotate->SetCaption(RotationLabelText(Translation, msgRotation, Rotation));
    LBL_Rotate->SetVisible(turned);
}

void TfrmMain::LV2SelectItem(TObject*, TListItem*, bool Selected)
{
    // Called from inside the list's handling of a key or a click: nothing
    // here may serve messages. Every change of the selection is told, the
    // last one with the selection as it ends.
    if (LV2->GetTag() == 1) return;
    if (menuList_ == LV2) menuList_ = nullptr;
    if (!Selected && popupOwner_ == LV2) {
        popupOwner_ = nullptr;
        PopUp1->SetTag(0);
    }
    FollowAlbumList();
}

void TfrmMain::LV2ItemFocused(TObject*, TListItem*)
{
    // Serves no message, as LV2SelectItem. The selection of the same step
    // is followed already: only a row to show that differs from the one
    // shown is followed here.
    if (LV2->GetTag() == 1 || !built_) return;
    if (menuList_ == LV2) menuList_ = nullptr;
    if (AlbumRowId(AlbumRowToShow()) != albumShownRow_) FollowAlbumList();
}

TListItem* TfrmMain::AlbumRowToShow()
{
    // The focus mark leaves the selection in many ways (a Ctrl+click that
    // deselects its row, Ctrl+Space, Ctrl with an arrow key, a rubber band):
    // the fields then show the first selected row, never none while rows
    // that typing writes to are selected.
    if (LV2->GetSelCount() == 0) return nullptr;
    return FocusedSelection(LV2);
}

void TfrmMain::FollowAlbumList()
{
    if (!built_) return;
    const int count = LV2->GetItems()->GetCount();
    const int selected = LV2->GetSelCount();
    TListItem* row = AlbumRowToShow();
    static const TAlbumRow kNoRecord;
    const TAlbumRow* record = row ? AlbumRowOf(row) : nullptr;
    if (row && !record) record = &kNoRecord;
    TAlbumFollowed followed{.Row = record ? AlbumRowId(row) : 0,
                            .Index = record ? LV2->GetItems()->IndexOf(row) : -1,
                            .Count = count,
                            .Selected = std::min(selected, 2),
                            .Building = BuildRunning(),
                            .Preview = ChB2->GetChecked()};
    if (record) {
        followed.Title = record->SubItem(siTitle);
        followed.Description = record->SubItem(siDescription);
        followed.Rotation = record->SubItem(siRotation);
    }
    if (albumFollowed_ && *albumFollowed_ == followed) return;
    albumFollowed_ = std::move(followed);
    // Set only where they differ: the user may be typing into a field, and
    // setting it again would move the caret.
    const auto show = [](classlib::TEdit* Field, const std::wstring& Text) {
        if (Field->GetText() != Text) Field->SetText(Text);
    };
    E_Title->SetTag(1);
    E_Desc->SetTag(1);
    show(E_Title, record ? record->SubItem(siTitle) : std::wstring());
    show(E_Desc, record ? record->SubItem(siDescription) : std::wstring());
    E_Title->SetTag(0);
    E_Desc->SetTag(0);
    // A key or a click changes the selection in two steps, the rows it
    // leaves deselected before the new one is selected. Enabling a window
    // and disabling it again costs milliseconds, as much as a held key
    // leaves for a row: what no selection disables is disabled from the
    // message loop, when the selection is still empty, before any further
    // input. Meanwhile the fields are empty and write to no row.
    if (selected > 0 || BuildRunning())
        FollowAlbumButtons();
    else
        FollowAlbumButtonsLater();
    // Each button set once (every change repaints it).
    const bool turnable = record && !BuildRunning();
    if (!turnable)
        for (TGlyphButton* r : {R1, R2, R3, R4}) r->SetEnabled(false);
    albumShownRow_ = record ? AlbumRowId(row) : 0;
    if (record) {
        const std::wstring rotation = record->SubItem(siRotation);
        if (turnable) ApplyRotationButtons(rotation);
        ShowRotationLabel(rotation);
        AlbumIndex = albumFollowed_->Index;
        TmP22->SetCaption(PositionText(AlbumIndex, count));
    } else {
        LBL_Rotate->SetVisible(false);
        TmP22->SetCaption(L"");
    }
    // The preview loads once the selection stays still; what it showed of
    // another row goes at once.
    if (ImPreview2->GetImageCount() > 0 || PreviewReading(ImPreview2)) ClearPreview(ImPreview2);
    albumPreviewTimer_->SetEnabled(false);
    if (record && ChB2->GetChecked()) albumPreviewTimer_->SetEnabled(true);
}

void TfrmMain::FollowAlbumButtons()
{
    albumButtonsPosted_ = false;
    if (!built_) return;
    const int count = LV2->GetItems()->GetCount();
    const int selected = LV2->GetSelCount();
    const bool move = selected == 1 && count > 1 && !BuildRunning();
    btnPgUp->SetEnabled(move);
    btnPgDown->SetEnabled(move);
    const bool editable = selected > 0 && !BuildRunning();
    E_Title->SetEnabled(editable);
    E_Desc->SetEnabled(editable);
    btnRemove->SetEnabled(editable);
}

void TfrmMain::FollowAlbumButtonsLater()
{
    if (albumButtonsPosted_) return;
    albumButtonsPosted_ = HandleAllocated() && ::PostMessageW(GetHandle(), kFollowAlbumButtons, 0, 0) != FALSE;
    if (!albumButtonsPosted_) FollowAlbumButtons();
}

void TfrmMain::AlbumPreviewTimer(TObject*)
{
    albumPreviewTimer_->SetEnabled(false);
    const TAlbumRow* record = AlbumRowOf(AlbumRowToShow());
    if (record && ChB2->GetChecked())
        ShowPreview(ImPreview2, record->Path, record->Rotation());
    else
        ClearPreview(ImPreview2);
}

void TfrmMain::R1Click(TObject* Sender)
{
    auto* button = dynamic_cast<TGlyphButton*>(static_cast<classlib::TComponent*>(Sender));
    if (!button || BuildRunning()) return;
    const bool keys = button->Focused();
    for (TGlyphButton* r : {R1, R2, R3, R4}) r->SetEnabled(false);
    if (button == R1) {
        R2->SetEnabled(true);
        R3->SetEnabled(true);
        R4->SetEnabled(true);
    } else {
        R1->SetEnabled(true);
    }
    // The keyboard that pressed the button stays on the rotation buttons,
    // on the first one that can be pressed now.
    if (keys)
        if (TGlyphButton* next = button == R1 ? R2 : R1; next->CanFocus()) next->SetFocus();
    const std::wstring angle = std::to_wstring(button->GetTag());
    classlib::TListItems* items = LV2->GetItems();
    // Only the selected rows are visited, and the preview shows one row:
    // the one the fields show, once, when its turn changed (a read started
    // per row would abandon the one before, each costing the window time).
    TListItem* shown = AlbumRowToShow();
    bool changed = false, shownChanged = false;
    for (int i : SelectedIndexes(LV2)) {
        TListItem* row = items->GetItem(i);
        if (!SetAlbumRowText(row, siRotation, angle)) continue;
        changed = true;
        if (row == shown) shownChanged = true;
    }
    if (!changed) return;
    ListModified = true;
    ShowRotationLabel(angle);
    if (shownChanged && ChB2->GetChecked()) ShowPreview(ImPreview2, AlbumRowOf(shown)->Path, button->GetTag());
}

void TfrmMain::E_TitleChange(TObject*)
{
    if (E_Title->GetTag() != 1) SetSelectedRowsText(siTitle, E_Title->GetText());
}

void TfrmMain::E_DescChange(TObject*)
{
    if (E_Desc->GetTag() != 1) SetSelectedRowsText(siDescription, E_Desc->GetText());
}

void TfrmMain::E_TextCut(TObject* Sender)
{
    // Sent from inside the field's handling of the input: a message box
    // there would run a message loop in the middle of it.
    if (textCutPosted_ || !HandleAllocated()) return;
    textCutPosted_ = ::PostMessageW(GetHandle(), kTellTextCut, Sender == E_Title ? 0 : 1, 0) != FALSE;
}

void TfrmMain::TellTextCut(bool Title)
{
    const std::wstring limit = std::to_wstring(Title ? kTitleMaxLength : kDescriptionMaxLength);
    ShowMessageBox(classlib::StringReplace(Translation.Text(Title ? L"msgTitleCut" : L"msgDescriptionCut"), L"%n1",
                                           limit, classlib::rfReplaceAll | classlib::rfIgnoreCase),
                   MB_OK | MB_ICONINFORMATION);
    textCutPosted_ = false;
}

void TfrmMain::SetSelectedRowsText(int SubItem, const std::wstring& Text)
{
    // What the fields hold is the text of the row they show: while they
    // show none (no row selected, the fields not yet shut) no row takes it.
    if (albumShownRow_ == 0) return;
    // Runs for every key typed: only the selected rows are visited, and
    // only the rows whose text changes are repainted, each by itself (an
    // update bracket around them would repaint the whole list at every key).
    const std::wstring text = classlib::Trim(Text);
    classlib::TListItems* items = LV2->GetItems();
    for (int i : SelectedIndexes(LV2))
        if (SetAlbumRowText(items->GetItem(i), static_cast<std::size_t>(SubItem), text)) ListModified = true;
}

void TfrmMain::E1Change(TObject*)
{
    if (!E1->Focused()) return;
    const std::wstring typed = UpperText(E1->GetText());
    classlib::TListItems* items = LV1->GetItems();
    bool found = false;
    for (int i = 0; i < items->GetCount(); ++i) {
        TListItem* item = items->GetItem(i);
        if (!found && UpperText(item->GetCaption()).starts_with(typed)) {
            found = true;
            item->SetSelected(true);
            if (LV1->HandleAllocated()) {
                RECT r{LVIR_BOUNDS, 0, 0, 0};
                HWND list = LV1->GetHandle();
                ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
                ::SendMessageW(list, LVM_SCROLL, 0, r.top - (r.bottom - r.top));
            }
        } else {
            item->SetSelected(false);
        }
    }
}

void TfrmMain::E1KeyPress(TObject* Sender, wchar_t& Key)
{
    if (Key == 27) Key = 0;
    if (Sender == EAlbName && (Key == L'/' || Key == L'\\')) Key = 0;
}

void TfrmMain::EAlbNameChange(TObject*)
{
    // Pasted text may carry separators that typing can't.
    const std::wstring text = EAlbName->GetText();
    const std::wstring clean = CleanAlbumName(text);
    if (clean != text) EAlbName->SetText(clean);
}

void TfrmMain::MoveListViewItem(classlib::TListView* View, int From, int To)
{
    classlib::TListItems* items = View->GetItems();
    items->BeginUpdate();
    // Rows keep their identity (and selection) while they move.
    const int step = To < From ? -1 : 1;
    for (int i = From; i != To; i += step) items->Exchange(i, i + step);
    items->EndUpdate();
    if (View == LV2) ListModified = true;
}

void TfrmMain::TmSpinButtons1UpRightClick(TObject*)
{
    if (!btnPgUp->GetEnabled() || LV2->GetSelCount() != 1) return;
    const int i = LV2->GetItemIndex();
    if (i <= 0) return;
    LV2->SetTag(1);
    MoveListViewItem(LV2, i, i - 1);
    LV2->SetItemIndex(i - 1);
    LV2->SetTag(0);
    AlbumIndex = i - 1;
    TmP22->SetCaption(PositionText(AlbumIndex, LV2->GetItems()->GetCount()));
}

void TfrmMain::TmSpinButtons1DownLeftClick(TObject*)
{
    if (!btnPgDown->GetEnabled() || LV2->GetSelCount() != 1) return;
    const int i = LV2->GetItemIndex();
    if (i < 0 || i >= LV2->GetItems()->GetCount() - 1) return;
    LV2->SetTag(1);
    MoveListViewItem(LV2, i + 1, i);
    LV2->SetTag(0);
    AlbumIndex = i + 1;
    TmP22->SetCaption(PositionText(AlbumIndex, LV2->GetItems()->GetCount()));
}

}  // namespace album
