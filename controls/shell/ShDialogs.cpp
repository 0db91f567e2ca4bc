/*
 * Runs the shell's folder picker (SHBrowseForFolderW) for TShBaseBrowseDialog and keeps the
 * dialog's state in step with it. Execute finds an owner window, builds the root and flags from
 * the options, and passes itself as the callback data. StaticCallback routes the picker's messages
 * to BrowseCallback, which places the window, preselects the last path or special folder and
 * tracks each selection change. When the picker closes, Execute either restores the earlier state
 * (cancel) or keeps the chosen item's path and records it as the start of the next dialog.
 * dialogWindow_ is set only from BFFM_INITIALIZED to the end of Execute, so setters touch the live
 * window only then.
 */
#include "controls/shell/ShDialogs.h"

#include <shlobj.h>

#include "classlib/Dialogs.h"
#include "classlib/Forms.h"
#include "classlib/TextConv.h"
#include "controls/shell/ShFolderObject.h"

namespace shell {

namespace {

// Shared by every dialog of the process: the path the next dialog starts at.
std::wstring& LastBrowsedPath()
{
    // Built on first call; the constructor copies it, so each new dialog starts at the last path a
    // successful pick produced.
    static std::wstring path;
    return path;
}

constexpr int kOkButton = IDOK;

}  // namespace

TShBaseBrowseDialog::TShBaseBrowseDialog(classlib::TComponent* AOwner)
    : TShBaseDialog(AOwner), path_(LastBrowsedPath())
{
}

void TShBaseBrowseDialog::SetRootedAtFileSystemFolder(const std::wstring& Value)
{
    rootedAtFs_ = Value;
    rootedAt_ = SF_FILESYSTEMFOLDER;
}

void TShBaseBrowseDialog::SetOptions(TShBrowseFlags Value)
{
    // Order matters: bfEditBox|bfBrowseForComputer first gains the new style, then loses it, then
    // loses the edit box, leaving only bfBrowseForComputer.
    if (Value & BrowseFlag(bfEditBox)) Value |= BrowseFlag(bfNewDialogStyle);
    if (Value & BrowseFlag(bfBrowseForComputer)) Value &= TShBrowseFlags(~BrowseFlag(bfNewDialogStyle));
    if (!(Value & BrowseFlag(bfNewDialogStyle))) Value &= TShBrowseFlags(~BrowseFlag(bfEditBox));
    options_ = Value;
}

void TShBaseBrowseDialog::SetWindowTitle(const std::wstring& Value)
{
    windowTitle_ = Value;
    if (dialogWindow_) ::SendMessageW(dialogWindow_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(windowTitle_.c_str()));
}

void TShBaseBrowseDialog::SetDialogButtonCaption(const std::wstring& Value)
{
    buttonCaption_ = Value;
    if (dialogWindow_) ::SetWindowTextW(::GetDlgItem(dialogWindow_, kOkButton), buttonCaption_.c_str());
}

int TShBaseBrowseDialog::GetDialogLeft() const
{
    RECT r{};
    // While the picker is open the live window's position wins over the stored one.
    if (dialogWindow_ && ::GetWindowRect(dialogWindow_, &r)) return r.left;
    return dialogLeft_;
}

int TShBaseBrowseDialog::GetDialogTop() const
{
    RECT r{};
    if (dialogWindow_ && ::GetWindowRect(dialogWindow_, &r)) return r.top;
    return dialogTop_;
}

void TShBaseBrowseDialog::SetDialogLeft(int Value)
{
    dialogLeft_ = Value;
    if (dialogWindow_) Place();
}

void TShBaseBrowseDialog::SetDialogTop(int Value)
{
    dialogTop_ = Value;
    if (dialogWindow_) Place();
}

void TShBaseBrowseDialog::Place()
{
    int left = dialogLeft_;
    int top = dialogTop_;
    // No place given: centred on the screen, whatever window opened it.
    if (left <= 0 || top <= 0) {
        RECT r{};
        ::GetWindowRect(dialogWindow_, &r);
        // Example: a 400-pixel-wide window on a 1920-pixel screen gets left = 960 - 200 = 760.
        left = ::GetSystemMetrics(SM_CXSCREEN) / 2 - (r.right - r.left) / 2;
        top = ::GetSystemMetrics(SM_CYSCREEN) / 2 - (r.bottom - r.top) / 2;
    }
    ::SetWindowPos(dialogWindow_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TShBaseBrowseDialog::EnableOk()
{
    // OK stays enabled unless bfFileSystemOnly is set and the current selection gave no path.
    okEnabled_ = !(options_ & BrowseFlag(bfFileSystemOnly)) || !path_.empty();
    ::SendMessageW(dialogWindow_, BFFM_ENABLEOK, 0, okEnabled_ ? TRUE : FALSE);
}

std::wstring TShBaseBrowseDialog::DisplayPath(LPCITEMIDLIST Pidl)
{
    if (!Pidl) return {};
    // A file-system path is preferred; otherwise the folder object's string is used, with a
    // trailing backslash dropped only past three characters, so "C:\" keeps it. Any library
    // exception yields an empty string.
    std::wstring path = PidlToPath(Pidl);
    if (!path.empty()) return path;
    try {
        TShFolderObject folder(nullptr);
        folder.SetShowErrorMessages(false);
        folder.SetFolderIDList(Pidl);
        path = folder.GetFolder();
        if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    } catch (const classlib::Exception&) {
        path.clear();
    }
    return path;
}

namespace {

// The shell's name of an absolute list inside its parent; empty on failure.
std::wstring NameInParent(LPCITEMIDLIST Pidl)
{
    try {
        TShFolderObject folder(nullptr);
        folder.SetShowErrorMessages(false);
        folder.SetFolderIDList(Pidl);
        folder.SelectFolderInParent();
        return folder.GetDisplayName();
    } catch (const classlib::Exception&) {
        return {};
    }
}

}  // namespace

bool TShBaseBrowseDialog::Execute()
{
    HWND owner = nullptr;
    // Walks up the owners: the first form supplies the window, and an owner that is not a windowed
    // control ends the walk.
    for (classlib::TComponent* c = GetOwner(); c; c = c->GetOwner()) {
        if (auto* form = dynamic_cast<classlib::TCustomForm*>(c)) {
            owner = form->GetHandle();
            break;
        }
        if (!dynamic_cast<classlib::TWinControl*>(c)) break;
    }
    // Fallbacks: the main form if its handle exists, then the active window.
    if (!owner && classlib::Application) {
        classlib::TCustomForm* mainForm = classlib::Application->GetMainForm();
        if (mainForm && mainForm->HandleAllocated()) owner = mainForm->GetHandle();
    }
    if (!owner) owner = ::GetActiveWindow();
    return Execute(owner);
}

bool TShBaseBrowseDialog::Execute(HWND ParentWnd)
{
    validationFailed_ = false;
    // BFFM_SELCHANGED overwrites path_ and selectedSpecial_ while the picker is open, so they are
    // saved for a cancel.
    const std::wstring pathBefore = path_;
    const TShellFolder specialBefore = selectedSpecial_;

    TPidl root;
    // A given file-system root is used only if it exists; otherwise, or when it cannot be
    // converted, the special folder rootedAt_ is the root.
    if (!rootedAtFs_.empty() && PathExists(rootedAtFs_)) root = PathToPidl(nullptr, rootedAtFs_);
    if (!root) root = SpecialFolderPidl(rootedAt_);

    UINT flags = 0;
    if (options_ & BrowseFlag(bfBrowseIncludeFiles)) flags |= BIF_BROWSEINCLUDEFILES;
    if (options_ & BrowseFlag(bfFileSystemOnly)) flags |= BIF_RETURNONLYFSDIRS;
    if (options_ & BrowseFlag(bfEditBox)) flags |= BIF_EDITBOX;
    if (options_ & BrowseFlag(bfReturnInvalidPath)) flags |= BIF_VALIDATE;
    if (options_ & BrowseFlag(bfBrowseForComputer)) flags |= BIF_BROWSEFORCOMPUTER;
    if (options_ & BrowseFlag(bfNewDialogStyle)) flags |= BIF_NEWDIALOGSTYLE;

    DoShow();
    wchar_t display[MAX_PATH] = {};
    BROWSEINFOW bi{};
    bi.hwndOwner = ParentWnd;
    bi.pidlRoot = root.get();
    bi.pszDisplayName = display;
    bi.lpszTitle = title_.c_str();
    bi.ulFlags = flags;
    bi.lpfn = &TShBaseBrowseDialog::StaticCallback;
    bi.lParam = reinterpret_cast<LPARAM>(this);
    // TPidl takes ownership of the list the picker returns.
    TPidl chosen(reinterpret_cast<ITEMIDLIST*>(::SHBrowseForFolderW(&bi)));

    // After a failed validation path_ holds the text the callback stored, and the selection counts
    // as a plain file-system folder.
    if (!chosen || validationFailed_) {
        selectedSpecial_ = SF_FILESYSTEMFOLDER;
        if (!validationFailed_) {
            // Cancelled: the selections seen while the picker was open are
            // not the caller's answer.
            path_ = pathBefore;
            selectedSpecial_ = specialBefore;
        }
    } else {
        selectedSpecial_ = PidlToSpecialFolder(chosen.get());
        path_ = DisplayPath(chosen.get());
        // The picker's buffer is used when it filled it; otherwise the shell's name of the item in
        // its parent.
        displayName_ = display[0] ? std::wstring(display) : NameInParent(chosen.get());
        if (!path_.empty()) LastBrowsedPath() = path_;
    }
    DoClose();
    // Cleared so setters called after the picker closes only store their values.
    dialogWindow_ = nullptr;
    return chosen != nullptr;
}

int CALLBACK TShBaseBrowseDialog::StaticCallback(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data)
{
    auto* self = reinterpret_cast<TShBaseBrowseDialog*>(Data);
    // Data is the pointer Execute put in bi.lParam.
    return self ? self->BrowseCallback(Wnd, Msg, LParam) : 0;
}

int TShBaseBrowseDialog::BrowseCallback(HWND Wnd, UINT Msg, LPARAM LParam)
{
    switch (Msg) {
    case BFFM_INITIALIZED: {
        dialogWindow_ = Wnd;
        Place();
        // A special folder chosen earlier is preselected in preference to path_.
        TPidl select = selectedSpecial_ != SF_FILESYSTEMFOLDER ? SpecialFolderPidl(selectedSpecial_)
                                                               : PathToPidl(nullptr, path_);
        if (select) ::SendMessageW(Wnd, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(select.get()));
        EnableOk();
        if (!windowTitle_.empty()) SetWindowTitle(windowTitle_);
        if (!buttonCaption_.empty()) SetDialogButtonCaption(buttonCaption_);
        break;
    }
    case BFFM_SELCHANGED:
        // Changes that arrive before BFFM_INITIALIZED are ignored.
        if (dialogWindow_) {
            auto pidl = reinterpret_cast<LPCITEMIDLIST>(LParam);
            path_ = DisplayPath(pidl);
            selectedSpecial_ = PidlToSpecialFolder(pidl);
            EnableOk();
            OnChange(this);
        }
        break;
    case BFFM_VALIDATEFAILEDA:
        validationFailed_ = true;
        // The ANSI variant's text is converted to wide before storing.
        if (LParam) path_ = classlib::AnsiToWide(reinterpret_cast<const char*>(LParam));
        break;
    case BFFM_VALIDATEFAILEDW:
        validationFailed_ = true;
        if (LParam) path_ = reinterpret_cast<const wchar_t*>(LParam);
        break;
    default:
        break;
    }
    // Returning 0 for a validation failure lets the picker close.
    return 0;
}

}  // namespace shell
