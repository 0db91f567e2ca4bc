#include "controls/shell/ShellTree.h"

#include <shlobj.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "classlib/Bitmap.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/FileCtrl.h"
#include "classlib/ScopeGuard.h"
#include "classlib/Streams.h"
#include "classlib/SysUtils.h"
#include "classlib/WinHandles.h"
#include "controls/shell/ShFolderBind.h"
#include "controls/shell/ShWideStr.h"
#include "controls/shell/ShWorkItems.h"
#include "controls/shell/ShellCommon.h"
#include "controls/shell/ShellTreeReads.h"

namespace shell {

// ---- tree

namespace {

// The timer that acts on a selection change after the change delay.
constexpr UINT_PTR kChangeTimer = 0x5443;
// Times the end of the hold of keys typed during a late opening.
constexpr UINT_PTR kTypedKeysTimer = 0x5444;

}  // namespace

class TShellTree::TDropSource : public TForwardingDropSource<TShellTree> {
public:
    using TForwardingDropSource<TShellTree>::TForwardingDropSource;
};

// The tree's drop target: not reference counted (the tree's lifetime; the
// tree revokes it with its window). The node under the cursor hands the
// drop to its object's own target; a change of effect is an answer, not a
// failure.
class TShellTree::TDropTarget : public TDropTargetFrame {
public:
    explicit TDropTarget(TShellTree* Tree) : tree_(Tree) {}
    // No node is asked yet: the first DragOver finds it.
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* Data, DWORD KeyState, POINTL, DWORD* Effect) override
    {
        if (!Effect) return E_INVALIDARG;
        *Effect = DROPEFFECT_NONE;
        Enter(Data, KeyState);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD KeyState, POINTL Point, DWORD* Effect) override
    {
        if (!Effect) return E_INVALIDARG;
        if (tree_->ReadOnly || !tree_->HandleAllocated()) {
            *Effect = DROPEFFECT_NONE;
            return S_OK;
        }
        keyState_ = KeyState;
        const DWORD allowed = *Effect;
        HTREEITEM node = tree_->NodeAt(Point);
        if (node != dropNode_) {
            Leave();
            dropNode_ = node;
            if (node) {
                TComRef<IDropTarget> target(tree_->NodeDropTarget(node));
                DWORD effect = allowed;
                if (target && target->DragEnter(data_.Get(), KeyState, Point, &effect) == S_OK) nodeTarget_ = target;
                Highlight(node);
                hoverStart_ = ::GetTickCount();
                hoverOpened_ = false;
            }
        }
        ScrollWhenDue(tree_->GetHandle(), Point);
        const DWORD now = ::GetTickCount();
        // A node the cursor rests on opens one level.
        if (dropNode_ && !hoverOpened_ && now - hoverStart_ > DragHoverOpenDelay) {
            hoverOpened_ = true;
            if (!tree_->Expanded(dropNode_)) {
                tree_->ReadChildren(dropNode_);
                tree_->Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(dropNode_));
            }
        }
        if (!nodeTarget_) {
            *Effect = DROPEFFECT_NONE;
            return E_FAIL;
        }
        return nodeTarget_->DragOver(KeyState, Point, Effect);
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override
    {
        Leave();
        data_.Reset();
        keyState_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* Data, DWORD, POINTL Point, DWORD* Effect) override
    {
        if (!Effect) return E_INVALIDARG;
        std::unique_ptr<classlib::TStringList> files = GetFilenamesFromDataObject(Data);
        // What the copy mode offers, within what the source allows.
        DWORD effect = CopyModeEffect(tree_->copyMode_) & *Effect;
        HTREEITEM node = dropNode_;
        TComRef<IDropTarget> target = nodeTarget_;
        // The node is found again after the drop: the messages served in
        // between may have changed the tree.
        const std::wstring destination = tree_->NodePath(node);
        TNode* record = tree_->NodeOf(node);
        TPidl nodePidl = record ? PidlClone(record->Absolute.get()) : TPidl();
        bool dropped = false;
        const HRESULT result = DropThrough(target.Get(), Data, Point, files.get(), tree_->OnBeforeShellDrop, tree_,
                                           record, effect, dropped);
        // The target has seen its Drop: no DragLeave for it.
        if (dropped) nodeTarget_.Reset();
        *Effect = effect;
        ProcessPendingMessages();
        if (SUCCEEDED(result) && dropped && files) {
            if (const TShellOperations done = DropOperations(effect, files.get())) {
                tree_->OnOperation(tree_, done, files.get(), destination);
                if (tree_->link_) tree_->link_->NotifyUpdateContents(tree_);
            }
        }
        DragLeave();
        if (HTREEITEM again = nodePidl ? tree_->FindNode(nodePidl.get()) : nullptr)
            if (tree_->Child(again)) tree_->RefreshNode(again, true);
        return result;
    }

private:
    void Leave()
    {
        if (dropNode_) Highlight(nullptr);
        if (nodeTarget_) nodeTarget_->DragLeave();
        nodeTarget_.Reset();
        dropNode_ = nullptr;
    }
    void Highlight(HTREEITEM Node)
    {
        if (tree_->HandleAllocated())
            tree_->Send(TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(Node));
    }
    TShellTree* tree_;
    TComRef<IDropTarget> nodeTarget_;
    HTREEITEM dropNode_ = nullptr;
    DWORD hoverStart_ = 0;
    bool hoverOpened_ = false;
};

IDropTarget* TShellTree::GetDropTarget() const { return dropTarget_.get(); }

HTREEITEM TShellTree::NodeAt(POINTL ScreenPoint)
{
    if (!HandleAllocated()) return nullptr;
    TVHITTESTINFO hit{};
    hit.pt = POINT{ScreenPoint.x, ScreenPoint.y};
    ::ScreenToClient(GetHandle(), &hit.pt);
    Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    return (hit.flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT)) ? hit.hItem : nullptr;
}

IDropTarget* TShellTree::NodeDropTarget(HTREEITEM Node)
{
    TNode* node = NodeOf(Node);
    if (!node) return nullptr;
    std::wstring path = NodePath(Node);
    if (path.empty() && PidlItemCount(node->Absolute.get()) == 0) path = SpecialFolderPath(SF_DESKTOPDIRECTORY);
    if (!path.empty()) {
        if (!DirectoryExistsLong(path)) return nullptr;
        return NewFolderDropTarget(path, GetHandle(), RefusalTeller(OnDropRefused, this, GetHandle()));
    }
    // Objects outside the file system take what their own shell target does.
    IDropTarget* target = nullptr;
    IShellFolder* parent = node->ParentFolder();
    LPCITEMIDLIST item = parent ? node->Pidl.get() : node->Absolute.get();
    IShellFolder* folder = parent ? parent : DesktopFolder();
    if (FAILED(folder->GetUIObjectOf(GetHandle(), 1, &item, IID_IDropTarget, nullptr, reinterpret_cast<void**>(&target))))
        return nullptr;
    return target;
}

void TShellTree::OleDrag(HTREEITEM Node, int Button)
{
    TNode* node = NodeOf(Node);
    // The root stays where it is.
    if (!oleDragDrop_ || !node || !node->ParentFolder() || !Parent(Node)) return;
    TPidl parentPidl = PidlClone(NodeOf(Parent(Node))->Absolute.get());
    browser_->SetAbsoluteIDList(node->Absolute.get());
    TComRef<IDataObject> data;
    LPCITEMIDLIST item = node->Pidl.get();
    DWORD effect = DROPEFFECT_NONE;
    if (SUCCEEDED(node->ParentFolder()->GetUIObjectOf(GetHandle(), 1, &item, IID_IDataObject, nullptr, data.PutVoid())) &&
        data) {
        dragButton_ = Button;
        if (::DoDragDrop(data.Get(), dropSource_.get(), CopyModeEffect(copyMode_), &effect) != DRAGDROP_S_DROP)
            effect = DROPEFFECT_NONE;
        dragButton_ = 0;
    }
    ProcessPendingMessages();
    // The node itself may have gone with the drag: its parent is found again.
    if (HTREEITEM parent = FindNode(parentPidl.get())) RefreshNode(parent, true);
    const TShellOperations done = DragOperations(effect);
    if (!done || !data) return;
    std::unique_ptr<classlib::TStringList> files = GetFilenamesFromDataObject(data.Get());
    if (files && files->GetCount() > 0) OnOperation(this, done, files.get(), std::wstring());
}

HRESULT TShellTree::QueryContinueDrag(BOOL EscapePressed, DWORD KeyState)
{
    return ContinueDragAnswer(EscapePressed, KeyState, dragButton_);
}

HRESULT TShellTree::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

void TShellTree::SetOleDragDrop(bool Value)
{
    oleDragDrop_ = Value;
    if (!HandleAllocated()) return;
    if (Value && !dropRegistered_) {
        // Fails without OLE on this thread: the tree then takes no drops.
        dropRegistered_ = SUCCEEDED(::RegisterDragDrop(GetHandle(), dropTarget_.get()));
        oleDragDrop_ = dropRegistered_;
    } else if (!Value && dropRegistered_) {
        ::RevokeDragDrop(GetHandle());
        dropRegistered_ = false;
    }
}

void TShellTree::SetCopyMode(TShCopyMode Value) { copyMode_ = createLinkOnDrop_ ? cmLink : Value; }

void TShellTree::SetCreateLinkOnDrop(bool Value)
{
    createLinkOnDrop_ = Value;
    if (Value)
        copyMode_ = cmLink;
    else if (copyMode_ == cmLink)
        copyMode_ = cmDefault;
}

void TShellTree::DestroyWnd()
{
    StopChangeTimer();
    if (dropRegistered_ && HandleAllocated()) ::RevokeDragDrop(GetHandle());
    dropRegistered_ = false;
    classlib::TTreeView::DestroyWnd();
}

TShellTree::TShellTree(classlib::TComponent* AOwner)
    : classlib::TTreeView(AOwner),
      TShellOptionAccess<TShellTree>(soShowNethood | soShowRecycleBin),
      dropTarget_(std::make_unique<TDropTarget>(this)),
      dropSource_(std::make_unique<TDropSource>(this)),
      browser_(std::make_unique<TShFolderObject>(nullptr)),
      history_(std::make_unique<TPidlHistory>()),
      notifier_(std::make_unique<TShellChangeNotifier>(nullptr))
{
    SetBounds(0, 0, 200, 300);
    SetTabStop(true);
    SetColor(classlib::clWindow);
    SetDoubleBuffered(true);
    browser_->SetShowErrorMessages(false);
    notifier_->SetRecursive(true);
    notifier_->SetWatchFileSystem(true);
    notifier_->SetEventFilter(NotificationBit(neFileDelete) | NotificationBit(neDriveAdd) |
                              NotificationBit(neDriveRemove) | NotificationBit(neShellDriveAdd) |
                              NotificationBit(neMediaInsert) | NotificationBit(neMediaRemove) |
                              NotificationBit(neFolderCreate) | NotificationBit(neFolderDelete) |
                              NotificationBit(neFolderRename) | NotificationBit(neFolderUpdate) |
                              NotificationBit(neNetShare) | NotificationBit(neNetUnShare));
    notifier_->OnChangeIDList = TShellNotifierIDListEvent(this, &TShellTree::ShellChanged);
}

TShellTree::~TShellTree()
{
    if (dropRegistered_ && HandleAllocated()) ::RevokeDragDrop(GetHandle());
    dropRegistered_ = false;
    StopChangeTimer();
    notifier_->SetEnabled(false);
    notifier_->OnChangeIDList = nullptr;
    DetachIcons();
    SetShellLink(nullptr);
    CancelWork(nullptr, this);
    // The window goes after this destructor: its nodes are already gone.
    ++quiet_;
    if (HandleAllocated()) {
        Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        Send(TVM_SETIMAGELIST, TVSIL_STATE, 0);
    }
    nodes_.clear();
    DropAllReads();
    DestroyReadWindow();
    checkImages_.reset();
}

TShellTree::TNode* TShellTree::NodeOf(HTREEITEM Item) const
{
    if (!Item || !HandleAllocated()) return nullptr;
    TVITEMW tv{};
    tv.mask = TVIF_PARAM | TVIF_HANDLE;
    tv.hItem = Item;
    if (!Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return nullptr;
    auto* key = reinterpret_cast<classlib::TObject*>(tv.lParam);
    auto it = nodes_.find(key);
    return it == nodes_.end() ? nullptr : it->second.get();
}


std::unique_ptr<TShellTreeNode> TShellTree::NewNode()
{
    auto node = MakeOfClass<TShellTreeNode>(
        OnCreateNodeClass, this,
        L"Internal Error: TShellTree.OnCreateNodeClass.ItemClass must inherit from TShellTreeNode.");
    node->Tree = this;
    return node;
}

HTREEITEM TShellTree::Child(HTREEITEM Item) const
{
    return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(Item)));
}
HTREEITEM TShellTree::Next(HTREEITEM Item) const
{
    return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(Item)));
}
HTREEITEM TShellTree::Parent(HTREEITEM Item) const
{
    return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(Item)));
}
HTREEITEM TShellTree::Root() const
{
    return HandleAllocated() ? reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_ROOT, 0)) : nullptr;
}
HTREEITEM TShellTree::Selected() const
{
    return HandleAllocated() ? reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr;
}
bool TShellTree::Expanded(HTREEITEM Item) const
{
    return (Send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(Item), TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}
int TShellTree::Level(HTREEITEM Item) const
{
    int level = 0;
    for (HTREEITEM p = Parent(Item); p; p = Parent(p)) ++level;
    return level;
}

TShSelectionList* TShellTree::Selection() const
{
    return checkBoxes_ && link_ ? link_->GetSelectionList() : nullptr;
}

int TShellTree::NodeState(HTREEITEM Item) const
{
    TShSelectionList* selection = Selection();
    TNode* node = NodeOf(Item);
    if (!selection || !node) return 0;
    if (!Parent(Item) && rootedAtFolder_.empty()) {
        // The root of the namespace or of a special folder: grey while a
        // path on a drive is checked, without a usable box otherwise.
        const std::wstring path = rootedAt_ == SF_DESKTOP ? std::wstring() : SpecialFolderPath(rootedAt_);
        bool drive = false;
        classlib::TStringList* paths = selection->GetPaths();
        for (int i = 0; i < paths->GetCount() && !drive; ++i) {
            const std::wstring& p = paths->GetStrings(i);
            drive = p.size() > 1 && p[1] == L':';
        }
        if (drive) return path.empty() ? ssGrayed : selection->GetStateOfPath(path);
        return path.empty() ? ssNone : ssUnChecked;
    }
    bool byParent = false;
    return selection->GetStateOfPidl(node->Absolute.get(), byParent);
}

void TShellTree::SetNodeState(HTREEITEM Item, int State)
{
    TVITEMW tv{};
    tv.mask = TVIF_STATE | TVIF_HANDLE;
    tv.hItem = Item;
    tv.stateMask = TVIS_STATEIMAGEMASK;
    tv.state = INDEXTOSTATEIMAGEMASK(State > 0 ? State : 0);
    Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
}

int TShellTree::GetNodeState(HTREEITEM Item) const
{
    return static_cast<int>((Send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(Item), TVIS_STATEIMAGEMASK) &
                             TVIS_STATEIMAGEMASK) >> 12);
}

void TShellTree::UpdateStates(HTREEITEM Item)
{
    if (!Selection()) return;
    SetNodeState(Item, NodeState(Item));
    if (!Expanded(Item)) return;
    for (HTREEITEM c = Child(Item); c; c = Next(c)) UpdateStates(c);
}

void TShellTree::SetCheckBoxes(bool Value)
{
    // The boxes show the link's selection list: without a link, none. A
    // form that is loading may give the link after the boxes.
    const bool loading = (GetComponentState() & classlib::csLoading) != 0;
    if (Value && !loading && (!link_ || !link_->GetSelectionList())) Value = false;
    if (Value == checkBoxes_) return;
    checkBoxes_ = Value;
    if (Value && !checkImages_) checkImages_ = std::make_unique<TShSelectionStateImageList>(nullptr);
    if (HandleAllocated())
        Send(TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(Value ? checkImages_->GetHandle() : nullptr));
    if (!Value) checkImages_.reset();
    if (HTREEITEM root = Root()) {
        if (Value)
            UpdateStates(root);
        else
            ClearStates(root);
    }
}

void TShellTree::ClearStates(HTREEITEM Item)
{
    SetNodeState(Item, 0);
    for (HTREEITEM c = Child(Item); c; c = Next(c)) ClearStates(c);
}

void TShellTree::ToggleCheck(HTREEITEM Item)
{
    TShSelectionList* selection = Selection();
    TNode* node = NodeOf(Item);
    if (!selection || !node) return;
    const int state = GetNodeState(Item);
    if (state == ssNone || state == ssUnused) return;
    THourglass hourglass;
    // Ending the update tells the linked controls, which may serve messages
    // that read this tree again: the node is found afresh afterwards.
    TPidl absolute = PidlClone(node->Absolute.get());
    const std::wstring path = NodePath(Item);
    selection->BeginUpdate();
    if (state == ssChecked)
        selection->UncheckPidl(absolute.get());
    else
        selection->CheckPidl(absolute.get());
    // Up to the root, then down the opened part below.
    for (HTREEITEM p = Item; p; p = Parent(p)) SetNodeState(p, NodeState(p));
    UpdateStates(Item);
    selection->EndUpdate();
    Item = FindNode(absolute.get());
    int index = Item ? 0 : -1;
    for (HTREEITEM n = Root(); Item && n && n != Item; ++index) {
        // Depth first over the nodes read so far.
        if (HTREEITEM c = Child(n)) {
            n = c;
            continue;
        }
        while (n && !Next(n)) n = Parent(n);
        if (n) n = Next(n);
    }
    const int now = Item ? GetNodeState(Item) : (state == ssChecked ? ssUnChecked : ssChecked);
    OnCheckStateChanged(this, index, path, static_cast<TShSelectionState>(now));
}

void TShellTree::SetChildren(HTREEITEM Item, bool Value)
{
    TVITEMW tv{};
    tv.mask = TVIF_CHILDREN | TVIF_HANDLE;
    tv.hItem = Item;
    tv.cChildren = Value ? 1 : 0;
    Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
}

void TShellTree::SetRootedAt(TShellFolder Value)
{
    MakeRoot(Value, Value == SF_FILESYSTEMFOLDER ? rootedAtFolder_ : std::wstring(), true);
}

void TShellTree::PlaceRoot(std::unique_ptr<TNode> Node, const std::wstring& Text, bool Children, bool Unfilled)
{
    if (Node->Absolute) {
        Node->Pidl = PidlClone(Node->Absolute.get());
        Node->IsRoot = true;
        Node->Flags = TNode::fFolder;
        Node->IconAsked = Node->Image >= 0;
        ++quiet_;
        InsertNode(TVI_ROOT, std::move(Node), Text, Children);
        --quiet_;
    }
    Watch();
    HTREEITEM root = Root();
    if (root && Selection()) SetNodeState(root, NodeState(root));
    // A tree asked not to fill at start-up reads nothing before the user
    // opens the root.
    if (root && !Unfilled) {
        ReadChildren(root);
        Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
        // A new root is the program's choice: it takes effect at once. A
        // path given meanwhile is not overtaken by it.
        changeDelay_ = 0;
        std::shared_ptr<TTreeRead> parse = std::move(parse_);
        SelectNode(root);
        if (!parse_) parse_ = std::move(parse);
    }
    history_->Clear();
}

void TShellTree::SetRootedAtFileSystemFolder(const std::wstring& Value)
{
    if (Value.empty()) {
        rootedAtFolder_.clear();
        return;
    }
    // The text is taken only with the root it names, so that the property
    // never names a root the tree does not show.
    if (!IsDriveRoot(Value) && !DirectoryExistsLong(classlib::ExcludeTrailingPathDelimiter(Value)))
        throw classlib::Exception(L"TShellTree cannot be rooted at a file. File path: " + Value);
    MakeRoot(SF_FILESYSTEMFOLDER, Value, true);
}

void TShellTree::Watch()
{
    notifier_->SetEnabled(false);
    HTREEITEM root = Root();
    TNode* node = NodeOf(root);
    if (!node) return;
    if (rootedAt_ == SF_DESKTOP) {
        notifier_->SetRootPidl(DesktopPidl());
    } else {
        // The root's parent, so that the root itself is seen to go.
        TPidl parent = PidlCopyFirst(node->Absolute.get(), PidlItemCount(node->Absolute.get()) - 1);
        notifier_->SetRootPidl(parent.get());
    }
    notifier_->SetEnabled(automaticRefresh_);
}

bool TShellTree::GetAutomaticRefresh() const { return automaticRefresh_; }

void TShellTree::SetAutomaticRefresh(bool Value)
{
    automaticRefresh_ = Value;
    notifier_->SetEnabled(Value && Root());
}

TShellTree::TNode* TShellTree::InsertNode(HTREEITEM ParentItem, std::unique_ptr<TNode> Node, const std::wstring& Text,
                                          bool Children, HTREEITEM After)
{
    TVINSERTSTRUCTW ins{};
    ins.hParent = ParentItem;
    ins.hInsertAfter = After;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
    ins.item.stateMask = TVIS_CUT;
    ins.item.state = Node->Dimmed ? TVIS_CUT : 0;
    ins.item.pszText = const_cast<wchar_t*>(Text.c_str());
    ins.item.iImage = ins.item.iSelectedImage = I_IMAGECALLBACK;
    ins.item.lParam = reinterpret_cast<LPARAM>(static_cast<classlib::TObject*>(Node.get()));
    ins.item.cChildren = Children ? 1 : 0;
    TNode* raw = Node.get();
    nodes_.emplace(raw, std::move(Node));
    raw->Item = reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
    if (!raw->Item) {
        nodes_.erase(raw);
        return nullptr;
    }
    return raw;
}

void TShellTree::ExpandNode(HTREEITEM Item, bool Recurse)
{
    if (!NodeOf(Item)) return;
    if (!Recurse) {
        if (!ReadChildren(Item)) {
            // Opened when its read comes in.
            if (auto it = reads_.find(NodeOf(Item)); it != reads_.end()) it->second.Open = true;
        } else if (Child(Item)) {
            Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(Item));
        }
        return;
    }
    // One pass: a node whose read is late goes on by itself when the read
    // comes in, so a second pass over the branch would find nothing new.
    DropOpenings(nullptr);
    std::vector<TFolderIdentity> above;
    OpenBranch(Item, MaxExpandDepth, above, true);
}

void TShellTree::OpenBranch(HTREEITEM Item, int Below, std::vector<TFolderIdentity>& Above, bool Wait)
{
    TNode* node = NodeOf(Item);
    // A folder already on the way down (reached through a link) is shown
    // but not opened. Identities come from the nodes' own reads only.
    const auto onTheWay = [&] {
        return node->identityKnown_ && std::find(Above.begin(), Above.end(), node->identity_) != Above.end();
    };
    if (!node || onTheWay()) return;
    if (!ReadChildren(Item, Wait, ::GetTickCount(), &Above)) {
        // Opened when its read comes in, and the opening goes on from there.
        if (auto it = reads_.find(node); it != reads_.end()) {
            it->second.Open = true;
            it->second.Below = Below;
            it->second.Above = Above;
        }
        return;
    }
    // The read taken may have found a link back up (the node is left
    // unread), and the handlers asked may have taken the node out.
    node = NodeOf(Item);
    if (!node || onTheWay() || !node->Filled) return;
    if (Child(Item)) Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(Item));
    if (Below <= 0) return;
    std::vector<HTREEITEM> children;
    for (HTREEITEM c = Child(Item); c; c = Next(c)) children.push_back(c);
    const bool known = node->identityKnown_;
    if (known) Above.push_back(node->identity_);
    for (HTREEITEM c : children)
        if (NodeOf(Item)) OpenBranch(c, Below - 1, Above, Wait);
    if (known) Above.pop_back();
}

int TShellTree::CompareNodes(const TShellTreeNode* A, const TShellTreeNode* B)
{
    IShellFolder* folder = A && B ? A->ParentFolder() : nullptr;
    if (!folder) return 0;
    const HRESULT hr = folder->CompareIDs(0, A->Pidl.get(), B->Pidl.get());
    return FAILED(hr) ? 0 : static_cast<short>(HRESULT_CODE(hr));
}

void TShellTree::SortChildren(HTREEITEM Item)
{
    struct Context {
        static int CALLBACK Compare(LPARAM a, LPARAM b, LPARAM self)
        {
            auto* tree = reinterpret_cast<TShellTree*>(self);
            auto find = [&](LPARAM p) -> TNode* {
                auto it = tree->nodes_.find(reinterpret_cast<classlib::TObject*>(p));
                return it == tree->nodes_.end() ? nullptr : it->second.get();
            };
            return CompareNodes(find(a), find(b));
        }
    };
    TVSORTCB sort{};
    sort.hParent = Item;
    sort.lpfnCompare = &Context::Compare;
    sort.lParam = reinterpret_cast<LPARAM>(this);
    ChildrenFolder(Item);  // bound once for all the comparisons
    Send(TVM_SORTCHILDRENCB, FALSE, reinterpret_cast<LPARAM>(&sort));
}

void TShellTree::DeleteNode(HTREEITEM Item)
{
    if (Item) Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(Item));
}

void TShellTree::FillNode(TNode* Node)
{
    Node->IconAsked = true;
    QueueIcon(this, Node, PidlClone(Node->Absolute.get()), 0, Node->fileAttributes_);
    QueueIcon(this, Node, PidlClone(Node->Absolute.get()), 2, Node->fileAttributes_);
    if (showOverlayIcons_) QueueIcon(this, Node, PidlClone(Node->Absolute.get()), 1, Node->fileAttributes_);
    OnUpdatedFolder(this, Node->Item);
}

namespace {

// Where Folder lies against Target, both file-system paths, case-blind as
// the file system names them, trailing backslashes aside: 0 the same
// folder, 1 a folder above it, -1 neither.
int PathSide(const std::wstring& Folder, const std::wstring& Target)
{
    auto bare = [](const std::wstring& Text) {
        std::size_t n = Text.size();
        while (n > 0 && Text[n - 1] == L'\\') --n;
        return n;
    };
    const std::size_t head = bare(Folder);
    const std::size_t size = bare(Target);
    if (head == 0 || head > size || (head < size && Target[head] != L'\\')) return -1;
    if (::CompareStringOrdinal(Target.c_str(), int(head), Folder.c_str(), int(head), TRUE) != CSTR_EQUAL) return -1;
    return head == size ? 0 : 1;
}

}  // namespace

bool TShellTree::LocatePidl(LPCITEMIDLIST Pidl, int Mode)
{
    HTREEITEM root = Root();
    TNode* rootNode = NodeOf(root);
    if (!Pidl || !rootNode) return false;
    // The path a walk down was given with its list (SelectedFolder's).
    const std::wstring targetPath = std::exchange(walkPath_, std::wstring());
    const bool byPathOnly = std::exchange(walkByPathOnly_, false) && !targetPath.empty();
    if (Mode == 0) {
        // A newer walk down replaces one waiting for a read (and a folder
        // given to SelectedFolder, unless it is that folder's walk).
        locateWaitsFor_ = nullptr;
        locateTarget_.reset();
        locateTargetPath_.clear();
        if (targetPath.empty()) givenFolder_.clear();
        TNode* sel = NodeOf(Selected());
        if (sel && SameObject(DesktopFolder(), sel->Absolute.get(), Pidl)) return true;
    }
    THourglass hourglass;
    const bool oldCanFill = canFill_;
    canFill_ = Mode != 1;
    HTREEITEM node = root;
    // A folder root whose path leads to the target path decides by paths,
    // which binds no folder; the shell's comparison binds every level.
    const int rootPathSide = byPathOnly && PidlItemCount(rootNode->Absolute.get()) > 0 && rootNode->pathKnown_
                                 ? PathSide(rootNode->path_, targetPath)
                                 : -1;
    bool found = rootPathSide >= 0 ? rootPathSide == 0
                                   : SameObject(DesktopFolder(), rootNode->Absolute.get(), Pidl) ||
                                         (PidlItemCount(Pidl) == 0 && PidlItemCount(rootNode->Absolute.get()) == 0);
    bool below = found;
    if (!found) {
        const int d = PidlItemCount(rootNode->Absolute.get());
        const int t = PidlItemCount(Pidl);
        TPidl head = PidlCopyFirst(Pidl, d);
        // Only lists below the root are looked for.
        below = t > d && (d == 0 || rootPathSide == 1 ||
                          (rootPathSide < 0 && SameObject(DesktopFolder(), head.get(), rootNode->Absolute.get())));
        if (below) {
            for (int level = 0; level + d < t; ++level) {
                if (Mode == 0) {
                    if (!ReadChildren(node)) {
                        // Goes on from here when this level's read comes in.
                        locateWaitsFor_ = NodeOf(node);
                        locateTarget_ = PidlClone(Pidl);
                        locateTargetPath_ = targetPath;
                        locateFromHistory_ = navigatingHistory_;
                        canFill_ = oldCanFill;
                        return false;
                    }
                    Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(node));
                }
                HTREEITEM next = ExactChild(node, Pidl, level + d + 1);
                if (!next && !targetPath.empty()) next = ChildOnPath(node, targetPath);
                // A notice's path is spelled as the nodes' own (the watch
                // was given theirs): a level it leads through has no other
                // child to compare.
                if (!next && byPathOnly && NodeOnPath(node, targetPath)) break;
                if (!next) {
                    TPidl item = PidlGetItem(Pidl, level + d);
                    next = FindChildByPidl(node, item.get());
                }
                if (!next) break;
                node = next;
                if (level + d + 1 == t) found = true;
            }
            // A network share is not among the children the network folder
            // lists: it is added under the deepest node reached, kept
            // through later refreshes when it is a drive of its own.
            if (!found && node != root && IsNetworkPidl(Pidl)) {
                try {
                    browser_->SetAbsoluteIDList(Pidl);
                    const bool keep = IsDriveRoot(browser_->GetObjectPath());
                    if (HTREEITEM added = AddChildNode(node, keep)) {
                        SortChildren(node);
                        node = added;
                        found = true;
                    }
                } catch (const EShFolderObjectError&) {
                    canFill_ = oldCanFill;
                    return false;
                }
            }
        }
    }
    canFill_ = oldCanFill;
    if (!found && (Mode == 2 || Mode == 3)) Mode = 1;
    // A change outside a file-system root (the root's parent is watched so
    // that the root is seen to go, and may change all the time) touches no
    // node while the root is still there: reading the whole tree again for
    // it would list every opened folder on this thread at each change.
    if (!below && Mode == 1) {
        const std::wstring rootPath = PathOf(rootNode);
        if (!rootPath.empty() && DirectoryExistsLong(classlib::ExcludeTrailingPathDelimiter(rootPath))) return false;
    }
    switch (Mode) {
    case 0:
        changeDelay_ = 0;
        SelectNode(node);
        break;
    case 1: RefreshRead(node, !rootedAtFolder_.empty(), !noticing_, ::GetTickCount()); break;
    case 2:
        if (HTREEITEM p = Parent(node)) RefreshRead(p, false, !noticing_, ::GetTickCount());
        break;
    case 3:
        if (node == Selected()) changeDelay_ = 0;
        if (Parent(node)) DeleteNode(node);
        break;
    default: break;
    }
    return found;
}

HTREEITEM TShellTree::ExactChild(HTREEITEM Item, LPCITEMIDLIST Pidl, int Count) const
{
    TPidl head = PidlCopyFirst(Pidl, Count);
    if (!head) return nullptr;
    const std::size_t size = PidlGetSize(head.get());
    for (HTREEITEM c = Child(Item); c; c = Next(c))
        if (TNode* n = NodeOf(c))
            if (n->Absolute && PidlGetSize(n->Absolute.get()) == size &&
                std::memcmp(n->Absolute.get(), head.get(), size) == 0)
                return c;
    return nullptr;
}

bool TShellTree::NodeOnPath(HTREEITEM Item, const std::wstring& Path) const
{
    const TNode* node = NodeOf(Item);
    return node && node->pathKnown_ && PidlItemCount(node->Absolute.get()) > 0 && PathSide(node->path_, Path) >= 0;
}

HTREEITEM TShellTree::ChildOnPath(HTREEITEM Item, const std::wstring& Path) const
{
    // A node's path must be the target or one of the folders above it.
    if (!NodeOnPath(Item, Path)) return nullptr;
    for (HTREEITEM c = Child(Item); c; c = Next(c))
        if (const TNode* n = NodeOf(c))
            if (n->pathKnown_ && PathSide(n->path_, Path) >= 0) return c;
    return nullptr;
}

HTREEITEM TShellTree::FindChildByPidl(HTREEITEM Item, LPCITEMIDLIST ChildPidl) const
{
    if (!Item || !ChildPidl) return nullptr;
    std::vector<TNode*> children;
    for (HTREEITEM c = Child(Item); c; c = Next(c))
        if (TNode* n = NodeOf(c)) children.push_back(n);
    IShellFolder* folder = children.empty() ? nullptr : ChildrenFolder(Item);
    if (!folder) return nullptr;
    // The children are in the folder's order: a binary search finds most
    // in a few comparisons; the linear one below catches children added
    // out of order or a folder whose order is not a total one.
    std::size_t low = 0, high = children.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const HRESULT hr = folder->CompareIDs(0, ChildPidl, children[mid]->Pidl.get());
        const int c = FAILED(hr) ? 0 : static_cast<short>(HRESULT_CODE(hr));
        if (SUCCEEDED(hr) && c == 0) return children[mid]->Item;
        if (high - low == 1) break;
        if (c <= 0)
            high = mid;
        else
            low = mid + 1;
    }
    for (TNode* n : children)
        if (SameObject(folder, n->Pidl.get(), ChildPidl)) return n->Item;
    return nullptr;
}

void TShellTree::SelectNode(HTREEITEM Item)
{
    if (!Item) return;
    Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Item));
    Send(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(Item));
}

std::wstring TShellTree::NodePath(HTREEITEM Item) const
{
    TNode* node = NodeOf(Item);
    return node ? PathOf(node) : std::wstring();
}

std::wstring TShellTree::GetSelectedFolder() const
{
    if (!HandleAllocated()) return pendingPath_;
    // Still being parsed or walked down to: the folder it was given.
    if (!givenFolder_.empty() && (parse_ || locateWaitsFor_)) return WithoutBackslash(givenFolder_);
    HTREEITEM sel = Selected();
    TNode* node = NodeOf(sel);
    if (!node) return {};
    std::wstring path = NodePath(sel);
    if (path.empty()) {
        const TShellFolder sf = PidlToSpecialFolder(node->Absolute.get());
        if (sf != SF_FILESYSTEMFOLDER) path = SpecialFolderPath(sf);
    }
    return path;
}

std::wstring TShellTree::GetPath() const { return WithoutBackslash(GetSelectedFolder()); }

void TShellTree::SetSelectedFolder(const std::wstring& Value)
{
    if (!HandleAllocated()) {
        // A special folder given before (other than My Computer, which a
        // path lies under) stays the choice, whatever order a form sets
        // the two in.
        if (pendingSpecial_ != SF_FILESYSTEMFOLDER && pendingSpecial_ != SF_DRIVES) return;
        pendingPath_ = Value;
        pendingSpecial_ = SF_FILESYSTEMFOLDER;
        return;
    }
    if (Value.empty()) {
        DropParse();
        givenFolder_.clear();
        if (rootedAt_ == SF_DESKTOP)
            SetSpecialFolder(SF_DRIVES);
        else
            SelectNode(Root());
        return;
    }
    givenFolder_ = Value;
    StartParse(Value);
}

TShellFolder TShellTree::GetSpecialFolder() const
{
    if (!HandleAllocated() && pendingSpecial_ != SF_FILESYSTEMFOLDER) return pendingSpecial_;
    TNode* node = NodeOf(Selected());
    return node ? PidlToSpecialFolder(node->Absolute.get()) : SF_FILESYSTEMFOLDER;
}

void TShellTree::SetSpecialFolder(TShellFolder Value)
{
    if (Value == SF_FILESYSTEMFOLDER) return;
    if (!HandleAllocated()) {
        // Selected when the window is made; it replaces a path given before.
        pendingSpecial_ = Value;
        pendingPath_.clear();
        return;
    }
    TPidl pidl = SpecialFolderPidl(Value);
    if (rootRead_) {
        // Walked down to once the root being made is in.
        DropParse();
        locateAfterRoot_ = std::move(pidl);
        return;
    }
    if (pidl) LocatePidl(pidl.get(), 0);
}

TPidl TShellTree::SelectedPidl() const
{
    TNode* node = NodeOf(Selected());
    return node ? PidlClone(node->Absolute.get()) : TPidl();
}

HTREEITEM TShellTree::FindNode(LPCITEMIDLIST Pidl) const
{
    if (!Pidl || !HandleAllocated()) return nullptr;
    // In the tree's own order, so the answer never depends on where the
    // nodes happen to lie in memory: first the node holding exactly this
    // list, else the first showing the same object by another way.
    const std::size_t size = PidlGetSize(Pidl);
    HTREEITEM same = nullptr;
    std::vector<HTREEITEM> pending{Root()};
    while (!pending.empty()) {
        HTREEITEM item = pending.back();
        pending.pop_back();
        for (; item; item = Next(item)) {
            TNode* node = NodeOf(item);
            if (node && node->Absolute) {
                if (PidlGetSize(node->Absolute.get()) == size && std::memcmp(node->Absolute.get(), Pidl, size) == 0)
                    return item;
                if (!same && SameObject(DesktopFolder(), node->Absolute.get(), Pidl)) same = item;
            }
            if (HTREEITEM child = Child(item)) {
                // Depth first: the rest of this level waits below the child.
                if (HTREEITEM next = Next(item)) pending.push_back(next);
                pending.push_back(child);
                break;
            }
        }
    }
    return same;
}

void TShellTree::HistoryStep(int Count)
{
    navigatingHistory_ = true;
    if (Count <= 0)
        history_->Back(-Count);
    else
        history_->Forward(Count);
    if (LPCITEMIDLIST current = history_->Current()) {
        TPidl copy = PidlClone(current);
        LocatePidl(copy.get(), 0);
    }
    navigatingHistory_ = false;
}

void TShellTree::SetShellOptions(ShellOptions Value)
{
    options_ = Value;
    browser_->SetShowErrorMessages((Value & soShowErrorMessages) != 0);
    if (Value & soShowFiles)
        notifier_->SetEventFilter(notifier_->GetEventFilter() | NotificationBit(neFileCreate) |
                                  NotificationBit(neFileDelete) | NotificationBit(neFileRename));
    FullRefresh();
}

void TShellTree::SetOption(TShellOption Option, bool Value)
{
    SetShellOptions(static_cast<ShellOptions>(Value ? options_ | Option : options_ & ~Option));
}

std::wstring TShellTree::GetFilter() const { return browser_->GetFilter(); }

void TShellTree::SetFilter(const std::wstring& Value)
{
    browser_->SetFilter(Value);
    FullRefresh();
}

bool TShellTree::GetFileSystemOnly() const { return browser_->GetFileSystemOnly(); }

void TShellTree::SetFileSystemOnly(bool Value)
{
    browser_->SetFileSystemOnly(Value);
    FullRefresh();
}

void STDMETHODCALLTYPE TShellTree::FullRefresh()
{
    if (!HandleAllocated() || !ServeWaitingMessages() || !HandleAllocated()) return;
    THourglass hourglass;
    TRedrawLock redraw(*this);
    if (!Root())
        MakeRoot(rootedAt_, rootedAtFolder_, false);
    else
        RefreshNode(Root(), true);
}

void STDMETHODCALLTYPE TShellTree::UpdateContents()
{
    if (!Selected() || !ServeWaitingMessages()) return;
    HTREEITEM sel = Selected();
    if (!sel) return;
    TRedrawLock redraw(*this);
    // A node whose text is gone stands for an object that is being
    // renamed or has vanished: its folder is read instead.
    HTREEITEM target = sel;
    if (NodeText(sel).empty())
        if (HTREEITEM p = Parent(sel)) target = p;
    RefreshNode(target, true);
    if (!automaticRefresh_) RefreshCutParents();
    if (checkBoxes_ && link_)
        for (HTREEITEM p = Selected(); p; p = Parent(p)) SetNodeState(p, NodeState(p));
}

bool TShellTree::ServeWaitingMessages()
{
    // Changes already announced are served first, so that a refresh sees
    // the tree as they left it. A refresh asked for meanwhile is dropped:
    // the one running covers it.
    if (updatingContents_) return false;
    auto alive = AliveToken();
    updatingContents_ = true;
    ProcessPendingMessages();
    if (!*alive) return false;
    updatingContents_ = false;
    return true;
}

std::wstring TShellTree::NodeText(HTREEITEM Item) const
{
    wchar_t buffer[MAX_PATH] = {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT | TVIF_HANDLE;
    tv.hItem = Item;
    tv.pszText = buffer;
    tv.cchTextMax = MAX_PATH;
    if (!Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return {};
    // The control may answer with a pointer of its own.
    return tv.pszText ? std::wstring(tv.pszText) : std::wstring();
}

void TShellTree::RefreshCutParents()
{
    // Without the change notifier nothing says when cut folders have been
    // pasted elsewhere: the folders that held them are read again.
    std::vector<HTREEITEM> parents;
    for (auto& [key, node] : nodes_) {
        if (!node->Item || !(Send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(node->Item), TVIS_CUT) & TVIS_CUT))
            continue;
        HTREEITEM p = Parent(node->Item);
        if (p && std::find(parents.begin(), parents.end(), p) == parents.end()) parents.push_back(p);
    }
    // Reading one folder again may remove another from the tree.
    auto shown = [this](HTREEITEM Item) {
        return std::any_of(nodes_.begin(), nodes_.end(), [Item](const auto& n) { return n.second->Item == Item; });
    };
    for (HTREEITEM p : parents)
        if (shown(p)) RefreshNode(p, false);
}

void STDMETHODCALLTYPE TShellTree::NavigateUp()
{
    HTREEITEM sel = Selected();
    if (HTREEITEM p = sel ? Parent(sel) : nullptr) SelectNode(p);
}

void STDMETHODCALLTYPE TShellTree::FolderChanged(LPCITEMIDLIST AbsolutePidl)
{
    if (AbsolutePidl) LocatePidl(AbsolutePidl, 0);
}

void STDMETHODCALLTYPE TShellTree::SelectionChanged(LPCITEMIDLIST FolderPidl, LPCITEMIDLIST)
{
    if (GetShowFiles()) FolderChanged(FolderPidl);
}

void TShellTree::NotifyLink(HTREEITEM Item)
{
    TNode* node = NodeOf(Item);
    if (!node || !link_) return;
    link_->SetParentAllowed(Level(Item) > 0);
    if (GetShowFiles() && !(node->Flags & TNode::fFolder)) {
        TNode* parent = NodeOf(Parent(Item));
        if (parent) link_->NotifySelectionChanged(this, parent->Absolute.get(), node->Pidl.get());
    } else {
        link_->NotifyFolderChanged(this, node->Absolute.get());
    }
}

void TShellTree::ShellChanged(classlib::TObject*, TNotificationEvent Event, LPCITEMIDLIST Pidl1, LPCITEMIDLIST Pidl2)
{
    if (!HandleAllocated() || quiet_ || !Pidl1) return;
    // A notice's refreshes read beside the window and wait for nothing.
    noticing_ = true;
    classlib::TOnExit done([this] { noticing_ = false; });
    switch (Event) {
    case neFileDelete:
    case neDriveRemove:
    case neFolderDelete: LocatePidl(Pidl1, 3); break;
    case neFolderRename:
        LocatePidl(Pidl1, 2);
        if (Pidl2) LocatePidl(Pidl2, 2);
        break;
    case neFolderUpdate:
        // A folder the watch saw change is found by its path: its list,
        // made after the change, need not match its node's.
        walkPath_ = notifier_->ChangedFolder();
        walkByPathOnly_ = !walkPath_.empty();
        LocatePidl(Pidl1, 1);
        walkPath_.clear();
        walkByPathOnly_ = false;
        break;
    default: LocatePidl(Pidl1, 2); break;
    }
}

void TShellTree::IconArrived(int IconIndex, std::uint8_t Kind, classlib::TObject* Tag)
{
    // A node that left the tree (its work cancelled) is not looked at.
    auto it = nodes_.find(Tag);
    if (it == nodes_.end() || IconIndex < 0 || !HandleAllocated()) return;
    TNode* node = it->second.get();
    if (Kind == 1) {
        // The window has room for overlays 1 to 15.
        if (IconIndex >= 15) return;
        const UINT overlay = INDEXTOOVERLAYMASK(IconIndex + 1);
        // The same overlay again changes nothing on the screen: setting it
        // would repaint the node.
        if ((Send(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(node->Item), TVIS_OVERLAYMASK) & TVIS_OVERLAYMASK) ==
            overlay)
            return;
        TVITEMW tv{};
        tv.mask = TVIF_STATE | TVIF_HANDLE;
        tv.hItem = node->Item;
        tv.stateMask = TVIS_OVERLAYMASK;
        tv.state = overlay;
        Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
        return;
    }
    // A refreshed node looks its icons up again, and mostly gets the ones it
    // shows: only a new icon repaints it (a tree's paint draws every
    // visible node, which a stream of refreshes must not pay each time).
    int& shown = Kind == 2 ? node->OpenImage : node->Image;
    if (shown == IconIndex) return;
    shown = IconIndex;
    // TVM_GETITEMRECT takes the item in the rectangle's first bytes.
    RECT r{};
    static_assert(sizeof(RECT) >= sizeof(HTREEITEM));
    std::memcpy(&r, &node->Item, sizeof(HTREEITEM));
    if (Send(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r))) ::InvalidateRect(GetHandle(), &r, FALSE);
}

void TShellTree::CreateParams(classlib::TCreateParams& Params)
{
    classlib::TTreeView::CreateParams(Params);
    Params.Style |= WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_SHOWSELALWAYS;
    if (!ReadOnly) Params.Style |= TVS_EDITLABELS;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
    Params.Caption.clear();
}

void TShellTree::Loaded()
{
    classlib::TTreeView::Loaded();
    if (useSystemFont_) GetIconTitleFont(*GetFont());
}

void TShellTree::SetShowOverlayIcons(bool Value)
{
    if (Value == showOverlayIcons_) return;
    showOverlayIcons_ = Value;
    FullRefresh();
}

void TShellTree::CreateHandleDone()
{
    classlib::TTreeView::CreateHandleDone();
    const bool first = !windowCreated_;
    if (!windowCreated_) {
        windowCreated_ = true;
        browser_->SetDialogOwner(this);
        if (useSystemStyles_) ApplyExplorerStyle(TTreeViewWindow{GetHandle()});
    }
    Send(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(SmallIcons()));
    if (checkImages_) Send(TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(checkImages_->GetHandle()));
    // Fails without OLE on this thread: the tree then takes no drops.
    SetOleDragDrop(oleDragDrop_);
    nodes_.clear();
    DropAllReads();
    notifier_->UnwatchFolders();
    startingUnfilled_ = first && GetOption(soNoFillOnStartup);
    MakeRoot(rootedAt_, rootedAtFolder_, false);
    startingUnfilled_ = false;
    const std::wstring pending = pendingPath_;
    const TShellFolder special = pendingSpecial_;
    pendingPath_.clear();
    pendingSpecial_ = SF_FILESYSTEMFOLDER;
    if (!GetOption(soNoFillOnStartup)) {
        if (!pending.empty())
            SetSelectedFolder(pending);
        else if (special != SF_FILESYSTEMFOLDER)
            SetSpecialFolder(special);
    }
}

bool TShellTree::RenameNode(HTREEITEM Item, const std::wstring& NewName)
{
    renameError_.clear();
    TNode* node = NodeOf(Item);
    if (!node || !node->ParentFolder() || NewName.empty() || NewName == NodeText(Item)) return false;
    if (NewName.find_first_of(kInvalidNameCharacters) != std::wstring::npos || NewName == L"." || NewName == L"..") {
        renameError_ = RenameRefusal(NodeText(Item), NewName, ERROR_INVALID_NAME);
        return false;
    }
    const std::wstring oldPath = PathOf(node);
    std::wstring name = NewName;
    bool done = false;
    // This program's own reads of the folder let it go first: a listing
    // under way holds it open, and the system refuses the rename (a
    // sharing violation).
    if (!oldPath.empty()) WaitEnumerationsBelow(oldPath, kStopReadsWaitMs);
    // The shell may announce the rename while it runs: the tree must not
    // read the parent again (and drop this node) before the node follows.
    ++quiet_;
    ::SetLastError(0);
    try {
        browser_->SetAbsoluteIDList(node->Absolute.get());
        done = browser_->Rename(name);
    } catch (const EShFolderObjectError&) {
        done = false;
    }
    const DWORD error = ::GetLastError();
    --quiet_;
    if (!done) {
        renameError_ = RenameRefusal(NodeText(Item), NewName, error, !oldPath.empty() && EnumerationOpenBelow(oldPath));
        if (FolderInUse(error)) KeepTypedName(Item, NewName);
        return false;
    }
    // What binds learnt of the folder stays with its old name and list.
    ForgetFolder(node->Absolute.get(), oldPath);
    // A read of the folder above under way lists the old name: its node
    // would go when it came in.
    if (HTREEITEM p = Parent(Item)) RestartNodeRead(NodeOf(p));
    // The node takes the object's new lists; what was read below it goes
    // (it is read again on the next opening). Nothing here waits for the
    // shell: the notifications of the rename arrive later by themselves.
    node->Pidl = browser_->GetObjectIDList();
    node->Absolute = PidlClone(browser_->GetAbsoluteObjectIDList());
    node->pathKnown_ = false;
    node->ParsingName = InFolderParsingName(browser_->ShellFolder(), browser_->ObjectIDList());
    if (node->ParsingName.empty()) node->ParsingName = name;
    const bool wasExpanded = Expanded(Item);
    Send(TVM_EXPAND, TVE_COLLAPSE | TVE_COLLAPSERESET, reinterpret_cast<LPARAM>(Item));
    while (HTREEITEM c = Child(Item)) DeleteNode(c);
    DropNodeRead(node);
    node->Filled = false;
    UnwatchNode(node);
    SetChildren(Item, true);
    CancelWork(node, this);
    node->IconAsked = false;
    node->Image = node->OpenImage = -1;
    TVITEMW tv{};
    tv.mask = TVIF_TEXT | TVIF_HANDLE;
    tv.hItem = Item;
    tv.pszText = const_cast<wchar_t*>(name.c_str());
    Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    if (HTREEITEM p = Parent(Item)) SortChildren(p);
    const std::wstring newPath = PathOf(node);
    if (link_ && link_->GetSelectionList() && !oldPath.empty()) link_->GetSelectionList()->RenamePath(oldPath, newPath);
    auto files = std::make_unique<classlib::TStringList>();
    files->Add(oldPath);
    OnOperation(this, OperationBit(sopRename), files.get(), newPath);
    if (link_) link_->NotifyUpdateContents(this);
    if (Item == Selected()) NotifyLink(Item);
    if (wasExpanded) {
        ReadChildren(Item);
        Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(Item));
    }
    return true;
}

void TShellTree::KeepTypedName(HTREEITEM Item, const std::wstring& Name)
{
    TNode* node = NodeOf(Item);
    if (!node || ReadOnly) return;
    keptNameNode_ = node;
    keptName_ = Name;
    // The edit ends when the refusal's notification returns.
    ::PostMessageW(ReadWindow(), kTreeReadMessage, 0, 0);
}

void TShellTree::EditKeptName()
{
    classlib::TObject* key = std::exchange(keptNameNode_, nullptr);
    const std::wstring name = std::move(keptName_);
    keptName_.clear();
    auto it = nodes_.find(key);
    if (it == nodes_.end() || !HandleAllocated()) return;
    HWND edit = reinterpret_cast<HWND>(Send(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(it->second->Item)));
    if (!edit) return;
    ::SetWindowTextW(edit, name.c_str());
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
}

void TShellTree::DoOperation(TShellOperations Operation, std::unique_ptr<classlib::TStringList> Files,
                              const std::wstring& Destination)
{
    if (Files && Files->GetCount() > 0) OnOperation(this, Operation, Files.get(), Destination);
}

void TShellTree::EditSelected(classlib::TObject*)
{
    if (HTREEITEM item = Selected(); item && !ReadOnly) Send(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item));
}

void TShellTree::PrepareRename()
{
    if (ReadOnly)
        browser_->OnRename.Clear();
    else
        browser_->OnRename = classlib::TNotifyEvent(this, &TShellTree::EditSelected);
}

void TShellTree::AfterVerb(const std::wstring& Verb, LPCITEMIDLIST Absolute, const std::wstring& Path,
                           std::unique_ptr<classlib::TStringList> Clipboard)
{
    if (SameVerb(Verb, L"delete")) {
        changeDelay_ = 0;
        HTREEITEM item = FindNode(Absolute);
        if (item && Parent(item)) LocatePidl(Absolute, PathExists(Path) ? 2 : 3);
        auto files = std::make_unique<classlib::TStringList>();
        files->Add(Path);
        DoOperation(OperationBit(sopDelete) | OperationBit(sopRemove), std::move(files), std::wstring());
        if (link_) link_->NotifyUpdateContents(this);
    } else if (SameVerb(Verb, L"empty")) {
        if (HTREEITEM item = FindNode(Absolute)) RefreshNode(item, false);
        if (link_) link_->FullRefreshAll();
    } else if (SameVerb(Verb, L"cut")) {
        if (HTREEITEM item = FindNode(Absolute)) {
            TVITEMW tv{};
            tv.mask = TVIF_STATE | TVIF_HANDLE;
            tv.hItem = item;
            tv.stateMask = TVIS_CUT;
            tv.state = TVIS_CUT;
            Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
        }
    } else if (SameVerb(Verb, L"paste")) {
        UpdateContents();
        const TShellOperations kind = PasteKind(Clipboard.get());
        DoOperation(kind, std::move(Clipboard), GetSelectedFolder());
    } else if (!SameVerb(Verb, L"rename") && !SameVerb(Verb, L"copy")) {
        LocatePidl(Absolute, 1);
    }
}

void TShellTree::ShowNodeMenu(HTREEITEM Item, POINT ScreenPoint)
{
    TNode* node = NodeOf(Item);
    if (!node) return;
    // The node may go while the menu runs (a verb the shell announces at
    // once): only copies are used afterwards.
    TPidl absolute = PidlClone(node->Absolute.get());
    const std::wstring path = PidlToPath(absolute.get());
    PrepareRename();
    std::unique_ptr<classlib::TStringList> clipboard = ClipboardFiles();
    browser_->SetAbsoluteIDList(absolute.get());
    browser_->SetReadOnly(ReadOnly);
    browser_->SetShowContextMenuOnTop(GetOption(soShowContextMenuOnTop));
    ++quiet_;
    std::wstring verb;
    try {
        if (popupMenu_) popupMenu_->PopupComponent = this;
        verb = browser_->ShowContextMenu(ScreenPoint, popupMenu_);
    } catch (const EShFolderObjectError&) {
        --quiet_;
        LocatePidl(absolute.get(), 2);  // the folder holding it is read again
        return;
    } catch (...) {
        --quiet_;
        throw;
    }
    --quiet_;
    if (!verb.empty()) AfterVerb(verb, absolute.get(), path, std::move(clipboard));
}

bool TShellTree::RunVerbQuietly(LPCITEMIDLIST Absolute, const std::wstring& Verb)
{
    bool done = false;
    ++quiet_;
    try {
        browser_->SetAbsoluteIDList(Absolute);
        done = browser_->ExecuteCommand(Verb);
    } catch (const EShFolderObjectError&) {
        done = false;
    } catch (...) {
        --quiet_;
        throw;
    }
    --quiet_;
    return done;
}

bool TShellTree::ExecuteVerb(const std::wstring& Verb)
{
    HTREEITEM item = Selected();
    if (!item) return false;
    PrepareRename();
    TNode* node = NodeOf(item);
    if (!node) return true;
    std::unique_ptr<classlib::TStringList> clipboard = SameVerb(Verb, L"paste") ? ClipboardFiles() : nullptr;
    TPidl absolute = PidlClone(node->Absolute.get());
    const std::wstring path = PidlToPath(absolute.get());
    const bool done = RunVerbQuietly(absolute.get(), Verb);
    if (done) AfterVerb(Verb, absolute.get(), path, std::move(clipboard));
    return done;
}

void TShellTree::StopChangeTimer()
{
    if (changeTimer_ && HandleAllocated()) ::KillTimer(GetHandle(), kChangeTimer);
    changeTimer_ = false;
}

void TShellTree::Change(HTREEITEM Item)
{
    TNode* node = NodeOf(Item);
    if (!node || quiet_) return;
    // A path still being parsed (SelectedFolder) gives way to this choice,
    // and the tree answers the node now selected.
    if (parse_) DropParse();
    givenFolder_.clear();
    if (!navigatingHistory_) history_->Push(PidlClone(node->Absolute.get()));
    OnChange(this);
    NotifyLink(Item);
    if (ExpandOnSelected) {
        HTREEITEM p = Parent(Item);
        for (HTREEITEM c = p ? Child(p) : Root(); c; c = Next(c))
            if (c != Item) Send(TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(c));
        ReadChildren(Item);
        Send(TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(Item));
    }
    changeDelay_ = 0;
}

void TShellTree::WndProc(classlib::TMessage& Message)
{
    switch (Message.Msg) {
    case WM_TIMER:
        if (Message.WParam == kChangeTimer) {
            // While the tree is quiet (its menu is open, it fills itself)
            // the choice waits, the timer running, instead of being lost:
            // a folder chosen just before the menu still opens.
            if (quiet_) {
                Message.Result = 0;
                return;
            }
            StopChangeTimer();
            Change(Selected());
            Message.Result = 0;
            return;
        }
        if (Message.WParam == kTypedKeysTimer) {
            ExpireTypedKeys();
            Message.Result = 0;
            return;
        }
        break;
    case WM_CONTEXTMENU: {
        HTREEITEM item = Selected();
        if (!HandleAllocated() || reinterpret_cast<HWND>(Message.WParam) != GetHandle() ||
            (!ShellContextMenu && !popupMenu_) || !NodeOf(item))
            break;
        POINT point{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
        if (point.x <= 0) {
            // From the keyboard: at the corner of the selected node's text.
            RECT r{};
            std::memcpy(&r, &item, sizeof(item));
            if (Send(TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) point = POINT{r.right, r.bottom};
            ::ClientToScreen(GetHandle(), &point);
        }
        ShowMenuOf(item, point);
        Message.Result = 0;
        return;
    }
    case WM_SETCURSOR:
        // A node opening while its folder is read: the cursor says the
        // tree is busy, though it goes on answering.
        if (LOWORD(Message.LParam) == HTCLIENT && reinterpret_cast<HWND>(Message.WParam) == GetHandle() &&
            std::any_of(reads_.begin(), reads_.end(), [](const auto& r) { return r.second.Open; })) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
            Message.Result = TRUE;
            return;
        }
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
        if (HoldTypedKey(Message)) {
            Message.Result = 0;
            return;
        }
        break;
    case WM_KILLFOCUS: DropTypedKeys(); break;
    case WM_XBUTTONDOWN:
        DropTypedKeys();
        if (const int step = SideButtonStep(Message.WParam)) HistoryStep(step);
        break;
    case WM_RBUTTONDOWN: DropTypedKeys(); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        DropTypedKeys();
        if (!ButtonPressed(POINT{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)})) {
            Message.Result = 0;
            return;
        }
        break;
    case TVM_EXPAND:
        if (!ExpandRequested(static_cast<UINT>(Message.WParam), reinterpret_cast<HTREEITEM>(Message.LParam))) {
            Message.Result = FALSE;
            return;
        }
        break;
    default: break;
    }
    classlib::TTreeView::WndProc(Message);
}

bool TShellTree::HoldTypedKey(const classlib::TMessage& Message)
{
    const auto opening = [this](classlib::TObject* Key) {
        auto it = reads_.find(Key);
        return Key && it != reads_.end() && it->second.Open;
    };
    const WPARAM key = Message.WParam;
    // A modifier is held as part of each key typed with it.
    if (Message.Msg != WM_CHAR && (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU)) return false;
    if (Message.Msg == WM_SYSKEYDOWN || (Message.Msg == WM_KEYDOWN && (key == VK_TAB || key == VK_ESCAPE || key == VK_LEFT))) {
        // Leaving the tree (Tab, a history step, a menu) or stopping the
        // opening acts now, on the tree as it is; what came before it goes.
        DropTypedKeys();
        TNode* selected = NodeOf(Selected());
        if (Message.Msg == WM_SYSKEYDOWN || key == VK_TAB || !opening(selected)) return false;
        // The node stays closed when its read comes in (the read goes on
        // and fills it); Esc goes on to the form as well, Left is done.
        DropOpenings(selected->Item);
        return key == VK_LEFT;
    }
    // The characters of the keys above follow them.
    if (Message.Msg == WM_CHAR && (key == L'\t' || key == 27)) return false;
    if (!opening(typedFor_)) {
        // Keys held for an opening that ended without telling go first.
        ReplayTypedKeys();
        TNode* selected = NodeOf(Selected());
        if (!opening(selected)) return false;
        // An opening whose hold ran out holds nothing more.
        if (const auto expired = holdExpired_.lock(); expired && expired == reads_.find(selected)->second.Read)
            return false;
        typedFor_ = selected;
    }
    if (replaying_) {
        typedAhead_.push_back(*replaying_);
    } else {
        // The modifiers as this message found them (the keyboard state
        // follows the messages read, not the keys down now).
        typedAhead_.push_back(THeldKey{Message, classlib::KeyboardStateToShiftState() &
                                                    (classlib::ssShift | classlib::ssCtrl | classlib::ssAlt),
                                       ::GetTickCount()});
    }
    ExpireTypedKeys();
    return true;
}

void TShellTree::DropTypedKeys()
{
    typedAhead_.clear();
    typedFor_ = nullptr;
    if (HandleAllocated()) ::KillTimer(GetHandle(), kTypedKeysTimer);
    // Held keys being acted on go too (the focus left meanwhile, say).
    if (replaying_) replayStopped_ = true;
}

void TShellTree::ExpireTypedKeys()
{
    if (typedAhead_.empty() || !HandleAllocated()) {
        DropTypedKeys();
        return;
    }
    const DWORD held = ::GetTickCount() - typedAhead_.front().Typed;
    if (held < TypedKeyHoldMs) {
        ::SetTimer(GetHandle(), kTypedKeysTimer, TypedKeyHoldMs - held, nullptr);
        return;
    }
    if (auto it = reads_.find(typedFor_); it != reads_.end()) holdExpired_ = it->second.Read;
    DropTypedKeys();
}

void TShellTree::ReplayTypedKeys()
{
    if (typedAhead_.empty()) {
        typedFor_ = nullptr;
        return;
    }
    if (!HandleAllocated()) {
        DropTypedKeys();
        return;
    }
    if (auto it = reads_.find(typedFor_); it != reads_.end() && it->second.Open) return;
    const std::vector<THeldKey> keys = std::exchange(typedAhead_, {});
    typedFor_ = nullptr;
    ::KillTimer(GetHandle(), kTypedKeysTimer);
    // A key that opens another late node holds the ones after it again
    // (a replay of those may run inside this one). Each acts with the
    // modifiers it was typed with, whatever is down now.
    const THeldKey* outer = replaying_;
    if (!outer) replayStopped_ = false;
    const classlib::TOnExit done([this, outer] { replaying_ = outer; });
    for (const THeldKey& key : keys) {
        if (replayStopped_ || !HandleAllocated()) break;
        replaying_ = &key;
        SendTypedKey(key.Message.Msg, key.Message.WParam, key.Message.LParam, key.Shift);
    }
}

// The window closes the node under a pressed button whatever
// TVN_ITEMEXPANDING answers.
bool TShellTree::ButtonPressed(POINT ClientPoint)
{
    TVHITTESTINFO hit{};
    hit.pt = ClientPoint;
    Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    return !(hit.flags & TVHT_ONITEMBUTTON) || !hit.hItem || !Expanded(hit.hItem) || SelectAboveCollapse(hit.hItem);
}

// The window closes a node that has been open before without
// TVN_ITEMEXPANDING.
bool TShellTree::ExpandRequested(UINT Action, HTREEITEM Item)
{
    const UINT action = Action & TVE_TOGGLE;
    const bool closing = action == TVE_COLLAPSE || (action == TVE_TOGGLE && Item && Expanded(Item));
    return !closing || SelectAboveCollapse(Item);
}

bool TShellTree::SelectAboveCollapse(HTREEITEM Item)
{
    const auto inside = [this, Item](HTREEITEM Node) {
        for (HTREEITEM p = Node ? Parent(Node) : nullptr; p; p = Parent(p))
            if (p == Item) return true;
        return false;
    };
    if (!Item || !inside(Selected())) return true;
    Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(Item));
    return !inside(Selected());
}

void TShellTree::SetPopupMenu(classlib::TPopupMenu* Value)
{
    if (popupMenu_) RemoveFreeNotification(popupMenu_);
    popupMenu_ = Value;
    if (Value) FreeNotification(Value);
}

void TShellTree::Notification(classlib::TComponent* AComponent, classlib::TOperation Operation)
{
    classlib::TTreeView::Notification(AComponent, Operation);
    if (Operation == classlib::opRemove && AComponent == popupMenu_) popupMenu_ = nullptr;
}

void TShellTree::KeyPress(wchar_t& Key)
{
    if (Key == 3 || Key == 22 || Key == 24) {
        Key = 0;
        return;
    }
    // Typing a name moves the selection like the arrow keys do.
    KeyChangeDelay();
    classlib::TTreeView::KeyPress(Key);
}

void TShellTree::KeyDown(WORD& Key, classlib::TShiftState Shift)
{
    if (HandleAllocated() && !Send(TVM_GETEDITCONTROL)) {
        const bool ctrl = OnlyKeys(Shift, classlib::ssCtrl);
        HTREEITEM selected = Selected();
        switch (Key) {
        case VK_RETURN:
            if (Shift & classlib::ssAlt) {
                ExecuteVerb(L"properties");
                Key = 0;
            }
            break;
        case VK_MENU:
            // Alt alone does not reach the menu bar from here.
            if (OnlyKeys(Shift, classlib::ssAlt)) Key = 0;
            break;
        case VK_LEFT:
        case VK_RIGHT:
            if (OnlyKeys(Shift, classlib::ssAlt)) {
                HistoryStep(Key == VK_LEFT ? -1 : 1);
                Key = 0;
            } else {
                KeyChangeDelay();
            }
            break;
        case VK_DELETE:
            if (!ReadOnly && selected && Parent(selected)) ExecuteVerb(L"delete");
            break;
        case 'A':
            if (ctrl && link_) link_->NotifySelectAll(this);
            break;
        case 'C':
            if (ctrl) ExecuteVerb(L"copy");
            break;
        case 'V':
            if (ctrl && !ReadOnly && NodeOf(selected)) {
                std::unique_ptr<classlib::TStringList> files = ClipboardFiles();
                if (RunVerbQuietly(NodeOf(selected)->Absolute.get(), L"paste")) {
                    UpdateContents();
                    DoOperation(OperationBit(sopPaste) | OperationBit(sopAdd), std::move(files), GetSelectedFolder());
                }
            }
            break;
        case 'X':
            if (ctrl && !ReadOnly) ExecuteVerb(L"cut");
            break;
        case VK_F10:
            if (OnlyKeys(Shift, classlib::ssShift) && ShellContextMenu && NodeOf(selected)) {
                RECT r{};
                std::memcpy(&r, &selected, sizeof(selected));
                POINT point{1, 1};
                if (Send(TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) point = POINT{r.right, r.bottom};
                ::ClientToScreen(GetHandle(), &point);
                ShowNodeMenu(selected, point);
                Key = 0;
            }
            break;
        case VK_MULTIPLY:
            // The whole branch, guarded against link loops (the list
            // view's own expansion follows every link without end).
            if (selected) ExpandNode(selected, true);
            Key = 0;
            break;
        case VK_F2:
        case VK_F5:
        case VK_SPACE:
            break;
        default:
            // Navigation: the linked controls follow once the keys rest.
            KeyChangeDelay();
            break;
        }
    }
    if (Key != 0) classlib::TTreeView::KeyDown(Key, Shift);
}

// The tree's notifications, decoded once here into the handlers below.
void TShellTree::CNNotify(classlib::TMessage& Message)
{
    Message.Result = 0;
    auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
    switch (hdr->code) {
    case TVN_BEGINLABELEDITW: Message.Result = LabelEditStarting(reinterpret_cast<NMTVDISPINFOW*>(hdr)->item.hItem); break;
    case TVN_ENDLABELEDITW: Message.Result = LabelEditEnded(reinterpret_cast<NMTVDISPINFOW*>(hdr)->item); break;
    case TVN_KEYDOWN: Message.Result = TreeKeyDown(reinterpret_cast<NMTVKEYDOWN*>(hdr)->wVKey); break;
    case NM_CLICK:
    case NM_RCLICK: Message.Result = TreeClick(hdr->code == NM_RCLICK); break;
    case NM_DBLCLK: TreeDblClick(); break;
    // The tree view runs DrawStage, then OnCustomDrawItem.
    case NM_CUSTOMDRAW: classlib::TTreeView::CNNotify(Message); break;
    case TVN_BEGINDRAGW:
    case TVN_BEGINDRAGA:
    case TVN_BEGINRDRAGW:
    case TVN_BEGINRDRAGA: {
        // The item handle sits at the same place in both character sets.
        const bool right = hdr->code == TVN_BEGINRDRAGW || hdr->code == TVN_BEGINRDRAGA;
        OleDrag(reinterpret_cast<NMTREEVIEWW*>(hdr)->itemNew.hItem, right ? 2 : 1);
        break;
    }
    case TVN_ITEMEXPANDINGW: Message.Result = NodeExpanding(*reinterpret_cast<NMTREEVIEWW*>(hdr)); break;
    case TVN_ITEMEXPANDEDW: {
        const auto& nm = *reinterpret_cast<NMTREEVIEWW*>(hdr);
        if ((nm.action & TVE_EXPAND) && NodeOf(nm.itemNew.hItem)) OnExpanded(this, nm.itemNew.hItem);
        break;
    }
    case TVN_SELCHANGINGW: Message.Result = NodeSelecting(*reinterpret_cast<NMTREEVIEWW*>(hdr)); break;
    case TVN_SELCHANGEDW:
        if (!quiet_) NodeSelected(reinterpret_cast<NMTREEVIEWW*>(hdr)->itemNew.hItem);
        break;
    case TVN_GETDISPINFOW: NodeDisplayInfo(reinterpret_cast<NMTVDISPINFOW*>(hdr)->item); break;
    case TVN_DELETEITEMW:
        NodeDeleted(reinterpret_cast<classlib::TObject*>(reinterpret_cast<NMTREEVIEWW*>(hdr)->itemOld.lParam));
        break;
    default: break;
    }
}

// Only the names the shell can change are edited (a node under a folder).
LRESULT TShellTree::LabelEditStarting(HTREEITEM Item)
{
    TNode* node = NodeOf(Item);
    bool can = node && node->ParentFolder();
    if (can) {
        browser_->SetAbsoluteIDList(node->Absolute.get());
        can = browser_->CanRename();
    }
    return can ? FALSE : TRUE;
}

// The tree sets the new text itself, and only after a rename that worked.
LRESULT TShellTree::LabelEditEnded(const TVITEMW& Item)
{
    // The tree view may end one edit twice (again as its edit window goes
    // after a refused name): the second end would rename, or tell the
    // refusal, once more.
    const HWND edit = reinterpret_cast<HWND>(Send(TVM_GETEDITCONTROL));
    if (edit && edit == endedEdit_) return FALSE;
    endedEdit_ = edit;
    {
        editEnding_ = true;
        classlib::TOnExit ended([this] { editEnding_ = false; });
        if (Item.pszText) {
            if (!RenameNode(Item.hItem, Item.pszText)) TellRefusal(OnRenameRefused, this, GetHandle(), renameError_);
        } else
            OnEditCanceled(this, Item.hItem);
    }
    // The edit's window goes when this returns: the nodes whose new
    // children waited for it are read again after.
    if (!heldBack_.empty()) ::PostMessageW(ReadWindow(), kTreeReadMessage, 0, 0);
    return FALSE;
}

// Space toggles the selected node's check box, F5 reads everything again,
// F2 edits the selected node's name.
LRESULT TShellTree::TreeKeyDown(WORD Key)
{
    if (Key == VK_SPACE && Selection()) {
        ToggleCheck(Selected());
        return TRUE;
    }
    if (Key == VK_F5) {
        FullRefresh();
        if (link_) link_->NotifyFullRefresh(this);
    } else if (Key == VK_F2 && !ReadOnly && Selected()) {
        Send(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(Selected()));
    }
    return 0;
}

bool TShellTree::ShowMenuOf(HTREEITEM Item, POINT ScreenPoint)
{
    if ((!ShellContextMenu && !popupMenu_) || !NodeOf(Item)) return false;
    if (ShellContextMenu) {
        ShowNodeMenu(Item, ScreenPoint);
    } else {
        popupMenu_->PopupComponent = this;
        popupMenu_->Popup(ScreenPoint.x, ScreenPoint.y);
    }
    return true;
}

// A click on a check box toggles it; a right click selects the node (not
// without RightClickSelect) and shows the menu of the selected node here
// (the view would hand the request to the parent window), else it goes on
// to the parent. The verbs act on the selected node, so the menu is that
// node's also when OnChanging refused the clicked one.
LRESULT TShellTree::TreeClick(bool Right)
{
    TVHITTESTINFO hit{};
    ::GetCursorPos(&hit.pt);
    POINT screen = hit.pt;
    ::ScreenToClient(GetHandle(), &hit.pt);
    Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    if (!hit.hItem) return 0;
    if (!Right && (hit.flags & TVHT_ONITEMSTATEICON) && Selection()) {
        ToggleCheck(hit.hItem);
        return TRUE;
    }
    if (Right) {
        if (RightClickSelect && hit.hItem != Selected())
            Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(hit.hItem));
        if (ShowMenuOf(Selected(), screen)) return TRUE;
    }
    return 0;
}

// A double click on the selected file node runs its default verb, unless
// an owner handles OnDblClick.
void TShellTree::TreeDblClick()
{
    TVHITTESTINFO hit{};
    ::GetCursorPos(&hit.pt);
    ::ScreenToClient(GetHandle(), &hit.pt);
    Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    TNode* node = NodeOf(hit.hItem);
    if ((!OnDblClick || !GetOwner()) && node && GetShowFiles() && !(node->Flags & TNode::fFolder) &&
        hit.hItem == Selected())
        ExecuteVerb(L"default");
    OnDblClick(this);
}

// The selection keeps its colours without the focus; a node's text takes
// the colour of its attributes.
void TShellTree::DrawStage(NMTVCUSTOMDRAW& Draw, LRESULT& Result)
{
    Result |= classlib::DrawInactiveSelection(GetHandle(), Draw.nmcd.dwDrawStage, Draw.nmcd.uItemState, Draw.clrText,
                                              Draw.clrTextBk);
    if (Draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        auto it = nodes_.find(reinterpret_cast<classlib::TObject*>(Draw.nmcd.lItemlParam));
        const COLORREF color = it != nodes_.end() ? AttributeTextColor(it->second->Flags, options_) : CLR_INVALID;
        if (color != CLR_INVALID) {
            Draw.clrText = color;
            Result |= CDRF_NEWFONT;
        }
    }
}

// A node opening reads its children; while filling is not allowed, only
// the roots open. A node closing over the selection takes the selection
// first.
LRESULT TShellTree::NodeExpanding(const NMTREEVIEWW& Nm)
{
    if (!(Nm.action & TVE_EXPAND)) {
        if (!SelectAboveCollapse(Nm.itemNew.hItem)) return TRUE;
        // What a full opening had still to open below goes with it.
        DropOpenings(Nm.itemNew.hItem);
        return 0;
    }
    if (!canFill_ && Parent(Nm.itemNew.hItem)) return TRUE;
    if (ReadChildren(Nm.itemNew.hItem)) return 0;
    // Opened when the read comes in; the window goes on meanwhile.
    if (TNode* node = NodeOf(Nm.itemNew.hItem))
        if (auto it = reads_.find(node); it != reads_.end()) it->second.Open = true;
    return TRUE;
}

// With error messages on, a folder that cannot be opened cannot be
// selected: the shell says why while trying. The folder is opened beside
// the window (StartSelectCheck).
LRESULT TShellTree::NodeSelecting(const NMTREEVIEWW& Nm)
{
    TNode* node = NodeOf(Nm.itemNew.hItem);
    if (!quiet_ && node && OnChanging) {
        bool allow = true;
        bool gone = false;
        {
            // A handler that refreshed the tree may have freed the target:
            // the tree view would go on selecting the freed item.
            const std::size_t slot = selecting_.size();
            selecting_.push_back(node);
            classlib::TOnExit pop([this] { selecting_.pop_back(); });
            OnChanging(this, Nm.itemNew.hItem, allow);
            gone = selecting_[slot] == nullptr;
        }
        if (!allow || gone) return TRUE;
        node = NodeOf(Nm.itemNew.hItem);
    }
    if (quiet_ || Nm.action == TVC_UNKNOWN || !node || !GetShowErrorMessages() || !Parent(Nm.itemNew.hItem)) return 0;
    if (GetShowFiles() && !(node->Flags & TNode::fFolder)) return 0;
    return StartSelectCheck(node, Nm.itemOld.hItem) ? FALSE : TRUE;
}

void TShellTree::NodeSelected(HTREEITEM Item)
{
    if (changeDelay_ > 0) {
        // Acted on when the timer fires, for the node selected then.
        changeTimer_ = ::SetTimer(GetHandle(), kChangeTimer, changeDelay_, nullptr) != 0;
        if (changeTimer_) return;
    }
    StopChangeTimer();
    Change(Item);
}

// The images of a node, looked up the first time the tree asks.
void TShellTree::NodeDisplayInfo(TVITEMW& Item)
{
    auto* key = reinterpret_cast<classlib::TObject*>(Item.lParam);
    auto it = nodes_.find(key);
    if (it == nodes_.end()) return;
    if (!it->second->IconAsked && (Item.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE))) {
        FillNode(it->second.get());
        // The handler may have taken the node out.
        it = nodes_.find(key);
        if (it == nodes_.end()) return;
    }
    TNode* node = it->second.get();
    Item.iImage = node->Image;
    Item.iSelectedImage = node->OpenImage >= 0 ? node->OpenImage : node->Image;
}

// A node leaving the tree: its pending work stops and its object goes.
void TShellTree::NodeDeleted(classlib::TObject* Key)
{
    auto it = nodes_.find(Key);
    if (it == nodes_.end()) return;
    std::replace(selecting_.begin(), selecting_.end(), it->second.get(), static_cast<TNode*>(nullptr));
    DropNodeRead(Key);
    CancelWork(Key, this);
    UnwatchNode(it->second.get());
    nodes_.erase(it);
}

void TShellTree::WatchNode(TNode* Node)
{
    UnwatchNode(Node);
    Node->Watched = PathOf(Node);
    if (!Node->Watched.empty()) notifier_->WatchFolder(Node->Watched);
}

void TShellTree::UnwatchNode(TNode* Node)
{
    if (Node->Watched.empty()) return;
    notifier_->UnwatchFolder(Node->Watched);
    Node->Watched.clear();
}

}  // namespace shell
