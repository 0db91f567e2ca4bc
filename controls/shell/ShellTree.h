// The folder tree of the shell namespace (TShellTree) and its nodes.
//
// Ownership: the component owner deletes the tree; it unregisters from its
// link and cancels its background work when deleted. Threads: main thread
// only; the nodes' folders are listed on threads of their own (see
// ExpandNode, RefreshNode), whose results the window thread takes.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "classlib/ComCtrls.h"
#include "classlib/Controls.h"
#include "classlib/Events.h"
#include "classlib/Menus.h"
#include "controls/shell/ShellBase.h"

namespace shell {

class TShellTree;

// One node of a TShellTree: the object's list relative to the folder that
// holds it (a copy of the absolute list for the root) and its absolute
// list, both owned. The tree makes one for each node through the maker
// OnCreateNodeClass gives and deletes it when the node leaves the window
// (its icon lookups cancelled first); a program may derive from it to keep
// data of its own with each node. The fields belong to the tree: a program
// reads them only.
// The identity of a file-system folder: its volume's serial number and its
// file index (high, low). A folder reached again through a link has the
// same one.
using TFolderIdentity = std::array<DWORD, 3>;

class TShellTreeNode : public classlib::TObject {
public:
    enum : std::uint8_t { fFolder = 2, fCompressed = 4, fEncrypted = 8, fKeep = 32 };
    std::wstring ClassName() const override { return L"TShellTreeNode"; }
    bool IsFolder() const { return (Flags & fFolder) != 0; }
    TShellTree* Tree = nullptr;
    HTREEITEM Item = nullptr;
    // The folder that holds the object (null for the root and when it
    // cannot be bound). Bound the first time an operation asks, not when
    // the node is made: binding a folder may list it (the shell looks for
    // its desktop.ini), which must not happen on the window thread for
    // every node a read adds. The tree hands one binding to all siblings.
    IShellFolder* ParentFolder() const;
    bool IsRoot = false;
    TPidl Pidl;
    TPidl Absolute;
    // The object's parsing name in its folder: a refresh knows the node
    // again by it without binding the folder on the window thread.
    std::wstring ParsingName;
    int SeenMark = 1;  // a refresh pass found the object (0 before it)
    // fFolder, fCompressed, fEncrypted; fKeep: added by navigation to a
    // drive, never taken out by a refresh.
    std::uint8_t Flags = 0;
    bool Filled = false;  // the children were read (or their first read is under way)
    std::wstring Watched;  // the folder watched for changes while filled (empty: none)
    int Image = -1;       // closed icon (-1: not known yet)
    int OpenImage = -1;   // icon while selected
    bool IconAsked = false;
    bool Dimmed = false;  // hidden or ghosted: drawn like a cut object

private:
    friend class TShellTree;
    mutable TComRef<IShellFolder> parentFolder_;
    // The object's file-system path ("" for a virtual object), once known:
    // asking the shell for it binds the parent folder, which may list it.
    std::wstring path_;
    bool pathKnown_ = false;
    // A file-system folder's file attributes as its folder's listing found
    // them (INVALID_FILE_ATTRIBUTES when not known): a plain folder's icon
    // lookups then need not bind (and list) the folder that holds it.
    DWORD fileAttributes_ = INVALID_FILE_ATTRIBUTES;
    // The folder's identity, once a read of it found it (a full opening's
    // reads do): the guard against links needs it of the folders above.
    TFolderIdentity identity_{};
    bool identityKnown_ = false;
};

struct TTreeRead;
struct TTreeEntry;

// The shell namespace as a tree: one root node (the desktop, a special
// folder or a file-system folder), below it the folders (and, with
// ShowFiles, the files), read when a node first opens. Selecting a node
// fires OnChange and tells the linked controls.
class TShellTree : public classlib::TTreeView, public TShellLinkClient, public TShellOptionAccess<TShellTree> {
public:
    explicit TShellTree(classlib::TComponent* AOwner);
    ~TShellTree() override;
    std::wstring ClassName() const override { return L"TShellTree"; }

    // The root. Setting builds the root node again, expanded one level and
    // selected (once the window exists); the history is cleared. A root
    // other than the desktop is made beside the window (it binds folders):
    // setting waits for it up to ReadWaitMs, and otherwise the tree shows
    // what it showed until it is in. A root that cannot be made leaves the
    // tree and the property as they were: known within the wait it raises
    // EShFolderObjectError (the system's text and the folder), known later
    // it is told with soShowErrorMessages. A root made when the window is
    // made, or by a refresh of an empty tree, is told, never raised.
    TShellFolder GetRootedAt() const { return rootedAt_; }
    void SetRootedAt(TShellFolder Value);
    // A folder path as the root ("" when the root is not a folder path).
    // Setting a path that is neither a drive root nor an existing folder
    // raises Exception ("TShellTree cannot be rooted at a file. File path:
    // " + the text) and leaves the property and the root as they were.
    const std::wstring& GetRootedAtFileSystemFolder() const { return rootedAtFolder_; }
    void SetRootedAtFileSystemFolder(const std::wstring& Value);

    // The file-system path of the selected node (for a virtual folder the
    // path of its special folder when it has one, else ""). Setting parses
    // the path, opens the nodes down to it and selects it (OnChange fires);
    // a path that cannot be parsed selects nothing (the system's message
    // with soShowErrorMessages). The parse runs beside the window (it binds
    // each folder of the path): setting waits for it up to ReadWaitMs, and
    // otherwise the walk down starts when it is in, unless another node was
    // selected or another path given meanwhile; a level the walk meets
    // still being read is waited for the same way. While the parse or the
    // walk is under way, reading answers the folder given (without a
    // trailing backslash unless a drive root), as the list's Path answers
    // the path given: a program that stores it keeps the user's folder.
    // "" selects My Computer on a desktop-rooted tree, else the root.
    std::wstring GetSelectedFolder() const;
    void SetSelectedFolder(const std::wstring& Value);
    // The same without a trailing backslash (the name the program uses).
    std::wstring GetPath() const;
    void SetPath(const std::wstring& Value) { SetSelectedFolder(Value); }
    // The special folder of the selected node (SF_FILESYSTEMFOLDER for any
    // other); setting selects that folder.
    TShellFolder GetSpecialFolder() const;
    void SetSpecialFolder(TShellFolder Value);
    // A copy of the selected node's absolute list (null when none).
    TPidl SelectedPidl() const;
    // Finds the node of an absolute list: Mode 0 opens the nodes down to it
    // and selects it, 1 reads that folder again, 2 reads its parent again,
    // 3 deletes its node. True when the node was found (or added).
    bool LocatePidl(LPCITEMIDLIST Pidl, int Mode);
    // Moves the history back (Count <= 0, by |Count|) or forward and
    // selects the folder it lands on.
    void HistoryStep(int Count);
    TPidlHistory* GetHistory() const { return history_.get(); }

    // Stores the set and reads the tree again (SetOption too, even when the
    // option does not change). NoFillOnStartup: when the window is first
    // made the root is neither opened nor selected, and a folder given by
    // SelectedFolder before is not selected: nothing is read until the user
    // opens the root.
    void SetShellOptions(ShellOptions Value);
    void SetOption(TShellOption Option, bool Value);
    // Nodes draw the shell's overlay, hidden and ghosted ones dimmed
    // (default true). Changing reads the tree again.
    bool GetShowOverlayIcons() const { return showOverlayIcons_; }
    void SetShowOverlayIcons(bool Value);
    // The browser's masks (";"-separated); setting reads the tree again.
    std::wstring GetFilter() const;
    void SetFilter(const std::wstring& Value);
    bool GetFileSystemOnly() const;
    void SetFileSystemOnly(bool Value);
    // Selecting a node collapses its siblings and opens it.
    bool ExpandOnSelected = false;
    // A right click on a node makes it the selected node first (default
    // true); when false the selection stays where it is, and the menu the
    // click shows is the selected node's (the verbs act on it).
    bool RightClickSelect = true;
    // A right click on a node shows the shell's menu of its object.
    bool ShellContextMenu = true;
    // Shown for a node when ShellContextMenu is off (without one the
    // request goes to the parent window); when it is on, its entries are
    // shown in the shell's menu. Not owned: forgotten when it is freed.
    classlib::TPopupMenu* GetPopupMenu() const { return popupMenu_; }
    void SetPopupMenu(classlib::TPopupMenu* Value);
    // Node names cannot be edited in place (F2 or a slow second click edit
    // them otherwise; set before the window is made).
    bool ReadOnly = false;
    // Renames the object of a node through the shell (no waiting on the
    // window thread); the node follows, OnOperation reports it and the
    // linked controls update. False when the shell refuses.
    bool RenameNode(HTREEITEM Item, const std::wstring& NewName);
    // Check boxes from the link's selection list: a node's box shows the
    // state of its object (grey when something below is checked). Needs a
    // link (without one the value stays false, unless the form is loading:
    // it may give the link later). Space or a click on the box toggles; the
    // ancestors and the opened nodes below follow.
    bool GetCheckBoxes() const { return checkBoxes_; }
    void SetCheckBoxes(bool Value);
    void ToggleCheck(HTREEITEM Item);
    // The state image of a node (a TShSelectionState; 0 without boxes).
    int GetNodeState(HTREEITEM Item) const;
    TOnCheckStateChanged OnCheckStateChanged;
    // A name edited in place that the shell refused, and files dropped onto
    // a node that the copy, move or link did not bring there: the handler
    // gets a message naming the objects and the reason; without a handler
    // the tree shows it in a message box.
    TRefusalEvent OnRenameRefused;
    TRefusalEvent OnDropRefused;
    TOnOperation OnOperation;
    // Files dragged onto a node are copied, moved or linked into its
    // folder, and nodes other than the root can be dragged out (default
    // true). The drop target is registered with the window, which needs OLE
    // set up on the thread; when that fails the value goes back to false.
    bool GetOleDragDrop() const { return oleDragDrop_; }
    void SetOleDragDrop(bool Value);
    // Runs a shell verb on the selected node's object; true when it was
    // done (false without a selection or when the shell did not carry it
    // out). "delete" reports [sopDelete, sopRemove] with the folder's path,
    // "paste" [sopCopy or sopMove, sopPaste, sopAdd] with the clipboard's
    // files into SelectedFolder, "cut" shows the node dimmed, "rename"
    // edits the node's name in place (not while ReadOnly).
    bool ExecuteVerb(const std::wstring& Verb);
    // The object the tree's verbs and menus run through (owned here): its
    // OnContextMenuSelect and OnBeforeShellCommand see, and may refuse,
    // every verb on a node, as the list's browser does for its items.
    TShFolderObject* GetBrowser() const { return browser_.get(); }
    // The shell's menu of a node's object at a screen point (modal).
    void ShowNodeMenu(HTREEITEM Item, POINT ScreenPoint);
    // An edit of a node's name ended without a new name (Node: its item).
    classlib::TEvent<void(classlib::TObject* Sender, HTREEITEM Node)> OnEditCanceled;
    // A node was double-clicked; without a handler a double click on a
    // file node (ShowFiles) runs the file's default verb.
    classlib::TNotifyEvent OnDblClick;
    IDropTarget* GetDropTarget() const;
    // The effects offered to a drop target and allowed for a drag out;
    // setting stores cmLink while CreateLinkOnDrop is on.
    TShCopyMode GetCopyMode() const { return copyMode_; }
    void SetCopyMode(TShCopyMode Value);
    // Drops make shell links (CopyMode becomes cmLink).
    bool GetCreateLinkOnDrop() const { return createLinkOnDrop_; }
    void SetCreateLinkOnDrop(bool Value);
    // Before a drop onto a node runs (not for a drop beside the nodes).
    TOnBeforeShellDropEvent OnBeforeShellDrop;
    // The drop source of the tree's own drags.
    virtual HRESULT QueryContinueDrag(BOOL EscapePressed, DWORD KeyState);
    virtual HRESULT GiveFeedback(DWORD Effect);
    bool GetAutomaticRefresh() const;
    void SetAutomaticRefresh(bool Value);
    std::wstring Version() const { return L"TShellTree V1.0.0.0"; }

    // The file-system path of a node's object ("" for virtual objects; the
    // desktop's folder for the desktop root).
    std::wstring NodePath(HTREEITEM Node) const;
    // Whether the node of an absolute list is shown (read nodes only): the
    // first node in the tree's order holding exactly this list, else the
    // first one showing the same object by another list.
    HTREEITEM FindNode(LPCITEMIDLIST Pidl) const;
    // Opens a node, its children read when it has none yet; with Recurse
    // every node below it too, again while that adds nodes (a whole drive
    // below a drive's node: use with care), down to MaxExpandDepth levels
    // below Item; a folder that is already on the way down from Item (a
    // link to a folder above it) is not opened. Numpad * runs it on the
    // selected node.
    //
    // A folder is listed beside the window, never on its thread: the call
    // waits up to ReadWaitMs for a node's read, so a folder that answers at
    // once is open when it returns; a slower one opens when its read comes
    // in (the window serves its messages meanwhile). With Recurse such a
    // node's read carries what the opening needs to go on below it when it
    // comes in, down to the same depth and with the same guard; the guard
    // asks each folder's identity on its read's thread, never on the
    // window's. A newer full opening, closing a node (for what is below
    // it), deleting it or a new root drops what is still to go on.
    static constexpr int MaxExpandDepth = 16;
    void ExpandNode(HTREEITEM Item, bool Recurse);
    // Reads a node again: an opened one its children (Recursive: the opened
    // nodes below too), a closed one drops them until it opens again; a
    // drawn one looks up its icons again (OnUpdatedFolder). The folder is
    // read beside the window; the call waits up to ReadWaitMs for it, and
    // a later read is merged when it comes in (found nodes kept, new ones
    // added in order, gone ones taken out). A change notice's refresh does
    // not wait at all.
    void RefreshNode(HTREEITEM Item, bool Recursive);
    // How long a call that needs a node's children at once (opening it,
    // RefreshNode, SelectedFolder) waits for its read, in milliseconds.
    static inline DWORD ReadWaitMs = 500;
    // How long keys typed while the selected node opens late are held, at
    // most, in milliseconds from the first one held: past it they are
    // dropped, and further keys act at once while that opening lasts.
    static inline DWORD TypedKeyHoldMs = 2000;
    // Called on the reading thread at the start of every read of a node's
    // folder, and of every parse of a path SelectedFolder was given, with
    // the path ("" for a virtual folder); for tests that hold
    // or count the reads. Not called on the window thread.
    static inline std::function<void(const std::wstring& Folder)> FolderReadHook;
    // Called on the thread that asks a folder's identity (a full opening's
    // guard against links), with the folder's path; for tests that check
    // no such request is made on the window thread.
    static inline std::function<void(const std::wstring& Folder)> FolderIdentityHook;
    // The child of the node Item whose object is ChildPidl (relative to
    // Item's folder; compared by the folder, so another list of the same
    // object finds it too), or null. Only the children read so far count.
    HTREEITEM FindChildByPidl(HTREEITEM Item, LPCITEMIDLIST ChildPidl) const;
    // The order of two nodes of one folder, as the children of a node are
    // sorted: the first node's folder compares the two objects by name
    // (negative: A first, 0: same place, positive: B first); 0 when either
    // is missing, A is a root or the folder cannot compare them.
    static int CompareNodes(const TShellTreeNode* A, const TShellTreeNode* B);

    void STDMETHODCALLTYPE FolderChanged(LPCITEMIDLIST AbsolutePidl) override;
    void STDMETHODCALLTYPE SelectionChanged(LPCITEMIDLIST FolderPidl, LPCITEMIDLIST ObjectPidl) override;
    void STDMETHODCALLTYPE SelectAll() override {}
    // Reads every read node again (the root when there is none).
    void STDMETHODCALLTYPE FullRefresh() override;
    // Reads the selected node again.
    void STDMETHODCALLTYPE UpdateContents() override;
    void STDMETHODCALLTYPE NavigateUp() override;

    // The selection changed.
    classlib::TNotifyEvent OnChange;
    // How long after a selection change OnChange fires and the linked
    // controls follow, in milliseconds (0: at once). A later change within
    // that time restarts the wait, so stepping through nodes with the keys
    // opens only the node the keys stop at. 100 at creation; the keys set it
    // (600 with a link, 100 without), every change that fires sets it back
    // to 0, and selections made by the program (SelectedFolder, the
    // history, LocatePidl) fire at once.
    unsigned GetChangeDelay() const { return changeDelay_; }
    void SetChangeDelay(unsigned Value) { changeDelay_ = Value; }
    // A node was first drawn or was read again (its icons are being looked
    // up). The handler may delete the node.
    classlib::TEvent<void(classlib::TObject* Sender, HTREEITEM Node)> OnUpdatedFolder;
    // Node is about to become the selected node (by the user or the
    // program); AllowChange false keeps the selection where it is.
    classlib::TEvent<void(classlib::TObject* Sender, HTREEITEM Node, bool& AllowChange)> OnChanging;
    // Node was opened (its children read).
    classlib::TEvent<void(classlib::TObject* Sender, HTREEITEM Node)> OnExpanded;
    // A node is about to be added (Path: its file-system path), or is read
    // again by a refresh; CanAdd false keeps it out (takes it out).
    classlib::TEvent<void(HTREEITEM Node, const std::wstring& Path, bool& CanAdd)> OnAddFolder;
    // Asked for the maker of each node's object before the node is added;
    // the maker given starts with TShellTreeNode's. An object that is not a
    // TShellTreeNode (or none) raises EInvalidArgument and adds no node.
    classlib::TCreateItemClassEvent OnCreateNodeClass;
    // The object of a node (null for a node of no tree); a handler of
    // OnCreateNodeClass may cast it to its own class.
    TShellTreeNode* GetNode(HTREEITEM Item) const { return NodeOf(Item); }

protected:
    void Loaded() override;
    void CreateParams(classlib::TCreateParams& Params) override;
    void CreateHandleDone() override;
    void CNNotify(classlib::TMessage& Message) override;
    // The selection keeps its colours without the focus, and compressed
    // and encrypted objects take theirs (ColorCompressed, ColorEncrypted),
    // before OnCustomDrawItem.
    void DrawStage(NMTVCUSTOMDRAW& Draw, LRESULT& Result) override;
    void DestroyWnd() override;
    void WndProc(classlib::TMessage& Message) override;
    // The keys of the tree, before OnKeyDown: Alt+Enter ("properties"), Alt
    // alone (kept from the menu bar), Alt+Left/Right (history), Delete
    // (not on a root), Ctrl+A (the linked controls select all), Ctrl+C,
    // Ctrl+V, Ctrl+X, Shift+F10 (the shell's menu).
    void KeyDown(WORD& Key, classlib::TShiftState Shift) override;
    // Ctrl+C, Ctrl+V and Ctrl+X leave no character behind.
    void KeyPress(wchar_t& Key) override;
    void Notification(classlib::TComponent* AComponent, classlib::TOperation Operation) override;

private:
    using TNode = TShellTreeNode;
    // A new node object from the maker OnCreateNodeClass gives.
    std::unique_ptr<TNode> NewNode();
    classlib::TPopupMenu* popupMenu_ = nullptr;
    // Reports an operation to OnOperation (Files with at least one name).
    void DoOperation(TShellOperations Operation, std::unique_ptr<classlib::TStringList> Files,
                     const std::wstring& Destination);
    // What follows a verb the shell carried out on the object of the
    // absolute list (Path its path, Clipboard the files on the clipboard
    // before it ran).
    void AfterVerb(const std::wstring& Verb, LPCITEMIDLIST Absolute, const std::wstring& Path,
                   std::unique_ptr<classlib::TStringList> Clipboard);
    void PrepareRename();
    void EditSelected(classlib::TObject* Sender);
    // The tree's notifications, as CNNotify decodes them; each returns the
    // notification's reply.
    LRESULT LabelEditStarting(HTREEITEM Item);
    LRESULT LabelEditEnded(const TVITEMW& Item);
    LRESULT TreeKeyDown(WORD Key);
    LRESULT TreeClick(bool Right);
    // The menu of node Item at a screen point: the shell's with
    // ShellContextMenu, else the control's own PopupMenu; false (nothing
    // shown) without either or without a node.
    bool ShowMenuOf(HTREEITEM Item, POINT ScreenPoint);
    void TreeDblClick();
    LRESULT NodeExpanding(const NMTREEVIEWW& Nm);
    // Before node Item closes: a selected node inside its branch gives the
    // selection to Item, a change told like any other (OnChanging, OnChange,
    // the link); the window would move the selection there itself and tell
    // no one. False when OnChanging kept the selection inside: Item is then
    // to stay open.
    bool SelectAboveCollapse(HTREEITEM Item);
    // A left button pressed at a client point, and TVM_EXPAND with its
    // action: false when the node they would close must stay open (the
    // message goes no further).
    bool ButtonPressed(POINT ClientPoint);
    bool ExpandRequested(UINT Action, HTREEITEM Item);
    LRESULT NodeSelecting(const NMTREEVIEWW& Nm);
    // The opening of a folder about to be selected (error messages on),
    // beside the window: waited for up to ReadWaitMs, its answer is the
    // selection's (true: it may be selected). A folder that does not answer
    // by then is let in; if it then cannot be opened and is still
    // selected, the selection goes back to From's node (check_, checkNode_,
    // checkBack_). Dropped by the next selection, with the node and with
    // the reads.
    bool StartSelectCheck(TNode* Node, HTREEITEM From);
    void DropSelectCheck();
    void TakeSelectCheck();
    std::shared_ptr<TTreeRead> check_;
    classlib::TObject* checkNode_ = nullptr;
    classlib::TObject* checkBack_ = nullptr;
    void NodeSelected(HTREEITEM Item);
    void NodeDisplayInfo(TVITEMW& Item);
    void NodeDeleted(classlib::TObject* Key);
    std::wstring renameError_;  // why the last RenameNode failed (empty: nothing to tell)
    // Inserts Node below ParentItem (TVI_ROOT for the root) after After
    // (last by default); the tree owns it from here. Null (and the node freed) when the window refuses.
    TNode* InsertNode(HTREEITEM ParentItem, std::unique_ptr<TNode> Node, const std::wstring& Text, bool Children,
                      HTREEITEM After = TVI_LAST);
    // A filled folder node is watched for changes made on the disk.
    void WatchNode(TNode* Node);
    void UnwatchNode(TNode* Node);
    class TDropTarget;
    class TDropSource;
    std::unique_ptr<TDropTarget> dropTarget_;
    std::unique_ptr<TDropSource> dropSource_;
    bool dropRegistered_ = false;
    bool oleDragDrop_ = true;
    TShCopyMode copyMode_ = cmDefault;
    bool createLinkOnDrop_ = false;
    // The button of the tree's own drag in progress (1 left, 2 right; 0
    // when none).
    int dragButton_ = 0;
    // The node under a screen point (null when none).
    HTREEITEM NodeAt(POINTL ScreenPoint);
    // A new reference to the drop target of a node's object (null when it
    // takes no drops).
    IDropTarget* NodeDropTarget(HTREEITEM Node);
    // Drags the object of Node out (Button 1 left, 2 right).
    void OleDrag(HTREEITEM Node, int Button);
    void IconArrived(int IconIndex, std::uint8_t Kind, classlib::TObject* Tag) override;
    TNode* NodeOf(HTREEITEM Item) const;
    HTREEITEM Child(HTREEITEM Item) const;
    HTREEITEM Next(HTREEITEM Item) const;
    HTREEITEM Parent(HTREEITEM Item) const;
    HTREEITEM Root() const;
    HTREEITEM Selected() const;
    bool Expanded(HTREEITEM Item) const;
    int Level(HTREEITEM Item) const;
    void SetChildren(HTREEITEM Item, bool Value);
    // Runs Verb on the object of the absolute list with the tree's own
    // notifications held; false when it did not run.
    bool RunVerbQuietly(LPCITEMIDLIST Absolute, const std::wstring& Verb);
    // Adds the browser's current object under Parent (when it shows).
    HTREEITEM AddChildNode(HTREEITEM Parent, bool Keep);
    // Adds a node of a read's entry under Parent, after the item After.
    HTREEITEM AddEntryNode(HTREEITEM Parent, const TTreeEntry& Entry, HTREEITEM After);
    // A node just inserted: its check state and OnAddFolder (Path its
    // path); null when the handler kept it out (the node is then gone).
    HTREEITEM NodeAdded(TNode* Node, const std::wstring& Path);
    // Reads the children of a node that has none yet, beside the window,
    // waiting up to ReadWaitMs when Wait. True when the children are in
    // (or the node has none to read); false while its read is under way.
    bool ReadChildren(HTREEITEM Item, bool Wait = true);
    // The same, for a full opening: the read also finds the folder's
    // identity and lists nothing when that is one of Above (the folders on
    // the way down to it); the node is then left unread. Waits up to
    // ReadWaitMs from Since (a tick count).
    bool ReadChildren(HTREEITEM Item, bool Wait, DWORD Since, const std::vector<TFolderIdentity>* Above);
    // A full opening of Item: opened, and Below levels further every node
    // below it; Above holds the identities of the known folders on the way
    // down to Item (a folder among them is shown but not opened). Wait: a
    // node's read is waited for up to ReadWaitMs; one not in by then goes
    // on when it comes in (TakeRead), without waiting for the reads below.
    void OpenBranch(HTREEITEM Item, int Below, std::vector<TFolderIdentity>& Above, bool Wait);
    // Drops what full openings still had to open when reads come in: below
    // and at Item, or (null) of every full opening.
    void DropOpenings(HTREEITEM Item);
    // A read of a node's folder under way, and what follows its arrival.
    struct TNodeRead {
        std::shared_ptr<TTreeRead> Read;
        bool Fill = false;       // the node's first read (else a refresh)
        bool Open = false;       // opened when it comes in
        bool Recursive = false;  // the opened nodes below are read again after it
        bool Again = false;      // a change told while it ran: read once more after
        DWORD Since = 0;         // tick count the waiting caller started at
        // A full opening goes on this many levels below the node once it
        // is open (-1: none), Above being the identities of the known
        // folders on its way down to the node (the node's own excluded).
        int Below = -1;
        std::vector<TFolderIdentity> Above;
    };
    // The reads under way, by node (the node's object as key).
    std::unordered_map<classlib::TObject*, TNodeRead> reads_;
    // Nodes whose read came in while a name was edited in place: their new
    // children were held back (they would move the edit off its node) and
    // are read again once the edit has gone (TreeReadsEnded).
    std::vector<classlib::TObject*> heldBack_;
    // A rename refused because the folder was in use: the node's name is
    // edited again with the name typed (keptName_) once the edit that was
    // refused has gone (TreeReadsEnded).
    HWND endedEdit_ = nullptr;  // the edit window whose end was handled last
    classlib::TObject* keptNameNode_ = nullptr;
    std::wstring keptName_;
    void KeepTypedName(HTREEITEM Item, const std::wstring& Name);
    void EditKeptName();
    // Set while an edit in place ends: its window goes right after, so a
    // read merged meanwhile (the renamed node's own) adds its children.
    bool editEnding_ = false;
    // A read of Node under way lists its folder as it was when it started
    // (before a rename in it): it is started again, what follows its
    // arrival kept. Nothing when none is under way.
    void RestartNodeRead(TNode* Node);
    // Starts a read of Node's folder (Fill: its first).
    // Above (may be null): a full opening's read, see ReadChildren.
    TNodeRead& StartNodeRead(TNode* Node, bool Fill, const std::vector<TFolderIdentity>* Above = nullptr);
    // Refreshes an opened node by a read (see RefreshNode); Wait: up to
    // ReadWaitMs, counted from Since (a tick count).
    void RefreshRead(HTREEITEM Item, bool Recursive, bool Wait, DWORD Since);
    // Waits for the read of Node up to ReadWaitMs from Since, then takes it
    // when it ended; true when it was taken.
    bool WaitForRead(TNode* Node, DWORD Since);
    // Merges an ended read into its node: found children kept, new ones
    // added in the read's order, gone ones taken out.
    // Waited: taken by a caller's wait (the recursive reads after it wait
    // too, within the same time), else by the read window's message.
    void TakeRead(TNode* Node, bool Waited);
    void MergeEntries(HTREEITEM Item, const TTreeRead& Read, bool Fill);
    void DropNodeRead(classlib::TObject* Key);
    void DropAllReads();
    // The message-only window the reading threads tell (lives as long as
    // the tree: the tree's own window may be made again meanwhile).
    HWND readWindow_ = nullptr;
    HWND ReadWindow();
    void DestroyReadWindow();
    void TreeReadsEnded();
    // Keys typed while the selected node opens late (its read under way):
    // held, and acted on once the node has opened, as they would have been
    // had the read come in time (Down goes into the folder being opened,
    // not past it), each with the modifier keys down when it was typed.
    // Keys that leave the tree or stop the opening (Tab, Esc, Left, a
    // system key, a click, the focus leaving) act at once and drop what is
    // held; nothing is held past TypedKeyHoldMs. typedFor_ is the node they
    // wait for.
    struct THeldKey {
        classlib::TMessage Message;
        classlib::TShiftState Shift;  // Shift, Ctrl and Alt as typed
        DWORD Typed;                  // tick count when typed
    };
    std::vector<THeldKey> typedAhead_;
    classlib::TObject* typedFor_ = nullptr;
    // The opening whose hold ran out: its keys act at once.
    std::weak_ptr<TTreeRead> holdExpired_;
    // The held key being acted on (ReplayTypedKeys): one it holds again
    // keeps its modifiers and typing time. Null otherwise.
    const THeldKey* replaying_ = nullptr;
    // Set when the held keys are dropped while being acted on: the rest
    // of them go too.
    bool replayStopped_ = false;
    // Whether Message (a key or character) is held for a node opening; a
    // key that stops the opening is consumed when true is returned too.
    bool HoldTypedKey(const classlib::TMessage& Message);
    // Acts on the held keys once their node's opening has ended.
    void ReplayTypedKeys();
    // Forgets the held keys (none acts).
    void DropTypedKeys();
    // Drops the held keys once held TypedKeyHoldMs, and lets the keys of
    // that opening act at once from then on; else times the next look.
    void ExpireTypedKeys();
    // A SelectedFolder/LocatePidl walk down that met a level still being
    // read: it goes on (to Target) when that node's read comes in.
    TPidl locateTarget_;
    classlib::TObject* locateWaitsFor_ = nullptr;
    // The path of a walk's target when it was given one (SelectedFolder):
    // walkPath_ for the LocatePidl call about to start, locateTargetPath_
    // for the walk waiting for a read.
    std::wstring walkPath_;
    std::wstring locateTargetPath_;
    // The walk waiting for a read is a history step's: it goes on as one.
    bool locateFromHistory_ = false;
    // The text given to SelectedFolder while its parse or walk is under
    // way: SelectedFolder answers it. Cleared by a selection told, another
    // walk, another path, and with the reads.
    std::wstring givenFolder_;
    // The system's reason a folder could not be opened (Code) shown, owned
    // by the tree's window (ShowFolderError), with soShowErrorMessages.
    void TellFolderError(DWORD Code, const std::wstring& Folder);
    // The child of Item, a file-system folder's node, whose path (as its
    // read found it) is Path or a folder above it; null when none. Binds
    // nothing.
    HTREEITEM ChildOnPath(HTREEITEM Item, const std::wstring& Path) const;
    // Whether Item is a file-system folder's node whose path (as its read
    // found it) is Path or a folder above it. Binds nothing.
    bool NodeOnPath(HTREEITEM Item, const std::wstring& Path) const;
    // Set with walkPath_ for a change notice's walk down: its path is
    // spelled as the nodes' own, so a level it leads through is decided by
    // paths alone, without the shell's comparison.
    bool walkByPathOnly_ = false;
    // SelectedFolder's parse of its path, beside the window like a read:
    // waited for up to ReadWaitMs, then walked down to (or its failure
    // told) when it comes in. Dropped by the next path given, by another
    // node selected meanwhile, and with the reads.
    std::shared_ptr<TTreeRead> parse_;
    // The root being made beside the window (SetRootedAt of anything but
    // the desktop): waited for up to ReadWaitMs, then placed when it comes
    // in, with the node made for it (rootNode_) and the start-up choice it
    // was asked with; the old nodes stay until then. A path given meanwhile
    // waits for it. Dropped with the reads; a root that cannot be made
    // leaves the tree as it was, RootedAt and RootedAtFileSystemFolder
    // given back their values before (rootBefore_, rootFolderBefore_).
    std::shared_ptr<TTreeRead> rootRead_;
    std::unique_ptr<TNode> rootNode_;
    bool rootUnfilled_ = false;
    TShellFolder rootBefore_ = SF_DESKTOP;
    std::wstring rootFolderBefore_;
    TPidl locateAfterRoot_;  // a special folder given meanwhile (SpecialFolder)
    // Makes the root of Value (Folder: the folder of SF_FILESYSTEMFOLDER).
    // One that cannot be made raises EShFolderObjectError when Raise and
    // that is known within ReadWaitMs; known later, or without Raise, it is
    // told (soShowErrorMessages). Either way the tree stays as it was.
    void MakeRoot(TShellFolder Value, const std::wstring& Folder, bool Raise);
    // Takes every node out, with their reads and watches, and the history.
    void ClearNodes();
    void TakeRootRead(bool Raise);
    void PlaceRoot(std::unique_ptr<TNode> Node, const std::wstring& Text, bool Children, bool Unfilled);
    void StartParse(const std::wstring& Path);
    void DropParse();
    void TakeParse();
    // The child of Item whose absolute list is, byte for byte, the first
    // Count items of Pidl (null when none): found without binding Item's
    // folder, which the shell's comparison needs.
    HTREEITEM ExactChild(HTREEITEM Item, LPCITEMIDLIST Pidl, int Count) const;
    // Set while a change notice is served: its refreshes do not wait.
    bool noticing_ = false;
    // The folder holding the children of Item, bound once and shared by
    // them (null without children or when it cannot be bound).
    IShellFolder* ChildrenFolder(HTREEITEM Item) const;
    // The file-system path of a node's object ("" for a virtual one):
    // the one its read gave, else asked of the shell once.
    const std::wstring& PathOf(TNode* Node) const;
    // Looks up the icons of a node (closed, open, overlay) in the
    // background; OnUpdatedFolder follows.
    void FillNode(TNode* Node);
    // Sorts the children of Item by CompareNodes.
    void SortChildren(HTREEITEM Item);
    // Reads again the folders that hold nodes shown cut.
    void RefreshCutParents();
    std::wstring NodeText(HTREEITEM Item) const;
    void DeleteNode(HTREEITEM Item);
    void NotifyLink(HTREEITEM Item);
    void SelectNode(HTREEITEM Item);
    TShSelectionList* Selection() const;
    int NodeState(HTREEITEM Item) const;
    void SetNodeState(HTREEITEM Item, int State);
    void UpdateStates(HTREEITEM Item);
    void ClearStates(HTREEITEM Item);
    bool checkBoxes_ = false;
    std::unique_ptr<TShSelectionStateImageList> checkImages_;
    void Watch();
    void ShellChanged(classlib::TObject* Sender, TNotificationEvent Event, LPCITEMIDLIST Pidl1, LPCITEMIDLIST Pidl2);
    LRESULT Send(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0) const { return SendToWindow(Msg, WParam, LParam); }

    std::unique_ptr<TShFolderObject> browser_;
    bool windowCreated_ = false;
    bool showOverlayIcons_ = true;
    TShellFolder rootedAt_ = SF_DESKTOP;
    std::wstring rootedAtFolder_;
    std::wstring pendingPath_;  // set before the window exists
    // The special folder selected when the window is made (My Computer
    // until a form gives another, or a path; SF_FILESYSTEMFOLDER: none).
    TShellFolder pendingSpecial_ = SF_DRIVES;
    bool navigatingHistory_ = false;
    unsigned changeDelay_ = 100;
    bool changeTimer_ = false;  // a delayed change is waiting
    // Fires OnChange for Item, tells the link and sets the delay back to 0.
    void Change(HTREEITEM Item);
    void StopChangeTimer();
    // The delay the keys set.
    void KeyChangeDelay() { changeDelay_ = link_ ? 600 : 100; }
    bool canFill_ = true;
    // Set while the first window builds its root with NoFillOnStartup: the
    // root is neither opened nor selected.
    bool startingUnfilled_ = false;
    bool automaticRefresh_ = true;
    bool updatingContents_ = false;  // a refresh is serving messages
    // Serves the thread's waiting messages; false when the tree was freed
    // meanwhile or a refresh is already doing so. The selection may have
    // moved afterwards.
    bool ServeWaitingMessages();
    int quiet_ = 0;
    // The targets of the selection changes whose OnChanging runs (a handler
    // may change the selection again), innermost last; an entry becomes
    // null when its node leaves the tree meanwhile.
    std::vector<TNode*> selecting_;
    std::unique_ptr<TPidlHistory> history_;
    std::unique_ptr<TShellChangeNotifier> notifier_;
    // The nodes shown, each owned here until its item leaves the window.
    std::unordered_map<classlib::TObject*, std::unique_ptr<TNode>> nodes_;
};

}  // namespace shell
