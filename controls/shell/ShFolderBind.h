// Binding a shell folder object: every folder object the shell controls
// make goes through here. Internal to the shell controls.
//
// Threads: a folder object belongs to the COM apartment of the thread that
// made it (a namespace extension may be apartment-threaded and fail, or
// crash, when called from another, or after its apartment has ended). Each
// thread binds its own objects here and no object made here is handed to
// another thread: what crosses threads is what a bind learnt, kept here by
// the folder's item list and path, never the object.
//
// A bind through the desktop folder makes the system look into the folder
// and every folder above it for their settings files (a listing each, on a
// slow share seconds each). Once any thread has bound a file-system folder,
// every other thread makes its own object of the folder's class, given the
// folder's list and path, which looks into nothing.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <string>

#include "controls/shell/ShComRef.h"
#include "controls/shell/ShNamespace.h"

namespace shell {

// Tests: called on the binding thread with each folder object made here for
// Absolute; it may put another object (one that holds Made) in Made's place,
// or empty Made: the bind then fails with E_ACCESSDENIED, as for a folder
// the user may not enter.
inline std::function<void(LPCITEMIDLIST Absolute, TComRef<IShellFolder>& Made)> FolderObjectHook;

// A folder object of the folder at Absolute (the desktop for the empty
// list) for the calling thread. Path is the folder's file-system path when
// the caller knows it ("" otherwise: a virtual folder, or not known). When
// an earlier bind (on any thread) learnt the folder's class and its path is
// known (given, or learnt too), an object of that class is made for the
// list and path; otherwise, or when that fails, the folder is bound through
// the desktop folder, and what the bind learnt is kept for the next. The
// failure code when it cannot be bound (Folder then null). Any thread with
// COM set up.
// LookIn: always bound through the desktop folder (the system looks into
// the folder, and says why it cannot be opened).
HRESULT BindFolderObject(LPCITEMIDLIST Absolute, const std::wstring& Path, TComRef<IShellFolder>& Folder,
                         bool LookIn = false);
// Keeps Path ("" ignored) as the file-system path of the folder at
// Absolute, for the objects later made of it without a bind. Any thread.
void NoteFolderPath(LPCITEMIDLIST Absolute, const std::wstring& Path);
// A plain folder (its file attributes as its folder's listing found them,
// TIconWorkItem::IsPlainFolder) at ChildPath, the child ChildAbsolute of the
// file-system folder ParentAbsolute, is a plain file-system folder too (the
// shell reads a folder's desktop.ini, which may make it something else,
// only when the folder is marked read-only or system): it is then made
// without a bind as well. Nothing when the parent's class is not known to
// be the file-system folder's. Any thread.
void NoteChildFolder(LPCITEMIDLIST ParentAbsolute, LPCITEMIDLIST ChildAbsolute, const std::wstring& ChildPath);
// The file-system path an earlier bind or listing learnt for the folder at
// Absolute; "" when none (asking the shell binds every folder above it).
// Any thread.
std::wstring KnownFolderPath(LPCITEMIDLIST Absolute);
// Whether a bind learnt the class of the folder at Absolute (by its list,
// or by Path when given), so that a bind of it looks into nothing. Any
// thread.
bool FolderClassKnown(LPCITEMIDLIST Absolute, const std::wstring& Path);
// Forgets what binds learnt of the folder at Absolute and of every folder
// below it, by list and by Path ("" none): the folder was renamed, moved
// or deleted, and another (of another class) may come in its place. A
// listing of it or of the folder holding it under way is joined by no
// further read (DropListingWithParent). Any thread.
void ForgetFolder(LPCITEMIDLIST Absolute, const std::wstring& Path);
// Forgets what binds learnt of the known folders directly in Folder (a
// path) that are no longer folders there, each as ForgetFolder does: a
// change was seen in Folder with no word of which entries changed. Asks
// the file system about each such folder (not under the lock). Any thread.
void ForgetVanishedBelow(const std::wstring& Folder);
// Forgets what binds learnt (the layer shuts down). Any thread.
void ForgetFolderClasses();

}  // namespace shell
