// The list's nested helper objects, shared by the files that implement
// TShellList. Internal to the shell controls.
#pragma once

#include "controls/shell/ShellCommon.h"
#include "controls/shell/ShellList.h"
#include "controls/shell/ShWorkItems.h"
#include "classlib/SyncObjs.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

// A reading of a shown folder's entries: made from the list's settings on
// the window thread, run on the thread that reads (ReadFolder: a thread of
// the read's own, StartFolderRead; never the window thread). The
// reader writes Entries and Failed and then sets Finished; the window
// thread looks at them only once Finished is set. Shared (shared_ptr) by
// the list and the reading thread, so that a read the list dropped ends on
// memory of its own.
struct TFolderRead {
    TPidl Folder;          // absolute
    std::wstring Path;     // the folder's path ("" for a virtual folder)
    std::wstring Filter;   // the browser's
    bool FileSystemOnly = false;
    bool ShowFolders = true;
    ShellOptions Options = 0;
    // The shell's detail the entries are ordered by (OrderObjects, with the
    // reader's own folder object); -1: in the order read.
    int SortDetail = -1;
    bool SortDescending = false;
    // The list's folder is not bound yet (BindPending): the reader binds it
    // and hands back the folder's path (GetFolder's) in BoundPath, Path
    // being found by the reader; the window thread then makes its own
    // object of the folder (AdoptFolder), looking into nothing.
    bool Bind = false;
    // With Bind, in a list showing details: the column the list sorts by
    // (-1: none), whose detail the reader finds (SortDetail) among the
    // folder's columns (every detail with AllDetails, else the first).
    int SortColumn = -1;
    bool AllDetails = false;
    std::wstring BoundPath;
    std::vector<TFolderEntry> Entries;
    bool Failed = false;  // the folder could not be opened
    // Why: the bind's answer when Failed; else a listing the folder refused
    // to start (Entries then empty); S_OK when neither. The window thread
    // tells the user (the reader shows nothing: no box from its thread).
    HRESULT Error = S_OK;
    // A parse first (a path given to the list): the reader turns Path into
    // Parsed (null when it cannot, ParseError then the system's code;
    // ERROR_DIRECTORY for a file). Parsing a path binds each of its
    // folders, each a listing on a slow share. With Bind the parsed folder
    // then becomes Folder and is bound and read as above; without, the read
    // ends with the parse.
    bool Parse = false;
    TPidl Parsed;
    DWORD ParseError = 0;
    // A look after a change notice: the reader first asks whether the
    // folder at Path is still there (on its thread: on a share that does
    // not answer the question waits as long as the share); Gone when not,
    // and nothing is read.
    bool CheckGone = false;
    bool Gone = false;
    classlib::TSyncEvent Finished{true, false};
    // Set by the list when it drops the read: the reader stops at its next
    // object and tells no window.
    std::atomic<bool> Stop{false};
    // The window told (kFolderReadMessage, posted) once the read ended;
    // null once dropped. Guarded by WindowLock, which the poster holds
    // while it posts, so that a list that dropped the read (and then may
    // destroy the window) is never posted to.
    std::mutex WindowLock;
    HWND Window = nullptr;
};

// Posted to a list's read window when one of its reads ended.
constexpr UINT kFolderReadMessage = WM_APP + 0x2D1;

// Reads Read's folder into Read.Entries on the calling thread (COM set up
// on it) with a shell folder object of its own, or for a parse (Read.Parse)
// only parses Read.Path; calls TShellList::FolderReadHook first. Stop (may be empty) is asked between
// objects: true ends the read. Sets Finished last, whatever happened. A
// plain file's display name is its file name with or without the
// extension, by a rule the shell keeps per extension: the shell is asked
// for the first file of each extension in a read, and the answer stands
// for the others (asking for each of thousands of files costs seconds).
// Folders, names that follow neither form, and folders with a desktop.ini
// (which may rename files) are asked one by one.
void ReadFolder(TFolderRead& Read, const std::function<bool()>& Stop);

// Runs ReadFolder for Read on a thread of its own (COM initialised there)
// and posts kFolderReadMessage to Window when it ends, unless the read was
// dropped meanwhile (DropFolderRead). Not on the shell pool: a read of a
// slow or hung folder (a network share) holds no worker that icons,
// thumbnails or the next folder's read wait for, and the reader never
// waits for the window thread (a modal loop that serves no synchronised
// calls cannot hold it). A thread that cannot be started leaves the read
// Failed and Finished, told all the same. Window thread.
void StartFolderRead(const std::shared_ptr<TFolderRead>& Read, HWND Window);

// Drops a read started by StartFolderRead (null: nothing): it stops at its
// next object and posts nothing from now on; never waits for it. Resets
// Read. Window thread.
void DropFolderRead(std::shared_ptr<TFolderRead>& Read);

// The entry of Browser's current object (Names: the read's name rules,
// null to ask the shell); false when the list does not show it.
class TNameRules;
bool ReadEntry(TShFolderObject& Browser, bool ShowFolders, ShellOptions Options, TNameRules* Names,
               TFolderEntry& Entry);

// Receives the finished thumbnails of the list's work items on the main
// thread; forwards nothing once the list has detached it.
class TShellList::TThumbnailSink : public classlib::TComObject<IThumbnailViewer, IID_IThumbnailViewer> {
public:
    explicit TThumbnailSink(TShellList* List) : list_(List) {}
    void STDMETHODCALLTYPE SetThumbnail(classlib::TBitmap* Bitmap, int ImageIndex, classlib::TObject* Item) override
    {
        if (list_)
            list_->SetThumbnail(Bitmap, ImageIndex, Item);
        else
            delete Bitmap;
    }
    void Detach() { list_ = nullptr; }

private:
    ~TThumbnailSink() override = default;
    TShellList* list_;
};

class TShellList::TDropSource : public TForwardingDropSource<TShellList> {
public:
    using TForwardingDropSource<TShellList>::TForwardingDropSource;
};

// The list's drop target: not reference counted (the list's lifetime; the
// list revokes it with its window). A folder item under the cursor hands
// the drop to its object's own target, anything else to the shown folder's.
class TShellList::TDropTarget : public TDropTargetFrame {
public:
    explicit TDropTarget(TShellList* List) : list_(List) {}
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* Data, DWORD KeyState, POINTL Point, DWORD* Effect) override
    {
        if (!Effect) return E_INVALIDARG;
        Leave();
        Enter(Data, KeyState);
        background_ = TComRef<IDropTarget>(list_->GetDropTargetOf(nullptr));
        if (!background_) {
            *Effect = DROPEFFECT_NONE;
            return S_OK;
        }
        return background_->DragEnter(Data, KeyState, Point, Effect);
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD KeyState, POINTL Point, DWORD* Effect) override
    {
        if (!Effect) return E_INVALIDARG;
        if (list_->GetReadOnly() || !list_->HandleAllocated()) {
            *Effect = DROPEFFECT_NONE;
            return S_OK;
        }
        keyState_ = KeyState;
        classlib::TListItem* item = list_->ItemAt(Point);
        if (!item || ShellItem(item) != dropRecord_) {
            LeaveItem();
            if (item) {
                TComRef<IDropTarget> target(list_->GetDropTargetOf(item));
                DWORD effect = *Effect;
                if (target && target->DragEnter(data_.Get(), KeyState, Point, &effect) == S_OK) {
                    itemTarget_ = target;
                    dropRecord_ = ShellItem(item);
                    Highlight(true);
                }
            }
            ::UpdateWindow(list_->GetHandle());
        }
        ScrollWhenDue(list_->GetHandle(), Point);
        if (itemTarget_) return itemTarget_->DragOver(KeyState, Point, Effect);
        if (IDropTarget* background = Background(KeyState)) return background->DragOver(KeyState, Point, Effect);
        *Effect = DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        Leave();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* Data, DWORD, POINTL Point, DWORD* Effect) override
    {
        if (!Effect) return E_INVALIDARG;
        std::unique_ptr<classlib::TStringList> files = GetFilenamesFromDataObject(Data);
        // What the copy mode offers, within what the source allows.
        DWORD effect = CopyModeEffect(list_->copyMode_) & *Effect;
        classlib::TListItem* dropItem = DropItem();
        const bool onItem = itemTarget_ && dropItem;
        TComRef<IDropTarget> target = onItem ? itemTarget_ : TComRef<IDropTarget>(Background(keyState_));
        if (!onItem && target) target.Get()->AddRef();
        classlib::TObject* what = onItem ? static_cast<classlib::TObject*>(dropRecord_) : list_;
        const std::wstring destination = onItem ? list_->GetItemPath(dropItem) : list_->GetPath();
        bool dropped = false;
        const HRESULT result = DropThrough(target.Get(), Data, Point, files.get(), list_->OnBeforeShellDrop, list_, what,
                                           effect, dropped);
        // The target has seen its Drop: no DragLeave for it.
        if (dropped) {
            if (onItem)
                itemTarget_.Reset();
            else
                background_.Reset();
        }
        *Effect = effect;
        list_->droppedNames_.clear();
        for (int i = 0; files && i < files->GetCount(); ++i)
            list_->droppedNames_.push_back(classlib::ExtractFileName(files->GetStrings(i)));
        Leave();
        if (SUCCEEDED(result) && dropped && files) {
            if (const TShellOperations done = DropOperations(effect, files.get())) {
                // What arrived in the shown folder shows (and is selected) at once.
                if (!onItem) {
                    list_->UpdateContents();
                    list_->SelectDroppedNames();
                }
                list_->ReportOperation(done, files.get(), destination);
            }
        }
        return result;
    }

private:
    // The background's target, unless the list's own left-button drag is
    // over it (the objects are already there).
    IDropTarget* Background(DWORD KeyState) const
    {
        if (list_->dragButton_ != 0 && !(KeyState & MK_RBUTTON)) return nullptr;
        return background_.Get();
    }
    // The item under the cursor, while it is still in the list (a refresh
    // during the drag may have taken it).
    classlib::TListItem* DropItem() const
    {
        auto it = list_->records_.find(dropRecord_);
        return dropRecord_ && it != list_->records_.end() ? it->second->Item : nullptr;
    }
    void Highlight(bool On)
    {
        classlib::TListItem* item = DropItem();
        if (!item || !list_->HandleAllocated()) return;
        const int index = item->GetIndex();
        LVITEMW state{};
        state.stateMask = LVIS_DROPHILITED;
        state.state = On ? LVIS_DROPHILITED : 0;
        list_->SendToWindow(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&state));
    }
    void LeaveItem()
    {
        Highlight(false);
        if (itemTarget_) itemTarget_->DragLeave();
        itemTarget_.Reset();
        dropRecord_ = nullptr;
    }
    void Leave()
    {
        LeaveItem();
        if (background_) background_->DragLeave();
        background_.Reset();
        data_.Reset();
        keyState_ = 0;
    }
    TShellList* list_;
    TComRef<IDropTarget> background_;
    TComRef<IDropTarget> itemTarget_;
    TShellListItem* dropRecord_ = nullptr;
};

}  // namespace shell
