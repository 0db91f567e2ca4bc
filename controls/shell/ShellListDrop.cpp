/*
 * The shell list's OLE drag and drop: it registers its window as a drop target, finds the drop
 * target under a point or of the shown folder, drags the selected objects out, and selects names
 * dropped into the folder once its items are in. Register and Revoke keep dropRegistered_ in step
 * with oleDragDrop_. OleDrag runs DoDragDrop with dropSource_, and dragButton_ is set only while
 * that call runs. After a finished drag, ReportOperation raises OnOperation and may make the
 * linked control update its contents.
 */
#include "controls/shell/ShellList.h"

#include <shlobj.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "classlib/Bitmap.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/FileCtrl.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "controls/shell/ShWideStr.h"
#include "controls/shell/ShWorkItems.h"
#include "controls/shell/ShellListPrivate.h"

namespace shell {

IDropTarget* TShellList::GetDropTarget() const { return dropTarget_.get(); }

void TShellList::SetOleDragDrop(bool Value)
{
    // The flag is stored first because Register checks it; a failed registration clears it again.
    oleDragDrop_ = Value;
    if (Value)
        Register();
    else
        Revoke();
}

void TShellList::Register()
{
    // Registers at most once. With no window handle nothing happens and dropRegistered_ stays
    // false.
    if (dropRegistered_ || !oleDragDrop_ || !HandleAllocated()) return;
    // Fails without OLE on this thread: the list then takes no drops (and
    // says so through OleDragDrop).
    dropRegistered_ = SUCCEEDED(::RegisterDragDrop(GetHandle(), dropTarget_.get()));
    if (!dropRegistered_) oleDragDrop_ = false;
}

void TShellList::Revoke()
{
    if (!dropRegistered_) return;
    // The flag is cleared even when the handle is already gone, so a later Register can register a
    // new window.
    dropRegistered_ = false;
    if (HandleAllocated()) ::RevokeDragDrop(GetHandle());
}

IDropTarget* TShellList::GetDropTargetOf(const classlib::TListItem* Item)
{
    LPCITEMIDLIST folderPidl = browser_->FolderIDList();
    if (!browser_->ShellFolder() || !folderPidl) return nullptr;
    HWND owner = HandleAllocated() ? GetHandle() : nullptr;
    std::wstring path;
    TComRef<IShellFolder> folder;
    TPidl object;
    // With no item the drop goes into the shown folder. The desktop root without a path uses the
    // desktop directory; a folder with no path at all is asked as an object of the desktop through
    // its absolute pidl.
    if (!Item) {
        path = ShownPath();
        if (path.empty() && PidlItemCount(folderPidl) == 0) path = SpecialFolderPath(SF_DESKTOPDIRECTORY);
        if (path.empty()) {
            DesktopFolder()->AddRef();
            folder = TComRef<IShellFolder>(DesktopFolder());
            object = PidlClone(folderPidl);
        }
    } else {
        TShellListItem* record = ShellItem(Item);
        if (!record) return nullptr;
        if (record->IsParentFolder()) {
            // The root folder has no parent to drop into.
            if (PidlItemCount(folderPidl) == 0) return nullptr;
            const std::wstring current = ShownPath();
            if (!current.empty() && !IsDriveRoot(current)) {
                path = ExtractParentFolder(classlib::ExcludeTrailingPathDelimiter(current));
            } else {
                // The parent folder as an object of its own parent.
                TPidl parent = PidlCopyFirst(folderPidl, PidlItemCount(folderPidl) - 1);
                TShFolderObject up(nullptr);
                up.SetShowErrorMessages(false);
                try {
                    up.SetAbsoluteIDList(parent.get());
                    IDropTarget* target = nullptr;
                    // The caller owns the returned reference. A failed request or a bind error
                    // gives nullptr.
                    return SUCCEEDED(up.GetUIObjectOf(IID_IDropTarget, reinterpret_cast<void**>(&target))) ? target
                                                                                                          : nullptr;
                } catch (const EShFolderObjectError&) {
                    return nullptr;
                }
            }
        } else if (!record->Pidl) {
            return nullptr;
        } else {
            path = GetItemPath(Item);
            // A file of the file system takes no drops.
            if (!path.empty() && !record->IsFolder()) return nullptr;
            if (path.empty()) {
                browser_->ShellFolder()->AddRef();
                folder = TComRef<IShellFolder>(browser_->ShellFolder());
                object = PidlClone(record->Pidl.get());
            }
        }
    }
    // A folder of the file system gets a target only while its directory exists; refusals go to
    // OnDropRefused with the list's window.
    if (!path.empty())
        return DirectoryExistsLong(path) ? NewFolderDropTarget(path, owner, RefusalTeller(OnDropRefused, this, owner))
                                         : nullptr;
    // Objects outside the file system take what their own shell target does.
    IDropTarget* target = nullptr;
    LPCITEMIDLIST item = object.get();
    if (!folder || FAILED(folder->GetUIObjectOf(owner, 1, &item, IID_IDropTarget, nullptr, reinterpret_cast<void**>(&target))))
        return nullptr;
    return target;
}

void TShellList::SelectDroppedNames()
{
    if (droppedNames_.empty()) return;
    // The folder is being read: the names wait for its items (the end of
    // the read or the fill comes back here).
    if (contentsReading_ || filling_) {
        selectDroppedPending_ = true;
        return;
    }
    selectDroppedPending_ = false;
    // The loop stops once every name has matched. Each match is erased, so a name selects one item
    // only, compared without case.
    for (int i = 0; i < GetItems()->GetCount() && !droppedNames_.empty(); ++i) {
        classlib::TListItem* item = GetItems()->GetItem(i);
        const std::wstring name = classlib::ExtractFileName(GetItemPath(item));
        if (name.empty()) continue;
        auto found = std::find_if(droppedNames_.begin(), droppedNames_.end(),
                                  [&](const std::wstring& n) { return classlib::WideSameText(n, name); });
        if (found == droppedNames_.end()) continue;
        item->SetSelected(true);
        droppedNames_.erase(found);
    }
    // Names with no item are forgotten too: a later read never selects them.
    droppedNames_.clear();
}

void TShellList::ForgetDroppedNames()
{
    droppedNames_.clear();
    selectDroppedPending_ = false;
}

classlib::TListItem* TShellList::ItemAt(POINTL ScreenPoint)
{
    if (!HandleAllocated()) return nullptr;
    LVHITTESTINFO hit{};
    hit.pt = POINT{ScreenPoint.x, ScreenPoint.y};
    ::ScreenToClient(GetHandle(), &hit.pt);
    const int index = static_cast<int>(SendToWindow(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // The hit test answers -1 when it hits nothing. Only hits on an icon or label count, so a drop
    // on blank space goes to the folder.
    if (index < 0 || index >= GetItems()->GetCount() || !(hit.flags & (LVHT_ONITEMICON | LVHT_ONITEMLABEL)))
        return nullptr;
    return GetItems()->GetItem(index);
}

void TShellList::ReportOperation(TShellOperations Operation, classlib::TStringList* Files,
                                 const std::wstring& Destination)
{
    if (Files && Files->GetCount() > 0) OnOperation(this, Operation, Files, Destination);
    // Copies and links reach only OnOperation; these four operations also make the linked control
    // update its contents.
    const TShellOperations told = OperationBit(sopMove) | OperationBit(sopDelete) | OperationBit(sopRemove) |
                                  OperationBit(sopRename);
    if (link_ && (Operation & told)) link_->NotifyUpdateContents(this);
}

void TShellList::OleDrag(int Button)
{
    IShellFolder* folder = browser_->ShellFolder();
    if (!oleDragDrop_ || !folder || !GetSelected()) return;
    std::vector<LPCITEMIDLIST> objects;
    for (int i = 0; i < GetItems()->GetCount(); ++i) {
        classlib::TListItem* item = GetItems()->GetItem(i);
        const TShellListItem* record = ShellItem(item);
        // The parent-folder entry and records without a pidl are never dragged.
        if (item->GetSelected() && record && !record->IsParentFolder() && record->Pidl)
            objects.push_back(record->Pidl.get());
    }
    if (objects.empty()) return;
    const UINT count = static_cast<UINT>(objects.size());
    ULONG attributes = SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANLINK;
    // The attributes are both asked and answered: the mask narrows to what every object allows.
    // For example, a copy-or-move mode over objects that allow only copying lets only copying
    // through. A failed call allows no effect.
    if (FAILED(folder->GetAttributesOf(count, objects.data(), &attributes))) attributes = 0;
    // SFGAO_CANCOPY, _CANMOVE and _CANLINK are the drop effects' bits.
    const DWORD allowed = CopyModeEffect(copyMode_) & attributes;
    TComRef<IDataObject> data;
    if (FAILED(folder->GetUIObjectOf(GetHandle(), count, objects.data(), IID_IDataObject, nullptr, data.PutVoid())) ||
        !data)
        return;
    // The item records may leave the list while the drag runs.
    objects.clear();
    // QueryContinueDrag answers against this button; 0 marks that no drag is running.
    dragButton_ = Button;
    DWORD effect = DROPEFFECT_NONE;
    // A cancelled or failed drag counts as no effect, so nothing is reported.
    if (::DoDragDrop(data.Get(), dropSource_.get(), allowed, &effect) != DRAGDROP_S_DROP) effect = DROPEFFECT_NONE;
    dragButton_ = 0;
    const TShellOperations done = DragOperations(effect);
    if (!done) return;
    // The dragged names come from the data object; the destination is not known here, so it is
    // left empty.
    std::unique_ptr<classlib::TStringList> files = GetFilenamesFromDataObject(data.Get());
    ReportOperation(done, files.get(), std::wstring());
}

HRESULT TShellList::QueryContinueDrag(BOOL EscapePressed, DWORD KeyState)
{
    return ContinueDragAnswer(EscapePressed, KeyState, dragButton_);
}

HRESULT TShellList::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

}  // namespace shell
