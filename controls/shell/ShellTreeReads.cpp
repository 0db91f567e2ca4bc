// The tree's reading of its nodes' folders: every listing runs on a thread
// of its own (a slow share must not hold the window), and its result is
// merged into the node on the window thread when it comes in.
#include "controls/shell/ShellTree.h"
#include "controls/shell/ShellReads.h"

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "classlib/Exceptions.h"
#include "classlib/Forms.h"
#include "classlib/ScopeGuard.h"
#include "classlib/WinHandles.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShFolderObject.h"
#include "controls/shell/ShWideStr.h"
#include "controls/shell/ShWorkItems.h"
#include "controls/shell/ShellCommon.h"
#include "controls/shell/ShellList.h"
#include "controls/shell/ShellTreeReads.h"

namespace shell {

// ---- the reading thread

std::wstring InFolderParsingName(IShellFolder* Folder, LPCITEMIDLIST Child)
{
    if (!Folder || !Child) return {};
    STRRET name{};
    if (FAILED(Folder->GetDisplayNameOf(Child, SHGDN_INFOLDER | SHGDN_FORPARSING, &name))) return {};
    return StrRetToWide(Child, name);
}

namespace {

// The file-system path of Child ("" for a virtual object), asked of the
// folder already bound (the shell's own lookup would bind it again).
std::wstring ObjectPathIn(IShellFolder* Folder, LPCITEMIDLIST Child)
{
    SFGAOF attributes = SFGAO_FILESYSTEM;
    if (FAILED(Folder->GetAttributesOf(1, &Child, &attributes)) || !(attributes & SFGAO_FILESYSTEM)) return {};
    STRRET name{};
    if (FAILED(Folder->GetDisplayNameOf(Child, SHGDN_FORPARSING, &name))) return {};
    return StrRetToWide(Child, name);
}

}  // namespace

bool FolderIdentity(const std::wstring& Path, TFolderIdentity& Id)
{
    if (Path.empty()) return false;
    if (TShellTree::FolderIdentityHook) TShellTree::FolderIdentityHook(Path);
    HANDLE h = ::CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    classlib::TOwnedKernelHandle owned(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    Id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

DWORD FolderAttributes(bool Folder, const std::wstring& Path, const WIN32_FIND_DATAW& FindData)
{
    if (!Folder || Path.empty() || IsDriveRoot(Path) || FindData.cFileName[0] == 0) return INVALID_FILE_ATTRIBUTES;
    return FindData.dwFileAttributes;
}

namespace {

// The answer a failed bind (or parse) carries, E_FAIL when it has none.
HRESULT FailureCode(const EShFolderObjectError& Error)
{
    return Error.SystemCode() ? HRESULT(Error.SystemCode()) : E_FAIL;
}

void MakeTreeRoot(TTreeRead& Read)
{
    try {
        TShFolderObject browser(nullptr);
        browser.SetShowErrorMessages(false);
        browser.SetFileSystemOnly(Read.FileSystemOnly);
        if (Read.RootFolder == SF_FILESYSTEMFOLDER)
            browser.SetFolder(Read.Path);
        else
            browser.SetSpecialFolder(Read.RootFolder);
        TPidl absolute = browser.GetFolderIDList();
        if (!absolute) {
            Read.Error = E_FAIL;
            return;
        }
        browser.SelectFolderInParent();
        Read.RootName = browser.GetDisplayName();
        Read.RootPath = PidlToPath(absolute.get());
        Read.RootImage = browser.GetIconIndex();
        Read.RootOpenImage = browser.GetOpenIconIndex();
        Read.RootChildren = Read.RootChildren || browser.HasSubFolders();
        Read.Parsed = std::move(absolute);
    } catch (const EShFolderObjectError& e) {
        Read.Parsed.reset();
        Read.Error = FailureCode(e);
    }
}

}  // namespace

void ReadTreeFolder(TTreeRead& Read, const std::function<bool()>& Stop)
{
    // Set however the read ends: a window thread waiting for it goes on.
    struct TFinish {
        TTreeRead& Read;
        ~TFinish() { Read.Finished.SetEvent(); }
    } finish{Read};
    if (TShellTree::FolderReadHook) TShellTree::FolderReadHook(Read.Path);
    if (Read.Parse) {
        Read.Parsed = PathToPidl(nullptr, Read.Path);
        if (!Read.Parsed) Read.ParseError = ::GetLastError();
        return;
    }
    if (Read.Root) {
        MakeTreeRoot(Read);
        return;
    }
    if (Read.BindOnly) {
        // A true bind: the system looks into the folder and says why it
        // cannot be opened.
        TComRef<IShellFolder> folder;
        const HRESULT hr = BindFolderObject(Read.Folder.get(), Read.Path, folder, true);
        Read.Failed = FAILED(hr) || !folder;
        if (Read.Failed) Read.Error = FAILED(hr) ? hr : E_FAIL;
        return;
    }
    auto stopped = [&] { return Stop && Stop(); };
    if (Read.Identify) {
        // Asked before the listing: a link back up is not listed at all.
        Read.IdentityKnown = FolderIdentity(Read.Path, Read.Identity);
        if (Read.IdentityKnown && std::find(Read.Above.begin(), Read.Above.end(), Read.Identity) != Read.Above.end()) {
            Read.Loop = true;
            return;
        }
    }
    bool opened = false;
    try {
        TShFolderObject browser(nullptr);
        browser.SetShowErrorMessages(false);
        browser.SetFilter(Read.Filter);
        browser.SetFileSystemOnly(Read.FileSystemOnly);
        browser.SetFolderIDList(Read.Folder.get(), Read.Path);
        if (Read.Share) browser.ShareListing(Stop);
        opened = true;
        bool any = false;
        while (!stopped() && browser.NextObject()) {
            any = true;
            const bool folder = browser.IsFolder();
            if (!Read.ShowFiles && !folder) continue;
            if (!IsShownObject(browser, Read.Options)) continue;
            TTreeEntry entry;
            entry.Pidl = std::shared_ptr<ITEMIDLIST>(browser.GetObjectIDList().release(), TPidlFree());
            if (!entry.Pidl) continue;
            entry.Name = browser.GetDisplayName();
            entry.ParsingName = InFolderParsingName(browser.ShellFolder(), browser.ObjectIDList());
            if (entry.ParsingName.empty()) entry.ParsingName = entry.Name;
            entry.Path = ObjectPathIn(browser.ShellFolder(), browser.ObjectIDList());
            entry.Folder = folder;
            // Asking for subfolders may list the child: done here, not on
            // the window thread.
            entry.HasChildren = folder && (Read.ShowFiles || browser.HasSubFolders());
            const WIN32_FIND_DATAW& fd = browser.GetFindData();
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED) entry.Flags |= TShellTreeNode::fCompressed;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) entry.Flags |= TShellTreeNode::fEncrypted;
            entry.Dimmed = browser.GetAttributes(SFGAO_HIDDEN | SFGAO_GHOSTED) != 0;
            entry.FileAttributes = FolderAttributes(folder, entry.Path, fd);
            if (TIconWorkItem::IsPlainFolder(entry.FileAttributes))
                NoteChildFolder(Read.Folder.get(), browser.GetAbsoluteObjectIDList(), entry.Path);
            Read.Entries.push_back(std::move(entry));
        }
        // Nothing listed: an empty folder, or one whose listing could not
        // start, which is a failed read (Error), never an empty folder.
        if (!any && !stopped()) {
            Read.Error = ListingRefusal(browser, Read.Path, false);
            if (FAILED(Read.Error)) return;
        }
        if (!stopped()) {
            // The folder's own order by name, as the tree shows children.
            std::vector<LPCITEMIDLIST> pidls;
            pidls.reserve(Read.Entries.size());
            for (const TTreeEntry& e : Read.Entries) pidls.push_back(e.Pidl.get());
            const std::vector<int> order = OrderObjects(browser.ShellFolder(), 0, pidls, false);
            std::vector<TTreeEntry> sorted;
            sorted.reserve(Read.Entries.size());
            for (int i : order) sorted.push_back(std::move(Read.Entries[std::size_t(i)]));
            Read.Entries = std::move(sorted);
        }
    } catch (const EShFolderObjectError& e) {
        // Only a folder that cannot be opened has failed (its node goes);
        // a listing that broke off keeps what it found.
        Read.Failed = !opened;
        if (!opened) Read.Error = FailureCode(e);
    }
}

void StartTreeRead(const std::shared_ptr<TTreeRead>& Read, HWND Window)
{
    StartReadThread(Read, Window, kTreeReadMessage, &ReadTreeFolder);
}

void DropTreeRead(const std::shared_ptr<TTreeRead>& Read)
{
    if (Read) DropReadThread(*Read);
}

// ---- the node's folder

IShellFolder* TShellTreeNode::ParentFolder() const
{
    if (IsRoot || !Absolute) return nullptr;
    if (!parentFolder_) {
        const int count = PidlItemCount(Absolute.get());
        if (count <= 0) return nullptr;
        if (count == 1) {
            parentFolder_ = Share(DesktopFolder());
        } else {
            TPidl parent = PidlCopyFirst(Absolute.get(), count - 1);
            BindFolderObject(parent.get(), std::wstring(), parentFolder_);
        }
    }
    return parentFolder_.Get();
}

const std::wstring& TShellTree::PathOf(TNode* Node) const
{
    if (!Node->pathKnown_) {
        Node->path_ = PidlToPath(Node->Absolute.get());
        Node->pathKnown_ = true;
    }
    return Node->path_;
}

IShellFolder* TShellTree::ChildrenFolder(HTREEITEM Item) const
{
    std::vector<TNode*> children;
    IShellFolder* shared = nullptr;
    for (HTREEITEM c = Item ? Child(Item) : nullptr; c; c = Next(c))
        if (TNode* n = NodeOf(c)) {
            children.push_back(n);
            if (!shared && n->parentFolder_) shared = n->parentFolder_.Get();
        }
    if (children.empty()) return nullptr;
    if (!shared) shared = children.front()->ParentFolder();
    if (!shared) return nullptr;
    // One binding for all: each of its own would bind (and list) the
    // folder once per child.
    for (TNode* n : children)
        if (!n->parentFolder_ && !n->IsRoot) n->parentFolder_ = Share(shared);
    return shared;
}

// ---- adding nodes

HTREEITEM TShellTree::NodeAdded(TNode* Node, const std::wstring& Path)
{
    const HTREEITEM item = Node->Item;
    if (Selection()) SetNodeState(item, NodeState(item));
    if (OnAddFolder) {
        bool canAdd = true;
        OnAddFolder(item, Path, canAdd);
        if (!canAdd) {
            DeleteNode(item);
            return nullptr;
        }
    }
    return item;
}

HTREEITEM TShellTree::AddChildNode(HTREEITEM ParentItem, bool Keep)
{
    if (!IsShownObject(*browser_, options_)) return nullptr;
    const bool folder = browser_->IsFolder();
    auto node = NewNode();
    node->parentFolder_ = Share(browser_->ShellFolder());
    node->Pidl = browser_->GetObjectIDList();
    node->Absolute = PidlClone(browser_->GetAbsoluteObjectIDList());
    if (!node->Pidl || !node->Absolute) return nullptr;
    node->Flags = static_cast<std::uint8_t>((folder ? TNode::fFolder : 0) | (Keep ? TNode::fKeep : 0));
    const WIN32_FIND_DATAW& fd = browser_->GetFindData();
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED) node->Flags |= TNode::fCompressed;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) node->Flags |= TNode::fEncrypted;
    node->fileAttributes_ =
        FolderAttributes(folder, ObjectPathIn(browser_->ShellFolder(), browser_->ObjectIDList()), fd);
    node->Dimmed = showOverlayIcons_ && browser_->GetAttributes(SFGAO_HIDDEN | SFGAO_GHOSTED) != 0;
    const std::wstring text = browser_->GetDisplayName();
    node->ParsingName = InFolderParsingName(browser_->ShellFolder(), browser_->ObjectIDList());
    if (node->ParsingName.empty()) node->ParsingName = text;
    const bool children = folder && (GetShowFiles() || browser_->HasSubFolders());
    const std::wstring path = OnAddFolder ? PidlToPath(node->Absolute.get()) : std::wstring();
    TNode* raw = InsertNode(ParentItem, std::move(node), text, children);
    return raw ? NodeAdded(raw, path) : nullptr;
}

HTREEITEM TShellTree::AddEntryNode(HTREEITEM ParentItem, const TTreeEntry& Entry, HTREEITEM After)
{
    TNode* parent = NodeOf(ParentItem);
    if (!parent) return nullptr;
    auto node = NewNode();
    node->Pidl = PidlClone(Entry.Pidl.get());
    node->Absolute = PidlCombine(parent->Absolute.get(), Entry.Pidl.get());
    if (!node->Pidl || !node->Absolute) return nullptr;
    node->ParsingName = Entry.ParsingName;
    node->path_ = Entry.Path;
    node->pathKnown_ = true;
    node->fileAttributes_ = Entry.FileAttributes;
    node->Flags = static_cast<std::uint8_t>((Entry.Folder ? TNode::fFolder : 0) | Entry.Flags);
    node->Dimmed = showOverlayIcons_ && Entry.Dimmed;
    const std::wstring path = Entry.Path;
    TNode* raw = InsertNode(ParentItem, std::move(node), Entry.Name, Entry.HasChildren, After);
    return raw ? NodeAdded(raw, path) : nullptr;
}

// ---- reads of the nodes

void TShellTree::RestartNodeRead(TNode* Node)
{
    auto it = reads_.find(Node);
    if (it == reads_.end()) return;
    TNodeRead kept = std::move(it->second);
    DropTreeRead(kept.Read);
    TNodeRead& pending = StartNodeRead(Node, kept.Fill, kept.Read->Identify ? &kept.Read->Above : nullptr);
    kept.Read = pending.Read;
    pending = std::move(kept);
}

TShellTree::TNodeRead& TShellTree::StartNodeRead(TNode* Node, bool Fill, const std::vector<TFolderIdentity>* Above)
{
    auto read = std::make_shared<TTreeRead>();
    if (Above) {
        read->Identify = true;
        read->Above = *Above;
    }
    read->Folder = PidlClone(Node->Absolute.get());
    read->Path = PathOf(Node);
    read->Share = Fill;
    read->Filter = browser_->GetFilter();
    read->FileSystemOnly = browser_->GetFileSystemOnly();
    read->ShowFiles = GetShowFiles();
    read->Options = options_;
    TNodeRead& pending = reads_[Node];
    DropTreeRead(pending.Read);
    pending = TNodeRead{};
    pending.Read = read;
    pending.Fill = Fill;
    pending.Since = ::GetTickCount();
    StartTreeRead(read, ReadWindow());
    return pending;
}

bool TShellTree::ReadChildren(HTREEITEM Item, bool Wait) { return ReadChildren(Item, Wait, ::GetTickCount(), nullptr); }

bool TShellTree::ReadChildren(HTREEITEM Item, bool Wait, DWORD Since, const std::vector<TFolderIdentity>* Above)
{
    TNode* node = NodeOf(Item);
    if (!node || !(node->Flags & TNode::fFolder)) return true;
    if (node->Filled) {
        // A first read under way is waited for once, by whoever started it.
        auto it = reads_.find(node);
        return it == reads_.end() || !it->second.Fill;
    }
    node->Filled = true;
    WatchNode(node);
    // Changes on a network share are seen only by watching its folder.
    if (Parent(Item)) {
        const std::wstring& path = PathOf(node);
        // Registered by the node's list: parsing the path would bind each
        // folder of it here.
        if (IsUncPath(path) && notifier_->GetDirectories()->IndexOf(path) < 0)
            notifier_->GetDirectories()->AddWithPidl(path, node->Absolute.get());
    }
    StartNodeRead(node, true, Above);
    if (!Wait) return false;
    THourglass hourglass;
    return WaitForRead(node, Since);
}

void TShellTree::RefreshNode(HTREEITEM Item, bool Recursive) { RefreshRead(Item, Recursive, true, ::GetTickCount()); }

void TShellTree::RefreshRead(HTREEITEM Item, bool Recursive, bool Wait, DWORD Since)
{
    TNode* node = NodeOf(Item);
    if (!node) return;
    // A node already drawn looks up its icons again.
    if (node->IconAsked) {
        FillNode(node);
        node = NodeOf(Item);
        if (!node) return;
    }
    if (!node->Filled) return;
    auto running = reads_.find(node);
    if (running != reads_.end()) {
        // The read under way may have passed the change: once more after.
        running->second.Again = true;
        running->second.Recursive = running->second.Recursive || Recursive;
        if (Wait && WaitForRead(node, Since) && reads_.count(node)) WaitForRead(node, Since);
        return;
    }
    if (!Expanded(Item)) {
        // Read again on the next opening.
        while (HTREEITEM c = Child(Item)) DeleteNode(c);
        node->Filled = false;
        UnwatchNode(node);
        SetChildren(Item, true);
        return;
    }
    TNodeRead& pending = StartNodeRead(node, false);
    pending.Recursive = Recursive;
    pending.Since = Since;
    if (Wait) WaitForRead(node, Since);
}

bool TShellTree::WaitForRead(TNode* Node, DWORD Since)
{
    auto it = reads_.find(Node);
    if (it == reads_.end()) return false;
    const DWORD spent = ::GetTickCount() - Since;
    const DWORD left = spent < ReadWaitMs ? ReadWaitMs - spent : 0;
    // Held: TakeRead's handlers may drop the entry.
    const std::shared_ptr<TTreeRead> read = it->second.Read;
    if (read->Finished.WaitFor(left) != classlib::wrSignaled) return false;
    TakeRead(Node, true);
    return true;
}

void TShellTree::TakeRead(TNode* Node, bool Waited)
{
    auto it = reads_.find(Node);
    if (it == reads_.end()) return;
    const TNodeRead pending = std::move(it->second);
    reads_.erase(it);
    const HTREEITEM item = Node->Item;
    if (pending.Read->IdentityKnown) {
        Node->identity_ = pending.Read->Identity;
        Node->identityKnown_ = true;
    }
    if (pending.Read->Loop) {
        // A link back to a folder on a full opening's way down: shown, not
        // opened; unread, so that opening it by hand reads it.
        Node->Filled = false;
        UnwatchNode(Node);
        SetChildren(item, true);
        return;
    }
    MergeEntries(item, *pending.Read, pending.Fill);
    // A folder the user (or a caller) opened that cannot be opened or
    // listed is told; a refresh that fails tells nothing (it runs by
    // itself, after changes: a failing share would bring box after box).
    if (pending.Fill && (pending.Read->Failed || FAILED(pending.Read->Error)) && NodeOf(item))
        TellFolderError(DWORD(pending.Read->Error), pending.Read->Path);
    // The handlers asked may have taken the node out.
    if (!NodeOf(item)) return;
    if (pending.Open && Child(item)) Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    if (pending.Below > 0) {
        // A full opening goes on below (reads started, none waited for).
        std::vector<TFolderIdentity> above = pending.Above;
        if (TNode* node = NodeOf(item); node && node->identityKnown_) above.push_back(node->identity_);
        std::vector<HTREEITEM> children;
        for (HTREEITEM c = Child(item); c; c = Next(c)) children.push_back(c);
        for (HTREEITEM c : children)
            if (NodeOf(item)) OpenBranch(c, pending.Below - 1, above, false);
    }
    if (pending.Recursive) {
        std::vector<HTREEITEM> children;
        for (HTREEITEM c = Child(item); c; c = Next(c)) children.push_back(c);
        for (HTREEITEM c : children)
            if (NodeOf(item)) RefreshRead(c, true, Waited, pending.Since);
    }
    if (pending.Again && NodeOf(item)) RefreshRead(item, pending.Recursive, Waited, pending.Since);
}

void TShellTree::MergeEntries(HTREEITEM Item, const TTreeRead& Read, bool Fill)
{
    if (Read.Failed) {
        // A folder that cannot be opened any more goes (not the root).
        if (!Fill && Parent(Item))
            DeleteNode(Item);
        else
            SetChildren(Item, Child(Item) != nullptr);
        return;
    }
    if (FAILED(Read.Error)) {
        // A listing that could not start (a share dropping for a moment)
        // is no empty folder: the children shown stay.
        SetChildren(Item, Child(Item) != nullptr);
        return;
    }
    // By upper-case parsing name; a folder may show two objects of one
    // name (the desktop's own and the common one): each entry takes the
    // next node of its name.
    std::unordered_map<std::wstring, std::vector<TNode*>> known;
    for (HTREEITEM c = Child(Item); c; c = Next(c))
        if (TNode* n = NodeOf(c)) {
            n->SeenMark = 0;
            if (!n->ParsingName.empty()) known[TntWideUpperCase(n->ParsingName)].push_back(n);
        }
    // New nodes wait while a name is edited in place (they would move the
    // edit away from its node); the node is read again once it has gone.
    const bool editing = !editEnding_ && Send(TVM_GETEDITCONTROL) != 0;
    bool held = false;
    HTREEITEM after = TVI_FIRST;
    for (const TTreeEntry& entry : Read.Entries) {
        auto found = known.find(TntWideUpperCase(entry.ParsingName));
        if (found != known.end() && !found->second.empty()) {
            TNode* n = found->second.front();
            found->second.erase(found->second.begin());
            const HTREEITEM child = n->Item;
            n->SeenMark = 1;
            n->fileAttributes_ = entry.FileAttributes;
            SetChildren(child, entry.HasChildren);
            if (OnAddFolder) {
                // Asked again: a refusal now takes the node out (it is left
                // unmarked and goes below).
                bool canAdd = true;
                OnAddFolder(child, PathOf(n), canAdd);
                if (!canAdd) {
                    if (TNode* again = NodeOf(child)) again->SeenMark = 0;
                    continue;
                }
            }
            if (NodeOf(child)) after = child;
        } else if (!editing) {
            if (HTREEITEM added = AddEntryNode(Item, entry, after)) after = added;
        } else {
            held = true;
        }
    }
    if (TNode* node = NodeOf(Item);
        held && node && std::find(heldBack_.begin(), heldBack_.end(), node) == heldBack_.end())
        heldBack_.push_back(node);
    std::vector<HTREEITEM> gone;
    for (HTREEITEM c = Child(Item); c; c = Next(c)) {
        TNode* n = NodeOf(c);
        if (n && n->SeenMark == 0 && !(n->Flags & TNode::fKeep)) gone.push_back(c);
    }
    for (HTREEITEM c : gone) DeleteNode(c);
    SetChildren(Item, Child(Item) != nullptr);
}

void TShellTree::DropNodeRead(classlib::TObject* Key)
{
    auto it = reads_.find(Key);
    if (it != reads_.end()) {
        DropTreeRead(it->second.Read);
        reads_.erase(it);
    }
    heldBack_.erase(std::remove(heldBack_.begin(), heldBack_.end(), Key), heldBack_.end());
    if (Key == checkNode_) DropSelectCheck();
    if (Key == checkBack_) checkBack_ = nullptr;
    if (Key == locateWaitsFor_) {
        locateWaitsFor_ = nullptr;
        locateTarget_.reset();
        locateTargetPath_.clear();
    }
}

void TShellTree::DropOpenings(HTREEITEM Item)
{
    for (auto& [key, pending] : reads_) {
        if (!Item && pending.Below < 0) continue;
        bool below = !Item;
        if (!below)
            if (auto n = nodes_.find(key); n != nodes_.end())
                for (HTREEITEM i = n->second->Item; i && !below; i = Parent(i)) below = i == Item;
        if (!below) continue;
        // The read itself goes on: the node is filled when it comes in.
        pending.Open = false;
        pending.Below = -1;
        pending.Above.clear();
    }
}

void TShellTree::ClearNodes()
{
    ++quiet_;
    Send(TVM_SELECTITEM, TVGN_CARET, 0);
    Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    // Whatever is still queued for the old nodes goes in one pass.
    CancelWork(nullptr, this);
    nodes_.clear();
    DropAllReads();
    notifier_->UnwatchFolders();
    --quiet_;
    history_->Clear();
}

void TShellTree::MakeRoot(TShellFolder Value, const std::wstring& Folder, bool Raise)
{
    // What a root that cannot be made gives back (the first asked for
    // while one is still being made).
    if (!rootRead_) {
        rootBefore_ = rootedAt_;
        rootFolderBefore_ = rootedAtFolder_;
    }
    rootedAt_ = Value;
    rootedAtFolder_ = Value == SF_FILESYSTEMFOLDER ? Folder : std::wstring();
    if (!HandleAllocated()) return;
    // Made first: a maker that fails leaves the tree as it was.
    auto node = NewNode();
    if (Value == SF_DESKTOP) {
        ClearNodes();
        // The desktop asks nothing of any folder.
        node->Absolute = PidlClone(DesktopPidl());
        node->Image = node->OpenImage = TShFolderObject::GetDesktopIconIndex();
        PlaceRoot(std::move(node), TShFolderObject::GetDesktopDisplayName(), true, startingUnfilled_);
        return;
    }
    // Any other root binds its folder and the one above, and asks for its
    // subfolders: beside the window, like a read. The tree shows what it
    // showed until the root is in; one that cannot be made leaves it so.
    if (rootRead_) DropTreeRead(rootRead_);
    auto read = std::make_shared<TTreeRead>();
    read->Root = true;
    read->RootFolder = Value;
    read->Path = Value == SF_FILESYSTEMFOLDER ? rootedAtFolder_ : std::wstring();
    read->FileSystemOnly = browser_->GetFileSystemOnly();
    read->RootChildren = GetShowFiles() || GetShowHidden();
    rootRead_ = read;
    rootNode_ = std::move(node);
    rootUnfilled_ = startingUnfilled_;
    StartTreeRead(read, ReadWindow());
    THourglass hourglass;
    if (read->Finished.WaitFor(ReadWaitMs) == classlib::wrSignaled) TakeRootRead(Raise);
}

void TShellTree::TakeRootRead(bool Raise)
{
    const std::shared_ptr<TTreeRead> read = std::move(rootRead_);
    std::unique_ptr<TNode> node = std::move(rootNode_);
    if (!read || !node) return;
    if (!read->Parsed) {
        // A root that cannot be made changes nothing: the caller who waited
        // for it is raised to, else the user is told (with the option on).
        rootedAt_ = rootBefore_;
        rootedAtFolder_ = rootFolderBefore_;
        locateAfterRoot_.reset();
        const DWORD code = DWORD(read->Error);
        if (Raise) {
            DropParse();
            throw EShFolderObjectError(SystemErrorText(code) + L"\r\n" + read->Path, {}, code);
        }
        TellFolderError(code, read->Path);
        if (parse_ && parse_->Finished.WaitFor(0) == classlib::wrSignaled) TakeParse();
        return;
    }
    // What waits for the root outlives the old nodes.
    std::shared_ptr<TTreeRead> parse = std::move(parse_);
    TPidl special = std::move(locateAfterRoot_);
    std::wstring given = givenFolder_;
    ClearNodes();
    parse_ = std::move(parse);
    givenFolder_ = std::move(given);
    node->Absolute = std::move(read->Parsed);
    node->Image = read->RootImage;
    node->OpenImage = read->RootOpenImage;
    node->path_ = read->RootPath;
    node->pathKnown_ = true;
    PlaceRoot(std::move(node), read->RootName, read->RootChildren, rootUnfilled_);
    // A folder given while the root was being made is walked down to now.
    if (special) LocatePidl(special.get(), 0);
    if (parse_ && parse_->Finished.WaitFor(0) == classlib::wrSignaled) TakeParse();
}

void TShellTree::DropAllReads()
{
    for (auto& [key, pending] : reads_) DropTreeRead(pending.Read);
    reads_.clear();
    heldBack_.clear();
    DropParse();
    if (rootRead_) DropTreeRead(rootRead_);
    rootRead_.reset();
    rootNode_.reset();
    locateAfterRoot_.reset();
    DropSelectCheck();
    locateWaitsFor_ = nullptr;
    locateTarget_.reset();
    locateTargetPath_.clear();
    givenFolder_.clear();
}

void TShellTree::StartParse(const std::wstring& Path)
{
    DropParse();
    locateAfterRoot_.reset();
    auto parse = std::make_shared<TTreeRead>();
    parse->Parse = true;
    parse->Path = Path;
    parse_ = parse;
    StartTreeRead(parse, ReadWindow());
    // A root still being made is waited for first; the parse is walked
    // down to when the root is in (TakeRootRead).
    if (parse->Finished.WaitFor(ReadWaitMs) == classlib::wrSignaled && !rootRead_) TakeParse();
}

void TShellTree::DropParse()
{
    if (parse_) DropTreeRead(parse_);
    parse_.reset();
}

void TShellTree::TakeParse()
{
    const std::shared_ptr<TTreeRead> parse = std::move(parse_);
    if (parse->Parsed) {
        // A parsed list need not match the read's lists byte for byte:
        // the walk finds each level by the nodes' paths first, which binds
        // no folder.
        walkPath_ = parse->Path;
        LocatePidl(parse->Parsed.get(), 0);
        walkPath_.clear();
    } else {
        givenFolder_.clear();
        TellFolderError(parse->ParseError, parse->Path);
    }
}

void TShellTree::TellFolderError(DWORD Code, const std::wstring& Folder)
{
    if (GetShowErrorMessages() && HandleAllocated()) ShowFolderError(GetHandle(), Code, Folder);
}

bool TShellTree::StartSelectCheck(TNode* Node, HTREEITEM From)
{
    DropSelectCheck();
    auto check = std::make_shared<TTreeRead>();
    check->BindOnly = true;
    check->Folder = PidlClone(Node->Absolute.get());
    check->Path = PathOf(Node);
    StartTreeRead(check, ReadWindow());
    bool answered = false;
    {
        THourglass hourglass;
        answered = check->Finished.WaitFor(ReadWaitMs) == classlib::wrSignaled;
    }
    if (answered) {
        // Not selected: the user is told why.
        if (check->Failed) TellFolderError(DWORD(check->Error), check->Path);
        return !check->Failed;
    }
    check_ = check;
    checkNode_ = Node;
    TNode* from = NodeOf(From);
    checkBack_ = from;
    return true;
}

void TShellTree::DropSelectCheck()
{
    if (check_) DropTreeRead(check_);
    check_.reset();
    checkNode_ = nullptr;
    checkBack_ = nullptr;
}

void TShellTree::TakeSelectCheck()
{
    const std::shared_ptr<TTreeRead> check = check_;
    classlib::TObject* node = checkNode_;
    classlib::TObject* back = checkBack_;
    DropSelectCheck();
    if (!check->Failed) return;
    TellFolderError(DWORD(check->Error), check->Path);
    // The folder the user was let into cannot be opened: the selection
    // goes back to where it came from, if the user is still there.
    auto it = nodes_.find(node);
    if (it == nodes_.end() || Selected() != it->second->Item) return;
    auto from = nodes_.find(back);
    if (from != nodes_.end()) SelectNode(from->second->Item);
}

void TShellTree::TreeReadsEnded()
{
    if (rootRead_ && rootRead_->Finished.WaitFor(0) == classlib::wrSignaled) TakeRootRead(false);
    if (check_ && check_->Finished.WaitFor(0) == classlib::wrSignaled) TakeSelectCheck();
    if (parse_ && !rootRead_ && parse_->Finished.WaitFor(0) == classlib::wrSignaled) TakeParse();
    // A message may come for a read taken already by a wait, or dropped:
    // only reads still the tree's and ended are taken.
    std::vector<classlib::TObject*> ended;
    for (auto& [key, pending] : reads_)
        if (pending.Read->Finished.WaitFor(0) == classlib::wrSignaled) ended.push_back(key);
    for (classlib::TObject* key : ended) {
        auto it = reads_.find(key);
        if (it == reads_.end() || it->second.Read->Finished.WaitFor(0) != classlib::wrSignaled) continue;
        auto node = nodes_.find(key);
        if (node == nodes_.end()) {
            DropNodeRead(key);
            continue;
        }
        TakeRead(node->second.get(), false);
    }
    if (keptNameNode_ && !Send(TVM_GETEDITCONTROL)) EditKeptName();
    if (!heldBack_.empty() && !Send(TVM_GETEDITCONTROL)) {
        const std::vector<classlib::TObject*> held = std::exchange(heldBack_, {});
        for (classlib::TObject* key : held)
            if (auto node = nodes_.find(key); node != nodes_.end())
                RefreshRead(node->second->Item, false, false, ::GetTickCount());
    }
    ReplayTypedKeys();
    // A walk down that met this level still being read goes on (a history
    // step's as a history step: it pushes nothing).
    if (locateWaitsFor_) {
        auto it = reads_.find(locateWaitsFor_);
        if (it == reads_.end() || !it->second.Fill) {
            locateWaitsFor_ = nullptr;
            TPidl target = std::move(locateTarget_);
            walkPath_ = std::exchange(locateTargetPath_, std::wstring());
            const bool navigating = std::exchange(navigatingHistory_, locateFromHistory_);
            const classlib::TOnExit back([this, navigating] { navigatingHistory_ = navigating; });
            if (target) LocatePidl(target.get(), 0);
            walkPath_.clear();
        }
    }
}

HWND TShellTree::ReadWindow()
{
    if (!readWindow_)
        readWindow_ = MakeReadWindow(kTreeReadMessage, this, [](classlib::TObject* Owner) {
            auto* tree = static_cast<TShellTree*>(Owner);
            if (tree->HandleAllocated()) tree->TreeReadsEnded();
        });
    return readWindow_;
}

void TShellTree::DestroyReadWindow() { FreeReadWindow(readWindow_); }

}  // namespace shell
