// The main window's album list files: opening and saving them with their
// dialogs and telling the user what went wrong.
#include "app/untMain.h"
#include "app/FailureTexts.h"
#include "app/untMainShared.h"
#include "app/untReport.h"

#include <cstdint>

#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"

namespace album {

using classlib::TObject;

// ---- album list file ------------------------------------------------------------

namespace {

// Text with "%n1" replaced by Line, then "%f1" by FileName (whatever the
// file's name holds stays as it is).
std::wstring ListMessage(const std::wstring& Text, const std::wstring& FileName, int Line = 0)
{
    const auto all = classlib::rfReplaceAll | classlib::rfIgnoreCase;
    return classlib::StringReplace(classlib::StringReplace(Text, L"%n1", std::to_wstring(Line), all), L"%f1",
                                   FileName, all);
}

// Bytes in megabytes (of 2^20 bytes), rounded up.
std::wstring MegabytesText(std::uint64_t Bytes) { return std::to_wstring((Bytes + (1u << 20) - 1) >> 20); }

// Text, then the system's reason for E's failure when it gives one.
std::wstring WithReason(const std::wstring& Text, const classlib::Exception& E)
{
    const std::wstring reason = SystemReason(E);
    return reason.empty() ? Text : Text + L"\r\n\r\n" + reason;
}

// Cuts Text to at most Limit characters as the fields count them (a line
// break, CR LF, is one), never between the two halves of a line break or of
// a surrogate pair; true when it was longer.
bool CutText(std::wstring& Text, std::size_t Limit)
{
    std::size_t i = 0;
    for (std::size_t seen = 0; i < Text.size() && seen < Limit; ++seen) {
        const bool lineBreak = Text[i] == L'\r' && i + 1 < Text.size() && Text[i + 1] == L'\n';
        i += lineBreak ? 2 : 1;
    }
    if (i >= Text.size()) return false;
    if (i > 0 && Text[i - 1] >= 0xD800 && Text[i - 1] <= 0xDBFF) --i;
    Text.resize(i);
    return true;
}

// A list file may hold longer titles and descriptions than the fields take
// (edited by hand, or saved before the fields had a limit): shown in a field,
// a long one would keep the window busy for as long as a paste of it did.
// Cuts them to what the fields hold; returns the number of rows cut.
int CutLongTexts(std::vector<TAlbumRow>& Rows)
{
    int cut = 0;
    for (TAlbumRow& row : Rows) {
        bool any = false;
        if (row.SubItems.size() > siTitle) any |= CutText(row.SubItems[siTitle], mainform::kTitleMaxLength);
        if (row.SubItems.size() > siDescription)
            any |= CutText(row.SubItems[siDescription], mainform::kDescriptionMaxLength);
        cut += any ? 1 : 0;
    }
    return cut;
}

// True when a file can be made in Folder (ending with a backslash): one of
// a fresh name is made there, and goes again as its handle closes.
bool FolderTakesFiles(const std::wstring& Folder)
{
    const std::wstring stem = Folder + L"~velmo-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
    for (ULONGLONG number = ::GetTickCount64(), attempt = 0; attempt < 10; ++number, ++attempt) {
        const HANDLE h = ::CreateFileW((stem + std::to_wstring(number) + L".tmp").c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            classlib::TOwnedKernelHandle file(h);
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

}  // namespace

bool TfrmMain::OpenAlbumList(const std::wstring& FileName)
{
    std::vector<TAlbumRow> rows;
    std::vector<TExtraFields> extra;
    try {
        LoadAlbumList(FileName, rows, &extra);
    } catch (const EAlbumListTooLarge& e) {
        const auto all = classlib::rfReplaceAll | classlib::rfIgnoreCase;
        // The sizes go in before the file's name, whatever that holds.
        const std::wstring text = classlib::StringReplace(
            classlib::StringReplace(Translation.Text(L"msgListTooLarge"), L"%n1", MegabytesText(e.Size), all), L"%n2",
            MegabytesText(e.Limit), all);
        ShowMessageBox(ListMessage(text, FileName), MB_OK | MB_ICONWARNING);
        return false;
    } catch (const EAlbumListFormat& e) {
        ShowMessageBox(ListMessage(e.Line > 0 ? msgNotAlbumList : msgEmptyAlbumList, FileName, e.Line),
                       MB_OK | MB_ICONWARNING);
        return false;
    } catch (const EAlbumListVersion& e) {
        ShowMessageBox(classlib::StringReplace(ListMessage(msgListVersion, FileName), L"%f2", e.Version,
                                               classlib::rfReplaceAll | classlib::rfIgnoreCase),
                       MB_OK | MB_ICONWARNING);
        return false;
    } catch (const classlib::Exception& e) {
        ShowMessageBox(WithReason(ListMessage(msgListNotRead, FileName), e), MB_OK | MB_ICONERROR);
        return false;
    }
    const int cut = CutLongTexts(rows);
    std::vector<std::wstring> missing;
    if (!ShowOpenedRows(rows, missing)) return false;
    // With texts cut the list holds less than the file: leaving it asks.
    ListModified = cut > 0;
    CheckList();
    if (!missing.empty())
        ShowMessageBox(FileReportText(ListMessage(msgMissingPictures, FileName), missing, msgAndMore),
                       MB_OK | MB_ICONWARNING);
    if (!extra.empty()) {
        std::vector<std::wstring> lines;
        for (const TExtraFields& e : extra)
            lines.push_back(ListMessage(Translation.Text(L"strListLine"), e.Path, e.Line) + L": " + e.Text);
        ShowMessageBox(FileReportText(ListMessage(Translation.Text(L"msgListExtraFields"), FileName), lines, msgAndMore),
                       MB_OK | MB_ICONWARNING);
    }
    if (cut > 0) {
        const auto all = classlib::rfReplaceAll | classlib::rfIgnoreCase;
        ShowMessageBox(classlib::StringReplace(
                           classlib::StringReplace(ListMessage(Translation.Text(L"msgListTextsCut"), FileName, cut),
                                                   L"%n2", std::to_wstring(mainform::kTitleMaxLength), all),
                           L"%n3", std::to_wstring(mainform::kDescriptionMaxLength), all),
                       MB_OK | MB_ICONINFORMATION);
    }
    return true;
}

bool TfrmMain::ShowOpenedRows(const std::vector<TAlbumRow>& Rows, std::vector<std::wstring>& Missing)
{
    // Esc or Exit put the rows that were there before back.
    const std::vector<TAlbumRow> previous = AlbumRows();
    const bool previousModified = ListModified;
    TMissingPictures missing;
    bool cancelled = false;
    {
        TRowsGoingIn going(*this, msgOpeningList);
        ClearAlbumList();
        TSlicedRun run;
        run.Count = Rows.size();
        run.Step = [&](std::size_t Index) {
            missing.Check(Rows[Index]);
            AppendAlbumRow(Rows[Index]);
            return true;
        };
        going.Run(std::move(run));
        cancelled = going.Cancelled();
        if (cancelled) {
            ClearAlbumList();
            SetAlbumRows(previous);
            ListModified = previousModified;
        }
    }
    // The rows came back unselected: the fields of the row that was
    // selected before have nothing to edit.
    if (LV2->GetSelCount() == 0) ClearAlbumDetails();
    Missing = missing.Paths();
    if (cancelled) CheckList();
    if (cancelled) CloseIfAsked();
    return !cancelled;
}

bool TfrmMain::SaveAlbumListTo(const std::wstring& FileName)
{
    try {
        SaveAlbumList(FileName, AlbumRows());
    } catch (const classlib::Exception& e) {
        ShowMessageBox(WithReason(ListMessage(msgListNotWritten, FileName), e), MB_OK | MB_ICONERROR);
        return false;
    }
    ListModified = false;
    return true;
}

std::wstring TfrmMain::AlbumListFolder() const
{
    const TProgramEnvironment& env = Settings.GetEnvironment();
    const std::wstring program = env.ProgramFolder();
    // A program installed for every user lies in a folder its users may
    // not write to: a list saved there would fail, and the open dialog
    // starts where the save dialog puts the lists.
    if (!env.DocumentsFolder.empty() && !FolderTakesFiles(program)) return env.DocumentsFolder;
    return program;
}

void TfrmMain::PrepareListDialog(classlib::TOpenDialog* Dialog) const
{
    Dialog->InitialDir = AlbumListFolder();
    // A name with a folder would take the dialog to that folder instead.
    Dialog->FileName.clear();
}

void TfrmMain::btnOpenClick(TObject*)
{
    if (BuildRunning()) return;
    // The opened list takes the place of this one.
    if (!MayLoseListChanges(Translation.Text(L"msgOpenListNotSaved"))) return;
    PrepareListDialog(OpenDialog1);
    const bool accepted =
        DialogHook ? DialogHook(OpenDialog1) : OpenDialog1->Execute(HandleAllocated() ? GetHandle() : nullptr);
    if (!accepted) return;  // the list stays as it was
    classlib::Application->ProcessMessages();
    OpenAlbumList(OpenDialog1->FileName);
}

void TfrmMain::btnSaveClick(TObject*)
{
    // Saving writes every row; which rows are selected does not matter.
    if (BuildRunning() || LV2->GetItems()->GetCount() == 0) return;
    PrepareListDialog(SaveDialog1);
    const bool accepted =
        DialogHook ? DialogHook(SaveDialog1) : SaveDialog1->Execute(HandleAllocated() ? GetHandle() : nullptr);
    if (!accepted) return;
    SaveAlbumListTo(SaveDialog1->FileName);
}

}  // namespace album
