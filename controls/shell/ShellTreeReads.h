// The reading of a tree node's folder beside the window: what the tree
// needs of each child, read and ordered on a thread of the read's own.
// Internal to the shell controls.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classlib/SyncObjs.h"
#include "controls/shell/ShNamespace.h"
#include "controls/shell/ShellBase.h"
#include "controls/shell/ShellTree.h"

namespace shell {

// One child of a read folder, all the tree asks of it to make its node.
struct TTreeEntry {
    std::shared_ptr<ITEMIDLIST> Pidl;  // relative to the read folder
    std::wstring Name;                 // display name
    std::wstring ParsingName;          // in-folder parsing name: how a refresh knows the node again
    std::wstring Path;                 // file-system path ("" for a virtual object)
    bool Folder = false;
    bool HasChildren = false;  // the node shows a button (a folder with subfolders, or any folder with files shown)
    bool Dimmed = false;       // hidden or ghosted
    std::uint8_t Flags = 0;    // TShellTreeNode::fCompressed, fEncrypted
    // A file-system folder's file attributes as the listing found them
    // (INVALID_FILE_ATTRIBUTES for other objects and drive roots).
    DWORD FileAttributes = INVALID_FILE_ATTRIBUTES;
};

// A reading of a node's folder: made on the window thread, run by the
// reading thread (StartTreeRead), never on the window thread. The reader
// writes Entries and Failed and then sets Finished; the window thread looks
// at them only once Finished is set. Shared by the tree and the reading
// thread, so that a read the tree dropped ends on memory of its own.
struct TTreeRead {
    TPidl Folder;  // absolute
    std::wstring Path;  // "" for a virtual folder
    std::wstring Filter;
    bool FileSystemOnly = false;
    bool ShowFiles = false;
    ShellOptions Options = 0;
    std::vector<TTreeEntry> Entries;  // in the folder's order (its own CompareIDs by name)
    bool Failed = false;              // the folder could not be opened
    // Why: the bind's answer when Failed (or a root that could not be
    // made); else a listing the folder refused to start (Entries then
    // empty: a failed read, never an empty folder); S_OK when neither. The
    // window thread tells the user (no box comes up from the reading
    // thread).
    HRESULT Error = S_OK;
    // A parse instead of a read: the reader turns Path into Parsed (null
    // when it cannot, ParseError then the system's code). Parsing a path
    // binds each of its folders, each a listing on a slow share.
    bool Parse = false;
    TPidl Parsed;
    DWORD ParseError = 0;
    // The tree's root instead of a read: the reader makes RootFolder (Path
    // when SF_FILESYSTEMFOLDER) into Parsed (null when it cannot), with the
    // root node's name, icons and whether it shows a button (RootChildren,
    // set beforehand when files or hidden objects are shown). Making a
    // root binds the folder and the one above, and asks for subfolders.
    bool Root = false;
    TShellFolder RootFolder = SF_DESKTOP;
    std::wstring RootName;
    std::wstring RootPath;  // "" for a virtual folder
    int RootImage = -1;
    int RootOpenImage = -1;
    bool RootChildren = false;
    // A bind instead of a read: the reader only opens Folder, and sets
    // Failed (and Error) when it cannot be opened.
    bool BindOnly = false;
    // Asked by a full opening: before listing, the reader finds the
    // folder's identity (one more open of the folder it lists anyway; its
    // children are not opened for this). When that is one of Above (the
    // folders on the way down to it: a link back up) it sets Loop and
    // lists nothing.
    bool Identify = false;
    std::vector<TFolderIdentity> Above;
    TFolderIdentity Identity{};
    bool IdentityKnown = false;
    bool Loop = false;
    classlib::TSyncEvent Finished{true, false};
    // Set when the tree drops the read: the reader stops at its next object
    // and tells no window.
    std::atomic<bool> Stop{false};
    // The window told (kTreeReadMessage, posted) once the read ended; null
    // once dropped. Guarded by WindowLock, held by the poster while it
    // posts, so that a dropped read never posts to a destroyed window.
    std::mutex WindowLock;
    HWND Window = nullptr;
};

// Posted to a tree's read window when one of its reads ended.
constexpr UINT kTreeReadMessage = WM_APP + 0x2D2;

// The file attributes of a listed object (FindData its find data) when it
// is a file-system folder (Folder; Path its path, "" for a virtual one)
// other than a drive root; INVALID_FILE_ATTRIBUTES otherwise.
DWORD FolderAttributes(bool Folder, const std::wstring& Path, const WIN32_FIND_DATAW& FindData);

// The identity of the file-system folder Path into Id; false for a virtual
// object ("") or one that cannot be opened. Opens the folder (a request to
// a share's server): never on the window thread. Calls
// TShellTree::FolderIdentityHook first.
bool FolderIdentity(const std::wstring& Path, TFolderIdentity& Id);

// The parsing name of Child in Folder (its own folder's form, not a full
// path); "" when the folder gives none.
std::wstring InFolderParsingName(IShellFolder* Folder, LPCITEMIDLIST Child);

// Reads Read's folder into Read.Entries on the calling thread (COM set up
// on it) with a shell folder object of its own, then orders them by the
// folder's comparison. Calls TShellTree::FolderReadHook first; Stop (may be
// empty) is asked between objects. Sets Finished last, whatever happened.
void ReadTreeFolder(TTreeRead& Read, const std::function<bool()>& Stop);

// Runs ReadTreeFolder on a thread of its own (STA COM there; not on the
// shell pool, so a hung share holds no worker) and posts kTreeReadMessage
// to Window when it ends, unless dropped meanwhile. A thread that cannot be
// started leaves the read Failed and Finished, told all the same. Window
// thread.
void StartTreeRead(const std::shared_ptr<TTreeRead>& Read, HWND Window);

// Drops a read (null: nothing): it stops at its next object and posts
// nothing from now on; never waits for it. Window thread.
void DropTreeRead(const std::shared_ptr<TTreeRead>& Read);

}  // namespace shell
